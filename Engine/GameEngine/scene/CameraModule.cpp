// The camera module: the keys of "module_camera.prop" drive an agent's camera, one key
// callback per key.
#include <array>
#include <cstring>

#include "core/FunctionBase.h"
#include "core/Seams.h"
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
// The kind decides which C++ type ApplyKey may read a value pointer as; Accepts holds the mapping.
// The table pastes its kind column onto the eKind_ prefix, so each kind named there must match an
// enumerator here.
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

// Every key of the module in the order of its default file: enumerator, name, kind, default
// (floats, bools as 0 or 1, the enum's value), default colour, and bind pass: a camera binds
// the keys of pass 1 in this order, then those of pass 2; keys of pass 0 are not bound.
#define CAMERA_KEYS(X)                                                                                             \
    X(FieldOfView,                    "Field of View",                             Float,      60.0f,  Color(), 1) \
    X(FieldOfViewScale,               "Field of View Scale",                       Float,      1.0f,   Color(), 1) \
    X(AspectRatio,                    "Aspect Ratio",                              Float,      0.0f,   Color(), 1) \
    X(NearClip,                       "Clip Plane - Near",                         Float,      0.01f,  Color(), 1) \
    X(FarClip,                        "Clip Plane - Far",                          Float,      200.0f, Color(), 1) \
    X(CameraPush,                     "Camera Push",                               Bool,       0.0f,   Color(), 1) \
    X(CullObjects,                    "Cull Objects",                              Bool,       1.0f,   Color(), 1) \
    X(Exposure,                       "Exposure",                                  Float,      0.0f,   Color(), 2) \
    X(ExcludeAgents,                  "Exclude Agents",                            SymbolSet,  0.0f,   Color(), 1) \
    X(DOFEnabled,                     "Depth Of Field Enabled",                    Bool,       0.0f,   Color(), 1) \
    X(DOFNear,                        "Depth Of Field - Near",                     Float,      2.0f,   Color(), 1) \
    X(DOFFar,                         "Depth Of Field - Far",                      Float,      4.0f,   Color(), 1) \
    X(DOFNearRamp,                    "Depth Of Field Fall Off - Near",            Float,      1.0f,   Color(), 1) \
    X(DOFFarRamp,                     "Depth Of Field Fall Off - Far",             Float,      4.0f,   Color(), 1) \
    X(DOFNearMax,                     "Depth Of Field Max - Near",                 Float,      1.0f,   Color(), 1) \
    X(DOFFarMax,                      "Depth Of Field Max - Far",                  Float,      1.0f,   Color(), 1) \
    X(DOFType,                        "Depth Of Field Type",                       Enum,       1.0f,   Color(), 0) \
    X(DOFBlurStrength,                "Depth Of Field Blur Strength",              Float,      1.0f,   Color(), 0) \
    X(DOFDebug,                       "Depth Of Field Debug",                      Float,      0.0f,   Color(), 1) \
    X(DOFCoverageBoost,               "Depth Of Field Coverage Boost",             Float,      1.5f,   Color(), 1) \
    X(ExcludeFromAutoDirector,        "Exclude from Auto Director",                Bool,       0.0f,   Color(), 0) \
    X(FXColorEnabled,                 "FX Color Enabled",                          Bool,       0.0f,   Color(), 2) \
    X(FXColorTint,                    "FX Color Tint",                             Color,      0.0f,   kRed,    2) \
    X(FXColorOpacity,                 "FX Color Opacity",                          Float,      0.5f,   Color(), 2) \
    X(FXLevelsEnabled,                "FX Levels Enabled",                         Bool,       0.0f,   Color(), 2) \
    X(FXLevelsBlack,                  "FX Levels Black Point",                     Float,      0.0f,   Color(), 2) \
    X(FXLevelsWhite,                  "FX Levels White Point",                     Float,      1.0f,   Color(), 2) \
    X(FXLevelsIntensity,              "FX Levels Intensity",                       Float,      1.0f,   Color(), 2) \
    X(RadialBlurEnabled,              "FX Radial Blur Enabled",                    Bool,       0.0f,   Color(), 2) \
    X(RadialBlurIntensity,            "FX Radial Blur Intensity",                  Float,      1.0f,   Color(), 2) \
    X(RadialBlurInRadius,             "FX Radial Blur In Radius",                  Float,      0.0f,   Color(), 2) \
    X(RadialBlurOutRadius,            "FX Radial Blur Out Radius",                 Float,      1.0f,   Color(), 2) \
    X(RadialBlurTint,                 "FX Radial Blur Tint",                       Color,      0.0f,   kRed,    2) \
    X(RadialBlurTintIntensity,        "FX Radial Blur Tint Intensity",             Float,      0.0f,   Color(), 2) \
    X(RadialBlurScale,                "FX Radial Blur Scale",                      Float,      1.0f,   Color(), 2) \
    X(MotionBlurEnabled,              "FX Motion Blur Enabled",                    Bool,       0.0f,   Color(), 2) \
    X(MotionBlurIntensity,            "FX Motion Blur Intensity",                  Float,      1.0f,   Color(), 2) \
    X(MotionBlurMoveThresholdEnabled, "FX Motion Blur Movement Threshold Enabled", Bool,       1.0f,   Color(), 2) \
    X(MotionBlurMoveThreshold,        "FX Motion Blur Movement Threshold",         Float,      8.0f,   Color(), 2) \
    X(MotionBlurRotThresholdEnabled,  "FX Motion Blur Rotation Threshold Enabled", Bool,       1.0f,   Color(), 2) \
    X(MotionBlurRotThreshold,         "FX Motion Blur Rotation Threshold",         Float,      12.0f,  Color(), 2) \
    X(DelayMotionBlur,                "FX Delay Motion Blur",                      Bool,       0.0f,   Color(), 2) \
    X(AudioListenerOverride,          "Audio Listener Override",                   String,     0.0f,   Color(), 2) \
    X(AudioPlayerOriginOverride,      "Audio Player Origin Override",              String,     0.0f,   Color(), 2) \
    X(AudioReverbOverride,            "Audio Reverb Override",                     Handle,     0.0f,   Color(), 2) \
    X(AudioReverbSnapshotOverride,    "Audio Reverb Event Snapshot Override",      SoundEvent, 0.0f,   Color(), 2)

