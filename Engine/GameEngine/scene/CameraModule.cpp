// The camera module: the keys of "module_camera.prop" drive an agent's camera, one key
// callback per key.
#include <cstring>

#include "core/FunctionBase.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Scene.h"

namespace
{
enum CameraKeyKind
{
    eKind_Float,
    eKind_Bool,
    eKind_Color,
    eKind_String,
    eKind_SymbolSet,
    eKind_Enum,
    eKind_Handle,
    eKind_SoundEvent,
};

// In the order of the module's default file.
enum CameraKey
{
    eKey_FieldOfView,
    eKey_FieldOfViewScale,
    eKey_AspectRatio,
    eKey_NearClip,
    eKey_FarClip,
    eKey_CameraPush,
    eKey_CullObjects,
    eKey_Exposure,
    eKey_ExcludeAgents,
    eKey_DOFEnabled,
    eKey_DOFNear,
    eKey_DOFFar,
    eKey_DOFNearRamp,
    eKey_DOFFarRamp,
    eKey_DOFNearMax,
    eKey_DOFFarMax,
    eKey_DOFType,
    eKey_DOFBlurStrength,
    eKey_DOFDebug,
    eKey_DOFCoverageBoost,
    eKey_ExcludeFromAutoDirector,
    eKey_FXColorEnabled,
    eKey_FXColorTint,
    eKey_FXColorOpacity,
    eKey_FXLevelsEnabled,
    eKey_FXLevelsBlack,
    eKey_FXLevelsWhite,
    eKey_FXLevelsIntensity,
    eKey_RadialBlurEnabled,
    eKey_RadialBlurIntensity,
    eKey_RadialBlurInRadius,
    eKey_RadialBlurOutRadius,
    eKey_RadialBlurTint,
    eKey_RadialBlurTintIntensity,
    eKey_RadialBlurScale,
    eKey_MotionBlurEnabled,
    eKey_MotionBlurIntensity,
    eKey_MotionBlurMoveThresholdEnabled,
    eKey_MotionBlurMoveThreshold,
    eKey_MotionBlurRotThresholdEnabled,
    eKey_MotionBlurRotThreshold,
    eKey_DelayMotionBlur,
    eKey_AudioListenerOverride,
    eKey_AudioPlayerOriginOverride,
    eKey_AudioReverbOverride,
    eKey_AudioReverbSnapshotOverride,
    eKey_Count,
};

struct CameraKeyDesc
{
    const char* mpName;
    CameraKeyKind mKind;
    float mDefault;      // floats, bools (0 or 1) and the enum's value
    Color mDefaultColor; // colours
};

constexpr Color kRed(1.0f, 0.0f, 0.0f, 1.0f);

const CameraKeyDesc kKeys[eKey_Count] = {
    {"Field of View", eKind_Float, 60.0f, Color()},
    {"Field of View Scale", eKind_Float, 1.0f, Color()},
    {"Aspect Ratio", eKind_Float, 0.0f, Color()},
    {"Clip Plane - Near", eKind_Float, 0.01f, Color()},
    {"Clip Plane - Far", eKind_Float, 200.0f, Color()},
    {"Camera Push", eKind_Bool, 0.0f, Color()},
    {"Cull Objects", eKind_Bool, 1.0f, Color()},
    {"Exposure", eKind_Float, 0.0f, Color()},
    {"Exclude Agents", eKind_SymbolSet, 0.0f, Color()},
    {"Depth Of Field Enabled", eKind_Bool, 0.0f, Color()},
    {"Depth Of Field - Near", eKind_Float, 2.0f, Color()},
    {"Depth Of Field - Far", eKind_Float, 4.0f, Color()},
    {"Depth Of Field Fall Off - Near", eKind_Float, 1.0f, Color()},
    {"Depth Of Field Fall Off - Far", eKind_Float, 4.0f, Color()},
    {"Depth Of Field Max - Near", eKind_Float, 1.0f, Color()},
    {"Depth Of Field Max - Far", eKind_Float, 1.0f, Color()},
    {"Depth Of Field Type", eKind_Enum, 1.0f, Color()},
    {"Depth Of Field Blur Strength", eKind_Float, 1.0f, Color()},
    {"Depth Of Field Debug", eKind_Float, 0.0f, Color()},
    {"Depth Of Field Coverage Boost", eKind_Float, 1.5f, Color()},
    {"Exclude from Auto Director", eKind_Bool, 0.0f, Color()},
    {"FX Color Enabled", eKind_Bool, 0.0f, Color()},
    {"FX Color Tint", eKind_Color, 0.0f, kRed},
    {"FX Color Opacity", eKind_Float, 0.5f, Color()},
    {"FX Levels Enabled", eKind_Bool, 0.0f, Color()},
    {"FX Levels Black Point", eKind_Float, 0.0f, Color()},
    {"FX Levels White Point", eKind_Float, 1.0f, Color()},
    {"FX Levels Intensity", eKind_Float, 1.0f, Color()},
    {"FX Radial Blur Enabled", eKind_Bool, 0.0f, Color()},
    {"FX Radial Blur Intensity", eKind_Float, 1.0f, Color()},
    {"FX Radial Blur In Radius", eKind_Float, 0.0f, Color()},
    {"FX Radial Blur Out Radius", eKind_Float, 1.0f, Color()},
    {"FX Radial Blur Tint", eKind_Color, 0.0f, kRed},
    {"FX Radial Blur Tint Intensity", eKind_Float, 0.0f, Color()},
    {"FX Radial Blur Scale", eKind_Float, 1.0f, Color()},
    {"FX Motion Blur Enabled", eKind_Bool, 0.0f, Color()},
    {"FX Motion Blur Intensity", eKind_Float, 1.0f, Color()},
    {"FX Motion Blur Movement Threshold Enabled", eKind_Bool, 1.0f, Color()},
    {"FX Motion Blur Movement Threshold", eKind_Float, 8.0f, Color()},
    {"FX Motion Blur Rotation Threshold Enabled", eKind_Bool, 1.0f, Color()},
    {"FX Motion Blur Rotation Threshold", eKind_Float, 12.0f, Color()},
    {"FX Delay Motion Blur", eKind_Bool, 0.0f, Color()},
    {"Audio Listener Override", eKind_String, 0.0f, Color()},
    {"Audio Player Origin Override", eKind_String, 0.0f, Color()},
    {"Audio Reverb Override", eKind_Handle, 0.0f, Color()},
    {"Audio Reverb Event Snapshot Override", eKind_SoundEvent, 0.0f, Color()},
};

// The order in which a camera binds its keys; the reverb handle only when the agent has it.
const CameraKey kBindOrder[] = {
    eKey_FieldOfView,
    eKey_FieldOfViewScale,
    eKey_AspectRatio,
    eKey_NearClip,
    eKey_FarClip,
    eKey_CameraPush,
    eKey_CullObjects,
    eKey_ExcludeAgents,
    eKey_DOFEnabled,
    eKey_DOFNear,
    eKey_DOFFar,
    eKey_DOFNearRamp,
    eKey_DOFFarRamp,
    eKey_DOFNearMax,
    eKey_DOFFarMax,
    eKey_DOFDebug,
    eKey_DOFCoverageBoost,
    eKey_Exposure,
    eKey_FXColorEnabled,
    eKey_FXColorTint,
    eKey_FXColorOpacity,
    eKey_FXLevelsEnabled,
    eKey_FXLevelsBlack,
    eKey_FXLevelsWhite,
    eKey_FXLevelsIntensity,
    eKey_RadialBlurEnabled,
    eKey_RadialBlurIntensity,
    eKey_RadialBlurInRadius,
    eKey_RadialBlurOutRadius,
    eKey_RadialBlurTint,
    eKey_RadialBlurTintIntensity,
    eKey_RadialBlurScale,
    eKey_MotionBlurEnabled,
    eKey_MotionBlurIntensity,
    eKey_MotionBlurMoveThresholdEnabled,
    eKey_MotionBlurMoveThreshold,
    eKey_MotionBlurRotThresholdEnabled,
    eKey_MotionBlurRotThreshold,
    eKey_DelayMotionBlur,
    eKey_AudioListenerOverride,
    eKey_AudioPlayerOriginOverride,
    eKey_AudioReverbOverride,
    eKey_AudioReverbSnapshotOverride,
};

const Symbol& KeySymbol(int32_t key)
{
    static Symbol sSymbols[eKey_Count];
    static bool sMade = false;
    if (!sMade)
    {
        for (int32_t i = 0; i < eKey_Count; ++i)
            sSymbols[i] = Symbol(kKeys[i].mpName);
        sMade = true;
    }
    return sSymbols[key];
}

bool Accepts(CameraKeyKind kind, MetaClassDescription* pType)
{
    if (!pType)
        return false;
    switch (kind)
    {
    case eKind_Float: return pType == GetMetaClassDescription<float>();
    case eKind_Bool: return pType == GetMetaClassDescription<bool>();
    case eKind_Color: return pType == GetMetaClassDescription<Color>();
    case eKind_String: return pType == GetMetaClassDescription<String>();
    case eKind_SymbolSet: return pType == GetMetaClassDescription<Set<Symbol>>();
    case eKind_Enum: return pType->HasFlag(TypeFlag_EnumWrapper);
    case eKind_Handle: return pType->HasFlag(TypeFlag_Handle);
    case eKind_SoundEvent: return true; // read by the sound system's reader, or as a String
    }
    return false;
}

// One key of one camera. A value of another type than the key's is ignored rather than read
// as the wrong type.
class CameraKeyCallback : public FunctionBase
{
public:
    CameraKeyCallback(Camera* pCamera, int32_t key) : mpCamera(pCamera), mKey(key) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const CameraKeyCallback*>(other);
        return o && o->mpCamera == mpCamera && o->mKey == mKey;
    }
    void* GetTarget() const override { return static_cast<void*>(mpCamera); }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        if (mpCamera && pValue)
            mpCamera->ApplyKey(mKey, pValue, pType);
    }
    void Call(void* pValue, MetaClassDescription* pType, void*, MetaClassDescription*) override { Call(pValue, pType); }
    using FunctionBase::Call;

