/*
 * Walks an agent along a path by acting as an animation whose single placement value it rewrites
 * as the walk proceeds. MoveTo builds the path and a looping controller that plays the mover on
 * the agent; Update then advances the distance travelled and ApplyPlacement turns that distance
 * into position and facing. The speed comes from the agent's forward animation, which the walk
 * animator reports through a callback. Path work goes through a table of function pointers that
 * must be filled first, and SetPath is the one place where a held path is replaced or released.
 */
#include "animation/PathMover.h"

#include "core/Seams.h"
#include <cmath>

#include "animation/AnimationManager.h"
#include "core/FunctionBase.h"
#include "core/QuaternionOps.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Meta.h"
#include "platform/FrameClock.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/WalkAnimator.h"
#include "scene/WalkBoxes.h"

namespace
{
// Slots may be null, so each use tests its slot first; without the path functions MoveTo simply
// returns a null controller.
PathMoverServices sPathMoverServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sPathMoverServicesSeams("PathMoverServices", {
    SEAM_MEMBER(sPathMoverServices, mpCreatePath),
    SEAM_MEMBER(sPathMoverServices, mpDeletePath),
    SEAM_MEMBER(sPathMoverServices, mpFindPath),
    SEAM_MEMBER(sPathMoverServices, mpGetLength),
    SEAM_MEMBER(sPathMoverServices, mpGetPointAt),
    SEAM_MEMBER(sPathMoverServices, mpFindPathTo),
    SEAM_MEMBER(sPathMoverServices, mpGetPathToSettings),
    SEAM_MEMBER(sPathMoverServices, mpRecordWalk),
});

const Symbol& WalkBoxesKey()
{
    static const Symbol key("Walk Animator - Walk Boxes");
    return key;
}

// The walk animator tells its callbacks the address of its forward animation pointer.
class ForwardAnimationCallback final : public MethodOptimizedImpl<PathMover, void (PathMover::*)(Ptr<Animation>)>
{
public:
    explicit ForwardAnimationCallback(PathMover* pMover)
        : MethodOptimizedImpl(pMover, &PathMover::SetForwardAnimation), mpMover(pMover)
    {
    }
    void Call(void* value, MetaClassDescription*) override
    {
        // The value is the address of a pointer, hence the extra dereference. A null animation
        // behind it is passed on and drops the current one.
        if (value)
            mpMover->SetForwardAnimation(Ptr<Animation>(*static_cast<Animation**>(value)));
    }
    // The base's wider calls forward here.
    using MethodOptimizedImpl::Call;

private:
    PathMover* mpMover;
};

// Without an agent or a scene, time runs unscaled.
float SceneTimeScale(const Agent* pAgent)
{
    const Scene* pScene = pAgent ? pAgent->GetScene() : nullptr;
    return pScene ? pScene->mTimeScale : 1.0f;
}
} // namespace

void SetPathMoverServices(const PathMoverServices& services) { sPathMoverServices = services; }

const PathMoverServices& GetPathMoverServices() { return sPathMoverServices; }

PathMover::PathMover()
{
    mpPlacementValue = new SingleValue<Transform>();
    mpPlacementValue->mValue = Transform();
    mpPlacementValue->mName = Symbol("absoluteNode");
    mpPlacementValue->SetKind(eAnimKind_Mover);
    mpPlacementValue->mFlags |= eAnimValue_RuntimeProperty;
    // The animation owns the values added to it, so the destructor does not delete this one.
    AddValue(mpPlacementValue);
}

// The animation base starts empty rather than copied, so that the copy adds its own placement
// value and does not write into the other mover's. The path is not taken over, since both movers
// would then delete it. With no walk animator set, the copy is not registered for forward
// animation changes.
PathMover::PathMover(const PathMover& other)
    : Animation(), Periodic(), mpAgent(other.mpAgent), mpWalkAnimator(nullptr), mpForwardAnimation(other.mpForwardAnimation),
      mbRun(other.mbRun), mbFollowSlope(other.mbFollowSlope), mScale(other.mScale), mSpeed(other.mSpeed),
      mDistanceAlongPath(other.mDistanceAlongPath), mMaxDistanceToTravel(other.mMaxDistanceToTravel),
      mFacing(other.mFacing), mpForwardController(other.mpForwardController), mpForwardValue(other.mpForwardValue)
{
    mpPlacementValue = new SingleValue<Transform>(*other.mpPlacementValue);
    AddValue(mpPlacementValue);
}

