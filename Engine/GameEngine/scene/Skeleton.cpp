/*
 * Describes the skeleton types to the meta system and does the hand-written part of their copying,
 * clean-up and lookups. A skeleton holds joint entries that name their parent by index. An
 * instance holds one node record per bone, each with a scene node embedded in it. That node
 * carries an extra reference from construction to destruction, and copying a record leaves the
 * node out. Lookups by name are linear and answer -1 when nothing matches.
 */
#include "scene/Skeleton.h"

#include "meta/EnumBase.h"
#include "meta/MetaOperations.h"
#include "meta/Set.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"

namespace
{
// 32-bit float nearest to pi.
constexpr float kPi = 3.14159265358979f;

// The first joint of each reverse-bend pair that the inverse-kinematics solve knows.
constexpr uint64_t kReverseBendJoints[] = {0x255695DDF374DB46ull, 0x1DDF843A228606EEull};

// Pairs the stored names with the values of mBoneType. The count given with this table in the
// description below has to follow its length.
const MetaEnumValue kBoneTypeTable[] = {{"eBoneType_Hinge", BoneContraints::eBoneType_Hinge},
                                        {"eBoneType_Ball", BoneContraints::eBoneType_Ball}};
} // namespace

// A new constraint limits nothing: each of the three axes may turn from -pi to pi, a full circle.
BoneContraints::BoneContraints()
{
    for (TRange<float>& range : mAxisRange)
        range = TRange<float>(-kPi, kPi);
}

// A root and a bad index give the same -1, so a walk up the parents can feed each result back in
// and stop at the first negative one.
int32_t Skeleton::GetParentIndex(int32_t index) const
{
    if (index < 0 || index >= mEntries.GetSize())
        return -1;
    return mEntries[index].mParentIndex;
}

// The node is a member, not a heap object. With this reference held, counted pointers that come
// and go cannot bring the count to zero and delete it.
SklNodeData::SklNodeData()
{
    mNode.AdjustRefCount(1);
}

// The node is built fresh instead of copied, so it needs its own reference before the assignment
// brings over the pose fields.
SklNodeData::SklNodeData(const SklNodeData& other)
{
    mNode.AdjustRefCount(1);
    *this = other;
}

// Nothing of the other record's node comes across, its name included; only the pose values and
// flags do.
SklNodeData& SklNodeData::operator=(const SklNodeData& other)
{
    // The node stays: it is this record's place in the hierarchy.
    mAnimXform = other.mAnimXform;
    mRestXform = other.mRestXform;
    mTranslationScale = other.mTranslationScale;
    mTranslationRotation = other.mTranslationRotation;
    mPoseFlags = other.mPoseFlags;
    mTrailingWord = other.mTrailingWord;
    return *this;
}

// What is attached to the node goes first, while the reference is still held. Then the
// constructor's reference is given back, just before the member itself is destroyed.
SklNodeData::~SklNodeData()
{
    mNode.DestroyAllObjects();
    mNode.AdjustRefCount(-1);
}

// Fields left out of this list keep their defaults from the class: the mixers, the palette, the
// inverse-kinematics attachments and the additional nodes all start null or empty.
SkeletonInstance::SkeletonInstance(const SkeletonInstance& other)
    : WeakPointerID(other), mpAgent(other.mpAgent), mpRootNode(other.mpRootNode), mhSkeleton(other.mhSkeleton),
      mSkeletonWord(other.mSkeletonWord), mNodes(other.mNodes), mbIKNeedsSolving(other.mbIKNeedsSolving),
      mLastUpdateFrame(other.mLastUpdateFrame), mbUseProceduralJointCorners(other.mbUseProceduralJointCorners),
      mbLastUpdateWasFull(other.mbLastUpdateWasFull), mArmWidth(other.mArmWidth), mLegWidth(other.mLegWidth),
      mpSkeleton(other.mpSkeleton)
{
    for (int i = 0; i < 5; ++i)
        mWords[i] = other.mWords[i];
}

// A copy has no mixers or palette of its own yet (they would be freed twice).
SkeletonInstance::~SkeletonInstance()
{
    // The hook is null until the animation area sets it. It runs in the destructor's body, so the
    // instance's members are still intact when it reads them.
    if (spReleaseAnimationState)
        spReleaseAnimationState(*this);
}

// Compares the names of the embedded nodes, not the skeleton's entries. With duplicate names the
// lowest index wins.
int32_t SkeletonInstance::GetBoneIndex(const Symbol& name) const
{
    for (int32_t i = 0; i < mNodes.GetSize(); ++i)
        if (mNodes[i].mNode.GetName() == name)
            return i;
    return -1;
}

