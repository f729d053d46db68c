// Scheduled playbacks: each watches one playback controller and opens channels while the
// controller's time lies in one of its windows (or one channel at once when untimed), and
// stops them when the controller completes.
#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "core/FunctionBase.h"
#include "scene/Scene.h"
#include "sound/SoundData.h"
#include "sound/SoundSystemImpl.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
using CompleteCallback = MethodOptimizedImpl<PlaybackScheduler, void (PlaybackScheduler::*)(PlaybackController&)>;

// Stops a playback by id: a scheduled one through its scheduler, a live channel by request.
void StopId(State& state, int32_t id)
{
    // Schedulers and channels draw their ids from the same counter, State::mNextId, so an id is in
    // at most one of the two maps and the order of the lookups does not matter. An id found in
    // neither map is ignored, so stopping a playback that has already gone does nothing.
    auto scheduled = state.mSchedulers.find(id);
    if (scheduled != state.mSchedulers.end())
    {
        scheduled->second.Stop();
        return;
    }
    auto live = state.mChannels.find(id);
    if (live != state.mChannels.end())
        live->second.mParams.RequestStop();
}

// UpdateSchedulers asks this to see whether the channels of a stopped playback are still around.
bool IsKnown(const State& state, int32_t id) { return state.mSchedulers.count(id) || state.mChannels.count(id); }

// The "volume" binding takes the chore's volume keys up the controller chain; chores attach
// their instance to their controllers, and without one nothing is bound.
void BindChoreVolumes(PlaybackScheduler& scheduler, MixBinding& target, const char* general, const char* language,
                      const char* sfx, bool languageFlag)
{
    (void)target;
    (void)general;
    (void)language;
    (void)sfx;
    (void)languageFlag;
    for (PlaybackController* c = scheduler.mpPlayData->mRequest.mpController.Get(); c; c = c->GetParent())
        if (c->HasChoreInst())
        {
            // The chore area gives the chore agent's resource animation here once it exists.
        }
}

void PrepareDefaultMix(PlaybackScheduler& scheduler)
{
    SoundSchedulingRequest& request = scheduler.mpPlayData->mRequest;
    // The handle is read as SoundData below, so every other kind of reference has to leave here.
    if (request.mSound.mKind != eSoundRef_SoundData)
        return;
    Handle<SoundData> sound(request.mSound.mHandle);
    SoundData* pData = sound.GetObject();
    if (!pData)
        return;
    // Properties given with the request win if they are loaded; otherwise the sound's own set
    // takes their place. This changes the play data's copy of the request, not the caller's.
    if (request.mhProperties.IsEmpty() || !request.mhProperties.IsLoaded())
        request.mhProperties = pData->GetPropertySet();
    ApplyStreamProperty(*scheduler.mpPlayData);
    MixBinding& volume = scheduler.mpPlayData->mBindings[eBindVolume];
    (void)volume;
    BindChoreVolumes(scheduler, scheduler.mpPlayData->mBindings[eBindPitch], "Chore Pitch", "Chore Language Pitch",
                     "Chore Sfx Pitch", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mpPlayData->mBindings[eBindReverbWetLevel], "Chore Reverb Wet Level",
                     "Chore Language Reverb Wet Level", "Chore Sfx Reverb Wet Level", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mpPlayData->mBindings[eBindLowPassCutoff],
                     "Chore Low Pass Filter Cutoff Frequency", "Chore Language Low Pass Filter Cutoff Frequency",
                     "Chore Sfx Low Pass Filter Cutoff Frequency", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mpPlayData->mBindings[eBindHighPassCutoff],
                     "Chore High Pass Filter Cutoff Frequency", "Chore Language High Pass Filter Cutoff Frequency",
                     "Chore Sfx High Pass Filter Cutoff Frequency", request.mbLanguage != 0);
}
} // namespace

PlaybackScheduler::~PlaybackScheduler()
{
    // Detaching comes first so that nothing the Kill sets off can call back into an object being
    // destroyed. mpStopController is set by Stop alone, so a playback that ended through its
    // controller's completion kills nothing here.
    DetachCallback();
    if (mpStopController)
        mpStopController->Kill();
}

