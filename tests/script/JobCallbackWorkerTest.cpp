// Job-completion callbacks bound to jobs that really run on the scheduler's workers: queued by
// the worker that finishes the last job, run on the thread that drains the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "core/ThreadEvent.h"
#include "script/JobCallbackQueues.h"

namespace
{
// A job body that waits until the test opens its gate.
struct Gate
{
    ThreadEvent mEvent;
    std::atomic<uint32_t> mRanOn{0};
    Gate() { mEvent.Create(false); }
    void Open() { mEvent.Set(); }
};

void WaitAtGate(void* userData, JobThread*)
{
    Gate* gate = static_cast<Gate*>(userData);
    gate->mRanOn = Host::GetCurrentThreadId();
    gate->mEvent.Wait();
}

std::vector<uint32_t> sRan;
std::vector<uint32_t> sRanOn;
void Record(uint32_t value)
{
    sRan.push_back(value);
    sRanOn.push_back(Host::GetCurrentThreadId());
}

// The worker queues the record a moment after waiters see its job done; yield until it has.
// The bound only turns a hang into a failure.
bool QueuedCountReaches(JobCallbackQueues* queues, int queue, int32_t count)
{
    for (int i = 0; i < 5000000; ++i)
    {
        if (queues->GetCount(queue) >= count)
            return true;
        std::this_thread::yield();
    }
    return false;
}

class JobCallbackWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sRan.clear();
        sRanOn.clear();
        ThreadContext::InitializeMainThread();
        JobScheduler::Initialize();
        mpScheduler = JobScheduler::Get();
        ASSERT_NE(mpScheduler, nullptr);
        JobCallbackQueues::Create();
        mpQueues = JobCallbackQueues::Get();
    }
    void TearDown() override
    {
        JobCallbackQueues::Destroy();
        JobScheduler::Shutdown();
    }

    JobHandle Start(Gate& gate, int32_t queue = 1)
    {
        return mpScheduler->StartGenericJob(&WaitAtGate, &gate, queue, {0, 0.0f}, 0, 0);
    }

    JobScheduler* mpScheduler = nullptr;
    JobCallbackQueues* mpQueues = nullptr;
};
} // namespace

TEST_F(JobCallbackWorkerTest, AWorkerQueuesTheCallbackAndTheMainThreadRunsIt)
{
    Gate gate;
    JobHandle job = Start(gate);
    Ptr<JobCallback> callback;
    mpQueues->CreateCallback(callback, job, Record, 4, 0);
    EXPECT_EQ(mpQueues->GetCount(0), 0) << "the job has not finished";
    mpQueues->RunCallbacks(0);
    EXPECT_TRUE(sRan.empty());

    gate.Open();
    EXPECT_EQ(mpScheduler->Wait(job), eJobResult_Success);
    ASSERT_TRUE(QueuedCountReaches(mpQueues, 0, 1));
    EXPECT_EQ(mpQueues->GetCount(1), 0) << "only the queue it was made for";
    EXPECT_TRUE(sRan.empty()) << "queued, not run, until the queue drains";
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sRan, (std::vector<uint32_t>{4}));
    ASSERT_EQ(sRanOn.size(), 1u);
    EXPECT_EQ(sRanOn[0], Host::GetCurrentThreadId());
    EXPECT_NE(gate.mRanOn.load(), Host::GetCurrentThreadId()) << "the job ran on a worker";
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sRan.size(), 1u);
}

TEST_F(JobCallbackWorkerTest, ASetOfJobsQueuesOnceTheLastHasFinishedAndWorkersKeepTheOrder)
{
    Gate first, second, third;
    JobHandle jobs[2] = {Start(first, 1), Start(second, 1)};
    JobHandle both = JobScheduler::MakeHandle(jobs, 2);
    JobHandle alone = Start(third, 1);
    Ptr<JobCallback> a, b;
    mpQueues->CreateCallback(a, both, Record, 1, 0);
    mpQueues->CreateCallback(b, alone, Record, 2, 0);

    first.Open();
    EXPECT_EQ(mpScheduler->Wait(jobs[0]), eJobResult_Success);
    EXPECT_EQ(mpQueues->GetCount(0), 0) << "one job of the set is still running";
    second.Open();
    ASSERT_TRUE(QueuedCountReaches(mpQueues, 0, 1));
    third.Open();
    ASSERT_TRUE(QueuedCountReaches(mpQueues, 0, 2));
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sRan, (std::vector<uint32_t>{1, 2})) << "in the order the workers queued them";
}

TEST_F(JobCallbackWorkerTest, WaitAndRunBlocksUntilTheWorkerFinishesAndRunsOnce)
{
    Gate gate;
    JobHandle job = Start(gate);
    Ptr<JobCallback> callback;
    mpQueues->CreateCallback(callback, job, Record, 8, 0);
    // Opens the gate only once the main thread is registered as waiting, so the waiting path
    // (completion signals the waiter instead of queuing) is the one taken.
    std::thread opener([&] {
        while (callback->mState.load() < 4)
            std::this_thread::yield();
        gate.Open();
    });
    mpQueues->WaitAndRun(callback, 0);
    opener.join();
    EXPECT_EQ(sRan, (std::vector<uint32_t>{8}));
    ASSERT_EQ(sRanOn.size(), 1u);
    EXPECT_EQ(sRanOn[0], Host::GetCurrentThreadId());
    EXPECT_EQ(mpQueues->GetCount(0), 0) << "a signalled waiter's record is never queued";
    mpQueues->RunCallbacks(0);
    EXPECT_EQ(sRan.size(), 1u);
}

TEST_F(JobCallbackWorkerTest, WaitAndRunOfARecordAWorkerQueuedTakesItOutOfTheQueue)
{
    Gate gate;
    JobHandle job = Start(gate);
    Ptr<JobCallback> callback;
    mpQueues->CreateCallback(callback, job, Record, 6, 1);
    gate.Open();
    ASSERT_TRUE(QueuedCountReaches(mpQueues, 1, 1));
    mpQueues->WaitAndRun(callback, 1);
    EXPECT_EQ(sRan, (std::vector<uint32_t>{6}));
    EXPECT_EQ(mpQueues->GetCount(1), 0);
    mpQueues->RunCallbacks(1);
    EXPECT_EQ(sRan.size(), 1u);
}
