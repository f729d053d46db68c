/*
 * Steers a camera by playing itself as an animation: each pass works out a pose and a field of
 * view and stores them in two animation values, which an internal controller plays on the camera's
 * agent. SetAgent builds that controller, binds the property keys to the setters and applies the
 * animation, so it has to come before Update. UpdateAll walks the list of live cameras, stops
 * those that are not in use and updates the rest. Update chooses a position and rotation by mode,
 * eases towards them and keeps in mbMoving whether the easing still has some way to go.
 */
#include "navigation/NavCam.h"

#include <cmath>

#include "animation/AnimationManager.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/Console.h"
#include "core/ConsoleText.h"
#include "core/QuaternionOps.h"
#include "meta/ComputedValueTransform.h"
#include "meta/EnumWrapper.inl"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "navigation/Mover.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

ENGINE_DEFINE_POOLED_CLASS(NavCam, "NavCam", 64, 32, ePoolCategory)

namespace
{
// Every live camera in creation order; constructors append and the destructor removes. UpdateAll
// and ResetAll walk it.
struct NavCamList
{
    int32_t mCount = 0;
    NavCam* mpFirst = nullptr;
    NavCam* mpLast = nullptr;
};
NavCamList sNavCams;

// Stands for "nothing found yet", both as a distance and as a time, in FindBestAnimationTime. It
// must stay above the 1000000 penalty used there, or a target behind the camera would never
// register as a candidate.
constexpr float kNoTime = 9999999.0f;
constexpr float kRadiansToDegrees = 57.2957763671875f;

// Each key is a function with a local static, so its Symbol is built once, on first use. Register,
// SetAgent and StoreAnimationTimeKey share these functions and so agree on the key text.
#define NAVCAM_KEY(Function, Text)            \
    const Symbol& Function()                  \
    {                                         \
        static const Symbol sKey(Text);       \
        return sKey;                          \
    }
NAVCAM_KEY(ModeKey, "NavCam - Mode")
NAVCAM_KEY(HomeKey, "NavCam - Home Position")
NAVCAM_KEY(TriggerHKey, "NavCam - Trigger Horizontal Percentage")
NAVCAM_KEY(TriggerVKey, "NavCam - Trigger Vertical Percentage")
NAVCAM_KEY(TargetKey, "NavCam - Target Agent")
NAVCAM_KEY(TargetNodeKey, "NavCam - Target Agent Node")
NAVCAM_KEY(TargetOffsetKey, "NavCam - Target Offset")
NAVCAM_KEY(OrbitOffsetKey, "NavCam - Orbit Offset")
NAVCAM_KEY(OrbitMinKey, "NavCam - Orbit Min")
NAVCAM_KEY(OrbitMaxKey, "NavCam - Orbit Max")
NAVCAM_KEY(AnimationKey, "NavCam - Animation")
NAVCAM_KEY(AnimationTimeKey, "NavCam - Animation Time")
NAVCAM_KEY(AnimationMinKey, "NavCam - Animation Min Time")
NAVCAM_KEY(AnimationMaxKey, "NavCam - Animation Max Time")
NAVCAM_KEY(DampenKey, "NavCam - Dampen")
NAVCAM_KEY(LockedKey, "NavCam - Locked")
NAVCAM_KEY(InterestingKey, "NavCam - Interesting Agents")
NAVCAM_KEY(ResetKey, "NavCam - Reset on Activate")
NAVCAM_KEY(OrbitRelativeKey, "NavCam - Orbit Relative")
NAVCAM_KEY(ConversationAgentKey, "NavCam - Dynamic Conversation Reference Agent")
NAVCAM_KEY(ConversationDistanceKey, "NavCam - Dynamic Conversation Distance")
NAVCAM_KEY(AlwaysActiveKey, "NavCam - Always Active")
#undef NAVCAM_KEY

float ClampTo(float value, float low, float high)
{
    // The upper limit is tested last and wins when the limits are crossed: 5 with low 10 and high
    // 3 becomes 10, then 3.
    if (value < low)
        value = low;
    if (value > high)
        value = high;
    return value;
}

bool IsActiveCamera(Camera* pCamera, const Agent* pOwner)
{
    Scene* pScene = pOwner ? pOwner->GetScene() : nullptr;
    return pScene && pScene->GetActiveCamera() == pCamera;
}

// The node a target is looked at through: its skeleton node of that name, else its own.
Node* TargetNode(Agent* pTarget, const String& nodeName)
{
    if (!pTarget || !pTarget->mpNode)
        return nullptr;
    if (!nodeName.empty())
        if (Node* pNode = pTarget->mpNode->FindNode(Symbol(nodeName)))
            return pNode;
    return pTarget->mpNode.Get();
}

void SetWorldPosition(Node* pNode, const Vector3& world)
{
    Vector3 local = world;
    if (Node* pParent = pNode->GetParent())
    {
        const Transform& parent = pParent->GetGlobalTransform();
        // Undoes the parent's placement: subtract its position, then turn by the conjugate, which
        // is the inverse for a unit quaternion. With an unrotated parent at (10, 0, 0), world (12,
        // 0, 0) becomes local (2, 0, 0).
        local = (world - parent.mTrans) * parent.mRot.Conjugate();
    }
    Transform xf = pNode->GetLocalTransform();
    xf.mTrans = local;
    pNode->SetLocalTransform(xf);
    pNode->Invalidate();
}

void SetWorldRotation(Node* pNode, const Quaternion& world)
{
    Quaternion local = world;
    if (Node* pParent = pNode->GetParent())
        local = pParent->GetGlobalTransform().mRot.Conjugate() * world;
    // Only the rotation is replaced and the local position is kept, just as SetWorldPosition keeps
    // the rotation. LookRotation relies on this to restore the two parts separately.
    Transform xf = pNode->GetLocalTransform();
    xf.mRot = local;
    pNode->SetLocalTransform(xf);
    pNode->Invalidate();
}

// The agent's animation manager brought up to date and its mover applied without time.
void RefreshAgent(Agent* pAgent, int32_t mask)
{
    // The manager runs before the mover, so that the mover mixes values which are already up to
    // date.
    if (AnimationManager* pManager = AnimationManager::Find(pAgent))
        pManager->Update(mask);
    if (Mover* pMover = Mover::Find(pAgent))
        pMover->ApplyWithoutTime();
}
} // namespace

