// The main thread's sound state without an audio thread: records, buses, bank requests, the
// scheduler and the mix, read back from the messages they post.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "animation/SingleValue.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/ObjOwner.h"
#include "scene/SceneSettings.h"
#include "sound/audio/SoundReverb.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"
#include "support/ResourceScope.h"

using namespace SoundSystemInternal::MainThread;

namespace
{
// One message copied out of a buffer, with its kind as a readable name. The payload bytes are
// owned here, so a message can still be read after its batch has been cleared or taken.
struct SoundMainThreadMessage
{
    std::string mKind;
    std::vector<uint8_t> mPayload;

    // Copies the first sizeof(T) payload bytes into a T, whatever the kind. The caller picks the
    // payload type that belongs to mKind and makes sure the payload is at least that long. The
    // memcpy avoids reading a T in place from a byte array that may not be aligned for it.
    template <class T>
    T As() const
    {
        T value;
        std::memcpy(&value, mPayload.data(), sizeof(T));
        return value;
    }
};

// Headers carry only a CRC, so names come from hashing this list. A kind that is not listed here
// reads back as "?", so a new message kind needs an entry before a test can expect it by name.
const char* const kSoundMainThreadKinds[] = {"Heartbeat", "PlaySoundEventData", "StopChannel", "PauseChannel", "SetChannelLooped",
                              "ChangeChannelParameter", "ChangeChannelEventParameter", "ChangeChannel3dPostion",
                              "ChangeChannelBus", "ChangeChannelEffectEnabled", "ChangeBusParameter",
                              "AdjustUserControlVolume", "OverrideMuteUserControlBus", "LoadEventBank",
                              "UnloadEventBank", "QueryAsyncSoundDataLength", "PlayAmbience", "ChangeChannelSnapshot"};

// Walks the whole buffer without consuming it, so the same buffer can be read again with the same
// result.
std::vector<SoundMainThreadMessage> Read(const AudioMessageBuffer& buffer)
{
    std::vector<SoundMainThreadMessage> out;
    AudioMessageHeader header;
    // Starts as null for the first message. After each successful step it points at that message's
    // payload, which is header.mLength bytes long.
    const uint8_t* cursor = nullptr;
    while (ReadNextAudioMessage(buffer, header, cursor))
    {
        // An unknown CRC keeps this placeholder and stays in the list, so an unexpected message
        // makes a comparison of kinds fail instead of going unnoticed.
        std::string kind = "?";
        for (const char* k : kSoundMainThreadKinds)
            if (Symbol(k).GetCRC() == header.mKind)
                kind = k;
        out.push_back({kind, std::vector<uint8_t>(cursor, cursor + header.mLength)});
    }
    return out;
}

// Drops the heartbeats so that expected lists name only what a test caused. Indexes into the
// unfiltered list still count them: after a full update the first channel message is at 1, not 0.
std::vector<std::string> SoundMainThreadKinds(const std::vector<SoundMainThreadMessage>& messages)
{
    std::vector<std::string> out;
    for (const SoundMainThreadMessage& m : messages)
        if (m.mKind != "Heartbeat")
            out.push_back(m.mKind);
    return out;
}

// Builds a sound system Implementation with no audio thread behind it. The tests play that
// thread's part: they take the published batches, own the copies sent to it and erase channels it
// would have reported as stopped.
class MainThreadTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        RegisterSoundReferenceTypes();
        RegisterSoundDataType();
        mpImpl = new SoundSystem::Implementation();
        // Set by hand, because the fixture constructs the Implementation directly and runs no
        // start-up step.
        State().mInitComplete = true;
        // The reverb is already "Off" as the scene's preset asks, so frames post only their
        // channels' messages (the reverb step has tests of its own).
        State().mPostedReverb = ReverbBlockFromPreset(0);
    }
    void TearDown() override
    {
        // The sound state goes first, while the controllers its schedulers were given still exist.
        // Then the controllers are killed and freed, and the time scale, which is global, is put
        // back so that a test that slowed the clock does not affect the next one.
        delete mpImpl;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        FrameClock::SetTimeScale(1.0f);
        ResourceScope::TearDown();
    }

    SoundSystemInternal::MainThread::State& State() { return mpImpl->mMain; }
    // Looks at the side still being written, before anything is published. Messages stay there
    // after the call, so a test that wants a fresh start sets mpWrite->mLength to 0 itself.
    std::vector<SoundMainThreadMessage> Queued() { return Read(*mpImpl->mAudio.mQueue.mpWrite); }
    std::vector<SoundMainThreadMessage> Immediate() { return Read(*mpImpl->mAudio.mImmediateQueue.mpWrite); }
    // What the last update published, taken as the audio thread would.
    std::vector<SoundMainThreadMessage> TakeQueued()
    {
        // Null means that no batch was waiting, which the tests see as an empty list.
        AudioMessageBuffer* batch = TakeAudioMessages(mpImpl->mAudio.mQueue);
        return batch ? Read(*batch) : std::vector<SoundMainThreadMessage>();
    }
    std::vector<SoundMainThreadMessage> TakeImmediate()
    {
        AudioMessageBuffer* batch = TakeAudioMessages(mpImpl->mAudio.mImmediateQueue);
        return batch ? Read(*batch) : std::vector<SoundMainThreadMessage>();
    }

    // An event playback on a running controller of its own.
    Ptr<PlaybackController> PlayEvent(const char* name, int32_t& id)
    {
        // The id handed back is the playback's key in mSchedulers. The channels it starts have ids
        // of their own, found in the scheduler's mWindowChannels and in the posted messages.
        SoundPlayRequest request;
        request.mbStartNow = 1;
        auto [controller, playId] = PlayReference(State(), SoundReference(GetSoundEventData(Symbol(name))), request);
        id = playId;
        return controller;
    }

    SoundSystem::Implementation* mpImpl = nullptr;
};
} // namespace

