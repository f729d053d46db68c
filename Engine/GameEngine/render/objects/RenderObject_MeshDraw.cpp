// The mesh render object's frame: per-view visibility (sphere then box against the camera's
// frustum in object space), camera cuts for motion blur, vertex arrays, and the draw calls of
// every triangle set (pre-pass, main pass, shadow caster, glow, motion blur) with their render
// states, sort keys and parameter groups.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <xmmintrin.h>

#include "core/LinearHeap.h"
#include "core/ScratchBuffer.h"
#include "core/Quaternion.h"
#include "platform/FrameClock.h"
#include "render/frame/LightGroupEvaluation.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3EffectTables.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/objects/LightProbe.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/objects/RenderTexture.h"
#include "render/device/RenderQuality.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"
#include "scene/Skeleton.h"

namespace
{
constexpr int32_t kEffectMesh = 0;
constexpr int32_t kEffectScenePreZ = 5;
constexpr int32_t kEffectSceneGBuffer = 9;
constexpr int32_t kEffectSceneToonOutline2GBuffer = 12;
constexpr uint32_t kDrawFlagShadowInvertDetailmap = 0x80000;
constexpr int32_t kObjectBuffer = 2;
constexpr int32_t kTextureBuffer = 4;
constexpr int32_t kMaterialBuffer = 5;
constexpr int32_t kDiffuseSampler = 14;

constexpr uint32_t kFlagVertexAlpha = 0x400;
constexpr uint32_t kFlagVertexColorSubtract = 0x4000000;
constexpr uint32_t kFlagDoubleSided = 0x10;
constexpr uint32_t kRenderObject_MeshDrawFlagToonRendering = 0x2;
constexpr uint32_t kFlagOverride3DAlpha = 0x2000;
constexpr uint32_t kRenderObject_MeshDrawFlagSoftDepthTest = 0x10000000;
constexpr uint32_t kFlagCastShadows = 0x100;
constexpr uint32_t kRenderObject_MeshDrawFlagNewToonOutline = 0x100000;
constexpr uint32_t kRenderObject_MeshDrawFlagHasToonOutline = 0x200000;
constexpr int32_t kEffectToonOutline = 10;
constexpr int32_t kEffectToonOutline2 = 11;
constexpr int32_t kSceneBuffer = 1;
constexpr int32_t kOutlineBuffer = 8;

// Render-state fields.
constexpr int32_t kStateDepthTest = 1;
constexpr int32_t kStateDepthWrite = 2;
constexpr int32_t kStateDepthFunc = 3;
constexpr int32_t kStateCull = 4;
constexpr int32_t kStateAlphaRef = 8;
constexpr int32_t kStateColorWrite = 13;
constexpr int32_t kStateStencil = 18;
// In the dynamic feature word (features from VAR_DIFFUSE_LIGHT on): VAR_SHADOW,
// VAR_COLOR_CORRECTION (the scene's FX colour), MESH_SPECULAR_ENVIRONMENT (its reflection) and
// VAR_FOG.
constexpr uint32_t kDynamicShadow = 0x20;
constexpr uint32_t kDynamicColorCorrection = 0x80;
constexpr uint32_t kDynamicSpecularEnvironment = 0x10;
constexpr uint32_t kDynamicFog = 0x40;
// ALPHA_TEST, VAR_ALPHA and VAR_LINEAR_DEPTHFETCH_BLEND: the blend mode's features and the
// linear depth an alpha-blended set writes in its own draws.
constexpr uint32_t kDynamicAlphaTest = 0x200;
constexpr uint32_t kDynamicAlphaBlend = 0x400;
constexpr uint32_t kDynamicLinearDepthBlend = 0x20000;
constexpr int32_t kOcclusionSampler = 38;
constexpr int32_t kOcclusionTarget = 10;
constexpr int32_t kEffectForceLinearDepth = 6;
constexpr int32_t kEffectDynamicLightMap = 23;
// The object constants the shaders read (the block's last words stay as they were).
constexpr int32_t kObjectUploadBytes = 116;
// "BufferLights": one light group's block.
constexpr int32_t kRenderObject_MeshDrawLightParameters = 3;

// The search's slow path, out of line so that a program taken again saves few registers: the
// program asked of the cache, and remembered when it is ready.
__attribute__((noinline)) R3EffectCacheProgram* FindProgram(RenderFrame* pFrame, R3EffectCache* cache, int32_t quality,
                                                            int32_t effect, uint64_t staticFeatures, uint32_t dynamic,
                                                            RenderObject_Mesh::TriangleSetInstance& set)
{
    constexpr int32_t kChoices = RenderObject_Mesh::TriangleSetInstance::kProgramChoices;
    R3EffectStaticFeatureSet features;
    features.mWords[0] = uint32_t(staticFeatures);
    features.mWords[1] = uint32_t(staticFeatures >> 32);
    R3EffectDynamicFeatureSet dynamicFeatures;
    dynamicFeatures.mWords[0] = dynamic;
    // A program still being built holds the frame back until its build is done.
    R3EffectCacheProgram* building = nullptr;
    R3EffectCacheProgram* program =
        cache->GetProgramForEffect(building, uint32_t(pFrame->GetFrameNumber()), effect, features, dynamicFeatures, quality);
    if (RenderFrameUpdateList* updates = pFrame->GetUpdates())
        if (building)
            updates->AddEffectJob(building->mHandle);
    if (program && program->mState.load(std::memory_order_acquire) == R3EffectCacheProgram::eState_Ready)
    {
        RenderObject_Mesh::TriangleSetInstance::ProgramChoice& choice = set.mPrograms[set.mNextProgramChoice];
        set.mNextProgramChoice = (set.mNextProgramChoice + 1) & (kChoices - 1);
        set.mProgramHint = set.mNextProgramChoice;
        choice = {staticFeatures, dynamic, effect, quality, cache->GetGeneration(), program};
    }
    return program;
}

__attribute__((noinline)) void RecordKeptProgram(R3EffectCacheProgram* program, uint32_t dynamic)
{
    R3EffectDynamicFeatureSet dynamicFeatures;
    dynamicFeatures.mWords[0] = dynamic;
    R3EffectCache::RecordKeptProgramUse(program, dynamicFeatures);
}

R3EffectCacheProgram* ProgramFor(RenderFrame* pFrame, const RenderObject_Mesh::DrawInfo& info, int32_t effect,
                                 uint64_t staticFeatures, uint32_t dynamic, RenderObject_Mesh::TriangleSetInstance& set)
{
    R3EffectCache* cache = info.mpEffectCache;
    if (!cache)
        return nullptr;
    // A built program the set took before is taken again as the search would give it (marked used).
    const int32_t quality = info.mProgramQuality;
    const uint32_t generation = cache->GetGeneration();
    constexpr int32_t kChoices = RenderObject_Mesh::TriangleSetInstance::kProgramChoices;
    static_assert((kChoices & (kChoices - 1)) == 0, "the search wraps with a mask");
    for (int32_t k = 0, i = set.mProgramHint; k < kChoices; ++k, i = (i + 1) & (kChoices - 1))
    {
        RenderObject_Mesh::TriangleSetInstance::ProgramChoice& choice = set.mPrograms[i];
        if (choice.mpProgram && choice.mEffect == effect && choice.mStaticFeatures == staticFeatures &&
            choice.mDynamic == dynamic && choice.mQuality == quality && choice.mGeneration == generation &&
            choice.mpProgram->mState.load(std::memory_order_acquire) == R3EffectCacheProgram::eState_Ready)
        {
            set.mProgramHint = (i + 1) & (kChoices - 1);
            choice.mpProgram->mLastUsedFrame.store(uint32_t(pFrame->GetFrameNumber()));
            // A recording begun after the set took its program lists it as the search would.
            if (info.mbRecording) [[unlikely]]
                RecordKeptProgram(choice.mpProgram, dynamic);
            return choice.mpProgram;
        }
    }
    return FindProgram(pFrame, cache, quality, effect, staticFeatures, dynamic, set);
}

// The camera's world-space planes in object space (M: object to world).
Frustum PlanesToObject(const CameraPlane* planes, const Matrix4& M)
{
    Frustum frustum;
    for (int32_t i = 0; i < 6; ++i)
    {
        frustum.mPlanes[i][0] = planes[i].mNormal.x;
        frustum.mPlanes[i][1] = planes[i].mNormal.y;
        frustum.mPlanes[i][2] = planes[i].mNormal.z;
        frustum.mPlanes[i][3] = planes[i].mDistance;
    }
    frustum.TransformPlanes(M);
    return frustum;
}

// SetLastUsedFrame for a resource that may be marked already: the mesh's shared vertex arrays
// are marked by every object that draws it.
inline void MarkUsed(R3RenderResource* pResource, uint32_t frame)
{
    if (pResource && pResource->GetLastUsedFrame() < frame)
        R3RenderResource::SetLastUsedFrame(pResource, frame);
}

// The scene's fog keys, found once (the key table is fixed): every mesh reads them every frame.
struct FogKeys
{
    const SceneKeyDesc* mpEnabled;
    const SceneKeyDesc* mpNear;
    const SceneKeyDesc* mpFar;
};
const FogKeys& GetFogKeys()
{
    static const FogKeys keys{FindSceneKey("Fog Enabled"), FindSceneKey("Fog Near Plane"), FindSceneKey("Fog Far Plane")};
    return keys;
}

// A view's pass of a kind, also for kinds without a slot (the simple chain's kind 12).
RenderPass* PassOfKind(RenderView* view, int32_t kind)
{
    if (RenderPass* pass = view->GetPass(kind))
        return pass;
    for (RenderViewChild* child = view->mpFirstChild; child; child = child->mpNext)
        if (child->mChildKind == 0 && static_cast<RenderPass*>(child)->mDesc.mKind == kind)
            return static_cast<RenderPass*>(child);
    return nullptr;
}

// The six planes' coefficients in lanes: a, b, c and d of planes 0-3, then of planes 4 and 5
// (lanes 2 and 3 plane 5 again, which changes no answer). Each lane's sums are the scalar ones
// in their order (the same bits).
struct PlaneLanes
{
    __m128 mA[2], mB[2], mC[2], mD[2];
};

PlaneLanes PlanesInLanes(const float planes[6][4])
{
    PlaneLanes lanes;
    __m128 r0 = _mm_loadu_ps(planes[0]), r1 = _mm_loadu_ps(planes[1]), r2 = _mm_loadu_ps(planes[2]),
           r3 = _mm_loadu_ps(planes[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    lanes.mA[0] = r0;
    lanes.mB[0] = r1;
    lanes.mC[0] = r2;
    lanes.mD[0] = r3;
    __m128 r4 = _mm_loadu_ps(planes[4]), r5 = _mm_loadu_ps(planes[5]), r6 = r5, r7 = r5;
    _MM_TRANSPOSE4_PS(r4, r5, r6, r7);
    lanes.mA[1] = r4;
    lanes.mB[1] = r5;
    lanes.mC[1] = r6;
    lanes.mD[1] = r7;
    return lanes;
}

// a x + b y + c z + d of a point in every lane.
inline __m128 PlaneSums(const PlaneLanes& lanes, int32_t half, __m128 x, __m128 y, __m128 z)
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(lanes.mA[half], x), _mm_mul_ps(lanes.mB[half], y)),
                                 _mm_mul_ps(lanes.mC[half], z)),
                      lanes.mD[half]);
}

