/*
 * Bends chains of skeleton nodes toward goals and feeds the result back as animated values. A
 * resource starts on an agent, makes an IKAnimatedValue for the nodes it drives and a chain in the
 * instance's shared IK skeleton, then joins the instance's attachment list. A value evaluated
 * without a solution raises mbIKNeedsSolving; RunPass then updates the goals, solves once, copies
 * the solution into the values, applies the pose and clears the solution again. Goals are given in
 * the space of the instance's root node. Chains, attachments and controllers can end in different
 * orders, so the links between them are cut explicitly.
 */
#include "animation/InverseKinematics.h"

#include <cmath>

#include "core/QuaternionOps.h"

#include "Host/animation/IKKit.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "animation/TypedKeyCallback.h"
#include "core/FunctionBase.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

namespace
{
template <class C, class V>
using IKKeyCallback = TypedKeyCallback<C, V>;

// The callback keeps a bare object pointer, so RemoveAllCallbacks(object) must run before the
// object goes; the resources do this in Detach, in StartOnAgent and in their destructor.
template <class C, class V>
void BindKey(PropertySet& set, C* object, const char* key, void (C::*method)(const V&))
{
    set.AddKeyCallback(Symbol(key), new IKKeyCallback<C, V>(object, method));
}

// Removes a controller's IK attachments from the instance when the controller completes.
class AttachmentsDoneCallback final : public FunctionBase
{
public:
    explicit AttachmentsDoneCallback(SkeletonInstance* pInstance) : mpInstance(pInstance) {}
    // Two callbacks are equal when they name the same instance, so a temporary on the stack can
    // find or remove the one registered earlier without keeping a pointer to it.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const AttachmentsDoneCallback*>(other);
        return o && o->mpInstance == mpInstance;
    }
    void* GetTarget() const override { return mpInstance; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override
    {
        if (value)
            SkeletonIK::RemoveControllerAttachments(*mpInstance, static_cast<PlaybackController*>(value));
    }
    using FunctionBase::Call;

private:
    SkeletonInstance* mpInstance;
};

HostIK::Vec3 ToKit(const Vector3& v) { return HostIK::Vec3{v.x, v.y, v.z}; }
HostIK::Quat ToKit(const Quaternion& q) { return HostIK::Quat{q.x, q.y, q.z, q.w}; }
HostIK::Xform ToKit(const Transform& t)
{
    HostIK::Xform x;
    x.mRot = ToKit(t.mRot);
    x.mTrans = ToKit(t.mTrans);
    return x;
}
Vector3 FromKit(const HostIK::Vec3& v) { return Vector3(v.x, v.y, v.z); }
Quaternion FromKit(const HostIK::Quat& q) { return Quaternion(q.x, q.y, q.z, q.w); }


// accumulated ∘ local
Transform Compose(const Transform& a, const Transform& b)
{
    // A vector times a quaternion rotates the vector, so b's translation is turned into a's space
    // before it is added. The order matters: the parent is the left argument.
    return Transform(a.mRot * b.mRot, a.mTrans + b.mTrans * a.mRot);
}

SkeletonInstance* InverseKinematicsSkeletonOf(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol());
}

// The instance's node record whose node is pNode.
SklNodeData* RecordOf(SkeletonInstance& instance, Node* pNode)
{
    if (!pNode)
        return nullptr;
    // Compares node addresses, not names, so a parent outside the instance gives null even if its
    // name matches a bone.
    for (int32_t i = 0; i < instance.mNodes.GetSize(); ++i)
        if (&instance.mNodes[i].mNode == pNode)
            return &instance.mNodes[i];
    return nullptr;
}

// True for one of the animation's values, or a pose gathered from them.
bool HoldsValueOf(const Animation& animation, const AnimationValueInterfaceBase* pValue)
{
    const auto owns = [&animation](const AnimationValueInterfaceBase* p) {
        for (int32_t i = 0; i < animation.mValues.GetSize(); ++i)
            if (p && animation.mValues[i].Get() == p)
                return true;
        return false;
    };
    if (owns(pValue))
        return true;
    if (const auto* pPose = dynamic_cast<const SkeletonPoseCompoundValue*>(pValue))
        for (const DCArray<SkeletonPoseCompoundValue::Entry>* pList : {&pPose->mEntries, &pPose->mAdditiveEntries})
            for (int32_t i = 0; i < pList->GetSize(); ++i)
                if (owns((*pList)[i].mpValue))
                    return true;
    return false;
}

// Takes the controller's mixer entries of the animation's values (and of poses gathered from
// them) out of their mixers; an entry that owns its pose deletes it.
void ReleaseFromMixers(PlaybackController& controller, const Animation& animation)
{
    for (AnimationMixerValueInfo* p = controller.GetFirstMixerEntry(); p;)
    {
        // The next entry is read first because the body may delete p. Before that, the entry has
        // to leave both the mixer's list and the controller's.
        AnimationMixerValueInfo* pNext = p->mpControllerNext;
        if (AnimationMixerBase* pMixer = p->mpMixer; pMixer && HoldsValueOf(animation, p->mpValue))
        {
            bool active = false;
            // The mixer keeps two lists, so the active one is searched, and an entry not found
            // there is removed from the inactive one.
            for (AnimationMixerValueInfo* q = pMixer->mActiveValues.mpHead; q && !active; q = q->mpNext)
                active = q == p;
            (active ? pMixer->mActiveValues : pMixer->mInactiveValues).Remove(p);
            controller.RemoveMixerEntry(p);
            delete p;
            pMixer->MarkNeedsSort();
        }
        p = pNext;
    }
}

