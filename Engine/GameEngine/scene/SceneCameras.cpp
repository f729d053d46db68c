// A scene's camera layers, its active camera and its answers to the sound system.
#include "scene/SceneCameras.h"
#include "core/Seams.h"

#include "core/Console.h"
#include "platform/GameWindow.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/CameraLayer.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"

// Chooses which camera a scene looks through and which agents and reverb the sound system should
// use for it. Cameras sit in layers, each a stack with its top at the front, and the first layer
// from the head with a live camera supplies the active one. That choice is cached in the scene, so
// changes to the layers go through OnActiveCameraChanged, which moves the colour effect over and
// tells the scripts. The audio answers start from the active camera and fall back to the scene's
// own choices and the hook table.
ENGINE_DEFINE_POOLED_CLASS(CameraLayer, "CameraLayer", 64, 32, ePoolCategory)

namespace
{
// Shared by all scenes and replaced whole by SetSceneAudioHooks. Each slot is tested before use,
// so an empty one just means that the settings agent gives no answer.
SceneAudioHooks sAudioHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sSceneAudioHooksSeams("SceneAudioHooks", {
    SEAM_MEMBER(sAudioHooks, mpGetListenerSettings),
    SEAM_MEMBER(sAudioHooks, mpGetReverbSnapshot),
});

bool SameCamera(const WeakPtr<Camera>& entry, const Camera* pCamera)
{
    return entry.Get() == pCamera;
}

const Symbol& ActiveCameraKey()
{
    static const Symbol sKey("Active Camera");
    return sKey;
}
} // namespace

void SetSceneAudioHooks(const SceneAudioHooks& hooks)
{
    sAudioHooks = hooks;
}

const SceneAudioHooks& GetSceneAudioHooks()
{
    return sAudioHooks;
}

const String& GetChoreCameraLayerName()
{
    // Allocated once and never freed, so the returned reference stays good even while the program
    // shuts down.
    static const String* sName = new String("Chore");
    return *sName;
}

// ---- layers ----

Camera* CameraLayer::GetTopCamera()
{
    // Entries are weak, so cameras that have died are dropped from the front until a live one
    // turns up. Dead entries further down stay until they reach the top.
    while (!mCameras.empty())
    {
        if (Camera* pCamera = mCameras.front().Get())
            return pCamera;
        mCameras.pop_front();
    }
    return nullptr;
}

// Only a camera already on top is ignored; one further down gets a second entry. Pushing B onto A,
// B gives B, A, B, and one RemoveCamera(B) brings back A, B.
void CameraLayer::PushCamera(Camera* pCamera)
{
    if (!pCamera || GetTopCamera() == pCamera)
        return;
    mCameras.push_front(WeakPtr<Camera>(pCamera));
    if (mpScene)
        mpScene->OnActiveCameraChanged();
}

void CameraLayer::RemoveCamera(Camera* pCamera)
{
    // Read before the erase, so that the scene is told only when the camera taken out was the
    // active one.
    Camera* pActive = mpScene ? mpScene->GetActiveCamera() : nullptr;
    for (auto it = mCameras.begin(); it != mCameras.end(); ++it)
    {
        if (!SameCamera(*it, pCamera))
            continue;
        mCameras.erase(it);
        if (pActive == pCamera && mpScene)
            mpScene->OnActiveCameraChanged();
        return;
    }
}

void CameraLayer::RemoveAllEntriesOf(Camera* pCamera)
{
    mCameras.remove_if([pCamera](const WeakPtr<Camera>& entry) { return SameCamera(entry, pCamera); });
    if (mpScene)
        mpScene->OnActiveCameraChanged();
}

// Replaces the whole stack with one camera, or empties it for null. A layer that already holds
// just this camera is left alone, so no change is announced.
void CameraLayer::SetCamera(Camera* pCamera)
{
    if (mCameras.size() == 1 && SameCamera(mCameras.front(), pCamera))
        return;
    mCameras.clear();
    // PushCamera announces the change itself, so only the null case has to do it here.
    if (pCamera)
        PushCamera(pCamera);
    else if (mpScene)
        mpScene->OnActiveCameraChanged();
}

