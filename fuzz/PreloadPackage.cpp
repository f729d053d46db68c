// Reads arbitrary bytes as a "preloadpackagerts" resource: a MetaStream whose object is one scene
// preload package, then runs its preload against a queue that only counts. Any outcome is
// allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "FuzzPreloadQueue.h"
#include "scene/PreloadPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzCountingQueue sQueue;
    PreloadPackage::SetLoadQueue(&sQueue);
    return FuzzReadMetaObject(data, size, "fuzz.preloadpackagerts", [](MetaStream& meta) {
        PreloadPackage::RuntimeDataScene package;
        MetaSerialize::SerializeObject(meta, &package, GetMetaClassDescription<PreloadPackage::RuntimeDataScene>());
        PreloadPackage::SetSkipRenderResourcesDuringPreload(package.mResources.GetSize() % 2 == 0);
        package.Preload(0.0f, 0, true, true);
    });
}