// Made from the same list as kKeys, so an enumerator is also the index of its row and of its
// symbol. A key added to the list gets both at once, and eKey_Count follows; ApplyKey still needs
// a case for it.
enum CameraKey
{
#define CAMERA_KEY_ENUMERATOR(id, name, kind, value, colour, pass) eKey_##id,
    CAMERA_KEYS(CAMERA_KEY_ENUMERATOR)
#undef CAMERA_KEY_ENUMERATOR
    eKey_Count,
};

struct CameraKeyDesc
{
    // A string literal from the table, so it lives as long as the program; GetCameraKeyNames hands
    // out these very pointers.
    const char* mpName;
    CameraKeyKind mKind;
    float mDefault;      // floats, bools (0 or 1) and the enum's value
    Color mDefaultColor; // colours
    // Only 0, 1 and 2 are usable: CountBoundKeys counts anything but 0, while MakeBindOrder places
    // just passes 1 and 2. Another number would leave a zero entry at the end of the order, which
    // reads as a second eKey_FieldOfView.
    int32_t mBindPass;
};

// The key list names this colour further up, but a macro body is looked up only where it is
// expanded, so it is enough that the constant stands before kKeys.
constexpr Color kRed(1.0f, 0.0f, 0.0f, 1.0f);

constexpr CameraKeyDesc kKeys[eKey_Count] = {
#define CAMERA_KEY_DESC(id, name, kind, value, colour, pass) {name, eKind_##kind, value, colour, pass},
    CAMERA_KEYS(CAMERA_KEY_DESC)
#undef CAMERA_KEY_DESC
};
#undef CAMERA_KEYS