// An unknown name empties the layer, while a known description whose agent is not made yet leaves
// the layer as it is.
void CameraLayer::SetCameraByAgentName(const String& name)
{
    Scene::AgentInfo* pInfo = mpScene ? mpScene->FindAgentInfo(Symbol(name)) : nullptr;
    if (!pInfo)
    {
        SetCamera(nullptr);
        return;
    }
    if (!pInfo->mpAgent)
        return;
    SetCamera(GetAgentCamera(pInfo->mpAgent.Get()));
}

// ---- the scene's stack ----

Camera* Scene::GetActiveCamera()
{
    // The cached camera is used for as long as it lives, without a look at the layers. Code that
    // changes the layers must therefore call OnActiveCameraChanged, or the old camera stays
    // active.
    if (Camera* pCamera = mActiveCamera.Get())
        return pCamera;
    for (CameraLayer* pLayer = mCameraLayers.GetHead(); pLayer; pLayer = pLayer->mpNext)
        if (Camera* pCamera = pLayer->GetTopCamera())
        {
            mActiveCamera = pCamera;
            return pCamera;
        }
    return nullptr;
}

void Scene::OnActiveCameraChanged()
{
    // The cache still holds the previous camera at this point, so its colour effect can be taken
    // off before the new one is looked up.
    if (Camera* pOld = GetActiveCamera())
        pOld->ApplyFXColorToScene(this, false);
    // Skipped only if both bits are already set: flags of 0x2 still lead to the call, flags of 0xA
    // do not.
    if ((mRenderDirtyFlags & 0xAu) != 0xAu)
        SetRenderDirty(0xAu);
    // Clearing the cache forces the next call to search the layers anew.
    mActiveCamera.Clear();
    Camera* pCamera = GetActiveCamera();
    // With no camera left, the scripts are not called. A camera without an agent is reported to
    // them with an empty name.
    if (!pCamera)
        return;
    pCamera->ApplyFXColorToScene(this, true);
    if (!SceneScript::HasState() || mCameraChangeCallbacks.empty())
        return;
    Ptr<Agent> agent = pCamera->GetAgent();
    const String agentName = agent ? agent->mName : String();
    // A callback may change the list: walk a copy.
    const std::vector<String> callbacks = mCameraChangeCallbacks;
    for (const String& function : callbacks)
        if (!function.empty())
            SceneScript::CallGlobalWithText(function.c_str(), agentName);
}

// Normally layers are counted by name: pushing Chore twice gives one layer with a count of 2,
// which takes two pops to remove. With sLegacyChoreCameraLayers set, each push makes its own layer
// and mCount holds the identifier instead.
CameraLayer* Scene::PushCameraLayer(const String& name, int32_t identifier)
{
    CameraLayer* pLayer = nullptr;
    if (!sLegacyChoreCameraLayers)
        for (CameraLayer* p = mCameraLayers.GetHead(); p && !pLayer; p = p->mpNext)
            if (p->mName == name)
                pLayer = p;
    if (pLayer)
    {
        ++pLayer->mCount;
    }
    else
    {
        pLayer = new CameraLayer();
        pLayer->mpScene = this;
        pLayer->mName = name;
        pLayer->mCount = sLegacyChoreCameraLayers ? identifier : 1;
        // New layers go to the head, so their cameras win over those of older layers.
        mCameraLayers.AddHead(pLayer);
    }
    Ptr<Agent> sceneAgent = mpSceneAgent;
    if (name == GetChoreCameraLayerName() && sceneAgent)
    {
        // The key's callbacks run again, the scene's own among them, so its value picks the chore
        // camera (and whoever else listens to the key hears it).
        if (PropertySet* pProps = sceneAgent->GetAgentProps())
            pProps->CallKeyCallbacks(ActiveCameraKey());
    }
    else if (pLayer->GetTopCamera())
    {
        OnActiveCameraChanged();
    }
    return pLayer;
}

