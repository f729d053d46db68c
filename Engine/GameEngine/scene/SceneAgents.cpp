// Agent descriptions of a scene and the agents made from them.
#include <map>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleText.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/AgentModules.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "resources/RuntimePropertySet.h"
#include "scene/Scene.h"
#include "scene/SceneInstData.h"
#include "streams/ResourceAddressRegistry.h"

// Keeps a scene's agent descriptions and makes, moves, copies, renames and deletes the agents that
// stand for them. A description is reached through a list, whose order the move methods change,
// and through an index keyed by the CRC of the agent's name; the scene's own agent is the one that
// bears the scene's name. AddAgentInfo fills in a description, and CreateAgentFromInfo then makes
// the live agent and chains its property sets, so that settings flow from the description down to
// the agent. Deletes go at once through DeleteAgent, or are queued by QueueAgentDelete and carried
// out by ProcessAgentDeletes. Destroy callbacks may change the same lists meanwhile, so both hold
// the description in an AgentInfoWalk.
String Scene::GetRuntimePropertiesName(const String& agentName) const
{
    // The quotation marks are part of the name: agent Bob in scene Hall gives "Bob:Hall" Runtime
    // Properties. RenameAgentInfo builds both the old and the new cache name here, so the format
    // must stay the same for both.
    String name("\"");
    name += agentName;
    name += ":";
    name += mName;
    name += "\" Runtime Properties";
    return name;
}

String Scene::GetScenePropertiesName(const AgentInfo* pInfo) const
{
    String name("\"");
    // A null description leaves the agent part out, so scene Hall gives ":Hall" Scene Properties.
    if (pInfo)
        name += pInfo->mAgentName;
    name += ":";
    name += mName;
    name += "\" Scene Properties";
    return name;
}

Scene::AgentInfo* Scene::FindAgentInfo(const Symbol& name) const
{
    auto it = mAgentInfoIndex.find(name.GetCRC());
    return it == mAgentInfoIndex.end() ? nullptr : it->second;
}

// The name alone is not proof, as an agent of another scene may bear the same one, so the
// description found must also hold this very agent. Null comes back for a null agent, an unknown
// name or a mismatch.
Scene::AgentInfo* Scene::FindAgentInfoOfAgent(const Ptr<Agent>& agent) const
{
    if (!agent)
        return nullptr;
    AgentInfo* pInfo = FindAgentInfo(agent->mNameSymbol);
    return pInfo && pInfo->mpAgent == agent ? pInfo : nullptr;
}

// Empty both when the scene has no description under its own name and when that description has no
// live agent yet.
Ptr<Agent> Scene::GetSceneAgent() const
{
    AgentInfo* pInfo = FindAgentInfo(Symbol(mName));
    return pInfo ? pInfo->mpAgent : Ptr<Agent>();
}

Handle<PropertySet> Scene::GetAgentSceneProperties(const String& name)
{
    AgentInfo* pInfo = FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mAgentSceneProps.GetHandle() : Handle<PropertySet>();
}

Handle<PropertySet> Scene::GetAgentRuntimeProperties(const String& name)
{
    AgentInfo* pInfo = FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mhAgentRuntimeProps : Handle<PropertySet>();
}

void Scene::GetAgentNames(std::set<String>& out) const
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        out.insert(pInfo->mAgentName);
}

// Returns the first match in list order. Descriptions whose source scene is loaded are passed
// over, whatever their parents.
Scene::AgentInfo* Scene::FindAgentInfoWithParent(const Handle<PropertySet>& props)
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (!pInfo->mhSourceScene.IsLoaded() && pInfo->mAgentSceneProps.HasParent(props, true))
            return pInfo;
    return nullptr;
}

Scene::AgentInfo* Scene::AddAgentInfo(const String& name, const Handle<PropertySet>& props)
{
    return AddAgentInfo(name, props, Vector3(), Quaternion(), false, false, nullptr);
}

