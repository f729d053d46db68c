#include "EngineTestPaths.h"
#include <gtest/gtest.h>

// Display and Window below; X11 also makes the build compile this file on its own.
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/XlibClient.h"
#include "support/XvfbRun.h"

// The real executable in a real window: the outer tests start this program under xvfb-run with
// a marker in the environment; the inner tests start the engine there on a game of their own,
// find its window and act on it as a window manager and a player would.
namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_GAME_WINDOW_XVFB_CHILD";
constexpr const char* kPointerMarker = "ENGINE_TEST_GAME_WINDOW_POINTER_XVFB_CHILD";

std::string ReadFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A binary PPM of the window's pixels.
bool SaveScreenshot(XlibClient& x, Display* display, Window window, const std::string& path, int& width, int& height)
{
    std::vector<uint8_t> rgb;
    if (!x.Grab(display, window, width, height, rgb))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    return true;
}

// The engine run by an inner test: a copy of the executable and a game folder in a scratch
// folder, the engine started there with its output in a file, and, on the way out, the engine
// ended if it still runs. The game is the sample's resource description alone, or the whole
// sample's data (linked), with the test's boot script enciphered as the build enciphers the
// sample's.
struct EngineInAWindow
{
    std::string mFolder;
    std::string mOut;
    pid_t mChild = -1;
    bool mReaped = false;

    ~EngineInAWindow()
    {
        if (mChild > 0 && !mReaped)
        {
            kill(mChild, SIGKILL);
            waitpid(mChild, nullptr, 0);
        }
    }

