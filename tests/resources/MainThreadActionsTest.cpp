// Another thread reads property keys and reverts handles through the main thread's queue; on the
// main thread the same calls do the work at once.
#include <atomic>
#include <thread>

#include "ResourceTestUtil.h"
#include "core/MTQueuedAction.h"
#include "core/Thread.h"
#include "resources/MainThreadActions.h"
#include "resources/PropertySet.h"

namespace {

class MainThreadActionsTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ResourceFixture::SetUp();
        MTQueuedAction::Shutdown();
    }
    void TearDown() override
    {
        MTQueuedAction::Shutdown();
        PropertySet::RunDeferredCallbacks();
        ResourceFixture::TearDown();
    }

    // Runs fn on another thread while the main thread works through the waiting queue.
    template <class F>
    void OnWorker(F fn)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fn();
            done = true;
        });
        while (!done.load())
        {
            MTQueuedAction::RunDueWaiting(6);
            std::this_thread::yield();
        }
        worker.join();
    }
};

TEST_F(MainThreadActionsTest, KeysAreReadOnTheMainThreadForEveryType)
{
    PropertySet set;
    set.SetKeyValue(Symbol("flag"), true);
    set.SetKeyValue(Symbol("count"), int32_t(42));
    set.SetKeyValue(Symbol("scale"), 2.5f);
    set.SetKeyValue(Symbol("wrong type"), int32_t(3));
    set.SetKeyValue(Symbol("text"), String("from the set"));

    struct Seen
    {
        bool mFoundText = false, mFoundFlag = false, mFoundCount = false, mFoundScale = false;
        bool mFoundMissing = true, mFoundWrongType = true;
        String mText;
        bool mFlag = false;
        int32_t mCount = 0;
        float mScale = 0.0f;
        float mUntouched = -1.0f;
    } seen;
    OnWorker([&] {
        ASSERT_FALSE(Thread::IsMainThread());
        seen.mFoundText = EnsureGetKeyValue<String>::Run(&set, Symbol("text"), seen.mText);
        seen.mFoundFlag = EnsureGetKeyValue<bool>::Run(&set, Symbol("flag"), seen.mFlag);
        seen.mFoundCount = EnsureGetKeyValue<int32_t>::Run(&set, Symbol("count"), seen.mCount);
        seen.mFoundScale = EnsureGetKeyValue<float>::Run(&set, Symbol("scale"), seen.mScale);
        seen.mFoundMissing = EnsureGetKeyValue<float>::Run(&set, Symbol("missing"), seen.mUntouched);
        seen.mFoundWrongType = EnsureGetKeyValue<float>::Run(&set, Symbol("wrong type"), seen.mUntouched);
    });
    EXPECT_TRUE(seen.mFoundText);
    EXPECT_EQ(seen.mText, String("from the set"));
    EXPECT_TRUE(seen.mFoundFlag);
    EXPECT_TRUE(seen.mFlag);
    EXPECT_TRUE(seen.mFoundCount);
    EXPECT_EQ(seen.mCount, 42);
    EXPECT_TRUE(seen.mFoundScale);
    EXPECT_FLOAT_EQ(seen.mScale, 2.5f);
    EXPECT_FALSE(seen.mFoundMissing);
    EXPECT_FALSE(seen.mFoundWrongType);
    EXPECT_FLOAT_EQ(seen.mUntouched, -1.0f);
    // Each read went through the waiting queue.
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetHistoryCount(), 6);
}

TEST_F(MainThreadActionsTest, OnTheMainThreadNothingIsQueued)
{
    PropertySet set;
    set.SetKeyValue(Symbol("count"), int32_t(7));
    int32_t count = 0;
    EXPECT_TRUE(EnsureGetKeyValue<int32_t>::Run(&set, Symbol("count"), count));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetHistoryCount(), 0);
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetPendingCount(), 0);
    EXPECT_FALSE(EnsureGetKeyValue<int32_t>::Run(nullptr, Symbol("count"), count));
}

TEST_F(MainThreadActionsTest, AResultOutlivesSixtyFourLaterActions)
{
    // The worker reads its answer after its action ran; a flood of other actions run right
    // behind it may push it out of the history first. Either way the answer is the right one.
    PropertySet set;
    set.SetKeyValue(Symbol("count"), int32_t(99));
    struct Nothing : MTQueuedAction
    {
        void Execute() override {}
    };
    int32_t count = 0;
    bool found = false;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        found = EnsureGetKeyValue<int32_t>::Run(&set, Symbol("count"), count);
        done = true;
    });
    while (MTQueuedActionQueue::GetWaiting()->GetPendingCount() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 100; ++i)
        MTQueuedActionQueue::GetWaiting()->Enqueue(MTQRef<MTQueuedAction>(new Nothing));
    MTQueuedAction::RunDueWaiting(200);
    worker.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(found);
    EXPECT_EQ(count, 99);
}

TEST_F(MainThreadActionsTest, ARevertFromAnotherThreadReloadsOnTheMainThread)
{
    ResourceTest::sLoadable[Symbol("revert.testres").GetCRC()] = 11;
    Handle<TestResource> h(Symbol("revert.testres"));
    ASSERT_NE(h.GetObject(), nullptr);
    EXPECT_EQ(h.GetObject()->mValue, 11);
    ResourceTest::sLoadable[Symbol("revert.testres").GetCRC()] = 12;
    bool reverted = false;
    OnWorker([&] { reverted = EnsureHandleObjectInfoReverted::Run(h.GetHandleObjectInfo()); });
    EXPECT_TRUE(reverted);
    EXPECT_EQ(h.GetObject()->mValue, 12);
    // On the main thread it reverts at once, answering the revert's result.
    ResourceTest::sLoadable.erase(Symbol("revert.testres").GetCRC());
    EXPECT_FALSE(EnsureHandleObjectInfoReverted::Run(h.GetHandleObjectInfo()));
    EXPECT_FALSE(EnsureHandleObjectInfoReverted::Run(nullptr));
}

} // namespace

namespace {

// Reverting a set from another thread is one action the main thread runs. (A set made at run
// time has nothing to read back, so it is gone after the revert and has no parents to revert.)
TEST_F(MainThreadActionsTest, ASetRevertedFromAnotherThreadRevertsOnTheMainThread)
{
    auto* pSet = static_cast<PropertySet*>(GetMetaClassDescription<PropertySet>()->New());
    Handle<PropertySet> hSet = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<PropertySet>(), pSet, false, ResourceAddress(Symbol("runtime.prop"), eResourceScheme_Locator));
    OnWorker([&] { PropertySet::RevertWithParents(hSet); });
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetHistoryCount(), 1);
    // On the main thread the same call queues nothing.
    PropertySet::RevertWithParents(hSet);
    EXPECT_EQ(MTQueuedActionQueue::GetWaiting()->GetHistoryCount(), 1);
}

} // namespace
