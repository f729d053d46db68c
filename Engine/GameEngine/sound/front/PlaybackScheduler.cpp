// Scheduled playbacks: each watches one playback controller and opens channels while the
// controller's time lies in one of its windows (or one channel at once when untimed), and
// stops them when the controller completes.
#include <algorithm>

#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "scene/Agent.h"
#include "core/FunctionBase.h"
#include "scene/Scene.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
using CompleteCallback = MethodOptimizedImpl<PlaybackScheduler, void (PlaybackScheduler::*)(PlaybackController&)>;

// Stops a playback by id: a scheduled one through its scheduler, a live channel by request.
void StopId(State& state, int32_t id)
{
    // Schedulers and channels draw their ids from the same counter, mNextId, so an id names one or
    // the other and the order of the two lookups cannot pick the wrong one.
    auto scheduled = state.mSchedulers.find(id);
    if (scheduled != state.mSchedulers.end())
    {
        scheduled->second.Stop();
        return;
    }
    // An id found in neither map, such as that of a playback already gone, is ignored. The channel
    // stays in the map here; the stop is a request on its parameters.
    auto live = state.mChannels.find(id);
    if (live != state.mChannels.end())
    {
        UnsettleChannel(state, live->second);
        live->second.mParams.RequestStop();
    }
}

// UpdateSchedulers asks this about recorded channel ids to decide whether a released scheduler
// must still wait.
bool IsKnown(const State& state, int32_t id) { return state.mSchedulers.count(id) || state.mChannels.count(id); }

// The control animation of the sound's agent in the chore attached to this controller: the
// chore agent bound to the agent in the instance (by name when the instance has none for it)
// and its own resource.
Animation* FindChoreAgentAnimation(PlaybackController& controller, Agent* pAgent)
{
    auto* pInst = static_cast<ChoreInst*>(controller.GetChoreInst());
    if (!pInst || !pAgent)
        return nullptr;
    ChoreAgent* pChoreAgent = nullptr;
    if (ChoreAgentInst* pAgentInst = pInst->FindAgentInstByAgent(pAgent))
        pChoreAgent = pAgentInst->GetChoreAgent();
    // The name lookup also covers an instance entry that yields no chore agent. A negative index
    // means the chore has no agent of that name, and the result is then null.
    if (!pChoreAgent)
        if (Chore* pChore = pInst->GetChore())
        {
            const int32_t index = pChore->FindAgent(pAgent->mNameSymbol);
            if (index >= 0)
                pChoreAgent = pChore->GetAgent(index);
        }
    // Null when a link in the chain is missing; BindChoreVolumes then skips this controller and
    // goes on to its parent.
    ChoreResource* pOwn = pChoreAgent ? pChoreAgent->GetAgentResource() : nullptr;
    return pOwn ? &pOwn->mControlAnimation : nullptr;
}

// A binding takes the chore keys up the controller chain as sources: on every controller with
// a chore attached, the general key and then the language or the sfx key, each computed at
// that controller.
void BindChoreVolumes(PlaybackScheduler& scheduler, MixBinding& target, const Symbol& general, const Symbol& language,
                      const Symbol& sfx, bool languageFlag)
{
    SoundSchedulingRequest& request = scheduler.mPlayData->mRequest;
    Agent* pAgent = request.mpAgent.Get();
    // Sources are appended from the sound's own controller outwards. With a chore on both the
    // controller and its parent, and both keys present in each, the binding gets four sources: own
    // general, own language or sfx, parent general, parent language or sfx.
    for (PlaybackController* c = request.mpController.Get(); c; c = c->GetParent())
    {
        Animation* pAnimation = FindChoreAgentAnimation(*c, pAgent);
        if (!pAnimation)
            continue;
        for (const Symbol* name : {&general, languageFlag ? &language : &sfx})
            if (AnimationValueInterfaceBase* pValue = pAnimation->FindValue(*name, nullptr, 0, 0).Get())
                target.mSources.push_back(MixBinding::Source{pValue, Ptr<PlaybackController>(c)});
    }
}

