#pragma once
// A frame's render graph, built by the main thread in the frame heap and executed by the render
// thread: scenes, top-level views (with their passes and embedded views, in execution order),
// and each pass's draw calls. Nothing is freed one by one: the heap is reset after the frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Color.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/RenderTargetSet.h"
#include "render/device/RenderViewport.h"

class Camera;
class FrameJobGroup;
class LinearHeap;
class R3Texture;
class RenderFrame;
class RenderFrameUpdateList;
class RenderPass;
class RenderScene;
class RenderView;
class Scene;
struct DynamicDrawData;

constexpr int32_t kRenderTargetBuiltInCount = 40;
constexpr int32_t kRenderPassSlotCount = 12;
constexpr int32_t kRenderTargetStackDepth = 4;

// Render-target ids 0-39 are built in; the back buffer is id 0.
const char* GetRenderTargetIDName(int32_t id);

struct RenderTargetIDSet
{
    struct Slot
    {
        int32_t mId = -1;
        int32_t mLevel = 0;
    };
    RenderTargetIDSet() = default;
    explicit RenderTargetIDSet(int32_t id, int32_t level = 0) { mSlots[0] = Slot{id, level}; }
    Slot mSlots[4];
    int32_t mDepth = -1;
};

struct RenderTargetReference
{
    RenderTargetReference* mpNext = nullptr;
    int32_t mId = -1;
};

// Default clear values of a target.
struct RenderTargetClearValues
{
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mClearDepth = 1.0f;
    int32_t mClearStencil = 0;
};

// A target of this frame only (ids from 40 up), declared by a builder with a fixed size.
struct RenderTargetDeclaration
{
    int32_t mId = -1;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mUsage = -1; // the format class
    RenderTargetClearValues mClear;
    int32_t mUses = 0;
    char mName[1024]; // a debug name of at most 1023 characters; set when declared
};

// The builder's count of planned uses per target id, and the frame's declared targets.
struct RenderTargetUsage
{
    // A frame's usual declarations live in the object itself, so a frame that declares no more
    // takes no heap block; past them, blocks of the same size are added. Declarations never move.
    static constexpr int32_t kInlineDeclarations = 32;

    // User-provided: a value-initialised usage would otherwise clear every declaration's name.
    RenderTargetUsage() {}

    int32_t mUses[kRenderTargetBuiltInCount] = {};
    int32_t mIdCount = kRenderTargetBuiltInCount;
    int32_t mDeclaredCount = 0;
    RenderTargetDeclaration mInline[kInlineDeclarations];
    std::vector<std::unique_ptr<RenderTargetDeclaration[]>> mMoreDeclared;

    // The declaration at an index below mDeclaredCount, in id order.
    RenderTargetDeclaration& DeclaredAt(int32_t index)
    {
        if (index < kInlineDeclarations)
            return mInline[index];
        index -= kInlineDeclarations;
        return mMoreDeclared[size_t(index / kInlineDeclarations)][index % kInlineDeclarations];
    }

    void Count(int32_t id)
    {
        if (id >= 0 && id < kRenderTargetBuiltInCount)
            ++mUses[id];
        else if (RenderTargetDeclaration* target = FindDeclared(id))
            ++target->mUses;
    }
    // Whether anything counted the target this frame (-1 and unknown ids: no).
    bool IsUsed(int32_t id) const
    {
        if (id >= 0 && id < kRenderTargetBuiltInCount)
            return mUses[id] > 0;
        const RenderTargetDeclaration* target = FindDeclared(id);
        return target && target->mUses > 0;
    }
    void CountSet(const RenderTargetIDSet& set)
    {
        for (const RenderTargetIDSet::Slot& slot : set.mSlots)
            Count(slot.mId);
        Count(set.mDepth);
    }
    // A new target of width x height and format class `targetUsage`: its id (the next pool id).
    int32_t DeclareTarget(int32_t width, int32_t height, int32_t targetUsage, const RenderTargetClearValues& clear);
    // A debug name for a declared target (cut at 1023 characters); nothing for other ids.
    void SetTargetName(int32_t id, const char* format, ...) __attribute__((format(printf, 3, 4)));
    RenderTargetDeclaration* FindDeclared(int32_t id);
    const RenderTargetDeclaration* FindDeclared(int32_t id) const;
    RenderTargetDeclaration* FindCustom(int32_t id) { return FindDeclared(id); }
    // A declared target's size at a mip level (false for ids not declared).
    bool GetDeclaredSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const;
    // A target's size at a mip level: built in, the game resolution by its descriptor's factors
    // and the render scale; declared, its own. False for -1 and ids nobody declared.
    bool GetSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const;
    // The largest width and height over the set's colour slots (at their levels) and its depth
    // target; 0 where nothing is known.
    void GetSetSize(const RenderTargetIDSet& set, int32_t& width, int32_t& height) const;
};

