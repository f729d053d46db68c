/*
 * Plays FMOD Studio events as channels of three kinds: plain events, snapshots and dialog.
 * CreateEventChannel builds the kind that a payload names, the constructor looks up the event
 * description, and Start creates, prepares and starts the instance. A dialog event asks for its
 * voice through OnEvent, which reaches the channel through a heap-allocated guard that DetachGuard
 * cuts off before the channel goes. Suspend drops the instance and description but keeps names and
 * parameters, from which Resume and a later Start rebuild them. Failures set mbFailed or show up
 * as a channel that is not playing.
 */
#include "sound/audio/EventChannel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
// Held by OnEvent for its whole run and by DetachGuard while it frees a guard, so a guard is not
// freed while a callback is using it.
CriticalSection* sEventCallbackLock = nullptr;
// Only the address matters: as user data it tells a delivered voice sound from others.
char sDialogMarker;

bool SameName(const char* name, Symbol wanted) { return name && Symbol(name) == wanted; }

void FormatSoundFailure(HostAudio::Result result)
{
    char text[64];
    std::snprintf(text, sizeof(text), "FMOD Sound call failed with error code %d.\n", int(result));
    (void)text;
}

HostAudio::Result OnEvent(uint32_t type, HostAudio::Studio::EventInstance* instance, void* parameters)
{
    // The callback is registered for all event types, so the rest leave here before taking a lock.
    if (type != HostAudio::kEventCallbackCreateProgrammerSound && type != HostAudio::kEventCallbackDestroyProgrammerSound)
        return HostAudio::kOk;
    // Read once, so that Enter and Leave act on the same lock.
    CriticalSection* global = sEventCallbackLock;
    if (global)
        global->Enter();
    void* data = nullptr;
    instance->getUserData(&data);
    // Null user data means the channel has already detached itself.
    if (auto* guard = static_cast<EventCallbackGuard*>(data))
    {
        guard->mpLock->Enter();
        // The owner is null once DetachGuard has run, and the kind check makes the downcast valid.
        // A destroy request changes nothing here, because the channel lets go of its sound itself
        // in LetGoProgrammerSound.
        if (type == HostAudio::kEventCallbackCreateProgrammerSound && guard->mpOwner &&
            guard->mpOwner->mKind == eEventDialog)
        {
            auto* props = static_cast<HostAudio::ProgrammerSoundProperties*>(parameters);
            props->sound = static_cast<EventDialogChannel*>(guard->mpOwner)->DeliverProgrammerSound();
        }
        guard->mpLock->Leave();
    }
    if (global)
        global->Leave();
    return HostAudio::kOk;
}

CriticalSection* NewLock()
{
    // Built in place on the engine heap, so it must go through DeleteLock, which runs the
    // destructor by hand, and not through plain delete.
    return new (Heap::Allocate(sizeof(CriticalSection))) CriticalSection(4000);
}
void DeleteLock(CriticalSection* lock)
{
    lock->~CriticalSection();
    Heap::Free(lock);
}

// Depth first: sub-groups, then the group's own channels.
HostAudio::Channel* FindMarkedChannel(HostAudio::ChannelGroup* group)
{
    if (!group)
        return nullptr;
    int32_t groups = 0;
    group->getNumGroups(&groups);
    for (int32_t i = 0; i < groups; ++i)
    {
        HostAudio::ChannelGroup* sub = nullptr;
        if (group->getGroup(i, &sub) == HostAudio::kOk)
            if (HostAudio::Channel* found = FindMarkedChannel(sub))
                return found;
    }
    int32_t channels = 0;
    group->getNumChannels(&channels);
    for (int32_t i = 0; i < channels; ++i)
    {
        HostAudio::Channel* channel = nullptr;
        HostAudio::Sound* sound = nullptr;
        void* data = nullptr;
        // The checks depend on their order, as each call uses the object the one before it
        // returned. DeliverProgrammerSound puts the marker on the sound it hands over.
        if (group->getChannel(i, &channel) == HostAudio::kOk && channel->getCurrentSound(&sound) == HostAudio::kOk &&
            sound && sound->getUserData(&data) == HostAudio::kOk && data == GetDialogSoundMarker())
            return channel;
    }
    return nullptr;
}
} // namespace

