// The post-effect parameter block (12) and the brush block (13) of a camera entry, the filmic
// tone-map curves behind them, and the final colour pass's variants in the built shader package,
// on the recording device.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/frame/PostEffectPasses.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ViewPostEffectSettings.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneSettings.h"
#include "resources/HandleObjectInfo.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

namespace
{
// Finds where a key's value lives in one of the scene's typed arrays. The descriptor gives only an
// index, so the caller must pass the array that matches the key's type. An unknown key is reported
// as a test failure and gives null; the setters below then write nothing and the test runs on.
template <class T>
T* Slot(const char* key, T* storage)
{
    const SceneKeyDesc* desc = FindSceneKey(key);
    EXPECT_NE(desc, nullptr) << key;
    return desc ? &storage[desc->mSlot] : nullptr;
}

void SetFloat(Scene& s, const char* key, float v)
{
    if (float* p = Slot(key, s.mSettings.mFloats))
        *p = v;
}
void SetBool(Scene& s, const char* key, bool v)
{
    if (bool* p = Slot(key, s.mSettings.mBools))
        *p = v;
}
void SetColor(Scene& s, const char* key, const Color& v)
{
    if (Color* p = Slot(key, s.mSettings.mColors))
        *p = v;
}
void SetVector(Scene& s, const char* key, const Vector3& v)
{
    if (Vector3* p = Slot(key, s.mSettings.mVectors))
        *p = v;
}
void SetInt(Scene& s, const char* key, int32_t v)
{
    if (int32_t* p = Slot(key, s.mSettings.mInts))
        *p = v;
}

// A scene whose levels and tone-map keys hold the values a scene agent's defaults give.
void UsualDefaults(Scene& s)
{
    // A new scene holds 0 for both the black and the white point, which leaves the levels no
    // range. With white at 1 and black at 0 they change nothing, so a test sees only the keys it
    // sets itself.
    SetFloat(s, "FX Levels White Point", 1.0f);
    SetFloat(s, "FX Levels Intensity", 1.0f);
}

// One curve segment is a ratio of two lines with four coefficients; {1, 0, 0, 1} gives x back. The
// denominator is not checked, so it must not be 0 at x.
float SegmentAt(const float* seg, float x)
{
    return (seg[0] * x + seg[1]) / (seg[2] * x + seg[3]);
}

std::vector<float> Block(ViewPostEffectSettings& settings)
{
    // The block starts out filled with a marker value, so a test can tell a float that was left
    // alone from one written as 0.
    std::vector<float> block(kPostBlockFloats, -777.0f);
    ComputePostEffectBlock(settings, block.data());
    return block;
}
} // namespace

TEST(TonemapCurve, MeetsAtThePivotAndSpansBlackToWhite)
{
    struct Case
    {
        float black, white, pivot, shoulder, toe;
        bool sign;
    };
    // The rows cover the straight line, shoulder and toe together with the sign off and on, a
    // shoulder close to 1 with no toe, and inputs that are all 0.
    const Case cases[] = {{0.0f, 1.0f, 0.1f, 0.0f, 1.0f, false}, {0.05f, 0.9f, 0.3f, 0.4f, 0.6f, false},
                          {0.05f, 0.9f, 0.3f, 0.4f, 0.6f, true},  {0.1f, 2.0f, 0.5f, 0.99f, 0.0f, false},
                          {0.1f, 2.0f, 0.5f, 0.99f, 0.0f, true},  {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, false}};
    for (const Case& c : cases)
    {
        TonemapCurve curve;
        curve.Set(c.black, c.white, c.pivot, c.shoulder, c.toe, c.sign);
        // Read back from the curve, not taken from the row, because the curve may move the pivot:
        // with every input 0 it cannot stay on the black point. The two segments must give the
        // same value there, or the curve would jump.
        const float p = curve.GetPivot();
        EXPECT_NEAR(SegmentAt(curve.GetSegment1(), p), SegmentAt(curve.GetSegment2(), p), 1e-4f) << c.pivot;
        EXPECT_NEAR(curve.Evaluate(curve.mBlack), 0.0f, 1e-5f);
        EXPECT_NEAR(curve.Evaluate(curve.GetWhite()), 1.0f, 1e-4f);
        EXPECT_GT(curve.GetWhite(), p) << "the white point stays above the pivot";
        float last = -1.0f;
        // Samples the curve every 0.01 from black to white; the small allowance lets rounding dip
        // by 1e-5 without failing.
        for (float x = curve.mBlack; x <= curve.GetWhite(); x += 0.01f)
        {
            const float y = curve.Evaluate(x);
            EXPECT_GE(y, last - 1e-5f) << "rising at " << x;
            last = y;
        }
    }
    // A curve that was never given inputs maps 0 to 1 onto itself, so 3.0 is clamped to 1.
    TonemapCurve identity;
    for (float x : {0.0f, 0.05f, 0.1f, 0.5f, 1.0f})
        EXPECT_NEAR(identity.Evaluate(x), x, 1e-5f);
    EXPECT_FLOAT_EQ(identity.Evaluate(3.0f), 1.0f) << "clamped";
}

TEST(TonemapCurve, IsBuiltOnFirstUseAndRebuiltAfterANewSet)
{
    TonemapCurve curve;
    // kUnset in mPivot marks a curve that is not built yet. Reading the field directly leaves it
    // so, while GetPivot builds the curve first.
    EXPECT_EQ(curve.mPivot, TonemapCurve::kUnset);
    EXPECT_FLOAT_EQ(curve.GetPivot(), 0.1f);
    // Set stores the new inputs and drops the built curve, so the old pivot of 0.1 cannot be
    // returned afterwards.
    curve.Set(0.0f, 1.0f, 0.4f, 0.0f, 1.0f, false);
    EXPECT_EQ(curve.mPivot, TonemapCurve::kUnset);
    EXPECT_FLOAT_EQ(curve.GetPivot(), 0.4f);
    TonemapRGBCurve rgb;
    const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1}, pivot[3] = {0.1f, 0.1f, 0.1f}, zero[3] = {0, 0, 0},
                toe[3] = {1, 1, 1};
    const bool sign[3] = {false, false, false};
    // These are the inputs of a straight line for each channel (black 0, white 1, shoulder 0, toe
    // 1), so the colours must come out as they went in.
    rgb.Set(black, white, pivot, zero, toe, sign);
    const Color out = rgb.Evaluate(Color(0.25f, 0.5f, 0.75f, 0.3f));
    EXPECT_NEAR(out.r, 0.25f, 1e-5f);
    EXPECT_NEAR(out.b, 0.75f, 1e-5f);
    EXPECT_FLOAT_EQ(out.a, 0.3f) << "alpha passes through";
}

