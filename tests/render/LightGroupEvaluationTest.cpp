// Light-group evaluation: gathering, slot weights and order, the lists, and the light block.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/device/RenderDevice.h"
#include "render/frame/LightGroupEvaluation.h"
#include "render/frame/LightInstance.h"
#include "scene/Agent.h"
#include "scene/LightGroupInstance.h"
#include "scene/SceneLights.h"

namespace
{
using namespace LightGroupEvaluation;

// Lights without agents sit at their cached position; a white point light at the object's
// centre with no specular scores 0.5 + its intensity.
class LightGroupEvaluationTest : public ::testing::Test
{
protected:
    // The preferences are one shared object, so the old value is kept and put back in TearDown.
    // Legacy limits are off by default here: the tests count on four slots unless they switch the
    // limits on themselves.
    void SetUp() override
    {
        RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
        mLegacyWas = prefs.mbLegacyLightLimits;
        prefs.mbLegacyLightLimits = false;
    }
    void TearDown() override
    {
        // Runs while the group and the lights still exist. Members are destroyed in reverse order,
        // so mLights goes before mInstance, and a bound instance would outlive the lights its
        // slots point at.
        mInstance.Unbind();
        RenderDevice::GetRenderPrefs().mbLegacyLightLimits = mLegacyWas;
    }

    // Makes a light with a chosen score, so that a test can state the expected ranking directly.
    // The returned pointer is good until mLights is cleared.
    LightInstance* Add(float score, int32_t type = LightType::ePointLight, const Vector3& at = Vector3(0, 0, 0))
    {
        auto light = std::make_unique<LightInstance>(Ptr<Agent>());
        light->mLightType = LightType(type);
        light->mSpecularIntensity = 0.0f;
        // Undoes the scoring rule: a score of 10 needs an intensity of 9.5, and a score below 0.5
        // gives a negative light. Expected colours in the tests below are these intensities, not
        // the scores.
        light->mIntensity = score - 0.5f;
        light->mCachedPosition = at;
        // There is no agent node to take a position from, so the position set above has to count
        // as current.
        light->mbNodeChanged = false;
        light->OnChanged(1);
        // The group gets a plain pointer; mLights owns the light. Each light has its own heap
        // block, so pointers held by the group and the tests survive growth of the vector.
        mGroup.AddLight(light.get());
        mLights.push_back(std::move(light));
        return mLights.back().get();
    }
    // Binds the group only when none is bound, so a second call in the same test starts from the
    // slots of the first. The key light test depends on that. The default transform puts the
    // object's centre at the origin.
    void Evaluate()
    {
        if (!mInstance.mpLightGroup)
            mInstance.SetLightGroup(&mGroup);
        LightGroupEvaluation::Evaluate(mInstance, &mGroup, Transform(), 1.0f);
    }
    // The lights in slot order with empty slots left out, so a position in the result equals the
    // slot number only if no earlier slot is empty.
    std::vector<LightInstance*> Slots() const
    {
        std::vector<LightInstance*> out;
        for (const auto& slot : mInstance.mLights)
            if (slot.mpLight)
                out.push_back(slot.mpLight);
        return out;
    }
    // Holds only mSHLights; directional lights are counted in mSecondarySHLights instead.
    std::vector<LightInstance*> PointList() const
    {
        std::vector<LightInstance*> out;
        for (const auto& entry : mInstance.mSHLights)
            out.push_back(entry.mpLight);
        return out;
    }

    bool mLegacyWas = true;
    LightGroup mGroup{nullptr};
    LightGroupInstance mInstance;
    std::vector<std::unique_ptr<LightInstance>> mLights;
};
} // namespace

