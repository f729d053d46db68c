#pragma once
// A loaded "scene" resource: the agents of one place of the game, as descriptions from which
// agents are created when it opens, plus the state of the place as a whole (time scale, render
// and audio settings bound to the scene agent's keys). Scenes are owned by their handle record
// in the object cache; open scenes are also linked into the global scene list, ordered by render
// priority. Scripts leave open, add and remove requests that the per-frame scene pass serves.
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/Color.h"
#include "core/LinkedList.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "core/Quaternion.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/SceneLights.h"
#include "scene/SceneSettings.h"
#include "streams/ResourceAddress.h"

class Camera;
class CameraLayer;
class LightProbeList;
class ParticleManager;
class RenderObjectInterface;
class SceneViewport;
class SceneRenderTexture;
class MetaStream;
struct SceneSoundEventName;

class Scene : public WeakPointerID
{
public:
    // Property-set flag bits the scene code uses.
    static constexpr uint32_t kScenePropsFlag = 0x1;      // a description's scene properties
    static constexpr uint32_t kStandsForParentsFlag = 0x2; // the set stands for its parents
    static constexpr uint32_t kClassPropsFlag = 0x10000;   // not a class property
    static constexpr uint32_t kNotSavedFlag = 0x200;

    // One agent of the scene as stored: its name and the property set it starts from.
    struct AgentInfo
    {
        AgentInfo() = default;
        // The same agent under the same names, with its own copy of the scene properties; the
        // copy stands in no scene's list or index.
        AgentInfo(const AgentInfo& other)
            : mpAgent(other.mpAgent), mAgentName(other.mAgentName), mAgentNameSymbol(other.mAgentNameSymbol),
              mAgentSceneProps(other.mAgentSceneProps), mhAgentRuntimeProps(other.mhAgentRuntimeProps),
              mhSourceScene(other.mhSourceScene)
        {
        }
        AgentInfo& operator=(const AgentInfo&) = delete;

        AgentInfo* mpPrev = nullptr;
        AgentInfo* mpNext = nullptr;
        Ptr<Agent> mpAgent;
        String mAgentName;
        Symbol mAgentNameSymbol;
        PropertySet mAgentSceneProps;
        Handle<PropertySet> mhAgentRuntimeProps;
        Handle<Scene> mhSourceScene;
        Scene* mpOwner = nullptr; // the scene whose list holds it

        static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    };

    // A pending request to add a scene.
    struct AddSceneInfo
    {
        ResourceAddress mAddress;
        String mScript;
    };

    Scene();
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // ---- data model ----
    const String& GetName() const { return mName; }
    Handle<Scene> GetHandle() const;
    void SetHidden(bool hidden) { mbHidden = hidden; }
    uint32_t* GetSceneFlags() { return &mSceneFlags; }
    bool IsActive() const { return mbActive; }
    bool IsClosing() const { return mbClosing; }
    void SetRenderPriority(int32_t priority);
    int32_t GetRenderPriority() const { return mRenderPriority; }

    static bool IsSceneOpen(const Symbol& name);
    static Ptr<Scene> FindScene(const Symbol& name);
    static Ptr<Scene> GetBottomScene();
    static String GetFirstSceneName();
    static Scene* GetFirstScene() { return spFirstScene; }
    Scene* GetNextScene() const { return mpNextScene; }
    static int32_t GetSceneCount() { return sSceneCount; }