PathMover::~PathMover()
{
    if (LiveWalkAnimator())
    {
        // No pointer to the registered callback is kept, so a temporary one bound to the same
        // mover is handed to Remove to identify it.
        ForwardAnimationCallback probe(this);
        mpWalkAnimator->mForwardAnimationCallbacks.Remove(&probe);
    }
    // Must come before the agent is cleared: recording the walked distance looks up its module
    // through the agent.
    SetPath(nullptr);
    mpForwardController = nullptr;
    mpController = nullptr;
    mpForwardAnimation = nullptr;
    mpAgent = nullptr;
}

MetaClassDescription* PathMover::GetMetaClassDescription() const { return ::GetMetaClassDescription<PathMover>(); }

PathMover* PathMover::GetOrCreate(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetOrCreateObjData<PathMover>(Symbol());
}

// The stored pointer is only compared here, not followed, so it may be stale. Callers must use the
// returned pointer or test the result before touching the member.
WalkAnimator* PathMover::LiveWalkAnimator() const
{
    // The agent's node may have destroyed its walk animator (its entry leaves the node's list first).
    return mpWalkAnimator && WalkAnimator::Find(mpAgent.Get()) == mpWalkAnimator ? mpWalkAnimator : nullptr;
}

void* PathMover::FindPathTo()
{
    // Looked up at each use: the node may destroy the module before the mover.
    mpPathTo = sPathMoverServices.mpFindPathTo && mpAgent ? sPathMoverServices.mpFindPathTo(mpAgent.Get()) : nullptr;
    return mpPathTo;
}

void PathMover::SetAgent(Ptr<Agent> agent)
{
    if (agent.Get() == mpAgent.Get())
        return;
    // Done while mpAgent still names the old agent, because the liveness test searches that
    // agent's node.
    if (LiveWalkAnimator())
    {
        ForwardAnimationCallback probe(this);
        mpWalkAnimator->mForwardAnimationCallbacks.Remove(&probe);
    }
    mpAgent = agent;
    if (AnimationManager* pManager = AnimationManager::GetOrCreate(mpAgent.Get()))
        pManager->mpAgent = mpAgent;
    mpWalkAnimator = WalkAnimator::Find(mpAgent.Get());
    if (mpWalkAnimator)
    {
        // The callback reports later changes only, so the current animation is fetched once by
        // hand.
        SetForwardAnimation(Ptr<Animation>(static_cast<Animation*>(mpWalkAnimator->GetWalkAnimation())));
        mpWalkAnimator->mForwardAnimationCallbacks.Add(new ForwardAnimationCallback(this));
    }
    FindPathTo();
}

// The agent's own property wins when its handle yields an object; an absent or unresolved one
// falls back to the boxes of the scene.
WalkBoxes* PathMover::FindWalkBoxes() const
{
    Agent* pAgent = mpAgent.Get();
    if (!pAgent)
        return nullptr;
    if (PropertySet* pProps = pAgent->GetAgentProps())
    {
        if (const Handle<WalkBoxes>* pHandle = pProps->GetKeyValuePointer<Handle<WalkBoxes>>(WalkBoxesKey(), true))
            if (WalkBoxes* pBoxes = static_cast<WalkBoxes*>(pHandle->HandleBase::GetObject()))
                return pBoxes;
    }
    Scene* pScene = pAgent->GetScene();
    return pScene ? static_cast<WalkBoxes*>(pScene->mhWalkBoxes.GetObject()) : nullptr;
}

