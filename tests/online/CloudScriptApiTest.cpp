// The cloud sync and SyncFs script functions through a script state of the started engine, with
// the in-test services: what scripts pass, what their callbacks receive and when.
#include "lua.hpp"
#include "online/CloudSyncTestUtil.h"
#include "online/SyncFs.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
class CloudScriptTest : public CloudEngineTest
{
protected:
    void SetUp() override
    {
        CloudEngineTest::SetUp();
        if (ScriptManager::HasState())
            ScriptManager::Shutdown();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(Run("calls = {} "
                      "function record(...) local t = {} for i = 1, select('#', ...) do t[i] = tostring(select(i, ...)) end "
                      "calls[#calls + 1] = table.concat(t, '|') end "
                      "progress = {} function onProgress(f, d, t) progress[#progress + 1] = d .. '/' .. t end"),
                  "");
    }
    void TearDown() override
    {
        SyncFs::Manager::Get().Reset();
        DiscardQueuedScriptCalls();
        ScriptManager::Shutdown();
        CloudEngineTest::TearDown();
    }

    // Runs the text; its first result as text ("" for none, "nil" for nil).
    std::string Run(const std::string& text)
    {
        const int top = lua_gettop(L);
        if (luaL_dostring(L, text.c_str()) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_settop(L, top);
            return "error: " + error;
        }
        std::string out;
        if (lua_gettop(L) > top)
            out = luaL_tolstring(L, top + 1, nullptr);
        lua_settop(L, top);
        return out;
    }
    // One frame of what the started engine does for cloud work and scripts.
    void Frame()
    {
        RunCloudTransfersStep();
        RunQueuedScriptCalls(L);
        UpdateScriptThreads(L);
    }
    std::vector<std::string> Calls(size_t expected)
    {
        for (int i = 0; i < 10000; ++i)
        {
            Frame();
            if (std::stoi(Run("return #calls")) >= int(expected))
                break;
            Thread::Sleep(1);
        }
        std::vector<std::string> out;
        const int n = std::stoi(Run("return #calls"));
        for (int i = 1; i <= n; ++i)
            out.push_back(Run("return calls[" + std::to_string(i) + "]"));
        return out;
    }

    lua_State* L = nullptr;
};
} // namespace

TEST_F(CloudScriptTest, SyncFsRequestsOfOneFrameStartNewestFirst)
{
    EXPECT_EQ(Run("SyncFsAsync('A', 'record') SyncFsRefreshAsync('B', 'record')"), "");
    SyncFs::Manager::Get().Update();
    EXPECT_EQ(SyncFs::Manager::Get().CurrentFileSystemName(), "B");
    // Neither manifest exists on the service: both fail, B's callback first.
    EXPECT_EQ(Calls(2), (std::vector<std::string>{"false|", "false|"}));
    std::vector<std::string> manifests;
    for (const TestHttpRequest& r : mServer->GetRequests())
        if (r.mPath.rfind("/1/syncfs/", 0) == 0)
            manifests.push_back(r.mPath);
    EXPECT_EQ(manifests, (std::vector<std::string>{"/1/syncfs/B.json", "/1/syncfs/A.json"}));
}

TEST_F(CloudScriptTest, SyncFsSizeIsAScriptFloatAndCancelIsClearedByTheNextRequest)
{
    SyncFs::Manager::Get().GetFileSystem("big")->mBytes = 3000000001ull;
    EXPECT_EQ(Run("return SyncFsSize('big') == 3000000000"), "true");
    EXPECT_EQ(Run("return SyncFsSize('none')"), "0");
    Run("SyncFsCancel()");
    EXPECT_TRUE(SyncFs::IsCancelled());
    Run("SyncFsAsync('other')");
    EXPECT_FALSE(SyncFs::IsCancelled());
    EXPECT_EQ(Run("return SyncFsLoad('big')"), "");
    EXPECT_EQ(SyncFs::Manager::Get().GetFileSystem("big")->mBytes, 3000000001ull);
}

