// Three steps of the sound frame that keep global mix state in line with the current scene: the
// listener (the audio camera and the player origin, blended over a quarter second when they jump
// further than the scene allows), the low-level reverb block and, with the studio's banks, the
// reverb snapshot. Each posts only when its value changed.
#include <algorithm>
#include <cmath>

#include "core/QuaternionOps.h"
#include "core/SystemTimer.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneSettings.h"
#include "sound/audio/SoundReverb.h"
#include "sound/front/SoundSystemImpl.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
// Left squared to spare the root, so limits must be squared too: 0.0001 below stands for a move of
// 0.01 units.
float DistanceSquared(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// The weight is not clamped; 0 gives a and 1 gives b.
Vector3 Lerp(const Vector3& a, const Vector3& b, float w)
{
    return Vector3(a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w);
}

Agent* SceneAgentNamed(Scene* pScene, const Symbol& name)
{
    if (!pScene || name.IsEmpty())
        return nullptr;
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(name);
    return pInfo ? pInfo->mpAgent.Get() : nullptr;
}

// Callers set a default beforehand, because out is not touched when the agent or its property set
// is missing.
bool ReadFloatKey(Agent* pAgent, const char* key, float& out)
{
    PropertySet* pProps = pAgent ? pAgent->GetAgentProps() : nullptr;
    return pProps && pProps->GetKeyValue(Symbol(key), out);
}
} // namespace

// The first scene in list order that is not hidden; null when there is none.
Scene* CurrentSoundScene()
{
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
        if (!pScene->mbHidden)
            return pScene;
    return nullptr;
}

// Each point is kept three times: the target is the latest pose taken, the blended one is what
// gets posted, and the from pose is where the current blend began. Player origin and camera share
// one timer, so a jump of either restarts the blend for both.
void UpdateListener(State& state, Scene* pScene)
{
    State::Listener& l = state.mListener;
    bool dirty = false;
    bool lerp = false;
    if (pScene)
    {
        float d = 0.0f;
        if (Agent* pSettings = SceneAgentNamed(pScene, pScene->mListenerInterfaceAgentName))
            if (!ReadFloatKey(pSettings, "Sound Listener - Max Move Distance Before Lerp", d))
                d = 0.0f;
        // A move beyond d blends; d of 0 or less always snaps.
        auto snapOrLerp = [&](float moveSquared) { return !(d <= 0.0f || moveSquared <= d * d); };

        Ptr<Agent> agent = pScene->GetAudioPlayerOrigin();
        if (agent.Get() != state.mListenerAgent.Get())
        {
            state.mListenerAgent = agent;
            dirty = true;
        }
        const uint8_t present = agent ? 1 : 0;
        // When the agent goes away its last position stays in place, and the message carries a
        // presence flag of 0.
        if (present != l.mbAgentPresent)
        {
            l.mbAgentPresent = l.mbAgentPresentPosted = present;
            dirty = true;
        }
        if (agent)
        {
            const Vector3 position = agent->GetWorldPosition();
            // Measured from the last target, not from the blended pose, so an agent standing still
            // after a jump does not restart the blend every frame. Moves too small to count leave
            // the target alone and add up.
            const float move = DistanceSquared(position, l.mAgentTarget);
            if (move > 0.0001f)
            {
                l.mAgentTarget = position;
                dirty = true;
                // Despite its name the helper returns true for a blend. With a limit of 2, a move
                // of 3 gives 9 against 4 and blends, while 1.5 gives 2.25 and snaps.
                if (snapOrLerp(move))
                    lerp = true;
                else
                    l.mAgentFrom = l.mAgentBlended = position;
            }
        }

        if (Ptr<Agent> camera = pScene->GetAudioListener())
        {
            const Vector3 position = camera->GetWorldPosition();
            const Quaternion orientation = camera->GetWorldRotation();
            const float move = DistanceSquared(position, l.mCameraTarget);
            const Quaternion& o = l.mOrientationTarget;
            // A turn is tested separately because it need not move the camera. A turn without a
            // jump in position snaps, since the choice below looks at the distance alone.
            const bool turned = std::fabs(orientation.x - o.x) > 0.001f || std::fabs(orientation.y - o.y) > 0.001f ||
                                std::fabs(orientation.z - o.z) > 0.001f || std::fabs(orientation.w - o.w) > 0.001f;
            if (move > 0.0001f || turned)
            {
                l.mCameraTarget = position;
                l.mOrientationTarget = orientation;
                dirty = true;
                if (snapOrLerp(move))
                    lerp = true;
                else
                {
                    l.mCameraFrom = l.mCameraBlended = position;
                    l.mOrientationFrom = l.mOrientationBlended = orientation;
                }
            }
        }
    }

    const int64_t now = SystemTimer::GetTicks();
    if (lerp)
    {
        // Starting from the blended pose, not the old target, keeps a second jump in the middle of
        // a blend from causing a visible step. This must wait until both points have been
        // examined, as a snap above also sets the blended pose.
        l.mAgentFrom = l.mAgentBlended;
        l.mCameraFrom = l.mCameraBlended;
        l.mOrientationFrom = l.mOrientationBlended;
        l.mBlendLeft = 0.25f;
    }
    bool post = dirty;
    if (l.mBlendLeft > 0.0f)
    {
        // The first call has no earlier stamp and counts as no time. The cap of 0.05 stretches the
        // blend over about five frames at least, so one long frame cannot swallow it.
        const float dt = l.mStamp ? std::min(float(double(now - l.mStamp) * SystemTimer::GetSecondsPerTick()), 0.05f) : 0.0f;
        l.mBlendLeft = std::max(l.mBlendLeft - std::max(dt, 0.0f), 0.0f);
        // Turns the time left into a weight: 0.25 left gives 0, 0.2 gives 0.2, and 0 gives 1,
        // which lands exactly on the targets.
        const float w = 1.0f - 4.0f * l.mBlendLeft;
        l.mAgentBlended = Lerp(l.mAgentFrom, l.mAgentTarget, w);
        l.mCameraBlended = Lerp(l.mCameraFrom, l.mCameraTarget, w);
        QuaternionSlerp(l.mOrientationBlended, l.mOrientationFrom, l.mOrientationTarget, w);
        post = true;
    }
    // Stamped on quiet frames too, before the early return; otherwise the first step of a later
    // blend would count all the idle time.
    l.mStamp = now;
    if (!post)
        return;
    UpdateListenerPayload p;
    p.mPosition[0] = l.mCameraBlended.x;
    p.mPosition[1] = l.mCameraBlended.y;
    p.mPosition[2] = l.mCameraBlended.z;
    p.mOrientation[0] = l.mOrientationBlended.x;
    p.mOrientation[1] = l.mOrientationBlended.y;
    p.mOrientation[2] = l.mOrientationBlended.z;
    p.mOrientation[3] = l.mOrientationBlended.w;
    p.mbPlayerOrigin = l.mbAgentPresentPosted;
    p.mPlayerOrigin[0] = l.mAgentBlended.x;
    p.mPlayerOrigin[1] = l.mAgentBlended.y;
    p.mPlayerOrigin[2] = l.mAgentBlended.z;
    PostQueuedMessage(state, "UpdateListener", &p, sizeof(p));
}

