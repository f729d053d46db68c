// The real executable on the built sample data, in a 1280x720 window on an X server of its own
// (Xvfb, the software OpenGL driver), run by a small boot script of the test's that opens the
// sample scene, takes a picture with ScreenShot and quits: the run ends well, frames reach the
// window at the display's rate and the picture is the scene, not black. Without a display the
// run is headless and ends well; when the X server goes away the run ends through its shutdown.
#include "support/RunOutput.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"

extern char** environ;

namespace
{
using HostTest::ScratchFolder;

// An 8-bit RGB picture as the engine's ScreenShot writes it (rows without a filter).
struct ShotPicture
{
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    std::vector<uint8_t> mRgb;
};

uint32_t BigEndianAt(const std::string& bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

bool ReadShot(const std::string& path, ShotPicture& picture)
{
    const std::string file = RunOutput::ReadWholeFile(path);
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return false;
    std::string packed;
    bool rgb = false;
    for (size_t at = 8; at + 12 <= file.size();)
    {
        const uint32_t length = BigEndianAt(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size())
            return false;
        if (type == "IHDR")
        {
            picture.mWidth = BigEndianAt(file, at + 8);
            picture.mHeight = BigEndianAt(file, at + 12);
            rgb = file[at + 16] == 8 && file[at + 17] == 2;
        }
        else if (type == "IDAT")
            packed += file.substr(at + 8, length);
        at += 12 + length;
    }
    if (!rgb || picture.mWidth == 0 || picture.mHeight == 0 || picture.mWidth > 8192 || picture.mHeight > 8192)
        return false;
    const size_t row = static_cast<size_t>(picture.mWidth) * 3 + 1;
    std::vector<uint8_t> raw(row * picture.mHeight);
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())) != Z_OK ||
        size != raw.size())
        return false;
    for (uint32_t y = 0; y < picture.mHeight; ++y)
    {
        if (raw[y * row] != 0)
            return false;
        picture.mRgb.insert(picture.mRgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                            raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    return true;
}

// The numbers of the closing line: frames, frames presented (-1 when the line has none), game
// seconds; false without a closing line.
bool ReadClosingLine(const std::string& output, int& frames, int& presented, double& seconds)
{
    const size_t line = output.rfind("GameEngine: ");
    if (line == std::string::npos)
        return false;
    const size_t framesAt = output.find(" frame(s)", line);
    if (framesAt == std::string::npos)
        return false;
    size_t start = output.rfind(", ", framesAt);
    frames = std::atoi(output.c_str() + start + 2);
    presented = -1;
    const size_t presentedAt = output.find(" presented", framesAt);
    const size_t livesAt = output.find(" engine life(s)", framesAt);
    if (presentedAt != std::string::npos && presentedAt < livesAt)
        presented = std::atoi(output.c_str() + output.rfind(", ", presentedAt) + 2);
    const size_t secondsAt = output.find(" s of game time", framesAt);
    if (secondsAt == std::string::npos)
        return false;
    seconds = std::atof(output.c_str() + output.rfind(", ", secondsAt) + 2);
    return true;
}

// Boot scripts of the test game: open the sample scene in a 1280x720 window, picture it after a
// few frames, then quit (or go on for ever, for the run whose X server is taken away).
constexpr const char* kShotAndQuit = R"(function sample() end
RenderSetScreenSize(1280, 720)
SceneOpen("sample")
ThreadStart(function()
  for i = 1, 30 do WaitForNextFrame() end
  ScreenShot("shot.png")
  for i = 1, 15 do WaitForNextFrame() end
  EngineQuit()
end)
)";
constexpr const char* kShotAndGoOn = R"(function sample() end
RenderSetScreenSize(1280, 720)
SceneOpen("sample")
ThreadStart(function()
  for i = 1, 30 do WaitForNextFrame() end
  ScreenShot("shot.png")
  while true do WaitForNextFrame() end
end)
)";

class EngineWindowRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        mEncipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
        const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        if (access(binary.c_str(), X_OK) != 0 || access(mEncipher.c_str(), X_OK) != 0 ||
            !std::filesystem::exists(data + "/_boot.lua"))
            GTEST_SKIP() << "no engine executable, script tool or built sample data";
        ASSERT_FALSE(mScratch.Path().empty());
        std::filesystem::create_directories(mScratch / "bin");
        std::filesystem::create_directories(mScratch / "run");
        mCopy = mScratch / "bin/GameEngineWindow";
        std::filesystem::copy_file(binary, mCopy);
        std::filesystem::copy(data, mScratch / "game", std::filesystem::copy_options::recursive);
        mEnvironment = {"ENGINE_GAME_DATA=" + (mScratch / "game"),
                        "KESTRUNE_DOCUMENTS_DIR=" + (mScratch / "Documents"),
                        "KESTRUNE_REGISTRY_FILE=" + (mScratch / "registry"),
                        "KESTRUNE_RUNTIME_DIR=" + (mScratch / "run"),
                        "ENGINE_EVENT_LOG=" + (mScratch / "events.txt"),
                        "ENGINE_SCREENSHOT_DIR=" + mScratch.Path(),
                        "KR_AUDIO_OUTPUT=null",
                        "LIBGL_ALWAYS_SOFTWARE=1"};
    }

    void UseBootScript(const char* text)
    {
        const std::string plain = mScratch / "boot.lua";
        {
            std::ofstream(plain, std::ios::binary) << text;
        }
        const std::string command = "'" + mEncipher + "' '" + plain + "' '" + (mScratch / "game/_boot.lua") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Runs the copy in the scratch folder without a display of the caller's: under xvfb-run
    // with a 1280x720 screen, or with no display at all. The exit code, or -1.
    int Run(bool underXvfb, std::string& output)
    {
        std::string command = "cd '" + mScratch.Path() + "' && timeout 300 ";
        if (underXvfb)
            command += "xvfb-run -a -s '-screen 0 1280x720x24' ";
        command += underXvfb ? "env -u WAYLAND_DISPLAY -u ENGINE_HEADLESS" : "env -u DISPLAY -u WAYLAND_DISPLAY -u ENGINE_HEADLESS";
        for (const std::string& e : mEnvironment)
            command += " '" + e + "'";
        command += " '" + mCopy + "' >'" + (mScratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = RunOutput::ReadWholeFile(mScratch / "out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool CrashFileLeft() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(mScratch.Path()))
            if (entry.path().filename().string().find("crash") != std::string::npos)
                return true;
        return false;
    }

    ScratchFolder mScratch;
    std::string mCopy;
    std::string mEncipher;
    std::vector<std::string> mEnvironment;
};

bool HaveXvfb()
{
    return std::system("command -v xvfb-run >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") == 0;
}

TEST_F(EngineWindowRunTest, AWindowShowsTheSceneAtTheDisplaysRate)
{
    if (!HaveXvfb())
        GTEST_SKIP() << "no Xvfb";
    UseBootScript(kShotAndQuit);
    std::string output;
    ASSERT_EQ(Run(true, output), 0) << output;
    EXPECT_NE(output.find("GameEngine: a window drawn through OpenGL "), std::string::npos) << output;
    int frames = 0;
    int presented = 0;
    double seconds = 0.0;
    ASSERT_TRUE(ReadClosingLine(output, frames, presented, seconds)) << output;
    EXPECT_GT(presented, 0) << output;
    EXPECT_GE(frames, 45) << output;
    // Game time follows the clock: frames that draw come at the display's rate and the others
    // (loading, the window's reset to its new size) at 250 a second at most. An unpaced window ran
    // hundreds of thousands of frames a second.
    EXPECT_GT(seconds, 0.0) << output;
    EXPECT_LT(static_cast<double>(frames), 260.0 * seconds + 20.0) << output;
    EXPECT_LT(presented, static_cast<int>(70.0 * seconds) + 10) << output;

    ShotPicture shot;
    ASSERT_TRUE(ReadShot(mScratch / "shot.png", shot)) << output;
    EXPECT_EQ(shot.mWidth, 1280u);
    EXPECT_EQ(shot.mHeight, 720u);
    // The checker floor and the box: a good part of the picture is lit, in several colours.
    size_t lit = 0;
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < shot.mRgb.size(); i += 3)
    {
        const uint32_t rgb = static_cast<uint32_t>(shot.mRgb[i]) << 16 | static_cast<uint32_t>(shot.mRgb[i + 1]) << 8 |
                             shot.mRgb[i + 2];
        lit += rgb > 0x101010u ? 1 : 0;
        if (colours.size() < 64)
            colours.insert(rgb);
    }
    EXPECT_GT(lit, shot.mRgb.size() / 3 / 10) << "the window's picture is black";
    EXPECT_GE(colours.size(), 8u);
    EXPECT_FALSE(CrashFileLeft());
}

// No display and no ENGINE_HEADLESS: the run is headless, says so, ends well and leaves no crash
// file; its picture is what the headless device holds (the clears only).
TEST_F(EngineWindowRunTest, NoDisplayMeansAHeadlessRun)
{
    UseBootScript(kShotAndQuit);
    std::string output;
    EXPECT_EQ(Run(false, output), 0) << output;
    EXPECT_NE(output.find("GameEngine: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the run is headless"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("GameEngine: headless, "), std::string::npos) << output;
    EXPECT_NE(output.find("ScreenShot: frame "), std::string::npos) << output;
    ShotPicture shot;
    EXPECT_TRUE(ReadShot(mScratch / "shot.png", shot));
    EXPECT_FALSE(CrashFileLeft());
}

// Asked not to run headless without a display, the run draws off-screen (SDL's own driver) and
// ends well: the driver's library, unloaded with the window, took the render thread's end down.
// Its frames are drawn: the closing line says where, and the screenshot holds the scene, not a
// clear colour alone.
TEST_F(EngineWindowRunTest, AnOffScreenRunEndsWithoutACrash)
{
    UseBootScript(kShotAndQuit);
    mEnvironment.push_back("ENGINE_HEADLESS=0");
    std::string output;
    EXPECT_EQ(Run(false, output), 0) << output;
    EXPECT_EQ(output.find("so the run is headless"), std::string::npos) << output;
    EXPECT_NE(output.find("exit code 0"), std::string::npos) << output;
    EXPECT_FALSE(CrashFileLeft());
    if (output.find("Host gfx: OpenGL ") == std::string::npos)
        return; // no EGL to draw with: the frames were recorded, as the closing line says
    EXPECT_NE(output.find("GameEngine: an off-screen window drawn through OpenGL "), std::string::npos) << output;
    ShotPicture shot;
    ASSERT_TRUE(ReadShot(mScratch / "shot.png", shot)) << output;
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < shot.mRgb.size() && colours.size() < 16; i += 3)
        colours.insert(uint32_t(shot.mRgb[i]) << 16 | uint32_t(shot.mRgb[i + 1]) << 8 | shot.mRgb[i + 2]);
    EXPECT_GE(colours.size(), 16u) << "the picture holds only " << colours.size() << " colour(s)";
}

// The X server goes away in the middle of a run: the run ends (bounded) through its shutdown,
// says why, and saves its preferences.
TEST_F(EngineWindowRunTest, ALostXServerEndsTheRunThroughItsShutdown)
{
    if (!HaveXvfb())
        GTEST_SKIP() << "no Xvfb";
    UseBootScript(kShotAndGoOn);

    // An X server of the test's own: it tells its display number through a pipe.
    int numberPipe[2];
    ASSERT_EQ(pipe(numberPipe), 0);
    posix_spawn_file_actions_t serverActions;
    posix_spawn_file_actions_init(&serverActions);
    posix_spawn_file_actions_addopen(&serverActions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&serverActions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&serverActions, numberPipe[0]);
    const std::string fd = std::to_string(numberPipe[1]);
    char* serverArgs[] = {const_cast<char*>("Xvfb"),   const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                          const_cast<char*>("-screen"), const_cast<char*>("0"),          const_cast<char*>("1280x720x24"),
                          nullptr};
    pid_t server = -1;
    ASSERT_EQ(posix_spawnp(&server, "Xvfb", &serverActions, nullptr, serverArgs, environ), 0);
    posix_spawn_file_actions_destroy(&serverActions);
    close(numberPipe[1]);
    std::string number;
    pollfd waitFor{numberPipe[0], POLLIN, 0};
    for (int i = 0; i < 100 && number.find('\n') == std::string::npos; ++i)
    {
        char c[16];
        if (poll(&waitFor, 1, 100) > 0)
        {
            const ssize_t n = read(numberPipe[0], c, sizeof(c));
            if (n <= 0)
                break;
            number.append(c, static_cast<size_t>(n));
        }
    }
    close(numberPipe[0]);
    if (number.empty())
    {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        GTEST_SKIP() << "the X server did not start";
    }

    std::vector<std::string> environment = mEnvironment;
    environment.push_back("DISPLAY=:" + number.substr(0, number.find('\n')));
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) == 0 || std::string(*e).rfind("HOME=", 0) == 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outPath = mScratch / "out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, mScratch.Path().c_str());
    char* argv[] = {mCopy.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, mCopy.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    // Once the picture is written the window is drawing: the X server goes.
    const std::string shot = mScratch / "shot.png";
    for (int i = 0; i < 1200 && !std::filesystem::exists(shot); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool drawing = std::filesystem::exists(shot);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i)
    {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string output = RunOutput::ReadWholeFile(outPath);
    ASSERT_TRUE(drawing) << output;
    ASSERT_NE(ended, 0) << "the run went on for 30 s without its X server:\n" << output;
    EXPECT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << output;
    EXPECT_NE(output.find("GameEngine: the display went away, so the run ended early (through its shutdown)"),
              std::string::npos)
        << output;
    EXPECT_NE(RunOutput::ReadWholeFile(mScratch / "events.txt").find("Engine Shutdown = "), std::string::npos);
    bool prefsSaved = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mScratch / "Documents"))
        prefsSaved = prefsSaved || entry.path().filename() == "prefs.prop";
    EXPECT_TRUE(prefsSaved) << "the shutdown saves the preferences";
    EXPECT_FALSE(CrashFileLeft());
}
} // namespace
