/*
 * Plays an agent's idle, face idle, eyes, walk and talking animations or chores, one looping
 * controller for each, and matches the walk to how fast the agent really moves. Changes to the
 * agent's properties reach the bound handlers, which start slots through StartSlot or, for
 * talking, StartTalkingIdle. Once a frame UpdateAll runs through a list of the live animators, and
 * Update fades the walk in or out and sets its time by hand. The layers above are reached through
 * a table of function pointers that start-up fills, and a null entry switches that ability off or
 * selects a fallback. The walk priorities are static, so they are shared by all animators.
 */
#include "scene/WalkAnimator.h"

#include "core/Seams.h"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Console.h"
#include "core/Transform.h"
#include "core/XorShift128.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ModuleKeyCallback.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "streams/ResourceAddressRegistry.h"

// Intrusive list of the live animators in creation order. The constructor appends and the
// destructor unlinks, so the list owns nothing.
WalkAnimator* WalkAnimator::spHead = nullptr;
WalkAnimator* WalkAnimator::spTail = nullptr;
int32_t WalkAnimator::sCount = 0;
// ResetPriorities writes these same numbers again, so a change here must be made there too.
int32_t WalkAnimator::sWalkPriority = -599;
int32_t WalkAnimator::sWalkSecondaryPriority = -598;
// Bit 0 gives face idle chores the face idle priority instead of the idle one. Bit 1 gives the eye
// controller the secondary walk priority instead of the idle one. StartSlot reads both.
uint32_t WalkAnimator::sWalkPriorityMode = 0;

namespace
{
// An entry may be null, so each use tests it first.
WalkAnimatorServices sWalkAnimatorServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sWalkAnimatorServicesSeams("WalkAnimatorServices", {
    SEAM_MEMBER(sWalkAnimatorServices, mpCreateController),
    SEAM_MEMBER(sWalkAnimatorServices, mpApplyAnimation),
    SEAM_MEMBER(sWalkAnimatorServices, mpSetAnimationSet),
    SEAM_MEMBER(sWalkAnimatorServices, mpCreateChoreInstance),
    SEAM_MEMBER(sWalkAnimatorServices, mpGetChoreAgentAnimation),
    SEAM_MEMBER(sWalkAnimatorServices, mpFindTransformValue),
    SEAM_MEMBER(sWalkAnimatorServices, mpComputeTransformValue),
    SEAM_MEMBER(sWalkAnimatorServices, mpGetAdditionalNode),
    SEAM_MEMBER_WITH_DEFAULT(sWalkAnimatorServices, mpNextRandom),
    SEAM_MEMBER_WITH_DEFAULT(sWalkAnimatorServices, mpGetPreferences),
    SEAM_MEMBER(sWalkAnimatorServices, mpWriteLookAtConstraints),
});

constexpr int32_t kIdlePriority = -1000;
constexpr int32_t kFaceIdlePriority = -1001;
constexpr int32_t kTalkPriority = 10000;
// The masks are bit sets: -1 has every bit set, -3 has every bit but the one worth 2. The walk is
// applied with the second, the other slots with the first.
constexpr int32_t kMaskAll = -1;
constexpr int32_t kMaskForward = -3;
// The single-precision difference 1.15 - 0.85: face idles, eyes and talking idles run at a
// random scale in [0.85, 1.15).
constexpr float kSecondaryScaleBase = 0.85f;
constexpr float kSecondaryScaleSpan = 0.29999995f;

namespace Keys
{
// The symbol is built at the first call, not during static initialisation, and then kept in the
// caller's static. The returned reference therefore stays valid for the rest of the run.
const Symbol& Get(const char* text, Symbol& cache)
{
    if (cache.IsEmpty())
        cache = Symbol(text);
    return cache;
}
#define WALK_KEY(fn, text)          \
    const Symbol& fn()              \
    {                               \
        static Symbol sKey;         \
        return Get(text, sKey);     \
    }
WALK_KEY(Idle, "Walk Animation - Idle")
WALK_KEY(IdleFace, "Walk Animation - Idle Face")
WALK_KEY(Forward, "Walk Animation - Forward")
WALK_KEY(Eyes, "Walk Animation - Eyes")
WALK_KEY(TalkingIdle, "Talking Idle")
WALK_KEY(Talking, "Talking")
WALK_KEY(BlendAnimations, "Walk Animation - Blend Animations")
WALK_KEY(FadeInTime, "Walk Animation - Fade In Time")
WALK_KEY(FadeOutTime, "Walk Animation - Fade Out Time")
WALK_KEY(AnimationSet, "Walk Animation - Animation Set")
WALK_KEY(LookAtNodeName, "Look-at Target Node Name")
WALK_KEY(LookAtNodePosition, "Look-at Target Node Position")
WALK_KEY(LookAtNodeOffset, "Look-at Target Node Offset")
WALK_KEY(WalkBoxes, "Walk Animator - Walk Boxes")
WALK_KEY(ShadowProperties, "Shadow Properties")
WALK_KEY(TurnDampen, "Turn Dampen")
WALK_KEY(IdleScaleRange, "Idle Scale Range")
WALK_KEY(IdleForceStart, "Idle Force Start")
WALK_KEY(EyeLookAtProperties, "Eye Look-At Properties")
WALK_KEY(EyeLookAtChildProperties, "Eye Look-At Child Properties")
WALK_KEY(EyeLookAtPosition, "Eye Look-At Position")
WALK_KEY(UseForwardScaleMinClamp, "Use Forward Scale Min Clamp")
WALK_KEY(ForwardScaleMinClamp, "Forward Scale Min Clamp")
WALK_KEY(WalkSpeedScale, "Walk Speed Scale")
WALK_KEY(Enabled, "Walk Animator - Enabled")
WALK_KEY(MaxWalkSpeed, "Walk Animator - Max Walk Speed")
WALK_KEY(SkeletonBody, "Skeleton Body")
WALK_KEY(SkeletonFace, "Skeleton Face")
WALK_KEY(IdleAgentRemap, "Idle Agent Remap")
WALK_KEY(AutoActLookAt, "Walk Animation - Auto Act Lookat")
WALK_KEY(TransitionTime, "Talking Idle Transition Time")
#undef WALK_KEY
} // namespace Keys

// T is deduced from the handler's parameter, so the handler's signature decides the type with
// which a key is bound.
template <class T>
void Bind(PropertySet& props, const Symbol& key, WalkAnimator* pObject, void (WalkAnimator::*method)(const T&))
{
    BindModuleKey(props, key, pObject, method);
}

// Holds only the frame time and the global time scale; Update multiplies the scene's own scale in.
float FrameStep()
{
    return FrameClock::GetFrameTime() * FrameClock::GetTimeScale();
}

// An object the handle yields (loaded on demand); only named handles count.
void* HandleObject(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo || pInfo->GetObjectName().IsEmpty())
        return nullptr;
    return handle.GetObject();
}

