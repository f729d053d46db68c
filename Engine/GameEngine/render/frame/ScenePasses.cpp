#include "render/frame/ScenePasses.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/Seams.h"
#include "core/Console.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameWindow.h"
#include "render/frame/PostEffectPasses.h"
#include "render/frame/ShadowGrid.h"
#include "render/frame/ShadowMaps.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/RenderObjectInterface.h"
#include "scene/Scene.h"

namespace
{
ScenePassBuilder* sBuilder = nullptr;
ScenePassBuilder::ShadowQuery sShadowQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sScenePassBuilderSeams("ScenePassBuilder", {
    SEAM_VARIABLE("SetShadowQuery", sShadowQuery),
});

enum Feature : int32_t
{
    eFeature_Shadows = 1,
    eFeature_Dof = 3,
    eFeature_Glow = 4,
    eFeature_MotionBlur = 5,
    eFeature_Brush = 6,
    eFeature_LowResAlpha = 7,
    eFeature_LinearDepth = 8,
    eFeature_ShadowLinearDepth = 9,
    eFeature_ParticleLinearDepth = 10,
};

enum TargetId : int32_t
{
    eTarget_BackBuffer = 0,
    eTarget_BackBufferHDR = 1,
    eTarget_DepthBuffer = 3,
    eTarget_GBuffer0 = 4,
    eTarget_GBuffer1 = 5,
    eTarget_Velocity = 6,
    eTarget_LinearDepth = 7,
    eTarget_AlphaMeshLinearDepth = 8,
    eTarget_BackBufferQuarter = 11,
};

bool FeatureOn(int32_t feature)
{
    return RenderQuality::IsFeatureEnabled(feature);
}

PropertySet* Prefs()
{
    return GameEngine::GetPrefsSet();
}

bool ScenePassesPrefBool(const char* key)
{
    bool value = false;
    if (PropertySet* prefs = Prefs())
        prefs->GetKeyValue(Symbol(key), value, true);
    return value;
}

int32_t ScenePassesPrefInt(const char* key)
{
    int32_t value = 0;
    if (PropertySet* prefs = Prefs())
        prefs->GetKeyValue(Symbol(key), value, true);
    return value;
}

bool QualityZero()
{
    return RenderQuality::GetCurQualityLevel() == 0;
}

const char* CameraName(Camera* camera)
{
    if (camera)
    {
        Ptr<Agent> agent = camera->GetAgent();
        if (agent)
            return agent->GetName().c_str();
    }
    return "Camera";
}

RenderTargetIDSet MainTargets(Scene* scene)
{
    RenderTargetIDSet set(eTarget_BackBufferHDR);
    if (scene && scene->UsesBrushEffects() && !QualityZero())
        set.mSlots[1].mId = eTarget_GBuffer1;
    set.mDepth = eTarget_DepthBuffer;
    return set;
}

// A follow-up of the last scene pass: of that pass's view, run where the scene passes run (in
// the first view's list).
RenderPass* FollowUp(RenderView* host, RenderPass* last, int32_t kind, RenderTargetUsage& usage)
{
    if (!host || !last || !last->mpView)
        return nullptr;
    RenderPassDesc desc = last->mDesc;
    desc.mKind = kind;
    desc.mStateClass = ScenePasses::GetSortMode(kind);
    desc.mbClearColor = desc.mbClearDepth = desc.mbClearStencil = 0;
    RenderPass* pass = host->AddPassOf(last->mpView, desc, usage);
    if (pass)
        pass->mpName = last->mpName;
    return pass;
}
} // namespace

// ---------------------------------------------------------------- scene passes

int32_t ScenePasses::GetSortMode(int32_t passKind)
{
    if (passKind == 0 || passKind == 1)
        return 0;
    return passKind == 12 ? 2 : 1;
}

RenderPassDesc ScenePasses::DefaultPassDesc()
{
    RenderPassDesc desc;
    desc.mKind = 12;
    desc.mStateClass = 2;
    desc.mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    desc.mClearDepth = 1.0f;
    desc.mClearStencil = 0;
    return desc;
}

