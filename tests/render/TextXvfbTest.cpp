/*
 * Draws two text objects through the OpenGL device into a window under Xvfb and compares the
 * picture read back with a stored reference. The outer test has the inner one run under Xvfb with
 * an environment variable set, and the inner test skips itself without that variable. The inner
 * test sets up the window, effect tables, built-in resources, shaders, handle table, cache and
 * font in that order, draws, and tears them down again once the text objects are gone.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/LinearHeap.h"
#include "render/device/Font.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "render/objects/TextDraw.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

#include "SampleFontTestUtil.h"
#include "support/PictureCompare.h"
#include "support/XvfbRenderWindow.h"
#include "support/XvfbRun.h"

// A marked-up text object drawn by the OpenGL device under Xvfb: orange "Hello" and white
// " world" in the default font on a 200-unit panel with cut corners, centred on the virtual
// screen, and below it a legacy text object's white line with a blue drop shadow, compared with
// a reference picture.
namespace
{
constexpr const char* kTextChildMarker = "ENGINE_TEST_TEXT_XVFB_CHILD";

using namespace testpicture;
} // namespace

TEST(TextXvfb, MarkedUpTextMatchesTheReferencePicture)
{
    RUN_INNER_UNDER_XVFB(kTextChildMarker, std::string("TextXvfbInner.MarkedUpText"), kXvfbLeakSuppressions);
}

TEST(TextXvfbInner, MarkedUpText)
{
    // An ordinary run of the whole test program reaches this test too, so it has to skip before it
    // opens a window.
    if (!std::getenv(kTextChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by TextXvfb";
    XvfbRenderWindow xw;
    ASSERT_NO_FATAL_FAILURE(xw.Open("text test", Color(0.1f, 0.1f, 0.15f, 1.0f)));
    R3EffectTables::Initialize();
    CreateBuiltInResources();
    ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
    HandleObjectInfoTable::Create();
    auto* cache = new ObjectCache();
    auto* font = new Font();
    ASSERT_TRUE(samplefont::Read(*font));
    Handle<Font> hFont(cache->AddObject(ResourceAddress(Symbol("default.font"), eResourceScheme_Locator), font,
                                        GetMetaClassDescription<Font>()));

    int32_t width = 0;
    int32_t height = 0;
    RenderDevice::GetWindowResolution(width, height);
    {
        // Both text objects are given the font's handle. This scope ends them before the handle is
        // cleared and the cache deleted.
        RenderObject_Text2 text{Ptr<Scene>()};
        text.SetFont(hFont);
        text.SetHorizontalAlignment(2);
        text.SetVerticalAlignment(2);
        text.mReferenceScreenSize = Vector2(320.0f, 180.0f);
        text.SetText(String("^color:#FF8000^Hello^color:white^ world"));
        text.SetBackground(true);
        text.SetMinWidth(2.0f);
        text.SetExtrudeX(8.0f);
        text.SetExtrudeY(6.0f);
        RenderObject_Text legacy{Ptr<Scene>()};
        legacy.SetFont(hFont);
        legacy.SetHorizontalAlignment(2);
        legacy.SetShadowHeight(2.0f);
        legacy.mReferenceScreenSize = Vector2(320.0f, 180.0f);
        legacy.mShadowColor = Color(0.0f, 0.3f, 0.8f, 1.0f);
        legacy.SetTextValue(String("Legacy text"));
        // Both frames draw the same content, so the picture read back afterwards does not depend
        // on which of two swapped buffers it comes from.
        for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
        {
            // The heap is declared before the update list and the frame, which hold its address,
            // so it is destroyed after them.
            LinearHeap heap;
            RenderFrameUpdateList updates(&heap, frameNumber);
            RenderFrame frame(&heap, frameNumber, &updates);
            RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
            ASSERT_NE(view, nullptr);
            RenderTargetUsage usage;
            RenderPassDesc desc;
            desc.mbBackBuffer = 1;
            desc.mbClearColor = desc.mbClearDepth = desc.mbClearStencil = 1;
            RenderPass* pass = view->AddPass(desc, usage);
            ASSERT_NE(pass, nullptr);
            EXPECT_EQ(DrawTextOnScreen(pass, text, Vector2(0.5f, 0.5f), width, height), 2) << "the panel and one page";
            legacy.UpdateForDraw();
            EXPECT_EQ(DrawLegacyTextOnScreen(pass, legacy, legacy.GetDisplayText(), Vector2(0.5f, 0.2f), width, height), 2)
                << "the shadow and the glyphs";
            frame.FinishBuild(usage);
            int32_t needed[2] = {};
            // The recorded updates must be applied between FinishBuild and Execute, because
            // drawing uses the resources they bring up to date.
            ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
            ASSERT_TRUE(frame.Execute(nullptr));
            RenderDevice::Present();
            frame.Release();
        }
    }
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "text_marked_up.png");
    // A negative result means that nothing was compared. It would pass the upper limit below, so
    // it is checked on its own.
    EXPECT_GE(worst, 0) << "no reference of this size";
    EXPECT_LE(worst, 8);

    hFont.Clear();
    delete cache;
    HandleObjectInfoTable::Destroy();
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
    xw.Close();
}
