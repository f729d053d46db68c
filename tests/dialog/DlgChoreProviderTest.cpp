// The engine's own chore services of the dialog runtime, read against real chores: the crossfade
// point a chore node or exchange ends at comes from the scene agent's keyframed bool track.
#include <gtest/gtest.h>

#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "dialog/DlgChoreProvider.h"
#include "dialog/DlgChoreServices.h"
#include "dialog/DlgNodeInstanceChore.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgEngineChores.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "streams/TypeRegistrar.h"

class DlgChoreProviderTest : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        UseEngineChoresForDialogs();
    }
    void TearDown() override
    {
        SetDlgChoreServices(DlgChoreServices());
        DlgRuntimeFixture::TearDown();
    }

    // A chore whose agent has a resource of its own name holding the given control value.
    Handle<Chore> MakeChore(const char* choreName, const char* agentName, AnimationValueInterfaceBase* pValue)
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = choreName;
        pChore->AddAgent(agentName);
        ChoreResource* pResource = pChore->GetResource(
            pChore->FindOrCreateResource(Symbol(agentName), nullptr, Chore::eCreate_AgentResource));
        if (pResource && pValue)
            pResource->mControlAnimation.AddValue(pValue);
        Handle<Chore> handle(HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(choreName), eResourceScheme_Locator)));
        pChore->SetRuntimeHandle(handle);
        return handle;
    }
};

namespace
{
template <class T>
AnimationValueInterfaceBase* Track(const char* name, std::initializer_list<float> times, const T& value)
{
    auto* pTrack = new KeyframedValue<T>();
    pTrack->mName = Symbol(name);
    for (float time : times)
        pTrack->AddKey(time, value, 0);
    return pTrack;
}

// Starts a run at the node on the executor and gives it its first frame.
void StartRunOneFrame(DlgExecutor& executor, UID::Generator& ids, const Handle<Dlg>& h, DlgNode* pStart,
                      Ptr<DlgContext>& request, int32_t& id)
{
    executor.SetMode(DlgExecutor::eMode_Bit0 | DlgExecutor::eMode_Bit1);
    request = Ptr<DlgContext>(new DlgContext(h, DlgContext::eKind_Run, &ids));
    id = executor.StartInstance(request, pStart->GetID(), false);
    ASSERT_NE(id, -1);
    executor.Update();
}

// The run's current node instance, as the kind it should be.
template <class Kind>
void CurrentNodeAs(DlgExecutor& executor, int32_t id, Ptr<DlgInstance>& run, Kind*& pKind)
{
    run = executor.FindInstance(id);
    ASSERT_NE(run, nullptr);
    pKind = dynamic_cast<Kind*>(run->GetCurrentNodeInstance().Get());
    ASSERT_NE(pKind, nullptr);
}

// Plays frames of 0.05 s until no run is left or the most frames have passed; answers how many.
int FramesUntilNoRun(DlgExecutor& executor, int most)
{
    int frames = 0;
    while (executor.GetInstanceCount() > 0 && frames < most)
    {
        PlaybackController::UpdateAll(0.05f, 0.05f);
        executor.Update();
        ++frames;
    }
    return frames;
}

void StopRunsAndChores(DlgExecutor& executor)
{
    executor.StopAllInstances();
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}
} // namespace

TEST_F(DlgChoreProviderTest, TheCrossfadePointIsTheKeyedBoolTrackOfTheSceneAgent)
{
    const struct
    {
        const char* mpCase;
        const char* mpAgent;
        AnimationValueInterfaceBase* mpValue;
        std::vector<float> mExpected;
    } cases[] = {
        {"bool track on the scene agent", "stage.scene", Track<bool>("Chore Crossfade", {1.0f, 2.5f}, true), {1.0f, 2.5f}},
        {"a float track of that name is another control", "stage.scene", Track<float>("Chore Crossfade", {1.0f, 2.5f}, 1.0f), {}},
        {"an agent that is no scene agent", "guide", Track<bool>("Chore Crossfade", {2.0f}, true), {}},
        {"a bool track of another name", "stage.scene", Track<bool>("Chore Fade", {2.0f}, true), {}},
    };
    const auto read = GetDlgChoreServices().mpGetCrossfadeKeys;
    ASSERT_NE(read, nullptr);
    int n = 0;
    for (const auto& c : cases)
    {
        const std::string name = "crossfade_" + std::to_string(n++) + ".chore";
        Handle<Chore> chore = MakeChore(name.c_str(), c.mpAgent, c.mpValue);
        std::vector<float> keys;
        read(chore, keys);
        EXPECT_EQ(keys, c.mExpected) << c.mpCase;
    }
}

