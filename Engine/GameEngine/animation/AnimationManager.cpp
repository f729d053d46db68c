/*
 * Routes the values of a playing animation to the parts of an agent and writes the mixed property
 * values back. ApplyAnimation sends each value by its kind to the skeleton, mover or mesh, by a
 * flag to the style, or through AddPropertyValue into a record that pairs a mixer with a key
 * function. Update then works through the two record trees, and the completion callback added at
 * the end of ApplyAnimation leads to OnControllerComplete, which takes the controller out again.
 * Mover, mesh and style are reached only through the shared table sServices, whose slots are
 * tested before use. InstallAnimationManagerSteps ties all this to the game loop, the walk
 * animator and the agent modules.
 */
#include "animation/AnimationManager.h"

#include "core/Seams.h"
#include <cstring>

#include "animation/Animation.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "core/FunctionBase.h"
#include "core/Heap.h"
#include "meta/ComputedValueTransform.h"
#include "meta/EventLogger.h"
#include "meta/MetaOperations.h"
#include "platform/GameLoop.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Agent.h"
#include "scene/LocationInfo.h"
#include "scene/Skeleton.h"
#include "scene/WalkAnimator.h"

AnimationManager::ManagerList AnimationManager::sAnimationManagers;

namespace
{
AnimationManagerServices sServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sAnimationManagerServicesSeams("AnimationManagerServices", {
    SEAM_MEMBER(sServices, mpGetMover),
    SEAM_MEMBER(sServices, mpMoverAddAnimation),
    SEAM_MEMBER(sServices, mpMoverAddValue),
    SEAM_MEMBER(sServices, mpGetMesh),
    SEAM_MEMBER(sServices, mpMeshAddTextureValue),
    SEAM_MEMBER(sServices, mpMeshAddMeshValue),
    SEAM_MEMBER(sServices, mpMeshSetUp),
    SEAM_MEMBER(sServices, mpMeshRemoveController),
    SEAM_MEMBER(sServices, mpMeshUpdate),
    SEAM_MEMBER(sServices, mpGetStyle),
    SEAM_MEMBER(sServices, mpStyleAddKeyCallbacks),
    SEAM_MEMBER(sServices, mpStyleRemoveKeyCallbacks),
});

using CompleteCallback = MethodOptimizedImpl<AnimationManager, void (AnimationManager::*)(PlaybackController&)>;

// Gives null for a missing agent or node, so callers can pass an agent pointer untested and check
// only the result.
SkeletonInstance* SkeletonOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
}

// The transient set is a member of the agent, so the result is null only when the agent is.
PropertySet* TransientOf(Agent* pAgent)
{
    return pAgent ? &pAgent->mAgentTransientProps : nullptr;
}
} // namespace

// Replaces the whole table. To change one slot, start from a copy taken with
// GetAnimationManagerServices, or the other slots fall back to null.
void SetAnimationManagerServices(const AnimationManagerServices& services)
{
    sServices = services;
}

const AnimationManagerServices& GetAnimationManagerServices()
{
    return sServices;
}

AnimationManager::AnimationManager()
{
    ManagerList& list = sAnimationManagers;
    // Appends at the tail. On an empty list the conditional below fills mpHead; otherwise it fills
    // mpNext of the old tail, which is why mpTail may change only afterwards.
    mpPrev = list.mpTail;
    (list.mpTail ? list.mpTail->mpNext : list.mpHead) = this;
    list.mpTail = this;
    ++list.mCount;
}

AnimationManager::~AnimationManager()
{
    // Unlinking comes first, so UpdateAll can no longer reach this manager while its controllers
    // are being stopped. A null mpPrev or mpNext means it stood at that end, and the list's own
    // head or tail is moved instead.
    ManagerList& list = sAnimationManagers;
    (mpPrev ? mpPrev->mpNext : list.mpHead) = mpNext;
    (mpNext ? mpNext->mpPrev : list.mpTail) = mpPrev;
    mpPrev = mpNext = nullptr;
    --list.mCount;
    // The agent pointer and both trees must still be intact here, since Kill can complete a
    // controller into OnControllerComplete, which uses them all.
    StopAllControllers();
    // Controllers it gave up on play on; none may complete into this manager once it is gone.
    for (const Ptr<PlaybackController>& c : mpControllers)
        if (c)
            c->mCompleteCallbacks.RemoveForTarget(this);
    // The trees hold plain pointers, so clearing them alone would leak the records still left.
    for (PropertyTree* pTree : {&mRuntimePropertyValues, &mTransientPropertyValues})
    {
        for (auto& entry : *pTree)
            DestroyRecord(entry.second);
        pTree->clear();
    }
    mpControllers.clear();
    mpAgent = nullptr;
}

