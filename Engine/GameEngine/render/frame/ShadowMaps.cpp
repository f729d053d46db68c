/*
 * Builds a frame's shadow records for one scene entry: it gathers the casters of the lights that
 * cast, fits light cameras, reserves targets or atlas regions, and stores the matrix, view and
 * grid result of each map. SetUpShadowMaps goes over the lights twice, first counting casters so
 * that a map size can be planned, then making the records through SetUp. Records, cameras, atlas
 * rectangles and jobs come from the frame heap, while caster memos, job lists and camera turns
 * stay with the thread between frames. Grid jobs are only queued along the way and start together
 * once the records are complete.
 */
#include "render/frame/ShadowMaps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Lanes.h"
#include "core/LinearHeap.h"
#include "core/Seams.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/frame/LightInstance.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/ShadowGrid.h"
#include "core/Sphere.h"
#include "render/frame/RenderFrame.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/RenderObjectInterface.h"
#include "scene/Scene.h"

namespace
{
// Shared by every set-up. Without the caster hooks no light finds a caster; without the receiver
// hooks a light's receiver grid is finished with no spheres in it.
ShadowCasterHooks sHooks;
const Seams::Table sShadowCasterHooksSeams("ShadowCasterHooks", {
    SEAM_MEMBER(sHooks, mpCastsShadow),
    SEAM_MEMBER(sHooks, mpGetCasterBounds),
    SEAM_MEMBER(sHooks, mpReceivesShadow),
    SEAM_MEMBER(sHooks, mpGetWorldSphere),
});

// Texels kept free along each edge of a map. The view inset, the bounds snapping and the border
// matrix all use it and must agree: a 512 map draws into 510 texels.
constexpr float kBorder = 1.0f;
// Weight of the exponential cascade split against the even one: 0 would give even slices, 1 purely
// exponential ones.
constexpr float kSplitBlend = 0.4f;
// Each cascade but the last ends half a percent beyond the start of the next, so neighbouring
// slices overlap instead of leaving a gap.
constexpr float kCascadeOverlap = 1.005f;
// In diagonals of the bounds. No corner of a box is more than half a diagonal from its centre, so
// 0.7 puts the eye outside it.
constexpr float kEyeDistance = 0.7f;
constexpr float kMinimumDepthRange = 5.0f;

// A light camera's depth range is never empty: the orthographic projection divides by far - near,
// so a flat caster facing the light (near equal to far) would fill its shadow matrix with
// infinities. Such a range spans the minimum depth range, as without hardware shadow maps.
float NonEmptyFar(float nearDistance, float farDistance)
{
    if (farDistance > nearDistance)
        return farDistance;
    // Near 10 with far 10 gives 15. At a very large near distance adding 5 is lost to rounding
    // (134217728 + 5 is the same float), and the next float up is taken so that far still exceeds
    // near.
    const float widened = nearDistance + kMinimumDepthRange;
    return widened > nearDistance ? widened : std::nextafter(nearDistance, FLT_MAX);
}

// A vector shorter than about 1e-10 comes back unchanged rather than divided by almost zero, as
// when a caster's centre lies on a point light.
Vector3 ShadowMapsNormalized(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v / std::sqrt(lengthSquared);
}

// Points are row vectors here, so matrices apply from left to right in a product.
Vector3 ToView(const Matrix4& view, const Vector3& p)
{
    return p * view;
}

Vector3 ForwardOf(Camera& camera)
{
    return Vector3(0.0f, 0.0f, 1.0f) * camera.GetTransform().mRot;
}

// A light's caster cameras look along nearly its direction, and the direction of one divided by
// its length comes out as one of a few dozen bit patterns in a frame: the rotation each gives
// (Quaternion::SetDirection: an arcsine, an arctangent and the Euler turn, about 600
// instructions) is kept by those bits, in slots by a hash of them (kept by the set-up's thread).
class DirectionTurns
{
public:
    // What SetDirection makes of a fresh rotation for the direction.
    const Quaternion& Turn(const Vector3& direction)
    {
        // The key is the exact bit pattern, not float equality: 0 and -0 count as different
        // directions, which costs a second slot but never returns a rotation made for other bits.
        uint32_t bits[3];
        std::memcpy(bits, &direction, sizeof(bits));
        const uint32_t hash = (bits[0] * 0x9E3779B1u) ^ (bits[1] * 0x85EBCA77u) ^ (bits[2] * 0xC2B2AE3Du);
        // The top 8 bits of the hash pick the slot: a shift by 24 leaves 0 to 255, which is the
        // size of the table.
        Slot& slot = mSlots[hash >> (32 - kSlotBits)];
        // Two directions that share a slot replace each other. The returned reference is therefore
        // good only until the next Turn, and callers must use it at once.
        if (!slot.mbUsed || std::memcmp(slot.mBits, bits, sizeof(bits)) != 0)
        {
            // The reset matters: SetDirection leaves the rotation alone for a direction of no
            // length, so without it the slot's former direction would show through.
            slot.mTurn = Quaternion();
            slot.mTurn.SetDirection(direction);
            std::memcpy(slot.mBits, bits, sizeof(bits));
            slot.mbUsed = true;
        }
        return slot.mTurn;
    }

private:
    static constexpr int32_t kSlotBits = 8;
    struct Slot
    {
        uint32_t mBits[3] = {};
        // Tells an empty slot from one that holds the all-zero direction, whose bits equal the
        // initial ones.
        bool mbUsed = false;
        Quaternion mTurn;
    };
    Slot mSlots[1 << kSlotBits];
};

// Camera::SetPositionAndTarget as it places a camera of no agent (the frame heap's light cameras),
// its rotation from DirectionTurns: the same position, rotation and stale flags, bit for bit
// (a rotation not fresh goes to the camera, as SetDirection keeps it for a direction of no length).
void PlaceLightCamera(Camera& camera, const Vector3& position, const Vector3& target)
{
    static constexpr Quaternion kFresh;
    if (camera.mpAgent || std::memcmp(&camera.mTransform.mRot, &kFresh, sizeof(Quaternion)) != 0)
    {
        camera.SetPositionAndTarget(position, target);
        return;
    }
    // One table a thread, so lookups need no lock and the turns stay known from one frame to the
    // next.
    thread_local DirectionTurns turns;
    camera.PlaceFree(position, turns.Turn(Camera::DirectionToTarget(position, target)));
}

// The view lists of the scene entry's objects: one more view for one object.
void AppendView(LinearHeap& heap, RenderObjectViews& list, RenderView* pView)
{
    // Blocks hold kViews views each. Slot 0 means that the list is empty or its last block is
    // full, so a new block is chained on first.
    const int32_t slot = list.mCount % RenderObjectViewBlock::kViews;
    if (slot == 0)
    {
        // When the heap is exhausted the view is dropped and the count stays as it was, so the
        // list remains consistent and the next call tries for a block again.
        void* memory = heap.Allocate(sizeof(RenderObjectViewBlock), alignof(RenderObjectViewBlock));
        if (!memory)
            return;
        auto* block = new (memory) RenderObjectViewBlock();
        if (list.mpLast)
            list.mpLast->mpNext = block;
        else
            list.mpFirst = block;
        list.mpLast = block;
    }
    list.mpLast->mViews[slot] = pView;
    ++list.mCount;
}

// The casters' grid memos, by caster and light, kept by the thread that sets shadows up.
struct CasterMemoTable
{
    // The addresses only serve as identity and are not followed here. Both are needed because one
    // caster can have a memo for each of several lights.
    struct Key
    {
        const void* mpObject;
        const void* mpLight;
        bool operator==(const Key& o) const { return mpObject == o.mpObject && mpLight == o.mpLight; }
    };
    struct KeyHash
    {
        size_t operator()(const Key& k) const
        {
            // The factor keeps the hash from being a plain sum, which would be equal for a swapped
            // pair.
            return std::hash<const void*>()(k.mpObject) * 31u + std::hash<const void*>()(k.mpLight);
        }
    };
    struct Slot
    {
        // Owned through a pointer so that the memo keeps its address while the table grows: jobs
        // hold it as a raw pointer.
        std::unique_ptr<ShadowCasterMemo> mpMemo;
        uint32_t mLastUsed = 0;
    };
    std::unordered_map<Key, Slot, KeyHash> mSlots;
    // Counts the set-ups of this thread. Ages are unsigned differences against it, so they stay
    // right when it wraps.
    uint32_t mSetUps = 0;
    size_t mClaimed = 0;

