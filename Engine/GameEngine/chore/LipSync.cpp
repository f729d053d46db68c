/*
 * Turns phoneme keys set on an agent's properties into weighted mouth animation. SetAgent hooks
 * setters to four property keys; SetPhonemeTable picks or builds a TableEntry, and SetPhonemeKey
 * starts a phoneme in the current one. An entry blends its phoneme values in mixers under one
 * table controller, and each phoneme has its own controller whose contribution follows a curve.
 * Update advances all running keys every frame, then drops replaced tables that have fallen
 * silent. Finished phonemes wait in mIdle for reuse, and mCurrentTable is a plain pointer into
 * mTables.
 */
#include "chore/LipSync.h"

#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPose.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FunctionBase.h"
#include "meta/Set.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"

namespace
{
constexpr uint32_t kKeepAliveFlag = 0x2;      // the controller's owner kills it, not lip sync
constexpr uint32_t kCompoundFlag = 0x4000;     // marks a compound value; never copied to a mixer
constexpr int32_t kSkeletonPoseKind = 3;
constexpr int32_t kCompoundKind = 8;

// A local static is built on first use, so the symbol does not depend on the order of static
// initialisation between source files.
const Symbol& KeyPhoneme()
{
    static const Symbol k("Phoneme");
    return k;
}
const Symbol& KeyPhonemeOverride()
{
    static const Symbol k("Phoneme Override");
    return k;
}
const Symbol& KeyPhonemeTable()
{
    static const Symbol k("Phoneme Table");
    return k;
}
const Symbol& KeyPhonemeEnable()
{
    static const Symbol k("Phoneme Enable");
    return k;
}

// A key callback bound to one module and one of its setters; values of another type are ignored.
template <class Arg>
class LipSyncKeyCallback final : public FunctionBase
{
public:
    using Setter = void (LipSync::*)(Arg);
    LipSyncKeyCallback(LipSync* pModule, Setter setter) : mpModule(pModule), mSetter(setter) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const LipSyncKeyCallback*>(other);
        return o && o->mpModule == mpModule && o->mSetter == mSetter;
    }
    void* GetTarget() const override { return mpModule; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override;
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    LipSync* mpModule;
    Setter mSetter;
};

template <>
void LipSyncKeyCallback<const PhonemeKey&>::Call(void* pValue, MetaClassDescription* pType)
{
    if (pValue && pType == GetMetaClassDescription<PhonemeKey>())
        (mpModule->*mSetter)(*static_cast<const PhonemeKey*>(pValue));
}

// Accepts a handle of any resource type; SetPhonemeTable checks that it really refers to a phoneme
// table.
template <>
void LipSyncKeyCallback<const Handle<PhonemeTable>&>::Call(void* pValue, MetaClassDescription* pType)
{
    if (pValue && pType && pType->HasFlag(TypeFlag_Handle))
        (mpModule->*mSetter)(Handle<PhonemeTable>(*static_cast<const HandleBase*>(pValue)));
}

template <>
void LipSyncKeyCallback<bool>::Call(void* pValue, MetaClassDescription* pType)
{
    if (pValue && pType == GetMetaClassDescription<bool>())
        (mpModule->*mSetter)(*static_cast<const bool*>(pValue));
}

// Drops our reference in every case, but kills the controller only when nobody else has claimed
// that job through the flag.
void ReleaseController(Ptr<PlaybackController>& controller)
{
    if (controller && !(controller->mFlags & kKeepAliveFlag))
        controller->Kill();
    controller = nullptr;
}
} // namespace

// Three cubic pieces joined at their ends. Fade-in climbs from 0 to the target and passes half of
// it midway; hold starts and ends at the target but bulges between; fade-out falls back to 0. With
// a target of 1, the middle of the hold gives 1 + 0.25 - 0.125 = 1.125, so the result can exceed
// the target.
float PhonemeKeyContribution(float t, float fadeIn, float hold, float fadeOut, float target)
{
    const float P = target;
    float u = 0.0f, a3 = 0.0f, a2 = 0.0f, a1 = 0.0f, a0 = 0.0f;
    // A fade-in or hold of zero length is skipped by these strict comparisons, so neither is ever
    // divided by.
    if (t < fadeIn)
    {
        u = t / fadeIn;
        a3 = -P, a2 = 1.5f * P, a1 = 0.5f * P, a0 = 0.0f;
    }
    else if (t < fadeIn + hold)
    {
        u = (t - fadeIn) / hold;
        a3 = 0.0f, a2 = -0.5f * P, a1 = 0.5f * P, a0 = P;
    }
    else
    {
        u = (t - fadeIn - hold) / fadeOut;
        a3 = P, a2 = -1.5f * P, a1 = -0.5f * P, a0 = P;
    }
    // Also catches 0/0 of a zero-length segment.
    if (!(u > 0.0f))
        u = 0.0f;
    else if (u > 1.0f)
        u = 1.0f;
    return ((a3 * u + a2) * u + a1) * u + a0;
}

