/*
 * Turns a host node toward a target node or the camera, either by rotating it
 * (Procedural_LookAt_Value) or by scrubbing two axis animations or chores
 * (Procedural_AnimatedLookAt_Value). StartOnAgent loads the settings through property callbacks,
 * fills the instance data on the controller and adds the values to the mixer. Evaluation then runs
 * from ComputeValue through ComputeAngles to AnglesFromLocal. Instance data belongs to one
 * controller, but settings and last angles sit on the Procedural_LookAt, so everything that plays
 * the same object shares them. An idle-stage look-at can leave its pose with the walk animator for
 * a dialog-stage one to build on.
 */
#include "animation/ProceduralLookAt.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "animation/Animation.h"
#include "animation/TypedKeyCallback.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPose.h"
#include "animation/SkeletonPoseValues.h"
#include "core/CallbackList.h"
#include "core/Checksum.h"
#include "core/Console.h"
#include "meta/ComputedValueTransform.h"
#include "meta/EnumWrapper.inl"
#include "meta/Enumerations.h"
#include "meta/Map.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/AgentModules.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"
#include "scene/WalkAnimator.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;

template <class V>
using LookAtKeyCallback = TypedKeyCallback<Procedural_LookAt, V>;

template <class V>
void BindKey(PropertySet& set, Procedural_LookAt* object, const char* key, void (Procedural_LookAt::*method)(const V&))
{
    // The callback is bound to the look-at, which is how RemoveAllCallbacks(this) and
    // CallAllCallbacks(this) later address the whole group.
    set.AddKeyCallback(Symbol(key), new LookAtKeyCallback<V>(object, method));
}

SkeletonInstance* ProceduralLookAtSkeletonOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
}

// parent ∘ local.
Transform ProceduralLookAtCompose(const Transform& parent, const Transform& local)
{
    // A vector times a quaternion is the rotated vector, so the local offset is turned into the
    // parent's frame before it is added.
    return Transform(parent.mRot * local.mRot, parent.mTrans + local.mTrans * parent.mRot);
}

Vector3 Multiply(const Vector3& a, const Vector3& b) { return Vector3(a.x * b.x, a.y * b.y, a.z * b.z); }

// The node's local transform from a pose-space transform.
Transform PoseToLocal(const SklNodeData& record, const Transform& pose)
{
    // The scale is applied per axis before the rotation. With unequal factors the reverse order
    // would give a different translation.
    return Transform(pose.mRot, Multiply(record.mTranslationScale, pose.mTrans) * record.mTranslationRotation);
}

// Takes a value out of every mixer that holds it (the value is about to be deleted).
void DetachValueFromMixers(AnimationValueInterfaceBase* pValue)
{
    // A value doesn't know its mixers, so the search goes through the mixer entries of every
    // listed controller.
    for (PlaybackController* c = PlaybackController::GetFirst(); c; c = c->GetNext())
    {
        for (AnimationMixerValueInfo* p = c->GetFirstMixerEntry(); p;)
        {
            // Read before the entry may be deleted below.
            AnimationMixerValueInfo* pNext = p->mpControllerNext;
            if (p->mpValue == pValue && p->mpMixer)
            {
                AnimationMixerBase* pMixer = p->mpMixer;
                bool active = false;
                // An entry is in the mixer's active or inactive list and isn't asked which, so the
                // active list is searched; not found there means inactive.
                for (AnimationMixerValueInfo* q = pMixer->mActiveValues.mpHead; q && !active; q = q->mpNext)
                    active = q == p;
                (active ? pMixer->mActiveValues : pMixer->mInactiveValues).Remove(p);
                // The entry is linked in two lists, the mixer's and the controller's, and has to
                // leave both before it is deleted, or one of them would keep a dangling link.
                c->RemoveMixerEntry(p);
                p->mpValue = nullptr;
                delete p;
                pMixer->MarkNeedsSort();
            }
            p = pNext;
        }
    }
}

// lo first, then hi: defined for any order and for NaN (constraints come from data).
float ClampTo(float a, float lo, float hi)
{
    // std::clamp is undefined when hi is below lo. Here a NaN angle fails both comparisons and
    // comes back unchanged.
    return a < lo ? lo : (a > hi ? hi : a);
}

// One axis of a constraint: an angle inside [lo, hi] is taken as it is (distance 0); outside,
// the clamped angle is taken when it lies nearer than the best so far. True when taken.
bool TakeNearestInRange(float angle, float lo, float hi, float& out, float& best)
{
    // With angle 100 and best still 99999, the range [-90, 90] is 10 away, so out becomes 90 and
    // best 10. A following range [-170, -120] is 220 away and is refused, leaving out and best as
    // they are.
    if (lo <= angle && angle <= hi)
    {
        out = angle;
        best = 0.0f;
        return true;
    }
    const float d = angle < lo ? lo - angle : angle - hi;
    if (d < best)
    {
        out = ClampTo(angle, lo, hi);
        best = d;
        return true;
    }
    return false;
}

using AxisDoneCallback =
    MethodOptimizedImpl<Procedural_AnimatedLookAt_Value, void (Procedural_AnimatedLookAt_Value::*)(PlaybackController&)>;
} // namespace

// False without a prefs set. The preference is looked up at each call, so a change applies from
// the next evaluation without a restart.
bool AnimatedLookAtsActive()
{
    bool active = false;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol("Animated Lookats Active"), active, true);
    return active;
}

// ---- instance data ----

Procedural_LookAt_InstanceData::~Procedural_LookAt_InstanceData()
{
    // StartOnAgent clears eAnimValue_OwnedByMixer on this value, which leaves its deletion to the
    // instance data.
    delete mpAnimatedValue;
    mpAnimatedValue = nullptr;
}

Procedural_LookAt_InstanceData* Procedural_LookAt_InstanceData::Find(PlaybackController* pController)
{
    return pController ? pController->GetObjData<Procedural_LookAt_InstanceData>(Symbol()) : nullptr;
}

// Existing data is reused, so starting again on the same controller refills one record instead of
// attaching a second. A null controller gives null.
Procedural_LookAt_InstanceData* Procedural_LookAt_InstanceData::GetOrCreate(PlaybackController* pController)
{
    if (!pController)
        return nullptr;
    if (Procedural_LookAt_InstanceData* p = Find(pController))
        return p;
    return pController->AddObjData(new Procedural_LookAt_InstanceData(), Symbol());
}

// ---- the look-at ----