// A name already described gives back the same description, so a name is not described twice. For
// a call that is not transient it comes back unchanged, and the props and placement passed in are
// ignored; a transient call moves it, marks it transient and gives it the new parent.
Scene::AgentInfo* Scene::AddAgentInfo(const String& name, const Handle<PropertySet>& props, const Vector3& position,
                                      const Quaternion& rotation, bool transient, bool hidden,
                                      const std::map<String, String>* pRemap)
{
    if (AgentInfo* pInfo = FindAgentInfo(Symbol(name)))
    {
        if (!transient)
            return pInfo;
        LocationInfo location;
        // The stored value is read first, altered and written back whole, so whatever else it
        // holds is kept along with the new placement. With no value found, the placement is left
        // alone.
        if (pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, true))
        {
            location.SetInitialLocalTransform(Transform(rotation, position));
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), location, true);
        }
        pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::Transient(), true, true);
        SetAgentInfoParent(pInfo, props);
        return pInfo;
    }
    AgentInfo* pInfo = new AgentInfo();
    PropertySet& props0 = pInfo->mAgentSceneProps;
    props0.SetKeyValue(SceneKeys::StartVisibility(), true, true);
    props0.SetKeyValue(SceneKeys::Transient(), false, true);
    // A first LocationInfo is stored so that the read below finds one to put the placement into.
    props0.SetKeyValue(SceneKeys::LocationInfo(), LocationInfo(), true);
    pInfo->mAgentName = name;
    pInfo->mAgentNameSymbol = Symbol(name);
    LocationInfo location;
    props0.GetKeyValue(SceneKeys::LocationInfo(), location, true);
    location.SetInitialLocalTransform(Transform(rotation, position));
    props0.SetKeyValue(SceneKeys::LocationInfo(), location, true);
    props0.SetKeyValue(SceneKeys::Transient(), transient, true);
    props0.SetKeyValue(SceneKeys::StartVisibility(), !hidden, true);
    // With no map, or an empty one, the key is not set at all.
    if (pRemap && !pRemap->empty())
    {
        Map<String, String> remap;
        for (const auto& [from, to] : *pRemap)
            remap[from] = to;
        props0.SetKeyValue(SceneKeys::IdleAgentRemap(), &remap, GetMetaClassDescription<Map<String, String>>(), true);
    }
    SetAgentInfoParent(pInfo, props);
    // Handed to the scene last, once its name, keys and parents are in place.
    InsertAgentInfo(pInfo);
    return pInfo;
}

// Replaces the parents the description had. A set flagged kStandsForParentsFlag is not linked
// itself: if it has parents X and Y, the description gets X and Y directly. When the handle yields
// no set, the description ends up with no parents.
void Scene::SetAgentInfoParent(AgentInfo* pInfo, const Handle<PropertySet>& props)
{
    if (!pInfo)
        return;
    pInfo->mAgentSceneProps.ClearParents(0);
    PropertySet* pProps = GetPropertySetOf(props);
    if (pProps && pProps->HasFlag(kStandsForParentsFlag))
    {
        // The handles are copied first, so the loop that adds parents does not depend on a list
        // that linking might alter.
        std::vector<Handle<PropertySet>> parents;
        for (const PropertySet::ParentInfo& parent : pProps->GetParentList())
            parents.push_back(parent.mhParent);
        for (const Handle<PropertySet>& parent : parents)
            pInfo->mAgentSceneProps.AddParent(parent);
    }
    else if (pProps)
    {
        pInfo->mAgentSceneProps.AddParent(props);
    }
}

