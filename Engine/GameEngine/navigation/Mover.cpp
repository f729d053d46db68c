/*
 * Blends weighted transform tracks into one placement and writes it to the local transform of an
 * agent's node. AddAnimationValue sorts incoming values into three mixers made on first use, and
 * Step evaluates them in turn on top of the running mBase: root motion as a velocity, then the
 * absolute placement, then the layer. A completion callback on each added controller takes its
 * values out again. Update works out the time step and calls Step, unless the mover is disabled or
 * has neither elapsed time nor a dirty flag to act on.
 */
#include "navigation/Mover.h"

#include <cstring>

#include "animation/Animation.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/FunctionBase.h"
#include "core/QuaternionOps.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Meta.h"
#include "platform/FrameClock.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
// Every live mover, in creation order.
struct MoverList
{
    int32_t mCount = 0;
    Mover* mpFirst = nullptr;
    Mover* mpLast = nullptr;
};
MoverList sMovers;

using CompletionCallback = MethodOptimizedImpl<Mover, void (Mover::*)(PlaybackController&)>;

const Symbol& AbsoluteNode()
{
    static const Symbol name("absoluteNode");
    return name;
}
const Symbol& RelativeNode()
{
    static const Symbol name("relativeNode");
    return name;
}
const Symbol& PathDistanceNode()
{
    static const Symbol name("pathDistanceNode");
    return name;
}

bool IsTransformValue(const AnimationValueInterfaceBase* pValue)
{
    return pValue->GetValueMetaClassDescription() == GetMetaClassDescription<Transform>();
}

struct MixedTransform
{
    // The weights below start at 0, so an absent mixer changes nothing in Step: base + (value -
    // base) * 0 is the base again.
    Transform mValue{Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3()};
    Transform mAdditive;
    float mTrans = 0.0f;
    float mRot = 0.0f;
};

MixedTransform Evaluate(AnimationMixerBase* pMixer)
{
    MixedTransform out;
    if (!pMixer)
        return out;
    ComputedValue<Transform> value;
    value.mValue = out.mValue;
    value.mAdditiveValue = Transform();
    // The weights are cleared before the mixer runs, so a mixer that contributes nothing reports
    // 0.
    value.mTransContribution = value.mRotContribution = 0.0f;
    pMixer->ComputeValue(&value, nullptr, 0.0f, kContributionOnes);
    out.mValue = value.mValue;
    out.mAdditive = value.mAdditiveValue;
    out.mTrans = value.mTransContribution;
    out.mRot = value.mRotContribution;
    return out;
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t)
{
    Quaternion result;
    QuaternionSlerp(result, a, b, t);
    return result;
}

bool Differs(const Transform& a, const Transform& b)
{
    // Rotations are compared exactly, but positions count as different only from 0.0001 units
    // apart: a shift of 0.00005 gives 2.5e-9 squared, below 1e-8, and is ignored.
    const bool rotation = a.mRot.x != b.mRot.x || a.mRot.y != b.mRot.y || a.mRot.z != b.mRot.z || a.mRot.w != b.mRot.w;
    return rotation || (a.mTrans - b.mTrans).LengthSquared() >= 1e-8f;
}

// The additive part of a mix applied on top of a placement.
Transform AddAdditive(const Transform& base, const Transform& additive)
{
    // The additive translation is turned by the base rotation first. With a base at (10, 0, 0)
    // turned half round about y, an additive (0, 0, 1) becomes (0, 0, -1) and the result is (10,
    // 0, -1).
    return Transform(base.mRot * additive.mRot, additive.mTrans * base.mRot + base.mTrans);
}
} // namespace

Mover::Mover()
{
    Link();
}

Mover::Mover(const Mover& other)
    : mMoverFlags(other.mMoverFlags), mpAgent(other.mpAgent), mLastApplied(other.mLastApplied),
      mBlendedBase(other.mBlendedBase), mBase(other.mBase), mControllers(other.mControllers)
{
    // The mixers hold the source's entries: a copy starts without any.
    Link();
}

Mover::~Mover()
{
    // Runs while the mixers still exist, and takes this mover's callback off every controller in
    // the set, so that none of them calls a destroyed mover later.
    RemoveAllControllers();
    delete mAbsoluteMixer;
    delete mAbsoluteLayerMixer;
    delete mRelativeMixer;
    mAbsoluteMixer = mAbsoluteLayerMixer = mRelativeMixer = nullptr;
    Unlink();
    mpAgent = nullptr;
}

void Mover::Link()
{
    mpPrevMover = sMovers.mpLast;
    mpNextMover = nullptr;
    if (sMovers.mpLast)
        sMovers.mpLast->mpNextMover = this;
    else
        sMovers.mpFirst = this;
    sMovers.mpLast = this;
    ++sMovers.mCount;
}

