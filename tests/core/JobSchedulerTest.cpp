#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "core/ThreadEvent.h"
#include "meta/DCArray.h"

namespace
{
std::atomic<int> sTestJobsDestroyed{0};
std::vector<int>* sRecordOrder = nullptr; // set before the recording jobs can run

// A little work, so that jobs overlap.
void Spin(int n)
{
    static std::atomic<int> sink{0};
    for (int k = 0; k < n; ++k)
        sink.fetch_add(1, std::memory_order_relaxed);
}

// A job whose body is a test's function; the result is set when it does not hand back itself.
class TestJob : public Job
{
public:
    using Body = std::function<Job*(TestJob*, JobThread*)>;
    TestJob(int32_t queue, uint32_t flags, JobPriority priority, uint64_t key, Body body = {},
            int32_t result = eJobResult_Success)
        : Job(queue, flags, priority, key), mBody(std::move(body)), mResultToSet(result)
    {
    }
    ~TestJob() override { sTestJobsDestroyed++; }
    Job* Run(JobThread* worker) override
    {
        mRanOn = Host::GetCurrentThreadId();
        mWorker = worker;
        mRuns++;
        Job* r = mBody ? mBody(this, worker) : nullptr;
        if (r != this)
            SetResult(mResultToSet);
        return r;
    }
    void* GetOutput() override { return &mOutput; }
    // A waiter has linked itself into the completion list.
    bool HasWaiter() const { return mCompletion.load() != 0; }
    // A job that is never submitted is never completed: its last handle then deletes it.
    void ForgetCompletion() { DropCompletionShare(); }
    // What priority raising does to a queued job before the heap is told.
    void SetKeysForTest(int32_t priority, float time)
    {
        mPriority = priority;
        mSubmitTime = time;
    }

    Body mBody;
    int32_t mResultToSet;
    std::atomic<uint32_t> mRanOn{0};
    std::atomic<JobThread*> mWorker{nullptr};
    std::atomic<int> mRuns{0};
    int mOutput = 42;
};

// A gate a job waits on, opened by the test.
struct Gate
{
    ThreadEvent mEvent;
    Gate() { mEvent.Create(false); }
    void Open() { mEvent.Set(); }
    // Submits a job on queue that holds its thread until the gate opens.
    TestJob* SubmitHolder(JobScheduler* s, int32_t queue, JobPriority priority, JobHandle& handle)
    {
        auto* job = new TestJob(queue, 0, priority, 0, [this](TestJob*, JobThread*) {
            mEvent.Wait();
            return nullptr;
        });
        handle = JobHandle::Adopt(job);
        s->Submit(job, true);
        return job;
    }
};

class SchedulerFixture : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        Host::SetLogicalProcessorCountOverride(GetParam());
        JobScheduler::Initialize();
        s = JobScheduler::Get();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override
    {
        JobScheduler::Shutdown();
        Host::SetLogicalProcessorCountOverride(0);
    }
    JobScheduler* s = nullptr;
};

// A job counts as running until its worker's after-run step, a moment after waiters see it
// done; yield until the workers have settled. The bound only turns a hang into a failure.
bool Settled(JobScheduler* s)
{
    for (int i = 0; i < 3000000; ++i)
    {
        if (s->GetRunning(0) == 0 && s->GetRunning(1) == 0 && s->GetRunning(2) == 0)
            return true;
        Host::Sleep(0);
    }
    return false;
}

std::string ProcessorName(const ::testing::TestParamInfo<int>& info)
{
    return std::to_string(info.param) + "cpu";
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Processors, SchedulerFixture, ::testing::Values(1, 4), ProcessorName);

TEST_P(SchedulerFixture, WorkersGroupsAndLimits)
{
    const int n = GetParam();
    ASSERT_EQ(s->GetGroupCount(), static_cast<uint32_t>(n));
    EXPECT_EQ(s->GetLimit(0), 1);
    EXPECT_EQ(s->GetLimit(1), n);
    EXPECT_EQ(s->GetLimit(2), 1);
    EXPECT_EQ(s->GetPerGroupLimit(), 2 * n);
    EXPECT_EQ(s->GetGlobalLimit(), 0);
    EXPECT_TRUE(Settled(s));

    std::vector<std::string> expected;
    for (int g = 0; g < n; ++g)
        for (char c = 'a'; c <= 'e'; ++c)
            expected.push_back("JobSched" + std::to_string(g) + c);
    std::vector<std::string> names;
    for (uint32_t g = 0; g < s->GetGroupCount(); ++g)
        for (int b = 0; b < JobThreadGroup::kWorkers; ++b)
        {
            Thread* t = s->GetGroup(g).GetWorker(b).GetThread();
            ASSERT_NE(t, nullptr);
            names.push_back(t->GetName().ToStd());
            EXPECT_EQ(t->GetDescription().mStackSize, 0x20000);
            EXPECT_EQ(t->GetDescription().mTempStackSize, 0x63000);
            EXPECT_EQ(t->GetDescription().mPlatformWordA, 2);
            EXPECT_EQ(t->GetDescription().mPlatformWordB, static_cast<int32_t>(g));
            EXPECT_EQ(t->GetDescription().mContextId, -1);
        }
    EXPECT_EQ(names, expected);
}

TEST_P(SchedulerFixture, GlobalLimitIsClamped)
{
    const uint32_t n = static_cast<uint32_t>(GetParam());
    const struct
    {
        uint32_t asked;
        uint32_t expected;
    } rows[] = {{0, 1}, {1, 1}, {3, std::min(3u, n)}, {4, std::min(4u, n)}, {8, n}, {0xFFFFFFFFu, n}};
    for (const auto& row : rows)
    {
        s->SetGlobalLimit(row.asked);
        EXPECT_EQ(s->GetGlobalLimit(), static_cast<int32_t>(row.expected)) << row.asked;
    }
}

TEST_P(SchedulerFixture, PriorityThenSubmitTimeThenOrderKey)
{
    // Queue 0 runs one job at a time: a gated job holds the slot while the others queue.
    Gate gate;
    std::mutex lock;
    std::vector<int> order;
    JobHandle gateHandle;
    gate.SubmitHolder(s, 0, {100, 0.0f}, gateHandle);

    const struct
    {
        int id;
        int32_t priority;
        float time;
        uint64_t key;
    } rows[] = {
        {0, 0, 5.0f, 0},      {1, 3, 9.0f, 0},     {2, 0, 1.0f, 7},        {3, 0, 1.0f, 2},
        {4, -2, 0.0f, 0},     {5, 3, 2.0f, 0},     {6, 0, 1.0f, 1ull << 40}, {7, 0, 1.0f, 1ull << 32},
        {8, 1, 100.0f, 0},
    };
    std::vector<JobHandle> handles;
    for (const auto& row : rows)
    {
        const int id = row.id;
        auto j = new TestJob(0, 0, {row.priority, row.time}, row.key, [&, id](TestJob*, JobThread*) {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(id);
            return nullptr;
        });
        handles.push_back(JobHandle::Adopt(j));
        s->Submit(j, true);
        EXPECT_EQ(j->GetState() & 8u, 8u) << "queued behind the gate: " << id;
    }
    EXPECT_EQ(s->GetQueuedCount(0), 9);
    gate.Open();
    JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
    EXPECT_EQ(s->Wait(all), 1);
    const std::vector<int> expected = {5, 1, 8, 3, 2, 7, 6, 0, 4};
    EXPECT_EQ(order, expected);
    s->Wait(gateHandle);
}

TEST(CompareJobOrder, Table)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        int32_t pa;
        float ta;
        uint64_t ka;
        int32_t pb;
        float tb;
        uint64_t kb;
        bool aFirst;
    } rows[] = {
        {2, 9.0f, 9, 1, 0.0f, 0, true},
        {-1, 0.0f, 0, 0, 9.0f, 9, false},
        {0, 1.0f, 9, 0, 2.0f, 0, true},
        {0, 2.0f, 0, 0, 1.0f, 9, false},
        {0, 1.0f, 1, 0, 1.0f, 2, true},
        {0, 1.0f, 2, 0, 1.0f, 2, false},
        {0, 1.0f, 0xFFFFFFFFull, 0, 1.0f, 0x100000000ull, true}, // high word first
        {0, nan, 0, 0, 1.0f, 1, false},
        {0, 1.0f, 0, 0, nan, 1, false},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const auto& r = rows[i];
        TestJob a(1, 0, {r.pa, r.ta}, r.ka);
        TestJob b(1, 0, {r.pb, r.tb}, r.kb);
        EXPECT_EQ(CompareJob(&a, &b), r.aFirst) << "row " << i;
    }
}

