// A scene's light groups, shadow layers and render bookkeeping.
#include "scene/SceneLights.h"
#include "core/Seams.h"

#include "scene/RenderObjectInterface.h"

#include <algorithm>

#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Camera.h"
#include "scene/LightGroupInstance.h"
#include "scene/Scene.h"

ENGINE_DEFINE_POOLED_CLASS(LightGroup, "LightGroup", 128, 32, ePoolCategory)

META_DESCRIBE(ShadowLayer)
{
    b.Name("ShadowLayer");
}

namespace
{
// One table serves all scenes. Slots may be null, so each use in this code tests the slot before
// calling it.
SceneRenderHooks sRenderHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sSceneRenderHooksSeams("SceneRenderHooks", {
    SEAM_MEMBER(sRenderHooks, mpGetMeshWorldSphere),
    SEAM_MEMBER(sRenderHooks, mpGetLightGroupNames),
    SEAM_MEMBER(sRenderHooks, mpDestroyParameterBuffer),
});
} // namespace

void SetSceneRenderHooks(const SceneRenderHooks& hooks)
{
    // Replaces every slot. To change one, start from GetSceneRenderHooks, or the others are lost.
    sRenderHooks = hooks;
}

const SceneRenderHooks& GetSceneRenderHooks()
{
    return sRenderHooks;
}

// Unbind has to take the instance off this group's list, since the loop ends only when
// mpFirstInstance is null. This way no instance keeps a pointer to a deleted group.
LightGroup::~LightGroup()
{
    while (LightGroupInstance* pInstance = mpFirstInstance)
        pInstance->Unbind();
    mLights.clear();
}

// Appends at the tail. The links are overwritten, so the instance must not be on a list already.
void LightGroup::AddInstance(LightGroupInstance* pInstance)
{
    pInstance->mpPrev = mpLastInstance;
    pInstance->mpNext = nullptr;
    if (mpLastInstance)
        mpLastInstance->mpNext = pInstance;
    else
        mpFirstInstance = pInstance;
    mpLastInstance = pInstance;
    ++mInstanceCount;
}

// An instance with no mpPrev that is not the head counts as unlinked, so removing it twice leaves
// the list and the count alone. An instance that has an mpPrev is taken to be on this group's
// list; the caller must ensure that.
void LightGroup::RemoveInstance(LightGroupInstance* pInstance)
{
    if (pInstance->mpPrev)
        pInstance->mpPrev->mpNext = pInstance->mpNext;
    else if (mpFirstInstance == pInstance)
        mpFirstInstance = pInstance->mpNext;
    else
        return; // not in this list
    if (pInstance->mpNext)
        pInstance->mpNext->mpPrev = pInstance->mpPrev;
    else
        mpLastInstance = pInstance->mpPrev;
    pInstance->mpPrev = pInstance->mpNext = nullptr;
    --mInstanceCount;
}

// Puts pNew at pOld's exact place, so the order and mInstanceCount stay the same. pOld must be on
// this list: with both links null, pNew would become head and tail at once.
void LightGroup::ReplaceInstance(LightGroupInstance* pOld, LightGroupInstance* pNew)
{
    pNew->mpPrev = pOld->mpPrev;
    pNew->mpNext = pOld->mpNext;
    if (pNew->mpPrev)
        pNew->mpPrev->mpNext = pNew;
    else
        mpFirstInstance = pNew;
    if (pNew->mpNext)
        pNew->mpNext->mpPrev = pNew;
    else
        mpLastInstance = pNew;
    pOld->mpPrev = pOld->mpNext = nullptr;
}

namespace
{
// Both outputs are set before the hook runs, so callers can read them whatever happens. With no
// hook the result is false, and no light counts as a point light or a shadow caster.
bool LightState(LightInstance* pLight, int32_t& type, bool& turnedOn)
{
    type = 0;
    turnedOn = false;
    return sRenderHooks.mpGetLightState && sRenderHooks.mpGetLightState(pLight, type, turnedOn);
}

bool CastsShadows(LightInstance* pLight)
{
    int32_t type;
    bool on;
    return LightState(pLight, type, on) && on && IsShadowLightType(type);
}
} // namespace