    // ---- agent descriptions ----
    AgentInfo* FindAgentInfo(const Symbol& name) const;
    Ptr<Agent> GetSceneAgent() const;
    Handle<PropertySet> GetAgentSceneProperties(const String& name);
    Handle<PropertySet> GetAgentRuntimeProperties(const String& name);
    void GetAgentNames(std::set<String>& out) const;
    AgentInfo* FindAgentInfoWithParent(const Handle<PropertySet>& props);
    AgentInfo* AddAgentInfo(const String& name, const Handle<PropertySet>& props, const Vector3& position,
                            const Quaternion& rotation, bool transient, bool hidden,
                            const std::map<String, String>* pRemap = nullptr);
    AgentInfo* AddAgentInfo(const String& name, const Handle<PropertySet>& props);
    void SetAgentInfoParent(AgentInfo* pInfo, const Handle<PropertySet>& props);
    void CreateAgentFromInfo(AgentInfo* pInfo);
    Ptr<Agent> CreateAgent(const String& name, const Handle<PropertySet>& props, const Vector3& position,
                           const Quaternion& rotation, bool transient, bool hidden);
    void QueueAgentDelete(const Ptr<Agent>& agent);
    // A destroyed agent leaves the delete queue (its entry reads null), so a later entry never
    // names a dead agent.
    void ForgetQueuedAgent(const Agent* pAgent);
    // Deletes the agent of that name at once, when it exists, and forgets its description.
    void DeleteAgent(const Symbol& name);
    void ProcessAgentDeletes();
    void ReleaseAgentInfoProperties(AgentInfo* pInfo);
    void LinkAgentInfoToReferences(AgentInfo* pInfo);
    void UnlinkAgentInfoFromReferences(AgentInfo* pInfo);
    void UnlinkAllAgentInfos();
    void RenameAgentInfo(const Symbol& oldName, const String& newName);
    void SetName(const String& name);
    void MoveAgentInfoBefore(const String& name, const String& otherName);
    void MoveAgentInfoToPosition(const String& name, int32_t position);
    void MoveAgentInfoToFront(const Ptr<Agent>& agent);
    void MoveAgentInfoToBack(const Ptr<Agent>& agent);
    void MoveAgentInfoForward(const Ptr<Agent>& agent);
    void MoveAgentInfoBackward(const Ptr<Agent>& agent);
    void MoveSceneAgentInfoToBack();
    void AttachSceneModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void DumpAgentInfos();
    std::set<String> CopyAgentInfos(const Handle<Scene>& other, const std::set<String>& filter);
    void InitSceneAgent(const String& name, const Handle<PropertySet>& props);
    String GetRuntimePropertiesName(const String& agentName) const;
    String GetScenePropertiesName(const AgentInfo* pInfo) const;
    const LinkedList<AgentInfo>& GetAgentList() const { return mAgentList; }
    int32_t GetAgentsToDeleteCount() const { return mAgentsToDelete.GetSize(); }

    // ---- opening and closing ----
    static void CallPreOpenCallback(const String& name);
    static void RequestOpen(const ResourceAddress& address, const String& script);
    static void RequestAdd(const ResourceAddress& address, const String& script);
    static void RequestRemove(const Symbol& name);
    static bool HasPendingOpen();
    static int32_t GetPendingAddCount();
    static int32_t GetPendingRemoveCount();
    static void ClearRequests();
    void Open();
    void Close();
    static void RemoveAllScenes();
    // Every agent's marked-up text object lays its text out again (the renderer's text
    // resources changed).
    static void RefreshTextRenderObjects();
    // Every agent's text objects, both kinds, lay their text out again ("Text Leading Fix").
    static void RefreshAllText();
    void AddReferencedScene(const Handle<Scene>& scene);
    void RemoveReferencedScene(const Handle<Scene>& scene);
    void LockReferencedScenes();
    void UnlockReferencedScenes();
    void AddAgentsFromReferencedScene(const HandleLock<Scene>& reference);
    static bool GetLegacyChoreCameraLayers() { return sLegacyChoreCameraLayers; }
    // Re-read from the preferences at every open; set directly by tools and tests.
    static void SetLegacyChoreCameraLayers(bool legacy) { sLegacyChoreCameraLayers = legacy; }

    // ---- per-frame ----
    static void UpdateScenes();
    void ApplyPreloadOperation();
    static int32_t GetCompletedOpenCount() { return sCompletedOpens; }
    float GetPreloadClock() const { return mPreloadClock; }

    // ---- scene keys ----
    void SetRenderDirty(uint32_t mask);
    static void SetRenderDirtyAll(uint32_t mask);
    void ClearRenderDirty() { mRenderDirtyFlags = 0; }
    void SetCameraColorOverride(bool active);
    void SetCameraColorTint(const Color& tint);
    void SetCameraColorOpacity(float opacity);
    bool IsColorEnabled() const;
    const Color& GetColorTint() const;
    float GetColorOpacity() const;
    bool UsesBrushEffects() const;
    void EnsureLightEnvironment();