// The scene's keys, read once for every camera entry of a frame, hold their curves built: the
// block of a record gathered from them is the block of the same record whose curves are built
// afresh from their inputs, also after the scene's curves changed and the same keys were read
// again.
TEST(PostEffectBlock, KeysReadOnceHoldCurvesBuiltFromTheirInputs)
{
    Scene scene;
    UsualDefaults(scene);
    Camera camera;
    camera.SetFarClip(80.0f);
    SetFloat(scene, "FX Tonemap Intensity", 0.75f);
    // Declared outside the loop on purpose: in the second round Read meets curves already built
    // from the first round's values and has to replace them.
    ScenePostEffectKeys keys;
    // Hands a curve its own raw inputs again. Set drops the built state, so the next use works the
    // segments out afresh.
    auto rebuild = [](TonemapCurve& c) { c.Set(c.mInBlack, c.mInWhite, c.mInPivot, c.mInShoulder, c.mInToe, c.mbSign); };
    for (int32_t round = 0; round < 2; ++round)
    {
        // The second round changes the inputs: black goes from 0.05 to 0.1, white from 1.5 to 2.5,
        // the pivot from 0.3 to 0.5, and the sign is turned on.
        SetFloat(scene, "FX Tonemap Black Point", 0.05f * float(round + 1));
        SetFloat(scene, "FX Tonemap White Point", 1.5f + float(round));
        SetFloat(scene, "FX Tonemap Filmic Pivot", 0.3f + 0.2f * float(round));
        SetFloat(scene, "FX Tonemap Filmic Shoulder Intensity", 0.4f);
        SetFloat(scene, "FX Tonemap Filmic Toe Intensity", 0.6f - 0.3f * float(round));
        SetBool(scene, "FX Tonemap Filmic Sign", round == 1);
        SetFloat(scene, "FX Tonemap Far White Point", 3.0f - float(round));
        SetFloat(scene, "FX Tonemap Far Filmic Pivot", 0.25f);
        SetVector(scene, "FX Tonemap RGB Pivots", Vector3(0.2f, 0.3f + 0.1f * float(round), 0.4f));
        SetVector(scene, "FX Tonemap RGB White Points", Vector3(1.0f, 2.0f, 3.0f + float(round)));
        keys.Read(scene);
        // Read leaves the curves built, so the records that take them from the keys need not build
        // them again.
        EXPECT_NE(keys.mMain.mPivot, TonemapCurve::kUnset);
        ViewPostEffectSettings fromKeys;
        fromKeys.Gather(&scene, &camera, 640, 360, 640, 360, 0, false, 0.0f, &keys);
        // Copied from the gathered record, so the two differ only in how their curves were built.
        ViewPostEffectSettings fresh = fromKeys;
        rebuild(fresh.mMain);
        rebuild(fresh.mFar);
        for (int32_t c = 0; c < 3; ++c)
        {
            rebuild(fresh.mRGB.mChannels[c]);
            rebuild(fresh.mFarRGB.mChannels[c]);
        }
        const std::vector<float> a = Block(fromKeys), b = Block(fresh);
        // A comparison of bits, not of nearly equal values. The marker floats are compared too, so
        // both blocks must also leave the same places unwritten.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "round " << round;
        // And the record that reads the scene itself gives the same block.
        ViewPostEffectSettings own;
        // Without the keys argument the record reads the scene itself.
        own.Gather(&scene, &camera, 640, 360, 640, 360, 0, false, 0.0f);
        const std::vector<float> c = Block(own);
        EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0) << "round " << round;
        // In round two this must be 0.5; a curve left over from round one would still give 0.3.
        EXPECT_FLOAT_EQ(fromKeys.mMain.GetPivot(), 0.3f + 0.2f * float(round));
    }
}

