/*
 * Implements the core of a scene: its type descriptions, its load and save, its agent descriptions
 * and its place in the global list of scenes. Loading runs in two passes: the serialiser fills the
 * agent list and its name index, then the finish pass drops transient descriptions and names the
 * preload data. Descriptions are freed through the scene, which defers the freeing while a walk
 * holds one, so that callbacks can delete agents during the walk. The static list runs in render
 * priority order and serves the lookups by name. Colour setters compare first and mark the scene's
 * render objects dirty on a real change.
 */
#include "scene/Scene.h"

#include <algorithm>

#include "core/Console.h"
#include "core/ConsoleText.h"
#include "core/Seams.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/Node.h"
#include "scene/SceneServices.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

// Both ends are null when no scene is linked. Linking, unlinking and placing by priority keep
// these two pointers, the count and each scene's mbInSceneList in step.
Scene* Scene::spFirstScene = nullptr;
Scene* Scene::spLastScene = nullptr;
int32_t Scene::sSceneCount = 0;
bool Scene::sLegacyChoreCameraLayers = true;
int32_t Scene::sCompletedOpens = 0;

namespace
{
// A slot may be null, so a caller tests it before the call, as EnsureLightEnvironment does.
SceneServices sServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sSceneServicesSeams("SceneServices", {
    SEAM_MEMBER(sServices, mpPrepareSceneChange),
    SEAM_MEMBER(sServices, mpOnSceneClosed),
    SEAM_MEMBER(sServices, mpSetSceneEventBanks),
    SEAM_MEMBER(sServices, mpCreateLightEnvironment),
    SEAM_MEMBER(sServices, mpDeleteLightEnvironment),
    SEAM_MEMBER(sServices, mpUpdateParticleManager),
    SEAM_MEMBER(sServices, mpDeleteParticleManager),
    SEAM_MEMBER(sServices, mpResetActingPalettes),
    SEAM_MEMBER(sServices, mpResetDialogs),
    SEAM_MEMBER(sServices, mpDeleteUnreferencedControllers),
    SEAM_MEMBER(sServices, mpOnSceneTimeScaleChanged),
    SEAM_MEMBER(sServices, mpRefreshTextRenderObjects),
    SEAM_MEMBER(sServices, mpRefreshAllText),
});
const char kPreloadExtension[] = "preloadpackagerts";
} // namespace

// Replaces the whole table: a slot left null in the argument clears the one set before. To change
// one slot, start from a copy of GetSceneServices().
void SetSceneServices(const SceneServices& services)
{
    sServices = services;
}

const SceneServices& GetSceneServices()
{
    return sServices;
}

namespace SceneKeys
{
// Each key is a function-local static, built at the first call, so it can be used from other
// static initialisers whatever their order. The returned reference stays valid afterwards.
#define SCENE_KEY(Function, Text)        \
    const Symbol& Function()             \
    {                                    \
        static const Symbol sKey(Text);  \
        return sKey;                     \
    }
// The text is what identifies a property. Changing any of these strings, even its spelling, gives
// a different symbol, and values stored under the old one are no longer found.
SCENE_KEY(LocationInfo, "Scene: Location Info")
SCENE_KEY(StartVisibility, "Scene: Start Visibility")
SCENE_KEY(Transient, "Scene: Transient")
SCENE_KEY(StartPosition, "Scene: Start Position")
SCENE_KEY(StartQuaterion, "Scene: Start Quaterion")
SCENE_KEY(Attached, "Scene: Attached")
SCENE_KEY(AttachAgent, "Scene: Attach Agent")
SCENE_KEY(AttachNode, "Scene: Attach Node")
SCENE_KEY(IdleAgentRemap, "Idle Agent Remap")
SCENE_KEY(RuntimeVisible, "Runtime: Visible")
#undef SCENE_KEY
} // namespace SceneKeys

// ---- descriptions ----

