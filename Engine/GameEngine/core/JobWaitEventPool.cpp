/*
 * Lends events as block and event index pairs, so a borrower holds a small name and not a pointer.
 * Acquire takes the first free event it meets from the newest block on, and adds a block when none
 * is free. Release puts the event back on its block's free list. Blocks live until the destructor,
 * so the pointer Get finds under the lock still holds after the lock is dropped.
 */
#include "core/JobWaitEventPool.h"

JobWaitEventPool::~JobWaitEventPool()
{
    for (uint32_t i = 0; i < mBlockCount; ++i)
        delete mTable[i];
}

// The caller holds mLock and has checked that mBlockCount is below kMaxBlocks; neither is checked
// here.
JobWaitEventPool::Block* JobWaitEventPool::AddBlock()
{
    Block* b = new Block;
    for (uint32_t i = 0; i < kEventsPerBlock; ++i)
    {
        b->mEvents[i].Create(false);
        // Chains the free list by index: 0 leads to 1, and so on to 7, which holds -1 as the end.
        b->mFreeNext[i] = i + 1 < kEventsPerBlock ? static_cast<int32_t>(i + 1) : -1;
    }
    b->mFreeHead = 0;
    b->mIndex = mBlockCount;
    mTable[mBlockCount++] = b;
    b->mNext = mHead;
    if (mHead)
        mHead->mPrev = b;
    mHead = b;
    if (!mTail)
        mTail = b;
    ++mListCount;
    return b;
}

void JobWaitEventPool::Reserve(uint32_t blocks)
{
    ScopedCriticalSection lock(mLock);
    while (mBlockCount < blocks && mBlockCount < kMaxBlocks)
        AddBlock();
}

JobWaitEventPool::Name JobWaitEventPool::Acquire()
{
    ScopedCriticalSection lock(mLock);
    Block* b = mHead;
    while (b && b->mFreeHead < 0)
        b = b->mNext;
    if (!b)
    {
        // The table holds 128 blocks; past that nothing is lent and the caller waits on an
        // event of its own.
        if (mBlockCount >= kMaxBlocks)
            return Name();
        b = AddBlock();
    }
    int32_t e = b->mFreeHead;
    b->mFreeHead = b->mFreeNext[e];
    b->mFreeNext[e] = -1;
    Name n;
    n.mBlock = static_cast<uint16_t>(b->mIndex);
    n.mEvent = static_cast<uint16_t>(e);
    return n;
}

void JobWaitEventPool::Release(Name& name)
{
    if (name.IsNone())
        return;
    ScopedCriticalSection lock(mLock);
    if (name.mBlock < mBlockCount && name.mEvent < kEventsPerBlock)
    {
        Block* b = mTable[name.mBlock];
        // Cleared before it can be lent again, or the next borrower's wait would return at once.
        b->mEvents[name.mEvent].Reset();
        b->mFreeNext[name.mEvent] = b->mFreeHead;
        b->mFreeHead = name.mEvent;
    }
    name = Name();
}

ThreadEvent* JobWaitEventPool::Get(Name name)
{
    if (name.IsNone())
        return nullptr;
    ScopedCriticalSection lock(mLock);
    if (name.mBlock >= mBlockCount || name.mEvent >= kEventsPerBlock)
        return nullptr;
    return &mTable[name.mBlock]->mEvents[name.mEvent];
}

void JobWaitEventPool::Wait(Name name)
{
    // Get has let go of mLock by now; blocking under it would stop Set, which needs the same lock.
    if (ThreadEvent* e = Get(name))
        e->Wait();
}

bool JobWaitEventPool::WaitFor(Name name, uint32_t milliseconds)
{
    ThreadEvent* e = Get(name);
    return e ? e->WaitFor(milliseconds) : true;
}

bool JobWaitEventPool::IsSet(Name name)
{
    ThreadEvent* e = Get(name);
    return e ? e->TryWait() : true;
}

void JobWaitEventPool::Set(Name name)
{
    if (ThreadEvent* e = Get(name))
        e->Set();
}

void JobWaitEventPool::Reset(Name name)
{
    if (ThreadEvent* e = Get(name))
        e->Reset();
}

uint32_t JobWaitEventPool::GetBlockCount()
{
    ScopedCriticalSection lock(mLock);
    return mBlockCount;
}
