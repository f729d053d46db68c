#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Host/os/HostClock.h"
#include "core/MTQueuedAction.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"

namespace
{
std::vector<int>* sRunOrder = nullptr;

class RecordAction : public MTQueuedAction
{
public:
    explicit RecordAction(int id) : mId(id) {}
    void Execute() override
    {
        mRanOnMain = Thread::IsMainThread();
        mResult = mId * 10;
        if (sRunOrder)
            sRunOrder->push_back(mId);
    }
    void* GetResult() override { return &mResult; }
    int mId;
    int mResult = -1;
    bool mRanOnMain = false;
};

class CountingCondition : public MTQACondition
{
public:
    explicit CountingCondition(bool value) : mValue(value) {}
    bool IsSatisfied() override
    {
        ++mAsked;
        return mValue;
    }
    bool mValue;
    int mAsked = 0;
};

class QueuedActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ASSERT_TRUE(Thread::IsMainThread());
        MTQueuedAction::Initialize();
        MTQueuedAction::Shutdown();
        sRunOrder = &mOrder;
    }
    void TearDown() override
    {
        sRunOrder = nullptr;
        MTQueuedAction::Shutdown();
        Host::SetPerformanceCounterSource(nullptr);
    }
    std::vector<int> mOrder;
};
} // namespace

TEST_F(QueuedActions, RunDueRunsAtMostCountInOrder)
{
    const struct
    {
        int count;
        int ready;
        int ran;
    } rows[] = {{6, 10, 6}, {6, 3, 3}, {0, 5, 0}, {1, 1, 1}, {64, 70, 64}};
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetWaiting();
    for (const auto& row : rows)
    {
        mOrder.clear();
        q->Clear();
        for (int i = 0; i < row.ready; ++i)
            q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(i)));
        q->RunDue(row.count);
        EXPECT_EQ(static_cast<int>(mOrder.size()), row.ran) << row.count << "/" << row.ready;
        EXPECT_EQ(q->GetPendingCount(), row.ready - row.ran) << row.count << "/" << row.ready;
        for (int i = 0; i < static_cast<int>(mOrder.size()); ++i)
            EXPECT_EQ(mOrder[i], i);
    }
}

TEST_F(QueuedActions, RetryAtFrontStopsAtAFailingCondition)
{
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetWaiting();
    MTQRef<MTQueuedAction> blocked(new RecordAction(0));
    CountingCondition* cond = new CountingCondition(false);
    blocked->SetCondition(MTQRef<MTQACondition>(cond));
    q->Enqueue(blocked);
    for (int i = 1; i < 4; ++i)
        q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(i)));
    q->RunDue(6);
    EXPECT_TRUE(mOrder.empty());
    EXPECT_EQ(cond->mAsked, 1);
    q->RunDue(6);
    EXPECT_EQ(cond->mAsked, 2) << "tested first again";
    EXPECT_EQ(q->GetPendingCount(), 4);
    cond->mValue = true;
    q->RunDue(6);
    const std::vector<int> expected = {0, 1, 2, 3};
    EXPECT_EQ(mOrder, expected);
}

TEST_F(QueuedActions, RotateToBackLetsOthersPass)
{
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetConditional();
    MTQRef<MTQueuedAction> blocked(new RecordAction(0));
    CountingCondition* cond = new CountingCondition(false);
    blocked->SetCondition(MTQRef<MTQACondition>(cond));
    const int32_t firstSequence = q->Enqueue(blocked);
    q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(1)));
    q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(2)));
    q->RunDue(6);
    EXPECT_TRUE(mOrder.empty()) << "the call stops at the failing action";
    EXPECT_GT(blocked->GetSequence(), firstSequence) << "a new sequence number at the back";
    q->RunDue(6);
    EXPECT_EQ(mOrder, (std::vector<int>{1, 2}));
    EXPECT_EQ(q->GetPendingCount(), 1);
    cond->mValue = true;
    q->RunDue(6);
    EXPECT_EQ(mOrder, (std::vector<int>{1, 2, 0}));
}