void BindChoreVolumes(PlaybackScheduler& scheduler, MixBinding& target, const char* general, const char* language,
                      const char* sfx, bool languageFlag)
{
    BindChoreVolumes(scheduler, target, Symbol(general), Symbol(language), Symbol(sfx), languageFlag);
}

// The resource's control values of those names drive the bindings of the same names.
void BindControlValues(SoundPlayData& data)
{
    // Without a chore resource the bindings keep the values they have.
    ChoreResource* pResource = data.mRequest.mpChoreResource;
    if (!pResource)
        return;
    // Volume is absent from this list: Schedule binds its chore keys itself, and takes the
    // resource's "contribution" value separately.
    static const MixBindingIndex kBound[] = {eBindPitch,         eBindLangResVolume, eBindPan,
                                             eBindSurroundDirection, eBindSurroundExtent, eBindLfeSend,
                                             eBindReverbWetLevel, eBindLowPassCutoff, eBindHighPassCutoff};
    for (MixBindingIndex index : kBound)
    {
        MixBinding& binding = data.mBindings[index];
        // A name the animation lacks leaves mpValue null.
        binding.mpValue = pResource->mControlAnimation.FindValue(binding.mName, nullptr, 0, 0).Get();
    }
}

void PrepareDefaultMix(PlaybackScheduler& scheduler)
{
    // Reached for sounds that are not events. Other kinds, and sound data whose object cannot be
    // had, leave with the volume sources from Schedule and none of the bindings below.
    SoundSchedulingRequest& request = scheduler.mPlayData->mRequest;
    if (request.mSound.mKind != eSoundRef_SoundData)
        return;
    Handle<SoundData> sound(request.mSound.mHandle);
    SoundData* pData = sound.GetObject();
    if (!pData)
        return;
    // Properties supplied with the request win if they are loaded; otherwise the sound's own set
    // takes their place in the scheduler's copy of the request.
    if (request.mhProperties.IsEmpty() || !request.mhProperties.IsLoaded())
        request.mhProperties = pData->GetPropertySet();
    ApplyStreamProperty(*scheduler.mPlayData);
    BindControlValues(*scheduler.mPlayData);
    // Pitch, reverb wet level and the two filter cutoffs also take chore keys up the controller
    // chain, on top of the resource's own value. Pan, surround and LFE send have no such keys
    // here.
    BindChoreVolumes(scheduler, scheduler.mPlayData->mBindings[eBindPitch], "Chore Pitch", "Chore Language Pitch",
                     "Chore Sfx Pitch", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mPlayData->mBindings[eBindReverbWetLevel], "Chore Reverb Wet Level",
                     "Chore Language Reverb Wet Level", "Chore Sfx Reverb Wet Level", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mPlayData->mBindings[eBindLowPassCutoff],
                     "Chore Low Pass Filter Cutoff Frequency", "Chore Language Low Pass Filter Cutoff Frequency",
                     "Chore Sfx Low Pass Filter Cutoff Frequency", request.mbLanguage != 0);
    BindChoreVolumes(scheduler, scheduler.mPlayData->mBindings[eBindHighPassCutoff],
                     "Chore High Pass Filter Cutoff Frequency", "Chore Language High Pass Filter Cutoff Frequency",
                     "Chore Sfx High Pass Filter Cutoff Frequency", request.mbLanguage != 0);
}
} // namespace

// The callback holds a raw pointer to this scheduler, so it must be off the controller before the
// object goes. mStopController is set by Stop alone; after a natural completion there is nothing
// to kill.
PlaybackScheduler::~PlaybackScheduler()
{
    DetachCallback();
    if (mStopController)
        mStopController->Kill();
}

void PlaybackScheduler::DetachCallback()
{
    // The controller is alive while the play data holds it; the callback goes before that.
    if (mpCompleteCallback && mpCallbackController)
        mpCallbackController->mCompleteCallbacks.Remove(mpCompleteCallback);
    // Clearing both pointers makes a second call harmless: Complete detaches first, and the
    // destructor detaches again later.
    mpCompleteCallback = nullptr;
    mpCallbackController = nullptr;
}

