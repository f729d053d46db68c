// Ambiences: the described definition, the main thread's "PlayAmbience" and the audio thread's
// ambience channel with its child events, heard through the null output.
#include <cstring>

#include "animation/AnimatedValueTypes.h"
#include "meta/MetaOperations.h"
#include "sound/audio/AmbienceChannel.h"
#include "sound/audio/EventChannel.h"
#include "sound/front/SoundReference.h"
#include "sound/SoundTestUtil.h"

using namespace SoundTest;

namespace
{
// Beep is a 0.25 s one-shot and ends by itself; Wind is not one-shot, so it is still there when a
// test stops its ambience. Gust's range of 2 to 4 leaves out 0, so a parameter left at zero cannot
// pass for a drawn one.
const char* kAmbienceProject = R"({"banks": [
 {"file": "Master Bank.bank",
  "samples": [{"tone": {"hz": 440, "seconds": 0.25, "amplitude": 0.5}},
              {"tone": {"hz": 220, "seconds": 1.0, "amplitude": 0.25}}],
  "buses": [{"path": "bus:/"}],
  "events": [
   {"path": "event:/Amb/Beep", "sample": 0},
   {"path": "event:/Amb/Wind", "sample": 1, "oneshot": false,
    "parameters": [{"name": "Gust", "min": 2, "max": 4},
                   {"name": "Stop Trigger", "min": 0, "max": 1, "stops": true}]}]},
 {"file": "Master Bank.strings.bank", "strings": true}
]})";

// The chance is a percentage: 100 plays on each roll, 0 on none. The other fields keep their
// defaults, so a test that needs short or exact times must set those ranges itself.
SoundAmbience::EventContext MakeEvent(const char* path, float chance)
{
    SoundAmbience::EventContext c;
    c.mEventname.mEventName = GuidName(path);
    c.mPlayChance = chance;
    return c;
}

class AmbienceTest : public AudioThreadTest
{
protected:
    // Posts "PlayAmbience" with an uncounted copy, as the main thread does.
    void PlayAmbience(int32_t id, const SoundAmbience::AmbienceDefinition& definition, float volume)
    {
        // The payload carries a pointer, not the events themselves, so the definition goes to the
        // heap and does not depend on the caller's local. The id is filled in twice, in the
        // payload and in its parameters.
        PlayAmbiencePayload p;
        p.mId = id;
        p.mParams.mId = id;
        p.mParams.mVolume = volume;
        p.mpDefinition = new SoundAmbience::AmbienceDefinition(definition);
        p.mName = Symbol("test.ambience");
        Post("PlayAmbience", &p, sizeof(p));
    }
    // Null covers both an id with no channel and a channel of another kind; the kind has to be
    // checked first because the static cast checks nothing. The channel belongs to the audio
    // thread's context, so the tests call this inside Parked.
    static AmbienceChannel* Ambience(Context& c, int32_t id)
    {
        Channel* channel = FindChannel(c, id);
        return channel && channel->mKind == eAmbience ? static_cast<AmbienceChannel*>(channel) : nullptr;
    }
};
} // namespace

TEST(AmbienceDefinition, DescribedWithItsEventsAndCopiedUncounted)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<SoundAmbience::AmbienceDefinition>();
    EXPECT_STREQ(pDesc->mpExt, "ambience");
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "mEvents");
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember, nullptr);

    // Comparing whole vectors pins the order and the number of the described members as well as
    // their names.
    std::vector<std::string> names;
    for (MetaMemberDescription* m = GetMetaClassDescription<SoundAmbience::EventContext>()->mpFirstMember; m;
         m = m->mpNextMember)
        names.push_back(m->mpName);
    EXPECT_EQ(names, (std::vector<std::string>{"mEventname", "mPlayChance", "mSilentTimeRange", "mPlayTimeRange",
                                               "mVolumeRangedB", "mVolumeFadeTimeRange"}));
    const SoundAmbience::EventContext fresh;
    EXPECT_EQ(fresh.mPlayChance, 100.0f);
    EXPECT_EQ(fresh.mSilentTimeRange, TRange<float>(10.0f, 15.0f));
    EXPECT_EQ(fresh.mPlayTimeRange, TRange<float>(10.0f, 15.0f));
    EXPECT_EQ(fresh.mVolumeRangedB, TRange<float>(0.0f, 0.0f));
    EXPECT_EQ(fresh.mVolumeFadeTimeRange, TRange<float>(0.0f, 0.0f));

    auto* a = static_cast<SoundAmbience::AmbienceDefinition*>(pDesc->New());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mEvents.GetSize(), 0);
    a->mEvents.Add(MakeEvent("event:/Amb/Beep", 40.0f));
    // A nonzero count on the source shows that the copy constructor takes the events but starts
    // its own count at 0.
    a->mRefCount = 5;
    SoundAmbience::AmbienceDefinition b(*a);
    EXPECT_EQ(b.mRefCount.load(), 0);
    ASSERT_EQ(b.mEvents.GetSize(), 1);
    EXPECT_EQ(b.mEvents[0].mPlayChance, 40.0f);
    // The count is not described: definitions with the same events are equal.
    MetaEqualsInfo info;
    info.mpOther = &b;
    EXPECT_EQ(Meta::PerformOperation(a, pDesc, eMetaOpEquals, &info), eMetaOp_Succeed);
    EXPECT_TRUE(info.mbEqual);
    // Changing only the copy also shows that the two do not share their events: with shared
    // storage both would read 50 and still compare equal.
    b.mEvents[0].mPlayChance = 50.0f;
    EXPECT_EQ(Meta::PerformOperation(a, pDesc, eMetaOpEquals, &info), eMetaOp_Succeed);
    EXPECT_FALSE(info.mbEqual);
    // The 5 was written by hand with no holders behind it, so the count returns to 0 before the
    // object is deleted.
    a->mRefCount = 0;
    pDesc->Delete(a);
}

