// The sample scene drawn by the frame builder with the OpenGL device in a real window under
// xvfb-run: the scene clear, the sample camera's views (and the viewport agent's) with the textured
// box agent "box" in both, and cursor 0
// textured "sample_checker.d3dtx" where the X pointer was moved, compared with
// tests/data/render/sample_scene_cursor.png. With "After Effects Enabled" the scene is drawn into
// the frame's targets and reaches the window through the final colour and copy passes, the
// viewport agent's picture with it: at quality level 1 from the HDR scene colour
// (tests/data/render/sample_scene_post_chain.png), at level 0 through the G-buffer passes and the
// RGBM copy of the scene colour (tests/data/render/sample_scene_post_chain_level0.png). Through the
// chain the box's shadow map and the deferred light of the scene's "Directional shadows" light
// darken the floor where the box keeps the light off: over the scene colour at level 1, through
// the occlusion target at level 0. Made a projector over the box, the light throws the sample
// checker onto the floor and the box: as a shadow (tests/data/render/sample_scene_gobo_shadows.png)
// and as coloured light added in the alpha pass (tests/data/render/sample_scene_gobo_color.png).
#include "EngineTestPaths.h"
#include <gtest/gtest.h>
#include <SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "meta/LightType.h"
#include "meta/ValueTypes.h"
#include "platform/Cursor.h"
#include "platform/GameWindow_PC.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "render/device/BlendMode.h"
#include "render/device/Font.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3Texture.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/objects/RenderEngineSteps.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ScenePasses.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneCameras.h"
#include "scene/SceneServices.h"
#include "streams/DataStreamMemory.h"
#include "streams/TypeRegistrar.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kSceneChildMarker = "ENGINE_TEST_SCENE_XVFB_CHILD";

using namespace testpicture;

// Moves the X pointer to a place on the root window and reads back where X put it, through the
// client library taken at run time (as the platform's X tests do).
bool WarpPointer(int x, int y, int& outX, int& outY)
{
    // The few Xlib entry points, declared here: Xlib's own header clashes with engine names.
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultRootWindow = unsigned long (*)(void*);
    using WarpPointerFn = int (*)(void*, unsigned long, unsigned long, int, int, unsigned int, unsigned int, int, int);
    using QueryPointer = int (*)(void*, unsigned long, unsigned long*, unsigned long*, int*, int*, int*, int*,
                                 unsigned int*);
    using Sync = int (*)(void*, int);
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(library, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(library, "XCloseDisplay"));
    auto root = reinterpret_cast<DefaultRootWindow>(dlsym(library, "XDefaultRootWindow"));
    auto warp = reinterpret_cast<WarpPointerFn>(dlsym(library, "XWarpPointer"));
    auto query = reinterpret_cast<QueryPointer>(dlsym(library, "XQueryPointer"));
    auto sync = reinterpret_cast<Sync>(dlsym(library, "XSync"));
    bool ok = false;
    if (open && close && root && warp && query && sync)
        if (void* display = open(nullptr))
        {
            const unsigned long rootWindow = root(display);
            warp(display, 0, rootWindow, 0, 0, 0, 0, x, y);
            sync(display, 0);
            unsigned long r = 0, child = 0;
            int wx = 0, wy = 0;
            unsigned int mask = 0;
            ok = query(display, rootWindow, &r, &child, &outX, &outY, &wx, &wy, &mask) != 0;
            close(display);
        }
    dlclose(library);
    return ok;
}

