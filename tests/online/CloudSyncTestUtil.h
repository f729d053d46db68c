/*
 * Starts a real engine against a local HTTPS server and plays the cloud service behind it, so that
 * tests see whole request cycles. The fixture brings up the server, then the service and then the
 * engine, and takes them down from the engine outwards. Requests reach the service's handlers on
 * the server's side, while the test drives the client by running the frame step for transfers
 * itself. Callbacks from the engine collect in a log that the test polls. Shared state on both
 * sides is guarded by mutexes, because handlers, pool threads and the test thread all touch it.
 */
#pragma once
// The started engine for cloud sync tests, with an in-test "cloudsync" service: a file table per
// location that answers Sync, Resync and Commit, serves and takes file contents, and refuses
// with a code or a status on demand. Two documents folders are two machines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/Md5.h"
#include "core/Thread.h"
#include "online/CloudSync.h"
#include "online/OnlineEngineSteps.h"
#include "online/OnlineTestUtil.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/KRPlatform.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/PropertySet.h"
#include "resources/ResourceDirectory.h"
#include "save/SaveEngineSteps.h"

namespace cloudtest
{
// Lower-case hex digest, the form in which the service stores its hashes and compares them with
// those in a request.
inline std::string Md5Hex(const std::string& bytes)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, bytes.data(), bytes.size());
    uint8_t digest[16];
    Md5Final(digest, &context);
    // Holds 32 digits and the terminator. Each snprintf writes two digits and a zero that the next
    // round overwrites; the last, at offset 30, fills bytes 30 to 32.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// An entry of a location's table. An empty hash means that the service does not have the file,
// even though an entry exists: lookups and forced answers create such entries.
struct ServerFile
{
    std::string mContent;
    std::string mHash;
};

// Decides each answer from its file tables by comparing hashes, unless a scripted answer has been
// set. The scripted ones count down and then give way to the tables again; only the HTTP status
// stays until it is changed.
class FakeCloudService
{
public:
    explicit FakeCloudService(TestHttpsServer& server) : mServer(server)
    {
        server.SetRoute("/1/cloudsync/", [this](const TestHttpRequest& r) { return Answer(r); });
    }

    // The address of a file's content; its route serves GET (with "Range") and takes PUT.
    std::string Blob(const std::string& location, const std::string& name)
    {
        const std::string path = "/blob/" + location + "/" + name;
        mServer.SetRoute(path, [this, location, name](const TestHttpRequest& r) {
            std::lock_guard<std::mutex> lock(mMutex);
            TestHttpResponse response;
            // Looked up at request time, not when the route is added, so it sees the present
            // content. For a new file the lookup creates the entry that a PUT then fills.
            ServerFile& file = mTables[location][name];
            if (r.mMethod == "PUT")
            {
                file.mContent = r.mBody;
                file.mHash = Md5Hex(r.mBody);
                ++mUploads;
                return response;
            }
            ++mDownloads;
            size_t from = 0;
            const std::string range = r.Header("range");
            // For "bytes=1000-" the text after the prefix is "1000-"; stoul stops at the dash and
            // gives 1000. An end of range would be ignored.
            if (range.rfind("bytes=", 0) == 0)
                from = std::stoul(range.substr(6));
            // One entry per GET, with 0 for a download from the start, so that tests can see where
            // a transfer resumed.
            mRangeStarts.push_back(from);
            if (from > 0)
            {
                response.mStatus = 206;
                // The last byte's position is inclusive: 4000 bytes asked for from 1000 give
                // "bytes 1000-3999/4000".
                response.mHeaders.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                                  std::to_string(file.mContent.size() - 1) + "/" +
                                                                  std::to_string(file.mContent.size())});
            }
            // The clamp matters because substr throws when the start lies beyond the end; a start
            // past the content gives an empty body instead.
            response.mBody = file.mContent.substr(std::min(from, file.mContent.size()));
            return response;
        });
        return mServer.Url(path);
    }

    void Put(const std::string& location, const std::string& name, const std::string& content)
    {
        // Changes the table without counting an upload, as if another machine had stored the file.
        std::lock_guard<std::mutex> lock(mMutex);
        mTables[location][name] = {content, Md5Hex(content)};
    }

    // The next answers for the location: a refusal document with this code (count times).
    void Refuse(int code, int count, const std::string& onAction = "")
    {
        // With an empty onAction any request is refused. With a name, requests for other actions
        // are answered normally and do not use up the count.
        std::lock_guard<std::mutex> lock(mMutex);
        mRefuseCode = code;
        mRefuseCount = count;
        mRefuseAction = onAction;
    }
    // The next answers: the location's document is this text, with this status in the manifest.
    void AnswerDocument(const std::string& document, const std::string& status, int count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRawDocument = document;
        mRawStatus = status;
        mRawCount = count;
    }
    // The next answers: this whole body, whatever the request names.
    void AnswerBody(const std::string& body, int count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRawBody = body;
        mRawBodyCount = count;
    }
    // The service's answer for one file in Syncs, whatever the tables say.
    void ForceAction(const std::string& location, const std::string& name, const std::string& action)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mForced[location + "/" + name] = action;
        // The lookup is made for its side effect: the entry puts the name into the answer's file
        // list, and its empty hash still marks it as not held by the service.
        mTables[location][name];
    }
    void FailWithStatus(int status)
    {
        // Has no count: any status but 200 is given to each later request until this is called
        // again.
        std::lock_guard<std::mutex> lock(mMutex);
        mStatus = status;
    }
    std::vector<std::string> Actions()
    {
        // Returns a copy made under the lock, since handlers may add to the list while the caller
        // reads it.
        std::lock_guard<std::mutex> lock(mMutex);
        return mActions;
    }
    std::vector<int64_t> ActionTimes()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mActionTimes;
    }
    std::string Content(const std::string& location, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTables[location][name].mContent;
    }

    // Counted by the blob handlers under the mutex. They are plain members without an accessor,
    // and tests look at them once a cycle has reported its end.
    int mUploads = 0;
    int mDownloads = 0;
    std::vector<size_t> mRangeStarts;