Procedural_LookAt::Procedural_LookAt() = default;

Procedural_LookAt::~Procedural_LookAt()
{
    // The callbacks point at this object and have to go before it does.
    if (mpResourceProps)
        mpResourceProps->RemoveAllCallbacks(this);
    if (Procedural_LookAt_Value* pValue = mpLookAtValue.Get())
    {
        // The value is not owned by its mixers, so it is deleted here, after their entries for it
        // are gone; otherwise a mixer could still evaluate it.
        DetachValueFromMixers(pValue);
        delete pValue;
    }
}

MetaClassDescription* Procedural_LookAt::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Procedural_LookAt>();
}

// Writes a default for each key that BindKeys listens to. The key names appear in both places as
// text and have to stay the same.
void Procedural_LookAt::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Target Agent"), String(""));
    set.SetKeyValue(Symbol("Target Agent Node"), String("LookHere"));
    set.SetKeyValue(Symbol("Target Agent Node Offset"), Vector3(0.0f, 0.0f, 0.0f));
    set.SetKeyValue(Symbol("Use Private Node"), true);
    set.SetKeyValue(Symbol("Rotate Host Node"), true);
    set.SetKeyValue(Symbol("Maximum Per Second Angle Increment"), 300.0f);
    set.SetKeyValue(Symbol("X Axis Chore"), AnimOrChore());
    set.SetKeyValue(Symbol("Y Axis Chore"), AnimOrChore());
    set.SetKeyValue(Symbol("Compute Stage"), EnumLookAtComputeStage());
    DCArray<Constraint> constraints;
    constraints.Reserve(10);
    // A single constraint with its constructor's limits.
    constraints.AddDefault();
    set.SetKeyValue(Symbol("Constraints"), constraints);
    String host;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol("Default LookAt Host Node"), host, true);
    set.SetKeyValue(Symbol("Host Agent Node"), host);
}

// Replaces the constraint list with one wide constraint. A target at 175 degrees to the side is
// held at 170, and one 85 degrees up at 80. The walk animator reaches this through the hook set in
// InstallProceduralLookAt.
void Procedural_LookAt::WriteAutoActConstraints(PropertySet& set)
{
    DCArray<Constraint> constraints;
    Constraint* c = constraints.AddDefault();
    c->mMaxLeftRight = 170.0f;
    c->mMinLeftRight = -170.0f;
    c->mMaxUp = 80.0f;
    c->mMinUp = -80.0f;
    set.SetKeyValue(Symbol("Constraints"), constraints);
}

// Settings reach the object through these callbacks. Binding alone sets nothing; StartOnAgent
// calls them all once afterwards to load the current values.
void Procedural_LookAt::BindKeys(PropertySet& props)
{
    BindKey(props, this, "Use Private Node", &Procedural_LookAt::SetUsePrivateNode);
    BindKey(props, this, "Target Agent", &Procedural_LookAt::SetTargetAgent);
    BindKey(props, this, "Target Agent Node", &Procedural_LookAt::SetTargetNode);
    BindKey(props, this, "Target Agent Node Offset", &Procedural_LookAt::SetTargetOffset);
    BindKey(props, this, "Rotate Host Node", &Procedural_LookAt::SetRotateHostNode);
    BindKey(props, this, "Maximum Per Second Angle Increment", &Procedural_LookAt::SetMaxPerSecondAngleIncrement);
    BindKey(props, this, "X Axis Chore", &Procedural_LookAt::SetXAxisChore);
    BindKey(props, this, "Y Axis Chore", &Procedural_LookAt::SetYAxisChore);
    BindKey(props, this, "Constraints", &Procedural_LookAt::SetConstraints);
    BindKey(props, this, "Compute Stage", &Procedural_LookAt::SetComputeStage);
    BindKey(props, this, "Host Agent Node", &Procedural_LookAt::SetHostNodeKey);
}

void Procedural_LookAt::SetConstraints(const DCArray<Constraint>& constraints)
{
    // The argument must not be mConstraints itself, since clearing would empty the source before
    // it is copied.
    mConstraints.Clear();
    mConstraints.Reserve(constraints.GetSize());
    for (int32_t i = 0; i < constraints.GetSize(); ++i)
        *mConstraints.AddDefault() = constraints[i];
}

// Updates the names and, if the look-at value already exists, changes what it drives. The private
// node's name is derived from the host's: "Head" becomes "Head:procedural look".
void Procedural_LookAt::SetHostNode(const String& name)
{
    mHostNode = name;
    mHostNodeSymbol = Symbol(name);
    mPrivateNodeSymbol = mHostNodeSymbol;
    mPrivateNodeSymbol.Append(":procedural look");
    Procedural_LookAt_Value* pValue = mpLookAtValue.Get();
    // The symbols above are set even when this returns, because the target measurement and the
    // host chain use them without a look-at value.
    if (!mbRotateHostNode || !pValue)
        return;
    // With a private node the value is a plain transform (kind 3) played on that node by name, so
    // its name has to be collected like a node's.
    if (mbUsePrivateNode)
    {
        pValue->mName = mPrivateNodeSymbol;
        pValue->mBoneName = Symbol();
        pValue->SetKind(3);
        pValue->mFlags &= ~uint32_t(eAnimValue_NoNameCollection);
    }
    else
    {
        // Without one the value writes a single bone into a skeleton pose (kind 8). "SkeletonPose"
        // names the pose, not a node, so it is kept out of name collection.
        pValue->mName = Symbol("SkeletonPose");
        pValue->mBoneName = mHostNodeSymbol;
        pValue->SetKind(8);
        pValue->mFlags |= eAnimValue_NoNameCollection;
        // The cached index belongs to the previous bone name; clearing the skeleton makes
        // ComputeValue look the bone up again.
        pValue->mpCachedSkeleton = nullptr;
        pValue->mCachedBoneIndex = -1;
    }
}

