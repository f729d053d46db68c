// Playback controllers: the frame pass, time and wrapping, fades, trees, script release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "scene/Scene.h"

namespace
{
// Appends its tag to a shared log when called.
class Recorder final : public FunctionBase
{
public:
    // Copies the tag, so a caller may pass the c_str() of a temporary string. The log is only
    // pointed to and must outlive the controller that holds this callback.
    Recorder(std::vector<std::string>* pLog, const char* tag) : mpLog(pLog), mTag(tag) {}
    // Equality is identity: two recorders with the same tag and log still count as different
    // callbacks.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        // A call without a value leaves no entry, so each logged tag also shows that the
        // controller passed something to its callbacks.
        if (value)
            mpLog->push_back(mTag);
    }
    using FunctionBase::Call;

private:
    std::vector<std::string>* mpLog;
    std::string mTag;
};

// Runs a routine when called.
class Hook final : public FunctionBase
{
public:
    // Routines given here often capture locals by reference, so those locals must live until the
    // hook's last call.
    explicit Hook(std::function<void()> routine) : mRoutine(std::move(routine)) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void*, MetaClassDescription*) override { mRoutine(); }
    using FunctionBase::Call;

private:
    std::function<void()> mRoutine;
};

uint32_t PlaybackControllerBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

class PlaybackControllerTest : public ::testing::Test
{
protected:
    // The test's own Ptrs are gone by now, so this deletes its controllers, and their recorders
    // with them, before the log they point to is destroyed.
    void TearDown() override { PlaybackController::DeleteUnreferenced(); }

    // A controller held by the test.
    Ptr<PlaybackController> Make(float length, bool looping = false)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(length);
        c->SetLooping(looping);
        return c;
    }
    // Listens to all four callback lists. The log then shows the order in which the controller
    // calls them, which has nothing to do with the order of these lines. Play also logs "active",
    // which is why tests clear the log after it.
    void Record(PlaybackController& c)
    {
        c.mEndCallbacks.Add(new Recorder(&mLog, "end"));
        c.mActiveCallbacks.Add(new Recorder(&mLog, "active"));
        c.mCompleteCallbacks.Add(new Recorder(&mLog, "complete"));
        c.mFadeCallbacks.Add(new Recorder(&mLog, "fade"));
    }

    std::vector<std::string> mLog;
};