void Mover::Unlink()
{
    // A mover without a previous neighbour is the head of the list, and one without a next
    // neighbour is its tail, so the list's own ends move instead.
    if (mpPrevMover)
        mpPrevMover->mpNextMover = mpNextMover;
    else
        sMovers.mpFirst = mpNextMover;
    if (mpNextMover)
        mpNextMover->mpPrevMover = mpPrevMover;
    else
        sMovers.mpLast = mpPrevMover;
    mpPrevMover = mpNextMover = nullptr;
    --sMovers.mCount;
}

int32_t Mover::GetCount()
{
    return sMovers.mCount;
}

Mover* Mover::GetOrCreate(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetOrCreateObjData<Mover>(Symbol());
}

Mover* Mover::Find(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<Mover>(Symbol());
}

void Mover::SetAgent(Ptr<Agent> agent)
{
    // Setting the same agent again does not make the mover dirty. A new one does, so its node is
    // written at the next update even while time stands still.
    if (agent.Get() == mpAgent.Get())
        return;
    mpAgent = agent;
    mMoverFlags |= eMoverFlag_Dirty;
}

void Mover::SetEnabled(bool enabled)
{
    if (enabled)
        mMoverFlags &= ~eMoverFlag_Disabled;
    else
        mMoverFlags |= eMoverFlag_Disabled;
}

bool Mover::AddAnimation(Ptr<PlaybackController> controller, Ptr<Animation>)
{
    // The set check keeps the callback to one per controller, however many times the controller is
    // added. A null controller only marks the mover dirty.
    if (controller && mControllers.find(controller) == mControllers.end())
    {
        controller->mCompleteCallbacks.Add(new CompletionCallback(this, &Mover::OnControllerComplete));
        mControllers.insert(controller);
    }
    mMoverFlags |= eMoverFlag_Dirty;
    return true;
}

bool Mover::AddAnimationValue(Ptr<PlaybackController> controller, AnimationValueInterfaceBase* pValue)
{
    AnimationMixerBase* pTarget = nullptr;
    if (pValue)
    {
        const Symbol& name = pValue->mName;
        const bool relativeController = controller && (controller->mFlags & kControllerRelativeFlag) != 0;
        // "pathDistanceNode" is absolute whatever the controller's flag, while "absoluteNode" from
        // a relative controller goes on to the root motion branch with whatever else that
        // controller plays. Values that are not transforms, or that match neither branch, are left
        // out of the mix, yet the result is still true.
        if ((name == AbsoluteNode() && !relativeController) || name == PathDistanceNode())
        {
            if (IsTransformValue(pValue))
            {
                if (!mAbsoluteMixer)
                    mAbsoluteMixer = CreateAnimationMixerFor(GetMetaClassDescription<Transform>());
                if (!mAbsoluteLayerMixer)
                    mAbsoluteLayerMixer = CreateAnimationMixerFor(GetMetaClassDescription<Transform>());
                pTarget = (pValue->mFlags & kLayerValueFlag) ? mAbsoluteLayerMixer : mAbsoluteMixer;
            }
        }
        else if (relativeController || name == RelativeNode())
        {
            if (IsTransformValue(pValue))
            {
                if (!mRelativeMixer)
                {
                    mRelativeMixer = CreateAnimationMixerFor(GetMetaClassDescription<Transform>());
                    if (mRelativeMixer)
                        mRelativeMixer->mFlags |= 0x40000;
                }
                pTarget = mRelativeMixer;
            }
        }
    }
    if (pTarget)
        pTarget->AddValue(controller.Get(), pValue, nullptr, kContributionOnes, 1);
    mMoverFlags |= eMoverFlag_Dirty;
    return true;
}

void Mover::OnControllerComplete(PlaybackController& controller)
{
    RemoveController(&controller);
}

void Mover::RemoveController(PlaybackController* pController)
{
    if (!pController)
        return;
    for (AnimationMixerBase* pMixer : {mAbsoluteMixer, mAbsoluteLayerMixer, mRelativeMixer})
        if (pMixer)
            pMixer->RemoveValues(pController);
    // A temporary with the same object and method stands for the callback made in AddAnimation, so
    // the mover need not keep that pointer.
    CompletionCallback probe(this, &Mover::OnControllerComplete);
    pController->mCompleteCallbacks.Remove(&probe);
    for (auto it = mControllers.begin(); it != mControllers.end(); ++it)
    {
        if (it->Get() == pController)
        {
            mControllers.erase(it);
            break;
        }
    }
    mMoverFlags |= eMoverFlag_Dirty;
}

