// The animation side of skeleton instances: building the bone nodes, the pose spaces of the
// bones, the values that reach them, mixing and applying the pose once per frame and the
// skinning palette.
#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "animation/AnimationMixer.h"
#include "animation/InverseKinematics.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "animation/SkinningPalette.h"
#include "core/Console.h"
#include "core/FastTempStack.h"
#include "core/FunctionBase.h"
#include "core/Lanes.h"
#include "core/Heap.h"
#include "core/Matrix4.h"
#include "platform/FrameClock.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

namespace
{
// The floor is compared with the squared length: 1e-20 stands for a length of 1e-10. Anything
// shorter, the zero quaternion included, becomes the identity instead of dividing by almost
// nothing.
Quaternion NormalizeOr(const Quaternion& q, float floor)
{
    const float len2 = Dot(q, q);
    if (len2 < floor)
        return Quaternion::Identity();
    const float inv = 1.0f / std::sqrt(len2);
    return Quaternion(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
}

// Component by component and unchecked, so the divisor must have no zero component.
// HomogeneousSpace keeps to this by using a scale of 1 for very short bones.
Vector3 Divide(const Vector3& a, const Vector3& b)
{
    return Vector3(a.x / b.x, a.y / b.y, a.z / b.z);
}

// A vector shorter than 1e-10 comes back as it is, so a zero vector stays zero and no division by
// zero occurs.
Vector3 NormalizeVector(const Vector3& v)
{
    const float len2 = v.LengthSquared();
    return len2 < 1e-20f ? v : v * (1.0f / std::sqrt(len2));
}

// The homogeneous pose space of an entry: bone length and orientation (identity for bones too
// short to measure).
void HomogeneousSpace(const Skeleton::Entry& entry, Vector3& scale, Quaternion& rotation)
{
    const float L = entry.mBoneLength;
    if (L > 1e-6f)
    {
        // An animated translation of length 1 thus becomes one of the bone's length: with L = 0.5,
        // (1, 0, 0) is scaled to (0.5, 0, 0) and then turned by mRuntimeQuat.
        scale = Vector3(L, L, L);
        rotation = entry.mRuntimeQuat;
    }
    else
    {
        scale = Vector3(1.0f, 1.0f, 1.0f);
        rotation = Quaternion::Identity();
    }
}

// A key callback of the instance; a value of another type than the setter's is ignored.
template <class T>
class SkeletonKeyCallback final : public MethodOptimizedImpl<SkeletonInstance, void (SkeletonInstance::*)(T)>
{
    using Base = MethodOptimizedImpl<SkeletonInstance, void (SkeletonInstance::*)(T)>;

public:
    SkeletonKeyCallback(SkeletonInstance* pInstance, void (SkeletonInstance::*method)(T)) : Base(pInstance, method) {}
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        // The value arrives as an untyped pointer and the base reads it as T, so the type has to
        // match before it is passed on.
        if (pType == GetMetaClassDescription<T>())
            Base::Call(pValue, pType);
    }
    // The base's wider calls forward here.
    using Base::Call;
};

// "Skeleton Use Procedural Joint Corners", "Skeleton Arm Width" and "Skeleton Leg Width" of the
// agent's set drive the instance's corner switch and widths; called once with the current values.
void RegisterPropertyCallbacks(SkeletonInstance& instance, Agent* pAgent)
{
    PropertySet* pProps = pAgent ? pAgent->GetAgentProps() : nullptr;
    if (!pProps)
        return;
    static const Symbol kCorners("Skeleton Use Procedural Joint Corners");
    static const Symbol kArmWidth("Skeleton Arm Width");
    static const Symbol kLegWidth("Skeleton Leg Width");
    // The callbacks hold a plain pointer to the instance. ReleaseAnimationState removes them by
    // that same address, which must happen before the instance is gone.
    pProps->AddKeyCallback(kCorners, new SkeletonKeyCallback<bool>(&instance, &SkeletonInstance::SetUseProceduralJointCorners));
    pProps->AddKeyCallback(kArmWidth, new SkeletonKeyCallback<float>(&instance, &SkeletonInstance::SetArmWidth));
    pProps->AddKeyCallback(kLegWidth, new SkeletonKeyCallback<float>(&instance, &SkeletonInstance::SetLegWidth));
    pProps->CallAllCallbacks(static_cast<const void*>(&instance));
}

// Undoes what Create, AddAnimatedValue and UpdatePose built up. Property callbacks go first, so
// that no later property change reaches an instance being taken apart. The pointers and the count
// are cleared as well, leaving a consistent empty state behind.
void ReleaseAnimationState(SkeletonInstance& instance)
{
    if (PropertySet* pProps = instance.mpAgent ? instance.mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(&instance);
    // Additional nodes first: a private node hangs between bones and lets go of its child.
    while (SklAdditionalNode* p = instance.mpFirstAdditionalNode)
    {
        instance.mpFirstAdditionalNode = p->mpNext;
        delete p;
    }
    instance.mpLastAdditionalNode = nullptr;
    instance.mAdditionalNodeCount = 0;
    SkeletonIK::Release(instance);
    delete instance.mpPoseMixer;
    delete instance.mpRootNodeMixer;
    // The palette came from Heap::Allocate with its matrices constructed in place, so it goes back
    // through Heap::Free and not through delete.
    Heap::Free(instance.mpPalette);
    instance.mpPoseMixer = nullptr;
    instance.mpRootNodeMixer = nullptr;
    instance.mpPalette = nullptr;
}

// Sets a node's pose mode on its first request; a request of the other mode fails.
bool SetNodeMode(SklNodeData& node, bool homogeneous, const Vector3& animScale)
{
    // The absolute and homogeneous flags exclude each other, and the first one set stays. Values
    // of both kinds on one node would be mixed in different translation spaces, so the caller must
    // refuse a value when this answers false.
    if (node.mPoseFlags & SklNodeData::eSklNodeAbsolute)
        return !homogeneous;
    if (node.mPoseFlags & SklNodeData::eSklNodeHomogenous)
        return homogeneous;
    const Transform& local = node.mNode.GetLocalTransform();
    if (homogeneous)
    {
        node.mPoseFlags |= SklNodeData::eSklNodeHomogenous;
        // The node's present local transform is carried into the chosen space, so blending starts
        // from where the node stands. This inverts the scale and turn at the end of ApplyNode.
        node.mAnimXform = Transform(local.mRot, Divide(local.mTrans, node.mTranslationScale) * node.mTranslationRotation.Conjugate());
    }
    else
    {
        node.mPoseFlags |= SklNodeData::eSklNodeAbsolute;
        // Absolute mode drops the bone-length space: the animation's own scale takes its place and
        // there is no turn. A local translation of (2, 0, 0) under a scale of (2, 1, 1) is held as
        // (1, 0, 0).
        node.mTranslationScale = animScale;
        node.mTranslationRotation = Quaternion::Identity();
        node.mAnimXform = Transform(local.mRot, Divide(local.mTrans, animScale));
    }
    return true;
}

// Inline where the pose is applied bone by bone (the additive-or-not choice is then made once).
// The translations run x, y and z in lanes, each lane as the scalar code would.
inline __attribute__((always_inline)) void ApplyNode(SklNodeData& node, const Transform& T, const Transform* pAdditive,
                                                     float a, float b, bool ikPass)
{
    if (ikPass && !(node.mPoseFlags & SklNodeData::eSklNodeIK))
        return;
    const __m128 anim = TranslationLanes(node.mAnimXform);
    // a weighs the translation and b the rotation. The step starts from mAnimXform, so a = 0 keeps
    // the translation where it was and a = 1 replaces it.
    const __m128 t = _mm_add_ps(anim, _mm_mul_ps(_mm_sub_ps(TranslationLanes(T), anim), _mm_set1_ps(a)));
    Quaternion r;
    if (b > 0.999999f)
    {
        r = T.mRot;
    }
    else
    {
        // Without the blend-from-current flag a partial rotation fades in from the identity. q and
        // -q are the same rotation, so the start is negated when needed to make the blend take the
        // shorter way round.
        Quaternion start = (node.mPoseFlags & SklNodeData::eSklNodeBlendFromCurrent) ? node.mAnimXform.mRot : Quaternion::Identity();
        if (Dot(start, T.mRot) < 0.0f)
            start = -start;
        r = NormalizeOr(Quaternion(start.x + (T.mRot.x - start.x) * b, start.y + (T.mRot.y - start.y) * b,
                                   start.z + (T.mRot.z - start.z) * b, start.w + (T.mRot.w - start.w) * b),
                        1e-20f);
    }
    // An IK node's ordinary pass reaches the scene node but leaves mAnimXform alone, so that the
    // IK pass blends from the same base. With base 0, target 10 and a = 0.5 both passes give 5;
    // had the first been stored, the second would give 7.5.
    if (ikPass || !(node.mPoseFlags & SklNodeData::eSklNodeIK))
    {
        node.mAnimXform.mRot = r;
        StoreVector3Lanes(node.mAnimXform.mTrans, t);
    }
    Quaternion r2 = r;
    __m128 t2 = t;
    if (pAdditive)
    {
        // The additive part goes on top of the blended result, its translation turned by r first.
        // It is never stored in mAnimXform, so it does not pile up from frame to frame.
        r2 = r * pAdditive->mRot;
        t2 = _mm_add_ps(t, RotateLanes(TranslationLanes(*pAdditive), _mm_loadu_ps(&r.x)));
    }
    // Scale, then turn (lane 3 stays in lane 3 and is not stored).
    const Vector3& scale = node.mTranslationScale;
    const __m128 scaled = _mm_mul_ps(_mm_setr_ps(scale.x, scale.y, scale.z, 0.0f), t2);
    node.mNode.mLocalXform.mRot = r2;
    StoreVector3Lanes(node.mNode.mLocalXform.mTrans, RotateLanes(scaled, _mm_loadu_ps(&node.mTranslationRotation.x)));
    // mLocalXform was written directly, so the node has to be told that its global transform is
    // out of date.
    node.mNode.Invalidate();
}

// The corner bones and their elbow or knee joints, by the 64-bit values of their names.
struct Corner
{
    uint64_t mBone;
    uint64_t mJoint;
    bool mArm;
    bool mPlus; // offset +s when inward (arms) or always (legs)
    bool mInwardWhenNonPositive;
};
// Two rows share each joint and differ in mPlus, which puts the two corners on opposite sides of
// the joint. The last column is read for arms only.
constexpr Corner kCorners[8] = {
    {0x395D4FF622AC84E6ull, 0xDE4765735DDE8DF2ull, true, true, true},
    {0x6F8D347856864E06ull, 0xDE4765735DDE8DF2ull, true, false, true},
    {0x01D45E11F35E594Eull, 0xE6CE74948C2C505Aull, true, true, false},
    {0x5704259F877493AEull, 0xE6CE74948C2C505Aull, true, false, false},
    {0x255695DDF374DB46ull, 0xA86A43E612EFC4ABull, false, false, false},
    {0x074266FA67C502D6ull, 0xA86A43E612EFC4ABull, false, true, false},
    {0x1DDF843A228606EEull, 0x90E35201C31D1903ull, false, false, false},
    {0x3FCB771DB637DF7Eull, 0x90E35201C31D1903ull, false, true, false},
};

// The global transform a corner bone is skinned with, or false for an ordinary bone.
bool CornerTransform(const SkeletonInstance& instance, Node& node, Transform& out)
{
    const Corner* pCorner = nullptr;
    for (const Corner& c : kCorners)
        if (c.mBone == node.mName.GetCRC())
            pCorner = &c;
    if (!pCorner)
        return false;
    // The limb is measured from the corner bone's parent, through the joint found below that
    // parent, to the joint's first child. If one of them is missing the bone is skinned as an
    // ordinary one.
    Node* K = node.GetParent();
    Node* J = K ? K->FindNode(Symbol(pCorner->mJoint)) : nullptr;
    Node* E = J ? J->GetFirstChild() : nullptr;
    if (!E)
        return false;
    const Transform& k = K->GetGlobalTransform();
    const Transform& j = J->GetGlobalTransform();
    const Transform& e = E->GetGlobalTransform();
    const Vector3 u1 = NormalizeVector(j.mTrans - k.mTrans), u2 = NormalizeVector(e.mTrans - j.mTrans);
    float cosine = Dot(u2, u1);
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
    cosine = cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine;
    // Half the width times the tangent of half the bend. A straight limb gives 0, leaving both
    // corners at the joint; a bend of 90 degrees with a width of 0.2 gives tan(45°) * 0.2 * 0.5 =
    // 0.1.
    const float s = std::tan(std::acos(cosine) * 0.5f) * (pCorner->mArm ? instance.mArmWidth : instance.mLegWidth) * 0.5f;
    float offset;
    Quaternion rotation = k.mRot;
    if (pCorner->mArm)
    {
        // The sign of d tells which way the arm bends about the joint's own y axis. When the bend
        // changes side, the two corners of a joint swap their offsets.
        const float d = Dot(Cross(u1, u2), Vector3(0.0f, 1.0f, 0.0f) * j.mRot);
        const bool inward = pCorner->mInwardWhenNonPositive ? d <= 0.0f : d >= 0.0f;
        offset = (inward == pCorner->mPlus) ? s : -s;
    }
    else
    {
        offset = pCorner->mPlus ? s : -s;
        // The sine and cosine are those of half the angle, so this is a turn of 180 degrees about
        // y.
        if (!pCorner->mPlus)
            rotation = k.mRot * Quaternion(0.0f, std::sin(1.5707963f), 0.0f, std::cos(1.5707963f));
    }
    out = Transform(rotation, j.mTrans + u1 * offset);
    return true;
}
} // namespace

// Fills in the runtime part of a skeleton's entries, once for each skeleton; bit 0 of mRuntimeWord
// records that it is done. A temporary instance without an agent is built under a scratch node so
// that the node hierarchy works out the global rest transforms. If Create refuses the skeleton the
// entries stay as they are, and the bit is set all the same.
void SkeletonInstance::PrepareSkeleton(Skeleton& skeleton)
{
    if (skeleton.mRuntimeWord & 1u)
        return;
    Ptr<Node> root;
    Node::Create(root);
    SkeletonInstance* pTemp = Create(&skeleton, nullptr, root.Get(), Handle<Skeleton>());
    const int32_t n = skeleton.mEntries.GetSize();
    for (int32_t i = 0; pTemp && i < n && i < pTemp->mNodes.GetSize(); ++i)
    {
        Skeleton::Entry& entry = skeleton.mEntries[i];
        const Transform global = pTemp->mNodes[i].mNode.GetGlobalTransform();
        entry.mRestXform = global;
        const float len2 = entry.mLocalPos.LengthSquared();
        entry.mBoneLength = std::sqrt(len2);
        entry.mRuntimePos = entry.mLocalPos * (len2 < 1e-20f ? 1.0f : entry.mBoneLength / std::sqrt(len2));
        const int32_t parent = skeleton.GetParentIndex(i);
        // The bone's offset as its parent sees it; a bone without a usable parent keeps its global
        // position.
        Vector3 o = global.mTrans;
        if (parent >= 0 && parent < pTemp->mNodes.GetSize())
        {
            const Transform pg = pTemp->mNodes[parent].mNode.GetGlobalTransform();
            o = (global.mTrans - pg.mTrans) * pg.mRot.Conjugate();
        }
        // p is the true direction of the bone and q its direction once the animation scale is
        // divided out. mRuntimeQuat becomes the turn from q to p. For o = (1, 1, 0) and a scale of
        // (1, 2, 1), q points along (1, 0.5, 0) and the turn is about 18.4 degrees around +z. When
        // the two agree, the entry's quaternion is left alone.
        const Vector3 p = NormalizeVector(o), q = NormalizeVector(Divide(o, entry.mAnimTranslationScale));
        const float k = Dot(q, p);
        if (k < 1.0f)
        {
            const Vector3 axis = NormalizeVector(Cross(q, p));
            const float angle = std::acos(k < -1.0f ? -1.0f : k);
            entry.mRuntimeQuat = NormalizeOr(
                Quaternion(axis.x * std::sin(angle * 0.5f), axis.y * std::sin(angle * 0.5f), axis.z * std::sin(angle * 0.5f),
                           std::cos(angle * 0.5f)),
                1e-20f);
        }
    }
    // The instance's nodes hang under the scratch root, which the Ptr still holds here and lets go
    // at the end of the function.
    delete pTemp;
    skeleton.mRuntimeWord |= 1u;
}

// Builds one node for each skeleton entry and hangs them below pNode. Rest transforms and bone
// lengths are copied from the entries as they stand, so PrepareSkeleton has to run first for them
// to be filled in. Answers null for a missing skeleton or node, or for too many bones, and callers
// must check for it.
SkeletonInstance* SkeletonInstance::Create(Skeleton* pSkeleton, Agent* pAgent, Node* pNode, const Handle<Skeleton>& hSkeleton)
{
    if (!pSkeleton || !pNode)
        return nullptr;
    if (PoseBoneCount(pSkeleton) > kMaxPoseBones)
    {
        ConsolePrintf("Skeleton of %d bones: more than %d bone slots cannot be animated\n", pSkeleton->mEntries.GetSize(),
                      kMaxPoseBones);
        return nullptr;
    }
    // The release routine is local to this file, so it is reached through this pointer. Setting it
    // before the instance exists covers every instance made here.
    spReleaseAnimationState = &ReleaseAnimationState;
    auto* pInstance = new SkeletonInstance();
    pInstance->mpAgent = pAgent;
    pInstance->mhSkeleton = hSkeleton;
    pInstance->mpSkeleton = pSkeleton;
    // The setters are called with the current property values here, while the instance still has
    // no nodes.
    RegisterPropertyCallbacks(*pInstance, pAgent);
    Node::Create(pInstance->mpRootNode);
    pInstance->mpRootNode->SetName(Symbol("Skeleton Instance"));
    pInstance->mpRootNode->SetAgent(pNode->GetAgent());
    AttachNode(pInstance->mpRootNode.Get(), pNode, false);
    const int32_t n = pSkeleton->mEntries.GetSize();
    // AttachNode below is given addresses of elements of mNodes, so the array must not grow or
    // move once attaching begins. Making all the nodes in a first loop also lets a bone name a
    // parent that comes later in the list.
    pInstance->mNodes.Reserve(n);
    for (int32_t i = 0; i < n; ++i)
    {
        SklNodeData* pData = pInstance->mNodes.AddDefault();
        pData->mNode.SetAgent(pNode->GetAgent());
        pData->mPoseFlags = SklNodeData::eSklNodeBlendFromCurrent;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const Skeleton::Entry& entry = pSkeleton->mEntries[i];
        SklNodeData& data = pInstance->mNodes[i];
        data.mNode.SetName(entry.mJointName);
        data.mNode.mLocalXform = Transform(entry.mLocalQuat, entry.mLocalPos);
        data.mNode.Invalidate();
        data.mRestXform = entry.mRestXform;
        HomogeneousSpace(entry, data.mTranslationScale, data.mTranslationRotation);
        // The rest pose in animation space, the inverse of what ApplyNode does last. A local
        // position of (0.5, 0, 0) on a bone of length 0.5 with no turn is held as (1, 0, 0).
        data.mAnimXform = Transform(entry.mLocalQuat,
                                    Divide(entry.mLocalPos, data.mTranslationScale) * data.mTranslationRotation.Conjugate());
        const int32_t parent = entry.mParentIndex;
        // A parent index that is out of range or names the bone itself puts the bone under the
        // instance's root node.
        Node* pParent = parent >= 0 && parent < n && parent != i ? &pInstance->mNodes[parent].mNode : pInstance->mpRootNode.Get();
        AttachNode(&data.mNode, pParent, false);
    }
    // Without an agent the instance is not registered on the node, and the caller has to delete
    // it, as PrepareSkeleton does.
    if (pAgent)
        pNode->AddObjData(pInstance, GetMetaClassDescription<SkeletonInstance>(), Symbol());
    return pInstance;
}

// Takes rest transforms, flags and bone-length spaces from the given skeleton, matched by joint
// name, so its bones may differ in order or number; joints this instance lacks are skipped. The
// flags are overwritten whole, which also drops a pose mode chosen by SetNodeMode unless the
// entry's flags carry it.
void SkeletonInstance::ResetHomogenousInfo(const Handle<Skeleton>& hSkeleton)
{
    Skeleton* pSkeleton = hSkeleton.GetObject();
    if (!pSkeleton)
        return;
    PrepareSkeleton(*pSkeleton);
    for (int32_t i = 0; i < pSkeleton->mEntries.GetSize(); ++i)
    {
        const Skeleton::Entry& entry = pSkeleton->mEntries[i];
        SklNodeData* pNode = FindNode(entry.mJointName);
        if (!pNode)
            continue;
        pNode->mRestXform = entry.mRestXform;
        pNode->mPoseFlags = entry.mFlags.mFlags;
        HomogeneousSpace(entry, pNode->mTranslationScale, pNode->mTranslationRotation);
    }
}

SklNodeData* SkeletonInstance::FindNode(const Symbol& name)
{
    const int32_t i = GetBoneIndex(name);
    return i < 0 ? nullptr : &mNodes[i];
}

// Sorts a value into the mixer that will evaluate it, creating that mixer on first use. Before a
// value is added, the nodes it drives must accept its pose mode. False means the value was not
// added: it is null, its kind is not handled here, its node is unknown, the modes conflict or no
// mixer could be made.
bool SkeletonInstance::AddAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    if (!pValue || !mpSkeleton)
        return false;
    const int32_t kind = pValue->GetKind();
    auto addToPoseMixer = [&]() {
        if (!mpPoseMixer)
        {
            mpPoseMixer = CreateAnimationMixerFor(GetMetaClassDescription<SkeletonPose>());
            if (!mpPoseMixer)
                return false;
            mpPoseMixer->mName = Symbol("SkeletonPose");
        }
        mpPoseMixer->AddValue(pController, pValue, nullptr, kContributionOnes, 1);
        return true;
    };
    if (kind == 3 || kind == 9)
    {
        const bool homogeneous = (pValue->mFlags & eAnimValue_NoNameCollection) != 0;
        const int32_t index = mpSkeleton->FindEntryIndex(pValue->mName);
        if (index < 0 || index >= mNodes.GetSize())
        {
            // The name is no bone of the skeleton. An additional node must already exist under it,
            // since none is created for a value.
            SklAdditionalNode* pExtra = GetAdditionalNode(pValue->mName, false);
            if (!pExtra || !SetNodeMode(pExtra->mData, homogeneous, Vector3(1.0f, 1.0f, 1.0f)))
                return false;
            if (!pExtra->mpMixer)
            {
                // The mixer takes its type from the first value. ApplyAdditionalNodes evaluates it
                // into a ComputedValue<Transform>, so that is the type the value has to fit.
                pExtra->mpMixer = CreateAnimationMixerFor(pValue->GetValueMetaClassDescription());
                if (!pExtra->mpMixer)
                    return false;
                pExtra->mpMixer->mName = pValue->mName;
            }
            pExtra->mpMixer->AddValue(pController, pValue, nullptr, kContributionOnes, 1);
            return true;
        }
        if (!SetNodeMode(mNodes[index], homogeneous, mpSkeleton->mEntries[index].mAnimTranslationScale))
            return false;
        if (kind == 3)
            return addToPoseMixer();
        if (!mpRootNodeMixer)
        {
            mpRootNodeMixer = CreateAnimationMixerFor(GetMetaClassDescription<Transform>());
            if (!mpRootNodeMixer)
                return false;
            mpRootNodeMixer->mName = Symbol("RootNodeSkeletonPose");
        }
        // This mixer is read only by the root-motion branch of UpdatePose, which applies it to
        // bone 0. ApplyPose does not look at it.
        mpRootNodeMixer->AddValue(pController, pValue, nullptr, kContributionOnes, 1);
        return true;
    }
    if (kind == 8)
    {
        Set<Symbol> names;
        pValue->CollectNames(names);
        for (int32_t i = 0; i < mNodes.GetSize(); ++i)
        {
            // Bones the value names are absolute, the rest homogeneous. If one bone refuses, the
            // value is not added, but bones earlier in the loop keep the mode they were just
            // given.
            const bool homogeneous = names.find(mNodes[i].mNode.GetName()) == names.end();
            if (!SetNodeMode(mNodes[i], homogeneous, mpSkeleton->mEntries[i].mAnimTranslationScale))
                return false;
        }
        return addToPoseMixer();
    }
    return false;
}