// Empties the controller set by killing its first entry until none is left. Normally Kill runs the
// completion callback and OnControllerComplete erases the entry; the size check catches a
// controller for which that did not happen.
void AnimationManager::StopAllControllers()
{
    int32_t stalls = 0;
    while (!mpControllers.empty())
    {
        const size_t before = mpControllers.size();
        // A counted copy, because the set may drop its own reference during Kill while c is still
        // needed below.
        Ptr<PlaybackController> c = *mpControllers.begin();
        c->Stop();
        c->Kill();
        c->mCompleteCallbacks.RemoveForTarget(this);
        if (mpControllers.size() >= before)
        {
            // Kill ran no completion of ours (already done): the entry goes here.
            mpControllers.erase(c);
            // Bounds the passes that needed a manual erase. With 15 controllers that had all
            // finished before, the 11th such pass breaks out: 11 entries are erased and 4 stay in
            // the set, for which the destructor then removes the callbacks.
            if (++stalls > 10)
                break;
        }
    }
}

// The record owns its mixer and key function. The tree entry is not touched, so the caller has to
// erase or clear it, or a dangling pointer stays behind.
void AnimationManager::DestroyRecord(AnimatedPropertyValue* pRecord)
{
    delete pRecord->mpKeyFunction;
    delete pRecord->mpPropertyMixer;
    delete pRecord;
}

AnimationManager* AnimationManager::Find(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<AnimationManager>(Symbol()) : nullptr;
}

AnimationManager* AnimationManager::GetOrCreate(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    AnimationManager* pManager = Find(pAgent);
    if (!pManager)
    {
        pManager = new AnimationManager();
        pAgent->mpNode->AddObjData(pManager, Symbol());
    }
    // Set for a manager that was found as well as for a new one, so it follows the agent last
    // passed in.
    pManager->mpAgent = pAgent;
    return pManager;
}