TEST_F(AmbienceTest, ACertainEventPlaysThroughAChildAtTheAmbiencesVolume)
{
    PutProject(kAmbienceProject);
    Start();
    SoundAmbience::AmbienceDefinition definition;
    SoundAmbience::EventContext beep = MakeEvent("event:/Amb/Beep", 100.0f);
    // With both ends at 100 the drawn play time can only be 100, which puts the second roll far
    // beyond the test. The mix therefore holds exactly one beep.
    beep.mPlayTimeRange = TRange<float>(100.0f, 100.0f);
    definition.mEvents.Add(beep);
    PlayAmbience(3, definition, 0.5f);
    HostAudio::NullOutput* out = Output();
    ASSERT_NE(out, nullptr);

    // Until the one-shot child has come and gone; the ambience stays.
    std::vector<float> mix;
    ASSERT_TRUE(RenderUntilOneChannel(out, mix));
    // A fatal failure inside the helper returns only from the helper; this macro ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(ExpectHalfVolumeBeep(mix, true));
    Parked([&](Context& c) {
        AmbienceChannel* ambience = Ambience(c, 3);
        ASSERT_NE(ambience, nullptr);
        ASSERT_EQ(ambience->mSlots.size(), 1u);
        // The next roll is a play time away.
        EXPECT_GT(ambience->mSlots[0].mCountdown, 99.0f);
    });
    // The child's end must not be reported as a stop, since the ambience that was asked for is
    // still running.
    EXPECT_EQ(mLog.Find("ChannelStopped"), nullptr);
}

// Silence alone would not prove that rolls take place, so the test counts them through the random
// generator: it keeps the state from before the ambience and later measures how far the generator
// has moved.
TEST_F(AmbienceTest, AnEventThatNeverPlaysWaitsASilentTimeBetweenRolls)
{
    PutProject(kAmbienceProject);
    Start();
    SoundAmbience::AmbienceDefinition definition;
    SoundAmbience::EventContext never = MakeEvent("event:/Amb/Beep", 0.0f);
    // A silence of 40 to 50 ms spans a few of the 10 ms blocks rendered below, so several rolls
    // come round quickly.
    never.mSilentTimeRange = TRange<float>(0.04f, 0.05f);
    definition.mEvents.Add(never);
    XorShift128 before;
    // The snapshot must precede the post; otherwise the first roll's draws could already be
    // missing from the count.
    Parked([&](Context& c) { before = c.mRandom; });
    PlayAmbience(4, definition, 1.0f);
    HostAudio::NullOutput* out = Output();
    std::vector<float> block(2 * 480);
    // Each roll draws twice: the chance, then the silence.
    int draws = 0;
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) {
            // A copy of the old state is stepped until its bytes match the live generator, and the
            // number of steps is the number of draws. After three rolls, for example, the match
            // comes at step 6.
            XorShift128 walk = before;
            for (draws = 0; draws < 1000 && std::memcmp(&walk, &c.mRandom, sizeof(walk)) != 0; ++draws)
                walk.Next();
            ASSERT_EQ(c.mChannels.size(), 1u);
            AmbienceChannel* ambience = Ambience(c, 4);
            ASSERT_NE(ambience, nullptr);
            for (const AmbienceChannel::Slot& slot : ambience->mSlots)
            {
                // A child of -1 means that the slot has started no event. The countdown cannot
                // exceed the longest silence that can be drawn.
                EXPECT_EQ(slot.mChild, -1);
                EXPECT_LE(slot.mCountdown, 0.05f);
            }
        });
        out->Render(10, block.data());
        for (float v : block)
            EXPECT_EQ(v, 0.0f);
        // Eight draws are four complete rolls.
        return draws >= 8;
    }));
    // An odd count would mean a roll that drew something other than its chance and its silence.
    EXPECT_EQ(draws % 2, 0);
}

