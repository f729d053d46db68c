// Idles: idle instances cutting, cross-fading and fading out on their own controllers with the
// slot defaults of the preferences; idle groups by slot; the idle manager dropping groups that
// play nothing.
#include <gtest/gtest.h>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/IdleManager.h"
#include "meta/IdleSlotDefaults.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/TypeRegistrar.h"

namespace
{
class IdleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        // The slot defaults are read from the preferences, so the set must exist before a test
        // stores any.
        GameEngine::CreatePrefs();
        ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
        mIdleA = MakeChore("idle_a.chore");
        mIdleB = MakeChore("idle_b.chore");
    }
    void TearDown() override
    {
        // The idle manager is reached through a global Get, so its groups would carry over into
        // the next test. They go first, because destroying an idle kills its controllers; the
        // remaining controllers are then killed and deleted while the chores, the cache and the
        // handle table still exist.
        IdleManager::Get().RemoveAllGroups();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mIdleA = Handle<Chore>();
        mIdleB = Handle<Chore>();
        GameEngine::ReleasePrefs();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
    }

    // Registers an empty 2-second chore under its name. The chore is given its own handle, and the
    // idles play it through the handle returned.
    static Handle<Chore> MakeChore(const char* name)
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->mLength = 2.0f;
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(name), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        return handle;
    }

    // Slot kind 2 is idle slot 1.
    static void SetSlotDefaults(const char* key, const IdleSlotDefaults& defaults)
    {
        // Replaces the whole record under the key. The tests do this before making the idle, since
        // nextPriority already starts from the slot's base priority.
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol(key), defaults);
    }

    // Advances the controllers by one frame, with the same seconds for both time arguments. It
    // does not update the idle manager, which the group tests do on their own.
    static void Frame(float seconds) { PlaybackController::UpdateAll(seconds, seconds); }

    ObjectCache* mpCache = nullptr;
    Handle<Chore> mIdleA;
    Handle<Chore> mIdleB;
};

// Fills the transition into an empty slot, the change between two idles and the base priority. The
// out transition is left as the constructor makes it, so a stop with default time takes 0.25 s
// even when the slot has stored defaults.
IdleSlotDefaults Defaults(float inTime, int32_t inStyle, float changeTime, int32_t changeStyle, int32_t base)
{
    IdleSlotDefaults d;
    d.mTransitionInDefault.mTransitionTime = inTime;
    d.mTransitionInDefault.mTransitionStyle = inStyle;
    d.mTransitionDefault.mTransitionTime = changeTime;
    d.mTransitionDefault.mTransitionStyle = changeStyle;
    d.mBasePriority = base;
    return d;
}

TEST_F(IdleTest, PlayWithZeroSecondsCutsEvenWhenTheStyleFades)
{
    IdleInstance idle(2);
    // Styles 3 and 4 are the linear and the eased fade. The second round plays onto a slot that is
    // already taken, so the cut is checked with and without a current idle; both rounds get the
    // base priority.
    for (int32_t style : {3, 4})
    {
        idle.Play(mIdleA, style, 0.0f);
        ASSERT_TRUE(idle.current) << style;
        EXPECT_TRUE(idle.fadingIn.IsEmpty());
        EXPECT_FALSE(idle.current->mFlags & PlaybackController::eFlagFading);
        EXPECT_TRUE(idle.current->mFlags & IdleInstance::kIdleControllerFlag);
        EXPECT_TRUE(idle.current->IsActive());
        EXPECT_FLOAT_EQ(idle.current->mContribution, 1.0f);
        EXPECT_EQ(idle.current->mPriority, 100) << "built-in base priority";
    }
}

