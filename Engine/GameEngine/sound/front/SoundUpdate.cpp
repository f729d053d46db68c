// The main thread's sound frame: apply the audio thread's replies, reconcile the event-bank
// requests, update the playback modules and the scheduled playbacks, recompute every channel's
// mix and post what changed. It never waits for the audio thread: while the previous batch is
// untaken, the changes stay in their records for the next frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "animation/PlaybackController.h"
#include "core/SystemTimer.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/ResourceRoots.h"
#include "scene/Agent.h"
#include "scene/SceneSettings.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundModules.h"
#include "sound/front/SoundSystemImpl.h"
#include "streams/ResourceConcreteLocation.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
// Puts a message on the immediate queue, which is separate from the per-frame batch and so does
// not depend on that batch being taken. Nothing is published here: UpdateBankRequests publishes
// the queue once all its requests are written. A message that does not fit is reported and
// answered with false, so that the caller can keep its request.
bool PostImmediateMessage(State& state, const char* kind, const void* payload, uint32_t length)
{
    if (PostAudioMessage(state.mpAudio->mImmediateQueue, MessageKindSymbol(kind), payload, length))
        return true;
    ReportOverflow(state, kind);
    return false;
}

// An empty Symbol means that no location holds the resource. Callers must test for it, because
// they treat such a bank or voice file as one that cannot be found rather than one to retry.
Symbol LocationNameOf(Symbol resource)
{
    Ptr<ResourceConcreteLocation> location = LocateResource(resource);
    return location ? location->GetName() : Symbol();
}

// Posts one parameter if its dirty bit is set. A clean bit answers true, the same as a successful
// post, so callers can run through a list of bits and combine the answers. The bit is not cleared
// here; ClearChannelChanges does that once the whole record went out.
bool PostChannelParameter(State& state, int32_t id, const ChannelPlayParams& params, uint32_t bit)
{
    if (!(params.mDirty & bit))
        return true;
    ChangeChannelParameterPayload p;
    p.mId = id;
    p.mParameter = ChannelPlayParams::ParameterForBit(bit);
    p.mValue = params.ParameterValue(p.mParameter);
    return PostQueuedMessage(state, "ChangeChannelParameter", &p, sizeof(p));
}

bool PostEventParameter(State& state, int32_t id, Symbol name, float value)
{
    ChangeChannelEventParameterPayload p;
    p.mId = id;
    p.mName = name;
    p.mValue = value;
    return PostQueuedMessage(state, "ChangeChannelEventParameter", &p, sizeof(p));
}

// A counted copy of the loaded snapshot of that name for the audio thread; null when none is.
SoundBusSnapshot::Snapshot* CopyLoadedSnapshot(Symbol name)
{
    if (name.IsEmpty())
        return nullptr;
    Handle<SoundBusSnapshot::Snapshot> snapshot(name);
    if (!snapshot.IsLoaded())
        return nullptr;
    // The audio thread gets a copy and not the loaded object, so the main thread's resource and
    // the channel's snapshot have separate lifetimes.
    const SoundBusSnapshot::Snapshot* pLoaded = snapshot.GetObject();
    return pLoaded ? new SoundBusSnapshot::Snapshot(*pLoaded) : nullptr;
}

// The copy belongs to the audio thread once posted; one that did not fit is deleted here.
bool PostChannelSnapshot(State& state, int32_t id, SoundBusSnapshot::Snapshot* pSnapshot, float intensity)
{
    ChangeChannelSnapshotPayload p;
    p.mId = id;
    p.mpSnapshot = pSnapshot;
    p.mValue = intensity;
    if (PostQueuedMessage(state, "ChangeChannelSnapshot", &p, sizeof(p)))
        return true;
    // The payload carries only the raw pointer, so when the message is refused this function still
    // owns the copy. Deleting a null pointer is fine, which matters because PostMixChanges can
    // pass one.
    delete pSnapshot;
    return false;
}

// A playback waiting for its sound data's length: the controller takes it once it arrived.
void ApplyArrivedLength(SoundPlayData& data)
{
    if (PlaybackController* pc = data.mRequest.mpController.Get())
    {
        auto* pSound = static_cast<SoundData*>(data.mRequest.mSound.mHandle.GetObject());
        // A negative cached length means the length is not known yet. The pending flag then stays
        // set and the playback is tried again when further lengths arrive.
        if (pSound && pSound->GetCachedLength() >= 0.0f)
        {
            pc->SetLength(pSound->GetCachedLength());
            data.mRequest.mbLengthPending = 0;
        }
    }
    else
    {
        // Without a controller there is nobody to give the length to, so the wait ends.
        data.mRequest.mbLengthPending = 0;
    }
}

