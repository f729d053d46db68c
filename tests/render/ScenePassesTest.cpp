// The frame builder on the recording device: scene order, views, the named scene passes and
// their clears, the full and simple chains, the final composite and the camera motion test.
#include "EngineTestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/objects/RenderTexture.h"
#include "render/frame/ScenePasses.h"
#include "render/frame/ShadowMaps.h"
#include "meta/LightType.h"
#include "platform/FrameClock.h"
#include "core/Sphere.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneCameras.h"
#include "scene/SceneSettings.h"
#include "scene/SceneTestUtil.h"
#include "streams/DataStreamMemory.h"
#include "support/ShaderPackage.h"
#include "support/RecordingRenderer.h"

namespace
{
// Walks the view's child list and keeps the passes: a child of kind 0 is cast to RenderPass, while
// embedded view links are skipped with what they hold. A null view gives an empty list, so callers
// may pass a pointer they have not checked.
std::vector<std::string> PassNames(const RenderView* view)
{
    std::vector<std::string> names;
    for (const RenderViewChild* child = view ? view->mpFirstChild : nullptr; child; child = child->mpNext)
        if (child->mChildKind == 0)
            names.emplace_back(static_cast<const RenderPass*>(child)->mpName);
    return names;
}

// The passes of one view in the order they run in a host view's list.
std::vector<const RenderPass*> PassesOf(const RenderView* host, const RenderView* view)
{
    // The host's list can hold passes that draw for other views (viewports, the second and third
    // view of a pass set), so the filter is the pass's own mpView and not the list it hangs in.
    // Passing the same view twice gives the passes a view runs for itself. A null host gives an
    // empty list.
    std::vector<const RenderPass*> passes;
    for (const RenderViewChild* child = host ? host->mpFirstChild : nullptr; child; child = child->mpNext)
        if (child->mChildKind == 0 && static_cast<const RenderPass*>(child)->mpView == view)
            passes.push_back(static_cast<const RenderPass*>(child));
    return passes;
}

// Keeps the order of the passes, so the result can be compared with a literal list to check the
// run order as well as the names.
std::vector<std::string> NamesOf(const std::vector<const RenderPass*>& passes)
{
    std::vector<std::string> names;
    for (const RenderPass* pass : passes)
        names.emplace_back(pass->mpName);
    return names;
}

// Compares whole names. The full chain calls a pass Scene "Main_Shadows", quotes included, and the
// simple chain calls it Main_Shadows, so a search for one form does not find the other; the chain
// tests depend on this to tell the two apart.
bool Has(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

// Uses the same whole-name comparison as Has, but tells one occurrence from several, since pass
// names may repeat within one list.
int Count(const std::vector<std::string>& names, const std::string& name)
{
    int n = 0;
    for (const std::string& s : names)
        n += s == name ? 1 : 0;
    return n;
}

// An object that draws nothing and records how the frame builder treated it: how often it was
// prepared, how many views it was handed and which came first. It is built with its scene, so that
// scene must outlive it; tests that close the scene themselves destroy the object before that.
struct Drawn : RenderObjectInterface
{
    Drawn(Scene* scene, const char* name) : RenderObjectInterface(Ptr<Scene>(scene), 0x1, 0) { mName = Symbol(name); }
    void PrepareToDraw(void*) override { ++mPrepared; }
    void Render(const RenderObjectViews& views, void*) override
    {
        mViewCount = views.mCount;
        mFirstView = views.Get(0);
        // Clears the dirty bits as part of drawing, so that bits seen later come from changes made
        // after this frame.
        ClearAllRenderDirty();
    }
    int mPrepared = 0;
    // Starts at -1 so that an object that was never asked to draw differs from one asked to draw
    // with no views, which leaves 0. The tests for hidden scenes and excluded objects expect 0.
    int32_t mViewCount = -1;
    RenderView* mFirstView = nullptr;
};
} // namespace

// Runs the frame builder on a recording device, with no window needed. A test opens scenes with
// OpenScene, changes their keys with SetSceneKey, calls Build, and then reads the finished frame
// through SceneViews and the pass helpers or the builder's event list.
class ScenePassesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // The viewport module's defaults, written again now that its writer is installed.
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        ThreadContext::InitializeMainThread();
        // A fatal assertion inside a helper function leaves just that helper. The macro carries
        // the failure on and stops SetUp here, before RenderQuality is created without a device.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        RenderQuality::Create();
        // Tests start at quality level 1. Those that need level 0 set it themselves, before they
        // switch single features.
        RenderQuality::SetCurQualityLevel(1);
    }

    void TearDown() override
    {
        // Scenes are closed and destroyed while the quality settings and the device still exist;
        // the base fixture goes last. Drawn objects are locals of the test bodies, so they are
        // already gone when this runs.
        for (auto& scene : mScenes)
            scene->Close();
        mScenes.clear();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        SceneFixture::TearDown();
    }

    // An open scene with its scene agent and one camera agent, the camera pushed.
    Scene& OpenScene(const std::string& name, int32_t layer, bool afterEffects = false, bool viewport = false,
                     bool shadowLight = false)
    {
        // Each scene lives in its own allocation, so the reference returned here stays valid when
        // a later call makes the vector grow. Tests hold references to two scenes at once.
        mScenes.push_back(std::make_unique<Scene>());
        Scene& scene = *mScenes.back();
        scene.mName = name.c_str();
        // The agents are listed before Open and looked up by name after it. The scene agent takes
        // the scene's own name and the camera takes "cam_" plus that name: "room" gives the agents
        // "room" and "cam_room". The viewport and the light have the fixed names "vp" and "sun".
        scene.AddAgentInfo(name.c_str(), GetAgentModuleHandle(eAgentModule_Scene));
        scene.AddAgentInfo(("cam_" + name).c_str(), GetAgentModuleHandle(eAgentModule_Camera));
        if (viewport)
            scene.AddAgentInfo("vp", GetAgentModuleHandle(eAgentModule_Viewport));
        if (shadowLight)
            scene.AddAgentInfo("sun", GetAgentModuleHandle(eAgentModule_Light));
        scene.Open();
        // Property changes reach their listeners through deferred callbacks. They are run at once
        // here and after the later key changes, so that the next step sees the new values without
        // waiting for a frame.
        PropertySet::RunDeferredCallbacks();
        if (shadowLight)
        {
            // The light type is set after Open because the agent must exist before its properties
            // can be reached. Directional with shadows is the kind of light the shadow tests need.
            Agent::FindAgent(Symbol("sun"))->GetAgentProps()->SetKeyValue(Symbol("Light Type"),
                                                                           LightType(LightType::eDirectionalShadows), true);
            PropertySet::RunDeferredCallbacks();
        }
        SetSceneKey(scene, "Scene Render Layer", layer);
        SetSceneKey(scene, "After Effects Enabled", afterEffects);
        Ptr<Agent> camera = Agent::FindAgent(Symbol(("cam_" + name).c_str()));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a reference. The check below then keeps a missing camera
        // from being dereferenced.
        EXPECT_TRUE(camera);
        if (camera)
            scene.PushCamera(GetAgentCamera(camera.Get()));
        return scene;
    }

    // Writes a key on the scene agent's properties and delivers the change at once, so the next
    // Build works with it. The type of the argument is the type handed to the property set: pass
    // 0.2f for a float key and true for a switch.
    template <class T>
    void SetSceneKey(Scene& scene, const char* key, const T& value)
    {
        scene.GetSceneAgent()->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }

    // Makes a new heap, update list and frame on each call, then lets the builder fill the frame.
    // Views and passes taken from an earlier frame must not be used after the next call. The
    // builder itself is kept, so what it remembers between frames, such as the last camera of the
    // motion test, carries over.
    RenderFrame& Build()
    {
        mFrameHeap = std::make_unique<LinearHeap>();
        mUpdates = std::make_unique<RenderFrameUpdateList>(mFrameHeap.get(), 1);
        mFrame = std::make_unique<RenderFrame>(mFrameHeap.get(), 1, mUpdates.get());
        mVisible = mBuilder.BuildFrame(*mFrame);
        return *mFrame;
    }

    // The scene views of the frame, named after their cameras (the window views left out).
    std::vector<RenderView*> SceneViews()
    {
        // A position of 0 from rfind with a start of 0 means the name begins with the prefix.
        // Viewport views ("Viewport vp") are therefore left out as well. The order is the frame's
        // own, so the first element is the first scene drawn.
        std::vector<RenderView*> views;
        for (RenderView* v = mFrame->GetFirstView(); v; v = v->mpNext)
            if (std::string(v->mpName).rfind("cam_", 0) == 0)
                views.push_back(v);
        return views;
    }

    std::vector<std::unique_ptr<Scene>> mScenes;
    // One builder serves all the frames of a test. The motion tests need this: a second Build with
    // the same camera has to find the state the first one left.
    ScenePassBuilder mBuilder;
    // Members are destroyed in reverse order of declaration, so the frame goes first, then the
    // update list, and the heap both were built on goes last. Keep these three in this order.
    std::unique_ptr<LinearHeap> mFrameHeap;
    std::unique_ptr<RenderFrameUpdateList> mUpdates;
    std::unique_ptr<RenderFrame> mFrame;
    bool mVisible = false;
};

