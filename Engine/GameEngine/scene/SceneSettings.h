#pragma once
// The scene's settings that follow keys of the scene agent's property set: one table entry per
// key (name, value kind, rule, render-dirty mask) and one slot per key in the storage of its
// kind. The renderer and the sound code read the values by key name or by slot.
#include <cstdint>

#include "core/Color.h"
#include "core/Vector.h"
#include "resources/Handle.h"

class Scene;

enum SceneValueKind : uint8_t
{
    eSceneValue_Float,
    eSceneValue_Bool,
    eSceneValue_Color,
    eSceneValue_Vector3,
    eSceneValue_Int,      // int32, or the int32 value of an enum
    eSceneValue_Handle,
    eSceneValue_String,
    eSceneValue_ReverbPreset,
    eSceneValue_BankArray,
};

enum SceneKeyRule : uint8_t
{
    eSceneRule_Store,          // stored; an equal value changes nothing
    eSceneRule_Notify,         // stored when changed, then the mask is announced
    eSceneRule_NotifyLightEnv, // the light environment is made first, then as Notify
    eSceneRule_ClampZero,      // below 0 becomes 0 (each component of a vector)
    eSceneRule_ClampEpsilon,   // below 0.000001 becomes 0.000001; stored only when different
    eSceneRule_Sign,           // stored as "below 0" (three bools for a vector)
    // Keys with their own effect on the scene.
    eSceneRule_ActiveCamera,
    eSceneRule_WalkBoxes,
    eSceneRule_FootstepWalkBoxes,
    eSceneRule_RenderPriority,
    eSceneRule_ExcludeFromSave,
    eSceneRule_TimeScale,
    eSceneRule_InputEnabled,
    eSceneRule_Preloadable,
    eSceneRule_AudioListener,
    eSceneRule_AudioPlayerOrigin,
    eSceneRule_AudioLevel, // mSlot is the level's index
    eSceneRule_SnapshotSuite,
    eSceneRule_ReverbDefinition,
    eSceneRule_AudioReverb,
    eSceneRule_AudioEventBanks,
};

struct SceneKeyDesc
{
    const char* mpName;
    SceneValueKind mKind;
    SceneKeyRule mRule;
    uint32_t mMask;
    bool mbPresentOnly; // bound only when the key exists at binding time
    int32_t mSlot;      // index in the storage of its kind (or the audio level index)
};

// Every scene key, in table order.
const SceneKeyDesc* GetSceneKeyTable(int32_t& count);
// The entry of a key name, null when it is not a scene key.
const SceneKeyDesc* FindSceneKey(const char* name);

struct SceneSettings
{
    static constexpr int32_t kMaxFloats = 72;
    static constexpr int32_t kMaxBools = 48;
    static constexpr int32_t kMaxColors = 12;
    static constexpr int32_t kMaxVectors = 16;
    static constexpr int32_t kMaxInts = 4;
    static constexpr int32_t kMaxHandles = 8;

    SceneSettings();

    float GetFloat(const char* key) const;
    bool GetBool(const char* key) const;
    // The same by the key's entry (from FindSceneKey, null allowed): for callers that resolve a
    // name once and ask every frame.
    float GetFloat(const SceneKeyDesc* key) const;
    bool GetBool(const SceneKeyDesc* key) const;
    Color GetColor(const char* key) const;
    Vector3 GetVector3(const char* key) const;
    int32_t GetInt(const char* key) const;
    // The handle a handle key holds; null for any other key.
    const HandleBase* GetHandle(const char* key) const;
    // For sign vectors: component 0..2.
    bool GetSign(const char* key, int32_t component) const;

    float mFloats[kMaxFloats];
    bool mBools[kMaxBools];
    Color mColors[kMaxColors];
    Vector3 mVectors[kMaxVectors];
    int32_t mInts[kMaxInts];
    HandleBase mHandles[kMaxHandles];
    // The camera's colour override.
    bool mbColorOverride = false;
    Color mColorOverrideTint;
    float mColorOverrideOpacity = 0.0f;
};

// Engine-wide values the scene keys write and the sound code reads.
namespace SceneAudio
{
enum Level : int32_t
{
    eLevel_Master,
    eLevel_Voice,
    eLevel_SFX,
    eLevel_Music,
    eLevel_Ambient,
    eLevel_Count,
};
float GetLevel(int32_t level);
void SetLevel(int32_t level, float value);
int32_t GetReverbPreset();
void SetReverbPreset(int32_t preset);
void Reset();
} // namespace SceneAudio

// The render quality's feature switches live with the renderer; until it installs its query,
// no feature is enabled.
using RenderFeatureQuery = bool (*)(int32_t feature);
void SetRenderFeatureQuery(RenderFeatureQuery query);
bool IsRenderFeatureEnabled(int32_t feature);
