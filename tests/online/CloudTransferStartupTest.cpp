// The cloud transfer queue as the started engine has it: its HTTP side is installed by the
// engine's own steps, so a queued download reaches the service and lands in the user space.
#include <thread>

#include "core/Thread.h"
#include "online/OnlineEngineSteps.h"
#include "online/OnlineTestUtil.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/KRPlatform.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/PropertySet.h"
#include "save/SaveEngineSteps.h"

namespace
{
// Nothing in this file advances this value, so the time source below reports 1000 at every call
// and no transfer can depend on frame time passing.
uint32_t sNowMs = 1000;
// 10 digits and 26 letters, 36 bytes in all: the count given as mServerSize below and expected
// again as the stored size.
const char* const kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

// What the callback leaves for the test to poll. mCount grows by one per finished transfer, so a
// loop can wait for it to move on from a known count.
struct Done
{
    int mCount = 0;
    std::string mStatus;
};

// pUserData is the Done given as the last argument of Enqueue, so that object has to outlive the
// transfer. The status is copied into a std::string and can be read after the callback has
// returned.
void RecordDone(CloudFileInfo*, const String& status, CloudFileTransfer*, void* pUserData)
{
    auto* pDone = static_cast<Done*>(pUserData);
    ++pDone->mCount;
    pDone->mStatus = status.c_str();
}

class CloudTransferStartupTest : public ::testing::Test
{
protected:
    // Startup comes last: the folders, the environment variables, the server's certificate and
    // both sets of engine steps have to be in place before the engine runs its steps.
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
        mServer->AddStandardRoutes(kContent);
        setenv("KESTRUNE_CA_FILE", mServer->GetCertificatePath().c_str(), 1);
        FrameClock::ResetState();
        FrameClock::SetTimeSource([] { return sNowMs; });
        GameLoop::Get().ResetForTests();
        Application::ResetForTests();
        GameEngine::ResetForTests();
        KRPlatform::ResetForTests();
        GameEngine::SetExecutablePath((mFolder + "/Story/Game.exe").c_str());
        GameEngine::SetGameDataFolder((mFolder + "/data/").c_str());
        InstallSaveEngineSteps();
        InstallOnlineEngineSteps();
        ASSERT_TRUE(GameEngine::Startup(""));
    }
    // The engine is shut down while the server and the folder still exist. The variables are unset
    // because they name paths in the folder removed at the end, which a later test in this process
    // must not pick up.
    void TearDown() override
    {
        GameEngine::Shutdown();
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

    std::string mFolder;
    std::unique_ptr<TestHttpsServer> mServer;
};
} // namespace

TEST_F(CloudTransferStartupTest, DownloadReachesTheServiceThroughTheStartedEngine)
{
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    ASSERT_NE(pQueue, nullptr);
    Ptr<ResourceConcreteLocation> space = pQueue->GetUserSpaceLocation();
    ASSERT_TRUE(space);
    CloudFileInfo file;
    file.mFileName = "content.bin";
    file.mAction = CloudFileInfo::eAction_Download;
    file.mDownloadUrl = mServer->Url("/range").c_str();
    file.mServerHash = "a2c5e1e1d7b9d8e8d4b3a5b0a0c3f2b1"; // not the content's: one retry, then refused
    file.mServerSize = 36;
    CloudTransferTarget dlc;
    dlc.mType = 4;
    Done done;
    pQueue->Enqueue(&file, &dlc, space->GetName(), &RecordDone, nullptr, &done);
    // The test drives the queue itself. At most 5000 rounds with a sleep of 1 ms bound the wait,
    // so a transfer that never ends fails the count check instead of hanging.
    for (int i = 0; i < 5000 && done.mCount == 0; ++i)
    {
        pQueue->Update();
        if (done.mCount == 0)
            Thread::Sleep(1);
    }
    ASSERT_EQ(done.mCount, 1);
    // The bytes came from the service (two requests: the first digest differed) and were
    // checked against the expected digest.
    EXPECT_EQ(mServer->GetRequestCount(), 2);
    EXPECT_EQ(done.mStatus, "DownloadError");
    // A refused download still leaves the digest of the received bytes here, 32 hex digits, which
    // the second half uses as the expected one.
    EXPECT_EQ(file.mHash.size(), 32u);

    // With the digest the service reports, the same download is taken.
    file.mServerHash = file.mHash;
    pQueue->Enqueue(&file, &dlc, space->GetName(), &RecordDone, nullptr, &done);
    // mCount is already 1 from the refused transfer, so this loop waits for it to become 2.
    for (int i = 0; i < 5000 && done.mCount == 1; ++i)
    {
        pQueue->Update();
        if (done.mCount == 1)
            Thread::Sleep(1);
    }
    ASSERT_EQ(done.mCount, 2);
    EXPECT_EQ(done.mStatus, "");
    EXPECT_EQ(file.mPrevHash, file.mHash);
    ResourceLocationInfo info;
    ASSERT_TRUE(space->GetResourceInfo(Symbol("content.bin"), info));
    EXPECT_EQ(info.mSize, 36u);
}
