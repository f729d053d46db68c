/*
 * Turns a viewer's transform, lens and clip range into matrices, culling planes and screen
 * conversions. Results are cached behind dirty flags: a node change marks transform, view and
 * frustum, a lens change marks projection and frustum, and the getters rebuild what is stale when
 * asked. In its own space the camera looks along +z with +x to the left of the picture, while view
 * space looks along -z with +x to the right. Vectors are rows multiplied from the left. The
 * viewport is asked for at every use, so projections that depend on it must be marked stale when
 * it changes.
 */
#include "scene/Camera.h"

#include <cmath>
#include <cstring>

#include "core/LinearHeap.h"
#include "meta/Meta.h"
#include "platform/GameWindow.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"

// Ends of the list that links cameras through mpPrev and mpNext; MarkAllProjectionsStale walks it.
Camera* Camera::spFirstCamera = nullptr;
Camera* Camera::spLastCamera = nullptr;
int32_t Camera::sCameraCount = 0;

namespace
{
// Also pi / 180 times 3 / 4: the stored angle is a horizontal one for a 4:3 picture, and this
// turns it into the vertical angle in radians. A value of 60 gives 0.785, which is 45 degrees.
constexpr float kDegreesToVerticalRadians = 0.01308997f; // pi / 240
constexpr float kDegreesToRadians = 0.017453292f;

CameraViewport WindowViewport()
{
    CameraViewport viewport;
    // Set apart from the size, because a window may exist while there is no render device; the
    // size then keeps its defaults.
    viewport.mbWindowExists = GameWindow::Get() != nullptr;
    GameWindowRenderDevice* pDevice = GameWindow::GetRenderDevice();
    if (!pDevice)
        return viewport;
    const Vector2 size = pDevice->GetGameResolution();
    const PixelPoint origin = pDevice->GetGameViewportOrigin();
    viewport.mWidth = size.x;
    viewport.mHeight = size.y;
    viewport.mOriginX = origin.x;
    viewport.mOriginY = origin.y;
    return viewport;
}

// Never null: SetViewportSource puts WindowViewport back when it is given null.
Camera::ViewportSource sViewportSource = &WindowViewport;

Vector3 NormalizedOrSame(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    // A vector shorter than 1e-10 has no usable direction and is returned as it is, which avoids a
    // division by zero. Callers can therefore get a result that is not of unit length.
    return lengthSquared >= 1e-20f ? v / std::sqrt(lengthSquared) : v;
}

// Builds the half-angle quaternion: a quarter turn about y gives (0, 0.707, 0, 0.707). The axis
// should have unit length, since the final normalization would otherwise change the angle as well.
Quaternion AxisRotation(const Vector3& axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    Quaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
    const float lengthSquared = Dot(q, q);
    if (lengthSquared < 1e-20f)
        return Quaternion::Identity();
    const float length = std::sqrt(lengthSquared);
    return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

float Clamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

void BoxCorners(const BoundingBox& box, const Transform& xform, const Vector3& scale, Vector3 out[8])
{
    for (int32_t i = 0; i < 8; ++i)
    {
        // Each bit of i picks the high or low side of one axis, so i = 5 (binary 101) is maximum
        // x, minimum y, maximum z.
        const Vector3 corner((i & 1) ? box.mMax.x : box.mMin.x, (i & 2) ? box.mMax.y : box.mMin.y,
                             (i & 4) ? box.mMax.z : box.mMin.z);
        // Scale comes before rotation, so it acts along the box's own axes.
        const Vector3 scaled(corner.x * scale.x, corner.y * scale.y, corner.z * scale.z);
        out[i] = scaled * xform.mRot + xform.mTrans;
    }
}

// Positive on the inner side of a frustum plane, since those normals point into the view volume.
float PlaneDistance(const CameraPlane& plane, const Vector3& p)
{
    return Dot(plane.mNormal, p) + plane.mDistance;
}
} // namespace

META_DESCRIBE(Camera)
{
    b.Name("Camera");
    // The agent is described through the general pointer type, so offset and type are given by
    // hand.
    b.MemberAt("mpAgent", MetaMemberOffset(&Camera::mpAgent), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mHFOV", &Camera::mHFOV);
    b.Member("mHFOVScale", &Camera::mHFOVScale);
    b.Member("mNearClip", &Camera::mNearClip);
    b.Member("mFarClip", &Camera::mFarClip);
    b.Member("mDOFNear", &Camera::mDOFNear);
    b.Member("mDOFFar", &Camera::mDOFFar);
    b.Member("mDOFNearRamp", &Camera::mDOFNearRamp);
    b.Member("mDOFFarRamp", &Camera::mDOFFarRamp);
    b.Member("mDOFNearMax", &Camera::mDOFNearMax);
    b.Member("mDOFFarMax", &Camera::mDOFFarMax);
    b.Member("mDOFDebug", &Camera::mDOFDebug);
    b.Member("mDOFCoverageBoost", &Camera::mDOFCoverageBoost);
    b.Member("mbDOFEnabled", &Camera::mbDOFEnabled);
    b.Member("mFXColorActive", &Camera::mFXColorActive);
    b.Member("mFXColor", &Camera::mFXColor);
    b.Member("mFXColorOpacity", &Camera::mFXColorOpacity);
    b.Member("mFXLevelsActive", &Camera::mFXLevelsActive);
    b.Member("mFXLevelsBlack", &Camera::mFXLevelsBlack);
    b.Member("mFXLevelsWhite", &Camera::mFXLevelsWhite);
    b.Member("mFXLevelsIntensity", &Camera::mFXLevelsIntensity);
    b.Member("mFXRadialBlurActive", &Camera::mFXRadialBlurActive);
    b.Member("mFXRadialBlurInnerRadius", &Camera::mFXRadialBlurInnerRadius);
    b.Member("mFXRadialBlurOuterRadius", &Camera::mFXRadialBlurOuterRadius);
    b.Member("mFXRadialBlurIntensity", &Camera::mFXRadialBlurIntensity);
    b.Member("mFXRadialBlurTint", &Camera::mFXRadialBlurTint);
    b.Member("mFXRadialBlurTintIntensity", &Camera::mFXRadialBlurTintIntensity);
    b.Member("mFXRadialBlurScale", &Camera::mFXRadialBlurScale);
}

// ---- matrix builders ----

void BuildLookAtMatrix(Matrix4& out, const Vector3& eye, const Vector3& target, const Vector3& up)
{
    // The z axis points from the target back to the eye, which is why things in front of the
    // camera have negative z in view space.
    const Vector3 z = NormalizedOrSame(eye - target);
    // The up vector must not be parallel to the viewing direction: the cross product would be zero
    // and the x and y axes with it.
    const Vector3 x = NormalizedOrSame(Cross(up, z));
    const Vector3 y = Cross(z, x);
    out.m[0][0] = x.x; out.m[0][1] = y.x; out.m[0][2] = z.x; out.m[0][3] = 0.0f;
    out.m[1][0] = x.y; out.m[1][1] = y.y; out.m[1][2] = z.y; out.m[1][3] = 0.0f;
    out.m[2][0] = x.z; out.m[2][1] = y.z; out.m[2][2] = z.z; out.m[2][3] = 0.0f;
    // The last row moves the eye to the origin, measured along the new axes.
    out.m[3][0] = -Dot(x, eye); out.m[3][1] = -Dot(y, eye); out.m[3][2] = -Dot(z, eye); out.m[3][3] = 1.0f;
}

void BuildPerspectiveMatrix(Matrix4& out, float verticalFov, float aspect, float nearClip, float farClip)
{
    // The focal scale: a vertical angle of 45 degrees gives 2.414, and at 16:9 the horizontal
    // entry becomes 1.358.
    const float k = 1.0f / std::tan(verticalFov * 0.5f);
    for (auto& row : out.m)
        for (float& value : row)
            value = 0.0f;
    out.m[0][0] = k / aspect;
    out.m[1][1] = k;
    // Together with the entry in the last row this maps the near plane to depth 0 and the far
    // plane to depth 1. The two distances must differ.
    out.m[2][2] = farClip / (nearClip - farClip);
    // Copies -z into w, so the later division by w is a division by the distance in front of the
    // camera.
    out.m[2][3] = -1.0f;
    out.m[3][2] = nearClip * farClip / (nearClip - farClip);
}

void BuildOrthographicMatrix(Matrix4& out, float left, float right, float bottom, float top, float nearClip,
                             float farClip)
{
    for (auto& row : out.m)
        for (float& value : row)
            value = 0.0f;
    // Maps left..right to -1..1. With left 0 and right 10 the scale is 0.2 and the offset below is
    // -1, so x = 10 lands on 1. Opposite edges must differ, as must the clip distances.
    out.m[0][0] = 2.0f / (right - left);
    out.m[1][1] = 2.0f / (top - bottom);
    out.m[2][2] = 1.0f / (nearClip - farClip);
    out.m[3][0] = (left + right) / (left - right);
    out.m[3][1] = (top + bottom) / (bottom - top);
    out.m[3][2] = nearClip / (nearClip - farClip);
    out.m[3][3] = 1.0f;
}

bool InvertMatrix(const Matrix4& matrix, Matrix4& out)
{
    // Gauss-Jordan with partial pivoting, in double so near-degenerate projections keep precision.
    double a[4][8];
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
        {
            a[r][c] = matrix.m[r][c];
            // The right half starts as the identity and becomes the inverse while the left half is
            // reduced to the identity.
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int32_t col = 0; col < 4; ++col)
    {
        int32_t pivot = col;
        // The largest entry of the column is used as the pivot, which limits rounding errors and
        // avoids a zero on the diagonal when another row can serve.
        for (int32_t r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // No usable pivot means the matrix has no inverse; out is left unwritten.
        if (std::fabs(a[pivot][col]) < 1e-30)
            return false;
        if (pivot != col)
            for (int32_t c = 0; c < 8; ++c)
                std::swap(a[pivot][c], a[col][c]);
        const double inv = 1.0 / a[col][col];
        for (int32_t c = 0; c < 8; ++c)
            a[col][c] *= inv;
        for (int32_t r = 0; r < 4; ++r)
        {
            // A row that already has zero in this column needs no work.
            if (r == col || a[r][col] == 0.0)
                continue;
            const double factor = a[r][col];
            for (int32_t c = 0; c < 8; ++c)
                a[r][c] -= factor * a[col][c];
        }
    }
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            out.m[r][c] = float(a[r][c + 4]);
    return true;
}

// ---- life ----

Camera::Camera() = default;

// The bases are built fresh and not copied, and the list links are left out, so a copy is not in
// the camera list. Dirty flags travel with the cached values, so stale matrices stay marked as
// stale.
Camera::Camera(const Camera& other)
    : WeakPointerID(), NodeListener(), mpAgent(other.mpAgent), mpScene(other.mpScene),
      mExcludeAgents(other.mExcludeAgents), mbCullObjects(other.mbCullObjects), mbPushed(other.mbPushed),
      mbSceneFXOwner(other.mbSceneFXOwner), mTransform(other.mTransform), mPrevTransform(other.mPrevTransform),
      mViewMatrix(other.mViewMatrix), mProjectionMatrix(other.mProjectionMatrix),
      mbTransformDirty(other.mbTransformDirty), mbFrustumDirty(other.mbFrustumDirty), mbViewDirty(other.mbViewDirty),
      mbProjectionDirty(other.mbProjectionDirty), mAspectRatio(other.mAspectRatio), mHFOV(other.mHFOV),
      mHFOVScale(other.mHFOVScale), mFocalFactor(other.mFocalFactor), mNearClip(other.mNearClip),
      mFarClip(other.mFarClip), mbOrthographic(other.mbOrthographic), mOrthoLeft(other.mOrthoLeft),
      mOrthoRight(other.mOrthoRight), mOrthoBottom(other.mOrthoBottom), mOrthoTop(other.mOrthoTop),
      mOrthoNear(other.mOrthoNear), mOrthoFar(other.mOrthoFar), mFXColorActive(other.mFXColorActive),
      mFXColor(other.mFXColor), mFXColorOpacity(other.mFXColorOpacity), mExposure(other.mExposure),
      mFXLevelsActive(other.mFXLevelsActive), mFXLevelsBlack(other.mFXLevelsBlack),
      mFXLevelsWhite(other.mFXLevelsWhite), mFXLevelsIntensity(other.mFXLevelsIntensity),
      mFXRadialBlurActive(other.mFXRadialBlurActive), mFXRadialBlurInnerRadius(other.mFXRadialBlurInnerRadius),
      mFXRadialBlurOuterRadius(other.mFXRadialBlurOuterRadius), mFXRadialBlurIntensity(other.mFXRadialBlurIntensity),
      mFXRadialBlurTint(other.mFXRadialBlurTint), mFXRadialBlurTintIntensity(other.mFXRadialBlurTintIntensity),
      mFXRadialBlurScale(other.mFXRadialBlurScale), mbFXMotionBlurEnabled(other.mbFXMotionBlurEnabled),
      mFXMotionBlurIntensity(other.mFXMotionBlurIntensity),
      mbFXMotionBlurMoveThresholdEnabled(other.mbFXMotionBlurMoveThresholdEnabled),
      mFXMotionBlurMoveThreshold(other.mFXMotionBlurMoveThreshold),
      mbFXMotionBlurRotThresholdEnabled(other.mbFXMotionBlurRotThresholdEnabled),
      mFXMotionBlurRotThreshold(other.mFXMotionBlurRotThreshold), mbFXDelayMotionBlur(other.mbFXDelayMotionBlur),
      mDOFNear(other.mDOFNear), mDOFFar(other.mDOFFar), mDOFNearRamp(other.mDOFNearRamp),
      mDOFFarRamp(other.mDOFFarRamp), mDOFNearMax(other.mDOFNearMax), mDOFFarMax(other.mDOFFarMax),
      mDOFDebug(other.mDOFDebug), mDOFCoverageBoost(other.mDOFCoverageBoost), mbDOFEnabled(other.mbDOFEnabled),
      mpAudioListenerOverride(other.mpAudioListenerOverride),
      mpAudioPlayerOriginOverride(other.mpAudioPlayerOriginOverride),
      mhAudioReverbOverride(other.mhAudioReverbOverride),
      mAudioReverbSnapshotOverride(other.mAudioReverbSnapshotOverride)
{
    // An array cannot be copied from another array in the initializer list, so the planes are
    // copied here.
    for (int32_t i = 0; i < ePlane_Count; ++i)
        mFrustum[i] = other.mFrustum[i];
}


Camera::~Camera()
{
    ReleaseBinding();
}

// Undoes what ties the camera to its agent and scene. It can run again from the destructor after
// an explicit call: the agent is null by then and the list flag is off, so those steps are passed
// over.
void Camera::ReleaseBinding()
{
    if (mpAgent)
    {
        // The scene and agent pointers are still needed here, which is why they are cleared only
        // further down.
        if (mbPushed && mpScene)
            mpScene->RemoveCamera(this);
        mbPushed = false;
        // The callbacks were registered with this camera as their object; left behind, they would
        // refer to a camera that is gone.
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(static_cast<void*>(this));
    }
    UnlinkFromList();
    mpAudioListenerOverride.Clear();
    mpAudioPlayerOriginOverride.Clear();
    mhAudioReverbOverride.Clear();
    mAudioReverbSnapshotOverride = SceneSoundEventName();
    mExcludeAgents.clear();
    mpScene = nullptr;
    mpAgent = nullptr;
    if (Node* pNode = GetNode())
        pNode->RemoveListener(this);
}

// Appends at the tail. The flag makes a second call do nothing, which would otherwise break the
// links and the count.
void Camera::LinkIntoList()
{
    if (mbInList)
        return;
    mpPrev = spLastCamera;
    mpNext = nullptr;
    (spLastCamera ? spLastCamera->mpNext : spFirstCamera) = this;
    spLastCamera = this;
    ++sCameraCount;
    mbInList = true;
}

void Camera::UnlinkFromList()
{
    if (!mbInList)
        return;
    (mpPrev ? mpPrev->mpNext : spFirstCamera) = mpNext;
    (mpNext ? mpNext->mpPrev : spLastCamera) = mpPrev;
    // Cleared after both neighbours, or the list ends, have been joined to each other.
    mpPrev = mpNext = nullptr;
    --sCameraCount;
    mbInList = false;
}

void Camera::SetViewportSource(ViewportSource source)
{
    sViewportSource = source ? source : &WindowViewport;
}

CameraViewport Camera::GetViewport()
{
    return sViewportSource();
}

// ---- field of view and projection ----

float Camera::GetAspectRatio() const
{
    // A positive value is a fixed aspect ratio; zero or less means the shape of the viewport is
    // used.
    if (mAspectRatio > 0.0f)
        return mAspectRatio;
    const CameraViewport viewport = GetViewport();
    // An empty viewport has no shape: square keeps the projection finite.
    return viewport.mWidth > 0.0f && viewport.mHeight > 0.0f ? viewport.mWidth / viewport.mHeight : 1.0f;
}

void Camera::GetFieldOfView(float& horizontal, float& vertical) const
{
    GetFieldOfView(GetAspectRatio(), horizontal, vertical);
}

void Camera::GetFieldOfView(float aspect, float& horizontal, float& vertical) const
{
    // With mHFOV 60 and scale 1 the vertical angle is 45 degrees. The horizontal angle is that
    // angle times the aspect, so 80 degrees at 16:9.
    vertical = mHFOV * mHFOVScale * kDegreesToVerticalRadians;
    horizontal = vertical * aspect;
}

bool Camera::ChangeLens(float& field, float value)
{
    // An unchanged value keeps the cached matrix and planes, and the false answer spares the
    // caller its own follow-up work.
    if (value == field)
        return false;
    field = value;
    mbFrustumDirty = true;
    mbProjectionDirty = true;
    return true;
}

void Camera::SetHFOV(float hfov)
{
    if (ChangeLens(mHFOV, hfov))
        mFocalFactor = 1.0f / (2.0f * std::tan(mHFOVScale * mHFOV * kDegreesToRadians * 0.5f));
}

void Camera::SetHFOVScale(float scale)
{
    if (ChangeLens(mHFOVScale, scale))
        mFocalFactor = 1.0f / (2.0f * std::tan(mHFOVScale * mHFOV * kDegreesToRadians * 0.5f));
}

void Camera::SetAspectRatio(float aspect)
{
    // Zero returns the camera to the aspect of the viewport.
    ChangeLens(mAspectRatio, aspect);
}

void Camera::SetNearClip(float nearClip)
{
    ChangeLens(mNearClip, nearClip);
}

void Camera::SetFarClip(float farClip)
{
    ChangeLens(mFarClip, farClip);
}

// The argument order has top before bottom, unlike BuildOrthographicMatrix, which takes bottom
// first.
void Camera::SetOrthographic(float left, float right, float top, float bottom, float nearClip, float farClip)
{
    mOrthoLeft = left;
    mOrthoRight = right;
    mOrthoTop = top;
    mOrthoBottom = bottom;
    mOrthoNear = nearClip;
    mOrthoFar = farClip;
    mbOrthographic = true;
    mbProjectionDirty = true;
    mbFrustumDirty = true;
}

void Camera::SetFixedProjection(const Matrix4& projection)
{
    mTransform = Transform();
    mViewMatrix.SetIdentity();
    mProjectionMatrix = projection;
    // Clearing the flags is what makes the getters hand back these matrices as set. A later lens
    // or node change marks its caches stale again, and the values are then computed in the usual
    // way.
    mbTransformDirty = false;
    mbFrustumDirty = false;
    mbViewDirty = false;
    mbProjectionDirty = false;
}

// Needed when the viewport changes shape, since cameras without a fixed aspect ratio derive it
// from there. Only cameras in the list are reached.
void Camera::MarkAllProjectionsStale()
{
    for (Camera* p = spFirstCamera; p; p = p->mpNext)
    {
        p->mbFrustumDirty = true;
        p->mbProjectionDirty = true;
    }
}

// ---- transform ----

void Camera::NodeChanged()
{
    // The projection stays valid because it depends on the lens alone. Nothing is computed here,
    // so many moves in one frame cost one rebuild.
    mbTransformDirty = true;
    mbFrustumDirty = true;
    mbViewDirty = true;
}

void Camera::RefreshTransform()
{
    // A free camera has no agent to read from: its own transform is the source and only the flag
    // is cleared.
    if (mpAgent)
        mTransform = mpAgent->GetWorldTransform();
    mbTransformDirty = false;
}

const Transform& Camera::GetTransform()
{
    if (mbTransformDirty)
        RefreshTransform();
    return mTransform;
}

Vector3 Camera::DirectionToTarget(const Vector3& position, const Vector3& target)
{
    return NormalizedOrSame(target - position);
}

void Camera::SetPositionAndTarget(const Vector3& position, const Vector3& target)
{
    Node* pNode = mpAgent ? mpAgent->mpNode.Get() : nullptr;
    if (!pNode)
    {
        // Without a node the camera holds its own transform, and the current rotation is turned to
        // face the target.
        Quaternion rotation = mTransform.mRot;
        rotation.SetDirection(DirectionToTarget(position, target));
        PlaceFree(position, rotation);
        return;
    }
    Transform local = pNode->GetLocalTransform();
    if (Node* pParent = pNode->GetParent())
    {
        const Transform& parent = pParent->GetGlobalTransform();
        // The node stores its position relative to its parent, so the world position is taken back
        // through the parent's transform. With an unrotated parent at (10, 0, 0), world (12, 0, 0)
        // becomes local (2, 0, 0).
        local.mTrans = (position - parent.mTrans) * parent.mRot.Conjugate();
    }
    else
    {
        local.mTrans = position;
    }
    pNode->SetLocalTransform(local);
    pNode->Invalidate();
    pNode->FacePos(target);
    // A node never made current tells no listener: the copy is re-read either way.
    NodeChanged();
}

// ---- matrices ----

const Matrix4& Camera::GetViewMatrix()
{
    if (mbViewDirty)
    {
        // The transform has a flag of its own because GetTransform may already have refreshed it
        // while the view matrix is still old.
        if (mbTransformDirty)
            RefreshTransform();
        const Vector3 eye = mTransform.mTrans;
        const Vector3 forward = Vector3(0.0f, 0.0f, 1.0f) * mTransform.mRot;
        const Vector3 up = Vector3(0.0f, 1.0f, 0.0f) * mTransform.mRot;
        // Only the direction to the target matters, so a point one unit ahead of the eye is
        // enough.
        BuildLookAtMatrix(mViewMatrix, eye, eye + forward, up);
        mbViewDirty = false;
    }
    return mViewMatrix;
}

void Camera::GetPrevViewMatrix(Matrix4& out) const
{
    // The frame's shadow cameras are all new, so they share one previous transform (the
    // identity at the origin): the last matrix is kept for the exact transform it came from.
    thread_local Transform tLastTransform;
    // One cache per thread, so cameras can be asked from several threads without a lock on it.
    thread_local Matrix4 tLastMatrix;
    thread_local bool tHaveLast = false;
    // The comparison below is by bytes, so the transform must be seven floats with no padding,
    // whose content would be undefined.
    static_assert(sizeof(Transform) == 7 * sizeof(float));
    if (tHaveLast && std::memcmp(&tLastTransform, &mPrevTransform, sizeof(Transform)) == 0)
    {
        out = tLastMatrix;
        return;
    }
    BuildPrevViewMatrix(out);
    tLastTransform = mPrevTransform;
    tLastMatrix = out;
    tHaveLast = true;
}

void Camera::BuildPrevViewMatrix(Matrix4& out) const
{
    const Vector3 eye = mPrevTransform.mTrans;
    const Vector3 forward = Vector3(0.0f, 0.0f, 1.0f) * mPrevTransform.mRot;
    const Vector3 up = Vector3(0.0f, 1.0f, 0.0f) * mPrevTransform.mRot;
    BuildLookAtMatrix(out, eye, eye + forward, up);
}

void Camera::BuildProjectionMatrix(Matrix4& out, float nearClip, float farClip) const
{
    // Equal distances, such as 0 and 0, ask for the camera's own clip range; a matrix with equal
    // distances would divide by zero.
    if (nearClip == farClip)
    {
        nearClip = mNearClip;
        farClip = mFarClip;
    }
    if (mbOrthographic)
    {
        BuildOrthographicMatrix(out, mOrthoLeft, mOrthoRight, mOrthoBottom, mOrthoTop, nearClip, farClip);
        return;
    }
    float horizontal = 0.0f, vertical = 0.0f;
    GetFieldOfView(horizontal, vertical);
    BuildPerspectiveMatrix(out, vertical, GetAspectRatio(), nearClip, farClip);
}

const Matrix4& Camera::GetProjectionMatrix()
{
    if (mbProjectionDirty)
    {
        if (mbOrthographic)
            BuildProjectionMatrix(mProjectionMatrix, mOrthoNear, mOrthoFar);
        else
            BuildProjectionMatrix(mProjectionMatrix, mNearClip, mFarClip);
        mbProjectionDirty = false;
    }
    return mProjectionMatrix;
}

// Runs a point straight ahead through the projection and divides by w. With near 1 and far 101,
// distance 1 gives 0, distance 101 gives 1, and distance 2 already gives 0.505. An orthographic
// projection is linear instead.
float Camera::GetDeviceDepth(float distance)
{
    const Matrix4& m = GetProjectionMatrix();
    // Distances are positive ahead of the camera, while view space has negative z there.
    const float z = -distance;
    return (z * m.m[2][2] + m.m[3][2]) / (z * m.m[2][3] + m.m[3][3]);
}

// Corners are in view space: indices 0 to 3 on the near plane, 4 to 7 on the far one, each in the
// order left bottom, left top, right top, right bottom. The shape comes from the field of view,
// not from the orthographic extents.
void Camera::GetViewVolumeCorners(Vector3 out[8], float nearClip, float farClip) const
{
    if (nearClip == farClip)
    {
        nearClip = mNearClip;
        farClip = mFarClip;
    }
    float horizontal = 0.0f, vertical = 0.0f;
    GetFieldOfView(horizontal, vertical);
    const float t = std::tan(vertical * 0.5f);
    const float a = GetAspectRatio();
    const float depths[2] = {nearClip, farClip};
    for (int32_t i = 0; i < 2; ++i)
    {
        const float g = t * depths[i];
        const float h = g * a;
        out[i * 4 + 0] = Vector3(-h, -g, -depths[i]);
        out[i * 4 + 1] = Vector3(-h, g, -depths[i]);
        out[i * 4 + 2] = Vector3(h, g, -depths[i]);
        out[i * 4 + 3] = Vector3(h, -g, -depths[i]);
    }
}

// Takes the corners of the device cube back through the inverse of view times projection, which
// gives world positions. The index order matches GetViewVolumeCorners. When the matrix cannot be
// inverted the answer is false and out is not written.
bool Camera::GetFrustumCorners(Vector3 out[8], float nearClip, float farClip)
{
    Matrix4 projection;
    BuildProjectionMatrix(projection, nearClip, farClip);
    Matrix4 inverse;
    if (!InvertMatrix(GetViewMatrix() * projection, inverse))
        return false;
    static const float kDevice[8][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0},
                                        {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
    for (int32_t i = 0; i < 8; ++i)
    {
        const float v[4] = {kDevice[i][0], kDevice[i][1], kDevice[i][2], 1.0f};
        float r[4] = {0, 0, 0, 0};
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t k = 0; k < 4; ++k)
                r[c] += v[k] * inverse.m[k][c];
        // The inverse of a perspective projection yields homogeneous points, so each must be
        // divided by its w; a zero w is replaced by 1.
        const float w = r[3] != 0.0f ? r[3] : 1.0f;
        out[i] = Vector3(r[0] / w, r[1] / w, r[2] / w);
    }
    return true;
}

// ---- frustum and visibility ----

void Camera::RebuildFrustum()
{
    if (mbTransformDirty)
        RefreshTransform();
    float horizontal = 0.0f, vertical = 0.0f;
    GetFieldOfView(horizontal, vertical);
    CameraPlane local[ePlane_Count];
    // Planes are set up in camera space, looking along +z, with normals pointing inwards. A point
    // at z has the near distance z - mNearClip, which is positive beyond the near plane.
    local[ePlane_Near] = {Vector3(0, 0, 1), -mNearClip};
    if (mbOrthographic)
    {
        // Only the size of the extent is used, because +x is to the left here: a left of -5 keeps
        // points with x below 5.
        local[ePlane_Left] = {Vector3(-1, 0, 0), std::fabs(mOrthoLeft)};
        local[ePlane_Right] = {Vector3(1, 0, 0), std::fabs(mOrthoRight)};
        local[ePlane_Top] = {Vector3(0, -1, 0), std::fabs(mOrthoTop)};
        local[ePlane_Bottom] = {Vector3(0, 1, 0), std::fabs(mOrthoBottom)};
    }
    else
    {
        const Vector3 yAxis(0, 1, 0);
        const Vector3 minusX(-1, 0, 0);
        // The side planes pass through the eye, hence distance 0, and each is tilted by half of
        // the field of view.
        local[ePlane_Left] = {Vector3(-1, 0, 0) * AxisRotation(yAxis, horizontal * 0.5f), 0.0f};
        local[ePlane_Right] = {Vector3(1, 0, 0) * AxisRotation(yAxis, -horizontal * 0.5f), 0.0f};
        local[ePlane_Top] = {Vector3(0, -1, 0) * AxisRotation(minusX, vertical * 0.5f), 0.0f};
        local[ePlane_Bottom] = {Vector3(0, 1, 0) * AxisRotation(minusX, -vertical * 0.5f), 0.0f};
    }
    local[ePlane_Far] = {Vector3(0, 0, -1), mFarClip};
    for (int32_t i = 0; i < ePlane_Count; ++i)
    {
        // A point on the plane is carried into the world along with the normal, and the new
        // distance is taken from it, since moving the camera changes the distance but not the
        // normal.
        const Vector3 point = (local[i].mNormal * -local[i].mDistance) * mTransform.mRot + mTransform.mTrans;
        const Vector3 normal = local[i].mNormal * mTransform.mRot;
        mFrustum[i].mNormal = normal;
        mFrustum[i].mDistance = -Dot(normal, point);
    }
}

const CameraPlane* Camera::GetFrustum()
{
    if (mbFrustumDirty)
    {
        RebuildFrustum();
        mbFrustumDirty = false;
    }
    return mFrustum;
}

// Rejects a box only when all eight corners are outside the same plane. A large box that surrounds
// the view is therefore kept, and so may be a box just outside an edge where two planes meet.
bool Camera::IsBoxVisible(const BoundingBox& box, const Transform& xform, const Vector3& scale)
{
    // With culling switched off every box counts as visible, and the frustum is not even brought
    // up to date.
    if (!mbCullObjects)
        return true;
    Vector3 corners[8];
    BoxCorners(box, xform, scale, corners);
    const CameraPlane* pPlanes = GetFrustum();
    for (int32_t plane = 0; plane < ePlane_Count; ++plane)
    {
        bool anyInside = false;
        for (const Vector3& corner : corners)
            if (PlaneDistance(pPlanes[plane], corner) > 0.0f)
            {
                anyInside = true;
                break;
            }
        if (!anyInside)
            return false;
    }
    return true;
}

bool Camera::IsBoxFullyInside(const BoundingBox& box, const Transform& xform, const Vector3& scale)
{
    Vector3 corners[8];
    BoxCorners(box, xform, scale, corners);
    const CameraPlane* pPlanes = GetFrustum();
    for (int32_t plane = 0; plane < ePlane_Count; ++plane)
        for (const Vector3& corner : corners)
            if (!(PlaneDistance(pPlanes[plane], corner) >= 0.0f))
                return false;
    return true;
}

bool Camera::IsPointVisible(const Vector3& point)
{
    const CameraPlane* pPlanes = GetFrustum();
    for (int32_t plane = 0; plane < ePlane_Count; ++plane)
        if (!(PlaneDistance(pPlanes[plane], point) >= 0.0f))
            return false;
    return true;
}

// ---- screen conversions ----

namespace
{
// The world transform of the camera's agent's node; the camera's own copy for a free camera.
Transform ViewerTransform(Camera& camera)
{
    if (camera.mpAgent && camera.mpAgent->mpNode)
        return camera.mpAgent->mpNode->GetGlobalTransform();
    return camera.GetTransform();
}

float PixelFocalLength(const Camera& camera, float height)
{
    float horizontal = 0.0f, vertical = 0.0f;
    camera.GetFieldOfView(horizontal, vertical);
    // The distance, in pixels, at which the viewport height fills the vertical angle: 720 pixels
    // at 45 degrees give about 869.
    return (height * 0.5f) / std::tan(vertical * 0.5f);
}
} // namespace

// Answers x and y as fractions of the viewport from its top left corner, and the depth in z. A
// negative z means the point is behind the camera, and its x and y then come out mirrored.
Vector3 Camera::GetScreenPosFromWorldPos(const Vector3& world)
{
    const Transform viewer = ViewerTransform(*this);
    Vector3 local = (world - viewer.mTrans) * viewer.mRot.Conjugate();
    // A point level with the eye would divide by zero, so it is treated as very slightly behind
    // it.
    if (local.z == 0.0f)
        local.z = -0.000001f;
    const CameraViewport viewport = GetViewport();
    // An empty viewport has no pixels to divide by: the point sits at the centre.
    if (!(viewport.mWidth > 0.0f) || !(viewport.mHeight > 0.0f))
        return Vector3(0.5f, 0.5f, local.z);
    const float s = PixelFocalLength(*this, viewport.mHeight) / local.z;
    // Both offsets are subtracted because camera space has +x to the left and +y up. At 1280 by
    // 720 and 45 degrees, a point 10 ahead and 3.68 along +x has s = 86.9 and lands at x = 0.25.
    return Vector3(0.5f - local.x * s / viewport.mWidth, 0.5f - local.y * s / viewport.mHeight, local.z);
}

Vector3 Camera::GetScreenPosGuarded(const Vector3& world)
{
    if (!GetViewport().mbWindowExists)
        return Vector3();
    return GetScreenPosFromWorldPos(world);
}

// The inverse of GetScreenPosFromWorldPos for a given depth along the viewing axis, not along the
// ray. On a 1280 by 720 viewport at 45 degrees, x = 0.25 gives px = 320, and depth 10 puts the
// point 3.68 along +x.
Vector3 Camera::GetWorldPosFromScreenPos(float x, float y, float depth)
{
    const CameraViewport viewport = GetViewport();
    const float w = viewport.mWidth;
    const float h = viewport.mHeight;
    const float focal = PixelFocalLength(*this, h);
    const float px = w * 0.5f - w * x;
    const float py = h * 0.5f - h * y;
    // A viewport of zero height has focal length 0; the result is then the point straight ahead at
    // that depth.
    const float scale = focal != 0.0f ? depth / focal : 0.0f;
    const Vector3 local(px * scale, py * scale, depth);
    const Transform viewer = ViewerTransform(*this);
    return viewer.mTrans + local * viewer.mRot;
}

Vector3 Camera::GetWorldPosFromPixel(float px, float py, float depth)
{
    const CameraViewport viewport = GetViewport();
    // The two fallbacks differ: the origin without a window, and (0, 0, 1) for a viewport without
    // pixels.
    if (!viewport.mbWindowExists)
        return Vector3();
    if (!(viewport.mWidth > 0.0f) || !(viewport.mHeight > 0.0f))
        return Vector3(0.0f, 0.0f, 1.0f);
    const Transform& xform = GetTransform();
    const float focal = PixelFocalLength(*this, viewport.mHeight);
    const float scale = depth / focal;
    const Vector3 local((viewport.mWidth * 0.5f - px) * scale, (viewport.mHeight * 0.5f - py) * scale, depth);
    return xform.mTrans + local * xform.mRot;
}

Vector3 Camera::GetWorldDirFromPixel(float px, float py)
{
    const CameraViewport viewport = GetViewport();
    if (!viewport.mbWindowExists || !(viewport.mWidth > 0.0f) || !(viewport.mHeight > 0.0f))
        return Vector3(0.0f, 0.0f, 1.0f);
    // A position outside the viewport gives the ray through its nearest edge.
    px = Clamp(px, 0.0f, viewport.mWidth);
    py = Clamp(py, 0.0f, viewport.mHeight);
    const Transform& xform = GetTransform();
    // Pixel offsets and the focal length share one unit, so they form the ray directly and no
    // depth is needed. The centre pixel gives the camera's forward direction.
    const Vector3 direction(viewport.mWidth * 0.5f - px, viewport.mHeight * 0.5f - py,
                            PixelFocalLength(*this, viewport.mHeight));
    return NormalizedOrSame(direction * xform.mRot);
}

Vector3 Camera::GetWorldDirFromWindowPos(float x, float y)
{
    const CameraViewport viewport = GetViewport();
    // Window positions include the border around the game picture. With an origin of (0, 60),
    // window y 420 becomes viewport y 360.
    return GetWorldDirFromPixel(x - float(viewport.mOriginX), y - float(viewport.mOriginY));
}

Vector2 Camera::WindowToViewportPos(const Vector2& position) const
{
    const CameraViewport viewport = GetViewport();
    return Vector2(position.x - float(viewport.mOriginX), position.y - float(viewport.mOriginY));
}

Vector2 Camera::ScreenPosToPixels(const Vector2& position) const
{
    const CameraViewport viewport = GetViewport();
    // Fractions outside 0..1 are held at the edge: (1.5, 0.5) on 1280 by 720 gives (1280, 360).
    return Vector2(viewport.mWidth * Clamp(position.x, 0.0f, 1.0f), viewport.mHeight * Clamp(position.y, 0.0f, 1.0f));
}

float Camera::GetPixelScale(const Vector3& world)
{
    const Transform& xform = GetTransform();
    const float depth = ((world - xform.mTrans) * xform.mRot.Conjugate()).z;
    float horizontal = 0.0f, vertical = 0.0f;
    GetFieldOfView(horizontal, vertical);
    // Grows in proportion to the depth along the viewing axis, and is negative for a point behind
    // the camera.
    return std::tan(horizontal * 0.5f) * depth * 0.2f;
}

// The far value comes before the near one in each pair. All the parameters are floats, so swapped
// arguments would compile without a warning.
void Camera::GetDOFParameters(float& dofFar, float& dofNear, float& farRamp, float& nearRamp, float& farMax,
                              float& nearMax, float& debug, float& coverageBoost) const
{
    dofFar = mDOFFar;
    dofNear = mDOFNear;
    farRamp = mDOFFarRamp;
    nearRamp = mDOFNearRamp;
    farMax = mDOFFarMax;
    nearMax = mDOFNearMax;
    debug = mDOFDebug;
    coverageBoost = mDOFCoverageBoost;
}

Camera* LinearHeap::NewCamera(size_t alignment)
{
    using Wrapper = ObjWrapper<Camera>;
    // Raises a smaller request to 16, and then to whatever the wrapper type itself needs.
    size_t align = alignment < 16 ? 16 : alignment;
    if (align < alignof(Wrapper))
        align = alignof(Wrapper);
    void* memory = Allocate(sizeof(Wrapper), align);
    if (!memory)
        return nullptr;
    auto* wrapper = new (memory) Wrapper();
    // The wrapper is put at the head of the heap's list, so the newest comes first. The caller
    // gets the camera inside it and must not delete it, because the memory belongs to the heap.
    wrapper->mpNextWrapper = mpWrappers;
    mpWrappers = wrapper;
    return &wrapper->mObject;
}
