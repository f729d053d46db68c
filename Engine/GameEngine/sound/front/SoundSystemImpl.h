#pragma once
// The sound front end's state: the main-thread part (channel records, scheduled playbacks,
// bus mirror, bank requests, the reply channel) and the audio-thread object.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "scene/ScenePtr.h"
#include "meta/Symbol.h"
#include "sound/audio/AudioPayloads.h"
#include "sound/audio/AudioThread.h"
#include "sound/front/SoundBankMaps.h"
#include "sound/front/SoundBuses.h"
#include "sound/front/SceneSoundSystems.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystem.h"

class AnimationValueInterfaceBase;
struct EnginePrefValues;
class HandleObjectInfo;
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

// The fields every frame reads lead: the play data and the parameters' dirty set and time
// fields, then what the ordinary mix reads.
struct ChannelRecord
{
    Ptr<SoundPlayData> mPlayData;
    ChannelPlayParams mParams;
    // Index in the state's settled list, -1 while the record is mixed the ordinary way.
    int32_t mSettledSlot = -1;
    MixInputs mLastInputs;
    std::vector<Symbol> mChangedEventParameters;
    float mSmoothedPitch = 1.0f;
    std::map<Symbol, float> mEventParameters;

    void SetEventParameter(Symbol name, float value);
    // Asks to stop and lets go of the play data; a completion first frees its controllers.
    void ReleasePlayData(bool completion);
};

// A record whose last mix was a plain one with the same inputs as the mix before it. The frame
// checks only what such a mix reads (its controller and scene, the sound's loaded flag, the
// record's pending changes) and runs its time sync; anything else differing sends the record
// back to the ordinary mix. The play data's own inputs change only through the calls that
// notice them (`NoticePlayData`).
// While settled, the record's time-sync fields live here (the list is walked in order, the
// records are scattered): they go back to the record when it leaves the list or its time changed.
struct SettledChannel
{
    ChannelRecord* mpRecord = nullptr;
    const SoundPlayData* mPlayData = nullptr;
    PlaybackController* mpController = nullptr; // held by the play data while it holds it
    const HandleObjectInfo* mpSoundInfo = nullptr; // null for a named event
    MixInputs mInputs;
    int64_t mStamp = 0;
    float mStartPosition = 0.0f;
    float mPlayedEstimate = 0.0f;
    float mFinishThreshold = 0.5f;
    int32_t mId = -1;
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
    Ptr<SoundPlayData> mPlayData;
    bool mbImmediate = false;
    bool mbStopAtWindowEnd = false;
    State* mpState = nullptr;
    int32_t mId = -1;
    // An untimed playback with its channel open: its update does nothing until it is released,
    // so the frame's walk leaves it out.
    bool mbQuiet = false;
    std::vector<SoundTimeWindow> mWindows;
    Ptr<PlaybackController> mStopController;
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
    // (Records are map nodes: their addresses hold until they are erased.)
    std::vector<std::pair<int32_t, ChannelRecord*>> mChangedRecords, mFlushedRecords;
    std::vector<int32_t> mFailedIds;
    std::map<int32_t, ChannelRecord> mChannels;
    std::map<int32_t, PlaybackScheduler> mSchedulers;
    // Every record is either settled or in the ordinary list; play data whose inputs were
    // changed between frames are noticed, and their settled records mixed the ordinary way.
    std::vector<SettledChannel> mSettled;
    std::vector<std::pair<int32_t, ChannelRecord*>> mUnsettled;
    std::vector<const SoundPlayData*> mNoticedPlayData;
    // The schedulers the frame updates (all but the quiet ones), and how many are quiet.
    std::vector<std::pair<int32_t, PlaybackScheduler*>> mBusySchedulers;
    size_t mQuietSchedulers = 0;
    SceneSoundSystem mAmbience{false};
    SceneSoundSystem mMusic{true};
    std::map<Symbol, Bus> mBuses;
    Bus* mUserControlBuses[5] = {};
    int32_t mReverbSnapshotId = -1;
    // The listener as posted (SoundListenerReverb.cpp): the player origin and the audio camera,
    // each with its target, blended and blend-start values.
    struct Listener
    {
        Vector3 mAgentTarget, mAgentBlended, mAgentFrom;
        Vector3 mCameraTarget, mCameraBlended, mCameraFrom;
        Quaternion mOrientationTarget, mOrientationBlended, mOrientationFrom;
        uint8_t mbAgentPresent = 0;
        uint8_t mbAgentPresentPosted = 0;
        float mBlendLeft = 0.0f;
        int64_t mStamp = 0;
    };
    Listener mListener;
    Ptr<Agent> mListenerAgent;
    // The reverb block posted last and, with buses from the bus file, the definition it came from.
    SoundReverbDefinition mPostedReverb;
    HandleBase mPostedReverbDefinition;
    std::map<Symbol, std::set<Symbol>> mLoadedBanks;
    std::map<Symbol, std::set<Symbol>> mBankUnloadRequests;
    std::map<Symbol, std::set<Symbol>> mBankLoadRequests;
    std::set<Symbol> mBankMapNames;
    bool mBankMapsDirty = false;
    // The front end's bank wave-map cache (its dialog bank table).
    SoundBankWaveMapCache* mpWaveMapCache = nullptr;
    bool mbEventPreloadFoldersChanged = false;
    bool mInitComplete = false;
    bool mDisabled = false;
    bool mBusesFromFile = false;
    bool mEventSystemActive = false;
    bool mBankRequestsDone = true; // nothing asked yet
    bool mLengthsArrived = false;
    bool mResyncSoundDataPending = false;
    // A frame whose messages did not all fit says so once.
    bool mbOverflowReported = false;

