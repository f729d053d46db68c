#pragma once
// The inputs of a camera entry's post-effect and brush parameter blocks (12 and 13): the scene's
// post-effect keys and the view camera's settings, gathered once per camera entry when the frame
// finishes building, then turned into the blocks' floats.
#include <cstdint>

#include "core/Color.h"

class Camera;
class Scene;

// One filmic tone-map curve: two rational segments (a x + b) / (c x + d) meeting at the pivot.
// A curve is built from its inputs on first use (the pivot holds the unset marker until then).
struct TonemapCurve
{
    static constexpr float kUnset = 3.4028235e38f;

    void Set(float black, float white, float pivot, float shoulder, float toe, bool sign);
    void Build();
    float Evaluate(float x);
    const float* GetSegment1() { Build(); return mSegment1; }
    const float* GetSegment2() { Build(); return mSegment2; }
    float GetPivot() { Build(); return mPivot; }
    float GetWhite() { Build(); return mWhite; }

    float mInBlack = 0.0f, mInWhite = 1.0f, mInPivot = 0.1f, mInShoulder = 0.0f, mInToe = 1.0f;
    bool mbSign = false;
    float mBlack = 0.0f, mWhite = 1.0f, mPivot = kUnset;
    float mSegment1[4] = {};
    float mSegment2[4] = {};
};

// One curve per colour channel; alpha passes through.
struct TonemapRGBCurve
{
    void Set(const float black[3], const float white[3], const float pivot[3], const float shoulder[3],
             const float toe[3], const bool sign[3]);
    Color Evaluate(const Color& color);
    TonemapCurve mChannels[3];
};

// The scene's post-effect and brush keys, read once and shared by every camera entry of the
// scene in a frame: a frame of many shadow views finishes each entry without reading them again.
struct ScenePostEffectKeys
{
    float mLevelsBlack = 0.0f, mLevelsWhite = 0.0f, mLevelsIntensity = 0.0f, mTonemapIntensity = 0.0f;
    TonemapCurve mMain, mFar;
    TonemapRGBCurve mRGB, mFarRGB;
    float mBloomThreshold = 0.0f, mBloomIntensity = 0.0f;
    Color mVignetteTint;
    float mVignetteFalloff = 0.0f, mVignetteCenter = 0.0f, mVignetteCorners = 0.0f;
    bool mbDOFEnabled = false, mbDOFFOVAdjust = false, mbDOFAutoFocus = false;
    float mDOFNear = 0.0f, mDOFFar = 0.0f, mDOFNearRamp = 0.0f, mDOFFarRamp = 0.0f;
    float mDOFNearMax = 0.0f, mDOFFarMax = 0.0f, mDOFDebug = 0.0f, mDOFCoverageBoost = 0.0f, mDOFVignetteMax = 0.0f;
    float mBrushFarPlane = 0.0f, mBrushNearDetail = 0.0f, mBrushFarDetail = 0.0f, mBrushOutlineThreshold = 0.0f;
    float mBrushOutlineColorThreshold = 0.0f, mBrushOutlineFalloff = 0.0f, mBrushNearOutlineScale = 0.0f;
    float mBrushNearScale = 0.0f, mBrushFarScale = 0.0f, mBrushFarPlaneFalloff = 0.0f, mBrushFarPlaneMaxScale = 0.0f;
    float mBrushOutlineSize = 0.0f, mBrushFarScaleBoost = 0.0f;

    void Read(const Scene& scene);
};

struct ViewPostEffectSettings
{
    float mDepthScale = 1.0f;  // the record's first value
    float mDepthOffset = 0.0f; // the record's second value
    float mLevelsBlack = 0.0f, mLevelsWhite = 1.0f, mLevelsIntensity = 1.0f;
    float mTonemapIntensity = 0.0f;
    TonemapCurve mMain, mFar;
    TonemapRGBCurve mRGB, mFarRGB;
    float mBloomThreshold = 0.0f, mBloomIntensity = 0.0f;
    Color mRadialBlurTint = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mRadialBlurInner = 0.0f, mRadialBlurOuter = 0.0f, mRadialBlurIntensity = 0.0f, mRadialBlurScale = 0.0f;
    float mNearClip = 0.0f, mFarClip = 0.0f;
    float mHorizontalFOV = 0.0f, mVerticalFOV = 0.0f, mFOVScale = 0.0f;
    int32_t mWidth = 0, mHeight = 0;
    Color mVignetteTint = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mVignetteFalloff = 0.0f, mVignetteCenter = 0.0f, mVignetteCorners = 0.0f;
    // Depth of field (all 0 when neither the camera nor the scene turns it on).
    float mDOFNear = 0.0f, mDOFFar = 0.0f, mDOFNearRamp = 0.0f, mDOFFarRamp = 0.0f;
    float mDOFNearMax = 0.0f, mDOFFarMax = 0.0f, mDOFVignetteMax = 0.0f, mDOFDebug = 0.0f;
    float mDOFCoverageBoost = 0.0f;
    bool mbDOFFOVAdjust = false;
    float mAutoFocusNear = 0.0f, mAutoFocusFar = 0.0f;
    float mResolutionTerm = 0.0f, mBlurScale = 0.0f, mInvBlurScale = 0.0f, mBlurRadius = 0.0f;
    // 0.2 x M x (5 / M) / ramp, M the larger game dimension (0 without depth of field).
    float mInvNearRamp = 0.0f, mInvFarRamp = 0.0f;
    float mQuality1 = 0.0f, mQuality2 = 0.0f, mGlowRadius = 0.0f;
    float mMotionBlurIntensity = 0.0f;
    float mFrameTime = 0.0f;

    // Fills the record from the scene's keys and the camera (either may be null), the camera
    // entry's target size, the game resolution and the render quality level.
    // `keys`, when given, are the scene's keys already read.
    void Gather(Scene* scene, Camera* camera, int32_t width, int32_t height, int32_t gameWidth,
                int32_t gameHeight, int32_t qualityLevel, bool linearColor, float frameTime,
                const ScenePostEffectKeys* keys = nullptr);
    // Gather in two halves, for a caller that fills many entries of one scene: the scene's part
    // once (a fresh record with the keys' values), then a copy of it per entry finished with the
    // camera's part. `keys` must be given with a scene (GatherView leaves the record alone
    // without them).
    void GatherScene(const Scene* scene, bool linearColor, const ScenePostEffectKeys* keys);
    // `cameraAspect`: the camera's aspect ratio when the caller has read it (0 or less: read here).
    void GatherView(Scene* scene, Camera* camera, int32_t width, int32_t height, int32_t gameWidth, int32_t gameHeight,
                    int32_t qualityLevel, bool linearColor, float frameTime, const ScenePostEffectKeys* keys,
                    float cameraAspect = 0.0f);
};

constexpr int32_t kPostBlockFloats = 184;
constexpr int32_t kBrushBlockFloats = 20;

// Block 12 from the record; every float the table names is written, the others are left alone.
void ComputePostEffectBlock(ViewPostEffectSettings& settings, float* block);
// Block 13 from the scene's brush keys, the camera's far clip and field of view, the entry size.
void ComputeBrushBlock(const Scene* scene, const ViewPostEffectSettings& settings, float* block,
                       const ScenePostEffectKeys* keys = nullptr);
// The Gaussian weight of tap i (sigma 3).
float PostGaussianWeight(int32_t i);