// The passes of a view that have draw calls, embedded views included, in order.
void DrawingPasses(const RenderView* view, std::vector<std::string>& out)
{
    for (const RenderViewChild* child = view ? view->mpFirstChild : nullptr; child; child = child->mpNext)
    {
        if (child->mChildKind == 0)
        {
            const auto* pass = static_cast<const RenderPass*>(child);
            if (pass->mDrawCount > 0)
                out.emplace_back(pass->mpName);
        }
        else
            DrawingPasses(static_cast<const RenderViewLink*>(child)->mpView, out);
    }
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

// A change made to the sample scene once it is open, and where its light then draws: the light's
// own pass (a record of the shadow list, kind 0), or, without a pass name, the main view's alpha
// pass (a "Gobo Color" record, kind 1).
struct SceneChange
{
    void (*mpApply)() = nullptr;
    const char* mpLightPass = "Apply Deferred Light sun";
    int32_t mRecordKind = 0;
};

// The sample scene drawn twice by the frame builder, then compared with the reference. With after
// effects (level 0 or 1; -1: none) the scene goes through the frame's targets and the final colour
// and copy passes. A caption, when given, is the text of the scene's "caption" agent.
void DrawSampleScene(int32_t afterEffectsLevel, const char* reference, const char* caption = nullptr,
                     const SceneChange& change = SceneChange())
{
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("scene test", Color(0.25f, 0.3f, 0.35f, 1.0f)));
    XvfbRenderWindow& xw = stage.Window();
    // The caption's module file names the font handle and the dialog handle types.
    if (caption)
    {
        GetMetaClassDescription<Handle<Font>>();
        RegisterDialogTypes();
        RegisterLegacyDialogTypes();
    }
    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());
    Scene* scene = stage.GetScene();
    ASSERT_NE(scene->GetActiveCamera(), nullptr) << "the sample scene has a camera";
    EXPECT_EQ(scene->GetViewports().GetCount(), 1) << "and a viewport agent";
    if (caption)
    {
        // The text is placed where its agent shows on the screen: the cameras see the window.
        Camera::SetViewportSource([] {
            CameraViewport viewport;
            int32_t width = 0, height = 0;
            RenderDevice::GetGameResolution(width, height);
            viewport.mbWindowExists = true;
            viewport.mWidth = float(width);
            viewport.mHeight = float(height);
            return viewport;
        });
        Ptr<Agent> agent = Agent::FindAgent(Symbol("caption"));
        ASSERT_TRUE(agent);
        // As the boot script sets them, and scaled up to be legible in the small window.
        agent->GetAgentProps()->SetKeyValue(Symbol("Text Scale"), 2.0f, true);
        ResourceAddressRegistry::NameSymbol("default.font");
        agent->GetAgentProps()->SetKeyValue(Symbol("Text Font"), Handle<Font>(Symbol("default.font")), true);
        agent->GetAgentProps()->SetKeyValue(Symbol("Text String"), String(caption), true);
        PropertySet::RunDeferredCallbacks();
    }
    if (afterEffectsLevel >= 0)
    {
        // Level 1 reads the scene's HDR colour target; level 0 draws the G-buffer passes too and
        // reads the RGBM copy of the scene colour.
        RenderQuality::SetCurQualityLevel(afterEffectsLevel);
        R3RenderTargetPool::InstallFrameHooks();
    }
    // The sample's scene has its after effects on; the simple chain draws it with them off.
    scene->GetSceneAgent()->GetAgentProps()->SetKeyValue(Symbol("After Effects Enabled"), afterEffectsLevel >= 0, true);
    PropertySet::RunDeferredCallbacks();

    if (change.mpApply)
    {
        change.mpApply();
        PropertySet::RunDeferredCallbacks();
    }

    // Cursor 0 with the sample checker, where the X pointer went.
    EnsureFirstCursor();
    Cursor* cursor = Cursor::Get(0);
    ASSERT_NE(cursor, nullptr);
    ResourceAddressRegistry::NameSymbol("sample_checker.d3dtx");
    cursor->SetTexture(Handle<R3Texture>(Symbol("sample_checker.d3dtx")));
    cursor->SetShown(true);
    int windowX = 0, windowY = 0;
    SDL_GetWindowPosition(static_cast<SDL_Window*>(xw.Backend()->GetNativeHandle(xw.Window())), &windowX, &windowY);
    int pointerX = 0, pointerY = 0;
    ASSERT_TRUE(WarpPointer(windowX + 100, windowY + 80, pointerX, pointerY));
    cursor->FollowDevice(PixelPoint{pointerX - windowX, pointerY - windowY});
    EXPECT_EQ(cursor->GetPosition().x, 100);
    EXPECT_EQ(cursor->GetPosition().y, 80);
    SetCursorSource(&CollectWindowCursors);

    ScenePassBuilder builder;
    const auto checkFrame = [&](RenderFrame& frame) {
        if (afterEffectsLevel >= 0)
        {
            // The picture must come through the chain: the final colour pass and the copy to the
            // window draw, and at level 0 the RGBM copy of the scene colour before them.
            std::vector<std::string> drawing;
            for (const RenderView* v = frame.GetFirstView(); v; v = v->mpNext)
                DrawingPasses(v, drawing);
            std::string all;
            for (const std::string& n : drawing)
                all += n + "; ";
            EXPECT_TRUE(Contains(drawing, "Post Effect \"FX_PostColor\", pass 0")) << all;
            EXPECT_TRUE(Contains(drawing, "Post Effect \"FX_Copy\", pass 0"));
            EXPECT_EQ(Contains(drawing, "Post Effect \"FX_CreateBufferRGBM\", pass 0"), afterEffectsLevel == 0);
            EXPECT_EQ(Contains(drawing, "Scene \"GBuffer\""), afterEffectsLevel == 0);
            // The box draws into its shadow map and the light's pass applies it (or the light's
            // record draws in its pass); a light that gives each caster a map of its own draws one
            // for the speaker's post too.
            if (change.mpLightPass)
            {
                EXPECT_TRUE(Contains(drawing, change.mpLightPass)) << all;
            }
            EXPECT_GE(builder.GetLastShadowStats().mDrawn[change.mRecordKind], 1);
            EXPECT_LE(builder.GetLastShadowStats().mDrawn[change.mRecordKind], 2);
        }
        // No game window here: the mode's overlay step is called by hand.
        DrawCursors(builder.GetLastContext().mpOverlayPass);
        EXPECT_EQ(builder.GetLastContext().mpOverlayPass->mDrawCount, 1);
    };
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber, checkFrame));
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches(reference));

    stage.CloseScene();
    Camera::SetViewportSource(nullptr);
    cursor->SetTexture(HandleBase());
    DestroyAllCursors();
    SetCursorSource(nullptr);
    stage.Close();
}

