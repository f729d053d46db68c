#pragma once
// The "Audio Thread": the only thread that drives the sound layer. The main thread talks to it
// through three message channels and, while it is parked ("Synchronize"), by touching its
// data directly.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/ThreadEvent.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "core/XorShift128.h"
#include "meta/Symbol.h"
#include "sound/audio/AudioChannel.h"
#include "sound/audio/AudioMessages.h"
#include "sound/audio/BusSnapshots.h"
#include "sound/audio/SoundDataStore.h"
#include "sound/audio/SoundReverb.h"
#include "Host/audio/AudioStudio.h"

class Thread;
class CriticalSection;

namespace SoundSystemInternal::AudioThread
{
class Bus;
void PtrAdjustRefCount(Bus* pBus, int delta);

struct StudioNameEntry
{
    HostAudio::Guid mGuid;
    Symbol mDisplayNameSymbol;
    String mDisplayName;
};
using StudioNameTable = std::map<Symbol, StudioNameEntry>;

// The main thread's bank wave-map cache, as dialog channels read it: the bank entry (a key of
// the bank's sound table) of one line. Filled by the sound front end.
struct WaveMapLookup
{
    bool (*mFindWave)(void* cache, Symbol owner, Symbol wave, String& outEntryName) = nullptr;
    void* mpCache = nullptr;
};

class Context
{
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Thread.
    Thread* mpThread = nullptr;
    std::atomic<int32_t> mExitCount{0};
    std::atomic<bool> mbThreadEnded{false};
    // Ticks the thread has finished (a game-clocked capture waits on it).
    std::atomic<uint64_t> mTicksDone{0};

    // Sound layer.
    HostAudio::Studio::System* mpStudioSystem = nullptr;
    HostAudio::System* mpLowLevelSystem = nullptr;
    Symbol mMasterBankLocation;
    Symbol mStringsBankLocation;
    HostAudio::Studio::Bank* mpMasterBank = nullptr;
    HostAudio::Studio::Bank* mpStringsBank = nullptr;

    // Channels.
    std::map<int32_t, Ptr<Channel>> mChannels;
    std::map<int32_t, Ptr<Channel>> mPendingChannels;
    std::map<int32_t, WeakPtr<Channel>> mIdTable;
    int32_t mChannelCounter = 0;

    bool mBusesFromFile = false;
    bool mbEventSystem = false;
    bool mbWalkingChannels = false;
    bool mbReverbChangedThisFrame = false;
    bool mbTemporarilyShutDown = false;
    bool mbSystemPaused = false;

    // Listener.
    Vector3 mListenerPosition;
    Quaternion mListenerOrientation;
    bool mbPlayerOriginEnabled = false;
    Vector3 mPlayerOrigin;

    SoundDataStore mSoundData;
    std::vector<SoundLengthQuery> mLengthQueries;
    XorShift128 mRandom;
    ThreadEvent mWakeEvent;
    // Set at the end of every tick, for a caller waiting for ticks.
    ThreadEvent mTickedEvent;

    AudioMessageTripleBuffer mQueue{65536};
    AudioMessageHandlerMap mQueuedMap;
    AudioMessageTripleBuffer mImmediateQueue{1024};
    AudioMessageHandlerMap mImmediateMap;
    AudioMessageTripleBuffer* mpReplyWriter = nullptr;
    // Replies that did not fit into the reply buffer, in order, for the next publish.
    std::vector<uint8_t> mHeldReplies;

    StudioNameTable mEventNames;
    StudioNameTable mSnapshotNames;
    StudioNameTable mLanguageEventNames;
    StudioNameTable mBusNames;

    WaveMapLookup mWaveMaps;

    // Buses (AudioBuses.cpp): the table keyed by the bus key, and the five categories.
    std::map<Symbol, Ptr<Bus>> mBuses;
    Bus* mpMasterBus = nullptr;
    Bus* mpMusicBus = nullptr;
    Bus* mpSfxBus = nullptr;
    Bus* mpVoiceBus = nullptr;
    Bus* mpAmbienceBus = nullptr;

    // Bus snapshots of low-level mode (BusSnapshots.cpp).
    std::map<int32_t, BusSnapshotInstance> mBusSnapshots;
    int32_t mNextBusSnapshotId = 0;
    bool mbBusSnapshotsChanged = false;

    // Low-level reverb (ReverbFade.cpp): every fade runs from the start block ("Off") to the
    // target; at 1.0 the fade is idle.
    SoundReverbDefinition mReverbStart = ReverbBlockFromPreset(0);
    SoundReverbDefinition mReverbCurrent = ReverbBlockFromPreset(0);
    SoundReverbDefinition mReverbTarget;
    float mReverbFade = 1.0f;
    int64_t mReverbFadeStamp = 0;