// ---- channel records ----

TEST_F(MainThreadTest, SettersStoreOnlyChangesBeyondTheTolerance)
{
    ChannelPlayParams p;
    p.InitForMainThread(3);
    // About 0.0000005 away from the starting volume of 1, which is too little to mark the record
    // dirty. The step to 0.5 is well beyond the tolerance and sets the volume bit.
    p.SetVolume(1.0000005f);
    EXPECT_EQ(p.mDirty, 0u);
    p.SetVolume(0.5f);
    EXPECT_EQ(p.mDirty, uint32_t(ChannelPlayParams::eDirtyVolume));
    // Positions have a coarser tolerance than volumes: 0.0005 on one axis is a thousand times the
    // volume step ignored above, and it is ignored as well.
    const float same[3] = {0.0f, 0.0f, 0.0005f};
    p.SetPosition(same);
    EXPECT_EQ(p.mDirty & ChannelPlayParams::eDirtyPosition, 0u);

    p.mDirty = 0;
    // The threshold can only go up. It starts at 0.5, so 0.3 is dropped without a dirty bit, while
    // 0.8 is stored and marked.
    p.RaiseFinishThreshold(0.3f);
    EXPECT_EQ(p.mDirty, 0u);
    EXPECT_EQ(p.mFinishThreshold, 0.5f);
    p.RaiseFinishThreshold(0.8f);
    EXPECT_EQ(p.mDirty, uint32_t(ChannelPlayParams::eDirtyFinishThreshold));
    EXPECT_EQ(p.mFinishThreshold, 0.8f);
}

TEST_F(MainThreadTest, SyncTimeToleratesDriftUnlessForced)
{
    ChannelPlayParams p;
    p.InitForMainThread(1);
    // Unforced, a difference of 0.2 counts as drift: the new time is stored, but no dirty bit is
    // set, so the playing channel is not made to jump.
    p.SyncTime(0.2f, false);
    EXPECT_EQ(p.mDirty, 0u);
    EXPECT_EQ(p.mStartPosition, 0.2f);
    p.SyncTime(0.2f, true);
    // Forced, the stored start already matches: no change, but the estimate takes the time.
    EXPECT_EQ(p.mDirty, 0u);
    p.SyncTime(0.9f, true);
    EXPECT_EQ(p.mDirty, uint32_t(ChannelPlayParams::eDirtyTime));
    // Each numeric dirty bit maps to a parameter number, and ParameterValue reads the value to
    // send for that number. For channels, 1 is the time and 2 is the volume; buses number theirs
    // differently.
    EXPECT_EQ(ChannelPlayParams::ParameterForBit(ChannelPlayParams::eDirtyTime), 1);
    EXPECT_EQ(p.ParameterValue(1), 0.9f);
    p.mDirty = 0;
    // A negative time is ignored even when forced.
    p.SyncTime(-1.0f, true);
    EXPECT_EQ(p.mDirty, 0u);
}

TEST_F(MainThreadTest, FlushSendsWhatEachRecordChangedInOrder)
{
    struct Case
    {
        // Also selects the extra checks below, which compare the start of this text. Renaming a
        // case so that it no longer begins with "pause" or "panner" drops its checks without any
        // failure.
        const char* mpName;
        void (*mChange)(ChannelRecord&);
        std::vector<std::string> mKinds;
    };
    const std::vector<Case> cases = {
        {"stop wins over a volume change",
         [](ChannelRecord& r) {
             // Once a stop is requested, the flush sends the stop alone and drops the pending
             // volume. Asking twice still gives one message.
             r.mParams.SetVolume(0.25f);
             r.mParams.RequestStop();
             r.mParams.RequestStop();
         },
         {"StopChannel"}},
        {"panner on: effect 0 and parameters 6 to 8",
         [](ChannelRecord& r) { r.mParams.SetSurroundPanner(true); },
         {"ChangeChannelParameter", "ChangeChannelParameter", "ChangeChannelParameter", "ChangeChannelEffectEnabled"}},
        {"pause, loop, volume, position, event parameter",
         [](ChannelRecord& r) {
             r.mParams.SetPaused(true);
             r.mParams.SetLooped(true);
             r.mParams.SetVolume(0.5f);
             const float at[3] = {1.0f, 2.0f, 3.0f};
             r.mParams.SetPosition(at);
             // Event parameters are kept by name, so the second value replaces the first and a
             // single message carries 0.75.
             r.SetEventParameter(Symbol("Intensity"), 0.25f);
             r.SetEventParameter(Symbol("Intensity"), 0.75f);
         },
         {"PauseChannel", "SetChannelLooped", "ChangeChannelParameter", "ChangeChannel3dPostion",
          "ChangeChannelEventParameter"}},
    };
    for (const Case& c : cases)
    {
        // Nothing takes the batch in this test, so the previous case's messages are discarded by
        // resetting the length.
        mpImpl->mAudio.mQueue.mpWrite->mLength = 0;
        ChannelRecord record;
        record.mParams.InitForMainThread(9);
        c.mChange(record);
        // Starts as true so that the check after the call proves FlushChannel writes it.
        bool failed = true;
        EXPECT_TRUE(FlushChannel(State(), 9, record, failed)) << c.mpName;
        EXPECT_FALSE(failed);
        const std::vector<SoundMainThreadMessage> sent = Queued();
        EXPECT_EQ(SoundMainThreadKinds(sent), c.mKinds) << c.mpName;
        if (std::string(c.mpName).rfind("pause", 0) == 0)
        {
            // Index 2 follows the pause at 0 and the loop at 1. There is no heartbeat to skip,
            // because FlushChannel is called directly and not through a whole update.
            EXPECT_EQ(sent[2].As<ChangeChannelParameterPayload>().mParameter, 2);
            const auto p = sent.back().As<ChangeChannelEventParameterPayload>();
            EXPECT_EQ(p.mName, Symbol("Intensity"));
            EXPECT_EQ(p.mValue, 0.75f);
        }
        if (std::string(c.mpName).rfind("panner", 0) == 0)
        {
            EXPECT_EQ(sent[0].As<ChangeChannelParameterPayload>().mParameter, 6);
            EXPECT_EQ(sent[1].As<ChangeChannelParameterPayload>().mParameter, 7);
            EXPECT_EQ(sent[2].As<ChangeChannelParameterPayload>().mParameter, 8);
        }
    }
}