// Runs at compile time because the result is the size of the bind order array. With 46 rows, three
// of them in pass 0, it gives 43.
constexpr int32_t CountBoundKeys()
{
    int32_t count = 0;
    for (const CameraKeyDesc& key : kKeys)
        count += key.mBindPass != 0 ? 1 : 0;
    return count;
}
constexpr int32_t kBoundCount = CountBoundKeys();

// The order in which a camera binds its keys; the reverb handle only when the agent has it.
constexpr std::array<CameraKey, kBoundCount> MakeBindOrder()
{
    // The braces zero the array; a constexpr function may not leave it uninitialised before C++20.
    std::array<CameraKey, kBoundCount> order{};
    int32_t next = 0;
    // Walks the whole table once per pass, which keeps table order inside each pass. Pass 1 has 17
    // keys, so Exposure, eighth in the table but of pass 2, lands at index 17, right after the
    // depth of field coverage boost.
    for (int32_t pass = 1; pass <= 2; ++pass)
        for (int32_t i = 0; i < eKey_Count; ++i)
            if (kKeys[i].mBindPass == pass)
                order[next++] = CameraKey(i);
    return order;
}
constexpr std::array<CameraKey, kBoundCount> kBindOrder = MakeBindOrder();

// Builds all the symbols on the first call and then returns references into the static array,
// which stay valid. The index is not checked, so it must be in 0 to eKey_Count - 1.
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

// Guards the casts in ApplyKey. Types are compared by descriptor identity with no conversion, so
// an integer written to "Field of View" is refused, not turned into a float. A null type is
// refused for every kind, sound events included.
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
    // Enums and handles are tested by flag because each is a family of types; the exact enum or
    // resource type is not checked here.
    case eKind_Enum: return pType->HasFlag(TypeFlag_EnumWrapper);
    case eKind_Handle: return pType->HasFlag(TypeFlag_Handle);
    // Accepting every type only moves the decision: ApplyKey sorts out String from the rest and
    // drops what the reader turns down.
    case eKind_SoundEvent: return true; // read by the sound system's reader, or as a String
    }
    return false;
}

// One key of one camera. A value of another type than the key's is ignored rather than read
// as the wrong type.
class CameraKeyCallback : public FunctionBase
{
public:
    // Keeps the table index instead of the key's name, so a call goes straight to the right case
    // of ApplyKey without a lookup.
    CameraKeyCallback(Camera* pCamera, int32_t key) : mpCamera(pCamera), mKey(key) {}

    // Equal means same camera and same key, whichever object holds them. The dynamic_cast gives
    // null for another callback class and for a null argument, and both compare unequal.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const CameraKeyCallback*>(other);
        return o && o->mpCamera == mpCamera && o->mKey == mKey;
    }
    // The address must be that of the Camera itself, cast from Camera*, since SetAgent passes its
    // own this pointer cast the same way when it removes or runs the callbacks of one camera.
    void* GetTarget() const override { return static_cast<void*>(mpCamera); }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        // A call without a value changes nothing, so the camera keeps what the key last gave it.
        if (mpCamera && pValue)
            mpCamera->ApplyKey(mKey, pValue, pType);
    }
    // The second value and its type are ignored; a key callback takes one argument, as
    // GetNumArguments says.
    void Call(void* pValue, MetaClassDescription* pType, void*, MetaClassDescription*) override { Call(pValue, pType); }
    using FunctionBase::Call;

private:
    // A plain pointer that does not keep the camera alive, so the callback must be off the
    // property set before the camera is destroyed.
    Camera* mpCamera;
    int32_t mKey;
};

// While this is null, a snapshot override can be given only as a String; ApplyKey ignores values
// of other types.
Camera::SoundEventReader sSoundEventReader = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sCameraSeams("Camera", {
    SEAM_VARIABLE("SetSoundEventReader", sSoundEventReader),
});

