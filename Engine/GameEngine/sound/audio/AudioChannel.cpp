/*
 * Runs the audio thread's playing sounds: messages arrive at the Handle functions, which find a
 * channel through the id table and change it, and UpdateState moves a channel along its state
 * machine once per audio frame. The usual path is eCreated, eStarting, eLoading while data is not
 * ready, ePlaying, eStopping, eStopped; a suspended channel goes back through eStarting. Virtual
 * calls such as BeginLoad, Start and IsPlaying let the derived kinds supply the actual playback.
 * The volume they receive is the stored base volume times the fade gain, and the listener and
 * player positions in the shared Context decide where 3D sounds are placed.
 */
#include "sound/audio/AudioChannel.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/Quaternion.h"
#include "core/SystemTimer.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"
#include "sound/audio/EventChannel.h"
#include "sound/audio/LowLevelChannel.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
// Shared by all fade sets in the process, hence atomic. Ids start at 0, so 0 is a real fade id and
// a caller wanting a new fade passes something like -1.
std::atomic<int32_t> sNextFadeId{0};

} // namespace

// ---- fades ----

float Fade::GetCurrent() const
{
    // A finished fade is at its target exactly: the ramp's own sum may round off it.
    if (std::fabs(mDuration) <= 1e-6f || mElapsed >= mDuration)
        return mTarget;
    // Linear in decibels: from 0 to -20 over 2 s, 0.5 s in, gives -5 dB.
    return mStart + (mTarget - mStart) * mElapsed / mDuration;
}

float FadeSet::GetFadeGain() const
{
    if (mFades.empty())
        return 1.0f;
    float db = 0.0f;
    for (const auto& [id, fade] : mFades)
        db += fade.GetCurrent();
    // Decibels to amplitude, 10^(dB/20): fades at -6 and -4 dB sum to -10 dB, a gain of about
    // 0.316.
    return std::pow(10.0f, db * 0.05f);
}

int32_t FadeSet::SetFade(int32_t id, float target, float duration)
{
    auto it = mFades.find(id);
    if (it == mFades.end())
    {
        Fade fresh;
        // The fade is stored under the new id, not the one passed in, so the caller has to keep
        // the returned id to retarget it later.
        fresh.mId = sNextFadeId.fetch_add(1);
        it = mFades.emplace(fresh.mId, fresh).first;
    }
    Fade& f = it->second;
    // Read before the other fields are overwritten, so a retargeted fade goes on from where it is:
    // halfway from 0 to -20 dB it restarts at -10. A fresh fade has zero duration and target, so
    // it starts at 0 dB.
    f.mStart = f.GetCurrent();
    f.mTarget = target;
    // The 1 ms floor keeps mElapsed below mDuration for at least one step; with a zero duration
    // AdvanceFades would never report the jump and the new gain would not be applied.
    f.mDuration = duration <= 0.001f ? 0.001f : duration;
    f.mElapsed = 0.0f;
    return f.mId;
}

bool FadeSet::AdvanceFades(float dt)
{
    bool moved = false;
    for (auto& [id, f] : mFades)
        if (f.mElapsed < f.mDuration)
        {
            // Capped at the duration, so the last step lands on the target and still counts as a
            // move. Finished fades stay in the set and keep adding their target to the gain.
            f.mElapsed = std::fmin(std::fmax(f.mElapsed + dt, 0.0f), f.mDuration);
            moved = true;
        }
    return moved;
}

const Fade* FadeSet::Find(int32_t id) const
{
    auto it = mFades.find(id);
    return it == mFades.end() ? nullptr : &it->second;
}

