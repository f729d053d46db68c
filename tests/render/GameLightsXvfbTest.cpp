// The game's own path draws what the scene's lights, shadows and text ask for: the real
// executable runs the built sample data (default project settings, the scene opened by the boot
// script's SceneOpen) in a window under xvfb-run. The boot script of a copy of the data stages
// each change and tells the test when its frame is on screen (a file "<step>.ready"); the test
// takes the window's picture, answers with "<step>.done" and measures: the box's lit and unlit
// faces differ, its shadow darkens the floor, a red sun, the sun turned off (its light "sunlight"
// and its shadow light "sun" together) and a new green light each change the picture where they
// should, the caption's text draws and its measures are not zero, and a text agent made by script
// draws once the script gives it a font.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

// Display and Window below; X11 also makes the build compile this file on its own.
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/PictureCompare.h"
#include "support/XlibClient.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kGameLightsMarker = "ENGINE_TEST_GAME_LIGHTS_XVFB_CHILD";

// The steps the boot script stages, in order; the test takes one picture of each.
const char* const kGameLightsSteps[] = {"lit", "red", "off", "green", "label"};

// Stages the sample as the game's boot script would, then changes it one step at a time; each
// step is shown for a few frames before the script says it is ready and waits for the test.
const char* const kGameLightsBoot = R"lua(
local function wait(frames)
  for i = 1, frames do
    WaitForNextFrame()
  end
end
local function exists(path)
  local f = io.open(path, "r")
  if f then
    f:close()
    return true
  end
  return false
end
local function step(name)
  wait(4)
  local f = io.open(name .. ".ready", "w")
  f:write("ready")
  f:close()
  while not exists(name .. ".done") do
    WaitForNextFrame()
  end
end
local function show(text)
  io.write(text, "\n")
  io.flush()
end
sceneOpen = false
function sample()
  sceneOpen = true
end
SceneOpen("sample")
ThreadStart(function()
  while not sceneOpen do
    WaitForNextFrame()
  end
  wait(2)
  TextSetFont("caption", "default.font")
  TextSet("caption", "Guide: Welcome to the sample.")
  TextSetColor("caption", Color(1, 1, 0.2, 1))
  TextSetScale("caption", 2)
  TextEnableBackground("caption", true)
  TextSetBackgroundColor("caption", Color(1, 0, 1, 1))
  wait(2)
  local low, high = TextGetExtents("caption")
  show(string.format("Lights test: caption %.3f %.3f %.3f %.3f,%.3f %.3f,%.3f", TextGetWidth("caption"),
                     TextGetHeight("caption"), TextGetLineHeight("caption"), low.x, low.y, high.x, high.y))
  -- The sun is two lights: "sunlight" lights, "sun" casts the shadows.
  local function sun(key, value)
    AgentSetProperty("sunlight", key, value)
    AgentSetProperty("sun", key, value)
  end
  step("lit")
  sun("Light Color", Color(1, 0, 0, 1))
  step("red")
  sun("Light Turned On", false)
  step("off")
  sun("Light Turned On", true)
  sun("Light Color", Color(1, 1, 1, 1))
  AgentCreate("lamp", "module_light.prop", Vector(0.8, 1.2, -1.2))
  wait(1)
  AgentSetProperty("lamp", "Light Color", Color(0, 1, 0, 1))
  AgentSetProperty("lamp", "Light Intensity", 3)
  AgentSetProperty("lamp", "Light Max Distance", 4)
  step("green")
  AgentCreate("label", "module_text.prop", Vector(-2, 0.5, 0))
  TextSetFont("label", "default.font")
  wait(1)
  TextSet("label", "Made by script")
  TextSetScale("label", 2)
  step("label")
  show("Lights test: done")
  EngineQuit()
end)
)lua";

std::string GameLightsRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The window's pixels as a picture (empty while the window is not viewable).
testpicture::Picture Grab(XlibClient& x, Display* display, Window window)
{
    testpicture::Picture picture;
    if (!x.Grab(display, window, picture.mWidth, picture.mHeight, picture.mRgb))
        return testpicture::Picture();
    return picture;
}

// Mean colour of a rectangle given in fractions of the picture.
struct GameLightsColour
{
    double r = 0, g = 0, b = 0;
    double Brightness() const { return (r + g + b) / 3.0; }
};

GameLightsColour MeanOf(const testpicture::Picture& p, double x0, double y0, double x1, double y1)
{
    GameLightsColour sum;
    int count = 0;
    for (int y = static_cast<int>(y0 * p.mHeight); y < static_cast<int>(y1 * p.mHeight); ++y)
        for (int x = static_cast<int>(x0 * p.mWidth); x < static_cast<int>(x1 * p.mWidth); ++x)
        {
            const uint8_t* px = &p.mRgb[static_cast<size_t>((y * p.mWidth + x) * 3)];
            sum.r += px[0];
            sum.g += px[1];
            sum.b += px[2];
            ++count;
        }
    if (count > 0)
    {
        sum.r /= count;
        sum.g /= count;
        sum.b /= count;
    }
    return sum;
}