bool SphereOutside(const PlaneLanes& lanes, const Vector3& centre, float radius)
{
    const __m128 x = _mm_set1_ps(centre.x), y = _mm_set1_ps(centre.y), z = _mm_set1_ps(centre.z);
    const __m128 limit = _mm_set1_ps(-radius);
    return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(PlaneSums(lanes, 0, x, y, z), limit),
                                     _mm_cmplt_ps(PlaneSums(lanes, 1, x, y, z), limit))) != 0;
}

bool SphereOutside(const float planes[6][4], const Vector3& centre, float radius)
{
    return SphereOutside(PlanesInLanes(planes), centre, radius);
}

bool BoxOutside(const float planes[6][4], const PlaneLanes& lanes, const BoundingBox& box)
{
    // The corner farthest along each plane's normal first: when it is not behind, the box is not
    // all behind that plane (it is one of the eight, its sum made as below).
    const __m128 zero = _mm_setzero_ps();
    int32_t candidates = 0;
    for (int32_t half = 0; half < 2; ++half)
    {
        auto farthest = [zero](__m128 coefficient, float low, float high) {
            const __m128 positive = _mm_cmpge_ps(coefficient, zero);
            return _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(high)), _mm_andnot_ps(positive, _mm_set1_ps(low)));
        };
        const __m128 x = farthest(lanes.mA[half], box.mMin.x, box.mMax.x);
        const __m128 y = farthest(lanes.mB[half], box.mMin.y, box.mMax.y);
        const __m128 z = farthest(lanes.mC[half], box.mMin.z, box.mMax.z);
        candidates |= _mm_movemask_ps(_mm_cmple_ps(PlaneSums(lanes, half, x, y, z), zero)) << (4 * half);
    }
    for (candidates &= 0x3F; candidates; candidates &= candidates - 1)
    {
        const int32_t i = std::countr_zero(uint32_t(candidates));
        bool allBehind = true;
        for (int32_t c = 0; c < 8 && allBehind; ++c)
        {
            const float x = (c & 1) ? box.mMax.x : box.mMin.x;
            const float y = (c & 2) ? box.mMax.y : box.mMin.y;
            const float z = (c & 4) ? box.mMax.z : box.mMin.z;
            allBehind = planes[i][0] * x + planes[i][1] * y + planes[i][2] * z + planes[i][3] <= 0.0f;
        }
        if (allBehind)
            return true;
    }
    return false;
}
} // namespace

// A camera cut for motion blur: another camera than last time, or this one jumped farther than
// its movement threshold, or its view axis (+Z) turned by more than its rotation threshold.
bool RenderObject_MeshCameraCut(Camera& camera, const Camera* pLast)
{
    if (&camera != pLast)
        return true;
    const Transform& now = camera.GetTransform();
    const Transform& before = camera.mPrevTransform;
    if (camera.mbFXMotionBlurMoveThresholdEnabled && (now.mTrans - before.mTrans).Length() > camera.mFXMotionBlurMoveThreshold)
        return true;
    if (camera.mbFXMotionBlurRotThresholdEnabled)
    {
        const float degrees = std::min(std::fabs(camera.mFXMotionBlurRotThreshold), 180.0f);
        const float radians = degrees * 3.1415927f * 0.0055555557f;
        const Vector3 axis(0.0f, 0.0f, 1.0f);
        return std::cos(radians) > std::fabs(Dot(axis * now.mRot, axis * before.mRot));
    }
    return false;
}

// The facing kinds of a palette entry: the draw path's three facing matrices.
Matrix4 MakeMeshFacing(int32_t type, const Quaternion& camera, const Quaternion& object)
{
    switch (type)
    {
    case 0: return MakeFacing(camera);
    case 1: return MakeFacingYAxis(camera);
    case 2: return MakeFacingAxis(camera, object);
    default: return Matrix4();
    }
}

bool RenderObject_MeshViewCulled(const float planes[6][4], const Sphere& sphere, const BoundingBox& box, float maxScale)
{
    const Vector3 c = sphere.mCenter * maxScale;
    const PlaneLanes lanes = PlanesInLanes(planes);
    return SphereOutside(lanes, c, sphere.mRadius * maxScale) || BoxOutside(planes, lanes, box);
}

bool RenderObject_Mesh::DrawInfo::BrushEffects() const
{
    if (mBrushEffects < 0)
        mBrushEffects = mpScene && mpScene->UsesBrushEffects() ? 1 : 0;
    return mBrushEffects != 0;
}

RenderObject_Mesh::ViewRecord* RenderObject_Mesh::AllocateViewRecords(ScratchBuffer& buffer, int32_t count)
{
    if (count <= 0)
        return nullptr;
    void* memory = buffer.Allocate(int64_t(sizeof(ViewRecord)) * count, alignof(ViewRecord));
    if (!memory)
        return nullptr;
    auto* records = static_cast<ViewRecord*>(memory);
    for (int32_t i = 0; i < count; ++i)
        new (records + i) ViewRecord();
    return records;
}

ObjectParameters RenderObject_Mesh::GetObjectParameters() const
{
    ObjectParameters p;
    p.mInverseWorldMatrix = mInverseWorldMatrix;
    p.mPrevWorldMatrix = mPrevWorldMatrix;
    p.mBrushScale = mBrushScale;
    p.mBrushNearDetailBias = mBrushNearDetailBias;
    p.mBrushFarDetailBias = mBrushFarDetailBias;
    p.mbBrushForceEnable = mbBrushForceEnable;
    p.mbBrushScaleByVertex = mbBrushScaleByVertex;
    p.mbRecieveShadowsDoublesided = mbRecieveShadowsDoublesided;
    return p;
}