String NameText(const Symbol& name)
{
    return name.IsEmpty() ? String() : ResourceAddressRegistry::GetNameText(name);
}

} // namespace

void SetWalkAnimatorServices(const WalkAnimatorServices& services)
{
    // The whole table is replaced. To change one entry, start from a copy of
    // GetWalkAnimatorServices, or the others are lost.
    sWalkAnimatorServices = services;
}

const WalkAnimatorServices& GetWalkAnimatorServices()
{
    return sWalkAnimatorServices;
}

// The installed service wins over the engine's preferences. The result can be null, so callers
// must test it.
PropertySet* GetWalkAnimatorPreferences()
{
    if (sWalkAnimatorServices.mpGetPreferences)
        return sWalkAnimatorServices.mpGetPreferences();
    Handle<PropertySet>* pPrefs = GameEngine::GetPrefs();
    return pPrefs ? GetPropertySetOf(*pPrefs) : nullptr;
}

float WalkAnimatorRandomFraction()
{
    const uint32_t draw = sWalkAnimatorServices.mpNextRandom ? sWalkAnimatorServices.mpNextRandom() : XorShift128::Shared().Next();
    // Exact in double; the float rounding may reach 1.0, which is kept below it.
    const float fraction = static_cast<float>(static_cast<double>(draw) / 4294967296.0);
    // A draw of 2147483648 gives 0.5. The largest draw, 4294967295, is just under 1 in double but
    // rounds to 1.0 as a float, so the next float below is returned. Callers rely on this to keep
    // a random start time short of the animation's length.
    return fraction < 1.0f ? fraction : std::nextafter(1.0f, 0.0f);
}

META_DESCRIBE(WalkAnimator)
{
    b.Name("WalkAnimator");
    // Made only by the module attach step: reflection cannot create one.
    b.Lifecycle(&MetaLifecycleAbstract<WalkAnimator>::kTable);
    // The pointer members are all described as this one pointer type, whatever they point to, so
    // they go in by offset instead of by their own type.
    MetaClassDescription* pPtr = GetMetaClassDescription<Ptr<PtrBase>>();
    b.MemberAt("mpAgent", MetaMemberOffset(&WalkAnimator::mpAgent), pPtr);
    b.MemberAt("mpIdleController", MetaMemberOffset(&WalkAnimator::mpIdleController), pPtr);
    b.MemberAt("mpFaceIdleController", MetaMemberOffset(&WalkAnimator::mpFaceIdleController), pPtr);
    b.MemberAt("mpEyeController", MetaMemberOffset(&WalkAnimator::mpEyeController), pPtr);
    b.MemberAt("mpTalkController", MetaMemberOffset(&WalkAnimator::mpTalkController), pPtr);
    b.MemberAt("mpForwardController", MetaMemberOffset(&WalkAnimator::mpForwardController), pPtr);
    b.Member("mPrevPos", &WalkAnimator::mPrevPos);
    b.Member("mPrevQuat", &WalkAnimator::mPrevQuat);
    b.Member("mIdleScaleRange", &WalkAnimator::mIdleScaleRange);
    b.Member("mIdleForceStart", &WalkAnimator::mIdleForceStart);
    // The five slots are not described as members, so these two handlers visit them through
    // mpSlots.
    b.Operation(eMetaOp54, &WalkAnimator::MetaOperation_Operation54);
    b.Operation(WalkAnimator::kMetaOpCollectHandles, &WalkAnimator::MetaOperation_CollectHandles);
}

WalkAnimator::WalkAnimator()
{
    // The table points into this very object, so a bytewise copy or a move would leave it pointing
    // at the old one. Its order must follow the Slot enumeration, because StartSlot finds the
    // stored value by index.
    mpSlots[eSlot_Idle] = &mIdle;
    mpSlots[eSlot_FaceIdle] = &mFaceIdle;
    mpSlots[eSlot_Forward] = &mForward;
    mpSlots[eSlot_Eyes] = &mEyes;
    mpSlots[eSlot_TalkingIdle] = &mTalkingIdle;
    // Appending at the tail makes UpdateAll run in creation order.
    mpPrev = spTail;
    (spTail ? spTail->mpNext : spHead) = this;
    spTail = this;
    ++sCount;
}

WalkAnimator::~WalkAnimator()
{
    (mpPrev ? mpPrev->mpNext : spHead) = mpNext;
    (mpNext ? mpNext->mpPrev : spTail) = mpPrev;
    --sCount;
    KillControllers();
    // Setting an empty agent removes the callbacks registered on the old agent's properties. It
    // must come before mpAgent is cleared below, since the property set is reached through it;
    // otherwise the properties would go on calling a dead object.
    SetAgent(Ptr<Agent>());
    mpStoredPose.reset();
    mbPoseStored = false;
    mIdleAgentRemap.clear();
    // An empty handle gives back the lock held on the current walk boxes.
    OnWalkBoxesChanged(HandleBase());
    mpForwardMover = nullptr;
    mpForwardController = nullptr;
    mpForwardAnimation = nullptr;
    for (AnimOrChore* pSlot : mpSlots)
        pSlot->Clear();
    mpIdleController = nullptr;
    mpFaceIdleController = nullptr;
    mpEyeController = nullptr;
    mpTalkController = nullptr;
    mpAgent = nullptr;
    mForwardAnimationCallbacks.Clear();
}

