/*
 * Turns the phoneme keys of a playing voice line into a chore and runs it on a child of the line's
 * controller. PlayLine opens an entry per line controller; the entry finds or builds the chore for
 * the current table, starts it and fades it in. A property callback brings table changes to the
 * module, which passes them to the open lines as cross-fades that Update advances. The line's
 * completion callback ends an entry by deleting its chore instances and clearing its controller
 * reference, and Update then erases it. SetAgent comes before PlayLine, because a line takes its
 * agent and table from the module.
 */
#include "chore/LipSync2.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "animation/Animation.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/FunctionBase.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// PlayLine and Update do not read this switch, so a caller that wants to honour it has to ask
// IsEnabled first.
bool gLipSync2Enabled = false;

// The symbol is made at the first call, so it does not depend on the order in which static objects
// are constructed. PhonemeTableKey works the same way.
const Symbol& EnableKey()
{
    static const Symbol kKey("Enable LipSync 2.0");
    return kKey;
}

const Symbol& PhonemeTableKey()
{
    static const Symbol kKey("Phoneme Table");
    return kKey;
}

// "Phoneme Table" on the agent's set: hands a handle value to the module.
class PhonemeTableCallback final : public FunctionBase
{
public:
    // The module pointer is borrowed. RemoveAgentCallbacks takes the callback off the property set
    // before the module goes or changes agent.
    explicit PhonemeTableCallback(LipSync2* pModule) : mpModule(pModule) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const PhonemeTableCallback*>(other);
        return o && o->mpModule == mpModule;
    }
    void* GetTarget() const override { return mpModule; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        // The handle flag has to be checked before the cast, since pValue is untyped. A handle to
        // another resource type still passes here and is turned away by OnPhonemeTableChanged.
        if (mpModule && pValue && pType && pType->HasFlag(TypeFlag_Handle))
            mpModule->OnPhonemeTableChanged(Handle<PhonemeTable>(*static_cast<const HandleBase*>(pValue)));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    LipSync2* mpModule;
};

// "Enable LipSync 2.0" in the preferences: a bool value sets the switch.
class EnableCallback final : public FunctionBase
{
public:
    // The callback has no state, so any two of them count as equal. RegisterPreferenceCallback
    // relies on this to find an earlier registration with a temporary probe.
    bool IsEqual(const FunctionBase* other) const override { return dynamic_cast<const EnableCallback*>(other) != nullptr; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        // A value of another type leaves the switch as it was.
        if (pValue && pType == GetMetaClassDescription<bool>())
            LipSync2::SetEnabled(*static_cast<const bool*>(pValue));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;
};

// The line controller's completion, bound to one line's data (the data outlives it: the data
// removes it when the line completes or the data goes).
class LineCompleteCallback final : public FunctionBase
{
public:
    // The bound address stays good while other lines are added or erased, because mLines is a
    // std::map and its elements do not move.
    explicit LineCompleteCallback(LipSync2::PhonemeAnimationData* pData) : mpData(pData) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const LineCompleteCallback*>(other);
        return o && o->mpData == mpData;
    }
    void* GetTarget() const override { return mpData; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription*) override
    {
        // OnLineCompleted removes (deletes) this callback: nothing of it is read afterwards.
        LipSync2::PhonemeAnimationData* const pData = mpData;
        pData->OnLineCompleted(static_cast<PlaybackController*>(pValue));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    LipSync2::PhonemeAnimationData* mpData;
};

// Gives null when there is no resource or when its contribution is not a keyframed float; callers
// then skip the envelope. The pointer is borrowed from the resource.
KeyframedValue<float>* ContributionOf(ChoreResource* pResource)
{
    static const Symbol kContribution("contribution");
    if (!pResource)
        return nullptr;
    return dynamic_cast<KeyframedValue<float>*>(pResource->FindControlValue(kContribution, nullptr).Get());
}

int32_t FindOrAddAgent(Chore& chore, const char* name)
{
    // A negative index means the agent is not there yet. Reusing a found one lets all animation
    // phonemes of a chore share a single "default" agent.
    const int32_t index = chore.FindAgent(Symbol(name));
    return index >= 0 ? index : chore.AddAgent(String(name));
}
} // namespace

