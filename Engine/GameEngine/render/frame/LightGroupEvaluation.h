#pragma once
// Light-group evaluation: which lights of a group reach one lit object (up to four per-pixel
// slots, the rest folded into spherical-harmonic lists, and three special lights), and the
// 624-byte light parameter block the shaders read for it.
#include <cstdint>
#include <vector>

#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Transform.h"
#include "core/Vector.h"

class LightGroup;
class LightGroupInstance;
class LightInstance;

// The per-call input of parameter building; the caller fills it.
struct LightEnvironment
{
    Matrix4 mWorld;
    Color mAmbient = Color(0.0f, 0.0f, 0.0f, 0.0f);
    Color mProbeTint = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mProbeIntensity = 0.0f;
    float mProbeSaturation = 1.0f;
    const Color* mpProbeSH = nullptr; // nine coefficients, or none
    Color mReflectionTint = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mReflectionIntensity = 0.0f;
    int32_t mReflectionMipCount = 0;
    float mReflectionScale = 6.0f;
    // Only lights dynamic on lightmaps give diffuse, SH or ambient light.
    bool mbLightmapped = false;
};

// A light offered to an object, with its score.
struct LightCandidate
{
    LightInstance* mpLight = nullptr;
    float mScore = 0.0f;
    bool mbKey = false;
};

struct GatheredLights
{
    std::vector<LightCandidate> mPoint;
    std::vector<LightCandidate> mDirectional;
    std::vector<LightCandidate> mSimple;
    LightInstance* mpAmbient = nullptr;
    LightInstance* mpShadow = nullptr;
    LightInstance* mpLightmapSpecular = nullptr;
};

namespace LightGroupEvaluation
{
constexpr int32_t kBlockBytes = 624;
constexpr int32_t kBlockFloats = kBlockBytes / 4;

// Feature bits of a block.
constexpr uint32_t kFeatureDiffuse = 1;
constexpr uint32_t kFeatureSpecular = 2;
constexpr uint32_t kFeatureSH = 4;
constexpr uint32_t kFeatureRim = 8;

float Luminance(const Color& c);
// The point-light falloff shares of the sphere's near and far side (both in [0, 1]).
void PointFalloff(const LightInstance& light, float distance, float radius, float& nearShare, float& farShare);
// The group's lights that reach a sphere, sorted key lights first, then by score (list order
// keeps ties); slot0 is the light the object had in slot 0, which keeps its lead.
void GatherLights(LightGroup& group, const Vector3& centre, float radius, const LightInstance* pSlot0,
                  bool legacyLimits, GatheredLights& out);
// Fills the instance's slots, lists and special lights from its group (none: all empty).
void Evaluate(LightGroupInstance& instance, LightGroup* pGroup, const Transform& world, float scale);
// Zero-fills the block (kBlockFloats floats) and writes the instance's lighting; ORs its features.
void BuildLightParameters(float* pBlock, uint32_t& features, const LightGroupInstance& instance,
                          const LightEnvironment& environment);
void BuildAmbientOnlyParameters(float* pBlock, const Color& ambient);
void SHAddDirectionalLight(float sh[9][4], const Vector3& direction, const Color& colour, float wrap);
void SHAddDirectionalLight(float sh[9], const Vector3& direction, float value, float wrap);
} // namespace LightGroupEvaluation
