/*
 * Ties each agent to its node, property sets and scene, and keeps the process-wide lists through
 * which agents are found and set up. A new agent joins both the list of all agents and a pending
 * list; ResolvePendingAttachments later runs Setup on those whose scene is active and hangs their
 * nodes where their stored location says. From then on placement and visibility travel through
 * property sets, whose key callbacks move the node or hide the agent. Destroy is the ordered
 * teardown, and the destructor repeats some of its steps for agents deleted directly.
 */
#include "scene/Agent.h"

#include "core/Seams.h"
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "core/MemoryCategory.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/AgentModules.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/Skeleton.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"

ENGINE_DEFINE_POOLED_CLASS(Agent, "Agent", 1024, 256, ePoolCategory)

Agent* Agent::spFirstAgent = nullptr;
Agent* Agent::spLastAgent = nullptr;
int32_t Agent::sAgentCount = 0;
Agent* Agent::spFirstPending = nullptr;
Agent* Agent::spLastPending = nullptr;
int32_t Agent::sPendingCount = 0;
// Stops re-entry: code called from the pending pass may itself ask for a pass, and a nested one
// would overwrite the cursors below.
bool Agent::sInPendingPass = false;
// The agent the pass visits next. LeavePending moves it on when that agent leaves the list, so the
// loop never follows a removed entry.
Agent* Agent::spPendingPassNext = nullptr;
// The agent being visited. Its destructor sets this to null, which is how the pass learns that its
// local pointer is dead.
Agent* Agent::spPendingPassCurrent = nullptr;
// Points at the pass's local vector while agents are being set up, so that a dying agent can blank
// its own entry.
std::vector<Agent*>* Agent::spPendingPassReady = nullptr;

namespace
{
Agent::Hooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sAgentHooksSeams("Agent::Hooks", {
    SEAM_MEMBER(sHooks, mpForgetAgent),
    SEAM_MEMBER(sHooks, mpSetWalkAnimatorHidden),
    SEAM_MEMBER(sHooks, mpDeleteScriptObject),
    SEAM_MEMBER(sHooks, mpRunJobCallbacks),
    SEAM_MEMBER(sHooks, mpApplySavedLocations),
});

// Agents by name, one per name: an agent whose name is taken stays outside, so lookups keep
// finding the first one (and none once it is gone).
std::map<uint64_t, Agent*>& NameIndex()
{
    // Allocated once and never deleted, so agents that die during static destruction can still
    // unlink their names.
    static auto* sIndex = new std::map<uint64_t, Agent*>();
    return *sIndex;
}

const Symbol& LocationKey()
{
    return SceneKeys::LocationInfo();
}
} // namespace

META_DESCRIBE(Agent)
{
    b.Name("Agent");
    b.Lifecycle(&MetaLifecycleAbstract<Agent>::kTable);
    b.Member("mName", &Agent::mName);
    b.Member("mNameSymbol", &Agent::mNameSymbol);
    // The node and scene links exist only at run time; the flag keeps them out of serialized data.
    b.MemberAt("mpNode", MetaMemberOffset(&Agent::mpNode), GetMetaClassDescription<Ptr<PtrBase>>(), MemberFlag_NotSerialized);
    b.MemberAt("mpScene", MetaMemberOffset(&Agent::mpScene), GetMetaClassDescription<Ptr<PtrBase>>(), MemberFlag_NotSerialized);
    b.Member("mhAgentProps", &Agent::mhAgentProps);
    b.Member("mAgentTransientProps", &Agent::mAgentTransientProps);
    b.Member("mhRuntimeProps", &Agent::mhRuntimeProps);
    b.Member("mbHidden", &Agent::mbHidden);
    b.Member("mbReferenced", &Agent::mbReferenced);
    b.Member("mScriptLockCount", &Agent::mScriptLockCount);
    b.Operation(eMetaOpScriptLock, &Agent::MetaOperation_ScriptLock);
    b.Operation(eMetaOpScriptUnlock, &Agent::MetaOperation_ScriptUnlock);
    b.Operation(eMetaOpGetObjectName, &Agent::MetaOperation_GetObjectName);
}

