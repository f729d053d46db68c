// Bus snapshots of low-level mode: which snapshot wins a bus, how long its fade takes, and the
// way back when it goes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/SoundRecords.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioChannel.h"
#include "sound/audio/AudioThread.h"

using namespace SoundSystemInternal::AudioThread;

namespace
{
SoundBusSnapshot::Snapshot* MakeSnapshot(float fadeTime, std::initializer_list<std::pair<const char*, float>> volumes)
{
    auto* s = new SoundBusSnapshot::Snapshot();
    s->mfFadeTime = fadeTime;
    for (const auto& [bus, db] : volumes)
        s->mBusVolumes[Symbol(bus)] = db;
    return s;
}

class BusSnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"music", "sfx"})
        {
            auto* bus = new LowLevelBus();
            bus->mName = name;
            mContext.mBuses[Symbol(name)] = Ptr<Bus>(bus);
        }
    }
    LowLevelBus& BusNamed(const char* name) { return *static_cast<LowLevelBus*>(mContext.mBuses.at(Symbol(name)).Get()); }

    Context mContext;
};
} // namespace

TEST_F(BusSnapshotTest, TheLowestVolumeWinsAndItsRemovalFadesToTheNext)
{
    const int32_t mild = AddBusSnapshot(mContext, MakeSnapshot(2.0f, {{"music", -6.0f}}), 1.0f);
    ApplyBusSnapshots(mContext);
    EXPECT_EQ(BusNamed("music").mFadeSnapshotId, mild);
    EXPECT_EQ(BusNamed("music").mFadeTargetDb, -6.0f);
    EXPECT_EQ(BusNamed("music").mFadeDuration, 2.0f);
    EXPECT_EQ(BusNamed("sfx").mFadeSnapshotId, -1);
    BusNamed("music").mFadeElapsed = 2.0f;

    const int32_t strong = AddBusSnapshot(mContext, MakeSnapshot(0.5f, {{"music", -12.0f}, {"nowhere", -3.0f}}), 1.0f);
    ApplyBusSnapshots(mContext);
    LowLevelBus& music = BusNamed("music");
    EXPECT_EQ(music.mFadeSnapshotId, strong);
    EXPECT_EQ(music.mFadeStartDb, -6.0f);
    EXPECT_EQ(music.mFadeTargetDb, -12.0f);
    EXPECT_EQ(music.mFadeDuration, 0.5f); // the new winner's fade time
    EXPECT_EQ(music.mFadeElapsed, 0.0f);
    music.mFadeElapsed = 0.25f; // half way: -9 dB

    // The winner goes: back to the other one, over the removed snapshot's fade time.
    RemoveBusSnapshot(mContext, strong);
    ApplyBusSnapshots(mContext);
    EXPECT_EQ(music.mFadeSnapshotId, mild);
    EXPECT_EQ(music.mFadeStartDb, -9.0f);
    EXPECT_EQ(music.mFadeTargetDb, -6.0f);
    EXPECT_EQ(music.mFadeDuration, 0.5f);
    EXPECT_EQ(mContext.mBusSnapshots.count(strong), 0u);

    // The last one goes: 0 dB and no snapshot.
    RemoveBusSnapshot(mContext, mild);
    ApplyBusSnapshots(mContext);
    EXPECT_EQ(music.mFadeSnapshotId, -1);
    EXPECT_EQ(music.mFadeTargetDb, 0.0f);
    EXPECT_EQ(music.mFadeDuration, 2.0f);
    EXPECT_TRUE(mContext.mBusSnapshots.empty());
}

TEST_F(BusSnapshotTest, IntensityScalesTheVolumesAndAZeroFadeStillTakesAMillisecond)
{
    const int32_t id = AddBusSnapshot(mContext, MakeSnapshot(0.0f, {{"sfx", -10.0f}}), 0.0f);
    ApplyBusSnapshots(mContext);
    EXPECT_EQ(BusNamed("sfx").mFadeSnapshotId, id);
    EXPECT_EQ(BusNamed("sfx").mFadeTargetDb, 0.0f);
    EXPECT_EQ(BusNamed("sfx").mFadeDuration, 0.001f);

    // A new intensity moves the bus the instance holds, at once.
    BusNamed("sfx").mFadeElapsed = 0.001f;
    SetBusSnapshotIntensity(mContext, id, 0.5f);
    ApplyBusSnapshots(mContext);
    EXPECT_EQ(BusNamed("sfx").mFadeSnapshotId, id);
    EXPECT_EQ(BusNamed("sfx").mFadeTargetDb, -5.0f);
    EXPECT_EQ(BusNamed("sfx").mFadeDuration, 0.001f);
    EXPECT_FALSE(mContext.mbBusSnapshotsChanged);

    // Nothing changed, nothing is done; unknown ids are ignored.
    RemoveBusSnapshot(mContext, 99);
    SetBusSnapshotIntensity(mContext, 99, 1.0f);
    EXPECT_FALSE(mContext.mbBusSnapshotsChanged);
    EXPECT_EQ(AddBusSnapshot(mContext, nullptr, 1.0f), -1);
}

