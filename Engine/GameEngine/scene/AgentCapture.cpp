// Writing an agent's state back into its description, putting it back, and duplicating agents.
#include <cstdio>
#include <vector>

#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
// Flag words at or above this value, compared as unsigned, choose the source variant of an agent's
// description. The low bits still choose what is handled: 0x10000001 means the location in the
// source variant, while 0x0FFFFFFF stays just below the limit and means the scene's own
// description.
constexpr uint32_t kSourceVariant = 0x10000000u;

PropertySet* FirstParentSet(PropertySet& set)
{
    const List<PropertySet::ParentInfo>& parents = set.GetParentList();
    // A set without parents gives null, which makes a source-variant capture stop before it
    // touches a key.
    if (parents.empty())
        return nullptr;
    return GetPropertySetOf(parents.front().mhParent);
}

// The set's own pending callbacks and those of the sets below it (the agent's), at once; what
// other sets have pending waits for the frame's deferred pass.
void DeliverPending(PropertySet* pSet)
{
    if (pSet)
        pSet->RunPendingCallbacks(true);
}
} // namespace

// Writes the live agent's state into its description: bit 0x1 stores the location, bit 0x2 the
// visibility. The description is found by the agent's name, so an agent this scene has no
// description for is left alone. The keys go to the scene set itself or, for the source variant,
// to that set's first parent.
void Scene::CaptureAgentInfo(const Ptr<Agent>& agent, int32_t flags)
{
    if (!agent)
        return;
    AgentInfo* pInfo = FindAgentInfo(agent->mNameSymbol);
    if (!pInfo)
        return;
    PropertySet* pTarget = &pInfo->mAgentSceneProps;
    if (uint32_t(flags) >= kSourceVariant)
        pTarget = FirstParentSet(pInfo->mAgentSceneProps);
    if (!pTarget)
        return;
    if (flags & 0x1)
    {
        // Read before the key goes: the runtime set usually finds it in the very set it is
        // removed from, and removing first would lose the agent's place for good.
        LocationInfo location;
        PropertySet* pRuntime = pInfo->mhAgentRuntimeProps.IsLoaded() ? GetPropertySetOf(pInfo->mhAgentRuntimeProps) : nullptr;
        const bool found = pRuntime && pRuntime->GetKeyValue(SceneKeys::LocationInfo(), location, true);
        pTarget->RemoveKey(SceneKeys::LocationInfo());
        if (found)
        {
            // The attachment comes from the runtime location, but the transform is taken from the
            // node, so what is stored is where the agent stands now relative to its parent. If no
            // location was found, the key stays removed from the target.
            if (agent->mpNode)
                location.SetInitialLocalTransform(agent->mpNode->GetLocalTransform());
            pTarget->SetKeyValue(SceneKeys::LocationInfo(), location, true);
        }
    }
    if (flags & 0x2)
    {
        pTarget->RemoveKey(SceneKeys::StartVisibility());
        // The key holds the opposite of the agent's flag: a hidden agent stores false.
        pTarget->SetKeyValue(SceneKeys::StartVisibility(), !agent->mbHidden, true);
    }
}

// The counterpart of CaptureAgentInfo, using the same two low bits. The source variant differs,
// though: it reads the description of the same name in the source scene, not the first parent set.
// If no source scene is loaded, the scene's own set is used even when the high bits are set.
void Scene::RestoreAgent(const Ptr<Agent>& agent, int32_t flags)
{
    if (!agent)
        return;
    AgentInfo* pInfo = FindAgentInfo(agent->mNameSymbol);
    if (!pInfo)
        return;
    PropertySet* pSource = &pInfo->mAgentSceneProps;
    if (uint32_t(flags) >= kSourceVariant && pInfo->mhSourceScene.IsLoaded())
    {
        Scene* pSourceScene = pInfo->mhSourceScene.GetObject();
        AgentInfo* pOther = pSourceScene ? pSourceScene->FindAgentInfo(agent->mNameSymbol) : nullptr;
        // A loaded source scene that has no agent of this name ends the call with nothing
        // restored; there is no fallback to the scene's own set here.
        if (!pOther)
            return;
        pSource = &pOther->mAgentSceneProps;
    }
    if (flags & 0x1)
    {
        LocationInfo location;
        pSource->GetKeyValue(SceneKeys::LocationInfo(), location, true);
        if (PropertySet* pRuntime = agent->GetRuntimeProps())
        {
            pRuntime->SetKeyValue(SceneKeys::LocationInfo(), location, true);
            // The location's callbacks run now, so they are done before the visibility below is
            // set.
            DeliverPending(pRuntime);
        }
    }
    if (flags & 0x2)
    {
        bool visible = true;
        // Without a stored start visibility, the agent keeps the runtime visibility it has.
        if (pSource->GetKeyValue(SceneKeys::StartVisibility(), visible, true))
            if (PropertySet* pProps = agent->GetAgentProps())
                pProps->SetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
    }
}