bool IsShadowLightType(int32_t type)
{
    return type == 3 || type == 4 || type == 5 || type == 6 || type == 9;
}

// The summary is only marked stale here and worked out at the next question, so adding many lights
// in a row costs one scan. The instances are told at once.
void LightGroup::OnLightListChanged(LightInstance* pLight)
{
    mTypeSummary |= kSummaryStale;
    if (mpScene)
        mpScene->MarkChanged();
    for (LightGroupInstance* p = mpFirstInstance; p; p = p->mpNext)
        p->MarkLightChanged(pLight);
}

// The list is not checked for duplicates, so a light added twice is held twice.
void LightGroup::AddLight(LightInstance* pLight)
{
    mLights.push_back(pLight);
    OnLightListChanged(pLight);
}

// Takes out every copy of the light. When the group does not hold it, nothing is marked changed,
// which lets Scene::RemoveLightInstance try all groups without disturbing the rest.
bool LightGroup::RemoveLight(LightInstance* pLight)
{
    const auto end = std::remove(mLights.begin(), mLights.end(), pLight);
    if (end == mLights.end())
        return false;
    mLights.erase(end, mLights.end());
    OnLightListChanged(pLight);
    return true;
}

bool LightGroup::ContainsLight(LightInstance* pLight) const
{
    return std::find(mLights.begin(), mLights.end(), pLight) != mLights.end();
}

void LightGroup::OnLightChanged(int32_t reason, LightInstance* pLight)
{
    // Reasons 0 to 2 leave the type summary and the scene as they are and reach just the
    // instances; higher ones also make both stale.
    if (reason > 2)
    {
        mTypeSummary |= kSummaryStale;
        if (mpScene)
            mpScene->MarkChanged();
    }
    for (LightGroupInstance* p = mpFirstInstance; p; p = p->mpNext)
        p->MarkLightChanged(pLight);
}

void LightGroup::MarkAllInstancesChanged()
{
    // Null stands for no single light: the instances are marked without naming one.
    for (LightGroupInstance* p = mpFirstInstance; p; p = p->mpNext)
        p->MarkLightChanged(nullptr);
}

// A kind outside the range is ignored. The scene is marked changed even if the mesh was already
// there.
void LightGroup::AddObject(int32_t kind, RenderObject_Mesh* pMesh)
{
    if (kind < 0 || kind >= eObject_KindCount)
        return;
    mObjects[kind].insert(pMesh);
    if (mpScene)
        mpScene->MarkChanged();
}

int32_t LightGroup::RemoveObject(int32_t kind, RenderObject_Mesh* pMesh)
{
    if (kind < 0 || kind >= eObject_KindCount)
        return 0;
    const int32_t removed = int32_t(mObjects[kind].erase(pMesh));
    if (mpScene)
        mpScene->MarkChanged();
    return removed;
}

void LightGroup::UpdateTypeSummary()
{
    // Starting from 0 also clears the stale bit, so the summary counts as fresh from here on.
    mTypeSummary = 0;
    for (LightInstance* pLight : mLights)
    {
        int32_t type;
        bool on;
        if (!LightState(pLight, type, on))
            continue;
        // A light of these types counts whether it is on or off, while a shadow light must be on.
        // No type is in both sets, so one light sets at most one of the bits.
        if (type == 1 || type == 7 || type == 8 || type == 10)
            mTypeSummary |= kSummaryPointLights;
        if (on && IsShadowLightType(type))
            mTypeSummary |= kSummaryShadowLights;
    }
}

bool LightGroup::HasPointLights()
{
    if (mTypeSummary & kSummaryStale)
        UpdateTypeSummary();
    return (mTypeSummary & kSummaryPointLights) != 0;
}