    double mHeartbeatTimeout = 1.0;
    int64_t mHeartbeatStamp = 0;
    // Audio thread, at the end of each turn: some channel is starting, loading or stopping, or a
    // reply or query waits; the frames then wake the thread as before.
    std::atomic<bool> mbChannelsSettling{false};
    // Audio thread: queued batches whose turn has ended (counted after mbChannelsSettling is
    // stored, so a reader that sees every batch done sees what the last one left settling).
    std::atomic<uint64_t> mBatchesDone{0};
    // Main thread: queued batches handed over, and when the frame last handed one over.
    uint64_t mBatchesSent = 0;
    int64_t mBatchSentStamp = 0;
};

// Written by the audio frame only.
extern bool sHeartbeatLost;

struct AudioThreadStartInfo
{
    Context* mpContext = nullptr;
    Symbol mMasterBankLocation;
    Symbol mStringsBankLocation;
};

void StartAudioThread(Context& context);
// Runs first on the new thread (tests hold a start back with it).
void SetAudioThreadStartHook(void (*hook)());
int32_t AudioThreadMain(AudioThreadStartInfo* info);
void AudioThreadTick(Context& context);
void StopAudioThread(Context& context);
// Returns once the thread has run the given number of whole ticks after the call (woken at
// once, no 20 ms wait), or has ended, or a second passed.
void WaitForAudioThreadTicks(Context& context, uint32_t ticks);

// Studio system and banks.
bool CreateStudioSystem(Context& context);
void ReleaseStudioSystem(Context& context);
void FindMasterBankLocations(Symbol& master, Symbol& strings);
bool LoadMasterBanks(Context& context, Symbol masterLocation, Symbol stringsLocation);
void ShutdownAudioTemporarily(Context& context);
void RestartAudioAfterShutdown(Context& context);
// "%llx/%llx" of the location and the file name.
String BankPath(Symbol location, Symbol file);
// The bytes of the sound pool in use now and at most.
int64_t GetSoundPoolUse();
int64_t GetSoundPoolPeak();
bool SoundPoolExists();

// Names.
void BuildGuidPathTable(Context& context);
String LookupStudioPath(Context& context, const HostAudio::Guid& guid);
const HostAudio::Guid* GuidForEventName(Context& context, Symbol guidName);
const HostAudio::Guid* GuidForBusName(Context& context, Symbol guidName);
Symbol FindGuidNameByDisplayName(const StudioNameTable& table, Symbol displayName);
Symbol GuidNameFromDisplayName(Context& context, Symbol displayName);
Symbol BusGuidNameFromDisplayName(Context& context, Symbol displayName);
String FormatGuidText(const HostAudio::Guid& guid);
// After a rebuild: event channels learn whether their names still resolve.
void RecheckEventChannels(Context& context);

// Main-thread side of the channels. Each wait gives up (false, neutral answer) when the thread
// has ended or the wait limit passed.
bool AudioImmediateCall(Context& context, const char* kind, const void* payload, uint32_t length);
bool AudioBlockingQuery(Context& context, const char* kind, void* payload, uint32_t length, AudioReplyCell& cell);
// Posts into the queued channel's write buffer.
bool PostQueued(Context& context, const char* kind, const void* payload, uint32_t length);
// Publishes the queued channel and wakes the thread; false when the last batch is untaken.
bool PublishQueued(Context& context);
// The frame's publication: as PublishQueued, but a batch of nothing but heartbeats is dropped
// while the thread had a batch within a tenth of a second (and a quarter of its heartbeat
// time-out) and no channel is settling, so a quiet frame does not wake the thread; it keeps its
// own period then.
bool PublishFrameBatch(Context& context);
float QuerySoundLength(Context& context, Symbol file, Symbol location, bool stream);
float QuerySoundEventLength(Context& context, Symbol guidName);
Symbol QuerySoundEventGuidFromDisplayName(Context& context, Symbol displayName);
float QueryChannelTimelinePosition(Context& context, int32_t mainThreadId);
bool QueryShutdownTemporarily(Context& context);
bool QueryRestartFromTemporaryShutdown(Context& context);
bool WaitForAudioPreloads(Context& context);
// Parks the audio thread: on success the returned lock is held and the thread waits on it
// until ResumeAudioThread.
CriticalSection* ParkAudioThread(Context& context);
void ResumeAudioThread(CriticalSection* lock);
} // namespace SoundSystemInternal::AudioThread
