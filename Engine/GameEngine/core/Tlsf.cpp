/*
 * Carves caller-supplied memory into blocks and finds free ones through two levels of size lists
 * with bitmaps, so neither allocating nor freeing walks a list. tlsf_add_pool turns memory into
 * one free block closed by a zero-size used block. Allocation unlinks a block, splits off the
 * excess and marks the rest used; freeing merges a block with its free physical neighbours and
 * links the result. The list follows from the size, so a block must leave its list before its size
 * changes. Nothing here locks, so threads sharing an allocator must serialise their calls.
 */
#include "core/Tlsf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

// Sizes are multiples of the pointer size. With 32 second-level lists per first level, every
// size below kSmallBlockSize maps to first level 0 in lists kAlignSize bytes apart.
// With 8-byte pointers: alignment 8, small sizes below 256, 23 first-level lists, smallest block
// 24, per-allocation overhead 8, pool overhead 16, and a split or leading gap needs 32 bytes
// (one block header). With 4-byte pointers the same code gives 4, 128, 24, 12, 4, 8 and 16.
constexpr int kAlignSizeLog2 = sizeof(void*) == 8 ? 3 : 2;
constexpr size_t kAlignSize = size_t(1) << kAlignSizeLog2;
constexpr int kSlIndexCountLog2 = 5;
constexpr int kFlIndexMax = 30;
constexpr int kSlIndexCount = 1 << kSlIndexCountLog2;
constexpr int kFlIndexShift = kSlIndexCountLog2 + kAlignSizeLog2;
// First level 0 holds all small sizes and each further level one power of two: with 8-byte
// pointers, 30 - 8 + 1 = 23.
constexpr int kFlIndexCount = kFlIndexMax - kFlIndexShift + 1;
constexpr size_t kSmallBlockSize = size_t(1) << kFlIndexShift;

// Sizes are multiples of at least 4, which leaves the two low bits of the size word free for these
// flags.
constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;

// Headers overlap their neighbours: each starts in the last word of the block before it, and the
// user area starts at nextFree. A used block therefore costs only its size word.
struct BlockHeader
{
    // Meaningful only while the previous physical block is free; it lies in that block's last word.
    BlockHeader* prevPhysical;
    // Bytes of the user area, without this word, combined with the two flag bits.
    size_t size;
    // Free-list links, only while the block is free (they overlap the user area).
    BlockHeader* nextFree;
    BlockHeader* prevFree;
};

constexpr size_t kBlockOverhead = sizeof(size_t);
constexpr size_t kBlockStartOffset = offsetof(BlockHeader, size) + sizeof(size_t);
// The user area must have room for both free-list links and for the next block's prevPhysical,
// which is three words.
constexpr size_t kBlockSizeMin = sizeof(BlockHeader) - sizeof(BlockHeader*);
constexpr size_t kBlockSizeMax = size_t(1) << kFlIndexMax;
constexpr size_t kPoolOverhead = 2 * kBlockOverhead;

struct Control
{
    // Empty lists point here.
    BlockHeader nullBlock;
    // A bit is set exactly when that level's slBitmap is non-zero, and a bit there exactly when
    // its list has a block. Insertion and removal must keep both in step, as the search trusts
    // them without looking at the lists.
    uint32_t flBitmap;
    uint32_t slBitmap[kFlIndexCount];
    BlockHeader* blocks[kFlIndexCount][kSlIndexCount];
};

static_assert(kSlIndexCount <= 32, "second-level bitmaps are 32 bits");
static_assert(kFlIndexCount <= 32, "the first-level bitmap is 32 bits");
static_assert(sizeof(BlockHeader) % kAlignSize == 0);

int FindFirstSet(uint32_t word)
{
    // The builtins are undefined for zero, hence the separate answer here and in FindLastSet.
    return word ? __builtin_ctz(word) : -1;
}

int FindLastSet(size_t word)
{
    return word ? int(sizeof(size_t) * 8 - 1) - __builtin_clzl(word) : -1;
}

