// The real executable, headless, on the built sample with a boot script of its own
// (tests/save/data/round_trip_boot.lua): it saves while the hero is in the air, changes the
// world, loads the save and reports what it finds. A save that cannot be written (the file-size
// limit stands in for a full disk) is answered nil and leaves no file behind.
#include "support/RunOutput.h"
#include "support/SampleGameCopy.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"

namespace save_executable_test
{
namespace fs = std::filesystem;

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines that begin with the prefix (the console's echo of the same line is skipped).
std::vector<std::string> Reported(const std::string& output, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : LinesOf(output))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

std::string Field(const std::string& line, const std::string& from, const std::string& to)
{
    const size_t begin = line.find(from);
    if (begin == std::string::npos)
        return std::string();
    const size_t end = line.find(to, begin + from.size());
    return line.substr(begin + from.size(), end == std::string::npos ? std::string::npos : end - begin - from.size());
}

// Every file under the folder, with its size.
std::vector<std::pair<std::string, uintmax_t>> FilesUnder(const std::string& folder)
{
    std::vector<std::pair<std::string, uintmax_t>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.emplace_back(it->path().string(), it->file_size());
    return files;
}

// The thread sanitizer's runtime writes a file of its own (its read-only shadow, half a megabyte in
// the temporary folder) while the process starts, before any code of the engine runs: under a
// file-size limit that write raises the limit's signal, which ends the process whatever the
// engine would do about it. Runs under a limit are therefore left out of that build.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRuntimeWritesBeforeMain = true;
#else
constexpr bool kRuntimeWritesBeforeMain = false;
#endif
constexpr const char* kNoLimitedRunsWhy =
    "the thread sanitizer's runtime writes its own file before the engine starts: a file-size limit ends it there";

class SaveGameExecutableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mScratch.Path().empty());
        samplegamecopy::SampleGameCopy game;
        if (const std::string missing = game.Make(mScratch.Path(), "GameEngineSaveTrip"); !missing.empty())
            GTEST_SKIP() << missing;
        mCopy = game.mEngine;
        mData = game.mData;
        ASSERT_EQ(game.EncipherBoot(ENGINE_SOURCE_DIR "/tests/save/data/round_trip_boot.lua"), "");
    }

    // The slot's file, wherever the user folder is; empty when there is none.
    std::string FindSlot() const
    {
        for (const auto& [path, size] : FilesUnder(mScratch / "home"))
            if (fs::path(path).filename() == "round_trip.bundle")
                return path;
        return std::string();
    }

    // Runs the game; a file-size limit of 0 blocks (ulimit -f) makes every write of a file fail.
    // The output goes through a pipe, which the limit does not touch. Without a frame limit the
    // run ends only when the game ends it (or the guard's timeout does). Answers the exit code,
    // or -1 when the run did not say how it ended.
    int Run(std::string& output, const char* fileSizeLimit = nullptr, const char* frameLimit = "2000")
    {
        const std::string frames = frameLimit ? std::string(" ENGINE_FRAME_LIMIT=") + frameLimit : std::string();
        std::string run = "exec env ENGINE_HEADLESS=1 KR_AUDIO_OUTPUT=null" + frames +
                          " 'ENGINE_GAME_DATA=" + mData + "' 'HOME=" + (mScratch / "home") +
                          "' 'KESTRUNE_DOCUMENTS_DIR=" + (mScratch / "home/Documents") +
                          "' 'KESTRUNE_REGISTRY_FILE=" + (mScratch / "registry") +
                          // Pictures go beside the saves, where a failed write must leave no file.
                          "' 'ENGINE_SCREENSHOT_DIR=" + (mScratch / "home") +
                          "' 'KESTRUNE_RUNTIME_DIR=" + (mScratch / "run") + "' timeout 300 '" + mCopy + "'";
        if (fileSizeLimit)
            run = std::string("ulimit -f ") + fileSizeLimit + "; " + run;
        const std::string command = "cd '" + mScratch.Path() + "' && { (" + run + ") 2>&1; echo \"run ended $?\"; } | cat >'" +
                                    (mScratch / "out.txt") + "'";
        std::system(command.c_str());
        output = RunOutput::ReadWholeFile(mScratch / "out.txt");
        const std::vector<std::string> ended = Reported(output, "run ended ");
        return ended.size() == 1 ? std::atoi(ended[0].c_str() + 10) : -1;
    }

    HostTest::ScratchFolder mScratch;
    std::string mCopy;
    std::string mData;
};

