/*
 * Exercises the heap, memory status, clock and lock wrappers through their public calls. Three of
 * them have a test hook that is global state: HeapFailNext, the memory status override and the
 * clock source. A test that uses a hook uses it up or resets it before it ends, so later tests get
 * real behaviour. The lock tests run real threads on a plain counter, where a lost update shows as
 * a wrong total.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Host/os/HostClock.h"
#include "Host/os/HostCriticalSection.h"
#include "Host/os/HostHeap.h"
#include "Host/os/HostMemoryStatus.h"
#include "core/CriticalSection.h"

TEST(HostHeap, BlockSizeCoversTheRequestAndResizeKeepsContents)
{
    Host::PrivateHeap heap;
    ASSERT_TRUE(heap.Create());
    EXPECT_EQ(Host::PrivateHeap::BlockSize(nullptr), 0u);
    char* block = static_cast<char*>(heap.Allocate(100));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(Host::PrivateHeap::BlockSize(block), 100u);
    // The first 100 bytes are marked so that the check after growing can tell whether they were
    // carried over.
    std::memset(block, 'x', 100);
    // A block may move when it grows from 100 to 100000 bytes, so the old pointer is replaced by
    // the result.
    block = static_cast<char*>(heap.Reallocate(block, 100000));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(Host::PrivateHeap::BlockSize(block), 100000u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 'x');
    heap.Free(block);
    heap.Free(nullptr);
}

TEST(HostHeap, InjectedFailuresHitTheNextRequestsOnly)
{
    Host::PrivateHeap heap;
    // Create is not called on this heap, and the allocation must work all the same.
    void* keep = heap.Allocate(16);
    ASSERT_NE(keep, nullptr);
    // Allocate and Reallocate draw on the same count: each of the next two calls uses up one
    // failure and the third request succeeds.
    Host::HeapFailNext(2);
    EXPECT_EQ(heap.Allocate(16), nullptr);
    // A failed Reallocate leaves the old block alive, so keep is still owned here and is freed
    // below.
    EXPECT_EQ(heap.Reallocate(keep, 64), nullptr);
    void* after = heap.Allocate(16);
    EXPECT_NE(after, nullptr);
    heap.Free(after);
    heap.Free(keep);
}

TEST(HostHeap, LockIsRecursive)
{
    Host::PrivateHeap heap;
    heap.Lock();
    // A lock that was not recursive would hang here, and again in Allocate if that takes the same
    // lock.
    heap.Lock();
    void* block = heap.Allocate(8);
    heap.Free(block);
    heap.Unlock();
    heap.Unlock();
}

TEST(HostMemoryStatus, ReportsTheMachineAndHonoursTheOverride)
{
    Host::MemoryStatus status;
    ASSERT_TRUE(Host::GetMemoryStatus(&status));
    EXPECT_GT(status.mTotalPhysical, 0u);
    EXPECT_GT(status.mTotalVirtual, 0u);
    EXPECT_FALSE(Host::GetMemoryStatus(nullptr));

    Host::MemoryStatus fake;
    fake.mTotalPhysical = 123;
    fake.mTotalVirtual = 456;
    // The flag becomes the result of GetMemoryStatus: true hands out the fake figures, false makes
    // the call fail.
    Host::SetMemoryStatusOverride(fake, true);
    Host::MemoryStatus seen;
    ASSERT_TRUE(Host::GetMemoryStatus(&seen));
    EXPECT_EQ(seen.mTotalPhysical, 123u);
    EXPECT_EQ(seen.mTotalVirtual, 456u);
    Host::SetMemoryStatusOverride(fake, false);
    EXPECT_FALSE(Host::GetMemoryStatus(&seen));
    // Without this, every later reader in the process would see the failing status.
    Host::ClearMemoryStatusOverride();
    ASSERT_TRUE(Host::GetMemoryStatus(&seen));
    EXPECT_EQ(seen.mTotalPhysical, status.mTotalPhysical);
}

namespace
{
// The time FakeCounter returns. It sits outside the function because the counter source takes no
// arguments, so a test sets the time through it.
int64_t sFakeNow = 0;
int64_t FakeCounter()
{
    return sFakeNow;
}
} // namespace

TEST(HostClock, IsMonotonicAndInjectable)
{
    // One tick is one nanosecond.
    EXPECT_EQ(Host::PerformanceFrequency(), 1000000000);
    int64_t last = Host::PerformanceCounter();
    for (int i = 0; i < 1000; ++i)
    {
        const int64_t now = Host::PerformanceCounter();
        // Two readings may be equal, so the clock only has to avoid going back.
        ASSERT_GE(now, last);
        last = now;
    }
    Host::SetPerformanceCounterSource(FakeCounter);
    sFakeNow = 42;
    EXPECT_EQ(Host::PerformanceCounter(), 42);
    sFakeNow = 5000;
    EXPECT_EQ(Host::PerformanceCounter(), 5000);
    // Null brings the real clock back. Since last came from the real clock before the fake one was
    // set, the next reading must not be below it.
    Host::SetPerformanceCounterSource(nullptr);
    EXPECT_GE(Host::PerformanceCounter(), last);
}

TEST(HostCriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    Host::CriticalSection lock(4000);
    EXPECT_EQ(lock.GetSpinCount(), 4000u);
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    lock.Enter();
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    ASSERT_TRUE(lock.TryEnter());
    // Starts as true, so a false afterwards proves that the other thread ran and was refused.
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = lock.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    lock.Leave();
    // The thread entered twice, so one Leave is not enough to release the lock.
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.Leave();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    // The thread that gets the lock must also leave it, or it would end while still holding it.
    std::thread again([&] {
        otherGotIt = lock.TryEnter();
        if (otherGotIt)
            lock.Leave();
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(CriticalSection, SerialisesEightThreads)
{
    CriticalSection lock;
    EXPECT_EQ(lock.GetSpinCount(), 4000u);
    long counter = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                // Covers both ways to build the guard, by reference and by pointer, and enters the
                // same lock twice on one thread.
                ScopedCriticalSection hold(lock);
                ScopedCriticalSection nested(&lock);
                counter = counter + 1;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // 8 threads times 20000 rounds gives 160000; two increments running at once could lose one.
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    // A guard on a null pointer must do nothing, both here and when it is destroyed.
    ScopedCriticalSection none(static_cast<CriticalSection*>(nullptr));
}

TEST(CriticalSection, ScopedGuardLeavesOnScopeExit)
{
    CriticalSection lock;
    {
        ScopedCriticalSection hold(lock);
    }
    bool free = false;
    // Another thread has to try, because the lock is recursive and this thread could enter it even
    // if the guard had never left.
    std::thread other([&] {
        free = lock.TryEnter();
        if (free)
            lock.Leave();
    });
    other.join();
    EXPECT_TRUE(free);
}

// With no spinning every contended entry sleeps on the lock word and is woken by a release.
TEST(HostCriticalSection, SleepingWaitersAreWoken)
{
    for (uint32_t spin : {0u, 1u, 4000u})
    {
        Host::CriticalSection lock(spin);
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 5000; ++i)
                {
                    // The nested entry means that only the second Leave below lets a waiter in.
                    lock.Enter();
                    lock.Enter();
                    counter = counter + 1;
                    lock.Leave();
                    lock.Leave();
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(counter, 8 * 5000) << "spin " << spin;
    }
}