size_t BlockSize(const BlockHeader* block) { return block->size & ~(kFreeBit | kPrevFreeBit); }
// Keeps the flags already in the word, so on fresh memory they have to be set explicitly
// afterwards.
void SetBlockSize(BlockHeader* block, size_t size) { block->size = size | (block->size & (kFreeBit | kPrevFreeBit)); }
bool IsLast(const BlockHeader* block) { return BlockSize(block) == 0; }
bool IsFree(const BlockHeader* block) { return (block->size & kFreeBit) != 0; }
void SetFree(BlockHeader* block) { block->size |= kFreeBit; }
void SetUsed(BlockHeader* block) { block->size &= ~kFreeBit; }
bool IsPrevFree(const BlockHeader* block) { return (block->size & kPrevFreeBit) != 0; }
void SetPrevFree(BlockHeader* block) { block->size |= kPrevFreeBit; }
void SetPrevUsed(BlockHeader* block) { block->size &= ~kPrevFreeBit; }

BlockHeader* FromPointer(const void* ptr)
{
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(ptr) - kBlockStartOffset);
}
void* ToPointer(const BlockHeader* block)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) + kBlockStartOffset);
}
BlockHeader* OffsetToBlock(const void* ptr, intptr_t offset)
{
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(ptr) + uintptr_t(offset));
}
// Steps back one word from the end of the user area, since the next header begins inside this
// block. Not for the zero-size last block, which has no successor.
BlockHeader* BlockNext(const BlockHeader* block)
{
    return OffsetToBlock(ToPointer(block), intptr_t(BlockSize(block)) - intptr_t(kBlockOverhead));
}
// Writes into this block's last word, so it may only run while that word holds no user data.
BlockHeader* BlockLinkNext(BlockHeader* block)
{
    BlockHeader* next = BlockNext(block);
    next->prevPhysical = block;
    return next;
}
// Free state is recorded twice, in the block and in its successor's flag, so that a later free of
// the successor can find this block.
void MarkAsFree(BlockHeader* block)
{
    BlockHeader* next = BlockLinkNext(block);
    SetPrevFree(next);
    SetFree(block);
}
void MarkAsUsed(BlockHeader* block)
{
    SetPrevUsed(BlockNext(block));
    SetUsed(block);
}

size_t AlignUp(size_t x, size_t align) { return (x + (align - 1)) & ~(align - 1); }
size_t AlignDown(size_t x, size_t align) { return x - (x & (align - 1)); }
uintptr_t AlignPointer(uintptr_t p, size_t align) { return (p + (align - 1)) & ~uintptr_t(align - 1); }