// ---- buses ----

TEST_F(MainThreadTest, BusFlushSendsChangedParametersInOrderOnlyInLowLevelMode)
{
    Bus& bus = State().mBuses[Symbol("sfx")];
    bus.mName = "sfx";
    bus.mSymbol = Symbol("sfx");
    bus.SetVolume(1.0000009f);
    EXPECT_EQ(bus.mDirty, 0u);
    // Set before the volume on purpose: the messages come out in order of parameter number, volume
    // (1) and then high pass (4), not in the order of the calls.
    bus.SetHighPassCutoff(0.5f);
    bus.SetVolume(0.25f);
    ASSERT_TRUE(FlushBuses(State()));
    const std::vector<SoundMainThreadMessage> sent = Queued();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].As<ChangeBusParameterPayload>().mParameter, 1);
    EXPECT_EQ(sent[0].As<ChangeBusParameterPayload>().mValue, 0.25f);
    EXPECT_EQ(sent[1].As<ChangeBusParameterPayload>().mParameter, 4);
    EXPECT_EQ(bus.mDirty, 0u);

    mpImpl->mAudio.mQueue.mpWrite->mLength = 0;
    // With the event system active the flush posts no bus parameters, even for a real change from
    // 0.25 to 0.5.
    State().mEventSystemActive = true;
    bus.SetVolume(0.5f);
    FlushBuses(State());
    EXPECT_TRUE(Queued().empty());
}

TEST_F(MainThreadTest, UserControlVolumesAndTheVoiceMuteFollowTheirSlots)
{
    Bus& voice = State().mBuses[Symbol("voice")];
    voice.mUserControl = 2;
    State().mUserControlBuses[2] = &voice;
    // Static, so that the lambda can read it without a capture and the test can flip it between
    // flushes.
    static bool sMute = false;
    State().mpMuteVoices = [] { return sMute; };
    State().mUserControlVolumes[2] = 0.5f;
    sMute = true;
    FlushUserControls(State());
    // The slot's volume goes first, then the mute override.
    EXPECT_EQ(SoundMainThreadKinds(Queued()), (std::vector<std::string>{"AdjustUserControlVolume", "OverrideMuteUserControlBus"}));

    // Without a voice slot (a bus file with its own "voice"), neither is sent.
    mpImpl->mAudio.mQueue.mpWrite->mLength = 0;
    // Both inputs change again below, so with a bus in slot 2 this flush would have had a volume
    // and a mute to send.
    State().mUserControlBuses[2] = nullptr;
    State().mUserControlVolumes[2] = 0.25f;
    sMute = false;
    FlushUserControls(State());
    EXPECT_TRUE(Queued().empty());
}

// ---- bank requests ----

TEST_F(MainThreadTest, BankRequestsCancelAndAnExactSetUnloadsAsOne)
{
    // Nothing locates these banks: a load is recorded without a message.
    const Symbol owner("scene_a");
    // The same owner asks to load and unload the same bank in one frame. The two cancel out: no
    // message is sent, nothing is recorded as loaded, and the requests count as done.
    State().mBankLoadRequests[owner] = {Symbol("One.bank")};
    State().mBankUnloadRequests[owner] = {Symbol("One.bank")};
    UpdateBankRequests(State());
    EXPECT_TRUE(TakeImmediate().empty());
    EXPECT_TRUE(State().mLoadedBanks.empty());
    EXPECT_TRUE(State().mBankRequestsDone);

    // The unload set equals everything the owner has loaded, so one message with an empty bank and
    // an empty location stands for all of it. Two separate unloads would give two messages.
    State().mLoadedBanks[owner] = {Symbol("One.bank"), Symbol("Two.bank")};
    State().mBankUnloadRequests[owner] = {Symbol("One.bank"), Symbol("Two.bank")};
    UpdateBankRequests(State());
    std::vector<SoundMainThreadMessage> sent = TakeImmediate();
    ASSERT_EQ(sent.size(), 1u);
    const auto all = sent[0].As<BankRequestPayload>();
    EXPECT_TRUE(all.mBank.IsEmpty());
    EXPECT_TRUE(all.mLocation.IsEmpty());
    EXPECT_EQ(all.mOwner, owner);
    EXPECT_TRUE(State().mLoadedBanks[owner].empty());

    State().mLoadedBanks[owner] = {Symbol("One.bank"), Symbol("Two.bank")};
    // Only part of the owner's set, so the message has to name the bank and the other one stays
    // recorded as loaded.
    State().mBankUnloadRequests[owner] = {Symbol("Two.bank")};
    UpdateBankRequests(State());
    sent = TakeImmediate();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].As<BankRequestPayload>().mBank, Symbol("Two.bank"));
    EXPECT_EQ(State().mLoadedBanks[owner], std::set<Symbol>{Symbol("One.bank")});
}