void WalkAnimator::KillControllers()
{
    // The forward animation and mover pointers are not reset here; the destructor does that
    // itself. Each controller is killed while this object still holds its reference.
    Ptr<WalkController>* const kOrder[] = {&mpEyeController, &mpIdleController, &mpFaceIdleController,
                                           &mpForwardController, &mpTalkController};
    for (Ptr<WalkController>* pController : kOrder)
    {
        if (*pController)
            (*pController)->Kill();
        *pController = nullptr;
    }
}

// ---- module plumbing ----

void WalkAnimator::CreateAutoActLookAtProps(PropertySet& set)
{
    ResourceAddressRegistry::NameSymbol("module_procedual_look_at.prop");
    Handle<PropertySet> parent(ResourceAddressRegistry::NameSymbol("module_procedual_look_at.prop"));
    // By name: the parent loads only when the set is read.
    set.mParentList.emplace_back();
    set.mParentList.back().mhParent = parent;
    set.SetKeyValue(Symbol("Use Private Node"), false);
    set.SetKeyValue(Symbol("Rotate Host Node"), false);
    set.SetKeyValue(Symbol("Maximum Per Second Angle Increment"), 0.0f);
    if (sWalkAnimatorServices.mpWriteLookAtConstraints)
        sWalkAnimatorServices.mpWriteLookAtConstraints(set);
}

void WalkAnimator::CreateModuleDefaults(PropertySet& set)
{
    // One empty value serves as the default of all five slot keys; StartSlot takes an empty value
    // without a message.
    const AnimOrChore empty;
    set.SetKeyValue(Keys::Idle(), empty);
    set.SetKeyValue(Keys::IdleFace(), empty);
    set.SetKeyValue(Keys::Forward(), empty);
    set.SetKeyValue(Keys::Eyes(), empty);
    set.SetKeyValue(Keys::TalkingIdle(), empty);
    set.SetKeyValue(Keys::Talking(), false);
    set.SetKeyValue(Keys::BlendAnimations(), true);
    set.SetKeyValue(Keys::FadeInTime(), 0.1f);
    set.SetKeyValue(Keys::FadeOutTime(), 0.1f);
    set.SetKeyValue(Keys::AnimationSet(), Set<String>());
    set.SetKeyValue(Keys::LookAtNodeName(), String("LookHere"));
    set.SetKeyValue(Keys::LookAtNodePosition(), Vector3(0.0f, 1.5f, 0.0f));
    set.SetKeyValue(Keys::LookAtNodeOffset(), Vector3(0.0f, 0.0f, 0.0f));
    // The walk boxes' handle type exists once the scene asset types are described.
    if (MetaClassDescription* pWalkBoxes = MetaClassDescription::FindByName("Handle<WalkBoxes>"))
        set.CreateKeyIfMissing(Keys::WalkBoxes(), pWalkBoxes);
    set.SetKeyValue(Keys::ShadowProperties(), Handle<PropertySet>());
    set.SetKeyValue(Keys::TurnDampen(), 12.5f);
    set.SetKeyValue(Keys::IdleScaleRange(), TRange<float>(0.85f, 1.15f));
    // Negative means no forced start: StartSlot then picks a random start and speed from the range
    // above. Zero or more is a fixed start time at normal speed.
    set.SetKeyValue(Keys::IdleForceStart(), -1.0f);
    set.SetKeyValue(Keys::EyeLookAtProperties(), Handle<PropertySet>());
    set.SetKeyValue(Keys::EyeLookAtChildProperties(), Handle<PropertySet>());
    set.SetKeyValue(Keys::EyeLookAtPosition(), Vector3(0.0f, 1.5f, 1.5f));
    set.SetKeyValue(Keys::UseForwardScaleMinClamp(), false);
    set.SetKeyValue(Keys::ForwardScaleMinClamp(), 1.0f);
    set.SetKeyValue(Keys::WalkSpeedScale(), 1.0f);
    set.SetKeyValue(Keys::Enabled(), true);
    set.SetKeyValue(Keys::MaxWalkSpeed(), 1000000000.0f);
    set.SetKeyValue(Keys::SkeletonBody(), String());
    set.SetKeyValue(Keys::SkeletonFace(), String());
    set.SetKeyValue(Keys::IdleAgentRemap(), Map<String, String>());
    // Filled in place: a copy would drop the parent, which need not be loadable yet.
    set.SetKeyValue(Keys::AutoActLookAt(), PropertySet());
    if (PropertySet* pLookAt = static_cast<PropertySet*>(set.GetKeyValuePointer(Keys::AutoActLookAt(), false)))
        CreateAutoActLookAtProps(*pLookAt);
}

bool WalkAnimator::CreateModuleProps(ResourceConcreteLocation* pLocation)
{
    PropertySet set;
    CreateModuleDefaults(set);
    return PropertySet::WriteToLocation(pLocation, String("module_walk_animator.prop"), set);
}

void WalkAnimator::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    // The animator sits on the node under the empty name, which is where Find looks. It is
    // attached before SetAgent, so handlers that run during the binding can already find it.
    WalkAnimator* pWalk = agent->mpNode->AddObjData(new WalkAnimator(), Symbol());
    pWalk->SetAgent(agent);
}

WalkAnimator* WalkAnimator::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<WalkAnimator>(Symbol()) : nullptr;
}

