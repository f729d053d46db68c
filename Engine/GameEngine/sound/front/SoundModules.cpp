/*
 * Turns property keys on an agent into running sounds, for three module types built on one shared
 * template. Key callbacks store the value and raise a dirty level: 1 adjusts what is playing, 2
 * decides again whether to start or stop, and 3 first stops everything because the sound itself
 * changed. Each module type has its own static dirty list, which UpdatePlaybackModules walks when
 * the event banks are ready; Process then asks the derived class for its sound and request
 * settings. An instance is on its dirty list exactly while its level is above 0. The lists take no
 * lock, so callers must not touch them from several threads at once.
 */
#include "sound/front/SoundModules.h"

#include <set>

#include "animation/PlaybackController.h"
#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystem.h"

namespace
{
// A key callback bound to a module instance. It calls only with a value of the key's expected
// type: a key that holds something else is left alone instead of being read as that type.
template <class C, class V>
class SoundModuleKeyCallback final : public FunctionBase
{
public:
    using Method = void (C::*)(const V&);
    SoundModuleKeyCallback(C* object, Method method) : mpObject(object), mpMethod(method) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // Equal means the same instance and the same method, so a temporary callback can ask
        // whether a key already has this binding, as the emitter's ApplyToPlayback does.
        const auto* o = dynamic_cast<const SoundModuleKeyCallback*>(other);
        return o && o->mpObject == mpObject && o->mpMethod == mpMethod;
    }
    // UnbindKeys removes callbacks by target, so this has to be the address of the derived
    // instance, the same pointer Self() yields.
    void* GetTarget() const override { return mpObject; }
    int32_t GetNumArguments() const override { return 1; }
    MetaClassDescription* GetArgumentDescription(int32_t) const override { return GetMetaClassDescription<V>(); }
    void Call(void* value, MetaClassDescription* description) override
    {
        if (value && description == GetMetaClassDescription<V>())
            (mpObject->*mpMethod)(*static_cast<const V*>(value));
    }

private:
    // Not owned. The instance's destructor unbinds its keys first, so that no callback is left
    // pointing at a dead object.
    C* mpObject;
    Method mpMethod;
};

// V is deduced from the setter's parameter and so fixes the value type the binding accepts: a
// setter taking const float& is not called for a key that holds a bool.
template <class C, class V>
void Bind(PropertySet& set, C* object, const char* key, void (C::*method)(const V&))
{
    set.AddKeyCallback(Symbol(key), new SoundModuleKeyCallback<C, V>(object, method));
}

template <class T>
using EndCallback = MethodOptimizedImpl<SoundGenericPlaybackModuleInstance<T>,
                                        void (SoundGenericPlaybackModuleInstance<T>::*)(PlaybackController&)>;

// Named once because registration, binding and the skip list in ApplyToPlayback must agree on
// these three keys.
const char* const kEmitterVolume = "Sound Event Emitter - Volume";
const char* const kEmitterMin = "Sound Event Emitter - Min Distance (Legacy)";
const char* const kEmitterMax = "Sound Event Emitter - Max Distance (Legacy)";

// Only flags change here, so no end callback runs inside the call. StopAll depends on that:
// OnPlaybackEnded erases from mPlaybacks, which StopAll is iterating at that moment.
void EndController(PlaybackController* pController)
{
    // Ends at the next controller pass, which fires its end and completion callbacks.
    pController->mFlags = (pController->mFlags | PlaybackController::eFlagEndReached) & ~PlaybackController::eFlagPaused;
}
} // namespace

// ---- the shared part ----

template <class T>
SoundGenericPlaybackModuleInstance<T>::SoundGenericPlaybackModuleInstance(const Ptr<Agent>& agent) : mpAgent(agent)
{
    // Appends to the list of all instances. The derived part is not constructed yet, so only the
    // address from Self() may be used here, not its members.
    mpPrevAll = spAllTail;
    if (spAllTail)
        spAllTail->mpNextAll = &Self();
    else
        spAllHead = &Self();
    spAllTail = &Self();
    ++sAllCount;
    // A new instance is evaluated at the next update even when no key is set.
    mDirtyLevel = 3;
    LinkDirty();
}