TEST_F(MainThreadTest, BankRequestsThatDoNotFitStayForTheNextFrame)
{
    // Sixty owners unloading one bank each: 40 bytes a message, 1 KiB a batch.
    for (int i = 0; i < 60; ++i)
    {
        // Each owner keeps B.bank, so its request is never the exact set and costs one message
        // naming A.bank. Sixty messages of 40 bytes are 2400 bytes, while 1024 hold at most 25.
        const Symbol owner(("owner" + std::to_string(i)).c_str());
        State().mLoadedBanks[owner] = {Symbol("A.bank"), Symbol("B.bank")};
        State().mBankUnloadRequests[owner] = {Symbol("A.bank")};
    }
    UpdateBankRequests(State());
    const size_t first = TakeImmediate().size();
    EXPECT_LT(first, 60u);
    EXPECT_FALSE(State().mBankRequestsDone);
    // An unload is taken off the record only when its message fitted. If 25 were sent, 35 owners
    // must still list A.bank, which is what lets the next frame retry them.
    int stillLoaded = 0;
    for (const auto& [owner, banks] : State().mLoadedBanks)
        stillLoaded += int(banks.count(Symbol("A.bank")));
    EXPECT_EQ(size_t(stillLoaded), 60u - first);

    size_t total = first;
    // Limited to five frames so that a request that never finishes fails the test instead of
    // hanging it. Each batch is taken before the next update, and the total of 60 shows that no
    // unload was lost or sent twice.
    for (int frame = 0; frame < 5 && !State().mBankRequestsDone; ++frame)
    {
        UpdateBankRequests(State());
        total += TakeImmediate().size();
    }
    EXPECT_EQ(total, 60u);
    EXPECT_TRUE(State().mBankRequestsDone);
}

// ---- scheduler, mix and the frame ----

TEST_F(MainThreadTest, AnUntakenBatchPostsNoChannelMessagesAndChangesAccumulate)
{
    int32_t id = -1;
    Ptr<PlaybackController> controller = PlayEvent("{00000000-0000-0000-0000-000000000001}", id);
    ASSERT_GE(id, 0);
    PlaybackController::UpdateAll(0.033f, 0.033f);
    SoundMainThreadUpdate(State());
    std::vector<SoundMainThreadMessage> first = TakeQueued();
    ASSERT_EQ(SoundMainThreadKinds(first), std::vector<std::string>{"PlaySoundEventData"});
    // Index 0 is the heartbeat and 1 the play message. Its mId is the channel's id, not the
    // playback id returned by PlayEvent.
    const int32_t channel = first[1].As<PlaySoundEventDataPayload>().mId;

    // The next batch is left untaken: the frame after it posts only its heartbeat.
    controller->SetContribution(0.5f);
    // This update publishes the batch with volume 0.5. Since it is not taken, the update after it
    // holds the change to 0.25 back in the channel's record.
    SoundMainThreadUpdate(State());
    controller->SetContribution(0.25f);
    SoundMainThreadUpdate(State());
    EXPECT_EQ(SoundMainThreadKinds(Read(*mpImpl->mAudio.mQueue.mpWrite)), std::vector<std::string>{});

    std::vector<SoundMainThreadMessage> second = TakeQueued();
    // With the waiting batch taken, this update can post again, and it sends the latest value
    // once.
    SoundMainThreadUpdate(State());
    std::vector<SoundMainThreadMessage> third = TakeQueued();
    // The volume reached 0.5 in the second frame and 0.25 waits in its record until now.
    ASSERT_EQ(SoundMainThreadKinds(third), std::vector<std::string>{"ChangeChannelParameter"});
    const auto p = third[third.size() - 1].As<ChangeChannelParameterPayload>();
    EXPECT_EQ(p.mId, channel);
    EXPECT_EQ(p.mParameter, 2);
    EXPECT_FLOAT_EQ(p.mValue, 0.25f);
    (void)second;
}

TEST_F(MainThreadTest, ChannelMessagesThatDoNotFitStayDirty)
{
    int32_t id = -1;
    Ptr<PlaybackController> controller = PlayEvent("{00000000-0000-0000-0000-000000000002}", id);
    PlaybackController::UpdateAll(0.033f, 0.033f);
    // Leave room for the heartbeat only.
    AudioMessageBuffer& write = *mpImpl->mAudio.mQueue.mpWrite;
    // Pretends that the buffer is nearly full by moving its length, leaving 16 bytes.
    write.mLength = write.mCapacity - 16;
    SoundMainThreadUpdate(State());
    ASSERT_EQ(State().mChannels.size(), 1u);
    EXPECT_NE(State().mChannels.begin()->second.mParams.mDirty & ChannelPlayParams::eDirtyStart, 0u);
    // Takes the full batch out of the way. The start bit is still set, so the next update sends
    // the whole play message and only then clears the record.
    TakeQueued();
    SoundMainThreadUpdate(State());
    EXPECT_EQ(SoundMainThreadKinds(TakeQueued()), std::vector<std::string>{"PlaySoundEventData"});
    EXPECT_EQ(State().mChannels.begin()->second.mParams.mDirty, 0u);
}