void RenderObject_Mesh::Render(const RenderObjectViews& views, void* context)
{
    RenderFrame* pFrame = static_cast<RenderFrame*>(context);
    if (!mbDraw || views.mCount <= 0 || !pFrame || !pFrame->GetHeap())
        return;
    const auto start = std::chrono::steady_clock::now();
    PrepareToDraw();
    if (mMeshInstanceList.GetSize() == 0 &&
        (mBaseMeshInstance.mhD3DMesh.IsEmpty() || !mBaseMeshInstance.mhD3DMesh.GetObject()))
        return;
    Transform world;
    if (mpAgent && mpAgent->mpNode)
        world = mpAgent->mpNode->GetGlobalTransform();
    ApplyBoneAttachment(world);
    UpdateWorldTransform(world);
    // Skinning: the pose and skinned box once per engine frame (only moved with the root bone
    // while no camera saw the object); culling then uses the root bone's matrix too.
    SkeletonInstance* pSkeleton = GetSkeletonInstance();
    if (pSkeleton && FrameClock::GetFrameNumber() != mLastSkeletonFrame)
        UpdateSkinnedBounds(pSkeleton, !mbSeenByCamera, false);
    const Matrix4 objectMatrix = SkinnedObjectMatrix(pSkeleton);

    // The views the object is visible in: the few of a usual frame on the stack (each record
    // made where it is kept), more in a temporary buffer of this Render.
    constexpr int32_t kLocalRecords = 8;
    alignas(ViewRecord) unsigned char localRecords[kLocalRecords * sizeof(ViewRecord)];
    ScratchBuffer recordBuffer;
    ViewRecord* const records = views.mCount <= kLocalRecords ? reinterpret_cast<ViewRecord*>(localRecords)
                                                              : AllocateViewRecords(recordBuffer, views.mCount);
    if (!records)
        return;
    int32_t recordCount = 0;
    const Vector3 worldCentre = mBoundingSphere.mCenter * mWorldMatrix;
    Camera* lastMainCamera = nullptr;
    int32_t lastMainView = -1;
    Camera* nearestCamera = nullptr;
    float nearestDepth = 0.0f;
    LinearHeap& frameHeap = *pFrame->GetHeap();
    const uint32_t clearedFlags =
        (mbFXColorActive ? 0u : kDynamicColorCorrection) | (mbLightEnvReflectionEnable ? 0u : kDynamicSpecularEnvironment);
    // Fog: the scene's switch and range, or the object's own when it overrides them and one of
    // its values differs (then each view gets a fog block of its own).
    bool fogEnabled = false;
    float fogNear = 0.0f;
    bool fogOverride = false;
    if (const Scene* pAgentScene = mpScene.Get())
    {
        const SceneSettings& settings = pAgentScene->mSettings;
        const FogKeys& keys = GetFogKeys();
        fogEnabled = settings.GetBool(keys.mpEnabled);
        fogNear = settings.GetFloat(keys.mpNear);
        fogOverride = mbFogOverride && (mbFogEnabled != fogEnabled || mFogNearPlane != fogNear ||
                                        mFogFarPlane != settings.GetFloat(keys.mpFar));
    }
    if (fogOverride)
    {
        fogEnabled = mbFogEnabled;
        fogNear = mFogNearPlane;
    }
    // The object's own group: its block of constants, uploaded below when they changed.
    R3EffectParameterGroup* pObjectGroup = R3EffectParameterGroup::CreateSingle(frameHeap, kObjectParameters);
    if (pObjectGroup)
        pObjectGroup->BindBuffer(kObjectParameters, mpParameterBuffer, 0);
    // Views of one camera (a viewport showing the scene's camera again) cull alike: the first
    // one's verdict serves the others (the record it made, or -2 when it culled the object).
    struct CameraCull
    {
        const Camera* mpCamera;
        int32_t mRecord;
    };
    CameraCull culled[4];
    int32_t culledCount = 0;
    for (int32_t v = 0; v < views.mCount; ++v)
    {
        RenderView* pView = views.Get(v);
        if (!pView)
            continue;
        Camera* pCamera = pView->mDesc.mpCamera;
        const bool main = pView->mDesc.mViewClass == 0;
        // A view that culls the object leaves its slot to the next one.
        ViewRecord& record = *new (records + recordCount) ViewRecord();
        record.mpView = pView;
        if (pCamera)
            record.mDepth = -(worldCentre * pCamera->GetViewMatrix()).z;
        // The nearest main camera, seen or not; ties keep the first.
        if (main && pCamera && (!nearestCamera || record.mDepth < nearestDepth))
        {
            nearestCamera = pCamera;
            nearestDepth = record.mDepth;
        }
        record.mbCull = mbCulling && pView->mDesc.mCull != 0 && pCamera;
        if (record.mbCull)
        {
            const CameraCull* pSeen =
                std::find_if(culled, culled + culledCount, [pCamera](const CameraCull& c) { return c.mpCamera == pCamera; });
            if (pSeen != culled + culledCount)
            {
                if (pSeen->mRecord < 0)
                    continue;
                record.mFrustum = records[pSeen->mRecord].mFrustum;
                record.mCullSource = pSeen->mRecord;
            }
            else
            {
                record.mFrustum = PlanesToObject(pCamera->GetFrustum(), objectMatrix);
                const bool outside = RenderObject_MeshViewCulled(record.mFrustum.mPlanes, mBoundingSphere, mBoundingBox, mMaxScale);
                if (culledCount < 4)
                    culled[culledCount++] = {pCamera, outside ? -2 : recordCount};
                if (outside)
                    continue;
            }
        }
        record.mPassFlags = pView->mFlags & ~clearedFlags;
        if (fogEnabled && mBoundingSphere.mRadius + record.mDepth >= fogNear)
            record.mPassFlags |= kDynamicFog;
        // Most objects neither face the camera nor override the fog: no view group to make.
        if (fogOverride || mbCameraFacing)
            record.mpViewGroup = MakeViewGroup(frameHeap, *pView, fogOverride);
        // The record's list is empty: the object's group is its head.
        record.mParameters.mpHead = pObjectGroup;
        if (record.mpViewGroup)
            record.mParameters.PushFront(frameHeap, record.mpViewGroup);
        ++recordCount;
        if (main)
        {
            lastMainCamera = pCamera;
            lastMainView = recordCount - 1;
        }
    }
    // Texture detail for the nearest main camera, unless full textures are forced.
    const bool forceFull = RenderDevice::GetRenderPrefs().mbForceLoadFullTextures;
    if (!forceFull && nearestCamera)
        RequestTextureDetail(pFrame, recordCount > 0, nearestCamera);
    if (recordCount == 0)
    {
        mbSeenByCamera = false;
        return;
    }
    const bool wasSeen = mbSeenByCamera;
    mbSeenByCamera = std::any_of(records, records + recordCount, [](const ViewRecord& r) { return r.mpView->mDesc.mViewClass != 1; });
    // Seen again after frames of root-motion-only updates: a full update now.
    if (mbSeenByCamera && !wasSeen && pSkeleton)
        UpdateSkinnedBounds(pSkeleton, false, true);
    const int32_t quality = RenderQuality::GetCurQualityLevel();
    if (quality != mQualityLevel)
    {
        SetRenderDirty(0xFF);
        mQualityLevel = quality;
        // The lights are chosen afresh, without the first lane's hold on its light.
        for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
            mLightGroupInstances[i].Reset();
    }

    DrawInfo info;
    info.mbLinearDepth = !RenderQuality::Exists() || RenderQuality::IsFeatureEnabled(8);
    info.mpScene = mpScene.Get();
    info.mpEffectCache = R3EffectCache::Get();
    info.mProgramQuality = std::max(0, quality);
    info.mbRecording = R3EffectPreloadRecorder::IsRecording();
    // Motion blur and camera cuts: a new camera, or one that jumped, suppresses blur for 40 frames.
    if (lastMainView >= 0 && (records[lastMainView].mpView->mKindMask & (1u << 9)) && mbMotionBlurEnabled &&
        lastMainCamera)
    {
        if (RenderObject_MeshCameraCut(*lastMainCamera, mDrawReference.Get()))
            mDrawCounter = 40;
        info.mbMotionBlur = lastMainCamera->mbFXMotionBlurEnabled;
        if (mDrawCounter > 0)
        {
            --mDrawCounter;
            info.mbMotionBlur = false;
        }
    }

    // The meshes drawn this frame keep their buffers.
    const uint32_t stamp = uint32_t(pFrame->GetFrameNumber());
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        if (!instance.mbVisible || instance.mhD3DMesh.IsEmpty())
            continue;
        if (D3DMesh* pMesh = instance.mhD3DMesh.GetObject())
        {
            instance.mhD3DMesh.GetHandleObjectInfo()->mLastUsedFrame = ResourceClock::GetFrameNumber();
            pMesh->StampBuffers(stamp);
        }
    }
    TouchTextures(pFrame, forceFull, lastMainView < 0);
    // The object's constants go up only when they changed.
    if ((mRenderDirty & 0x01) && mpParameterBuffer)
        if (RenderFrameUpdateList* pUpdates = pFrame->GetUpdates())
        {
            float block[32] = {};
            FillObjectBuffer(block, Matrix4::MakeScale(mScale.x, mScale.y, mScale.z) * mWorldMatrix, GetObjectParameters());
            if (void* staging = pUpdates->ReserveParameterCopy(mpParameterBuffer, 0, kObjectUploadBytes, kObjectParameters))
                std::memcpy(staging, block, size_t(kObjectUploadBytes));
        }
    if (mRenderDirty & 0x40)
        RebuildLightGroupBounds();
    if (Scene* pScene = mpScene.Get())
        pScene->UpdateShadowLayers();
    if (mShadowReceiveGroupName != Symbol())
        info.mShadowReceive = mShadowReceiveLightGroup.Get() ? float(mShadowReceiveLightGroup.Get()->mShadowMask) : 0.0f;
    const bool vertexLighting = mbVertexLightingStreams;
    if (mbLightEnvEnable)
        UpdateLightEnvironment(mpScene.Get());
    const bool evaluated = UpdateLightGroupInstances(pFrame, mbLightEnvEnable);
    if (vertexLighting)
        UpdateVertexLightingStreams();
    if (evaluated || mRenderDirty != 0)
        PropagateDirtyBits();
    R3RenderResource::SetLastUsedFrame(mpParameterBuffer, stamp);
    mLastDrawCallCount = 0;
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
        DrawMeshInstance(pFrame, GetMeshInstance(m), info, records, recordCount, pSkeleton);
    if (evaluated)
        for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
            mLightGroupInstances[i].mState = 0;
    ClearAllRenderDirty();
    mPrevWorldMatrix = mWorldMatrix;
    if (lastMainCamera)
        mDrawReference = lastMainCamera;
    AddMeshRenderTime(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count());
}

void RenderObject_Mesh::BuildVertexArrays(MeshInstance& instance, D3DMesh& mesh)
{
    instance.DropVertexArrays();
    // The mesh's own buffers are drawn through the mesh's shared arrays; only arrays with a
    // stream of this instance (animated vertices, vertex lighting) are the instance's.
    R3VertexArray* pMain = mesh.GetSharedVertexArray(D3DMesh::eSharedArray_Main);
    instance.mVertexArrays[0] = pMain;
    instance.mVertexArrays[1] = mesh.GetSharedVertexArray(D3DMesh::eSharedArray_WithoutColor);
    instance.mVertexArrays[5] = mesh.GetSharedVertexArray(D3DMesh::eSharedArray_WithoutIndices);
    auto own = [&](int32_t index, R3VertexArray* pArray) {
        instance.mVertexArrays[index] = pArray;
        instance.mOwnedArrays |= uint8_t(1u << index);
        return pArray;
    };
    if (pMain && (instance.mpAnimatedPositions || instance.mpAnimatedNormals))
    {
        R3VertexArray* pAnimated = own(2, new R3VertexArray(*pMain));
        if (instance.mpAnimatedPositions)
            pAnimated->SetVertexBuffer(instance.mpAnimatedPositions);
        if (instance.mpAnimatedNormals)
            pAnimated->SetVertexBuffer(instance.mpAnimatedNormals);
        // Zero vertex alpha under constant alpha: the same streams without the colour, whose
        // missing attribute reads as alpha 1.
        if (instance.mVertexArrays[1])
        {
            R3VertexArray* pWithout = own(3, new R3VertexArray(*pAnimated));
            pWithout->mpVertexBuffers[eVertexAttribute_Color0] = nullptr;
            pWithout->ClearProgramData();
        }
    }
    if (pMain && instance.mpVertexLightingStream)
        own(4, new R3VertexArray(*pMain))->SetVertexBuffer(instance.mpVertexLightingStream);
    if (!instance.mbMeshCallback)
    {
        struct MeshChanged final : FunctionBase
        {
            explicit MeshChanged(MeshInstance* p) : mpInstance(p) {}
            bool IsEqual(const FunctionBase* other) const override
            {
                const auto* o = dynamic_cast<const MeshChanged*>(other);
                return o && o->mpInstance == mpInstance;
            }
            void* GetTarget() const override { return mpInstance; }
            void Call(void* value, MetaClassDescription*) override { mpInstance->OnMeshChanged(static_cast<D3DMesh*>(value)); }
            using FunctionBase::Call;
            MeshInstance* mpInstance;
        };
        mesh.GetChangeCallbacks().Add(new MeshChanged(&instance));
        instance.mbMeshCallback = true;
    }
    instance.mbVertexArraysDirty = false;
}

