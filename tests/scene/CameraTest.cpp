// Free cameras: field of view, projection, frustum and visibility tests, screen conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/Camera.h"

namespace
{
constexpr float kPi = 3.14159265358979f;

// The camera gets its viewport through a plain function, so the data sits in a global. Tests
// change it midway, and the next query sees the new values.
CameraViewport sViewport;

CameraViewport TestViewport()
{
    return sViewport;
}

class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from a default viewport each time, because some tests leave it with a zero size
        // or without a window.
        sViewport = CameraViewport();
        sViewport.mbWindowExists = true;
        sViewport.mWidth = 1600.0f;
        sViewport.mHeight = 900.0f;
        Camera::SetViewportSource(&TestViewport);
        mCamera.SetHFOV(60.0f);
        mCamera.SetNearClip(1.0f);
        mCamera.SetFarClip(100.0f);
    }
    // The viewport source is static, so it would otherwise stay set for cameras in later tests.
    void TearDown() override { Camera::SetViewportSource(nullptr); }

    Camera mCamera; // at the origin, looking along +Z
};
} // namespace

TEST_F(CameraTest, SixtyDegreesGiveAVerticalQuarterPiAndAHorizontalProduct)
{
    mCamera.SetAspectRatio(2.0f);
    float horizontal = 0.0f, vertical = 0.0f;
    mCamera.GetFieldOfView(horizontal, vertical);
    // The vertical angle is three quarters of the set value: 60 degrees give 45, a quarter of pi.
    // With the scale of 0.5 below, 30 degrees give 22.5, an eighth of pi.
    EXPECT_NEAR(vertical, kPi / 4.0f, 1e-6f);
    EXPECT_NEAR(horizontal, kPi / 4.0f * 2.0f, 1e-6f) << "a product with the aspect, not an arctangent";
    mCamera.SetHFOVScale(0.5f);
    mCamera.GetFieldOfView(horizontal, vertical);
    EXPECT_NEAR(vertical, kPi / 8.0f, 1e-6f);
    // The focal factor works from the scaled angle without the three quarters: 60 times 0.5 is 30,
    // half of that is 15, and 1 / (2 tan 15°) is about 1.866.
    EXPECT_NEAR(mCamera.GetFocalFactor(), 1.0f / (2.0f * std::tan(15.0f * kPi / 180.0f)), 1e-5f);
}

TEST_F(CameraTest, AZeroAspectFollowsTheGameViewport)
{
    // The fixture sets no aspect ratio, so the camera takes the viewport's, here about 1.78. Once
    // a ratio is set, as at the end of this test, it wins over the viewport.
    EXPECT_FLOAT_EQ(mCamera.GetAspectRatio(), 1600.0f / 900.0f);
    sViewport.mWidth = 800.0f;
    sViewport.mHeight = 800.0f;
    EXPECT_FLOAT_EQ(mCamera.GetAspectRatio(), 1.0f);
    sViewport.mHeight = 0.0f;
    EXPECT_FLOAT_EQ(mCamera.GetAspectRatio(), 1.0f) << "an empty viewport must not divide by zero";
    mCamera.SetAspectRatio(1.5f);
    EXPECT_FLOAT_EQ(mCamera.GetAspectRatio(), 1.5f);
}