META_DESCRIBE(WeakPtr<Agent>)
{
    b.Name("WeakPtr<Agent>");
}

void Agent::SetHooks(const Hooks& hooks)
{
    sHooks = hooks;
}

const Agent::Hooks& Agent::GetHooks()
{
    return sHooks;
}

int32_t Agent::MetaOperation_ScriptLock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    // Destroy reads this count: above zero, the script object is deleted through a hook.
    ++static_cast<Agent*>(pObj)->mScriptLockCount;
    return eMetaOp_Succeed;
}

int32_t Agent::MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    --static_cast<Agent*>(pObj)->mScriptLockCount;
    return eMetaOp_Succeed;
}

int32_t Agent::MetaOperation_GetObjectName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    String* pOut = static_cast<String*>(pUserData);
    if (!pOut)
        return eMetaOp_Fail;
    *pOut = String("Agent: ") + static_cast<Agent*>(pObj)->mName;
    return eMetaOp_Succeed;
}

// ---- registries ----

Agent::Agent()
{
    // Appends at the tail of both lists. An empty list has a null tail, so the head pointer is set
    // instead of a predecessor's link; the old tail must be read before it is replaced.
    mpAllPrev = spLastAgent;
    (spLastAgent ? spLastAgent->mpAllNext : spFirstAgent) = this;
    spLastAgent = this;
    ++sAgentCount;
    mpPendingPrev = spLastPending;
    (spLastPending ? spLastPending->mpPendingNext : spFirstPending) = this;
    spLastPending = this;
    ++sPendingCount;
    mbInPending = true;
    mAgentTransientProps.SetFlag(kTransientSetFlag, true);
}

Agent::~Agent()
{
    // Every script object of the agent lets go of it: no script can reach a dead agent.
    ScriptManager::OnObjectDestroyed(this);
    // Done while the agent still has its scene and property sets, since objects on the node may
    // reach for them as they go.
    if (mpNode)
        mpNode->DestroyAllObjects();
    (mpAllPrev ? mpAllPrev->mpAllNext : spFirstAgent) = mpAllNext;
    (mpAllNext ? mpAllNext->mpAllPrev : spLastAgent) = mpAllPrev;
    --sAgentCount;
    LeavePending();
    // An agent can be deleted from inside its own Setup; the null tells the pending pass not to
    // touch it again.
    if (spPendingPassCurrent == this)
        spPendingPassCurrent = nullptr;
    // The entry is blanked rather than erased, so the other entries keep their places; the pass
    // skips nulls.
    if (spPendingPassReady)
        std::replace(spPendingPassReady->begin(), spPendingPassReady->end(), this, static_cast<Agent*>(nullptr));
    // Gives back the lock that SetPropertySets took on the runtime set.
    if (HandleObjectInfo* pInfo = mhRuntimeProps.GetHandleObjectInfo())
        pInfo->AdjustLockCount(-1);
    mhRuntimeProps.Clear();
    if (!mhAgentProps.IsEmpty())
        ReleaseAgentProperties();
    mpScene = nullptr;
    // Others may still hold the node through a Ptr, so its back pointer must not outlive the
    // agent.
    if (mpNode)
        mpNode->SetAgent(nullptr);
    mpNode = nullptr;
    mDestroyCallbacks.Clear();
    UnlinkName();
}

void Agent::LeavePending()
{
    if (!mbInPending)
        return;
    // Must run before the links are cleared. With A being visited and B next, destroying B moves
    // the cursor to C.
    if (spPendingPassNext == this)
        spPendingPassNext = mpPendingNext;
    (mpPendingPrev ? mpPendingPrev->mpPendingNext : spFirstPending) = mpPendingNext;
    (mpPendingNext ? mpPendingNext->mpPendingPrev : spLastPending) = mpPendingPrev;
    mpPendingPrev = mpPendingNext = nullptr;
    mbInPending = false;
    --sPendingCount;
}