    // Runs before the first Claim of a set-up. The sweep happens only when the table has far
    // outgrown the last set-up's claims: after 100 claims up to 264 slots stay without a walk over
    // the table, so a steady scene pays nothing.
    void BeginSetUp()
    {
        ++mSetUps;
        // Memos of casters gone for a while go (never one a job still holds).
        if (mSlots.size() > 2 * mClaimed + 64)
        {
            for (auto it = mSlots.begin(); it != mSlots.end();)
            {
                // A memo last claimed in set-up 10 stays through set-up 18 and may go in 19. The
                // acquire load pairs with a release store of the flag, so what its holder wrote is
                // complete before the memo is destroyed.
                if (mSetUps - it->second.mLastUsed > 8 && !it->second.mpMemo->mbBusy.load(std::memory_order_acquire))
                    it = mSlots.erase(it);
                else
                    ++it;
            }
        }
        // Cleared after the sweep, whose limit above still needs the previous set-up's number.
        mClaimed = 0;
    }
    // The caster's memo for this frame's job; none while an earlier frame's job still holds it.
    ShadowCasterMemo* Claim(const void* pObject, const void* pLight)
    {
        // Makes an empty slot for a pair not seen before; the memo itself follows below.
        Slot& slot = mSlots[Key{pObject, pLight}];
        if (!slot.mpMemo)
            slot.mpMemo = std::make_unique<ShadowCasterMemo>();
        // Testing and taking the flag is one atomic step. If it was set already, the memo is left
        // to its holder and neither the age nor the claim count changes; the caster's job then
        // runs without a memo.
        if (slot.mpMemo->mbBusy.exchange(true, std::memory_order_acq_rel))
            return nullptr;
        slot.mLastUsed = mSetUps;
        ++mClaimed;
        return slot.mpMemo.get();
    }
};

CasterMemoTable& CasterMemos()
{
    // Each thread has its own table, so the map needs no lock; only a memo's busy flag is shared
    // with jobs. Lookups from another thread see a different table.
    thread_local CasterMemoTable table;
    return table;
}

// The indices point into the entry's object array and lie in the frame heap, so a list is valid
// for this frame only.
struct CasterList
{
    LightInstance* mpLight = nullptr;
    const int32_t* mpIndices = nullptr;
    int32_t mCount = 0;
};

int32_t MapsPerPage(int32_t resolution)
{
    // A page four maps wide holds 16. A map larger than a page gives 0 across, counted as one map
    // a page, since ShadowAtlas::Allocate opens a page large enough for it.
    const int32_t across = ShadowAtlas::kPageSize / std::max(1, resolution);
    return std::max(1, across * across);
}

int32_t PagesFor(int32_t maps, int32_t resolution)
{
    const int32_t perPage = MapsPerPage(resolution);
    // Rounds up: at 16 maps a page, 16 maps need one page, 17 need two and none need none.
    return (maps + perPage - 1) / perPage;
}

// The state of one set-up, used by a single thread. SetUpShadowMaps fills it as an aggregate in
// member order, so a member added, moved or removed here must change that list too. The referenced
// objects must outlive it.
struct SetUp
{
    ScenePassBuilder::SceneEntry& mEntry;
    RenderView* mpMainView;
    RenderTargetUsage& mUsage;
    LinearHeap& mHeap;
    ShadowFrameData& mData;
    Camera* mpMainCamera;
    // Applies to the cascades; per-caster maps have their own flag below, because the plan can
    // move them into the atlas while cascades keep dedicated targets.
    bool mbDedicated;
    int32_t mResolution;
    // Per-caster maps: dedicated targets, or atlas regions of this size (see PlanCasterMaps).
    bool mbCasterDedicated;
    int32_t mCasterResolution;
    // The frame's grid jobs, in lists kept by the thread between frames (no allocation once
    // they have grown).
    std::vector<ShadowCasterJob*>& mCasterJobs;
    std::vector<ShadowConeJob*>& mConeJobs;
    // The casters of the frame's lights of types 3, 4 and 9, collected before any map is made.
    std::vector<CasterList>& mCasterLists;
    // The light whose name mpViewName holds. One remembered light is enough because the views of a
    // light are made in a row.
    const LightInstance* mpNamedLight = nullptr;
    const char* mpViewName = nullptr;
    // The result made last, with the direction it was made for; NewResult copies the grid's view
    // of the light from it when both match. The direction means nothing while this is null.
    const ShadowGridResult* mpLastResult = nullptr;
    Vector3 mLastDirection;
    // No map has this size, so the first ComputeTextureMatrix always builds the border matrix.
    int32_t mBorderResolution = -1;
    Matrix4 mBorder;

    // The light's receivers in the scene, cell by cell.
    ShadowReceiverGrid* BuildReceiverGrid(LightInstance& light)
    {
        // Null when the heap is exhausted or the frame has no grid. Callers hand that on to
        // NewResult, which then gives null too, and the map is made without a grid result.
        ShadowReceiverGrid* pGrid = mHeap.New<ShadowReceiverGrid>();
        if (!pGrid || !mData.mpGrid || !pGrid->Init(*mData.mpGrid))
            return nullptr;
        if (sHooks.mpReceivesShadow && sHooks.mpGetWorldSphere)
            for (RenderObjectInterface* p = mEntry.mpScene->GetRenderObjects().GetHead(); p; p = p->mpNext)
            {
                Sphere sphere;
                if (sHooks.mpReceivesShadow(p, &light) && sHooks.mpGetWorldSphere(p, sphere))
                    pGrid->AddSphere(sphere.mCenter, sphere.mRadius);
            }
        // Comes after the last sphere and before any result is made from the grid.
        pGrid->Finish();
        return pGrid;
    }

    ShadowGridResult* NewResult(ShadowReceiverGrid* pReceivers, const Vector3& direction)
    {
        ShadowGridResult* pResult = pReceivers ? mHeap.New<ShadowGridResult>() : nullptr;
        if (!pResult)
            return nullptr;
        // The casters of a directional light share its direction: the grid's view of it is the
        // last result's when the grid and the direction's bits are.
        const ShadowGridResult* pSame = mpLastResult;
        // Bits are compared rather than values, so a mismatch such as 0 against -0 only costs a
        // full Init. A point light's casters usually differ in direction and take that path; a
        // directional light's casters take the short one after the first.
        const bool same = pSame && pSame->mpGrid == pReceivers->mpGrid &&
                          std::memcmp(&mLastDirection, &direction, sizeof(Vector3)) == 0;
        // On failure the remembered result stays the earlier good one, so a half-made result is
        // never copied from.
        if (!(same ? pResult->InitLike(*pReceivers, *pSame) : pResult->Init(*pReceivers, direction)))
            return nullptr;
        mpLastResult = pResult;
        mLastDirection = direction;
        return pResult;
    }