// Ends the walk in progress, then returns the new walk's controller, or null when no walk can
// start. Until SetPath takes the new path over, each early return has to delete it.
Ptr<PlaybackController> PathMover::MoveTo(const Vector3& destination)
{
    // Read before SetPath clears the path, since it decides on the extra Update at the end.
    const bool wasMoving = mpPath != nullptr;
    SetPath(nullptr);
    Agent* pAgent = mpAgent.Get();
    WalkBoxes* pBoxes = FindWalkBoxes();
    if (!pBoxes || !sPathMoverServices.mpCreatePath || !sPathMoverServices.mpDeletePath || !sPathMoverServices.mpFindPath || !sPathMoverServices.mpGetLength)
        return Ptr<PlaybackController>();
    void* pPath = sPathMoverServices.mpCreatePath(pBoxes);
    if (!pPath)
        return Ptr<PlaybackController>();
    if (void* pPathTo = FindPathTo(); pPathTo && sPathMoverServices.mpGetPathToSettings)
    {
        bool enable = true;
        // Passed by reference with the present limit in it, so the limit survives if the settings
        // leave it alone.
        float maxLength = mMaxDistanceToTravel;
        sPathMoverServices.mpGetPathToSettings(pPathTo, enable, maxLength);
        mMaxDistanceToTravel = maxLength;
        if (!enable)
        {
            sPathMoverServices.mpDeletePath(pPath);
            return Ptr<PlaybackController>();
        }
    }
    Vector3 start;
    if (pAgent->mpNode)
        start = pAgent->mpNode->GetGlobalTransform().mTrans;
    // Written as a negated comparison so that a NaN length is refused along with zero.
    if (!sPathMoverServices.mpFindPath(*pBoxes, start, destination, 0.0f, pPath, 0) || !(sPathMoverServices.mpGetLength(pPath) > 0.0f))
    {
        sPathMoverServices.mpDeletePath(pPath);
        return Ptr<PlaybackController>();
    }
    mpController = Ptr<PlaybackController>(new PlaybackController());
    PlaybackController* c = mpController.Get();
    if (!c)
    {
        sPathMoverServices.mpDeletePath(pPath);
        return Ptr<PlaybackController>();
    }
    c->SetName(Symbol(String(pAgent->GetName() + " - Path mover controller")));
    c->SetScene(pAgent->GetScene());
    c->mFlags |= PlaybackController::eFlagDrift;
    c->SetPriority(WalkAnimator::GetWalkPriority());
    if (AnimationManager* pManager = AnimationManager::GetOrCreate(pAgent))
        pManager->ApplyAnimation(mpController, Ptr<Animation>(this), -1);
    SetPath(pPath);
    // Fills the placement value for distance 0 before the controller plays, so the first
    // evaluation does not see the placement of an earlier walk.
    ApplyPlacement();
    c->SetLength(1.0f);
    // The length of 1 is not the duration of the walk. Looping keeps the controller running until
    // Update finds the path finished.
    c->mFlags |= PlaybackController::eFlagLooping;
    c->Play();
    // A walk redirected midway takes its first step at once instead of standing still until the
    // next update.
    if (wasMoving)
        Update();
    return mpController;
}

// Takes ownership of the path. Passing null ends the walk and kills the controller; passing a path
// resets the distance and keeps the controller, which is why MoveTo can set the controller
// beforehand.
void PathMover::SetPath(void* pPath)
{
    if (mpPath)
    {
        if (mDistanceAlongPath > 0.0f && sPathMoverServices.mpRecordWalk)
            if (void* pPathTo = FindPathTo())
                sPathMoverServices.mpRecordWalk(pPathTo, mDistanceAlongPath);
        if (sPathMoverServices.mpDeletePath)
            sPathMoverServices.mpDeletePath(mpPath);
        mpPath = nullptr;
        if (mpController)
            mpController->Stop();
    }
    mpPath = pPath;
    if (mpPath)
    {
        mDistanceAlongPath = 0.0f;
    }
    else if (mpController)
    {
        // The member is cleared before Kill, so code reached from there finds no controller, while
        // the local reference keeps the object alive for the call.
        Ptr<PlaybackController> controller = mpController;
        mpController = nullptr;
        controller->Kill();
    }
}

