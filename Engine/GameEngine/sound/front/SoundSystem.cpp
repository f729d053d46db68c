/*
 * Main-thread front of the sound system: it owns the one SoundSystem instance, starts and stops
 * the audio thread, and turns public calls into messages, queries or direct changes for that
 * thread. Replies travel the other way through DispatchReplies, whose handlers update the State
 * that most methods read. Wave maps are shared by both sides, so they are changed only through
 * WithAudioParked. Initialize must run before the member calls, and most of those that reach the
 * audio thread answer at once with nothing, zero or false when the system is disabled.
 */
#include "sound/front/SoundSystem.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "animation/PlaybackController.h"
#include "core/Console.h"
#include "core/CriticalSection.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "Host/audio/Output.h"
#include "platform/FrameClock.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"
#include "streams/ResourceConcreteLocation.h"

using namespace SoundSystemInternal;
using namespace SoundSystemInternal::MainThread;

SoundSystem* SoundSystem::spInstance = nullptr;

namespace
{
// Holds a rescan asked for before the instance exists; Initialize copies it into mBankMapsDirty,
// and Shutdown clears it so that it cannot leak into a later start.
bool sRescanBeforeInit = false;
Handle<PropertySet>* spSoundDataModule = nullptr;
// Filled with the speaker count by the first successful format query in GetOutputSpeakerCount;
// zero speakers means not asked yet.
int32_t sOutputRate = 0;
int32_t sOutputSpeakers = 0;

// Copies the payload out instead of casting the pointer, because message bytes need not be aligned
// for T. T must be trivially copyable and the payload must hold at least sizeof(T) bytes.
template <class T>
T Read(const uint8_t* payload)
{
    T value;
    std::memcpy(&value, payload, sizeof(T));
    return value;
}

// The context is the State that passed itself to mReplyHandlers in its constructor, so the cast
// back from void* must name exactly that type.
State& Main(void* context) { return *static_cast<State*>(context); }

// Ends the wait in Initialize. The results are stored before mInitComplete is set, so code that
// sees the flag also finds the disabled and event system states filled in.
void HandleInitComplete(void* context, const uint8_t* payload)
{
    State& s = Main(context);
    const auto p = Read<InitCompletePayload>(payload);
    s.mDisabled = p.mbFailed != 0;
    s.mBusesFromFile = p.mBusesFromFile != 0;
    s.mEventSystemActive = p.mbEventSystem != 0;
    // An active event system overrides the bus file: a report with both flags set ends with
    // mBusesFromFile false.
    if (s.mEventSystemActive)
        s.mBusesFromFile = false;
    s.mInitComplete = true;
}

// Adds a bus to the main thread's table, or overwrites the one with the same symbol when the
// message comes again.
void HandleCreateBus(void* context, const uint8_t* payload)
{
    State& s = Main(context);
    const auto p = Read<CreateBusPayload>(payload);
    char name[32];
    std::memcpy(name, p.mName, sizeof(name));
    // A name that fills all 32 bytes carries no terminator, so the last byte is forced to zero and
    // at most 31 characters are kept.
    name[31] = 0;
    Bus bus;
    bus.mName = String(name);
    // A bus sent with a name is keyed by that name's symbol; with an empty name the symbol in the
    // payload is the key.
    bus.mSymbol = name[0] ? Symbol(name) : p.mBus;
    bus.mParentSymbol = p.mParent;
    bus.mUserControl = p.mUserControl;
    bus.mbHasLowPass = p.mbHasLowPass != 0;
    bus.mbHasHighPass = p.mbHasHighPass != 0;
    // The control table below needs the address of the element in mBuses; the local bus is gone
    // when this function returns.
    Bus& stored = s.mBuses[bus.mSymbol];
    stored = bus;
    // Only controls 0 to 4 have a slot. Any other value, such as -1, leaves the bus in mBuses
    // without tying it to a user control.
    if (stored.mUserControl >= 0 && stored.mUserControl <= 4)
        s.mUserControlBuses[stored.mUserControl] = &stored;
}

// Forgets the channel, then tells the music side only when the reply's flag is set. After this, a
// pointer from FindChannelParameters for that id must not be used.
void HandleChannelStopped(void* context, const uint8_t* payload)
{
    State& s = Main(context);
    const auto p = Read<ChannelReplyPayload>(payload);
    EraseChannel(s, p.mId);
    if (p.mFlag)
        s.mMusic.OnChannelLost(p.mId);
}

void HandleChannelPlayed(void* context, const uint8_t* payload)
{
    State& s = Main(context);
    const auto p = Read<ChannelReplyPayload>(payload);
    s.mMusic.OnChannelPlayed(s, p.mId, p.mFlag);
}

// The audio thread's dialog channels look their line up in the cache (parked while it changes).
bool FindWaveEntryName(void* cache, Symbol owner, Symbol wave, String& outEntryName)
{
    const SoundBankWaveMapEntry* pEntry = static_cast<const SoundBankWaveMapCache*>(cache)->FindWave(owner, wave);
    if (!pEntry)
        return false;
    outEntryName = pEntry->strFileName;
    return true;
}

// Completes the query posted by GetSoundDataLength. If the object is present, its next call there
// finds the cached length and stops reporting pending. mLengthsArrived is set even when the object
// is gone.
void HandleAsyncSoundDataLengthResult(void* context, const uint8_t* payload)
{
    State& s = Main(context);
    const auto p = Read<AsyncSoundDataLengthResultPayload>(payload);
    Handle<SoundData> sound(p.mFile);
    if (SoundData* pData = sound.GetObject())
        pData->SetCachedLength(p.mSeconds);
    s.mLengthsArrived = true;
}

// Adding a reply kind takes an entry here as well as a handler; the constructor of State takes the
// count from the array's size, so no number has to be kept in step.
const AudioMessageHandlerMap::Entry kReplyHandlers[] = {
    {"InitComplete", HandleInitComplete},
    {"CreateBus", HandleCreateBus},
    {"ChannelStopped", HandleChannelStopped},
    {"ChannelPlayed", HandleChannelPlayed},
    {"AsyncSoundDataLengthResult", HandleAsyncSoundDataLengthResult},
};
} // namespace