TEST_F(ScenePassesTest, ScenesDrawInLayerOrderAndEqualLayersKeepTheirListOrder)
{
    // The scenes are opened out of layer order on purpose. Layers 5, 2, 2 must come out as low,
    // low2, high: the sort moves "high" to the end, and the two scenes of layer 2 keep the order
    // in which they were opened.
    OpenScene("high", 5);
    OpenScene("low", 2);
    OpenScene("low2", 2);
    Build();
    EXPECT_TRUE(mVisible);
    const std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_STREQ(views[0]->mpName, "cam_low");
    EXPECT_STREQ(views[1]->mpName, "cam_low2");
    EXPECT_STREQ(views[2]->mpName, "cam_high");
    // The window content follows: two views of the first scene's camera.
    const RenderContext& context = mBuilder.GetLastContext();
    ASSERT_NE(context.mpOverlayView, nullptr);
    // The overlay uses the camera of the first scene in layer order, "low", and not that of
    // "high", which was opened first.
    EXPECT_EQ(context.mpOverlayView->mDesc.mpCamera, views[0]->mDesc.mpCamera);
    EXPECT_EQ(context.mpOverlayView->GetPass(6), context.mpOverlayPass);
    EXPECT_EQ(PassNames(context.mpDefaultView), std::vector<std::string>{"Window Default"});
}

// Hiding a scene removes its view but not the call to its objects: they are still asked to draw,
// with a count of 0, while PrepareToDraw is skipped for them.
TEST_F(ScenePassesTest, AHiddenSceneGetsNoViewAndItsObjectsNone)
{
    Scene& shown = OpenScene("shown", 0);
    Scene& hidden = OpenScene("hidden", 0);
    hidden.SetHidden(true);
    Drawn onShown(&shown, "a"), onHidden(&hidden, "b");
    Build();
    const std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_STREQ(views[0]->mpName, "cam_shown");
    EXPECT_EQ(onShown.mViewCount, 1);
    EXPECT_EQ(onShown.mFirstView, views[0]);
    EXPECT_EQ(onShown.mPrepared, 1);
    EXPECT_EQ(onHidden.mViewCount, 0) << "asked to draw, with no views";
    EXPECT_EQ(onHidden.mPrepared, 0);
    // After these three calls both scenes are hidden. With nothing to show, BuildFrame returns
    // false and the frame has no scene view.
    hidden.SetHidden(false);
    shown.SetHidden(true);
    hidden.SetHidden(true);
    Build();
    EXPECT_FALSE(mVisible);
    EXPECT_TRUE(SceneViews().empty());
}

// Render switches and quality features reach the objects of every open scene through their
// dirty bits; a value that does not change marks nothing.
TEST_F(ScenePassesTest, RenderSwitchesAndFeatureChangesMarkEveryObjectOfEveryScene)
{
    Scene& first = OpenScene("first", 0);
    Scene& second = OpenScene("second", 1);
    Drawn a(&first, "a"), b(&second, "b");
    // Brings both objects to a state without dirty bits. The scenes are prepared first and the
    // bits cleared after, so that marks made while preparing are wiped too and cannot be taken for
    // the effect of the change under test.
    auto clean = [&] {
        for (Scene* scene : {&first, &second})
            scene->PrepareRender();
        a.ClearAllRenderDirty();
        b.ClearAllRenderDirty();
    };
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    // A copy of the settings, since prefs refers to the shared ones. The cases negate the saved
    // value and not the current one: the first call is then a real change, and the second sets the
    // same value again and must mark nothing.
    const RenderDevice::RenderPrefs saved = prefs;
    struct Case
    {
        const char* mName;
        std::function<void()> mChange;
        std::function<void()> mSame;
        uint32_t mBits;
    };
    const int32_t glow = RenderQuality::FindFeature(Symbol("glow"));
    // The masks are compared exactly, so a bit too many fails as well as one too few: 0x48 is bits
    // 3 and 6, 0x2 is bit 1, and 0xFF is all eight low bits. The order matters for the last two
    // rows: switching "glow" on counts as a change because the row before left it off.
    const Case cases[] = {
        {"Legacy Light Limits", [&] { prefs.SetLegacyLightLimits(!saved.mbLegacyLightLimits); },
         [&] { prefs.SetLegacyLightLimits(!saved.mbLegacyLightLimits); }, 0x48},
        {"Extended Specular", [&] { prefs.SetExtendedSpecular(!saved.mbExtendedSpecular); },
         [&] { prefs.SetExtendedSpecular(!saved.mbExtendedSpecular); }, 0x48},
        {"Use Legacy DOF", [&] { prefs.SetUseLegacyDOF(!saved.mbUseLegacyDOF); },
         [&] { prefs.SetUseLegacyDOF(!saved.mbUseLegacyDOF); }, 0x2},
        {"Gamma Correct", [&] { prefs.SetGammaCorrect(!saved.mbGammaCorrect); },
         [&] { prefs.SetGammaCorrect(!saved.mbGammaCorrect); }, 0xFF},
        {"bump scale", [&] { prefs.SetGlobalBumpScale(2.0f); }, [&] { prefs.SetGlobalBumpScale(2.0f); }, 0x2},
        {"feature off", [&] { RenderQuality::SetFeatureEnabled(glow, false); },
         [&] { RenderQuality::SetFeatureEnabled(glow, false); }, 0xFF},
        {"feature on", [&] { RenderQuality::SetFeatureEnabled(glow, true); },
         [&] { RenderQuality::SetFeatureEnabled(glow, true); }, 0xFF},
    };
    for (const Case& c : cases)
    {
        // Cleaned before the change and again before the repeat. Without the second cleaning the
        // bits of the change would still be set, and the repeat would seem to have marked the
        // objects.
        clean();
        c.mChange();
        EXPECT_EQ(a.mRenderDirty, c.mBits) << c.mName;
        EXPECT_EQ(b.mRenderDirty, c.mBits) << c.mName;
        clean();
        c.mSame();
        EXPECT_EQ(a.mRenderDirty | b.mRenderDirty, 0u) << c.mName << ": unchanged";
    }
    // Puts the shared settings back, so that later tests do not start with the switched values.
    prefs = saved;
}

// The exclusion goes by the object's name and takes effect when the frame is built. The excluded
// object is still asked to draw, with no views, as the 0 in place of the initial -1 shows.
TEST_F(ScenePassesTest, AnObjectExcludedByTheCameraGetsNoView)
{
    Scene& scene = OpenScene("room", 0);
    Drawn shown(&scene, "shown"), excluded(&scene, "excluded");
    scene.GetActiveCamera()->mExcludeAgents.insert(Symbol("excluded"));
    Build();
    EXPECT_EQ(shown.mViewCount, 1);
    EXPECT_EQ(excluded.mViewCount, 0);
}

// Each view leaves out what its own camera excludes: a viewport of a second camera shows an
// object the main camera excludes, and not one its camera excludes.
TEST_F(ScenePassesTest, EachViewLeavesOutWhatItsOwnCameraExcludes)
{
    Scene& scene = OpenScene("room", 0, false, true);
    Ptr<Agent> pip = scene.CreateAgent("cam_pip", GetAgentModuleHandle(eAgentModule_Camera), Vector3(), Quaternion(),
                                       false, false);
    ASSERT_TRUE(pip);
    Ptr<Agent> viewport = Agent::FindAgent(Symbol("vp"));
    ASSERT_TRUE(viewport);
    // Points the viewport at the second camera, so one scene is shown through two cameras with
    // different exclusion lists.
    viewport->GetAgentProps()->SetKeyValue(Symbol("Viewport Camera"), Symbol("cam_pip"), true);
    PropertySet::RunDeferredCallbacks();
    Camera* pipCamera = GetAgentCamera(pip.Get());
    ASSERT_NE(pipCamera, nullptr);
    ASSERT_NE(pipCamera, scene.GetActiveCamera());
    scene.GetActiveCamera()->mExcludeAgents.insert(Symbol("main_hidden"));
    pipCamera->mExcludeAgents.insert(Symbol("pip_hidden"));
    // An object in both lists of views gets 2. "main_hidden" is left with the viewport's view, so
    // its first view is not the main one; "pip_hidden" is left with the main view.
    const struct
    {
        const char* name;
        int32_t views;
        bool inMain;
    } rows[] = {{"shown", 2, true}, {"main_hidden", 1, false}, {"pip_hidden", 1, true}};
    // The objects are held by pointer so that their addresses stay the same while the vector
    // grows.
    std::vector<std::unique_ptr<Drawn>> objects;
    for (const auto& row : rows)
        objects.push_back(std::make_unique<Drawn>(&scene, row.name));
    Build();
    const std::vector<RenderView*> views = SceneViews();
    ASSERT_FALSE(views.empty());
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(objects[i]->mViewCount, rows[i].views);
        // views[0] is the view of the scene's main camera; the viewport's view has another name
        // and is not in this list.
        EXPECT_EQ(objects[i]->mFirstView == views[0], rows[i].inMain);
    }
}

TEST_F(ScenePassesTest, OnlyTheFirstSceneInLayerOrderTakesTheFullChain)
{
    OpenScene("first", 1, true);
    OpenScene("second", 3, true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 2u);
    // Both scenes have after effects, yet the names show different chains: quoted names such as
    // Scene "Main_Alpha" in the first, and the four bare names in the second.
    const std::vector<std::string> full = PassNames(views[0]);
    const std::vector<std::string> simple = PassNames(views[1]);
    EXPECT_TRUE(Has(full, "Scene \"Main_Shadows\""));
    EXPECT_TRUE(Has(full, "Scene \"Main_PostShadows\""));
    EXPECT_TRUE(Has(full, "Scene \"Main_Alpha\""));
    EXPECT_TRUE(Has(full, "Scene \"Main_AfterPostEffects\""));
    EXPECT_EQ(simple, (std::vector<std::string>{"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"}));
    // Both need the final composite; it is emitted once, after the second.
    int composites = 0;
    // The composite is counted over the whole event list, so a second one would be noticed
    // wherever it stood. The checks that follow make sure it is also the last event, after both
    // scenes have been drawn.
    for (const ScenePassBuilder::Event& e : mBuilder.GetEvents())
        composites += e.mKind == ScenePassBuilder::eEvent_FinalComposite ? 1 : 0;
    EXPECT_EQ(composites, 1);
    EXPECT_EQ(mBuilder.GetEvents().back().mKind, ScenePassBuilder::eEvent_FinalComposite);
    EXPECT_EQ(mBuilder.GetEvents().back().mValue, 19) << "no anti-aliasing preference";
}