    // The job's memo (none while an earlier frame's job holds it).
    ShadowCasterMemo* AddCasterJob(const Vector3& centre, const Vector3 corners[8], ShadowGridResult* pResult,
                                   RenderObjectInterface* pObject, LightInstance& light)
    {
        // Without a result there is nothing for a job to fill, and leaving before Claim keeps the
        // memo from being marked busy for a job that does not exist.
        ShadowCasterJob* pJob = pResult ? mHeap.New<ShadowCasterJob>() : nullptr;
        if (!pJob)
            return nullptr;
        pJob->mCentre = centre;
        // Copied because the caller's corners are locals of its loop, while the job runs after the
        // whole set-up.
        std::copy(corners, corners + 8, pJob->mCorners);
        pJob->mpResult = pResult;
        pJob->mpGroup = mData.mpJobGroup;
        // May be null; the job is queued all the same. A claimed memo stays busy past this call,
        // and SetUpShadowMaps must release it if the jobs are not started.
        pJob->mpMemo = CasterMemos().Claim(pObject, &light);
        mCasterJobs.push_back(pJob);
        return pJob->mpMemo;
    }

    // The record belongs to no list yet. When a later step fails, the caller just leaves it in the
    // frame heap unappended, and nothing refers to it.
    ShadowMapInfo* NewRecord(LightInstance* pLight, int32_t bucket, int32_t resolution)
    {
        ShadowMapInfo* pInfo = mHeap.New<ShadowMapInfo>();
        if (!pInfo)
            return nullptr;
        pInfo->mpLight = pLight;
        pInfo->mEffectBucket = bucket;
        pInfo->mResolution = resolution;
        return pInfo;
    }

    int32_t ShadowBucket() const
    {
        return RenderQuality::Exists() && RenderQuality::IsFeatureEnabled(2) ? 48 : 47;
    }

    // Indices of the entry's objects that cast for the light, in entry order, in the frame heap:
    // room for every object of the entry, however many cast.
    int32_t CollectCasters(LightInstance* pLight, const int32_t*& out) const
    {
        // The first pass of SetUpShadowMaps has collected the casters already, so the maps are
        // built for the same casters that were counted for the plan. A light found here with no
        // casters returns 0 without asking the hooks again.
        for (const CasterList& list : mCasterLists)
            if (list.mpLight == pLight)
            {
                out = list.mpIndices;
                return list.mCount;
            }
        return CollectCastersNow(pLight, out);
    }

    // Asks the hook about each object now. Every early return leaves the list null and the count
    // 0, so a failed allocation looks like a light without casters.
    int32_t CollectCastersNow(LightInstance* pLight, const int32_t*& out) const
    {
        out = nullptr;
        if (!sHooks.mpCastsShadow || !sHooks.mpGetCasterBounds || mEntry.mObjectCount <= 0)
            return 0;
        const size_t bytes = sizeof(int32_t) * size_t(mEntry.mObjectCount);
        auto* indices = static_cast<int32_t*>(mHeap.Allocate(bytes, LinearHeap::kAllocationAlignment));
        if (!indices)
            return 0;
        int32_t count = 0;
        for (int32_t i = 0; i < mEntry.mObjectCount; ++i)
            if (mEntry.mpObjects[i].mpObject && sHooks.mpCastsShadow(mEntry.mpObjects[i].mpObject, pLight))
                indices[count++] = i;
        out = indices;
        return count;
    }

    // Makes the matrix that takes a world position to the map's texture coordinates and compare
    // depth. The camera's placement, projection and clip distances must be final, and the record's
    // resolution set, before this runs.
    void ComputeTextureMatrix(ShadowMapInfo& info, LightInstance& light, Camera& camera)
    {
        const float range = camera.GetFarClip() - camera.GetNearClip();
        // The bias is a distance and becomes a share of the depth range: 0.5 over a range of 100
        // gives 0.005. A negative bias counts as none.
        const float bias = std::max(0.0f, range != 0.0f ? light.mShadowBias / range : 0.0f);
        // The device renders depth 0 at the near plane (it has no reversed-depth mode).
        const bool reversed = false;
        // Clip x and y from -1 to 1 become 0 to 1, with y turned over: clip y 1 lands on 0, the
        // top row. The bias is taken off the depth, moving the receiver toward the light so that a
        // lit surface does not shadow itself.
        const Matrix4 clipToTexture = Matrix4::MakeScaleTranslation(Vector3(0.5f, -0.5f, reversed ? -1.0f : 1.0f),
                                                                    Vector3(0.5f, 0.5f, reversed ? bias + 1.0f : -bias));
        // The maps of a set-up mostly share one size, and the border matrix with it.
        if (info.mResolution != mBorderResolution)
        {
            const float res = float(info.mResolution);
            // Shrinks coordinates into the part inside the border. For 512 texels the scale is
            // 510/512 and the offset 1/512, so 0 maps to 1/512 and 1 to 511/512, matching the
            // inset of the shadow view.
            const float k = (res - 2.0f * kBorder) / res;
            const float o = kBorder / res;
            mBorder = Matrix4::MakeScaleTranslation(Vector3(k, k, 1.0f), Vector3(o, o, 0.0f));
            mBorderResolution = info.mResolution;
        }
        // Taken from the camera, not the light, because under a point light each caster has a
        // direction of its own.
        info.mLightDirection = ForwardOf(camera);
        info.mTextureMatrix = camera.GetViewMatrix() * camera.GetProjectionMatrix() * clipToTexture * mBorder;
    }