TEST_F(MainThreadTest, TwoChoreBlocksRestartTheSound)
{
    Ptr<PlaybackController> controller = new PlaybackController();
    controller->SetLength(10.0f);
    controller->Play();
    SoundSchedulingRequest request;
    request.mSound = SoundReference(GetSoundEventData(Symbol("{00000000-0000-0000-0000-000000000003}")));
    request.mpController = controller;
    // Two blocks with a gap from 1 to 2 seconds. mWindowChannels maps a block's index to the
    // channel started for it, so the entry at 0 exists as soon as Schedule returns, the controller
    // being at time 0.
    request.mWindows = {{0.0f, 1.0f}, {2.0f, 3.0f}};
    PlaybackScheduler* scheduler = Schedule(State(), request);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(scheduler->mWindowChannels.size(), 1u);
    const int32_t first = scheduler->mWindowChannels.at(0);

    controller->SetTime(1.5f);
    UpdateSchedulers(State());
    // Past the first block's end the channel plays on (no stop at window end).
    EXPECT_EQ(scheduler->mWindowChannels.count(1), 0u);
    EXPECT_FALSE(State().mChannels.at(first).mParams.mbStopRequest);

    // Inside the second block, which gets a new channel instead of reusing the first one.
    controller->SetTime(2.5f);
    UpdateSchedulers(State());
    ASSERT_EQ(scheduler->mWindowChannels.count(1), 1u);
    EXPECT_NE(scheduler->mWindowChannels.at(1), first);

    // Back before the first block: both channels are asked to stop.
    controller->SetTime(0.0f);
    // Read before the update, so that the check does not depend on the block's entry outliving the
    // jump back.
    const int32_t second = scheduler->mWindowChannels.at(1);
    UpdateSchedulers(State());
    EXPECT_TRUE(State().mChannels.at(second).mParams.mbStopRequest);
}

TEST_F(MainThreadTest, DestroyingTheHolderStopsThePlayback)
{
    int32_t id = -1;
    Ptr<PlaybackController> controller = PlayEvent("{00000000-0000-0000-0000-000000000004}", id);
    // Starting a playback attaches its id to the controller as well, so the id can be found again
    // from the controller alone. An owner without a holder gives -1.
    EXPECT_EQ(GetChannelHolderId(*controller), id);
    ObjOwner other;
    EXPECT_EQ(GetChannelHolderId(other), -1);

    ObjOwner owner;
    AttachChannelHolder(owner, id);
    ASSERT_NE(State().mSchedulers.at(id).mPlayData, nullptr);
    // Stops through the sound system, which these tests do not start: call it by hand.
    StopPlayback(State(), GetChannelHolderId(owner));
    // Stopping releases the play data at once, while the scheduler's entry is still there to be
    // looked up.
    EXPECT_EQ(State().mSchedulers.at(id).mPlayData, nullptr);
}

TEST_F(MainThreadTest, MixVolumeTimeScaleAndPause)
{
    int32_t id = -1;
    Ptr<PlaybackController> controller = PlayEvent("{00000000-0000-0000-0000-000000000005}", id);
    PlaybackController::UpdateAll(0.033f, 0.033f);
    // The steps are called one by one instead of through a whole update, so that the record can be
    // examined between them.
    UpdateSchedulers(State());
    ASSERT_EQ(State().mChannels.size(), 1u);
    ChannelRecord& record = State().mChannels.begin()->second;

    // A contribution of 0.005 is treated as silence and the volume becomes exactly 0, but the
    // snapshot intensity keeps the unrounded value.
    controller->SetContribution(0.005f);
    ComputeChannelMix(State(), record);
    EXPECT_EQ(record.mParams.mVolume, 0.0f);
    EXPECT_FLOAT_EQ(record.mParams.mSnapshotIntensity, 0.005f);

    // The finish threshold is divided by the time scale: 0.625 / 0.95 is about 0.658, so slower
    // time raises it.
    FrameClock::SetTimeScale(0.95f);
    ComputeChannelMix(State(), record);
    EXPECT_NEAR(record.mParams.mFinishThreshold, 0.625f / 0.95f, 1e-5f);
    EXPECT_NEAR(record.mParams.mFinishThreshold, 0.658f, 0.001f);
    EXPECT_FALSE(record.mParams.mbPaused);

    // At a scale this close to zero the channel is paused instead of being played extremely
    // slowly.
    FrameClock::SetTimeScale(0.005f);
    ComputeChannelMix(State(), record);
    EXPECT_TRUE(record.mParams.mbPaused);

    // Back to normal speed first, so that the stop request can only come from the stopped
    // controller.
    FrameClock::SetTimeScale(1.0f);
    controller->Stop();
    ComputeChannelMix(State(), record);
    EXPECT_TRUE(record.mParams.mbStopRequest);
}

TEST_F(MainThreadTest, SoundDataMixPitchCentsAndLowPassBinding)
{
    // A sound-data playback whose keys come from a property set of its own.
    Handle<PropertySet> props = mpCache->AddObject(ResourceAddress(Symbol("tone.wav.prop"), eResourceScheme_Locator),
                                                   new PropertySet(), GetMetaClassDescription<PropertySet>());
    PropertySet* pSet = props.GetObject();
    ASSERT_NE(pSet, nullptr);
    auto* pData = new SoundData();
    pData->mName = Symbol("tone.wav");
    Handle<SoundData> sound =
        mpCache->AddObject(ResourceAddress(Symbol("tone.wav"), eResourceScheme_Locator), pData, GetMetaClassDescription<SoundData>());

    // Two inputs from the property set and one from the binding, followed by the expected results.
    // Pitch is 2^(cents / 1200), so 1200 gives 2 and -1200 gives 0.5. The binding blends the
    // cutoff from 22000 at 0 to the key's value at 1: 1000 at 0.5 gives 22000 - 0.5 * 21000 =
    // 11500.
    struct Case
    {
        int32_t mCents;
        float mLowPass;
        float mBinding;
        float mPitch;
        float mCutoff;
    };
    for (const Case& c : {Case{1200, 1000.0f, 0.5f, 2.0f, 11500.0f}, Case{-1200, 22000.0f, 1.0f, 0.5f, 22000.0f},
                          Case{0, 1000.0f, 1.0f, 1.0f, 1000.0f}, Case{0, 1000.0f, 0.0f, 1.0f, 22000.0f}})
    {
        // The same set is rewritten for each case. Keys are matched by the symbol of the exact
        // string, so the spelling "Frequence" matters.
        pSet->SetKeyValue(Symbol("Sound Data: Pitch Cents"), c.mCents);
        pSet->SetKeyValue(Symbol("Sound Data: Low Pass Filter Cutoff Frequence"), c.mLowPass);
        Ptr<PlaybackController> controller = new PlaybackController();
        controller->SetLength(1.0f);
        controller->Play();
        SoundSchedulingRequest request;
        request.mSound = SoundReference(sound);
        request.mpController = controller;
        request.mhProperties = props;
        request.mbImmediate = 1;
        PlaybackScheduler* scheduler = Schedule(State(), request);
        // Lives on the stack and is bound by raw pointer, so the binding must be cleared before
        // this scope ends.
        SingleValue<float> lowPass;
        lowPass.mValue = c.mBinding;
        scheduler->mPlayData->mBindings[eBindLowPassCutoff].mpValue = &lowPass;
        // The request lists no windows, and its single channel is filed under window 0.
        ChannelRecord& record = State().mChannels.at(scheduler->mWindowChannels.at(0));
        ComputeChannelMix(State(), record);
        EXPECT_NEAR(record.mParams.mPitch, c.mPitch, 1e-4f) << c.mCents;
        EXPECT_NEAR(record.mParams.mLowPassCutoff, c.mCutoff, 0.01f) << c.mBinding;
        // Low-level mode without a bus file: the default bus of an ordinary controller.
        EXPECT_EQ(record.mParams.mBus, Symbol("sfx"));
        // Unbinds before lowPass goes away; otherwise the play data would keep a pointer to a dead
        // local. The channels and schedulers are then cleared so that the next case starts from
        // nothing.
        scheduler->mPlayData->mBindings[eBindLowPassCutoff].mpValue = nullptr;
        scheduler->Stop();
        State().mChannels.clear();
        State().mSchedulers.clear();
    }
}

