// Synchronised file systems against an in-test sync service: conditional manifest fetches,
// downloads into Temp checked by MD5, the switch-over, verification and the request queue.
#include <filesystem>

#include "lua.hpp"
#include "online/CloudSyncTestUtil.h"
#include "meta/Meta.h"
#include "online/SyncFs.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"

using cloudtest::Md5Hex;

namespace
{
// Stands in for the sync service on the test's own HTTPS server. The routes it installs capture
// this and run on the server's worker threads, so the object must live as long as the server can
// still call them, and mMutex guards what they record.
class SyncFsService
{
public:
    explicit SyncFsService(TestHttpsServer& server) : mServer(server) {}

    struct Entry
    {
        std::string mName;
        std::string mContent;
    };

    // Publishes the manifest of a file system under an entity tag, and the routes of its content.
    void Publish(const std::string& name, const std::vector<Entry>& entries, const std::string& tag,
                 bool trickle = false)
    {
        // The JSON is put together by plain concatenation, so names, tags and paths must hold no
        // quotes or backslashes.
        std::string json = "{\"fsk\":\"" + name + "\",\"objects\":[";
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const std::string md5 = Md5Hex(entries[i].mContent);
            // The address comes from the content, not the name: two entries that both hold "alpha"
            // get one path, and the second SetRoute merely replaces the first.
            const std::string path = "/c/" + md5;
            json += std::string(i ? "," : "") + "{\"name\":\"" + entries[i].mName + "\",\"md5\":\"" + md5 +
                    "\",\"url\":\"" + mServer.Url(path) + "\",\"content-length\":" +
                    std::to_string(entries[i].mContent.size()) + "}";
            const std::string content = entries[i].mContent;
            // The content is captured by value because the route runs long after the caller's
            // entry list is gone.
            mServer.SetRoute(path, [this, content, trickle](const TestHttpRequest& r) {
                {
                    std::lock_guard<std::mutex> lock(mMutex);
                    ++mContentRequests;
                }
                TestHttpResponse response;
                size_t from = 0;
                const std::string range = r.Header("range");
                // Resumes a part: "bytes=3-" parses to 3, as stoul stops at the dash. Without a
                // range, or with "bytes=0-", the whole content goes out under the default status.
                if (range.rfind("bytes=", 0) == 0)
                    from = std::stoul(range.substr(6));
                if (from > 0)
                {
                    response.mStatus = 206;
                    response.mHeaders.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                                      std::to_string(content.size() - 1) + "/" +
                                                                      std::to_string(content.size())});
                }
                // The clamp keeps substr from throwing when the range starts past the end; the
                // body is then empty.
                response.mBody = content.substr(std::min(from, content.size()));
                response.mbTrickle = trickle;
                return response;
            });
        }
        json += "]}";
        // Publishing the same name again replaces this route, which is how a test brings out a new
        // version. The recorded conditions and the content count carry on across publications.
        mServer.SetRoute("/1/syncfs/" + name + ".json", [this, json, tag](const TestHttpRequest& r) {
            std::lock_guard<std::mutex> lock(mMutex);
            // A request without the header is recorded as an empty string, so the list has one
            // entry for each manifest request, in order of arrival.
            mConditions.push_back(r.Header("if-none-match"));
            TestHttpResponse response;
            // Entity tags travel in quotes, so the bare tag is quoted here for the comparison and
            // again below for the ETag header.
            if (r.Header("if-none-match") == "\"" + tag + "\"")
            {
                response.mStatus = 304;
                return response;
            }
            response.mHeaders.push_back({"ETag", "\"" + tag + "\""});
            response.mBody = json;
            return response;
        });
    }
    int ContentRequests()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mContentRequests;
    }
    std::vector<std::string> Conditions()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mConditions;
    }

private:
    TestHttpsServer& mServer;
    std::mutex mMutex;
    int mContentRequests = 0;
    std::vector<std::string> mConditions;
};