// The queue's heap against a plain binary heap of the jobs themselves (push appends and sifts
// up, pop moves the last job to the top and sifts down, equal keys are swapped), with the
// positions kept on the side. Both must pop the same jobs in the same order, ties included,
// and once the queue holds a binary heap its jobs must stand where the plain heap has them.
class ReferenceHeap
{
public:
    void Push(Job* j)
    {
        mJobs.push_back(j);
        mPos[j] = int32_t(mJobs.size() - 1);
        SiftUp(int32_t(mJobs.size() - 1));
    }
    Job* Pop()
    {
        Job* top = mJobs.front();
        Move(0, mJobs.back());
        mJobs.pop_back();
        if (!mJobs.empty())
            SiftDown(0);
        mPos.erase(top);
        return top;
    }
    void Raise(Job* j) { SiftUp(mPos.at(j)); }
    size_t size() const { return mJobs.size(); }
    Job* front() const { return mJobs.front(); }
    int32_t PositionOf(Job* j) const { return mPos.at(j); }
    const std::vector<Job*>& Jobs() const { return mJobs; }

private:
    void Move(int32_t pos, Job* j)
    {
        mJobs[size_t(pos)] = j;
        mPos[j] = pos;
    }
    void SiftUp(int32_t pos)
    {
        while (pos > 0)
        {
            const int32_t parent = (pos - 1) / 2;
            if (CompareJob(mJobs[size_t(parent)], mJobs[size_t(pos)]))
                break;
            Job* p = mJobs[size_t(parent)];
            Move(parent, mJobs[size_t(pos)]);
            Move(pos, p);
            pos = parent;
        }
    }
    void SiftDown(int32_t pos)
    {
        const int32_t n = int32_t(mJobs.size());
        for (;;)
        {
            int32_t child = pos * 2 + 1;
            if (child >= n)
                break;
            if (child + 1 < n && CompareJob(mJobs[size_t(child + 1)], mJobs[size_t(child)]))
                ++child;
            if (CompareJob(mJobs[size_t(pos)], mJobs[size_t(child)]))
                break;
            Job* c = mJobs[size_t(child)];
            Move(child, mJobs[size_t(pos)]);
            Move(pos, c);
            pos = child;
        }
    }
    std::vector<Job*> mJobs;
    std::map<Job*, int32_t> mPos;
};

TEST(JobHeapOrder, PopsAsTheBinaryHeapWithTies)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        uint32_t seed;
        int pushPercent;  // of the steps
        int risingPercent; // of the pushes: the next order key of a rising count
        int tieKeys;       // other pushes draw their key from this many values
        int raisePercent;  // of the steps: raise a queued job
        int nanPercent;    // of the pushes: an unordered submit time
    } rows[] = {
        {"rising keys only", 1, 60, 100, 1, 0, 0},
        {"rising, an occasional tie", 2, 60, 97, 4, 0, 0},
        {"ties everywhere", 3, 55, 0, 3, 0, 0},
        {"rising with raises", 4, 60, 100, 1, 2, 0},
        {"mixed with raises", 5, 55, 70, 5, 3, 0},
        {"unordered times", 6, 60, 80, 3, 0, 5},
        {"mostly pops: runs start again", 7, 45, 95, 2, 1, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        uint32_t state = row.seed * 2654435761u;
        auto next = [&](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        std::vector<std::unique_ptr<TestJob>> jobs;
        JobHeap heap;
        ReferenceHeap reference;
        uint64_t rising = 100;
        bool sawRun = false, sawHeap = false;
        for (int step = 0; step < 4000; ++step)
        {
            const uint32_t roll = next(100);
            if (reference.size() > 0 && int(roll) < row.raisePercent)
            {
                Job* j = reference.Jobs()[next(uint32_t(reference.size()))];
                auto* t = static_cast<TestJob*>(j);
                t->SetKeysForTest(t->GetPriority() + 1, t->GetSubmitTime());
                heap.Raise(j);
                reference.Raise(j);
            }
            else if (reference.size() == 0 || int(roll) < row.pushPercent)
            {
                const bool risingKey = int(next(100)) < row.risingPercent;
                const float time = int(next(100)) < row.nanPercent ? nan : 0.0f;
                const uint64_t key = risingKey ? rising++ : next(uint32_t(row.tieKeys));
                jobs.push_back(std::make_unique<TestJob>(1, 0, JobPriority{0, time}, key));
                heap.Push(jobs.back().get());
                reference.Push(jobs.back().get());
            }
            else
            {
                Job* expected = reference.Pop();
                ASSERT_EQ(heap.Pop(), expected) << "step " << step;
                EXPECT_EQ(expected->mHeapPosition, -1);
            }
            ASSERT_EQ(heap.size(), reference.size()) << "step " << step;
            if (reference.size() > 0)
            {
                ASSERT_EQ(heap.front(), reference.front()) << "step " << step;
            }
            (heap.InRun() ? sawRun : sawHeap) = true;
            if (!heap.InRun())
            {
                for (Job* j : reference.Jobs())
                    ASSERT_EQ(j->mHeapPosition, reference.PositionOf(j)) << "step " << step;
            }
        }
        while (reference.size() > 0)
        {
            ASSERT_EQ(heap.Pop(), reference.Pop());
        }
        EXPECT_TRUE(heap.empty());
        EXPECT_TRUE(heap.InRun()) << "an empty heap takes a run again";
        EXPECT_TRUE(sawRun);
        if (row.risingPercent < 100 || row.raisePercent > 0 || row.nanPercent > 0)
        {
            EXPECT_TRUE(sawHeap);
        }
    }
}

TEST_P(SchedulerFixture, SubmitWithoutDispatchReservesASlot)
{
    TestJob* j = new TestJob(2, 0, {0, 0.0f}, 0);
    JobHandle h = JobHandle::Adopt(j);
    EXPECT_TRUE(s->Submit(j, false));
    EXPECT_EQ(j->GetState(), 0u) << "neither queued nor assigned";
    EXPECT_EQ(s->GetRunning(2), 1);
    // A second job of the same queue now waits for that slot.
    TestJob* other = new TestJob(2, 0, {0, 0.0f}, 0);
    JobHandle oh = JobHandle::Adopt(other);
    EXPECT_FALSE(s->Submit(other, false));
    EXPECT_EQ(other->GetState() & 8u, 8u);
    // The caller runs its job and frees the slot, which hands it to the queued one.
    j->Run(nullptr);
    s->CompleteJob(j, nullptr, false);
    EXPECT_EQ(other->mRuns.load(), 0);
    s->ReleaseReservedSlot(JobScheduler::SlotQueue(j), j->GetFlags());
    EXPECT_EQ(s->Wait(oh), 1);
    EXPECT_NE(other->mWorker.load(), nullptr) << "the queued job ran on a worker";
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, RunJobAndWaitRunsOnTheCallingThread)
{
    TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle h = JobHandle::Adopt(j);
    EXPECT_EQ(s->RunJobAndWait(j), 1);
    EXPECT_EQ(j->mRanOn.load(), Host::GetCurrentThreadId());
    EXPECT_EQ(j->mWorker.load(), nullptr);
    EXPECT_TRUE(j->IsDone());
    EXPECT_TRUE(Settled(s));

    TestJob* failing = new TestJob(1, 0, {0, 0.0f}, 0, {}, eJobResult_Failed);
    JobHandle fh = JobHandle::Adopt(failing);
    EXPECT_EQ(s->RunJobAndWait(failing), 2);
}

// Run on the calling thread, a job that hands on a continuation is completed there; the
// continuation goes to a worker. One that hands back itself is run again by a worker and waited for.
TEST_P(SchedulerFixture, RunJobAndWaitHandsContinuationsAndYieldsToWorkers)
{
    TestJob* next = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [next](TestJob*, JobThread*) { return next; });
    JobHandle hf = JobHandle::Adopt(first), hn = JobHandle::Adopt(next);
    EXPECT_EQ(s->RunJobAndWait(first), 1);
    EXPECT_TRUE(first->IsDone());
    EXPECT_EQ(first->mRanOn.load(), Host::GetCurrentThreadId());
    EXPECT_EQ(s->Wait(hn), 1);
    EXPECT_NE(next->mWorker.load(), nullptr) << "submitted with dispatch";

    TestJob* yielding = new TestJob(1, 0, {0, 0.0f}, 0, [](TestJob* self, JobThread*) -> Job* {
        return self->mRuns.load() < 2 ? self : nullptr;
    }, eJobResult_Failed);
    JobHandle hy = JobHandle::Adopt(yielding);
    EXPECT_EQ(s->RunJobAndWait(yielding), 2) << "the result of its second run";
    EXPECT_EQ(yielding->mRuns.load(), 2);
    EXPECT_NE(yielding->mWorker.load(), nullptr) << "the second run was a worker's";
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, GenericJobsRunOnWorkers)
{
    std::atomic<int> count{0};
    std::vector<JobHandle> handles;
    for (int i = 0; i < 200; ++i)
        handles.push_back(s->StartGenericJob([](void* p, JobThread* w) {
            if (w)
                static_cast<std::atomic<int>*>(p)->fetch_add(1);
        }, &count, i % 3, {0, 0.0f}, static_cast<uint64_t>(i), 0));
    JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
    EXPECT_EQ(s->Wait(all), 1);
    EXPECT_EQ(count.load(), 200);
    EXPECT_TRUE(JobScheduler::IsDone(all));
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, QueueLimitsAndOneJobPerGroupAndQueue)
{
    const int n = GetParam();
    std::atomic<int> running[3] = {};
    std::atomic<int> maxRunning[3] = {};
    std::atomic<int> perGroup[64][3] = {};
    std::atomic<bool> twoInGroup{false};
    std::vector<JobHandle> handles;
    for (int i = 0; i < 300; ++i)
    {
        const int q = i % 3;
        auto j = new TestJob(q, 0, {0, 0.0f}, static_cast<uint64_t>(i), [&, q](TestJob*, JobThread* w) {
            const int g = static_cast<int>(w->GetGroup()->GetIndex());
            if (perGroup[g][q].fetch_add(1) != 0)
                twoInGroup = true;
            int now = running[q].fetch_add(1) + 1;
            int prev = maxRunning[q].load();
            while (now > prev && !maxRunning[q].compare_exchange_weak(prev, now))
            {
            }
            Spin(2000);
            running[q].fetch_sub(1);
            perGroup[g][q].fetch_sub(1);
            return nullptr;
        });
        handles.push_back(JobHandle::Adopt(j));
        s->Submit(j, true);
    }
    JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
    EXPECT_EQ(s->Wait(all), 1);
    EXPECT_FALSE(twoInGroup.load());
    EXPECT_LE(maxRunning[0].load(), 1);
    EXPECT_LE(maxRunning[1].load(), n);
    EXPECT_LE(maxRunning[2].load(), 1);
}

