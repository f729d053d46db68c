/*
 * Measures the time between frames and turns it into clamped, scaled game time. Tick reads the
 * millisecond source, updates the shared clock state and hands the running total to
 * SetEngineElapsedTime; the getters return what is stored. EndFrameCounters belongs after Tick in
 * a frame: it files the warning count under the current frame number and leaves the statistics
 * slot that Tick cleared for the other one.
 */
#include "platform/FrameClock.h"

#include <atomic>
#include <ctime>

#include "Host/os/HostClock.h"
#include "core/JobScheduler.h"

namespace
{
struct ClockState
{
    uint32_t mLastTick = 0;
    float mRawStep = 0.0f;
    float mFrameTime = 0.0f;
    float mTimeScale = 1.0f;
    float mHistory[FrameClock::kHistorySize] = {};
    // Starts true, so the first counted frame clears the history instead of being recorded.
    bool mHistoryReset = true;
    float mHistorySum = 0.0f;
    float mAverage = 0.0f;
    float mTotal = 0.0f;
    uint32_t mWarningsThisFrame = 0;
    uint32_t mWarningRing[8] = {};
    uint32_t mWarningRingTotal = 0;
    int32_t mParity = 0;
    float mMeshRenderTime[2] = {};
    float mSkeletonTime[2] = {};
};

ClockState sClock;
// Written by the main thread, read from any (the event logger stamps events with it).
std::atomic<int32_t> sFrameNumber{0};
FrameClock::MillisecondSource sSource = nullptr;
FrameClock::DropFrameQuery sDropQuery = nullptr;

uint32_t SystemMilliseconds()
{
    // At 10,000,000 ticks a second, 25,000,000 ticks give 2 * 1000 + 500 = 2500 ms.
    const int64_t ticks = Host::PerformanceCounter();
    const int64_t freq = Host::PerformanceFrequency();
    if (freq <= 0)
        return 0;
    // Whole seconds and the remainder separately, so the product cannot overflow.
    const int64_t ms = (ticks / freq) * 1000 + (ticks % freq) * 1000 / freq;
    return static_cast<uint32_t>(ms);
}
} // namespace

void FrameClock::SetTimeSource(MillisecondSource source)
{
    sSource = source;
}

uint32_t FrameClock::ReadMilliseconds()
{
    return sSource ? sSource() : SystemMilliseconds();
}

void FrameClock::SetDropFrameQuery(DropFrameQuery query)
{
    sDropQuery = query;
}

void FrameClock::Tick()
{
    ClockState& c = sClock;
    // Counted in unsigned arithmetic: past 2^31 frames the number wraps instead of overflowing.
    const uint32_t frame = static_cast<uint32_t>(sFrameNumber.load(std::memory_order_relaxed)) + 1u;
    sFrameNumber.store(static_cast<int32_t>(frame), std::memory_order_relaxed);
    const uint32_t now = ReadMilliseconds();
    // Unsigned difference: the timer's wrap still gives the right step.
    float step = static_cast<float>(now - c.mLastTick) * 0.001f;
    // From a last tick of 4294967290 to a reading of 5 the difference is 11 ms, a step of 0.011.
    c.mLastTick = now;
    // Stored before the clamps, so a long frame can still be reported at its real length.
    c.mRawStep = step;
    if (step > kDropStepAbove)
        step = 0.0f;
    else if (step > kMaxStep)
        step = kMaxStep;
    // A step of 6 s has become 0 by now and one of 0.25 s has become 0.1. Scaling comes after the
    // clamp, so at scale 10 the frame time can reach 1 s.
    c.mFrameTime = step * c.mTimeScale;
    if (sDropQuery && sDropQuery())
        c.mFrameTime = 0.0f;
    if (c.mFrameTime > 0.0f)
    {
        if (c.mHistoryReset)
        {
            // This frame counts towards the total but not the history, and the old average stays
            // readable until the next counted frame.
            for (float& h : c.mHistory)
                h = 0.0f;
            c.mHistoryReset = false;
        }
        else
        {
            c.mHistory[frame % uint32_t(kHistorySize)] = c.mFrameTime;
            // Slots still at 0 are left out, so after 0.01, 0.02 and 0.03 the average is 0.02, not
            // the sum divided by 64.
            float sum = 0.0f;
            int count = 0;
            for (float h : c.mHistory)
                if (h > 0.0f)
                {
                    sum += h;
                    ++count;
                }
            c.mHistorySum = sum;
            c.mAverage = 0.0f;
            if (count >= 1)
                c.mAverage = sum / static_cast<float>(count);
        }
        c.mTotal += c.mFrameTime;
    }
    c.mMeshRenderTime[c.mParity] = 0.0f;
    c.mSkeletonTime[c.mParity] = 0.0f;
    SetEngineElapsedTime(c.mTotal);
}

void FrameClock::Rebase()
{
    // Without this, the time since the last tick, such as a long load, would count towards the
    // next step.
    sClock.mLastTick = ReadMilliseconds();
}

int32_t FrameClock::GetFrameNumber()
{
    return sFrameNumber.load(std::memory_order_relaxed);
}

float FrameClock::GetFrameTime()
{
    return sClock.mFrameTime;
}

float FrameClock::GetAverageFrameTime()
{
    return sClock.mAverage;
}

float FrameClock::GetTotalTime()
{
    return sClock.mTotal;
}

float FrameClock::GetRawStep()
{
    return sClock.mRawStep;
}

float FrameClock::GetTimeScale()
{
    return sClock.mTimeScale;
}

void FrameClock::SetTimeScale(float scale)
{
    // Written as a negated comparison because NaN fails every ordering test and so lands here.
    if (!(scale >= 0.0f))
        scale = 0.0f;
    else if (scale >= kMaxTimeScale)
        scale = kMaxTimeScale;
    sClock.mTimeScale = scale;
    RestartAverage();
}

void FrameClock::RestartAverage()
{
    sClock.mHistoryReset = true;
}

float& FrameClock::GetMeshRenderTime()
{
    return sClock.mMeshRenderTime[sClock.mParity];
}

float FrameClock::GetSkeletonTime()
{
    return sClock.mSkeletonTime[sClock.mParity];
}

void FrameClock::AddSkeletonTime(float milliseconds)
{
    sClock.mSkeletonTime[sClock.mParity] += milliseconds;
}

int32_t FrameClock::GetStatisticsParity()
{
    return sClock.mParity;
}

void FrameClock::RecordLowMemoryWarning()
{
    sClock.mWarningsThisFrame++;
}

void FrameClock::EndFrameCounters()
{
    ClockState& c = sClock;
    // The mask keeps the last eight frames: frame 9 overwrites the slot of frame 1.
    c.mWarningRing[sFrameNumber.load(std::memory_order_relaxed) & 7] = c.mWarningsThisFrame;
    uint32_t total = 0;
    for (uint32_t w : c.mWarningRing)
        total += w;
    c.mWarningRingTotal = total;
    c.mWarningsThisFrame = 0;
    c.mParity = (c.mParity + 1) % 2;
}

uint32_t FrameClock::GetLowMemoryWarningsThisFrame()
{
    return sClock.mWarningsThisFrame;
}

uint32_t FrameClock::GetLowMemoryWarningsRecent()
{
    return sClock.mWarningsThisFrame + sClock.mWarningRingTotal;
}

void FrameClock::ResetState()
{
    // The time source and the drop query stay installed. The last tick is 0 again, so the next
    // Tick measures from the timer's zero unless Rebase comes first.
    sClock = ClockState();
    sFrameNumber.store(0, std::memory_order_relaxed);
}

int64_t GetWallClockSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}
