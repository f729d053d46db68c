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

// A real X server: the outer test starts this same program under xvfb-run with a marker in
// the environment; the inner test opens an X11 window there and exchanges real events.
namespace
{

constexpr const char* kChildMarker = "ENGINE_TEST_XVFB_CHILD";

bool HaveXvfbRun()
{
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

std::string SelfPath()
{
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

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
    if (std::getenv(kChildMarker))
        GTEST_SKIP() << "this is the inner run";
    if (!HaveXvfbRun())
        GTEST_SKIP() << "xvfb-run is not installed";
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    // The X11 driver's session-bus client keeps a buffer to the end; that is not ours to find.
    const std::string suppressions = std::string(ENGINE_BINARY_DIR) + "/xvfb-child-lsan.supp";
    if (FILE* file = std::fopen(suppressions.c_str(), "w"))
    {
        std::fputs("leak:libdbus-1.so\n", file);
        std::fclose(file);
    }
    const std::string command = "LSAN_OPTIONS=suppressions='" + suppressions + "':print_suppressions=0 " +
                                std::string(kChildMarker) + "=1 xvfb-run -a -s '-screen 0 1024x768x24' '" + self +
                                "' --gtest_filter=HostWindowXvfbInner.* 2>&1";
    std::string output;
    int status = -1;
    // Servers started side by side can race for a display number; the program never ran
    // then, so another try is fair.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        output.clear();
        std::array<char, 512> buffer{};
        while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe))
            output += buffer.data();
        status = pclose(pipe);
        if (output.find("[==========]") != std::string::npos)
            break;
    }
    if (output.find("[==========]") == std::string::npos)
        GTEST_SKIP() << "no X server could be started:\n" << output;
    if (status == 0 && output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "the X server run could not take place:\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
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