// Builds the lookup chain agent set, transient set, runtime set, scene properties, then the
// description's own parents. A key missing from one set can thus be answered by the next, and a
// runtime value hides the scene's. When the agent is refused, mpAgent is left as it was, which is
// how CreateAgent and CopyAgentInfos notice.
void Scene::CreateAgentFromInfo(AgentInfo* pInfo)
{
    if (!pInfo)
        return;
    // One live agent per name: a second would share the first's agent property set (it is named
    // after the agent), clear it and take it over, and the first would lose its properties.
    Ptr<Agent> other = Agent::FindAgent(pInfo->mAgentNameSymbol);
    if (other && other != pInfo->mpAgent)
    {
        const Scene* pOtherScene = other->GetScene();
        ConsoleLogf(0, "Scene", "Scene \"%s\": no second agent named \"%s\" is made (one stands in \"%s\")\n",
                    ConsoleSafeText(mName).c_str(), ConsoleSafeText(pInfo->mAgentName).c_str(),
                    pOtherScene ? ConsoleSafeText(pOtherScene->mName).c_str() : "no scene");
        return;
    }
    Ptr<Agent> agent = Agent::Create(pInfo->mAgentName, Ptr<Scene>(this));
    pInfo->mpAgent = agent;
    PropertySet& sceneProps = pInfo->mAgentSceneProps;
    // Marks the set as a scene's description, which is how UnlinkAgentInfoFromReferences tells
    // such parents from ordinary ones.
    sceneProps.SetFlag(kScenePropsFlag, true);
    Handle<PropertySet> agentProps = Agent::CreateAgentProperties(agent->mName);
    if (PropertySet* pAgentSet = GetPropertySetOf(agentProps))
        pAgentSet->AddParent(agent->GetTransientProperties());
    // A loaded runtime set is kept, such as one CopyAgentInfos took over from another description;
    // otherwise the set is found or made by its name.
    if (pInfo->mhAgentRuntimeProps.IsEmpty() || !pInfo->mhAgentRuntimeProps.IsLoaded())
        pInfo->mhAgentRuntimeProps = GetOrCreateRuntimePropertySet(
            ResourceAddressRegistry::NameSymbol(GetRuntimePropertiesName(pInfo->mAgentName)));
    PropertySet* pRuntime = GetPropertySetOf(pInfo->mhAgentRuntimeProps);
    if (pRuntime)
    {
        // The set may have served an earlier agent, so its old parents go before it is hung below
        // this description.
        pRuntime->ClearParents(0);
        agent->mAgentTransientProps.AddParent(pInfo->mhAgentRuntimeProps);
        pRuntime->AddParent(sceneProps.GetHandle());
    }
    // An agent whose source scene is loaded also takes values from its namesake there. The mark
    // set here makes AttachSceneModule pass it by.
    if (pInfo->mhSourceScene.IsLoaded())
    {
        LinkAgentInfoToReferences(pInfo);
        agent->mbReferenced = true;
    }
    const Symbol* const kOldKeys[] = {&SceneKeys::StartPosition(), &SceneKeys::StartQuaterion(), &SceneKeys::Attached(),
                                      &SceneKeys::AttachAgent(), &SceneKeys::AttachNode()};
    bool hasOld = false;
    for (const Symbol* pKey : kOldKeys)
        hasOld |= sceneProps.HasKey(*pKey, true);
    // Placement kept in the five separate keys is folded into one LocationInfo, unless the set
    // already has one. StartPosition (1, 2, 3) with Attached false becomes a translation of (1, 2,
    // 3) with no attachment, and the five keys are removed.
    if (hasOld && !sceneProps.HasKey(SceneKeys::LocationInfo(), false))
    {
        LocationInfo location;
        sceneProps.GetKeyValue(SceneKeys::StartPosition(), location.mInitialLocalTransform.mTrans, true);
        sceneProps.GetKeyValue(SceneKeys::StartQuaterion(), location.mInitialLocalTransform.mRot, true);
        bool attached = false;
        // The attachment agent and node count only while Attached is true; otherwise their values
        // are dropped with the keys.
        if (sceneProps.GetKeyValue(SceneKeys::Attached(), attached, true) && attached)
        {
            sceneProps.GetKeyValue(SceneKeys::AttachAgent(), location.mAttachmentAgent, true);
            sceneProps.GetKeyValue(SceneKeys::AttachNode(), location.mAttachmentNode, true);
        }
        for (const Symbol* pKey : kOldKeys)
            sceneProps.RemoveKey(*pKey);
        sceneProps.SetKeyValue(SceneKeys::LocationInfo(), location, true);
    }
    bool transient = false;
    sceneProps.GetKeyValue(SceneKeys::Transient(), transient, true);
    // Runtime values of a transient agent, or of any agent in a scene with flag bit 1 set, are
    // marked as not to be saved.
    if (pRuntime && ((mSceneFlags & 1u) || transient))
        pRuntime->SetFlag(kNotSavedFlag, true);
    // Done after the chain is linked and the older keys are converted, so the agent is given its
    // sets in their final shape.
    agent->SetPropertySets(agentProps, pInfo->mhAgentRuntimeProps);
    LocationInfo location;
    // Read through the runtime set, so a position stored there wins over the description's
    // starting one.
    if (pRuntime && pRuntime->GetKeyValue(SceneKeys::LocationInfo(), location, true) && agent->mpNode)
    {
        agent->mpNode->SetLocalTransform(location.mInitialLocalTransform);
        agent->mpNode->mFlags |= Node::eFlag_GlobalCurrent;
        agent->mpNode->Invalidate();
    }
}