// 0 (no block can serve it) for 0 and for anything that does not stay below the largest block.
size_t AdjustRequestSize(size_t size, size_t align)
{
    if (size == 0 || size >= kBlockSizeMax)
        return 0;
    const size_t aligned = AlignUp(size, align);
    if (aligned >= kBlockSizeMax)
        return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// Gives the list a block of this size belongs to. With 8-byte pointers, 40 goes to level 0, list
// 40 / 8 = 5. For 1000 the top bit is 9, so the level is 9 - 7 = 2 and the list (1000 >> 4) ^ 32 =
// 30, which covers 992 to 1007.
void MappingInsert(size_t size, int* fl, int* sl)
{
    if (size < kSmallBlockSize)
    {
        *fl = 0;
        *sl = int(size / (kSmallBlockSize / kSlIndexCount));
    }
    else
    {
        const int f = FindLastSet(size);
        *sl = int(size >> (f - kSlIndexCountLog2)) ^ (1 << kSlIndexCountLog2);
        *fl = f - (kFlIndexShift - 1);
    }
}

// Rounds up so that any block of the list found is large enough.
void MappingSearch(size_t size, int* fl, int* sl)
{
    // For 1000 this adds 15, and 1015 maps to list 31, which starts at 1008. List 30 could hold a
    // block of 992, too small, so it is passed over even if it has one that would fit.
    if (size >= (size_t(1) << kSlIndexCountLog2))
        size += (size_t(1) << (FindLastSet(size) - kSlIndexCountLog2)) - 1;
    MappingInsert(size, fl, sl);
}

BlockHeader* SearchSuitableBlock(Control* control, int* fl, int* sl)
{
    // Rounding the largest sizes up can step past the last first level: nothing can serve them.
    if (*fl >= kFlIndexCount)
        return nullptr;
    // Keeps the lists from the wanted one upwards within this level.
    uint32_t slMap = control->slBitmap[*fl] & (~0u << *sl);
    if (!slMap)
    {
        // This level has nothing large enough, so any block of a higher level will do. The test
        // avoids a shift by 32, which is undefined.
        const uint32_t flMap = *fl + 1 < 32 ? control->flBitmap & (~0u << (*fl + 1)) : 0;
        if (!flMap)
            return nullptr;
        *fl = FindFirstSet(flMap);
        // Cannot be zero, because the level's bit in flBitmap was set.
        slMap = control->slBitmap[*fl];
    }
    *sl = FindFirstSet(slMap);
    return control->blocks[*fl][*sl];
}

// fl and sl must be the list the block is in, or the head and bitmaps of another list are left
// wrong.
void RemoveFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* prev = block->prevFree;
    BlockHeader* next = block->nextFree;
    // Either neighbour may be the null block; writing to its links is harmless and saves testing
    // for the ends of the list.
    next->prevFree = prev;
    prev->nextFree = next;
    if (control->blocks[fl][sl] == block)
    {
        control->blocks[fl][sl] = next;
        if (next == &control->nullBlock)
        {
            control->slBitmap[fl] &= ~(1u << sl);
            if (!control->slBitmap[fl])
                control->flBitmap &= ~(1u << fl);
        }
    }
}

void InsertFreeBlock(Control* control, BlockHeader* block, int fl, int sl)
{
    BlockHeader* current = control->blocks[fl][sl];
    block->nextFree = current;
    block->prevFree = &control->nullBlock;
    current->prevFree = block;
    // Newest first, so the block freed last is the first one reused from its list.
    control->blocks[fl][sl] = block;
    control->flBitmap |= 1u << fl;
    control->slBitmap[fl] |= 1u << sl;
}

void BlockRemove(Control* control, BlockHeader* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    RemoveFreeBlock(control, block, fl, sl);
}

void BlockInsert(Control* control, BlockHeader* block)
{
    int fl, sl;
    MappingInsert(BlockSize(block), &fl, &sl);
    InsertFreeBlock(control, block, fl, sl);
}

bool BlockCanSplit(const BlockHeader* block, size_t size)
{
    // The rest must hold a whole header: its own size word plus the smallest block, 8 + 24 = 32
    // with 8-byte pointers.
    return BlockSize(block) >= sizeof(BlockHeader) + size;
}

// Cuts a block of 104 at 40 into 40, a size word of 8 and a free rest of 56. The rest is not yet
// in a list, and its previous-free flag is whatever the memory held, so each caller has to set it.
BlockHeader* BlockSplit(BlockHeader* block, size_t size)
{
    BlockHeader* remaining = OffsetToBlock(ToPointer(block), intptr_t(size) - intptr_t(kBlockOverhead));
    // Must be computed before the block's own size is overwritten below.
    const size_t remainSize = BlockSize(block) - (size + kBlockOverhead);
    SetBlockSize(remaining, remainSize);
    SetBlockSize(block, size);
    MarkAsFree(remaining);
    return remaining;
}

BlockHeader* BlockAbsorb(BlockHeader* prev, BlockHeader* block)
{
    // Adding to the raw word keeps the flags of prev, as the sum added is a multiple of the
    // alignment. The absorbed size word becomes user space: 40 + 56 + 8 = 104.
    prev->size += BlockSize(block) + kBlockOverhead;
    BlockLinkNext(prev);
    return prev;
}