TEST_F(QueuedActions, PostOnTheMainThread)
{
    MTQRef<RecordAction> now(new RecordAction(7));
    MTQueuedAction::Post(now);
    EXPECT_TRUE(now->IsDone());
    EXPECT_TRUE(now->mRanOnMain);
    EXPECT_EQ(now->GetSequence(), MTQueuedAction::kNotQueued);
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetHistoryCount(), 0) << "never recorded";
    EXPECT_EQ(MTQueuedActionQueue::GetConditional()->GetPendingCount(), 0);

    MTQRef<RecordAction> later(new RecordAction(8));
    CountingCondition* cond = new CountingCondition(false);
    MTQueuedAction::Post(later, MTQRef<MTQACondition>(cond));
    EXPECT_FALSE(later->IsDone());
    EXPECT_EQ(MTQueuedActionQueue::GetConditional()->GetPendingCount(), 1);
    cond->mValue = true;
    MTQueuedAction::RunDueConditional();
    EXPECT_TRUE(later->IsDone());
    EXPECT_NE(later->GetSequence(), MTQueuedAction::kNotQueued);
    void* result = nullptr;
    EXPECT_EQ(MTQueuedAction::GetResult(later->GetSequence(), &result), 1) << "recorded in the waiting history";
    EXPECT_EQ(*static_cast<int*>(result), 80);

    MTQRef<RecordAction> direct(new RecordAction(9));
    EXPECT_EQ(MTQueuedAction::QueueAndWait(direct), MTQueuedAction::kNotQueued);
    EXPECT_TRUE(direct->IsDone());
}

TEST_F(QueuedActions, HistoryKeepsTheNewest64)
{
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetWaiting();
    std::vector<int32_t> sequences;
    for (int i = 0; i < 65; ++i)
        sequences.push_back(q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(i))));
    q->RunDue(64);
    EXPECT_EQ(q->GetHistoryCount(), 64);
    void* result = nullptr;
    EXPECT_EQ(MTQueuedAction::GetResult(sequences[0], &result), 1);
    q->RunDue(64); // the 65th
    EXPECT_EQ(q->GetHistoryCount(), 64);
    EXPECT_EQ(q->GetLastRunSequence(), sequences[64]);
    EXPECT_EQ(MTQueuedAction::GetResult(sequences[0], &result), 0) << "oldest dropped";
    EXPECT_EQ(MTQueuedAction::GetResult(sequences[1], &result), 1);
    EXPECT_EQ(*static_cast<int*>(result), 10);
    EXPECT_EQ(MTQueuedAction::GetResult(-5, &result), 0);
}

TEST_F(QueuedActions, CompositeConditionsShortCircuit)
{
    const struct
    {
        bool a, b;
        bool andResult;
        int andAskedB;
        bool orResult;
        int orAskedB;
    } rows[] = {
        {false, true, false, 0, true, 1},
        {true, false, false, 1, true, 0},
        {true, true, true, 1, true, 0},
        {false, false, false, 0, false, 1},
    };
    for (const auto& row : rows)
    {
        CountingCondition* a1 = new CountingCondition(row.a);
        CountingCondition* b1 = new CountingCondition(row.b);
        MTQRef<MTQACondition> andC = ANDCondition::Create(MTQRef<MTQACondition>(a1), MTQRef<MTQACondition>(b1));
        EXPECT_EQ(andC->IsSatisfied(), row.andResult);
        EXPECT_EQ(b1->mAsked, row.andAskedB);
        CountingCondition* a2 = new CountingCondition(row.a);
        CountingCondition* b2 = new CountingCondition(row.b);
        MTQRef<MTQACondition> orC = ORCondition::Create(MTQRef<MTQACondition>(a2), MTQRef<MTQACondition>(b2));
        EXPECT_EQ(orC->IsSatisfied(), row.orResult);
        EXPECT_EQ(b2->mAsked, row.orAskedB);
        EXPECT_EQ(NOTCondition::Create(MTQRef<MTQACondition>(new CountingCondition(row.a)))->IsSatisfied(), !row.a);
    }
    EXPECT_TRUE(AlwaysTrueCondition::Create()->IsSatisfied());
}

namespace
{
int64_t sFakeTicks = 0;
int64_t FakeCounter()
{
    return sFakeTicks;
}
} // namespace

TEST_F(QueuedActions, TimerConditionUsesThePerformanceCounter)
{
    sFakeTicks = 1000;
    Host::SetPerformanceCounterSource(&FakeCounter);
    const int64_t freq = SystemTimer::GetFrequency();
    MTQRef<MTQACondition> timer = TimerCondition::Create(0.5f);
    const struct
    {
        double seconds;
        bool satisfied;
    } rows[] = {{0.0, false}, {0.25, false}, {0.49, false}, {0.5, true}, {3.0, true}};
    for (const auto& row : rows)
    {
        sFakeTicks = 1000 + static_cast<int64_t>(row.seconds * static_cast<double>(freq));
        EXPECT_EQ(timer->IsSatisfied(), row.satisfied) << row.seconds;
    }
}

