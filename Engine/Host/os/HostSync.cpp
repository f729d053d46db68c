#include "Host/os/HostSync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#define HOST_SEMAPHORE_FUTEX 1
#endif

namespace Host
{
#if HOST_SEMAPHORE_FUTEX
// The count and the number of sleeping waiters share one word, so a post learns in the same
// atomic step whether anyone sleeps: posting to a semaphore nobody sleeps on makes no system
// call, and taking an available count is one compare-and-swap. The poster touches nothing of
// the semaphore after that step but the futex address (the kernel does not read it for a wake),
// so a waiter may close the semaphore as soon as its wait returns. One cache line each: a
// thread polling its own semaphore does not share it with others being posted.
struct alignas(64) HostSemaphore
{
    static constexpr uint64_t kSleeper = uint64_t(1) << 32;
    std::atomic<uint64_t> mState{0}; // low word: count; high word: sleepers
    int32_t mMax = 1;

    uint32_t* CountWord()
    {
        static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t), "plain atomic word");
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return reinterpret_cast<uint32_t*>(&mState);
#else
        return reinterpret_cast<uint32_t*>(&mState) + 1;
#endif
    }
};
#else
struct HostSemaphore
{
    std::mutex mLock;
    std::condition_variable mCond;
    int32_t mCount = 0;
    int32_t mMax = 1;
};
#endif

#if HOST_SEMAPHORE_FUTEX
// Bit 0 says set; the rest counts sleeping waiters (in twos). Setting an event nobody sleeps on,
// or one already set, makes no system call, and a wait on a set event is one load.
struct alignas(64) HostEvent
{
    static constexpr uint32_t kSetBit = 1;
    static constexpr uint32_t kSleeper = 2;
    std::atomic<uint32_t> mState{0};

    uint32_t* Word()
    {
        static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "plain atomic word");
        return reinterpret_cast<uint32_t*>(&mState);
    }
};
#else
struct HostEvent
{
    std::mutex mLock;
    std::condition_variable mCond;
    bool mSet = false;
};
#endif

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

