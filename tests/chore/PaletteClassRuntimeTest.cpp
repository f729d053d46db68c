// The palette-class runtime: statuses per slot and agent, cross-fades between groups and
// classes, priorities while replacing, stops and the monitor.
#include "chore/ActingTestUtil.h"
#include "chore/Chore.h"
#include "chore/PaletteClassRuntime.h"

namespace
{
using Status = ActingPaletteClass::PaletteClassStatus;

class PaletteClassRuntimeTest : public ActingFixture
{
protected:
    void SetUp() override
    {
        ActingFixture::SetUp();
        mIdleA = MakeChore("idle_a.chore", 2.0f);
        mIdleB = MakeChore("idle_b.chore", 4.0f);
        mIdleC = MakeChore("idle_c.chore", 2.0f);
        mpGuide = new StyleGuide;
        mpCalm = mpGuide->AddNewPaletteClass(true);
        mpCalm->mName = "calm";
        mpCalm->GetDefaultGroup()->mIdle.SetChore(mIdleA);
        mpSlumped = mpCalm->NewGroup(String("slumped"));
        mpSlumped->mIdle.SetChore(mIdleC);
        mpAngry = mpGuide->AddNewPaletteClass(true);
        mpAngry->mName = "angry";
        mpAngry->GetDefaultGroup()->mIdle.SetChore(mIdleB);
        mhGuide = AddGuide("hero.style", mpGuide);
    }
    void TearDown() override
    {
        ActingPaletteClass::ClearAllStatuses();
        mhGuide = Handle<StyleGuide>();
        mIdleA = mIdleB = mIdleC = Handle<Chore>();
        ActingFixture::TearDown();
    }

    static Handle<Chore> MakeChore(const char* name, float length)
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->mLength = length;
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(name), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(handle);
        return handle;
    }

    static Status* Current(int32_t slot, const char* agent = "hero")
    {
        Status* pStatus = nullptr;
        ActingPaletteClass::GetCurrentStatus(slot, String(agent), pStatus);
        return pStatus;
    }

    bool Play(int32_t slot, ActingPaletteClass* pClass, int32_t group = -1)
    {
        return ActingPaletteClass::PlayPaletteClass(slot, String("hero"), mhGuide, pClass, false, group, -1);
    }

    // One frame: controllers, then the monitor (the statuses that start or fade, the purge).
    static void Frame(float seconds)
    {
        PlaybackController::UpdateAll(seconds, seconds);
        PaletteClassRuntime::UpdateStatuses();
    }

    Handle<Chore> mIdleA, mIdleB, mIdleC;
    StyleGuide* mpGuide = nullptr;
    ActingPaletteClass* mpCalm = nullptr;
    ActingPaletteClass* mpAngry = nullptr;
    ActingPaletteGroup* mpSlumped = nullptr;
    Handle<StyleGuide> mhGuide;
};

TEST_F(PaletteClassRuntimeTest, RequestingWhatTheSlotPlaysChangesNothing)
{
    ASSERT_TRUE(Play(1, mpCalm));
    Status* pFirst = Current(1);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->mState, Status::eState_FadingIn);
    EXPECT_EQ(pFirst->mGroupUID, mpCalm->mDefaultPaletteGroupID);
    EXPECT_FALSE(Play(1, mpCalm)); // state 2
    EXPECT_FALSE(Play(1, mpCalm, mpCalm->mDefaultPaletteGroupID));
    Frame(1.0f);
    Frame(1.0f);
    EXPECT_EQ(pFirst->mState, Status::eState_Playing);
    EXPECT_FALSE(Play(1, mpCalm)); // state 3
    EXPECT_EQ(Current(1), pFirst);
    // Idle mode: the same resource is refused whatever its state.
    AnimOrChore idle;
    idle.SetChore(mIdleB);
    EXPECT_TRUE(ActingPaletteClass::PlayIdle(2, String("hero"), idle, false, -1));
    EXPECT_FALSE(ActingPaletteClass::PlayIdle(2, String("hero"), idle, false, -1));
    // Slots outside 1 to 4 hold nothing.
    EXPECT_FALSE(ActingPaletteClass::GetCurrentStatus(5, String("hero"), pFirst));
}