void RenderObject_Mesh::DrawMeshInstance(RenderFrame* pFrame, MeshInstance& instance, const DrawInfo& info,
                                         ViewRecord* records, int32_t count, SkeletonInstance* pSkeleton)
{
    if (!instance.mbVisible || !instance.mbBuilt || instance.mhD3DMesh.IsEmpty())
        return;
    D3DMesh* pMesh = instance.mhD3DMesh.GetObject();
    if (!pMesh)
        return;
    if (instance.mbVertexArraysDirty)
        BuildVertexArrays(instance, *pMesh);
    // Buffers built or loaded on this thread reach the device through the frame's uploads.
    if (RenderFrameUpdateList* pUpdates = pFrame->GetUpdates())
    {
        if (R3IndexBuffer* pIndices = pMesh->GetIndexBuffer(); pIndices && pIndices->HasCPUData())
            pUpdates->RecordIndexBufferUpload(pIndices);
        for (int32_t s = 0; s < D3DMesh::eStream_Count; ++s)
            if (R3VertexBuffer* pStream = pMesh->GetStream(s); pStream && pStream->HasCPUData())
                pUpdates->RecordVertexBufferUpload(pStream);
        if (instance.mpVertexLightingStream && instance.mpVertexLightingStream->HasCPUData())
            pUpdates->RecordVertexBufferUpload(instance.mpVertexLightingStream);
    }
    pMesh->SetShaderQuality(RenderQuality::GetShaderTier(mQualityLevel));
    PaletteGroups palettes;
    if (instance.mbDeformable)
    {
        ApplyVertexAnimation(instance);
        if (pSkeleton && pMesh->mSkinningData.GetSize() == 0)
        {
            BindSkeleton(instance, HandleBase(pSkeleton->mhSkeleton.GetHandleObjectInfo()), pSkeleton->mpSkeleton);
            palettes.mpBones = BuildBonePaletteParameters(*pFrame->GetHeap(), instance, *pMesh, *pSkeleton, palettes.mBoneCount);
        }
        palettes.mpLocal = BuildLocalTransformParameters(*pFrame->GetHeap(), *pMesh, records, count, palettes.mLocalCount);
    }
    const uint32_t stamp = uint32_t(pFrame->GetFrameNumber());
    for (R3RenderResource* pResource : {static_cast<R3RenderResource*>(instance.mpAnimatedPositions),
                                        static_cast<R3RenderResource*>(instance.mpAnimatedNormals),
                                        static_cast<R3RenderResource*>(instance.mpVertexLightingStream)})
        MarkUsed(pResource, stamp);
    for (R3VertexArray* pArray : instance.mVertexArrays)
        MarkUsed(pArray, stamp);
    for (int32_t i = 0; i < pMesh->mTriangleSets.GetSize() && i < instance.mTriangleSets.GetSize(); ++i)
        DrawTriangleSet(pFrame, instance, *pMesh, i, info, records, count, palettes);
}

