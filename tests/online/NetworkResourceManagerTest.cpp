// The network resource manager against the local bulk-resource route: batched uploads with
// sequence names, confirmations from the answer's manifest, downloads and taking documents.
#include <atomic>
#include <thread>

#include "online/NetworkResourceManager.h"
#include "online/OnlineTestUtil.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "streams/DataStreamMemory.h"

namespace
{
struct Confirmation
{
    std::string mName;
    int32_t mSequence;
    std::string mError;
};

std::mutex sMutex;
std::vector<Confirmation> sConfirmed;
std::atomic<int> sBatches{0};
std::string sBatchError;

void OnConfirmed(NetworkResourceInfo* info, const String& error, uintptr_t)
{
    std::lock_guard<std::mutex> lock(sMutex);
    sConfirmed.push_back({info->mName.c_str(), info->mSequence, error.c_str()});
}

void OnBatch(const std::set<NetworkResourceInfo*>&, const String& error, void*)
{
    {
        std::lock_guard<std::mutex> lock(sMutex);
        sBatchError = error.c_str();
    }
    ++sBatches;
}

class NetworkResourceTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        TestHttpsServer& server = StartServer();
        GameEngine::CreatePrefs();
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(server.Url("").c_str()));
        ClearServiceHeaders();
        NetworkResourceManager::Initialize();
        sConfirmed.clear();
        sBatches = 0;
        SetAnswer("");
    }
    void TearDown() override
    {
        HttpClientService::Destroy();
        NetworkResourceManager::Shutdown();
        ClearServiceHeaders();
        GameEngine::ReleasePrefs();
        OnlineTest::TearDown();
    }

    // The bulk-resource route answers with this body and item key "k-".
    void SetAnswer(const std::string& body)
    {
        mServer->SetRoute("/1/bulkresource/", [body](const TestHttpRequest&) {
            TestHttpResponse response;
            response.mHeaders.push_back({"x-krg-itemkey", "k-"});
            response.mBody = body;
            return response;
        });
    }

    NetworkResourceManager& Manager() { return *NetworkResourceManager::Get(); }

    bool UploadText(const char* name, const std::string& text, bool deferred)
    {
        auto bytes = std::make_shared<std::string>(text);
        Ptr<DataStream> stream = CreateBufferStream(Symbol(name), bytes->data(), bytes->size());
        const bool ok = Manager().UploadJSON(stream, String(name), deferred, &OnConfirmed, 0);
        return ok;
    }

    void WaitForBatches(int count)
    {
        // The records go after the batch callback: wait for the whole job.
        while (sBatches.load() < count || HttpClientService::GetRequestsInFlight() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

const char kManifestBoth[] = "{\"doclist\":[{\"doc\":\"stats:1\",\"status\":\"success\"}]}";

TEST_F(NetworkResourceTest, BatchedUploadsAreConfirmedByName)
{
    SetAnswer(std::string("{\"k-stats:1\":{},\"k-manifest\":") + kManifestBoth + "}");
    ASSERT_TRUE(UploadText("stats", "{\"n\":0}", true));
    ASSERT_TRUE(UploadText("stats", "{\"n\":1}", true));
    EXPECT_EQ(mServer->GetRequestCount(), 0) << "deferred uploads wait";
    EXPECT_TRUE(std::filesystem::exists(TempPath("OUT_stats")));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    const std::vector<TestHttpRequest> requests = mServer->GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mMethod, "POST");
    EXPECT_NE(requests[0].mBody.find("\"stats:0\":{\"n\":"), std::string::npos) << requests[0].mBody;
    EXPECT_NE(requests[0].mBody.find("\"stats:1\":{\"n\":"), std::string::npos) << requests[0].mBody;
    EXPECT_EQ(requests[0].Header("x-krg-applicationversion"), "1.0.0.1");
    EXPECT_EQ(requests[0].Header("content-type"), "application/json");
    ASSERT_EQ(sConfirmed.size(), 1u);
    EXPECT_EQ(sConfirmed[0].mSequence, 1);
    EXPECT_EQ(sConfirmed[0].mError, "");
    EXPECT_EQ(Manager().GetCount(true), 1) << "the record the answer did not name stays";
    EXPECT_FALSE(Manager().UploadPendingObjects(nullptr, nullptr)) << "a sent record is not sent again";
}

TEST_F(NetworkResourceTest, StatusesAndMissingManifestsReachTheCallbacks)
{
    SetAnswer("{\"k-stats\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"stats\",\"status\":\"quota\"}]}}");
    ASSERT_TRUE(UploadText("stats", "{}", true));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    ASSERT_EQ(sConfirmed.size(), 1u);
    EXPECT_EQ(sConfirmed[0].mError, "quota");
    EXPECT_EQ(Manager().GetCount(true), 0);
    EXPECT_FALSE(std::filesystem::exists(TempPath("OUT_stats")));

    SetAnswer("{\"k-other\":{}}");
    ASSERT_TRUE(UploadText("other", "{}", true));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(2);
    ASSERT_EQ(sConfirmed.size(), 2u);
    EXPECT_EQ(sConfirmed[1].mError, "Missing Manifest");
    EXPECT_FALSE(Manager().UploadPendingObjects(nullptr, nullptr)) << "nothing waiting";
}

TEST_F(NetworkResourceTest, DownloadsWaitUntilTaken)
{
    SetAnswer("{\"k-save1\":\"one\\r\\n\\r\\n\",\"k-prefs\":{\"Volume\":3},\"k-manifest\":{\"doclist\":[]}}");
    std::set<String> names = {String("a"), String("b")};
    ASSERT_TRUE(Manager().DownloadDocuments(&names, &OnBatch, nullptr));
    WaitForBatches(1);
    EXPECT_EQ(mServer->GetRequests().back().Header("x-krg-includeonly"), "a,b");
    EXPECT_EQ(mServer->GetRequests().back().mMethod, "GET");
    EXPECT_TRUE(Manager().IsPending(String("save1"), false));
    EXPECT_FALSE(Manager().IsPending(String("Save1"), false));
    ASSERT_TRUE(Manager().DownloadDocuments(nullptr, &OnBatch, nullptr));
    WaitForBatches(2);
    EXPECT_TRUE(mServer->GetRequests().back().Header("x-krg-includeonly").empty());
    EXPECT_EQ(Manager().GetCount(false), 2) << "the second download replaced the first";
    String text;
    ASSERT_TRUE(Manager().RetrieveDocument(text, String("save1"), true));
    EXPECT_EQ(std::string(text.c_str()), "\"one\\r\\n\\r\\n\"");
    EXPECT_FALSE(Manager().RetrieveDocument(text, String("save1"), true));
    PropertySet set;
    EXPECT_TRUE(Manager().LoadDownloadedPropertySet(set, String("prefs"), true));
    EXPECT_EQ(Manager().GetCount(false), 0);
}

TEST_F(NetworkResourceTest, SequenceNumbersStayUnique)
{
    ASSERT_TRUE(UploadText("s", "{}", true));
    ASSERT_TRUE(UploadText("s", "{}", true));
    ASSERT_TRUE(UploadText("s", "{}", true));
    ASSERT_NE(Manager().Find(String("s"), 2, true), nullptr);
    SetAnswer(std::string("{\"k-s:1\":{},\"k-manifest\":{\"doclist\":[]}}"));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    ASSERT_EQ(Manager().GetCount(true), 2);
    ASSERT_TRUE(UploadText("s", "{}", true));
    EXPECT_NE(Manager().Find(String("s"), 1, true), nullptr) << "the freed number is taken again";
    EXPECT_NE(Manager().Find(String("s"), 2, true), nullptr);
    EXPECT_FALSE(UploadText("../s", "{}", true)) << "a name that leaves the folder";
    EXPECT_FALSE(UploadText("e", "", true)) << "an empty stream";
}

} // namespace
