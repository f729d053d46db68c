// Box operations (faces, spheres, the triangle and ray tests), point packing and the Vector3
// text and equality operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/BoundingBox.h"
#include "core/Sphere.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"
#include "navigation/NavigationMath.h"

namespace
{
// The faces lie at -1 and 1 on each axis, so expected hits can be read straight from the
// coordinates.
const BoundingBox kUnit(Vector3(-1, -1, -1), Vector3(1, 1, 1));

// Each case needs a different part of the test to decide it: a corner in the box, a separating
// plane, an edge through the faces, or the box piercing the inside of the triangle.
TEST(BoxOperationsTest, TriangleTestsCornersEdgesAndTheDiagonals)
{
    struct Case
    {
        const char* what;
        Vector3 a, b, c;
        bool expected;
    };
    // A corner lying exactly on a face counts as touching. In the fifth case the triangle lies in
    // z = 0 and its slanted edges pass the box at x = -5 and x = 5 for y = 0, so only the box
    // diagonals, which cross that plane at the origin, meet it. In the last case the ranges
    // overlap on all three axes, yet the near edge runs along x + y = 3 while the box reaches only
    // x + y = 2.
    const Case cases[] = {
        {"corner inside", Vector3(0, 0, 0), Vector3(5, 5, 5), Vector3(5, 0, 5), true},
        {"corner on a face", Vector3(1, 0, 0), Vector3(5, 0, 0), Vector3(5, 3, 0), true},
        {"all beyond one plane", Vector3(2, -5, -5), Vector3(3, 5, 5), Vector3(2, 5, -5), false},
        {"an edge through two faces", Vector3(-5, 0, 0), Vector3(5, 0, 0), Vector3(0, 9, 9), true},
        {"through the box, no corner or edge in it", Vector3(-10, -10, 0), Vector3(10, -10, 0), Vector3(0, 10, 0),
         true},
        {"beside the box, crossing planes outside it", Vector3(-10, -10, 5), Vector3(10, -10, 5),
         Vector3(0, 10, 5), false},
        {"passing a box edge outside", Vector3(3, 0, -5), Vector3(3, 0, 5), Vector3(0, 3, 0.5f), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kUnit.IntersectsTriangle(c.a, c.b, c.c), c.expected) << c.what;
}

TEST(BoxOperationsTest, FacesAreNamedInTheirFixedOrder)
{
    // A corner reports the first matching face of max-z, min-z, max-x, min-x, max-y.
    EXPECT_EQ(kUnit.GetFaceOfPoint(Vector3(1, 1, 1)), 16);
    // This corner lies on min-z, min-x and max-y, and min-z (32) comes first in the order. The
    // next point lies on both max-x and min-y and gives 4.
    EXPECT_EQ(kUnit.GetFaceOfPoint(Vector3(-1, 1, -1)), 32);
    EXPECT_EQ(kUnit.GetFaceOfPoint(Vector3(1, -1, 0)), 4);
    EXPECT_EQ(kUnit.GetFaceOfPoint(Vector3(0, 1, 0)), 1);
    // 2 is the result when none of the five faces matches, so it comes back for an inside point as
    // well as for min-y. It does not prove that the point lies on a face.
    EXPECT_EQ(kUnit.GetFaceOfPoint(Vector3(0, 0, 0)), 2);

    EXPECT_EQ(BoundingBox::GetNextFace(16, true), 8);
    EXPECT_EQ(BoundingBox::GetNextFace(8, false), 16);
    // Walks the whole ring once from 1 and must arrive at 1 again after six steps. The assignment
    // inside the check carries each result into the next step.
    int32_t face = 1;
    const int32_t forward[] = {16, 8, 32, 4, 2, 1};
    for (int32_t expected : forward)
        EXPECT_EQ(face = BoundingBox::GetNextFace(face, true), expected);
    // 3 combines two face bits and is not a single face, so there is no next one.
    EXPECT_EQ(BoundingBox::GetNextFace(3, true), 0);

    EXPECT_TRUE(kUnit.GetFaceCenter(8) == Vector3(-1, 0, 0));
    // A number that names no face gets the centre of max-z.
    EXPECT_TRUE(kUnit.GetFaceCenter(77) == Vector3(0, 0, 1));
    BoundingBox moved = kUnit;
    // Only the component on the axis of the face is added: min-y goes from -1 to -2 and both fives
    // are ignored. 64 names no face, so the second call changes nothing.
    moved.MoveFace(2, Vector3(5, -1, 5));
    moved.MoveFace(64, Vector3(5, 5, 5));
    EXPECT_TRUE(moved == BoundingBox(Vector3(-1, -2, -1), Vector3(1, 1, 1)));
}

TEST(BoxOperationsTest, PointsSpheresAndRays)
{
    BoundingBox grown;
    // Set shrinks the box to a single point, and Extend then widens each axis on its own: x to
    // -1..1, y to 2..5 and z to 0..3.
    grown.Set(Vector3(1, 2, 3));
    grown.Extend(Vector3(-1, 5, 0));
    EXPECT_TRUE(grown == BoundingBox(Vector3(-1, 2, 0), Vector3(1, 5, 3)));
    // Each coordinate is clamped to the box by itself: 3 becomes 1, 0.5 stays and -4 becomes -1.
    EXPECT_TRUE(kUnit.ClosestPoint(Vector3(3, 0.5f, -4)) == Vector3(1, 0.5f, -1));
    // This sphere only touches the box at (1, 0, 0), which counts. The next one is 1 away on both
    // x and y, but its distance to the edge is sqrt(2), more than its radius.
    EXPECT_TRUE(kUnit.IntersectsSphere(Sphere(Vector3(2, 0, 0), 1.0f)));
    EXPECT_FALSE(kUnit.IntersectsSphere(Sphere(Vector3(2, 2, 0), 1.0f)));
    const Sphere bounding = kUnit.GetBoundingSphere();
    EXPECT_NEAR(bounding.mRadius, std::sqrt(3.0f), 1e-5f);

    Vector3 hit;
    EXPECT_EQ(kUnit.IntersectRayFace(Vector3(0, 0, -5), Vector3(0, 0, 1), &hit), 32);
    EXPECT_TRUE(hit == Vector3(0, 0, -1));
    EXPECT_EQ(kUnit.IntersectRayFace(Vector3(0, 5, 0), Vector3(0, -1, 0), &hit), 1);
    // The ray runs parallel to the top face at y = 5 and never meets the box, which gives 0.
    EXPECT_EQ(kUnit.IntersectRayFace(Vector3(0, 5, 0), Vector3(1, 0, 0), &hit), 0);
    // A ray starting inside gives 2 and its own origin as the hit, so 2 alone does not mean that
    // min-y was struck.
    EXPECT_EQ(kUnit.IntersectRayFace(Vector3(0.5f, 0, 0), Vector3(1, 0, 0), &hit), 2);
    EXPECT_TRUE(hit == Vector3(0.5f, 0, 0));
}

// Packing scales each coordinate to its share of the box and stores it in a bit field, so the same
// mn and mx are needed to unpack. A coordinate outside is held at the end of its field: x = 100
// would be 12.75 times the width of 8, far beyond 31, and is stored as 31.
TEST(BoxOperationsTest, PackingFillsEveryFieldAtTheMaximum)
{
    // The sides are 8, 4 and 20 long and start at different values, so mixing up two axes would
    // show.
    const Vector3 mn(-2, 0, 10), mx(6, 4, 30);
    EXPECT_EQ(PackPosition32(mx, mn, mx), 0xFFFFFFFFu);
    EXPECT_EQ(PackPosition24(mx, mn, mx), 0xFFFFFFu);
    EXPECT_EQ(PackPosition16(mx, mn, mx), 0xFFFFu);
    EXPECT_EQ(PackPosition32(mn, mn, mx), 0u);
    const Vector3 back = UnpackPosition32(PackPosition32(mx, mn, mx), mn, mx);
    EXPECT_NEAR(back.x, 6.0f, 1e-5f);
    EXPECT_NEAR(back.z, 30.0f, 1e-5f);
    // The fields sit x low, then y, then z.
    EXPECT_EQ(PackPosition16(Vector3(6, 0, 10), mn, mx), 31u);
    // In 16 bits, y has six bits above the five of x, so its maximum is 63 << 5 = 2016.
    EXPECT_EQ(PackPosition16(Vector3(-2, 4, 10), mn, mx), 63u << 5);
    EXPECT_EQ(PackPosition24(Vector3(-2, 0, 30), mn, mx), 255u << 16);
    // A flat axis packs 0 and unpacks to its minimum.
    const Vector3 flatMax(6, 0, 30);
    // The y side has length 0 here, so its share of the box cannot be found by dividing.
    EXPECT_EQ(PackPosition24(Vector3(-2, 0, 10), mn, flatMax), 0u);
    EXPECT_EQ(UnpackPosition24(0xFFFFFF, mn, flatMax).y, 0.0f);
    // A point outside the box does not spill into the neighbouring fields.
    EXPECT_EQ(PackPosition16(Vector3(100, 0, 10), mn, mx), 31u);
}

TEST(BoxOperationsTest, SmallVectorHelpers)
{
    EXPECT_TRUE(GetVector2XZ(Vector3(1, 2, 3)) == Vector2(1, 3));
    EXPECT_TRUE(GetPerpendicular2D(Vector2(1, 3)) == Vector2(-3, 1));
    // The slope is the rise over the horizontal distance: 2 / sqrt(3*3 + 4*4) = 0.4.
    EXPECT_FLOAT_EQ(GetSlope(Vector3(0, 0, 0), Vector3(3, 2, 4)), 0.4f);
    // Straight up there is no horizontal distance, and the result is a large finite number instead
    // of infinity.
    EXPECT_EQ(GetSlope(Vector3(1, 0, 1), Vector3(1, 5, 1)), 999999.875f);
}

TEST(BoxOperationsTest, Vector3TextAndEquality)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Vector3>();
    Vector3 v;
    ASSERT_EQ(Meta::FromString(&v, pDesc, String("1.5,2,-3")), eMetaOp_Succeed);
    EXPECT_TRUE(v == Vector3(1.5f, 2, -3));
    String text;
    const Vector3 w(1, 2, 3);
    ASSERT_EQ(Meta::ToString(&w, pDesc, text), eMetaOp_Succeed);
    EXPECT_EQ(std::string(text.c_str()), "1.000000,2.000000,3.000000");
    // The tolerance lies between these two: 0.00005 off still counts as equal, 0.001 does not.
    const Vector3 close(1.00005f, 2, 3), far(1.001f, 2, 3);
    EXPECT_TRUE(Meta::Equals(&w, &close, pDesc));
    EXPECT_FALSE(Meta::Equals(&w, &far, pDesc));
}

TEST(BoxOperationsTest, Vector3TextReadsEveryFormOfTheStandardConversion)
{
    // Each component is read as atof reads it: hexadecimal, infinities, NaN and -0 included.
    MetaClassDescription* pDesc = GetMetaClassDescription<Vector3>();
    struct Row
    {
        const char* mText;
        float mX, mY, mZ;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // "4" fills all three components, since missing fields repeat the last one read, while the
    // unreadable "x" gives 0.
    const Row kRows[] = {
        {"0x10,0x1.8p1,-0x.8", 16.0f, 3.0f, -0.5f},
        {"inf,-Infinity, 1e39", inf, -inf, inf},
        {" 2.5, 7 ,x", 2.5f, 7.0f, 0.0f},
        {"4", 4.0f, 4.0f, 4.0f},
        {"3.4028235e38,3.40282357e38,-1e300", std::numeric_limits<float>::max(), inf, -inf},
    };
    for (const Row& row : kRows)
    {
        // Starts from nines, so a component that was not written cannot pass for a result.
        Vector3 v(9, 9, 9);
        ASSERT_EQ(Meta::FromString(&v, pDesc, String(row.mText)), eMetaOp_Succeed);
        EXPECT_EQ(v.x, row.mX) << row.mText;
        EXPECT_EQ(v.y, row.mY) << row.mText;
        EXPECT_EQ(v.z, row.mZ) << row.mText;
    }
    Vector3 v;
    ASSERT_EQ(Meta::FromString(&v, pDesc, String("nan,-0,0")), eMetaOp_Succeed);
    EXPECT_TRUE(std::isnan(v.x));
    EXPECT_TRUE(v.y == 0.0f && std::signbit(v.y));
    EXPECT_FALSE(std::signbit(v.z));
}
} // namespace