namespace SoundSystemInternal::MainThread
{
State::State() : mReplyHandlers(kReplyHandlers, int(sizeof(kReplyHandlers) / sizeof(kReplyHandlers[0])), this) {}

// Clears the containers by hand to fix the order: ambience and music first, then the busy list
// before the schedulers, and the channels last. Leaving it to member destruction would make the
// order depend on how the fields are declared.
State::~State()
{
    mAmbience.mRequests.clear();
    mAmbience.mActive.clear();
    mMusic.mRequests.clear();
    mMusic.mActive.clear();
    mBusySchedulers.clear();
    mSchedulers.clear();
    ClearChannels(*this);
}

// The handlers run inside this call, on the caller's thread. That is why the loop in Initialize
// can poll mInitComplete as a plain field between two calls.
void DispatchReplies(State& state) { DispatchAudioMessages(state.mReplies, state.mReplyHandlers); }

Symbol MessageKindSymbol(const char* kind)
{
    // Kinds are literals: a literal's address names its text, so each is hashed once. The main
    // thread alone posts through here.
    struct Entry
    {
        const char* mpText = nullptr;
        Symbol mSymbol;
    };
    static Entry sCache[64];
    // The low two address bits are dropped and the next six pick the slot. Two literals 256 bytes
    // apart, say at 0x1000 and 0x1100, both land in slot 0; the comparison below then rehashes and
    // replaces the entry, so a clash costs time but never gives a wrong symbol.
    Entry& e = sCache[(reinterpret_cast<uintptr_t>(kind) >> 2) & 63];
    if (e.mpText != kind)
    {
        e.mpText = kind;
        e.mSymbol = Symbol(kind);
    }
    return e.mSymbol;
}

// Returns false when the message was not accepted, so a caller that needs it delivered can post it
// again later.
bool PostQueuedMessage(State& state, const char* kind, const void* payload, uint32_t length)
{
    if (PostAudioMessage(state.mpAudio->mQueue, MessageKindSymbol(kind), payload, length))
        return true;
    ReportOverflow(state, kind);
    return false;
}

// Logs only while mbOverflowReported is clear, so a burst of refused messages gives one line,
// naming the first kind that did not fit.
void ReportOverflow(State& state, const char* kind)
{
    if (state.mbOverflowReported)
        return;
    state.mbOverflowReported = true;
    ConsoleLogf(1, "Sound", "Sound messages did not fit this frame (first: %s); the rest waits for the next\n", kind);
}
} // namespace SoundSystemInternal::MainThread