void WalkAnimator::InstallAgentHooks()
{
    // Starts from the hooks already installed and changes one entry, so that those set by others
    // survive.
    Agent::Hooks hooks = Agent::GetHooks();
    hooks.mpSetWalkAnimatorHidden = [](Agent* pAgent, bool hidden) {
        if (WalkAnimator* pWalk = Find(pAgent))
            pWalk->SetHidden(hidden);
    };
    Agent::SetHooks(hooks);
}

// ---- binding ----

void WalkAnimator::BindKeys(PropertySet& props)
{
    // Some keys with defaults are not bound here: the look-at node's name and offset, the eye
    // look-at child properties and position, the two skeleton names and the auto act look-at set.
    // A change to one of them calls nothing in this class.
    Bind(props, Keys::Forward(), this, &WalkAnimator::OnForwardChanged);
    Bind(props, Keys::IdleScaleRange(), this, &WalkAnimator::SetIdleScaleRange);
    Bind(props, Keys::IdleForceStart(), this, &WalkAnimator::SetIdleForceStart);
    Bind(props, Keys::EyeLookAtProperties(), this, &WalkAnimator::OnEyeLookAtPropertiesChanged);
    Bind(props, Keys::ShadowProperties(), this, &WalkAnimator::OnShadowPropertiesChanged);
    Bind(props, Keys::IdleAgentRemap(), this, &WalkAnimator::OnIdleAgentRemapChanged);
    Bind(props, Keys::AnimationSet(), this, &WalkAnimator::OnAnimationSetChanged);
    Bind(props, Keys::Idle(), this, &WalkAnimator::OnIdleChanged);
    Bind(props, Keys::IdleFace(), this, &WalkAnimator::OnFaceIdleChanged);
    Bind(props, Keys::Eyes(), this, &WalkAnimator::OnEyesChanged);
    Bind(props, Keys::TalkingIdle(), this, &WalkAnimator::OnTalkingIdleChanged);
    Bind(props, Keys::Talking(), this, &WalkAnimator::OnTalkingChanged);
    Bind(props, Keys::BlendAnimations(), this, &WalkAnimator::SetBlendAnimations);
    Bind(props, Keys::FadeInTime(), this, &WalkAnimator::SetFadeInTime);
    Bind(props, Keys::FadeOutTime(), this, &WalkAnimator::SetFadeOutTime);
    Bind(props, Keys::WalkBoxes(), this, &WalkAnimator::OnWalkBoxesChanged);
    Bind(props, Keys::LookAtNodePosition(), this, &WalkAnimator::OnLookAtTargetNodePositionChanged);
    Bind(props, Keys::TurnDampen(), this, &WalkAnimator::SetTurnDampen);
    Bind(props, Keys::UseForwardScaleMinClamp(), this, &WalkAnimator::SetUseForwardScaleMinClamp);
    Bind(props, Keys::ForwardScaleMinClamp(), this, &WalkAnimator::SetForwardScaleMinClamp);
    Bind(props, Keys::WalkSpeedScale(), this, &WalkAnimator::SetWalkSpeedScale);
    Bind(props, Keys::Enabled(), this, &WalkAnimator::SetEnabled);
    Bind(props, Keys::MaxWalkSpeed(), this, &WalkAnimator::SetMaxWalkSpeed);
}

void WalkAnimator::SetAgent(const Ptr<Agent>& agent)
{
    // The old agent's properties must let go of this object before the agent is replaced, or they
    // would keep calling it for an agent it no longer follows.
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
    mpAgent = agent;
    if (!mpAgent)
        return;
    PropertySet* pProps = mpAgent->GetAgentProps();
    if (pProps)
    {
        // Every handler is about to run with its current value. The flag keeps the remap handler
        // from firing all of them a second time from inside this pass.
        mbInCallbackPass = true;
        BindKeys(*pProps);
        pProps->CallAllCallbacks(this);
        mbInCallbackPass = false;
    }
    // A callback may have let go of the agent (a module re-attach); nothing to measure then.
    if (mpAgent && mpAgent->mpNode)
    {
        // Starting from the present position keeps the first Update from taking the distance to
        // the old stored position for a step.
        const Transform& world = mpAgent->mpNode->GetGlobalTransform();
        mPrevPos = world.mTrans;
        mPrevQuat = world.mRot;
    }
}

void WalkAnimator::RefireCallbacks()
{
    // Slots already playing the same address return early in StartSlot, so firing again does not
    // restart them. It does give slots without a controller another try.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->CallAllCallbacks(this);
}

// ---- per frame ----

void WalkAnimator::UpdateAll()
{
    // The next pointer is read after Update returns, so an update must not destroy the animator it
    // runs on.
    for (WalkAnimator* p = spHead; p; p = p->mpNext)
        p->Update();
}

bool WalkAnimator::ComputeMoverTranslation(float time, Vector3& out) const
{
    // On failure the output is left untouched, so callers must look at the result before using it.
    if (!mpForwardMover || !sWalkAnimatorServices.mpComputeTransformValue)
        return false;
    Transform first, second;
    if (!sWalkAnimatorServices.mpComputeTransformValue(mpForwardMover, time, first, second))
        return false;
    // The second translation is turned by the first rotation, then added to the first. With no
    // turn, (0, 0, 1) and (0, 0, 0.5) give (0, 0, 1.5).
    out = first.mTrans + second.mTrans * first.mRot;
    return true;
}