RenderPass* ScenePasses::AddScenePasses(const ScenePassDesc& desc, RenderView* const* views, int32_t viewCount,
                                        RenderTargetUsage& usage, const char* name)
{
    RenderPass* last = nullptr;
    const bool clears = desc.mbClearColor || desc.mbClearDepth || desc.mbClearStencil;
    // Every view's pass runs in the first view's list, right after the first view's: the later
    // views (viewports) draw into the same targets in their own rectangles before anything that
    // follows (post effects) reads them.
    RenderView* host = viewCount > 0 ? views[0] : nullptr;
    for (int32_t i = 0; i < viewCount; ++i)
    {
        RenderView* view = views[i];
        if (!view || !host)
            continue;
        if (clears && i > 0)
        {
            // Cleared to the targets' own values, as the first view's pass clears: the scene
            // colour targets take the background colour in the view's rectangle too.
            RenderPassDesc clear = DefaultPassDesc();
            clear.mTargets = desc.mTargets;
            clear.mbClearColor = desc.mbClearColor;
            clear.mbClearDepth = desc.mbClearDepth;
            clear.mbClearStencil = desc.mbClearStencil;
            clear.mbKeepTargets = desc.mbKeepCurrentTargets;
            if (RenderPass* pass = host->AddPassOf(view, clear, usage))
            {
                pass->SetName("Scene Clear \"%s\"", name);
                if (desc.mPassKind >= 0 && desc.mPassKind < 32)
                    view->mKindMask |= 1u << desc.mPassKind;
            }
        }
        RenderPassDesc pass = DefaultPassDesc();
        pass.mKind = desc.mPassKind;
        pass.mStateClass = GetSortMode(desc.mPassKind);
        pass.mTargets = desc.mTargets;
        pass.mbKeepTargets = desc.mbKeepCurrentTargets;
        // The first view clears in its own pass, to its targets' own clear values (the scene
        // colour targets clear to the background colour); later views have their clear pass
        // above, with the base values.
        if (i == 0 && clears)
        {
            pass.mbClearColor = desc.mbClearColor;
            pass.mbClearDepth = desc.mbClearDepth;
            pass.mbClearStencil = desc.mbClearStencil;
        }
        if (RenderPass* added = host->AddPassOf(view, pass, usage))
        {
            added->SetName("Scene \"%s\"", name);
            last = added;
        }
    }
    return last;
}

// ---------------------------------------------------------------- builder

struct ScenePassBuilder::FrameState
{
    RenderFrame* mpFrame = nullptr;
    RenderTargetUsage mUsage;
    bool mbGZero = false;
    bool mbGlow = false;
    bool mbBrush = false;
    bool mbShadowsHW = false;
    int32_t mFinalCommand = 19;
    bool mbScaled = false;
    bool mbCompositePending = false;
    // The shadow records of the frame's main view, when its set-up made any.
    ShadowFrameData* mpShadows = nullptr;
};

ScenePassBuilder::ScenePassBuilder() : mpShadowJobs(std::make_unique<FrameJobGroup>()) {}

ScenePassBuilder::~ScenePassBuilder()
{
    if (mpShadowJobs)
        mpShadowJobs->Wait();
}

void ScenePassBuilder::Create()
{
    if (!sBuilder)
        sBuilder = new ScenePassBuilder();
}

void ScenePassBuilder::Destroy()
{
    delete sBuilder;
    sBuilder = nullptr;
}

ScenePassBuilder* ScenePassBuilder::Get()
{
    return sBuilder;
}

void ScenePassBuilder::SetShadowQuery(ShadowQuery query)
{
    sShadowQuery = query;
}

bool ScenePassBuilder::BuildAndSubmitFrame()
{
    if (!RenderThread::BeginFrameGraph())
        return false;
    RenderThread::ResubmitFailedFrames();
    RenderFrame* frame = RenderThread::GetCurrentFrameGraph();
    bool visible = false;
    if (frame)
    {
        Create();
        visible = sBuilder->BuildFrame(*frame);
    }
    if (RenderThread::IsThreaded())
        RenderThread::SubmitFrame();
    else
        RenderThread::DrawFrameHere();
    for (Scene* scene = Scene::GetFirstScene(); scene; scene = scene->GetNextScene())
        if (!scene->mbHidden)
            scene->PrepareRender();
    return visible;
}

