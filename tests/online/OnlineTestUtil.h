/*
 * Gives a test a private folder tree, a client service and a local HTTPS server, and takes them
 * all down afterwards. SetUp builds the folder, the resource tables, the two locations, the thread
 * pool and the client service. A test then calls StartServer, and may give the server a
 * bulk-resource answer before it sends requests. Request events land in one process-wide log,
 * which Take empties. TearDown stops the client before the server and the pool, and removes the
 * folder last.
 */
#pragma once
// Fixtures of the online tests: a scratch "<Temp>/" and "<Store>/" folder, the default thread
// pool, the HTTP client service with the test server trusted, and a recorder of request events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ThreadPool.h"
#include "online/HttpClient.h"
#include "online/HttpClientService.h"
#include "online/TestHttpsServer.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLogicalLocation.h"

namespace onlinetest
{
inline std::string MakeScratch()
{
    // A relative TMPDIR is ignored: "tmp" gives the pattern "/tmp/kestrune-online-XXXXXX".
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/kestrune-online-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

struct EventLog
{
    std::mutex mMutex;
    std::vector<HttpEventRecord> mRecords;
    static EventLog& Get()
    {
        static EventLog log;
        return log;
    }
    // Static, so that its address can be handed to SetHttpEventRecorder as a plain function. The
    // lock lets events arrive from another thread while a test calls Take.
    static void Record(const HttpEventRecord& record)
    {
        std::lock_guard<std::mutex> lock(Get().mMutex);
        Get().mRecords.push_back(record);
    }
    std::vector<HttpEventRecord> Take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<HttpEventRecord> out;
        // The swap leaves the log empty, so a second Take returns only events recorded since the
        // first.
        out.swap(mRecords);
        return out;
    }
};
} // namespace onlinetest

class OnlineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mFolder = onlinetest::MakeScratch();
        ASSERT_FALSE(mFolder.empty());
        std::filesystem::create_directories(mFolder + "/temp");
        std::filesystem::create_directories(mFolder + "/store");
        std::filesystem::create_directories(mFolder + "/certs");
        // A test that started and shut down the engine in this process left the address
        // registry closed; these tests parse addresses without starting the engine.
        ResourceAddressRegistry::InitializeRegistry();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        mTemp = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Temp>/"),
                                                           String((mFolder + "/temp").c_str()), 0);
        mStore = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Store>/"),
                                                            String((mFolder + "/store").c_str()), 0);
        ASSERT_TRUE(mTemp);
        ASSERT_TRUE(mStore);
        ThreadPool::CreateDefault();
        // The log outlives each test, so records of an earlier one are dropped before the recorder
        // is set.
        onlinetest::EventLog::Get().Take();
        SetHttpEventRecorder(&onlinetest::EventLog::Record);
        HttpClientService::SetShutdownPollMilliseconds(5);
        HttpClientService::Create();
    }

    void TearDown() override
    {
        // A derived TearDown may have destroyed the service already, as NetworkScriptTest does, so
        // this call must bear being repeated.
        HttpClientService::Destroy();
        HttpClient::SetLowSpeedSeconds(10);
        SetHttpEventRecorder(nullptr);
        mServer.reset();
        ThreadPool::DestroyDefault();
        // The environment belongs to the whole process, and the path points into the folder
        // removed below.
        unsetenv("KESTRUNE_CA_FILE");
        mTemp = nullptr;
        mStore = nullptr;
        DestroyAllLogicalLocations();
        // The cache goes before the handle table, the reverse of the order in SetUp.
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
        std::filesystem::remove_all(mFolder);
    }

    // Starts the server (standard routes over the content) and trusts its certificate.
    TestHttpsServer& StartServer(const std::string& content = "0123456789abcdefghijklmnopqrstuvwxyz")
    {
        // Needs the folder made by SetUp. A second call replaces the server, which ends the
        // reference returned by the first.
        mServer = std::make_unique<TestHttpsServer>(mFolder + "/certs");
        mServer->AddStandardRoutes(content);
        setenv("KESTRUNE_CA_FILE", mServer->GetCertificatePath().c_str(), 1);
        return *mServer;
    }

    // The bulk-resource route answers with this body and status, under the item key "k-".
    void AnswerBulkResource(const std::string& body, int status = 200)
    {
        // Needs a started server. The handler outlives this call, so it holds copies of the body
        // and status; calling again between requests changes the next answer.
        mServer->SetRoute("/1/bulkresource/", [body, status](const TestHttpRequest&) {
            TestHttpResponse response;
            response.mStatus = status;
            response.mHeaders.push_back({"x-krg-itemkey", "k-"});
            response.mBody = body;
            return response;
        });
    }

    // Written through the location, so its name table knows the file.
    static void WriteResource(const Ptr<ResourceConcreteLocation>& location, const std::string& name,
                              const std::string& content)
    {
        Ptr<DataStream> stream = location->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(stream) << name;
        DataStreamOp op;
        op.mpBuffer = const_cast<char*>(content.data());
        op.mSize = uint32_t(content.size());
        op.mOffset = 0;
        // Empty content skips the write and leaves just the created stream.
        ASSERT_TRUE(content.empty() || stream->Write(op)) << name;
    }

    std::string StorePath(const std::string& name) const { return mFolder + "/store/" + name; }
    std::string TempPath(const std::string& name) const { return mFolder + "/temp/" + name; }

    std::string mFolder;
    ObjectCache* mpCache = nullptr;
    Ptr<ResourceConcreteLocation> mTemp;
    Ptr<ResourceConcreteLocation> mStore;
    std::unique_ptr<TestHttpsServer> mServer;
};
