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

    Map<String, AgentMapEntry, std::less<String>> maAgents;
};

META_DESCRIBED(AgentMap);
META_DESCRIBED(AgentMap::AgentMapEntry);
