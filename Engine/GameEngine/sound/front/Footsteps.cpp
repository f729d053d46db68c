/*
 * Plays footstep sounds for agents by watching the height of chosen skeleton nodes. Two agent
 * modules do this, Footsteps2 with sound events and FootSteps with lists of samples; each binds
 * its settings to the agent's properties, whose callbacks fill the instance. On each Update the
 * foot monitors look for a foot coming down, the material under the agent is looked up, and
 * PlayFootstep chooses a bank and a sound, falling back to the default bank and default material.
 * Both end in Play, which hands the sound to the hook or the sound system. InstallFootstepModules
 * registers the attach steps and property defaults that bring the modules into use.
 */
#include "sound/front/Footsteps.h"

#include "animation/PlaybackController.h"
#include "core/Seams.h"
#include "platform/FrameClock.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/WalkAnimator.h"
#include "scene/WalkBoxes.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystem.h"

namespace
{
FootstepPlayHook sPlayHook = nullptr;
// Empty in the game: footsteps play through the sound system; a test may take the plays.
const Seams::Table sFootstepSeams("Footsteps", {
    SEAM_VARIABLE_WITH_DEFAULT("SetFootstepPlayHook", sPlayHook),
});

// Each key is a static inside its function, so the symbol is built on first use and does not
// depend on the order in which globals are initialised.
#define KR_KEY(fn, text)                                                                                               \
    const Symbol& fn()                                                                                                 \
    {                                                                                                                  \
        static const Symbol sKey(text);                                                                                \
        return sKey;                                                                                                   \
    }
KR_KEY(MinHeight2Key, "Footsteps2 - Min Height")
KR_KEY(MaxHeight2Key, "Footsteps2 - Max Height")
KR_KEY(Volume2Key, "Footsteps2 - Volume")
KR_KEY(SelectedBank2Key, "Footsteps2 - Selected Footstep Bank")
KR_KEY(FootNodes2Key, "Footsteps2 - Foot Nodes")
KR_KEY(DefaultBank2Key, "Footsteps2 - Default Footstep Bank")
KR_KEY(Banks2Key, "Footsteps2 - Footstep Banks")
KR_KEY(FootNodesKey, "Footsteps - Foot Nodes")
KR_KEY(SoundsKey, "Footsteps - Sound files")
KR_KEY(MaterialSoundsKey, "Footsteps - Material Sound files")
KR_KEY(VolumeKey, "Footsteps - Volume Adjust")
KR_KEY(MinHeightKey, "Footsteps - Min Height")
KR_KEY(MaxHeightKey, "Footsteps - Max Height")
KR_KEY(UseWalkAnimatorKey, "Footsteps - Use Walk Animator")
KR_KEY(PreloadKey, "Footsteps - Preload")
KR_KEY(BusKey, "Footsteps - Bus")
KR_KEY(SelectedBankKey, "Footsteps - Selected Footstep Bank")
KR_KEY(BanksKey, "Footsteps - Footstep Banks")
#undef KR_KEY

constexpr int32_t kDefaultMaterial = 1;

void Play(const SoundReference& sound, const SoundPlayRequest& request)
{
    // The hook replaces the sound system completely. With neither present the step is dropped
    // silently.
    if (sPlayHook)
        sPlayHook(sound, request);
    else if (SoundSystem* pSound = SoundSystem::Get())
        pSound->Play(sound, request); // the controller is let go at once: the step plays out alone
}

// Nothing is evaluated while the agent's time stands still.
bool TimeMoves(Agent* pAgent)
{
    Scene* pScene = pAgent ? pAgent->GetScene() : nullptr;
    // An agent outside any scene runs at normal speed.
    const float scale = pScene ? pScene->mTimeScale : 1.0f;
    // The product is compared with a small threshold rather than zero: 0.016 s at a scale of
    // 0.00005 is 0.0000008 and counts as standing still.
    return FrameClock::GetFrameTime() * scale >= 0.000001f;
}

// The foot's position in its agent's frame.
Vector3 FootInAgentFrame(Node& foot, Agent& agent)
{
    const Vector3 f = foot.GetGlobalTransform().mTrans;
    const Transform& xf = agent.GetWorldTransform();
    // Rotating by the conjugate undoes the agent's rotation, so y is the height above the agent's
    // origin along its own up axis. A foot at 3.04 on an upright agent at 3.0 gives 0.04, whatever
    // floor it stands on.
    return (f - xf.mTrans) * xf.mRot.Conjugate();
}

bool Loads(const HandleBase& handle) { return !handle.IsEmpty() && handle.GetObject() != nullptr; }

// Both modules attach only if the agent's properties are loaded, it has a node to carry the
// instance, and its properties have the module's set as a parent.
bool BeginAttach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    return pProps && agent->mpNode && pProps->HasParent(moduleProps, true);
}
} // namespace