void PlaybackScheduler::Update()
{
    // An untimed playback whose channel is open has nothing to do: settled without reading
    // its play data or controller.
    if (mbImmediate && !mWindowChannels.empty())
        return;
    // Release has dropped the play data; the scheduler now just waits for UpdateSchedulers to
    // erase it.
    if (!mPlayData)
        return;
    const SoundSchedulingRequest& request = mPlayData->mRequest;
    // With an inactive controller nothing is opened or stopped, so a playback scheduled before its
    // controller starts opens its channel on a later update. A request without a controller passes
    // this test.
    PlaybackController* pController = request.mpController.Get();
    if (pController && !pController->IsActive())
        return;
    if (mbImmediate)
    {
        if (mWindowChannels.empty())
        {
            // Index 0 stands in for a window here. Having an entry at all is what marks the
            // playback as opened, so the sound is not started again even after its channel has
            // ended.
            if (ChannelRecord* record = CreateChannel(*mpState, *this))
                mWindowChannels[0] = record->mParams.mId;
        }
        return;
    }
    // Pausing matters below only when the time is outside the window or the contribution is zero;
    // inside an open window a paused controller's channel is left alone.
    const bool paused = pController && pController->IsPaused();

    PlaybackController* pSource = request.mpTimeSource.Get();
    if (!pSource)
        return;
    // While the time source's scene is all but frozen, windows neither open nor close.
    if (Scene* pScene = pSource->GetScene(); pScene && pScene->mTimeScale <= 0.01f)
        return;
    // Time and contribution come from the time source, which can be a parent of the controller
    // tested above for activity and pause.
    const float t = pSource->mTime;
    const float k = pSource->mEffectiveContribution;
    for (int32_t i = 0; i < int32_t(mWindows.size()); ++i)
    {
        const SoundTimeWindow& w = mWindows[size_t(i)];
        auto recorded = mWindowChannels.find(i);
        // Windows are half open: for 2.0 to 3.0, a time of 2.0 opens a channel and 3.0 does not.
        // Opening also needs a contribution above zero.
        if (w.mStart <= t && t < w.mEnd && k > 0.0f)
        {
            // The entry stays while the time is in the window, even if its channel has ended, so a
            // short sound is not restarted on each update.
            if (recorded == mWindowChannels.end())
                if (ChannelRecord* record = CreateChannel(*mpState, *this))
                    mWindowChannels[i] = record->mParams.mId;
            continue;
        }
        if (recorded == mWindowChannels.end())
            continue;
        // Once outside the window, a channel that has ended is forgotten, which lets the window
        // open again if the time comes back, as in a loop.
        auto channel = mpState->mChannels.find(recorded->second);
        if (channel == mpState->mChannels.end())
        {
            mWindowChannels.erase(recorded);
            continue;
        }
        // For a window of 2.0 to 3.0, a jump back to 1.9 stops the channel. At 3.1 it stops if
        // mbStopAtWindowEnd is set or the controller is paused; otherwise the sound runs on past
        // its window and stays recorded.
        if (t < w.mStart || paused || (mbStopAtWindowEnd && t > w.mEnd))
        {
            UnsettleChannel(*mpState, channel->second);
            channel->second.mParams.RequestStop();
            mWindowChannels.erase(recorded);
        }
    }
}

// An explicit stop, unlike a natural completion, remembers the controller so the destructor can
// kill it. A repeated call returns at once, since the first one released the play data.
void PlaybackScheduler::Stop()
{
    if (!mPlayData)
        return;
    // Taken before Complete, because Release drops the play data and its reference to the
    // controller.
    mStopController = mPlayData->mRequest.mpController;
    Complete(mStopController.Get());
}

// Shared end of both the stopped and the completed path: asks the recorded channels to stop and
// lets the play data go. The scheduler itself stays in the map until UpdateSchedulers finds it can
// be erased.
void PlaybackScheduler::Release()
{
    // A quiet scheduler is not in the busy list, so unless woken it would not be visited again and
    // could not be erased.
    if (mpState)
        WakeScheduler(*this);
    mWindows.clear();
    // The ids are copied first so that stopping does not run while iterating the scheduler's own
    // map.
    std::vector<int32_t> ids;
    for (const auto& [window, id] : mWindowChannels)
        ids.push_back(id);
    for (int32_t id : ids)
        StopId(*mpState, id);
    // After Stop the ids are kept, so the scheduler outlives its channels and kills the controller
    // when the last one is gone. After a natural completion they are cleared, and the next
    // UpdateSchedulers pass can erase it.
    if (!mStopController)
        mWindowChannels.clear();
    mPlayData = nullptr;
}

