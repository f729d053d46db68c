// Two machines and one cloud: machine A saves a game and syncs its saves; machine B syncs,
// mounts the location and loads A's game. Then a synchronised file system of three files, two
// sharing content, arrives through the scripts; an altered one is removed by verification.
#include <chrono>
#include <thread>

#include "lua.hpp"
#include "online/CloudSyncTestUtil.h"
#include "online/SyncFs.h"
#include "online/ResourceDirectory_CloudSync.h"
#include "resources/ResourceBundle.h"
#include "resources/ResourceRoots.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/Blowfish.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace
{
// Runs the whole engine against a local test server and drives it through Lua, as a game would.
// StartGame stops the running machine, resets the engine's static state, starts it with a
// documents folder of its own and runs a boot script. The tests then call the script API with
// RunScript and advance frames until the boot script's record function has collected the expected
// callbacks. The server and the folders outlive a restart, so starting the same name again is the
// next run of that machine, and another name is a second machine on the same cloud.
uint32_t sClockMs = 1000;
// Points at the fixture's mData without owning it, because the mount step is a plain function and
// cannot reach the fixture. It is valid from SetUp until TearDown clears it.
std::string* spDataFolder = nullptr;

void MountDataFolder()
{
    Ptr<ResourceConcreteLocation> folder = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<Project>/"), String(spDataFolder->c_str()), 0);
    ASSERT_TRUE(folder);
    Ptr<ResourceLogicalLocation> project(new ResourceLogicalLocation(Symbol("<Project>")));
    project->AddChild(Symbol("Project"), 0, Ptr<ResourceLogicalLocation>(folder.Get()));
    GetRootLocation()->AddChild(Symbol("Project"), 100, project);
}

// The counter is created only in a fresh game; after a load it is already there with its saved
// value, so "restored" is 1 or the saved number. The record function joins its arguments with
// bars, and counting them with select keeps nil arguments that a plain table length could lose.
// Each boot empties the calls table.
const char* const kBoot = R"(
state = SaveLoadGetRuntimeProperties("game_state")
wasLoaded = loaded
if not loaded then
  PropertyCreate(state, "counter", "int", 1)
end
restored = PropertyGet(state, "counter")
calls = {}
function record(...)
  local t = {}
  for i = 1, select('#', ...) do t[i] = tostring(select(i, ...)) end
  calls[#calls + 1] = table.concat(t, '|')
end
)";

class CloudEndToEndTest : public CloudEngineTest
{
protected:
    // The data folder is set before the base class runs, so any engine start from here on finds a
    // folder to mount.
    void SetUp() override
    {
        mData = onlinetest::MakeScratch();
        spDataFolder = &mData;
        InstallScriptEngineSteps();
        CloudEngineTest::SetUp();
    }
    // The base class goes first, while the folder and the pointer to it are still valid. Only then
    // is the folder deleted.
    void TearDown() override
    {
        CloudEngineTest::TearDown();
        spDataFolder = nullptr;
        std::filesystem::remove_all(mData);
    }

    // A machine runs the game: the boot script sets its state up.
    void StartGame(const std::string& machine)
    {
        StopMachine();
        mMachine = machine;
        sClockMs = 1000;
        FrameClock::SetTimeSource([] { return sClockMs; });
        // The folder differs by machine name, so A and B share no files, and B can get A's save
        // only through the server.
        setenv("KESTRUNE_DOCUMENTS_DIR", (mFolder + "/Documents" + machine).c_str(), 1);
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        GameEngine::SetExecutablePath((mFolder + "/Story/Game.exe").c_str());
        GameEngine::SetGameDataFolder((mData + "/").c_str());
        InstallSaveEngineSteps();
        InstallOnlineEngineSteps();
        InstallSceneEngineSteps();
        RegisterScriptApiFunctions();
        // The actions are put in after the resets and before Startup, so that they are in place
        // when the engine starts.
        GameEngine::GetInitializeSteps().SetAction("Mount Resources", &MountDataFolder);
        GameEngine::GetInitializeSteps().SetAction("Script Manager", [] { ScriptManager::Initialize(false, true); });
        GameEngine::GetShutdownSteps().SetAction("Script Manager", [] { ScriptManager::Shutdown(); });
        GameLoop::Get().GetUpdateSteps().SetAction("Scripts", [] { ScriptManager::Update(); });
        // The engine starts without a script because the boot script can be written only once
        // <Project>/ is mounted. It is set as pending further down, and the three frames give it
        // time to run.
        ScriptManager::SetPendingScript(String(), false);
        ASSERT_TRUE(GameEngine::Startup(""));
        mbStarted = true;
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(mServer->Url("").c_str()));
        WriteScript("_boot.lua", kBoot);
        ScriptManager::SetPendingScript(String("_boot.lua"), false);
        Frames(3);
    }

    void WriteScript(const char* name, const std::string& source)
    {
        // Four zero bytes go in front of the source, and the whole text, these included, is
        // enciphered in place before it is written.
        std::string text(4, '\0');
        text += source;
        Blowfish::InitializeShared();
        ASSERT_TRUE(ScriptManager::EncipherScript(reinterpret_cast<uint8_t*>(text.data()), text.size(),
                                                  *Blowfish::GetShared()));
        Ptr<ResourceConcreteLocation> project = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<Project>/"));
        ASSERT_TRUE(project);
        ResourceAddressRegistry::NameSymbol(name);
        WriteResource(project, name, text);
    }

    // Game time moves only here, by 33 ms a frame, so three frames are 99 ms whatever the real
    // time taken.
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            sClockMs += 33;
            GameLoop::Get().Loop();
        }
    }

    // Returns the first result as text, "nil" when the code returns nothing, and a marked text
    // when it fails, so a failed script shows up in the test's comparison. The Lua stack is put
    // back to its old height on each path, after the text has been copied out of it.
    static std::string RunScript(const std::string& code)
    {
        lua_State* L = ScriptManager::GetState();
        if (!L)
            return "<no state>";
        const int base = lua_gettop(L);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        {
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_settop(L, base);
            return "<error> " + error;
        }
        std::string result = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, base);
        return result;
    }

    // Frames (each with its real time for the worker threads) until the scripts saw n calls.
    std::string WaitForCalls(int n)
    {
        // The count starts at the last boot, which emptied the table. The wait gives up after 3000
        // rounds, at least 6 seconds of sleeping, and the result is then "nil", so a missing
        // callback fails the comparison and does not hang the test. The boot script must have run,
        // since stoi throws on an error text.
        for (int i = 0; i < 3000 && std::stoi(RunScript("return #calls")) < n; ++i)
        {
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return RunScript("return calls[" + std::to_string(n) + "]");
    }

    std::string mData;
    std::string mMachine;
};
} // namespace