META_DESCRIBE(LipSync2)
{
    b.Name("LipSync2");
    // Pointers are described by the one shared pointer description.
    b.MemberAt("mpAgent", MetaMemberOffset(&LipSync2::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mhPhonemeTable", &LipSync2::mhPhonemeTable);
}

META_DESCRIBE(LipSync2::PhonemeAnimationData)
{
    b.Name("LipSync2::PhonemeAnimationData");
}

// A line's controller is only a key: nothing to make, copy or free.
META_DESCRIBE(PlaybackController*)
{
    b.Name("PlaybackController*");
    b.Lifecycle(nullptr);
}

// ---- the switch, the module file and the attach step ----

void LipSync2::SetEnabled(bool enabled)
{
    gLipSync2Enabled = enabled;
}

bool LipSync2::IsEnabled()
{
    return gLipSync2Enabled;
}

void LipSync2::RegisterModule(PropertySet& set)
{
    // Writes the key into the given set and nothing more; the process-wide switch changes through
    // SetEnabled.
    set.SetKeyValue(EnableKey(), true);
}

void LipSync2::RegisterPreferenceCallback()
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return;
    // The probe makes repeated calls harmless: a second call finds the equal callback and adds
    // nothing.
    EnableCallback probe;
    if (!pPrefs->HasKeyCallback(EnableKey(), &probe))
        pPrefs->AddKeyCallback(EnableKey(), new EnableCallback());
}

void LipSync2::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // The node is required because the module is stored as object data on it, which is also where
    // Find looks.
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    auto* pModule = new LipSync2();
    // The agent is set before the module is put on the node, so a table already in the agent's
    // properties has been offered to it by the time Find can return it.
    pModule->SetAgent(agent);
    agent->mpNode->AddObjData(pModule, Symbol());
}

LipSync2* LipSync2::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<LipSync2>(Symbol()) : nullptr;
}

void LipSync2::Install()
{
    GetMetaClassDescription<LipSync2>();
    GetMetaClassDescription<PhonemeTable>();
    SetAgentModuleAttach("LipSync2", &LipSync2::AttachToAgent);
    SetAgentModuleDefaults("project_lipsync2.prop", &LipSync2::RegisterModule);
}

// ---- the module ----

LipSync2::LipSync2(const LipSync2& other)
    : Periodic(), mpAgent(other.mpAgent), mhPhonemeTable(other.mhPhonemeTable), mLines(other.mLines)
{
}

LipSync2::~LipSync2()
{
    // Goes first so that no table change can reach the module while its lines are being taken
    // down.
    RemoveAgentCallbacks();
    // A copy's entries only drop their references: the chores belong to the original's lines.
    for (auto& line : mLines)
        if (line.second.mbPlaysLine)
            line.second.OnLineCompleted(line.second.mpLineController.Get());
    mLines.clear();
    mhPhonemeTable.Clear();
}

void LipSync2::SetAgent(const Ptr<Agent>& agent)
{
    // Has to run while mpAgent still names the previous agent, since it reaches that agent's
    // property set through it.
    RemoveAgentCallbacks();
    mpAgent = agent;
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    pProps->AddKeyCallback(PhonemeTableKey(), new PhonemeTableCallback(this));
    // The current table is taken at once.
    pProps->CallAllCallbacks(static_cast<const void*>(this));
}

void LipSync2::RemoveAgentCallbacks()
{
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    mpAgent = nullptr;
}