TEST_P(SchedulerFixture, ContinuationRunsOnTheSameWorker)
{
    TestJob* third = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* second = new TestJob(1, 0, {0, 0.0f}, 0, [third](TestJob*, JobThread*) { return third; });
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [second](TestJob*, JobThread*) { return second; });
    JobHandle h1 = JobHandle::Adopt(first), h2 = JobHandle::Adopt(second), h3 = JobHandle::Adopt(third);
    s->Submit(first, true);
    EXPECT_EQ(s->Wait(h3), 1);
    EXPECT_EQ(s->Wait(h1), 1);
    EXPECT_NE(first->mRanOn.load(), 0u);
    EXPECT_EQ(second->mRanOn.load(), first->mRanOn.load());
    EXPECT_EQ(third->mRanOn.load(), first->mRanOn.load());
    for (TestJob* j : {first, second, third})
        EXPECT_EQ(j->mRuns.load(), 1);
}

// A continuation in another queue whose slots are all taken waits on that queue's heap; the
// finished job's worker does not run it, and the slot's freeing hands it on.
TEST_P(SchedulerFixture, ContinuationIntoAFullQueueWaitsForThatQueuesSlot)
{
    Gate gate;
    JobHandle holder;
    gate.SubmitHolder(s, 0, {0, 0.0f}, holder);
    TestJob* next = new TestJob(0, 0, {0, 0.0f}, 0);
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [next](TestJob*, JobThread*) { return next; });
    JobHandle hf = JobHandle::Adopt(first), hn = JobHandle::Adopt(next);
    s->Submit(first, true);
    EXPECT_EQ(s->Wait(hf), 1);
    Host::Sleep(50);
    EXPECT_EQ(next->mRuns.load(), 0) << "queue 0 is at its limit of one";
    EXPECT_EQ(next->GetState() & 8u, 8u) << "queued";
    gate.Open();
    EXPECT_EQ(s->Wait(hn), 1);
    EXPECT_EQ(next->mRuns.load(), 1);
    EXPECT_NE(next->mWorker.load(), nullptr);
    EXPECT_TRUE(Settled(s));
}

// A continuation in another queue with a free slot, in a group not busy there, takes the
// finished job's worker over; the slot it left is free for the next job.
TEST_P(SchedulerFixture, ContinuationIntoAFreeOtherQueueRunsOnTheSameWorker)
{
    TestJob* next = new TestJob(2, 0, {0, 0.0f}, 0);
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [next](TestJob*, JobThread*) { return next; });
    JobHandle hf = JobHandle::Adopt(first), hn = JobHandle::Adopt(next);
    s->Submit(first, true);
    EXPECT_EQ(s->Wait(hn), 1);
    EXPECT_EQ(s->Wait(hf), 1);
    EXPECT_NE(first->mRanOn.load(), 0u);
    EXPECT_EQ(next->mRanOn.load(), first->mRanOn.load());
    EXPECT_TRUE(Settled(s));
    EXPECT_EQ(s->GetRunning(1), 0) << "the queue-1 slot was given back";
}

// A per-group-limited continuation of a plain queue-1 job, in a group running none, keeps the worker.
TEST_P(SchedulerFixture, PerGroupLimitedContinuationKeepsTheWorker)
{
    TestJob* next = new TestJob(1, eJobFlag_PerGroupLimit, {0, 0.0f}, 0);
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [next](TestJob*, JobThread*) { return next; });
    JobHandle hf = JobHandle::Adopt(first), hn = JobHandle::Adopt(next);
    s->Submit(first, true);
    EXPECT_EQ(s->Wait(hn), 1);
    EXPECT_EQ(next->mRanOn.load(), first->mRanOn.load());
    EXPECT_TRUE(Settled(s));
}

// Kept: a global-limited continuation obeys the global limit like a submitted job, so no more
// than the limit of such jobs ever run at once.
TEST_P(SchedulerFixture, GlobalLimitedContinuationWaitsWhileTheLimitIsFull)
{
    if (GetParam() < 2)
        GTEST_SKIP() << "the plain job needs a second queue-1 slot";
    s->SetGlobalLimit(1);
    ThreadEvent open;
    open.Create(false);
    TestJob* holder = new TestJob(1, eJobFlag_GlobalLimit, {0, 0.0f}, 0, [&open](TestJob*, JobThread*) {
        open.Wait();
        return nullptr;
    });
    JobHandle hh = JobHandle::Adopt(holder);
    s->Submit(holder, true);
    for (int i = 0; i < 2000 && holder->mRuns.load() == 0; ++i)
        Host::Sleep(1);
    ASSERT_EQ(holder->mRuns.load(), 1);
    TestJob* next = new TestJob(1, eJobFlag_GlobalLimit, {0, 0.0f}, 0);
    TestJob* first = new TestJob(1, 0, {0, 0.0f}, 0, [next](TestJob*, JobThread*) { return next; });
    JobHandle hf = JobHandle::Adopt(first), hn = JobHandle::Adopt(next);
    s->Submit(first, true);
    EXPECT_EQ(s->Wait(hf), 1);
    Host::Sleep(50);
    EXPECT_EQ(next->mRuns.load(), 0) << "the one global slot is the holder's";
    open.Set();
    EXPECT_EQ(s->Wait(hn), 1);
    EXPECT_EQ(s->Wait(hh), 1);
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, YieldingJobRunsAgain)
{
    TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0, [](TestJob* self, JobThread*) -> Job* {
        return self->mRuns.load() < 3 ? self : nullptr;
    });
    JobHandle h = JobHandle::Adopt(j);
    s->Submit(j, true);
    EXPECT_EQ(s->Wait(h), 1);
    EXPECT_EQ(j->mRuns.load(), 3);
}

