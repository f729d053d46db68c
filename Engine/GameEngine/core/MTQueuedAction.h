#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "core/CriticalSection.h"

class MTQueuedActionQueue;
class ThreadEvent;
class Semaphore;

// A counted pointer to an intrusively counted object (actions and conditions).
template <class T>
class MTQRef
{
public:
    MTQRef() = default;
    MTQRef(T* p) : mPtr(p)
    {
        if (mPtr)
            mPtr->AddRef();
    }
    MTQRef(const MTQRef& o) : MTQRef(o.mPtr) {}
    template <class U>
    MTQRef(const MTQRef<U>& o) : MTQRef(o.Get())
    {
    }
    MTQRef(MTQRef&& o) noexcept : mPtr(o.mPtr) { o.mPtr = nullptr; }
    ~MTQRef() { Reset(); }
    MTQRef& operator=(MTQRef o) noexcept
    {
        T* t = mPtr;
        mPtr = o.mPtr;
        o.mPtr = t;
        return *this;
    }
    void Reset()
    {
        T* p = mPtr;
        mPtr = nullptr;
        if (p)
            p->Release();
    }
    T* Get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }

private:
    T* mPtr = nullptr;
};

// A test that decides when a conditional action may run; asked on the main thread.
class MTQACondition
{
public:
    MTQACondition() = default;
    virtual ~MTQACondition() = default;
    MTQACondition(const MTQACondition&) = delete;
    MTQACondition& operator=(const MTQACondition&) = delete;
    virtual bool IsSatisfied() = 0;

    void AddRef() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t GetRefCount() const { return mRefCount.load(); }

private:
    std::atomic<int32_t> mRefCount{0};
};

class AlwaysTrueCondition : public MTQACondition
{
public:
    static MTQRef<MTQACondition> Create();
    bool IsSatisfied() override { return true; }
};

// Holds once the delay has passed on the performance counter since the condition was made.
class TimerCondition : public MTQACondition
{
public:
    static MTQRef<MTQACondition> Create(float delaySeconds);
    explicit TimerCondition(float delaySeconds);
    bool IsSatisfied() override;

private:
    float mDelay;
    int64_t mStart;
};

// A condition over two others.
class PairCondition : public MTQACondition
{
protected:
    template <class Condition>
    static MTQRef<MTQACondition> Join(MTQRef<MTQACondition> first, MTQRef<MTQACondition> second)
    {
        Condition* c = new Condition;
        c->mFirst = first;
        c->mSecond = second;
        return MTQRef<MTQACondition>(c);
    }

    MTQRef<MTQACondition> mFirst, mSecond;
};

class ANDCondition : public PairCondition
{
public:
    static MTQRef<MTQACondition> Create(MTQRef<MTQACondition> first, MTQRef<MTQACondition> second)
    {
        return Join<ANDCondition>(first, second);
    }
    bool IsSatisfied() override; // the second is not asked when the first fails
};

class ORCondition : public PairCondition
{
public:
    static MTQRef<MTQACondition> Create(MTQRef<MTQACondition> first, MTQRef<MTQACondition> second)
    {
        return Join<ORCondition>(first, second);
    }
    bool IsSatisfied() override; // the second is not asked when the first holds
};

class NOTCondition : public MTQACondition
{
public:
    static MTQRef<MTQACondition> Create(MTQRef<MTQACondition> inner);
    bool IsSatisfied() override;

private:
    MTQRef<MTQACondition> mInner;
};

// Holds while the key (a handle's record) is not in the manager's set of busy handles.
class HandleFreeCondition : public MTQACondition
{
public:
    static MTQRef<MTQACondition> Create(const void* handleKey, MTQueuedActionQueue* manager);
    bool IsSatisfied() override;

private:
    const void* mKey = nullptr;
    MTQueuedActionQueue* mManager = nullptr;
};

// Work that must run on the main thread, requested from any thread.
class MTQueuedAction
{
public:
    static constexpr int32_t kNotQueued = -999;