void ScenePassBuilder::Command(FrameState& state, RenderView* view, int32_t id, int32_t option)
{
    mEvents.push_back(Event{eEvent_Command, id, option});
    // A frame command is the post-effect pass of that id; one whose program is missing is
    // skipped with everything that depends on it.
    if (view)
        PostEffectPasses::AddPass(*view, state.mUsage, id, PostEffectParams());
}

void ScenePassBuilder::FinalComposite(FrameState& state, RenderView* view)
{
    mEvents.push_back(Event{eEvent_FinalComposite, state.mFinalCommand, state.mbScaled ? 0 : 1});
    PostEffectParams params;
    params.mbToBackBuffer = !state.mbScaled;
    if (view)
        PostEffectPasses::AddPass(*view, state.mUsage, state.mFinalCommand, params);
    state.mbCompositePending = false;
}

void ScenePassBuilder::AddViewsTo(SceneEntry& entry, RenderView* const* views, int32_t viewCount)
{
    for (int32_t i = 0; i < entry.mObjectCount; ++i)
    {
        SceneEntry::Object& object = entry.mpObjects[i];
        RenderObjectViews& list = *object.mpViews;
        for (int32_t v = 0; v < viewCount; ++v)
        {
            // A view leaves out what its own camera excludes (a viewport's camera is not the scene's).
            Camera* camera = views[v] && views[v]->mDesc.mpCamera ? views[v]->mDesc.mpCamera : entry.mpCamera;
            if (camera && camera->IsAgentExcluded(object.mName))
                continue;
            const int32_t slot = list.mCount % RenderObjectViewBlock::kViews;
            if (slot == 0)
            {
                void* memory = mScratch.Allocate(sizeof(RenderObjectViewBlock), alignof(RenderObjectViewBlock));
                if (!memory)
                    return;
                auto* block = new (memory) RenderObjectViewBlock();
                if (list.mpLast)
                    list.mpLast->mpNext = block;
                else
                    list.mpFirst = block;
                list.mpLast = block;
            }
            list.mpLast->mViews[slot] = views[v];
            ++list.mCount;
        }
    }
}

bool ScenePassBuilder::SetUpShadows(FrameState& state, SceneEntry& entry)
{
    // Once per frame, for the main view of the scene that takes the full chain.
    LinearHeap* heap = state.mpFrame ? state.mpFrame->GetHeap() : nullptr;
    if (state.mpShadows || !heap || !entry.mpView)
        return false;
    ShadowFrameData* data = heap->New<ShadowFrameData>();
    if (!data)
        return false;
    data->mpJobGroup = mpShadowJobs.get();
    if (!ShadowMaps::SetUpShadowMaps(*this, entry, entry.mpView, state.mUsage, *heap, *data))
        return false;
    state.mpShadows = data;
    return true;
}