TEST_F(CloudScriptTest, UserDataSyncCallbackGetsItsSevenValuesInOrder)
{
    WriteUserFile("slot1.save", "local");
    mService->Put("saves", "slot1.save", "server"); // a conflict
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true, true)"), "true");
    // changed, error, failed, conflict, start option, refusal code, always false
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|true|true|false|false"});
    EXPECT_EQ(NetworkCloudSyncFileManager::Get()->FindLocation("saves")->mType, eCloudLocation_UserDataSync);

    // The cloud copy wins: downloaded, committed.
    EXPECT_EQ(Run("calls = {} return NetworkAPICloudSyncResolveLocationConflict('saves', false, 'record')"), "true");
    EXPECT_EQ(Calls(1), std::vector<std::string>{"true||false|false|true|false|false"});
    EXPECT_EQ(onlinetest::ReadFile(UserFolder() + "slot1.save"), "server");
    EXPECT_EQ(Run("return NetworkAPICloudSyncResolveLocationConflict('saves', false, 'record')"), "false");
    EXPECT_EQ(Run("return NetworkAPICloudSyncResolveLocationConflict('nothing', true, 'record')"), "false");
}

TEST_F(CloudScriptTest, FirstRegistrationFixesTheType)
{
    WriteUserFile("a.save", "a");
    // The second registration is refused while the first one's transfers run: wait for its
    // callback (a fixed pause was too short on a loaded machine).
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('store', {'*.save'}, 'record', false)"), "true");
    Calls(1);
    Settle();
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('store', {'*.save'}, '', true)"), "true");
    Settle();
    EXPECT_EQ(NetworkCloudSyncFileManager::Get()->FindLocation("store")->mType, eCloudLocation_UserDataStore);
    EXPECT_EQ(Run("return NetworkAPICloudCheckLocalSize('store')"), "1");
    EXPECT_EQ(Run("return NetworkAPICloudCheckLocalSize('unknown')"), "0");
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('bad/name', {}, 'record')"), "false");
}

