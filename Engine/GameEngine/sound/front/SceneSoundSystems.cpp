/*
 * Turns what the open scenes ask for into main-thread channels; each SceneSoundSystem handles
 * either music or ambience, by its mbMusic flag. Wishes gather in mRequests, from SetSceneSound or
 * from polling the scenes' interface slots. Update then detaches drifting music, hands the
 * requests to ApplyRequest, and pauses, stops or refreshes the entries in mActive, while
 * SetUpChannel carries the interface settings onto a channel. Scenes are matched by name, and an
 * entry with an empty scene name belongs to no scene. OnChannelPlayed and OnChannelLost edit the
 * same entries when a channel reports back.
 */
#include "sound/front/SceneSoundSystems.h"

#include <algorithm>
#include <functional>
#include <set>

#include "core/Seams.h"
#include "animation/PlaybackController.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"

namespace
{
// While this is null, QueryInterface finds no interface in any scene, and only sounds given to
// SetSceneSound can start.
SceneSoundInterfaceQuery sInterfaceQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sSceneSoundSystemsSeams("SceneSoundSystems", {
    SEAM_VARIABLE("SetSceneSoundInterfaceQuery", sInterfaceQuery),
});

// The interface keys of an agent that are not event parameters of its music.
bool IsInterfaceKey(Symbol key)
{
    // Built on the first call, so the names become symbols once and not for each key of each
    // frame. A float key missing from this list is sent to the music event as a parameter, so a
    // new float setting of the interface must be added here.
    static const Symbol kKeys[] = {
        "Sound Music - Event Name",
        "Sound Music - Wav Filename (Legacy)",
        "Sound Music - Volume",
        "Sound Music - Fade Time",
        "Sound Music - Play",
        "Sound Music - Event is Looping",
        "Sound Music - Don't Drift Across Scene Loads",
        "Sound Ambience - Definition",
        "Sound Ambience - Volume",
        "Sound Ambience - Play",
        "Sound Reverb - Snapshot",
        "Sound Reverb - Intensity",
        "Sound Listener - Listener Agent",
        "Sound Listener - Player Origin",
        "Sound Listener - Max Move Distance Before Lerp",
        "Sound Event Preload - Common Folders",
        "Sound Event Preload - Scene Folders",
    };
    for (const Symbol& k : kKeys)
        if (k == key)
            return true;
    return false;
}

Symbol SceneName(const Scene& scene) { return Symbol(scene.mName); }

// The first open scene that is not hidden: the one that is heard.
Scene* TopScene()
{
    // The order of the scene list decides: with a hidden scene first and two visible ones after
    // it, the second in the list is returned.
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
        if (!pScene->mbHidden)
            return pScene;
    return nullptr;
}

Scene* OpenScene(Symbol name)
{
    // Detached entries carry an empty name, so an empty name must not match a scene.
    if (name.IsEmpty())
        return nullptr;
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
        if (SceneName(*pScene) == name)
            return pScene;
    return nullptr;
}

// Resets out first, so nothing from an earlier query survives, and treats a slot without an agent
// as no answer. A true result guarantees mpAgent, which SetUpChannel relies on.
bool QueryInterface(Scene& scene, bool music, SceneSoundInterface& out)
{
    out = SceneSoundInterface();
    return sInterfaceQuery && sInterfaceQuery(scene, music, out) && out.mpAgent;
}
} // namespace

void SetSceneSoundInterfaceQuery(SceneSoundInterfaceQuery query) { sInterfaceQuery = query; }