void PlaybackScheduler::OnControllerComplete(PlaybackController& controller) { Complete(&controller); }

void PlaybackScheduler::Complete(PlaybackController* pController)
{
    (void)pController;
    DetachCallback();
    // This must come before Release, which may clear the ids needed to find the channels.
    for (const auto& [window, id] : mWindowChannels)
    {
        auto channel = mpState->mChannels.find(id);
        if (channel != mpState->mChannels.end())
        {
            UnsettleChannel(*mpState, channel->second);
            channel->second.ReleasePlayData(true);
        }
    }
    Release();
}

PlaybackScheduler* Schedule(State& state, const SoundSchedulingRequest& request)
{
    const int32_t id = state.mNextId++;
    // The busy list and the complete callback keep this element's address, so mSchedulers must be
    // a container that does not move its elements when others are added or erased.
    PlaybackScheduler& scheduler = state.mSchedulers[id];
    state.mBusySchedulers.emplace_back(id, &scheduler);
    scheduler.mpState = &state;
    scheduler.mId = id;
    scheduler.mPlayData = new SoundPlayData();
    scheduler.mbImmediate = request.mbImmediate != 0;
    scheduler.mbStopAtWindowEnd = request.mbStopAtWindowEnd != 0;
    scheduler.mWindows = request.mWindows;
    SoundPlayData& data = *scheduler.mPlayData;
    data.mRequest = request;
    // A request without a separate clock runs its windows on its own controller's time.
    if (!data.mRequest.mpTimeSource)
        data.mRequest.mpTimeSource = data.mRequest.mpController;

    if (PlaybackController* pController = data.mRequest.mpController.Get())
    {
        auto* callback = new CompleteCallback(&scheduler, &PlaybackScheduler::OnControllerComplete);
        pController->mCompleteCallbacks.Add(callback);
        scheduler.mpCompleteCallback = callback;
        scheduler.mpCallbackController = pController;
    }

    ChoreResource* pResource = data.mRequest.mpChoreResource;
    if (pResource)
        data.mpContribution = pResource->mControlAnimation.FindValue(Symbol("contribution"), nullptr, 0, 0).Get();
    const bool language = data.mRequest.mbLanguage != 0;
    // Chore volume applies to events and sound data alike, so it is bound before the two paths
    // part.
    BindChoreVolumes(scheduler, data.mBindings[eBindVolume], "Chore Volume", "Chore Language Volume", "Chore Sfx Volume",
                     language);

    const SoundReference& sound = data.mRequest.mSound;
    const bool eventLike = sound.IsSoundEvent() || sound.IsSnapshotEvent() || sound.IsNamedEvent();
    if (eventLike)
    {
        // Every other value of the resource's control animation drives the event parameter of
        // its name, for this sound's agent.
        if (pResource)
        {
            const DCArray<Ptr<AnimationValueInterfaceBase>>& values = pResource->mControlAnimation.mValues;
            for (int32_t i = 0; i < values.GetSize(); ++i)
            {
                AnimationValueInterfaceBase* pValue = values[i].Get();
                if (!pValue || SoundNames::IsNonAgentAnimatedValue(pValue->mName))
                    continue;
                MixBinding binding;
                binding.mName = pValue->mName;
                binding.mpValue = pValue;
                data.mAgentBindings.push_back(std::move(binding));
            }
            data.mBindings[eBindLangResVolume].mpValue =
                pResource->mControlAnimation.FindValue(Symbol("LangRes Volume"), nullptr, 0, 0).Get();
        }
        // Names are hashes continued over the suffix, as the whole text would be.
        for (MixBinding& binding : data.mAgentBindings)
            BindChoreVolumes(scheduler, binding, binding.mName.Concat(" - Chore"),
                             binding.mName.Concat(" - Chore Language"), binding.mName.Concat(" - Chore Sfx"), language);
    }
    else
    {
        PrepareDefaultMix(scheduler);
    }
    // Comes last because it may open a channel at once, and CreateChannel computes the first mix
    // from the bindings filled in above.
    scheduler.Update();
    return &scheduler;
}