Vector3 PlaceSound(const Context& context, const Vector3& p, bool ignorePlayerOrigin)
{
    if (!context.mbPlayerOriginEnabled || ignorePlayerOrigin)
        return p;
    const Vector3& l = context.mListenerPosition;
    const Vector3& o = context.mPlayerOrigin;
    const Vector3 toPlayer(p.x - o.x, p.y - o.y, p.z - o.z);
    // Example: listener at the origin, player at (0,0,8), sound at (0,0,10). The distance d is 2
    // and the direction u is (0,0,1), so the sound is placed at (0,0,2).
    const float d = std::sqrt(toPlayer.x * toPlayer.x + toPlayer.y * toPlayer.y + toPlayer.z * toPlayer.z);
    Vector3 u(p.x - l.x, p.y - l.y, p.z - l.z);
    const float q = u.x * u.x + u.y * u.y + u.z * u.z;
    // A sound practically on the listener has no usable direction; u then stays near zero and the
    // result is close to the listener's own position.
    if (q >= 1e-20f)
    {
        // Divided, not multiplied by a reciprocal: the two round differently.
        const float length = std::sqrt(q);
        u = Vector3(u.x / length, u.y / length, u.z / length);
    }
    return Vector3(l.x + u.x * d, l.y + u.y * d, l.z + u.z * d);
}

// ---- the channel ----

int32_t PtrAdjustRefCount(Channel* channel, int delta)
{
    // fetch_add returns the old count, so the new one is previous + delta. Whoever brings it to
    // zero deletes the channel, which must not be touched after that.
    const int32_t previous = channel->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
    if (previous + delta == 0)
        delete channel;
    return previous;
}

Channel::Channel(Context* context, int32_t internalId, int32_t kind, const ChannelPlayParams& params, Symbol name)
    : mInternalId(internalId), mKind(kind), mParams(params), mName(name), mpContext(context)
{
    mPlayStamp = mFrameStamp = SystemTimer::GetTicks();
}

Channel::~Channel() = default;

void Channel::Suspend()
{
    // Written directly because SetState allows eSuspended only from eStarting. A channel already
    // stopping or stopped keeps its state.
    if ((mState >= eCreated && mState <= ePlaying) || mState == eSuspended)
        mState = eSuspended;
    // Kept as the start position, so the eStarting pass after Resume can pick up from here.
    mParams.mStartPosition = GetPosition();
    mbSuspended = true;
}

// Loading leads back to eStarting rather than to ePlaying, so the stop, failure and suspend checks
// run again before the sound starts.
bool Channel::SetState(int32_t target)
{
    bool allowed = false;
    switch (mState)
    {
    case eCreated:
        allowed = target == eStarting;
        break;
    case eStarting:
        allowed = target == eLoading || target == ePlaying || target == eStopping || target == eSuspended;
        break;
    case eLoading:
        allowed = target == eStarting || target == eStopping;
        break;
    case ePlaying:
        allowed = target == eStopping;
        break;
    case eStopping:
        allowed = target == eStopped;
        break;
    case eStopped:
        allowed = false;
        break;
    case eSuspended:
        allowed = target == eStarting || target == eStopping;
        break;
    default:
        allowed = true;
        break;
    }
    if (allowed)
        mState = target;
    return allowed;
}

// Returns the seconds since the last stamp and moves the stamp, so a second call in the same frame
// would return almost nothing; each state of UpdateState takes it at most once.
float Channel::TakeFrameTime()
{
    const int64_t now = SystemTimer::GetTicks();
    const float dt = float(double(now - mFrameStamp) * SystemTimer::GetSecondsPerTick());
    mFrameStamp = now;
    return dt;
}

void Channel::ReportPlayed(bool started)
{
    // At most once per channel, whatever path reports it.
    if (!mParams.mbReport || mbPlayedReported)
        return;
    // A channel restarted after a suspension passes through Start again; this flag keeps it from
    // sending a second reply.
    mbPlayedReported = true;
    ChannelReplyPayload reply;
    reply.mId = mParams.mId;
    reply.mFlag = started ? 1 : 0;
    PostReply(*mpContext, "ChannelPlayed", &reply, sizeof(reply));
}

bool Channel::IsHeldPaused() { return mParams.mbPaused || (!IsLooping() && sHeartbeatLost); }

// During a temporary shutdown loops wait here to be restarted, while one-shots reaching eStarting
// are stopped instead.
bool Channel::MustStaySuspended() { return mbSuspended || (mpContext->mbTemporarilyShutDown && IsLooping()); }