void LipSync2::PlayLine(const Handle<Animation>& lineAnimation, const Ptr<PlaybackController>& lineController)
{
    if (!lineController || lineAnimation.IsEmpty() || !lineAnimation.GetObject())
        return;
    // A second call for the same controller gets the same entry: SetLine renews the callback, and
    // a table already playing is faded in again without a new chore.
    PhonemeAnimationData& data = mLines[lineController.Get()];
    data.SetLine(mpAgent, lineController.Get(), lineAnimation);
    // The empty old table means there is nothing to fade out; the current table just fades in.
    data.SwitchTable(Handle<PhonemeTable>(), mhPhonemeTable);
}

void LipSync2::OnPhonemeTableChanged(const Handle<PhonemeTable>& newTable)
{
    // The key takes a handle of any resource type: only a phoneme table is a table.
    if (newTable.IsEmpty() || newTable.GetTypeDescription() != GetMetaClassDescription<PhonemeTable>() ||
        !newTable.GetObject() || newTable == mhPhonemeTable)
        return;
    for (auto& line : mLines)
        line.second.SwitchTable(mhPhonemeTable, newTable);
    // Stored after the loop because each line needs the previous table to know which controller to
    // fade out.
    mhPhonemeTable = newTable;
}

void LipSync2::Update()
{
    const float step = FrameClock::GetFrameTime();
    for (auto it = mLines.begin(); it != mLines.end();)
    {
        // OnLineCompleted clears the controller but leaves the entry in the map. Erasing it here
        // keeps a completion from invalidating an iterator over mLines, such as the one in the
        // destructor.
        if (it->second.mpLineController)
        {
            it->second.UpdateFades(step);
            ++it;
        }
        else
        {
            it = mLines.erase(it);
        }
    }
}

// ---- one line ----

LipSync2::PhonemeAnimationData::PhonemeAnimationData(const PhonemeAnimationData& other)
    : mpAgent(other.mpAgent), mpLineController(other.mpLineController), mhLineAnimation(other.mhLineAnimation),
      mTableControllers(other.mTableControllers)
{
}

LipSync2::PhonemeAnimationData& LipSync2::PhonemeAnimationData::operator=(const PhonemeAnimationData& other)
{
    if (this == &other)
        return *this;
    // Must come before mpLineController is replaced, or the old line would keep a callback to an
    // entry that no longer follows it.
    if (mpLineController)
        mpLineController->mCompleteCallbacks.RemoveForTarget(this);
    mpAgent = other.mpAgent;
    mpLineController = other.mpLineController;
    mhLineAnimation = other.mhLineAnimation;
    mTableControllers = other.mTableControllers;
    // No callback is added to the new controller, so the entry must not count as playing:
    // ~LipSync2 would otherwise delete chore instances that belong to the source.
    mbPlaysLine = false;
    return *this;
}

LipSync2::PhonemeAnimationData::~PhonemeAnimationData()
{
    // The controller can outlive the entry, and its callback holds a bare pointer to the entry.
    if (mpLineController)
        mpLineController->mCompleteCallbacks.RemoveForTarget(this);
}

void LipSync2::PhonemeAnimationData::SetLine(const Ptr<Agent>& agent, PlaybackController* pLineController,
                                             const Handle<Animation>& lineAnimation)
{
    if (mpLineController.Get() != pLineController)
    {
        if (mpLineController)
            mpLineController->mCompleteCallbacks.RemoveForTarget(this);
        mpLineController = pLineController;
    }
    if (pLineController)
    {
        // Removing before adding leaves one callback for this entry, however often SetLine is
        // called for the same line.
        pLineController->mCompleteCallbacks.RemoveForTarget(this);
        pLineController->mCompleteCallbacks.Add(new LineCompleteCallback(this));
        mbPlaysLine = true;
    }
    if (!mpAgent)
    {
        mpAgent = agent;
        mhLineAnimation = lineAnimation;
    }
    if (mhLineAnimation.IsEmpty())
        mhLineAnimation = lineAnimation;
}

