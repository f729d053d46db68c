/*
 * Chooses which lights of a group shade one object directly and which are folded into spherical
 * harmonics (SH), then packs the outcome as a block of shader parameters. Evaluate has
 * GatherLights rank the group's lights, turns the point lights into slot weights and stores the
 * choice in the LightGroupInstance. BuildLightParameters reads the slots, SH entries and extra
 * lights back from that instance, so a change in the group reaches the block only after another
 * Evaluate. PointFalloff serves both stages: it scores lights in the first and weighs SH light in
 * the second.
 */
#include "render/frame/LightGroupEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/device/RenderDevice.h"
#include "render/frame/LightInstance.h"
#include "scene/LightGroupInstance.h"
#include "scene/SceneLights.h"

namespace LightGroupEvaluation
{
namespace
{
// Block offsets, in floats.
constexpr int32_t kAttenuationA = 0x000 / 4;
constexpr int32_t kAttenuationB = 0x010 / 4;
// Per-light values are stored by component: one row of four floats holds the same value for four
// lights, so X, Y and Z at the same lane make up one position.
constexpr int32_t kPositionX = 0x020 / 4;
constexpr int32_t kPositionY = 0x030 / 4;
constexpr int32_t kPositionZ = 0x040 / 4;
// Nine coefficients of r, g, b, a take 9 * 16 = 0x90 bytes, so the SH ends exactly where
// kSHMinimum starts: 0x050 + 0x090 = 0x0E0.
constexpr int32_t kSH = 0x050 / 4;
constexpr int32_t kSHMinimum = 0x0E0 / 4;
constexpr int32_t kShadowDirection = 0x0F0 / 4;
constexpr int32_t kWrapScale = 0x100 / 4;
constexpr int32_t kWrapOffset = 0x110 / 4;
constexpr int32_t kToonOpacity = 0x120 / 4;
constexpr int32_t kAmbientOcclusion = 0x130 / 4;
constexpr int32_t kDiffuseAlpha = 0x140 / 4;
constexpr int32_t kSlot0Diffuse = 0x150 / 4;
constexpr int32_t kSlot0Specular = 0x160 / 4;
constexpr int32_t kRimDirection = 0x170 / 4;
constexpr int32_t kRimColour = 0x180 / 4;
// Diffuse, specular and rim each take three rows (red, green, blue), 0x30 bytes apiece; the writer
// reaches green and blue by adding 4 and 8 floats.
constexpr int32_t kDiffuseR = 0x190 / 4;
constexpr int32_t kSpecularR = 0x1C0 / 4;
constexpr int32_t kRimR = 0x1F0 / 4;
constexpr int32_t kRimWrap = 0x220 / 4;
constexpr int32_t kRimOcclusion = 0x230 / 4;
constexpr int32_t kProbeLuminance = 0x240 / 4;
constexpr int32_t kReflection = 0x250 / 4;
// The last row ends at 0x270, so a block must hold at least 156 floats.
constexpr int32_t kLightmapSpecular = 0x260 / 4;

// These factors make a light with no wrap sum to its own value in its own direction. For value 1
// along z: sh[0] = 4/17, sh[2] = 8/17 and sh[6] = 2.5/17; weighted by the polynomials 1, z = 1 and
// 3z² - 1 = 2 they give 17/17.
constexpr float kK0 = 4.0f / 17.0f;
constexpr float kK1 = 12.0f / 17.0f;
constexpr float kK2 = 60.0f / 17.0f;
constexpr float kK3 = 5.0f / 17.0f;
constexpr float kK4 = 15.0f / 17.0f;

// Alpha counts too: a black colour with a non-zero alpha is not zero, and GatherLights keeps such
// a light.
bool IsZero(const Color& c)
{
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f && c.a == 0.0f;
}

// A vector shorter than about 1e-10 comes back as it is, since dividing by a zero length would put
// NaN into the block. This happens when a light sits on the object's centre.
Vector3 NormalizedOrRaw(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v / std::sqrt(lengthSquared);
}

// Key lights first, then higher scores; list order keeps ties. Lists are short (a group's
// lights): an insertion sort, without the buffer a stable sort would allocate.
void Order(std::vector<LightCandidate>& list)
{
    // Strict on both tests, so equal entries never pass each other. Scores 5, 1 (key) and 9 end up
    // as 1 (key), 9, 5.
    auto before = [](const LightCandidate& a, const LightCandidate& b) {
        if (a.mbKey != b.mbKey)
            return a.mbKey;
        return a.mScore > b.mScore;
    };
    for (size_t i = 1; i < list.size(); ++i)
    {
        // A copy, because the shifting below overwrites this entry's place.
        const LightCandidate c = list[i];
        size_t j = i;
        for (; j > 0 && before(c, list[j - 1]); --j)
            list[j] = list[j - 1];
        list[j] = c;
    }
}

// The same for the filled slots.
template <class Before>
void OrderSlots(LightGroupInstance::LightSlot* pFirst, LightGroupInstance::LightSlot* pEnd, Before before)
{
    // Needs at least one slot in the range, as pFirst + 1 is formed before the test; the callers
    // pass two or more.
    for (LightGroupInstance::LightSlot* p = pFirst + 1; p < pEnd; ++p)
    {
        const LightGroupInstance::LightSlot slot = *p;
        LightGroupInstance::LightSlot* q = p;
        for (; q > pFirst && before(slot, q[-1]); --q)
            *q = q[-1];
        *q = slot;
    }
}

Color Scaled(const Color& c, float s)
{
    return Color(c.r * s, c.g * s, c.b * s, c.a * s);
}

// The block's SH, with the per-channel minimum of every colour folded in.
struct SHAccumulator
{
    float* mpBlock;
    // Views the block as [coefficient][channel], so row k starts at float 20 + 4k.
    float (*Coefficients())[4] { return reinterpret_cast<float(*)[4]>(mpBlock + kSH); }
    void NoteColour(const Color& c)
    {
        // The minimum starts at the zero left by the block's memset, so only a negative channel
        // can lower it.
        float* minimum = mpBlock + kSHMinimum;
        minimum[0] = std::min(minimum[0], c.r);
        minimum[1] = std::min(minimum[1], c.g);
        minimum[2] = std::min(minimum[2], c.b);
        minimum[3] = std::min(minimum[3], c.a);
    }
    void AddDirectional(const Vector3& direction, const Color& c, float wrap)
    {
        SHAddDirectionalLight(Coefficients(), direction, c, wrap);
        NoteColour(c);
    }
    void AddConstant(const Color& c)
    {
        float* l00 = mpBlock + kSH;
        l00[0] += c.r;
        l00[1] += c.g;
        l00[2] += c.b;
        l00[3] += c.a;
        NoteColour(c);
    }
};

// Gives the terms of a linear falloff a + b * distance. With distances 2 and 10 the range is 8, a
// = 1.25 and b = -0.125: the sum is 1 at distance 2 and 0 at distance 10. Below the minimum
// distance it exceeds 1.
void Attenuation(const LightInstance& light, float& a, float& b)
{
    const float maxDistance = light.mMaxDistance;
    const float range = maxDistance - light.mMinDistance;
    // Tested before the narrow range, because that branch divides by the maximum distance.
    if (maxDistance <= 0.01f)
    {
        a = b = 0.0f;
    }
    else if (range <= 0.01f)
    {
        // With hardly any range the slope would blow up, so a steep line is used instead: 256 * (1
        // - distance / maximum), which stays above 1 until just short of the maximum distance and
        // is 0 there.
        a = 256.0f;
        b = -256.0f / maxDistance;
    }
    else
    {
        a = 1.0f + light.mMinDistance / range;
        b = -1.0f / range;
    }
}
} // namespace

// The weights add up to 1, so a grey keeps its own level; alpha is ignored.
float Luminance(const Color& c)
{
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}

// Samples the falloff half a radius nearer and half a radius farther than the centre, each share
// lying within 0 to 1. Callers use the mean of the squares. For a light of 2 to 10, distance 8 and
// radius 4: near = 1 - 4/8 = 0.5, far = 1 - 8/8 = 0, mean square 0.125.
void PointFalloff(const LightInstance& light, float distance, float radius, float& nearShare, float& farShare)
{
    float range = light.mMaxDistance - light.mMinDistance;
    if (range <= 0.01f)
        range = 0.01f;
    nearShare = std::max(0.0f, 1.0f - std::max(0.0f, distance - radius * 0.5f - light.mMinDistance) / range);
    farShare = std::max(0.0f, 1.0f - std::max(0.0f, distance + radius * 0.5f - light.mMinDistance) / range);
}

namespace
{
// A light's colour luminance times its intensity and dimmer.
float Brightness(const LightInstance& light)
{
    return Luminance(light.mColor) * light.mIntensity * light.mDimmer;
}
} // namespace

// Sorts the lit lights of the group by type: ranked lists for the kinds that can have many, a
// single pointer for ambient, shadow and lightmap specular. pSlot0 is the light now in the
// instance's first slot, or null.
void GatherLights(LightGroup& group, const Vector3& centre, float radius, const LightInstance* pSlot0, bool legacyLimits,
                  GatheredLights& out)
{
    // Cleared, not replaced: a caller's lists keep their storage between objects.
    out.mPoint.clear();
    out.mDirectional.clear();
    out.mSimple.clear();
    out.mpAmbient = out.mpShadow = out.mpLightmapSpecular = nullptr;
    float ambientDistance = 0.0f;
    float lightmapDistance = 0.0f;
    for (LightInstance* pLight : group.mLights)
    {
        if (!pLight || !pLight->mbTurnedOn || IsZero(pLight->mFinalColor))
            continue;
        LightInstance& light = *pLight;
        const int32_t type = light.mLightType.mLightType;
        // A point-like light whose node has not moved is where it was cached (what
        // GetWorldPosition gives, without the call per object and light).
        const bool pointLike = type != LightType::eDirectional && type != LightType::eDirectionalShadows &&
                               type != LightType::eDirectionalSceneShadows && type <= LightType::eLightmapSpecular;
        const Vector3 position = pointLike && !light.mbNodeChanged ? light.mCachedPosition : light.GetWorldPosition();
        const float distanceSquared = (position - centre).LengthSquared();
        const float distance = std::sqrt(distanceSquared);
        // True when the object's sphere touches the light's reach. PointFalloff uses only half the
        // radius, so a light accepted here can still score 0.
        const bool inRange = distance - radius <= light.mMaxDistance;
        switch (type)
        {
        case LightType::eDirectional: out.mDirectional.push_back({pLight, Brightness(light), light.mbKeyLight}); break;
        case LightType::ePointLight:
            if (inRange)
            {
                float nearShare, farShare;
                PointFalloff(light, distance, radius, nearShare, farShare);
                const float luminance = Brightness(light);
                const float wrap = light.mWrapAround;
                // A negative wrap all but removes the luminance from the score. With shares 1 and
                // 0.5 (mean square 0.625), specular intensity 1 and luminance 2, a wrap of 0
                // scores 0.625 * (1 + 2) = 1.875, while a negative wrap scores 0.625 * (1 + 0.02)
                // = 0.6375.
                const float brightness = wrap < 0.0f ? luminance * 0.01f : wrap + luminance;
                float score = (nearShare * nearShare + farShare * farShare) * 0.5f *
                              ((light.mSpecularIntensity + 1.0f) * 0.5f + brightness);
                // The light already in the first slot is favoured tenfold, so small score changes
                // do not displace it. It still ranks below key lights if it is not one itself.
                if (pLight == pSlot0)
                    score *= 10.0f;
                out.mPoint.push_back({pLight, score, light.mbKeyLight});
            }
            break;
        case LightType::ePointLightSimple:
        case LightType::eLocalAmbientFalloff:
            if (inRange)
                out.mSimple.push_back({pLight, Brightness(light), light.mbKeyLight});
            break;
        case LightType::eLocalAmbient:
            // The nearest wins, and at equal distance the one earlier in the group. There is no
            // range test for this type.
            if (!out.mpAmbient || distanceSquared < ambientDistance)
            {
                out.mpAmbient = pLight;
                ambientDistance = distanceSquared;
            }
            break;
        case LightType::eDirectionalShadows:
        case LightType::ePointShadows:
        // With several shadow lights in the group, the last one listed is taken.
        case LightType::eDirectionalSceneShadows: out.mpShadow = pLight; break;
        case LightType::eLightmapSpecular:
            if (!out.mpLightmapSpecular || distanceSquared < lightmapDistance)
            {
                out.mpLightmapSpecular = pLight;
                lightmapDistance = distanceSquared;
            }
            break;
        default: break;
        }
    }
    Order(out.mPoint);
    Order(out.mDirectional);
    Order(out.mSimple);
    // Done after ordering, so the cut drops the lowest ranked. With at most three point lights
    // left, the fade of the fourth slot in Evaluate never comes into play.
    if (legacyLimits)
    {
        if (out.mPoint.size() > 3)
            out.mPoint.resize(3);
        if (out.mDirectional.size() > 1)
            out.mDirectional.resize(1);
        out.mSimple.clear();
    }
}

// Stores a fresh choice of lights in the instance: slots and weights first, then the slot order,
// then the extra lights. With a null group it assigns empty lists and clears the extra lights.
void Evaluate(LightGroupInstance& instance, LightGroup* pGroup, const Transform& world, float scale)
{
    const Vector3 centre = instance.mBoundingSphere.mCenter * world.mRot + world.mTrans;
    const float radius = instance.mBoundingSphere.mRadius * scale;
    // Scratch lists of this thread, kept between objects (evaluation runs on the main thread).
    thread_local GatheredLights lights;
    thread_local std::vector<LightGroupInstance::Candidate> offers;
    thread_local std::vector<LightInstance*> directional;
    // Needed even though GatherLights clears as well: without a group it is not called, and the
    // previous object's lights would still be here.
    lights.mPoint.clear();
    lights.mDirectional.clear();
    lights.mSimple.clear();
    lights.mpAmbient = lights.mpShadow = lights.mpLightmapSpecular = nullptr;
    if (pGroup)
        GatherLights(*pGroup, centre, radius, instance.mLights[0].mpLight,
                     RenderDevice::GetRenderPrefs().mbLegacyLightLimits, lights);

    // Slot weights: every light taken whole, except that the fourth fades against the next.
    offers.clear();
    int32_t filled = 0;
    const LightCandidate* pPrevious = nullptr;
    const size_t count = lights.mPoint.size();
    for (size_t i = 0; i < count; ++i)
    {
        const LightCandidate& c = lights.mPoint[i];
        float weight = 0.0f;
        if (filled < 4)
        {
            weight = 1.0f;
            // The fade applies only between lights of the same key state; a fourth light that is
            // key, followed by one that is not, keeps its full weight.
            if (filled == 3 && i + 1 < count && lights.mPoint[i + 1].mbKey == c.mbKey)
            {
                // The fourth light's weight is its place between the third and the fifth score, so
                // it reaches 0 just as the fifth catches up and the two can trade places without a
                // jump. Scores 10, 6 and 2 for third, fourth and fifth give (6 - 2) / (10 - 2) =
                // 0.5. If the third has another key state, a score just above the fourth's own
                // stands in for it.
                const float s3 = pPrevious && pPrevious->mbKey == c.mbKey ? pPrevious->mScore : c.mScore + 0.1f;
                const float s5 = lights.mPoint[i + 1].mScore;
                if (s3 - s5 > 0.0f)
                    weight = std::min(1.0f, (c.mScore - s5) / (s3 - s5));
            }
            // A light faded to nothing does not use up the slot, and the next one is tried as the
            // fourth. After a third score of 10, scores 4, 4, 1 give the first 4 a weight of 0 and
            // the second (4 - 1) / (10 - 1) = 0.33.
            if (weight > 1e-6f)
            {
                ++filled;
                pPrevious = &c;
            }
            else
                weight = 0.0f;
        }
        // Lights without a slot are offered too, with weight 0, in rank order.
        offers.push_back({c.mpLight, weight});
    }
    for (const LightCandidate& c : lights.mSimple)
        offers.push_back({c.mpLight, 0.0f});
    instance.AssignLights(offers.data(), int32_t(offers.size()));

    directional.clear();
    for (const LightCandidate& c : lights.mDirectional)
        directional.push_back(c.mpLight);
    instance.AssignSecondaryLights(directional.data(), int32_t(directional.size()));

    // Slot order: by toon priority for toon shading; otherwise slot 0 stays and the rest follow
    // their agents' names, so that the lanes do not swap as scores wobble.
    int32_t slots = 0;
    // Counts the filled slots up to the first empty one; a slot after a gap would not be
    // reordered.
    while (slots < 4 && instance.mLights[slots].mpLight)
        ++slots;
    // Toon ordering may move slot 0 as well, and the light that ends up there is the one
    // GatherLights favours in the next evaluation.
    if (instance.mbToonOrdering && slots >= 2)
        OrderSlots(instance.mLights, instance.mLights + slots, [](const auto& a, const auto& b) {
            return a.mpLight->mToonPriority > b.mpLight->mToonPriority;
        });
    else if (slots >= 3)
        OrderSlots(instance.mLights + 1, instance.mLights + slots, [](const auto& a, const auto& b) {
            return a.mpLight->GetAgentName().GetCRC() < b.mpLight->GetAgentName().GetCRC();
        });

    // BuildLightParameters reads these by the same indices: 0 ambient, 1 shadow, 2 lightmap
    // specular.
    instance.mpExtraLights[0] = lights.mpAmbient;
    instance.mpExtraLights[1] = lights.mpShadow;
    instance.mpExtraLights[2] = lights.mpLightmapSpecular;
    // Set on each evaluation of an instance with a baked entry, whether or not its lights differ
    // from before.
    if (instance.HasBakedEntry())
        instance.mbLightsChanged = true;
}

// Adds the light to all four channels by running the single-channel version on each; existing
// coefficients are kept.
void SHAddDirectionalLight(float sh[9][4], const Vector3& d, const Color& col, float wrap)
{
    const float c[4] = {col.r, col.g, col.b, col.a};
    for (int32_t ch = 0; ch < 4; ++ch)
    {
        float channel[9] = {};
        SHAddDirectionalLight(channel, d, c[ch], wrap);
        for (int32_t k = 0; k < 9; ++k)
            sh[k][ch] += channel[k];
    }
}

// Adds one light to nine coefficients, ordered 1, y, z, x, xy, yz, 3z² - 1, xz, x² - y². The
// direction points towards the light and should have unit length, as the last five terms use its
// squares and products.
void SHAddDirectionalLight(float sh[9], const Vector3& d, float value, float wrap)
{
    const float band1 = value * kK1 * (2.0f / 3.0f - wrap / 6.0f);
    // Wrap flattens the lobe: at wrap 1 this is 0 and the five quadratic terms vanish, while sh[0]
    // rises from 4/17 to 6/17 of the value and the linear band falls from 8/17 to 6/17.
    const float t = 0.25f - 0.25f * wrap;
    sh[0] += value * kK0 * (1.0f + 0.5f * wrap);
    sh[1] += band1 * d.y;
    sh[2] += band1 * d.z;
    sh[3] += band1 * d.x;
    sh[4] += value * kK2 * t * d.x * d.y;
    sh[5] += value * kK2 * t * d.y * d.z;
    sh[6] += value * kK3 * t * (3.0f * d.z * d.z - 1.0f);
    sh[7] += value * kK2 * t * d.x * d.z;
    sh[8] += value * kK4 * t * (d.x * d.x - d.y * d.y);
}

// Same layout as the full block, with the constant SH coefficient alone filled, so each light lane
// reads as black.
void BuildAmbientOnlyParameters(float* pBlock, const Color& ambient)
{
    std::memset(pBlock, 0, kBlockBytes);
    pBlock[kSH + 0] = ambient.r;
    pBlock[kSH + 1] = ambient.g;
    pBlock[kSH + 2] = ambient.b;
    pBlock[kSH + 3] = ambient.a;
}

// Fills the block from the instance's current choice. The block is cleared first, so skipped slots
// and absent extra lights read as zero; features is only added to, so the caller sets its starting
// value.
void BuildLightParameters(float* pBlock, uint32_t& features, const LightGroupInstance& instance,
                          const LightEnvironment& environment)
{
    std::memset(pBlock, 0, kBlockBytes);
    SHAccumulator sh{pBlock};
    const Vector3 centre = instance.mBoundingSphere.mCenter * environment.mWorld;
    const float radius = instance.mBoundingSphere.mRadius;
    // On a lightmapped object only lights marked as dynamic there give diffuse, SH or local
    // ambient light. Specular and rim are not held back by this.
    auto allowed = [&](const LightInstance& light) { return !environment.mbLightmapped || light.mbDynamicOnLightMap; };
    uint32_t bits = 0;

    LightInstance* pRim = nullptr;
    Color rimColour(0.0f, 0.0f, 0.0f, 0.0f);
    float rimBest = 0.0f;
    for (int32_t s = 0; s < 4; ++s)
    {
        const LightGroupInstance::LightSlot& slot = instance.mLights[s];
        if (!slot.mpLight || slot.mbTransitionFinished)
            continue;
        LightInstance& light = *slot.mpLight;
        // Lanes run backwards: slot 0 is written to the last float of each row, slot 3 to the
        // first.
        const int32_t lane = 3 - s;
        const Vector3 position = light.GetWorldPosition();
        Attenuation(light, pBlock[kAttenuationA + lane], pBlock[kAttenuationB + lane]);
        pBlock[kPositionX + lane] = position.x;
        pBlock[kPositionY + lane] = position.y;
        pBlock[kPositionZ + lane] = position.z;
        const float wrap = light.mWrapAround;
        // Together these remap the cosine as (cosine + wrap) / (1 + wrap). With wrap 0.5 a cosine
        // of 1 stays 1 and one of -0.5 becomes 0.
        pBlock[kWrapScale + lane] = 1.0f / (1.0f + wrap);
        pBlock[kWrapOffset + lane] = wrap / (1.0f + wrap);
        pBlock[kToonOpacity + lane] = light.mToonOpacity;
        pBlock[kAmbientOcclusion + lane] = light.mAmbientOcclusion;
        pBlock[kRimWrap + lane] = light.mRimWrapAround + 1.0f;
        pBlock[kRimOcclusion + lane] = std::clamp(light.mRimOcclusion + 1.0f, 1.0f, 2.0f);

        // The slot weight scales diffuse, specular and rim alike, so a fading fourth light dims in
        // all three.
        const Color col = Scaled(light.mFinalColor, slot.mWeight);
        Color diffuse(0.0f, 0.0f, 0.0f, 0.0f);
        // Colour correction alone also switches the diffuse feature on, even when the diffuse
        // intensity leaves the colour black.
        if (allowed(light) && (light.mDiffuseIntensity > 1e-6f || light.mColorCorrection > 1e-6f))
        {
            diffuse = Scaled(col, light.mDiffuseIntensity);
            bits |= kFeatureDiffuse;
        }
        Color specular(0.0f, 0.0f, 0.0f, 0.0f);
        if (light.mSpecularIntensity > 1e-6f)
        {
            specular = Scaled(col, light.mSpecularIntensity);
            bits |= kFeatureSpecular;
        }
        Color rim(0.0f, 0.0f, 0.0f, 0.0f);
        if (light.mRimIntensity > 1e-6f)
        {
            rim = Scaled(col, light.mRimIntensity);
            bits |= kFeatureRim;
            // Any key light outranks the others for the single rim light: a key at intensity 0.2
            // ranks 1000.2 against 5 for a plain light of intensity 5. Equal ranks keep the
            // earlier slot.
            const float rank = light.mRimIntensity + (light.mbKeyLight ? 1000.0f : 0.0f);
            if (!pRim || rank > rimBest)
            {
                pRim = &light;
                rimColour = rim;
                rimBest = rank;
            }
        }
        pBlock[kDiffuseAlpha + lane] = diffuse.a;
        pBlock[kDiffuseR + lane] = diffuse.r;
        pBlock[kDiffuseR + 4 + lane] = diffuse.g;
        pBlock[kDiffuseR + 8 + lane] = diffuse.b;
        pBlock[kSpecularR + lane] = specular.r;
        pBlock[kSpecularR + 4 + lane] = specular.g;
        pBlock[kSpecularR + 8 + lane] = specular.b;
        pBlock[kRimR + lane] = rim.r;
        pBlock[kRimR + 4 + lane] = rim.g;
        pBlock[kRimR + 8 + lane] = rim.b;
        if (s == 0)
        {
            // Copies r, g, b, a as four consecutive floats, so Color must keep that layout. Slot 0
            // is also kept whole here because the lanes hold no specular alpha.
            std::memcpy(pBlock + kSlot0Diffuse, &diffuse, sizeof(float) * 4);
            std::memcpy(pBlock + kSlot0Specular, &specular, sizeof(float) * 4);
        }
        // A partly taken light gives the rest of itself to the SH.
        if (slot.mWeight < 1.0f)
        {
            // With weight 0.5 and diffuse intensity 0.8, the slot draws 0.4 of the colour and the
            // SH receives the other 0.4.
            const Vector3 toLight = position - centre;
            float nearShare, farShare;
            PointFalloff(light, toLight.Length(), radius, nearShare, farShare);
            if ((nearShare * nearShare + farShare * farShare) * 0.5f > 0.0f && allowed(light) &&
                light.mDiffuseIntensity > 1e-6f)
            {
                sh.AddDirectional(NormalizedOrRaw(toLight), Scaled(col, (1.0f - slot.mWeight) * light.mDiffuseIntensity),
                                  wrap);
                bits |= kFeatureSH;
            }
        }
    }
    if (pRim)
    {
        const Vector3 direction = NormalizedOrRaw(pRim->GetWorldPosition() - centre);
        pBlock[kRimDirection + 0] = direction.x;
        pBlock[kRimDirection + 1] = direction.y;
        pBlock[kRimDirection + 2] = direction.z;
        pBlock[kRimDirection + 3] = pRim->mRimWrapAround + 1.0f;
        pBlock[kRimColour + 0] = rimColour.r;
        pBlock[kRimColour + 1] = rimColour.g;
        pBlock[kRimColour + 2] = rimColour.b;
        pBlock[kRimColour + 3] = std::clamp(pRim->mRimOcclusion + 1.0f, 1.0f, 2.0f);
    }

    for (const LightGroupInstance::SHLightEntry& entry : instance.mSHLights)
    {
        if (!entry.mpLight || entry.mbTransitionFinished)
            continue;
        LightInstance& light = *entry.mpLight;
        const Vector3 toLight = light.GetWorldPosition() - centre;
        float nearShare, farShare;
        PointFalloff(light, toLight.Length(), radius, nearShare, farShare);
        const float w = (nearShare * nearShare + farShare * farShare) * 0.5f;
        if (w <= 0.0f || !(light.mDiffuseIntensity > 1e-6f) || !allowed(light))
            continue;
        const Color col = Scaled(light.mFinalColor, w * light.mDiffuseIntensity);
        const int32_t type = light.mLightType.mLightType;
        // Only point lights keep a direction; other types in this list, such as a local ambient
        // with falloff, light all sides evenly.
        if (type == LightType::ePointLight || type == LightType::ePointLightSimple)
            sh.AddDirectional(NormalizedOrRaw(toLight), col, light.mWrapAround);
        else
            sh.AddConstant(col);
        bits |= kFeatureSH;
    }
    // Directional lights have no position, so no falloff is applied to them.
    for (const LightGroupInstance::SHLightEntry& entry : instance.mSecondarySHLights)
    {
        if (!entry.mpLight || entry.mbTransitionFinished)
            continue;
        LightInstance& light = *entry.mpLight;
        if (!(light.mDiffuseIntensity > 1e-6f) || !allowed(light))
            continue;
        // Towards the light (it sits behind its forward axis), as a point light's direction.
        sh.AddDirectional(-light.GetWorldDirection(), Scaled(light.mFinalColor, light.mDiffuseIntensity), light.mWrapAround);
        bits |= kFeatureSH;
    }

    // Probe coefficients are added as they are, without going through the accumulator, so they
    // leave the per-channel minimum untouched.
    if (const Color* probe = environment.mpProbeSH)
    {
        float(*coefficients)[4] = sh.Coefficients();
        for (int32_t k = 0; k < 9; ++k)
        {
            const Color& c = probe[k];
            const float l = Luminance(c);
            const float s = environment.mProbeSaturation;
            // Saturation blends between grey and the full colour before the tint. For colour (1,
            // 0, 0) the luminance is 0.3, and at saturation 0.5 red becomes 0.7 * 0.5 + 0.3 = 0.65
            // and green -0.3 * 0.5 + 0.3 = 0.15.
            coefficients[k][0] += ((c.r - l) * s + l) * environment.mProbeTint.r * environment.mProbeIntensity;
            coefficients[k][1] += ((c.g - l) * s + l) * environment.mProbeTint.g * environment.mProbeIntensity;
            coefficients[k][2] += ((c.b - l) * s + l) * environment.mProbeTint.b * environment.mProbeIntensity;
            coefficients[k][3] += c.a;
            if (k < 4)
                pBlock[kProbeLuminance + k] = l * environment.mProbeIntensity;
        }
        bits |= kFeatureSH;
    }
    if (LightInstance* pLight = instance.mpExtraLights[2])
    {
        const Vector3 position = pLight->GetWorldPosition();
        pBlock[kLightmapSpecular + 0] = position.x;
        pBlock[kLightmapSpecular + 1] = position.y;
        pBlock[kLightmapSpecular + 2] = position.z;
        pBlock[kLightmapSpecular + 3] = pLight->mSpecularIntensity * pLight->mIntensity;
    }
    if (LightInstance* pLight = instance.mpExtraLights[1])
    {
        const Vector3 direction = pLight->mLightType.mLightType == LightType::ePointShadows
                                      ? NormalizedOrRaw(pLight->GetWorldPosition() - centre)
                                      : pLight->GetWorldDirection();
        pBlock[kShadowDirection + 0] = direction.x;
        pBlock[kShadowDirection + 1] = direction.y;
        pBlock[kShadowDirection + 2] = direction.z;
    }
    // A copy, so the local ambient light adds to the environment's ambient for this object only.
    Color ambient = environment.mAmbient;
    if (const LightInstance* pLight = instance.mpExtraLights[0]; pLight && allowed(*pLight))
    {
        ambient.r += pLight->mFinalColor.r;
        ambient.g += pLight->mFinalColor.g;
        ambient.b += pLight->mFinalColor.b;
        ambient.a += pLight->mFinalColor.a;
    }
    sh.AddConstant(ambient);

    // The product is clamped at 0 before the root, as a negative tint or intensity would give NaN.
    // A tint of 0.25 at intensity 1 and scale 2 gives 0.5 * 2 = 1.
    const float tint[3] = {environment.mReflectionTint.r, environment.mReflectionTint.g, environment.mReflectionTint.b};
    for (int32_t c = 0; c < 3; ++c)
        pBlock[kReflection + c] =
            std::sqrt(std::max(0.0f, tint[c] * environment.mReflectionIntensity)) * environment.mReflectionScale;
    // Finds the smallest power of two that covers the mip count, at least 1: a count of 8 gives 3,
    // 9 gives 4, and 0 or 1 gives 1. The limit of 31 keeps the shift within a 32-bit int.
    int32_t mipBits = 1;
    while (mipBits < 31 && (1 << mipBits) < environment.mReflectionMipCount)
        ++mipBits;
    pBlock[kReflection + 3] = float(mipBits);
    features |= bits;
}
} // namespace LightGroupEvaluation