META_DESCRIBE(Scene::AgentInfo)
{
    b.Name("Scene::AgentInfo");
    b.MemberAt("mpAgent", MetaMemberOffset(&Scene::AgentInfo::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mAgentName", &Scene::AgentInfo::mAgentName);
    b.Member("mAgentSceneProps", &Scene::AgentInfo::mAgentSceneProps);
    b.Operation(eMetaOpSerialize, &Scene::AgentInfo::MetaOperation_Serialize);
}

// Only made, copied and freed by containers: no described members.
META_DESCRIBE(Scene::AddSceneInfo)
{
    b.Name("Scene::AddSceneInfo");
}

// The scene's agent list: stored by the scene's own serialiser, so the default one leaves it
// alone; its state checksum is that of its records in order.
META_DESCRIBE(LinkedList<Scene::AgentInfo>)
{
    b.Name("LinkedList<Scene::AgentInfo,0>");
    b.Flags(TypeFlag_NotSerialized);
    b.Lifecycle(&MetaLifecycleAbstract<LinkedList<Scene::AgentInfo>>::kTable);
    b.Operation(eMetaOpStateCrc, &Scene::MetaOperation_AgentListStateCrc);
}

// A record that fails does not end the loop: the later ones still run on the same pUserData, and
// the failure is reported at the end.
int32_t Scene::MetaOperation_AgentListStateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const auto* pList = static_cast<const LinkedList<AgentInfo>*>(pObj);
    MetaClassDescription* pInfoDesc = GetMetaClassDescription<AgentInfo>();
    bool failed = false;
    for (AgentInfo* pInfo = pList->GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (Meta::PerformOperation(pInfo, pInfoDesc, nullptr, eMetaOpStateCrc, Meta::GetDefaultOperation(eMetaOpStateCrc),
                                   pUserData) == eMetaOp_Fail)
            failed = true;
    return failed ? eMetaOp_Fail : eMetaOp_Succeed;
}

META_DESCRIBE(Scene)
{
    b.Name("Scene");
    b.Extension("scene");
    b.Member("mTimeScale", &Scene::mTimeScale, MemberFlag_NotSerialized);
    b.Member("mbActive", &Scene::mbActive, MemberFlag_NotSerialized);
    b.Member("mbHidden", &Scene::mbHidden);
    b.Member("mName", &Scene::mName);
    // Described but not stored by the default pass; SerializeAgentList writes it after the
    // described members, so the two must keep that order in the stream.
    b.Member("mAgentList", &Scene::mAgentList, MemberFlag_NotSerialized);
    b.Member("mReferencedScenes", &Scene::mReferencedScenes);
    b.Operation(eMetaOpSerialize, &Scene::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &Scene::MetaOperation_SerializeFinish);
    b.Operation(eMetaOp11, &Scene::MetaOperation_Operation11);
    b.Operation(eMetaOp22, &Scene::MetaOperation_Succeed);
    b.Operation(eMetaOpGetObjectName, &Scene::MetaOperation_GetObjectName);
    b.Operation(eMetaOpRegisterEmbedded, &Scene::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOp2, &Scene::MetaOperation_Succeed);
    b.Operation(eMetaOp54, &Scene::MetaOperation_Operation54);
}

// Wraps the default serialiser so that a write sees the description without its links to the
// source scene. The unlinking needs a write, a loaded source scene and an owner; in other cases
// the links stay untouched.
int32_t Scene::AgentInfo::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    AgentInfo* pInfo = static_cast<AgentInfo*>(pObj);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    Scene* pSource = pInfo->mhSourceScene.IsLoaded() ? pInfo->mhSourceScene.GetObject() : nullptr;
    // Links to the referenced scenes' descriptions are never stored.
    const bool unlink = pStream && pStream->IsWrite() && pSource && pInfo->mpOwner;
    if (unlink)
        pInfo->mpOwner->UnlinkAgentInfoFromReferences(pInfo);
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    // Runs whatever the result was, so a failed write still leaves the description in memory
    // linked as before.
    if (unlink)
        pInfo->mpOwner->LinkAgentInfoToReferences(pInfo);
    // The symbol is not a described member, so it is rebuilt from the name here.
    // SerializeAgentList relies on it for the duplicate test and the index key.
    pInfo->mAgentNameSymbol = Symbol(pInfo->mAgentName);
    return result;
}

int32_t Scene::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    Scene* pScene = static_cast<Scene*>(pObj);
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed || !pStream)
        return result;
    return pScene->SerializeAgentList(*pStream);
}

