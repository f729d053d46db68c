/*
 * Answers lookups between agents, actors and models by walking the entries of one map in key
 * order, and fetches that map through the preferences. The lookups share no cursor: a caller steps
 * through several results by passing the last one back as previous, until an empty string comes
 * back.
 */
#include "animation/AgentMap.h"

#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"

namespace
{
// Scans linearly because the match is on mzName without case, not on the map key. The pointer
// refers into the map, so it holds only while that entry stays there.
const AgentMap::AgentMapEntry* FindEntry(const AgentMap& map, const String& agentName)
{
    for (const auto& [key, entry] : map.maAgents)
        if (entry.mzName.EqualsNoCase(agentName))
            return &entry;
    return nullptr;
}
} // namespace

String AgentMap::AgentToActor(const String& agentName) const
{
    const AgentMapEntry* pEntry = FindEntry(*this, agentName);
    return pEntry ? pEntry->mzActor : String();
}

String AgentMap::AgentToModels(const String& agentName, const String& previous) const
{
    const AgentMapEntry* pEntry = FindEntry(*this, agentName);
    if (!pEntry)
        return String();
    auto it = pEntry->mazModels.begin();
    if (!previous.empty())
    {
        // The model after the first one equal to previous; none when previous is not there.
        while (it != pEntry->mazModels.end() && !it->EqualsNoCase(previous))
            ++it;
        if (it == pEntry->mazModels.end())
            return String();
        // With models "a" and "b", previous "a" yields "b"; previous "b" moves to the end, hence
        // the second end check below.
        ++it;
    }
    return it != pEntry->mazModels.end() ? *it : String();
}

String AgentMap::ModelToAgents(const String& model, const String& previous) const
{
    bool counting = previous.empty();
    for (const auto& [key, entry] : maAgents)
    {
        if (!counting)
        {
            // The entry named previous only switches matching on; its own models are skipped, so
            // it is not returned again.
            counting = entry.mzName.EqualsNoCase(previous);
            continue;
        }
        for (const String& candidate : entry.mazModels)
            if (candidate.EqualsNoCase(model))
                return entry.mzName;
    }
    return String();
}

void AgentMap::GetAgents(Set<String>& agents) const
{
    // Inserts map keys, whereas the lookups above compare mzName.
    for (const auto& entry : maAgents)
        agents.insert(entry.first);
}

Handle<AgentMap> GetAgentMap()
{
    Handle<AgentMap> hMap;
    Handle<PropertySet>* pPrefs = GameEngine::GetPrefs();
    PropertySet* pSet = pPrefs ? GetPropertySetOf(*pPrefs) : nullptr;
    String name;
    // Missing preferences, property set or key all give the empty handle.
    if (!pSet || !pSet->GetKeyValue<String>(Symbol("Agent Map"), name, true))
        return hMap;
    hMap.SetFromName(Symbol(name));
    if (HandleObjectInfo* pInfo = hMap.GetHandleObjectInfo(); pInfo && !pInfo->IsLoaded())
        pInfo->Load();
    return hMap;
}

META_DESCRIBE(AgentMap::AgentMapEntry)
{
    using Entry = AgentMap::AgentMapEntry;
    b.Name("AgentMap::AgentMapEntry");
    b.Member("mzName", &Entry::mzName);
    b.Member("mzActor", &Entry::mzActor);
    b.Member("mazModels", &Entry::mazModels);
    b.Member("mazGuides", &Entry::mazGuides);
}

META_DESCRIBE(AgentMap)
{
    b.Name("AgentMap");
    b.Extension("amap");
    b.Member("maAgents", &AgentMap::maAgents);
}