// Takes the controller's values out of every mixer of the instance. The mixers stay for later
// values, and so do the pose modes the values gave their nodes.
void SkeletonInstance::RemoveController(PlaybackController* pController)
{
    if (mpPoseMixer)
        mpPoseMixer->RemoveValues(pController);
    if (mpRootNodeMixer)
        mpRootNodeMixer->RemoveValues(pController);
    for (SklAdditionalNode* p = mpFirstAdditionalNode; p; p = p->mpNext)
        if (p->mpMixer)
            p->mpMixer->RemoveValues(pController);
}

namespace
{
void ApplyAdditionalNodes(SkeletonInstance& instance, bool ikPass)
{
    for (SklAdditionalNode* p = instance.mpFirstAdditionalNode; p; p = p->mpNext)
    {
        if (!p->mpMixer)
            continue;
        ComputedValue<Transform> value;
        // Starts from no rotation and no weight. If the mixer adds nothing, ApplyNode leaves the
        // translation at its base and takes the rotation from its starting quaternion.
        value.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
        value.mAdditiveValue = Transform();
        value.mTransContribution = value.mRotContribution = 0.0f;
        p->mpMixer->ComputeValue(&value, nullptr, 0.0f, kContributionOnes);
        ApplyNode(p->mData, value.mValue, &value.mAdditiveValue, value.mTransContribution, value.mRotContribution, ikPass);
    }
}
} // namespace