// Works in two passes: first each requested component is looked up and its mask bit cleared if the
// agent lacks it, then the values are handed out according to the bits left. Without a controller,
// animation or agent nothing changes and no completion callback is added.
void AnimationManager::ApplyAnimation(Ptr<PlaybackController>& controller, Ptr<Animation> animation, int32_t mask)
{
    PlaybackController* c = controller.Get();
    Agent* pAgent = mpAgent.Get();
    if (!c || !animation || !pAgent)
        return;
    // Only a controller without a scene takes the agent's; one that already has a scene keeps it.
    if (!c->GetScene())
        c->SetScene(pAgent->GetScene());
    SkeletonInstance* pSkeleton = nullptr;
    if (mask & eMask_Skeleton)
    {
        pSkeleton = SkeletonOf(pAgent);
        // Clearing the bit lets the loop below use pSkeleton without testing it for null; the
        // mover and mesh bits work the same way.
        if (!pSkeleton)
            mask &= ~eMask_Skeleton;
    }
    void* pMover = nullptr;
    if (mask & eMask_Mover)
    {
        pMover = sServices.mpGetMover ? sServices.mpGetMover(pAgent) : nullptr;
        // The mover gets the animation as a whole here, before the loop hands it the single values
        // of kind 4.
        if (pMover && sServices.mpMoverAddAnimation)
            sServices.mpMoverAddAnimation(pMover, pAgent, animation.Get(), c);
        if (!pMover)
            mask &= ~eMask_Mover;
    }
    void* pMesh = nullptr;
    if (mask & eMask_Mesh)
    {
        pMesh = sServices.mpGetMesh ? sServices.mpGetMesh(pAgent) : nullptr;
        if (!pMesh)
            mask &= ~eMask_Mesh;
    }
    // Being a set, it keeps one entry even when several animations are applied under the same
    // controller.
    mpControllers.insert(controller);
    if (HandleObjectInfo* pHolder = animation->GetRegisteredHolder())
        c->AddResourceLock(pHolder);
    void* pStyle = nullptr;
    bool styleLooked = false, meshSetUp = false;
    // The tests are independent, not an else chain, so one value can reach two receivers: kind 5
    // with the style flag goes to the style and also gets a property record. The ranges include
    // both ends, so 16 and 31 both count as texture values. The style test looks at the value's
    // flag alone; the mask has no bit for it.
    for (int32_t i = 0; i < animation->mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = animation->mValues[i].Get();
        if (!pValue)
            continue;
        const int32_t k = pValue->GetKind();
        if ((mask & eMask_Skeleton) && (k == 3 || k == 8 || k == 9))
            pSkeleton->AddAnimatedValue(c, pValue);
        if ((mask & eMask_Mover) && k == 4 && sServices.mpMoverAddValue)
            sServices.mpMoverAddValue(pMover, c, pValue);
        if ((mask & eMask_Mesh) && k >= 16 && k <= 31 && sServices.mpMeshAddTextureValue)
            sServices.mpMeshAddTextureValue(pMesh, c, pValue);
        if ((mask & eMask_Mesh) && k >= 64 && k <= 96 && sServices.mpMeshAddMeshValue)
            sServices.mpMeshAddMeshValue(pMesh, c, pValue);
        if (pValue->mFlags & eAnimValue_StyleKey)
        {
            // Once found, the style is reused for the rest of the animation; while the lookup
            // gives null, it is repeated at the next style key.
            if (!styleLooked || !pStyle)
            {
                pStyle = sServices.mpGetStyle ? sServices.mpGetStyle(pAgent) : nullptr;
                styleLooked = true;
            }
            if (pStyle && sServices.mpStyleAddKeyCallbacks)
                sServices.mpStyleAddKeyCallbacks(pStyle, c, pValue);
        }
        // The mesh is fetched anew here, not taken from pMesh, because pMesh stays null when the
        // caller left out eMask_Mesh, and AddPropertyValue may need the mesh to set up a missing
        // key.
        if ((mask & eMask_Properties) && k == 5)
            AddPropertyValue(c, pValue, meshSetUp, sServices.mpGetMesh ? sServices.mpGetMesh(pAgent) : nullptr);
    }
    c->mCompleteCallbacks.Add(new CompleteCallback(this, &AnimationManager::OnControllerCompleted));
}