private:
    Camera* mpCamera;
    int32_t mKey;
};

Camera::SoundEventReader sSoundEventReader = nullptr;

float ClampFloat(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}
} // namespace

void Camera::SetSoundEventReader(SoundEventReader reader)
{
    sSoundEventReader = reader;
}

const char* const* GetCameraKeyNames(int32_t& count)
{
    constexpr int32_t kBound = int32_t(sizeof(kBindOrder) / sizeof(kBindOrder[0]));
    static const char* sNames[kBound] = {};
    if (!sNames[0])
        for (int32_t i = 0; i < kBound; ++i)
            sNames[i] = kKeys[kBindOrder[i]].mpName;
    count = kBound;
    return sNames;
}

void CameraModuleDefaults(PropertySet& set)
{
    for (int32_t i = 0; i < eKey_Count; ++i)
    {
        const CameraKeyDesc& key = kKeys[i];
        const Symbol& name = KeySymbol(i);
        switch (key.mKind)
        {
        case eKind_Float: set.SetKeyValue(name, key.mDefault); break;
        case eKind_Bool: set.SetKeyValue(name, key.mDefault != 0.0f); break;
        case eKind_Color: set.SetKeyValue(name, key.mDefaultColor); break;
        case eKind_String: set.SetKeyValue(name, String()); break;
        case eKind_SymbolSet: set.SetKeyValue(name, Set<Symbol>()); break;
        case eKind_Enum:
        {
            EnumDepthOfFieldType type;
            type.mVal = int32_t(key.mDefault);
            set.SetKeyValue(name, type);
            break;
        }
        // The reverb handle is not a default; the snapshot event's type belongs to the sound
        // system, which adds its default when it describes it.
        case eKind_Handle:
        case eKind_SoundEvent: break;
        }
    }
}

