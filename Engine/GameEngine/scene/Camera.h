#pragma once
// The viewpoint of a scene. A camera hangs on an agent (the camera module makes one for every
// agent whose properties descend from "module_camera.prop") and follows the world transform of
// the agent's node; render code also makes free cameras that it places itself. Everything
// derived (transform copy, view and projection matrices, frustum planes) is cached behind four
// staleness flags and rebuilt only when asked for while stale. Matrices are row-major for row
// vectors (translation in the last row); the camera looks along local +Z, +Y up, +X to the left
// of the picture. Main thread only.
#include <cstdint>
#include <set>

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "scene/Node.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;
class Scene;

// One frustum plane: a point p is inside when Dot(mNormal, p) + mDistance >= 0.
struct CameraPlane
{
    Vector3 mNormal;
    float mDistance = 0.0f;
};

// A sound event name as the scene's audio answers carry it (kind 1: a snapshot event).
struct SceneSoundEventName
{
    Symbol mEventName;
    Symbol mEventGuid;
    int32_t mKind = 1;

    bool IsEmpty() const { return mEventName.IsEmpty(); }
    bool operator==(const SceneSoundEventName& o) const
    {
        return mEventName == o.mEventName && mEventGuid == o.mEventGuid && mKind == o.mKind;
    }
};

// The game viewport the screen conversions work in.
struct CameraViewport
{
    bool mbWindowExists = false;
    float mWidth = 0.0f;
    float mHeight = 0.0f;
    int32_t mOriginX = 0;
    int32_t mOriginY = 0;
};

class Camera : public WeakPointerID, public NodeListener
{
public:
    enum Plane
    {
        ePlane_Near,
        ePlane_Left,
        ePlane_Right,
        ePlane_Top,
        ePlane_Bottom,
        ePlane_Far,
        ePlane_Count,
    };

    Camera();
    ~Camera() override;
    // A copy of every setting; it has its own weak identity and joins no list.
    Camera(const Camera& other);
    Camera& operator=(const Camera&) = delete;

    // ---- binding (camera module) ----
    void SetAgent(const Ptr<Agent>& agent);
    Ptr<Agent> GetAgent() const { return mpAgent; }
    Scene* GetScene() const { return mpScene.Get(); }
    void ApplyFXColorToScene(Scene* pScene, bool enable);
    void ConsumeDelayMotionBlur();
    // Applies one module key by its index in the key table (the key callbacks land here).
    void ApplyKey(int32_t keyIndex, const void* pValue, MetaClassDescription* pType);

    // ---- field of view and projection ----
    float GetAspectRatio() const;
    void GetFieldOfView(float& horizontal, float& vertical) const;
    // The same from the aspect ratio GetAspectRatio has just given (a caller that needs both
    // asks for the viewport once).
    void GetFieldOfView(float aspect, float& horizontal, float& vertical) const;
    void SetHFOV(float hfov);
    void SetHFOVScale(float scale);
    void SetAspectRatio(float aspect);
    void SetNearClip(float nearClip);
    void SetFarClip(float farClip);
    void SetOrthographic(float left, float right, float top, float bottom, float nearClip, float farClip);
    void SetFixedProjection(const Matrix4& projection);
    static void MarkAllProjectionsStale();

    // ---- transform ----
    void NodeChanged() override;
    void RefreshTransform();
    void StorePrevTransform() { mPrevTransform = mTransform; }
    void SetPositionAndTarget(const Vector3& position, const Vector3& target);
    // What SetPositionAndTarget does to a camera of no node, the rotation given (a caller that
    // keeps the rotations of the directions it turns to).
    void PlaceFree(const Vector3& position, const Quaternion& rotation)
    {
        mTransform.mTrans = position;
        mTransform.mRot = rotation;
        mbFrustumDirty = true;
        mbViewDirty = true;
    }
    // The direction SetPositionAndTarget turns a camera of no node to: unit length, or as it is
    // when too short to divide by.
    static Vector3 DirectionToTarget(const Vector3& position, const Vector3& target);
    const Transform& GetTransform();