TEST_F(PlaybackControllerTest, AnUnreferencedControllerIsGoneAfterTheNextFrameEvenWhenPlayedOrPaused)
{
    const int32_t before = PlaybackController::GetCount();
    // Held by nothing but this raw pointer. The next pass deletes the controller even though it is
    // playing, so the pointer must not be used after that.
    PlaybackController* pLoose = new PlaybackController();
    pLoose->SetLength(1.0f);
    pLoose->Play();
    Ptr<PlaybackController> held = Make(1.0f);
    EXPECT_EQ(PlaybackController::GetCount(), before + 2);
    // A paused game (step 0) still collects.
    PlaybackController::UpdateAll(0.0f, 0.0f);
    EXPECT_EQ(PlaybackController::GetCount(), before + 1);
    held = nullptr;
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

TEST_F(PlaybackControllerTest, PlayWaitsOneFrameThenAdvancesByScaledSteps)
{
    Ptr<PlaybackController> c = Make(10.0f);
    c->mTimeScale = 2.0f;
    c->Play();
    EXPECT_TRUE(c->IsActive());
    // The pass after Play only clears the pending start and leaves the time at 0. The next one
    // moves it by 0.25 x 2 = 0.5.
    PlaybackController::UpdateAll(0.25f, 0.25f);
    EXPECT_EQ(c->mTime, 0.0f);
    EXPECT_FALSE(c->mFlags & PlaybackController::eFlagStartPending);
    PlaybackController::UpdateAll(0.25f, 0.25f);
    EXPECT_FLOAT_EQ(c->mTime, 0.5f);
    // No game time: nothing moves, nothing pending clears.
    PlaybackController::UpdateAll(0.0f, 0.5f);
    EXPECT_FLOAT_EQ(c->mTime, 0.5f);
}

// The loop count goes up in both directions. 0.9 + 2.5 = 3.4 takes off three lengths and lands on
// 0.4, while 0.1 - 0.3 = -0.2 adds one length, lands on 0.8 and also counts one loop.
TEST_F(PlaybackControllerTest, LoopingWrapsAndCountsLoops)
{
    struct Row
    {
        float mStart, mStep, mScale, mTime;
        int32_t mLoops;
    } const rows[] = {
        {0.9f, 0.3f, 1.0f, 0.2f, 1},
        {0.9f, 2.5f, 1.0f, 0.4f, 3},
        {0.1f, 0.3f, -1.0f, 0.8f, 1},
        {0.5f, 0.25f, 1.0f, 0.75f, 0},
    };
    for (const Row& row : rows)
    {
        Ptr<PlaybackController> c = Make(1.0f, true);
        c->mTimeScale = row.mScale;
        c->SetTime(row.mStart);
        // The controller is activated without Play and advanced directly, so no start frame comes
        // between and the step counts at once.
        c->SetActive(true);
        c->Advance(row.mStep, row.mStep);
        // Values such as 0.9 and 0.3 have no exact float form, so the time is compared with a
        // small tolerance while the loop count must be exact.
        EXPECT_NEAR(c->mTime, row.mTime, 1e-5f) << row.mStart << " + " << row.mStep;
        EXPECT_EQ(c->mLoops, row.mLoops) << row.mStart << " + " << row.mStep;
    }
}

TEST_F(PlaybackControllerTest, AFarOutTimeWrapsWithoutLoopingForever)
{
    Ptr<PlaybackController> c = Make(1.0f, true);
    // One step takes the time to about 1e9, where neighbouring floats are 64 apart. Taking off a
    // length of 1 again and again would change nothing there, so the wrap has to work out the
    // number of lengths in one go.
    c->mTimeScale = 1e9f;
    c->SetActive(true);
    c->Advance(1.0f, 1.0f);
    EXPECT_GE(c->mTime, 0.0f);
    // The length itself is a valid landing time, so the upper bound is included.
    EXPECT_LE(c->mTime, 1.0f);
    EXPECT_GT(c->mLoops, 999999000);
    c->mTimeScale = -1e9f;
    c->Advance(1.0f, 1.0f);
    EXPECT_GE(c->mTime, 0.0f);
    EXPECT_LE(c->mTime, 1.0f);
}

// First row: 1e9 lands on 1, the length itself, so 1e9 - 1 = 999999999 lengths are taken off.
// Second row: -1e9 needs 333333334 lengths of 3, which is 1000000002, and lands on 2.
TEST_F(PlaybackControllerTest, AFarOutWrapCountsEveryLengthOnceInBothDirections)
{
    // At 1e9 a float step of one length does not move the time: the loop count and the fade
    // start shift are the whole lengths between the start and the landing time.
    struct Row
    {
        float mLength, mScale, mTime, mShift;
        int32_t mLoops;
    } const rows[] = {
        {1.0f, 1e9f, 1.0f, -999999999.0f, 999999999},
        {3.0f, -1e9f, 2.0f, 1000000002.0f, 333333334},
    };
    for (const Row& row : rows)
    {
        Ptr<PlaybackController> c = Make(row.mLength, true);
        c->mTimeScale = row.mScale;
        c->SetActive(true);
        c->Advance(1.0f, 1.0f);
        EXPECT_FLOAT_EQ(c->mTime, row.mTime) << row.mScale;
        EXPECT_EQ(c->mLoops, row.mLoops) << row.mScale;
        // The fade start moves by the same amount as the time, so the distance between them, which
        // is the fade's elapsed time, survives the wrap. In the first row 1 - (-999999999) is
        // still 1e9. Such numbers have no exact float form, hence the float comparison.
        EXPECT_FLOAT_EQ(c->mFadeStartTime, row.mShift) << row.mScale;
    }
}

TEST_F(PlaybackControllerTest, SetTimeWrapsNegativeTimesClampsAndAdoptsALength)
{
    Ptr<PlaybackController> c = Make(2.0f);
    // A negative time counts back from the end even when the controller does not loop: 2 - 0.5 =
    // 1.5. A time past the end is clamped to the length instead.
    c->SetTime(-0.5f);
    EXPECT_FLOAT_EQ(c->mTime, 1.5f);
    c->SetTime(3.0f);
    EXPECT_FLOAT_EQ(c->mTime, 2.0f);
    // With a length of zero there is nothing to clamp to, so the length grows to the time that is
    // set.
    Ptr<PlaybackController> empty = Make(0.0f);
    empty->SetTime(5.0f);
    EXPECT_FLOAT_EQ(empty->mLength, 5.0f);
    EXPECT_FLOAT_EQ(empty->mTime, 5.0f);
    c->SetTime(1e31f);
    EXPECT_EQ(c->mTime, 2.0f);
    Ptr<PlaybackController> loop = Make(2.0f, true);
    // A looping controller wraps where the others clamp: 5 less two lengths of 2 leaves 1.
    loop->SetTime(5.0f);
    EXPECT_FLOAT_EQ(loop->mTime, 1.0f);
}

TEST_F(PlaybackControllerTest, TheEndIsReachedThenTheNextFrameFinishesInOrder)
{
    Ptr<PlaybackController> c = Make(2.0f);
    Record(*c);
    c->Play();
    mLog.clear();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    // 1.9 + 0.2 passes the end and is clamped to 2. That pass only sets the end flag, so the last
    // time is visible for a frame before any callback runs.
    c->SetTime(1.9f);
    PlaybackController::UpdateAll(0.2f, 0.2f);
    EXPECT_FLOAT_EQ(c->mTime, 2.0f);
    EXPECT_TRUE(c->mFlags & PlaybackController::eFlagEndReached);
    EXPECT_TRUE(mLog.empty());
    PlaybackController::UpdateAll(0.2f, 0.2f);
    // The order is part of the contract: the end callbacks run first, then the controller turns
    // inactive, and completion comes last.
    EXPECT_EQ(mLog, (std::vector<std::string>{"end", "active", "complete"}));
    EXPECT_TRUE(c->IsDone());
    EXPECT_FALSE(c->IsActive());
    // The request is dropped along with the active state, so the finished controller does not
    // count as still asking to play.
    EXPECT_FALSE(c->mFlags & PlaybackController::eFlagActiveRequest);
}

TEST_F(PlaybackControllerTest, EndPauseKeepsTheControllerActiveAtItsLastTime)
{
    Ptr<PlaybackController> c = Make(1.0f);
    c->mFlags |= PlaybackController::eFlagEndPause;
    Record(*c);
    c->Play();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    mLog.clear();
    // The step of 2 overshoots the length of 1 and is clamped. The following pass then handles the
    // end.
    PlaybackController::UpdateAll(2.0f, 2.0f);
    PlaybackController::UpdateAll(0.1f, 0.1f);
    // Neither "active" nor "complete" appears: the controller counts as done but stays active, so
    // its last pose keeps its share of the mix.
    EXPECT_EQ(mLog, (std::vector<std::string>{"end"}));
    EXPECT_TRUE(c->IsActive());
    EXPECT_TRUE(c->IsDone());
    EXPECT_FLOAT_EQ(c->mTime, 1.0f);
}

TEST_F(PlaybackControllerTest, NegativeScaleStopsANonLoopingControllerAtZero)
{
    Ptr<PlaybackController> c = Make(1.0f);
    c->mTimeScale = -1.0f;
    c->SetTime(0.2f);
    c->SetActive(true);
    // 0.2 - 0.5 falls below zero and is clamped there. When time runs backwards zero is the end,
    // so the same end flag is set.
    c->Advance(0.5f, 0.5f);
    EXPECT_EQ(c->mTime, 0.0f);
    EXPECT_TRUE(c->mFlags & PlaybackController::eFlagEndReached);
}

TEST_F(PlaybackControllerTest, ATooShortControllerIsKilledAtItsFirstAdvance)
{
    // Below the shortest playable length of 0.0001. Such a controller does not wait a frame
    // between reaching its end and finishing: all three callbacks come in the pass that first
    // advances it.
    Ptr<PlaybackController> c = Make(0.00005f);
    Record(*c);
    c->Play();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    mLog.clear();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_EQ(mLog, (std::vector<std::string>{"end", "active", "complete"}));
    EXPECT_TRUE(c->IsDone());
}

TEST_F(PlaybackControllerTest, ASmoothFadeInIsHalfWayAtHalfTimeAndTellsOnce)
{
    Ptr<PlaybackController> c = Make(10.0f);
    Record(*c);
    // Mode 1 is the smooth curve. It meets the linear one at the middle, so after the start frame
    // two steps of 0.25 in a fade of 1 second give exactly 0.5.
    c->FadeIn(1.0f, 1);
    EXPECT_EQ(c->mEffectiveContribution, 0.0f);
    PlaybackController::UpdateAll(0.25f, 0.25f); // start pending clears
    PlaybackController::UpdateAll(0.25f, 0.25f);
    PlaybackController::UpdateAll(0.25f, 0.25f);
    EXPECT_FLOAT_EQ(c->mEffectiveContribution, 0.5f);
    EXPECT_FLOAT_EQ(c->mMixContribution, 0.5f);
    mLog.clear();
    // Two of these passes complete the fade. The other two are there to show that the fade
    // callback does not come a second time.
    for (int i = 0; i < 4; ++i)
        PlaybackController::UpdateAll(0.25f, 0.25f);
    EXPECT_FLOAT_EQ(c->mEffectiveContribution, 1.0f);
    EXPECT_EQ(mLog, (std::vector<std::string>{"fade"}));
    EXPECT_FALSE(c->mFlags & (PlaybackController::eFlagFading | PlaybackController::eFlagFadingIn));
}

TEST_F(PlaybackControllerTest, AFadeOutEndsTheControllerOnTheFollowingFrame)
{
    Ptr<PlaybackController> c = Make(10.0f);
    c->Play();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    c->FadeOut(0.2f, 0);
    // Recording starts after Play and FadeOut, so the log holds only what the passes cause.
    Record(*c);
    PlaybackController::UpdateAll(0.1f, 0.1f);
    // Linear by the step: 1 - 0.1 / 0.2 = 0.5. The next pass reaches 0, tells the fade and marks
    // the end, and the one after that finishes the controller.
    EXPECT_NEAR(c->mEffectiveContribution, 0.5f, 1e-6f);
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_EQ(c->mEffectiveContribution, 0.0f);
    EXPECT_TRUE(c->mFlags & PlaybackController::eFlagEndReached);
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_TRUE(c->IsDone());
    EXPECT_EQ(mLog, (std::vector<std::string>{"fade", "end", "active", "complete"}));
    // Nothing to fade: done at once, completion only.
    Ptr<PlaybackController> d = Make(1.0f);
    Record(*d);
    mLog.clear();
    d->Play();
    mLog.clear();
    // A zero fade time skips both the fade and the end callbacks. The controller turns inactive
    // and completes inside this call.
    d->FadeOut(0.0f, 0);
    EXPECT_EQ(mLog, (std::vector<std::string>{"active", "complete"}));
    EXPECT_TRUE(d->IsDone());
}

TEST_F(PlaybackControllerTest, CrossFadeKeepsTheFromContributionAsTarget)
{
    Ptr<PlaybackController> from = Make(1.0f);
    Ptr<PlaybackController> to = Make(1.0f);
    from->Play();
    from->SetContribution(0.6f);
    to->SetContribution(0.0f);
    // The target of -1 stands for the contribution of the controller being replaced, so the new
    // one rises to 0.6 and the overall share stays the same.
    PlaybackController::CrossFade(from.Get(), to.Get(), 1.0f, -1.0f, 0);
    EXPECT_FLOAT_EQ(to->mFadeTo, 0.6f);
    EXPECT_TRUE(from->mFlags & PlaybackController::eFlagFadingOut);
}

// The effective value is the product along the parent chain, 0.5 x 0.5 = 0.25, and is kept up to
// date even while nothing plays. The mix value is that product while the root is active and 0
// otherwise.
TEST_F(PlaybackControllerTest, ChildrenMultiplyContributionsAndMixOnlyWhileTheRootIsActive)
{
    Ptr<PlaybackController> parent = Make(1.0f);
    Ptr<PlaybackController> child = Make(1.0f);
    parent->SetContribution(0.5f);
    child->SetContribution(0.5f);
    child->SetParent(parent.Get());
    EXPECT_FLOAT_EQ(child->mEffectiveContribution, 0.25f);
    EXPECT_EQ(child->mMixContribution, 0.0f);
    child->SetActive(true); // a child's own request does not activate it
    EXPECT_EQ(child->mMixContribution, 0.0f);
    parent->SetActive(true);
    EXPECT_FLOAT_EQ(child->mMixContribution, 0.25f);
    // The change reaches the child at once, without a pass: 1 x 0.5 = 0.5.
    parent->SetContribution(1.0f);
    EXPECT_FLOAT_EQ(child->mMixContribution, 0.5f);
    parent->SetActive(false);
    EXPECT_EQ(child->mMixContribution, 0.0f);
    EXPECT_EQ(parent->GetFirstChild(), child.Get());
    EXPECT_EQ(child->GetRoot(), parent.Get());
    // Parent and child hold each other until the parent completes.
    parent->Finish();
    EXPECT_EQ(child->GetParent(), nullptr);
}

TEST_F(PlaybackControllerTest, AParentsCompletionDetachesItsChildrenWhoKeepTheirSyncTime)
{
    Ptr<PlaybackController> parent = Make(4.0f);
    Ptr<PlaybackController> child = Make(4.0f);
    child->SetParent(parent.Get());
    // Makes the child take its sync time from the parent, so the SetTime below arrives in the
    // child immediately.
    child->SyncToParent();
    parent->SetTime(1.5f);
    EXPECT_FLOAT_EQ(child->mSyncTime, 1.5f);
    parent->Play();
    // Under a parent this only records a request, since the root decides. The request starts to
    // count when the parent's completion sets the child free.
    child->SetActive(true);
    parent->Finish();
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(parent->GetFirstChild(), nullptr);
    // The sync flag outlasts the parent, so a child keeps the last time it was given and would
    // follow a parent it gets later.
    EXPECT_TRUE(child->mFlags & PlaybackController::eFlagSyncToParent);
    EXPECT_TRUE(child->IsActive());          // its own request now rules
}

// A controller that already has children takes a parent: its new effective contribution and
// volume reach its children, and their mixers follow the root's active state. Taking another
// parent first leaves the old one, whose completion then touches it no more.
TEST_F(PlaybackControllerTest, AParentedSubtreePassesItsParentsShareDownAndReparentingLeavesTheOld)
{
    Ptr<PlaybackController> top = Make(1.0f);
    Ptr<PlaybackController> middle = Make(1.0f);
    Ptr<PlaybackController> leaf = Make(1.0f);
    top->SetContribution(0.5f);
    top->SetSoundVolume(0.5f);
    top->SetActive(true);
    middle->SetContribution(0.5f);
    middle->SetSoundVolume(0.5f);
    leaf->SetContribution(0.5f);
    leaf->SetSoundVolume(0.5f);
    leaf->SetParent(middle.Get());
    EXPECT_EQ(leaf->mEffectiveContribution, 0.25f);
    EXPECT_EQ(leaf->mMixContribution, 0.0f); // its root is not active
    // The whole subtree is worked out again from the top: 0.5 x 0.5 = 0.25 for the middle and 0.25
    // x 0.5 = 0.125 for the leaf. As the top is active, the leaf turns active and starts to mix.
    middle->SetParent(top.Get());
    EXPECT_EQ(middle->mEffectiveContribution, 0.25f);
    EXPECT_EQ(leaf->mEffectiveContribution, 0.125f);
    EXPECT_EQ(leaf->mEffectiveSoundVolume, 0.125f);
    EXPECT_TRUE(leaf->IsActive());
    EXPECT_EQ(leaf->mMixContribution, 0.125f);
    EXPECT_EQ(leaf->GetRoot(), top.Get());

    Ptr<PlaybackController> other = Make(1.0f);
    // The new parent has a full contribution and volume, so the factor of 0.5 from the old one
    // disappears again: 0.5 for the middle and 0.25 for the leaf.
    middle->SetParent(other.Get());
    EXPECT_EQ(top->GetFirstChild(), nullptr);
    EXPECT_EQ(other->GetFirstChild(), middle.Get());
    EXPECT_EQ(middle->mEffectiveContribution, 0.5f);
    EXPECT_EQ(leaf->mEffectiveContribution, 0.25f);
    EXPECT_EQ(leaf->mEffectiveSoundVolume, 0.25f);
    EXPECT_FALSE(leaf->IsActive()); // the new root is not active
    EXPECT_EQ(leaf->mMixContribution, 0.0f);
    // The old parent must have forgotten the middle completely, or its completion would now detach
    // a child that belongs to another controller.
    top->Finish();
    EXPECT_EQ(middle->GetParent(), other.Get());
    other->Finish();
    EXPECT_EQ(middle->GetParent(), nullptr);
    // Completion detaches direct children only, so the leaf stays with the middle.
    EXPECT_EQ(leaf->GetParent(), middle.Get());
    // The middle never completes here, and a parent and child hold each other. Without this line
    // both would keep a reference and TearDown could not collect them.
    leaf->SetParent(nullptr);
}

// Deleting a controller can leave an earlier one unreferenced (a callback of the later one held
// it): the same pass walks the list again and deletes it too.
TEST_F(PlaybackControllerTest, AControllerLeftUnreferencedByAnotherDeletionGoesInTheSamePass)
{
    PlaybackController::DeleteUnreferenced();
    const int32_t before = PlaybackController::GetCount();
    PlaybackController* pEarlier = new PlaybackController();
    PlaybackController* pLater = new PlaybackController();
    // The callback holds a reference to its target, the only one the earlier controller has. It
    // goes away when the later controller is deleted, by which time the walk has already passed
    // the earlier one.
    pLater->mCompleteCallbacks.Add(pEarlier->MakeCallback(&PlaybackController::DetachFromParent));
    EXPECT_EQ(pEarlier->mRefCount.load(), 1);
    EXPECT_EQ(PlaybackController::GetCount(), before + 2);
    // A pass with no time still collects. Both raw pointers are dangling afterwards.
    PlaybackController::UpdateAll(0.0f, 0.0f);
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

// A looping controller never ends by itself, so losing its last script hold must finish it. Two
// cases are spared: one marked as drifting, and one already fading out, which will end through its
// fade.
TEST_F(PlaybackControllerTest, ReleasingTheLastScriptHoldFinishesALoopingControllerUnlessItDrifts)
{
    MetaClassDescription* pType = GetMetaClassDescription<PlaybackController>();
    struct Row
    {
        uint32_t mExtra;
        bool mDone;
    } const rows[] = {{0, true}, {PlaybackController::eFlagDrift, false}, {PlaybackController::eFlagFadingOut, false}};
    for (const Row& row : rows)
    {
        Ptr<PlaybackController> c = Make(1.0f, true);
        c->Play();
        c->mFlags |= row.mExtra;
        // The script lock and unlock come through the type's meta operations, which set and clear
        // the lock flag. Only the unlock may finish the controller.
        Meta::PerformOperation(c.Get(), pType, eMetaOpScriptLock, nullptr);
        EXPECT_TRUE(c->mFlags & PlaybackController::eFlagScriptLocked);
        Meta::PerformOperation(c.Get(), pType, eMetaOpScriptUnlock, nullptr);
        EXPECT_FALSE(c->mFlags & PlaybackController::eFlagScriptLocked);
        EXPECT_EQ(c->IsDone(), row.mDone) << row.mExtra;
        EXPECT_EQ(c->IsActive(), !row.mDone) << row.mExtra;
    }
}

TEST_F(PlaybackControllerTest, KillAllEndsEveryControllerAndCollects)
{
    // Removes the unreferenced controllers of earlier tests, so the difference measured below
    // comes from this test alone.
    PlaybackController::KillAll();
    Ptr<PlaybackController> a = Make(1.0f);
    Record(*a);
    a->Play();
    mLog.clear();
    new PlaybackController();
    // Counts the held controller and the loose one. KillAll ends both but can delete only the
    // loose one, hence one less afterwards.
    const int32_t before = PlaybackController::GetCount();
    PlaybackController::KillAll();
    EXPECT_EQ(PlaybackController::GetCount(), before - 1);
    // The same three calls in the same order as at a natural end, but all within KillAll and
    // without waiting for a pass.
    EXPECT_EQ(mLog, (std::vector<std::string>{"end", "active", "complete"}));
    EXPECT_TRUE(a->IsDone());
    EXPECT_FALSE(a->IsActive());
}

TEST_F(PlaybackControllerTest, ResourceLocksAreHeldUntilReleased)
{
    // The table has to exist before the handle looks up its object. The inner block ends before
    // Destroy, so the handle is gone by then.
    HandleObjectInfoTable::Create();
    {
        Handle<PropertySet> h(Symbol("locked.prop"));
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        ASSERT_NE(pInfo, nullptr);
        Ptr<PlaybackController> c = Make(1.0f);
        const int32_t before = pInfo->GetLockCount();
        // The same object is locked again and again: every call adds a lock of its own, with no
        // check for duplicates, and the release must give all twelve back.
        for (int i = 0; i < 12; ++i)
            c->AddResourceLock(pInfo);
        EXPECT_EQ(pInfo->GetLockCount(), before + 12);
        // The controller itself is deleted only in TearDown, after the table is destroyed, so its
        // locks have to be returned here.
        c->ReleaseResourceLocks();
        EXPECT_EQ(pInfo->GetLockCount(), before);
        EXPECT_EQ(c->GetResourceLockCount(), 0);
    }
    HandleObjectInfoTable::Destroy();
}

TEST_F(PlaybackControllerTest, TheDescriptionNamesTheMembersAndCopiesNothing)
{
    MetaClassDescription* pType = GetMetaClassDescription<PlaybackController>();
    const char* const names[] = {"mName", "mLength", "mTime", "mTimeScale", "mContribution",
                                 "mSoundVolume", "mAdditiveMix", "mFlags", "mLoops", "mPriority"};
    // Walks the member list in order and expects it to stop after the last name. A member added,
    // removed or moved in the description therefore has to be changed here as well.
    MetaMemberDescription* pMember = pType->mpFirstMember;
    for (const char* name : names)
    {
        ASSERT_NE(pMember, nullptr) << name;
        EXPECT_STREQ(pMember->mpName, name);
        pMember = pMember->mpNextMember;
    }
    EXPECT_EQ(pMember, nullptr);
    String objectName;
    Ptr<PlaybackController> c = Make(1.0f);
    Meta::PerformOperation(c.Get(), pType, eMetaOpGetObjectName, &objectName);
    EXPECT_EQ(objectName, "Controller");
    // Raw storage with the right size and alignment but no object in it, so no destructor may run
    // on it.
    alignas(PlaybackController) unsigned char untouched[sizeof(PlaybackController)];
    std::memset(untouched, 0xAB, sizeof(untouched));
    // The type's copy operation must write nothing: the first and last bytes keep their fill
    // pattern.
    pType->mpVTable->CopyConstruct(untouched, c.Get());
    EXPECT_EQ(untouched[0], 0xAB);
    EXPECT_EQ(untouched[sizeof(untouched) - 1], 0xAB);
}

// The frame pass advances a plainly playing controller by itself; every case must come out as
// the controller's own Advance leaves it (the pass's other steps are checked by hand).
TEST_F(PlaybackControllerTest, ThePassAdvancesEveryCaseAsAdvanceDoes)
{
    using PC = PlaybackController;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Marks rows that keep the sync time left by SetTime. It is compared by value, so a row asking
    // for a NaN sync time differs from it and is still written.
    constexpr float kAsSet = -1e9f;
    enum Tree
    {
        eAlone,
        eUnderParent, // the scene is the parent's
        eWithChild,   // a child synced to it
    };
    // One controller setup. The rows sit on the borders of the advance: landing exactly on the
    // end, signed zeros, NaN and infinite values, and times and lengths just on either side of a
    // limit.
    struct Row
    {
        const char* mName;
        float mLength;
        bool mLooping;
        float mScale;
        float mStart;
        float mSync;       // written after the start time unless kAsSet
        float mSceneScale; // NaN: no scene
        Tree mTree;
        // Flags applied last of all. The clear mask comes after the set mask and wins if a flag is
        // in both.
        uint32_t mSet, mClear;
        int32_t mFade; // -1 none, 0 and 1 fade-in modes, 2 a short fade-out
    } const rows[] = {
        {"plain", 2.0f, true, 1.3f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"wraps", 2.0f, true, 1.0f, 1.99f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"lands on the length", 1.0f, false, 1.0f, 0.75f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"past the end", 1.0f, false, 1.0f, 0.9f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"end pause", 1.0f, false, 1.0f, 0.9f, kAsSet, kNaN, eAlone, PC::eFlagEndPause, 0, -1},
        {"backwards", 1.0f, true, -1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"backwards below zero", 1.0f, false, -1.0f, 0.1f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"backwards wraps", 1.0f, true, -1.0f, 0.1f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"still at zero", 1.0f, false, 0.0f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"negative zero sync", 1.0f, false, -0.0f, 0.0f, -0.0f, kNaN, eAlone, 0, 0, -1},
        {"zero onto negative zero", 1.0f, false, 0.0f, 0.0f, -0.0f, kNaN, eAlone, 0, 0, -1},
        {"huge time", kInf, false, 1e32f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"huge length", 1e38f, false, 1e32f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"nan length", kNaN, false, 1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"nan scale", 2.0f, true, kNaN, 0.5f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"too short", 0.00005f, false, 1.0f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"scene half", 2.0f, true, 1.5f, 0.5f, kAsSet, 0.5f, eAlone, 0, 0, -1},
        {"scene backwards", 2.0f, true, 1.0f, 0.5f, kAsSet, -2.0f, eAlone, 0, 0, -1},
        {"scene stopped", 2.0f, false, 1.0f, 0.5f, kAsSet, 0.0f, eAlone, 0, 0, -1},
        {"parent's scene", 2.0f, true, 1.0f, 0.5f, kAsSet, 0.5f, eUnderParent, 0, 0, -1},
        {"synced to parent", 2.0f, true, 1.0f, 0.5f, kAsSet, 0.5f, eUnderParent, PC::eFlagSyncToParent, 0, -1},
        {"synced child", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eWithChild, 0, 0, -1},
        {"synced child wraps", 2.0f, true, 1.0f, 1.99f, kAsSet, kNaN, eWithChild, 0, 0, -1},
        {"real time", 2.0f, true, 1.0f, 0.5f, kAsSet, 0.5f, eAlone, PC::eFlagTimeSyncDisabled, 0, -1},
        {"paused", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, PC::eFlagPaused, 0, -1},
        {"owner timed", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, PC::eFlagOwnerTimed, 0, -1},
        {"not requested", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, PC::eFlagActiveRequest, -1},
        {"start pending", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, PC::eFlagStartPending, 0, -1},
        {"end reached", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, PC::eFlagEndReached, 0, -1},
        {"linear fade", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, 0},
        {"smooth fade", 2.0f, true, 1.0f, 0.5f, kAsSet, 0.5f, eAlone, 0, 0, 1},
        {"back to zero", 1.0f, false, -1.0f, 0.25f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"tiny time", 1.0f, false, 0.0f, 0.0f, 1e-45f, kNaN, eAlone, 0, 0, -1},
        {"just below huge", kInf, false, 0.0f, 0.0f, std::nextafter(1e30f, 0.0f), kNaN, eAlone, 0, 0, -1},
        {"huge sync", kInf, false, 0.0f, 0.0f, 1e30f, kNaN, eAlone, 0, 0, -1},
        {"nan sync", 2.0f, true, 1.0f, 0.0f, kNaN, kNaN, eAlone, 0, 0, -1},
        {"shortest length", 0.0001f, false, 0.001f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"just too short", std::nextafter(0.0001f, 0.0f), false, 0.001f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"negative length", -1.0f, false, 1.0f, 0.0f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"negative nan length", -kNaN, false, 1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, -1},
        {"fade out", 2.0f, true, 1.0f, 0.5f, kAsSet, kNaN, eAlone, 0, 0, 2},
    };
    // Game and real steps differ in several entries, so using the wrong clock shows in the result.
    // Zero, negative and NaN steps test when a controller is left alone.
    struct Steps
    {
        float mGame, mReal;
    } const steps[] = {{1.0f / 60.0f, 1.0f / 60.0f}, {0.25f, 0.0f}, {0.0f, 0.25f}, {-0.1f, 0.1f},
                       {kNaN, 0.1f}, {0.1f, kNaN}, {0.0f, 0.0f}, {3.0f, 3.0f}};
    // Floats are kept as bits, so the two ways of advancing must agree to the last bit, including
    // the sign of a zero and the bits of a NaN.
    struct Outcome
    {
        uint32_t mFlags, mTime, mSync, mChildSync, mFadeStart, mContribution, mMix;
        int32_t mLoops;
        size_t mFades;
        bool operator==(const Outcome&) const = default;
    };
    // One controller set up by the row, advanced by the pass or by its own Advance.
    const auto run = [](const Row& row, const Steps& step, bool byPass) {
        // Declared outside the inner block, so the scene outlives the controllers that point to
        // it: they are collected before this function returns.
        std::unique_ptr<Scene> scene;
        // A NaN never equals anything, itself included, so the row without a scene has to be
        // recognised with isnan.
        if (!std::isnan(row.mSceneScale))
        {
            scene = std::make_unique<Scene>();
            scene->mTimeScale = row.mSceneScale;
        }
        size_t fades = 0;
        Outcome out{};
        {
            Ptr<PC> c(new PC());
            Ptr<PC> parent, child;
            c->SetLength(row.mLength);
            c->SetLooping(row.mLooping);
            c->mTimeScale = row.mScale;
            if (row.mTree == eUnderParent)
            {
                parent = new PC();
                parent->SetLength(100.0f);
                parent->SetTime(0.25f);
                c->SetParent(parent.Get());
            }
            if (row.mTree == eWithChild)
            {
                child = new PC();
                // Asked for before there is a parent: the wish to follow is kept as a flag and
                // takes effect once SetParent is called.
                child->SyncToParent();
                child->SetParent(c.Get());
            }
            c->SetScene(scene.get());
            // Comes after the length and looping are set, because they decide whether the start
            // time is wrapped, clamped or taken as the new length.
            c->SetTime(row.mStart);
            if (row.mSync != kAsSet)
                c->mSyncTime = row.mSync;
            c->mFadeCallbacks.Add(new Hook([&fades] { ++fades; }));
            if (row.mFade == 2)
            {
                c->Play();
                // 0.01 is shorter than one step of 1/60, so a single step carries the fade to its
                // end.
                c->FadeOut(0.01f, 0);
            }
            else if (row.mFade >= 0)
                c->FadeIn(0.5f, row.mFade);
            else
                c->Play();
            // The pending start is removed so that the first step already advances the controller.
            // The row's flags are applied afterwards, which lets the "start pending" row put it
            // back.
            c->mFlags = ((c->mFlags & ~PC::eFlagStartPending) | row.mSet) & ~row.mClear;
            if (byPass)
            {
                PC::UpdateAll(step.mGame, step.mReal);
            }
            else if (((c->mFlags & PC::eFlagTimeSyncDisabled) ? step.mReal : step.mGame) > 0.0f)
            {
                // The pass's other steps, for a root without end or completion callbacks.
                if (c->mFlags & PC::eFlagStartPending)
                    c->mFlags &= ~PC::eFlagStartPending;
                else if (c->mFlags & PC::eFlagEndReached)
                {
                    // The end step takes the place of an advance: the flag is cleared, the
                    // controller turns inactive and is then marked done, while its time stays
                    // where it was.
                    c->mFlags &= ~PC::eFlagEndReached;
                    if (c->IsActive())
                        c->SetActive(false);
                    c->mFlags |= PC::eFlagDone;
                }
                else
                    c->Advance(step.mGame, step.mReal);
            }
            // Taken before Kill, which changes the flags and the active state.
            out = {c->mFlags,
                   PlaybackControllerBits(c->mTime),
                   PlaybackControllerBits(c->mSyncTime),
                   child ? PlaybackControllerBits(child->mSyncTime) : 0u,
                   PlaybackControllerBits(c->mFadeStartTime),
                   PlaybackControllerBits(c->mEffectiveContribution),
                   PlaybackControllerBits(c->mMixContribution),
                   c->mLoops,
                   fades};
            // Ends the controller, which also separates it from a child. Parent and child hold
            // each other, so without this and the parent's Kill below they would never be
            // collected.
            c->Kill();
            if (parent)
                parent->Kill();
        }
        // The Ptrs are gone now, so this deletes the controllers and the hook that refers to the
        // local fade counter.
        PC::DeleteUnreferenced();
        return out;
    };
    for (const Row& row : rows)
        for (const Steps& step : steps)
        {
            // Each way gets a freshly built controller, so nothing carries over from one run to
            // the other.
            const Outcome byPass = run(row, step, true);
            const Outcome byAdvance = run(row, step, false);
            // The outcomes are compared as a whole, and the message prints their parts because
            // gtest cannot show this local type in a readable way. Times appear as hexadecimal
            // bits.
            EXPECT_TRUE(byPass == byAdvance)
                << row.mName << ", steps " << step.mGame << " " << step.mReal << ": flags " << std::hex << byPass.mFlags
                << " / " << byAdvance.mFlags << ", time " << byPass.mTime << " / " << byAdvance.mTime << ", sync "
                << byPass.mSync << " / " << byAdvance.mSync << ", child " << byPass.mChildSync << " / "
                << byAdvance.mChildSync << std::dec << ", loops " << byPass.mLoops << " / " << byAdvance.mLoops
                << ", fades " << byPass.mFades << " / " << byAdvance.mFades;
        }
}

// Callbacks run inside the pass may add controllers, drop others and run a pass of their own.
TEST_F(PlaybackControllerTest, ControllersMadeOrDroppedInsideThePassKeepTheListOrder)
{
    const int32_t before = PlaybackController::GetCount();
    std::vector<Ptr<PlaybackController>> held;
    for (int i = 0; i < 6; ++i)
    {
        held.push_back(Make(10.0f));
        // A different scale for each controller makes its time tell who was advanced and how
        // often: one step of 0.25 gives 0.25 x (i + 1).
        held.back()->mTimeScale = float(i + 1);
        held.back()->Play();
    }
    PlaybackController::UpdateAll(0.5f, 0.5f); // starts pending clear
    Ptr<PlaybackController> made;
    // Runs in the middle of the pass and changes the list on both sides of the current place: one
    // controller is added at the end, one before and one after are dropped, and the gaps are
    // collected at once.
    held[1]->mEndCallbacks.Add(new Hook([&] {
        made = Make(10.0f);
        made->Play();
        held[0] = nullptr; // already advanced: its gap must not shift the rest under the pass
        // Not reached yet by the pass, which must skip it instead of touching a deleted
        // controller.
        held[4] = nullptr;
        PlaybackController::DeleteUnreferenced();
    }));
    // Marked as ended, this controller has its end callbacks called in the next pass, which is how
    // the hook gets to run inside it.
    held[1]->mFlags |= PlaybackController::eFlagEndReached;
    PlaybackController::UpdateAll(0.25f, 0.25f);
    // Six controllers, plus the one made, less the two dropped.
    EXPECT_EQ(PlaybackController::GetCount(), before + 5);
    // Every controller after the callback advanced once, the new one was reached by this pass.
    EXPECT_EQ(held[2]->mTime, 0.75f);
    EXPECT_EQ(held[3]->mTime, 1.0f);
    EXPECT_EQ(held[5]->mTime, 1.5f);
    // New controllers go to the end of the list, so the running pass still gets to this one. It
    // uses that visit for the start frame, and the time stays at 0.
    EXPECT_FALSE(made->mFlags & PlaybackController::eFlagStartPending);
    EXPECT_EQ(made->mTime, 0.0f);
    // The list and the pass keep the order of creation.
    std::vector<PlaybackController*> listed;
    for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
        listed.push_back(p);
    // Other controllers may stand earlier in the list, so only its last five entries are compared.
    ASSERT_GE(listed.size(), 5u);
    EXPECT_EQ(std::vector<PlaybackController*>(listed.end() - 5, listed.end()),
              (std::vector<PlaybackController*>{held[1].Get(), held[2].Get(), held[3].Get(), held[5].Get(), made.Get()}));
    mLog.clear();
    for (PlaybackController* p : {held[2].Get(), held[3].Get(), held[5].Get(), made.Get()})
    {
        // The tag is the first digit of the scale, so 3.000000 gives "3". The new controller gets
        // a label from its present scale here, which is replaced below.
        p->mEndCallbacks.Add(new Recorder(&mLog, std::to_string(p->mTimeScale).substr(0, 1).c_str()));
        p->mFlags |= PlaybackController::eFlagEndReached;
    }
    made->mTimeScale = 9.0f;
    // Removes the recorder added in the loop, so that this controller logs "9" and nothing else.
    made->mEndCallbacks.Clear();
    made->mEndCallbacks.Add(new Recorder(&mLog, "9"));
    PlaybackController::UpdateAll(0.25f, 0.25f);
    // The hook's controller is not marked again, so the log holds just these four, in the order of
    // their creation.
    EXPECT_EQ(mLog, (std::vector<std::string>{"3", "4", "6", "9"}));
    held.clear();
    made = nullptr;
    PlaybackController::DeleteUnreferenced();
    EXPECT_EQ(PlaybackController::GetCount(), before);
}

TEST_F(PlaybackControllerTest, ContributionOnesAreAllOne)
{
    // Fills the table before it is read, so the test does not depend on another one having done
    // so.
    InitializeContributionOnes();
    for (float one : kContributionOnes)
        ASSERT_EQ(one, 1.0f);
}

} // namespace