// Returns the agent that already stands if the description has one, and null if
// CreateAgentFromInfo refuses the name. A transient call for a known name has by then already
// changed that description through AddAgentInfo.
Ptr<Agent> Scene::CreateAgent(const String& name, const Handle<PropertySet>& props, const Vector3& position,
                              const Quaternion& rotation, bool transient, bool hidden)
{
    // Must be asked before AddAgentInfo, which makes the description; afterwards the answer would
    // be yes in every case.
    const bool known = FindAgentInfo(Symbol(name)) != nullptr;
    AgentInfo* pInfo = AddAgentInfo(name, props, position, rotation, transient, hidden, nullptr);
    if (!pInfo)
        return nullptr;
    if (pInfo->mpAgent)
        return pInfo->mpAgent;
    CreateAgentFromInfo(pInfo);
    if (!pInfo->mpAgent)
    {
        // Refused: a description made for it goes again, so the scene is as it was.
        if (!known)
            RemoveAgentInfo(pInfo);
        return nullptr;
    }
    Agent::ResolvePendingAttachments();
    return pInfo->mpAgent;
}

// Nothing is queued while the scene is closing, and an agent already waiting is not added twice.
void Scene::QueueAgentDelete(const Ptr<Agent>& agent)
{
    if (mbClosing || !agent)
        return;
    for (const Ptr<Agent>& queued : mAgentsToDelete)
        if (queued == agent)
            return;
    // Grows by at least ten places, then by doubling: 0, 10, 20, 40.
    if (mAgentsToDelete.GetSize() == mAgentsToDelete.GetCapacity())
        mAgentsToDelete.Reserve(mAgentsToDelete.GetCapacity() + std::max<int32_t>(10, mAgentsToDelete.GetCapacity()));
    mAgentsToDelete.Add(agent);
}

void Scene::DeleteAgent(const Symbol& name)
{
    AgentInfo* pInfo = FindAgentInfo(name);
    if (!pInfo)
        return;
    // Destroying may run callbacks that already take the description away.
    AgentInfoWalk walk;
    walk.mpHeld = pInfo;
    BeginAgentInfoWalk(walk);
    // False means that a callback has already taken the description away, so pInfo must not be
    // used again.
    const bool kept = DestroyHeldAgent(walk);
    EndAgentInfoWalk(walk);
    if (kept)
        RemoveAgentInfo(pInfo);
}

// The entry is nulled rather than removed, because ProcessAgentDeletes may be walking the array by
// index and a removal would shift the entries it has yet to reach.
void Scene::ForgetQueuedAgent(const Agent* pAgent)
{
    for (int32_t i = 0; i < mAgentsToDelete.GetSize(); ++i)
        if (mAgentsToDelete[i].Get() == pAgent)
            mAgentsToDelete[i] = nullptr;
}

void Scene::ProcessAgentDeletes()
{
    // Deleting an agent may queue more (destroy callbacks): walk by index over a growing array.
    // Those callbacks may also delete agents and descriptions at once: a dead agent's entry
    // reads null, and the description in hand stays until it is done with.
    AgentInfoWalk walk;
    BeginAgentInfoWalk(walk);
    // The size is read anew on each turn, so agents queued by callbacks are deleted in this same
    // pass, before the array is cleared.
    for (int32_t i = 0; i < mAgentsToDelete.GetSize(); ++i)
    {
        // Copied out of the array, as a callback that queues another agent can make the array grow
        // and move its entries.
        Ptr<Agent> agent = mAgentsToDelete[i];
        AgentInfo* pInfo = agent ? FindAgentInfo(agent->mNameSymbol) : nullptr;
        if (!pInfo)
            continue;
        // Out of the list during the destroy, so callbacks that walk the agent list do not meet
        // it. The name index is not touched here.
        mAgentList.Remove(pInfo);
        walk.mpHeld = pInfo;
        if (!DestroyHeldAgent(walk))
            continue;
        // Put back so that RemoveAgentInfo gets a listed description, as it does from DeleteAgent.
        mAgentList.AddTail(pInfo);
        RemoveAgentInfo(pInfo);
    }
    EndAgentInfoWalk(walk);
    mAgentsToDelete.Clear();
}