// Runs from cheap to costly: the cached summary first, then the receiver set, and only then a
// question for each lit mesh, stopping at the first that receives shadows. Without a shadow light
// that is on, the answer is false whatever the objects are.
bool LightGroup::NeedsShadowReceivers()
{
    if (mTypeSummary & kSummaryStale)
        UpdateTypeSummary();
    if (!(mTypeSummary & kSummaryShadowLights))
        return false;
    if (!mObjects[eObject_ShadowReceive].empty())
        return true;
    if (!sRenderHooks.mpMeshReceivesShadows)
        return false;
    for (RenderObject_Mesh* pMesh : mObjects[eObject_Lit])
        if (sRenderHooks.mpMeshReceivesShadows(pMesh))
            return true;
    return false;
}

// Asks the lights directly and does not use the summary, so it can be const and is right even
// while the summary is stale.
bool LightGroup::HasShadowCasters() const
{
    for (LightInstance* pLight : mLights)
        if (CastsShadows(pLight))
            return true;
    return false;
}

void LightGroup::GetShadowCasters(std::set<LightInstance*>& out) const
{
    for (LightInstance* pLight : mLights)
        if (CastsShadows(pLight))
            out.insert(pLight);
}

// Splits a six-bit mask between k one-hot bits, one per layer, and a number in the other 6 - k
// bits. That gives k + 2^(6-k) - 1 layers, as number 0 is kept for no layer. Up to 6 layers all
// are one-hot. For 7, k = 5 holds 5 + 2 - 1 = 6, too few, and k = 4 holds 4 + 4 - 1 = 7, so the
// result is 4.
int32_t ComputeShadowLayerBits(int32_t layerCount)
{
    // With k = 0 the six bits count up to 63 layers, so the split cannot go further. Stopping here
    // keeps k from falling below 0.
    if (layerCount >= 63)
        return 0;
    int32_t k = 6;
    if (layerCount > 6)
    {
        uint32_t r = 1;
        do
        {
            --k;
            // Doubles r each time k drops by one, so r stays 2^(6-k), the number of values the
            // remaining bits can hold.
            r = (r << 1) | (r >> 31);
        } while (int64_t(r) + k - 1 < layerCount);
    }
    return k;
}

// With 4 one-hot bits, index 2 gives 1 << 2 = 4, index 4 gives 1 << 4 = 16 and index 6 gives 3 <<
// 4 = 48. The + 1 keeps the first numbered layer from giving 0, which means no layer. oneHotBits
// must be the value worked out for the same set of layers.
uint32_t ComputeShadowMask(int32_t layerIndex, int32_t oneHotBits)
{
    if (layerIndex < 0)
        return 0;
    if (layerIndex < oneHotBits)
        return 1u << layerIndex;
    return uint32_t(layerIndex - oneHotBits + 1) << oneHotBits;
}

// ---- light groups ----

LightGroup* Scene::CreateLightGroup(const Symbol& name)
{
    // Does not look for a group of the same name. The new group goes to the head, so
    // FindLightGroup would meet it before an older one.
    LightGroup* pGroup = new LightGroup(this);
    pGroup->mName = name;
    mLightGroups.AddHead(pGroup);
    return pGroup;
}

LightGroup* Scene::FindLightGroup(const Symbol& name, bool create)
{
    for (LightGroup* p = mLightGroups.GetHead(); p; p = p->mpNext)
        if (p->mName == name)
            return p;
    return create ? CreateLightGroup(name) : nullptr;
}

void Scene::RemoveLightGroup(const Symbol& name)
{
    LightGroup* pGroup = FindLightGroup(name, false);
    if (!pGroup)
        return;
    // Unlinked before it is deleted, so the list never holds a freed group; the destructor then
    // unbinds its instances.
    mLightGroups.Remove(pGroup);
    delete pGroup;
    MarkChanged();
}