    AudioMessageTripleBuffer mReplies{65536};
    AudioMessageHandlerMap mReplyHandlers;
    AudioThread::Context* mpAudio = nullptr;
    // The user-control volumes of this frame (UpdateUserControlVolumes).
    float mUserControlVolumes[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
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
// The listener, the reverb and the reverb snapshot (SoundListenerReverb.cpp); the scene is the
// current one (the first open scene not hidden), possibly null.
void UpdateListener(State& state, Scene* pScene);
void UpdateReverb(State& state, Scene* pScene);
void UpdateReverbSnapshot(State& state, Scene* pScene);
Scene* CurrentSoundScene();
void ApplyArrivedSoundLengths(State& state);
// Every record's mix; the records with changes to post, in id order.
void CollectChangedChannels(State& state, std::vector<std::pair<int32_t, ChannelRecord*>>& changed);
// Posts the collected changes: the records fully posted, and the ids of channels that never start.
void FlushChannelChanges(State& state, const std::vector<std::pair<int32_t, ChannelRecord*>>& changed,
                         std::vector<std::pair<int32_t, ChannelRecord*>>& flushed, std::vector<int32_t>& failed);
void ClearChannelChanges(const std::vector<std::pair<int32_t, ChannelRecord*>>& flushed);
void RemoveFailedChannels(State& state, const std::vector<int32_t>& failed);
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
// A quiet scheduler that has something to do again (released) goes back to the frame's walk.
void WakeScheduler(PlaybackScheduler& scheduler);
void StopPlayback(State& state, int32_t id);
std::pair<Ptr<PlaybackController>, int32_t> PlayReference(State& state, const SoundReference& sound,
                                                         const SoundPlayRequest& request);
// The typed play routines of the front end's Play (one body: the kind decides the length).
std::pair<Ptr<PlaybackController>, int32_t> PlaySoundDataReference(State& state, const SoundReference& sound,
                                                                   const SoundPlayRequest& request);
std::pair<Ptr<PlaybackController>, int32_t> PlayEventReference(State& state, const SoundReference& sound,
                                                               const SoundPlayRequest& request);
std::pair<Ptr<PlaybackController>, int32_t> PlaySnapshotReference(State& state, const SoundReference& sound,
                                                                  const SoundPlayRequest& request);

// The mix (SoundMix.cpp). ComputeChannelMix answers true when the record's mix was plain and
// its inputs unchanged (it can be settled).
bool ComputeChannelMix(State& state, ChannelRecord& record);
// The frame's mix of every record: settled ones checked, the others mixed; the ids of the
// records with changes to post, in id order.
void MixChannels(State& state, std::vector<std::pair<int32_t, ChannelRecord*>>& changed);
void ListNewChannel(State& state, int32_t id, ChannelRecord& record);
// A record read or changed from outside the frame: back to the ordinary mix, its fields current.
void UnsettleChannel(State& state, ChannelRecord& record);
void EraseChannel(State& state, int32_t id);
void ClearChannels(State& state);
// The play data's inputs changed outside the mix (seek, event parameter, released controllers).
void NoticePlayData(State& state, const SoundPlayData* pData);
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
    SoundSystemInternal::SoundBankWaveMapCache mWaveMaps;
};

META_DESCRIBED(SoundSystem::Implementation::ChannelHolder);