TEST_F(BusSnapshotTest, TheAudioThreadsCopyIsFreedWithItsLastHolder)
{
    auto* copy = MakeSnapshot(1.0f, {{"music", -3.0f}});
    const int32_t id = AddBusSnapshot(mContext, copy, 1.0f);
    EXPECT_EQ(copy->mRuntimeWord, 1u);
    {
        Ptr<SoundBusSnapshot::Snapshot> other(copy);
        EXPECT_EQ(copy->mRuntimeWord, 2u);
    }
    RemoveBusSnapshot(mContext, id);
    ApplyBusSnapshots(mContext);
    EXPECT_TRUE(mContext.mBusSnapshots.empty());
}

namespace
{
// A channel that notes, when the frame's channel pass starts it, which snapshot holds the bus.
class BusWatchingChannel : public Channel
{
public:
    BusWatchingChannel(Context* pContext, int32_t id, const LowLevelBus* pBus, std::vector<int32_t>* pSeen)
        : Channel(pContext, id, eLowLevel, ChannelPlayParams(), Symbol("watcher")), mpBus(pBus), mpSeen(pSeen)
    {
    }
    float GetAudibility() override { return 0.0f; }
    Ptr<Channel> Recreate() override { return Ptr<Channel>(); }
    bool HasFailed() override
    {
        mpSeen->push_back(mpBus->mFadeSnapshotId);
        return true;
    }

private:
    const LowLevelBus* mpBus;
    std::vector<int32_t>* mpSeen;
};
} // namespace

// Within one audio frame the channel pass comes before the bus updates and the snapshots: a
// snapshot added during a frame reaches the buses only after that frame's channels ran.
TEST_F(BusSnapshotTest, ChannelsRunBeforeTheFramesBusSnapshots)
{
    const struct
    {
        const char* mpWhat;
        float mDb;
    } rows[] = {{"no snapshot before", -6.0f}, {"a milder one before", -12.0f}};
    int32_t nextId = 100;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mpWhat);
        std::vector<int32_t> seen;
        const int32_t id = nextId++;
        mContext.mChannels[id] = Ptr<Channel>(new BusWatchingChannel(&mContext, id, &BusNamed("music"), &seen));
        const int32_t before = BusNamed("music").mFadeSnapshotId;
        const int32_t snapshot = AddBusSnapshot(mContext, MakeSnapshot(1.0f, {{"music", row.mDb}}), 1.0f);
        AudioThreadTick(mContext);
        EXPECT_EQ(seen, std::vector<int32_t>{before});
        EXPECT_EQ(BusNamed("music").mFadeSnapshotId, snapshot);
        mContext.mChannels.clear();
    }
}

TEST_F(BusSnapshotTest, ABusFadeRunsAsAChannelFadeDoes)
{
    // start + (target - start) x elapsed / duration, in that order; a duration of (almost)
    // nothing, or a fade that has run its course, is at its target.
    struct Row
    {
        float mStart, mTarget, mDuration, mElapsed, mCurrentDb;
    };
    const Row rows[] = {
        {0.0f, -20.0f, 0.3f, 0x1.89374cp-4f, -0x1.99999ap+2f},
        {0.0f, -20.0f, 0.3f, 0x1.d2f1acp-4f, -0x1.e66668p+2f},
        {0.0f, -20.0f, 0.3f, 0x1.0e5606p-3f, -0x1.19999cp+3f},
        {-3.0f, -20.0f, 0.0f, 0.0f, -20.0f},
        {-3.0f, -20.0f, 1e-7f, 0.0f, -20.0f},
        // Finished: at the target, which the ramp's own sum would round off.
        {-6.9f, -0.59f, 2.764f, 2.764f, -0.59f},
        {-19.26f, -5.4f, 3.427f, 3.427f, -5.4f},
    };
    LowLevelBus& music = BusNamed("music");
    for (const Row& row : rows)
    {
        music.mFadeStartDb = row.mStart;
        music.mFadeTargetDb = row.mTarget;
        music.mFadeDuration = row.mDuration;
        music.mFadeElapsed = row.mElapsed;
        EXPECT_EQ(music.FadeGain(), float(std::pow(10.0, double(row.mCurrentDb) * 0.05))) << row.mElapsed;
    }
}