void Channel::UpdateState()
{
    if (mState >= 7)
    {
        Stop(true);
        mState = eStopping;
        return;
    }
    // No return here: a new channel goes on into eStarting in the same call and can be playing
    // after its first update.
    if (mState == eCreated)
        SetState(eStarting);

    switch (mState)
    {
    case eStarting:
    {
        if (mbStopRequested || (mpContext->mbTemporarilyShutDown && !IsLooping()))
        {
            SetState(eStopping);
            return;
        }
        if (HasFailed())
        {
            ReportPlayed(false);
            SetState(eStopping);
            return;
        }
        if (MustStaySuspended())
        {
            SetState(eSuspended);
            return;
        }
        // Runs on every pass through eStarting that gets this far, including those after loading
        // or a suspension, so overrides must accept repeated calls.
        BeginLoad();
        if (!IsReady())
        {
            SetState(eLoading);
            return;
        }
        // Picks the seek position; -1 means none was chosen. With a threshold of 0.5 and a length
        // of 10, a stored 3 gives 3, a stored 0.3 leaves -1, and a stored 0.05 gives 0.
        float s = -1.0f;
        const float p = mParams.mStartPosition;
        if (CanSeek() && p > 0.0f)
        {
            if (p > mParams.mFinishThreshold)
                s = p;
            const float length = GetLength();
            // A start past the end has nothing left to play: 12 s into a 10 s sound goes straight
            // to eStopping.
            if (length > 0.0f && s > length)
            {
                SetState(eStopping);
                return;
            }
            // A sound no longer than the threshold starts from 0 whatever position was stored;
            // that includes one whose GetLength gives 0.
            if (length <= mParams.mFinishThreshold || p <= 0.1f)
            {
                mParams.mStartPosition = 0.0f;
                s = 0.0f;
            }
        }
        // On false the state stays eStarting, so the next frame tries again from the stop and
        // failure checks.
        if (!Start(s))
            return;
        ReportPlayed(true);
        // Restarts both clocks, so time spent loading counts neither as playing time nor as fade
        // time.
        mPlayStamp = mFrameStamp = SystemTimer::GetTicks();
        SetState(ePlaying);
        return;
    }
    case eLoading:
        if (HasFailed())
        {
            SetState(eStopping);
            return;
        }
        // A stop request is not looked at in this state; it takes effect in eStarting once loading
        // has ended.
        UpdateLoad();
        if (!IsLoading())
            SetState(eStarting);
        return;
    case ePlaying:
    {
        const float dt = TakeFrameTime();
        if (AdvanceFades(dt))
            SetBaseVolume(mParams.mVolume);
        Update(dt);
        const bool playing = IsPlaying();
        if (!IsLooping() && playing && !IsHeldPaused())
        {
            const int64_t now = SystemTimer::GetTicks();
            // One-shots add up the wall-clock time they have played. SetPaused restamps
            // mPlayStamp, otherwise the first frame after a pause would count the whole pause.
            mParams.mStartPosition += float(double(now - mPlayStamp) * SystemTimer::GetSecondsPerTick());
            mPlayStamp = now;
        }
        if (!mbStopRequested && playing)
            return;
        SetState(eStopping);
        return;
    }
    case eStopping:
    {
        const float dt = TakeFrameTime();
        if (AdvanceFades(dt))
            SetBaseVolume(mParams.mVolume);
        Update(dt);
        // A one-shot that RequestStop lets play out stays here, still updated and fading, until it
        // ends by itself.
        if (IsPlaying())
            return;
        // Also reached by channels that failed or were stopped before Start, so overrides must
        // cope with nothing having been started.
        ReleaseResources();
        SetState(eStopped);
        return;
    }
    case eSuspended:
    {
        const float dt = TakeFrameTime();
        // The result is dropped: fade time runs on during a suspension, but no volume is applied.
        AdvanceFades(dt);
        Update(dt);
        if (mbStopRequested)
            SetState(eStopping);
        else if (!MustStaySuspended())
            SetState(eStarting);
        return;
    }
    default:
        return;
    }
}

