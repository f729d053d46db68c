#pragma once
// The audio thread's buses: the studio buses of the banks in event-system mode, or a tree of
// channel groups built from the bus description in low-level mode. The main thread learns
// each one from a "CreateBus" reply.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "Host/audio/AudioStudio.h"

// The bus tree as data ("audiobus" files): the main thread loads it, the audio thread builds
// its low-level buses from it.
class AssetCollection
{
public:
    DCArray<String> mIncludeMasks;
    DCArray<String> mExcludeMasks;
    String mPreFilter;
};

namespace SoundBusSystem
{
struct BusDescription
{
    float fVolumedB = 0.0f;
    float fReverbWetLeveldB = 0.0f;
    float fLowPassFrequencyCutoff = 22000.0f;
    float fHighPassFrequencyCutoff = 0.0f;
    bool bEnableLowPass = false;
    bool bEnableHighPass = false;
    Map<String, BusDescription> children;
    AssetCollection autoAssignPatternCollection;
};

struct BusHolder
{
    std::atomic<int32_t> mRefCount{0};
    BusDescription masterBus;
    Map<Symbol, Symbol> assetMap;

    BusHolder() = default;
    BusHolder(const BusHolder& o) : masterBus(o.masterBus), assetMap(o.assetMap) {}
    BusHolder& operator=(const BusHolder& o)
    {
        masterBus = o.masterBus;
        assetMap = o.assetMap;
        return *this;
    }
};

// The standard bus names.
const String& MasterName();
const String& VoiceName();
const String& MusicName();
const String& AmbientName();
const String& SfxName();

// The description used without a bus file, and the holder copied from "master.audiobus".
BusDescription* GetDefaultDescription();
void FreeDefaultDescription();
BusHolder* GetBusHolder();
void SetBusHolder(BusHolder* pHolder); // takes one reference; the previous one is dropped
void ReleaseBusHolder();
} // namespace SoundBusSystem

META_DESCRIBED(AssetCollection);
META_DESCRIBED(SoundBusSystem::BusDescription);
META_DESCRIBED(SoundBusSystem::BusHolder);

namespace SoundSystemInternal::AudioThread
{
class Context;

class Bus
{
public:
    Bus() = default;
    virtual ~Bus() = default;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    virtual void Update() {}
    virtual float GetVolumeFactor() { return 1.0f; }
    virtual void SetVolumeFactor(float) {}
    virtual void SetUserVolume(float) {}
    virtual void SetPaused(bool) {}
    virtual bool HasLowPass() const { return false; }
    virtual bool HasHighPass() const { return false; }
    virtual HostAudio::ChannelGroup* GetRoutingGroup() { return nullptr; }
    virtual float GetReverbWet() { return 1.0f; }
    virtual Bus* GetParent() { return nullptr; }
    virtual void ApplyMute() {}

    std::atomic<int32_t> mRefCount{0};
    String mName;
    int32_t mUserControl = -1;
    bool mbOverrideMute = false;
    bool mbSystemMute = false;
};

class EventSystemBus : public Bus
{
public:
    void SetUserVolume(float volume) override;
    void SetPaused(bool paused) override;
    HostAudio::ChannelGroup* GetRoutingGroup() override;
    void ApplyMute() override;

    HostAudio::Studio::Bus* mpStudioBus = nullptr;
    float mUserVolume = 1.0f;
};

class LowLevelBus : public Bus
{
public:
    ~LowLevelBus() override;
    void Update() override;
    float GetVolumeFactor() override;
    void SetVolumeFactor(float factor) override;
    void SetUserVolume(float volume) override;
    void SetPaused(bool paused) override;
    bool HasLowPass() const override;
    bool HasHighPass() const override;
    HostAudio::ChannelGroup* GetRoutingGroup() override { return mpRoutingGroup; }
    float GetReverbWet() override;
    Bus* GetParent() override { return mpParent; }
    void ApplyMute() override;

    // The fade's current value in dB (a channel fade's rule) and its gain.
    float CurrentFadeDb() const;
    float FadeGain() const;
    void ApplyLowPass();
    void ApplyHighPass();

    LowLevelBus* mpParent = nullptr;
    std::vector<LowLevelBus*> mChildren;
    int64_t mStamp = 0;
    HostAudio::ChannelGroup* mpMainGroup = nullptr;
    HostAudio::ChannelGroup* mpUserGroup = nullptr;
    HostAudio::ChannelGroup* mpRoutingGroup = nullptr;
    HostAudio::DSP* mpLowPass = nullptr;
    HostAudio::DSP* mpHighPass = nullptr;
    const SoundBusSystem::BusDescription* mpDescription = nullptr;
    float mFadeStartDb = 0.0f;
    float mFadeTargetDb = 0.0f;
    float mFadeDuration = 0.0f;
    float mFadeElapsed = 0.0f;
    int32_t mFadeSnapshotId = -1;
    float mBaseVolume = 1.0f;
    float mReverbWetDb = 0.0f;
    float mAccumulatedReverbWetDb = 0.0f;
    float mReverbScale = 1.0f;
    float mAccumulatedReverbScale = 1.0f;
    float mLowPassCutoff = 22000.0f;
    float mHighPassCutoff = 0.0f;
    float mLowPassAmount = 1.0f;
    float mHighPassAmount = 1.0f;
    // The factor last applied: the answer when the group volume cannot be divided back.
    float mLastFactor = 1.0f;
};

// Builds the buses for the mode, then reports each with "CreateBus" in key order.
void SetUpBuses(Context& context);
void DestroyBuses(Context& context);
// After a temporary shutdown: the tree again, without new reports.
void RebuildBuses(Context& context);
// Event-system mode: the buses follow the bus name table (after a restart, or when event banks
// came or went), keeping each bus's user volume and mutes; no reports.
void ResyncEventSystemBuses(Context& context);
// Temporary shutdown: low-level buses are destroyed, event-system buses let go of their studio
// buses.
void TearDownBusesForShutdown(Context& context);
// Sets a bus's own reverb scale and carries it down its subtree.
void SetBusReverbScale(LowLevelBus& bus, float scale);

void HandleAdjustUserControlVolume(void* context, const uint8_t* payload);
void HandleOverrideMuteUserControlBus(void* context, const uint8_t* payload);
void HandleMuteSystem(void* context, const uint8_t* payload);
void HandleChangeBusParameter(void* context, const uint8_t* payload);
} // namespace SoundSystemInternal::AudioThread