// Stores one block holding a count and then that many descriptions. Reading appends to the list in
// stream order, which keeps the agents' order, and stops at the first description that fails.
int32_t Scene::SerializeAgentList(MetaStream& stream)
{
    stream.BeginBlock();
    int32_t count = mAgentList.GetCount();
    stream.SerializeInt(&count);
    int32_t result = eMetaOp_Succeed;
    MetaClassDescription* pInfoDesc = GetMetaClassDescription<AgentInfo>();
    if (stream.IsRead())
    {
        // A negative count reads no descriptions. A larger count than the stream still holds (bytes
        // of a binary image, entries of a JSON node) is corrupt: the load fails before any is made.
        if (count > 0 && !MetaStreamCountFits(stream, count))
            result = eMetaOp_Fail;
        for (int32_t i = 0; result == eMetaOp_Succeed && i < count; ++i)
        {
            AgentInfo* pInfo = new AgentInfo();
            // Set before the serialiser runs, because AgentInfo's own hook looks at the owner.
            // InsertAgentInfo sets it again for every caller.
            pInfo->mpOwner = this;
            result = Meta::PerformSerialize(pInfo, pInfoDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
            {
                // Not yet in the list or the index, so a plain delete is enough; RemoveAgentInfo
                // is for inserted descriptions.
                delete pInfo;
                break;
            }
            // A name read twice keeps its first description: names are unique in a scene.
            if (mAgentInfoIndex.count(pInfo->mAgentNameSymbol.GetCRC()))
            {
                ConsolePrintf("Scene \"%s\": a second agent named \"%s\" is dropped\n",
                              ConsoleSafeText(mName).c_str(), ConsoleSafeText(pInfo->mAgentName).c_str());
                delete pInfo;
                // The dropped record was read in full, so the stream already stands at the next
                // one. Stored names A, B, A use up all three records and leave A and B in the
                // list.
                continue;
            }
            InsertAgentInfo(pInfo);
        }
    }
    else
    {
        for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        {
            result = Meta::PerformSerialize(pInfo, pInfoDesc, nullptr, stream);
            if (result != eMetaOp_Succeed)
                break;
        }
    }
    // Reached on failure too, so that each BeginBlock has its EndBlock.
    stream.EndBlock();
    return result;
}

bool Scene::SerializeFinishAgentList(void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    MetaClassDescription* pInfoDesc = GetMetaClassDescription<AgentInfo>();
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
    {
        result = Meta::PerformSerializeFinish(pInfo, pInfoDesc, nullptr, pUserData);
        if (result != eMetaOp_Succeed)
            break;
    }
    return result == eMetaOp_Succeed;
}

// Finishes the members first, then the agent list, and after a read also cleans up the list. The
// transient test has to wait until here because it looks at properties that the finish pass
// completes.
int32_t Scene::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    Scene* pScene = static_cast<Scene*>(pObj);
    int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    if (!pScene->SerializeFinishAgentList(pUserData))
        return eMetaOp_Fail;
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream || !pStream->IsRead())
        return eMetaOp_Succeed;
    for (AgentInfo* pInfo = pScene->mAgentList.GetHead(); pInfo;)
    {
        // Taken first, since RemoveAgentInfo may free the description.
        AgentInfo* pNext = pInfo->mpNext;
        bool transient = false;
        if (pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true) && transient)
            pScene->RemoveAgentInfo(pInfo);
        pInfo = pNext;
    }
    // A scene named "lobby" gets the preload resource name "lobby.preloadpackagerts". If no type
    // is registered for the extension, the handle is left as it was.
    String preloadName = pScene->mName;
    preloadName += ".";
    preloadName += kPreloadExtension;
    if (MetaClassDescription* pPreloadType = MetaClassDescription::FindByExtension(kPreloadExtension))
        pScene->mhPreloadRuntimeData.SetObject(ResourceAddress(Symbol(preloadName), eResourceScheme_Locator), pPreloadType);
    return eMetaOp_Succeed;
}