template <class T>
SoundGenericPlaybackModuleInstance<T>::~SoundGenericPlaybackModuleInstance()
{
    // Keys go first, so that no setter can raise the level again while the instance is being taken
    // off its lists.
    UnbindKeys();
    for (Playback& p : mPlaybacks)
        if (p.mpController)
            p.mpController->mEndCallbacks.RemoveForTarget(this);
    StopAll();
    // Level 0 means the instance is not linked. Unlinking it anyway would find both neighbours
    // null and clear the head and tail, losing the other waiting instances.
    if (mDirtyLevel > 0)
        UnlinkDirty();
    mDirtyLevel = 0;
    if (mpPrevAll)
        mpPrevAll->mpNextAll = mpNextAll;
    else
        spAllHead = mpNextAll;
    if (mpNextAll)
        mpNextAll->mpPrevAll = mpPrevAll;
    else
        spAllTail = mpPrevAll;
    --sAllCount;
    mpAgent = nullptr;
}

// Appends to the dirty tail, which keeps processing in the order instances became dirty. The
// caller must make sure the instance is not linked already, or the chain breaks.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::LinkDirty()
{
    mpPrevDirty = spDirtyTail;
    mpNextDirty = nullptr;
    if (spDirtyTail)
        spDirtyTail->mpNextDirty = &Self();
    else
        spDirtyHead = &Self();
    spDirtyTail = &Self();
    ++sDirtyCount;
}

template <class T>
void SoundGenericPlaybackModuleInstance<T>::UnlinkDirty()
{
    if (mpPrevDirty)
        mpPrevDirty->mpNextDirty = mpNextDirty;
    else
        spDirtyHead = mpNextDirty;
    if (mpNextDirty)
        mpNextDirty->mpPrevDirty = mpPrevDirty;
    else
        spDirtyTail = mpPrevDirty;
    // Cleared so that a later LinkDirty starts without stale neighbours.
    mpPrevDirty = mpNextDirty = nullptr;
    --sDirtyCount;
}

// The level only grows until Process resets it. For example, a volume change (1), a new file (3)
// and a play change (2) within one frame leave level 3 and a single entry in the list.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::RaiseDirty(int32_t level)
{
    if (level <= mDirtyLevel)
        return;
    const bool wasClean = mDirtyLevel == 0;
    mDirtyLevel = level;
    if (wasClean)
        LinkDirty();
}

// Called from the derived constructors, not the base one: the setters write derived members, and
// had they run earlier, the member initialisers would overwrite the values. A minimum distance of
// 8 from the properties would fall back to 5.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::BindKeys()
{
    PropertySet* pSet = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    if (!pSet)
        return;
    Self().RegisterCallbacks(*pSet);
    pSet->CallAllCallbacks(&Self());
}