// Passing null gives the plays back to the sound system.
void SetFootstepPlayHook(FootstepPlayHook hook) { sPlayHook = hook; }

// Goes from the agent's position to the nearest walk box triangle and answers that triangle's
// material. Whatever is lacking on the way, be it the scene, the boxes, the query functions, a
// point on the boxes or a valid triangle, gives the default material, so callers need no error
// path.
int32_t FootstepMaterialUnder(Agent& agent)
{
    Scene* pScene = agent.GetScene();
    // The type has to be checked here because the handle's object is cast to WalkBoxes without a
    // further test.
    if (!pScene || pScene->mhWalkBoxes.GetTypeDescription() != GetMetaClassDescription<WalkBoxes>())
        return kDefaultMaterial;
    const auto* pBoxes = static_cast<const WalkBoxes*>(pScene->mhWalkBoxes.GetObject());
    const WalkBoxFootstepQueries& queries = WalkBoxes::GetFootstepQueries();
    if (!pBoxes || !queries.mpGetPosOnWalkBoxes || !queries.mpGetNearestTriangle)
        return kDefaultMaterial;
    Vector3 onBoxes;
    if (!queries.mpGetPosOnWalkBoxes(*pBoxes, agent.GetWorldPosition(), 0.1f, &onBoxes, false, -1.0f))
        return kDefaultMaterial;
    const int32_t tri = queries.mpGetNearestTriangle(*pBoxes, onBoxes);
    // The index comes from a replaceable query function, so both ends are checked before it is
    // used on the array.
    if (tri < 0 || tri >= pBoxes->mTris.GetSize())
        return kDefaultMaterial;
    return pBoxes->mTris[tri].mFootstepMaterial.mVal;
}

// ---- Footsteps2 ----

