// Opening and closing scenes, the requests scripts leave, and the per-frame scene pass.
#include <algorithm>
#include <vector>

#include "meta/Meta.h"
#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Physics.h"
#include "scene/PreloadPackage.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "scene/SceneServices.h"
#include "scene/Subtitle.h"
#include "scene/Trigger.h"

namespace
{
// The three kinds of request are held until UpdateScenes carries them out. An empty open address
// means that no open is pending, so the script beside it counts only when the address is set.
struct PendingRequests
{
    ResourceAddress mOpenAddress;
    String mOpenScript;
    std::vector<Scene::AddSceneInfo> mAdds;
    std::vector<Symbol> mRemovals;
};

PendingRequests& Requests()
{
    // Allocated once and never deleted, so no destructor runs on it at program exit. Callers may
    // keep the reference, because ClearRequests assigns into the same object rather than replacing
    // it.
    static auto* sRequests = new PendingRequests();
    return *sRequests;
}

const Symbol& LegacyChoreCameraLayersKey()
{
    static const Symbol sKey("Legacy Chore Camera Layers");
    return sKey;
}
} // namespace

// ---- requests ----

void Scene::CallPreOpenCallback(const String& name)
{
    SceneScript::CallGlobalWithText("EngineOnScenePreOpen", name);
    PropertySet::RunDeferredCallbacks();
}

// There is room for one open only: a second request before the next UpdateScenes replaces the
// address and the script of the first. Passing an empty address leaves nothing pending.
void Scene::RequestOpen(const ResourceAddress& address, const String& script)
{
    Requests().mOpenAddress = address;
    Requests().mOpenScript = script;
}

void Scene::RequestAdd(const ResourceAddress& address, const String& script)
{
    // The first request for an address wins. Asking for the same address again with another script
    // drops the second script, and the pending count stays the same.
    for (const AddSceneInfo& add : Requests().mAdds)
        if (add.mAddress == address)
            return;
    Requests().mAdds.push_back(AddSceneInfo{address, script});
}

void Scene::RequestRemove(const Symbol& name)
{
    // Names are not checked here, neither for repeats nor for a matching scene. UpdateScenes looks
    // each one up when its turn comes and skips those it can't find.
    Requests().mRemovals.push_back(name);
}

bool Scene::HasPendingOpen()
{
    return !Requests().mOpenAddress.IsEmpty();
}

int32_t Scene::GetPendingAddCount()
{
    return int32_t(Requests().mAdds.size());
}

int32_t Scene::GetPendingRemoveCount()
{
    return int32_t(Requests().mRemovals.size());
}

void Scene::ClearRequests()
{
    Requests() = PendingRequests();
}

// ---- open ----

void Scene::Open()
{
    // Opening an active scene changes nothing, so the counts taken below are taken once per open
    // and CloseSteps can give them back once.
    if (mbActive)
        return;
    mbClosing = false;
    if (mpOwnHandleInfo)
    {
        mpOwnHandleInfo->AdjustLockCount(1);
        mpOwnHandleInfo->AdjustHandleCount(1);
    }
    // This setting is static, so the scene opened last decides it for all scenes. It goes back to
    // true first, which is what holds when there is no prefs set.
    sLegacyChoreCameraLayers = true;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(LegacyChoreCameraLayersKey(), sLegacyChoreCameraLayers, true);
    PushCameraLayer(mName, 0);

    // The agent that bears the scene's own name is made before all the others, so mpSceneAgent is
    // already set while the rest are created. Without such a description the pointer is left as it
    // was.
    if (AgentInfo* pInfo = FindAgentInfo(Symbol(mName)))
    {
        if (!pInfo->mpAgent)
            CreateAgentFromInfo(pInfo);
        mpSceneAgent = pInfo->mpAgent;
    }
    // The references are locked before agents are built from them. Those agents come next, and the
    // scene's remaining own agents last.
    LockReferencedScenes();
    for (int32_t i = 0; i < mReferencedScenes.GetSize(); ++i)
        if (mReferencedScenes[i].IsLoaded())
            AddAgentsFromReferencedScene(mReferencedScenes[i]);
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
    {
        // Transient descriptions get no agent on open. CloseSteps treats them specially too: it
        // removes the description itself, where others stay in the list for the next open.
        bool transient = false;
        if (pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true) && transient)
            continue;
        // Descriptions that came from a loaded referenced scene were dealt with by the loop above.
        if (pInfo->mhSourceScene.IsLoaded())
            continue;
        if (!pInfo->mpAgent)
            CreateAgentFromInfo(pInfo);
    }
    // Only now does the scene count as open, and it joins the scene list with its agents already
    // built. PlaceByPriority works on the list, so linking has to come first.
    mbActive = true;
    LinkIntoSceneList();
    PlaceByPriority();
    Agent::ResolvePendingAttachments();
    FindLightGroup(Symbol("default"), true);
}

