// The network resource manager against the local bulk-resource route: batched uploads with
// sequence names, confirmations from the answer's manifest, downloads and taking documents.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "online/NetworkResourceManager.h"
#include "online/OnlineTestUtil.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "resources/RuntimePropertySet.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream_JSON.h"
#include "streams/MetaSerialize.h"

namespace
{
// Holds copies of what the upload callback was given, so a test can still read them once the
// manager has dropped the record or been shut down.
struct Confirmation
{
    std::string mName;
    int32_t mSequence;
    std::string mError;
};

// Guards sConfirmed and sBatchError, which the callbacks write; sBatches is atomic instead,
// because WaitForBatches polls it without the lock.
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
    // Counted last, after the error is stored, so whoever sees the new count also finds the error
    // of that batch.
    ++sBatches;
}

class NetworkResourceTest : public OnlineTest
{
protected:
    // The order matters: the server must run before its address can go into the prefs, and the
    // prefs must exist before the key is set. The confirmations and the batch count are reset
    // because they are globals that outlive each test.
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
        AnswerBulkResource("");
    }
    // The client service goes before the manager whose requests it carries, the prefs after both,
    // and the base fixture last.
    void TearDown() override
    {
        HttpClientService::Destroy();
        NetworkResourceManager::Shutdown();
        ClearServiceHeaders();
        GameEngine::ReleasePrefs();
        OnlineTest::TearDown();
    }

    NetworkResourceManager& Manager() { return *NetworkResourceManager::Get(); }

    // Deferred uploads wait for UploadPendingObjects; the others start at once. The bytes live
    // only until this function returns, so UploadJSON has to be done with the stream's buffer by
    // then.
    bool UploadText(const char* name, const std::string& text, bool deferred)
    {
        auto bytes = std::make_shared<std::string>(text);
        Ptr<DataStream> stream = CreateBufferStream(Symbol(name), bytes->data(), bytes->size());
        const bool ok = Manager().UploadJSON(stream, String(name), deferred, &OnConfirmed, 0);
        return ok;
    }

    // The count is the total since SetUp, not the number of further batches: a test's second batch
    // is awaited with 2. Only requests given OnBatch raise it, so an upload started at once has to
    // be awaited through the requests in flight alone.
    void WaitForBatches(int count)
    {
        // The records go after the batch callback: wait for the whole job.
        while (sBatches.load() < count || HttpClientService::GetRequestsInFlight() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

// Names just one of the two records that the test below sends, so the other has to be told
// "Missing".
const char kManifestBoth[] = "{\"doclist\":[{\"doc\":\"stats:1\",\"status\":\"success\"}]}";

TEST_F(NetworkResourceTest, BatchedUploadsAreConfirmedByName)
{
    // Members of these answers carry the item key "k-": "k-stats:1" is the document "stats:1", and
    // "k-manifest" the manifest.
    AnswerBulkResource(std::string("{\"k-stats:1\":{},\"k-manifest\":") + kManifestBoth + "}");
    // Two waiting uploads of one name are told apart by sequence numbers 0 and 1, which give the
    // members "stats:0" and "stats:1" in the request body.
    ASSERT_TRUE(UploadText("stats", "{\"n\":0}", true));
    ASSERT_TRUE(UploadText("stats", "{\"n\":1}", true));
    EXPECT_EQ(mServer->GetRequestCount(), 0) << "deferred uploads wait";
    EXPECT_TRUE(std::filesystem::exists(TempPath("OUT_stats")));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    const std::vector<TestHttpRequest> requests = mServer->GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mMethod, "POST");
    // Each record keeps its own text.
    EXPECT_NE(requests[0].mBody.find("\"stats:0\":{\"n\":0}"), std::string::npos) << requests[0].mBody;
    EXPECT_NE(requests[0].mBody.find("\"stats:1\":{\"n\":1}"), std::string::npos) << requests[0].mBody;
    EXPECT_EQ(requests[0].Header("x-krg-applicationversion"), "1.0.0.1");
    EXPECT_EQ(requests[0].Header("content-type"), "application/json");
    ASSERT_EQ(sConfirmed.size(), 2u);
    // The record that the answer names is confirmed first, and the leftover hears its failure
    // after it, hence 1 before 0.
    EXPECT_EQ(sConfirmed[0].mSequence, 1);
    EXPECT_EQ(sConfirmed[0].mError, "");
    EXPECT_EQ(sConfirmed[1].mSequence, 0) << "the record the answer did not name hears so";
    EXPECT_EQ(sConfirmed[1].mError, "Missing");
    EXPECT_EQ(Manager().GetCount(true), 1) << "the record the answer did not name stays";
    EXPECT_FALSE(Manager().UploadPendingObjects(nullptr, nullptr)) << "a sent record is not sent again";
}

// Every upload with a callback hears the end of its request once, whatever the answer: a
// caller waiting on it must not wait until shutdown.
TEST_F(NetworkResourceTest, UnconfirmedUploadsHearTheFailureOnce)
{
    struct Row
    {
        const char* mWhat;
        std::string mBody;
        int mStatus;
        // Destroys the client service before the upload, so no request can be made and the row's
        // status is never used. UploadJSON still returns true; the failure comes through the
        // callback.
        bool mbClientGone;
        // The exact text the callback must get. For a refused request it joins the status and the
        // body: 404 with "no service" gives "Http Status: 404; no service".
        const char* mError;
    };
    const Row rows[] = {
        {"refused at once", "no service", 404, false, "Http Status: 404; no service"},
        {"an answer naming other documents", "{\"k-other\":{},\"k-manifest\":{\"doclist\":[]}}", 200, false,
         "Missing"},
        {"an answer that is no document list", "oops", 200, false, "Missing Body"},
        {"no client to send it", "", 200, true, "Missing Body"},
    };
    for (const Row& row : rows)
    {
        // A new manager for each row: the record of the row before stays in the manager as sent,
        // and would otherwise add to the count of 1 checked below.
        NetworkResourceManager::Shutdown();
        NetworkResourceManager::Initialize();
        sConfirmed.clear();
        if (row.mbClientGone)
            HttpClientService::Destroy();
        else
            HttpClientService::Create();
        AnswerBulkResource(row.mBody, row.mStatus);
        ASSERT_TRUE(UploadText("stats", "{}", false)) << row.mWhat;
        // No batch callback is involved here, so the end of the upload shows only in the number of
        // requests in flight.
        while (HttpClientService::GetRequestsInFlight() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard<std::mutex> lock(sMutex);
            ASSERT_EQ(sConfirmed.size(), 1u) << row.mWhat;
            EXPECT_EQ(sConfirmed[0].mName, "stats") << row.mWhat;
            EXPECT_EQ(sConfirmed[0].mError, row.mError) << row.mWhat;
        }
        EXPECT_EQ(Manager().GetCount(true), 1) << row.mWhat << ": the record stays sent";
        NetworkResourceManager::Shutdown();
        // The record was still held when the manager shut down, so this is where a second call for
        // the same upload would show.
        EXPECT_EQ(sConfirmed.size(), 1u) << row.mWhat << ": told once, not again at shutdown";
    }
    // The last row leaves no manager behind, so one is started again for TearDown to shut down.
    NetworkResourceManager::Initialize();
}

// An upload started at once goes under its plain name, whatever its number: the answer naming
// it confirms that upload, not a held-back one of the same name.
TEST_F(NetworkResourceTest, AnAnswerConfirmsOnlyWhatItsRequestCarried)
{
    AnswerBulkResource("{\"k-stats\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"stats\",\"status\":\"success\"}]}}");
    // The held-back upload comes first and takes number 0, so the one sent at once has number 1.
    // Matching the answer's plain "stats" to number 0 would confirm the wrong record.
    ASSERT_TRUE(UploadText("stats", "{\"held\":1}", true));
    ASSERT_TRUE(UploadText("stats", "{\"now\":1}", false));
    while (HttpClientService::GetRequestsInFlight() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sConfirmed.size(), 1u);
    EXPECT_EQ(sConfirmed[0].mSequence, 1) << "the upload sent at once";
    EXPECT_EQ(sConfirmed[0].mError, "");
    ASSERT_EQ(Manager().GetCount(true), 1);
    EXPECT_NE(Manager().Find(String("stats"), 0, true), nullptr) << "the held-back upload still waits";
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    // Alone in its batch, record 0 goes as plain "stats"; the ":0" suffix is seen when two records
    // of one name share a request.
    EXPECT_EQ(mServer->GetRequests().back().mBody, "{\"stats\":{\"held\":1}}") << "with its own text";
}

TEST_F(NetworkResourceTest, StatusesAndMissingManifestsReachTheCallbacks)
{
    // A status other than "success" reaches the callback as its error text, but it still settles
    // the upload: the record and its OUT_ file are both gone afterwards.
    AnswerBulkResource("{\"k-stats\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"stats\",\"status\":\"quota\"}]}}");
    ASSERT_TRUE(UploadText("stats", "{}", true));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    ASSERT_EQ(sConfirmed.size(), 1u);
    EXPECT_EQ(sConfirmed[0].mError, "quota");
    EXPECT_EQ(Manager().GetCount(true), 0);
    EXPECT_FALSE(std::filesystem::exists(TempPath("OUT_stats")));

    // Without a manifest the callback gets the error of the whole answer, even though the answer
    // has a member for this very document.
    AnswerBulkResource("{\"k-other\":{}}");
    ASSERT_TRUE(UploadText("other", "{}", true));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(2);
    ASSERT_EQ(sConfirmed.size(), 2u);
    EXPECT_EQ(sConfirmed[1].mError, "Missing Manifest");
    EXPECT_FALSE(Manager().UploadPendingObjects(nullptr, nullptr)) << "nothing waiting";
}

TEST_F(NetworkResourceTest, DownloadsWaitUntilTaken)
{
    // The line breaks are JSON escapes in the answer, and the document is kept as raw JSON text:
    // RetrieveDocument gives it back with its quotes and its backslashes, not decoded.
    AnswerBulkResource("{\"k-save1\":\"one\\r\\n\\r\\n\",\"k-prefs\":{\"Volume\":3},\"k-manifest\":{\"doclist\":[]}}");
    // A std::set is ordered, so the header below can be compared with exactly "a,b".
    std::set<String> names = {String("a"), String("b")};
    ASSERT_TRUE(Manager().DownloadDocuments(&names, &OnBatch, nullptr));
    WaitForBatches(1);
    EXPECT_EQ(mServer->GetRequests().back().Header("x-krg-includeonly"), "a,b");
    EXPECT_EQ(mServer->GetRequests().back().mMethod, "GET");
    EXPECT_TRUE(Manager().IsPending(String("save1"), false));
    // Document names are matched with regard to case.
    EXPECT_FALSE(Manager().IsPending(String("Save1"), false));
    // A null set of names asks for everything, so the header that limits the download is left
    // empty.
    ASSERT_TRUE(Manager().DownloadDocuments(nullptr, &OnBatch, nullptr));
    WaitForBatches(2);
    EXPECT_TRUE(mServer->GetRequests().back().Header("x-krg-includeonly").empty());
    EXPECT_EQ(Manager().GetCount(false), 2) << "the second download replaced the first";
    String text;
    // The last argument drops the document once it is taken, which is why the same call fails the
    // second time.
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
    // The doclist is empty, yet the member "k-s:1" is enough to confirm record 1, which leaves 0
    // and 2.
    AnswerBulkResource(std::string("{\"k-s:1\":{},\"k-manifest\":{\"doclist\":[]}}"));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    ASSERT_EQ(Manager().GetCount(true), 2);
    // With records 0 and 2 left, a number taken from the count would be 2 and clash with the
    // record that has it. The gap at 1 is filled instead.
    ASSERT_TRUE(UploadText("s", "{}", true));
    EXPECT_NE(Manager().Find(String("s"), 1, true), nullptr) << "the freed number is taken again";
    EXPECT_NE(Manager().Find(String("s"), 2, true), nullptr);
    EXPECT_FALSE(UploadText("../s", "{}", true)) << "a name that leaves the folder";
    EXPECT_FALSE(UploadText("e", "", true)) << "an empty stream";
}

// A downloaded document nested 100,000 deep is taken as an object or a property set without
// the reader's stack growing with it: refused as a property set, its text kept.
TEST_F(NetworkResourceTest, DeeplyNestedDownloadsAreReadSafely)
{
    const int depth = 100000;
    std::string objects;
    for (int i = 0; i < depth; ++i)
        objects += "{\"a\":";
    // Each level opens with five characters and closes with one, so the text has 100,000 * 6 + 1 =
    // 600,001 characters.
    objects += "1" + std::string(depth, '}');
    AnswerBulkResource("{\"k-deep\":" + objects + ",\"k-manifest\":{\"doclist\":[]}}");
    ASSERT_TRUE(Manager().DownloadDocuments(nullptr, &OnBatch, nullptr));
    WaitForBatches(1);
    ASSERT_TRUE(Manager().IsPending(String("deep"), false));
    Handle<PropertySet> handle = GetOrCreateRuntimePropertySet(Symbol("deep_download"));
    ASSERT_TRUE(handle.GetObject());
    // Passing false leaves the document downloaded, so the two reads below can work on the same
    // text. Only getting through this call matters here; its result is not checked.
    Manager().SerializeDownloadedObject(handle, String("deep"), false);
    PropertySet set;
    // Although this call asks for the document to be dropped, a failed load keeps it, and
    // RetrieveDocument can still take it afterwards.
    EXPECT_FALSE(Manager().LoadDownloadedPropertySet(set, String("deep"), true));
    String text;
    ASSERT_TRUE(Manager().RetrieveDocument(text, String("deep"), true));
    // Compares lengths only, so a failure does not print both long texts.
    EXPECT_EQ(text.size(), objects.size());
}

// A property set as a JSON meta stream: in the versioned form an upload writes, or in the plain
// form, which keeps no counts beside objects.
std::string PropertySetDocument(int32_t option)
{
    PropertySet set;
    set.SetKeyValue(Symbol("Volume"), int32_t(3));
    Ptr<DataStream> target = CreateMemoryStream(Symbol("document"), 0x1000, eMemoryPages_Heap);
    MetaStream_JSON meta(option);
    // Failure is reported as an empty string, which the test below rules out for its "good" case
    // before using it.
    if (!target || !meta.Attach(target, eMetaStreamMode_Write, nullptr))
        return std::string();
    Meta::PerformSerialize(&set, GetMetaClassDescription<PropertySet>(), nullptr, meta);
    // The text is read only after the stream is closed, when the property set has been written in
    // full.
    meta.Close();
    return meta.GetText().c_str();
}

// A document that does not read as a JSON meta stream is a failure that says why: the document
// stays downloaded (a later try or another reader may take it) and the object is unloaded, so the
// next use does not see it half-filled. One that reads is taken and dropped.
TEST_F(NetworkResourceTest, ADownloadedObjectThatDoesNotReadFailsAndKeepsItsDocument)
{
    struct Case
    {
        const char* mName;
        std::string mBytes; // what the downloaded file holds
        // Also decides what is left behind: after a good read the document and its file are gone,
        // after a failed one both remain.
        bool mbReads;
        const char* mWhy;
    };
    std::string deep;
    // 600 levels are enough to pass the reader's limit of 512, which the expected message names.
    for (int i = 0; i < 600; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(600, '}');
    const Case cases[] = {
        {"cut", "{\"a\":[1,2", false, "the document is not valid JSON"},
        {"words", "not json at all", false, "the document is not valid JSON"},
        {"deep", deep, false, "the document nests deeper than 512 levels"},
        {"plain", PropertySetDocument(eMetaStreamJSON_Plain), false, "stream data is missing. Assuming it is corrupt"},
        {"good", PropertySetDocument(eMetaStreamJSON_Versioned), true, ""},
    };
    // Entry 4 is the "good" row. Empty bytes there would mean that writing the property set
    // failed, not that reading it did.
    ASSERT_FALSE(cases[4].mBytes.empty());
    int batches = 0;
    for (const Case& c : cases)
    {
        // The server sends only an empty object, so that a document of this name is downloaded;
        // its real content is put into the file afterwards. Bytes such as the "cut" row's would
        // break the answer itself if they were sent in it.
        AnswerBulkResource(std::string("{\"k-") + c.mName + "\":{},\"k-manifest\":{\"doclist\":[]}}");
        ASSERT_TRUE(Manager().DownloadDocuments(nullptr, &OnBatch, nullptr));
        WaitForBatches(++batches);
        ASSERT_TRUE(Manager().IsPending(String(c.mName), false)) << c.mName;
        const std::string file = TempPath(std::string("IN_") + c.mName);
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the manager reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.mBytes;

        // A name of its own for each case keeps one row's property set from being seen by the
        // next.
        Handle<PropertySet> handle = GetOrCreateRuntimePropertySet(Symbol(std::string("download_") + c.mName));
        ASSERT_TRUE(handle.GetObject());
        String why;
        EXPECT_EQ(Manager().SerializeDownloadedObject(handle, String(c.mName), true, &why), c.mbReads) << c.mName;
        EXPECT_EQ(std::string(why.c_str()), c.mWhy) << c.mName;
        EXPECT_EQ(Manager().IsPending(String(c.mName), false), !c.mbReads) << c.mName;
        EXPECT_EQ(std::filesystem::exists(file), !c.mbReads) << c.mName;
        int32_t volume = 0;
        // When a good read leaves no property set behind, the lookup is skipped and volume stays
        // 0, so the comparison with 3 below still fails the row.
        if (c.mbReads && GetPropertySetOf(handle))
        {
            EXPECT_TRUE(GetPropertySetOf(handle)->GetKeyValue(Symbol("Volume"), volume, false)) << c.mName;
        }
        EXPECT_EQ(volume, c.mbReads ? 3 : 0) << c.mName;
    }
}

} // namespace

// Upload names may hold ':' themselves: the sequence is what follows the last one.
TEST_F(NetworkResourceTest, NamesWithColonsAreConfirmedByTheirLastSuffix)
{
    // Split at its last colon, "game:stats:1" is record 1 of "game:stats". Split at the first, it
    // would be "stats:1" of "game" and match neither upload.
    AnswerBulkResource("{\"k-game:stats:1\":{},\"k-manifest\":"
                       "{\"doclist\":[{\"doc\":\"game:stats:1\",\"status\":\"success\"}]}}");
    ASSERT_TRUE(UploadText("game:stats", "{\"n\":0}", true));
    ASSERT_TRUE(UploadText("game:stats", "{\"n\":1}", true));
    ASSERT_TRUE(Manager().UploadPendingObjects(&OnBatch, nullptr));
    WaitForBatches(1);
    const std::vector<TestHttpRequest> requests = mServer->GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].mBody.find("\"game:stats:1\":{\"n\":1}"), std::string::npos) << requests[0].mBody;
    // Both callbacks run: record 1, which the answer names, without an error, and then record 0
    // with "Missing".
    ASSERT_EQ(sConfirmed.size(), 2u);
    EXPECT_EQ(sConfirmed[0].mName, "game:stats");
    EXPECT_EQ(sConfirmed[0].mSequence, 1);
    EXPECT_EQ(sConfirmed[0].mError, "");
    EXPECT_EQ(sConfirmed[1].mSequence, 0);
    EXPECT_EQ(sConfirmed[1].mError, "Missing");
}
