/*
 * Runs the sound layer on a thread of its own and carries messages between it and the main thread.
 * Queued messages collect in a write buffer and go over once per frame. Immediate ones are handed
 * over at once while the caller spins, and a blocking query is an immediate message that also
 * carries a reply cell. Each turn of the thread takes the immediate batch, then the queued one,
 * then moves the channels on and publishes the replies. StartAudioThread has to come before the
 * waits and queries, which give up once mbThreadEnded is set, and StopAudioThread joins the
 * thread.
 */
#include "sound/audio/AudioThread.h"

#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/CriticalSection.h"
#include "core/Heap.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "sound/audio/AmbienceChannel.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/EventChannel.h"
#include "sound/audio/LowLevelChannel.h"

namespace SoundSystemInternal::AudioThread
{
bool sHeartbeatLost = false;

namespace
{
// The stamp is the time the audio thread takes the message, not the time the main thread posted
// it, so a heartbeat still waiting in the queue does not count yet.
void HandleHeartbeat(void* context, const uint8_t*) { Ctx(context).mHeartbeatStamp = SystemTimer::GetTicks(); }

void HandlePauseSystem(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const bool pause = payload[0] != 0;
    if (c.mpMasterBus)
        c.mpMasterBus->SetPaused(pause);
    if (c.mpLowLevelSystem)
    {
        if (pause)
            c.mpLowLevelSystem->mixerSuspend();
        else
            c.mpLowLevelSystem->mixerResume();
    }
    // While this is set the tick skips the channel walk, so no channel is found stopped and no
    // ChannelStopped reply goes out until the system resumes.
    c.mbSystemPaused = pause;
}

// Writes the value to the address held in the cell and only then answers the cell. The asker takes
// a null cell as the sign that the result is complete, so the order must stay. AudioBlockingQuery
// copies back 8 bytes, so T must not be larger than that.
template <class T>
void Answer(AudioReplyCell* cell, const T& value)
{
    std::memcpy(cell->load(std::memory_order_acquire), &value, sizeof(T));
    AnswerReplyCell(cell);
}

// Answers after the studio system has been released, so the waiting main thread goes on only when
// the release is over. The thread itself keeps running: its main loop tests mpStudioSystem before
// each update.
void HandleShutdownTemporarily(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const auto p = Read<ReplyCellPayload>(payload);
    ShutdownAudioTemporarily(c);
    ReleaseStudioSystem(c);
    Answer<uint8_t>(p.mpCell, 1);
}

void HandleRestartFromTemporaryShutdown(void* context, const uint8_t* payload)
{
    Context& c = Ctx(context);
    const auto p = Read<ReplyCellPayload>(payload);
    CreateStudioSystem(c);
    RestartAudioAfterShutdown(c);
    Answer<uint8_t>(p.mpCell, 1);
}

void HandleSynchronize(void* context, const uint8_t* payload)
{
    (void)context;
    const auto p = Read<SynchronizePayload>(payload);
    // The answer has to come before Enter. The main thread holds the lock while it waits for this
    // answer, so entering first would leave each thread waiting for the other.
    Answer<uint8_t>(p.mpCell, 1);
    // Blocks here until the main thread has made its change.
    p.mpLock->Enter();
    // Entering succeeds once the main thread has let go, and the lock has no further use. The
    // block came with the message, so this side destroys and frees it.
    p.mpLock->Leave();
    p.mpLock->~CriticalSection();
    Heap::Free(p.mpLock);
}

// The two heap blocks belong to the receiver once the message is taken, so the sender must not
// free them.
void HandlePreloadEventFolders(void* context, const uint8_t* payload)
{
    (void)context;
    const auto p = Read<PreloadEventFoldersPayload>(payload);
    Heap::Free(p.mpFirst);
    Heap::Free(p.mpSecond);
}

// Messages the main thread posts without waiting. The strings are the keys, so a sender must use
// exactly the same spelling. The bank loads and unloads are in both tables and can be sent either
// way.
const AudioMessageHandlerMap::Entry kQueuedHandlers[] = {
    {"PlaySoundData", HandlePlaySoundData},
    {"PlaySoundEventData", HandlePlaySoundEventData},
    {"PlayAmbience", HandlePlayAmbience},
    {"StopChannel", HandleStopChannel},
    {"PauseChannel", HandlePauseChannel},
    {"SetChannelLooped", HandleSetChannelLooped},
    {"ChangeChannelEffectEnabled", HandleChangeChannelEffectEnabled},
    {"ChangeChannelParameter", HandleChangeChannelParameter},
    {"ChangeChannelEventParameter", HandleChangeChannelEventParameter},
    {"ChangeChannel3dPostion", HandleChangeChannel3dPosition},
    {"UpdateListener", HandleUpdateListener},
    {"AdjustUserControlVolume", HandleAdjustUserControlVolume},
    {"OverrideMuteUserControlBus", HandleOverrideMuteUserControlBus},
    {"ChangeBusParameter", HandleChangeBusParameter},
    {"UnloadSoundData", HandleUnloadSoundData},
    {"LoadEventBank", HandleLoadEventBank},
    {"UnloadEventBank", HandleUnloadEventBank},
    {"LoadDialogSoundBank", HandleLoadDialogSoundBank},
    {"UnloadDialogSoundBank", HandleUnloadDialogSoundBank},
    {"ChangeChannelBus", HandleChangeChannelBus},
    {"ChangeChannelSnapshot", HandleChangeChannelSnapshot},
    {"ChangeReverb", HandleChangeReverb},
    {"QueryAsyncSoundDataLength", HandleQueryAsyncSoundDataLength},
    {"PreloadEventFolders", HandlePreloadEventFolders},
    {"Heartbeat", HandleHeartbeat},
};

// Messages whose sender waits until they are taken. They are dispatched ahead of the queued batch
// of the same turn, so they can overtake queued messages that were posted earlier.
const AudioMessageHandlerMap::Entry kImmediateHandlers[] = {
    {"QueueSoundEventDataForPreload", HandleQueueSoundEventDataForPreload},
    {"QueueSoundDataForPreload", HandleQueueSoundDataForPreload},
    {"WaitForPreloads", HandleWaitForPreloads},
    {"PauseSystem", HandlePauseSystem},
    {"MuteSystem", HandleMuteSystem},
    {"LoadEventBank", HandleLoadEventBank},
    {"UnloadEventBank", HandleUnloadEventBank},
    {"LoadDialogSoundBank", HandleLoadDialogSoundBank},
    {"UnloadDialogSoundBank", HandleUnloadDialogSoundBank},
    {"ChannelTimelinePosition", HandleChannelTimelinePosition},
    {"SoundLength", HandleSoundLength},
    {"SoundEventLength", HandleSoundEventLength},
    {"SoundEventGuidFromDisplayName", HandleSoundEventGuidFromDisplayName},
    {"ShutdownTemporarily", HandleShutdownTemporarily},
    {"RestartFromTemporaryShutdown", HandleRestartFromTemporaryShutdown},
    {"Synchronize", HandleSynchronize},
};

void ThreadEntry(void* argument)
{
    auto* info = static_cast<AudioThreadStartInfo*>(argument);
    // Read out before the call, because AudioThreadMain frees the start info on each of its ways
    // out.
    Context* context = info->mpContext;
    AudioThreadMain(info);
    // Set last, with release order: a waiter that sees it may free blocks the thread could
    // otherwise still have written into.
    context->mbThreadEnded.store(true, std::memory_order_release);
}

void PublishReplies(Context& c)
{
    if (c.mpReplyWriter)
        PublishAudioMessages(*c.mpReplyWriter);
}
} // namespace

// Both maps pass this context to their handlers. The heartbeat stamp starts at the present time,
// so a new context is not taken as lost before the first heartbeat arrives.
Context::Context()
    : mQueuedMap(kQueuedHandlers, int(sizeof(kQueuedHandlers) / sizeof(kQueuedHandlers[0])), this),
      mImmediateMap(kImmediateHandlers, int(sizeof(kImmediateHandlers) / sizeof(kImmediateHandlers[0])), this),
      mHeartbeatStamp(SystemTimer::GetTicks())
{
    mSoundData.mpContext = this;
    mWakeEvent.Create(false);
    mTickedEvent.Create(false);
}

Context::~Context()
{
    // Channels going now must not reach into the tables being cleared.
    mExitCount.fetch_add(1, std::memory_order_acq_rel);
    mChannels.clear();
    mPendingChannels.clear();
    mIdTable.clear();
}

void PostReply(Context& context, const char* kind, const void* payload, uint32_t length)
{
    // Without a reply buffer the reply is dropped, not held, so mHeldReplies fills only while a
    // writer exists. FlushHeldReplies relies on that and uses the writer unchecked.
    if (!context.mpReplyWriter)
        return;
    FlushHeldReplies(context);
    // A direct post is tried only when nothing is held any more, otherwise a small new reply could
    // slip in ahead of a larger one still waiting.
    if (context.mHeldReplies.empty() && PostAudioMessage(*context.mpReplyWriter, Symbol(kind), payload, length))
        return;
    // Kept in order behind the ones already waiting.
    AudioMessageHeader header;
    header.mKind = Symbol(kind).GetCRC();
    header.mLength = length;
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    context.mHeldReplies.insert(context.mHeldReplies.end(), h, h + sizeof(header));
    const auto* p = static_cast<const uint8_t*>(payload);
    context.mHeldReplies.insert(context.mHeldReplies.end(), p, p + length);
}

// Reposts the held replies from the front and stops at the first that does not fit. With a header
// of H bytes and three replies of 8, 4 and 12 bytes, a refusal of the third leaves pos at 2H + 12.
// That much is erased, and the third stays at the front for the next try.
void FlushHeldReplies(Context& context)
{
    size_t pos = 0;
    std::vector<uint8_t>& held = context.mHeldReplies;
    while (pos + sizeof(AudioMessageHeader) <= held.size())
    {
        AudioMessageHeader header;
        // Records lie back to back with payloads of any length between them, so a header may be
        // unaligned and is copied out instead of read in place.
        std::memcpy(&header, held.data() + pos, sizeof(header));
        if (!PostAudioMessage(*context.mpReplyWriter, Symbol(header.mKind), held.data() + pos + sizeof(header),
                              header.mLength))
            break;
        pos += sizeof(header) + header.mLength;
    }
    held.erase(held.begin(), held.begin() + std::ptrdiff_t(pos));
}

void StartAudioThread(Context& context)
{
    // On the heap because the new thread reads it after this function has returned.
    // AudioThreadMain frees it; only when no thread could be created is it freed here.
    auto* info = static_cast<AudioThreadStartInfo*>(Heap::Allocate(sizeof(AudioThreadStartInfo)));
    new (info) AudioThreadStartInfo();
    info->mpContext = &context;
    // Half a pair is passed on too: the bank load says which file is missing.
    FindMasterBankLocations(info->mMasterBankLocation, info->mStringsBankLocation);
    // Static, so that two starts within the same timer tick still draw different words for the
    // seed.
    static XorShift128 sSeedSource;
    const uint32_t d1 = sSeedSource.Next();
    const uint32_t d2 = sSeedSource.Next();
    const uint64_t now = uint64_t(SystemTimer::GetTicks());
    const uint32_t low = uint32_t(now);
    const uint32_t high = uint32_t(now >> 32);
    // The high half of the timer is zero while the count fits in 32 bits, and then a word mixed
    // from the low half stands in. A count of 5 gives low 5 and high 0x600D600A; a count of
    // 0x100000002 gives low 2 and high 1.
    context.mRandom.Seed(low, high ? high : (low ^ 0x600D600Fu), d2, d1);

    // Cleared before the thread exists. Cleared afterwards, it could wipe out the mark of a thread
    // that had already ended, and the waits would then run to their limit.
    context.mbThreadEnded.store(false);
    ThreadDescription description;
    description.mName = "Audio Thread";
    description.mEntry = ThreadEntry;
    description.mArgument = info;
    description.mStackSize = 0x20000;
    description.mContextId = -2;
    description.mPlatformWordA = 1;
    description.mPlatformWordB = 2;
    context.mpThread = Thread::Create(description);
    if (!context.mpThread)
    {
        info->~AudioThreadStartInfo();
        Heap::Free(info);
        // The failure goes out as the same InitComplete message the thread would have sent, so the
        // receiver has one case to handle. Posting from here is possible because no audio thread
        // is there to use the reply buffer.
        InitCompletePayload failed;
        failed.mbFailed = 1;
        PostReply(context, "InitComplete", &failed, sizeof(failed));
        PublishReplies(context);
        context.mbThreadEnded.store(true);
    }
}

namespace
{
std::atomic<void (*)()> sStartHook{nullptr};
} // namespace

void SetAudioThreadStartHook(void (*hook)()) { sStartHook.store(hook); }

// Sets up the sound layer, reports the result with InitComplete, ticks until mExitCount is raised
// and then tears down in reverse. Returns -1 when the studio system could not be created,
// otherwise 0. It owns the start info.
int32_t AudioThreadMain(AudioThreadStartInfo* info)
{
    if (void (*hook)() = sStartHook.load())
        hook();
    Context& c = *info->mpContext;
    auto freeInfo = [&] {
        info->~AudioThreadStartInfo();
        Heap::Free(info);
    };
    if (!CreateStudioSystem(c))
    {
        // The pool and hooks go too: a failed start leaves nothing behind.
        ReleaseStudioSystem(c);
        InitCompletePayload failed;
        failed.mbFailed = 1;
        failed.mBusesFromFile = c.mBusesFromFile;
        failed.mbEventSystem = c.mbEventSystem;
        PostReply(c, "InitComplete", &failed, sizeof(failed));
        PublishReplies(c);
        freeInfo();
        return -1;
    }
    CreateEventCallbackLock();
    // A failed bank load does not end the thread. mbEventSystem then stays false, and the tick
    // runs the reverb fade, the buses and the bus snapshots itself.
    if (LoadMasterBanks(c, info->mMasterBankLocation, info->mStringsBankLocation))
    {
        c.mbEventSystem = true;
        c.mMasterBankLocation = info->mMasterBankLocation;
        c.mStringsBankLocation = info->mStringsBankLocation;
    }
    BuildGuidPathTable(c);
    SetUpBuses(c);
    InitCompletePayload done;
    done.mBusesFromFile = c.mBusesFromFile;
    done.mbEventSystem = c.mbEventSystem;
    // Posted only after the banks, the name table and the buses are done, so a receiver of this
    // message can count on all three.
    PostReply(c, "InitComplete", &done, sizeof(done));
    PublishReplies(c);

    // The exit count is looked at between turns only, so a turn already begun runs to its end
    // before the teardown starts.
    while (c.mExitCount.load(std::memory_order_acquire) == 0)
    {
        c.mSoundData.Update();
        AudioThreadTick(c);
        if (c.mpStudioSystem)
            c.mpStudioSystem->update();
    }

    // The channels are stopped and released first, while the sound data, the buses and the studio
    // system they play through still exist. Those follow in that order, and the callback lock goes
    // after the system.
    for (auto& [id, channel] : c.mChannels)
        channel->Stop(true);
    c.mChannels.clear();
    c.mPendingChannels.clear();
    c.mIdTable.clear();
    c.mSoundData.Shutdown();
    DestroyBuses(c);
    ReleaseStudioSystem(c);
    DeleteEventCallbackLock();
    freeInfo();
    return 0;
}

// One turn of the thread. Messages come first, so that channels move on with the newest settings.
// New and stopped channels enter or leave mChannels after the walk, and replies are published near
// the end, so they cover what this turn did.
void AudioThreadTick(Context& c)
{
    bool tookBatch = false;
    // Waits at most 20 ms, so the thread makes roughly 50 turns a second when nobody wakes it. The
    // message queues are looked at only after a wake, which is why each publisher must set the
    // event.
    if (c.mWakeEvent.WaitFor(20))
    {
        // Reset before the queues are read: a batch published during the dispatch sets the event
        // again and is taken next turn. Reset afterwards, that wake would be lost and the batch
        // would lie until another one came.
        c.mWakeEvent.Reset();
        DispatchAudioMessages(c.mImmediateQueue, c.mImmediateMap);
        c.mSoundData.UpdateBanks();
        tookBatch = DispatchAudioMessages(c.mQueue, c.mQueuedMap);
    }

    const double age = double(SystemTimer::GetTicks() - c.mHeartbeatStamp) * SystemTimer::GetSecondsPerTick();
    const bool lost = age > c.mHeartbeatTimeout;
    // Acts only when the state flips. Each channel is given its own pause flag again, not the lost
    // state, so a channel that was paused by request remains paused when the heartbeat returns.
    if (lost != sHeartbeatLost)
    {
        sHeartbeatLost = lost;
        for (auto& [id, channel] : c.mChannels)
            channel->SetPaused(channel->mParams.mbPaused != 0);
    }

    if (!c.mbEventSystem)
        UpdateReverbFade(c);

    for (SoundLengthQuery& query : c.mLengthQueries)
    {
        AudioReplyCell* cell = query.mpCell;
        const bool wasAsync = query.mbAsync;
        if ((cell || wasAsync) && AnswerLengthQuery(c, query))
        {
            // The query held a use of the sound data so that its length could still be read. The
            // use is given back once the answer is out. An entry leaves the list when it has
            // neither a cell nor the async flag.
            query.mpCell = nullptr;
            c.mSoundData.ReleaseUse(query.mKey, false);
        }
    }
    std::erase_if(c.mLengthQueries, [](const SoundLengthQuery& q) { return !q.mpCell && !q.mbAsync; });

    // Holds references, not ids: the channel must outlive its erasure from mChannels below, where
    // its own mInternalId is the key passed in.
    std::vector<Ptr<Channel>> stopped;
    // A channel on its way in or out moves on at every turn: the frames wake the thread meanwhile.
    bool busy = !c.mPendingChannels.empty() || !c.mLengthQueries.empty();
    if (!c.mbSystemPaused)
    {
        // The loop iterates over mChannels, so nothing may be added or removed meanwhile. New
        // channels wait in mPendingChannels and stopped ones in the local list until the walk is
        // over.
        c.mbWalkingChannels = true;
        for (auto& [id, channel] : c.mChannels)
        {
            channel->UpdateState();
            if (channel->mState == eStopped)
                stopped.push_back(channel);
            if (channel->mState != ePlaying && channel->mState != eSuspended)
                busy = true;
        }
        c.mbWalkingChannels = false;
    }
    c.mbReverbChangedThisFrame = false;

    // Merged after the walk, so a pending channel gets its first UpdateState in the next turn. It
    // has already counted as busy above, which keeps the frames waking the thread for it.
    for (auto& [id, channel] : c.mPendingChannels)
        c.mChannels[id] = channel;
    c.mPendingChannels.clear();

    // The channels of this frame ran against the buses as the last frame left them.
    if (!c.mbEventSystem)
    {
        for (auto& [key, bus] : c.mBuses)
            bus->Update();
        ApplyBusSnapshots(c);
    }

    for (const Ptr<Channel>& channel : stopped)
    {
        // The reply uses the id from the parameters, while mChannels is keyed by mInternalId. A
        // channel with a negative id is removed without a reply.
        if (channel->mParams.mId >= 0)
        {
            ChannelReplyPayload reply;
            reply.mId = channel->mParams.mId;
            reply.mFlag = channel->IsEventLost() ? 1 : 0;
            PostReply(c, "ChannelStopped", &reply, sizeof(reply));
        }
        c.mChannels.erase(channel->mInternalId);
    }
    // Must come before the id table is swept. These may be the last references, and only when they
    // are gone do the weak entries read as null and get removed in the same turn.
    stopped.clear();

    std::erase_if(c.mIdTable, [](const auto& entry) { return entry.second.Get() == nullptr; });
    if (c.mpReplyWriter)
    {
        FlushHeldReplies(c);
        PublishAudioMessages(*c.mpReplyWriter);
    }
    c.mbChannelsSettling.store(busy || !c.mHeldReplies.empty(), std::memory_order_release);
    if (tookBatch)
        c.mBatchesDone.fetch_add(1, std::memory_order_acq_rel);
    // Counted before the event is set, so a waiter woken by it finds the new count.
    c.mTicksDone.fetch_add(1, std::memory_order_acq_rel);
    c.mTickedEvent.Set();
}

// With 10 ticks done and 2 asked for, the target is 13: tick 11 may be half over already, while 12
// and 13 begin after the call. Nothing is returned, so a caller can't tell a full wait from one
// cut short.
void WaitForAudioThreadTicks(Context& context, uint32_t ticks)
{
    if (!context.mpThread)
        return;
    // The tick running now may have dispatched before the caller published: it does not count.
    const uint64_t target = context.mTicksDone.load(std::memory_order_acquire) + ticks + 1;
    const int64_t start = SystemTimer::GetTicks();
    const double secondsPerTick = SystemTimer::GetSecondsPerTick();
    for (;;)
    {
        // Reset before the count is read: a tick ending after the read sets it again.
        context.mTickedEvent.Reset();
        if (context.mTicksDone.load(std::memory_order_acquire) >= target ||
            context.mbThreadEnded.load(std::memory_order_acquire))
            return;
        // Set anew each round because every woken tick resets it. Without this, each further tick
        // could take the thread's full 20 ms wait.
        context.mWakeEvent.Set();
        context.mTickedEvent.WaitFor(5);
        if (double(SystemTimer::GetTicks() - start) * secondsPerTick > 1.0)
            return;
    }
}

void StopAudioThread(Context& context)
{
    if (!context.mpThread)
        return;
    // Raised before the wake, so the woken thread finds it at the end of that turn. The other way
    // round it could check too early and wait once more.
    context.mExitCount.fetch_add(1, std::memory_order_acq_rel);
    context.mWakeEvent.Set();
    context.mpThread->Join();
    delete context.mpThread;
    context.mpThread = nullptr;
}

// ---- main-thread side ----

bool PostQueued(Context& context, const char* kind, const void* payload, uint32_t length)
{
    // The message stays in the write buffer, unseen by the audio thread, until the next publish.
    return PostAudioMessage(context.mQueue, Symbol(kind), payload, length);
}

bool PublishQueued(Context& context)
{
    // Read before publishing, since the hand-off changes which buffer mpWrite names. Only filled
    // batches are counted, because mBatchesDone counts only turns that took one.
    const bool filled = context.mQueue.mpWrite->mLength != 0;
    if (!PublishAudioMessages(context.mQueue))
        return false;
    if (filled)
        ++context.mBatchesSent;
    context.mWakeEvent.Set();
    return true;
}

namespace
{
// Also true for an empty batch; the caller has dealt with that case beforehand.
bool OnlyHeartbeats(const AudioMessageBuffer& batch)
{
    static const uint64_t sHeartbeat = Symbol("Heartbeat").GetCRC();
    AudioMessageHeader header;
    const uint8_t* cursor = nullptr;
    while (ReadNextAudioMessage(batch, header, cursor))
        if (header.mKind != sHeartbeat)
            return false;
    return true;
}
} // namespace

bool PublishFrameBatch(Context& context)
{
    AudioMessageBuffer& batch = *context.mQueue.mpWrite;
    // Nothing to send, so the answer just says whether a batch could be handed over now.
    if (batch.mLength == 0)
        return IsHandOffFree(context.mQueue);
    const int64_t now = SystemTimer::GetTicks();
    // Until the turn that took the last batch has ended, its work may not show as settling yet.
    // (Counting turns instead woke the thread every frame: each batch sent brings one turn.)
    const bool settled = context.mBatchesDone.load(std::memory_order_acquire) == context.mBatchesSent &&
                         !context.mbChannelsSettling.load(std::memory_order_acquire);
    // The first batch goes out whatever it holds, because there is no earlier stamp to measure
    // from.
    if (context.mBatchesSent != 0 && settled && OnlyHeartbeats(batch))
    {
        // A time-out of 1.0 s gives a spacing of 0.1 s, one of 0.2 s gives 0.05 s. Heartbeats
        // dropped in between therefore can't use up more than about a quarter of the time-out.
        const double spacing = std::min(0.1, context.mHeartbeatTimeout * 0.25);
        if (double(now - context.mBatchSentStamp) * SystemTimer::GetSecondsPerTick() < spacing)
        {
            // The buffer has not been handed over, so the main thread may empty it in place. A
            // heartbeat from a later frame takes over.
            batch.mLength = 0;
            return true;
        }
    }
    if (!PublishQueued(context))
        return false;
    context.mBatchSentStamp = now;
    return true;
}

// Waits twice: first until the previous batch is taken, since publishing needs a free hand-off,
// then until this one is. Returning true means it was taken; a result needs a reply cell or a
// flag. After a false the message may still be delivered later, so whatever it points to must stay
// valid.
bool AudioImmediateCall(Context& context, const char* kind, const void* payload, uint32_t length)
{
    if (context.mbThreadEnded.load(std::memory_order_acquire))
        return false;
    if (!PostAudioMessage(context.mImmediateQueue, Symbol(kind), payload, length))
        return false;
    // One wait object serves both loops, so they share a single limit.
    AudioSpinWait wait(&context.mbThreadEnded);
    while (!IsHandOffFree(context.mImmediateQueue))
        if (!wait.Poll(kind))
            return false;
    PublishAudioMessages(context.mImmediateQueue);
    context.mWakeEvent.Set();
    while (!IsHandOffFree(context.mImmediateQueue))
        if (!wait.Poll(kind))
            return false;
    return true;
}

namespace
{
// Lives on the heap: a query given up on may still be answered later, into this block.
struct QueryBlock
{
    AudioReplyCell mCell{nullptr};
    alignas(8) uint8_t mResult[16] = {};
};
} // namespace

// The payload must begin with its reply cell pointer, because the first bytes are overwritten with
// the address of the block's cell; callers leave that field unset. The result they name must have
// room for 8 bytes. When the query fails the result is left untouched.
bool AudioBlockingQuery(Context& context, const char* kind, void* payload, uint32_t length, AudioReplyCell& cell)
{
    // The caller's cell names its result; the query runs on a block of its own.
    void* target = cell.load();
    auto* block = new (Heap::Allocate(sizeof(QueryBlock))) QueryBlock();
    block->mCell.store(block->mResult);
    AudioReplyCell* own = &block->mCell;
    std::memcpy(payload, &own, sizeof(own));
    // Given up on: an ended thread writes nothing more, a live one may still answer into the block.
    auto giveUp = [&] {
        if (context.mbThreadEnded.load(std::memory_order_acquire))
        {
            block->~QueryBlock();
            Heap::Free(block);
        }
        return false;
    };
    if (!AudioImmediateCall(context, kind, payload, length))
        return giveUp();
    AudioSpinWait wait(&context.mbThreadEnded);
    // The acquire load pairs with the answering thread, so the result bytes are complete once the
    // cell reads null.
    while (block->mCell.load(std::memory_order_acquire) != nullptr)
        if (!wait.Poll(kind))
            return giveUp();
    std::memcpy(target, block->mResult, 8);
    block->~QueryBlock();
    Heap::Free(block);
    cell.store(nullptr);
    return true;
}

float QuerySoundLength(Context& context, Symbol file, Symbol location, bool stream)
{
    // Two floats because 8 bytes are copied back; only the first is used.
    alignas(8) float result[2] = {0.0f, 0.0f};
    AudioReplyCell cell{result};
    SoundLengthPayload p;
    p.mFile = file;
    p.mLocation = location;
    p.mbStream = stream ? 1 : 0;
    return AudioBlockingQuery(context, "SoundLength", &p, sizeof(p), cell) ? result[0] : 0.0f;
}

float QuerySoundEventLength(Context& context, Symbol guidName)
{
    alignas(8) float result[2] = {0.0f, 0.0f};
    AudioReplyCell cell{result};
    ReplySymbolPayload p;
    p.mName = guidName;
    return AudioBlockingQuery(context, "SoundEventLength", &p, sizeof(p), cell) ? result[0] : 0.0f;
}

Symbol QuerySoundEventGuidFromDisplayName(Context& context, Symbol displayName)
{
    Symbol result;
    AudioReplyCell cell{&result};
    ReplySymbolPayload p;
    p.mName = displayName;
    return AudioBlockingQuery(context, "SoundEventGuidFromDisplayName", &p, sizeof(p), cell) ? result : Symbol();
}

// Gives 0.0 when the query fails, which a caller can't tell from a channel standing at its start.
float QueryChannelTimelinePosition(Context& context, int32_t mainThreadId)
{
    alignas(8) float result[2] = {0.0f, 0.0f};
    AudioReplyCell cell{result};
    ChannelTimelinePositionPayload p;
    p.mId = mainThreadId;
    return AudioBlockingQuery(context, "ChannelTimelinePosition", &p, sizeof(p), cell) ? result[0] : 0.0f;
}

namespace
{
// True needs both an answer within the wait limit and a nonzero byte in it.
bool QueryBool(Context& context, const char* kind)
{
    alignas(8) uint8_t result[8] = {};
    AudioReplyCell cell{result};
    ReplyCellPayload p;
    return AudioBlockingQuery(context, kind, &p, sizeof(p), cell) && result[0] != 0;
}
} // namespace

bool QueryShutdownTemporarily(Context& context) { return QueryBool(context, "ShutdownTemporarily"); }
bool QueryRestartFromTemporaryShutdown(Context& context) { return QueryBool(context, "RestartFromTemporaryShutdown"); }

bool WaitForAudioPreloads(Context& context)
{
    // The flag lives on the heap for the same reason as a query's result.
    auto* flag = static_cast<uint8_t*>(Heap::Allocate(8));
    *flag = 0;
    WaitForPreloadsPayload p;
    p.mpDone = flag;
    AudioSpinWait wait(&context.mbThreadEnded);
    // The flag is freed only when the thread has ended, since a live one may still write to it.
    auto giveUp = [&] {
        if (context.mbThreadEnded.load(std::memory_order_acquire))
            Heap::Free(flag);
        return false;
    };
    for (;;)
    {
        // The request is sent again in each round until the flag is set. The outer wait limits the
        // rounds together, while each call has a limit of its own.
        if (!AudioImmediateCall(context, "WaitForPreloads", &p, sizeof(p)))
            return giveUp();
        if (reinterpret_cast<std::atomic<uint8_t>*>(flag)->load() == 0)
            Thread::Sleep(1);
        if (reinterpret_cast<std::atomic<uint8_t>*>(flag)->load() != 0)
            break;
        if (!wait.Poll("WaitForPreloads"))
            return giveUp();
    }
    Heap::Free(flag);
    return true;
}

// The lock is entered before the message is sent, so the audio thread is bound to block on it
// after answering. While it is parked it takes no messages: an immediate call or query made then
// would spin until its limit.
CriticalSection* ParkAudioThread(Context& context)
{
    auto* lock = new (Heap::Allocate(sizeof(CriticalSection))) CriticalSection(4000);
    lock->Enter();
    alignas(8) uint8_t result[8] = {};
    AudioReplyCell cell{result};
    SynchronizePayload p;
    p.mpLock = lock;
    if (!AudioBlockingQuery(context, "Synchronize", &p, sizeof(p), cell))
    {
        // Left first, so that a thread taking the message late passes straight through and does
        // not hang on a lock nobody will release.
        lock->Leave();
        // A live thread frees the lock if it ever takes the message; an ended one never will.
        if (context.mbThreadEnded.load(std::memory_order_acquire))
        {
            lock->~CriticalSection();
            Heap::Free(lock);
        }
        return nullptr;
    }
    return lock;
}

// The audio thread frees the lock once it gets through, so the pointer is dead after this call.
// Null, as a failed park returns it, is accepted.
void ResumeAudioThread(CriticalSection* lock)
{
    if (lock)
        lock->Leave();
}
} // namespace SoundSystemInternal::AudioThread