    // Empty when the game is made; otherwise why the test cannot run here.
    std::string MakeGame(const std::string& bootScript, bool withSampleData = false)
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        if (access(binary.c_str(), X_OK) != 0)
            return "no engine executable";
        const std::string encipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
        const std::string resources = std::string(ENGINE_BINARY_DIR) + "/sample-data/_resdesc_sample.lua";
        if (access(encipher.c_str(), X_OK) != 0 || access(resources.c_str(), R_OK) != 0)
            return "no script tool or sample data";
        char folder[] = "/tmp/engine-xvfb-XXXXXX";
        if (!mkdtemp(folder))
            return "no scratch folder";
        mFolder = folder;
        const std::string game = mFolder + "/game";
        const std::string boot = mFolder + "/boot.lua";
        if (FILE* f = std::fopen(boot.c_str(), "w"))
        {
            std::fputs(bootScript.c_str(), f);
            std::fclose(f);
        }
        const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        // The sample's own boot script is a link into the build: it goes before the test's is written.
        const std::string content = withSampleData ? "cp -rs '" + data + "/.' '" + game + "/' && rm -f '" + game +
                                                         "/_boot.lua'"
                                                   : "cp '" + resources + "' '" + game + "/'";
        if (std::system(("cp '" + binary + "' '" + mFolder + "/GameEngineXvfb' && mkdir -p '" + game + "' && " +
                         content + " && '" + encipher + "' '" + boot + "' '" + game + "/_boot.lua' >/dev/null")
                            .c_str()) != 0)
            return "the game folder could not be made";
        mOut = mFolder + "/out.txt";
        return std::string();
    }

    bool Start()
    {
        const std::string copy = mFolder + "/GameEngineXvfb";
        const std::string game = mFolder + "/game";
        mChild = fork();
        if (mChild < 0)
            return false;
        if (mChild == 0)
        {
            // An X error ends this test process at once: the engine must not outlive it, holding
            // whatever descriptors it inherited.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1)
                _exit(125);
            // The engine's own folders go to the scratch folder; SDL draws on this X server.
            setenv("KESTRUNE_DOCUMENTS_DIR", mFolder.c_str(), 1);
            setenv("KESTRUNE_CONFIG_DIR", mFolder.c_str(), 1);
            setenv("KESTRUNE_RUNTIME_DIR", mFolder.c_str(), 1);
            setenv("KESTRUNE_REGISTRY_FILE", (mFolder + "/registry").c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("ENGINE_GAME_DATA", game.c_str(), 1);
            unsetenv("ENGINE_HEADLESS");
            unsetenv("ENGINE_FRAME_LIMIT");
            if (chdir(mFolder.c_str()) != 0)
                _exit(126);
            FILE* log = std::freopen(mOut.c_str(), "w", stdout);
            if (log)
                dup2(fileno(log), 2);
            execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return true;
    }

    // The window appears once the engine has initialised; the limit only bounds a broken run.
    Window FindWindow(XlibClient& x, Display* display)
    {
        Window window = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!window && std::chrono::steady_clock::now() < deadline)
        {
            window = x.FindByTitle(display, x.RootOf(display), "Kestrune Games");
            if (!window)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return window;
    }

    // Waits until the engine's output holds what the test looks for; the limit only bounds a
    // broken run (a loaded machine may take many seconds).
    bool WaitForOutput(const std::function<bool(const std::string&)>& done, int seconds = 60)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (done(ReadFile(mOut)))
                return true;
            if (mChild > 0 && !mReaped && waitpid(mChild, &mStatus, WNOHANG) == mChild)
            {
                mReaped = true;
                return done(ReadFile(mOut));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Asks the window to close as a window manager does; true when the engine then ended by itself.
    bool CloseAndWait(XlibClient& x, Display* display, Window window)
    {
        if (!mReaped)
            x.SendClose(display, window);
        const auto exitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!mReaped && std::chrono::steady_clock::now() < exitDeadline)
        {
            if (waitpid(mChild, &mStatus, WNOHANG) == mChild)
                mReaped = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (mReaped)
            return true;
        kill(mChild, SIGKILL);
        waitpid(mChild, &mStatus, 0);
        mReaped = true;
        return false;
    }

    int ExitStatus() const { return mStatus; }
    std::string Output() const { return ReadFile(mOut); }
    void RemoveFolder() { std::system(("rm -rf '" + mFolder + "'").c_str()); }

    int mStatus = -1;
};
} // namespace

// Under the thread sanitizer the engine's first frame takes longer than its window takes to reach
// its size, so the close this test sends arrives before any frame was presented, and the engine
// rightly reports such a run as failed. The window run is checked in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFirstFrameOutlastsTheWindow = true;
#else
constexpr bool kFirstFrameOutlastsTheWindow = false;
#endif

TEST(GameWindowXvfb, RealExecutableInAnXWindow)
{
    if (kFirstFrameOutlastsTheWindow)
        GTEST_SKIP() << "the thread sanitizer's first frame outlasts the window's start: the close would come first";
    RUN_INNER_UNDER_XVFB(kChildMarker, "GameWindowXvfbInner.*", "leak:libdbus-1.so\nleak:libX11.so\n");
}

TEST(GameWindowXvfbInner, StartShowScreenshotAndClose)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by GameWindowXvfb";
    XlibClient x;
    if (!x.Load())
        GTEST_SKIP() << "no X client library";
    Display* display = x.OpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no X display";

    // A game that idles until its window is closed: the sample's resource description and a
    // boot script that says when frames have been presented at the window's own size. A close
    // that came before any frame was presented would rightly end the run as a failure, and a
    // loaded machine may show the window at that size before its first frame.
    EngineInAWindow engine;
    const std::string missing = engine.MakeGame(R"lua(
local io = rawget(_G, "io")
ThreadStart(function()
  local frames = 0
  while true do
    WaitForNextFrame()
    frames = frames + 1
    local size = RenderGetDeviceResolution()
    if size.x == 800 and size.y == 450 and frames > 3 then
      if io then io.write("Window test: presented\n") io.flush() else Print("Window test: presented") end
      return
    end
  end
end)
)lua");
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(engine.Start());
    const Window window = engine.FindWindow(x, display);
    ASSERT_NE(window, 0u) << engine.Output();
    ASSERT_TRUE(engine.WaitForOutput(
        [](const std::string& text) { return text.find("Window test: presented") != std::string::npos; }))
        << engine.Output();

    // A picture of the window as an artefact of the run.
    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts";
    std::system(("mkdir -p '" + artefacts + "'").c_str());
    int width = 0, height = 0;
    bool saved = false;
    // Without a saved window mode the device starts full screen and the window turns windowed
    // (800 x 450) at the third frame: the picture is taken once it has.
    // The limit only bounds a broken run: a loaded machine may take many seconds.
    const auto pictureDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(saved && width == 800 && height == 450) && std::chrono::steady_clock::now() < pictureDeadline)
    {
        saved = SaveScreenshot(x, display, window, artefacts + "/game-window.ppm", width, height);
        if (!saved || width != 800 || height != 450)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(saved) << "the window was never viewable";
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 450);

    const bool ended = engine.CloseAndWait(x, display, window);
    x.CloseDisplay(display);
    const std::string text = engine.Output();
    ASSERT_TRUE(ended) << "the engine did not end after the close\n" << text;
    ASSERT_TRUE(WIFEXITED(engine.ExitStatus())) << text;
    EXPECT_EQ(WEXITSTATUS(engine.ExitStatus()), 0) << text;
    EXPECT_NE(text.find("exit code 0"), std::string::npos) << text;
    engine.RemoveFolder();
}

