// Event-log uploads through the started engine: the written pages of the session log go to the
// bulk-resource route once per run, never the page being filled, and nothing goes while
// uploads are off.
#include <regex>
#include <thread>

#include "meta/EventLogger.h"
#include "online/EventLogUploadTracker.h"
#include "online/OnlineEngineSteps.h"
#include "online/OnlineTestUtil.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/KRPlatform.h"
#include "resources/PropertySet.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "save/SaveEngineSteps.h"

namespace
{
// Nothing here changes it, so the frame clock's source stays at 1000 for the whole test.
uint32_t sEventLogUploadNowMs = 1000;
// Given to the tracker as its reachability source, so that the outcome of an upload does not hang
// on the network of the machine running the tests.
bool AlwaysReachable()
{
    return true;
}

// Answers an upload by confirming every "elog_..." member it holds.
TestHttpResponse ConfirmAll(const TestHttpRequest& request)
{
    TestHttpResponse response;
    // The value is the prefix the reply's own members carry: the answer to "elog_a" stands under
    // "k-elog_a", and the manifest under "k-manifest".
    response.mHeaders.push_back({"x-krg-itemkey", "k-"});
    std::string members, manifest;
    // A named local because std::sregex_iterator keeps a pointer to the expression, which
    // therefore has to live as long as the loop.
    const std::regex name("\"(elog_[a-z0-9_:]+)\":");
    for (std::sregex_iterator it(request.mBody.begin(), request.mBody.end(), name), end; it != end; ++it)
    {
        const std::string doc = (*it)[1];
        // The comma after each member is right even for the last one, since the manifest member
        // always follows.
        members += "\"k-" + doc + "\":{},";
        manifest += std::string(manifest.empty() ? "" : ",") + "{\"doc\":\"" + doc + "\",\"status\":\"success\"}";
    }
    // For a body holding only "elog_a" this gives
    // {"k-elog_a":{},"k-manifest":{"doclist":[{"doc":"elog_a","status":"success"}]}}. With no
    // match the doclist is empty and nothing is confirmed.
    response.mBody = "{" + members + "\"k-manifest\":{\"doclist\":[" + manifest + "]}}";
    return response;
}

class EventLogUploadTest : public ::testing::Test
{
protected:
    // The route, the certificate variable, the engine steps and the reachability source are all
    // set before Startup. The service URL follows it, because it is written to the preferences of
    // the started engine.
    void SetUp() override
    {
        mFolder = onlinetest::MakeScratch();
        ASSERT_FALSE(mFolder.empty());
        std::filesystem::create_directories(mFolder + "/certs");
        std::filesystem::create_directories(mFolder + "/data");
        std::filesystem::create_directories(mFolder + "/Story");
        setenv("KESTRUNE_DOCUMENTS_DIR", (mFolder + "/Documents").c_str(), 1);
        setenv("KESTRUNE_REGISTRY_FILE", (mFolder + "/registry").c_str(), 1);
        mServer = std::make_unique<TestHttpsServer>(mFolder + "/certs");
        mServer->SetRoute("/1/bulkresource/", &ConfirmAll);
        setenv("KESTRUNE_CA_FILE", mServer->GetCertificatePath().c_str(), 1);
        FrameClock::ResetState();
        FrameClock::SetTimeSource([] { return sEventLogUploadNowMs; });
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        GameEngine::SetExecutablePath((mFolder + "/Story/Game.exe").c_str());
        GameEngine::SetGameDataFolder((mFolder + "/data/").c_str());
        InstallSaveEngineSteps();
        InstallOnlineEngineSteps();
        EventLogUploadTracker::SetReachableSource(&AlwaysReachable);
        ASSERT_TRUE(GameEngine::Startup(""));
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(mServer->Url("").c_str()));
    }
    // Shutdown runs while the server can still answer. Then the process-wide sources and states
    // are put back and the folder goes last, after the server whose certificates lie in it.
    void TearDown() override
    {
        GameEngine::Shutdown();
        EventLogUploadTracker::SetReachableSource(nullptr);
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        mServer.reset();
        for (const char* name : {"KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_REGISTRY_FILE", "KESTRUNE_CA_FILE"})
            unsetenv(name);
        std::filesystem::remove_all(mFolder);
    }

