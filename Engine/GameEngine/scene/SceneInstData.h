#pragma once
// The scene module: attached to a scene's own agent, it binds one callback per scene key of the
// agent's property set, so every change of a key reaches the scene at once.
#include "core/FunctionBase.h"
#include "core/Ptr.h"
#include "meta/MetaFwd.h"

class Agent;
class Scene;
struct SceneKeyDesc;

class SceneInstData
{
public:
    explicit SceneInstData(const Ptr<Agent>& agent);
    ~SceneInstData();
    SceneInstData(const SceneInstData&) = delete;
    SceneInstData& operator=(const SceneInstData&) = delete;

    Ptr<Agent> mpAgent;
    Ptr<Scene> mpScene;
};

META_DESCRIBED(SceneInstData);

// The callback bound to one scene key: its target is the scene.
class SceneKeyCallback : public FunctionBase
{
public:
    SceneKeyCallback(Scene* pScene, const SceneKeyDesc* pKey) : mpScene(pScene), mpKey(pKey) {}

    bool IsEqual(const FunctionBase* other) const override;
    void* GetTarget() const override { return mpScene; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override;
    using FunctionBase::Call;

    Scene* mpScene;
    const SceneKeyDesc* mpKey;
};

// Applies one key value to the scene by the key's rule; a value of another type is ignored.
void ApplySceneKey(Scene* pScene, const SceneKeyDesc& key, const void* pValue, MetaClassDescription* pType);