TEST_F(CloudScriptTest, ContentSyncProgressThreadAndItsEnd)
{
    const std::string content(3000, 'c');
    mService->Put("dlc1", "pack.bin", content);
    const int32_t before = GetScriptThreadCount();
    // No fourth argument, or an empty one: no progress thread.
    EXPECT_EQ(Run("return NetworkAPICloudSyncContent('dlc1', false, 'record')"), "true");
    EXPECT_EQ(GetScriptThreadCount(), before);
    EXPECT_EQ(Calls(1), std::vector<std::string>{"true||false|false|false|false|false"});
    EXPECT_EQ(Run("calls = {} return NetworkAPICloudSyncContent('dlc1', false, 'record', '')"), "true");
    EXPECT_EQ(GetScriptThreadCount(), before);
    Calls(1);

    // A start that fails (a transfer of the location still runs... here: an unknown service
    // answer is not needed; the manager refuses a name it cannot post) ends its thread next frame.
    EXPECT_EQ(Run("return NetworkAPICloudSyncContent('bad/name', true, 'record', 'onProgress')"), "false");
    EXPECT_EQ(GetScriptThreadCount(), before + 1);
    Frame();
    EXPECT_EQ(GetScriptThreadCount(), before);

    // Cancel before a sync does not cancel it; the progress function hears of the bytes.
    mService->Put("dlc2", "big.bin", std::string(200000, 'b'));
    Run("NetworkAPICloudCancelAll()");
    EXPECT_TRUE(NetworkCloudSyncFileManager::IsCancelled());
    EXPECT_EQ(Run("calls = {} return NetworkAPICloudSyncContent('dlc2', false, 'record', 'onProgress')"), "true");
    EXPECT_FALSE(NetworkCloudSyncFileManager::IsCancelled());
    EXPECT_EQ(Calls(1), std::vector<std::string>{"true||false|false|false|false|false"});
    for (int i = 0; i < 5 && GetScriptThreadCount() > before; ++i)
        Frame();
    EXPECT_EQ(GetScriptThreadCount(), before);
    const std::string last = Run("return progress[#progress]");
    EXPECT_EQ(last, "200000/200000");

    EXPECT_EQ(Run("return NetworkAPICloudGetPatchPath()"), UserFolder() + "Net/");
    Run("NetworkAPICloudMountAllContent()");
    EXPECT_TRUE(NetworkCloudSyncFileManager::Get()->FindLocation("dlc2")->mbMounted);
    Run("NetworkCloudErase('dlc2')");
    EXPECT_EQ(NetworkCloudSyncFileManager::Get()->FindLocation("dlc2"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(UserFolder() + "Net/big.bin"));
}

// A location erased while its sync's request is on its way: the answer finds no location, so the erase reports the
// cycle as failed ("Erased"), once, and the progress thread ends; unreported, a script waiting on the callback would
// wait for ever and the thread would be resumed every frame for the rest of the run.
TEST_F(CloudScriptTest, ErasingALocationWhoseRequestIsOnItsWayReportsTheSyncFailed)
{
    mService->Put("dlc3", "pack.bin", std::string(3000, 'c'));
    const int32_t before = GetScriptThreadCount();
    EXPECT_EQ(Run("return NetworkAPICloudSyncContent('dlc3', false, 'record', 'onProgress')"), "true");
    Run("NetworkCloudErase('dlc3')");
    EXPECT_EQ(NetworkCloudSyncFileManager::Get()->FindLocation("dlc3"), nullptr);
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false|Erased|true|false|false|false|false"});
    for (int i = 0; i < 5 && GetScriptThreadCount() > before; ++i)
        Frame();
    EXPECT_EQ(GetScriptThreadCount(), before);
    // The answer, when it comes, reports nothing more.
    Settle(300);
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(Run("return #calls"), "1");
}

// A request that cannot start (a name that is no plain file name makes no file system) still
// answers its completion with false: dropped silently, the script waiting on it would wait for
// ever. A request queued after it runs as usual.
TEST_F(CloudScriptTest, SyncFsRequestThatCannotStartStillAnswers)
{
    for (const char* name : {"../outside", "a/b", ""})
    {
        Run("calls = {}");
        EXPECT_EQ(Run(std::string("SyncFsAsync('") + name + "', 'record')"), "") << name;
        SyncFs::Manager::Get().Update();
        EXPECT_EQ(Calls(1), std::vector<std::string>{"false|"}) << name;
        EXPECT_FALSE(SyncFs::Manager::Get().IsBusy()) << name;
    }
    Run("calls = {}");
    EXPECT_EQ(Run("SyncFsAsync('good', 'record') SyncFsAsync('a/b', 'record')"), "");
    SyncFs::Manager::Get().Update();
    // Newest first: the refused one answers at once, the good one starts.
    EXPECT_EQ(SyncFs::Manager::Get().CurrentFileSystemName(), "good");
    for (int i = 0; i < 10000 && SyncFs::Manager::Get().IsBusy(); ++i)
    {
        SyncFs::Manager::Get().Update();
        Thread::Sleep(1);
    }
    EXPECT_EQ(Calls(2), (std::vector<std::string>{"false|", "false|"}));
}

// A second sync of a location whose transfers run is refused and leaves the running cycle alone:
// its files keep their actions, its count of transfers and its session flag, so the first sync
// reports once, after its last transfer, with what it was started with.
TEST_F(CloudScriptTest, SyncWhileTransfersRunLeavesTheCycleAlone)
{
    WriteUserFile("a.save", std::string(30000, 'a'));
    WriteUserFile("b.save", std::string(30000, 'b'));
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true, true)"), "true");
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    // The service's answer queues both uploads; they start only in a frame.
    bool running = false;
    for (int i = 0; i < 10000 && !running; ++i)
    {
        {
            ScopedCriticalSection lock(pManager->GetLock());
            running = (pManager->FindLocation("saves")->mFlags & CloudLocation::eFlag_TransfersRunning) != 0;
        }
        if (!running)
            Thread::Sleep(1);
    }
    ASSERT_TRUE(running);
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true, false)"), "false");
    // changed, error, failed, conflict, start option, refusal code, always false
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|false|true|false|false"});
    Settle(300);
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(Run("return #calls"), "1");
    EXPECT_TRUE(mService->Content("saves", "a.save") == std::string(30000, 'a'));
    EXPECT_TRUE(mService->Content("saves", "b.save") == std::string(30000, 'b'));
}

