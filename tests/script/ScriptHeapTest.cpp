/*
 * Checks ScriptHeap, an allocator that hands out blocks from one arena taken from the engine heap.
 * The accounting tests compare GetBytesUsed with kBaseBytesUsed plus a charge per live block, so a
 * leaked or doubly charged block shows up as a wrong total. Other tests follow small blocks kept
 * for reuse through GetKeptBytes, and the arena's own lifetime through Heap::GetTotalAllocated.
 * Near the end, random traffic is compared with a shadow model, and a Lua state runs on an
 * allocation function that mixes the arena with malloc. Initialize has to come before the first
 * request, because a heap without an arena is expected to answer with null.
 */
#include "script/ScriptHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "core/Heap.h"
#include "core/Tlsf.h"
#include "lua.hpp"

namespace {

// Casts to char so offsets count bytes; an offset of 0 turns a void pointer into one that can be
// subtracted.
const char* Byte(const void* p, ptrdiff_t offset) {
    return static_cast<const char*>(p) + offset;
}

// True when n is 0, so zero-size blocks in the random test pass whatever they hold.
bool IsFilled(const void* p, size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value)
            return false;
    return true;
}

// What one live block adds to GetBytesUsed. It starts from the size the heap really gave, which
// may exceed the request, so totals built from requested sizes would not match.
size_t Charge(const ScriptHeap& heap, const void* block) {
    return heap.GetBlockSize(block) + ScriptHeap::kBlockOverhead;
}

TEST(ScriptHeap, EmptyHeapRefusesEverything) {
    ScriptHeap heap;
    EXPECT_FALSE(heap.IsInitialized());
    EXPECT_EQ(heap.GetArenaStart(), nullptr);
    int local = 0;
    EXPECT_FALSE(heap.Contains(nullptr));
    EXPECT_FALSE(heap.Contains(&local));
    EXPECT_EQ(heap.Allocate(16), nullptr);
    EXPECT_EQ(heap.Reallocate(nullptr, 16), nullptr);
    EXPECT_EQ(heap.Reallocate(&local, 16), nullptr);
    heap.Free(nullptr);
    heap.Free(&local);  // not ours: ignored
    // Zero rather than kBaseBytesUsed: the base amount counts from Initialize on.
    EXPECT_EQ(heap.GetBytesUsed(), 0u);
    EXPECT_EQ(heap.GetUsedFraction(), 0.0f);
    heap.Release();  // nothing to release
    EXPECT_FALSE(heap.IsInitialized());
}

TEST(ScriptHeap, InitializeTakesOneAlignedArenaAndKeepsIt) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    const void* start = heap.GetArenaStart();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % ScriptHeap::kArenaAlignment, 0u);
    // The end pointer is one past the last arena byte, so the difference is the exact size.
    EXPECT_EQ(Byte(heap.GetArenaEnd(), 0) - Byte(start, 0), ptrdiff_t(ScriptHeap::kArenaSize));
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);

    void* block = heap.Allocate(100);
    ASSERT_NE(block, nullptr);
    // The pattern would reveal a second Initialize that rebuilt the arena over live blocks.
    std::memset(block, 0x5a, 100);
    const size_t used = heap.GetBytesUsed();

    heap.Initialize();  // second call: same arena, block and total untouched
    EXPECT_EQ(heap.GetArenaStart(), start);
    EXPECT_TRUE(heap.Contains(block));
    EXPECT_TRUE(IsFilled(block, 100, 0x5a));
    EXPECT_EQ(heap.GetBytesUsed(), used);
    heap.Free(block);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