constexpr float kFixedSnapDistance2 = 1e-5f;

// The solver settings handed over at every solve, in order.
HostIK::SolverSettings FixedSettings()
{
    HostIK::SolverSettings s;
    s.mPasses = 1;
    s.mbRetryFromRest = false;
    s.mMaxIterations = 10;
    s.mGoalTolerance = 0.001f;
    s.mRelativeTolerance = 1e-5f;
    s.mStepTolerance = 1e-5f;
    s.mDamping = 1e-4f;
    s.mBacktrack = 0.5f;
    s.mRotationWeight = 0.0f;
    return s;
}
} // namespace

// ---- chains and the kit skeleton ----

IKChain::~IKChain() = default;
IKSkeleton::~IKSkeleton() = default;

// The solver's chains refer to bones by their index in this skeleton, so Rebuild refills both
// together.
struct IKSkeleton_OpenTissue::Kit
{
    HostIK::Skeleton mSkeleton;
    HostIK::Solver mSolver;
};

IKChain_OpenTissue::IKChain_OpenTissue(IKSkeleton_OpenTissue* pOwner, const Symbol& endBone, int32_t chainLength,
                                       bool matchRotation)
    : mpOwner(pOwner), mEndBone(endBone), mChainLength(chainLength), mbMatchRotation(matchRotation)
{
}

// A chain can go before its skeleton or after it. Here it unlinks itself from a living owner; the
// skeleton's destructor nulls mpOwner so that a chain deleted later does not reach back.
IKChain_OpenTissue::~IKChain_OpenTissue()
{
    if (mpOwner)
        mpOwner->Unlink(this);
}

IKSkeleton_OpenTissue::IKSkeleton_OpenTissue() : mpKit(new Kit()) {}

IKSkeleton_OpenTissue::~IKSkeleton_OpenTissue()
{
    // Chains still held by resources forget their owner; they delete nothing more.
    for (IKChain_OpenTissue* p = mpFirst; p;)
    {
        IKChain_OpenTissue* next = p->mpNext;
        p->mpOwner = nullptr;
        p->mpPrev = p->mpNext = nullptr;
        p = next;
    }
    delete mpKit;
}

// The caller owns the returned chain and deletes it; the list here merely links it. The matching
// solver chain does not exist yet: mbRebuild makes the next Solve create it.
IKChain* IKSkeleton_OpenTissue::CreateChain(const Symbol& endBone, int32_t chainLength, bool matchRotation)
{
    auto* pChain = new IKChain_OpenTissue(this, endBone, chainLength, matchRotation);
    pChain->mpPrev = mpLast;
    if (mpLast)
        mpLast->mpNext = pChain;
    else
        mpFirst = pChain;
    mpLast = pChain;
    ++mChainCount;
    mbRebuild = true;
    return pChain;
}

void IKSkeleton_OpenTissue::Unlink(IKChain_OpenTissue* pChain)
{
    if (pChain->mpPrev)
        pChain->mpPrev->mpNext = pChain->mpNext;
    else if (mpFirst == pChain)
        mpFirst = pChain->mpNext;
    if (pChain->mpNext)
        pChain->mpNext->mpPrev = pChain->mpPrev;
    else if (mpLast == pChain)
        mpLast = pChain->mpPrev;
    pChain->mpPrev = pChain->mpNext = nullptr;
    pChain->mpOwner = nullptr;
    --mChainCount;
    // The solver still holds the removed chain, and the other chains keep their old indices into
    // it, until the next Solve rebuilds.
    mbRebuild = true;
}

// Adds a node's ancestors before the node itself by recursion, since a kit bone names its parent
// by index. Bones already present are reused, so two chains that share an ancestor share its bone.
// A parent without a record in this instance maps to bone 0, which is why Rebuild adds the root
// first. A node with no skeleton entry gets the default rest pose and limits.
int32_t IKSkeleton_OpenTissue::EnsureBone(SkeletonInstance* pInstance, SklNodeData* pNode)
{
    HostIK::Skeleton& kit = mpKit->mSkeleton;
    const int32_t existing = kit.FindBone(pNode->mNode.GetName().GetCRC());
    if (existing >= 0)
        return existing;
    int32_t parent = 0; // the root bone
    if (SklNodeData* pParent = RecordOf(*pInstance, pNode->mNode.GetParent()))
        parent = EnsureBone(pInstance, pParent);
    HostIK::Xform rest;
    HostIK::JointLimits limits;
    Skeleton* pSkeleton = pInstance->mpSkeleton;
    const int32_t entry = pSkeleton ? pSkeleton->FindEntryIndex(pNode->mNode.GetName()) : -1;
    if (entry >= 0)
    {
        const Skeleton::Entry& e = pSkeleton->mEntries[entry];
        rest.mRot = ToKit(e.mLocalQuat);
        rest.mTrans = ToKit(e.mLocalPos);
        const BoneContraints& c = e.mConstraints;
        limits.mType = c.mBoneType == BoneContraints::eBoneType_Hinge ? HostIK::JointType::Hinge : HostIK::JointType::Ball;
        limits.mHingeAxis = ToKit(c.mHingeAxis);
        for (int i = 0; i < 3; ++i)
        {
            limits.mMin[i] = c.mAxisRange[i].min;
            limits.mMax[i] = c.mAxisRange[i].max;
        }
    }
    return kit.AddBone(pNode->mNode.GetName().GetCRC(), parent, rest, limits, ToKit(pNode->mNode.GetLocalTransform()),
                       IsReverseBendJoint(&pNode->mNode));
}