void* GetDialogSoundMarker() { return &sDialogMarker; }

// A second call keeps the existing lock, which a callback may be holding.
void CreateEventCallbackLock()
{
    if (!sEventCallbackLock)
        sEventCallbackLock = NewLock();
}

void DeleteEventCallbackLock()
{
    if (sEventCallbackLock)
        DeleteLock(sEventCallbackLock);
    sEventCallbackLock = nullptr;
}

// ---- EventChannel ----

EventChannel::EventChannel(Context* context, int32_t internalId, int32_t kind, const ChannelPlayParams& params, Symbol name)
    : Channel(context, internalId, kind, params, name)
{
    ResolveDescription();
}

EventChannel::~EventChannel() { ReleaseResources(); }

// Finds the description through the GUID registered for the name. Without a GUID, a studio system
// or a valid description the channel is marked failed and the pointer stays null, which
// CreateInstance checks.
void EventChannel::ResolveDescription()
{
    mpDescription = nullptr;
    const HostAudio::Guid* guid = GuidForEventName(*mpContext, mName);
    HostAudio::Studio::EventDescription* description = nullptr;
    if (!guid || !mpContext->mpStudioSystem ||
        mpContext->mpStudioSystem->getEventByID(guid, &description) != HostAudio::kOk || !description ||
        !description->isValid())
    {
        mbFailed = true;
        return;
    }
    mpDescription = description;
}

// A non-null handle is not enough: the studio system can invalidate an instance on its own, for
// example when its bank is unloaded.
bool EventChannel::HasValidInstance() { return mpInstance && mpInstance->isValid(); }

bool EventChannel::CreateInstance()
{
    // An existing valid instance is reused, so calling this again creates no second one.
    if (HasValidInstance())
        return true;
    if (!mpDescription || !mpDescription->isValid())
        return false;
    HostAudio::Studio::EventInstance* instance = nullptr;
    if (mpDescription->createInstance(&instance) != HostAudio::kOk || !instance)
        return false;
    mpInstance = instance;
    return true;
}

void EventChannel::Stop(bool immediate)
{
    if (!HasValidInstance())
        return;
    // A paused event does not advance, so a gentle stop would never finish; it is cut at once.
    if (immediate || IsHeldPaused())
    {
        mpInstance->stop(HostAudio::kStopImmediate);
        return;
    }
    HostAudio::Studio::CueInstance* cue = nullptr;
    mpInstance->getCueByIndex(0, &cue);
    HostAudio::Studio::ParameterInstance* trigger = nullptr;
    // The event's own way of ending comes first: a "Stop Trigger" parameter set to 1, else its
    // first cue, and only without either a stop with fade-out. The pointers stay null when the
    // lookup finds nothing.
    mpInstance->getParameter("Stop Trigger", &trigger);
    if (trigger)
        trigger->setValue(1.0f);
    else if (cue)
        cue->trigger();
    else
        mpInstance->stop(HostAudio::kStopAllowFadeOut);
}

float EventChannel::GetPosition()
{
    if (!HasValidInstance())
        return 0.0f;
    int32_t ms = 0;
    mpInstance->getTimelinePosition(&ms);
    return float(ms) * 0.001f;
}

float EventChannel::GetLength()
{
    // Taken from the description, so the length is known before an instance exists; it is 0 when
    // the event was not found.
    int32_t ms = 0;
    if (mpDescription && mpDescription->isValid())
        mpDescription->getLength(&ms);
    return float(ms) * 0.001f;
}

float EventChannel::GetAudibility()
{
    HostAudio::ChannelGroup* group = nullptr;
    float audibility = 0.0f;
    if (HasValidInstance() && mpInstance->getChannelGroup(&group) == HostAudio::kOk && group)
        group->getAudibility(&audibility);
    return audibility;
}