TEST(JobResults, GetResultOfHandles)
{
    std::vector<TestJob*> made;
    auto make = [&made](int32_t result) {
        TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0);
        if (result != -1)
            j->SetResult(result);
        made.push_back(j);
        return JobHandle::Adopt(j);
    };
    const struct
    {
        std::vector<int32_t> results;
        int32_t expected;
    } rows[] = {
        {{}, 1}, {{-1}, -1}, {{1}, 1}, {{1, 2, 1}, 2}, {{1, 1, 1}, 1}, {{1, -1, 2}, -1}, {{3, 2}, 3}, {{0}, 0},
    };
    for (const auto& row : rows)
    {
        std::vector<JobHandle> hs;
        for (int32_t r : row.results)
            hs.push_back(make(r));
        JobHandle all = JobScheduler::MakeHandle(hs.data(), static_cast<uint32_t>(hs.size()));
        EXPECT_EQ(JobScheduler::GetResult(all), row.expected) << "jobs " << row.results.size();
        EXPECT_EQ(all.GetCount(), row.results.size());
        for (TestJob* j : made)
            j->ForgetCompletion();
        made.clear();
    }
    EXPECT_EQ(JobScheduler::GetResult(JobHandle()), 1);
    EXPECT_EQ(JobScheduler::GetResult(JobHandle::None()), 1);
}

TEST(JobResults, MakeHandleShapes)
{
    TestJob* a = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* b = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle ha = JobHandle::Adopt(a), hb = JobHandle::Adopt(b);
    const int64_t base = Job::kCompletionShare + 1;
    {
        JobHandle empties[3] = {JobHandle(), JobHandle::None(), JobHandle()};
        JobHandle none = JobScheduler::MakeHandle(empties, 3);
        EXPECT_EQ(none.GetValue(), 0u);
        EXPECT_EQ(JobScheduler::GetJobOutput(none), nullptr);
    }
    {
        JobHandle oneAmong[3] = {JobHandle(), JobHandle::None(), hb};
        JobHandle one = JobScheduler::MakeHandle(oneAmong, 3);
        EXPECT_EQ(one.GetValue(), reinterpret_cast<uintptr_t>(b)) << "a single job needs no set";
        EXPECT_FALSE(one.IsSet());
        EXPECT_EQ(b->GetRefWord(), base + 2) << "the array's copy and the new handle";
        EXPECT_EQ(*static_cast<int*>(JobScheduler::GetJobOutput(one)), 42);
    }
    EXPECT_EQ(b->GetRefWord(), base);
    {
        JobHandle set;
        {
            JobHandle two[2] = {ha, hb};
            set = JobScheduler::MakeHandle(two, 2);
        }
        EXPECT_TRUE(set.IsSet());
        EXPECT_EQ(set.GetCount(), 2u);
        EXPECT_EQ(set.GetJob(0), a);
        EXPECT_EQ(set.GetJob(1), b);
        EXPECT_EQ(set.GetJob(2), nullptr);
        EXPECT_EQ(JobScheduler::GetJobOutput(set), nullptr);
        EXPECT_EQ(a->GetRefWord(), base + 1) << "the set holds one reference per member";
        JobHandle setCopy = set;
        EXPECT_EQ(a->GetRefWord(), base + 1) << "copying a set counts the set, not its jobs";
        {
            JobHandle nested[2] = {set, ha};
            JobHandle three = JobScheduler::MakeHandle(nested, 2);
            EXPECT_EQ(three.GetCount(), 3u);
            EXPECT_EQ(three.GetJob(2), a);
            EXPECT_EQ(a->GetRefWord(), base + 4);
        }
        EXPECT_EQ(a->GetRefWord(), base + 1);
        set.Clear();
        EXPECT_EQ(a->GetRefWord(), base + 1) << "the copy keeps the set";
        setCopy.Clear();
        EXPECT_EQ(a->GetRefWord(), base);
    }
    a->ForgetCompletion();
    b->ForgetCompletion();
}

TEST(JobResults, MakeHandleFromArrayNamesEveryJobOfTheArray)
{
    TestJob* a = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* b = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle ha = JobHandle::Adopt(a), hb = JobHandle::Adopt(b);
    const int64_t base = Job::kCompletionShare + 1;
    {
        DCArray<JobHandle> none;
        EXPECT_EQ(JobScheduler::MakeHandleFromArray(none).GetValue(), 0u);
        DCArray<JobHandle> handles;
        handles.Add(ha);
        handles.Add(JobHandle());
        handles.Add(hb);
        JobHandle all = JobScheduler::MakeHandleFromArray(handles);
        ASSERT_TRUE(all.IsSet());
        EXPECT_EQ(all.GetCount(), 2u);
        EXPECT_EQ(all.GetJob(0), a);
        EXPECT_EQ(all.GetJob(1), b);
        DCArray<JobHandle> single;
        single.Add(hb);
        EXPECT_EQ(JobScheduler::MakeHandleFromArray(single).GetValue(), reinterpret_cast<uintptr_t>(b));
    }
    EXPECT_EQ(a->GetRefWord(), base) << "every reference taken was given back";
    EXPECT_EQ(b->GetRefWord(), base);
    a->ForgetCompletion();
    b->ForgetCompletion();
}

TEST(JobResults, ManyHandleReferencesNeverReachTheCompletionShare)
{
    // More than 65,535 handles: the count must not spill into the completion share.
    ThreadContext::InitializeMainThread();
    Host::SetLogicalProcessorCountOverride(1);
    JobScheduler::Initialize();
    JobScheduler* s = JobScheduler::Get();
    const int before = sTestJobsDestroyed.load();
    {
        TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0);
        JobHandle first = JobHandle::Adopt(j);
        std::vector<JobHandle> copies(70000, first);
        EXPECT_EQ(j->GetRefWord(), Job::kCompletionShare + 70001);
        j->Run(nullptr);
        s->CompleteJob(j, nullptr, false);
        EXPECT_EQ(j->GetRefWord(), 70001);
        copies.clear();
        EXPECT_EQ(sTestJobsDestroyed.load(), before) << "deleted while a handle remains";
        EXPECT_EQ(JobScheduler::GetResult(first), 1);
    }
    EXPECT_EQ(sTestJobsDestroyed.load(), before + 1);
    {
        // Completed while no handle is left: the completing thread deletes it.
        TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0);
        j->Release();
        EXPECT_EQ(sTestJobsDestroyed.load(), before + 1);
        j->SetResult(1);
        s->CompleteJob(j, nullptr, false);
        EXPECT_EQ(sTestJobsDestroyed.load(), before + 2);
    }
    JobScheduler::Shutdown();
    Host::SetLogicalProcessorCountOverride(0);
}

TEST_P(SchedulerFixture, StaticFinishedJobs)
{
    for (int32_t r : {0, 1, 2})
    {
        JobHandle h = s->GetFinishedJob(r);
        EXPECT_EQ(h.GetCount(), 1u);
        EXPECT_TRUE(JobScheduler::IsDone(h));
        EXPECT_EQ(JobScheduler::GetResult(h), r);
        EXPECT_EQ(s->Wait(h), r);
    }
    EXPECT_TRUE(s->GetFinishedJob(3).IsEmpty());
}

TEST_P(SchedulerFixture, SubmitAfterWaitsForEveryDependency)
{
    // Dependencies that are never submitted: the test completes them in a chosen order.
    TestJob* a = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* b = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle ha = JobHandle::Adopt(a), hb = JobHandle::Adopt(b);
    JobHandle deps[2] = {ha, hb};
    JobHandle both = JobScheduler::MakeHandle(deps, 2);

    const struct
    {
        bool onlyIfSucceeded;
        int32_t resultA;
        int32_t resultB;
        bool runs;
        int32_t result;
    } rows[] = {
        {false, 1, 1, true, 1},
        {false, 2, 1, true, 1},
        {true, 1, 1, true, 1},
        // The dependency that finished first failed; the last one succeeded.
        {true, 2, 1, false, 2},
        {true, 1, 2, false, 2},
    };
    for (const auto& row : rows)
    {
        TestJob* da = new TestJob(1, 0, {0, 0.0f}, 0);
        TestJob* db = new TestJob(1, 0, {0, 0.0f}, 0);
        JobHandle hda = JobHandle::Adopt(da), hdb = JobHandle::Adopt(db);
        JobHandle pair[2] = {hda, hdb};
        JobHandle dep = JobScheduler::MakeHandle(pair, 2);
        TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0);
        JobHandle hj = JobHandle::Adopt(j);
        if (row.onlyIfSucceeded)
            s->SubmitAfterIfSucceeded(j, dep, false);
        else
            s->SubmitAfter(j, dep, false);
        EXPECT_FALSE(j->IsDone());
        EXPECT_TRUE(da->HasWaiter());
        EXPECT_TRUE(db->HasWaiter());
        da->SetResult(row.resultA);
        s->CompleteJob(da, nullptr, false);
        EXPECT_FALSE(j->IsDone()) << "one dependency still pending";
        EXPECT_EQ(j->mRuns.load(), 0);
        db->SetResult(row.resultB);
        s->CompleteJob(db, nullptr, false);
        EXPECT_EQ(s->Wait(hj), row.result);
        EXPECT_EQ(j->mRuns.load(), row.runs ? 1 : 0) << row.onlyIfSucceeded << row.resultA << row.resultB;
    }
    (void)both;
    a->ForgetCompletion();
    b->ForgetCompletion();
}

