#pragma once
#include <cstdint>

// Turns real time into the game time of one frame. Ticked first thing in every frame on the
// main thread; the values are plain reads of what the last tick wrote.
class FrameClock
{
public:
    static constexpr int kHistorySize = 64;
    static constexpr float kDropStepAbove = 5.0f; // a longer step counts as no time at all
    static constexpr float kMaxStep = 0.1f;
    static constexpr float kMaxTimeScale = 10.0f;

    // The millisecond timer the clock reads (wraps after 49.7 days). Tests inject their own.
    using MillisecondSource = uint32_t (*)();
    static void SetTimeSource(MillisecondSource source);
    static uint32_t ReadMilliseconds();

    // Asked once per tick; true drops the frame's time (no platform here ever asks for that).
    using DropFrameQuery = bool (*)();
    static void SetDropFrameQuery(DropFrameQuery query);

    static void Tick();
    // The next step is measured from now (engine initialise).
    static void Rebase();

    static int32_t GetFrameNumber();
    static float GetFrameTime();
    static float GetAverageFrameTime();
    static float GetTotalTime();
    static float GetRawStep();
    static float GetTimeScale();
    // Clamped to [0, 10] (NaN and negatives give 0); the next counted frame clears the history.
    static void SetTimeScale(float scale);
    // The next counted frame clears the history, so the average starts afresh after it.
    static void RestartAverage();

    // Mesh render time of this frame's statistics slot, in milliseconds; the renderer adds to it.
    static float& GetMeshRenderTime();
    // Skeleton (skinned-bounds) update time of this frame's slot, in milliseconds.
    static float GetSkeletonTime();
    static void AddSkeletonTime(float milliseconds);
    static int32_t GetStatisticsParity();

    static void RecordLowMemoryWarning();
    // End-of-frame roll-over of the warning counts and the statistics parity.
    static void EndFrameCounters();
    static uint32_t GetLowMemoryWarningsThisFrame();
    static uint32_t GetLowMemoryWarningsRecent();

    // Back to the state at process start (tests; an engine restart keeps the clock).
    static void ResetState();
};

// Seconds since 1970-01-01 UTC.
int64_t GetWallClockSeconds();
