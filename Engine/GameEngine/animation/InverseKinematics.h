#pragma once
// Inverse kinematics: chore resources that bend a chain of an agent's skeleton so that the
// chain's end bone reaches a goal, either the pose of a bone in a target animation ("ik") or a
// node of another agent (the attach form). Each attached resource gives its skeleton instance
// one IKAnimatedValue per chain bone; every full update the instance lets the resources set
// their goals, solves all chains at once on its IK skeleton (our kit, Host/animation/IKKit) and
// mixes the solved bones in a second pose pass.
#include <cstdint>

#include "animation/Animation.h"
#include "animation/AnimationValueInterface.h"
#include "animation/ProceduralStart.h"
#include "core/Ptr.h"
#include "core/Transform.h"
#include "meta/DCArray.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"
#include "scene/Skeleton.h"

class Agent;
class IKSkeleton_OpenTissue;
class InverseKinematicsBase;
class PlaybackController;
class PropertySet;
class ResourceConcreteLocation;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

// A chain of the solver; the skeleton owns what it maps to.
class IKChain
{
public:
    IKChain() = default;
    IKChain(const IKChain&) = delete;
    IKChain& operator=(const IKChain&) = delete;
    virtual ~IKChain();
    // The goal in the skeleton root's space.
    virtual void SetGoal(const Transform& goal) = 0;
    // The chain's bones are read again from the nodes before the next solve.
    virtual void Reset() = 0;
};

class IKSkeleton
{
public:
    IKSkeleton() = default;
    IKSkeleton(const IKSkeleton&) = delete;
    IKSkeleton& operator=(const IKSkeleton&) = delete;
    virtual ~IKSkeleton();
    virtual void SetSkeletonInstance(Ptr<SkeletonInstance> instance) = 0;
    virtual IKChain* CreateChain(const Symbol& endBone, int32_t chainLength, bool matchRotation) = 0;
    virtual void Solve(SkeletonInstance* pInstance) = 0;
    virtual bool GetSolvedTransform(const Symbol& bone, Transform& out) = 0;
};

// The IK skeleton on our kit. Its chains unlink themselves when deleted and make it rebuild.
class IKChain_OpenTissue final : public IKChain
{
public:
    IKChain_OpenTissue(IKSkeleton_OpenTissue* pOwner, const Symbol& endBone, int32_t chainLength, bool matchRotation);
    ~IKChain_OpenTissue() override;
    void SetGoal(const Transform& goal) override { mGoal = goal; }
    void Reset() override { mbReset = true; }

    IKSkeleton_OpenTissue* mpOwner;
    Symbol mEndBone;
    int32_t mChainLength;
    bool mbMatchRotation;
    bool mbReset = false;
    Transform mGoal;
    int32_t mKitChain = -1; // index of the kit chain, -1 before the first rebuild
    IKChain_OpenTissue* mpPrev = nullptr;
    IKChain_OpenTissue* mpNext = nullptr;
};

class IKSkeleton_OpenTissue final : public IKSkeleton
{
public:
    IKSkeleton_OpenTissue();
    ~IKSkeleton_OpenTissue() override;
    void SetSkeletonInstance(Ptr<SkeletonInstance> instance) override { mpInstance = instance; }
    IKChain* CreateChain(const Symbol& endBone, int32_t chainLength, bool matchRotation) override;
    void Solve(SkeletonInstance* pInstance) override;
    bool GetSolvedTransform(const Symbol& bone, Transform& out) override;

    void Unlink(IKChain_OpenTissue* pChain);
    int32_t GetChainCount() const { return mChainCount; }
    bool NeedsRebuild() const { return mbRebuild; }
    // Last solve's distance left to the goal of a chain (tests and the benchmark read it).
    float GetChainError(const IKChain_OpenTissue* pChain) const;

private:
    struct Kit;
    void Rebuild(SkeletonInstance* pInstance);
    int32_t EnsureBone(SkeletonInstance* pInstance, SklNodeData* pNode);

    Kit* mpKit;
    Ptr<SkeletonInstance> mpInstance;
    IKChain_OpenTissue* mpFirst = nullptr;
    IKChain_OpenTissue* mpLast = nullptr;
    int32_t mChainCount = 0;
    bool mbRebuild = true;
};

// One bone of a chain as the mixer sees it: the solved local transform with weight 0 or 1.
class IKAnimatedValue final : public AnimationValueInterfaceBase
{
public:
    explicit IKAnimatedValue(InverseKinematicsBase* pOwner) : mpOwner(pOwner) {}
    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;

    InverseKinematicsBase* mpOwner;
    Transform mSolvedTransform;
    float mSolvedWeight = 0.0f;
};