namespace
{
// The pointer test's game: the sample scene, its input mapper with a left press and a left
// release that print the event's place and agent and the agent under cursor 0, and a line once
// the window has its size and the hero and an empty piece of floor are where a click meets them.
const char kPointerBoot[] = R"lua(
local io = rawget(_G, "io")
local function show(text)
  if io then io.write(text, "\n") io.flush() else Print(text) end
end
local function name(agent)
  return agent and AgentGetName(agent) or ""
end
local function report(kind, event)
  show(string.format("Pointer test: %s at %.4f %.4f agent '%s' cursor '%s'", kind, event.x, event.y,
                     event.agentName or "", name(CursorGetAgent(0))))
end
function SampleClick(event) report("press", event) end
function SampleRelease(event) report("release", event) end
function PointerSceneOpen() opened = true end
SceneOpen("sample", "PointerSceneOpen")
ThreadStart(function()
  while not opened do WaitForNextFrame() end
  InputMapperActivate("sample.imap")
  InputMapperAddEvent("sample.imap", 816, 1, "SampleRelease")
  local camera = SceneGetCamera("sample")
  local frames = 0
  while true do
    WaitForNextFrame()
    frames = frames + 1
    local size = RenderGetDeviceResolution()
    -- The hero's selection box stands half a metre up from its feet.
    local feet = AgentGetWorldPos("hero")
    local hero = CameraGetScreenPosFromWorldPos(camera, Vector(feet.x, feet.y + 0.25, feet.z))
    local floor = CameraGetScreenPosFromWorldPos(camera, Vector(-1.6, 0, 1.2))
    local onHero = name(AgentAtScreenPos(Vector(hero.x, hero.y, 0)))
    local onFloor = name(AgentAtScreenPos(Vector(floor.x, floor.y, 0)))
    if size.x == 800 and size.y == 450 and onHero == "hero" and onFloor == "" and frames > 10 then
      show(string.format("Pointer test: ready, hero at %.4f %.4f, floor at %.4f %.4f", hero.x, hero.y, floor.x, floor.y))
      return
    end
    if frames % 60 == 0 then
      show(string.format("Pointer test: not ready at %dx%d, '%s' at the hero's place, '%s' on the floor", size.x,
                         size.y, onHero, onFloor))
    end
  end
end)
)lua";

struct PointerEvent
{
    std::string mKind;
    double mX = 0;
    double mY = 0;
    std::string mAgent;
    std::string mCursorAgent;
};

// The text between the quotes that follow the label, or false when the line has none.
bool Quoted(const std::string& line, const char* label, std::string& out)
{
    const size_t at = line.find(label);
    if (at == std::string::npos)
        return false;
    const size_t open = at + std::strlen(label);
    const size_t close = line.find('\'', open);
    if (close == std::string::npos)
        return false;
    out = line.substr(open, close - open);
    return true;
}

std::vector<PointerEvent> PointerEvents(const std::string& text)
{
    std::vector<PointerEvent> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        char kind[16] = {};
        PointerEvent e;
        if (std::sscanf(line.c_str(), "Pointer test: %15s at %lf %lf", kind, &e.mX, &e.mY) != 3 ||
            !Quoted(line, " agent '", e.mAgent) || !Quoted(line, " cursor '", e.mCursorAgent))
            continue;
        e.mKind = kind;
        events.push_back(e);
    }
    return events;
}
} // namespace