int32_t Scene::MetaOperation_GetObjectName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    String* pOut = static_cast<String*>(pUserData);
    if (!pOut)
        return eMetaOp_Fail;
    *pOut = String("Scene: ") + static_cast<Scene*>(pObj)->mName;
    return eMetaOp_Succeed;
}

int32_t Scene::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    Scene* pScene = static_cast<Scene*>(pObj);
    MetaClassDescription* pSetDesc = GetMetaClassDescription<PropertySet>();
    // The result for each property set is ignored, so one failure neither stops the loop nor
    // reaches the caller.
    for (AgentInfo* pInfo = pScene->mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        Meta::PerformOperation(&pInfo->mAgentSceneProps, pSetDesc, nullptr, eMetaOp54, Meta::GetDefaultOperation(eMetaOp54),
                               pUserData);
    return eMetaOp_Succeed;
}

int32_t Scene::MetaOperation_Operation11(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = 1.0f;
    return eMetaOp_Succeed;
}

int32_t Scene::MetaOperation_Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The default operation goes first, and the scene keeps the handle record only if that succeeds.
// With no default registered the result stays a success and the record is kept. GetHandle prefers
// this pointer to a search of the cache.
int32_t Scene::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                              void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    if (result == eMetaOp_Succeed)
        static_cast<Scene*>(pObj)->mpOwnHandleInfo = static_cast<HandleObjectInfo*>(pUserData);
    return result;
}

// ---- life ----

Scene::Scene() = default;

// Close comes first, while the agent descriptions, light groups and camera layers still exist. The
// loop then takes the head until the list is empty, which works because RemoveAgentInfo unlinks
// what it is given.
Scene::~Scene()
{
    Close();
    DeleteLightGroups();
    DeleteCameraLayers();
    while (AgentInfo* pInfo = mAgentList.GetHead())
        RemoveAgentInfo(pInfo);
    if (mhWalkBoxes.GetHandleObjectInfo())
        mhWalkBoxes.GetHandleObjectInfo()->AdjustLockCount(-1);
    if (mhFootstepWalkBoxes.GetHandleObjectInfo())
        mhFootstepWalkBoxes.GetHandleObjectInfo()->AdjustLockCount(-1);
}

// Uses the record registered with the scene when there is one, otherwise searches the object cache
// by address. Without a cache the handle is empty.
Handle<Scene> Scene::GetHandle() const
{
    if (mpOwnHandleInfo)
        return Handle<Scene>(mpOwnHandleInfo);
    if (ObjectCache* pCache = ObjectCache::Get())
        return pCache->FindHandleForObject(this);
    return Handle<Scene>();
}

// Takes over the description. Its name symbol must be set and not yet in use in this scene: a
// second one with the same name would take the index entry while the first stayed in the list.
void Scene::InsertAgentInfo(AgentInfo* pInfo)
{
    pInfo->mpOwner = this;
    mAgentList.AddTail(pInfo);
    mAgentInfoIndex[pInfo->mAgentNameSymbol.GetCRC()] = pInfo;
}