void Scene::AddAgentsFromReferencedScene(const HandleLock<Scene>& reference)
{
    Scene* pReferenced = reference.IsLoaded() ? reference.GetObject() : nullptr;
    if (!pReferenced || pReferenced == this)
        return;
    // Agents are matched by name, and a description this scene already has is kept. If both scenes
    // describe "Door", no second one is made: the existing description gets an agent if it lacks
    // one, and is marked as coming from the reference unless it already has a loaded source.
    // Running this twice for one reference therefore adds nothing the second time.
    for (AgentInfo* pFrom = pReferenced->mAgentList.GetHead(); pFrom; pFrom = pFrom->mpNext)
    {
        AgentInfo* pInfo = FindAgentInfo(pFrom->mAgentNameSymbol);
        if (!pInfo)
        {
            pInfo = new AgentInfo();
            pInfo->mAgentName = pFrom->mAgentName;
            pInfo->mAgentNameSymbol = pFrom->mAgentNameSymbol;
            pInfo->mhSourceScene = reference;
            InsertAgentInfo(pInfo);
        }
        if (!pInfo->mpAgent)
        {
            if (!pInfo->mhSourceScene.IsLoaded())
                pInfo->mhSourceScene = reference;
            CreateAgentFromInfo(pInfo);
        }
    }
}

void Scene::AddReferencedScene(const Handle<Scene>& scene)
{
    // Empty, unloaded and self references are ignored, as is one already listed below, so each
    // scene is referenced at most once.
    if (scene.IsEmpty() || !scene.IsLoaded() || scene.GetObject() == this)
        return;
    for (const HandleLock<Scene>& existing : mReferencedScenes)
        if (existing == scene)
            return;
    mReferencedScenes.Add(HandleLock<Scene>(scene));
    // A closed scene takes no lock here, because Open locks all references together through
    // LockReferencedScenes.
    if (mbActive && scene.GetHandleObjectInfo())
        scene.GetHandleObjectInfo()->AdjustLockCount(1);
    AddAgentsFromReferencedScene(mReferencedScenes[mReferencedScenes.GetSize() - 1]);
}

void Scene::RemoveReferencedScene(const Handle<Scene>& scene)
{
    if (!scene.IsLoaded())
        return;
    for (int32_t i = 0; i < mReferencedScenes.GetSize(); ++i)
    {
        if (!(mReferencedScenes[i] == scene))
            continue;
        // One removal is enough, since AddReferencedScene admits no duplicates. The lock is given
        // back only while this scene is open, mirroring the way it was taken.
        mReferencedScenes.RemoveElement(i);
        if (mbActive && scene.GetHandleObjectInfo())
            scene.GetHandleObjectInfo()->AdjustLockCount(-1);
        break;
    }
    // The agents are only queued here; UpdateScenes or a close destroys them through
    // ProcessAgentDeletes. Their descriptions stay in the list.
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (pInfo->mpAgent && pInfo->mhSourceScene == scene)
            QueueAgentDelete(pInfo->mpAgent);
}