// Decides whether the runtime set outlives its agent. It stays with its handle while something
// holds a lock on it, or when it holds more than the visibility the agent starts with. Otherwise
// it is emptied and released, and the handle is cleared so that CreateAgentFromInfo looks the set
// up afresh.
void Scene::ReleaseAgentInfoProperties(AgentInfo* pInfo)
{
    PropertySet* pRuntime = GetPropertySetOf(pInfo->mhAgentRuntimeProps);
    if (!pRuntime)
        return;
    bool transient = false;
    pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true);
    if (transient)
        pRuntime->ClearKeys(true);
    pRuntime->ClearParents(0);
    HandleObjectInfo* pEntry = pInfo->mhAgentRuntimeProps.GetHandleObjectInfo();
    if (pEntry && pEntry->GetLockCount() > 0)
        return;
    // Transient agents, and scenes with flag bit 1 set, skip this test: their runtime set goes
    // whatever it holds.
    if (!transient && !(mSceneFlags & 1u))
    {
        pRuntime->RemoveKeysEqualToParents();
        // Only a set left holding nothing but the visibility the agent starts with goes; any
        // other set (an empty one too) stays for the scene's next open.
        if (pRuntime->GetKeyCount(false) != 1)
            return;
        bool visible = true;
        bool start = true;
        if (!pRuntime->HasKey(SceneKeys::RuntimeVisible(), false) ||
            !pRuntime->GetKeyValue(SceneKeys::RuntimeVisible(), visible, true))
            return;
        // A missing start value counts as visible. An agent that starts visible and still is gives
        // up its set; one hidden since then keeps it, so the change is not lost.
        pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::StartVisibility(), start, true);
        if (visible != start)
            return;
    }
    pRuntime->ClearKeys(false);
    UnpinAndExpireHandle(pInfo->mhAgentRuntimeProps);
    pInfo->mhAgentRuntimeProps.Clear();
}

// Follows the same agent name from scene to scene. If Hall refers to House and House to Town,
// Hall's Bob gets House's Bob as parent, and House's Bob gets Town's. It ends at the first source
// that is not loaded, does not know the name or leads back to the same description.
void Scene::LinkAgentInfoToReferences(AgentInfo* pInfo)
{
    AgentInfo* pCurrent = pInfo;
    // Bounded by the depth of references; a cycle of scenes would otherwise never end.
    for (int32_t depth = 0; pCurrent && depth < 64; ++depth)
    {
        if (!pCurrent->mhSourceScene.IsLoaded())
            break;
        Scene* pSource = pCurrent->mhSourceScene.GetObject();
        AgentInfo* pSourceInfo = pSource ? pSource->FindAgentInfo(pCurrent->mAgentNameSymbol) : nullptr;
        if (!pSourceInfo || pSourceInfo == pCurrent)
            break;
        pCurrent->mAgentSceneProps.AddParent(pSourceInfo->mAgentSceneProps.GetHandle());
        pCurrent = pSourceInfo;
    }
}

// Undoes LinkAgentInfoToReferences along the whole chain, and so changes the descriptions in the
// source scenes too, not just the one passed in. Only parents flagged kScenePropsFlag are removed;
// ordinary ones stay.
void Scene::UnlinkAgentInfoFromReferences(AgentInfo* pInfo)
{
    // The chain is collected before anything is unlinked, since the walk goes from the top down
    // and the unlinking from the bottom up. The limit of 64 matches the one used for linking.
    std::vector<AgentInfo*> chain;
    for (AgentInfo* pCurrent = pInfo; pCurrent && chain.size() < 64;)
    {
        chain.push_back(pCurrent);
        if (!pCurrent->mhSourceScene.IsLoaded())
            break;
        Scene* pSource = pCurrent->mhSourceScene.GetObject();
        AgentInfo* pNext = pSource ? pSource->FindAgentInfo(pCurrent->mAgentNameSymbol) : nullptr;
        if (!pNext || pNext == pCurrent)
            break;
        pCurrent = pNext;
    }
    // Deepest first, as each description unlinks its own source before itself.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        AgentInfo* pCurrent = *it;
        if (!pCurrent->mhSourceScene.IsLoaded())
            continue;
        // Copied because RemoveParent changes the very list being read.
        std::vector<Handle<PropertySet>> parents;
        for (const PropertySet::ParentInfo& parent : pCurrent->mAgentSceneProps.GetParentList())
            parents.push_back(parent.mhParent);
        for (const Handle<PropertySet>& parent : parents)
            if (parent.IsLoaded())
                if (PropertySet* pParent = GetPropertySetOf(parent); pParent && pParent->HasFlag(kScenePropsFlag))
                    pCurrent->mAgentSceneProps.RemoveParent(parent);
    }
}