TEST(ScriptHeap, ContainsIsTheHalfOpenArenaRange) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    const char* start = Byte(heap.GetArenaStart(), 0);
    const char* end = Byte(heap.GetArenaEnd(), 0);
    // The rows sit on both edges of the range: an address equal to the end belongs to whatever
    // follows the arena and must not be claimed.
    struct Row {
        const char* name;
        const void* p;
        bool inside;
    } rows[] = {
        {"first byte", start, true},
        {"middle", start + ScriptHeap::kArenaSize / 2, true},
        {"one before the end", end - 1, true},
        {"the end", end, false},
        {"one before the start", start - 1, false},
        {"null", nullptr, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(heap.Contains(row.p), row.inside) << row.name;
}

TEST(ScriptHeap, EngineHeapBlocksAreNotContained) {
    ScriptHeap heap;
    heap.Initialize();
    void* engineBlock = Heap::Allocate(64);
    ASSERT_NE(engineBlock, nullptr);
    EXPECT_FALSE(heap.Contains(engineBlock));
    // Size 0 is the answer for a pointer outside the arena, so a caller can't mistake it for a
    // real block size.
    EXPECT_EQ(heap.GetBlockSize(engineBlock), 0u);
    EXPECT_EQ(heap.Reallocate(engineBlock, 128), nullptr) << "a foreign block is never resized here";
    const size_t used = heap.GetBytesUsed();
    heap.Free(engineBlock);  // ignored: still the engine heap's
    EXPECT_EQ(heap.GetBytesUsed(), used);
    Heap::Free(engineBlock);
}

TEST(ScriptHeap, ReallocateKeepsContentsAndTracksBlockSizes) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());

    // A null old block makes Reallocate act as Allocate.
    void* p = heap.Reallocate(nullptr, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(heap.Contains(p));
    EXPECT_GE(heap.GetBlockSize(p), 24u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "the VM keeps doubles and pointers in its blocks";
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed + Charge(heap, p));
    std::memset(p, 0x11, 24);

    // A neighbour forces the next growth to move the block.
    void* neighbour = heap.Allocate(24);
    ASSERT_NE(neighbour, nullptr);
    std::memset(neighbour, 0x22, 24);

    void* grown = heap.Reallocate(p, 3000);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(heap.Contains(grown));
    EXPECT_GE(heap.GetBlockSize(grown), 3000u);
    // Just the first 24 bytes were ever written; the rest of the 3000 has no defined contents yet.
    EXPECT_TRUE(IsFilled(grown, 24, 0x11));
    EXPECT_TRUE(IsFilled(neighbour, 24, 0x22));
    // The charge for the old 24-byte block must be gone, whether the block grew in place or moved.
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed + Charge(heap, grown) + Charge(heap, neighbour));

    std::memset(grown, 0x33, 3000);
    void* shrunk = heap.Reallocate(grown, 40);
    ASSERT_NE(shrunk, nullptr);
    // Shrinking from 3000 to 40 bytes must keep the first 40.
    EXPECT_TRUE(IsFilled(shrunk, 40, 0x33));
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed + Charge(heap, shrunk) + Charge(heap, neighbour));

    heap.Free(shrunk);
    heap.Free(neighbour);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

TEST(ScriptHeap, SizeZeroStillGetsABlock) {
    ScriptHeap heap;
    heap.Initialize();
    void* a = heap.Allocate(0);
    ASSERT_NE(a, nullptr);
    void* b = heap.Allocate(16);
    ASSERT_NE(b, nullptr);
    // C's realloc and Lua's allocator convention may treat a new size of 0 as a free. Here the
    // caller gets a block it still has to free, which is why RoutedAllocator handles size 0 itself
    // before it calls Reallocate.
    void* c = heap.Reallocate(b, 0);  // never frees behind the caller's back
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(heap.Contains(c));
    heap.Free(a);
    heap.Free(c);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

TEST(ScriptHeap, RequestsTheArenaCannotHoldFailAndKeepTheOldBlock) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    void* p = heap.Allocate(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x7e, 64);
    const size_t used = heap.GetBytesUsed();
    // The arena can't serve a block of its own full size. The sizes near SIZE_MAX catch arithmetic
    // that wraps: adding 8 to SIZE_MAX gives 7, which would look like a tiny request that fits.
    const size_t sizes[] = {ScriptHeap::kArenaSize, ScriptHeap::kArenaSize + 1, size_t(1) << 40, SIZE_MAX / 2,
                            SIZE_MAX};
    for (size_t size : sizes) {
        EXPECT_EQ(heap.Allocate(size), nullptr) << size;
        // As with realloc, null means the old block is still valid and still the caller's to free.
        EXPECT_EQ(heap.Reallocate(p, size), nullptr) << size;
        EXPECT_TRUE(IsFilled(p, 64, 0x7e)) << size;
        // A refused request must leave no charge behind.
        EXPECT_EQ(heap.GetBytesUsed(), used) << size;
    }
    heap.Free(p);
}

