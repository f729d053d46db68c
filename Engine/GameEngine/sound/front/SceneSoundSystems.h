#pragma once
// The ambience and music systems: every open scene may ask for one ambience and one piece of
// music; only the scene on top is heard. They turn the scenes' wishes into main-thread channels,
// pause what is not on top, carry drifting music across a scene change and fade out the rest.
#include <cstdint>
#include <vector>

#include "core/Ptr.h"
#include "meta/Symbol.h"
#include "sound/front/SoundReference.h"

class Agent;
class PlaybackController;
class Scene;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

// What the agent in a scene's ambience or music interface slot carries: filled by the scene's
// sound interface modules through the query below.
struct SceneSoundInterface
{
    Agent* mpAgent = nullptr; // the agent the slot names
    bool mbHasModule = false; // it carries the system's interface module
    SoundReference mSound;    // the module's current reference
    float mVolume = 1.0f;
    float mFadeTime = 0.0f;   // music only
    bool mbLooping = false;   // music only
    bool mbDontDrift = false; // music only
};
// False when the slot names no agent of the scene.
using SceneSoundInterfaceQuery = bool (*)(Scene& scene, bool music, SceneSoundInterface& out);
void SetSceneSoundInterfaceQuery(SceneSoundInterfaceQuery query);

namespace SoundSystemInternal::MainThread
{
class State;

class SceneSoundSystem
{
public:
    struct Request
    {
        Symbol mSceneName;
        SoundReference mSound;
    };
    struct Entry
    {
        Symbol mSceneName; // empty once detached from its scene
        int32_t mPriority = 0;
        int32_t mChannelId = -1;
        SoundReference mSound;
        uint8_t mbDrift = 0;
        uint8_t mbStopPending = 0;
        // Music only.
        Ptr<PlaybackController> mpController;
        float mFadeTime = 0.0f;
        uint8_t mModuleFlag = 0;
    };

    explicit SceneSoundSystem(bool music) : mbMusic(music) {}
    SceneSoundSystem(const SceneSoundSystem&) = delete;
    SceneSoundSystem& operator=(const SceneSoundSystem&) = delete;

    void SetSceneSound(Scene* pScene, const SoundReference& sound);
    void StartMusicDrift(Scene* pScene);
    void Update(State& state);
    // Music replies.
    void OnChannelPlayed(State& state, int32_t channelId, uint8_t started);
    void OnChannelLost(int32_t channelId);

    bool IsMusic() const { return mbMusic; }
    std::vector<Request> mRequests;
    std::vector<Entry> mActive;
    // Interface agent key names, kept across frames so a frame's set-up allocates nothing.
    std::vector<Symbol> mKeyScratch;

private:
    void ApplyRequest(State& state, Scene& scene, const SoundReference& sound);
    void StopEntry(State& state, Entry& entry);
    void SetUpChannel(State& state, Entry& entry, Scene& scene, int32_t channelId);
    void CreateMusicController(State& state, Entry& entry, Scene& scene, int32_t channelId);

    bool mbMusic;
};

// A reference these systems play: usable, or an event named by its event name.
bool IsSceneSound(const SoundReference& sound);
} // namespace SoundSystemInternal::MainThread