bool EventChannel::IsLooping()
{
    // Starts as true so that a missing description reads as not looping.
    bool oneshot = true;
    if (mpDescription && mpDescription->isValid())
        mpDescription->isOneshot(&oneshot);
    return !oneshot;
}

void EventChannel::Suspend()
{
    // The position is taken while the instance still plays, so the restart goes on from there.
    Channel::Suspend();
    ReleaseResources();
    // CreateInstance refuses to work until Resume has resolved the description again.
    mpDescription = nullptr;
}

void EventChannel::Resume()
{
    // Cleared before the lookup, which may set it again; the other way round a new failure would
    // be lost.
    mbFailed = false;
    ResolveDescription();
    mbSuspended = false;
}

// Position, parameters, volume, callback and pause state are all set before start(), so the first
// audio already has them and a dialog event's request for its voice finds the guard in place.
bool EventChannel::Start(float startSeconds)
{
    if (!CreateInstance())
        return true; // a failed creation shows up as not playing
    if (startSeconds > 0.0f)
        mpInstance->setTimelinePosition(int32_t(startSeconds * 1000.0f));
    const Vector3 placed = PlaceSound(*mpContext, Vector3(mParams.mPosition[0], mParams.mPosition[1], mParams.mPosition[2]),
                                      IgnoresPlayerOrigin());
    bool is3D = false;
    mpDescription->is3D(&is3D);
    if (is3D)
    {
        HostAudio::Attributes3D attributes;
        attributes.position = {placed.x, placed.y, placed.z};
        mpInstance->set3DAttributes(&attributes);
    }
    // Iterated as a copy, because SetEventParameter writes to mParameters itself.
    const std::map<Symbol, float> parameters = mParameters;
    for (const auto& [name, value] : parameters)
        SetEventParameter(name, value);
    ApplyVolume(mFades.GetFadeGain() * mParams.mVolume);
    // An earlier Start may have left a guard; it has to go before the pointer is overwritten.
    DetachGuard();
    mpGuard = static_cast<EventCallbackGuard*>(Heap::Allocate(sizeof(EventCallbackGuard)));
    new (mpGuard) EventCallbackGuard();
    mpGuard->mpOwner = this;
    mpGuard->mpLock = NewLock();
    // Set before the callback is registered, so that the first call already finds the guard.
    mpInstance->setUserData(mpGuard);
    mpInstance->setCallback(OnEvent, 0xFFFFFFFFu);
    // Applied before start(), so a channel that begins paused is not heard first.
    mpInstance->setPaused(mParams.mbPaused != 0);
    mpInstance->start();
    return true;
}

// Cuts the link between the instance and this channel. Taking the guard's lock waits for a
// delivery in progress, and the null owner makes later callbacks do nothing. Without a guard it
// returns at once.
void EventChannel::DetachGuard()
{
    EventCallbackGuard* guard = mpGuard;
    if (!guard)
        return;
    guard->mpLock->Enter();
    guard->mpOwner = nullptr;
    if (HasValidInstance())
        mpInstance->setUserData(nullptr);
    guard->mpLock->Leave();
    // Taken only after the guard's lock is released. OnEvent takes the global lock first and the
    // guard's second, so holding both here in the opposite order could deadlock.
    if (sEventCallbackLock)
        sEventCallbackLock->Enter();
    DeleteLock(guard->mpLock);
    Heap::Free(guard);
    if (sEventCallbackLock)
        sEventCallbackLock->Leave();
    mpGuard = nullptr;
}

// May run more than once, as when the dialog destructor and then the base destructor call it: both
// pointers are null after the first time.
void EventChannel::ReleaseResources()
{
    DetachGuard();
    if (mpInstance)
    {
        if (mpInstance->isValid())
            mpInstance->release();
        mpInstance = nullptr;
    }
}