TEST(ScriptHeap, FillingTheArenaFailsCleanlyAndFreeingGivesItAllBack) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    std::vector<void*> blocks;
    for (;;) {
        void* p = heap.Allocate(4000);
        if (!p)
            break;
        ASSERT_TRUE(heap.Contains(p));
        blocks.push_back(p);
        // Stops the loop if the heap never refuses. For an arena of 5,242,880 bytes the division
        // gives 1310, so the assertion fails at the 1311th block.
        ASSERT_LT(blocks.size(), ScriptHeap::kArenaSize / 4000 + 1) << "more blocks than the arena can hold";
    }
    // Multiplying before dividing by 10 keeps the integer rounding small: 1310 * 9 / 10 gives
    // 1179.
    EXPECT_GT(blocks.size(), ScriptHeap::kArenaSize / 4000 * 9 / 10) << "the arena should hold most of 5 MB";
    EXPECT_GT(heap.GetUsedFraction(), 0.9f);
    // The total is a sum of charges, not a measure of arena space, so it may pass kArenaSize by up
    // to one overhead per block.
    EXPECT_LE(heap.GetBytesUsed(), ScriptHeap::kArenaSize + blocks.size() * ScriptHeap::kBlockOverhead);
    // Full: growing a block in place or by moving fails, and the block stays.
    EXPECT_EQ(heap.Reallocate(blocks.back(), 8000), nullptr);
    for (void* p : blocks)
        heap.Free(p);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    // No leak, and the free space merged again: a large block fits, and after it the
    // same small-block traffic as before.
    void* big = heap.Allocate(ScriptHeap::kArenaSize * 3 / 4);
    EXPECT_NE(big, nullptr);
    heap.Free(big);
    size_t again = 0;
    std::vector<void*> refill;
    while (void* p = heap.Allocate(4000)) {
        refill.push_back(p);
        ++again;
    }
    // An equal count shows that neither the first fill nor the large block left the arena
    // fragmented.
    EXPECT_EQ(again, blocks.size());
    for (void* p : refill)
        heap.Free(p);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

// A size with nothing kept takes a run of neighbours from the arena: the next requests of that
// size are served from it in address order, and each is charged as a block of its own.
TEST(ScriptHeap, ASizeWithNothingKeptTakesARunOfNeighbours) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    void* first = heap.Allocate(40);
    ASSERT_NE(first, nullptr);
    const size_t size = heap.GetBlockSize(first);
    // The first request also carved the spare blocks of its run, and those are the only kept bytes
    // in a fresh heap, so this division counts them.
    const size_t rest = heap.GetKeptBytes() / size;
    ASSERT_GT(rest, 0u);
    // No remainder: the kept bytes are whole blocks of this one size.
    EXPECT_EQ(heap.GetKeptBytes(), rest * size);
    std::vector<void*> blocks{first};
    for (size_t i = 0; i < rest; ++i) {
        void* p = heap.Allocate(33);
        // 33 bytes must land in the same size as 40. Neighbours lie one block size plus the TLSF
        // per-block overhead apart: with a size of 40 and an overhead of 8, the next block starts
        // 48 bytes on.
        ASSERT_EQ(Byte(p, 0), Byte(blocks.back(), size + tlsf_alloc_overhead())) << i;
        blocks.push_back(p);
    }
    EXPECT_EQ(heap.GetKeptBytes(), 0u);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed + blocks.size() * (size + ScriptHeap::kBlockOverhead));
    for (void* p : blocks)
        heap.Free(p);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    // The first block is kept now too, so the kept total is one block more than right after the
    // first allocation.
    EXPECT_EQ(heap.GetKeptBytes(), blocks.size() * size);
}