TEST_F(PaletteClassRuntimeTest, GroupOverrideFadesBothWays)
{
    mpSlumped->mIdleTransitionTimeOverride = 0.3f;
    ASSERT_TRUE(Play(1, mpCalm));
    Frame(1.0f);
    ASSERT_TRUE(Play(1, mpCalm, mpSlumped->miUniqueID));
    Status* pSlumped = Current(1);
    ASSERT_NE(pSlumped->mpController, nullptr);
    EXPECT_FLOAT_EQ(pSlumped->mpController->mFadeDuration, 0.3f);
    Frame(1.0f);
    // Back to a group without an override: the previous group's time.
    ASSERT_TRUE(Play(1, mpCalm, mpCalm->mDefaultPaletteGroupID));
    EXPECT_FLOAT_EQ(Current(1)->mpController->mFadeDuration, 0.3f);
}

TEST_F(PaletteClassRuntimeTest, FirstRequestAndInstantChangeTimes)
{
    struct Case
    {
        const char* name;
        float inOverride;
        bool instant;
        float expected;
    };
    const Case cases[] = {
        {"in override", 2.0f, false, 2.0f},
        {"no override: the preference default", -1.0f, false, 0.5f},
        {"instant change", 2.0f, true, 0.00001f},
    };
    for (const Case& c : cases)
    {
        Prefs().SetKeyValue(Symbol("Style Idle Transition In Time Override"), c.inOverride);
        mpCalm->mInstantChange = c.instant;
        ASSERT_TRUE(Play(3, mpCalm)) << c.name;
        EXPECT_FLOAT_EQ(Current(3)->mpController->mFadeDuration, c.expected) << c.name;
        ActingPaletteClass::ClearAllStatuses();
    }
}

TEST_F(PaletteClassRuntimeTest, StopWithOutOverride)
{
    ASSERT_TRUE(Play(1, mpCalm));
    Frame(1.0f);
    Frame(1.0f); // mixed in: a stop before that finishes at once
    Status* pStatus = Current(1);
    Ptr<PlaybackController> controller = pStatus->mpController;
    Prefs().SetKeyValue(Symbol("Style Idle Transition Out Time Override"), -1.0f);
    ASSERT_TRUE(Play(1, nullptr));
    EXPECT_EQ(pStatus->mState, Status::eState_FadingOut);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.5f); // the group's time

    ActingPaletteClass::ClearAllStatuses();
    ASSERT_TRUE(Play(1, mpCalm));
    Frame(1.0f);
    pStatus = Current(1);
    controller = pStatus->mpController;
    Prefs().SetKeyValue(Symbol("Style Idle Transition Out Time Override"), 0.0f);
    ASSERT_TRUE(Play(1, nullptr));
    // Stopped at once: finished, and still the current status until the monitor runs.
    EXPECT_EQ(pStatus->mState, Status::eState_Finished);
    EXPECT_TRUE(controller->IsDone());
    EXPECT_EQ(Current(1), pStatus);
    Frame(0.0f);
    EXPECT_EQ(Current(1), nullptr);
}