Camera* GetAgentCamera(const Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<Camera>(Symbol());
}

void AttachCameraModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    Camera* pCamera = new Camera();
    pCamera->SetAgent(agent);
    agent->mpNode->AddObjData(pCamera, Symbol());
}

// ---- binding ----

void Camera::SetAgent(const Ptr<Agent>& agent)
{
    if (Node* pNode = GetNode())
        pNode->RemoveListener(this);
    if (mpAgent && mpAgent != agent)
        if (PropertySet* pOld = mpAgent->GetAgentProps())
            pOld->RemoveAllCallbacks(static_cast<void*>(this));
    mpAgent = agent;
    mbTransformDirty = true;
    mbFrustumDirty = true;
    mbViewDirty = true;
    mbProjectionDirty = true;
    if (!agent)
        return;
    if (agent->mpNode)
        agent->mpNode->AddListener(this);
    mpScene = agent->mpScene;
    if (PropertySet* pProps = agent->GetAgentProps())
    {
        for (CameraKey key : kBindOrder)
        {
            if (key == eKey_AudioReverbOverride && !pProps->HasKey(KeySymbol(key), true))
                continue;
            pProps->AddKeyCallback(KeySymbol(key), new CameraKeyCallback(this, key));
        }
        pProps->CallAllCallbacks(static_cast<void*>(this));
    }
    ApplyFXColorToScene(mpScene.Get(), mbSceneFXOwner);
    LinkIntoList();
}

