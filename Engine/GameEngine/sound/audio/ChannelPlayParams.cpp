// The main thread's side of a channel's parameter record: setters that note what changed, so
// that one frame's changes cost one message each whatever happened in between.
#include <cmath>

#include "core/SystemTimer.h"
#include "sound/audio/AudioPayloads.h"

namespace
{
// Changes up to this size count as none. A NaN also compares as not different, so the float
// setters keep their old value when given one.
constexpr float kEpsilon = 0.000001f;

bool Differs(float a, float b) { return std::fabs(a - b) > kEpsilon; }
} // namespace

void ChannelPlayParams::InitForMainThread(int32_t id)
{
    *this = ChannelPlayParams();
    mId = id;
    // SyncTime measures elapsed time from this stamp, so it has to be set before the first sync.
    mStamp = SystemTimer::GetTicks();
    // Written only through SetSnapshotIntensity; the audio thread never reads the start value.
    mSnapshotIntensity = 0.0f;
}

void ChannelPlayParams::RequestStop()
{
    // Repeated requests do not mark the record again, and no setter here takes a request back.
    if (mbStopRequest)
        return;
    mbStopRequest = 1;
    mDirty |= eDirtyStop;
}

namespace
{
// The bits accumulate: a flag switched on and off again within a frame stays marked, and the value
// read later is the latest one.
void SetByte(uint8_t& field, bool value, uint32_t& dirty, uint32_t bits)
{
    const uint8_t v = value ? 1 : 0;
    if (field == v)
        return;
    field = v;
    dirty |= bits;
}

void SetFloat(float& field, float value, uint32_t& dirty, uint32_t bit)
{
    // Compared with the stored value, which small steps leave alone, so slow drift still adds up:
    // from 0.5, a call with 0.5000005 is ignored but a following 0.500002 is taken.
    if (!Differs(field, value))
        return;
    field = value;
    dirty |= bit;
}
} // namespace

void ChannelPlayParams::SetPaused(bool paused) { SetByte(mbPaused, paused, mDirty, eDirtyPaused); }
void ChannelPlayParams::SetLooped(bool looped) { SetByte(mbLooped, looped, mDirty, eDirtyLooped); }
void ChannelPlayParams::SetSurroundPanner(bool on)
{
    // Switching the panner changes which pan values the channel uses: all of them go again.
    SetByte(mbSurroundPanner, on, mDirty,
            eDirtyPanner | eDirtyPan | eDirtySurroundDirection | eDirtySurroundExtent | eDirtyLfe);
}
void ChannelPlayParams::SetLowPassEnabled(bool on) { SetByte(mbLowPass, on, mDirty, eDirtyLowPassOn); }
void ChannelPlayParams::SetHighPassEnabled(bool on) { SetByte(mbHighPass, on, mDirty, eDirtyHighPassOn); }
void ChannelPlayParams::SetVolume(float value) { SetFloat(mVolume, value, mDirty, eDirtyVolume); }
void ChannelPlayParams::SetPitch(float value) { SetFloat(mPitch, value, mDirty, eDirtyPitch); }
void ChannelPlayParams::SetPan(float value) { SetFloat(mPan, value, mDirty, eDirtyPan); }
void ChannelPlayParams::SetLfeSend(float value) { SetFloat(mLfeSend, value, mDirty, eDirtyLfe); }
void ChannelPlayParams::SetReverbWetLevel(float value) { SetFloat(mReverbWetLevel, value, mDirty, eDirtyReverb); }
void ChannelPlayParams::SetLowPassCutoff(float value) { SetFloat(mLowPassCutoff, value, mDirty, eDirtyLowPassCutoff); }
void ChannelPlayParams::SetHighPassCutoff(float value)
{
    SetFloat(mHighPassCutoff, value, mDirty, eDirtyHighPassCutoff);
}
void ChannelPlayParams::SetSnapshotIntensity(float value)
{
    SetFloat(mSnapshotIntensity, value, mDirty, eDirtySnapshotIntensity);
}
void ChannelPlayParams::SetSurround(float direction, float extent)
{
    SetFloat(mSurroundDirection, direction, mDirty, eDirtySurroundDirection);
    SetFloat(mSurroundExtent, extent, mDirty, eDirtySurroundExtent);
}
void ChannelPlayParams::SetDistances(float minDistance, float maxDistance)
{
    SetFloat(mMinDistance, minDistance, mDirty, eDirtyMinDistance);
    SetFloat(mMaxDistance, maxDistance, mDirty, eDirtyMaxDistance);
}

