#pragma once
// The two agent modules that tell a scene which of its agents carries its reverb snapshot and
// which its listener settings: an agent whose properties inherit
// "module_sound_reverb_interface.prop" gets a SoundReverbInterface, one inheriting
// "module_sound_listener_interface.prop" a SoundListenerInterface. Each mirrors its keys from
// the agent's properties and names its agent in the scene, where the scene's sound queries
// find it. Nothing here plays sound.
#include <cstdint>

#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;

class SoundReverbInterface
{
public:
    explicit SoundReverbInterface(const Ptr<Agent>& agent);
    ~SoundReverbInterface();
    SoundReverbInterface(const SoundReverbInterface&) = delete;
    SoundReverbInterface& operator=(const SoundReverbInterface&) = delete;

    void SetSnapshot(const SoundEventName<1>& snapshot);
    void SetIntensity(const float& intensity) { mIntensity = intensity; }

    // True for the module's two keys.
    static bool IsModuleKey(const Symbol& key);
    // Fills the module's default set with its keys.
    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    SoundEventName<1> mSnapshot;
    float mIntensity = 1.0f;
};

class SoundListenerInterface
{
public:
    explicit SoundListenerInterface(const Ptr<Agent>& agent);
    ~SoundListenerInterface();
    SoundListenerInterface(const SoundListenerInterface&) = delete;
    SoundListenerInterface& operator=(const SoundListenerInterface&) = delete;

    void SetListenerAgent(const String& name) { mListenerAgentName = name; }
    void SetPlayerOrigin(const String& name) { mPlayerOriginName = name; }
    void SetMaxMoveDistanceBeforeLerp(const float& distance) { mMaxMoveDistanceBeforeLerp = distance; }

    static bool IsModuleKey(const Symbol& key);
    static void CreateModuleProps(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);

    Ptr<Agent> mpAgent;
    String mListenerAgentName;
    String mPlayerOriginName;
    float mMaxMoveDistanceBeforeLerp = 0.0f;
};

// Gives both modules their attach steps and default files, and answers the scene's questions
// about listener settings and reverb snapshots from them.
void InstallSoundAgentModules();

META_DESCRIBED(SoundReverbInterface);
META_DESCRIBED(SoundListenerInterface);