// Runs in a fixed order: bind the keys, fill the instance data, load the settings, then create and
// add the values those settings ask for, and last rebuild the host chain. Returns 1 even when
// there is no controller to hold the data.
int32_t Procedural_LookAt::StartOnAgent(const ProceduralStartInfo& info)
{
    // The callbacks are registered when the property set changes. Doing it at each start would
    // bind the same keys twice.
    if (mpResourceProps != info.mpResourceProps)
    {
        if (mpResourceProps)
            mpResourceProps->RemoveAllCallbacks(this);
        mpResourceProps = info.mpResourceProps;
        if (mpResourceProps)
            BindKeys(*mpResourceProps);
    }
    Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::GetOrCreate(info.mpController);
    if (!pData)
        return 1;
    pData->mpHostAgent = info.mpAgent;
    pData->mpChoreInst = info.mpChoreInst;
    pData->mpResourceProps = info.mpResourceProps;
    pData->mPriority = info.mPriority;
    pData->mbNoPose = info.mbNoPose;
    pData->mpController = info.mpController;
    // Has to come before the tests below, which read mbRotateHostNode, mbUsePrivateNode and the
    // axis items that these callbacks set.
    if (mpResourceProps)
        mpResourceProps->CallAllCallbacks(this);

    if (mbRotateHostNode)
    {
        // The node must be in the skeleton before a value that plays on it by name is added.
        if (mbUsePrivateNode)
            CreatePrivateNode(*pData);
        if (!mpLookAtValue.Get())
        {
            auto* pValue = new Procedural_LookAt_Value();
            mpLookAtValue = pValue;
            // Called after mpLookAtValue is assigned, because SetHostNode gives the value its
            // name, bone and kind through that member.
            SetHostNode(mHostNode);
            pValue->mpLookAt = this;
            // Later starts reuse this value, so a mixer must not delete it with its entry; the
            // destructor does.
            pValue->mFlags &= ~uint32_t(eAnimValue_OwnedByMixer);
        }
        ProceduralStart::AddAnimatedValue(info, mpLookAtValue.Get());
    }

    if (mhXAxisChore.EnsureLoaded() || mhYAxisChore.EnsureLoaded())
    {
        // The axis value belongs to the controller's instance data, so two controllers playing
        // this look-at scrub separate axis controllers.
        if (!pData->mpAnimatedValue)
        {
            auto* pValue = new Procedural_AnimatedLookAt_Value(this, *pData);
            pValue->mName = Symbol("SkeletonPose");
            pValue->SetKind(8);
            pValue->mFlags |= eAnimValue_NoNameCollection;
            pValue->mFlags &= ~uint32_t(eAnimValue_OwnedByMixer);
            pData->mpAnimatedValue = pValue;
        }
        ProceduralStart::AddAnimatedValue(info, pData->mpAnimatedValue);
    }

    pData->mHostChain.Clear();
    if (SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(info.mpAgent); pInstance && pInstance->mpSkeleton)
    {
        const Skeleton* pSkeleton = pInstance->mpSkeleton;
        // The chain runs from the host up to the root: with host 5, its parent 4 and root 0 it
        // holds 5, 4, 0. The size test ends the walk even if the parent indexes form a loop.
        int32_t index = pSkeleton->FindEntryIndex(mHostNodeSymbol);
        // Entry i is node record i; the walk stops at an index without a record.
        while (index != -1 && index >= 0 && index < pInstance->mNodes.GetSize() && pData->mHostChain.GetSize() <= pInstance->mNodes.GetSize())
        {
            *pData->mHostChain.AddDefault() = index;
            index = pSkeleton->GetParentIndex(index);
        }
    }
    return 1;
}

int32_t Procedural_LookAt::MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const ProceduralChoreServices& services = GetProceduralChoreServices();
    ProceduralStartInfo info;
    // Returns 0 when the hook isn't installed or can't read the record; StartOnAgent itself
    // returns 1.
    if (!pObj || !services.mpReadStartInfo || !services.mpReadStartInfo(pUserData, info))
        return 0;
    info.mpRecord = pUserData;
    return static_cast<Procedural_LookAt*>(pObj)->StartOnAgent(info);
}