    // The region, the shadow view and its caster pass.
    bool CreateShadowMapView(Camera& lightCamera, ShadowMapInfo& info, float depthMin, float depthMax, bool cascade)
    {
        // Only names the target and view; a light without an agent gets an empty name.
        const char* name = info.mpLight->mpAgent ? info.mpLight->mpAgent->GetName().c_str() : "";
        ShadowRegion region;
        const int32_t resolution = info.mResolution;
        // The two kinds of map choose separately, since the plan may pack caster maps into the
        // atlas while cascades keep whole targets.
        if (cascade ? mbDedicated : mbCasterDedicated)
        {
            RenderTargetClearValues clear;
            clear.mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
            region.mTarget = mUsage.DeclareTarget(resolution, resolution, ShadowMaps::kTargetUsage, clear);
            if (region.mTarget < 0)
                return false;
            mUsage.SetTargetName(region.mTarget, "ShadowMap %s", name);
            // A dedicated target is used whole, so the region's size is the full fraction 1.
            region.mWidth = region.mHeight = 1.0f;
        }
        else if (!mData.mpAtlas->Allocate(mUsage, resolution, resolution, ShadowMaps::kTargetUsage, region))
            return false;
        info.mRegion = region;
        RenderViewDesc desc;
        desc.mpCamera = &lightCamera;
        desc.mViewport[0] = region.mWidth;
        desc.mViewport[1] = region.mHeight;
        desc.mViewport[2] = region.mX;
        desc.mViewport[3] = region.mY;
        desc.mViewport[4] = 0.0f;
        desc.mViewport[5] = 1.0f;
        // Must stay equal to the border in ComputeTextureMatrix, or lookups would be shifted
        // against what was drawn.
        desc.mInset = int32_t(kBorder);
        desc.mViewClass = ShadowMaps::kShadowViewClass;
        desc.mCull = cascade ? 1 : 0;
        desc.mEnabled = 1;
        // The main view's scene comes first; the entry's own serves when there is no main view.
        RenderScene* pScene = mpMainView ? mpMainView->mpScene : mEntry.mpRenderScene;
        RenderView* pView = pScene ? pScene->CreateView(desc) : nullptr;
        if (!pView)
            return false;
        // The views of one light share one name in the frame heap.
        if (mpNamedLight != info.mpLight || !mpViewName)
        {
            pView->SetName("ShadowMap %s", name);
            mpNamedLight = info.mpLight;
            mpViewName = pView->mpName;
        }
        else
            pView->mpName = mpViewName;
        RenderPassDesc pass = ScenePasses::DefaultPassDesc();
        pass.mKind = ShadowMaps::kCasterPassKind;
        pass.mStateClass = 2;
        pass.mTargets = RenderTargetIDSet();
        pass.mTargets.mDepth = region.mTarget;
        // Cascades pass device depths of the main camera for their slice; caster maps pass 0 to 1,
        // which excludes nothing.
        pass.mDepthBounds[0] = depthMin;
        pass.mDepthBounds[1] = depthMax;
        // The map starts at the far plane: a target of this frame holds nothing defined yet.
        // Where several maps share an atlas page, only the first view to run keeps the clear
        // (the deferred lights decide, once the views' order is known).
        pass.mbClearDepth = 1;
        pass.mbUseClearValues = 1;
        pass.mClearDepth = 1.0f;
        pView->AddPass(pass, mUsage);
        // Set last, so a record has a shadow view only when region, view and pass all exist.
        // Callers append the view to object lists only after success.
        info.mpShadowView = pView;
        return true;
    }

    // Places an orthographic camera that looks at the caster along the given direction, and sizes
    // its volume to the eight corners, snapped to the map's texels.
    bool FitCasterCamera(const Vector3& centre, const Vector3 corners[8], const Vector3& direction, int32_t resolution,
                         Camera& camera)
    {
        // Corners 0 and 7 are taken as opposite ends of the box, so the hook must deliver them in
        // that order.
        const float diagonal = (corners[7] - corners[0]).Length();
        // A diagonal of 10 puts the eye 7 units back from the centre.
        PlaceLightCamera(camera, centre - direction * (kEyeDistance * diagonal), centre);
        const Matrix4& view = camera.GetViewMatrix();
        Vector3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
#if defined(__SSE2__)
        // The corners in view space and their bounds in lanes: ((x m0 + y m1) + z m2) + m3 as
        // Vector3 * Matrix4 takes it, and std::min and std::max with their operands' order.
        const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        // Clears the fourth lane of each row, so that only x, y and z take part and whatever the
        // matrix holds there cannot matter.
        const __m128 m0 = _mm_and_ps(_mm_loadu_ps(view.m[0]), xyz), m1 = _mm_and_ps(_mm_loadu_ps(view.m[1]), xyz);
        const __m128 m2 = _mm_and_ps(_mm_loadu_ps(view.m[2]), xyz), m3 = _mm_and_ps(_mm_loadu_ps(view.m[3]), xyz);
        __m128 low = _mm_set1_ps(FLT_MAX), high = _mm_set1_ps(-FLT_MAX);
        for (int32_t i = 0; i < 8; ++i)
        {
            const Vector3& c = corners[i];
            const __m128 p = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.x), m0), _mm_mul_ps(_mm_set1_ps(c.y), m1)), _mm_mul_ps(_mm_set1_ps(c.z), m2)),
                m3);
            // Both intrinsics return their second operand when the values are equal or one is NaN,
            // and std::min(low, p) likewise keeps low. Swapping the operands would make this path
            // differ from the plain one for NaN and for 0 against -0.
            low = _mm_min_ps(p, low);
            high = _mm_max_ps(p, high);
        }
        StoreVector3Lanes(min, low);
        StoreVector3Lanes(max, high);