void PlaybackScheduler::DetachCallback()
{
    // The controller is alive while the play data holds it; the callback goes before that.
    if (mpCompleteCallback && mpCallbackController)
        mpCallbackController->mCompleteCallbacks.Remove(mpCompleteCallback);
    // With both pointers cleared a second call does nothing, which matters because Complete and
    // the destructor both detach.
    mpCompleteCallback = nullptr;
    mpCallbackController = nullptr;
}

void PlaybackScheduler::Update()
{
    // Release drops the play data, so a null pointer marks a finished scheduler that is waiting to
    // be erased.
    if (!mpPlayData)
        return;
    const SoundSchedulingRequest& request = mpPlayData->mRequest;
    PlaybackController* pController = request.mpController.Get();
    // A playback without a controller passes this test and counts as not paused.
    if (pController && !pController->IsActive())
        return;
    const bool paused = pController && pController->IsPaused();

    if (mbImmediate)
    {
        // The entry under key 0 stays after the channel has ended, so an untimed playback opens
        // its channel once and does not restart it.
        if (mWindowChannels.empty())
        {
            if (ChannelRecord* record = CreateChannel(*mpState, *this))
                mWindowChannels[0] = record->mParams.mId;
        }
        return;
    }

    PlaybackController* pSource = request.mpTimeSource.Get();
    if (!pSource)
        return;
    // While the scene's time is practically stopped the windows are not looked at: no channel
    // opens and the open ones are left as they are.
    if (Scene* pScene = pSource->GetScene(); pScene && pScene->mTimeScale <= 0.01f)
        return;
    const float t = pSource->mTime;
    const float k = pSource->mEffectiveContribution;
    for (int32_t i = 0; i < int32_t(mWindows.size()); ++i)
    {
        const SoundTimeWindow& w = mWindows[size_t(i)];
        auto recorded = mWindowChannels.find(i);
        // A window includes its start and excludes its end: with 1.0 to 2.0, a time of 1.0 opens
        // the channel and 2.0 does not. A contribution of zero prevents opening, but does not by
        // itself stop a channel that is already open.
        if (w.mStart <= t && t < w.mEnd && k > 0.0f)
        {
            // An entry inside the window blocks a second channel even if the first has already
            // ended, so a short sound is not repeated for the rest of its window.
            if (recorded == mWindowChannels.end())
                if (ChannelRecord* record = CreateChannel(*mpState, *this))
                    mWindowChannels[i] = record->mParams.mId;
            continue;
        }
        if (recorded == mWindowChannels.end())
            continue;
        auto channel = mpState->mChannels.find(recorded->second);
        if (channel == mpState->mChannels.end())
        {
            // Outside the window the entry of an ended channel is dropped, so the window can open
            // a new one when the time comes back to it, for example after a loop.
            mWindowChannels.erase(recorded);
            continue;
        }
        // Without mbStopAtWindowEnd a channel may play on past its window. Time moving back before
        // the start stops it in any case, and so does a pause, though a pause inside the window
        // with a positive contribution does not get this far.
        if (t < w.mStart || paused || (mbStopAtWindowEnd && t > w.mEnd))
        {
            channel->second.mParams.RequestStop();
            mWindowChannels.erase(recorded);
        }
    }
}

void PlaybackScheduler::Stop()
{
    // A second Stop ends here, since the first one let go of the play data.
    if (!mpPlayData)
        return;
    // The controller must be taken before Complete, which drops the play data holding it. A
    // non-null mpStopController also changes what follows: Release keeps the channel entries, and
    // the destructor kills the controller.
    mpStopController = mpPlayData->mRequest.mpController;
    Complete(mpStopController.Get());
}