namespace SoundSystemInternal::MainThread
{
bool IsSceneSound(const SoundReference& sound) { return sound.IsUsable() || sound.IsNamedEvent(); }

// Only records the wish; nothing plays before Update. A later call for the same scene replaces the
// earlier one, so asking for A and then B in one frame starts only B. An empty reference is a
// valid wish and stops the scene's sound.
void SceneSoundSystem::SetSceneSound(Scene* pScene, const SoundReference& sound)
{
    if (!pScene)
        return;
    const Symbol name = SceneName(*pScene);
    for (Request& r : mRequests)
        if (r.mSceneName == name)
        {
            r.mSound = sound;
            return;
        }
    mRequests.push_back({name, sound});
}

// Only marks the entry; Update detaches it once its scene is not the top one. A scene without an
// entry is ignored, even if its request is still waiting.
void SceneSoundSystem::StartMusicDrift(Scene* pScene)
{
    if (!pScene)
        return;
    const Symbol name = SceneName(*pScene);
    for (Entry& e : mActive)
        if (e.mSceneName == name)
        {
            e.mbDrift = 1;
            return;
        }
}

// Music with a positive fade time is faded out through its controller instead of being stopped
// directly. The entry keeps its channel id, so each caller sets mChannelId to -1 afterwards.
void SceneSoundSystem::StopEntry(State& state, Entry& entry)
{
    if (mbMusic && entry.mFadeTime > 0.0f && entry.mpController)
        entry.mpController->FadeOut(entry.mFadeTime, 0);
    else
        StopPlayback(state, entry.mChannelId);
}

// A channelId of -1 means there is no channel to touch. For music the call then still copies the
// interface's fade time and flags into the entry and its controller, which ApplyRequest uses
// before it stops old music or creates a controller.
void SceneSoundSystem::SetUpChannel(State& state, Entry& entry, Scene& scene, int32_t channelId)
{
    auto channel = channelId >= 0 ? state.mChannels.find(channelId) : state.mChannels.end();
    ChannelRecord* pRecord = channel != state.mChannels.end() ? &channel->second : nullptr;
    // Changed from outside the mix: mixed the ordinary way this frame.
    if (pRecord)
        UnsettleChannel(state, *pRecord);
    SoundPlayData* pData = pRecord ? pRecord->mPlayData.Get() : nullptr;
    SceneSoundInterface slot;
    const bool found = QueryInterface(scene, mbMusic, slot);
    if (!mbMusic)
    {
        if (!pData)
            return;
        pData->mRequest.mBus = Symbol("/Ambience");
        if (found && slot.mbHasModule)
        {
            pRecord->mParams.SetVolume(slot.mVolume);
            pData->mRequest.mVolume = slot.mVolume;
        }
        return;
    }
    if (pData)
    {
        pData->mRequest.mBus = Symbol("/Music");
        // A sound-data mix routes by the controller's music flag; nothing else sets an event's bus.
        if (pData->mRequest.mSound.mKind != eSoundRef_SoundData)
            pRecord->mParams.SetBus(Symbol("/Music"));
    }
    if (pRecord && found)
        if (PropertySet* pProps = slot.mpAgent->GetAgentProps())
        {
            // Every other float key of the interface agent drives the event parameter of its name.
            // Sorted and unique, as a set of the names would be.
            std::vector<Symbol>& keys = mKeyScratch;
            keys.clear();
            pProps->AppendKeys(keys, true);
            std::sort(keys.begin(), keys.end(), std::less<Symbol>());
            // Two symbols are equal when neither sorts before the other. unique drops only
            // neighbouring duplicates, so the sort has to come first.
            keys.erase(std::unique(keys.begin(), keys.end(), [](const Symbol& a, const Symbol& b) {
                return !std::less<Symbol>()(a, b) && !std::less<Symbol>()(b, a);
            }), keys.end());
            // Types are compared by description pointer, so an integer or string key never becomes
            // an event parameter.
            MetaClassDescription* pFloat = GetMetaClassDescription<float>();
            for (const Symbol& key : keys)
            {
                float value = 0.0f;
                if (!IsInterfaceKey(key) && pProps->GetKeyType(key) == pFloat && pProps->GetKeyValue(key, value))
                    pRecord->SetEventParameter(key, value);
            }
        }
    if (found && slot.mbHasModule)
    {
        if (pRecord)
        {
            pRecord->mParams.SetVolume(slot.mVolume);
            pData->mRequest.mVolume = slot.mVolume;
            pRecord->mParams.SetLooped(slot.mbLooping);
        }
        // Stored even without a channel, because StopEntry and CreateMusicController read the fade
        // time from the entry.
        entry.mFadeTime = slot.mFadeTime;
        entry.mModuleFlag = slot.mbDontDrift ? 1 : 0;
        if (PlaybackController* pc = entry.mpController.Get())
        {
            if (slot.mbLooping)
                pc->mFlags |= PlaybackController::eFlagTimeSyncDisabled | PlaybackController::eFlagLooping;
            else
            {
                pc->mFlags &= ~uint32_t(PlaybackController::eFlagLooping);
                // Update sets this flag when it detaches drifting music and may call SetUpChannel
                // straight after; without the test on mbStopPending the flag would be cleared
                // again in the same pass.
                if (!entry.mbStopPending)
                    pc->mFlags &= ~uint32_t(PlaybackController::eFlagTimeSyncDisabled);
            }
        }
    }
    // The play data's request changed outside the mix.
    if (pData)
        NoticePlayData(state, pData);
}

// Needs the channel and its play data to exist already, and the entry's fade time to be loaded,
// since that chooses between FadeIn and Play. Length and flags are set before the controller
// starts.
void SceneSoundSystem::CreateMusicController(State& state, Entry& entry, Scene& scene, int32_t channelId)
{
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetName(Symbol(String(scene.mName + " - Music")));
    entry.mpController = controller;
    ChannelRecord& record = state.mChannels.at(channelId);
    SoundPlayData& data = *record.mPlayData;
    const SoundReference& sound = entry.mSound;
    float length = 0.0f;
    // Each kind of reference has its own source for the length: the sound system by event guid or
    // by sound data handle, or the event resource itself. It stays 0 if that source is not there.
    if (sound.mKind == eSoundRef_NamedEvent)
    {
        if (SoundSystem::Exists())
            length = SoundSystem::Get()->GetSoundEventLength(sound.mEventName.mEventGuid);
    }
    else if (sound.mKind == eSoundRef_SoundData)
    {
        bool pending = false;
        if (SoundSystem::Exists())
            length = SoundSystem::Get()->GetSoundDataLength(Handle<SoundData>(sound.mHandle), pending);
        data.mRequest.mbLengthPending = pending ? 1 : 0;
    }
    else if (sound.mKind == eSoundRef_Event)
    {
        if (auto* pEvent = static_cast<SoundEventData*>(sound.mHandle.GetObject()))
            length = pEvent->mLength;
    }
    controller->SetLength(length);
    controller->mFlags |= PlaybackController::eFlagDrift | PlaybackController::eFlagMusic;
    data.mRequest.mpController = controller;
    record.mParams.mbReport = 1;
    if (entry.mFadeTime > 0.0f)
        controller->FadeIn(entry.mFadeTime, 0);
    else
        controller->Play();
    AttachChannelHolder(*controller, channelId);
}

// Finds or inserts the scene's entry, stops its old channel if the sound changed or became empty,
// then takes over a matching detached channel or starts a new one.
void SceneSoundSystem::ApplyRequest(State& state, Scene& scene, const SoundReference& sound)
{
    const Symbol name = SceneName(scene);
    const int32_t priority = scene.GetRenderPriority();
    size_t index = mActive.size();
    for (size_t i = 0; i < mActive.size(); ++i)
        if (mActive[i].mSceneName == name)
        {
            index = i;
            break;
        }
    if (index == mActive.size())
    {
        // Kept in ascending priority: before the first entry whose priority is not lower.
        index = 0;
        // With priorities 0, 10, 10, 20 and a new scene of 10, the index stops at 1, ahead of its
        // equals.
        while (index < mActive.size() && mActive[index].mPriority < priority)
            ++index;
        Entry fresh;
        fresh.mSceneName = name;
        fresh.mPriority = priority;
        // Inserting can move the entries in memory, so a reference taken earlier would dangle; the
        // code below goes by index.
        mActive.insert(mActive.begin() + std::ptrdiff_t(index), std::move(fresh));
    }

    const bool oldEmpty = !IsSceneSound(mActive[index].mSound);
    const bool newEmpty = !IsSceneSound(sound);
    const bool changed = !(sound == mActive[index].mSound);
    if (mActive[index].mChannelId >= 0 && (changed || newEmpty))
    {
        // Loads the current fade time before the stop, so the old music fades by the scene's
        // present setting. StopEntry ignores the fade time for ambience.
        if (mbMusic)
            SetUpChannel(state, mActive[index], scene, -1);
        StopEntry(state, mActive[index]);
        mActive[index].mChannelId = -1;
    }
    mActive[index].mSound = sound;
    // Old A with new A returns here, so a repeated request does not restart the sound. Old A with
    // new B, or an empty entry with new A, goes on to get a channel.
    if (newEmpty || !(oldEmpty || changed))
        return;

    // The same sound left playing by a scene that went away carries on without a restart.
    for (size_t i = 0; i < mActive.size(); ++i)
    {
        Entry& detached = mActive[i];
        // Only an entry without a scene but with a channel id qualifies, so a sound that still
        // belongs to another scene is not taken from it.
        if (i == index || !detached.mSceneName.IsEmpty() || detached.mChannelId < 0 || !(detached.mSound == sound))
            continue;
        Entry& entry = mActive[index];
        entry.mChannelId = detached.mChannelId;
        entry.mSound = detached.mSound;
        entry.mpController = detached.mpController;
        if (mbMusic)
        {
            entry.mFadeTime = detached.mFadeTime;
            entry.mModuleFlag = detached.mModuleFlag;
        }
        entry.mSceneName = name;
        entry.mPriority = priority;
        entry.mbDrift = 0;
        // It belongs to a scene again: the next new sound must not stop it.
        entry.mbStopPending = 0;
        // Gives the channel the new scene's settings, unless the state no longer has that channel.
        if (state.mChannels.count(entry.mChannelId))
            SetUpChannel(state, entry, scene, entry.mChannelId);
        // Emptied so that it cannot be taken over twice; with no scene and no channel it is
        // dropped at the end of Update.
        detached.mSound = SoundReference();
        detached.mpController = nullptr;
        detached.mChannelId = -1;
        return;
    }

    const int32_t id = state.mNextId++;
    ChannelRecord& record = state.mChannels[id];
    ListNewChannel(state, id, record);
    record.mParams.InitForMainThread(id);
    record.mPlayData = new SoundPlayData();
    SoundSchedulingRequest& request = record.mPlayData->mRequest;
    request.mSound = mActive[index].mSound;
    Entry& entry = mActive[index];
    if (mbMusic)
    {
        // The first call has no channel and loads the fade time the controller starts with. The
        // second needs the new controller and channel, and sets bus, volume and looping on them.
        SetUpChannel(state, entry, scene, -1);
        CreateMusicController(state, entry, scene, id);
        SetUpChannel(state, entry, scene, id);
    }
    else
    {
        // Ambience gets no controller, so it is looped here, and later paused by Update, through
        // its channel parameters.
        request.mbFixedMix = 1;
        record.mParams.SetLooped(true);
        SetUpChannel(state, entry, scene, id);
    }
    // Runs after the set-up, so the mix is computed with the bus and volume already written.
    ComputeChannelMix(state, record);
    record.mParams.mDirty |= ChannelPlayParams::eDirtyStart;
    entry.mChannelId = id;
    entry.mbStopPending = 0;

    // A newly started channel ends what was left drifting. The new entry's own flag was cleared
    // above, so the loop passes over it.
    for (Entry& other : mActive)
        if (other.mbStopPending && other.mChannelId >= 0)
        {
            StopEntry(state, other);
            other.mChannelId = -1;
        }
}

void SceneSoundSystem::Update(State& state)
{
    Scene* pTop = TopScene();

    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
    {
        const Symbol name = SceneName(*pScene);
        bool known = false;
        // A scene is polled only while it has neither a request nor an entry, so its slot does not
        // override SetSceneSound. An entry with an empty sound counts too, so music that was
        // turned off stays off.
        for (const Request& r : mRequests)
            known = known || r.mSceneName == name;
        for (const Entry& e : mActive)
            known = known || e.mSceneName == name;
        if (known)
            continue;
        SceneSoundInterface slot;
        if (QueryInterface(*pScene, mbMusic, slot) && slot.mbHasModule && IsSceneSound(slot.mSound))
            mRequests.push_back({name, slot.mSound});
    }

    // Music that drifts lets go of its scene before the requests apply: a scene coming on top
    // asks for its music in the same update (its module asks as it attaches), and the drifting
    // music must be there to be taken over, else the same music would start a second time and
    // both would play on. A drifting scene that closed in the same frame drifts too.
    for (Entry& e : mActive)
    {
        if (!e.mbDrift || e.mSceneName.IsEmpty() || e.mChannelId < 0)
            continue;
        Scene* pScene = OpenScene(e.mSceneName);
        if (pScene && pScene == pTop)
            continue;
        auto channel = state.mChannels.find(e.mChannelId);
        PlaybackController* pc = channel != state.mChannels.end() && channel->second.mPlayData
                                     ? channel->second.mPlayData->mRequest.mpController.Get()
                                     : nullptr;
        if (!pc)
            continue;
        pc->mFlags |= PlaybackController::eFlagTimeSyncDisabled;
        // This is the detached state: no scene name to match, a priority of -1, and mbStopPending
        // so that the next new channel ends it.
        e.mSceneName = Symbol();
        e.mPriority = -1;
        e.mbStopPending = 1;
    }

    // A request may add entries: the array is taken first.
    std::vector<Request> requests;
    // A wish added while these are applied lands in the emptied mRequests and waits for the next
    // Update. One whose scene has closed is dropped.
    requests.swap(mRequests);
    for (const Request& r : requests)
        if (Scene* pScene = OpenScene(r.mSceneName))
            ApplyRequest(state, *pScene, r.mSound);

    for (Entry& e : mActive)
    {
        // A detached entry drifts on until the next sound of the system starts.
        if (e.mSceneName.IsEmpty())
            continue;
        Scene* pScene = OpenScene(e.mSceneName);
        // The scene closed and its entry was not detached above, so the sound ends. Without a
        // channel id the entry is removed by the pass below.
        if (!pScene)
        {
            if (e.mChannelId >= 0)
                StopEntry(state, e);
            e.mChannelId = -1;
            e.mSound = SoundReference();
            continue;
        }
        auto channel = e.mChannelId >= 0 ? state.mChannels.find(e.mChannelId) : state.mChannels.end();
        if (channel == state.mChannels.end())
            continue;
        ChannelRecord& record = channel->second;
        PlaybackController* pc =
            record.mPlayData ? record.mPlayData->mRequest.mpController.Get() : nullptr;
        const bool top = pScene == pTop;
        // A channel without a controller, as ambience has, is heard only while its scene is on top
        // and its time scale is not 0.
        if (!pc)
        {
            UnsettleChannel(state, record);
            record.mParams.SetPaused(pScene->mTimeScale == 0.0f || !top);
        }
        else if (top)
        {
            if (pScene->mTimeScale == 0.0f)
                pc->Pause();
            else if (pc->IsPaused())
                pc->Play();
        }
        else if (!e.mbDrift)
        {
            pc->Pause();
        }
        else
        {
            // Reached by a drifting entry whose channel was started by the requests just applied;
            // the earlier loop passed over it because it had no channel then.
            pc->mFlags |= PlaybackController::eFlagTimeSyncDisabled;
            e.mSceneName = Symbol();
            e.mPriority = -1;
            e.mbStopPending = 1;
        }
        SetUpChannel(state, e, *pScene, e.mChannelId);
    }

    size_t kept = 0;
    for (size_t i = 0; i < mActive.size(); ++i)
    {
        Entry& e = mActive[i];
        const bool channelGone = e.mChannelId < 0 || !state.mChannels.count(e.mChannelId);
        // An entry goes only when its channel is gone and no open scene owns it. Survivors slide
        // forward in order: if the second of three is dropped, the third moves from index 2 to 1
        // and the size becomes 2.
        if (channelGone && (e.mSceneName.IsEmpty() || !OpenScene(e.mSceneName)))
            continue;
        if (kept != i)
            mActive[kept] = std::move(e);
        ++kept;
    }
    mActive.resize(kept);
}

// Acts only when started is 0: the music is ended and the entry loses its channel and scene name.
// If the scene is still open, the next Update counts it as unknown, asks its slot again, and then
// removes this entry.
void SceneSoundSystem::OnChannelPlayed(State& state, int32_t channelId, uint8_t started)
{
    for (Entry& e : mActive)
    {
        if (e.mChannelId != channelId)
            continue;
        if (started == 0)
        {
            if (e.mFadeTime > 0.0f && e.mpController)
                e.mpController->FadeOut(e.mFadeTime, 0);
            else
                StopPlayback(state, channelId);
            e.mChannelId = -1;
            e.mpController = nullptr;
            e.mSceneName = Symbol();
        }
        return;
    }
}

// Removes the whole entry without stopping anything. Idle entries hold -1, so channelId must be a
// real id.
void SceneSoundSystem::OnChannelLost(int32_t channelId)
{
    size_t kept = 0;
    for (size_t i = 0; i < mActive.size(); ++i)
    {
        if (mActive[i].mChannelId == channelId)
            continue;
        if (kept != i)
            mActive[kept] = std::move(mActive[i]);
        ++kept;
    }
    mActive.resize(kept);
}
} // namespace SoundSystemInternal::MainThread