TEST_P(SchedulerFixture, SubmitAfterIfSucceededWithFinishedDependencies)
{
    const struct
    {
        std::vector<int32_t> results;
        bool runs;
        int32_t result;
    } rows[] = {{{1, 1}, true, 1}, {{1, 2}, false, 2}, {{2}, false, 2}, {{}, true, 1}};
    for (const auto& row : rows)
    {
        std::vector<JobHandle> hs;
        for (int32_t r : row.results)
            hs.push_back(s->GetFinishedJob(r));
        JobHandle dep = JobScheduler::MakeHandle(hs.data(), static_cast<uint32_t>(hs.size()));
        TestJob* j = new TestJob(1, eJobFlag_StoreDependency, {0, 0.0f}, 0);
        JobHandle hj = JobHandle::Adopt(j);
        s->SubmitAfterIfSucceeded(j, dep, true);
        EXPECT_EQ(s->Wait(hj), row.result);
        EXPECT_EQ(j->mRuns.load(), row.runs ? 1 : 0) << row.results.size();
    }
}

TEST_P(SchedulerFixture, GenericJobAfterAChain)
{
    // A chain of generic jobs, each after the last; they run strictly in order.
    std::vector<int> order;
    std::mutex lock;
    struct Step
    {
        std::vector<int>* order;
        std::mutex* lock;
        int id;
    };
    std::vector<Step> steps(50);
    JobHandle previous = JobHandle::None();
    std::vector<JobHandle> all;
    for (int i = 0; i < 50; ++i)
    {
        steps[i] = Step{&order, &lock, i};
        previous = s->StartGenericJobAfter([](void* p, JobThread*) {
            Step* st = static_cast<Step*>(p);
            std::lock_guard<std::mutex> g(*st->lock);
            st->order->push_back(st->id);
        }, &steps[i], 1, {0, 0.0f}, 0, 0, previous);
        all.push_back(previous);
    }
    EXPECT_EQ(s->Wait(previous), 1);
    for (auto& h : all)
        EXPECT_TRUE(JobScheduler::IsDone(h));
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST_P(SchedulerFixture, CancelJobFinishesItWithResultTwo)
{
    TestJob* never = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle hn = JobHandle::Adopt(never);
    TestJob* after = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle ha = JobHandle::Adopt(after);
    s->SubmitAfter(after, hn, false);
    s->CancelJob(never);
    EXPECT_EQ(JobScheduler::GetResult(hn), 2);
    EXPECT_TRUE(never->IsDone());
    EXPECT_EQ(never->mRuns.load(), 0);
    EXPECT_EQ(s->Wait(ha), 1) << "an unconditional successor still runs";
}

TEST_P(SchedulerFixture, WhenAllDone)
{
    struct Seen
    {
        int calls = 0;
        int32_t result = 99;
    };
    Seen now;
    Job* r = s->WhenAllDone(JobHandle(), [](void* p, int32_t result) -> Job* {
        static_cast<Seen*>(p)->calls++;
        static_cast<Seen*>(p)->result = result;
        return nullptr;
    }, &now);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(now.calls, 1);
    EXPECT_EQ(now.result, 1);

    TestJob* a = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* b = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle pair[2] = {JobHandle::Adopt(a), JobHandle::Adopt(b)};
    JobHandle both = JobScheduler::MakeHandle(pair, 2);
    Seen later;
    s->WhenAllDone(both, [](void* p, int32_t result) -> Job* {
        static_cast<Seen*>(p)->calls++;
        static_cast<Seen*>(p)->result = result;
        return nullptr;
    }, &later);
    EXPECT_EQ(later.calls, 0);
    a->SetResult(2);
    s->CompleteJob(a, nullptr, false);
    EXPECT_EQ(later.calls, 0);
    b->SetResult(1);
    s->CompleteJob(b, nullptr, false);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(later.result, 1) << "the result of the job that finished last";
}

TEST_P(SchedulerFixture, WaitForJobsWithNoJobsTakesNoEvent)
{
    const uint32_t blocks = s->GetWaitEventPool().GetBlockCount();
    EXPECT_EQ(s->WaitForJobs(nullptr, 0), 1);
    EXPECT_EQ(s->GetWaitEventPool().GetBlockCount(), blocks);
}

TEST_P(SchedulerFixture, WaitEventsAreMadeAtStartUp)
{
    JobWaitEventPool& pool = s->GetWaitEventPool();
    ASSERT_EQ(pool.GetBlockCount(), JobScheduler::kReservedWaitEventBlocks);
    // Every reserved event can be lent at once without a new block.
    std::vector<JobWaitEventPool::Name> names;
    for (uint32_t i = 0; i < JobScheduler::kReservedWaitEventBlocks * JobWaitEventPool::kEventsPerBlock; ++i)
    {
        names.push_back(pool.Acquire());
        ASSERT_NE(pool.Get(names.back()), nullptr) << i;
    }
    EXPECT_EQ(pool.GetBlockCount(), JobScheduler::kReservedWaitEventBlocks);
    for (auto& n : names)
        pool.Release(n);
    pool.Reserve(JobWaitEventPool::kMaxBlocks + 5);
    EXPECT_EQ(pool.GetBlockCount(), JobWaitEventPool::kMaxBlocks) << "reserving stops at the table's size";
}

TEST_P(SchedulerFixture, WaitEventPoolExhaustedStillWaits)
{
    JobWaitEventPool& pool = s->GetWaitEventPool();
    std::vector<JobWaitEventPool::Name> names;
    for (uint32_t i = 0; i < JobWaitEventPool::kMaxBlocks * JobWaitEventPool::kEventsPerBlock; ++i)
    {
        names.push_back(pool.Acquire());
        ASSERT_FALSE(names.back().IsNone()) << i;
    }
    EXPECT_EQ(pool.GetBlockCount(), JobWaitEventPool::kMaxBlocks);
    JobWaitEventPool::Name extra = pool.Acquire();
    EXPECT_TRUE(extra.IsNone()) << "the 1,025th event is refused, not written past the table";
    EXPECT_EQ(pool.GetBlockCount(), JobWaitEventPool::kMaxBlocks);
    EXPECT_EQ(pool.Get(extra), nullptr);
    EXPECT_TRUE(pool.WaitFor(extra, 0)) << "a missing block counts as set";
    EXPECT_TRUE(pool.IsSet(extra));

    // A wait with every pooled event lent still blocks until the job finishes.
    TestJob* j = new TestJob(1, 0, {0, 0.0f}, 0, [](TestJob* self, JobThread*) {
        while (!self->HasWaiter())
            Host::Sleep(0);
        return nullptr;
    });
    JobHandle h = JobHandle::Adopt(j);
    s->Submit(j, true);
    Job* jobs[1] = {j};
    EXPECT_EQ(s->WaitForJobs(jobs, 1), 1);
    EXPECT_TRUE(j->IsDone());

    pool.Set(names[3]);
    EXPECT_TRUE(pool.IsSet(names[3]));
    pool.Release(names[3]);
    EXPECT_TRUE(names[3].IsNone());
    JobWaitEventPool::Name again = pool.Acquire();
    EXPECT_FALSE(again.IsNone());
    EXPECT_FALSE(pool.IsSet(again)) << "released events come back reset";
    names[3] = again;
    for (auto& n : names)
        pool.Release(n);
}

TEST_P(SchedulerFixture, WaitingWorkerGivesItsOwnQueueSlotAway)
{
    // Queue 0 runs one job at a time. A queue-0 job that waits for another queue-0 job must
    // hand its slot to that job, or both wait forever.
    TestJob* child = new TestJob(0, 0, {0, 0.0f}, 0);
    JobHandle hc = JobHandle::Adopt(child);
    std::atomic<int32_t> seen{0};
    TestJob* parent = new TestJob(0, 0, {5, 0.0f}, 0, [&](TestJob*, JobThread* w) {
        seen = s->RunJobAndWait(child, w);
        return nullptr;
    });
    JobHandle hp = JobHandle::Adopt(parent);
    s->Submit(parent, true);
    EXPECT_EQ(s->Wait(hp), 1);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(child->mRuns.load(), 1);
    EXPECT_NE(child->mWorker.load(), nullptr);
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, NestedWaitsInsideJobs)
{
    // Jobs that each wait for children. Every waiting job keeps its worker thread, so the
    // tree stays within one group's five workers: three waiting parents and a running leaf.
    struct Tree
    {
        JobScheduler* s;
        std::atomic<int> leaves{0};
    } tree{s};
    struct Node
    {
        Tree* tree;
        int depth;
    };
    static void (*body)(void*, JobThread*) = nullptr;
    body = [](void* p, JobThread* w) {
        Node* n = static_cast<Node*>(p);
        if (n->depth == 0)
        {
            n->tree->leaves++;
            return;
        }
        Node kids[2] = {{n->tree, n->depth - 1}, {n->tree, n->depth - 1}};
        JobHandle hs[2] = {n->tree->s->StartGenericJob(body, &kids[0], 1, {0, 0.0f}, 0, 0),
                           n->tree->s->StartGenericJob(body, &kids[1], 1, {0, 0.0f}, 0, 0)};
        JobHandle both = JobScheduler::MakeHandle(hs, 2);
        n->tree->s->Wait(both, w);
    };
    Node root{&tree, 2};
    JobHandle h = s->StartGenericJob(body, &root, 1, {0, 0.0f}, 0, 0);
    EXPECT_EQ(s->Wait(h), 1);
    EXPECT_EQ(tree.leaves.load(), 4);
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, NestedPauseReleasesOnlyOnTheLastResume)
{
    const int n = GetParam();
    s->PauseQueue(1);
    EXPECT_EQ(s->GetRunning(1), n) << "every queue-1 slot is held by a pause job";
    s->PauseQueue(1); // nested: returns at once
    EXPECT_EQ(s->GetPauseCount(1), 2);

    TestJob* j = new TestJob(1, 0, {10, 0.0f}, 0);
    JobHandle h = JobHandle::Adopt(j);
    s->Submit(j, true);
    EXPECT_EQ(j->GetState() & 8u, 8u) << "queued while paused";

    s->ResumeQueue(1);
    EXPECT_EQ(s->GetPauseCount(1), 1);
    EXPECT_EQ(s->GetRunning(1), n) << "still paused";
    EXPECT_EQ(j->GetState() & 8u, 8u);
    EXPECT_EQ(j->mRuns.load(), 0);

    // Other queues are not paused.
    TestJob* other = new TestJob(2, 0, {0, 0.0f}, 0);
    JobHandle ho = JobHandle::Adopt(other);
    s->Submit(other, true);
    EXPECT_EQ(s->Wait(ho), 1);

    s->ResumeQueue(1);
    EXPECT_EQ(s->GetPauseCount(1), 0);
    EXPECT_EQ(s->Wait(h), 1);
    EXPECT_EQ(j->mRuns.load(), 1);
    s->ResumeQueue(1); // unmatched: ignored
    EXPECT_EQ(s->GetPauseCount(1), 0);

    // Pausing again works after a full resume.
    s->PauseQueue(0);
    EXPECT_EQ(s->GetRunning(0), 1);
    s->ResumeQueue(0);
    TestJob* q0 = new TestJob(0, 0, {0, 0.0f}, 0);
    JobHandle h0 = JobHandle::Adopt(q0);
    s->Submit(q0, true);
    EXPECT_EQ(s->Wait(h0), 1);
}

TEST_P(SchedulerFixture, RaisePriorityNeverLowers)
{
    Gate gate;
    JobHandle hb;
    TestJob* blocker = gate.SubmitHolder(s, 2, {100, 0.0f}, hb);

    std::mutex lock;
    std::vector<int> order;
    std::vector<TestJob*> jobs;
    std::vector<JobHandle> hs;
    for (int i = 0; i < 4; ++i)
    {
        TestJob* j = new TestJob(2, 0, {i, 10.0f}, 0, [&, i](TestJob*, JobThread*) {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(i);
            return nullptr;
        });
        jobs.push_back(j);
        hs.push_back(JobHandle::Adopt(j));
        s->Submit(j, true);
    }
    s->RaisePriority(hs[0], 50, 20.0f); // higher priority, later time: only the priority moves
    EXPECT_EQ(jobs[0]->GetPriority(), 50);
    EXPECT_EQ(jobs[0]->GetSubmitTime(), 10.0f);
    s->RaisePriority(hs[3], 1, 1.0f); // lower priority, earlier time: only the time moves
    EXPECT_EQ(jobs[3]->GetPriority(), 3);
    EXPECT_EQ(jobs[3]->GetSubmitTime(), 1.0f);
    s->RaisePriority(hb, 1000, 0.0f); // running: skipped
    EXPECT_EQ(blocker->GetPriority(), 100);

    // A job that waits for a dependency passes the raise on to it.
    TestJob* waiting = new TestJob(2, 0, {0, 10.0f}, 0);
    JobHandle hw = JobHandle::Adopt(waiting);
    s->SubmitAfter(waiting, hs[1], true);
    s->RaisePriority(hw, 60, 10.0f);
    EXPECT_EQ(jobs[1]->GetPriority(), 60);
    EXPECT_EQ(waiting->GetPriority(), 0);

    gate.Open();
    JobHandle all = JobScheduler::MakeHandle(hs.data(), 4);
    EXPECT_EQ(s->Wait(all), 1);
    EXPECT_EQ(s->Wait(hw), 1);
    const std::vector<int> expected = {1, 0, 3, 2};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(s->Wait(hb), 1); // the gate outlives the job that waits on it
}

// Jobs queued in the order they run are held as a run without positions: a raise has to find
// the job among them, and the jobs taken in from the submitted ring carry the keys of their
// submit.
TEST_P(SchedulerFixture, RaiseFindsAJobQueuedInArrivalOrder)
{
    Gate gate;
    JobHandle hb;
    gate.SubmitHolder(s, 2, {0, 0.0f}, hb);

    std::mutex lock;
    std::vector<int> order;
    std::vector<JobHandle> hs;
    for (int i = 0; i < 6; ++i)
    {
        TestJob* j = new TestJob(2, 0, {0, 5.0f}, uint64_t(10 + i), [&, i](TestJob*, JobThread*) {
            std::lock_guard<std::mutex> g(lock);
            order.push_back(i);
            return nullptr;
        });
        hs.push_back(JobHandle::Adopt(j));
        s->Submit(j, true);
    }
    EXPECT_EQ(s->GetQueuedCount(2), 6);
    s->RaisePriority(hs[4], 1, 5.0f);
    s->RaisePriority(hs[2], 0, 1.0f); // an earlier time, same priority: after job 4
    gate.Open();
    JobHandle all = JobScheduler::MakeHandle(hs.data(), 6);
    EXPECT_EQ(s->Wait(all), 1);
    const std::vector<int> expected = {4, 2, 0, 1, 3, 5};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(s->Wait(hb), 1);
}

TEST_P(SchedulerFixture, PerGroupAndGlobalLimitedJobs)
{
    const int n = GetParam();
    s->SetGlobalLimit(2);
    std::atomic<int> global{0}, globalMax{0}, perGroup{0}, perGroupMax{0};
    auto track = [](std::atomic<int>& now, std::atomic<int>& max) {
        int v = now.fetch_add(1) + 1;
        int prev = max.load();
        while (v > prev && !max.compare_exchange_weak(prev, v))
        {
        }
    };
    std::vector<JobHandle> hs;
    for (int i = 0; i < 120; ++i)
    {
        const uint32_t flags = i % 2 ? eJobFlag_GlobalLimit : eJobFlag_PerGroupLimit;
        TestJob* j = new TestJob(1, flags, {0, 0.0f}, static_cast<uint64_t>(i), [&, flags](TestJob*, JobThread*) {
            std::atomic<int>& now = flags == eJobFlag_GlobalLimit ? global : perGroup;
            std::atomic<int>& max = flags == eJobFlag_GlobalLimit ? globalMax : perGroupMax;
            track(now, max);
            Spin(3000);
            now.fetch_sub(1);
            return nullptr;
        });
        hs.push_back(JobHandle::Adopt(j));
        s->Submit(j, true);
    }
    JobHandle all = JobScheduler::MakeHandle(hs.data(), static_cast<uint32_t>(hs.size()));
    EXPECT_EQ(s->Wait(all), 1);
    EXPECT_LE(globalMax.load(), std::min(2, n));
    EXPECT_LE(perGroupMax.load(), 2 * n);
    EXPECT_GE(globalMax.load(), 1);
}

TEST_P(SchedulerFixture, PerGroupJobSkipsAFullIdleHeadForTheLeastLoadedFreeGroup)
{
    // Two per-group-limited jobs that wait inside leave their group idle (busy in no queue, at the
    // head of the idle groups) while it still holds two such jobs. The next one goes to the group
    // free in queue 1 with the fewest such jobs, the first in that list on a tie (group 0), not
    // to the next idle group.
    if (GetParam() < 3)
        GTEST_SKIP() << "needs three groups";
    TestJob* d1 = new TestJob(1, 0, {0, 0.0f}, 0);
    TestJob* d2 = new TestJob(1, 0, {0, 0.0f}, 0);
    JobHandle hd1 = JobHandle::Adopt(d1), hd2 = JobHandle::Adopt(d2);
    auto waiter = [&](const JobHandle& on) {
        return new TestJob(1, eJobFlag_PerGroupLimit, {0, 0.0f}, 0, [this, on](TestJob*, JobThread* w) {
            s->Wait(on, w);
            return nullptr;
        });
    };
    auto settle = [](TestJob* d) {
        for (int i = 0; i < 3000000 && !d->HasWaiter(); ++i)
            Host::Sleep(0);
        return d->HasWaiter();
    };
    TestJob* p1 = waiter(hd1);
    JobHandle hp1 = JobHandle::Adopt(p1);
    s->Submit(p1, true);
    ASSERT_TRUE(settle(d1));
    TestJob* p2 = waiter(hd2);
    JobHandle hp2 = JobHandle::Adopt(p2);
    s->Submit(p2, true);
    ASSERT_TRUE(settle(d2));
    ASSERT_EQ(p1->mWorker.load()->GetGroup(), p2->mWorker.load()->GetGroup());
    TestJob* p3 = new TestJob(1, eJobFlag_PerGroupLimit, {0, 0.0f}, 0);
    JobHandle hp3 = JobHandle::Adopt(p3);
    s->Submit(p3, true);
    EXPECT_EQ(s->Wait(hp3), 1);
    EXPECT_EQ(p3->mWorker.load()->GetGroup()->GetIndex(), 0u);
    s->CancelJob(d1);
    s->CancelJob(d2);
    s->Wait(hp1);
    s->Wait(hp2);
    EXPECT_TRUE(Settled(s));
}

TEST_P(SchedulerFixture, NoLockIsHeldWhileAJobRuns)
{
    // Another thread must be able to use the scheduler while a job runs.
    std::atomic<bool> otherThreadGotIn{false};
    JobHandle h = s->StartGenericJob([](void* p, JobThread*) {
        auto* flag = static_cast<std::atomic<bool>*>(p);
        std::thread t([flag] {
            JobScheduler::Get()->GetRunning(1);
            JobScheduler::Get()->GetQueuedCount(1);
            *flag = true;
        });
        t.join();
    }, &otherThreadGotIn, 1, {0, 0.0f}, 0, 0);
    EXPECT_EQ(s->Wait(h), 1);
    EXPECT_TRUE(otherThreadGotIn.load());
}

// A submit that finds the scheduler lock held leaves its job to the holder. Whatever takes the
// lock after the submit returned must see the job in, and one thread's jobs go in in the order
// it submitted them: with equal keys that order decides the heap's places, so the run order
// under a busy lock must be the quiet one.
TEST_P(SchedulerFixture, SubmitsWhileTheLockIsBusyGoInInOrderBeforeTheNextLockedStep)
{
    constexpr int kJobs = 300;
    auto runOrder = [&](bool busy) {
        EXPECT_TRUE(Settled(s)) << "the last run's workers have let their slots go";
        Gate gate;
        JobHandle gateHandle;
        gate.SubmitHolder(s, 0, {100, 0.0f}, gateHandle);
        std::atomic<bool> stop{false};
        std::vector<std::thread> hammers;
        for (int t = 0; busy && t < 3; ++t)
            hammers.emplace_back([&] {
                while (!stop.load())
                    s->GetRunning(1);
            });
        std::mutex lock;
        std::vector<int> order;
        std::vector<JobHandle> handles;
        for (int i = 0; i < kJobs; ++i)
        {
            // Three groups of equal keys, submitted interleaved.
            auto j = new TestJob(0, 0, {i % 3, 0.0f}, 0, [&, i](TestJob*, JobThread*) {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(i);
                return nullptr;
            });
            handles.push_back(JobHandle::Adopt(j));
            s->Submit(j, true);
            // Runs of submits without a locked step between: a busy lock collects several.
            if (i % 6 == 5)
            {
                EXPECT_EQ(s->GetQueuedCount(0), i + 1) << "submitted before this locked step";
            }
        }
        stop = true;
        for (auto& t : hammers)
            t.join();
        gate.Open();
        JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
        EXPECT_EQ(s->Wait(all), 1);
        s->Wait(gateHandle);
        return order;
    };
    const std::vector<int> quiet = runOrder(false);
    ASSERT_EQ(quiet.size(), size_t(kJobs));
    EXPECT_EQ(runOrder(true), quiet);
}

// Many threads submitting small jobs at once: each job runs once, and the workers settle.
TEST_P(SchedulerFixture, ConcurrentSubmittersRunEveryJobOnce)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::vector<std::thread> submitters;
    std::vector<std::vector<JobHandle>> handles(kThreads);
    for (int t = 0; t < kThreads; ++t)
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                handles[size_t(t)].push_back(s->StartGenericJob(
                    [](void* p, JobThread*) { static_cast<std::atomic<int>*>(p)->fetch_add(1); },
                    &runs[size_t(t * kPerThread + i)], 1, {0, 0.0f}, uint64_t(i), 0));
        });
    for (auto& t : submitters)
        t.join();
    for (auto& list : handles)
    {
        JobHandle all = JobScheduler::MakeHandle(list.data(), static_cast<uint32_t>(list.size()));
        EXPECT_EQ(s->Wait(all), 1);
    }
    int wrong = 0;
    for (auto& r : runs)
        wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(Settled(s));
    EXPECT_EQ(s->GetQueuedCount(1), 0);
}

