// Recreating a channel: a new channel of the same kind from the play message the old one would be
// made from, taking its own share of the sound data or the ambience definition; heard through
// the null output in place of the old one.
#include <cstring>

#include "animation/AnimatedValueTypes.h"
#include "sound/SoundTestUtil.h"
#include "sound/audio/AmbienceChannel.h"
#include "sound/audio/EventChannel.h"
#include "sound/audio/LowLevelChannel.h"

using namespace SoundTest;

namespace
{
// Frame i holds (i + 1) / 16384: a heard value tells which frame played.
std::string Ramp(uint32_t frames)
{
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = float(i + 1) / 16384.0f;
    std::string wav;
    HostAudio::WriteWavFloat(samples.data(), frames, 1, 48000, wav);
    return wav;
}

class ChannelRecreateTest : public AudioThreadTest
{
protected:
    // Puts the recreated channel in the old one's place: the old one stops at once and leaves.
    Ptr<Channel> Swap(Context& c, int32_t id)
    {
        Channel* old = FindChannel(c, id);
        EXPECT_NE(old, nullptr);
        if (!old)
            return nullptr;
        Ptr<Channel> again = old->Recreate();
        old->mbStopRequested = true;
        old->Stop(true);
        RegisterChannel(c, again);
        return again;
    }
    bool WaitForState(int32_t internalId, int32_t state)
    {
        return WaitFor([&] {
            bool reached = false;
            Parked([&](Context& c) {
                Channel* channel = FindChannelByInternalId(c, internalId);
                reached = channel && channel->mState == state;
            });
            return reached;
        });
    }
    bool WaitForGone(int32_t internalId)
    {
        return WaitFor([&] {
            bool gone = false;
            Parked([&](Context& c) { gone = FindChannelByInternalId(c, internalId) == nullptr; });
            return gone;
        });
    }
};
} // namespace

TEST_F(ChannelRecreateTest, ALowLevelSoundRecreatedPlaysAgainFromItsStartWithItsSettings)
{
    mpLocation->Put("ramp.wav", Ramp(4800));
    Start(); // no master banks: low-level mode
    PlaySoundDataPayload p;
    p.mId = p.mParams.mId = 7;
    p.mFile = Symbol("ramp.wav");
    p.mLocation = mpLocation->GetName();
    p.mbRelease = 1; // the last use frees the sound
    p.mParams.mVolume = 0.5f;
    p.mParams.mPitch = 1.0f;
    Post("PlaySoundData", &p, sizeof(p));
    int32_t oldId = -1;
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) {
            Channel* channel = FindChannel(c, 7);
            oldId = channel && channel->mState == ePlaying ? channel->mInternalId : -1;
        });
        return oldId >= 0;
    }));
    HostAudio::NullOutput* out = Output();
    std::vector<float> block(2 * 1000);
    Parked([&](Context&) { out->RenderFrames(1000, block.data()); });
    EXPECT_EQ(block[2 * 999], 1000.0f / 16384.0f * 0.5f) << "the first channel is a thousand frames in";

    int32_t newId = -1;
    Parked([&](Context& c) {
        auto* old = static_cast<LowLevelChannel*>(FindChannel(c, 7));
        // The settings changed since the start travel with it.
        old->SetLooped(false);
        old->mParams.mBus = Symbol("/SFX");
        Ptr<Channel> again = Swap(c, 7);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->mKind, eLowLevel);
        auto* fresh = static_cast<LowLevelChannel*>(again.Get());
        newId = fresh->mInternalId;
        EXPECT_NE(newId, oldId);
        EXPECT_EQ(fresh->mParams.mId, 7);
        EXPECT_EQ(fresh->mState, eCreated);
        EXPECT_EQ(fresh->mName, Symbol("ramp.wav"));
        EXPECT_EQ(fresh->mKey.mFile, Symbol("ramp.wav"));
        EXPECT_EQ(fresh->mKey.mLocation, mpLocation->GetName());
        EXPECT_TRUE(fresh->mbRelease);
        EXPECT_FALSE(fresh->mbStream);
        EXPECT_EQ(fresh->mParams.mVolume, 0.5f);
        // The play parameters are packed to 4 bytes: compare a copy, not a reference into them.
        const Symbol bus = fresh->mParams.mBus;
        EXPECT_EQ(bus, Symbol("/SFX"));
        EXPECT_EQ(fresh->mpChannel, nullptr) << "nothing of the old host channel is taken over";
        EXPECT_EQ(FindChannel(c, 7), fresh) << "the main-thread id now names the new channel";
    });
    // The old channel leaves first: its use of the sound must not free the new one's.
    ASSERT_TRUE(WaitForGone(oldId));
    ASSERT_TRUE(WaitForState(newId, ePlaying));

    std::vector<float> heard(2 * 5000);
    Parked([&](Context&) { out->RenderFrames(5000, heard.data()); });
    for (uint32_t i = 0; i < 4800; ++i)
    {
        ASSERT_EQ(heard[2 * i], float(i + 1) / 16384.0f * 0.5f) << "frame " << i;
        ASSERT_EQ(heard[2 * i + 1], heard[2 * i]) << "frame " << i;
    }
    for (uint32_t i = 4800; i < 5000; ++i)
        ASSERT_EQ(heard[2 * i], 0.0f) << "after the end, frame " << i;
}