struct IKTargetLink
{
    AnimationValueInterfaceBase* mpValue = nullptr; // the target animation's Transform value (may be null)
    SklNodeData* mpNode = nullptr;
    Transform mRestLocal;
};

class InverseKinematicsBase
{
public:
    InverseKinematicsBase() = default;
    InverseKinematicsBase(const InverseKinematicsBase&) = delete;
    InverseKinematicsBase& operator=(const InverseKinematicsBase&) = delete;
    virtual ~InverseKinematicsBase();
    virtual void UpdateChainGoal() {}
    virtual void ClearTargetLinks() {}
    virtual void BindProperties() {}
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<InverseKinematicsBase*>(this); }

    // The start on a chore agent; 1 (also when the agent has no skeleton instance).
    int32_t StartOnAgent(const ProceduralStartInfo& info);
    // Operation 3: reads the chore's record through the installed services.
    static int32_t MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    void PrepareSolve();
    void ReadSolution();
    void ClearSolution();
    void Detach();
    void MarkIKNodes();
    bool IsAttached() const { return mpSkeletonInstance.Get() != nullptr; }
    PlaybackController* GetController() const { return mpController.Get(); }
    SkeletonInstance* GetSkeletonInstance() const { return mpSkeletonInstance.Get(); }
    IKChain* GetChain() const { return mpChain; }

    Animation mAnimation;
    Ptr<SkeletonInstance> mpSkeletonInstance;
    Ptr<PlaybackController> mpController;
    PropertySet* mpResourceProps = nullptr;
    IKChain* mpChain = nullptr;
    float mLastTime = 0.0f;
    // The skeleton instance's attachment list.
    InverseKinematicsBase* mpPrevAttachment = nullptr;
    InverseKinematicsBase* mpNextAttachment = nullptr;

protected:
    void AddIKValue(const Symbol& bone);
};

class InverseKinematics final : public InverseKinematicsBase
{
public:
    InverseKinematics() = default;
    ~InverseKinematics() override;
    void UpdateChainGoal() override;
    void ClearTargetLinks() override { mTargetLinks.Clear(); }
    void BindProperties() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<InverseKinematics*>(this); }

    void BuildChain();
    void SetTargetNode(const Symbol& name) { mTargetNode = name; }
    void SetChainLength(const int32_t& length) { mChainLength = length; }
    void SetMatchRotation(const bool& match) { mbMatchRotation = match; }

    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Writes "module_inversekinematics.prop"'s keys.
    static void WriteModuleDefaults(PropertySet& set);

    HandleLock<Animation> mhTargetAnimation;
    Symbol mTargetNode;
    int32_t mChainLength = 0;
    bool mbMatchRotation = false;
    DCArray<IKTargetLink> mTargetLinks;
};

class InverseKinematicsAttach final : public InverseKinematicsBase
{
public:
    InverseKinematicsAttach() = default;
    ~InverseKinematicsAttach() override;
    void UpdateChainGoal() override;
    void BindProperties() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<InverseKinematicsAttach*>(this); }

    void BuildChain();
    void SetTargetNode(const Symbol& name) { mTargetNode = name; }
    void SetChainLength(const int32_t& length) { mChainLength = length; }
    void SetAttachAgent(const Symbol& name) { mAttachAgent = name; }
    void SetAttachNode(const Symbol& name) { mAttachNode = name; }

    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // Writes "module_inversekinematicsattach.prop"'s keys.
    static void WriteModuleDefaults(PropertySet& set);

    Symbol mTargetNode;
    Symbol mAttachAgent;
    Symbol mAttachNode;
    int32_t mChainLength = 0;
};

// The skeleton instance's side of IK (its attachment list and IK skeleton).
namespace SkeletonIK
{
IKSkeleton* GetIKSkeleton(SkeletonInstance& instance);
void AddIKAttachment(SkeletonInstance& instance, InverseKinematicsBase* pAttachment);
// Removes every attachment of the controller (its completion does this).
void RemoveControllerAttachments(SkeletonInstance& instance, PlaybackController* pController);
// Removes one attachment (its resource is going or moves to another agent).
void RemoveAttachment(SkeletonInstance& instance, InverseKinematicsBase* pAttachment);
// Detaches everything and deletes the IK skeleton (the instance is going).
void Release(SkeletonInstance& instance);
// The full update's IK step: prepare, solve, read, second pose pass, clear.
void RunPass(SkeletonInstance& instance);
} // namespace SkeletonIK

// The two module default writers go in with the agent modules.
void RegisterInverseKinematicsModules();

META_DESCRIBED(InverseKinematicsBase);
META_DESCRIBED(InverseKinematics);
META_DESCRIBED(InverseKinematicsAttach);
META_DESCRIBED(IKAnimatedValue);