// Gives each test the service and a Lua function, onDone, that collects completions. A completion
// reaches C++ as text in the Lua table "results": the ok flag, a colon and the error text, so
// "true:" is success without an error.
class SyncFsTest : public CloudEngineTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because the service is built on its mServer.
        CloudEngineTest::SetUp();
        mSync = std::make_unique<SyncFsService>(*mServer);
        // The engine's start-up has mounted the SyncFs folders.
        ASSERT_TRUE(SyncFs::Manager::Get().GetMetaLocation());
        // Has to be read before Initialize, since TearDown may shut down only a script state that
        // this fixture created.
        mbOwnState = !ScriptManager::HasState();
        if (mbOwnState)
            ScriptManager::Initialize(false, false);
        lua_State* L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(luaL_dostring(L, "results = {} function onDone(ok, err) results[#results + 1] = tostring(ok) .. ':' .. err end"),
                  0);
    }
    void TearDown() override
    {
        // Reset ends a refresh that is still running, and that queues a completion. The queue is
        // therefore emptied after it, and before the Lua state can go away.
        SyncFs::Manager::Get().Reset();
        DiscardQueuedScriptCalls();
        if (mbOwnState)
            ScriptManager::Shutdown();
        CloudEngineTest::TearDown();
    }

    std::string Root() { return UserFolder() + "SyncFs/"; }
    // A missing folder gives the same empty list as an empty one. Sorting is needed because
    // directory_iterator promises no order.
    std::vector<std::string> Files(const std::string& folder)
    {
        std::vector<std::string> out;
        if (std::filesystem::exists(Root() + folder))
            for (const auto& e : std::filesystem::directory_iterator(Root() + folder))
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Queues a refresh and runs the manager until its completion ran; the result texts.
    std::vector<std::string> RefreshAndWait(const char* name, int requests = 1)
    {
        for (int i = 0; i < requests; ++i)
            SyncFs::Manager::Get().RequestAsync(name, "onDone", "");
        return Drive(requests);
    }
    // Steps transfers and queued script calls on the test's own thread until enough completions
    // are in and the manager is idle, then takes the results and empties the table.
    std::vector<std::string> Drive(int completions)
    {
        lua_State* L = ScriptManager::GetState();
        // The bound keeps a stuck refresh from hanging the run: after 20000 rounds the results so
        // far are returned, and the caller's comparison fails.
        for (int i = 0; i < 20000; ++i)
        {
            RunCloudTransfersStep();
            RunQueuedScriptCalls(L);
            lua_getglobal(L, "results");
            const int n = int(lua_rawlen(L, -1));
            lua_pop(L, 1);
            // Both conditions matter: a completion may have come while another request is still
            // queued or running, and an idle manager may still have a completion waiting in the
            // script queue.
            if (n >= completions && !SyncFs::Manager::Get().IsBusy())
                break;
            Thread::Sleep(1);
        }
        std::vector<std::string> out;
        lua_getglobal(L, "results");
        for (int i = 1; i <= int(lua_rawlen(L, -1)); ++i)
        {
            lua_rawgeti(L, -1, i);
            // The string is copied before the pop, because Lua guarantees the pointer only while
            // the value is on the stack.
            out.push_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        // Without a fresh table the next call would count these old results and stop too early.
        luaL_dostring(L, "results = {}");
        return out;
    }
    std::string Read(const std::string& path) { return onlinetest::ReadFile(Root() + path); }

    std::unique_ptr<SyncFsService> mSync;
    bool mbOwnState = false;
};
} // namespace