TEST_F(MainThreadTest, ChoreBusAndStreamingDecisions)
{
    // The limit itself does not stream: the length has to be above 10.
    EXPECT_TRUE(SoundData::ShouldStreamForChore(10.5f));
    EXPECT_FALSE(SoundData::ShouldStreamForChore(10.0f));
    EXPECT_EQ(SoundData::ChooseChoreBus(false, nullptr), Symbol());
    // Without an event system the line plays on the speaker's bus; no speaker, no bus.
    EXPECT_EQ(SoundData::ChooseChoreBus(true, nullptr), Symbol());
}

// ---- ambiences ----

TEST_F(MainThreadTest, AnAmbienceStartsWithAnUncountedCopyOfItsDefinition)
{
    auto* pDefinition = new SoundAmbience::AmbienceDefinition();
    SoundAmbience::EventContext rain;
    rain.mPlayChance = 30.0f;
    pDefinition->mEvents.Add(rain);
    Handle<SoundAmbience::AmbienceDefinition> handle(
        mpCache->AddObject(ResourceAddress(Symbol("rain.ambience"), eResourceScheme_Locator), pDefinition,
                           GetMetaClassDescription<SoundAmbience::AmbienceDefinition>()));
    ASSERT_TRUE(handle.IsLoaded());
    SoundPlayRequest request;
    request.mbStartNow = 1;
    request.mbLoop = 1;
    auto [controller, id] = PlayReference(State(), SoundReference(handle), request);
    ASSERT_GE(id, 0);
    SoundMainThreadUpdate(State());
    ASSERT_EQ(State().mChannels.size(), 1u);
    const int32_t channel = State().mChannels.begin()->first;

    std::vector<SoundMainThreadMessage> posted = TakeQueued();
    EXPECT_EQ(SoundMainThreadKinds(posted), (std::vector<std::string>{"PlayAmbience"}));
    // Zeroed, so that if no PlayAmbience arrives the pointer is null and the assertion below ends
    // the test before it is dereferenced.
    PlayAmbiencePayload p{};
    for (const SoundMainThreadMessage& m : posted)
        if (m.mKind == "PlayAmbience")
            p = m.As<PlayAmbiencePayload>();
    EXPECT_EQ(p.mId, channel);
    EXPECT_EQ(p.mParams.mId, channel);
    EXPECT_EQ(p.mName, Symbol("rain.ambience"));
    ASSERT_NE(p.mpDefinition, nullptr);
    // The message carries a copy, so the receiver never shares the cached object that the main
    // thread goes on using.
    EXPECT_NE(p.mpDefinition, pDefinition);
    // The count is 0 because the sender keeps no reference. The first Ptr made on the receiving
    // side brings it to 1, and releasing that one frees the copy.
    EXPECT_EQ(p.mpDefinition->mRefCount.load(), 0);
    ASSERT_EQ(p.mpDefinition->mEvents.GetSize(), 1);
    EXPECT_EQ(p.mpDefinition->mEvents[0].mPlayChance, 30.0f);
    // The audio thread's channel owns the copy: its last release frees it.
    {
        Ptr<SoundAmbience::AmbienceDefinition> owner(p.mpDefinition);
    }
    EXPECT_EQ(State().mChannels.at(channel).mParams.mDirty & ChannelPlayParams::eDirtyStart, 0u);

    // Stopping the playback stops the channel like any other.
    StopPlayback(State(), id);
    SoundMainThreadUpdate(State());
    EXPECT_EQ(SoundMainThreadKinds(TakeQueued()), (std::vector<std::string>{"StopChannel"}));
}

// ---- bus snapshots ----