void Agent::LinkName()
{
    // try_emplace leaves an existing entry alone, and its result records whether this agent owns
    // the entry. A second agent called "Chair" gets false and cannot later remove the first one's
    // entry.
    mbNameIndexed = NameIndex().try_emplace(mNameSymbol.GetCRC(), this).second;
}

void Agent::UnlinkName()
{
    if (!mbNameIndexed)
        return;
    // The entry is found through the current name symbol, so this must be called before the name
    // changes.
    auto it = NameIndex().find(mNameSymbol.GetCRC());
    if (it != NameIndex().end() && it->second == this)
        NameIndex().erase(it);
    mbNameIndexed = false;
}

Ptr<Agent> Agent::FindAgent(const Symbol& name)
{
    auto it = NameIndex().find(name.GetCRC());
    return it == NameIndex().end() ? Ptr<Agent>() : Ptr<Agent>(it->second);
}

// ---- creation and destruction ----

Ptr<Agent> Agent::Create(const String& name, const Ptr<Scene>& scene)
{
    // The constructor has already queued the agent as pending. What is returned has a name, a node
    // and perhaps a scene, but no property sets until SetPropertySets, and Setup has not run.
    Agent* pAgent = new Agent();
    pAgent->mName = name;
    pAgent->mNameSymbol = Symbol(name);
    pAgent->mpScene = scene;
    Node::Create(pAgent->mpNode);
    pAgent->mpNode->SetAgent(pAgent);
    pAgent->mpNode->SetName(pAgent->mNameSymbol);
    // Needs the name symbol set above, as that is the index key.
    pAgent->LinkName();
    return pAgent;
}

Handle<PropertySet> Agent::CreateAgentProperties(const String& name)
{
    // For the name Chair this builds "Chair:Chair" Agent Properties, with the quotes around the
    // first part included. The same name therefore leads to the same cache entry.
    String setName("\"");
    setName += name;
    setName += ":";
    setName += name;
    setName += "\" Agent Properties";
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(setName), eResourceScheme_KrCache);
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache)
        return Handle<PropertySet>();
    Handle<PropertySet> handle = pCache->FindHandle(address);
    // Three cases: no entry, where a new set is added; an entry without a loaded object, where the
    // new set goes into the existing info so handles already pointing there see it; and a loaded
    // set, which is reused.
    if (!handle.IsLoaded())
    {
        PropertySet* pSet = new PropertySet();
        pSet->SetFlag(kNewAgentSetFlag, true);
        if (handle.IsEmpty())
        {
            handle = pCache->AddObject(address, pSet, GetMetaClassDescription<PropertySet>());
            if (handle.IsEmpty())
            {
                // The cache did not take the set, so it is still owned here.
                delete pSet;
                return handle;
            }
        }
        else
        {
            HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
            pInfo->SetLoadPending();
            pInfo->SetFlag(HandleObjectInfo::eFlag_LoadPending, false);
            pInfo->SetObject(pSet);
        }
        handle.GetHandleObjectInfo()->SetFlag(HandleObjectInfo::eFlag_Loaded, true);
        pSet->SetHandleObjectInfo(handle.GetHandleObjectInfo());
    }
    if (PropertySet* pSet = GetPropertySetOf(handle))
    {
        // A reused set may hold keys from an earlier agent of the same name, so it is emptied
        // before use.
        pSet->SetFlag(kAgentSetFlags, true);
        pSet->Clear(0);
    }
    // Keeps the set from being purged from the cache until ReleaseAgentProperties lifts the mark.
    handle.GetHandleObjectInfo()->SetNonPurgeable(true);
    return handle;
}