TEST_F(AmbienceTest, ChildrenGetRandomGameParametersAndStopWithTheAmbience)
{
    PutProject(kAmbienceProject);
    Start();
    SoundAmbience::AmbienceDefinition definition;
    SoundAmbience::EventContext wind = MakeEvent("event:/Amb/Wind", 100.0f);
    // Equal ends fix the drawn volume at -6 dB, so the fade target can be compared exactly further
    // down.
    wind.mVolumeRangedB = TRange<float>(-6.0f, -6.0f);
    definition.mEvents.Add(wind);
    PlayAmbience(5, definition, 1.0f);
    HostAudio::NullOutput* out = Output();
    std::vector<float> block(2 * 480);
    bool playing = false;
    // The ambience, its child and the child's playing state may each appear on a later try, so the
    // lookup accepts a missing step and tries again.
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) {
            AmbienceChannel* ambience = Ambience(c, 5);
            Channel* child = ambience ? FindChannelByInternalId(c, ambience->mSlots[0].mChild) : nullptr;
            playing = child && child->mState == ePlaying;
        });
        out->Render(10, block.data());
        return playing;
    }));
    Parked([&](Context& c) {
        AmbienceChannel* ambience = Ambience(c, 5);
        const AmbienceChannel::Slot& slot = ambience->mSlots[0];
        auto* child = static_cast<EventChannel*>(FindChannelByInternalId(c, slot.mChild));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->mKind, eEvent);
        // The child has no public id of its own. The slot reaches it by internal id, and a
        // StopChannel message names the ambience instead.
        EXPECT_EQ(child->mParams.mId, -1);
        // Game parameters are drawn within their range; the stop trigger is left alone.
        ASSERT_EQ(child->mParameters.size(), 1u);
        const float gust = child->mParameters.at(Symbol("Gust"));
        EXPECT_GE(gust, 2.0f);
        EXPECT_LT(gust, 4.0f);
        EXPECT_EQ(slot.mTargetdB, -6.0f);
        // The slot stores only the fade's id; the fade itself lives in the child, where its target
        // must agree with the slot's.
        ASSERT_NE(child->mFades.Find(slot.mFadeId), nullptr);
        EXPECT_EQ(child->mFades.Find(slot.mFadeId)->mTarget, -6.0f);
    });

    ChannelIdPayload stop;
    stop.mId = 5;
    Post("StopChannel", &stop, sizeof(stop));
    ASSERT_TRUE(WaitFor([&] {
        out->Render(10, block.data());
        return mLog.Find("ChannelStopped") != nullptr;
    }));
    ChannelReplyPayload reply;
    // The log keeps the payload as plain bytes, so it is copied into a typed struct rather than
    // read through a cast pointer.
    std::memcpy(&reply, mLog.Find("ChannelStopped")->mPayload.data(), sizeof(reply));
    EXPECT_EQ(reply.mId, 5);
    bool empty = false;
    // The reply and the removal of the channels are awaited separately, so the test does not rely
    // on both happening in the same step.
    ASSERT_TRUE(WaitFor([&] {
        Parked([&](Context& c) { empty = c.mChannels.empty(); });
        out->Render(10, block.data());
        return empty;
    }));
    // Nothing is heard once the child has stopped.
    out->Render(10, block.data());
    for (float v : block)
        EXPECT_EQ(v, 0.0f);
}

// Type 0 is the only type forwarded here, and even then a reserved name holds it back: Intensity
// passes, while both trigger names fail with the same type. Gust and Distance fail on type alone.
TEST(AmbienceDefinition, OnlyGameControlledParametersThatAreNoReservedKeyAreForwarded)
{
    struct Case
    {
        const char* mName;
        int32_t mType;
        bool mForwarded;
    } cases[] = {{"Stop Trigger", 0, false}, {"langres trigger", 0, false}, {"Intensity", 0, true},
                 {"Gust", 1, false}, {"Distance", 2, false}};
    for (const Case& c : cases)
    {
        HostAudio::Studio::ParameterDescription description;
        description.name = c.mName;
        description.type = c.mType;
        EXPECT_EQ(SoundNames::IsForwardedEventParameter(description), c.mForwarded) << c.mName;
    }
}