// Adds the value to the mixer of its property key, making the record on first use. Two controllers
// animating one key therefore share a record and are mixed together. A key that the agent's
// properties lack, parents included, is not animated.
void AnimationManager::AddPropertyValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue, bool& meshSetUp,
                                        void* pMesh)
{
    Agent* pAgent = mpAgent.Get();
    PropertySet* pAgentProps = pAgent->GetAgentProps();
    const Symbol name = pValue->mName;
    if (!pAgentProps || !pAgentProps->HasKey(name, true))
    {
        if (!pMesh || !sServices.mpMeshSetUp)
            return;
        // Setting up the mesh may bring in the missing key, hence the second HasKey below. The
        // flag belongs to ApplyAnimation, so the set-up runs at most once per applied animation,
        // however many keys are missing.
        if (!meshSetUp)
        {
            sServices.mpMeshSetUp(pMesh);
            meshSetUp = true;
        }
        if (!pAgentProps || !pAgentProps->HasKey(name, true))
            return;
    }
    const bool transient = (pValue->mFlags & eAnimValue_TransientProperty) != 0;
    PropertySet* pTarget = transient ? TransientOf(pAgent) : pAgent->GetRuntimeProps();
    if (!pTarget)
        return;
    PropertyTree& tree = transient ? mTransientPropertyValues : mRuntimePropertyValues;
    // Done before the key function is created, so that the target set has its own entry for the
    // key.
    pTarget->MakeKeyLocal(name);
    static const Symbol kLocationInfo("Scene: Location Info");
    // UpdatePropertyValues reads the base value of transient keys from the runtime set. The node's
    // current local transform is therefore stored there first, on top of location info already
    // present or a default one.
    if (transient && name == kLocationInfo)
    {
        LocationInfo info;
        if (PropertySet* pRuntime = pAgent->GetRuntimeProps())
        {
            if (const LocationInfo* pStored = pRuntime->GetKeyValuePointer<LocationInfo>(name, true))
                info = *pStored;
            if (pAgent->mpNode)
                info.SetInitialLocalTransform(pAgent->mpNode->GetLocalTransform());
            pRuntime->SetKeyValue(name, info, true);
        }
    }
    // A reference into the map: indexing inserts a null entry for a new key, and the assignment
    // below fills it in place.
    AnimatedPropertyValue*& pRecord = tree[name.GetCRC()];
    if (!pRecord)
    {
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(pValue->GetValueMetaClassDescription());
        if (!pMixer)
        {
            // The null entry must go, as UpdatePropertyValues and RemoveFromTree use each record
            // without a null test. pRecord refers into the erased entry and is dead from here on.
            tree.erase(name.GetCRC());
            return; // a type without a mixer cannot be animated here
        }
        pRecord = new AnimatedPropertyValue();
        pRecord->mpPropertyMixer = pMixer;
        pRecord->mpKeyFunction = pTarget->CreateKeyFunction(name);
        pRecord->mPropertyKey = name;
        pMixer->mName = name;
    }
    pRecord->mpPropertyMixer->AddValue(pController, pValue, nullptr, kContributionOnes, 1);
    // Makes the next update write the key even if the mixed value equals the stored one.
    // UpdatePropertyValues clears the flag after that write.
    pRecord->mpPropertyMixer->mFlags |= eAnimValue_ForceWrite;
}

// Reverses ApplyAnimation without knowing its mask: skeleton, mesh and style are each asked to
// drop the controller if the agent has them, then both trees are searched.
void AnimationManager::OnControllerComplete(PlaybackController* pController)
{
    // Holds the controller for the whole call, since the set entry erased next may be the last
    // reference.
    Ptr<PlaybackController> keep(pController);
    mpControllers.erase(keep);
    Agent* pAgent = mpAgent.Get();
    if (SkeletonInstance* pSkeleton = SkeletonOf(pAgent))
        pSkeleton->RemoveController(pController);
    if (void* pMesh = sServices.mpGetMesh && pAgent ? sServices.mpGetMesh(pAgent) : nullptr)
        if (sServices.mpMeshRemoveController)
            sServices.mpMeshRemoveController(pMesh, pController);
    if (void* pStyle = sServices.mpGetStyle && pAgent ? sServices.mpGetStyle(pAgent) : nullptr)
        if (sServices.mpStyleRemoveKeyCallbacks)
            sServices.mpStyleRemoveKeyCallbacks(pStyle, pController);
    // Runtime keys stay in the agent's set with their last value, hence the null. Transient keys
    // are removed from theirs along with the record.
    RemoveFromTree(pController, mRuntimePropertyValues, nullptr);
    RemoveFromTree(pController, mTransientPropertyValues, TransientOf(pAgent));
    // A local callback with the same target and method, used only to find the registered one in
    // the list.
    CompleteCallback self(this, &AnimationManager::OnControllerCompleted);
    pController->mCompleteCallbacks.Remove(&self);
}

// Takes the controller out of every mixer in the tree and drops the records left empty. A key
// animated by two controllers keeps its record when the first completes and loses it with the
// second.
void AnimationManager::RemoveFromTree(PlaybackController* pController, PropertyTree& tree, PropertySet* pRemoveKeysFrom)
{
    for (auto it = tree.begin(); it != tree.end();)
    {
        AnimatedPropertyValue* pRecord = it->second;
        AnimationMixerBase* pMixer = pRecord->mpPropertyMixer;
        pMixer->RemoveValues(pController);
        // Inactive values count too: a mixer whose contributions are all inactive at the moment
        // keeps its record.
        if (pMixer->mActiveValues.mCount == 0 && pMixer->mInactiveValues.mCount == 0)
        {
            // Has to precede DestroyRecord, because the key name is read from the record.
            if (pRemoveKeysFrom)
                pRemoveKeysFrom->RemoveKey(pRecord->mPropertyKey);
            DestroyRecord(pRecord);
            it = tree.erase(it);
            continue;
        }
        ++it;
    }
}