void Scene::RestoreAllAgents(int32_t flags)
{
    // RestoreAgent runs callbacks, which may change the agent list, so the agents are gathered
    // first. The strong references keep each of them alive until its turn.
    std::vector<Ptr<Agent>> agents;
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (pInfo->mpAgent)
            agents.push_back(pInfo->mpAgent);
    for (const Ptr<Agent>& agent : agents)
        RestoreAgent(agent, flags);
}

void Scene::CaptureAllAgentInfos(int32_t flags)
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo;)
    {
        // The next entry is read first, because RemoveAgentInfo takes the current one out of the
        // list. Entries without a live agent are dropped, so the descriptions left are those of
        // agents that exist.
        AgentInfo* pNext = pInfo->mpNext;
        if (pInfo->mpAgent)
            CaptureAgentInfo(pInfo->mpAgent, flags);
        else
            RemoveAgentInfo(pInfo);
        pInfo = pNext;
    }
}

void Scene::ResetAgent(const Ptr<Agent>& agent)
{
    if (!agent)
        return;
    agent->ReattachModules();
    // Sets both low bits but stays below kSourceVariant, so location and visibility come from this
    // scene's own description. It follows the reattaching, so the restored values are set with the
    // modules already renewed.
    RestoreAgent(agent, 0x0FFFFFFF);
}

// Joins prefix and source name with an underscore and adds a number only when that name is taken:
// "copy" and "door" give "copy_door", then "copy_door1", "copy_door2". Only live agents count as
// taken, so a name is not reserved until an agent bearing it is created.
String Scene::MakeUniqueAgentName(const String& sourceName, const String& prefix)
{
    String base = prefix;
    base += "_";
    base += sourceName;
    if (!Agent::FindAgent(Symbol(base)))
        return base;
    for (int32_t counter = 1;; ++counter)
    {
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%d", counter);
        String candidate = base;
        candidate += digits;
        if (!Agent::FindAgent(Symbol(candidate)))
            return candidate;
    }
}

