#include "animation/AgentMap.h"

#include "meta/Meta.h"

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