void IKSkeleton_OpenTissue::Rebuild(SkeletonInstance* pInstance)
{
    HostIK::Skeleton& kit = mpKit->mSkeleton;
    kit.Clear();
    const Symbol rootName = pInstance->mpRootNode ? pInstance->mpRootNode->GetName() : Symbol();
    // The root bone is added with an identity transform and no parent, which makes the kit's world
    // space the root node's space; goals have to be given in it.
    kit.AddBone(rootName.GetCRC(), -1, HostIK::Xform{}, HostIK::JointLimits{}, HostIK::Xform{}, false);
    for (IKChain_OpenTissue* p = mpFirst; p; p = p->mpNext)
        if (SklNodeData* pEnd = pInstance->FindNode(p->mEndBone))
            EnsureBone(pInstance, pEnd);
    kit.UpdateWorld();
    mpKit->mSolver.Init(kit);
    for (IKChain_OpenTissue* p = mpFirst; p; p = p->mpNext)
    {
        const int32_t end = kit.FindBone(p->mEndBone.GetCRC());
        int32_t top = end;
        // Climbs at most mChainLength - 1 parents, so a length of 3 spans the end bone and two
        // above it, or fewer if the root comes first. An end bone that was not found gives top 0
        // and end -1; Solve makes no end corrections for such a chain.
        for (int32_t i = 1; top >= 0 && i < p->mChainLength; ++i)
        {
            const int32_t up = kit.GetBone(top).mParent;
            if (up < 0)
                break;
            top = up;
        }
        if (top < 0)
            top = 0;
        p->mKitChain = mpKit->mSolver.AddChain(top, end);
    }
    mbRebuild = false;
}

// The order is fixed: refresh the kit bones from the nodes, hand over the goals, solve, then
// correct the end bones. World transforms are recomputed before the solve because the locals have
// changed, and again after the corrections. The result stays in the kit until GetSolvedTransform
// reads it.
void IKSkeleton_OpenTissue::Solve(SkeletonInstance* pInstance)
{
    if (!pInstance)
        return;
    if (mbRebuild)
        Rebuild(pInstance);
    if (pInstance->mpRootNode)
        pInstance->mpRootNode->UpdateGlobalTransform();
    HostIK::Skeleton& kit = mpKit->mSkeleton;
    for (int32_t b = 0; b < kit.GetBoneCount(); ++b)
    {
        HostIK::Bone& bone = kit.GetBone(b);
        for (int32_t i = 0; i < pInstance->mNodes.GetSize(); ++i)
        {
            SklNodeData& node = pInstance->mNodes[i];
            if (node.mNode.GetName().GetCRC() != bone.mName)
                continue;
            const Transform& local = node.mNode.GetLocalTransform();
            bone.mLocal.mTrans = ToKit(local.mTrans);
            // Nodes driven by IK keep the rotation of the previous solve, so the solver continues
            // from there; the translations, and the rotations of the other nodes, follow the
            // current pose.
            if (!(node.mPoseFlags & SklNodeData::eSklNodeIK))
                bone.mLocal.mRot = ToKit(local.mRot);
            break;
        }
    }
    for (IKChain_OpenTissue* p = mpFirst; p; p = p->mpNext)
    {
        if (p->mKitChain < 0 || p->mKitChain >= mpKit->mSolver.GetChainCount())
            continue;
        HostIK::Chain& chain = mpKit->mSolver.GetChain(p->mKitChain);
        chain.mGoalPosition = ToKit(p->mGoal.mTrans);
        chain.mGoalRotation = ToKit(p->mGoal.mRot);
        if (p->mbReset)
        {
            // A reset drops that carried-over rotation: from the end bone up to the chain's root,
            // the bones take their node's current local transform.
            for (int32_t b = chain.mEnd; b >= 0; b = kit.GetBone(b).mParent)
            {
                HostIK::Bone& bone = kit.GetBone(b);
                for (int32_t i = 0; i < pInstance->mNodes.GetSize(); ++i)
                    if (pInstance->mNodes[i].mNode.GetName().GetCRC() == bone.mName)
                    {
                        bone.mLocal = ToKit(pInstance->mNodes[i].mNode.GetLocalTransform());
                        break;
                    }
                if (b == chain.mRoot)
                    break;
            }
            p->mbReset = false;
        }
    }
    kit.UpdateWorld();
    mpKit->mSolver.Solve(FixedSettings());
    for (IKChain_OpenTissue* p = mpFirst; p; p = p->mpNext)
    {
        if (p->mKitChain < 0 || p->mKitChain >= mpKit->mSolver.GetChainCount())
            continue;
        const HostIK::Chain& chain = mpKit->mSolver.GetChain(p->mKitChain);
        if (chain.mEnd < 0)
            continue;
        HostIK::Bone& end = kit.GetBone(chain.mEnd);
        const Quaternion parentWorld = end.mParent >= 0 ? FromKit(kit.GetBone(end.mParent).mWorld.mRot) : Quaternion();
        if (p->mbMatchRotation)
        {
            const Quaternion L = FromKit(end.mLocal.mRot), W = FromKit(end.mWorld.mRot);
            // World is parent times local, so the parent's inverse is L times the inverse of W,
            // and multiplying that by the goal gives the local rotation that turns the end bone to
            // the goal's rotation. With an unrotated parent, L equals W and the result is the
            // goal's rotation itself.
            end.mLocal.mRot = ToKit(QuaternionNormalizedOrIdentity(L * W.Conjugate() * p->mGoal.mRot));
        }
        const Vector3 diff = p->mGoal.mTrans - FromKit(end.mWorld.mTrans);
        // The limit is a squared distance: a gap of 0.002 has the square 4e-6 and is closed, while
        // a gap of 0.01 has 1e-4 and is left as it is.
        if (diff.LengthSquared() < kFixedSnapDistance2)
        {
            // The difference is in the root's space; the local translation is in the parent's.
            end.mLocal.mTrans = ToKit(FromKit(end.mLocal.mTrans) + diff * parentWorld.Conjugate());
        }
    }
    kit.UpdateWorld();
}

