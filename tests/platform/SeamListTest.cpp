// "GameEngine --seams" on the sample game: after start-up every hook and service slot is filled,
// has a default of its own, or waits for an area still to come. The slots still waiting are kept
// here, each with the issue that fills it; the list only shrinks.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/HostOsTestSupport.h"

namespace
{
// Slot -> the tag of the issue that fills it.
const std::map<std::string, std::string> kWaiting = {};

// Slots the engine's own areas fill: if one of these reads empty the listing itself is wrong.
const char* const kFilledByStartUp[] = {
    "R3OverlayInstance.SetOverlayValueBinder", "R3OverlayInstance.SetOverlayChoreLength",
    "ScriptApiServices.IsWindowed",            "ScriptApiServices.GetGameResolution",
    "GameWindow.SetRenderDevice",              "SceneServices.mpPrepareSceneChange",
    "TransitionMapHooks.mpGetBoneFactor",         "R3OverlayInstance.SetOverlayDialogText",
    "LegacyDialogServices.mpPlayVoice",           "ShadowCasterHooks.mpCastsShadow",
    "StyleGuideTypeHooks.mpBuildDescription",     "TextPlacementServices.mpGetSelectionBox",
    "TextLayout::Services.mpResolveDialogText",
};

std::string SeamListReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST(SeamListTest, TheSampleRunFillsEverySlotButThoseOfAreasStillToCome)
{
    const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
    if (access(binary.c_str(), X_OK) != 0 || access((data + "/_boot.lua").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no engine executable or sample data built";
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    std::filesystem::create_directories(scratch / "bin");
    std::filesystem::create_directories(scratch / "run");
    // A copy under a name of its own: no other run holds its single-instance lock.
    const std::string copy = scratch / "bin/GameEngineSeams";
    std::filesystem::copy_file(binary, copy);
    const std::string command = "cd '" + scratch.Path() + "' && env SDL_AUDIODRIVER=dummy KR_AUDIO_OUTPUT=null" +
                                " 'ENGINE_GAME_DATA=" + data + "'" + " 'KESTRUNE_DOCUMENTS_DIR=" + (scratch / "Documents") +
                                "' 'KESTRUNE_REGISTRY_FILE=" + (scratch / "registry") + "' 'KESTRUNE_RUNTIME_DIR=" +
                                (scratch / "run") + "' '" + copy + "' --seams >'" + (scratch / "out.txt") + "' 2>'" +
                                (scratch / "err.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << SeamListReadText(scratch / "err.txt");

    std::map<std::string, std::string> state;
    std::istringstream lines(SeamListReadText(scratch / "out.txt"));
    for (std::string line; std::getline(lines, line);)
    {
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string word = line.substr(0, space);
        ASSERT_TRUE(word == "filled" || word == "empty" || word == "default") << line;
        state[line.substr(space + 1)] = word;
    }
    ASSERT_GT(state.size(), 150u) << "every table lists its slots";
    for (const char* slot : kFilledByStartUp)
        EXPECT_EQ(state[slot], "filled") << slot;

    for (const auto& [slot, word] : state)
        EXPECT_TRUE(word != "empty" || kWaiting.count(slot))
            << slot << " is empty after start-up: install it, or list it with the issue that fills it";
    for (const auto& [slot, tag] : kWaiting)
    {
        ASSERT_TRUE(state.count(slot)) << slot << " " << tag << " is no longer a slot: drop it from the list";
        EXPECT_EQ(state[slot], "empty") << slot << " " << tag << " is filled now: drop it from the list";
    }
}