// Removing by target also drops the callbacks that the emitter adds later for forwarded keys,
// since they carry the same instance pointer.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::UnbindKeys()
{
    if (PropertySet* pSet = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pSet->RemoveAllCallbacks(&Self());
}

// Marks each controller as ended and forgets it at once. The end callback is removed because the
// controller's own pass comes later, when this instance may already be playing something else or
// be gone.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::StopAll()
{
    for (Playback& p : mPlaybacks)
        if (p.mpController)
        {
            EndController(p.mpController.Get());
            p.mpController->mEndCallbacks.RemoveForTarget(this);
        }
    mPlaybacks.clear();
}

// Drops the entry of a playback that ended by itself. The level is left alone, so a finished
// one-shot does not start again although its play key is still true.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::OnPlaybackEnded(PlaybackController& controller)
{
    for (auto it = mPlaybacks.begin(); it != mPlaybacks.end(); ++it)
        if (it->mpController.Get() == &controller)
        {
            mPlaybacks.erase(it);
            return;
        }
}

// Works down from the highest level: 3 stops everything and continues as 2, 2 stops or starts, and
// every level ends with the adjustments. Raising a level therefore never loses the work of a lower
// one.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::Process()
{
    if (mDirtyLevel == 3)
    {
        // The running playbacks hold the old sound, so even one-shots are stopped here, unlike at
        // level 2.
        StopAll();
        mDirtyLevel = 2;
    }
    if (mDirtyLevel >= 2)
    {
        // A one-shot that is to play re-triggers: the running ones play on.
        if (mbLooping || !mbPlay)
            StopAll();
        // At level 2 a play key that goes false and then true before the update is seen only as
        // true: a loop is stopped and restarted, while a one-shot gets a second playback beside
        // the first.
        if (mbPlay && SoundSystem::Exists())
        {
            SoundReference sound = Self().GetSoundReference();
            // A sound that fails this test is not retried each frame, because the level is still
            // cleared below. The next attempt comes when a key raises the level to 2 or more
            // again.
            if (sound.mKind != eSoundRef_None && (sound.IsUsable() || sound.IsNamedEvent()))
            {
                SoundPlayRequest request;
                request.mpAgent = mpAgent;
                request.mpScene = mpAgent ? mpAgent->mpScene : Ptr<Scene>();
                request.mContribution = mVolume;
                request.mFadeInTime = 0.0f;
                request.mControllerFlags = PlaybackController::eFlagTimeSyncDisabled;
                request.mbLoop = mbLooping ? 1 : 0;
                request.mbStartNow = 1;
                // The default is not positional. ConfigurePlayRequest runs after the common fields
                // are filled and may override any of them.
                request.mb3D = 0;
                Self().ConfigurePlayRequest(request);
                auto [controller, id] = SoundSystem::Get()->Play(sound, request);
                if (controller)
                {
                    // The target is the base pointer, which is also what RemoveForTarget gets in
                    // StopAll and in the destructor.
                    controller->mEndCallbacks.Add(new EndCallback<T>(this, &SoundGenericPlaybackModuleInstance::OnPlaybackEnded));
                    mPlaybacks.push_back({controller, id});
                }
            }
        }
    }
    // Covers the playback just started as well as older one-shots, so distances, volume and
    // parameters reach a new sound in the same pass.
    for (Playback& p : mPlaybacks)
    {
        Self().ApplyToPlayback(p);
        if (p.mpController)
        {
            p.mpController->SetContribution(mVolume);
            p.mpController->SetLooping(mbLooping);
        }
    }
    // Level and list membership are reset together; otherwise a later RaiseDirty would either skip
    // linking or link twice.
    mDirtyLevel = 0;
    UnlinkDirty();
}

// While the banks are not ready the list stays untouched, so requests wait with their levels
// intact and are served on the first ready update.
template <class T>
void SoundGenericPlaybackModuleInstance<T>::UpdateDirtyList(bool banksReady)
{
    if (!banksReady)
        return;
    T* p = spDirtyHead;
    while (p)
    {
        // Read before Process, which unlinks the instance and sets its mpNextDirty to null.
        T* next = p->mpNextDirty;
        p->Process();
        p = next;
    }
}

// The member bodies are in this source file, so other files can link only against the types
// instantiated here. A further module type needs its own line.
template class SoundGenericPlaybackModuleInstance<SoundEventEmitterInstance>;
template class SoundGenericPlaybackModuleInstance<SoundSnapshotInstance>;
template class SoundGenericPlaybackModuleInstance<Sound3dInstance>;

namespace
{
// Returns true only on a real change, so writing the same value again costs no update. Floats are
// compared exactly.
template <class V>
bool SetIfDifferent(V& field, const V& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Setters must cast the field to SoundEventNameBase to reach this overload. Without the cast the
// template is the better match and would compare with the name type's own operator.
bool SetIfDifferent(SoundEventNameBase& field, const SoundEventNameBase& value)
{
    // Event names compare by their GUID alone.
    if (field.mEventGuid == value.mEventGuid)
        return false;
    field.AssignNames(value);
    return true;
}

// The constructor has already bound the keys and queued the instance before the node receives it.
// An agent without a node gets no module, since there is nothing to attach the instance to.
template <class C>
void AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    C* pInstance = new C(agent);
    agent->mpNode->AddObjData(pInstance, Symbol());
}
} // namespace

// ---- event emitter ----

SoundEventEmitterInstance::SoundEventEmitterInstance(const Ptr<Agent>& agent) : SoundGenericPlaybackModuleInstance(agent)
{
    if (mpAgent)
        BindKeys();
}

SoundEventEmitterInstance::~SoundEventEmitterInstance() = default;

// The defaults equal the member initialisers, for example 5 and 10 for the distances, so a key
// left at its default changes nothing when BindKeys passes it on.
void SoundEventEmitterInstance::Register(PropertySet& set)
{
    set.SetKeyValue(Symbol("Sound Event Emitter - Event Name"), SoundEventName<0>());
    set.SetKeyValue(Symbol("Sound Event Emitter - Wav File Name (Legacy)"), Handle<SoundData>());
    set.SetKeyValue(Symbol("Sound Event Emitter - Play in 3d (Legacy)"), false);
    set.SetKeyValue(Symbol("Sound Event Emitter - Stream (Legacy)"), false);
    set.SetKeyValue(Symbol(kEmitterMin), 5.0f);
    set.SetKeyValue(Symbol(kEmitterMax), 10.0f);
    set.SetKeyValue(Symbol(kEmitterVolume), 1.0f);
    set.SetKeyValue(Symbol("Sound Event Emitter - Event is Looping"), false);
    set.SetKeyValue(Symbol("Sound Event Emitter - Play"), false);
    set.SetKeyValue(Symbol("Sound Event Emitter - Show 3d Spheres"), false);
}

void SoundEventEmitterInstance::Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    AttachModule<SoundEventEmitterInstance>(agent, moduleProps);
}