TEST_F(LightGroupEvaluationTest, TheFourthSlotFadesAgainstTheNextCandidate)
{
    struct Row
    {
        float mScores[5];
        int32_t mInList;       // the candidate that goes to the point list
        float mFourthWeight;   // the weight of slot 3
    };
    // In the first row a fourth score of 4 against a next one of 2 gives weight 0.5. In the second
    // both score 4: the later light gets the slot at full weight, where a plain difference would
    // fade it to nothing.
    const Row rows[] = {{{10, 8, 6, 4, 2}, 4, 0.5f}, {{10, 8, 6, 4, 4}, 3, 1.0f}};
    for (const Row& row : rows)
    {
        // Unbind first, then empty the group, then free the lights: in this order nothing is left
        // pointing at a freed light, and the next row starts without slots from the last one.
        mInstance.Unbind();
        mGroup.mLights.clear();
        mLights.clear();
        for (float score : row.mScores)
            Add(score);
        Evaluate();
        std::vector<LightInstance*> expected;
        // The scores fall with the index, so leaving out the listed light gives the slots in their
        // order. In the tie row slot 3 must hold light 4.
        for (int32_t i = 0; i < 5; ++i)
            if (i != row.mInList)
                expected.push_back(mLights[size_t(i)].get());
        EXPECT_EQ(Slots(), expected);
        EXPECT_NEAR(mInstance.mLights[3].mWeight, row.mFourthWeight, 1e-5f);
        EXPECT_EQ(mInstance.mLights[0].mWeight, 1.0f);
        EXPECT_EQ(PointList(), std::vector<LightInstance*>{mLights[size_t(row.mInList)].get()});
    }
}

TEST_F(LightGroupEvaluationTest, AKeyLightTakesSlotZeroAndKeepsItsLeadAfterwards)
{
    Add(10);
    Add(8);
    // The lowest score of the three: only the key flag can bring it to slot 0.
    LightInstance* key = Add(3);
    key->mbKeyLight = true;
    Evaluate();
    EXPECT_EQ(mInstance.mLights[0].mpLight, key);
    // The light in slot 0 scores ten times: a brighter newcomer does not take its place.
    key->mbKeyLight = false;
    // The old key light now counts 3 x 10 = 30, which still beats 25. Without the lead this
    // newcomer would win by far.
    Add(25);
    Evaluate();
    EXPECT_EQ(mInstance.mLights[0].mpLight, key);
}

TEST_F(LightGroupEvaluationTest, LegacyLimitsFillThreeSlotsOneDirectionalAndNoSimpleLights)
{
    RenderDevice::GetRenderPrefs().mbLegacyLightLimits = true;
    for (float score : {10.0f, 8.0f, 6.0f, 4.0f, 2.0f})
        Add(score);
    // Its 5 lies above the fourth point light's 4, yet it is expected in the point list and not in
    // a slot, even with the limits off.
    Add(5, LightType::ePointLightSimple);
    Add(5, LightType::eDirectional);
    Add(4, LightType::eDirectional);
    Evaluate();
    EXPECT_EQ(Slots().size(), 3u);
    EXPECT_TRUE(PointList().empty()) << "the cut candidates and the simple light are gone";
    EXPECT_EQ(mInstance.mSecondarySHLights.GetSize(), 1);
    // The same instance is evaluated again, so the lights cut before must come back from the
    // group: the limits may not remove them for good.
    RenderDevice::GetRenderPrefs().mbLegacyLightLimits = false;
    Evaluate();
    EXPECT_EQ(Slots().size(), 4u);
    EXPECT_EQ(PointList().size(), 2u) << "the fifth point light and the simple light";
    EXPECT_EQ(mInstance.mSecondarySHLights.GetSize(), 2);
}

TEST_F(LightGroupEvaluationTest, LightsOutOfRangeTurnedOffOrBlackReachNoList)
{
    // It has the best score of all, so it would be in slot 0 if range were not checked before
    // ranking.
    LightInstance* far = Add(10, LightType::ePointLight, Vector3(10, 0, 0)); // max distance 2
    LightInstance* off = Add(9);
    LightInstance* near = Add(8);
    // A shadow type of light must not compete for a slot; if it did, the count below would be 3.
    Add(7, LightType::eGoboShadows);
    Evaluate();
    EXPECT_EQ(Slots().size(), 2u);
    off->SetTurnedOn(false);
    Evaluate();
    EXPECT_EQ(Slots(), std::vector<LightInstance*>{near});
    EXPECT_TRUE(PointList().empty());
    (void)far;
}

