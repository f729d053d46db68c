#pragma once
// The audio thread's object for one playing sound, with its seven-state machine, its fades and
// the channel messages. The event kinds are in EventChannel.h.
#include <atomic>
#include <cstdint>
#include <map>

#include "core/Ptr.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/Symbol.h"
#include "sound/audio/AudioPayloads.h"

namespace SoundSystemInternal::AudioThread
{
class Context;

// One decibel fade: the current value runs from start to target over the duration.
struct Fade
{
    int32_t mId = 0;
    float mStart = 0.0f;
    float mTarget = 0.0f;
    float mDuration = 0.0f;
    float mElapsed = 0.0f;

    float GetCurrent() const;
};

// Fades combine by adding their decibels; an empty set is 0 dB.
class FadeSet
{
public:
    float GetFadeGain() const;
    // A missing id makes a new fade with the next process-wide id; returns the fade's id.
    int32_t SetFade(int32_t id, float target, float duration);
    bool AdvanceFades(float dt);
    const Fade* Find(int32_t id) const;
    size_t GetCount() const { return mFades.size(); }

private:
    std::map<int32_t, Fade> mFades;
};

// Where a 3D sound is heard: its true direction from the listener, at its distance from the
// player, when the player origin is in use.
Vector3 PlaceSound(const Context& context, const Vector3& position, bool ignorePlayerOrigin);

enum ChannelState : int32_t
{
    eCreated = 0,
    eStarting = 1,
    eLoading = 2,
    ePlaying = 3,
    eStopping = 4,
    eStopped = 5,
    eSuspended = 6,
};

enum ChannelKind : int32_t
{
    eLowLevel = 1,
    eEvent = 2,
    eEventSnapshot = 3,
    eEventDialog = 4,
    eAmbience = 5,
};

class Channel : public WeakPointerID
{
public:
    Channel(Context* context, int32_t internalId, int32_t kind, const ChannelPlayParams& params, Symbol name);
    ~Channel() override;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    virtual void Stop(bool) {}
    virtual float GetPosition() { return 0.0f; }
    virtual float GetLength() { return 0.0f; }
    virtual float GetAudibility() = 0;
    virtual bool IsLooping() { return false; }
    virtual bool CanSeek() { return true; }
    virtual bool IsEventLost() { return false; }
    // A new channel of the same kind, built from the play message this one would be made from
    // now (same main-thread id and parameters) with a fresh internal id; not yet registered.
    virtual Ptr<Channel> Recreate() = 0;
    virtual void Suspend();
    virtual void Resume() { mbSuspended = false; }
    virtual bool HasFailed() { return true; }
    virtual void BeginLoad() {}
    virtual bool IsReady() { return true; }
    virtual bool Start(float) { return true; }
    virtual void UpdateLoad() {}
    virtual bool IsLoading() { return mbSuspended; }
    virtual void ReleaseResources() {}
    virtual bool IgnoresPlayerOrigin() { return false; }
    virtual void Update(float) {}
    virtual void Set3DPosition(const Vector3&) {}
    virtual void ApplyVolume(float) {}
    virtual void ApplyPaused(bool) {}
    virtual void SetEventParameter(Symbol, float) {}
    virtual void SetTimelinePosition(float) {}
    virtual bool IsPlaying() { return false; }

    // Once per audio frame.
    void UpdateState();
    // Only the transitions of the state table; false leaves the state as it was.
    bool SetState(int32_t target);
    void SetPaused(bool paused);
    void SetBaseVolume(float volume);
    bool AdvanceFades(float dt);
    int32_t SetFade(int32_t id, float target, float duration);
    // "StopChannel": one-shots within their finish threshold of the end play out.
    void RequestStop();
    // "ChangeChannelParameter".
    void ChangeParameter(int32_t parameter, float value);
    // Paused itself, or a one-shot while the main thread's heartbeat is lost.
    bool IsHeldPaused();
    // Whether the channel must wait in eSuspended.
    bool MustStaySuspended();

    std::atomic<int32_t> mRefCount{0};
    int32_t mInternalId;
    int32_t mKind;
    bool mbStopRequested = false;
    int32_t mState = eCreated;
    ChannelPlayParams mParams;
    bool mbSuspended = false;
    bool mbPlayedReported = false;
    Symbol mName;
    int64_t mPlayStamp = 0;
    int64_t mFrameStamp = 0;
    Context* mpContext;
    FadeSet mFades;

private:
    float TakeFrameTime();
    void ReportPlayed(bool started);
};

int32_t PtrAdjustRefCount(Channel* channel, int delta);

// Channel messages, audio thread only. A channel id nobody knows does nothing.
Channel* FindChannel(Context& context, int32_t mainThreadId);
Channel* FindChannelByInternalId(Context& context, int32_t internalId);
// Gives a new channel its place in the tables.
void RegisterChannel(Context& context, const Ptr<Channel>& channel);
void HandleStopChannel(void* context, const uint8_t* payload);
void HandlePauseChannel(void* context, const uint8_t* payload);
void HandleChangeChannelParameter(void* context, const uint8_t* payload);
void HandleChangeChannelEventParameter(void* context, const uint8_t* payload);
void HandleChangeChannel3dPosition(void* context, const uint8_t* payload);
void HandleChannelTimelinePosition(void* context, const uint8_t* payload);
void HandleUpdateListener(void* context, const uint8_t* payload);
void HandlePlaySoundEventData(void* context, const uint8_t* payload);
} // namespace SoundSystemInternal::AudioThread
