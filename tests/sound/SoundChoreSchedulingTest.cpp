// Sounds played by chores: the request a chore resource makes (its blocks as time windows, the
// parent controller as time source), the chore keys bound up the controller chain into the mix,
// and the resource's control values driving the mix and the event parameters.
#include <cmath>
#include <functional>
#include <memory>

#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "scene/LocationInfo.h"
#include "scene/SceneTestUtil.h"
#include "sound/front/SoundSystemImpl.h"

using namespace SoundSystemInternal::MainThread;

namespace
{
// Builds a live scene with one agent and a sound system state that the tests drive by hand. A test
// makes controllers and chores, turns them into a scheduling request, schedules it, and reads the
// resulting channel record from mpImpl->mMain. No sound update loop runs, so a change made after
// scheduling reaches the record when the test calls ComputeChannelMix. Controller values move on
// only through PlaybackController::UpdateAll, which has to run before a mix that should see them.
class SoundChoreTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterChoreTypes();
        RegisterSoundReferenceTypes();
        InitializeContributionOnes();
        mpClassProps = std::make_unique<PropertySet>();
        mpClassProps->SetKeyValue(Symbol("Scene: Location Info"), LocationInfo());
        mpScene = std::make_unique<Scene>();
        mpScene->mName = "stage.scene";
        mpScene->Open();
        mAgent = mpScene->CreateAgent("singer", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mpImpl = std::make_unique<SoundSystem::Implementation>();
        // The scheduling functions are called straight on this state and no start-up of the sound
        // system runs here, so the flag is set by hand.
        mpImpl->mMain.mInitComplete = true;
    }
    void TearDown() override
    {
        // The sound state goes first, while the controllers, agent and scene that its requests and
        // records refer to still exist. The controllers are then killed and their references
        // dropped, so that DeleteUnreferenced below can free them. The class properties outlive
        // the scene because the agent was created from their handle.
        mpImpl.reset();
        for (auto& c : mControllers)
            c->Kill();
        mControllers.clear();
        mAgent = nullptr;
        mpScene->Close();
        mpScene.reset();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mpClassProps.reset();
        SceneFixture::TearDown();
    }

    // The reference kept in mControllers holds the controller until TearDown, so the raw pointer
    // returned stays good for the whole test. Growth of the vector doesn't disturb it, since the
    // vector stores pointers and not the controllers themselves.
    PlaybackController* NewController(PlaybackController* pParent = nullptr)
    {
        mControllers.push_back(Ptr<PlaybackController>(new PlaybackController()));
        PlaybackController* c = mControllers.back().Get();
        c->SetLength(10.0f);
        if (pParent)
            c->SetParent(pParent);
        return c;
    }

    // Plain pointers. The fixture holds both controllers, but the test owns mpInst: it must call
    // RemoveChoreInst on mpChore and then delete the instance before the chore it plays goes out
    // of scope.
    struct PlayingChore
    {
        PlaybackController* mpChore;
        ChoreInst* mpInst;
        PlaybackController* mpSound;
    };

    // A playing chore of `chore` with a playing sound controller under it, one update in.
    PlayingChore PlayChoreWithSound(Chore& chore)
    {
        PlaybackController* pChore = NewController();
        auto* pInst = new ChoreInst();
        pInst->SetChore(&chore);
        pChore->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
        PlaybackController* pSound = NewController(pChore);
        pChore->Play();
        pSound->Play();
        PlaybackController::UpdateAll(0.1f, 0.1f);
        return {pChore, pInst, pSound};
    }

    // A constant control curve of that name on the resource.
    static void Curve(ChoreResource& resource, const char* name, float value)
    {
        // The cast is unchecked and relies on a control value added this way being a keyframed
        // float. Two equal keys at 0 and 10 span the whole length NewController sets, so the curve
        // gives the same value wherever it is sampled.
        auto* pValue = static_cast<KeyframedValue<float>*>(resource.AddControlValue(Symbol(name), 0));
        pValue->AddKey(0.0f, value, eTangentKnot);
        pValue->AddKey(10.0f, value, eTangentKnot);
    }