TEST(PostEffectBlock, FillsTheScreenTermsLevelsToneMapAndRadialBlur)
{
    Scene scene;
    UsualDefaults(scene);
    SetFloat(scene, "FX Levels Black Point", 0.2f);
    SetFloat(scene, "FX Levels White Point", 0.7f);
    SetFloat(scene, "FX Levels Intensity", 0.5f);
    SetFloat(scene, "FX Tonemap Black Point", 0.0f);
    SetFloat(scene, "FX Tonemap White Point", 2.0f);
    SetFloat(scene, "FX Tonemap Intensity", 0.5f);
    SetFloat(scene, "FX Bloom Threshold", 0.6f);
    SetFloat(scene, "FX Bloom Intensity", 3.0f);
    SetColor(scene, "FX Vignette Tint", Color(0.1f, 0.2f, 0.3f, 0.4f));
    SetFloat(scene, "FX Vignette Center", 0.3f);
    SetFloat(scene, "FX Vignette Corners", 0.2f);
    SetFloat(scene, "FX Vignette Falloff", 2.0f);
    Camera camera;
    camera.SetNearClip(0.5f);
    camera.SetFarClip(100.0f);
    camera.mFXRadialBlurTint = Color(1.0f, 0.0f, 0.0f, 1.0f);
    camera.mFXRadialBlurTintIntensity = 0.25f;
    camera.mFXRadialBlurInnerRadius = 0.2f;
    camera.mFXRadialBlurOuterRadius = 0.7f;
    camera.mFXRadialBlurIntensity = 0.8f;
    camera.mFXRadialBlurScale = 3.0f;
    camera.mFXMotionBlurIntensity = 0.6f;

    ViewPostEffectSettings settings;
    // The target (200 x 100) and the game size (1280 x 720) differ, so the terms show which one
    // they use: float 0 divides by the target's width and float 9 by its height.
    settings.Gather(&scene, &camera, 200, 100, 1280, 720, 0, false, 1.0f / 30.0f);
    const std::vector<float> b = Block(settings);
    EXPECT_FLOAT_EQ(b[0], -0.5f / 200.0f);
    EXPECT_FLOAT_EQ(b[9], 8.0f / 100.0f);
    EXPECT_FLOAT_EQ(b[12], 1.0f);
    EXPECT_FLOAT_EQ(b[15], -0.25f);
    // k = 1 / 0.5 = 2: (k + b) / (b - a) = 2, k + b - b x 2 = 0, 0, k.
    EXPECT_FLOAT_EQ(b[16], 2.0f);
    EXPECT_FLOAT_EQ(b[17], 0.0f);
    EXPECT_FLOAT_EQ(b[18], 0.0f);
    EXPECT_FLOAT_EQ(b[19], 2.0f);
    EXPECT_FLOAT_EQ(b[38], 0.6f);
    EXPECT_FLOAT_EQ(b[39], 3.0f);
    EXPECT_FLOAT_EQ(b[40], 2.0f);
    // Levels as scale and offset: 1 / (0.7 - 0.2) = 2 and -0.2 x 2 = -0.4, so the black point maps
    // to 0 and the white point to 1.
    EXPECT_FLOAT_EQ(b[41], -0.4f);
    EXPECT_FLOAT_EQ(b[42], 2.0f);
    EXPECT_FLOAT_EQ(b[43], 0.0f);
    // The depth range, far clip minus near clip: 100 - 0.5.
    EXPECT_FLOAT_EQ(b[54], 99.5f);
    EXPECT_FLOAT_EQ(b[64], 0.1f);
    EXPECT_FLOAT_EQ(b[67], 0.4f);
    // The radial blur tint starts here. Its own alpha is 1, which is why the 0.25 in float 71 can
    // only be the separate intensity.
    EXPECT_FLOAT_EQ(b[68], 1.0f);
    EXPECT_FLOAT_EQ(b[71], 0.25f) << "the tint intensity is the alpha";
    EXPECT_FLOAT_EQ(b[72], 0.2f);
    // The reciprocal of the ring's width, 1 / (0.7 - 0.2) = 2, next to the inner radius in float
    // 72.
    EXPECT_FLOAT_EQ(b[73], 2.0f);
    EXPECT_FLOAT_EQ(b[74], 0.8f);
    EXPECT_FLOAT_EQ(b[75], 3.0f);
    EXPECT_FLOAT_EQ(b[156], 0.3f);
    EXPECT_FLOAT_EQ(b[157], 0.0f) << "corners inside the centre give no range";
    EXPECT_FLOAT_EQ(b[158], 2.0f);
    EXPECT_NEAR(b[159], 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(b[160], 0.6f);
    EXPECT_FLOAT_EQ(b[161], 1.0f);
    EXPECT_FLOAT_EQ(b[181], 0.5f);
    // Every float the table names is written (the rows' fourth floats 111, 115 and the unused
    // fourth float of each RGB row are not).
    for (int32_t i = 0; i < 182; ++i)
    {
        // Both ranges hold rows of four floats with one coefficient for red, green and blue, so
        // every index with remainder 3, such as 79 or 107, is spare. The conditional applies to
        // the two ranges together.
        const bool rowPad = (i >= 76 && i < 108) || (i >= 116 && i < 148) ? (i % 4) == 3 : false;
        if (rowPad || i == 111 || i == 115)
            EXPECT_EQ(b[i], -777.0f) << i;
        else
            EXPECT_NE(b[i], -777.0f) << i;
    }
}

TEST(PostEffectBlock, ToneMapWithoutIntensityIsTheLinearRemapAndCurvesLandInTheirRows)
{
    Scene scene;
    UsualDefaults(scene);
    SetFloat(scene, "FX Tonemap Black Point", 0.5f);
    SetFloat(scene, "FX Tonemap White Point", 2.5f);
    SetFloat(scene, "FX Tonemap Filmic Pivot", 0.1f);
    SetFloat(scene, "FX Tonemap Filmic Toe Intensity", 1.0f);
    SetVector(scene, "FX Tonemap RGB Black Points", Vector3(0.0f, 0.1f, 0.2f));
    SetVector(scene, "FX Tonemap RGB White Points", Vector3(1.0f, 1.5f, 2.0f));
    SetVector(scene, "FX Tonemap RGB Pivots", Vector3(0.3f, 0.4f, 0.5f));
    SetVector(scene, "FX Tonemap RGB Toe Intensities", Vector3(1.0f, 0.5f, 0.2f));
    SetVector(scene, "FX Tonemap RGB Far Pivots", Vector3(0.6f, 0.7f, 0.8f));
    SetVector(scene, "FX Tonemap RGB Far White Points", Vector3(1.0f, 1.0f, 1.0f));
    ViewPostEffectSettings settings;
    // A record can be gathered without a camera; the tone-map terms come from the scene alone.
    settings.Gather(&scene, nullptr, 64, 64, 64, 64, 0, false, 0.0f);
    const std::vector<float> b = Block(settings);
    // Without intensity the map is (x - 0.5) / (2.5 - 0.5) = 0.5x - 0.25: the offset is in floats
    // 16 to 18 and the scale in float 19.
    EXPECT_FLOAT_EQ(b[16], -0.25f);
    EXPECT_FLOAT_EQ(b[17], -0.25f);
    EXPECT_FLOAT_EQ(b[18], -0.25f);
    EXPECT_FLOAT_EQ(b[19], 0.5f);
    // The main curve: pivot raised above the black point, segment 2 stored as a difference.
    EXPECT_FLOAT_EQ(b[36], 0.501f);
    const float* s1 = settings.mMain.GetSegment1();
    const float* s2 = settings.mMain.GetSegment2();
    for (int32_t i = 0; i < 4; ++i)
    {
        // Segment 1 is stored as it is and segment 2 as what must be added to it, so a reader of
        // the block gets segment 2 back by summing the two rows.
        EXPECT_FLOAT_EQ(b[20 + i], s1[i]);
        EXPECT_FLOAT_EQ(b[24 + i], s2[i] - s1[i]);
    }
    EXPECT_FLOAT_EQ(b[148], 2.5f);
    EXPECT_FLOAT_EQ(b[151], 2.5f);
    // RGB rows: coefficient row r, channel c at 76 + 4r + c.
    for (int32_t c = 0; c < 3; ++c)
    {
        TonemapCurve& curve = settings.mRGB.mChannels[c];
        for (int32_t row = 0; row < 4; ++row)
        {
            // For example, coefficient 2 of green is at 76 + 8 + 1 = 85, and its difference for
            // segment 2 is 16 floats on, at 101.
            EXPECT_FLOAT_EQ(b[76 + row * 4 + c], curve.GetSegment1()[row]) << c << " " << row;
            EXPECT_FLOAT_EQ(b[92 + row * 4 + c], curve.GetSegment2()[row] - curve.GetSegment1()[row]);
        }
        EXPECT_FLOAT_EQ(b[108 + c], curve.GetPivot());
        EXPECT_FLOAT_EQ(b[112 + c], settings.mFarRGB.mChannels[c].GetPivot());
    }
    // This pivot already lies above its black point of 0, so it is stored unchanged. Float 114 is
    // the blue pivot of the far curve.
    EXPECT_FLOAT_EQ(b[108], 0.3f);
    EXPECT_FLOAT_EQ(b[114], 0.8f);
}

TEST(PostEffectBlock, ANewScenesEqualLevelsPointsGiveFiniteValues)
{
    // A scene no agent has set up holds white point 0 and black point 0.
    Scene scene;
    ViewPostEffectSettings settings;
    settings.Gather(&scene, nullptr, 64, 64, 64, 64, 0, false, 0.0f);
    const std::vector<float> b = Block(settings);
    // Equal points make the levels' range 0, and a plain 1 / 0 would put an infinity in the block.
    // The marker value is finite, so floats that are not written pass this check as well.
    for (int32_t i = 0; i < 182; ++i)
        EXPECT_TRUE(std::isfinite(b[i])) << i;
}

TEST(PostEffectBlock, DepthOfFieldComesFromTheCameraFirstThenTheScene)
{
    Scene scene;
    UsualDefaults(scene);
    SetBool(scene, "FX DOF Enabled", true);
    SetFloat(scene, "FX DOF Near", 2.0f);
    SetFloat(scene, "FX DOF Far", 0.0f);
    // Below the smallest ramp of 0.01, so that the limit is what shows in the block.
    SetFloat(scene, "FX DOF Near Falloff", 0.001f);
    SetFloat(scene, "FX DOF Far Falloff", 5.0f);
    SetFloat(scene, "FX DOF Near Max", 1.5f);
    SetFloat(scene, "FX DOF Far Max", 0.4f);
    SetFloat(scene, "FX DOF Coverage Boost", 1.5f);
    SetFloat(scene, "FX DOF Vignette Max", 0.7f);
    Camera camera;
    camera.SetNearClip(1.0f);
    camera.SetFarClip(100.0f);

    ViewPostEffectSettings settings;
    // The camera's own depth of field is still off at this point, so the values come from the
    // scene's keys.
    settings.Gather(&scene, &camera, 320, 180, 1280, 720, 0, false, 0.0f);
    std::vector<float> b = Block(settings);
    // Distances are stored as fractions of the far clip: 2 / 100.
    EXPECT_FLOAT_EQ(b[44], 0.02f);
    EXPECT_FLOAT_EQ(b[45], 1.0f) << "a far value of 0 becomes the far clip";
    EXPECT_FLOAT_EQ(b[46], 100.0f / 0.01f) << "ramps are at least 0.01";
    // The far clip over the ramp, 100 / 5. The near ramp next to it is treated the same way after
    // it has been raised to 0.01.
    EXPECT_FLOAT_EQ(b[47], 20.0f);
    EXPECT_FLOAT_EQ(b[48], 1.0f) << "clamped to 1";
    EXPECT_FLOAT_EQ(b[49], 0.4f);
    EXPECT_FLOAT_EQ(b[50], 0.7f);
    EXPECT_FLOAT_EQ(b[51], 1.0f);
    EXPECT_FLOAT_EQ(b[52], 5.0f);
    EXPECT_FLOAT_EQ(b[53], 0.2f);
    EXPECT_FLOAT_EQ(b[55], 5.0f);
    EXPECT_FLOAT_EQ(b[56], 1.0f);
    // The near ramp minus the near distance, with the raised ramp of 0.01 and not the key's 0.001.
    EXPECT_FLOAT_EQ(b[58], 0.01f - 2.0f);
    // The far distance here is the 100 that replaced the key's 0, plus the ramp of 5, negated.
    EXPECT_FLOAT_EQ(b[61], -(100.0f + 5.0f));
    EXPECT_FLOAT_EQ(b[162], 0.5f);
    EXPECT_FLOAT_EQ(b[163], 1.0f) << "coverage boost clamped";
    // Kernels: six main weights, five glow weights at level 0.
    EXPECT_NEAR(b[164], 0.13298076f, 1e-6f);
    // The weights follow a Gaussian of width 3: three steps from the centre the factor is exp(-9 /
    // 18), about 0.61.
    EXPECT_NEAR(b[167], 0.13298076f * std::exp(-9.0f / 18.0f), 1e-6f);
    // Float 169 is the sixth main weight and 170 the first unused place; for the glow these are
    // 176 and 177. Unused weights are written as 0 and not left alone.
    EXPECT_GT(b[169], 0.0f);
    EXPECT_EQ(b[170], 0.0f);
    EXPECT_GT(b[176], 0.0f);
    EXPECT_EQ(b[177], 0.0f);
    EXPECT_FLOAT_EQ(b[180], 4.0f);

    // Level 1: three glow weights, the quality values swap.
    settings.Gather(&scene, &camera, 320, 180, 1280, 720, 1, false, 0.0f);
    b = Block(settings);
    EXPECT_GT(b[174], 0.0f);
    EXPECT_EQ(b[175], 0.0f);
    EXPECT_FLOAT_EQ(b[51], 0.5f);
    EXPECT_FLOAT_EQ(b[162], 1.0f);

    // The camera's own settings win; FOV adjustment divides the ramp terms.
    camera.mbDOFEnabled = true;
    camera.mDOFNear = 10.0f;
    camera.mDOFFar = 50.0f;
    camera.mDOFNearRamp = 2.0f;
    camera.mDOFFarRamp = 4.0f;
    camera.SetHFOVScale(0.5f);
    SetBool(scene, "FX DOF FOV Adjust Enabled", true);
    settings.Gather(&scene, &camera, 320, 180, 1280, 720, 0, false, 0.0f);
    b = Block(settings);
    EXPECT_FLOAT_EQ(b[44], 0.1f);
    EXPECT_FLOAT_EQ(b[45], 0.5f);
    // The field-of-view scale of 0.5 doubles the term: 100 / 2 / 0.5 = 100, and 100 / 4 / 0.5 = 50
    // for the far ramp.
    EXPECT_FLOAT_EQ(b[46], 100.0f / 2.0f / 0.5f);
    EXPECT_FLOAT_EQ(b[47], 100.0f / 4.0f / 0.5f);
    // The reciprocal of the near ramp, 1 / 2, is not divided by the field-of-view scale.
    EXPECT_FLOAT_EQ(b[62], 0.5f);

    // Neither: the kernels keep a single weight and the reciprocal ramps stay finite.
    camera.mbDOFEnabled = false;
    SetBool(scene, "FX DOF Enabled", false);
    settings.Gather(&scene, &camera, 320, 180, 1280, 720, 0, false, 0.0f);
    b = Block(settings);
    // One weight followed by 0 leaves just the centre sample in the main kernel; the glow kernel,
    // starting at float 172, is checked the same way.
    EXPECT_GT(b[164], 0.0f);
    EXPECT_EQ(b[165], 0.0f);
    EXPECT_EQ(b[172 + 0] > 0.0f, true);
    EXPECT_EQ(b[173], 0.0f);
    EXPECT_EQ(b[48], 0.0f);
    EXPECT_TRUE(std::isfinite(b[62]) && std::isfinite(b[63]));
}

TEST(PostEffectBlock, ViewsAlikeButForTheirSizeAndClipsEachGetTheBlockOfTheirOwnRecord)
{
    // A frame's shadow views differ only in size, clip distances and field-of-view scale; the
    // block of each must be the one its own record gives, whatever block came just before.
    Scene scene;
    UsualDefaults(scene);
    SetBool(scene, "FX DOF Enabled", true);
    SetBool(scene, "FX DOF FOV Adjust Enabled", true);
    SetFloat(scene, "FX DOF Near", 2.0f);
    SetFloat(scene, "FX DOF Far", 0.0f);
    SetFloat(scene, "FX DOF Far Falloff", 5.0f);
    SetFloat(scene, "FX Bloom Threshold", 0.6f);
    SetFloat(scene, "FX Tonemap Intensity", 0.5f);
    struct View
    {
        int32_t width, height;
        float nearClip, farClip, fovScale;
    };
    // The first and fourth views are equal with different ones between them, so a block kept from
    // the previous view would show. The last view has both clip distances at 0.
    const View views[] = {{512, 512, 1.0f, 100.0f, 1.0f}, {512, 512, 3.5f, 41.25f, 1.0f},
                          {256, 128, 0.125f, 7.0f, 2.0f}, {512, 512, 1.0f, 100.0f, 1.0f},
                          {1, 1, 0.0f, 0.0f, 0.5f}};
    ScenePostEffectKeys keys;
    keys.Read(scene);
    // Builds a complete record for one view from the shared keys. The bloom threshold is replaced
    // after gathering, so a record with different scene terms can be made without changing the
    // scene.
    auto record = [&](const View& v, float bloom) {
        Camera camera;
        camera.SetNearClip(v.nearClip);
        camera.SetFarClip(v.farClip);
        camera.SetHFOVScale(v.fovScale);
        ViewPostEffectSettings settings;
        settings.Gather(&scene, &camera, v.width, v.height, 1280, 720, 0, false, 1.0f / 30.0f, &keys);
        settings.mBloomThreshold = bloom;
        return settings;
    };
    std::vector<std::vector<float>> inRow;
    for (const View& v : views)
    {
        // All views have the same scene terms here and are computed one after another, the order
        // in which work could be shared between them.
        ViewPostEffectSettings settings = record(v, 0.6f);
        inRow.push_back(Block(settings));
    }
    for (size_t i = 0; i < std::size(views); ++i)
    {
        // A record with other scene terms first, so that this block is made from nothing.
        ViewPostEffectSettings other = record(views[i], 0.25f);
        const std::vector<float> otherBlock = Block(other);
        // Confirms that the record in between really differs; float 38 is the bloom threshold,
        // 0.25 against 0.6.
        EXPECT_NE(otherBlock[38], inRow[i][38]);
        ViewPostEffectSettings settings = record(views[i], 0.6f);
        const std::vector<float> alone = Block(settings);
        // Bit for bit: a block made straight after a similar one may not differ even in rounding
        // from one made after a different record.
        EXPECT_EQ(std::memcmp(alone.data(), inRow[i].data(), alone.size() * sizeof(float)), 0) << "view " << i;
    }
    // Far minus near differs between these two: 99 for the first view and 37.75 for the second.
    EXPECT_NE(inRow[0][54], inRow[1][54]);
    EXPECT_EQ(inRow[1][45], 1.0f) << "a far value of 0 becomes each view's own far clip";
    // Spare floats keep the marker even in a view that follows a similar one, so nothing is
    // written over them there.
    for (int32_t i : {79, 111, 115, 147})
        EXPECT_EQ(inRow[1][i], -777.0f) << "left alone: " << i;
}

// The reciprocal ramps are worked out with the blur's resolution factor, 0.2 x M x (5 / M) / ramp
// (M the larger game dimension): at some sizes that factor is not exactly 1. Without depth of field
// they keep the record's 0.
TEST(PostEffectBlock, ReciprocalRampsCarryTheResolutionFactorAndAreZeroWithoutDepthOfField)
{
    struct Row
    {
        int32_t gameWidth, gameHeight;
        bool dof;
    };
    // Covers landscape and portrait sizes, so that the larger dimension is needed and not just the
    // width, and ends with a size already used but with depth of field off.
    const Row rows[] = {{1366, 768, true}, {1152, 864, true}, {1280, 720, true}, {768, 1366, true}, {1366, 768, false}};
    for (const Row& row : rows)
    {
        Scene scene;
        UsualDefaults(scene);
        Camera camera;
        camera.SetNearClip(1.0f);
        camera.SetFarClip(100.0f);
        camera.mbDOFEnabled = row.dof;
        camera.mDOFNearRamp = 2.0f;
        camera.mDOFFarRamp = 3.0f;
        ViewPostEffectSettings settings;
        settings.Gather(&scene, &camera, 320, 180, row.gameWidth, row.gameHeight, 0, false, 0.0f);
        const std::vector<float> b = Block(settings);
        // The expected value is compared exactly, so it must be rounded in the same steps. The
        // volatile floats make each intermediate result a stored float and keep the compiler from
        // simplifying the product to 1.
        volatile float m = float(std::max(row.gameWidth, row.gameHeight));
        volatile float unit = 5.0f / m;
        volatile float factor = 0.2f * m * unit;
        // The ramps set above are 2 and 3; with depth of field off the expected value is 0 and not
        // a reciprocal of some default.
        const float nearRamp = row.dof ? factor / 2.0f : 0.0f;
        const float farRamp = row.dof ? factor / 3.0f : 0.0f;
        EXPECT_EQ(b[62], nearRamp) << row.gameWidth << "x" << row.gameHeight << " dof " << row.dof;
        EXPECT_EQ(b[63], farRamp) << row.gameWidth << "x" << row.gameHeight << " dof " << row.dof;
    }
}

TEST(PostEffectBlock, LinearColourModeConvertsBothTints)
{
    Scene scene;
    UsualDefaults(scene);
    SetColor(scene, "FX Vignette Tint", Color(0.5f, 0.5f, 0.5f, 0.5f));
    Camera camera;
    camera.mFXRadialBlurTint = Color(0.5f, 0.5f, 0.5f, 1.0f);
    ViewPostEffectSettings gamma, linear;
    gamma.Gather(&scene, &camera, 64, 64, 64, 64, 0, false, 0.0f);
    // The two records differ only in the colour-mode argument.
    linear.Gather(&scene, &camera, 64, 64, 64, 64, 0, true, 0.0f);
    EXPECT_FLOAT_EQ(gamma.mVignetteTint.r, 0.5f);
    // A gamma value of 0.5 is a little over 0.2 in linear light, so 0.4 separates converted from
    // unconverted without fixing the exact curve. Alpha is coverage, not colour, and stays at 0.5.
    EXPECT_LT(linear.mVignetteTint.r, 0.4f);
    EXPECT_LT(linear.mRadialBlurTint.g, 0.4f);
    EXPECT_FLOAT_EQ(linear.mVignetteTint.a, 0.5f);
}

TEST(PostEffectBlock, TheBrushBlockScalesTheScenesBrushKeys)
{
    Scene scene;
    SetFloat(scene, "FX Brush Outline Size", 1.5f);
    SetFloat(scene, "FX Brush Outline Threshold", 2.0f);
    SetFloat(scene, "FX Brush Near Detail", 0.3f);
    SetFloat(scene, "FX Brush Far Plane", 25.0f);
    SetFloat(scene, "FX Brush Far Plane Falloff", 10.0f);
    SetFloat(scene, "FX Brush Far Scale Boost", 0.2f);
    Camera camera;
    camera.SetFarClip(100.0f);
    camera.SetHFOV(60.0f);
    camera.SetAspectRatio(2.0f);
    ViewPostEffectSettings settings;
    settings.Gather(&scene, &camera, 640, 320, 640, 320, 0, false, 0.0f);
    std::vector<float> b(kBrushBlockFloats, 0.0f);
    ComputeBrushBlock(&scene, settings, b.data());
    // The outline size doubled, 1.5 x 2; float 16 holds the same product.
    EXPECT_FLOAT_EQ(b[0], 3.0f);
    // The brush far plane as a fraction of the camera's far clip: 25 / 100.
    EXPECT_FLOAT_EQ(b[2], 0.25f);
    EXPECT_FLOAT_EQ(b[3], 4.0f);
    EXPECT_FLOAT_EQ(b[4], 0.2f);
    EXPECT_FLOAT_EQ(b[10], 10.0f);
    EXPECT_FLOAT_EQ(b[14], 0.5f);
    EXPECT_FLOAT_EQ(b[15], 1.0f);
    EXPECT_FLOAT_EQ(b[16], 3.0f);
    EXPECT_FLOAT_EQ(b[17], 1.0f);
    const float v = settings.mVerticalFOV;
    // Stops the test before the division below if no vertical field of view was worked out from
    // the horizontal one.
    ASSERT_GT(v, 0.0f);
    // 2 x tan(v / 2) is the height of the view at distance 1; times 100 it is the height at the
    // far clip, and 0.4 is divided by that.
    EXPECT_NEAR(b[12], 0.4f / (2.0f * std::tan(v / 2.0f) * 100.0f), 1e-6f);
}

namespace
{
class PostColorFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // Only the renderer's effects are started here; the tests that need programs load the
        // shader package themselves.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
        RenderQuality::Create();
        // The quality level is chosen before the post-effect passes are built.
        RenderQuality::SetCurQualityLevel(0);
        PostEffectPasses::Build(0);
        UsualDefaults(mScene);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the effect cache and the quality settings go before the device is
        // reset.
        R3EffectCache::Shutdown();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
    }

    // Shared by the frames of a test. Each round releases its frame before resetting the heap,
    // because the frame's data lives there.
    LinearHeap mHeap;
    Scene mScene;
};
} // namespace

