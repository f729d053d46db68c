/*
 * Compares what the OpenGL device draws with stored pictures, using pairs of tests: a RenderXvfb
 * test launches its RenderXvfbInner partner in a child process, and the partner does the drawing.
 * The first inner test sends frames through the render thread. The other two build a RenderFrame
 * by hand, execute it and present it themselves. Each inner test then reads the back buffer and
 * takes the worst difference from its reference, where a negative result means that no comparison
 * was possible. Graphics resources and the render thread have to go before the window closes.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/Thread.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "core/LinearHeap.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/Font.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/RenderDebugDraw.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3VertexBuffer.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "streams/DataStreamMemory.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderThread.h"
#include "resources/PropertySet.h"

#include "support/PictureCompare.h"
#include "support/XvfbRenderWindow.h"
#include "support/XvfbRun.h"

// A frame drawn by the OpenGL device in a real window: the outer test starts this program under
// xvfb-run with a marker in the environment; the inner test opens an SDL window there, lets the
// render thread draw one frame of "Background Color" (0.2, 0.4, 0.6), reads the back buffer back
// through the device and compares it with tests/data/render/background_color.png.
namespace
{
// The inner tests belong to the same program as the outer ones, so an ordinary run reaches them
// too. Without this variable they skip instead of trying to open a window.
constexpr const char* kRenderChildMarker = "ENGINE_TEST_RENDER_XVFB_CHILD";
// Applies to the plain background. The pictures with drawn shapes allow 8, since edges and blended
// colours may differ slightly between OpenGL implementations.
constexpr int kTolerance = 2; // per channel, out of 255

using namespace testpicture;

// Runs the named inner test in a fresh process under xvfb-run; skips when no X server starts.
void RunInnerUnderXvfb(const char* innerTest)
{
    // A skip leaves only this function and not the test that called it, so each outer test has
    // this call as its last statement.
    RUN_INNER_UNDER_XVFB(kRenderChildMarker, std::string("RenderXvfbInner.") + innerTest, kXvfbLeakSuppressions);
}

} // namespace

TEST(RenderXvfb, BackgroundColorFrameMatchesTheReferencePicture)
{
    // Has to match the name of the inner test exactly, and to follow it when that test is renamed.
    RunInnerUnderXvfb("OpenGLFrameOfTheBackgroundColor");
}

TEST(RenderXvfb, VertexColouredTriangleMatchesTheReferencePicture)
{
    RunInnerUnderXvfb("VertexColouredTriangle");
}

TEST(RenderXvfb, TexturedBillboardAndDefaultFontStringMatchTheReferencePicture)
{
    RunInnerUnderXvfb("TexturedBillboardAndString");
}

TEST(RenderXvfbInner, OpenGLFrameOfTheBackgroundColor)
{
    if (!std::getenv(kRenderChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by RenderXvfb";
    XvfbRenderWindow xw;
    // A fatal failure inside Open returns from Open alone. The wrapper is what ends this test too,
    // before it draws without a window.
    ASSERT_NO_FATAL_FAILURE(xw.Open("render test", Color(0.2f, 0.4f, 0.6f, 1.0f)));
    RenderThread::Create();
    for (int frame = 0; frame < 3; ++frame)
    {
        RenderThread::BeginFrameGraph();
        RenderThread::SubmitFrame();
    }
    // Waits for the submitted frames. Reading earlier could catch the back buffer while the render
    // thread is still drawing.
    RenderThread::Flush();

    // The back buffer, read through the device (the main thread holds it after the flush).
    Host::Gfx::IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(Host::Gfx::AsRecordingDevice(device), nullptr);
    // One present is enough to pass, although three frames were submitted.
    EXPECT_GE(Host::Gfx::AsRecordingDevice(device)->GetPresentCount(), 1);
    const Picture picture = ReadBackBuffer();
    // An empty picture means that the read-back gave nothing to compare.
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "background_color.png");
    // Checked before the tolerance because a negative result would pass the upper limit.
    ASSERT_GE(worst, 0) << "reference missing or of another size";
    EXPECT_LE(worst, kTolerance);

    // The thread draws into the window, so it has to end first.
    RenderThread::Shutdown();
    xw.Close();
}

// A hand-built frame: one view, a back-buffer pass that clears, and one triangle drawn with the
// shipped "SceneSimple" vertex-colour program from the built shader package.
TEST(RenderXvfbInner, VertexColouredTriangle)
{
    if (!std::getenv(kRenderChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by RenderXvfb";
    XvfbRenderWindow xw;
    ASSERT_NO_FATAL_FAILURE(xw.Open("triangle test", Color(0.1f, 0.1f, 0.1f, 1.0f)));
    // The tables come first because the feature and the effect are looked up in them by name, and
    // the package has to be loaded before the cache is asked for a program.
    R3EffectTables::Initialize();

    ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
    R3EffectFeatureSet features;
    // The feature is set once, in one set, and the request below splits that set into its static
    // and dynamic parts.
    features.Set(R3EffectTables::FindFeature("VERTEX_COLOR"));
    R3EffectCacheProgram* program = R3EffectCache::Get()->GetProgramForEffect(
        nullptr, 1, R3EffectTables::FindEffect("SceneSimple"), R3EffectTables::ToStaticFeatures(features),
        R3EffectTables::ToDynamicFeatures(features), 0);
    ASSERT_NE(program, nullptr);

    // Corners in the default camera's space: x right and y down over (0, 1); clockwise on
    // screen, the side the default state keeps (it culls counter-clockwise triangles).
    R3VertexBuffer buffer;
    // Each call returns the bytes its attribute takes, and their sum is the vertex size: three
    // floats are 12, four colour bytes are 4, so the stride is 16 and the three vertices fill 48
    // bytes.
    int32_t stride = buffer.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    stride += buffer.SetAttribute(eVertexAttribute_Color0, 12, 4, eVTypeU8N);
    // Top, lower right, lower left: clockwise, as y grows downwards. Swapping two corners would
    // turn the triangle over and have it culled.
    const float corners[3][3] = {{0.5f, 0.15f, 0.5f}, {0.85f, 0.85f, 0.5f}, {0.15f, 0.85f, 0.5f}};
    const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 255, 0, 255}};
    std::vector<uint8_t> vertices(static_cast<size_t>(3 * stride));
    for (int32_t i = 0; i < 3; ++i)
    {
        std::memcpy(&vertices[static_cast<size_t>(i * stride)], corners[i], 12);
        // The 12 is the colour offset given to SetAttribute above, and the two have to change
        // together.
        std::memcpy(&vertices[static_cast<size_t>(i * stride + 12)], colours[i], 4);
    }
    ASSERT_TRUE(buffer.Create(3, stride, R3VertexBuffer::eUsage_Static, vertices.data()));
    R3VertexArray array;
    array.SetVertexBuffer(&buffer);

    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
    {
        // Made anew for every frame and declared first: locals are destroyed in reverse order, so
        // the heap outlives the update list and the frame that use it.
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
        // The numbers set in the mask are those GetData is asked for below. Buffer 2 gets three
        // identity matrices, so the corners keep the coordinates they were given, and 11 takes
        // four floats of 1.
        R3EffectParameterMask mask;
        mask.Set(2);
        mask.Set(11);
        R3EffectParameterGroupList groups;
        R3EffectParameterGroup* group = groups.AddGroup(heap, mask);
        Matrix4 identity;
        identity.SetIdentity();
        FillObjectBuffer(group->GetData(2), identity, identity, identity, 0.0f, 0.0f, 0.0f, false, false, false);
        float* colour = group->GetData(11);
        colour[0] = colour[1] = colour[2] = colour[3] = 1.0f;
        DrawCall* draw = pass->NewDrawCall(groups);
        // The draw call keeps the address of a vertex array declared outside the loop, which
        // therefore lasts until the frame has been executed.
        draw->mpVertexArray = &array;
        draw->mpProgram = program;
        draw->mPrimitiveType = Host::Gfx::D3DPT_TRIANGLELIST;
        draw->mPrimitiveCount = 1;
        frame.FinishBuild(usage);
        ASSERT_TRUE(frame.Execute(nullptr));
        // The clears of the pass don't count as draws, so one triangle gives exactly 1.
        EXPECT_EQ(frame.GetLastDrawCount(), 1);
        RenderDevice::Present();
    }
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "vertex_color_triangle.png");
    EXPECT_GE(worst, 0) << "no reference of this size";
    EXPECT_LE(worst, 8);

    // Lets go of the array while the device and its window still exist.
    array.ReleaseAll();
    R3EffectCache::Shutdown();
    xw.Close();
}

namespace
{
// Reads a resource the sample-asset tool wrote into build*/sample-data.
template <class T>
bool ReadSampleResource(const char* name, T& object)
{
    // Opened as binary, since a text mode could alter the bytes on some platforms. A file that
    // isn't there gives false, which the caller turns into a failed assertion.
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/" + name, std::ios::binary);
    if (!file)
        return false;
    auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    void* data = bytes->data();
    MetaStream stream;
    // The last argument shares ownership of the vector but points at its bytes, so the buffer
    // lives as long as anything holds the stream's data, even after this function has returned.
    if (!stream.Attach(CreateBufferStream(ResourceAddress(Symbol(name), eResourceScheme_Memory), data, bytes->size(),
                                          std::shared_ptr<void>(bytes, data)),
                       eMetaStreamMode_Read, nullptr))
        return false;
    // The description comes from T, so the caller's object has to be of the type stored in the
    // file.
    return MetaSerialize::SerializeObject(stream, &object, GetMetaClassDescription<T>()) == eMetaOp_Succeed;
}
} // namespace