// The names must match those in Register, and each setter's parameter must match the stored type.
// A mismatch gives no error, because the callback just ignores the value.
void SoundEventEmitterInstance::RegisterCallbacks(PropertySet& set)
{
    using E = SoundEventEmitterInstance;
    Bind(set, this, "Sound Event Emitter - Event Name", &E::SetEventName);
    Bind(set, this, "Sound Event Emitter - Wav File Name (Legacy)", &E::SetWaveFile);
    Bind(set, this, "Sound Event Emitter - Play in 3d (Legacy)", &E::SetPlayIn3d);
    Bind(set, this, "Sound Event Emitter - Stream (Legacy)", &E::SetStream);
    Bind(set, this, kEmitterMin, &E::SetMinDistance);
    Bind(set, this, kEmitterMax, &E::SetMaxDistance);
    Bind(set, this, kEmitterVolume, &E::SetVolumeKey);
    Bind(set, this, "Sound Event Emitter - Event is Looping", &E::SetLoopingKey);
    Bind(set, this, "Sound Event Emitter - Play", &E::SetPlayKey);
    Bind(set, this, "Sound Event Emitter - Show 3d Spheres", &E::SetShowSpheres);
}

// Level 3, because what is playing belongs to the previous event and cannot be adjusted into the
// new one.
void SoundEventEmitterInstance::SetEventName(const SoundEventName<0>& value)
{
    if (SetIfDifferent(static_cast<SoundEventNameBase&>(mEventName), value))
        RaiseDirty(3);
}
void SoundEventEmitterInstance::SetWaveFile(const Handle<SoundData>& value)
{
    if (mhWaveFile == value)
        return;
    mhWaveFile = value;
    RaiseDirty(3);
}
// Read only when a request is built, hence level 2: a loop restarts with the new setting, while a
// one-shot already running keeps the old one.
void SoundEventEmitterInstance::SetPlayIn3d(const bool& value)
{
    if (SetIfDifferent(mbPlayIn3d, value))
        RaiseDirty(2);
}
void SoundEventEmitterInstance::SetStream(const bool& value)
{
    if (SetIfDifferent(mbStream, value))
        RaiseDirty(2);
}
// Level 1 is enough, as ApplyToPlayback sends the distances to running playbacks without a
// restart.
void SoundEventEmitterInstance::SetMinDistance(const float& value)
{
    if (SetIfDifferent(mMinDistance, value))
        RaiseDirty(1);
}
void SoundEventEmitterInstance::SetMaxDistance(const float& value)
{
    if (SetIfDifferent(mMaxDistance, value))
        RaiseDirty(1);
}
void SoundEventEmitterInstance::SetVolumeKey(const float& value)
{
    if (SetIfDifferent(mVolume, value))
        RaiseDirty(1);
}
void SoundEventEmitterInstance::SetLoopingKey(const bool& value)
{
    if (SetIfDifferent(mbLooping, value))
        RaiseDirty(2);
}
// Writing true while the key is already true does nothing. To trigger a one-shot again the key has
// to go false first.
void SoundEventEmitterInstance::SetPlayKey(const bool& value)
{
    if (SetIfDifferent(mbPlay, value))
        RaiseDirty(2);
}
void SoundEventEmitterInstance::SetShowSpheres(const bool&) {}
// The value is not needed: level 1 makes ApplyToPlayback read all forwarded keys again from the
// property set.
void SoundEventEmitterInstance::OnForwardedKey(const float&) { RaiseDirty(1); }