TEST_F(PostColorFrameTest, FinishingTheFrameFillsThePostBlockOnlyWithAfterEffects)
{
    SetFloat(mScene, "FX Levels Black Point", 0.25f);
    SetFloat(mScene, "FX Levels White Point", 0.75f);
    SetFloat(mScene, "FX Brush Outline Size", 2.0f);
    Camera camera;
    camera.SetFarClip(50.0f);
    // The scene and camera stay the same in both rounds, so the flag given to AddScene is the one
    // thing that decides whether block 12 exists.
    for (bool afterEffects : {true, false})
    {
        RenderFrameUpdateList updates(&mHeap, 1);
        RenderFrame frame(&mHeap, 1, &updates);
        RenderScene* scene = frame.AddScene(&mScene, afterEffects);
        ASSERT_NE(scene, nullptr);
        RenderViewDesc desc;
        desc.mpCamera = &camera;
        RenderView* view = frame.AddView(scene, desc);
        RenderTargetUsage usage;
        RenderPassDesc pass;
        // Draws into the back buffer, so the entry's target has the window's size, which the check
        // of float 0 relies on.
        pass.mbBackBuffer = 1;
        ASSERT_NE(view->AddPass(pass, usage), nullptr);
        // The camera entry and its parameter group are read after this call, once the frame has
        // its view and pass.
        frame.FinishBuild(usage);
        ASSERT_NE(scene->mpCameraEntries, nullptr);
        R3EffectParameterGroup* group = scene->mpCameraEntries->mpCameraGroup;
        ASSERT_NE(group, nullptr);
        if (afterEffects)
        {
            const float* post = group->GetData(12);
            ASSERT_NE(post, nullptr);
            // 1 / (0.75 - 0.25) = 2, and the offset is -0.25 x 2 = -0.5, the same levels terms as
            // in the block tests above.
            EXPECT_FLOAT_EQ(post[40], 2.0f);
            EXPECT_FLOAT_EQ(post[41], -0.5f);
            EXPECT_FLOAT_EQ(post[54], 50.0f - camera.GetNearClip());
            int32_t width = 0, height = 0;
            RenderDevice::GetWindowResolution(width, height);
            ASSERT_GT(width, 0);
            EXPECT_FLOAT_EQ(post[0], -0.5f / float(width)) << "the entry's target width";
            const float* brush = group->GetData(13);
            ASSERT_NE(brush, nullptr);
            // Twice the outline size of 2.0, as in the brush block test.
            EXPECT_FLOAT_EQ(brush[16], 4.0f);
        }
        else
            EXPECT_EQ(group->GetData(12), nullptr);
        frame.Release();
        mHeap.Reset();
    }
}