// Joins the two halves before any thread runs: replies are written into the main State, and both
// sides use the same wave-map cache. The pointers lead into this very object, so it must stay at
// one address and outlive the audio thread.
SoundSystem::Implementation::Implementation()
{
    mMain.mpAudio = &mAudio;
    mAudio.mpReplyWriter = &mMain.mReplies;
    mMain.mpWaveMapCache = &mWaveMaps;
    mAudio.mWaveMaps.mFindWave = &FindWaveEntryName;
    mAudio.mWaveMaps.mpCache = &mWaveMaps;
}

SoundSystem::Implementation::~Implementation() = default;

// Brings the system up and blocks until the audio thread reports or is given up on. A repeated
// call returns early and leaves the running instance as it is.
void SoundSystem::Initialize()
{
    SoundBusSystem::GetDefaultDescription();
    if (spInstance)
        return;
    RegisterSoundReferenceTypes();
    RegisterSoundDataType();
    auto* facade = new SoundSystem();
    facade->mpImpl = new Implementation();
    spInstance = facade;
    Implementation& impl = *facade->mpImpl;

    if (!spSoundDataModule)
        spSoundDataModule = new Handle<PropertySet>();
    spSoundDataModule->SetFromName(Symbol("module_sound_data.prop"));

    // The bus file, when there is one, is copied into the process-wide holder. It is optional:
    // without one nothing is asked of the cache, so no failed load is reported.
    const Symbol busFileName("master.audiobus");
    Handle<SoundBusSystem::BusHolder> busFile;
    if (ResourceIsLocatable(busFileName))
        busFile = Handle<SoundBusSystem::BusHolder>(busFileName);
    if (SoundBusSystem::BusHolder* loaded = busFile.GetObject())
    {
        auto* holder = new SoundBusSystem::BusHolder(*loaded);
        SoundBusSystem::SetBusHolder(holder);
    }

    impl.mMain.mBankMapsDirty = sRescanBeforeInit;
    AudioThread::StartAudioThread(impl.mAudio);

    // Bounded: a thread that never reports leaves the system disabled instead of hanging.
    const int64_t start = SystemTimer::GetTicks();
    // Polls in 16 ms steps, since the report counts only once DispatchReplies has handled it on
    // this thread. Success, failure and timeout all end with mInitComplete set.
    while (!impl.mMain.mInitComplete)
    {
        Thread::Sleep(16);
        DispatchReplies(impl.mMain);
        if (impl.mMain.mInitComplete)
            break;
        const double waited = double(SystemTimer::GetTicks() - start) * SystemTimer::GetSecondsPerTick();
        // A thread that has already ended cannot report later, so the wait stops here without
        // using up the time limit.
        const bool ended = impl.mAudio.mbThreadEnded.load(std::memory_order_acquire);
        if (waited > GetAudioWaitLimitSeconds() || ended)
        {
            // One last look: the report may have come with the thread's end.
            DispatchReplies(impl.mMain);
            if (impl.mMain.mInitComplete)
                break;
            ConsoleLogf(1, "Sound", "The audio thread did not report its start; sound is disabled\n");
            impl.mMain.mDisabled = true;
            impl.mMain.mInitComplete = true;
        }
    }
}