void LipSync2::PhonemeAnimationData::SwitchTable(const Handle<PhonemeTable>& oldTable, const Handle<PhonemeTable>& newTable)
{
    if (!mpLineController)
        return;
    const auto old = mTableControllers.find(oldTable);
    if (!oldTable.IsEmpty() && old != mTableControllers.end() && old->second)
    {
        PlaybackController* pOld = old->second.Get();
        // Starts from the present contribution, so a table switched away halfway through its
        // fade-in, at 0.5, goes down from 0.5 without a jump. The controller stays in the map, and
        // switching back to this table finds it there.
        pOld->FadeTo(kTableFadeTime, pOld->mEffectiveContribution, 0.0f, true, 1);
    }
    // A table that could not be played leaves no map entry, so a later switch to it tries again.
    if (mTableControllers.find(newTable) == mTableControllers.end())
        PlayPhonemeTable(newTable);
    const auto added = mTableControllers.find(newTable);
    if (added != mTableControllers.end() && added->second)
    {
        PlaybackController* pNew = added->second.Get();
        pNew->FadeTo(kTableFadeTime, pNew->mEffectiveContribution, 1.0f, true, 1);
    }
}

Ptr<PlaybackController> LipSync2::PhonemeAnimationData::PlayPhonemeTable(const Handle<PhonemeTable>& table)
{
    if (table.IsEmpty() || !table.GetObject() || !mpLineController)
        return Ptr<PlaybackController>();
    Map<String, String> remap;
    const Handle<Chore> chore = GetOrBuildPhonemeChore(table, remap);
    Chore* pChore = chore.IsEmpty() ? nullptr : chore.GetObject();
    if (!pChore)
        return Ptr<PlaybackController>();
    // A chore taken from the cache skips the build loop that fills remap, so its "default" agent
    // is mapped to the speaking agent here.
    if (remap.empty() && mpAgent)
        remap[String("default")] = mpAgent->GetName();
    Ptr<PlaybackController> controller(new PlaybackController());
    // The parent must be set before the sync, which takes its state from it. This is what ties the
    // phonemes to the line's time.
    controller->SetParent(mpLineController.Get());
    controller->SyncToParent();
    // The instance is not kept here; OnLineCompleted gets it back from the controller in order to
    // delete it.
    ChoreInstance::Create(*pChore, kPhonemeChorePriority, &remap, controller.Get(), false, false);
    mTableControllers[table] = controller;
    return controller;
}