bool RenderObject_Mesh::DrawTriangleSet(RenderFrame* pFrame, MeshInstance& instance, D3DMesh& mesh, int32_t index,
                                        const DrawInfo& info, ViewRecord* records, int32_t count,
                                        const PaletteGroups& palettes)
{
    const D3DMesh::TriangleSet& S = mesh.mTriangleSets[index];
    TriangleSetInstance& T = instance.mTriangleSets[index];
    // A set whose ranges the load found outside the mesh is never handed to the device.
    if (S.mbRangeInvalid)
        return false;
    const uint32_t flags = S.mFlags.mFlags;
    const bool softDepth = (flags & kRenderObject_MeshDrawFlagSoftDepthTest) && !mbRenderAfterPostEffects;
    const float a = mAlphaStreamValue * mAlphaMultiply;
    const bool constantAlphaInUse = mbConstantAlpha && a >= 0.0f && a < 1.0f;
    const bool needsBlending = softDepth || constantAlphaInUse;
    bool alphaDepthWrite;
    if (mbConstantAlpha && mbZ3DAlpha && mbZWrite && (a == 0.0f || a == 1.0f))
        alphaDepthWrite = true;
    else
        alphaDepthWrite = mbForceAsAlpha ? mbZWrite : mbZWriteAlpha;
    const int32_t diffuseIndex = S.mTxIndex[0];
    if (diffuseIndex < 0 || diffuseIndex >= instance.mTextureIndices[0].GetSize())
        return false;

    // Per-view culling of the set's sphere.
    uint32_t cullMask = 0;
    if (!(mesh.mFlags.mFlags & D3DMesh::eDeformable) && mbCulling)
    {
        const Vector3 centre = S.mBoundingSphere.mCenter * mMaxScale;
        const float radius = S.mBoundingSphere.mRadius * mMaxScale;
        int32_t outside = 0;
        for (int32_t v = 0; v < count; ++v)
            if (records[v].mbCull && (records[v].mCullSource >= 0 ? (cullMask >> records[v].mCullSource) & 1u
                                                                  : SphereOutside(records[v].mFrustum.mPlanes, centre, radius)))
            {
                cullMask |= 1u << v;
                ++outside;
            }
        if (count > 0 && outside == count)
            return false;
    }
    const int32_t textureIndex = instance.mTextureIndices[0][diffuseIndex];
    if (textureIndex < 0 || textureIndex >= mTextureInstances[0].GetSize())
        return false;
    TextureInstance& D = mTextureInstances[0][textureIndex];
    if (D.mbHidden)
        return false;
    R3Texture* pDiffuse = D.GetTexture();
    const int32_t textureAlphaMode = pDiffuse ? pDiffuse->mAlphaMode : 0;
    const float product = mScale.x * mScale.y * mScale.z * D.mRenderScale.x * D.mRenderScale.y * D.mRenderScale.z;
    const bool mirrored = product < 0.0f;
    const int32_t alphaMode = D.mAlphaMode >= 0 ? D.mAlphaMode : S.mAlphaMode;
    const float alphaRef = D.mAlphaRef >= 0.0f ? D.mAlphaRef : mSortedAlphaRef;
    const float glow = D.mGlowIntensity >= 0.0f ? D.mGlowIntensity : S.mGlowIntensity;
    int32_t blend = R3BlendMode::Resolve(alphaMode, needsBlending);
    const bool alpha = !(blend == BlendMode::eNormal || blend == BlendMode::eAlphaTest) || mbConstantAlpha || mbForceAsAlpha;
    if (!needsBlending && !(flags & kFlagVertexAlpha) && textureAlphaMode == 0 &&
        (blend == BlendMode::eAlpha || blend == BlendMode::eAlphaAlphaTest || blend == BlendMode::eAlphaTest))
        blend = BlendMode::eNormal;
    const bool alpha3D = mbZ3DAlpha && !(flags & kFlagOverride3DAlpha) && alpha && !alphaDepthWrite;
    T.mbAlpha = alpha;
    T.mBlendMode = blend;

    // Render state (rebuilt when its inputs changed).
    if (T.mDirty & 0x10)
    {
        R3RenderStateBlock::InitializeFieldTable();
        T.mRenderState = R3RenderStateBlock::GetDefault();
        // The set keeps the features of its blend mode (and of the linear depth it writes itself).
        // They are those of the blend mode of the moment: bits kept from an earlier mode would
        // draw an opaque set with alpha testing or blending.
        T.mFeatures &= ~(kDynamicAlphaTest | kDynamicAlphaBlend | kDynamicLinearDepthBlend);
        R3RenderStateBlock::AddBlendModeFlags(blend, T.mFeatures);
        if ((T.mFeatures & kDynamicAlphaBlend) && mbForceLinearDepthWrite && RenderDevice::HasCapability(15))
            T.mFeatures |= kDynamicLinearDepthBlend;
        T.mRenderState.SetField(kStateDepthTest, mbZTest ? 1u : 0u);
        T.mRenderState.SetField(kStateDepthFunc, uint32_t(std::max(0, mZFunc.mZTestType - 1)));
        const bool doubleSided = (flags & kFlagDoubleSided) && !(flags & kRenderObject_MeshDrawFlagToonRendering);
        T.mRenderState.SetField(kStateCull, doubleSided ? 0u : (mirrored ? 2u : 1u));
        R3RenderStateBlock::SetBlendMode(T.mRenderState, blend, true);
        const bool blended = blend == 1 || blend == 2 || blend == 8 || blend == 9 || blend == 10;
        T.mRenderState.SetField(kStateColorWrite, blended && !mbForceLinearDepthWrite ? 7u : 15u);
        if (blend == 2 || blend == 3 || blend == 4 || (blend >= 10 && blend <= 14))
            T.mRenderState.SetField(kStateAlphaRef, uint32_t(std::clamp(alphaRef, 0.0f, 1.0f) * 255.0f));
        // Stencil: a mask test without a mask write tests the mask bit.
        if (mRenderMaskTest != 1 && mRenderMaskWrite == 1)
        {
            T.mRenderState.SetField(kStateStencil, 1);
            T.mRenderState.SetField(22, 2);
            T.mRenderState.SetField(24, 64);
            T.mRenderState.SetField(23, mRenderMaskTest == 2 ? 64u : 0u);
        }
        else
        {
            T.mRenderState.SetField(kStateStencil, 0);
            T.mRenderState.SetField(22, 7);
        }
        T.mDirty &= ~0x10u;
    }

    // The triangle set's blocks: material and texture (and outline) rebuilt when their inputs
    // changed, shared with every set of equal values; its samplers in its own entries.
    LinearHeap& heap = *pFrame->GetHeap();
    RenderFrameUpdateList* pUpdates = pFrame->GetUpdates();
    const uint32_t stamp = uint32_t(pFrame->GetFrameNumber());
    const bool outline = (flags & kRenderObject_MeshDrawFlagHasToonOutline) && (flags & kRenderObject_MeshDrawFlagNewToonOutline);
    const bool gamma = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    // The texture instance of a kind the set uses (null when it has none).
    auto instanceOf = [&](int32_t kind) -> TextureInstance* {
        const int32_t i = S.mTxIndex[kind];
        if (i < 0 || i >= instance.mTextureIndices[kind].GetSize())
            return nullptr;
        const int32_t t = instance.mTextureIndices[kind][i];
        return t >= 0 && t < mTextureInstances[kind].GetSize() ? &mTextureInstances[kind][t] : nullptr;
    };
    if ((T.mDirty & 0x02) && pUpdates)
    {
        auto linear = [gamma](Color c) {
            if (gamma)
                c.GammaToLinear();
            return c;
        };
        TextureInstance* pNormal = instanceOf(2);
        TextureInstance* pDetail = instanceOf(4);
        TextureInstance* pDetailNormal = instanceOf(5);
        TextureInstance* pEmissive = instanceOf(11);
        TextureInstance* pCartoon = instanceOf(8);
        TextureInstance* pLightMap = instanceOf(1);
        const Color setDiffuse = linear(S.mDiffuseColor);
        const Color objectDiffuse = linear(mDiffuseColor);
        const Color lightDiffuse = linear(D.mLightColorDiffuse);
        const float intensity = D.mLightIntensity * D.mLightIntensityDiffuse;
        // The three colours multiplied together first, then the intensity.
        const Color diffuse(intensity * (setDiffuse.r * objectDiffuse.r * lightDiffuse.r),
                            intensity * (setDiffuse.g * objectDiffuse.g * lightDiffuse.g),
                            intensity * (setDiffuse.b * objectDiffuse.b * lightDiffuse.b), 1.0f);
        auto times = [](const Color& x, const Color& y) { return Color(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a); };
        Color specular = times(linear(mSpecularColor), linear(D.mLightColorSpecular));
        if (S.mTxIndex[6] < 0)
            specular = times(specular, linear(S.mSpecularColor));
        const float specularIntensity = mSpecularIntensity * D.mLightIntensitySpecular * D.mLightIntensity * S.mfReflectivity;
        const Color emission = linear(Color(mConstantEmission.r, mConstantEmission.g, mConstantEmission.b, 1.0f));
        const Color ambient = linear(S.mAmbientColor);
        R3MaterialRecord material;
        float* m = material.mValues;
        m[0] = (flags & kFlagVertexColorSubtract) ? -1.0f : 1.0f;
        m[3] = S.mfBumpHeight * (pNormal ? pNormal->mBumpScale : 1.0f);
        m[4] = diffuse.r;
        m[5] = diffuse.g;
        m[6] = diffuse.b;
        m[7] = D.mAlpha * (mbConstantAlpha ? a : 1.0f);
        m[8] = emission.r + ambient.r;
        m[9] = emission.g + ambient.g;
        m[10] = emission.b + ambient.b;
        m[11] = mConstantEmission.a;
        R3Texture* pLightMapTexture = pLightMap ? pLightMap->GetTexture() : nullptr;
        m[12] = pLightMapTexture ? pLightMapTexture->mHDRLightmapScale : 0.0f;
        m[16] = specular.r;
        m[17] = specular.g;
        m[18] = specular.b;
        m[19] = specularIntensity;
        const bool noSpecularTerms = (S.mFeatures & (uint64_t(1) << 13)) != 0;
        for (int32_t k = 0; k < 3; ++k)
            m[20 + k] = noSpecularTerms ? 0.0f : T.mSpecularTerms[k];
        m[23] = D.mGloss;
        m[24] = S.mSpecularOnAlpha;
        R3Texture* pNormalTexture = pNormal ? pNormal->GetTexture() : nullptr;
        m[25] = pNormalTexture ? pNormalTexture->mSpecularGlossExponent : 0.0f;
        if (pCartoon)
        {
            R3Texture* pGradient = pCartoon->GetTexture();
            m[26] = pGradient ? pGradient->mToonGradientCutoff : 0.0f;
        }
        else
            m[26] = (flags & kRenderObject_MeshDrawFlagToonRendering) && S.mToonShades != 0 ? 1.0f / float(S.mToonShades) + 1.0f / 256.0f : 0.0f;
        m[27] = D.mSoftDepthOpacity;
        m[28] = glow;
        m[29] = mRimBumpScale;
        m[30] = pEmissive ? pEmissive->mLightIntensityEmissive : 0.0f;
        m[31] = alphaRef;
        m[32] = pDetail ? pDetail->mAlpha : 0.0f;
        m[33] = S.mReceiveShadowIntensity >= 0.0f ? S.mReceiveShadowIntensity : mRecShadowsIntensity;
        m[34] = mAmbientOcclusion;
        m[35] = mAmbientOcclusionFalloff;
        (void)pDetailNormal;
        if (R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(kMaterialBuffer))
            pCache->Acquire(T.mMaterialBlock, T.mParameters, *pUpdates, material.mValues);
        // The features the set may use: the first four go with black colours and rim light.
        uint32_t mask = (1u << 18) - 1u;
        auto black = [](const Color& c) { return c.r < 1e-6f && c.g < 1e-6f && c.b < 1e-6f; };
        if (black(diffuse))
            mask &= ~0x5u;
        if (specularIntensity < 1e-6f || black(specular))
            mask &= ~0xAu;
        if (!D.mbLightEnableRim || (flags & 0x8000000u))
            mask &= ~0x8u;
        T.mFeatureMask = mask;
        if (outline)
            if (R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(kOutlineBuffer))
            {
                const Color& colour = mbOverrideToonOutlineColor ? mToonOutlineColor : S.mToonOutlineColor;
                const Color& invert = S.mToonOutlineInvertColor;
                const float block[11] = {colour.r, colour.g, colour.b, colour.a, invert.r, invert.g, invert.b, invert.a,
                                         S.mToonMinZConstOutlineSize, S.mToonMaxZConstOutlineSize, S.mToonOutlineSize * 0.5f};
                pCache->Acquire(T.mOutlineBlock, T.mParameters, *pUpdates, block);
            }
        T.mDirty &= ~0x02u;
    }
    if ((T.mDirty & 0x04) && pUpdates)
    {
        float values[13];
        float texture[24];
        InitBufferTexture(texture);
        // Matrix 1 (the detail map) is all zero without a detail texture.
        std::fill(texture + 6, texture + 12, 0.0f);
        std::copy(D.GetTransformValues(), D.GetTransformValues() + 13, values);
        values[2] *= mesh.mDiffuseScale.x;
        values[3] *= mesh.mDiffuseScale.y;
        MakeTextureTransform(values, pDiffuse ? pDiffuse->mUVOffset : Vector2(0, 0), pDiffuse ? pDiffuse->mUVScale : Vector2(1, 1),
                             texture);
        if (TextureInstance* pDetail = instanceOf(4))
        {
            std::copy(pDetail->GetTransformValues(), pDetail->GetTransformValues() + 13, values);
            values[2] *= mesh.mDetailScale.x;
            values[3] *= mesh.mDetailScale.y;
            R3Texture* pDetailTexture = pDetail->GetTexture();
            MakeTextureTransform(values, pDetailTexture ? pDetailTexture->mUVOffset : Vector2(0, 0),
                                 pDetailTexture ? pDetailTexture->mUVScale : Vector2(0, 0), texture + 6);
        }
        // Light-map and static-shadow-map placement: the texture's region and the mesh's scale.
        auto placement = [&](int32_t kind, const Vector2& meshScale, float* out) {
            TextureInstance* pInstance = instanceOf(kind);
            if (!pInstance)
                return;
            R3Texture* pTexture = pInstance->GetTexture();
            out[0] = pTexture ? pTexture->mUVOffset.x : 0.0f;
            out[1] = pTexture ? pTexture->mUVOffset.y : 0.0f;
            out[2] = meshScale.x * (pTexture ? pTexture->mUVScale.x : 1.0f);
            out[3] = meshScale.y * (pTexture ? pTexture->mUVScale.y : 1.0f);
        };
        placement(1, mesh.mLightMapScale, texture + 12);
        placement(10, mesh.mShadowMapScale, texture + 16);
        texture[20] = mesh.mScaledUVScale.x;
        texture[21] = mesh.mScaledUVScale.y;
        texture[22] = pDiffuse ? float(pDiffuse->mWidth) : 0.0f;
        texture[23] = pDiffuse ? float(pDiffuse->mHeight) : 0.0f;
        if (R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(kTextureBuffer))
            pCache->Acquire(T.mTextureBlock, T.mParameters, *pUpdates, texture);
        // Samplers: every texture of the set that has pixels; a missing or empty one stays unbound.
        for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        {
            const int32_t sampler = kSamplerOfKind[kind];
            if (sampler < 0 || S.mTxIndex[kind] < 0)
                continue;
            TextureInstance* pInstance = instanceOf(kind);
            R3Texture* pTexture = pInstance ? (kind == 0 ? pDiffuse : pInstance->GetTexture()) : nullptr;
            T.mParameters.SetTexture(sampler, pTexture && !pTexture->IsEmpty() ? pTexture : nullptr);
        }
        T.mDirty &= ~0x04u;
    }
    if (pDiffuse)
        R3Texture::RecordUse(pDiffuse, 2, 0.0f, pUpdates);
    // Every draw of the set reads its entries from this frame's copy.
    R3EffectParameterGroup* pSetGroup = T.mParameters.GetCount() ? T.mParameters.CopyTo(heap) : nullptr;
    if (pSetGroup)
        pSetGroup->TouchResources(stamp);
    // Skinned sets take their palette's bones; otherwise a set on a local-transform palette
    // takes that palette's matrices of the view it is drawn in.
    const bool skinned = (S.mFeatures & (uint64_t(1) << 1)) != 0;
    const bool bonePalette = skinned && S.mBonePaletteIndex >= 0 && S.mBonePaletteIndex < palettes.mBoneCount;
    R3EffectParameterGroup* pBoneGroup = bonePalette ? palettes.mpBones[S.mBonePaletteIndex].mpHead : nullptr;
    const int32_t localPalette = skinned && !bonePalette && S.mLocalTransformPaletteIndex >= 0 &&
                                         S.mLocalTransformPaletteIndex < palettes.mLocalCount
                                     ? S.mLocalTransformPaletteIndex
                                     : -1;

    // Geometry (the vertex array the set's draws use, for the opaque sort key too); each draw
    // is made from it.
    DrawCall geometry;
    SetDrawGeometry(geometry, instance, mesh, S);
    R3VertexArray* pArray = geometry.mpVertexArray;
    // From the set's light group: its light features (what its block needs; the lightmapped
    // block's for a set with a light map), and the shadow receiving value, the stencil bits of
    // the shadow layer the set receives in (the object's receive group, else the set's own).
    int32_t shadowReceive = 0;
    uint32_t lightFeatures = 0;
    if (T.mLightGroupInstance >= 0 && T.mLightGroupInstance < mLightGroupInstances.GetSize())
    {
        const LightGroupInstance& L = mLightGroupInstances[T.mLightGroupInstance];
        lightFeatures = S.mTxIndex[1] >= 0 ? L.mLightmapFeatures : L.mFeatures;
        if (!mbRenderAfterPostEffects && (mbRecieveShadowsDecal || mbReceiveShadowsNew))
        {
            const LightGroup* pGroup = L.mpLightGroup;
            shadowReceive = info.mShadowReceive >= 0.0f ? int32_t(info.mShadowReceive) : pGroup ? int32_t(pGroup->mShadowMask) : 0;
        }
    }
    const uint32_t setFeatures = (T.mFeatures | lightFeatures) & T.mFeatureMask;
    const int32_t sortClass = alpha ? 2 : (blend == 0 ? 0 : ((blend >= 2 && blend <= 4) || (blend >= 10 && blend <= 14)) ? 1 : 2);

    for (int32_t v = 0; v < count; ++v)
    {
        if (cullMask & (1u << v))
            continue;
        RenderView* V = records[v].mpView;
        const uint32_t K = V->mKindMask;
        const bool mainView = V->mDesc.mViewClass == 0;
        const float depth = records[v].mDepth;
        // In the simple chain opaque sets go far to near by the far end of the object's sphere
        // (a wide floor before what stands on it): the batching key orders by vertex-array
        // address, which would let the heap decide between equal depths.
        const float farEnd = depth + mBoundingSphere.mRadius * mMaxScale;
        // A view of the simple pass chain has only its kind-12 "Scene" pass, which clears depth
        // and stencil: the main draw goes there with the object's own depth states, so that the
        // parts of one figure hide each other by depth and not by the order of its triangles.
        const bool simpleChain = !(K & 0x58u) && PassOfKind(V, 12);
        const bool prePass = !simpleChain && (K & 1u) && mbZWrite && !alpha && !mbRenderAfterPostEffects && !mbRecieveShadowsDecal;
        const bool mainWritesDepth = prePass ? false : (alpha ? alphaDepthWrite : mbZWrite);
        // Shadows in this view: the set receives (R), the view is a main one, and its depth is
        // known where the shadow is applied. Such draws go to "Main_Shadows" with VAR_SHADOW,
        // reading the occlusion target where the deferred lights wrote it.
        const bool shadowsHere = !simpleChain && shadowReceive > 0 && mainView &&
                                 (prePass || mainWritesDepth || mbRecieveShadowsDecal);
        const int32_t mainKind = simpleChain ? 12 : mbRenderAfterPostEffects ? 6 : shadowsHere ? 3 : (alpha ? 5 : 4);
        // After a pre-pass the depth already holds what the alpha test would cut.
        const uint32_t mainDynamic =
            (records[v].mPassFlags | setFeatures | (shadowsHere ? kDynamicShadow : 0u)) & ~(prePass ? kDynamicAlphaTest : 0u);
        R3EffectParameterGroup* pOcclusionGroup = nullptr;
        if (shadowsHere && V->mbReadsOcclusion)
        {
            // One group per view serves every draw that reads the target; each still counts its use.
            if (!V->mpOcclusionGroup)
            {
                R3EffectParameterMask sampler;
                sampler.Set(kOcclusionSampler);
                if ((V->mpOcclusionGroup = R3EffectParameterGroup::Create(heap, sampler)) != nullptr)
                    V->mpOcclusionGroup->SetTextureHandle(kOcclusionSampler, kOcclusionTarget);
            }
            if ((pOcclusionGroup = V->mpOcclusionGroup) != nullptr)
                if (RenderTargetUsage* pUsage = pFrame->GetBuildUsage())
                    V->AddTargetReference(*pUsage, kOcclusionTarget);
        }
        const uint64_t staticFeatures = S.mFeatures;
        // A texture that shows a scene: main views sample this frame's picture of it (and so
        // enable its view); its use is counted so the target lives until this view ran.
        R3EffectParameterGroup* pTargetGroup = nullptr;
        if (D.mpRenderTexture && mainView)
        {
            const int32_t target = D.mpRenderTexture->Use();
            R3EffectParameterMask sampler;
            sampler.Set(kDiffuseSampler);
            if (target >= 0 && (pTargetGroup = R3EffectParameterGroup::Create(heap, sampler)) != nullptr)
            {
                pTargetGroup->SetTextureHandle(kDiffuseSampler, target);
                if (RenderTargetUsage* pUsage = pFrame->GetBuildUsage())
                    V->AddTargetReference(*pUsage, target);
            }
        }
        // The skinning matrices, the occlusion target (main pass only), the scene picture, the
        // set's entries, then the view's groups: gathered once for the view's draws.
        R3EffectParameterGroup* const front[4] = {
            pBoneGroup          ? pBoneGroup
            : localPalette >= 0 ? palettes.mpLocal[v * palettes.mLocalCount + localPalette].mpHead
                                : nullptr,
            pOcclusionGroup, pTargetGroup, pSetGroup};
        constexpr int32_t kMostGroups = 8;
        R3EffectParameterGroup* mainGroups[kMostGroups];
        R3EffectParameterGroup* otherGroups[kMostGroups];
        int32_t mainCount = 0, otherCount = 0;
        bool gathered = true;
        for (int32_t i = 0; i < 4; ++i)
            if (front[i])
            {
                mainGroups[mainCount++] = front[i];
                if (i != 1)
                    otherGroups[otherCount++] = front[i];
            }
        for (const R3EffectParameterGroupList* link = &records[v].mParameters; link && gathered; link = link->mpNext)
            if (link->mpHead)
            {
                gathered = mainCount < kMostGroups;
                if (gathered)
                {
                    mainGroups[mainCount++] = link->mpHead;
                    otherGroups[otherCount++] = link->mpHead;
                }
            }
        // Inlined where it is used: a call would spill most of the loop's values for each draw.
        auto add = [&](int32_t kind, int32_t effect, uint64_t key, const R3RenderStateBlock& state)
                       __attribute__((always_inline)) -> DrawCall* {
            RenderPass* pPass = PassOfKind(V, kind);
            if (!pPass)
                return nullptr;
            // The draw starts as the set's geometry with this key and state.
            geometry.mSortKey = key;
            geometry.mRenderState = state;
            const bool main = kind == mainKind;
            DrawCall* pDraw;
            if (gathered) [[likely]]
                pDraw = main ? pPass->NewDrawCall(geometry, mainGroups, mainCount)
                             : pPass->NewDrawCall(geometry, otherGroups, otherCount);
            else
            {
                R3EffectParameterGroup* const viewFront[4] = {front[0], main ? front[1] : nullptr, front[2], front[3]};
                pDraw = pPass->NewDrawCall(geometry, viewFront, 4, records[v].mParameters);
            }
            if (!pDraw)
                return nullptr;
            pDraw->mpProgram =
                ProgramFor(pFrame, info, effect, staticFeatures, kind == mainKind && effect == kEffectMesh ? mainDynamic : 0u, T);
            ++mLastDrawCallCount;
            return pDraw;
        };
        if (alpha3D && PassOfKind(V, mainKind))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 1);
            add(mainKind, kEffectScenePreZ, DrawSortKey::Sorted(sortClass, mRenderLayer, depth, 0), state);
        }
        else if (prePass)
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 1);
            // The pre-pass writes the stencil: the receiver bits, and the mask bit when asked.
            const bool maskWrite = mRenderMaskWrite != 1;
            state.SetField(kStateStencil, 1);
            state.SetField(21, 2);
            state.SetField(23, uint32_t(shadowReceive) + ((maskWrite ? mRenderMaskWrite == 2 : mRenderMaskTest == 2) ? 0x40u : 0u));
            state.SetField(25, maskWrite ? 127u : 63u);
            // The G-buffer form where the deferred steps read it: shadows here, brush effects, or
            // no linear depth from the device.
            const uint64_t key = DrawSortKey::Alpha(false, maskWrite, mRenderLayer, depth, nullptr);
            add(0, shadowsHere || !info.mbLinearDepth || info.BrushEffects() ? kEffectSceneGBuffer : kEffectScenePreZ, key,
                state);
            if (shadowsHere && (flags & kRenderObject_MeshDrawFlagNewToonOutline) &&
                (flags & kRenderObject_MeshDrawFlagHasToonOutline) && (flags & kDrawFlagShadowInvertDetailmap))
                add(0, kEffectSceneToonOutline2GBuffer, key, state);
        }
        // Mask draw: only the stencil mask bit, no depth.
        if (mRenderMaskWrite != 1 && (K & 3u))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 0);
            state.SetField(kStateStencil, 1);
            state.SetField(22, 7);
            state.SetField(21, 2);
            state.SetField(23, mRenderMaskWrite == 2 ? 64u : 0u);
            state.SetField(25, 64);
            add((K & 1u) ? 0 : 1, kEffectScenePreZ, DrawSortKey::Alpha(false, true, mRenderLayer, depth, nullptr), state);
        }
        if (PassOfKind(V, mainKind) && (mainWritesDepth || mbColorWrite))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, mainWritesDepth ? 1u : 0u);
            if (prePass)
            {
                state.SetField(kStateDepthFunc, 2);
                state.SetField(6, 0);
            }
            if (!mbColorWrite)
                state.SetField(kStateColorWrite, 0);
            if (!alpha && mainWritesDepth && mQualityLevel != 0)
            {
                state.SetField(kStateStencil, 1);
                state.SetField(21, 2);
                state.SetField(23, uint32_t(shadowReceive));
                state.SetField(25, 63);
            }
            const uint64_t key = alpha         ? DrawSortKey::Sorted(sortClass, mRenderLayer, depth, index + 2)
                                 : simpleChain ? DrawSortKey::Sorted(sortClass, mRenderLayer, farEnd, index + 2)
                                               : DrawSortKey::Opaque(sortClass, mRenderLayer, nullptr, pArray);
            add(mainKind, kEffectMesh, key, state);
        }
        // Linear depth of alpha sets, where the device does not write it in their own draws.
        if ((K & (1u << 11)) && alpha && mbForceLinearDepthWrite && !RenderDevice::HasCapability(15))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 0);
            state.SetField(kStateDepthTest, 1);
            state.SetField(kStateDepthFunc, 3);
            state.SetField(9, 0);
            add(11, kEffectForceLinearDepth, DrawSortKey::DepthOnly(depth), state);
        }
        // Toon outline in the main pass: alpha sets after their own draw, opaque ones first.
        if (mbColorWrite && mbRenderToonOutline && (flags & kRenderObject_MeshDrawFlagHasToonOutline) && PassOfKind(V, mainKind))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, !alpha && mbZWrite ? 1u : 0u);
            const uint64_t key = alpha         ? DrawSortKey::Sorted(sortClass, mRenderLayer, depth, 1)
                                 : simpleChain ? DrawSortKey::Sorted(0, -32768, farEnd, 1)
                                               : DrawSortKey::Opaque(0, -32768, nullptr, pArray);
            add(mainKind, (flags & kRenderObject_MeshDrawFlagNewToonOutline) ? kEffectToonOutline2 : kEffectToonOutline, key, state);
        }
        if ((K & (1u << 10)) && mbCastShadows && (flags & kFlagCastShadows))
        {
            // The caster effect writes depth only: colour writes stay off wherever the pass
            // draws (the main view's kind-10 follow-up binds the scene colour).
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateColorWrite, 0);
            state.SetField(kStateDepthWrite, 1);
            add(10, 8, DrawSortKey::DepthOnly(depth), state);
        }
        if (mbColorWrite && (glow > 0.0f || (staticFeatures & (uint64_t(1) << 4))) && (K & (1u << 8)))
            add(8, 7, DrawSortKey::DepthOnly(depth), T.mRenderState);
        if (mbColorWrite && (staticFeatures & (uint64_t(1) << 12)) && (K & (1u << 2)))
            add(2, kEffectDynamicLightMap, DrawSortKey::Opaque(sortClass, mRenderLayer, nullptr, pArray), T.mRenderState);
        if (mbColorWrite && info.mbMotionBlur && mainView && (K & (1u << 9)))
            add(9, 13, DrawSortKey::DepthOnly(depth), T.mRenderState);
    }
    return true;
}

