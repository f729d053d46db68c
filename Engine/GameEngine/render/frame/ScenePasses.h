#pragma once
// The main thread's frame builder: once per main-loop frame every visible scene becomes a
// render scene with its views and its chain of named scene passes (targets, clears, pass
// kinds), the post effects and the final composite are placed, the scene's render objects
// draw into the views that show them, and the window's 2D content (cursors) gets two views of
// its own. The frame is then submitted to the render thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/LinearHeap.h"
#include "core/Vector.h"
#include "render/frame/DeferredLights.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ShadowGrid.h"

class Agent;
class Camera;
class RenderObjectInterface;
struct RenderObjectViews;
class Scene;
struct ShadowFrameData;
class FrameJobGroup;

// One named scene pass.
struct ScenePassDesc
{
    int32_t mPassKind = 12;
    RenderTargetIDSet mTargets;
    bool mbKeepCurrentTargets = false;
    bool mbClearColor = false;
    bool mbClearDepth = false;
    bool mbClearStencil = false;
};

// What the game window's mode draws its 2D content into: the first scene's camera and two
// views of it, one with a pass into the bound targets (kind 6, the cursors), one with a
// default pass.
class RenderContext
{
public:
    Camera* mpCamera = nullptr;
    RenderView* mpOverlayView = nullptr;
    RenderPass* mpOverlayPass = nullptr;
    RenderView* mpDefaultView = nullptr;
    RenderPass* mpDefaultPass = nullptr;
};

namespace ScenePasses
{
// 0 for pass kinds 0 and 1, 2 for kind 12, 1 for every other kind.
int32_t GetSortMode(int32_t passKind);
// The parameters of a new view pass: full viewport, depth 0-1, kind 12, sort mode 2, no
// targets, no clears, clear colour (0, 0, 0, 0), depth 1, stencil 0.
RenderPassDesc DefaultPassDesc();
// One scene pass per view, each named "Scene \"<name>\""; before every view but the first a
// "Scene Clear \"<name>\"" pass when the descriptor clears anything. The last scene pass, or
// null for no views.
RenderPass* AddScenePasses(const ScenePassDesc& desc, RenderView* const* views, int32_t viewCount,
                           RenderTargetUsage& usage, const char* name);
} // namespace ScenePasses

class ScenePassBuilder
{
public:
    // What the builder placed in the frame besides passes, in order (figures for tests and the
    // frame renderer's commands).
    enum EventKind : int32_t
    {
        eEvent_Command,       // a frame command (a post-effect pass id) with its option
        eEvent_ShadowStage,   // shadow stage 0 or 1
        eEvent_GlowComposite, // value: bloom on
        eEvent_PostEffects,   // value: keeps the bound targets
        eEvent_FinalComposite,
    };
    struct Event
    {
        int32_t mKind;
        int32_t mValue;
        int32_t mOption;
    };

    // One scene as the frame sees it.
    struct SceneEntry
    {
        struct Object
        {
            RenderObjectInterface* mpObject;
            Symbol mName;
            RenderObjectViews* mpViews;
        };
        Scene* mpScene = nullptr;
        Camera* mpCamera = nullptr;
        RenderScene* mpRenderScene = nullptr;
        RenderView* mpView = nullptr;
        int32_t mLayer = 0;
        Object* mpObjects = nullptr;
        int32_t mObjectCount = 0;
        bool mbNeedsComposite = false;
        bool mbHidden = false;
    };

    ScenePassBuilder();
    ~ScenePassBuilder();
    ScenePassBuilder(const ScenePassBuilder&) = delete;
    ScenePassBuilder& operator=(const ScenePassBuilder&) = delete;

    static void Create();
    static void Destroy();
    static ScenePassBuilder* Get();
    // Whether a scene has shadow-casting lights and its shadow set-up asks for shadow maps
    // (the lights' code installs it; none: no scene does).
    using ShadowQuery = bool (*)(Scene* scene);
    static void SetShadowQuery(ShadowQuery query);

    // Builds the frame of the render thread's current graph and submits it; false when the
    // graph could not be begun or no scene is visible.
    static bool BuildAndSubmitFrame();
    // The build itself, into a frame the caller owns (tests use it on the recording device).
    bool BuildFrame(RenderFrame& frame);

    // Adds a view to a scene entry: every object of the entry's scene draws into it too.
    void AddEntryView(SceneEntry& entry, RenderView* view) { AddViewsTo(entry, &view, 1); }

    // Fails on the first frame after a camera change and while "FX Delay Motion Blur" is set.
    bool CameraMotionBlurTest(Camera* camera, int32_t viewCount);

    const std::vector<Event>& GetEvents() const { return mEvents; }
    const RenderContext& GetLastContext() const { return mContext; }
    // The last frame's shadow records (null when it had none; they live in that frame's heap)
    // and what the deferred lights drew of them.
    const ShadowFrameData* GetLastShadows() const { return mpLastShadows; }
    const DeferredLights::Stats& GetLastShadowStats() const { return mLastShadowStats; }
    int32_t GetLastSceneCount() const { return mLastSceneCount; }
    LinearHeap& GetScratchHeap() { return mScratch; }

private:
    struct FrameState;
    void AddFullChain(FrameState& state, SceneEntry& entry, RenderView** views, int32_t viewCount, bool emitComposite);
    void AddSimpleChain(FrameState& state, SceneEntry& entry, RenderView** views, int32_t viewCount, bool emitComposite);
    void Command(FrameState& state, RenderView* view, int32_t id, int32_t option = 0);
    void FinalComposite(FrameState& state, RenderView* view);
    void AddViewsTo(SceneEntry& entry, RenderView* const* views, int32_t viewCount);
    bool SetUpShadows(FrameState& state, SceneEntry& entry);

    LinearHeap mScratch{512 * 1024};
    // The frame's render-object jobs (particle simulation and vertices) raise this group.
    FrameJobGroup mJobGroup;
    // A frame's scene records and one scene's views, kept so that a frame allocates nothing.
    std::vector<SceneEntry> mEntries;
    std::vector<SceneEntry> mHidden;
    std::vector<RenderView*> mViews;
    std::vector<Event> mEvents;
    RenderContext mContext;
    int32_t mLastSceneCount = 0;
    const ShadowFrameData* mpLastShadows = nullptr;
    // The shadow grid jobs' group, kept across frames; every frame waits for its jobs.
    std::unique_ptr<FrameJobGroup> mpShadowJobs;
    DeferredLights::Stats mLastShadowStats;
    // The camera motion test's memory across frames.
    Camera* mpMotionCamera = nullptr;
    Vector3 mMotionPosition;
    Vector3 mMotionDirection;
};

// What the builder asks of a scene's picture-in-picture viewport objects and of its render
// textures; the render objects implement these beside the scene's list classes.
class ScenePassViewport
{
public:
    // A hidden agent's viewport shows no view.
    virtual bool IsAgentHidden() const = 0;
    // A view of the viewport's camera in the render scene, or null.
    virtual RenderView* CreateView(RenderScene* renderScene) = 0;
    // The agent whose name the view carries (null: none).
    virtual Agent* GetViewAgent() const = 0;

protected:
    ~ScenePassViewport() = default;
};

class ScenePassRenderTexture
{
public:
    // Makes this frame's view and targets of the texture's scene when it is among the entries;
    // false otherwise.
    virtual bool Render(ScenePassBuilder& builder, RenderFrame& frame, RenderTargetUsage& usage,
                        ScenePassBuilder::SceneEntry* entries, int32_t count) = 0;

protected:
    ~ScenePassRenderTexture() = default;
};