BlockHeader* BlockMergePrev(Control* control, BlockHeader* block)
{
    if (IsPrevFree(block))
    {
        BlockHeader* prev = block->prevPhysical;
        // Unlinked while its size still leads to the list it is in.
        BlockRemove(control, prev);
        block = BlockAbsorb(prev, block);
    }
    return block;
}

BlockHeader* BlockMergeNext(Control* control, BlockHeader* block)
{
    BlockHeader* next = BlockNext(block);
    // The pool's last block is marked used, so merging stops at the pool's end.
    if (IsFree(next))
    {
        BlockRemove(control, next);
        block = BlockAbsorb(block, next);
    }
    return block;
}

// For a block that is free but already off its list; BlockPrepareUsed marks it used afterwards,
// which also corrects the flag set on the rest here.
void BlockTrimFree(Control* control, BlockHeader* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        BlockHeader* remaining = BlockSplit(block, size);
        BlockLinkNext(block);
        SetPrevFree(remaining);
        BlockInsert(control, remaining);
    }
}

void BlockTrimUsed(Control* control, BlockHeader* block, size_t size)
{
    if (BlockCanSplit(block, size))
    {
        BlockHeader* remaining = BlockSplit(block, size);
        SetPrevUsed(remaining);
        // The block was in use, so a free neighbour may follow it; without this merge two free
        // blocks would lie side by side.
        remaining = BlockMergeNext(control, remaining);
        BlockInsert(control, remaining);
    }
}

BlockHeader* BlockTrimFreeLeading(Control* control, BlockHeader* block, size_t size)
{
    BlockHeader* remaining = block;
    if (BlockCanSplit(block, size))
    {
        // The front part loses one word to the size word of the rest, so the user area of the rest
        // starts exactly size bytes further on. A gap of 32 leaves a free block of 24 in front.
        remaining = BlockSplit(block, size - kBlockOverhead);
        SetPrevFree(remaining);
        BlockLinkNext(block);
        BlockInsert(control, block);
    }
    return remaining;
}

BlockHeader* BlockLocateFree(Control* control, size_t size)
{
    if (!size)
        return nullptr;
    int fl = 0, sl = 0;
    MappingSearch(size, &fl, &sl);
    BlockHeader* block = SearchSuitableBlock(control, &fl, &sl);
    if (block && block != &control->nullBlock)
    {
        // Uses the list the search ended on, which may be larger than the one the size maps to.
        RemoveFreeBlock(control, block, fl, sl);
        return block;
    }
    return nullptr;
}

void* BlockPrepareUsed(Control* control, BlockHeader* block, size_t size)
{
    // Accepts null so that callers can pass on a failed search directly.
    if (!block)
        return nullptr;
    BlockTrimFree(control, block, size);
    MarkAsUsed(block);
    return ToPointer(block);
}

void ControlConstruct(Control* control)
{
    control->nullBlock.prevPhysical = nullptr;
    control->nullBlock.size = 0;
    // The null block links to itself and each empty list points at it, so list code never meets a
    // null pointer.
    control->nullBlock.nextFree = &control->nullBlock;
    control->nullBlock.prevFree = &control->nullBlock;
    control->flBitmap = 0;
    for (int i = 0; i < kFlIndexCount; ++i)
    {
        control->slBitmap[i] = 0;
        for (int j = 0; j < kSlIndexCount; ++j)
            control->blocks[i][j] = &control->nullBlock;
    }
}

void DefaultWalker(void* ptr, size_t size, int used, void*)
{
    std::printf("\t%p %s size: %x (%p)\n", ptr, used ? "used" : "free", unsigned(size), static_cast<void*>(FromPointer(ptr)));
}

} // namespace