void Channel::SetPaused(bool paused)
{
    // Stored apart from the heartbeat state: unpausing clears the flag, yet a one-shot stays
    // paused for as long as the heartbeat is lost.
    mParams.mbPaused = paused ? 1 : 0;
    mPlayStamp = mFrameStamp = SystemTimer::GetTicks();
    if (paused)
        ApplyPaused(true);
    else
        ApplyPaused(!(IsLooping() || !sHeartbeatLost));
}

void Channel::SetBaseVolume(float volume)
{
    // Stored without the fade gain, so UpdateState can pass mVolume back in after each fade step
    // without the gain piling up.
    mParams.mVolume = volume;
    ApplyVolume(mFades.GetFadeGain() * volume);
}

bool Channel::AdvanceFades(float dt) { return mFades.AdvanceFades(dt); }

int32_t Channel::SetFade(int32_t id, float target, float duration) { return mFades.SetFade(id, target, duration); }

void Channel::RequestStop()
{
    // Set even if nothing is playing yet; eStarting then ends the channel before it loads.
    mbStopRequested = true;
    if (((mState >= eCreated && mState <= eStopping) || mState == eSuspended) && IsPlaying())
    {
        // With length 10, position 9.7 and threshold 0.5 there is 0.3 s left, so the sound plays
        // out. One held paused is stopped anyway, since it would not reach its end.
        const bool letFinish = !IsLooping() && mParams.mFinishThreshold > GetLength() - GetPosition();
        if (IsHeldPaused() || !letFinish)
            Stop(false);
    }
}

void Channel::ChangeParameter(int32_t parameter, float value)
{
    switch (parameter)
    {
    case 1:
        mParams.mStartPosition = value;
        break;
    case 2:
        // The request is dropped whole: mVolume keeps its old value, so a later fade step does not
        // silence the sound either.
        if (std::fabs(value) <= 1e-6f && !IsLooping() && mParams.mFinishThreshold > GetLength() - GetPosition())
            break; // a one-shot about to end is not silenced
        SetBaseVolume(value);
        break;
    case 4:
        mParams.mFinishThreshold = value;
        break;
    default:
        // The cast is valid only while eLowLevel is given to LowLevelChannel objects alone.
        if (mKind == eLowLevel)
            static_cast<LowLevelChannel*>(this)->ChangeLowLevelParameter(parameter, value);
        break;
    }
}

// ---- registration and messages ----

void RegisterChannel(Context& context, const Ptr<Channel>& channel)
{
    // Adding to mChannels during a walk over it could disturb the walk, so the newcomer waits in
    // the pending table; FindChannelByInternalId looks in both.
    if (context.mbWalkingChannels)
        context.mPendingChannels[channel->mInternalId] = channel;
    else
        context.mChannels[channel->mInternalId] = channel;
    // A negative id gets no entry. A repeated id replaces the old entry, so messages then reach
    // the newer channel, such as one made by Recreate.
    if (channel->mParams.mId >= 0)
        context.mIdTable[channel->mParams.mId] = WeakPtr<Channel>(channel.Get());
}

Channel* FindChannel(Context& context, int32_t mainThreadId)
{
    auto it = context.mIdTable.find(mainThreadId);
    return it == context.mIdTable.end() ? nullptr : it->second.Get();
}

Channel* FindChannelByInternalId(Context& context, int32_t internalId)
{
    auto it = context.mChannels.find(internalId);
    if (it != context.mChannels.end())
        return it->second.Get();
    it = context.mPendingChannels.find(internalId);
    return it == context.mPendingChannels.end() ? nullptr : it->second.Get();
}

void HandleStopChannel(void* context, const uint8_t* payload)
{
    if (Channel* c = FindChannel(Ctx(context), Read<ChannelIdPayload>(payload).mId))
        c->RequestStop();
}

void HandlePauseChannel(void* context, const uint8_t* payload)
{
    const auto p = Read<ChannelFlagPayload>(payload);
    if (Channel* c = FindChannel(Ctx(context), p.mId))
        c->SetPaused(p.mFlag != 0);
}