#else
        for (int32_t i = 0; i < 8; ++i)
        {
            const Vector3 p = ToView(view, corners[i]);
            min = Vector3(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
            max = Vector3(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
        }
#endif
        // The size leaves out the border on both sides: a 512 map snaps to 510 texels. It comes
        // before the clip distances are read because z is snapped along with x and y.
        ShadowMaps::SnapShadowBoundsToTexels(min, max, float(resolution) - 2.0f * kBorder);
        // The camera looks along -z, so the largest z is the nearest. Corners from z -12 to -2
        // give near 2 and far 12.
        const float nearDistance = -max.z;
        float farDistance = -min.z;
        if (!RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps))
            farDistance = nearDistance + std::max(kMinimumDepthRange, farDistance - nearDistance);
        farDistance = NonEmptyFar(nearDistance, farDistance);
        camera.SetOrthographic(min.x, max.x, max.y, min.y, nearDistance, farDistance);
        // ComputeTextureMatrix reads these distances to scale the bias, so they must match the
        // projection.
        camera.SetNearClip(nearDistance);
        camera.SetFarClip(farDistance);
        return true;
    }

    // Makes one map for each caster. A directional light gives all its casters the same direction;
    // with fromPosition each gets the direction from the light to its centre.
    void BuildCasterMaps(LightInstance& light, bool fromPosition)
    {
        const int32_t* casters = nullptr;
        const int32_t count = CollectCasters(&light, casters);
        // Leaves before the receiver grid is built, which asks the hooks about every render object
        // of the scene.
        if (count == 0)
            return;
        const int32_t bucket = ShadowBucket();
        // One grid serves all the light's casters. It may be null, and the maps are then built
        // without grid results.
        ShadowReceiverGrid* pReceivers = BuildReceiverGrid(light);
        for (int32_t c = 0; c < count; ++c)
        {
            ScenePassBuilder::SceneEntry::Object& object = mEntry.mpObjects[casters[c]];
            Vector3 centre;
            Vector3 corners[8];
            sHooks.mpGetCasterBounds(object.mpObject, centre, corners);
            const Vector3 direction =
                fromPosition ? ShadowMapsNormalized(centre - light.GetWorldPosition()) : light.GetWorldDirection();
            ShadowMapInfo* pInfo = NewRecord(&light, bucket, mCasterResolution);
            Camera* pCamera = pInfo ? mHeap.NewCamera() : nullptr;
            // A failure skips this caster alone; the others still get their maps.
            if (!pCamera || !FitCasterCamera(centre, corners, direction, mCasterResolution, *pCamera))
                continue;
            ComputeTextureMatrix(*pInfo, light, *pCamera);
            if (!CreateShadowMapView(*pCamera, *pInfo, 0.0f, 1.0f, false))
                continue;
            // The caster is entered in the list of its own map's view only, so no other caster is
            // entered for that view here.
            if (object.mpViews)
                AppendView(mHeap, *object.mpViews, pInfo->mpShadowView);
            ShadowMaps::SetShadowPassStates(pInfo->mRenderStates);
            // A caster map is meant for the main camera's whole range, where a cascade stores the
            // limits of its slice.
            pInfo->mNear = mpMainCamera->GetNearClip();
            pInfo->mFar = mpMainCamera->GetFarClip();
            // Only a map that exists needs to know where its shadow falls.
            ShadowGridResult* pResult = NewResult(pReceivers, direction);
            // The result is this caster's alone: its light draw can keep its quads in the memo.
            if (ShadowCasterMemo* pMemo = AddCasterJob(centre, corners, pResult, object.mpObject, light))
                pResult->mpQuadCache = &pMemo->mQuads;
            // May be null, and the record is appended all the same. AddCasterJob never returns a
            // memo for a null result, which is why the quad cache above can be set without a
            // further test.
            pInfo->mpGridResult = pResult;
            mData.mShadowMaps.Append(pInfo);
        }
    }

    // The z range of the union box inside the slice's x/y rectangle (light view space); false
    // when no part of the box is inside.
    static bool ClippedDepthRange(const Vector3 box[8], const Vector3& min, const Vector3& max, float& zMin, float& zMax)
    {
        // Corner numbers carry x, y and z in bits 0, 1 and 2, as BuildCascades fills the box. Each
        // face runs round its rim, so its corners 0, 1, 2 and 0, 2, 3 form its two triangles. The
        // faces are enough: a line along z inside the rectangle enters and leaves the box through
        // its surface, so the extremes lie there.
        static const int32_t kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        // An inverted range that any corner replaces. It stays inverted when nothing is inside, so
        // the caller must not use it after false.
        zMin = FLT_MAX;
        zMax = -FLT_MAX;
        bool any = false;
        for (const auto& face : kFaces)
            for (int32_t t = 0; t < 2; ++t)
            {
                // A triangle clipped plane by plane stays within 7 corners.
                Vector3 polygon[8] = {box[face[0]], box[face[1 + t]], box[face[2 + t]]};
                int32_t n = 3;
                // Clips against the four sides of the rectangle in turn. There are no z planes, as
                // the z extent is what is being measured.
                for (int32_t plane = 0; plane < 4 && n > 0; ++plane)
                {
                    auto inside = [&](const Vector3& p) {
                        switch (plane)
                        {
                        case 0: return p.x >= min.x;
                        case 1: return p.x <= max.x;
                        case 2: return p.y >= min.y;
                        default: return p.y <= max.y;
                        }
                    };
                    // Finds the crossing from the signed distances of both ends: 3 inside and 1
                    // outside gives s = 3 / (3 + 1) = 0.75. It is called only for ends on
                    // different sides of the plane, so the divisor is not zero.
                    auto cut = [&](const Vector3& a, const Vector3& b) {
                        const float da = plane == 0 ? a.x - min.x : plane == 1 ? max.x - a.x : plane == 2 ? a.y - min.y : max.y - a.y;
                        const float db = plane == 0 ? b.x - min.x : plane == 1 ? max.x - b.x : plane == 2 ? b.y - min.y : max.y - b.y;
                        const float s = da / (da - db);
                        return a + (b - a) * s;
                    };
                    Vector3 next[8];
                    int32_t m = 0;
                    // A convex polygon gains at most one corner from each plane, so a triangle
                    // ends with 3 + 4 = 7 at most.
                    for (int32_t i = 0; i < n && m < 7; ++i)
                    {
                        const Vector3& a = polygon[i];
                        const Vector3& b = polygon[(i + 1) % n];
                        const bool ia = inside(a), ib = inside(b);
                        // The kept corner goes in before the crossing on its edge, which preserves
                        // the order round the polygon for the next plane.
                        if (ia)
                            next[m++] = a;
                        if (ia != ib && m < 8)
                            next[m++] = cut(a, b);
                    }
                    n = std::min(m, 7);
                    std::copy(next, next + n, polygon);
                }
                for (int32_t i = 0; i < n; ++i)
                {
                    zMin = std::min(zMin, polygon[i].z);
                    zMax = std::max(zMax, polygon[i].z);
                    any = true;
                }
            }
        return any;
    }

    // Makes up to kMaxCascades maps that each cover all the light's casters within one depth slice
    // of the main camera. All cascades share one grid result, since the casters and the direction
    // are the same for each.
    void BuildCascades(LightInstance& light)
    {
        const int32_t* casters = nullptr;
        const int32_t count = CollectCasters(&light, casters);
        if (count == 0)
            return;
        const int32_t bucket = ShadowBucket();
        const float depthOfMax = mpMainCamera->GetDeviceDepth(light.mShadowMaxDistance);
        ShadowGridResult* pResult = NewResult(BuildReceiverGrid(light), light.GetWorldDirection());
        Vector3 unionMin(FLT_MAX, FLT_MAX, FLT_MAX), unionMax(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (int32_t c = 0; c < count; ++c)
        {
            Vector3 centre;
            Vector3 corners[8];
            sHooks.mpGetCasterBounds(mEntry.mpObjects[casters[c]].mpObject, centre, corners);
            // The returned memo is not used for quads here: the result gathers every caster of the
            // light, so it belongs to no single memo.
            AddCasterJob(centre, corners, pResult, mEntry.mpObjects[casters[c]].mpObject, light);
            for (const Vector3& p : corners)
            {
                unionMin = Vector3(std::min(unionMin.x, p.x), std::min(unionMin.y, p.y), std::min(unionMin.z, p.z));
                unionMax = Vector3(std::max(unionMax.x, p.x), std::max(unionMax.y, p.y), std::max(unionMax.z, p.z));
            }
        }
        const Vector3 centre = (unionMin + unionMax) * 0.5f;
        const Vector3 direction = light.GetWorldDirection();
        // One eye and one target for all cascades keep their light views identical; only the
        // rectangle and the depth range differ from slice to slice.
        const Vector3 eye = centre - direction * (kEyeDistance * (unionMax - unionMin).Length());
        Vector3 box[8];
        // Bit 0 picks x, bit 1 y and bit 2 z: corner 5 is max x, min y, max z. The face table of
        // ClippedDepthRange depends on this order.
        for (int32_t i = 0; i < 8; ++i)
            box[i] = Vector3((i & 1) ? unionMax.x : unionMin.x, (i & 2) ? unionMax.y : unionMin.y, (i & 4) ? unionMax.z : unionMin.z);

        // The same clamp as in the counting pass, so the plan has reckoned with at least as many
        // maps as are made here.
        const int32_t n = std::clamp(light.mShadowCascades, 1, ShadowMaps::kMaxCascades);
        const float nearDistance = mpMainCamera->GetNearClip();
        const float farDistance = std::min(mpMainCamera->GetFarClip(), light.mShadowMaxDistance);
        float start[ShadowMaps::kMaxCascades + 1];
        float end[ShadowMaps::kMaxCascades + 1];
        ShadowMaps::ComputeCascadeSplits(n, nearDistance, farDistance, start, end);
        const bool depthBounds = RenderDevice::HasCapability(RenderDevice::eCap_DepthBounds);
        // From the farthest slice to the nearest, so the nearest is appended last. It is also the
        // one that never asks for a stencil clear below.
        for (int32_t p = n - 1; p >= 0; --p)
        {
            Camera* pCamera = mHeap.NewCamera();
            // An exhausted heap ends the whole loop, while a slice that merely has no corners or
            // no caster is skipped and the next one tried.
            if (!pCamera)
                return;
            Vector3 slice[8];
            if (!mpMainCamera->GetFrustumCorners(slice, start[p], end[p]))
                continue;
            pCamera->SetPositionAndTarget(eye, centre);
            const Matrix4& view = pCamera->GetViewMatrix();
            Vector3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
            // Only x and y of the slice shape the map. Its depth comes from the casters instead,
            // because a caster outside the slice but nearer the light can still shadow it.
            for (const Vector3& corner : slice)
            {
                const Vector3 q = ToView(view, corner);
                min = Vector3(std::min(min.x, q.x), std::min(min.y, q.y), std::min(min.z, q.z));
                max = Vector3(std::max(max.x, q.x), std::max(max.y, q.y), std::max(max.z, q.z));
            }
            Vector3 boxView[8];
            for (int32_t i = 0; i < 8; ++i)
                boxView[i] = ToView(view, box[i]);
            // Done before the depth range is clipped, so that the range belongs to the rectangle
            // the map really covers.
            ShadowMaps::SnapShadowBoundsToTexels(min, max, float(mResolution) - 2.0f * kBorder);
            float zMin, zMax;
            if (!ClippedDepthRange(boxView, min, max, zMin, zMax))
                continue; // this slice sees no caster
            // Near and far are the negated z limits, as the camera looks along -z. Casters flat
            // toward the light would give an empty range, which is widened here.
            const float farDistance = NonEmptyFar(-zMax, -zMin);
            pCamera->SetOrthographic(min.x, max.x, max.y, min.y, -zMax, farDistance);
            pCamera->SetNearClip(-zMax);
            pCamera->SetFarClip(farDistance);
            ShadowMapInfo* pInfo = NewRecord(&light, bucket, mResolution);
            if (!pInfo)
                return;
            pInfo->mDepthOfMaxDistance = depthOfMax;
            ComputeTextureMatrix(*pInfo, light, *pCamera);
            ShadowMaps::SetShadowPassStates(pInfo->mRenderStates);
            float boundMin = 0.0f, boundMax = 1.0f;
            if (depthBounds)
            {
                pInfo->mRenderStates.SetField(27, 1);
                boundMin = mpMainCamera->GetDeviceDepth(start[p]);
                // The last slice is left open to depth 1. With 4 cascades slice 3 runs from its
                // start to 1, while slice 2 stops at its own end depth.
                boundMax = p == n - 1 ? 1.0f : mpMainCamera->GetDeviceDepth(end[p]);
            }
            if (!CreateShadowMapView(*pCamera, *pInfo, boundMin, boundMax, true))
                continue;
            // Every caster is entered for every cascade that got a view; objects without a view
            // list are passed over.
            for (int32_t c = 0; c < count; ++c)
                if (RenderObjectViews* pViews = mEntry.mpObjects[casters[c]].mpViews)
                    AppendView(mHeap, *pViews, pInfo->mpShadowView);
            pInfo->mNear = start[p];
            pInfo->mFar = end[p];
            // Slices overlap, so without depth bounds to keep them apart the stencil is to be
            // cleared after each one but the last in the list, slice 0.
            pInfo->mbClearCascadeStencil = p != 0 && !depthBounds;
            pInfo->mpGridResult = pResult;
            mData.mShadowMaps.Append(pInfo);
        }
    }

    // Makes a record that projects the light's texture. No shadow view is rendered for it; the
    // receiving cells come from a cone job in place of caster jobs.
    void BuildGoboRecord(LightInstance& light, bool colour)
    {
        if (light.mhSpotTexture.IsEmpty())
            return;
        // Stamped before the object is asked for, so a texture that is not there yet still counts
        // as used in this frame.
        if (HandleObjectInfo* pInfo = light.mhSpotTexture.GetHandleObjectInfo())
            pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
        R3Texture* pTexture = light.mhSpotTexture.GetObject();
        if (!pTexture)
            return;
        (void)light.GetWorldPosition(); // refreshes the cached transform
        // Degrees to radians: 90 becomes about 1.571. The projection and the cone job both take
        // this value, so the texture and the cells found for it agree.
        const float angle = light.mSpotOuterRadius * 3.14159265f / 180.0f;
        ShadowMapInfo* pRecord = NewRecord(&light, colour ? 50 : 49, mResolution);
        if (!pRecord)
            return;
        pRecord->mpTexture = pTexture;
        // Replaces the map size given to NewRecord, as the texture brings its own.
        pRecord->mResolution = int32_t(pTexture->mWidth);
        pRecord->mLightDirection = light.GetWorldDirection();
        // The light projects along its forward axis (+z), as a camera there looks: into the
        // right-handed view space (forward -z, the light's left +x) before the projection, which
        // sees -z. Without the turn the texture fell behind the light, away from the cone that
        // the grid job finds the receiving cells in.
        const Quaternion inverse = light.mCachedRotation.Conjugate();
        // The conjugate is the inverse of a unit rotation. Turning the negated position by it
        // gives the translation of the inverse transform, so the light's own position lands on the
        // origin.
        const Matrix4 toLight = Matrix4::FromRotationTranslation(inverse, (light.mCachedPosition * -1.0f) * inverse);
        // A point 10 ahead of the light, (0, 0, 10), becomes (0, 0, -10) and lies in front of the
        // projection. Negating two axes is a half turn, so handedness is kept. Unlike
        // ComputeTextureMatrix, this ends in clip space without the step to texture coordinates.
        pRecord->mTextureMatrix = toLight * Matrix4::MakeScale(-1.0f, 1.0f, -1.0f) *
                                  Matrix4::PerspectiveFovRH(angle, 1.0f, 1.0f, 300.0f);
        ShadowMaps::SetShadowPassStates(pRecord->mRenderStates);
        if (colour)
        {
            const int32_t mode = light.mSpotAlphaMode.mVal;
            pRecord->mKind = 1;
            R3RenderStateBlock::SetBlendMode(pRecord->mRenderStates, mode, false);
            pRecord->mColorScale = mode == 6 || mode == 13 || mode == 14 ? 1.0f : 0.0f;
            pRecord->mRenderStates.SetField(13, mode == 0 || mode == 3 ? 15u : 7u);
            // The first test must come first, because modes 5 to 9 also lie within 2 to 14: mode 7
            // gives 2, mode 4 gives 1, and modes 0 or 20 give 0.
            const int32_t blendClass = (mode == 1 || (mode >= 5 && mode <= 9)) ? 2 : (mode >= 2 && mode <= 14) ? 1 : 0;
            pRecord->mSortKey = MakeFixedSortKey(blendClass, light.mRenderLayer, 0);
        }
        pRecord->mNear = mpMainCamera->GetNearClip();
        pRecord->mFar = mpMainCamera->GetFarClip();
        if (ShadowGridResult* pResult = NewResult(BuildReceiverGrid(light), pRecord->mLightDirection))
            if (ShadowConeJob* pJob = mHeap.New<ShadowConeJob>())
            {
                // Position and rotation are copied, so the job does not depend on the light's
                // cached transform later.
                pJob->mRotation = light.mCachedRotation;
                pJob->mPosition = light.mCachedPosition;
                pJob->mSpotAngle = angle;
                pJob->mpResult = pResult;
                pJob->mpGroup = mData.mpJobGroup;
                mConeJobs.push_back(pJob);
                // Attached only when a job exists to fill it; otherwise the record goes into its
                // list without a result.
                pRecord->mpGridResult = pResult;
            }
        (colour ? mData.mColorMaps : mData.mShadowMaps).Append(pRecord);
    }
};
} // namespace