// ---- Life ----

NavCam::NavCam()
{
    mpTransformValue = new SingleValue<Transform>();
    // This is the name Mover sorts into its absolute placement, which is how the computed pose
    // reaches the node.
    mpTransformValue->mName = Symbol("absoluteNode");
    mpTransformValue->mValue = Transform();
    mpTransformValue->SetKind(eAnimKind_Mover);
    mpFieldOfViewValue = new SingleContributionValue<float>();
    mpFieldOfViewValue->mName = Symbol("Field of View");
    mpFieldOfViewValue->SetKind(eAnimKind_Property);
    mpFieldOfViewValue->mFlags |= 0x100000;
    // With a contribution of 0 the camera keeps its own field of view until SetAnimation finds an
    // animated one and raises this to 1.
    mpFieldOfViewValue->mContribution = 0.0f;
    AddValue(mpTransformValue);
    AddValue(mpFieldOfViewValue);
    Link();
}

// Delegating to the default constructor gives the copy its own two values and its own place in the
// list. The agent, camera and controller are not copied, so the copy drives nothing until SetAgent
// is called on it.
NavCam::NavCam(const NavCam& other) : NavCam()
{
    mMode = other.mMode;
    mHomePos = other.mHomePos;
    mbTargetResolved = other.mbTargetResolved;
    mTargetAgentName = other.mTargetAgentName;
    mTargetAgentNodeName = other.mTargetAgentNodeName;
    mpTarget = other.mpTarget;
    mTargetOffset = other.mTargetOffset;
    mpTransformValue->mValue = other.mpTransformValue->mValue;
    mpFieldOfViewValue->mValue = other.mpFieldOfViewValue->mValue;
    mInterestingAgents = other.mInterestingAgents;
    mbAlwaysActive = other.mbAlwaysActive;
    mbResetOnActivate = other.mbResetOnActivate;
    mbResetPending = other.mbResetPending;
    mbMoving = other.mbMoving;
    // Looks the tracks up again instead of copying pointers. A copy has no agent or controller
    // yet, so a plain animation is bound here but a chore is not.
    SetAnimation(other.mhNavCamAnim);
    mAnimationTime = other.mAnimationTime;
    mAnimationMinTime = other.mAnimationMinTime;
    mAnimationMaxTime = other.mAnimationMaxTime;
    mHorizontalTriggerPercentage = other.mHorizontalTriggerPercentage;
    mVerticalTriggerPercentage = other.mVerticalTriggerPercentage;
    mDampenValue = other.mDampenValue;
    mbLocked = other.mbLocked;
    mMinMoveAmount = other.mMinMoveAmount;
    mMinRotateAmount = other.mMinRotateAmount;
    mOrbitPos = other.mOrbitPos;
    mOrbitMax = other.mOrbitMax;
    mOrbitMin = other.mOrbitMin;
    mbOrbitRelative = other.mbOrbitRelative;
    mDynamicConversationReferenceAgent = other.mDynamicConversationReferenceAgent;
    mDynamicConversationDistance = other.mDynamicConversationDistance;
    mOrbitFlags = other.mOrbitFlags;
    mPendingOrbitOffset = other.mPendingOrbitOffset;
}

NavCam::~NavCam()
{
    mpTarget.Clear();
    // Releases the animation and any chore instance while the controller still exists. SetAgent
    // with null then kills the controller and removes the property callbacks that point at this
    // object.
    SetAnimation(AnimOrChore());
    SetAgent(Ptr<Agent>());
    Unlink();
}

void NavCam::Link()
{
    mpPrevNavCam = sNavCams.mpLast;
    mpNextNavCam = nullptr;
    if (sNavCams.mpLast)
        sNavCams.mpLast->mpNextNavCam = this;
    else
        sNavCams.mpFirst = this;
    sNavCams.mpLast = this;
    ++sNavCams.mCount;
}

void NavCam::Unlink()
{
    // The missing neighbour tells which end of the list has to move: removing the first of A, B, C
    // makes B the head and leaves C the tail.
    if (mpPrevNavCam)
        mpPrevNavCam->mpNextNavCam = mpNextNavCam;
    else
        sNavCams.mpFirst = mpNextNavCam;
    if (mpNextNavCam)
        mpNextNavCam->mpPrevNavCam = mpPrevNavCam;
    else
        sNavCams.mpLast = mpPrevNavCam;
    mpPrevNavCam = mpNextNavCam = nullptr;
    --sNavCams.mCount;
}

int32_t NavCam::GetCount()
{
    return sNavCams.mCount;
}

MetaClassDescription* NavCam::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<NavCam>();
}

NavCam* NavCam::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<NavCam>(Symbol()) : nullptr;
}

// ---- Module ----