// The debug drawing of a frame: a line list, the sample checker texture as a billboard and the
// text "Kestrune 0123" in the default font, all from the files the engine's writers made.
TEST(RenderXvfbInner, TexturedBillboardAndString)
{
    if (!std::getenv(kRenderChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by RenderXvfb";
    XvfbRenderWindow xw;
    ASSERT_NO_FATAL_FAILURE(xw.Open("debug drawing test", Color(0.1f, 0.1f, 0.15f, 1.0f)));
    R3EffectTables::Initialize();
    CreateBuiltInResources();
    ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
    // Held by pointer so that the texture and the font can be destroyed by hand at the end, before
    // the window closes.
    auto checker = std::make_unique<R3Texture>();
    ASSERT_TRUE(ReadSampleResource("sample_checker.d3dtx", *checker));
    auto font = std::make_unique<Font>();
    ASSERT_TRUE(ReadSampleResource("default.font", *font));
    ASSERT_EQ(font->mTexturePages.GetSize(), 1);

    int32_t width = 0;
    int32_t height = 0;
    RenderDevice::GetWindowResolution(width, height);
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
    {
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

        DrawPrimitiveParams2D lineParams;
        lineParams.viewportWidth = width;
        lineParams.viewportHeight = height;
        const Line2D lines[3] = {
            {Vector2(16, 20), Vector2(304, 20), Color(1, 0.2f, 0.2f, 1), Color(1, 1, 0.2f, 1)},
            {Vector2(16, 160), Vector2(304, 160), Color(0.2f, 1, 0.2f, 1), Color(0.2f, 0.6f, 1, 1)},
            {Vector2(16, 20), Vector2(16, 160), Color(1, 1, 1, 1), Color(1, 1, 1, 1)},
        };
        DrawLines2D(pass, lineParams, lines, 3);

        // Both this and the text parameters start as copies of the line parameters, which gives
        // them the viewport size. The text copies the lines' set and not this one, so the checker
        // texture doesn't reach it.
        DrawPrimitiveParams2D spriteParams = lineParams;
        spriteParams.texture = checker.get();
        // The position is a fraction of the window while the size is passed undivided. In a window
        // 320 wide, 200 becomes 0.625.
        DrawBillboard(pass, spriteParams, Vector2(200.0f / static_cast<float>(width), 40.0f / static_cast<float>(height)),
                      Vector2(96.0f, 96.0f), 0.0f);

        DrawPrimitiveParams2D textParams = lineParams;
        textParams.font = font.get();
        textParams.color = Color(1.0f, 0.95f, 0.6f, 1.0f);
        // The last argument is the length of the text, 8 letters, a space and 4 digits, and has to
        // follow any change to it.
        DrawString(pass, textParams, Vector2(24.0f / static_cast<float>(width), 60.0f / static_cast<float>(height)),
                   "Kestrune 0123", 13);
        // One draw for each call: the three lines share one, and the string needs one with its
        // single font page.
        EXPECT_EQ(pass->mDrawCount, 3);

        frame.FinishBuild(usage);
        int32_t needed[2] = {};
        // Has to report that all is applied before Execute, because the draws use the checker
        // texture and the font page. The triangle test uses neither and goes without this step.
        ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        ASSERT_TRUE(frame.Execute(nullptr));
        EXPECT_EQ(frame.GetLastDrawCount(), 3);
        RenderDevice::Present();
        frame.Release();
    }
    EXPECT_TRUE(checker->IsFullyLoaded());
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, "textured_billboard_and_string.png");
    EXPECT_GE(worst, 0) << "no reference of this size";
    EXPECT_LE(worst, 8);

    // Taken down in order: first the texture and the font, then the built-in resources and the
    // effect cache, and last the window.
    checker.reset();
    font.reset();
    ReleaseBuiltInResources();
    R3EffectCache::Shutdown();
    xw.Close();
}