void Agent::SetPropertySets(const Handle<PropertySet>& agentProps, const Handle<PropertySet>& runtimeProps)
{
    // The new set is locked before the old one is unlocked. If both are the same set with a count
    // of 1, it goes to 2 and back to 1 and never passes through 0.
    if (agentProps.GetHandleObjectInfo())
        agentProps.GetHandleObjectInfo()->AdjustLockCount(1);
    if (mhAgentProps.GetHandleObjectInfo())
        mhAgentProps.GetHandleObjectInfo()->AdjustLockCount(-1);
    mhAgentProps = agentProps;
    if (runtimeProps.GetHandleObjectInfo())
        runtimeProps.GetHandleObjectInfo()->AdjustLockCount(1);
    if (mhRuntimeProps.GetHandleObjectInfo())
        mhRuntimeProps.GetHandleObjectInfo()->AdjustLockCount(-1);
    mhRuntimeProps = runtimeProps;
    // GetAgentProps must see the handle assigned above, so the redirect to the runtime set is
    // written last.
    if (PropertySet* pSet = GetAgentProps())
        pSet->mhRedirect = runtimeProps;
}

void Agent::ReleaseAgentProperties()
{
    // This copy keeps the handle info referenced after the member is cleared; the steps below
    // still need it.
    Handle<PropertySet> handle = mhAgentProps;
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (pInfo)
        pInfo->AdjustLockCount(-1);
    mhAgentProps.Clear();
    if (PropertySet* pSet = GetPropertySetOf(handle))
    {
        // The redirect goes first, so that the set no longer leads to the runtime properties when
        // it is emptied.
        pSet->mhRedirect.Clear();
        pSet->Clear(0);
    }
    if (!pInfo)
        return;
    pInfo->SetNonPurgeable(false);
    ObjectCache* pCache = ObjectCache::Get();
    // Unloaded only when no lock is left, an object is present and none of the masked flag bits is
    // set. A set that somebody else still locks stays loaded.
    if (pCache && !pInfo->HasFlag(0x10005) && pInfo->GetLockCount() <= 0 && pInfo->GetObjectPointer())
        pCache->UnloadHandle(handle);
    if (pCache)
    {
        // A borrowed count keeps the info alive while the local handle lets go. A handle count of
        // 2 then means this borrowed one and a single other, and only then is an entry without an
        // object removed.
        pInfo->AdjustHandleCount(1);
        handle.Clear();
        if (!pInfo->GetObjectPointer() && pInfo->GetHandleCount() == 2)
            pCache->RemoveEntry(pInfo);
        pInfo->AdjustHandleCount(-1);
    }
}

void Agent::Destroy(Ptr<Agent>& agent)
{
    Agent* pAgent = agent.Get();
    if (!pAgent)
        return;
    // Children must leave before the node is taken apart, so they move up to its parent or become
    // roots. Passing false leaves their stored locations as they were.
    pAgent->DetachAll(false);
    // Listeners run while the agent still has its node, scene and property sets.
    pAgent->mDestroyCallbacks.Call(pAgent, GetMetaClassDescription<Agent>());
    if (sHooks.mpForgetAgent)
        sHooks.mpForgetAgent(pAgent);
    if (pAgent->mpNode)
        pAgent->mpNode->DestroyAllObjects();
    if (pAgent->mScriptLockCount > 0 && sHooks.mpDeleteScriptObject)
        sHooks.mpDeleteScriptObject(pAgent);
    if (!pAgent->mhAgentProps.IsEmpty())
        pAgent->ReleaseAgentProperties();
    // Its callbacks may have queued it for deletion again; a later entry must not name it.
    if (Scene* pScene = pAgent->mpScene.Get())
        pScene->ForgetQueuedAgent(pAgent);
    // The caller's pointer is cleared first, so that it neither dangles nor releases an object
    // already deleted.
    agent = nullptr;
    delete pAgent;
}

Camera* Agent::GetCamera() const
{
    return mpScene ? mpScene->GetActiveCamera() : nullptr;
}

void Agent::ReattachModules()
{
    // The old modules must go before Setup attaches new ones. The runtime visibility survives,
    // because InitRuntimeVisibility leaves an existing key alone.
    if (mpNode)
        mpNode->DestroyAllObjects();
    Setup();
}

