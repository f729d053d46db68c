// The mesh render object's frame: per-view visibility (sphere then box against the camera's
// frustum in object space), camera cuts for motion blur, vertex arrays, and the draw calls of
// every triangle set (pre-pass, main pass, shadow caster, glow, motion blur) with their render
// states, sort keys and parameter groups.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/LinearHeap.h"
#include "core/Quaternion.h"
#include "platform/FrameClock.h"
#include "render/R3DrawCall.h"
#include "render/R3EffectCache.h"
#include "render/R3EffectParameters.h"
#include "render/R3EffectTables.h"
#include "render/R3SharedParameterBlocks.h"
#include "render/R3Texture.h"
#include "render/R3VertexBuffer.h"
#include "render/RenderFrame.h"
#include "render/RenderDevice.h"
#include "render/RenderFrameUpdateList.h"
#include "render/RenderObject_Mesh.h"
#include "render/RenderTexture.h"
#include "render/RenderQuality.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"

namespace
{
// The effect numbers go to ProgramFor, while the buffer and sampler numbers are slots of an
// R3EffectParameterMask. A slot has to be set in the mask a group is created from before the code
// below fills it.
constexpr int32_t kEffectMesh = 0;
constexpr int32_t kEffectScenePreZ = 5;
constexpr int32_t kObjectBuffer = 2;
constexpr int32_t kTextureBuffer = 4;
constexpr int32_t kMaterialBuffer = 5;
constexpr int32_t kDiffuseSampler = 14;

// These bits are tested against a triangle set's own flags. The two outline bits work together:
// kFlagHasToonOutline decides whether an outline is drawn, and kFlagNewToonOutline picks its
// effect and adds the outline parameter block.
constexpr uint32_t kFlagVertexAlpha = 0x400;
constexpr uint32_t kFlagDoubleSided = 0x10;
constexpr uint32_t kFlagToonRendering = 0x2;
constexpr uint32_t kFlagOverride3DAlpha = 0x2000;
constexpr uint32_t kFlagSoftDepthTest = 0x10000000;
constexpr uint32_t kFlagCastShadows = 0x100;
constexpr uint32_t kFlagNewToonOutline = 0x100000;
constexpr uint32_t kFlagHasToonOutline = 0x200000;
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
constexpr int32_t kEffectForceLinearDepth = 6;
constexpr int32_t kEffectDynamicLightMap = 23;

// The 64 feature bits are split into two 32-bit words, low word first, so feature bit 33 ends up
// as bit 1 of word 1. A null result means there is no cache or the cache returned no program.
R3EffectCacheProgram* ProgramFor(RenderFrame* pFrame, int32_t effect, uint64_t staticFeatures, uint32_t dynamic)
{
    R3EffectCache* cache = R3EffectCache::Get();
    if (!cache)
        return nullptr;
    R3EffectStaticFeatureSet features;
    features.mWords[0] = uint32_t(staticFeatures);
    features.mWords[1] = uint32_t(staticFeatures >> 32);
    R3EffectDynamicFeatureSet dynamicFeatures;
    dynamicFeatures.mWords[0] = dynamic;
    // A program still being built holds the frame back until its build is done.
    std::list<R3EffectCacheProgram*> pending;
    // The quality level is raised to at least 0 before it selects a program, so a negative level
    // asks for the same one as level 0.
    R3EffectCacheProgram* program =
        cache->GetProgramForEffect(&pending, uint32_t(pFrame->GetFrameNumber()), effect, features, dynamicFeatures,
                                   std::max(0, RenderQuality::GetCurQualityLevel()));
    // Without an update list the pending builds are not recorded for the frame, but the program
    // found is still returned.
    if (RenderFrameUpdateList* updates = pFrame->GetUpdates())
        for (R3EffectCacheProgram* building : pending)
            updates->AddEffectJob(building->mHandle);
    return program;
}

// Blend mode for the alpha mode when blending is needed: normal becomes alpha, add alpha-add.
int32_t ResolveBlend(int32_t alphaMode, bool needsBlending)
{
    // Modes other than normal and add already say how they blend, so they pass through unchanged
    // even when blending is needed.
    if (!needsBlending)
        return alphaMode;
    if (alphaMode == BlendMode::eNormal)
        return BlendMode::eAlpha;
    if (alphaMode == BlendMode::eAdd)
        return BlendMode::eAlphaAdd;
    return alphaMode;
}

// World-space planes into object space with the object-to-world matrix M (row vectors): each
// plane p = (n, d) becomes M p, component i the dot product of row i of M with p.
void PlanesToObject(const CameraPlane* planes, const Matrix4& M, float out[6][4])
{
    // With row vectors a world point is x M, so p . (x M) equals (M p) . x and no inverse is
    // needed. For example, an object moved by 10 along x and a plane with normal (1, 0, 0) and
    // distance -5 give an object-space distance of 10 - 5 = 5. The normals are not renormalised,
    // so a scale inside M would also scale the distances that SphereOutside compares with its
    // radius.
    for (int32_t i = 0; i < 6; ++i)
    {
        const float p[4] = {planes[i].mNormal.x, planes[i].mNormal.y, planes[i].mNormal.z, planes[i].mDistance};
        for (int32_t r = 0; r < 4; ++r)
            out[i][r] = M.m[r][0] * p[0] + M.m[r][1] * p[1] + M.m[r][2] * p[2] + M.m[r][3] * p[3];
    }
}

// A view's pass of a kind, also for kinds without a slot (the simple chain's kind 12).
RenderPass* PassOfKind(RenderView* view, int32_t kind)
{
    // The direct lookup comes first; the walk over the children is the fallback. A child may be
    // cast to RenderPass only when its mChildKind is 0, so that test has to stay ahead of the
    // cast.
    if (RenderPass* pass = view->GetPass(kind))
        return pass;
    for (RenderViewChild* child = view->mpFirstChild; child; child = child->mpNext)
        if (child->mChildKind == 0 && static_cast<RenderPass*>(child)->mDesc.mKind == kind)
            return static_cast<RenderPass*>(child);
    return nullptr;
}

// The planes point inwards, so a negative distance is outside. With radius 2 a centre at distance
// -1.5 still counts as visible and one at -2.5 does not; a sphere that just touches a plane is
// kept.
bool SphereOutside(const float planes[6][4], const Vector3& centre, float radius)
{
    for (int32_t i = 0; i < 6; ++i)
        if (planes[i][0] * centre.x + planes[i][1] * centre.y + planes[i][2] * centre.z + planes[i][3] < -radius)
            return true;
    return false;
}

// The box is rejected only when one single plane has all eight corners on it or behind it. A box
// that is outside but straddles the planes near a frustum corner is therefore kept, which costs a
// draw but loses nothing visible.
bool BoxOutside(const float planes[6][4], const BoundingBox& box)
{
    for (int32_t i = 0; i < 6; ++i)
    {
        bool allBehind = true;
        // The three low bits of c choose max or min per axis, so c = 5 is (max x, min y, max z).
        // The loop ends at the first corner in front of the plane.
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
    // This also covers the first draw, when there is no remembered camera and pLast is null.
    if (&camera != pLast)
        return true;
    const Transform& now = camera.GetTransform();
    const Transform& before = camera.mPrevTransform;
    if (camera.mbFXMotionBlurMoveThresholdEnabled && (now.mTrans - before.mTrans).Length() > camera.mFXMotionBlurMoveThreshold)
        return true;
    if (camera.mbFXMotionBlurRotThresholdEnabled)
    {
        // The factor is pi / 180 written as two constants. Cosines are compared, so a smaller
        // value means a larger turn: a threshold of 60 degrees gives 0.5, a turn of 70 degrees
        // gives about 0.34 and is a cut, and a turn of 30 degrees gives about 0.87 and is not.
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
    // Only type 2 uses the object's rotation. An unknown type gets a default-constructed matrix
    // instead of failing.
    switch (type)
    {
    case 0: return MakeFacing(camera);
    case 1: return MakeFacingYAxis(camera);
    case 2: return MakeFacingAxis(camera, object);
    default: return Matrix4();
    }
}

// The sphere is scaled here but the box is taken as it is, so the caller must pass a box that is
// already in the units of the planes. The cheaper sphere test runs first, and the box is looked at
// only if the sphere was not rejected.
bool RenderObject_MeshViewCulled(const float planes[6][4], const Sphere& sphere, const BoundingBox& box, float maxScale)
{
    const Vector3 c = sphere.mCenter * maxScale;
    return SphereOutside(planes, c, sphere.mRadius * maxScale) || BoxOutside(planes, box);
}

// One call handles the object for all views of a frame: it culls per view, refreshes textures and
// dirty state, then has the mesh instances add their draw calls. The context must be the
// RenderFrame, and its heap supplies the parameter groups, so without a heap nothing is drawn.
void RenderObject_Mesh::Render(const RenderObjectViews& views, void* context)
{
    RenderFrame* pFrame = static_cast<RenderFrame*>(context);
    if (!mbDraw || views.mCount <= 0 || !pFrame || !pFrame->GetHeap())
        return;
    const auto start = std::chrono::steady_clock::now();
    PrepareToDraw();
    // When there are no listed instances the base instance alone must have a loaded mesh.
    // Otherwise DrawMeshInstance checks each instance for itself.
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
    // mbSeenByCamera still holds the answer of an earlier call here, because this call's views are
    // not culled yet. The case where the object has just come into view is made good after the
    // loop.
    if (pSkeleton && FrameClock::GetFrameNumber() != mLastSkeletonFrame)
        UpdateSkinnedBounds(pSkeleton, !mbSeenByCamera, false);
    const Matrix4 objectMatrix = SkinnedObjectMatrix(pSkeleton);

    std::vector<ViewRecord> records;
    records.reserve(size_t(views.mCount));
    const Vector3 worldCentre = mBoundingSphere.mCenter * mWorldMatrix;
    Camera* lastMainCamera = nullptr;
    int32_t lastMainView = -1;
    Camera* nearestCamera = nullptr;
    float nearestDepth = 0.0f;
    LinearHeap& frameHeap = *pFrame->GetHeap();
    for (int32_t v = 0; v < views.mCount; ++v)
    {
        RenderView* pView = views.Get(v);
        if (!pView)
            continue;
        // A view may have no camera. It is then not culled, its record keeps the default depth,
        // and it takes no part in the nearest-camera choice.
        Camera* pCamera = pView->mDesc.mpCamera;
        const bool main = pView->mDesc.mViewClass == 0;
        ViewRecord record;
        record.mpView = pView;
        // The depth is the negated view-space z of the sphere's centre. The smallest value counts
        // as nearest, and the same number later goes into the sort keys.
        if (pCamera)
            record.mDepth = -(worldCentre * pCamera->GetViewMatrix()).z;
        // The nearest main camera, seen or not; ties keep the first.
        if (main && pCamera && (!nearestCamera || record.mDepth < nearestDepth))
        {
            nearestCamera = pCamera;
            nearestDepth = record.mDepth;
        }
        // The planes of a record are filled only when this flag is set, so later code must test
        // mbCull before it reads mPlanes, as DrawTriangleSet does.
        record.mbCull = mbCulling && pView->mDesc.mCull != 0 && pCamera;
        if (record.mbCull)
        {
            PlanesToObject(pCamera->GetFrustum(), objectMatrix, record.mPlanes);
            if (RenderObject_MeshViewCulled(record.mPlanes, mBoundingSphere, mBoundingBox, mMaxScale))
                continue;
        }
        // The group is made after the cull test so that culled views take nothing from the frame
        // heap. It may be null, which the draw code accepts.
        record.mpViewGroup = MakeViewGroup(frameHeap, *pView);
        records.push_back(record);
        // This remembers the last main view that survived culling, which can differ from the
        // nearest one. The index refers to records and not to views, since culled views leave no
        // record.
        if (main)
        {
            lastMainCamera = pCamera;
            lastMainView = int32_t(records.size()) - 1;
        }
    }
    // Texture detail for the nearest main camera, unless full textures are forced.
    const bool forceFull = RenderDevice::GetRenderPrefs().mbForceLoadFullTextures;
    // This runs before the early return below, so an object outside every view still keeps its
    // texture detail up to date. The second argument then tells that it was not seen.
    if (!forceFull && nearestCamera)
        RequestTextureDetail(pFrame, !records.empty(), nearestCamera);
    // Leaving here keeps the dirty bits, the previous world matrix and the reference camera as the
    // last drawn frame left them, so changes made while hidden are still pending when the object
    // is drawn again.
    if (records.empty())
    {
        mbSeenByCamera = false;
        return;
    }
    const bool wasSeen = mbSeenByCamera;
    // Views of class 1 do not count as being seen, so an object recorded only by them goes on with
    // the cheaper skeleton update.
    mbSeenByCamera = std::any_of(records.begin(), records.end(), [](const ViewRecord& r) { return r.mpView->mDesc.mViewClass != 1; });
    // Seen again after frames of root-motion-only updates: a full update now.
    if (mbSeenByCamera && !wasSeen && pSkeleton)
        UpdateSkinnedBounds(pSkeleton, false, true);
    const int32_t quality = RenderQuality::GetCurQualityLevel();
    // The new level must be stored before the draws, because DrawMeshInstance and DrawTriangleSet
    // read mQualityLevel. The dirty bits set here reach the draws through PropagateDirtyBits
    // below.
    if (quality != mQualityLevel)
    {
        SetRenderDirty(0xFF);
        mQualityLevel = quality;
    }

    DrawInfo info;
    info.mbLinearDepth = !RenderQuality::Exists() || RenderQuality::IsFeatureEnabled(8);
    // Motion blur and camera cuts: a new camera, or one that jumped, suppresses blur for 40 frames.
    if (lastMainView >= 0 && (records[size_t(lastMainView)].mpView->mKindMask & (1u << 9)) && mbMotionBlurEnabled &&
        lastMainCamera)
    {
        // The counter is set and then lowered in the same call, so the frame of the cut is the
        // first of the 40 without blur and the 41st may blur again. Another cut in between starts
        // the count over.
        if (RenderObject_MeshCameraCut(*lastMainCamera, mDrawReference.Get()))
            mDrawCounter = 40;
        info.mbMotionBlur = lastMainCamera->mbFXMotionBlurEnabled;
        if (mDrawCounter > 0)
        {
            --mDrawCounter;
            info.mbMotionBlur = false;
        }
    }

    // The last argument is true when no main view survived, and then textures that show a rendered
    // scene are touched as well.
    TouchTextures(pFrame, forceFull, lastMainView < 0);
    // This has to come before the instances are drawn, because it can replace the vertex array
    // that DrawTriangleSet picks for vertex lighting.
    if (mbVertexLightingStreams)
        UpdateVertexLightingStreams();
    // The steps above can set mRenderDirty, so this follows them, and it precedes the draws, which
    // test the dirty bits of the triangle sets. The bits are cleared once all instances are done.
    if (mRenderDirty != 0)
        PropagateDirtyBits();
    mLastDrawCallCount = 0;
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
        DrawMeshInstance(pFrame, GetMeshInstance(m), info, records.data(), int32_t(records.size()), pSkeleton);
    ClearAllRenderDirty();
    // The previous matrix changes only after the draws, since the object buffer they fill needs
    // the matrix of the frame drawn before.
    mPrevWorldMatrix = mWorldMatrix;
    // Frames without a main view leave the reference alone, so they do not cause a camera cut by
    // themselves.
    if (lastMainCamera)
        mDrawReference = lastMainCamera;
    AddMeshRenderTime(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count());
}

// Slot 0 holds all streams of the mesh, 1 the same without colour, 2 the animated vertices, 3
// those without colour, 4 the vertex-lighting colours and 5 the mesh without an index buffer.
// Slots 1 to 4 stay null when they do not apply, and DrawTriangleSet then falls back to slot 0.
void RenderObject_Mesh::BuildVertexArrays(MeshInstance& instance, D3DMesh& mesh)
{
    // Each pointer is cleared after its array is destroyed because the optional slots may not be
    // filled again below and would otherwise dangle.
    for (R3VertexArray*& pArray : instance.mVertexArrays)
        if (pArray)
        {
            R3RenderResource::Destroy(pArray);
            pArray = nullptr;
        }
    R3VertexArray* pMain = new R3VertexArray();
    pMain->SetIndexBuffer(mesh.GetIndexBuffer());
    const int32_t order[] = {D3DMesh::eStream_Interleaved, D3DMesh::eStream_Interleaved2, D3DMesh::eStream_Position,
                             D3DMesh::eStream_Normal,      D3DMesh::eStream_Tangent,      D3DMesh::eStream_Color,
                             D3DMesh::eStream_UV1,         D3DMesh::eStream_UV2,          D3DMesh::eStream_UV3,
                             D3DMesh::eStream_UV4,         D3DMesh::eStream_BlendWeight,  D3DMesh::eStream_BlendIndex,
                             D3DMesh::eStream_Color2,      D3DMesh::eStream_UV5,          D3DMesh::eStream_SmoothNormal};
    for (int32_t stream : order)
        if (R3VertexBuffer* pBuffer = mesh.GetStream(stream))
            pMain->SetVertexBuffer(pBuffer);
    instance.mVertexArrays[0] = pMain;
    if (instance.mpAnimatedPositions || instance.mpAnimatedNormals)
    {
        // The animated variant is a copy of the main array with the animated buffers set over it,
        // so whichever of positions and normals is not animated keeps the stream of the mesh.
        R3VertexArray* pAnimated = new R3VertexArray(*pMain);
        if (instance.mpAnimatedPositions)
            pAnimated->SetVertexBuffer(instance.mpAnimatedPositions);
        if (instance.mpAnimatedNormals)
            pAnimated->SetVertexBuffer(instance.mpAnimatedNormals);
        instance.mVertexArrays[2] = pAnimated;
    }
    // Zero vertex alpha under constant alpha: the same streams without the colour, whose
    // missing attribute reads as alpha 1.
    if (mesh.mFlags.mFlags & D3DMesh::eHasZeroVertexAlpha)
    {
        // The lambda changes the array it is given, so callers pass a fresh copy. Passing pMain
        // itself would take the colour away from slot 0.
        auto withoutColour = [](R3VertexArray* pArray) {
            pArray->mpVertexBuffers[eVertexAttribute_Color0] = nullptr;
            pArray->ClearProgramData();
            return pArray;
        };
        instance.mVertexArrays[1] = withoutColour(new R3VertexArray(*pMain));
        // Slot 3 is copied from slot 2, which is why the animated array has to be built before
        // this block.
        if (instance.mVertexArrays[2])
            instance.mVertexArrays[3] = withoutColour(new R3VertexArray(*instance.mVertexArrays[2]));
    }
    if (instance.mpVertexLightingStream)
    {
        R3VertexArray* pLit = new R3VertexArray(*pMain);
        pLit->SetVertexBuffer(instance.mpVertexLightingStream);
        instance.mVertexArrays[4] = pLit;
    }
    R3VertexArray* pNoIndex = new R3VertexArray(*pMain);
    pNoIndex->SetIndexBuffer(nullptr);
    instance.mVertexArrays[5] = pNoIndex;
    // The flag outlives rebuilds, so building the arrays again does not register a second callback
    // on the mesh. The callback keeps a plain pointer to the instance, which therefore must stay
    // at its address for as long as it is registered.
    if (!instance.mbMeshCallback)
    {
        struct MeshChanged final : FunctionBase
        {
            explicit MeshChanged(MeshInstance* p) : mpInstance(p) {}
            bool IsEqual(const FunctionBase* other) const override
            {
                // Two callbacks are equal when they serve the same instance, so a separately made
                // MeshChanged for that instance matches the registered one.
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

// Prepares what the triangle sets of one instance share, namely vertex arrays, buffer uploads and
// matrix palettes, and then draws the sets one by one. An instance that is hidden, not built or
// without a loaded mesh is skipped silently.
void RenderObject_Mesh::DrawMeshInstance(RenderFrame* pFrame, MeshInstance& instance, const DrawInfo& info,
                                         ViewRecord* records, int32_t count, SkeletonInstance* pSkeleton)
{
    if (!instance.mbVisible || !instance.mbBuilt || instance.mhD3DMesh.IsEmpty())
        return;
    D3DMesh* pMesh = instance.mhD3DMesh.GetObject();
    if (!pMesh)
        return;
    // The arrays are rebuilt first because the sets below take their geometry from them.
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
    // There are just two shader qualities: level 0 maps to 0 and every other level to 1, so levels
    // 1 and 3 give the same result.
    pMesh->SetShaderQuality(mQualityLevel == 0 ? 0 : 1);
    PaletteGroups palettes;
    // The palettes are built once here and shared by the triangle sets. They are allocated with
    // the frame's heap, so their pointers must not be kept beyond the frame. For an instance that
    // is not deformable both lists stay as PaletteGroups starts them.
    if (instance.mbDeformable)
    {
        ApplyVertexAnimation(instance);
        if (pSkeleton && pMesh->mSkinningData.GetSize() == 0)
        {
            BindSkeleton(instance, HandleBase(pSkeleton->mhSkeleton.GetHandleObjectInfo()), pSkeleton->mpSkeleton);
            palettes.mpBones = BuildBonePaletteParameters(*pFrame->GetHeap(), instance, *pMesh, *pSkeleton, palettes.mBoneCount);
        }
        // The records are passed in because these palettes are made per view. DrawTriangleSet
        // indexes them by record number, so it must be given the same records in the same order.
        palettes.mpLocal = BuildLocalTransformParameters(*pFrame->GetHeap(), *pMesh, records, count, palettes.mLocalCount);
    }
    // Mesh and instance keep separate lists of sets, and index i must be valid in both, hence the
    // double bound.
    for (int32_t i = 0; i < pMesh->mTriangleSets.GetSize() && i < instance.mTriangleSets.GetSize(); ++i)
        DrawTriangleSet(pFrame, instance, *pMesh, i, info, records, count, palettes);
}

// Works in three stages: checks and culling that can drop the set, then state and parameters
// common to the views, then the draw calls of each view. True means the set passed the checks, not
// that a draw call was added.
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
    // Soft depth is ignored for objects drawn after the post effects. Where it applies it forces
    // blending even at full opacity.
    const bool softDepth = (flags & kFlagSoftDepthTest) && !mbRenderAfterPostEffects;
    const float a = mAlphaStreamValue * mAlphaMultiply;
    // A product of exactly 1 needs no blending, while 0.5 * 0.5 = 0.25 does. Zero counts as in use
    // too, so a fully faded set is blended and not skipped here.
    const bool constantAlphaInUse = mbConstantAlpha && a >= 0.0f && a < 1.0f;
    const bool needsBlending = softDepth || constantAlphaInUse;
    bool alphaDepthWrite;
    // At exactly 0 or 1 a set under constant alpha may write depth if the 3D alpha and depth write
    // switches allow it. In between, the separate alpha depth-write setting decides, or the normal
    // one when the object is forced to be alpha.
    if (mbConstantAlpha && mbZ3DAlpha && mbZWrite && (a == 0.0f || a == 1.0f))
        alphaDepthWrite = true;
    else
        alphaDepthWrite = mbForceAsAlpha ? mbZWrite : mbZWriteAlpha;
    const int32_t diffuseIndex = S.mTxIndex[0];
    if (diffuseIndex < 0 || diffuseIndex >= instance.mTextureIndices[0].GetSize())
        return false;

    // Per-view culling of the set's sphere.
    uint32_t cullMask = 0;
    // Deformable meshes skip this test because the sphere stored with the set does not follow
    // moved vertices.
    if (!(mesh.mFlags.mFlags & D3DMesh::eDeformable) && mbCulling)
    {
        const Vector3 centre = S.mBoundingSphere.mCenter * mMaxScale;
        const float radius = S.mBoundingSphere.mRadius * mMaxScale;
        int32_t outside = 0;
        // Bit v of the mask marks a view in which this set is outside. Views that do not cull are
        // not counted, so the set is dropped as a whole only when every view rejected it.
        for (int32_t v = 0; v < count; ++v)
            if (records[v].mbCull && SphereOutside(records[v].mPlanes, centre, radius))
            {
                cullMask |= 1u << v;
                ++outside;
            }
        if (count > 0 && outside == count)
            return false;
    }
    // The texture is found in two steps: the set's index selects an entry of the instance's table,
    // and that entry selects the object's TextureInstance. Both indices are checked, and a bad one
    // drops the set.
    const int32_t textureIndex = instance.mTextureIndices[0][diffuseIndex];
    if (textureIndex < 0 || textureIndex >= mTextureInstances[0].GetSize())
        return false;
    TextureInstance& D = mTextureInstances[0][textureIndex];
    if (D.mbHidden)
        return false;
    R3Texture* pDiffuse = D.GetTexture();
    const int32_t textureAlphaMode = pDiffuse ? pDiffuse->mAlphaMode : 0;
    // Only the sign matters: an odd number of negative scale axes reverses the triangle winding.
    // Scale (-1, 1, 1) is mirrored, while (-1, -1, 1) is not.
    const float product = mScale.x * mScale.y * mScale.z * D.mRenderScale.x * D.mRenderScale.y * D.mRenderScale.z;
    const bool mirrored = product < 0.0f;
    // Negative values on the texture instance mean that it sets nothing. Alpha mode and glow then
    // come from the triangle set, and the alpha reference from the object.
    const int32_t alphaMode = D.mAlphaMode >= 0 ? D.mAlphaMode : S.mAlphaMode;
    const float alphaRef = D.mAlphaRef >= 0.0f ? D.mAlphaRef : mSortedAlphaRef;
    const float glow = D.mGlowIntensity >= 0.0f ? D.mGlowIntensity : S.mGlowIntensity;
    int32_t blend = ResolveBlend(alphaMode, needsBlending);
    // This is decided before the blend mode is reduced below, and the order matters. A set in
    // alpha mode whose texture has no alpha is then drawn with normal blending but is still
    // treated as alpha for its pass and its sorting.
    const bool alpha = !(blend == BlendMode::eNormal || blend == BlendMode::eAlphaTest) || mbConstantAlpha || mbForceAsAlpha;
    if (!needsBlending && !(flags & kFlagVertexAlpha) && textureAlphaMode == 0 &&
        (blend == BlendMode::eAlpha || blend == BlendMode::eAlphaAlphaTest || blend == BlendMode::eAlphaTest))
        blend = BlendMode::eNormal;
    // This marks alpha sets that do not write depth in their own draw; they get an additional
    // depth-only draw further down.
    const bool alpha3D = mbZ3DAlpha && !(flags & kFlagOverride3DAlpha) && alpha && !alphaDepthWrite;
    T.mbAlpha = alpha;
    T.mBlendMode = blend;

    // Render state (rebuilt when its inputs changed).
    if (T.mDirty & 0x10)
    {
        // The state is cached in the triangle set and its inputs are not compared here. Code that
        // changes the blend mode, alpha reference, scale sign, depth or mask settings has to see
        // to it that bit 0x10 gets set, or the old state stays in use.
        R3RenderStateBlock::InitializeFieldTable();
        T.mRenderState = R3RenderStateBlock::GetDefault();
        T.mRenderState.SetField(kStateDepthTest, mbZTest ? 1u : 0u);
        // The field is one less than the test type, with a floor of 0: types 0 and 1 both give 0,
        // and type 4 gives 3.
        T.mRenderState.SetField(kStateDepthFunc, uint32_t(std::max(0, mZFunc.mZTestType - 1)));
        const bool doubleSided = (flags & kFlagDoubleSided) && !(flags & kFlagToonRendering);
        // Mirrored geometry needs the opposite cull side, otherwise its front faces would vanish.
        // Toon rendering cancels the double-sided flag and culls like a normal set.
        T.mRenderState.SetField(kStateCull, doubleSided ? 0u : (mirrored ? 2u : 1u));
        R3RenderStateBlock::SetBlendMode(T.mRenderState, blend, true);
        const bool blended = blend == 1 || blend == 2 || blend == 8 || blend == 9 || blend == 10;
        // Blended sets drop the highest of the four write bits, 7 instead of 15, unless linear
        // depth writing is forced.
        T.mRenderState.SetField(kStateColorWrite, blended && !mbForceLinearDepthWrite ? 7u : 15u);
        // The reference is clamped and then cut down to a whole number of 0 to 255, so 0.5 becomes
        // 127.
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

    // The triangle set's parameters: texture block, material block and the diffuse texture.
    LinearHeap& heap = *pFrame->GetHeap();
    // One group holds the parameters common to the views of this set. What differs per view is
    // pushed as separate groups when a draw call is made.
    R3EffectParameterMask mask;
    mask.Set(kObjectBuffer);
    mask.Set(kTextureBuffer);
    mask.Set(kMaterialBuffer);
    mask.Set(kDiffuseSampler);
    const bool outline = (flags & kFlagHasToonOutline) && (flags & kFlagNewToonOutline);
    if (outline)
        mask.Set(kOutlineBuffer);
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* pGroup = groups.AddGroup(heap, mask);
    if (!pGroup)
        return false;
    // Skinned sets take their palette's bones; otherwise a set on a local-transform palette
    // takes that palette's matrices of the view it is drawn in.
    const bool skinned = (S.mFeatures & (uint64_t(1) << 1)) != 0;
    const bool bonePalette = skinned && S.mBonePaletteIndex >= 0 && S.mBonePaletteIndex < palettes.mBoneCount;
    // A palette entry may be null, and then nothing is pushed for it.
    if (bonePalette && palettes.mpBones[S.mBonePaletteIndex])
        groups.Push(heap, palettes.mpBones[S.mBonePaletteIndex]);
    // The result is -1 when the set is not skinned, already uses a bone palette, or names a
    // palette out of range. The matrices depend on the view, so the push itself waits until a draw
    // call is added.
    const int32_t localPalette = skinned && !bonePalette && S.mLocalTransformPaletteIndex >= 0 &&
                                         S.mLocalTransformPaletteIndex < palettes.mLocalCount
                                     ? S.mLocalTransformPaletteIndex
                                     : -1;
    {
        // The scale stands on the left because vectors are rows: a vertex is scaled in its own
        // axes first and then placed in the world.
        Matrix4 objectMatrix = Matrix4::MakeScale(mScale.x, mScale.y, mScale.z) * mWorldMatrix;
        Matrix4 identity;
        FillObjectBuffer(pGroup->GetData(kObjectBuffer), objectMatrix, mInverseWorldMatrix, mPrevWorldMatrix, mBrushScale,
                         mBrushNearDetailBias, mBrushFarDetailBias, mbBrushForceEnable, mbBrushScaleByVertex,
                         mbRecieveShadowsDoublesided);
        float* tex = pGroup->GetData(kTextureBuffer);
        InitBufferTexture(tex);
        // The values are copied before the mesh's diffuse scale is multiplied in. Doing it in
        // place would apply that scale again on each draw.
        float values[13];
        std::copy(D.GetTransformValues(), D.GetTransformValues() + 13, values);
        values[2] *= mesh.mDiffuseScale.x;
        values[3] *= mesh.mDiffuseScale.y;
        float uv[6];
        MakeTextureTransform(values, pDiffuse ? pDiffuse->mUVOffset : Vector2(0, 0), pDiffuse ? pDiffuse->mUVScale : Vector2(1, 1), uv);
        tex[0] = uv[0];
        tex[1] = uv[1];
        tex[2] = uv[2];
        tex[3] = uv[3];
        tex[4] = uv[4];
        tex[5] = uv[5];
        float* mat = pGroup->GetData(kMaterialBuffer);
        // The block is cleared first because only some of its 36 floats are set below.
        std::fill(mat, mat + 36, 0.0f);
        const float intensity = D.mLightIntensity * D.mLightIntensityDiffuse;
        // The diffuse colour multiplies the light intensities with the colours of the set, the
        // object and the texture. An intensity of 2 * 0.5 = 1 with reds of 0.8, 0.5 and 1 gives
        // 0.4.
        mat[4] = intensity * S.mDiffuseColor.r * mDiffuseColor.r * D.mLightColorDiffuse.r;
        mat[5] = intensity * S.mDiffuseColor.g * mDiffuseColor.g * D.mLightColorDiffuse.g;
        mat[6] = intensity * S.mDiffuseColor.b * mDiffuseColor.b * D.mLightColorDiffuse.b;
        // The object's alpha takes part only under constant alpha; otherwise the texture
        // instance's alpha stands alone.
        mat[7] = D.mAlpha * (mbConstantAlpha ? a : 1.0f);
        mat[8] = mConstantEmission.r + S.mAmbientColor.r;
        mat[9] = mConstantEmission.g + S.mAmbientColor.g;
        mat[10] = mConstantEmission.b + S.mAmbientColor.b;
        mat[11] = mConstantEmission.a;
        mat[28] = glow;
        mat[31] = alphaRef;
        if (pDiffuse)
        {
            pGroup->SetTexture(kDiffuseSampler, pDiffuse);
            R3Texture::RecordUse(pDiffuse, 2, 0.0f, pFrame->GetUpdates());
            pGroup->TouchResourcesNow();
        }
        if (outline)
        {
            // The object's override replaces the main outline colour only. The invert colour and
            // the sizes still come from the triangle set, whose outline size is halved, so 4 is
            // stored as 2.
            const Color& colour = mbOverrideToonOutlineColor ? mToonOutlineColor : S.mToonOutlineColor;
            const Color& invert = S.mToonOutlineInvertColor;
            const float block[12] = {colour.r, colour.g, colour.b, colour.a, invert.r, invert.g, invert.b, invert.a,
                                     S.mToonMinZConstOutlineSize, S.mToonMaxZConstOutlineSize, S.mToonOutlineSize * 0.5f, 0.0f};
            if (float* out = pGroup->GetData(kOutlineBuffer))
                std::copy(block, block + 12, out);
        }
        // These two bits are cleared without a test, since the buffers above are filled anew on
        // every call.
        T.mDirty &= ~0x06u;
    }

    // Geometry: animated vertices, else the vertex-lighting colours, else the plain streams;
    // zero vertex alpha under constant alpha takes the variant without the colour stream.
    const bool plainAlpha = (mesh.mFlags.mFlags & D3DMesh::eHasZeroVertexAlpha) && mbConstantAlpha;
    // Animated vertices win over vertex lighting, so a set that has both is drawn from the
    // animated array. The lighting array in turn wins over the variant without colour, because it
    // brings a colour stream of its own.
    int32_t arrayIndex = plainAlpha ? 1 : 0;
    if ((flags & 0x8) && (instance.mbPositionsAnimated || instance.mbNormalsAnimated))
        arrayIndex = plainAlpha ? 3 : 2;
    else if (mbVertexLightingStreams && instance.mpVertexLightingStream)
        arrayIndex = 4;
    // A slot that was not built falls back to the plain streams, and the index stored in the set
    // names the slot really used.
    R3VertexArray* pArray = instance.mVertexArrays[arrayIndex] ? instance.mVertexArrays[arrayIndex] : instance.mVertexArrays[0];
    T.mVertexArrayIndex = instance.mVertexArrays[arrayIndex] ? arrayIndex : 0;
    // A set without primitives leaves primitive type, start and counts as the new draw call has
    // them.
    auto setGeometry = [&](DrawCall& draw) {
        draw.mpVertexArray = pArray;
        draw.mMinIndex = uint16_t(std::clamp(S.mMinVertIndex, 0, 0xFFFF));
        draw.mMaxIndex = uint16_t(std::clamp(S.mMaxVertIndex, 0, 0xFFFF));
        if (S.mNumPrimitives > 0)
        {
            draw.mPrimitiveType = 4;
            draw.mStart = uint16_t(std::clamp(S.mStartIndex, 0, 0xFFFF));
            draw.mPrimitiveCount = uint16_t(std::clamp(S.mNumPrimitives, 0, 0xFFFF));
            draw.mInstanceCount = 1;
        }
    };
    // Shadow receiving value: light groups are not evaluated yet, so no set receives (0).
    const int32_t shadowReceive = 0;
    // The class is 2 for alpha sets, 0 for normal blending, 1 for the alpha-tested modes and 2 for
    // the rest. It uses the reduced blend mode, so an alpha-tested set whose texture has no alpha
    // can fall to class 0.
    const int32_t sortClass = alpha ? 2 : (blend == 0 ? 0 : ((blend >= 2 && blend <= 4) || (blend >= 10 && blend <= 14)) ? 1 : 2);

    for (int32_t v = 0; v < count; ++v)
    {
        if (cullMask & (1u << v))
            continue;
        RenderView* V = records[v].mpView;
        // Bit k of this mask stands for a pass of kind k, so bit 0 asks for the pre-pass and bit
        // 10 for the shadow pass.
        const uint32_t K = V->mKindMask;
        const bool mainView = V->mDesc.mViewClass == 0;
        const float depth = records[v].mDepth;
        // A view of the simple pass chain has only its kind-12 "Scene" pass, without a depth
        // clear of its own: the main draw goes there, without depth (the back faces are culled).
        const bool simpleChain = !(K & 0x78u) && PassOfKind(V, 12);
        // Only opaque sets that write depth take part in the pre-pass. When they do, the main draw
        // must not write depth again, which the next line takes care of.
        const bool prePass = !simpleChain && (K & 1u) && mbZWrite && !alpha && !mbRenderAfterPostEffects && !mbRecieveShadowsDecal;
        const bool mainWritesDepth = simpleChain ? false : prePass ? false : (alpha ? alphaDepthWrite : mbZWrite);
        // In a normal view the main draw goes to pass 4 when opaque and 5 when alpha. Drawing
        // after the post effects overrides both with 6, and the simple chain overrides them all
        // with 12.
        const int32_t mainKind = simpleChain ? 12 : mbRenderAfterPostEffects ? 6 : (alpha ? 5 : 4);
        const uint64_t staticFeatures = S.mFeatures;
        // A texture that shows a scene: main views sample this frame's picture of it (and so
        // enable its view); its use is counted so the target lives until this view ran.
        R3EffectParameterGroup* pTargetGroup = nullptr;
        if (D.mpRenderTexture && mainView)
        {
            const int32_t target = D.mpRenderTexture->Use();
            R3EffectParameterMask sampler;
            sampler.Set(kDiffuseSampler);
            // This group is separate from the shared one because it is meant for main views alone;
            // other views keep what the set's own group holds. A negative target means there is no
            // picture to show, and no group is made.
            if (target >= 0 && (pTargetGroup = R3EffectParameterGroup::Create(heap, sampler)) != nullptr)
            {
                pTargetGroup->SetTextureHandle(kDiffuseSampler, target);
                if (RenderTargetUsage* pUsage = pFrame->GetBuildUsage())
                    V->AddTargetReference(*pUsage, target);
            }
        }
        // Adds one draw call to the view's pass of the given kind. It returns null if the view has
        // no such pass, so callers need not check first.
        auto add = [&](int32_t kind, int32_t effect, uint64_t key, const R3RenderStateBlock& state) -> DrawCall* {
            RenderPass* pPass = PassOfKind(V, kind);
            if (!pPass)
                return nullptr;
            // The list is copied for each draw, so groups pushed for one view do not reach the
            // next.
            R3EffectParameterGroupList viewGroups = groups;
            // The palettes lie one view after another. With 3 palettes, palette 1 of view 2 is
            // entry 2 * 3 + 1 = 7.
            if (localPalette >= 0)
                if (R3EffectParameterGroup* pLocal = palettes.mpLocal[v * palettes.mLocalCount + localPalette])
                    viewGroups.Push(heap, pLocal);
            if (records[v].mpViewGroup)
                viewGroups.Push(heap, records[v].mpViewGroup);
            if (pTargetGroup)
                viewGroups.Push(heap, pTargetGroup);
            DrawCall* pDraw = pPass->NewDrawCall(viewGroups);
            if (!pDraw)
                return nullptr;
            pDraw->mSortKey = key;
            pDraw->mRenderState = state;
            pDraw->mpProgram = ProgramFor(pFrame, effect, staticFeatures, 0);
            setGeometry(*pDraw);
            ++mLastDrawCallCount;
            return pDraw;
        };
        if (alpha3D && PassOfKind(V, mainKind))
        {
            // Each pass changes its own copy of the state, because the set's state is cached and
            // reused in later frames.
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 1);
            // The last key argument keeps draws of equal layer and depth apart: 0 for this depth
            // draw, 1 for the outline and index + 2 for the colour draw, so set 0 uses 2.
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
            // The mask bit is 64 and lies above the six low bits. When the object writes the mask,
            // 127 covers both parts; otherwise 63 leaves bit 64 out.
            state.SetField(23, uint32_t(shadowReceive) + ((maskWrite ? mRenderMaskWrite == 2 : mRenderMaskTest == 2) ? 0x40u : 0u));
            state.SetField(25, maskWrite ? 127u : 63u);
            add(0, kEffectScenePreZ, DrawSortKey::Alpha(false, maskWrite, mRenderLayer, depth, nullptr), state);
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
        // With neither depth nor colour to write the draw would have no effect, so it is left out.
        if (PassOfKind(V, mainKind) && (mainWritesDepth || mbColorWrite))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, mainWritesDepth ? 1u : 0u);
            if (prePass)
            {
                // The pre-pass has already laid down this set's depth, so the main draw uses a
                // depth function of its own in place of the object's.
                state.SetField(kStateDepthFunc, 2);
                state.SetField(6, 0);
            }
            // Objects with colour writing off still get here when they write depth, and then they
            // act as invisible occluders.
            if (!mbColorWrite)
                state.SetField(kStateColorWrite, 0);
            // The receiver bits are written here only by opaque sets that had no pre-pass to do
            // it, and not at quality level 0.
            if (!alpha && mainWritesDepth && mQualityLevel != 0)
            {
                state.SetField(kStateStencil, 1);
                state.SetField(21, 2);
                state.SetField(23, uint32_t(shadowReceive));
                state.SetField(25, 63);
            }
            if (simpleChain)
                state.SetField(kStateDepthTest, 0);
            // Alpha sets are keyed by depth, with the set index to separate those of one object.
            // Opaque sets are keyed by vertex array instead, so depth plays no part in their
            // order.
            const uint64_t key = alpha ? DrawSortKey::Sorted(sortClass, mRenderLayer, depth, index + 2)
                                       : DrawSortKey::Opaque(sortClass, mRenderLayer, nullptr, pArray);
            add(mainKind, kEffectMesh, key, state);
        }
        // Linear depth of alpha sets, where the device does not write it in their own draws.
        if ((K & (1u << 11)) && alpha && mbForceLinearDepthWrite && !RenderDevice::HasCapability(15))
        {
            // This draw tests depth even when the object has its depth test switched off, and it
            // does not write any.
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, 0);
            state.SetField(kStateDepthTest, 1);
            state.SetField(kStateDepthFunc, 3);
            state.SetField(9, 0);
            add(11, kEffectForceLinearDepth, DrawSortKey::DepthOnly(depth), state);
        }
        // Toon outline in the main pass: alpha sets after their own draw, opaque ones first.
        if (mbColorWrite && mbRenderToonOutline && (flags & kFlagHasToonOutline) && PassOfKind(V, mainKind))
        {
            R3RenderStateBlock state = T.mRenderState;
            state.SetField(kStateDepthWrite, !alpha && mbZWrite ? 1u : 0u);
            const uint64_t key = alpha ? DrawSortKey::Sorted(sortClass, mRenderLayer, depth, 1)
                                       : DrawSortKey::Opaque(0, -32768, nullptr, pArray);
            add(mainKind, (flags & kFlagNewToonOutline) ? kEffectToonOutline2 : kEffectToonOutline, key, state);
        }
        // This pass and the ones below use the cached state as it is. Shadows alone do not ask for
        // colour writing, so an object that is invisible in the main pass can still cast one.
        if ((K & (1u << 10)) && mbCastShadows && (flags & kFlagCastShadows))
            add(10, 8, DrawSortKey::DepthOnly(depth), T.mRenderState);
        // Either a positive glow intensity or feature bit 4 is enough to add the glow draw.
        if (mbColorWrite && (glow > 0.0f || (staticFeatures & (uint64_t(1) << 4))) && (K & (1u << 8)))
            add(8, 7, DrawSortKey::DepthOnly(depth), T.mRenderState);
        if (mbColorWrite && (staticFeatures & (uint64_t(1) << 12)) && (K & (1u << 2)))
            add(2, kEffectDynamicLightMap, DrawSortKey::Opaque(sortClass, mRenderLayer, nullptr, pArray), T.mRenderState);
        // The decision was made once from the last main view, and it applies to each main view
        // that has the pass.
        if (info.mbMotionBlur && mainView && (K & (1u << 9)))
            add(9, 13, DrawSortKey::DepthOnly(depth), T.mRenderState);
    }
    return true;
}

// One changed light group is enough to have the streams of all instances looked after, since the
// search stops at the first hit.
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
    // The flag takes over the result. When no group has changed, Render no longer calls this
    // function and DrawTriangleSet no longer picks the lighting array, until the flag is set again
    // elsewhere.
    mbVertexLightingStreams = any;
    SetRenderDirty(0x20);
}

void RenderObject_Mesh::UpdateVertexLightingStream(MeshInstance& instance)
{
    D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() ? nullptr : instance.mhD3DMesh.GetObject();
    if (!pMesh)
        return;
    // Finds the first stream of the mesh that carries the given attribute, since positions and
    // normals may sit in an interleaved stream or in one of their own.
    auto streamFor = [&](int32_t slot) -> R3VertexBuffer* {
        for (int32_t s = 0; s < D3DMesh::eStream_Count; ++s)
            if (R3VertexBuffer* pBuffer = pMesh->GetStream(s); pBuffer && pBuffer->mVertexComponents[slot].mType != eVTypeNone)
                return pBuffer;
        return nullptr;
    };
    R3VertexBuffer* pPositions = streamFor(eVertexAttribute_Position);
    if (!pMesh->GetIndexBuffer() || !pPositions || !streamFor(eVertexAttribute_Normal))
        return;
    // An existing stream is kept, so repeated calls cost little and do not allocate again.
    if (instance.mpVertexLightingStream)
        return;
    // One colour a vertex; nothing computes lit colours yet, so they start white and opaque
    // (drawing with them changes nothing).
    auto* pStream = new R3VertexBuffer();
    // The colours must match the positions vertex for vertex, because both are read with the same
    // index.
    pStream->mNumVerts = pPositions->mNumVerts;
    pStream->mVertSize = pStream->SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    pStream->mUsage = R3VertexBuffer::eUsage_Static;
    if (pStream->AllocateCPUData() && pStream->Lock(false))
    {
        // Every byte becomes 255, which a normalised 8-bit component reads as 1. With 4 bytes a
        // vertex, 1000 vertices fill 4000 bytes.
        if (void* pData = pStream->GetLockedData())
            std::memset(pData, 0xFF, size_t(pStream->mNumVerts) * size_t(pStream->mVertSize));
        pStream->Unlock();
    }
    instance.mpVertexLightingStream = pStream;
    // If the main array does not exist yet, nothing is lost: BuildVertexArrays adds slot 4 itself
    // once it finds the stream. The old lighting array is destroyed before its slot is
    // overwritten, so it does not leak.
    if (instance.mVertexArrays[0])
    {
        R3VertexArray* pLit = new R3VertexArray(*instance.mVertexArrays[0]);
        pLit->SetVertexBuffer(pStream);
        if (instance.mVertexArrays[4])
            R3RenderResource::Destroy(instance.mVertexArrays[4]);
        instance.mVertexArrays[4] = pLit;
    }
}

// Works out how fine a mip the object's textures need at this distance and reports it per texture.
// False means nothing was asked for, because there is no camera or the distance has hardly
// changed.
bool RenderObject_Mesh::RequestTextureDetail(RenderFrame* pFrame, bool record, Camera* pCamera)
{
    if (!pCamera)
        return false;
    // The largest axis scale stands for the whole object, whatever its sign. The small floor keeps
    // it above zero for a flattened object.
    const float s = std::max(std::max(std::fabs(mScale.x), std::fabs(mScale.y)), std::max(std::fabs(mScale.z), 1e-6f));
    const Vector3 centre = mBoundingSphere.mCenter * mWorldMatrix;
    // The distance runs to the surface of the sphere and not to its centre. A camera inside the
    // sphere would give a negative value, so it is held just above zero.
    const float d = std::max((pCamera->GetTransform().mTrans - centre).Length() - mBoundingSphere.mRadius * s, 1e-6f);
    // Only a move of 0.5 farther or 0.001 nearer asks again (or changed textures).
    const float change = d - mLastTextureDetailDistance;
    // The comparison is with the distance of the last request, not of the last frame, so slow
    // movement adds up until it counts. After a request at 10, a distance of 10.4 is ignored while
    // 10.6 or 9.99 asks again.
    if (!(mRenderDirty & 0x04) && change > -0.001f && change < 0.5f)
        return false;
    mLastTextureDetailDistance = d;
    int32_t width = 0, height = 0;
    RenderDevice::GetGameResolution(width, height);
    float horizontal = 0.0f, vertical = 0.0f;
    pCamera->GetFieldOfView(horizontal, vertical);
    // t is half the width the camera sees at distance d, and f is the square of the screen width
    // divided by it. With a width of 1920, a half-angle tangent of 1 and d = 10, f is 192 * 192 =
    // 36864.
    const float t = std::tan(0.5f * horizontal) * d;
    const float f = t != 0.0f ? (float(width) / t) * (float(width) / t) : 0.0f;
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    for (DCArray<TextureInstance>& kind : mTextureInstances)
        for (TextureInstance& texture : kind)
        {
            if (texture.mbHidden || texture.mpRenderTexture)
                continue;
            if (record && texture.mhOverrideTexture.GetHandleObjectInfo())
                texture.mhOverrideTexture.GetHandleObjectInfo()->mLastUsedFrame = ResourceClock::GetFrameNumber();
            R3Texture* pTexture = texture.GetTexture();
            if (!pTexture)
                continue;
            // Half the base-2 logarithm of an area ratio counts doublings in length. A product of
            // 64 gives 0.5 * 6 + 1 = 4, and twice the distance lowers the level by 1. Small
            // products and f = 0 end at 0, and textures without a usable density get the fixed
            // value 1024.
            const float level = texture.mTexelDensity <= 1e-6f
                                    ? 1024.0f
                                    : std::max(0.0f, 0.5f * std::log2(s * s * texture.mTexelDensity * f) + 1.0f);
            // The second argument tells a texture of a visible object from one that is merely kept
            // ready.
            R3Texture::RecordUse(pTexture, record ? 1 : 0, level, pUpdates);
        }
    return true;
}

// Marks the override textures as used in this frame. With request set it also records a use of
// each texture at level 0, which Render asks for when full textures are forced. Textures that show
// a rendered scene are included only when all is set.
void RenderObject_Mesh::TouchTextures(RenderFrame* pFrame, bool request, bool all)
{
    RenderFrameUpdateList* pUpdates = pFrame ? pFrame->GetUpdates() : nullptr;
    for (DCArray<TextureInstance>& kind : mTextureInstances)
        for (TextureInstance& texture : kind)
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

// Builds the parameters that differ from the shared ones in this view alone. Null is the usual
// answer and means there is nothing to override; the draw code then pushes no group.
R3EffectParameterGroup* RenderObject_Mesh::MakeViewGroup(LinearHeap& heap, RenderView& view)
{
    Camera* pCamera = view.mDesc.mpCamera;
    const RenderScene* pScene = view.mpScene;
    // Fog override: only when a mesh value differs from the scene's (exact comparison).
    bool fogOverride = false;
    if (mbFogOverride && pScene)
    {
        const bool sceneFog = pScene->mFogColor.a > 0.0f;
        fogOverride = mbFogEnabled != sceneFog || mFogNearPlane != pScene->mFogNear || mFogFarPlane != pScene->mFogFar;
    }
    const bool facing = mbCameraFacing && pCamera;
    if (!fogOverride && !facing)
        return nullptr;
    // The mask names just the buffers filled below, so a mesh with only a fog override does not
    // bring an object buffer along.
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
        // With fog switched off on the mesh, a colour of zero alpha turns it off while the near
        // and far planes stay those of the scene.
        Color fog = mbFogEnabled ? mFogColor : Color(0, 0, 0, 0);
        const float fogNear = mbFogEnabled ? mFogNearPlane : pScene->mFogNear;
        const float fogFar = mbFogEnabled ? mFogFarPlane : pScene->mFogFar;
        if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
            fog.GammaToLinear();
        const Color& fx = pScene->mFXColor;
        const Color& shadow = pScene->mShadowColor;
        // The group supplies a whole scene block, so the values besides fog have to be copied from
        // the scene. The fog range is stored as an inverse: near 10 and far 60 give 1 / 50 = 0.02.
        // The floor avoids a division by zero when the planes meet or are swapped.
        const float values[15] = {fx.r,     fx.g,    fx.b,     fx.a,    fog.r,  fog.g,  fog.b, fog.a, shadow.r, shadow.g,
                                  shadow.b, -1.0f, fogNear, 1.0f / std::max(fogFar - fogNear, 1e-6f),
                                  pScene->mEntryFlag ? 6.0f : 1.0f};
        if (float* block = pGroup->GetData(kSceneBuffer))
            std::copy(values, values + 15, block);
    }
    if (facing)
    {
        const int32_t type = mCamFacingType.mCameraFacingType;
        // The facing matrix takes the place of the object's own rotation, between scale and
        // translation, so the mesh turns about its own origin. The other arguments of
        // FillObjectBuffer are the same as in DrawTriangleSet.
        const Matrix4 object = Matrix4::MakeScale(mScale.x, mScale.y, mScale.z) *
                               MakeMeshFacing(type, pCamera->GetTransform().mRot, mWorldTransform.mRot) *
                               Matrix4::MakeTranslation(mWorldTransform.mTrans);
        FillObjectBuffer(pGroup->GetData(kObjectBuffer), object, mInverseWorldMatrix, mPrevWorldMatrix, mBrushScale,
                         mBrushNearDetailBias, mBrushFarDetailBias, mbBrushForceEnable, mbBrushScaleByVertex,
                         mbRecieveShadowsDoublesided);
    }
    return pGroup;
}
