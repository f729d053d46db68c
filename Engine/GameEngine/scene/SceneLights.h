#pragma once
// The scene's side of lighting: its light groups, the shadow layers derived from them (one bit
// mask per group), the meshes that take part in the camera depth range. Lights and meshes themselves belong to
// the render code, which reaches
// this bookkeeping through the scene and answers the few questions the scene asks through
// SceneRenderHooks.
#include <cstdint>
#include <set>
#include <vector>

#include "core/MemoryPool.h"
#include "core/Sphere.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class Agent;
class LightGroupInstance;
class LightInstance;
class R3EffectParameterBuffer;
class RenderObject_Mesh;
class Scene;

// A set of light instances that share one shadow map (the scene keeps them in a
// DCArray<ShadowLayer>, which copies them element by element).
struct ShadowLayer
{
    std::set<LightInstance*> mLights;
};
META_DESCRIBED(ShadowLayer);

// Weakly referenced: a mesh keeps its shadow groups by WeakPtr, which reads null once the group
// is gone.
class LightGroup : public WeakPointerID
{
public:
    ENGINE_POOLED_CLASS(LightGroup)

    // Type-summary bits; bit 0 marks the summary stale.
    static constexpr uint32_t kSummaryStale = 0x01;
    static constexpr uint32_t kSummaryPointLights = 0x02;
    static constexpr uint32_t kSummaryShadowLights = 0x20;

    // The kinds of mesh registration.
    enum ObjectKind : int32_t
    {
        eObject_Lit = 0,
        eObject_ShadowCast = 1,
        eObject_ShadowReceive = 2,
        eObject_KindCount = 3,
    };

    explicit LightGroup(Scene* pScene) : mpScene(pScene) {}
    // Every bound instance is let go (reset, following no group).
    ~LightGroup() override;
    LightGroup(const LightGroup&) = delete;
    LightGroup& operator=(const LightGroup&) = delete;

    // Adding a light twice lists it twice; removing takes every entry of it. Both mark the
    // summary stale and the scene changed and tell the bound instances. RemoveLight answers
    // whether the light was there (nothing happens otherwise).
    void AddLight(LightInstance* pLight);
    bool RemoveLight(LightInstance* pLight);
    bool ContainsLight(LightInstance* pLight) const;
    // A light of the group changed (1 colour, 2 ordering, 3 type or turned-on).
    void OnLightChanged(int32_t reason, LightInstance* pLight);
    void MarkAllInstancesChanged();
    // Mesh registrations by kind; both mark the scene changed.
    void AddObject(int32_t kind, RenderObject_Mesh* pMesh);
    int32_t RemoveObject(int32_t kind, RenderObject_Mesh* pMesh);
    void UpdateTypeSummary();
    bool HasPointLights();
    // Only a group with a turned-on shadow light needs receivers, and then only when some mesh
    // receives in it.
    bool NeedsShadowReceivers();
    // The shadow layers' view: lights of a shadow type that are turned on.
    bool HasShadowCasters() const;
    void GetShadowCasters(std::set<LightInstance*>& out) const;
    // The instances that follow this group, in the order they joined (their own links hold the
    // list; only LightGroupInstance calls these).
    void AddInstance(LightGroupInstance* pInstance);
    void RemoveInstance(LightGroupInstance* pInstance);
    // An instance copied over takes its source's place in the list.
    void ReplaceInstance(LightGroupInstance* pOld, LightGroupInstance* pNew);

    LightGroup* mpPrev = nullptr;
    LightGroup* mpNext = nullptr;
    Scene* mpScene = nullptr;
    Symbol mName;
    uint32_t mTypeSummary = 0;
    int32_t mShadowLayerIndex = -1;
    uint32_t mShadowMask = 0;
    std::vector<LightInstance*> mLights; // in joining order
    std::set<RenderObject_Mesh*> mObjects[eObject_KindCount];
    LightGroupInstance* mpFirstInstance = nullptr;
    LightGroupInstance* mpLastInstance = nullptr;
    int32_t mInstanceCount = 0;

private:
    void OnLightListChanged(LightInstance* pLight);
};

// A drawable the render code keeps on one of a scene's two lists: one bound to an agent (counted
// by Scene::CountVisibleAgents while the agent shows), or one stepped once per rendered frame
// (Scene::PrepareRender). Its owner adds it and takes it out before it goes.
class SceneDrawable
{
public:
    SceneDrawable() = default;
    SceneDrawable(const SceneDrawable&) = delete;
    SceneDrawable& operator=(const SceneDrawable&) = delete;
    virtual ~SceneDrawable() = default;
    virtual Agent* GetDrawableAgent() const { return nullptr; }
    // The per-frame step, after the frame was built.
    virtual void PrepareFrame() {}

    SceneDrawable* mpPrev = nullptr;
    SceneDrawable* mpNext = nullptr;
};

// What the scene asks of the render code; a hook left null answers nothing.
struct SceneRenderHooks
{
    // The world bounding sphere of a registered mesh; false when it has none.
    bool (*mpGetMeshWorldSphere)(RenderObject_Mesh* pMesh, Sphere& out) = nullptr;
    // The names of the light groups a light belongs to.
    void (*mpGetLightGroupNames)(LightInstance* pLight, std::vector<Symbol>& out) = nullptr;
    // A light's type and whether it is turned on; false when unknown.
    bool (*mpGetLightState)(LightInstance* pLight, int32_t& type, bool& turnedOn) = nullptr;
    // Re-evaluates one light with a change reason (Scene::UpdateAllLights).
    void (*mpOnLightChanged)(LightInstance* pLight, int32_t reason) = nullptr;
    // Whether a mesh has its "Receive Shadows" flag set.
    bool (*mpMeshReceivesShadows)(RenderObject_Mesh* pMesh) = nullptr;
    // Hands a light-group instance's parameter buffer to the render thread for deletion (null
    // is ignored).
    void (*mpDestroyParameterBuffer)(R3EffectParameterBuffer* pBuffer) = nullptr;
};
void SetSceneRenderHooks(const SceneRenderHooks& hooks);
const SceneRenderHooks& GetSceneRenderHooks();

// Number of one-hot mask bits for a count of shadow layers; the other layers share the bits
// above them as a counter.
int32_t ComputeShadowLayerBits(int32_t layerCount);
uint32_t ComputeShadowMask(int32_t layerIndex, int32_t oneHotBits);
// Light types 3, 4, 5, 6 and 9 cast shadows.
bool IsShadowLightType(int32_t type);
