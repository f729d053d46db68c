/*
 * Drives the default two-thread pool, and one pool made by hand, through queuing, batching,
 * pausing and shutdown. Items that block on events hold pool threads at a known point, so that
 * idle and pending counts can be read without a race. The fixture creates the default pool for
 * each test and destroys it afterwards. Most tests destroy it earlier themselves, because
 * destruction runs what is queued and stops the threads: after it the counters are final and no
 * item still points at the test's local data.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "core/ThreadEvent.h"
#include "core/ThreadPool.h"

namespace
{
// One blocking item's state. The item sets mStarted once it is on a thread and then stays there
// until the test sets mGo, so waiting on mStarted proves that one pool thread is occupied.
struct Gated
{
    ThreadEvent mStarted;
    ThreadEvent mGo;
    std::atomic<int> mRuns{0};
    bool mOnPoolThread = false;
    std::string mThreadName;
    Gated()
    {
        mStarted.Create(false);
        mGo.Create(false);
    }
};

// The name is stored before mStarted is set, and mRuns is raised after the gate, so a count of 1
// means the item ran to its end and not just that it was picked up.
void GatedItem(void* p)
{
    Gated* g = static_cast<Gated*>(p);
    g->mThreadName = ThreadContext::GetCurrentName();
    g->mStarted.Set();
    g->mGo.Wait();
    g->mRuns++;
}

void CountItem(void* p)
{
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
}

class DefaultPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ThreadPool::CreateDefault();
        pool = static_cast<ThreadPool_Default*>(ThreadPool::Get(0));
        ASSERT_NE(pool, nullptr);
    }
    // Also runs after tests that have already destroyed the pool, so a second DestroyDefault has
    // to be harmless.
    void TearDown() override { ThreadPool::DestroyDefault(); }
    ThreadPool_Default* pool = nullptr;
};
} // namespace

TEST_F(DefaultPool, ShapeOfTheDefaultPool)
{
    ThreadPool::CreateDefault(); // already there: unchanged
    EXPECT_EQ(ThreadPool::Get(0), pool);
    EXPECT_EQ(ThreadPool::Get(1), nullptr);
    EXPECT_EQ(ThreadPool::Get(-1), nullptr);
    EXPECT_EQ(ThreadPool::Get(ThreadPool::kMaxPools), nullptr);
    EXPECT_EQ(pool->GetName(), "HTTP");
    EXPECT_EQ(pool->GetThreadCount(), 2);
    EXPECT_EQ(pool->GetStartedThreadCount(), 2);
    EXPECT_EQ(pool->GetIdleThreadCount(), 2);
    EXPECT_EQ(pool->GetSetting(), 1);
    EXPECT_TRUE(pool->SetSetting(7));
    EXPECT_EQ(pool->GetSetting(), 7);
    const char* names[] = {"ThreadPool_HTTP_0", "ThreadPool_HTTP_1"};
    for (int i = 0; i < 2; ++i)
    {
        Thread* t = pool->GetThread(i);
        EXPECT_EQ(t->GetName(), names[i]);
        EXPECT_EQ(t->GetDescription().mStackSize, 0x20000);
        EXPECT_EQ(t->GetDescription().mTempStackSize, 0x4000);
        EXPECT_EQ(t->GetDescription().mPlatformWordA, 2);
        EXPECT_EQ(t->GetDescription().mPlatformWordB, i);
    }
    // Lowering the target keeps the threads; raising it adds more.
    pool->SetThreadCount(1, 0);
    // The target is now 1, yet both running threads stay.
    EXPECT_EQ(pool->GetStartedThreadCount(), 2);
    // Applies to threads created from here on: thread 2 gets 0x1000, while threads 0 and 1 were
    // checked above with 0x4000.
    pool->SetTempStackSize(0x1000);
    pool->SetThreadCount(3, 0);
    EXPECT_EQ(pool->GetStartedThreadCount(), 3);
    EXPECT_EQ(pool->GetThread(2)->GetName(), "ThreadPool_HTTP_2");
    EXPECT_EQ(pool->GetThread(2)->GetDescription().mTempStackSize, 0x1000);
}

TEST_F(DefaultPool, ThirdItemWaitsForAFreeThread)
{
    Gated a, b;
    std::atomic<int> third{0};
    pool->QueueWorkItem(&GatedItem, &a);
    pool->QueueWorkItem(&GatedItem, &b);
    // Both waits are needed before the counts are read; without them an item could still be in the
    // queue and the idle count could be above 0.
    a.mStarted.Wait();
    b.mStarted.Wait();
    EXPECT_EQ(pool->GetIdleThreadCount(), 0);
    pool->QueueWorkItem(&CountItem, &third);
    EXPECT_EQ(pool->GetPendingCount(), 1) << "both threads are busy";
    EXPECT_EQ(third.load(), 0);
    a.mGo.Set();
    b.mGo.Set();
    ThreadPool::DestroyDefault(); // runs what is queued, then stops
    EXPECT_EQ(third.load(), 1);
    EXPECT_EQ(a.mRuns.load() + b.mRuns.load(), 2);
    // Either thread may have taken the item, so just the common prefix is compared.
    EXPECT_EQ(a.mThreadName.rfind("ThreadPool_HTTP_", 0), 0u);
}

TEST_F(DefaultPool, IdleCountWhileOneItemRuns)
{
    Gated a;
    pool->QueueWorkItem(&GatedItem, &a);
    a.mStarted.Wait();
    EXPECT_EQ(pool->GetIdleThreadCount(), 1);
    a.mGo.Set();
    ThreadPool::DestroyDefault(); // before the item's data goes out of scope
    EXPECT_EQ(a.mRuns.load(), 1);
}

TEST_F(DefaultPool, DestroyRunsEveryQueuedItemFirst)
{
    std::atomic<int> count{0};
    Gated gate[2];
    // The gated items go in first, so the counters pile up behind them instead of being drained
    // while the loop is still queuing.
    pool->QueueWorkItem(&GatedItem, &gate[0]);
    pool->QueueWorkItem(&GatedItem, &gate[1]);
    for (int i = 0; i < 500; ++i)
        pool->QueueWorkItem(&CountItem, &count);
    pool->QueueWorkItem(nullptr, nullptr); // taken and freed without a call
    gate[0].mGo.Set();
    gate[1].mGo.Set();
    ThreadPool::DestroyDefault();
    EXPECT_EQ(count.load(), 500);
}

TEST_F(DefaultPool, BatchesKeepTheirOrder)
{
    std::mutex lock;
    std::vector<int> order;
    struct Arg
    {
        std::mutex* lock;
        std::vector<int>* order;
        int id;
    };
    // Filled completely before an element's address is taken, since growth of the vector would
    // move the elements and leave queued pointers dangling.
    std::vector<Arg> args;
    for (int i = 0; i < 20; ++i)
        args.push_back({&lock, &order, i});
    auto record = [](void* p) {
        Arg* a = static_cast<Arg*>(p);
        std::lock_guard<std::mutex> g(*a->lock);
        a->order->push_back(a->id);
    };
    {
        // One thread, so the order of starting is the order of running.
        ThreadPool_Default single("Single");
        single.SetThreadCount(1, 0);
        single.QueueWorkItem(record, &args[0]);
        ThreadPoolBatch batch;
        for (int i = 1; i < 20; ++i)
            EXPECT_TRUE(single.AddToBatch(batch, record, &args[i]));
        EXPECT_EQ(batch.mCount, 19);
        single.QueueBatch(batch);
        // Queuing a batch hands its items to the pool and leaves the batch empty; queuing an empty
        // one is accepted too.
        EXPECT_EQ(batch.mCount, 0);
        ThreadPoolBatch empty;
        single.QueueBatch(empty);
    } // destruction runs everything queued
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// Pauses are counted: two calls bring the depth to 2, the first Resume to 1, and the item may
// start when the second brings it to 0.
TEST_F(DefaultPool, NestedPauseReleasesOnlyOnTheLastResume)
{
    std::atomic<int> count{0};
    pool->Pause();
    pool->Pause(); // nested: returns at once
    pool->QueueWorkItem(&CountItem, &count);
    EXPECT_EQ(pool->GetPendingCount(), 1) << "every thread is parked";
    pool->Resume();
    EXPECT_EQ(pool->GetPendingCount(), 1) << "still paused after the inner resume";
    EXPECT_EQ(count.load(), 0);
    pool->Resume();
    ThreadPool::DestroyDefault();
    EXPECT_EQ(count.load(), 1);
}

TEST_F(DefaultPool, PauseCyclesUnderLoadNeverStallOrLoseItems)
{
    // Items and pauses race for the same wake-ups; the countdown must never go below zero and
    // a thread that wakes without an item must wait again.
    std::atomic<int> count{0};
    int queued = 0;
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        for (int i = 0; i < cycle % 7; ++i, ++queued)
            pool->QueueWorkItem(&CountItem, &count);
        pool->Pause();
        // Every third cycle also queues while the pool is paused. Over 200 cycles the loop above
        // adds 594 items and this branch 67, so 661 must have run at the end.
        if (cycle % 3 == 0)
        {
            pool->QueueWorkItem(&CountItem, &count);
            ++queued;
        }
        pool->Resume();
    }
    ThreadPool::DestroyDefault();
    EXPECT_EQ(count.load(), queued);
}

// The outer item blocks its thread until the inner one has run. If the pool held its lock during
// an item, the nested QueueWorkItem or the second thread would block and the test would hang.
TEST_F(DefaultPool, NoLockIsHeldWhileAnItemRuns)
{
    struct Arg
    {
        ThreadPool_Default* pool;
        std::atomic<int> inner{0};
        ThreadEvent done;
    } arg;
    arg.pool = pool;
    arg.done.Create(false);
    pool->QueueWorkItem([](void* p) {
        Arg* a = static_cast<Arg*>(p);
        // The other pool thread takes this item while the first one still runs.
        a->pool->QueueWorkItem([](void* q) {
            Arg* b = static_cast<Arg*>(q);
            b->inner++;
            b->done.Set();
        }, a);
        a->done.Wait();
    }, &arg);
    ThreadPool::DestroyDefault();
    EXPECT_EQ(arg.inner.load(), 1);
}

TEST_F(DefaultPool, TheSharedStoreKeepsFinishedItemsUntilItIsDestroyed)
{
    ThreadPoolStore::Create();
    ASSERT_TRUE(ThreadPoolStore::Exists());
    std::atomic<int> count{0};
    // Both threads held, so that no item finishes (and is reused) while the others are queued.
    Gated held[2];
    pool->QueueWorkItem(&GatedItem, &held[0]);
    pool->QueueWorkItem(&GatedItem, &held[1]);
    held[0].mStarted.Wait();
    held[1].mStarted.Wait();
    // With the two held items, 302 are outstanding at once, more than the store keeps, so handing
    // them back reaches its limit.
    for (int i = 0; i < 300; ++i)
        pool->QueueWorkItem(&CountItem, &count);
    held[0].mGo.Set();
    held[1].mGo.Set();
    ThreadPool::DestroyDefault(); // runs every item, each handed back to the store
    EXPECT_EQ(count.load(), 300);
    EXPECT_EQ(ThreadPoolStore::GetKeptCount(), ThreadPoolStore::kMaxKeptItems) << "the store is bounded";
    // A new pool takes its items from the store.
    ThreadPool::CreateDefault();
    pool = static_cast<ThreadPool_Default*>(ThreadPool::Get(0));
    Gated gate;
    pool->QueueWorkItem(&GatedItem, &gate);
    gate.mStarted.Wait();
    // The running item is still in use, so the store is exactly one short of full.
    EXPECT_EQ(ThreadPoolStore::GetKeptCount(), ThreadPoolStore::kMaxKeptItems - 1);
    // Destroying the store while an item runs: that item goes back to the heap when it ends.
    ThreadPoolStore::Destroy();
    EXPECT_FALSE(ThreadPoolStore::Exists());
    EXPECT_EQ(ThreadPoolStore::GetKeptCount(), 0);
    gate.mGo.Set();
    ThreadPool::DestroyDefault();
    EXPECT_EQ(gate.mRuns.load(), 1);
}