void HandleChangeChannelParameter(void* context, const uint8_t* payload)
{
    const auto p = Read<ChangeChannelParameterPayload>(payload);
    if (Channel* c = FindChannel(Ctx(context), p.mId))
        c->ChangeParameter(p.mParameter, p.mValue);
}

void HandleChangeChannelEventParameter(void* context, const uint8_t* payload)
{
    const auto p = Read<ChangeChannelEventParameterPayload>(payload);
    if (Channel* c = FindChannel(Ctx(context), p.mId))
        c->SetEventParameter(p.mName, p.mValue);
}

void HandleChangeChannel3dPosition(void* context, const uint8_t* payload)
{
    Context& ctx = Ctx(context);
    const auto p = Read<ChangeChannel3dPositionPayload>(payload);
    if (Channel* c = FindChannel(ctx, p.mId))
    {
        // The position is kept as sent, not as placed, because HandleUpdateListener places it
        // again from this value.
        std::memcpy(c->mParams.mPosition, p.mPosition, sizeof(p.mPosition));
        c->Set3DPosition(PlaceSound(ctx, Vector3(p.mPosition[0], p.mPosition[1], p.mPosition[2]), c->IgnoresPlayerOrigin()));
    }
}

void HandleChannelTimelinePosition(void* context, const uint8_t* payload)
{
    const auto p = Read<ChannelTimelinePositionPayload>(payload);
    Channel* c = FindChannel(Ctx(context), p.mId);
    // An unknown channel answers 0 s, so the waiting side still gets its reply instead of running
    // into its time limit.
    const float seconds = c ? c->GetPosition() : 0.0f;
    // The result goes in before the cell is cleared; once it is cleared the waiter may reuse the
    // memory.
    std::memcpy(p.mpCell->load(std::memory_order_acquire), &seconds, sizeof(seconds));
    AnswerReplyCell(p.mpCell);
}

void HandleUpdateListener(void* context, const uint8_t* payload)
{
    Context& ctx = Ctx(context);
    const auto p = Read<UpdateListenerPayload>(payload);
    ctx.mListenerPosition = Vector3(p.mPosition[0], p.mPosition[1], p.mPosition[2]);
    ctx.mListenerOrientation = Quaternion(p.mOrientation[0], p.mOrientation[1], p.mOrientation[2], p.mOrientation[3]);
    ctx.mbPlayerOriginEnabled = p.mbPlayerOrigin != 0;
    ctx.mPlayerOrigin = Vector3(p.mPlayerOrigin[0], p.mPlayerOrigin[1], p.mPlayerOrigin[2]);
    // The listener's axes are +Z for forward and +Y for up, turned by its orientation.
    const Vector3 forward = Vector3(0.0f, 0.0f, 1.0f) * ctx.mListenerOrientation;
    const Vector3 up = Vector3(0.0f, 1.0f, 0.0f) * ctx.mListenerOrientation;
    if (ctx.mpStudioSystem)
    {
        HostAudio::Attributes3D attributes;
        attributes.position = {ctx.mListenerPosition.x, ctx.mListenerPosition.y, ctx.mListenerPosition.z};
        attributes.forward = {forward.x, forward.y, forward.z};
        attributes.up = {up.x, up.y, up.z};
        ctx.mpStudioSystem->setListenerAttributes(0, &attributes);
    }
    // Moving the listener or the player changes what PlaceSound returns, so channels are placed
    // again even if their own positions did not change.
    for (auto& [id, c] : ctx.mChannels)
    {
        const float* pos = c->mParams.mPosition;
        c->Set3DPosition(PlaceSound(ctx, Vector3(pos[0], pos[1], pos[2]), c->IgnoresPlayerOrigin()));
    }
}

void HandlePlaySoundEventData(void* context, const uint8_t* payload)
{
    Context& ctx = Ctx(context);
    if (Ptr<Channel> channel = CreateEventChannel(ctx, Read<PlaySoundEventDataPayload>(payload)))
        RegisterChannel(ctx, channel);
}
} // namespace SoundSystemInternal::AudioThread
