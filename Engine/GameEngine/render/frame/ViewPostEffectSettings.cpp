/*
 * Turns a scene's "FX" settings and a camera's effect fields into the float blocks that drive the
 * post effects. ScenePostEffectKeys reads the scene's settings once and builds the tone-map
 * curves; GatherScene then resets a record and copies in the scene part, and GatherView adds what
 * depends on the camera and target size, so GatherScene has to run first. ComputePostEffectBlock
 * lays a finished record out as floats and keeps its last result per thread, refreshing just the
 * view terms when nothing else differs. ComputeBrushBlock fills a separate block straight from the
 * keys and the record's view fields.
 */
#include "render/frame/ViewPostEffectSettings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/frame/ViewTangents.h"
#include "scene/Camera.h"
#include "scene/Scene.h"

namespace
{
float Clamp(float v, float lo, float hi)
{
    return std::min(std::max(v, lo), hi);
}

// A difference used as a divisor: never 0 (an unset white point equal to the black point
// would put an infinity into the shader constants).
float SafeSpan(float span)
{
    // The sign is kept, so an inverted range stays inverted: 0 becomes 1e-6, while -1e-9 becomes
    // -1e-6.
    if (std::fabs(span) >= 1e-6f)
        return span;
    return span < 0.0f ? -1e-6f : 1e-6f;
}

// Unpacks x, y, z into indexes 0 to 2, the channel order (red, green, blue) in which
// TonemapRGBCurve holds its curves.
void ReadVector(const SceneSettings& s, const char* key, float out[3])
{
    const Vector3 v = s.GetVector3(key);
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
} // namespace

// ---------------------------------------------------------------- tone-map curves

void TonemapCurve::Set(float black, float white, float pivot, float shoulder, float toe, bool sign)
{
    // Only the raw inputs are stored here. Resetting mPivot marks the segments as out of date, so
    // the next Build computes them again; changing an mIn field without that reset would leave the
    // old segments in use.
    mInBlack = black;
    mInWhite = white;
    mInPivot = pivot;
    mInShoulder = shoulder;
    mInToe = toe;
    mbSign = sign;
    mPivot = kUnset;
}

// Fits two rational segments, (A x + B) / (C x + D), that meet at the pivot. The first runs from 0
// at black to L at the pivot, the second from L to 1 at white. mPivot doubles as the "already
// built" mark, so repeated calls cost one comparison.
void TonemapCurve::Build()
{
    if (mPivot != kUnset)
        return;
    // Forces 0 <= black < pivot < white with gaps of at least 0.001, since the formulas divide by
    // those gaps. For example black 0.2, pivot 0.1 and white 0 become 0.2, 0.201 and 0.202.
    const float b = std::max(mInBlack, 0.0f);
    const float p = std::max(mInPivot, b + 0.001f);
    const float w = std::max(mInWhite, p + 0.001f);
    // The 0.99 caps keep m and h at 0.01 or more, so neither segment's denominator collapses at
    // the pivot or at white. The toe is inverted on the way in: an input of 1 gives t = 0, a
    // straight first segment, while an input of 0 gives the strongest bend.
    const float s = Clamp(mInShoulder, 0.0f, 0.99f);
    const float t = Clamp(1.0f - mInToe, 0.0f, 0.99f);
    const float h = 1.0f - t;
    const float m = 1.0f - s;
    const float l = p - b;
    float seg2[4];
    if (!mbSign)
    {
        // L is the curve's height at the pivot, picked so that both segments also have the same
        // slope there: L / (l h) equals (1 - L) / ((w - p) m). With black 0, pivot 0.5, white 1,
        // shoulder 0 and toe 1, L is 0.5 and the whole curve is the identity.
        const float L = l * h / ((w - p) * m + l * h);
        mSegment1[0] = h * L;
        mSegment1[1] = -(L * b * h);
        mSegment1[2] = -t;
        mSegment1[3] = p - h * b;
        seg2[0] = 1.0f - L + L * s;
        seg2[1] = L * w * m - (1.0f - L) * p - L * p;
        seg2[2] = s;
        seg2[3] = m * w - p;
    }
    else
    {
        // The sign swaps the roles of h and m in L, bending the segments the other way. With black
        // 0, pivot 0.5, white 1, shoulder 0 and toe 0.5, the pivot maps to 1/3 without the sign
        // and to 2/3 with it. Value and slope still match at the pivot.
        const float L = l * m / ((w - p) * h + l * m);
        mSegment1[0] = L;
        mSegment1[1] = -(L * b);
        mSegment1[2] = t;
        mSegment1[3] = h * p - b;
        seg2[0] = (1.0f - L) * m - L * s;
        seg2[1] = L * w - L * p * m - (1.0f - L) * p * m;
        seg2[2] = -s;
        seg2[3] = w - m * p;
    }
    for (int32_t i = 0; i < 4; ++i)
        mSegment2[i] = seg2[i];
    // The limited values are kept apart from the mIn inputs. The intensity terms of the post block
    // read the raw inputs, so the two sets are not interchangeable.
    mBlack = b;
    mWhite = w;
    mPivot = p;
}

float TonemapCurve::Evaluate(float x)
{
    // Has to come before the comparison below, because until then mPivot may still be the unset
    // mark.
    Build();
    const float* seg = x < mPivot ? mSegment1 : mSegment2;
    const float den = seg[2] * x + seg[3];
    // Between black and white both denominators are positive by construction, so zero can only
    // turn up for an input outside that range. The result is then the end value of the side the
    // input lies on.
    if (den == 0.0f)
        return x < mPivot ? 0.0f : 1.0f;
    return Clamp((seg[0] * x + seg[1]) / den, 0.0f, 1.0f);
}

void TonemapRGBCurve::Set(const float black[3], const float white[3], const float pivot[3], const float shoulder[3],
                          const float toe[3], const bool sign[3])
{
    for (int32_t c = 0; c < 3; ++c)
        mChannels[c].Set(black[c], white[c], pivot[c], shoulder[c], toe[c], sign[c]);
}

Color TonemapRGBCurve::Evaluate(const Color& color)
{
    // Each channel goes through its own curve; alpha passes through unchanged.
    return Color(mChannels[0].Evaluate(color.r), mChannels[1].Evaluate(color.g), mChannels[2].Evaluate(color.b),
                 color.a);
}

float PostGaussianWeight(int32_t i)
{
    // A Gaussian with a standard deviation of 3: 18 is 2 x 3 x 3, and the factor is 1 / (3 sqrt(2
    // pi)). Weight 0 is about 0.133 and weight 5 about 0.033.
    return std::exp(-float(i * i) / 18.0f) * 0.13298076f;
}

// ---------------------------------------------------------------- gathering

void ScenePostEffectKeys::Read(const Scene& scene)
{
    const SceneSettings& s = scene.mSettings;
    mLevelsBlack = s.GetFloat("FX Levels Black Point");
    mLevelsWhite = s.GetFloat("FX Levels White Point");
    mLevelsIntensity = s.GetFloat("FX Levels Intensity");
    mTonemapIntensity = s.GetFloat("FX Tonemap Intensity");
    mMain.Set(s.GetFloat("FX Tonemap Black Point"), s.GetFloat("FX Tonemap White Point"), s.GetFloat("FX Tonemap Filmic Pivot"),
              s.GetFloat("FX Tonemap Filmic Shoulder Intensity"), s.GetFloat("FX Tonemap Filmic Toe Intensity"),
              s.GetBool("FX Tonemap Filmic Sign"));
    mFar.Set(s.GetFloat("FX Tonemap Far Black Point"), s.GetFloat("FX Tonemap Far White Point"),
             s.GetFloat("FX Tonemap Far Filmic Pivot"), s.GetFloat("FX Tonemap Far Filmic Shoulder Intensity"),
             s.GetFloat("FX Tonemap Far Filmic Toe Intensity"), s.GetBool("FX Tonemap Far Filmic Sign"));
    // The near and far per-channel curves: black, white, pivot, shoulder, toe, then the signs.
    auto readRGB = [&s](TonemapRGBCurve& curve, const char* const (&keys)[6]) {
        // Rows follow the key order, columns the channels. That order must match the parameter
        // order of TonemapRGBCurve::Set, as the rows are passed on by position.
        float values[5][3];
        bool sign[3];
        for (int32_t k = 0; k < 5; ++k)
            ReadVector(s, keys[k], values[k]);
        for (int32_t c = 0; c < 3; ++c)
            sign[c] = s.GetSign(keys[5], c);
        curve.Set(values[0], values[1], values[2], values[3], values[4], sign);
    };
    readRGB(mRGB, {"FX Tonemap RGB Black Points", "FX Tonemap RGB White Points", "FX Tonemap RGB Pivots",
                   "FX Tonemap RGB Shoulder Intensities", "FX Tonemap RGB Toe Intensities", "FX Tonemap RGB Signs"});
    readRGB(mFarRGB, {"FX Tonemap RGB Far Black Points", "FX Tonemap RGB Far White Points", "FX Tonemap RGB Far Pivots",
                      "FX Tonemap RGB Far Shoulder Intensities", "FX Tonemap RGB Far Toe Intensities",
                      "FX Tonemap RGB Far Signs"});
    mBloomThreshold = s.GetFloat("FX Bloom Threshold");
    mBloomIntensity = s.GetFloat("FX Bloom Intensity");
    mVignetteTint = s.GetColor("FX Vignette Tint");
    mVignetteFalloff = s.GetFloat("FX Vignette Falloff");
    mVignetteCenter = s.GetFloat("FX Vignette Center");
    mVignetteCorners = s.GetFloat("FX Vignette Corners");
    mbDOFEnabled = s.GetBool("FX DOF Enabled");
    mDOFNear = s.GetFloat("FX DOF Near");
    mDOFFar = s.GetFloat("FX DOF Far");
    mDOFNearRamp = s.GetFloat("FX DOF Near Falloff");
    mDOFFarRamp = s.GetFloat("FX DOF Far Falloff");
    mDOFNearMax = s.GetFloat("FX DOF Near Max");
    mDOFFarMax = s.GetFloat("FX DOF Far Max");
    mDOFDebug = s.GetFloat("FX DOF Debug");
    mDOFCoverageBoost = s.GetFloat("FX DOF Coverage Boost");
    mDOFVignetteMax = s.GetFloat("FX DOF Vignette Max");
    mbDOFFOVAdjust = s.GetBool("FX DOF FOV Adjust Enabled");
    mbDOFAutoFocus = s.GetBool("FX DOF Auto Focus Enabled");
    mBrushFarPlane = s.GetFloat("FX Brush Far Plane");
    mBrushNearDetail = s.GetFloat("FX Brush Near Detail");
    mBrushFarDetail = s.GetFloat("FX Brush Far Detail");
    mBrushOutlineThreshold = s.GetFloat("FX Brush Outline Threshold");
    mBrushOutlineColorThreshold = s.GetFloat("FX Brush Outline Color Threshold");
    mBrushOutlineFalloff = s.GetFloat("FX Brush Outline Falloff");
    mBrushNearOutlineScale = s.GetFloat("FX Brush Near Outline Scale");
    mBrushNearScale = s.GetFloat("FX Brush Near Scale");
    mBrushFarScale = s.GetFloat("FX Brush Far Scale");
    mBrushFarPlaneFalloff = s.GetFloat("FX Brush Far Plane Falloff");
    mBrushFarPlaneMaxScale = s.GetFloat("FX Brush Far Plane Max Scale");
    mBrushOutlineSize = s.GetFloat("FX Brush Outline Size");
    mBrushFarScaleBoost = s.GetFloat("FX Brush Far Scale Boost");
    // Built here once: every camera entry's record copies the curves ready to read.
    mMain.Build();
    mFar.Build();
    for (int32_t c = 0; c < 3; ++c)
    {
        mRGB.mChannels[c].Build();
        mFarRGB.mChannels[c].Build();
    }
}

void ViewPostEffectSettings::Gather(Scene* scene, Camera* camera, int32_t width, int32_t height,
                                    int32_t gameWidth, int32_t gameHeight, int32_t qualityLevel, bool linearColor,
                                    float frameTime, const ScenePostEffectKeys* keys)
{
    // The second call passes non-null keys, so it goes no deeper. The local keys live on the stack
    // for the length of that call, and the record copies the values it needs from them.
    if (scene && !keys)
    {
        // Read here only when the caller has not read the keys already (every shadow view's
        // entry has).
        ScenePostEffectKeys read;
        read.Read(*scene);
        Gather(scene, camera, width, height, gameWidth, gameHeight, qualityLevel, linearColor, frameTime, &read);
        return;
    }
    GatherScene(scene, linearColor, keys);
    GatherView(scene, camera, width, height, gameWidth, gameHeight, qualityLevel, linearColor, frameTime, keys);
}

// Starts from a default record, wiping anything GatherView wrote earlier. Without a scene or
// without keys the defaults stay, and the tint conversion still applies to them.
void ViewPostEffectSettings::GatherScene(const Scene* scene, bool linearColor, const ScenePostEffectKeys* keys)
{
    *this = ViewPostEffectSettings();
    if (scene && keys)
    {
        const ScenePostEffectKeys& k = *keys;
        mLevelsBlack = k.mLevelsBlack;
        mLevelsWhite = k.mLevelsWhite;
        mLevelsIntensity = k.mLevelsIntensity;
        mTonemapIntensity = k.mTonemapIntensity;
        mMain = k.mMain;
        mFar = k.mFar;
        mRGB = k.mRGB;
        mFarRGB = k.mFarRGB;
        mBloomThreshold = k.mBloomThreshold;
        mBloomIntensity = k.mBloomIntensity;
        mVignetteTint = k.mVignetteTint;
        mVignetteFalloff = k.mVignetteFalloff;
        mVignetteCenter = k.mVignetteCenter;
        mVignetteCorners = k.mVignetteCorners;
    }
    if (linearColor)
        mVignetteTint.GammaToLinear();
}

void ViewPostEffectSettings::GatherView(Scene* scene, Camera* camera, int32_t width, int32_t height, int32_t gameWidth,
                                        int32_t gameHeight, int32_t qualityLevel, bool linearColor, float frameTime,
                                        const ScenePostEffectKeys* keys, float cameraAspect)
{
    // Leaves the record untouched: further down, a non-null scene is taken to mean that keys can
    // be dereferenced.
    if (scene && !keys)
        return;
    // From here on fields are only overwritten, not reset. Without a camera, or with depth of
    // field off, the matching fields keep what the record already held, so each view should start
    // from a fresh GatherScene result.
    mWidth = width;
    mHeight = height;
    mFrameTime = frameTime;
    if (camera)
    {
        mRadialBlurTint = camera->mFXRadialBlurTint;
        // The tint's alpha carries the intensity, replacing whatever alpha the camera's colour
        // had.
        mRadialBlurTint.a = camera->mFXRadialBlurTintIntensity;
        mRadialBlurInner = camera->mFXRadialBlurInnerRadius;
        mRadialBlurOuter = camera->mFXRadialBlurOuterRadius;
        mRadialBlurIntensity = camera->mFXRadialBlurIntensity;
        mRadialBlurScale = camera->mFXRadialBlurScale;
        mNearClip = camera->GetNearClip();
        mFarClip = camera->GetFarClip();
        // A positive aspect overrides the one the camera would use by itself; Gather passes none.
        if (cameraAspect > 0.0f)
            camera->GetFieldOfView(cameraAspect, mHorizontalFOV, mVerticalFOV);
        else
            camera->GetFieldOfView(mHorizontalFOV, mVerticalFOV);
        mFOVScale = camera->GetHFOVScale();
        mMotionBlurIntensity = camera->mFXMotionBlurIntensity;
    }
    if (linearColor)
        mRadialBlurTint.GammaToLinear();

    // Depth of field: the camera's own settings win over the scene's (both name them alike).
    auto takeDOF = [this](const auto& from) {
        // Settings are taken as a complete set from one source, not mixed field by field. The
        // constant true result lets the caller pick a source and switch the effect on in one
        // statement.
        mDOFNear = from.mDOFNear;
        mDOFFar = from.mDOFFar;
        mDOFNearRamp = from.mDOFNearRamp;
        mDOFFarRamp = from.mDOFFarRamp;
        mDOFNearMax = from.mDOFNearMax;
        mDOFFarMax = from.mDOFFarMax;
        mDOFDebug = from.mDOFDebug;
        mDOFCoverageBoost = from.mDOFCoverageBoost;
        return true;
    };
    bool dof = false;
    if (camera && camera->mbDOFEnabled)
        dof = takeDOF(*camera);
    else if (scene && keys->mbDOFEnabled)
        dof = takeDOF(*keys);
    if (dof)
    {
        mDOFCoverageBoost = Clamp(mDOFCoverageBoost, 0.0f, 1.0f);
        mDOFNearMax = Clamp(mDOFNearMax, 0.0f, 1.0f);
        mDOFFarMax = Clamp(mDOFFarMax, 0.0f, 1.0f);
        mDOFNearRamp = std::max(mDOFNearRamp, 0.01f);
        mDOFFarRamp = std::max(mDOFFarRamp, 0.01f);
        // A far distance of zero or less means "up to the far clip". This relies on mFarClip
        // having been taken from the camera above, and it makes mDOFFar depend on the view.
        if (mDOFFar <= 0.0f)
            mDOFFar = mFarClip;
        if (scene)
        {
            // These two come from the scene even when the camera supplied the other depth-of-field
            // values.
            mDOFVignetteMax = keys->mDOFVignetteMax;
            mbDOFFOVAdjust = keys->mbDOFFOVAdjust;
        }

        // Up to rounding, m x unit is 5 whatever the game size. At 1920 pixels unit is about
        // 0.0026, the resolution term is 1, the blur scale is 5 and its inverse 0.2. The inverse
        // ramps below then reduce to 1 / ramp, so a ramp of 4 gives 0.25.
        const float m = float(std::max(std::max(gameWidth, gameHeight), 1));
        const float unit = 5.0f / m;
        mResolutionTerm = unit / std::max(unit, 0.0001f);
        mBlurScale = m * unit;
        if (mBlurScale < 2.0f)
            mBlurScale = 0.0f;
        mInvBlurScale = 1.0f / std::max(mBlurScale, 1e-6f);
        mBlurRadius = 5.0f;
        mInvNearRamp = 0.2f * m * unit / mDOFNearRamp;
        mInvFarRamp = 0.2f * m * unit / mDOFFarRamp;
        mQuality1 = qualityLevel == 0 ? 1.0f : 0.5f;
        mQuality2 = qualityLevel == 0 ? 0.5f : 1.0f;
        mGlowRadius = qualityLevel == 0 ? 4.0f : 2.0f;

        if (scene && camera && keys->mbDOFAutoFocus)
        {
            // Both start at 0 so that a query which finds nothing fails the test below and the
            // range falls back to 0 up to the far clip. The depth-of-field distances are later
            // added to this range as offsets.
            float nearest = 0.0f, farthest = 0.0f;
            scene->GetCameraDepthRange(*camera, &nearest, &farthest);
            if (farthest > nearest)
            {
                mAutoFocusNear = nearest;
                mAutoFocusFar = farthest;
            }
            else
            {
                mAutoFocusNear = 0.0f;
                mAutoFocusFar = mFarClip;
            }
        }
    }
}

// ---------------------------------------------------------------- blocks

namespace
{
// The floats of block 12 that follow the view alone (its size, clip distances, field-of-view
// scale and the depth-of-field distances that fall back on the far clip).
void ComputeViewTerms(const ViewPostEffectSettings& r, float* block)
{
    // A size of 0 counts as 1 so the reciprocals stay finite. For a 200 x 100 view, 0.5 / w is
    // 0.0025, 2 / w is 0.01 and 8 / w is 0.04.
    const float w = float(std::max(r.mWidth, 1));
    const float h = float(std::max(r.mHeight, 1));
    const float rcp[16] = {-0.5f / w, -0.5f / h, 0.5f / w, 0.5f / h, -2.0f / w, -2.0f / h, 2.0f / w, 2.0f / h,
                           8.0f / w,  8.0f / h,  -4.0f / w, -4.0f / h, 1.0f, -1.0f, 0.25f, -0.25f};
    std::copy(rcp, rcp + 16, block);
    const float farClip = std::max(r.mFarClip, 1e-6f);
    // Focus distances become fractions of the far clip. With a far clip of 100, a focus range
    // starting at 5 and a near distance of 1, the result is 0.06.
    block[44] = (r.mAutoFocusNear + r.mDOFNear) / farClip;
    block[45] = (r.mAutoFocusFar + r.mDOFFar) / farClip;
    // Scales a depth difference given as a far-clip fraction into ramp lengths: with a far clip of
    // 100 and a ramp of 5 the scale is 20, so a difference of 0.05 covers the ramp once. A
    // field-of-view scale of 2 halves that to 10.
    float nearRampScale = r.mFarClip / std::max(r.mDOFNearRamp, 1e-6f);
    float farRampScale = r.mFarClip / std::max(r.mDOFFarRamp, 1e-6f);
    if (r.mbDOFFOVAdjust)
    {
        nearRampScale /= std::max(r.mFOVScale, 0.001f);
        farRampScale /= std::max(r.mFOVScale, 0.001f);
    }
    block[46] = nearRampScale;
    block[47] = farRampScale;
    block[54] = r.mFarClip - r.mNearClip;
    block[60] = -r.mDOFFar;
    block[61] = -(r.mDOFFar + r.mDOFFarRamp);
    block[181] = r.mNearClip;
}

// Two records alike but for the fields ComputeViewTerms reads (and the field of view, which
// only the brush block reads) give the same block but for the view terms.
bool SceneTermsAlike(const ViewPostEffectSettings& a, const ViewPostEffectSettings& b)
{
    using R = ViewPostEffectSettings;
    // Trivial copying permits the raw memcpy into the cached record; standard layout makes the
    // offsets below well defined.
    static_assert(std::is_trivially_copyable_v<R> && std::is_standard_layout_v<R>);
    // The compared ranges rely on this field order. If it were broken, to - from could wrap round
    // to a huge size, or a field could drop out of the comparison unnoticed.
    static_assert(offsetof(R, mHeight) > offsetof(R, mNearClip) && offsetof(R, mDOFFar) > offsetof(R, mHeight) &&
                  offsetof(R, mAutoFocusNear) > offsetof(R, mDOFFar) &&
                  offsetof(R, mAutoFocusFar) == offsetof(R, mAutoFocusNear) + sizeof(float));
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    auto same = [&](size_t from, size_t to) { return std::memcmp(pa + from, pb + from, to - from) == 0; };
    // Skips everything from mNearClip through mHeight, then mDOFFar, then the two auto-focus
    // distances. A field added inside a skipped range must be read by ComputeViewTerms alone, or
    // stale values would be reused. The test is bitwise, so 0.0 against -0.0, or differing
    // padding, merely costs a full computation.
    return same(0, offsetof(R, mNearClip)) && same(offsetof(R, mHeight) + sizeof(int32_t), offsetof(R, mDOFFar)) &&
           same(offsetof(R, mDOFFar) + sizeof(float), offsetof(R, mAutoFocusNear)) &&
           same(offsetof(R, mAutoFocusFar) + sizeof(float), sizeof(R));
}

// Building a curve writes into the record: only a record whose curves are all built is taken
// from the last block.
bool CurvesBuilt(const ViewPostEffectSettings& r)
{
    const TonemapCurve* curves[8] = {&r.mMain, &r.mFar};
    for (int32_t c = 0; c < 3; ++c)
    {
        curves[2 + c] = &r.mRGB.mChannels[c];
        curves[5 + c] = &r.mFarRGB.mChannels[c];
    }
    for (const TonemapCurve* curve : curves)
        if (curve->mPivot == TonemapCurve::kUnset)
            return false;
    return true;
}

// Every float ComputePostEffectBlock writes, from one block to another (the fourth float of an
// RGB curve row and the float after each pivot triple are left alone).
void CopyPostEffectBlock(const float* from, float* to)
{
    std::memcpy(to, from, 76 * sizeof(float));
    // These 18 rows are the RGB curve coefficients and the two pivot triples. Copying just three
    // floats of each leaves the caller's fourth float as it was.
    for (int32_t row = 76; row < 148; row += 4)
        std::memcpy(to + row, from + row, 3 * sizeof(float));
    std::memcpy(to + 148, from + 148, (182 - 148) * sizeof(float));
}

void ComputeFullPostEffectBlock(ViewPostEffectSettings& r, float* block);
} // namespace

void ComputePostEffectBlock(ViewPostEffectSettings& r, float* block)
{
    // A frame fills one block per shadow view of a scene, from records that differ only in the
    // view terms: the rest is copied from the last block made from a record alike.
    thread_local ViewPostEffectSettings tLast;
    // One cache per thread, so no locking is needed. It remembers a single record; alternating
    // between two differing scenes on one thread recomputes the block each time.
    thread_local float tLastBlock[kPostBlockFloats];
    thread_local bool tHaveLast = false;
    if (!CurvesBuilt(r))
    {
        ComputeFullPostEffectBlock(r, block);
        return;
    }
    if (tHaveLast && SceneTermsAlike(r, tLast))
    {
        // The order matters: the copy also brings over the cached record's view terms, which
        // ComputeViewTerms then replaces with this view's.
        CopyPostEffectBlock(tLastBlock, block);
        ComputeViewTerms(r, block);
        return;
    }
    ComputeFullPostEffectBlock(r, block);
    // A byte copy takes the padding along as well, which the bitwise comparison in SceneTermsAlike
    // looks at.
    std::memcpy(static_cast<void*>(&tLast), &r, sizeof(r));
    CopyPostEffectBlock(block, tLastBlock);
    tHaveLast = true;
}

namespace
{
void ComputeFullPostEffectBlock(ViewPostEffectSettings& r, float* block)
{
    ComputeViewTerms(r, block);

    // Tone-map intensity terms over the main curve's black and white points.
    {
        // With intensity on, x * block[16] + block[17] is a line that is 0 at black and k + white
        // at white. For black 0.2, white 1 and intensity 0.5, k is 2, the scale 3.75 and the
        // offset -0.75, giving 0 at 0.2 and 3 at 1.
        const float a = r.mMain.mInBlack, b = r.mMain.mInWhite, i = r.mTonemapIntensity;
        const float span = SafeSpan(b - a);
        if (i > 0.01f)
        {
            const float k = 1.0f / std::max(i, 0.01f);
            const float scale = (k + b) / span;
            block[16] = scale;
            block[17] = k + b - b * scale;
            block[18] = 0.0f;
            block[19] = k;
        }
        else
        {
            // At negligible intensity the terms are a plain levels remap instead: x * block[19]
            // plus the offset is 0 at black and 1 at white.
            block[16] = block[17] = block[18] = -a / span;
            block[19] = 1.0f / span;
        }
    }
    auto curve = [&](TonemapCurve& c, int32_t at) {
        const float* s1 = c.GetSegment1();
        const float* s2 = c.GetSegment2();
        for (int32_t i = 0; i < 4; ++i)
        {
            // Stores segment 1 and the step to segment 2. Base plus difference gives segment 2, so
            // a factor of 0 or 1 selects the segment without a branch.
            block[at + i] = s1[i];
            block[at + 4 + i] = s2[i] - s1[i];
        }
    };
    curve(r.mMain, 20);
    curve(r.mFar, 28);
    block[36] = r.mMain.GetPivot();
    block[37] = r.mFar.GetPivot();
    block[38] = r.mBloomThreshold;
    block[39] = r.mBloomIntensity;
    // Gives x * block[40] + block[41] = (x - black) / (white - black). Black 0.1 and white 0.6
    // yield 2 and -0.2.
    const float levels = SafeSpan(r.mLevelsWhite - r.mLevelsBlack);
    block[40] = 1.0f / levels;
    block[41] = -r.mLevelsBlack / levels;
    block[42] = 1.0f / std::max(r.mLevelsIntensity, 0.01f);
    block[43] = r.mDepthOffset;

    block[48] = r.mDOFNearMax;
    block[49] = r.mDOFFarMax;
    block[50] = r.mDOFVignetteMax;
    block[51] = r.mQuality1;
    block[52] = r.mBlurScale;
    block[53] = 1.0f / std::max(r.mBlurScale, 1e-6f);
    block[55] = r.mBlurRadius;
    block[56] = r.mResolutionTerm;
    block[57] = r.mDOFDebug;
    block[58] = r.mDOFNearRamp - r.mDOFNear;
    block[59] = -r.mDOFNear;
    block[62] = r.mInvNearRamp;
    block[63] = r.mInvFarRamp;
    const Color& v = r.mVignetteTint;
    block[64] = v.r, block[65] = v.g, block[66] = v.b, block[67] = v.a;
    const Color& t = r.mRadialBlurTint;
    block[68] = t.r, block[69] = t.g, block[70] = t.b, block[71] = t.a;
    block[72] = r.mRadialBlurInner;
    // An outer radius at or inside the inner one gives a factor of 1e6, in effect a hard edge,
    // instead of a division by zero or a negative slope.
    block[73] = 1.0f / std::max(r.mRadialBlurOuter - r.mRadialBlurInner, 1e-6f);
    block[74] = r.mRadialBlurIntensity;
    block[75] = r.mRadialBlurScale;

    // RGB curves: rows a, b, c, d of red, green, blue; the fourth float of a row is not written.
    auto rgb = [&](TonemapRGBCurve& set, int32_t at, int32_t pivots) {
        for (int32_t c = 0; c < 3; ++c)
        {
            TonemapCurve& curveC = set.mChannels[c];
            const float* s1 = curveC.GetSegment1();
            const float* s2 = curveC.GetSegment2();
            for (int32_t row = 0; row < 4; ++row)
            {
                // Transposed against the single curves: a row holds one coefficient for the three
                // channels. For the near set at 76, green's third coefficient lands at 76 + 8 + 1
                // = 85 and its difference at 101.
                block[at + row * 4 + c] = s1[row];
                block[at + 16 + row * 4 + c] = s2[row] - s1[row];
            }
            block[pivots + c] = curveC.GetPivot();
        }
    };
    rgb(r.mRGB, 76, 108);
    // The far set's pivots sit at 112, ahead of its rows at 116; CopyPostEffectBlock depends on
    // this layout.
    rgb(r.mFarRGB, 116, 112);
    for (int32_t i = 0; i < 4; ++i)
    {
        block[148 + i] = r.mMain.GetWhite();
        block[152 + i] = r.mFar.GetWhite();
    }
    block[156] = r.mVignetteCenter;
    block[157] = std::max(r.mVignetteCorners - r.mVignetteCenter, 0.0f);
    block[158] = r.mVignetteFalloff;
    // Frame time relative to 60 frames per second: 1 at 1/60 s, 0.5 at 1/30 s. A frame time of 0
    // is limited to 1e6.
    block[159] = 1.0f / std::max(60.0f * r.mFrameTime, 1e-6f);
    block[160] = r.mMotionBlurIntensity;
    block[161] = r.mDepthScale;
    block[162] = r.mQuality2;
    block[163] = r.mDOFCoverageBoost;
    for (int32_t i = 0; i < 8; ++i)
    {
        // Taps beyond the radius get weight 0. A blur radius of 5 fills indexes 164 to 169 and
        // zeroes 170 and 171; a glow radius of 4 fills 172 to 176.
        block[164 + i] = i <= int32_t(r.mBlurRadius) ? PostGaussianWeight(i) : 0.0f;
        block[172 + i] = i <= int32_t(r.mGlowRadius) ? PostGaussianWeight(i) : 0.0f;
    }
    block[180] = r.mGlowRadius;
}
} // namespace


void ComputeBrushBlock(const Scene* scene, const ViewPostEffectSettings& r, float* block, const ScenePostEffectKeys* keys)
{
    // Without a scene the block is left exactly as the caller passed it.
    if (!scene)
        return;
    if (!keys)
    {
        ScenePostEffectKeys read;
        read.Read(*scene);
        ComputeBrushBlock(scene, r, block, &read);
        return;
    }
    const ScenePostEffectKeys& k = *keys;
    const float farClip = std::max(r.mFarClip, 1e-6f);
    // The brush far plane as a fraction of the far clip, stored together with its reciprocal.
    const float farPlane = k.mBrushFarPlane / farClip;
    block[0] = k.mBrushNearDetail * 10.0f;
    block[1] = k.mBrushFarDetail * 10.0f;
    block[2] = farPlane;
    block[3] = 1.0f / std::max(farPlane, 1e-6f);
    block[4] = k.mBrushOutlineThreshold * 0.1f;
    block[5] = k.mBrushOutlineColorThreshold;
    block[6] = k.mBrushOutlineFalloff;
    block[7] = k.mBrushNearOutlineScale;
    block[8] = k.mBrushNearScale;
    block[9] = k.mBrushFarScale;
    float farFalloff = r.mFarClip / std::max(k.mBrushFarPlaneFalloff, 1e-6f);
    // Taken from the keys rather than the record, because GatherView copies the switch into the
    // record only while depth of field is on.
    if (k.mbDOFFOVAdjust)
        farFalloff /= std::max(r.mFOVScale, 0.001f);
    block[10] = farFalloff;
    block[11] = k.mBrushFarPlaneMaxScale;
    // 0.4 = 320 x 0.00125: a 320-pixel reference width.
    float half[2];
    HalfFovTangents(r.mHorizontalFOV, r.mVerticalFOV, half);
    // The full height and width of the view at the far clip. With half[1] at 1 and a far clip of
    // 100 the height is 200 and block[12] is 0.002. An extent of 0 yields 0 instead of a division
    // by zero.
    const float vertical = 2.0f * half[1] * farClip;
    const float horizontal = 2.0f * half[0] * farClip;
    block[12] = vertical != 0.0f ? 0.4f / vertical : 0.0f;
    block[13] = horizontal != 0.0f ? 0.4f / horizontal : 0.0f;
    // The same 320-pixel reference against the real target size: a width of 1280 gives 0.25.
    block[14] = 320.0f / float(std::max(r.mWidth, 1));
    block[15] = 320.0f / float(std::max(r.mHeight, 1));
    block[16] = k.mBrushOutlineSize * 2.0f;
    block[17] = k.mBrushFarScaleBoost * 5.0f;
}