bool IKSkeleton_OpenTissue::GetSolvedTransform(const Symbol& bone, Transform& out)
{
    const int32_t b = mpKit->mSkeleton.FindBone(bone.GetCRC());
    if (b < 0)
        return false;
    const HostIK::Bone& kb = mpKit->mSkeleton.GetBone(b);
    // Gives the transform relative to the parent bone, not in root space. An unknown bone returns
    // earlier and leaves out untouched.
    out = Transform(FromKit(kb.mLocal.mRot), FromKit(kb.mLocal.mTrans));
    return true;
}

float IKSkeleton_OpenTissue::GetChainError(const IKChain_OpenTissue* pChain) const
{
    if (!pChain || pChain->mKitChain < 0 || pChain->mKitChain >= mpKit->mSolver.GetChainCount())
        return -1.0f;
    return mpKit->mSolver.GetChain(pChain->mKitChain).mError;
}

// ---- the animated value ----

MetaClassDescription* IKAnimatedValue::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<Transform>();
}

void IKAnimatedValue::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    // A value without a solution asks for a solve and contributes nothing this time, because its
    // weight is 0. After ReadSolution the weight is 1, and the same method delivers the solved
    // transform with the caller's contribution.
    if (mSolvedWeight == 0.0f && mpOwner && mpOwner->GetSkeletonInstance())
        mpOwner->GetSkeletonInstance()->mbIKNeedsSolving = true;
    if (!pOut)
        return;
    auto& out = *static_cast<ComputedValue<Transform>*>(pOut);
    const float c = pContribution ? pContribution[0] : 1.0f;
    out.mValue = mSolvedTransform;
    out.mTransContribution = c * mSolvedWeight;
    out.mRotContribution = c * mSolvedWeight;
    out.mAdditiveMix = 1.0f - mSolvedWeight;
}

MetaClassDescription* IKAnimatedValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<IKAnimatedValue>();
}

// ---- the resources ----

InverseKinematicsBase::~InverseKinematicsBase()
{
    if (SkeletonInstance* pInstance = mpSkeletonInstance.Get())
    {
        // Still listed: leave the list (and the instance's mixers keep none of our values).
        pInstance->RemoveController(mpController.Get());
        // If this object is still listed, the call ends in Detach, which already deletes the chain
        // and unhooks the properties; the steps below cover the case where it is not.
        SkeletonIK::RemoveAttachment(*pInstance, this);
    }
    if (mpResourceProps)
        mpResourceProps->RemoveAllCallbacks(this);
    delete mpChain;
    mpChain = nullptr;
}

MetaClassDescription* InverseKinematicsBase::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<InverseKinematicsBase>();
}

// The value carries the bone's name, by which ReadSolution looks up the solved bone and
// MarkIKNodes finds the node to flag.
void InverseKinematicsBase::AddIKValue(const Symbol& bone)
{
    auto* pValue = new IKAnimatedValue(this);
    pValue->mName = bone;
    pValue->SetKind(3);
    pValue->mFlags |= eAnimValue_NoNameCollection;
    mAnimation.AddValue(pValue);
}