// Each additional node owns its mixer.
SklAdditionalNode::~SklAdditionalNode()
{
    delete mpMixer;
}

// Skeleton bones come first, so a bone hides an additional node of the same name. Nothing is
// created by the search.
SklNodeData* SkeletonInstance::FindNodeIncludingAdditional(const Symbol& name)
{
    if (SklNodeData* p = FindNode(name))
        return p;
    SklAdditionalNode* pExtra = GetAdditionalNode(name, false);
    return pExtra ? &pExtra->mData : nullptr;
}

SklAdditionalNode* SkeletonInstance::GetAdditionalNode(const Symbol& name, bool create)
{
    for (SklAdditionalNode* p = mpFirstAdditionalNode; p; p = p->mpNext)
        if (p->mData.mNode.GetName() == name)
            return p;
    if (!create)
        return nullptr;
    // A new node goes to the end of the list with its agent and name set, but under no parent;
    // placing it in the scene is left to the caller.
    auto* p = new SklAdditionalNode();
    p->mData.mNode.SetAgent(mpAgent.Get());
    p->mData.mNode.SetName(name);
    p->mpPrev = mpLastAdditionalNode;
    (mpLastAdditionalNode ? mpLastAdditionalNode->mpNext : mpFirstAdditionalNode) = p;
    mpLastAdditionalNode = p;
    ++mAdditionalNodeCount;
    return p;
}

