#pragma once
// The scene's side of lighting: its light groups, the shadow layers derived from them (one bit
// mask per group), the meshes that take part in the camera depth range. Lights and meshes themselves belong to
// the render code, which reaches
// this bookkeeping through the scene and answers the few questions the scene asks through
// SceneRenderHooks.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/MemoryPool.h"
#include "core/Sphere.h"
#include "meta/Symbol.h"

class LightGroupInstance;
class LightInstance;
class R3EffectParameterBuffer;
class RenderObject_Mesh;
class Scene;

// A set of light instances that share one shadow map.
struct ShadowLayer
{
    std::set<LightInstance*> mLights;
};

class LightGroup
{
public:
    ENGINE_POOLED_CLASS(LightGroup)

    explicit LightGroup(Scene* pScene) : mpScene(pScene) {}
    // Every bound instance is let go (reset, following no group).
    virtual ~LightGroup();
    LightGroup(const LightGroup&) = delete;
    LightGroup& operator=(const LightGroup&) = delete;

    // Both mark the group's scene changed (its shadow layers follow the lights).
    void AddLight(LightInstance* pLight, bool castsShadows);
    bool RemoveLight(LightInstance* pLight);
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
    int32_t mShadowLayerIndex = -1;
    uint32_t mShadowMask = 0;
    std::map<LightInstance*, bool> mLights; // light -> casts shadows
    LightGroupInstance* mpFirstInstance = nullptr;
    LightGroupInstance* mpLastInstance = nullptr;
    int32_t mInstanceCount = 0;
};

// What the scene asks of the render code; a hook left null answers nothing.
struct SceneRenderHooks
{
    // The world bounding sphere of a registered mesh; false when it has none.
    bool (*mpGetMeshWorldSphere)(RenderObject_Mesh* pMesh, Sphere& out) = nullptr;
    // The names of the light groups a light belongs to.
    void (*mpGetLightGroupNames)(LightInstance* pLight, std::vector<Symbol>& out) = nullptr;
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