// Reads the event's "IgnorePlayerOrigin" user property in whatever type it was authored. Non-zero
// numbers and true count as set, a string only if it equals "true" as a Symbol; a missing property
// means false.
bool EventChannel::IgnoresPlayerOrigin()
{
    if (!mpDescription || !mpDescription->isValid())
        return false;
    HostAudio::Studio::UserProperty property;
    if (mpDescription->getUserProperty("IgnorePlayerOrigin", &property) != HostAudio::kOk)
        return false;
    switch (property.type)
    {
    case HostAudio::Studio::kUserPropertyInteger:
        return property.intvalue != 0;
    case HostAudio::Studio::kUserPropertyBoolean:
        return property.boolvalue;
    case HostAudio::Studio::kUserPropertyFloat:
        return property.floatvalue != 0.0f;
    case HostAudio::Studio::kUserPropertyString:
        return Symbol(property.stringvalue ? property.stringvalue : "") == Symbol("true");
    }
    return false;
}

void EventChannel::Set3DPosition(const Vector3& position)
{
    // Stays false for 2D events, which are then left alone.
    bool is3D = false;
    if (!HasValidInstance() || mpDescription->is3D(&is3D) != HostAudio::kOk || !is3D)
        return;
    HostAudio::Attributes3D attributes;
    attributes.position = {position.x, position.y, position.z};
    mpInstance->set3DAttributes(&attributes);
}

void EventChannel::ApplyVolume(float volume)
{
    if (HasValidInstance())
        mpInstance->setVolume(volume);
}

void EventChannel::ApplyPaused(bool paused)
{
    if (HasValidInstance())
        mpInstance->setPaused(paused);
}

void EventChannel::SetEventParameter(Symbol name, float value)
{
    // Stored even without an instance, so that Start can apply values set before playback or kept
    // across a suspend.
    mParameters[name] = value;
    if (!HasValidInstance())
        return;
    int32_t count = 0;
    mpInstance->getParameterCount(&count);
    for (int32_t i = 0; i < count; ++i)
    {
        HostAudio::Studio::ParameterInstance* parameter = nullptr;
        HostAudio::Studio::ParameterDescription description;
        if (mpInstance->getParameterByIndex(i, &parameter) != HostAudio::kOk ||
            parameter->getDescription(&description) != HostAudio::kOk)
            continue;
        // Names are compared as Symbols, and a parameter whose type is not 0 is passed over even
        // if its name matches.
        if (description.type == 0 && SameName(description.name, name))
        {
            parameter->setValue(value);
            return;
        }
    }
}

void EventChannel::SetTimelinePosition(float seconds)
{
    if (!HasValidInstance())
        return;
    const int32_t ms = int32_t(seconds * 1000.0f);
    int32_t current = 0;
    mpInstance->getTimelinePosition(&current);
    // Compared in whole milliseconds, so 1.2504 s against a current 1250 ms causes no seek.
    if (current != ms)
        mpInstance->setTimelinePosition(ms);
}

bool EventChannel::IsPlaying()
{
    if (!HasValidInstance())
        return false;
    HostAudio::PlaybackState state = HostAudio::kPlaybackStopped;
    if (mpInstance->getPlaybackState(&state) != HostAudio::kOk)
        return false;
    // Stopping still counts as playing, so the channel is not taken as finished while its fade-out
    // is heard.
    return state == HostAudio::kPlaybackPlaying || state == HostAudio::kPlaybackSustaining ||
           state == HostAudio::kPlaybackStarting || state == HostAudio::kPlaybackStopping;
}

// ---- EventSnapshotChannel ----

EventSnapshotChannel::EventSnapshotChannel(Context* context, int32_t internalId, const ChannelPlayParams& params,
                                           Symbol name)
    : EventChannel(context, internalId, eEventSnapshot, params, name)
{
}

