/*
 * Holds the fixed tables of effect features, effect types, quality levels and render features, and
 * the operations on feature sets built on them. InitializeTables parses the text rows once into
 * descriptors with ready-made masks; the reductions, the name builder and FindFeature read those
 * descriptors and so need it to have run. A whole set numbers static features 0 to 46 and dynamic
 * ones from 47, while a dynamic set on its own counts from 0, and the conversion functions move
 * between the two. ReduceStaticFeatures and ReduceDynamicFeatures bring a request down to what an
 * effect supports, and the remaining functions translate between sets and names.
 */
#include "render/device/R3EffectTables.h"

#include <cctype>
#include <cstring>
#include <string>

namespace
{
// One feature as written in the source; its position in kFeatureRows is its bit number.
// InitializeTables turns the lists into sets.
struct FeatureRow
{
    const char* macro;
    const char* suffix;
    // The feature is dropped unless the static set holds these bits. Both reductions test them
    // against static features, so the rows list numbers below 47.
    const char* required; // feature bits, comma separated
    // Dynamic features this one switches on, in whole-set numbers: "47,48" is stored as dynamic
    // bits 0 and 1. Numbers below 47 have no place here, because 47 is subtracted from them.
    const char* adds;
    // Bit n set means that the feature is dropped at quality level n; VAR_SHADOW has 1u << 1 and
    // so goes at level 1.
    uint32_t excludedQualities;
    // The same scheme by platform number, read when dynamic features are reduced.
    uint32_t excludedPlatforms;
};

// The order is part of the data. The lists below and in kEffectRows refer to rows by number,
// preload packs store the same bit numbers, and the first 47 rows are the static features. A row
// put in the middle would shift the meaning of all that follow.
const FeatureRow kFeatureRows[kEffectFeatureCount] = {
    {"KESTRUNE_TOOL", "_TOOL", "", "", 0, 0},
    {"SKINNING_ON", "_SKN", "", "", 0, 0},
    {"SKINNING_SINGLE", "_1SKN", "1", "", 0, 0},
    {"BUMP_TEXTURE", "_NM", "", "47", 0, 0},
    {"EMISSIVE_TEXTURE", "_EM", "", "", 0, 0},
    {"ENV_TEXTURE", "_ENV", "", "", 0, 0},
    {"DETAIL_TEXTURE", "_DM", "", "", 0, 0},
    {"DETAIL_BUMP_TEXTURE", "_DNM", "", "", 0, 0},
    {"TOON_DETAIL", "_TDM", "", "", 0, 0},
    {"SHARP_DETAIL_TEXTURE", "_SDM", "", "", 0, 0},
    {"SPECULAR_COLOR_TEXTURE", "_SM", "", "", 0, 0},
    {"MESH_AMBIENT_OCCLUSION", "_AO", "", "", 0, 0},
    {"SUBSURFACE_SCATTERING", "_SSS", "", "", 0, 0},
    {"SPECULAR_GLOSS", "_GLOSS", "", "", 0, 0},
    {"LGT_TEXTURE", "_LM", "", "", 0, 0},
    {"STATIC_SHADOW_TEXTURE", "_SSM", "", "", 0, 0},
    {"MESH_GBUFFER_GLOW", "_GLOW", "", "", 0, 0},
    {"TOON_ENV", "_TENV", "", "", 0, 0},
    {"TOON_LIGHTING", "_TLGHT", "", "", 0, 0},
    {"CARTOON_OUTLINE", "_OUT", "", "", 0, 0},
    {"SCREEN_SPACE_UV", "_SSUV", "", "", 0, 0},
    {"VERTEX_COLOR", "_VC", "", "", 0, 0},
    {"SOFT_DEPTH_TEST", "_SOFTZ", "", "57", 0, 0},
    {"PARTICLE_FACING", "_FACE", "", "", 0, 0},
    {"PARTICLE_FACING_3D", "_FACE3D", "", "", 0, 0},
    {"PARTICLE_SMOOTH_ANIMATION", "_SMOOTH", "", "", 0, 0},
    {"PARTICLE_VERTEX_TEXTURE", "_VTEX", "", "", 0, 0},
    {"PARTICLE_ROTATION_3D", "_R3D", "", "", 0, 0},
    {"PARTICLE_ROTATION_3D_TEXTURE", "_R3DTX", "26,27", "", 0, 0},
    {"POST_LEVELS", "_LEVELS", "", "", 0, 0},
    {"POST_RADIAL_BLUR", "_RADIAL", "", "", 0, 0},
    {"POST_TONEMAP", "_TONE", "", "", 0, 0},
    {"POST_TONEMAP_INTENSITY", "_TINT", "", "", 0, 0},
    {"POST_TONEMAP_FILMIC", "_FILM", "", "", 0, 0},
    {"POST_TONEMAP_RGB", "_FILMRGB", "", "", 0, 0},
    {"POST_TONEMAP_DOF", "_TONEDOF", "", "", 0, 0},
    {"POST_VIGNETTE_TINT", "_VTINT", "", "", 0, 0},
    {"POST_DEPTH_OF_FIELD_1X", "_DOF1", "", "", 0, 0},
    {"POST_DEPTH_OF_FIELD_2X", "_DOF2", "", "", 0, 0},
    {"POST_DEPTH_OF_FIELD_3X", "_DOF3", "", "", 0, 0},
    {"POST_NEW_DEPTH_OF_FIELD", "_NEWDOF", "", "", 0, 0},
    {"POST_NEW_DEPTH_OF_FIELD_DEBUG", "_NEWDOFDEBUG", "", "", 0, 0},
    {"DOF_VIGNETTE", "_VDOF", "", "", 0, 0},
    {"BRUSH_OUTLINE", "_BOUT", "", "", 0, 0},
    {"BRUSH_DEPTH_OF_FIELD", "_BDOF", "", "", 0, 0},
    {"BRUSH_QUALITY_0", "_BQ0", "", "", 0, 0},
    {"BRUSH_QUALITY_1", "_BQ1", "", "", 0, 0},
    {"VAR_DIFFUSE_LIGHT", "_DIFF", "", "", 0, 0},
    {"VAR_SPECULAR_LIGHT", "_SPEC", "", "47", 0, 0},
    {"VAR_SH", "_SH", "", "", 0, 0},
    {"VAR_RIM_LIGHT", "_RIM", "13", "47,48", 0, 0},
    {"MESH_SPECULAR_ENVIRONMENT", "_SENV", "3,13", "47,48", 0, 0},
    {"VAR_SHADOW", "_SHADOW", "", "", 1u << 1, 0},
    {"VAR_FOG", "_FOG", "", "", 0, 0},
    {"VAR_COLOR_CORRECTION", "_CC", "", "", 0, 0},
    {"VAR_CLIP_PLANE", "_CLIP", "", "", 0, 0},
    {"ALPHA_TEST", "_ATST", "", "", 0, 0},
    {"VAR_ALPHA", "_A", "", "", 0, 0},
    {"MESH_BRUSH", "_BRUSH", "", "", 0, 1u << kEffectPlatformVita},
    {"VAR_PCF_SAMPLE", "_PCF", "", "", 0, 0},
    {"VAR_SHARP_SHADOWS", "_SHARP", "", "", 0, 0},
    {"VAR_OUTPUT_DEPTH", "_ODEPTH", "", "", 0, 0},
    {"VAR_LINEAR_DEPTH_FETCH", "_LINZ", "", "", 0, 0},
    {"VAR_FRAMEBUFFER_FETCH", "_FBFETCH", "", "", 0, 0},
    {"VAR_LINEAR_DEPTHFETCH_BLEND", "_LDFETCHB", "", "56,57", 0, 0},
};

// One effect type as written in the source. Several types can share a shader file and differ by
// macro, and the two lists bound what the reductions let through.
struct EffectRow
{
    const char* name;
    const char* file;
    const char* macro;
    const char* allowed;   // bits and ranges, comma separated
    const char* allowedQ1; // added at quality level 1
};

// The index is the effect type, which preload packs store, so the order matters here too. Types 1
// and 2 share the name "Particle"; type 2 allows a narrower set, without 22, 53 and 54.
const EffectRow kEffectRows[kEffectTypeCount] = {
    {"Mesh", "NormalMap3Lights.fx", nullptr, "0-15,17-22,47-54,56,57,64", "58"},
    {"Particle", "Particle.fx", nullptr, "22-28,47,53,54,56,61,63,64", ""},
    {"Particle", "Particle.fx", nullptr, "23-28,47,56,61,63,64", ""},
    {"SceneSimple", "SceneSimple.fx", nullptr, "1,2,21,55,57", ""},
    {"SceneSimple_Texture", "SceneSimple.fx", "DIFFUSE_TEXTURE", "1,2,21,55,57", ""},
    {"ScenePreZ", "ScenePreZ.fx", nullptr, "1,2,56", ""},
    {"ForceLinearDepth", "ForceLinearDepth.fx", nullptr, "1,2,56,57", ""},
    {"SceneGlow", "SceneGlow.fx", nullptr, "1,2,4,56,57", ""},
    {"SceneShadowMap", "SceneShadowMap.fx", nullptr, "1,2,56", ""},
    {"SceneGBuffer", "SceneGBuffer.fx", nullptr, "1,2,16,19,56-58,61", ""},
    {"SceneToonOutline", "SceneToonOutline.fx", nullptr, "1,2,53,54,56,57", ""},
    {"SceneToonOutline2", "SceneToonOutline2.fx", nullptr, "1,2,52-54,56,57", ""},
    {"SceneToonOutline2_GBuffer", "SceneGBuffer.fx", "CARTOON_OUTLINE2", "1,2,58", ""},
    {"SceneVelocity", "SceneVelocity.fx", nullptr, "1,2,56", ""},
    {"FX_GlowPrepare", "ScreenSpaceFX/FullScreenGlowPrepare.fx", nullptr, "", ""},
    {"FX_Glow", "ScreenSpaceFX/FullScreenGlow.fx", nullptr, "", ""},
    {"FX_DepthOfFieldPrepare", "ScreenSpaceFX/FullScreenDepthOfFieldPrepare.fx", nullptr, "", ""},
    {"FX_GaussianBlur", "ScreenSpaceFX/FullScreenGaussianBlur.fx", nullptr, "", ""},
    {"FX_GaussianBlur_Glow", "ScreenSpaceFX/FullScreenGaussianBlur.fx", "BLUR_SCALE_ALPHA", "", ""},
    {"FX_GaussianBlur_Outline", "ScreenSpaceFX/FullScreenGaussianBlur.fx", "BLUR_OUTLINE", "", ""},
    {"FX_BlurUp", "ScreenSpaceFX/FullScreenBlurUp.fx", nullptr, "", ""},
    {"FX_MotionBlur", "ScreenSpaceFX/FullScreenMotionBlur.fx", nullptr, "", ""},
    {"FX_PostColor", "ScreenSpaceFX/FullScreenPostColor.fx", nullptr, "29-40", ""},
    {"DynamicLightMap", "NormalMap3Lights.fx", "DIFFUSE_LIGHT_ONLY", "1-3,21,52", ""},
    {"FX_RadialBlur", "ScreenSpaceFX/FullScreenRadialBlur.fx", nullptr, "", ""},
    {"FX_FXAA", "ScreenSpaceFX/FullScreenFXAA.fx", nullptr, "", ""},
    {"FX_SMAA_EdgeDetect", "ScreenSpaceFX/FullScreenSMAA.fx", "SMAA_EDGE_DETECT", "", ""},
    {"FX_SMAA_BlendWeight", "ScreenSpaceFX/FullScreenSMAA.fx", "SMAA_BLEND_WEIGHT", "", ""},
    {"FX_SMAA_Final", "ScreenSpaceFX/FullScreenSMAA.fx", "SMAA_NEIGHBORHOOD_BLENDING", "", ""},
    {"FX_CreateBufferRGBM", "ScreenSpaceFX/FullScreenCreateBufferRGBM.fx", nullptr, "", ""},
    {"FX_CreateLinearDepth", "ScreenSpaceFX/FullScreenCreateLinearDepth.fx", nullptr, "", ""},
    {"FX_LinearDownSampleDepth", "ScreenSpaceFX/FullScreenDownSampleDepth.fx", "LINEAR_DEPTH", "", ""},
    {"FX_DownSampleDepth", "ScreenSpaceFX/FullScreenDownSampleDepth.fx", nullptr, "", ""},
    {"FX_OcclusionFilter", "ScreenSpaceFX/FullScreenOcclusionFilter.fx", nullptr, "60", ""},
    {"FX_Null", "ScreenSpaceFX/FullScreenNull.fx", nullptr, "", ""},
    {"FX_Copy", "ScreenSpaceFX/FullScreenCopy.fx", nullptr, "", ""},
    {"FX_CompositeAlpha", "ScreenSpaceFX/FullScreenCompositeAlpha.fx", nullptr, "", ""},
    {"FX_CompositeQuarter", "ScreenSpaceFX/FullScreenCompositeQuarter.fx", nullptr, "", ""},
    {"FX_CreateOutlineSrc", "ScreenSpaceFX/FullScreenCreateOutlineSrc.fx", nullptr, "", ""},
    {"FX_CreateOutline", "ScreenSpaceFX/FullScreenCreateOutline.fx", nullptr, "", ""},
    {"FX_BrushOutline", "ScreenSpaceFX/FullScreenBrushOutline.fx", nullptr, "42-44", ""},
    {"FX_BrushOutline_Simple", "ScreenSpaceFX/FullScreenBrushOutline.fx", "BRUSH_SIMPLE", "42-44", ""},
    {"FX_BrushOffsetApply", "ScreenSpaceFX/FullScreenBrushOffsetApply.fx", nullptr, "45,46", ""},
    {"FX_BrushOutlineBlurPrepare", "ScreenSpaceFX/FullScreenBrushOutlineBlurPrepare.fx", nullptr, "", ""},
    {"FX_BrushOutlineBlur", "ScreenSpaceFX/FullScreenBrushOutlineBlur.fx", nullptr, "", ""},
    {"SceneText", "SceneText.fx", "DIFFUSE_TEXTURE", "1,2,21,55,57", ""},
    {"SceneSimple_Texture_AlphaOnly", "SceneSimple_Texture_AlphaOnly.fx", "DIFFUSE_TEXTURE", "1,2,21,55,57", ""},
    {"DirectionalLightShadow", "DirectionalLightShadow.fx", nullptr, "59,60,62,63", ""},
    {"DirectionalLightShadow_High", "DirectionalLightShadow.fx", "SHADOW_QUALITY_HIGH", "59,60,62,63", ""},
    {"ProjectedTextureShadow", "DirectionalLightShadow.fx", "PROJECTED_TEXTURE_SHADOW", "60,62,63", ""},
    {"ProjectedTextureColor", "DirectionalLightShadow.fx", "PROJECTED_TEXTURE_COLOR", "62,63", ""},
    {"FX_CreateOutlineSrcQuarter", "ScreenSpaceFX/FullScreenCreateOutlineSrcQuarter.fx", nullptr, "", ""},
    {"DebugMipUsage_Tool", "DebugMipUsage_Tool.fx", nullptr, "1,2", ""},
    {"BakeObjectNormals_Tool", "BakeObjectNormals_Tool.fx", nullptr, "3", ""},
    {"BakeTangentNormals_Tool", "BakeTangentNormals_Tool.fx", nullptr, "", ""},
    {"FX_NewDepthOfFieldPrepare", "ScreenSpaceFX/FullScreenNewDepthOfFieldPrepare.fx", nullptr, "", ""},
    {"FX_NewDepthOfFieldPrepareHalf", "ScreenSpaceFX/FullScreenNewDepthOfFieldPrepareHalf.fx", nullptr, "", ""},
    {"FX_NewDepthOfFieldPrepareAndMerge", "ScreenSpaceFX/FullScreenNewDepthOfFieldPrepareAndMerge.fx", nullptr, "", ""},
    {"FX_DepthOfFieldBlurH1x", "ScreenSpaceFX/FullScreenDepthOfFieldBlurH.fx", nullptr, "", ""},
    {"FX_DepthOfFieldBlurV1x", "ScreenSpaceFX/FullScreenDepthOfFieldBlurV.fx", nullptr, "", ""},
    {"FX_DepthOfFieldBlurH2x2", "ScreenSpaceFX/FullScreenDepthOfFieldBlurFarH.fx", "DOF_FAR_BLUR_2x", "", ""},
    {"FX_DepthOfFieldBlurV2x2", "ScreenSpaceFX/FullScreenDepthOfFieldBlurFarV.fx", "DOF_FAR_BLUR_2x", "", ""},
    {"FX_DepthOfFieldBlurH2x4", "ScreenSpaceFX/FullScreenDepthOfFieldBlurFarH.fx", "DOF_FAR_BLUR_4x", "", ""},
    {"FX_DepthOfFieldBlurV2x4", "ScreenSpaceFX/FullScreenDepthOfFieldBlurFarV.fx", "DOF_FAR_BLUR_4x", "", ""},
};

// The position is the render feature's number: GetPreloadFeatures asks RenderQuality for 6,
// "brush", and 0, "normalmap", by number, so reordering the names would break that match.
const char* const kRenderFeatureNames[kRenderFeatureCount] = {
    "normalmap", "shadows", "shadowshq", "dof", "glow", "motionblur", "brush", "lowresalpha", "lineardepth",
    "shadowlineardepth", "particlelineardepth"};

R3EffectFeatureDesc sFeatures[kEffectFeatureCount];
// Filled in at compile time, so FindQuality works before InitializeTables has run.
R3EffectQualityDesc sQualities[kEffectQualityCount] = {{"R3_TECH_HIGH", "_QHI"}, {"R3_TECH_LOW", "_QLO"}};
R3EffectDesc sEffects[kEffectTypeCount];
R3EffectFeatureSet sStaticMask;
// In whole-set numbering, bits 47 and up, unlike an R3EffectDynamicFeatureSet, which starts at 0.
R3EffectFeatureSet sDynamicMask;
bool sR3EffectTablesInitialized = false;

// Calls set(bit) for each bit of a list such as "1-3,21,52".
template <class F>
void ForEachListedBit(const char* list, F&& set)
{
    // "1-3,21,52" calls set with 1, 2, 3, 21 and 52, and an empty list calls nothing. Lists must
    // be made of numbers, '-' and ',': a letter would leave p where it is and the loop would not
    // end.
    const char* p = list;
    while (*p)
    {
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        long last = first;
        p = end;
        if (*p == '-')
        {
            last = std::strtol(p + 1, &end, 10);
            p = end;
        }
        for (long bit = first; bit <= last; ++bit)
            set(static_cast<int32_t>(bit));
        if (*p == ',')
            ++p;
    }
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // tolower is defined for unsigned char values and EOF, so a char that may be negative is cast
    // first.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view WithoutExtension(std::string_view text)
{
    // Cuts at the last dot, so "a.b.c" keeps "a.b"; text without a dot comes back whole.
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(0, dot);
}

// Copies at most room - 1 characters, ends them with a zero and returns the count without it: room
// 4 and "_SKN" give "_SK" and 3. With no room nothing is written, not even the zero. Callers add
// up the returned counts to find where the next piece goes.
int32_t CopyBounded(char* out, int32_t room, const char* text)
{
    if (room <= 0)
        return 0;
    int32_t n = 0;
    while (n < room - 1 && text[n])
    {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
    return n;
}
} // namespace

namespace R3EffectTables
{
void InitializeTables()
{
    // Later calls return here, so the descriptors stay fixed after the first run. The flag is not
    // locked; the first call has to finish before other threads read the tables.
    if (sR3EffectTablesInitialized)
        return;
    sStaticMask = R3EffectFeatureSet();
    sDynamicMask = R3EffectFeatureSet();
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
        (bit < kEffectStaticFeatureCount ? sStaticMask : sDynamicMask).Set(bit);
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
    {
        const FeatureRow& row = kFeatureRows[bit];
        R3EffectFeatureDesc& desc = sFeatures[bit];
        desc.macro = row.macro;
        desc.suffix = row.suffix;
        ForEachListedBit(row.required, [&](int32_t b) { desc.required.Set(b); });
        // Rows use whole-set numbers while adds is a dynamic set, hence the shift by 47.
        ForEachListedBit(row.adds, [&](int32_t b) { desc.adds.Set(b - kEffectStaticFeatureCount); });
        desc.excludedQualities = row.excludedQualities;
        desc.excludedPlatforms = row.excludedPlatforms;
        desc.dynamic = bit >= kEffectStaticFeatureCount ? 1 : 0;
    }
    for (int32_t type = 0; type < kEffectTypeCount; ++type)
    {
        const EffectRow& row = kEffectRows[type];
        R3EffectDesc& desc = sEffects[type];
        desc = R3EffectDesc();
        desc.name = row.name;
        desc.nameLength = static_cast<int32_t>(std::strlen(row.name));
        desc.file = row.file;
        desc.macro = row.macro;
        ForEachListedBit(row.allowed, [&](int32_t b) { desc.allowed.Set(b); });
        // Level 1 is the one level with extra features of its own: Mesh gains 58 there and does
        // not allow it at level 0.
        ForEachListedBit(row.allowedQ1, [&](int32_t b) { desc.allowedAtQuality[1].Set(b); });
        // Both lists are merged and split for each level in advance, which leaves the reductions
        // with a plain AND against one mask.
        for (int32_t q = 0; q < kEffectQualityCount; ++q)
        {
            R3EffectFeatureSet combined = desc.allowed;
            for (int32_t w = 0; w < 3; ++w)
                combined.mWords[w] |= desc.allowedAtQuality[q].mWords[w];
            desc.staticMask[q] = ToStaticFeatures(combined);
            desc.dynamicMask[q] = ToDynamicFeatures(combined);
        }
    }
    // Set last, so IsInitialized answers true after the tables are filled.
    sR3EffectTablesInitialized = true;
}

bool IsInitialized()
{
    return sR3EffectTablesInitialized;
}

// The index is used unchecked here and in the getters below, so callers keep it within the table.
// Effect and feature descriptors have their contents once InitializeTables has run.
const R3EffectDesc& GetEffectDesc(int32_t type)
{
    return sEffects[type];
}

const char* GetEffectName(int32_t type)
{
    return sEffects[type].name;
}

const R3EffectFeatureDesc& GetFeatureDesc(int32_t bit)
{
    return sFeatures[bit];
}

const R3EffectQualityDesc& GetQualityDesc(int32_t level)
{
    return sQualities[level];
}

const R3EffectFeatureSet& GetStaticMask()
{
    return sStaticMask;
}

const R3EffectFeatureSet& GetDynamicMask()
{
    return sDynamicMask;
}

// Finds the effect whose name is the longest prefix of the given one, ignoring case, so full
// variant names can be passed in. "SceneSimple_Texture_SKN" first matches "SceneSimple" with 11
// characters, then "SceneSimple_Texture" with 19, and the latter wins. It reads kEffectRows and so
// works before InitializeTables; -1 means that no name fits.
int32_t FindEffect(std::string_view name)
{
    int32_t best = -1;
    int32_t bestLength = 0;
    for (int32_t type = 0; type < kEffectTypeCount; ++type)
    {
        const char* effect = kEffectRows[type].name;
        const std::string_view effectName(effect);
        // Equal lengths are skipped as well, so of two types with the same name the lower number
        // is returned: "Particle" gives 1.
        if (effectName.size() > name.size() || static_cast<int32_t>(effectName.size()) <= bestLength)
            continue;
        if (EqualsNoCase(name.substr(0, effectName.size()), effectName))
        {
            best = type;
            bestLength = static_cast<int32_t>(effectName.size());
        }
    }
    return best;
}

R3EffectStaticFeatureSet ToStaticFeatures(const R3EffectFeatureSet& set)
{
    R3EffectStaticFeatureSet out;
    out.mWords[0] = set.mWords[0];
    // Bits 32 to 46 are the low 15 bits of the second word, a mask of 0x7FFF; the dynamic features
    // start right above them and must not leak in.
    out.mWords[1] = set.mWords[1] & ((1u << (kEffectStaticFeatureCount - 32)) - 1u);
    return out;
}

R3EffectDynamicFeatureSet ToDynamicFeatures(const R3EffectFeatureSet& set)
{
    R3EffectDynamicFeatureSet out;
    // Shifts the numbering down by 47: whole-set bit 56 becomes dynamic bit 9.
    for (int32_t j = 0; j < kEffectDynamicFeatureCount; ++j)
        if (set.Test(kEffectStaticFeatureCount + j))
            out.Set(j);
    return out;
}

// The inverse of ToStaticFeatures and ToDynamicFeatures: static bits stay in place and dynamic bit
// j returns to 47 + j. Bits above 46 in the static set are masked off, so they cannot pass for
// dynamic features.
R3EffectFeatureSet Combine(const R3EffectStaticFeatureSet& staticSet, const R3EffectDynamicFeatureSet& dynamicSet)
{
    R3EffectFeatureSet out;
    out.mWords[0] = staticSet.mWords[0];
    out.mWords[1] = staticSet.mWords[1] & ((1u << (kEffectStaticFeatureCount - 32)) - 1u);
    for (int32_t j = 0; j < kEffectDynamicFeatureCount; ++j)
        if (dynamicSet.Test(j))
            out.Set(kEffectStaticFeatureCount + j);
    return out;
}

void CopyQualitySet(uint32_t& out, uint32_t in)
{
    // Keeps the low two bits and overwrites out; nothing is merged.
    out = in & 3u;
}

// Goes through the bits in ascending order, so equal sets give equal text. An empty set writes
// nothing, not even a terminator, so the caller must have ended the buffer already.
int32_t AppendFeatureSuffixes(char* buffer, int32_t size, const R3EffectFeatureSet& set)
{
    int32_t written = 0;
    for (int32_t bit = 0; bit < kEffectFeatureCount && written < size; ++bit)
        if (set.Test(bit))
            written += CopyBounded(buffer + written, size - written, sFeatures[bit].suffix);
    return written;
}

// Joins effect name, feature suffixes, quality suffix, "_DEBUG" and extra text. Type 0 with
// features 1 and 56 at level 1 with debug gives "Mesh_SKN_ATST_QLO_DEBUG". When the buffer fills
// up, later pieces add nothing, so a cut result is still the beginning of the full name. The
// return value is the length written, which does not tell that it was cut.
int32_t BuildVariantName(char* buffer, int32_t size, int32_t type, const R3EffectFeatureSet& set, int32_t qualityLevel,
                         bool debug, const char* extra)
{
    if (size <= 0)
        return 0;
    // Ends the buffer even if there is no name and none of the optional pieces follows.
    buffer[0] = '\0';
    int32_t written = 0;
    if (sEffects[type].name)
        written += CopyBounded(buffer, size, sEffects[type].name);
    written += AppendFeatureSuffixes(buffer + written, size - written, set);
    // -1 leaves the quality out; other values index sQualities directly.
    if (qualityLevel != -1)
        written += CopyBounded(buffer + written, size - written, sQualities[qualityLevel].suffix);
    if (debug)
        written += CopyBounded(buffer + written, size - written, "_DEBUG");
    if (extra)
        written += CopyBounded(buffer + written, size - written, extra);
    return written;
}

// Keeps the static features that the effect allows at this level and whose own requirements are
// met. Mesh with 2 and 3 but without 1 comes back as just 3, since 2 requires 1. The level indexes
// the masks, so it must be a real one and not -1.
R3EffectStaticFeatureSet& ReduceStaticFeatures(R3EffectStaticFeatureSet& out, int32_t type,
                                               const R3EffectStaticFeatureSet& in, int32_t qualityLevel)
{
    const R3EffectStaticFeatureSet& mask = sEffects[type].staticMask[qualityLevel];
    R3EffectStaticFeatureSet result;
    result.mWords[0] = in.mWords[0] & mask.mWords[0];
    result.mWords[1] = in.mWords[1] & mask.mWords[1];
    bool changed = true;
    // Clearing a feature can leave a lower one, already passed, without its requirement, so the
    // scan starts over after a removal. Each repeat follows a cleared bit, which bounds the loop.
    while (changed)
    {
        changed = false;
        for (int32_t bit = 0; bit < kEffectStaticFeatureCount; ++bit)
        {
            if (!result.Test(bit))
                continue;
            const R3EffectFeatureDesc& feature = sFeatures[bit];
            if ((feature.excludedQualities >> qualityLevel) & 1u || !result.Contains(feature.required))
            {
                result.Clear(bit);
                changed = true;
                break;
            }
        }
    }
    // The work is done on a local copy, so out and in may be the same set.
    out = result;
    return out;
}

// Completes a dynamic request with the features it implies, then cuts it to what effect, level,
// platform and static set permit. The static set is used as passed, so it should already be
// reduced. Mesh with static 3 and an empty request yields dynamic bit 0, because feature 3 adds
// 47.
R3EffectDynamicFeatureSet& ReduceDynamicFeatures(R3EffectDynamicFeatureSet& out, int32_t type,
                                                 const R3EffectStaticFeatureSet& staticFeatures,
                                                 const R3EffectDynamicFeatureSet& in, int32_t qualityLevel,
                                                 int32_t platform)
{
    R3EffectDynamicFeatureSet result = in;
    for (int32_t bit = 0; bit < kEffectStaticFeatureCount; ++bit)
        if (staticFeatures.Test(bit))
            result.mWords[0] |= sFeatures[bit].adds.mWords[0];
    // Tests in and not result, so features that were just added do not add others in turn. A row
    // must therefore list all it brings, as VAR_RIM_LIGHT does by naming 47 beside 48, although 48
    // adds 47 as well.
    for (int32_t j = 0; j < kEffectDynamicFeatureCount; ++j)
        if (in.Test(j))
            result.mWords[0] |= sFeatures[kEffectStaticFeatureCount + j].adds.mWords[0];
    // Comes after the additions, so an implied feature that the effect does not allow is dropped
    // too.
    result.mWords[0] &= sEffects[type].dynamicMask[qualityLevel].mWords[0];
    for (int32_t j = 0; j < kEffectDynamicFeatureCount; ++j)
    {
        if (!result.Test(j))
            continue;
        // One pass is enough, because requirements are looked up in the static set, which does not
        // change here. What a dropped feature added stays: Mesh with static 3 and a request for 50
        // loses 50, as 13 is absent, but keeps 47 and 48.
        const R3EffectFeatureDesc& feature = sFeatures[kEffectStaticFeatureCount + j];
        if ((feature.excludedQualities >> qualityLevel) & 1u ||
            (platform >= 0 && platform < 32 && (feature.excludedPlatforms >> platform) & 1u) ||
            !staticFeatures.Contains(feature.required))
            result.Clear(j);
    }
    out = result;
    return out;
}

// True when reduction would leave the set as it is, so that it can be used directly.
bool IsStaticFeatureSetReduced(int32_t type, const R3EffectStaticFeatureSet& set, int32_t qualityLevel)
{
    R3EffectStaticFeatureSet reduced;
    return ReduceStaticFeatures(reduced, type, set, qualityLevel) == set;
}

// Implied features count as well: Mesh with static 3 and an empty dynamic set is not reduced,
// because 47 is missing.
bool IsDynamicFeatureSetReduced(int32_t type, const R3EffectStaticFeatureSet& staticFeatures,
                                const R3EffectDynamicFeatureSet& set, int32_t qualityLevel, int32_t platform)
{
    R3EffectDynamicFeatureSet reduced;
    return ReduceDynamicFeatures(reduced, type, staticFeatures, set, qualityLevel, platform) == set;
}

// Accepts a suffix with or without its underscore, or a macro name, in either case and with an
// extension: "_SKN", "skn.fx" and "SKINNING_ON" all give 1. It reads sFeatures, so the tables must
// be initialised.
int32_t FindFeature(std::string_view token)
{
    if (!token.empty() && token.front() == '_')
        token.remove_prefix(1);
    token = WithoutExtension(token);
    if (token.empty())
        return -1;
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
        if (EqualsNoCase(token, sFeatures[bit].suffix + 1) || EqualsNoCase(token, sFeatures[bit].macro))
            return bit;
    return -1;
}

// Collects the features named between underscores: "_SKN_ATST.bin" gives bits 1 and 56. Tokens
// that name no feature are passed over, and the result is false when none did. out is cleared
// first, so earlier contents are lost.
bool ParseFeatures(std::string_view text, R3EffectFeatureSet& out)
{
    out = R3EffectFeatureSet();
    text = WithoutExtension(text);
    bool any = false;
    size_t start = 0;
    while (true)
    {
        // Because the text is split at every underscore, a suffix with a second underscore inside
        // could not be found again, and neither are macro names such as SKINNING_ON.
        const size_t underscore = text.find('_', start);
        const std::string_view token =
            text.substr(start, underscore == std::string_view::npos ? std::string_view::npos : underscore - start);
        const int32_t bit = FindFeature(token);
        if (bit >= 0)
        {
            out.Set(bit);
            any = true;
        }
        if (underscore == std::string_view::npos)
            break;
        start = underscore + 1;
    }
    return any;
}

// Recognises a level by the last suffix of a variant name or by its macro given as the whole name:
// "Mesh_SKN_QLO.bin" and "R3_TECH_LOW" both give 1. A suffix after the quality, as in
// "Mesh_QLO_DEBUG", hides it and the answer is -1.
int32_t FindQuality(std::string_view name)
{
    const std::string_view stem = WithoutExtension(name);
    const size_t underscore = stem.rfind('_');
    // The underscore stays in the part, since the quality suffixes are compared with theirs.
    const std::string_view part = underscore == std::string_view::npos ? stem : stem.substr(underscore);
    for (int32_t level = 0; level < kEffectQualityCount; ++level)
        if (EqualsNoCase(part, sQualities[level].suffix) || EqualsNoCase(name, sQualities[level].macro))
            return level;
    return -1;
}

const char* GetRenderFeatureName(int32_t index)
{
    // A number outside the table gives null, so callers check before using the text.
    return index >= 0 && index < kRenderFeatureCount ? kRenderFeatureNames[index] : nullptr;
}

int32_t FindRenderFeature(std::string_view name)
{
    // Needs the whole name to match, so "shadows" is not taken for "shadowshq"; unknown names give
    // -1.
    for (int32_t i = 0; i < kRenderFeatureCount; ++i)
        if (EqualsNoCase(name, kRenderFeatureNames[i]))
            return i;
    return -1;
}
} // namespace R3EffectTables
