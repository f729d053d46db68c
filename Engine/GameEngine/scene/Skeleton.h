#pragma once
// Skeleton records ("skl"): bones with their joint constraints, the per-bone node records of a
// skeleton instance, and the instance record itself. Posing and mixing are the animation
// area's; it keeps its run-time state in the undescribed fields here.
#include <cstdint>

#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/TRange.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/SArray.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"
#include "scene/Node.h"
#include "scene/ScenePtr.h"

class Agent;
class AnimationMixerBase;
class IKSkeleton;
class InverseKinematicsBase;
class AnimationValueInterfaceBase;
class PlaybackController;
struct Matrix4;

// The joint limit of a bone (the type name is spelled so in files).
struct BoneContraints
{
    enum : int32_t
    {
        eBoneType_Hinge = 0,
        eBoneType_Ball = 1,
    };

    BoneContraints();

    int32_t mBoneType = eBoneType_Ball;
    Vector3 mHingeAxis{0.0f, 1.0f, 0.0f};
    SArray<TRange<float>, 3> mAxisRange;
};

class Skeleton
{
public:
    struct Entry
    {
        Entry() = default;

        Symbol mJointName;
        Symbol mParentName;
        int32_t mParentIndex = -1;
        Symbol mMirrorBoneName;
        int32_t mMirrorBoneIndex = -1;
        float mBoneLength = 1.0f; // never stored
        Vector3 mRuntimePos;      // run-time, neither described nor stored
        Quaternion mRuntimeQuat;  // run-time, neither described nor stored
        Vector3 mLocalPos;
        Quaternion mLocalQuat;
        Transform mRestXform;
        Vector3 mGlobalTranslationScale{1.0f, 1.0f, 1.0f};
        Vector3 mLocalTranslationScale{1.0f, 1.0f, 1.0f};
        Vector3 mAnimTranslationScale{1.0f, 1.0f, 1.0f};
        Map<String, float> mResourceGroupMembership;
        BoneContraints mConstraints;
        Flags mFlags;
    };

    // The parent entry's index; -1 for a root and for an index outside the entries.
    int32_t GetParentIndex(int32_t index) const;
    // The first entry whose joint is that name; -1 when none.
    int32_t FindEntryIndex(const Symbol& jointName) const;

    uint32_t mRuntimeWord = 0; // the animation area's: 1 once the rest data is prepared
    DCArray<Entry> mEntries;
};

// One bone of a skeleton instance: run-time pose fields around an embedded scene node that the
// record holds one reference on, so counted references can never free it.
class SklNodeData
{
public:
    SklNodeData();
    SklNodeData(const SklNodeData& other);
    SklNodeData& operator=(const SklNodeData& other);
    ~SklNodeData();

    enum PoseFlags : uint32_t
    {
        eSklNodeBlendFromCurrent = 0x2,
        eSklNodeAbsolute = 0x4,
        eSklNodeHomogenous = 0x8,
        eSklNodeIK = 0x10,
    };

    Transform mAnimXform;        // the animated local transform in pose space
    Transform mRestXform;        // the entry's global rest transform
    Vector3 mTranslationScale{1.0f, 1.0f, 1.0f};
    Quaternion mTranslationRotation;
    uint32_t mPoseFlags = 0;
    Node mNode;
    uint32_t mTrailingWord = 0;
};

// A node of a skeleton instance that is not a bone of its skeleton (a look-at's private node, a
// look-at target). Whoever asks for it attaches it where it belongs and fills its group
// membership; it gets a Transform mixer of its own when a value first reaches it.
class SklAdditionalNode
{
public:
    SklAdditionalNode() = default;
    SklAdditionalNode(const SklAdditionalNode&) = delete;
    SklAdditionalNode& operator=(const SklAdditionalNode&) = delete;
    ~SklAdditionalNode();

    SklNodeData mData;
    SklAdditionalNode* mpPrev = nullptr;
    SklAdditionalNode* mpNext = nullptr;
    Map<String, float> mResourceGroupMembership;
    AnimationMixerBase* mpMixer = nullptr;
};

// A skeleton bound to an agent: one node record per bone. The fields after mNodes and the
// animation operations are the animation area's (animation/SkeletonInstanceAnimation.cpp).
class SkeletonInstance : public WeakPointerID
{
public:
    // Made by the animation area: frees the mixers and the palette with the instance.
    static inline void (*spReleaseAnimationState)(SkeletonInstance& instance) = nullptr;

