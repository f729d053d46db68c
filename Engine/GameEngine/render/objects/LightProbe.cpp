/*
 * Attaches light probes to agents and answers queries about a scene's ambient probe lighting. An
 * attached probe joins its scene's list and follows the agent's properties through callbacks,
 * until Detach undoes both. The queries take another path: a process-wide table says which scenes
 * have an environment, and the scene's own settings supply the switch, the probe data and the
 * factors. They do not consult the attached probes. Install connects both halves to the engine, so
 * it has to run before either is used.
 */
#include "render/objects/LightProbe.h"

#include <map>

#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"

namespace
{
// Init and WriteModuleDefaults share these spellings, so a callback is bound to the very key that
// receives the default.
const char* const kExtentsMin = "LightProbe - Extents Min";
const char* const kExtentsMax = "LightProbe - Extents Max";
const char* const kEnableProbes = "LightProbe - Enable Probes";
const char* const kExtentsReflection = "LightProbe - Extents Reflection";

// Being present in the map is what counts; the stored bool is only ever true.
std::map<const Scene*, bool>& Environments()
{
    static std::map<const Scene*, bool>* sMap = new std::map<const Scene*, bool>(); // lives to the process end
    return *sMap;
}

void CreateEnvironment(Scene* pScene)
{
    if (pScene)
        Environments()[pScene] = true;
}

// Entries are keyed by address, so one left behind would make a later scene allocated at the same
// address appear to have an environment. Erasing an absent or null scene changes nothing.
void DeleteEnvironment(Scene* pScene)
{
    Environments().erase(pScene);
}
} // namespace

META_DESCRIBE(LightProbe)
{
    b.Name("LightProbe");
    // Made by its attach step only: a copy would hold the scene's list without being on it and
    // outlive it.
    b.Lifecycle(&MetaLifecycleAbstract<LightProbe>::kTable);
}

LightProbe::~LightProbe()
{
    Detach();
}

// Expects a probe that is not attached yet. Without a scene it joins no list, and without
// properties it keeps the box of -1 to 1 and both switches off.
void LightProbe::Init(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    Scene* pScene = agent ? agent->GetScene() : nullptr;
    mpScene = pScene;
    mpList = pScene ? pScene->GetLightProbeList() : nullptr;
    if (mpList)
        mpList->PushBack(this);
    PropertySet* props = agent ? agent->GetAgentProps() : nullptr;
    if (!props)
        return;
    BindModuleKey(*props, Symbol(kExtentsMin), this, &LightProbe::SetExtentsMin);
    BindModuleKey(*props, Symbol(kExtentsMax), this, &LightProbe::SetExtentsMax);
    BindModuleKey(*props, Symbol(kEnableProbes), this, &LightProbe::SetEnableProbes);
    BindModuleKey(*props, Symbol(kExtentsReflection), this, &LightProbe::SetExtentsReflection);
    // Runs the callbacks just bound, so the members take the agent's present values without
    // waiting for a key to change.
    props->CallAllCallbacks(this);
}

// Callbacks and list both hold a raw pointer to this probe, so both must let go before it dies.
// The callbacks are reached through mpAgent, which is why the pointers are cleared last. Once they
// are null a second call does nothing, as when the destructor follows an explicit Detach.
void LightProbe::Detach()
{
    if (mpAgent)
        if (PropertySet* props = mpAgent->GetAgentProps())
            props->RemoveAllCallbacks(this);
    if (mpList)
        mpList->Remove(this);
    mpList = nullptr;
    mpAgent = nullptr;
    mpScene = nullptr;
}

// These values equal the member initialisers, so a probe reads the same with or without the
// module's keys.
void LightProbe::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol(kExtentsMin), Vector3(-1.0f, -1.0f, -1.0f));
    set.SetKeyValue(Symbol(kExtentsMax), Vector3(1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol(kEnableProbes), false);
    set.SetKeyValue(Symbol(kExtentsReflection), false);
}

void LightProbe::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    LightProbe* pProbe = new LightProbe();
    pProbe->Init(agent);
    agent->mpNode->AddObjData(pProbe, Symbol());
}

void LightProbe::Install()
{
    GetMetaClassDescription<LightProbe>();
    GetMetaClassDescription<LightProbeData>();
    SetAgentModuleAttach("LightProbe", &AttachToAgent);
    SetAgentModuleDefaults("module_lightprobe.prop", &WriteModuleDefaults);
    // Fetched, changed and stored back, so that services set elsewhere are kept.
    SceneServices services = GetSceneServices();
    services.mpCreateLightEnvironment = &CreateEnvironment;
    services.mpDeleteLightEnvironment = &DeleteEnvironment;
    SetSceneServices(services);
}

namespace SceneLightEnvironment
{
bool Exists(const Scene* pScene)
{
    return Environments().count(pScene) != 0;
}

const LightProbeData* GetProbeData(Scene& scene)
{
    if (!Exists(&scene) || !scene.mSettings.GetBool("LightEnv Enabled"))
        return nullptr;
    const HandleBase* pHandle = scene.mSettings.GetHandle("LightEnv Probe Data");
    if (!pHandle || pHandle->IsEmpty())
        return nullptr;
    return static_cast<const LightProbeData*>(pHandle->GetObject());
}

// On false no output has been written. On true, intensity, saturation and tint are returned beside
// the coefficients and are not multiplied into them, so the caller has to apply them.
bool SampleProbes(Scene& scene, const Vector3& position, ProbeSample& sample, Color out[9], float& intensity,
                  float& saturation, Color& tint)
{
    if (!Exists(&scene) || !scene.mSettings.GetBool("LightEnv Enabled"))
        return false;
    const HandleBase* pHandle = scene.mSettings.GetHandle("LightEnv Probe Data");
    if (!pHandle || pHandle->IsEmpty())
        return false;
    const auto* pData = static_cast<const LightProbeData*>(pHandle->GetObject());
    if (!pData)
        return false;
    pData->Sample(position, sample);
    // Each coefficient's x, y and z become the first three colour components, with 0 as the
    // fourth: (0.5, 0.2, 0.1) becomes (0.5, 0.2, 0.1, 0).
    for (int32_t k = 0; k < 9; ++k)
        out[k] = Color(sample.mCoefficients[k].x, sample.mCoefficients[k].y, sample.mCoefficients[k].z, 0.0f);
    intensity = scene.mSettings.GetFloat("LightEnv Intensity");
    saturation = scene.mSettings.GetFloat("LightEnv Saturation");
    tint = scene.mSettings.GetColor("LightEnv Tint");
    return true;
}
} // namespace SceneLightEnvironment