bool ScenePassBuilder::BuildFrame(RenderFrame& frame)
{
    mEvents.clear();
    mContext = RenderContext();
    mpLastShadows = nullptr;
    mLastShadowStats = DeferredLights::Stats();
    FrameState state;
    state.mpFrame = &frame;
    state.mbGZero = QualityZero();
    state.mbGlow = FeatureOn(eFeature_Glow);
    state.mbBrush = FeatureOn(eFeature_Brush);
    state.mbShadowsHW = FeatureOn(eFeature_Shadows) && RenderDevice::HasCapability(RenderDevice::eCap_ShaderDepthCompare) &&
                        (state.mbGZero || RenderDevice::HasCapability(RenderDevice::eCap_IntzDepth));
    if (!ScenePassesPrefBool("FX anti-aliasing"))
        state.mFinalCommand = 19;
    else if (!state.mbGZero || ScenePassesPrefInt("FX anti-aliasing Type") != 0)
        state.mFinalCommand = 18;
    else
        state.mFinalCommand = 17;
    state.mbScaled = RenderQuality::GetScale() < 1.0f;

    // Particles move before the render objects are collected (hidden scenes skip it themselves).
    for (Scene* scene = Scene::GetFirstScene(); scene; scene = scene->GetNextScene())
        scene->UpdateParticles(FrameClock::GetFrameTime());

    // Records: the visible scenes sorted by layer (stable), then the hidden ones.
    // The record lists keep their memory from frame to frame.
    const int32_t sceneCount = Scene::GetSceneCount();
    std::vector<SceneEntry>& entries = mEntries;
    std::vector<SceneEntry>& hidden = mHidden;
    entries.clear();
    hidden.clear();
    entries.reserve(static_cast<size_t>(sceneCount) + 1);
    for (Scene* scene = Scene::GetFirstScene(); scene; scene = scene->GetNextScene())
    {
        SceneEntry entry;
        entry.mpScene = scene;
        entry.mbHidden = scene->mbHidden;
        if (entry.mbHidden)
        {
            hidden.push_back(entry);
            continue;
        }
        entry.mpCamera = scene->GetActiveCamera();
        entry.mLayer = scene->mSettings.GetInt("Scene Render Layer");
        entry.mbNeedsComposite = (entry.mpCamera && scene->mSettings.GetBool("After Effects Enabled")) ||
                                 scene->mSettings.GetBool("FX anti-aliasing");
        if (entry.mbNeedsComposite)
            state.mbCompositePending = true;
        entries.push_back(entry);
    }
    // An insertion sort keeps equal layers in scene order without the buffer stable_sort takes;
    // there are only a few scenes.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        std::rotate(std::upper_bound(entries.begin(), it, *it,
                                     [](const SceneEntry& a, const SceneEntry& b) { return a.mLayer < b.mLayer; }),
                    it, it + 1);
    const size_t visibleCount = entries.size();
    entries.insert(entries.end(), hidden.begin(), hidden.end());
    entries.push_back(SceneEntry()); // the spare record after the last scene
    mLastSceneCount = static_cast<int32_t>(visibleCount);

    // Every scene's listed objects (visible category), with an empty view list each.
    for (size_t i = 0; i + 1 < entries.size(); ++i)
    {
        SceneEntry& entry = entries[i];
        int32_t count = 0;
        for (RenderObjectInterface* o = entry.mpScene->GetRenderObjects().GetHead(); o; o = o->mpNext)
            if ((o->mRenderCategory & RenderObjectInterface::eCategory_Visible) == RenderObjectInterface::eCategory_Visible)
                ++count;
        if (count == 0)
            continue;
        void* memory = mScratch.Allocate(sizeof(SceneEntry::Object) * static_cast<size_t>(count), alignof(SceneEntry::Object));
        if (!memory)
            continue;
        entry.mpObjects = static_cast<SceneEntry::Object*>(memory);
        for (RenderObjectInterface* o = entry.mpScene->GetRenderObjects().GetHead(); o; o = o->mpNext)
        {
            if ((o->mRenderCategory & RenderObjectInterface::eCategory_Visible) != RenderObjectInterface::eCategory_Visible)
                continue;
            void* views = mScratch.Allocate(sizeof(RenderObjectViews), alignof(RenderObjectViews));
            if (!views)
                break;
            new (&entry.mpObjects[entry.mObjectCount++]) SceneEntry::Object{o, o->mName, new (views) RenderObjectViews()};
        }
        if (!entry.mbHidden)
            for (int32_t k = 0; k < entry.mObjectCount; ++k)
                entry.mpObjects[k].mpObject->PrepareToDraw(&frame);
    }

    // Views and pass chains, in layer order.
    for (size_t i = 0; i < visibleCount; ++i)
    {
        SceneEntry& entry = entries[i];
        if (!entry.mpCamera)
            continue;
        // Every scene carries its own after-effects value (its camera blocks 12 and 13 are
        // filled by it); only the first in layer order draws the full chain.
        const bool afterEffects = entry.mpScene->mSettings.GetBool("After Effects Enabled");
        const bool full = i == 0 && afterEffects;
        entry.mpRenderScene = frame.AddScene(entry.mpScene, afterEffects);
        if (!entry.mpRenderScene)
            continue;
        entry.mpRenderScene->SetName("%s", entry.mpScene->GetName().c_str());
        RenderViewDesc desc;
        desc.mpCamera = entry.mpCamera;
        entry.mpView = frame.AddView(entry.mpRenderScene, desc);
        if (!entry.mpView)
            continue;
        entry.mpView->SetName("%s", CameraName(entry.mpCamera));
        std::vector<RenderView*>& views = mViews;
        views.assign(1, entry.mpView);
        // Picture-in-picture views of the scene's viewport objects, whose agents are shown.
        for (SceneViewport* link = entry.mpScene->GetViewports().GetHead(); link; link = link->mpNext)
        {
            auto* viewport = dynamic_cast<ScenePassViewport*>(link);
            if (!viewport || viewport->IsAgentHidden())
                continue;
            if (RenderView* view = viewport->CreateView(entry.mpRenderScene))
            {
                Agent* agent = viewport->GetViewAgent();
                view->SetName("Viewport %s", agent ? agent->GetName().c_str() : "");
                frame.AppendView(view);
                views.push_back(view);
            }
        }
        const SceneEntry& next = entries[i + 1];
        const bool nextNeeds = i + 1 < visibleCount && next.mbNeedsComposite;
        const bool emitComposite = state.mbCompositePending && entry.mbNeedsComposite && (!nextNeeds || state.mbScaled);
        if (full)
            AddFullChain(state, entry, views.data(), static_cast<int32_t>(views.size()), emitComposite);
        else
            AddSimpleChain(state, entry, views.data(), static_cast<int32_t>(views.size()), emitComposite);
        AddViewsTo(entry, views.data(), static_cast<int32_t>(views.size()));
    }

    // Render textures: each may make a view of the scene it shows (hidden scenes included).
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        for (SceneRenderTexture* link = entries[i].mpScene->GetRenderTextures().GetHead(); link; link = link->mpNext)
            if (auto* texture = dynamic_cast<ScenePassRenderTexture*>(link))
                texture->Render(*this, frame, state.mUsage, entries.data(), static_cast<int32_t>(entries.size() - 1));

    // Objects draw into the views they were given (none for hidden scenes); the jobs they start
    // are done, and their draw calls complete, before anything else is built.
    frame.SetBuildUsage(&state.mUsage);
    frame.SetJobGroup(&mJobGroup);
    for (size_t i = 0; i + 1 < entries.size(); ++i)
        for (int32_t k = 0; k < entries[i].mObjectCount; ++k)
            entries[i].mpObjects[k].mpObject->Render(*entries[i].mpObjects[k].mpViews, &frame);
    frame.FinishJobs();
    frame.SetJobGroup(nullptr);
    // The casters have drawn into the shadow views: the light passes get their draws.
    if (state.mpShadows)
    {
        mLastShadowStats = DeferredLights::ApplyDeferredLights(state.mUsage, *state.mpShadows, state.mbGZero);
        mpLastShadows = state.mpShadows;
    }

    // The window's 2D content: two more views of the first scene's camera.
    if (visibleCount > 0 && entries[0].mpRenderScene && entries[0].mpCamera)
    {
        RenderViewDesc desc;
        desc.mpCamera = entries[0].mpCamera;
        mContext.mpCamera = entries[0].mpCamera;
        mContext.mpOverlayView = frame.AddView(entries[0].mpRenderScene, desc);
        mContext.mpDefaultView = frame.AddView(entries[0].mpRenderScene, desc);
        if (mContext.mpOverlayView)
        {
            mContext.mpOverlayView->SetName("Window Overlay");
            RenderPassDesc pass = ScenePasses::DefaultPassDesc();
            pass.mKind = 6;
            pass.mStateClass = 1;
            pass.mbKeepTargets = 1;
            mContext.mpOverlayPass = mContext.mpOverlayView->AddPass(pass, state.mUsage);
            if (mContext.mpOverlayPass)
                mContext.mpOverlayPass->mpName = "Window Overlay";
        }
        if (mContext.mpDefaultView)
        {
            mContext.mpDefaultView->SetName("Window Default");
            mContext.mpDefaultPass = mContext.mpDefaultView->AddPass(ScenePasses::DefaultPassDesc(), state.mUsage);
            if (mContext.mpDefaultPass)
                mContext.mpDefaultPass->mpName = "Window Default";
        }
        GameWindow::DrawModeOverlay(&mContext);
    }

    frame.SetBuildUsage(nullptr);
    frame.FinishBuild(state.mUsage);
    mScratch.Reset();
    return visibleCount > 0;
}