// An event takes precedence, and the wave file is used only when the event has no GUID. If the
// wave handle is empty too, the reference still says SoundData, and it is Process that rejects it
// through IsUsable.
SoundReference SoundEventEmitterInstance::GetSoundReference()
{
    if (!mEventName.mEventGuid.IsEmpty())
        return SoundReference(GetSoundEventData(mEventName.mEventGuid));
    // Streaming is a setting of the resource, not of the request, so it must be in place before
    // Play is called.
    if (SoundData* pData = mhWaveFile.GetObject())
        pData->SetStreamed(mbStream);
    SoundReference sound;
    sound.mHandle = mhWaveFile;
    sound.mKind = eSoundRef_SoundData;
    return sound;
}

// The 3D key applies to wave files only; for an event the request keeps the 0 that Process set.
void SoundEventEmitterInstance::ConfigurePlayRequest(SoundPlayRequest& request)
{
    if (mEventName.mEventGuid.IsEmpty() && mhWaveFile.GetObject())
        request.mb3D = mbPlayIn3d ? 1 : 0;
}

// Passes every agent property that can be read as a float to the playback as an event parameter of
// the same name, so game code can drive a parameter by setting a key.
void SoundEventEmitterInstance::ApplyToPlayback(const Playback& playback)
{
    PropertySet* pSet = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    if (!pSet || !SoundSystem::Exists())
        return;
    // The keys are copied out first, so adding callbacks in the loop does not disturb the
    // iteration.
    std::set<Symbol> keys;
    pSet->GetKeys(keys, true);
    // These three have setters of their own. Volume travels as the controller's contribution and
    // the distances through SetPlaybackDistances, so they are not event parameters.
    const Symbol skip[] = {Symbol(kEmitterVolume), Symbol(kEmitterMin), Symbol(kEmitterMax)};
    for (const Symbol& key : keys)
    {
        if (key == skip[0] || key == skip[1] || key == skip[2])
            continue;
        float value = 0.0f;
        if (!pSet->GetKeyValue(key, value, true))
            continue;
        SoundSystem::Get()->SetPlaybackEventParameter(playback.mId, key, value);
        // This runs on every pass and for each playback. Without the check, callbacks for the same
        // key would pile up and each change would be reported many times.
        SoundModuleKeyCallback<SoundEventEmitterInstance, float> probe(this, &SoundEventEmitterInstance::OnForwardedKey);
        if (!pSet->HasKeyCallback(key, &probe))
            pSet->AddKeyCallback(key, new SoundModuleKeyCallback<SoundEventEmitterInstance, float>(
                                          this, &SoundEventEmitterInstance::OnForwardedKey));
    }
    SoundSystem::Get()->SetPlaybackDistances(playback.mId, mMinDistance, mMaxDistance);
}

// ---- snapshot ----

SoundSnapshotInstance::SoundSnapshotInstance(const Ptr<Agent>& agent) : SoundGenericPlaybackModuleInstance(agent)
{
    // There is no loop key for snapshots. With looping fixed on, Process stops the old playback
    // before starting another, so an instance holds at most one.
    mbLooping = true;
    if (mpAgent)
        BindKeys();
}

SoundSnapshotInstance::~SoundSnapshotInstance() = default;

