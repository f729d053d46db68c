/*
 * Checks quaternion packing into 32 and 48 bits, and the helpers for comparing, converting and
 * interpolating rotations. Expected rotations come from a separate axis-angle helper built on
 * std::sin and std::cos, and most results are compared without regard to sign, since q and -q turn
 * the same way. The packing tests go through a shared set of sample rotations. The 32-bit form
 * drops the overall sign and normalises its argument in place, while the 48-bit form keeps the
 * sign and leaves its argument alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Math.h"
#include "core/QuaternionOps.h"

namespace {

constexpr float kQuaternionKitPi = 3.14159265358979f;

// Builds the reference rotation. Dividing by the axis length lets callers pass an axis of any
// length except zero, which would divide by zero.
Quaternion QuaternionKitAxisAngle(Vector3 axis, float angle)
{
    const float len = axis.Length();
    const float s = std::sin(angle * 0.5f) / len;
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

// The same rotation: q or -q, within tol per component.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float tol)
{
    // For unit quaternions the dot product is the cosine of half the angle between the rotations.
    // A tol of 2e-4 therefore lets them differ by about 0.04 radians.
    const float d = std::fabs(Dot(a, b));
    if (d > 1.0f - tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "|a.b| = " << d << " for (" << a.x << ", " << a.y << ", " << a.z << ", "
                                         << a.w << ") and (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// The index fills the top 18 bits. Below it are 11 bits of magnitude and, lowest, 3 sign bits.
uint32_t IndexOf32(uint32_t word)
{
    return word >> 14;
}

// Each angle is below pi in size, so w is positive in every sample. The sign checks in the packing
// tests rely on that.
const Quaternion kSamples[] = {
    QuaternionKitAxisAngle(Vector3(0, 0, 1), 0.7f),         QuaternionKitAxisAngle(Vector3(1, 0, 0), -1.2f),
    QuaternionKitAxisAngle(Vector3(0, 1, 0), 2.9f),         QuaternionKitAxisAngle(Vector3(1, 2, 3), 0.4f),
    QuaternionKitAxisAngle(Vector3(-0.3f, 0.8f, -0.5f), 1.9f), QuaternionKitAxisAngle(Vector3(0.01f, -1, 0.02f), 0.05f),
    QuaternionKitAxisAngle(Vector3(5, -1, -2), 3.0f),
};

TEST(QuaternionPack32, WordsWithoutMagnitudeUnpackToIdentity)
{
    // Bits 3 to 13 are zero in every word, whatever the index and sign bits hold, so there is no
    // rotation to rebuild.
    const uint32_t words[] = {0u, 7u, 0xFFFFC007u, 260100u << 14, (1234u << 14) | 5u};
    for (uint32_t word : words)
    {
        Quaternion q(0.3f, 0.4f, 0.5f, 0.6f);
        QuaternionUnpack32(q, word);
        EXPECT_EQ(q, Quaternion::Identity()) << std::hex << word;
    }
}

TEST(QuaternionPack32, ZeroQuaternionPacksAsIdentityRow)
{
    Quaternion q(0, 0, 0, 0);
    const uint32_t word = QuaternionPack32(q);
    // The argument itself is replaced by the identity, as a zero quaternion cannot be normalised.
    EXPECT_EQ(q, Quaternion::Identity());
    EXPECT_EQ(word, 260100u << 14);
    Quaternion back(1, 1, 1, 1);
    QuaternionUnpack32(back, word);
    EXPECT_EQ(back, Quaternion::Identity());
}

TEST(QuaternionPack32, NegatedQuaternionPacksTheSameAndRoundTrips)
{
    for (const Quaternion& q : kSamples)
    {
        // Work on copies, because packing normalises its argument in place.
        Quaternion a = q, b = -q;
        const uint32_t wa = QuaternionPack32(a), wb = QuaternionPack32(b);
        EXPECT_EQ(wa, wb);
        // Left normalised in place with its own sign.
        EXPECT_LT(b.w, 0.0f);
        EXPECT_TRUE(SameRotation(a, q, 1e-6f));
        // The highest index, 260100 + 1020 = 261120, stays below 2^18 = 262144 and so fits above
        // the low 14 bits.
        EXPECT_LE(IndexOf32(wa), 510u * 510u + 1020u);
        Quaternion u;
        QuaternionUnpack32(u, wa);
        // The word has no room for the sign of w, so unpacking settles on w >= 0. That is why q
        // and -q can share a word.
        EXPECT_GE(u.w, 0.0f);
        EXPECT_TRUE(SameRotation(u, q, 2e-4f));
    }
}

TEST(QuaternionPack32, NormalisesBeforePacking)
{
    const Quaternion q = QuaternionKitAxisAngle(Vector3(1, 2, 3), 0.4f);
    Quaternion scaled(q.x * 7, q.y * 7, q.z * 7, q.w * 7);
    Quaternion unit = q;
    // The factor 7 must vanish before the magnitude is worked out, or the two words would differ.
    EXPECT_EQ(QuaternionPack32(scaled), QuaternionPack32(unit));
    EXPECT_TRUE(QuaternionIsNormalized(scaled));
}

TEST(QuaternionPack32, RowZeroHasNoXOrZ)
{
    // Magnitude bits set, index 0: the direction lies along y (up to the polynomial sine's
    // error at 90 degrees).
    Quaternion q;
    QuaternionUnpack32(q, 1000u << 3);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_GT(q.y, 0.6f);
    EXPECT_LT(std::fabs(q.x), 0.02f * q.y);
}

TEST(QuaternionPack48, NegatedQuaternionDiffersOnlyInSigns)
{
    for (const Quaternion& q : kSamples)
    {
        const Quaternion before = q;
        const uint64_t pa = QuaternionPack48(q);
        const uint64_t pb = QuaternionPack48((-q));
        EXPECT_EQ(q, before);
        // The four lowest bits are the signs of x, y, z and w, with the values 1, 2, 4 and 8. All
        // the bits above them depend on sizes only.
        EXPECT_EQ(pa >> 4, pb >> 4);
        uint64_t expectedFlip = 8u;
        // A zero component has the same sign bit in q and -q, so a flip is expected just for the
        // others. For a turn about z, x and y are 0 and the flip is 8 + 4 = 12.
        if (q.x != 0.0f)
            expectedFlip |= 1u;
        if (q.y != 0.0f)
            expectedFlip |= 2u;
        if (q.z != 0.0f)
            expectedFlip |= 4u;
        EXPECT_EQ((pa ^ pb) & 0xFu, expectedFlip);
        EXPECT_EQ(pa >> 48, 0u);

        Quaternion ua, ub;
        QuaternionUnpack48(ua, uint32_t(pa), uint32_t(pa >> 32));
        QuaternionUnpack48(ub, uint32_t(pb), uint32_t(pb >> 32));
        // The dot product is taken without fabs: the unpacked value must match in sign too.
        EXPECT_GT(Dot(ua, q), 1.0f - 2e-5f);
        EXPECT_GT(Dot(ub, -q), 1.0f - 2e-5f);
        EXPECT_TRUE(QuaternionIsNormalized(ua));
    }
}

TEST(QuaternionPack48, NoMagnitudeGivesSignedIdentity)
{
    struct Case
    {
        uint32_t low, high;
        float w;
    };
    // Bits 4 to 15 are zero in each case, so the index bits are ignored. Bit 3 alone then picks w
    // = 1 or w = -1.
    const Case cases[] = {{0u, 0u, 1.0f}, {8u, 0u, -1.0f}, {0xFFFF0007u, 0xFFFFu, 1.0f}, {0x1234000Fu, 7u, -1.0f}};
    for (const Case& c : cases)
    {
        Quaternion q(1, 2, 3, 4);
        QuaternionUnpack48(q, c.low, c.high);
        EXPECT_EQ(q, Quaternion(0, 0, 0, c.w)) << std::hex << c.low;
    }
}

TEST(QuaternionIsClose, ToleranceIsStrictAndSignBlind)
{
    const Quaternion q = QuaternionKitAxisAngle(Vector3(0, 1, 0), 0.8f);
    // Even a distance of 0 is not below a tolerance of 0.
    EXPECT_FALSE(QuaternionIsClose(q, q, 0.0f));
    EXPECT_TRUE(QuaternionIsClose(q, q, 0.001f));
    EXPECT_TRUE(QuaternionIsClose(-q, q, 1.0f));
    // The rotations are 0.0004 radians apart, yet 0.5 refuses them and 2.0 accepts them, so the
    // tolerance is not in radians.
    const Quaternion near = QuaternionKitAxisAngle(Vector3(0, 1, 0), 0.8f + 0.0004f);
    EXPECT_FALSE(QuaternionIsClose(q, near, 0.5f));
    EXPECT_TRUE(QuaternionIsClose(q, near, 2.0f));
}

TEST(QuaternionKit, IsNormalizedBounds)
{
    struct Case
    {
        float length;
        bool normalized;
    };
    // The accepted lengths reach about 5 percent either side of 1, so a slightly drifted
    // quaternion still counts as normalised.
    const Case cases[] = {{1.0f, true}, {0.95f, true}, {1.05f, true}, {0.94f, false}, {1.06f, false}, {0.0f, false}};
    const Quaternion unit = QuaternionKitAxisAngle(Vector3(1, 1, 0), 1.0f);
    for (const Case& c : cases)
    {
        const Quaternion q(unit.x * c.length, unit.y * c.length, unit.z * c.length, unit.w * c.length);
        EXPECT_EQ(QuaternionIsNormalized(q), c.normalized) << c.length;
    }
}

TEST(QuaternionKit, AxisAngle)
{
    struct Case
    {
        Quaternion q;
        Vector3 axis;
        float angle;
    };
    // Without a rotation there is no axis, and x is returned instead. With w = -1 the angle is 2 *
    // acos(-1), a full turn, and the axis is again x. An axis of length 2 comes back with length
    // 1.
    const Case cases[] = {
        {Quaternion::Identity(), Vector3(1, 0, 0), 0.0f},
        {QuaternionKitAxisAngle(Vector3(0, 1, 0), kQuaternionKitPi / 2), Vector3(0, 1, 0), kQuaternionKitPi / 2},
        {QuaternionKitAxisAngle(Vector3(0, 0, -2), 2.5f), Vector3(0, 0, -1), 2.5f},
        {Quaternion(0, 0, 0, -1), Vector3(1, 0, 0), 2 * kQuaternionKitPi},
        // Rounding above 1 is no rotation, not NaN.
        {Quaternion(0, 0, 0, 1.0000001f), Vector3(1, 0, 0), 0.0f},
    };
    for (const Case& c : cases)
    {
        float angle = -1.0f;
        const Vector3 axis = QuaternionGetAxisAngle(c.q, angle);
        EXPECT_NEAR(angle, c.angle, 1e-5f);
        EXPECT_NEAR(axis.x, c.axis.x, 1e-5f);
        EXPECT_NEAR(axis.y, c.axis.y, 1e-5f);
        EXPECT_NEAR(axis.z, c.axis.z, 1e-5f);
    }
}

TEST(QuaternionKit, RotationVectorRoundTrip)
{
    // All lengths are below pi. A longer vector could come back as the shorter turn the other way
    // and fail the comparison.
    const Vector3 vectors[] = {Vector3(0, 0, 0.01f), Vector3(0.03f, -0.04f, 0.0f), Vector3(0.5f, 1.0f, -0.2f),
                               Vector3(0, -3.0f, 0)};
    for (const Vector3& v : vectors)
    {
        Quaternion q(9, 9, 9, 9);
        EXPECT_EQ(&QuaternionFromRotationVector(q, v), &q);
        const float a = v.Length();
        EXPECT_TRUE(SameRotation(q, QuaternionKitAxisAngle(v, a), 1e-6f)) << a;
        Vector3 back;
        QuaternionToRotationVector(q, back);
        EXPECT_NEAR(back.x, v.x, 1e-4f);
        EXPECT_NEAR(back.y, v.y, 1e-4f);
        EXPECT_NEAR(back.z, v.z, 1e-4f);
    }
    Quaternion zero(1, 2, 3, 4);
    QuaternionFromRotationVector(zero, Vector3(0, 0, 0));
    EXPECT_EQ(zero, Quaternion::Identity());
    Vector3 tiny(5, 5, 5);
    // This is a turn of about 0.0008 radians, small enough to be reported as exactly zero.
    QuaternionToRotationVector(Quaternion(0.0004f, 0, 0, 1), tiny);
    EXPECT_EQ(tiny, Vector3(0, 0, 0));
}

TEST(QuaternionKit, AxesAgreeWithin89Degrees)
{
    struct Case
    {
        Quaternion b;
        bool agree;
    };
    // Every axis has to agree: half a turn about y leaves y in place but reverses x and z, so it
    // fails. The last case is the identity with its sign changed.
    const Case cases[] = {
        {Quaternion::Identity(), true},
        {QuaternionKitAxisAngle(Vector3(0, 0, 1), 88.0f * kQuaternionKitPi / 180), true},
        {QuaternionKitAxisAngle(Vector3(0, 0, 1), 90.0f * kQuaternionKitPi / 180), false},
        {QuaternionKitAxisAngle(Vector3(0, 1, 0), kQuaternionKitPi), false},
        {Quaternion(0, 0, 1, 0), false},
        {Quaternion(0, 0, 0, -1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuaternionAxesAgree(Quaternion::Identity(), c.b), c.agree) << c.b.x << "," << c.b.y << "," << c.b.z;
}

TEST(QuaternionKit, SlerpWeights)
{
    const Quaternion a = QuaternionKitAxisAngle(Vector3(0, 1, 0), 0.2f);
    const Quaternion b = QuaternionKitAxisAngle(Vector3(0, 1, 0), 1.2f);
    Quaternion r;
    EXPECT_EQ(&QuaternionSlerp(r, a, a, 0.3f), &r);
    // Equal keys take the linear weights.
    EXPECT_NEAR(r.y, a.y, 1e-7f);
    EXPECT_NEAR(r.w, a.w, 1e-7f);
    QuaternionSlerp(r, a, b, 0.5f);
    // Halfway between 0.2 and 1.2 radians about the same axis is 0.7.
    EXPECT_TRUE(SameRotation(r, QuaternionKitAxisAngle(Vector3(0, 1, 0), 0.7f), 1e-6f));
    Quaternion viaNegated;
    // Negating one key must not send the blend the long way round. Comparing w and y directly
    // shows that the sign of the result is unchanged too.
    QuaternionSlerp(viaNegated, a, -b, 0.5f);
    EXPECT_NEAR(viaNegated.w, r.w, 1e-6f);
    EXPECT_NEAR(viaNegated.y, r.y, 1e-6f);
}

TEST(QuaternionKit, SplineThroughTheMiddleKeys)
{
    // Four keys 0.4 radians apart about z. The third is negated, so the spline has to bring
    // neighbouring signs into line before blending.
    const Quaternion keys[4] = {QuaternionKitAxisAngle(Vector3(0, 0, 1), 0.1f), QuaternionKitAxisAngle(Vector3(0, 0, 1), 0.5f),
                                Quaternion(-QuaternionKitAxisAngle(Vector3(0, 0, 1), 0.9f)), QuaternionKitAxisAngle(Vector3(0, 0, 1), 1.3f)};
    struct Case
    {
        float x;
        Quaternion expected;
    };
    // The curve runs from keys[1] at 0 to keys[2] at 1. Values outside are clamped to the nearer
    // end, and NaN gives keys[1]. With evenly spaced keys, 0.5 lands midway between 0.5 and 0.9
    // radians, at 0.7.
    const Case cases[] = {
        {0.0f, keys[1]},
        {-3.0f, keys[1]},
        {std::numeric_limits<float>::quiet_NaN(), keys[1]},
        {1.0f, keys[2]},
        {7.0f, keys[2]},
        {0.5f, QuaternionKitAxisAngle(Vector3(0, 0, 1), 0.7f)},
    };
    for (const Case& c : cases)
    {
        Quaternion r;
        EXPECT_EQ(&QuaternionSplineInterpolate(keys, r, c.x), &r);
        EXPECT_TRUE(QuaternionIsNormalized(r));
        EXPECT_TRUE(SameRotation(r, c.expected, 1e-5f)) << c.x;
    }
}

TEST(QuaternionKit, FastSinOnTheFirstQuadrant)
{
    // Samples from 0 to about 1.55, just short of a quarter turn. The tolerance allows for an
    // approximation, but zero itself must be exact.
    for (float x = 0.0f; x <= kQuaternionKitPi / 2; x += 0.05f)
        EXPECT_NEAR(FastSin(x), std::sin(x), 1e-4f) << x;
    EXPECT_EQ(FastSin(0.0f), 0.0f);
}

} // namespace