// Separates a start that can never succeed from one that only lacked room. FlushChannel turns
// NoRoom into false, which keeps the record's changes, while Failed counts as handled and leads to
// the record being erased.
enum class StartResult
{
    Posted,
    Failed,   // the channel never starts: removed at the end of the frame
    NoRoom,   // did not fit: tried again next frame
};

// Starts a playback of an event, a snapshot event or an event known only by name. It first settles
// which event and kind to ask for, then, where a spoken line may be attached, finds the line's
// audio, and only then posts, so that a Failed answer leaves nothing in the queue.
StartResult PostPlaySoundEventData(State& state, int32_t id, ChannelRecord& record)
{
    const SoundSchedulingRequest& request = record.mPlayData->mRequest;
    const SoundReference& sound = request.mSound;
    PlaySoundEventDataPayload p;
    p.mId = id;
    p.mParams = record.mParams;
    bool dialogTest = false;
    if (sound.IsSoundEvent())
    {
        p.mEvent = static_cast<SoundEventData*>(sound.mHandle.GetObject())->mEventName;
        dialogTest = true;
    }
    else if (sound.IsSnapshotEvent())
    {
        p.mEvent = static_cast<SoundEventSnapshotData*>(sound.mHandle.GetObject())->mEventName;
        p.mEventKind = 1;
    }
    else
    {
        p.mEvent = sound.mEventName.mEventName;
        // For an event given by name the reference itself tells the kind: 0 and 1 are passed on as
        // they are, 2 goes through the dialog test below, and any other value fails the start.
        const int32_t variant = sound.mEventName.mKind;
        if (variant == 0 || variant == 1)
            p.mEventKind = variant;
        else if (variant == 2)
            dialogTest = true;
        else
            return StartResult::Failed;
    }
    if (dialogTest)
    {
        // Either a language id or a voice file marks the playback as a spoken line. An event
        // object with neither is posted as an ordinary event, whereas a named event of kind 2 with
        // neither has no line to play and fails.
        if (request.mLanguageId != 0 || !request.mVoiceFile.IsEmpty())
        {
            p.mEventKind = 2;
            Symbol wave = request.mVoiceFile;
            if (wave.IsEmpty())
            {
                // An explicit voice file wins over the id. Without one the wave name is built from
                // the id, so id 1234 looks for "1234.wav".
                char text[24];
                std::snprintf(text, sizeof(text), "%d.wav", request.mLanguageId);
                wave = Symbol(text);
            }
            // The speaker's dialog banks first (while the speaker exists), then every owner's;
            // a line in no loaded bank plays its voice file.
            Agent* pSpeaker = request.mpAgent.Get();
            // The request's stored owner name stands in when the speaker agent no longer exists,
            // so the bank lookup still has an owner to start from.
            const Symbol owner = pSpeaker ? pSpeaker->mNameSymbol : request.mWaveMapOwner;
            const SoundBankWaveMapEntry* pEntry =
                state.mpWaveMapCache ? state.mpWaveMapCache->FindWave(owner, wave) : nullptr;
            if (pEntry)
            {
                p.mWaveMapOwner = owner;
                p.mWave = wave;
                p.mDialogLength = pEntry->fLengthSeconds;
            }
            else
            {
                // The line is in no loaded bank, so its wave must be found as a resource of its
                // own. If no location holds it the start fails, and the length is sent as zero
                // because only a bank entry supplies one here.
                const Symbol location = LocationNameOf(wave);
                if (location.IsEmpty())
                    return StartResult::Failed;
                p.mVoiceFile = wave;
                p.mVoiceLocation = location;
                p.mDialogLength = 0.0f;
            }
        }
        else if (sound.mKind == eSoundRef_NamedEvent)
        {
            return StartResult::Failed;
        }
    }
    if (!PostQueuedMessage(state, "PlaySoundEventData", &p, sizeof(p)))
        return StartResult::NoRoom;
    // A new channel is sent every event parameter the record holds, not just the changed ones,
    // because the play message does not include them. They have to follow that message, which
    // introduces the id they refer to.
    for (const auto& [name, value] : record.mEventParameters)
        if (!PostEventParameter(state, id, name, value))
            return StartResult::NoRoom;
    return StartResult::Posted;
}