size_t tlsf_size() { return sizeof(Control); }
size_t tlsf_align_size() { return kAlignSize; }
size_t tlsf_block_size_min() { return kBlockSizeMin; }
size_t tlsf_block_size_max() { return kBlockSizeMax; }
size_t tlsf_pool_overhead() { return kPoolOverhead; }
size_t tlsf_alloc_overhead() { return kBlockOverhead; }

tlsf_t tlsf_create(void* mem)
{
    if (reinterpret_cast<uintptr_t>(mem) % kAlignSize != 0)
    {
        std::printf("tlsf_create: Memory must be aligned to %u bytes.\n", unsigned(kAlignSize));
        return nullptr;
    }
    ControlConstruct(static_cast<Control*>(mem));
    return mem;
}

tlsf_t tlsf_create_with_pool(void* mem, size_t bytes)
{
    tlsf_t tlsf = tlsf_create(mem);
    if (tlsf && bytes >= tlsf_size())
        tlsf_add_pool(tlsf, tlsf_get_pool(tlsf), bytes - tlsf_size());
    return tlsf;
}

// The control structure and the pools lie in memory the caller supplied, so there is nothing to
// release.
void tlsf_destroy(tlsf_t) {}

pool_t tlsf_get_pool(tlsf_t tlsf)
{
    // The pool directly follows the control structure, as tlsf_create_with_pool lays it out.
    return static_cast<char*>(tlsf) + tlsf_size();
}

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes)
{
    if (reinterpret_cast<uintptr_t>(mem) % kAlignSize != 0)
    {
        std::printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", unsigned(kAlignSize));
        return nullptr;
    }
    // The largest size is exclusive: a block of exactly that size would map past the last list.
    const size_t poolBytes = bytes < kPoolOverhead ? 0 : AlignDown(bytes - kPoolOverhead, kAlignSize);
    if (poolBytes < kBlockSizeMin || poolBytes >= kBlockSizeMax)
    {
        std::printf("tlsf_add_pool: Memory size must be between %u and %u bytes.\n",
                      unsigned(kPoolOverhead + kBlockSizeMin), unsigned(kPoolOverhead + kBlockSizeMax - kAlignSize));
        return nullptr;
    }
    Control* control = static_cast<Control*>(tlsf);
    // The first block's header starts one word before the pool so its size word is the pool's first word.
    BlockHeader* block = OffsetToBlock(mem, -intptr_t(kBlockOverhead));
    block->size = poolBytes;
    SetFree(block);
    // There is no block in front, and this flag keeps a later merge from reading the word before
    // the pool.
    SetPrevUsed(block);
    BlockInsert(control, block);
    BlockHeader* next = BlockLinkNext(block);
    // The closing block stores only this size word inside the pool. With 8-byte pointers, a pool
    // of 1024 bytes has 1008 usable, and this word fills bytes 1016 to 1023.
    next->size = 0;
    SetUsed(next);
    SetPrevFree(next);
    return mem;
}

// Expects everything allocated from the pool to be freed already, so that merging has left one
// free block to unlink.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool)
{
    BlockHeader* block = OffsetToBlock(pool, -intptr_t(kBlockOverhead));
    if (!IsFree(block))
        return;
    int fl = 0, sl = 0;
    MappingInsert(BlockSize(block), &fl, &sl);
    RemoveFreeBlock(static_cast<Control*>(tlsf), block, fl, sl);
}

void* tlsf_malloc(tlsf_t tlsf, size_t bytes)
{
    Control* control = static_cast<Control*>(tlsf);
    const size_t adjust = AdjustRequestSize(bytes, kAlignSize);
    return BlockPrepareUsed(control, BlockLocateFree(control, adjust), adjust);
}

