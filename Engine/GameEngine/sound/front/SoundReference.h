#pragma once
// What names a sound to play (a handle, an event name and a kind), the request a caller of
// SoundSystem::Play fills, the scheduling request the scheduler works from, and the two
// resources that stand for studio events by name.
#include <cstdint>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"
#include "sound/audio/SoundNames.h"

class Agent;
class ChoreResource;
class PlaybackController;
class PropertySet;
class Scene;
class ObjOwner;

void PtrAdjustRefCount(PlaybackController* pController, int delta);

enum SoundReferenceKind : int32_t
{
    eSoundRef_None = 0,
    eSoundRef_SoundData = 1,
    eSoundRef_Event = 2,
    eSoundRef_Snapshot = 3,
    eSoundRef_NamedEvent = 4,
    eSoundRef_Ambience = 5,
};

struct SoundReference
{
    SoundReference() = default;
    // The kind follows the handle's type; another type gives kind 0 and no handle.
    explicit SoundReference(const HandleBase& handle);

    bool operator==(const SoundReference& o) const;
    // The handle is set and its object is present or loads now.
    bool IsUsable() const;
    bool IsSoundData() const { return mKind == eSoundRef_SoundData && IsUsable(); }
    bool IsSoundEvent() const { return mKind == eSoundRef_Event && IsUsable(); }
    bool IsSnapshotEvent() const { return mKind == eSoundRef_Snapshot && IsUsable(); }
    bool IsAmbience() const { return mKind == eSoundRef_Ambience && IsUsable(); }
    bool IsNamedEvent() const { return mKind == eSoundRef_NamedEvent && !mEventName.mEventName.IsEmpty(); }

    HandleBase mHandle;
    SoundEventNameBase mEventName;
    int32_t mKind = eSoundRef_None;
};

struct SoundPlayRequest
{
    Ptr<Agent> mpAgent;
    Ptr<Scene> mpScene;
    Ptr<PlaybackController> mpController;
    Symbol mBus;
    Vector3 mPosition;
    float mContribution = 1.0f;
    float mFadeInTime = 0.0f;
    uint32_t mControllerFlags = 0;
    uint8_t mbLoop = 0;
    uint8_t mb3D = 0;
    uint8_t mbStartNow = 0;
    uint8_t mbPosition = 0;
};

struct SoundTimeWindow
{
    float mStart = 0.0f;
    float mEnd = 0.0f;
};

// What a play call hands the scheduler.
struct SoundSchedulingRequest
{
    SoundReference mSound;
    Handle<PropertySet> mhProperties;
    WeakPtr<Agent> mpAgent;
    Ptr<PlaybackController> mpController;
    Ptr<PlaybackController> mpTimeSource;
    ChoreResource* mpChoreResource = nullptr; // not owned
    Symbol mBus;
    Symbol mVoiceFile;
    Symbol mWaveMapOwner;
    Vector3 mPosition;
    int32_t mLanguageId = 0;
    float mVolume = 1.0f;
    uint8_t mbFixedPosition = 0;
    uint8_t mbLanguage = 0;
    uint8_t mb3D = 0;
    uint8_t mbFixedMix = 0;
    std::vector<SoundTimeWindow> mWindows;
    uint8_t mbImmediate = 0;
    uint8_t mbStopAtWindowEnd = 0;
    uint8_t mbLengthPending = 0;
};

// A studio event (or snapshot) by name: no file behind it.
class SoundEventData
{
public:
    Symbol mEventName;
    Symbol mEventGuidName;
    float mLength = 0.0f;
    void* mpAttached = nullptr;
};

class SoundEventSnapshotData
{
public:
    Symbol mEventName;
    Symbol mEventGuidName;
    float mLength = 0.0f;
    void* mpAttached = nullptr;
};

namespace SoundNames
{
bool IsNonAgentAnimatedValue(const Symbol& name);
// The fixed owner of banks loaded for the whole game.
Symbol GloballyLoadedBanks();
} // namespace SoundNames

// The resource of that name (made and registered when none exists yet).
Handle<SoundEventData> GetSoundEventData(const Symbol& name);
Handle<SoundEventSnapshotData> GetSoundEventSnapshotData(const Symbol& name);

// The request of a sound resource that a chore plays on its controller: one window per block
// of the resource, timed by the controller's parent (the controller itself without one).
SoundSchedulingRequest InitSchedulingRequestForChore(ChoreResource* pResource, const Ptr<Agent>& agent,
                                                     const Ptr<PlaybackController>& controller, const HandleBase& sound);

// Ties a playback id to the object data of a controller; its destruction stops the playback.
void AttachChannelHolder(ObjOwner& owner, int32_t id);
int32_t GetChannelHolderId(const ObjOwner& owner);

// Builds the descriptions of the sound resources and the holder (once).
void RegisterSoundReferenceTypes();
