#pragma once
// The light-probe agent module ("module_lightprobe.prop"): a box and two switches kept current
// from the agent's keys, listed with the agent's scene. And the scene's light environment: what
// meshes sample for their ambient light, the scene's probe data.
#include <cstdint>

#include "core/Color.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/LightProbeData.h"
#include "scene/SceneRenderLists.h"

class Agent;
class PropertySet;
class ResourceConcreteLocation;
class Scene;

class LightProbe : public LightProbeListMember
{
public:
    LightProbe() = default;
    ~LightProbe() override;

    // Takes the agent's scene and its probe list, joins the list and binds the four keys.
    void Init(const Ptr<Agent>& agent);
    void Detach() override;

    void SetExtentsMin(const Vector3& v) { mExtentsMin = v; }
    void SetExtentsMax(const Vector3& v) { mExtentsMax = v; }
    void SetEnableProbes(const bool& on) { mbEnableProbes = on; }
    void SetExtentsReflection(const bool& on) { mbExtentsReflection = on; }

    static void WriteModuleDefaults(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // The "LightProbe" step, the module's defaults and the scene's light-environment services.
    static void Install();

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    LightProbeList* mpList = nullptr;
    Vector3 mExtentsMin = Vector3(-1.0f, -1.0f, -1.0f);
    Vector3 mExtentsMax = Vector3(1.0f, 1.0f, 1.0f);
    bool mbEnableProbes = false;
    bool mbExtentsReflection = false;
};

// A scene's light environment: made by the scene's light-environment keys, gone with the scene.
namespace SceneLightEnvironment
{
bool Exists(const Scene* pScene);
// The scene's probe data when the scene has an environment, it is on ("LightEnv Enabled") and its
// "LightEnv Probe Data" is loaded; null otherwise.
const LightProbeData* GetProbeData(Scene& scene);
// The scene's probe lighting at a position, tinted, saturated and scaled by its keys, as the
// light block takes it; false when the scene has no environment, it is off, or no probe data.
bool SampleProbes(Scene& scene, const Vector3& position, ProbeSample& sample, Color out[9], float& intensity,
                  float& saturation, Color& tint);
} // namespace SceneLightEnvironment

META_DESCRIBED(LightProbe);