struct RenderTargetPoolEntry
{
    const char* mpName = nullptr;
    R3Texture* mpTexture = nullptr;
    R3Texture* mpResolved = nullptr;
    int32_t mFormat = -1;
    Color mClearColor;
    float mClearDepth = 1.0f;
    int32_t mClearStencil = 0;
    int32_t mPlannedUses = 0;
    int32_t mRemainingUses = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
};

// The frame's targets by id. Textures come from the device's target cache through a hook.
class RenderTargetPool
{
public:
    // Surface formats of a bound set: four colour slots, then depth (-1 where nothing is bound).
    struct SetFormats
    {
        int32_t mFormats[5] = {-1, -1, -1, -1, -1};
    };

    bool Build(LinearHeap& heap, const RenderTargetUsage& usage);
    void ResetUses();
    // Acquires the set's targets into `out` (each texture stamped with the frame number; the set
    // grows to cover them) and gives their default clear values: the colour of the last bound
    // colour target, the depth and stencil of the depth target. Ids outside the pool are skipped.
    void Bind(const RenderTargetIDSet& set, int32_t frameNumber, RenderTargetSet& out, RenderTargetClearValues& clear,
              SetFormats& formats);
    void Resolve(int32_t id);
    // Draws after a resolve go on in the resolved texture (no fresh one).
    void Continue(int32_t id);
    void Release(int32_t id);
    void ReleaseSet(const RenderTargetIDSet& set);
    void ReleaseList(const RenderTargetReference* first);
    // What readers of the id sample: the last finished (resolved) texture, else the one being
    // drawn, acquired on demand.
    R3Texture* GetTexture(int32_t id);
    // As the usage's, from the entries.
    bool GetSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const;
    void GetSetSize(const RenderTargetIDSet& set, int32_t& width, int32_t& height) const;
    void EndFrame();
    int32_t GetCount() const { return mCount; }
    const RenderTargetPoolEntry* GetEntry(int32_t id) const { return id >= 0 && id < mCount ? &mpEntries[id] : nullptr; }

    using TextureSource = R3Texture* (*)(const RenderTargetPoolEntry& entry);
    using TextureSink = void (*)(R3Texture* texture);
    static void SetTextureHooks(TextureSource acquire, TextureSink giveBack);

private:
    R3Texture* Acquire(int32_t id);

    RenderTargetPoolEntry* mpEntries = nullptr;
    int32_t mCount = 0;
};

namespace R3RenderTargetPool
{
// The frame graph's targets come from the device's render-target pool from now on.
void InstallFrameHooks();
} // namespace R3RenderTargetPool

struct RenderViewDesc
{
    Camera* mpCamera = nullptr;
    float mViewport[6] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    int32_t mInset = 0;
    int32_t mViewClass = 0;
    uint8_t mCull = 1;
    uint8_t mEnabled = 1;
};

struct RenderPassDesc
{
    float mViewport[6] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t mRequiredKinds = 0;
    uint32_t mAnyKinds = 0;
    int32_t mKind = 0;
    int32_t mStateClass = -1;
    RenderTargetIDSet mTargets;
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    float mClearDepth = 1.0f;
    int32_t mClearStencil = 0;
    uint8_t mbClearColor = 0;
    uint8_t mbClearDepth = 0;
    uint8_t mbClearStencil = 0;
    int32_t mDeviceValue = 0;
    float mDepthBounds[2] = {0.0f, 1.0f};
    uint8_t mbBackBuffer = 0;
    uint8_t mbMarkEntry = 0;
    uint8_t mbResolveOnReuse = 0;
    uint8_t mbClearOnChange = 0;
    uint8_t mbUseClearValues = 0;
    uint8_t mbOwnViewport = 0;
    // Draws into whatever targets are bound (the scene passes' keep-current-targets).
    uint8_t mbKeepTargets = 0;
    uint8_t mbEnabled = 1;
    uint8_t mExtra = 0;
};

