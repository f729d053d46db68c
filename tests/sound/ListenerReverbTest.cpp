// The listener, the reverb block and its fade: what the sound frame posts for the current scene
// and what the audio thread makes of "ChangeReverb", down to the reverb heard on the null output.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "core/SystemTimer.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Camera.h"
#include "scene/SceneCameras.h"
#include "scene/SceneSettings.h"
#include "scene/SceneTestUtil.h"
#include "sound/SoundTestUtil.h"
#include "scene/SoundRecords.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/BusSnapshots.h"
#include "sound/audio/SoundReverb.h"
#include "sound/front/SoundSystemImpl.h"

using namespace SoundSystemInternal;

namespace
{
// The payloads of one kind in a write buffer, oldest first.
template <class T>
std::vector<T> Posted(const AudioMessageBuffer& buffer, const char* kind)
{
    // A null cursor makes the walk begin at the oldest message. The buffer is only read, so a
    // later call finds the same messages again, followed by those posted since.
    std::vector<T> out;
    AudioMessageHeader header;
    const uint8_t* cursor = nullptr;
    while (ReadNextAudioMessage(buffer, header, cursor))
        if (header.mKind == Symbol(kind).GetCRC())
        {
            T value;
            // The caller must name the payload type that belongs to the kind, as nothing here
            // compares sizes. Copying the bytes avoids reading a T in place from a byte cursor.
            std::memcpy(&value, cursor, sizeof(T));
            out.push_back(value);
        }
    return out;
}

// Runs the main thread's side of the sound system without starting an audio thread: the tests call
// one update step directly and then read what it wrote to the queue. State and Written both reach
// through mpImpl, so they hold only between SetUp and TearDown.
class ListenerReverbTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterSoundReferenceTypes();
        mpImpl = new SoundSystem::Implementation();
        State().mInitComplete = true;
    }
    void TearDown() override
    {
        // The sound implementation goes first, then the playbacks, then the scene, and the base
        // fixture last, since the scene was opened on top of what the base set up.
        delete mpImpl;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // Tests that never call OpenHall have no scene to close.
        if (mpScene)
            mpScene->Close();
        mpScene.reset();
        SceneFixture::TearDown();
    }
    MainThread::State& State() { return mpImpl->mMain; }
    // Nothing in these tests drains the write buffer, so message counts grow through a test:
    // "posted again" shows as a larger size, not as a buffer that is no longer empty.
    const AudioMessageBuffer& Written() { return *mpImpl->mAudio.mQueue.mpWrite; }

    // "hall" with a camera, a hero and the listener settings on the camera.
    Scene& OpenHall()
    {
        mpScene = std::make_unique<Scene>();
        mpScene->mName = "hall";
        mpScene->AddAgentInfo("hall", GetAgentModuleHandle(eAgentModule_Scene));
        mpScene->AddAgentInfo("hall_cam", GetAgentModuleHandle(eAgentModule_Selectable));
        mpScene->AddAgentInfo("hall_hero", GetAgentModuleHandle(eAgentModule_Selectable));
        mpScene->Open();
        // The agents are added before Open and named as listener and player origin after it. The
        // camera has two roles: its position is the listener's, and its properties hold the
        // listener settings that SetMaxMove writes.
        mpScene->SetAudioListenerAgent("hall_cam");
        mpScene->SetAudioPlayerOriginAgent("hall_hero");
        mpScene->mListenerInterfaceAgentName = Symbol("hall_cam");
        return *mpScene;
    }
    static void Move(const char* agent, const Vector3& position)
    {
        Node* pNode = Agent::FindAgent(Symbol(agent))->mpNode.Get();
        pNode->SetLocalTransform(Transform(Quaternion(), position));
        pNode->Invalidate();
    }
    static void SetMaxMove(float distance)
    {
        Agent::FindAgent(Symbol("hall_cam"))->GetAgentProps()->SetKeyValue(
            Symbol("Sound Listener - Max Move Distance Before Lerp"), distance);
    }
    // One listener step as if 1 s had passed since the last (a blend counts at most 0.05 s).
    UpdateListenerPayload Step()
    {
        // Moves the stamp back by one second's worth of ticks, so the elapsed time does not depend
        // on how fast the test runs. With 0.001 s per tick, for example, that would be 1000 ticks.
        State().mListener.mStamp = SystemTimer::GetTicks() - int64_t(1.0 / SystemTimer::GetSecondsPerTick());
        // Old payloads stay in the buffer, so only a count taken before and after the update tells
        // whether this step posted one.
        const size_t before = Posted<UpdateListenerPayload>(Written(), "UpdateListener").size();
        MainThread::UpdateListener(State(), mpScene.get());
        const auto posted = Posted<UpdateListenerPayload>(Written(), "UpdateListener");
        mbPosted = posted.size() > before;
        // When the step posts nothing this is still the last older payload, so callers must look
        // at mbPosted before they take the result as new.
        return posted.empty() ? UpdateListenerPayload() : posted.back();
    }

    SoundSystem::Implementation* mpImpl = nullptr;
    std::unique_ptr<Scene> mpScene;
    bool mbPosted = false;
};
} // namespace