    SkeletonInstance() = default;
    SkeletonInstance(const SkeletonInstance& other);
    SkeletonInstance& operator=(const SkeletonInstance&) = delete;
    virtual ~SkeletonInstance();

    void SetUseProceduralJointCorners(bool value) { mbUseProceduralJointCorners = value; }
    void SetArmWidth(float value) { mArmWidth = value; }
    void SetLegWidth(float value) { mLegWidth = value; }

    // Operation 54: the float goes to the skeleton's record, which accepts it; always 1.
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Operation 62: adds the skeleton's record (when there is one) to the Set<HandleObjectInfo*>
    // given; 0 without a set.
    static int32_t MetaOperation_CollectResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData);

    // The animation area's operations.
    // An instance of the (loaded) skeleton under node; with an agent it is registered on node.
    // Null for a skeleton of more than 512 bone slots.
    static SkeletonInstance* Create(Skeleton* pSkeleton, Agent* pAgent, Node* pNode, const Handle<Skeleton>& hSkeleton);
    static void PrepareSkeleton(Skeleton& skeleton);
    // With the skeleton loaded: prepares it, then gives every node named like one of its joints
    // the joint's rest transform and flags (its pose mode) and the homogeneous translation space.
    void ResetHomogenousInfo(const Handle<Skeleton>& hSkeleton);
    bool AddAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue);
    void RemoveController(PlaybackController* pController);
    // Brings the pose and the bone matrices (the palette) up to date for this engine frame, at
    // most once a frame unless forced. Root motion (the reduced update) places only the root
    // node; a full update is still made when one is asked for after a reduced one this frame.
    void UpdatePose(bool rootMotion, bool force);
    // The animation manager's per-frame update: keeps whichever kind the instance last had.
    void UpdateOncePerFrame() { UpdatePose(!mbLastUpdateWasFull, false); }
    void ApplyPose(bool ikPass);
    SklNodeData* FindNode(const Symbol& name);
    // Index of the bone of that name (into mNodes and the palette), -1 when none.
    int32_t GetBoneIndex(const Symbol& name) const;
    // FindNode, then the additional nodes in list order.
    SklNodeData* FindNodeIncludingAdditional(const Symbol& name);
    // The additional node of that name; with create, a new unattached one when missing.
    SklAdditionalNode* GetAdditionalNode(const Symbol& name, bool create);
    // Reorders the additional nodes so that ancestors come before their descendants.
    void SortAdditionalNodes();
    const Matrix4* GetPalette() const { return mpPalette; }

    Ptr<Agent> mpAgent;
    Ptr<Node> mpRootNode;
    HandleLock<Skeleton> mhSkeleton;
    uint32_t mSkeletonWord = 0;
    DCArray<SklNodeData> mNodes;
    uint32_t mWords[5] = {0, 0, 0, 0, 0};
    AnimationMixerBase* mpPoseMixer = nullptr;
    AnimationMixerBase* mpRootNodeMixer = nullptr;
    Matrix4* mpPalette = nullptr;
    bool mbIKNeedsSolving = false;
    int32_t mLastUpdateFrame = -1;
    bool mbUseProceduralJointCorners = false;
    bool mbLastUpdateWasFull = false;
    float mArmWidth = 0.25f;
    float mLegWidth = 0.25f;
    Skeleton* mpSkeleton = nullptr; // the loaded skeleton the handle locks
    // Inverse kinematics (the animation area's): the attachment list and the IK skeleton, made
    // on first request and deleted with the last attachment.
    InverseKinematicsBase* mpFirstIKAttachment = nullptr;
    InverseKinematicsBase* mpLastIKAttachment = nullptr;
    int32_t mIKAttachmentCount = 0;
    IKSkeleton* mpIKSkeleton = nullptr;
    // Additional nodes, applied after the bones in list order.
    SklAdditionalNode* mpFirstAdditionalNode = nullptr;
    SklAdditionalNode* mpLastAdditionalNode = nullptr;
    int32_t mAdditionalNodeCount = 0;
};

// Counted pointers to skeleton instances keep no count.
inline void PtrAdjustRefCount(SkeletonInstance*, int) {}

// True for the two joints whose inverse-kinematics bend is reversed.
bool IsReverseBendJoint(const Node* pNode);

META_DESCRIBED(BoneContraints);
META_DESCRIBED(Skeleton::Entry);
META_DESCRIBED(Skeleton);
META_DESCRIBED(SklNodeData);
META_DESCRIBED(SkeletonInstance);
