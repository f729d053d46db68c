#pragma once
// The sound front end's state: the main-thread part (channel records, scheduled playbacks,
// bus mirror, bank requests, the reply channel) and the audio-thread object.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "meta/Symbol.h"
#include "sound/AudioPayloads.h"
#include "sound/AudioThread.h"
#include "sound/SoundBuses.h"
#include "sound/SoundReference.h"
#include "sound/SoundSystem.h"

class AnimationValueInterfaceBase;
struct EnginePrefValues;
class FunctionBase;
class PlaybackController;
class Scene;

namespace SoundSystemInternal::MainThread
{
// A named mix input: an animated value times its sources, each computed at its controller.
struct MixBinding
{
    struct Source
    {
        AnimationValueInterfaceBase* mpValue = nullptr;
        Ptr<PlaybackController> mpController;
    };
    Symbol mName;
    AnimationValueInterfaceBase* mpValue = nullptr;
    std::vector<Source> mSources;

    void Clear()
    {
        mpValue = nullptr;
        mSources.clear();
    }
};

enum MixBindingIndex : int32_t
{
    eBindVolume,
    eBindLangResVolume,
    eBindPan,
    eBindSurroundDirection,
    eBindSurroundExtent,
    eBindLfeSend,
    eBindPitch,
    eBindReverbWetLevel,
    eBindLowPassCutoff,
    eBindHighPassCutoff,
    eBindCount,
};

class SoundPlayData
{
public:
    SoundPlayData();
    ~SoundPlayData();
    SoundPlayData(const SoundPlayData&) = delete;
    SoundPlayData& operator=(const SoundPlayData&) = delete;

    // Lets go of every controller the request and the bindings hold.
    void ReleaseControllers();

    // What every frame's mix reads comes first (the request, the seek, the parameter values):
    // an unchanged playback then costs few cache lines.
    std::atomic<int32_t> mRefCount{0};
    SoundSchedulingRequest mRequest;
    float mSeekTime = -1.0f;
    std::map<Symbol, float> mEventParameters;
    float mPitch = 1.0f;
    float mMinDistance = -1.0f;
    float mMaxDistance = -1.0f;
    AnimationValueInterfaceBase* mpContribution = nullptr;
    MixBinding mBindings[eBindCount];
    std::vector<MixBinding> mAgentBindings;
};
void PtrAdjustRefCount(SoundPlayData* pData, int delta);

// What a record's mix was last computed from, for mixes that read nothing else (no animated
// value, no property key, no agent): the same inputs give the same mix, so it is not redone.
struct MixInputs
{
    const PlaybackController* mpController = nullptr;
    const Scene* mpScene = nullptr;
    uint32_t mFlags = 0;
    uint32_t mRootFlags = 0;
    float mSoundVolume = 0.0f;
    float mContribution = 0.0f;
    float mScale = 0.0f;
    bool mbValid = false;
};

// The fields every frame reads lead, ahead of the parameters' time fields.
struct ChannelRecord
{
    Ptr<SoundPlayData> mpPlayData;
    MixInputs mLastInputs;
    std::vector<Symbol> mChangedEventParameters;
    float mSmoothedPitch = 1.0f;
    ChannelPlayParams mParams;
    std::map<Symbol, float> mEventParameters;

    void SetEventParameter(Symbol name, float value);
    // Asks to stop and lets go of the play data; a completion first frees its controllers.
    void ReleasePlayData(bool completion);
};

class State;

class PlaybackScheduler
{
public:
    PlaybackScheduler() = default;
    ~PlaybackScheduler();
    PlaybackScheduler(const PlaybackScheduler&) = delete;
    PlaybackScheduler& operator=(const PlaybackScheduler&) = delete;

    void Update();
    void Stop();
    void Release();
    void OnControllerComplete(PlaybackController& controller);
    void Complete(PlaybackController* pController);
    void DetachCallback();