// In the legacy mode both the name and the identifier must match. Otherwise the name is enough,
// and a count above 1 is just lowered, leaving the layer and its cameras in place.
void Scene::PopCameraLayer(const String& name, int32_t identifier)
{
    Camera* pActive = GetActiveCamera();
    CameraLayer* pLayer = nullptr;
    for (CameraLayer* p = mCameraLayers.GetHead(); p && !pLayer; p = p->mpNext)
        if (p->mName == name && (!sLegacyChoreCameraLayers || p->mCount == identifier))
            pLayer = p;
    if (!pLayer)
        return;
    if (!sLegacyChoreCameraLayers && pLayer->mCount > 1)
    {
        --pLayer->mCount;
        return;
    }
    // Worked out before the layer is deleted. The cached camera may outlive its layer, so the
    // scene has to choose again if it came from here.
    const bool wasActiveLayer = pActive && pLayer->GetTopCamera() == pActive;
    mCameraLayers.Remove(pLayer);
    delete pLayer;
    if (wasActiveLayer)
        OnActiveCameraChanged();
    GameWindow::RaiseRenderSkipCount(1);
}

// As layers are added at the head, the oldest is at the tail. The scene's own camera calls work on
// this layer and do nothing when there is none.
CameraLayer* Scene::GetBaseCameraLayer() const
{
    return mCameraLayers.GetTail();
}

void Scene::PushCamera(Camera* pCamera)
{
    if (CameraLayer* pBase = GetBaseCameraLayer())
        pBase->PushCamera(pCamera);
}

void Scene::RemoveCamera(Camera* pCamera)
{
    if (CameraLayer* pBase = GetBaseCameraLayer())
        pBase->RemoveCamera(pCamera);
}

void Scene::RemoveAllCameraEntries(Camera* pCamera)
{
    if (CameraLayer* pBase = GetBaseCameraLayer())
        pBase->RemoveAllEntriesOf(pCamera);
}

void Scene::SetCamera(Camera* pCamera)
{
    if (CameraLayer* pBase = GetBaseCameraLayer())
        pBase->SetCamera(pCamera);
}

// The value is a camera's agent name, with an optional layer before a colon. Chore:Cam1 names
// layer Chore and camera Cam1 in the legacy mode; otherwise the part before the colon is ignored
// and the chore layer is used. Without a colon, the legacy mode takes the whole value for both
// names.
void Scene::SetActiveCameraFromKey(const String& value)
{
    const size_t colon = value.find(':');
    String layerName;
    String cameraName;
    if (sLegacyChoreCameraLayers)
    {
        layerName = colon == String::npos ? value : String(value.substr(0, colon).c_str());
        cameraName = colon == String::npos ? value : String(value.substr(colon + 1).c_str());
    }
    else
    {
        layerName = GetChoreCameraLayerName();
        cameraName = colon == String::npos ? value : String(value.substr(colon + 1).c_str());
    }
    if (layerName.empty())
        return;
    CameraLayer* pBase = GetBaseCameraLayer();
    for (CameraLayer* pLayer = mCameraLayers.GetHead(); pLayer;)
    {
        // Taken first, because setting a camera can run script callbacks that change the layers.
        CameraLayer* pNext = pLayer->mpNext;
        // An empty camera name clears a matching layer, but not the base one.
        if (pLayer->mName == layerName && !(pLayer == pBase && cameraName.empty()))
            pLayer->SetCameraByAgentName(cameraName);
        pLayer = pNext;
    }
}

void Scene::GetCameras(std::set<Camera*>& out) const
{
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        if (Camera* pCamera = GetAgentCamera(pInfo->mpAgent.Get()))
            out.insert(pCamera);
}