void RenderObject_Mesh::SetDrawGeometry(DrawCall& draw, MeshInstance& instance, const D3DMesh& mesh,
                                        const D3DMesh::TriangleSet& set)
{
    // Animated vertices, else the vertex-lighting colours, else the plain streams; zero vertex
    // alpha under constant alpha takes the variant without the colour stream.
    const bool plainAlpha = (mesh.mFlags.mFlags & D3DMesh::eHasZeroVertexAlpha) && mbConstantAlpha;
    int32_t arrayIndex = plainAlpha ? 1 : 0;
    if ((set.mFlags.mFlags & 0x8) && (instance.mbPositionsAnimated || instance.mbNormalsAnimated))
        arrayIndex = plainAlpha ? 3 : 2;
    else if (mbVertexLightingStreams && instance.mpVertexLightingStream)
        arrayIndex = 4;
    if (!instance.mVertexArrays[arrayIndex])
        arrayIndex = 0;
    draw.mpVertexArray = instance.mVertexArrays[arrayIndex];
    const int32_t index = int32_t(&set - mesh.mTriangleSets.begin());
    if (index >= 0 && index < instance.mTriangleSets.GetSize())
        instance.mTriangleSets[index].mVertexArrayIndex = arrayIndex;
    draw.SetVertexRange(uint16_t(std::clamp(set.mMinVertIndex, 0, 0xFFFF)), uint16_t(std::clamp(set.mMaxVertIndex, 0, 0xFFFF)));
    if (set.mNumPrimitives > 0)
        draw.SetPrimitives(4, uint16_t(std::clamp(set.mStartIndex, 0, 0xFFFF)), uint16_t(std::clamp(set.mNumPrimitives, 0, 0xFFFF)), 1);
}