Handle<Chore> LipSync2::PhonemeAnimationData::GetOrBuildPhonemeChore(const Handle<PhonemeTable>& table,
                                                                     Map<String, String>& remap)
{
    ObjectCache* pCache = ObjectCache::Get();
    PhonemeTable* pTable = table.IsEmpty() ? nullptr : table.GetObject();
    if (!pCache || !pTable)
        return Handle<Chore>();
    // The name joins the two name CRCs in decimal: 111 for the line and 222 for the table give
    // "111222.chore". The agent is not part of it, so speakers can share a chore, and remap says
    // who "default" is.
    const std::string name = std::to_string(mhLineAnimation.GetObjectName().GetCRC()) +
                             std::to_string(table.GetObjectName().GetCRC()) + ".chore";
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(name.c_str()), eResourceScheme_Locator);
    const HandleBase existing = pCache->FindHandle(address);
    // A cache entry may exist without its object. The chore is then built below and placed in that
    // same entry.
    if (HandleObjectInfo* pInfo = existing.GetHandleObjectInfo(); pInfo && pInfo->GetObjectPointer())
        return Handle<Chore>(existing);

    Animation* pLine = mhLineAnimation.IsEmpty() ? nullptr : mhLineAnimation.GetObject();
    const Ptr<AnimationValueInterfaceBase> track =
        pLine ? pLine->FindValue(Symbol("Phoneme"), GetMetaClassDescription<PhonemeKey>(), 0, 0) : nullptr;
    // With null buffers the call gives just the sample count; the second call fills times and
    // keys, which run in parallel by index.
    const int32_t count = track ? track->GetSampleValues(nullptr, nullptr, nullptr) : 0;
    if (count <= 0)
        return Handle<Chore>();
    (void)LoadDependentResources(table, GetMetaClassDescription<Handle<PhonemeTable>>());
    std::vector<float> times(size_t(count), 0.0f);
    std::vector<PhonemeKey> keys(static_cast<size_t>(count));
    track->GetSampleValues(times.data(), nullptr, keys.data());

    MetaClassDescription* pChoreType = GetMetaClassDescription<Chore>();
    MetaClassDescription* pAnimationType = GetMetaClassDescription<Animation>();
    // Made through the type description, so the failure path at the end must delete it the same
    // way.
    auto* pChore = static_cast<Chore*>(pChoreType->New());
    if (!pChore)
        return Handle<Chore>();
    pChore->mName = String(name.c_str());
    const float lineLength = mpLineController ? mpLineController->mLength : 0.0f;
    const String agentName = mpAgent ? mpAgent->GetName() : String();
    const Symbol kDefault("Default");

    // Phonemes stack by start time: a later start plays above every earlier one.
    int32_t priority = 1;
    // Keys at 0, 0.5, 0.5 and 0.8 seconds get priorities 1, 2, 2 and 3: equal starts share a
    // level, and a key at 0 stays on the first.
    float latest = 0.0f;
    float lastHoldEnd = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        const PhonemeKey& key = keys[size_t(i)];
        // Default keys get no envelope of their own; the rest mouth added after the loop covers
        // them.
        if (key.mPhoneme == kDefault)
            continue;
        const float t = times[size_t(i)];
        if (t > latest)
        {
            ++priority;
            latest = t;
        }
        const PhonemeTable::PhonemeEntry& entry = pTable->mAnimations[key.mPhoneme];
        MetaClassDescription* pType = entry.mAnimation.GetResourceType();
        const int32_t index = pChore->FindOrCreateResource(entry.mAnimation.GetName(), pType,
                                                           Chore::eCreate_AddAgents | Chore::eCreate_AddToAgents);
        ChoreResource* pResource = pChore->GetResource(index);
        if (!pResource)
            continue;
        // A chore brings its own agents (the flags above); an animation plays on "default".
        if (pType == pAnimationType)
        {
            if (ChoreAgent* pAgent = pChore->GetAgent(FindOrAddAgent(*pChore, "default")))
                pAgent->AddResource(index);
            remap[String("default")] = agentName;
        }
        pResource->mPriority = priority;
        // The entry's time scale counts in the span that decides the cut, not in the held keys.
        const float span = entry.mTimeScalar * key.mHoldTime + key.mFadeInTime + key.mFadeOutTime;
        // Shrinks a key that would run past the line's end. With a line of 2.0, a start of 1.8,
        // fades of 0.1, a hold of 0.2 and a time scalar of 1, the span is 0.4 and s is 0.5, so t1,
        // t2 and t3 become 1.85, 1.95 and 2.0.
        float s = 1.0f;
        // A key of no length past the end would divide by zero: it keeps its own times.
        if (t + span > lineLength && span != 0.0f)
            s = (lineLength - t) / span;
        // The three factors multiply and are capped at full weight: 1.5 * 0.8 * 1.0 gives 1.2,
        // which becomes 1.
        const float w = std::min(1.0f, entry.mContributionScalar * key.mTargetContribution * pTable->mContributionScaler);
        const float t1 = t + s * key.mFadeInTime;
        const float t2 = t1 + s * key.mHoldTime;
        const float t3 = t2 + s * key.mFadeOutTime;
        // Times from a file may be anything: a NaN among the keys would break their ordering.
        if (!std::isfinite(t) || !std::isfinite(t1) || !std::isfinite(t2) || !std::isfinite(t3))
            continue;
        if (KeyframedValue<float>* pCurve = ContributionOf(pResource))
        {
            // The envelope rises from zero to w, holds it from t1 to t2 and falls back to zero at
            // t3.
            pCurve->AddKey(t, 0.0f, eTangentFlat);
            pCurve->AddKey(t1, w, eTangentSmooth);
            pCurve->AddKey(t2, w, eTangentSmooth);
            pCurve->AddKey(t3, 0.0f, eTangentFlat);
            // After the loop this is the hold end of the last key that got an envelope, which is
            // where the rest mouth finishes fading out.
            lastHoldEnd = t2;
        }
    }
    pChore->SetLength(lineLength);

    // The rest mouth, below every phoneme, on every agent the phonemes use.
    const PhonemeTable::PhonemeEntry& rest = pTable->mAnimations[kDefault];
    // Created without flags, so the loop below attaches it. This has to wait until the phonemes
    // have brought in their agents.
    const int32_t restIndex = pChore->FindOrCreateResource(rest.mAnimation.GetName(), rest.mAnimation.GetResourceType(), 0);
    if (ChoreResource* pResource = pChore->GetResource(restIndex))
    {
        pResource->mPriority = 0;
        if (KeyframedValue<float>* pCurve = ContributionOf(pResource))
        {
            // With a last hold end of 3.0 the rest mouth rises from 0 to 0.25, stays full until
            // 2.75 and is gone at 3.0.
            pCurve->AddKey(0.0f, 0.0f, eTangentFlat);
            pCurve->AddKey(0.25f, 1.0f, eTangentFlat);
            pCurve->AddKey(lastHoldEnd - 0.25f, 1.0f, eTangentFlat);
            pCurve->AddKey(lastHoldEnd, 0.0f, eTangentFlat);
        }
        for (int32_t a = 0; a < pChore->GetNumAgents(); ++a)
            pChore->GetAgent(a)->AddResource(restIndex);
    }

    if (HandleObjectInfo* pInfo = existing.GetHandleObjectInfo())
    {
        // Filling the existing entry lets handles that already refer to this name see the new
        // chore.
        pInfo->SetObject(pChore);
        pChore->SetRuntimeHandle(Handle<Chore>(existing));
        return Handle<Chore>(existing);
    }
    const Handle<Chore> added(pCache->AddObject(address, pChore, pChoreType));
    if (added.IsEmpty())
    {
        // The cache did not take the chore, so it still belongs to this function and has to be
        // freed here.
        pChoreType->Delete(pChore);
        return Handle<Chore>();
    }
    pChore->SetRuntimeHandle(added);
    return added;
}