PlaybackScheduler* ScheduleCopy(State& state, const SoundSchedulingRequest& request)
{
    // The caller's request stays as it was; the copy loses its windows and becomes untimed, so it
    // opens a single channel once its controller is active.
    SoundSchedulingRequest copy = request;
    copy.mWindows.clear();
    copy.mbImmediate = 1;
    return Schedule(state, copy);
}

ChannelRecord* CreateChannel(State& state, PlaybackScheduler& scheduler)
{
    const int32_t id = state.mNextId++;
    ChannelRecord& record = state.mChannels[id];
    ListNewChannel(state, id, record);
    record.mParams.InitForMainThread(id);
    // The channel shares the scheduler's play data rather than copying it, so both work from the
    // same request and bindings.
    record.mPlayData = scheduler.mPlayData;
    ApplyStreamProperty(*scheduler.mPlayData);
    if (PlaybackController* pController = scheduler.mPlayData->mRequest.mpController.Get())
        record.mParams.mbLooped = (pController->mFlags & PlaybackController::eFlagLooping) ? 1 : 0;
    ComputeChannelMix(state, record);
    // The start bit is added to whatever dirty bits are already set, after the first mix has been
    // computed.
    record.mParams.mDirty |= ChannelPlayParams::eDirtyStart;
    return &record;
}

// Moves a scheduler from the quiet count back to the busy list. Both must change together, or the
// total checked in UpdateSchedulers no longer matches.
void WakeScheduler(PlaybackScheduler& scheduler)
{
    if (!scheduler.mbQuiet)
        return;
    scheduler.mbQuiet = false;
    State& state = *scheduler.mpState;
    --state.mQuietSchedulers;
    state.mBusySchedulers.emplace_back(scheduler.mId, &scheduler);
}

void UpdateSchedulers(State& state)
{
    // Schedulers added or removed behind the list's back (only tests do) are all walked afresh.
    std::vector<std::pair<int32_t, PlaybackScheduler*>>& busy = state.mBusySchedulers;
    // Busy and quiet must add up to the map's size: 2 busy and 1 quiet match 3 schedulers. If one
    // is erased directly, 3 no longer equals 2 and the list is rebuilt with all of them busy.
    if (busy.size() + state.mQuietSchedulers != state.mSchedulers.size())
    {
        busy.clear();
        state.mQuietSchedulers = 0;
        for (auto& [id, scheduler] : state.mSchedulers)
        {
            scheduler.mbQuiet = false;
            busy.emplace_back(id, &scheduler);
        }
    }
    auto byId = [](const std::pair<int32_t, PlaybackScheduler*>& a, const std::pair<int32_t, PlaybackScheduler*>& b) {
        return a.first < b.first;
    };
    // New schedulers append rising ids, but a woken one appends an old id: 5, 9 and then 3 must
    // become 3, 5, 9.
    if (!std::is_sorted(busy.begin(), busy.end(), byId))
        std::sort(busy.begin(), busy.end(), byId);
    // One pass in id order: an update only adds channels of its own, so whether a scheduler can
    // go does not depend on the updates after it. Quiet schedulers would do nothing: left out.
    size_t kept = 0;
    // Survivors are packed to the front in the same pass. The write position kept cannot pass i,
    // so no unread entry is overwritten.
    for (size_t i = 0; i < busy.size(); ++i)
    {
        const auto [id, pScheduler] = busy[i];
        PlaybackScheduler& s = *pScheduler;
        s.Update();
        // A released scheduler stays while a channel it recorded is still known, then goes.
        bool keep = s.mPlayData != nullptr;
        if (!keep)
            for (const auto& [window, channel] : s.mWindowChannels)
                if (IsKnown(state, channel))
                {
                    keep = true;
                    break;
                }
        if (!keep)
        {
            // Erasing runs the destructor, which kills the controller of a stopped playback; the
            // id and pointer were copied out of the list beforehand.
            state.mSchedulers.erase(id);
            continue;
        }
        // An untimed playback with its channel open has no more work in Update, so it leaves the
        // list and is merely counted until Release wakes it.
        if (s.mbImmediate && !s.mWindowChannels.empty() && s.mPlayData)
        {
            s.mbQuiet = true;
            ++state.mQuietSchedulers;
            continue;
        }
        busy[kept++] = busy[i];
    }
    busy.resize(kept);
}