// Turns one of the sample's lights on or off.
void TurnLight(const char* name, bool on)
{
    Ptr<Agent> light = Agent::FindAgent(Symbol(name));
    ASSERT_TRUE(light) << name;
    light->GetAgentProps()->SetKeyValue(Symbol("Light Turned On"), on, true);
}

// The sample's shadow light made a projector 5 units over the box, pointing straight down with a
// cone of 50 degrees, the sample checker as its spot texture (added to the picture where it is
// coloured light); the projector stands in for the sun, whose light goes off.
void MakeTheSunAProjector(int32_t type)
{
    ASSERT_NO_FATAL_FAILURE(TurnLight("sunlight", false));
    Ptr<Agent> sun = Agent::FindAgent(Symbol("sun"));
    ASSERT_TRUE(sun);
    PropertySet* props = sun->GetAgentProps();
    props->SetKeyValue(Symbol("Light Type"), LightType(type), true);
    ResourceAddressRegistry::NameSymbol("sample_checker.d3dtx");
    props->SetKeyValue(Symbol("Light Spot Texture"), Handle<R3Texture>(Symbol("sample_checker.d3dtx")), true);
    props->SetKeyValue(Symbol("Light Spot Outer Radius"), 30.0f, true);
    BlendMode add;
    add.mVal = BlendMode::eAdd;
    props->SetKeyValue(Symbol("Light Spot Alpha Mode"), add, true);
    const float quarter = std::sqrt(0.5f);
    sun->mpNode->SetLocalTransform(Transform(Quaternion(quarter, 0.0f, 0.0f, quarter), Vector3(0.0f, 5.0f, 0.0f)));
    sun->mpNode->Invalidate();
}
// The sun's shadow light and its light.
void TurnTheSunOff()
{
    ASSERT_NO_FATAL_FAILURE(TurnLight("sun", false));
    ASSERT_NO_FATAL_FAILURE(TurnLight("sunlight", false));
}
void ProjectShadowTexture()
{
    MakeTheSunAProjector(LightType::eGoboShadows);
}
void ProjectColouredTexture()
{
    MakeTheSunAProjector(LightType::eGoboColor);
}

} // namespace

TEST(SceneXvfb, SampleSceneWithCursorMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneWithCursor", kXvfbLeakSuppressions);
}

TEST(SceneXvfb, SampleSceneThroughThePostChainMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneThroughThePostChain", kXvfbLeakSuppressions);
}

TEST(SceneXvfb, SampleSceneThroughThePostChainAtLevelZeroMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneThroughThePostChainAtLevelZero", kXvfbLeakSuppressions);
}

TEST(SceneXvfb, SampleSceneUnderAGoboShadowsLightMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneUnderAGoboShadowsLight", kXvfbLeakSuppressions);
}

TEST(SceneXvfb, SampleSceneUnderAGoboColorLightMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneUnderAGoboColorLight", kXvfbLeakSuppressions);
}

TEST(SceneXvfb, SampleSceneWithACaptionMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kSceneChildMarker, "SceneXvfbInner.SampleSceneWithACaption", kXvfbLeakSuppressions);
}

TEST(SceneXvfbInner, SampleSceneWithACaption)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    // Text draws in the alpha pass of the scene chain, which the after-effects path makes.
    DrawSampleScene(1, "sample_scene_caption.png", "Guide: Welcome to the sample.");
}

TEST(SceneXvfbInner, SampleSceneWithCursor)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    // After effects off, the simple chain draws the scene (no shadows); its sun turned off, unlit.
    SceneChange change;
    change.mpApply = &TurnTheSunOff;
    DrawSampleScene(-1, "sample_scene_cursor.png", nullptr, change);
}

TEST(SceneXvfbInner, SampleSceneThroughThePostChain)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    DrawSampleScene(1, "sample_scene_post_chain.png");
}

TEST(SceneXvfbInner, SampleSceneThroughThePostChainAtLevelZero)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    DrawSampleScene(0, "sample_scene_post_chain_level0.png");
}

TEST(SceneXvfbInner, SampleSceneUnderAGoboShadowsLight)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    SceneChange change;
    change.mpApply = &ProjectShadowTexture;
    DrawSampleScene(1, "sample_scene_gobo_shadows.png", nullptr, change);
}

TEST(SceneXvfbInner, SampleSceneUnderAGoboColorLight)
{
    if (!std::getenv(kSceneChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SceneXvfb";
    SceneChange change;
    change.mpApply = &ProjectColouredTexture;
    change.mpLightPass = nullptr;
    change.mRecordKind = 1;
    DrawSampleScene(1, "sample_scene_gobo_color.png", nullptr, change);
}