TEST_F(DlgChoreProviderTest, AnExchangeWithLinesButNoChoreEndsWithItsEmptyGeneratedChore)
{
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("generated_run.dlog", pDlg);
    auto* pNode = new DlgNodeExchange();
    pNode->SetName(Symbol("ex"));
    for (int32_t id : {1, 2})
    {
        DlgLine& line = pNode->GetOrCreateLines()->mLines[id];
        line.miUniqueID = id;
        pNode->mEntries.Add(DlgNodeExchange::Entry{id, DlgNodeExchange::Entry::eLine});
    }
    std::vector<DlgNode*> chain = Chain(*pDlg, {pNode});
    DlgExecutor executor;
    UID::Generator ids;
    Ptr<DlgContext> request;
    int32_t id = -1;
    ASSERT_NO_FATAL_FAILURE(StartRunOneFrame(executor, ids, h, chain[0], request, id));
    Ptr<DlgInstance> run;
    DlgNodeInstanceExchange* pExchange = nullptr;
    ASSERT_NO_FATAL_FAILURE(CurrentNodeAs(executor, id, run, pExchange));
    PlaybackController* pController = pExchange->GetController();
    ASSERT_NE(pController, nullptr) << "the generated chore plays on a controller";
    EXPECT_FLOAT_EQ(pController->mLength, 0.0f) << "a chore with nothing in it lasts nothing";
    run = nullptr;
    // The empty chore is over at once: the exchange ends within a few frames, not after a second.
    const int frames = FramesUntilNoRun(executor, 20);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_LE(frames, 3);
    StopRunsAndChores(executor);
}

// The chore's own flags, read by the engine's services: bit value 2 starts the chore node's
// playback with a fade-in, without it the chore plays at once.
TEST_F(DlgChoreProviderTest, AChoresFadeInFlagStartsItsNodeWithAFadeIn)
{
    for (const uint32_t flags : {0x2u, 0x0u, 0x5u})
    {
        const std::string name = "fade" + std::to_string(flags) + ".chore";
        Handle<Chore> chore = MakeChore(name.c_str(), "guide", nullptr);
        ASSERT_NE(chore.GetObject(), nullptr);
        chore.GetObject()->mFlags.mFlags = flags;
        EXPECT_EQ(GetDlgChoreServices().mpGetChoreFlags(chore), flags);
        Dlg* pDlg = nullptr;
        Handle<Dlg> h = AddDlg(("fade" + std::to_string(flags) + ".dlog").c_str(), pDlg);
        auto* pNode = new DlgNodeChore();
        pNode->mChore = chore;
        std::vector<DlgNode*> chain = Chain(*pDlg, {pNode});
        UID::Generator ids;
        Ptr<DlgContext> run(new DlgContext(h, DlgContext::eKind_Run, &ids));
        Ptr<DlgNodeInstance> made(chain[0]->CreateInstance(run.Get(), Handle<Dlg>()));
        auto* pInstance = dynamic_cast<DlgNodeInstanceChore*>(made.Get());
        ASSERT_NE(pInstance, nullptr);
        EXPECT_EQ(pInstance->Update(), eDlgNodeInstance_Running) << flags;
        ASSERT_NE(pInstance->GetController(), nullptr);
        EXPECT_EQ((pInstance->GetController()->mFlags & PlaybackController::eFlagFadingIn) != 0, (flags & 2u) != 0)
            << flags;
        pInstance->Stop();
    }
    EXPECT_EQ(GetDlgChoreServices().mpGetChoreFlags(Handle<Chore>()), 0u);
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}

// A chore node plays its chore to the end: the run is still at the node halfway through the chore
// and moves past it once the chore is over.
TEST_F(DlgChoreProviderTest, AChoreNodeEndsWhenItsChorePlaysOut)
{
    Handle<Chore> chore = MakeChore("half.chore", "guide", nullptr);
    ASSERT_NE(chore.GetObject(), nullptr);
    chore.GetObject()->SetLength(0.5f);
    Dlg* pDlg = nullptr;
    Handle<Dlg> h = AddDlg("played.dlog", pDlg);
    auto* pNode = new DlgNodeChore();
    pNode->SetName(Symbol("c"));
    pNode->mChore = chore;
    std::vector<DlgNode*> chain = Chain(*pDlg, {pNode});
    DlgExecutor executor;
    UID::Generator ids;
    Ptr<DlgContext> request;
    int32_t id = -1;
    ASSERT_NO_FATAL_FAILURE(StartRunOneFrame(executor, ids, h, chain[0], request, id));
    {
        Ptr<DlgInstance> run;
        DlgNodeInstanceChore* pChore = nullptr;
        ASSERT_NO_FATAL_FAILURE(CurrentNodeAs(executor, id, run, pChore));
        ASSERT_NE(pChore->GetController(), nullptr);
        EXPECT_FLOAT_EQ(pChore->GetController()->mLength, 0.5f);
    }
    for (int i = 0; i < 5; ++i)
    {
        PlaybackController::UpdateAll(0.05f, 0.05f);
        executor.Update();
    }
    EXPECT_EQ(executor.GetInstanceCount(), 1) << "a quarter of a second into the chore";
    const int frames = FramesUntilNoRun(executor, 40);
    EXPECT_EQ(executor.GetInstanceCount(), 0);
    EXPECT_GE(frames, 4);
    EXPECT_LE(frames, 8);
    StopRunsAndChores(executor);
}