// A sound-data playback: the audio thread keys the sound by its name and the location holding it.
StartResult PostPlaySoundData(State& state, int32_t id, ChannelRecord& record)
{
    const SoundSchedulingRequest& request = record.mPlayData->mRequest;
    auto* pData = static_cast<SoundData*>(request.mSound.mHandle.GetObject());
    if (!pData)
        return StartResult::Failed;
    PlaySoundDataPayload p;
    p.mId = id;
    p.mFile = pData->mName;
    p.mLocation = pData->GetLocationName();
    if (p.mFile.IsEmpty() || p.mLocation.IsEmpty())
        return StartResult::Failed;
    // The release flag is taken from the controller's voice flag at the moment of starting. A
    // request without a controller leaves the payload's default.
    if (PlaybackController* pController = request.mpController.Get())
        p.mbRelease = (pController->mFlags & PlaybackController::eFlagVoice) ? 1 : 0;
    p.mbStream = pData->IsStreamed() ? 1 : 0;
    p.mParams = record.mParams;
    if (!PostQueuedMessage(state, "PlaySoundData", &p, sizeof(p)))
        return StartResult::NoRoom;
    // The play message's parameters name the snapshot, but its content travels in a second message
    // that must come after the play message. When no snapshot of that name is loaded, nothing more
    // is sent.
    if (SoundBusSnapshot::Snapshot* pSnapshot = CopyLoadedSnapshot(record.mParams.mBusSnapshot))
        if (!PostChannelSnapshot(state, id, pSnapshot, record.mParams.mSnapshotIntensity))
            return StartResult::NoRoom;
    return StartResult::Posted;
}

// The audio thread gets its own copy of the definition, uncounted: the channel it makes takes it.
StartResult PostPlayAmbience(State& state, int32_t id, ChannelRecord& record)
{
    const SoundReference& sound = record.mPlayData->mRequest.mSound;
    auto* pDefinition = static_cast<SoundAmbience::AmbienceDefinition*>(sound.mHandle.GetObject());
    if (!pDefinition)
        return StartResult::Failed;
    PlayAmbiencePayload p;
    p.mId = id;
    p.mParams = record.mParams;
    p.mpDefinition = new SoundAmbience::AmbienceDefinition(*pDefinition);
    p.mName = sound.mHandle.GetObjectName();
    if (PostQueuedMessage(state, "PlayAmbience", &p, sizeof(p)))
        return StartResult::Posted;
    // The pointer never left this thread, so the copy is freed here. The next frame's attempt
    // makes a fresh one.
    delete p.mpDefinition;
    return StartResult::NoRoom;
}

// Chooses the play message from the kind of sound reference. A reference of none of these kinds
// fails, which removes the record instead of trying it every frame.
StartResult StartChannel(State& state, int32_t id, ChannelRecord& record)
{
    // A channel stopped before its start was posted, or whose play data was already let go, is
    // unknown to the audio thread. Failing the start drops it without sending either a play or a
    // stop message.
    if ((record.mParams.mDirty & ChannelPlayParams::eDirtyStop) || !record.mPlayData)
        return StartResult::Failed;
    const SoundReference& sound = record.mPlayData->mRequest.mSound;
    if (sound.IsSoundData())
        return PostPlaySoundData(state, id, record);
    if (sound.IsSoundEvent() || sound.IsSnapshotEvent() || sound.IsNamedEvent())
        return PostPlaySoundEventData(state, id, record);
    if (sound.IsAmbience())
        return PostPlayAmbience(state, id, record);
    return StartResult::Failed;
}
} // namespace