    // What the frame's walk reads comes first.
    std::map<int32_t, int32_t> mWindowChannels;
    Ptr<SoundPlayData> mpPlayData;
    bool mbImmediate = false;
    bool mbStopAtWindowEnd = false;
    State* mpState = nullptr;
    int32_t mId = -1;
    std::vector<SoundTimeWindow> mWindows;
    Ptr<PlaybackController> mpStopController;
    FunctionBase* mpCompleteCallback = nullptr; // owned by the controller's list
    PlaybackController* mpCallbackController = nullptr;
};

class State
{
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    int32_t mNextId = 0;
    // The clock and the time scale read once at the start of each sound frame.
    int64_t mFrameTicks = 0;
    float mFrameTimeScale = 1.0f;
    // Per-frame lists kept between frames so that a frame allocates nothing.
    std::vector<int32_t> mChangedIds, mFlushedIds, mFailedIds;
    std::map<int32_t, ChannelRecord> mChannels;
    std::map<int32_t, PlaybackScheduler> mSchedulers;
    std::map<Symbol, Bus> mBuses;
    Bus* mUserControlBuses[5] = {};
    int32_t mReverbSnapshotId = -1;
    std::map<Symbol, std::set<Symbol>> mLoadedBanks;
    std::map<Symbol, std::set<Symbol>> mBankUnloadRequests;
    std::map<Symbol, std::set<Symbol>> mBankLoadRequests;
    std::vector<Symbol> mBankMapNames;
    bool mbBankMapsDirty = false;
    bool mbEventPreloadFoldersChanged = false;
    bool mbInitComplete = false;
    bool mbDisabled = false;
    bool mbBusesFromFile = false;
    bool mbEventSystemActive = false;
    bool mbBankRequestsDone = true; // nothing asked yet
    bool mbLengthsArrived = false;
    bool mbResyncSoundDataPending = false;
    // A frame whose messages did not all fit says so once.
    bool mbOverflowReported = false;

    AudioMessageTripleBuffer mReplies{65536};
    AudioMessageHandlerMap mReplyMap;
    AudioThread::Context* mpAudio = nullptr;
    // The user-control volumes of this frame (UpdateUserControlVolumes).
    float mUserControlVolumes[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // The bank wave maps' length of a wave (the dialog-bank cache fills it; 0 without one).
    float (*mpCachedWaveLength)(Symbol wave) = nullptr;
    // The preference "Mute Voices" as the update reads it (the preference itself when unset).
    bool (*mpMuteVoices)() = nullptr;
};

// Posting with the overflow noted: false when the message did not fit.
// The Symbol of a message kind given as a string literal (hashed once per literal).
Symbol MessageKindSymbol(const char* kind);
bool PostQueuedMessage(State& state, const char* kind, const void* payload, uint32_t length);
void ReportOverflow(State& state, const char* kind);

// The per-frame update and its steps (SoundUpdate.cpp).
void SoundMainThreadUpdate(State& state);
void UpdateBankRequests(State& state);
// Parks the audio thread and drops the sound data whose file moved or went (after a patch set
// was disabled).
void PurgeStaleSoundData(State& state);
void DispatchReplies(State& state);
bool FlushBuses(State& state);
bool FlushUserControls(State& state);
// The five user-control volumes (master, music, voice, ambient, sfx) from the player's volumes,
// the audio mix and the scene's levels (indexed by SceneAudio::Level); with a bus file or the
// event system only master and music follow the player.
void ComputeUserControlVolumes(const EnginePrefValues& prefs, const float sceneLevels[5], bool fileOrEvents,
                               float out[5]);
// Computes the volumes and posts what changed, with the voice mute.
bool UpdateUserControlVolumes(State& state);
// Posts the changes of one channel; false when a message did not fit (nothing is cleared then).
bool FlushChannel(State& state, int32_t id, ChannelRecord& record, bool& failedStart);

// The scheduler (PlaybackScheduler.cpp).
PlaybackScheduler* Schedule(State& state, const SoundSchedulingRequest& request);
PlaybackScheduler* ScheduleCopy(State& state, const SoundSchedulingRequest& request);
ChannelRecord* CreateChannel(State& state, PlaybackScheduler& scheduler);
void UpdateSchedulers(State& state);
void StopPlayback(State& state, int32_t id);
std::pair<Ptr<PlaybackController>, int32_t> PlayReference(State& state, const SoundReference& sound,
                                                         const SoundPlayRequest& request);

// The mix (SoundMix.cpp).
void ComputeChannelMix(State& state, ChannelRecord& record);
float EvaluateBinding(const MixBinding& binding, float seed, PlaybackController* pCell);
bool PostMixChanges(State& state, int32_t id, ChannelRecord& record);
void ApplyStreamProperty(SoundPlayData& data);
} // namespace SoundSystemInternal::MainThread

class SoundSystem::Implementation
{
public:
    Implementation();
    ~Implementation();
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    // Ties a playback to a controller's object data: releasing the controller stops it.
    struct ChannelHolder
    {
        ChannelHolder() = default;
        ~ChannelHolder();
        ChannelHolder(const ChannelHolder&) = delete;
        ChannelHolder& operator=(const ChannelHolder&) = delete;
        int32_t mId = -1;
    };

    SoundSystemInternal::MainThread::State mMain;
    SoundSystemInternal::AudioThread::Context mAudio;
};

META_DESCRIBED(SoundSystem::Implementation::ChannelHolder);
