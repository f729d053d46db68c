// Reads arbitrary bytes as a "preloadpackagertd" resource (a dialog's preload package) and
// preloads from every dialog object it names, with and without a window, against a queue that
// only counts. Any outcome is allowed except a crash, a hang or a read outside the data.
#include "FuzzMetaObject.h"
#include "FuzzPreloadQueue.h"
#include "scene/PreloadPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzCountingQueue sQueue;
    PreloadPackage::SetLoadQueue(&sQueue);
    return FuzzReadMetaObject(data, size, "fuzz.preloadpackagertd", [](MetaStream& meta) {
        PreloadPackage::RuntimeDataDialog package;
        MetaSerialize::SerializeObject(meta, &package, GetMetaClassDescription<PreloadPackage::RuntimeDataDialog>());
        std::vector<uint64_t> ids;
        for (const auto& vector : package.mDialogResourceVectors)
            ids.push_back(vector.mID.mID.GetCRC());
        for (const auto& start : package.mStartNodeOffsets)
        {
            ids.push_back(start.mID.mID.GetCRC());
            ids.push_back(start.mOffset.mStartNodeChain.mID.GetCRC());
        }
        for (uint64_t id : ids)
        {
            package.PreloadFromNode(id, 0.5f, 0.0f, 0, false, false, false);
            package.PreloadFromNode(id, -3.0f, 2.0f, 1, false, false, true);
        }
        PreloadPackage::ClearRecords();
    });
}