// A player's clicks in a real window: the pointer moves onto the hero and clicks, then onto an
// empty piece of floor and clicks, each as the X server's own pointer events. Every press and
// release reaches the game's input mapper with the place of that click and the agent there
// (the hero, then none), as the agent under cursor 0 in the same callback is.
TEST(GameWindowXvfb, PointerEventsCarryTheirOwnPlaceAndAgent)
{
    if (kFirstFrameOutlastsTheWindow)
        GTEST_SKIP() << "the thread sanitizer's first frame outlasts the window's start: the close would come first";
    RUN_INNER_UNDER_XVFB(kPointerMarker, "GameWindowPointerXvfbInner.*", "leak:libdbus-1.so\nleak:libX11.so\n");
}

TEST(GameWindowPointerXvfbInner, MoveAndClickOnTwoPlacesInTurn)
{
    if (!std::getenv(kPointerMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by GameWindowXvfb";
    XlibClient x;
    if (!x.Load())
        GTEST_SKIP() << "no X client library";
    Display* display = x.OpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no X display";
    if (!x.LoadTestInput(display))
        GTEST_SKIP() << "no test input on this X server";

    EngineInAWindow engine;
    const std::string missing = engine.MakeGame(kPointerBoot, true);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(engine.Start());
    const Window window = engine.FindWindow(x, display);
    ASSERT_NE(window, 0u) << engine.Output();

    double hero[2] = {};
    double floor[2] = {};
    const bool ready = engine.WaitForOutput([&](const std::string& text) {
        const size_t at = text.find("Pointer test: ready, ");
        return at != std::string::npos &&
               std::sscanf(text.c_str() + at, "Pointer test: ready, hero at %lf %lf, floor at %lf %lf", &hero[0],
                           &hero[1], &floor[0], &floor[1]) == 4;
    });
    ASSERT_TRUE(ready) << engine.Output();

    XWindowAttributes attributes{};
    ASSERT_TRUE(x.GetWindowAttributes(display, window, &attributes));
    ASSERT_EQ(attributes.width, 800);
    ASSERT_EQ(attributes.height, 450);
    const auto screenPlace = [&](double u, double v, int& sx, int& sy) {
        return x.ToScreen(display, window, static_cast<int>(std::lround(u * attributes.width)),
                          static_cast<int>(std::lround(v * attributes.height)), sx, sy);
    };

    // The pointer rests in a corner of the window for a while, as a player's does between clicks.
    int sx = 0, sy = 0;
    ASSERT_TRUE(screenPlace(0.02, 0.02, sx, sy));
    x.MoveTo(display, sx, sy);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const struct
    {
        const char* mLabel;
        const double* mPlace;
        const char* mAgent;
    } clicks[] = {{"the hero", hero, "hero"}, {"the floor", floor, ""}};
    size_t expected = 0;
    for (const auto& click : clicks)
    {
        ASSERT_TRUE(screenPlace(click.mPlace[0], click.mPlace[1], sx, sy));
        x.MoveAndClick(display, sx, sy);
        expected += 2;
        ASSERT_TRUE(engine.WaitForOutput(
            [&](const std::string& text) { return PointerEvents(text).size() >= expected; }, 30))
            << "no press and release for the click on " << click.mLabel << "\n"
            << engine.Output();
        const std::vector<PointerEvent> events = PointerEvents(engine.Output());
        // One pixel of the window either way: the places are rounded to pixels on the way.
        const double slackX = 1.5 / attributes.width;
        const double slackY = 1.5 / attributes.height;
        for (size_t i = expected - 2; i < expected; ++i)
        {
            const PointerEvent& e = events[i];
            EXPECT_EQ(e.mKind, i + 2 == expected ? "press" : "release") << click.mLabel;
            EXPECT_NEAR(e.mX, click.mPlace[0], slackX) << e.mKind << " on " << click.mLabel;
            EXPECT_NEAR(e.mY, click.mPlace[1], slackY) << e.mKind << " on " << click.mLabel;
            EXPECT_EQ(e.mAgent, click.mAgent) << e.mKind << " on " << click.mLabel;
            EXPECT_EQ(e.mCursorAgent, click.mAgent) << e.mKind << " on " << click.mLabel << ": cursor 0";
        }
    }

    const bool ended = engine.CloseAndWait(x, display, window);
    x.CloseDisplay(display);
    const std::string text = engine.Output();
    ASSERT_TRUE(ended) << "the engine did not end after the close\n" << text;
    EXPECT_TRUE(WIFEXITED(engine.ExitStatus()) && WEXITSTATUS(engine.ExitStatus()) == 0) << text;
    engine.RemoveFolder();
}