bool RenderObject_Mesh::UpdateLightGroupInstances(RenderFrame* pFrame, bool withSample)
{
    bool evaluated = false;
    Scene* pScene = mpScene.Get();
    for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
    {
        LightGroupInstance& instance = mLightGroupInstances[i];
        if (!(mRenderDirty & 0x08) && !instance.mbNeedsUpdate)
            continue;
        if (instance.mbNeedsUpdate)
        {
            if (!instance.mpLightGroup && pScene)
                if (LightGroup* pGroup = pScene->FindLightGroup(instance.mGroupName, false))
                    instance.SetLightGroup(pGroup);
            LightGroupEvaluation::Evaluate(instance, instance.mpLightGroup, mWorldTransform, mbAnyDeformable ? 1.1f : 1.0f);
            instance.mState |= 0x08;
            instance.mbNeedsUpdate = false;
            evaluated = true;
        }
        BuildLightEnvironmentParameters(instance, pFrame, withSample);
    }
    return evaluated;
}

void RenderObject_Mesh::BuildLightEnvironmentParameters(LightGroupInstance& instance, RenderFrame* pFrame, bool withSample)
{
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    if (!pUpdates || (!instance.mpParameterBuffer && !instance.mpLightmapParameterBuffer))
        return;
    // Each block goes up through the frame's update list; its features stay with the instance,
    // where the draws of its triangle sets pick their effect variant from them.
    auto upload = [&](R3EffectParameterBuffer* pBuffer, const LightEnvironment& environment, uint32_t& features) {
        if (!pBuffer)
            return;
        void* staging = pUpdates->ReserveParameterCopy(pBuffer, 0, LightGroupEvaluation::kBlockBytes, kRenderObject_MeshDrawLightParameters);
        if (!staging)
            return;
        float block[LightGroupEvaluation::kBlockFloats];
        LightGroupEvaluation::BuildLightParameters(block, features, instance, environment);
        std::memcpy(staging, block, sizeof(block));
    };
    LightEnvironment environment;
    environment.mWorld = mWorldMatrix;
    // Lightmapped geometry: no ambient and no probe light, only lights dynamic on light maps.
    LightEnvironment lightmapped = environment;
    lightmapped.mbLightmapped = true;
    upload(instance.mpLightmapParameterBuffer, lightmapped, instance.mLightmapFeatures);
    if (!instance.mpParameterBuffer)
        return;
    const bool linear = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    Color probe[9];
    if (Scene* pScene = mpScene.Get())
    {
        const SceneSettings& settings = pScene->mSettings;
        environment.mAmbient = settings.GetColor("Ambient Color");
        if (SceneLightEnvironment::GetProbeData(*pScene))
        {
            // The probe light the object took at its node, weighted by the object's reflection
            // intensity key.
            environment.mProbeTint = settings.GetColor("LightEnv Tint");
            environment.mProbeSaturation = settings.GetFloat("LightEnv Saturation");
            environment.mProbeIntensity = mLightEnvReflectionIntensity * settings.GetFloat("LightEnv Intensity");
            environment.mReflectionScale = 6.0f;
            if (withSample && mpLightEnvSample)
            {
                std::copy(std::begin(mpLightEnvSample->mColors), std::end(mpLightEnvSample->mColors), probe);
                environment.mpProbeSH = probe;
            }
        }
        if (settings.GetBool("LightEnv Reflection Enabled"))
        {
            environment.mReflectionTint = settings.GetColor("LightEnv Reflection Tint");
            environment.mReflectionIntensity = settings.GetFloat("LightEnv Reflection Intensity");
            if (const HandleBase* pTexture = settings.GetHandle("LightEnv Reflection Texture"); pTexture && !pTexture->IsEmpty())
                if (const auto* pReflection = static_cast<const R3Texture*>(pTexture->GetObject()))
                    environment.mReflectionMipCount = int32_t(pReflection->mNumMipLevels);
        }
    }
    if (linear)
    {
        environment.mAmbient.GammaToLinear();
        environment.mProbeTint.GammaToLinear();
        environment.mReflectionTint.GammaToLinear();
    }
    // The object's intensity key weighs the scene's ambient and its reflection, once linear.
    environment.mAmbient.r *= mLightEnvIntensity;
    environment.mAmbient.g *= mLightEnvIntensity;
    environment.mAmbient.b *= mLightEnvIntensity;
    environment.mReflectionIntensity *= mLightEnvIntensity;
    upload(instance.mpParameterBuffer, environment, instance.mFeatures);
}

namespace
{
// The bone or additional node of the skeleton with that name (the skeleton's own lookups sit in
// the animation area, above this one).
Node* RenderObject_MeshLightEnvBone(SkeletonInstance& skeleton, const Symbol& name)
{
    const int32_t bone = skeleton.GetBoneIndex(name);
    if (bone >= 0)
        return &skeleton.mNodes[bone].mNode;
    for (SklAdditionalNode* p = skeleton.mpFirstAdditionalNode; p; p = p->mpNext)
        if (p->mData.mNode.GetName() == name)
            return &p->mData.mNode;
    return nullptr;
}
} // namespace