// Behind tiny jobs a worker may park with its slot while another keeps up. A job that waits,
// outside the scheduler, for the job queued right after it still sees that one start (a parked
// worker comes back once the others stop finishing jobs), and the slots are all given up once
// the queue is empty.
TEST_P(SchedulerFixture, ParkedWorkersComeBackWhenTheOthersStop)
{
    if (GetParam() < 2)
        GTEST_SKIP() << "needs a second queue-1 slot";
    struct Pair
    {
        std::atomic<bool> mSecondStarted{false};
        std::atomic<bool> mFirstSawIt{false};
    };
    for (int round = 0; round < 4; ++round)
    {
        constexpr int kTiny = 20000;
        std::atomic<int> tiny{0};
        Pair pair;
        std::vector<JobHandle> handles;
        uint64_t key = 0;
        // Queued behind a pause, so that every worker finds a backlog of tiny jobs.
        s->PauseQueue(1);
        for (int i = 0; i < kTiny; ++i)
            handles.push_back(s->StartGenericJob(
                [](void* p, JobThread*) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &tiny, 1, {0, 0.0f},
                key++, 0));
        handles.push_back(s->StartGenericJob(
            [](void* p, JobThread*) {
                Pair* pair = static_cast<Pair*>(p);
                // The bound only turns a lost slot into a failure.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!pair->mSecondStarted.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                pair->mFirstSawIt = pair->mSecondStarted.load();
            },
            &pair, 1, {0, 0.0f}, key++, 0));
        handles.push_back(s->StartGenericJob([](void* p, JobThread*) { static_cast<Pair*>(p)->mSecondStarted = true; },
                                             &pair, 1, {0, 0.0f}, key++, 0));
        s->ResumeQueue(1);
        JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
        EXPECT_EQ(s->Wait(all), 1);
        EXPECT_TRUE(pair.mFirstSawIt.load()) << "round " << round;
        EXPECT_EQ(tiny.load(), kTiny);
    }
    EXPECT_TRUE(Settled(s));
    EXPECT_EQ(s->GetQueuedCount(1), 0);
}