void SoundSnapshotInstance::Register(PropertySet& set)
{
    set.SetKeyValue(Symbol("Sound Snapshot - Snapshot Event"), SoundEventName<1>());
    set.SetKeyValue(Symbol("Sound Snapshot - Intensity"), 1.0f);
    set.SetKeyValue(Symbol("Sound Snapshot - Active"), false);
}

void SoundSnapshotInstance::Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    AttachModule<SoundSnapshotInstance>(agent, moduleProps);
}

void SoundSnapshotInstance::RegisterCallbacks(PropertySet& set)
{
    Bind(set, this, "Sound Snapshot - Snapshot Event", &SoundSnapshotInstance::SetSnapshotEvent);
    Bind(set, this, "Sound Snapshot - Intensity", &SoundSnapshotInstance::SetIntensity);
    Bind(set, this, "Sound Snapshot - Active", &SoundSnapshotInstance::SetActive);
}

void SoundSnapshotInstance::SetSnapshotEvent(const SoundEventName<1>& value)
{
    if (SetIfDifferent(static_cast<SoundEventNameBase&>(mSnapshotEvent), value))
        RaiseDirty(3);
}
// Intensity is stored as the volume and so reaches the playback as its contribution.
void SoundSnapshotInstance::SetIntensity(const float& value)
{
    if (SetIfDifferent(mVolume, value))
        RaiseDirty(1);
}
void SoundSnapshotInstance::SetActive(const bool& value)
{
    if (SetIfDifferent(mbPlay, value))
        RaiseDirty(2);
}

// Without a GUID no resource is looked up, since the lookup would create one under the empty name.
SoundReference SoundSnapshotInstance::GetSoundReference()
{
    if (!mSnapshotEvent.mEventGuid.IsEmpty())
        return SoundReference(GetSoundEventSnapshotData(mSnapshotEvent.mEventGuid));
    return SoundReference();
}

// ---- legacy 3D sound ----

Sound3dInstance::Sound3dInstance(const Ptr<Agent>& agent) : SoundGenericPlaybackModuleInstance(agent) { BindKeys(); }

Sound3dInstance::~Sound3dInstance() = default;

void Sound3dInstance::RegisterParams(PropertySet& set)
{
    set.SetKeyValue(Symbol("Sound3d: Min distance"), 5.0f);
    set.SetKeyValue(Symbol("Sound3d: Max distance"), 30.0f);
    set.SetKeyValue(Symbol("Sound3d: Draw Min/Max Spheres"), false);
}

void Sound3dInstance::Register(PropertySet& set)
{
    set.SetKeyValue(Symbol("Sound3d: Filename"), Handle<SoundData>());
    set.SetKeyValue(Symbol("Sound3d: Play"), false);
    set.SetKeyValue(Symbol("Sound3d: Loop"), false);
    set.SetKeyValue(Symbol("Sound3d: Volume"), 1.0f);
    set.SetKeyValue(Symbol("Sound3d: Pitch"), 1.0f);
    set.SetKeyValue(Symbol("Sound3d: Stream"), false);
}

void Sound3dInstance::Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    AttachModule<Sound3dInstance>(agent, moduleProps);
}

// Binds the keys of both Register and RegisterParams, which belong to two separate property files.
void Sound3dInstance::RegisterCallbacks(PropertySet& set)
{
    using S = Sound3dInstance;
    Bind(set, this, "Sound3d: Filename", &S::SetFile);
    Bind(set, this, "Sound3d: Play", &S::SetPlayKey);
    Bind(set, this, "Sound3d: Min distance", &S::SetMinDistance);
    Bind(set, this, "Sound3d: Max distance", &S::SetMaxDistance);
    Bind(set, this, "Sound3d: Loop", &S::SetLoopingKey);
    Bind(set, this, "Sound3d: Volume", &S::SetVolumeKey);
    Bind(set, this, "Sound3d: Pitch", &S::SetPitch);
    Bind(set, this, "Sound3d: Stream", &S::SetStream);
    Bind(set, this, "Sound3d: Draw Min/Max Spheres", &S::SetDrawKey);
}