namespace
{
// Depth first over the references; a scene met again on the way is not walked twice, so a
// cycle of references cannot recurse for ever.
void AdjustReferenceLocks(Scene* pScene, int32_t delta, std::vector<Scene*>& path)
{
    // The path holds just the chain from the starting scene down to this one, not every scene
    // visited. If A refers to B and C and both refer to D, D is reached twice and its lock moves
    // by 2 * delta. In a cycle A, B, A, the lock of A moves once, through B's reference, before
    // the walk turns back here. A walk with -1 over the same loaded references takes back exactly
    // what a walk with 1 added.
    if (std::find(path.begin(), path.end(), pScene) != path.end())
        return;
    path.push_back(pScene);
    for (int32_t i = 0; i < pScene->mReferencedScenes.GetSize(); ++i)
    {
        HandleLock<Scene>& reference = pScene->mReferencedScenes[i];
        if (!reference.IsLoaded())
            continue;
        reference.GetHandleObjectInfo()->AdjustLockCount(delta);
        AdjustReferenceLocks(reference.GetObject(), delta, path);
    }
    path.pop_back();
}
} // namespace

void Scene::LockReferencedScenes()
{
    std::vector<Scene*> path;
    AdjustReferenceLocks(this, 1, path);
}

void Scene::UnlockReferencedScenes()
{
    std::vector<Scene*> path;
    AdjustReferenceLocks(this, -1, path);
}

// ---- close ----

void Scene::Close()
{
    // The current state is passed along so that the counts and reference locks are given back only
    // if Open took them. Closing a scene that isn't open still runs the cleanup steps.
    CloseSteps(mbActive);
}

void Scene::CloseSteps(bool wasOpen)
{
    // A close asked for from a callback of this one (a script's `SceneRemoveAll`) is this one's.
    if (mbInClose)
        return;
    mbInClose = true;
    const SceneServices& services = GetSceneServices();
    // Stays true after the close has finished; the next Open resets it.
    mbClosing = true;
    mCameraChangeCallbacks.clear();
    mMeshRenderObjects.clear();
    SceneScript::CollectGarbage();
    if (services.mpDeleteUnreferencedControllers)
        services.mpDeleteUnreferencedControllers();
    if (services.mpOnSceneClosed)
        services.mpOnSceneClosed(Symbol(mName));
    // Deleting the groups outdates the shadow layers derived from them, hence the dirty mark that
    // follows.
    DeleteLightGroups();
    mbShadowLayersDirty = true;
    if (wasOpen)
        UnlockReferencedScenes();
    UnlinkAllAgentInfos();
    // Deletes still queued are carried out before the particle manager and render lists go, and
    // before the walk below destroys the remaining agents.
    ProcessAgentDeletes();
    // The service is called while the manager record still exists; DestroyRenderLists then frees
    // the record. The flag is cleared here because DestroyRenderLists leaves it alone.
    if (mbHasParticleManager && services.mpDeleteParticleManager)
        services.mpDeleteParticleManager(this);
    mbHasParticleManager = false;
    DestroyRenderLists();
    if (mbHasLightEnvironment && services.mpDeleteLightEnvironment)
        services.mpDeleteLightEnvironment(this);
    mbHasLightEnvironment = false;
    mpSceneAgent = nullptr;
    mpAudioPlayerOriginAgent.Clear();
    mpAudioListenerAgent.Clear();
    // Destroy callbacks run script, which may delete descriptions meanwhile (the walk goes on
    // past them).
    AgentInfoWalk walk;
    walk.mpNext = mAgentList.GetHead();
    BeginAgentInfoWalk(walk);
    while (AgentInfo* pInfo = walk.mpNext)
    {
        // The successor is stored in the registered walk rather than in a local, so it can be
        // moved on when a callback deletes that description.
        walk.mpNext = pInfo->mpNext;
        walk.mpHeld = pInfo;
        // On a false answer pInfo is not touched again.
        if (!DestroyHeldAgent(walk))
            continue;
        bool transient = false;
        if (pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true) && transient)
            RemoveAgentInfo(pInfo);
    }
    EndAgentInfoWalk(walk);
    PropertySet::RunDeferredCallbacks();
    // The scene stays listed until the destroy callbacks and the deferred property callbacks have
    // run, and its camera layers outlive them too.
    UnlinkFromSceneList();
    DeleteCameraLayers();
    mbInClose = false;
    if (wasOpen && mpOwnHandleInfo)
    {
        mpOwnHandleInfo->AdjustLockCount(-1);
        // The handle count goes last and the function returns at once, so no member is touched
        // after the scene gives up the handle it held on itself.
        mbActive = false;
        mpOwnHandleInfo->AdjustHandleCount(-1);
        return;
    }
    mbActive = false;
}