// Small blocks given back are kept for requests of their size: they count as free, the same
// size gets one of them back, and the arena takes them all back when it would otherwise refuse.
TEST(ScriptHeap, KeptSmallBlocksCountAsFreeAndGoBackWhenTheArenaRunsShort) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    // Each pair is a request and an equal or smaller one that must round to the same size, such as
    // 40 with 33 or 128 with 121.
    struct Row {
        size_t request;
        size_t sameBlockAs;  // a request that must reuse the kept block
    } rows[] = {{40, 33}, {48, 48}, {1, 0}, {128, 121}};
    for (const Row& row : rows) {
        void* p = heap.Allocate(row.request);
        ASSERT_NE(p, nullptr);
        const size_t size = heap.GetBlockSize(p);
        // The rest of the run carved with it is kept.
        const size_t kept = heap.GetKeptBytes();
        heap.Free(p);
        EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed) << row.request;
        EXPECT_EQ(heap.GetKeptBytes(), kept + size) << row.request;
        void* q = heap.Allocate(row.sameBlockAs);
        // Where other blocks of this size are kept as well, this demands that the last one freed
        // goes out first.
        EXPECT_EQ(q, p) << row.request;
        EXPECT_EQ(heap.GetBlockSize(q), size) << row.request;
        EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed + size + ScriptHeap::kBlockOverhead) << row.request;
        EXPECT_EQ(heap.GetKeptBytes(), kept) << row.request;
        heap.Free(q);
    }

    // The arena filled with small blocks: freeing them keeps up to the limit, and a request
    // that needs nearly all of the arena still succeeds.
    ScriptHeap full;
    full.Initialize();
    std::vector<void*> blocks;
    while (void* p = full.Allocate(64))
        blocks.push_back(p);
    // Makes sure the arena really was filled: even at 128 bytes of arena space per 64-byte block,
    // this many would fit.
    ASSERT_GT(blocks.size(), ScriptHeap::kArenaSize / 128);
    for (void* p : blocks)
        full.Free(p);
    EXPECT_GT(full.GetKeptBytes(), 0u);
    // Past the limit, freed blocks must go straight back to the arena instead of being kept.
    EXPECT_LE(full.GetKeptBytes(), ScriptHeap::kKeptBytesLimit);
    EXPECT_EQ(full.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    // More than the arena holds beside the kept blocks.
    void* big = full.Allocate(ScriptHeap::kArenaSize - ScriptHeap::kKeptBytesLimit + 64 * 1024);
    EXPECT_NE(big, nullptr) << "kept blocks must go back to the arena before a request is refused";
    // The heap gives back every kept block, not just enough of them for this request.
    EXPECT_EQ(full.GetKeptBytes(), 0u);
    full.Free(big);
    EXPECT_EQ(full.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

TEST(ScriptHeap, ReleaseEmptiesAndALaterInitializeStartsFresh) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    void* p = heap.Allocate(32);
    ASSERT_NE(p, nullptr);
    const uint64_t engineBefore = Heap::GetTotalAllocated();
    // The block at p is still live here and dies with the arena; afterwards p serves only as an
    // address to compare.
    heap.Release();
    EXPECT_FALSE(heap.IsInitialized());
    EXPECT_FALSE(heap.Contains(p));
    EXPECT_EQ(heap.GetBytesUsed(), 0u);
    EXPECT_LT(Heap::GetTotalAllocated(), engineBefore) << "the arena goes back to the engine heap";
    heap.Release();  // again: nothing to do
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    void* q = heap.Allocate(32);
    EXPECT_TRUE(heap.Contains(q));
    heap.Free(q);
}

TEST(ScriptHeap, DestructorGivesTheArenaBack) {
    const uint64_t before = Heap::GetTotalAllocated();
    {
        ScriptHeap heap;
        heap.Initialize();
        ASSERT_TRUE(heap.IsInitialized());
        EXPECT_GE(Heap::GetTotalAllocated(), before + ScriptHeap::kArenaSize);
        // Left unfreed on purpose: without a state holding the heap, a live block doesn't stop the
        // destructor from returning the arena.
        EXPECT_NE(heap.Allocate(10), nullptr);
    }
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
}

// A state left open at exit: its large blocks live in the engine heap and are referenced only
// from inside the arena. Destroying the heap must not pull the arena out from under it.
TEST(ScriptHeap, DestructorLeavesTheArenaOfAnOpenStateInPlace) {
    // Raw storage with placement new lets the test run the destructor by hand and then look at
    // what it left behind; no second destructor call follows at scope end.
    alignas(ScriptHeap) unsigned char storage[sizeof(ScriptHeap)];
    auto* heap = new (storage) ScriptHeap();
    heap->Initialize();
    ASSERT_TRUE(heap->IsInitialized());
    // This flag is what makes the destructor leave the arena in place.
    heap->SetHeldByState(true);
    auto** slot = static_cast<void**>(heap->Allocate(sizeof(void*)));
    ASSERT_NE(slot, nullptr);
    void* large = Heap::Allocate(10000);
    ASSERT_NE(large, nullptr);
    std::memset(large, 0x5A, 10000);
    *slot = large;
    // Read before the destructor runs, because the heap can't be asked afterwards. The test needs
    // it to free the arena itself.
    void* arena = const_cast<void*>(heap->GetArenaStart());
    const uint64_t before = Heap::GetTotalAllocated();
    heap->~ScriptHeap();
    EXPECT_EQ(Heap::GetTotalAllocated(), before) << "the arena stays with the open state";
    EXPECT_EQ(*slot, large) << "the state's reference to its large block is still there";
    EXPECT_TRUE(IsFilled(*slot, 10000, 0x5A));
    // The large block goes first: its only reference used here lies inside the arena, so freeing
    // the arena earlier would make reading the slot invalid.
    Heap::Free(*slot);
    Heap::Free(arena);
}

TEST(ScriptHeap, ReleaseGivesTheArenaBackEvenWhenHeld) {
    ScriptHeap heap;
    heap.Initialize();
    heap.SetHeldByState(true);
    const uint64_t before = Heap::GetTotalAllocated();
    heap.Release();  // the explicit call is the owner's: blocks still in it die with it
    EXPECT_FALSE(heap.IsInitialized());
    // The held flag restrains the destructor, not Release. Adding the arena size on the left
    // avoids an unsigned subtraction that could wrap.
    EXPECT_LE(Heap::GetTotalAllocated() + ScriptHeap::kArenaSize, before);
}

TEST(ScriptHeap, GlobalHeapStartsEmpty) {
    // CTest runs each test in its own process; run together, an earlier test made the arena.
    if (gScriptHeap.IsInitialized())
        GTEST_SKIP() << "a script state was made earlier in this process";
    EXPECT_FALSE(gScriptHeap.Contains(&gScriptHeap));
    EXPECT_EQ(gScriptHeap.GetBytesUsed(), 0u);
}

// Random small-block traffic against a shadow model: blocks never overlap, keep their
// contents, stay inside the arena, and the byte total always matches the live blocks.
TEST(ScriptHeap, RandomTrafficMatchesAShadowModel) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    struct Live {
        size_t size;
        unsigned char fill;
    };
    // Keyed by address, so a walk over the map meets blocks in memory order and the overlap check
    // needs to look only at the previous one.
    std::map<uintptr_t, Live> live;
    // A fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 rng(1234);
    size_t failures = 0;
    auto check = [&](void* p, const Live& l) { return IsFilled(p, l.size, l.fill); };
    for (int step = 0; step < 40000; ++step) {
        // 0 to 3 allocates, 4 to 6 resizes and 7 to 9 frees; an empty model always allocates, as
        // there is nothing to pick.
        const unsigned op = rng() % 10;
        // One request in four ranges up to 4095 bytes, the others up to 127, and zero is possible
        // in both.
        size_t size = (rng() % 4) == 0 ? rng() % 4096 : rng() % 128;
        const auto fill = static_cast<unsigned char>(rng());
        if (op < 4 || live.empty()) {
            void* p = heap.Allocate(size);
            if (!p) {
                ++failures;
                continue;
            }
            ASSERT_TRUE(heap.Contains(p));
            // The last byte must be inside as well; a size of 0 has no last byte, so its first
            // address is tested again.
            ASSERT_TRUE(heap.Contains(Byte(p, size ? size - 1 : 0)));
            std::memset(p, fill, size);
            ASSERT_TRUE(live.emplace(reinterpret_cast<uintptr_t>(p), Live{size, fill}).second) << "address reused";
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            void* p = reinterpret_cast<void*>(it->first);
            ASSERT_TRUE(check(p, it->second)) << "contents changed at step " << step;
            if (op < 7) {
                void* q = heap.Reallocate(p, size);
                if (!q) {
                    ++failures;
                    ASSERT_TRUE(check(p, it->second));
                    continue;
                }
                // Copied because the erase below invalidates the iterator. A resize preserves the
                // smaller of the two sizes: 100 to 40 and 40 to 100 both check 40 bytes.
                Live moved = it->second;
                moved.size = std::min(moved.size, size);
                // The old entry goes before the new one is stored, since q may equal p and a later
                // erase would then drop the live block.
                live.erase(it);
                ASSERT_TRUE(check(q, moved)) << "contents lost in a resize at step " << step;
                std::memset(q, fill, size);
                live[reinterpret_cast<uintptr_t>(q)] = Live{size, fill};
            } else {
                heap.Free(p);
                live.erase(it);
            }
        }
        // A full walk at each step would be slow, so it runs at step 0 and then every 997 steps,
        // at most 41 times in 40000.
        if (step % 997 == 0) {
            size_t expected = ScriptHeap::kBaseBytesUsed;
            uintptr_t prevEnd = 0;
            for (const auto& [addr, l] : live) {
                ASSERT_GE(addr, prevEnd) << "blocks overlap";
                // Uses the real block size rather than the requested one, so rounding bytes may
                // not overlap the next block either.
                prevEnd = addr + heap.GetBlockSize(reinterpret_cast<void*>(addr));
                ASSERT_GE(heap.GetBlockSize(reinterpret_cast<void*>(addr)), l.size);
                expected += Charge(heap, reinterpret_cast<void*>(addr));
            }
            ASSERT_EQ(heap.GetBytesUsed(), expected);
        }
    }
    EXPECT_EQ(failures, 0u) << "small-block traffic of this size fits the arena";
    for (const auto& [addr, l] : live) {
        ASSERT_TRUE(check(reinterpret_cast<void*>(addr), l));
        heap.Free(reinterpret_cast<void*>(addr));
    }
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
}

