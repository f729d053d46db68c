#pragma once
// The light an agent carries ("module_light.prop"). It mirrors the light keys into fields,
// follows the agent's node, sits in the scene's light list and in the light groups its
// "Light Groups" key names, and tells those groups whenever lighting may change: reason 1 for
// colour and intensity, 2 for what can reorder lights (distances, priorities, key and static
// marks, motion), 3 for type and turned-on.
#include <cstdint>

#include "core/Color.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "meta/LightType.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "render/device/BlendMode.h"
#include "render/device/R3Texture.h"
#include "resources/Handle.h"
#include "scene/Node.h"

class Agent;
class Scene;
class PropertySet;

class LightInstance : public NodeListener
{
public:
    ENGINE_POOLED_CLASS(LightInstance)

    // The module's keys, in registration order.
    enum LightKey : int32_t
    {
        eKey_Color,
        eKey_ColorDark,
        eKey_Intensity,
        eKey_IntensityDiffuse,
        eKey_IntensitySpecular,
        eKey_MaxDistance,
        eKey_MinDistance,
        eKey_ShadowMaxDistance,
        eKey_ShadowDistanceFalloff,
        eKey_ShadowCascades,
        eKey_ShadowBias,
        eKey_Dimmer,
        eKey_ColorCorrection,
        eKey_ToonPriority,
        eKey_ToonOpacity,
        eKey_Type,
        eKey_KeyLight,
        eKey_Groups,
        eKey_DynamicOnLightMap,
        eKey_TurnedOn,
        eKey_WrapAround,
        eKey_SpotInnerRadius,
        eKey_SpotOuterRadius,
        eKey_SpotTexture,
        eKey_SpotAlphaMode,
        eKey_SpotAlpha,
        eKey_RenderLayer,
        eKey_SpotTextureTranslate,
        eKey_SpotTextureScale,
        eKey_SpotTextureShear,
        eKey_SpotTextureShearOrigin,
        eKey_SpotTextureRotate,
        eKey_SpotTextureRotateOrigin,
        eKey_AmbientOcclusion,
        eKey_RimIntensity,
        eKey_RimWrapAround,
        eKey_RimOcclusion,
        eKey_Static,
        eKey_Count,
    };

    explicit LightInstance(const Ptr<Agent>& agent);
    ~LightInstance() override;
    LightInstance(const LightInstance&) = delete;
    LightInstance& operator=(const LightInstance&) = delete;

    // The name of key n of the module, in registration order.
    static Symbol GetKeyName(int32_t key);
    // The module's keys and defaults, and its attach step (both installed at start-up by the
    // render objects, which own the module wiring).
    static void RegisterModuleKeys(PropertySet& set);
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // Fills the "LightInstance" step, the module's default writer and the scene's light hooks.
    static void Install();

    void NodeChanged() override;
    // Recomputes the final colour and tells every group named in mGroups.
    void OnChanged(int32_t reason);
    void SetGroups(const Set<Symbol>& groups);

    Vector3 GetWorldPosition();
    Vector3 GetWorldDirection();
    Symbol GetAgentName() const;
    bool CastsShadows() const;
    bool IsDirectional() const;
    bool IsTurnedOn() const { return mbTurnedOn; }
    const Color& GetFinalColor() const { return mFinalColor; }