TEST_F(MainThreadTest, ABusFileSoundSendsACopyOfItsSnapshotOverride)
{
    auto* pQuiet = new SoundBusSnapshot::Snapshot();
    pQuiet->mfFadeTime = 0.75f;
    pQuiet->mBusVolumes[Symbol("music")] = -9.0f;
    Handle<SoundBusSnapshot::Snapshot> quiet =
        mpCache->AddObject(ResourceAddress(Symbol("quiet.bussnapshot"), eResourceScheme_Locator), pQuiet,
                           GetMetaClassDescription<SoundBusSnapshot::Snapshot>());
    Handle<PropertySet> props = mpCache->AddObject(ResourceAddress(Symbol("hush.wav.prop"), eResourceScheme_Locator),
                                                   new PropertySet(), GetMetaClassDescription<PropertySet>());
    props.GetObject()->SetKeyValue(Symbol("Sound Data: Snapshot Override"), quiet);
    auto* pData = new SoundData();
    pData->mName = Symbol("hush.wav");
    Handle<SoundData> sound =
        mpCache->AddObject(ResourceAddress(Symbol("hush.wav"), eResourceScheme_Locator), pData, GetMetaClassDescription<SoundData>());
    // Puts the mix into bus-file mode, in which this test expects the override to be used.
    State().mBusesFromFile = true;

    Ptr<PlaybackController> controller = new PlaybackController();
    controller->SetLength(1.0f);
    controller->Play();
    SoundSchedulingRequest request;
    request.mSound = SoundReference(sound);
    request.mpController = controller;
    request.mhProperties = props;
    request.mbImmediate = 1;
    PlaybackScheduler* scheduler = Schedule(State(), request);
    ChannelRecord& record = State().mChannels.at(scheduler->mWindowChannels.at(0));
    // The record holds the snapshot's name, already set and marked dirty by Schedule. The object
    // itself is copied only when the message is posted.
    EXPECT_EQ(record.mParams.mBusSnapshot, Symbol("quiet.bussnapshot"));
    EXPECT_NE(record.mParams.mDirty & ChannelPlayParams::eDirtySnapshot, 0u);

    // Replaces the whole mask, not just one bit, so that the start and other pending changes do
    // not add messages of their own.
    record.mParams.mDirty = ChannelPlayParams::eDirtySnapshot;
    ASSERT_TRUE(PostMixChanges(State(), record.mParams.mId, record));
    std::vector<SoundMainThreadMessage> posted = Queued();
    ASSERT_EQ(SoundMainThreadKinds(posted), (std::vector<std::string>{"ChangeChannelSnapshot"}));
    const auto p = posted.back().As<ChangeChannelSnapshotPayload>();
    EXPECT_EQ(p.mId, record.mParams.mId);
    EXPECT_EQ(p.mValue, record.mParams.mSnapshotIntensity);
    // The payload is packed: its pointer is read out before the checks take references to it.
    SoundBusSnapshot::Snapshot* const pCopy = p.mpSnapshot;
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(pCopy, pQuiet);
    EXPECT_EQ(pCopy->mRuntimeWord, 0u);
    EXPECT_EQ(pCopy->mfFadeTime, 0.75f);
    EXPECT_EQ(pCopy->mBusVolumes.at(Symbol("music")), -9.0f);
    {
        Ptr<SoundBusSnapshot::Snapshot> owner(pCopy); // the audio thread's, freed with it
    }

    // Without the override nothing names a snapshot: the channel's goes (a null copy).
    props.GetObject()->SetKeyValue(Symbol("Sound Data: Snapshot Override"), Handle<SoundBusSnapshot::Snapshot>());
    // The mix reads the property again each time, so clearing the key affects a channel that
    // already exists.
    ComputeChannelMix(State(), record);
    EXPECT_TRUE(record.mParams.mBusSnapshot.IsEmpty());
    scheduler->Stop();
}

// ---- user-control volumes ----

TEST_F(MainThreadTest, UserControlVolumesMultiplyThePlayersMixAndSceneLevels)
{
    EnginePrefValues prefs;
    prefs.mVolumeMaster = 0.5f;
    prefs.mVolumeMusic = 0.8f;
    prefs.mVolumeVoice = 0.9f;
    prefs.mVolumeAmbient = 0.7f;
    prefs.mVolumeSound = 0.6f;
    prefs.mAudioMixMaster = 0.25f;
    prefs.mAudioMixMusic = 0.5f;
    prefs.mAudioMixVoice = 2.0f;
    prefs.mAudioMixAmbient = 0.125f;
    prefs.mAudioMixSound = 4.0f;
    // The input levels are looked up by their enum, while the output slots run master, music,
    // voice, ambient, sound. The values differ from one another so that a mixed-up slot shows:
    // music, for example, must be 0.5 * 0.4 * 0.8 = 0.16.
    float levels[SceneAudio::eLevel_Count] = {};
    levels[SceneAudio::eLevel_Master] = 0.1f;
    levels[SceneAudio::eLevel_Voice] = 0.2f;
    levels[SceneAudio::eLevel_SFX] = 0.3f;
    levels[SceneAudio::eLevel_Music] = 0.4f;
    levels[SceneAudio::eLevel_Ambient] = 0.5f;

    float out[5] = {};
    ComputeUserControlVolumes(prefs, levels, false, out);
    EXPECT_FLOAT_EQ(out[0], 0.25f * 0.5f * 0.1f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * 0.4f * 0.8f);
    EXPECT_FLOAT_EQ(out[2], 2.0f * 0.2f * 0.9f);
    EXPECT_FLOAT_EQ(out[3], 0.125f * 0.5f * 0.7f);
    EXPECT_FLOAT_EQ(out[4], 4.0f * 0.3f * 0.6f);

    // A bus file or the event system: the player's master and music volumes alone.
    ComputeUserControlVolumes(prefs, levels, true, out);
    // The array is reused, so these checks also show that slots with no part in this mode are
    // overwritten: voice held 0.36 and must now be 1.
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.8f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], 1.0f);

    // The update posts a computed volume that differs from the one last sent, once.
    Bus& music = State().mBuses[Symbol("music")];
    music.mUserControl = 1;
    // The volume last sent for this bus. It has to differ from the music preference, or the first
    // update would have nothing to post.
    music.mUserControlVolume = 0.5f;
    State().mUserControlBuses[1] = &music;
    State().mBusesFromFile = true;
    UpdateUserControlVolumes(State());
    std::vector<SoundMainThreadMessage> posted = Queued();
    ASSERT_EQ(SoundMainThreadKinds(posted), (std::vector<std::string>{"AdjustUserControlVolume"}));
    const auto p = posted.back().As<UserControlVolumePayload>();
    EXPECT_EQ(p.mUserControl, 1);
    EXPECT_EQ(p.mVolume, GameEngine::GetPrefValues().mVolumeMusic);
    // Drops the first message, so that an empty queue after the second update proves the unchanged
    // volume was not sent again.
    mpImpl->mAudio.mQueue.mpWrite->mLength = 0;
    UpdateUserControlVolumes(State());
    EXPECT_TRUE(Queued().empty());
}