void StopPlayback(State& state, int32_t id) { StopId(state, id); }

std::pair<Ptr<PlaybackController>, int32_t> PlayReference(State& state, const SoundReference& sound,
                                                         const SoundPlayRequest& request)
{
    // A disabled system gives a null controller and -1, so callers must check the controller
    // before using it.
    if (state.mDisabled)
        return {Ptr<PlaybackController>(), -1};
    // A controller passed in keeps its length and name; those are set below only on one made here.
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
                // The length found is stored in the event data, so later plays of the same event
                // skip the query once it is above zero.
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
    // A contribution of 1 or more leaves the controller's own value untouched.
    if (request.mContribution < 1.0f)
        controller->SetContribution(request.mContribution);
    // Flags are only added, so ones already on a shared controller survive.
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
    // Scheduled before the controller is started below, so the complete callback is in place by
    // the time it runs.
    PlaybackScheduler* scheduler = ScheduleCopy(state, scheduling);
    const int32_t id = scheduler ? scheduler->mId : -1;
    if (id >= 0)
        AttachChannelHolder(*controller, id);

    // Without mbStartNow the controller is returned as it is, and an inactive one holds the sound
    // back until it is started.
    if (request.mbStartNow)
    {
        if (request.mFadeInTime > 0.0f)
            controller->FadeIn(request.mFadeInTime, 0);
        else
            controller->Play();
    }
    // The id is the scheduler's, not the channel's; StopPlayback given this id stops the whole
    // playback through its scheduler.
    return {controller, id};
}

// This and the two functions after it behave alike: PlayReference chooses by the reference's kind,
// not by which of them was called.
std::pair<Ptr<PlaybackController>, int32_t> PlaySoundDataReference(State& state, const SoundReference& sound,
                                                                   const SoundPlayRequest& request)
{
    return PlayReference(state, sound, request);
}

std::pair<Ptr<PlaybackController>, int32_t> PlayEventReference(State& state, const SoundReference& sound,
                                                               const SoundPlayRequest& request)
{
    return PlayReference(state, sound, request);
}

std::pair<Ptr<PlaybackController>, int32_t> PlaySnapshotReference(State& state, const SoundReference& sound,
                                                                  const SoundPlayRequest& request)
{
    return PlayReference(state, sound, request);
}
} // namespace SoundSystemInternal::MainThread

// Fills in a request and schedules nothing. Without a resource there are no windows and no
// properties from it, and PrepareDefaultMix falls back to the sound's own set.
SoundSchedulingRequest InitSchedulingRequestForChore(ChoreResource* pResource, const Ptr<Agent>& agent,
                                                     const Ptr<PlaybackController>& controller, const HandleBase& sound)
{
    SoundSchedulingRequest request;
    request.mSound = SoundReference(sound);
    request.mpAgent = agent.Get();
    request.mpController = controller;
    // Block times are measured on the parent's clock when there is a parent, while the controller
    // itself still decides activity, pause and completion.
    if (controller)
        request.mpTimeSource = controller->GetParent() ? Ptr<PlaybackController>(controller->GetParent()) : controller;
    request.mpChoreResource = pResource;
    if (pResource)
    {
        // The resource's own keys, when its set is known to the handle table (embedded sets are).
        if (HandleObjectInfo* pInfo = pResource->mResourceProperties.GetHandleObjectInfo())
            request.mhProperties = Handle<PropertySet>(pInfo);
        // One window per block, in block order; Update keys its channels by this index, so
        // overlapping blocks can each have a channel open.
        for (int32_t i = 0; i < pResource->mBlocks.GetSize(); ++i)
            request.mWindows.push_back(SoundTimeWindow{pResource->mBlocks[i].mStartTime, pResource->mBlocks[i].mEndTime});
    }
    return request;
}