// The scene's brush and reflection textures are bound as its own parameters 28, 29 and 30; a key
// without a texture leaves its parameter out.
TEST_F(PostColorFrameTest, TheScenesBrushAndReflectionTexturesAreBoundAsSceneParameters)
{
    // The textures live on the stack, and each info object ties a name to one of them, so a handle
    // can point at a texture without loading a resource.
    R3Texture near, far, reflection;
    HandleObjectInfo nearInfo(ResourceAddress(Symbol("near.d3dtx"), eResourceScheme_Memory),
                              GetMetaClassDescription<R3Texture>(), &near);
    HandleObjectInfo farInfo(ResourceAddress(Symbol("far.d3dtx"), eResourceScheme_Memory),
                             GetMetaClassDescription<R3Texture>(), &far);
    HandleObjectInfo reflectionInfo(ResourceAddress(Symbol("reflection.d3dtx"), eResourceScheme_Memory),
                                    GetMetaClassDescription<R3Texture>(), &reflection);
    struct Case
    {
        const char* key;
        HandleObjectInfo* info;
        int32_t type;
        R3Texture* texture;
    };
    // The last row uses the reflection key again with no info, the case in which parameter 30 must
    // be missing.
    const Case cases[] = {{"FX Brush Near Texture", &nearInfo, 28, &near},
                          {"FX Brush Far Texture", &farInfo, 29, &far},
                          {"LightEnv Reflection Texture", &reflectionInfo, 30, &reflection},
                          {"LightEnv Reflection Texture", nullptr, 30, nullptr}};
    for (const Case& c : cases)
    {
        Scene scene;
        UsualDefaults(scene);
        // GetHandle gives read-only access; the test casts that away to put its own object into
        // the scene's handle.
        HandleBase* slot = const_cast<HandleBase*>(scene.mSettings.GetHandle(c.key));
        ASSERT_NE(slot, nullptr) << c.key;
        slot->SetHandleObjectInfo(c.info);
        RenderFrameUpdateList updates(&mHeap, 1);
        RenderFrame frame(&mHeap, 1, &updates);
        // The textures are bound while the scene is added, so the group can be examined without a
        // view or a finished frame.
        RenderScene* renderScene = frame.AddScene(&scene, false);
        ASSERT_NE(renderScene, nullptr);
        R3EffectParameterGroup* group = renderScene->mParameters.mpHead;
        ASSERT_NE(group, nullptr);
        EXPECT_NE(group->GetData(1), nullptr) << "the scene block shares the group";
        // The result is an index into the group, or negative when the group has no such parameter.
        const int32_t entry = group->FindEntry(c.type);
        if (c.texture)
        {
            ASSERT_GE(entry, 0) << c.key;
            EXPECT_EQ(group->GetEntry(entry).mKind, R3EffectParameterGroup::eKind_Texture);
            // For this kind the entry's data word is the texture's address, so the check is for
            // the same object and not just for some texture.
            EXPECT_EQ(reinterpret_cast<R3Texture*>(group->EntryData(entry)[0]), c.texture) << c.key;
        }
        else
            EXPECT_LT(entry, 0);
        // Lets go of the info object before the scene is destroyed at the end of the round.
        slot->Clear();
        frame.Release();
        mHeap.Reset();
    }
}