TEST_F(CameraTest, TheProjectionUsesTheClipPlanesWhenNearEqualsFar)
{
    mCamera.SetAspectRatio(1.0f);
    Matrix4 fromClips, explicitClips;
    // Equal depths ask for the camera's own clip planes, 1 and 100 from the fixture, so both
    // matrices must match.
    mCamera.BuildProjectionMatrix(fromClips, 5.0f, 5.0f);
    mCamera.BuildProjectionMatrix(explicitClips, 1.0f, 100.0f);
    EXPECT_TRUE(fromClips == explicitClips);
    // Cotangent of half the vertical angle, about 2.414. With an aspect of 1 it scales x and y
    // alike.
    const float k = 1.0f / std::tan(kPi / 8.0f);
    EXPECT_NEAR(fromClips.m[0][0], k, 1e-5f);
    EXPECT_NEAR(fromClips.m[1][1], k, 1e-5f);
    // About -1.0101. A point at view z = -1 gets depth 1.0101 - 1.0101 = 0, and one at z = -100
    // gets (101.01 - 1.0101) / 100 = 1, which is the device depth range checked below.
    EXPECT_FLOAT_EQ(fromClips.m[2][2], 100.0f / (1.0f - 100.0f));
    EXPECT_FLOAT_EQ(fromClips.m[2][3], -1.0f);
    EXPECT_FLOAT_EQ(fromClips.m[3][2], 100.0f / (1.0f - 100.0f));
    EXPECT_FLOAT_EQ(fromClips.m[3][3], 0.0f);
    EXPECT_NEAR(mCamera.GetDeviceDepth(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(mCamera.GetDeviceDepth(100.0f), 1.0f, 1e-6f);
}

TEST_F(CameraTest, OrthographicProjectionIsOffCentreAndRightHanded)
{
    // The arguments are left, right, top, bottom, near and far, so the volume is 8 wide and 4
    // high. It is off centre, hence the offsets in row 3: x = -2 maps to -2 * 0.25 - 0.5 = -1, and
    // x = 6 maps to 1.
    mCamera.SetOrthographic(-2.0f, 6.0f, 3.0f, -1.0f, 0.5f, 10.0f);
    const Matrix4& m = mCamera.GetProjectionMatrix();
    EXPECT_FLOAT_EQ(m.m[0][0], 2.0f / 8.0f);
    EXPECT_FLOAT_EQ(m.m[1][1], 2.0f / 4.0f);
    EXPECT_FLOAT_EQ(m.m[2][2], 1.0f / (0.5f - 10.0f));
    EXPECT_FLOAT_EQ(m.m[3][0], 4.0f / -8.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], 2.0f / -4.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], 0.5f / (0.5f - 10.0f));
    EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
    EXPECT_FLOAT_EQ(m.m[2][3], 0.0f);
}