// Takes everything down in dependency order and may be called without an instance. Initialize can
// be called again afterwards.
void SoundSystem::Shutdown()
{
    if (spInstance)
    {
        Implementation* impl = spInstance->mpImpl;
        // The audio thread holds pointers to the replies and wave maps inside impl, so it must be
        // stopped before impl is deleted.
        AudioThread::StopAudioThread(impl->mAudio);
        if (spSoundDataModule)
            spSoundDataModule->Clear();
        SoundBusSystem::ReleaseBusHolder();
        delete impl;
        delete spInstance;
        spInstance = nullptr;
    }
    delete spSoundDataModule;
    spSoundDataModule = nullptr;
    sRescanBeforeInit = false;
    SoundBusSystem::FreeDefaultDescription();
}

// Gives an empty handle before Initialize and after Shutdown, so callers need not check for the
// instance first.
Handle<PropertySet> GetSoundDataModuleProperties()
{
    return spSoundDataModule ? *spSoundDataModule : Handle<PropertySet>();
}

// Runs the main-thread update and, for a capturing null output, mixes this frame's share of sound.
// The update comes first so that what it posts can be heard in this frame's mix.
void SoundSystem::FrameBegin()
{
    SoundMainThreadUpdate(mpImpl->mMain);
    // A capturing null output is clocked by the game: each frame mixes its own length, so a
    // run's capture is the same whatever the machine's speed. The audio thread first acts on
    // what this frame posted (a new channel is made in one tick and started in the next), as
    // it would long before the next mix at real time.
    HostAudio::System* pSystem = mpImpl->mMain.mDisabled ? nullptr : mpImpl->mAudio.mpLowLevelSystem;
    HostAudio::Output* pOutput = pSystem ? pSystem->GetOutput() : nullptr;
    if (pOutput && pOutput->IsNull() && static_cast<HostAudio::NullOutput*>(pOutput)->IsCapturing())
    {
        AudioThread::WaitForAudioThreadTicks(mpImpl->mAudio, 3);
        // Rounds to the nearest frame at 48000 per second: a step of 1/60 s gives 800 frames, and
        // 0.0167 s gives 801.6, so 802.
        const uint32_t frames = uint32_t(double(FrameClock::GetRawStep()) * 48000.0 + 0.5);
        // Two floats per frame, so 800 frames need 1600. The block is only scratch space for the
        // call and is dropped afterwards.
        std::vector<float> block(2 * size_t(frames));
        if (frames > 0)
            static_cast<HostAudio::NullOutput*>(pOutput)->RenderFrames(frames, block.data());
    }
}

// Can be called at any time: without an instance the wish is remembered for the next Initialize.
void SoundSystem::RequestBankMapRescan()
{
    if (spInstance)
        spInstance->mpImpl->mMain.mBankMapsDirty = true;
    else
        sRescanBeforeInit = true;
}

// Only marks the work; nothing is purged during this call.
void SoundSystem::RequestStaleSoundDataPurge() { mpImpl->mMain.mResyncSoundDataPending = true; }
bool SoundSystem::IsEventSystemActive() const { return mpImpl->mMain.mEventSystemActive; }
// Without an event system there are no event banks to wait for, so the answer is true. Otherwise
// it turns false with each LoadEventBank, and with a LoadDialogSoundBank that changes the cache.
bool SoundSystem::AreEventBanksReady() const
{
    return !mpImpl->mMain.mEventSystemActive || mpImpl->mMain.mBankRequestsDone;
}
bool SoundSystem::IsDisabled() const { return mpImpl->mMain.mDisabled; }
bool SoundSystem::AreBusesFromFile() const { return mpImpl->mMain.mBusesFromFile; }
void SoundSystem::MarkEventPreloadFoldersChanged() { mpImpl->mMain.mbEventPreloadFoldersChanged = true; }

void SoundSystem::QueueSoundEventDataForPreload(int32_t batch, Symbol eventGuid, float priority, float expiry)
{
    if (IsDisabled())
        return;
    QueueSoundEventDataForPreloadPayload p;
    p.mEvent = eventGuid;
    p.mPriority = priority;
    p.mExpiry = expiry;
    p.mBatch = batch;
    AudioThread::AudioImmediateCall(mpImpl->mAudio, "QueueSoundEventDataForPreload", &p, sizeof(p));
}

