#pragma once
// The one object through which the engine uses sound. Created at engine initialise, driven
// once a frame, destroyed at shutdown. Everything here runs on the main thread; the work
// reaches the "Audio Thread" as messages.
#include <cstdint>
#include <utility>

#include "core/Ptr.h"
#include "meta/Symbol.h"

class Agent;
class HandleBase;
class PlaybackController;
class Scene;
struct ChannelPlayParams;
struct SoundPlayRequest;
struct SoundReference;
struct SoundSchedulingRequest;
class SoundData;
template <class T>
class Handle;

void PtrAdjustRefCount(PlaybackController* pController, int delta);

class SoundSystem
{
public:
    class Implementation;

    static void Initialize();
    static void Shutdown();
    static SoundSystem* Get() { return spInstance; }
    static bool Exists() { return spInstance != nullptr; }

    void FrameBegin();

    static void RequestBankMapRescan();
    void RequestStaleSoundDataPurge();
    bool IsEventSystemActive() const;
    bool AreEventBanksReady() const;
    bool IsDisabled() const;
    bool AreBusesFromFile() const;
    void MarkEventPreloadFoldersChanged();

    void QueueSoundEventDataForPreload(int32_t batch, Symbol eventGuid, float priority, float expiry);
    void QueueSoundDataForPreload(int32_t batch, Symbol file, Symbol location, float priority, float expiry);
    void WaitForPreloads();
    void MuteSystem(bool mute);
    void PauseSystem(bool pause);
    bool ShutdownTemporarily();
    bool RestartFromTemporaryShutdown();
    void SetAudioThreadPauseThreshold(float seconds);
    void ReloadMasterBanks();

    void UnloadSoundData(Symbol file, Symbol location);
    float GetSoundLength(Symbol file, Symbol location, bool stream);
    float GetSoundEventLength(Symbol eventGuid);
    Symbol GetSoundEventGuidFromDisplayName(Symbol displayName);
    float GetCachedSoundLength(int32_t number);
    float GetCachedSoundLength(Symbol wave);
    float GetSoundDataLength(const Handle<SoundData>& sound, bool& pending);
    int32_t GetOutputSpeakerCount();

    std::pair<Ptr<PlaybackController>, int32_t> Play(const SoundReference& sound, const SoundPlayRequest& request);
    int32_t PlayOnController(const SoundSchedulingRequest& request);
    void Stop(int32_t id);
    bool IsPlaybackKnown(int32_t id) const;
    float GetPlaybackRawTime(int32_t id);
    void SetPlaybackRawTime(int32_t id, float seconds);
    void SetPlaybackPitch(int32_t id, float pitch);
    void SetPlaybackDistances(int32_t id, float minDistance, float maxDistance);
    void SetPlaybackEventParameter(int32_t id, Symbol name, float value);
    ChannelPlayParams* FindChannelParameters(int32_t id);

    // The ambience and music a scene asks for (the volume is not used), and the drift of the
    // scene's music across the next scene change.
    void SetSceneAmbience(Scene* pScene, const SoundReference& sound, float volume);
    void SetSceneMusic(Scene* pScene, const SoundReference& sound, float volume);
    void StartMusicDrift(Scene* pScene);

    void LoadEventBank(Symbol bank, Symbol owner);
    void UnloadEventBank(Symbol bank, Symbol owner);
    void UnloadAllEventBanks(Symbol owner);
    void LoadDialogSoundBank(Symbol owner, Symbol bank);
    void UnloadDialogSoundBank(Symbol owner, Symbol bank);

    void CreateBusProperties(Agent* pAgent);
    void ResetBusProperties();

    Implementation* GetImplementation() const { return mpImpl; }

private:
    SoundSystem() = default;
    ~SoundSystem() = default;

    Implementation* mpImpl = nullptr;
    static SoundSystem* spInstance;
};

// Fills the engine's "Sound System" and "Sound Frame Start" steps and the seams of the areas
// below that report to sound.
void InstallSoundEngineSteps();
