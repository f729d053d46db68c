#pragma once
// Shadow set-up for one scene view and frame: for every turned-on light of a shadow type, the
// shadow-map records (a light camera fitted to what must be shadowed, the world-to-shadow-texture
// matrix, a region of a depth target, the light draw's render states, and a shadow view with one
// caster pass the casters draw themselves into). Everything lives in the frame's heap.
#include <cstdint>

#include "core/Matrix4.h"
#include "core/Vector.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/frame/ScenePasses.h"

class Camera;
class FrameJobGroup;
class LightInstance;
struct ShadowGrid;
struct ShadowCasterMemo;
struct ShadowGridResult;
struct Sphere;
class LinearHeap;
class R3Texture;
class RenderObjectInterface;
class RenderPass;
class RenderScene;
class RenderView;
struct RenderTargetUsage;

// Where a shadow map lives: a render target and a rectangle of it in fractions.
struct ShadowRegion
{
    int32_t mTarget = -1;
    float mX = 0.0f, mY = 0.0f, mWidth = 0.0f, mHeight = 0.0f;
};

struct ShadowMapInfo
{
    ShadowMapInfo* mpPrev = nullptr;
    ShadowMapInfo* mpNext = nullptr;
    int32_t mKind = 0; // 0 shadow list, 1 "Gobo Color"
    int32_t mEffectBucket = 0;
    RenderView* mpShadowView = nullptr;
    RenderPass* mpLightPass = nullptr;
    ShadowRegion mRegion;
    R3RenderStateBlock mRenderStates = R3RenderStateBlock::GetDefault();
    uint64_t mSortKey = 1;
    R3Texture* mpTexture = nullptr;
    Matrix4 mTextureMatrix;
    Vector3 mLightDirection;
    int32_t mResolution = 0;
    float mDepthOfMaxDistance = -1.0f;
    float mColorScale = 0.0f;
    float mExtraParameter = 0.0f;
    LightInstance* mpLight = nullptr;
    ShadowGridResult* mpGridResult = nullptr; // where on screen it can fall
    float mNear = 0.0f, mFar = 0.0f;
    bool mbClearCascadeStencil = false;
};

struct ShadowMapList
{
    int32_t mCount = 0;
    ShadowMapInfo* mpFirst = nullptr;
    ShadowMapInfo* mpLast = nullptr;
    void Append(ShadowMapInfo* pInfo);
};

struct ShadowAtlasRect
{
    ShadowAtlasRect* mpNext = nullptr;
    int32_t mX = 0, mY = 0, mWidth = 0, mHeight = 0;
};

struct ShadowAtlasPage
{
    ShadowAtlasPage* mpNext = nullptr;
    int32_t mTarget = -1;
    int32_t mUsage = 0;
    ShadowAtlasRect* mpFree = nullptr; // first fit, in order
    ShadowAtlasRect* mpFreeLast = nullptr; // where split pieces join the list
};

// First-fit guillotine packing of shadow maps into 1024 x 1024 pages of this frame.
struct ShadowAtlas
{
    static constexpr int32_t kPageSize = 1024;
    LinearHeap* mpHeap = nullptr;
    ShadowAtlasPage* mpFirstPage = nullptr;
    ShadowAtlasPage* mpLastPage = nullptr;
    ShadowAtlasRect* mpSpare = nullptr;

    // A region of width x height of a page of that usage (a new page when none has room).
    bool Allocate(RenderTargetUsage& usage, int32_t width, int32_t height, int32_t targetUsage, ShadowRegion& out);

private:
    ShadowAtlasRect* NewRect();
    // The first free rectangle of the page that holds width x height, split; false when none does.
    bool Take(ShadowAtlasPage& page, int32_t width, int32_t height, ShadowRegion& out);
};

struct ShadowFrameData
{
    int32_t mFrameNumber = 0;
    RenderView* mpMainView = nullptr;
    RenderPass* mpClearPass = nullptr;
    ShadowAtlas* mpAtlas = nullptr;
    ShadowGrid* mpGrid = nullptr;
    // The grid jobs still running (made in the frame heap by the set-up).
    FrameJobGroup* mpJobGroup = nullptr;
    ShadowMapList mShadowMaps;
    ShadowMapList mColorMaps;
};

// What the shadow set-up asks of the render objects (their mesh module installs it).
struct ShadowCasterHooks
{
    // Whether the object casts a shadow for the light ("Cast Shadow", visible, accepted).
    bool (*mpCastsShadow)(RenderObjectInterface* pObject, LightInstance* pLight) = nullptr;
    // The object's shadow box: its centre and eight world corners.
    void (*mpGetCasterBounds)(RenderObjectInterface* pObject, Vector3& centre, Vector3 corners[8]) = nullptr;
    // Whether the object receives the light's shadow ("Receive Shadows", visible, accepted),
    // and its world bounding sphere.
    bool (*mpReceivesShadow)(RenderObjectInterface* pObject, LightInstance* pLight) = nullptr;
    bool (*mpGetWorldSphere)(RenderObjectInterface* pObject, Sphere& out) = nullptr;
};
void SetShadowCasterHooks(const ShadowCasterHooks& hooks);
const ShadowCasterHooks& GetShadowCasterHooks();

namespace ShadowMaps
{
constexpr int32_t kCasterPassKind = 10;
constexpr int32_t kShadowViewClass = 1;
constexpr int32_t kTargetUsage = 15; // "eRenderTargetUsage_ShadowMap24"
constexpr int32_t kMaxCascades = 10;
// The declared targets one frame's per-caster maps and cascades may take at full size: a
// dedicated 1024 depth target each would grow with the scene's casters without end.
constexpr int32_t kMaxShadowTargets = 16;
// The smallest per-caster map when many casters share the atlas.
constexpr int32_t kMinCasterResolution = 64;

// Where per-caster maps go: dedicated targets of the given size while they and the cascades fit
// in `targets`, else atlas regions of the largest size (halving down to the minimum) whose pages
// fit beside the cascades' targets.
struct CasterMapPlan
{
    bool mbDedicated = true;
    int32_t mResolution = 1024;
};
CasterMapPlan PlanCasterMaps(int32_t casterMaps, int32_t cascadeMaps, int32_t targets, bool dedicated, int32_t resolution);

// The cascade split distances: start[0..n], end[0..n] (start[n] = end[n] = far).
void ComputeCascadeSplits(int32_t count, float nearDistance, float farDistance, float* start, float* end);
// Grows the box by half a texel and snaps it to whole texels of the given size, per axis.
void SnapShadowBoundsToTexels(Vector3& min, Vector3& max, float size);
// The render states of a record's light draw: only pixels with stencil bit 7 set.
void SetShadowPassStates(R3RenderStateBlock& block);
// The grid memo this thread's set-ups keep for a caster under a light (null when none), and
// dropping them all (the next jobs clip every cell again).
const ShadowCasterMemo* FindCasterMemo(const RenderObjectInterface* pObject, const LightInstance* pLight);
void ForgetCasterMemos();
// The set-up of one view; true when at least one record was made.
bool SetUpShadowMaps(ScenePassBuilder& builder, ScenePassBuilder::SceneEntry& entry, RenderView* pMainView,
                     RenderTargetUsage& usage, LinearHeap& heap, ShadowFrameData& data);
} // namespace ShadowMaps