    MTQueuedAction();
    virtual ~MTQueuedAction();
    MTQueuedAction(const MTQueuedAction&) = delete;
    MTQueuedAction& operator=(const MTQueuedAction&) = delete;

    virtual void Execute() = 0;
    virtual void* GetResult() { return nullptr; }

    void AddRef() { mRefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    void SetCondition(MTQRef<MTQACondition> condition);
    bool IsReady();
    // Execute, mark done, record in the manager's history when it was queued, and wake the
    // thread waiting for this action.
    void Run();

    int32_t GetSequence() const { return mSequence; }
    bool IsDone() const { return mDone.load(std::memory_order_acquire); }
    MTQueuedActionQueue* GetManager() const { return mManager; }

    static void Initialize();
    // Drops every pending action and the histories (engine shutdown and tests).
    static void Shutdown();
    // Runs the action on the main thread at once; elsewhere queues it on the waiting manager
    // and blocks until it has run. Returns the sequence number (-999 when run directly).
    static int32_t QueueAndWait(const MTQRef<MTQueuedAction>& action);
    // On the main thread with a satisfied condition the action runs at once; otherwise it goes
    // to the conditional manager with the condition.
    static void Post(const MTQRef<MTQueuedAction>& action, const MTQRef<MTQACondition>& condition);
    static void Post(const MTQRef<MTQueuedAction>& action);
    static void RunDueWaiting(int32_t count = 6);
    static void RunDueConditional(int32_t count = 6);
    // Looks the action with this sequence number up in the waiting manager's history:
    // 0 not found; 1 done (result record in *result); 2 found but not done.
    static int32_t GetResult(int32_t sequence, void** result);

private:
    friend class MTQueuedActionQueue;
    std::atomic<int32_t> mRefCount{0};
    MTQueuedActionQueue* mManager;
    MTQRef<MTQACondition> mCondition;
    int32_t mSequence = kNotQueued;
    std::atomic<bool> mDone{false};
    ThreadEvent* mCompletion = nullptr; // made by the waiting thread before it queues
};

// Marks a point in the waiting queue: the caller returns once everything before it has run.
class EnsureSkip : public MTQueuedAction
{
public:
    void Execute() override {}
    static void Run();
};

// A queue of pending actions that the main thread runs a few at a time.
class MTQueuedActionQueue
{
public:
    static constexpr int32_t kHistorySize = 64;

    enum Mode
    {
        eMode_RetryAtFront = 0, // an action whose condition fails stays first
        eMode_RotateToBack = 1, // it goes to the back with a new sequence number
    };

    explicit MTQueuedActionQueue(Mode mode) : mMode(mode) {}
    ~MTQueuedActionQueue();
    MTQueuedActionQueue(const MTQueuedActionQueue&) = delete;
    MTQueuedActionQueue& operator=(const MTQueuedActionQueue&) = delete;

    static MTQueuedActionQueue* GetWaiting();
    static MTQueuedActionQueue* GetConditional();

    int32_t Enqueue(const MTQRef<MTQueuedAction>& action);
    int32_t EnqueueAndWait(const MTQRef<MTQueuedAction>& action);
    // Runs at most count due actions in queue order; stops at the first whose condition fails.
    void RunDue(int32_t count);
    bool RunOne();

    int32_t GetPendingCount();
    int32_t GetHistoryCount();
    int32_t GetLastRunSequence();
    int32_t FindInHistory(int32_t sequence, void** result);
    void Clear();

    void MarkHandleBusy(const void* key);
    void UnmarkHandleBusy(const void* key);
    bool IsHandleBusy(const void* key);
    void WaitUntilHandleFree(const void* key);

private:
    friend class MTQueuedAction;
    void Record(MTQueuedAction* action);

    std::deque<MTQRef<MTQueuedAction>> mPending;
    std::deque<MTQRef<MTQueuedAction>> mHistory;
    int32_t mLastRunSequence = -1;
    Mode mMode;
    CriticalSection mPendingLock;
    CriticalSection mHistoryLock;
    CriticalSection mBusyLock;
    std::set<const void*> mBusyHandles;
    std::vector<Semaphore*> mBusyWaiters;
};
