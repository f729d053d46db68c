/*
 * Carries work from any thread to the one that drains the queues, and lets the requester block
 * until its action has run. An action is numbered and appended by Enqueue, taken out by RunDue or
 * RunOne, tested through its condition and then run, recorded and signalled by Run. Two shared
 * queues differ only in what happens when a condition fails: the waiting one keeps its order, the
 * conditional one rotates. Pending actions, history and busy handles each have their own lock, and
 * actions and conditions run with none of these held.
 */
#include "core/MTQueuedAction.h"

#include <algorithm>

#include "core/Semaphore.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "core/ThreadEvent.h"

namespace
{
CriticalSection sSequenceLock;
int32_t sSequenceCounter = 0;
CriticalSection sManagersLock;
MTQueuedActionQueue* sWaiting = nullptr;
MTQueuedActionQueue* sConditional = nullptr;

// One counter serves both queues, so a number identifies an action whichever queue it went
// through.
int32_t NextSequence()
{
    ScopedCriticalSection lock(sSequenceLock);
    return sSequenceCounter++;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Conditions

MTQRef<MTQACondition> AlwaysTrueCondition::Create()
{
    return MTQRef<MTQACondition>(new AlwaysTrueCondition);
}

// The clock starts here, at construction, so time spent before the action is queued counts towards
// the delay.
TimerCondition::TimerCondition(float delaySeconds) : mDelay(delaySeconds), mStart(SystemTimer::GetTicks())
{
}

MTQRef<MTQACondition> TimerCondition::Create(float delaySeconds)
{
    return MTQRef<MTQACondition>(new TimerCondition(delaySeconds));
}

bool TimerCondition::IsSatisfied()
{
    // Ticks are subtracted as integers before the conversion, so a large counter value costs the
    // short difference no precision.
    const double elapsed = static_cast<double>(SystemTimer::GetTicks() - mStart) * SystemTimer::GetSecondsPerTick();
    return elapsed >= mDelay;
}

// A null operand counts as true here, so a pair of nulls is satisfied.
bool ANDCondition::IsSatisfied()
{
    return (!mFirst || mFirst->IsSatisfied()) && (!mSecond || mSecond->IsSatisfied());
}

// A null operand counts as false here, the reverse of ANDCondition, so a pair of nulls is never
// satisfied.
bool ORCondition::IsSatisfied()
{
    return (mFirst && mFirst->IsSatisfied()) || (mSecond && mSecond->IsSatisfied());
}

MTQRef<MTQACondition> NOTCondition::Create(MTQRef<MTQACondition> inner)
{
    NOTCondition* c = new NOTCondition;
    c->mInner = inner;
    return MTQRef<MTQACondition>(c);
}

// With no inner condition the result is true.
bool NOTCondition::IsSatisfied()
{
    return !(mInner && mInner->IsSatisfied());
}

MTQRef<MTQACondition> HandleFreeCondition::Create(const void* handleKey, MTQueuedActionQueue* manager)
{
    HandleFreeCondition* c = new HandleFreeCondition;
    c->mKey = handleKey;
    // A null manager selects the conditional queue's busy set. The key must be marked and unmarked
    // on that same manager, as each queue has a set of its own.
    c->mManager = manager ? manager : MTQueuedActionQueue::GetConditional();
    return MTQRef<MTQACondition>(c);
}

bool HandleFreeCondition::IsSatisfied()
{
    return !mManager->IsHandleBusy(mKey);
}

// ---------------------------------------------------------------------------------------------
// Actions

MTQueuedAction::MTQueuedAction() : mManager(MTQueuedActionQueue::GetWaiting())
{
}

// Defined here because the header only forward-declares ThreadEvent, and delete needs the full
// type. The pointer stays null for actions nobody waited on.
MTQueuedAction::~MTQueuedAction()
{
    delete mCompletion;
}

void MTQueuedAction::SetCondition(MTQRef<MTQACondition> condition)
{
    mCondition = condition;
}

bool MTQueuedAction::IsReady()
{
    return !mCondition || mCondition->IsSatisfied();
}

// The order matters: the release store after Execute pairs with the acquire load in IsDone, so a
// waiter that sees the flag also sees the results. The event is set last, when the waiter's test
// can succeed.
void MTQueuedAction::Run()
{
    Execute();
    mDone.store(true, std::memory_order_release);
    // An action run directly still has kNotQueued as its number and leaves no history entry. For
    // posted actions mManager is still the waiting queue given by the constructor, so they too
    // land in the history that GetResult searches.
    if (mSequence != kNotQueued)
        mManager->Record(this);
    // Each waited action has its own completion, so no waiter can take another's wake-up.
    if (mCompletion)
        mCompletion->Set();
}

void MTQueuedAction::Initialize()
{
    MTQueuedActionQueue::GetWaiting();
    MTQueuedActionQueue::GetConditional();
}

void MTQueuedAction::Shutdown()
{
    MTQueuedActionQueue::GetWaiting()->Clear();
    MTQueuedActionQueue::GetConditional()->Clear();
}

int32_t MTQueuedAction::QueueAndWait(const MTQRef<MTQueuedAction>& action)
{
    if (Thread::IsMainThread())
    {
        // The main thread would wait on itself: run the work here.
        action->Run();
        return action->GetSequence();
    }
    return MTQueuedActionQueue::GetWaiting()->EnqueueAndWait(action);
}

void MTQueuedAction::Post(const MTQRef<MTQueuedAction>& action, const MTQRef<MTQACondition>& condition)
{
    // The condition is asked only after the thread test passes, so other threads queue the action
    // without evaluating it.
    if (Thread::IsMainThread() && (!condition || condition->IsSatisfied()))
    {
        action->Run();
        return;
    }
    // The condition is attached before queueing, because the draining thread may take the action
    // as soon as it is in the queue.
    action->SetCondition(condition);
    MTQueuedActionQueue::GetConditional()->Enqueue(action);
}

void MTQueuedAction::Post(const MTQRef<MTQueuedAction>& action)
{
    Post(action, AlwaysTrueCondition::Create());
}

void MTQueuedAction::RunDueWaiting(int32_t count)
{
    MTQueuedActionQueue::GetWaiting()->RunDue(count);
}

void MTQueuedAction::RunDueConditional(int32_t count)
{
    MTQueuedActionQueue::GetConditional()->RunDue(count);
}

int32_t MTQueuedAction::GetResult(int32_t sequence, void** result)
{
    return MTQueuedActionQueue::GetWaiting()->FindInHistory(sequence, result);
}

// Off the main thread an empty action is queued and waited for; as the waiting queue never
// reorders, its turn comes after all earlier entries. The main thread cannot wait for a queue it
// drains itself, so it runs up to 64 entries in place.
void EnsureSkip::Run()
{
    if (Thread::IsMainThread())
    {
        MTQueuedActionQueue::GetWaiting()->RunDue(MTQueuedActionQueue::kHistorySize);
        return;
    }
    MTQueuedAction::QueueAndWait(MTQRef<MTQueuedAction>(new EnsureSkip));
}

// ---------------------------------------------------------------------------------------------
// Managers

MTQueuedActionQueue* MTQueuedActionQueue::GetWaiting()
{
    ScopedCriticalSection lock(sManagersLock);
    // Never destroyed: threads may still post while statics are torn down at exit.
    if (!sWaiting)
        sWaiting = new MTQueuedActionQueue(eMode_RetryAtFront);
    return sWaiting;
}

MTQueuedActionQueue* MTQueuedActionQueue::GetConditional()
{
    ScopedCriticalSection lock(sManagersLock);
    if (!sConditional)
        sConditional = new MTQueuedActionQueue(eMode_RotateToBack);
    return sConditional;
}

MTQueuedActionQueue::~MTQueuedActionQueue() = default;

int32_t MTQueuedActionQueue::Enqueue(const MTQRef<MTQueuedAction>& action)
{
    ScopedCriticalSection lock(mPendingLock);
    action->mSequence = NextSequence();
    mPending.push_back(action);
    return action->mSequence;
}

int32_t MTQueuedActionQueue::EnqueueAndWait(const MTQRef<MTQueuedAction>& action)
{
    MTQRef<MTQueuedAction> keep = action; // the result is read from the action itself
    // The event must exist before Enqueue, since Run looks for it and may execute on the other
    // thread at once.
    if (!keep->mCompletion)
    {
        keep->mCompletion = new ThreadEvent;
        keep->mCompletion->Create(false);
    }
    const int32_t sequence = Enqueue(keep);
    // The flag decides, not the wake-up: if the action finished before this test, no wait is made.
    while (!keep->IsDone())
        keep->mCompletion->Wait();
    return sequence;
}

// Takes one action at a time and ends the pass at the first unmet condition. With A unmet and B
// behind it, the waiting queue stays A, B and B is held back; the conditional queue becomes B, A
// and B is asked first next time.
void MTQueuedActionQueue::RunDue(int32_t count)
{
    {
        ScopedCriticalSection lock(mPendingLock);
        if (mPending.empty())
            return;
    }
    while (count-- > 0)
    {
        MTQRef<MTQueuedAction> action;
        {
            // The local reference keeps the action alive once it has left the queue, and releasing
            // the lock lets Execute queue further work.
            ScopedCriticalSection lock(mPendingLock);
            if (mPending.empty())
                break;
            action = mPending.front();
            mPending.pop_front();
        }
        // No lock is held while the condition is asked or the action runs.
        if (action->IsReady())
        {
            action->Run();
        }
        else
        {
            ScopedCriticalSection lock(mPendingLock);
            if (mMode == eMode_RetryAtFront)
                mPending.push_front(action);
            else
            {
                action->mSequence = NextSequence();
                mPending.push_back(action);
            }
            break;
        }
        Thread::Sleep(0);
        ScopedCriticalSection lock(mPendingLock);
        if (mPending.empty())
            break;
    }
}

// Returns true only if an action ran; an empty queue and an unmet condition both give false.
bool MTQueuedActionQueue::RunOne()
{
    const int32_t before = GetPendingCount();
    if (before == 0)
        return false;
    MTQRef<MTQueuedAction> action;
    {
        ScopedCriticalSection lock(mPendingLock);
        if (mPending.empty())
            return false;
        action = mPending.front();
        mPending.pop_front();
    }
    if (action->IsReady())
    {
        action->Run();
        return true;
    }
    ScopedCriticalSection lock(mPendingLock);
    if (mMode == eMode_RetryAtFront)
        mPending.push_front(action);
    else
    {
        action->mSequence = NextSequence();
        mPending.push_back(action);
    }
    return false;
}

// The history holds a reference, so a result can be fetched until 64 newer actions have been
// recorded; the 65th entry pushes out the first.
void MTQueuedActionQueue::Record(MTQueuedAction* action)
{
    ScopedCriticalSection lock(mHistoryLock);
    mHistory.push_back(MTQRef<MTQueuedAction>(action));
    if (static_cast<int32_t>(mHistory.size()) > kHistorySize)
        mHistory.pop_front();
    mLastRunSequence = action->mSequence;
}

int32_t MTQueuedActionQueue::FindInHistory(int32_t sequence, void** result)
{
    // The reference taken under the lock keeps the action alive if it drops out of the history, so
    // GetResult can be called after the lock is released.
    MTQRef<MTQueuedAction> found;
    {
        ScopedCriticalSection lock(mHistoryLock);
        for (auto it = mHistory.rbegin(); it != mHistory.rend(); ++it)
            if ((*it)->mSequence == sequence)
            {
                found = *it;
                break;
            }
    }
    if (!found)
        return 0;
    if (!found->IsDone())
        return 2;
    if (result)
        *result = found->GetResult();
    return 1;
}

int32_t MTQueuedActionQueue::GetPendingCount()
{
    ScopedCriticalSection lock(mPendingLock);
    return static_cast<int32_t>(mPending.size());
}

int32_t MTQueuedActionQueue::GetHistoryCount()
{
    ScopedCriticalSection lock(mHistoryLock);
    return static_cast<int32_t>(mHistory.size());
}

int32_t MTQueuedActionQueue::GetLastRunSequence()
{
    ScopedCriticalSection lock(mHistoryLock);
    return mLastRunSequence;
}

void MTQueuedActionQueue::Clear()
{
    // Swapping into locals moves the final releases past both locked blocks, so action destructors
    // run without these locks.
    std::deque<MTQRef<MTQueuedAction>> pending, history;
    {
        ScopedCriticalSection lock(mPendingLock);
        pending.swap(mPending);
    }
    {
        ScopedCriticalSection lock(mHistoryLock);
        history.swap(mHistory);
        mLastRunSequence = -1;
    }
}

void MTQueuedActionQueue::MarkHandleBusy(const void* key)
{
    ScopedCriticalSection lock(mBusyLock);
    // Marks are not counted: marking a key twice is undone by one UnmarkHandleBusy.
    mBusyHandles.insert(key);
}

// Waiters are not listed by key, so freeing one handle wakes them all. Posting happens under
// mBusyLock because each semaphore sits on its waiter's stack, and a waiter needs this lock before
// it can return and destroy it.
void MTQueuedActionQueue::UnmarkHandleBusy(const void* key)
{
    ScopedCriticalSection lock(mBusyLock);
    if (mBusyHandles.erase(key) == 0)
        return;
    // Freeing is what waiters wait for: every waiter tests again.
    for (Semaphore* s : mBusyWaiters)
        s->Post(1);
    mBusyWaiters.clear();
}

bool MTQueuedActionQueue::IsHandleBusy(const void* key)
{
    ScopedCriticalSection lock(mBusyLock);
    return mBusyHandles.count(key) != 0;
}

// The test and the registration share one lock hold, so a handle freed in between cannot be
// missed. A thread waiting for B that is woken by the freeing of A finds B still busy, registers
// again and goes back to waiting.
void MTQueuedActionQueue::WaitUntilHandleFree(const void* key)
{
    Semaphore wake;
    wake.Create(0);
    for (;;)
    {
        {
            ScopedCriticalSection lock(mBusyLock);
            if (!mBusyHandles.count(key))
            {
                mBusyWaiters.erase(std::remove(mBusyWaiters.begin(), mBusyWaiters.end(), &wake), mBusyWaiters.end());
                return;
            }
            if (std::find(mBusyWaiters.begin(), mBusyWaiters.end(), &wake) == mBusyWaiters.end())
                mBusyWaiters.push_back(&wake);
        }
        wake.Wait();
    }
}