// Needs low <= high. For the range 0 to 2, a value of 2.5 gives 2 and -1 gives 0.
float ClampFloat(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}
} // namespace

// One reader serves all cameras, and the last one set wins. Values applied earlier are not read
// again, so it has to be in place before cameras bind their keys.
void Camera::SetSoundEventReader(SoundEventReader reader)
{
    sSoundEventReader = reader;
}

// Gives the bound keys in bind order, not table order: 43 names, without the three of pass 0 but
// with the reverb handle, which SetAgent may skip. The array is static, so the caller must not
// free it.
const char* const* GetCameraKeyNames(int32_t& count)
{
    static const char* sNames[kBoundCount] = {};
    // The first entry doubles as the "filled" mark, which works because no name in the table is
    // null.
    if (!sNames[0])
        for (int32_t i = 0; i < kBoundCount; ++i)
            sNames[i] = kKeys[kBindOrder[i]].mpName;
    count = kBoundCount;
    return sNames;
}

// Walks the whole table, so the keys no camera binds get their defaults too. Each value is written
// with the type that Accepts expects for its kind; otherwise the key's callback would refuse the
// default.
void CameraModuleDefaults(PropertySet& set)
{
    for (int32_t i = 0; i < eKey_Count; ++i)
    {
        const CameraKeyDesc& key = kKeys[i];
        const Symbol& name = KeySymbol(i);
        switch (key.mKind)
        {
        case eKind_Float: set.SetKeyValue(name, key.mDefault); break;
        // The comparison turns the table's float into a real bool. Passing the float itself would
        // store a key of the wrong type for a Bool callback.
        case eKind_Bool: set.SetKeyValue(name, key.mDefault != 0.0f); break;
        case eKind_Color: set.SetKeyValue(name, key.mDefaultColor); break;
        case eKind_String: set.SetKeyValue(name, String()); break;
        case eKind_SymbolSet: set.SetKeyValue(name, Set<Symbol>()); break;
        case eKind_Enum:
        {
            EnumDepthOfFieldType type;
            // The table holds the enum's value as a float, so 1.0f becomes 1 here.
            type.mVal = int32_t(key.mDefault);
            set.SetKeyValue(name, type);
            break;
        }
        // The reverb handle is not a default.
        case eKind_Handle: break;
        // The snapshot event's type is described above the scene: found by name once it is.
        case eKind_SoundEvent:
            // Without the described type the key is left out altogether. When it is found, the key
            // is only created, with no value set here.
            if (MetaClassDescription* pType = MetaClassDescription::FindByName("SoundEventName<1>"))
                set.CreateKeyIfMissing(name, pType);
            break;
        }
    }
}

// Looks under the same default Symbol that AttachCameraModule stores the camera with; the two must
// stay alike. A null agent or one without a node gives null.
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
    // The camera is bound before it is put on the node, so by the time GetAgentCamera can find it,
    // it has its agent and has taken over the agent's key values.
    Camera* pCamera = new Camera();
    pCamera->SetAgent(agent);
    agent->mpNode->AddObjData(pCamera, Symbol());
}

// ---- binding ----

