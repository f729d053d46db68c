#pragma once
// The audio thread's channel for a plain sound from the sound-data store: its own filters and
// pan unit, routed into a bus's channel group.
#include "sound/audio/AudioChannel.h"
#include "sound/audio/SoundDataStore.h"

namespace SoundBusSnapshot
{
class Snapshot;
}

namespace HostAudio
{
class Channel;
class DSP;
class Sound;
} // namespace HostAudio

namespace SoundSystemInternal::AudioThread
{
class LowLevelChannel : public Channel
{
public:
    LowLevelChannel(Context* context, int32_t internalId, const PlaySoundDataPayload& payload);
    ~LowLevelChannel() override;

    void Stop(bool immediate) override;
    float GetPosition() override;
    float GetLength() override;
    float GetAudibility() override;
    bool IsLooping() override { return mParams.mbLooped != 0; }
    bool HasFailed() override;
    Ptr<Channel> Recreate() override;
    void BeginLoad() override;
    bool IsReady() override { return mpSound != nullptr; }
    bool IsLoading() override;
    bool Start(float startSeconds) override;
    void Suspend() override;
    void Resume() override;
    void ReleaseResources() override;
    void Update(float dt) override;
    void Set3DPosition(const Vector3& position) override;
    void ApplyVolume(float volume) override;
    void ApplyPaused(bool paused) override;
    void SetTimelinePosition(float seconds) override;
    bool IsPlaying() override;

    // The "PlaySoundData" message that makes this channel as it is now.
    PlaySoundDataPayload MakePlayPayload() const;
    // The low-level part of "ChangeChannelParameter" (3 and up).
    void ChangeLowLevelParameter(int32_t parameter, float value);
    // "ChangeChannelEffectEnabled": 0 surround panner, 1 low-pass, 2 high-pass.
    void SetEffectEnabled(int32_t effect, bool enabled);
    // "ChangeChannelBus" and the start's routing.
    void Route(Symbol bus);
    // "SetChannelLooped".
    void SetLooped(bool looped);
    // The reverb send: the channel's level times its bus's.
    void SetReverbLevel(float level);
    // "ChangeChannelSnapshot": the channel's bus snapshot goes, and the given one (if any) starts.
    void ChangeSnapshot(SoundBusSnapshot::Snapshot* pSnapshot, float intensity);

    SoundDataKey mKey;
    HostAudio::Sound* mpSound = nullptr;
    HostAudio::Channel* mpChannel = nullptr;
    HostAudio::DSP* mpPan = nullptr;
    HostAudio::DSP* mpLowPass = nullptr;
    HostAudio::DSP* mpHighPass = nullptr;
    Symbol mRoutedBus;
    bool mbRelease = false;
    bool mbStream = false;
    bool mbSyncPointRelease = false;
    uint32_t mLoopEnd = 0xFFFFFFFFu;
    int32_t mSnapshotId = -1;
    // The slot serial of the host channel while it is ours (a slot is reused once it ends).
    uint32_t mChannelSerial = 0;

private:
    HostAudio::Channel* LiveChannel();
    void CreateEffect(int32_t effect);
    void ReleaseEffect(int32_t effect);
    void LoadFromStore();
};

// The channel a "PlaySoundData" message asks for, with the next internal id.
Ptr<Channel> CreateLowLevelChannel(Context& context, const PlaySoundDataPayload& payload);

void HandlePlaySoundData(void* context, const uint8_t* payload);
void HandleChangeChannelEffectEnabled(void* context, const uint8_t* payload);
void HandleChangeChannelBus(void* context, const uint8_t* payload);
void HandleSetChannelLooped(void* context, const uint8_t* payload);
} // namespace SoundSystemInternal::AudioThread