void PlaybackScheduler::Release()
{
    mWindows.clear();
    std::vector<int32_t> ids;
    for (const auto& [window, id] : mWindowChannels)
        ids.push_back(id);
    for (int32_t id : ids)
        StopId(*mpState, id);
    // After Stop the entries stay, so UpdateSchedulers can hold this scheduler, and with it the
    // controller, until the channels are gone. After a natural completion they are cleared and the
    // next UpdateSchedulers erases the scheduler.
    if (!mpStopController)
        mWindowChannels.clear();
    mpPlayData = nullptr;
}

void PlaybackScheduler::OnControllerComplete(PlaybackController& controller) { Complete(&controller); }

// Both endings come through here, Stop and the controller's completion callback; they differ only
// in whether mpStopController is set.
void PlaybackScheduler::Complete(PlaybackController* pController)
{
    (void)pController;
    DetachCallback();
    // This must run before Release, which may clear the entries the loop walks. A channel that has
    // already ended is simply not found.
    for (const auto& [window, id] : mWindowChannels)
    {
        auto channel = mpState->mChannels.find(id);
        if (channel != mpState->mChannels.end())
            channel->second.ReleasePlayData(true);
    }
    Release();
}

PlaybackScheduler* Schedule(State& state, const SoundSchedulingRequest& request)
{
    const int32_t id = state.mNextId++;
    // The scheduler is built inside the map and stays at that address until it is erased, which
    // the callback below and the returned pointer rely on.
    PlaybackScheduler& scheduler = state.mSchedulers[id];
    scheduler.mpState = &state;
    scheduler.mId = id;
    scheduler.mpPlayData = new SoundPlayData();
    scheduler.mbImmediate = request.mbImmediate != 0;
    scheduler.mbStopAtWindowEnd = request.mbStopAtWindowEnd != 0;
    scheduler.mWindows = request.mWindows;
    SoundPlayData& data = *scheduler.mpPlayData;
    data.mRequest = request;
    // The windows are measured on the controller's own time unless the request names another
    // source.
    if (!data.mRequest.mpTimeSource)
        data.mRequest.mpTimeSource = data.mRequest.mpController;

    if (PlaybackController* pController = data.mRequest.mpController.Get())
    {
        auto* callback = new CompleteCallback(&scheduler, &PlaybackScheduler::OnControllerComplete);
        pController->mCompleteCallbacks.Add(callback);
        // Both pointers are kept so that DetachCallback can remove this callback from the
        // controller's list.
        scheduler.mpCompleteCallback = callback;
        scheduler.mpCallbackController = pController;
    }

    const SoundReference& sound = data.mRequest.mSound;
    const bool eventLike = sound.IsSoundEvent() || sound.IsSnapshotEvent() || sound.IsNamedEvent();
    if (eventLike)
    {
        // Per-agent values of a chore's control animation come with the chore area.
    }
    else
    {
        // The mix is prepared before Update, because Update may open the first channel and compute
        // its mix from this play data.
        PrepareDefaultMix(scheduler);
    }
    // Updating at once lets a playback that is already due open its channel in this call instead
    // of waiting for the next UpdateSchedulers.
    scheduler.Update();
    return &scheduler;
}

PlaybackScheduler* ScheduleCopy(State& state, const SoundSchedulingRequest& request)
{
    SoundSchedulingRequest copy = request;
    // The copy loses its windows and becomes immediate, so one channel opens whatever the time is.
    copy.mWindows.clear();
    copy.mbImmediate = 1;
    return Schedule(state, copy);
}

ChannelRecord* CreateChannel(State& state, PlaybackScheduler& scheduler)
{
    const int32_t id = state.mNextId++;
    ChannelRecord& record = state.mChannels[id];
    record.mParams.InitForMainThread(id);
    // The channel shares the scheduler's play data, so its controllers stay held until both let
    // go.
    record.mpPlayData = scheduler.mpPlayData;
    ApplyStreamProperty(*scheduler.mpPlayData);
    if (PlaybackController* pController = scheduler.mpPlayData->mRequest.mpController.Get())
        record.mParams.mbLooped = (pController->mFlags & PlaybackController::eFlagLooping) ? 1 : 0;
    ComputeChannelMix(state, record);
    // Nothing is sent to the audio thread here; the start is marked as a change for FlushChannel
    // to post.
    record.mParams.mDirty |= ChannelPlayParams::eDirtyStart;
    return &record;
}