// Allocates count blocks of equal size from one free block, all or none; out needs room for count
// pointers. Each one is an ordinary block that can be freed by itself.
size_t tlsf_malloc_run(tlsf_t tlsf, size_t bytes, size_t count, void** out)
{
    Control* control = static_cast<Control*>(tlsf);
    const size_t adjust = AdjustRequestSize(bytes, kAlignSize);
    // The division keeps the product below from overflowing and the total under the largest block
    // size.
    if (!adjust || count == 0 || count > kBlockSizeMax / (adjust + kBlockOverhead))
        return 0;
    // Neighbours share a size word each: count blocks span count * (size + word) - word.
    BlockHeader* block = BlockLocateFree(control, count * (adjust + kBlockOverhead) - kBlockOverhead);
    if (!block)
        return 0;
    for (size_t i = 0; i + 1 < count; ++i)
    {
        BlockHeader* remaining = BlockSplit(block, adjust);
        BlockLinkNext(block);
        // Also clears the previous-free flag of the rest, which becomes the next block to cut.
        MarkAsUsed(block);
        out[i] = ToPointer(block);
        block = remaining;
    }
    // The block found may be larger than asked for, and the last step gives the surplus back as a
    // free block.
    out[count - 1] = BlockPrepareUsed(control, block, adjust);
    return count;
}

void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes)
{
    Control* control = static_cast<Control*>(tlsf);
    if (align <= kAlignSize)
        return tlsf_malloc(tlsf, bytes);
    if ((align & (align - 1)) != 0 || align >= kBlockSizeMax)
        return nullptr;
    const size_t adjust = AdjustRequestSize(bytes, kAlignSize);
    if (!adjust)
        return nullptr;
    // Room for the alignment and for a free block in front of the aligned address.
    constexpr size_t gapMinimum = sizeof(BlockHeader);
    // With 8-byte pointers, 100 bytes aligned to 64 adjust to 104, and 104 + 64 + 32 = 200 rounds
    // up to 256.
    const size_t withGap = AdjustRequestSize(adjust + align + gapMinimum, align);
    BlockHeader* block = BlockLocateFree(control, withGap);
    if (!block)
        return nullptr;
    const uintptr_t ptr = reinterpret_cast<uintptr_t>(ToPointer(block));
    uintptr_t aligned = AlignPointer(ptr, align);
    size_t gap = aligned - ptr;
    // A gap too small to hold a free block moves on to a later aligned address.
    if (gap && gap < gapMinimum)
    {
        const size_t gapRemain = gapMinimum - gap;
        // With alignment 64, a gap of 16 moves on by 64 to 80. With alignment 16, a gap of 8 needs
        // 24 more, and rounding up makes it 40.
        const size_t offset = gapRemain > align ? gapRemain : align;
        aligned = AlignPointer(aligned + offset, align);
        gap = aligned - ptr;
    }
    if (gap)
        block = BlockTrimFreeLeading(control, block, gap);
    return BlockPrepareUsed(control, block, adjust);
}

void tlsf_free(tlsf_t tlsf, void* ptr)
{
    if (!ptr)
        return;
    Control* control = static_cast<Control*>(tlsf);
    BlockHeader* block = FromPointer(ptr);
    // A second release of the same block would link it into a list twice.
    if (IsFree(block))
        return;
    // Marked first, so the successor's link and flag are right before merging; the block is linked
    // only once its final size is known.
    MarkAsFree(block);
    block = BlockMergePrev(control, block);
    block = BlockMergeNext(control, block);
    BlockInsert(control, block);
}