// The first scene in layer order decides. The full chain is not passed on to the second scene,
// although that one has after effects. The first scene still gets the four named passes and not
// the single "Scene" pass, because the second scene makes the frame need a composite.
TEST_F(ScenePassesTest, WhenTheFirstSceneLacksAfterEffectsNoSceneTakesTheFullChain)
{
    OpenScene("first", 1, false);
    OpenScene("second", 3, true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(PassNames(views[0]), (std::vector<std::string>{"Main_Shadows", "Main_NoShadows", "Main_Alpha",
                                                             "Main_AfterPostEffects"}));
    EXPECT_FALSE(Has(PassNames(views[1]), "Scene \"Main_Shadows\""));
}

// The scene's own "After Effects Enabled" is its render scene's flag, also for a scene drawn by
// the simple chain: its scene block says so and its camera entries carry the post-effect blocks.
TEST_F(ScenePassesTest, EverySceneCarriesItsOwnAfterEffectsValue)
{
    OpenScene("first", 1, true);
    OpenScene("second", 3, true);
    OpenScene("third", 5, false);
    Build();
    const std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 3u);
    // In layer order: "first" takes the full chain, "second" the simple chain with after effects,
    // and "third" the simple chain without. The middle one shows that the flag follows the scene's
    // key and not the chain it is drawn by.
    const bool expected[] = {true, true, false};
    for (size_t i = 0; i < views.size(); ++i)
    {
        const RenderScene* scene = views[i]->mpScene;
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->mEntryFlag, expected[i] ? 1 : 0) << views[i]->mpName;
        ASSERT_NE(scene->mParameters.mpHead, nullptr);
        // The scene block is read as plain floats. Element 14 is 6 with after effects and 1
        // without, which makes the flag visible in the data handed to the shaders too.
        const float* sceneBlock = scene->mParameters.mpHead->GetData(1);
        ASSERT_NE(sceneBlock, nullptr);
        EXPECT_FLOAT_EQ(sceneBlock[14], expected[i] ? 6.0f : 1.0f) << views[i]->mpName;
        const std::vector<const RenderPass*> passes = PassesOf(views[i], views[i]);
        ASSERT_FALSE(passes.empty());
        const RenderSceneCameraEntry* entry = passes.front()->mpCameraEntry;
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->mpCameraGroup, nullptr);
        // A null block means that the camera group has none of that kind. Blocks 12 and 13 are
        // expected together: both there with after effects, neither there without.
        const float* post = entry->mpCameraGroup->GetData(12);
        EXPECT_EQ(post != nullptr, expected[i]) << views[i]->mpName;
        EXPECT_EQ(entry->mpCameraGroup->GetData(13) != nullptr, expected[i]) << views[i]->mpName;
        if (post)
        {
            EXPECT_FLOAT_EQ(post[12], 1.0f) << views[i]->mpName << ": filled when the frame was finished";
            EXPECT_FLOAT_EQ(post[14], 0.25f) << views[i]->mpName;
        }
    }
}

// The only open scene has no after effects, so the frame needs no composite and the four named
// passes shrink to one. That pass keeps the targets already bound and sets none of its own.
TEST_F(ScenePassesTest, WithoutACompositeASimpleSceneTakesOnePassOnTheBoundTargetsClearingDepth)
{
    OpenScene("plain", 0);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    ASSERT_EQ(PassNames(views[0]), (std::vector<std::string>{"Scene"}));
    const RenderPass* pass = static_cast<const RenderPass*>(views[0]->mpFirstChild);
    EXPECT_EQ(pass->mDesc.mKind, 12);
    EXPECT_EQ(pass->mDesc.mStateClass, 2);
    EXPECT_EQ(pass->mDesc.mbKeepTargets, 1);
    // Its meshes draw with their depth test: it starts on cleared depth and stencil, keeping the
    // colour drawn before it.
    EXPECT_FALSE(pass->mDesc.mbClearColor);
    EXPECT_TRUE(pass->mDesc.mbClearDepth && pass->mDesc.mbClearStencil);
    EXPECT_EQ(pass->mDesc.mClearDepth, 1.0f);
    // No alpha pass: what draws only there (text, particles) is not drawn in such a scene.
    EXPECT_EQ(views[0]->GetPass(5), nullptr);
}

TEST_F(ScenePassesTest, SortModesFollowThePassKind)
{
    struct Case
    {
        int32_t kind;
        int32_t sortMode;
    };
    // Kind 12 sorts by mode 2, and kinds 0 and 1 by mode 0. The remaining rows get mode 1, with -1
    // and 13 standing for values on either side of the other kinds.
    for (const Case& c : {Case{12, 2}, Case{1, 0}, Case{0, 0}, Case{-1, 1}, Case{5, 1}, Case{13, 1}})
        EXPECT_EQ(ScenePasses::GetSortMode(c.kind), c.sortMode) << c.kind;
}

// Builds a frame by hand, without the builder or an open scene, to test AddScenePasses alone. The
// three views draw into the same targets, so depth left by one view would hide parts of the next;
// a clear pass in between prevents that.
TEST_F(ScenePassesTest, ThreeViewsGetAClearPassBeforeTheSecondAndThirdOnly)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    RenderFrame frame(&heap, 1, &updates);
    RenderScene* scene = frame.AddBareScene();
    RenderView* views[3] = {frame.AddView(scene, RenderViewDesc()), frame.AddView(scene, RenderViewDesc()),
                            frame.AddView(scene, RenderViewDesc())};
    RenderTargetUsage usage;
    ScenePassDesc desc;
    desc.mPassKind = 3;
    desc.mTargets = RenderTargetIDSet(1);
    desc.mTargets.mDepth = 3;
    // This flag is what asks for the clear passes. The first view needs no separate one, so three
    // views give 1 + 2 + 2 = 5 passes.
    desc.mbClearDepth = true;
    RenderPass* last = ScenePasses::AddScenePasses(desc, views, 3, usage, "Main_Shadows");
    // The return value is the scene pass of the last view, and not the first pass or a clear pass.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->mpView, views[2]);
    // Every pass runs in the first view's list, view after view; later views own none.
    EXPECT_EQ(PassNames(views[0]), (std::vector<std::string>{"Scene \"Main_Shadows\"", "Scene Clear \"Main_Shadows\"",
                                                             "Scene \"Main_Shadows\"", "Scene Clear \"Main_Shadows\"",
                                                             "Scene \"Main_Shadows\""}));
    EXPECT_EQ(NamesOf(PassesOf(views[0], views[0])), std::vector<std::string>{"Scene \"Main_Shadows\""});
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_TRUE(PassNames(views[i]).empty());
        const std::vector<const RenderPass*> own = PassesOf(views[0], views[i]);
        EXPECT_EQ(NamesOf(own), (std::vector<std::string>{"Scene Clear \"Main_Shadows\"", "Scene \"Main_Shadows\""}));
        ASSERT_EQ(own.size(), 2u);
        // The clear pass comes first among the view's own passes, directly before the scene pass
        // it prepares the targets for.
        const RenderPass* clear = own[0];
        EXPECT_FALSE(clear->mDesc.mbUseClearValues) << "the targets' own clear values, as the first view's";
        EXPECT_EQ(clear->mDesc.mKind, 12);
        EXPECT_EQ(clear->mDesc.mStateClass, 2);
        EXPECT_TRUE(clear->mDesc.mbClearDepth);
        EXPECT_FALSE(clear->mDesc.mbClearColor);
        EXPECT_EQ(clear->mDesc.mTargets.mSlots[0].mId, 1);
        // Bit 3, because the descriptor's mPassKind is 3. The view records the kind even though
        // the pass itself hangs in the first view's list.
        EXPECT_NE(views[i]->mKindMask & (1u << 3), 0u) << "the descriptor's kind bit";
    }
    EXPECT_EQ(last->mDesc.mStateClass, 1);
    // Without clears no clear pass; with no views nothing at all.
    ScenePassDesc quiet;
    // No clear flag is set in this descriptor, so the later views get their scene pass without a
    // clear pass before it. The views already carry passes from the first call, which is why the
    // count looks for the new name.
    quiet.mPassKind = 4;
    ScenePasses::AddScenePasses(quiet, views, 3, usage, "Main_PostShadows");
    EXPECT_EQ(Count(NamesOf(PassesOf(views[0], views[2])), "Scene Clear \"Main_PostShadows\""), 0);
    EXPECT_EQ(ScenePasses::AddScenePasses(quiet, views, 0, usage, "none"), nullptr);
    frame.Release();
}

