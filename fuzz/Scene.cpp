// Reads arbitrary bytes as a "scene": a MetaStream whose object is one scene with its agent
// descriptions. Any outcome is allowed except a crash, a hang or a read outside the data.
#include <cstdint>

#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Scene.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static bool sStarted = [] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        GetMetaClassDescription<Handle<PropertySet>>();
        GetMetaClassDescription<Scene>();
        return true;
    }();
    (void)sStarted;
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("fuzz.scene"), 0x10000, eMemoryPages_Heap);
    if (size > 0)
    {
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(data);
        op.mSize = static_cast<uint32_t>(size);
        if (!stream->Write(op))
            return 0;
    }
    {
        MetaStream meta;
        if (meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        {
            Scene scene;
            MetaSerialize::SerializeObject(meta, &scene, GetMetaClassDescription<Scene>());
            int32_t count = 0;
            for (Scene::AgentInfo* pInfo = scene.GetAgentList().GetHead(); pInfo; pInfo = pInfo->mpNext)
                count += scene.FindAgentInfo(pInfo->mAgentNameSymbol) == pInfo ? 1 : 0;
            (void)count;
        }
    }
    PropertySet::RunDeferredCallbacks();
    ObjectCache::Get()->FlushUnused();
    return 0;
}