int32_t Procedural_LookAt::MetaOperation_SetupChoreResource(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

int32_t Procedural_LookAt::MetaOperation_GetLength(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // A nominal length of one second: the look depends on the target's position, not on the time
    // played.
    if (pUserData)
        *static_cast<float*>(pUserData) = 1.0f;
    return eMetaOp_Succeed;
}

int32_t Procedural_LookAt::MetaOperation_GetSerializedVersionInfo(void*, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                                 void* pUserData)
{
    // A member marked as not serialized has no version of its own.
    if (pMember && (pMember->mFlags & MemberFlag_NotSerialized))
        return eMetaOp_Invalid;
    auto* pInfo = static_cast<SerializedVersionInfo*>(pUserData);
    if (!pInfo || !pDesc)
        return eMetaOp_Fail;
    pInfo->mTypeSymbolCrc = pDesc->GetSymbol().GetCRC();
    pInfo->mSize = pDesc->mClassSize;
    pInfo->mbBlocked = true;
    const String name = pDesc->GetTypeName();
    // The type name is folded into the running CRC, and members are not, since none is stored.
    // Adding a member to the look-at therefore leaves this CRC as it was.
    pInfo->mVersionCrc = Crc32Update(pInfo->mVersionCrc, name.data(), name.size());
    return eMetaOp_Succeed;
}

// Inserts the private node between the host and its parent, so that parent > host becomes parent >
// private > host. Rotating the private node then turns the host and what hangs below it, while the
// host's own animation stays untouched.
void Procedural_LookAt::CreatePrivateNode(Procedural_LookAt_InstanceData& data)
{
    SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(data.mpHostAgent.Get());
    if (!pInstance || !pInstance->mpSkeleton || mHostNodeSymbol == Symbol())
        return;
    const int32_t hostIndex = pInstance->mpSkeleton->FindEntryIndex(mHostNodeSymbol);
    if (hostIndex < 0 || hostIndex >= pInstance->mNodes.GetSize())
        return;
    SklAdditionalNode* pPrivate = pInstance->GetAdditionalNode(mPrivateNodeSymbol, true);
    pPrivate->mData.mPoseFlags &= ~uint32_t(SklNodeData::eSklNodeBlendFromCurrent);
    Node& privateNode = pPrivate->mData.mNode;
    // A private node that already has a parent is in place; inserting it again would disturb the
    // chain.
    if (!privateNode.GetParent())
    {
        Node& hostNode = pInstance->mNodes[hostIndex].mNode;
        // The private node must take over the host's parent before the host moves under it. In the
        // reverse order hostNode.GetParent() would be the private node itself.
        AttachNode(&privateNode, hostNode.GetParent(), false);
        AttachNode(&hostNode, &privateNode, false);
        // Copied from the host so that the inserted node belongs to the same resource groups.
        pPrivate->mResourceGroupMembership = pInstance->mpSkeleton->mEntries[hostIndex].mResourceGroupMembership;
        pInstance->SortAdditionalNodes();
    }
    // ComputeAngles puts this rotation on the node while it measures; identity is the private node
    // at rest.
    mHostNodeBaseRotation = Quaternion::Identity();
}

// Gives the node that is to turn: the private node if it is in use, otherwise the host bone. Null
// without a skeleton instance or, in the second case, without that bone.
Node* Procedural_LookAt::GetHostNode(Procedural_LookAt_InstanceData& data)
{
    SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(data.mpHostAgent.Get());
    if (!pInstance)
        return nullptr;
    if (mbRotateHostNode && mbUsePrivateNode)
    {
        SklAdditionalNode* pPrivate = pInstance->GetAdditionalNode(mPrivateNodeSymbol, true);
        // A private node without a child has not been put above the host yet, for instance because
        // the line above has just created it.
        if (!pPrivate->mData.mNode.GetFirstChild())
            CreatePrivateNode(data);
        return &pPrivate->mData.mNode;
    }
    SklNodeData* pHost = pInstance->FindNode(mHostNodeSymbol);
    return pHost ? &pHost->mNode : nullptr;
}

// Finds the world point to look at, afresh on each call, so a moving target or a change of active
// camera is followed. False when there is no target agent or it has no node.
bool Procedural_LookAt::GetTargetPoint(Procedural_LookAt_InstanceData& data, Vector3& out)
{
    String name = mTargetAgent;
    const ProceduralChoreServices& services = GetProceduralChoreServices();
    // The chore instance may have the agent recast under another name, so the name is mapped
    // before the lookup.
    if (data.mpChoreInst && services.mpRemapInstAgentName)
        name = services.mpRemapInstAgentName(data.mpChoreInst, name);
    Ptr<Agent> target;
    if (name == "cam")
    {
        if (Ptr<Scene> scene = Scene::GetBottomScene())
            if (Camera* pCamera = scene->GetActiveCamera())
                target = pCamera->GetAgent();
    }
    else
    {
        target = Agent::FindAgent(Symbol(name));
    }
    if (!target || !target->mpNode)
        return false;
    Node* pNode = target->mpNode.Get();
    // With no node name, or a target without a skeleton, the agent's own node is used. That is
    // also the result when the name isn't found.
    if (mTargetNode.length() != 0)
        if (SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(target.Get()))
        {
            const Symbol nodeName(mTargetNode);
            // Additional nodes are tried before bones, so one of them wins if both have the name.
            // Passing false keeps the lookup from creating a node on the target.
            if (SklAdditionalNode* pExtra = pInstance->GetAdditionalNode(nodeName, false))
                pNode = &pExtra->mData.mNode;
            else if (SklNodeData* pBone = pInstance->FindNode(nodeName))
                pNode = &pBone->mNode;
        }
    const Transform& world = pNode->GetGlobalTransform();
    // The offset is in the target node's own axes and turns with it.
    out = world.mTrans + mTargetOffset * world.mRot;
    return true;
}

// Supplies the frame the target is measured from when the host itself isn't rotated. The final
// stage takes the node's current global transform; the idle and dialog stages build one from the
// animated pose records. On false, ComputeAngles uses the host node's global transform instead.
bool Procedural_LookAt::TargetToHostSpace(Procedural_LookAt_InstanceData& data, Transform& world)
{
    const int32_t stage = mLookAtComputeStage.mVal;
    Agent* pAgent = data.mpHostAgent.Get();
    if (stage == eFinalLookAt)
    {
        Node* pHost = GetHostNode(data);
        if (!pHost && pAgent)
            pHost = pAgent->mpNode.Get();
        if (!pHost)
            return false;
        world = pHost->GetGlobalTransform();
        return true;
    }
    if (stage != eIdleLookAt && stage != eDialogChoreLookAt)
        return false;
    SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(pAgent);
    if (!pInstance)
        return false;
    const WalkAnimator::StoredPose* pStored = nullptr;
    if (stage == eDialogChoreLookAt)
    {
        WalkAnimator* pWalk = WalkAnimator::Find(pAgent);
        if (!pWalk)
            return false;
        pStored = pWalk->GetStoredPose();
        // The stored additive pose is indexed by bone, so it is usable only if it was taken from
        // the same skeleton and has additive data.
        if (pStored && (pStored->mTransforms[1].empty() || pStored->mpSkeleton != pInstance->mpSkeleton))
            pStored = nullptr;
    }
    world = Transform();
    SklNodeData* pHost = pInstance->FindNode(mHostNodeSymbol);
    if (!pHost || !pInstance->mpSkeleton)
        return true;
    // The host bone's chain of records, host first.
    std::vector<SklNodeData*> chain;
    for (int32_t index = pInstance->mpSkeleton->FindEntryIndex(mHostNodeSymbol);
         index >= 0 && index < pInstance->mNodes.GetSize() && chain.size() <= size_t(pInstance->mNodes.GetSize());
         index = pInstance->mpSkeleton->GetParentIndex(index))
        chain.push_back(&pInstance->mNodes[index]);
    if (chain.empty())
        return true;
    // The last record of the chain is the topmost bone; the node above it, if there is one, places
    // the skeleton in the world.
    if (Node* pAbove = chain.back()->mNode.GetParent())
        world = pAbove->GetGlobalTransform();
    // Goes from the topmost bone down to the host, since each step needs the parent's world
    // transform.
    for (size_t i = chain.size(); i-- > 0;)
    {
        SklNodeData& record = *chain[i];
        Transform pose = record.mAnimXform;
        // The chain holds pointers into mNodes, so the distance from its first element is the bone
        // index.
        const int32_t bone = int32_t(&record - &pInstance->mNodes[0]);
        if (pStored && bone < pStored->mBoneCount)
        {
            // The const_cast is there because the pose type takes a writable block; the data is
            // just read here.
            SkeletonPose additive{const_cast<float*>(pStored->mTransforms[1].data())};
            const Transform d = additive.GetBone(bone);
            // The additive transform is applied in the bone's own frame, on top of the animated
            // pose and before the conversion to a local transform.
            pose = Transform(pose.mRot * d.mRot, pose.mTrans + d.mTrans * pose.mRot);
        }
        world = ProceduralLookAtCompose(world, PoseToLocal(record, pose));
    }
    return true;
}

// Turns a point in host space into left/right and up/down angles in degrees, with +Z straight
// ahead, then limits them by the constraints and the turning speed and derives the weights. For
// (1, 0, 1) the raw angles are 45 and 0. The last angles are stored on the object, so each
// animated call moves on from the previous one, even twice within a frame.
Procedural_LookAt::Angles Procedural_LookAt::AnglesFromLocal(const Vector3& local, bool animated, float maxStep)
{
    const float x = local.x, y = local.y, z = local.z;
    const float h = x * x + z * z;
    // A target on the vertical axis has almost no horizontal length; dividing by 1 then avoids a
    // division by zero.
    const float n = h - 1e-20f < 0.0f ? 1.0f : std::sqrt(h);
    float k = (x * 0.0f + z * 1.0f) / n;
    // Rounding can push the cosine just above 1, where acos would return NaN.
    if (1.0f - k < 0.0f)
        k = 1.0f;
    const float sign = x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f;
    const float lr = sign * std::acos(std::max(k, -1.0f)) * kDegreesPerRadian;
    const float m2 = x * x + y * y + z * z;
    const float m = m2 - 1e-20f < 0.0f ? 1.0f : std::sqrt(m2);
    const float ud = std::asin(ClampTo(y / m, -1.0f, 1.0f)) * kDegreesPerRadian;

    Angles out;
    float bestLR = 99999.0f, bestUD = 99999.0f;
    int32_t chosen = mForcedConstraintIndex;
    for (int32_t i = 0; i < mConstraints.GetSize(); ++i)
    {
        // A forced index leaves a single constraint in play; -1 lets them all compete.
        if (mForcedConstraintIndex != -1 && mForcedConstraintIndex != i)
            continue;
        const Constraint& c = mConstraints[i];
        // Each axis searches for its own nearest range and stops once its distance is 0. Equal
        // limits switch the axis off for that constraint. chosen is shared: if left/right is taken
        // from constraint 0 and up/down from constraint 1, it ends as 1, and the limits and
        // offsets below come from 1 for both axes.
        if (bestLR > 0.0f && c.mMinLeftRight != c.mMaxLeftRight && !std::isnan(k) &&
            TakeNearestInRange(lr, c.mMinLeftRight, c.mMaxLeftRight, out.mLR, bestLR))
            chosen = i;
        if (bestUD > 0.0f && c.mMinUp != c.mMaxUp && TakeNearestInRange(ud, c.mMinUp, c.mMaxUp, out.mUD, bestUD))
            chosen = i;
    }
    // A forced index naming no constraint falls back to no constraint at all.
    if (chosen < -1 || chosen >= mConstraints.GetSize())
        chosen = -1;
    // These limits serve the weights when no constraint was chosen; they don't clamp the angles.
    float loLR = -90.0f, hiLR = 90.0f, loUD = -90.0f, hiUD = 90.0f;
    if (chosen >= 0)
    {
        const Constraint& c = mConstraints[chosen];
        loLR = c.mMinLeftRight;
        hiLR = c.mMaxLeftRight;
        loUD = c.mMinUp;
        hiUD = c.mMaxUp;
        // The offset is added after the clamping, so the final angle may lie outside the
        // constraint's range.
        out.mLR += c.mLeftRightFixedOffsset;
        out.mUD += c.mUpDownFixedOffsset;
    }
    // The limit on turning speed. With a step of 10 and a last angle of 0, a wanted 45 becomes 10
    // now, then 20, and so on. An increment of 0 turns the limit off.
    if (animated && mMaxPerSecondAngleIncrement != 0.0f)
    {
        out.mLR = ClampTo(out.mLR, mLastLRAngle - maxStep, mLastLRAngle + maxStep);
        out.mUD = ClampTo(out.mUD, mLastUDAngle - maxStep, mLastUDAngle + maxStep);
    }
    // Scales an angle by the limit on its own side, so uneven limits still map to -1 and 1. With
    // limits -90 and 45, an angle of -45 gives 45 / 90 - 1 = -0.5 and an angle of 22.5 gives 0.5.
    // The zero tests avoid dividing by a limit of 0.
    const auto weight = [animated](float a, float lo, float hi) {
        float w;
        if (a < 0.0f)
            w = lo == 0.0f ? 0.0f : (a - lo) / (-lo) - 1.0f;
        else
            w = hi == 0.0f ? 1.0f : a / hi;
        return animated ? ClampTo(w, -1.0f, 1.0f) : w;
    };
    out.mLRWeight = weight(out.mLR, loLR, hiLR);
    out.mUDWeight = weight(out.mUD, loUD, hiUD);
    mLastLRAngle = out.mLR;
    mLastUDAngle = out.mUD;
    mLastLRWeight = out.mLRWeight;
    mLastUDWeight = out.mUDWeight;
    return out;
}

// Joins target, host frame and time step into the input of AnglesFromLocal. On false there is no
// agent, target or host node, and the last angles stay as they were.
bool Procedural_LookAt::ComputeAngles(Procedural_LookAt_InstanceData& data, Angles& out)
{
    Agent* pAgent = data.mpHostAgent.Get();
    Vector3 target;
    if (!pAgent || !GetTargetPoint(data, target))
        return false;
    const bool animated = AnimatedLookAtsActive();
    Node* pHost = GetHostNode(data);
    if (!pHost)
        pHost = pAgent->mpNode.Get();
    if (!pHost)
        return false;
    Transform world;
    if (mbRotateHostNode)
    {
        // Measured from the host node in its unrotated state.
        const Quaternion saved = pHost->mLocalXform.mRot;
        // Otherwise the turn made by the previous evaluation would be part of the frame and the
        // look would chase itself. Both writes are followed by Invalidate so that global
        // transforms are recomputed.
        pHost->mLocalXform.mRot = mHostNodeBaseRotation;
        pHost->Invalidate();
        world = pHost->GetGlobalTransform();
        pHost->mLocalXform.mRot = saved;
        pHost->Invalidate();
    }
    else if (!animated || !TargetToHostSpace(data, world))
    {
        world = pHost->GetGlobalTransform();
    }
    // The conjugate of a unit quaternion is its inverse, so this turns the world offset into the
    // host's axes.
    const Vector3 local = (target - world.mTrans) * world.mRot.Conjugate();
    float step = 0.0f;
    if (animated)
    {
        const Scene* pScene = pAgent->GetScene();
        // The largest turn for this frame: 300 degrees per second at a scale of 1 and 1/30 s gives
        // 10. A scene scale of 0 gives 0, which holds the angles where they are.
        step = mMaxPerSecondAngleIncrement * (pScene ? pScene->mTimeScale : 1.0f) * FrameClock::GetFrameTime();
    }
    out = AnglesFromLocal(local, animated, step);
    return true;
}

// The rotation comes from the angles and the translation from the host's animated record. The
// translation matters when the value writes a whole bone into a pose. Without angles the result is
// the identity transform.
Transform Procedural_LookAt::ComputeLookTransform(Procedural_LookAt_InstanceData& data)
{
    Angles angles;
    if (!ComputeAngles(data, angles))
        return Transform();
    Transform look;
    // The up angle is negated, as a positive angle means looking up.
    look.mRot.SetEuler(-angles.mUD * kRadiansPerDegree, angles.mLR * kRadiansPerDegree, 0.0f);
    Node* pHost = GetHostNode(data);
    SklNodeData* pRecord = nullptr;
    if (SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(data.mpHostAgent.Get()); pInstance && pHost)
    {
        // Additional nodes come first because the private node is one of them and is not a bone.
        if (SklAdditionalNode* pExtra = pInstance->GetAdditionalNode(pHost->GetName(), false))
            pRecord = &pExtra->mData;
        else
            pRecord = pInstance->FindNode(pHost->GetName());
    }
    if (pRecord)
        look.mTrans = pRecord->mAnimXform.mTrans;
    else if (Agent* pAgent = data.mpHostAgent.Get(); pAgent && pAgent->mpNode)
        look.mTrans = pAgent->mpNode->GetLocalTransform().mTrans;
    return look;
}

// Lets an idle-stage look-at leave its finished pose with the walk animator, where
// TargetToHostSpace finds it for the dialog stage. pOut must be a skeleton pose result, so the
// transform branch of ComputeValue returns before calling this.
void Procedural_LookAt::HandOffToWalkAnimator(Procedural_LookAt_InstanceData& data, PlaybackController* pController,
                                              const void* pOut)
{
    if (mLookAtComputeStage.mVal != eIdleLookAt || !AnimatedLookAtsActive())
        return;
    WalkAnimator* pWalk = WalkAnimator::Find(data.mpHostAgent.Get());
    if (!pWalk)
        return;
    const auto* pPose = static_cast<const ComputedValue<SkeletonPose>*>(pOut);
    if (pController && (pController->mFlags & PlaybackController::eFlagPoseEvaluating) && pPose)
    {
        // Index 0 is the base pose and index 1 the additive one, which is the block
        // TargetToHostSpace reads.
        const float* transforms[2] = {pPose->mValue.mpBlock, pPose->mAdditiveValue.mpBlock};
        const float* values[2] = {pPose->mpContributions, pPose->mpAdditiveContributions};
        pWalk->StorePose(pPose->mpSkeleton, pPose->mBoneCount, transforms, values);
    }
    else
    {
        // Outside a pose evaluation the old pose is dropped, so a dialog look-at doesn't build on
        // a stale one.
        pWalk->ClearStoredPose();
    }
}

// ---- the look-at value ----

MetaClassDescription* Procedural_LookAt_Value::GetValueMetaClassDescription() const
{
    // Has to agree with the cast in ComputeValue, which also picks the output type by kind 3.
    return GetKind() == 3 ? ::GetMetaClassDescription<Transform>() : ::GetMetaClassDescription<SkeletonPose>();
}

int32_t Procedural_LookAt_Value::Serialize(ScratchAllocator&, int32_t)
{
    return eMetaOp_Succeed;
}

MetaClassDescription* Procedural_LookAt_Value::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Procedural_LookAt_Value>();
}

