// What every channel should sound like this frame: the inputs are its scheduled playback (the
// playing controller and its scene, the chore's control animation and keys) and the sound's own
// property keys; the results go through the record's setters, whose dirty bits become messages.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "meta/Set.h"
#include "core/SystemTimer.h"
#include "core/Thread.h"
#include "meta/ComputedValue.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"

namespace SoundSystemInternal::MainThread
{
namespace
{
// The order has to follow the binding enum, because the play data constructor names `mBindings[i]`
// from entry i; a name out of place would attach an animation to the wrong parameter.
const char* const kBindingNames[eBindCount] = {
    "volume",         "LangRes Volume", "pan",       "Surround Direction",     "Surround Extent",
    "LFE Send",       "pitch",          "Reverb Wet Level", "Low Pass Filter Cutoff", "High Pass Filter Cutoff",
};

// Value plus additive part of an animated value at its controller's time.
float ComputeAt(AnimationValueInterfaceBase* pValue, PlaybackController* pController, float time)
{
    // The contribution in the result is not applied here: a value of 0.5 with an additive part of
    // 0.1 gives 0.6 whatever its weight. The pitch binding needs the weight, so it calls
    // `ComputeValue` itself.
    ComputedValue<float> out;
    pValue->ComputeValue(&out, pController, time, kContributionOnes);
    return out.mValue + out.mAdditiveValue;
}

// The fixed buses for when neither the event system nor a bus file is in use; the controller's
// flags choose among them.
const Symbol kVoiceBus("voice");
const Symbol kMusicBus("music");
const Symbol kAmbientBus("ambient");
const Symbol kSfxBus("sfx");

// A null set reads as a missing key, so callers may pass the properties of a sound that has none.
template <class T>
bool ReadKey(PropertySet* pSet, const Symbol& key, T& out)
{
    return pSet && pSet->GetKeyValue(key, out, true);
}

template <class T>
bool ReadKey(PropertySet* pSet, const char* key, T& out)
{
    return pSet && pSet->GetKeyValue(Symbol(key), out, true);
}

float ReadFloat(PropertySet* pSet, const char* key, float fallback)
{
    float v = fallback;
    return ReadKey(pSet, key, v) ? v : fallback;
}

bool ReadBool(PropertySet* pSet, const char* key, bool fallback)
{
    bool v = fallback;
    return ReadKey(pSet, key, v) ? v : fallback;
}

// The playback's contribution to its volume, 1 when it has no controller. The look ahead needs a
// time source other than the controller, a contribution of exactly zero and less than 1/15 s
// played. With the source at time 0 the curve is read at 0.033 and 0.067 s: 0.8 at both gives 0.8,
// while 0.4 then 0.8 is still moving and leaves zero.
float StartContribution(SoundPlayData& data)
{
    PlaybackController* pc = data.mRequest.mpController.Get();
    if (!pc)
        return 1.0f;
    float k = pc->mEffectiveContribution;
    PlaybackController* ts = data.mRequest.mpTimeSource.Get();
    if (ts && ts != pc && k == 0.0f && pc->mTime < 1.0f / 15.0f && data.mpContribution)
    {
        // A sound that has just started under a contribution curve: take the curve's value
        // when it has settled, not the controller's not-yet-updated zero.
        const float a = ComputeAt(data.mpContribution, ts, ts->mTime + 1.0f / 30.0f);
        const float b = ComputeAt(data.mpContribution, ts, ts->mTime + 1.0f / 15.0f);
        if (std::fabs(a - b) <= 0.000001f)
            k = a;
    }
    return k;
}

// A fixed position wins over the agent. Without either, or when the agent has no node, the record
// keeps the position it had.
void UpdateChannelPosition(ChannelRecord& record)
{
    const SoundSchedulingRequest& request = record.mPlayData->mRequest;
    if (request.mbFixedPosition)
    {
        const float p[3] = {request.mPosition.x, request.mPosition.y, request.mPosition.z};
        record.mParams.SetPosition(p);
        return;
    }
    Agent* pAgent = request.mpAgent.Get();
    if (!pAgent || !pAgent->mpNode)
        return;
    const Vector3& w = pAgent->GetWorldPosition();
    const float p[3] = {w.x, w.y, w.z};
    record.mParams.SetPosition(p);
}

// The reverb level used when buses do not come from a file. Music and ambient playbacks get none.
// Without a scene only voice gets the full level, and a scene whose agent has no properties gives
// 1.
float SceneReverbScale(PlaybackController* pc)
{
    const uint32_t flags = pc ? pc->mFlags : 0;
    if (flags & (PlaybackController::eFlagMusic | PlaybackController::eFlagAmbient))
        return 0.0f;
    Scene* pScene = pc ? pc->GetScene() : nullptr;
    if (!pScene)
        return (flags & PlaybackController::eFlagVoice) ? 1.0f : 0.0f;
    Ptr<Agent> sceneAgent = pScene->GetSceneAgent();
    PropertySet* pProps = sceneAgent ? sceneAgent->GetAgentProps() : nullptr;
    if (!pProps)
        return 1.0f;
    // Only -1 turns the reverb off. A missing key leaves 0, which goes on to the scale key and its
    // default of 1.
    int32_t reverb = 0;
    pProps->GetKeyValue(Symbol("Scene Audio Reverb"), reverb, true);
    if (reverb == -1)
        return 0.0f;
    return ReadFloat(pProps, "Scene Audio Reverb Scale", 1.0f);
}

// The request's bus comes before the property override, and either counts only if the state knows
// a bus of that name. When both fail the result is the empty symbol.
Symbol ResolveBus(State& state, ChannelRecord& record, PropertySet* pProps)
{
    const Symbol requested = record.mPlayData->mRequest.mBus;
    if (!requested.IsEmpty() && state.mBuses.count(requested))
        return requested;
    Symbol override;
    if (ReadKey(pProps, "Sound Data: Bus Override", override) && !override.IsEmpty() && state.mBuses.count(override))
        return override;
    return Symbol();
}

// The snapshot of a sound in bus-file mode: its own override, else its scene's for its bus.
Symbol ResolveSnapshot(const ChannelRecord& record, PropertySet* pProps, PlaybackController* pc)
{
    // An override that is set but not yet loaded is passed over, and the scene's suite is used in
    // its place.
    Handle<SoundBusSnapshot::Snapshot> override;
    if (ReadKey(pProps, "Sound Data: Snapshot Override", override) && !override.IsEmpty() && override.IsLoaded())
        return override.GetObjectName();
    Scene* pScene = pc ? pc->GetScene() : nullptr;
    if (!pScene)
        return Symbol();
    const HandleBase suite = pScene->GetSnapshotSuite();
    // The scene hands out an untyped handle, so its type is compared before the static cast below;
    // an object of another type would be read with the wrong layout.
    if (suite.IsEmpty() || !suite.IsLoaded() ||
        suite.GetTypeDescription() != GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>())
        return Symbol();
    auto* pSuite = static_cast<SoundBusSnapshot::SnapshotSuite*>(suite.GetObject());
    if (!pSuite)
        return Symbol();
    // The lookup uses the bus already written to the record, so `SetBus` has to run before this in
    // the same mix.
    auto entry = pSuite->mSnapshotMap.find(record.mParams.mBus);
    return entry == pSuite->mSnapshotMap.end() ? Symbol() : entry->second.GetObjectName();
}

// Mixes a sound data playback: the play data gives the starting values, the sound's keys adjust
// them or fill them in, and the bindings then scale the result. The caller has already set the
// volume.
void ComputeSoundDataMix(State& state, ChannelRecord& record)
{
    SoundPlayData& data = *record.mPlayData;
    const SoundSchedulingRequest& request = data.mRequest;
    PlaybackController* pc = request.mpController.Get();
    PropertySet* pProps = request.mhProperties.GetObject();

    float pitch = data.mPitch;
    float minDistance = data.mMinDistance;
    float maxDistance = data.mMaxDistance;
    bool is3D = request.mb3D != 0;
    bool lowPassOn = false, highPassOn = false;
    // These defaults leave both filters wide open when the sound has no properties.
    float lowPassCutoff = 22000.0f, highPassCutoff = 0.0f;
    if (pProps)
    {
        int32_t cents = 0;
        ReadKey(pProps, "Sound Data: Pitch Cents", cents);
        // The constants are log10(2) and 1/1200, so this is 2^(cents / 1200): 1200 cents doubles
        // the pitch, -1200 halves it, and a missing key gives a factor of 1.
        pitch = float(std::pow(10.0, double(cents) * 0.30103 * double(0.00083333335f))) * pitch;
        // The key can only add 3D. A request that already asks for it is not overruled by the
        // property.
        if (!request.mb3D)
            is3D = ReadBool(pProps, "Sound Data: Play in 3d On Chore Agent", false);
        // A negative distance means the play data has set none. It stays negative if the key is
        // missing too.
        if (minDistance < 0.0f)
            minDistance = ReadFloat(pProps, "Sound3d: Min distance", minDistance);
        if (maxDistance < 0.0f)
            maxDistance = ReadFloat(pProps, "Sound3d: Max distance", maxDistance);
        lowPassOn = ReadBool(pProps, "Sound Data: Enable Low Pass Filter", false);
        highPassOn = ReadBool(pProps, "Sound Data: Enable High Pass Filter", false);
        lowPassCutoff = ReadFloat(pProps, "Sound Data: Low Pass Filter Cutoff Frequence", 22000.0f);
        highPassCutoff = ReadFloat(pProps, "Sound Data: High Pass Filter Cutoff Frequence", 0.0f);
    }

    // The smoothed pitch lives in the record and carries over between mixes, so its value depends
    // on how often this runs. From 1.0 towards 2.0 at a contribution of 0.25 it goes to 1.25, then
    // to 1.4375. It is evaluated at the playing controller's time, not at the time source's.
    const MixBinding& pitchBinding = data.mBindings[eBindPitch];
    if (pitchBinding.mpValue && pc)
    {
        ComputedValue<float> out;
        pitchBinding.mpValue->ComputeValue(&out, pc, pc->mTime, kContributionOnes);
        record.mSmoothedPitch =
            record.mSmoothedPitch + (out.mValue - record.mSmoothedPitch) * out.mContribution + out.mAdditiveValue;
    }
    // The binding's own value has gone into the smoothed pitch above. A copy holding just the
    // sources multiplies in their curves without counting that value twice.
    MixBinding sourcesOnly;
    sourcesOnly.mSources = pitchBinding.mSources;
    pitch = pitch * record.mSmoothedPitch * EvaluateBinding(sourcesOnly, 1.0f, nullptr);
    record.mParams.SetPitch(pitch);

    PlaybackController* cell = request.mpTimeSource.Get();
    const MixBinding& direction = data.mBindings[eBindSurroundDirection];
    const MixBinding& extent = data.mBindings[eBindSurroundExtent];
    // The surround panner is used only when both direction and extent have samples. With one of
    // them missing or empty the plain pan applies, centred at 0 by its seed.
    if (direction.mpValue && extent.mpValue && direction.mpValue->GetSampleValues(nullptr, nullptr, nullptr) > 0 &&
        extent.mpValue->GetSampleValues(nullptr, nullptr, nullptr) > 0)
    {
        record.mParams.SetSurroundPanner(true);
        record.mParams.SetSurround(EvaluateBinding(direction, 1.0f, cell), EvaluateBinding(extent, 1.0f, cell));
        record.mParams.SetLfeSend(EvaluateBinding(data.mBindings[eBindLfeSend], 1.0f, cell));
    }
    else
    {
        record.mParams.SetSurroundPanner(false);
        record.mParams.SetPan(EvaluateBinding(data.mBindings[eBindPan], 0.0f, cell));
    }

    // With buses from a file the level is the key in decibels times its binding: 0 dB gives 1, -20
    // dB gives 0.1. Otherwise the scene alone decides, and the binding is not read.
    float reverb;
    if (state.mBusesFromFile)
        reverb = float(std::pow(10.0, double(ReadFloat(pProps, "Sound Data: Reverb Wet Mix dB", 0.0f)) * 0.05)) *
                 EvaluateBinding(data.mBindings[eBindReverbWetLevel], 1.0f, cell);
    else
        reverb = SceneReverbScale(pc);
    record.mParams.SetReverbWetLevel(reverb);

    record.mParams.SetLowPassEnabled(lowPassOn);
    record.mParams.SetHighPassEnabled(highPassOn);
    // The binding moves the cutoff between fully open and the key's value. With a key of 2000, a
    // binding of 1 gives 2000, 0.5 gives 12000 and 0 gives 22000.
    record.mParams.SetLowPassCutoff(lowPassCutoff + (1.0f - EvaluateBinding(data.mBindings[eBindLowPassCutoff], 1.0f, cell)) *
                                                        (22000.0f - lowPassCutoff));
    // The high pass opens downwards, so plain scaling is enough: a key of 200 with a binding of
    // 0.5 gives 100, and 0 lets everything through.
    record.mParams.SetHighPassCutoff(EvaluateBinding(data.mBindings[eBindHighPassCutoff], 1.0f, cell) * highPassCutoff);

    // The first case that holds wins, so a controller flagged as both voice and music goes to the
    // voice bus. With the event system active the request's bus is taken as it stands, even when
    // empty.
    Symbol bus;
    const uint32_t flags = pc ? pc->mFlags : 0;
    if (state.mEventSystemActive)
        bus = request.mBus;
    else if (state.mBusesFromFile)
        bus = ResolveBus(state, record, pProps);
    else if (flags & PlaybackController::eFlagVoice)
        bus = kVoiceBus;
    else if (flags & PlaybackController::eFlagMusic)
        bus = kMusicBus;
    else if (flags & PlaybackController::eFlagAmbient)
        bus = kAmbientBus;
    else
        bus = kSfxBus;
    record.mParams.SetBus(bus);

    // Has to come after `SetBus`, as the scene's snapshot is looked up by the record's bus.
    if (state.mBusesFromFile)
        record.mParams.SetSnapshot(ResolveSnapshot(record, pProps, pc));
    record.mParams.SetLooped((flags & PlaybackController::eFlagLooping) != 0);
    record.mParams.mb3D = is3D ? 1 : 0;
    // Position and distances are refreshed only for 3D sounds; a 2D sound leaves what the record
    // held.
    if (is3D)
    {
        UpdateChannelPosition(record);
        record.mParams.SetDistances(minDistance, maxDistance);
    }
}

// Mixes an event or snapshot playback: it updates the position, gathers parameter values into the
// play data, then hands them to the record, which keeps just the ones that changed.
void ComputeEventMix(ChannelRecord& record)
{
    SoundPlayData& data = *record.mPlayData;
    UpdateChannelPosition(record);
    if (ChoreResource* pResource = data.mRequest.mpChoreResource)
    {
        // Keys the chore names are read, as floats, from the game's logic agent and from the
        // sound's own agent, and drive the event parameters of their names.
        static const Symbol kLogicKeys("Audio Logic Properties");
        static const Symbol kAgentKeys("Audio Agent Properties");
        static const Symbol kLogicAgent("logic_game");
        // A missing key list, agent or property set copies nothing. A key the agent lacks leaves
        // the value gathered earlier in place.
        auto copyKeys = [&](const Symbol& list, Agent* pAgent) {
            auto* pKeys = pResource->mResourceProperties.GetKeyValuePointer<Set<Symbol>>(list, true);
            PropertySet* pProps = pAgent ? pAgent->GetAgentProps() : nullptr;
            if (!pKeys || !pProps)
                return;
            for (const Symbol& key : *pKeys)
            {
                float value = 0.0f;
                if (pProps->GetKeyValue(key, value, true))
                    data.mEventParameters[key] = value;
            }
        };
        // The sound's own agent is read second, so its value replaces the logic agent's when both
        // lists name the same key.
        copyKeys(kLogicKeys, Agent::FindAgent(kLogicAgent).Get());
        copyKeys(kAgentKeys, data.mRequest.mpAgent.Get());
    }
    PlaybackController* cell = data.mRequest.mpTimeSource.Get();
    // Bindings are applied first, so a gathered or explicitly set parameter of the same name has
    // the last word.
    for (const MixBinding& binding : data.mAgentBindings)
        record.SetEventParameter(binding.mName, EvaluateBinding(binding, 1.0f, cell));
    for (const auto& [name, value] : data.mEventParameters)
        record.SetEventParameter(name, value);
}
} // namespace

namespace
{
// The live play data (main thread), so that an animated value that goes is forgotten by every
// binding that holds it; the count lets other threads' values pass without a look.
std::vector<SoundPlayData*> sLivePlayData;
std::atomic<size_t> sLivePlayDataCount{0};

// Runs through the hook when an animated value goes. The play data holds bare pointers to such
// values, so any pointer left behind would be read by the next mix.
void ForgetAnimationValue(AnimationValueInterfaceBase* pValue)
{
    // Bound values belong to chores in use, which go on the main thread only.
    if (sLivePlayDataCount.load(std::memory_order_relaxed) == 0 || !Thread::IsMainThread())
        return;
    // Controllers of dropped sources are let go after the walk: a release may destroy more values.
    std::vector<Ptr<PlaybackController>> released;
    const auto forget = [&](MixBinding& binding) {
        if (binding.mpValue == pValue)
            binding.mpValue = nullptr;
        // Walked from the back so that erasing an entry does not shift those still to be looked
        // at. The whole source goes, which equals a factor of 1 in `EvaluateBinding`.
        for (size_t i = binding.mSources.size(); i-- > 0;)
            if (binding.mSources[i].mpValue == pValue)
            {
                // The controller is moved out before the erase. Otherwise the erase could drop its
                // last reference, and destroying its values would enter this function again in the
                // middle of the walk.
                released.push_back(std::move(binding.mSources[i].mpController));
                binding.mSources.erase(binding.mSources.begin() + std::ptrdiff_t(i));
            }
    };
    for (SoundPlayData* pData : sLivePlayData)
    {
        for (MixBinding& binding : pData->mBindings)
            forget(binding);
        for (MixBinding& binding : pData->mAgentBindings)
            forget(binding);
        if (pData->mpContribution == pValue)
            pData->mpContribution = nullptr;
    }
}
} // namespace

SoundPlayData::SoundPlayData()
{
    // The static installs the hook once, when the first play data is made, so it is in place
    // before any binding can hold a value.
    static const bool sHooked = (SetAnimationValueGoneHook(&ForgetAnimationValue), true);
    (void)sHooked;
    for (int32_t i = 0; i < eBindCount; ++i)
        mBindings[i].mName = Symbol(kBindingNames[i]);
    sLivePlayData.push_back(this);
    sLivePlayDataCount.store(sLivePlayData.size(), std::memory_order_relaxed);
}

// The controllers are released while this object is still listed, so a value destroyed by that
// release is still cleared from its bindings.
SoundPlayData::~SoundPlayData()
{
    ReleaseControllers();
    auto it = std::find(sLivePlayData.begin(), sLivePlayData.end(), this);
    // The last entry fills the gap, which avoids shifting the rest; nothing depends on the order
    // of the list.
    if (it != sLivePlayData.end())
    {
        *it = sLivePlayData.back();
        sLivePlayData.pop_back();
    }
    sLivePlayDataCount.store(sLivePlayData.size(), std::memory_order_relaxed);
}

// Drops the animated values along with the controllers that drive them. The play data can be
// shared by several records, and with the playing controller gone the next ordinary mix of each
// asks for a stop.
void SoundPlayData::ReleaseControllers()
{
    for (MixBinding& binding : mBindings)
        binding.Clear();
    for (MixBinding& binding : mAgentBindings)
        binding.Clear();
    mpContribution = nullptr;
    mRequest.mpController = nullptr;
    mRequest.mpTimeSource = nullptr;
}

// `fetch_add` returns the count before the change, so adding the delta gives the new one: 1 with a
// delta of -1 gives 0 and deletes. Acquire-release order makes other threads' earlier writes
// visible to the thread that deletes. The pointer must not be null.
void PtrAdjustRefCount(SoundPlayData* pData, int delta)
{
    if (pData->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pData;
}

// Setting an equal value does nothing, so an unchanged parameter causes no message. A name is
// listed once however often it changes: 0.5 and then 0.7 leave one entry and the value 0.7.
void ChannelRecord::SetEventParameter(Symbol name, float value)
{
    auto it = mEventParameters.find(name);
    if (it != mEventParameters.end() && it->second == value)
        return;
    mEventParameters[name] = value;
    for (const Symbol& changed : mChangedEventParameters)
        if (changed == name)
            return;
    mChangedEventParameters.push_back(name);
}

// On completion the shared play data lets go of its controllers, which affects every record that
// holds it. Otherwise just this record's reference is dropped. Either way the record is asked to
// stop.
void ChannelRecord::ReleasePlayData(bool completion)
{
    if (completion && mPlayData)
        mPlayData->ReleaseControllers();
    mParams.RequestStop();
    mPlayData = nullptr;
}

float EvaluateBinding(const MixBinding& binding, float seed, PlaybackController* pCell)
{
    float result = seed;
    if (pCell && binding.mpValue && !binding.mpValue->IsEmpty())
        result = ComputeAt(binding.mpValue, pCell, pCell->mTime);
    for (const MixBinding::Source& source : binding.mSources)
        result *= source.mpValue && source.mpController
                      ? ComputeAt(source.mpValue, source.mpController.Get(), source.mpController->mTime)
                      : 1.0f;
    return result;
}

// Only turns streaming on: a missing or false key leaves the sound data's setting as it is.
// Nothing happens until both the sound and its properties are loaded.
void ApplyStreamProperty(SoundPlayData& data)
{
    const SoundReference& sound = data.mRequest.mSound;
    if (sound.mKind != eSoundRef_SoundData)
        return;
    auto* pData = static_cast<SoundData*>(sound.mHandle.IsLoaded() ? sound.mHandle.GetObject() : nullptr);
    PropertySet* pProps = data.mRequest.mhProperties.IsLoaded() ? data.mRequest.mhProperties.GetObject() : nullptr;
    if (pData && pProps && ReadBool(pProps, "Sound Data: Play as Stream", false))
        pData->SetStreamed(true);
}

namespace
{
// A mix that reads nothing but the playing controller, its scene and the time scale: no
// animated value, no property key, no agent position, no event-parameter values. Bindings and
// the request are fixed when the playback is scheduled, so they are looked at only when the
// record's last mix was not a plain one.
bool HasPlainMix(const SoundPlayData& data, bool knownPlain)
{
    const SoundSchedulingRequest& request = data.mRequest;
    // These can change after scheduling, so they are tested even for a record known to be plain. A
    // pending seek, for one, must reach the full mix to be applied.
    if (data.mSeekTime >= 0.0f || !data.mEventParameters.empty() || (!request.mbFixedPosition && request.mpAgent.Get()))
        return false;
    if (knownPlain)
        return true;
    if (request.mpChoreResource || data.mpContribution || !data.mAgentBindings.empty() || !request.mhProperties.IsEmpty() ||
        request.mSound.mKind == eSoundRef_SoundData)
        return false;
    for (const MixBinding& binding : data.mBindings)
        if (binding.mpValue || !binding.mSources.empty())
            return false;
    return true;
}

// Floats are compared exactly, since any difference calls for a new mix. Both sides must be valid,
// so a record whose last mix was not plain does not match.
bool SameInputs(const MixInputs& a, const MixInputs& b)
{
    return a.mbValid && b.mbValid && a.mpController == b.mpController && a.mpScene == b.mpScene &&
           a.mFlags == b.mFlags && a.mRootFlags == b.mRootFlags && a.mSoundVolume == b.mSoundVolume &&
           a.mContribution == b.mContribution && a.mScale == b.mScale;
}
} // namespace

// Brings one record up to date. True means that a plain mix met the same inputs as last time and
// just the time was synced, which `MixChannels` takes as leave to settle the record. Every other
// outcome returns false and keeps it on the ordinary path.
bool ComputeChannelMix(State& state, ChannelRecord& record)
{
    ChannelPlayParams& params = record.mParams;
    if (!record.mPlayData)
    {
        params.RequestStop();
        return false;
    }
    SoundPlayData& data = *record.mPlayData;
    const SoundSchedulingRequest& request = data.mRequest;
    // A fixed mix takes volume and bus straight from the request; no controller, keys or time sync
    // are involved.
    if (request.mbFixedMix)
    {
        params.SetVolume(request.mVolume);
        params.SetBus(request.mBus);
        return false;
    }
    PlaybackController* pc = request.mpController.Get();
    const SoundReference& sound = request.mSound;
    // Named events play without a loaded handle, so only the other kinds are stopped for lacking
    // one.
    if (!pc || sound.mKind == eSoundRef_None || (!sound.mHandle.IsLoaded() && !sound.IsNamedEvent()))
    {
        params.RequestStop();
        return false;
    }

    Scene* pScene = pc->GetScene();
    // A nonzero frame tick means the state carries this frame's clock and scale; at zero the live
    // ones are read.
    const float frameScale = state.mFrameTicks ? state.mFrameTimeScale : FrameClock::GetTimeScale();
    const float scale = frameScale * (pScene ? pScene->mTimeScale : 1.0f);
    // Pause is taken from the root controller, so pausing the root pauses what plays below it. The
    // time flags come from the playing controller itself.
    const uint32_t rootFlags = pc->GetRoot()->mFlags;
    bool paused = (rootFlags & PlaybackController::eFlagPaused) != 0;
    const bool timeLocked = (pc->mFlags & PlaybackController::eFlagTimeSyncDisabled) != 0;
    const int64_t now = state.mFrameTicks ? state.mFrameTicks : SystemTimer::GetTicks();

    // Most playbacks are unchanged from one frame to the next: with the same inputs a plain mix
    // gives the same values, so only the time sync, which follows the clock, is run again.
    const MixInputs inputs{pc,         pScene, pc->mFlags, rootFlags, pc->mEffectiveSoundVolume, pc->mEffectiveContribution,
                           scale,      true};
    // An inactive controller does not count as plain, so it goes through the full mix and reaches
    // the stop request at its end.
    const bool plain = pc->IsActive() && HasPlainMix(data, record.mLastInputs.mbValid);
    if (plain && SameInputs(inputs, record.mLastInputs))
    {
        if (!timeLocked)
            params.SyncTime(pc->mTime, (pc->mFlags & PlaybackController::eFlagTimeSet) != 0 || paused || scale < 0.01f,
                            now);
        return true;
    }
    // The inputs are kept but marked valid only for a plain mix. A new plain record thus gets one
    // full mix, and settles at the next if nothing has changed.
    record.mLastInputs = inputs;
    record.mLastInputs.mbValid = plain;

    PlaybackController* cell = request.mpTimeSource.Get();
    const float mix = pc->mEffectiveSoundVolume * StartContribution(data) *
                      EvaluateBinding(data.mBindings[eBindVolume], 1.0f, cell) *
                      EvaluateBinding(data.mBindings[eBindLangResVolume], 1.0f, cell) * request.mVolume;
    // The decibel gain is kept apart from the mix because the snapshot intensity below takes the
    // mix without it. -6 dB gives about 0.5.
    float gain = 1.0f;
    if (PropertySet* pProps = request.mhProperties.GetObject())
        gain = float(std::pow(10.0, double(ReadFloat(pProps, "Sound Data: Volume dB", 0.0f)) * 0.05));
    const float volume = mix * gain;

    // The threshold is the drift in seconds that the time sync tolerates. Slightly slowed time
    // gets more room: a scale of 0.9 gives about 0.69 and 0.95 about 0.66, while full speed or a
    // scale under 0.9 gives 0.5.
    params.RaiseFinishThreshold(scale >= 0.9f && scale < 1.0f ? 0.625f / scale : 0.5f);
    // Time that has almost stopped counts as a pause, for the forced sync below as well as for the
    // channel.
    if (scale < 0.01f)
        paused = true;
    params.SetVolume(volume < 0.01f ? 0.0f : volume);
    params.SetSnapshotIntensity(mix);

    if (sound.mKind == eSoundRef_SoundData && sound.mHandle.IsLoaded())
        ComputeSoundDataMix(state, record);
    else if (sound.mKind == eSoundRef_Event || sound.mKind == eSoundRef_Snapshot || sound.mKind == eSoundRef_NamedEvent)
        ComputeEventMix(record);

    // A seek is forced through once, even when time sync is disabled, and then reset to -1. Until
    // then it keeps the mix from being plain.
    if (data.mSeekTime >= 0.0f)
    {
        params.SyncTime(data.mSeekTime, true, now);
        data.mSeekTime = -1.0f;
    }
    else if (!timeLocked)
    {
        params.SyncTime(pc->mTime, (pc->mFlags & PlaybackController::eFlagTimeSet) != 0 || paused, now);
    }
    params.SetPaused(paused);
    if (!pc->IsActive())
        params.RequestStop();
    return false;
}

// ---- settled records ----

namespace
{
// Copies what the per-frame check reads, so that a settled record need not be touched while
// nothing changes. The mix must just have returned true, which guarantees play data and a
// controller. Named events store no sound info, and their loaded check is skipped.
void Settle(State& state, int32_t id, ChannelRecord& record)
{
    SoundPlayData& data = *record.mPlayData;
    SettledChannel s;
    s.mpRecord = &record;
    s.mPlayData = &data;
    s.mpController = data.mRequest.mpController.Get();
    s.mpSoundInfo = data.mRequest.mSound.IsNamedEvent() ? nullptr : data.mRequest.mSound.mHandle.GetHandleObjectInfo();
    s.mInputs = record.mLastInputs;
    s.mStamp = record.mParams.mStamp;
    s.mStartPosition = record.mParams.mStartPosition;
    s.mPlayedEstimate = record.mParams.mPlayedEstimate;
    s.mFinishThreshold = record.mParams.mFinishThreshold;
    s.mId = id;
    record.mSettledSlot = int32_t(state.mSettled.size());
    state.mSettled.push_back(s);
}

// While a record is settled its time runs on in the copy, so these three fields have to go back
// before the record is flushed or mixed again. The threshold does not change in the copy.
void WriteBackTime(const SettledChannel& s)
{
    ChannelPlayParams& p = s.mpRecord->mParams;
    p.mStamp = s.mStamp;
    p.mStartPosition = s.mStartPosition;
    p.mPlayedEstimate = s.mPlayedEstimate;
}

// Moves a record back to the ordinary list. The write back and the new entry come first, because
// `s` refers to the slot that is overwritten next.
void Unsettle(State& state, size_t slot)
{
    SettledChannel& s = state.mSettled[slot];
    WriteBackTime(s);
    s.mpRecord->mSettledSlot = -1;
    state.mUnsettled.emplace_back(s.mId, s.mpRecord);
    // With five settled records, freeing slot 1 moves the one in slot 4 there and corrects its
    // index. For the last slot this is skipped, or the record just removed would be given its old
    // slot again.
    if (slot + 1 != state.mSettled.size())
    {
        s = state.mSettled.back();
        s.mpRecord->mSettledSlot = int32_t(slot);
    }
    state.mSettled.pop_back();
}

// `ChannelPlayParams::SyncTime` on a settled record's copy of the time fields, with the seconds
// per tick read once for the frame (the same arithmetic, step for step); true when the start
// position is to be sent.
inline bool SyncTimeAt(SettledChannel& p, float seconds, bool force, int64_t now, double secondsPerTick)
{
    if (seconds < 0.0f)
        return false;
    bool changed = false;
    // The estimate first advances by the time elapsed since the stamp. With an estimate of 10.0,
    // 0.02 s elapsed and a threshold of 0.5, a controller at 10.1 is close enough and nothing is
    // sent. At 12.0 the drift is 1.98, so position and estimate jump to 12.0 and the result is
    // true.
    p.mPlayedEstimate += float(double(now - p.mStamp) * secondsPerTick);
    if (!force && std::fabs(p.mPlayedEstimate - seconds) < p.mFinishThreshold)
    {
        p.mStartPosition = seconds;
    }
    else
    {
        // A forced sync at an unchanged position, as when paused, resets the estimate but sends
        // nothing.
        if (p.mStartPosition != seconds)
        {
            p.mStartPosition = seconds;
            changed = true;
        }
        p.mPlayedEstimate = seconds;
    }
    p.mStamp = now;
    return changed;
}

// Puts every record back on the ordinary list. Times are written back first, or the progress made
// while settled would be lost. A slot is believed only if it is in range and points back at this
// record, and that test compares addresses without reading a record that may be gone.
void RebuildChannelLists(State& state)
{
    // Only records still in the map are looked at (others may be gone).
    for (auto& [id, record] : state.mChannels)
        if (record.mSettledSlot >= 0 && size_t(record.mSettledSlot) < state.mSettled.size() &&
            state.mSettled[size_t(record.mSettledSlot)].mpRecord == &record)
            WriteBackTime(state.mSettled[size_t(record.mSettledSlot)]);
    state.mSettled.clear();
    state.mUnsettled.clear();
    for (auto& [id, record] : state.mChannels)
    {
        record.mSettledSlot = -1;
        state.mUnsettled.emplace_back(id, &record);
    }
}

// The checks of the ordinary mix's unchanged case, on what a settled record keeps: true when
// that case holds (the time sync is then all the mix does).
bool StillSettled(float frameScale, const SettledChannel& s, float& scale, uint32_t& rootFlags)
{
    // The record itself is not read: whatever changes it from outside the mix unsettles it first
    // (`UnsettleChannel`), and a plain mix changes no event parameter.
    const PlaybackController* pc = s.mpController;
    if (!pc->IsActive() || (s.mpSoundInfo && !s.mpSoundInfo->IsLoaded()))
        return false;
    // The root and its scene are fetched once here, as pause flag and time scale both come from
    // them. The scale and root flags are also handed to the caller for its time sync.
    const PlaybackController* pRoot = pc->GetParent() ? pc->GetRoot() : pc;
    Scene* pScene = pRoot->GetOwnScene().Get();
    scale = frameScale * (pScene ? pScene->mTimeScale : 1.0f);
    rootFlags = pRoot->mFlags;
    const MixInputs& last = s.mInputs;
    return last.mpScene == pScene && last.mFlags == pc->mFlags && last.mRootFlags == rootFlags &&
           last.mSoundVolume == pc->mEffectiveSoundVolume && last.mContribution == pc->mEffectiveContribution &&
           last.mScale == scale;
}
} // namespace

// To be called before anything outside the mix changes a record: the settled loop does not read
// the record and would miss the change. A record that is not settled is left alone.
void UnsettleChannel(State& state, ChannelRecord& record)
{
    if (record.mSettledSlot >= 0 && size_t(record.mSettledSlot) < state.mSettled.size() &&
        state.mSettled[size_t(record.mSettledSlot)].mpRecord == &record)
        Unsettle(state, size_t(record.mSettledSlot));
}

// Call once for each record put into the map. A missing or doubled entry makes the list sizes
// disagree with the map, and the next `MixChannels` then rebuilds both lists.
void ListNewChannel(State& state, int32_t id, ChannelRecord& record)
{
    record.mSettledSlot = -1;
    state.mUnsettled.emplace_back(id, &record);
}

// The lists point into the map's records, so the entry there must go before the map erases the
// record. An unknown id is ignored.
void EraseChannel(State& state, int32_t id)
{
    auto it = state.mChannels.find(id);
    if (it == state.mChannels.end())
        return;
    ChannelRecord& record = it->second;
    if (record.mSettledSlot >= 0 && size_t(record.mSettledSlot) < state.mSettled.size() &&
        state.mSettled[size_t(record.mSettledSlot)].mpRecord == &record)
    {
        // This moves the record to the end of the ordinary list, so the single search below serves
        // both cases and, going backwards, finds it at once.
        Unsettle(state, size_t(record.mSettledSlot));
    }
    for (size_t i = state.mUnsettled.size(); i-- > 0;)
        if (state.mUnsettled[i].second == &record)
        {
            state.mUnsettled.erase(state.mUnsettled.begin() + std::ptrdiff_t(i));
            break;
        }
    state.mChannels.erase(it);
}

// The lists are emptied before the map, as they hold pointers to its records.
void ClearChannels(State& state)
{
    state.mSettled.clear();
    state.mUnsettled.clear();
    state.mNoticedPlayData.clear();
    state.mChannels.clear();
}

// Notes that shared play data has changed, so that the next mix unsettles every record using it.
// With nothing settled there is no need, as ordinary records look at their play data each frame.
void NoticePlayData(State& state, const SoundPlayData* pData)
{
    if (pData && !state.mSettled.empty())
        state.mNoticedPlayData.push_back(pData);
}

// Mixes all channels for the frame and fills `changed`, in id order, with the records that have
// something to send. Settled records get just a check and a time sync. Those that fail the check
// join the others for the ordinary mix in the same call, so no change waits a frame.
void MixChannels(State& state, std::vector<std::pair<int32_t, ChannelRecord*>>& changed)
{
    changed.clear();
    // Records added or removed behind the lists' back (only tests do) are all mixed afresh.
    if (state.mSettled.size() + state.mUnsettled.size() != state.mChannels.size())
        RebuildChannelLists(state);
    if (!state.mNoticedPlayData.empty())
    {
        // Going backwards, the record that `Unsettle` moves into slot i comes from a higher slot
        // and has already been checked, so none is missed.
        for (size_t i = state.mSettled.size(); i-- > 0;)
            for (const SoundPlayData* pData : state.mNoticedPlayData)
                if (state.mSettled[i].mPlayData == pData)
                {
                    Unsettle(state, i);
                    break;
                }
        state.mNoticedPlayData.clear();
    }

    // One clock reading serves all settled records, and seconds per tick is fetched once instead
    // of per record.
    const int64_t now = state.mFrameTicks ? state.mFrameTicks : SystemTimer::GetTicks();
    const double secondsPerTick = SystemTimer::GetSecondsPerTick();
    const float frameScale = state.mFrameTimeScale;
    // Only an unsettling changes the list: its start and length are read again after one.
    SettledChannel* settled = state.mSettled.data();
    size_t count = state.mSettled.size();
    for (size_t i = 0; i < count;)
    {
        SettledChannel& s = settled[i];
        float scale = 1.0f;
        uint32_t rootFlags = 0;
        if (!StillSettled(frameScale, s, scale, rootFlags))
        {
            Unsettle(state, i); // the last slot moved here: looked at next
            settled = state.mSettled.data();
            count = state.mSettled.size();
            continue;
        }
        const PlaybackController* pc = s.mpController;
        const uint32_t flags = pc->mFlags;
        // For a settled record the start position is all that can need sending, so the time bit is
        // the only one set.
        if (!(flags & PlaybackController::eFlagTimeSyncDisabled) &&
            SyncTimeAt(s, pc->mTime,
                       (flags & PlaybackController::eFlagTimeSet) != 0 ||
                           (rootFlags & PlaybackController::eFlagPaused) != 0 || scale < 0.01f,
                       now, secondsPerTick))
        {
            // Flushed from the record: the time goes back to it.
            WriteBackTime(s);
            s.mpRecord->mParams.mDirty |= ChannelPlayParams::eDirtyTime;
            changed.emplace_back(s.mId, s.mpRecord);
        }
        ++i;
    }

    // The others in id order, as the mixes of one playback's records share its play data.
    const auto byId = [](const std::pair<int32_t, ChannelRecord*>& a, const std::pair<int32_t, ChannelRecord*>& b) {
        return a.first < b.first;
    };
    // The list is usually still in order, and the cheap test then avoids the sort; records
    // unsettled above or newly listed were appended at the end.
    if (!std::is_sorted(state.mUnsettled.begin(), state.mUnsettled.end(), byId))
        std::sort(state.mUnsettled.begin(), state.mUnsettled.end(), byId);
    // If the settled loop added nothing, `changed` is filled from the sorted list below and is
    // already in order, so the final sort can be left out.
    const bool anySettledChanged = !changed.empty();
    // The list is compacted in place: `kept` does not pass `i`, so an entry is read before it can
    // be overwritten. Records that settle are left out.
    size_t kept = 0;
    for (size_t i = 0; i < state.mUnsettled.size(); ++i)
    {
        const auto [id, pRecord] = state.mUnsettled[i];
        const bool settled = ComputeChannelMix(state, *pRecord);
        // Tested whether or not the record settles, so that changes still unsent from before are
        // listed too.
        if (pRecord->mParams.mDirty != 0 || !pRecord->mChangedEventParameters.empty())
            changed.emplace_back(id, pRecord);
        if (settled)
            Settle(state, id, *pRecord);
        else
            state.mUnsettled[kept++] = state.mUnsettled[i];
    }
    state.mUnsettled.resize(kept);
    if (anySettledChanged)
        std::sort(changed.begin(), changed.end(), byId);
}
} // namespace SoundSystemInternal::MainThread