TEST_F(ListenerReverbTest, AJumpBeyondTheMaximumBlendsOverAQuarterSecondAndNoMaximumSnaps)
{
    OpenHall();
    SetMaxMove(2.0f);
    // One unit from the origin, below the maximum of 2, so the first step is expected to arrive at
    // once.
    Move("hall_cam", Vector3(1.0f, 0.0f, 0.0f));
    Move("hall_hero", Vector3(0.0f, 0.0f, 1.0f));
    UpdateListenerPayload p = Step();
    ASSERT_TRUE(mbPosted);
    EXPECT_FLOAT_EQ(p.mPosition[0], 1.0f) << "a move within the maximum snaps";
    EXPECT_EQ(p.mbPlayerOrigin, 1);
    EXPECT_FLOAT_EQ(p.mPlayerOrigin[2], 1.0f);
    Step();
    EXPECT_FALSE(mbPosted) << "nothing moved, nothing posted";

    // From 1 to 11 is a jump of 10, above the maximum of 2. Each step covers 0.05 / 0.25, a fifth
    // of the way or 2 units, which gives 3, 5, 7, 9 and 11.
    Move("hall_cam", Vector3(11.0f, 0.0f, 0.0f));
    const float expected[] = {3.0f, 5.0f, 7.0f, 9.0f, 11.0f}; // 0.05 s of 0.25 s per step
    for (float x : expected)
    {
        p = Step();
        ASSERT_TRUE(mbPosted);
        EXPECT_NEAR(p.mPosition[0], x, 1e-4f);
    }
    // The result of this step is left unchecked because it may or may not post. Only the one after
    // it must be silent.
    Step(); // the float remainder of 0.25 - 5 x 0.05 may take one more step
    Step();
    EXPECT_FALSE(mbPosted) << "the blend is over";

    for (float maximum : {0.0f, -1.0f})
    {
        SetMaxMove(maximum);
        // The listener goes from 11 to -40 and then to -41. If zero or a negative maximum were
        // compared like any other, both moves would exceed it and blend, and the first step would
        // end at 11 - 51 / 5 = 0.8 instead of -40.
        Move("hall_cam", Vector3(maximum - 40.0f, 0.0f, 0.0f));
        p = Step();
        EXPECT_FLOAT_EQ(p.mPosition[0], maximum - 40.0f) << "a maximum of " << maximum << " always snaps";
    }
}

TEST_F(ListenerReverbTest, ThePresetReverbIsPostedOnlyWhenItsBlockChanges)
{
    // Reads the buffer anew at each call, so the size is the number of blocks posted since the
    // test began.
    auto posted = [&] { return Posted<SoundReverbDefinition>(Written(), "ChangeReverb"); };
    SceneAudio::SetReverbPreset(19);
    // No scene is needed on this path: the preset number comes from SceneAudio, and mBusesFromFile
    // has not been set.
    MainThread::UpdateReverb(State(), nullptr);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_TRUE(ReverbBlocksEqual(posted().back(), ReverbBlockFromPreset(19)));
    MainThread::UpdateReverb(State(), nullptr);
    EXPECT_EQ(posted().size(), 1u);

    // Past the table: "Off", while the scene keeps the number it was given.
    SceneAudio::SetReverbPreset(31);
    MainThread::UpdateReverb(State(), nullptr);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_TRUE(ReverbBlocksEqual(posted().back(), ReverbBlockFromPreset(0)));
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 31);
    // The number changes from 31 to 0 but both give the "Off" block. The decision to post
    // therefore has to compare blocks; comparing preset numbers would post a third message.
    SceneAudio::SetReverbPreset(0);
    MainThread::UpdateReverb(State(), nullptr);
    EXPECT_EQ(posted().size(), 2u) << "the same block as before";
}