void SoundSystem::QueueSoundDataForPreload(int32_t batch, Symbol file, Symbol location, float priority, float expiry)
{
    if (IsDisabled())
        return;
    QueueSoundDataForPreloadPayload p;
    p.mFile = file;
    p.mLocation = location;
    p.mPriority = priority;
    p.mExpiry = expiry;
    p.mBatch = batch;
    AudioThread::AudioImmediateCall(mpImpl->mAudio, "QueueSoundDataForPreload", &p, sizeof(p));
}

void SoundSystem::WaitForPreloads()
{
    if (!IsDisabled())
        AudioThread::WaitForAudioPreloads(mpImpl->mAudio);
}

void SoundSystem::MuteSystem(bool mute)
{
    if (IsDisabled())
        return;
    // The payload is one byte, so the bool is turned into an explicit 0 or 1 to match the length
    // of 1 passed below.
    const uint8_t b = mute ? 1 : 0;
    AudioThread::AudioImmediateCall(mpImpl->mAudio, "MuteSystem", &b, 1);
}

void SoundSystem::PauseSystem(bool pause)
{
    if (IsDisabled())
        return;
    const uint8_t b = pause ? 1 : 0;
    AudioThread::AudioImmediateCall(mpImpl->mAudio, "PauseSystem", &b, 1);
}

// False covers both a disabled system and a refusal by the audio thread; a caller that must tell
// them apart has to ask IsDisabled.
bool SoundSystem::ShutdownTemporarily()
{
    return !IsDisabled() && AudioThread::QueryShutdownTemporarily(mpImpl->mAudio);
}

bool SoundSystem::RestartFromTemporaryShutdown()
{
    return !IsDisabled() && AudioThread::QueryRestartFromTemporaryShutdown(mpImpl->mAudio);
}

// The timeout lies in the audio thread's own context, so it is written only while that thread is
// parked. The lock from ParkAudioThread must go back to ResumeAudioThread.
void SoundSystem::SetAudioThreadPauseThreshold(float seconds)
{
    if (IsDisabled())
        return;
    if (CriticalSection* lock = AudioThread::ParkAudioThread(mpImpl->mAudio))
    {
        mpImpl->mAudio.mHeartbeatTimeout = seconds;
        AudioThread::ResumeAudioThread(lock);
    }
}

// Replaces both master banks in one parked stretch, so the audio thread never runs between the
// unload and the load. The locations are looked up beforehand, while the thread is still running.
void SoundSystem::ReloadMasterBanks()
{
    if (IsDisabled())
        return;
    Symbol master, strings;
    AudioThread::FindMasterBankLocations(master, strings);
    if (CriticalSection* lock = AudioThread::ParkAudioThread(mpImpl->mAudio))
    {
        AudioThread::Context& c = mpImpl->mAudio;
        if (c.mpStringsBank)
            c.mpStringsBank->unload();
        if (c.mpMasterBank)
            c.mpMasterBank->unload();
        // Cleared before loading, so a load that fails leaves null here and not a pointer to an
        // unloaded bank.
        c.mpStringsBank = nullptr;
        c.mpMasterBank = nullptr;
        AudioThread::LoadMasterBanks(c, master, strings);
        // The table has to be rebuilt from the new banks before the thread resumes, or it would
        // still describe the old ones.
        AudioThread::BuildGuidPathTable(c);
        AudioThread::ResumeAudioThread(lock);
    }
}

void SoundSystem::UnloadSoundData(Symbol file, Symbol location)
{
    if (IsDisabled())
        return;
    SoundDataKeyPayload p;
    p.mFile = file;
    p.mLocation = location;
    PostQueuedMessage(mpImpl->mMain, "UnloadSoundData", &p, sizeof(p));
}

float SoundSystem::GetSoundLength(Symbol file, Symbol location, bool stream)
{
    return IsDisabled() ? 0.0f : AudioThread::QuerySoundLength(mpImpl->mAudio, file, location, stream);
}

float SoundSystem::GetSoundEventLength(Symbol eventGuid)
{
    return IsDisabled() ? 0.0f : AudioThread::QuerySoundEventLength(mpImpl->mAudio, eventGuid);
}