void WalkAnimator::Update()
{
    Agent* pAgent = mpAgent.Get();
    if (!pAgent || !pAgent->mpNode)
        return;
    const Scene* pScene = pAgent->GetScene();
    const float sceneScale = pScene ? pScene->mTimeScale : 1.0f;
    // A stopped scene leaves the previous position and the skip request as they are, so movement
    // made meanwhile counts in the first pass after it resumes.
    if (sceneScale == 0.0f)
        return;
    const float dt = FrameStep() * sceneScale;

    const Transform& world = pAgent->mpNode->GetGlobalTransform();
    // The step is taken backwards, previous minus current, and turned into the agent's own space;
    // the minus sign below puts it right. An unturned agent going from z 0 to z 0.05 in a step of
    // 0.05 gives d.z = -0.05 and v.z = 1.
    const Vector3 d = (mPrevPos - world.mTrans) * world.mRot.Conjugate();
    // With a zero time step this yields NaN for an agent that stood still, and NaN or infinity for
    // one that moved. The test below takes these as standing as long as the maximum speed is
    // finite.
    const Vector3 v = -d / dt;
    const float speed = v.Length();
    // Written so that a NaN speed counts as standing.
    const bool walking = !mbSkipNextUpdate && mbEnabled && !(speed > mMaxWalkSpeed) && speed > kStandingSpeed;

    if (WalkController* pForward = mpForwardController.Get())
    {
        if (walking)
        {
            // The time is set by hand further down, so the controller is paused and not played.
            pForward->Pause();
            const float contribution = pForward->GetContribution();
            float w = contribution;
            if (contribution < 1.0f)
            {
                if (mbBlendAnimations)
                {
                    // With a fade-in time of 0.1 and a step of 0.05 the weight goes 0, 0.5, 1. A
                    // fade-in time of zero gives infinity, which the next line turns into 1.
                    const float raised = contribution + dt / mFadeInTime;
                    w = raised <= 1.0f ? raised : 1.0f;
                }
                else
                {
                    w = 1.0f;
                }
            }
            const float t = pForward->GetTime();
            float next = t + dt;
            if (mpForwardMover)
            {
                // The mover is sampled at full weight, so that a half faded walk does not report a
                // smaller motion. The faded weight w is put back after the time is set.
                pForward->SetContribution(1.0f);
                Vector3 mover;
                if (ComputeMoverTranslation(t, mover))
                {
                    // Real forward speed over the animation's own forward speed at this moment. An
                    // agent moving at 1.5 with a mover of 1.0 gives 1.5, so a step of 0.02
                    // advances the animation by 0.03. Moving backwards makes the rate negative and
                    // plays it in reverse, unless the minimum clamp lifts it.
                    float rate = v.z / mover.z;
                    if (mbUseForwardScaleMinClamp && rate < mForwardScaleMinClamp)
                        rate = mForwardScaleMinClamp;
                    const float magnitude = std::fabs(rate);
                    // A mover without forward motion makes the rate infinite or NaN. Such a rate,
                    // or one close to zero or huge, is dropped and the plain step t + dt stays.
                    if (std::isfinite(rate) && magnitude > 0.001f && magnitude < 1e30f)
                        next = t + rate * dt;
                }
            }
            pForward->SetTime(next);
            pForward->SetContribution(w);
        }
        else
        {
            const float contribution = pForward->GetContribution();
            // A standing agent first fades the walk out. Only a later pass that finds the weight
            // at zero rewinds and stops it, so the next walk begins at time 0. A skip request goes
            // straight to the rewind.
            if (contribution > 0.0f && !mbSkipNextUpdate)
            {
                // The step is held to at most 1, so a very short fade-out time ends the fade in
                // one pass. With 0.1 and a step of 0.05 the weight goes 1, 0.5, 0.
                float w = mbBlendAnimations ? contribution - std::min(dt / mFadeOutTime, 1.0f) : 0.0f;
                pForward->SetContribution(std::max(w, 0.0f));
            }
            else
            {
                pForward->SetTime(0.0f);
                pForward->Stop();
            }
        }
    }
    // A skip request lasts for one pass. That pass counts as standing but still stores the new
    // position, so a jump made before it is not seen as walking afterwards.
    mbSkipNextUpdate = false;
    mPrevPos = pAgent->mpNode->GetGlobalTransform().mTrans;
}

// ---- slots ----

WalkController* WalkAnimator::GetSlotController(Slot slot) const
{
    switch (slot)
    {
    case eSlot_Idle: return mpIdleController.Get();
    case eSlot_FaceIdle: return mpFaceIdleController.Get();
    case eSlot_Forward: return mpForwardController.Get();
    case eSlot_Eyes: return mpEyeController.Get();
    case eSlot_TalkingIdle: return mpTalkController.Get();
    default: return nullptr;
    }
}

Ptr<WalkController> WalkAnimator::MakeController(int32_t priority, float length)
{
    // Callers must expect null, either because no factory is installed or because it made nothing.
    // The controller is returned without having been played.
    if (!sWalkAnimatorServices.mpCreateController)
        return nullptr;
    Ptr<WalkController> controller = sWalkAnimatorServices.mpCreateController();
    if (!controller)
        return nullptr;
    controller->SetPriority(priority);
    controller->SetLooping(true);
    controller->SetLength(length);
    return controller;
}

void* WalkAnimator::ApplyValue(const AnimOrChore& value, WalkController* pController, int32_t mask, int32_t chorePriority)
{
    // An animation takes precedence over a chore. Only a chore yields an instance, so a null
    // result is normal for an animation and is no sign of failure. The chore priority does not
    // apply to animations, which go by the priority of their controller.
    if (void* pAnimation = HandleObject(value.mhAnim))
    {
        if (sWalkAnimatorServices.mpApplyAnimation)
            sWalkAnimatorServices.mpApplyAnimation(mpAgent.Get(), pController, pAnimation, mask);
        return nullptr;
    }
    if (void* pChore = HandleObject(value.mhChore))
        if (sWalkAnimatorServices.mpCreateChoreInstance)
            return sWalkAnimatorServices.mpCreateChoreInstance(pChore, chorePriority, mIdleAgentRemap, pController);
    return nullptr;
}

void WalkAnimator::FireForwardAnimationCallbacks()
{
    // Listeners get the address of the pointer, not the animation itself, and the pointer is null
    // when there is no walk. Once StartSlot has cleared the forward slot, each of its ways out
    // comes through here, so listeners also learn that the walk is gone.
    mForwardAnimationCallbacks.Call(&mpForwardAnimation, AnimOrChore::GetAnimationType());
}