void PathMover::SetForwardAnimation(Ptr<Animation> animation)
{
    if (animation.Get() == mpForwardAnimation.Get())
        return;
    if (mpForwardController)
    {
        Ptr<PlaybackController> controller = mpForwardController;
        mpForwardController = nullptr;
        controller->Kill();
    }
    // Points into the old animation, so it is dropped before that animation is released.
    mpForwardValue = nullptr;
    mpForwardAnimation = animation;
    if (!mpForwardAnimation)
        return;
    mpForwardController = Ptr<PlaybackController>(new PlaybackController());
    PlaybackController* c = mpForwardController.Get();
    if (!c)
        return;
    Agent* pAgent = mpAgent.Get();
    c->SetName(Symbol(String((pAgent ? pAgent->GetName() : String()) + " - Path mover forward velocity controller")));
    c->mFlags |= PlaybackController::eFlagLooping;
    c->SetLength(mpForwardAnimation->mLength);
    c->Play();
    c->SetScene(pAgent ? pAgent->GetScene() : nullptr);
    static const Symbol kRelativeNode("relativeNode");
    // Stays null when the animation has no such transform value; Update then falls back to a fixed
    // speed.
    mpForwardValue = mpForwardAnimation
                         ->FindValue(kRelativeNode, ::GetMetaClassDescription<Transform>(), 0, 0)
                         .Get();
}

void PathMover::Update()
{
    const float dt = FrameClock::GetFrameTime() * SceneTimeScale(mpAgent.Get());
    if (!mpPath)
        return;
    const float length = sPathMoverServices.mpGetLength ? sPathMoverServices.mpGetLength(mpPath) : 0.0f;
    // Tested before moving, so the last placement stands for one update before the walk ends. With
    // a limit of 3, a step from 2.9 to 3.1 is cut to 3 and the next update releases the path.
    if (mDistanceAlongPath >= length || mDistanceAlongPath >= mMaxDistanceToTravel)
    {
        SetPath(nullptr);
        return;
    }
    if (mpForwardValue && mpForwardController)
    {
        mpForwardController->SetTime(mpForwardController->mSyncTime + dt);
        WalkAnimator* pWalk = LiveWalkAnimator();
        if (pWalk)
            pWalk->SuspendController(true);
        // Evaluated from an identity base, so the z translation is the forward speed itself. The
        // walk animator's controller is suspended just for this evaluation and resumed through the
        // same pointer.
        const Transform moved = EvaluateForwardValue(Transform(), mpForwardValue, mpForwardController);
        mSpeed = moved.mTrans.z * (mpController ? mpController->GetTotalTimeScale() : 1.0f);
        if (pWalk)
            pWalk->SuspendController(false);
    }
    else
    {
        mSpeed = 1.0f;
    }
    // A speed of 1.5 with a step of 0.02 and a scale of 2 adds 0.06.
    mDistanceAlongPath += mSpeed * dt * mScale;
    if (mDistanceAlongPath > mMaxDistanceToTravel)
        mDistanceAlongPath = mMaxDistanceToTravel;
    // A forward value pointing backwards gives a negative speed; the walk then stops at the start
    // of the path.
    if (mDistanceAlongPath < 0.0f)
        mDistanceAlongPath = 0.0f;
    ApplyPlacement();
}

bool PathMover::IsPathing() const { return mpController && mpController->IsActive(); }

// Measured to the end of the path, not to the travel limit: with length 10 and limit 4, a walk
// halted at 4 still has 6 left.
float PathMover::GetDistanceRemaining() const
{
    if (!mpPath || !sPathMoverServices.mpGetLength)
        return 0.0f;
    return sPathMoverServices.mpGetLength(mpPath) - mDistanceAlongPath;
}