void Camera::SetAgent(const Ptr<Agent>& agent)
{
    // Leaving the old node and the old property set comes before mpAgent is replaced, since
    // mpAgent is the only way here to the old agent's properties.
    if (Node* pNode = GetNode())
        pNode->RemoveListener(this);
    // Callbacks are removed only when the agent really changes. Binding the same agent again
    // leaves them on its set, and the loop below then adds ones that IsEqual counts as equal.
    if (mpAgent && mpAgent != agent)
        if (PropertySet* pOld = mpAgent->GetAgentProps())
            pOld->RemoveAllCallbacks(static_cast<void*>(this));
    mpAgent = agent;
    // Everything worked out from the old agent's placement is stale now, so all four are marked,
    // even when the new agent is null.
    mbTransformDirty = true;
    mbFrustumDirty = true;
    mbViewDirty = true;
    mbProjectionDirty = true;
    if (!agent)
        return;
    if (agent->mpNode)
        agent->mpNode->AddListener(this);
    // Has to be set before the callbacks run: the FX colour cases of ApplyKey send their values to
    // mpScene. For the same reason mpAgent is set earlier still, as SetPushed and FindSceneAgent
    // reach the scene through it.
    mpScene = agent->mpScene;
    if (PropertySet* pProps = agent->GetAgentProps())
    {
        for (CameraKey key : kBindOrder)
        {
            // CameraModuleDefaults writes no reverb handle, so this key can be missing where the
            // others have a default.
            if (key == eKey_AudioReverbOverride && !pProps->HasKey(KeySymbol(key), true))
                continue;
            pProps->AddKeyCallback(KeySymbol(key), new CameraKeyCallback(this, key));
        }
        // Runs this camera's callbacks once, so its fields take the current values now and not at
        // the next change of a key.
        pProps->CallAllCallbacks(static_cast<void*>(this));
    }
    // Needed even after the callbacks, because ApplyKey forwards a colour value only when it
    // differs from the stored one. If the camera already holds opacity 0.5 and the key says 0.5,
    // the new scene hears of it only through this call.
    ApplyFXColorToScene(mpScene.Get(), mbSceneFXOwner);
    LinkIntoList();
}

// Sends the stored colour state in one go and records whether this camera feeds the scene's colour
// from now on. Disabling only drops that role; the values last sent stay in the scene.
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

// Spends a one-shot request: the flag is set by the "FX Delay Motion Blur" key, and both key and
// flag go back to false here, so that the same request does not count twice.
void Camera::ConsumeDelayMotionBlur()
{
    if (!mbFXDelayMotionBlur)
        return;
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    if (pProps)
    {
        const Symbol& key = KeySymbol(eKey_DelayMotionBlur);
        // The true value may sit in a set other than the agent's own. It is cleared where it is
        // stored, because a false written only to the agent's set would leave the owner's value
        // standing; the agent's set is the fallback when no owner is found.
        Handle<PropertySet> owner = pProps->FindKeyOwner(key, true);
        PropertySet* pOwner = GetPropertySetOf(owner);
        (pOwner ? pOwner : pProps)->SetKeyValue(key, false);
    }
    // The key's callback may be deferred: the request is spent now either way.
    mbFXDelayMotionBlur = false;
}

void Camera::SetPushed(bool pushed)
{
    // Applying the key again with the same value must not push the camera twice, so only a change
    // goes through.
    if (pushed == mbPushed)
        return;
    // Recorded before the scene is looked up, so without a scene the flag still changes but no
    // push or removal follows.
    mbPushed = pushed;
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return;
    if (pushed)
        pScene->PushCamera(this);
    else
        pScene->RemoveCamera(this);
}

// Returns null when the camera has no agent, the agent no scene, or the scene no agent of that
// name; callers can store the result without telling these apart.
Ptr<Agent> Camera::FindSceneAgent(const String& name) const
{
    Scene* pScene = mpAgent ? mpAgent->GetScene() : nullptr;
    if (!pScene)
        return nullptr;
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(name));
    return pInfo ? pInfo->mpAgent : Ptr<Agent>();
}

// Empty when the key's name matched no agent at the time it was applied.
Ptr<Agent> Camera::GetAudioListenerOverride() const
{
    return Ptr<Agent>(mpAudioListenerOverride.Get());
}

Ptr<Agent> Camera::GetAudioPlayerOriginOverride() const
{
    return Ptr<Agent>(mpAudioPlayerOriginOverride.Get());
}