void Scene::UnlinkAllAgentInfos()
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (pInfo->mhSourceScene.IsLoaded())
            UnlinkAgentInfoFromReferences(pInfo);
}

void Scene::RenameAgentInfo(const Symbol& oldName, const String& newName)
{
    AgentInfo* pInfo = FindAgentInfo(oldName);
    if (!pInfo)
        return;
    // Erased before the new entry is made: if both names have the same CRC, erasing afterwards
    // would drop the new entry.
    mAgentInfoIndex.erase(oldName.GetCRC());
    // Kept because the runtime set is still filed in the cache under the old name.
    const String oldText = pInfo->mAgentName;
    pInfo->mAgentName = newName;
    pInfo->mAgentNameSymbol = Symbol(newName);
    mAgentInfoIndex[pInfo->mAgentNameSymbol.GetCRC()] = pInfo;
    if (ObjectCache* pCache = ObjectCache::Get(); pCache && !pInfo->mhAgentRuntimeProps.IsEmpty())
        pCache->RenameEntry(ResourceAddress(Symbol(GetRuntimePropertiesName(oldText)), eResourceScheme_KrCache),
                            ResourceAddressRegistry::NameSymbol(GetRuntimePropertiesName(newName)));
    // The live agent must follow, since FindAgentInfoOfAgent looks up a description by the agent's
    // own name symbol.
    if (pInfo->mpAgent)
        pInfo->mpAgent->Rename(newName);
}

void Scene::SetName(const String& name)
{
    // Done while mName still holds the old name, which is needed to find the scene's own agent and
    // to build the address of its runtime set.
    RenameAgentInfo(Symbol(mName), name);
    mName = name;
}

void Scene::MoveAgentInfoBefore(const String& name, const String& otherName)
{
    AgentInfo* pInfo = FindAgentInfo(Symbol(name));
    AgentInfo* pOther = nullptr;
    for (AgentInfo* p = mAgentList.GetHead(); p && !pOther; p = p->mpNext)
        if (p->mAgentName == otherName)
            pOther = p;
    // A description cannot be its own anchor, as it is unlinked before the insert.
    if (!pInfo || !pOther || pInfo == pOther)
        return;
    mAgentList.Remove(pInfo);
    mAgentList.InsertBefore(pOther, pInfo);
}

// Positions count from 1 and refer to the list before the move: in A, B, C, D, moving D to 2 gives
// A, D, B, C. A position below 1 or past the end changes nothing.
void Scene::MoveAgentInfoToPosition(const String& name, int32_t position)
{
    AgentInfo* pInfo = FindAgentInfo(Symbol(name));
    if (!pInfo || position < 1)
        return;
    AgentInfo* pAt = mAgentList.GetHead();
    for (int32_t i = 1; pAt && i < position; ++i)
        pAt = pAt->mpNext;
    if (!pAt || pAt == pInfo)
        return;
    mAgentList.Remove(pInfo);
    mAgentList.InsertBefore(pAt, pInfo);
}

void Scene::MoveAgentInfoToFront(const Ptr<Agent>& agent)
{
    if (AgentInfo* pInfo = FindAgentInfoOfAgent(agent))
    {
        mAgentList.Remove(pInfo);
        mAgentList.AddHead(pInfo);
    }
}

void Scene::MoveAgentInfoToBack(const Ptr<Agent>& agent)
{
    if (AgentInfo* pInfo = FindAgentInfoOfAgent(agent))
    {
        mAgentList.Remove(pInfo);
        mAgentList.AddTail(pInfo);
    }
}

void Scene::MoveAgentInfoForward(const Ptr<Agent>& agent)
{
    AgentInfo* pInfo = FindAgentInfoOfAgent(agent);
    if (!pInfo || !pInfo->mpPrev)
        return;
    // The neighbour is taken while the description is still linked. In A, B, C, moving C forward
    // keeps hold of B and gives A, C, B.
    AgentInfo* pBefore = pInfo->mpPrev;
    mAgentList.Remove(pInfo);
    mAgentList.InsertBefore(pBefore, pInfo);
}