// The order matters: BindProperties delivers the settings and builds the chain and the values, so
// the animation has them when it starts, and AddIKAttachment comes last because it flags the nodes
// of those values. An agent without a skeleton also returns 1, with the old values and chain
// already gone.
int32_t InverseKinematicsBase::StartOnAgent(const ProceduralStartInfo& info)
{
    // An earlier playback that still mixes our values lets go of them: they are destroyed here.
    if (PlaybackController* pEarlier = mpController.Get())
        ReleaseFromMixers(*pEarlier, mAnimation);
    mAnimation.ClearValues();
    delete mpChain;
    mpChain = nullptr;
    SkeletonInstance* pInstance = InverseKinematicsSkeletonOf(info.mpAgent);
    if (!pInstance)
        return 1;
    // When the resource moves to another instance it leaves the old one first, since that
    // instance's IK skeleton may go with its last attachment. The removal ends in Detach, which
    // nulls the controller and properties, so they are set after it.
    if (mpSkeletonInstance && mpSkeletonInstance.Get() != pInstance)
        SkeletonIK::RemoveAttachment(*mpSkeletonInstance, this);
    mpSkeletonInstance = pInstance;
    mpController = info.mpController;
    if (mpResourceProps)
        mpResourceProps->RemoveAllCallbacks(this);
    mpResourceProps = info.mpResourceProps;
    BindProperties();
    ProceduralStart::StartAnimation(info, &mAnimation);
    SkeletonIK::AddIKAttachment(*pInstance, this);
    return 1;
}

int32_t InverseKinematicsBase::MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                            void* pUserData)
{
    const ProceduralChoreServices& services = GetProceduralChoreServices();
    ProceduralStartInfo info;
    if (!pObj || !services.mpReadStartInfo || !services.mpReadStartInfo(pUserData, info))
        return 0;
    info.mpRecord = pUserData;
    return static_cast<InverseKinematicsBase*>(pObj)->StartOnAgent(info);
}

void InverseKinematicsBase::PrepareSolve()
{
    UpdateChainGoal();
    // Time running backwards, as when playback wraps from 2.0 to 0.1, means the last solution
    // belongs to another moment, so the chain is reset. Without a controller the time counts as 0.
    const float now = mpController ? mpController->mTime : 0.0f;
    if (mLastTime > now && mpChain)
        mpChain->Reset();
    mLastTime = now;
}

void InverseKinematicsBase::ReadSolution()
{
    SkeletonInstance* pInstance = mpSkeletonInstance.Get();
    IKSkeleton* pIK = pInstance ? pInstance->mpIKSkeleton : nullptr;
    if (!pIK)
        return;
    for (int32_t i = 0; i < mAnimation.mValues.GetSize(); ++i)
    {
        auto* pValue = static_cast<IKAnimatedValue*>(mAnimation.mValues[i].Get());
        Transform solved;
        // A bone the kit does not know leaves its value at weight 0, so it contributes nothing to
        // the pose.
        if (!pValue || !pIK->GetSolvedTransform(pValue->mName, solved))
            continue;
        pValue->mSolvedWeight = 1.0f;
        if (SklNodeData* pNode = pInstance->FindNode(pValue->mName))
        {
            const Vector3& s = pNode->mTranslationScale;
            solved.mTrans = Vector3(solved.mTrans.x / s.x, solved.mTrans.y / s.y, solved.mTrans.z / s.z) *
                            pNode->mTranslationRotation.Conjugate();
        }
        pValue->mSolvedTransform = solved;
    }
}

// Weight 0 makes the next evaluation of a value ask for a new solve.
void InverseKinematicsBase::ClearSolution()
{
    for (int32_t i = 0; i < mAnimation.mValues.GetSize(); ++i)
        if (auto* pValue = static_cast<IKAnimatedValue*>(mAnimation.mValues[i].Get()))
            pValue->mSolvedWeight = 0.0f;
}

void InverseKinematicsBase::Detach()
{
    ClearTargetLinks();
    if (mpResourceProps)
        mpResourceProps->RemoveAllCallbacks(this);
    mpResourceProps = nullptr;
    // The chain belongs to the instance's IK skeleton, which may go with the last attachment.
    delete mpChain;
    mpChain = nullptr;
    mpSkeletonInstance = nullptr;
    mpController = nullptr;
}

// Sets flags but does not clear them. RemoveMatching wipes the flags first and lets the remaining
// attachments mark again, since two attachments can drive the same node.
void InverseKinematicsBase::MarkIKNodes()
{
    SkeletonInstance* pInstance = mpSkeletonInstance.Get();
    if (!pInstance)
        return;
    for (int32_t i = 0; i < mAnimation.mValues.GetSize(); ++i)
        if (AnimationValueInterfaceBase* pValue = mAnimation.mValues[i].Get())
            if (SklNodeData* pNode = pInstance->FindNode(pValue->mName))
                pNode->mPoseFlags |= SklNodeData::eSklNodeIK;
}

InverseKinematics::~InverseKinematics() { mTargetLinks.Clear(); }

MetaClassDescription* InverseKinematics::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<InverseKinematics>();
}

void InverseKinematics::BindProperties()
{
    if (mpResourceProps)
    {
        BindKey(*mpResourceProps, this, "Target Node", &InverseKinematics::SetTargetNode);
        BindKey(*mpResourceProps, this, "Chain Length", &InverseKinematics::SetChainLength);
        BindKey(*mpResourceProps, this, "Match Rotation", &InverseKinematics::SetMatchRotation);
        // Delivers the current settings through the callbacks just added, so BuildChain below
        // works with them and not with earlier values.
        mpResourceProps->CallAllCallbacks(this);
    }
    BuildChain();
}

