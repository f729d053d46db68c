#include <gtest/gtest.h>

#include <cmath>

#include "sound/audio/AudioThread.h"

using namespace SoundSystemInternal::AudioThread;

namespace
{
class StubChannel : public Channel
{
public:
    explicit StubChannel(Context* c) : Channel(c, 0, eLowLevel, ChannelPlayParams(), Symbol("stub")) {}
    float GetAudibility() override { return 1.0f; }
    Ptr<Channel> Recreate() override { return nullptr; }
};
} // namespace

TEST(AudioChannel, StateTransitionsFollowTheTable)
{
    // Allowed targets per state; any other request leaves the state unchanged.
    const std::vector<std::vector<int>> allowed = {
        {eStarting},                                   // eCreated
        {eLoading, ePlaying, eStopping, eSuspended},   // eStarting
        {eStarting, eStopping},                        // eLoading
        {eStopping},                                   // ePlaying
        {eStopped},                                    // eStopping
        {},                                            // eStopped
        {eStarting, eStopping},                        // eSuspended
    };
    Context context;
    for (int from = 0; from <= 7; ++from)
        for (int to = 0; to <= 7; ++to)
        {
            StubChannel channel(&context);
            channel.mState = from;
            const bool expect =
                from == 7 || std::find(allowed[size_t(from)].begin(), allowed[size_t(from)].end(), to) != allowed[size_t(from)].end();
            EXPECT_EQ(channel.SetState(to), expect) << from << " -> " << to;
            EXPECT_EQ(channel.mState, expect ? to : from) << from << " -> " << to;
        }
}

TEST(AudioChannel, FadesAddTheirDecibels)
{
    FadeSet set;
    EXPECT_EQ(set.GetFadeGain(), 1.0f);
    const int32_t a = set.SetFade(-1, -6.0f, 0.0f);
    const int32_t b = set.SetFade(-1, -6.0f, 0.0f);
    EXPECT_NE(a, b);
    set.AdvanceFades(0.001f);
    EXPECT_NEAR(set.GetFadeGain(), 0.251f, 0.0005f);
}

TEST(AudioChannel, AFadeRetargetedHalfWayStartsWhereItIs)
{
    FadeSet set;
    const int32_t id = set.SetFade(-1, -20.0f, 2.0f);
    EXPECT_TRUE(set.AdvanceFades(1.0f));
    EXPECT_EQ(set.SetFade(id, 0.0f, 1.0f), id);
    EXPECT_FLOAT_EQ(set.Find(id)->mStart, -10.0f);
    // A zero duration still takes a millisecond, in proportion until then.
    const int32_t quick = set.SetFade(-1, -10.0f, 0.0f);
    EXPECT_FLOAT_EQ(set.Find(quick)->mDuration, 0.001f);
    set.AdvanceFades(0.0005f);
    EXPECT_FLOAT_EQ(set.Find(quick)->GetCurrent(), -5.0f);
    // An id that is not in the set makes a new fade.
    FadeSet other;
    EXPECT_NE(other.SetFade(7, -1.0f, 1.0f), 7);
}

TEST(AudioChannel, PlayerOriginPlacesSoundsAtThePlayersDistance)
{
    Context context;
    context.mListenerPosition = Vector3(0, 0, 0);
    context.mPlayerOrigin = Vector3(10, 0, 0);
    const Vector3 p(0, 0, 5);
    Vector3 placed = PlaceSound(context, p, false);
    EXPECT_EQ(placed.z, 5.0f); // the origin is off: unchanged
    context.mbPlayerOriginEnabled = true;
    placed = PlaceSound(context, p, false);
    const float d = std::sqrt(125.0f);
    EXPECT_NEAR(placed.x, 0.0f, 1e-5f);
    EXPECT_NEAR(placed.z, d, 1e-4f);
    EXPECT_EQ(PlaceSound(context, p, true).z, 5.0f);
    // A sound at the listener stays at the listener.
    placed = PlaceSound(context, Vector3(0, 0, 0), false);
    EXPECT_EQ(placed.x, 0.0f);
    EXPECT_EQ(placed.z, 0.0f);
}

TEST(AudioChannel, APlacedSoundsDirectionIsDividedByItsLength)
{
    // L + (P - L) / |P - L| x |P - O|, with the division rounded as a division.
    struct Row
    {
        Vector3 mSound, mListener, mPlayer, mPlaced;
    };
    const Row rows[] = {
        {{1, 6, 0}, {0, 0, 0}, {8, 6, 0}, {0x1.269a5cp+0f, 0x1.b9e78ap+2f, 0.0f}},
        {{3, -2, 5}, {0.5f, 1, -2}, {-1, 0, 4}, {0x1.ede462p+0f, -0x1.6e242p-1f, 0x1.003fbcp+1f}},
        {{-4, 1, 2.5f}, {2, 2, 2}, {0, 0, 0}, {-0x1.5ebfecp+1f, 0x1.35c006p+0f, 0x1.328ffep+1f}},
    };
    Context context;
    context.mbPlayerOriginEnabled = true;
    for (const Row& row : rows)
    {
        context.mListenerPosition = row.mListener;
        context.mPlayerOrigin = row.mPlayer;
        const Vector3 placed = PlaceSound(context, row.mSound, false);
        EXPECT_EQ(placed.x, row.mPlaced.x) << row.mSound.x;
        EXPECT_EQ(placed.y, row.mPlaced.y) << row.mSound.x;
        EXPECT_EQ(placed.z, row.mPlaced.z) << row.mSound.x;
    }
}

TEST(AudioChannel, AFinishedFadeRestsOnItsTarget)
{
    // Start, target, duration: the ramp's start + (target - start) x 1 rounds off the target here.
    const float rows[][3] = {{-6.9f, -0.59f, 2.764f}, {-19.26f, -5.4f, 3.427f}, {-23.15f, -3.7f, 1.414f}};
    for (const auto& row : rows)
    {
        Fade fade;
        fade.mStart = row[0];
        fade.mTarget = row[1];
        fade.mDuration = row[2];
        fade.mElapsed = row[2];
        EXPECT_EQ(fade.GetCurrent(), row[1]) << row[0] << " to " << row[1];

        // Through a set: the gain is the target's, and a retarget starts from it.
        FadeSet set;
        const int32_t id = set.SetFade(-1, row[0], 0.0f);
        set.AdvanceFades(0.001f);
        set.SetFade(id, row[1], row[2]);
        EXPECT_TRUE(set.AdvanceFades(row[2] + 1.0f));
        EXPECT_FALSE(set.AdvanceFades(0.02f));
        EXPECT_EQ(set.GetFadeGain(), std::pow(10.0f, row[1] * 0.05f)) << row[0] << " to " << row[1];
        set.SetFade(id, 0.0f, 1.0f);
        EXPECT_EQ(set.Find(id)->mStart, row[1]) << row[0] << " to " << row[1];
    }
}