// The arena under a real script VM: small blocks from the arena, the rest from malloc, the
// way the script runtime's allocation function routes them.
struct RoutedAllocator {
    // Borrowed: the heap must outlive the Lua state, since closing the state still frees through
    // it.
    ScriptHeap* heap;
    // Counts blocks first placed in the arena; later resizes there don't add to it.
    size_t arenaBlocks = 0;
    // Bytes currently held from malloc. It returns to zero only if Lua reports the same old size
    // it once requested.
    size_t outsideLive = 0;
    // Follows Lua's allocator contract: one function allocates, resizes and frees. With a null
    // ptr, osize need not be a block size, so the code below uses it only for an existing block.
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* self = static_cast<RoutedAllocator*>(ud);
        ScriptHeap& heap = *self->heap;
        const bool inArena = ptr && heap.Contains(ptr);
        // Must come before the arena path, because Reallocate with size 0 returns a block instead
        // of freeing one.
        if (nsize == 0) {
            if (inArena) {
                heap.Free(ptr);
            } else if (ptr) {
                self->outsideLive -= osize;
                std::free(ptr);
            }
            return nullptr;
        }
        // Only new blocks and blocks already in the arena may go there. A malloc block stays
        // outside even when it shrinks, say from 5000 to 100 bytes. When the arena refuses,
        // control falls through to malloc.
        if ((!ptr || inArena) && nsize < 4096) {
            if (void* p = heap.Reallocate(ptr, nsize)) {
                if (!ptr)
                    ++self->arenaBlocks;
                return p;
            }
        }
        void* p = std::malloc(nsize);
        // The old block is untouched at this point, as Lua expects after a failed request.
        if (!p)
            return nullptr;
        self->outsideLive += nsize;
        if (ptr) {
            // Copy first, then free. An arena block growing from 3000 to 6000 bytes copies 3000
            // and adds 6000 to outsideLive; a malloc block going from 5000 to 8000 adds 8000 and
            // then takes off 5000.
            std::memcpy(p, ptr, std::min(nsize, osize));
            if (inArena) {
                heap.Free(ptr);
            } else {
                self->outsideLive -= osize;
                std::free(ptr);
            }
        }
        return p;
    }
};

