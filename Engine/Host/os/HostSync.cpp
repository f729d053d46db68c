#include "Host/os/HostSync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Host
{
struct HostSemaphore
{
    std::mutex mLock;
    std::condition_variable mCond;
    int32_t mCount = 0;
    int32_t mMax = 1;
};

struct HostEvent
{
    std::mutex mLock;
    std::condition_variable mCond;
    bool mSet = false;
};

namespace
{
template <class Pred>
bool WaitWithTimeout(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t milliseconds, Pred pred)
{
    if (milliseconds == kInfinite)
    {
        cond.wait(lock, pred);
        return true;
    }
    if (milliseconds == 0)
        return pred();
    return cond.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
}
} // namespace

HostSemaphore* CreateSemaphore(int32_t initialCount, int32_t maximumCount)
{
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    HostSemaphore* s = new HostSemaphore;
    s->mCount = initialCount;
    s->mMax = maximumCount;
    return s;
}

void CloseSemaphore(HostSemaphore* semaphore)
{
    delete semaphore;
}

bool WaitSemaphore(HostSemaphore* s, uint32_t milliseconds)
{
    if (!s)
        return false;
    std::unique_lock<std::mutex> lock(s->mLock);
    if (!WaitWithTimeout(s->mCond, lock, milliseconds, [s] { return s->mCount > 0; }))
        return false;
    --s->mCount;
    return true;
}

bool ReleaseSemaphore(HostSemaphore* s, int32_t count, int32_t* previousCount)
{
    if (!s || count < 1)
        return false;
    {
        std::lock_guard<std::mutex> lock(s->mLock);
        if (count > s->mMax - s->mCount)
            return false;
        if (previousCount)
            *previousCount = s->mCount;
        s->mCount += count;
        // Notified under the lock: a woken waiter may close the semaphore at once.
        if (count == 1)
            s->mCond.notify_one();
        else
            s->mCond.notify_all();
    }
    return true;
}

HostEvent* CreateEvent(bool initiallySet)
{
    HostEvent* e = new HostEvent;
    e->mSet = initiallySet;
    return e;
}

void CloseEvent(HostEvent* event)
{
    delete event;
}

bool SetEvent(HostEvent* e)
{
    if (!e)
        return false;
    std::lock_guard<std::mutex> lock(e->mLock);
    e->mSet = true;
    e->mCond.notify_all();
    return true;
}

bool ResetEvent(HostEvent* e)
{
    if (!e)
        return false;
    std::lock_guard<std::mutex> lock(e->mLock);
    e->mSet = false;
    return true;
}

bool WaitEvent(HostEvent* e, uint32_t milliseconds)
{
    if (!e)
        return false;
    std::unique_lock<std::mutex> lock(e->mLock);
    return WaitWithTimeout(e->mCond, lock, milliseconds, [e] { return e->mSet; });
}
} // namespace Host
