// The real executable, headless, on a game that idles (the sample's resource description and an
// empty boot script, enciphered), under a name of its own so that no other run of the engine
// holds its single-instance lock, with every user folder in a scratch folder.
#include "support/RunOutput.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"
#include "meta/Meta.h"
#include "platform/EngineSettingKeys.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "language/LanguageEngineSteps.h"
#include "script/ScriptTestUtil.h"
#include "streams/TypeRegistrar.h"

extern char** environ;

namespace
{
using HostTest::ScratchFolder;

int CountLines(const std::string& text, const std::string& prefix)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class EngineExecutableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        const std::string resources = std::string(ENGINE_BINARY_DIR) + "/sample-data/_resdesc_sample.lua";
        if (access(binary.c_str(), X_OK) != 0 || access(resources.c_str(), R_OK) != 0)
            GTEST_SKIP() << "no engine executable or sample data";
        ASSERT_FALSE(mScratch.Path().empty());
        std::filesystem::create_directories(mScratch / "bin");
        std::filesystem::create_directories(mScratch / "run");
        std::filesystem::create_directories(mScratch / "sample");
        mCopy = mScratch / "bin/GameEngineE2E";
        std::filesystem::copy_file(binary, mCopy);
        std::filesystem::copy_file(resources, mScratch / "sample/_resdesc_sample.lua");
        const std::vector<uint8_t> boot = scripttest::EncipherText("-- a game that idles until its run ends\n");
        std::ofstream(mScratch / "sample/_boot.lua", std::ios::binary)
            .write(reinterpret_cast<const char*>(boot.data()), std::streamsize(boot.size()));
        // The preferences of a game that mounts its folder hold values of the game's types.
        RegisterGameTypes();
        RegisterLanguageTypes();
        mEnvironment = {"ENGINE_HEADLESS=1",
                        "ENGINE_GAME_DATA=" + (mScratch / "sample"),
                        "KESTRUNE_DOCUMENTS_DIR=" + (mScratch / "Documents"),
                        "KESTRUNE_REGISTRY_FILE=" + (mScratch / "registry"),
                        "KESTRUNE_RUNTIME_DIR=" + (mScratch / "run"),
                        "ENGINE_EVENT_LOG=" + (mScratch / "events.txt")};
    }

    // Runs the copy in the scratch folder; the exit code, or -1 when it did not exit.
    int Run(int frames, std::string& output)
    {
        // Bounded: a run that never ends is a failure, not a hung test.
        std::string command = "cd '" + mScratch.Path() + "' && timeout 300 " + mWrapper + " env";
        for (const std::string& e : mEnvironment)
            command += " '" + e + "'";
        command += " ENGINE_FRAME_LIMIT=" + std::to_string(frames) + " '" + mCopy + "' " + mArguments + " >'" +
                   (mScratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = RunOutput::ReadWholeFile(mScratch / "out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The lock file of a copy of this executable: its name is followed by a key of the game.
    std::string FindLock() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(mScratch / "run"))
            if (entry.path().filename().string().rfind("kestrune-GameEngineE2E-", 0) == 0)
                return entry.path().string();
        return std::string();
    }

    ScratchFolder mScratch;
    std::string mCopy;
    std::vector<std::string> mEnvironment;
    std::string mWrapper; // runs the environment command (xvfb-run ...), or nothing
    std::string mArguments; // the command line after the executable, as the shell reads it
};