// Maps a volume of 0 to 1 onto the range of the event's "Intensity" parameter: with a range of 0
// to 100, 0.5 sets 50. A snapshot without that parameter is left as it is.
void EventSnapshotChannel::SetIntensity(float volume)
{
    if (!HasValidInstance())
        return;
    HostAudio::Studio::ParameterInstance* intensity = nullptr;
    HostAudio::Studio::ParameterDescription description;
    if (mpInstance->getParameter("Intensity", &intensity) != HostAudio::kOk || !intensity || !intensity->isValid() ||
        intensity->getDescription(&description) != HostAudio::kOk)
        return;
    intensity->setValue(description.minimum + (description.maximum - description.minimum) * volume);
}

// Ignores the start position and sets up no guard, since only dialog events have a sound to
// deliver.
bool EventSnapshotChannel::Start(float)
{
    if (!CreateInstance())
        return true;
    SetIntensity(mParams.mVolume);
    mpInstance->start();
    return true;
}

// Volume changes made to a snapshot channel alter how strongly the snapshot acts, not the loudness
// of a sound.
void EventSnapshotChannel::ApplyVolume(float volume) { SetIntensity(volume); }

// ---- EventDialogChannel ----

EventDialogChannel::EventDialogChannel(Context* context, int32_t internalId, const ChannelPlayParams& params, Symbol name,
                                       const SoundDataKey& voice, Symbol waveMapOwner, Symbol wave, float length)
    : EventChannel(context, internalId, eEventDialog, params, name), mVoice(voice), mWaveMapOwner(waveMapOwner),
      mWave(wave), mDialogLength(length)
{
    // A wave found in the wave maps supplies a bank entry name, which from then on takes
    // precedence over the voice key. The other methods test this name to know where the sound came
    // from.
    const WaveMapLookup& maps = context->mWaveMaps;
    String entry;
    if (maps.mFindWave && maps.mFindWave(maps.mpCache, waveMapOwner, wave, entry))
        mBankEntryName = entry;
    PrepareProgrammerSound();
}

EventDialogChannel::~EventDialogChannel()
{
    LetGoProgrammerSound();
    ReleaseResources();
}

bool EventDialogChannel::HasVoiceKey() const
{
    return !mVoice.mFile.IsEmpty() && (!mVoice.mLocation.IsEmpty() || mVoice.mbIsEvent);
}

