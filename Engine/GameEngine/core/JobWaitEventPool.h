#pragma once
#include <cstdint>

#include "core/CriticalSection.h"
#include "core/ThreadEvent.h"

// Manual-reset events lent to threads that block until jobs finish. Events come in blocks of
// eight; at most 128 blocks exist. When every event is lent, acquisition answers none and
// the caller makes an event of its own. The owner reserves blocks at start-up, so a steady
// frame's waits allocate nothing.
class JobWaitEventPool
{
public:
    static constexpr uint32_t kEventsPerBlock = 8;
    static constexpr uint32_t kMaxBlocks = 128;

    struct Name
    {
        uint16_t mBlock = 0xFFFF;
        uint16_t mEvent = 0xFFFF;
        bool IsNone() const { return mBlock == 0xFFFF && mEvent == 0xFFFF; }
    };

    JobWaitEventPool() = default;
    ~JobWaitEventPool();
    JobWaitEventPool(const JobWaitEventPool&) = delete;
    JobWaitEventPool& operator=(const JobWaitEventPool&) = delete;

    // Makes blocks until `blocks` exist (at most kMaxBlocks).
    void Reserve(uint32_t blocks);
    Name Acquire();
    // Resets the event, frees its index and sets the name to none.
    void Release(Name& name);
    ThreadEvent* Get(Name name);
    void Wait(Name name);
    // True when set within the time, or when the block is missing.
    bool WaitFor(Name name, uint32_t milliseconds);
    bool IsSet(Name name);
    void Set(Name name);
    void Reset(Name name);

    uint32_t GetBlockCount();

private:
    struct Block;
    Block* AddBlock();

    struct Block
    {
        Block* mPrev = nullptr;
        Block* mNext = nullptr;
        ThreadEvent mEvents[kEventsPerBlock];
        int32_t mFreeNext[kEventsPerBlock];
        int32_t mFreeHead = 0;
        uint32_t mIndex = 0;
    };

    CriticalSection mLock;
    Block* mHead = nullptr;
    Block* mTail = nullptr;
    uint32_t mListCount = 0;
    Block* mTable[kMaxBlocks] = {};
    uint32_t mBlockCount = 0;
};