TEST_F(QueuedActions, EachWaiterGetsItsOwnResult)
{
    // Several threads wait at once; each must wake for its own action and read its own result,
    // even after far more than 64 later actions have pushed it out of the history.
    constexpr int kThreads = 6;
    std::atomic<int> done{0};
    std::atomic<bool> readNow{false};
    struct Slot
    {
        MTQRef<RecordAction> action;
        int32_t sequence = 0;
        int result = -1;
        int historyStatus = -1;
        bool ranOnMain = false;
    };
    std::vector<Slot> slots(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        threads.emplace_back([&, i] {
            slots[i].action = MTQRef<RecordAction>(new RecordAction(100 + i));
            slots[i].sequence = MTQueuedAction::QueueAndWait(slots[i].action);
            done++;
            while (!readNow.load())
                std::this_thread::yield();
            slots[i].result = *static_cast<int*>(slots[i].action->GetResult());
            slots[i].ranOnMain = slots[i].action->mRanOnMain;
            void* r = nullptr;
            slots[i].historyStatus = MTQueuedAction::GetResult(slots[i].sequence, &r);
        });
    }
    while (done.load() < kThreads)
        MTQueuedAction::RunDueWaiting(6);
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetWaiting();
    for (int i = 0; i < 100; ++i)
        q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(i)));
    while (q->GetPendingCount())
        MTQueuedAction::RunDueWaiting(6);
    readNow = true;
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(slots[i].result, (100 + i) * 10) << i;
        EXPECT_TRUE(slots[i].ranOnMain) << i;
        EXPECT_EQ(slots[i].historyStatus, 0) << "pushed out of the history, yet the waiter has its result";
    }
}

TEST_F(QueuedActions, EnsureSkipReturnsAfterEarlierActions)
{
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetWaiting();
    for (int i = 0; i < 10; ++i)
        q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(i)));
    std::atomic<bool> returned{false};
    std::atomic<size_t> seenAtReturn{0};
    std::thread t([&] {
        EnsureSkip::Run();
        returned = true;
    });
    while (!returned.load())
    {
        MTQueuedAction::RunDueWaiting(6);
        if (!returned.load())
            seenAtReturn = mOrder.size();
    }
    t.join();
    EXPECT_EQ(mOrder.size(), 10u);
    // On the main thread it runs the due actions itself.
    q->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(50)));
    EnsureSkip::Run();
    EXPECT_EQ(mOrder.size(), 11u);
    EXPECT_EQ(q->GetPendingCount(), 0);
}

TEST_F(QueuedActions, NoLockIsHeldWhileAnActionRuns)
{
    class Probe : public MTQueuedAction
    {
    public:
        void Execute() override
        {
            // Another thread queues and counts while this action runs.
            std::thread t([this] {
                MTQueuedActionQueue::GetWaiting()->Enqueue(MTQRef<MTQueuedAction>(new RecordAction(1)));
                mPendingSeen = MTQueuedActionQueue::GetWaiting()->GetPendingCount();
                void* r = nullptr;
                MTQueuedAction::GetResult(0, &r);
            });
            t.join();
        }
        int mPendingSeen = -1;
    };
    MTQRef<Probe> probe(new Probe);
    MTQueuedActionQueue::GetWaiting()->Enqueue(probe);
    MTQueuedAction::RunDueWaiting(1);
    EXPECT_TRUE(probe->IsDone());
    EXPECT_EQ(probe->mPendingSeen, 1);
}

TEST_F(QueuedActions, BusyHandles)
{
    MTQueuedActionQueue* q = MTQueuedActionQueue::GetConditional();
    int recordA = 0, recordB = 0;
    MTQRef<MTQACondition> freeA = HandleFreeCondition::Create(&recordA, q);
    EXPECT_TRUE(freeA->IsSatisfied());
    q->MarkHandleBusy(&recordA);
    EXPECT_FALSE(freeA->IsSatisfied());
    EXPECT_TRUE(q->IsHandleBusy(&recordA));
    EXPECT_FALSE(q->IsHandleBusy(&recordB));

    std::atomic<bool> freed{false};
    std::thread waiter([&] {
        q->WaitUntilHandleFree(&recordA);
        freed = true;
    });
    q->MarkHandleBusy(&recordB);
    q->UnmarkHandleBusy(&recordB); // another handle: the waiter tests again and keeps waiting
    q->UnmarkHandleBusy(&recordA);
    waiter.join();
    EXPECT_TRUE(freed.load());
    EXPECT_TRUE(freeA->IsSatisfied());
    q->WaitUntilHandleFree(&recordA); // free already: returns at once
}