    // ---- matrices ----
    const Matrix4& GetViewMatrix();
    void GetPrevViewMatrix(Matrix4& out) const;
    void BuildProjectionMatrix(Matrix4& out, float nearClip, float farClip) const;
    const Matrix4& GetProjectionMatrix();
    float GetDeviceDepth(float distance);
    void GetViewVolumeCorners(Vector3 out[8], float nearClip, float farClip) const;
    bool GetFrustumCorners(Vector3 out[8], float nearClip, float farClip);

    // ---- frustum and visibility ----
    const CameraPlane* GetFrustum();
    bool IsBoxVisible(const BoundingBox& box, const Transform& xform, const Vector3& scale);
    bool IsBoxFullyInside(const BoundingBox& box, const Transform& xform, const Vector3& scale);
    bool IsPointVisible(const Vector3& point);

    // ---- screen conversions ----
    Vector3 GetScreenPosFromWorldPos(const Vector3& world);
    Vector3 GetScreenPosGuarded(const Vector3& world);
    Vector3 GetWorldPosFromScreenPos(float x, float y, float depth);
    Vector3 GetWorldPosFromPixel(float px, float py, float depth);
    Vector3 GetWorldDirFromPixel(float px, float py);
    Vector3 GetWorldDirFromWindowPos(float x, float y);
    // The unit world direction through a viewport pixel (the picking rays).
    Vector3 GetRayDirectionThroughPixel(int32_t x, int32_t y) { return GetWorldDirFromPixel(float(x), float(y)); }
    Vector2 WindowToViewportPos(const Vector2& position) const;
    Vector2 ScreenPosToPixels(const Vector2& position) const;
    float GetPixelScale(const Vector3& world);

    // ---- other ----
    bool IsAgentExcluded(const Symbol& name) const { return mExcludeAgents.count(name) != 0; }
    void GetDOFParameters(float& dofFar, float& dofNear, float& farRamp, float& nearRamp, float& farMax,
                          float& nearMax, float& debug, float& coverageBoost) const;
    Ptr<Agent> GetAudioListenerOverride() const;
    Ptr<Agent> GetAudioPlayerOriginOverride() const;
    HandleBase GetAudioReverbOverride() const { return mhAudioReverbOverride; }
    SceneSoundEventName GetAudioReverbSnapshotOverride() const { return mAudioReverbSnapshotOverride; }

    bool IsPushed() const { return mbPushed; }
    bool IsSceneFXOwner() const { return mbSceneFXOwner; }
    bool IsOrthographic() const { return mbOrthographic; }
    bool IsCulling() const { return mbCullObjects; }
    void SetCullObjects(bool on) { mbCullObjects = on; }
    float GetHFOV() const { return mHFOV; }
    float GetHFOVScale() const { return mHFOVScale; }
    float GetFocalFactor() const { return mFocalFactor; }
    float GetNearClip() const { return mNearClip; }
    float GetFarClip() const { return mFarClip; }
    bool IsProjectionDirty() const { return mbProjectionDirty; }
    bool IsFrustumDirty() const { return mbFrustumDirty; }
    bool IsViewDirty() const { return mbViewDirty; }
    bool IsTransformDirty() const { return mbTransformDirty; }

    // The game viewport; by default the game window's render device. Tests and tools replace it.
    using ViewportSource = CameraViewport (*)();
    static void SetViewportSource(ViewportSource source);
    static CameraViewport GetViewport();

    // Reads a sound event name out of a key value of a type the scene area does not know (the
    // sound system installs it); without it only a String (the event name) is understood.
    using SoundEventReader = bool (*)(const void* pValue, MetaClassDescription* pType, SceneSoundEventName& out);
    static void SetSoundEventReader(SoundEventReader reader);

    // The global list of cameras bound to an agent.
    static Camera* GetFirstCamera() { return spFirstCamera; }
    Camera* GetNextCamera() const { return mpNext; }
    static int32_t GetCameraCount() { return sCameraCount; }

