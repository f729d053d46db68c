#pragma once
// Procedural look-at ("look"): a chore resource that turns one bone of a character (or a private
// node inserted above it) toward a target agent, a node of it, or the active camera ("cam").
// Every pose evaluation measures a left-right and an up-down angle toward the target from the
// host node's unrotated frame, picks the closest of its constraints, limits the turn speed when
// animated look-ats are on, and contributes the rotation. Optional axis items (an animation or
// chore per axis) are scrubbed by the two weights. Main thread only.
#include <cstdint>
#include <vector>

#include "animation/AnimationValueInterface.h"
#include "animation/ProceduralStart.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/Symbol.h"
#include "scene/AnimOrChore.h"
#include "scene/ScenePtr.h"

class Agent;
class Node;
class PlaybackController;
class Procedural_AnimatedLookAt_Value;
class Procedural_LookAt_Value;
class PropertySet;
class Skeleton;
class SkeletonInstance;
class SklNodeData;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

// The per-playback state, attached to the resource's controller under the empty name.
struct Procedural_LookAt_InstanceData
{
    Procedural_LookAt_InstanceData() = default;
    Procedural_LookAt_InstanceData(const Procedural_LookAt_InstanceData&) = delete;
    Procedural_LookAt_InstanceData& operator=(const Procedural_LookAt_InstanceData&) = delete;
    ~Procedural_LookAt_InstanceData();

    // The controller's instance data, made on first request.
    static Procedural_LookAt_InstanceData* GetOrCreate(PlaybackController* pController);
    static Procedural_LookAt_InstanceData* Find(PlaybackController* pController);

    void* mpChoreInst = nullptr; // the chore instance playing the resource (null outside chores)
    PropertySet* mpResourceProps = nullptr;
    int32_t mPriority = 0;
    bool mbNoPose = false;
    WeakPtr<Agent> mpHostAgent;
    Procedural_AnimatedLookAt_Value* mpAnimatedValue = nullptr; // owned
    PlaybackController* mpController = nullptr;
    DCArray<int32_t> mHostChain; // skeleton entry indices: host bone, its parent, ... up to the root
};

class Procedural_LookAt
{
public:
    struct Constraint
    {
        float mMaxLeftRight = 30.0f;
        float mMinLeftRight = -30.0f;
        float mMaxUp = 35.0f;
        float mMinUp = -20.0f;
        float mLeftRightFixedOffsset = 0.0f;
        float mUpDownFixedOffsset = 0.0f;
    };

    struct EnumLookAtComputeStage : EnumBase
    {
        int32_t mVal = 1;
    };
    enum : int32_t
    {
        eIdleLookAt = 0,
        eDialogChoreLookAt = 1,
        eFinalLookAt = 2,
    };

    // What one evaluation gives: degrees and weights.
    struct Angles
    {
        float mLR = 0.0f, mUD = 0.0f, mLRWeight = 0.0f, mUDWeight = 0.0f;
    };