void ScenePassBuilder::AddFullChain(FrameState& state, SceneEntry& entry, RenderView** views, int32_t viewCount,
                                    bool emitComposite)
{
    Scene* scene = entry.mpScene;
    Camera* camera = entry.mpCamera;
    RenderTargetUsage& usage = state.mUsage;
    RenderView* view = entry.mpView;
    const bool g = state.mbGZero;
    // Objects holding scene flag 0 draw soft-depth geometry; flag 1 is the particle buckets'.
    const bool l1 = scene->GetRenderObjectFlagCount(0) > 0;
    const bool l2 = scene->GetRenderObjectFlagCount(1) > 0;
    // The motion test runs every frame, with the feature off too: it spends a delay and keeps its
    // camera's place current.
    const bool moved = CameraMotionBlurTest(camera, viewCount);
    const bool v = FeatureOn(eFeature_MotionBlur) && moved;
    const bool s = state.mbShadowsHW && sShadowQuery && sShadowQuery(scene) && SetUpShadows(state, entry);
    auto shadowStage = [&](int32_t stage) {
        mEvents.push_back(Event{eEvent_ShadowStage, stage, 0});
        DeferredLights::CreateDeferredLightPasses(usage, view, *state.mpShadows, stage, g);
    };
    const bool bloom = scene->mSettings.GetFloat("FX Bloom Intensity") > 0.0f;
    const bool brushOn = state.mbBrush;
    const bool b1 = brushOn && scene->mSettings.GetBool("FX Brush Outline Enable");
    const bool b2 = brushOn && scene->mSettings.GetBool("FX Brush DOF Enable");
    const bool b3 = brushOn && scene->mSettings.GetBool("FX Brush Outline Filter Enable");
    const bool dofWanted = FeatureOn(eFeature_Dof) &&
                           (scene->mSettings.GetBool("FX DOF Enabled") || (camera && camera->mbDOFEnabled));

    auto forceLinearDepth = [&]() {
        if (!dofWanted)
            return;
        ScenePassDesc d;
        d.mPassKind = 11;
        d.mTargets = RenderTargetIDSet(eTarget_AlphaMeshLinearDepth);
        d.mTargets.mDepth = eTarget_DepthBuffer;
        d.mbClearColor = true;
        ScenePasses::AddScenePasses(d, views, viewCount, usage, "ForceLinearDepth");
    };
    auto glow = [&]() {
        ScenePassDesc d;
        d.mPassKind = 8;
        d.mTargets = RenderTargetIDSet(eTarget_GBuffer0);
        d.mTargets.mDepth = eTarget_DepthBuffer;
        d.mbClearColor = !g;
        ScenePasses::AddScenePasses(d, views, viewCount, usage, "Glow");
    };

    // 1. The G-buffer passes.
    if (g)
    {
        ScenePassDesc d;
        d.mPassKind = 0;
        int32_t slot = 0;
        d.mTargets.mSlots[slot++].mId = eTarget_GBuffer0;
        if (scene->UsesBrushEffects())
            d.mTargets.mSlots[slot++].mId = eTarget_GBuffer1;
        if (!FeatureOn(eFeature_LinearDepth))
            d.mTargets.mSlots[slot++].mId = eTarget_LinearDepth;
        d.mTargets.mDepth = eTarget_DepthBuffer;
        d.mbClearColor = d.mbClearDepth = d.mbClearStencil = true;
        ScenePasses::AddScenePasses(d, views, viewCount, usage, "GBuffer");
        glow();
        if (FeatureOn(eFeature_LinearDepth))
        {
            Command(state, view, 20);
            forceLinearDepth();
        }
        if (s)
        {
            shadowStage(0);
            Command(state, view, 22);
        }
        if (v)
        {
            ScenePassDesc vel;
            vel.mPassKind = 9;
            vel.mTargets = RenderTargetIDSet(eTarget_Velocity);
            vel.mTargets.mDepth = eTarget_DepthBuffer;
            vel.mbClearColor = true;
            ScenePasses::AddScenePasses(vel, views, viewCount, usage, "Velocity");
        }
        ScenePassDesc sss;
        sss.mPassKind = 2;
        sss.mTargets.mDepth = eTarget_DepthBuffer;
        sss.mbClearColor = true;
        ScenePasses::AddScenePasses(sss, views, viewCount, usage, "SSS");
    }

    // 2. The main opaque passes.
    {
        ScenePassDesc d;
        d.mPassKind = 3;
        d.mTargets = MainTargets(scene);
        d.mbClearColor = true;
        d.mbClearDepth = d.mbClearStencil = !g;
        RenderPass* last = ScenePasses::AddScenePasses(d, views, viewCount, usage, "Main_Shadows");
        FollowUp(views[0], last, 10, usage);
        ScenePassDesc post;
        post.mPassKind = 4;
        post.mTargets = MainTargets(scene);
        ScenePasses::AddScenePasses(post, views, viewCount, usage, "Main_PostShadows");
    }

    // 3. Linear depth for the alpha passes.
    const bool l2Depth = l2 && FeatureOn(eFeature_ParticleLinearDepth);
    const bool sDepth = s && FeatureOn(eFeature_ShadowLinearDepth);
    if (!g)
    {
        if (l1 || l2Depth || sDepth)
        {
            Command(state, view, 20);
            forceLinearDepth();
        }
        if (s)
            shadowStage(0);
    }

    // 4. Alpha.
    {
        ScenePassDesc d;
        d.mPassKind = 5;
        d.mTargets = MainTargets(scene);
        RenderPass* last = ScenePasses::AddScenePasses(d, views, viewCount, usage, "Main_Alpha");
        if (l1 || l2Depth)
            FollowUp(views[0], last, 7, usage);
        if (s)
            shadowStage(1);
    }

    // 5. Glow.
    if (g)
        Command(state, view, 21);
    else if (state.mbGlow)
        glow();

    // 6. Downsampled alpha.
    if (FeatureOn(eFeature_LowResAlpha))
    {
        Command(state, view, 37, 128);
        ScenePassDesc d;
        d.mPassKind = 7;
        d.mTargets = RenderTargetIDSet(eTarget_BackBufferQuarter);
        d.mbClearColor = true;
        RenderPass* last = ScenePasses::AddScenePasses(d, views, viewCount, usage, "Downsampled");
        FollowUp(views[0], last, 13, usage);
        Command(state, view, 38);
    }

    // 7. Glow composite.
    if (state.mbGlow)
    {
        mEvents.push_back(Event{eEvent_GlowComposite, bloom ? 1 : 0, 0});
        PostEffectPasses::AddGlow(*view, usage);
    }

    // 8. Brush.
    if (b1 || b2)
    {
        RenderPassDesc outline = ScenePasses::DefaultPassDesc();
        if (RenderPass* pass = view->AddPass(outline, usage))
            pass->mpName = "Brush Outline";
        Command(state, view, g ? 24 : 25);
        Command(state, view, 26);
        if (b1)
            Command(state, view, 29);
        const int32_t brushQuality = ScenePassesPrefInt("FX Brush Quality");
        if (g && brushQuality != 0)
        {
            Command(state, view, 31, brushQuality > 1 ? 0 : 1);
            Command(state, view, 33);
        }
        else
            Command(state, view, 32);
        if (g && b2 && b3)
        {
            Command(state, view, 34);
            Command(state, view, 35);
        }
    }

    // 9. Motion blur.
    if (v)
        Command(state, view, 14);

    // 10. Post effects and the pass after them.
    const bool keep = !state.mbCompositePending && !state.mbScaled;
    mEvents.push_back(Event{eEvent_PostEffects, keep ? 1 : 0, 0});
    PostEffectPasses::AddDepthOfFieldAndFinal(*view, usage, keep);
    {
        ScenePassDesc d;
        d.mPassKind = 6;
        d.mTargets = RenderTargetIDSet(eTarget_BackBuffer);
        d.mTargets.mDepth = eTarget_DepthBuffer;
        d.mbKeepCurrentTargets = keep;
        ScenePasses::AddScenePasses(d, views, viewCount, usage, "Main_AfterPostEffects");
    }

    // 11. The final composite.
    if (emitComposite)
        FinalComposite(state, view);

    // 12. Scaled rendering copies to the window.
    if (state.mbScaled)
        Command(state, view, 19);
}