void SkeletonInstance::SortAdditionalNodes()
{
    // Until no later node's walk reaches an earlier one. A walk reaches only nodes after its own
    // in the depth-first order, so the moves end (after up to 2^n - 1 of them).
    for (;;)
    {
        // Finds a later node that contains an earlier one and moves it to the front, then starts
        // over. With A, B, C in the list and C containing A, the order becomes C, A, B.
        // ApplyAdditionalNodes follows this order, so containing nodes are applied before the
        // nodes inside them.
        SklAdditionalNode* pMove = nullptr;
        for (SklAdditionalNode* pEarly = mpFirstAdditionalNode; pEarly && !pMove; pEarly = pEarly->mpNext)
            for (SklAdditionalNode* pLate = pEarly->mpNext; pLate && !pMove; pLate = pLate->mpNext)
                if (pLate->mData.mNode.Contains(&pEarly->mData.mNode))
                    pMove = pLate;
        if (!pMove)
            return;
        // Out of the list, then in at its head.
        (pMove->mpPrev ? pMove->mpPrev->mpNext : mpFirstAdditionalNode) = pMove->mpNext;
        (pMove->mpNext ? pMove->mpNext->mpPrev : mpLastAdditionalNode) = pMove->mpPrev;
        pMove->mpPrev = nullptr;
        pMove->mpNext = mpFirstAdditionalNode;
        (mpFirstAdditionalNode ? mpFirstAdditionalNode->mpPrev : mpLastAdditionalNode) = pMove;
        mpFirstAdditionalNode = pMove;
    }
}