void Mover::RemoveAllControllers()
{
    while (!mControllers.empty())
    {
        const size_t before = mControllers.size();
        // This reference keeps the controller alive while RemoveController erases the one held by
        // the set.
        Ptr<PlaybackController> first = *mControllers.begin();
        RemoveController(first.Get());
        // RemoveController returns early on null and erases nothing. Dropping the entry here makes
        // every round shrink the set, so the loop ends.
        if (mControllers.size() == before)
            mControllers.erase(mControllers.begin());
    }
    mMoverFlags |= eMoverFlag_Dirty;
}

void Mover::Update()
{
    if (mMoverFlags & eMoverFlag_Disabled)
        return;
    Agent* pAgent = mpAgent.Get();
    const Scene* pScene = pAgent ? pAgent->GetScene() : nullptr;
    // For example, a frame of 0.04 s at a global scale of 1 in a scene running at 0.5 gives a step
    // of 0.02. Without a scene the last factor is 1.
    const float dt = FrameClock::GetTimeScale() * FrameClock::GetFrameTime() * (pScene ? pScene->mTimeScale : 1.0f);
    if (dt == 0.0f && !(mMoverFlags & eMoverFlag_Dirty))
        return;
    Step(dt);
}

void Mover::ApplyWithoutTime()
{
    if (mMoverFlags & eMoverFlag_Disabled)
        return;
    Step(0.0f);
}

void Mover::Step(float dt)
{
    mMoverFlags &= ~eMoverFlag_Dirty;
    Agent* pAgent = mpAgent.Get();
    Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    if (!pNode)
        return;

    if (mRelativeMixer)
    {
        const MixedTransform relative = Evaluate(mRelativeMixer);
        // Weakens the mixed turn by its weight, starting from no rotation; it only directs the
        // additive translation and does not turn the base.
        const Quaternion turn = Slerp(Quaternion(), relative.mValue.mRot, relative.mRot);
        const Vector3 velocity = relative.mAdditive.mTrans * turn + relative.mValue.mTrans * relative.mTrans;
        // The velocity is in the node's own frame, so the node's rotation brings it into the space
        // of mBase. At (0, 0, 2) and dt 0.05 the base moves 0.1 along the node's z axis; at dt 0
        // it stays.
        mBase.mTrans = mBase.mTrans + (velocity * pNode->GetLocalTransform().mRot) * dt;
    }

    // A node moved from outside since the last write is continued from.
    const Transform node = pNode->GetLocalTransform();
    if (Differs(node, mLastApplied))
        mBase = node;
    const MixedTransform absolute = Evaluate(mAbsoluteMixer);
    // Moves the base part of the way by weight: from 4 towards 10 at 0.25 gives 5.5.
    mBase.mTrans = mBase.mTrans + (absolute.mValue.mTrans - mBase.mTrans) * absolute.mTrans;
    mBase.mRot = mAbsoluteSlerp.Get(mBase.mRot, absolute.mValue.mRot, absolute.mRot);
    mBlendedBase = mBase;
    mBase = AddAdditive(mBase, absolute.mAdditive);

    // The layer works on a copy, so its effect is not carried in mBase into the next step.
    Transform layered = mBase;
    const MixedTransform layer = Evaluate(mAbsoluteLayerMixer);
    layered.mTrans = layered.mTrans + (layer.mValue.mTrans - layered.mTrans) * layer.mTrans;
    layered.mRot = mLayerSlerp.Get(layered.mRot, layer.mValue.mRot, layer.mRot);
    layered = AddAdditive(layered, layer.mAdditive);

    if (Differs(node, layered))
    {
        pNode->SetLocalTransform(layered);
        if (pNode->IsGlobalCurrent())
            pNode->Invalidate();
    }
    // Kept even when the node was close enough to be left alone. The next step compares the node
    // with this to detect an outside move.
    mLastApplied = layered;
}

const Quaternion& Mover::KeptSlerp::Get(const Quaternion& from, const Quaternion& to, float t)
{
    // The bitwise comparison below needs a Quaternion of four floats without padding, whose bytes
    // would be undefined.
    static_assert(sizeof(Quaternion) == 4 * sizeof(float));
    if (mbSet && std::memcmp(&mFrom, &from, sizeof(from)) == 0 && std::memcmp(&mTo, &to, sizeof(to)) == 0 &&
        std::memcmp(&mT, &t, sizeof(t)) == 0)
        return mResult;
    mResult = Slerp(from, to, t);
    mFrom = from;
    mTo = to;
    mT = t;
    mbSet = true;
    return mResult;
}

void Mover::UpdateAll()
{
    for (Mover* p = sMovers.mpFirst; p;)
    {
        // Read before Update, so the walk can go on even if this mover leaves the list during its
        // own update.
        Mover* pNext = p->mpNextMover;
        p->Update();
        p = pNext;
    }
}

META_DESCRIBE(Mover)
{
    b.Name("Mover");
    b.MemberAt("mpAgent", MetaMemberOffset(&Mover::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
}