// Builds a new description from the source's parents and, if asked, its keys, creates the agent
// from it, then repeats this for the agents hanging below the source. Returns null if the scene is
// inactive, the name is taken or no usable parent is found.
Ptr<Agent> Scene::DuplicateAgent(const Ptr<Agent>& source, const String& newName, const String& prefix,
                                 bool withChildren, bool copyKeys, bool keepParents, bool fromReference,
                                 Node* pAttachTo, AgentNamer namer, void* pNamerContext)
{
    if (!mbActive || !source)
        return nullptr;
    String name = newName;
    if (name.empty())
    {
        String named;
        // A namer that returns false hands the choice back to the generated name. One that returns
        // true with an empty name makes the whole call fail at the check below.
        if (namer && namer(pNamerContext, source->mName, named))
            name = named;
        else
            name = MakeUniqueAgentName(source->mName, prefix);
    }
    // A name passed in by the caller is not made unique: if a live agent has it, nothing is
    // created.
    if (name.empty() || Agent::FindAgent(Symbol(name)))
        return nullptr;

    PropertySet::ParentHandleSet classProps = source->GetClassProperties();
    PropertySet* pReferenceSet = nullptr;
    if (fromReference && source->mbReferenced)
    {
        for (const Handle<PropertySet>& parent : classProps)
        {
            PropertySet* pSet = parent.IsLoaded() ? GetPropertySetOf(parent) : nullptr;
            if (pSet && pSet->HasFlag(kScenePropsFlag))
            {
                // For a referenced agent, the first loaded parent flagged as scene properties
                // stands for the reference, and that set's own parents replace the class list.
                pReferenceSet = pSet;
                break;
            }
        }
        if (pReferenceSet)
        {
            PropertySet::ParentHandleSet own;
            pReferenceSet->GetParents(own, false);
            classProps.clear();
            for (const Handle<PropertySet>& parent : own)
            {
                PropertySet* pSet = parent.IsLoaded() ? GetPropertySetOf(parent) : nullptr;
                // Only a loaded set can be tested for the flag, so a parent that is not loaded
                // stays in the list.
                if (pSet && pSet->HasFlag(kClassPropsFlag))
                    continue;
                classProps.insert(parent);
            }
        }
    }
    if (classProps.empty())
        return nullptr;
    // Copied by value, because the erase below destroys the set's element. With parents A, B and
    // C, A goes to AddAgentInfo, and B and C are added later only if keepParents is set.
    const Handle<PropertySet> primary = *classProps.begin();
    if (!primary.IsLoaded())
        return nullptr;
    classProps.erase(classProps.begin());
    if (!keepParents)
        classProps.clear();

    Transform start;
    // A copy that hangs on a node keeps the source's offset from its parent; a free one takes the
    // source's place in the world.
    if (source->mpNode)
        start = pAttachTo ? source->mpNode->GetLocalTransform() : source->mpNode->GetGlobalTransform();

    AgentInfo* pInfo = AddAgentInfo(name, primary, start.mTrans, start.mRot, true, false, nullptr);
    if (!pInfo)
        return nullptr;
    for (const Handle<PropertySet>& parent : classProps)
        pInfo->mAgentSceneProps.AddParent(parent);

    if (copyKeys)
    {
        if (pReferenceSet)
            pInfo->mAgentSceneProps.ImportKeyValues(*pReferenceSet, false, false, Handle<PropertySet>(), true);
        if (PropertySet* pSourceScene = GetPropertySetOf(source->GetSceneProperties()))
            if (pSourceScene != &pInfo->mAgentSceneProps)
                pInfo->mAgentSceneProps.ImportKeyValues(*pSourceScene, false, false, Handle<PropertySet>(), true);
        // Set after the imports, so an imported value of this key cannot remain.
        pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::Transient(), true, true);
    }

    LocationInfo location;
    // The location is read back so that only its attachment changes. Imported keys may name the
    // source's parent, which must give way to pAttachTo or to no parent at all.
    pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, true);
    if (!pAttachTo)
    {
        location.mAttachmentAgent = String();
        location.mAttachmentNode = Symbol();
    }
    else
    {
        Agent* pOwner = pAttachTo->GetAgent();
        location.mAttachmentAgent = pOwner ? pOwner->mName : String();
        location.mAttachmentNode = pAttachTo->GetName();
    }
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::LocationInfo(), location, true);

    CreateAgentFromInfo(pInfo);
    // Set-up has to happen before the children are copied, since they attach to the copy's node.
    // It can also run script that deletes agents, which is why the result is read afterwards and
    // checked for null.
    Agent::ResolvePendingAttachments();
    Ptr<Agent> copy = pInfo->mpAgent;
    if (!copy)
        return nullptr;

    if (withChildren && source->mpNode && copy->mpNode)
    {
        // Every agent that hangs below the source: on its main node or on a node it owns (a bone
        // of its skeleton). A node's agents come in child order before those of the nodes below
        // it; another agent's node ends its branch (that agent's own children come with its copy).
        std::vector<Ptr<Agent>> children;
        // Used as a stack, with owned nodes pushed in reverse: for children a and b, b is pushed
        // first and a is popped first. The agents are all collected before any is duplicated, so
        // copies added under the same nodes are not picked up.
        std::vector<Node*> pending{source->mpNode.Get()};
        while (!pending.empty())
        {
            Node* pNode = pending.back();
            pending.pop_back();
            std::vector<Node*> owned;
            for (Node* pChild = pNode->GetFirstChild(); pChild; pChild = pChild->GetNextSibling())
            {
                Agent* pChildAgent = pChild->GetAgent();
                if (pChildAgent == source.Get())
                    owned.push_back(pChild);
                else if (pChildAgent)
                    children.push_back(Ptr<Agent>(pChildAgent));
            }
            pending.insert(pending.end(), owned.rbegin(), owned.rend());
        }
        // Children get an empty name, so each is named by the namer or the prefix. A child that
        // cannot be duplicated is skipped, and the copy is still returned.
        for (const Ptr<Agent>& child : children)
            DuplicateAgent(child, String(), prefix, withChildren, copyKeys, keepParents, fromReference,
                           copy->mpNode.Get(), namer, pNamerContext);
    }
    return copy;
}