void WalkAnimator::StartSlot(Slot slot, const AnimOrChore& value)
{
    Ptr<WalkController>* pController = nullptr;
    int32_t priority = kIdlePriority;
    int32_t chorePriority = kIdlePriority;
    // Each case picks the controller to replace and two priorities, one for the controller and one
    // for a chore. With mode 0 the eyes get -1000 and -598. The talking idle falls to the default
    // and does nothing here, as StartTalkingIdle handles it.
    switch (slot)
    {
    case eSlot_Idle:
        pController = &mpIdleController;
        break;
    case eSlot_FaceIdle:
        pController = &mpFaceIdleController;
        priority = kFaceIdlePriority;
        chorePriority = (sWalkPriorityMode & 1u) ? kFaceIdlePriority : kIdlePriority;
        break;
    case eSlot_Forward:
        pController = &mpForwardController;
        priority = sWalkPriority;
        chorePriority = sWalkPriority;
        break;
    case eSlot_Eyes:
        pController = &mpEyeController;
        priority = (sWalkPriorityMode & 2u) ? sWalkSecondaryPriority : kIdlePriority;
        chorePriority = sWalkSecondaryPriority;
        break;
    default:
        return;
    }
    AnimOrChore& stored = *mpSlots[slot];
    const bool forward = slot == eSlot_Forward;

    if (*pController)
    {
        // Fired callbacks often bring a value that is already playing; restarting it would make
        // the animation jump. Without a controller the same value is tried again.
        if (value.GetAddress() == stored.GetAddress())
            return;
        (*pController)->Kill();
        *pController = nullptr;
    }
    // The old value goes before the new one is read, so the caller must not pass the slot's own
    // stored value.
    stored.Clear();
    if (forward)
    {
        // The mover was looked up in the forward animation, so the two must be dropped together.
        mpForwardAnimation = nullptr;
        mpForwardMover = nullptr;
    }
    // A hidden agent starts nothing and keeps the slot empty. SetHidden fires the callbacks again
    // when the agent is shown, which brings the value back here.
    if (!mpAgent || mpAgent->mbHidden)
    {
        if (forward)
            FireForwardAnimationCallbacks();
        return;
    }
    if (value.IsUnavailable())
    {
        if (forward)
            FireForwardAnimationCallbacks();
        const Symbol name = value.GetName();
        if (!name.IsEmpty())
        {
            // Indexed by slot, so the order must match the Slot enumeration. An empty name is not
            // reported, since an unset slot is normal.
            static const char* const kSlotNames[eSlotCount] = {"idle", "face idle", "walk", "eyes", "talking idle"};
            ConsoleLogf(1, "Walk Animator", "%s: the %s %s \"%s\" could not be loaded\n",
                        mpAgent->GetName().c_str(), kSlotNames[slot], value.mhAnim.IsEmpty() ? "chore" : "animation",
                        NameText(name).c_str());
        }
        return;
    }
    stored = value;
    stored.Lock();

    const float length = stored.GetLength();
    *pController = MakeController(priority, length);
    WalkController* pNew = pController->Get();
    if (!pNew)
    {
        if (forward)
            FireForwardAnimationCallbacks();
        return;
    }

    if (slot == eSlot_Idle)
    {
        // With the range 0.85 to 1.15, draws of 0.5 and 0.25 and a length of 4, the idle runs at
        // scale 1.0 from time 1.0. A range without width also takes the other branch, which uses
        // scale 1 whatever value the range holds.
        if (mIdleForceStart < 0.0f && mIdleScaleRange.min != mIdleScaleRange.max)
        {
            const float r1 = WalkAnimatorRandomFraction();
            const float r2 = WalkAnimatorRandomFraction();
            pNew->SetTimeScale(mIdleScaleRange.min + (mIdleScaleRange.max - mIdleScaleRange.min) * r1);
            pNew->SetTime(r2 * length);
        }
        else
        {
            pNew->SetTimeScale(1.0f);
            pNew->SetTime(std::max(mIdleForceStart, 0.0f));
        }
    }
    else if (!forward)
    {
        // Different speeds and starting points keep agents that share an animation from moving in
        // step.
        const float r1 = WalkAnimatorRandomFraction();
        const float r2 = WalkAnimatorRandomFraction();
        pNew->SetTimeScale(kSecondaryScaleBase + kSecondaryScaleSpan * r1);
        pNew->SetTime(r2 * length);
    }

    // This is the same test that ApplyValue makes, so both agree on whether the animation or the
    // chore was used.
    const bool isAnimation = HandleObject(stored.mhAnim) != nullptr;
    void* pInstance = ApplyValue(stored, pNew, forward ? kMaskForward : kMaskAll, chorePriority);

    // The other slots play at once. The walk is not played here, because Update moves its time
    // according to the agent's speed.
    if (!forward)
    {
        pNew->SetName(stored.GetName());
        pNew->Play();
        return;
    }
    if (isAnimation)
    {
        mpForwardAnimation = HandleObject(stored.mhAnim);
    }
    else
    {
        // A chore can animate several agents, so the walk's animation is looked up in the instance
        // by this agent's name.
        if (pInstance && sWalkAnimatorServices.mpGetChoreAgentAnimation)
            mpForwardAnimation = sWalkAnimatorServices.mpGetChoreAgentAnimation(pInstance, mpAgent->mNameSymbol);
        if (!mpForwardAnimation)
            ConsolePrintf("%s %s\n", NameText(stored.GetName()).c_str(), mpAgent->GetName().c_str());
    }
    if (mpForwardAnimation)
    {
        static const Symbol kRelativeNode("relativeNode");
        // This value carries the walk's own movement. When it is not found, Update simply advances
        // the walk with the clock.
        mpForwardMover = sWalkAnimatorServices.mpFindTransformValue ? sWalkAnimatorServices.mpFindTransformValue(mpForwardAnimation, kRelativeNode)
                                                        : nullptr;
        // The walk stays invisible until Update sees the agent move and fades it in.
        pNew->SetContribution(0.0f);
        pNew->SetName(stored.GetName());
    }
    // Comes last, so that listeners find the animation, the mover and the weight already in place.
    FireForwardAnimationCallbacks();
}