    std::unique_ptr<PropertySet> mpClassProps;
    std::unique_ptr<Scene> mpScene;
    Ptr<Agent> mAgent;
    std::unique_ptr<SoundSystem::Implementation> mpImpl;
    std::vector<Ptr<PlaybackController>> mControllers;
};
} // namespace

TEST_F(SoundChoreTest, AChoreResourceGivesOneWindowPerBlockTimedByTheParent)
{
    Chore chore;
    ChoreResource* pResource = chore.GetResource(chore.FindOrCreateResource(Symbol("line"), nullptr, 0));
    pResource->mBlocks.Add(ChoreResource::Block{0.5f, 1.0f});
    pResource->mBlocks.Add(ChoreResource::Block{2.0f, 3.5f});
    PlaybackController* pChore = NewController();
    PlaybackController* pSound = NewController(pChore);
    const HandleBase sound = GetSoundEventData(Symbol("{00000000-0000-0000-0000-000000000001}"));
    SoundSchedulingRequest request =
        InitSchedulingRequestForChore(pResource, mAgent, Ptr<PlaybackController>(pSound), sound);
    EXPECT_EQ(request.mpController.Get(), pSound);
    // Blocks are placed in the chore's time, so the windows have to be measured against the
    // parent. The sound's own controller stays in mpController.
    EXPECT_EQ(request.mpTimeSource.Get(), pChore);
    EXPECT_EQ(request.mpAgent.Get(), mAgent.Get());
    EXPECT_EQ(request.mpChoreResource, pResource);
    EXPECT_EQ(request.mSound.mKind, eSoundRef_Event);
    ASSERT_EQ(request.mWindows.size(), 2u);
    EXPECT_EQ(request.mWindows[1].mStart, 2.0f);
    EXPECT_EQ(request.mWindows[1].mEnd, 3.5f);
    EXPECT_FALSE(request.mbImmediate);
    EXPECT_FALSE(request.mbStopAtWindowEnd);

    // Without a parent the controller times itself.
    PlaybackController* pAlone = NewController();
    EXPECT_EQ(InitSchedulingRequestForChore(pResource, mAgent, Ptr<PlaybackController>(pAlone), sound).mpTimeSource.Get(),
              pAlone);
}