TEST_F(ScenePassesTest, WithoutLinearDepthTheGBufferWritesItAndNoForcedLinearDepthFollows)
{
    // The level is chosen first and single features after it, because the level decides features
    // itself: feature 5, for one, is on at level 0 and off at level 1. The other tests that set
    // both keep the same order.
    RenderQuality::SetCurQualityLevel(0);
    // Feature 8 is "lineardepth" and feature 3 is "dof". With the first off and depth of field on,
    // something still has to supply linear depth, and the G-buffer pass does so through an extra
    // target.
    RenderQuality::SetFeatureEnabled(8, false);
    RenderQuality::SetFeatureEnabled(3, true);
    Scene& scene = OpenScene("g", 0, true);
    SetSceneKey(scene, "FX DOF Enabled", true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    const std::vector<std::string> names = PassNames(views[0]);
    ASSERT_TRUE(Has(names, "Scene \"GBuffer\""));
    EXPECT_FALSE(Has(names, "Scene \"ForceLinearDepth\""));
    // The first child can be cast without a kind check because the names show what it is, and the
    // next line confirms it: the G-buffer pass opens the chain.
    const RenderPass* gbuffer = static_cast<const RenderPass*>(views[0]->mpFirstChild);
    EXPECT_STREQ(gbuffer->mpName, "Scene \"GBuffer\"");
    EXPECT_EQ(gbuffer->mDesc.mKind, 0);
    EXPECT_EQ(gbuffer->mDesc.mStateClass, 0);
    EXPECT_EQ(gbuffer->mDesc.mTargets.mSlots[0].mId, 4);
    EXPECT_EQ(gbuffer->mDesc.mTargets.mSlots[1].mId, 7) << "LinearDepth in the next slot";
    EXPECT_EQ(gbuffer->mDesc.mTargets.mDepth, 3);
    EXPECT_TRUE(gbuffer->mDesc.mbClearColor && gbuffer->mDesc.mbClearDepth && gbuffer->mDesc.mbClearStencil);
    // "Main_Shadows" has its kind-10 follow-up in the same view.
    int32_t followUps = 0;
    // Counts by kind and not by name, over the view's own list. Exactly one follow-up is expected,
    // so one added to another main pass would fail the test as well.
    for (const RenderViewChild* c = views[0]->mpFirstChild; c; c = c->mpNext)
        if (c->mChildKind == 0 && static_cast<const RenderPass*>(c)->mDesc.mKind == 10)
            ++followUps;
    EXPECT_EQ(followUps, 1);
}

TEST_F(ScenePassesTest, TheCameraMotionTestFailsAfterACameraChangeAndWhileDelayed)
{
    Scene& scene = OpenScene("moving", 0);
    Camera* camera = scene.GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    camera->mbFXMotionBlurEnabled = true;
    // Each call compares the camera with what the previous call remembered, then remembers the
    // present state. The first call has nothing to compare with and fails; the second finds the
    // same camera in the same place and passes.
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1)) << "a new camera";
    EXPECT_TRUE(mBuilder.CameraMotionBlurTest(camera, 1)) << "no movement, no rotation";
    EXPECT_TRUE(mBuilder.CameraMotionBlurTest(camera, 1));
    camera->mbFXDelayMotionBlur = true;
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1));
    EXPECT_FALSE(camera->mbFXDelayMotionBlur) << "the delay is consumed";
    EXPECT_TRUE(mBuilder.CameraMotionBlurTest(camera, 1));
    // A jump beyond the movement threshold fails once, then the new place is remembered.
    Ptr<Agent> agent = camera->GetAgent();
    ASSERT_TRUE(agent);
    // 100 units in one step is a clear jump. The first test after it fails but stores the new
    // place, so the next one measures no movement and passes again.
    agent->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(100.0f, 0.0f, 0.0f)));
    agent->mpNode->Invalidate();
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1));
    EXPECT_TRUE(mBuilder.CameraMotionBlurTest(camera, 1));
    camera->mbFXMotionBlurEnabled = false;
    // The result needs both a steady camera and the camera's own switch. The camera has not moved
    // since the last call, so it is the switch alone that makes this false.
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1)) << "passed, but motion blur is off";
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(nullptr, 1));
}

// A turn in a step of no time is a turn at an endless rate: it fails the rotation threshold,
// however small (a still camera, the same direction to the bit, does not).
TEST_F(ScenePassesTest, TheCameraMotionTestFailsATurnInAStepOfNoTime)
{
    // Resetting the clock gives a frame time of exactly 0, which the next line makes sure of. The
    // test is about that case.
    FrameClock::ResetState();
    ASSERT_EQ(FrameClock::GetFrameTime(), 0.0f);
    Scene& scene = OpenScene("turning", 0);
    Camera* camera = scene.GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    camera->mbFXMotionBlurEnabled = true;
    // With the movement threshold off, rotation alone can fail the test, so a failure below cannot
    // come from a change of place.
    camera->mbFXMotionBlurMoveThresholdEnabled = false;
    ASSERT_TRUE(camera->mbFXMotionBlurRotThresholdEnabled);
    Ptr<Agent> agent = camera->GetAgent();
    ASSERT_TRUE(agent);
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1)) << "a new camera";
    EXPECT_TRUE(mBuilder.CameraMotionBlurTest(camera, 1)) << "still";
    // A thousandth of a radian about Y.
    agent->mpNode->SetLocalTransform(Transform(Quaternion(0.0f, std::sin(0.0005f), 0.0f, std::cos(0.0005f)), Vector3()));
    agent->mpNode->Invalidate();
    // A quaternion holds half the angle, so 0.0005 in sin and cos is a turn of 0.001 radians. Over
    // a step of 0 seconds even this tiny turn has no finite rate and exceeds whatever threshold is
    // set.
    EXPECT_FALSE(mBuilder.CameraMotionBlurTest(camera, 1)) << "a turn in no time";
}

// The motion test runs every frame for the scene of the full chain, also while the feature is
// off: a set "FX Delay Motion Blur" is spent (and cleared on the camera's agent) all the same.
TEST_F(ScenePassesTest, TheCameraMotionTestSpendsADelayAlsoWithMotionBlurOff)
{
    // Level 0 has the motion blur feature on and level 1 has it off. The expected result is the
    // same for both, which is the point of the test.
    for (const int32_t level : {0, 1})
    {
        SCOPED_TRACE(level);
        RenderQuality::SetCurQualityLevel(level);
        ASSERT_EQ(RenderQuality::IsFeatureEnabled(5), level == 0) << "\"motionblur\"";
        Scene& scene = OpenScene("delayed" + std::to_string(level), 0, true);
        Camera* camera = scene.GetActiveCamera();
        ASSERT_NE(camera, nullptr);
        Ptr<Agent> agent = camera->GetAgent();
        ASSERT_TRUE(agent);
        agent->GetAgentProps()->SetKeyValue(Symbol("FX Delay Motion Blur"), true, true);
        PropertySet::RunDeferredCallbacks();
        // Setting the property on the agent must first have reached the camera; otherwise the
        // checks after the frames would pass without a delay ever having been set.
        ASSERT_TRUE(camera->mbFXDelayMotionBlur);
        Build(); // a new camera: the delay waits for the next frame
        Build();
        PropertySet::RunDeferredCallbacks();
        EXPECT_FALSE(camera->mbFXDelayMotionBlur);
        // Starts as true so that a lookup that finds nothing and leaves the variable alone fails
        // the check below. The camera's flag and the agent's stored property are checked
        // separately, as both have to be cleared.
        bool stored = true;
        agent->GetAgentProps()->GetKeyValue(Symbol("FX Delay Motion Blur"), stored, true);
        EXPECT_FALSE(stored);
        // The scene is closed and removed before the next level, so that the new scene is again
        // the first in layer order and takes the full chain.
        scene.Close();
        mScenes.pop_back();
    }
}

TEST_F(ScenePassesTest, AViewportAgentAddsOneViewWithTheMainPasses)
{
    Scene& scene = OpenScene("room", 0, false, true);
    SetSceneKey(scene, "FX anti-aliasing", true);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("vp"));
    ASSERT_TRUE(agent);
    agent->GetAgentProps()->SetKeyValue(Symbol("Viewport Camera"), Symbol("cam_room"), true);
    // A size of zero is the edge case here. It does not count as hidden: the view is still made,
    // with its passes, and hiding the agent is what removes it.
    agent->GetAgentProps()->SetKeyValue(Symbol("Viewport Size"), Vector2(0.0f, 0.0f), true);
    PropertySet::RunDeferredCallbacks();
    ASSERT_EQ(scene.GetViewports().GetCount(), 1);
    Build();
    std::vector<RenderView*> viewportViews;
    for (RenderView* v = mFrame->GetFirstView(); v; v = v->mpNext)
        if (std::string(v->mpName) == "Viewport vp")
            viewportViews.push_back(v);
    ASSERT_EQ(viewportViews.size(), 1u) << "a zero size still makes a view";
    RenderView* view = viewportViews[0];
    EXPECT_EQ(view->mDesc.mViewClass, 3);
    EXPECT_FLOAT_EQ(view->mDesc.mViewport[0], 0.0f);
    EXPECT_EQ(view->mDesc.mpCamera, scene.GetActiveCamera());
    // Its passes run in the scene's main view, before the composite that reads their target.
    RenderView* main = mFrame->GetFirstView();
    ASSERT_NE(main, nullptr);
    // The viewport's view holds no passes itself. They hang in the main view's list with mpView
    // set to the viewport, which is why PassesOf takes the host and the drawn view separately.
    EXPECT_TRUE(PassNames(view).empty());
    EXPECT_EQ(NamesOf(PassesOf(main, view)), (std::vector<std::string>{"Main_Shadows", "Main_NoShadows", "Main_Alpha",
                                                                       "Main_AfterPostEffects"}));

    // A hidden viewport agent gets none.
    agent->SetHidden(true);
    // The second Build replaces the frame, so the views found above are no longer valid and the
    // search starts again from the new frame.
    Build();
    for (RenderView* v = mFrame->GetFirstView(); v; v = v->mpNext)
        EXPECT_NE(std::string(v->mpName), "Viewport vp");
}