void UpdateSchedulers(State& state)
{
    for (auto& [id, scheduler] : state.mSchedulers)
        scheduler.Update();
    // Erasing is a separate pass, so the loop above never loses the element it stands on. A
    // scheduler stays while it has play data or, after Stop, while one of its channels is known.
    // Erasing it runs the destructor, which kills a stopped controller.
    for (auto it = state.mSchedulers.begin(); it != state.mSchedulers.end();)
    {
        PlaybackScheduler& s = it->second;
        bool keep = s.mpPlayData != nullptr;
        if (!keep)
            for (const auto& [window, channel] : s.mWindowChannels)
                if (IsKnown(state, channel))
                {
                    keep = true;
                    break;
                }
        if (keep)
            ++it;
        else
            it = state.mSchedulers.erase(it);
    }
}

void StopPlayback(State& state, int32_t id) { StopId(state, id); }

std::pair<Ptr<PlaybackController>, int32_t> PlayReference(State& state, const SoundReference& sound,
                                                         const SoundPlayRequest& request)
{
    // A disabled sound system gives a null controller and the id -1, which callers must expect.
    if (state.mbDisabled)
        return {Ptr<PlaybackController>(), -1};
    Ptr<PlaybackController> controller = request.mpController;
    bool lengthPending = false;
    if (!controller)
    {
        controller = new PlaybackController();
        float length = 0.0f;
        if (sound.mKind == eSoundRef_SoundData)
        {
            if (SoundSystem::Exists())
                length = SoundSystem::Get()->GetSoundDataLength(Handle<SoundData>(sound.mHandle), lengthPending);
        }
        else if (sound.mKind == eSoundRef_Event)
        {
            if (auto* pEvent = static_cast<SoundEventData*>(sound.mHandle.GetObject()))
            {
                // The length is stored in the event data, so later plays of the same event need
                // not ask again once it is positive.
                if (pEvent->mLength <= 0.0f && SoundSystem::Exists())
                    pEvent->mLength = SoundSystem::Get()->GetSoundEventLength(pEvent->mEventGuidName);
                length = pEvent->mLength;
            }
        }
        else if (sound.mKind == eSoundRef_Snapshot)
        {
            length = 0.5f;
        }
        controller->SetLength(length);
        controller->SetName(sound.mHandle.GetObjectName());
    }
    if (request.mContribution < 1.0f)
        controller->SetContribution(request.mContribution);
    // Flags are added and none removed, so a controller passed in keeps its own. They must be set
    // before ScheduleCopy, because CreateChannel may read the looping flag during that call.
    controller->mFlags |= request.mControllerFlags;
    if (request.mbLoop)
        controller->mFlags |= PlaybackController::eFlagLooping;
    if (request.mpScene)
        controller->SetScene(request.mpScene.Get());

    SoundSchedulingRequest scheduling;
    scheduling.mpAgent = request.mpAgent.Get();
    scheduling.mpController = controller;
    scheduling.mSound = sound;
    scheduling.mBus = request.mBus;
    scheduling.mPosition = request.mPosition;
    scheduling.mbFixedPosition = request.mbPosition;
    scheduling.mb3D = request.mb3D;
    scheduling.mbLengthPending = lengthPending ? 1 : 0;
    PlaybackScheduler* scheduler = ScheduleCopy(state, scheduling);
    // This is the scheduler's id, not the channel's; StopPlayback accepts it and passes the stop
    // on to the channel.
    const int32_t id = scheduler ? scheduler->mId : -1;
    if (id >= 0)
        AttachChannelHolder(*controller, id);

    // The controller starts last, when the completion callback and the channel holder are in
    // place. Without mbStartNow it is returned as it is.
    if (request.mbStartNow)
    {
        if (request.mFadeInTime > 0.0f)
            controller->FadeIn(request.mFadeInTime, 0);
        else
            controller->Play();
    }
    return {controller, id};
}
} // namespace SoundSystemInternal::MainThread
