/*
 * Exercises the render device, the render thread and the helpers around them (resources, quality
 * levels, state blocks, matrices, formats, screenshots) on a recording backend that keeps call
 * counts, state and pixels for the tests to read. A device test first fills in the recording
 * settings, then creates the device and, where frames are needed, the render thread. Frames go
 * from BeginFrameGraph through SubmitFrame to the render thread, and Flush waits for them before
 * results are read. Device, thread, quality and window source are process-wide, so whatever a test
 * changes must be put back before the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/GfxShaderTokens.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/Job.h"
#include "core/LinearHeap.h"
#include "core/Matrix4.h"
#include "meta/Meta.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "render/device/ScreenShots.h"
#include "render/frame/RenderFrame.h"
#include "platform/GameWindow_PC.h"
#include "meta/ValueTypes.h"
#include "resources/PropertySet.h"
#include "scene/SceneServices.h"
#include "support/FileFaults.h"
#include "support/PictureCompare.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// A headless device on the recording backend, windowed at 320 x 180.
class RenderDeviceTest : public ::testing::Test
{
protected:
    // The calling thread is made the main thread first, because device ownership and resource
    // releases depend on which thread asks.
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        testsupport::UseRecordingBackend();
    }
    void TearDown() override
    {
        // The render thread stops before the device it draws with is discarded. The settings go
        // back last, so that the next test's CreateDevice starts from the defaults.
        RenderThread::Shutdown();
        RenderQuality::Destroy();
        RenderDevice::ResetForTests();
        ResetRecordingSettings();
    }
    // Asked for afresh at each use, since ResetForTests followed by CreateDevice leaves a
    // different device behind.
    RecordingDevice* Device() { return AsRecordingDevice(RenderDevice::GetD3DDevice()); }
};

// The counter lives outside the object, so a test can still read it once the resource is gone. It
// is atomic because the deletion may happen on the render thread.
struct CountedResource : R3RenderResource
{
    explicit CountedResource(std::atomic<int>* deleted) : mpDeleted(deleted) {}
    ~CountedResource() override { ++*mpDeleted; }
    std::atomic<int>* mpDeleted;
};

// An upload that is not ready until told, or that always runs out of memory.
struct TestUpload : RenderFrameUpdateList::Upload
{
    // Read when mpRuns is null, so one of the two pointers must be set before the upload is
    // submitted. The flag must outlive the frame.
    std::atomic<bool>* mpReady = nullptr;
    // Setting this chooses the failing mode: the runs are counted and mpReady is not looked at.
    std::atomic<int>* mpRuns = nullptr;
    int32_t Run(int32_t needed[2]) override
    {
        if (mpRuns)
        {
            ++*mpRuns;
            // Asks for a little more memory, an amount far below the thread's minimum release, so
            // that the raising of the request to that minimum can be tested.
            needed[1] += 1000;
            return RenderFrameUpdateList::eApply_OutOfMemory;
        }
        return mpReady->load() ? RenderFrameUpdateList::eApply_Done : RenderFrameUpdateList::eApply_NotReady;
    }
};

// Made in the frame heap as the list's own nodes are: plain memory, since the list destroys its
// nodes when the frame finishes (an object of the heap's New would be destroyed a second time).
TestUpload* NewTestUpload()
{
    // The memory belongs to the frame being built, so the upload must be added to that same
    // frame's update list before the frame is submitted. The result is null when the heap has no
    // room.
    LinearHeap* heap = RenderThread::GetCurrentFrameHeap();
    void* memory = heap->Allocate(sizeof(TestUpload), alignof(TestUpload));
    return memory ? new (memory) TestUpload() : nullptr;
}
} // namespace

TEST_F(RenderDeviceTest, NoWindowedKeyStartsFullScreenAt1024x768)
{
    // No preferences source is set here, so there are no keys to read and the built-in defaults
    // apply.
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_FALSE(RenderDevice::IsWindowed());
    int32_t w, h;
    RenderDevice::GetWindowResolution(w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    // The device itself must have been asked for the same size that the window reports.
    EXPECT_EQ(Device()->GetPresentParameters().BackBufferWidth, 1024u);
    EXPECT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_Ex));
    EXPECT_TRUE(RenderDevice::IsReady());
}

// The window modes on the game window: full screen is a topmost popup, windowed a captioned
// window; every creation brings the window to the front.
TEST_F(RenderDeviceTest, WindowModesSetTheWindowStylesAndBringTheWindowToTheFront)
{
    auto owned = std::make_unique<Host::HeadlessWindowBackend>();
    // A plain reference is kept because the ownership moves into the factory on the next line. The
    // replaced backend is held in "previous" until the end of the test.
    Host::HeadlessWindowBackend& backend = *owned;
    std::unique_ptr<Host::WindowBackend> previous = Host::ReplaceWindowBackend(std::move(owned));
    GameWindow::ResetForTests();
    auto* window = new GameWindow_WTL(backend);
    const Host::WindowId id = window->GetWindowId();
    window->Show(Host::SW_SHOWNORMAL);
    // Focus is taken away first; otherwise the window would already be active and the check after
    // creation would prove nothing.
    backend.FeedSimple(id, Host::WindowEvent::Type::eFocusLost);
    ASSERT_EQ(backend.GetActiveWindow(), 0u);

    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    ASSERT_FALSE(RenderDevice::IsWindowed()) << "no \"Windowed\" key";
    EXPECT_EQ(backend.GetActiveWindow(), id) << "brought to the front";
    const uint32_t framed = Host::WS_BORDER | Host::WS_CAPTION | Host::WS_MINIMIZEBOX;
    // Masking with the frame bits and the popup bit together shows both that popup is set and that
    // no border, caption or minimise box is left.
    EXPECT_EQ(backend.GetWindowStyle(id) & (framed | Host::WS_POPUP), Host::WS_POPUP);
    EXPECT_NE(backend.GetWindowExStyle(id) & Host::WS_EX_TOPMOST, 0u);
    EXPECT_TRUE(backend.IsFullscreen(id));

    // The window's styles change at once in the toggle, while the device follows at the next
    // ResetIfNeeded.
    RenderDevice::ToggleFullscreen(false);
    EXPECT_EQ(backend.GetWindowStyle(id) & (framed | Host::WS_POPUP), framed);
    EXPECT_EQ(backend.GetWindowExStyle(id) & Host::WS_EX_TOPMOST, 0u);
    EXPECT_FALSE(backend.IsFullscreen(id));
    backend.FeedSimple(id, Host::WindowEvent::Type::eFocusLost);
    RenderDevice::ResetIfNeeded();
    EXPECT_TRUE(RenderDevice::IsReady());
    EXPECT_EQ(backend.GetActiveWindow(), id) << "a reset brings it to the front again";

    // The order matters: the thread uses the device, the device uses the window, and the window
    // holds a reference to the backend. The last line gives up the headless backend, so the window
    // must be deleted before it.
    RenderThread::Shutdown();
    RenderDevice::ResetForTests();
    delete window;
    GameWindow::ResetForTests();
    Host::ReplaceWindowBackend(std::move(previous));
}

TEST_F(RenderDeviceTest, NearestResolutionPrefersTheSmallestWidthDifferenceThenTheLaterTie)
{
    // The wanted size is 1366 x 768. In the first row 1360 is 6 away and 1280 is 86 away, so 1360
    // wins. In the second, 1360 x 768 has the exact height but loses on width, and 767 and 769 tie
    // with a difference of 1, so the later one is taken. The third row turns the order round and
    // gets 767.
    struct Case
    {
        std::vector<std::pair<UINT, UINT>> mModes;
        float mExpectWidth, mExpectHeight;
    } cases[] = {
        {{{1280, 720}, {1360, 768}}, 1360, 768},
        {{{1280, 720}, {1366, 767}, {1360, 768}, {1366, 769}}, 1366, 769},
        {{{1366, 769}, {1366, 767}}, 1366, 767},
    };
    for (const Case& c : cases)
    {
        // The fixture resets once per test, so each row drops the previous device itself before it
        // changes the modes on offer.
        RenderDevice::ResetForTests();
        RecordingSettings& settings = GetRecordingSettings();
        settings.mModes.clear();
        for (auto [w, h] : c.mModes)
            settings.mModes.push_back(D3DDISPLAYMODE{w, h, 60, D3DFMT_X8R8G8B8});
        // The full-screen default is not offered either: creation already takes the nearest.
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        // The two floats are both input and output: they carry the wanted size in and the chosen
        // mode out.
        float w = 1366.0f, h = 768.0f;
        RenderDevice::FindNearestResolution(w, h);
        EXPECT_EQ(w, c.mExpectWidth) << c.mModes.size() << " modes";
        EXPECT_EQ(h, c.mExpectHeight) << c.mModes.size() << " modes";
    }
}

TEST_F(RenderDeviceTest, LetterboxKeepsTheForcedRatioUnlessTheWindowIsWithinOneHundredth)
{
    // No device is created in this test; the game's resolution is worked out from the stored
    // sizes, ratio and letterbox switch.
    RenderDevice::SetGameAspectRatio(16.0f / 9.0f);
    RenderDevice::SetLetterbox(true);
    // 1920 x 1200 is too tall for 16:9: 1920 / (16/9) = 1080, and the spare 120 rows make two bars
    // of 60. 2000 x 900 is too wide: 900 * 16/9 = 1600, with 200 columns left at either side. 1280
    // x 721 has a ratio of about 1.775 against 1.778, so it is close enough to keep the whole
    // window.
    struct Case
    {
        int32_t mW, mH, mGameW, mGameH, mX, mY;
    } cases[] = {{1920, 1200, 1920, 1080, 0, 60}, {1280, 721, 1280, 721, 0, 0}, {2000, 900, 1600, 900, 200, 0}};
    for (const Case& c : cases)
    {
        RenderDevice::SetBackBufferSize(c.mW, c.mH);
        int32_t w, h, x, y;
        RenderDevice::GetGameResolution(w, h);
        RenderDevice::GetGameViewportOrigin(x, y);
        EXPECT_EQ(w, c.mGameW) << c.mW << "x" << c.mH;
        EXPECT_EQ(h, c.mGameH) << c.mW << "x" << c.mH;
        EXPECT_EQ(x, c.mX) << c.mW << "x" << c.mH;
        EXPECT_EQ(y, c.mY) << c.mW << "x" << c.mH;
    }
    // A forced ratio of 0 or below names no shape to keep: the game has the whole back buffer.
    for (const float ratio : {0.0f, -1.0f})
    {
        RenderDevice::SetGameAspectRatio(ratio);
        RenderDevice::SetBackBufferSize(1920, 1200);
        int32_t w, h;
        RenderDevice::GetGameResolution(w, h);
        EXPECT_EQ(w, 1920) << ratio;
        EXPECT_EQ(h, 1200) << ratio;
    }
}

// The render thread's overlay step reads the viewport while a device reset on the main thread
// sets it: every reading is one whole size, never the back buffer of one and the game viewport
// of the other.
TEST_F(RenderDeviceTest, ViewportReadOnAnotherThreadDuringResizesIsOneWholeSize)
{
    RenderDevice::SetGameAspectRatio(16.0f / 9.0f);
    RenderDevice::SetLetterbox(true);
    // The first size loses height to the bars (1080 of 1200, or 0.9) and the second loses width
    // (1600 of 2000, or 0.8). Mixing one back buffer with the other game viewport therefore gives
    // fractions that match neither.
    const int32_t sizes[2][2] = {{1920, 1200}, {2000, 900}};
    float expected[2][4];
    for (int32_t i = 0; i < 2; ++i)
    {
        // The expected fractions are taken with the same calls before the reader starts, so the
        // thread can compare floats exactly.
        RenderDevice::SetBackBufferSize(sizes[i][0], sizes[i][1]);
        RenderDevice::GetGameViewportFractions(expected[i]);
    }
    std::atomic<bool> done{false};
    std::atomic<int32_t> torn{0};
    std::thread reader([&] {
        while (!done.load())
        {
            float f[4];
            RenderDevice::GetGameViewportFractions(f);
            bool whole = false;
            for (const float* e : expected)
                whole = whole || (f[0] == e[0] && f[1] == e[1] && f[2] == e[2] && f[3] == e[3]);
            // Counted and not asserted here, so that the verdict is given on the test's own thread
            // after the join.
            if (!whole)
                ++torn;
        }
    });
    for (int32_t i = 0; i < 20000; ++i)
        RenderDevice::SetBackBufferSize(sizes[i % 2][0], sizes[i % 2][1]);
    // The flag ends the reader's loop, and the join must come before the count is read.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(RenderDeviceTest, DeviceWithoutPixelShader2IsRefusedInBothVertexModes)
{
    // The profile is read at creation, so it has to be set before CreateDevice.
    GetRecordingSettings().mProfile = CapsProfile::eNoPixelShader2;
    EXPECT_FALSE(RenderDevice::CreateDevice(nullptr));
    EXPECT_FALSE(RenderDevice::IsReady());
    // A refused creation must leave no half-made device behind.
    EXPECT_EQ(RenderDevice::GetD3DDevice(), nullptr);
}

TEST_F(RenderDeviceTest, CreationFallsBackToSoftwareVertexProcessing)
{
    GetRecordingSettings().mFaults.mFailHardwareVertexProcessing = true;
    EXPECT_TRUE(RenderDevice::CreateDevice(nullptr));
    // The hardware fault is still set, so now both modes fail and creation has nothing left to
    // fall back to.
    GetRecordingSettings().mFaults.mFailSoftwareVertexProcessing = true;
    // Without the reset, the device made above would still be there and the second creation would
    // not start from nothing.
    RenderDevice::ResetForTests();
    EXPECT_FALSE(RenderDevice::CreateDevice(nullptr));
}

TEST_F(RenderDeviceTest, CapabilityProfilesSetTheirFlagsAndFormats)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps));
    EXPECT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_IntzDepth));
    // With the full profile the device-specific choice applies: the single-channel compressed
    // format maps to ATI1, and 24-bit depth to a format that can be read as a texture.
    EXPECT_EQ(RenderDevice::GetDeviceFormat(eSurface_DXT5A), D3DFMT_ATI1);
    EXPECT_EQ(RenderDevice::GetDeviceFormat(eSurface_Depth24), D3DFMT_INTZ);
    RenderDevice::ResetForTests();
    GetRecordingSettings().mProfile = CapsProfile::eNoAti;
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    // Without the ATI formats DXT5A has a substitute in DXT5, but DXN has none and reads as
    // unknown, so a caller has to check for that.
    EXPECT_EQ(RenderDevice::GetDeviceFormat(eSurface_DXT5A), D3DFMT_DXT5);
    EXPECT_EQ(RenderDevice::GetDeviceFormat(eSurface_DXN), D3DFMT_UNKNOWN);
    RenderDevice::ResetForTests();
    GetRecordingSettings().mProfile = CapsProfile::eNoDepthTextures;
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_FALSE(RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps));
    // Without depth textures the shadow map format is unknown as well, in step with the missing
    // capability.
    EXPECT_EQ(RenderDevice::GetDeviceFormat(eSurface_DepthPCF16), D3DFMT_UNKNOWN);
}

TEST_F(RenderDeviceTest, TwoEqualViewportsMakeOneDeviceCall)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    // Creation makes viewport calls of its own, so the counts start again here.
    Device()->ClearCallCounts();
    const RenderViewport viewport(100, 50, 10, 20, 0.0f, 1.0f);
    RenderDevice::SetViewport(viewport);
    RenderDevice::SetViewport(viewport);
    EXPECT_EQ(Device()->GetCallCount("SetViewport"), 1);
    EXPECT_EQ(Device()->GetCallCount("SetScissorRect"), 1);
    // The arguments are width, height, x and y: the scissor's right edge is x 10 plus width 100,
    // which is 110.
    EXPECT_EQ(Device()->GetState().mScissor.right, 110);
}

TEST_F(RenderDeviceTest, AnExDeviceResetsWithDefaultPoolObjectsAlive)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    ASSERT_TRUE(RenderDevice::HasCapability(RenderDevice::eCap_Ex));
    // This surface stays referenced across the reset. An Ex device allows that, whereas a plain
    // one refuses it.
    IDirect3DSurface9* live = nullptr;
    ASSERT_EQ(Device()->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &live, nullptr), D3D_OK);
    // The toggle only asks for a reset; ResetIfNeeded carries it out.
    RenderDevice::ToggleFullscreen(false);
    RenderDevice::ResetIfNeeded();
    EXPECT_TRUE(RenderDevice::IsReady());
    EXPECT_FALSE(RenderDevice::IsResetNeeded());
    // The test owns this reference and gives it back before the fixture discards the device.
    live->Release();
}

TEST_F(RenderDeviceTest, FailedResetKeepsTheDeviceNotReadyAndRetries)
{
    // A plain device refuses a reset while a default-pool object lives.
    GetRecordingSettings().mOfferEx = false;
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    IDirect3DSurface9* live = nullptr;
    ASSERT_EQ(Device()->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &live, nullptr), D3D_OK);
    RenderDevice::ToggleFullscreen(false);
    ASSERT_TRUE(RenderDevice::IsResetNeeded());
    // The reset fails because of the live surface. The request has to stay pending, or nothing
    // would try again later.
    RenderDevice::ResetIfNeeded();
    EXPECT_FALSE(RenderDevice::IsReady());
    EXPECT_TRUE(RenderDevice::IsResetNeeded());
    live->Release();
    // With the surface gone the same pending request now succeeds, without a second toggle.
    RenderDevice::ResetIfNeeded();
    EXPECT_TRUE(RenderDevice::IsReady());
    EXPECT_FALSE(RenderDevice::IsResetNeeded());
    // The mode chosen by the toggle survives the failed attempt.
    EXPECT_TRUE(RenderDevice::IsWindowed());
}

TEST_F(RenderDeviceTest, LostDeviceOnlyAsksTheCooperativeLevelUntilItCanBeReset)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    // The device answers "lost" to one more query and then "can be reset", which the two later
    // calls to Present see in turn.
    Device()->LoseDevice(1);
    RenderDevice::Present();
    EXPECT_FALSE(RenderDevice::IsUsable());
    // Taken after the present that found the loss. An unchanged count later proves that a lost
    // device is queried but not presented to.
    const int32_t presents = Device()->GetCallCount("PresentEx");
    RenderDevice::Present(); // still lost
    EXPECT_FALSE(RenderDevice::IsResetNeeded());
    RenderDevice::Present(); // not reset: a reset is asked for
    EXPECT_EQ(Device()->GetCallCount("PresentEx"), presents);
    EXPECT_TRUE(RenderDevice::IsResetNeeded());
    EXPECT_TRUE(RenderDevice::IsUsable());
}

TEST_F(RenderDeviceTest, FrameClearsTheBackBufferToTheBackgroundThroughTheRenderThread)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    RenderThread::BeginFrameGraph();
    RenderThread::SubmitFrame();
    // The frame is drawn on another thread, so the pixels and the present count must not be read
    // before Flush has returned.
    RenderThread::Flush();
    RecSurface* back = Device()->GetBackBufferSurface();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ReadARGB(5, 5), 0xFF000000u); // the default background is black
    EXPECT_GE(Device()->GetPresentCount(), 1);
    // After a flush the device is back with the main thread, which is what allows the surface to
    // be read here.
    EXPECT_TRUE(RenderThread::MainHoldsDevice());
}

TEST_F(RenderDeviceTest, FourthSubmitWaitsUntilAFrameComesBack)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    std::atomic<bool> ready{false};
    auto* upload = NewTestUpload();
    // Set before the upload is submitted, since the render thread may run it as soon as the frame
    // is handed over.
    upload->mpReady = &ready;
    RenderThread::GetCurrentFrameUpdateList()->AddUpload(upload);
    RenderThread::SubmitFrame(); // postponed on the render thread, holding the others back
    RenderThread::SubmitFrame();
    RenderThread::SubmitFrame();
    std::atomic<bool> released{false};
    std::thread release([&] {
        Thread::Sleep(100);
        // Set before the upload is let go. If the fourth submit returns because the first frame
        // moved on, it must therefore find this flag true; if it did not wait at all, the flag is
        // still false.
        released = true;
        ready = true;
    });
    RenderThread::SubmitFrame();
    EXPECT_TRUE(released.load());
    release.join();
}

namespace
{
// The overlay step's graph with one overlay pass and something drawn in it: overlays drawn over
// the frame (1), or covering the screen by themselves (2, a loading screen).
int32_t OverlaysWith(RenderFrame* overlay, int32_t answer)
{
    const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    overlay->AddView(whole);
    overlay->AddPass("Overlay Pass");
    if (RenderView* view = overlay->GetOverlayView())
        if (RenderPass* pass = view->GetPass(6))
            pass->NewDrawCall();
    return answer;
}
// The overlay step is a plain function pointer and cannot carry data, so each of the two answers
// has a function of its own. The time and flag arguments do not matter here.
int32_t OverlaysOverTheFrame(RenderFrame* overlay, float, bool, float)
{
    return OverlaysWith(overlay, 1);
}
int32_t CoveringOverlays(RenderFrame* overlay, float, bool, float)
{
    return OverlaysWith(overlay, 2);
}
} // namespace

// A frame whose resources are not ready draws nothing, and the iterations that wait for it go on
// as iterations without a frame: the held frame is drawn again under the overlays, or the
// overlays alone when they cover the screen, and presented. With neither, nothing is drawn.
TEST_F(RenderDeviceTest, WhileAFrameWaitsForItsResourcesTheHeldFrameOrTheOverlaysArePresented)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    // "held" submits an ordinary frame first, so there is a picture to show again. "overlaysCover"
    // picks the step that answers 2, which needs no picture beneath it. The third row has neither
    // and so nothing to present.
    struct Row
    {
        const char* what;
        bool held;
        bool overlaysCover;
        bool drawnWhileWaiting;
    };
    for (const Row& row : {Row{"a held frame", true, false, true}, Row{"covering overlays", false, true, true},
                           Row{"neither", false, false, false}})
    {
        SCOPED_TRACE(row.what);
        RenderThread::SetOverlayStep(row.overlaysCover ? &CoveringOverlays : &OverlaysOverTheFrame);
        RenderThread::Create();
        // Lets the new thread settle, so that presents made while it starts are not counted in the
        // row.
        RenderThread::Flush();
        const int32_t presents = Device()->GetPresentCount();
        if (row.held)
        {
            RenderThread::BeginFrameGraph();
            RenderThread::SubmitFrame();
        }
        std::atomic<bool> ready{false};
        auto* upload = NewTestUpload();
        upload->mpReady = &ready;
        RenderThread::BeginFrameGraph();
        RenderThread::GetCurrentFrameUpdateList()->AddUpload(upload);
        RenderThread::SubmitFrame();
        // Gives the render thread time for many iterations while the upload still reports that it
        // is not ready.
        Thread::Sleep(200);
        ready = true;
        // The upload points at this row's local flag, so its frame must be finished before the
        // loop body ends.
        RenderThread::Flush();
        // The submitted frames present once each and are taken off the count: the held one and the
        // waiting one, or the waiting one alone. What remains are the presents made during the
        // wait.
        const int32_t frames = row.held ? 2 : 1;
        const int32_t whileWaiting = Device()->GetPresentCount() - presents - frames;
        // The limits are loose because the number of iterations depends on timing: at least 5 when
        // something can be shown, and at most one stray present when nothing can.
        if (row.drawnWhileWaiting)
            EXPECT_GE(whileWaiting, 5);
        else
            EXPECT_LE(whileWaiting, 1);
        // A new thread for each row, so that no held frame is carried into the next one.
        RenderThread::Shutdown();
    }
    // The step outlives the render thread, so it is cleared by hand for the tests that follow.
    RenderThread::SetOverlayStep(nullptr);
}

TEST_F(RenderDeviceTest, FrameOutOfMemoryIsRetriedWithAtLeast32MBAndDroppedAfterFiveRetries)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    std::atomic<int> runs{0};
    auto* upload = NewTestUpload();
    // Setting the counter makes the upload fail with out of memory each time it runs.
    upload->mpRuns = &runs;
    RenderThread::GetCurrentFrameUpdateList()->AddUpload(upload);
    const int32_t dropped = RenderThread::GetDroppedFrames();
    RenderThread::SubmitFrame();
    // Keeps handing frames over until the failing one is given up. The limit of 20 rounds ends the
    // test with a failure if the drop never comes.
    for (int i = 0; i < 20 && RenderThread::GetDroppedFrames() == dropped; ++i)
    {
        RenderThread::Flush();
        RenderThread::SubmitFrame();
    }
    // The upload asked for only 1000 more, so the request was raised to the minimum.
    EXPECT_EQ(RenderThread::GetLastReleaseRequest(), RenderThread::kMinimumRelease);
    EXPECT_EQ(RenderThread::GetDroppedFrames(), dropped + 1);
    // The first run plus the retries: with five retries the upload runs six times before the frame
    // is dropped.
    EXPECT_EQ(runs.load(), RenderThread::kMaxRetries + 1);
}

// A finished job that only counts its handles.
class FinishedJob final : public Job
{
public:
    // The result and the completion are stored at once, so the job is finished without ever being
    // queued and no worker thread is needed.
    FinishedJob() : Job(1, 0, JobPriority(), 0)
    {
        SetResult(eJobResult_Success);
        mCompletion.store(1);
        mRefWord.store(1); // no completion share: the last handle deletes it
    }
    Job* Run(JobThread*) override { return nullptr; }
    void* GetOutput() override { return nullptr; }
};

// A frame dropped for lack of memory never finishes its list, yet its nodes (an effect job's
// handle here) are let go: when the frame is made ready again, or at the latest at shutdown.
TEST_F(RenderDeviceTest, ADroppedFrameLetsGoOfItsEffectJobHandles)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    auto* job = new FinishedJob();
    // Adopt takes over the reference that the constructor set and adds none, so the count is still
    // 1 here.
    JobHandle handle = JobHandle::Adopt(job);
    std::atomic<int> runs{0};
    auto* upload = NewTestUpload();
    upload->mpRuns = &runs;
    RenderThread::GetCurrentFrameUpdateList()->AddEffectJob(handle);
    RenderThread::GetCurrentFrameUpdateList()->AddUpload(upload);
    // One reference belongs to the local handle and one to the update list's node.
    EXPECT_EQ(job->GetRefWord(), 2);
    const int32_t dropped = RenderThread::GetDroppedFrames();
    RenderThread::SubmitFrame();
    for (int i = 0; i < 20 && RenderThread::GetDroppedFrames() == dropped; ++i)
    {
        RenderThread::Flush();
        RenderThread::SubmitFrame();
    }
    EXPECT_EQ(RenderThread::GetDroppedFrames(), dropped + 1);
    // The frame was dropped, so no finishing step cleared its list; the shutdown has to.
    RenderThread::Shutdown();
    // The local handle still keeps the job alive, which is why the count can be read.
    EXPECT_EQ(job->GetRefWord(), 1);
}

TEST_F(RenderDeviceTest, ReleasedResourceGoesAtTheDeletionPassAfterItsLastUse)
{
    std::atomic<int> deleted{0};
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    auto* resource = new CountedResource(&deleted);
    // The later mark with a smaller number must not win: the resource keeps the highest frame that
    // used it, 7.
    R3RenderResource::SetLastUsedFrame(resource, 7);
    R3RenderResource::SetLastUsedFrame(resource, 3);
    EXPECT_EQ(resource->GetLastUsedFrame(), 7u);
    R3RenderResource::Destroy(resource);
    EXPECT_TRUE(resource->IsReleased());
    R3RenderResourceManager* manager = R3RenderResourceManager::Get();
    RenderThread::Flush();
    // A resource goes when its last use lies before the given frame. 7 is not below 7, so it
    // stays; with 8 it goes, and the pointer must not be used after that.
    manager->DeleteReleasedResources(7);
    EXPECT_EQ(deleted.load(), 0);
    manager->DeleteReleasedResources(8);
    EXPECT_EQ(deleted.load(), 1);
    // Destroying null is allowed and does nothing.
    R3RenderResource::Destroy(nullptr);
}

// A resource that no draw marks (a mesh's vertex array) may still be drawn by every frame built
// before its release: it lives until the frame being built at the release has executed.
TEST_F(RenderDeviceTest, AReleasedResourceOutlivesTheFramesBuiltBeforeItsRelease)
{
    std::atomic<int> deleted{0};
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    auto* resource = new CountedResource(&deleted);
    // Moves the frame number past its start, so that the resource's initial mark and the number of
    // the frame being built cannot be confused.
    for (int i = 0; i < 3; ++i)
        RenderThread::SubmitFrame();
    RenderThread::Flush();
    // Must be read before the release, because this is the frame that the release is counted
    // against.
    const uint32_t building = static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber());
    ASSERT_GE(building, 3u);
    R3RenderResource::Destroy(resource);
    R3RenderResourceManager* manager = R3RenderResourceManager::Get();
    // Takes up the pending releases first; the deletion pass is then given a resource that is
    // already stamped.
    manager->ProcessReleasedResources();
    manager->DeleteReleasedResources(building);
    EXPECT_EQ(deleted.load(), 0) << "the frame built at the release has not executed";
    manager->DeleteReleasedResources(building + 1);
    EXPECT_EQ(deleted.load(), 1);
}

// A resource dropped by a loading thread waits, unreleased, until the main thread takes up the
// releases at the frame hand-over; its release step then runs there, and it counts as used in the
// frame being built.
TEST_F(RenderDeviceTest, AResourceDestroyedOnALoadingThreadIsReleasedByTheMainThread)
{
    // Notes when and on which thread the release step runs. The loading thread has been joined
    // before the fields are read, so they need no atomics.
    struct Watched : R3RenderResource
    {
        explicit Watched(std::atomic<int>* deleted) : mpDeleted(deleted) {}
        ~Watched() override { ++*mpDeleted; }
        void OnReleaseRequested() override
        {
            ++mReleases;
            mbReleasedOnMain = ThreadContext::GetCurrentId() == eThreadContext_MainThread;
        }
        std::atomic<int>* mpDeleted;
        int mReleases = 0;
        bool mbReleasedOnMain = false;
    };
    std::atomic<int> deleted{0};
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    for (int i = 0; i < 3; ++i)
        RenderThread::SubmitFrame();
    RenderThread::Flush();
    R3RenderResourceManager* manager = R3RenderResourceManager::Get();
    ASSERT_NE(manager, nullptr);
    auto* resource = new Watched(&deleted);
    // List 3 holds the releases that wait for the main thread. Its starting count is kept so that
    // the test does not depend on what is already there.
    const int32_t waiting = manager->GetListCount(3);
    // A thread that never registered as the main one: Destroy may only queue the resource here and
    // must not run its release step.
    std::thread loader([resource] { R3RenderResource::Destroy(resource); });
    loader.join();
    EXPECT_EQ(manager->GetListCount(3), waiting + 1) << "the release waits for the main thread";
    EXPECT_FALSE(resource->IsReleased());
    EXPECT_EQ(resource->mReleases, 0);
    // An index outside the lists counts 0; both ends are tried.
    EXPECT_EQ(manager->GetListCount(-1), 0);
    EXPECT_EQ(manager->GetListCount(4), 0);

    const uint32_t building = static_cast<uint32_t>(RenderThread::GetCurrentFrameNumber());
    manager->ProcessReleasedResources();
    EXPECT_EQ(manager->GetListCount(3), 0);
    EXPECT_TRUE(resource->IsReleased());
    EXPECT_EQ(resource->mReleases, 1);
    EXPECT_TRUE(resource->mbReleasedOnMain);
    // The release stamps the frame being built, even though the loading thread never marked a use.
    EXPECT_EQ(resource->GetLastUsedFrame(), building);
    manager->DeleteReleasedResources(building);
    EXPECT_EQ(deleted.load(), 0) << "the frame being built at the release has not executed";
    manager->DeleteReleasedResources(building + 1);
    EXPECT_EQ(deleted.load(), 1);
}

// A size change by a delta moves the resource's size and both totals, by the signed delta.
TEST(RenderResourceTest, SizeDeltasMoveTheSizeAndBothTotals)
{
    // The byte totals need the manager but no device, so these tests do without the device
    // fixture.
    R3RenderResourceManager::Create();
    std::atomic<int> deleted{0};
    auto* resource = new CountedResource(&deleted);
    resource->SetResourceType(eRenderResource_DynamicMesh);
    // The totals are shared by all resources, so the checks work with differences from these
    // starting values.
    const int32_t total = R3RenderResourceManager::GetTotalByteSize();
    const int32_t dynamic = R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DynamicMesh);
    // 256 + 64 = 320, and a delta of -120 then leaves 200. The resource, the overall total and the
    // type's total must move together at both steps.
    resource->SetByteSize(256);
    resource->AddByteSize(64);
    EXPECT_EQ(resource->GetByteSize(), 320);
    EXPECT_EQ(R3RenderResourceManager::GetTotalByteSize(), total + 320);
    EXPECT_EQ(R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DynamicMesh), dynamic + 320);
    resource->AddByteSize(-120);
    EXPECT_EQ(resource->GetByteSize(), 200);
    EXPECT_EQ(R3RenderResourceManager::GetTotalByteSize(), total + 200);
    EXPECT_EQ(R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DynamicMesh), dynamic + 200);
    // Deletes at once, without the wait for a frame. The 200 bytes still booked must come off both
    // totals.
    R3RenderResource::DeleteNow(resource);
    EXPECT_EQ(R3RenderResourceManager::GetTotalByteSize(), total);
    EXPECT_EQ(R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DynamicMesh), dynamic);
    EXPECT_EQ(deleted.load(), 1);
}

TEST(RenderResourceTest, TypeTotalsFollowTheTypeAndUnknownTypesReadUnknown)
{
    R3RenderResourceManager::Create();
    std::atomic<int> deleted{0};
    auto* resource = new CountedResource(&deleted);
    const int32_t total = R3RenderResourceManager::GetTotalByteSize();
    const int32_t diffuse = R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DiffuseTexture);
    resource->SetResourceType(eRenderResource_DiffuseTexture);
    resource->SetByteSize(1000);
    // The 1000 bytes were booked under the diffuse type; changing the type has to move them, so
    // the diffuse total returns to its start while the overall total stays as it is.
    resource->SetResourceType(eRenderResource_NormalmapTexture);
    EXPECT_EQ(R3RenderResourceManager::GetByteSizeOfType(eRenderResource_DiffuseTexture), diffuse);
    EXPECT_EQ(R3RenderResourceManager::GetTotalByteSize(), total + 1000);
    R3RenderResource::DeleteNow(resource);
    EXPECT_EQ(R3RenderResourceManager::GetTotalByteSize(), total);
    // Numbers past the end and below zero must not index the name table.
    EXPECT_STREQ(R3RenderResource::GetResourceTypeName(16), "Unknown");
    EXPECT_STREQ(R3RenderResource::GetResourceTypeName(-1), "Unknown");
    EXPECT_STREQ(R3RenderResource::GetResourceTypeName(3), "Normalmap Texture");
}

TEST_F(RenderDeviceTest, DisabledShadowsReadOffAtBothLevels)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderQuality::Create();
    const int32_t shadows = RenderQuality::FindFeature(Symbol("shadows"));
    ASSERT_EQ(shadows, 1);
    RenderQuality::SetFeatureEnabled(shadows, false);
    // Switching a feature off must hold at either level, even where the level itself would allow
    // it.
    for (int32_t level : {0, 1})
    {
        RenderQuality::SetCurQualityLevel(level);
        EXPECT_FALSE(RenderQuality::IsFeatureEnabled(shadows)) << "level " << level;
    }
    RenderQuality::SetFeatureEnabled(shadows, true);
    EXPECT_TRUE(RenderQuality::IsFeatureEnabled(shadows));
    EXPECT_EQ(RenderQuality::GetLevelMask(1) & ((1u << 5) | (1u << 8)), 0u);
    RenderQuality::Destroy();
    // With the object gone the queries still answer, with neutral values: level -1, scale 1 and no
    // feature enabled.
    EXPECT_EQ(RenderQuality::GetCurQualityLevel(), -1);
    EXPECT_EQ(RenderQuality::GetScale(), 1.0f);
    EXPECT_FALSE(RenderQuality::IsFeatureEnabled(0));
}

// The levels each platform allows, the render scale and the alternate-level test; a second
// creation keeps the object (and what was set on it).
TEST_F(RenderDeviceTest, QualityLevelsPerPlatformScaleAndTheAlternateLevel)
{
    // Nothing has been created yet. No level is allowed, and the missing level counts as the
    // alternate one, in line with the check on -1 further down.
    EXPECT_EQ(RenderQuality::GetAllowedLevels(ePlatform_PC), 0u);
    EXPECT_EQ(RenderQuality::GetAllowedLevelsForPlatform(), 0u);
    EXPECT_TRUE(RenderQuality::IsAlternateLevel());
    EXPECT_FALSE(RenderQuality::IsScaled());
    // Without the object there is nowhere to keep a scale, so the call is dropped and 1 is read
    // back.
    RenderQuality::SetScale(0.5f);
    EXPECT_EQ(RenderQuality::GetScale(), 1.0f);
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderQuality::Create();
    // Indexed by platform number, so the order and the length must follow the platform list.
    const uint32_t expected[RenderQuality::kPlatformCount] = {0, 0, 3, 0, 1, 1, 3, 2, 2, 2, 3, 1, 1, 1};
    for (int32_t platform = 0; platform < RenderQuality::kPlatformCount; ++platform)
        EXPECT_EQ(RenderQuality::GetAllowedLevels(platform), expected[platform]) << "platform " << platform;
    EXPECT_EQ(RenderQuality::GetAllowedLevelsForPlatform(), 3u);
    EXPECT_EQ(RenderQuality::GetCurQualityLevel(), 0);
    EXPECT_FALSE(RenderQuality::IsAlternateLevel());
    EXPECT_EQ(RenderQuality::GetScale(), 1.0f);
    EXPECT_FALSE(RenderQuality::IsScaled());
    RenderQuality::SetScale(0.75f);
    EXPECT_EQ(RenderQuality::GetScale(), 0.75f);
    EXPECT_TRUE(RenderQuality::IsScaled());
    RenderQuality::SetCurQualityLevel(1);
    EXPECT_TRUE(RenderQuality::IsAlternateLevel());
    EXPECT_TRUE(RenderQuality::IsAlternateLevelValue(1));
    EXPECT_TRUE(RenderQuality::IsAlternateLevelValue(-1));
    EXPECT_FALSE(RenderQuality::IsAlternateLevelValue(0));
    // The object exists, so this must change nothing; the level 1 and the scale 0.75 set above are
    // still read.
    RenderQuality::Create();
    EXPECT_EQ(RenderQuality::GetCurQualityLevel(), 1);
    EXPECT_EQ(RenderQuality::GetScale(), 0.75f);
    RenderQuality::SetScale(1.0f);
    EXPECT_FALSE(RenderQuality::IsScaled());
}

TEST(RenderStateBlockTest, FieldsThatWouldCrossAWordStartTheNext)
{
    // Fields 0 to 10 take 25 bits, so the 4-bit field 11 sits at bits 25 to 28 of word 0. Field 12
    // needs 4 more and would end past bit 31, so it opens word 1. Likewise field 21 ends at bit 29
    // and the 3-bit field 22 opens word 2. A change of one width can therefore move all later
    // fields.
    struct Case
    {
        int32_t mField, mWord, mShift;
    } cases[] = {{11, 0, 25}, {12, 1, 0}, {21, 1, 27}, {22, 2, 0}, {28, 2, 30}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(R3RenderStateBlock::GetFieldWord(c.mField), c.mWord) << "field " << c.mField;
        EXPECT_EQ(R3RenderStateBlock::GetFieldShift(c.mField), c.mShift) << "field " << c.mField;
    }
    R3RenderStateBlock block = R3RenderStateBlock::GetDefault();
    EXPECT_EQ(block.GetField(13), 15u);
    // The fields on both sides are read afterwards, to show that the write touched its own bits
    // and no others, across the word border too.
    block.SetField(11, 4);
    EXPECT_EQ(block.GetField(10), 0u);
    EXPECT_EQ(block.GetField(12), 0u);
    // A value wider than its field keeps to the field: the depth comparison of a depth-test
    // function of 10 (9, four bits) leaves field 4 beside it alone.
    block.SetField(3, 9);
    // 9 is 1001 in binary; field 3 is three bits wide and keeps 001, and the cut-off bit must not
    // reach its neighbour.
    EXPECT_EQ(block.GetField(3), 1u);
    EXPECT_EQ(block.GetField(4), 1u);
    block.SetField(3, 3);
    // One call writes several fields together. Mode 2 below has to clear field 6 again, so
    // switching modes leaves nothing of it behind.
    R3RenderStateBlock::SetBlendMode(block, 3, true);
    EXPECT_EQ(block.GetField(9), 0u);
    EXPECT_EQ(block.GetField(6), 1u);
    EXPECT_EQ(block.GetField(7), 4u);
    EXPECT_EQ(block.GetField(8), 127u);
    EXPECT_EQ(block.GetField(11), 4u);
    R3RenderStateBlock::SetBlendMode(block, 2, false);
    EXPECT_EQ(block.GetField(6), 0u);
    // -1 means that no mode was chosen, and the first flag then decides between 0 and 1. A chosen
    // mode can still be replaced: with the second flag set, 5 becomes 8.
    EXPECT_EQ(R3RenderStateBlock::GetEffectiveBlendMode(-1, false, false), 0);
    EXPECT_EQ(R3RenderStateBlock::GetEffectiveBlendMode(-1, true, false), 1);
    EXPECT_EQ(R3RenderStateBlock::GetEffectiveBlendMode(5, false, true), 8);
}

TEST(MatrixTest, SingularInverseIsTheIdentityAndAProductInvertsBack)
{
    Matrix4 zero;
    zero.SetZero();
    Matrix4 out;
    // Both general inverses must notice that there is nothing to divide by and return the
    // identity, not infinities.
    zero.Inverse(out);
    EXPECT_TRUE(out == Matrix4());
    zero.InverseGaussJordan(out);
    EXPECT_TRUE(out == Matrix4());
    // The quaternion has unit length (0.36 + 0.64 = 1), but the scale of 2 means that the 3 x 3
    // part is not orthonormal. InverseOrthogonal has to take the scale out as well; a bare
    // transpose would fail here.
    const Matrix4 a = Matrix4::MakeScaleRotationTranslation(2.0f, Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Vector3(1, 2, 3));
    Matrix4 inverse;
    a.Inverse(inverse);
    EXPECT_TRUE((a * inverse).IsIdentity(1e-5f));
    a.InverseGaussJordan(inverse);
    EXPECT_TRUE((a * inverse).IsIdentity(1e-5f));
    a.InverseOrthogonal(inverse);
    EXPECT_TRUE((a * inverse).IsIdentity(1e-5f));
    // The comparison is strict, so with a tolerance of 0 even the identity does not pass.
    EXPECT_FALSE(Matrix4().IsIdentity(0.0f));
    EXPECT_TRUE(Matrix4::MakeScaleRotationTranslation(1.0f, Quaternion(0, 0, 0, 1), Vector3(4, 5, 6)) ==
                Matrix4::MakeTranslation(Vector3(4, 5, 6)));
}

TEST(MatrixTest, ProjectionsAndViewsHaveTheUtilityLibrarysElements)
{
    // Width 2, height 4, near 1, far 11. The diagonal starts with 2*1/2 = 1 and 2*1/4 = 0.5; depth
    // uses 11/(11-1) = 1.1 and -1*11/(11-1) = -1.1.
    const Matrix4 lh = Matrix4::PerspectiveLH(2.0f, 4.0f, 1.0f, 11.0f);
    EXPECT_FLOAT_EQ(lh.m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(lh.m[1][1], 0.5f);
    EXPECT_FLOAT_EQ(lh.m[2][2], 1.1f);
    EXPECT_EQ(lh.m[2][3], 1.0f);
    EXPECT_FLOAT_EQ(lh.m[3][2], -1.1f);
    EXPECT_EQ(lh.m[3][3], 0.0f);
    const Matrix4 rh = Matrix4::PerspectiveRH(2.0f, 4.0f, 1.0f, 11.0f);
    // Right-handed, the depth scale and the w element change sign, while the translation element
    // stays at -1.1.
    EXPECT_FLOAT_EQ(rh.m[2][2], -1.1f);
    EXPECT_EQ(rh.m[2][3], -1.0f);
    EXPECT_FLOAT_EQ(rh.m[3][2], -1.1f);
    // The angle is 90 degrees, so the height scale is 1/tan(45 degrees) = 1, and the aspect ratio
    // of 2 halves it for the width.
    const Matrix4 fov = Matrix4::PerspectiveFovLH(1.5707964f, 2.0f, 1.0f, 11.0f);
    EXPECT_FLOAT_EQ(fov.m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(fov.m[0][0], 0.5f);
    const Matrix4 fovRh = Matrix4::PerspectiveFovRH(1.5707964f, 2.0f, 1.0f, 11.0f);
    EXPECT_FLOAT_EQ(fovRh.m[2][2], -1.1f);
    EXPECT_EQ(fovRh.m[2][3], -1.0f);
    // 2/4 = 0.5 for the width, 1/(5-1) = 0.25 for depth and -1/(5-1) = -0.25 to bring the near
    // plane to 0.
    const Matrix4 ortho = Matrix4::OrthoLH(4.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_FLOAT_EQ(ortho.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(ortho.m[2][2], 0.25f);
    EXPECT_FLOAT_EQ(ortho.m[3][2], -0.25f);
    EXPECT_EQ(ortho.m[3][3], 1.0f);
    const Matrix4 orthoRh = Matrix4::OrthoRH(4.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_FLOAT_EQ(orthoRh.m[2][2], -0.25f);
    EXPECT_FLOAT_EQ(orthoRh.m[3][2], -0.25f);
    // The volume runs from 0 to 4 and from 0 to 2, so its centre is moved to the origin:
    // (0+4)/(0-4) = -1 and (0+2)/(0-2) = -1.
    const Matrix4 off = Matrix4::OrthoOffCenterLH(0.0f, 4.0f, 0.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_FLOAT_EQ(off.m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(off.m[3][1], -1.0f);
    const Matrix4 offRh = Matrix4::OrthoOffCenterRH(0.0f, 4.0f, 0.0f, 2.0f, 1.0f, 5.0f);
    EXPECT_FLOAT_EQ(offRh.m[2][2], -0.25f);
    EXPECT_FLOAT_EQ(offRh.m[3][0], -1.0f);

    // Looking down +z from (0, 0, -5): the view moves the eye to the origin.
    const Matrix4 view = Matrix4::LookAtLH(Vector3(0, 0, -5), Vector3(0, 0, 0), Vector3(0, 1, 0));
    EXPECT_TRUE(view == Matrix4::MakeTranslation(Vector3(0, 0, 5)));
    // Right-handed, the z axis points from the target back to the eye, here (0, 0, -1). That turns
    // x round as well, and the last element is -((-1)*(-5)) = -5.
    const Matrix4 viewRh = Matrix4::LookAtRH(Vector3(0, 0, -5), Vector3(0, 0, 0), Vector3(0, 1, 0));
    EXPECT_EQ(viewRh.m[2][2], -1.0f);
    EXPECT_EQ(viewRh.m[0][0], -1.0f);
    EXPECT_EQ(viewRh.m[3][2], -5.0f);
    // The eye on its target: z stays the zero vector and nothing is a NaN.
    const Matrix4 degenerate = Matrix4::LookAtLH(Vector3(1, 2, 3), Vector3(1, 2, 3), Vector3(0, 1, 0));
    for (const auto& row : degenerate.m)
        for (float e : row)
            EXPECT_FALSE(std::isnan(e));
    // The third column holds the view's z axis, which has no direction here and must stay zero.
    EXPECT_EQ(degenerate.m[0][2], 0.0f);
    EXPECT_EQ(degenerate.m[2][2], 0.0f);
}

TEST(MatrixTest, ElementWiseOperatorsAndDivisionByTheInverse)
{
    const Matrix4 a = Matrix4::MakeScale(2.0f, 3.0f, 4.0f);
    const Matrix4 b = Matrix4::MakeTranslation(Vector3(1, 2, 3));
    // The sum works on elements, not transforms: 2+1 = 3 on the diagonal, the translation's 2 in
    // the last row, and 1+1 = 2 in the corner.
    Matrix4 sum = a + b;
    EXPECT_EQ(sum.m[0][0], 3.0f);
    EXPECT_EQ(sum.m[3][1], 2.0f);
    EXPECT_EQ(sum.m[3][3], 2.0f);
    sum -= b;
    EXPECT_TRUE(sum == a);
    Matrix4 scaled = a * 0.5f;
    EXPECT_EQ(scaled.m[1][1], 1.5f);
    scaled *= 2.0f;
    EXPECT_TRUE(scaled == a);
    const Matrix4 product = a * b;
    // Dividing means multiplying by the inverse on the right, so (a * b) / b must give a back.
    Matrix4 quotient = product / b;
    EXPECT_TRUE(quotient.IsIdentity(1e-6f) == a.IsIdentity(1e-6f));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(quotient.m[i][j], a.m[i][j], 1e-6f);
    quotient /= a;
    EXPECT_TRUE(quotient.IsIdentity(1e-6f));
    Matrix4 t;
    // Translations sit in the last row, so transposing moves them to the last column.
    b.Transpose(t);
    EXPECT_EQ(t.m[0][3], 1.0f);
    EXPECT_EQ(t.m[3][0], 0.0f);
    EXPECT_FLOAT_EQ(a.Determinant(), 24.0f);
    // Gauss-Jordan with a row swap: the first pivot is not on the diagonal.
    Matrix4 swap;
    // The first row starts with 0, so the elimination has to fetch the pivot 4 from the second
    // row. Without the exchange it would divide by zero.
    swap.SetZero();
    swap.m[0][1] = 2.0f;
    swap.m[1][0] = 4.0f;
    swap.m[2][2] = 1.0f;
    swap.m[3][3] = 1.0f;
    Matrix4 inverse;
    swap.InverseGaussJordan(inverse);
    EXPECT_TRUE((swap * inverse).IsIdentity(1e-6f));
}

TEST(ShaderTokenTest, StreamsNeedVersionSourceAndEndWithinTheirBytes)
{
    const std::string good = BuildShaderTokens(ShaderKind::ePixel, 2, 0, "void main() {}");
    ShaderTokenInfo info;
    ASSERT_TRUE(ParseShaderTokens(ShaderKind::ePixel, good.data(), good.size(), info));
    EXPECT_EQ(info.mSource, "void main() {}");
    EXPECT_FALSE(ParseShaderTokens(ShaderKind::eVertex, good.data(), good.size(), info)) << "wrong kind";
    // The end token is the last four bytes, so cutting them leaves version and source complete but
    // the stream open.
    EXPECT_FALSE(ParseShaderTokens(ShaderKind::ePixel, good.data(), good.size() - 4, info)) << "no end token";
    // After 12 bytes the stream breaks off inside the comment that carries the source; the parser
    // has to compare the comment's stated length with the bytes it was given.
    EXPECT_FALSE(ParseShaderTokens(ShaderKind::ePixel, good.data(), 12, info)) << "comment past the end";
    // Keeps the four-byte version token and puts the end token straight after it. The length 4 is
    // passed because the literal contains zero bytes, where a plain conversion would stop.
    const std::string noSource = BuildShaderTokens(ShaderKind::ePixel, 2, 0, "").substr(0, 4) + std::string("\xFF\xFF\0\0", 4);
    EXPECT_FALSE(ParseShaderTokens(ShaderKind::ePixel, noSource.data(), noSource.size(), info)) << "no source";
}

TEST(RenderStateBlockTest, DescriptionHasTheOneMemberOfThreeWords)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<R3RenderStateBlock>();
    EXPECT_STREQ(pDesc->GetName(), "R3RenderStateBlock");
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "mData");
    // The type name is compared exactly as it is registered, without the space in the element
    // type.
    EXPECT_STREQ(pDesc->mpFirstMember->mpMemberDesc->GetName(), "SArray<unsignedint,3>");
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember, nullptr);
}

TEST_F(RenderDeviceTest, UnthreadedFramesAreDrawnOnTheMainThread)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    // From here on the frame is drawn on the calling thread, so the results can be read without a
    // flush.
    RenderThread::SetThreaded(false);
    EXPECT_TRUE(RenderThread::IsDeviceThread());
    const int32_t presents = Device()->GetPresentCount();
    const int32_t number = RenderThread::GetCurrentFrameNumber();
    RenderThread::BeginFrameGraph();
    RenderThread::SubmitFrame();
    EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), number) << "nothing is submitted";
    // Draws, presents and only then moves on to the next frame number, which SubmitFrame left
    // alone.
    RenderThread::DrawFrameHere();
    EXPECT_EQ(Device()->GetPresentCount(), presents + 1);
    EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), number + 1);
}

namespace
{
// Counts its runs on the render thread.
struct CountingUpload : RenderFrameUpdateList::Upload
{
    // Must be set before the frame is handed over. The upload reports that it is done at its first
    // run, so it never holds a frame back.
    std::atomic<int>* mpRuns = nullptr;
    int32_t Run(int32_t[2]) override
    {
        ++*mpRuns;
        return RenderFrameUpdateList::eApply_Done;
    }
};
} // namespace

// A waiting scene preload hands the frame being built (its resource work, no graph yet) to the
// render thread and returns once it is executed; the device goes back to the render thread and
// the next frame is built as usual. Off the main thread, or unthreaded, nothing is handed over.
TEST_F(RenderDeviceTest, AWaitingScenePreloadHandsTheFrameBeingBuiltToTheRenderThread)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderDevice::InstallHooks();
    // The test goes through the installed hook, as the scene code would, and not through the
    // render thread's own functions.
    void (*flush)() = GetSceneServices().mpFlushRenderThread;
    ASSERT_NE(flush, nullptr);
    struct Row
    {
        const char* what;
        bool threaded;
        bool onWorker;
        bool handedOver;
    };
    for (const Row& row : {Row{"main thread", true, false, true}, Row{"worker thread", true, true, false},
                           Row{"unthreaded", false, false, false}})
    {
        SCOPED_TRACE(row.what);
        RenderThread::Create();
        RenderThread::SetThreaded(row.threaded);
        const int32_t number = RenderThread::GetCurrentFrameNumber();
        // Remembered because a refused hand-over must leave the device's ownership as it was.
        const bool mainHeld = RenderThread::MainHoldsDevice();
        std::atomic<int> runs{0};
        LinearHeap* heap = RenderThread::GetCurrentFrameHeap();
        // Built in the frame heap for the same reason as in NewTestUpload: the list destroys its
        // nodes itself.
        auto* upload = new (heap->Allocate(sizeof(CountingUpload), alignof(CountingUpload))) CountingUpload();
        upload->mpRuns = &runs;
        RenderThread::GetCurrentFrameUpdateList()->AddUpload(upload);
        if (row.onWorker)
            std::thread(flush).join();
        else
            flush();
        // The hook returns after the frame has executed, so the count can be checked at once with
        // no flush in between.
        EXPECT_EQ(runs.load(), row.handedOver ? 1 : 0);
        EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), row.handedOver ? number + 1 : number);
        EXPECT_EQ(RenderThread::GetInFlight(), 0);
        // After a hand-over the render thread keeps the device; in the other rows nothing may have
        // changed.
        EXPECT_EQ(RenderThread::MainHoldsDevice(), row.handedOver ? false : mainHeld);
        if (row.threaded)
        {
            // The frame after it begins its own graph, not one nested in the handed-over frame.
            const int32_t presents = Device()->GetPresentCount();
            EXPECT_TRUE(RenderThread::BeginFrameGraph());
            EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), row.handedOver ? number + 1 : number);
            RenderThread::SubmitFrame();
            RenderThread::Flush();
            EXPECT_EQ(Device()->GetPresentCount(), presents + 1);
        }
        // In the rows without a hand-over the upload still waits in the frame or has just run, so
        // the thread is stopped while the counter it points at still exists.
        RenderThread::Shutdown();
    }
    // The hook is stored in the process-wide scene services and would otherwise remain installed
    // for later tests.
    SetSceneServices(SceneServices());
}

TEST_F(RenderDeviceTest, NestedFrameGraphsShareTheFrameNumberUpToThreeDeep)
{
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    RenderThread::Create();
    const int32_t number = RenderThread::GetCurrentFrameNumber();
    // The first call opens the frame and the next three nest in it, so all four succeed without a
    // new number.
    for (int depth = 0; depth < 4; ++depth)
    {
        EXPECT_TRUE(RenderThread::BeginFrameGraph()) << "depth " << depth;
        EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), number) << "depth " << depth;
    }
    EXPECT_FALSE(RenderThread::BeginFrameGraph());
    // One submit for each accepted begin; the refused fifth needs none. The number moves on once,
    // with the outermost submit.
    for (int depth = 0; depth < 4; ++depth)
        RenderThread::SubmitFrame();
    EXPECT_EQ(RenderThread::GetCurrentFrameNumber(), number + 1);
    RenderThread::Flush();
    RenderThread::Shutdown();
    RenderThread::Shutdown(); // the second does nothing
    EXPECT_FALSE(RenderThread::Exists());
}

namespace
{
// The preferences source is a function without arguments, so the test's local set reaches it
// through this pointer. A test clears both before its set goes out of scope.
PropertySet* sTestPrefs = nullptr;
PropertySet* TestPrefs()
{
    return sTestPrefs;
}
} // namespace

TEST_F(RenderDeviceTest, PreferenceKeysReachTheDeviceAndTheRenderSwitches)
{
    PropertySet prefs;
    // The window keys are read during creation and must be set before CreateDevice.
    prefs.SetKeyValue(WindowSettingKeys::Windowed(), true);
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(320.0f, 180.0f));
    prefs.SetKeyValue(WindowSettingKeys::BackgroundColor(), Color(0.2f, 0.4f, 0.6f, 0.5f));
    prefs.SetKeyValue(Symbol("Legacy Light Limits"), false);
    sTestPrefs = &prefs;
    GameWindow::SetPreferencesSource(&TestPrefs);

    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_TRUE(RenderDevice::IsWindowed());
    int32_t w, h;
    RenderDevice::GetWindowResolution(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    const Color background = RenderDevice::GetBackgroundColor();
    EXPECT_EQ(background.r, 0.2f);
    EXPECT_EQ(background.b, 0.6f);
    EXPECT_EQ(background.a, 1.0f) << "the alpha of the key is not taken";

    RenderDevice::RenderPrefs::BindCallbacks();
    // Bound a second time on purpose: a double binding would make the "Windowed" change below
    // toggle twice and end in the old mode.
    RenderDevice::RenderPrefs::BindCallbacks();
    EXPECT_FALSE(RenderDevice::GetRenderPrefs().mbLegacyLightLimits) << "a present key overrides the default";
    EXPECT_TRUE(RenderDevice::GetRenderPrefs().mbLegacyUseDefaultLightingGroup) << "an absent key keeps it";
    prefs.SetKeyValue(Symbol("Gamma Correct"), true);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(RenderDevice::GetRenderPrefs().mbGammaCorrect);
    // The stored colour is converted when the switch is on, and a value between 0 and 1 such as
    // 0.2 becomes smaller in linear space.
    EXPECT_LT(RenderDevice::GetBackgroundColor().r, 0.2f) << "linear with gamma correction";
    prefs.SetKeyValue(Symbol("Gamma Correct"), String("yes"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(RenderDevice::GetRenderPrefs().mbGammaCorrect) << "a value of another type is ignored";
    // Nor does a number whose first byte reads as false reach the record's bool setter.
    prefs.SetKeyValue(Symbol("Gamma Correct"), 0.0f);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(RenderDevice::GetRenderPrefs().mbGammaCorrect) << "a float 0";
    prefs.SetKeyValue(Symbol("Gamma Correct"), int32_t(0));
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(RenderDevice::GetRenderPrefs().mbGammaCorrect) << "an int 0";

    // Changing "Windowed" toggles the mode once and asks for one reset.
    prefs.SetKeyValue(WindowSettingKeys::Windowed(), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(RenderDevice::IsWindowed());
    EXPECT_TRUE(RenderDevice::IsResetNeeded());
    // The callbacks are removed while the local property set still exists, then the device goes,
    // and the source is cleared last.
    RenderDevice::RenderPrefs::UnbindCallbacks();
    RenderDevice::ResetForTests();
    GameWindow::SetPreferencesSource(nullptr);
    sTestPrefs = nullptr;
}

// Headless frames nobody reads are not painted; a screenshot after them shows the picture a
// device that painted every frame at once shows: the background, letterbox bars included.
TEST_F(RenderDeviceTest, AScreenShotAfterUnpaintedFramesShowsWhatPaintingAtOnceShows)
{
    PropertySet prefs;
    prefs.SetKeyValue(WindowSettingKeys::Windowed(), true);
    // 320 x 200 is taller than 16:9, so the game gets 320 x 180 and a bar of 10 rows remains above
    // and below it.
    prefs.SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(320.0f, 200.0f));
    prefs.SetKeyValue(WindowSettingKeys::BackgroundColor(), Color(0.2f, 0.4f, 0.6f, 1.0f));
    sTestPrefs = &prefs;
    GameWindow::SetPreferencesSource(&TestPrefs);
    // Runs the same frames on a new device in either painting mode and returns the bytes of the
    // picture file, so that the two runs can be compared whole. The device starts again from
    // nothing each time, because the mode has to be set before creation.
    auto shoot = [&](bool paintAtOnce, bool& paintedBeforeShot) {
        RenderThread::Shutdown();
        RenderDevice::ResetForTests();
        ResetRecordingSettings();
        SetPreferredBackend(Backend::eRecording);
        GetRecordingSettings().mbPaintAtOnce = paintAtOnce;
        RenderDevice::SetGameAspectRatio(16.0f / 9.0f);
        RenderDevice::SetLetterbox(true);
        std::string bytes;
        if (!RenderDevice::CreateDevice(nullptr))
        {
            ADD_FAILURE() << "no device";
            return bytes;
        }
        RenderThread::Create();
        for (int frame = 0; frame < 4; ++frame)
        {
            RenderThread::BeginFrameGraph();
            RenderThread::SubmitFrame();
        }
        RenderThread::Flush();
        // A fill that is still pending has been recorded but not written to the pixels. It is
        // checked before the shot, because the shot has to read them and so forces the painting.
        paintedBeforeShot = !Device()->GetBackBufferSurface()->HasPendingFill();
        const std::string path = ::testing::TempDir() + "headless_shot_" + (paintAtOnce ? "at_once" : "when_read") + ".png";
        // Removes a picture left by an earlier run, which would otherwise pass for a new one.
        std::remove(path.c_str());
        // The request is taken up by the next frame, so one more is submitted and flushed before
        // the file is opened.
        ScreenShots::Request(path);
        RenderThread::BeginFrameGraph();
        RenderThread::SubmitFrame();
        RenderThread::Flush();
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        testpicture::Picture picture;
        EXPECT_TRUE(testpicture::ReadPng(path, picture));
        EXPECT_EQ(picture.mWidth, 320);
        EXPECT_EQ(picture.mHeight, 200);
        // Three bytes per texel, packed as 0xRRGGBB. A position outside the picture gives
        // 0xFFFFFFFF, which no 24-bit colour can equal, so a short picture fails the checks and is
        // not read past its end.
        auto rgb = [&](int x, int y) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(picture.mWidth) + static_cast<size_t>(x)) * 3;
            return at + 2 < picture.mRgb.size()
                       ? (uint32_t(picture.mRgb[at]) << 16) | (uint32_t(picture.mRgb[at + 1]) << 8) | picture.mRgb[at + 2]
                       : 0xFFFFFFFFu;
        };
        // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153, or 33, 66 and 99 in hexadecimal. Row 2
        // lies in the upper bar (0 to 9), row 197 in the lower one (190 to 199), and row 10 is the
        // first of the game viewport.
        EXPECT_EQ(rgb(160, 2), 0x336699u) << "the bar above the game viewport";
        EXPECT_EQ(rgb(160, 197), 0x336699u) << "the bar below it";
        EXPECT_EQ(rgb(160, 100), 0x336699u) << "the background";
        EXPECT_EQ(rgb(0, 10), 0x336699u) << "the game viewport's first row";
        std::remove(path.c_str());
        return bytes;
    };
    // Both flags start with the opposite of what is expected, so a run that fails before setting
    // them cannot pass.
    bool paintedAtOnce = false;
    bool paintedWhenRead = true;
    const std::string atOnce = shoot(true, paintedAtOnce);
    const std::string whenRead = shoot(false, paintedWhenRead);
    EXPECT_TRUE(paintedAtOnce);
    EXPECT_FALSE(paintedWhenRead) << "frames nobody read were painted";
    // Two failed runs would both return empty strings and compare equal, so this has to be checked
    // as well.
    EXPECT_FALSE(atOnce.empty());
    EXPECT_EQ(atOnce, whenRead) << "the two pictures differ";
    GameWindow::SetPreferencesSource(nullptr);
    sTestPrefs = nullptr;
}

// A picture that cannot be written whole leaves no file behind, neither empty nor cut, and the
// system's reason stays in errno for the caller's line; one that fits is written whole.
TEST(ScreenShotFileTest, APictureThatDoesNotFitLeavesNoFile)
{
    struct Case
    {
        uint64_t mLimit; // bytes a file may grow to; 0 takes nothing
        bool mbWritten;
    };
    // 0 stops the very first write, 40 stops it part of the way through, and 1 MiB is far more
    // than the 64 * 48 * 4 = 12288 bytes of texels need.
    const Case cases[] = {{0, false}, {40, false}, {1u << 20, true}};
    std::vector<uint32_t> texels(64 * 48);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint32_t(i * 2654435761u); // noise: the packed picture stays larger than 40 bytes
    for (const Case& c : cases)
    {
        const std::string path = ::testing::TempDir() + "limited_shot.png";
        std::remove(path.c_str());
        bool written = false;
        int error = 0;
        {
            // The limit holds for this block alone, so that opening and removing files afterwards
            // is not affected by it.
            TestFaults::ScopedFullDisk full(c.mLimit);
            ASSERT_TRUE(full.IsActive());
            // Cleared first, because a successful call need not reset errno and an old value could
            // pass for the reason.
            errno = 0;
            written = ScreenShots::WritePng(path, texels.data(), 64, 48, 64 * 4);
            // Copied at once, before the end of the scope or any later call can overwrite it.
            error = errno;
        }
        EXPECT_EQ(written, c.mbWritten) << c.mLimit;
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(bool(file), c.mbWritten) << c.mLimit;
        if (!c.mbWritten)
        {
            EXPECT_EQ(error, EFBIG) << c.mLimit;
        }
        // The unfinished data must not stay behind under the temporary name either, whether the
        // write failed or succeeded.
        std::ifstream partial(path + ".partial", std::ios::binary);
        EXPECT_FALSE(bool(partial)) << c.mLimit;
        std::remove(path.c_str());
    }
}

// A clear colour packs each channel as the product with 255 truncated to its low byte; a product
// outside the integer range or NaN gives 0.
TEST(RenderDeviceClearColor, ChannelsPackTheirTruncatedProductsLowByte)
{
    // 0.5 * 255 = 127.5 is cut to 127. 2 * 255 = 510 is 0x1FE, whose low byte is 254, so values
    // above 1 wrap and are not clamped. -255 ends in the byte 0x01 and gives 1.
    struct Case
    {
        float mValue;
        uint32_t mChannel;
    };
    const Case kCases[] = {{0.0f, 0u},    {0.5f, 127u}, {1.0f, 255u}, {2.0f, 254u},
                           {-1.0f, 1u},   {1e30f, 0u},  {-1e30f, 0u}, {std::numeric_limits<float>::quiet_NaN(), 0u},
                           {std::numeric_limits<float>::infinity(), 0u}};
    for (const Case& c : kCases)
    {
        // The tested value goes in as red; green 0, blue 1 and alpha 0.5 stay fixed, so an
        // overflow from red into another channel would show.
        const float color[4] = {c.mValue, 0.0f, 1.0f, 0.5f};
        EXPECT_EQ(PackClearColor(color), (127u << 24) | (c.mChannel << 16) | 0x00FFu) << c.mValue;
    }
}

TEST(RenderDeviceFormats, FixedConversionsBothWays)
{
    using namespace Host::Gfx;
    // Many device formats share one surface format, so the conversion does not always lead back:
    // D32 becomes Depth24, which returns as D24X8. A format without a counterpart, such as R16F in
    // this direction, gives Unknown.
    const std::pair<D3DFORMAT, TextureSurfaceFormat> kIn[] = {
        {D3DFMT_R8G8B8, eSurface_ARGB8},          {D3DFMT_A8R8G8B8, eSurface_ARGB8},
        {D3DFMT_X8R8G8B8, eSurface_ARGB8},        {D3DFMT_R3G3B2, eSurface_ARGB8},
        {D3DFMT_A8R3G3B2, eSurface_ARGB8},        {D3DFMT_R5G6B5, eSurface_RGB565},
        {D3DFMT_X1R5G5B5, eSurface_RGB565},       {D3DFMT_A1R5G5B5, eSurface_ARGB1555},
        {D3DFMT_A4R4G4B4, eSurface_ARGB4},        {D3DFMT_X4R4G4B4, eSurface_ARGB4},
        {D3DFMT_A8, eSurface_A8},                 {D3DFMT_A2B10G10R10, eSurface_ARGB2101010},
        {D3DFMT_A2R10G10B10, eSurface_ARGB2101010}, {D3DFMT_G16R16, eSurface_RG16},
        {D3DFMT_A16B16G16R16, eSurface_ARGB16},   {D3DFMT_L8, eSurface_L8},
        {D3DFMT_A8L8, eSurface_AL8},              {D3DFMT_A4L4, eSurface_AL8},
        {D3DFMT_D16_LOCKABLE, eSurface_Depth16},  {D3DFMT_D16, eSurface_Depth16},
        {D3DFMT_D32, eSurface_Depth24},           {D3DFMT_D24X8, eSurface_Depth24},
        {D3DFMT_D15S1, eSurface_DepthStencil32},  {D3DFMT_D24S8, eSurface_DepthStencil32},
        {D3DFMT_D24X4S4, eSurface_DepthStencil32}, {D3DFMT_L16, eSurface_L16},
        {D3DFMT_A32B32G32R32F, eSurface_RGBA32F}, {D3DFMT_ATI1, eSurface_DXT5A},
        {D3DFMT_DXT1, eSurface_DXT1},             {D3DFMT_ATI2, eSurface_DXN},
        {D3DFMT_DXT2, eSurface_DXT3},             {D3DFMT_DXT3, eSurface_DXT3},
        {D3DFMT_DXT4, eSurface_DXT5},             {D3DFMT_DXT5, eSurface_DXT5},
        {D3DFMT_R16F, eSurface_Unknown},          {D3DFMT_UNKNOWN, eSurface_Unknown},
    };
    for (const auto& [d3d, surface] : kIn)
        EXPECT_EQ(RenderDevice::D3DFormatToSurfaceFormat(d3d), surface) << static_cast<int>(d3d);
    // These are the fixed conversions, without a device: Depth24 is D24X8 here, where a device
    // with readable depth answers INTZ. The key is an integer so that the number 128 can stand in
    // the table too.
    const std::pair<int32_t, D3DFORMAT> kOut[] = {
        {eSurface_ARGB8, D3DFMT_A8R8G8B8},       {eSurface_ARGB16, D3DFMT_A16B16G16R16},
        {eSurface_RGBA16, D3DFMT_A16B16G16R16},  {eSurface_RGB565, D3DFMT_R5G6B5},
        {eSurface_ARGB1555, D3DFMT_A1R5G5B5},    {eSurface_ARGB4, D3DFMT_A4R4G4B4},
        {eSurface_ARGB2101010, D3DFMT_A2R10G10B10}, {eSurface_R16, D3DFMT_L16},
        {eSurface_L16, D3DFMT_L16},              {eSurface_RG16, D3DFMT_G16R16},
        {eSurface_A8, D3DFMT_A8},                {eSurface_L8, D3DFMT_L8},
        {eSurface_AL8, D3DFMT_A8L8},             {eSurface_R16F, D3DFMT_R16F},
        {eSurface_RG16F, D3DFMT_G16R16F},        {eSurface_RGBA16F, D3DFMT_A16B16G16R16F},
        {eSurface_R32F, D3DFMT_R32F},            {eSurface_RG32F, D3DFMT_G32R32F},
        {eSurface_RGBA32F, D3DFMT_A32B32G32R32F}, {eSurface_DepthPCF16, D3DFMT_D16},
        {eSurface_Depth16, D3DFMT_D16},          {eSurface_DepthPCF24, D3DFMT_D24X8},
        {eSurface_Depth24, D3DFMT_D24X8},        {eSurface_DepthStencil32, D3DFMT_D24S8},
        {eSurface_DXT1, D3DFMT_DXT1},            {eSurface_DXT3, D3DFMT_DXT3},
        {eSurface_DXT5, D3DFMT_DXT5},            {eSurface_DXT5A, D3DFMT_ATI1},
        {eSurface_DXN, D3DFMT_ATI2},             {128, D3DFMT_X8R8G8B8},
        {eSurface_CTX1, D3DFMT_UNKNOWN},         {eSurface_Unknown, D3DFMT_UNKNOWN},
    };
    for (const auto& [surface, d3d] : kOut)
        EXPECT_EQ(RenderDevice::SurfaceFormatToD3DFormat(surface), d3d) << surface;
}

TEST(RenderDeviceGpuClass, TablesMatchInOrderAndNamesFollowTheRanges)
{
    // The class is process-wide and may have been set elsewhere, so it is put back once the names
    // have been checked.
    const int32_t savedClass = RenderDevice::GetGPUClass();
    RenderDevice::SetGPUClass(0);
    EXPECT_STREQ(RenderDevice::GetGPUClassName(), "UnknownGPU");
    EXPECT_EQ(RenderDevice::ClassifyGPU(nullptr), 0);
    EXPECT_EQ(RenderDevice::ClassifyGPU("Some desktop card"), 0) << "no match keeps the stored id";
    // The earlier row wins: "Adreno 305" comes before "Adreno 30".
    EXPECT_EQ(RenderDevice::ClassifyGPU("Adreno 305"), 4);
    EXPECT_STREQ(RenderDevice::GetGPUClassName(), "Adreno 305");
    // "Adreno 306" has no earlier row that fits and falls to the shorter "Adreno 30", whose own
    // name is then reported.
    EXPECT_EQ(RenderDevice::ClassifyGPU("Adreno 306"), 11);
    EXPECT_STREQ(RenderDevice::GetGPUClassName(), "Adreno 30");
    EXPECT_EQ(RenderDevice::ClassifyGPU("PowerVR SGX 544MP2"), 16);
    // An unknown name must not wipe out the class found before it, so 16 is returned again.
    EXPECT_EQ(RenderDevice::ClassifyGPU("Unknown later"), 16);
    // Specific classes and generic ranges are mixed, and -3 shows that a number below the table
    // reads as unknown.
    const std::pair<int32_t, const char*> kNames[] = {
        {9, "GenericLowEndMobile"},  {14, "GenericMediumMobile"},  {18, "GenericHighEndMobile"},
        {20, "GenericUltraHighEndMobile"}, {21, "UltraHighEndMobile"}, {-3, "UnknownGPU"}, {2, "Tegra 3"},
        {19, "NVIDIA X1"},
    };
    for (const auto& [id, name] : kNames)
    {
        RenderDevice::SetGPUClass(id);
        EXPECT_STREQ(RenderDevice::GetGPUClassName(), name) << id;
    }
    RenderDevice::SetGPUClass(savedClass);
    EXPECT_STREQ(RenderDevice::GetGPUVendorName(), "UnknownVendor");
    EXPECT_EQ(RenderDevice::ClassifyVendor("Qualcomm Technologies"), 7);
    EXPECT_STREQ(RenderDevice::GetGPUVendorName(), "Qualcomm");
    // Both vendor names occur in the text and ARM comes first there, yet the NVIDIA row is reached
    // first in the table.
    EXPECT_EQ(RenderDevice::ClassifyVendor("ARM NVIDIA"), 2) << "the table's order, not the text's";
}

TEST(RenderStateBlockTest, WholeFieldsMergesAndTheLayoutHash)
{
    R3RenderStateBlock block;
    // All three words are cleared by hand, so that the checks below see only the bits they set
    // themselves.
    block.mData[0] = block.mData[1] = block.mData[2] = 0;
    EXPECT_FALSE(block.HasDepthOrStencilFields());
    // Fills the field with ones: 1 for the single-bit field 18 and 255 for the eight-bit field 23
    // further down. Fields 18 and 2 count as depth or stencil state, while 23 does not.
    block.SetFieldAll(18);
    EXPECT_EQ(block.GetField(18), 1u);
    EXPECT_TRUE(block.HasDepthOrStencilFields());
    block.ClearField(18);
    block.SetFieldAll(23);
    EXPECT_EQ(block.GetField(23), 255u);
    EXPECT_FALSE(block.HasDepthOrStencilFields());
    block.SetField(2, 1);
    EXPECT_TRUE(block.HasDepthOrStencilFields());
    // Fields of the mask come from the second block, the rest from the first.
    R3RenderStateBlock first = R3RenderStateBlock::GetDefault();
    R3RenderStateBlock second = first;
    second.SetField(13, 3);
    second.SetField(11, 7);
    R3RenderStateBlock mask;
    mask.mData[0] = mask.mData[1] = mask.mData[2] = 0;
    mask.SetFieldAll(13);
    const R3RenderStateBlock merged = R3RenderStateBlock::Merge(first, second, mask);
    EXPECT_EQ(merged.GetField(13), 3u);
    // The second block holds 7 here, but field 11 is not in the mask, so the first block's default
    // of 1 remains.
    EXPECT_EQ(merged.GetField(11), 1u);
    // FNV-1 over the 29 widths, each as four bytes from the most significant.
    const uint32_t widths[29] = {1, 1, 1, 3, 2, 1, 1, 3, 8, 1, 3, 4, 4, 4, 1, 3, 4, 4, 1, 3, 3, 3, 3, 8, 8, 8, 2, 1, 1};
    // Recomputed here from the written-out widths, so a change to the layout that is not repeated
    // in this table makes the test fail.
    uint32_t expected = 2166136261u;
    for (uint32_t w : widths)
        for (int shift = 24; shift >= 0; shift -= 8)
            expected = (expected * 16777619u) ^ ((w >> shift) & 0xFFu);
    EXPECT_EQ(R3RenderStateBlock::HashLayout(2166136261u), expected);
}