TEST_F(LightGroupEvaluationTest, TheSpecialLightsArePicked)
{
    Add(2, LightType::eLocalAmbient, Vector3(5, 0, 0));
    LightInstance* nearAmbient = Add(2, LightType::eLocalAmbient, Vector3(1, 0, 0));
    LightInstance* sun = Add(2, LightType::eDirectionalShadows);
    // Both shadow lights compete for the one place, and the one added later gets it.
    LightInstance* lastShadow = Add(2, LightType::ePointShadows);
    LightInstance* specular = Add(2, LightType::eLightmapSpecular);
    Evaluate();
    EXPECT_EQ(mInstance.mpExtraLights[0], nearAmbient);
    EXPECT_EQ(mInstance.mpExtraLights[1], lastShadow);
    EXPECT_EQ(mInstance.mpExtraLights[2], specular);
    EXPECT_TRUE(Slots().empty());
    EXPECT_TRUE(PointList().empty());
    // The directional shadow light must not be counted as an ordinary directional light either.
    EXPECT_EQ(mInstance.mSecondarySHLights.GetSize(), 0);
    (void)sun;
}

// A shadow light is the group's shadow light and nothing else: alone it fills no slot and no
// list, the block gets its direction at 0x0F0 and no light of its own (no feature bit, no SH).
TEST_F(LightGroupEvaluationTest, AShadowLightAloneIsOnlyTheShadowLight)
{
    struct Row
    {
        int32_t mType;
        Vector3 mDirection; // what the block holds at 0x0F0
    };
    // Without an agent a light looks along +z; the point one sits at (0, 3, 4), the centre at 0.
    const Row rows[] = {{LightType::eDirectionalShadows, Vector3(0, 0, 1)},
                        {LightType::ePointShadows, Vector3(0, 0.6f, 0.8f)},
                        {LightType::eDirectionalSceneShadows, Vector3(0, 0, 1)}};
    for (const Row& row : rows)
    {
        mInstance.Unbind();
        mGroup.mLights.clear();
        mLights.clear();
        // The position matters only to the point row: (0, 3, 4) has length 5, so the direction
        // from the centre to the light is (0, 0.6, 0.8). The directional rows ignore it and give
        // the way the light looks.
        LightInstance* shadow = Add(3, row.mType, Vector3(0, 3, 4));
        Evaluate();
        EXPECT_EQ(mInstance.mpExtraLights[1], shadow) << row.mType;
        EXPECT_TRUE(Slots().empty()) << row.mType;
        EXPECT_TRUE(PointList().empty()) << row.mType;
        EXPECT_EQ(mInstance.mSecondarySHLights.GetSize(), 0) << row.mType;
        // Offsets into the block are written in bytes and divided by 4 to index floats, so 0x0F0
        // is float 60.
        float block[kBlockFloats];
        uint32_t features = 0;
        BuildLightParameters(block, features, mInstance, LightEnvironment());
        EXPECT_EQ(features, 0u) << row.mType;
        EXPECT_EQ(block[0x050 / 4], 0.0f) << row.mType << ": nothing in the SH";
        EXPECT_NEAR(block[0x0F0 / 4 + 0], row.mDirection.x, 1e-5f) << row.mType;
        EXPECT_NEAR(block[0x0F0 / 4 + 1], row.mDirection.y, 1e-5f) << row.mType;
        EXPECT_NEAR(block[0x0F0 / 4 + 2], row.mDirection.z, 1e-5f) << row.mType;
        EXPECT_EQ(block[0x0FC / 4], 0.0f) << row.mType;
    }
}

// Normalising divides by the length; multiplying by its reciprocal gives other last bits, as for a light
// at (1, 1, 3) from the centre.
TEST_F(LightGroupEvaluationTest, DirectionsAreDividedByTheirLength)
{
    const Vector3 at(1.0f, 1.0f, 3.0f);
    LightInstance* shadow = Add(3, LightType::ePointShadows, at);
    Evaluate();
    ASSERT_EQ(mInstance.mpExtraLights[1], shadow);
    float block[kBlockFloats];
    uint32_t features = 0;
    BuildLightParameters(block, features, mInstance, LightEnvironment());
    // The volatile stores round the sum (11) and its root to float, so no extra precision reaches
    // the divisions. The checks below compare exactly, since a tolerance would hide the difference
    // in the last bits.
    volatile float lengthSquared = at.x * at.x + at.y * at.y + at.z * at.z;
    volatile float length = std::sqrt(float(lengthSquared));
    EXPECT_EQ(block[0x0F0 / 4 + 0], at.x / length);
    EXPECT_EQ(block[0x0F0 / 4 + 1], at.y / length);
    EXPECT_EQ(block[0x0F0 / 4 + 2], at.z / length);
}