// Links through the record itself, so a record can be in one list at a time and must not be
// appended twice.
void ShadowMapList::Append(ShadowMapInfo* pInfo)
{
    pInfo->mpPrev = mpLast;
    pInfo->mpNext = nullptr;
    if (mpLast)
        mpLast->mpNext = pInfo;
    else
        mpFirst = pInfo;
    mpLast = pInfo;
    ++mCount;
}

// Replaces the whole set, including members set one by one through the seams table.
void SetShadowCasterHooks(const ShadowCasterHooks& hooks)
{
    sHooks = hooks;
}

const ShadowCasterHooks& GetShadowCasterHooks()
{
    return sHooks;
}

// Takes a used rectangle back before asking the heap. Its old contents are still in it, so callers
// must overwrite every member. Null when there is no heap or it is exhausted.
ShadowAtlasRect* ShadowAtlas::NewRect()
{
    if (ShadowAtlasRect* p = mpSpare)
    {
        mpSpare = p->mpNext;
        return p;
    }
    return mpHeap ? mpHeap->New<ShadowAtlasRect>() : nullptr;
}

// Takes the first free rectangle that is large enough and returns what remains of it as up to two
// new ones. False leaves the page unchanged.
bool ShadowAtlas::Take(ShadowAtlasPage& page, int32_t width, int32_t height, ShadowRegion& out)
{
    ShadowAtlasRect* previous = nullptr;
    for (ShadowAtlasRect* free = page.mpFree; free; previous = free, free = free->mpNext)
    {
        if (free->mWidth < width || free->mHeight < height)
            continue;
        (previous ? previous->mpNext : page.mpFree) = free->mpNext;
        // Removing the tail makes its predecessor the tail; for the only rectangle both ends
        // become null.
        if (page.mpFreeLast == free)
            page.mpFreeLast = previous;
        const int32_t dw = free->mWidth - width;
        const int32_t dh = free->mHeight - height;
        // The side with more left over keeps its full length, so one remaining piece is as large
        // as possible. Taking 512 x 512 from 2048 x 2048 leaves 1536 x 2048 on the right and 512 x
        // 1536 below.
        const ShadowAtlasRect pieces[2] = {
            {nullptr, free->mX + width, free->mY, dw, dw >= dh ? free->mHeight : height},  // right
            {nullptr, free->mX, free->mY + height, dw >= dh ? width : free->mWidth, dh}, // bottom
        };
        // Pieces without area are not listed. If no node can be had, that piece of the page is
        // simply lost for the frame.
        for (const ShadowAtlasRect& piece : pieces)
            if (piece.mWidth > 0 && piece.mHeight > 0)
                if (ShadowAtlasRect* node = NewRect())
                {
                    *node = piece;
                    (page.mpFreeLast ? page.mpFreeLast->mpNext : page.mpFree) = node;
                    page.mpFreeLast = node;
                }
        out.mTarget = page.mTarget;
        out.mX = float(free->mX) / float(kPageSize);
        out.mY = float(free->mY) / float(kPageSize);
        out.mWidth = float(width) / float(kPageSize);
        out.mHeight = float(height) / float(kPageSize);
        // Given back only now: returned earlier, NewRect could have handed this same rectangle out
        // for a piece while its position was still needed.
        free->mpNext = mpSpare;
        mpSpare = free;
        return true;
    }
    return false;
}