void Procedural_LookAt_Value::ComputeValue(void* pOut, PlaybackController* pController, float, const float* pContribution)
{
    Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::Find(pController);
    // Without instance data on the controller the output is left untouched.
    if (!pOut || !mpLookAt || !pData)
        return;
    const Transform look = mpLookAt->ComputeLookTransform(*pData);
    if (GetKind() == 3)
    {
        auto& out = *static_cast<ComputedValue<Transform>*>(pOut);
        out.mValue = look;
        // Only the rotation counts, so the node's position stays with whatever else plays on it.
        out.mTransContribution = 0.0f;
        out.mRotContribution = pContribution ? pContribution[0] : 1.0f;
        return;
    }
    auto& out = *static_cast<ComputedValue<SkeletonPose>*>(pOut);
    // The bone search runs once per skeleton; SetHostNode clears the cache when the bone changes.
    if (out.mpSkeleton != mpCachedSkeleton)
    {
        mpCachedSkeleton = out.mpSkeleton;
        mCachedBoneIndex = mpCachedSkeleton ? mpCachedSkeleton->FindEntryIndex(mBoneName) : -1;
    }
    const int32_t i = mCachedBoneIndex;
    // In a pose the contributions are one per bone, so the host's own entry is used; a null array
    // counts as 1.
    const float w = pContribution && i >= 0 ? pContribution[i] : 1.0f;
    if (i >= 0 && i < out.mBoneCount && out.mValue.mpBlock && out.mpContributions && w > 1e-5f)
    {
        out.mValue.SetBone(i, look);
        out.mpContributions[i] = w;
    }
    // One bone at most has been written, so the pose is marked as partly filled.
    out.mContributionState = eSkeletonPoseState_Partial;
    mpLookAt->HandOffToWalkAnimator(*pData, pController, pOut);
}

