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

    uint32_t mRuntimeWord = 0; // the animation area's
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

    Transform mXform0;
    Transform mXform1;
    Vector3 mPos;
    Quaternion mQuat;
    uint32_t mFlags = 0;
    Node mNode;
    uint32_t mTrailingWord = 0;
};

// A skeleton bound to an agent: one node record per bone. The fields after mNodes are the
// animation area's.
class SkeletonInstance : public WeakPointerID
{
public:
    SkeletonInstance() = default;
    SkeletonInstance(const SkeletonInstance& other);
    SkeletonInstance& operator=(const SkeletonInstance&) = delete;
    virtual ~SkeletonInstance();

    void SetUseProceduralJointCorners(bool value) { mbUseProceduralJointCorners = value; }
    void SetArmWidth(float value) { mArmWidth = value; }
    void SetLegWidth(float value) { mLegWidth = value; }

    // Operation 54: the float goes to the skeleton's record, which accepts it; always 1.
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Ptr<Agent> mpAgent;
    Ptr<Node> mpRootNode;
    HandleLock<Skeleton> mhSkeleton;
    uint32_t mSkeletonWord = 0;
    DCArray<SklNodeData> mNodes;
    uint32_t mWords[5] = {0, 0, 0, 0, 0};
    void* mpObject0 = nullptr;
    void* mpObject1 = nullptr;
    void* mpPointer = nullptr;
    bool mbFlag0 = false;
    int32_t mIndex = -1;
    bool mbUseProceduralJointCorners = false;
    bool mbFlag2 = false;
    float mArmWidth = 0.25f;
    float mLegWidth = 0.25f;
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