// How many pixels of a rectangle differ between two pictures by more than a little.
int ChangedPixels(const testpicture::Picture& a, const testpicture::Picture& b, double x0, double y0, double x1, double y1)
{
    int changed = 0;
    if (a.mWidth != b.mWidth || a.mHeight != b.mHeight)
        return -1;
    for (int y = static_cast<int>(y0 * a.mHeight); y < static_cast<int>(y1 * a.mHeight); ++y)
        for (int x = static_cast<int>(x0 * a.mWidth); x < static_cast<int>(x1 * a.mWidth); ++x)
        {
            const size_t at = static_cast<size_t>((y * a.mWidth + x) * 3);
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(a.mRgb[at + c]) - int(b.mRgb[at + c])));
            changed += most > 12 ? 1 : 0;
        }
    return changed;
}
} // namespace

TEST(GameLightsXvfb, TheGamesOwnPathDrawsLightsShadowsAndText)
{
    RUN_INNER_UNDER_XVFB(kGameLightsMarker, "GameLightsXvfbInner.*", "leak:libdbus-1.so\nleak:libX11.so\n");
}

TEST(GameLightsXvfbInner, StagedSteps)
{
    if (!std::getenv(kGameLightsMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by GameLightsXvfb";
    const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
    const std::string encipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
    if (access(binary.c_str(), X_OK) != 0 || access(encipher.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no engine executable";
    XlibClient x;
    if (!x.Load())
        GTEST_SKIP() << "no X client library";
    Display* display = x.OpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no X display";

    // A copy of the built data with this test's boot script.
    char scratch[] = "/tmp/engine-lights-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string folder(scratch);
    const std::string game = folder + "/game";
    ASSERT_EQ(std::system(("cp -r '" + data + "' '" + game + "'").c_str()), 0);
    {
        std::ofstream boot(folder + "/boot.lua", std::ios::binary);
        boot << kGameLightsBoot;
    }
    ASSERT_EQ(std::system(("'" + encipher + "' '" + folder + "/boot.lua' '" + game + "/_boot.lua'").c_str()), 0);
    const std::string out = folder + "/out.txt";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(125);
        setenv("KESTRUNE_DOCUMENTS_DIR", folder.c_str(), 1);
        setenv("KESTRUNE_CONFIG_DIR", folder.c_str(), 1);
        setenv("KESTRUNE_RUNTIME_DIR", folder.c_str(), 1);
        setenv("KESTRUNE_REGISTRY_FILE", (folder + "/registry").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("ENGINE_GAME_DATA", game.c_str(), 1);
        unsetenv("ENGINE_HEADLESS");
        unsetenv("ENGINE_FRAME_LIMIT");
        // The boot script's step files go to the working folder.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        FILE* log = std::freopen(out.c_str(), "w", stdout);
        if (log)
            dup2(fileno(log), 2);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct ChildGuard
    {
        pid_t pid;
        bool reaped = false;
        ~ChildGuard()
        {
            if (!reaped)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } guard{child};

    // Each step: wait for the script, take the window's picture, let the script go on. The
    // limits only bound a broken run on a loaded machine.
    std::map<std::string, testpicture::Picture> pictures;
    const std::string artefacts = std::string(ENGINE_BINARY_DIR) + "/artefacts";
    std::system(("mkdir -p '" + artefacts + "'").c_str());
    for (const char* step : kGameLightsSteps)
    {
        const std::string ready = folder + "/" + step + ".ready";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline &&
               waitpid(child, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "step " << step << " never came\n" << GameLightsRead(out);
        const Window window = x.FindByTitle(display, x.RootOf(display), "Kestrune Games");
        ASSERT_NE(window, 0u);
        testpicture::Picture picture = Grab(x, display, window);
        ASSERT_GT(picture.mWidth, 0) << step;
        testpicture::WritePng(artefacts + "/game_lights_" + step + ".png", picture);
        pictures[step] = std::move(picture);
        std::ofstream(folder + "/" + step + ".done") << "done";
    }
    int status = -1;
    const auto exitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < exitDeadline)
    {
        if (waitpid(child, &status, WNOHANG) == child)
            ended = guard.reaped = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    x.CloseDisplay(display);
    const std::string text = GameLightsRead(out);
    EXPECT_TRUE(ended) << text;

    // The caption's measures, a frame after its text was set.
    const size_t at = text.find("Lights test: caption ");
    ASSERT_NE(at, std::string::npos) << text;
    float width = 0, height = 0, line = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "Lights test: caption %f %f %f %f,%f %f,%f", &width, &height, &line, &x0,
                          &y0, &x1, &y1),
              7);
    EXPECT_GT(width, 0.0f);
    EXPECT_GT(height, 0.0f);
    EXPECT_GT(line, 0.0f);
    // The caption is the older text object, which keeps no extents.
    EXPECT_EQ(x1 - x0, 0.0f);
    EXPECT_EQ(y1 - y0, 0.0f);

    // Places in the 800 x 450 picture, as fractions: the box's face on the right (lit by the
    // sun), its face on the left (turned from it), the floor in the box's shadow and the
    // lit floor on either side, the caption's panel above.
    const testpicture::Picture& lit = pictures["lit"];
    ASSERT_EQ(lit.mWidth, 800);
    ASSERT_EQ(lit.mHeight, 450);
    const auto front = [](const testpicture::Picture& p) { return MeanOf(p, 0.65, 0.478, 0.75, 0.656); };
    const auto turned = [](const testpicture::Picture& p) { return MeanOf(p, 0.6, 0.489, 0.631, 0.689); };
    const auto shadow = [](const testpicture::Picture& p) { return MeanOf(p, 0.5875, 0.76, 0.7, 0.809); };
    const auto floorLeft = [](const testpicture::Picture& p) { return MeanOf(p, 0.0875, 0.822, 0.3375, 0.911); };
    const auto floorRight = [](const testpicture::Picture& p) { return MeanOf(p, 0.75, 0.86, 0.95, 0.949); };
    EXPECT_GT(front(lit).Brightness(), turned(lit).Brightness() + 30.0) << "the box's faces are lit alike";
    EXPECT_GT(floorLeft(lit).Brightness(), 40.0) << "the floor is not lit";
    EXPECT_LT(shadow(lit).Brightness(), 0.5 * floorLeft(lit).Brightness()) << "no shadow under the box";
    EXPECT_LT(shadow(lit).Brightness(), 0.5 * floorRight(lit).Brightness()) << "no shadow under the box";
    // The caption: its magenta panel with the text's yellow on it.
    int panel = 0, letters = 0;
    for (int y = int(0.256 * 450); y < int(0.311 * 450); ++y)
        for (int x = int(0.175 * 800); x < int(0.825 * 800); ++x)
        {
            const uint8_t* px = &lit.mRgb[static_cast<size_t>((y * 800 + x) * 3)];
            panel += px[0] > 180 && px[1] < 80 && px[2] > 180 ? 1 : 0;
            letters += px[0] > 180 && px[1] > 180 && px[2] < 120 ? 1 : 0;
        }
    EXPECT_GT(panel, 4000) << "no caption panel";
    EXPECT_GT(letters, 400) << "no caption text";

    // The sun turned off: its light and its shadow go; the scene's faint ambient is left, the
    // light the face turned from the sun held in its shadow.
    const testpicture::Picture& off = pictures["off"];
    EXPECT_GT(floorLeft(off).Brightness(), 5.0) << "the ambient goes with the sun";
    EXPECT_LT(floorLeft(off).Brightness(), 20.0);
    EXPECT_NEAR(front(off).Brightness(), turned(lit).Brightness(), 4.0) << "the ambient alone lights the box";
    EXPECT_GT(ChangedPixels(lit, off, 0, 0.5, 1, 1), 50000);
    // A red sun: the lit places keep their red and lose the rest, the green and blue of the
    // ambient alone; the caption keeps its own.
    const testpicture::Picture& red = pictures["red"];
    EXPECT_NEAR(floorLeft(red).r, floorLeft(lit).r, 8.0);
    EXPECT_NEAR(floorLeft(red).g, floorLeft(off).g, 3.0);
    EXPECT_NEAR(floorLeft(red).b, floorLeft(off).b, 3.0);
    EXPECT_NEAR(front(red).g, front(off).g, 3.0);
    // The sun back and a green lamp made by script beside the box: green joins the box's faces and
    // the floor on both sides of it.
    const testpicture::Picture& green = pictures["green"];
    EXPECT_NEAR(front(green).r, front(lit).r, 8.0);
    EXPECT_GT(front(green).g, front(lit).g + 20.0);
    // The turned face lies in the sun's shadow, whose draw darkens the lamp's green there too.
    EXPECT_GT(turned(green).g, turned(lit).g + 10.0);
    EXPECT_GT(floorLeft(green).g, floorLeft(lit).g + 30.0);
    EXPECT_GT(floorRight(green).g, floorRight(lit).g + 30.0);
    // The text agent made by script draws with the font the script gave it where nothing was.
    EXPECT_GT(ChangedPixels(green, pictures["label"], 0, 0, 1, 1), 500) << "the label made by script draws nothing";
    std::system(("rm -rf '" + folder + "'").c_str());
}