void Scene::MoveAgentInfoBackward(const Ptr<Agent>& agent)
{
    AgentInfo* pInfo = FindAgentInfoOfAgent(agent);
    if (!pInfo || !pInfo->mpNext)
        return;
    AgentInfo* pAfter = pInfo->mpNext;
    mAgentList.Remove(pInfo);
    mAgentList.InsertAfter(pAfter, pInfo);
}

void Scene::MoveSceneAgentInfoToBack()
{
    if (AgentInfo* pInfo = FindAgentInfo(Symbol(mName)))
    {
        mAgentList.Remove(pInfo);
        mAgentList.AddTail(pInfo);
    }
}

// Adds the instance data only to the scene's own agent, and only if its properties have the module
// among their parents. Referenced agents, and agents without a node, are passed by.
void Scene::AttachSceneModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || agent->mbReferenced || moduleProps.IsEmpty())
        return;
    PropertySet* pProps = agent->GetAgentProps();
    if (!pProps || !pProps->HasParent(moduleProps, true))
        return;
    Scene* pScene = agent->GetScene();
    if (!pScene || pScene->GetSceneAgent() != agent || !agent->mpNode)
        return;
    agent->mpNode->AddObjData(new SceneInstData(agent), Symbol());
}

void Scene::DumpAgentInfos()
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
    {
        ConsolePrintf("%s\n", ConsoleSafeText(pInfo->mAgentName).c_str());
        PropertySet::ParentHandleSet parents;
        pInfo->mAgentSceneProps.GetParents(parents, true);
        for (const Handle<PropertySet>& parent : parents)
            ConsolePrintf("    %s\n",
                          ConsoleSafeText(ResourceAddressRegistry::GetNameText(parent.GetObjectName())).c_str());
    }
}

// Copies descriptions from the other scene and makes their agents at once, returning the names
// that were really added. An empty filter lets every name through. Names this scene already has
// are skipped, so nothing here is overwritten.
std::set<String> Scene::CopyAgentInfos(const Handle<Scene>& other, const std::set<String>& filter)
{
    std::set<String> added;
    Scene* pOther = other.IsEmpty() ? nullptr : other.GetObject();
    if (!pOther || pOther == this)
        return added;
    const Handle<PropertySet>& sceneModule = GetAgentModuleHandle(eAgentModule_Scene);
    for (AgentInfo* pFrom = pOther->mAgentList.GetHead(); pFrom; pFrom = pFrom->mpNext)
    {
        if (!filter.empty() && !filter.count(pFrom->mAgentName))
            continue;
        if (FindAgentInfo(pFrom->mAgentNameSymbol))
            continue;
        // Agents that carry the scene module are left behind, so the other scene's own agent does
        // not come along.
        if (!sceneModule.IsEmpty() && pFrom->mAgentSceneProps.HasParent(sceneModule, true))
            continue;
        AgentInfo* pInfo = new AgentInfo();
        pInfo->mAgentName = pFrom->mAgentName;
        pInfo->mAgentNameSymbol = pFrom->mAgentNameSymbol;
        pInfo->mAgentSceneProps.ImportKeyValues(pFrom->mAgentSceneProps, false, false, Handle<PropertySet>(), true);
        pInfo->mhAgentRuntimeProps = pFrom->mhAgentRuntimeProps;
        pInfo->mhSourceScene = pFrom->mhSourceScene;
        InsertAgentInfo(pInfo);
        CreateAgentFromInfo(pInfo);
        // An agent of that name that is still alive, for instance in the other scene, makes
        // CreateAgentFromInfo refuse. The new description is then withdrawn and the name is not
        // reported.
        if (!pInfo->mpAgent)
        {
            RemoveAgentInfo(pInfo);
            continue;
        }
        added.insert(pInfo->mAgentName);
    }
    return added;
}

// Stores only the description; the agent comes later through CreateAgentFromInfo. Both must use
// the same name, as GetSceneAgent searches by mName.
void Scene::InitSceneAgent(const String& name, const Handle<PropertySet>& props)
{
    mName = name;
    AddAgentInfo(name, props);
}