void LipSync2::PhonemeAnimationData::UpdateFades(float gameStep)
{
    for (auto& entry : mTableControllers)
    {
        PlaybackController* pController = entry.second.Get();
        // During a cross-fade both the old and the new table's controllers carry the fading flag,
        // so both advance by the same frame step.
        if (pController && (pController->mFlags & PlaybackController::eFlagFading))
            pController->UpdateFade(pController->mSyncTime, gameStep);
    }
}

void LipSync2::PhonemeAnimationData::OnLineCompleted(PlaybackController*)
{
    // Each instance is fetched before RemoveChoreInst, since the controller is the one place it
    // can be found. The map is cleared after that, because it holds the references that keep the
    // controllers alive during the loop.
    for (auto& entry : mTableControllers)
    {
        PlaybackController* pTable = entry.second.Get();
        if (!pTable)
            continue;
        // A detached instance still counts a reference to its controller and stays on the list
        // of instances: it goes with its detachment, or neither would ever be freed.
        auto* pInst = static_cast<ChoreInst*>(pTable->GetChoreInst());
        pTable->RemoveChoreInst();
        delete pInst;
    }
    mTableControllers.clear();
    if (mpLineController)
        mpLineController->mCompleteCallbacks.RemoveForTarget(this);
    // The empty reference tells Update to erase the entry and makes SwitchTable ignore it until
    // then. It is cleared after the callback removal, which still needs the controller.
    mpLineController = nullptr;
    mbPlaysLine = false;
}
