// Values fed by code: an additive transform scaled by its contribution, and a float whose own
// contribution switches it in and out of the mix.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/AnimationEngineSteps.h"
#include "animation/SingleContributionValue.h"
#include "animation/SingleValue.h"
#include "meta/ComputedValueTransform.h"
#include "support/ObjectImage.h"

// Each test sets up a single-value animation source, calls ComputeValue with a pointer to the
// caller's contribution, and checks which fields of ComputedValue come out. Additive and absolute
// values take different routes: additive ones fold the contribution into mAdditiveValue and leave
// the weights at zero, absolute ones keep mValue whole and report the contribution as weight. The
// last test writes a value to an image and reads it back, to pin down what is stored.
TEST(SingleValuesTest, AnAdditiveTransformIsScaledBelowFullContribution)
{
    SingleValue<Transform> value;
    Quaternion quarter;
    quarter.SetEuler(0.0f, 1.5707964f, 0.0f);
    value.mValue = Transform(quarter, Vector3(2, 0, 4));
    value.mFlags |= eAnimValue_Additive;
    const struct
    {
        float contribution;
        // The 0.99999 row expects the whole value: plain scaling would give x = 1.99998, which is
        // 2e-5 off and outside the 1e-5 tolerance.
        float scale;
    } cases[] = {{0.5f, 0.5f}, {0.99999f, 1.0f}, {1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        ComputedValue<Transform> out;
        value.ComputeValue(&out, nullptr, 0.0f, &c.contribution);
        EXPECT_NEAR(out.mAdditiveValue.mTrans.x, 2.0f * c.scale, 1e-5f) << c.contribution;
        EXPECT_NEAR(out.mAdditiveValue.mTrans.z, 4.0f * c.scale, 1e-5f) << c.contribution;
        // Half the contribution turns half way: the angle of the rotation halves.
        const float angle = 2.0f * std::acos(std::fabs(out.mAdditiveValue.mRot.w));
        // A rotation's w is the cosine of half its angle, and a quaternion and its negative are
        // the same turn, hence the absolute value before acos.
        EXPECT_NEAR(angle, 1.5707964f * c.scale, 1e-4f) << c.contribution;
        EXPECT_EQ(out.mTransContribution, 0.0f);
        EXPECT_EQ(out.mRotContribution, 0.0f);
    }
    // Absolute: the value untouched, both weights the contribution.
    value.mFlags &= ~uint32_t(eAnimValue_Additive);
    ComputedValue<Transform> out;
    const float quarterWeight = 0.25f;
    value.ComputeValue(&out, nullptr, 0.0f, &quarterWeight);
    EXPECT_EQ(out.mValue, value.mValue);
    EXPECT_EQ(out.mTransContribution, 0.25f);
    EXPECT_EQ(out.mRotContribution, 0.25f);
}

TEST(SingleValuesTest, AFloatsOwnContributionWeighsIt)
{
    RegisterAnimationGameTypes();
    SingleContributionValue<float> value;
    value.mValue = 40.0f;
    const float half = 0.5f;
    const struct
    {
        float own;
        bool additive;
        float value;
        // Own and caller's contributions multiply: 1.0 * 0.5 weighs 0.5. The additive row gives 40
        // * 0.5 * 0.5 = 10 with no weight.
        float weight;
    } cases[] = {{1.0f, false, 40.0f, 0.5f}, {0.0f, false, 40.0f, 0.0f}, {0.5f, true, 10.0f, 0.0f}};
    for (const auto& c : cases)
    {
        value.mContribution = c.own;
        // Assigned whole, so no row inherits the additive bit from the one before.
        value.mFlags = c.additive ? eAnimValue_Additive : 0u;
        ComputedValue<float> out;
        value.ComputeValue(&out, nullptr, 0.0f, &half);
        EXPECT_FLOAT_EQ(c.additive ? out.mAdditiveValue : out.mValue, c.value) << c.own;
        EXPECT_FLOAT_EQ(out.mContribution, c.weight) << c.own;
    }
    EXPECT_EQ(value.GetValueMetaClassDescription(), GetMetaClassDescription<float>());
    EXPECT_EQ(value.GetMetaClassDescription(), GetMetaClassDescription<SingleContributionValue<float>>());
}

TEST(SingleValuesTest, ASingleTransformWritesItsTransformOnly)
{
    RegisterAnimationGameTypes();
    SingleValue<Transform> value;
    value.mName = Symbol("absoluteNode");
    value.mValue = Transform(Quaternion(0, 1, 0, 0), Vector3(1, 2, 3));
    const std::string image = testsupport::WriteImage(&value, GetMetaClassDescription<SingleValue<Transform>>());
    ASSERT_FALSE(image.empty());
    SingleValue<Transform> read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<SingleValue<Transform>>()));
    EXPECT_EQ(read.mValue, value.mValue);
    // The name is not part of the image, so the fresh object keeps its empty symbol.
    EXPECT_EQ(read.mName, Symbol());
}