TEST_F(PostColorFrameTest, EveryFeatureWordTheKeysCanAskForHasAFinalColourProgram)
{
    // The programs are looked up in the built package, so without it the loop below would have
    // nothing to find.
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    // Every combination of the keys deciding the final pass's bits (depth of field aside: its
    // bits need the depth-of-field chain).
    for (int32_t tonemap = 0; tonemap < 5; ++tonemap)
        for (int32_t rgb = 0; rgb < 3; ++rgb)
            for (int32_t flags = 0; flags < 8; ++flags)
            {
                Scene scene;
                UsualDefaults(scene);
                // tonemap stands for: 0 off, 1 type 1 without intensity, 2 type 1 at 0.5, 3 type
                // 2, and 4 type 2 with the far curve's switch on. With 3 values of rgb and 8 of
                // flags this makes 5 x 3 x 8 = 120 frames.
                SetBool(scene, "FX Tonemap Enabled", tonemap > 0);
                SetInt(scene, "FX Tonemap Type", tonemap >= 3 ? 2 : 1);
                SetFloat(scene, "FX Tonemap Intensity", tonemap == 2 ? 0.5f : 0.0f);
                SetBool(scene, "FX Tonemap DOF Enabled", tonemap == 4);
                SetBool(scene, "FX Tonemap RGB Enabled", rgb > 0);
                // Of the three values, 0 leaves the RGB curves off, 1 turns them on, and 2 adds
                // their depth-of-field variant.
                SetBool(scene, "FX Tonemap RGB DOF Enabled", rgb == 2);
                // flags is a set of bits: 1 for levels, 2 for the vignette tint and 4 for radial
                // blur, so 5 means levels with radial blur.
                SetBool(scene, "FX Levels Enabled", (flags & 1) != 0);
                SetFloat(scene, "FX Levels Intensity", 0.8f);
                SetBool(scene, "FX Vignette Tint Enabled", (flags & 2) != 0);
                Camera camera;
                camera.mFXRadialBlurActive = (flags & 4) != 0;

                RenderFrameUpdateList updates(&mHeap, 1);
                RenderFrame frame(&mHeap, 1, &updates);
                RenderScene* renderScene = frame.AddScene(&scene, true);
                RenderViewDesc desc;
                desc.mpCamera = &camera;
                RenderView* view = frame.AddView(renderScene, desc);
                RenderTargetUsage usage;
                // The scene colour target is counted as used before the passes are added, since
                // this test draws no scene into it.
                usage.Count(PostEffectPasses::GetSceneColorTarget());
                EXPECT_TRUE(PostEffectPasses::AddDepthOfFieldAndFinal(*view, usage, true))
                    << tonemap << " " << rgb << " " << flags;
                const PostEffectPasses::DepthOfFieldTrace& trace = PostEffectPasses::GetLastDepthOfFieldTrace();
                // The trace belongs to the latest call, so it has to be read before the next
                // combination is tried. It shows that the camera's radial blur and the scene's
                // vignette tint each reach their own feature bit.
                EXPECT_EQ((trace.mFeatures[0] & 0x40000000u) != 0, (flags & 4) != 0);
                EXPECT_EQ((trace.mFeatures[1] & 0x10u) != 0, (flags & 2) != 0);
                frame.Release();
                mHeap.Reset();
            }
}