// An orthographic camera's side planes stand at the extents' magnitudes (local +X on the left),
// its near and far planes at the camera's clip distances.
TEST_F(CameraTest, OrthographicPlanesStandAtTheExtents)
{
    mCamera.SetOrthographic(-2.0f, 6.0f, 3.0f, -1.0f, 0.5f, 10.0f);
    const CameraPlane* planes = mCamera.GetFrustum();
    ASSERT_NE(planes, nullptr);
    // Normals point inwards, and a point is inside where its dot product with the normal plus the
    // distance is positive. On the left plane x = 1.9 gives -1.9 + 2 = 0.1, inside, while x = 2.1
    // gives -0.1, outside.
    EXPECT_EQ(planes[Camera::ePlane_Left].mNormal, Vector3(-1, 0, 0));
    EXPECT_FLOAT_EQ(planes[Camera::ePlane_Left].mDistance, 2.0f);
    EXPECT_EQ(planes[Camera::ePlane_Right].mNormal, Vector3(1, 0, 0));
    EXPECT_FLOAT_EQ(planes[Camera::ePlane_Right].mDistance, 6.0f);
    EXPECT_EQ(planes[Camera::ePlane_Top].mNormal, Vector3(0, -1, 0));
    EXPECT_FLOAT_EQ(planes[Camera::ePlane_Top].mDistance, 3.0f);
    EXPECT_EQ(planes[Camera::ePlane_Bottom].mNormal, Vector3(0, 1, 0));
    EXPECT_FLOAT_EQ(planes[Camera::ePlane_Bottom].mDistance, 1.0f);
    const struct
    {
        Vector3 mPoint;
        bool mVisible;
    } rows[] = {
        {Vector3(1.9f, 0, 5), true},   {Vector3(2.1f, 0, 5), false}, {Vector3(-5.9f, 0, 5), true},
        {Vector3(-6.1f, 0, 5), false}, {Vector3(0, 2.9f, 5), true},  {Vector3(0, 3.1f, 5), false},
        {Vector3(0, -0.9f, 5), true},  {Vector3(0, -1.1f, 5), false},
        // Near and far are the camera's clip distances (1 and 100), not the orthographic depth range.
        {Vector3(0, 0, 0.9f), false},  {Vector3(0, 0, 1.1f), true},   {Vector3(0, 0, 10.1f), true},
        {Vector3(0, 0, 99.0f), true},  {Vector3(0, 0, 101.0f), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(mCamera.IsPointVisible(row.mPoint), row.mVisible)
            << row.mPoint.x << " " << row.mPoint.y << " " << row.mPoint.z;
}

TEST_F(CameraTest, SettingTheSameValueAgainKeepsTheCaches)
{
    (void)mCamera.GetProjectionMatrix();
    (void)mCamera.GetFrustum();
    // Both getters above rebuild what they return and clear its dirty flag. The checks below mean
    // nothing unless the caches are clean at this point.
    ASSERT_FALSE(mCamera.IsProjectionDirty());
    ASSERT_FALSE(mCamera.IsFrustumDirty());
    // These are the fixture's values. Only a real change, such as 70 degrees below, may mark the
    // projection and the frustum dirty.
    mCamera.SetHFOV(60.0f);
    mCamera.SetNearClip(1.0f);
    mCamera.SetFarClip(100.0f);
    EXPECT_FALSE(mCamera.IsProjectionDirty());
    EXPECT_FALSE(mCamera.IsFrustumDirty());
    mCamera.SetHFOV(70.0f);
    EXPECT_TRUE(mCamera.IsProjectionDirty());
    EXPECT_TRUE(mCamera.IsFrustumDirty());
}

TEST_F(CameraTest, AFixedProjectionIsReturnedUnchangedWithAnIdentityView)
{
    Matrix4 fixed;
    fixed.m[0][0] = 3.0f;
    fixed.m[2][1] = 7.0f;
    // The camera is moved and turned first, so an identity view can only come from the fixed
    // projection and not from a camera at rest.
    mCamera.SetPositionAndTarget(Vector3(1, 2, 3), Vector3(4, 2, 3));
    mCamera.SetFixedProjection(fixed);
    EXPECT_TRUE(mCamera.GetProjectionMatrix() == fixed);
    EXPECT_TRUE(mCamera.GetViewMatrix() == Matrix4());
}

TEST_F(CameraTest, BoxTestsAreStrictForVisibilityAndInclusiveForContainment)
{
    // Visibility needs a box to reach past each plane, while containment also accepts a box that
    // touches one. The box lying flat on the near plane is therefore fully inside yet not visible,
    // so containment does not imply visibility.
    struct Row
    {
        const char* mpName;
        BoundingBox mBox;
        bool mVisible;
        bool mFullyInside;
    };
    const Row rows[] = {
        {"ahead", BoundingBox(Vector3(-1, -1, 9), Vector3(1, 1, 11)), true, true},
        {"flat on the near plane", BoundingBox(Vector3(-0.1f, -0.1f, 1), Vector3(0.1f, 0.1f, 1)), false, true},
        {"behind", BoundingBox(Vector3(-1, -1, -5), Vector3(1, 1, -3)), false, false},
        {"beyond far", BoundingBox(Vector3(-1, -1, 150), Vector3(1, 1, 160)), false, false},
        {"across the near plane", BoundingBox(Vector3(-0.1f, -0.1f, 0), Vector3(0.1f, 0.1f, 2)), true, false},
        {"far to the left", BoundingBox(Vector3(50, -1, 9), Vector3(52, 1, 11)), false, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(mCamera.IsBoxVisible(row.mBox, Transform(), Vector3(1, 1, 1)), row.mVisible) << row.mpName;
        EXPECT_EQ(mCamera.IsBoxFullyInside(row.mBox, Transform(), Vector3(1, 1, 1)), row.mFullyInside) << row.mpName;
    }
    const BoundingBox behind(Vector3(-1, -1, -5), Vector3(1, 1, -3));
    mCamera.SetCullObjects(false);
    EXPECT_TRUE(mCamera.IsBoxVisible(behind, Transform(), Vector3(1, 1, 1))) << "no culling: every box is visible";
    EXPECT_FALSE(mCamera.IsBoxFullyInside(behind, Transform(), Vector3(1, 1, 1))) << "containment still tests";
}

TEST_F(CameraTest, BoxesArePlacedByScaleThenRotationThenTranslation)
{
    const BoundingBox unit(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    Transform xform;
    xform.mTrans = Vector3(0, 0, -10);
    EXPECT_FALSE(mCamera.IsBoxVisible(unit, xform, Vector3(1, 1, 1)));
    // Scaling comes before the move: z from -1 to 1 becomes -20 to 20, then -30 to 10, which
    // crosses the near plane. Moving first would give -220 to -180, still behind.
    EXPECT_TRUE(mCamera.IsBoxVisible(unit, xform, Vector3(1, 1, 20))) << "stretched along z it reaches ahead";
    Quaternion turn;
    turn.SetEuler(0.0f, kPi, 0.0f); // half a turn about y
    xform.mTrans = Vector3(0, 0, 20);
    const BoundingBox offset(Vector3(-1, -1, 40), Vector3(1, 1, 42));
    xform.mRot = turn;
    // The half turn takes z from 40..42 to -42..-40, and the move by 20 leaves it at -22..-20.
    // Without the turn the box would lie at 60..62, in view.
    EXPECT_FALSE(mCamera.IsBoxVisible(offset, xform, Vector3(1, 1, 1))) << "turned round it lies behind";
    EXPECT_TRUE(mCamera.IsPointVisible(Vector3(0, 0, 50)));
    EXPECT_FALSE(mCamera.IsPointVisible(Vector3(0, 0, 0.5f)));
}

TEST_F(CameraTest, ThePlanesFollowAMovedAndTurnedCamera)
{
    mCamera.SetPositionAndTarget(Vector3(10, 0, 0), Vector3(20, 0, 0));
    // The camera stands at x = 10 and looks along +X, so this point is 20 ahead. The next one
    // would be in view only for an unturned camera, and the last lies 5 behind.
    EXPECT_TRUE(mCamera.IsPointVisible(Vector3(30, 0, 0)));
    EXPECT_FALSE(mCamera.IsPointVisible(Vector3(0, 0, 30)));
    EXPECT_FALSE(mCamera.IsPointVisible(Vector3(5, 0, 0)));
    const Matrix4& view = mCamera.GetViewMatrix();
    // Vectors are rows and multiply from the left. The camera looks along its local +Z, but the
    // view matrix flips that axis, so 20 ahead becomes -20.
    const Vector3 inView = Vector3(30, 0, 0) * view;
    EXPECT_NEAR(inView.z, -20.0f, 1e-4f) << "the view looks down -Z";
}

TEST_F(CameraTest, FrustumCornersLieOnTheClipPlanes)
{
    mCamera.SetAspectRatio(1.0f);
    Vector3 corners[8];
    ASSERT_TRUE(mCamera.GetFrustumCorners(corners, 2.0f, 50.0f));
    const float t = std::tan(kPi / 8.0f);
    for (int i = 0; i < 8; ++i)
    {
        // The first four corners belong to the near depth and the last four to the far depth. Half
        // the width is depth times t, about 0.83 at depth 2 and 20.7 at 50, so the tolerances grow
        // with depth.
        const float depth = i < 4 ? 2.0f : 50.0f;
        EXPECT_NEAR(corners[i].z, depth, depth * 1e-4f) << i;
        EXPECT_NEAR(std::fabs(corners[i].x), depth * t, depth * 1e-3f) << i;
        EXPECT_NEAR(std::fabs(corners[i].y), depth * t, depth * 1e-3f) << i;
    }
    Vector3 volume[8];
    mCamera.GetViewVolumeCorners(volume, 0.0f, 0.0f);
    // These corners are in view space, where depth is negative; GetFrustumCorners above gives
    // world positions with positive z.
    EXPECT_NEAR(volume[0].z, -1.0f, 1e-6f) << "equal depths mean the clip planes";
    EXPECT_NEAR(volume[5].y, 100.0f * t, 1e-3f);
}

// A view volume with no extent across has no corners: the request is refused and leaves the
// points as they were, instead of filling them with values that are no numbers.
TEST_F(CameraTest, AFlatViewVolumeHasNoFrustumCorners)
{
    mCamera.SetAspectRatio(INFINITY);
    Vector3 corners[8];
    // A known value in each corner reveals any write made before the refusal. A NaN would also
    // fail the comparison below.
    for (Vector3& corner : corners)
        corner = Vector3(7.0f, 7.0f, 7.0f);
    EXPECT_FALSE(mCamera.GetFrustumCorners(corners, 2.0f, 50.0f));
    for (const Vector3& corner : corners)
        EXPECT_TRUE(corner == Vector3(7.0f, 7.0f, 7.0f));
}

TEST_F(CameraTest, ScreenPositionsUseOneFocalLengthAndNeverDivideByZero)
{
    const Vector3 centre = mCamera.GetScreenPosFromWorldPos(Vector3(0, 0, 10));
    EXPECT_FLOAT_EQ(centre.x, 0.5f);
    EXPECT_FLOAT_EQ(centre.y, 0.5f);
    EXPECT_FLOAT_EQ(centre.z, 10.0f);
    // Screen y grows downwards, so a point above the axis gets a y below 0.5.
    const Vector3 left = mCamera.GetScreenPosFromWorldPos(Vector3(1, 1, 10));
    EXPECT_LT(left.x, 0.5f) << "local +X is the left of the picture";
    EXPECT_LT(left.y, 0.5f);
    // This point has no depth in front of the camera. Its depth is replaced by a tiny nonzero
    // value, which keeps the division finite.
    const Vector3 flat = mCamera.GetScreenPosFromWorldPos(Vector3(1, 0, 0));
    EXPECT_FLOAT_EQ(flat.z, -0.000001f);
    EXPECT_TRUE(std::isfinite(flat.x));
    // The way back needs the depth as well as the screen position, since a position alone only
    // fixes a ray.
    const Vector3 back = mCamera.GetWorldPosFromScreenPos(left.x, left.y, 10.0f);
    EXPECT_NEAR(back.x, 1.0f, 1e-4f);
    EXPECT_NEAR(back.y, 1.0f, 1e-4f);
    EXPECT_NEAR(back.z, 10.0f, 1e-4f);
}

TEST_F(CameraTest, PixelQueriesAnswerFixedValuesWithoutAWindowOrViewport)
{
    // Pixel (800, 450) is the middle of the 1600 by 900 viewport, so its direction is straight
    // ahead.
    const Vector3 dir = mCamera.GetWorldDirFromPixel(800.0f, 450.0f);
    EXPECT_NEAR(dir.z, 1.0f, 1e-6f);
    // A pixel outside the viewport is clamped to its edge, so x = -5000 gives the same direction
    // as x = 0.
    const Vector3 clamped = mCamera.GetWorldDirFromPixel(-5000.0f, 450.0f);
    const Vector3 edge = mCamera.GetWorldDirFromPixel(0.0f, 450.0f);
    EXPECT_NEAR(clamped.x, edge.x, 1e-6f);
    sViewport.mWidth = 0.0f;
    EXPECT_TRUE(mCamera.GetWorldPosFromPixel(1, 1, 5) == Vector3(0, 0, 1));
    EXPECT_TRUE(mCamera.GetWorldDirFromPixel(1, 1) == Vector3(0, 0, 1));
    // The width is still zero here, so the change from (0, 0, 1) to the zero vector shows that a
    // missing window takes precedence over an empty viewport.
    sViewport.mbWindowExists = false;
    EXPECT_TRUE(mCamera.GetWorldPosFromPixel(1, 1, 5) == Vector3());
    EXPECT_TRUE(mCamera.GetScreenPosGuarded(Vector3(0, 0, 5)) == Vector3());
}

TEST(CameraMatrixTest, InversionUndoesAProductAndRefusesASingularMatrix)
{
    Matrix4 view;
    BuildLookAtMatrix(view, Vector3(1, 2, 3), Vector3(4, 0, 8), Vector3(0, 1, 0));
    Matrix4 projection;
    BuildPerspectiveMatrix(projection, 0.8f, 1.3f, 0.5f, 80.0f);
    // With row vectors the view is applied first, so it stands on the left of the product.
    const Matrix4 product = view * projection;
    Matrix4 inverse;
    ASSERT_TRUE(InvertMatrix(product, inverse));
    const Matrix4 identity = product * inverse;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(identity.m[r][c], r == c ? 1.0f : 0.0f, 1e-4f) << r << "," << c;
    Matrix4 singular;
    // The default matrix is the identity, so clearing this entry leaves a row of zeros and no
    // inverse exists.
    singular.m[2][2] = 0.0f;
    Matrix4 untouched;
    // A marker in the output shows that a refused inversion leaves the caller's matrix alone.
    untouched.m[0][1] = 9.0f;
    EXPECT_FALSE(InvertMatrix(singular, untouched));
    EXPECT_FLOAT_EQ(untouched.m[0][1], 9.0f);
}