// ---- set-up ----

void Agent::InitRuntimeVisibility()
{
    PropertySet* pRuntime = GetRuntimeProps();
    // An existing value wins, so a visibility already set in the runtime properties is not reset
    // to the starting one.
    if (!pRuntime || pRuntime->HasKey(SceneKeys::RuntimeVisible(), true))
        return;
    // The value used when the set has no start visibility.
    bool visible = true;
    pRuntime->GetKeyValue(SceneKeys::StartVisibility(), visible, true);
    pRuntime->SetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
}

void Agent::Setup()
{
    // The key must exist before the callbacks are called, so that SetVisible receives the agent's
    // real state.
    InitRuntimeVisibility();
    if (PropertySet* pProps = GetAgentProps())
    {
        pProps->AddKeyCallback(SceneKeys::RuntimeVisible(), MakeMethodCallback(this, &Agent::SetVisible));
        // Applies values that are already stored; otherwise callbacks would only see later
        // changes.
        pProps->CallAllCallbacks(this);
    }
    AttachAgentModules(Ptr<Agent>(this));
    if (mpScene && SceneScript::HasState())
        SceneScript::CallAgentSetupCallbacks(this);
}

void Agent::ResolvePendingAttachments()
{
    if (sInPendingPass || !spFirstPending)
        return;
    sInPendingPass = true;
    // A separate first walk gives every pending agent its visibility key before any Setup runs, so
    // one agent's Setup can rely on the key of another.
    for (Agent* p = spFirstPending; p; p = spPendingPassNext)
    {
        spPendingPassNext = p->mpPendingNext;
        p->InitRuntimeVisibility();
    }

    std::vector<Agent*> ready;
    spPendingPassReady = &ready;
    for (Agent* p = spFirstPending; p; p = spPendingPassNext)
    {
        spPendingPassNext = p->mpPendingNext;
        spPendingPassCurrent = p;
        // An agent without an active scene stays in the list and is tried again by the next pass.
        if (p->mpScene && p->mpScene->IsActive())
        {
            p->Setup();
            // Null here means Setup deleted the agent, and p must not be used.
            if (spPendingPassCurrent)
            {
                p->LeavePending();
                ready.push_back(p);
            }
        }
        if (sHooks.mpRunJobCallbacks)
            sHooks.mpRunJobCallbacks();
        // The job callbacks can delete the agent as well, so the check is repeated.
        if (!spPendingPassCurrent)
            continue;
        if (PropertySet* pProps = p->GetAgentProps())
        {
            // Only a pattern for the removal: an agent that stays pending is visited by several
            // passes, and without this step each would add another copy of the callback.
            MethodOptimizedImpl<Agent, void (Agent::*)(LocationInfo&)> probe(p, &Agent::OnLocationInfoChanged);
            pProps->RemoveKeyCallback(LocationKey(), &probe);
            pProps->AddKeyCallback(LocationKey(), MakeMethodCallback(p, &Agent::OnLocationInfoChanged));
        }
    }
    spPendingPassNext = nullptr;
    spPendingPassCurrent = nullptr;
    spPendingPassReady = nullptr;
    // Attaching waits until the whole list has been set up, so a child created before its parent
    // can still find the parent's node, including one that Setup provided.
    for (Agent* p : ready)
    {
        if (!p)
            continue;
        PropertySet* pRuntime = p->GetRuntimeProps();
        if (!pRuntime)
            continue;
        LocationInfo info;
        // With no stored location the agent stays where it is.
        if (!pRuntime->GetKeyValue(LocationKey(), info, true))
            continue;
        Ptr<Node> target = info.ResolveNode();
        if (target && p->mpNode)
            AttachNode(p->mpNode.Get(), target.Get(), false);
    }
    ready.clear();
    // Saved placements come after the normal attachments, so they have the last word.
    if (sHooks.mpApplySavedLocations)
        sHooks.mpApplySavedLocations();
    // Runs with the guard still set, so a deferred callback cannot start a nested pass.
    PropertySet::RunDeferredCallbacks();
    sInPendingPass = false;
}

