#pragma once
// Agent modules that play a sound on their agent while a "play" key is set: an event emitter,
// a snapshot and a legacy positional sound. Key changes raise a dirty level and list the
// instance; the sound frame walks the lists and starts, stops or adjusts the playbacks.
#include <cstdint>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "resources/Handle.h"
#include "scene/Agent.h"
#include "sound/front/SoundReference.h"

class PlaybackController;
class PropertySet;
class SoundData;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

template <class T>
class SoundGenericPlaybackModuleInstance
{
public:
    struct Playback
    {
        Ptr<PlaybackController> mpController;
        int32_t mId = -1;
    };

    explicit SoundGenericPlaybackModuleInstance(const Ptr<Agent>& agent);
    ~SoundGenericPlaybackModuleInstance();
    SoundGenericPlaybackModuleInstance(const SoundGenericPlaybackModuleInstance&) = delete;
    SoundGenericPlaybackModuleInstance& operator=(const SoundGenericPlaybackModuleInstance&) = delete;

    // Raises the level to at least `level`; a clean instance joins the dirty list's tail.
    void RaiseDirty(int32_t level);
    void StopAll();
    void Process();
    void OnPlaybackEnded(PlaybackController& controller);
    // Walks the dirty list once (the sound frame's step).
    static void UpdateDirtyList(bool banksReady);

    T* mpPrevAll = nullptr;
    T* mpNextAll = nullptr;
    T* mpPrevDirty = nullptr;
    T* mpNextDirty = nullptr;
    int32_t mDirtyLevel = 0;
    Ptr<Agent> mpAgent;
    std::vector<Playback> mPlaybacks;
    float mVolume = 1.0f;
    bool mbLooping = false;
    bool mbDraw = false;
    bool mbPlay = false;

    static inline int32_t sAllCount = 0;
    static inline T* spAllHead = nullptr;
    static inline T* spAllTail = nullptr;
    static inline int32_t sDirtyCount = 0;
    static inline T* spDirtyHead = nullptr;
    static inline T* spDirtyTail = nullptr;

protected:
    T& Self() { return static_cast<T&>(*this); }
    void LinkDirty();
    void UnlinkDirty();
    // Registers every key callback, then passes every current value through them.
    void BindKeys();
    void UnbindKeys();
};

class SoundEventEmitterInstance : public SoundGenericPlaybackModuleInstance<SoundEventEmitterInstance>
{
public:
    explicit SoundEventEmitterInstance(const Ptr<Agent>& agent);
    ~SoundEventEmitterInstance();

    static void Register(PropertySet& set);
    static void Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void RegisterCallbacks(PropertySet& set);

    SoundReference GetSoundReference();
    void ConfigurePlayRequest(SoundPlayRequest& request);
    void ApplyToPlayback(const Playback& playback);

    void SetEventName(const SoundEventName<0>& value);
    void SetWaveFile(const Handle<SoundData>& value);
    void SetPlayIn3d(const bool& value);
    void SetStream(const bool& value);
    void SetMinDistance(const float& value);
    void SetMaxDistance(const float& value);
    void SetVolumeKey(const float& value);
    void SetLoopingKey(const bool& value);
    void SetPlayKey(const bool& value);
    void SetShowSpheres(const bool& value);
    void OnForwardedKey(const float& value);

    SoundEventName<0> mEventName;
    Handle<SoundData> mhWaveFile;
    bool mbPlayIn3d = false;
    bool mbStream = false;
    float mMinDistance = 5.0f;
    float mMaxDistance = 10.0f;
};

class SoundSnapshotInstance : public SoundGenericPlaybackModuleInstance<SoundSnapshotInstance>
{
public:
    explicit SoundSnapshotInstance(const Ptr<Agent>& agent);
    ~SoundSnapshotInstance();

    static void Register(PropertySet& set);
    static void Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void RegisterCallbacks(PropertySet& set);

    SoundReference GetSoundReference();
    void ConfigurePlayRequest(SoundPlayRequest&) {}
    void ApplyToPlayback(const Playback&) {}

    void SetSnapshotEvent(const SoundEventName<1>& value);
    void SetIntensity(const float& value);
    void SetActive(const bool& value);

    SoundEventName<1> mSnapshotEvent;
};

class Sound3dInstance : public SoundGenericPlaybackModuleInstance<Sound3dInstance>
{
public:
    explicit Sound3dInstance(const Ptr<Agent>& agent);
    ~Sound3dInstance();

    static void RegisterParams(PropertySet& set);
    static void Register(PropertySet& set);
    static void Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void RegisterCallbacks(PropertySet& set);

    SoundReference GetSoundReference();
    void ConfigurePlayRequest(SoundPlayRequest& request);
    void ApplyToPlayback(const Playback& playback);

    void SetFile(const Handle<SoundData>& value);
    void SetPlayKey(const bool& value);
    void SetMinDistance(const float& value);
    void SetMaxDistance(const float& value);
    void SetLoopingKey(const bool& value);
    void SetVolumeKey(const float& value);
    void SetPitch(const float& value);
    void SetStream(const bool& value);
    void SetDrawKey(const bool& value);

    Handle<SoundData> mhFile;
    float mMinDistance = 5.0f;
    float mMaxDistance = 30.0f;
    float mPitch = 1.0f;
    bool mbStream = false;
};

META_DESCRIBED(SoundEventEmitterInstance);
META_DESCRIBED(SoundSnapshotInstance);
META_DESCRIBED(Sound3dInstance);

// The sound frame's module step: the 3D sounds, then the snapshots, then the emitters.
void UpdatePlaybackModules();
// Fills the module files' writers and the attach steps.
void InstallSoundModules();
