/*
 * Exercises the host layer's threads, thread-local slots, processor count, semaphores and events.
 * Many thread tests share one pattern: create a suspended thread on a probe, resume it, open the
 * probe's gate, join, then close the handles. The gate keeps the thread alive while the test
 * inspects it. Arguments live on the test's stack, so a thread that was resumed is joined before
 * the test returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Host/os/HostSync.h"
#include "Host/os/HostThread.h"

namespace
{
// Shared by the test and its thread, hence the atomics: the test reads both numbers before the
// thread has been joined. A null gate lets the entry run straight through.
struct Probe
{
    std::atomic<int> mRuns{0};
    std::atomic<uint32_t> mId{0};
    Host::HostEvent* mGate = nullptr;
};

void ProbeEntry(void* p)
{
    Probe* probe = static_cast<Probe*>(p);
    // The id is stored before the gate, so it betrays a thread that started too early even while
    // it is still blocked; mRuns changes only after the gate opens.
    probe->mId = Host::GetCurrentThreadId();
    if (probe->mGate)
        Host::WaitEvent(probe->mGate, Host::kInfinite);
    probe->mRuns++;
}
} // namespace

TEST(HostThread, SuspendedThreadRunsOnlyAfterResume)
{
    Probe probe;
    probe.mGate = Host::CreateEvent(false);
    uint32_t id = 0;
    Host::HostThread* t = Host::CreateThreadSuspended(&ProbeEntry, &probe, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, Host::GetCurrentThreadId());
    EXPECT_EQ(probe.mRuns.load(), 0);
    EXPECT_EQ(probe.mId.load(), 0u) << "entry ran before resume";
    Host::ResumeThread(t);
    // Without this the entry would wait on the gate forever and the join below would hang.
    Host::SetEvent(probe.mGate);
    Host::JoinThread(t);
    EXPECT_EQ(probe.mRuns.load(), 1);
    // The id given out at creation must be the one the thread sees for itself.
    EXPECT_EQ(probe.mId.load(), id);
    Host::CloseThread(t);
    Host::CloseEvent(probe.mGate);
}

TEST(HostThread, NeverResumedThreadClosesWithoutRunning)
{
    Probe probe;
    // No gate is set, so an entry that ran by mistake would not block and would raise mRuns.
    Host::HostThread* t = Host::CreateThreadSuspended(&ProbeEntry, &probe, 0, nullptr);
    ASSERT_NE(t, nullptr);
    Host::CloseThread(t);
    EXPECT_EQ(probe.mRuns.load(), 0);
}

TEST(HostThread, StackSizeIsClampedToTheMinimum)
{
    const size_t minimum = Host::GetMinimumStackSize();
    // Requests of 0 and 8192 must still give the minimum, and four times the minimum must be
    // honoured. The check is "at least", which leaves room for rounding up.
    const struct
    {
        size_t asked;
        size_t atLeast;
    } rows[] = {{0, minimum}, {8192, minimum}, {minimum * 4, minimum * 4}};
    for (const auto& row : rows)
    {
        Probe probe;
        probe.mGate = Host::CreateEvent(false);
        Host::HostThread* t = Host::CreateThreadSuspended(&ProbeEntry, &probe, row.asked, nullptr);
        ASSERT_NE(t, nullptr) << row.asked;
        Host::ResumeThread(t);
        // The closed gate keeps the thread running while its stack is measured.
        EXPECT_GE(Host::GetThreadStackSize(t), row.atLeast) << "asked " << row.asked;
        Host::SetEvent(probe.mGate);
        Host::JoinThread(t);
        Host::CloseThread(t);
        Host::CloseEvent(probe.mGate);
    }
}

TEST(HostThread, NamesAreCutToFifteenCharacters)
{
    // Names of 15 characters pass whole and the 16th is dropped. "ThreadPool_HTTP_0" has 17, so it
    // loses "_0". Cutting a name still counts as success.
    const struct
    {
        const char* name;
        const char* expected;
    } rows[] = {
        {"JobSched0a", "JobSched0a"},
        {"ThreadPool_HTTP_0", "ThreadPool_HTTP"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456", "123456789012345"},
    };
    for (const auto& row : rows)
    {
        Probe probe;
        probe.mGate = Host::CreateEvent(false);
        Host::HostThread* t = Host::CreateThreadSuspended(&ProbeEntry, &probe, 0, nullptr);
        ASSERT_NE(t, nullptr);
        // Named while still suspended, so the name has to be settable and readable before the
        // entry runs.
        EXPECT_TRUE(Host::SetThreadName(t, row.name)) << row.name;
        char out[64] = {};
        EXPECT_TRUE(Host::GetThreadName(t, out, sizeof(out)));
        EXPECT_STREQ(out, row.expected) << row.name;
        Host::ResumeThread(t);
        Host::SetEvent(probe.mGate);
        Host::JoinThread(t);
        Host::CloseThread(t);
        Host::CloseEvent(probe.mGate);
    }
}

TEST(HostThread, TlsValuesArePerThread)
{
    uint32_t index = Host::TlsAlloc();
    ASSERT_NE(index, Host::kTlsOutOfIndexes);
    int mine = 1;
    EXPECT_TRUE(Host::TlsSetValue(index, &mine));
    struct Arg
    {
        uint32_t index;
        // Starts as a non-null marker, so the null found after the join proves that the thread
        // read its own empty slot.
        void* seen = reinterpret_cast<void*>(1);
    } arg{index};
    Host::HostThread* t = Host::CreateThreadSuspended(
        [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            a->seen = Host::TlsGetValue(a->index);
        },
        &arg, 0, nullptr);
    ASSERT_NE(t, nullptr);
    Host::ResumeThread(t);
    Host::JoinThread(t);
    Host::CloseThread(t);
    EXPECT_EQ(arg.seen, nullptr);
    EXPECT_EQ(Host::TlsGetValue(index), &mine);
    EXPECT_TRUE(Host::TlsFree(index));
    // The failure value of TlsAlloc is a harmless index: reading gives null and writing reports
    // false.
    EXPECT_EQ(Host::TlsGetValue(Host::kTlsOutOfIndexes), nullptr);
    EXPECT_FALSE(Host::TlsSetValue(Host::kTlsOutOfIndexes, &mine));
}

TEST(HostThread, ProcessorCountCanBeInjected)
{
    const int real = Host::GetLogicalProcessorCount();
    EXPECT_GE(real, 1);
    for (int forced : {1, 4, 64})
    {
        Host::SetLogicalProcessorCountOverride(forced);
        EXPECT_EQ(Host::GetLogicalProcessorCount(), forced);
    }
    // Zero lifts the override and the real count returns; later tests depend on that, as the
    // override outlives a single call.
    Host::SetLogicalProcessorCountOverride(0);
    EXPECT_EQ(Host::GetLogicalProcessorCount(), real);
}

TEST(HostSync, SemaphoreCounts)
{
    // Creation refuses a negative start, a start above the maximum and a maximum of zero.
    EXPECT_EQ(Host::CreateSemaphore(-1, 4), nullptr);
    EXPECT_EQ(Host::CreateSemaphore(5, 4), nullptr);
    EXPECT_EQ(Host::CreateSemaphore(0, 0), nullptr);
    Host::HostSemaphore* s = Host::CreateSemaphore(2, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(Host::WaitSemaphore(s, 0));
    EXPECT_TRUE(Host::WaitSemaphore(s, 0));
    EXPECT_FALSE(Host::WaitSemaphore(s, 0));
    EXPECT_FALSE(Host::WaitSemaphore(s, 1)) << "timed wait on an empty semaphore";
    int32_t previous = -1;
    // Two waits took the count from 2 to 0, so this release reports 0 and leaves 3. Releasing 2
    // more would make 5, past the maximum of 4, and is refused as a whole. Releasing 1 then
    // reports 3 and fills it to 4.
    EXPECT_TRUE(Host::ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(Host::ReleaseSemaphore(s, 2)) << "past the maximum";
    EXPECT_TRUE(Host::ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 3);
    EXPECT_FALSE(Host::ReleaseSemaphore(s, 0));
    // Exactly four waits succeed at once. Had a refused release changed the count downwards, one
    // of these would block.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Host::WaitSemaphore(s, Host::kInfinite));
    EXPECT_FALSE(Host::WaitSemaphore(s, 0));
    Host::CloseSemaphore(s);
}

TEST(HostSync, SemaphoreWakesAWaitingThread)
{
    Host::HostSemaphore* s = Host::CreateSemaphore(0, 10);
    std::atomic<int> got{0};
    struct Arg
    {
        Host::HostSemaphore* s;
        std::atomic<int>* got;
    } arg{s, &got};
    Host::HostThread* t = Host::CreateThreadSuspended(
        [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            for (int i = 0; i < 3; ++i)
                if (Host::WaitSemaphore(a->s, Host::kInfinite))
                    (*a->got)++;
        },
        &arg, 0, nullptr);
    Host::ResumeThread(t);
    // One plus two releases match the thread's three waits. Counts are kept, so it does not matter
    // whether the thread is already waiting.
    Host::ReleaseSemaphore(s, 1);
    Host::ReleaseSemaphore(s, 2);
    Host::JoinThread(t);
    Host::CloseThread(t);
    EXPECT_EQ(got.load(), 3);
    Host::CloseSemaphore(s);
}

TEST(HostSync, ManualResetEventStaysSetUntilReset)
{
    Host::HostEvent* e = Host::CreateEvent(false);
    EXPECT_FALSE(Host::WaitEvent(e, 0));
    EXPECT_FALSE(Host::WaitEvent(e, 1));
    EXPECT_TRUE(Host::SetEvent(e));
    EXPECT_TRUE(Host::WaitEvent(e, 0));
    EXPECT_TRUE(Host::WaitEvent(e, Host::kInfinite));
    EXPECT_TRUE(Host::WaitEvent(e, 5)) << "a set event stays set across waits";
    EXPECT_TRUE(Host::ResetEvent(e));
    EXPECT_FALSE(Host::WaitEvent(e, 0));
    Host::CloseEvent(e);

    Host::HostEvent* set = Host::CreateEvent(true);
    EXPECT_TRUE(Host::WaitEvent(set, 0));
    Host::CloseEvent(set);
    // A null event is answered with false, not a crash.
    EXPECT_FALSE(Host::SetEvent(nullptr));
    EXPECT_FALSE(Host::WaitEvent(nullptr, 0));
}

TEST(HostSync, EventReleasesEveryWaiter)
{
    Host::HostEvent* e = Host::CreateEvent(false);
    std::atomic<int> woke{0};
    struct Arg
    {
        Host::HostEvent* e;
        std::atomic<int>* woke;
    } arg{e, &woke};
    // The four threads share one argument and may reach the wait before or after SetEvent. Both
    // work because the event stays set; if one waiter consumed it, the joins would hang.
    Host::HostThread* threads[4];
    for (auto& t : threads)
    {
        t = Host::CreateThreadSuspended(
            [](void* p) {
                Arg* a = static_cast<Arg*>(p);
                if (Host::WaitEvent(a->e, Host::kInfinite))
                    (*a->woke)++;
            },
            &arg, 0, nullptr);
        Host::ResumeThread(t);
    }
    Host::SetEvent(e);
    for (auto t : threads)
    {
        Host::JoinThread(t);
        Host::CloseThread(t);
    }
    EXPECT_EQ(woke.load(), 4);
    Host::CloseEvent(e);
}