// A view's child: a pass (kind 0) or a link to an embedded view (kind 1).
struct RenderViewChild
{
    RenderViewChild* mpPrev = nullptr;
    RenderViewChild* mpNext = nullptr;
    int32_t mChildKind = 0;
};

struct RenderViewLink : RenderViewChild
{
    uint8_t mbIsolate = 0;
    RenderView* mpView = nullptr;
};

struct RenderSceneCameraEntry
{
    RenderSceneCameraEntry* mpNext = nullptr;
    // The next entry of the scene's lookup bucket (entries of cameras with the same hash).
    RenderSceneCameraEntry* mpBucketNext = nullptr;
    Camera* mpCamera = nullptr;
    RenderViewport mViewport;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    R3EffectParameterGroup* mpCameraGroup = nullptr;
    R3EffectParameterGroupList mParameters;
    bool mbDefaultCamera = false;
    // Set when the frame is finished if a pass of a view still switched on uses it: the blocks
    // of the others are never read (a shadow map with nothing to draw has its own camera).
    bool mbRead = false;
};

class RenderPass : public RenderViewChild
{
public:
    DrawCall* AddDrawCall(const DrawCall& draw);
    DrawCall* NewDrawCall();
    DrawCall* NewDrawCall(const R3EffectParameterGroupList& groups);
    // A draw whose groups are the given ones (nulls skipped) in front of `rest`'s.
    DrawCall* NewDrawCall(R3EffectParameterGroup* const* front, int32_t count, const R3EffectParameterGroupList& rest);
    // The same, the draw's other fields copied from `proto` (its list and link are not read).
    DrawCall* NewDrawCall(const DrawCall& proto, R3EffectParameterGroup* const* front, int32_t count,
                          const R3EffectParameterGroupList& rest);
    // The same for groups already gathered (none null) in front of the pass's own.
    DrawCall* NewDrawCall(const DrawCall& proto, R3EffectParameterGroup* const* groups, int32_t count);
    void AddTargetReference(RenderTargetUsage& usage, int32_t id);
    void AddTargetSetReference(RenderTargetUsage& usage, const RenderTargetIDSet& set);
    void ReleaseTargets(RenderTargetPool& pool);
    void SetName(const char* format, ...) __attribute__((format(printf, 2, 3)));

    RenderView* mpView = nullptr;
    RenderPass* mpScenePrev = nullptr;
    RenderPass* mpSceneNext = nullptr;
    LinearHeap* mpHeap = nullptr;
    RenderPassDesc mDesc;
    const char* mpName = "Pass";
    R3EffectParameterGroupList mParameters;
    RenderSceneCameraEntry* mpCameraEntry = nullptr; // whose groups begin mParameters
    DrawCall* mpFirstDraw = nullptr;
    int32_t mDrawCount = 0;
    RenderViewport mViewport;
    RenderTargetReference* mpReferences = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;

private:
    // Puts a made draw first in the pass's list.
    DrawCall* Link(DrawCall* draw);
};

struct RenderExecuteState;