void ChannelPlayParams::RaiseFinishThreshold(float value)
{
    // The threshold only grows: at 0.1, a call with 0.05 is ignored and one with 0.2 is stored. A
    // larger value also makes SyncTime accept more drift before it marks the time.
    if (value < mFinishThreshold || !Differs(value, mFinishThreshold))
        return;
    mFinishThreshold = value;
    mDirty |= eDirtyFinishThreshold;
}

void ChannelPlayParams::SetPosition(const float position[3])
{
    const float dx = position[0] - mPosition[0];
    const float dy = position[1] - mPosition[1];
    const float dz = position[2] - mPosition[2];
    // The distance is squared while the tolerance is not, so a move has to exceed about 0.001
    // units to be marked.
    if (dx * dx + dy * dy + dz * dz <= kEpsilon)
        return;
    mPosition[0] = position[0];
    mPosition[1] = position[1];
    mPosition[2] = position[2];
    mDirty |= eDirtyPosition;
}

void ChannelPlayParams::SetBus(Symbol bus)
{
    if (mBus == bus)
        return;
    mBus = bus;
    mDirty |= eDirtyBus;
}

void ChannelPlayParams::SetSnapshot(Symbol snapshot)
{
    if (mBusSnapshot == snapshot)
        return;
    mBusSnapshot = snapshot;
    mDirty |= eDirtySnapshot;
}

void ChannelPlayParams::SyncTime(float seconds, bool force) { SyncTime(seconds, force, SystemTimer::GetTicks()); }

void ChannelPlayParams::SyncTime(float seconds, bool force, int64_t now)
{
    // A negative position is ignored without moving the stamp, so the next valid call still counts
    // the whole interval.
    if (seconds < 0.0f)
        return;
    mPlayedEstimate += float(double(now - mStamp) * SystemTimer::GetSecondsPerTick());
    if (!force && std::fabs(mPlayedEstimate - seconds) < mFinishThreshold)
    {
        // Close enough: the audio thread's own clock keeps going, no message.
        mStartPosition = seconds;
    }
    else
    {
        // A forced sync to the position already stored corrects the estimate but marks nothing.
        if (mStartPosition != seconds)
        {
            mStartPosition = seconds;
            mDirty |= eDirtyTime;
        }
        mPlayedEstimate = seconds;
    }
    // Moved in both branches, since the elapsed time is already in the estimate and would
    // otherwise be added twice.
    mStamp = now;
}

// Turns one dirty bit into the number that ParameterValue understands, so the two switches must
// keep the same numbering. The result is 0 for flags without a float here, such as pause, stop or
// position, and for a mask of several bits.
int32_t ChannelPlayParams::ParameterForBit(uint32_t bit)
{
    switch (bit)
    {
    case eDirtyTime: return 1;
    case eDirtyVolume: return 2;
    case eDirtyPitch: return 3;
    case eDirtyFinishThreshold: return 4;
    case eDirtyPan: return 5;
    case eDirtySurroundDirection: return 6;
    case eDirtySurroundExtent: return 7;
    case eDirtyLfe: return 8;
    case eDirtyReverb: return 9;
    case eDirtyMinDistance: return 10;
    case eDirtyMaxDistance: return 11;
    case eDirtyLowPassCutoff: return 12;
    case eDirtyHighPassCutoff: return 13;
    case eDirtySnapshotIntensity: return 14;
    default: return 0;
    }
}

// The counterpart of ParameterForBit; the value is read at the time of the call, so it includes
// changes made after the bit was set.
float ChannelPlayParams::ParameterValue(int32_t parameter) const
{
    switch (parameter)
    {
    case 1: return mStartPosition;
    case 2: return mVolume;
    case 3: return mPitch;
    case 4: return mFinishThreshold;
    case 5: return mPan;
    case 6: return mSurroundDirection;
    case 7: return mSurroundExtent;
    case 8: return mLfeSend;
    case 9: return mReverbWetLevel;
    case 10: return mMinDistance;
    case 11: return mMaxDistance;
    case 12: return mLowPassCutoff;
    case 13: return mHighPassCutoff;
    case 14: return mSnapshotIntensity;
    default: return 0.0f;
    }
}