// Posts the part of a running channel's changes that comes from the mix. It returns true only if
// every needed message fitted, and it clears no dirty bits, so after a partial failure the whole
// record is sent again, including the messages that did fit.
bool PostMixChanges(State& state, int32_t id, ChannelRecord& record)
{
    const ChannelPlayParams& s = record.mParams;
    using P = ChannelPlayParams;
    // Most changes are a volume or a time: nothing of the mix's own to post.
    constexpr uint32_t kMixBits = P::eDirtyPitch | P::eDirtyReverb | P::eDirtyMinDistance | P::eDirtyMaxDistance |
                                  P::eDirtyLowPassCutoff | P::eDirtyHighPassCutoff | P::eDirtySurroundDirection |
                                  P::eDirtySurroundExtent | P::eDirtyLfe | P::eDirtyPan | P::eDirtyBus |
                                  P::eDirtySnapshot | P::eDirtySnapshotIntensity | P::eDirtyPanner |
                                  P::eDirtyLowPassOn | P::eDirtyHighPassOn;
    // (An intensity without a snapshot is not posted.)
    const uint32_t mixBits = s.mBusSnapshot.IsEmpty() ? kMixBits & ~uint32_t(P::eDirtySnapshotIntensity) : kMixBits;
    if (!(s.mDirty & mixBits))
        return true;
    // In each line below the post stands to the left of the && so that it runs even after an
    // earlier one failed. Written the other way round, the first refusal would skip all later
    // messages.
    bool ok = true;
    for (uint32_t bit : {P::eDirtyPitch, P::eDirtyReverb, P::eDirtyMinDistance, P::eDirtyMaxDistance,
                         P::eDirtyLowPassCutoff, P::eDirtyHighPassCutoff})
        ok = PostChannelParameter(state, id, s, bit) && ok;
    // Surround direction, extent and low-frequency send matter only to the surround panner, and
    // pan only to the ordinary one, so only the set belonging to the panner in use is posted.
    if (s.mbSurroundPanner)
    {
        for (uint32_t bit : {P::eDirtySurroundDirection, P::eDirtySurroundExtent, P::eDirtyLfe})
            ok = PostChannelParameter(state, id, s, bit) && ok;
    }
    else
    {
        ok = PostChannelParameter(state, id, s, P::eDirtyPan) && ok;
    }
    if (s.mDirty & P::eDirtyBus)
    {
        ChangeChannelBusPayload p;
        p.mId = id;
        p.mBus = s.mBus;
        ok = PostQueuedMessage(state, "ChangeChannelBus", &p, sizeof(p)) && ok;
    }
    // Unlike at the start of a channel, the message is posted even when the copy is null, so the
    // audio thread also hears of a change to no snapshot or to one that is not loaded.
    if (s.mDirty & P::eDirtySnapshot)
        ok = PostChannelSnapshot(state, id, CopyLoadedSnapshot(s.mBusSnapshot), s.mSnapshotIntensity) && ok;
    if ((s.mDirty & P::eDirtySnapshotIntensity) && !s.mBusSnapshot.IsEmpty())
        ok = PostChannelParameter(state, id, s, P::eDirtySnapshotIntensity) && ok;
    // Maps each on/off bit to the effect number used in the message: 0 for the panner, 1 for the
    // low-pass and 2 for the high-pass filter.
    const struct
    {
        uint32_t mBit;
        int32_t mEffect;
        uint8_t mValue;
    } effects[] = {{P::eDirtyPanner, 0, s.mbSurroundPanner}, {P::eDirtyLowPassOn, 1, s.mbLowPass},
                   {P::eDirtyHighPassOn, 2, s.mbHighPass}};
    for (const auto& e : effects)
        if (s.mDirty & e.mBit)
        {
            ChangeChannelEffectPayload p;
            p.mId = id;
            p.mEffect = e.mEffect;
            p.mbEnabled = e.mValue;
            ok = PostQueuedMessage(state, "ChangeChannelEffectEnabled", &p, sizeof(p)) && ok;
        }
    return ok;
}