class RenderView
{
public:
    RenderPass* CreatePass(const RenderPassDesc& desc, RenderTargetUsage& usage);
    void RegisterPass(RenderPass* pass, RenderTargetUsage& usage);
    RenderPass* AddPass(const RenderPassDesc& desc, RenderTargetUsage& usage);
    RenderPass* AddPassOf(RenderView* view, const RenderPassDesc& desc, RenderTargetUsage& usage);
    // The four main passes: "Main_Shadows" (kind 3, the caller's clears), "Main_NoShadows",
    // "Main_Alpha" and "Main_AfterPostEffects", all into the back buffer.
    void AddMainPasses(const RenderPassDesc& clear);
    RenderViewLink* AddSubView(bool isolate, RenderView* view);
    RenderView* CreateSubView(bool isolate);
    RenderPass* GetPass(int32_t kind) const { return kind >= 0 && kind < kRenderPassSlotCount ? mpSlots[kind] : nullptr; }
    DrawCall* NewDrawCall(int32_t kind);
    DrawCall* NewDrawCall(int32_t kind, const R3EffectParameterGroupList& groups);
    void AddTargetReference(RenderTargetUsage& usage, int32_t id);
    void SetName(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void Execute(RenderExecuteState& state, RenderTargetPool& pool, uint32_t kindMask, const uint8_t* isolate);
    void Skip(RenderTargetPool& pool);

    RenderView* mpPrev = nullptr;
    RenderView* mpNext = nullptr;
    LinearHeap* mpHeap = nullptr;
    int32_t mFrameNumber = 0;
    const char* mpName = "View";
    RenderScene* mpScene = nullptr;
    RenderViewDesc mDesc;
    uint32_t mFlags = 0;
    RenderViewChild* mpFirstChild = nullptr;
    RenderViewChild* mpLastChild = nullptr;
    int32_t mChildCount = 0;
    uint32_t mKindMask = 0;
    RenderPass* mpSlots[kRenderPassSlotCount] = {};
    RenderTargetReference* mpReferences = nullptr;
    bool mbDefaultCamera = false;
    // The deferred lights write this view's shadows into the occlusion target before its main
    // passes, which read it.
    bool mbReadsOcclusion = false;
    // The group that hands the occlusion target to the draws of this view that read it (made by
    // the first such draw, in the frame heap; shared by the rest).
    R3EffectParameterGroup* mpOcclusionGroup = nullptr;

private:
    void AppendChild(RenderViewChild* child);
};

class RenderScene
{
public:
    RenderView* CreateView(const RenderViewDesc& desc);
    void SetName(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The entry of a camera at a target size and viewport, made on first use; a view's default
    // camera maps the target to (0, 1), y down.
    RenderSceneCameraEntry* FindCameraEntry(Camera* camera, int32_t width, int32_t height, const RenderViewport& viewport,
                                            bool defaultCamera = false);

    RenderScene* mpPrev = nullptr;
    RenderScene* mpNext = nullptr;
    LinearHeap* mpHeap = nullptr;
    int32_t mFrameNumber = 0;
    const char* mpName = "Scene";
    RenderFrame* mpFrame = nullptr;
    Scene* mpScene = nullptr;
    uint8_t mEntryFlag = 0;
    Color mFogColor = Color(0, 0, 0, 0);
    Color mFXColor = Color(0, 0, 0, 0);
    Color mShadowColor = Color(0, 0, 0, 0);
    float mFogNear = 0.0f;
    float mFogFar = 0.0f;
    uint32_t mFlags = 0;
    R3EffectParameterGroupList mParameters;
    RenderSceneCameraEntry* mpCameraEntries = nullptr;
    // The entries by camera: a frame of many shadow views (a camera each) would otherwise walk
    // every entry for each pass it makes.
    static constexpr int32_t kCameraBuckets = 32;
    RenderSceneCameraEntry* mpCameraBuckets[kCameraBuckets] = {};
    RenderPass* mpFirstPass = nullptr;
    RenderPass* mpLastPass = nullptr;
};

struct RenderExecuteState
{
    struct StackEntry
    {
        RenderTargetIDSet mTargets;
        uint8_t mbBackBuffer = 0;
        uint8_t mbMarked = 0;
    };
    StackEntry mStack[kRenderTargetStackDepth];
    int32_t mLastStateClass = -1;
    R3DrawBindingCache mBindings;
    int32_t mFrameNumber = 0;
    int32_t mDepth = 0;
    float mDepthBounds[2] = {-1.0f, -1.0f};
    bool mbBackBufferDrawn = false;
    int32_t mDraws = 0;
};

class RenderFrame
{
public:
    RenderFrame(LinearHeap* heap, int32_t frameNumber, RenderFrameUpdateList* updates);

    // The default frame: the back buffer cleared to the background colour (a view of a bare
    // scene with one clearing back-buffer pass).
    void PrepareDefaults();
    void Finish() { mbFinished = true; }
    // Draws the frame, then the extra (overlay) graph in the same device scene; answers whether
    // a Present is due.
    bool Execute(RenderFrame* extra);
    void Discard() { Release(); }
    void Release();