// ---- naming ----

void Agent::SetName(const String& name)
{
    // In a scene the rename goes through the scene, which keeps its own records by name: its own
    // agent renames the scene itself, another agent renames its agent info. Only an agent without
    // a scene is renamed directly.
    Scene* pScene = mpScene.Get();
    if (!pScene)
    {
        Rename(name);
        return;
    }
    if (pScene->GetSceneAgent().Get() == this)
        pScene->SetName(name);
    else
        pScene->RenameAgentInfo(mNameSymbol, name);
}

void Agent::Rename(const String& name)
{
    // The index entry is found by the old symbol, so it is removed before the symbol changes and
    // the agent is entered again below.
    UnlinkName();
    const Symbol oldSymbol = mNameSymbol;
    mName = name;
    mNameSymbol = Symbol(name);
    if (mpNode)
        mpNode->SetName(mNameSymbol);
    LinkName();
    if (!mpNode)
        return;
    // Agents attached here name their parent in their scene properties, and that name must follow
    // the rename or the attachment could no longer be resolved.
    auto update = [&](Node* pParent) {
        for (Node* pChild = pParent->GetFirstChild(); pChild; pChild = pChild->GetNextSibling())
        {
            Agent* pOther = pChild->GetAgent();
            if (!pOther || pOther == this)
                continue;
            PropertySet* pScene = GetPropertySetOf(pOther->GetSceneProperties());
            if (!pScene)
                continue;
            LocationInfo info;
            pScene->GetKeyValue(LocationKey(), info, true);
            info.mAttachmentAgent = name;
            // The node name changes only if it was the agent's own node. After renaming Chair to
            // Stool, a child on node Chair moves to Stool, while one on a joint called seat keeps
            // seat.
            if (info.mAttachmentNode == oldSymbol)
                info.mAttachmentNode = Symbol(name);
            pScene->SetKeyValue(LocationKey(), info, true);
        }
    };
    update(mpNode.Get());
    // Agents can hang on any joint of the skeleton, not only on those directly below the node.
    if (SkeletonInstance* pSkeleton = mpNode->GetObjData<SkeletonInstance>(Symbol()))
        for (int32_t i = 0; i < pSkeleton->mNodes.GetSize(); ++i)
            update(&pSkeleton->mNodes[i].mNode);
}

// ---- attachment ----

void Agent::OnLocationInfoChanged(LocationInfo& info)
{
    if (!mpNode)
        return;
    Ptr<Node> target = info.ResolveNode();
    Node* pCurrent = mpNode->GetParent();
    const Transform& wanted = info.mInitialLocalTransform;
    // The parent is unchanged, which includes no target and no parent. The node is then touched
    // only if it really moved: a rotation component off by 0.0005 is ignored, while a shift of
    // 0.001 has a squared length of 1e-6, above 1e-12, and is applied.
    if (target.Get() == pCurrent)
    {
        const Transform& local = mpNode->GetLocalTransform();
        const bool rotationMoved = std::abs(wanted.mRot.x - local.mRot.x) > 0.001f ||
                                   std::abs(wanted.mRot.y - local.mRot.y) > 0.001f ||
                                   std::abs(wanted.mRot.z - local.mRot.z) > 0.001f ||
                                   std::abs(wanted.mRot.w - local.mRot.w) > 0.001f;
        const bool moved = (wanted.mTrans - local.mTrans).LengthSquared() >= 1e-12f;
        if (rotationMoved || moved)
        {
            mpNode->SetLocalTransform(wanted);
            mpNode->Invalidate();
        }
        return;
    }
    if (target)
        AttachNode(mpNode.Get(), target.Get(), false);
    else
        Node::Detach(mpNode.Get(), false);
    // The wanted transform is relative to the new parent, so it is set after the change of parent.
    mpNode->SetLocalTransform(wanted);
    mpNode->Invalidate();
}

