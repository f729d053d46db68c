#include "script/ScriptHeap.h"

#include <cstdint>

#include "core/Console.h"
#include "core/Heap.h"
#include "core/Tlsf.h"

constinit ScriptHeap gScriptHeap;

ScriptHeap::~ScriptHeap()
{
    if (!mbHeldByState)
        Release();
}

void ScriptHeap::Initialize()
{
    if (mpArena)
        return;
    void* arena = Heap::Allocate(kArenaCategory, kArenaSize, kArenaAlignment);
    if (!arena)
    {
        ConsoleLogf(2, "Script", "Script heap: no %u bytes for the arena; script blocks use the engine heap\n",
                    unsigned(kArenaSize));
        return;
    }
    void* tlsf = tlsf_create_with_pool(arena, kArenaSize);
    if (!tlsf)
    {
        Heap::Free(arena);
        ConsoleLogf(2, "Script", "Script heap: the arena could not be set up; script blocks use the engine heap\n");
        return;
    }
    mpArena = arena;
    mpArenaEnd = static_cast<char*>(arena) + kArenaSize;
    mpTlsf = tlsf;
    mBytesUsed = kBaseBytesUsed;
    mRefusedFrom = kNoneRefused;
}

void ScriptHeap::Release()
{
    if (!mpArena)
        return;
    for (void*& head : mpKept)
        head = nullptr;
    mKeptBytes = 0;
    tlsf_destroy(mpTlsf);
    Heap::Free(mpArena);
    mpArena = nullptr;
    mpArenaEnd = nullptr;
    mpTlsf = nullptr;
    mBytesUsed = 0;
    mRefusedFrom = kNoneRefused;
}

bool ScriptHeap::Contains(const void* p) const
{
    if (!mpArena)
        return false;
    const auto addr = reinterpret_cast<uintptr_t>(p);
    return addr >= reinterpret_cast<uintptr_t>(mpArena) && addr < reinterpret_cast<uintptr_t>(mpArenaEnd);
}

void* ScriptHeap::Allocate(size_t size)
{
    return Reallocate(nullptr, size);
}

void* ScriptHeap::Reallocate(void* p, size_t size)
{
    if (!mpArena)
        return nullptr;
    if (p && !Contains(p))
        return nullptr;
    // The allocator frees on size 0; here a block must survive a failed or empty request.
    if (size == 0)
        size = 1;
    // A full arena refuses every new block of a refused size or larger until a block comes
    // back: the search for a free block would only be repeated in vain.
    if (!p && size >= mRefusedFrom)
        return nullptr;
    if (!p)
    {
        const size_t blockSize = BlockSizeFor(size);
        if (blockSize <= kKeptBlockLimit)
        {
            if (!mpKept[blockSize / 8])
                CarveKeptBlocks(blockSize);
            if (void* block = mpKept[blockSize / 8])
            {
                mpKept[blockSize / 8] = *static_cast<void**>(block);
                mKeptBytes -= blockSize;
                mBytesUsed += blockSize + kBlockOverhead;
                return block;
            }
        }
    }
    const size_t oldSize = p ? tlsf_block_size(p) + kBlockOverhead : 0;
    void* block = tlsf_realloc(mpTlsf, p, size);
    if (!block && mKeptBytes > 0)
    {
        ReturnKeptBlocks();
        block = tlsf_realloc(mpTlsf, p, size);
    }
    if (!block)
    {
        if (!p && size < mRefusedFrom)
            mRefusedFrom = size;
        return nullptr;
    }
    if (p)
        mRefusedFrom = kNoneRefused; // a resize may have freed room
    mBytesUsed = mBytesUsed - oldSize + tlsf_block_size(block) + kBlockOverhead;
    return block;
}

void ScriptHeap::Free(void* p)
{
    if (!p || !Contains(p))
        return;
    const size_t blockSize = tlsf_block_size(p);
    mBytesUsed -= blockSize + kBlockOverhead;
    mRefusedFrom = kNoneRefused;
    // Sizes are kept by eighths: only a size that is a whole number of them is one class.
    if (blockSize <= kKeptBlockLimit && (blockSize & 7) == 0 && mKeptBytes + blockSize <= kKeptBytesLimit)
    {
        *static_cast<void**>(p) = mpKept[blockSize / 8];
        mpKept[blockSize / 8] = p;
        mKeptBytes += blockSize;
        return;
    }
    tlsf_free(mpTlsf, p);
}

size_t ScriptHeap::BlockSizeFor(size_t size)
{
    const size_t aligned = (size + 7) & ~size_t(7);
    return aligned < tlsf_block_size_min() ? tlsf_block_size_min() : aligned;
}

void ScriptHeap::CarveKeptBlocks(size_t blockSize)
{
    // Between collections nothing comes back, so every new table or userdata would search the
    // arena on its own; a run of neighbours costs one search.
    if (mKeptBytes + kCarvedRun * blockSize > kKeptBytesLimit)
        return;
    void* run[kCarvedRun];
    const size_t count = tlsf_malloc_run(mpTlsf, blockSize, kCarvedRun, run);
    // Linked so the lowest address comes out first.
    for (size_t i = count; i-- > 0;)
    {
        // The last may be the whole rest of a block too small to split: not of this size.
        if (tlsf_block_size(run[i]) != blockSize)
        {
            tlsf_free(mpTlsf, run[i]);
            continue;
        }
        *static_cast<void**>(run[i]) = mpKept[blockSize / 8];
        mpKept[blockSize / 8] = run[i];
        mKeptBytes += blockSize;
    }
}

void ScriptHeap::ReturnKeptBlocks()
{
    for (void*& head : mpKept)
    {
        while (head)
        {
            void* block = head;
            head = *static_cast<void**>(block);
            tlsf_free(mpTlsf, block);
        }
    }
    mKeptBytes = 0;
}

size_t ScriptHeap::GetBlockSize(const void* p) const
{
    if (!p || !Contains(p))
        return 0;
    return tlsf_block_size(const_cast<void*>(p));
}

float ScriptHeap::GetUsedFraction() const
{
    if (!mpArena)
        return 0.0f;
    return float(mBytesUsed) / float(kArenaSize);
}