// Names need not be unique; the first match in the set's order is returned, or a null Ptr if there
// is none.
Ptr<PlaybackController> AnimationManager::FindController(const Symbol& name) const
{
    for (const Ptr<PlaybackController>& c : mpControllers)
        if (c && c->mName == name)
            return c;
    return Ptr<PlaybackController>();
}

void AnimationManager::UpdateAll(int32_t mask)
{
    for (AnimationManager* p = sAnimationManagers.mpHead; p;)
    {
        // Read before the update, so the walk can go on even if p leaves the list during it.
        AnimationManager* pNext = p->mpNext;
        p->Update(mask);
        p = pNext;
    }
}

void AnimationManager::Update(int32_t mask)
{
    Agent* pAgent = mpAgent.Get();
    if (!pAgent)
        return;
    // Hiding an agent holds back only the pose; its mesh and properties are still updated below.
    if ((mask & eMask_Skeleton) && !pAgent->mbHidden)
        if (SkeletonInstance* pSkeleton = SkeletonOf(pAgent))
            // At most once a frame, keeping the kind of update the instance last had.
            pSkeleton->UpdatePose(!pSkeleton->mbLastUpdateWasFull, false);
    if ((mask & eMask_Mesh) && sServices.mpGetMesh && sServices.mpMeshUpdate)
        if (void* pMesh = sServices.mpGetMesh(pAgent))
            sServices.mpMeshUpdate(pMesh);
    if (mask & eMask_Properties)
    {
        PropertySet* pRuntime = pAgent->GetRuntimeProps();
        // The runtime tree goes first because the transient tree takes its base values from the
        // same runtime set, and so sees what was just written.
        UpdatePropertyValues(pRuntime, pRuntime, mRuntimePropertyValues);
        UpdatePropertyValues(TransientOf(pAgent), pRuntime, mTransientPropertyValues);
    }
}

// Names the agent and the controllers whose contributions made the value just written, in
// mixing order until they account for the whole, then closes the record.
void AnimationManager::LogWriteSources(const AnimationMixerBase& mixer) const
{
    EventLogger::AddAgent(Symbol(mpAgent ? mpAgent->mName : String()), 0);
    float remaining = 1.0f;
    for (const AnimationMixerValueInfo* p = mixer.mActiveValues.mpHead; p; p = p->mpNext)
    {
        const PlaybackController* pController = p->mpController.Get();
        if (pController && pController->mEffectiveContribution > 0.0f)
        {
            EventLogger::AddController(pController->mName, 0);
            remaining -= pController->mEffectiveContribution;
        }
        // The small margin absorbs rounding. With contributions 0.75 and 0.25 the remainder drops
        // to 0.25 and then 0, so a third controller is not named.
        if (remaining <= 0.0001f)
            break;
    }
    EventLogger::EndEvent();
}

