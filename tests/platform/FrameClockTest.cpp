/*
 * Drives FrameClock and the profiler from a fake millisecond counter, so that each expected time
 * can be worked out by hand. The fixture sets the counter to 1000 and rebases the clock on it;
 * Step then moves the counter and ticks once, which makes one frame. The tests read back the
 * scaled frame time, the raw step, the total, the average and the per-frame counters. The profiler
 * test runs without the fixture, so it installs and removes the time source itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/JobScheduler.h"
#include "platform/FrameClock.h"
#include "platform/Profiler.h"

namespace
{
uint32_t sNow = 0;
uint32_t FrameClockFakeMilliseconds()
{
    return sNow;
}

class Clock : public ::testing::Test
{
protected:
    // The counter gets its value before Rebase, because the first tick measures its step from the
    // reading taken there.
    void SetUp() override
    {
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&FrameClockFakeMilliseconds);
        sNow = 1000;
        FrameClock::Rebase();
    }
    // The time source and the drop query belong to the whole process; left in place they would
    // steer the tests that run after this one.
    void TearDown() override
    {
        FrameClock::SetTimeSource(nullptr);
        FrameClock::SetDropFrameQuery(nullptr);
        FrameClock::ResetState();
    }
    void Step(uint32_t ms)
    {
        sNow += ms;
        FrameClock::Tick();
    }
};
} // namespace

// The raw step is the plain difference in seconds. The frame time is that step cut to 0.1 and then
// multiplied by the scale, so 4900 ms at scale 2 gives 0.1 x 2 = 0.2. A step over 5 s is dropped
// to 0 instead: 5000 ms still gives 0.1, 5001 ms gives nothing.
TEST_F(Clock, StepsAreClampedDroppedAndScaled)
{
    // The first counted frame only clears the history (the reset flag starts set).
    const struct
    {
        uint32_t ms;
        float scale;
        float frameTime;
        float raw;
    } rows[] = {
        {16, 1.0f, 0.016f, 0.016f},  {100, 1.0f, 0.1f, 0.1f},   {101, 1.0f, 0.1f, 0.101f},
        {4900, 1.0f, 0.1f, 4.9f},    {5000, 1.0f, 0.1f, 5.0f},  {5001, 1.0f, 0.0f, 5.001f},
        {5100, 2.0f, 0.0f, 5.1f},    {4900, 2.0f, 0.2f, 4.9f},  {20, 0.5f, 0.01f, 0.02f},
        {0, 1.0f, 0.0f, 0.0f},       {20, 0.0f, 0.0f, 0.02f},   {20, 10.0f, 0.2f, 0.02f},
    };
    for (const auto& row : rows)
    {
        FrameClock::SetTimeScale(row.scale);
        Step(row.ms);
        EXPECT_NEAR(FrameClock::GetFrameTime(), row.frameTime, 1e-6f) << row.ms << " x" << row.scale;
        EXPECT_NEAR(FrameClock::GetRawStep(), row.raw, 1e-6f) << row.ms;
    }
    // Dropped, zero-length and frozen frames are numbered too: twelve rows, twelve frames.
    EXPECT_EQ(FrameClock::GetFrameNumber(), 12);
}

// The counter goes from 1000 to 4000, so the raw step is 3 s, while the total grows by the clamped
// 0.1 only.
TEST_F(Clock, FirstFrameAfterRebaseIsClamped)
{
    sNow += 3000; // time spent in initialise
    FrameClock::Tick();
    EXPECT_FLOAT_EQ(FrameClock::GetFrameTime(), 0.1f);
    EXPECT_FLOAT_EQ(FrameClock::GetRawStep(), 3.0f);
    EXPECT_FLOAT_EQ(FrameClock::GetTotalTime(), 0.1f);
    EXPECT_FLOAT_EQ(GetEngineElapsedTime(), 0.1f) << "jobs take the total as their submit time";
}

TEST_F(Clock, DroppedStepLeavesEverythingUnchanged)
{
    Step(20); // clears the history
    Step(20);
    Step(30);
    const float average = FrameClock::GetAverageFrameTime();
    const float total = FrameClock::GetTotalTime();
    // (0.02 + 0.03) / 2: the first step of 20 ms is not part of the average.
    EXPECT_NEAR(average, 0.025f, 1e-6f);
    Step(5100);
    EXPECT_EQ(FrameClock::GetFrameTime(), 0.0f);
    EXPECT_EQ(FrameClock::GetAverageFrameTime(), average);
    EXPECT_EQ(FrameClock::GetTotalTime(), total);
    // A dropped frame still moves the point the next step is measured from. Otherwise this step
    // would come to 5100 + 4900 = 10000 ms and be dropped as well, instead of being clamped to
    // 0.1.
    Step(4900);
    EXPECT_NEAR(FrameClock::GetFrameTime(), 0.1f, 1e-6f);
    EXPECT_NEAR(FrameClock::GetTotalTime(), total + 0.1f, 1e-6f);
}

TEST_F(Clock, AverageCountsOnlyRecordedFrames)
{
    Step(20); // clears
    EXPECT_EQ(FrameClock::GetAverageFrameTime(), 0.0f) << "the clearing frame is not recorded";
    for (int i = 0; i < 3; ++i)
        Step(20);
    EXPECT_NEAR(FrameClock::GetAverageFrameTime(), 0.02f, 1e-6f) << "not 3 x 0.02 / 64";
    // Four steps of 0.02 s: the clearing frame is missing from the average but not from the total.
    EXPECT_NEAR(FrameClock::GetTotalTime(), 0.08f, 1e-6f);
}

TEST_F(Clock, TimeScaleZeroFreezesAndANewScaleClearsTheHistory)
{
    Step(20);
    Step(20);
    Step(40);
    const float average = FrameClock::GetAverageFrameTime();
    const float total = FrameClock::GetTotalTime();
    // At scale 0 the frames are neither recorded nor added, so the average of 0.02 and 0.04 stays
    // at 0.03 through all five.
    FrameClock::SetTimeScale(0.0f);
    for (int i = 0; i < 5; ++i)
    {
        Step(30);
        EXPECT_EQ(FrameClock::GetFrameTime(), 0.0f);
    }
    EXPECT_EQ(FrameClock::GetAverageFrameTime(), average);
    EXPECT_EQ(FrameClock::GetTotalTime(), total);

    // The new scale makes the next counted frame clear the history. The last computed average
    // stays readable until a frame is recorded again, here the one of 70 ms.
    FrameClock::SetTimeScale(1.0f);
    Step(50);
    EXPECT_EQ(FrameClock::GetAverageFrameTime(), average) << "the clearing frame keeps the average";
    EXPECT_NEAR(FrameClock::GetTotalTime(), total + 0.05f, 1e-6f) << "but counts in the total";
    Step(70);
    EXPECT_NEAR(FrameClock::GetAverageFrameTime(), 0.07f, 1e-6f) << "only the one frame since the clear";
}

// The scale is held within 0 to 10. NaN compares false with every number, so it needs its own row:
// it has to end as 0 and not slip through the range check.
TEST_F(Clock, TimeScaleIsClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float in;
        float out;
    } rows[] = {{-1.0f, 0.0f}, {25.0f, 10.0f}, {10.0f, 10.0f}, {9.5f, 9.5f}, {0.0f, 0.0f},
                {nan, 0.0f},   {-inf, 0.0f},   {inf, 10.0f},   {1.0f, 1.0f}};
    for (const auto& row : rows)
    {
        FrameClock::SetTimeScale(row.in);
        EXPECT_EQ(FrameClock::GetTimeScale(), row.out) << row.in;
    }
}

TEST_F(Clock, TimerWrapGivesTheRightStep)
{
    // The counter starts at 0xFFFFFFF0 and 32 ms later has wrapped to 16. Unsigned 32-bit
    // subtraction still gives 16 - 0xFFFFFFF0 = 32; a wider or signed type could turn the wrap
    // into a huge or negative step.
    sNow = 0xFFFFFFFFu - 15; // 16 ms before the wrap
    FrameClock::Rebase();
    Step(32);
    EXPECT_EQ(sNow, 16u);
    EXPECT_NEAR(FrameClock::GetRawStep(), 0.032f, 1e-6f);
    EXPECT_NEAR(FrameClock::GetFrameTime(), 0.032f, 1e-6f);
}

// A query that answers true drops a frame of ordinary length: the raw step is still measured, but
// the frame time and the total stay at 0.
TEST_F(Clock, DropFrameQueryZeroesTheFrame)
{
    FrameClock::SetDropFrameQuery([] { return true; });
    Step(20);
    EXPECT_EQ(FrameClock::GetFrameTime(), 0.0f);
    EXPECT_NEAR(FrameClock::GetRawStep(), 0.02f, 1e-6f);
    EXPECT_EQ(FrameClock::GetTotalTime(), 0.0f);
}

TEST_F(Clock, WarningCountersRollOver)
{
    EXPECT_EQ(FrameClock::GetStatisticsParity(), 0);
    // Frame n records into ring[n & 7]; the recent count is this frame plus the ring.
    for (int frame = 1; frame <= 10; ++frame)
    {
        // The tick comes before the recording because it clears this frame's time slots;
        // EndFrameCounters comes last because it moves the warnings into the ring and flips the
        // parity.
        Step(16);
        for (int w = 0; w < frame; ++w)
            FrameClock::RecordLowMemoryWarning();
        EXPECT_EQ(FrameClock::GetLowMemoryWarningsThisFrame(), static_cast<uint32_t>(frame));
        // The getter returns a reference, so callers add their time straight into this frame's
        // slot.
        FrameClock::GetMeshRenderTime() += 3.0f;
        FrameClock::AddSkeletonTime(1.5f);
        FrameClock::AddSkeletonTime(0.5f);
        EXPECT_EQ(FrameClock::GetSkeletonTime(), 2.0f) << "the tick cleared the slot; this frame adds up";
        FrameClock::EndFrameCounters();
        EXPECT_EQ(FrameClock::GetLowMemoryWarningsThisFrame(), 0u);
        EXPECT_EQ(FrameClock::GetStatisticsParity(), frame % 2);
    }
    // The ring holds frames 3..10.
    EXPECT_EQ(FrameClock::GetLowMemoryWarningsRecent(), 3u + 4 + 5 + 6 + 7 + 8 + 9 + 10);
    // Frames 9 and 10 took the slots of frames 1 and 2, which leaves 52 in the ring; this warning
    // of the open frame makes 53.
    FrameClock::RecordLowMemoryWarning();
    EXPECT_EQ(FrameClock::GetLowMemoryWarningsRecent(), 53u);
    Step(16);
    EXPECT_EQ(FrameClock::GetMeshRenderTime(), 0.0f) << "the tick clears this frame's slot";
    EXPECT_EQ(FrameClock::GetSkeletonTime(), 0.0f) << "the skeleton time too";
}

TEST(WallClock, SecondsSince1970)
{
    // Reads the machine's real clock, so only a lower bound can be checked.
    const int64_t now = GetWallClockSeconds();
    EXPECT_GT(now, 1700000000); // after November 2023
}

TEST(Profiler, TimersReportToTheDatabase)
{
    ProfileDatabase* db = ProfileDatabase::Get();
    // The database is shared by the whole process; entries left by other code would change the
    // lookups and the report below. A lookup that finds nothing answers -1.
    db->Clear();
    FrameClock::SetTimeSource(&FrameClockFakeMilliseconds);
    sNow = 5000;
    EXPECT_EQ(db->FindTiming("load", "io"), -1.0);
    EXPECT_EQ(db->FindGroupTotal("io"), -1.0);
    {
        // The elapsed time can be read while the timer runs. Only the stop at the end of the scope
        // reports, with 250 + 250 ms = 0.5 s.
        ProfileTimer t("load", "io", true);
        t.Start();
        sNow += 250;
        EXPECT_NEAR(t.GetElapsed(), 0.25, 1e-9);
        sNow += 250;
    } // the destructor stops it
    EXPECT_NEAR(db->FindTiming("load", "io"), 0.5, 1e-9);
    EXPECT_NEAR(db->FindGroupTotal("io"), 0.5, 1e-9);

    ProfileTimer again("load", "io", true);
    again.Start();
    sNow += 100;
    again.Stop();
    EXPECT_NEAR(again.GetElapsed(), 0.1, 1e-9);
    EXPECT_NEAR(db->FindTiming("load", "io"), 0.5, 1e-9) << "a duplicate keeps the first value";
    EXPECT_NEAR(db->FindGroupTotal("io"), 0.6, 1e-9) << "the group still adds";
    again.Stop(); // not running: nothing
    EXPECT_NEAR(db->FindGroupTotal("io"), 0.6, 1e-9);

    // With false as the last argument the timer measures but reports nothing under its name.
    ProfileTimer unrecorded("skip", "io", false);
    unrecorded.Start();
    sNow += 10;
    unrecorded.Stop();
    EXPECT_EQ(db->FindTiming("skip", "io"), -1.0);

    std::ostringstream printed;
    again.Print(printed);
    EXPECT_EQ(printed.str(), "load -  Elapsed: 0.1\n");

    // A timer without a name adds to its group, 0.02 + 0.04 = 0.06 for gfx, but gets no line of
    // its own in the report.
    ProfileTimer nameless("", "gfx", true);
    nameless.Start();
    sNow += 20;
    nameless.Stop();
    ProfileTimer other("draw", "gfx", true);
    other.Start();
    sNow += 40;
    other.Stop();
    std::ostringstream report;
    db->Report(report);
    EXPECT_EQ(report.str(), "gfx : 0.06\n\tdraw: : 0.04\nio : 0.6\n\tlad: : 0.5\n");
    FrameClock::SetTimeSource(nullptr);
    // The timers declared above are already stopped, so their destructors, which run after this
    // line, add nothing to the emptied database.
    db->Clear();
}
