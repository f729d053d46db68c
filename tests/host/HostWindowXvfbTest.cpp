#include <gtest/gtest.h>

#include <SDL.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/window/SdlWindowBackend.h"

using namespace Host;

#include "support/XvfbRun.h"

// A real X server: the outer test starts this same program under xvfb-run with a marker in
// the environment; the inner test opens an X11 window there and exchanges real events.
namespace
{

constexpr const char* kChildMarker = "ENGINE_TEST_XVFB_CHILD";
constexpr const char* kConfineMarker = "ENGINE_TEST_XVFB_CONFINE_CHILD";

// Pumps until a message with this id arrives or the time runs out; the limit only bounds a
// broken run, the verdict is whether the message came.
template <typename Match>
bool PumpUntil(WindowBackend& backend, Match&& match, std::vector<WindowMessage>& seen, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        WindowMessage message;
        while (backend.PeekMessage(message))
        {
            seen.push_back(message);
            if (match(message))
                return true;
        }
        SDL_Delay(5);
    }
    return false;
}

} // namespace

TEST(HostWindowXvfb, RealX11WindowUnderXvfb)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "HostWindowXvfbInner.*", "leak:libdbus-1.so\n");
}

TEST(HostWindowXvfbInner, OpenShowMovePointerAndClose)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by HostWindowXvfb";
    std::string error;
    std::unique_ptr<SdlWindowBackend> backend = SdlWindowBackend::Create("x11", false, error);
    if (!backend)
        GTEST_SKIP() << "SDL x11 driver could not start: " << error;
    ASSERT_EQ(backend->GetVideoDriver(), "x11");

    WindowCreateParams params;
    params.mTitle = "Game Window";
    params.mWindowRect = WindowRect{30, 30, 830, 480};
    params.mStyle = WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX;
    params.mClassStyle = CS_DBLCLKS;
    const WindowId window = backend->CreateWindow(params);
    ASSERT_NE(window, 0u);
    backend->ShowWindow(window, SW_SHOWNORMAL);
    std::vector<WindowMessage> seen;
    ASSERT_TRUE(PumpUntil(*backend, [](const WindowMessage& m) { return m.mMessage == WM_ACTIVATEAPP; }, seen, 5000));

    WindowRect desktop;
    backend->GetDesktopRect(desktop);
    EXPECT_EQ(desktop, (WindowRect{0, 0, 1024, 768}));

    // A warp of the pointer into the client area comes back from the server as a move, and
    // not as raw motion of a device.
    backend->RegisterRawMouse(true);
    WindowPoint target{100, 60};
    ASSERT_TRUE(backend->ClientToScreen(window, target));
    backend->SetCursorPos(target.x, target.y);
    seen.clear();
    const auto atTarget = [](const WindowMessage& m) {
        return m.mMessage == WM_MOUSEMOVE && m.mLParam == MakeLParam(100, 60);
    };
    EXPECT_TRUE(PumpUntil(*backend, atTarget, seen, 5000));
    // A raw report of the same event would be queued right behind its move.
    WindowMessage next;
    if (backend->PeekMessage(next))
    {
        EXPECT_NE(next.mMessage, WM_INPUT) << "the warp was reported as device motion";
    }
    WindowPoint screen;
    backend->GetCursorPos(screen);
    EXPECT_EQ(screen, target);

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(backend->GetNativeHandle(window)));
    SDL_PushEvent(&close);
    seen.clear();
    ASSERT_TRUE(PumpUntil(*backend, [](const WindowMessage& m) { return m.mMessage == WM_CLOSE; }, seen, 5000));
    backend->DispatchMessage(seen.back());
    EXPECT_FALSE(backend->IsWindow(window));
}

// Confining the pointer to a rectangle it is outside of brings it in at once, as the window
// system's confinement does: the pointer read right after is inside, on the X server too.
TEST(HostWindowXvfb, ConfiningThePointerUnderXvfb)
{
    RUN_INNER_UNDER_XVFB(kConfineMarker, "HostWindowConfineXvfbInner.*", "leak:libdbus-1.so\n");
}

TEST(HostWindowConfineXvfbInner, ConfiningThePointerBringsItInside)
{
    if (!std::getenv(kConfineMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by HostWindowXvfb";
    std::string error;
    std::unique_ptr<SdlWindowBackend> backend = SdlWindowBackend::Create("x11", false, error);
    if (!backend)
        GTEST_SKIP() << "SDL x11 driver could not start: " << error;

    WindowCreateParams params;
    params.mTitle = "Game Window";
    params.mWindowRect = WindowRect{30, 30, 830, 480};
    params.mStyle = WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX;
    const WindowId window = backend->CreateWindow(params);
    ASSERT_NE(window, 0u);
    backend->ShowWindow(window, SW_SHOWNORMAL);
    std::vector<WindowMessage> seen;
    ASSERT_TRUE(PumpUntil(*backend, [](const WindowMessage& m) { return m.mMessage == WM_ACTIVATEAPP; }, seen, 5000));

    WindowPoint outside{5, 5};
    ASSERT_TRUE(backend->ClientToScreen(window, outside));
    backend->SetCursorPos(outside.x, outside.y);
    WindowPoint corner{100, 100};
    ASSERT_TRUE(backend->ClientToScreen(window, corner));
    const WindowRect clip{corner.x, corner.y, corner.x + 200, corner.y + 100};
    ASSERT_TRUE(backend->ClipCursor(&clip));
    WindowPoint now;
    ASSERT_TRUE(backend->GetCursorPos(now));
    EXPECT_GE(now.x, clip.left);
    EXPECT_LT(now.x, clip.right);
    EXPECT_GE(now.y, clip.top);
    EXPECT_LT(now.y, clip.bottom);
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    EXPECT_EQ((WindowPoint{x, y}), now) << "the X server's pointer";
    backend->ClipCursor(nullptr);
}