void Sound3dInstance::SetFile(const Handle<SoundData>& value)
{
    if (mhFile == value)
        return;
    mhFile = value;
    RaiseDirty(3);
}
void Sound3dInstance::SetPlayKey(const bool& value)
{
    if (SetIfDifferent(mbPlay, value))
        RaiseDirty(2);
}
void Sound3dInstance::SetMinDistance(const float& value)
{
    if (SetIfDifferent(mMinDistance, value))
        RaiseDirty(1);
}
void Sound3dInstance::SetMaxDistance(const float& value)
{
    if (SetIfDifferent(mMaxDistance, value))
        RaiseDirty(1);
}
void Sound3dInstance::SetLoopingKey(const bool& value)
{
    if (SetIfDifferent(mbLooping, value))
        RaiseDirty(2);
}
void Sound3dInstance::SetVolumeKey(const float& value)
{
    if (SetIfDifferent(mVolume, value))
        RaiseDirty(1);
}
void Sound3dInstance::SetPitch(const float& value)
{
    if (SetIfDifferent(mPitch, value))
        RaiseDirty(1);
}
void Sound3dInstance::SetStream(const bool& value)
{
    if (SetIfDifferent(mbStream, value))
        RaiseDirty(2);
}
// Stored without raising the level, because the flag has no effect on a playback.
void Sound3dInstance::SetDrawKey(const bool& value) { mbDraw = value; }

SoundReference Sound3dInstance::GetSoundReference()
{
    if (SoundData* pData = mhFile.GetObject())
        pData->SetStreamed(mbStream);
    SoundReference sound;
    sound.mHandle = mhFile;
    sound.mKind = eSoundRef_SoundData;
    return sound;
}

void Sound3dInstance::ConfigurePlayRequest(SoundPlayRequest& request) { request.mb3D = 1; }

// Volume and looping are missing here because Process sets them on the controller itself.
void Sound3dInstance::ApplyToPlayback(const Playback& playback)
{
    if (!SoundSystem::Exists())
        return;
    SoundSystem::Get()->SetPlaybackDistances(playback.mId, mMinDistance, mMaxDistance);
    SoundSystem::Get()->SetPlaybackPitch(playback.mId, mPitch);
}

META_DESCRIBE(SoundEventEmitterInstance) { b.Name("SoundEventEmitterInstance"); }
META_DESCRIBE(SoundSnapshotInstance) { b.Name("SoundSnapshotInstance"); }
META_DESCRIBE(Sound3dInstance) { b.Name("Sound3dInstance"); }

void UpdatePlaybackModules()
{
    // Evaluated once, so the three lists see the same answer within a frame. The Exists test must
    // come first, as it guards the Get call.
    const bool ready = SoundSystem::Exists() && SoundSystem::Get()->AreEventBanksReady();
    SoundGenericPlaybackModuleInstance<Sound3dInstance>::UpdateDirtyList(ready);
    SoundGenericPlaybackModuleInstance<SoundSnapshotInstance>::UpdateDirtyList(ready);
    SoundGenericPlaybackModuleInstance<SoundEventEmitterInstance>::UpdateDirtyList(ready);
}

// Attach functions are keyed by class name and default writers by property file name. The 3D sound
// has two files, one for its distances and one for the sound itself, while the sound data file has
// defaults but no attach step here.
void InstallSoundModules()
{
    SetAgentModuleAttach("Sound3dInstance", &Sound3dInstance::Attach);
    SetAgentModuleAttach("SoundSnapshotInstance", &SoundSnapshotInstance::Attach);
    SetAgentModuleAttach("SoundEventEmitterInstance", &SoundEventEmitterInstance::Attach);
    SetAgentModuleDefaults("module_sound_data.prop", &RegisterSoundDataModuleProperties);
    SetAgentModuleDefaults("module_sound_3d_params.prop", &Sound3dInstance::RegisterParams);
    SetAgentModuleDefaults("module_sound_3d.prop", &Sound3dInstance::Register);
    SetAgentModuleDefaults("module_soundsnapshot.prop", &SoundSnapshotInstance::Register);
    SetAgentModuleDefaults("module_soundevent_emitter.prop", &SoundEventEmitterInstance::Register);
}
