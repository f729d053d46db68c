// The light module: its default keys, its attach step and the scene's light hooks.
#include "render/frame/LightInstance.h"

#include "render/frame/ScenePasses.h"
#include "render/objects/RenderAgentModules.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"

namespace
{

Symbol Key(LightInstance::LightKey key)
{
    return LightInstance::GetKeyName(key);
}

// The result replaces whatever the caller's vector held, so one vector can be reused from light to
// light.
void GroupNames(LightInstance* pLight, std::vector<Symbol>& out)
{
    // Clearing comes before the null test: a null light then yields an empty list, not the groups
    // left over from the previous call.
    out.clear();
    if (pLight)
        out.assign(pLight->mGroups.begin(), pLight->mGroups.end());
}

// False means there was no light, and then neither output has been written. A caller has to test
// the result before it reads type or turnedOn.
bool LightState(LightInstance* pLight, int32_t& type, bool& turnedOn)
{
    if (!pLight)
        return false;
    // The outer mLightType is the LightType wrapper and the inner one is its plain number, which
    // is what the hook hands out.
    type = pLight->mLightType.mLightType;
    turnedOn = pLight->mbTurnedOn;
    return true;
}

void OnLightChanged(LightInstance* pLight, int32_t reason)
{
    if (pLight)
        pLight->OnChanged(reason);
}

// A scene asks for shadow maps while one of its lights of a shadow type is turned on.
bool SceneHasShadowLights(Scene* pScene)
{
    if (!pScene)
        return false;
    // The walk ends at the first light that passes all three tests, the null test first because
    // the other two read through the pointer. Nothing is cached: with a single shadow-type light
    // that is off the answer is false, and the next call after it is turned on gives true.
    for (LightInstance* pLight : pScene->GetLightInstances())
        if (pLight && pLight->mbTurnedOn && IsShadowLightType(pLight->mLightType.mLightType))
            return true;
    return false;
}
} // namespace

// The type of each argument matters as much as its value, since it selects the type the key is
// stored with. That is why whole numbers are spelled int32_t(1) and the light type is wrapped in
// LightType; a bare 1.0f in their place would make a float key.
void LightInstance::RegisterModuleKeys(PropertySet& set)
{
    // A light with untouched keys belongs to one group, "default", not to an empty set.
    Set<Symbol> groups;
    groups.insert(Symbol("default"));
    BlendMode alphaMode;
    alphaMode.mVal = BlendMode::eAlpha;
    set.SetKeyValue(Key(LightInstance::eKey_Color), Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Key(LightInstance::eKey_ColorDark), Color(0.0f, 0.0f, 0.0f, 1.0f));
    set.SetKeyValue(Key(LightInstance::eKey_Intensity), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_IntensityDiffuse), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_IntensitySpecular), 1.0f);
    // The default distances run from 0.01 up to 2.0, so the minimum stays above zero and below the
    // maximum.
    set.SetKeyValue(Key(LightInstance::eKey_MaxDistance), 2.0f);
    set.SetKeyValue(Key(LightInstance::eKey_MinDistance), 0.01f);
    set.SetKeyValue(Key(LightInstance::eKey_ShadowMaxDistance), 100.0f);
    set.SetKeyValue(Key(LightInstance::eKey_ShadowDistanceFalloff), 0.05f);
    set.SetKeyValue(Key(LightInstance::eKey_ShadowCascades), int32_t(1));
    set.SetKeyValue(Key(LightInstance::eKey_ShadowBias), 0.2f);
    set.SetKeyValue(Key(LightInstance::eKey_Dimmer), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_ColorCorrection), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_ToonPriority), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_ToonOpacity), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_Type), LightType(LightType::ePointLight));
    set.SetKeyValue(Key(LightInstance::eKey_KeyLight), false);
    set.SetKeyValue(Key(LightInstance::eKey_Groups), groups);
    set.SetKeyValue(Key(LightInstance::eKey_DynamicOnLightMap), false);
    set.SetKeyValue(Key(LightInstance::eKey_TurnedOn), true);
    set.SetKeyValue(Key(LightInstance::eKey_WrapAround), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_SpotInnerRadius), 0.2f);
    set.SetKeyValue(Key(LightInstance::eKey_SpotOuterRadius), 0.9f);
    set.SetKeyValue(Key(LightInstance::eKey_SpotTexture), Handle<R3Texture>());
    set.SetKeyValue(Key(LightInstance::eKey_SpotAlphaMode), alphaMode);
    set.SetKeyValue(Key(LightInstance::eKey_SpotAlpha), 1.0f);
    set.SetKeyValue(Key(LightInstance::eKey_RenderLayer), int32_t(0));
    // Together the texture keys start as an identity transform: no shift, scale 1, no shear, no
    // rotation. The two origins of (1, 1) therefore have no effect until shear or rotation becomes
    // non-zero.
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureTranslate), Vector2(0.0f, 0.0f));
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureScale), Vector2(1.0f, 1.0f));
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureShear), Vector2(0.0f, 0.0f));
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureShearOrigin), Vector2(1.0f, 1.0f));
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureRotate), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_SpotTextureRotateOrigin), Vector2(1.0f, 1.0f));
    set.SetKeyValue(Key(LightInstance::eKey_AmbientOcclusion), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_RimIntensity), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_RimWrapAround), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_RimOcclusion), 0.0f);
    set.SetKeyValue(Key(LightInstance::eKey_Static), false);
}

// Does nothing for a null agent, an agent without a node, or one that does not use the module. The
// agent is tested first because the node test reads through it.
void LightInstance::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    LightInstance* pLight = new LightInstance(agent);
    agent->mpNode->AddObjData(pLight, Symbol());
}

void LightInstance::Install()
{
    GetMetaClassDescription<LightType>();
    GetMetaClassDescription<LightInstance>();
    // The types of the module's keys: a module file names them, and reading it needs each
    // described even where nothing else asked for one yet.
    GetMetaClassDescription<BlendMode>();
    GetMetaClassDescription<Handle<R3Texture>>();
    GetMetaClassDescription<Set<Symbol>>();
    SetAgentModuleAttach("LightInstance", &AttachToAgent);
    SetAgentModuleDefaults("module_light.prop", &RegisterModuleKeys);
    // The hook table is fetched whole, changed in three places and stored back. Starting from a
    // fresh SceneRenderHooks would wipe the entries that other code had installed.
    SceneRenderHooks hooks = GetSceneRenderHooks();
    hooks.mpGetLightGroupNames = &GroupNames;
    hooks.mpGetLightState = &LightState;
    hooks.mpOnLightChanged = &OnLightChanged;
    SetSceneRenderHooks(hooks);
    ScenePassBuilder::SetShadowQuery(&SceneHasShadowLights);
}