TEST_F(IdleTest, DefaultStyleAndTimeTakeTheInTransitionOnAnEmptySlotAndTheChangeOneOnAPlayingSlot)
{
    // The two transitions differ in both time and style, so the checks can tell which one was
    // taken.
    SetSlotDefaults("Idle Defaults: Idle Slot 1", Defaults(0.5f, 3, 0.75f, 4, 100));
    IdleInstance idle(2);
    // Style 1 and a negative time both ask for the slot's default. Nothing plays yet, so the in
    // transition applies: 0.5 s, style 3.
    idle.Play(mIdleA, 1, -1.0f);
    ASSERT_EQ(idle.fadingIn.GetSize(), 1);
    // Kept to show that the very same controller moves from the fading-in list to current, instead
    // of a new one being made.
    PlaybackController* pFirst = idle.fadingIn[0].Get();
    EXPECT_FLOAT_EQ(pFirst->mFadeDuration, 0.5f);
    EXPECT_EQ(pFirst->mFadeMode, 0) << "style 3: linear";
    EXPECT_FALSE(idle.current);

    // At most ten frames of 0.1 s, enough for the 0.5 s fade. The bound keeps a fade that never
    // ends from hanging the test.
    for (int i = 0; i < 10 && !idle.current; ++i)
        Frame(0.1f);
    ASSERT_EQ(idle.current.Get(), pFirst) << "current once faded in";
    EXPECT_TRUE(idle.fadingIn.IsEmpty());

    // The same request as before, but the slot now has a current idle, so the change transition
    // applies: 0.75 s, style 4.
    idle.Play(mIdleB, 1, -1.0f);
    ASSERT_EQ(idle.fadingIn.GetSize(), 1);
    EXPECT_FLOAT_EQ(idle.fadingIn[0]->mFadeDuration, 0.75f);
    EXPECT_EQ(idle.fadingIn[0]->mFadeMode, 1) << "style 4: eased";
    EXPECT_EQ(idle.current.Get(), pFirst) << "the old idle plays on under the new one";
}

TEST_F(IdleTest, PrioritiesCountUpFromTheSlotBaseAndRestartAboveItOnceCurrent)
{
    SetSlotDefaults("Idle Defaults: Idle Slot 1", Defaults(0.2f, 4, 0.2f, 4, 50));
    IdleInstance idle(2);
    // The counter is set from the slot's base when the idle is made, not at the first Play.
    EXPECT_EQ(idle.nextPriority, 50);
    // Two fades started with no frame between them: both wait in the fading-in list, and the later
    // one gets the higher priority, 50 and then 51, so that it covers the earlier.
    idle.Play(mIdleA, 4, 0.2f);
    idle.Play(mIdleB, 4, 0.2f);
    ASSERT_EQ(idle.fadingIn.GetSize(), 2);
    EXPECT_EQ(idle.fadingIn[0]->mPriority, 50);
    EXPECT_EQ(idle.fadingIn[1]->mPriority, 51);
    PlaybackController* pFirst = idle.fadingIn[0].Get();
    PlaybackController* pSecond = idle.fadingIn[1].Get();
    for (int i = 0; i < 10 && !idle.current; ++i)
        Frame(0.05f);
    // Only the second listens: the first Play's callbacks were detached by the second.
    ASSERT_EQ(idle.current.Get(), pSecond);
    // Once current, the idle drops from 51 to the slot's base 50 and the counter goes to 51.
    // Without this restart, the priorities would climb with each change of idle.
    EXPECT_EQ(pSecond->mPriority, 50);
    EXPECT_EQ(idle.nextPriority, 51);
    EXPECT_TRUE(idle.fadingIn.IsEmpty());
    EXPECT_TRUE(pFirst->IsDone()) << "the earlier fading controller is killed";
}

TEST_F(IdleTest, StopByStyleAndTime)
{
    IdleInstance idle(2);
    // Style 2 is the cut: the time of 1 s is ignored and the idle is current at once.
    idle.Play(mIdleA, 2, 1.0f);
    ASSERT_TRUE(idle.current);
    // This reference keeps the controller alive after the idle has let go of it, so that its state
    // can still be read below.
    Ptr<PlaybackController> playing = idle.current;

    idle.Stop(5, 1.0f);
    EXPECT_EQ(idle.current, playing) << "style 5 does nothing";
    EXPECT_TRUE(playing->IsActive());

    idle.Stop(2, 5.0f);
    EXPECT_FALSE(idle.current) << "style 2 forces a time of 0";
    EXPECT_TRUE(idle.fadingOut.IsEmpty());
    EXPECT_FALSE(idle.IsActive());
    EXPECT_TRUE(playing->IsDone());
}

