// A light an agent carries: its fields, change notices and positions.
#include "render/frame/LightInstance.h"

#include <algorithm>

#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "render/device/RenderDevice.h"
#include "resources/ModuleKeyCallback.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"

// Binds the light keys of an agent's property set to setters and passes changes on to the scene's
// light groups. The constructor binds the keys, runs the callbacks, joins the scene's light list
// and then listens to the agent's node. From then on a key edit goes through a setter and a node
// move through NodeChanged, and most of these end in OnChanged, which refreshes the final colour
// and tells the groups named in mGroups. The scene is reached through mpAgent each time, so that
// pointer has to outlive any work on scene or groups. World position is cached and refreshed on
// demand after a move.
ENGINE_DEFINE_POOLED_CLASS(LightInstance, "LightInstance", 32, 64, ePoolCategory)

namespace
{
// Indexed by LightKey, so the order here must match the enum: eKey_MaxDistance is 5 and picks
// "Light Max Distance". The array is sized by eKey_Count, so a name left out would compile and
// leave a null pointer at the end, with the later names shifted by one.
const char* const kKeyNames[LightInstance::eKey_Count] = {
    "Light Color",
    "Light Color Dark",
    "Light Intensity",
    "Light Intensity Diffuse",
    "Light Intensity Specular",
    "Light Max Distance",
    "Light Min Distance",
    "Light Shadow Max Distance",
    "Light Shadow Distance Falloff",
    "Light Shadow Cascades",
    "Light Shadow Bias",
    "Light Dimmer",
    "Light Color Correction",
    "Light Toon Priority",
    "Light Toon Opacity",
    "Light Type",
    "Light Key Light",
    "Light Groups",
    "Dynamic on LightMap",
    "Light Turned On",
    "Light Wrap Around",
    "Light Spot Inner Radius",
    "Light Spot Outer Radius",
    "Light Spot Texture",
    "Light Spot Alpha Mode",
    "Light Spot Alpha",
    "Light Render Layer",
    "Light Spot Texture Translate",
    "Light Spot Texture Scale",
    "Light Spot Texture Shear",
    "Light Spot Texture Shear Origin",
    "Light Spot Texture Rotate",
    "Light Spot Texture Rotate Origin",
    "Light Ambient Occlusion",
    "Light Rim Intensity",
    "Light Rim Wrap Around",
    "Light Rim Occlusion",
    "Light Static",
};

// Does no range check, unlike GetKeyName, so it must be given a real key and not eKey_Count.
Symbol Key(LightInstance::LightKey key)
{
    return Symbol(kKeyNames[key]);
}
} // namespace

// Any index outside 0 to eKey_Count - 1 gives a default Symbol, so a caller may count upwards
// without knowing the number of keys.
Symbol LightInstance::GetKeyName(int32_t key)
{
    return key >= 0 && key < eKey_Count ? Symbol(kKeyNames[key]) : Symbol();
}