// Sends one record's changes, with start and stop each taking precedence over all the rest. A
// failed start returns true with failedStart set, so FlushChannelChanges puts that record in both
// its flushed and its failed list.
bool FlushChannel(State& state, int32_t id, ChannelRecord& record, bool& failedStart)
{
    failedStart = false;
    ChannelPlayParams& s = record.mParams;
    using P = ChannelPlayParams;
    // The play message carries the complete parameters, so no single changes are sent in the same
    // frame. Testing start before stop lets StartChannel catch a record that has both bits.
    if (s.mDirty & P::eDirtyStart)
    {
        const StartResult r = StartChannel(state, id, record);
        failedStart = r == StartResult::Failed;
        return r != StartResult::NoRoom;
    }
    // Once a stop is asked for, other pending changes no longer matter and are not sent.
    if (s.mDirty & P::eDirtyStop)
    {
        ChannelIdPayload p;
        p.mId = id;
        return PostQueuedMessage(state, "StopChannel", &p, sizeof(p));
    }
    bool ok = true;
    if (s.mDirty & P::eDirtyPaused)
    {
        ChannelFlagPayload p;
        p.mId = id;
        p.mFlag = s.mbPaused;
        ok = PostQueuedMessage(state, "PauseChannel", &p, sizeof(p)) && ok;
    }
    if (s.mDirty & P::eDirtyLooped)
    {
        ChannelFlagPayload p;
        p.mId = id;
        p.mFlag = s.mbLooped;
        ok = PostQueuedMessage(state, "SetChannelLooped", &p, sizeof(p)) && ok;
    }
    for (uint32_t bit : {P::eDirtyTime, P::eDirtyVolume, P::eDirtyFinishThreshold})
        ok = PostChannelParameter(state, id, s, bit) && ok;
    ok = PostMixChanges(state, id, record) && ok;
    if (s.mDirty & P::eDirtyPosition)
    {
        ChangeChannel3dPositionPayload p;
        p.mId = id;
        std::memcpy(p.mPosition, s.mPosition, sizeof(p.mPosition));
        ok = PostQueuedMessage(state, "ChangeChannel3dPostion", &p, sizeof(p)) && ok;
    }
    // The list holds names only and the value is looked up now, so the latest value set is the one
    // sent. A name without a stored value is skipped.
    for (const Symbol& name : record.mChangedEventParameters)
    {
        auto it = record.mEventParameters.find(name);
        if (it != record.mEventParameters.end())
            ok = PostEventParameter(state, id, name, it->second) && ok;
    }
    return ok;
}

// Reconciles the load and unload requests gathered per owner with the banks noted as loaded, in
// four steps: cancel opposite requests, post the rest, publish them, then update the loaded sets.
// It runs even while the frame batch is untaken, since it uses the immediate queue.
void UpdateBankRequests(State& state)
{
    // Nothing asked: a dialog bank load (which asks nothing here) does not hold the banks unready.
    if (state.mBankLoadRequests.empty() && state.mBankUnloadRequests.empty())
    {
        state.mBankRequestsDone = true;
        return;
    }
    // A load and an unload of one bank for one owner in the same frame cancel out.
    for (auto it = state.mBankLoadRequests.begin(); it != state.mBankLoadRequests.end();)
    {
        auto unload = state.mBankUnloadRequests.find(it->first);
        if (unload != state.mBankUnloadRequests.end())
        {
            // Both differences are taken from the original sets before either is replaced. If an
            // owner asks to load {A, B} and to unload {B, C}, B drops out of both, leaving a load
            // of A and an unload of C.
            std::set<Symbol> load, drop;
            std::set_difference(it->second.begin(), it->second.end(), unload->second.begin(), unload->second.end(),
                                std::inserter(load, load.end()));
            std::set_difference(unload->second.begin(), unload->second.end(), it->second.begin(), it->second.end(),
                                std::inserter(drop, drop.end()));
            if (drop.empty())
                state.mBankUnloadRequests.erase(unload);
            else
                unload->second = std::move(drop);
            if (load.empty())
            {
                // The erase returns the next entry, so the loop continues without the increment at
                // its end, which would skip one.
                it = state.mBankLoadRequests.erase(it);
                continue;
            }
            it->second = std::move(load);
        }
        ++it;
    }

    // Requests whose message did not fit stay for the next frame; only what was posted (or
    // what no location holds, which never can be) counts as asked of the audio thread.
    std::map<Symbol, std::set<Symbol>> keptLoads, keptUnloads;
    for (const auto& [owner, banks] : state.mBankLoadRequests)
    {
        const std::set<Symbol>& loaded = state.mLoadedBanks[owner];
        for (const Symbol& bank : banks)
        {
            // A bank already noted for this owner is not asked for again. The request simply
            // disappears, as it is not added to the kept ones.
            if (loaded.count(bank))
                continue;
            const Symbol location = LocationNameOf(bank);
            if (location.IsEmpty())
                continue;
            BankRequestPayload p;
            p.mBank = bank;
            p.mLocation = location;
            p.mOwner = owner;
            if (!PostImmediateMessage(state, "LoadEventBank", &p, sizeof(p)))
                keptLoads[owner].insert(bank);
        }
    }
    for (const auto& [owner, banks] : state.mBankUnloadRequests)
    {
        // When the request covers exactly the banks noted for the owner, one message naming just
        // the owner replaces one per bank. With {A, B} loaded, unloading {A, B} takes one message,
        // while unloading {A} alone names the bank. If that one message does not fit, the whole
        // set is kept.
        auto loaded = state.mLoadedBanks.find(owner);
        if (loaded != state.mLoadedBanks.end() && loaded->second == banks)
        {
            BankRequestPayload p;
            p.mOwner = owner;
            if (!PostImmediateMessage(state, "UnloadEventBank", &p, sizeof(p)))
                keptUnloads[owner] = banks;
            continue;
        }
        for (const Symbol& bank : banks)
        {
            BankRequestPayload p;
            p.mBank = bank;
            p.mLocation = LocationNameOf(bank);
            p.mOwner = owner;
            if (!PostImmediateMessage(state, "UnloadEventBank", &p, sizeof(p)))
                keptUnloads[owner].insert(bank);
        }
    }
    // The audio thread is woken only if something was written and the publish succeeded.
    if (state.mpAudio->mImmediateQueue.mpWrite->mLength > 0 && PublishAudioMessages(state.mpAudio->mImmediateQueue))
        state.mpAudio->mWakeEvent.Set();

    // The loaded sets change only after all posting, so the comparisons above see them as they
    // were before this frame. They record what was asked of the audio thread, not what it has
    // finished loading.
    for (const auto& [owner, banks] : state.mBankLoadRequests)
    {
        std::set<Symbol>& loaded = state.mLoadedBanks[owner];
        auto kept = keptLoads.find(owner);
        for (const Symbol& bank : banks)
            if (kept == keptLoads.end() || !kept->second.count(bank))
                loaded.insert(bank);
    }
    for (const auto& [owner, banks] : state.mBankUnloadRequests)
    {
        std::set<Symbol>& loaded = state.mLoadedBanks[owner];
        auto kept = keptUnloads.find(owner);
        for (const Symbol& bank : banks)
            if (kept == keptUnloads.end() || !kept->second.count(bank))
                loaded.erase(bank);
    }
    state.mBankLoadRequests = std::move(keptLoads);
    state.mBankUnloadRequests = std::move(keptUnloads);
    // Any request kept for lack of room holds this flag false until a later frame manages to post
    // it.
    state.mBankRequestsDone = state.mBankLoadRequests.empty() && state.mBankUnloadRequests.empty();
}