// Mixes the whole pose into temporary buffers and applies it bone by bone, then does the
// additional nodes. With ikPass set, ApplyNode skips the nodes that lack the IK flag.
void SkeletonInstance::ApplyPose(bool ikPass)
{
    if (!mpSkeleton)
        return;
    if (!mpPoseMixer)
    {
        ApplyAdditionalNodes(*this, ikPass);
        return;
    }
    // Declared before pose so that it is destroyed after it.
    FastTempScope scope;
    ComputedValue<SkeletonPose> pose(mpSkeleton);
    // Without buffers nothing is applied, and the bones and additional nodes keep their last
    // transforms.
    if (!pose.Allocate(true))
        return;
    mpPoseMixer->ComputeValue(&pose, nullptr, 0.0f, kContributionOnes);
    // The flag is looked at after the evaluation, so a new order counts from the next one on.
    if (mpPoseMixer->mFlags & eAnimValue_NeedsSort)
        mpPoseMixer->SortValues();
    const bool additive = (mpPoseMixer->mFlags & eAnimValue_Additive) != 0;
    const int32_t n = mNodes.GetSize();
    if (additive)
        for (int32_t i = 0; i < n; ++i)
        {
            // A bone has a single weight, used for both its translation and its rotation.
            const float w = pose.mpContributions[i];
            const Transform D = pose.mAdditiveValue.GetBone(i);
            ApplyNode(mNodes[i], pose.mValue.GetBone(i), &D, w, w, ikPass);
        }
    else
        for (int32_t i = 0; i < n; ++i)
        {
            const float w = pose.mpContributions[i];
            ApplyNode(mNodes[i], pose.mValue.GetBone(i), nullptr, w, w, ikPass);
        }
    ApplyAdditionalNodes(*this, ikPass);
}