// Describes only part of the fields. Rim, toon, spot and shadow values and the derived mFinalColor
// are not listed, so code that walks this description does not see them.
META_DESCRIBE(LightInstance)
{
    b.Name("LightInstance");
    b.Lifecycle(&MetaLifecycleAbstract<LightInstance>::kTable);
    // Counted pointers share one description.
    b.MemberAt("mpAgent", MetaMemberOffset(&LightInstance::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mColor", &LightInstance::mColor);
    b.Member("mIntensity", &LightInstance::mIntensity);
    b.Member("mDiffuseIntensity", &LightInstance::mDiffuseIntensity);
    b.Member("mSpecularIntensity", &LightInstance::mSpecularIntensity);
    b.Member("mMaxDistance", &LightInstance::mMaxDistance);
    b.Member("mDimmer", &LightInstance::mDimmer);
    b.Member("mColorCorrection", &LightInstance::mColorCorrection);
    b.Member("mLightType", &LightInstance::mLightType);
    b.Member("mGroups", &LightInstance::mGroups);
    b.Member("mbDynamicOnLightMap", &LightInstance::mbDynamicOnLightMap);
}

// mpAgent is set in the initialiser list because the setters run by the callbacks below already
// look up the scene through it. A null agent is accepted: the light then keeps its defaults and
// joins nothing.
LightInstance::LightInstance(const Ptr<Agent>& agent) : mpAgent(agent)
{
    // Set before the callbacks run, so a value from the property set replaces this default and not
    // the other way round.
    mSpotAlphaMode.mVal = BlendMode::eAlpha;
    // Needed for a light without properties, where no setter would run to derive mFinalColor from
    // the defaults.
    UpdateFinalColor();
    if (PropertySet* props = agent ? agent->GetAgentProps() : nullptr)
    {
        BindModuleKey(*props, Key(LightInstance::eKey_Color), this, &LightInstance::SetColor);
        BindModuleKey(*props, Key(LightInstance::eKey_ColorDark), this, &LightInstance::SetColorDark);
        BindModuleKey(*props, Key(LightInstance::eKey_Intensity), this, &LightInstance::SetIntensity);
        BindModuleKey(*props, Key(LightInstance::eKey_IntensityDiffuse), this, &LightInstance::SetDiffuseIntensity);
        BindModuleKey(*props, Key(LightInstance::eKey_IntensitySpecular), this, &LightInstance::SetSpecularIntensity);
        BindModuleKey(*props, Key(LightInstance::eKey_MaxDistance), this, &LightInstance::SetMaxDistance);
        BindModuleKey(*props, Key(LightInstance::eKey_MinDistance), this, &LightInstance::SetMinDistance);
        BindModuleKey(*props, Key(LightInstance::eKey_ShadowMaxDistance), this, &LightInstance::SetShadowMaxDistance);
        BindModuleKey(*props, Key(LightInstance::eKey_ShadowDistanceFalloff), this, &LightInstance::SetShadowDistanceFalloff);
        BindModuleKey(*props, Key(LightInstance::eKey_ShadowCascades), this, &LightInstance::SetShadowCascades);
        BindModuleKey(*props, Key(LightInstance::eKey_ShadowBias), this, &LightInstance::SetShadowBias);
        BindModuleKey(*props, Key(LightInstance::eKey_Dimmer), this, &LightInstance::SetDimmer);
        BindModuleKey(*props, Key(LightInstance::eKey_ColorCorrection), this, &LightInstance::SetColorCorrection);
        BindModuleKey(*props, Key(LightInstance::eKey_ToonPriority), this, &LightInstance::SetToonPriority);
        BindModuleKey(*props, Key(LightInstance::eKey_ToonOpacity), this, &LightInstance::SetToonOpacity);
        BindModuleKey(*props, Key(LightInstance::eKey_Type), this, &LightInstance::SetLightType);
        BindModuleKey(*props, Key(LightInstance::eKey_KeyLight), this, &LightInstance::SetKeyLight);
        BindModuleKey(*props, Key(LightInstance::eKey_Groups), this, &LightInstance::SetGroups);
        BindModuleKey(*props, Key(LightInstance::eKey_DynamicOnLightMap), this, &LightInstance::SetDynamicOnLightMap);
        BindModuleKey(*props, Key(LightInstance::eKey_TurnedOn), this, &LightInstance::SetTurnedOn);
        BindModuleKey(*props, Key(LightInstance::eKey_WrapAround), this, &LightInstance::SetWrapAround);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotInnerRadius), this, &LightInstance::SetSpotInnerRadius);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotOuterRadius), this, &LightInstance::SetSpotOuterRadius);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTexture), this, &LightInstance::SetSpotTexture);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotAlphaMode), this, &LightInstance::SetSpotAlphaMode);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotAlpha), this, &LightInstance::SetSpotAlpha);
        BindModuleKey(*props, Key(LightInstance::eKey_RenderLayer), this, &LightInstance::SetRenderLayer);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureTranslate), this, &LightInstance::SetSpotTextureTranslate);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureScale), this, &LightInstance::SetSpotTextureScale);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureShear), this, &LightInstance::SetSpotTextureShear);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureShearOrigin), this, &LightInstance::SetSpotTextureShearOrigin);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureRotate), this, &LightInstance::SetSpotTextureRotate);
        BindModuleKey(*props, Key(LightInstance::eKey_SpotTextureRotateOrigin), this, &LightInstance::SetSpotTextureRotateOrigin);
        BindModuleKey(*props, Key(LightInstance::eKey_AmbientOcclusion), this, &LightInstance::SetAmbientOcclusion);
        BindModuleKey(*props, Key(LightInstance::eKey_RimIntensity), this, &LightInstance::SetRimIntensity);
        BindModuleKey(*props, Key(LightInstance::eKey_RimWrapAround), this, &LightInstance::SetRimWrapAround);
        BindModuleKey(*props, Key(LightInstance::eKey_RimOcclusion), this, &LightInstance::SetRimOcclusion);
        BindModuleKey(*props, Key(LightInstance::eKey_Static), this, &LightInstance::SetStatic);
        // Comes after the last bind so that no key is missed. Passing this names the same owner
        // that the binds used.
        props->CallAllCallbacks(this);
    }
    // The light enters the scene's list after its callbacks have run.
    if (Scene* pScene = GetScene())
        pScene->AddLightInstance(this);
    // Moves made before this point are not lost, because mbNodeChanged starts as true and the
    // first GetWorldPosition reads the node anyway.
    if (agent && agent->mpNode)
        agent->mpNode->AddListener(this);
}

