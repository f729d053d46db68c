/*
 * Ties a cursor property set to an agent so the cursors can ask for it when they pass over that
 * agent. AttachModule creates the object and hangs it on the node, SetAgent keeps its handle
 * following the property key, and the services object finds it again from the plain object pointer
 * the cursors hold. Install connects these services, so it has to run before the cursors can use
 * them.
 */
#include "navigation/Rollover.h"

#include "core/Color.h"
#include "meta/Meta.h"
#include "platform/Cursor.h"
#include "animation/AnimatedValueTypes.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"

namespace
{
const Symbol& CursorPropsKey()
{
    static const Symbol sKey("Rollover Cursor Props");
    return sKey;
}

// What the cursors ask of the agent under them.
class RolloverServices final : public CursorRolloverServices
{
public:
    bool GetRolloverCursorProperties(WeakPointerID* pObject, Handle<PropertySet>& out) override
    {
        // A null pointer or an object that is not an agent casts to null, which Find accepts; the
        // result is then false and out is left untouched.
        Rollover* pRollover = Rollover::Find(dynamic_cast<Agent*>(pObject));
        if (!pRollover)
            return false;
        out = pRollover->mhCursorProps;
        return true;
    }

    void CallRolloverFunction(const String& name, WeakPointerID* pObject) override
    {
        SceneScript::CallGlobalWithAgent(name.c_str(), dynamic_cast<Agent*>(pObject));
    }
};

// Install hands out this object's address, so it needs static lifetime.
RolloverServices sServices;
} // namespace

META_DESCRIBE(Rollover)
{
    b.Name("Rollover");
}

// Takes the agent and the handle but binds no callback, so later changes of the key do not reach
// the copy.
Rollover::Rollover(const Rollover& other) : mpAgent(other.mpAgent), mhCursorProps(other.mhCursorProps) {}

Rollover::~Rollover()
{
    // The key callback points at this object and must be removed while the agent can still be
    // reached.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    mhCursorProps.Clear();
    mpAgent = nullptr;
}

void Rollover::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(CursorPropsKey(), Handle<PropertySet>(), true);
    set.SetKeyValue(Symbol("Rollover Mesh"), Handle<D3DMesh>(), true);
    set.SetKeyValue(Symbol("Rollover Text"), String(), true);
    set.SetKeyValue(Symbol("Rollover Text Color"), Color(0.0f, 0.0f, 0.0f, 1.0f), true);
    set.SetKeyValue(Symbol("Rollover Text Background Color"), Color(0.0f, 0.0f, 0.0f, 1.0f), true);
}

void Rollover::AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    Rollover* pRollover = new Rollover();
    pRollover->SetAgent(agent);
    agent->mpNode->AddObjData(pRollover, Symbol());
}

void Rollover::SetAgent(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, CursorPropsKey(), this, &Rollover::SetCursorProps);
    // Runs SetCursorProps with the key's present value, so the handle is filled before the
    // emptiness test below.
    pProps->CallAllCallbacks(static_cast<void*>(this));
    // The cursor set is loaded now, so a roll-on shows it without waiting.
    if (!mhCursorProps.IsEmpty())
        (void)mhCursorProps.GetObject();
}

void Rollover::SetCursorProps(const HandleBase& cursorProps)
{
    mhCursorProps = cursorProps;
}

Rollover* Rollover::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<Rollover>(Symbol()) : nullptr;
}

void Rollover::Install()
{
    GetMetaClassDescription<Rollover>();
    SetAgentModuleAttach("Rollover", &Rollover::AttachModule);
    SetAgentModuleDefaults("module_rollover.prop", &Rollover::CreateModuleProps);
    SetCursorRolloverServices(&sServices);
}