TEST_F(PaletteClassRuntimeTest, PrioritiesWhileReplacing)
{
    Prefs().SetKeyValue(Symbol("Fix Pop In Additive Idle Transitions"), true);
    ASSERT_TRUE(Play(2, mpCalm));
    Status* pOld = Current(2);
    Frame(1.0f);
    ASSERT_TRUE(Play(2, mpAngry));
    Status* pNew = Current(2);
    EXPECT_EQ(pNew->mPriority, -600);
    EXPECT_EQ(pOld->mPriority, -601);
    EXPECT_EQ(pOld->mpController->mPriority, -601);

    ASSERT_TRUE(Play(1, mpCalm));
    Status* pOld1 = Current(1);
    Frame(1.0f);
    ASSERT_TRUE(Play(1, mpAngry));
    Status* pNew1 = Current(1);
    EXPECT_EQ(pNew1->mPriority, pOld1->mPriority + 1);
    EXPECT_EQ(pNew1->mpController->mPriority, -599);
    // Once fully in, the old one is stopped; when it is gone the new one drops back.
    for (int i = 0; i < 10; ++i)
        Frame(0.2f);
    EXPECT_EQ(pNew1->mPriority, -600);
    EXPECT_EQ(pNew1->mpController->mPriority, -600);
    EXPECT_EQ(pNew1->mpPrevious, nullptr);
}

TEST_F(PaletteClassRuntimeTest, SuccessorStartsInPhase)
{
    ASSERT_TRUE(Play(1, mpCalm)); // 2 s idle
    Frame(0.5f);
    Frame(0.5f); // half-way
    Status* pOld = Current(1);
    const float fraction = pOld->mpController->mSyncTime / pOld->mpController->mLength;
    ASSERT_TRUE(Play(1, mpAngry)); // 4 s idle
    Status* pNew = Current(1);
    EXPECT_NEAR(pNew->mpController->mTime / pNew->mpController->mLength, fraction, 1e-4);
    EXPECT_GT(fraction, 0.0f);
}

TEST_F(PaletteClassRuntimeTest, GroupMissingAfterReadPlaysTheDefaultGroup)
{
    const int32_t missing = mpSlumped->miUniqueID + 100;
    ASSERT_TRUE(Play(1, mpCalm, missing));
    Status* pStatus = Current(1);
    ASSERT_NE(pStatus, nullptr);
    ASSERT_NE(pStatus->mpController, nullptr);
    EXPECT_EQ(pStatus->mpController->mName, Symbol("idle_a.chore"));
}

TEST_F(PaletteClassRuntimeTest, DeletingAClassDropsItsStatuses)
{
    ASSERT_TRUE(Play(1, mpCalm));
    ASSERT_TRUE(Play(4, mpCalm));
    ActingPaletteClass* pDoomed = mpGuide->mPaletteClassPtrs[0].Get();
    mpGuide->mPaletteClassPtrs.RemoveElement(0);
    delete pDoomed;
    EXPECT_EQ(Current(1), nullptr);
    EXPECT_EQ(Current(4), nullptr);
}

TEST_F(PaletteClassRuntimeTest, StopAllForDialogIgnoresOtherIds)
{
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(1, String("hero"), mhGuide, mpCalm, false, -1, 7));
    ActingPaletteClass::StopAllForDialog(8);
    EXPECT_NE(Current(1)->mState, Status::eState_Finished);
    ActingPaletteClass::StopAllForDialog(7);
    EXPECT_EQ(Current(1), nullptr);
}

// A request for the class and group a fading-out status plays starts that status again on a new
// controller, and the request goes on: a new status replaces the restarted one.
TEST_F(PaletteClassRuntimeTest, RequestingWhatIsFadingOutRestartsItAndReplacesIt)
{
    ASSERT_TRUE(Play(1, mpCalm));
    Frame(1.0f);
    Frame(1.0f);
    Status* pOld = Current(1);
    Ptr<PlaybackController> fading = pOld->mpController;
    ASSERT_TRUE(Play(1, nullptr));
    ASSERT_EQ(pOld->mState, Status::eState_FadingOut);
    ASSERT_TRUE(Play(1, mpCalm));
    EXPECT_EQ(pOld->mState, Status::eState_FadingIn);
    ASSERT_NE(pOld->mpController, nullptr);
    EXPECT_NE(pOld->mpController.Get(), fading.Get());
    Status* pNew = Current(1);
    ASSERT_NE(pNew, pOld);
    EXPECT_EQ(pNew->mpPrevious.Get(), pOld);
    EXPECT_EQ(pNew->mGroupUID, mpCalm->mDefaultPaletteGroupID);
    EXPECT_EQ(pNew->mPriority, pOld->mPriority + 1);
}