    // Finds the store by the name built from the current session ID, so it has to be called again
    // after each start. The result is null without such a store, and it is a plain pointer that
    // keeps nothing alive.
    EventStorage* SessionStorage()
    {
        const std::string name = "session_" + std::to_string(GameEngine::GetSessionID());
        Ptr<EventLog_Store> store = EventLogStoreRegistry::Find(String(name.c_str()));
        return store ? store->GetStorage().GetObject() : nullptr;
    }

    // Logs until the storage has written one page more, and one event more for the current page.
    void FillOnePage(EventStorage& storage)
    {
        const int32_t before = storage.mPages.GetSize();
        // The page count is the only sign that a page was written, so events are logged until it
        // moves. The limit of 10000 ends the loop if it never does, and the next assertion then
        // fails.
        for (int i = 0; storage.mPages.GetSize() == before && i < 10000; ++i)
        {
            EventLogger::BeginEvent(__FILE__, __LINE__);
            EventLogger::AddData(Symbol("Loading"), int64_t(i), 10);
            EventLogger::EndEvent();
        }
        // A fatal assertion in a helper leaves only the helper: the calling test goes on with its
        // next line.
        ASSERT_EQ(storage.mPages.GetSize(), before + 1);
        // The old count is the index of the page just added: with 0 pages before, this is
        // mPages[0]. Its save is finished here so that the caller's upload does not meet one still
        // under way.
        storage.mPages[before].mhPage.GetObject()->FinishPendingSave();
        EventLogger::BeginEvent(__FILE__, __LINE__);
        // The loop's values start at 0, so -1 marks the event that follows the page change.
        // Without it the current page might hold nothing, and the checks on whether it is sent
        // would prove little.
        EventLogger::AddData(Symbol("Loading"), int64_t(-1), 10);
        EventLogger::EndEvent();
    }