// Walks from the target node up through its parents in the instance. A link is made for each node
// on the way, since the goal needs the full path, but IK values for the first mChainLength alone:
// a path of 5 nodes with length 2 gives 5 links and 2 values. Without a target animation or an
// instance no chain is made, and UpdateChainGoal then does nothing.
void InverseKinematics::BuildChain()
{
    mTargetLinks.Clear();
    Animation* pTarget = mhTargetAnimation.GetObject();
    SkeletonInstance* pInstance = mpSkeletonInstance.Get();
    if (!pTarget || !pInstance)
        return;
    Skeleton* pSkeleton = pInstance->mpSkeleton;
    int32_t made = 0;
    for (SklNodeData* pNode = pInstance->FindNode(mTargetNode); pNode;)
    {
        const Symbol name = pNode->mNode.GetName();
        Ptr<AnimationValueInterfaceBase> value = pTarget->FindValue(name, ::GetMetaClassDescription<Transform>(), 0, 0);
        if (!value)
        {
            auto* pMade = new KeyframedValue<Transform>();
            pMade->mName = name;
            pMade->SetKind(3);
            if (pTarget->AddValue(pMade))
                value = pMade;
        }
        IKTargetLink* pLink = mTargetLinks.AddDefault();
        pLink->mpValue = value.Get();
        pLink->mpNode = pNode;
        const int32_t entry = pSkeleton ? pSkeleton->FindEntryIndex(name) : -1;
        if (entry >= 0)
            pLink->mRestLocal = Transform(pSkeleton->mEntries[entry].mLocalQuat, pSkeleton->mEntries[entry].mLocalPos);
        if (made < mChainLength)
        {
            AddIKValue(name);
            ++made;
        }
        Node* pParent = pNode->mNode.GetParent();
        pNode = pParent ? pInstance->FindNode(pParent->GetName()) : nullptr;
    }
    mpChain = SkeletonIK::GetIKSkeleton(*pInstance)->CreateChain(mTargetNode, mChainLength, mbMatchRotation);
}

// Evaluates the target animation at the controller's time and composes the link transforms into
// the end bone's place relative to the root. Links are stored end first, so the loop runs
// backwards, parent before child. Two unrotated links that each move 1 along x give a goal at x =
// 2.
void InverseKinematics::UpdateChainGoal()
{
    if (!mpChain)
        return;
    PlaybackController* pController = mpController.Get();
    const float time = pController ? pController->mTime : 0.0f;
    Transform acc;
    for (int32_t i = mTargetLinks.GetSize() - 1; i >= 0; --i)
    {
        const IKTargetLink& link = mTargetLinks[i];
        Transform local = link.mRestLocal;
        if (link.mpValue)
        {
            ComputedValue<Transform> rec;
            rec.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
            rec.mAdditiveValue = Transform();
            link.mpValue->ComputeValue(&rec, pController, time, kContributionOnes);
            // The rotation as evaluated; only one too short to turn anything (an empty track's
            // zero) stands for the identity, which would otherwise zero every rotation below it.
            const Quaternion vr = Dot(rec.mValue.mRot, rec.mValue.mRot) - 1e-20f < 0.0f ? Quaternion::Identity()
                                                                                     : rec.mValue.mRot;
            // The additive part is applied in the space of the main value, the same rule as in
            // Compose.
            local = Transform(vr * rec.mAdditiveValue.mRot, rec.mValue.mTrans + rec.mAdditiveValue.mTrans * vr);
            if (link.mpNode)
            {
                const Vector3& s = link.mpNode->mTranslationScale;
                local.mTrans = Vector3(s.x * local.mTrans.x, s.y * local.mTrans.y, s.z * local.mTrans.z) *
                               link.mpNode->mTranslationRotation;
            }
        }
        acc = Compose(acc, local);
    }
    mpChain->SetGoal(acc);
}

int32_t InverseKinematics::MetaOperation_GetLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pUserData)
        return eMetaOp_Fail;
    auto* pIK = static_cast<InverseKinematics*>(pObj);
    Animation* pTarget = pIK ? pIK->mhTargetAnimation.GetObject() : nullptr;
    *static_cast<float*>(pUserData) = pTarget ? pTarget->mLength : 1.0f;
    return eMetaOp_Succeed;
}

// The keys here have to match those bound in BindProperties by spelling and value type; change
// them in both places.
void InverseKinematics::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Target Node"), Symbol("root"));
    set.SetKeyValue(Symbol("Chain Length"), int32_t(1));
    set.SetKeyValue(Symbol("Match Rotation"), false);
}

InverseKinematicsAttach::~InverseKinematicsAttach() = default;

MetaClassDescription* InverseKinematicsAttach::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<InverseKinematicsAttach>();
}

void InverseKinematicsAttach::BindProperties()
{
    if (mpResourceProps)
    {
        BindKey(*mpResourceProps, this, "Target Node", &InverseKinematicsAttach::SetTargetNode);
        BindKey(*mpResourceProps, this, "Chain Length", &InverseKinematicsAttach::SetChainLength);
        BindKey(*mpResourceProps, this, "Attach Agent", &InverseKinematicsAttach::SetAttachAgent);
        BindKey(*mpResourceProps, this, "Attach Node", &InverseKinematicsAttach::SetAttachNode);
        mpResourceProps->CallAllCallbacks(this);
    }
    BuildChain();
}