void Scene::GetCameraAgentNames(std::set<String>& out) const
{
    const Handle<PropertySet>& module = GetAgentModuleHandle(eAgentModule_Camera);
    for (AgentInfo* pInfo = mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
    {
        if (pInfo->mpAgent)
        {
            // A live agent is judged by its actual camera. One not made yet counts if its
            // description has the camera module as a parent.
            if (GetAgentCamera(pInfo->mpAgent.Get()))
                out.insert(pInfo->mAgentName);
        }
        else if (!module.IsEmpty() && pInfo->mAgentSceneProps.HasParent(module, true))
        {
            out.insert(pInfo->mAgentName);
        }
    }
}

// Clears the cache directly instead of announcing a change, so no script callbacks run.
void Scene::DeleteCameraLayers()
{
    while (CameraLayer* pLayer = mCameraLayers.RemoveHead())
        delete pLayer;
    mActiveCamera.Clear();
}

// ---- audio answers ----

namespace
{
Ptr<Agent> AgentOfScene(Scene* pScene, const String& name)
{
    Scene::AgentInfo* pInfo = name.empty() ? nullptr : pScene->FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mpAgent : Ptr<Agent>();
}

Agent* SettingsAgent(Scene* pScene, const Symbol& name)
{
    if (name.IsEmpty())
        return nullptr;
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(name);
    return pInfo ? pInfo->mpAgent.Get() : nullptr;
}

// The active camera's override, else the agent the scene chose, else the one its listener
// settings name (the listener or the player origin), else the camera's own agent.
Ptr<Agent> AudioAgent(Scene* pScene, Ptr<Agent> (Camera::*cameraOverride)() const, const WeakPtr<Agent>& chosen,
                      bool playerOrigin)
{
    Camera* pCamera = pScene->GetActiveCamera();
    if (pCamera)
        if (Ptr<Agent> agent = (pCamera->*cameraOverride)())
            return agent;
    if (chosen)
        return Ptr<Agent>(chosen.Get());
    if (Agent* pSettings = SettingsAgent(pScene, pScene->mListenerInterfaceAgentName))
    {
        String listener, origin;
        // The hook gives both names at once and playerOrigin picks one. If that name is empty or
        // has no live agent, the search goes on to the camera's own agent.
        if (sAudioHooks.mpGetListenerSettings && sAudioHooks.mpGetListenerSettings(pSettings, listener, origin))
            if (Ptr<Agent> agent = AgentOfScene(pScene, playerOrigin ? origin : listener))
                return agent;
    }
    return pCamera ? pCamera->GetAgent() : Ptr<Agent>();
}
} // namespace

Ptr<Agent> Scene::GetAudioListener()
{
    return AudioAgent(this, &Camera::GetAudioListenerOverride, mpAudioListenerAgent, false);
}

Ptr<Agent> Scene::GetAudioPlayerOrigin()
{
    return AudioAgent(this, &Camera::GetAudioPlayerOriginOverride, mpAudioPlayerOriginAgent, true);
}

// A snapshot named by the active camera wins, then one from the reverb settings agent; if neither
// gives one, the result is a default-made name.
SceneSoundEventName Scene::GetReverbSnapshot()
{
    if (Camera* pCamera = GetActiveCamera())
    {
        SceneSoundEventName name = pCamera->GetAudioReverbSnapshotOverride();
        if (!name.IsEmpty())
            return name;
    }
    if (Agent* pSettings = SettingsAgent(this, mReverbInterfaceAgentName))
    {
        SceneSoundEventName name;
        if (sAudioHooks.mpGetReverbSnapshot && sAudioHooks.mpGetReverbSnapshot(pSettings, name))
        {
            name.mKind = 1;
            return name;
        }
    }
    return SceneSoundEventName();
}

HandleBase Scene::GetReverbDefinition()
{
    if (Camera* pCamera = GetActiveCamera())
    {
        HandleBase handle = pCamera->GetAudioReverbOverride();
        // An override that is not loaded is passed over, so the scene's own definition stays in
        // use until it is.
        if (handle.IsLoaded())
            return handle;
    }
    return mhReverbDefinition;
}

void Scene::SetAudioListenerAgent(const String& name)
{
    // An empty or unknown name clears the choice, and GetAudioListener then falls back to the
    // listener settings.
    mpAudioListenerAgent = AgentOfScene(this, name).Get();
}

void Scene::SetAudioPlayerOriginAgent(const String& name)
{
    mpAudioPlayerOriginAgent = AgentOfScene(this, name).Get();
}
