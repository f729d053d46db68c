#pragma once
// The scene's sound interface modules and the voice speaker. An agent whose properties inherit
// the module's file gets an instance; the instance mirrors its keys, names its agent in the
// scene's slot (music, ambience, sound effects, event preload) and turns changes into requests
// of the sound system: the scene's music and ambience, the agent's dialog sound banks, the
// event-preload folders.
#include <cstdint>

#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"
#include "scene/SoundRecords.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundReference.h"

class Agent;
class PropertySet;
class Scene;

// Where the modules' requests go: the sound system unless a test takes them.
struct SceneSoundModuleCalls
{
    void (*mpSetSceneMusic)(Scene* pScene, const SoundReference& sound, float volume) = nullptr;
    void (*mpSetSceneAmbience)(Scene* pScene, const SoundReference& sound, float volume) = nullptr;
    void (*mpLoadDialogSoundBank)(Symbol owner, Symbol bank) = nullptr;
    void (*mpUnloadDialogSoundBank)(Symbol owner, Symbol bank) = nullptr;
    void (*mpEventPreloadFoldersChanged)() = nullptr;
};
// Null entries go to the sound system (when it exists).
void SetSceneSoundModuleCalls(const SceneSoundModuleCalls& calls);

class SoundMusicInterface
{
public:
    explicit SoundMusicInterface(const Ptr<Agent>& agent);
    ~SoundMusicInterface();
    SoundMusicInterface(const SoundMusicInterface&) = delete;
    SoundMusicInterface& operator=(const SoundMusicInterface&) = delete;

    void SetEventName(const SoundEventName<0>& name);
    void SetWave(const Handle<SoundData>& wave);
    void SetVolume(const float& volume) { mVolume = volume; }
    void SetFadeTime(const float& seconds) { mFadeTime = seconds; }
    void SetPlay(const bool& play);
    void SetLooping(const bool& looping) { mbLooping = looping; }
    void SetDontDrift(const bool& dontDrift) { mbDontDrift = dontDrift; }
    // Kind 0 when not playing; the wave when no event GUID is set and the wave loads; else the event.
    SoundReference GetSoundReference() const;

    static bool IsModuleKey(const Symbol& key);
    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    SoundEventName<0> mEventName;
    Handle<SoundData> mhWave;
    float mVolume = 1.0f;
    float mFadeTime = 0.0f;
    bool mbPlay = false;
    bool mbLooping = false;
    bool mbDontDrift = false;

private:
    void Request(const SoundReference& sound) const;
};

class SoundAmbienceInterface
{
public:
    explicit SoundAmbienceInterface(const Ptr<Agent>& agent);
    ~SoundAmbienceInterface();
    SoundAmbienceInterface(const SoundAmbienceInterface&) = delete;
    SoundAmbienceInterface& operator=(const SoundAmbienceInterface&) = delete;

    void SetDefinition(const Handle<SoundAmbience::AmbienceDefinition>& definition);
    void SetWave(const Handle<SoundData>& wave);
    void SetVolume(const float& volume) { mVolume = volume; }
    void SetPlay(const bool& play);
    SoundReference GetSoundReference() const;

    static bool IsModuleKey(const Symbol& key);
    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    Handle<SoundAmbience::AmbienceDefinition> mhDefinition;
    Handle<SoundData> mhWave;
    float mVolume = 1.0f;
    bool mbPlay = false;

private:
    bool WavePreferred() const;
    void Request(const SoundReference& sound) const;
};

class SoundSfxInterface
{
public:
    explicit SoundSfxInterface(const Ptr<Agent>& agent) : mpAgent(agent) {}
    ~SoundSfxInterface();
    SoundSfxInterface(const SoundSfxInterface&) = delete;
    SoundSfxInterface& operator=(const SoundSfxInterface&) = delete;
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
};

class SoundEventPreloadInterface
{
public:
    explicit SoundEventPreloadInterface(const Ptr<Agent>& agent);
    ~SoundEventPreloadInterface();
    SoundEventPreloadInterface(const SoundEventPreloadInterface&) = delete;
    SoundEventPreloadInterface& operator=(const SoundEventPreloadInterface&) = delete;

    void SetCommonFolders(const DCArray<String>& folders);
    void SetSceneFolders(const DCArray<String>& folders);

    static bool IsModuleKey(const Symbol& key);
    static void CreateModuleProps(PropertySet& set);
    // Writes "common_sound_event_preload.prop" beside the module file unless one that loads can
    // already be found.
    static void WriteCommonProps(ResourceConcreteLocation* pLocation);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    DCArray<String> mCommonFolders;
    DCArray<String> mSceneFolders;
};

class VoiceSpeaker
{
public:
    VoiceSpeaker() = default;
    explicit VoiceSpeaker(const Ptr<Agent>& agent);
    VoiceSpeaker(const VoiceSpeaker& other);
    VoiceSpeaker& operator=(const VoiceSpeaker&) = delete;
    ~VoiceSpeaker();

    void SetDialogEvent(const SoundEventName<2>& name) { mDialogEvent.AssignNames(name); }
    void Set3DDialogEvent(const SoundEventName<2>& name) { m3DDialogEvent.AssignNames(name); }
    // Unloads the banks that left the set, then loads the ones that joined, for the agent's name.
    void SetSoundBanks(const Set<FileName<SoundEventBankDummy>>& banks);

    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    SoundEventName<2> mDialogEvent;
    SoundEventName<2> m3DDialogEvent;
    Set<FileName<SoundEventBankDummy>> mSoundBanks;

private:
    bool mbBound = false; // only a bound instance unloads its banks when it goes
};

// Installs the five modules' attach steps and default files, the event-preload file's writer
// and the music and ambience systems' view of the scenes' interface slots.
void InstallSceneSoundModules();

META_DESCRIBED(SoundMusicInterface);
META_DESCRIBED(SoundAmbienceInterface);
META_DESCRIBED(SoundSfxInterface);
META_DESCRIBED(SoundEventPreloadInterface);
META_DESCRIBED(VoiceSpeaker);