// The goal comes from a node in the scene, so no target links are needed. At most mChainLength
// nodes get values, and fewer if the parents run out first.
void InverseKinematicsAttach::BuildChain()
{
    SkeletonInstance* pInstance = mpSkeletonInstance.Get();
    if (!pInstance)
        return;
    int32_t made = 0;
    for (SklNodeData* pNode = pInstance->FindNode(mTargetNode); pNode && made < mChainLength; ++made)
    {
        AddIKValue(pNode->mNode.GetName());
        Node* pParent = pNode->mNode.GetParent();
        pNode = pParent ? pInstance->FindNode(pParent->GetName()) : nullptr;
    }
    mpChain = SkeletonIK::GetIKSkeleton(*pInstance)->CreateChain(mTargetNode, mChainLength, false);
}

// Brings the attach node's world transform into the root's space by taking off the root's
// translation and then its rotation. With an unrotated root at (10, 0, 0) and the node at (12, 0,
// 0), the goal position is (2, 0, 0). If the agent, the node or the root is missing, the chain
// keeps its earlier goal.
void InverseKinematicsAttach::UpdateChainGoal()
{
    SkeletonInstance* pInstance = mpSkeletonInstance.Get();
    if (!mpChain || !pInstance)
        return;
    static const Symbol kDefault("default");
    Ptr<Agent> agent = mAttachAgent == kDefault ? pInstance->mpAgent : Agent::FindAgent(mAttachAgent);
    if (!agent)
        return;
    Node* pNode = nullptr;
    Ptr<Node> held;
    if (mAttachNode == kDefault)
        pNode = agent->mpNode.Get();
    else
    {
        // The local reference keeps the node alive until its transform has been read below.
        held = agent->GetSkeletonNode(mAttachNode);
        pNode = held.Get();
    }
    if (!pNode || !pInstance->mpRootNode)
        return;
    const Transform R = pInstance->mpRootNode->GetGlobalTransform();
    const Transform A = pNode->GetGlobalTransform();
    const Quaternion rInv = R.mRot.Conjugate();
    mpChain->SetGoal(Transform(rInv * A.mRot, (A.mTrans - R.mTrans) * rInv));
}

int32_t InverseKinematicsAttach::MetaOperation_GetLength(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pUserData)
        return eMetaOp_Fail;
    *static_cast<float*>(pUserData) = 1.0f;
    return eMetaOp_Succeed;
}

void InverseKinematicsAttach::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Target Node"), Symbol("root"));
    set.SetKeyValue(Symbol("Chain Length"), int32_t(1));
    set.SetKeyValue(Symbol("Attach Agent"), Symbol("default"));
    set.SetKeyValue(Symbol("Attach Node"), Symbol("default"));
}

void RegisterInverseKinematicsModules()
{
    SetAgentModuleDefaults("module_inversekinematics.prop", &InverseKinematics::WriteModuleDefaults);
    SetAgentModuleDefaults("module_inversekinematicsattach.prop", &InverseKinematicsAttach::WriteModuleDefaults);
}

// ---- the skeleton instance's side ----

namespace SkeletonIK
{
// Made on first use and deleted with the last attachment, so callers must not keep the pointer
// beyond that.
IKSkeleton* GetIKSkeleton(SkeletonInstance& instance)
{
    if (!instance.mpIKSkeleton)
    {
        instance.mpIKSkeleton = new IKSkeleton_OpenTissue();
        instance.mpIKSkeleton->SetSkeletonInstance(&instance);
    }
    return instance.mpIKSkeleton;
}

// Appends the attachment at the tail; one already listed is left as it is. A controller gets one
// completion callback per instance, however many attachments it has there, and the probe finds an
// existing one by equality.
void AddIKAttachment(SkeletonInstance& instance, InverseKinematicsBase* pAttachment)
{
    for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p; p = p->mpNextAttachment)
        if (p == pAttachment)
            return;
    pAttachment->mpPrevAttachment = instance.mpLastIKAttachment;
    pAttachment->mpNextAttachment = nullptr;
    if (instance.mpLastIKAttachment)
        instance.mpLastIKAttachment->mpNextAttachment = pAttachment;
    else
        instance.mpFirstIKAttachment = pAttachment;
    instance.mpLastIKAttachment = pAttachment;
    ++instance.mIKAttachmentCount;
    pAttachment->MarkIKNodes();
    if (PlaybackController* pController = pAttachment->GetController())
    {
        AttachmentsDoneCallback probe(&instance);
        if (!pController->mCompleteCallbacks.Contains(&probe))
            pController->mCompleteCallbacks.Add(new AttachmentsDoneCallback(&instance));
    }
}

namespace
{
void Unlist(SkeletonInstance& instance, InverseKinematicsBase* p)
{
    if (p->mpPrevAttachment)
        p->mpPrevAttachment->mpNextAttachment = p->mpNextAttachment;
    else
        instance.mpFirstIKAttachment = p->mpNextAttachment;
    if (p->mpNextAttachment)
        p->mpNextAttachment->mpPrevAttachment = p->mpPrevAttachment;
    else
        instance.mpLastIKAttachment = p->mpPrevAttachment;
    p->mpPrevAttachment = p->mpNextAttachment = nullptr;
    --instance.mIKAttachmentCount;
}
} // namespace

