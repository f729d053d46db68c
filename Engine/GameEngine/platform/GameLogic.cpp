#include "platform/GameLogic.h"

#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "resources/RuntimePropertySet.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Lives to the process end; emptied by engine shutdown.
Handle<PropertySet>& LogicHandle()
{
    static Handle<PropertySet>* sHandle = new Handle<PropertySet>();
    return *sHandle;
}

PropertySet* LogicSet()
{
    return LogicHandle().IsEmpty() ? nullptr : GetPropertySetOf(LogicHandle());
}

// The in-memory set of that name, made empty (a run-time set, kept) when the cache has none.
HandleBase RuntimeSet(const char* name)
{
    return GetOrCreateRuntimePropertySet(ResourceAddressRegistry::NameSymbol(name));
}
} // namespace

Handle<PropertySet>& GetGameLogicHandle()
{
    return LogicHandle();
}

String GetDefaultGameLogicName()
{
    String name;
    PropertySet* prefs = GameEngine::GetPrefsSet();
    if (!prefs)
        return name;
    if (prefs->GetKeyValue(EngineKeys::kDefaultGameLogicProperties, name, true))
        return name;
    name.clear();
    // Written out with the next save, so the user can see the key; a value of another type
    // stays as it is.
    if (!prefs->HasKey(EngineKeys::kDefaultGameLogicProperties, true))
        prefs->SetKeyValue(EngineKeys::kDefaultGameLogicProperties, name);
    return name;
}

void InitGameLogic()
{
    LogicHandle() = RuntimeSet(EngineFiles::kRuntimeGameLogicProps);
    const String name = GetDefaultGameLogicName();
    Handle<PropertySet> selected;
    if (!name.empty())
    {
        const ParsedResourceAddress parsed(std::string_view(name.c_str(), name.size()));
        const ResourceAddress address = parsed.ToAddress();
        if (!address.IsEmpty())
            selected.SetObject(address, GetMetaClassDescription<PropertySet>());
    }
    GameLogicSet(selected);
}

void ClearGameLogicHandle()
{
    LogicHandle().Clear();
}

void GameLogicClear()
{
    PropertySet* logic = LogicSet();
    if (!logic)
        return;
    logic->ClearParents(0);
    logic->ClearKeys(true);
}

void GameLogicSet(const Handle<PropertySet>& set)
{
    PropertySet* logic = LogicSet();
    if (logic && !set.IsEmpty() && (set == LogicHandle() || logic->HasParent(set, true)))
        return;
    GameLogicClear();
    if (logic && !set.IsEmpty() && GetPropertySetOf(set))
        logic->AddParent(set, false, true, false, false);
}

void GameLogicSetAgentProps(const Handle<PropertySet>& agentProps)
{
    LogicHandle() = agentProps;
}