Symbol SoundSystem::GetSoundEventGuidFromDisplayName(Symbol displayName)
{
    return IsDisabled() ? Symbol() : AudioThread::QuerySoundEventGuidFromDisplayName(mpImpl->mAudio, displayName);
}

// Looks up a numbered line by its file name: 1234 becomes "1234.wav". The longest result,
// "-2147483648.wav", takes 16 bytes with its terminator and fits the buffer.
float SoundSystem::GetCachedSoundLength(int32_t number)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%d.wav", number);
    return GetCachedSoundLength(Symbol(text));
}

// Answers from the wave-map cache alone, without asking the audio thread. The result is 0 when no
// entry matches.
float SoundSystem::GetCachedSoundLength(Symbol wave)
{
    const SoundBankWaveMapEntry* pEntry = mpImpl->mWaveMaps.FindWave(Symbol(), wave);
    return pEntry ? pEntry->fLengthSeconds : 0.0f;
}

// Gives the known length, or a provisional one while the real one is being fetched. For example, a
// first call returns 1000 with pending true; once a reply of 2.5 seconds has been handled, the
// next call returns 2.5 with pending false.
float SoundSystem::GetSoundDataLength(const Handle<SoundData>& sound, bool& pending)
{
    SoundData* pData = sound.GetObject();
    // A cached length of 0 counts as not known, so it leads to a query and is not returned as an
    // answer.
    if (pData && pData->GetCachedLength() > 0.0f)
    {
        pending = false;
        return pData->GetCachedLength();
    }
    // A disabled system answers no length: nothing would ever arrive, and a line timed by a
    // provisional length would wait for it.
    if (IsDisabled())
    {
        pending = false;
        return 0.0f;
    }
    pending = true;
    if (pData)
    {
        QueryAsyncSoundDataLengthPayload p;
        p.mFile = pData->mName;
        p.mLocation = pData->GetLocationName();
        p.mbStream = pData->IsStreamed() ? 1 : 0;
        // Nothing records that a query is under way, so each call made before the reply arrives
        // posts another one.
        PostQueuedMessage(mpImpl->mMain, "QueryAsyncSoundDataLength", &p, sizeof(p));
    }
    return 1000.0f;
}

// Asks the low-level system only until it has given a nonzero count, then answers from the stored
// value. Returns 0 while there is no such system.
int32_t SoundSystem::GetOutputSpeakerCount()
{
    if (sOutputSpeakers == 0 && mpImpl->mAudio.mpLowLevelSystem)
    {
        int32_t mode = 0;
        mpImpl->mAudio.mpLowLevelSystem->getSoftwareFormat(&sOutputRate, &mode, &sOutputSpeakers);
    }
    return sOutputSpeakers;
}

std::pair<Ptr<PlaybackController>, int32_t> SoundSystem::Play(const SoundReference& sound, const SoundPlayRequest& request)
{
    // Works on a copy, so the reference stays intact even if starting the sound changes or frees
    // the object the caller's one belongs to.
    const SoundReference copy = sound;
    switch (copy.mKind)
    {
    case eSoundRef_SoundData:
        return PlaySoundDataReference(mpImpl->mMain, copy, request);
    case eSoundRef_Event:
        return PlayEventReference(mpImpl->mMain, copy, request);
    case eSoundRef_Snapshot:
        return PlaySnapshotReference(mpImpl->mMain, copy, request);
    // Named events, ambiences and the empty kind are not started here: the caller gets a null
    // controller and the id -1.
    default:
        return {Ptr<PlaybackController>(), -1};
    }
}

// Schedules a sound on the request's own controller and returns the playback id, or -1 when the
// system is disabled or no scheduler was made.
int32_t SoundSystem::PlayOnController(const SoundSchedulingRequest& request)
{
    if (IsDisabled())
        return -1;
    PlaybackScheduler* scheduler = Schedule(mpImpl->mMain, request);
    const int32_t id = scheduler ? scheduler->mId : -1;
    // The attached holder ties the playback's life to the controller. A request with mbFixedMix
    // gets none, so destroying its controller does not stop the sound by this route.
    if (id >= 0 && !request.mbFixedMix && request.mpController)
        AttachChannelHolder(*request.mpController, id);
    return id;
}

