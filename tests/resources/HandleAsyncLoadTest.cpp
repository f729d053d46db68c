// A record with a background read under way: a load on the main thread waits for that read
// instead of reading the resource a second time.
#include <atomic>
#include <string>

#include "ResourceLocationTestUtil.h"
#include "ResourceTestUtil.h"
#include "core/Thread.h"
#include "resources/AsyncLoadQueue.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

struct BackgroundRes
{
    int32_t mValue = 0;
};
META_DESCRIBED(BackgroundRes);

namespace {

std::atomic<int> sReads{0};

int32_t SerializeBackgroundRes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (static_cast<MetaStream*>(pUserData)->IsRead())
        ++sReads;
    return Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
}

} // namespace

META_DESCRIBE(BackgroundRes)
{
    b.Name("BackgroundRes");
    b.Extension("bgres");
    b.Member("mValue", &BackgroundRes::mValue);
    b.Operation(eMetaOpSerialize, &SerializeBackgroundRes);
}

namespace {

std::string HandleAsyncLoadImage(int32_t value)
{
    BackgroundRes res;
    res.mValue = value;
    MetaStream stream;
    EXPECT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    MetaSerialize::SerializeObject(stream, &res, GetMetaClassDescription<BackgroundRes>());
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    Bytes bytes = ReadAll(out);
    return std::string(bytes.begin(), bytes.end());
}

class HandleAsyncLoadTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        ResourceFixture::SetUp();
        sReads = 0;
        CreateRootLocation();
        mpLocation = new MemoryLocation("<BackgroundTest>/", "backgroundtest");
        GetRootLocation()->AddChild(Symbol("background test"), 100, Ptr<ResourceLogicalLocation>(mpLocation));
        AsyncLoadQueue::Create();
    }
    void TearDown() override
    {
        AsyncLoadQueue::Destroy();
        ResourceFixture::TearDown();
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }

    MemoryLocation* mpLocation = nullptr;
};

TEST_F(HandleAsyncLoadTest, LoadWaitsForTheQueuedReadInsteadOfReadingTwice)
{
    mpLocation->Put("late.bgres", HandleAsyncLoadImage(17));
    Handle<BackgroundRes> h(Symbol("late.bgres"));
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // Wanted only in half a minute; asking for it now brings the read forward.
    ASSERT_TRUE(pInfo->QueueAsyncLoad(30.0f));
    EXPECT_TRUE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo));
    BackgroundRes* pRes = h.GetObject();
    ASSERT_NE(pRes, nullptr);
    EXPECT_EQ(pRes->mValue, 17);
    EXPECT_EQ(sReads.load(), 1);
    EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo));
}

TEST_F(HandleAsyncLoadTest, AFailedQueuedReadLeavesTheRecordFailed)
{
    mpLocation->Put("broken.bgres", "not a stream");
    Handle<BackgroundRes> h(Symbol("broken.bgres"));
    ASSERT_TRUE(h.GetHandleObjectInfo()->QueueAsyncLoad(30.0f));
    EXPECT_EQ(h.GetObject(), nullptr);
    EXPECT_TRUE(h.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(h.GetHandleObjectInfo()));
}

// A file read in the background that does not read fails as a load on the main thread does:
// one line on the cache's channel naming the file and what is wrong with it, and no more when
// the handle asks again.
TEST_F(HandleAsyncLoadTest, AFailedQueuedReadSaysOnceWhatIsWrongWithTheFile)
{
    const std::string good = HandleAsyncLoadImage(5);
    struct Case
    {
        const char* mName;
        std::string mBytes;
        const char* mLine; // null: the file loads
    };
    const Case cases[] = {
        {"text.bgres", "this is a text file\n", "Failed to load text.bgres: not a bgres file\n"},
        {"cut.bgres", good.substr(0, good.size() - 2), "Failed to load cut.bgres: the file is cut short after "},
        {"empty.bgres", "", "Failed to load empty.bgres: the file is empty\n"},
        {"good.bgres", good, nullptr},
    };
    for (const Case& c : cases)
        mpLocation->Put(c.mName, c.mBytes);
    for (const Case& c : cases)
    {
        ResourceTest::sRecorded.mTexts.clear();
        Handle<BackgroundRes> h(Symbol(c.mName));
        ASSERT_TRUE(h.GetHandleObjectInfo()->QueueAsyncLoad(30.0f)) << c.mName;
        EXPECT_EQ(h.GetObject() != nullptr, c.mLine == nullptr) << c.mName;
        EXPECT_EQ(h.GetObject(), h.GetObject()) << c.mName; // a second ask says nothing more
        int failures = 0;
        std::string said;
        for (const std::string& text : ResourceTest::sRecorded.mTexts)
            if (text.find("Failed") != std::string::npos)
            {
                ++failures;
                said = text;
            }
        EXPECT_EQ(failures, c.mLine ? 1 : 0) << c.mName << ": " << said;
        if (c.mLine)
        {
            EXPECT_EQ(said.rfind(c.mLine, 0), 0u) << said;
        }
    }
}

} // namespace

#include "core/MTQueuedAction.h"
#include "resources/MainThreadActions.h"

namespace {

struct FlagAction : MTQueuedAction
{
    explicit FlagAction(bool* pRan) : mpRan(pRan) {}
    void Execute() override { *mpRan = true; }
    bool* mpRan;
};

TEST_F(HandleAsyncLoadTest, AnActionWaitingForTheBackgroundLoadRunsOnceItHasFinished)
{
    MTQueuedAction::Shutdown();
    mpLocation->Put("waited.bgres", HandleAsyncLoadImage(5));
    Handle<BackgroundRes> h(Symbol("waited.bgres"));
    ASSERT_TRUE(h.GetHandleObjectInfo()->QueueAsyncLoad(30.0f));
    bool ran = false;
    MTQueuedAction::Post(MTQRef<MTQueuedAction>(new FlagAction(&ran)), AsyncLoadingOfHandleComplete::Create(h));
    // Still in flight: the action stays queued, also on the main thread.
    EXPECT_FALSE(ran);
    MTQueuedAction::RunDueConditional(6);
    EXPECT_FALSE(ran);
    EXPECT_EQ(MTQueuedActionQueue::GetConditional()->GetPendingCount(), 1);
    ASSERT_NE(h.GetObject(), nullptr);
    MTQueuedAction::RunDueConditional(6);
    EXPECT_TRUE(ran);
    // A handle with nothing in flight (and an empty one) satisfies it at once.
    EXPECT_TRUE(AsyncLoadingOfHandleComplete::Create(h)->IsSatisfied());
    EXPECT_TRUE(AsyncLoadingOfHandleComplete::Create(HandleBase())->IsSatisfied());
    MTQueuedAction::Shutdown();
}

} // namespace