    // An upload call can return while its request is still running, so the tests wait here before
    // they read the server's request count or a page's state.
    void WaitForRequests()
    {
        while (HttpClientService::GetRequestsInFlight() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Counts the names matching *.tmp in the temporary location; a location that is not found
    // counts as 0.
    int TemporaryCount()
    {
        Ptr<ResourceConcreteLocation> temp = ResourceConcreteLocation::Find(Symbol("<Temp>/"));
        ResourceNameSet names;
        const String mask("*.tmp");
        if (temp)
            temp->GetResourceNames(names, &mask);
        return int(names.size());
    }

    std::string mFolder;
    std::unique_ptr<TestHttpsServer> mServer;
};

TEST_F(EventLogUploadTest, WrittenPagesGoOnceAndTheLivePageStays)
{
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    FillOnePage(*storage);
    EventLogUploadTracker* tracker = EventLogUploadTracker::Get();
    ASSERT_NE(tracker, nullptr);

    // A written page is already waiting here, so the refusal comes from the switch and not from a
    // lack of pages.
    tracker->SetEnabled(false);
    EXPECT_FALSE(tracker->UploadAll(false));
    EXPECT_EQ(TemporaryCount(), 0) << "uploads off: no temporaries";

    tracker->SetEnabled(true);
    EXPECT_TRUE(tracker->UploadAll(false));
    WaitForRequests();
    ASSERT_EQ(mServer->GetRequestCount(), 1);
    const std::string body = mServer->GetRequests()[0].mBody;
    // rfind with position 0 can match only at the start, which makes this a test of the prefix.
    EXPECT_EQ(body.rfind("{\"elog_session\":{", 0), 0u) << body.substr(0, 200);
    // The first name's opening quote is at index 1, after the brace. A search from index 2
    // therefore passes over it and would find only a second session member.
    EXPECT_EQ(body.find("\"elog_session", 2), std::string::npos) << "the page being filled stays";
    const String pageFile = storage->mPages[0].mhPage.GetObject()->mFlushedNameOnDisk;
    EXPECT_EQ(tracker->GetState(pageFile), EventLogUploadTracker::eDone);
    EXPECT_EQ(TemporaryCount(), 0) << "a confirmed temporary is deleted";

    // The one written page is done and the current one does not qualify, so the call reports that
    // nothing was sent and the count stays at 1.
    EXPECT_FALSE(tracker->UploadAll(false)) << "nothing new since";
    WaitForRequests();
    EXPECT_EQ(mServer->GetRequestCount(), 1);
}

// The session log switches uploads on when it is set up, the session prefix registered without
// any script asking: at the first start and at a start after a full shutdown. A restart in the
// same process keeps the session log but sets nothing up: its new tracker stays off, with no
// prefix, until a script switches it on.
TEST_F(EventLogUploadTest, TheSessionLogSwitchesUploadsOn)
{
    struct Row
    {
        const char* mWhat;
        bool mStartAgain;
        bool mRestart;
    };
    // The order matters: each row goes on from the engine and the server the row before left. The
    // expected request totals are 1, 2 and again 2, as the restart row sends nothing by itself.
    const Row rows[] = {{"first start", false, false}, {"after a shutdown", true, false}, {"restart", true, true}};
    int requests = 0;
    for (const Row& row : rows)
    {
        if (row.mStartAgain)
        {
            // Asked for before Shutdown, this turns the following shutdown and start into a
            // restart, which keeps the session log.
            if (row.mRestart)
                GameEngine::RequestReset();
            GameEngine::Shutdown();
            ASSERT_TRUE(GameEngine::Startup("")) << row.mWhat;
            // Set again after each start, as in SetUp, so that the uploads go to the local server.
            GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(mServer->Url("").c_str()));
        }
        // Fetched in each row, since a pointer from before the shutdown would belong to the
        // earlier tracker.
        EventLogUploadTracker* tracker = EventLogUploadTracker::Get();
        ASSERT_NE(tracker, nullptr) << row.mWhat;
        EXPECT_EQ(tracker->IsEnabled(), !row.mRestart) << row.mWhat;
        EventStorage* storage = SessionStorage();
        ASSERT_NE(storage, nullptr) << row.mWhat;
        FillOnePage(*storage);
        EXPECT_EQ(tracker->UploadAll(false), !row.mRestart) << row.mWhat;
        WaitForRequests();
        requests += row.mRestart ? 0 : 1;
        EXPECT_EQ(mServer->GetRequestCount(), requests) << row.mWhat;
        // In the first two rows uploads were on already and the only written page has just gone.
        // In the restart row a page is waiting, but with no prefix registered switching uploads on
        // does not send it.
        tracker->SetEnabled(true);
        EXPECT_FALSE(tracker->UploadAll(false)) << row.mWhat << ": nothing new, or no prefix";
    }
}

// The store registry's own upload goes through the sender start-up installs, untracked: every
// written page and the current page each time, and nothing for a name no store has.
TEST_F(EventLogUploadTest, TheRegistrysUploadSendsEveryPageEachTime)
{
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    FillOnePage(*storage);
    // The same name SessionStorage looks up, so the upload concerns the store just filled.
    const String name(("session_" + std::to_string(GameEngine::GetSessionID())).c_str());
    EXPECT_FALSE(EventLogStoreRegistry::UploadStore(String("no_such_store"), false, false));
    for (int round = 1; round <= 2; ++round)
    {
        EXPECT_TRUE(EventLogStoreRegistry::UploadStore(name, false, false)) << "round " << round;
        WaitForRequests();
        ASSERT_EQ(mServer->GetRequestCount(), round);
        const std::string body = mServer->GetRequests()[size_t(round - 1)].mBody;
        size_t uploads = 0;
        // Each search starts one character after the last match, so every member is counted once.
        // The names here go on with an underscore after "elog_session", and one written page plus
        // the current page gives 2 in both rounds.
        for (size_t at = body.find("\"elog_session_"); at != std::string::npos; at = body.find("\"elog_session_", at + 1))
            ++uploads;
        EXPECT_EQ(uploads, 2u) << "the written page and the current page, round " << round << ": " << body.substr(0, 300);
    }
    EXPECT_EQ(EventLogUploadTracker::Get()->GetState(storage->mPages[0].mhPage.GetObject()->mFlushedNameOnDisk),
              EventLogUploadTracker::eNotSent)
        << "the registry's upload is not tracked";
}

} // namespace