void Scene::RefreshTextRenderObjects()
{
    if (GetSceneServices().mpRefreshTextRenderObjects)
        GetSceneServices().mpRefreshTextRenderObjects();
}

void Scene::RefreshAllText()
{
    if (GetSceneServices().mpRefreshAllText)
        GetSceneServices().mpRefreshAllText();
}

void Scene::RemoveAllScenes()
{
    const SceneServices& services = GetSceneServices();
    if (services.mpResetActingPalettes)
        services.mpResetActingPalettes();
    if (services.mpResetDialogs)
        services.mpResetDialogs();
    PreloadPackage::ClearRecords();
    Physics::StopAllMovingAgents(false);
    // The head is read afresh on each turn instead of following a saved next pointer, because
    // scripts run by a close may change the list. When this is called from inside a scene's own
    // close, CloseSteps returns immediately for that scene and the unlink below is what lets the
    // loop end. pScene is dereferenced after its close only if it is still the head.
    while (Scene* pScene = spFirstScene)
    {
        pScene->CloseSteps(pScene->mbActive);
        // A scene that stays listed (closed while not marked open) must still leave the list.
        if (spFirstScene == pScene)
            pScene->UnlinkFromSceneList();
    }
    // Triggers that outlive the scenes (their agents belong to none) start over empty, without
    // exit callbacks.
    Trigger::ClearAllInside();
}

// ---- per-frame ----

void Scene::ApplyPreloadOperation()
{
    if (!mbPreloadable)
        return;
    float argument = 1.0f;
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
    {
        if (!pInfo->mpAgent || !pInfo->mpAgent->mpNode)
            continue;
        // The operation is sent to every object attached to the agent's node that has both an
        // instance and a type, each receiving a pointer to the same argument.
        for (ObjOwner::ObjData* pData = pInfo->mpAgent->mpNode->GetFirstObjData(); pData; pData = pData->mpNext)
            if (pData->mpObject && pData->mpType)
                Meta::PerformOperation(pData->mpObject, pData->mpType, nullptr, eMetaOp54,
                                       Meta::GetDefaultOperation(eMetaOp54), &argument);
    }
}