TEST_F(ScenePassesTest, RenderTextureSizesAreClampedAndFollowTheCameraAspect)
{
    struct Case
    {
        int32_t size;
        float aspect;
        int32_t width, height;
    };
    // The size is the width, held between 16 and 2048, and the height is the clamped width divided
    // by the aspect. For 8 at 0.5 the width becomes 16 and the height 16 / 0.5 = 32. For 512 at
    // 100 the height would be about 5 and is raised to 16. An aspect of 0 gives a square and is
    // not divided by.
    const Case cases[] = {
        {8, 1.0f, 16, 16},      {8, 0.5f, 16, 32},      {4096, 1.0f, 2048, 2048}, {512, 2.0f, 512, 256},
        {512, 100.0f, 512, 16}, {-3, 1.0f, 16, 16},     {100, 0.0f, 100, 100},
    };
    for (const Case& c : cases)
    {
        int32_t w = 0, h = 0;
        RenderTexture::ComputeTargetSize(c.size, c.aspect, w, h);
        EXPECT_EQ(w, c.width) << c.size << " at " << c.aspect;
        EXPECT_EQ(h, c.height) << c.size << " at " << c.aspect;
    }
}

// The texture belongs to "room" but shows "tv", which is hidden and has no view of its own in the
// frame. Views and passes of "tv" can therefore come from the texture alone.
TEST_F(ScenePassesTest, ARenderTextureMakesADisabledViewOfAHiddenSceneUntilSampled)
{
    Scene& room = OpenScene("room", 0);
    Scene& tv = OpenScene("tv", 0);
    tv.SetHidden(true);
    Drawn onTv(&tv, "set");
    RenderTexture texture(&room);
    ASSERT_EQ(room.GetRenderTextures().GetHead(), &texture);
    texture.SetSceneName(Symbol("tv"));
    texture.SetCameraName(Symbol("cam_tv"));
    texture.SetClearColor(Color(0.25f, 0.5f, 0.75f, 1.0f));
    Camera* tvCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam_tv")).Get());
    ASSERT_NE(tvCamera, nullptr);
    // With the texture's width of 512 this aspect gives a height of 512 / 2 = 256, the size
    // checked below on the passes and on the pool entry.
    tvCamera->SetAspectRatio(2.0f);

    RenderFrame& frame = Build();
    RenderView* view = texture.mpView;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame.GetFirstView(), view) << "it runs before the views that sample it";
    // The view is built but disabled, so it costs no drawing unless something samples the texture.
    // Use enables it later in the same frame.
    EXPECT_EQ(view->mDesc.mEnabled, 0);
    EXPECT_EQ(view->mDesc.mViewClass, RenderTexture::kViewClass);
    EXPECT_EQ(view->mDesc.mpCamera, tvCamera);
    EXPECT_EQ(PassNames(view), (std::vector<std::string>{"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"}));
    const int32_t colour = texture.mTarget;
    // The texture declares its own target, so its id lies at or above the built-in ones.
    EXPECT_GE(colour, kRenderTargetBuiltInCount);
    // Kinds 3 to 6 are the view's four passes. Each must draw into the texture's colour and depth
    // targets and not into the back buffer.
    for (int32_t kind = 3; kind <= 6; ++kind)
    {
        const RenderPass* pass = view->GetPass(kind);
        ASSERT_NE(pass, nullptr) << kind;
        EXPECT_EQ(pass->mDesc.mTargets.mSlots[0].mId, colour);
        EXPECT_EQ(pass->mDesc.mTargets.mDepth, texture.mDepthTarget);
        EXPECT_EQ(pass->mDesc.mbBackBuffer, 0);
        EXPECT_EQ(pass->mDesc.mbClearOnChange, 1);
        EXPECT_EQ(pass->mWidth, 512);
        EXPECT_EQ(pass->mHeight, 256);
    }
    // The hidden scene's object draws into the texture's view only.
    EXPECT_EQ(onTv.mViewCount, 1);
    EXPECT_EQ(onTv.mFirstView, view);
    EXPECT_EQ(onTv.mPrepared, 1);
    // The frame's pool knows both targets: the colour one named, 16-bit, cleared to the colour.
    const RenderTargetPoolEntry* entry = frame.GetPool().GetEntry(colour);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->mpName, "RenderTexture");
    EXPECT_EQ(entry->mFormat, 3);
    EXPECT_EQ(entry->mWidth, 512);
    EXPECT_EQ(entry->mHeight, 256);
    EXPECT_EQ(entry->mClearColor, Color(0.25f, 0.5f, 0.75f, 1.0f));
    ASSERT_NE(frame.GetPool().GetEntry(texture.mDepthTarget), nullptr);
    EXPECT_EQ(frame.GetPool().GetEntry(texture.mDepthTarget)->mFormat, 18);

    // Sampling enables the view; a second texture pass in the same frame makes nothing new.
    EXPECT_EQ(texture.Use(), colour);
    EXPECT_EQ(view->mDesc.mEnabled, 1);
    RenderTargetUsage usage;
    // The texture already has a view in this frame, so Render returns false and adds nothing. This
    // keeps a second request from declaring the targets again.
    EXPECT_FALSE(texture.Render(mBuilder, frame, usage, nullptr, 0));
    // The next frame starts afresh.
    texture.BeginFrame();
    EXPECT_EQ(texture.mpView, nullptr);
    // After BeginFrame there is no view until the next Render, and Use reports that with -1 in
    // place of a target id.
    EXPECT_EQ(texture.Use(), -1);
}

TEST_F(ScenePassesTest, ARenderTextureOfAnUnknownSceneOrCameraRendersNothing)
{
    Scene& room = OpenScene("room", 0);
    struct Case
    {
        const char* scene;
        const char* camera;
    };
    // An unknown scene, an unknown camera, and a name that does exist but belongs to the scene
    // agent, which is no camera. The last row shows that finding an agent by name is not enough.
    const Case cases[] = {{"nowhere", "cam_room"}, {"room", "nobody"}, {"room", "room"}};
    for (const Case& c : cases)
    {
        // Made anew inside the loop and destroyed at the end of each round, so the check after the
        // loop can show that each texture has left the list of "room".
        RenderTexture texture(&room);
        texture.SetSceneName(Symbol(c.scene));
        texture.SetCameraName(Symbol(c.camera));
        RenderFrame& frame = Build();
        EXPECT_EQ(texture.mpView, nullptr) << c.scene << " / " << c.camera;
        EXPECT_EQ(texture.Use(), -1);
        // The pool holds the built-in targets and nothing more, so the names are checked before
        // targets are declared.
        EXPECT_EQ(frame.GetPool().GetCount(), kRenderTargetBuiltInCount) << "no targets declared";
        mFrame->Release();
    }
    EXPECT_EQ(room.GetRenderTextures().GetHead(), nullptr) << "a destroyed texture leaves its scene's list";
}

TEST_F(ScenePassesTest, ARenderSceneMadeForATextureCarriesTheShownScenesAfterEffectsValue)
{
    struct Case
    {
        bool hidden;
        bool afterEffects;
    };
    // The shown scene is hidden, or visible without an active camera of its own.
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases)
    {
        Scene& room = OpenScene("room", 0);
        // On layer 1, behind "room", so "tv" is never the first scene in layer order. Without a
        // visible view of its own, its render scene has to be made for the texture, and that path
        // must carry the flag as well.
        Scene& tv = OpenScene("tv", 1, c.afterEffects);
        Camera* tvCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam_tv")).Get());
        ASSERT_NE(tvCamera, nullptr);
        // Two ways to leave "tv" without a view of its own: hide it, or take away its active
        // camera. The camera agent still exists in both, so the texture can find it by name.
        if (c.hidden)
            tv.SetHidden(true);
        else
            tv.RemoveCamera(tvCamera);
        {
            RenderTexture texture(&room);
            texture.SetSceneName(Symbol("tv"));
            texture.SetCameraName(Symbol("cam_tv"));
            Build();
            const std::string row =
                std::string(c.hidden ? "hidden" : "no camera") + (c.afterEffects ? ", after effects" : "");
            ASSERT_NE(texture.mpView, nullptr) << row;
            const RenderScene* scene = texture.mpView->mpScene;
            ASSERT_NE(scene, nullptr) << row;
            EXPECT_EQ(scene->mpScene, &tv) << row;
            EXPECT_EQ(scene->mEntryFlag, c.afterEffects ? 1 : 0) << row;
            ASSERT_NE(scene->mParameters.mpHead, nullptr) << row;
            const float* sceneBlock = scene->mParameters.mpHead->GetData(1);
            ASSERT_NE(sceneBlock, nullptr) << row;
            EXPECT_FLOAT_EQ(sceneBlock[14], c.afterEffects ? 6.0f : 1.0f) << row;
            const RenderPass* pass = texture.mpView->GetPass(3);
            ASSERT_NE(pass, nullptr) << row;
            ASSERT_NE(pass->mpCameraEntry, nullptr) << row;
            ASSERT_NE(pass->mpCameraEntry->mpCameraGroup, nullptr) << row;
            EXPECT_EQ(pass->mpCameraEntry->mpCameraGroup->GetData(12) != nullptr, c.afterEffects) << row;
            // The frame is released while the texture and the scenes it refers to still exist. The
            // inner block then ends the texture, and the scenes are closed after that.
            mFrame->Release();
        }
        for (auto& scene : mScenes)
            scene->Close();
        mScenes.clear();
    }
}