namespace Footsteps2
{
// A foot steps when it falls below the minimum and must rise above the maximum before it can step
// again. With the defaults 0.05 and 0.075, heights of 0.04, 0.06, 0.04 make one step; a rise to
// 0.08 in between would make two. The gap keeps small jitter from repeating the sound.
void Instance::FootMonitor::Update(Instance& module)
{
    Agent* pAgent = mpNode ? mpNode->GetAgent() : nullptr;
    if (!pAgent || !TimeMoves(pAgent))
        return;
    const float h = FootInAgentFrame(*mpNode, *pAgent).y;
    // Two tests: with the minimum above the maximum a foot between them steps and rises at once.
    if (!mbDown && h < module.mMinHeight)
    {
        mbDown = true;
        module.OnFootDown(mpNode->GetGlobalTransform().mTrans);
    }
    if (mbDown && h > module.mMaxHeight)
        mbDown = false;
}

// Without loaded properties the instance stays inert: no key is bound, and there are no monitors
// to update.
Instance::Instance(const Ptr<Agent>& agent) : mpAgent(agent)
{
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, MinHeight2Key(), this, &Instance::SetMinHeight);
    BindModuleKey(*pProps, MaxHeight2Key(), this, &Instance::SetMaxHeight);
    BindModuleKey(*pProps, Volume2Key(), this, &Instance::SetVolume);
    BindModuleKey(*pProps, SelectedBank2Key(), this, &Instance::SetSelectedBank);
    BindModuleKey(*pProps, FootNodes2Key(), this, &Instance::SetFootNodes);
    BindModuleKey(*pProps, DefaultBank2Key(), this, &Instance::SetDefaultBank);
    BindModuleKey(*pProps, Banks2Key(), this, &Instance::SetBanks);
    // Pushes the present property values through the setters just bound. Without it the instance
    // would keep its initial values until a property changed.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

Instance::~Instance()
{
    // The property set holds callbacks that point to this instance and may outlive it, so they
    // must be removed or a later change would call a destroyed object.
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
}

void Instance::Update()
{
    for (FootMonitor& monitor : mMonitors)
        monitor.Update(*this);
}

// Rebuilds the monitors from scratch. Names that the skeleton does not have are skipped, so there
// may be fewer monitors than names.
void Instance::SetFootNodes(const DCArray<Symbol>& nodes)
{
    mFootNodes = nodes;
    mMonitors.clear();
    if (!mpAgent)
        return;
    for (int32_t i = 0; i < mFootNodes.GetSize(); ++i)
        if (Ptr<Node> node = mpAgent->GetSkeletonNode(mFootNodes[i]))
            mMonitors.push_back({node, true});
}

void Instance::OnFootDown(const Vector3& footPosition)
{
    // The material under the agent, not under the foot.
    const int32_t material = mpAgent ? FootstepMaterialUnder(*mpAgent) : kDefaultMaterial;
    PlayFootstep(footPosition, mSelectedBank, material);
}

// Chooses the bank, then the event for the material, and calls itself again with a simpler choice
// when something is missing. With an unknown selected bank and material 5, it tries the default
// bank with 5, then the selected bank with 1, then the default bank with 1. This ends because a
// call with the default material never goes back to another one, and an empty bank name always
// resolves.
void Instance::PlayFootstep(const Vector3& position, const Symbol& bankName, int32_t material)
{
    const FootstepBank* pBank = &mDefaultBank;
    if (!bankName.IsEmpty())
    {
        auto it = mBanks.find(bankName);
        if (it == mBanks.end())
        {
            PlayFootstep(position, Symbol(), material);
            return;
        }
        pBank = &it->second;
    }
    const SoundEventName<0>* pEvent = &pBank->mEventName;
    // The default material uses the bank's own event and never looks in the material map, so a map
    // entry for material 1 has no effect.
    if (material != kDefaultMaterial)
    {
        SoundFootsteps::EnumMaterial key;
        key.mVal = material;
        auto it = pBank->mMaterialMap.find(key);
        if (it == pBank->mMaterialMap.end())
        {
            PlayFootstep(position, mSelectedBank, kDefaultMaterial);
            return;
        }
        pEvent = &it->second;
    }
    // A material mapped to an empty event is silent on purpose of the data: unlike a missing
    // entry, it does not fall back.
    if (pEvent->mEventName.IsEmpty() && pEvent->mEventGuid.IsEmpty())
        return;
    // Steps mostly repeat one event: its reference is kept, so a step copies no handle.
    const Symbol name = pEvent->mEventGuid.IsEmpty() ? pEvent->mEventName : pEvent->mEventGuid;
    // The reference is looked up again when the event differs from the last one, or when the last
    // lookup left an empty handle, so an event that was not found before gets another try.
    if (name != mLastEventName || mLastEvent.mHandle.IsEmpty())
    {
        mLastEventName = name;
        mLastEvent = SoundReference(GetSoundEventData(name));
    }
    // An event that is named but cannot be had falls back to the default material. If that was
    // already the default, the step stays silent, which also stops the recursion.
    if (!Loads(mLastEvent.mHandle))
    {
        if (material != kDefaultMaterial)
            PlayFootstep(position, mSelectedBank, kDefaultMaterial);
        return;
    }
    SoundPlayRequest request;
    request.mContribution = mVolume;
    request.mpScene = mpAgent ? Ptr<Scene>(mpAgent->GetScene()) : Ptr<Scene>();
    request.mPosition = position;
    // The position only counts with this flag set; it places the sound at the foot.
    request.mbPosition = 1;
    Play(mLastEvent, request);
}

// Defaults for an agent that sets nothing itself. Each value's type must match the parameter of
// the setter bound to the same key; the maximum lies above the minimum to leave the gap the
// monitors rely on.
void Instance::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(MinHeight2Key(), 0.05f, true);
    set.SetKeyValue(MaxHeight2Key(), 0.075f, true);
    set.SetKeyValue(Volume2Key(), 1.0f, true);
    set.SetKeyValue(SelectedBank2Key(), Symbol(), true);
    set.SetKeyValue(FootNodes2Key(), DCArray<Symbol>(), true);
    set.SetKeyValue(DefaultBank2Key(), FootstepBank(), true);
    set.SetKeyValue(Banks2Key(), Map<Symbol, FootstepBank>(), true);
}

void Instance::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (BeginAttach(agent, moduleProps))
        agent->mpNode->AddObjData(new Instance(agent), Symbol());
}
} // namespace Footsteps2

// ---- FootSteps ----