// A stop in the frame of the request, before anything of the idle is mixed in: its controller
// completes at once, and the status finishes with it and goes at the next update instead of
// staying current, fading out with no controller, for ever.
TEST_F(PaletteClassRuntimeTest, StopBeforeTheIdleMixesInFinishesTheStatus)
{
    ASSERT_TRUE(Play(1, mpCalm));
    Status* pStatus = Current(1);
    ASSERT_NE(pStatus->mpController, nullptr);
    ASSERT_LE(pStatus->mpController->mEffectiveContribution, 0.0f);
    ASSERT_TRUE(Play(1, nullptr));
    EXPECT_EQ(pStatus->mState, Status::eState_Finished);
    EXPECT_EQ(pStatus->mpController, nullptr);
    Frame(0.0f);
    EXPECT_EQ(Current(1), nullptr);
    // The next request of the class replaces nothing.
    ASSERT_TRUE(Play(1, mpCalm));
    EXPECT_EQ(Current(1)->mpPrevious, nullptr);
    EXPECT_EQ(Current(1)->mPriority, -600);
}

// A status that plays nothing (its group has no idle) is playing at once; stopping it finishes it
// at once and tells whoever waits on it.
TEST_F(PaletteClassRuntimeTest, StoppingAStatusWithoutAControllerFinishesIt)
{
    ActingPaletteClass* pEmpty = mpGuide->AddNewPaletteClass(true);
    pEmpty->mName = "empty";
    ASSERT_TRUE(Play(1, pEmpty));
    Status* pStatus = Current(1);
    ASSERT_NE(pStatus, nullptr);
    EXPECT_EQ(pStatus->mpController, nullptr);
    EXPECT_EQ(pStatus->mState, Status::eState_Playing);
    bool told = false;
    struct Waiter final : FunctionBase
    {
        explicit Waiter(bool* p) : mp(p) {}
        int32_t GetNumArguments() const override { return 1; }
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void*, MetaClassDescription*) override { *mp = true; }
        using FunctionBase::Call;
        bool* mp;
    };
    pStatus->mFinishedCallbacks.Add(new Waiter(&told));
    ASSERT_TRUE(Play(1, nullptr));
    EXPECT_EQ(pStatus->mState, Status::eState_Finished);
    EXPECT_EQ(pStatus->mpPaletteClass, nullptr);
    EXPECT_TRUE(told);
    Frame(0.0f);
    EXPECT_EQ(Current(1), nullptr);
}

// A dialog's stop also fades out, over 0.01 s, the status that its status replaces, when that one
// belongs to no such dialog.
TEST_F(PaletteClassRuntimeTest, StopAllForDialogFadesOutTheStatusItReplaces)
{
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(1, String("hero"), mhGuide, mpCalm, false, -1, 6));
    Frame(1.0f);
    Frame(1.0f);
    Status* pOld = Current(1);
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(1, String("hero"), mhGuide, mpAngry, false, -1, 7));
    Frame(0.1f);
    Frame(0.1f); // part of the way in
    ASSERT_EQ(Current(1)->mState, Status::eState_FadingIn);
    ASSERT_EQ(Current(1)->mpPrevious.Get(), pOld);
    Ptr<PlaybackController> oldController = pOld->mpController;
    ActingPaletteClass::StopAllForDialog(7);
    EXPECT_EQ(Current(1), pOld);
    EXPECT_EQ(pOld->mState, Status::eState_FadingOut);
    EXPECT_FLOAT_EQ(oldController->mFadeDuration, 0.01f);
}

} // namespace