TEST_F(ScenePassesTest, DeclaredTargetsTakeTheNextIdsCountTheirUsesAndGrowWithoutALimit)
{
    RenderTargetUsage usage;
    RenderTargetClearValues clear;
    EXPECT_FALSE(usage.IsUsed(-1));
    EXPECT_FALSE(usage.IsUsed(kRenderTargetBuiltInCount)) << "nothing declared yet";
    // Ids continue after the built-in targets: the first declaration gets
    // kRenderTargetBuiltInCount and the second the one after it. Declaring does not count as
    // using; IsUsed stays false until Count is called for that id.
    const int32_t a = usage.DeclareTarget(64, 32, 3, clear);
    const int32_t b = usage.DeclareTarget(8, 8, 18, clear);
    EXPECT_EQ(a, kRenderTargetBuiltInCount);
    EXPECT_EQ(b, kRenderTargetBuiltInCount + 1);
    EXPECT_EQ(usage.mIdCount, kRenderTargetBuiltInCount + 2);
    EXPECT_FALSE(usage.IsUsed(a));
    usage.Count(a);
    EXPECT_TRUE(usage.IsUsed(a));
    EXPECT_FALSE(usage.IsUsed(b));
    int32_t w = 0, h = 0;
    // The second argument is a mip level, and level 1 halves both sides: 64 by 32 becomes 32 by
    // 16. An id that was not declared returns false.
    ASSERT_TRUE(usage.GetDeclaredSize(a, 1, w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_FALSE(usage.GetDeclaredSize(b + 1, 0, w, h));
    usage.SetTargetName(a, "Map %s", "key");
    EXPECT_STREQ(usage.FindDeclared(a)->mName, "Map key");
    usage.SetTargetName(b + 7, "nobody"); // no such target: nothing happens
    // A name is kept up to 1023 characters.
    const std::string longName(1100, 'n');
    usage.SetTargetName(b, "%s", longName.c_str());
    EXPECT_EQ(std::string(usage.FindDeclared(b)->mName), longName.substr(0, 1023));
    // Every declaration gets its target: the 33rd and the 200th as the first.
    const RenderTargetDeclaration* pFirst = usage.FindDeclared(a);
    // Begins at 2 because two targets exist already, so i is the number of targets declared so
    // far. Each gets its own width, 16 + i, by which its entry can be recognised later.
    for (int32_t i = 2; i < 200; ++i)
    {
        const int32_t id = usage.DeclareTarget(16 + i, 8, 3, clear);
        ASSERT_EQ(id, kRenderTargetBuiltInCount + i) << "declaration " << i + 1;
        ASSERT_NE(usage.FindDeclared(id), nullptr);
        EXPECT_EQ(usage.FindDeclared(id)->mWidth, 16 + i);
    }
    // Pointers returned by FindDeclared must survive later declarations. Storage that moved its
    // elements when growing would break this after some of the 198 declarations above.
    EXPECT_EQ(usage.FindDeclared(a), pFirst) << "earlier declarations stay in place";
    EXPECT_EQ(usage.mIdCount, kRenderTargetBuiltInCount + 200);
    usage.Count(kRenderTargetBuiltInCount + 32);
    EXPECT_TRUE(usage.IsUsed(kRenderTargetBuiltInCount + 32));
    LinearHeap heap;
    RenderTargetPool pool;
    ASSERT_TRUE(pool.Build(heap, usage));
    EXPECT_EQ(pool.GetCount(), kRenderTargetBuiltInCount + 200);
    ASSERT_NE(pool.GetEntry(kRenderTargetBuiltInCount + 32), nullptr);
    // The width of 48 proves that the pool entry comes from the 33rd declaration and not from a
    // neighbour. Its planned uses are 1 because Count was called for it once.
    EXPECT_EQ(pool.GetEntry(kRenderTargetBuiltInCount + 32)->mWidth, 16 + 32);
    EXPECT_EQ(pool.GetEntry(kRenderTargetBuiltInCount + 32)->mPlannedUses, 1);
}

TEST_F(ScenePassesTest, AfterEffectsDrawTheSceneIntoTargetsAndTheCompositeEndsOnTheBackBuffer)
{
    // The build's shader package: the scene and the final colour and copy passes.
    R3EffectTables::Initialize();
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    R3RenderTargetPool::InstallFrameHooks();
    CreateBuiltInResources(); // the full-screen quad
    // The scene's shader program is fetched directly from the effect cache, as the test supplies
    // its own draw call and no mesh.
    R3EffectCacheProgram* simple = R3EffectCache::Get()->GetProgramForEffect(
        nullptr, 1, R3EffectTables::FindEffect("SceneSimple"), R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 1);
    ASSERT_NE(simple, nullptr);
    R3VertexBuffer buffer;
    const int32_t stride = buffer.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    const float corners[3][3] = {{0.5f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}, {0.8f, 0.8f, 0.5f}};
    ASSERT_TRUE(buffer.Create(3, stride, R3VertexBuffer::eUsage_Static, corners));
    R3VertexArray array;
    array.SetVertexBuffer(&buffer);

    // No render feature: the chain is the scene, the final colour pass and the copy.
    for (int32_t feature = 0; feature < kRenderFeatureCount; ++feature)
        RenderQuality::SetFeatureEnabled(feature, false);
    OpenScene("room", 0, true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    RenderPass* main = views[0]->GetPass(3);
    ASSERT_NE(main, nullptr);
    // The open scene has no objects, so the test puts one triangle into its main pass. The draw
    // log then has exactly one entry for the scene, followed by those of the composite.
    DrawCall* draw = main->NewDrawCall();
    draw->mpVertexArray = &array;
    draw->mpProgram = simple;
    draw->mPrimitiveType = Host::Gfx::D3DPT_TRIANGLELIST;
    draw->mPrimitiveCount = 1;

    Host::Gfx::RecordingDevice* device = Host::Gfx::AsRecordingDevice(RenderDevice::GetD3DDevice());
    ASSERT_NE(device, nullptr);
    // Empties the log so that the count below covers this frame and not the set-up before it.
    device->ClearDrawLog();
    EXPECT_TRUE(mFrame->Execute(nullptr)) << "the back buffer was drawn";
    const std::vector<Host::Gfx::DrawRecord>& draws = device->GetDrawLog();
    // The scene, the final colour pass into the frame's back-buffer target, its copy to the window.
    ASSERT_EQ(draws.size(), 3u);
    // Gives the top surface of a texture so that it can be compared with a bound render target.
    // GetSurfaceLevel adds a reference, which is released at once; the pointer is for comparison
    // while the texture lives, and must not be kept. A null texture, or one that is not a plain 2D
    // texture, gives null.
    auto levelOf = [](Host::Gfx::IDirect3DBaseTexture9* texture) -> Host::Gfx::IDirect3DSurface9* {
        Host::Gfx::IDirect3DSurface9* level = nullptr;
        if (texture && texture->GetType() == Host::Gfx::D3DRTYPE_TEXTURE)
            static_cast<Host::Gfx::IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &level);
        if (level)
            level->Release();
        return level;
    };
    Host::Gfx::IDirect3DSurface9* backBuffer = device->GetBackBufferSurface();
    EXPECT_NE(draws[0].mpTargets[0], backBuffer) << "the scene is drawn into the colour target";
    EXPECT_NE(draws[1].mpTargets[0], backBuffer);
    EXPECT_NE(draws[1].mpTargets[0], draws[0].mpTargets[0]);
    // Links the steps: each draw must read the surface that the one before it wrote. Correct
    // targets alone would not show that the picture gets through to the window.
    EXPECT_EQ(levelOf(draws[1].mpTextures[0]), draws[0].mpTargets[0]) << "the final colour pass reads the scene";
    EXPECT_EQ(draws[2].mpTargets[0], backBuffer) << "the chain ends on the back buffer";
    EXPECT_EQ(levelOf(draws[2].mpTextures[0]), draws[1].mpTargets[0]);
    // Each pass that pushed its targets must have popped them, or the next frame would start on
    // the wrong ones.
    EXPECT_EQ(RenderDevice::GetTargetStackDepth(), 0);
    // The built-in resources and the effect cache are released here, while the device still
    // exists; TearDown resets it afterwards.
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
}

namespace
{
// The post effects a frame's passes run, by effect name ("Post Effect \"<name>\", pass <k>"),
// embedded views included.
void PostEffectsOf(const RenderView* view, std::set<std::string>& out)
{
    for (const RenderViewChild* child = view ? view->mpFirstChild : nullptr; child; child = child->mpNext)
    {
        if (child->mChildKind != 0)
        {
            // Embedded views are searched in place, so effects that run in a nested view count for
            // the frame as well. The shared set merges the passes of one effect into one name.
            PostEffectsOf(static_cast<const RenderViewLink*>(child)->mpView, out);
            continue;
        }
        const std::string name = static_cast<const RenderPass*>(child)->mpName;
        const std::string prefix = "Post Effect \"";
        // Takes the text between the quotes. In Post Effect "FX_Glow", pass 0 the prefix is 13
        // characters long and the closing quote is at position 20, so 20 - 13 = 7 characters are
        // kept: FX_Glow.
        if (name.rfind(prefix, 0) == 0)
            out.insert(name.substr(prefix.size(), name.find('"', prefix.size()) - prefix.size()));
    }
}
} // namespace

TEST_F(ScenePassesTest, ThePostChainsProgramsJoinTheFrameWhereTheirFeaturesAsk)
{
    // The build's shader package, with every post effect of the pass table.
    R3EffectTables::Initialize();
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    CreateBuiltInResources();

    // Render features by their index ("dof", "glow", "lowresalpha", "lineardepth").
    constexpr int32_t kDof = 3, kGlow = 4, kLowResAlpha = 7, kLinearDepth = 8;
    struct Case
    {
        const char* what;
        int32_t level;
        std::vector<int32_t> features;
        bool dof;
        std::set<std::string> expected;
    };
    // Each row lists the complete set of effects, so an effect too many fails as well as a missing
    // one. FX_PostColor and FX_Copy appear in every row: they end the chain whichever features are
    // on.
    const std::vector<Case> cases = {
        {"glow", 1, {kGlow}, false, {"FX_GlowPrepare", "FX_GaussianBlur", "FX_Glow", "FX_PostColor", "FX_Copy"}},
        {"level 0 with linear depth", 0, {kLinearDepth}, false,
         {"FX_CreateLinearDepth", "FX_CreateBufferRGBM", "FX_PostColor", "FX_Copy"}},
        // Level 0 draws the linear depths the new depth of field reads; far above 0.5 takes the
        // level's wide far blur.
        {"new depth of field at level 0", 0, {kDof, kLinearDepth}, true,
         {"FX_CreateLinearDepth", "FX_CreateBufferRGBM", "FX_NewDepthOfFieldPrepareAndMerge", "FX_NewDepthOfFieldPrepareHalf",
          "FX_DepthOfFieldBlurH1x", "FX_DepthOfFieldBlurV1x", "FX_DepthOfFieldBlurH2x4", "FX_DepthOfFieldBlurV2x4",
          "FX_PostColor", "FX_Copy"}},
        // At level 1 a scene without alpha objects draws no alpha-mesh depth: the chain is skipped
        // from its first pass, the final colour pass still runs.
        {"new depth of field without its input", 1, {kDof}, true, {"FX_PostColor", "FX_Copy"}},
        {"downsampled alpha", 1, {kLowResAlpha}, false,
         {"FX_LinearDownSampleDepth", "FX_CompositeQuarter", "FX_PostColor", "FX_Copy"}},
    };
    for (const Case& c : cases)
    {
        // The scene of the round before is closed first, so each case has a single scene that
        // takes the full chain. TearDown closes the last one.
        for (auto& scene : mScenes)
            scene->Close();
        mScenes.clear();
        RenderQuality::SetCurQualityLevel(c.level);
        // All features are switched off after the level is set, and then just those of the case
        // are switched on. What the level brings along by itself thus has no influence on the
        // expected sets.
        for (int32_t feature = 0; feature < kRenderFeatureCount; ++feature)
            RenderQuality::SetFeatureEnabled(feature, false);
        for (int32_t feature : c.features)
            RenderQuality::SetFeatureEnabled(feature, true);
        Scene& scene = OpenScene("room", 0, true);
        if (c.dof)
        {
            SetSceneKey(scene, "FX DOF Enabled", true);
            SetSceneKey(scene, "FX DOF Near Max", 0.2f);
            SetSceneKey(scene, "FX DOF Far Max", 0.7f);
        }
        Build();
        std::set<std::string> effects;
        for (const RenderView* v = mFrame->GetFirstView(); v; v = v->mpNext)
            PostEffectsOf(v, effects);
        EXPECT_EQ(effects, c.expected) << c.what;
        // The effect names were copied into strings before this, so they do not depend on the
        // frame any more.
        mFrame->Release();
    }
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
}

TEST_F(ScenePassesTest, AShadowLightGetsItsMapAndLightPassUnlessTheDeviceHasNoDepthTextures)
{
    const ShadowCasterHooks saved = GetShadowCasterHooks();
    ShadowCasterHooks hooks;
    hooks.mpCastsShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    hooks.mpGetCasterBounds = [](RenderObjectInterface*, Vector3& centre, Vector3 corners[8]) {
        centre = Vector3(0, 1, 0);
        // The bits of i choose the sides of a unit cube: bit 0 for x, bit 1 for y and bit 2 for z.
        // For i = 5 the offset is (0.5, -0.5, 0.5), which with the centre (0, 1, 0) gives the
        // corner (0.5, 0.5, 0.5).
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = centre + Vector3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    };
    hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    hooks.mpGetWorldSphere = [](RenderObjectInterface*, Sphere& out) {
        out = Sphere(Vector3(0, 0, 0), 4.0f);
        return true;
    };
    SetShadowCasterHooks(hooks);
    struct Case
    {
        Host::Gfx::CapsProfile mProfile;
        bool mbShadows;
    };
    for (const Case c : {Case{Host::Gfx::CapsProfile::eFull, true}, Case{Host::Gfx::CapsProfile::eNoDepthTextures, false}})
    {
        // The capability profile is read when the device is created, so quality and device are
        // torn down first, the profile is set, and both are made again. The quality level has to
        // be chosen again too, because RenderQuality is new.
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        Host::Gfx::GetRecordingSettings().mProfile = c.mProfile;
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        RenderQuality::Create();
        RenderQuality::SetCurQualityLevel(1);
        Scene& scene = OpenScene(c.mbShadows ? "lit" : "plain", 0, true, false, true);
        Ptr<Agent> camera = Agent::FindAgent(Symbol(c.mbShadows ? "cam_lit" : "cam_plain"));
        ASSERT_TRUE(camera);
        GetAgentCamera(camera.Get())->SetPositionAndTarget(Vector3(0, 2, -8), Vector3(0, 0, 0));
        // Held by pointer so that it can be destroyed inside the loop, before the scene it is
        // registered with is closed.
        auto box = std::make_unique<Drawn>(&scene, "box");
        Build();
        int32_t stages = 0;
        for (const ScenePassBuilder::Event& e : mBuilder.GetEvents())
            stages += e.mKind == ScenePassBuilder::eEvent_ShadowStage ? 1 : 0;
        const std::vector<RenderView*> views = SceneViews();
        ASSERT_FALSE(views.empty());
        const std::vector<std::string> names = PassNames(views[0]);
        // Without depth textures the shadow work drops out as a whole: no stage events, no shadow
        // data and no light pass, although the scene and its sun are set up the same way.
        EXPECT_EQ(stages, c.mbShadows ? 2 : 0);
        EXPECT_EQ(mBuilder.GetLastShadows() != nullptr, c.mbShadows);
        EXPECT_EQ(Has(names, "Apply Deferred Light sun"), c.mbShadows);
        if (c.mbShadows)
        {
            // Over the opaque scene, before the alpha pass; the map's view runs before them all.
            size_t light = 0, post = 0, alpha = 0;
            // One walk finds the positions of the three passes; each index is replaced when its
            // name turns up and kept otherwise. The comparisons after it then check the order
            // light over opaque, alpha over light.
            for (size_t i = 0; i < names.size(); ++i)
            {
                light = names[i] == "Apply Deferred Light sun" ? i : light;
                post = names[i] == "Scene \"Main_PostShadows\"" ? i : post;
                alpha = names[i] == "Scene \"Main_Alpha\"" ? i : alpha;
            }
            EXPECT_LT(post, light);
            EXPECT_LT(light, alpha);
            const ShadowFrameData& shadows = *mBuilder.GetLastShadows();
            ASSERT_EQ(shadows.mShadowMaps.mCount, 1);
            EXPECT_EQ(mFrame->GetFirstView(), shadows.mShadowMaps.mpFirst->mpShadowView);
            // The box draws nothing into the map here: the record is skipped and its view off.
            EXPECT_EQ(mBuilder.GetLastShadowStats().mSkipped, 1);
            EXPECT_EQ(shadows.mShadowMaps.mpFirst->mpShadowView->mDesc.mEnabled, 0);
        }
        mFrame->Release();
        box.reset(); // before its scene goes
        scene.Close();
        mScenes.pop_back();
    }
    SetShadowCasterHooks(saved);
}

// The scene's "After Effects Enabled" chooses the chain, not its lights: a first scene whose sun
// casts shadows takes the simple chain without after effects (no shadow set-up, no light pass)
// and the full chain with its shadows once they are on.
TEST_F(ScenePassesTest, AfterEffectsChooseTheChainOfAShadowedScene)
{
    const ShadowCasterHooks saved = GetShadowCasterHooks();
    ShadowCasterHooks hooks;
    hooks.mpCastsShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    hooks.mpGetCasterBounds = [](RenderObjectInterface*, Vector3& centre, Vector3 corners[8]) {
        centre = Vector3(0, 1, 0);
        for (int32_t i = 0; i < 8; ++i)
            corners[i] = centre + Vector3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    };
    hooks.mpReceivesShadow = [](RenderObjectInterface*, LightInstance*) { return true; };
    hooks.mpGetWorldSphere = [](RenderObjectInterface*, Sphere& out) {
        out = Sphere(Vector3(0, 0, 0), 4.0f);
        return true;
    };
    SetShadowCasterHooks(hooks);
    Scene& scene = OpenScene("lit", 0, false, false, true);
    Ptr<Agent> camera = Agent::FindAgent(Symbol("cam_lit"));
    ASSERT_TRUE(camera);
    GetAgentCamera(camera.Get())->SetPositionAndTarget(Vector3(0, 2, -8), Vector3(0, 0, 0));
    auto box = std::make_unique<Drawn>(&scene, "box");
    // Builds a frame and returns the pass names of its first scene view. The names are copied
    // before the frame is released, so the lists of two frames can be compared. With no scene view
    // the list is empty.
    const auto chainOf = [&]() {
        Build();
        const std::vector<RenderView*> views = SceneViews();
        std::vector<std::string> names = views.empty() ? std::vector<std::string>() : PassNames(views[0]);
        mFrame->Release();
        return names;
    };
    // The sun and the shadow caster are already there, and still there is just the single pass:
    // the light alone does not bring in the full chain.
    EXPECT_EQ(chainOf(), (std::vector<std::string>{"Scene"}));
    EXPECT_EQ(mBuilder.GetLastShadows(), nullptr);
    for (const ScenePassBuilder::Event& e : mBuilder.GetEvents())
        EXPECT_NE(e.mKind, ScenePassBuilder::eEvent_ShadowStage);

    // Nothing but this key changes between the two frames, so the shadows and the light pass that
    // now appear are due to it.
    SetSceneKey(scene, "After Effects Enabled", true);
    const std::vector<std::string> names = chainOf();
    EXPECT_TRUE(Has(names, "Scene \"Main_Shadows\""));
    EXPECT_TRUE(Has(names, "Apply Deferred Light sun"));
    EXPECT_NE(mBuilder.GetLastShadows(), nullptr);
    box.reset(); // before its scene goes
    SetShadowCasterHooks(saved);
}

namespace
{
// Picks the frame commands out of the builder's events and leaves out shadow stages, composites
// and the like. The order is kept, so the lists also show which command runs first.
std::vector<int32_t> CommandIds(const std::vector<ScenePassBuilder::Event>& events)
{
    std::vector<int32_t> ids;
    for (const ScenePassBuilder::Event& e : events)
        if (e.mKind == ScenePassBuilder::eEvent_Command)
            ids.push_back(e.mValue);
    return ids;
}

// The frame commands from the brush outline pass's step up to the post effects.
std::vector<int32_t> BrushCommands(const std::vector<ScenePassBuilder::Event>& events)
{
    std::vector<int32_t> ids;
    // Ids 27 and 28 lie within the range but are left out, so their presence does not affect the
    // expected lists.
    for (const int32_t id : CommandIds(events))
        if (id == 24 || id == 25 || id == 26 || (id >= 29 && id <= 35))
            ids.push_back(id);
    return ids;
}

// The scene asks the render features through the hook the renderer installs at start-up.
struct FeatureQueryInstalled
{
    // Installs the hook for the lifetime of the object. A test declares it first, so it outlasts
    // the other locals, and the destructor clears the hook even when an assertion leaves the test
    // early. It sets the hook to null and does not bring back an earlier one, so two must not be
    // nested.
    FeatureQueryInstalled() { SetRenderFeatureQuery(&RenderQuality::IsFeatureEnabled); }
    ~FeatureQueryInstalled() { SetRenderFeatureQuery(nullptr); }
    // A copy would clear the hook when it is destroyed, while the first object still counts on it,
    // so copying is ruled out.
    FeatureQueryInstalled(const FeatureQueryInstalled&) = delete;
    FeatureQueryInstalled& operator=(const FeatureQueryInstalled&) = delete;
};

// Returns the first pass with exactly this name in the view's own list, or null when there is none
// or the view itself is null. Embedded views are not searched.
const RenderPass* PassNamed(const RenderView* view, const char* name)
{
    for (const RenderViewChild* child = view ? view->mpFirstChild : nullptr; child; child = child->mpNext)
        if (child->mChildKind == 0 && std::strcmp(static_cast<const RenderPass*>(child)->mpName, name) == 0)
            return static_cast<const RenderPass*>(child);
    return nullptr;
}
} // namespace

TEST_F(ScenePassesTest, BrushSwitchesAddTheOutlinePassAndItsCommandsAboveQualityZero)
{
    const FeatureQueryInstalled features;
    // Feature 6 is the brush feature. The scene's switches count while it is on, as
    // UsesBrushEffects confirms before the frame is built.
    RenderQuality::SetFeatureEnabled(6, true);
    Scene& scene = OpenScene("brush", 0, true);
    SetSceneKey(scene, "FX Brush Outline Enable", true);
    SetSceneKey(scene, "FX Brush DOF Enable", true);
    SetSceneKey(scene, "FX Brush Outline Filter Enable", true);
    ASSERT_TRUE(scene.UsesBrushEffects());
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_NE(PassNamed(views[0], "Brush Outline"), nullptr);
    // Not at quality 0: command 25, 26, 29 for the outline, and 32 (no brush quality); 34 and 35
    // need quality 0.
    EXPECT_EQ(BrushCommands(mBuilder.GetEvents()), (std::vector<int32_t>{25, 26, 29, 32}));
    // The main targets take GBuffer1 in slot 1 while the scene uses brush effects.
    const RenderPass* main = PassNamed(views[0], "Scene \"Main_Shadows\"");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->mDesc.mTargets.mSlots[0].mId, 1);
    EXPECT_EQ(main->mDesc.mTargets.mSlots[1].mId, 5);
}

TEST_F(ScenePassesTest, AtQualityZeroTheBrushFiltersFollowAndTheGBufferWritesGBuffer1)
{
    const FeatureQueryInstalled features;
    // The level comes before the two features, so that choosing it does not override them.
    // "lineardepth" is on here, which leaves the third G-buffer slot empty; the outline switch
    // stays off, so the outline pass has to come from the depth of field switch.
    RenderQuality::SetCurQualityLevel(0);
    RenderQuality::SetFeatureEnabled(6, true);
    RenderQuality::SetFeatureEnabled(8, true);
    Scene& scene = OpenScene("brush0", 0, true);
    SetSceneKey(scene, "FX Brush DOF Enable", true);
    SetSceneKey(scene, "FX Brush Outline Filter Enable", true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_NE(PassNamed(views[0], "Brush Outline"), nullptr) << "B2 alone asks for the outline pass";
    EXPECT_EQ(BrushCommands(mBuilder.GetEvents()), (std::vector<int32_t>{24, 26, 32, 34, 35})) << "no 29 without B1";
    const RenderPass* gbuffer = PassNamed(views[0], "Scene \"GBuffer\"");
    ASSERT_NE(gbuffer, nullptr);
    EXPECT_EQ(gbuffer->mDesc.mTargets.mSlots[0].mId, 4);
    EXPECT_EQ(gbuffer->mDesc.mTargets.mSlots[1].mId, 5);
    EXPECT_EQ(gbuffer->mDesc.mTargets.mSlots[2].mId, -1) << "\"lineardepth\" on: no LinearDepth slot";
    // At quality 0 the main targets keep only the HDR back buffer.
    const RenderPass* main = PassNamed(views[0], "Scene \"Main_Shadows\"");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->mDesc.mTargets.mSlots[1].mId, -1);
}

TEST_F(ScenePassesTest, BrushSwitchesCountOnlyWhileTheBrushFeatureIsOn)
{
    const FeatureQueryInstalled features;
    // The scene's switches are set exactly as if brushes were wanted; the feature alone holds back
    // the pass and its commands. The hook must be installed for the scene to see that the feature
    // is off.
    RenderQuality::SetFeatureEnabled(6, false);
    Scene& scene = OpenScene("nobrush", 0, true);
    SetSceneKey(scene, "FX Brush Outline Enable", true);
    SetSceneKey(scene, "FX Brush DOF Enable", true);
    Build();
    std::vector<RenderView*> views = SceneViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(PassNamed(views[0], "Brush Outline"), nullptr);
    EXPECT_TRUE(BrushCommands(mBuilder.GetEvents()).empty());
}

TEST_F(ScenePassesTest, AStillCameraWithMotionBlurGetsTheVelocityPassAndCommand14FromTheSecondFrame)
{
    RenderQuality::SetCurQualityLevel(0);
    RenderQuality::SetFeatureEnabled(5, true);
    Scene& scene = OpenScene("blur", 0, true);
    Camera* camera = scene.GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    camera->mbFXMotionBlurEnabled = true;
    Build();
    // at(0) throws if the frame has no scene view, so the test fails cleanly there. SceneViews is
    // called again after each Build, because the views of the frame before are gone.
    EXPECT_EQ(PassNamed(SceneViews().at(0), "Scene \"Velocity\""), nullptr) << "a new camera fails the test";
    Build();
    // The builder remembered the camera from the first frame, and it has not moved since, so the
    // motion test passes now and the velocity pass is added.
    const RenderPass* velocity = PassNamed(SceneViews().at(0), "Scene \"Velocity\"");
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->mDesc.mKind, 9);
    EXPECT_EQ(velocity->mDesc.mTargets.mSlots[0].mId, 6);
    EXPECT_EQ(velocity->mDesc.mTargets.mDepth, 3);
    EXPECT_TRUE(velocity->mDesc.mbClearColor);
    const std::vector<int32_t> ids = CommandIds(mBuilder.GetEvents());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 14), ids.end()) << "motion blur command";
    // With the feature off the test still passes but nothing is added.
    RenderQuality::SetFeatureEnabled(5, false);
    // A third frame with the same still camera. The one difference from the second is the feature,
    // so the missing pass and command are due to it and not to the motion test.
    Build();
    EXPECT_EQ(PassNamed(SceneViews().at(0), "Scene \"Velocity\""), nullptr);
    const std::vector<int32_t> off = CommandIds(mBuilder.GetEvents());
    EXPECT_EQ(std::find(off.begin(), off.end(), 14), off.end());
}
