/*
 * Evaluates the conditions that gate dialog choices and the like. A set instance builds one live
 * instance per condition, activates it, and holds only when all of them do. Rule conditions ask
 * their rule at each test, time conditions add up scaled clock time each time they are polled, and
 * input conditions read a flag in a shared map keyed by their unique id, which outside code sets.
 * The tick and scene scale sources are shared by all time conditions and can be replaced.
 */
#include "dialog/DlgConditions.h"

#include "core/SystemTimer.h"
#include "dialog/DlgContext.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "platform/FrameClock.h"
#include "scene/Scene.h"

namespace
{
int64_t DefaultTicks()
{
    return SystemTimer::GetTicks();
}

bool BottomSceneScale(float& scale)
{
    // Without a scene the output is left alone, so the caller's own default stands.
    Ptr<Scene> scene = Scene::GetBottomScene();
    if (!scene)
        return false;
    scale = scene->mTimeScale;
    return true;
}

DlgConditionInstanceTime::TickSource gTicks = &DefaultTicks;
DlgConditionInstanceTime::SceneScaleSource gSceneScale = &BottomSceneScale;

// Holds one entry per input condition, from its construction until it is cleared or destroyed; a
// missing id means the condition can no longer be met.
Map<int32_t, bool>& InputStates()
{
    static Map<int32_t, bool> sStates;
    return sStates;
}

template <class Kind>
DlgCondition* CastCondition(void* pObject)
{
    // The cast goes through the concrete kind because a void pointer turned straight into the base
    // would miss any offset between the two.
    return static_cast<Kind*>(pObject);
}
} // namespace

// ---- Condition kinds ----

DlgConditionInstance* DlgConditionRule::CreateInstance()
{
    return new DlgConditionInstanceRule(this);
}

DlgConditionInstance* DlgConditionTime::CreateInstance()
{
    return new DlgConditionInstanceTime(this);
}

DlgConditionInstance* DlgConditionInput::CreateInstance()
{
    return new DlgConditionInstanceInput(this);
}

MetaClassDescription* DlgConditionRule::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgConditionRule>();
}

MetaClassDescription* DlgConditionTime::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgConditionTime>();
}

MetaClassDescription* DlgConditionInput::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DlgConditionInput>();
}

void RegisterDlgConditionClasses()
{
    DlgConditionSet::RegisterConditionClass(GetMetaClassDescription<DlgConditionRule>(), &CastCondition<DlgConditionRule>);
    DlgConditionSet::RegisterConditionClass(GetMetaClassDescription<DlgConditionTime>(), &CastCondition<DlgConditionTime>);
    DlgConditionSet::RegisterConditionClass(GetMetaClassDescription<DlgConditionInput>(), &CastCondition<DlgConditionInput>);
}

// ---- Condition instances ----

bool DlgConditionInstanceRule::IsSatisfied(Ptr<DlgContext>)
{
    // A missing condition or one of another kind gives null here and counts as not satisfied.
    auto* pCondition = dynamic_cast<DlgConditionRule*>(mpCondition.Get());
    return pCondition && pCondition->mRule.TestConditions();
}

DlgConditionInstanceTime::DlgConditionInstanceTime(DlgCondition* pCondition)
    : DlgConditionInstance(pCondition), mLastCounter(gTicks())
{
    // Time does not count until SetActive(true), which the set's constructor calls right after
    // creating the instance.
    mbActive = false;
}

void DlgConditionInstanceTime::SetTickSource(TickSource source)
{
    // Null brings back the default source, so the pointer can be called without a check.
    gTicks = source ? source : &DefaultTicks;
}

void DlgConditionInstanceTime::SetSceneScaleSource(SceneScaleSource source)
{
    gSceneScale = source ? source : &BottomSceneScale;
}

void DlgConditionInstanceTime::SetActive(bool active)
{
    mbActive = active;
    BumpStateEpoch();
    // Activating restarts the count from zero, even when already active; deactivating keeps the
    // elapsed time.
    if (active)
    {
        mLastCounter = gTicks();
        mElapsed = 0.0f;
    }
}