// Tries the open pages in the order they were opened, then opens a new one. Pages are shared only
// between maps of the same target usage.
bool ShadowAtlas::Allocate(RenderTargetUsage& usage, int32_t width, int32_t height, int32_t targetUsage, ShadowRegion& out)
{
    // A page without free rectangles stays full for the frame.
    for (ShadowAtlasPage* page = mpFirstPage; page; page = page->mpNext)
        if (page->mpFree && page->mUsage == targetUsage && Take(*page, width, height, out))
            return true;
    // Page and rectangle are obtained before the target is declared, so an exhausted heap does not
    // use up a target.
    ShadowAtlasPage* page = mpHeap ? mpHeap->New<ShadowAtlasPage>() : nullptr;
    ShadowAtlasRect* whole = page ? NewRect() : nullptr;
    if (!whole)
        return false;
    const int32_t pageWidth = std::max(kPageSize, width), pageHeight = std::max(kPageSize, height);
    RenderTargetClearValues clear;
    clear.mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    page->mTarget = usage.DeclareTarget(pageWidth, pageHeight, targetUsage, clear);
    // The page is not linked yet, so a failed target leaves the atlas as it was.
    if (page->mTarget < 0)
        return false;
    page->mUsage = targetUsage;
    *whole = ShadowAtlasRect{nullptr, 0, 0, pageWidth, pageHeight};
    page->mpFree = page->mpFreeLast = whole;
    if (mpLastPage)
        mpLastPage->mpNext = page;
    else
        mpFirstPage = page;
    mpLastPage = page;
    // Always fits, since the new page is at least as large as the request in both directions.
    return Take(*page, width, height, out);
}