void PurgeStaleSoundData(State& state)
{
    AudioThread::Context& audio = *state.mpAudio;
    if (!audio.mpThread)
        return;
    // The sound data table belongs to the audio thread, so it is touched only while that thread is
    // parked. The returned lock must go back through ResumeAudioThread, or the thread would stay
    // parked; a null result means the purge is not done.
    if (CriticalSection* lock = AudioThread::ParkAudioThread(audio))
    {
        audio.mSoundData.PurgeStaleEntries();
        AudioThread::ResumeAudioThread(lock);
    }
}

bool FlushBuses(State& state)
{
    // With the event system active no bus parameter is posted and the dirty bits are left as they
    // are. This counts as success.
    if (state.mEventSystemActive)
        return true;
    bool ok = true;
    for (auto& [symbol, bus] : state.mBuses)
    {
        const struct
        {
            uint32_t mBit;
            int32_t mParameter;
            float mValue;
        } changes[] = {{Bus::eDirtyVolume, 1, bus.mVolume},
                       {Bus::eDirtyReverb, 2, bus.mReverbWetLevel},
                       {Bus::eDirtyLowPass, 3, bus.mLowPassCutoff},
                       {Bus::eDirtyHighPass, 4, bus.mHighPassCutoff}};
        // Collects the bits whose message was refused, and these become the bus's new dirty mask.
        // If volume and reverb changed and only the reverb message did not fit, just the reverb
        // bit remains for the next frame.
        uint32_t kept = 0;
        for (const auto& c : changes)
            if (bus.mDirty & c.mBit)
            {
                ChangeBusParameterPayload p;
                p.mBus = bus.mSymbol;
                p.mParameter = c.mParameter;
                p.mValue = c.mValue;
                if (!PostQueuedMessage(state, "ChangeBusParameter", &p, sizeof(p)))
                {
                    kept |= c.mBit;
                    ok = false;
                }
            }
        bus.mDirty = kept;
    }
    return ok;
}