TEST_F(LightGroupEvaluationTest, ADirectionalLightBrightensTheSideFacingIt)
{
    // Without an agent a light looks along +z and sits 1000 units behind: it shines on what faces -z.
    LightInstance* sun = Add(1.5f, LightType::eDirectional);
    Evaluate();
    ASSERT_EQ(mInstance.mSecondarySHLights.GetSize(), 1);
    EXPECT_LT(sun->GetWorldPosition().z, -999.0f);
    float block[kBlockFloats];
    uint32_t features = 0;
    BuildLightParameters(block, features, mInstance, LightEnvironment());
    EXPECT_EQ(features, kFeatureSH);
    // L00 and L1(z), red: a normal along -z gets L00 - L1z, one along +z L00 + L1z.
    const float l00 = block[0x050 / 4], l1z = block[0x050 / 4 + 8];
    // For intensity 1 without wrap-around the terms are 4/17 and, towards -z, -8/17. The side
    // facing the light gets 12/17, about 0.71, and the far side -4/17.
    EXPECT_GT(l00 - l1z, 0.6f);
    EXPECT_LT(l00 + l1z, 0.0f);
}

TEST_F(LightGroupEvaluationTest, AttenuationOfTheLanes)
{
    struct Row
    {
        float mMax, mMin, mA, mB;
    };
    // The pair gives a fade of A + B x distance, with A = max / (max - min) and B = -1 / (max -
    // min): for 3 and 1 that is 1.5 - 0.5d, which is 1 at d = 1 and 0 at d = 3. The width 0.005 is
    // raised to 1/128, hence 256 and -128. A tiny or negative maximum gives zeros.
    const Row rows[] = {{0.01f, 0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}, {2.0f, 1.995f, 256.0f, -128.0f},
                        {3.0f, 1.0f, 1.5f, -0.5f}};
    for (const Row& row : rows)
    {
        mInstance.Unbind();
        mGroup.mLights.clear();
        mLights.clear();
        LightInstance* light = Add(3);
        light->mMaxDistance = std::max(row.mMax, 2.0f); // in range while gathering
        Evaluate();
        // Set after gathering: the builder reads the distances from the light itself, so no new
        // evaluation is needed.
        light->mMaxDistance = row.mMax;
        light->mMinDistance = row.mMin;
        float block[kBlockFloats];
        uint32_t features = 0;
        BuildLightParameters(block, features, mInstance, LightEnvironment());
        // Slot 0 is lane 3.
        EXPECT_NEAR(block[3], row.mA, 1e-4f) << row.mMax;
        EXPECT_NEAR(block[4 + 3], row.mB, 1e-4f) << row.mMax;
        EXPECT_EQ(block[0], 0.0f) << "empty lanes stay zero";
    }
}