// The voice has two possible sources. A bank entry is opened here and belongs to this channel,
// while a voice key takes a use of a sound kept by mSoundData. LetGoProgrammerSound has to give it
// back in the matching way.
void EventDialogChannel::PrepareProgrammerSound()
{
    if (!mBankEntryName.empty())
    {
        HostAudio::SoundInfo info;
        HostAudio::Sound* sound = nullptr;
        if (mpContext->mpStudioSystem &&
            mpContext->mpStudioSystem->getSoundInfo(mBankEntryName.c_str(), &info) == HostAudio::kOk &&
            mpContext->mpLowLevelSystem->createSound(info.name_or_data, info.mode | 0x10200, &info.exinfo, &sound) ==
                HostAudio::kOk &&
            sound)
        {
            mpProgrammerSound = sound;
            // The entry may be one sound inside a larger one; DeliverProgrammerSound uses this
            // index to pick it out.
            mSubSoundIndex = info.subsoundindex;
        }
        else
            mbFailed = true;
    }
    else if (HasVoiceKey())
    {
        mpContext->mSoundData.LoadSound(mVoice, eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
        // Null while the load is still running; BeginLoad fetches the sound again later.
        mpProgrammerSound = mpContext->mSoundData.GetReadySound(mVoice, false);
    }
    else
        mbFailed = true;
}

void EventDialogChannel::LetGoProgrammerSound()
{
    // A keyed sound goes back through mSoundData even if the pointer is still null, because the
    // use was taken when the load was requested. Only a bank sound is released directly.
    if (HasVoiceKey() && mBankEntryName.empty())
        mpContext->mSoundData.ReleaseUse(mVoice, true);
    else if (mpProgrammerSound)
        mpProgrammerSound->release();
    mpProgrammerSound = nullptr;
}

// Called from OnEvent with its locks held. Returns the sound the event should play, or null when
// there is none or it failed to open.
HostAudio::Sound* EventDialogChannel::DeliverProgrammerSound()
{
    HostAudio::Sound* sound = mpProgrammerSound;
    if (!sound)
        return nullptr;
    // A negative index means the sound is used whole.
    if (mSubSoundIndex >= 0)
    {
        HostAudio::Sound* sub = nullptr;
        HostAudio::Result r;
        // The sub-sound cannot be fetched until its parent has opened, so the request repeats
        // until the answer is something other than not ready.
        while ((r = sound->getSubSound(mSubSoundIndex, &sub)) == HostAudio::kErrNotReady)
        {
        }
        if (r != HostAudio::kOk || !sub)
            return nullptr;
        sound = sub;
    }
    HostAudio::OpenState state = HostAudio::kOpenError;
    const HostAudio::Result r = sound->getOpenState(&state, nullptr, nullptr, nullptr);
    if (r != HostAudio::kOk || state == HostAudio::kOpenError)
    {
        FormatSoundFailure(r);
        return nullptr;
    }
    // Placed on the sub-sound if there is one, since that is the sound FindMarkedChannel will see
    // on the playing channel.
    sound->setUserData(GetDialogSoundMarker());
    return sound;
}

// Reports how far the voice itself has played, not the event's timeline, which may have started
// earlier. Until a channel with the marked sound exists, the timeline position is used.
float EventDialogChannel::GetPosition()
{
    HostAudio::ChannelGroup* group = nullptr;
    if (mpInstance && mpInstance->getChannelGroup(&group) == HostAudio::kOk)
        if (HostAudio::Channel* channel = FindMarkedChannel(group))
        {
            uint32_t ms = 0;
            channel->getPosition(&ms, HostAudio::kTimeUnitMs);
            return float(ms) * 0.001f;
        }
    return EventChannel::GetPosition();
}

// Needed only for keyed voices, as a bank sound was already opened by PrepareProgrammerSound. The
// sound's real length replaces the one given at creation: 2500 ms becomes 2.5.
void EventDialogChannel::BeginLoad()
{
    if (!HasVoiceKey() || !mBankEntryName.empty())
        return;
    if (HostAudio::Sound* sound = mpContext->mSoundData.GetReadySound(mVoice, false))
    {
        mpProgrammerSound = sound;
        uint32_t ms = 0;
        if (sound->getLength(&ms, HostAudio::kTimeUnitMs) == HostAudio::kOk)
            mDialogLength = float(ms) * 0.001f;
    }
}

bool EventDialogChannel::IsReady() { return mpProgrammerSound && !IsLoading(); }

// Turns a load that went wrong into mbFailed: a bank sound is judged by its open state, a keyed
// one by what mSoundData reports.
void EventDialogChannel::UpdateLoad()
{
    if (!mBankEntryName.empty())
    {
        HostAudio::OpenState state = HostAudio::kOpenError;
        if (mpProgrammerSound && mpProgrammerSound->getOpenState(&state, nullptr, nullptr, nullptr) != HostAudio::kOk)
            state = HostAudio::kOpenError;
        if (!mpProgrammerSound || state == HostAudio::kOpenError)
            mbFailed = true;
    }
    else if (HasVoiceKey() && mpContext->mSoundData.HasFailed(mVoice))
        mbFailed = true;
}

bool EventDialogChannel::IsLoading()
{
    // Counting a suspended channel as loading keeps IsReady false until Resume.
    if (mbSuspended)
        return true;
    if (HasVoiceKey() && mBankEntryName.empty())
        return mpContext->mSoundData.GetReadySound(mVoice, false) == nullptr;
    // Nothing is being opened here; IsReady still says no, because it also needs the pointer.
    if (!mpProgrammerSound)
        return false;
    HostAudio::OpenState state = HostAudio::kOpenError;
    mpProgrammerSound->getOpenState(&state, nullptr, nullptr, nullptr);
    return state == HostAudio::kOpenLoading || state == HostAudio::kOpenConnecting ||
           state == HostAudio::kOpenBuffering || state == HostAudio::kOpenSeeking;
}

void EventDialogChannel::Suspend()
{
    // The base goes first: it notes the position and drops the instance before the sound that
    // instance plays is let go.
    EventChannel::Suspend();
    LetGoProgrammerSound();
}

void EventDialogChannel::Resume()
{
    PrepareProgrammerSound();
    EventChannel::Resume();
}

void EventDialogChannel::SetTimelinePosition(float seconds)
{
    // The voice plays on a channel of its own, so after the timeline that channel is moved to the
    // same time as well.
    EventChannel::SetTimelinePosition(seconds);
    HostAudio::ChannelGroup* group = nullptr;
    if (mpInstance && mpInstance->getChannelGroup(&group) == HostAudio::kOk)
        if (HostAudio::Channel* channel = FindMarkedChannel(group))
            channel->setPosition(uint32_t(seconds * 1000.0f), HostAudio::kTimeUnitMs);
}

bool EventDialogChannel::IsPlaying()
{
    if (!mpInstance)
        return false;
    HostAudio::PlaybackState state = HostAudio::kPlaybackStopped;
    // A stale handle makes this query fail, which reads as not playing.
    if (mpInstance->getPlaybackState(&state) != HostAudio::kOk)
        return false;
    return state == HostAudio::kPlaybackPlaying || state == HostAudio::kPlaybackSustaining ||
           state == HostAudio::kPlaybackStarting || state == HostAudio::kPlaybackStopping;
}

// Fills the part common to all kinds; the overrides start from it and set their own mEventKind,
// which must match the cases in CreateEventChannel.
PlaySoundEventDataPayload EventChannel::MakePlayPayload() const
{
    PlaySoundEventDataPayload p;
    p.mId = mParams.mId;
    p.mEvent = mName;
    p.mParams = mParams;
    p.mEventKind = 0;
    return p;
}

PlaySoundEventDataPayload EventSnapshotChannel::MakePlayPayload() const
{
    PlaySoundEventDataPayload p = EventChannel::MakePlayPayload();
    p.mEventKind = 1;
    return p;
}

PlaySoundEventDataPayload EventDialogChannel::MakePlayPayload() const
{
    PlaySoundEventDataPayload p = EventChannel::MakePlayPayload();
    p.mEventKind = 2;
    p.mVoiceFile = mVoice.mFile;
    p.mVoiceLocation = mVoice.mLocation;
    p.mWaveMapOwner = mWaveMapOwner;
    p.mWave = mWave;
    p.mDialogLength = mDialogLength;
    return p;
}

// Going through the payload gives the new channel a fresh internal id and a fresh event lookup,
// while the mId stays the same.
Ptr<Channel> EventChannel::Recreate() { return CreateEventChannel(*mpContext, MakePlayPayload()); }

Ptr<Channel> CreateEventChannel(Context& context, const PlaySoundEventDataPayload& p)
{
    Ptr<Channel> channel;
    switch (p.mEventKind)
    {
    case 0:
        channel = new EventChannel(&context, context.mChannelCounter++, eEvent, p.mParams, p.mEvent);
        break;
    case 1:
        channel = new EventSnapshotChannel(&context, context.mChannelCounter++, p.mParams, p.mEvent);
        break;
    case 2:
        channel = new EventDialogChannel(&context, context.mChannelCounter++, p.mParams, p.mEvent,
                                         {p.mVoiceFile, p.mVoiceLocation, false}, p.mWaveMapOwner, p.mWave,
                                         p.mDialogLength);
        break;
    // An unknown kind yields null and uses up no internal id.
    default:
        return nullptr;
    }
    // The payload's own id wins over the one inside its parameter record.
    channel->mParams.mId = p.mId;
    return channel;
}
} // namespace SoundSystemInternal::AudioThread
