/*
 * Keeps the audio thread's opened sounds by key, counts who uses them, and frees them once nobody
 * does. LoadSound starts a non-blocking open, OnSoundOpened turns the entry ready or failed, and
 * GetReadySound then hands out the playable sound. Uses are held by channels, length queries and
 * retention records, the last made by preloads and ended by time, batch age or memory pressure. A
 * sound the host is still busy with cannot be freed on the spot, so it waits in a deferred list.
 * Update polls that list, erases released entries and moves the preload queues on, so it has to
 * run regularly.
 */
#include "sound/audio/SoundDataStore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/SystemTimer.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceRoots.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"
#include "streams/ResourceConcreteLocation.h"

namespace SoundSystemInternal::AudioThread
{
namespace
{
constexpr uint32_t kStreamMode = 0x0A01008A;
constexpr uint32_t kSampleMode = 0x0A01020A;
constexpr uint32_t kProbeMode = 0x00012080;

// A failed query counts as an open error, so code that waits for "ready or error" comes to an end.
HostAudio::OpenState OpenStateOf(HostAudio::Sound* sound)
{
    HostAudio::OpenState state = HostAudio::kOpenError;
    if (sound->getOpenState(&state, nullptr, nullptr, nullptr) != HostAudio::kOk)
        return HostAudio::kOpenError;
    return state;
}

// The diagnostic is composed and dropped, as everywhere in the sound code.
void FormatSoundDataFailure(HostAudio::Result result)
{
    char text[64];
    std::snprintf(text, sizeof(text), "FMOD Sound call failed with error code %d.\n", int(result));
    (void)text;
}

HostAudio::Result OnSoundOpened(HostAudio::Sound* sound, HostAudio::Result)
{
    void* data = nullptr;
    sound->getUserData(&data);
    auto* entry = static_cast<SoundDataEntry*>(data);
    // The entry is null once ReleaseSound has cleared the user data, and an entry that has left
    // the opening state, for example to await release, must not be turned ready again.
    if (!entry || entry->mState != eSoundData_Opening)
        return HostAudio::kOk;
    HostAudio::OpenState state = HostAudio::kOpenError;
    const HostAudio::Result r = sound->getOpenState(&state, nullptr, nullptr, nullptr);
    if (r != HostAudio::kOk)
        entry->mState = r == HostAudio::kErrMemory ? eSoundData_LoadAgain : eSoundData_Failed;
    else if (state == HostAudio::kOpenError)
        entry->mState = eSoundData_Failed;
    else
    {
        HostAudio::Sound* playable = sound;
        // A sound file can be a container, in which case the first sub sound is what gets played.
        // With no sub sounds, or if fetching one fails, the opened sound itself stays the playable
        // one. A whole-sound load skips this and keeps the container.
        if (!entry->mbWholeSound)
        {
            int32_t count = 0;
            HostAudio::Result c;
            while ((c = sound->getNumSubSounds(&count)) == HostAudio::kErrNotReady)
            {
            }
            if (c != HostAudio::kOk)
                FormatSoundDataFailure(c);
            else if (count > 0)
            {
                HostAudio::Sound* sub = nullptr;
                HostAudio::Result s;
                while ((s = sound->getSubSound(0, &sub)) == HostAudio::kErrNotReady)
                {
                }
                if (s == HostAudio::kOk && sub)
                    playable = sub;
                else
                    FormatSoundDataFailure(s);
            }
        }
        entry->mpPlayable = playable;
        entry->mState = eSoundData_Ready;
    }
    if (!entry->mpPlayable)
        entry->mState = eSoundData_Failed;
    return HostAudio::kOk;
}

void ReleaseSound(HostAudio::Sound* sound)
{
    // Cleared first, so a callback that arrives during or after the release cannot reach an entry
    // that may already be erased.
    sound->setUserData(nullptr);
    sound->release();
}
} // namespace

// Expiry times are compared with this clock in Update, so whoever sets an expiry must measure on
// the same one.
float GetSoundDataClock()
{
    const ObjectCacheEnvironment& environment = ObjectCache::GetEnvironment();
    if (environment.GetSeconds)
        return float(environment.GetSeconds());
    return float(double(SystemTimer::GetTicks()) * SystemTimer::GetSecondsPerTick());
}

// Returns false and leaves the entry untouched while the host is still working on the sound; the
// caller then has to defer it. An entry without a sound is released at once. The entry stays in
// the map as released until Update erases it.
bool SoundDataEntry::TryRelease()
{
    if (mpSound)
    {
        const HostAudio::OpenState state = OpenStateOf(mpSound);
        if (state != HostAudio::kOpenReady && state != HostAudio::kOpenError)
            return false;
        ReleaseSound(mpSound);
    }
    mpSound = nullptr;
    mpPlayable = nullptr;
    mState = eSoundData_Released;
    return true;
}

// The forceful counterpart of TryRelease: it does not refuse, so the entry is empty when it
// returns. It serves teardown, where nothing may be left waiting.
void SoundDataEntry::StopAndRelease()
{
    bool stoppedAny = false;
    if (mpOwner && mpOwner->mpLowLevelSystem && (mpSound || mpPlayable))
    {
        for (int32_t i = 0; i < HostAudio::System::kChannelCount; ++i)
        {
            HostAudio::Channel* channel = nullptr;
            HostAudio::Sound* current = nullptr;
            if (mpOwner->mpLowLevelSystem->getChannel(i, &channel) != HostAudio::kOk || !channel ||
                channel->getCurrentSound(&current) != HostAudio::kOk)
                continue;
            // A channel may report the container or its sub sound, so both are compared.
            if (current && (current == mpSound || current == mpPlayable))
            {
                channel->stop();
                stoppedAny = true;
            }
        }
    }
    if (stoppedAny)
    {
        // A sound whose channel was just stopped may need host updates to settle, so the system is
        // pumped here until the sound is ready or in error. This blocks the audio thread for that
        // time.
        while (mpSound)
        {
            const HostAudio::OpenState state = OpenStateOf(mpSound);
            if (state == HostAudio::kOpenReady || state == HostAudio::kOpenError)
            {
                ReleaseSound(mpSound);
                break;
            }
            mpOwner->mpStudioSystem->update();
        }
    }
    else if (mpSound)
        ReleaseSound(mpSound);
    mpSound = nullptr;
    mpPlayable = nullptr;
    mState = eSoundData_Released;
}

SoundDataEntry* SoundDataStore::FindEntry(const SoundDataKey& key)
{
    auto it = mSounds.find(key);
    return it == mSounds.end() ? nullptr : &it->second;
}

const RetentionRecord* SoundDataStore::FindRetention(const SoundDataKey& key) const
{
    auto it = mRetention.find(key);
    return it == mRetention.end() ? nullptr : &it->second;
}

void SoundDataStore::CancelDeferredRelease(const SoundDataKey& key)
{
    // Removes all occurrences of the key, so a key that was queued twice does not linger.
    std::erase(mDeferredRelease, key);
}

void SoundDataStore::EraseEntry(std::map<SoundDataKey, SoundDataEntry>::iterator it)
{
    // The key is read from the map node, so the node is erased last.
    CancelDeferredRelease(it->first);
    it->second.StopAndRelease();
    mSounds.erase(it);
}

// Opens the sound, or adds to an entry that is already open. The sample and stream kinds count a
// use for the caller; the preload kinds do not. A batch other than -1 adds a retention record that
// holds one use of its own and is returned; otherwise the result is null. Example: a preload in
// batch 7 gives 1 use, a channel's load makes it 2, and the channel's release leaves 1 until the
// record ends.
RetentionRecord* SoundDataStore::LoadSound(const SoundDataKey& key, int32_t kind, bool wholeSound, float priority,
                                           float expiry, int32_t batch)
{
    const bool stream = kind == eSoundLoad_Stream || kind == eSoundLoad_PreloadStream;
    const bool counted = kind == eSoundLoad_Sample || kind == eSoundLoad_Stream;
    if (SoundDataEntry* existing = FindEntry(key))
    {
        const bool deferred = std::find(mDeferredRelease.begin(), mDeferredRelease.end(), key) != mDeferredRelease.end();
        // Data asked for again before its deferred release has run is taken back instead of being
        // opened a second time.
        if (existing->mState == eSoundData_AwaitingRelease || deferred)
        {
            CancelDeferredRelease(key);
            existing->mState = existing->mpPlayable ? eSoundData_Ready : eSoundData_Opening;
        }
        if (existing->mpSound)
        {
            if (counted)
                ++existing->mUses;
            if (batch == -1)
                return nullptr;
            auto found = mRetention.find(key);
            // A record takes its use once, when it is made. Further preloads of the same key just
            // renew it, so one ReleaseRetention is enough to undo them.
            if (found == mRetention.end())
            {
                found = mRetention.emplace(key, RetentionRecord()).first;
                ++existing->mUses;
            }
            found->second.mBatch = batch;
            // The later time wins: an expiry of 20 kept against a new 12 stays 20.
            found->second.mExpiry = std::max(expiry, found->second.mExpiry);
            found->second.mPriority = priority;
            return &found->second;
        }
        CancelDeferredRelease(key);
    }
    mSounds[key].mKey = key;
    // Lets expired data go before more memory is taken. When this load comes from a preload inside
    // Update, the busy flag makes the call return at once.
    Update();
    // The update erases released entries (this one too, when it was let go earlier in the turn)
    // and may itself have opened the file from a preload: look the entry up again.
    SoundDataEntry& entry = mSounds[key];
    entry.mKey = key;
    // The repeated call finds an entry with a sound and ends in the branch above, so it goes one
    // level deep.
    if (entry.mpSound)
        return LoadSound(key, kind, wholeSound, priority, expiry, batch);
    entry.mpOwner = mpContext;
    entry.mbStream = stream;
    entry.mbWholeSound = wholeSound;
    // Set before createSound, because the open callback ignores entries in other states and may
    // run before that call returns.
    entry.mState = eSoundData_Opening;

    HostAudio::System* low = mpContext->mpLowLevelSystem;
    HostAudio::Sound* sound = nullptr;
    HostAudio::Result r = HostAudio::kErrInitialization;
    if (low)
    {
        HostAudio::CreateSoundExInfo info;
        info.cbsize = 140;
        info.suggestedsoundtype = 6;
        info.nonblockcallback = OnSoundOpened;
        // The host keeps this address until the sound is released, so the entry must not move. A
        // std::map leaves its nodes in place when others are added or erased; a container that
        // relocates its elements would break the callback.
        info.userdata = &entry;
        r = low->createSound(BankPath(key.mLocation, key.mFile).c_str(), stream ? kStreamMode : kSampleMode, &info,
                             &sound);
    }
    RetentionRecord* record = nullptr;
    // The record is made before the outcome is known, so a failed open also stays on file until
    // its record ends.
    if (batch != -1)
    {
        RetentionRecord& kept = mRetention[key];
        kept = RetentionRecord{priority, expiry, batch};
        ++entry.mUses;
        record = &kept;
    }
    if (r == HostAudio::kOk && sound)
    {
        if (counted)
            ++entry.mUses;
        entry.mpSound = sound;
    }
    else
    {
        if (sound)
            ReleaseSound(sound);
        // A refused open would leave the entry opening for ever: it ends as failed.
        entry.mState = eSoundData_Failed;
    }
    return record;
}

// Null means not loaded, still opening, failed or awaiting release; HasFailed tells the failure
// apart. The result may be a sub sound owned by the entry's container, so callers must not release
// it.
HostAudio::Sound* SoundDataStore::GetReadySound(const SoundDataKey& key, bool countUse)
{
    SoundDataEntry* entry = FindEntry(key);
    if (!entry || entry->mState != eSoundData_Ready)
        return nullptr;
    if (countUse)
        ++entry->mUses;
    return entry->mpPlayable;
}

bool SoundDataStore::HasFailed(const SoundDataKey& key)
{
    SoundDataEntry* entry = FindEntry(key);
    // A key without an entry has not failed, it just was not loaded.
    return entry && entry->mState == eSoundData_Failed;
}

bool SoundDataStore::NeedsLoadAgain(const SoundDataKey& key)
{
    SoundDataEntry* entry = FindEntry(key);
    return entry && entry->mState == eSoundData_LoadAgain;
}

void SoundDataStore::ReleaseUse(const SoundDataKey& key, bool dropAtZero)
{
    // Event data is not counted here: the host's event description is told to unload its samples.
    if (key.mbIsEvent)
    {
        const HostAudio::Guid* guid = GuidForEventName(*mpContext, key.mFile);
        HostAudio::Studio::EventDescription* description = nullptr;
        if (guid && mpContext->mpStudioSystem &&
            mpContext->mpStudioSystem->getEventByID(guid, &description) == HostAudio::kOk && description)
        {
            description->unloadSampleData();
            int32_t state = 0;
            description->getSampleLoadingState(&state);
        }
        return;
    }
    SoundDataEntry* entry = FindEntry(key);
    if (!entry)
        return;
    // Never below 0: an extra release must not take a use a channel still holds.
    if (entry->mUses > 0)
        --entry->mUses;
    // Without dropAtZero the entry stays open at 0 uses, so the next LoadSound for the key finds
    // it without opening the file again.
    if (entry->mUses == 0 && dropAtZero)
        DropEntry(*entry);
}

// Frees the entry now or hands it to the deferred pass. Cancelling first keeps the key from
// standing in that list twice. While it waits, GetReadySound no longer gives the sound out.
void SoundDataStore::DropEntry(SoundDataEntry& entry)
{
    CancelDeferredRelease(entry.mKey);
    if (!entry.TryRelease())
    {
        entry.mState = eSoundData_AwaitingRelease;
        mDeferredRelease.push_back(entry.mKey);
    }
}

// Gives back the use a record held; the caller has already erased the record. At 0 uses the entry
// is dropped without asking, unlike in ReleaseUse. If a channel also holds the sound, 2 goes to 1
// and the data stays.
void SoundDataStore::ReleaseRetention(const SoundDataKey& key)
{
    if (key.mbIsEvent)
    {
        ReleaseUse(key, false);
        return;
    }
    SoundDataEntry* entry = FindEntry(key);
    if (!entry)
        return;
    if (entry->mUses > 0)
        --entry->mUses;
    if (entry->mUses == 0)
        DropEntry(*entry);
}

// Just notes the request; the file is touched in a later Update. The same key may be queued twice,
// as LoadSound merges the second request into the existing record.
void SoundDataStore::QueueSoundPreload(int32_t batch, Symbol file, Symbol location, float priority, float expiry)
{
    SoundPreload request;
    request.mKey = {file, location, false};
    request.mPriority = priority;
    request.mExpiry = expiry;
    request.mBatch = batch;
    mSoundQueue.push_back(request);
    mbSoundQueueUnsorted = true;
}

void SoundDataStore::QueueEventPreload(int32_t batch, Symbol event, float priority, float expiry)
{
    EventPreload request;
    request.mEvent = event;
    request.mPriority = priority;
    request.mExpiry = expiry;
    request.mBatch = batch;
    mEventQueue.push_back(request);
    mbEventQueueUnsorted = true;
}

// The passes build on each other: ended records feed the deferred list, the deferred pass marks
// entries released, those are erased, and new preloads come after the memory has been given back.
void SoundDataStore::Update()
{
    // LoadSound calls Update and the preload pass calls LoadSound, so without this guard the two
    // would re-enter each other in the middle of a pass.
    if (mbBusy)
        return;
    mbBusy = true;
    int32_t current = 0, maximum = 0;
    HostAudio::Memory_GetStats(&current, &maximum, false);
    const int64_t use = std::max<int64_t>(current, GetSoundPoolUse());
    const float now = GetSoundDataClock();
    const int32_t batchNow = ResourceClock::GetPreloadBatch();

    for (auto it = mRetention.begin(); it != mRetention.end();)
    {
        const RetentionRecord& r = it->second;
        // A negative expiry means no time limit, but age by batch applies to it as well. With
        // batch 7 current, records of 6 and 7 stay and those of 5 go.
        if ((r.mExpiry >= 0.0f && r.mExpiry < now) || r.mBatch < batchNow - 1)
        {
            // Copied because the erase destroys the record's key, which the release still needs.
            const SoundDataKey key = it->first;
            it = mRetention.erase(it);
            ReleaseRetention(key);
        }
        else
            ++it;
    }

    // One pass over the records without a time limit, then the next turn measures again.
    if (use > kSoundPoolPressureBytes || sAllocationFailed)
    {
        for (auto it = mRetention.begin(); it != mRetention.end();)
        {
            // Records with a time limit are spared here and run until their own expiry.
            if (it->second.mExpiry < 0.0f)
            {
                const SoundDataKey key = it->first;
                it = mRetention.erase(it);
                ReleaseRetention(key);
            }
            else
                ++it;
        }
    }

    // A sound that is still busy stays in the list and is asked again next turn. The index moves
    // on only when nothing was removed, since the erase shifts the next key into its place.
    for (size_t i = 0; i < mDeferredRelease.size();)
    {
        SoundDataEntry* entry = FindEntry(mDeferredRelease[i]);
        bool remove = true;
        if (entry)
        {
            if (!entry->mpSound)
            {
                entry->mpPlayable = nullptr;
                entry->mState = eSoundData_Released;
            }
            else
            {
                const HostAudio::OpenState state = OpenStateOf(entry->mpSound);
                if (state == HostAudio::kOpenReady || state == HostAudio::kOpenError)
                {
                    ReleaseSound(entry->mpSound);
                    entry->mpSound = nullptr;
                    entry->mpPlayable = nullptr;
                    entry->mState = eSoundData_Released;
                }
                else
                    remove = false;
            }
        }
        if (remove)
            mDeferredRelease.erase(mDeferredRelease.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }

    for (auto it = mSounds.begin(); it != mSounds.end();)
    {
        // Released entries are erased here and not where they were released, so references and
        // loops over mSounds in DropEntry's callers and PurgeStaleEntries stay valid.
        if (it->second.mState == eSoundData_Released)
        {
            CancelDeferredRelease(it->first);
            it = mSounds.erase(it);
        }
        else
            ++it;
    }

    if (mbSoundQueueUnsorted)
    {
        // The lowest priority number comes first; equal ones have no fixed order. Requests with a
        // probe already running can be moved too, as they carry their sound pointers with them.
        std::sort(mSoundQueue.begin(), mSoundQueue.end(),
                  [](const SoundPreload& a, const SoundPreload& b) { return a.mPriority < b.mPriority; });
        mbSoundQueueUnsorted = false;
    }
    if (mbEventQueueUnsorted)
    {
        std::sort(mEventQueue.begin(), mEventQueue.end(),
                  [](const EventPreload& a, const EventPreload& b) { return a.mPriority < b.mPriority; });
        mbEventQueueUnsorted = false;
    }
    ProcessSoundPreloads(10);
    ProcessEventPreloads(10);

    if (mbNameTablesOutdated)
    {
        // Cleared before the rebuild, so a request raised while it runs is kept for the next turn.
        mbNameTablesOutdated = false;
        BuildGuidPathTable(*mpContext);
        ResyncEventSystemBuses(*mpContext);
        RecheckEventChannels(*mpContext);
    }
    sAllocationFailed = false;
    mbBusy = false;
}

// Moves up to count requests one step each. A request first opens a probe, then picks the sound to
// measure, then reads its length and starts the real load, so it needs at least three turns.
// Requests that are not finished keep their place in the queue.
void SoundDataStore::ProcessSoundPreloads(int32_t count)
{
    HostAudio::System* low = mpContext->mpLowLevelSystem;
    size_t i = 0;
    for (int32_t n = 0; n < count && i < mSoundQueue.size(); ++n)
    {
        SoundPreload& r = mSoundQueue[i];
        if (r.mpProbe)
        {
            const HostAudio::OpenState state = OpenStateOf(r.mpProbe);
            if (state == HostAudio::kOpenReady)
            {
                uint32_t length = 0;
                r.mpProbe->getLength(&length, HostAudio::kTimeUnitMs);
                if (r.mpParent)
                    ReleaseSound(r.mpParent);
                r.mpProbe = nullptr;
                r.mpParent = nullptr;
                r.mbDone = true;
                // A copy, because LoadSound may grow the queue and leave the reference dangling.
                const SoundPreload copy = r;
                // The length decides how the data is kept: 9999 ms is loaded as a sample, 10000 ms
                // becomes a stream.
                LoadSound(copy.mKey, length > 9999 ? eSoundLoad_PreloadStream : eSoundLoad_PreloadSample, false,
                          copy.mPriority, copy.mExpiry, copy.mBatch);
            }
            else if (state == HostAudio::kOpenError || state == HostAudio::kOpenPlaying)
            {
                // The request ends without a load, and no failed entry is left behind, so a
                // channel that wants the file later makes its own attempt.
                if (r.mpParent)
                    ReleaseSound(r.mpParent);
                r.mpProbe = r.mpParent = nullptr;
                r.mbDone = true;
            }
        }
        else if (r.mpParent)
        {
            const HostAudio::OpenState state = OpenStateOf(r.mpParent);
            if (state == HostAudio::kOpenReady)
            {
                // The container is measured itself unless it has sub sounds. The probe is then a
                // part of the parent, which is why just the parent is released.
                r.mpProbe = r.mpParent;
                int32_t subs = 0;
                if (r.mpParent->getNumSubSounds(&subs) == HostAudio::kOk && subs > 0)
                    r.mpParent->getSubSound(0, &r.mpProbe);
            }
            else if (state == HostAudio::kOpenError || state == HostAudio::kOpenPlaying)
            {
                ReleaseSound(r.mpParent);
                r.mpParent = nullptr;
                r.mbDone = true;
            }
        }
        else if (low)
        {
            // No callback or user data is set: a probe has no entry, and its state is polled
            // above.
            HostAudio::CreateSoundExInfo info;
            info.cbsize = 140;
            info.suggestedsoundtype = 6;
            HostAudio::Sound* parent = nullptr;
            if (low->createSound(BankPath(r.mKey.mLocation, r.mKey.mFile).c_str(), kProbeMode, &info, &parent) ==
                    HostAudio::kOk &&
                parent)
                r.mpParent = parent;
            else
                r.mbDone = true;
        }
        else
            r.mbDone = true;
        // LoadSound may have grown the queue: index again.
        if (mSoundQueue[i].mbDone)
            mSoundQueue.erase(mSoundQueue.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}

void SoundDataStore::ProcessEventPreloads(int32_t count)
{
    for (int32_t n = 0; n < count && !mEventQueue.empty(); ++n)
    {
        // Taken off the queue before it is checked, so an event that cannot be resolved is dropped
        // and not tried again each turn.
        const EventPreload r = mEventQueue.front();
        mEventQueue.erase(mEventQueue.begin());
        const HostAudio::Guid* guid = GuidForEventName(*mpContext, r.mEvent);
        HostAudio::Studio::EventDescription* description = nullptr;
        if (!guid || !mpContext->mpStudioSystem ||
            mpContext->mpStudioSystem->getEventByID(guid, &description) != HostAudio::kOk || !description)
            continue;
        const SoundDataKey key{r.mEvent, Symbol(), true};
        auto found = mRetention.find(key);
        // Sample data is loaded when there is no record yet; a known event just has its record
        // renewed. That pairs one load with the one unload that ReleaseRetention passes on when
        // the record ends.
        if (found == mRetention.end())
        {
            description->loadSampleData();
            if (r.mBatch != -1)
                mRetention[key] = RetentionRecord{r.mPriority, r.mExpiry, r.mBatch};
        }
        else if (r.mBatch != -1)
        {
            found->second.mBatch = r.mBatch;
            found->second.mExpiry = std::max(found->second.mExpiry, r.mExpiry);
            found->second.mPriority = r.mPriority;
        }
    }
}

// Writes 1 when both queues are empty and otherwise leaves the flag alone, so the asker has to ask
// again. Empty queues mean the loads were started, not that each sound has finished opening.
void SoundDataStore::ArePreloadsDone(uint8_t* flag)
{
    if (mSoundQueue.empty() && mEventQueue.empty())
        reinterpret_cast<std::atomic<uint8_t>*>(flag)->store(1);
}

void SoundDataStore::ReleaseAllSounds()
{
    // Nothing needs to wait any more, since StopAndRelease finishes each sound itself. Retention
    // records and queued preloads are left alone.
    mDeferredRelease.clear();
    for (auto& [key, entry] : mSounds)
        entry.StopAndRelease();
    mSounds.clear();
}

void SoundDataStore::PurgeStaleEntries()
{
    for (auto& [key, entry] : mSounds)
    {
        // Sounds of event banks come from no resource location.
        if (key.mbIsEvent)
            continue;
        Ptr<ResourceConcreteLocation> holder = LocateResource(key.mFile);
        // An entry stays if its file is still found in the location it was loaded from. If the
        // file now comes from another location, or from none, the entry is let go whatever its use
        // count, so the next load opens the current file.
        if (holder && holder->GetName() == key.mLocation)
            continue;
        CancelDeferredRelease(key);
        // A sound still opening is let go by the deferred pass once its open ends.
        if (!entry.TryRelease())
        {
            entry.mState = eSoundData_AwaitingRelease;
            mDeferredRelease.push_back(key);
        }
    }
}

void SoundDataStore::Shutdown()
{
    mDeferredRelease.clear();
    for (auto& [key, entry] : mSounds)
        entry.StopAndRelease();
    mSounds.clear();
    for (auto& [key, record] : mBanks)
        if (record.mpBank && record.mpBank->isValid())
            record.mpBank->unload();
    mBanks.clear();
    mRetention.clear();
    // Releasing the parent covers the probe, which is either the parent or one of its sub sounds.
    for (SoundPreload& r : mSoundQueue)
        if (r.mpParent)
            ReleaseSound(r.mpParent);
    mSoundQueue.clear();
    mEventQueue.clear();
}

// Returns false while the sound is neither ready nor failed, so the caller keeps the query and
// asks again. A failed sound is answered with 0 seconds, otherwise the asker would wait for ever.
bool AnswerLengthQuery(Context& context, SoundLengthQuery& query)
{
    float seconds = 0.0f;
    if (HostAudio::Sound* sound = context.mSoundData.GetReadySound(query.mKey, false))
    {
        HostAudio::OpenState state = HostAudio::kOpenError;
        const HostAudio::Result r = sound->getOpenState(&state, nullptr, nullptr, nullptr);
        uint32_t length = 0;
        if (r == HostAudio::kOk && state != HostAudio::kOpenError)
        {
            HostAudio::Result l;
            while ((l = sound->getLength(&length, HostAudio::kTimeUnitMs)) == HostAudio::kErrNotReady)
            {
            }
        }
        else
            FormatSoundDataFailure(r);
        // A length of 2500 ms is reported as 2.5.
        seconds = float(length) * 0.001f;
    }
    else if (!context.mSoundData.HasFailed(query.mKey))
        return false;
    if (query.mbAsync)
    {
        AsyncSoundDataLengthResultPayload reply;
        reply.mFile = query.mKey.mFile;
        reply.mSeconds = seconds;
        PostReply(context, "AsyncSoundDataLengthResult", &reply, sizeof(reply));
        // Cleared once posted, so the same query does not send a second reply.
        query.mbAsync = false;
    }
    else if (query.mpCell)
    {
        // The seconds are copied to their destination before the cell is answered, so the value is
        // in place by then.
        std::memcpy(query.mpCell->load(std::memory_order_acquire), &seconds, sizeof(seconds));
        AnswerReplyCell(query.mpCell);
    }
    return true;
}

namespace
{
void StartLengthQuery(Context& c, const SoundDataKey& key, AudioReplyCell* cell, bool async, bool stream)
{
    SoundLengthQuery query{key, cell, async};
    // A sound that is ready or known to have failed is answered at once, without a load or a
    // further use. Otherwise the load counts a use and the query waits in the list.
    if (AnswerLengthQuery(c, query))
        return;
    c.mSoundData.LoadSound(key, stream ? eSoundLoad_Stream : eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
    c.mLengthQueries.push_back(query);
}
} // namespace

void HandleQueueSoundEventDataForPreload(void* context, const uint8_t* payload)
{
    const auto p = Read<QueueSoundEventDataForPreloadPayload>(payload);
    Ctx(context).mSoundData.QueueEventPreload(p.mBatch, p.mEvent, p.mPriority, p.mExpiry);
}

void HandleQueueSoundDataForPreload(void* context, const uint8_t* payload)
{
    const auto p = Read<QueueSoundDataForPreloadPayload>(payload);
    Ctx(context).mSoundData.QueueSoundPreload(p.mBatch, p.mFile, p.mLocation, p.mPriority, p.mExpiry);
}

void HandleWaitForPreloads(void* context, const uint8_t* payload)
{
    Ctx(context).mSoundData.ArePreloadsDone(Read<WaitForPreloadsPayload>(payload).mpDone);
}

void HandleUnloadSoundData(void* context, const uint8_t* payload)
{
    const auto p = Read<SoundDataKeyPayload>(payload);
    // Gives back one use but keeps the data open even at 0.
    Ctx(context).mSoundData.ReleaseUse({p.mFile, p.mLocation, false}, false);
}

void HandleSoundLength(void* context, const uint8_t* payload)
{
    const auto p = Read<SoundLengthPayload>(payload);
    // The answer goes into the caller's cell; the asynchronous query below passes no cell and gets
    // a message instead.
    StartLengthQuery(Ctx(context), {p.mFile, p.mLocation, false}, p.mpCell, false, p.mbStream != 0);
}

void HandleQueryAsyncSoundDataLength(void* context, const uint8_t* payload)
{
    const auto p = Read<QueryAsyncSoundDataLengthPayload>(payload);
    StartLengthQuery(Ctx(context), {p.mFile, p.mLocation, false}, nullptr, true, p.mbStream != 0);
}
} // namespace SoundSystemInternal::AudioThread