void SoundSystem::Stop(int32_t id) { StopPlayback(mpImpl->mMain, id); }

// An id may belong to a scheduler or directly to a channel, so both tables are searched.
bool SoundSystem::IsPlaybackKnown(int32_t id) const
{
    const State& s = mpImpl->mMain;
    return s.mSchedulers.count(id) != 0 || s.mChannels.count(id) != 0;
}

namespace
{
// Common lookup of the setters below: null for an id without a scheduler, which makes them do
// nothing. The pointer is borrowed, so it is used at once and not kept.
SoundPlayData* ScheduledPlayData(State& s, int32_t id)
{
    auto it = s.mSchedulers.find(id);
    return it == s.mSchedulers.end() ? nullptr : it->second.mPlayData.Get();
}
} // namespace

// Asks for the position of the first entry in mWindowChannels. The result is also 0 for an unknown
// id, for a playback without a window channel and for a disabled system, so 0 alone does not prove
// that it is at its start.
float SoundSystem::GetPlaybackRawTime(int32_t id)
{
    State& s = mpImpl->mMain;
    auto it = s.mSchedulers.find(id);
    if (it == s.mSchedulers.end() || it->second.mWindowChannels.empty() || IsDisabled())
        return 0.0f;
    return AudioThread::QueryChannelTimelinePosition(mpImpl->mAudio, it->second.mWindowChannels.begin()->second);
}

// Like the setters that follow, stores the value in the play data and then calls NoticePlayData; a
// new setter must keep both steps in that order.
void SoundSystem::SetPlaybackRawTime(int32_t id, float seconds)
{
    if (SoundPlayData* d = ScheduledPlayData(mpImpl->mMain, id))
    {
        d->mSeekTime = seconds;
        NoticePlayData(mpImpl->mMain, d);
    }
}

void SoundSystem::SetPlaybackPitch(int32_t id, float pitch)
{
    if (SoundPlayData* d = ScheduledPlayData(mpImpl->mMain, id))
    {
        d->mPitch = pitch;
        NoticePlayData(mpImpl->mMain, d);
    }
}

void SoundSystem::SetPlaybackDistances(int32_t id, float minDistance, float maxDistance)
{
    if (SoundPlayData* d = ScheduledPlayData(mpImpl->mMain, id))
    {
        // Both distances are stored before the single notice, so a new minimum is never announced
        // with the old maximum.
        d->mMinDistance = minDistance;
        d->mMaxDistance = maxDistance;
        NoticePlayData(mpImpl->mMain, d);
    }
}

void SoundSystem::SetPlaybackEventParameter(int32_t id, Symbol name, float value)
{
    if (SoundPlayData* d = ScheduledPlayData(mpImpl->mMain, id))
    {
        // Adds the parameter or replaces its earlier value; parameters set under other names stay
        // as they were.
        d->mEventParameters[name] = value;
        NoticePlayData(mpImpl->mMain, d);
    }
}

// Returns a pointer into the stored channel, good only until that channel is erased, for instance
// by a ChannelStopped reply. Fetch it again instead of keeping it. An id known only as a scheduler
// gives null.
ChannelPlayParams* SoundSystem::FindChannelParameters(int32_t id)
{
    auto it = mpImpl->mMain.mChannels.find(id);
    if (it == mpImpl->mMain.mChannels.end())
        return nullptr;
    // The caller may read or change it: its fields are made current and it is mixed afresh.
    UnsettleChannel(mpImpl->mMain, it->second);
    return &it->second.mParams;
}

// Records the wish under its owner and loads nothing yet. Clearing mBankRequestsDone makes
// AreEventBanksReady answer false while the event system is active.
void SoundSystem::LoadEventBank(Symbol bank, Symbol owner)
{
    mpImpl->mMain.mBankLoadRequests[owner].insert(bank);
    mpImpl->mMain.mBankRequestsDone = false;
}