TEST(ScriptHeap, ServesALuaStateAndIsEmptyAfterItCloses) {
    ScriptHeap heap;
    heap.Initialize();
    ASSERT_TRUE(heap.IsInitialized());
    RoutedAllocator routed{&heap};
    lua_State* L = lua_newstate(&RoutedAllocator::Alloc, &routed);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    // Many small tables and strings fill the arena, while the array of t outgrows 4096 bytes and
    // has to move out to malloc. Clearing t before the collection sends a flood of frees through
    // the allocator.
    const char* chunk = R"(
        local t = {}
        for i = 1, 20000 do t[i] = { name = "item" .. i, value = i * 0.5 } end
        local s = 0
        for i = 1, #t, 7 do s = s + t[i].value end
        t = nil
        collectgarbage()
        return s
    )";
    ASSERT_EQ(luaL_loadstring(L, chunk), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    // The loop visits 1, 8, 15 up to 20000, which is 2858 items, so the exact sum is 14290714.5; a
    // positive number is enough to show the script ran to its end.
    EXPECT_GT(lua_tonumber(L, -1), 0);
    lua_pop(L, 1);
    EXPECT_GT(routed.arenaBlocks, 1000u);
    EXPECT_GT(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    // Closing the state frees everything it still owns through Alloc, so both byte counts can be
    // checked for leaks only after this call.
    lua_close(L);
    EXPECT_EQ(heap.GetBytesUsed(), ScriptHeap::kBaseBytesUsed);
    EXPECT_EQ(routed.outsideLive, 0u);
}

}  // namespace
