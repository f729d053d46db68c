// How a run starts, on the real executable with a game folder of a few lines (its scripts
// enciphered as tools/ScriptEncipher does): a boot script that does not load ends the run as a
// failure instead of leaving it spinning, and every engine environment variable with a value the
// engine does not understand is said at start, once, with what is used instead. The environment
// of each run is the test's alone (nothing inherited), under a scratch home folder.
#include "support/RunOutput.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"
#include "script/ScriptTestUtil.h"

namespace
{
using HostTest::ScratchFolder;

const char kStartResourceScript[] = "local set = CreateResourceLocationConfiguration(\"Start\")\n"
                                    "set.logicalDestination = \"<>\"\n"
                                    "set.enableMode = \"constant\"\n"
                                    "set.priority = 100\n"
                                    "RegisterResourceLocationConfiguration(set)\n";
// A game that ends itself on its second frame.
const char kQuittingBoot[] = "ThreadStart(function()\n  WaitForNextFrame()\n  EngineQuit()\nend)\n";

int CountStartLines(const std::string& text, const std::string& part)
{
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

class GameStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        if (access(binary.c_str(), X_OK) != 0)
            GTEST_SKIP() << "no engine executable";
        ASSERT_FALSE(mScratch.Path().empty());
        for (const char* folder : {"bin", "run", "home", "game"})
            std::filesystem::create_directories(mScratch / folder);
        mCopy = mScratch / "bin/GameEngineStart";
        std::filesystem::copy_file(binary, mCopy);
        WriteEnciphered("_resdesc_start.lua", kStartResourceScript);
        WriteEnciphered("_project.lua", "Print(\"project\")\n");
        WriteEnciphered("_boot.lua", kQuittingBoot);
        mEnvironment = {{"HOME", mScratch / "home"},
                        {"ENGINE_GAME_DATA", mScratch / "game"},
                        {"ENGINE_HEADLESS", "1"},
                        {"ENGINE_FRAME_LIMIT", "100"},
                        {"ENGINE_EVENT_LOG", mScratch / "events.txt"},
                        {"KESTRUNE_DOCUMENTS_DIR", mScratch / "Documents"},
                        {"KESTRUNE_REGISTRY_FILE", mScratch / "registry"},
                        {"KESTRUNE_RUNTIME_DIR", mScratch / "run"},
                        {"KR_AUDIO_OUTPUT", "null"},
                        {"SDL_AUDIODRIVER", "dummy"}};
    }