TEST_F(SoundChoreTest, ChoreKeysUpTheChainAndControlValuesDriveTheMix)
{
    // The outer chore's agent carries the volume keys; the sound's resource its control values.
    Chore outer;
    outer.AddAgent("singer");
    ChoreResource* pOwn = outer.GetResource(outer.FindOrCreateResource(Symbol("singer"), nullptr, 0));
    // The matching name alone doesn't make this the agent's resource. The flag marks it as such,
    // and the check below confirms that the agent finds it before any keys are put on it.
    pOwn->mbIsAgentResource = true;
    ASSERT_EQ(outer.GetAgent(0)->GetAgentResource(), pOwn);
    ASSERT_NE(pOwn, nullptr);
    Curve(*pOwn, "Chore Volume", 0.5f);
    Curve(*pOwn, "Chore Sfx Volume", 0.8f);
    Curve(*pOwn, "Chore Language Volume", 0.1f); // not taken: the request is no language line
    Curve(*pOwn, "Mood - Chore", 0.25f);

    ChoreResource* pResource = outer.GetResource(outer.FindOrCreateResource(Symbol("sting"), nullptr, 0));
    pResource->mBlocks.Add(ChoreResource::Block{0.0f, 5.0f});
    // Pairs with "Mood - Chore" on the agent's resource: this value becomes the binding and the
    // chore key becomes its one source. "LangRes Volume" and "contribution" make no agent binding,
    // which is why exactly one is expected further down.
    Curve(*pResource, "Mood", 0.6f);
    Curve(*pResource, "LangRes Volume", 0.75f);
    Curve(*pResource, "contribution", 1.0f);

    const PlayingChore played = PlayChoreWithSound(outer);
    PlaybackController* pChore = played.mpChore;
    ChoreInst* pInst = played.mpInst;
    PlaybackController* pSound = played.mpSound;

    State& state = mpImpl->mMain;
    const HandleBase sound = GetSoundEventData(Symbol("{00000000-0000-0000-0000-000000000002}"));
    SoundSchedulingRequest request =
        InitSchedulingRequestForChore(pResource, mAgent, Ptr<PlaybackController>(pSound), sound);
    PlaybackScheduler* pScheduler = Schedule(state, request);
    ASSERT_NE(pScheduler, nullptr);
    const SoundPlayData& data = *pScheduler->mPlayData;
    // The two sources are "Chore Volume" and "Chore Sfx Volume". Had the language key been taken
    // as well, the volume would come to 0.03 instead of 0.3.
    EXPECT_EQ(data.mBindings[eBindVolume].mSources.size(), 2u);
    ASSERT_EQ(data.mAgentBindings.size(), 1u);
    EXPECT_EQ(data.mAgentBindings[0].mName, Symbol("Mood"));
    EXPECT_EQ(data.mAgentBindings[0].mSources.size(), 1u);

    // The chore stands at 0.1 after its one update, inside the block from 0 to 5, so scheduling
    // opens the channel at once. The first mix is done by then too, as the values below are read
    // without calling ComputeChannelMix.
    ASSERT_EQ(state.mChannels.size(), 1u);
    const ChannelRecord& record = state.mChannels.begin()->second;
    // 0.5 x 0.8 from the chore keys, 0.75 from the resource's "LangRes Volume".
    EXPECT_NEAR(record.mParams.mVolume, 0.5f * 0.8f * 0.75f, 1e-6f);
    // "Mood" computed at the sound's time source, times its "Mood - Chore" source.
    auto mood = record.mEventParameters.find(Symbol("Mood"));
    ASSERT_NE(mood, record.mEventParameters.end());
    EXPECT_NEAR(mood->second, 0.6f * 0.25f, 1e-6f);

    // The controller lives until TearDown but the instance and the chore don't, so the instance is
    // detached before it is deleted.
    pChore->RemoveChoreInst();
    delete pInst;
}

TEST_F(SoundChoreTest, AnUnchangedMixIsNotRedoneButEveryInputStillReachesTheRecord)
{
    State& state = mpImpl->mMain;
    PlaybackController* pSound = NewController();
    pSound->Play();
    PlaybackController::UpdateAll(0.1f, 0.1f);
    SoundSchedulingRequest request;
    request.mSound = SoundReference(GetSoundEventData(Symbol("{00000000-0000-0000-0000-000000000003}")));
    request.mpController = pSound;
    ASSERT_NE(ScheduleCopy(state, request), nullptr);
    ASSERT_EQ(state.mChannels.size(), 1u);
    ChannelRecord& record = state.mChannels.begin()->second;
    EXPECT_TRUE(record.mLastInputs.mbValid);
    // Clears what the first mix marked, so that any bit found after the next call was set by that
    // call.
    record.mParams.mDirty = 0;

    // Nothing changed: nothing to send.
    ComputeChannelMix(state, record);
    EXPECT_EQ(record.mParams.mDirty, 0u);

    struct Step
    {
        const char* mpWhat;
        std::function<void()> mChange;
        std::function<bool()> mSeen;
    };
    // The steps run in order on one record and nothing is undone between them, so the stop comes
    // last. The contribution step needs an update to take effect, and passes zero time so that
    // nothing else advances. The pause and stop steps only flip controller flags, which the mix
    // must notice without an update.
    const Step steps[] = {
        {"contribution", [&] { pSound->SetContribution(0.5f); PlaybackController::UpdateAll(0.0f, 0.0f); },
         [&] { return std::fabs(record.mParams.mVolume - 0.5f) < 1e-6f; }},
        {"pause", [&] { pSound->mFlags |= PlaybackController::eFlagPaused; },
         [&] { return record.mParams.mbPaused == 1; }},
        {"event parameter", [&] { record.mPlayData->mEventParameters[Symbol("Speed")] = 3.0f; },
         [&] { return record.mEventParameters.count(Symbol("Speed")) == 1; }},
        {"stop", [&] { pSound->mFlags &= ~PlaybackController::eFlagActive; },
         [&] { return record.mParams.mbStopRequest == 1; }},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.mpWhat);
        step.mChange();
        ComputeChannelMix(state, record);
        // A failed step doesn't end the loop, and the trace names the step it came from.
        EXPECT_TRUE(step.mSeen());
    }
}