    // --- graph building (main thread) ---
    void CreateFrameParameters();
    RenderScene* AddBareScene();
    // A scene of the given colours (fog and FX colour alpha 0 when off).
    RenderScene* AddScene(Scene* scene, bool afterEffects);
    RenderView* AddView(RenderScene* scene, const RenderViewDesc& desc);
    RenderView* AddViewFirst(RenderScene* scene, const RenderViewDesc& desc);
    void PrependView(RenderView* view);
    // Links a view made by one of the frame's scenes at the end of the frame's views.
    void AppendView(RenderView* view);
    const char* FormatName(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Builds the target pool and the camera blocks; once, after all building.
    void FinishBuild(const RenderTargetUsage& usage);
    RenderTargetPool& GetPool() { return mPool; }
    // The builder's target usage while render objects draw (null otherwise): a draw that reads
    // a target counts its use there.
    void SetBuildUsage(RenderTargetUsage* usage) { mpBuildUsage = usage; }
    RenderTargetUsage* GetBuildUsage() const { return mpBuildUsage; }
    DynamicDrawData*& GetDynamicDrawList() { return mpDynamicDraw; }

    // Jobs render objects start while the frame is built raise the builder's group (none: they
    // run at once); the callbacks run on the main thread, in order, once the group is done.
    void SetJobGroup(FrameJobGroup* group) { mpJobGroup = group; }
    FrameJobGroup* GetJobGroup() const { return mpJobGroup; }
    // False when the heap holds no more callbacks.
    bool AddJobCallback(void (*function)(void* data), void* data);
    // Waits for the group's jobs, then runs and forgets the callbacks.
    void FinishJobs();

    // The overlay step's views and passes: a view over the fractions (width, height, x, y) of
    // the back buffer, then named back-buffer passes (kind 6) in it, where the overlays draw.
    static constexpr int32_t kMaxPasses = 16;
    void AddView(const float fractions[4]);
    void AddPass(const char* name);
    RenderView* GetOverlayView() const { return mpOverlayView; }
    int32_t GetPassCount() const { return mPassCount; }
    const char* GetPassName(int32_t index) const { return index >= 0 && index < mPassCount ? mPassNames[index] : nullptr; }
    bool HasPass(const char* name) const;
    // A black quad over the whole overlay view, blended by the opacity, into the pass added last
    // (the fade to black behind a loading screen).
    void AddFullscreenQuad(float opacity);

    void SetNoRedisplay(bool on) { mbNoRedisplay = on; }
    bool IsNoRedisplay() const { return mbNoRedisplay; }
    int32_t GetFrameNumber() const { return mFrameNumber; }
    RenderFrameUpdateList* GetUpdates() const { return mpUpdates; }
    LinearHeap* GetHeap() const { return mpHeap; }
    RenderView* GetFirstView() const { return mpFirstView; }
    int32_t GetViewCount() const { return mViewCount; }
    int32_t GetLastDrawCount() const { return mLastDraws; }

    uint32_t mFlags = 0;
    R3EffectParameterGroupList mParameters;
    R3EffectParameterGroup* mpFrameGroup = nullptr;

private:
    void ExecuteViews(RenderExecuteState& state);

    LinearHeap* mpHeap;
    int32_t mFrameNumber;
    RenderFrameUpdateList* mpUpdates;
    RenderTargetPool mPool;
    RenderTargetUsage* mpBuildUsage = nullptr;
    DynamicDrawData* mpDynamicDraw = nullptr;
    struct JobCallback
    {
        JobCallback* mpNext;
        void (*mpFunction)(void*);
        void* mpData;
    };
    FrameJobGroup* mpJobGroup = nullptr;
    JobCallback* mpFirstJobCallback = nullptr;
    JobCallback* mpLastJobCallback = nullptr;
    RenderView* mpFirstView = nullptr;
    RenderView* mpLastView = nullptr;
    int32_t mViewCount = 0;
    RenderScene* mpFirstScene = nullptr;
    RenderScene* mpLastScene = nullptr;
    bool mbFinished = false;
    bool mbPoolBuilt = false;
    bool mbNoRedisplay = false;
    const char* mPassNames[kMaxPasses] = {};
    RenderScene* mpOverlayScene = nullptr;
    RenderView* mpOverlayView = nullptr;
    int32_t mPassCount = 0;
    RenderPass* mpOverlayPass = nullptr;
    int32_t mLastDraws = 0;
};