TEST_F(LightGroupEvaluationTest, ABlockCarriesSlotColoursAmbientAndOnlyDynamicLightsWhenLightmapped)
{
    LightInstance* light = Add(2.5f, LightType::ePointLight, Vector3(0, 1, 0));
    Evaluate();
    ASSERT_EQ(Slots().size(), 1u);
    LightEnvironment environment;
    environment.mAmbient = Color(0.25f, 0.5f, 0.75f, 0.0f);
    float block[kBlockFloats];
    uint32_t features = 0;
    BuildLightParameters(block, features, mInstance, environment);
    // The ambient alone does not set the SH bit, though it is written into L00.
    EXPECT_EQ(features, kFeatureDiffuse);
    EXPECT_FLOAT_EQ(block[0x190 / 4 + 3], 2.0f) << "diffuse red, lane 3";
    EXPECT_FLOAT_EQ(block[0x150 / 4], 2.0f) << "slot 0's diffuse";
    EXPECT_FLOAT_EQ(block[0x030 / 4 + 3], 1.0f) << "position y";
    EXPECT_FLOAT_EQ(block[0x050 / 4 + 2], 0.75f) << "ambient in L00";
    environment.mbLightmapped = true;
    // The same evaluation serves for both cases, since lightmapped objects are filtered while the
    // block is built. The 2.0 of the last build must also be overwritten with zero.
    BuildLightParameters(block, features, mInstance, environment);
    EXPECT_EQ(block[0x190 / 4 + 3], 0.0f) << "not dynamic on lightmaps";
    light->mbDynamicOnLightMap = true;
    BuildLightParameters(block, features, mInstance, environment);
    EXPECT_FLOAT_EQ(block[0x190 / 4 + 3], 2.0f);
    // The block still holds the slot's diffuse here, so this shows that the ambient-only build
    // clears the rest.
    BuildAmbientOnlyParameters(block, Color(1, 2, 3, 4));
    EXPECT_EQ(block[0x050 / 4 + 1], 2.0f);
    EXPECT_EQ(block[0x190 / 4 + 3], 0.0f);
}