// The single entry for key values: index, pointer and type are checked here, and every cast below
// relies on it. A value that fails is dropped without a report and the old setting stays.
void Camera::ApplyKey(int32_t keyIndex, const void* pValue, MetaClassDescription* pType)
{
    if (keyIndex < 0 || keyIndex >= eKey_Count || !pValue || !Accepts(kKeys[keyIndex].mKind, pType))
        return;
    // Each is read only when the key is of that kind. Reading unconditionally would take a float
    // out of a one-byte bool or out of a String object.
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
        // The new set replaces the old one whole, so a name missing from it is no longer excluded
        // and an empty set excludes nobody.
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
        // The three FX colour cases share a pattern: nothing happens on an equal value, a change
        // is stored, and it is passed on only while this camera owns the scene's colour. Otherwise
        // it waits for ApplyFXColorToScene.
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
        // A radius that does not stay below the outer one is ignored, not pulled in. With an outer
        // radius of 0.6, 0.3 is taken and 0.8 leaves the old value. The outer radius counts as it
        // stands now, so the order in which the two keys arrive matters.
        if (radius < mFXRadialBlurOuterRadius)
            mFXRadialBlurInnerRadius = radius;
        break;
    }
    case eKey_RadialBlurOutRadius:
    {
        const float radius = ClampFloat(f, 0.0f, 1.0f);
        // The mirror of the inner test, also strict: equal radii are refused, which keeps a gap
        // between inner and outer once there is one.
        if (radius > mFXRadialBlurInnerRadius)
            mFXRadialBlurOuterRadius = radius;
        break;
    }
    case eKey_RadialBlurTint: mFXRadialBlurTint = *static_cast<const Color*>(pValue); break;
    case eKey_RadialBlurTintIntensity: mFXRadialBlurTintIntensity = ClampFloat(f, 0.0f, 2.0f); break;
    // Only negative values are cut off; there is no upper limit, unlike the two intensities.
    case eKey_RadialBlurScale: mFXRadialBlurScale = f < 0.0f ? 0.0f : f; break;
    case eKey_MotionBlurEnabled: mbFXMotionBlurEnabled = on; break;
    case eKey_MotionBlurIntensity: mFXMotionBlurIntensity = f; break;
    case eKey_MotionBlurMoveThresholdEnabled: mbFXMotionBlurMoveThresholdEnabled = on; break;
    case eKey_MotionBlurMoveThreshold: mFXMotionBlurMoveThreshold = f; break;
    case eKey_MotionBlurRotThresholdEnabled: mbFXMotionBlurRotThresholdEnabled = on; break;
    case eKey_MotionBlurRotThreshold: mFXMotionBlurRotThreshold = f; break;
    // Stays set until ConsumeDelayMotionBlur spends it or the key is set to false.
    case eKey_DelayMotionBlur: mbFXDelayMotionBlur = on; break;
    case eKey_AudioListenerOverride:
        mpAudioListenerOverride.Clear();
        // The name is resolved once, now. If no agent matches, the override stays empty, and an
        // agent that gets this name later is not picked up until the key is applied again.
        mpAudioListenerOverride = FindSceneAgent(*static_cast<const String*>(pValue)).Get();
        break;
    case eKey_AudioPlayerOriginOverride:
        mpAudioPlayerOriginOverride.Clear();
        mpAudioPlayerOriginOverride = FindSceneAgent(*static_cast<const String*>(pValue)).Get();
        break;
    // Read through the common base, as Accepts has checked only that the value is some handle.
    case eKey_AudioReverbOverride: mhAudioReverbOverride = *static_cast<const HandleBase*>(pValue); break;
    case eKey_AudioReverbSnapshotOverride:
    {
        // Filled as a local first, so a reader that fails halfway cannot leave a partly written
        // name in the camera; the earlier override is then kept.
        SceneSoundEventName name;
        if (pType == GetMetaClassDescription<String>())
            name.mEventName = Symbol(*static_cast<const String*>(pValue));
        else if (!sSoundEventReader || !sSoundEventReader(pValue, pType, name))
            break;
        mAudioReverbSnapshotOverride = name;
        break;
    }
    // SetAgent binds no callback for these three keys, and a direct call with one of them changes
    // nothing.
    case eKey_DOFType:
    case eKey_DOFBlurStrength:
    case eKey_ExcludeFromAutoDirector:
    case eKey_Count: break;
    }
}