TEST_F(SyncFsTest, FirstRefreshDownloadsEachContentOnceAndSharedContentEndsAsTwoFiles)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}, {"b.bin", "beta"}, {"c.bin", "alpha"}}, "t1");
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    EXPECT_EQ(Files("Data/dlc1"), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(Read("Data/dlc1/a.bin"), "alpha");
    EXPECT_EQ(Read("Data/dlc1/c.bin"), "alpha");
    EXPECT_TRUE(Files("Temp").empty());
    // Three entries but two distinct digests: "alpha" is fetched once and serves both a.bin and
    // c.bin.
    EXPECT_EQ(mSync->ContentRequests(), 2);
    EXPECT_EQ(Files("Meta"), std::vector<std::string>{"dlc1.json"});
    SyncFs::FileSystem* pFs = SyncFs::Manager::Get().GetFileSystem("dlc1");
    EXPECT_EQ(pFs->GetState(), 1);
    EXPECT_EQ(pFs->mCurrent.mTag, "t1");
    // Shared content counts once for each file: 5 + 4 + 5 = 14 bytes.
    EXPECT_EQ(SyncFs::Manager::Get().GetSize("dlc1"), 14u);

    // Unchanged on the service: the conditional request is answered 304, nothing happens.
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"false:"});
    EXPECT_EQ(mSync->Conditions().back(), "\"t1\"");
    EXPECT_EQ(mSync->ContentRequests(), 2);

    // A renamed entry (same content, new name) moves through Temp; nothing is downloaded.
    mSync->Publish("dlc1", {{"a2.bin", "alpha"}, {"b.bin", "beta"}, {"c.bin", "alpha"}}, "t2");
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    EXPECT_EQ(Files("Data/dlc1"), (std::vector<std::string>{"a2.bin", "b.bin", "c.bin"}));
    EXPECT_EQ(Read("Data/dlc1/a2.bin"), "alpha");
    // The counter runs over the whole test, so a steady 2 means that the rename caused no request.
    EXPECT_EQ(mSync->ContentRequests(), 2);
    EXPECT_TRUE(Files("Temp").empty());
    EXPECT_EQ(SyncFs::Manager::Get().GetTag("dlc1"), "t2");
}

TEST_F(SyncFsTest, EqualManifestUnderANewTagOnlyTakesTheTag)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}}, "t1");
    ASSERT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    mSync->Publish("dlc1", {{"a.bin", "alpha"}}, "t9");
    // The stored "t1" does not match "t9", so the service sends the full manifest instead of a
    // 304. The entries turn out equal, hence false, but the new tag must be kept or each later
    // refresh would fetch the manifest again.
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"false:"});
    SyncFs::FileSystem* pFs = SyncFs::Manager::Get().GetFileSystem("dlc1");
    EXPECT_EQ(pFs->mCurrent.mTag, "t9");
    EXPECT_EQ(Files("Meta"), std::vector<std::string>{"dlc1.json"}); // the updated file went
}

TEST_F(SyncFsTest, ConditionalHeaderBelongsToItsFileSystemOnly)
{
    mSync->Publish("one", {{"a.bin", "alpha"}}, "tag-one");
    mSync->Publish("two", {{"b.bin", "beta"}}, "tag-two");
    ASSERT_EQ(RefreshAndWait("one"), std::vector<std::string>{"true:"});
    ASSERT_EQ(RefreshAndWait("one"), std::vector<std::string>{"false:"});
    ASSERT_EQ(RefreshAndWait("two"), std::vector<std::string>{"true:"});
    // "two" had no tag: "one"'s must not have gone with its request.
    EXPECT_EQ(mSync->Conditions(), (std::vector<std::string>{"", "\"tag-one\"", ""}));
    HttpHeaderMap* pHeaders = SyncFs::Manager::Get().ConditionalHeaders("one");
    EXPECT_EQ(*pHeaders->Find(String("If-None-Match")), "\"tag-one\"");
    pHeaders = SyncFs::Manager::Get().ConditionalHeaders("nothing");
    // An unknown name still yields a header map that can be searched; it just has no condition in
    // it.
    EXPECT_EQ(pHeaders->Find(String("If-None-Match")), nullptr);
}

