// Reads arbitrary bytes as an "amap" agent map, then copies and compares it. Any outcome is
// allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "animation/AgentMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.amap", [](MetaStream& meta) {
        AgentMap map;
        if (MetaSerialize::SerializeObject(meta, &map, GetMetaClassDescription<AgentMap>()) != eMetaOp_Succeed)
            return;
        AgentMap copy(map);
        MetaEqualsInfo equals;
        equals.mpOther = &copy;
        Meta::PerformOperation(&map, GetMetaClassDescription<AgentMap>(), eMetaOpEquals, &equals);
    });
}