private:
    static std::string Text(const rapidjson::Value& object, const char* key)
    {
        // A missing key and a value that is not a string both give an empty text, so a request
        // without "prevhash" is treated like a file that was never synced.
        auto it = object.FindMember(key);
        return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
    }

    TestHttpResponse Answer(const TestHttpRequest& r)
    {
        // Held for the whole answer, so nothing called from here may lock it again. Blob may be
        // called because it takes the lock only inside the handler it installs.
        std::lock_guard<std::mutex> lock(mMutex);
        TestHttpResponse response;
        // Comes before the body is read, so a request failed this way does not show up in the list
        // of actions.
        if (mStatus != 200)
        {
            response.mStatus = mStatus;
            response.mBody = "service trouble";
            return response;
        }
        rapidjson::Document body;
        body.Parse(r.mBody.c_str());
        // A request is an object with the location's name as its single key; the code below relies
        // on that first member.
        if (!body.IsObject() || body.MemberCount() != 1)
        {
            response.mStatus = 400;
            return response;
        }
        const std::string location = body.MemberBegin()->name.GetString();
        const rapidjson::Value& request = body.MemberBegin()->value;
        const std::string action = Text(request, "action");
        const rapidjson::Value& doc = request["request"];
        // Logged before any scripted answer is chosen, so refused posts count too; the retry test
        // finds its six Commits this way.
        mActions.push_back(location + ":" + action);
        mActionTimes.push_back(int64_t(FrameClockNowMs()));
        // Tells the client the prefix of the keys in the body: the document of "saves" is under
        // "k-saves" and the list of statuses under "k-manifest".
        response.mHeaders.push_back({"X-KRG-itemKey", "k-"});
        // Scripted answers are tried from the most to the least complete: a whole body, a document
        // with its status, a refusal. The tables are used if none applies.
        if (mRawBodyCount > 0)
        {
            --mRawBodyCount;
            response.mBody = mRawBody;
            return response;
        }
        if (mRawCount > 0)
        {
            --mRawCount;
            // The document text goes in as it is, neither quoted nor checked, so a test can send
            // nested or unreadable JSON.
            response.mBody = "{\"k-" + location + "\":" + mRawDocument + ",\"k-manifest\":{\"doclist\":[{\"doc\":\"" +
                             location + "\",\"status\":\"" + mRawStatus + "\"}]}}";
            return response;
        }
        if (mRefuseCount > 0 && (mRefuseAction.empty() || mRefuseAction == action))
        {
            --mRefuseCount;
            response.mBody = "{\"k-" + location + "\":{\"code\":" + std::to_string(mRefuseCode) +
                             "},\"k-manifest\":{\"doclist\":[{\"doc\":\"" + location + "\",\"status\":\"Refused\"}]}}";
            return response;
        }
        std::map<std::string, ServerFile>& table = mTables[location];
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        // Union of both sides: the table's names first, in sorted order, then those only the
        // client reports. With a and c here and b and c in the request, the result is a, c, b.
        std::vector<std::string> names;
        for (const auto& entry : table)
            names.push_back(entry.first);
        // Points into the parsed request, so these entries are valid only as long as body is.
        std::map<std::string, const rapidjson::Value*> local;
        if (doc.HasMember("files") && doc["files"].IsArray())
            for (const rapidjson::Value& f : doc["files"].GetArray())
            {
                local[Text(f, "filename")] = &f;
                if (!table.count(Text(f, "filename")))
                    names.push_back(Text(f, "filename"));
            }
        int conflicts = 0;
        w.StartArray();
        int count = 0;
        for (const std::string& name : names)
        {
            const rapidjson::Value* l = local.count(name) ? local[name] : nullptr;
            const bool onServer = table.count(name) && !table[name].mHash.empty();
            const std::string serverHash = onServer ? table[name].mHash : "";
            std::string hash = l ? Text(*l, "hash") : "";
            std::string prev = l ? Text(*l, "prevhash") : "";
            // The client may write "unknown" for a hash it does not have; here that is the same as
            // an empty one.
            if (prev == "unknown")
                prev.clear();
            if (hash == "unknown")
                hash.clear();
            std::string answer = "noaction";
            bool withDownload = false, withUpload = false;
            // A Commit gets "noaction" for each file and alters no table: uploaded content has
            // already been stored by its PUT.
            if (action != "Commit")
            {
                // Compares both sides with the hash of the last sync. With previous A, local A and
                // server B only the server changed, which gives a download, or a delete if it no
                // longer has the file. With previous empty, local A and server B it is a conflict.
                // Both sides changed to the same hash need nothing.
                const bool localChanged = hash != prev;
                const bool serverChanged = serverHash != prev;
                // Neither side has the file, for example when a lookup left an empty entry. It is
                // dropped from the answer unless a test forces one for it.
                if (hash.empty() && !onServer && !mForced.count(location + "/" + name))
                    continue;
                if (localChanged && !serverChanged)
                    answer = "upload", withUpload = true;
                else if (!localChanged && serverChanged)
                    answer = onServer ? "download" : "delete", withDownload = onServer;
                else if (localChanged && serverChanged && hash != serverHash)
                {
                    answer = "conflict";
                    withDownload = onServer;
                    withUpload = !hash.empty();
                    ++conflicts;
                }
            }
            // Replaces the word only: the addresses still follow from the hash comparison, and a
            // forced "conflict" does not raise the conflict count.
            if (action != "Commit" && mForced.count(location + "/" + name))
                answer = mForced[location + "/" + name];
            // Counted after the skip above, so "numfiles" agrees with the length of the array.
            ++count;
            w.StartObject();
            w.Key("filename");
            w.String(name.c_str());
            w.Key("action");
            w.String(answer.c_str());
            w.Key("serverhash");
            w.String(serverHash.c_str());
            w.Key("serversize");
            w.Int64(onServer ? int64_t(table[name].mContent.size()) : 0);
            if (withDownload)
            {
                w.Key("downloadurl");
                w.String(mServer.Url("/blob/" + location + "/" + name).c_str());
            }
            if (withUpload)
            {
                w.Key("uploadurl");
                w.String(mServer.Url("/blob/" + location + "/" + name).c_str());
            }
            w.EndObject();
        }
        w.EndArray();
        // Any address given out needs its route before the answer leaves, since the client may use
        // it at once. This covers names only the client has, too; the returned address is not
        // needed, as the same path was written above.
        for (const std::string& name : names)
            Blob(location, name); // the route is added under the server's own lock only
        std::string document = std::string("{\"type\":\"") + Text(doc, "type") + "\",\"location\":\"" + location +
                               "\",\"status\":\"success\",\"numfiles\":" + std::to_string(count) +
                               ",\"conflicts\":" + std::to_string(conflicts) + ",\"errors\":0,\"files\":" +
                               out.GetString() + "}";
        response.mBody = "{\"k-" + location + "\":" + document + ",\"k-manifest\":{\"doclist\":[{\"doc\":\"" +
                         location + "\",\"status\":\"success\"}]}}";
        return response;
    }