namespace
{
// Takes matching attachments off the list and detaches them; then the IK nodes are marked
// again, and the IK skeleton goes with the last attachment.
void RemoveMatching(SkeletonInstance& instance, PlaybackController* pController, InverseKinematicsBase* pOnly)
{
    bool any = false;
    for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p;)
    {
        InverseKinematicsBase* next = p->mpNextAttachment;
        if (pOnly ? p == pOnly : p->GetController() == pController)
        {
            Unlist(instance, p);
            if (PlaybackController* c = p->GetController())
            {
                bool others = false;
                // p has already been unlisted, so this looks at the other attachments; the shared
                // callback must stay while one of them still uses the controller.
                for (InverseKinematicsBase* q = instance.mpFirstIKAttachment; q; q = q->mpNextAttachment)
                    others = others || q->GetController() == c;
                if (!others)
                {
                    AttachmentsDoneCallback probe(&instance);
                    c->mCompleteCallbacks.Remove(&probe);
                }
            }
            p->Detach();
            any = true;
        }
        p = next;
    }
    if (!any)
        return;
    for (int32_t i = 0; i < instance.mNodes.GetSize(); ++i)
        instance.mNodes[i].mPoseFlags &= ~uint32_t(SklNodeData::eSklNodeIK);
    for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p; p = p->mpNextAttachment)
        p->MarkIKNodes();
    if (!instance.mpFirstIKAttachment)
    {
        // The removed attachments deleted their chains in Detach, which needs the IK skeleton to
        // unlink them, so the skeleton goes after them.
        delete instance.mpIKSkeleton;
        instance.mpIKSkeleton = nullptr;
    }
}
} // namespace

void RemoveControllerAttachments(SkeletonInstance& instance, PlaybackController* pController)
{
    // Without this test a null controller would match the attachments that have no controller.
    if (pController)
        RemoveMatching(instance, pController, nullptr);
}

void RemoveAttachment(SkeletonInstance& instance, InverseKinematicsBase* pAttachment)
{
    if (pAttachment)
        RemoveMatching(instance, nullptr, pAttachment);
}

// Takes the head off until the list is empty, so the loop holds no pointer across Detach. The
// callbacks must go too: they keep a bare pointer to the instance and would otherwise use it when
// a controller completes later. The node flags are not changed here.
void Release(SkeletonInstance& instance)
{
    while (InverseKinematicsBase* p = instance.mpFirstIKAttachment)
    {
        Unlist(instance, p);
        if (PlaybackController* c = p->GetController())
        {
            AttachmentsDoneCallback probe(&instance);
            c->mCompleteCallbacks.Remove(&probe);
        }
        p->Detach();
    }
    delete instance.mpIKSkeleton;
    instance.mpIKSkeleton = nullptr;
}

// Goals are brought up to date for the whole list before the one solve, because the chains share a
// kit skeleton. The solution has weight for ApplyPose and is cleared right after it, so a later
// evaluation asks again. The request flag is read once at the start to keep these steps paired.
// Without an IK skeleton nothing happens, ApplyPose included.
void RunPass(SkeletonInstance& instance)
{
    IKSkeleton* pIK = instance.mpIKSkeleton;
    if (!pIK)
        return;
    const bool solve = instance.mbIKNeedsSolving;
    if (solve)
    {
        for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p; p = p->mpNextAttachment)
            p->PrepareSolve();
        pIK->Solve(&instance);
        for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p; p = p->mpNextAttachment)
            p->ReadSolution();
    }
    instance.ApplyPose(true);
    if (solve)
        for (InverseKinematicsBase* p = instance.mpFirstIKAttachment; p; p = p->mpNextAttachment)
            p->ClearSolution();
    instance.mbIKNeedsSolving = false;
}
} // namespace SkeletonIK

// ---- descriptions ----

META_DESCRIBE(InverseKinematicsBase)
{
    b.Name("InverseKinematicsBase");
    b.Flags(TypeFlag_NotSerialized);
    b.Lifecycle(&MetaLifecycleAbstract<InverseKinematicsBase>::kTable);
}

META_DESCRIBE(InverseKinematics)
{
    b.Name("InverseKinematics");
    b.Extension("ik");
    b.template Base<InverseKinematicsBase>();
    // Of the settings, just the target animation is described as a member; node, length and
    // rotation matching arrive through the properties at start.
    b.Member("mhTargetAnimation", &InverseKinematics::mhTargetAnimation);
    b.Operation(eMetaOp11, &InverseKinematics::MetaOperation_GetLength);
    b.Operation(eMetaOp3, &InverseKinematicsBase::MetaOperation_AddToChoreInst);
}

META_DESCRIBE(InverseKinematicsAttach)
{
    b.Name("InverseKinematicsAttach");
    b.template Base<InverseKinematicsBase>();
    b.Operation(eMetaOp11, &InverseKinematicsAttach::MetaOperation_GetLength);
    b.Operation(eMetaOp3, &InverseKinematicsBase::MetaOperation_AddToChoreInst);
}

META_DESCRIBE(IKAnimatedValue)
{
    b.Name("IKAnimatedValue");
    b.template Base<AnimationValueInterfaceBase>();
}
