#pragma once
#include <cstddef>
#include <cstdint>

// The script VM's small-block arena: one fixed block taken from the engine heap and managed
// by a TLSF allocator. The script allocation function decides what comes here (small
// blocks), asks Contains() to route a release or resize back, and sends whatever the arena
// cannot hold to the engine heap. Main thread only, no lock.
class ScriptHeap
{
public:
    static constexpr size_t kArenaSize = 0x500000;  // 5 MB
    static constexpr size_t kArenaAlignment = 32;
    static constexpr int32_t kArenaCategory = 1;
    // Bookkeeping charged per block in use, on top of its block size.
    static constexpr size_t kBlockOverhead = 16;
    // What the byte total reads with no block in use.
    static constexpr size_t kBaseBytesUsed = 4;

    // Empty: no arena until Initialize. Constant-initialised, so the global is usable from
    // any other static initialiser.
    constexpr ScriptHeap() = default;
    // Gives the arena back to the engine heap, unless a script state still lives in it.
    ~ScriptHeap();
    ScriptHeap(const ScriptHeap&) = delete;
    ScriptHeap& operator=(const ScriptHeap&) = delete;

    // Takes the arena when there is none; a second call keeps the first arena. When the
    // engine heap cannot supply it the heap stays empty and every request yields null.
    void Initialize();
    // Gives the arena back; blocks still in it die with it. Nothing to do when empty.
    void Release();
    bool IsInitialized() const { return mpArena != nullptr; }
    // Set while a script state lives in the arena. A process that ends with the state still
    // open keeps the arena through exit: later exit-time code may still reach the state, and
    // its larger blocks in the engine heap are referenced only from inside the arena.
    void SetHeldByState(bool held) { mbHeldByState = held; }
    bool IsHeldByState() const { return mbHeldByState; }

    // True for addresses in [arena, arena + kArenaSize); always false when empty.
    bool Contains(const void* p) const;

    // Null when the arena cannot satisfy the request; the caller falls back to the engine
    // heap. A size of 0 still gets a (minimal) block of its own.
    void* Allocate(size_t size);
    // Resizes a block of this arena, moving it when it must; null p allocates. On null the
    // block p stays valid and unchanged. A p that is not an arena block is refused (null).
    void* Reallocate(void* p, size_t size);
    // Returns an arena block; null and blocks of other heaps are ignored.
    void Free(void* p);

    // Usable bytes of an arena block (0 for null or foreign blocks).
    size_t GetBlockSize(const void* p) const;
    // Block sizes plus kBlockOverhead per block in use, from kBaseBytesUsed; 0 when empty.
    size_t GetBytesUsed() const { return mpArena ? mBytesUsed : 0; }
    // GetBytesUsed() / kArenaSize, for the collector's pacing; 0 when empty.
    float GetUsedFraction() const;

    const void* GetArenaStart() const { return mpArena; }
    const void* GetArenaEnd() const { return mpArenaEnd; }

    // Small blocks given back are kept, by block size, for the next requests of that size: the
    // VM makes and drops its tables, userdata and strings by the thousand, and a kept block
    // comes back without a search. When none of a size is kept, a run of them is carved from
    // the arena at once. They count as free; a request the arena refuses first returns them all
    // to it and tries again.
    static constexpr size_t kKeptBlockLimit = 128;
    static constexpr size_t kKeptBytesLimit = 256 * 1024;
    // Bytes in kept blocks (their block sizes).
    size_t GetKeptBytes() const { return mKeptBytes; }

private:
    static constexpr size_t kKeptClasses = kKeptBlockLimit / 8 + 1;
    // Blocks of one small size taken from the arena together when none is kept.
    static constexpr size_t kCarvedRun = 16;
    void CarveKeptBlocks(size_t blockSize);
    // The size a request gets from the arena (alignment and the smallest block applied).
    static size_t BlockSizeFor(size_t size);
    void ReturnKeptBlocks();

    void* mpArena = nullptr;
    void* mpArenaEnd = nullptr;
    static constexpr size_t kNoneRefused = ~size_t(0);
    void* mpTlsf = nullptr;
    size_t mBytesUsed = 0;
    // Smallest new block refused since a block last came back (kNoneRefused: none).
    size_t mRefusedFrom = kNoneRefused;
    bool mbHeldByState = false;
    // Kept blocks of each size (size / 8), linked through their first word.
    void* mpKept[kKeptClasses] = {};
    size_t mKeptBytes = 0;
};

// The process's script heap; the script manager sets it up with the script state.
extern ScriptHeap gScriptHeap;