void NavCam::Register(PropertySet& set)
{
    // Supplies the starting value of each key that SetAgent binds to a setter; a key added in one
    // place needs its counterpart in the other.
    EnumMode mode;
    mode.mVal = eLookAt;
    set.SetKeyValue(ModeKey(), mode, true);
    set.SetKeyValue(HomeKey(), Vector3(), true);
    set.SetKeyValue(TriggerHKey(), 0.4f, true);
    set.SetKeyValue(TriggerVKey(), 0.4f, true);
    set.SetKeyValue(TargetKey(), String(""), true);
    set.SetKeyValue(TargetNodeKey(), String("LookHere"), true);
    set.SetKeyValue(TargetOffsetKey(), Vector3(0.0f, 0.0f, 0.5f), true);
    set.SetKeyValue(OrbitOffsetKey(), Polar{1.0f, 0.0f, 0.0f}, true);
    // The smallest radius stays above 0, so an offset with radius 0 is raised to 0.0001 and the
    // camera does not sit exactly on the orbit centre. The angle limits are wide enough to leave
    // ordinary angles alone.
    set.SetKeyValue(OrbitMinKey(), Polar{0.0001f, -99999.0f, -99999.0f}, true);
    set.SetKeyValue(OrbitMaxKey(), Polar{9999.0f, 99999.0f, 99999.0f}, true);
    set.SetKeyValue(AnimationKey(), AnimOrChore(), true);
    set.SetKeyValue(AnimationTimeKey(), 0.0f, true);
    set.SetKeyValue(AnimationMinKey(), 0.0f, true);
    set.SetKeyValue(AnimationMaxKey(), 1000.0f, true);
    set.SetKeyValue(DampenKey(), 5.0f, true);
    set.SetKeyValue(LockedKey(), false, true);
    set.SetKeyValue(InterestingKey(), DCArray<String>(), true);
    set.SetKeyValue(ResetKey(), true, true);
    set.SetKeyValue(OrbitRelativeKey(), false, true);
    set.SetKeyValue(ConversationAgentKey(), String("cam_nav"), true);
    set.SetKeyValue(ConversationDistanceKey(), 2.0f, true);
    set.SetKeyValue(AlwaysActiveKey(), false, true);
}

void NavCam::AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // The agent must use the camera module as well as this one.
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps) ||
        !AgentUsesModule(agent, GetAgentModuleHandle(eAgentModule_Camera)))
        return;
    // The mover and the animation manager are in place before SetAgent applies this camera as an
    // animation, since the two of them carry its values to the node.
    if (Mover* pMover = Mover::GetOrCreate(agent.Get()))
        pMover->SetAgent(agent);
    AnimationManager::GetOrCreate(agent.Get());
    NavCam* pNavCam = new NavCam();
    agent->mpNode->AddObjData(pNavCam, Symbol());
    pNavCam->SetAgent(agent);
}

