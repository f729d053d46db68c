// The real executable on the sample game, headless, against the local HTTPS server: the boot
// script's waiting request prints the page the server sends, and the session log of a run goes
// up at the next run and is deleted at the one after.
#include "EngineTestPaths.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "online/OnlineTestUtil.h"

namespace
{
class SampleGameOnlineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        if (access(binary.c_str(), X_OK) != 0 || access((data + "/sample.scene").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no engine executable or sample data built";
        mFolder = onlinetest::MakeScratch();
        ASSERT_FALSE(mFolder.empty());
        for (const char* sub : {"bin", "run", "certs", "Documents"})
            std::filesystem::create_directories(mFolder + "/" + sub);
        std::filesystem::copy(data, mFolder + "/data", std::filesystem::copy_options::recursive);
        // A name of its own: no other run holds its single-instance lock.
        mCopy = mFolder + "/bin/GameEngineOnline";
        std::filesystem::copy_file(binary, mCopy);
        mServer = std::make_unique<TestHttpsServer>(mFolder + "/certs", 8);
        ASSERT_TRUE(mServer->IsRunning());
        mServer->SetRoute("/hello", [](const TestHttpRequest&) {
            TestHttpResponse response;
            response.mBody = "hello from the test server";
            return response;
        });
        onlinetest::WriteFile(mFolder + "/data/sample_page_url.txt", mServer->Url("/hello"));
    }
    void TearDown() override
    {
        mServer.reset();
        if (!mFolder.empty())
            std::filesystem::remove_all(mFolder);
    }

    int Run(std::string& output)
    {
        const std::vector<std::string> environment = {"ENGINE_HEADLESS=1",
                                                      "ENGINE_GAME_DATA=" + mFolder + "/data",
                                                      "KESTRUNE_DOCUMENTS_DIR=" + mFolder + "/Documents",
                                                      "KESTRUNE_REGISTRY_FILE=" + mFolder + "/registry",
                                                      "KESTRUNE_RUNTIME_DIR=" + mFolder + "/run",
                                                      "KESTRUNE_CA_FILE=" + mServer->GetCertificatePath(),
                                                      "KESTRUNE_INTERNET_TEST_HOST=127.0.0.1",
                                                      "ENGINE_FRAME_LIMIT=100000"};
        std::string command = "cd '" + mFolder + "' && timeout 120 env";
        for (const std::string& e : environment)
            command += " '" + e + "'";
        command += " '" + mCopy + "' >'" + mFolder + "/out.txt' 2>&1";
        const int status = std::system(command.c_str());
        output = onlinetest::ReadFile(mFolder + "/out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The session logs left in the user folder (under the documents folder), by name.
    std::vector<std::string> SessionLogs() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mFolder + "/Documents"))
        {
            const std::string name = entry.path().filename().string();
            if (name.rfind("session_", 0) == 0 && entry.path().extension() == ".estore")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string mFolder;
    std::string mCopy;
    std::unique_ptr<TestHttpsServer> mServer;
};

TEST_F(SampleGameOnlineTest, TheBootScriptShowsThePage)
{
    std::string output;
    ASSERT_EQ(Run(output), 0) << output;
    EXPECT_NE(output.find("Sample game: page hello from the test server"), std::string::npos) << output;
    EXPECT_EQ(mServer->GetRequestCount(), 1);
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
    EXPECT_EQ(output.find(mServer->Url("/hello")), std::string::npos) << "no URL text in the log";
}

// Confirms every "elog_..." member of an upload, as the web service does.
TestHttpResponse ConfirmUploads(const TestHttpRequest& request)
{
    TestHttpResponse response;
    response.mHeaders.push_back({"x-krg-itemkey", "k-"});
    std::string members, manifest;
    const std::regex name("\"(elog_[a-z0-9_:]+)\":");
    for (std::sregex_iterator it(request.mBody.begin(), request.mBody.end(), name), end; it != end; ++it)
    {
        const std::string doc = (*it)[1];
        members += "\"k-" + doc + "\":{},";
        manifest += std::string(manifest.empty() ? "" : ",") + "{\"doc\":\"" + doc + "\",\"status\":\"success\"}";
    }
    response.mBody = "{" + members + "\"k-manifest\":{\"doclist\":[" + manifest + "]}}";
    return response;
}

// Uploads are on from the start (the session log switches them on): the earlier run's log goes up
// when the script runtime restarts for the load's boot script, so the boot script's own
// processing afterwards finds nothing new. The game quits only after its page came: the upload is
// under way by then, and shutdown waits for it.
TEST_F(SampleGameOnlineTest, TheSessionLogGoesUpAtTheNextRunAndIsGoneAfterIt)
{
    mServer->SetRoute("/1/bulkresource/", &ConfirmUploads);
    onlinetest::WriteFile(mFolder + "/data/sample_log_service.txt", mServer->Url(""));
    auto uploads = [this] {
        std::vector<TestHttpRequest> found;
        for (const TestHttpRequest& request : mServer->GetRequests())
            if (request.mPath.find("/1/bulkresource/") != std::string::npos)
                found.push_back(request);
        return found;
    };
    std::string output;
    ASSERT_EQ(Run(output), 0) << output;
    const std::vector<std::string> first = SessionLogs();
    ASSERT_EQ(first.size(), 1u) << output;
    EXPECT_NE(output.find("Sample game: log upload started false"), std::string::npos) << output;
    EXPECT_TRUE(uploads().empty()) << "the running session's own log stays";

    // Session ids are seconds: the next run must start in a later second.
    const long long firstId = std::stoll(first[0].substr(8));
    while (static_cast<long long>(std::time(nullptr)) <= firstId)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Run(output), 0) << output;
    EXPECT_NE(output.find("Sample game: log upload started false"), std::string::npos) << output;
    const std::vector<TestHttpRequest> sent = uploads();
    std::string paths;
    for (const TestHttpRequest& request : mServer->GetRequests())
        paths += request.mMethod + " " + request.mPath + "\n";
    ASSERT_EQ(sent.size(), 1u) << paths << output;
    EXPECT_EQ(sent[0].mBody.rfind("{\"elog_session\":{", 0), 0u) << sent[0].mBody.substr(0, 200);
    EXPECT_EQ(output.find(mServer->Url("")), std::string::npos) << "no URL text in the log";
    const std::vector<std::string> second = SessionLogs();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], first[0]) << "an uploaded log stays until the next start";

    ASSERT_EQ(Run(output), 0) << output;
    const std::vector<std::string> third = SessionLogs();
    EXPECT_EQ(std::count(third.begin(), third.end(), first[0]), 0) << "the uploaded log is deleted at the next start";
    EXPECT_EQ(std::count(third.begin(), third.end(), second[1]), 1) << "a log not yet sent stays";
}

} // namespace