bool FlushUserControls(State& state)
{
    bool ok = true;
    for (int32_t control = 0; control < 5; ++control)
    {
        Bus* pBus = state.mUserControlBuses[control];
        if (!pBus)
            continue;
        const float volume = state.mUserControlVolumes[control];
        // The bus remembers the volume last posted, so the comparison is with what was sent and
        // not with the previous frame. A move from 0.5 to 0.5000005 is below the tolerance and
        // sends nothing. After a refused message the stored value stays old, which makes the next
        // frame try again.
        if (std::fabs(volume - pBus->mUserControlVolume) > 0.000001f)
        {
            UserControlVolumePayload p;
            p.mUserControl = control;
            p.mVolume = volume;
            if (PostQueuedMessage(state, "AdjustUserControlVolume", &p, sizeof(p)))
                pBus->mUserControlVolume = volume;
            else
                ok = false;
        }
    }
    if (Bus* pVoice = state.mUserControlBuses[2])
    {
        // An installed callback takes the place of the preference. As with the volumes, the
        // override flag on the bus is updated only once the message was accepted.
        const bool mute = state.mpMuteVoices ? state.mpMuteVoices() : GameEngine::GetPrefValues().mMuteVoices;
        if (mute != pVoice->mbMuteOverride)
        {
            UserControlMutePayload p;
            p.mUserControl = 2;
            p.mbMute = mute ? 1 : 0;
            if (PostQueuedMessage(state, "OverrideMuteUserControlBus", &p, sizeof(p)))
                pVoice->mbMuteOverride = mute;
            else
                ok = false;
        }
    }
    return ok;
}

// Each output is the product of the audio mix, the player's volume and the scene's level, so a
// zero in any of them silences the control. A mix of 0.5, a player volume of 0.8 and a scene level
// of 0.5 give 0.2. The results are not clamped.
void ComputeUserControlVolumes(const EnginePrefValues& prefs, const float sceneLevels[5], bool fileOrEvents,
                               float out[5])
{
    if (fileOrEvents)
    {
        out[0] = prefs.mVolumeMaster;
        out[1] = prefs.mVolumeMusic;
        out[2] = out[3] = out[4] = 1.0f;
        return;
    }
    out[0] = prefs.mAudioMixMaster * prefs.mVolumeMaster * sceneLevels[SceneAudio::eLevel_Master];
    out[1] = prefs.mAudioMixMusic * sceneLevels[SceneAudio::eLevel_Music] * prefs.mVolumeMusic;
    out[2] = prefs.mAudioMixVoice * sceneLevels[SceneAudio::eLevel_Voice] * prefs.mVolumeVoice;
    out[3] = prefs.mAudioMixAmbient * sceneLevels[SceneAudio::eLevel_Ambient] * prefs.mVolumeAmbient;
    out[4] = prefs.mAudioMixSound * sceneLevels[SceneAudio::eLevel_SFX] * prefs.mVolumeSound;
}

bool UpdateUserControlVolumes(State& state)
{
    float levels[SceneAudio::eLevel_Count];
    for (int32_t i = 0; i < SceneAudio::eLevel_Count; ++i)
        levels[i] = SceneAudio::GetLevel(i);
    ComputeUserControlVolumes(GameEngine::GetPrefValues(), levels, state.mBusesFromFile || state.mEventSystemActive,
                              state.mUserControlVolumes);
    return FlushUserControls(state);
}

// Must run on the main thread's own playbacks in two passes, because a waiting playback is reached
// either through its scheduler or through an ambience or music entry's channel. Only sound data is
// considered, as ApplyArrivedLength casts the handle's object to that type.
void ApplyArrivedSoundLengths(State& state)
{
    // Lengths that arrived reach the controllers of playbacks still waiting for them.
    if (!state.mLengthsArrived)
        return;
    for (auto& [id, scheduler] : state.mSchedulers)
    {
        SoundPlayData* pData = scheduler.mPlayData.Get();
        if (!pData || !pData->mRequest.mbLengthPending || pData->mRequest.mSound.mKind != eSoundRef_SoundData)
            continue;
        ApplyArrivedLength(*pData);
    }
    // Music playbacks have no scheduler: their channels wait the same way.
    for (SceneSoundSystem* pSystem : {&state.mAmbience, &state.mMusic})
        for (const SceneSoundSystem::Entry& e : pSystem->mActive)
        {
            // A negative channel id means the entry has no channel, and an id may also refer to a
            // record already erased. Both end in a null play data pointer and are passed over.
            auto it = e.mChannelId >= 0 ? state.mChannels.find(e.mChannelId) : state.mChannels.end();
            SoundPlayData* pData = it != state.mChannels.end() ? it->second.mPlayData.Get() : nullptr;
            if (pData && pData->mRequest.mbLengthPending && pData->mRequest.mSound.mKind == eSoundRef_SoundData)
                ApplyArrivedLength(*pData);
        }
    // The flag is lowered even if some playbacks still wait. Their own pending flags survive, and
    // the next arrival brings them back here.
    state.mLengthsArrived = false;
}