TEST_F(EngineExecutableTest, RunsHeadlessForTheFrameLimitAndKeepsItsPreferences)
{
    std::string output;
    ASSERT_EQ(Run(5, output), 0) << output;
    EXPECT_NE(output.find("headless, 5 frame(s) in 1 engine life(s)"), std::string::npos) << output;
    const std::string events = RunOutput::ReadWholeFile(mScratch / "events.txt");
    // Headless frames are short, so no frame event is seen; descriptions and the shutdown are.
    EXPECT_EQ(CountLines(events, "Frame = "), 0) << events;
    EXPECT_GT(CountLines(events, "Meta Class Initialized = "), 0) << events;
    EXPECT_EQ(CountLines(events, "Engine Shutdown = "), 1) << events;
    EXPECT_NE(events.find("Engine Shutdown = 0 (severity 10)"), std::string::npos) << events;

    // A second run reads what the first one saved.
    ASSERT_EQ(Run(2, output), 0) << output;
    const std::string prefsPath = mScratch / "Documents/Kestrune Games/sample/prefs.prop";
    std::ifstream in(prefsPath, std::ios::binary);
    ASSERT_TRUE(in) << prefsPath;
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MetaStream stream;
    ASSERT_TRUE(stream.Attach(StreamOf(data), eMetaStreamMode_Read, nullptr));
    PropertySet prefs;
    ASSERT_EQ(MetaSerialize::SerializeObject(stream, &prefs, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);
    int32_t count = 0;
    EXPECT_TRUE(prefs.GetKeyValue(EngineKeys::kUsageLaunchCount, count));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(prefs.GetKeyValue(EngineKeys::kUsageShutdownCount, count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(std::filesystem::exists(mScratch / "prefs.prop")) << "nothing written in the working folder";
}

// "--help" (or "-h", anywhere on the line) prints what the executable takes and ends before
// anything starts. Every other argument is said in one line and the run goes on, the arguments
// its command text, which the project script sees as IsRunningFromCommandLine.
TEST_F(EngineExecutableTest, HelpIsAnsweredAndEachArgumentNotTakenIsSaid)
{
    const std::vector<uint8_t> project =
        scripttest::EncipherText("Print(\"from the command line: \" .. tostring(IsRunningFromCommandLine()))\n");
    std::ofstream(mScratch / "sample/_project.lua", std::ios::binary)
        .write(reinterpret_cast<const char*>(project.data()), std::streamsize(project.size()));
    struct Case
    {
        const char* mArguments;
        bool mHelp;
        std::vector<std::string> mNotTaken;
    };
    const Case cases[] = {
        {"--help", true, {}},
        {"-h", true, {}},
        {"--fullscreen --help", true, {}},
        {"", false, {}},
        {"--fullscreen", false, {"--fullscreen"}},
        {"level2 'two words'", false, {"level2", "two words"}},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(mScratch / "Documents");
        mArguments = c.mArguments;
        std::string output;
        EXPECT_EQ(Run(2, output), 0) << c.mArguments << "\n" << output;
        if (c.mHelp)
        {
            EXPECT_EQ(output.rfind("usage: GameEngine [--seams] [argument ...]\n", 0), 0u) << c.mArguments << "\n" << output;
            EXPECT_NE(output.find("  --help, -h  print this and end\n"), std::string::npos) << output;
            EXPECT_EQ(output.find("engine life(s)"), std::string::npos) << c.mArguments << "\n" << output;
            EXPECT_FALSE(std::filesystem::exists(mScratch / "Documents")) << c.mArguments << ": nothing starts";
            continue;
        }
        EXPECT_NE(output.find("headless, 2 frame(s) in 1 engine life(s)"), std::string::npos) << c.mArguments << "\n"
                                                                                             << output;
        EXPECT_EQ(CountLines(output, "GameEngine: \""), int(c.mNotTaken.size())) << c.mArguments << "\n" << output;
        for (const std::string& argument : c.mNotTaken)
            EXPECT_EQ(CountLines(output, "GameEngine: \"" + argument +
                                             "\" is not an argument the engine takes (GameEngine --help lists them): the "
                                             "run goes on, and it only makes IsRunningFromCommandLine() true while the "
                                             "engine starts"),
                      1)
                << c.mArguments << "\n" << output;
        const std::string seen = c.mNotTaken.empty() ? "false" : "true";
        EXPECT_EQ(CountLines(output, "[0 ScriptOutput] from the command line: " + seen), 1) << c.mArguments << "\n"
                                                                                           << output;
    }
}

// A script that writes a key a property set does not have is told so in a console line, except
// while the engine starts from a command line ("_project.lua" with arguments), which writes none.
TEST_F(EngineExecutableTest, AWriteToAMissingKeyIsSaidUnlessStartedFromACommandLine)
{
    const std::vector<uint8_t> project = scripttest::EncipherText(
        "local prefs = GetPreferences()\n"
        "prefs[\"No Such Preference Key\"] = 1\n"
        "Print(\"written while started from the command line: \" .. tostring(IsRunningFromCommandLine()))\n");
    std::ofstream(mScratch / "sample/_project.lua", std::ios::binary)
        .write(reinterpret_cast<const char*>(project.data()), std::streamsize(project.size()));
    const struct
    {
        const char* mArguments;
        const char* mSeen;
        int mLines;
    } cases[] = {{"", "false", 1}, {"level2", "true", 0}};
    for (const auto& c : cases)
    {
        std::filesystem::remove_all(mScratch / "Documents");
        mArguments = c.mArguments;
        std::string output;
        EXPECT_EQ(Run(2, output), 0) << c.mArguments << "\n" << output;
        EXPECT_EQ(CountLines(output, std::string("[0 ScriptOutput] written while started from the command line: ") + c.mSeen), 1)
            << c.mArguments << "\n" << output;
        int lines = 0;
        for (size_t at = output.find("no such property key"); at != std::string::npos;
             at = output.find("no such property key", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.mLines) << c.mArguments << "\n" << output;
    }
}

// A second copy running the same game says so and stops (exit code 0, as a silent stop); a copy running
// another game from the same build is not held back.
TEST_F(EngineExecutableTest, SecondInstanceOfTheSameGameStopsAndSaysWhy)
{
    std::vector<std::string> environment = mEnvironment;
    environment.push_back("ENGINE_FRAME_LIMIT=100000000");
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) == 0 || std::string(*e).rfind("HOME=", 0) == 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {mCopy.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t first = -1;
    ASSERT_EQ(posix_spawn(&first, mCopy.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait (bounded) until the first copy holds its lock.
    for (int i = 0; i < 1000 && FindLock().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(FindLock().empty());

    std::string output;
    const int code = Run(3, output);
    // Another game (a copy of the sample elsewhere) runs beside the first.
    std::filesystem::copy(mScratch / "sample", mScratch / "other-game", std::filesystem::copy_options::recursive);
    mEnvironment.push_back("ENGINE_GAME_DATA=" + (mScratch / "other-game"));
    std::string otherOutput;
    const int otherCode = Run(2, otherOutput);
    kill(first, SIGKILL);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(CountLines(output, "GameEngine: another copy of GameEngineE2E is already running the game in \"" +
                                     (mScratch / "sample/\"")),
              1)
        << output;
    EXPECT_EQ(CountLines(output, ""), 1) << "one line: " << output;
    EXPECT_FALSE(std::filesystem::exists(mScratch / "Documents/Kestrune Games/sample/prefs.prop.saving"));
    EXPECT_EQ(otherCode, 0) << otherOutput;
    EXPECT_NE(otherOutput.find("headless, 2 frame(s)"), std::string::npos) << otherOutput;
}

// A folder with neither the project script nor the boot script (nor a resource script that
// could mount them) holds no game: the run says so and stops before any engine life, making no
// user folder, preferences or session store. An empty ENGINE_GAME_DATA is refused, not read as
// unset.
TEST_F(EngineExecutableTest, AFolderWithoutAGameOrAnEmptySettingStopsTheRun)
{
    std::filesystem::create_directories(mScratch / "no-game");
    { std::ofstream(mScratch / "no-game/readme.txt") << "not a game"; }
    mEnvironment.push_back("ENGINE_GAME_DATA=" + (mScratch / "no-game"));
    std::string output;
    EXPECT_EQ(Run(100000000, output), 1) << output;
    EXPECT_NE(output.find("the game data folder \"" + (mScratch / "no-game/") +
                          "\" holds no game: neither \"_project.lua\" nor \"_boot.lua\" is there"),
              std::string::npos)
        << output;
    EXPECT_EQ(CountLines(output, ""), 1) << "one line: " << output;
    EXPECT_FALSE(std::filesystem::exists(mScratch / "Documents")) << "nothing is made for a folder without a game";

    // A resource script that mounts nothing: found out within the life; what failed to load is
    // named by its file, never by a number.
    std::filesystem::create_directories(mScratch / "mounts-nothing");
    { std::ofstream(mScratch / "mounts-nothing/_resdesc_empty.lua") << "-- nothing\n"; }
    mEnvironment.push_back("ENGINE_GAME_DATA=" + (mScratch / "mounts-nothing"));
    EXPECT_EQ(Run(100000000, output), 1) << output;
    EXPECT_NE(output.find("holds no game"), std::string::npos) << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t at = line.find("Failed to load ");
        if (at != std::string::npos)
        {
            EXPECT_NE(line.find_first_not_of("0123456789", at + 15), std::string::npos) << line;
        }
    }

    mEnvironment.push_back("ENGINE_GAME_DATA=");
    EXPECT_EQ(Run(2, output), 1) << output;
    EXPECT_NE(output.find("ENGINE_GAME_DATA is set but empty"), std::string::npos) << output;
    EXPECT_EQ(CountLines(output, ""), 1) << output;
}

// A run in a window says what drew its frames, never a stand-in.
TEST_F(EngineExecutableTest, AWindowedRunSaysWhatDrewIt)
{
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xvfb-run";
    mEnvironment.erase(mEnvironment.begin()); // not headless
    mEnvironment.push_back("KR_AUDIO_OUTPUT=null");
    mWrapper = "xvfb-run -a -s '-screen 0 1024x768x24'";
    std::string output;
    ASSERT_EQ(Run(30, output), 0) << output;
    EXPECT_EQ(output.find("stand-in"), std::string::npos) << output;
    const size_t device = output.find("Host gfx: OpenGL ");
    if (device != std::string::npos)
    {
        const std::string name = output.substr(device + 10, output.find('\n', device) - device - 10);
        EXPECT_NE(output.find("GameEngine: a window drawn through " + name + ", 30 frame(s)"), std::string::npos) << output;
    }
    else
    {
        EXPECT_NE(output.find("GameEngine: a window, frames recorded without drawing, 30 frame(s)"), std::string::npos)
            << output;
    }
}

// A relative game data folder is found from the working folder; one that cannot be read stops
// the run at once, naming it.
TEST_F(EngineExecutableTest, GameDataFolderIsResolvedOrTheRunStops)
{
    const std::string relative = std::filesystem::relative(std::filesystem::path(mScratch / "sample"), mScratch.Path()).string();
    mEnvironment.push_back("ENGINE_GAME_DATA=" + relative);
    std::string output;
    EXPECT_EQ(Run(2, output), 0) << output;
    EXPECT_EQ(output.find("cannot be read"), std::string::npos) << output;

    std::filesystem::remove(mScratch / "Documents/Kestrune Games/sample/prefs.prop");
    mEnvironment.push_back("ENGINE_GAME_DATA=" + (mScratch / "no-such-folder"));
    EXPECT_EQ(Run(2, output), 1) << output;
    EXPECT_NE(output.find("no-such-folder/\" cannot be read"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(mScratch / "Documents/Kestrune Games/sample/prefs.prop")) << "the engine never started";
}

// SIGTERM and SIGINT end a run through the normal shutdown: the preferences are saved.
TEST_F(EngineExecutableTest, StopSignalsEndTheRunThroughShutdown)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        std::filesystem::remove(mScratch / "events.txt");
        std::filesystem::remove(mScratch / "Documents/Kestrune Games/sample/prefs.prop");
        std::vector<std::string> environment = mEnvironment;
        environment.push_back("ENGINE_FRAME_LIMIT=100000000");
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("PATH=", 0) == 0 || std::string(*e).rfind("HOME=", 0) == 0)
                environment.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {mCopy.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, mCopy.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Wait (bounded) until the engine has made its preferences file: the handlers are in
        // place before the engine starts.
        const std::string prefsPath = mScratch / "Documents/Kestrune Games/sample/prefs.prop";
        for (int i = 0; i < 3000 && !std::filesystem::exists(prefsPath); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(prefsPath));

        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << signal << " killed the process instead of ending the run";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        EXPECT_NE(RunOutput::ReadWholeFile(mScratch / "events.txt").find("Engine Shutdown = "), std::string::npos);
        const std::string saved = RunOutput::ReadWholeFile(prefsPath);
        MetaStream stream;
        ASSERT_TRUE(stream.Attach(StreamOf(Bytes(saved.begin(), saved.end())), eMetaStreamMode_Read, nullptr));
        PropertySet prefs;
        ASSERT_EQ(MetaSerialize::SerializeObject(stream, &prefs, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);
        int32_t count = 0;
        EXPECT_TRUE(prefs.GetKeyValue(EngineKeys::kUsageShutdownCount, count)) << "saved at shutdown";
        EXPECT_EQ(count, 1);
    }
}
} // namespace
