#include "core/Compression.h"

#include <zlib.h>

#include "core/FastTempStack.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"

namespace
{
// The deflate stream's working memory; everything is given back at once when the call ends.
struct ScratchOwner
{
    struct Block
    {
        Block* mNext;
    };
    Block* mHead = nullptr;

    void* Take(size_t bytes)
    {
        // The thread's temp stack first (job workers have 0x63000 bytes of it), then the heap.
        if (void* p = FastTempStack::Allocate(bytes, 16))
            return p;
        // The header keeps the caller's block 16-aligned.
        constexpr size_t kHeader = 16;
        static_assert(sizeof(Block) <= kHeader);
        void* raw = Heap::Allocate(eMiscAlloc, kHeader + bytes, 16);
        if (!raw)
            return nullptr;
        Block* b = static_cast<Block*>(raw);
        b->mNext = mHead;
        mHead = b;
        return static_cast<unsigned char*>(raw) + kHeader;
    }

    ~ScratchOwner()
    {
        while (mHead)
        {
            Block* next = mHead->mNext;
            Heap::Free(mHead);
            mHead = next;
        }
    }
};

voidpf ScratchAlloc(voidpf opaque, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    if (bytes > 0x7FFFFFFFu)
        return nullptr;
    return static_cast<ScratchOwner*>(opaque)->Take(static_cast<size_t>(bytes));
}

void ScratchFree(voidpf, voidpf)
{
}
} // namespace

bool CompressBuffer(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize)
{
    if (!destinationSize || (!source && sourceSize) || (!destination && *destinationSize))
        return false;
    FastTempScope tempMark; // everything taken from the temp stack goes back at once
    ScratchOwner owner;
    z_stream z = {};
    z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    z.avail_in = sourceSize;
    Bytef none = 0;
    z.next_out = destination ? static_cast<Bytef*>(destination) : &none;
    z.avail_out = *destinationSize;
    z.zalloc = &ScratchAlloc;
    z.zfree = &ScratchFree;
    z.opaque = &owner;

    bool ok = false;
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK)
    {
        if (deflate(&z, Z_FINISH) == Z_STREAM_END)
        {
            *destinationSize = static_cast<uint32_t>(z.total_out);
            ok = deflateEnd(&z) == Z_OK;
        }
        else
        {
            deflateEnd(&z);
        }
    }
    return ok;
}

bool DecompressBuffer(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize)
{
    if (!destinationSize || (!source && sourceSize) || (!destination && *destinationSize))
        return false;
    Bytef none = 0; // zlib refuses a null output pointer even with no room
    z_stream z = {};
    z.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    z.avail_in = sourceSize;
    z.next_out = destination ? static_cast<Bytef*>(destination) : &none;
    z.avail_out = *destinationSize;
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    int rc = inflate(&z, Z_FINISH);
    // Done only when the stream ended with the output exactly full; a stream that still has
    // output to give ends as Z_BUF_ERROR or Z_OK.
    bool ok = rc == Z_STREAM_END && z.total_out == *destinationSize;
    inflateEnd(&z);
    return ok;
}