// ---- the axis items ----

Procedural_AnimatedLookAt_Value::Procedural_AnimatedLookAt_Value(Procedural_LookAt* pLookAt, Procedural_LookAt_InstanceData& data)
    : mpLookAt(pLookAt)
{
    // A mixer of its own blends the axis poses; ComputeValue passes its result on as this value's
    // output.
    mpMixer = CreateAnimationMixerFor(::GetMetaClassDescription<SkeletonPose>());
    if (mpMixer)
        mpMixer->mName = Symbol("SkeletonPose");
    mpXAxisController = CreateAxisController(pLookAt->mhXAxisChore, data);
    mpYAxisController = CreateAxisController(pLookAt->mhYAxisChore, data);
    StartAxisItem(pLookAt->mhXAxisChore, mpXAxisController.Get(), data, mpXAxisChoreAgentInst);
    StartAxisItem(pLookAt->mhYAxisChore, mpYAxisController.Get(), data, mpYAxisChoreAgentInst);
}

// The order matters. The completion callbacks point at this object and go first; the mixer goes
// before the owned values, which its entries may still refer to.
Procedural_AnimatedLookAt_Value::~Procedural_AnimatedLookAt_Value()
{
    for (PlaybackController* c : {mpXAxisController.Get(), mpYAxisController.Get()})
        if (c)
        {
            AxisDoneCallback probe(this, &Procedural_AnimatedLookAt_Value::OnAxisControllerDone);
            c->mCompleteCallbacks.Remove(&probe);
        }
    delete mpMixer;
    mpMixer = nullptr;
    for (AnimationValueInterfaceBase* p : mOwnedValues)
        delete p;
    mpXAxisController = nullptr;
    mpYAxisController = nullptr;
}