// ---- talking ----

float WalkAnimator::TalkingTransitionTime() const
{
    // The fallback when there are no preferences or they lack the key.
    float seconds = 0.1f;
    if (PropertySet* pPrefs = GetWalkAnimatorPreferences())
        pPrefs->GetKeyValue(Keys::TransitionTime(), seconds, true);
    return seconds;
}

void WalkAnimator::StartTalkingIdle(const AnimOrChore& value)
{
    mTalkingIdle.Clear();
    // On failure the controller is left null, and that is how both callers see whether the talking
    // idle started. The old controller is only released here, never killed; fading it out is up to
    // the caller.
    if (!value.EnsureLoaded() || !mpAgent)
    {
        mpTalkController = nullptr;
        return;
    }
    mTalkingIdle = value;
    mTalkingIdle.Lock();
    const float length = mTalkingIdle.GetLength();
    mpTalkController = MakeController(kTalkPriority, length);
    WalkController* pNew = mpTalkController.Get();
    if (!pNew)
        return;
    // Starts without weight; the callers bring it in with a fade or a cross fade.
    pNew->SetContribution(0.0f);
    const float r1 = WalkAnimatorRandomFraction();
    const float r2 = WalkAnimatorRandomFraction();
    pNew->SetTimeScale(kSecondaryScaleBase + kSecondaryScaleSpan * r1);
    pNew->SetTime(r2 * length);
    ApplyValue(mTalkingIdle, pNew, kMaskAll, kTalkPriority);
    pNew->SetName(mTalkingIdle.GetName());
    pNew->Play();
}

void WalkAnimator::OnTalkingChanged(const bool& talking)
{
    if (talking)
    {
        // Already talking: callbacks fired again must not restart the idle.
        if (mpTalkController)
            return;
        AnimOrChore value;
        // The value is read from the properties because mTalkingIdle is not kept up to date while
        // the agent is silent.
        if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
            pProps->GetKeyValue(Keys::TalkingIdle(), value, true);
        StartTalkingIdle(value);
        if (mpTalkController)
        {
            mpTalkController->SetContribution(1.0f);
            mpTalkController->FadeIn(TalkingTransitionTime());
        }
        return;
    }
    if (mpTalkController)
    {
        // The controller is released without a Kill so that the fade is not cut off here. The next
        // start of talking makes a new one.
        mpTalkController->FadeOut(TalkingTransitionTime());
        mpTalkController = nullptr;
    }
}

void WalkAnimator::OnTalkingIdleChanged(const AnimOrChore& value)
{
    // StartTalkingIdle overwrites the member, so this reference keeps the old controller alive for
    // the cross fade. It is null when no talking idle was running.
    Ptr<WalkController> kept = mpTalkController;
    bool talking = false;
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->GetKeyValue(Keys::Talking(), talking, true);
    // While silent there is nothing to swap; OnTalkingChanged reads the current value when talking
    // begins.
    if (!talking)
        return;
    if (mpTalkController && value.GetAddress() == mTalkingIdle.GetAddress())
        return;
    StartTalkingIdle(value);
    if (mpTalkController)
        mpTalkController->CrossFadeFrom(kept.Get(), TalkingTransitionTime(), 1.0f);
}

bool WalkAnimator::HasTalkingIdle()
{
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    AnimOrChore value;
    // Not a cheap query: asking may load the animation or chore.
    return pProps && pProps->GetKeyValue(Keys::TalkingIdle(), value, true) && value.EnsureLoaded();
}

// ---- other keys ----

void WalkAnimator::OnIdleAgentRemapChanged(const Map<String, String>& remap)
{
    mIdleAgentRemap = remap;
    // The name "default" stands for this agent and replaces an entry of that name from the
    // property.
    if (mpAgent)
        mIdleAgentRemap[String("default")] = mpAgent->GetName();
    // Chores take the remap when their instance is made, so outside a pass the other handlers run
    // again to start slots that are still without a controller. The flag is set first because this
    // handler is called again too, and would otherwise recurse without end.
    if (!mbInCallbackPass)
    {
        mbInCallbackPass = true;
        RefireCallbacks();
        mbInCallbackPass = false;
    }
}

void WalkAnimator::OnAnimationSetChanged(const Set<String>& names)
{
    if (mpAgent && sWalkAnimatorServices.mpSetAnimationSet)
        sWalkAnimatorServices.mpSetAnimationSet(mpAgent.Get(), names);
}

void WalkAnimator::OnWalkBoxesChanged(const HandleBase& walkBoxes)
{
    HandleObjectInfo* pOld = mhWalkBoxes.GetHandleObjectInfo();
    HandleObjectInfo* pNew = walkBoxes.GetHandleObjectInfo();
    // Each change gives back one lock and takes one. Returning early for the same object keeps the
    // count balanced when callbacks are fired again.
    if (pOld == pNew)
        return;
    if (pOld)
        pOld->AdjustLockCount(-1);
    mhWalkBoxes = walkBoxes;
    if (pNew)
        pNew->AdjustLockCount(1);
}

// ---- hiding ----

void WalkAnimator::SetHidden(bool hidden)
{
    if (Ptr<Agent> shadow = GetShadowAgent())
        shadow->SetHidden(hidden);
    // Only these three are stopped and played. The walk belongs to Update, and the talking idle
    // follows its own key.
    Ptr<WalkController>* const kOrder[] = {&mpEyeController, &mpIdleController, &mpFaceIdleController};
    if (hidden)
    {
        for (Ptr<WalkController>* pController : kOrder)
            if (*pController)
                (*pController)->Stop();
        return;
    }
    // Values that changed while hidden left their slots without a controller. Firing the callbacks
    // first creates those controllers, so that the loop below can play them too.
    RefireCallbacks();
    for (Ptr<WalkController>* pController : kOrder)
        if (*pController)
            (*pController)->Play();
}

