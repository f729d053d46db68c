// Reads arbitrary bytes as a "scene": a MetaStream whose object is one scene with its agent
// descriptions. Any outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "scene/Scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.scene", [](MetaStream& meta) {
        Scene scene;
        MetaSerialize::SerializeObject(meta, &scene, GetMetaClassDescription<Scene>());
        int32_t count = 0;
        for (Scene::AgentInfo* pInfo = scene.GetAgentList().GetHead(); pInfo; pInfo = pInfo->mpNext)
            count += scene.FindAgentInfo(pInfo->mAgentNameSymbol) == pInfo ? 1 : 0;
        (void)count;
    });
}