void* tlsf_realloc(tlsf_t tlsf, void* ptr, size_t size)
{
    Control* control = static_cast<Control*>(tlsf);
    if (ptr && size == 0)
    {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    if (!ptr)
        return tlsf_malloc(tlsf, size);

    BlockHeader* block = FromPointer(ptr);
    const size_t adjust = AdjustRequestSize(size, kAlignSize);
    // Too large a size leaves the old block valid and untouched, as does a failed allocation
    // further down.
    if (!adjust)
        return nullptr;
    BlockHeader* next = BlockNext(block);
    const size_t current = BlockSize(block);
    const size_t combined = current + BlockSize(next) + kBlockOverhead;
    // Grows in place when the next block is free and large enough. With 8-byte pointers, 24
    // followed by a free 56 gives 24 + 56 + 8 = 88, enough for a request of 60, which adjusts to
    // 64.
    if (adjust > current && (!IsFree(next) || adjust > combined))
    {
        // The new block has only the basic alignment, even if ptr came from tlsf_memalign.
        void* moved = tlsf_malloc(tlsf, size);
        if (moved)
        {
            std::memcpy(moved, ptr, current < size ? current : size);
            tlsf_free(tlsf, ptr);
        }
        return moved;
    }
    if (adjust > current)
    {
        BlockMergeNext(control, block);
        // Merging leaves the following block flagged as having a free predecessor, and this clears
        // it.
        MarkAsUsed(block);
    }
    // Handles shrinking too: surplus is split off only if it can form a block, otherwise the
    // caller keeps it.
    BlockTrimUsed(control, block, adjust);
    return ptr;
}

// The usable size, which can exceed what was asked for through rounding or a surplus too small to
// split.
size_t tlsf_block_size(void* ptr)
{
    return ptr ? BlockSize(FromPointer(ptr)) : 0;
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user)
{
    if (!walker)
        walker = DefaultWalker;
    BlockHeader* block = OffsetToBlock(pool, -intptr_t(kBlockOverhead));
    while (block && !IsLast(block))
    {
        walker(ToPointer(block), BlockSize(block), !IsFree(block), user);
        // The size is read again after the callback, so the walker must not allocate from or free
        // into this pool.
        block = BlockNext(block);
    }
}

// Checks that bitmaps, lists and flags agree. Returns 0 when they do, otherwise minus the number
// of failed checks.
int tlsf_check(tlsf_t tlsf)
{
    Control* control = static_cast<Control*>(tlsf);
    int status = 0;
    auto expect = [&status](bool condition) {
        if (!condition)
            --status;
    };
    for (int i = 0; i < kFlIndexCount; ++i)
    {
        for (int j = 0; j < kSlIndexCount; ++j)
        {
            const uint32_t flMap = control->flBitmap & (1u << i);
            const uint32_t slList = control->slBitmap[i];
            const uint32_t slMap = slList & (1u << j);
            const BlockHeader* block = control->blocks[i][j];
            if (!flMap)
                expect(!slMap);
            if (!slMap)
            {
                expect(block == &control->nullBlock);
                continue;
            }
            expect(slList != 0);
            expect(block != &control->nullBlock);
            while (block != &control->nullBlock)
            {
                expect(IsFree(block));
                expect(!IsPrevFree(block));
                expect(!IsFree(BlockNext(block)));
                expect(IsPrevFree(BlockNext(block)));
                expect(BlockSize(block) >= kBlockSizeMin);
                int fli, sli;
                MappingInsert(BlockSize(block), &fli, &sli);
                // A mismatch means the size changed while the block was linked, so removal would
                // look in the wrong list.
                expect(fli == i && sli == j);
                block = block->nextFree;
            }
        }
    }
    return status;
}

// Follows physical order instead of the lists, comparing each block's flag with the state of the
// one before; returns 0 or a negative count like tlsf_check.
int tlsf_check_pool(pool_t pool)
{
    int status = 0;
    bool prevFree = false;
    const BlockHeader* block = OffsetToBlock(pool, -intptr_t(kBlockOverhead));
    while (block && !IsLast(block))
    {
        if (IsPrevFree(block) != prevFree)
            --status;
        if (BlockSize(block) < kBlockSizeMin || BlockSize(block) % kAlignSize != 0)
            --status;
        // Free neighbours are always merged.
        if (prevFree && IsFree(block))
            --status;
        if (IsFree(block) && BlockNext(block)->prevPhysical != block)
            --status;
        prevFree = IsFree(block);
        block = BlockNext(block);
    }
    // The closing block ends the loop unvisited, so its flag is compared here.
    if (block && IsPrevFree(block) != prevFree)
        --status;
    return status;
}
