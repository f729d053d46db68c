/*
 * Keeps the fixed tables that number the shader parameters (buffers first, then samplers) and the
 * named values inside the buffers, and packs chosen parameters into small groups for drawing.
 * R3EffectParameters::Initialize turns the tables into descriptions and default floats, which the
 * name lookups and AllocateFor read, so it has to run before them. A group is one block of words
 * from a caller's heap: an entry for each parameter, then the data words the entries point at by
 * offset. The setters and Bind methods fill those words with textures, plain floats or an
 * R3EffectParameterBuffer plus offset, and GetParameter and TouchResources read them back by kind.
 */
#include "render/device/R3EffectParameters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/LinearHeap.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderThread.h"

namespace
{
// One parameter buffer. The size counts floats, not bytes: code that copies or allocates
// multiplies it by four.
struct BufferRow
{
    const char* name;
    int32_t size;
};
// The row number is the buffer's id. kValues, FillDefaults and the parameter masks use these
// numbers directly, so a row moved or inserted here shifts all of them. The sizes must also cover
// the furthest value in kValues: in buffer 0 the last value sits at float 107, hence 108.
const BufferRow kBuffers[kEffectBufferCount] = {
    {"BufferCamera", 108},  // 0
    {"BufferScene", 16},  // 1
    {"BufferObject", 32},  // 2
    {"BufferLights", 156},  // 3
    {"BufferTexture", 24},  // 4
    {"BufferMaterial", 36},  // 5
    {"BufferSkinning", 768},  // 6
    {"BufferSkinning_Low", 336},  // 7
    {"BufferOutline", 12},  // 8
    {"BufferShadow", 56},  // 9
    {"BufferParticle", 4},  // 10
    {"BufferSimple", 12},  // 11
    {"BufferPost", 184},  // 12
    {"BufferBrush", 20},  // 13
};

// One sampler parameter. The anisotropic figure is only carried into the sampler's description by
// Initialize; buffers get -1 there, so 0 and 1 always mean a sampler.
struct SamplerRow
{
    const char* name;
    int32_t anisotropic;
};
// The row number is the sampler's slot, and its parameter id is kEffectBufferCount + slot.
// BindFromTable and GetTypeMask index their tables by the same slot, so the order here is shared
// with whoever fills those tables.
const SamplerRow kSamplers[kEffectSamplerCount] = {
    {"Sampler_sDiffuseMap", 1},
    {"Sampler_sDetailMap", 1},
    {"Sampler_sNormalMap", 1},
    {"Sampler_sDetailNormalMap", 1},
    {"Sampler_sSpecularMap", 0},
    {"Sampler_sEmissiveTextureMap", 0},
    {"Sampler_sReflectionMap", 0},
    {"Sampler_sLightMap", 0},
    {"Sampler_sStaticShadowMap", 0},
    {"Sampler_sCartoonLightingMap", 0},
    {"Sampler_sShadowMap", 0},
    {"Sampler_sProjectedMap", 0},
    {"Sampler_sBrushNormalMap", 1},
    {"Sampler_sAmbientOcclusionMap", 0},
    {"Sampler_sBrushNearMap", 0},
    {"Sampler_sBrushFarMap", 0},
    {"Sampler_sEnvironmentMap", 0},
    {"Sampler_sRenderTargetMap", 0},
    {"Sampler_sRenderTargetHDRMap", 0},
    {"Sampler_sDepthBufferMap", 0},
    {"Sampler_sLinearDepthMap", 0},
    {"Sampler_sAlphaMeshLinearDepth", 0},
    {"Sampler_sGBuffer0Map", 0},
    {"Sampler_sGBuffer1Map", 0},
    {"Sampler_sOcclusionMap", 0},
    {"Sampler_sDofBlur1xMap", 0},
    {"Sampler_sDofBlur2xMap", 0},
    {"Sampler_sDofBlur3xMap", 0},
    {"Sampler_NewDepthOfField", 0},
    {"Sampler_NewDepthOfFieldHalf", 0},
    {"Sampler_NewDofNearH", 0},
    {"Sampler_NewDofNearV", 0},
    {"Sampler_NewDofFarH1x", 0},
    {"Sampler_NewDofFarV1x", 0},
    {"Sampler_NewDofFarH2x", 0},
    {"Sampler_NewDofFarV2x", 0},
    {"Sampler_sSMAAAreaLookup", 0},
    {"Sampler_sSMAASearchLookup", 0},
    {"Sampler_sRandomLookup", 0},
    {"Sampler_sDebugMipUsageMap", 0},
    {"Sampler_sFxaaConsole360TexExpBiasNegOne", 0},
    {"Sampler_sFxaaConsole360TexExpBiasNegTwo", 0},
    {"Sampler_sPostInput0", 0},
    {"Sampler_sPostInput1", 0},
    {"Sampler_sPostInput2", 0},
    {"Sampler_sPostInput3", 0},
    {"Sampler_sPostInput4", 0},
    {"Sampler_sPostInput5", 0},
    {"Sampler_sPostInput6", 0},
    {"Sampler_sPostInput7", 0},
    {"Sampler_sParticlePositionMap", 0},
    {"Sampler_sParticleOrientationMap", 0},
    {"Sampler_sParticleColorMap", 0},
    {"Sampler_sParticleRotation3DMap", 0}
};

// One named value inside a buffer. The offset counts floats from the buffer's start, and type is
// an index into kTypeSize (2 is one float, 5 is four, 6 is sixteen). An arrayCount of 0 means a
// single value: sWorldMatrix, type 5 with count 3, takes 4 * 3 = 12 floats, so sPrevWorldMatrix
// starts at 12.
struct ValueRow
{
    int32_t buffer;
    const char* name;
    int32_t type;
    int32_t arrayCount;
    int32_t offset;
    int32_t precision;
};
// In buffer order, ascending offset.
const ValueRow kValues[kEffectValueCount] = {
    {0, "sViewProjectionMatrix", 6, 0, 0, 2},
    {0, "sTransposeViewZ", 5, 0, 16, 2},
    {0, "sCameraParams", 5, 0, 20, 2},
    {0, "sCameraPosition", 4, 0, 24, 2},
    {0, "sSharpDetailFilter", 2, 0, 27, 1},
    {0, "sViewport", 5, 0, 28, 2},
    {0, "sBackbufferParams", 5, 0, 32, 2},
    {0, "sInvGameSize", 3, 0, 36, 2},
    {0, "sCameraFilterSize", 3, 0, 38, 2},
    {0, "sProjectionMatrix", 6, 0, 40, 2},
    {0, "sViewMatrix", 6, 0, 56, 2},
    {0, "sInvViewMatrix", 6, 0, 72, 2},
    {0, "sPrevViewProjectionMatrix", 6, 0, 88, 2},
    {0, "sUnprojectDepthParam", 3, 0, 104, 2},
    {0, "sExposure", 2, 0, 106, 1},
    {0, "sInvExposure", 2, 0, 107, 1},
    {1, "sColorPlaneColor", 5, 0, 0, 1},
    {1, "sFogColor", 5, 0, 4, 1},
    {1, "sShadowColor", 4, 0, 8, 1},
    {1, "sBrushMipBias", 2, 0, 11, 1},
    {1, "sFogParams", 3, 0, 12, 1},
    {1, "sHDRRange", 2, 0, 14, 1},
    {2, "sWorldMatrix", 5, 3, 0, 2},
    {2, "sPrevWorldMatrix", 5, 3, 12, 2},
    {2, "sObjectBrushNearDetailBias", 2, 0, 24, 1},
    {2, "sObjectBrushFarDetailBias", 2, 0, 25, 1},
    {2, "sObjectBrushScale", 2, 0, 26, 1},
    {2, "sObjectBrushScaleByVertex", 2, 0, 27, 1},
    {2, "sRecieveShadowsDoublesided", 2, 0, 28, 1},
    {3, "sLightMinDistance", 5, 0, 0, 1},
    {3, "sLightInvDeltaDistance", 5, 0, 4, 1},
    {3, "sLightPositionX", 5, 0, 8, 2},
    {3, "sLightPositionY", 5, 0, 12, 2},
    {3, "sLightPositionZ", 5, 0, 16, 2},
    {3, "sSHParam0", 5, 0, 20, 1},
    {3, "sSHParam123", 5, 3, 24, 1},
    {3, "sSHParam45678", 5, 5, 36, 1},
    {3, "sSHMin", 5, 0, 56, 1},
    {3, "sLightPrimaryShadowDirection", 4, 0, 60, 2},
    {3, "sLightWrapAroundA", 5, 0, 64, 0},
    {3, "sLightWrapAroundB", 5, 0, 68, 0},
    {3, "sLightToonOpacity", 5, 0, 72, 1},
    {3, "sLightAmbientOcclusion", 5, 0, 76, 1},
    {3, "sLightColorCorrection", 5, 0, 80, 0},
    {3, "sLight0Color", 5, 0, 84, 0},
    {3, "sLight0SpecularColor", 5, 0, 88, 1},
    {3, "sLightPrimaryRimDirection", 4, 0, 92, 1},
    {3, "sLightPrimaryRimWrapAround", 2, 0, 95, 1},
    {3, "sLightPrimaryRimColor", 4, 0, 96, 1},
    {3, "sLightPrimaryRimOcclusion", 2, 0, 99, 1},
    {3, "sLightColorR", 5, 0, 100, 0},
    {3, "sLightColorG", 5, 0, 104, 0},
    {3, "sLightColorB", 5, 0, 108, 0},
    {3, "sLightSpecularColorR", 5, 0, 112, 1},
    {3, "sLightSpecularColorG", 5, 0, 116, 1},
    {3, "sLightSpecularColorB", 5, 0, 120, 1},
    {3, "sLightRimColorR", 5, 0, 124, 1},
    {3, "sLightRimColorG", 5, 0, 128, 1},
    {3, "sLightRimColorB", 5, 0, 132, 1},
    {3, "sLightRimWrapAround", 5, 0, 136, 1},
    {3, "sLightRimOcclusion", 5, 0, 140, 1},
    {3, "sLightReflectionSHParams", 5, 0, 144, 1},
    {3, "sLightReflectionColor", 4, 0, 148, 1},
    {3, "sLightReflectionMipCount", 2, 0, 151, 1},
    {3, "sLightmapSpecularPosition", 4, 0, 152, 1},
    {3, "sLightmapSpecularIntensity", 2, 0, 155, 1},
    {4, "sTextureMatrix0", 5, 0, 0, 2},
    {4, "sTextureMatrix1", 5, 0, 4, 2},
    {4, "sTextureMatrix2", 5, 0, 8, 2},
    {4, "sLightmapMatrix", 5, 0, 12, 2},
    {4, "sShadowmapMatrix", 5, 0, 16, 2},
    {4, "sScaledUVMatrix", 3, 0, 20, 2},
    {4, "sTextureSize0", 3, 0, 22, 2},
    {5, "sVertexColorScale", 2, 0, 0, 1},
    {5, "sVertexColorGamma", 2, 0, 1, 1},
    {5, "sVertexAlpha", 2, 0, 2, 1},
    {5, "sMaterialBumpDepth", 2, 0, 3, 0},
    {5, "sMaterialDiffuseColor", 5, 0, 4, 0},
    {5, "sMaterialAmbientColor", 5, 0, 8, 0},
    {5, "sLightMapColor", 4, 0, 12, 1},
    {5, "sLightMapGamma", 2, 0, 15, 1},
    {5, "sMaterialSpecularColor", 4, 0, 16, 1},
    {5, "sMaterialSpecularIntensity", 2, 0, 19, 1},
    {5, "sMaterialSpecularFactorA", 2, 0, 20, 1},
    {5, "sMaterialSpecularFactorB", 2, 0, 21, 1},
    {5, "sMaterialSpecularToonThreshold", 2, 0, 22, 1},
    {5, "sMaterialSpecularGloss", 2, 0, 23, 1},
    {5, "sMaterialSpecularOnAlpha", 2, 0, 24, 1},
    {5, "sMaterialGlossExponent", 2, 0, 25, 1},
    {5, "sMaterialToonGradientCutoff", 2, 0, 26, 1},
    {5, "sMaterialSoftDepthOpacity", 2, 0, 27, 1},
    {5, "sGlowIntensity", 2, 0, 28, 1},
    {5, "sMaterialRimBumpScale", 2, 0, 29, 1},
    {5, "sMaterialEmissiveIntensity", 2, 0, 30, 1},
    {5, "sAlphaRef", 2, 0, 31, 0},
    {5, "sDetailAlpha", 2, 0, 32, 1},
    {5, "sMaterialShadowIntensity", 2, 0, 33, 1},
    {5, "sMaterialAOIntensity", 2, 0, 34, 1},
    {5, "sMaterialAOFalloff", 2, 0, 35, 1},
    {6, "sSkinningMatrices", 5, 192, 0, 2},
    {7, "sSkinningMatrices", 5, 84, 0, 2},
    {8, "sMaterialSilhouetteColor", 5, 0, 0, 1},
    {8, "sMaterialSilhouetteInvertColor", 5, 0, 4, 1},
    {8, "sMaterialSilhouetteParams", 5, 0, 8, 1},
    {9, "sShadowDirection", 4, 0, 0, 1},
    {9, "sShadowLightIntensity", 2, 0, 3, 1},
    {9, "sShadowLightColor", 5, 0, 4, 1},
    {9, "sShadowGutterColor", 5, 0, 8, 1},
    {9, "sShadowMatrixRow0", 5, 0, 12, 2},
    {9, "sShadowMatrixRow1", 5, 0, 16, 2},
    {9, "sShadowMatrixRow2", 5, 0, 20, 2},
    {9, "sShadowMatrixRow3", 5, 0, 24, 2},
    {9, "sShadowPCFKernel", 5, 4, 28, 1},
    {9, "sShadowTextureMatrix0", 5, 0, 44, 1},
    {9, "sShadowTextureMatrix1", 3, 0, 48, 1},
    {9, "sShadowMapOffset", 3, 0, 50, 2},
    {9, "sShadowMapSize", 3, 0, 52, 2},
    {10, "sTextureSheetParams", 3, 0, 0, 1},
    {10, "sParticlePivotParams", 3, 0, 2, 1},
    {11, "sSimpleColor", 5, 0, 0, 1},
    {11, "sClipPlane", 5, 0, 4, 2},
    {11, "sTextSmoothness", 2, 0, 8, 1},
    {11, "sMipLevel", 2, 0, 9, 1},
    {12, "sFxaaConsoleRcpFrameOpt", 5, 0, 0, 1},
    {12, "sFxaaConsoleRcpFrameOpt2", 5, 0, 4, 1},
    {12, "sFxaaConsole360RcpFrameOpt2", 5, 0, 8, 1},
    {12, "sFxaaConsole360ConstDir", 5, 0, 12, 1},
    {12, "sTonemapParams", 5, 0, 16, 1},
    {12, "sTonemapToeCoeff", 5, 0, 20, 1},
    {12, "sTonemapShoulderCoeff", 5, 0, 24, 1},
    {12, "sTonemapFarToeCoeff", 5, 0, 28, 1},
    {12, "sTonemapFarShoulderCoeff", 5, 0, 32, 1},
    {12, "sTonemapCutoff", 2, 0, 36, 1},
    {12, "sTonemapFarCutoff", 2, 0, 37, 1},
    {12, "sBloomThreshold", 2, 0, 38, 1},
    {12, "sBloomIntensity", 2, 0, 39, 1},
    {12, "sLevelScalar", 2, 0, 40, 1},
    {12, "sLevelAdder", 2, 0, 41, 1},
    {12, "sLevelIntensity", 2, 0, 42, 1},
    {12, "sScreenSpaceDepthOffset", 2, 0, 43, 2},
    {12, "sDepthOfFieldNear", 2, 0, 44, 1},
    {12, "sDepthOfFieldFar", 2, 0, 45, 1},
    {12, "sDepthOfFieldNearRamp", 2, 0, 46, 1},
    {12, "sDepthOfFieldFarRamp", 2, 0, 47, 1},
    {12, "sDepthOfFieldNearMax", 2, 0, 48, 1},
    {12, "sDepthOfFieldFarMax", 2, 0, 49, 1},
    {12, "sDepthOfFieldVignetteMax", 2, 0, 50, 1},
    {12, "sDofResolutionFraction", 2, 0, 51, 1},
    {12, "sDofNearBlurRadiusPixels", 2, 0, 52, 1},
    {12, "sDofInvNearBlurRadiusPixels", 2, 0, 53, 1},
    {12, "sZRange", 2, 0, 54, 1},
    {12, "sDofMaxCocRadiusPixels", 2, 0, 55, 1},
    {12, "sDofFarRadiusRescale", 2, 0, 56, 1},
    {12, "sDofDebug", 2, 0, 57, 1},
    {12, "sDofNearBlurryPlaneZ", 2, 0, 58, 1},
    {12, "sDofNearSharpPlaneZ", 2, 0, 59, 1},
    {12, "sDofFarSharpPlaneZ", 2, 0, 60, 1},
    {12, "sDofFarBlurryPlaneZ", 2, 0, 61, 1},
    {12, "sDofNearScale", 2, 0, 62, 1},
    {12, "sDofFarScale", 2, 0, 63, 1},
    {12, "sVignetteTint", 5, 0, 64, 1},
    {12, "sRadialBlurTint", 5, 0, 68, 1},
    {12, "sRadialBlurInRadius", 2, 0, 72, 1},
    {12, "sRadialBlurInvDeltaRadius", 2, 0, 73, 1},
    {12, "sRadialBlurIntensity", 2, 0, 74, 1},
    {12, "sRadialBlurScale", 2, 0, 75, 1},
    {12, "sTonemapRGBToeCoeffs", 5, 4, 76, 1},
    {12, "sTonemapRGBShoulderCoeffs", 5, 4, 92, 1},
    {12, "sTonemapRGBCutoffs", 5, 0, 108, 1},
    {12, "sTonemapRGBFarCutoffs", 5, 0, 112, 1},
    {12, "sTonemapRGBFarToeCoeffs", 5, 4, 116, 1},
    {12, "sTonemapRGBFarShoulderCoeffs", 5, 4, 132, 1},
    {12, "sTonemapRGBWhitePoint", 4, 0, 148, 1},
    {12, "sTonemapWhitePoint", 2, 0, 151, 1},
    {12, "sTonemapRGBFarWhitePoint", 4, 0, 152, 1},
    {12, "sTonemapFarWhitePoint", 2, 0, 155, 1},
    {12, "sVignetteStart", 2, 0, 156, 1},
    {12, "sVignetteRange", 2, 0, 157, 1},
    {12, "sVignetteFalloff", 2, 0, 158, 1},
    {12, "sMotionBlurScale", 2, 0, 159, 1},
    {12, "sMotionBlurIntensity", 2, 0, 160, 1},
    {12, "sScreenSpaceDepthScale", 2, 0, 161, 2},
    {12, "sDofFarResolutionFraction", 2, 0, 162, 1},
    {12, "sDofCoverageBoost", 2, 0, 163, 1},
    {12, "sGaussianWeights", 5, 2, 164, 0},
    {12, "sDofFarGaussianWeights", 5, 2, 172, 0},
    {12, "sDofFarBlurRadius", 2, 0, 180, 1},
    {12, "sZNearClip", 2, 0, 181, 1},
    {12, "sDofStrength", 2, 0, 182, 1},
    {13, "sBrushNearDetail", 2, 0, 0, 1},
    {13, "sBrushFarDetail", 2, 0, 1, 1},
    {13, "sBrushFar", 2, 0, 2, 1},
    {13, "sBrushInvFar", 2, 0, 3, 1},
    {13, "sBrushOutlineThreshold", 2, 0, 4, 2},
    {13, "sBrushOutlineColorThreshold", 2, 0, 5, 2},
    {13, "sBrushOutlineFalloff", 2, 0, 6, 2},
    {13, "sBrushOutlineScale", 2, 0, 7, 1},
    {13, "sBrushNearScale", 2, 0, 8, 1},
    {13, "sBrushFarScale", 2, 0, 9, 1},
    {13, "sBrushFarRamp", 2, 0, 10, 1},
    {13, "sBrushFarMaxScale", 2, 0, 11, 1},
    {13, "sBrushFilterSize", 3, 0, 12, 1},
    {13, "sBrushFilterMax", 3, 0, 14, 1},
    {13, "sBrushOutlineSize", 2, 0, 16, 1},
    {13, "sBrushFarScaleBoost", 2, 0, 17, 1},
};

// The value numbering: names in index order; "@Buffer" picks the buffer where a name repeats.
const char* const kValueOrder[kEffectValueCount] = {
"sLightMinDistance", "sLightInvDeltaDistance", "sLightWrapAroundA", "sLightWrapAroundB", "sLightRimWrapAround", "sLightRimOcclusion", "sLightAmbientOcclusion", "sLightToonOpacity", "sLightPositionX", "sLightPositionY", "sLightPositionZ", "sLightColorR", "sLightColorG", "sLightColorB", "sLightSpecularColorR", "sLightSpecularColorG", "sLightSpecularColorB", "sLightRimColorR", "sLightRimColorG", "sLightRimColorB", "sLightColorCorrection", "sSHParam0", "sSHParam123", "sSHParam45678", "sSHMin", "sLightmapSpecularPosition", "sLightmapSpecularIntensity", "sLightReflectionSHParams", "sLightReflectionColor", "sLightReflectionMipCount", "sLight0Color", "sLight0SpecularColor", "sLightPrimaryRimDirection", "sLightPrimaryRimColor", "sLightPrimaryRimWrapAround", "sLightPrimaryRimOcclusion", "sLightPrimaryShadowDirection", "sShadowLightIntensity", "sShadowLightColor", "sShadowDirection", "sShadowColor", "sShadowGutterColor", "sShadowMatrixRow0", "sShadowMatrixRow1", "sShadowMatrixRow2", "sShadowMatrixRow3", "sShadowPCFKernel", "sShadowTextureMatrix0", "sShadowTextureMatrix1", "sShadowMapOffset", "sShadowMapSize", "sWorldMatrix", "sPrevWorldMatrix", "sViewMatrix", "sInvViewMatrix", "sProjectionMatrix", "sViewProjectionMatrix", "sPrevViewProjectionMatrix", "sTransposeViewZ", "sUnprojectDepthParam", "sTextureMatrix0", "sTextureMatrix1", "sTextureMatrix2", "sLightmapMatrix", "sShadowmapMatrix", "sScaledUVMatrix", "sTextureSize0", "sCameraPosition", "sBackbufferParams", "sInvGameSize", "sCameraParams", "sExposure", "sInvExposure", "sViewport", "sFogParams", "sClipPlane", "sSharpDetailFilter", "sRecieveShadowsDoublesided", "sObjectBrushScale", "sObjectBrushNearDetailBias", "sObjectBrushFarDetailBias", "sObjectBrushScaleByVertex", "sTextureSheetParams", "sParticlePivotParams", "sMaterialSpecularFactorA", "sMaterialSpecularFactorB", "sMaterialSpecularToonThreshold", "sMaterialSpecularGloss", "sMaterialSpecularOnAlpha", "sMaterialToonGradientCutoff", "sMaterialSoftDepthOpacity", "sAlphaRef", "sMaterialDiffuseColor", "sMaterialSpecularColor", "sMaterialAmbientColor", "sMaterialSpecularIntensity", "sMaterialEmissiveIntensity", "sDetailAlpha", "sVertexAlpha", "sVertexColorScale", "sVertexColorGamma", "sMaterialBumpDepth", "sMaterialShadowIntensity", "sLightMapGamma", "sMaterialRimBumpScale", "sMaterialSilhouetteColor", "sMaterialSilhouetteInvertColor", "sMaterialSilhouetteParams", "sFogColor", "sColorPlaneColor", "sHDRRange", "sMaterialGlossExponent", "sBrushMipBias", "sTonemapParams", "sTonemapShoulderCoeff", "sTonemapToeCoeff", "sTonemapCutoff", "sTonemapFarShoulderCoeff", "sTonemapFarToeCoeff", "sTonemapFarCutoff", "sLightMapColor", "sMaterialAOIntensity", "sMaterialAOFalloff", "sSimpleColor", "sTextSmoothness", "sMipLevel", "sDepthOfFieldFar", "sDepthOfFieldNear", "sDepthOfFieldFarRamp", "sDepthOfFieldNearRamp", "sDepthOfFieldNearMax", "sDepthOfFieldFarMax", "sDepthOfFieldVignetteMax", "sDofNearBlurRadiusPixels", "sDofInvNearBlurRadiusPixels", "sGaussianWeights", "sDofResolutionFraction", "sDofFarResolutionFraction", "sDofMaxCocRadiusPixels", "sDofStrength", "sDofFarRadiusRescale", "sDofCoverageBoost", "sDofFarBlurRadius", "sDofFarGaussianWeights", "sDofDebug", "sZRange", "sZNearClip", "sDofNearBlurryPlaneZ", "sDofNearSharpPlaneZ", "sDofFarSharpPlaneZ", "sDofFarBlurryPlaneZ", "sDofNearScale", "sDofFarScale", "sVignetteTint", "sVignetteFalloff", "sVignetteStart", "sVignetteRange", "sGlowIntensity", "sLevelIntensity", "sLevelScalar", "sLevelAdder", "sCameraFilterSize", "sScreenSpaceDepthScale", "sScreenSpaceDepthOffset", "sBloomThreshold", "sBloomIntensity", "sMotionBlurScale", "sMotionBlurIntensity", "sFxaaConsoleRcpFrameOpt", "sFxaaConsoleRcpFrameOpt2", "sFxaaConsole360RcpFrameOpt2", "sFxaaConsole360ConstDir", "sRadialBlurTint", "sRadialBlurInRadius", "sRadialBlurInvDeltaRadius", "sRadialBlurIntensity", "sRadialBlurScale", "sBrushOutlineSize", "sBrushOutlineThreshold", "sBrushOutlineColorThreshold", "sBrushOutlineFalloff", "sBrushOutlineScale", "sBrushNearScale", "sBrushNearDetail", "sBrushFarScale", "sBrushFarDetail", "sBrushFar", "sBrushInvFar", "sBrushFarRamp", "sBrushFarMaxScale", "sBrushFarScaleBoost", "sBrushFilterSize", "sBrushFilterMax", "sSkinningMatrices@BufferSkinning", "sSkinningMatrices@BufferSkinning_Low", "sTonemapRGBShoulderCoeffs", "sTonemapRGBToeCoeffs", "sTonemapRGBCutoffs", "sTonemapRGBFarShoulderCoeffs", "sTonemapRGBFarToeCoeffs", "sTonemapRGBFarCutoffs", "sTonemapRGBWhitePoint", "sTonemapRGBFarWhitePoint", "sTonemapWhitePoint", "sTonemapFarWhitePoint"
};

// Size by type number, with two uses. Types 0 and 1 are the parameters themselves and give the
// data words a group entry needs: two for a buffer (pointer and offset or count), one for a
// sampler. Types 2 to 6 are values inside buffers and give floats.
const int32_t kTypeSize[7] = {2, 1, 1, 2, 3, 4, 16};

// One row of default floats for each buffer id, 768 wide because that is the largest size in
// kBuffers. Smaller buffers use only the front of their row.
float sDefaults[kEffectBufferCount][768];
// Indexed by parameter id: the buffers' ids come first, then the samplers' from kEffectBufferCount
// on.
R3EffectParameterDesc sDescs[kEffectParameterCount];
// Indexed by the numbering of kValueOrder, not by the row order of kValues.
R3EffectValueDesc sValues[kEffectValueCount];
bool sInitialized = false;

// A negative buffer matches any buffer and gives the first row of that name in table order. That
// is only unambiguous for names used once; sSkinningMatrices stands in buffers 6 and 7, so it
// needs the buffer given.
const ValueRow* FindRow(int32_t buffer, const char* name)
{
    for (const ValueRow& row : kValues)
        if ((buffer < 0 || row.buffer == buffer) && std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// Writes one float of a value's default. The component counts floats from the value's start and is
// not held against its size, and a name missing from the buffer changes nothing. The buffer must
// be a real id here, as it also picks the row of sDefaults.
void SetValue(int32_t buffer, const char* name, int32_t component, float value)
{
    if (const ValueRow* row = FindRow(buffer, name))
        sDefaults[buffer][row->offset + component] = value;
}

// Everything starts at zero, and only the values that need something else are set after that. The
// camera buffer goes through InitDefaultCameraBuffer so that other callers can get the same
// contents for a buffer of their own.
void FillDefaults()
{
    std::memset(sDefaults, 0, sizeof(sDefaults));
    InitDefaultCameraBuffer(sDefaults[0]);
    SetValue(1, "sColorPlaneColor", 3, 1.0f);
    SetValue(1, "sFogColor", 3, 1.0f);
    // Float 15 belongs to no row of kValues (sHDRRange ends at 14), so it can't be set by name.
    sDefaults[1][15] = 1.0f;
    SetValue(3, "sSHParam0", 3, 1.0f);
    // Sets the fourth float of each vector in the array: components 3, 7 and 11, which are floats
    // 27, 31 and 35 of the buffer since sSHParam123 starts at 24.
    for (int32_t i = 0; i < 3; ++i)
        SetValue(3, "sSHParam123", i * 4 + 3, 1.0f);
    for (int32_t i = 0; i < 5; ++i)
        SetValue(3, "sSHParam45678", i * 4 + 3, 1.0f);
    SetValue(3, "sSHMin", 3, 1.0f);
    SetValue(3, "sLight0Color", 3, 1.0f);
    SetValue(3, "sLight0SpecularColor", 3, 1.0f);
    SetValue(5, "sMaterialDiffuseColor", 3, 1.0f);
    SetValue(5, "sMaterialAmbientColor", 3, 1.0f);
    SetValue(8, "sMaterialSilhouetteColor", 3, 1.0f);
    SetValue(8, "sMaterialSilhouetteInvertColor", 3, 1.0f);
    SetValue(9, "sShadowLightColor", 3, 1.0f);
    SetValue(9, "sShadowGutterColor", 3, 1.0f);
    SetValue(11, "sSimpleColor", 3, 1.0f);
    // Floats 10 and 11 lie past sMipLevel, the last named value of this buffer, and so are written
    // by number too.
    sDefaults[11][10] = 800.0f;
    sDefaults[11][11] = 200.0f;
    SetValue(12, "sVignetteTint", 3, 1.0f);
    SetValue(12, "sRadialBlurTint", 3, 1.0f);
    // The first three floats of each white point; the fourth float of each vector is a value with
    // a name of its own and is set below. Together floats 148 to 155 all become 1.
    for (int32_t i = 0; i < 3; ++i)
    {
        SetValue(12, "sTonemapRGBWhitePoint", i, 1.0f);
        SetValue(12, "sTonemapRGBFarWhitePoint", i, 1.0f);
    }
    SetValue(12, "sTonemapWhitePoint", 0, 1.0f);
    SetValue(12, "sTonemapFarWhitePoint", 0, 1.0f);
    SetValue(12, "sScreenSpaceDepthScale", 0, 1.0f);
}
} // namespace

// The array must have room for 108 floats: the length in the parameter is not enforced by the
// language, and all 108 are overwritten.
void InitDefaultCameraBuffer(float out[108])
{
    std::fill(out, out + 108, 0.0f);
    // These starts are the offsets of the five type 6 values of buffer 0 in kValues, and must
    // follow them if the layout changes. Steps of 5 hit the diagonal of a 4x4 matrix (0, 5, 10,
    // 15), so each becomes the identity.
    for (int32_t start : {0, 40, 56, 72, 88})
        for (int32_t i = 0; i < 4; ++i)
            out[start + i * 5] = 1.0f;
}

namespace R3EffectParameters
{
// Builds the descriptions once; later calls return at once and keep what is there. The default
// textures are left alone, so SetDefaultTexture may come before or after.
void Initialize()
{
    if (sInitialized)
        return;
    FillDefaults();
    for (int32_t id = 0; id < kEffectBufferCount; ++id)
    {
        R3EffectParameterDesc& desc = sDescs[id];
        desc.name = kBuffers[id].name;
        desc.type = 0;
        desc.anisotropic = -1;
        desc.size = kBuffers[id].size;
        // Points into sDefaults rather than copying, so a later change to that row would show
        // through the description.
        desc.defaults = sDefaults[id];
    }
    for (int32_t slot = 0; slot < kEffectSamplerCount; ++slot)
    {
        R3EffectParameterDesc& desc = sDescs[kEffectBufferCount + slot];
        desc.name = kSamplers[slot].name;
        desc.type = 1;
        desc.anisotropic = kSamplers[slot].anisotropic;
        desc.size = 0;
    }
    for (int32_t index = 0; index < kEffectValueCount; ++index)
    {
        // Splits a key such as "sSkinningMatrices@BufferSkinning_Low" into the name
        // sSkinningMatrices and buffer 7. A key without '@', or with a buffer name not in
        // kBuffers, leaves the buffer at -1 and takes the first row of that name.
        const char* key = kValueOrder[index];
        const char* at = std::strchr(key, '@');
        std::string name = at ? std::string(key, at) : std::string(key);
        int32_t buffer = -1;
        if (at)
            for (int32_t id = 0; id < kEffectBufferCount; ++id)
                if (std::strcmp(kBuffers[id].name, at + 1) == 0)
                    buffer = id;
        const ValueRow* row = FindRow(buffer, name.c_str());
        // A name with no row leaves its index undescribed, but the indices after it keep their
        // numbers. FindValueByName skips entries without a name.
        if (!row)
            continue;
        R3EffectValueDesc& value = sValues[index];
        // The row's string is a literal that lasts for the whole run; the local name is gone at
        // the end of this pass and must not be kept.
        value.name = row->name;
        value.buffer = row->buffer;
        value.type = row->type;
        value.precision = row->precision;
        value.arrayCount = row->arrayCount;
        value.offset = row->offset;
    }
    // Set last, so the flag stands only once the tables are filled.
    sInitialized = true;
}

bool IsInitialized()
{
    return sInitialized;
}

// The id is not checked: it must lie in 0 to kEffectParameterCount - 1. A -1 from FindByName has
// to be caught by the caller first.
const R3EffectParameterDesc& GetDesc(int32_t id)
{
    return sDescs[id];
}

// As with GetDesc, the index is used unchecked, so the -1 of FindValueByName must not reach it.
const R3EffectValueDesc& GetValueDesc(int32_t index)
{
    return sValues[index];
}

// An unknown type gives size 0 rather than failing. The size is in the units of kTypeSize, words
// or floats, not bytes.
void GetTypeInfo(int32_t type, int32_t& size, int32_t& alignment)
{
    size = type >= 0 && type < 7 ? kTypeSize[type] : 0;
    alignment = 1;
}

// The whole length of a value, arrays included: sSkinningMatrices of buffer 6 gives 4 * 192 = 768,
// which fills its buffer. An arrayCount of 0 counts as one element, and an unknown type gives 0.
int32_t GetValueFloatCount(const R3EffectValueDesc& value)
{
    const int32_t size = value.type >= 0 && value.type < 7 ? kTypeSize[value.type] : 0;
    return size * (value.arrayCount > 0 ? value.arrayCount : 1);
}

// Accepts a name with a "samp_" prefix and a suffix after a dot: "samp_Sampler_sDiffuseMap.x" is
// looked up as "Sampler_sDiffuseMap". Only the part from the last dot on is cut, so a name with
// two dots keeps the first and finds nothing. The result is -1 when no description has the name,
// which includes every name asked for before Initialize.
int32_t FindByName(std::string_view name)
{
    if (name.substr(0, 5) == "samp_")
        name.remove_prefix(5);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    for (int32_t id = 0; id < kEffectParameterCount; ++id)
        if (sDescs[id].name && name == sDescs[id].name)
            return id;
    return -1;
}

// The match is exact, with none of the trimming FindByName does. Both skinning arrays carry the
// same name, so this gives the lower index, that of BufferSkinning; the low variant is reached
// only by its index.
int32_t FindValueByName(std::string_view name)
{
    for (int32_t index = 0; index < kEffectValueCount; ++index)
        if (sValues[index].name && name == sValues[index].name)
            return index;
    return -1;
}

int32_t CountParameters(const R3EffectParameterMask& mask)
{
    int32_t count = 0;
    for (int32_t id = 0; id < kEffectParameterCount; ++id)
        count += mask.Test(id) ? 1 : 0;
    return count;
}

std::string ListNames(const R3EffectParameterMask& mask)
{
    std::string out;
    for (int32_t id = 0; id < kEffectParameterCount; ++id)
        if (mask.Test(id))
        {
            if (!out.empty())
                out += ", ";
            // A parameter without a described name still takes its place in the list, so the
            // number of items matches the mask.
            out += sDescs[id].name ? sDescs[id].name : "?";
        }
    return out;
}

// Lays the masked buffers one after another in id order and returns the end, in floats, which
// includes the start. With start 0 and buffers 0, 2 and 4 the offsets are 0, 108 and 140 and the
// result is 164. Buffers not in the mask get -1, which the Bind methods read as "leave alone". It
// uses kBuffers directly and so works before Initialize; an empty mask with start 0 gives 0.
int32_t ComputeBufferOffsets(int32_t start, const R3EffectParameterMask& mask, int32_t offsets[kEffectBufferCount])
{
    // Rounds up to a multiple of four floats (5 becomes 8), so each buffer starts on a 16-byte
    // step from the base. The sizes below are rounded the same way to keep this true for the next
    // buffer.
    int32_t running = (start + 3) & ~3;
    for (int32_t id = 0; id < kEffectBufferCount; ++id)
    {
        if (!mask.Test(id))
        {
            offsets[id] = -1;
            continue;
        }
        offsets[id] = running;
        running += (kBuffers[id].size + 3) & ~3;
    }
    return running;
}

// The reverse of ComputeBufferOffsets. Bits are only added: a mask that already has some set keeps
// them, so pass an empty one to get just these buffers.
void OffsetsToMask(const int32_t offsets[kEffectBufferCount], R3EffectParameterMask& mask)
{
    for (int32_t id = 0; id < kEffectBufferCount; ++id)
        if (offsets[id] >= 0)
            mask.Set(id);
}

// One texture serves as the default of all sampler slots; a second call replaces it everywhere.
void SetDefaultTexture(R3Texture* texture)
{
    for (int32_t slot = 0; slot < kEffectSamplerCount; ++slot)
        sDescs[kEffectBufferCount + slot].defaultTexture = texture;
}
} // namespace R3EffectParameters

// The numbers have gaps (6, 7 and 9 to 13 have no name), and these give "Unknown" like any other
// value. The returned strings are literals and need no freeing.
const char* GetRenderTargetUsageName(int32_t usage)
{
    switch (usage)
    {
    case -1: return "eRenderTargetUsage_Unused";
    case 0: return "eRenderTargetUsage_Default";
    case 1: return "eRenderTargetUsage_RGBA8";
    case 2: return "eRenderTargetUsage_sRGBA8";
    case 3: return "eRenderTargetUsage_RGB565";
    case 4: return "eRenderTargetUsage_RGBA16F";
    case 5: return "eRenderTargetUsage_RGBA32F";
    case 8: return "eRenderTargetUsage_RG16F";
    case 14: return "eRenderTargetUsage_ShadowMap16";
    case 15: return "eRenderTargetUsage_ShadowMap24";
    case 16: return "eRenderTargetUsage_Depth";
    case 17: return "eRenderTargetUsage_DepthStencil";
    case 18: return "eRenderTargetUsage_WriteOnlyDepthStencil";
    case 19: return "eRenderTargetUsage_LinearDepth";
    default: return "Unknown";
    }
}

// --- power curves ---

namespace
{
// The curve (c * x + d)^b, held at 0 where the base is not positive. With a negative d this
// happens for small x: c = 1.5 and d = -0.5 give a base of -0.2 at x = 0.2, and a power of a
// negative base is not a number for most exponents.
float Curve(float b, float c, float d, float x)
{
    const float base = c * x + d;
    return base > 0.0f ? std::pow(base, b) : 0.0f;
}

// The derivative of Curve by the chain rule, and 0 over the stretch where Curve is held flat at 0.
float CurveSlope(float b, float c, float d, float x)
{
    const float base = c * x + d;
    return base > 0.0f ? b * c * std::pow(base, b - 1.0f) : 0.0f;
}

// Bisects [lo, hi] for the point where the curve's slope meets that of x^a; rising picks the
// upper half while the difference is negative.
float MeetingPoint(float a, float b, float c, float d, float lo, float hi, bool rising)
{
    // Each pass halves the interval, so one of width 1 falls below 1e-4 after 14 passes (1 /
    // 16384); the count of 100 is only an upper bound.
    for (int32_t i = 0; i < 100 && hi - lo >= 1e-4f; ++i)
    {
        const float mid = 0.5f * (lo + hi);
        const float difference = CurveSlope(b, c, d, mid) - a * std::pow(mid, a - 1.0f);
        if ((difference < 0.0f) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5f * (lo + hi);
}

// Measures how far the curve strays from x^a on either side of s. The two meet at s and at 1
// (FitPowerCurve picks c and d so), and between such points the gap is widest where the slopes are
// equal, which is what MeetingPoint finds. Below s it is searched in [0, s], above in [s, 1], with
// the slope difference changing sign the opposite way.
void PowerCurveDeviation(float a, float b, float c, float d, float s, float& below, float& above)
{
    const float x0 = MeetingPoint(a, b, c, d, 0.0f, s, true);
    const float x1 = MeetingPoint(a, b, c, d, s, 1.0f, false);
    below = std::fabs(Curve(b, c, d, x0) - std::pow(x0, a));
    above = std::fabs(Curve(b, c, d, x1) - std::pow(x1, a));
}
} // namespace

// Finds c and d so that (c * x + d)^b follows x^a over 0 to 1 with a lower exponent b. It bisects
// the crossing point s until the widest gaps below and above it are equal, which spreads the error
// evenly over both sides.
void FitPowerCurve(float a, float b, float& c, float& d)
{
    c = 1.0f;
    d = 0.0f;
    // With a below b nothing is fitted: c = 1 and d = 0 stay, and the curve is plain x^b.
    if (a < b)
        return;
    float lo = 0.0f;
    float hi = 1.0f;
    for (int32_t i = 0; i < 100; ++i)
    {
        const float s = 0.5f * (lo + hi);
        // Makes the curve equal x^a exactly at s and at 1. For a = 4, b = 2 and s = 0.5: c = (0.25
        // - 1) / (0.5 - 1) = 1.5 and d = -0.5, so at 0.5 the base is 0.25 and its square 0.0625,
        // which is 0.5^4.
        c = (std::pow(s, a / b) - 1.0f) / (s - 1.0f);
        d = 1.0f - c;
        float below = 0.0f, above = 0.0f;
        PowerCurveDeviation(a, b, c, d, s, below, above);
        if (std::fabs(below - above) <= 1e-4f)
            break;
        // The larger gap decides the move: raising s shortens the upper stretch and shrinks its
        // gap while the lower one grows, and lowering s does the reverse.
        if (above > below)
            lo = s;
        else
            hi = s;
    }
}

// Works on a quarter of x against a fixed exponent of 2, so any x below 8 yields c = 1 and d = 0.
// The third result is the point where t^a falls to one half: x = 16 gives a = 4 and e = 0.5^0.25,
// about 0.841.
void GetPowerCurveParams(float x, float& c, float& d, float& e)
{
    const float a = x * 0.25f;
    FitPowerCurve(a, 2.0f, c, d);
    e = std::pow(0.5f, 1.0f / a);
}

// --- groups ---

namespace
{
// Takes the entry's position in the group, not its parameter id. Entries sit at the front of the
// block, one in each word, so the word at that index holds the entry. Only the kind changes; id
// and offset stay as built.
void SetKind(R3EffectParameterGroup& group, int32_t index, uint8_t kind)
{
    reinterpret_cast<R3EffectParameterGroup::Entry*>(group.mpBlock + index)->mKind = kind;
}
} // namespace

// Works out a block's shape without making one and returns its size in bytes. The offsets count
// from the start of the data words, not of the block, and are -1 for parameters not in the mask.
// One buffer and one sampler give offsets 0 and 2, two entry words and three data words, so five
// words in total.
int32_t R3EffectParameterGroup::ComputeLayout(const R3EffectParameterMask& mask, Layout& layout)
{
    int32_t running = 0;
    int32_t count = 0;
    for (int32_t id = 0; id < kEffectParameterCount; ++id)
    {
        if (!mask.Test(id))
        {
            layout.mOffsets[id] = -1;
            continue;
        }
        layout.mOffsets[id] = running;
        running += kTypeSize[id < kEffectBufferCount ? 0 : 1];
        ++count;
    }
    layout.mAlignment = 1;
    layout.mCount = count;
    layout.mEntryWords = count;
    layout.mTotalWords = count + running;
    return layout.mTotalWords * static_cast<int32_t>(sizeof(R3ParameterWord));
}

// Writes the entries of a layout into memory the caller provides, which must hold mTotalWords
// words and outlive the group, since only the pointer is kept. Entries come out in ascending id
// order, which BindBufferBlock depends on.
void R3EffectParameterGroup::BuildEntries(R3ParameterWord* block, const Layout& layout)
{
    int32_t n = 0;
    mMask = R3EffectParameterMask();
    for (int32_t id = 0; id < kEffectParameterCount; ++id)
    {
        if (layout.mOffsets[id] < 0)
            continue;
        mMask.Set(id);
        // The layout's offset counts from the data words, the entry's from the block's start, so
        // the number of entry words is added.
        Entry entry{static_cast<uint8_t>(id), eKind_Unset, static_cast<uint16_t>(layout.mOffsets[id] + layout.mEntryWords)};
        // Clears the word first, so that bytes the entry does not cover hold no leftovers.
        block[n] = 0;
        std::memcpy(&block[n], &entry, sizeof(entry));
        ++n;
    }
    for (int32_t w = layout.mEntryWords; w < layout.mTotalWords; ++w)
        block[w] = 0;
    mpBlock = block;
    mTotal = static_cast<uint16_t>(layout.mTotalWords);
    mCount = static_cast<uint16_t>(layout.mCount);
}

R3EffectParameterGroup* R3EffectParameterGroup::Create(LinearHeap& heap, const R3EffectParameterMask& mask)
{
    // The layout ComputeLayout gives, walked over the mask's set bits alone: groups are made
    // for every draw of every frame.
    static_assert(kEffectParameterCount > 64 && kEffectParameterCount <= 96 && kEffectBufferCount < 32);
    // Bits of the third word past the last parameter are dropped. With 68 parameters the mask is
    // (1 << 4) - 1 = 15, so only ids 64 to 67 survive; a stray bit would otherwise be counted and
    // given an entry.
    const uint32_t words[3] = {mask.mWords[0], mask.mWords[1],
                               mask.mWords[2] & ((1u << (kEffectParameterCount - 64)) - 1u)};
    // All buffer ids lie in the first word, which the assertion above guarantees, so one mask
    // picks them out.
    const uint32_t buffers = words[0] & ((1u << kEffectBufferCount) - 1u);
    const int32_t count = CountBits(words[0]) + CountBits(words[1]) + CountBits(words[2]);
    const int32_t bufferCount = CountBits(buffers);
    // One entry word for each parameter plus its data words. Two buffers and three samplers need 5
    // + 2 * 2 + 3 * 1 = 12 words.
    const int32_t total = count + bufferCount * kTypeSize[0] + (count - bufferCount) * kTypeSize[1];
    const int32_t bytes = total * static_cast<int32_t>(sizeof(R3ParameterWord));
    void* groupMemory = heap.Allocate(sizeof(R3EffectParameterGroup), alignof(R3EffectParameterGroup));
    // An empty mask needs no block: the group is still made, with no entries and a null block.
    // Null is returned only when an allocation fails.
    void* block = bytes ? heap.Allocate(static_cast<size_t>(bytes), sizeof(R3ParameterWord)) : nullptr;
    if (!groupMemory || (bytes && !block))
        return nullptr;
    auto* group = new (groupMemory) R3EffectParameterGroup();
    auto* out = static_cast<R3ParameterWord*>(block);
    int32_t n = 0, running = 0;
    // Each pass takes the lowest set bit and then clears it with bits & (bits - 1), so ids come in
    // ascending order: binary 10100 gives 2, then 4.
    for (int32_t w = 0; w < 3; ++w)
        for (uint32_t bits = words[w]; bits; bits &= bits - 1u)
        {
            const int32_t id = 32 * w + std::countr_zero(bits);
            // Data follows the entries, so the offset from the block's start is the entry count
            // plus the data words handed out so far.
            Entry entry{static_cast<uint8_t>(id), eKind_Unset, static_cast<uint16_t>(running + count)};
            out[n] = 0;
            std::memcpy(&out[n], &entry, sizeof(entry));
            ++n;
            running += kTypeSize[id < kEffectBufferCount ? 0 : 1];
        }
    for (int32_t i = count; i < total; ++i)
        out[i] = 0;
    group->mpBlock = out;
    group->mTotal = static_cast<uint16_t>(total);
    group->mCount = static_cast<uint16_t>(count);
    for (int32_t w = 0; w < 3; ++w)
        group->mMask.mWords[w] = words[w];
    return group;
}

// Makes a group and one float block for all its buffers, filled with their defaults and bound.
// Buffers in writtenLater skip the copy and hold whatever the heap memory held, so the caller must
// write all of their floats before they are read.
R3EffectParameterGroup* R3EffectParameterGroup::CreateWithBuffers(LinearHeap& heap, const R3EffectParameterMask& mask,
                                                                  const R3EffectParameterMask& writtenLater)
{
    R3EffectParameterGroup* group = Create(heap, mask);
    if (!group)
        return nullptr;
    int32_t offsets[kEffectBufferCount];
    const int32_t total = R3EffectParameters::ComputeBufferOffsets(0, mask, offsets);
    // No buffer in the mask, so there is nothing to back: the group is returned with its sampler
    // entries still unset.
    if (!total)
        return group;
    // The defaults are filled at the first use: a block copied before then held heap garbage.
    R3EffectParameters::Initialize();
    // The 16-byte alignment of the base, together with offsets in steps of four floats, puts every
    // buffer on a 16-byte boundary.
    auto* data = static_cast<float*>(heap.Allocate(static_cast<size_t>(total) * sizeof(float), 16));
    if (!data)
        return nullptr;
    for (int32_t id = 0; id < kEffectBufferCount; ++id)
        if (offsets[id] >= 0 && !writtenLater.Test(id))
            std::memcpy(data + offsets[id], sDefaults[id], static_cast<size_t>(kBuffers[id].size) * sizeof(float));
    group->BindBufferBlock(data, offsets, total);
    return group;
}

R3EffectParameterGroup* R3EffectParameterGroup::CreateSingle(LinearHeap& heap, int32_t id)
{
    R3EffectParameterMask mask;
    mask.Set(id);
    if (id < 0 || id >= kEffectParameterCount)
        return Create(heap, mask);
    // Create's layout for one id, without the walk over the mask (a mesh makes a few a frame).
    const int32_t total = 1 + kTypeSize[id < kEffectBufferCount ? 0 : 1];
    void* groupMemory = heap.Allocate(sizeof(R3EffectParameterGroup), alignof(R3EffectParameterGroup));
    void* block = heap.Allocate(static_cast<size_t>(total) * sizeof(R3ParameterWord), sizeof(R3ParameterWord));
    if (!groupMemory || !block)
        return nullptr;
    auto* group = new (groupMemory) R3EffectParameterGroup();
    auto* out = static_cast<R3ParameterWord*>(block);
    // With a single entry, the data starts at word 1.
    const Entry entry{static_cast<uint8_t>(id), eKind_Unset, static_cast<uint16_t>(1)};
    out[0] = 0;
    std::memcpy(&out[0], &entry, sizeof(entry));
    // One or two data words (a sampler's or a buffer's), cleared in place of a library call.
    out[1] = 0;
    if (total > 2)
        out[2] = 0;
    group->mpBlock = out;
    group->mTotal = static_cast<uint16_t>(total);
    group->mCount = 1;
    group->mMask = mask;
    return group;
}

// A shallow copy into another heap. The offsets count from the block's start and so hold in the
// copy, but stored pointers are copied as they are: textures, owner buffers and float data are
// shared with the source. Writing floats through the copy changes the source's too, and that
// memory must outlive both groups.
R3EffectParameterGroup* R3EffectParameterGroup::CopyTo(LinearHeap& heap) const
{
    void* groupMemory = heap.Allocate(sizeof(R3EffectParameterGroup), alignof(R3EffectParameterGroup));
    void* block = mTotal ? heap.Allocate(mTotal * sizeof(R3ParameterWord), sizeof(R3ParameterWord)) : nullptr;
    if (!groupMemory || (mTotal && !block))
        return nullptr;
    auto* group = new (groupMemory) R3EffectParameterGroup();
    if (mTotal)
        std::memcpy(block, mpBlock, mTotal * sizeof(R3ParameterWord));
    group->mpBlock = static_cast<R3ParameterWord*>(block);
    group->mTotal = mTotal;
    group->mCount = mCount;
    group->mMask = mMask;
    return group;
}


// An id that is not in the group is ignored, so a caller can offer a texture without asking first
// whether the group takes it. Only the pointer is stored here, so the texture must live as long as
// the group is used.
void R3EffectParameterGroup::SetTexture(int32_t id, R3Texture* texture)
{
    const int32_t i = FindEntry(id);
    if (i < 0)
        return;
    SetKind(*this, i, eKind_Texture);
    EntryData(i)[0] = reinterpret_cast<R3ParameterWord>(texture);
}

void R3EffectParameterGroup::SetTextureHandle(int32_t id, int32_t value)
{
    const int32_t i = FindEntry(id);
    if (i < 0)
        return;
    SetKind(*this, i, eKind_TextureHandle);
    // Widened as a signed number, so a negative handle comes back unchanged when the word is cast
    // to 32 bits.
    EntryData(i)[0] = static_cast<R3ParameterWord>(static_cast<intptr_t>(value));
}

// Points a buffer entry at a part of a shared buffer object, the offset counted in floats. The
// owner must be an R3EffectParameterBuffer pointer, since GetParameter and TouchResources cast the
// word straight back to that type. False means the group has no such entry.
bool R3EffectParameterGroup::SetBufferOwner(int32_t id, void* owner, int32_t offset)
{
    const int32_t i = FindEntry(id);
    if (i < 0)
        return false;
    SetKind(*this, i, eKind_BufferOwner);
    EntryData(i)[0] = reinterpret_cast<R3ParameterWord>(owner);
    EntryData(i)[1] = static_cast<R3ParameterWord>(offset);
    return true;
}

// Points a buffer entry at floats owned by someone else; nothing is copied, so later writes to
// them are seen through the group. The count is in floats.
void R3EffectParameterGroup::SetBufferData(int32_t id, float* data, int32_t count)
{
    const int32_t i = FindEntry(id);
    if (i < 0)
        return;
    SetKind(*this, i, eKind_BufferData);
    EntryData(i)[0] = reinterpret_cast<R3ParameterWord>(data);
    EntryData(i)[1] = static_cast<R3ParameterWord>(count);
}

// Binds all of the group's buffers to one object, using offsets as AllocateForMask gives them.
// Entries whose offset is -1 keep what they had, so a group can be bound to several objects in
// turn.
void R3EffectParameterGroup::BindBuffer(void* buffer, const int32_t offsets[kEffectBufferCount])
{
    for (int32_t i = 0; i < mCount; ++i)
    {
        const int32_t id = GetEntry(i).mId;
        if (id < kEffectBufferCount && offsets[id] >= 0)
            SetBufferOwner(id, buffer, offsets[id]);
    }
}

// The offsets must rise with the id, as ComputeBufferOffsets makes them, because each length is
// the distance to the next bound offset. With 0, 108 and 140 for buffers 0, 2 and 4 and a total of
// 164, the walk gives 24, then 32, then 108 floats.
void R3EffectParameterGroup::BindBufferBlock(float* block, const int32_t offsets[kEffectBufferCount], int32_t totalFloats)
{
    // A bound buffer entry runs to the next bound one's offset (the last to the block's end):
    // walked from the back, each entry is looked at once.
    int32_t end = totalFloats;
    for (int32_t i = mCount - 1; i >= 0; --i)
    {
        const int32_t id = GetEntry(i).mId;
        if (id >= kEffectBufferCount || offsets[id] < 0)
            continue;
        SetKind(*this, i, eKind_BufferData);
        EntryData(i)[0] = reinterpret_cast<R3ParameterWord>(block + offsets[id]);
        EntryData(i)[1] = static_cast<R3ParameterWord>(end - offsets[id]);
        end = offsets[id];
    }
}

// Takes the group's samplers from a table with a row for each slot: the kind, then the texture
// pointer or handle. Buffer entries are not touched.
void R3EffectParameterGroup::BindFromTable(const R3ParameterWord table[kEffectSamplerCount][2])
{
    for (int32_t i = 0; i < mCount; ++i)
    {
        const int32_t id = GetEntry(i).mId;
        if (id < kEffectBufferCount || id >= kEffectParameterCount)
            continue;
        // A row of any other kind unsets the entry, so a texture bound earlier does not survive.
        // The data word keeps its old value, but readers look at the kind first.
        const R3ParameterWord kind = table[id - kEffectBufferCount][0];
        if (kind == eKind_Texture || kind == eKind_TextureHandle)
        {
            SetKind(*this, i, static_cast<uint8_t>(kind));
            EntryData(i)[0] = table[id - kEffectBufferCount][1];
        }
        else
            SetKind(*this, i, eKind_Unset);
    }
}

// Marks the sampler parameters whose row has a kind other than zero. Bits are only added, so the
// mask should come in empty unless a union is wanted.
void R3EffectParameterTable::GetTypeMask(const R3EffectParameterTable& table, R3EffectParameterMask& mask)
{
    for (int32_t i = 0; i < kEffectSamplerCount; ++i)
        if (table.mEntries[i][0] != 0)
            mask.Set(kEffectBufferCount + i);
}

// Gives floats only when the entry points at plain data. For an owner the first word is a buffer
// object, not floats, and the result is null; GetParameter handles that case.
float* R3EffectParameterGroup::GetData(int32_t id) const
{
    const int32_t i = FindEntry(id);
    if (i < 0 || GetEntry(i).mKind != eKind_BufferData)
        return nullptr;
    return reinterpret_cast<float*>(EntryData(i)[0]);
}

// Gives a place to write a buffer's contents, whichever way it is bound. For plain data the
// pointer is the live one, writes show at once and byteSize is not used. A missing id, an unset
// entry or a texture gives null.
void* R3EffectParameterGroup::GetParameter(RenderFrameUpdateList& frame, int32_t id, int32_t byteSize) const
{
    const int32_t i = FindEntry(id);
    if (i < 0)
        return nullptr;
    const R3ParameterWord* data = EntryData(i);
    switch (GetEntry(i).mKind)
    {
    case eKind_BufferData:
        return reinterpret_cast<float*>(data[0]);
    case eKind_BufferOwner:
        // The owner may be drawn with by frames in flight: the bytes reach it when this frame
        // is applied, not now.
        return frame.ReserveParameterCopy(reinterpret_cast<R3EffectParameterBuffer*>(data[0]),
                                          static_cast<int32_t>(data[1]) * 4, byteSize, id);
    default:
        return nullptr;
    }
}

// Stamps the frame number on the textures and owner buffers the group points at. Plain floats and
// texture handles have no resource object behind their word, so they are passed over.
void R3EffectParameterGroup::TouchResources(uint32_t frame) const
{
    for (int32_t i = 0; i < mCount; ++i)
    {
        const uint8_t kind = GetEntry(i).mKind;
        if (kind == eKind_BufferOwner)
            R3RenderResource::SetLastUsedFrame(reinterpret_cast<R3EffectParameterBuffer*>(EntryData(i)[0]), frame);
        else if (kind == eKind_Texture)
            R3RenderResource::SetLastUsedFrame(reinterpret_cast<R3Texture*>(EntryData(i)[0]), frame);
    }
}

void R3EffectParameterGroup::TouchResourcesNow() const
{
    TouchResources(static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber()));
}

// --- parameter buffers ---

R3EffectParameterBuffer::R3EffectParameterBuffer()
{
    SetResourceType(eRenderResource_EffectParameter);
}

// The data comes from calloc, so it must go back through free and not delete.
R3EffectParameterBuffer::~R3EffectParameterBuffer()
{
    std::free(mpData);
    mpData = nullptr;
}

// Replaces the contents with zeroed floats, the count rounded up to a multiple of four (10 becomes
// 12). The old data is freed first, so pointers into it are dead after any call. With a count of
// zero or less, or when memory runs out, the buffer is left empty and the result is false.
bool R3EffectParameterBuffer::Allocate(int32_t floatCount, int32_t word)
{
    std::free(mpData);
    mpData = nullptr;
    // Zeroed together with the pointer, so an early return leaves a consistent empty buffer.
    mFloatCount = 0;
    SetByteSize(0); // freed data counts no longer, whether or not new data follows
    if (floatCount <= 0)
        return false;
    const int32_t rounded = (floatCount + 3) & ~3;
    mpData = static_cast<float*>(std::calloc(static_cast<size_t>(rounded), sizeof(float)));
    if (!mpData)
        return false;
    mFloatCount = rounded;
    mWord = word;
    SetByteSize(rounded * 4);
    return true;
}

// Sized for one buffer parameter. The size comes from the descriptions, so Initialize must have
// run; a sampler's size is 0 and empties the buffer. The result is the size asked for and does not
// tell whether the allocation succeeded.
int32_t R3EffectParameterBuffer::AllocateFor(int32_t id, int32_t word)
{
    const int32_t words = R3EffectParameters::GetDesc(id).size;
    Allocate(words, word);
    return words;
}

// Sized to hold all buffers of the mask one after another, with the offsets left ready for
// BindBuffer. An empty mask gives 0 and empties the buffer. As in AllocateFor, the result is the
// wanted size in floats, not a sign of success.
int32_t R3EffectParameterBuffer::AllocateForMask(const R3EffectParameterMask& mask, int32_t offsets[kEffectBufferCount],
                                                 int32_t word)
{
    const int32_t total = R3EffectParameters::ComputeBufferOffsets(0, mask, offsets);
    Allocate(total, word);
    return total;
}

// Offset and size are in bytes here, unlike the float offsets in groups. The write happens in full
// or not at all: an empty buffer, a negative figure or a range past the rounded size gives false
// and leaves the data as it was.
bool R3EffectParameterBuffer::Write(int32_t offset, int32_t byteSize, const void* source)
{
    if (!mpData || offset < 0 || byteSize < 0 || offset + byteSize > mFloatCount * 4)
        return false;
    std::memcpy(reinterpret_cast<uint8_t*>(mpData) + offset, source, static_cast<size_t>(byteSize));
    return true;
}