TEST_F(ChannelRecreateTest, AnAmbienceRecreatedSharesItsDefinitionAndRollsItsEventsAgain)
{
    PutProject(R"({"banks": [
 {"file": "Master Bank.bank",
  "samples": [{"tone": {"hz": 440, "seconds": 0.25, "amplitude": 0.5}}],
  "buses": [{"path": "bus:/"}],
  "events": [{"path": "event:/Amb/Beep", "sample": 0}]},
 {"file": "Master Bank.strings.bank", "strings": true}]})");
    Start();
    SoundAmbience::EventContext beep;
    beep.mEventname.mEventName = GuidName("event:/Amb/Beep");
    beep.mPlayChance = 100.0f;
    beep.mPlayTimeRange = TRange<float>(100.0f, 100.0f);
    PlayAmbiencePayload p;
    p.mId = p.mParams.mId = 3;
    p.mParams.mVolume = 0.5f;
    p.mpDefinition = new SoundAmbience::AmbienceDefinition();
    p.mpDefinition->mEvents.Add(beep);
    p.mName = Symbol("test.ambience");
    SoundAmbience::AmbienceDefinition* definition = p.mpDefinition;
    Post("PlayAmbience", &p, sizeof(p));
    HostAudio::NullOutput* out = Output();

    // Renders until the ambience's child has played its beep and gone; returns what was heard.
    auto hearBeep = [&] {
        std::vector<float> mix;
        EXPECT_TRUE(RenderUntilOneChannel(out, mix));
        return mix;
    };
    ExpectHalfVolumeBeep(hearBeep(), false); // the left channel, wherever it starts

    int32_t oldId = -1;
    Parked([&](Context& c) {
        auto* old = static_cast<AmbienceChannel*>(FindChannel(c, 3));
        ASSERT_NE(old, nullptr);
        oldId = old->mInternalId;
        EXPECT_GT(old->mSlots[0].mCountdown, 99.0f) << "the old ambience would stay silent a long while";
        EXPECT_EQ(definition->mRefCount.load(), 1);
        Ptr<Channel> again = Swap(c, 3);
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->mKind, eAmbience);
        auto* fresh = static_cast<AmbienceChannel*>(again.Get());
        EXPECT_NE(fresh->mInternalId, oldId);
        EXPECT_EQ(fresh->mParams.mId, 3);
        EXPECT_EQ(fresh->mName, Symbol("test.ambience"));
        EXPECT_EQ(fresh->mParams.mVolume, 0.5f);
        EXPECT_TRUE(fresh->IsLooping());
        EXPECT_EQ(fresh->mpDefinition.Get(), definition);
        EXPECT_EQ(definition->mRefCount.load(), 2);
        EXPECT_TRUE(fresh->mSlots.empty()) << "its slots are made when it starts";
    });
    ASSERT_TRUE(WaitForGone(oldId));
    EXPECT_EQ(definition->mRefCount.load(), 1) << "the old ambience dropped only its own count";

    // The new ambience decides at once: its beep is heard, not the old one's silence.
    ExpectHalfVolumeBeep(hearBeep(), false);
    Parked([&](Context& c) {
        auto* fresh = static_cast<AmbienceChannel*>(FindChannel(c, 3));
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(fresh->mSlots.size(), 1u);
        EXPECT_GT(fresh->mSlots[0].mCountdown, 99.0f);
    });
}

TEST_F(ChannelRecreateTest, EventChannelsRecreateAsTheirOwnKind)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Loop", 1);
    PlayEvent("snapshot:/Quiet", 2, 1.0f, 1);
    PlaySoundEventDataPayload dialog;
    dialog.mId = dialog.mParams.mId = 4;
    dialog.mEvent = GuidName("event:/Test/Voice");
    dialog.mEventKind = 2;
    dialog.mVoiceFile = Symbol("line01");
    dialog.mWaveMapOwner = Symbol("owner");
    dialog.mWave = Symbol("wave");
    dialog.mDialogLength = 0.5f;
    Post("PlaySoundEventData", &dialog, sizeof(dialog));
    // Checked the moment all three exist: the dialog line, lacking its sound, goes soon after.
    bool checked = false;
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) {
            if (!FindChannel(c, 1) || !FindChannel(c, 2) || !FindChannel(c, 4))
                return;
            checked = true;
            const struct
            {
                int32_t mId;
                int32_t mKind;
            } cases[] = {{1, eEvent}, {2, eEventSnapshot}, {4, eEventDialog}};
            for (const auto& k : cases)
            {
                Channel* old = FindChannel(c, k.mId);
                const int32_t counter = c.mChannelCounter;
                Ptr<Channel> again = old->Recreate();
                ASSERT_NE(again, nullptr) << k.mId;
                EXPECT_EQ(again->mKind, k.mKind) << k.mId;
                EXPECT_EQ(again->mInternalId, counter) << k.mId;
                EXPECT_EQ(c.mChannelCounter, counter + 1) << k.mId;
                EXPECT_EQ(again->mParams.mId, k.mId);
                EXPECT_EQ(again->mName, old->mName);
                EXPECT_EQ(FindChannel(c, k.mId), old) << "not registered by itself";
            }
            const Ptr<Channel> again = FindChannel(c, 4)->Recreate();
            auto* voice = static_cast<EventDialogChannel*>(again.Get());
            EXPECT_EQ(voice->mVoice.mFile, Symbol("line01"));
            EXPECT_EQ(voice->mWaveMapOwner, Symbol("owner"));
            EXPECT_EQ(voice->mWave, Symbol("wave"));
            EXPECT_EQ(voice->mDialogLength, 0.5f);
        });
        return checked;
    }));
}