namespace
{
Transform AgentWorld(const SkeletonInstance& instance)
{
    Agent* pAgent = instance.mpAgent.Get();
    return pAgent ? pAgent->GetWorldTransform() : Transform();
}
} // namespace

namespace
{
// The skeleton instance of the agent whose node holds this instance's agent's node; null when
// none (or when that is this instance).
SkeletonInstance* ParentSkeleton(const SkeletonInstance& instance)
{
    const Agent* pAgent = instance.mpAgent.Get();
    const Node* pNode = pAgent ? pAgent->mpNode.Get() : nullptr;
    const Node* pParent = pNode ? pNode->GetParent() : nullptr;
    const Agent* pParentAgent = pParent ? pParent->GetAgent() : nullptr;
    const Node* pParentAgentNode = pParentAgent ? pParentAgent->mpNode.Get() : nullptr;
    SkeletonInstance* p = pParentAgentNode ? pParentAgentNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
    // An agent's node can hang below another node of the same agent, and the search then ends at
    // this very instance. UpdatePose brings the result up to date first, so it must not be sent
    // back to itself.
    return p == &instance ? nullptr : p;
}
} // namespace

// Brings the bones and the skinning palette up to the current frame, either bone 0 and the
// additional nodes only (rootMotion) or in full.
void SkeletonInstance::UpdatePose(bool rootMotion, bool force)
{
    const int32_t frame = FrameClock::GetFrameNumber();
    const bool done = mLastUpdateFrame == frame;
    // A full update also covers a later root-motion request in the same frame, but not the other
    // way round: root motion then full runs both, full then root motion runs only the first. force
    // runs the update regardless.
    if (done && !force && (rootMotion || mbLastUpdateWasFull))
        return;
    const int32_t n = mNodes.GetSize();
    if (!mpPalette && n > 0)
    {
        // Made on the first update, one matrix a bone, aligned to 16 bytes. If the allocation
        // fails the bones are still posed, and the palette writes below are skipped.
        mpPalette = static_cast<Matrix4*>(Heap::Allocate(-1, size_t(n) * sizeof(Matrix4), 16));
        for (int32_t i = 0; mpPalette && i < n; ++i)
            new (mpPalette + i) Matrix4();
    }
    // What this skeleton hangs on is placed first: the agent's world transform may follow it.
    // (Both kinds of update bring it up once this frame, keeping the kind it last had.)
    if (SkeletonInstance* pParent = ParentSkeleton(*this))
        pParent->UpdateOncePerFrame();
    const Transform W = AgentWorld(*this);
    if (rootMotion)
    {
        // Leaves the frame open for a full update, which still has to pose the other bones and
        // write their matrices.
        mbLastUpdateWasFull = false;
        if (mpRootNodeMixer && n > 0)
        {
            ComputedValue<Transform> value;
            value.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
            value.mAdditiveValue = Transform();
            mpRootNodeMixer->ComputeValue(&value, nullptr, 0.0f, kContributionOnes);
            ApplyNode(mNodes[0], value.mValue, &value.mAdditiveValue, value.mTransContribution, value.mRotContribution, false);
            if (mpPalette)
                mpPalette[0] = SkinningMatrix(W, mNodes[0].mNode.GetGlobalTransform(), mNodes[0].mRestXform);
        }
        ApplyAdditionalNodes(*this, false);
    }
    else
    {
        mbLastUpdateWasFull = true;
        ApplyPose(false);
        // Inverse kinematics needs the mixed pose to start from and has to finish before the
        // palette reads the bones' global transforms.
        SkeletonIK::RunPass(*this);
        // Four bones at a time (the same numbers as one at a time), read where they are: the
        // bones' own world and rest transforms (a corner bone's made here).
        // Every corner is written before it is read: no identity to construct first.
        union Four
        {
            Transform mXf[4];
            Four() {}
        } corners;
        const Transform* G[4];
        const Transform* rest[4];
        // Six bones go as four and two; nine go as four, four and a single one.
        for (int32_t first = 0; mpPalette && first < n; first += 4)
        {
            const int32_t count = n - first < 4 ? n - first : 4;
            for (int32_t k = 0; k < count; ++k)
            {
                SklNodeData& node = mNodes[first + k];
                // The corner transform goes into the palette only; the bone's own node keeps its
                // place in the scene.
                if (mbUseProceduralJointCorners && CornerTransform(*this, node.mNode, corners.mXf[k]))
                    G[k] = &corners.mXf[k];
                else
                    G[k] = &node.mNode.GetGlobalTransform();
                rest[k] = &node.mRestXform;
            }
            // A last single bone is cheaper on its own than in a vector of four.
            if (count == 1)
            {
                mpPalette[first] = SkinningMatrix(W, *G[0], *rest[0]);
                continue;
            }
            // Unused slots repeat the first bone of the group so that all four pointers can be
            // read; count still tells how many bones are real.
            for (int32_t k = count; k < 4; ++k)
                G[k] = G[0], rest[k] = rest[0];
            SkinningMatrices4(W, G, rest, count, mpPalette + first);
        }
    }
    // Set by both kinds of update; mbLastUpdateWasFull tells them apart when the next request
    // comes in the same frame.
    mLastUpdateFrame = frame;
}

