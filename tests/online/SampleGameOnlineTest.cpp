// The real executable on the sample game, headless, against the local HTTPS server: the boot
// script's waiting request prints the page the server sends.
#include <sys/wait.h>
#include <unistd.h>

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
                                                      "ENGINE_FRAME_LIMIT=100000"};
        std::string command = "cd '" + mFolder + "' && timeout 120 env";
        for (const std::string& e : environment)
            command += " '" + e + "'";
        command += " '" + mCopy + "' >'" + mFolder + "/out.txt' 2>&1";
        const int status = std::system(command.c_str());
        output = onlinetest::ReadFile(mFolder + "/out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

} // namespace