    // Key setters.
    void SetColor(const Color& c);
    void SetColorDark(const Color& c);
    void SetIntensity(const float& v);
    void SetDiffuseIntensity(const float& v);
    void SetSpecularIntensity(const float& v);
    void SetMaxDistance(const float& v);
    void SetMinDistance(const float& v);
    void SetShadowMaxDistance(const float& v) { mShadowMaxDistance = v; }
    void SetShadowDistanceFalloff(const float& v) { mShadowDistanceFalloff = v; }
    void SetShadowCascades(const int32_t& v);
    void SetShadowBias(const float& v) { mShadowBias = v; }
    void SetDimmer(const float& v);
    void SetColorCorrection(const float& v);
    void SetToonPriority(const float& v);
    void SetToonOpacity(const float& v);
    void SetLightType(const LightType& type);
    void SetKeyLight(const bool& v);
    void SetDynamicOnLightMap(const bool& v);
    void SetTurnedOn(const bool& v);
    void SetWrapAround(const float& v);
    void SetSpotInnerRadius(const float& v);
    void SetSpotOuterRadius(const float& v);
    void SetSpotTexture(const HandleBase& texture) { mhSpotTexture = texture; }
    void SetSpotAlphaMode(const BlendMode& mode) { mSpotAlphaMode = mode; }
    void SetSpotAlpha(const float& v) { mSpotAlpha = v; }
    void SetRenderLayer(const int32_t& v) { mRenderLayer = v; }
    void SetSpotTextureTranslate(const Vector2& v) { mSpotTextureTranslate = v; }
    void SetSpotTextureScale(const Vector2& v) { mSpotTextureScale = v; }
    void SetSpotTextureShear(const Vector2& v) { mSpotTextureShear = v; }
    void SetSpotTextureShearOrigin(const Vector2& v) { mSpotTextureShearOrigin = v; }
    void SetSpotTextureRotate(const float& v) { mSpotTextureRotate = v; }
    void SetSpotTextureRotateOrigin(const Vector2& v) { mSpotTextureRotateOrigin = v; }
    void SetAmbientOcclusion(const float& v);
    void SetRimIntensity(const float& v);
    void SetRimWrapAround(const float& v);
    void SetRimOcclusion(const float& v);
    void SetStatic(const bool& v);

    Quaternion mCachedRotation;
    Vector3 mCachedPosition;
    LightType mLightType = LightType(LightType::ePointLight);
    float mIntensity = 1.0f;
    float mDimmer = 1.0f;
    float mToonPriority = 1.0f;
    float mToonOpacity = 1.0f;
    float mColorCorrection = 0.0f;
    float mDiffuseIntensity = 1.0f;
    float mSpecularIntensity = 1.0f;
    float mRimIntensity = 0.0f;
    float mAmbientOcclusion = 0.0f;
    int32_t mRenderLayer = 0;
    float mSpotInnerRadius = 0.2f;
    float mSpotOuterRadius = 0.9f;
    float mSpotAlpha = 1.0f;
    Handle<R3Texture> mhSpotTexture;
    BlendMode mSpotAlphaMode;
    Vector2 mSpotTextureTranslate = Vector2(0.0f, 0.0f);
    Vector2 mSpotTextureScale = Vector2(1.0f, 1.0f);
    Vector2 mSpotTextureShear = Vector2(0.0f, 0.0f);
    Vector2 mSpotTextureShearOrigin = Vector2(1.0f, 1.0f);
    float mSpotTextureRotate = 0.0f;
    Vector2 mSpotTextureRotateOrigin = Vector2(1.0f, 1.0f);
    bool mbTurnedOn = true;
    bool mbDynamicOnLightMap = false;
    bool mbKeyLight = false;
    bool mbNodeChanged = true;
    bool mbStatic = false;
    Ptr<Agent> mpAgent;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    Color mColorDark = Color(0.0f, 0.0f, 0.0f, 1.0f);
    Color mFinalColor = Color(1.0f, 1.0f, 1.0f, 0.0f);
    float mMaxDistance = 2.0f;
    float mMinDistance = 0.01f;
    float mWrapAround = 0.0f;
    float mRimWrapAround = 0.0f;
    float mRimOcclusion = 0.0f;
    float mShadowMaxDistance = 100.0f;
    float mShadowDistanceFalloff = 0.05f;
    int32_t mShadowCascades = 1;
    float mShadowBias = 0.2f;
    Set<Symbol> mGroups;

private:
    // Stores a value and notifies with the reason; an equal value changes nothing.
    template <class T>
    void StoreNotify(T& field, const T& value, int32_t reason);
    void UpdateFinalColor();
    Scene* GetScene() const;
};

META_DESCRIBED(LightInstance);