namespace FootSteps
{
namespace
{
// Gives every material list a position entry starting at 0. PlayFootstep treats a list without
// such an entry as missing, so this must run after each change to the lists.
void ResetPositions(FootstepBank& bank)
{
    bank.mLastSoundIndex = 0;
    bank.mLastMaterialSoundIndex.clear();
    for (const auto& [material, list] : bank.mMaterialFootsteps)
        bank.mLastMaterialSoundIndex[material] = 0;
}
} // namespace

// Works like the newer monitor but only reports the step, so that the instance can merge several
// feet into one sound.
bool Instance::FootStepMonitor::Update(Instance& module)
{
    Agent* pAgent = mpNode ? mpNode->GetAgent() : nullptr;
    if (!pAgent || !TimeMoves(pAgent))
        return false;
    if (module.mbUseWalkAnimator && pAgent->mpNode)
        if (WalkAnimator* pWalk = pAgent->mpNode->GetObjData<WalkAnimator>(Symbol()))
        {
            // An agent with a walk animator steps only while its forward animation has at least
            // 0.9 of the weight; blends in and out of walking are ignored. The negated test also
            // rejects NaN. While held back, the foot keeps its up or down state. Agents without an
            // animator are not held back.
            WalkController* pForward = pWalk->mpForwardController.Get();
            if (!pForward || !(pForward->GetContribution() >= 0.9f))
                return false;
        }
    const Vector3 local = FootInAgentFrame(*mpNode, *pAgent);
    bool stepped = false;
    // Two tests, as for the newer module.
    if (!mbDown && local.y < mMinHeight)
    {
        mbDown = true;
        stepped = true;
    }
    if (mbDown && local.y > mMaxHeight)
        mbDown = false;
    mLastPosition = local;
    return stepped;
}

Instance::Instance(const Ptr<Agent>& agent) : mpAgent(agent)
{
    // Done before the early return, so the play positions are valid even when the agent has no
    // properties.
    ResetPositions(mDefaultBank);
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    BindModuleKey(*pProps, SoundsKey(), this, &Instance::SetSounds);
    BindModuleKey(*pProps, MaterialSoundsKey(), this, &Instance::SetMaterialSounds);
    BindModuleKey(*pProps, VolumeKey(), this, &Instance::SetVolume);
    BindModuleKey(*pProps, MinHeightKey(), this, &Instance::SetMinHeight);
    BindModuleKey(*pProps, MaxHeightKey(), this, &Instance::SetMaxHeight);
    BindModuleKey(*pProps, UseWalkAnimatorKey(), this, &Instance::SetUseWalkAnimator);
    BindModuleKey(*pProps, PreloadKey(), this, &Instance::SetPreload);
    BindModuleKey(*pProps, FootNodesKey(), this, &Instance::SetFootNodes);
    BindModuleKey(*pProps, BusKey(), this, &Instance::SetBus);
    BindModuleKey(*pProps, SelectedBankKey(), this, &Instance::SetSelectedBank);
    BindModuleKey(*pProps, BanksKey(), this, &Instance::SetBanks);
    // The setters may run in any order: a height set after the foot nodes is copied into the
    // monitors, and one set before is picked up when they are built.
    pProps->CallAllCallbacks(static_cast<void*>(this));
}

// Copies the settings, banks and monitors, but binds no property callbacks and leaves out
// mbPreloaded, the flag by which the destructor decides whether to unload samples.
Instance::Instance(const Instance& other)
    : Periodic(), mpAgent(other.mpAgent), mbUseWalkAnimator(other.mbUseWalkAnimator), mbPreload(other.mbPreload),
      mBus(other.mBus), mVolume(other.mVolume), mMinHeight(other.mMinHeight), mMaxHeight(other.mMaxHeight),
      mFootNodes(other.mFootNodes), mDefaultBank(other.mDefaultBank), mSelectedBank(other.mSelectedBank),
      mBanks(other.mBanks), mMonitors(other.mMonitors)
{
}

Instance::~Instance()
{
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
    // Samples are unloaded only if this instance queued a preload at some time.
    if (mbPreloaded)
        ForEachSample([](SoundData& sound) { sound.Unload(); });
}

// Visits the plain and material lists of the default bank and of every named bank. Handles without
// an object are skipped, and a sample that stands in two lists is visited twice. fn is a plain
// function pointer, so a lambda passed here cannot capture anything.
void Instance::ForEachSample(void (*fn)(SoundData& sound))
{
    auto visit = [fn](const DCArray<Handle<SoundData>>& list) {
        for (int32_t i = 0; i < list.GetSize(); ++i)
            if (SoundData* pSound = list[i].GetObject())
                fn(*pSound);
    };
    auto visitBank = [&](const FootstepBank& bank) {
        visit(bank.mSounds);
        for (const auto& [material, list] : bank.mMaterialFootsteps)
            visit(list);
    };
    visitBank(mDefaultBank);
    for (const auto& [name, bank] : mBanks)
        visitBank(bank);
}

void Instance::Update()
{
    // Every foot is evaluated; however many came down, one sound plays.
    bool stepped = false;
    for (FootStepMonitor& monitor : mMonitors)
        stepped = monitor.Update(*this) || stepped;
    if (stepped)
        OnStep();
}

void Instance::SetSounds(const DCArray<Handle<SoundData>>& sounds)
{
    mDefaultBank.mSounds = sounds;
    // The old position belongs to the old list, so play starts again at the first sample. The
    // SetPreload call that follows queues the new samples if preloading is already on.
    ResetPositions(mDefaultBank);
    SetPreload(mbPreload);
}

void Instance::SetMaterialSounds(const Map<SoundFootsteps::EnumMaterial, DCArray<Handle<SoundData>>>& sounds)
{
    mDefaultBank.mMaterialFootsteps = sounds;
    ResetPositions(mDefaultBank);
    SetPreload(mbPreload);
}

void Instance::SetBanks(const Map<Symbol, FootstepBank>& banks)
{
    mBanks.clear();
    for (const auto& [name, bank] : banks)
    {
        FootstepBank& copy = mBanks[name];
        // The incoming positions are overwritten by the reset, since they are play state and not a
        // setting.
        copy = bank;
        ResetPositions(copy);
    }
    SetPreload(mbPreload);
}

void Instance::SetMinHeight(const float& h)
{
    mMinHeight = h;
    // Each monitor holds its own copy of the heights, so existing ones have to be updated along
    // with the member.
    for (FootStepMonitor& monitor : mMonitors)
        monitor.mMinHeight = h;
}

void Instance::SetMaxHeight(const float& h)
{
    mMaxHeight = h;
    for (FootStepMonitor& monitor : mMonitors)
        monitor.mMaxHeight = h;
}

// Turning preload off unloads nothing; it only keeps later list changes from queueing samples.
// mbPreloaded stays set, so the destructor still cleans up.
void Instance::SetPreload(const bool& preload)
{
    mbPreload = preload;
    if (!preload)
        return;
    ForEachSample([](SoundData& sound) { sound.QueuePreload(); });
    mbPreloaded = true;
}

void Instance::SetFootNodes(const DCArray<String>& nodes)
{
    mMonitors.clear();
    mFootNodes = nodes;
    if (!mpAgent)
        return;
    for (int32_t i = 0; i < mFootNodes.GetSize(); ++i)
        if (Ptr<Node> node = mpAgent->GetSkeletonNode(Symbol(mFootNodes[i])))
        {
            FootStepMonitor monitor;
            monitor.mpNode = node;
            monitor.mMinHeight = mMinHeight;
            monitor.mMaxHeight = mMaxHeight;
            // Starts from the foot's real place, so the last position is meaningful before the
            // first update.
            monitor.mLastPosition = FootInAgentFrame(*node, *mpAgent);
            mMonitors.push_back(monitor);
        }
}

void Instance::OnStep()
{
    const int32_t material = mpAgent ? FootstepMaterialUnder(*mpAgent) : kDefaultMaterial;
    PlayFootstep(mSelectedBank, material);
}

// Follows the same fallback order as the Footsteps2 version, but picks from a list of samples and
// plays them in turn. Bank and position are reached through pointers into the stored bank, so the
// advance is remembered for the next step.
void Instance::PlayFootstep(const Symbol& bankName, int32_t material)
{
    FootstepBank* pBank = &mDefaultBank;
    if (!bankName.IsEmpty())
    {
        auto it = mBanks.find(bankName);
        if (it == mBanks.end())
        {
            PlayFootstep(Symbol(), material);
            return;
        }
        pBank = &it->second;
    }
    const DCArray<Handle<SoundData>>* pList = &pBank->mSounds;
    int32_t* pPosition = &pBank->mLastSoundIndex;
    if (material != kDefaultMaterial)
    {
        SoundFootsteps::EnumMaterial key;
        key.mVal = material;
        auto list = pBank->mMaterialFootsteps.find(key);
        auto position = pBank->mLastMaterialSoundIndex.find(key);
        // A material with no list, no position entry or an empty list is replaced by the default
        // material.
        if (list == pBank->mMaterialFootsteps.end() || position == pBank->mLastMaterialSoundIndex.end() ||
            list->second.GetSize() == 0)
        {
            PlayFootstep(mSelectedBank, kDefaultMaterial);
            return;
        }
        pList = &list->second;
        pPosition = &position->second;
    }
    else if (pList->GetSize() == 0)
    {
        return;
    }
    // Setting the flag here also means that lists assigned after the first step are queued at
    // once. The banks themselves are not changed, so pList and pPosition remain valid.
    if (!mbPreload)
        SetPreload(true); // the first step preloads every sample
    const DCArray<Handle<SoundData>>& samples = *pList;
    const Handle<SoundData>* pSample = nullptr;
    // Takes the next sample that has an object, wrapping at the end: with three samples and
    // position 3 it goes back to 0, plays that one and leaves 1. The count limits the search, so a
    // list in which nothing loads ends the loop instead of circling for ever.
    for (int32_t tries = 0; tries <= samples.GetSize() && !pSample; ++tries)
    {
        if (*pPosition < 0 || *pPosition >= samples.GetSize())
            *pPosition = 0;
        const Handle<SoundData>& candidate = samples[*pPosition];
        ++*pPosition;
        if (Loads(candidate))
            pSample = &candidate;
    }
    if (!pSample)
    {
        // The default material is the last resort; if that was the one that failed, the step is
        // silent.
        if (material != kDefaultMaterial)
            PlayFootstep(mSelectedBank, kDefaultMaterial);
        return;
    }
    // Unlike Footsteps2 this sets no position, but it does route the sound to the chosen bus.
    SoundPlayRequest request;
    request.mContribution = mVolume;
    request.mpScene = mpAgent ? Ptr<Scene>(mpAgent->GetScene()) : Ptr<Scene>();
    request.mBus = mBus;
    Play(SoundReference(*pSample), request);
}

void Instance::CreateModuleProps(PropertySet& set)
{
    // The foot nodes are strings here and symbols in Footsteps2, matching the parameter of each
    // SetFootNodes.
    set.SetKeyValue(FootNodesKey(), DCArray<String>(), true);
    set.SetKeyValue(SoundsKey(), DCArray<Handle<SoundData>>(), true);
    set.SetKeyValue(MaterialSoundsKey(), Map<SoundFootsteps::EnumMaterial, DCArray<Handle<SoundData>>>(), true);
    set.SetKeyValue(VolumeKey(), 0.9f, true);
    set.SetKeyValue(MinHeightKey(), 0.05f, true);
    set.SetKeyValue(MaxHeightKey(), 0.075f, true);
    set.SetKeyValue(UseWalkAnimatorKey(), true, true);
    set.SetKeyValue(PreloadKey(), false, true);
    set.SetKeyValue(BusKey(), Symbol(), true);
    set.SetKeyValue(SelectedBankKey(), Symbol(), true);
    set.SetKeyValue(BanksKey(), Map<Symbol, FootstepBank>(), true);
}

void Instance::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // The new instance is handed to the agent's node as object data under an empty name.
    if (BeginAttach(agent, moduleProps))
        agent->mpNode->AddObjData(new Instance(agent), Symbol());
}
} // namespace FootSteps

// Made only by their attach steps.
META_DESCRIBE(Footsteps2::Instance)
{
    b.Name("Footsteps2");
    b.Lifecycle(&MetaLifecycleAbstract<Footsteps2::Instance>::kTable);
}
META_DESCRIBE(FootSteps::Instance)
{
    b.Name("FootSteps");
    b.Lifecycle(&MetaLifecycle<FootSteps::Instance>::kTable);
    b.MemberAt("mpAgent", MetaMemberOffset(&FootSteps::Instance::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
}

void InstallFootstepModules()
{
    GetMetaClassDescription<Footsteps2::Instance>();
    GetMetaClassDescription<FootSteps::Instance>();
    // The two module names differ only in the digit and the capital S, so the spelling must be
    // kept exactly. Each module is registered twice: by name for attaching, and by property file
    // for its defaults.
    SetAgentModuleAttach("Footsteps2", &Footsteps2::Instance::AttachToAgent);
    SetAgentModuleAttach("FootSteps", &FootSteps::Instance::AttachToAgent);
    SetAgentModuleDefaults("module_footsteps2.prop", &Footsteps2::Instance::CreateModuleProps);
    SetAgentModuleDefaults("module_footsteps.prop", &FootSteps::Instance::CreateModuleProps);
}