// Sets up a controller that runs under the look-at's own, so contribution and activity come down
// from it. Returns null for an item that can't be loaded, and StartAxisItem then does nothing for
// that axis.
Ptr<PlaybackController> Procedural_AnimatedLookAt_Value::CreateAxisController(const AnimOrChore& item,
                                                                             Procedural_LookAt_InstanceData& data)
{
    if (!item.EnsureLoaded())
        return nullptr;
    Ptr<PlaybackController> controller(new PlaybackController());
    PlaybackController* c = controller.Get();
    // Its time is set from the look angle in ComputeValue.
    c->mFlags |= PlaybackController::eFlagOwnerTimed;
    if (data.mpController)
        c->SetParent(data.mpController);
    // SetTimeFraction multiplies by this length, so scrubbing depends on it.
    c->SetLength(item.GetLength());
    c->SetPriority(data.mPriority);
    if (data.mbNoPose)
        c->mFlags |= PlaybackController::eFlagSkipConstantValues;
    else
        c->mFlags &= ~uint32_t(PlaybackController::eFlagSkipConstantValues);
    c->SetName(item.GetName());
    if (data.mpController)
    {
        // Ties the axis controller to the end and activity of the look-at's controller. Such a
        // callback counts a reference while it lives, which also keeps the axis controller alive.
        data.mpController->mCompleteCallbacks.Add(c->MakeCallback(&PlaybackController::OnLinkedCompleted));
        data.mpController->mActiveCallbacks.Add(c->MakeCallback(&PlaybackController::OnLinkedActiveChanged));
    }
    return controller;
}

// Puts the item's poses into the inner mixer under the axis controller. An animation's values are
// added directly, and a chore is started through the services hook, which returns its agent
// instance and poses.
void Procedural_AnimatedLookAt_Value::StartAxisItem(const AnimOrChore& item, PlaybackController* pController,
                                                    Procedural_LookAt_InstanceData& data, void*& agentInst)
{
    if (!pController || !item.EnsureLoaded() || !mpMixer)
        return;
    if (HandleObjectInfo* pInfo = item.GetActiveHandle().GetHandleObjectInfo())
        pController->AddResourceLock(pInfo);
    const auto add = [&](AnimationValueInterfaceBase* pValue) {
        // Full contribution for each bone; fading is left to the controllers.
        mpMixer->AddValue(pController, pValue, nullptr, kContributionOnes, eAnimValue_NoNameCollection);
    };
    if (item.GetResourceType() == ::GetMetaClassDescription<Animation>())
    {
        auto* pAnimation = static_cast<Animation*>(item.GetObject());
        SkeletonPoseCompoundValue* pCompound = nullptr;
        for (int32_t i = 0; i < pAnimation->mValues.GetSize(); ++i)
        {
            AnimationValueInterfaceBase* pValue = pAnimation->mValues[i].Get();
            if (!pValue)
                continue;
            if (pValue->GetKind() == 3)
            {
                // Single-node transforms (kind 3) are gathered into one pose value, made when the
                // first is met, because this mixer blends skeleton poses. Values of kind 8 are
                // poses already, and other kinds are skipped.
                if (!pCompound)
                {
                    pCompound = new SkeletonPoseCompoundValue();
                    pCompound->mName = Symbol("SkeletonPose");
                    pCompound->SetKind(8);
                    pCompound->mFlags |= eAnimValue_OwnedByMixer;
                }
                pCompound->AddEntry(pValue, 1.0f);
            }
            else if (pValue->GetKind() == 8)
            {
                add(pValue);
            }
        }
        if (pCompound)
            add(pCompound); // the mixer deletes it with its entry
    }
    else
    {
        const ProceduralChoreServices& services = GetProceduralChoreServices();
        if (services.mpStartAxisChore)
        {
            std::vector<AnimationValueInterfaceBase*> poses;
            agentInst = services.mpStartAxisChore(item.GetObject(), data.mpHostAgent.Get(), pController,
                                                  data.mpResourceProps, poses);
            for (AnimationValueInterfaceBase* pValue : poses)
                add(pValue);
        }
    }
    // Registered last, after the early return, so a controller has this callback only if its item
    // was started.
    pController->mCompleteCallbacks.Add(new AxisDoneCallback(this, &Procedural_AnimatedLookAt_Value::OnAxisControllerDone));
}

void Procedural_AnimatedLookAt_Value::OnAxisControllerDone(PlaybackController& controller)
{
    // Keeps the controller counted while the members below let go of it and its values and
    // callback are still being removed.
    Ptr<PlaybackController> keep(&controller);
    if (mpXAxisController.Get() == &controller)
    {
        mpXAxisController = nullptr;
        // Cleared with the controller so that ComputeValue can't set the time of an agent instance
        // that has ended.
        mpXAxisChoreAgentInst = nullptr;
    }
    if (mpYAxisController.Get() == &controller)
    {
        mpYAxisController = nullptr;
        mpYAxisChoreAgentInst = nullptr;
    }
    if (mpMixer)
        mpMixer->RemoveValues(&controller);
    AxisDoneCallback probe(this, &Procedural_AnimatedLookAt_Value::OnAxisControllerDone);
    controller.mCompleteCallbacks.Remove(&probe);
}

MetaClassDescription* Procedural_AnimatedLookAt_Value::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<SkeletonPose>();
}

void Procedural_AnimatedLookAt_Value::CollectNames(Set<Symbol>& names) const
{
    if (mpMixer)
        mpMixer->CollectNames(names);
}

MetaClassDescription* Procedural_AnimatedLookAt_Value::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Procedural_AnimatedLookAt_Value>();
}

