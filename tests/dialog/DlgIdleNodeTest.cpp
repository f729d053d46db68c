// An idle node of a running dialog plays its idle through the engine's own chore services: the
// idle starts in its slot of the run's idle group, and stopping the group lets the idle manager
// drop it once the fade-out is over.
#include <gtest/gtest.h>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/IdleManager.h"
#include "dialog/DlgChoreProvider.h"
#include "dialog/DlgChoreServices.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgEngineChores.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "streams/TypeRegistrar.h"

// Runs one idle node through a DlgExecutor with the engine's chore services installed, and checks
// where the idle instance stands at each stage. The services, the idle manager and the playback
// controllers are reached through global calls, so SetUp installs what the test needs and TearDown
// undoes it. The test moves time by hand: PlaybackController::UpdateAll advances the fades and
// IdleManager::Update then acts on their state, so the two are called in that order.
class DlgIdleNodeTest : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        UseEngineChoresForDialogs(&InitializeContributionOnes);
        mExecutor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    }
    void TearDown() override
    {
        // The runs stop while the engine chore services are still installed. Only after that are
        // the services replaced by a default set and the controllers killed and deleted.
        mExecutor.StopAllInstances();
        IdleManager::Get().RemoveAllGroups();
        SetDlgChoreServices(DlgChoreServices());
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        DlgRuntimeFixture::TearDown();
    }

    DlgExecutor mExecutor;
    UID::Generator mIDs;
};

TEST_F(DlgIdleNodeTest, AnIdleNodePlaysItsIdleInTheRunsGroupUntilTheGroupIsStopped)
{
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    pChore->mName = "breathe.chore";
    pChore->mLength = 3.0f;
    // Chore and handle refer to each other: registering the object gives the handle, which is then
    // stored in the chore.
    Handle<Chore> idle(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol("breathe.chore"), eResourceScheme_Locator)));
    pChore->SetRuntimeHandle(idle);

    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("idle_run.dlog", pDlg);
    auto* pNode = new DlgNodeIdle();
    pNode->SetName(Symbol("idle"));
    pNode->mhIdle = idle;
    pNode->mIdleSlot = 3;
    std::vector<DlgNode*> chain = Chain(*pDlg, {pNode});
    Ptr<DlgContext> request(new DlgContext(h, DlgContext::eKind_Run, &mIDs));
    const int32_t id = mExecutor.StartInstance(request, chain[0]->GetID(), false);
    ASSERT_NE(id, -1);
    mExecutor.Update();

    IdleManager& manager = IdleManager::Get();
    ASSERT_EQ(manager.mIdleGroups.size(), 1u);
    const Symbol group = manager.mIdleGroups.begin()->first;
    EXPECT_EQ(group, Symbol(("DlgContext" + std::to_string(id)).c_str()));
    IdleInstance* pIdle = manager.FindIdleGroup(group, false)->Find(3);
    ASSERT_NE(pIdle, nullptr);
    ASSERT_EQ(pIdle->fadingIn.GetSize(), 1) << "the in transition: 0.25 s, eased";
    Ptr<PlaybackController> controller = pIdle->fadingIn[0];
    EXPECT_EQ(controller->mName, Symbol("breathe.chore"));
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.25f);
    // Five steps of 0.1 s make 0.5 s, twice the 0.25 s fade, so by the end the controller has
    // moved from fadingIn to current.
    for (int i = 0; i < 5; ++i)
    {
        PlaybackController::UpdateAll(0.1f, 0.1f);
        manager.Update();
    }
    EXPECT_EQ(pIdle->current, controller);
    EXPECT_NE(manager.FindIdleGroup(group, false), nullptr) << "the idle outlives its node";

    GetDlgChoreServices().mpStopIdleGroup(group, 1, -1.0f);
    manager.Update();
    // No controller time has passed since the stop, so the manager finds the fade unfinished and
    // has to keep the group.
    ASSERT_NE(manager.FindIdleGroup(group, false), nullptr) << "still fading out";
    for (int i = 0; i < 5; ++i)
        PlaybackController::UpdateAll(0.1f, 0.1f);
    manager.Update();
    EXPECT_EQ(manager.FindIdleGroup(group, false), nullptr);
}