// Session numbers come from the clock: lines that name them (or a file named after them, shown
// by the hash of its name) are compared with the number taken out, and the order of unloads
// that follows from those names is not compared.
std::vector<std::string> ComparableLines(const std::string& output)
{
    std::vector<std::string> lines;
    const std::regex session("session_[0-9]+");
    const std::regex hashed("res[0-9a-f]{8}\\.[0-9a-f]+");
    for (const std::string& line : LinesOf(output))
        lines.push_back(std::regex_replace(std::regex_replace(line, session, "session_N"), hashed, "resN"));
    std::sort(lines.begin(), lines.end());
    return lines;
}
} // namespace save_executable_test

using save_executable_test::SaveGameExecutableTest;

TEST_F(SaveGameExecutableTest, ALoadBringsBackTheSavedStateAndTwoRunsAreTheSame)
{
    using namespace save_executable_test;
    std::string first;
    ASSERT_EQ(Run(first), 0) << first;
    const std::vector<std::string> saving = Reported(first, "Round trip: saving");
    const std::vector<std::string> changed = Reported(first, "Round trip: changed");
    const std::vector<std::string> loaded = Reported(first, "Round trip: loaded");
    ASSERT_EQ(saving.size(), 1u) << first;
    ASSERT_EQ(changed.size(), 1u) << first;
    ASSERT_EQ(loaded.size(), 1u) << first;
    EXPECT_EQ(Reported(first, "Round trip: SaveGame answered round_trip.bundle").size(), 1u) << first;

    // The hero was saved in the air, where its mover had not put it; the lasting agent the
    // script made comes back with its property; the agent made after the save does not; the
    // transient one is the script's to make again, as the reloaded boot script is told by "loaded".
    const std::string savedHero = Field(saving[0], "hero at ", ";");
    ASSERT_FALSE(savedHero.empty()) << saving[0];
    EXPECT_NE(savedHero, "0.000, 0.000, 0.000") << "saved before the hop began: " << saving[0];
    EXPECT_NE(Field(changed[0], "hero at ", ";"), savedHero) << changed[0];
    EXPECT_EQ(Field(loaded[0], "hero at ", ";"), savedHero) << first;
    EXPECT_EQ(Field(saving[0], "made at ", ";"), "-1.500, 0.000, 0.500 (mark 7)") << saving[0];
    EXPECT_NE(changed[0].find("made absent"), std::string::npos) << changed[0];
    EXPECT_EQ(Field(loaded[0], "made at ", ";"), "-1.500, 0.000, 0.500 (mark 7)") << first;
    EXPECT_NE(changed[0].find("late at 3.000, 0.000, 3.000"), std::string::npos) << changed[0];
    EXPECT_NE(loaded[0].find("late absent"), std::string::npos) << first;
    EXPECT_NE(loaded[0].find("passing absent"), std::string::npos) << first;
    EXPECT_NE(changed[0].find("counter 2"), std::string::npos) << changed[0];
    EXPECT_NE(loaded[0].find("counter 1"), std::string::npos) << first;
    EXPECT_EQ(first.find("ScriptError"), std::string::npos) << first;

    // A second run from the same start (the save of the first taken away) says the same things
    // on the same frames.
    fs::remove_all(mScratch / "home");
    fs::create_directories(mScratch / "home");
    std::string second;
    ASSERT_EQ(Run(second), 0) << second;
    EXPECT_EQ(Reported(second, "Round trip: "), Reported(first, "Round trip: ")) << first << "\n----\n" << second;
    EXPECT_EQ(ComparableLines(second), ComparableLines(first)) << first << "\n----\n" << second;
}