void Agent::AttachToNode(Node* pParent, bool keepWorldTransform)
{
    // Starts from the stored location, so the fields not changed below, such as the local
    // transform when the world one is not kept, carry over.
    PropertySet* pRuntime = GetRuntimeProps();
    LocationInfo info;
    if (pRuntime)
        pRuntime->GetKeyValue(LocationKey(), info, true);
    if (pParent)
    {
        Agent* pParentAgent = pParent->GetAgent();
        info.mAttachmentAgent = pParentAgent ? pParentAgent->mName : String();
        info.mAttachmentNode = pParent->GetName();
    }
    else
    {
        info.mAttachmentAgent = String();
        info.mAttachmentNode = Symbol(String());
    }
    if (keepWorldTransform)
    {
        // No parent counts as identity, so the local transform then equals the world transform.
        Transform parent = pParent ? pParent->GetGlobalTransform() : Transform();
        info.SetInitialLocalTransform(RelativeTransform(parent, GetWorldTransform()));
    }
    if (!pRuntime)
    {
        // Not set up by a scene yet: move the node directly.
        OnLocationInfoChanged(info);
        return;
    }
    // The node is not moved here: writing the key triggers OnLocationInfoChanged, which does it.
    // Running the pending callbacks right away means callers need not wait for the move.
    pRuntime->SetKeyValue(LocationKey(), info, true);
    pRuntime->RunPendingCallbacks(true);
}

void Agent::DetachAll(bool updateLocationInfo)
{
    if (!mpNode)
        return;
    Node* pNode = mpNode.Get();
    // Each turn moves the first child away, so the loop ends even when a child agent has no
    // location callback yet (its node is then moved directly).
    while (Node* pChild = pNode->GetFirstChild())
    {
        Agent* pChildAgent = pChild->GetAgent();
        Node* pParent = pNode->GetParent();
        // Another agent's node, or one without an agent, moves up to this node's parent. A node of
        // this agent is detached instead, as is every child when there is no parent.
        if (pParent && pChildAgent != this)
        {
            if (updateLocationInfo && pChildAgent)
                pChildAgent->AttachToNode(pParent, true);
            // If the agent's own update has not moved the child, it is still first in the list and
            // is moved by hand.
            if (pNode->GetFirstChild() == pChild)
                AttachNode(pChild, pParent, true);
        }
        else
        {
            if (updateLocationInfo && pChildAgent && pChildAgent != this)
                pChildAgent->Detach(true);
            if (pNode->GetFirstChild() == pChild)
                Node::Detach(pChild, true);
        }
    }
    if (pNode->GetParent())
    {
        if (updateLocationInfo)
            Detach(true);
        // Detach may already have removed the parent through the location callback, so this is
        // checked again.
        if (pNode->GetParent())
            Node::Detach(pNode, true);
    }
}

// ---- visibility ----

void Agent::SetVisible(bool visible)
{
    const bool hidden = !visible;
    // An unchanged state ends here, so the hook and the scene hear only of real changes.
    if (mbHidden == hidden)
        return;
    mbHidden = hidden;
    if (sHooks.mpSetWalkAnimatorHidden)
        sHooks.mpSetWalkAnimatorHidden(this, hidden);
    // The scene's own agent stands for the whole scene, so its visibility is passed on.
    if (mpScene && mpScene->GetSceneAgent().Get() == this)
        mpScene->SetHidden(hidden);
}