    // ---- cameras, camera layers and scene audio ----
    Camera* GetActiveCamera();
    void OnActiveCameraChanged();
    CameraLayer* PushCameraLayer(const String& name, int32_t identifier);
    void PopCameraLayer(const String& name, int32_t identifier);
    CameraLayer* GetBaseCameraLayer() const;
    void PushCamera(Camera* pCamera);
    void RemoveCamera(Camera* pCamera);
    void RemoveAllCameraEntries(Camera* pCamera);
    void SetCamera(Camera* pCamera);
    void SetActiveCameraFromKey(const String& value);
    void GetCameras(std::set<Camera*>& out) const;
    void GetCameraAgentNames(std::set<String>& out) const;
    void DeleteCameraLayers();
    const LinkedList<CameraLayer>& GetCameraLayers() const { return mCameraLayers; }
    Ptr<Agent> GetAudioListener();
    Ptr<Agent> GetAudioPlayerOrigin();
    SceneSoundEventName GetReverbSnapshot();
    HandleBase GetReverbDefinition();
    HandleBase GetSnapshotSuite() const { return mhSnapshotSuite; }
    void SetAudioListenerAgent(const String& name);
    void SetAudioPlayerOriginAgent(const String& name);

    // ---- light groups, shadow layers and render bookkeeping ----
    LightGroup* CreateLightGroup(const Symbol& name);
    LightGroup* FindLightGroup(const Symbol& name, bool create);
    void RemoveLightGroup(const Symbol& name);
    void DeleteLightGroups();
    const LinkedList<LightGroup>& GetLightGroups() const { return mLightGroups; }
    // Sets the render-lists-changed flag: the shadow layers are rebuilt before their next use.
    void MarkChanged() { mbShadowLayersDirty = true; }
    // What the light code calls when a light or a light group changes: the same flag.
    void MarkLightsChanged() { MarkChanged(); }
    void AddLightInstance(LightInstance* pLight);
    void RemoveLightInstance(LightInstance* pLight);
    // Every light of the scene re-evaluated with the reason; the static form does it for every
    // open scene (the render preferences that change every light's colour or grouping).
    void UpdateLightInstances(int32_t reason);
    static void UpdateAllLights(int32_t reason);
    // The render code's drawables: new ones go to the head.
    void AddAgentDrawable(SceneDrawable* pDrawable);
    void RemoveAgentDrawable(SceneDrawable* pDrawable);
    void AddFrameDrawable(SceneDrawable* pDrawable);
    void RemoveFrameDrawable(SceneDrawable* pDrawable);
    const LinkedList<SceneDrawable>& GetAgentDrawables() const { return mAgentDrawables; }
    const LinkedList<SceneDrawable>& GetFrameDrawables() const { return mFrameDrawables; }
    // The agent drawables whose agent is not hidden.
    int32_t CountVisibleAgents() const;
    const std::vector<LightInstance*>& GetLightInstances() const { return mLightInstances; }
    void AddRenderObject(RenderObjectInterface* pObject, int32_t mode);
    void RemoveRenderObject(RenderObjectInterface* pObject);
    const LinkedList<RenderObjectInterface>& GetRenderObjects() const { return mRenderObjects; }
    // How many render objects hold scene flag 0 or 1 (RenderObjectInterface::SetSceneFlag).
    void AdjustRenderObjectFlagCount(int32_t index, bool add);
    void AdjustRenderFeatureCount(int32_t index, bool add) { AdjustRenderObjectFlagCount(index, add); }
    bool HasRenderFeature(int32_t index) const;
    int32_t GetRenderObjectFlagCount(int32_t index) const { return index >= 0 && index <= 1 ? mRenderFeatureCounts[index] : 0; }
    // ORs the bits into every render object of the scene.
    void MarkAllRenderObjectsDirty(uint32_t bits);
    // The viewport render objects of the scene (picture-in-picture views), in creation order.
    void AddViewport(SceneViewport* pViewport);
    void RemoveViewport(SceneViewport* pViewport);
    const LinkedList<SceneViewport>& GetViewports() const { return mViewports; }
    // The render-to-texture sources of the scene's meshes, in creation order.
    void AddRenderTexture(SceneRenderTexture* pTexture);
    void RemoveRenderTexture(SceneRenderTexture* pTexture);
    const LinkedList<SceneRenderTexture>& GetRenderTextures() const { return mRenderTextures; }
    // Each render texture's BeginFrame (once per frame, from the scene update).
    void UpdateRenderTextures();
    // The scene's particle manager and light-probe list, made on first request; null when the
    // engine heap refuses the record (the scene then keeps none).
    ParticleManager* GetParticleManager();
    LightProbeList* GetLightProbeList();
    bool HasParticleManager() const { return mpParticleManager != nullptr; }
    // The particle update of one frame: runs the manager's update when the scene is not hidden
    // and has a manager (the frame's pass builder calls it for every open scene).
    void UpdateParticles(float frameTime);
    // Takes the manager out, clears and frees it (the particle area's close step).
    void DestroyParticleManager();
    bool HasLightProbeList() const { return mpLightProbeList != nullptr; }
    // Takes both records apart and frees them (scene close and destruction).
    void DestroyRenderLists();
    bool UpdateShadowLayers();
    void RebuildShadowLayers();
    void GetCameraDepthRange(Camera& camera, float* pNear, float* pFar);
    void SetMeshRegistered(RenderObject_Mesh* pMesh, bool registered);
    // The meshes whose "Render Auto Focus Enable" is on; a mesh leaving the scene leaves the set.
    void SetAutoFocusMesh(RenderObject_Mesh* pMesh, bool enable);
    bool IsAutoFocusMesh(RenderObject_Mesh* pMesh) const { return mAutoFocusMeshes.count(pMesh) != 0; }
    void PrepareRender();