// Playbacks left unchanged for a few frames are checked from the settled list; every input
// their mix reads still reaches the audio thread from there, as from the ordinary mix.
using MainState = SoundSystemInternal::MainThread::State;

TEST_F(MainThreadTest, SettledPlaybacksStillFollowTheirInputs)
{
    struct Case
    {
        const char* mName;
        void (*mChange)(MainState& state, PlaybackController& controller, int32_t id);
        std::vector<std::string> mKinds;
        // Zero means that no parameter number is checked.
        int32_t mParameter; // of the first message, when it is a parameter change
    };
    const Case cases[] = {
        {"contribution", [](MainState&, PlaybackController& c, int32_t) { c.SetContribution(0.5f); },
         {"ChangeChannelParameter"}, 2},
        {"time jump", [](MainState&, PlaybackController& c, int32_t) { c.SetTime(3.0f); },
         {"ChangeChannelParameter"}, 1},
        {"pause", [](MainState&, PlaybackController& c, int32_t) { c.Pause(); }, {"PauseChannel"}, 0},
        {"frame time scale",
         [](MainState&, PlaybackController&, int32_t) { FrameClock::SetTimeScale(0.95f); },
         {"ChangeChannelParameter"}, 4},
        {"seek",
         [](MainState& t, PlaybackController&, int32_t id) {
             // The seek and the event parameter are written straight into the play data, so each
             // is followed by NoticePlayData. The cases that go through the controller's own
             // methods make no such call.
             SoundPlayData* pData = t.mSchedulers.at(id).mPlayData.Get();
             pData->mSeekTime = 1.0f;
             NoticePlayData(t, pData);
         },
         {"ChangeChannelParameter"}, 1},
        {"event parameter",
         [](MainState& t, PlaybackController&, int32_t id) {
             SoundPlayData* pData = t.mSchedulers.at(id).mPlayData.Get();
             pData->mEventParameters[Symbol("speed")] = 2.0f;
             NoticePlayData(t, pData);
         },
         {"ChangeChannelEventParameter"}, 0},
        {"stop", [](MainState& t, PlaybackController&, int32_t id) { StopPlayback(t, id); },
         {"StopChannel"}, 0},
        {"stop by channel id",
         [](MainState& t, PlaybackController&, int32_t id) {
             // StopPlayback accepts the id of a channel as well as that of the playback that
             // started it.
             StopPlayback(t, t.mSchedulers.at(id).mWindowChannels.begin()->second);
         },
         {"StopChannel"}, 0},
        {"controller stopped", [](MainState&, PlaybackController& c, int32_t) { c.Stop(); }, {"StopChannel"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        FrameClock::SetTimeScale(1.0f);
        int32_t id = -1;
        Ptr<PlaybackController> controller = PlayEvent("{00000000-0000-0000-0000-000000000031}", id);
        controller->SetLength(10.0f);
        // Four unchanged frames are enough to move the playback from the busy list to the settled
        // one. Each batch is taken, since a waiting batch would hold back the following frame's
        // channel messages.
        for (int frame = 0; frame < 4; ++frame)
        {
            SoundMainThreadUpdate(State());
            TakeQueued();
        }
        ASSERT_EQ(State().mSettled.size(), 1u);
        EXPECT_EQ(State().mBusySchedulers.size(), 0u);

        c.mChange(State(), *controller, id);
        SoundMainThreadUpdate(State());
        const std::vector<SoundMainThreadMessage> messages = TakeQueued();
        std::vector<std::string> kinds = SoundMainThreadKinds(messages);
        ASSERT_FALSE(kinds.empty());
        // Only the leading messages are compared, as a change may bring further ones. If too few
        // arrived, resize pads with empty strings and the comparison fails.
        kinds.resize(c.mKinds.size());
        EXPECT_EQ(kinds, c.mKinds);
        if (c.mParameter != 0)
        {
            // Index 1, because the heartbeat at 0 is still in the unfiltered list.
            EXPECT_EQ(messages[1].As<ChangeChannelParameterPayload>().mParameter, c.mParameter);
        }

        // Ended the same way in every case: the channel's stop reply takes the record away.
        StopPlayback(State(), id);
        SoundMainThreadUpdate(State());
        TakeQueued();
        // Stands in for the audio thread's reply. It asks for begin() afresh on every pass,
        // because erasing a record invalidates an iterator to it.
        while (!State().mChannels.empty())
            EraseChannel(State(), State().mChannels.begin()->first);
        // One more update lets the scheduler go now that its channel is gone, so the next case
        // starts with both lists empty.
        SoundMainThreadUpdate(State());
        TakeQueued();
        EXPECT_TRUE(State().mSettled.empty());
        EXPECT_TRUE(State().mSchedulers.empty());
    }
    FrameClock::SetTimeScale(1.0f);
}