TEST_F(LightGroupEvaluationTest, TheSHProjectionOfALightAlongZ)
{
    float sh[9] = {};
    SHAddDirectionalLight(sh, Vector3(0, 0, 1), 1.0f, 0.0f);
    // A light along z is symmetric about that axis, so only coefficients 0, 2 and 6 are filled,
    // one in each band.
    EXPECT_FLOAT_EQ(sh[0], 4.0f / 17.0f);
    EXPECT_FLOAT_EQ(sh[2], 8.0f / 17.0f);
    EXPECT_FLOAT_EQ(sh[6], 2.5f / 17.0f);
    for (int32_t k : {1, 3, 4, 5, 7, 8})
        EXPECT_EQ(sh[k], 0.0f) << k;
    // Full wrap-around: the band-two terms vanish, L00 grows by half.
    float wrapped[9] = {};
    SHAddDirectionalLight(wrapped, Vector3(0, 0, 1), 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(wrapped[0], 6.0f / 17.0f);
    EXPECT_EQ(wrapped[6], 0.0f);
}

TEST_F(LightGroupEvaluationTest, AChangedLightUnbakesItsRecord)
{
    LightInstance* light = Add(3);
    Evaluate();
    // Sets by hand the state of a finished record: slot 0 done with its transition and nothing
    // marked as changed. The checks after the notification then have something to undo.
    mInstance.mLights[0].mbTransitionFinished = true;
    mInstance.mbLightsChanged = false;
    mInstance.mbNeedsUpdate = false;
    EXPECT_TRUE(mInstance.HasBakedEntry());
    mGroup.OnLightChanged(1, light); // what the light tells its groups
    EXPECT_TRUE(mInstance.mbNeedsUpdate);
    EXPECT_FALSE(mInstance.HasBakedEntry());
    EXPECT_TRUE(mInstance.mbLightsChanged);
    EXPECT_GE(mInstance.mLights[0].mTransition, 5.0f);
}

// The rest of the block: specular and rim from the slots (a key light's rim wins), the fourth
// slot's remainder, the point list (a falloff ambient only in L00), the local ambient light (and
// the SH minimum of a negative one), the lightmap-specular light and the reflection mip bits.
TEST_F(LightGroupEvaluationTest, SpecularRimRemaindersListsAndSpecialLightsFillTheBlock)
{
    LightInstance* first = Add(10);
    LightInstance* second = Add(8);
    LightInstance* third = Add(6);
    // Intensity 3.5, faded to weight 0.5 by the next score of 2. Its weighted colour is 1.75, and
    // half of that, 0.875, goes to the SH as the remainder.
    Add(4);
    Add(2);
    Add(0.75f, LightType::eLocalAmbientFalloff);
    LightInstance* ambient = Add(0.25f, LightType::eLocalAmbient);
    // Picked although it lies about 3.7 units from the centre.
    LightInstance* specular = Add(2.5f, LightType::eLightmapSpecular, Vector3(1, 2, 3));
    Evaluate();
    ASSERT_EQ(Slots().size(), 4u);
    ASSERT_FLOAT_EQ(mInstance.mLights[3].mWeight, 0.5f);
    ASSERT_EQ(PointList().size(), 2u);
    ASSERT_EQ(mInstance.mpExtraLights[0], ambient);
    ASSERT_EQ(mInstance.mpExtraLights[2], specular);
    // These are set after the evaluation on purpose: specular would change a score and the key
    // flag would move the second light to slot 0. The builder reads them from the lights as they
    // are now.
    first->mSpecularIntensity = 0.5f;
    second->mRimIntensity = 0.25f;
    second->mbKeyLight = true;
    second->mRimWrapAround = 0.5f;
    second->mRimOcclusion = 3.0f;
    third->mRimIntensity = 0.5f;
    specular->mSpecularIntensity = 0.5f;
    LightEnvironment environment;
    environment.mReflectionTint = Color(1.0f, 0.25f, 0.0f, 0.0f);
    environment.mReflectionIntensity = 4.0f;
    environment.mReflectionScale = 6.0f;
    float block[kBlockFloats];
    uint32_t features = 0;
    BuildLightParameters(block, features, mInstance, environment);
    EXPECT_EQ(features, kFeatureDiffuse | kFeatureSpecular | kFeatureSH | kFeatureRim);
    // Intensity 9.5 x 0.5.
    EXPECT_FLOAT_EQ(block[0x1C0 / 4 + 3], 4.75f) << "specular red, lane 3";
    EXPECT_FLOAT_EQ(block[0x160 / 4], 4.75f) << "slot 0's specular";
    EXPECT_EQ(block[0x1C0 / 4 + 2], 0.0f) << "no specular on slot 1";
    EXPECT_FLOAT_EQ(block[0x1F0 / 4 + 1], 2.75f) << "rim red of slot 2, lane 1";
    // The second light's 7.5 x 0.25 = 1.875 is taken over the third's larger 5.5 x 0.5 = 2.75, so
    // the key flag decides and not the brightness.
    EXPECT_FLOAT_EQ(block[0x180 / 4], 1.875f) << "the key light's rim colour wins";
    EXPECT_FLOAT_EQ(block[0x17C / 4], 1.5f);
    // 3 + 1 = 4 is cut to 2.
    EXPECT_FLOAT_EQ(block[0x18C / 4], 2.0f) << "rim occlusion + 1 clamped";
    // L00 red: half of the fourth slot (0.875) and the fifth light (1.5) through the projection,
    // the falloff ambient's 0.25 and the local ambient's -0.25 as they are.
    EXPECT_NEAR(block[0x050 / 4], (0.875f + 1.5f) * 4.0f / 17.0f, 1e-5f);
    EXPECT_FLOAT_EQ(block[0x0E0 / 4], -0.25f) << "the negative ambient lowers the minimum";
    EXPECT_FLOAT_EQ(block[0x260 / 4 + 0], 1.0f);
    EXPECT_FLOAT_EQ(block[0x260 / 4 + 1], 2.0f);
    EXPECT_FLOAT_EQ(block[0x260 / 4 + 2], 3.0f);
    EXPECT_FLOAT_EQ(block[0x26C / 4], 1.0f) << "specular intensity x intensity";
    // The square root of tint x intensity, times the scale: sqrt(1 x 4) x 6 = 12 and sqrt(0.25 x
    // 4) x 6 = 6. A linear tint would make the first four times the second.
    EXPECT_FLOAT_EQ(block[0x250 / 4 + 0], 12.0f);
    EXPECT_FLOAT_EQ(block[0x250 / 4 + 1], 6.0f);
    EXPECT_EQ(block[0x250 / 4 + 2], 0.0f);
    // The bits are the base-two logarithm of the count rounded up, and at least 1: 8 gives 3 and 9
    // gives 4. The largest count checks that the rounding does not overflow.
    const int32_t mips[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 3}, {8, 3}, {9, 4}, {0x7fffffff, 31}};
    for (const auto& row : mips)
    {
        environment.mReflectionMipCount = row[0];
        BuildLightParameters(block, features, mInstance, environment);
        EXPECT_EQ(block[0x25C / 4], float(row[1])) << row[0];
    }
}