public:
    // Reads a real clock, although it is named after the frame clock: the fixture holds FrameClock
    // at 1000, which would make all the gaps between posts 0.
    static uint32_t FrameClockNowMs();

private:
    TestHttpsServer& mServer;
    std::mutex mMutex;
    std::map<std::string, std::map<std::string, ServerFile>> mTables;
    std::vector<std::string> mActions;
    std::vector<int64_t> mActionTimes;
    int mRefuseCode = 0;
    int mRefuseCount = 0;
    std::string mRefuseAction;
    std::string mRawDocument;
    std::string mRawStatus;
    int mRawCount = 0;
    std::string mRawBody;
    int mRawBodyCount = 0;
    // Keyed by location and name joined with a slash, as in "saves/ghost.save".
    std::map<std::string, std::string> mForced;
    int mStatus = 200;
};

// What the two callbacks of a cycle saw, in order (they run on pool threads and in frames).
struct CallbackLog
{
    struct Done
    {
        std::string mName;
        // The order must be that of DoneCallback's arguments: the entry is filled by position, and
        // since all six are bool, a swap would compile without a word.
        bool mSession, mServerCode, mCancelled, mChanged, mConflict, mFailed;
        std::string mError;
    };
    std::mutex mMutex;
    std::vector<std::string> mStatus; // "name finished done total"
    std::vector<Done> mDone;

