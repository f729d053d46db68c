// A synchronised file system's manifest, arbitrary bytes: read in 1,024-byte blocks into a
// manifest, then its index and copy exercised.
#include <cstddef>
#include <cstdint>

#include "core/Ptr.h"
#include "meta/Symbol.h"
#include "online/SyncFsManifest.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("fuzz.json"), 0x1000, eMemoryPages_Heap);
    if (size > 0)
    {
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(data);
        op.mSize = uint32_t(size);
        if (!stream->Write(op))
            return 0;
    }
    SyncFs::Manifest manifest;
    const bool loaded = manifest.Parse(*stream);
    uint32_t total = 0;
    for (const SyncFs::FileInfo* pInfo : manifest.mFiles)
    {
        total += pInfo->mContentLength;
        // Every entry is reachable from the index through its chain.
        const SyncFs::FileInfo* pChain = manifest.FindByMd5(pInfo->mMd5);
        while (pChain && pChain != pInfo)
            pChain = pChain->mpNext;
        if (!pChain)
            __builtin_trap();
    }
    if (total != manifest.mTotal || loaded != manifest.mbLoaded)
        __builtin_trap();
    SyncFs::Manifest copy;
    copy.Assign(manifest);
    if (!copy.Equals(manifest))
        __builtin_trap();
    return 0;
}