TEST_F(PostColorFrameTest, TheDepthOfFieldVariantsAreInThePackage)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    R3EffectCache* cache = R3EffectCache::Get();
    // Effects and features are found by name, so the test does not depend on their numbers.
    const int32_t type = R3EffectTables::FindEffect("FX_PostColor");
    for (const char* dof : {"POST_DEPTH_OF_FIELD_1X", "POST_DEPTH_OF_FIELD_2X", "POST_DEPTH_OF_FIELD_3X",
                            "POST_NEW_DEPTH_OF_FIELD"})
        for (int32_t quality = 0; quality < 2; ++quality)
        {
            // A new set for each program: one depth-of-field variant together with filmic tone
            // mapping, its far and RGB curves, and levels.
            R3EffectFeatureSet features;
            features.Set(R3EffectTables::FindFeature(dof));
            features.Set(R3EffectTables::FindFeature("POST_TONEMAP"));
            features.Set(R3EffectTables::FindFeature("POST_TONEMAP_FILMIC"));
            features.Set(R3EffectTables::FindFeature("POST_TONEMAP_DOF"));
            features.Set(R3EffectTables::FindFeature("POST_TONEMAP_RGB"));
            features.Set(R3EffectTables::FindFeature("POST_LEVELS"));
            R3EffectCacheProgram* program = cache->GetProgramForEffect(
                nullptr, 1, type, R3EffectTables::ToStaticFeatures(features), R3EffectDynamicFeatureSet(), quality);
            // Stops here on a missing program, because the next call reads from it. The message
            // gives the variant and the quality level.
            ASSERT_NE(program, nullptr) << dof << " " << quality;
            R3EffectParameterMask mask;
            int32_t passes = 0;
            ASSERT_TRUE(cache->GetProgramInfo(program, mask, passes));
            // The mask is the set of parameters the program reads; parameter 12 is the block
            // computed in the tests above.
            EXPECT_TRUE(mask.Test(12)) << "reads the post-effect block";
            EXPECT_TRUE(mask.Test(34)) << "reads the linear depth";
        }
}