TEST_F(SyncFsTest, RequestsStartNewestFirstOneAtATime)
{
    mSync->Publish("A", {{"a.bin", "alpha"}}, "ta");
    mSync->Publish("B", {{"b.bin", "beta"}}, "tb");
    mSync->Publish("C", {{"c.bin", "gamma"}}, "tc");
    SyncFs::Manager& m = SyncFs::Manager::Get();
    m.RequestAsync("A", "onDone", "");
    m.RequestAsync("B", "onDone", "");
    m.RequestAsync("C", "onDone", "");
    // Requests only wait in the queue until Update starts one, so all three are in place before
    // the choice is made.
    m.Update();
    EXPECT_EQ(m.CurrentFileSystemName(), "C");
    m.WaitForRequest();
    m.Update(); // finishes C, starts B
    EXPECT_EQ(m.CurrentFileSystemName(), "B");
    // Three, because C's completion is also still waiting to be run.
    EXPECT_EQ(Drive(3).size(), 3u);
    // With one refresh at a time, the order in the server's log is the order in which the
    // refreshes started. Content requests under "/c/" are filtered out.
    std::vector<TestHttpRequest> requests = mServer->GetRequests();
    std::vector<std::string> manifests;
    for (const TestHttpRequest& r : requests)
        if (r.mPath.rfind("/1/syncfs/", 0) == 0)
            manifests.push_back(r.mPath);
    EXPECT_EQ(manifests, (std::vector<std::string>{"/1/syncfs/C.json", "/1/syncfs/B.json", "/1/syncfs/A.json"}));
}

TEST_F(SyncFsTest, VerifyDeletesTamperedContentAndItIsNotOfferedUntilRefetched)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}, {"b.bin", "beta"}}, "t1");
    ASSERT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    onlinetest::WriteFile(Root() + "Data/dlc1/b.bin", "BETA"); // same size, other content
    // A new run: sizes alone would call the folder valid; the digests do not.
    SyncFs::Manager::Get().Mount();
    // Looked up after Mount, so that the test reads the file system as it was registered anew.
    SyncFs::FileSystem* pFs = SyncFs::Manager::Get().GetFileSystem("dlc1");
    // State 2 shows up here and after a failed switch-over, where the folder does not match its
    // manifest; after a good refresh it is 1.
    EXPECT_EQ(pFs->GetState(), 2); // Register verified it
    EXPECT_FALSE(std::filesystem::exists(Root() + "Data/dlc1/b.bin"));
    EXPECT_EQ(Read("Data/dlc1/a.bin"), "alpha");
    EXPECT_FALSE(SyncFs::Manager::Get().IsValid("dlc1", false));
    // Fetched again, the folder is whole.
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    EXPECT_EQ(Read("Data/dlc1/b.bin"), "beta");
    EXPECT_TRUE(SyncFs::Manager::Get().IsValid("dlc1", false));
}

TEST_F(SyncFsTest, CancelFailsTheRefreshAndKeepsThePartInTemp)
{
    // A trickled body takes about a second for each byte, so 64 bytes leave ample time to cancel
    // midway.
    mSync->Publish("big", {{"x.bin", std::string(64, 'x')}}, "t1", true);
    SyncFs::Manager& m = SyncFs::Manager::Get();
    m.RequestAsync("big", "onDone", "");
    m.Update();
    // A part lies in Temp under the digest of its full content, not under the entry's name.
    const std::string part = Root() + "Temp/" + Md5Hex(std::string(64, 'x'));
    // Waits for the first byte on disk, as cancelling earlier could leave no part to look at. The
    // exists check comes first because file_size throws for a missing file.
    for (int i = 0; i < 5000 && !(std::filesystem::exists(part) && std::filesystem::file_size(part) > 0); ++i)
        Thread::Sleep(1);
    m.Cancel();
    EXPECT_EQ(Drive(1), std::vector<std::string>{"false:"});
    ASSERT_TRUE(std::filesystem::exists(part));
    EXPECT_GT(std::filesystem::file_size(part), 0u);
    EXPECT_LT(std::filesystem::file_size(part), 64u);
}

