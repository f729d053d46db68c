#pragma once
// Channels that play events: a plain event, a snapshot whose volume drives its "Intensity",
// and a dialog line played through an event's programmer instrument.
#include <map>

#include "core/String.h"
#include "sound/audio/AudioChannel.h"
#include "sound/audio/SoundDataStore.h"

namespace HostAudio
{
class Sound;
namespace Studio
{
class EventDescription;
class EventInstance;
} // namespace Studio
} // namespace HostAudio

class CriticalSection;

namespace SoundSystemInternal::AudioThread
{
// The user data of a started instance: the event callback reaches its channel only through it.
struct EventCallbackGuard
{
    Channel* mpOwner = nullptr;
    CriticalSection* mpLock = nullptr;
};

class EventChannel : public Channel
{
public:
    EventChannel(Context* context, int32_t internalId, int32_t kind, const ChannelPlayParams& params, Symbol name);
    ~EventChannel() override;

    void Stop(bool immediate) override;
    float GetPosition() override;
    float GetLength() override;
    float GetAudibility() override;
    bool IsLooping() override;
    bool IsEventLost() override { return mbEventLost; }
    Ptr<Channel> Recreate() override;
    void Suspend() override;
    void Resume() override;
    bool HasFailed() override { return mbFailed; }
    bool Start(float startSeconds) override;
    void ReleaseResources() override;
    bool IgnoresPlayerOrigin() override;
    void Set3DPosition(const Vector3& position) override;
    void ApplyVolume(float volume) override;
    void ApplyPaused(bool paused) override;
    void SetEventParameter(Symbol name, float value) override;
    void SetTimelinePosition(float seconds) override;
    bool IsPlaying() override;

    bool mbEventLost = false;
    HostAudio::Studio::EventDescription* mpDescription = nullptr;
    HostAudio::Studio::EventInstance* mpInstance = nullptr;
    EventCallbackGuard* mpGuard = nullptr;
    std::map<Symbol, float> mParameters;
    bool mbFailed = false;

    // The "PlaySoundEventData" message that makes this channel as it is now.
    virtual PlaySoundEventDataPayload MakePlayPayload() const;

protected:
    bool HasValidInstance();
    void ResolveDescription();
    bool CreateInstance();
    void DetachGuard();
};

class EventSnapshotChannel : public EventChannel
{
public:
    EventSnapshotChannel(Context* context, int32_t internalId, const ChannelPlayParams& params, Symbol name);

    bool IsLooping() override { return true; }
    bool CanSeek() override { return false; }
    bool Start(float startSeconds) override;
    void ApplyVolume(float volume) override;
    void Set3DPosition(const Vector3&) override {}
    void ApplyPaused(bool) override {}
    void SetTimelinePosition(float) override {}
    PlaySoundEventDataPayload MakePlayPayload() const override;

private:
    void SetIntensity(float volume);
};

class EventDialogChannel : public EventChannel
{
public:
    EventDialogChannel(Context* context, int32_t internalId, const ChannelPlayParams& params, Symbol name,
                       const SoundDataKey& voice, Symbol waveMapOwner, Symbol wave, float length);
    ~EventDialogChannel() override;

    float GetPosition() override;
    float GetLength() override { return mDialogLength; }
    void BeginLoad() override;
    bool IsReady() override;
    void UpdateLoad() override;
    bool IsLoading() override;
    void Suspend() override;
    void Resume() override;
    void SetTimelinePosition(float seconds) override;
    bool IsPlaying() override;

    PlaySoundEventDataPayload MakePlayPayload() const override;

    // The sound the event callback hands to the programmer instrument; null when none.
    HostAudio::Sound* DeliverProgrammerSound();

    HostAudio::Sound* mpProgrammerSound = nullptr;
    SoundDataKey mVoice;
    Symbol mWaveMapOwner;
    Symbol mWave;
    String mBankEntryName;
    int32_t mSubSoundIndex = -1;
    float mDialogLength = 0.0f;

private:
    bool HasVoiceKey() const;
    void PrepareProgrammerSound();
    void LetGoProgrammerSound();
};

// The channel a "PlaySoundEventData" message asks for, with the next internal id; null for an
// unknown event kind.
Ptr<Channel> CreateEventChannel(Context& context, const PlaySoundEventDataPayload& payload);

// Marks the sounds a dialog channel delivered, so its position can be found in the mix.
void* GetDialogSoundMarker();
} // namespace SoundSystemInternal::AudioThread