void ScenePassBuilder::AddSimpleChain(FrameState& state, SceneEntry& entry, RenderView** views, int32_t viewCount,
                                      bool emitComposite)
{
    if (!state.mbCompositePending)
    {
        for (int32_t i = 0; i < viewCount; ++i)
        {
            // The meshes draw here with their depth test: each view starts on cleared depth
            // and stencil (of its own viewport), as a scene of the other chains does, so that
            // nothing drawn before it (another scene, another view) hides what it draws.
            RenderPassDesc pass = ScenePasses::DefaultPassDesc();
            pass.mbKeepTargets = 1;
            pass.mbClearDepth = pass.mbClearStencil = 1;
            pass.mbUseClearValues = 1;
            if (RenderPass* added = views[i]->AddPass(pass, state.mUsage))
                added->mpName = "Scene";
        }
        return;
    }
    // The passes of every view run in the first view's list, before the composite that reads
    // their target.
    static const char* const kNames[4] = {"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"};
    for (int32_t i = 0; i < viewCount; ++i)
        for (int32_t k = 0; k < 4; ++k)
        {
            RenderPassDesc pass = ScenePasses::DefaultPassDesc();
            pass.mKind = 3 + k;
            pass.mStateClass = 1;
            pass.mTargets = RenderTargetIDSet(eTarget_BackBuffer);
            pass.mTargets.mDepth = eTarget_DepthBuffer;
            if (k == 0)
            {
                pass.mbClearDepth = pass.mbClearStencil = 1;
                pass.mbUseClearValues = 1;
            }
            if (RenderPass* added = views[0]->AddPassOf(views[i], pass, state.mUsage))
                added->mpName = kNames[k];
        }
    if (emitComposite)
        FinalComposite(state, entry.mpView);
}