// A second sync of a location whose request is still on its way is refused: it would take the
// cycle's callbacks, so the first sync's callback would never come, and post a second request
// over the first one's records.
TEST_F(CloudScriptTest, SyncWhileItsRequestIsOnItsWayIsRefused)
{
    WriteUserFile("a.save", "local");
    ASSERT_EQ(Run("second = {} function record2(...) second[#second + 1] = select('#', ...) end"), "");
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true, true)"), "true");
    EXPECT_EQ(Run("return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record2', true, false)"), "false");
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|false|true|false|false"});
    Settle(300);
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(Run("return #calls"), "1");
    EXPECT_EQ(Run("return #second"), "0");
    std::vector<std::string> actions = mService->Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "saves:Sync"), 1);
    EXPECT_EQ(mService->Content("saves", "a.save"), "local");
    // Once the cycle has reported, the location syncs again.
    EXPECT_EQ(Run("calls = {} return NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true, false)"), "true");
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|false|false|false|false"});
}

// The last report of a content sync (after the Commit's answer) carries no counts: the progress
// record takes them as they come, so a thread that first looks at it then calls no progress
// function (its total is not known), rather than repeating counts from an earlier report.
TEST_F(CloudScriptTest, ContentSyncEndingWithoutCountsCallsNoFurtherProgress)
{
    mService->Put("dlcp", "big.bin", std::string(200000, 'b'));
    const int32_t before = GetScriptThreadCount();
    EXPECT_EQ(Run("return NetworkAPICloudSyncContent('dlcp', false, 'record', 'onProgress')"), "true");
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    // The transfers and the Commit run, but no script thread is resumed until the cycle is over.
    bool over = false;
    for (int i = 0; i < 10000 && !over; ++i)
    {
        RunCloudTransfersStep();
        {
            ScopedCriticalSection lock(pManager->GetLock());
            CloudLocation* pLocation = pManager->FindLocation("dlcp");
            over = pLocation && pLocation->mRequestMode == eCloudSyncRequest_None &&
                   !(pLocation->mFlags & CloudLocation::eFlag_RequestPending);
        }
        if (!over)
            Thread::Sleep(1);
    }
    ASSERT_TRUE(over);
    Thread::Sleep(100); // the report is delivered after the manager's lock is left
    EXPECT_EQ(Calls(1), std::vector<std::string>{"true||false|false|false|false|false"});
    for (int i = 0; i < 5 && GetScriptThreadCount() > before; ++i)
        Frame();
    EXPECT_EQ(GetScriptThreadCount(), before);
    EXPECT_EQ(Run("return #progress"), "0");
}

// A user-data sync has no progress routine: cancelling runs past it, and its upload ends.
TEST_F(CloudScriptTest, CancelAllDoesNotStopAUserDataSync)
{
    const std::string content(200000, 'u');
    WriteUserFile("big.save", content);
    EXPECT_EQ(Run("local ok = NetworkAPICloudSyncUserData('saves', {'*.save'}, 'record', true) "
                  "NetworkAPICloudCancelAll() return ok"),
              "true");
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|false|false|false|false"});
    EXPECT_TRUE(mService->Content("saves", "big.save") == content);
    NetworkCloudSyncFileManager::SetCancelled(false);
}


// Cancelling right after a content sync starts stops its download through the progress routine;
// the stopped download fails the cycle: the callback reports errors and no Commit is posted.
TEST_F(CloudScriptTest, CancelAllStopsAContentSyncsDownloadAndTheSyncReportsFailure)
{
    mService->Put("dlcc", "big.bin", std::string(400000, 'd'));
    EXPECT_EQ(Run("local ok = NetworkAPICloudSyncContent('dlcc', false, 'record', 'onProgress') "
                  "NetworkAPICloudCancelAll() return ok"),
              "true");
    // changed, error, failed, conflict, start option, refusal code, always false
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||true|false|false|false|false"});
    Settle(300);
    const std::vector<std::string> actions = mService->Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "dlcc:Commit"), 0);
    NetworkCloudSyncFileManager::SetCancelled(false);
    // The next sync is not cancelled; the bytes that had landed already match the service's file, so
    // nothing changes and the cycle succeeds.
    EXPECT_EQ(Run("calls = {} return NetworkAPICloudSyncContent('dlcc', false, 'record')"), "true");
    EXPECT_EQ(Calls(1), std::vector<std::string>{"false||false|false|false|false|false"});
    EXPECT_EQ(std::filesystem::file_size(UserFolder() + "Net/big.bin"), 400000u);
}