// The scene block (1): FX colour, fog colour and range only while "Fog Enabled" is on, the shadow
// colour and its fixed -1, the fog's reciprocal span (1e-6 at least), and in linear colour mode
// the three colours converted.
TEST_F(PostColorFrameTest, TheSceneBlockTakesFogOnlyWhenItIsOnAndConvertsColoursWhenLinear)
{
    struct Case
    {
        bool fog;
        float nearPlane, farPlane;
        bool linear;
    };
    // The third row puts both planes at 5, a span of 0 that must not lead to a division by 0. The
    // last row repeats the second in linear mode.
    const Case cases[] = {{false, 2.0f, 12.0f, false}, {true, 2.0f, 12.0f, false}, {true, 5.0f, 5.0f, false},
                          {true, 2.0f, 12.0f, true}};
    const Color fogColour(0.5f, 0.25f, 1.0f, 0.75f);
    const Color shadowColour(0.2f, 0.4f, 0.6f, 1.0f);
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    // The preferences are reached by reference and outlive the test, so the old value is kept in
    // order to put it back.
    const bool linearWas = prefs.mbGammaCorrect;
    for (const Case& c : cases)
    {
        Scene scene;
        UsualDefaults(scene);
        SetBool(scene, "Fog Enabled", c.fog);
        SetColor(scene, "Fog Color", fogColour);
        SetFloat(scene, "Fog Near Plane", c.nearPlane);
        SetFloat(scene, "Fog Far Plane", c.farPlane);
        SetColor(scene, "Shadow Color", shadowColour);
        prefs.mbGammaCorrect = c.linear;
        RenderFrameUpdateList updates(&mHeap, 1);
        RenderFrame frame(&mHeap, 1, &updates);
        RenderScene* renderScene = frame.AddScene(&scene, false);
        // Put back straight after the one call that needs it, and before the assertions, which
        // would leave the test early and pass the changed mode on to later tests.
        prefs.mbGammaCorrect = linearWas;
        ASSERT_NE(renderScene, nullptr);
        ASSERT_NE(renderScene->mParameters.mpHead, nullptr);
        const float* block = renderScene->mParameters.mpHead->GetData(1);
        ASSERT_NE(block, nullptr);
        const std::string row = std::string(c.fog ? "fog" : "no fog") + (c.linear ? ", linear" : "") + " " +
                                std::to_string(c.nearPlane) + ".." + std::to_string(c.farPlane);
        // With fog off all four floats are 0, alpha included, although the scene still holds a fog
        // colour.
        Color fog = c.fog ? fogColour : Color(0.0f, 0.0f, 0.0f, 0.0f);
        Color shadow = shadowColour;
        if (c.linear)
        {
            fog.GammaToLinear();
            shadow.GammaToLinear();
        }
        EXPECT_FLOAT_EQ(block[4], fog.r) << row;
        EXPECT_FLOAT_EQ(block[5], fog.g) << row;
        EXPECT_FLOAT_EQ(block[6], fog.b) << row;
        EXPECT_FLOAT_EQ(block[7], fog.a) << row;
        EXPECT_FLOAT_EQ(block[8], shadow.r) << row;
        EXPECT_FLOAT_EQ(block[9], shadow.g) << row;
        EXPECT_FLOAT_EQ(block[10], shadow.b) << row;
        EXPECT_EQ(block[11], -1.0f) << row;
        EXPECT_FLOAT_EQ(block[12], c.fog ? c.nearPlane : 0.0f) << row;
        const float span = c.fog ? c.farPlane - c.nearPlane : 0.0f;
        // Planes at 2 and 12 give 1 / 10 = 0.1. Equal planes, or no fog at all, have a span of 0,
        // which the limit turns into about 1,000,000.
        EXPECT_FLOAT_EQ(block[13], 1.0f / std::max(span, 1e-6f)) << row;
        EXPECT_EQ(block[14], 1.0f) << row;
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(block[i], 0.0f) << row << ": no FX colour";
        frame.Release();
        mHeap.Reset();
    }
}

// Auto focus is part of the depth of field: with it on and no object in view the range is 0 to
// the camera's far clip; without depth of field, or with auto focus off, the range stays 0.
TEST(PostEffectBlock, AutoFocusWithNothingInViewSpansToTheFarClipOnlyWithDepthOfField)
{
    struct Case
    {
        bool dof, autoFocus;
        float nearExpected, farExpected;
    };
    // In the first row both switches are on; each of the others turns one off, so neither switch
    // can widen the range by itself.
    const Case cases[] = {{true, true, 0.0f, 80.0f}, {false, true, 0.0f, 0.0f}, {true, false, 0.0f, 0.0f}};
    for (const Case& c : cases)
    {
        Scene scene;
        UsualDefaults(scene);
        SetBool(scene, "FX DOF Enabled", c.dof);
        SetBool(scene, "FX DOF Auto Focus Enabled", c.autoFocus);
        SetFloat(scene, "FX DOF Near Falloff", 1.0f);
        SetFloat(scene, "FX DOF Far Falloff", 1.0f);
        Camera camera;
        camera.SetFarClip(80.0f);
        ScenePostEffectKeys keys;
        keys.Read(scene);
        ViewPostEffectSettings settings;
        // Set by hand before gathering: where Gather leaves the range alone, the expected 0 comes
        // from here.
        settings.mAutoFocusNear = settings.mAutoFocusFar = 0.0f;
        // The scene has no objects, so with both switches on nothing narrows the range and it runs
        // from 0 to the far clip of 80.
        settings.Gather(&scene, &camera, 640, 360, 640, 360, 0, false, 0.0f, &keys);
        EXPECT_FLOAT_EQ(settings.mAutoFocusNear, c.nearExpected) << c.dof << c.autoFocus;
        EXPECT_FLOAT_EQ(settings.mAutoFocusFar, c.farExpected) << c.dof << c.autoFocus;
    }
}