TEST_F(IdleTest, StopFadesOutAndTheIdleEndsWhenTheFadeDoes)
{
    IdleInstance idle(2);
    idle.Play(mIdleA, 2, 0.0f);
    Ptr<PlaybackController> playing = idle.current;
    // Style 1 and a negative time ask for the out defaults. Nothing is stored for this slot, so
    // the built-in 0.25 s is used, and the controller moves from current to the fading-out list.
    idle.Stop(1, -1.0f);
    EXPECT_FALSE(idle.current);
    ASSERT_EQ(idle.fadingOut.GetSize(), 1);
    EXPECT_FLOAT_EQ(playing->mFadeDuration, 0.25f) << "built-in out time";
    EXPECT_TRUE(idle.IsActive());
    // The idle counts as active while a controller is still fading out, so the loop runs until
    // that list is empty. The ten frames allow 1 s for a fade of 0.25 s.
    for (int i = 0; i < 10 && idle.IsActive(); ++i)
        Frame(0.1f);
    EXPECT_FALSE(idle.IsActive());
    EXPECT_FLOAT_EQ(playing->mEffectiveContribution, 0.0f);
}

// A controller stopped in the frame its fade-in starts sits at contribution 0: it ends without a
// fade, so no fade callback would ever take it off the fading-out list.
TEST_F(IdleTest, StoppingAnIdleThatHasNotStartedFadingInLeavesNothingBehind)
{
    IdleInstance idle(2);
    idle.Play(mIdleA, 4, 0.5f);
    ASSERT_EQ(idle.fadingIn.GetSize(), 1);
    // No frame has run since Play, so the contribution is still 0 when the stop comes.
    idle.Stop(4, 0.5f);
    EXPECT_TRUE(idle.fadingOut.IsEmpty());
    EXPECT_FALSE(idle.IsActive());
}

// A stop with no time ends the idle that plays and the one fading in over it at once; one already
// fading out keeps fading. Dropping the idle then kills that one too.
TEST_F(IdleTest, ACutStopEndsTheCrossFadeButLeavesAFadeOutToFinish)
{
    // Declared outside the idle's scope, so the controllers can still be asked after the idle is
    // destroyed.
    Ptr<PlaybackController> leaving, playing, arriving;
    {
        IdleInstance idle(2);
        idle.Play(mIdleA, 2, 0.0f);
        leaving = idle.current;
        // A fade of a full second, of which the test lets just 0.1 s pass. This controller is
        // therefore still fading at the cut stop and when the idle ends.
        idle.Stop(3, 1.0f);
        ASSERT_EQ(idle.fadingOut.GetSize(), 1);
        idle.Play(mIdleB, 2, 0.0f);
        playing = idle.current;
        ASSERT_TRUE(playing);
        // A fade over a playing idle leaves that one current, so the slot now has one controller
        // in each of its three places.
        idle.Play(mIdleA, 3, 0.5f);
        ASSERT_EQ(idle.fadingIn.GetSize(), 1);
        arriving = idle.fadingIn[0];
        // One frame gives the arriving idle some contribution, so the stop below meets a fade that
        // has begun, unlike the test above.
        Frame(0.1f);

        idle.Stop(2, 1.0f);
        EXPECT_FALSE(idle.current);
        EXPECT_TRUE(idle.fadingIn.IsEmpty());
        EXPECT_TRUE(playing->IsDone());
        EXPECT_TRUE(arriving->IsDone());
        ASSERT_EQ(idle.fadingOut.GetSize(), 1);
        EXPECT_EQ(idle.fadingOut[0], leaving);
        EXPECT_FALSE(leaving->IsDone()) << "still fading out";
        EXPECT_TRUE(idle.IsActive());
    }
    EXPECT_TRUE(leaving->IsDone()) << "killed with its idle";
}

TEST_F(IdleTest, AMissingChoreTurnsPlayIntoStop)
{
    IdleInstance idle(2);
    idle.Play(mIdleA, 2, 0.0f);
    // An empty handle does not leave the old idle playing: the call acts as a stop with the style
    // and time given, here a cut.
    idle.Play(Handle<Chore>(), 2, 0.0f);
    EXPECT_FALSE(idle.IsActive());
}

TEST_F(IdleTest, SlotKindsReadTheirKeys)
{
    // The number in the key is one less than the slot kind: kind 11 reads "Idle Slot 10". Kind 1
    // reads the background slot.
    SetSlotDefaults("Idle Defaults: Idle Slot 10", Defaults(0.3f, 3, 0.3f, 3, 77));
    SetSlotDefaults("Idle Defaults: Background Slot", Defaults(0.3f, 3, 0.3f, 3, 5));
    const struct
    {
        int32_t mSlot;
        int32_t mPriority;
    } rows[] = {{11, 77}, {12, 100}, {0, 100}, {1, 5}, {2, 100}};
    for (const auto& row : rows)
    {
        IdleInstance idle(row.mSlot);
        EXPECT_EQ(idle.GetSlotDefaults() != nullptr, row.mPriority != 100) << row.mSlot;
        EXPECT_EQ(idle.GetBasePriority(), row.mPriority) << row.mSlot;
    }
    IdleInstance tenth(11);
    EXPECT_EQ(tenth.GetTransitionInStyle(), 3);
    // An override belongs to the one idle and is looked at before the slot's record, which stays
    // as it was.
    tenth.overrides.mTransitionInDefault.mTransitionStyle = 4;
    EXPECT_EQ(tenth.GetTransitionInStyle(), 4) << "an override wins over the slot";
    EXPECT_FLOAT_EQ(tenth.GetTransitionOutTime(), 0.25f) << "stored defaults hold the constructor's 0.25";
}