void Camera::ApplyFXColorToScene(Scene* pScene, bool enable)
{
    if (enable && pScene)
    {
        pScene->SetCameraColorOverride(mFXColorActive);
        pScene->SetCameraColorOpacity(mFXColorOpacity);
        pScene->SetCameraColorTint(mFXColor);
    }
    mbSceneFXOwner = enable;
}

void Camera::ConsumeDelayMotionBlur()
{
    if (!mbFXDelayMotionBlur)
        return;
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    if (pProps)
    {
        const Symbol& key = KeySymbol(eKey_DelayMotionBlur);
        Handle<PropertySet> owner = pProps->FindKeyOwner(key, true);
        PropertySet* pOwner = GetPropertySetOf(owner);
        (pOwner ? pOwner : pProps)->SetKeyValue(key, false);
    }
    // The key's callback may be deferred: the request is spent now either way.
    mbFXDelayMotionBlur = false;
}

void Camera::SetPushed(bool pushed)
{
    if (pushed == mbPushed)
        return;
    mbPushed = pushed;
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return;
    if (pushed)
        pScene->PushCamera(this);
    else
        pScene->RemoveCamera(this);
}

Ptr<Agent> Camera::FindSceneAgent(const String& name) const
{
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return nullptr;
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mpAgent : Ptr<Agent>();
}

Ptr<Agent> Camera::GetAudioListenerOverride() const
{
    return Ptr<Agent>(mpAudioListenerOverride.Get());
}

Ptr<Agent> Camera::GetAudioPlayerOriginOverride() const
{
    return Ptr<Agent>(mpAudioPlayerOriginOverride.Get());
}