void Scene::DeleteLightGroups()
{
    while (LightGroup* pGroup = mLightGroups.RemoveHead())
        delete pGroup;
    MarkChanged();
}

void Scene::AddLightInstance(LightInstance* pLight)
{
    MarkChanged();
    // New lights go to the front, and UpdateLightInstances walks the list backwards, so lights are
    // told of a change in the order they were added.
    if (pLight)
        mLightInstances.insert(mLightInstances.begin(), pLight);
}

void Scene::RemoveLightInstance(LightInstance* pLight)
{
    MarkChanged();
    if (!pLight)
        return;
    mLightInstances.erase(std::remove(mLightInstances.begin(), mLightInstances.end(), pLight), mLightInstances.end());
    std::vector<Symbol> groups;
    if (sRenderHooks.mpGetLightGroupNames)
        sRenderHooks.mpGetLightGroupNames(pLight, groups);
    // Asking with create set means the result is not null, even for a name that has no group; such
    // a name leaves an empty group behind.
    for (const Symbol& name : groups)
        FindLightGroup(name, true)->RemoveLight(pLight);
    // A group that did not name the light may still hold it: no dangling light survives.
    for (LightGroup* p = mLightGroups.GetHead(); p; p = p->mpNext)
        p->RemoveLight(pLight);
    // The layers hold plain light pointers until the next rebuild, so the light is taken out of
    // them here.
    for (ShadowLayer& layer : mShadowLayers)
        layer.mLights.erase(pLight);
}

void Scene::UpdateLightInstances(int32_t reason)
{
    if (!sRenderHooks.mpOnLightChanged)
        return;
    // A light's change may not remove it from the list: a copy keeps the walk safe.
    const std::vector<LightInstance*> lights(mLightInstances.rbegin(), mLightInstances.rend());
    for (LightInstance* pLight : lights)
        sRenderHooks.mpOnLightChanged(pLight, reason);
}

void Scene::UpdateAllLights(int32_t reason)
{
    // mpNextScene is read after the lights have been told, so a light's change must not remove the
    // scene being walked.
    for (Scene* pScene = GetFirstScene(); pScene; pScene = pScene->mpNextScene)
        pScene->UpdateLightInstances(reason);
}

void Scene::AddAgentDrawable(SceneDrawable* pDrawable)
{
    // A drawable with no mpPrev that is not the head is taken as unlinked. This makes a second add
    // do nothing, where AddHead would link it twice.
    if (pDrawable && !pDrawable->mpPrev && mAgentDrawables.GetHead() != pDrawable)
        mAgentDrawables.AddHead(pDrawable);
}

void Scene::RemoveAgentDrawable(SceneDrawable* pDrawable)
{
    mAgentDrawables.Remove(pDrawable);
}

void Scene::AddFrameDrawable(SceneDrawable* pDrawable)
{
    // Both drawable lists test the same mpPrev link, so a drawable belongs on one of them at a
    // time.
    if (pDrawable && !pDrawable->mpPrev && mFrameDrawables.GetHead() != pDrawable)
        mFrameDrawables.AddHead(pDrawable);
}

void Scene::RemoveFrameDrawable(SceneDrawable* pDrawable)
{
    mFrameDrawables.Remove(pDrawable);
}

// Drawables without an agent are skipped. An agent counts once for each drawable it has on the
// list.
int32_t Scene::CountVisibleAgents() const
{
    int32_t count = 0;
    for (SceneDrawable* p = mAgentDrawables.GetHead(); p; p = p->mpNext)
        if (Agent* pAgent = p->GetDrawableAgent(); pAgent && !pAgent->mbHidden)
            ++count;
    return count;
}

// ---- shadow layers ----

bool Scene::UpdateShadowLayers()
{
    // The rebuild clears the dirty flag, so further calls cost one test until something sets it
    // again. True means at least one group has a shadow layer.
    if (mbShadowLayersDirty)
        RebuildShadowLayers();
    return !mShadowLayers.IsEmpty();
}