META_DESCRIBE(LipSync)
{
    b.Name("LipSync");
    b.MemberAt("mAgent", MetaMemberOffset(&LipSync::mAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.MemberAt("mCurrentTable", MetaMemberOffset(&LipSync::mCurrentTable), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mCurrentKey", &LipSync::mCurrentKey);
}

// ---- phoneme instances and table entries ----

LipSync::PhonemeInstance::~PhonemeInstance()
{
    delete mpPose;
}

// The phonemes go before the mixers are cleared, because FreeInstance has to walk the mixers to
// withdraw each phoneme's values. The table lock is released last.
LipSync::TableEntry::~TableEntry()
{
    ReleaseController(mpController);
    while (mpOldest)
    {
        PhonemeInstance* p = mpOldest;
        mpOldest = p->mpNext;
        FreeInstance(p);
    }
    mpNewest = nullptr;
    mActiveCount = 0;
    for (auto& idle : mIdle)
        FreeInstance(idle.second);
    mIdle.clear();
    mMixers.ClearValues();
    SetTable(Handle<PhonemeTable>());
}

void LipSync::TableEntry::FreeInstance(PhonemeInstance* pInstance)
{
    if (!pInstance)
        return;
    // The mixers let go of the phoneme's values before those (and the pose value) go away.
    if (PlaybackController* pController = pInstance->mpController.Get())
        for (int32_t i = 0; i < mMixers.mValues.GetSize(); ++i)
            if (AnimationValueInterfaceBase* pMixer = mMixers.mValues[i].Get())
                pMixer->RemoveValues(pController);
    ReleaseController(pInstance->mpController);
    delete pInstance;
}

// The locked object is remembered apart from the handle so that the later unlock reaches exactly
// the object that was locked. An empty handle just releases the old lock.
void LipSync::TableEntry::SetTable(const Handle<PhonemeTable>& table)
{
    if (mpLockedTable)
        mpLockedTable->AdjustLockCount(-1);
    mhTable = table;
    mpLockedTable = table.GetHandleObjectInfo();
    if (mpLockedTable)
        mpLockedTable->AdjustLockCount(1);
}

void LipSync::TableEntry::ApplyToAgent(const Ptr<Agent>& agent)
{
    AnimationManager* pManager = AnimationManager::GetOrCreate(agent.Get());
    if (!pManager || !mpController)
        return;
    pManager->ApplyAnimation(mpController, Ptr<Animation>(&mMixers), -1);
    mpController->Play();
}

// Finds the mixer with the same name, value type and top flag byte, or makes one. Values that
// differ in any of the three are blended apart. Returns false only when the type has no mixer, and
// then the caller still owns the value.
bool LipSync::TableEntry::RouteValue(PhonemeInstance& instance, AnimationValueInterfaceBase* pValue)
{
    MetaClassDescription* pType = pValue->GetValueMetaClassDescription();
    const uint32_t flagByte = pValue->mFlags >> 24;
    AnimationMixerBase* pMixer = nullptr;
    for (int32_t i = 0; i < mMixers.mValues.GetSize() && !pMixer; ++i)
    {
        AnimationValueInterfaceBase* pCandidate = mMixers.mValues[i].Get();
        if (pCandidate && pCandidate->mName == pValue->mName && pCandidate->GetValueMetaClassDescription() == pType &&
            (pCandidate->mFlags >> 24) == flagByte)
            pMixer = pCandidate->GetMixer();
    }
    if (!pMixer)
    {
        // A type without a mixer cannot be blended: the value is left out.
        pMixer = CreateAnimationMixerFor(pType);
        if (!pMixer)
            return false;
        pMixer->mName = pValue->mName;
        // The compound bit 0x4000 lies below the top byte, so leaving it out does not stop later
        // values from matching this mixer.
        pMixer->mFlags |= pValue->mFlags & ~kCompoundFlag;
        mMixers.AddValue(pMixer);
    }
    pMixer->AddValue(instance.mpController.Get(), pValue, nullptr, kContributionOnes, 0);
    return true;
}

// Builds a silent phoneme that is not yet in any list; the caller must put it in mIdle or among
// the active ones. Returns null when the table is not available, the phoneme is not in it, its
// animation has no name or no animation can be made.
LipSync::PhonemeInstance* LipSync::TableEntry::CreatePhonemeInstance(const Symbol& phoneme, const Ptr<Agent>& agent)
{
    if (HandleObjectInfo* pInfo = mhTable.GetHandleObjectInfo())
        pInfo->EnsureIsLoadedIfPending();
    PhonemeTable* pTable = mhTable.IsEmpty() ? nullptr : mhTable.GetObject();
    if (!pTable || !mpController)
        return nullptr;
    const auto it = pTable->mAnimations.find(phoneme);
    if (it == pTable->mAnimations.end())
        return nullptr;
    const Symbol name = it->second.mAnimation.GetName();
    if (name.IsEmpty())
        return nullptr;
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetName(name);
    controller->SetParent(mpController.Get());
    controller->mFlags |= kControllerFlag;
    // Stays at 0 until UpdateKeys gives it a value, so phonemes built ahead of time add nothing to
    // the face.
    controller->SetContribution(0.0f);
    controller->SetLength(pTable->GetPhonemeLength(phoneme));
    controller->SetPriority(mpController->mPriority);
    Ptr<Animation> anim = pTable->GetPhonemeAnimation(phoneme, agent, controller);
    if (!anim)
    {
        ReleaseController(controller);
        return nullptr;
    }
    auto* pInstance = new PhonemeInstance();
    pInstance->mpController = controller;
    pInstance->mPhoneme = phoneme;
    for (int32_t i = 0; i < anim->mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = anim->mValues[i].Get();
        if (!pValue)
            continue;
        // Skeleton poses are gathered into one compound value, so the phoneme reaches a mixer as a
        // single pose and not as many separate ones.
        if (pValue->GetKind() == kSkeletonPoseKind)
        {
            if (!pInstance->mpPose)
            {
                pInstance->mpPose = new SkeletonPoseCompoundValue();
                pInstance->mpPose->mName = Symbol("SkeletonPose");
                pInstance->mpPose->SetKind(kCompoundKind);
                pInstance->mpPose->mFlags |= kCompoundFlag;
            }
            pInstance->mpPose->AddEntry(pValue, 1.0f);
            continue;
        }
        RouteValue(*pInstance, pValue);
    }
    // The compound's flag gives it to the mixer that takes it: the mixer deletes it when the
    // phoneme's values leave it, so the instance keeps only a pose no mixer took.
    if (pInstance->mpPose && RouteValue(*pInstance, pInstance->mpPose))
        pInstance->mpPose = nullptr;
    return pInstance;
}

// Takes a waiting instance of the phoneme or builds another. A phoneme that is already sounding is
// not in mIdle, so keying it again gives a second instance and the two overlap. The result joins
// the newest end of the active list; the caller still has to set its times, target and priority.
LipSync::PhonemeInstance* LipSync::TableEntry::ActivateKey(const Symbol& phoneme, const Ptr<Agent>& agent)
{
    PhonemeInstance* pInstance = nullptr;
    const auto idle = mIdle.lower_bound(phoneme);
    if (idle != mIdle.end() && idle->first == phoneme)
    {
        pInstance = idle->second;
        mIdle.erase(idle);
    }
    else
        pInstance = CreatePhonemeInstance(phoneme, agent);
    if (!pInstance)
        return nullptr;
    pInstance->mpController->Play();
    pInstance->mpPrev = mpNewest;
    pInstance->mpNext = nullptr;
    if (mpNewest)
        mpNewest->mpNext = pInstance;
    else
        mpOldest = pInstance;
    mpNewest = pInstance;
    ++mActiveCount;
    return pInstance;
}

void LipSync::TableEntry::UpdateKeys(float step)
{
    for (PhonemeInstance* p = mpOldest; p;)
    {
        // FinishKey clears the links, so the next one is read beforehand.
        PhonemeInstance* const pNext = p->mpNext;
        const float total = p->mFadeIn + p->mHold + p->mFadeOut;
        if (p->mElapsed < total)
        {
            // The curve is sampled before the time moves on, so a new key with a fade-in begins at
            // 0. For times 0.1, 0.2 and 0.1 the total is 0.4: a frame step of 0.25 samples at 0
            // and 0.25, and the key ends in that second pass at 0.5.
            p->mpController->SetContribution(PhonemeKeyContribution(p->mElapsed, p->mFadeIn, p->mHold, p->mFadeOut, p->mTarget));
            p->mElapsed += step;
        }
        // A key whose times add up to 0 skips the sampling above and is finished on its first
        // update.
        if (total <= p->mElapsed)
            FinishKey(p);
        p = pNext;
    }
}

// Unlinks the phoneme, silences it and returns it to mIdle instead of deleting it, so its
// controller and mixer values stay ready for the next key. The times are zeroed so that no old
// timing carries over.
void LipSync::TableEntry::FinishKey(PhonemeInstance* p)
{
    if (p->mpPrev)
        p->mpPrev->mpNext = p->mpNext;
    else
        mpOldest = p->mpNext;
    if (p->mpNext)
        p->mpNext->mpPrev = p->mpPrev;
    else
        mpNewest = p->mpPrev;
    p->mpPrev = p->mpNext = nullptr;
    --mActiveCount;
    p->mpController->Stop();
    p->mElapsed = p->mFadeIn = p->mHold = p->mFadeOut = p->mTarget = 0.0f;
    p->mpController->SetContribution(0.0f);
    p->mpController->SetPriority(kIdlePriority);
    mIdle.emplace(p->mPhoneme, p);
}

// ---- the module ----

LipSync::LipSync() : Periodic() {}

// The copy takes over the settings but neither the tables nor the property callbacks; those come
// with a later SetAgent.
LipSync::LipSync(const LipSync& other)
    : Periodic(), mAgent(other.mAgent), mCurrentKey(other.mCurrentKey), mNextPriority(other.mNextPriority),
      mbEnabled(other.mbEnabled)
{
}

LipSync::~LipSync()
{
    // Cleared before the tables it points into. The callbacks are removed as well, since they hold
    // a plain pointer to this module.
    mCurrentTable = nullptr;
    mTables.clear();
    RemoveAgentCallbacks();
}

void LipSync::Register(PropertySet& set)
{
    set.SetKeyValue(KeyPhoneme(), PhonemeKey::Default());
    set.SetKeyValue(KeyPhonemeOverride(), PhonemeKey::Default());
    set.SetKeyValue(KeyPhonemeTable(), Handle<PhonemeTable>());
    set.SetKeyValue(KeyPhonemeEnable(), true);
    set.SetKeyValue(Symbol("Mumble Mouth Animation"), AnimOrChore());
    set.SetKeyValue(Symbol("Phoneme Base Animation"), AnimOrChore());
}

// Does nothing for an agent without a node or one that does not use the module. The module is
// stored on the node under the same symbol that Find looks up.
void LipSync::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    auto* pModule = new LipSync();
    agent->mpNode->AddObjData(pModule, Symbol());
    pModule->SetAgent(agent);
}

LipSync* LipSync::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<LipSync>(Symbol()) : nullptr;
}

void LipSync::Install()
{
    GetMetaClassDescription<LipSync>();
    GetMetaClassDescription<PhonemeKey>();
    GetMetaClassDescription<Handle<PhonemeTable>>();
    SetAgentModuleAttach("LipSync", &LipSync::AttachToAgent);
    SetAgentModuleDefaults("module_lipsync.prop", &LipSync::Register);
}

void LipSync::RemoveAgentCallbacks()
{
    if (PropertySet* pProps = mAgent ? mAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
}

void LipSync::SetAgent(const Ptr<Agent>& agent)
{
    // Must run while mAgent still names the old agent, otherwise its properties would keep
    // callbacks to this module.
    RemoveAgentCallbacks();
    mAgent = agent;
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    pProps->AddKeyCallback(KeyPhoneme(), new LipSyncKeyCallback<const PhonemeKey&>(this, &LipSync::SetPhonemeKey));
    pProps->AddKeyCallback(KeyPhonemeOverride(), new LipSyncKeyCallback<const PhonemeKey&>(this, &LipSync::SetPhonemeKey));
    pProps->AddKeyCallback(KeyPhonemeTable(),
                           new LipSyncKeyCallback<const Handle<PhonemeTable>&>(this, &LipSync::SetPhonemeTable));
    pProps->AddKeyCallback(KeyPhonemeEnable(), new LipSyncKeyCallback<bool>(this, &LipSync::SetEnabled));
    // Pushes the present property values through the setters, so a table or switch set before the
    // module was attached takes effect now.
    pProps->CallAllCallbacks(static_cast<const void*>(this));
}

// The key is remembered even without a table, but it sounds only if a table is current and has the
// phoneme.
void LipSync::SetPhonemeKey(const PhonemeKey& key)
{
    mCurrentKey = key;
    if (!mCurrentTable)
        return;
    PhonemeInstance* pInstance = mCurrentTable->ActivateKey(key.mPhoneme, mAgent);
    if (!pInstance)
        return;
    pInstance->mTarget = key.mTargetContribution;
    pInstance->mElapsed = 0.0f;
    pInstance->mFadeIn = key.mFadeInTime;
    pInstance->mHold = key.mHoldTime;
    pInstance->mFadeOut = key.mFadeOutTime;
    // Each key gets a higher priority than the one before, so a newer phoneme ranks above older
    // ones that are still fading. Update sets the count back once nothing is active.
    pInstance->mpController->SetPriority(mNextPriority);
    mNextPriority += kKeyPriorityStep;
}

void LipSync::SetPhonemeTable(const Handle<PhonemeTable>& table)
{
    // Compares by name, so setting the same table again does not disturb its running phonemes.
    if (mCurrentTable && mCurrentTable->mhTable.GetObjectName() == table.GetObjectName())
        return;
    // The key takes a handle of any resource type (a script may set one): only a phoneme table
    // is a table, anything else would be read as one.
    if (table.IsEmpty() || table.GetTypeDescription() != GetMetaClassDescription<PhonemeTable>() || !table.GetObject())
    {
        // The old entry stays until its running phonemes finish.
        mCurrentTable = nullptr;
        return;
    }
    const Symbol name = table.GetObjectName();
    const auto it = mTables.find(name);
    if (it != mTables.end())
    {
        // The table may have been replaced earlier and still be finishing its keys; its entry is
        // taken up again instead of being built twice.
        mCurrentTable = it->second.get();
        return;
    }
    TableEntry* pEntry = CreateTableEntry(table);
    mTables[name].reset(pEntry);
    mCurrentTable = pEntry;
    pEntry->ApplyToAgent(mAgent);
}

// Works on the table controllers alone. Keys are still accepted and timed while disabled, so on
// enabling, a running phoneme appears at its present point. Tables created later read mbEnabled
// themselves.
void LipSync::SetEnabled(bool enabled)
{
    if (enabled == mbEnabled)
        return;
    mbEnabled = enabled;
    for (auto& table : mTables)
        if (table.second->mpController)
            table.second->mpController->SetContribution(enabled ? 1.0f : 0.0f);
}

// Builds an idle instance for each loadable phoneme up front, so a first key need not do it. The
// controller and the table must be set before that loop, as CreatePhonemeInstance returns null
// without them.
LipSync::TableEntry* LipSync::CreateTableEntry(const Handle<PhonemeTable>& table)
{
    auto* pEntry = new TableEntry();
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetName(table.GetObjectName());
    controller->SetLength(1.0f);
    controller->SetContribution(mbEnabled ? 1.0f : 0.0f);
    controller->mFlags |= kControllerFlag;
    controller->SetPriority(kIdlePriority);
    pEntry->mpController = controller;
    pEntry->SetTable(table);
    Set<Symbol> phonemes;
    if (PhonemeTable* pTable = table.GetObject())
        pTable->CollectLoadablePhonemes(&phonemes);
    for (const Symbol& phoneme : phonemes)
        if (PhonemeInstance* pInstance = pEntry->CreatePhonemeInstance(phoneme, mAgent))
            pEntry->mIdle.emplace(phoneme, pInstance);
    return pEntry;
}

LipSync::TableEntry* LipSync::FindTable(const Symbol& name) const
{
    const auto it = mTables.find(name);
    return it == mTables.end() ? nullptr : it->second.get();
}

void LipSync::Update()
{
    const float step = FrameClock::GetFrameTime();
    // All keys advance before the sweep below, so a replaced table whose last phoneme ends in this
    // frame is dropped in the same frame.
    for (auto& table : mTables)
        table.second->UpdateKeys(step);
    int32_t active = 0;
    for (auto it = mTables.begin(); it != mTables.end();)
    {
        active += it->second->GetActiveCount();
        // The current table is kept even when silent; erasing it would leave mCurrentTable
        // pointing at a deleted entry.
        if (it->second.get() != mCurrentTable && it->second->GetActiveCount() == 0)
            it = mTables.erase(it);
        else
            ++it;
    }
    // Only with no key active in any table can the priorities start over without a new key ranking
    // below an older one.
    if (active == 0)
        mNextPriority = kFirstKeyPriority;
}