TEST_F(ListenerReverbTest, WithBusesFromTheFileTheScenesDefinitionIsPostedOnce)
{
    Scene& hall = OpenHall();
    // Switches the source of the reverb from the preset number to the definition held by the
    // scene.
    State().mBusesFromFile = true;
    auto posted = [&] { return Posted<SoundReverbDefinition>(Written(), "ChangeReverb"); };
    MainThread::UpdateReverb(State(), nullptr);
    EXPECT_TRUE(posted().empty()) << "no scene, no reverb";

    auto* pDefinition = new SoundReverbDefinition();
    pDefinition->mfDecayTime = 3.5f;
    // The scene refers to its definition through a handle, so the object has to enter the resource
    // cache before the scene can name it.
    hall.mhReverbDefinition = HandleBase(mpCache->AddObject(ResourceAddress(Symbol("hall.reverb"), eResourceScheme_Locator),
                                                           pDefinition, GetMetaClassDescription<SoundReverbDefinition>()));
    MainThread::UpdateReverb(State(), &hall);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_FLOAT_EQ(posted().back().mfDecayTime, 3.5f);
    MainThread::UpdateReverb(State(), &hall);
    EXPECT_EQ(posted().size(), 1u);

    // Clearing the handle counts as a change too: one "Off" block is posted, so the audio side
    // does not keep the 3.5 s decay of the former definition.
    hall.mhReverbDefinition = HandleBase();
    MainThread::UpdateReverb(State(), &hall);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_TRUE(ReverbBlocksEqual(posted().back(), ReverbBlockFromPreset(0))) << "without a definition: \"Off\"";
}

namespace
{
// The hook is a plain function and can't capture the test's local, so it finds the snapshot
// through this pointer. The test must set it before the first update and clear it before the local
// goes out of scope.
SceneSoundEventName* spSnapshot = nullptr;
bool ReverbSnapshotOf(Agent*, SceneSoundEventName& out)
{
    // Copies at each call, so a test changes the answer by editing its own snapshot, without
    // installing the hook again.
    out = *spSnapshot;
    return true;
}
} // namespace

// With the studio's banks the reverb is a snapshot event: scheduled once per name, at the
// intensity of the scene's reverb agent as its fixed-mix volume.
TEST_F(ListenerReverbTest, TheReverbSnapshotFollowsTheScenesNameAndIntensity)
{
    Scene& hall = OpenHall();
    // The camera also serves as the reverb agent, so the intensity is read from its properties.
    hall.mReverbInterfaceAgentName = Symbol("hall_cam");
    SceneSoundEventName snapshot;
    snapshot.mEventName = Symbol("{cave}");
    snapshot.mEventGuid = Symbol("{cave}");
    spSnapshot = &snapshot;
    SceneAudioHooks hooks;
    hooks.mpGetReverbSnapshot = &ReverbSnapshotOf;
    SetSceneAudioHooks(hooks);
    Agent::FindAgent(Symbol("hall_cam"))->GetAgentProps()->SetKeyValue(Symbol("Sound Reverb - Intensity"), 0.5f);

    MainThread::UpdateReverbSnapshot(State(), &hall);
    const int32_t first = State().mReverbSnapshotId;
    ASSERT_GE(first, 0);
    // Refers to the scheduler's own request rather than to a copy. After the next update the test
    // looks it up again by id.
    const SoundSchedulingRequest& request = State().mSchedulers.at(first).mPlayData->mRequest;
    EXPECT_EQ(request.mSound.mKind, int32_t(eSoundRef_NamedEvent));
    EXPECT_EQ(request.mSound.mEventName.mEventName, Symbol("{cave}"));
    EXPECT_EQ(request.mbFixedMix, 1);
    EXPECT_FLOAT_EQ(request.mVolume, 0.5f);

    // Only the intensity changes here, so the running playback must take the new volume in place.
    // A new schedule would show as a different id.
    Agent::FindAgent(Symbol("hall_cam"))->GetAgentProps()->SetKeyValue(Symbol("Sound Reverb - Intensity"), 0.25f);
    MainThread::UpdateReverbSnapshot(State(), &hall);
    EXPECT_EQ(State().mReverbSnapshotId, first) << "the same name keeps its playback";
    EXPECT_FLOAT_EQ(State().mSchedulers.at(first).mPlayData->mRequest.mVolume, 0.25f);

    // A new name must give a new playback with a valid id of its own, not the old id reused.
    snapshot.mEventName = snapshot.mEventGuid = Symbol("{hall}");
    MainThread::UpdateReverbSnapshot(State(), &hall);
    EXPECT_NE(State().mReverbSnapshotId, first);
    EXPECT_GE(State().mReverbSnapshotId, 0);

    snapshot = SceneSoundEventName();
    MainThread::UpdateReverbSnapshot(State(), &hall);
    EXPECT_EQ(State().mReverbSnapshotId, -1) << "no name: no snapshot";
    // Puts back default hooks, so that no later test calls a function whose pointer is null from
    // here on.
    SetSceneAudioHooks(SceneAudioHooks());
    spSnapshot = nullptr;
}

