#pragma once
// A named object of a scene: a character, a prop, a camera holder, the scene itself. An agent
// owns a transform node on which its modules hang, and is driven almost entirely by the keys
// of its property sets. Agents live in three global registries: all agents in creation order,
// agents waiting for set-up, and agents by name. Main thread only.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/CallbackList.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"

class Agent;
class Camera;
class Node;
class Scene;
struct LocationInfo;
struct Transform;
struct Vector3;
struct Quaternion;

#include "scene/ScenePtr.h"
void PtrAdjustRefCount(Node* pNode, int delta);

class Agent : public WeakPointerID
{
public:
    ENGINE_POOLED_CLASS(Agent)

    // Property-set flag bits the agent code sets.
    static constexpr uint32_t kAgentSetFlags = 0x28280;
    static constexpr uint32_t kNewAgentSetFlag = 0x80;
    static constexpr uint32_t kTransientSetFlag = 0x80000;

    Agent();
    ~Agent() override;

    // A new agent (pooled) with its node named like it, entered in the registries; it becomes
    // usable once its scene gives it property sets and a pending pass sets it up.
    static Ptr<Agent> Create(const String& name, const Ptr<Scene>& scene);
    static Handle<PropertySet> CreateAgentProperties(const String& name);
    void SetPropertySets(const Handle<PropertySet>& agentProps, const Handle<PropertySet>& runtimeProps);
    static void Destroy(Ptr<Agent>& agent);
    void ReattachModules();

    void Setup();
    void InitRuntimeVisibility();
    static void ResolvePendingAttachments();

    // The first live agent of that name in creation order; empty when none.
    static Ptr<Agent> FindAgent(const Symbol& name);
    void SetName(const String& name);
    void Rename(const String& name);

    void AttachToNode(Node* pParent, bool keepWorldTransform);
    void Detach(bool keepWorldTransform) { AttachToNode(nullptr, keepWorldTransform); }
    void DetachAll(bool updateLocationInfo);
    void OnLocationInfoChanged(LocationInfo& info);

    void SetVisible(bool visible);
    void SetHidden(bool hidden) { SetVisible(!hidden); }
    void PropagateHidden(bool hidden, Node* pStart);

    const Transform& GetWorldTransform();
    const Vector3& GetWorldPosition();
    const Quaternion& GetWorldRotation();
    Handle<PropertySet> GetSceneProperties();
    PropertySet::ParentHandleSet GetClassProperties();
    Handle<PropertySet> FindFlaggedParentProperties();
    Ptr<Node> GetSkeletonNode(const Symbol& name);

    PropertySet* GetAgentProps() const { return GetPropertySetOf(mhAgentProps); }
    PropertySet* GetRuntimeProps() const { return GetPropertySetOf(mhRuntimeProps); }
    // The handle of the transient layer (mAgentTransientProps).
    Handle<PropertySet> GetTransientProperties() { return mAgentTransientProps.GetHandle(); }
    Scene* GetScene() const { return mpScene.Get(); }
    // The active camera of the agent's scene; null outside a scene or without one.
    Camera* GetCamera() const;
    const String& GetName() const { return mName; }
    bool IsPending() const { return mbInPending; }

    static int32_t GetAgentCount() { return sAgentCount; }
    static Agent* GetFirstAgent() { return spFirstAgent; }
    Agent* GetNextAgent() const { return mpAllNext; }
    static int32_t GetPendingCount() { return sPendingCount; }

    static int32_t MetaOperation_ScriptLock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ScriptUnlock(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetObjectName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    Symbol mNameSymbol;
    Ptr<Node> mpNode;
    Ptr<Scene> mpScene;
    Handle<PropertySet> mhAgentProps;
    PropertySet mAgentTransientProps;
    Handle<PropertySet> mhRuntimeProps;
    bool mbHidden = false;
    bool mbReferenced = false;
    int32_t mScriptLockCount = 0;
    CallbackList mDestroyCallbacks;

    // Services of later subsystems that agents call; each may stay null.
    struct Hooks
    {
        void (*mpForgetAgent)(Agent* pAgent) = nullptr;             // triggers
        void (*mpSetWalkAnimatorHidden)(Agent* pAgent, bool hidden) = nullptr;
        void (*mpDeleteScriptObject)(Agent* pAgent) = nullptr;      // script objects
        void (*mpRunJobCallbacks)() = nullptr;                      // job-completion queue 0
        void (*mpApplySavedLocations)() = nullptr;                  // save games
    };
    static void SetHooks(const Hooks& hooks);
    static const Hooks& GetHooks();

private:
    void ReleaseAgentProperties();
    void UnlinkName();
    void LinkName();
    void LeavePending();

    Agent* mpAllPrev = nullptr;
    Agent* mpAllNext = nullptr;
    Agent* mpPendingPrev = nullptr;
    Agent* mpPendingNext = nullptr;
    bool mbInPending = false;
    bool mbNameIndexed = false;

    static Agent* spFirstAgent;
    static Agent* spLastAgent;
    static int32_t sAgentCount;
    static Agent* spFirstPending;
    static Agent* spLastPending;
    static int32_t sPendingCount;
    static bool sInPendingPass;
    // Where the pending pass stands: set-up and job callbacks run script, which may delete
    // agents at once; a deleted agent moves the pass on past it and drops out of its ready list.
    static Agent* spPendingPassNext;
    static Agent* spPendingPassCurrent;
    static std::vector<Agent*>* spPendingPassReady;
};

META_DESCRIBED(Agent);
// Described so that records holding a weak agent reference (the navigation camera's target)
// list it; a copy shares the slot, destruction drops it.
META_DESCRIBED(WeakPtr<Agent>);