void SoundSystem::UnloadEventBank(Symbol bank, Symbol owner) { mpImpl->mMain.mBankUnloadRequests[owner].insert(bank); }

void SoundSystem::UnloadAllEventBanks(Symbol owner)
{
    State& s = mpImpl->mMain;
    auto it = s.mLoadedBanks.find(owner);
    if (it == s.mLoadedBanks.end() || it->second.empty())
        return;
    // The names are copied and mLoadedBanks is left alone, as this only asks for the unload.
    s.mBankUnloadRequests[owner].insert(it->second.begin(), it->second.end());
}

void SoundSystem::SetSceneAmbience(Scene* pScene, const SoundReference& sound, float)
{
    mpImpl->mMain.mAmbience.SetSceneSound(pScene, sound);
}

void SoundSystem::SetSceneMusic(Scene* pScene, const SoundReference& sound, float)
{
    mpImpl->mMain.mMusic.SetSceneSound(pScene, sound);
}

void SoundSystem::StartMusicDrift(Scene* pScene) { mpImpl->mMain.mMusic.StartMusicDrift(pScene); }

namespace
{
// Runs a change of the wave-map cache with the audio thread parked (it reads the cache).
template <class F>
void WithAudioParked(AudioThread::Context& audio, F&& change)
{
    // Without an audio thread there is nobody to park, so the change runs directly. In both cases
    // it has finished on return, which lets callers capture locals by reference and read the
    // result afterwards.
    if (!audio.mpThread)
    {
        change();
        return;
    }
    CriticalSection* lock = AudioThread::ParkAudioThread(audio);
    change();
    AudioThread::ResumeAudioThread(lock);
}
} // namespace

// Loads a bank's wave map for an owner and tells the audio thread to load the bank itself. A bank
// that cannot be located is dropped before any state changes.
void SoundSystem::LoadDialogSoundBank(Symbol owner, Symbol bank)
{
    State& s = mpImpl->mMain;
    if (IsDisabled())
        return;
    Ptr<ResourceConcreteLocation> location = LocateResource(bank);
    if (!location)
        return;
    s.mLoadedBanks[owner].insert(bank);
    SoundBankWaveMapCache& cache = mpImpl->mWaveMaps;
    // Looks for a holder the bank already has under any owner and hands it to Load.
    WaveMapHolder* pShared = cache.FindHolder(bank);
    bool changed = false;
    WithAudioParked(mpImpl->mAudio, [&] { changed = cache.Load(owner, bank, pShared); });
    // No change in the cache means there is nothing new for the audio thread, so no message is
    // sent and the ready flag keeps its value.
    if (!changed)
        return;
    s.mBankRequestsDone = false;
    SoundDataKeyPayload p;
    p.mFile = bank;
    p.mLocation = location->GetName();
    PostQueuedMessage(s, "LoadDialogSoundBank", &p, sizeof(p));
}

// Does nothing unless this owner holds the bank in the cache, so a second unload by the same owner
// is harmless.
void SoundSystem::UnloadDialogSoundBank(Symbol owner, Symbol bank)
{
    State& s = mpImpl->mMain;
    SoundBankWaveMapCache& cache = mpImpl->mWaveMaps;
    if (IsDisabled() || !cache.Holds(owner, bank))
        return;
    auto loaded = s.mLoadedBanks.find(owner);
    if (loaded != s.mLoadedBanks.end())
    {
        loaded->second.erase(bank);
        // An owner left without banks loses its entry too, so mLoadedBanks does not gather empty
        // sets.
        if (loaded->second.empty())
            s.mLoadedBanks.erase(loaded);
    }
    // The cache is changed before the message is posted, so the owner's entry is already gone when
    // the audio thread comes to act on the unload.
    WithAudioParked(mpImpl->mAudio, [&] { cache.Unload(owner, bank); });
    if (Ptr<ResourceConcreteLocation> location = LocateResource(bank))
    {
        SoundDataKeyPayload p;
        p.mFile = bank;
        p.mLocation = location->GetName();
        PostQueuedMessage(s, "UnloadDialogSoundBank", &p, sizeof(p));
    }
}