TEST(ReverbFadeTest, AChangeFadesFromOffToTheTargetInAtLeastHalfASecond)
{
    // A bare context without a running thread: the test calls the handler and the fade step
    // itself, so it decides when each step happens.
    AudioThread::Context c;
    EXPECT_TRUE(ReverbBlocksEqual(c.mReverbCurrent, ReverbBlockFromPreset(0)));
    AudioThread::UpdateReverbFade(c);
    EXPECT_TRUE(ReverbBlocksEqual(c.mReverbCurrent, ReverbBlockFromPreset(0))) << "idle until a change";

    const SoundReverbDefinition cave = ReverbBlockFromPreset(9);
    // The handler takes raw bytes, as a message payload would arrive from the queue.
    AudioThread::HandleChangeReverb(&c, reinterpret_cast<const uint8_t*>(&cave));
    // Each step counts as 0.05 s of a 0.5 s fade, so the fade grows by 0.1 and reaches 1 on the
    // tenth.
    for (int step = 1; step <= 10; ++step)
    {
        // A stall of a second counts as 0.05 s.
        c.mReverbFadeStamp = SystemTimer::GetTicks() - int64_t(1.0 / SystemTimer::GetSecondsPerTick());
        AudioThread::UpdateReverbFade(c);
        EXPECT_NEAR(c.mReverbFade, 0.1f * float(step), 1e-5f);
        if (step < 10)
        {
            // Decay goes linearly from 1.0 for "Off" to 2.91: at step 5 it is 1 + 1.91 x 0.5 =
            // 1.955. The tenth step is left to the comparison of the whole block below.
            EXPECT_NEAR(c.mReverbCurrent.mfDecayTime, 1.0f + (2.91f - 1.0f) * 0.1f * float(step), 1e-4f);
        }
    }
    EXPECT_TRUE(ReverbBlocksEqual(c.mReverbCurrent, cave));

    // The next change starts from "Off" again, not from where the last one ended.
    const SoundReverbDefinition hall = ReverbBlockFromPreset(10);
    AudioThread::HandleChangeReverb(&c, reinterpret_cast<const uint8_t*>(&hall));
    c.mReverbFadeStamp = SystemTimer::GetTicks() - int64_t(1.0 / SystemTimer::GetSecondsPerTick());
    AudioThread::UpdateReverbFade(c);
    // A tenth of the way from "Off" is 1 + 6.24 x 0.1 = 1.624. Starting from the previous target
    // would give 2.91 + 4.33 x 0.1 = 3.343.
    EXPECT_NEAR(c.mReverbCurrent.mfDecayTime, 1.0f + (7.24f - 1.0f) * 0.1f, 1e-4f);
}

using namespace SoundSystemInternal::AudioThread;
using SoundTest::AudioThreadTest;

namespace
{
// Frame i holds (i + 1) / 16384: a heard value tells which frame played.
std::string LoopedRamp(uint32_t frames, uint32_t loopStart, uint32_t loopEnd)
{
    // The values rise with the frame number, so the loudest sample in a block tells the furthest
    // frame heard. Dividing by a power of two keeps them exact in float.
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = float(i + 1) / 16384.0f;
    std::string wav;
    HostAudio::WriteWavFloat(samples.data(), frames, 1, 48000, wav);
    // The only cue sits on the loop end, which makes that frame the sync point a soft stop waits
    // for.
    const uint32_t cue = loopEnd;
    HostAudio::AppendWavLoopAndCues(loopStart, loopEnd, &cue, 1, wav);
    return wav;
}
} // namespace