void Scene::RemoveAgentInfo(AgentInfo* pInfo)
{
    // Must come before the list unlinks pInfo, while its mpNext still leads to the rest. In a list
    // A, B, C with a walk about to go to B, removing B sends that walk to C.
    for (AgentInfoWalk* pWalk : mAgentInfoWalks)
        if (pWalk->mpNext == pInfo)
            pWalk->mpNext = pInfo->mpNext;
    mAgentList.Remove(pInfo);
    auto it = mAgentInfoIndex.find(pInfo->mAgentNameSymbol.GetCRC());
    // The entry is erased only if it names this very description, so another one indexed under the
    // same name keeps its entry.
    if (it != mAgentInfoIndex.end() && it->second == pInfo)
        mAgentInfoIndex.erase(it);
    for (AgentInfoWalk* pWalk : mAgentInfoWalks)
        if (pWalk->mpHeld == pInfo)
        {
            // The description has left the list and index but stays allocated, because the walk is
            // still using it. DestroyHeldAgent frees it when the walk lets go.
            pWalk->mbHeldRemoved = true;
            return;
        }
    delete pInfo;
}

void Scene::BeginAgentInfoWalk(AgentInfoWalk& walk)
{
    // Stores the address, so the walk must neither move nor die before EndAgentInfoWalk.
    mAgentInfoWalks.push_back(&walk);
}

void Scene::EndAgentInfoWalk(AgentInfoWalk& walk)
{
    // The walk must have been registered by BeginAgentInfoWalk: erasing a position that was not
    // found is undefined.
    mAgentInfoWalks.erase(std::find(mAgentInfoWalks.begin(), mAgentInfoWalks.end(), &walk));
}

// Needs a non-null mpHeld. That hold keeps pInfo valid through the callbacks below, even if one of
// them removes the description. After a false return the caller must not touch it again.
bool Scene::DestroyHeldAgent(AgentInfoWalk& walk)
{
    AgentInfo* pInfo = walk.mpHeld;
    if (pInfo->mpAgent)
    {
        // The local pointer holds the agent while the description's own is cleared, so code run by
        // the destruction finds no agent there.
        Ptr<Agent> agent = pInfo->mpAgent;
        pInfo->mpAgent = nullptr;
        agent->DetachAll(false);
        Agent::Destroy(agent);
        ReleaseAgentInfoProperties(pInfo);
    }
    walk.mpHeld = nullptr;
    if (!walk.mbHeldRemoved)
        return true;
    walk.mbHeldRemoved = false;
    delete pInfo;
    return false;
}

// ---- the global scene list ----

void Scene::LinkIntoSceneList()
{
    if (mbInSceneList)
        return;
    mpPrevScene = spLastScene;
    mpNextScene = nullptr;
    (spLastScene ? spLastScene->mpNextScene : spFirstScene) = this;
    spLastScene = this;
    ++sSceneCount;
    mbInSceneList = true;
}

void Scene::UnlinkFromSceneList()
{
    if (!mbInSceneList)
        return;
    (mpPrevScene ? mpPrevScene->mpNextScene : spFirstScene) = mpNextScene;
    (mpNextScene ? mpNextScene->mpPrevScene : spLastScene) = mpPrevScene;
    mpPrevScene = mpNextScene = nullptr;
    --sSceneCount;
    mbInSceneList = false;
}

// Moves a linked scene behind all scenes of lower or equal priority. With 0, 10, 10, 20 in the
// list, a scene set to 10 lands after both tens and before 20. Unlinking first keeps the scene
// from being compared with itself.
void Scene::PlaceByPriority()
{
    if (!mbInSceneList)
        return;
    UnlinkFromSceneList();
    Scene* pBefore = spFirstScene;
    while (pBefore && pBefore->mRenderPriority <= mRenderPriority)
        pBefore = pBefore->mpNextScene;
    if (!pBefore)
    {
        LinkIntoSceneList();
        return;
    }
    // Inserting in the middle bypasses LinkIntoSceneList, so the count and the flag that the
    // unlinking took back are restored by hand.
    mpNextScene = pBefore;
    mpPrevScene = pBefore->mpPrevScene;
    (mpPrevScene ? mpPrevScene->mpNextScene : spFirstScene) = this;
    pBefore->mpPrevScene = this;
    ++sSceneCount;
    mbInSceneList = true;
}

void Scene::SetRenderPriority(int32_t priority)
{
    // An inactive scene just stores the value; its place in the list is not touched.
    mRenderPriority = priority;
    if (mbActive)
        PlaceByPriority();
}

