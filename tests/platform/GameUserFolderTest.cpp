// One build of the executable runs two games from folders of their own ("ENGINE_GAME_DATA"): each
// keeps its preferences and saves in a user folder named after its game folder, never the
// other's; the registry's "SaveGameFolderName" for the executable still names the folder for both.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "host/HostOsTestSupport.h"
#include "platform/EngineSettingKeys.h"
#include "platform/PlatformServices.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "language/LanguageEngineSteps.h"
#include "streams/TypeRegistrar.h"

namespace
{
using HostTest::ScratchFolder;
namespace fs = std::filesystem;

std::string GameFolderReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The launch count a preferences file holds; -1 when there is no file or no count.
int32_t LaunchCount(const std::string& prefsPath)
{
    std::ifstream in(prefsPath, std::ios::binary);
    if (!in)
        return -1;
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The sample's preferences hold values of the game's types (its language database too).
    RegisterGameTypes();
    RegisterLanguageTypes();
    MetaStream stream;
    if (!stream.Attach(StreamOf(data), eMetaStreamMode_Read, nullptr))
        return -1;
    PropertySet prefs;
    if (MetaSerialize::SerializeObject(stream, &prefs, GetMetaClassDescription<PropertySet>()) != eMetaOp_Succeed)
        return -1;
    int32_t count = -1;
    prefs.GetKeyValue(EngineKeys::kUsageLaunchCount, count);
    return count;
}

class GameUserFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        if (access(binary.c_str(), X_OK) != 0 || access((data + "/sample.scene").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no engine executable or sample data built";
        ASSERT_FALSE(mScratch.Path().empty());
        fs::create_directories(mScratch / "bin");
        fs::create_directories(mScratch / "run");
        mCopy = mScratch / "bin/GameEngineTwoGames";
        fs::copy_file(binary, mCopy);
        // Two games: the sample under two folder names. Played through, the sample saves itself
        // ("playthrough.bundle") and loads the save.
        for (const char* game : {"Alpha", "Beta"})
            fs::copy(data, mScratch / game, fs::copy_options::recursive);
    }

    int Run(const char* game, int frames, std::string& output)
    {
        const std::vector<std::string> environment = {"ENGINE_HEADLESS=1",
                                                      "ENGINE_GAME_DATA=" + (mScratch / game),
                                                      "KESTRUNE_DOCUMENTS_DIR=" + (mScratch / "Documents"),
                                                      "KESTRUNE_REGISTRY_FILE=" + (mScratch / "registry"),
                                                      "KESTRUNE_RUNTIME_DIR=" + (mScratch / "run"),
                                                      "ENGINE_FRAME_LIMIT=" + std::to_string(frames)};
        std::string command = "cd '" + mScratch.Path() + "' && timeout 300 env";
        for (const std::string& e : environment)
            command += " '" + e + "'";
        command += " '" + mCopy + "' >'" + (mScratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = GameFolderReadText(mScratch / "out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string UserFile(const char* folder, const char* file) const
    {
        return mScratch / (std::string("Documents/Kestrune Games/") + folder + "/" + file);
    }

    ScratchFolder mScratch;
    std::string mCopy;
};
} // namespace

TEST_F(GameUserFolderTest, TwoGameFoldersKeepTheirOwnPreferencesAndSaves)
{
    std::string output;
    ASSERT_EQ(Run("Alpha", 1000, output), 0) << output;
    EXPECT_NE(output.find("Sample game: state loaded: stage saved, counter 1"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(UserFile("Alpha", "playthrough.bundle"))) << output;
    EXPECT_EQ(LaunchCount(UserFile("Alpha", "prefs.prop")), 1);

    ASSERT_EQ(Run("Beta", 2, output), 0) << output;
    EXPECT_EQ(LaunchCount(UserFile("Beta", "prefs.prop")), 1) << "a game of its own starts afresh";
    EXPECT_FALSE(fs::exists(UserFile("Beta", "playthrough.bundle"))) << "the other game's save is not this game's";
    EXPECT_EQ(LaunchCount(UserFile("Alpha", "prefs.prop")), 1) << "the other game's preferences are untouched";

    ASSERT_EQ(Run("Alpha", 2, output), 0) << output;
    EXPECT_EQ(LaunchCount(UserFile("Alpha", "prefs.prop")), 2);
    EXPECT_EQ(LaunchCount(UserFile("Beta", "prefs.prop")), 1);
    // Nothing lands in the folder named after the executable's folder.
    EXPECT_FALSE(fs::exists(mScratch / "Documents/Kestrune Games/bin")) << output;
}

// "SaveGameFolderName" under the executable's name wins over the game's folder name: both games
// then share the folder it names.
TEST_F(GameUserFolderTest, TheRegistryValueStillNamesTheFolder)
{
    {
        const char* before = std::getenv("KESTRUNE_REGISTRY_FILE");
        const std::string saved = before ? before : "";
        setenv("KESTRUNE_REGISTRY_FILE", (mScratch / "registry").c_str(), 1);
        const bool written = PlatformServices::WriteRegistryValue(String("GameEngineTwoGames"), String("SaveGameFolderName"),
                                                                  String("Shared"));
        if (before)
            setenv("KESTRUNE_REGISTRY_FILE", saved.c_str(), 1);
        else
            unsetenv("KESTRUNE_REGISTRY_FILE");
        ASSERT_TRUE(written);
    }
    std::string output;
    ASSERT_EQ(Run("Alpha", 2, output), 0) << output;
    ASSERT_EQ(Run("Beta", 2, output), 0) << output;
    EXPECT_EQ(LaunchCount(UserFile("Shared", "prefs.prop")), 2) << output;
    EXPECT_FALSE(fs::exists(mScratch / "Documents/Kestrune Games/Alpha"));
    EXPECT_FALSE(fs::exists(mScratch / "Documents/Kestrune Games/Beta"));
}