// ---------------------------------------------------------------- camera motion test

bool ScenePassBuilder::CameraMotionBlurTest(Camera* camera, int32_t)
{
    if (!camera)
    {
        mpMotionCamera = nullptr;
        return false;
    }
    Vector3 position;
    Vector3 direction(0.0f, 0.0f, 1.0f);
    Ptr<Agent> agent = camera->GetAgent();
    if (agent && agent->mpNode)
        position = agent->mpNode->GetGlobalTransform().mTrans;
    if (Node* node = camera->GetNode())
        direction = Vector3(0.0f, 0.0f, 1.0f) * node->GetGlobalTransform().mRot;
    const float squared = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    if (squared >= 1e-20f)
        direction = direction / std::sqrt(squared);
    // A new or delayed camera fails; its place is remembered too, so that the next frame
    // compares with this camera rather than with the one before.
    if (camera != mpMotionCamera || camera->mbFXDelayMotionBlur)
    {
        if (camera == mpMotionCamera)
            camera->ConsumeDelayMotionBlur();
        mpMotionCamera = camera;
        mMotionPosition = position;
        mMotionDirection = direction;
        return false;
    }
    bool passed = true;
    if (camera->mbFXMotionBlurMoveThresholdEnabled)
    {
        const Vector3 d = position - mMotionPosition;
        if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > camera->mFXMotionBlurMoveThreshold)
            passed = false;
    }
    if (camera->mbFXMotionBlurRotThresholdEnabled)
    {
        const float limit = std::min(std::fabs(camera->mFXMotionBlurRotThreshold), 180.0f) * 0.017453292f;
        const float dot = mMotionDirection.x * direction.x + mMotionDirection.y * direction.y +
                          mMotionDirection.z * direction.z;
        // A step of no time makes any turn an endless rate (and no turn 0/0, which fails nothing).
        const float frameTime = FrameClock::GetFrameTime();
        if (dot < 0.0f || 1.0f - std::cos(limit) < std::fabs(1.0f - dot) / (30.0f * frameTime))
            passed = false;
    }
    mpMotionCamera = camera;
    mMotionPosition = position;
    mMotionDirection = direction;
    return passed ? camera->mbFXMotionBlurEnabled : false;
}