    Procedural_LookAt();
    Procedural_LookAt(const Procedural_LookAt&) = delete;
    Procedural_LookAt& operator=(const Procedural_LookAt&) = delete;
    virtual ~Procedural_LookAt();
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<Procedural_LookAt*>(this); }

    // The start on a chore agent (operation 3); 1.
    int32_t StartOnAgent(const ProceduralStartInfo& info);
    static int32_t MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetupChoreResource(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // The version record follows the type name alone: a look-at stores nothing of its members.
    static int32_t MetaOperation_GetSerializedVersionInfo(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                          void* pUserData);

    // "module_procedual_look_at.prop": the eleven keys at their defaults.
    static void WriteModuleDefaults(PropertySet& set);
    // The walk animator's auto-act set: one wide constraint under "Constraints".
    static void WriteAutoActConstraints(PropertySet& set);

    void SetHostNode(const String& name);
    // Angles toward the target; false (nothing changed) without a host or target agent.
    bool ComputeAngles(Procedural_LookAt_InstanceData& data, Angles& out);
    // Angles from the target point in the host frame: the constraint choice, the turn-speed
    // limit (animated mode, step in degrees) and the weights. Stores the last angles/weights.
    Angles AnglesFromLocal(const Vector3& local, bool animated, float maxStep);
    Transform ComputeLookTransform(Procedural_LookAt_InstanceData& data);
    // The node the look-at turns (null without a skeleton instance).
    Node* GetHostNode(Procedural_LookAt_InstanceData& data);
    void CreatePrivateNode(Procedural_LookAt_InstanceData& data);
    // The host frame by compute stage (animated look-ats, host node not rotated); false when
    // the stage cannot give one.
    bool TargetToHostSpace(Procedural_LookAt_InstanceData& data, Transform& world);
    // The world point looked at; false without a target agent.
    bool GetTargetPoint(Procedural_LookAt_InstanceData& data, Vector3& out);

    Procedural_LookAt_Value* GetLookAtValue() const { return mpLookAtValue.Get(); }

    // Key callbacks.
    void SetUsePrivateNode(const bool& on) { mbUsePrivateNode = on; }
    void SetTargetAgent(const String& name) { mTargetAgent = name; }
    void SetTargetNode(const String& name) { mTargetNode = name; }
    void SetTargetOffset(const Vector3& offset) { mTargetOffset = offset; }
    void SetRotateHostNode(const bool& on) { mbRotateHostNode = on; }
    void SetMaxPerSecondAngleIncrement(const float& degrees) { mMaxPerSecondAngleIncrement = degrees; }
    void SetXAxisChore(const AnimOrChore& item) { mhXAxisChore = item; }
    void SetYAxisChore(const AnimOrChore& item) { mhYAxisChore = item; }
    void SetConstraints(const DCArray<Constraint>& constraints);
    void SetComputeStage(const EnumLookAtComputeStage& stage) { mLookAtComputeStage = stage; }
    void SetHostNodeKey(const String& name) { SetHostNode(name); }

    // Described members.
    String mHostNode;
    String mTargetAgent;
    String mTargetNode;
    Vector3 mTargetOffset;
    bool mbUsePrivateNode = true;
    AnimOrChore mhXAxisChore;
    AnimOrChore mhYAxisChore;
    bool mbRotateHostNode = true;
    float mLastLRAngle = 0.0f;
    float mLastUDAngle = 0.0f;
    float mLastLRWeight = 0.0f;
    float mLastUDWeight = 0.0f;
    float mMaxPerSecondAngleIncrement = 300.0f;
    EnumLookAtComputeStage mLookAtComputeStage;

    PropertySet* mpResourceProps = nullptr;
    Symbol mHostNodeSymbol;
    Symbol mPrivateNodeSymbol;
    Quaternion mHostNodeBaseRotation;
    int32_t mForcedConstraintIndex = -1;
    DCArray<Constraint> mConstraints;
    WeakPtr<Procedural_LookAt_Value> mpLookAtValue;

private:
    void BindKeys(PropertySet& props);
    void HandOffToWalkAnimator(Procedural_LookAt_InstanceData& data, PlaybackController* pController, const void* pOut);
    friend class Procedural_LookAt_Value;
    friend class Procedural_AnimatedLookAt_Value;
};

// The value that carries the look rotation: a Transform for the private node, or the host bone
// of a skeleton pose.
class Procedural_LookAt_Value final : public AnimatedValueInterface<Transform>, public WeakPointerID
{
public:
    Procedural_LookAt_Value() = default;
    MetaClassDescription* GetValueMetaClassDescription() const override;
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<Procedural_LookAt_Value*>(this); }

    Procedural_LookAt* mpLookAt = nullptr;
    Symbol mBoneName;
    const Skeleton* mpCachedSkeleton = nullptr;
    int32_t mCachedBoneIndex = -1;
};

// The axis items' mixer: a skeleton-pose mixer whose axis controllers are set from the weights.
class Procedural_AnimatedLookAt_Value final : public AnimationValueInterfaceBase, public WeakPointerID
{
public:
    Procedural_AnimatedLookAt_Value(Procedural_LookAt* pLookAt, Procedural_LookAt_InstanceData& data);
    Procedural_AnimatedLookAt_Value(const Procedural_AnimatedLookAt_Value&) = delete;
    Procedural_AnimatedLookAt_Value& operator=(const Procedural_AnimatedLookAt_Value&) = delete;
    ~Procedural_AnimatedLookAt_Value() override;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void CollectNames(Set<Symbol>& names) const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<Procedural_AnimatedLookAt_Value*>(this); }

    void OnAxisControllerDone(PlaybackController& controller);

    Procedural_LookAt* mpLookAt;
    Ptr<PlaybackController> mpXAxisController;
    Ptr<PlaybackController> mpYAxisController;
    void* mpXAxisChoreAgentInst = nullptr;
    void* mpYAxisChoreAgentInst = nullptr;
    AnimationValueInterfaceBase* mpMixer = nullptr; // the AnimationMixer<SkeletonPose>, owned

private:
    Ptr<PlaybackController> CreateAxisController(const AnimOrChore& item, Procedural_LookAt_InstanceData& data);
    void StartAxisItem(const AnimOrChore& item, PlaybackController* pController, Procedural_LookAt_InstanceData& data,
                       void*& agentInst);
    std::vector<AnimationValueInterfaceBase*> mOwnedValues; // compound values made for axis animations
};

// Reads "Animated Lookats Active" from the preferences (false when missing).
bool AnimatedLookAtsActive();

// Installs the look-at module writer, the walk animator's constraint writer and additional
// nodes lookup (start-up).
void InstallProceduralLookAt();

META_DESCRIBED(Procedural_LookAt::Constraint);
META_DESCRIBED(Procedural_LookAt::EnumLookAtComputeStage);
META_DESCRIBED(Procedural_LookAt);
META_DESCRIBED(Procedural_LookAt_Value);
META_DESCRIBED(Procedural_AnimatedLookAt_Value);
META_DESCRIBED(Procedural_LookAt_InstanceData);