void Agent::PropagateHidden(bool hidden, Node* pStart)
{
    Node* pFrom = pStart ? pStart : mpNode.Get();
    if (!pFrom)
        return;
    for (Node* pChild = pFrom->GetFirstChild(); pChild; pChild = pChild->GetNextSibling())
    {
        Agent* pOther = pChild->GetAgent();
        if (!pOther)
            continue;
        if (pOther == this)
        {
            // A node belonging to this same agent has no state of its own to change, but other
            // agents may hang below it.
            PropagateHidden(hidden, pChild);
            continue;
        }
        if (pOther->mbHidden != hidden)
        {
            // The state is set before the key is written, so a callback set off by that write
            // finds nothing to change and returns early.
            pOther->SetVisible(!hidden);
            if (PropertySet* pRuntime = pOther->GetRuntimeProps())
                pRuntime->SetKeyValue(SceneKeys::RuntimeVisible(), !hidden, true);
        }
        // Goes deeper even if this agent already matched, because its children may not.
        pOther->PropagateHidden(hidden, nullptr);
    }
}

// ---- queries ----

const Transform& Agent::GetWorldTransform()
{
    // Static, so the returned reference stays valid for an agent without a node.
    static const Transform kIdentity;
    return mpNode ? mpNode->GetGlobalTransform() : kIdentity;
}

const Vector3& Agent::GetWorldPosition()
{
    return GetWorldTransform().mTrans;
}

const Quaternion& Agent::GetWorldRotation()
{
    return GetWorldTransform().mRot;
}

Handle<PropertySet> Agent::GetSceneProperties()
{
    PropertySet* pRuntime = GetRuntimeProps();
    if (!pRuntime)
        return Handle<PropertySet>();
    PropertySet::ParentHandleSet parents;
    pRuntime->GetParents(parents, false);
    // The first parent of the runtime set is taken as the scene properties; the handle is empty
    // when there is no runtime set or no parent.
    return parents.empty() ? Handle<PropertySet>() : *parents.begin();
}

PropertySet::ParentHandleSet Agent::GetClassProperties()
{
    PropertySet::ParentHandleSet result;
    PropertySet* pScene = GetPropertySetOf(GetSceneProperties());
    if (!pScene)
        return result;
    PropertySet::ParentHandleSet parents;
    pScene->GetParents(parents, false);
    for (const Handle<PropertySet>& parent : parents)
    {
        if (parent.IsLoaded())
            if (PropertySet* pParent = GetPropertySetOf(parent); pParent && pParent->HasFlag(Scene::kClassPropsFlag))
                continue;
        result.insert(parent);
    }
    return result;
}

Handle<PropertySet> Agent::FindFlaggedParentProperties()
{
    // Walks the parents breadth first and overwrites the result at each flagged set, so the last
    // one reached wins. If the runtime set has a flagged parent A, and A has a flagged parent B,
    // the answer is B.
    Handle<PropertySet> found;
    std::deque<Handle<PropertySet>> queue;
    if (!mhRuntimeProps.IsEmpty())
        queue.push_back(mhRuntimeProps);
    // Bounded: a set reachable twice is visited twice, but parent cycles are refused by the sets.
    for (int32_t visits = 0; !queue.empty() && visits < 100000; ++visits)
    {
        Handle<PropertySet> handle = queue.front();
        queue.pop_front();
        PropertySet* pSet = GetPropertySetOf(handle);
        if (!pSet)
            continue;
        if (pSet->HasFlag(Scene::kScenePropsFlag))
            found = handle;
        for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
            queue.push_back(parent.mhParent);
    }
    return found;
}

Ptr<Node> Agent::GetSkeletonNode(const Symbol& name)
{
    if (!mpNode)
        return nullptr;
    // With a skeleton only its bones and additional nodes answer: the node tree search would
    // also reach the agent's siblings.
    if (SkeletonInstance* pSkeleton = mpNode->GetObjData<SkeletonInstance>(Symbol()))
    {
        // Bones are tried first, so a bone hides an additional node of the same name.
        const int32_t bone = pSkeleton->GetBoneIndex(name);
        if (bone >= 0)
            return &pSkeleton->mNodes[bone].mNode;
        for (SklAdditionalNode* p = pSkeleton->mpFirstAdditionalNode; p; p = p->mpNext)
            if (p->mData.mNode.GetName() == name)
                return &p->mData.mNode;
        return nullptr;
    }
    return mpNode->FindNode(name);
}