// For each record, reads the base value from pSource, mixes the contributions over a copy of it
// and stores the result through the record's key function, which was made for the target set. A
// key with no value in pSource or its parents is skipped for this frame.
void AnimationManager::UpdatePropertyValues(PropertySet* pTarget, PropertySet* pSource, PropertyTree& tree)
{
    if (!pTarget || !pSource)
        return;
    for (auto& entry : tree)
    {
        AnimatedPropertyValue* pRecord = entry.second;
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        pSource->GetKeyInfo(pRecord->mPropertyKey, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
        if (!pKey || pKey->mValue.IsEmpty())
            continue;
        MetaClassDescription* pType = pKey->mValue.GetType();
        if (!pType->HasFlag(0x200))
            pType = pRecord->mpPropertyMixer->GetValueMetaClassDescription();
        if (!pType)
            return;
        // Working copy and computed value in one block from the fast stack (heap past it).
        const size_t size = 1024u + (pType->mClassSize > 16u ? pType->mClassSize : 16u);
        // Declared inside the loop, so the temporary memory is released after each key and does
        // not pile up over a large tree.
        FastTempScope scope;
        void* pBuffer = FastTempScope::Allocate(size, 16);
        const bool onHeap = pBuffer == nullptr;
        if (onHeap)
            pBuffer = Heap::Allocate(-1, size, 16);
        if (!pBuffer)
            continue;
        // The first 1024 bytes are room for the computed value, the rest for the copy. A type of
        // 64 bytes needs 1088 in all, one of 8 bytes 1040 because of the minimum of 16. The offset
        // is a multiple of 16, so the copy keeps the block's alignment.
        void* pWorking = static_cast<uint8_t*>(pBuffer) + 1024;
        // Blending changes its target in place, so it works on a copy and the stored value stays
        // intact for the comparison below.
        pType->CopyConstruct(pWorking, pKey->mValue.GetValue());
        ComputedValueBase* pComputed = CreateComputedValueFor(pType, pBuffer, 1024);
        if (pComputed)
        {
            AnimationMixerBase* pMixer = pRecord->mpPropertyMixer;
            pMixer->ComputeValue(pComputed->GetValue(), nullptr, 0.0f, kContributionOnes);
            // The state picks the result: at 0 the copied base is kept, at 0.25 the computed value
            // is blended into the copy with weight 0.25, and from 1 on the computed value is used
            // directly without the copy.
            const float q = pComputed->GetContributionState();
            const void* pNew = pWorking;
            if (q > 0.0f && q < 1.0f)
                pComputed->Blend(pWorking, q);
            else if (q >= 1.0f)
                pNew = pComputed->GetValueConst();
            // Unless forced, the key function runs only when the value has changed, which spares a
            // store for keys at rest. A key missing from the target counts as changed.
            bool write = (pMixer->mFlags & eAnimValue_ForceWrite) != 0;
            if (!write)
            {
                void* pCurrent = pTarget->GetKeyValuePointer(pRecord->mPropertyKey, true);
                MetaEqualsInfo info;
                info.mpOther = const_cast<void*>(pNew);
                if (pCurrent)
                    Meta::PerformOperation(pCurrent, pType, nullptr, eMetaOpEquals, &Meta::MetaOperation_Equals, &info);
                write = !pCurrent || !info.mbEqual;
            }
            if (write && pRecord->mpKeyFunction)
            {
                // Opens an event that LogWriteSources closes after the write, so both places must
                // test the same flag.
                if (mbLogsEvents)
                    EventLogger::BeginEvent("AnimationManager", 197);
                pRecord->mpKeyFunction->Call(const_cast<void*>(pNew), pType);
                pMixer->mFlags &= ~uint32_t(eAnimValue_ForceWrite);
                if (mbLogsEvents)
                    LogWriteSources(*pMixer);
            }
            // The argument tells whether the computed value was made outside the block; one
            // sitting at pBuffer must not be freed by itself.
            pComputed->DestroyHolder(static_cast<void*>(pComputed) != pBuffer);
        }
        // Needed even when no computed value could be made, and before the heap block under it is
        // freed.
        pType->Destroy(pWorking);
        if (onHeap)
            Heap::Free(pBuffer);
    }
}

namespace
{
// The script object comes untyped, so its type is compared before the cast; another kind of walk
// controller gives null.
PlaybackController* PlaybackOf(WalkController* pController)
{
    if (!pController)
        return nullptr;
    MetaClassDescription* pType = nullptr;
    void* pObject = pController->GetScriptObject(pType);
    return pType == GetMetaClassDescription<PlaybackController>() ? static_cast<PlaybackController*>(pObject) : nullptr;
}

// The length query for AnimOrChore; anything other than an Animation reports 0.
float AnimationLength(void* pObject, MetaClassDescription* pType)
{
    if (!pObject || pType != GetMetaClassDescription<Animation>())
        return 0.0f;
    return static_cast<Animation*>(pObject)->mLength;
}

// Returns the address of the node embedded in the skeleton's data, so it is valid only as long as
// the skeleton instance.
Node* ResolveSkeletonJoint(Agent* pAgent, const Symbol& joint)
{
    SkeletonInstance* pSkeleton = SkeletonOf(pAgent);
    SklNodeData* pNode = pSkeleton ? pSkeleton->FindNode(joint) : nullptr;
    return pNode ? &pNode->mNode : nullptr;
}

// Creates the skeleton instance when an agent's properties have the module set among their
// parents. An agent that already has an instance is left alone, so a repeated call adds no second
// one, and a missing or unloaded skeleton file ends it quietly.
void AttachSkeletonModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    Agent* pAgent = agent.Get();
    PropertySet* pProps = pAgent ? pAgent->GetAgentProps() : nullptr;
    if (!pProps || !pAgent->mpNode || SkeletonOf(pAgent))
        return;
    if (!pProps->HasParent(moduleProps, true))
        return;
    const Handle<Skeleton>* pHandle = pProps->GetKeyValuePointer<Handle<Skeleton>>(Symbol("Skeleton File"), true);
    if (!pHandle)
        return;
    Skeleton* pSkeleton = pHandle->GetObject();
    if (!pSkeleton)
        return;
    // The shared skeleton is prepared before the instance is built from it.
    SkeletonInstance::PrepareSkeleton(*pSkeleton);
    SkeletonInstance::Create(pSkeleton, pAgent, pAgent->mpNode.Get(), *pHandle);
}
} // namespace