    // ---- capturing, restoring and duplicating agents ----
    // Flags: 0x1 the location, 0x2 the visibility; 0x10000000 and above (unsigned) work on the
    // description's source set instead.
    void CaptureAgentInfo(const Ptr<Agent>& agent, int32_t flags);
    void RestoreAgent(const Ptr<Agent>& agent, int32_t flags);
    void RestoreAllAgents(int32_t flags);
    void CaptureAllAgentInfos(int32_t flags);
    void ResetAgent(const Ptr<Agent>& agent);
    // Names a duplicate from its source's name (a script function, for the script API); false
    // when it gives no name.
    using AgentNamer = bool (*)(void* pContext, const String& sourceName, String& out);
    Ptr<Agent> DuplicateAgent(const Ptr<Agent>& source, const String& newName, const String& prefix, bool withChildren,
                              bool copyKeys, bool keepParents, bool fromReference, Node* pAttachTo,
                              AgentNamer namer = nullptr, void* pNamerContext = nullptr);
    static String MakeUniqueAgentName(const String& sourceName, const String& prefix);

    // Reflection hooks of the "scene" type.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetObjectName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // StateCrc of the agent list: each record's, 0 when any record answers 0.
    static int32_t MetaOperation_AgentListStateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                   void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation11(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Succeed(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    int32_t SerializeAgentList(MetaStream& stream);
    bool SerializeFinishAgentList(void* pUserData);

    // Members, in the order of the data model.
    std::vector<String> mCameraChangeCallbacks;
    float mTimeScale = 1.0f;
    float mPreloadClock = 1.0f;
    bool mbActive = false;
    bool mbHidden = false;
    bool mbInputEnabled = true;
    bool mbClosing = false;
    bool mbPreloadable = true;
    String mName;
    LinkedList<AgentInfo> mAgentList;
    std::unordered_map<uint64_t, AgentInfo*> mAgentInfoIndex; // by name CRC; never walked in order
    Ptr<Agent> mpSceneAgent;
    DCArray<HandleLock<Scene>> mReferencedScenes;
    uint32_t mSceneFlags = 0;
    int32_t mRenderPriority = 0;
    WeakPtr<Camera> mActiveCamera;
    DCArray<Ptr<Agent>> mAgentsToDelete;
    LinkedList<CameraLayer> mCameraLayers;
    std::vector<LightInstance*> mLightInstances; // newest first
    LinkedList<LightGroup> mLightGroups;
    LinkedList<RenderObjectInterface> mRenderObjects;
    RenderObjectInterface* mpRenderObjectMarker = nullptr;
    LinkedList<SceneDrawable> mAgentDrawables;
    LinkedList<SceneDrawable> mFrameDrawables;
    LinkedList<SceneViewport> mViewports;
    LinkedList<SceneRenderTexture> mRenderTextures;
    ParticleManager* mpParticleManager = nullptr;
    bool mbHasParticleManager = false;
    LightProbeList* mpLightProbeList = nullptr;
    DCArray<ShadowLayer> mShadowLayers;
    std::set<RenderObject_Mesh*> mMeshRenderObjects;
    std::set<RenderObject_Mesh*> mAutoFocusMeshes;
    HandleBase mhWalkBoxes;         // locked while held
    HandleBase mhFootstepWalkBoxes; // locked while held
    HandleBase mhReverbDefinition;
    HandleBase mhSnapshotSuite;
    HandleObjectInfo* mpOwnHandleInfo = nullptr;
    int32_t mShadowLayerBits = 0;
    int32_t mRenderFeatureCounts[2] = {0, 0};
    // Weak: the named agent may be deleted while the scene stays open.
    WeakPtr<Agent> mpAudioListenerAgent;
    WeakPtr<Agent> mpAudioPlayerOriginAgent;
    bool mbHasLightEnvironment = false;
    HandleBase mhPreloadRuntimeData;
    SceneSettings mSettings;
    uint32_t mRenderDirtyFlags = 0;
    bool mbShadowLayersDirty = false;
    Symbol mReverbInterfaceAgentName;
    Symbol mListenerInterfaceAgentName;
    // The agents serving the scene's other sound interfaces (the sound modules fill them).
    Symbol mAmbienceInterfaceAgentName;
    Symbol mMusicInterfaceAgentName;
    Symbol mSfxInterfaceAgentName;
    Symbol mEventPreloadInterfaceAgentName;

private:
    void LinkIntoSceneList();
    void UnlinkFromSceneList();
    void PlaceByPriority();
    void InsertAgentInfo(AgentInfo* pInfo);
    void RemoveAgentInfo(AgentInfo* pInfo); // unlinks and frees
    AgentInfo* FindAgentInfoOfAgent(const Ptr<Agent>& agent) const;
    void CloseSteps(bool wasOpen);

    // A walk over the descriptions that runs callbacks, whose script may delete descriptions
    // at once (`DeleteAgent`): a deleted description the walk was to go on to moves it on to the
    // one after, and the description it holds is freed only when the walk lets go of it.
    struct AgentInfoWalk
    {
        AgentInfo* mpNext = nullptr;
        AgentInfo* mpHeld = nullptr;
        bool mbHeldRemoved = false;
    };
    void BeginAgentInfoWalk(AgentInfoWalk& walk);
    void EndAgentInfoWalk(AgentInfoWalk& walk);
    // Destroys the held description's agent and releases its run-time set; false when a
    // callback deleted the description meanwhile (it is freed then).
    bool DestroyHeldAgent(AgentInfoWalk& walk);
    std::vector<AgentInfoWalk*> mAgentInfoWalks;

    Scene* mpPrevScene = nullptr;
    Scene* mpNextScene = nullptr;
    bool mbInSceneList = false;
    bool mbInClose = false;

    static Scene* spFirstScene;
    static Scene* spLastScene;
    static int32_t sSceneCount;
    static bool sLegacyChoreCameraLayers;
    static int32_t sCompletedOpens;
};

META_DESCRIBED(Scene);
META_DESCRIBED(Scene::AgentInfo);
META_DESCRIBED(LinkedList<Scene::AgentInfo>);
META_DESCRIBED(Scene::AddSceneInfo);

// Keys shared by the scene code, built once.
namespace SceneKeys
{
const Symbol& LocationInfo();
const Symbol& StartVisibility();
const Symbol& Transient();
const Symbol& StartPosition();
const Symbol& StartQuaterion();
const Symbol& Attached();
const Symbol& AttachAgent();
const Symbol& AttachNode();
const Symbol& IdleAgentRemap();
const Symbol& RuntimeVisible();
} // namespace SceneKeys