void PathMover::ApplyPlacement()
{
    if (!mpPath || !sPathMoverServices.mpGetPointAt)
        return;
    const Vector3 p0 = sPathMoverServices.mpGetPointAt(mpPath, mDistanceAlongPath);
    // A second point slightly further on gives the direction of the path at this distance.
    const Vector3 p1 = sPathMoverServices.mpGetPointAt(mpPath, mDistanceAlongPath + 0.01f);
    Vector3 d = p1 - p0;
    // Flattened before normalising, so the agent stays upright on slopes.
    if (!mbFollowSlope)
        d.y = 0.0f;
    const float lengthSquared = d.LengthSquared();
    // Dividing by 1 when the points coincide avoids a division by zero; the length test below then
    // keeps the previous facing.
    d = d / (lengthSquared - 1e-20f < 0.0f ? 1.0f : std::sqrt(lengthSquared));
    if (d.Length() > 0.01f)
        mFacing.SetDirection(d);
    Agent* pAgent = mpAgent.Get();
    Quaternion current;
    if (pAgent && pAgent->mpNode)
        current = pAgent->mpNode->GetGlobalTransform().mRot;
    const WalkAnimator* pWalk = LiveWalkAnimator();
    float t = FrameClock::GetFrameTime() * (pWalk ? pWalk->mTurnDampen : kDefaultTurnRate);
    // Capped so that a long frame cannot turn past the target: rate 5 and a frame of 0.02 turn a
    // tenth of the way, while a frame of 0.5 gives 2.5 and is cut to 1.
    if (1.0f - t < 0.0f)
        t = 1.0f;
    QuaternionSlerp(mpPlacementValue->mValue.mRot, current, mFacing, t);
    mpPlacementValue->mValue.mTrans = p0;
}

// Blends one value over a base pose by its own contribution times the controller's. A missing
// value or an inactive controller returns the base unchanged.
Transform PathMover::EvaluateForwardValue(const Transform& base, AnimationValueInterfaceBase* pValue,
                                          const Ptr<PlaybackController>& controller)
{
    if (!pValue || !controller || !controller->IsActive())
        return base;
    ComputedValue<Transform> computed;
    computed.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
    computed.mAdditiveValue = Transform();
    pValue->ComputeValue(&computed, controller.Get(), controller->mSyncTime, kContributionOnes);
    const float w = controller->mEffectiveContribution;
    Transform out;
    // From base z 0 to value z 2, with contribution 1 and weight 0.5, the result is z 1.
    out.mTrans = base.mTrans + (computed.mValue.mTrans - base.mTrans) * (computed.mTransContribution * w);
    base.mRot.Slerp(computed.mValue.mRot, computed.mRotContribution * w, out.mRot);
    // Kept because the next line changes out.mRot, while the additive offset must be turned by the
    // rotation from before the additive part.
    const Quaternion rotation = out.mRot;
    out.mRot = rotation * computed.mAdditiveValue.mRot;
    out.mTrans = out.mTrans + computed.mAdditiveValue.mTrans * rotation;
    return out;
}

META_DESCRIBE(PathMover)
{
    b.Name("PathMover");
    b.template Base<Animation>();
    MetaClassDescription* pPtr = GetMetaClassDescription<Ptr<PtrBase>>();
    // The pointer members share one generic pointer description, so they are registered by offset
    // instead of by their declared types.
    b.MemberAt("mpAgent", MetaMemberOffset(&PathMover::mpAgent), pPtr);
    b.MemberAt("mpPath", MetaMemberOffset(&PathMover::mpPath), pPtr);
    b.MemberAt("mpController", MetaMemberOffset(&PathMover::mpController), pPtr);
    b.Member("mbRun", &PathMover::mbRun);
    b.Member("mScale", &PathMover::mScale);
    b.Member("mSpeed", &PathMover::mSpeed);
    b.Member("mDistanceAlongPath", &PathMover::mDistanceAlongPath);
    b.Member("mMaxDistanceToTravel", &PathMover::mMaxDistanceToTravel);
}