// Undoes the registrations while mpAgent is still set, since both the scene and the property set
// are reached through it.
LightInstance::~LightInstance()
{
    if (Scene* pScene = GetScene())
        pScene->RemoveLightInstance(this);
    // The bound callbacks hold this pointer, so they must be gone before the object is, or a later
    // key edit would call into freed memory.
    if (mpAgent)
        if (PropertySet* props = mpAgent->GetAgentProps())
            props->RemoveAllCallbacks(this);
    mGroups.clear();
    // From here on GetScene returns null, so nothing below can reach the scene.
    mpAgent = nullptr;
    mhSpotTexture.Clear();
    Detach();
}

Scene* LightInstance::GetScene() const
{
    return mpAgent ? mpAgent->GetScene() : nullptr;
}

// The flag is raised before the notice, so a group that asks for the position while handling it
// gets the new one.
void LightInstance::NodeChanged()
{
    mbNodeChanged = true;
    OnChanged(2);
}

// Blends from the dark colour to the full one by the dimmer, then scales by intensity. With red
// 1.0, dark red 0.2, dimmer 0.5 and intensity 2 the result is 2 * (0.2 + 0.8 * 0.5) = 1.2. Nothing
// is clamped, so results above 1 are normal and a dimmer above 1 goes past the full colour.
void LightInstance::UpdateFinalColor()
{
    Color color = mColor;
    Color dark = mColorDark;
    // Both ends are converted before the blend, so the dimmer works in linear space. The copies
    // keep mColor and mColorDark as authored, otherwise each call would convert them again.
    if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
    {
        color.GammaToLinear();
        dark.GammaToLinear();
    }
    mFinalColor.r = mIntensity * (dark.r + (color.r - dark.r) * mDimmer);
    mFinalColor.g = mIntensity * (dark.g + (color.g - dark.g) * mDimmer);
    mFinalColor.b = mIntensity * (dark.b + (color.b - dark.b) * mDimmer);
    // Alpha carries the colour correction, not opacity; the alpha of mColor and mColorDark is
    // never used here.
    mFinalColor.a = mColorCorrection;
}

// The colour is refreshed first so that groups read the new value. A light without a scene still
// gets its colour updated.
void LightInstance::OnChanged(int32_t reason)
{
    if (reason >= 1)
        UpdateFinalColor();
    Scene* pScene = GetScene();
    if (!pScene)
        return;
    // A name with no group in the scene is skipped.
    for (const Symbol& name : mGroups)
        if (LightGroup* pGroup = pScene->FindLightGroup(name, false))
            pGroup->OnLightChanged(reason, this);
}

// Defined in this source file only, so setters written inline in the header cannot use it. A NaN
// never equals itself and so notifies every time.
template <class T>
void LightInstance::StoreNotify(T& field, const T& value, int32_t reason)
{
    if (field == value)
        return;
    field = value;
    OnChanged(reason);
}

void LightInstance::SetColor(const Color& c) { StoreNotify(mColor, c, 1); }
void LightInstance::SetColorDark(const Color& c) { StoreNotify(mColorDark, c, 1); }
void LightInstance::SetIntensity(const float& v) { StoreNotify(mIntensity, v, 1); }
// Diffuse intensity does not enter mFinalColor; the notice matters here for the groups, not for
// the colour refresh.
void LightInstance::SetDiffuseIntensity(const float& v) { StoreNotify(mDiffuseIntensity, v, 1); }
void LightInstance::SetSpecularIntensity(const float& v) { StoreNotify(mSpecularIntensity, v, 1); }
void LightInstance::SetMaxDistance(const float& v) { StoreNotify(mMaxDistance, v, 2); }
void LightInstance::SetMinDistance(const float& v) { StoreNotify(mMinDistance, v, 2); }
void LightInstance::SetDimmer(const float& v) { StoreNotify(mDimmer, v, 1); }
void LightInstance::SetColorCorrection(const float& v) { StoreNotify(mColorCorrection, v, 1); }
void LightInstance::SetToonPriority(const float& v) { StoreNotify(mToonPriority, v, 2); }
void LightInstance::SetToonOpacity(const float& v) { StoreNotify(mToonOpacity, v, 1); }
void LightInstance::SetKeyLight(const bool& v) { StoreNotify(mbKeyLight, v, 2); }
void LightInstance::SetDynamicOnLightMap(const bool& v) { StoreNotify(mbDynamicOnLightMap, v, 1); }
void LightInstance::SetSpotInnerRadius(const float& v) { StoreNotify(mSpotInnerRadius, v, 1); }
void LightInstance::SetSpotOuterRadius(const float& v) { StoreNotify(mSpotOuterRadius, v, 1); }
void LightInstance::SetAmbientOcclusion(const float& v) { StoreNotify(mAmbientOcclusion, v, 1); }
void LightInstance::SetRimIntensity(const float& v) { StoreNotify(mRimIntensity, v, 1); }
void LightInstance::SetRimWrapAround(const float& v) { StoreNotify(mRimWrapAround, v, 1); }
void LightInstance::SetRimOcclusion(const float& v) { StoreNotify(mRimOcclusion, v, 1); }
void LightInstance::SetStatic(const bool& v) { StoreNotify(mbStatic, v, 2); }