TEST_F(SyncFsTest, FailedSwitchOverLeavesItsErrorText)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}}, "t1");
    ASSERT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    SyncFs::FileSystem* pFs = SyncFs::Manager::Get().GetFileSystem("dlc1");
    // A manifest whose content is in neither the folder nor Temp cannot be switched to.
    SyncFs::Manifest other;
    other.mbLoaded = true;
    // The digest is well formed but belongs to no content that this test publishes, and calling
    // SwitchTo directly skips the download that would otherwise fill Temp.
    other.Add(new SyncFs::FileInfo{"z.bin", "https://h/z", "0123456789abcdef0123456789abcdef", 3, nullptr});
    EXPECT_FALSE(pFs->SwitchTo(other));
    EXPECT_EQ(pFs->GetLastError(), "SyncFS: SwitchTo");
    EXPECT_EQ(pFs->GetState(), 2);
    // A later success leaves the text.
    mSync->Publish("dlc1", {{"a.bin", "alpha2"}}, "t2");
    // The error text stays until something replaces it, so only the flag tells how this refresh
    // ended.
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:SyncFS: SwitchTo"});
    EXPECT_EQ(pFs->GetLastError(), "SyncFS: SwitchTo");
}

TEST_F(SyncFsTest, EraseNamesAndQueueRules)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}}, "t1");
    ASSERT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    SyncFs::Manager& m = SyncFs::Manager::Get();
    EXPECT_TRUE(m.Erase("dlc1"));
    EXPECT_TRUE(Files("Data/dlc1").empty());
    EXPECT_TRUE(Files("Meta").empty());
    // Erasing a name that was never fetched counts as success.
    EXPECT_TRUE(m.Erase("never"));
    // Names that would reach outside the Data folder make no file system.
    for (const char* bad : {"../escape", "a/b", "", "..", "x*"})
    {
        EXPECT_EQ(m.GetFileSystem(bad), nullptr) << bad;
        EXPECT_EQ(m.GetSize(bad), 0u) << bad;
    }
    // The queue takes any name; the refusal comes only when Update tries to start the request.
    m.RequestAsync("../escape", "onDone", "");
    m.Update();
    EXPECT_FALSE(m.IsBusy());
    EXPECT_FALSE(std::filesystem::exists(Root() + "escape"));
    // It starts nothing, and its completion still comes.
    EXPECT_EQ(Drive(1), std::vector<std::string>{"false:"});

    // The file system of a running refresh cannot be erased.
    mSync->Publish("slow", {{"s.bin", std::string(32, 's')}}, "t1", true);
    // At about a second a byte the 32 bytes are still on their way when Erase and Reset are
    // called.
    m.RequestAsync("slow", "onDone", "");
    m.Update();
    EXPECT_FALSE(m.Erase("slow"));
    // Reset waits for the refresh (it stops it) and reports it failed.
    m.Reset();
    EXPECT_FALSE(m.IsBusy());
    EXPECT_EQ(Drive(1), std::vector<std::string>{"false:"});
}

TEST_F(SyncFsTest, BrokenFolderFetchesItsManifestWhateverItsTag)
{
    mSync->Publish("dlc1", {{"a.bin", "alpha"}, {"b.bin", "beta"}}, "t1");
    ASSERT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    std::filesystem::remove(Root() + "Data/dlc1/b.bin");
    SyncFs::FileSystem* pFs = SyncFs::Manager::Get().GetFileSystem("dlc1");
    // Both the flag and the stored digests are dropped, so that the next check looks at the folder
    // rather than at what an earlier check found.
    pFs->mbMd5Valid = false; // the folder changed behind the file system's back
    pFs->mMd5s.clear();
    EXPECT_FALSE(SyncFs::Manager::Get().IsValid("dlc1", false));
    // The tag is stored, but "unchanged" would leave the folder broken: no condition is sent.
    EXPECT_EQ(RefreshAndWait("dlc1"), std::vector<std::string>{"true:"});
    EXPECT_EQ(mSync->Conditions().back(), "");
    EXPECT_EQ(Read("Data/dlc1/b.bin"), "beta");
    // Two for the first refresh and one for b.bin; the intact a.bin is not fetched again.
    EXPECT_EQ(mSync->ContentRequests(), 3);
}

TEST(SyncFsDescriptionsTest, FileSystemPointersAreDescribed)
{
    // Compares the characters, not the pointers, and expects the asterisk as part of the described
    // name.
    EXPECT_STREQ(GetMetaClassDescription<SyncFs::FileSystem*>()->GetName(), "SyncFs::FileSystem*");
}