TEST_F(AudioThreadTest, ALoopedSoundStoppedSoftlyPlaysItsTailAfterItsSyncPoint)
{
    mpLocation->Put("loop.wav", LoopedRamp(3000, 1000, 1999));
    Start(); // no master banks: low-level mode
    PlaySoundDataPayload p;
    p.mId = p.mParams.mId = 5;
    p.mFile = Symbol("loop.wav");
    p.mLocation = mpLocation->GetName();
    p.mParams.mbLooped = 1;
    Post("PlaySoundData", &p, sizeof(p));
    // The message is handled on the audio thread some time after Post, so the test polls until the
    // channel exists and plays.
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = FindChannel(c, 5) && FindChannel(c, 5)->mState == ePlaying; });
        return playing;
    }));
    HostAudio::NullOutput* out = Output();
    // Two floats per frame for stereo. The loop is 1000 frames long, so 4000 frames contain at
    // least one full pass wherever playback stands.
    std::vector<float> block(2 * 4000);
    Parked([&](Context&) { out->RenderFrames(4000, block.data()); });
    float loudest = 0.0f;
    for (float v : block)
        loudest = std::max(loudest, v);
    EXPECT_LE(loudest, 2000.0f / 16384.0f) << "while looping, nothing past the loop end";
    EXPECT_GT(loudest, 1900.0f / 16384.0f);

    ChannelIdPayload stop;
    stop.mId = 5;
    Post("StopChannel", &stop, sizeof(stop));
    ASSERT_TRUE(WaitFor([&] {
        bool stopping = false;
        // Accepts a channel that is already gone as well as one in a state from eStopping on,
        // which relies on the order of the state values.
        Parked([&](Context& c) { stopping = !FindChannel(c, 5) || FindChannel(c, 5)->mState >= eStopping; });
        return stopping;
    }));
    // At most 1000 loop frames and the 1000 tail frames are left, so the sound ends well inside
    // these 4000. A stop that cut at the loop end would peak at 2000 / 16384.
    Parked([&](Context&) { out->RenderFrames(4000, block.data()); });
    loudest = 0.0f;
    for (float v : block)
        loudest = std::max(loudest, v);
    EXPECT_FLOAT_EQ(loudest, 3000.0f / 16384.0f) << "the tail played to the last frame";
    EXPECT_EQ(block[2 * 3999], 0.0f) << "then the sound ended";
}

TEST_F(AudioThreadTest, TheReverbFadeAndBusSnapshotsRunOnlyInLowLevelMode)
{
    // The pass without banks has to come first, as nothing here removes what PutProject adds.
    for (bool withBanks : {false, true})
    {
        if (withBanks)
            PutProject();
        Start();
        // A snapshot added: the next low-level frame applies it (and clears the change).
        Parked([&](Context& c) {
            auto* pSnapshot = new SoundBusSnapshot::Snapshot();
            pSnapshot->mBusVolumes[Symbol("/Music")] = -6.0f;
            EXPECT_GE(AddBusSnapshot(c, pSnapshot, 1.0f), 0);
        });
        const SoundReverbDefinition arena = ReverbBlockFromPreset(10);
        Post("ChangeReverb", &arena, sizeof(arena));
        // The fade takes at least half a second of audio frames.
        ASSERT_TRUE(WaitFor([&] {
            Heartbeat();
            float fade = 0.0f;
            Parked([&](Context& c) { fade = c.mReverbFade; });
            // With banks the fade never rises, so waiting for it would time out. That case passes
            // at once and relies on the sleep below.
            return withBanks || fade >= 1.0f;
        }));
        // Longer than the half second a fade needs, so a fade running by mistake would have shown
        // by now.
        if (withBanks)
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Parked([&](Context& c) {
            HostAudio::ReverbProperties heard;
            c.mpLowLevelSystem->getReverbProperties(0, &heard);
            const HostAudio::ReverbProperties wanted = ReverbPropertiesFromBlock(arena);
            // Applying the snapshot clears the flag, so a flag still set proves that no low-level
            // frame handled it.
            EXPECT_EQ(c.mbBusSnapshotsChanged, withBanks) << "snapshots are applied in low-level mode only";
            if (withBanks)
            {
                EXPECT_EQ(c.mReverbFade, 0.0f) << "with the studio's banks the fade never runs";
                EXPECT_EQ(heard.WetLevel, HostAudio::ReverbProperties().WetLevel);
            }
            else
            {
                EXPECT_FLOAT_EQ(heard.DecayTime, wanted.DecayTime);
                EXPECT_FLOAT_EQ(heard.WetLevel, wanted.WetLevel);
            }
        });
        Stop();
    }
}