// Runs once per frame in a fixed order: clocks, queued agent deletes, render textures, then the
// open, the adds and the removals. An add or removal requested by the script of an open is
// therefore still handled in the same call.
void Scene::UpdateScenes()
{
    const SceneServices& services = GetSceneServices();
    // The frame's step is already scaled; the scene clocks take the script time scale once more.
    const float step = FrameClock::GetFrameTime() * FrameClock::GetTimeScale();
    // With a frame time of 0.02, a script scale of 0.5 and a scene scale of 2, the step is 0.01
    // and the clock gains 0.02.
    for (Scene* p = spFirstScene; p; p = p->mpNextScene)
        p->mPreloadClock += step * p->mTimeScale;
    for (Scene* p = spFirstScene; p;)
    {
        // The successor is read before the deletes run.
        Scene* pNext = p->mpNextScene;
        p->ProcessAgentDeletes();
        p = pNext;
    }
    for (Scene* p = spFirstScene; p; p = p->mpNextScene)
        p->UpdateRenderTextures();
    PendingRequests& requests = Requests();
    if (!requests.mOpenAddress.IsEmpty() || !requests.mRemovals.empty())
        SceneScript::CollectGarbage();
    // Without a script state, opens and adds stay pending for a later frame; removals below don't
    // wait for it.
    if (SceneScript::HasState())
    {
        if (!requests.mOpenAddress.IsEmpty())
        {
            // The request is copied and cleared before any work, so a script that asks for another
            // open during this one leaves a fresh request for the next frame instead of having it
            // wiped.
            const ResourceAddress address = requests.mOpenAddress;
            const String script = requests.mOpenScript;
            requests.mOpenAddress = ResourceAddress();
            requests.mOpenScript = String();
            // The time the open takes must not count into the frame-time average.
            FrameClock::RestartAverage();
            if (services.mpPrepareSceneChange)
                services.mpPrepareSceneChange();
            RemoveAllScenes();
            Handle<Scene> handle;
            handle.SetObject(address, GetMetaClassDescription<Scene>());
            // All scenes are closed by now. If the new one can't be had, nothing replaces them,
            // the script is not run and sCompletedOpens doesn't rise.
            if (Scene* pScene = handle.GetObject())
            {
                static const Symbol kTime("Time");
                static const Symbol kSceneOpen("Scene Open");
                EventLogger::BeginEvent(__FILE__, __LINE__);
                EventLogger::AddData(kTime, int64_t(FrameClock::GetTotalTime()), eEventSeverity_Info, eEventDataMode_Add);
                EventLogger::AddData(kSceneOpen, Symbol(pScene->mName), eEventSeverity_Info);
                EventLogger::EndEvent();
                // Everything from here on runs under a later frame number than the stamp. With a
                // stamp of 100 the number becomes 101, and PurgeStale gets 101 - 100 = 1, or more
                // if the number moved on during the open.
                const int32_t stamp = ResourceClock::GetFrameNumber();
                ResourceClock::SetFrameNumber(stamp + 1);
                pScene->Open();
                SceneScript::RunText(script);
                SceneScript::CallGlobalWithScene("EngineOnSceneOpenFinished", pScene);
                Subtitle::ClearActiveSequences();
                const bool preloaded =
                    pScene->mhPreloadRuntimeData.IsLoaded() && PreloadPackage::PreloadScene(pScene, true);
                pScene->ApplyPreloadOperation();
                if (preloaded)
                    if (ObjectCache* pCache = ObjectCache::Get())
                        pCache->PurgeStale(ResourceClock::GetFrameNumber() - stamp, true);
                ResourceClock::AdvancePreloadBatch();
                ++sCompletedOpens;
            }
        }
        if (!requests.mAdds.empty())
        {
            std::vector<AddSceneInfo> adds;
            // Swapping empties the shared list first, so an add requested by one of these scripts
            // waits for the next frame and can't disturb this loop.
            adds.swap(requests.mAdds);
            for (const AddSceneInfo& add : adds)
            {
                Handle<Scene> handle;
                handle.SetObject(add.mAddress, GetMetaClassDescription<Scene>());
                Scene* pScene = handle.GetObject();
                if (!pScene)
                    continue;
                // A scene that is already open isn't opened or preloaded again, but its script and
                // the finished callback still run.
                if (!pScene->mbActive)
                {
                    pScene->Open();
                    if (pScene->mhPreloadRuntimeData.IsLoaded())
                        PreloadPackage::PreloadScene(pScene, false);
                    pScene->ApplyPreloadOperation();
                }
                SceneScript::RunText(add.mScript);
                SceneScript::CallGlobalWithScene("EngineOnSceneAddFinished", pScene);
            }
        }
    }
    if (!requests.mRemovals.empty())
    {
        std::vector<Symbol> removals;
        removals.swap(requests.mRemovals);
        // Each name is looked up just before its close, because an earlier close may have run
        // script that took the scene away.
        for (const Symbol& name : removals)
            if (Ptr<Scene> scene = FindScene(name))
                scene->Close();
    }
}