// Behind a queue whose one slot is taken, submits leave their jobs for a later holder of the
// lock; more of them than the submitted ring holds make a submit take the lock to make room.
// Every job is counted queued at once and they run in their order.
TEST_P(SchedulerFixture, ManyJobsBehindAFullQueueGoInInOrder)
{
    Gate gate;
    JobHandle gateHandle;
    gate.SubmitHolder(s, 0, {0, 0.0f}, gateHandle);
    constexpr int kJobs = 10000;
    struct Record
    {
        std::vector<int> order;
    } record;
    record.order.reserve(kJobs);
    std::vector<int> ids(kJobs);
    std::vector<JobHandle> handles;
    for (int i = 0; i < kJobs; ++i)
    {
        ids[size_t(i)] = i;
        // Queue 0 runs one job at a time: the record needs no lock.
        handles.push_back(s->StartGenericJob(
            [](void* p, JobThread*) {
                const int id = *static_cast<int*>(p);
                sRecordOrder->push_back(id);
            },
            &ids[size_t(i)], 0, {0, 0.0f}, uint64_t(i + 1), 0));
        ASSERT_EQ(handles.back().GetJob(0)->GetState() & 8u, 8u) << i;
    }
    sRecordOrder = &record.order;
    EXPECT_EQ(s->GetQueuedCount(0), kJobs);
    gate.Open();
    JobHandle all = JobScheduler::MakeHandle(handles.data(), static_cast<uint32_t>(handles.size()));
    EXPECT_EQ(s->Wait(all), 1);
    s->Wait(gateHandle);
    sRecordOrder = nullptr;
    ASSERT_EQ(record.order.size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(record.order[size_t(i)], i);
    EXPECT_TRUE(Settled(s));
}

TEST(JobSchedulerLife, InitializeIsIdempotentAndShutdownLeavesQueuedJobs)
{
    ThreadContext::InitializeMainThread();
    Host::SetLogicalProcessorCountOverride(1);
    EXPECT_FALSE(JobScheduler::Exists());
    JobScheduler::Initialize();
    JobScheduler* first = JobScheduler::Get();
    JobScheduler::Initialize();
    EXPECT_EQ(JobScheduler::Get(), first);
    first->PauseQueue(2);
    TestJob* queued = new TestJob(2, 0, {0, 0.0f}, 0);
    JobHandle h = JobHandle::Adopt(queued);
    first->Submit(queued, true);
    first->ResumeQueue(2);
    first->Wait(h);
    EXPECT_EQ(queued->mRuns.load(), 1);
    JobScheduler::Shutdown();
    EXPECT_FALSE(JobScheduler::Exists());
    Host::SetLogicalProcessorCountOverride(0);
}

// Work left at shutdown is dropped, never run: queued jobs and the jobs waiting for them finish
// with result 2, the queued ones in the order they would have run, and every record goes with
// its last handle. Global-limited jobs stay queued here: no global limit has been set.
TEST(JobSchedulerLife, ShutdownDropsQueuedAndWaitingJobsAndFreesTheirRecords)
{
    ThreadContext::InitializeMainThread();
    Host::SetLogicalProcessorCountOverride(1);
    JobScheduler::Initialize();
    JobScheduler* s = JobScheduler::Get();
    const int destroyedBefore = sTestJobsDestroyed.load();

    TestJob* low = new TestJob(1, eJobFlag_GlobalLimit, {0, 0.0f}, 1);
    TestJob* high = new TestJob(1, eJobFlag_GlobalLimit, {5, 0.0f}, 2);
    JobHandle hLow = JobHandle::Adopt(low), hHigh = JobHandle::Adopt(high);
    s->Submit(low, true);
    s->Submit(high, true);
    // Waiting: on one queued job (its dependency stored), on both (only if they succeed), and
    // a chain of two behind the first waiter. Only the chain's end keeps a handle.
    TestJob* afterLow = new TestJob(1, eJobFlag_StoreDependency, {0, 0.0f}, 3);
    JobHandle hAfterLow = JobHandle::Adopt(afterLow);
    s->SubmitAfter(afterLow, hLow, true);
    TestJob* afterBoth = new TestJob(1, 0, {0, 0.0f}, 4);
    JobHandle hAfterBoth = JobHandle::Adopt(afterBoth);
    {
        const JobHandle pair[2] = {hLow, hHigh};
        s->SubmitAfterIfSucceeded(afterBoth, JobScheduler::MakeHandle(pair, 2), false);
    }
    TestJob* chainEnd = new TestJob(1, 0, {0, 0.0f}, 5);
    JobHandle hChainEnd = JobHandle::Adopt(chainEnd);
    s->SubmitAfter(chainEnd, hAfterLow, false);
    hAfterLow.Clear();
    hAfterBoth.Clear();

    std::vector<char> dropped;
    auto note = [](void* order, int32_t result) -> Job* {
        static_cast<std::vector<char>*>(order)->push_back(result == eJobResult_Failed ? 'f' : '?');
        return nullptr;
    };
    std::vector<char> lowOrder, highOrder;
    s->WhenAllDone(hLow, note, &lowOrder);
    s->WhenAllDone(hHigh, note, &highOrder);
    s->WhenAllDone(hHigh, [](void* order, int32_t) -> Job* {
        static_cast<std::vector<char>*>(order)->push_back('h');
        return nullptr;
    }, &dropped);
    s->WhenAllDone(hLow, [](void* order, int32_t) -> Job* {
        static_cast<std::vector<char>*>(order)->push_back('l');
        return nullptr;
    }, &dropped);
    EXPECT_EQ(s->GetQueuedCount(1), 2);
    EXPECT_EQ(sTestJobsDestroyed.load(), destroyedBefore);

    JobScheduler::Shutdown();
    EXPECT_EQ(dropped, (std::vector<char>{'h', 'l'})) << "the higher priority goes first";
    EXPECT_EQ(lowOrder, std::vector<char>{'f'});
    EXPECT_EQ(highOrder, std::vector<char>{'f'});
    for (TestJob* j : {low, high, chainEnd})
    {
        EXPECT_TRUE(j->IsDone());
        EXPECT_EQ(j->GetResult(), eJobResult_Failed);
        EXPECT_EQ(j->mRuns.load(), 0);
    }
    // The two waiters without a handle are gone already; the rest go with their handles.
    EXPECT_EQ(sTestJobsDestroyed.load(), destroyedBefore + 2);
    hLow.Clear();
    hHigh.Clear();
    hChainEnd.Clear();
    EXPECT_EQ(sTestJobsDestroyed.load(), destroyedBefore + 5);
    Host::SetLogicalProcessorCountOverride(0);
}

// A job that waits inside itself for queued work when shutdown begins is resumed by that work's
// drop (result 2) and ends, so the shutdown's join returns.
TEST(JobSchedulerLife, ShutdownResumesAJobWaitingForQueuedWork)
{
    ThreadContext::InitializeMainThread();
    Host::SetLogicalProcessorCountOverride(1);
    JobScheduler::Initialize();
    JobScheduler* s = JobScheduler::Get();
    TestJob* never = new TestJob(1, eJobFlag_GlobalLimit, {0, 0.0f}, 0); // no global limit: stays queued
    JobHandle hNever = JobHandle::Adopt(never);
    s->Submit(never, true);
    Gate started;
    std::atomic<int32_t> seen{0};
    TestJob* waiter = new TestJob(0, 0, {0, 0.0f}, 0, [&](TestJob*, JobThread* worker) -> Job* {
        started.Open();
        seen = JobScheduler::Get()->Wait(hNever, worker);
        return nullptr;
    });
    JobHandle hWaiter = JobHandle::Adopt(waiter);
    s->Submit(waiter, true);
    started.mEvent.Wait();
    JobScheduler::Shutdown();
    EXPECT_EQ(seen.load(), eJobResult_Failed);
    EXPECT_EQ(waiter->mRuns.load(), 1);
    EXPECT_EQ(waiter->GetResult(), eJobResult_Success);
    EXPECT_EQ(never->mRuns.load(), 0);
    Host::SetLogicalProcessorCountOverride(0);
}