void InstallAnimationManagerSteps()
{
    // 0xFFFFFFFE is every bit except eMask_Skeleton (0x1), so this step updates meshes and
    // properties but no poses.
    GameLoop::Get().GetUpdateSteps().SetAction("Animation Managers", [] { AnimationManager::UpdateAll(int32_t(0xFFFFFFFE)); });
    // Starts from the current table and replaces four slots, leaving the others as they were.
    WalkAnimatorServices walk = GetWalkAnimatorServices();
    walk.mpApplyAnimation = [](Agent* pAgent, WalkController* pController, void* pAnimation, int32_t mask) {
        AnimationManager* pManager = AnimationManager::GetOrCreate(pAgent);
        Ptr<PlaybackController> controller(PlaybackOf(pController));
        // A walk controller that is not a PlaybackController is ignored here.
        if (pManager && controller)
            pManager->ApplyAnimation(controller, Ptr<Animation>(static_cast<Animation*>(pAnimation)), mask);
    };
    walk.mpSetAnimationSet = [](Agent* pAgent, const Set<String>& names) {
        if (AnimationManager* pManager = AnimationManager::GetOrCreate(pAgent))
            pManager->mWalkAnimationSet = names;
    };
    walk.mpFindTransformValue = [](void* pAnimation, const Symbol& name) -> void* {
        if (!pAnimation)
            return nullptr;
        // The result is a plain pointer without a reference, so the animation has to stay alive
        // while the walk animator uses it.
        return static_cast<Animation*>(pAnimation)->FindValue(name, GetMetaMemberTypeDescription<Transform>(), 0, 0).Get();
    };
    walk.mpComputeTransformValue = [](void* pValue, float time, Transform& first, Transform& second) {
        if (!pValue)
            return false;
        ComputedValue<Transform> out;
        // An all-zero quaternion is no rotation, so first is meaningful only if the value
        // contributes to mValue; the additive part starts from a default transform instead.
        out.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
        out.mAdditiveValue = Transform();
        static_cast<AnimationValueInterfaceBase*>(pValue)->ComputeValue(&out, nullptr, time, kContributionOnes);
        first = out.mValue;
        second = out.mAdditiveValue;
        return true;
    };
    SetWalkAnimatorServices(walk);
    AnimOrChore::SetTypes(GetMetaClassDescription<Animation>(), nullptr);
    AnimOrChore::SetLengthQuery(&AnimationLength);
    LocationInfo::SetJointResolver(&ResolveSkeletonJoint);
    SetAgentModuleAttach("SkeletonInstance", &AttachSkeletonModule);
}

// Only these three members are described; the list links, the walk set and the property trees stay
// invisible to code that goes through the description.
META_DESCRIBE(AnimationManager)
{
    b.Name("AnimationManager");
    b.MemberAt("mpAgent", MetaMemberOffset(&AnimationManager::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mpControllers", &AnimationManager::mpControllers);
    b.Member("mbLogsEvents", &AnimationManager::mbLogsEvents);
}