TEST_F(SaveGameExecutableTest, ASaveThatCannotBeWrittenIsAnsweredNilAndLeavesNoFile)
{
    using namespace save_executable_test;
    if (kRuntimeWritesBeforeMain)
        GTEST_SKIP() << kNoLimitedRunsWhy;
    // A first run on a disk that takes nothing: no file of the user folder is left empty, and
    // the process is not ended by the limit's signal.
    std::string output;
    ASSERT_EQ(Run(output, "0"), 0) << output;
    EXPECT_EQ(Reported(output, "Round trip: SaveGame answered nil").size(), 1u) << output;
    EXPECT_EQ(Reported(output, "Round trip: nothing to load").size(), 1u) << output;
    EXPECT_NE(output.find("GameEngine: headless, "), std::string::npos) << "the run ended through its shutdown steps: "
                                                                        << output;
    for (const auto& [path, size] : FilesUnder(mScratch / "home"))
        EXPECT_GT(size, 0u) << path;

    // With room, the slot is written; a later run that cannot write keeps it as it was and is
    // told so, instead of loading that earlier save as if it were its own.
    ASSERT_EQ(Run(output), 0) << output;
    const std::string slot = FindSlot();
    ASSERT_FALSE(slot.empty()) << output;
    const std::string kept = RunOutput::ReadWholeFile(slot);
    ASSERT_FALSE(kept.empty()) << output;
    ASSERT_EQ(Run(output, "0"), 0) << output;
    EXPECT_EQ(Reported(output, "Round trip: SaveGame answered nil").size(), 1u) << output;
    EXPECT_EQ(Reported(output, "Round trip: loaded").size(), 0u) << output;
    EXPECT_EQ(RunOutput::ReadWholeFile(slot), kept);
    for (const auto& [path, size] : FilesUnder(mScratch / "home"))
    {
        EXPECT_GT(size, 0u) << path;
        EXPECT_EQ(path.find(".saving"), std::string::npos) << path;
        EXPECT_EQ(path.find(".temp"), std::string::npos) << path;
    }
}

// The sample's own boot script on a disk that takes nothing: every failed write says why, and
// the sample, whose save answered nil, ends the run itself (no frame limit here) with a line.
TEST_F(SaveGameExecutableTest, TheSampleEndsItsRunWhenItsSaveFailsAndEveryFailedWriteSaysWhy)
{
    using namespace save_executable_test;
    if (kRuntimeWritesBeforeMain)
        GTEST_SKIP() << kNoLimitedRunsWhy;
    fs::copy_file(std::string(ENGINE_BINARY_DIR) + "/sample-data/_boot.lua", mData + "/_boot.lua",
                  fs::copy_options::overwrite_existing);
    std::string output;
    ASSERT_EQ(Run(output, "0", nullptr), 0) << output;
    EXPECT_EQ(Reported(output, "Sample game: saved nil").size(), 1u) << output;
    EXPECT_EQ(Reported(output, "[0 ScriptOutput] Sample game: the save failed, quitting").size(), 1u) << output;
    EXPECT_EQ(Reported(output, "Sample game: done, quitting").size(), 0u) << output;
    const std::string reason = ": File too large";
    for (const char* line :
         {"SaveGame: no save written for playthrough.bundle", "Could not write bundle playthrough.bundle",
          "Saving \"prefs.prop\" failed", "ScreenShot: \"playthrough_scene.png\" could not be written"})
    {
        const size_t at = output.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << output;
        EXPECT_EQ(output.compare(at + std::strlen(line), reason.size(), reason), 0) << line << "\n" << output;
    }
}

// The console of the real executable: a Print longer than the console's ring, or than its format
// buffer, ends its own line, so the short line after it comes out too, with its channel. Two saves
// in one frame both save the preferences, with no failure line.
TEST_F(SaveGameExecutableTest, LongPrintsLoseNoLineAndTwoSavesInOneFrameBothLand)
{
    using namespace save_executable_test;
    std::ofstream(mScratch / "long_lines.lua")
        << "for _, n in ipairs({2000, 8192, 12000, 33000}) do\n"
           "  Print('Long ' .. n .. ' ' .. string.rep('b', n - 6 - #tostring(n)))\n"
           "  Print('Short after ' .. n)\n"
           "end\n"
           "local a, b = SaveGame('first'), SaveGame('second')\n"
           "Print('Saved ' .. tostring(a) .. ' ' .. tostring(b))\n"
           "EngineQuit()\n";
    const std::string encipher = std::string(ENGINE_BINARY_DIR) + "/tools/ScriptEncipher";
    const std::string command =
        "'" + encipher + "' '" + (mScratch / "long_lines.lua") + "' '" + mData + "/_boot.lua' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string output;
    ASSERT_EQ(Run(output), 0) << output;
    for (const int n : {2000, 8192, 12000, 33000})
    {
        const std::string size = std::to_string(n);
        EXPECT_EQ(Reported(output, "[0 ScriptOutput] Short after " + size).size(), 1u) << size << "\n" << output;
        const std::vector<std::string> longLines = Reported(output, "[0 ScriptOutput] Long " + size + " bbb");
        ASSERT_EQ(longLines.size(), 1u) << size << "\n" << output;
        EXPECT_GE(longLines[0].size(), std::min<size_t>(size_t(n), 2000u)) << size;
    }
    EXPECT_EQ(Reported(output, "[0 ScriptOutput] Saved first.bundle second.bundle").size(), 1u) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
}