    // Fields, in declaration order.
    Camera* mpPrev = nullptr;
    Camera* mpNext = nullptr;
    Ptr<Agent> mpAgent;
    Ptr<Scene> mpScene;
    std::set<Symbol> mExcludeAgents;
    bool mbCullObjects = true;
    bool mbPushed = false;
    bool mbSceneFXOwner = false;
    CameraPlane mFrustum[ePlane_Count];
    Transform mTransform;
    Transform mPrevTransform;
    Matrix4 mViewMatrix;
    Matrix4 mProjectionMatrix;
    bool mbTransformDirty = false;
    bool mbFrustumDirty = true;
    bool mbViewDirty = true;
    bool mbProjectionDirty = true;
    float mAspectRatio = 0.0f;
    float mHFOV = -1.0f;
    float mHFOVScale = 1.0f;
    float mFocalFactor = 0.0f;
    float mNearClip = -1.0f;
    float mFarClip = -1.0f;
    bool mbOrthographic = false;
    float mOrthoLeft = 0.0f;
    float mOrthoRight = 1.0f;
    float mOrthoBottom = 0.0f;
    float mOrthoTop = 1.0f;
    float mOrthoNear = 0.0f;
    float mOrthoFar = 1.0f;
    bool mFXColorActive = false;
    Color mFXColor = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mFXColorOpacity = 0.0f;
    float mExposure = 0.0f;
    bool mFXLevelsActive = false;
    float mFXLevelsBlack = 0.0f;
    float mFXLevelsWhite = 1.0f;
    float mFXLevelsIntensity = 1.0f;
    bool mFXRadialBlurActive = false;
    float mFXRadialBlurInnerRadius = 0.0f;
    float mFXRadialBlurOuterRadius = 1.0f;
    float mFXRadialBlurIntensity = 1.0f;
    Color mFXRadialBlurTint = Color(0.0f, 0.0f, 0.0f, 1.0f);
    float mFXRadialBlurTintIntensity = 0.0f;
    float mFXRadialBlurScale = 1.0f;
    bool mbFXMotionBlurEnabled = false;
    float mFXMotionBlurIntensity = 1.0f;
    bool mbFXMotionBlurMoveThresholdEnabled = true;
    float mFXMotionBlurMoveThreshold = 8.0f;
    bool mbFXMotionBlurRotThresholdEnabled = true;
    float mFXMotionBlurRotThreshold = 12.0f;
    bool mbFXDelayMotionBlur = false;
    float mDOFNear = 2.0f;
    float mDOFFar = 4.0f;
    float mDOFNearRamp = 1.0f;
    float mDOFFarRamp = 4.0f;
    float mDOFNearMax = 1.0f;
    float mDOFFarMax = 1.0f;
    float mDOFDebug = 0.0f;
    float mDOFCoverageBoost = 1.5f;
    bool mbDOFEnabled = false;
    // Weak: an override agent may be deleted while the camera lives.
    WeakPtr<Agent> mpAudioListenerOverride;
    WeakPtr<Agent> mpAudioPlayerOriginOverride;
    HandleBase mhAudioReverbOverride;
    SceneSoundEventName mAudioReverbSnapshotOverride;

private:
    // The look-at of mPrevTransform, made anew.
    void BuildPrevViewMatrix(Matrix4& out) const;
    // Stores a lens value; a change leaves the frustum and the projection to rebuild.
    bool ChangeLens(float& field, float value);
    void SetPushed(bool pushed);
    void RebuildFrustum();
    void ReleaseBinding();
    void LinkIntoList();
    void UnlinkFromList();
    Ptr<Agent> FindSceneAgent(const String& name) const;

    bool mbInList = false;
    static Camera* spFirstCamera;
    static Camera* spLastCamera;
    static int32_t sCameraCount;
};

META_DESCRIBED(Camera);

// ---- the camera module ----

// The module's default keys and values, as written into "module_camera.prop".
void CameraModuleDefaults(PropertySet& set);
// The attach step: a camera for every agent whose chain reaches the module's default set.
void AttachCameraModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
// The camera attached to an agent's node, null when none.
Camera* GetAgentCamera(const Agent* pAgent);
// Names of the module's keys in binding order, and how many there are.
const char* const* GetCameraKeyNames(int32_t& count);

// Right-handed builders shared with the render code.
void BuildLookAtMatrix(Matrix4& out, const Vector3& eye, const Vector3& target, const Vector3& up);
void BuildPerspectiveMatrix(Matrix4& out, float verticalFov, float aspect, float nearClip, float farClip);
void BuildOrthographicMatrix(Matrix4& out, float left, float right, float bottom, float top, float nearClip,
                             float farClip);
// False (out untouched) when the matrix is singular.
bool InvertMatrix(const Matrix4& m, Matrix4& out);