// Missing user data counts as 0.0, and a handle without a record is skipped; both still report
// success.
int32_t SkeletonInstance::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The skeleton's record takes the value and does nothing with it.
    if (const HandleObjectInfo* pInfo = static_cast<SkeletonInstance*>(pObj)->mhSkeleton.GetHandleObjectInfo())
        (void)pInfo->ReturnTrue(pUserData ? *static_cast<const float*>(pUserData) : 0.0f);
    return eMetaOp_Succeed;
}

int32_t SkeletonInstance::MetaOperation_CollectResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                         void* pUserData)
{
    // The set is required because it is the only output. A skeleton handle without a record is no
    // failure and simply adds nothing.
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    if (HandleObjectInfo* pInfo = static_cast<SkeletonInstance*>(pObj)->mhSkeleton.GetHandleObjectInfo())
        static_cast<Set<HandleObjectInfo*>*>(pUserData)->insert(pInfo);
    return eMetaOp_Succeed;
}

// Joints are matched by the 64-bit hash of the node's name, so no strings are compared. A null
// node is not a reverse-bend joint.
bool IsReverseBendJoint(const Node* pNode)
{
    if (!pNode)
        return false;
    for (uint64_t joint : kReverseBendJoints)
        if (pNode->mName.mCrc64 == joint)
            return true;
    return false;
}

META_DESCRIBE(BoneContraints)
{
    b.Name("BoneContraints");
    AddEnumValues(b.Member("mBoneType", &BoneContraints::mBoneType, MemberFlag_EnumInt),
                  MetaEnumValues{kBoneTypeTable, 2});
    b.Member("mHingeAxis", &BoneContraints::mHingeAxis);
    b.Member("mAxisRange", &BoneContraints::mAxisRange);
}

META_DESCRIBE(Skeleton::Entry)
{
    using E = Skeleton::Entry;
    b.Name("Skeleton::Entry");
    b.Member("mJointName", &E::mJointName);
    b.Member("mParentName", &E::mParentName);
    b.Member("mParentIndex", &E::mParentIndex);
    b.Member("mMirrorBoneName", &E::mMirrorBoneName);
    b.Member("mMirrorBoneIndex", &E::mMirrorBoneIndex);
    // Described but flagged as not serialized, so a loaded entry keeps the default of 1.0 until
    // something computes it.
    b.Member("mBoneLength", &E::mBoneLength, MemberFlag_NotSerialized);
    b.Member("mLocalPos", &E::mLocalPos);
    b.Member("mLocalQuat", &E::mLocalQuat);
    b.Member("mRestXform", &E::mRestXform);
    b.Member("mGlobalTranslationScale", &E::mGlobalTranslationScale);
    b.Member("mLocalTranslationScale", &E::mLocalTranslationScale);
    b.Member("mAnimTranslationScale", &E::mAnimTranslationScale);
    b.Member("mResourceGroupMembership", &E::mResourceGroupMembership);
    b.Member("mConstraints", &E::mConstraints);
    b.Member("mFlags", &E::mFlags);
}

META_DESCRIBE(Skeleton)
{
    b.Name("Skeleton");
    b.Extension("skl");
    b.Member("mEntries", &Skeleton::mEntries);
}

// Only the node is described; the pose transforms, scale and flags are run-time state that the
// meta system does not see.
META_DESCRIBE(SklNodeData)
{
    b.Name("SklNodeData");
    b.Member("mNode", &SklNodeData::mNode);
}

META_DESCRIBE(SkeletonInstance)
{
    b.Name("SkeletonInstance");
    // The agent pointer is described by its offset as a generic counted pointer instead of by its
    // own type.
    b.MemberAt("mpAgent", MetaMemberOffset(&SkeletonInstance::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mhSkeleton", &SkeletonInstance::mhSkeleton);
    b.Member("mNodes", &SkeletonInstance::mNodes);
    b.Operation(eMetaOp54, &SkeletonInstance::MetaOperation_Operation54);
    b.Operation(eMetaOpCollectResources, &SkeletonInstance::MetaOperation_CollectResources);
}

// Returns the first match, so an entry that repeats an earlier joint name cannot be reached
// through this lookup.
int32_t Skeleton::FindEntryIndex(const Symbol& jointName) const
{
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
        if (mEntries[i].mJointName == jointName)
            return i;
    return -1;
}