void Camera::ApplyKey(int32_t keyIndex, const void* pValue, MetaClassDescription* pType)
{
    if (keyIndex < 0 || keyIndex >= eKey_Count || !pValue || !Accepts(kKeys[keyIndex].mKind, pType))
        return;
    const float f = kKeys[keyIndex].mKind == eKind_Float ? *static_cast<const float*>(pValue) : 0.0f;
    const bool on = kKeys[keyIndex].mKind == eKind_Bool ? *static_cast<const bool*>(pValue) : false;
    switch (CameraKey(keyIndex))
    {
    case eKey_FieldOfView: SetHFOV(f); break;
    case eKey_FieldOfViewScale: SetHFOVScale(f); break;
    case eKey_AspectRatio: SetAspectRatio(f); break;
    case eKey_NearClip: SetNearClip(f); break;
    case eKey_FarClip: SetFarClip(f); break;
    case eKey_CameraPush: SetPushed(on); break;
    case eKey_CullObjects: mbCullObjects = on; break;
    case eKey_Exposure: mExposure = f; break;
    case eKey_ExcludeAgents:
    {
        const Set<Symbol>& names = *static_cast<const Set<Symbol>*>(pValue);
        mExcludeAgents.clear();
        for (const Symbol& name : names)
            mExcludeAgents.insert(name);
        break;
    }
    case eKey_DOFEnabled: mbDOFEnabled = on; break;
    case eKey_DOFNear: mDOFNear = f; break;
    case eKey_DOFFar: mDOFFar = f; break;
    case eKey_DOFNearRamp: mDOFNearRamp = f; break;
    case eKey_DOFFarRamp: mDOFFarRamp = f; break;
    case eKey_DOFNearMax: mDOFNearMax = f; break;
    case eKey_DOFFarMax: mDOFFarMax = f; break;
    case eKey_DOFDebug: mDOFDebug = f; break;
    case eKey_DOFCoverageBoost: mDOFCoverageBoost = f; break;
    case eKey_FXColorEnabled:
        if (on != mFXColorActive)
        {
            mFXColorActive = on;
            if (mbSceneFXOwner && mpScene)
                mpScene->SetCameraColorOverride(on);
        }
        break;
    case eKey_FXColorTint:
    {
        const Color& tint = *static_cast<const Color*>(pValue);
        if (!(tint == mFXColor))
        {
            mFXColor = tint;
            if (mbSceneFXOwner && mpScene)
                mpScene->SetCameraColorTint(tint);
        }
        break;
    }
    case eKey_FXColorOpacity:
        if (f != mFXColorOpacity)
        {
            mFXColorOpacity = f;
            if (mbSceneFXOwner && mpScene)
                mpScene->SetCameraColorOpacity(f);
        }
        break;
    case eKey_FXLevelsEnabled: mFXLevelsActive = on; break;
    case eKey_FXLevelsBlack: mFXLevelsBlack = f; break;
    case eKey_FXLevelsWhite: mFXLevelsWhite = f; break;
    case eKey_FXLevelsIntensity: mFXLevelsIntensity = f; break;
    case eKey_RadialBlurEnabled: mFXRadialBlurActive = on; break;
    case eKey_RadialBlurIntensity: mFXRadialBlurIntensity = ClampFloat(f, 0.0f, 2.0f); break;
    case eKey_RadialBlurInRadius:
    {
        const float radius = ClampFloat(f, 0.0f, 1.0f);
        if (radius < mFXRadialBlurOuterRadius)
            mFXRadialBlurInnerRadius = radius;
        break;
    }
    case eKey_RadialBlurOutRadius:
    {
        const float radius = ClampFloat(f, 0.0f, 1.0f);
        if (radius > mFXRadialBlurInnerRadius)
            mFXRadialBlurOuterRadius = radius;
        break;
    }
    case eKey_RadialBlurTint: mFXRadialBlurTint = *static_cast<const Color*>(pValue); break;
    case eKey_RadialBlurTintIntensity: mFXRadialBlurTintIntensity = ClampFloat(f, 0.0f, 2.0f); break;
    case eKey_RadialBlurScale: mFXRadialBlurScale = f < 0.0f ? 0.0f : f; break;
    case eKey_MotionBlurEnabled: mbFXMotionBlurEnabled = on; break;
    case eKey_MotionBlurIntensity: mFXMotionBlurIntensity = f; break;
    case eKey_MotionBlurMoveThresholdEnabled: mbFXMotionBlurMoveThresholdEnabled = on; break;
    case eKey_MotionBlurMoveThreshold: mFXMotionBlurMoveThreshold = f; break;
    case eKey_MotionBlurRotThresholdEnabled: mbFXMotionBlurRotThresholdEnabled = on; break;
    case eKey_MotionBlurRotThreshold: mFXMotionBlurRotThreshold = f; break;
    case eKey_DelayMotionBlur: mbFXDelayMotionBlur = on; break;
    case eKey_AudioListenerOverride:
        mpAudioListenerOverride.Clear();
        mpAudioListenerOverride = FindSceneAgent(*static_cast<const String*>(pValue)).Get();
        break;
    case eKey_AudioPlayerOriginOverride:
        mpAudioPlayerOriginOverride.Clear();
        mpAudioPlayerOriginOverride = FindSceneAgent(*static_cast<const String*>(pValue)).Get();
        break;
    case eKey_AudioReverbOverride: mhAudioReverbOverride = *static_cast<const HandleBase*>(pValue); break;
    case eKey_AudioReverbSnapshotOverride:
    {
        SceneSoundEventName name;
        if (pType == GetMetaClassDescription<String>())
            name.mEventName = Symbol(*static_cast<const String*>(pValue));
        else if (!sSoundEventReader || !sSoundEventReader(pValue, pType, name))
            break;
        mAudioReverbSnapshotOverride = name;
        break;
    }
    case eKey_DOFType:
    case eKey_DOFBlurStrength:
    case eKey_ExcludeFromAutoDirector:
    case eKey_Count: break;
    }
}