    void WriteEnciphered(const std::string& name, const std::string& text)
    {
        const std::vector<uint8_t> bytes = scripttest::EncipherText(text);
        std::ofstream(mScratch / ("game/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The exit code, or -1 when the run did not end by itself within its time.
    int Run(std::string& output)
    {
        std::string command = "cd '" + mScratch.Path() + "' && timeout 120 env -i";
        for (const auto& [name, value] : mEnvironment)
            command += " '" + name + "=" + value + "'";
        command += " '" + mCopy + "' >'" + (mScratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = RunOutput::ReadWholeFile(mScratch / "out.txt");
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code == 124 ? -1 : code;
    }

    ScratchFolder mScratch;
    std::string mCopy;
    std::map<std::string, std::string> mEnvironment;
};
} // namespace

// A boot script that does not load leaves nothing that could ever run. The run says so in one
// line and ends after its first frame with a failure code, through the whole shutdown (the
// preferences saved, the shutdown event logged), as a folder without a game does.
TEST_F(GameStartTest, ABootScriptThatDoesNotLoadEndsTheRunAsAFailure)
{
    mEnvironment.erase("ENGINE_FRAME_LIMIT"); // a run that spins is caught by the time limit
    struct Case
    {
        const char* mName;
        const char* mCause;
    };
    const Case cases[] = {
        {"left in plain text", "Unencrypted: _boot.lua"},
        {"with a syntax error", "near <eof>"},
        {"missing beside a project script", "Couldn't read file: _boot.lua"},
    };
    for (const Case& c : cases)
    {
        const std::string name = c.mName;
        std::filesystem::remove(mScratch / "game/_boot.lua");
        if (name == "left in plain text")
            std::ofstream(mScratch / "game/_boot.lua") << kQuittingBoot;
        else if (name == "with a syntax error")
            WriteEnciphered("_boot.lua", "Print(\"a\")\nThreadStart(function(\n");
        std::filesystem::remove_all(mScratch / "Documents");
        std::filesystem::remove(mScratch / "events.txt");

        std::string output;
        EXPECT_EQ(Run(output), 1) << name << "\n" << output;
        EXPECT_EQ(CountStartLines(output, "Script not loaded"), 1) << name << "\n" << output;
        EXPECT_EQ(CountStartLines(output, c.mCause), 1) << name << "\n" << output;
        EXPECT_EQ(CountStartLines(output, "GameEngine: \"_boot.lua\" did not load, so there is no game to run; the run "
                                          "ends"),
                  1)
            << name << "\n" << output;
        EXPECT_NE(output.find("GameEngine: headless, 1 frame(s) in 1 engine life(s)"), std::string::npos)
            << name << "\n" << output;
        EXPECT_NE(output.find("exit code 1"), std::string::npos) << name << "\n" << output;
        EXPECT_NE(RunOutput::ReadWholeFile(mScratch / "events.txt").find("Engine Shutdown = "), std::string::npos)
            << name;
        EXPECT_TRUE(std::filesystem::exists(mScratch / "Documents/Kestrune Games/game/prefs.prop")) << name;
    }

    // The same folder with a boot script that loads runs to its own end.
    WriteEnciphered("_boot.lua", kQuittingBoot);
    std::string output;
    EXPECT_EQ(Run(output), 0) << output;
    EXPECT_EQ(output.find("did not load"), std::string::npos) << output;
}

// A boot script that fails while running ends the run as a failure only when it leaves nothing
// that could run later: no script thread, no scene open or asked for. Any other failed pending
// script (a later LoadScript's) is said in a line and the game goes on, here to its frame limit.
TEST_F(GameStartTest, AFailedScriptEndsTheRunOnlyWhenNothingIsLeftToRun)
{
    struct Case
    {
        const char* mName;
        const char* mBoot;
        int mExitCode;
        const char* mLine;
    };
    const Case cases[] = {
        {"a missing function at the top level", "Print(\"a\")\nNoSuchFunction()\n", 1,
         "GameEngine: \"_boot.lua\" failed while running and left nothing to run; the run ends"},
        {"a thread started first",
         "ThreadStart(function()\n  WaitForNextFrame()\n  EngineQuit()\nend)\nNoSuchFunction()\n", 0, "GameEngine: \"_boot.lua\" failed while running; the game goes on"},
        {"a scene asked for first", "SceneOpen(\"nowhere\")\nNoSuchFunction()\n", 0,
         "GameEngine: \"_boot.lua\" failed while running; the game goes on"},
        {"a later script that does not load", "LoadScript(\"missing.lua\")\n", 0,
         "GameEngine: \"missing.lua\" did not load; the game goes on"},
    };
    for (const Case& c : cases)
    {
        WriteEnciphered("_boot.lua", c.mBoot);
        std::string output;
        EXPECT_EQ(Run(output), c.mExitCode) << c.mName << "\n" << output;
        EXPECT_EQ(CountStartLines(output, c.mLine), 1) << c.mName << "\n" << output;
        EXPECT_EQ(CountStartLines(output, c.mExitCode ? "the game goes on" : "the run ends"), 0)
            << c.mName << "\n" << output;
    }
}

// Every engine variable with a value the engine does not understand: one line at start naming
// the variable, the value and what is used instead; the run goes on as if it were unset.
TEST_F(GameStartTest, EachEnvironmentValueNotUnderstoodIsSaidOnceAtStart)
{
    struct Case
    {
        std::map<std::string, std::string> mSet;
        std::string mLine;
        const char* mAlso; // a further part of the output, or null
        std::string mMade = {}; // a file the run makes instead, or empty
    };
    const std::string plainFile = mScratch / "plain";
    std::ofstream(plainFile) << "not a folder";
    std::ofstream(mScratch / "empty.key") << "";
    const std::string desktopPrefs = mScratch / "home/Documents/Kestrune Games/game/prefs.prop";
    const Case cases[] = {
        {{{"ENGINE_HEADLESS", "true"}},
         "GameEngine: ENGINE_HEADLESS is \"true\", not \"1\" (headless) or \"0\" (a window): it is ignored, and the run "
         "is headless (there is no display)",
         "GameEngine: headless, 2 frame(s)"},
        {{{"ENGINE_FRAME_LIMIT", "ten"}},
         "GameEngine: ENGINE_FRAME_LIMIT is \"ten\", not a whole number from 1 to 100000000: it is ignored, and the run "
         "has no frame limit",
         "GameEngine: headless, 2 frame(s)"},
        {{{"ENGINE_GFX", "vulkan"}},
         "GameEngine: ENGINE_GFX is \"vulkan\", not \"opengl\" or \"recording\": it is ignored, and the drawing device "
         "is chosen as usual",
         nullptr},
        {{{"KR_AUDIO_OUTPUT", "none"}},
         "GameEngine: KR_AUDIO_OUTPUT is \"none\", not \"null\" or \"sdl\": it is ignored, and sound goes to the sound "
         "device",
         nullptr},
        {{{"KR_AUDIO_OUTPUT", "sdl"}, {"KR_AUDIO_CAPTURE", "run.wav"}},
         "GameEngine: KR_AUDIO_CAPTURE is \"run.wav\", but only the null output captures (KR_AUDIO_OUTPUT=null)",
         nullptr},
        {{{"KESTRUNE_ENABLE_FULLDUMP", "yes"}},
         "GameEngine: KESTRUNE_ENABLE_FULLDUMP is \"yes\", not a value beginning with \"1\" (full dumps) or \"0\"",
         nullptr},
        {{{"KESTRUNE_DOCUMENTS_DIR", "Documents"}},
         "GameEngine: KESTRUNE_DOCUMENTS_DIR is \"Documents\", not an absolute path: it is ignored, and preferences "
         "and saves go under the desktop's Documents folder",
         nullptr},
        {{{"KESTRUNE_CONFIG_DIR", "config"}}, "GameEngine: KESTRUNE_CONFIG_DIR is \"config\", not an absolute path",
         nullptr},
        {{{"KESTRUNE_RUNTIME_DIR", "run"}}, "GameEngine: KESTRUNE_RUNTIME_DIR is \"run\", not an absolute path", nullptr},
        {{{"KESTRUNE_REGISTRY_FILE", "registry"}},
         "GameEngine: KESTRUNE_REGISTRY_FILE is \"registry\", not an absolute path", nullptr},
        {{{"KESTRUNE_SYSTEM_ROOT", "root"}}, "GameEngine: KESTRUNE_SYSTEM_ROOT is \"root\", not an absolute path",
         nullptr},
        {{{"ENGINE_EVENT_LOG", "/no-such-folder/events.txt"}},
         "GameEngine: ENGINE_EVENT_LOG is \"/no-such-folder/events.txt\", a file that cannot be written", nullptr},
        {{{"KESTRUNE_ENGINE_KEY_FILE", "/no-such-folder/key"}},
         "GameEngine: KESTRUNE_ENGINE_KEY_FILE is \"/no-such-folder/key\", a file that cannot be opened (No such file or "
         "directory): it is ignored, and the built-in key is used",
         nullptr},
        {{{"KESTRUNE_ENGINE_KEY_FILE", mScratch / "empty.key"}},
         "GameEngine: KESTRUNE_ENGINE_KEY_FILE is \"" + (mScratch / "empty.key") +
             "\", a file that does not hold 1 to 72 bytes without a zero byte: it is ignored, and the built-in key is used",
         nullptr},
        // Said at start, and the preferences are kept where they would be without it, not lost to
        // failed saves.
        {{{"KESTRUNE_DOCUMENTS_DIR", plainFile}},
         "GameEngine: KESTRUNE_DOCUMENTS_DIR is \"" + plainFile +
             "\", a file, not a folder: it is ignored, and preferences and saves go under the desktop's Documents folder",
         nullptr, desktopPrefs},
        {{{"KESTRUNE_DOCUMENTS_DIR", plainFile + "/Documents"}},
         "GameEngine: KESTRUNE_DOCUMENTS_DIR is \"" + plainFile + "/Documents\", a path inside the file \"" + plainFile +
             "\", not a folder: it is ignored",
         nullptr, desktopPrefs},
    };
    const std::map<std::string, std::string> base = mEnvironment;
    for (const Case& c : cases)
    {
        mEnvironment = base;
        for (const auto& [name, value] : c.mSet)
            mEnvironment[name] = value;
        std::string row;
        for (const auto& [name, value] : c.mSet)
            row += name + "=" + value + " ";
        std::filesystem::remove_all(mScratch / "home/Documents");
        std::string output;
        EXPECT_EQ(Run(output), 0) << row << "\n" << output;
        EXPECT_EQ(CountStartLines(output, c.mLine), 1) << row << "\n" << output;
        if (c.mAlso)
        {
            EXPECT_NE(output.find(c.mAlso), std::string::npos) << row << "\n" << output;
        }
        if (!c.mMade.empty())
        {
            EXPECT_TRUE(std::filesystem::exists(c.mMade)) << row << "\n" << output;
            EXPECT_EQ(output.find("[1 Prefs]"), std::string::npos) << row << "\n" << output;
        }
        EXPECT_EQ(CountStartLines(output, "no display (neither DISPLAY"), 0) << row << "\n" << output;
    }

    // Without any of them the run says nothing of its environment.
    mEnvironment = base;
    std::string output;
    EXPECT_EQ(Run(output), 0) << output;
    for (const char* part : {" is \"", "cannot be written", "cannot be opened"})
        EXPECT_EQ(output.find(part), std::string::npos) << part << "\n" << output;
}

// The tool that enciphers scripts says what it wrote, in one line; a file it already enciphered
// is refused, not enciphered a second time (the engine could never load that).
TEST_F(GameStartTest, ScriptEncipherSaysWhatItWroteAndRefusesEncipheredInput)
{
    const std::string tool = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no ScriptEncipher";
    std::ofstream(mScratch / "plain.lua") << kQuittingBoot;
    const std::string first = "'" + tool + "' '" + (mScratch / "plain.lua") + "' '" + (mScratch / "game/_boot.lua") +
                              "' >'" + (mScratch / "tool.txt") + "' 2>&1";
    ASSERT_EQ(std::system(first.c_str()), 0);
    const std::string said = RunOutput::ReadWholeFile(mScratch / "tool.txt");
    EXPECT_EQ(said, "ScriptEncipher: wrote " + (mScratch / "game/_boot.lua") + " (" +
                        std::to_string(4 + std::string(kQuittingBoot).size()) + " bytes, enciphered source text from " +
                        (mScratch / "plain.lua") + ")\n");
    const std::string enciphered = RunOutput::ReadWholeFile(mScratch / "game/_boot.lua");

    const std::string again = "'" + tool + "' '" + (mScratch / "game/_boot.lua") + "' '" + (mScratch / "twice.lua") +
                              "' >'" + (mScratch / "tool.txt") + "' 2>&1";
    const int status = std::system(again.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_NE(RunOutput::ReadWholeFile(mScratch / "tool.txt").find("is already enciphered; nothing written"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mScratch / "twice.lua"));

    // What it wrote runs.
    std::string output;
    EXPECT_EQ(Run(output), 0) << output;
    EXPECT_EQ(output.find("Script not loaded"), std::string::npos) << output;
    EXPECT_EQ(RunOutput::ReadWholeFile(mScratch / "game/_boot.lua"), enciphered);
}

// A script that does not compile is refused with the file and line of the error, and nothing is
// written: enciphered, it would only fail when the game starts.
TEST_F(GameStartTest, ScriptEncipherRefusesAScriptThatDoesNotCompile)
{
    const std::string tool = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no ScriptEncipher";
    struct Case
    {
        const char* mText;
        const char* mSaid; // after "<file>:"
    };
    const Case cases[] = {
        {"local a = 1\nlocal = 2\n", "2: <name> expected near '='"},
        {"function f()\n  return 1\n", "3: 'end' expected"},
        {"x = = 1\n", "1: unexpected symbol near '='"},
    };
    for (const Case& c : cases)
    {
        std::ofstream(mScratch / "broken.lua", std::ios::trunc) << c.mText;
        std::filesystem::remove(mScratch / "out.lua");
        const std::string command = "'" + tool + "' '" + (mScratch / "broken.lua") + "' '" + (mScratch / "out.lua") +
                                    "' >'" + (mScratch / "tool.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << c.mText;
        const std::string said = RunOutput::ReadWholeFile(mScratch / "tool.txt");
        EXPECT_EQ(said.rfind((mScratch / "broken.lua") + ":" + c.mSaid, 0), 0u) << said;
        EXPECT_NE(said.find("; nothing written\n"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(mScratch / "out.lua")) << c.mText;
    }
}