void RenderObject_Mesh::ReleaseLightEnvNode()
{
    if (mbLightEnvNodeIsBone && !mLightEnvSkeleton.Get())
        mpLightEnvNode.Detach();
    mpLightEnvNode.Clear();
    mLightEnvSkeleton = nullptr;
    mbLightEnvNodeIsBone = false;
}

void RenderObject_Mesh::UpdateLightEnvironment(Scene* pScene)
{
    if (mbLightEnvNodeIsBone && !mLightEnvSkeleton.Get())
        ReleaseLightEnvNode();
    if (!mpLightEnvNode && mpAgent && mpAgent->mpNode)
    {
        SkeletonInstance* pSkeleton = mpAgent->mpNode->GetObjData<SkeletonInstance>(Symbol());
        if (Node* pBone = pSkeleton ? RenderObject_MeshLightEnvBone(*pSkeleton, mLightEnvNodeName) : nullptr)
        {
            mpLightEnvNode = pBone;
            mLightEnvSkeleton = pSkeleton;
            mbLightEnvNodeIsBone = true;
        }
        else
        {
            mpLightEnvNode = mpAgent->mpNode;
        }
    }
    if (!pScene || !mpLightEnvNode)
        return;
    const LightProbeData* pData = SceneLightEnvironment::GetProbeData(*pScene);
    if (!pData)
        return;
    if (!mpLightEnvSample)
        mpLightEnvSample = std::make_unique<LightEnvironmentSample>();
    const Vector3 position = mpLightEnvNode->GetGlobalTransform().mTrans;
    const Vector3 moved = position - mLightEnvSamplePosition;
    if (!(mRenderDirty & 0x80) && moved.x * moved.x + moved.y * moved.y + moved.z * moved.z <= 0.001f)
        return;
    ProbeSample sample;
    sample.mLastCell = mpLightEnvSample->mCell;
    pData->Sample(position, sample);
    for (int32_t k = 0; k < 9; ++k)
        mpLightEnvSample->mColors[k] = Color(sample.mCoefficients[k].x, sample.mCoefficients[k].y, sample.mCoefficients[k].z, 0.0f);
    std::copy(std::begin(sample.mWeights), std::end(sample.mWeights), mpLightEnvSample->mWeights);
    mpLightEnvSample->mCell = sample.mLastCell;
    SetRenderDirty(0x08);
    mLightEnvSamplePosition = position;
}

void RenderObject_Mesh::UpdateVertexLightingStreams()
{
    bool any = false;
    for (const LightGroupInstance& group : mLightGroupInstances)
        if (group.mbLightsChanged)
        {
            any = true;
            break;
        }
    if (any)
        for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
            UpdateVertexLightingStream(GetMeshInstance(m));
    mbVertexLightingStreams = any;
    SetRenderDirty(0x20);
}

void RenderObject_Mesh::UpdateVertexLightingStream(MeshInstance& instance)
{
    D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() ? nullptr : instance.mhD3DMesh.GetObject();
    if (!pMesh)
        return;
    auto streamFor = [&](int32_t slot) -> R3VertexBuffer* {
        for (int32_t s = 0; s < D3DMesh::eStream_Count; ++s)
            if (R3VertexBuffer* pBuffer = pMesh->GetStream(s); pBuffer && pBuffer->mVertexComponents[slot].mType != eVTypeNone)
                return pBuffer;
        return nullptr;
    };
    R3VertexBuffer* pPositions = streamFor(eVertexAttribute_Position);
    if (!pMesh->GetIndexBuffer() || !pPositions || !streamFor(eVertexAttribute_Normal))
        return;
    if (instance.mpVertexLightingStream)
        return;
    // One colour a vertex; nothing computes lit colours yet, so they start white and opaque
    // (drawing with them changes nothing).
    auto* pStream = new R3VertexBuffer();
    pStream->mNumVerts = pPositions->mNumVerts;
    pStream->mVertSize = pStream->SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    pStream->mUsage = R3VertexBuffer::eUsage_Static;
    if (pStream->AllocateCPUData() && pStream->Lock(false))
    {
        if (void* pData = pStream->GetLockedData())
            std::memset(pData, 0xFF, size_t(pStream->mNumVerts) * size_t(pStream->mVertSize));
        pStream->Unlock();
    }
    instance.mpVertexLightingStream = pStream;
    if (instance.mVertexArrays[0])
    {
        R3VertexArray* pLit = new R3VertexArray(*instance.mVertexArrays[0]);
        pLit->SetVertexBuffer(pStream);
        if (instance.mVertexArrays[4] && (instance.mOwnedArrays & (1u << 4)))
            R3RenderResource::Destroy(instance.mVertexArrays[4]);
        instance.mVertexArrays[4] = pLit;
        instance.mOwnedArrays |= uint8_t(1u << 4);
    }
}

bool RenderObject_Mesh::RequestTextureDetail(RenderFrame* pFrame, bool record, Camera* pCamera)
{
    if (!pCamera)
        return false;
    const float s = std::max(std::max(std::fabs(mScale.x), std::fabs(mScale.y)), std::max(std::fabs(mScale.z), 1e-6f));
    const Vector3 centre = mBoundingSphere.mCenter * mWorldMatrix;
    const float d = std::max((pCamera->GetTransform().mTrans - centre).Length() - mBoundingSphere.mRadius * s, 1e-6f);
    // Only a move of 0.5 farther or 0.001 nearer asks again (or changed textures).
    const float change = d - mLastTextureDetailDistance;
    if (!(mRenderDirty & 0x04) && change > -0.001f && change < 0.5f)
        return false;
    mLastTextureDetailDistance = d;
    int32_t width = 0, height = 0;
    RenderDevice::GetGameResolution(width, height);
    float horizontal = 0.0f, vertical = 0.0f;
    pCamera->GetFieldOfView(horizontal, vertical);
    // A camera with no field of view gives an endless level, which asks for every level.
    const float w = float(width) / (std::tan(0.5f * horizontal) * d);
    const float f = w * w;
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    for (uint32_t kinds = mTextureKinds; kinds; kinds &= kinds - 1)
        for (TextureInstance& texture : mTextureInstances[__builtin_ctz(kinds)])
        {
            if (texture.mbHidden || texture.mpRenderTexture)
                continue;
            if (record && texture.mhOverrideTexture.GetHandleObjectInfo())
                texture.mhOverrideTexture.GetHandleObjectInfo()->mLastUsedFrame = ResourceClock::GetFrameNumber();
            R3Texture* pTexture = texture.GetTexture();
            if (!pTexture)
                continue;
            const float level = texture.mTexelDensity <= 1e-6f
                                    ? 1024.0f
                                    : std::max(0.0f, 0.5f * std::log2(s * s * texture.mTexelDensity * f) + 1.0f);
            R3Texture::RecordUse(pTexture, record ? 1 : 0, level, pUpdates);
        }
    return true;
}

void RenderObject_Mesh::TouchTextures(RenderFrame* pFrame, bool request, bool all)
{
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    // Kind by kind in order, as every kind's walk would take them.
    for (uint32_t kinds = mTextureKinds; kinds; kinds &= kinds - 1)
        for (TextureInstance& texture : mTextureInstances[__builtin_ctz(kinds)])
        {
            if (texture.mbHidden || (!all && texture.mpRenderTexture))
                continue;
            if (texture.mhOverrideTexture.GetHandleObjectInfo())
                texture.mhOverrideTexture.GetHandleObjectInfo()->mLastUsedFrame = ResourceClock::GetFrameNumber();
            if (request)
                if (R3Texture* pTexture = texture.GetTexture())
                    R3Texture::RecordUse(pTexture, 2, 0.0f, pUpdates);
        }
}

R3EffectParameterGroup* RenderObject_Mesh::MakeViewGroup(LinearHeap& heap, RenderView& view, bool fogOverride)
{
    Camera* pCamera = view.mDesc.mpCamera;
    // The view's scene block is the one the fog block starts from.
    const RenderScene* pScene = view.mpScene;
    fogOverride = fogOverride && pScene;
    const bool facing = mbCameraFacing && pCamera;
    if (!fogOverride && !facing)
        return nullptr;
    R3EffectParameterMask mask;
    if (fogOverride)
        mask.Set(kSceneBuffer);
    if (facing)
        mask.Set(kObjectBuffer);
    R3EffectParameterGroupList list;
    R3EffectParameterGroup* pGroup = list.AddGroup(heap, mask);
    if (!pGroup)
        return nullptr;
    if (fogOverride)
    {
        Color fog = mbFogEnabled ? mFogColor : Color(0, 0, 0, 0);
        const float fogNear = mbFogEnabled ? mFogNearPlane : pScene->mFogNear;
        const float fogFar = mbFogEnabled ? mFogFarPlane : pScene->mFogFar;
        if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
            fog.GammaToLinear();
        const Color& fx = pScene->mFXColor;
        const Color& shadow = pScene->mShadowColor;
        const float values[15] = {fx.r,     fx.g,    fx.b,     fx.a,    fog.r,  fog.g,  fog.b, fog.a, shadow.r, shadow.g,
                                  shadow.b, -1.0f, fogNear, 1.0f / std::max(fogFar - fogNear, 1e-6f),
                                  pScene->mEntryFlag ? 6.0f : 1.0f};
        if (float* block = pGroup->GetData(kSceneBuffer))
            std::copy(values, values + 15, block);
    }
    if (facing)
    {
        const int32_t type = mCamFacingType.mCameraFacingType;
        const Matrix4 object = Matrix4::MakeScale(mScale.x, mScale.y, mScale.z) *
                               MakeMeshFacing(type, pCamera->GetTransform().mRot, mWorldTransform.mRot) *
                               Matrix4::MakeTranslation(mWorldTransform.mTrans);
        FillObjectBuffer(pGroup->GetData(kObjectBuffer), object, GetObjectParameters());
    }
    return pGroup;
}