#if HOST_SEMAPHORE_FUTEX
namespace
{
// Takes a count when one is there; `leaving` also drops the caller from the sleepers.
bool TakeCount(HostSemaphore* s, uint64_t& state, uint64_t leaving)
{
    while (uint32_t(state) != 0)
    {
        if (s->mState.compare_exchange_weak(state, state - 1 - leaving, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Sleeps while the count word is 0, up to the deadline (monotonic clock) when one is given.
// Returns false once the deadline has passed.
bool SleepOnCount(HostSemaphore* s, const timespec* deadline)
{
    const long r = syscall(SYS_futex, s->CountWord(), FUTEX_WAIT_BITSET_PRIVATE, 0u, deadline, nullptr,
                           FUTEX_BITSET_MATCH_ANY);
    return !(r != 0 && errno == ETIMEDOUT);
}
} // namespace

HostSemaphore* CreateSemaphore(int32_t initialCount, int32_t maximumCount)
{
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    HostSemaphore* s = new HostSemaphore;
    s->mState.store(uint32_t(initialCount), std::memory_order_relaxed);
    s->mMax = maximumCount;
    return s;
}

void CloseSemaphore(HostSemaphore* semaphore)
{
    delete semaphore;
}

namespace
{
// Waits up to `nanoseconds` (infinite: no limit; 0: just test).
bool WaitSemaphoreNs(HostSemaphore* s, uint64_t nanoseconds, bool infinite)
{
    if (!s)
        return false;
    uint64_t state = s->mState.load(std::memory_order_relaxed);
    if (TakeCount(s, state, 0))
        return true;
    if (!infinite && nanoseconds == 0)
        return false;
    timespec deadline{};
    const timespec* until = nullptr;
    if (!infinite)
    {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += time_t(nanoseconds / 1000000000u);
        deadline.tv_nsec += long(nanoseconds % 1000000000u);
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        until = &deadline;
    }
    // Counted as a sleeper before the count is looked at again: a post after this step sees us.
    state = s->mState.fetch_add(HostSemaphore::kSleeper, std::memory_order_seq_cst) + HostSemaphore::kSleeper;
    for (;;)
    {
        if (TakeCount(s, state, HostSemaphore::kSleeper))
            return true;
        const bool inTime = SleepOnCount(s, until);
        state = s->mState.load(std::memory_order_relaxed);
        if (!inTime)
        {
            // A count posted as the time ran out is still taken.
            for (;;)
            {
                if (TakeCount(s, state, HostSemaphore::kSleeper))
                    return true;
                if (s->mState.compare_exchange_weak(state, state - HostSemaphore::kSleeper, std::memory_order_relaxed,
                                                    std::memory_order_relaxed))
                    return false;
            }
        }
    }
}
} // namespace

bool WaitSemaphore(HostSemaphore* s, uint32_t milliseconds)
{
    return WaitSemaphoreNs(s, uint64_t(milliseconds) * 1000000u, milliseconds == kInfinite);
}

bool WaitSemaphoreMicroseconds(HostSemaphore* s, uint32_t microseconds)
{
    return WaitSemaphoreNs(s, uint64_t(microseconds) * 1000u, false);
}

bool ReleaseSemaphore(HostSemaphore* s, int32_t count, int32_t* previousCount)
{
    if (!s || count < 1)
        return false;
    uint64_t state = s->mState.load(std::memory_order_relaxed);
    for (;;)
    {
        const int32_t current = int32_t(uint32_t(state));
        if (count > s->mMax - current)
            return false;
        if (s->mState.compare_exchange_weak(state, state + uint64_t(uint32_t(count)), std::memory_order_seq_cst,
                                            std::memory_order_relaxed))
            break;
    }
    if (previousCount)
        *previousCount = int32_t(uint32_t(state));
    const uint32_t sleepers = uint32_t(state >> 32);
    if (sleepers != 0)
    {
        // The semaphore may be closed from here on; only its address is handed to the kernel.
        const int wake = count < int32_t(sleepers) ? count : int32_t(sleepers);
        syscall(SYS_futex, s->CountWord(), FUTEX_WAKE_PRIVATE, wake, nullptr, nullptr, 0);
    }
    return true;
}
#else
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

bool WaitSemaphoreMicroseconds(HostSemaphore* s, uint32_t microseconds)
{
    if (!s)
        return false;
    std::unique_lock<std::mutex> lock(s->mLock);
    if (!s->mCond.wait_for(lock, std::chrono::microseconds(microseconds), [s] { return s->mCount > 0; }))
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

#endif

#if HOST_SEMAPHORE_FUTEX
HostEvent* CreateEvent(bool initiallySet)
{
    HostEvent* e = new HostEvent;
    e->mState.store(initiallySet ? HostEvent::kSetBit : 0u, std::memory_order_relaxed);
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
    const uint32_t before = e->mState.fetch_or(HostEvent::kSetBit, std::memory_order_seq_cst);
    // The event may be closed from here on by a waiter that saw the bit; only its address is
    // handed to the kernel.
    if ((before & HostEvent::kSetBit) == 0 && before >= HostEvent::kSleeper)
        syscall(SYS_futex, e->Word(), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    return true;
}

bool ResetEvent(HostEvent* e)
{
    if (!e)
        return false;
    e->mState.fetch_and(~HostEvent::kSetBit, std::memory_order_relaxed);
    return true;
}

bool WaitEvent(HostEvent* e, uint32_t milliseconds)
{
    if (!e)
        return false;
    uint32_t state = e->mState.load(std::memory_order_acquire);
    if (state & HostEvent::kSetBit)
        return true;
    if (milliseconds == 0)
        return false;
    timespec deadline{};
    const timespec* until = nullptr;
    if (milliseconds != kInfinite)
    {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += time_t(milliseconds / 1000u);
        deadline.tv_nsec += long(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        until = &deadline;
    }
    // Counted as a sleeper before the bit is looked at again: a set after this step wakes us.
    state = e->mState.fetch_add(HostEvent::kSleeper, std::memory_order_seq_cst) + HostEvent::kSleeper;
    for (;;)
    {
        if (state & HostEvent::kSetBit)
        {
            e->mState.fetch_sub(HostEvent::kSleeper, std::memory_order_relaxed);
            return true;
        }
        // A changed word (another sleeper came or went) answers at once and is looked at again.
        const long r = syscall(SYS_futex, e->Word(), FUTEX_WAIT_BITSET_PRIVATE, state, until, nullptr,
                               FUTEX_BITSET_MATCH_ANY);
        const bool timedOut = r != 0 && errno == ETIMEDOUT;
        state = e->mState.fetch_sub(timedOut ? HostEvent::kSleeper : 0u, std::memory_order_acquire);
        if (timedOut)
            return (state & HostEvent::kSetBit) != 0;
    }
}
#else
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
#endif
} // namespace Host