// Groups with the same set of casting lights share a layer. If groups A and B both have lights 1
// and 2 and group C has light 3, A and B get layer 0 and C layer 1; two layers leave all 6 bits
// one-hot, so the masks are 1, 1 and 2. A group with no casters gets index -1 and mask 0.
void Scene::RebuildShadowLayers()
{
    mShadowLayers.Clear();
    for (LightGroup* pGroup = mLightGroups.GetHead(); pGroup; pGroup = pGroup->mpNext)
    {
        std::set<LightInstance*> casters;
        pGroup->GetShadowCasters(casters);
        if (casters.empty())
        {
            pGroup->mShadowLayerIndex = -1;
            continue;
        }
        int32_t index = -1;
        for (int32_t i = 0; i < mShadowLayers.GetSize() && index < 0; ++i)
            if (mShadowLayers[i].mLights == casters)
                index = i;
        if (index < 0)
        {
            if (!mShadowLayers.AddDefault())
            {
                pGroup->mShadowLayerIndex = -1;
                continue; // no memory for the layer: the group casts no shadow this time
            }
            index = mShadowLayers.GetSize() - 1;
        }
        // Fills a new layer; for a layer that matched, the set already holds these lights and
        // stays the same.
        mShadowLayers[index].mLights.insert(casters.begin(), casters.end());
        pGroup->mShadowLayerIndex = index;
    }
    // Needs a second pass over the groups, because the split of the mask depends on the final
    // number of layers.
    const int32_t bits = ComputeShadowLayerBits(mShadowLayers.GetSize());
    for (LightGroup* pGroup = mLightGroups.GetHead(); pGroup; pGroup = pGroup->mpNext)
        pGroup->mShadowMask = ComputeShadowMask(pGroup->mShadowLayerIndex, bits);
    mbShadowLayersDirty = false;
    mShadowLayerBits = bits;
}

// ---- render objects ----

void Scene::AddRenderObject(RenderObjectInterface* pObject, int32_t mode)
{
    if (!pObject)
        return;
    MarkChanged();
    // Mode 2 puts the object at the head and mode 0 at the tail; the first tail object becomes the
    // marker, and other modes insert in front of it. With marker T, adding M1 and then M2 in mode
    // 1 gives M1, M2, T.
    if (mode == 2)
    {
        mRenderObjects.AddHead(pObject);
    }
    else if (mode == 0)
    {
        mRenderObjects.AddTail(pObject);
        if (!mpRenderObjectMarker)
            mpRenderObjectMarker = pObject;
    }
    else
    {
        mRenderObjects.InsertBefore(mpRenderObjectMarker, pObject);
    }
}

void Scene::RemoveRenderObject(RenderObjectInterface* pObject)
{
    if (!pObject)
        return;
    // The marker moves on to the next tail object, and this must come before Remove, which takes
    // the object out of the list. When the last tail object goes, the marker becomes null and the
    // next mode 0 add sets it again.
    if (pObject == mpRenderObjectMarker)
        mpRenderObjectMarker = pObject->mpNext;
    mRenderObjects.Remove(pObject);
}

void Scene::AdjustRenderObjectFlagCount(int32_t index, bool add)
{
    if (index < 0 || index > 1)
        return;
    // A running count, so each add must be matched by one removal; HasRenderFeature is true while
    // it is above 0.
    mRenderFeatureCounts[index] += add ? 1 : -1;
}

void Scene::MarkAllRenderObjectsDirty(uint32_t bits)
{
    for (RenderObjectInterface* p = mRenderObjects.GetHead(); p; p = p->mpNext)
        p->SetRenderDirty(bits);
}

void Scene::AddViewport(SceneViewport* pViewport)
{
    if (pViewport)
        mViewports.AddTail(pViewport);
}