namespace ShadowMaps
{
// Both arrays need count + 1 elements, and the near distance must be above zero because the range
// ratio divides by it. With near 1, far 100 and count 2, the middle start is 0.6 * 50.5 + 0.4 * 10
// = 34.3, and the first slice ends at 34.3 * 1.005 = 34.47.
void ComputeCascadeSplits(int32_t count, float nearDistance, float farDistance, float* start, float* end)
{
    count = std::clamp(count, 1, kMaxCascades);
    start[0] = nearDistance;
    for (int32_t i = 1; i < count; ++i)
    {
        const float f = float(i) / float(count);
        // The even step divides the range times i by the count; only the exponent takes i / count.
        start[i] = (1.0f - kSplitBlend) * (nearDistance + (farDistance - nearDistance) * float(i) / float(count)) +
                   kSplitBlend * nearDistance * std::pow(farDistance / nearDistance, f);
        end[i - 1] = start[i] * kCascadeOverlap;
    }
    end[count - 1] = farDistance;
    // One entry past the last slice closes the table at the far distance.
    start[count] = end[count] = farDistance;
}

// Widens each axis by half a texel at both ends, then moves both ends down to whole texels, so
// that small movements do not shift the map by fractions of a texel. From 0 to 10 over 10 texels
// becomes -0.5 to 10.5, texel 1.1, then -1.1 to 9.9: still 10 texels wide.
void SnapShadowBoundsToTexels(Vector3& min, Vector3& max, float size)
{
    float* lo[3] = {&min.x, &min.y, &min.z};
    float* hi[3] = {&max.x, &max.y, &max.z};
    for (int32_t a = 0; a < 3; ++a)
    {
        const float texel = (*hi[a] - *lo[a]) / size;
        *lo[a] -= texel * 0.5f;
        *hi[a] += texel * 0.5f;
        const float t = (*hi[a] - *lo[a]) / size;
        // Written as a negation so that NaN is skipped as well as zero; both would spoil the
        // divisions below.
        if (!(t > 0.0f))
            continue; // a flat axis keeps its value
        *lo[a] = std::floor(*lo[a] / t) * t;
        *hi[a] = std::floor(*hi[a] / t) * t;
    }
}

// Looks only in the calling thread's table and neither creates nor claims a memo. The one returned
// may still be held by a job.
const ShadowCasterMemo* FindCasterMemo(const RenderObjectInterface* pObject, const LightInstance* pLight)
{
    const CasterMemoTable& table = CasterMemos();
    const auto it = table.mSlots.find(CasterMemoTable::Key{pObject, pLight});
    return it == table.mSlots.end() ? nullptr : it->second.mpMemo.get();
}

// Drops the calling thread's memos except those a job still holds; these remain for a later call
// or for the sweep in BeginSetUp.
void ForgetCasterMemos()
{
    CasterMemoTable& table = CasterMemos();
    for (auto it = table.mSlots.begin(); it != table.mSlots.end();)
        if (!it->second.mpMemo->mbBusy.load(std::memory_order_acquire))
            it = table.mSlots.erase(it);
        else
            ++it;
}

// Cascades have first call on the targets and caster maps share the rest. Dedicated, with 32
// targets, 4 cascades and 40 caster maps, 28 are left: too few for a target each, so the caster
// maps go into the atlas at the largest tried size whose pages fit.
CasterMapPlan PlanCasterMaps(int32_t casterMaps, int32_t cascadeMaps, int32_t targets, bool dedicated, int32_t resolution)
{
    const int32_t cascadeTargets = dedicated ? cascadeMaps : PagesFor(cascadeMaps, resolution);
    // Cascades packed after small maps may open a page of their own.
    const int32_t left = std::max(1, targets - cascadeTargets - (!dedicated && cascadeMaps > 0 ? 1 : 0));
    if (dedicated && casterMaps <= left)
        return {true, resolution};
    int32_t size = resolution;
    // Halves until the pages fit or the smallest size is reached. The smallest is taken even if it
    // does not fit, and BuildCasterMaps then skips the maps that get no region.
    while (size > kMinCasterResolution && PagesFor(casterMaps, size) > left)
        size /= 2;
    return {false, size};
}

// The states common to all records. Cascades and colour records set further ones on top, so this
// has to run before those changes.
void SetShadowPassStates(R3RenderStateBlock& block)
{
    block.SetField(18, 1);
    block.SetField(22, 5);
    block.SetField(24, 128);
    block.SetField(23, 0);
    block.SetField(25, 0);
    block.SetField(4, 0);
    block.SetField(1, 1);
    block.SetField(3, 3);
}

// True only when at least one record exists and the grid jobs have been started. False means
// nothing to draw from this set-up, whether for lack of a camera, of memory or of records.
bool SetUpShadowMaps(ScenePassBuilder&, ScenePassBuilder::SceneEntry& entry, RenderView* pMainView, RenderTargetUsage& usage,
                     LinearHeap& heap, ShadowFrameData& data)
{
    Scene* pScene = entry.mpScene;
    Camera* pCamera = pScene ? pScene->GetActiveCamera() : nullptr;
    if (!pCamera)
        return false;
    // Without a RenderQuality this is level 0, which selects dedicated targets and the larger maps
    // below.
    const int32_t quality = RenderQuality::Exists() ? RenderQuality::GetCurQualityLevel() : 0;
    data.mFrameNumber = pMainView ? pMainView->mFrameNumber : 0;
    data.mpAtlas = heap.New<ShadowAtlas>();
    if (!data.mpAtlas)
        return false;
    data.mpAtlas->mpHeap = &heap;
    // The builder hands in a group it keeps across frames (its event comes from the system
    // once); without one, a group of this frame.
    if (!data.mpJobGroup)
        data.mpJobGroup = heap.New<FrameJobGroup>();
    data.mpGrid = heap.New<ShadowGrid>(&heap, ShadowGrid::kColumns, ShadowGrid::kRows, *pCamera);
    if (!data.mpJobGroup || !data.mpGrid)
        return false;
    // Has to precede the first Claim of this set-up, as it restarts the claim count and sweeps old
    // memos.
    CasterMemos().BeginSetUp();
    thread_local std::vector<ShadowCasterJob*> casterJobs;
    thread_local std::vector<ShadowConeJob*> coneJobs;
    // The lists still hold pointers to the previous set-up's jobs; clearing drops them but keeps
    // the capacity.
    casterJobs.clear();
    coneJobs.clear();
    thread_local std::vector<CasterList> casterLists;
    casterLists.clear();
    const bool dedicated = quality == 0;
    const int32_t resolution = dedicated ? 1024 : 512;
    SetUp setUp{entry,      pMainView, usage,    heap,        data,    pCamera, dedicated, resolution,
                dedicated,  resolution, casterJobs, coneJobs, casterLists, nullptr, nullptr,
                nullptr,    Vector3(), -1,      Matrix4()};
    // In the scene's list order: the light added last heads the list.
    const std::vector<LightInstance*>& lights = pScene->GetLightInstances();
    // Every map must find a target: the casters are counted first, and per-caster maps share
    // atlas pages at a smaller size when the frame has too few targets for them as they are.
    int32_t casterMaps = 0, cascadeMaps = 0;
    for (LightInstance* pLight : lights)
    {
        LightInstance& light = *pLight;
        const int32_t type = light.mLightType.mLightType;
        if (!light.mbTurnedOn || (type != LightType::eDirectionalShadows && type != LightType::ePointShadows &&
                                  type != LightType::eDirectionalSceneShadows))
            continue;
        CasterList list;
        list.mpLight = &light;
        // Lights without casters are recorded too, so the second pass finds the empty list and
        // does not search again.
        list.mCount = setUp.CollectCastersNow(&light, list.mpIndices);
        casterLists.push_back(list);
        // Three casters of a directional or point light need three maps, while a scene light needs
        // one a cascade, however many casters it has. Slices that turn out empty make none, so the
        // cascade count is an upper limit.
        if (type != LightType::eDirectionalSceneShadows)
            casterMaps += list.mCount;
        else if (list.mCount > 0)
            cascadeMaps += std::clamp(light.mShadowCascades, 1, ShadowMaps::kMaxCascades);
    }
    const ShadowMaps::CasterMapPlan plan =
        ShadowMaps::PlanCasterMaps(casterMaps, cascadeMaps, ShadowMaps::kMaxShadowTargets, dedicated, resolution);
    // Must be set before the second pass, whose caster maps read both values.
    setUp.mbCasterDedicated = plan.mbDedicated;
    setUp.mCasterResolution = plan.mResolution;
    for (LightInstance* pLight : lights)
    {
        LightInstance& light = *pLight;
        if (!light.mbTurnedOn)
            continue;
        switch (light.mLightType.mLightType)
        {
        case LightType::eDirectionalShadows: setUp.BuildCasterMaps(light, false); break;
        case LightType::ePointShadows: setUp.BuildCasterMaps(light, true); break;
        case LightType::eGoboShadows: setUp.BuildGoboRecord(light, false); break;
        case LightType::eGoboColor: setUp.BuildGoboRecord(light, true); break;
        case LightType::eDirectionalSceneShadows: setUp.BuildCascades(light); break;
        default: break;
        }
    }
    // The grid jobs start only now that every record exists, and not at all without records.
    if (data.mShadowMaps.mCount == 0 && data.mColorMaps.mCount == 0)
    {
        // No job will run to finish with these memos, so the claims are undone here. Left busy, a
        // memo could not be claimed or swept again.
        for (ShadowCasterJob* pJob : casterJobs)
            if (pJob->mpMemo)
                pJob->mpMemo->mbBusy.store(false, std::memory_order_release);
        return false;
    }
    ShadowGridJobs::Start(setUp.mCasterJobs.data(), int32_t(setUp.mCasterJobs.size()), setUp.mConeJobs.data(),
                          int32_t(setUp.mConeJobs.size()));
    // Set only on success; after false the main view in the frame data is as the caller left it.
    data.mpMainView = pMainView;
    return true;
}
} // namespace ShadowMaps