TEST_F(CloudEndToEndTest, AGameSavedOnOneMachineLoadsOnTheOther)
{
    StartGame("A");
    ASSERT_EQ(RunScript("return wasLoaded"), "false");
    EXPECT_EQ(RunScript("PropertySet(state, 'counter', 42) return SaveGame('slot1')"), "slot1.bundle");
    // SaveGame returns the file name before the bundle is finished. No frames run here, so the
    // test handles completions itself, for up to 20000 waits of 200 microseconds, about 4 seconds.
    // The call after the loop picks up a save that ended after the last round.
    for (int i = 0; i < 20000 && ResourceBundle::IsSaving(); ++i)
    {
        ResourceBundle::ProcessCompletions();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ResourceBundle::ProcessCompletions();
    ASSERT_TRUE(std::filesystem::exists(UserFolder() + "slot1.bundle"));
    EXPECT_EQ(RunScript("return NetworkAPICloudSyncUserData('saves', {'*.bundle'}, 'record', true, true)"), "true");
    // The two adjacent bars hold an empty second argument. A, which only sent a file, gets false
    // first; B, which receives one below, gets true first.
    EXPECT_EQ(WaitForCalls(1), "false||false|false|true|false|false");
    EXPECT_EQ(mService->mUploads, 1);

    StartGame("B");
    // B starts with its own counter of 1 and no bundle, so the 42 seen later must have come from
    // A.
    ASSERT_EQ(RunScript("return restored"), "1");
    EXPECT_FALSE(std::filesystem::exists(UserFolder() + "slot1.bundle"));
    EXPECT_EQ(RunScript("return NetworkAPICloudSyncUserData('saves', {'*.bundle'}, 'record', true)"), "true");
    EXPECT_EQ(WaitForCalls(1), "true||false|false|false|false|false");
    ASSERT_TRUE(std::filesystem::exists(UserFolder() + "slot1.bundle"));
    EXPECT_TRUE(std::filesystem::exists(UserFolder() + "saves.mft"));
    RunScript("NetworkAPICloudMountContent('saves')");
    EXPECT_TRUE(NetworkCloudSyncFileManager::Get()->FindLocation("saves")->mbMounted);
    // The load is only requested here and happens in the frames that follow. The boot script then
    // runs again with "loaded" set, which is why wasLoaded and restored change.
    EXPECT_EQ(RunScript("LoadGame('slot1') return 'asked'"), "asked");
    Frames(4);
    EXPECT_EQ(RunScript("return wasLoaded"), "true");
    EXPECT_EQ(RunScript("return restored"), "42");

    // The next run of machine B knows the location from its manifest.
    StartGame("B");
    // Nothing has been synced or mounted by a script in this run, so the type, the mount and the
    // directory listing all come from what the last run left on disk.
    CloudLocation* pSaves = NetworkCloudSyncFileManager::Get()->FindLocation("saves");
    ASSERT_NE(pSaves, nullptr);
    EXPECT_EQ(pSaves->mType, eCloudLocation_UserDataSync);
    EXPECT_TRUE(pSaves->mbMounted);
    ASSERT_NE(pSaves->mpDirectory, nullptr);
    EXPECT_TRUE(pSaves->mpDirectory->HasResource(Symbol("slot1.bundle"), nullptr));
}

TEST_F(CloudEndToEndTest, SyncFsContentArrivesAndAlteredContentIsRemoved)
{
    StartGame("A");
    const std::string alpha = "alpha content", beta = "beta content";
    const std::string md5a = cloudtest::Md5Hex(alpha), md5b = cloudtest::Md5Hex(beta);
    int contentRequests = 0;
    std::mutex mutex;
    // Each handler keeps its own copy of the content but shares the counter, which is changed
    // under the mutex because requests may be served on other threads.
    auto serve = [&](const std::string& content) {
        return [&, content](const TestHttpRequest&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++contentRequests;
            TestHttpResponse r;
            r.mBody = content;
            return r;
        };
    };
    mServer->SetRoute("/c/a", serve(alpha));
    mServer->SetRoute("/c/b", serve(beta));
    // Files one and three have the same hash and URL, so three files need only two downloads. The
    // lengths are 13, 12 and 13 bytes, which add up to the 38 that SyncFsSize reports.
    const std::string manifest = "{\"fsk\":\"dlc1\",\"objects\":[{\"name\":\"one.bin\",\"md5\":\"" + md5a + "\",\"url\":\"" +
                                 mServer->Url("/c/a") + "\",\"content-length\":13},{\"name\":\"two.bin\",\"md5\":\"" +
                                 md5b + "\",\"url\":\"" + mServer->Url("/c/b") +
                                 "\",\"content-length\":12},{\"name\":\"three.bin\",\"md5\":\"" + md5a + "\",\"url\":\"" +
                                 mServer->Url("/c/a") + "\",\"content-length\":13}]}";
    mServer->SetRoute("/1/syncfs/dlc1.json", [manifest](const TestHttpRequest& r) {
        TestHttpResponse response;
        // A client that sends back the tag of its stored manifest gets 304 and no body, so it has
        // to go on with its own copy.
        if (r.Header("if-none-match") == "\"v1\"")
            response.mStatus = 304;
        else
        {
            response.mHeaders.push_back({"ETag", "\"v1\""});
            response.mBody = manifest;
        }
        return response;
    });
    RunScript("SyncFsAsync('dlc1', 'record', 'onProgress') function onProgress() end");
    EXPECT_EQ(WaitForCalls(1), "true|");
    const std::string data = UserFolder() + "SyncFs/Data/dlc1/";
    EXPECT_EQ(onlinetest::ReadFile(data + "one.bin"), alpha);
    EXPECT_EQ(onlinetest::ReadFile(data + "three.bin"), alpha);
    EXPECT_EQ(onlinetest::ReadFile(data + "two.bin"), beta);
    EXPECT_EQ(contentRequests, 2);
    EXPECT_EQ(RunScript("return SyncFsSize('dlc1')"), "38");

    // Altered on disk: the next run's verification removes it and the folder is not offered.
    onlinetest::WriteFile(data + "two.bin", "BETA CONTENT");
    StartGame("A");
    EXPECT_FALSE(std::filesystem::exists(data + "two.bin"));
    EXPECT_EQ(SyncFs::Manager::Get().GetFileSystem("dlc1")->GetState(), 2);
    // Fetched again: only the missing content is downloaded.
    RunScript("SyncFsAsync('dlc1', 'record')");
    const std::string again = WaitForCalls(1);
    EXPECT_EQ(onlinetest::ReadFile(data + "two.bin"), beta) << again;
    // Two downloads from the first run and one for two.bin make 3. The alpha content was still
    // intact on disk and is not requested again.
    EXPECT_EQ(contentRequests, 3);
    EXPECT_TRUE(SyncFs::Manager::Get().IsValid("dlc1", false));
}