bool Scene::IsSceneOpen(const Symbol& name)
{
    return FindScene(name).Get() != nullptr;
}

// Walks the linked scenes in priority order, so the first match wins if names repeat. A scene that
// is loaded but not linked is not found.
Ptr<Scene> Scene::FindScene(const Symbol& name)
{
    for (Scene* p = spFirstScene; p; p = p->mpNextScene)
        if (Symbol(p->mName) == name)
            return p;
    return nullptr;
}

Ptr<Scene> Scene::GetBottomScene()
{
    for (Scene* p = spFirstScene; p; p = p->mpNextScene)
        if (!p->mbHidden)
            return p;
    return nullptr;
}

String Scene::GetFirstSceneName()
{
    return spFirstScene ? spFirstScene->mName : String();
}

// ---- render bookkeeping shared with the keys ----

void Scene::SetRenderDirty(uint32_t mask)
{
    // Skips the pass over the render objects when every bit is already set. With flags 0x2, a mask
    // of 0x22 still marks all objects and leaves 0x22; after that 0x2 alone returns here, until
    // ClearRenderDirty.
    if ((mRenderDirtyFlags & mask) == mask)
        return;
    MarkAllRenderObjectsDirty(mask);
    mRenderDirtyFlags |= mask;
}

void Scene::SetRenderDirtyAll(uint32_t mask)
{
    for (Scene* p = spFirstScene; p; p = p->mpNextScene)
        p->SetRenderDirty(mask);
}

void Scene::SetCameraColorOverride(bool active)
{
    if (mSettings.mbColorOverride == active)
        return;
    mSettings.mbColorOverride = active;
    // Includes the 0x2 bit that a tint or opacity change sets, because switching the override
    // changes which tint and opacity the getters return.
    SetRenderDirty(0x22);
}

void Scene::SetCameraColorTint(const Color& tint)
{
    if (mSettings.mColorOverrideTint == tint)
        return;
    mSettings.mColorOverrideTint = tint;
    SetRenderDirty(0x2);
}

void Scene::SetCameraColorOpacity(float opacity)
{
    if (mSettings.mColorOverrideOpacity == opacity)
        return;
    mSettings.mColorOverrideOpacity = opacity;
    SetRenderDirty(0x2);
}

bool Scene::IsColorEnabled() const
{
    return mSettings.GetBool("FX Color Enabled") || mSettings.mbColorOverride;
}

const Color& Scene::GetColorTint() const
{
    if (mSettings.mbColorOverride)
        return mSettings.mColorOverrideTint;
    // Gives the returned reference something to refer to. It is one colour per thread, shared by
    // all scenes, so the next call on the same thread without an override overwrites it; copy the
    // value to keep it.
    static thread_local Color sTint;
    sTint = mSettings.GetColor("FX Color Tint");
    return sTint;
}

float Scene::GetColorOpacity() const
{
    return mSettings.mbColorOverride ? mSettings.mColorOverrideOpacity : mSettings.GetFloat("FX Color Opacity");
}

bool Scene::UsesBrushEffects() const
{
    // Asked for every object drawn: the two keys are found once.
    static const SceneKeyDesc* const sOutline = FindSceneKey("FX Brush Outline Enable");
    static const SceneKeyDesc* const sDOF = FindSceneKey("FX Brush DOF Enable");
    return IsRenderFeatureEnabled(6) && (mSettings.GetBool(sOutline) || mSettings.GetBool(sDOF));
}

void Scene::EnsureLightEnvironment()
{
    // The light environment's keys make sure the probe list exists.
    GetLightProbeList();
    if (mbHasLightEnvironment)
        return;
    // Set before the service runs, so a call back into this method from there does not create a
    // second environment. It is set even when the slot is null, and the service is then not asked
    // again while the flag stays up.
    mbHasLightEnvironment = true;
    if (sServices.mpCreateLightEnvironment)
        sServices.mpCreateLightEnvironment(this);
}
