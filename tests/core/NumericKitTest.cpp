/*
 * Checks the numeric helpers against values that can be worked out by hand: polynomial roots,
 * quantised and fixed-point numbers, directions from angles and tangent frames. The tests are
 * independent and share no state. Much of the attention goes to degenerate input, such as repeated
 * roots, an empty range, NaN or collapsed texture coordinates, where the result is a fixed
 * fallback value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/NumericKit.h"

TEST(NumericKit, CubicAndQuadraticRoots)
{
    float r[3];
    // Coefficients run from the constant term up: (x - 1)(x - 2)(x - 3) = x^3 - 6x^2 + 11x - 6.
    // The roots are sorted because their order is not relied on.
    ASSERT_EQ(SolveCubic(-6.0f, 11.0f, -6.0f, 1.0f, r[0], r[1], r[2]), 3);
    std::sort(r, r + 3);
    EXPECT_NEAR(r[0], 1.0f, 1e-4f);
    EXPECT_NEAR(r[1], 2.0f, 1e-4f);
    EXPECT_NEAR(r[2], 3.0f, 1e-4f);
    // x^3 - 8: one real root, the others reported as 0.
    ASSERT_EQ(SolveCubic(-8.0f, 0.0f, 0.0f, 1.0f, r[0], r[1], r[2]), 1);
    EXPECT_NEAR(r[0], 2.0f, 1e-4f);
    EXPECT_EQ(r[1], 0.0f);
    // (x - 1)^2 (x + 2) = x^3 - 3x + 2: the double root case.
    ASSERT_EQ(SolveCubic(2.0f, -3.0f, 0.0f, 1.0f, r[0], r[1], r[2]), 2);
    EXPECT_NEAR(std::min(r[0], r[1]), -2.0f, 1e-3f);
    EXPECT_NEAR(std::max(r[0], r[1]), 1.0f, 1e-3f);

    float a = 7.0f, b = 7.0f;
    EXPECT_FALSE(SolveQuadratic(1.0f, 2.0f, 1.0f, a, b)) << "zero discriminant";
    EXPECT_EQ(a, 7.0f);
    // Here the leading coefficient comes first, the reverse of SolveCubic: x^2 - 3x + 2 has the
    // roots 1 and 2.
    ASSERT_TRUE(SolveQuadratic(1.0f, -3.0f, 2.0f, a, b));
    EXPECT_NEAR(std::max(a, b), 2.0f, 1e-5f);
    EXPECT_NEAR(std::min(a, b), 1.0f, 1e-5f);
}

TEST(NumericKit, QuantisingAndFixedPoint)
{
    // The two ends of the range may be given in either order.
    for (uint32_t v : {0u, 17u, 128u, 255u})
        EXPECT_EQ(DequantizeFloat(v, 8, 1.0f, 0.0f), DequantizeFloat(v, 8, 0.0f, 1.0f)) << v;
    EXPECT_FLOAT_EQ(DequantizeFloat(0x1FF, 8, 0.0f, 1.0f), 1.0f) << "bits above the width are ignored";
    EXPECT_EQ(QuantizeFloat(std::numeric_limits<float>::quiet_NaN(), 8, 0.0f, 1.0f), 0u);
    // A huge value gives 0, like NaN, while 5.0 below is clamped to the top step.
    EXPECT_EQ(QuantizeFloat(2e30f, 8, 0.0f, 1.0f), 0u);
    EXPECT_EQ(QuantizeFloat(0.5f, 8, 1.0f, 1.0f), 0u);
    EXPECT_EQ(QuantizeFloat(5.0f, 8, 0.0f, 1.0f), 255u) << "clamped";
    // 0.5 * 255 = 127.5, which is cut to 127 and not rounded up.
    EXPECT_EQ(QuantizeFloat(0.5f, 8, 1.0f, 0.0f), 127u);
    // 0x0180 is 384, and 8 fraction bits divide it by 256.
    EXPECT_FLOAT_EQ(FixedToFloat(static_cast<int16_t>(0x0180), 8), 1.5f);
    EXPECT_FLOAT_EQ(FixedToFloat(static_cast<int16_t>(-0x0180), 8), -1.5f);
}

TEST(NumericKit, DirectionsAndTangents)
{
    // The second angle is measured from z, so at 0 the first has no effect.
    const Vector3 up = SphericalToCartesian(Vector2(0.3f, 0.0f));
    EXPECT_NEAR(up.z, 1.0f, 1e-6f);
    const Vector3 side = SphericalToCartesian(Vector2(1.5707963f, 1.5707963f));
    EXPECT_NEAR(side.y, 1.0f, 1e-6f);
    EXPECT_TRUE(IsNearZero(5e-7f));
    EXPECT_FALSE(IsFiniteAndBounded(std::numeric_limits<float>::infinity()));
    EXPECT_NEAR(CubeRoot(27.0f), 3.0f, 1e-5f);

    // u along x and v along y: the tangent is x, the bitangent y (normalised).
    Vector3 t, b;
    ComputeTangentFrame(Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(0, 3, 0), Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), t,
                        b);
    EXPECT_NEAR(t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(b.y, 1.0f, 1e-6f);
    // A mapping that collapses to a line gives zero vectors.
    const Vector3 none = ComputeTangent(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector2(0, 0), Vector2(1, 1),
                                        Vector2(2, 2));
    // The coordinate edges (1, 1) and (2, 2) are parallel: 1 * 2 - 1 * 2 = 0, leaving nothing to
    // divide by.
    EXPECT_EQ(none.LengthSquared(), 0.0f);
}