    static void Status(const String& name, int32_t finished, int64_t done, int64_t total, void* user)
    {
        auto* self = static_cast<CallbackLog*>(user);
        std::lock_guard<std::mutex> lock(self->mMutex);
        // One line of text per report, for example "saves 0 15 15", so that tests can compare
        // whole reports as strings.
        self->mStatus.push_back(std::string(name.c_str()) + " " + std::to_string(finished) + " " +
                                std::to_string(done) + " " + std::to_string(total));
    }
    static void DoneCallback(const String& name, bool session, bool serverCode, bool cancelled, bool changed,
                             bool conflict, bool failed, const String& error, void* user)
    {
        auto* self = static_cast<CallbackLog*>(user);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mDone.push_back({name.c_str(), session, serverCode, cancelled, changed, conflict, failed, error.c_str()});
    }
    size_t DoneCount()
    {
        // The lock is needed because Pump polls this from the test thread while callbacks may be
        // adding entries.
        std::lock_guard<std::mutex> lock(mMutex);
        return mDone.size();
    }
};
} // namespace cloudtest

// Each test gets a scratch folder, a server, a service and a started engine of its own. The test
// thread takes the place of the game loop: transfers get their frame step only when Pump or Settle
// runs it.
class CloudEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mFolder = onlinetest::MakeScratch();
        ASSERT_FALSE(mFolder.empty());
        std::filesystem::create_directories(mFolder + "/certs");
        std::filesystem::create_directories(mFolder + "/data");
        std::filesystem::create_directories(mFolder + "/Story");
        // The environment variables have to be set before StartMachine, so that the starting
        // engine finds the scratch registry and the server's certificate instead of the user's
        // own.
        setenv("KESTRUNE_REGISTRY_FILE", (mFolder + "/registry").c_str(), 1);
        mServer = std::make_unique<TestHttpsServer>(mFolder + "/certs", 400);
        mServer->AddStandardRoutes("0123456789abcdefghijklmnopqrstuvwxyz");
        mService = std::make_unique<cloudtest::FakeCloudService>(*mServer);
        setenv("KESTRUNE_CA_FILE", mServer->GetCertificatePath().c_str(), 1);
        FrameClock::ResetState();
        // Frame time stands still at 1000 ms, so nothing that goes by it depends on how fast a
        // test runs.
        FrameClock::SetTimeSource([] { return uint32_t(1000); });
        // Shortens the wait between repeated Commits from the 1000 ms that TearDown puts back; the
        // retry test's time limits rest on this 20.
        CloudSyncSetRetryDelayMilliseconds(20);
        StartMachine("A");
    }
    void TearDown() override
    {
        // The engine goes first, while the service and the server it may still be talking to
        // exist.
        StopMachine();
        CloudSyncSetRetryDelayMilliseconds(1000);
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        mService.reset();
        mServer.reset();
        for (const char* name : {"KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_REGISTRY_FILE", "KESTRUNE_CA_FILE"})
            unsetenv(name);
        std::filesystem::remove_all(mFolder);
    }

    // The machine's name selects its documents folder, "A" giving DocumentsA. For a second
    // machine, call StopMachine first and then this with another name: the service keeps its
    // tables, the local files start apart.
    void StartMachine(const std::string& machine)
    {
        setenv("KESTRUNE_DOCUMENTS_DIR", (mFolder + "/Documents" + machine).c_str(), 1);
        // The engine keeps its state in globals, so whatever an earlier start left behind is
        // cleared before paths and steps are set for this one.
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        GameEngine::SetExecutablePath((mFolder + "/Story/Game.exe").c_str());
        GameEngine::SetGameDataFolder((mFolder + "/data/").c_str());
        // Both sets of steps go in before Startup, which then runs with them in place.
        InstallSaveEngineSteps();
        InstallOnlineEngineSteps();
        ASSERT_TRUE(GameEngine::Startup(""));
        // Points the client at the test server. It has to be done before the first sync and can be
        // done only here, after Startup, when the preferences are there.
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(mServer->Url("").c_str()));
        // Reached only if Startup succeeded, as ASSERT_TRUE leaves the function. A machine that
        // failed to start is therefore not shut down by StopMachine.
        mbStarted = true;
    }
    void StopMachine()
    {
        // Makes a second call harmless: a test may stop the machine itself, and TearDown calls
        // this again.
        if (!mbStarted)
            return;
        GameEngine::Shutdown();
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        mbStarted = false;
    }

    // The user-data folder of the running machine.
    std::string UserFolder()
    {
        // Gives an empty text when the location does not exist. The cast relies on "<CloudUser>/"
        // being a directory location, and callers append file names directly, so the path has to
        // end in a separator.
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<CloudUser>/"));
        return user ? std::string(static_cast<ResourceConcreteLocation_Directory*>(user.Get())->GetDirectory()->GetPath().c_str())
                    : std::string();
    }
    void WriteUserFile(const std::string& name, const std::string& content)
    {
        // Writes through the engine's own location, so the file lands where the sync looks for it.
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<CloudUser>/"));
        ASSERT_TRUE(user);
        WriteResource(user, name, content);
    }
    static void WriteResource(const Ptr<ResourceConcreteLocation>& location, const std::string& name,
                              const std::string& content)
    {
        Ptr<DataStream> stream = location->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(stream) << name;
        DataStreamOp op;
        // The operation's buffer is not const because the same structure is used for reading as
        // well.
        op.mpBuffer = const_cast<char*>(content.data());
        op.mSize = uint32_t(content.size());
        // Empty content skips the write; creating the stream is then all that happens.
        ASSERT_TRUE(content.empty() || stream->Write(op)) << name;
    }

    // The frame's "Cloud Transfers" step, as the started engine filled it.
    static void RunCloudTransfersStep()
    {
        // The step is looked up by name among those the engine registered. If it is missing or has
        // no action, nothing runs, and a waiting Pump ends by its limit.
        const EngineStepTable& steps = GameLoop::Get().GetUpdateSteps();
        for (int32_t i = 0; i < steps.GetCount(); ++i)
            if (std::string(steps.Get(i).mName) == "Cloud Transfers" && steps.Get(i).mAction)
                steps.Get(i).mAction();
    }

    // Frames (the transfer queue's step) until the log has that many final reports.
    void Pump(cloudtest::CallbackLog& log, size_t reports, int maxMs = 10000)
    {
        // With 1 ms of sleep per round the default limit is about ten seconds; it ends a cycle
        // that never reports instead of hanging the test.
        for (int i = 0; i < maxMs && log.DoneCount() < reports; ++i)
        {
            RunCloudTransfersStep();
            Thread::Sleep(1);
        }
        // Asks for the exact number: waiting for one report and finding two is a failure too. A
        // failure here leaves only Pump, and the test goes on.
        ASSERT_EQ(log.DoneCount(), reports);
    }
    // A little longer, to see that nothing more comes.
    void Settle(int ms = 150)
    {
        // Runs its full time whatever happens and checks nothing itself; the caller compares the
        // counts afterwards.
        for (int i = 0; i < ms; ++i)
        {
            RunCloudTransfersStep();
            Thread::Sleep(1);
        }
    }

    std::string mFolder;
    std::unique_ptr<TestHttpsServer> mServer;
    std::unique_ptr<cloudtest::FakeCloudService> mService;
    bool mbStarted = false;
};

inline uint32_t cloudtest::FakeCloudService::FrameClockNowMs()
{
    // Only differences between two readings are used, so the starting point does not matter. The
    // 32-bit value wraps after about 49.7 days of clock time.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
