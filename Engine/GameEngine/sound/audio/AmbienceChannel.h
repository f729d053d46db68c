#pragma once
// The audio thread's channel for an ambience: it plays nothing itself, it starts, fades and stops
// child event channels at random, one slot per event of its definition.
#include <vector>

#include "core/Ptr.h"
#include "sound/audio/AudioChannel.h"

namespace SoundAmbience
{
class AmbienceDefinition;
int32_t PtrAdjustRefCount(AmbienceDefinition* pDefinition, int delta);
} // namespace SoundAmbience

namespace SoundSystemInternal::AudioThread
{
class AmbienceChannel : public Channel
{
public:
    struct Slot
    {
        int32_t mEvent = 0; // index into the definition's events
        int32_t mChild = -1; // internal id of the child channel
        float mCountdown = 0.0f;
        float mTargetdB = 0.0f;
        int32_t mFadeId = -1;
    };

    AmbienceChannel(Context* context, int32_t internalId, const PlayAmbiencePayload& payload);
    ~AmbienceChannel() override;

    void Stop(bool immediate) override;
    float GetAudibility() override { return mParams.mVolume; }
    bool IsLooping() override { return true; }
    bool CanSeek() override { return false; }
    bool HasFailed() override { return false; }
    Ptr<Channel> Recreate() override;
    bool Start(float startSeconds) override;
    void Update(float dt) override;
    void ReleaseResources() override;
    void ApplyVolume(float volume) override;
    void ApplyPaused(bool paused) override;
    bool IsPlaying() override;

    // The "PlayAmbience" message that makes this channel as it is now; the definition is shared.
    PlayAmbiencePayload MakePlayPayload() const;

    Ptr<SoundAmbience::AmbienceDefinition> mpDefinition;
    std::vector<Slot> mSlots;

private:
    // The slot's child while it is an event channel that can still play; null otherwise.
    Channel* LiveChild(Slot& slot);
    // A fresh value in [0, 1) from the audio thread's generator.
    float Draw();
    void StopChild(Channel* child);
    Channel* CreateChild(Slot& slot);
};

// The channel a "PlayAmbience" message asks for, with the next internal id; it takes a count on
// the payload's definition.
Ptr<Channel> CreateAmbienceChannel(Context& context, const PlayAmbiencePayload& payload);

void HandlePlayAmbience(void* context, const uint8_t* payload);
} // namespace SoundSystemInternal::AudioThread