void DlgConditionInstanceTime::Pause()
{
    // Called for its side effect: it banks the time since the last poll before the pause flag
    // makes further polls return early. The context is not used, so null will do.
    IsSatisfied(nullptr);
    mbPaused = true;
}

void DlgConditionInstanceTime::Resume()
{
    mbPaused = false;
    // Moving the counter up to now keeps the paused stretch out of the next poll's difference.
    mLastCounter = gTicks();
}

// Each poll adds the time since the previous one, so a poll skipped because an earlier condition
// failed loses nothing; the next one covers the whole gap, at the scales then in force. With
// mSeconds at 2, a frame scale of 1 and a scene scale of 0.5, it takes 4 real seconds to hold.
bool DlgConditionInstanceTime::IsSatisfied(Ptr<DlgContext>)
{
    auto* pCondition = dynamic_cast<DlgConditionTime*>(mpCondition.Get());
    if (!mbActive || mbPaused || !pCondition || pCondition->mDurationClass == DlgConditionTime::eIndefinitely)
        return false;
    const int64_t now = gTicks();
    // Unsigned subtraction keeps the difference right even if the counter wraps.
    const uint64_t ticks = uint64_t(now) - uint64_t(mLastCounter);
    mLastCounter = now;
    // Stored as a float before the scene's scale applies (a float product).
    float seconds = static_cast<float>(static_cast<long double>(ticks) * SystemTimer::GetSecondsPerTick() *
                                       FrameClock::GetTimeScale());
    float sceneScale = 1.0f;
    if (gSceneScale(sceneScale))
        seconds *= sceneScale;
    mElapsed += seconds;
    return mElapsed >= pCondition->mSeconds;
}

// As fresh as the last poll, since it does not read the clock, and negative once the time has run
// over. An indefinite or missing condition reports 10000, while GetDuration reports -1.
float DlgConditionInstanceTime::GetTimeRemaining()
{
    auto* pCondition = dynamic_cast<DlgConditionTime*>(mpCondition.Get());
    if (!pCondition || pCondition->mDurationClass == DlgConditionTime::eIndefinitely)
        return 10000.0f;
    return pCondition->mSeconds - mElapsed;
}

float DlgConditionInstanceTime::GetDuration()
{
    auto* pCondition = dynamic_cast<DlgConditionTime*>(mpCondition.Get());
    if (!pCondition || pCondition->mDurationClass == DlgConditionTime::eIndefinitely)
        return -1.0f;
    return pCondition->mSeconds;
}

UID::Generator& DlgConditionInstanceInput::GetIDGenerator()
{
    static UID::Generator sGenerator;
    return sGenerator;
}

DlgConditionInstanceInput::DlgConditionInstanceInput(DlgCondition* pCondition)
    : DlgConditionInstance(pCondition), UID::Owner(GetIDGenerator())
{
    // The entry must exist from the start, because SetInputState ignores ids it does not find.
    InputStates()[miUniqueID] = false;
}

DlgConditionInstanceInput::~DlgConditionInstanceInput()
{
    ClearInputState();
}

bool DlgConditionInstanceInput::IsSatisfied(Ptr<DlgContext>)
{
    if (!mbActive)
        return false;
    auto found = InputStates().find(miUniqueID);
    return found != InputStates().end() && found->second;
}

void DlgConditionInstanceInput::SetInputState(int32_t id, bool state)
{
    auto found = InputStates().find(id);
    // Ids of destroyed or cleared conditions are dropped here without creating an entry or bumping
    // the epoch.
    if (found != InputStates().end())
    {
        found->second = state;
        BumpStateEpoch();
    }
}

void DlgConditionInstanceInput::ClearInputState()
{
    // Erases instead of setting false, so later SetInputState calls for this id have no effect.
    InputStates().erase(miUniqueID);
}