// Out-of-range counts are pulled in, 0 to 1 and 25 to 10. Groups are not told, as with the other
// shadow setters.
void LightInstance::SetShadowCascades(const int32_t& v)
{
    mShadowCascades = std::clamp(v, 1, 10);
}

// The limit is applied before the comparison, so sending -1 and then -5 stores -0.999999 once and
// notifies once.
void LightInstance::SetWrapAround(const float& v)
{
    // -1 would divide by zero in the wrap-around term.
    StoreNotify(mWrapAround, std::max(v, -0.999999f), 1);
}

// Does not go through StoreNotify because a new type also marks the scene as changed, not just the
// groups.
void LightInstance::SetLightType(const LightType& type)
{
    if (mLightType == type)
        return;
    mLightType = type;
    if (Scene* pScene = GetScene())
        pScene->MarkChanged();
    OnChanged(3);
}

void LightInstance::SetTurnedOn(const bool& v)
{
    if (mbTurnedOn == v)
        return;
    mbTurnedOn = v;
    OnChanged(3);
    if (Scene* pScene = GetScene())
        pScene->MarkChanged();
}

// Leaves every old group and then joins every new one: going from {A, B} to {B, C} removes the
// light from A and B and adds it to B and C. Without a scene only the names are stored.
void LightInstance::SetGroups(const Set<Symbol>& groups)
{
    Scene* pScene = GetScene();
    if (pScene)
    {
        // Must run while mGroups still holds the old names; storing the new set first would leave
        // the light in groups it no longer names.
        for (const Symbol& name : mGroups)
            if (LightGroup* pGroup = pScene->FindLightGroup(name, false))
                pGroup->RemoveLight(this);
        // The result is used without a null check, so passing true has to yield a group for every
        // name, unlike the lookup above.
        for (const Symbol& name : groups)
            pScene->FindLightGroup(name, true)->AddLight(this);
    }
    mGroups = groups;
    if (pScene)
        pScene->MarkChanged();
}

bool LightInstance::IsDirectional() const
{
    const int32_t type = mLightType.mLightType;
    return type == LightType::eDirectional || type == LightType::eDirectionalShadows ||
           type == LightType::eDirectionalSceneShadows;
}

// Reads the node only after a move. Without a node the cached values stay as they are.
Vector3 LightInstance::GetWorldPosition()
{
    if (mbNodeChanged)
    {
        if (Node* pNode = mpAgent ? mpAgent->mpNode.Get() : nullptr)
        {
            const Transform& world = pNode->GetGlobalTransform();
            mCachedRotation = world.mRot;
            mCachedPosition = world.mTrans;
        }
        mbNodeChanged = false;
    }
    // A directional light is placed 1000 units behind its node, against its direction. With no
    // rotation and a node at (0, 0, 5) the result is (0, 0, -995).
    if (IsDirectional())
        return mCachedPosition - (Vector3(0.0f, 0.0f, 1.0f) * mCachedRotation) * 1000.0f;
    // Depends on the numeric order of the LightType values. The directional test has to come
    // first, so that those types never reach this cut-off.
    if (mLightType.mLightType > LightType::eLightmapSpecular)
        return Vector3(0.0f, 0.0f, 0.0f);
    return mCachedPosition;
}

// Asks the node each time and so is current even before GetWorldPosition has run. The cached
// rotation is only a fallback, and is as old as the last refresh there.
Vector3 LightInstance::GetWorldDirection()
{
    Node* pNode = mpAgent ? mpAgent->mpNode.Get() : nullptr;
    if (!pNode)
        return Vector3(0.0f, 0.0f, 1.0f) * mCachedRotation;
    return Vector3(0.0f, 0.0f, 1.0f) * pNode->GetGlobalTransform().mRot;
}

Symbol LightInstance::GetAgentName() const
{
    return mpAgent ? mpAgent->mNameSymbol : Symbol();
}

// A shadow-type light that is turned off reports false, so the answer can change with SetTurnedOn
// as well as SetLightType.
bool LightInstance::CastsShadows() const
{
    return mbTurnedOn && IsShadowLightType(mLightType.mLightType);
}
