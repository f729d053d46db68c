#pragma once
// The game's agents by name ("amap"): the actor that plays each one and the names of its models
// and guides. Read, written, copied and compared through the reflection defaults only.
#include <functional>

#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"

class AgentMap
{
public:
    struct AgentMapEntry
    {
        String mzName;
        String mzActor;
        Set<String> mazModels;
        Set<String> mazGuides;
    };

    // The actor of the first entry (key order) whose mzName is the name, ASCII case ignored.
    String AgentToActor(const String& agentName) const;
    // That entry's first model, or with previous given the model after the one equal to it
    // (ASCII case ignored); empty when none, or when previous is not among the models.
    String AgentToModels(const String& agentName, const String& previous) const;
    // The mzName of the first entry holding the model (ASCII case ignored), after the entry
    // named previous (from the start when previous is empty); empty when none.
    String ModelToAgents(const String& model, const String& previous) const;
    // Adds every key of maAgents.
    void GetAgents(Set<String>& agents) const;

    Map<String, AgentMapEntry, std::less<String>> maAgents;
};

template <class T>
class Handle;
// The map that the preferences name under "Agent Map" (parents searched), loaded when a call
// finds it not loaded yet; empty when the key is missing.
Handle<AgentMap> GetAgentMap();

META_DESCRIBED(AgentMap);
META_DESCRIBED(AgentMap::AgentMapEntry);