void Scene::RemoveViewport(SceneViewport* pViewport)
{
    mViewports.Remove(pViewport);
}

void Scene::AddRenderTexture(SceneRenderTexture* pTexture)
{
    if (pTexture)
        mRenderTextures.AddTail(pTexture);
}

void Scene::RemoveRenderTexture(SceneRenderTexture* pTexture)
{
    if (pTexture)
        mRenderTextures.Remove(pTexture);
}

void Scene::UpdateRenderTextures()
{
    // mpNext is read after BeginFrame, so a texture must not take itself off the list there.
    for (SceneRenderTexture* p = mRenderTextures.GetHead(); p; p = p->mpNext)
        p->BeginFrame();
}

bool Scene::HasRenderFeature(int32_t index) const
{
    return index >= 0 && index <= 1 && mRenderFeatureCounts[index] > 0;
}

void Scene::SetMeshRegistered(RenderObject_Mesh* pMesh, bool registered)
{
    if (!pMesh)
        return;
    if (registered)
        mMeshRenderObjects.insert(pMesh);
    else
    {
        // Leaving the scene also ends auto focus, so that set does not keep a mesh that is no
        // longer registered. Registering does not turn auto focus on.
        mMeshRenderObjects.erase(pMesh);
        mAutoFocusMeshes.erase(pMesh);
    }
}

void Scene::SetAutoFocusMesh(RenderObject_Mesh* pMesh, bool enable)
{
    if (!pMesh)
        return;
    if (enable)
        mAutoFocusMeshes.insert(pMesh);
    else
        mAutoFocusMeshes.erase(pMesh);
}

// Finds the span of view depth covered by the mesh spheres that touch the camera's frustum. When
// none does, near comes back as the far clip and far as -1, so near above far tells the caller the
// range is empty. Either output may be null.
void Scene::GetCameraDepthRange(Camera& camera, float* pNear, float* pFar)
{
    float nearDepth = camera.GetFarClip();
    float farDepth = -1.0f;
    const CameraPlane* pPlanes = camera.GetFrustum();
    const Matrix4& view = camera.GetViewMatrix();
    for (RenderObject_Mesh* pMesh : mMeshRenderObjects)
    {
        Sphere sphere;
        if (!sRenderHooks.mpGetMeshWorldSphere || !sRenderHooks.mpGetMeshWorldSphere(pMesh, sphere))
            continue;
        bool outside = false;
        // The normals point inwards: a sphere is outside once its centre lies more than its radius
        // behind any one plane. With radius 2, a centre 3 behind is out and one 1 behind still
        // counts.
        for (int32_t i = 0; i < Camera::ePlane_Count && !outside; ++i)
            outside = Dot(pPlanes[i].mNormal, sphere.mCenter) + pPlanes[i].mDistance < -sphere.mRadius;
        if (outside)
            continue;
        const Vector3& p = sphere.mCenter;
        // Only the z part of the view transform is worked out, and it is negated so that depth
        // grows in front of the camera. A sphere at depth 10 with radius 3 covers 7 to 13. Near is
        // not clamped, so a sphere around the camera can make it negative.
        const float z = -(p.x * view.m[0][2] + p.y * view.m[1][2] + p.z * view.m[2][2] + view.m[3][2]);
        nearDepth = std::min(nearDepth, z - sphere.mRadius);
        farDepth = std::max(farDepth, z + sphere.mRadius);
    }
    if (pNear)
        *pNear = nearDepth;
    if (pFar)
        *pFar = farDepth;
}

void Scene::PrepareRender()
{
    if (Camera* pCamera = GetActiveCamera())
        pCamera->StorePrevTransform();
    // A step may take its own drawable off the list.
    mFrameDrawables.ForEach([](SceneDrawable* p) { p->PrepareFrame(); });
    // Cleared last, so dirty bits raised on the scene while the drawables prepare are dropped
    // along with the older ones.
    mRenderDirtyFlags = 0;
}