// A control value or chore key taken out of its chore while the sound plays (the script function
// "ChoreResourceRemoveAnimatedValue" does it) is forgotten by the sound's bindings: the mix goes
// on without it instead of reading a value that is gone.
TEST_F(SoundChoreTest, AValueTakenOutOfItsChoreIsForgottenByTheMix)
{
    struct Case
    {
        const char* mpWhat;
        bool mbFromAgentResource;
        const char* mpName;
        float mVolume;
    };
    // With everything in place the volume is 0.5 x 0.8 x 0.75 = 0.3. Dropping the resource's own
    // value leaves 0.4, and dropping the sfx key leaves 0.375, so each result shows which factor
    // went. A removed value counts as absent, not as zero, which would silence the sound.
    const Case cases[] = {
        {"the binding's own value", false, "LangRes Volume", 0.5f * 0.8f},
        {"a chore-key source", true, "Chore Sfx Volume", 0.5f * 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mpWhat);
        // Built afresh for each case, because the case removes one of its values.
        Chore outer;
        outer.AddAgent("singer");
        ChoreResource* pOwn = outer.GetResource(outer.FindOrCreateResource(Symbol("singer"), nullptr, 0));
        pOwn->mbIsAgentResource = true;
        Curve(*pOwn, "Chore Volume", 0.5f);
        Curve(*pOwn, "Chore Sfx Volume", 0.8f);
        ChoreResource* pResource = outer.GetResource(outer.FindOrCreateResource(Symbol("sting"), nullptr, 0));
        pResource->mBlocks.Add(ChoreResource::Block{0.0f, 5.0f});
        Curve(*pResource, "LangRes Volume", 0.75f);

        const PlayingChore played = PlayChoreWithSound(outer);
        PlaybackController* pChore = played.mpChore;
        ChoreInst* pInst = played.mpInst;
        PlaybackController* pSound = played.mpSound;

        State& state = mpImpl->mMain;
        const HandleBase sound = GetSoundEventData(Symbol("{00000000-0000-0000-0000-000000000004}"));
        PlaybackScheduler* pScheduler =
            Schedule(state, InitSchedulingRequestForChore(pResource, mAgent, Ptr<PlaybackController>(pSound), sound));
        ASSERT_NE(pScheduler, nullptr);
        ASSERT_EQ(state.mChannels.size(), 1u);
        ChannelRecord& record = state.mChannels.begin()->second;
        EXPECT_NEAR(record.mParams.mVolume, 0.5f * 0.8f * 0.75f, 1e-6f);

        Animation& animation = (c.mbFromAgentResource ? pOwn : pResource)->GetControlAnimation();
        Ptr<AnimationValueInterfaceBase> value = animation.FindValue(Symbol(c.mpName), nullptr, 0, 0);
        ASSERT_TRUE(value);
        animation.RemoveValue(value);
        // While this reference is held the value still exists, and a binding that kept pointing at
        // it would go unnoticed. It is let go before the mix runs.
        value = nullptr;
        // No update has run since the first mix, so the removal is the sole change. The mix must
        // not treat its inputs as unchanged and keep 0.3.
        ComputeChannelMix(state, record);
        EXPECT_NEAR(record.mParams.mVolume, c.mVolume, 1e-6f);

        // The schedulers and channels refer to this round's chore, which is destroyed at the end
        // of the loop body. The next round also expects to find exactly one channel.
        state.mSchedulers.clear();
        ClearChannels(state);
        pChore->RemoveChoreInst();
        delete pInst;
    }
}