void NavCam::SetAgent(const Ptr<Agent>& agent)
{
    // The flags start over, so the limits have to arrive again from the new agent's keys before an
    // orbit offset is applied.
    mOrbitFlags = 0;
    if (mpController)
    {
        // The local reference keeps the controller alive through Kill, and the member is cleared
        // first, so code reached from Kill finds no controller here.
        Ptr<PlaybackController> controller = mpController;
        mpController = nullptr;
        controller->Kill();
    }
    // Has to happen before mpAgent changes, because the old property set is reached through it and
    // would otherwise keep callbacks to this camera.
    if (PropertySet* pOld = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pOld->RemoveAllCallbacks(this);
    mpAgent = agent;
    mpCamera = nullptr;
    if (!mpAgent)
        return;
    Agent* pAgent = mpAgent.Get();
    mpCamera = pAgent->mpNode ? pAgent->mpNode->GetObjData<Camera>(Symbol()) : nullptr;

    mpController = Ptr<PlaybackController>(new PlaybackController());
    mpController->SetName(Symbol(String(pAgent->GetName() + " - Internal NavCam controller")));
    mpController->SetPriority(-1000);
    // A provisional length; SetAnimation replaces it with that of the camera animation once one is
    // bound.
    mpController->SetLength(1.0f);
    mpController->mFlags |= 0x40;
    mpController->Stop();

    // Starts from the node's present placement rather than the identity, so the value holds a
    // sensible pose before the first Update fills it.
    if (pAgent->mpNode)
        mpTransformValue->mValue = pAgent->mpNode->GetGlobalTransform();
    if (mpAnimFieldOfViewValue && mpCamera)
        mpFieldOfViewValue->mValue = mpCamera->GetHFOV() * mpCamera->GetHFOVScale();

    if (PropertySet* pProps = LoadedAgentProps(mpAgent))
    {
        BindModuleKey(*pProps, ModeKey(), this, &NavCam::SetMode);
        BindModuleKey(*pProps, HomeKey(), this, &NavCam::SetHomePos);
        BindModuleKey(*pProps, TriggerHKey(), this, &NavCam::SetHorizontalTrigger);
        BindModuleKey(*pProps, TriggerVKey(), this, &NavCam::SetVerticalTrigger);
        BindModuleKey(*pProps, TargetKey(), this, &NavCam::SetTargetAgent);
        BindModuleKey(*pProps, TargetNodeKey(), this, &NavCam::SetTargetAgentNode);
        BindModuleKey(*pProps, TargetOffsetKey(), this, &NavCam::SetTargetOffset);
        BindModuleKey(*pProps, AnimationKey(), this, &NavCam::SetAnimationKey);
        BindModuleKey(*pProps, AnimationTimeKey(), this, &NavCam::SetAnimationTime);
        BindModuleKey(*pProps, AnimationMinKey(), this, &NavCam::SetAnimationMinTime);
        BindModuleKey(*pProps, AnimationMaxKey(), this, &NavCam::SetAnimationMaxTime);
        BindModuleKey(*pProps, DampenKey(), this, &NavCam::SetDampen);
        BindModuleKey(*pProps, LockedKey(), this, &NavCam::SetLocked);
        BindModuleKey(*pProps, InterestingKey(), this, &NavCam::SetInterestingAgents);
        BindModuleKey(*pProps, ResetKey(), this, &NavCam::SetResetOnActivate);
        BindModuleKey(*pProps, OrbitRelativeKey(), this, &NavCam::SetOrbitRelative);
        BindModuleKey(*pProps, ConversationAgentKey(), this, &NavCam::SetConversationReference);
        BindModuleKey(*pProps, ConversationDistanceKey(), this, &NavCam::SetConversationDistance);
        BindModuleKey(*pProps, AlwaysActiveKey(), this, &NavCam::SetAlwaysActive);
        BindModuleKey(*pProps, OrbitOffsetKey(), this, &NavCam::SetOrbitOffset);
        BindModuleKey(*pProps, OrbitMinKey(), this, &NavCam::SetOrbitMin);
        BindModuleKey(*pProps, OrbitMaxKey(), this, &NavCam::SetOrbitMax);
        // Runs the setters once with the values already in the set. The controller must exist by
        // now: SetAnimation binds a chore only with one, and SetAnimationTime clamps to its
        // length, which counts as 0 without one.
        pProps->CallAllCallbacks(static_cast<void*>(this));
    }

    if (AnimationManager* pManager = AnimationManager::GetOrCreate(pAgent))
    {
        pManager->mpAgent = mpAgent;
        // The camera is itself the animation being applied, and the two values added in the
        // constructor are its tracks.
        pManager->ApplyAnimation(mpController, Ptr<Animation>(this), -1);
    }
}

void NavCam::SetAnimation(const AnimOrChore& animation)
{
    // These may point into the chore instance deleted just below, since mpAnimation can refer to
    // that instance's own mAnimation member. They are dropped first so that nothing is left
    // pointing at freed memory.
    mpAnimation = nullptr;
    mpAnimTransformValue = nullptr;
    mpAnimFieldOfViewValue = nullptr;
    if (auto* pOld = GetObjData<ChoreAgentInst>(Symbol()))
    {
        RemoveObjData(pOld);
        delete pOld;
    }
    mpFieldOfViewValue->mContribution = 0.0f;
    mhNavCamAnim = animation;
    // An animation that cannot be loaded leaves the camera without tracks and with a field of view
    // contribution of 0.
    if (!mhNavCamAnim.EnsureLoaded())
        return;
    mhNavCamAnim.Lock();
    if (mhNavCamAnim.GetResourceType() == AnimOrChore::GetAnimationType())
    {
        mpAnimation = Ptr<Animation>(static_cast<Animation*>(mhNavCamAnim.GetObject()));
    }
    else if (mhNavCamAnim.GetResourceType() == AnimOrChore::GetChoreType() && mpAgent && mpController)
    {
        // A chore plays through a chore agent instance of this camera: the agent named after
        // the camera agent, else "default", else the first.
        Chore* pChore = static_cast<Chore*>(mhNavCamAnim.GetObject());
        int32_t index = pChore->FindAgent(mpAgent->mNameSymbol);
        if (index < 0)
            index = pChore->FindAgent(Symbol("default"));
        if (index < 0 && pChore->GetNumAgents() > 0)
            index = 0;
        if (ChoreAgent* pChoreAgent = index >= 0 ? pChore->GetAgent(index) : nullptr)
        {
            ChoreAgentInst* pInst =
                ChoreInstance::CreateAgentInst(*pChore, pChoreAgent, mpAgent, mpController.Get(), nullptr);
            if (pInst)
            {
                AddObjData<ChoreAgentInst>(pInst, Symbol());
                mpAnimation = Ptr<Animation>(&pInst->mAnimation);
            }
        }
    }
    if (mpAnimation)
    {
        // Times set on the controller are clamped to this length by SetAnimationTime, so it has to
        // match the animation being played.
        if (mpController)
            mpController->SetLength(mpAnimation->mLength);
        // Both tracks may be absent. Without the transform track SampleAnimation reports false and
        // the time search returns 0; without the other one the camera keeps its own field of view.
        mpAnimTransformValue = mpAnimation->FindValue(Symbol("absoluteNode"), ::GetMetaClassDescription<Transform>(), 0, 0);
        mpAnimFieldOfViewValue = mpAnimation->FindValue(Symbol("Field of View"), ::GetMetaClassDescription<float>(), 0, 0);
        if (!mpAnimTransformValue)
            ConsolePrintf("NavCam: camera animation %s has no absoluteNode\n",
                          ConsoleSafeText(ResourceAddressRegistry::GetNameText(mhNavCamAnim.GetName())).c_str());
        if (mpAnimFieldOfViewValue && mpCamera)
        {
            // Begins at the camera's present view, so giving the value full weight does not make
            // the picture jump.
            mpFieldOfViewValue->mValue = mpCamera->GetHFOV() * mpCamera->GetHFOVScale();
            mpFieldOfViewValue->mContribution = 1.0f;
        }
    }
    // Lets the next Update go past its early exit even if the target is still well within the
    // screen.
    mbMoving = true;
}

// ---- Key setters ----

void NavCam::SetTargetAgent(const String& value)
{
    mTargetAgentName = value;
    // The name is only looked up in the next Update, so the agent need not exist yet when the key
    // is set.
    mbTargetResolved = false;
}

void NavCam::SetTargetAgentNode(const String& value)
{
    mTargetAgentNodeName = value;
    mbTargetResolved = false;
}

Polar NavCam::ClampOrbit(const Polar& value) const
{
    // Each component is clamped on its own: a radius of 12 with limits 2 to 10 becomes 10 and
    // leaves both angles as they were.
    return Polar{ClampTo(value.mR, mOrbitMin.mR, mOrbitMax.mR), ClampTo(value.mTheta, mOrbitMin.mTheta, mOrbitMax.mTheta),
                 ClampTo(value.mPhi, mOrbitMin.mPhi, mOrbitMax.mPhi)};
}

void NavCam::SetOrbitOffset(const Polar& value)
{
    if ((mOrbitFlags & (eOrbitFlag_MinSet | eOrbitFlag_MaxSet)) == (eOrbitFlag_MinSet | eOrbitFlag_MaxSet))
    {
        mOrbitPos = ClampOrbit(value);
        // Also marks the pending offset as dealt with, so that UpdateAll does not replace this
        // newer value with an older one.
        mOrbitFlags |= eOrbitFlag_PendingApplied;
        return;
    }
    // The limits may still come: the pass applies this once both are known.
    mPendingOrbitOffset = value;
}

void NavCam::SetOrbitMin(const Polar& value)
{
    // Does not clamp mOrbitPos again. The limit takes effect with the next SetOrbitOffset, or when
    // UpdateAll applies a pending offset.
    mOrbitMin = value;
    mOrbitFlags |= eOrbitFlag_MinSet;
}

void NavCam::SetOrbitMax(const Polar& value)
{
    mOrbitMax = value;
    mOrbitFlags |= eOrbitFlag_MaxSet;
}

void NavCam::SetAnimationTime(const float& value)
{
    // Without a controller the length is 0 and so is the stored time. With a length of 4, a
    // request for 6.5 is stored as 4.
    const float length = mpController ? mpController->mLength : 0.0f;
    mAnimationTime = ClampTo(value, 0.0f, length);
    if (mpController)
        mpController->SetTime(mAnimationTime);
}

void NavCam::SetResetOnActivate(const bool& value)
{
    mbResetOnActivate = value;
    // Turning the option on also requests a reset at once, and turning it off cancels one that is
    // waiting.
    mbResetPending = value;
}

void NavCam::StoreAnimationTimeKey()
{
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->SetKeyValue(AnimationTimeKey(), mAnimationTime, true);
}

// ---- Frame ----

void NavCam::Settle(bool reset)
{
    // A reset takes effect here through a direct Update, but the request stays set until UpdateAll
    // clears it after its own pass. Passing false only cancels a waiting reset.
    mbResetPending = reset;
    if (reset)
        Update();
}

void NavCam::ResetAll()
{
    for (NavCam* p = sNavCams.mpFirst; p; p = p->mpNextNavCam)
        p->mbResetPending = true;
    GameWindow::RaiseRenderSkipCount(1);
}

Camera* NavCam::GetCamera() const
{
    // The camera on the agent's own node comes first. Otherwise the active camera of the target's
    // scene is used, which needs a resolved target; the result is null when neither exists.
    if (mpCamera)
        return mpCamera;
    Agent* pTarget = mpTarget.Get();
    Scene* pScene = pTarget ? pTarget->GetScene() : nullptr;
    return pScene ? pScene->GetActiveCamera() : nullptr;
}

void NavCam::UpdateAll()
{
    for (NavCam* p = sNavCams.mpFirst; p;)
    {
        NavCam* pNext = p->mpNextNavCam;
        Camera* pCamera = p->GetCamera();
        if (pCamera)
        {
            // An inactive camera stops contributing. If it resets on activation, the request is
            // renewed on every idle pass, so the first active Update jumps to its pose instead of
            // easing from an old one.
            if (!p->mbAlwaysActive && !IsActiveCamera(pCamera, pCamera->GetAgent().Get()))
            {
                if (p->mpController)
                    p->mpController->Stop();
                if (p->mbResetOnActivate)
                    p->mbResetPending = true;
            }
            else
            {
                const uint32_t both = eOrbitFlag_MinSet | eOrbitFlag_MaxSet;
                // Waits until both limits have arrived, in whichever order, then applies the
                // stored offset once. Clamping earlier would use limits that are about to change.
                if ((p->mOrbitFlags & both) == both && !(p->mOrbitFlags & eOrbitFlag_PendingApplied))
                {
                    p->mOrbitPos = p->ClampOrbit(p->mPendingOrbitOffset);
                    p->mOrbitFlags |= eOrbitFlag_PendingApplied;
                }
                p->Update();
                // A reset request lasts for one pass; from the next one on, movement is eased
                // again.
                p->mbResetPending = false;
            }
        }
        p = pNext;
    }
}

float NavCam::CameraFieldOfView() const
{
    Camera* pCamera = GetCamera();
    return pCamera ? pCamera->GetHFOV() * pCamera->GetHFOVScale() : 0.0f;
}

Quaternion NavCam::LookRotation(const Vector3& position, const Vector3& target) const
{
    // Uses the camera's own node as a scratch object: it is moved to the position, turned to the
    // target, read, and put back. Despite being const, the method therefore touches the node, and
    // without a node it returns the identity.
    Node* pNode = mpAgent ? mpAgent->mpNode.Get() : nullptr;
    if (!pNode)
        return Quaternion();
    const Transform saved = pNode->GetGlobalTransform();
    SetWorldPosition(pNode, position);
    pNode->FacePos(target);
    const Quaternion rotation = pNode->GetGlobalTransform().mRot;
    SetWorldRotation(pNode, saved.mRot);
    SetWorldPosition(pNode, saved.mTrans);
    return rotation;
}

bool NavCam::SampleAnimation(float time, Transform& out) const
{
    if (!mpAnimTransformValue)
        return false;
    ComputedValue<Transform> value;
    value.mValue = Transform();
    value.mAdditiveValue = Transform();
    // Samples at full weight, whatever the controller's own contribution, and then applies the
    // additive part in the frame of the main value, as Mover does. The output is left untouched
    // when there is no transform track.
    const float full = 1.0f;
    mpAnimTransformValue->ComputeValue(&value, mpController.Get(), time, &full);
    out.mTrans = value.mValue.mTrans + value.mAdditiveValue.mTrans * value.mValue.mRot;
    out.mRot = value.mValue.mRot * value.mAdditiveValue.mRot;
    return true;
}

void NavCam::Update()
{
    // A locked camera keeps its last pose and its controller as they are, whereas mode eNone stops
    // the controller.
    if (mbLocked)
        return;
    if (mMode.mVal == eNone)
    {
        if (mpController)
            mpController->Stop();
        return;
    }
    if (!mbTargetResolved)
    {
        mpTarget.Clear();
        if (!mTargetAgentName.empty())
        {
            Ptr<Agent> found = Agent::FindAgent(Symbol(mTargetAgentName));
            if (found)
                mpTarget = found.Get();
            else
                ConsolePrintf("NavCam: no target agent %s\n", mTargetAgentName.c_str());
        }
        // Set even when the lookup failed, so the search and its message are not repeated every
        // frame. Changing either target key clears it.
        mbTargetResolved = true;
        if (mbResetOnActivate)
            mbResetPending = true;
    }
    Agent* pAgent = mpAgent.Get();
    Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    Scene* pScene = pAgent ? pAgent->GetScene() : nullptr;
    // Written as a negated comparison so that a time scale that is not a number stops here too,
    // along with a paused scene.
    if (!pNode || !pScene || !(pScene->mTimeScale > 0.0f))
        return;
    Camera* pCamera = GetCamera();
    if (!pCamera)
        return;
    if (!mbAlwaysActive && !IsActiveCamera(pCamera, pCamera->GetAgent().Get()))
        return;
    // While a reset is due, the pose is taken over in one go instead of being eased.
    bool dampen = !(mbResetOnActivate && mbResetPending);

    Agent* pTarget = mpTarget.Get();
    Vector3 targetPoint;
    if (pTarget)
    {
        // Brings the target up to date first, so the camera aims at where it is now and not where
        // it was before its own animation ran.
        RefreshAgent(pTarget, 1);
        if (Node* pTargetNode = TargetNode(pTarget, mTargetAgentNodeName))
        {
            const Transform& xf = pTargetNode->GetGlobalTransform();
            // The offset is in the frame of the target node: the default (0, 0, 0.5) lies half a
            // unit along that node's z axis and turns with it.
            targetPoint = xf.mTrans + mTargetOffset * xf.mRot;
        }
    }

    const Vector3 screen = pCamera->GetScreenPosFromWorldPos(targetPoint);
    // The trigger percentages leave a zone in the middle of the screen where the target may move
    // freely. At 0.4 the camera holds still while both coordinates lie between 0.4 and 0.6, and a
    // target at 0.35 starts it moving.
    const bool moveNeeded = mbResetPending || screen.x < mHorizontalTriggerPercentage ||
                            screen.x > 1.0f - mHorizontalTriggerPercentage || screen.y < mVerticalTriggerPercentage ||
                            screen.y > 1.0f - mVerticalTriggerPercentage;

    const int32_t mode = mMode.mVal;
    switch (mode)
    {
    case eAnimation_Track:
    case eAnimation_Pos_ProceduralLookAt:
        mpController->Play();
        // The search moves the controller's time as it samples, so SetAnimationTime must follow to
        // put it on the time that was chosen.
        mAnimationTime = FindBestAnimationTime(targetPoint);
        StoreAnimationTimeKey();
        SetAnimationTime(mAnimationTime);
        // Stored a second time because SetAnimationTime may have clamped the value to the
        // animation's length.
        StoreAnimationTimeKey();
        break;
    case eAnimation_Time:
        if (!mpAnimation)
            return;
        mAnimationTime = ClampTo(mAnimationTime, mAnimationMinTime, mAnimationMaxTime);
        mpController->Play();
        mpController->SetTime(mAnimationTime);
        StoreAnimationTimeKey();
        break;
    default:
        mpController->Play();
        break;
    }
    // Leaves the old pose in place when nothing asks for a change. Time mode goes on regardless,
    // since its pose follows the time key and not the target, and mbMoving lets an unfinished
    // easing continue after the target is back in the middle.
    if (mode != eAnimation_Time && !moveNeeded && !mbMoving)
        return;

    float fov = CameraFieldOfView();
    if (mpAnimFieldOfViewValue && mpController->IsActive())
    {
        ComputedValue<float> value;
        value.mValue = 0.0f;
        value.mAdditiveValue = 0.0f;
        value.mContribution = 0.0f;
        const float full = 1.0f;
        mpAnimFieldOfViewValue->ComputeValue(&value, mpController.Get(), mpController->mSyncTime, &full);
        const float w = mpController->mContribution;
        // The animated view is weighted by the controller and by the track together. From 60
        // towards 40, with weights 1 and 0.5 and no additive part, this gives 50.
        fov = value.mAdditiveValue + fov + (value.mValue - fov) * w * value.mContribution;
    }

    const Transform& current = pNode->GetLocalTransform();
    // A home position within 0.01 of the origin counts as unset and the node's present position is
    // used. It serves the cases below that find no better position, such as an orbit without a
    // target.
    const Vector3 home = mHomePos.LengthSquared() > 0.0001f ? mHomePos : pNode->GetGlobalTransform().mTrans;
    Vector3 desired = home;
    Vector3 orbitPosition;
    bool haveSample = false;
    Transform sample;
    bool haveLocation = false;
    LocationInfo location;
    switch (mode)
    {
    case eLookAt:
        desired = current.mTrans;
        break;
    case eOrbit:
        if (pTarget && pTarget->mpNode)
        {
            const Transform& centre = pTarget->mpNode->GetGlobalTransform();
            const Vector3 o = mOrbitPos.ToVector3();
            // A relative orbit turns with the target and includes the target offset; otherwise the
            // orbit offset is added along the world axes and the target's rotation plays no part.
            orbitPosition = mbOrbitRelative ? centre.mTrans + (mTargetOffset + o) * centre.mRot : centre.mTrans + o;
            desired = orbitPosition;
        }
        break;
    case eAnimation_Track:
    case eAnimation_Pos_ProceduralLookAt:
    case eAnimation_Time:
        // Tracking needs a target to choose a time by, while time mode can be sampled without one.
        if (mpAnimation && mpAnimTransformValue && (pTarget || mode == eAnimation_Time))
        {
            haveSample = SampleAnimation(mpController->mSyncTime, sample);
            if (haveSample)
                desired = sample.mTrans;
        }
        break;
    case eScenePosition:
        if (PropertySet* pSceneProps = GetPropertySetOf(pAgent->GetSceneProperties()))
            haveLocation = pSceneProps->GetKeyValue(Symbol("Scene: Location Info"), location, true);
        desired = location.mInitialLocalTransform.mTrans;
        break;
    case eDynamicConversationCamera:
        if (Ptr<Agent> reference = Agent::FindAgent(Symbol(mDynamicConversationReferenceAgent)); reference && reference->mpNode)
        {
            // Places the camera on the line from the target point to the reference agent, at the
            // set distance. From (0, 0, 0) towards (4, 0, 0) with distance 2, the factor is 2 / 4
            // and the result (2, 0, 0). Points that nearly coincide use a length of 1, which
            // avoids dividing by 0.
            const Vector3 d = reference->mpNode->GetGlobalTransform().mTrans - targetPoint;
            const float l = d.LengthSquared() < 1e-20f ? 1.0f : d.Length();
            desired = targetPoint + d * (mDynamicConversationDistance / l);
        }
        break;
    default:
        break;
    }

    // The share of the remaining way covered this frame: a dampen value of 5 at normal speed and
    // 0.02 s gives 0.1. It is capped at 1 so that a long frame cannot overshoot, and 0 or less
    // turns easing off.
    float t = mDampenValue * pScene->mTimeScale * FrameClock::GetFrameTime();
    if (!(t > 0.0f))
        dampen = false;
    if (t > 1.0f)
        t = 1.0f;
    bool positionSettled = true;
    if (dampen)
    {
        const Vector3 eased = current.mTrans + (desired - current.mTrans) * t;
        // Settled means that what remains after this frame's step is below the threshold, not that
        // the step itself was small.
        positionSettled = (desired - eased).Length() < mMinMoveAmount;
        desired = eased;
    }

    Quaternion rotation;
    switch (mode)
    {
    case eLookAt:
    case eDynamicConversationCamera:
        rotation = LookRotation(desired, targetPoint);
        break;
    case eOrbit:
        if (pTarget && pTarget->mpNode)
        {
            // Takes the exact orbit position again in place of the eased one, so the camera stays
            // on its orbit and only the rotation is eased.
            desired = orbitPosition;
            rotation = LookRotation(desired, targetPoint);
        }
        break;
    case eAnimation_Track:
    case eAnimation_Time:
        if (haveSample)
            rotation = sample.mRot;
        break;
    case eScenePosition:
        if (haveLocation)
            rotation = location.mInitialLocalTransform.mRot;
        break;
    default:
        break;
    }

    bool rotationSettled = true;
    if (dampen)
    {
        Quaternion eased;
        QuaternionSlerp(eased, current.mRot, rotation, t);
        float dot = eased.x * rotation.x + eased.y * rotation.y + eased.z * rotation.z + eased.w * rotation.w;
        // Rounding can push the product slightly past 1, where acos returns not a number and the
        // camera would never count as settled.
        dot = ClampTo(dot, -1.0f, 1.0f);
        const float angle = 2.0f * std::acos(dot) * kRadiansToDegrees;
        // A quaternion and its negative are the same rotation, so angles near 360 count as settled
        // too: a product of -1 gives 2 * 180 = 360 degrees although nothing is left to turn.
        rotationSettled = angle < mMinRotateAmount || angle > 360.0f - mMinRotateAmount;
        rotation = eased;
        const float cf = CameraFieldOfView();
        fov = cf + (fov - cf) * t;
    }

    // The node itself is not moved here. The pose waits in the value until the animation manager
    // and the mover apply it.
    mpTransformValue->mValue = Transform(rotation, desired);

    bool fovSettled = true;
    if (mpAnimFieldOfViewValue && dampen)
    {
        const float cf = CameraFieldOfView();
        // Takes nine tenths of a step that was already eased above: with the camera at 60, an
        // animated 40 and t = 0.5, fov is 50 and this stores 51.
        const float f = cf + (fov - cf) * 0.9f;
        mpFieldOfViewValue->mValue = f;
        fovSettled = std::fabs(cf - f) < 0.6f;
    }
    else
    {
        mpFieldOfViewValue->mValue = fov;
    }
    mbMoving = !(rotationSettled && positionSettled && fovSettled);

    // On a reset the new pose is applied to the camera's own agent at once, so the jump does not
    // wait for the next regular animation update.
    if (mbResetPending)
        RefreshAgent(pAgent, -1);
}

float NavCam::FindBestAnimationTime(const Vector3& targetPoint)
{
    Agent* pTarget = mpTarget.Get();
    // Without a target or a transform track there is nothing to compare, and the search returns 0
    // without applying the minimum time.
    if (!pTarget || !mpAnimation || !mpAnimTransformValue)
        return 0.0f;
    Camera* pCamera = GetCamera();
    float h = 0.0f;
    float v = 0.0f;
    float nearClip = 0.0f;
    float farClip = 0.0f;
    if (pCamera)
    {
        pCamera->GetFieldOfView(h, v);
        nearClip = pCamera->GetNearClip();
        farClip = pCamera->GetFarClip();
    }
    const float tanH = std::tan(h * 0.5f);
    const float tanV = std::tan(v * 0.5f);
    Node* pParent = mpAgent && mpAgent->mpNode ? mpAgent->mpNode->GetParent() : nullptr;

    float bestAny = kNoTime;
    float bestAnyTime = kNoTime;
    float bestInView = kNoTime;
    float bestInViewTime = kNoTime;
    const float length = mpAnimation->mLength;
    float begin = 0.0f;
    float end = length;
    float step = 0.1f;
    // Searches from coarse to fine. The first round samples the whole animation every 0.1; each
    // later round covers one old step on either side of the best time in view, with a step ten
    // times smaller. After a best time of 2.3, the next round runs from 2.2 to 2.4 in steps of
    // 0.01.
    for (;;)
    {
        for (float t = begin; t < end; t += step)
        {
            mpController->SetTime(t);
            ComputedValue<Transform> value;
            value.mValue = Transform();
            value.mAdditiveValue = Transform();
            const float w = mpController->mContribution;
            mpAnimTransformValue->ComputeValue(&value, mpController.Get(), t, &w);
            Quaternion r = value.mValue.mRot;
            Vector3 position = value.mValue.mTrans;
            // The track is relative to the node's parent, while the target point is in world
            // space, so the sampled pose is brought into the world first.
            if (pParent)
            {
                const Transform& parent = pParent->GetGlobalTransform();
                position = parent.mTrans + position * parent.mRot;
                r = parent.mRot * r;
            }
            const Vector3 p = (targetPoint - position) * r.Conjugate();
            // The score is the distance from the view axis. A point at (3, 4, 10) in the camera's
            // frame scores 5, while one behind the camera scores at least 1000000 and so loses to
            // any ordinary candidate in front.
            const float e = p.z > 0.0f ? 0.0f : -1000000.0f;
            const float d = std::sqrt(p.x * p.x + p.y * p.y + e * e);
            if (d < bestAny)
            {
                bestAny = d;
                bestAnyTime = t;
            }
            // In view means between the clip planes and inside the view pyramid, which widens with
            // depth: at a depth of 10 and tanH of 0.5, x may reach 5 to either side.
            const bool inView = p.z >= nearClip && p.z <= farClip && std::fabs(p.x) <= p.z * tanH &&
                                std::fabs(p.y) <= p.z * tanV;
            if (inView && d < bestInView)
            {
                bestInView = d;
                bestInViewTime = t;
            }
        }
        // Can only hold after the first round, as later ones start from a time in view. The time
        // closest to the view axis is used instead. If the length is 0 nothing was sampled, and
        // the placeholder is clamped down to the maximum time.
        if (bestInViewTime == kNoTime)
            return ClampTo(bestAnyTime, mAnimationMinTime, mAnimationMaxTime);
        begin = bestInViewTime - step > 0.0f ? bestInViewTime - step : 0.0f;
        end = bestInViewTime + step < length ? bestInViewTime + step : length;
        step *= 0.1f;
        if (!(step > 0.0001f))
            break;
    }
    return ClampTo(bestInViewTime, mAnimationMinTime, mAnimationMaxTime);
}

namespace
{
// Requested again on every engine life (descriptions are reset at shutdown).
void RegisterNavigationTypes()
{
    ::GetMetaClassDescription<NavCam::EnumMode>();
    ::GetMetaClassDescription<NavCam>();
    ::GetMetaClassDescription<Mover>();
}
} // namespace

void NavCam::Install()
{
    // Describes the types for the present run; the registration that follows has the same function
    // called again later.
    RegisterNavigationTypes();
    AddGameTypeRegistration(&RegisterNavigationTypes);
    SetAgentModuleAttach("NavCam", &NavCam::AttachModule);
    SetAgentModuleDefaults("module_nav_cam.prop", &NavCam::Register);
    ChoreInst::SetResetNavCamsHook(&NavCam::ResetAll);
    // Hooks the per-frame pass into the game loop's named step; without it no camera would be
    // updated except through Settle.
    GameLoop::Get().GetUpdateSteps().SetAction("Navigation Camera", [] { NavCam::UpdateAll(); });
}

META_DESCRIBE(NavCam::EnumMode)
{
    DescribeEnumWrapper(b, "NavCam::EnumMode", kNavCamModeValues);
}

namespace
{
// New and Delete go through the "NavCam" pool.
void* NewNavCam() { return new NavCam(); }
void DeleteNavCam(void* pObj) { delete static_cast<NavCam*>(pObj); }
// Builds the object in memory supplied by the caller. DestroyNavCam is its counterpart: it runs
// the destructor but leaves the memory alone, unlike DeleteNavCam.
void ConstructNavCam(void* pObj)
{
    if (pObj)
        new (pObj) NavCam();
}
void CopyConstructNavCam(void* pDest, const void* pSrc)
{
    if (pDest && pSrc)
        new (pDest) NavCam(*static_cast<const NavCam*>(pSrc));
}
void DestroyNavCam(void* pObj)
{
    if (pObj)
        static_cast<NavCam*>(pObj)->~NavCam();
}
constexpr MetaLifecycleTable kNavCamLifecycle = {
    &NewNavCam,
    &DeleteNavCam,
    &ConstructNavCam,
    &CopyConstructNavCam,
    &DestroyNavCam,
    MetaLifecycle<NavCam>::kTable.CastToConcreteObject,
};
} // namespace

META_DESCRIBE(NavCam)
{
    b.Name("NavCam");
    b.Lifecycle(&kNavCamLifecycle);
    MetaClassDescription* pPtr = GetMetaClassDescription<Ptr<PtrBase>>();
    // The agent and the target are links to live objects and are not saved; SetAgent and the
    // lookup in Update set them up again. Settings not listed here, such as the target's name and
    // the time limits, come from the agent's property keys.
    b.MemberAt("mpAgent", MetaMemberOffset(&NavCam::mpAgent), pPtr, MemberFlag_NotSerialized);
    b.Member("mMode", &NavCam::mMode);
    b.Member("mHomePos", &NavCam::mHomePos);
    b.MemberAt("mpTarget", MetaMemberOffset(&NavCam::mpTarget), GetMetaClassDescription<WeakPtr<Agent>>(),
               MemberFlag_NotSerialized);
    b.Member("mTargetOffset", &NavCam::mTargetOffset);
    b.Member("mbMoving", &NavCam::mbMoving);
    b.Member("mhNavCamAnim", &NavCam::mhNavCamAnim);
    b.Member("mAnimationTime", &NavCam::mAnimationTime);
    b.Member("mHorizontalTriggerPercentage", &NavCam::mHorizontalTriggerPercentage);
    b.Member("mVerticalTriggerPercentage", &NavCam::mVerticalTriggerPercentage);
    b.Member("mDampenValue", &NavCam::mDampenValue);
    b.Member("mOrbitPos", &NavCam::mOrbitPos);
    b.Member("mOrbitMax", &NavCam::mOrbitMax);
    b.Member("mOrbitMin", &NavCam::mOrbitMin);
    b.Member("mMinMoveAmount", &NavCam::mMinMoveAmount);
    b.Member("mMinRotateAmount", &NavCam::mMinRotateAmount);
    b.Member("mbOrbitRelative", &NavCam::mbOrbitRelative);
}
