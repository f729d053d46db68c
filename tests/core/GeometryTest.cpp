/*
 * Checks vector, quaternion, matrix, box, sphere and colour code against values worked out by hand
 * or by a second, simpler method. Rotations are written with the vector on the left, v * q, and
 * most reference quaternions come from the local AxisAngle helper. Tolerances are used where
 * rounding may differ; elsewhere values must match exactly. Placed boxes are also compared with a
 * plainly written separating-axis test on many generated pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/Math.h"
#include "core/String.h"

namespace {

constexpr float kPi = 3.14159265358979f;

void ExpectNear(const Vector3& a, const Vector3& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Compares components, not rotations: q and -q turn a vector alike but fail here, so the sign of a
// result counts.
void ExpectNear(const Quaternion& a, const Quaternion& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
    EXPECT_NEAR(a.w, b.w, tol) << what;
}

// The axis must have unit length. A quaternion holds the half angle, so 90 degrees about z gives
// (0, 0, 0.7071, 0.7071).
Quaternion AxisAngle(const Vector3& axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
}

} // namespace

TEST(Geometry, DefaultsAreZeroOrIdentity)
{
    EXPECT_EQ(Quaternion(), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(Transform().mTrans, Vector3());
    EXPECT_EQ(Color(), Color(0, 0, 0, 1));
    EXPECT_EQ(Rect(), (Rect{0, 0, 0, 0}));
    EXPECT_EQ(TRange<unsigned>(), TRange<unsigned>(0, 0));
    Matrix4 m;
    m.m[1][2] = 5;
    m.SetIdentity();
    EXPECT_EQ(m, Matrix4());
    EXPECT_EQ(m.m[3][3], 1.0f);
}

// In the combined case x goes to y under z90 and then to z under x90. In the other order x90 would
// leave x alone and the result would be y.
TEST(Geometry, RotateVector)
{
    const Quaternion z90 = AxisAngle(Vector3(0, 0, 1), kPi / 2);
    ExpectNear(Vector3(1, 0, 0) * z90, Vector3(0, 1, 0), 1e-6f, "x about z");
    const Quaternion x90 = AxisAngle(Vector3(1, 0, 0), kPi / 2);
    ExpectNear(Vector3(0, 1, 0) * x90, Vector3(0, 0, 1), 1e-6f, "y about x");
    // Hamilton order: (a * b) turns by b first.
    ExpectNear(Vector3(1, 0, 0) * (x90 * z90), Vector3(0, 0, 1), 1e-6f, "z then x");
    // The matrix of a rotation agrees with the vector rotation.
    const Quaternion q = AxisAngle(Vector3(0.6f, 0.0f, 0.8f), 1.1f);
    ExpectNear(Vector3(1, 2, 3) * Matrix4::FromRotationTranslation(q, Vector3(1, 1, 1)),
               Vector3(1, 2, 3) * q + Vector3(1, 1, 1), 1e-5f, "matrix");
}

TEST(Geometry, Slerp)
{
    const Quaternion a = AxisAngle(Vector3(0, 1, 0), 0.3f);
    Quaternion out;
    // With equal ends the angle between them is 0, and the usual weights, divided by its sine,
    // would be 0 / 0.
    a.Slerp(a, 0.7f, out);
    ExpectNear(out, a, 1e-6f, "equal ends");
    const Quaternion b = AxisAngle(Vector3(0, 1, 0), 1.3f);
    Quaternion viaNegated;
    a.Slerp(b, 0.5f, out);
    // b and -b are the same rotation, so both calls must take the short way, from 0.3 to 1.3, and
    // reach 0.8 halfway.
    a.Slerp(-b, 0.5f, viaNegated);
    EXPECT_EQ(out, viaNegated);
    ExpectNear(out, AxisAngle(Vector3(0, 1, 0), 0.8f), 1e-6f, "halfway");
    a.Slerp(-a, 0.25f, out);
    ExpectNear(out, a, 1e-6f, "toward negated start");
}

TEST(Geometry, EulerAngles)
{
    // Starts from values other than the identity, so SetEuler has to write all four components.
    Quaternion q(1, 2, 3, 4);
    q.SetEuler(0, 0, 0);
    EXPECT_EQ(q, Quaternion(0, 0, 0, 1));
    q.SetEuler(kPi, 0, 0);
    ExpectNear(q, Quaternion(1, 0, 0, 0), 1e-6f, "pi about x");

    // The order: x first, then z, then y.
    q.SetEuler(0.3f, 0.5f, 0.7f);
    // The rightmost factor turns the vector first, so this spells out the order as three single
    // turns.
    const Quaternion expected = AxisAngle(Vector3(0, 1, 0), 0.5f) * AxisAngle(Vector3(0, 0, 1), 0.7f) *
                                AxisAngle(Vector3(1, 0, 0), 0.3f);
    ExpectNear(q, expected, 1e-6f, "composition");
    float x, y, z;
    q.GetEuler(x, y, z);
    EXPECT_NEAR(x, 0.3f, 1e-5f);
    EXPECT_NEAR(y, 0.5f, 1e-5f);
    EXPECT_NEAR(z, 0.7f, 1e-5f);

    q.SetEuler(0, 0, -kPi / 2);
    q.GetEuler(x, y, z);
    EXPECT_NEAR(z, -kPi / 2, 1e-6f);
    Quaternion().GetEuler(x, y, z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The angle about y is finite, yet the whole result must be the identity, so no NaN gets into
    // the quaternion.
    for (float bad : {nan, inf})
    {
        q = Quaternion(1, 2, 3, 4);
        q.SetEuler(bad, 0.2f, bad);
        EXPECT_EQ(q, Quaternion(0, 0, 0, 1));
    }
}

TEST(Geometry, EulerPoles)
{
    // Exactly at the pole threshold the regular branch runs; beyond it x is 0.
    Quaternion q;
    // At 0.02 past a quarter turn the sine of z is about 0.9998. An arcsine would give 1.5508; the
    // pole branch answers with a quarter turn instead.
    q.SetEuler(0, 0, kPi / 2 + 0.02f);
    float x, y, z;
    q.GetEuler(x, y, z);
    EXPECT_EQ(z, 1.5707964f);
    EXPECT_EQ(x, 0.0f);
    // The 0.1 about x does not come back. At a pole the turns about x and y share one axis, so
    // only their combination is determined and x is reported as 0.
    q.SetEuler(0.1f, 0, -kPi / 2 - 0.02f);
    q.GetEuler(x, y, z);
    EXPECT_EQ(z, -1.5707964f);
    EXPECT_EQ(x, 0.0f);
}

TEST(Geometry, SetDirection)
{
    Quaternion q;
    q.SetDirection(Vector3(1, 0, 0));
    // The rotation takes the +z axis onto the given direction.
    ExpectNear(Vector3(0, 0, 1) * q, Vector3(1, 0, 0), 1e-6f, "look along x");
    q = Quaternion();
    const Vector3 d = Vector3(0, 1, 1) * (1.0f / std::sqrt(2.0f));
    q.SetDirection(d);
    ExpectNear(Vector3(0, 0, 1) * q, d, 1e-6f, "look up-forward");
    const Quaternion before(0.1f, 0.2f, 0.3f, 0.9f);
    // Zero, too long and slightly too short: a direction that is not of unit length is refused and
    // the quaternion keeps its value. Even 0.999 lies outside the tolerance.
    for (const Vector3& notUnit : {Vector3(), Vector3(2, 0, 0), Vector3(0, 0, 0.999f)})
    {
        q = before;
        q.SetDirection(notUnit);
        EXPECT_EQ(q, before);
    }
}

TEST(Geometry, SetDirectionAgainGivesTheRotationItsAnglesGive)
{
    // A direction gives the rotation of its angles whatever the quaternion held before and
    // however often it is asked, here and on a thread of its own.
    std::vector<Vector3> directions;
    for (int32_t i = 0; i < 600; ++i)
    {
        // b runs from -1.5 to 1.58, so some directions point almost straight down or up. Sine and
        // cosine keep the length at 1 up to rounding, which SetDirection requires.
        const float a = 0.37f * float(i), b = 0.11f * float(i % 29) - 1.5f;
        directions.push_back(Vector3(std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)));
    }
    directions.push_back(Vector3(0.0f, -1.0f, 0.0f));
    // -0.0 and 0.0 are equal under == but differ in their bits, so a lookup that compares values
    // would mix up this direction and the next.
    directions.push_back(Vector3(-0.0f, 0.0f, 1.0f));
    directions.push_back(Vector3(0.0f, 0.0f, 1.0f));
    std::vector<Quaternion> fresh(directions.size());
    // A new thread starts with its own thread-local state, so these results don't depend on
    // earlier calls made here.
    std::thread([&] {
        for (size_t i = 0; i < directions.size(); ++i)
            fresh[i].SetDirection(directions[i]);
    }).join();
    for (int32_t pass = 0; pass < 3; ++pass)
        for (size_t i = 0; i < directions.size(); ++i)
        {
            Quaternion q(0.5f, 0.5f, 0.5f, 0.5f);
            q.SetDirection(directions[i]);
            // Compares bits, so even the sign of a zero has to agree.
            ASSERT_EQ(std::memcmp(&q, &fresh[i], sizeof(q)), 0) << "pass " << pass << ", direction " << i;
        }
}

TEST(Geometry, SphereMerge)
{
    // Radius 0 means empty: merging into such a sphere takes over the other one, centre included,
    // instead of also covering the old centre. The disjoint pair spans -1 to 5 along x, hence
    // centre 2 and radius 3.
    struct Case
    {
        const char* name;
        Sphere a;
        Sphere b;
        Sphere expected;
    } cases[] = {
        {"into empty", {{1, 1, 1}, 0}, {{5, 0, 0}, 2}, {{5, 0, 0}, 2}},
        {"empty other", {{1, 1, 1}, 3}, {{5, 0, 0}, 0}, {{1, 1, 1}, 3}},
        {"disjoint", {{0, 0, 0}, 1}, {{4, 0, 0}, 1}, {{2, 0, 0}, 3}},
        {"other encloses", {{1, 0, 0}, 1}, {{0, 0, 0}, 5}, {{0, 0, 0}, 5}},
        {"this encloses", {{0, 0, 0}, 5}, {{1, 0, 0}, 1}, {{0, 0, 0}, 5}},
        // 9.9995 * 1.0001 >= 10: counts as enclosing.
        {"nearly encloses", {{0, 0, 0}, 9.9995f}, {{5, 0, 0}, 5}, {{0, 0, 0}, 9.9995f}},
    };
    for (auto& c : cases)
    {
        Sphere s = c.a;
        s.Merge(c.b);
        ExpectNear(s.mCenter, c.expected.mCenter, 1e-6f, c.name);
        EXPECT_NEAR(s.mRadius, c.expected.mRadius, 1e-6f) << c.name;
    }
}

TEST(Geometry, ClosestPoints)
{
    Vector3 out;
    const Vector3 a(0, 0, 0), b(10, 0, 0);
    ClosestPointOnSegment(out, a, b, Vector3(20, 1, 0));
    EXPECT_EQ(out, b);
    ClosestPointOnSegment(out, a, b, Vector3(-5, 1, 0));
    EXPECT_EQ(out, a);
    ClosestPointOnSegment(out, a, b, Vector3(4, 3, 0));
    EXPECT_EQ(out, Vector3(4, 0, 0));
    ClosestPointOnSegment(out, a, a, Vector3(4, 3, 0));
    EXPECT_EQ(out, a); // a point segment gives its point, not NaN
    // A projection of exactly 0 on a segment of some length is worked out like any other: a start
    // component of -0 plus 0 comes out as +0.
    ClosestPointOnSegment(out, Vector3(-0.0f, 0, 0), b, Vector3(0, 3, 0));
    EXPECT_FALSE(std::signbit(out.x));
    // A ray is clamped only at its start: 50 lies far beyond the direction's length of 1 and is
    // kept, while -1 falls back to the origin.
    ClosestPointOnRay(out, a, Vector3(1, 0, 0), Vector3(50, 2, 0));
    EXPECT_EQ(out, Vector3(50, 0, 0));
    ClosestPointOnRay(out, a, Vector3(1, 0, 0), Vector3(-1, 2, 0));
    EXPECT_EQ(out, a);

    EXPECT_NEAR(DistancePointToLine(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(5, 3, 4)), 5.0f, 1e-6f);

    Vector3 onP, onQ;
    // Returns the pointer it was given for Q, so a null one, as tried at the end, comes back as
    // null and only P is written.
    EXPECT_EQ(ClosestPointsOnSegments(Vector3(-1, 0, 0), Vector3(1, 0, 0), Vector3(0, -1, 1), Vector3(0, 1, 1),
                                      onP, &onQ),
              &onQ);
    ExpectNear(onP, Vector3(0, 0, 0), 1e-6f, "crossing P");
    ExpectNear(onQ, Vector3(0, 0, 1), 1e-6f, "crossing Q");

    // Parallel overlapping segments: projection of q0, then its projection back.
    ClosestPointsOnSegments(Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(2, 1, 0), Vector3(8, 1, 0), onP, &onQ);
    // Every x from 2 to 8 is equally close, so the expected values also fix which of the pairs is
    // chosen.
    EXPECT_EQ(onP, Vector3(2, 0, 0));
    EXPECT_EQ(onQ, Vector3(2, 1, 0));

    // Clamped ends.
    ClosestPointsOnSegments(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(3, -1, 1), Vector3(3, 1, 1), onP, &onQ);
    // Unclamped, the closest point on P's line would be at x = 3. It is held at 1, and the nearest
    // point on Q is 2 further along x.
    EXPECT_EQ(onP, Vector3(1, 0, 0));
    ExpectNear(onQ, Vector3(3, 0, 1), 1e-6f, "clamped Q");

    EXPECT_EQ(ClosestPointsOnSegments(Vector3(-1, 0, 0), Vector3(1, 0, 0), Vector3(0, -1, 1), Vector3(0, 1, 1),
                                      onP, nullptr),
              nullptr);
    ExpectNear(onP, Vector3(0, 0, 0), 1e-6f, "P without Q");
}

TEST(Geometry, PointInTriangle)
{
    const Vector3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    // Edges and corners count as inside, and distance along the normal is ignored: (1, 1, 7) is 7
    // above the plane and still passes. (2, 2, 0) lies on the long edge, (3, 3, 0) past it.
    struct Case
    {
        Vector3 p;
        bool inside;
    } cases[] = {
        {{1, 1, 0}, true}, {{2, 0, 0}, true},  {{2, 2, 0}, true},   {{0, 0, 0}, true},
        {{1, 1, 7}, true}, {{3, 3, 0}, false}, {{-1, 1, 0}, false}, {{1, -0.001f, 0}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(IsPointInTriangle(k.p, a, b, c), k.inside) << k.p.x << "," << k.p.y << "," << k.p.z;
    // Winding does not matter: the normal follows the triangle.
    EXPECT_TRUE(IsPointInTriangle(Vector3(1, 1, 0), a, c, b));
    // A degenerate triangle contains every point.
    EXPECT_TRUE(IsPointInTriangle(Vector3(9, 9, 9), a, a, a));
}

TEST(Geometry, OrientedBoxes)
{
    const BoundingBox unit(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    const BoundingBox small(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    const Transform origin;
    const Transform turned(AxisAngle(Vector3(0, 1, 0), 0.7f), Vector3(3, 0, 0));

    EXPECT_TRUE(OrientedBoxContains(unit, origin, unit, origin));
    EXPECT_TRUE(OrientedBoxContains(unit, turned, unit, turned));
    // 0.5 + 0.5 reaches exactly to 1, and touching from inside still counts as contained; 0.6
    // would reach 1.1.
    EXPECT_TRUE(OrientedBoxContains(unit, origin, small, Transform(Quaternion(), Vector3(0.5f, 0, 0))));
    EXPECT_FALSE(OrientedBoxContains(unit, origin, small, Transform(Quaternion(), Vector3(0.6f, 0, 0))));
    EXPECT_FALSE(OrientedBoxContains(small, origin, unit, origin));
    // Every corner of a turned box counts: turned an eighth about z, the square's corner
    // (0.9, -0.9) lands at (1.27, 0), outside the narrow box, though the turned minimum and
    // maximum, (0, -1.27) and (0, 1.27), both lie inside it.
    const BoundingBox narrow(Vector3(-0.5f, -1.5f, -1), Vector3(0.5f, 1.5f, 1));
    const BoundingBox square(Vector3(-0.9f, -0.9f, -0.1f), Vector3(0.9f, 0.9f, 0.1f));
    const Transform eighth(AxisAngle(Vector3(0, 0, 1), kPi / 4), Vector3());
    EXPECT_FALSE(OrientedBoxContains(narrow, origin, square, eighth));
    const BoundingBox smallSquare(Vector3(-0.3f, -0.3f, -0.1f), Vector3(0.3f, 0.3f, 0.1f));
    EXPECT_TRUE(OrientedBoxContains(narrow, origin, smallSquare, eighth));

    EXPECT_TRUE(OrientedBoxesIntersect(unit, origin, unit, Transform(Quaternion(), Vector3(1.9f, 0, 0))));
    EXPECT_FALSE(OrientedBoxesIntersect(unit, origin, unit, Transform(Quaternion(), Vector3(2.1f, 0, 0))));
    // Far apart by the bounding radii: rejected before the axis test.
    EXPECT_FALSE(OrientedBoxesIntersect(unit, origin, unit, Transform(Quaternion(), Vector3(3.5f, 0, 0))));
    // A box turned 45 degrees reaches further along x.
    const Transform diamond(AxisAngle(Vector3(0, 0, 1), kPi / 4), Vector3(2.3f, 0, 0));
    // The turned box reaches 1.414 along x instead of 1, so the limit is 2.414: a distance of 2.3
    // overlaps and 2.5 does not.
    EXPECT_TRUE(OrientedBoxesIntersect(unit, origin, unit, diamond));
    const Transform diamondFar(AxisAngle(Vector3(0, 0, 1), kPi / 4), Vector3(2.5f, 0, 0));
    EXPECT_FALSE(OrientedBoxesIntersect(unit, origin, unit, diamondFar));
    // Offset boxes: the centre is (mMin + mMax) / 2 placed by the transform.
    const BoundingBox offset(Vector3(2, -1, -1), Vector3(4, 1, 1));
    // The centre (3, 0, 0) moves to (1, 0, 0), so the box spans 0 to 2 along x and overlaps the
    // unit box.
    EXPECT_TRUE(OrientedBoxesIntersect(offset, Transform(Quaternion(), Vector3(-2, 0, 0)), unit, origin));
}

// The fifteen-axis test written out plainly, for boxes placed once.
bool PlainSeparatingAxisTest(const PlacedBox& a, const PlacedBox& b)
{
    // This check is part of the answer being compared, so it has to agree with the code under
    // test. It measures between mTrans, not mCenter, and equality counts as apart, whereas on an
    // axis below only a strict gap separates.
    if ((a.mTrans - b.mTrans).Length() >= a.mRadius + b.mRadius)
        return false;
    const Vector3 delta = b.mCenter - a.mCenter;
    std::vector<Vector3> axes(a.mAxes, a.mAxes + 3);
    axes.insert(axes.end(), b.mAxes, b.mAxes + 3);
    // Exactly parallel axes give a zero cross product. Both sides of the comparison below are then
    // 0, and 0 > 0 is false, so such an axis separates nothing and needs no special case.
    for (const Vector3& u : a.mAxes)
        for (const Vector3& v : b.mAxes)
            axes.push_back(Cross(u, v));
    for (const Vector3& axis : axes)
    {
        float ra = 0.0f, rb = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            ra += a.mHalf[i] * std::fabs(Dot(a.mAxes[i], axis));
            rb += b.mHalf[i] * std::fabs(Dot(b.mAxes[i], axis));
        }
        if (std::fabs(Dot(delta, axis)) > ra + rb)
            return false;
    }
    return true;
}

// Unturned boxes take a shorter path; it must answer as every axis would, on touching faces,
// flat and inverted boxes and values on a coarse grid (where sums meet exactly) as well.
TEST(Geometry, UnturnedBoxesAnswerAsTheFullAxisTest)
{
    // The fixed seed repeats the same rounds on every run of a build, so a reported round can be
    // found again. It must not be 0, since shifts and xors would then yield only 0.
    uint32_t seed = 88172645u;
    auto next = [&seed]() {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return seed;
    };
    // Gives multiples of step from -span to span: a span of 6 takes next() % 13 - 6, and a step of
    // 0.25 makes that -1.5 to 1.5. Quarters are exact in float, so faces can meet without
    // rounding.
    auto grid = [&next](float step, int span) { return step * float(int(next() % uint32_t(2 * span + 1)) - span); };
    int aligned = 0, hits = 0;
    for (int round = 0; round < 20000; ++round)
    {
        PlacedBox boxes[2];
        for (PlacedBox& placed : boxes)
        {
            Vector3 lo(grid(0.25f, 6), grid(0.25f, 6), grid(0.25f, 6));
            Vector3 hi = lo + Vector3(grid(0.25f, 6), grid(0.25f, 6), grid(0.25f, 6));
            // Three times in four the corners are put in order; otherwise hi may lie below lo,
            // which keeps inverted boxes in the mix.
            if (next() % 4u)
                hi = Vector3(std::fabs(hi.x - lo.x) + lo.x, std::fabs(hi.y - lo.y) + lo.y, std::fabs(hi.z - lo.z) + lo.z);
            // (0, 0, 0, -1) is no rotation either, so it belongs among the unturned boxes too.
            const float w = next() % 8u == 0 ? -1.0f : 1.0f;
            const Quaternion rot = next() % 5u == 0 ? AxisAngle(Vector3(0, 1, 0), 0.1f * float(next() % 30u)) : Quaternion(0, 0, 0, w);
            placed = PlaceBox(BoundingBox(lo, hi), Transform(rot, Vector3(grid(0.25f, 6), grid(0.25f, 3), grid(0.25f, 6))));
        }
        aligned += boxes[0].mbAxisAligned && boxes[1].mbAxisAligned;
        const bool want = PlainSeparatingAxisTest(boxes[0], boxes[1]);
        hits += want;
        ASSERT_EQ(PlacedBoxesIntersect(boxes[0], boxes[1]), want) << "round " << round;
    }
    // About 0.8 * 0.8 * 20000 = 12800 pairs should be unturned, so these floors show that the
    // short path was really exercised and that not every answer was false.
    EXPECT_GT(aligned, 10000);
    EXPECT_GT(hits, 300);
    // Too large to sum safely: the full test.
    const BoundingBox huge(Vector3(-1e19f, -1, -1), Vector3(1e19f, 1, 1));
    EXPECT_FALSE(PlaceBox(huge, Transform()).mbAxisAligned);
    EXPECT_TRUE(PlaceBox(BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)), Transform()).mbAxisAligned);
}

TEST(Geometry, MaxInt64)
{
    EXPECT_EQ(MaxInt64(-5, 3), 3);
    // The difference of these two overflows, so a comparison by subtraction could not pass.
    EXPECT_EQ(MaxInt64(INT64_MAX, INT64_MIN), INT64_MAX);
    EXPECT_EQ(MaxInt64(7, 7), 7);
}

TEST(Color, TextForms)
{
    EXPECT_EQ(std::string_view(Color(1, 0.5f, 0, 1).ToString()), "1.000000,0.500000,0.000000,1.000000");
    // A missing tail repeats the last value, so "1,2" becomes 1, 2, 2, 2. An empty or unreadable
    // part counts as 0, and inf, nan and 0x10 are among the unreadable ones.
    struct Case
    {
        const char* text;
        Color expected;
    } cases[] = {
        {"1.000000,0.500000,0.000000,1.000000", {1, 0.5f, 0, 1}},
        {"1,2", {1, 2, 2, 2}},
        {"", {0, 0, 0, 0}},
        {"abc", {0, 0, 0, 0}},
        {" 0.25 , -1e1,x,3", {0.25f, -10, 0, 3}},
        {"inf,nan,0x10,.5", {0, 0, 0, 0.5f}},
        {"1,,2", {1, 0, 2, 2}},
    };
    for (const auto& c : cases)
    {
        Color col(9, 9, 9, 9);
        col.FromString(c.text);
        EXPECT_EQ(col, c.expected) << c.text;
    }
    // For ColorHDR the text holds three values. The fourth keeps its 7 when reading and is left
    // out when writing, yet == still compares it, so two unequal colours can print alike.
    ColorHDR hdr(0, 0, 0, 7);
    hdr.FromString("0.5,0.5,0.5");
    EXPECT_EQ(hdr, ColorHDR(0.5f, 0.5f, 0.5f, 7));
    EXPECT_EQ(std::string_view(hdr.ToString()), "0.500000,0.500000,0.500000");
    const ColorHDR other(0.5f, 0.5f, 0.5f, 8);
    EXPECT_FALSE(hdr == other);
    EXPECT_EQ(hdr.ToString(), other.ToString());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(Color(nan, 0, 0, 1) == Color(nan, 0, 0, 1));
}

TEST(Color, GammaToLinear)
{
    Color c(0.5f, 0.5f, 0.5f, 0.25f);
    c.GammaToLinear();
    EXPECT_NEAR(c.r, 0.2176f, 1e-4f);
    EXPECT_EQ(c.r, c.g);
    EXPECT_EQ(c.r, c.b);
    EXPECT_EQ(c.a, 0.25f);
    // Exact equality needs the same arithmetic: 2.2 as a float widened to double, a double pow,
    // and rounding to float at the end.
    EXPECT_EQ(c.r, static_cast<float>(std::pow(0.5, static_cast<double>(2.2f))));
    // A negative base with a fractional exponent gives NaN, which shows that the input is not
    // clamped to 0 first.
    Color neg(-0.5f, 1, 0, 1);
    neg.GammaToLinear();
    EXPECT_TRUE(std::isnan(neg.r));
    EXPECT_EQ(neg.g, 1.0f);
}