// With buses from a file the reverb follows the scene's definition; otherwise it follows the
// global preset and needs no scene.
void UpdateReverb(State& state, Scene* pScene)
{
    SoundReverbDefinition wanted;
    if (state.mBusesFromFile)
    {
        // Between scenes the reverb posted last stays in force.
        if (!pScene)
            return;
        const HandleBase definition = pScene->GetReverbDefinition();
        // The handles are compared, not the values behind them.
        if (definition == state.mPostedReverbDefinition)
            return;
        // The type is checked before the cast. A handle of another type, or one without an object,
        // falls back to preset 0.
        const auto* pDefinition = definition.GetTypeDescription() == GetMetaClassDescription<SoundReverbDefinition>()
                                      ? static_cast<const SoundReverbDefinition*>(definition.GetObject())
                                      : nullptr;
        wanted = pDefinition ? *pDefinition : ReverbBlockFromPreset(0);
        state.mPostedReverbDefinition = definition;
    }
    else
    {
        wanted = ReverbBlockFromPreset(SceneAudio::GetReverbPreset());
        if (ReverbBlocksEqual(wanted, state.mPostedReverb))
            return;
    }
    state.mPostedReverb = wanted;
    PostQueuedMessage(state, "ChangeReverb", &state.mPostedReverb, sizeof(SoundReverbDefinition));
}

// Keeps one playing snapshot in line with the scene. It is remembered by scheduler id and looked
// up anew on each call, so one that has ended is simply not found and gets started again.
void UpdateReverbSnapshot(State& state, Scene* pScene)
{
    if (!pScene)
        return;
    float intensity = 1.0f;
    if (Agent* pReverb = SceneAgentNamed(pScene, pScene->mReverbInterfaceAgentName))
        ReadFloatKey(pReverb, "Sound Reverb - Intensity", intensity);
    const SceneSoundEventName name = pScene->GetReverbSnapshot();

    auto it = state.mSchedulers.find(state.mReverbSnapshotId);
    SoundPlayData* pData = it != state.mSchedulers.end() ? it->second.mPlayData.Get() : nullptr;
    const bool same = pData && pData->mRequest.mSound.mEventName.mEventName == name.mEventName &&
                      pData->mRequest.mSound.mEventName.mEventGuid == name.mEventGuid;
    // A changed name stops the old snapshot before the new one is scheduled; an empty name only
    // stops it.
    if (!same)
    {
        if (it != state.mSchedulers.end())
            it->second.Stop();
        state.mReverbSnapshotId = -1;
        pData = nullptr;
        if (!name.IsEmpty())
        {
            SoundSchedulingRequest request;
            request.mSound.mKind = eSoundRef_NamedEvent;
            request.mSound.mEventName.mEventName = name.mEventName;
            request.mSound.mEventName.mEventGuid = name.mEventGuid;
            request.mSound.mEventName.mKind = 1;
            request.mbFixedMix = 1;
            request.mVolume = intensity;
            // If scheduling fails the id stays -1, so the next call tries again.
            if (PlaybackScheduler* pScheduler = ScheduleCopy(state, request))
            {
                state.mReverbSnapshotId = pScheduler->mId;
                pData = pScheduler->mPlayData.Get();
            }
        }
    }
    // The intensity is rewritten on every call, so changing the key does not restart the snapshot.
    if (pData)
        pData->mRequest.mVolume = intensity;
}
} // namespace SoundSystemInternal::MainThread
