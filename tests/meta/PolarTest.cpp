/*
 * Checks Polar's conversion to and from vectors, then its text forms and equality through the Meta
 * operations. The vector round trip mirrors the height, so the expected values carry a sign change
 * that must not be dropped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/String.h"
#include "core/Vector.h"
#include "meta/MetaOperations.h"
#include "meta/Polar.h"

namespace {

TEST(PolarTest, FromAndToVectors)
{
    Polar zero = Polar::FromVector3(Vector3(0, 0, 0));
    // A zero vector has no direction, yet its radius comes out as 1, not 0.
    EXPECT_EQ(zero.mR, 1.0f);
    EXPECT_EQ(zero.mTheta, 0.0f);
    EXPECT_EQ(zero.mPhi, 0.0f);

    Polar ahead = Polar::FromVector3(Vector3(0, 0, 5));
    EXPECT_FLOAT_EQ(ahead.mR, 5.0f);
    EXPECT_FLOAT_EQ(ahead.mTheta, 0.0f);
    EXPECT_FLOAT_EQ(ahead.mPhi, 0.0f);
    Vector3 back = ahead.ToVector3();
    EXPECT_NEAR(back.x, 0.0f, 1e-6f);
    EXPECT_NEAR(back.y, 0.0f, 1e-6f);
    EXPECT_NEAR(back.z, 5.0f, 1e-6f);

    // A vector pointing upwards has a negative mPhi.
    EXPECT_LT(Polar::FromVector3(Vector3(0, 1, 1)).mPhi, 0.0f);

    // The elevation is measured downwards from the vector, and the rotation back turns the
    // other way: horizontal parts come back, the height comes back mirrored.
    const Vector3 samples[] = {{1, 2, 3}, {-4, 0.5f, 2}, {0, -3, 0.1f}, {2, 0, -2}};
    for (const Vector3& v : samples)
    {
        Vector3 round = Polar::FromVector3(v).ToVector3();
        EXPECT_NEAR(round.x, v.x, 1e-4f) << v.x << "," << v.y << "," << v.z;
        EXPECT_NEAR(round.y, -v.y, 1e-4f) << v.x << "," << v.y << "," << v.z;
        EXPECT_NEAR(round.z, v.z, 1e-4f) << v.x << "," << v.y << "," << v.z;
    }
    // A radius of 2 at minus a quarter turn gives a height of -2, although FromVector3 yields
    // negative angles for upward vectors.
    Polar up{2.0f, 0.0f, -1.5707964f};
    EXPECT_NEAR(up.ToVector3().y, -2.0f, 1e-5f);
}

TEST(PolarTest, TextFormsAndEquality)
{
    MetaClassDescription* pType = GetMetaClassDescription<Polar>();
    struct Row
    {
        const char* text;
        float r, theta, phi;
    };
    // Missing fields repeat the last one given, so "5" fills all three and "1,2" gives 1, 2, 2.
    // Empty text gives zeros, and a field that is no number becomes 0 without disturbing its
    // neighbours.
    const Row rows[] = {
        {"5", 5, 5, 5},
        {"1,2", 1, 2, 2},
        {"1,2,3", 1, 2, 3},
        {"", 0, 0, 0},
        {"abc,2,x", 0, 2, 0},
        // Each field through the whole text-to-number conversion.
        {"0x10,inf,-infinity", 16, INFINITY, -INFINITY},
        {"  0x1.8p1, 1e2x,-0", 3, 100, -0.0f},
        {"0.1000000000000000055511151231257827,2.5e-45,1e39", 0.1f, 2.5e-45f, INFINITY},
    };
    for (const Row& row : rows)
    {
        Polar p;
        Meta::FromString(&p, pType, String(row.text));
        EXPECT_EQ(p.mR, row.r) << row.text;
        EXPECT_EQ(p.mTheta, row.theta) << row.text;
        EXPECT_EQ(p.mPhi, row.phi) << row.text;
        // Negative and positive zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(p.mPhi), std::signbit(row.phi)) << row.text;
    }
    // NaN never equals itself, so these fields cannot go in the table above.
    Polar notANumber;
    Meta::FromString(&notANumber, pType, String("nan,NAN(1),-nan"));
    EXPECT_TRUE(std::isnan(notANumber.mR));
    EXPECT_TRUE(std::isnan(notANumber.mTheta));
    EXPECT_TRUE(std::isnan(notANumber.mPhi));
    Polar p{1.5f, -2.0f, 0.25f};
    String text;
    Meta::ToString(&p, pType, text);
    EXPECT_EQ(text, String("1.500000,-2.000000,0.250000"));

    Polar a{1, 2, 3};
    // Equality has a tolerance: a difference of about 0.0000005 passes, while 0.00001 does not.
    Polar near{1.0000005f, 2, 3};
    Polar far{1.00001f, 2, 3};
    EXPECT_TRUE(Meta::Equals(&a, &near, pType));
    EXPECT_FALSE(Meta::Equals(&a, &far, pType));
}

} // namespace