void DlgConditionInstanceInput::CollectInputIDs(DCArray<int32_t>& out, bool state)
{
    out.Clear();
    for (const auto& entry : InputStates())
    {
        if (entry.second == state)
            out.Add(entry.first);
    }
}

// ---- Condition set instance ----

DlgConditionSetInstance::DlgConditionSetInstance(const DlgConditionSet* pSet)
{
    if (!pSet)
        return;
    for (int32_t i = 0; i < pSet->GetConditionCount(); ++i)
    {
        DlgCondition* pCondition = pSet->GetCondition(i);
        DlgConditionInstance* pInstance = pCondition ? pCondition->CreateInstance() : nullptr;
        if (!pInstance)
            continue;
        // Activation comes before the instance is stored, and for a time condition it starts the
        // clock.
        pInstance->SetActive(true);
        mConditionInstances.push_back(pInstance);
    }
}

DlgConditionSetInstance::~DlgConditionSetInstance()
{
    // The set owns its instances through raw pointers.
    for (DlgConditionInstance* pInstance : mConditionInstances)
        delete pInstance;
}

// Stops at the first condition that fails; a set with no conditions is satisfied.
bool DlgConditionSetInstance::IsSatisfied(const Ptr<DlgContext>& context)
{
    for (DlgConditionInstance* pInstance : mConditionInstances)
    {
        if (!pInstance->IsSatisfied(context))
            return false;
    }
    return true;
}

bool DlgConditionSetInstance::HasOnlyInputConditions() const
{
    // An empty set holds by itself and waits for no input, so it does not count as input only.
    if (mConditionInstances.empty())
        return false;
    for (DlgConditionInstance* pInstance : mConditionInstances)
    {
        if (!dynamic_cast<DlgConditionInstanceInput*>(pInstance))
            return false;
    }
    return true;
}

void DlgConditionSetInstance::PauseAll()
{
    for (DlgConditionInstance* pInstance : mConditionInstances)
        pInstance->Pause();
}

void DlgConditionSetInstance::ResumeAll()
{
    for (DlgConditionInstance* pInstance : mConditionInstances)
        pInstance->Resume();
}

bool DlgConditionSetInstance::GetInputID(int32_t& out) const
{
    // The output is -1 when there is no input condition; with several, the last one's id wins.
    out = -1;
    bool found = false;
    for (DlgConditionInstance* pInstance : mConditionInstances)
    {
        if (auto* pInput = dynamic_cast<DlgConditionInstanceInput*>(pInstance))
        {
            out = pInput->miUniqueID;
            found = true;
        }
    }
    return found;
}

// With several time conditions the last one's values win; with none, the outputs stay untouched
// and only the result tells.
bool DlgConditionSetInstance::GetTimeInfo(int32_t& id, float& remaining, float& duration) const
{
    bool found = false;
    for (DlgConditionInstance* pInstance : mConditionInstances)
    {
        if (auto* pTime = dynamic_cast<DlgConditionInstanceTime*>(pInstance))
        {
            id = pTime->miUniqueID;
            remaining = pTime->GetTimeRemaining();
            duration = pTime->GetDuration();
            found = true;
        }
    }
    return found;
}

// ---- Descriptions ----

META_DESCRIBE(DlgConditionRule)
{
    b.Name("DlgConditionRule");
    b.Base<DlgCondition>();
    b.Member("mRule", &DlgConditionRule::mRule);
}

META_DESCRIBE(DlgConditionTime)
{
    b.Name("DlgConditionTime");
    b.Base<DlgCondition>();
    b.Member("mDurationClass", &DlgConditionTime::mDurationClass, MemberFlag_EnumInt)
        .Enum("eTimed", 1)
        .Enum("eIndefinitely", 2);
    b.Member("mSeconds", &DlgConditionTime::mSeconds);
}

META_DESCRIBE(DlgConditionInput)
{
    b.Name("DlgConditionInput");
    b.Base<DlgCondition>();
}