TEST_F(IdleTest, GroupsHoldOneIdlePerSlot)
{
    IdleGroup group;
    IdleInstance* pIdle = group.CreateIfMissing(3);
    ASSERT_NE(pIdle, nullptr);
    pIdle->Play(mIdleA, 2, 0.0f);
    // For a taken slot this returns null, not the idle that is there. A caller who wants either
    // one uses FindOrCreate.
    EXPECT_EQ(group.CreateIfMissing(3), nullptr) << "taken";
    EXPECT_EQ(group.Find(3), pIdle);
    EXPECT_TRUE(pIdle->IsActive()) << "left playing";
    EXPECT_EQ(group.FindOrCreate(3), pIdle);
    EXPECT_NE(group.FindOrCreate(4), nullptr);
    // Slot 4 has an idle that was never played, so the group holds two idles and counts one as
    // active.
    EXPECT_EQ(group.CountActive(), 1);
    EXPECT_FALSE(group.Remove(9));
    EXPECT_EQ(group.idles.size(), 2u);
    // Held here because Remove destroys the idle, and its pointer pIdle must not be used
    // afterwards.
    Ptr<PlaybackController> playing = pIdle->current;
    EXPECT_TRUE(group.Remove(3));
    EXPECT_TRUE(playing->IsDone()) << "destroying the idle kills what it plays";
    group.RemoveAll();
    EXPECT_TRUE(group.idles.empty());
}

TEST_F(IdleTest, TheManagerDropsGroupsThatPlayNothing)
{
    IdleManager& manager = IdleManager::Get();
    const Symbol unused("DlgContext1");
    ASSERT_NE(manager.FindIdleGroup(unused, true), nullptr);
    // The second argument says whether a missing group is made. For an existing name both forms
    // give the same group, so no second one appears.
    EXPECT_EQ(manager.FindIdleGroup(unused, false), manager.FindIdleGroup(unused, true));
    manager.Update();
    EXPECT_EQ(manager.FindIdleGroup(unused, false), nullptr) << "never started: gone after the next frame";

    // Two groups fading out, one playing on.
    const Symbol names[] = {Symbol("DlgContext7"), Symbol("DlgContext3"), Symbol("DlgContext5")};
    for (const Symbol& name : names)
        manager.FindIdleGroup(name, true)->FindOrCreate(2)->Play(mIdleA, 2, 0.0f);
    // Both ways to fade: an explicit 0.3 s with style 4, and the defaults, which give 0.25 s. Both
    // end in the frames below, so a single update has two groups to drop.
    manager.FindIdleGroup(names[0], false)->StopAll(4, 0.3f);
    manager.FindIdleGroup(names[1], false)->StopAll(1, -1.0f);
    manager.Update();
    for (const Symbol& name : names)
        EXPECT_NE(manager.FindIdleGroup(name, false), nullptr) << "still fading or playing";
    // Five frames make 0.5 s, longer than either fade. They move the controllers alone; the groups
    // stay until the manager's next update.
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    manager.Update();
    EXPECT_EQ(manager.FindIdleGroup(names[0], false), nullptr);
    EXPECT_EQ(manager.FindIdleGroup(names[1], false), nullptr);
    EXPECT_NE(manager.FindIdleGroup(names[2], false), nullptr);
}

TEST_F(IdleTest, TheManagerIsUpdatedByTheFramesPeriodicPass)
{
    // The group is never played, so its absence afterwards shows that the pass reached the manager
    // without a direct call to Update.
    IdleManager::Get().FindIdleGroup(Symbol("periodic"), true);
    Periodic::UpdateAll();
    EXPECT_EQ(IdleManager::Get().FindIdleGroup(Symbol("periodic"), false), nullptr);
}
} // namespace