void Procedural_AnimatedLookAt_Value::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                                   const float* pContribution)
{
    Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::Find(pController);
    if (!pData || !mpLookAt)
        return;
    Procedural_LookAt::Angles angles;
    // Without angles the axis controllers keep their last time and the mixer still runs, so the
    // pose holds instead of jumping.
    if ((mpXAxisController || mpYAxisController) && mpLookAt->ComputeAngles(*pData, angles))
    {
        const ProceduralChoreServices& services = GetProceduralChoreServices();
        const auto scrub = [&](PlaybackController* c, void* pAgentInst, float weight) {
            if (!c)
                return;
            // Maps the weight -1..1 to 0..1, so an axis item has to hold its neutral look at the
            // middle. A weight of 0.5 gives 0.75, which is 1.5 s into a 2 s item.
            const float t = (weight + 1.0f) * 0.5f;
            // A chore is timed through its agent instance, a plain animation through its
            // controller.
            if (pAgentInst && services.mpSetAgentInstTime)
                services.mpSetAgentInstTime(pAgentInst, t * c->mLength);
            else
                c->SetTimeFraction(t);
        };
        scrub(mpXAxisController.Get(), mpXAxisChoreAgentInst, angles.mLRWeight);
        scrub(mpYAxisController.Get(), mpYAxisChoreAgentInst, angles.mUDWeight);
    }
    if (mpMixer)
        mpMixer->ComputeValue(pOut, pController, time, pContribution);
    // Comes after the mixer so that the pose handed over already contains the look.
    mpLookAt->HandOffToWalkAnimator(*pData, pController, pOut);
}

// ---- start-up ----

namespace
{
// Serves the walk animator's hook. Null without a skeleton instance, or when the node is missing
// and create is false.
Node* GetAdditionalNodeOfAgent(Agent* pAgent, const Symbol& name, bool create)
{
    SkeletonInstance* pInstance = ProceduralLookAtSkeletonOf(pAgent);
    if (!pInstance)
        return nullptr;
    SklAdditionalNode* p = pInstance->GetAdditionalNode(name, create);
    return p ? &p->mData.mNode : nullptr;
}
} // namespace

void InstallProceduralLookAt()
{
    SetAgentModuleDefaults("module_procedual_look_at.prop", &Procedural_LookAt::WriteModuleDefaults);
    // The hooks are read, changed and written back, so those set by other areas, such as the
    // controller factory, are kept.
    WalkAnimatorServices walk = GetWalkAnimatorServices();
    walk.mpWriteLookAtConstraints = &Procedural_LookAt::WriteAutoActConstraints;
    walk.mpGetAdditionalNode = &GetAdditionalNodeOfAgent;
    SetWalkAnimatorServices(walk);
}

// ---- descriptions ----

META_DESCRIBE(Procedural_LookAt::Constraint)
{
    using C = Procedural_LookAt::Constraint;
    b.Name("Procedural_LookAt::Constraint");
    b.Member("mMaxLeftRight", &C::mMaxLeftRight);
    b.Member("mMinLeftRight", &C::mMinLeftRight);
    b.Member("mMaxUp", &C::mMaxUp);
    b.Member("mMinUp", &C::mMinUp);
    b.Member("mLeftRightFixedOffsset", &C::mLeftRightFixedOffsset);
    b.Member("mUpDownFixedOffsset", &C::mUpDownFixedOffsset);
}

META_DESCRIBE(Procedural_LookAt::EnumLookAtComputeStage)
{
    DescribeEnumWrapper(b, "Procedural_LookAt::EnumLookAtComputeStage", kLookAtComputeStageValues);
}

META_DESCRIBE(Procedural_LookAt)
{
    using L = Procedural_LookAt;
    b.Name("Procedural_LookAt");
    b.Extension("look");
    b.Flags(0x100000);
    // Nothing of a look-at is stored: every member is set at run time.
    b.Member("mHostNode", &L::mHostNode, MemberFlag_NotSerialized);
    b.Member("mTargetAgent", &L::mTargetAgent, MemberFlag_NotSerialized);
    b.Member("mTargetNode", &L::mTargetNode, MemberFlag_NotSerialized);
    b.Member("mTargetOffset", &L::mTargetOffset, MemberFlag_NotSerialized);
    b.Member("mbUsePrivateNode", &L::mbUsePrivateNode, MemberFlag_NotSerialized);
    b.Member("mhXAxisChore", &L::mhXAxisChore, MemberFlag_NotSerialized);
    b.Member("mhYAxisChore", &L::mhYAxisChore, MemberFlag_NotSerialized);
    b.Member("mbRotateHostNode", &L::mbRotateHostNode, MemberFlag_NotSerialized);
    b.Member("mLastLRAngle", &L::mLastLRAngle, MemberFlag_NotSerialized);
    b.Member("mLastUDAngle", &L::mLastUDAngle, MemberFlag_NotSerialized);
    b.Member("mLastLRWeight", &L::mLastLRWeight, MemberFlag_NotSerialized);
    b.Member("mLastUDWeight", &L::mLastUDWeight, MemberFlag_NotSerialized);
    b.Member("mMaxPerSecondAngleIncrement", &L::mMaxPerSecondAngleIncrement, MemberFlag_NotSerialized);
    b.Member("mLookAtComputeStage", &L::mLookAtComputeStage, MemberFlag_NotSerialized);
    // The chore system reaches the look-at through these operations: eMetaOp3 leads to
    // StartOnAgent and eMetaOp11 reports the nominal length.
    b.Operation(eMetaOp11, &Procedural_LookAt::MetaOperation_GetLength);
    b.Operation(eMetaOp2, &Procedural_LookAt::MetaOperation_SetupChoreResource);
    b.Operation(eMetaOp3, &Procedural_LookAt::MetaOperation_AddToChoreInst);
    b.Operation(eMetaOpGetSerializedVersionInfo, &Procedural_LookAt::MetaOperation_GetSerializedVersionInfo);
}

namespace
{
int32_t SerializeNothing(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}
} // namespace

META_DESCRIBE(Procedural_LookAt_Value)
{
    b.Name("Procedural_LookAt_Value");
    b.template Base<AnimatedValueInterface<Transform>>();
    // The value is created at run time by StartOnAgent, so there is nothing to read or write and
    // the operation just reports success.
    b.Operation(eMetaOpSerialize, &SerializeNothing);
}

META_DESCRIBE(Procedural_AnimatedLookAt_Value)
{
    b.Name("Procedural_AnimatedLookAt_Value");
    // The base is the general value interface rather than the transform one, because this value
    // produces skeleton poses.
    b.template Base<AnimationValueInterfaceBase>();
}

META_DESCRIBE(Procedural_LookAt_InstanceData)
{
    // No members are described: StartOnAgent fills the data anew at each start.
    b.Name("Procedural_LookAt_InstanceData");
}
