/*
 * Runs whole engine lives, from Startup through frames to Shutdown, and checks what reaches
 * "prefs.prop" and the objects fed from it. Each test gets a scratch folder with its own
 * documents, registry and game data, and a clock that moves only when the test moves it. Files
 * placed in the data or user folder before Startup are the input; ReadProp then reads the saved
 * file back from disk, apart from the sets in memory. Saves run as jobs, so a test has to call
 * WaitForPrefsSaves or Shutdown before it looks at the file. Key callbacks are deferred too and
 * take effect once RunDeferredCallbacks is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "meta/IdleSlotDefaults.h"
#include "platform/IdleSlotPrefs.h"
#include "host/HostOsTestSupport.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/FrameClock.h"
#include "platform/GameLogic.h"
#include "platform/GameLoop.h"
#include "platform/GlobalPrefsObject.h"
#include "platform/KRPlatform.h"
#include "platform/PrefsFiles.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/PropertySetImage.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/ResourceAddressRegistry.h"
#include "support/ConsoleLines.h"
#include "support/FileFaults.h"

namespace
{
using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

// Time in milliseconds handed to FrameClock. It stands still unless Frames moves it, so session
// times do not depend on the speed of the machine.
uint32_t sPrefsNowMs = 0;
// Kept outside the fixture because the mount step is a plain function and cannot reach the
// fixture's members.
std::string sDataFolder;

// Writes the set in the engine's own file format, so Startup reads it like a real preferences
// file. The folder must exist already. A failed assertion here leaves only this helper; the
// calling test goes on.
void WriteProp(const std::string& path, PropertySet& set)
{
    Ptr<DataStream> bytes = SerializePropertySetImage(set);
    ASSERT_TRUE(bytes);
    const Bytes data = ReadAll(bytes);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Callbacks that the caller's changes put off are run here, while its local set still exists.
    PropertySet::RunDeferredCallbacks();
}

// -1 when the file is missing or unreadable, else its key count (keys read into out).
int32_t ReadProp(const std::string& path, PropertySet& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    // The extra parentheses keep this line from being parsed as the declaration of a function.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The value types a start has described (the resource sets' "Resource Active Sets" map among
    // them); after a shutdown they are described again, as the next start does.
    RegisterContainerTypeDescriptions();
    MetaStream stream;
    // Bytes that are no meta stream end in -1, so a damaged file can be told from an empty set,
    // which gives 0.
    if (!stream.Attach(StreamOf(data), eMetaStreamMode_Read, nullptr))
        return -1;
    if (MetaSerialize::SerializeObject(stream, &out, GetMetaClassDescription<PropertySet>()) != eMetaOp_Succeed)
        return -1;
    // Counts only the set's own keys; those inherited from parents are left out.
    return out.GetKeyCount(false);
}

// What the resource framer will do: the game data folder becomes "<Project>" under the root.
void MountDataFolder()
{
    // Installed as the "Mount Resources" step, this makes names such as "project.prop" resolve to
    // files in sDataFolder. The folder has to be set before Startup runs the steps.
    Ptr<ResourceConcreteLocation> folder = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<Project>/"), String(sDataFolder.c_str()), 0);
    ASSERT_TRUE(folder);
    Ptr<ResourceLogicalLocation> project(new ResourceLogicalLocation(Symbol("<Project>")));
    project->AddChild(Symbol("Project"), 0, Ptr<ResourceLogicalLocation>(folder.Get()));
    GetRootLocation()->AddChild(Symbol("Project"), 100, project);
}

class EnginePrefsTest : public ::testing::Test
{
protected:
    // The resets come before the paths, the data folder and the mount step are set, since they
    // would otherwise wipe them. The environment is redirected first of all, so no step can reach
    // the real documents folder or registry.
    void SetUp() override
    {
        ASSERT_FALSE(mScratch.Path().empty());
        mDocuments.emplace("KESTRUNE_DOCUMENTS_DIR", (mScratch / "Documents").c_str());
        mRegistry.emplace("KESTRUNE_REGISTRY_FILE", (mScratch / "registry").c_str());
        FrameClock::ResetState();
        FrameClock::SetTimeSource([] { return sPrefsNowMs; });
        sPrefsNowMs = 1000;
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        sDataFolder = mScratch / "data/";
        std::filesystem::create_directories(sDataFolder);
        std::filesystem::create_directories(mScratch / "Story");
        GameEngine::SetExecutablePath((mScratch / "Story/Game.exe").c_str());
        GameEngine::SetGameDataFolder(sDataFolder.c_str());
        GameEngine::GetInitializeSteps().SetAction("Mount Resources", &MountDataFolder);
        // Only the expected path. The folder is not made here, so a test that wants a preferences
        // file before the first start has to create it.
        mUserFolder = mScratch / "Documents/Kestrune Games/Story/";
        mPrefsPath = mUserFolder + "prefs.prop";
    }
    // Shutdown goes first, while the scratch folder and the redirected paths still exist, because
    // it may save. Many tests have shut down already, so it also has to cope with an engine that
    // is not running.
    void TearDown() override
    {
        GameEngine::Shutdown();
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
    }

    // Each frame adds 100 ms before the loop runs, so Frames(3) moves the clock by 300 ms.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            sPrefsNowMs += 100;
            GameLoop::Get().Loop();
        }
    }

    // Members are destroyed in reverse order, so the environment variables are restored before the
    // folder they point into goes away.
    ScratchFolder mScratch;
    std::optional<ScopedEnv> mDocuments;
    std::optional<ScopedEnv> mRegistry;
    std::string mUserFolder;
    std::string mPrefsPath;
};

TEST_F(EnginePrefsTest, FirstStartCreatesAnEmptyPrefsFileAndShutdownSavesIt)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet onDisk;
    // 0 means a readable file without keys, while -1 would mean none. The launch count checked
    // below exists only in memory at this point.
    EXPECT_EQ(ReadProp(mPrefsPath, onDisk), 0) << "created empty before anything reads preferences";
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    int32_t launches = 0;
    EXPECT_TRUE(prefs->GetKeyValue(EngineKeys::kUsageLaunchCount, launches));
    EXPECT_EQ(launches, 1);
    String language;
    EXPECT_TRUE(prefs->GetKeyValue(EngineKeys::kSystemLanguage, language));
    EXPECT_TRUE(std::filesystem::is_directory(mUserFolder + "Temp")) << "a real Temp folder";
    // Nothing but the cache might hold the preferences at times; without this flag they could be
    // purged and lose unsaved changes.
    EXPECT_TRUE(GameEngine::GetPrefs()->GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));

    Frames(2);
    GameEngine::Shutdown();
    PropertySet saved;
    ASSERT_GT(ReadProp(mPrefsPath, saved), 0);
    int32_t count = 0;
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kUsageShutdownCount, count));
    // The count of shutdowns is written by Shutdown itself, so it is already in the file saved by
    // that same shutdown.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kUsageLaunchCount, count));
    EXPECT_EQ(count, 1);
    float seconds = 0.0f;
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kTimedTextSecondsPerLetter, seconds));
    // The test never sets this key: the engine adds its default and saves it with the rest.
    EXPECT_FLOAT_EQ(seconds, 0.075f);
    EXPECT_FALSE(std::filesystem::exists(mPrefsPath + ".saving")) << "the temporary file was renamed";
    EXPECT_EQ(GameEngine::GetPendingPrefsSaveCount(), 0);
    EXPECT_TRUE(GetGameLogicHandle().IsEmpty()) << "the game-logic handle is cleared before the cache goes";
}

// A garbage or empty "prefs.prop" is kept as "prefs.prop.bad" before the defaults replace it.
TEST_F(EnginePrefsTest, UnreadablePrefsAreKeptAside)
{
    std::filesystem::create_directories(mUserFolder);
    // The second round starts from the good file and the ".bad" file of the first. It truncates
    // the one to nothing, and the other must be replaced by the empty content.
    for (const std::string& garbage : {std::string("not a property set"), std::string()})
    {
        {
            // The inner block closes the stream, so the content is on disk before Startup reads
            // it.
            std::ofstream out(mPrefsPath, std::ios::binary | std::ios::trunc);
            out << garbage;
        }
        ASSERT_TRUE(GameEngine::Startup(""));
        std::ifstream in(mPrefsPath + ".bad", std::ios::binary);
        ASSERT_TRUE(in) << "kept: " << garbage;
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // In the second round the kept file must be empty. Finding the text of the first round
        // would mean that an older ".bad" file blocks the newer one.
        EXPECT_EQ(kept, garbage);
        GameEngine::Shutdown();
        PropertySet saved;
        EXPECT_GT(ReadProp(mPrefsPath, saved), 0) << "a readable file again";
    }
}

// A full disk: nothing is left at the file's name unless it was written whole, and every failed
// write is said on the console at level 0 or 1.
TEST_F(EnginePrefsTest, AFullDiskLeavesNoPartialPrefsFile)
{
    {
        // The recorder is made before Startup because the first message appears when the file
        // cannot be created.
        TestConsole::Recorder console;
        TestFaults::ScopedFullDisk full;
        ASSERT_TRUE(full.IsActive());
        // A preferences file that cannot be made does not stop the start; the engine runs on with
        // values in memory only.
        ASSERT_TRUE(GameEngine::Startup(""));
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath)) << "no empty stand-in";
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath + ".saving"));
        const auto created = console.Find("\"prefs.prop\" could not be created");
        // Exactly one line is expected, so a failure that is reported twice fails the test as
        // well.
        ASSERT_EQ(created.size(), 1u) << console.All();
        EXPECT_LE(created[0].mLevel, 1);
        GameEngine::SavePrefs(); // the write runs as a job: its outcome comes with the wait
        GameEngine::WaitForPrefsSaves();
        EXPECT_FALSE(GameEngine::GetLastPrefsSaveResult());
        const auto failed = console.Find("Saving \"prefs.prop\" failed");
        ASSERT_EQ(failed.size(), 1u) << console.All();
        EXPECT_LE(failed[0].mLevel, 1);
        EXPECT_NE(failed[0].mText.find("failed: File too large"), std::string::npos) << "the system's reason";
        // The same message has a second form that mentions the kept file. It would be wrong here
        // since no file ever existed; the end of this test checks the other case.
        EXPECT_EQ(failed[0].mText.find("previous file"), std::string::npos) << "there was none";
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath));
        // The shutdown tries to save once more while the disk is still full, and must leave
        // neither the file nor its temporary copy.
        GameEngine::Shutdown();
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath));
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath + ".saving"));
    }
    // Room again: the next life creates the file and saves into it.
    ASSERT_TRUE(GameEngine::Startup(""));
    GameEngine::Shutdown();
    PropertySet saved;
    EXPECT_GT(ReadProp(mPrefsPath, saved), 0);
    const auto before = std::filesystem::file_size(mPrefsPath);

    // With a file there, a failed save keeps it and says so.
    ASSERT_TRUE(GameEngine::Startup(""));
    // The fault starts only after Startup, so the existing file was read normally and just the
    // save fails. It ends with the test body, before TearDown shuts the engine down.
    TestConsole::Recorder console;
    TestFaults::ScopedFullDisk full;
    GameEngine::SavePrefs();
    GameEngine::WaitForPrefsSaves();
    EXPECT_FALSE(GameEngine::GetLastPrefsSaveResult());
    const auto kept = console.Find("Saving \"prefs.prop\" failed; the previous file is kept: File too large");
    ASSERT_EQ(kept.size(), 1u) << console.All();
    EXPECT_LE(kept[0].mLevel, 1);
    // Data goes to the ".saving" file first and is renamed only when complete, so the old file
    // keeps its size after a failed write.
    EXPECT_EQ(std::filesystem::file_size(mPrefsPath), before);
}

// A file that may not be opened is not a broken one: it is named with the reason, left where it
// is, and not overwritten with the defaults at shutdown.
TEST_F(EnginePrefsTest, PrefsThatCannotBeOpenedStayInPlace)
{
    std::filesystem::create_directories(mUserFolder);
    PropertySet mine;
    mine.SetKeyValue(Symbol("Marker"), int32_t(7));
    WriteProp(mPrefsPath, mine);
    // The raw bytes are remembered, not the keys, because even an equal set written anew would
    // count as touching the file.
    const std::string bytes = HostTest::ReadFile(mPrefsPath);
    std::filesystem::permissions(mPrefsPath, std::filesystem::perms::none);
    {
        // File modes do not bind a privileged process. The helper has to make them apply, or the
        // test would open the file after all and prove nothing.
        TestFaults::ScopedFileModesApply modes;
        if (!modes.IsActive())
            GTEST_SKIP() << "file modes cannot be made to apply to this process";
        TestConsole::Recorder console;
        ASSERT_TRUE(GameEngine::Startup(""));
        const auto opened = console.Find("\"prefs.prop\" could not be opened (Permission denied)");
        ASSERT_EQ(opened.size(), 1u) << console.All();
        EXPECT_LE(opened[0].mLevel, 1);
        // Unlike a damaged file, this one is not moved aside: its content may be perfectly good.
        EXPECT_FALSE(std::filesystem::exists(mPrefsPath + ".bad"));
        // While the user's file could not be read, saving is refused, since the values in memory
        // are only defaults and would replace the real ones.
        EXPECT_FALSE(GameEngine::SavePrefs());
        GameEngine::Shutdown();
    }
    // Read permission is needed for the comparison below and for the next start.
    std::filesystem::permissions(mPrefsPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(HostTest::ReadFile(mPrefsPath), bytes) << "left as it was";
    EXPECT_FALSE(std::filesystem::exists(mPrefsPath + ".saving"));

    // Readable again: the user's values come back.
    ASSERT_TRUE(GameEngine::Startup(""));
    int32_t marker = 0;
    EXPECT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue(Symbol("Marker"), marker));
    // The marker of the user's file is back, so the refusal to save lasted only for the life that
    // could not read it.
    EXPECT_EQ(marker, 7);
}

// Files a project may leave out are not failures on the console.
TEST_F(EnginePrefsTest, MissingOptionalProjectFilesAreNoFailure)
{
    TestConsole::Recorder console;
    ASSERT_TRUE(GameEngine::Startup(""));
    for (const TestConsole::Line& line : console.Lines())
    {
        // Levels 0 and 1 are the ones used for failures; a mention of the file at a higher level
        // would be allowed.
        if (line.mLevel <= 1)
        {
            EXPECT_EQ(line.mText.find("project_gamewindow.prop"), std::string::npos) << line.mText;
        }
    }
    GameEngine::Shutdown();

    // Present, it is read and given the engine's window size.
    PropertySet window;
    // Written while the engine is down, so the next start is the first to see it. The set is
    // empty: any key found later was added by the engine.
    WriteProp(sDataFolder + "project_gamewindow.prop", window);
    ASSERT_TRUE(GameEngine::Startup(""));
    Handle<PropertySet> handle(ResourceAddressRegistry::NameSymbol("project_gamewindow.prop"));
    PropertySet* pWindow = GetPropertySetOf(handle);
    ASSERT_NE(pWindow, nullptr);
    // The second argument false limits the question to the set's own keys, so a value inherited
    // from a parent would not count.
    EXPECT_TRUE(pWindow->HasKey(EngineKeys::kFullscreenSize, false));
}

TEST_F(EnginePrefsTest, IdleSlotDefaultsComeFromThePreferences)
{
    EXPECT_EQ(GetIdleSlotDefaults(1), nullptr) << "no preferences yet";
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    IdleSlotDefaults background;
    background.mBasePriority = 7;
    prefs->SetKeyValue(Symbol("Idle Defaults: Background Slot"), background);
    IdleSlotDefaults tenth;
    tenth.mBasePriority = 10;
    prefs->SetKeyValue(Symbol("Idle Defaults: Idle Slot 10"), tenth);
    // An integer where slot defaults are expected. It has to read as missing, not be taken for an
    // object.
    prefs->SetKeyValue(Symbol("Idle Defaults: Idle Slot 1"), int32_t(3));
    const struct
    {
        uint32_t mKind;
        int32_t mPriority; // -1: none
    } rows[] = {{0, -1}, {1, 7}, {2, -1}, {11, 10}, {12, -1}, {3, -1}};
    for (const auto& row : rows)
    {
        IdleSlotDefaults* found = GetIdleSlotDefaults(row.mKind);
        EXPECT_EQ(found ? found->mBasePriority : -1, row.mPriority) << row.mKind;
    }
}

TEST_F(EnginePrefsTest, ProjectValueWinsAndUsageAddsUp)
{
    std::filesystem::create_directories(mUserFolder);
    {
        PropertySet user;
        // Both files set "Shared", so the value found later tells which of them won. "Only User"
        // shows that keys the project does not have survive.
        user.SetKeyValue(Symbol("Shared"), "user");
        user.SetKeyValue(Symbol("Only User"), int32_t(3));
        // Earlier usage: 50 seconds and four launches. The engine must add to these numbers, not
        // start again.
        user.SetKeyValue(EngineKeys::kUsageTotalExecutionTime, 50.0f);
        user.SetKeyValue(EngineKeys::kUsageLaunchCount, int32_t(4));
        WriteProp(mPrefsPath, user);
        PropertySet project;
        project.SetKeyValue(Symbol("Shared"), "project");
        WriteProp(sDataFolder + "project.prop", project);
        PropertySet general;
        general.SetKeyValue(Symbol("General"), int32_t(7));
        WriteProp(sDataFolder + "project_general.prop", general);
    }
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    String shared;
    // Asked without parents, so the project's value was copied into the preferences themselves;
    // mere inheritance would have left "user" in place.
    EXPECT_TRUE(prefs->GetKeyValue(Symbol("Shared"), shared, false)) << "the preferences' own key";
    EXPECT_STREQ(shared.c_str(), "project");
    int32_t value = 0;
    EXPECT_TRUE(prefs->GetKeyValue(Symbol("Only User"), value, false));
    EXPECT_EQ(value, 3);
    // Here the parents are included. The values of "project_general.prop" are reached through the
    // parent link.
    EXPECT_TRUE(prefs->GetKeyValue(Symbol("General"), value, true)) << "project_*.prop files are parents";
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(prefs->GetKeyValue(EngineKeys::kUsageLaunchCount, value));
    // Four launches from the file plus this one.
    EXPECT_EQ(value, 5);
    String project;
    EXPECT_FALSE(GameEngine::GetProjectName(project));
    // Starts as true so that the false below must have been read. The test's file lacks this key,
    // so the engine put it there as a default.
    bool subtitles = true;
    Handle<PropertySet> general(Symbol("project_general.prop"));
    ASSERT_NE(GetPropertySetOf(general), nullptr);
    EXPECT_TRUE(GetPropertySetOf(general)->GetKeyValue(EngineKeys::kEnableSubtitles, subtitles));
    EXPECT_FALSE(subtitles);

    Frames(3);
    // Taken before Shutdown, because the saved numbers are compared with it and the clock does not
    // move in between.
    const float session = FrameClock::GetTotalTime();
    EXPECT_GT(session, 0.0f);
    GameEngine::Shutdown();
    PropertySet saved;
    ASSERT_GT(ReadProp(mPrefsPath, saved), 0);
    float total = 0.0f, recorded = 0.0f;
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kUsageTotalExecutionTime, total));
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kUsageSessionExecutionTime, recorded));
    EXPECT_FLOAT_EQ(recorded, session);
    // The total grows by this session on top of the 50 seconds from the file, while the session
    // key holds this run alone.
    EXPECT_FLOAT_EQ(total, 50.0f + session);
    EXPECT_TRUE(saved.GetKeyValue(Symbol("Shared"), shared));
    // The project's value has reached the user's own file, so it now replaces the user's text
    // there too.
    EXPECT_STREQ(shared.c_str(), "project");
}

TEST_F(EnginePrefsTest, RestartSavesWithoutUsageKeys)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    // The request has to come before Shutdown: it is what turns the end of a life into a restart,
    // which saves the preferences but leaves out the usage keys written at a final end.
    GameEngine::RequestReset();
    GameEngine::Shutdown();
    PropertySet saved;
    ASSERT_GT(ReadProp(mPrefsPath, saved), 0);
    int32_t count = 0;
    EXPECT_FALSE(saved.GetKeyValue(EngineKeys::kUsageShutdownCount, count)) << "no usage keys on a restart";
    float seconds = 0.0f;
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kTimedTextMinSeconds, seconds));
    EXPECT_FLOAT_EQ(seconds, 1.0f);

    // The next life reads what the previous one saved.
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue(EngineKeys::kUsageLaunchCount, count));
    // The first start counted one launch and saved it as an ordinary key, so the second start
    // arrives at 2.
    EXPECT_EQ(count, 2);
}

TEST_F(EnginePrefsTest, FailedSaveIsReportedAndKeepsTheOldFile)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Marker"), int32_t(1));
    // A good save first, so there is an old file to lose. True means only that the save was
    // started; its result is known after the wait.
    ASSERT_TRUE(GameEngine::SavePrefs());
    GameEngine::WaitForPrefsSaves();
    EXPECT_TRUE(GameEngine::GetLastPrefsSaveResult());
    const auto before = std::filesystem::file_size(mPrefsPath);
    ASSERT_GT(before, 0u);

    // The temporary file cannot be made: a folder stands in its place.
    std::filesystem::create_directories(mPrefsPath + ".saving");
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Marker"), int32_t(2));
    // The temporary file is opened at once, so this failure shows in the return value. A full
    // disk, in contrast, is noticed only when the job writes.
    EXPECT_FALSE(GameEngine::SavePrefs());
    GameEngine::WaitForPrefsSaves();
    EXPECT_FALSE(GameEngine::GetLastPrefsSaveResult());
    EXPECT_EQ(std::filesystem::file_size(mPrefsPath), before) << "never emptied";
    PropertySet onDisk;
    ASSERT_GT(ReadProp(mPrefsPath, onDisk), 0);
    int32_t marker = 0;
    EXPECT_TRUE(onDisk.GetKeyValue(Symbol("Marker"), marker));
    // The value 2 exists only in memory; the file still has the 1 of the last good save.
    EXPECT_EQ(marker, 1);
    // Clears the way for the save that TearDown's shutdown makes.
    std::filesystem::remove(mPrefsPath + ".saving");
}

TEST_F(EnginePrefsTest, AutorunExecutableNeverSaves)
{
    // The file name of the executable switches saving off. Its folder is unchanged, so the user
    // folder is still the one of "Story".
    GameEngine::SetExecutablePath((mScratch / "Story/autorun.exe").c_str());
    ASSERT_TRUE(GameEngine::Startup(""));
    // The size is taken after Startup, which has created the empty file. Shutdown would make it
    // grow if it saved its keys.
    const auto before = std::filesystem::file_size(mScratch / "Documents/Kestrune Games/Story/prefs.prop");
    EXPECT_FALSE(GameEngine::SavePrefs());
    GameEngine::Shutdown();
    EXPECT_EQ(std::filesystem::file_size(mScratch / "Documents/Kestrune Games/Story/prefs.prop"), before);
}

TEST_F(EnginePrefsTest, BoundValuesFollowTheirKeys)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* prefs = GameEngine::GetPrefsSet();
    EXPECT_FLOAT_EQ(GameEngine::GetPrefValues().mVolumeMusic, 1.0f);
    prefs->SetKeyValue(EngineKeys::kVolumeMusic, 0.25f);
    prefs->SetKeyValue(EngineKeys::kMuteVoices, true);
    prefs->SetKeyValue(EngineKeys::kChoreAgentGroupFilterIncludesNonskeleton, true);
    // Setting a key only queues the callback that copies the value into the bound variable.
    // Without this call the checks below would still see the old values.
    PropertySet::RunDeferredCallbacks();
    EXPECT_FLOAT_EQ(GameEngine::GetPrefValues().mVolumeMusic, 0.25f);
    EXPECT_TRUE(GameEngine::GetPrefValues().mMuteVoices);
    EXPECT_TRUE(GameEngine::GetChoreAgentGroupFilterIncludesNonskeleton());
    // A value of another type (a hand-edited file) is not reinterpreted.
    prefs->SetKeyValue(EngineKeys::kVolumeMusic, "loud");
    PropertySet::RunDeferredCallbacks();
    // The text is ignored and the last valid number stays, here 0.25, not the default 1.0.
    EXPECT_FLOAT_EQ(GameEngine::GetPrefValues().mVolumeMusic, 0.25f);
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextMinSeconds(), 1.0f);
    EXPECT_FLOAT_EQ(GameEngine::GetTimedTextSecondsPerLetter(), 0.075f);
    EXPECT_FALSE(GameEngine::GetSQLUseOnlyLocalDatabase());
    prefs->SetKeyValue(Symbol(EngineKeys::kSQLUseOnlyLocalDatabase), true);
    // No callbacks are run before this check, so the getter has to look at the preferences
    // directly.
    EXPECT_TRUE(GameEngine::GetSQLUseOnlyLocalDatabase());
    // The bound values are process-wide and outlive this test, so they are put back, and the
    // callbacks are run to carry that through.
    prefs->SetKeyValue(EngineKeys::kVolumeMusic, 1.0f);
    prefs->SetKeyValue(EngineKeys::kMuteVoices, false);
    prefs->SetKeyValue(EngineKeys::kChoreAgentGroupFilterIncludesNonskeleton, false);
    PropertySet::RunDeferredCallbacks();
}

namespace
{
// Set that the source below returns; null plays the part of "no scene open". It points at locals
// of the test and has to be nulled before they go.
PropertySet* sSceneAgentProps = nullptr;
PropertySet* SceneAgentProps()
{
    return sSceneAgentProps;
}
} // namespace

// The four scene audio levels are read through the installed source each time they are asked
// for; while the source answers nothing (no scene open) the last levels read stay.
TEST_F(EnginePrefsTest, SceneAudioLevelsComeFromTheInstalledSource)
{
    // Pairs each key with its getter and a value of its own, so two getters that read each other's
    // key would be noticed.
    struct Level
    {
        const char* mpKey;
        float (*mpGet)();
        float mValue;
    };
    const Level levels[] = {{"Scene Audio: Voice", &GameEngine::GetSceneAudioVoice, 0.1f},
                            {"Scene Audio: SFX", &GameEngine::GetSceneAudioSFX, 0.2f},
                            {"Scene Audio: Ambient", &GameEngine::GetSceneAudioAmbient, 0.3f},
                            {"Scene Audio: Music", &GameEngine::GetSceneAudioMusic, 0.4f}};
    PropertySet agent;
    for (const Level& level : levels)
        agent.SetKeyValue(Symbol(level.mpKey), level.mValue);
    GameEngine::SetSceneAudioSource(&SceneAgentProps);
    sSceneAgentProps = &agent;
    for (const Level& level : levels)
        EXPECT_FLOAT_EQ(level.mpGet(), level.mValue) << level.mpKey;
    // Changed without running callbacks. The new value shows up because the getter asks the source
    // anew.
    agent.SetKeyValue(Symbol("Scene Audio: Music"), 0.75f);
    EXPECT_FLOAT_EQ(GameEngine::GetSceneAudioMusic(), 0.75f) << "read again at every call";
    sSceneAgentProps = nullptr;
    // The source now answers null, and the 0.1 read earlier is returned, not a default and not 0.
    EXPECT_FLOAT_EQ(GameEngine::GetSceneAudioVoice(), 0.1f);
    // Back to full levels for the tests that follow in this process.
    PropertySet full;
    // The engine remembers the last levels it read, so setting a key is not enough: the getters
    // called below are what store 1.0 again.
    for (const Level& level : levels)
        full.SetKeyValue(Symbol(level.mpKey), 1.0f);
    sSceneAgentProps = &full;
    for (const Level& level : levels)
        EXPECT_FLOAT_EQ(level.mpGet(), 1.0f) << level.mpKey;
    // The source is removed before the local sets it points at are destroyed.
    GameEngine::SetSceneAudioSource(nullptr);
    sSceneAgentProps = nullptr;
}

TEST_F(EnginePrefsTest, PlatformPropertiesAreRead)
{
    {
        PropertySet platform;
        platform.SetKeyValue(EngineKeys::kSaveGameFile, "SAV");
        // Only the German title is given, under the base key extended with the language name. The
        // base title has no key in this file and keeps its default.
        platform.SetKeyValue(KRPlatform::LanguageKey("Save Game Title", eLanguage_German), "Spiel");
        platform.SetKeyValue(EngineKeys::kSaveGameSize, int32_t(1024));
        platform.SetKeyValue(EngineKeys::kRequireSignIn, true);
        WriteProp(sDataFolder + "platform.prop", platform);
    }
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_STREQ(KRPlatform::GetSaveGameFilePrefix().c_str(), "SAV");
    EXPECT_STREQ(KRPlatform::GetSaveGameIcon().c_str(), "icon.png") << "a missing key keeps its default";
    EXPECT_STREQ(KRPlatform::GetSaveGameTitle(eLanguage_German).c_str(), "Spiel");
    EXPECT_STREQ(KRPlatform::GetSaveGameTitle(0).c_str(), "Kestrune Games");
    EXPECT_EQ(KRPlatform::GetSaveGameSize(), 1024);
    EXPECT_TRUE(KRPlatform::GetRequireSignIn());
    GameEngine::Shutdown();
    // Shutdown destroys the platform object, so Get must not be used until the next start.
    EXPECT_EQ(KRPlatform::Get(), nullptr);
}

// The default game-logic key is added only where it exists nowhere: a value of another type the
// user's file holds stays as it is and is saved back unchanged.
TEST_F(EnginePrefsTest, DefaultGameLogicKeyOfAnotherTypeIsKept)
{
    std::filesystem::create_directories(mUserFolder);
    PropertySet mine;
    // The engine expects a text under this key. The integer is a deliberate mismatch.
    mine.SetKeyValue(EngineKeys::kDefaultGameLogicProperties, int32_t(7));
    WriteProp(mPrefsPath, mine);
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* logic = GetPropertySetOf(GetGameLogicHandle());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->GetParentCount(), 0) << "no name: nothing selected";
    GameEngine::Shutdown();
    PropertySet saved;
    ASSERT_GT(ReadProp(mPrefsPath, saved), 0);
    int32_t value = 0;
    // Had the engine added its default over the integer, reading the key as an integer from the
    // saved file would fail.
    EXPECT_TRUE(saved.GetKeyValue(EngineKeys::kDefaultGameLogicProperties, value));
    EXPECT_EQ(value, 7);
}

TEST_F(EnginePrefsTest, GameLogicSelection)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* prefs = GameEngine::GetPrefsSet();
    // Starts as "x" so that the empty result must come from the key and not from a variable that
    // was never written.
    String name("x");
    EXPECT_TRUE(prefs->GetKeyValue(EngineKeys::kDefaultGameLogicProperties, name, false)) << "created when missing";
    EXPECT_TRUE(name.empty());
    PropertySet* logic = GetPropertySetOf(GetGameLogicHandle());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->GetParentCount(), 0);

    ObjectCache* cache = ObjectCache::Get();
    // Makes sets that live only in the object cache, so a selection can be tested without any file
    // on disk.
    auto makeSet = [cache](const char* setName) {
        return Handle<PropertySet>(cache->AddObject(ResourceAddress(Symbol(setName), eResourceScheme_KrCache),
                                                    new PropertySet(), GetMetaClassDescription<PropertySet>()));
    };
    // The chain is a with grand as its parent; b stands alone. This gives one selected set, one
    // ancestor of it and one unrelated set.
    Handle<PropertySet> grand = makeSet("grand.prop");
    Handle<PropertySet> a = makeSet("a.prop");
    Handle<PropertySet> b = makeSet("b.prop");
    GetPropertySetOf(a)->AddParent(grand);
    GetPropertySetOf(a)->SetKeyValue(Symbol("Chapter"), int32_t(2));

    GameLogicSet(a);
    int32_t chapter = 0;
    // The selected set becomes a parent of the logic set, which is how "Chapter" is found without
    // being copied.
    EXPECT_TRUE(logic->GetKeyValue(Symbol("Chapter"), chapter));
    EXPECT_EQ(chapter, 2);
    // A key of the logic set itself, used as a marker: it disappears exactly when a selection
    // really replaces the old one.
    logic->SetKeyValue(Symbol("Written"), true);
    GameLogicSet(a);
    EXPECT_TRUE(logic->HasKey(Symbol("Written"), false)) << "the selected set again changes nothing";
    // grand is already reachable through a. Selecting it must neither clear the keys nor add a
    // second parent.
    GameLogicSet(grand);
    EXPECT_TRUE(logic->HasKey(Symbol("Written"), false)) << "an ancestor changes nothing";
    EXPECT_EQ(logic->GetParentCount(), 1);
    GameLogicSet(b);
    EXPECT_FALSE(logic->HasKey(Symbol("Written"), false)) << "a new selection clears the keys";
    // Asked with parents included: a was unlinked, so its values are gone too.
    EXPECT_FALSE(logic->HasKey(Symbol("Chapter"), true));
    EXPECT_TRUE(logic->HasParent(b, false));
    GameLogicClear();
    EXPECT_EQ(logic->GetParentCount(), 0);

    // From here on the game-logic calls work on a itself, so the clear that follows takes the
    // parent and the keys of a and not those of the former logic set.
    GameLogicSetAgentProps(a);
    GameLogicClear();
    EXPECT_EQ(GetPropertySetOf(a)->GetParentCount(), 0) << "the agent's own parents go";
    EXPECT_FALSE(GetPropertySetOf(a)->HasKey(Symbol("Chapter"), false));
    grand.Clear();
    a.Clear();
    b.Clear();

    // A key that is there with a value of another kind is there: it is read as no name and kept.
    prefs->SetKeyValue(EngineKeys::kDefaultGameLogicProperties, Symbol("logic.prop"));
    // The name is a Symbol here, not a text. The reader gives an empty name and does not convert
    // the value, and the stored type stays what it was.
    EXPECT_TRUE(GetDefaultGameLogicName().empty());
    EXPECT_EQ(prefs->GetKeyType(EngineKeys::kDefaultGameLogicProperties), GetMetaClassDescription<Symbol>());
    PropertySet::RunDeferredCallbacks();
}

TEST_F(EnginePrefsTest, GlobalPreferenceObjects)
{
    // The two overlays, in group 0, in construction order (an earlier test's final shutdown
    // unlinked them, as the end of a process does).
    GetSaveOverlay().Link();
    GetLoadingScreenOverlay().Link();
    ASSERT_GE(GetGlobalPrefsGroupCount(0), 2);
    EXPECT_EQ(GetGlobalPrefsGroupHead(0), &GetSaveOverlay());
    // The head and the chain of next pointers follow the order of linking, so the save overlay has
    // to be linked first.
    EXPECT_EQ(GetGlobalPrefsGroupHead(0)->mpGroupNext, &GetLoadingScreenOverlay());
    EXPECT_STREQ(GetGlobalPrefsGroupFileName(2), "project_export.prop");
    // A group without a file of its own gives an empty text, not null.
    EXPECT_STREQ(GetGlobalPrefsGroupFileName(3), "");

    // Constructing the object links it into group 1 under its key. It exists before Startup, so
    // the start has a registered object without a value to deal with.
    GlobalPrefsHandleObject object(1, "Test Overlay", "Handle<PropertySet>");
    EXPECT_EQ(GetGlobalPrefsGroupCount(1), 1);
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_TRUE(object.GetHandle().IsEmpty()) << "no key: stays empty";
    EXPECT_TRUE(GetSaveOverlay().GetHandle().IsEmpty());

    PropertySet* prefs = GameEngine::GetPrefsSet();
    Handle<PropertySet> target(Symbol("overlay_target.prop"));
    prefs->SetKeyValue(Symbol("Test Overlay"), target);
    PropertySet::RunDeferredCallbacks();
    // The handle is filled only when the deferred callbacks run, not at the moment the key is set.
    EXPECT_EQ(object.GetHandle(), target) << "the key callback fills it";
    prefs->SetKeyValue(Symbol("Test Overlay"), int32_t(5));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(object.GetHandle(), target) << "a value of another type leaves it";

    // A restart keeps the registrations and reads the value again.
    prefs->SetKeyValue(Symbol("Test Overlay"), target);
    GameEngine::RequestReset();
    GameEngine::Shutdown();
    // The handle is emptied because it must not outlast the cache, but the registration stays, so
    // the next start can fill it from the saved preferences.
    EXPECT_TRUE(object.GetHandle().IsEmpty());
    EXPECT_TRUE(object.IsLinked());
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_EQ(object.GetHandle().GetObjectName(), Symbol("overlay_target.prop"));

    // Export writes the group's file. The location is let go before shutdown destroys it.
    {
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
        ASSERT_TRUE(user);
        EXPECT_TRUE(ExportGlobalPrefsObjects(1, user));
        PropertySet exported;
        // Exactly one key is expected: the export holds the objects of group 1 and not the rest of
        // the preferences.
        ASSERT_EQ(ReadProp(mUserFolder + "tool_effectcompiler.prop", exported), 1);
        EXPECT_TRUE(exported.HasKey(Symbol("Test Overlay")));
    }

    // The final end unlinks every registration.
    GameEngine::Shutdown();
    // Unlike the restart above, this shutdown has no reset request, so the registrations go as
    // well. The object itself is still alive and merely unlinked.
    EXPECT_FALSE(object.IsLinked());
    EXPECT_EQ(GetGlobalPrefsCount(), 0);
    // The two overlays are process-wide objects, so they are linked again, in the original order,
    // for whatever runs next.
    GetSaveOverlay().Link();
    GetLoadingScreenOverlay().Link();
    EXPECT_EQ(GetGlobalPrefsHead(), &GetSaveOverlay());
}
} // namespace

// However its record is asked to save, the preferences are written as a whole to the user's file.
TEST_F(EnginePrefsTest, EveryWayOfSavingThePrefsRecordWritesThePrefsFile)
{
    // A name for the failure message and the way of saving. The lambdas capture nothing, so they
    // fit a plain function pointer.
    struct Case
    {
        const char* mWay;
        bool (*mSave)();
    };
    const Case cases[] = {
        {"the record", [] { return GameEngine::GetPrefs()->GetHandleObjectInfo()->Save(); }},
        {"its handle", [] { return GameEngine::GetPrefs()->Save(); }},
        {"a handle by name",
         [] {
             Handle<PropertySet> byName(Symbol("prefs.prop"));
             // A handle made from the name alone has to reach the very same record. With a second
             // record the save might succeed and still write other content.
             return byName.GetHandleObjectInfo() == GameEngine::GetPrefs()->GetHandleObjectInfo() && byName.Save();
         }},
    };
    ASSERT_TRUE(GameEngine::Startup(""));
    int32_t marker = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWay);
        // Each round stores a new number, 1 to 3, so a save that wrote nothing would leave the
        // previous number in the file and be noticed.
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Marker"), ++marker);
        EXPECT_TRUE(c.mSave());
        GameEngine::WaitForPrefsSaves();
        EXPECT_TRUE(GameEngine::GetLastPrefsSaveResult());
        PropertySet onDisk;
        ASSERT_GT(ReadProp(mPrefsPath, onDisk), 0);
        int32_t stored = 0;
        EXPECT_TRUE(onDisk.GetKeyValue(Symbol("Marker"), stored));
        EXPECT_EQ(stored, marker);
    }
}

namespace
{
// As MountDataFolder, with the game's "Properties/" folder mounted as its own location.
void MountDataFolderWithProperties()
{
    // Has to run first: it creates the "<Project>" location that is looked up below, and without
    // it the assertion on project ends this step.
    MountDataFolder();
    Ptr<ResourceConcreteLocation> properties = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<Project>/Properties/"), String((sDataFolder + "Properties/").c_str()), 0);
    ASSERT_TRUE(properties);
    Ptr<ResourceLogicalLocation> project = FindLogicalLocation(Symbol("<Project>"));
    ASSERT_TRUE(project);
    project->AddChild(Symbol("Properties"), 1, Ptr<ResourceLogicalLocation>(properties.Get()));
}
} // namespace

TEST_F(EnginePrefsTest, AMissingProjectFileIsCreatedEmptyInThePropertiesFolder)
{
    std::filesystem::create_directories(sDataFolder + "Properties/");
    // Replaces the mount step set by the fixture. It has to happen before Startup, which runs the
    // steps.
    GameEngine::GetInitializeSteps().SetAction("Mount Resources", &MountDataFolderWithProperties);
    ASSERT_TRUE(GameEngine::Startup(""));
    const std::string created = sDataFolder + "Properties/project.prop";
    ASSERT_TRUE(std::filesystem::exists(created));
    EXPECT_FALSE(std::filesystem::exists(sDataFolder + "project.prop")) << "only the properties folder gets it";
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    // The file is not just made but used in the same start: the parent link exists although no
    // project file was there before.
    EXPECT_TRUE(prefs->HasParent(Handle<PropertySet>(ResourceAddressRegistry::NameSymbol("project.prop")), false))
        << "the new file is loaded and made the preferences' parent";
    GameEngine::Shutdown();
    PropertySet read;
    EXPECT_EQ(ReadProp(created, read), 0) << "an empty set";
}

TEST_F(EnginePrefsTest, TheDefaultGameLogicOfTheProjectIsSelectedAtStart)
{
    {
        PropertySet project;
        project.SetKeyValue(EngineKeys::kDefaultGameLogicProperties, String("story_logic.prop"));
        // The name of the logic file comes from the project and not from the user's file, which
        // does not exist yet at this point.
        WriteProp(sDataFolder + "project.prop", project);
        PropertySet logic;
        logic.SetKeyValue(Symbol("Chapter"), int32_t(3));
        WriteProp(sDataFolder + "story_logic.prop", logic);
    }
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_STREQ(GetDefaultGameLogicName().c_str(), "story_logic.prop");
    PropertySet* logic = GetPropertySetOf(GetGameLogicHandle());
    ASSERT_NE(logic, nullptr);
    // The one parent is the set loaded from "story_logic.prop", linked by Startup without any call
    // to GameLogicSet in the test.
    EXPECT_EQ(logic->GetParentCount(), 1);
    EXPECT_TRUE(logic->HasParent(Handle<PropertySet>(ResourceAddressRegistry::NameSymbol("story_logic.prop")), false));
    int32_t chapter = 0;
    EXPECT_TRUE(logic->GetKeyValue(Symbol("Chapter"), chapter, true));
    EXPECT_EQ(chapter, 3);
    EXPECT_FALSE(logic->HasKey(Symbol("Chapter"), false)) << "read through its parent, not copied";
    PropertySet::RunDeferredCallbacks();
}

TEST_F(EnginePrefsTest, ADefaultGameLogicThatCannotBeLoadedLeavesTheSetWithoutParent)
{
    {
        PropertySet user;
        user.SetKeyValue(EngineKeys::kDefaultGameLogicProperties, String("missing_logic.prop"));
        // The start has not run yet, so the user folder does not exist and WriteProp could not
        // write into it.
        std::filesystem::create_directories(mUserFolder);
        WriteProp(mPrefsPath, user);
    }
    // A name that leads to no file is no reason to fail the start. The logic set exists but stays
    // without parent and without keys.
    ASSERT_TRUE(GameEngine::Startup(""));
    PropertySet* logic = GetPropertySetOf(GetGameLogicHandle());
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(logic->GetParentCount(), 0);
    EXPECT_EQ(logic->GetKeyCount(false), 0);
}

TEST_F(EnginePrefsTest, TheModulePathIsTheExecutablesWithoutAModule)
{
    // With no module path set, the getter falls back to the executable's path, so callers need not
    // test for an empty text.
    EXPECT_STREQ(GameEngine::GetModulePath(), GameEngine::GetExecutablePath());
    EXPECT_NE(std::string(GameEngine::GetModulePath()).find("Story/Game.exe"), std::string::npos);
}