// ---- forward sampling ----

Vector3 WalkAnimator::GetForwardAnimVelocity()
{
    WalkController* pForward = mpForwardController.Get();
    if (!mpForwardMover || !pForward)
        return Vector3();
    // The controller is borrowed for one sample: full weight and active, then both are put back,
    // so the answer does not depend on how far the walk is faded in.
    const float contribution = pForward->GetContribution();
    const bool active = pForward->IsActive();
    pForward->SetContribution(1.0f);
    if (!active)
        pForward->SetActive(true);
    Vector3 translation;
    const bool computed = ComputeMoverTranslation(pForward->GetTime(), translation);
    if (!active)
        pForward->SetActive(false);
    pForward->SetContribution(contribution);
    // The walk speed scale is applied here, while Update compares the agent's speed with the
    // unscaled mover. Without a walk or mover the velocity is zero.
    return computed ? translation * mWalkSpeedScale : Vector3();
}

void WalkAnimator::SetForwardSampling(bool on)
{
    // Without a forward controller there is nothing to sample.
    WalkController* pForward = mpForwardController.Get();
    if (!pForward)
        return;
    const bool skip = mbSkipNextUpdate;
    if (on)
    {
        // Calls must alternate between on and off. A second call with on would save the sampling
        // state itself, and the real weight could no longer be restored.
        mbSavedForwardActive = pForward->IsActive();
        mSavedForwardContribution = pForward->GetContribution();
        if (!pForward->IsActive())
            pForward->SetActive(true);
        pForward->SetContribution(1.0f);
    }
    else
    {
        if (pForward->IsActive() != mbSavedForwardActive)
            pForward->SetActive(mbSavedForwardActive);
        pForward->SetContribution(mSavedForwardContribution);
    }
    mbSkipNextUpdate = skip;
}

// ---- stored pose ----

void WalkAnimator::StorePose(const void* pSkeleton, int32_t boneCount, const float* const pTransforms[2],
                             const float* const pBoneValues[2])
{
    // A negative count is refused and leaves an earlier stored pose as it was.
    if (boneCount < 0)
        return;
    // Whole groups of four: a partial last group is kept too, so no bone reads past the copy.
    const size_t groups = (size_t(boneCount) + 3) / 4;
    // Six bones make two groups, so transforms for eight are copied while the bone values are
    // exactly six. The caller's transform arrays must therefore be readable up to the end of the
    // last group.
    const size_t transformFloats = groups * kFloatsPerBoneGroup;
    // The buffers are made anew and zeroed only when the bone count changes; otherwise they are
    // reused.
    if (!mpStoredPose || mpStoredPose->mBoneCount != boneCount)
    {
        if (!mpStoredPose)
            mpStoredPose = std::make_unique<StoredPose>();
        mpStoredPose->mBoneCount = boneCount;
        for (int i = 0; i < 2; ++i)
        {
            mpStoredPose->mTransforms[i].assign(transformFloats, 0.0f);
            mpStoredPose->mBoneValues[i].assign(size_t(boneCount), 0.0f);
        }
    }
    mpStoredPose->mpSkeleton = pSkeleton;
    for (int i = 0; i < 2; ++i)
    {
        // A missing source array is skipped: its buffer keeps the floats of the previous pose, or
        // zeros if it was just made.
        if (pTransforms && pTransforms[i] && transformFloats)
            std::memcpy(mpStoredPose->mTransforms[i].data(), pTransforms[i], transformFloats * sizeof(float));
        if (pBoneValues && pBoneValues[i] && boneCount)
            std::memcpy(mpStoredPose->mBoneValues[i].data(), pBoneValues[i], size_t(boneCount) * sizeof(float));
    }
    mbPoseStored = true;
}

// ---- priorities ----

void WalkAnimator::UseCurrentPriorities()
{
    // Sets both mode bits but leaves the two priority numbers alone. StartSlot reads them when it
    // creates a controller, so those already running keep what they were given.
    sWalkPriorityMode |= 3u;
}

void WalkAnimator::UsePrioritiesVer2()
{
    sWalkPriorityMode |= 3u;
    sWalkPriority = -549;
    sWalkSecondaryPriority = -548;
}

void WalkAnimator::ResetPriorities()
{
    sWalkPriorityMode = 0;
    sWalkPriority = -599;
    sWalkSecondaryPriority = -598;
}

// ---- reflection ----

int32_t WalkAnimator::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    WalkAnimator* pWalk = static_cast<WalkAnimator*>(pObj);
    MetaClassDescription* pType = GetMetaClassDescription<AnimOrChore>();
    // The operation is passed on to all five slots, the talking idle included. Their results are
    // ignored, so this reports success in any case.
    for (AnimOrChore* pSlot : pWalk->mpSlots)
        Meta::PerformOperation(pSlot, pType, nullptr, eMetaOp54, nullptr, pUserData);
    return eMetaOp_Succeed;
}

int32_t WalkAnimator::MetaOperation_CollectHandles(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pSet = static_cast<Set<HandleObjectInfo*>*>(pUserData);
    if (!pSet)
        return eMetaOp_Succeed;
    // Collects the handle each slot uses now. Slots without one add nothing, and two slots sharing
    // an asset give one entry, because the target is a set.
    for (AnimOrChore* pSlot : static_cast<WalkAnimator*>(pObj)->mpSlots)
        if (HandleObjectInfo* pInfo = pSlot->GetActiveHandle().GetHandleObjectInfo())
            pSet->insert(pInfo);
    return eMetaOp_Succeed;
}