void CollectChangedChannels(State& state, std::vector<std::pair<int32_t, ChannelRecord*>>& changed)
{
    // The clock and time scale are read once, before the mix, so that all records of this frame
    // are computed for the same instant.
    state.mFrameTicks = SystemTimer::GetTicks();
    state.mFrameTimeScale = FrameClock::GetTimeScale();
    MixChannels(state, changed);
}

void FlushChannelChanges(State& state, const std::vector<std::pair<int32_t, ChannelRecord*>>& changed,
                         std::vector<std::pair<int32_t, ChannelRecord*>>& flushed, std::vector<int32_t>& failed)
{
    flushed.clear();
    failed.clear();
    // Nothing erases a record between the mix and the clearing.
    for (const auto& [id, pRecord] : changed)
    {
        bool failedStart = false;
        // A channel whose messages did not all fit keeps its changes for the next frame.
        if (FlushChannel(state, id, *pRecord, failedStart))
            flushed.emplace_back(id, pRecord);
        else
            UnsettleChannel(state, *pRecord); // its kept changes are collected again next frame
        if (failedStart)
            failed.push_back(id);
    }
}

// Only records whose messages all fitted come here. Clearing any other record would lose changes
// the audio thread never received.
void ClearChannelChanges(const std::vector<std::pair<int32_t, ChannelRecord*>>& flushed)
{
    for (const auto& [id, pRecord] : flushed)
    {
        pRecord->mParams.mDirty = 0;
        pRecord->mChangedEventParameters.clear();
    }
}

void RemoveFailedChannels(State& state, const std::vector<int32_t>& failed)
{
    for (int32_t id : failed)
        EraseChannel(state, id);
}

// Runs one sound frame. Replies and bank requests are handled every frame, but everything from the
// arrived lengths on happens only when the audio thread has taken the last batch. Until then dirty
// bits and arrival flags stay set and are picked up by a later frame.
void SoundMainThreadUpdate(State& state)
{
    if (state.mDisabled)
        return;
    state.mbOverflowReported = false;
    // A reply handler can change the state, including disabling sound, which is why the disabled
    // flag is tested again right afterwards.
    DispatchReplies(state);
    if (state.mDisabled)
        return;

    PostQueuedMessage(state, "Heartbeat", nullptr, 0);
    UpdateBankRequests(state);
    if (!IsHandOffFree(state.mpAudio->mQueue))
        return;

    // Lengths, modules, bank maps, scene sounds and schedulers all come before the mix, so
    // whatever they change in a record is collected and posted in this same frame.
    ApplyArrivedSoundLengths(state);
    UpdatePlaybackModules();
    LoadSoundEventBankMaps(state);
    state.mAmbience.Update(state);
    state.mMusic.Update(state);
    UpdateSchedulers(state);

    std::vector<std::pair<int32_t, ChannelRecord*>>& changed = state.mChangedRecords;
    CollectChangedChannels(state, changed);

    Scene* pScene = CurrentSoundScene();
    // Listener, reverb, buses and user volumes are posted ahead of the channels, so if the batch
    // fills up it is mainly channel changes that wait, and those are kept in their records.
    UpdateListener(state, pScene);
    if (state.mEventSystemActive)
        UpdateReverbSnapshot(state, pScene);
    else
        UpdateReverb(state, pScene);

    FlushBuses(state);
    UpdateUserControlVolumes(state);

    std::vector<std::pair<int32_t, ChannelRecord*>>& flushed = state.mFlushedRecords;
    std::vector<int32_t>& failed = state.mFailedIds;
    FlushChannelChanges(state, changed, flushed, failed);
    PublishFrameBatch(*state.mpAudio);

    if (state.mResyncSoundDataPending)
    {
        PurgeStaleSoundData(state);
        state.mResyncSoundDataPending = false;
    }
    // Clearing must come before removal: a channel whose start failed is in both lists, and the
    // flushed list holds pointers to records that the removal erases.
    ClearChannelChanges(flushed);
    RemoveFailedChannels(state, failed);
    // Channels created between frames (by play calls) read the clock themselves.
    state.mFrameTicks = 0;
}
} // namespace SoundSystemInternal::MainThread
