/*
 * Drives the background load queue from queueing through reading to the main-thread update that
 * attaches finished objects to their records. The test resource steers its own outcome through its
 * value and queues the resource it depends on in the middle of its own read. Without the job
 * scheduler a read runs inside the queueing call, which makes order and counts predictable; a
 * derived fixture repeats the work with real worker threads. Counters and records at file scope
 * are shared by the callbacks and the tests, so SetUp() resets them, and the queue must be
 * destroyed before the locations and the cache.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ResourceLocationTestUtil.h"
#include "ResourceTestUtil.h"
#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/AsyncLoadQueue.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

// A resource read in the background: a value that steers its serialise, and the name of a
// resource it depends on.
struct AsyncRes
{
    int32_t mValue = 0;
    Symbol mDep;
    // Objects constructed minus objects destroyed; atomic because workers create them. TearDown()
    // expects 0, so an object lost on any path through the queue fails the test.
    static std::atomic<int> sLive;
    // An implicit copy would skip this count while its destructor still lowered it, so objects of
    // this type must not be copied.
    AsyncRes() { ++sLive; }
    ~AsyncRes() { --sLive; }
};
META_DESCRIBED(AsyncRes);

// A type that must never be read in the background.
struct SyncOnlyRes
{
    int32_t mValue = 0;
};
META_DESCRIBED(SyncOnlyRes);

std::atomic<int> AsyncRes::sLive{0};

namespace {

std::atomic<int> sSerializeCalls{0};
// Guards the two records below while callbacks run. Tests read them without the lock, and do so
// without the scheduler running.
std::mutex sRecordLock;
std::vector<int32_t> sFinished; // values in the order SerializeFinish ran
float sDependencyKey = 0.0f;

// Reads or writes the members first, so that mValue and mDep are filled in, then lets the value
// decide the result: 3 answers 3, a negative value fails, and others succeed after queueing their
// dependency.
int32_t SerializeAsyncRes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    MetaStream* pStream = static_cast<MetaStream*>(pUserData);
    // Image() writes through this same function, so counting without this test would mix writes
    // with loads.
    if (pStream->IsRead())
        ++sSerializeCalls;
    int32_t rc = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (rc != eMetaOp_Succeed || !pStream->IsRead())
        return rc;
    AsyncRes* pRes = static_cast<AsyncRes*>(pObj);
    // Returns before the dependency is looked at, so a resource with value 3 does not queue one.
    if (pRes->mValue == 3)
        return 3;
    if (pRes->mValue < 0)
        return eMetaOp_Fail;
    if (!pRes->mDep.IsEmpty())
    {
        // The parent's description is passed on, so a dependency is taken to be of the same type.
        HandleBase dep = ObjectCache::Get()->FindOrCreateHandle(ResourceAddress(pRes->mDep, eResourceScheme_Locator), pDesc);
        // The parent is still being read here, and its stream is what ties the new request to it.
        AsyncLoadQueue::QueueDependency(pStream, dep.GetHandleObjectInfo());
        float key = 0.0f;
        int32_t priority = 0;
        // The key is taken straight after queueing. When no request is found any more, the last
        // recorded key stays.
        if (AsyncLoadQueue::GetRequestKey(dep.GetHandleObjectInfo(), key, priority))
        {
            std::lock_guard<std::mutex> lock(sRecordLock);
            sDependencyKey = key;
        }
    }
    return eMetaOp_Succeed;
}

int32_t FinishAsyncRes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Writing an image passes through here too and must not add to the finish order.
    if (!static_cast<MetaStream*>(pUserData)->IsRead())
        return eMetaOp_Succeed;
    std::lock_guard<std::mutex> lock(sRecordLock);
    sFinished.push_back(static_cast<AsyncRes*>(pObj)->mValue);
    // The value is recorded before the result is chosen, so 7 appears in the list although its
    // finish fails.
    return static_cast<AsyncRes*>(pObj)->mValue == 7 ? eMetaOp_Fail : eMetaOp_Succeed;
}

} // namespace

META_DESCRIBE(AsyncRes)
{
    b.Name("AsyncRes");
    b.Extension("asyncres");
    b.Member("mValue", &AsyncRes::mValue);
    b.Member("mDep", &AsyncRes::mDep);
    b.Operation(eMetaOpSerialize, &SerializeAsyncRes);
    b.Operation(eMetaOpSerializeFinish, &FinishAsyncRes);
}

META_DESCRIBE(SyncOnlyRes)
{
    b.Name("SyncOnlyRes");
    b.Extension("syncres");
    b.Flags(0x2000000);
    b.Member("mValue", &SyncOnlyRes::mValue);
}

namespace {

// Makes the bytes of a stored resource by writing a temporary object through the normal serialise
// path, so reading them back exercises the same member layout.
std::string Image(int32_t value, const char* dep = nullptr)
{
    AsyncRes res;
    res.mValue = value;
    if (dep)
        res.mDep = Symbol(dep);
    MetaStream stream;
    EXPECT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    MetaSerialize::SerializeObject(stream, &res, GetMetaClassDescription<AsyncRes>());
    Ptr<DataStream> out;
    // Closing hands over the finished stream; the bytes are read only after that.
    stream.CloseAndGetStream(out);
    Bytes bytes = ReadAll(out);
    // The string is built from a range, so zero bytes inside the image are kept.
    return std::string(bytes.begin(), bytes.end());
}

std::atomic<int> sSleeps{0};
// Stands in for a real sleep, so waits stay short and can be counted. The yield still gives worker
// threads a chance to finish what the waiting thread needs.
void CountSleep(uint32_t)
{
    ++sSleeps;
    std::this_thread::yield();
}

class AsyncLoadQueueTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        if (UseScheduler())
        {
            // The count is overridden before the scheduler starts, so it starts with two
            // processors on any machine. TearDown() undoes the two in reverse order.
            Host::SetLogicalProcessorCountOverride(2);
            JobScheduler::Initialize();
        }
        // Clears locations and a root that earlier tests may have left, before this fixture builds
        // its own.
        LocationTreeTest_Reset();
        ResourceFixture::SetUp();
        // Both descriptions are asked for on the main thread, so no worker is the first to need
        // them.
        GetMetaClassDescription<AsyncRes>();
        GetMetaClassDescription<SyncOnlyRes>();
        sSerializeCalls = 0;
        sFinished.clear();
        sDependencyKey = 0.0f;
        sSleeps = 0;
        // With the clock at zero a request's key equals the delay it was queued with: a delay of 8
        // gives key 8.
        SetEngineElapsedTime(0.0f);
        CreateRootLocation();
        mpLocation = new MemoryLocation("<AsyncTest>/", "asynctest");
        // The tree takes the location through a Ptr; mpLocation is a plain pointer to it and must
        // not be deleted.
        GetRootLocation()->AddChild(Symbol("async test"), 100, Ptr<ResourceLogicalLocation>(mpLocation));
        AsyncLoadQueue::SetSleepFunction(&CountSleep);
        AsyncLoadQueue::Create();
    }
    void TearDown() override
    {
        // The drain can still touch records and locations, so it comes before they are torn down.
        // Some tests have already destroyed the queue, so this call may be the second.
        AsyncLoadQueue::Destroy();
        AsyncLoadQueue::SetSleepFunction(nullptr);
        ResourceFixture::TearDown();
        LocationTreeTest_Reset();
        if (UseScheduler())
        {
            JobScheduler::Shutdown();
            Host::SetLogicalProcessorCountOverride(0);
        }
        // Checked last, when the queue, the cache and the locations have all let go of their
        // objects.
        EXPECT_EQ(AsyncRes::sLive.load(), 0);
    }
    // Without the scheduler a read runs on the calling thread before QueueHandle() returns.
    // SetUp() and TearDown() must get the same answer from this.
    virtual bool UseScheduler() const { return false; }
    static void LocationTreeTest_Reset()
    {
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }

    HandleBase Res(const char* name)
    {
        return mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                           GetMetaClassDescription<AsyncRes>());
    }
    // Gives -999 for a record without an object, a value no test resource uses, so a missing load
    // cannot pass for a real one.
    static int32_t ValueOf(const HandleBase& h)
    {
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        return pInfo && pInfo->GetObjectPointer() ? static_cast<AsyncRes*>(pInfo->GetObjectPointer())->mValue : -999;
    }

    MemoryLocation* mpLocation = nullptr;
};

class AsyncLoadQueueThreadedTest : public AsyncLoadQueueTest
{
protected:
    bool UseScheduler() const override { return true; }
};

TEST_F(AsyncLoadQueueTest, BackoffFollowsTriesTable)
{
    struct Row
    {
        int32_t mTries;
        AsyncLoadQueue::Backoff mExpected;
    };
    // The pairs are the first and last try of a step: 0 to 999 pause, 1000 to 1009 yield, 1010 to
    // 1019 use the first sleep, and 1020 onwards the second.
    const Row rows[] = {
        {0, AsyncLoadQueue::eBackoff_Pause},     {999, AsyncLoadQueue::eBackoff_Pause},
        {1000, AsyncLoadQueue::eBackoff_Yield},  {1009, AsyncLoadQueue::eBackoff_Yield},
        {1010, AsyncLoadQueue::eBackoff_Sleep0}, {1019, AsyncLoadQueue::eBackoff_Sleep0},
        {1020, AsyncLoadQueue::eBackoff_Sleep1}, {50000, AsyncLoadQueue::eBackoff_Sleep1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AsyncLoadQueue::BackoffFor(row.mTries), row.mExpected) << "tries " << row.mTries;
}

TEST_F(AsyncLoadQueueTest, ReadCompletesOnUpdateWithZeroSize)
{
    mpLocation->Put("a.asyncres", Image(5));
    HandleBase h = Res("a.asyncres");
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(pInfo, -1, 0.0f, -1.0f, -1));
    // The read has already run by now, but the request counts as pending until the update takes
    // it.
    EXPECT_TRUE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo));
    EXPECT_FALSE(pInfo->IsLoaded()); // attached only by the main-thread update
    AsyncLoadQueue::Update();
    EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo));
    EXPECT_TRUE(pInfo->IsLoaded());
    EXPECT_EQ(ValueOf(h), 5);
    EXPECT_EQ(pInfo->GetSizeKb(), 0);
    // Both counts at zero show that the request has left the queue altogether, not just moved to
    // another stage.
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 0);
    EXPECT_EQ(AsyncLoadQueue::GetCompletedCount(), 0);
}

TEST_F(AsyncLoadQueueTest, ResultsSetRecordState)
{
    struct Row
    {
        const char* mName;
        const char* mImage; // null: no such resource
        int32_t mValue;
        bool mLoaded;
        bool mFailed;
    };
    std::string garbage("not a meta stream at all");
    const Row rows[] = {
        {"ok.asyncres", "img", 4, true, false},
        {"deferred.asyncres", "img", 3, false, false}, // serialise answered 3
        {"bad.asyncres", "img", -1, false, true},      // serialise failed
        {"finishfails.asyncres", "img", 7, false, true},
        {"missing.asyncres", nullptr, 0, false, true},
        {"garbage.asyncres", "", 0, false, true},
    };
    for (const Row& row : rows)
    {
        // A null image stores nothing, so the resource cannot be found. Otherwise the first
        // character decides between a real image of mValue and the garbage bytes.
        if (row.mImage)
            mpLocation->Put(row.mName, *row.mImage ? Image(row.mValue) : garbage);
        HandleBase h = Res(row.mName);
        // Queueing succeeds even for a missing or broken resource; the failure shows up in the
        // record only after the update.
        ASSERT_TRUE(AsyncLoadQueue::QueueHandle(h.GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1)) << row.mName;
        AsyncLoadQueue::Update();
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        EXPECT_EQ(pInfo->IsLoaded(), row.mLoaded) << row.mName;
        EXPECT_EQ(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadFailed), row.mFailed) << row.mName;
        // Whatever the outcome, the record must not stay marked as loading or keep its request.
        // Value 3 ends as neither loaded nor failed.
        EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_Loading)) << row.mName;
        EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo)) << row.mName;
    }
}

TEST_F(AsyncLoadQueueTest, DependencyIsWantedOneMillisecondEarlierAndFinishesFirst)
{
    mpLocation->Put("parent.asyncres", Image(1, "child.asyncres"));
    mpLocation->Put("child.asyncres", Image(2));
    HandleBase parent = Res("parent.asyncres");
    // The parent's read runs inside this call and queues the child, so the dependency key is
    // already recorded when it returns.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(parent.GetHandleObjectInfo(), -1, 10.0f, -1.0f, -1));
    EXPECT_FLOAT_EQ(sDependencyKey, 10.0f - 0.001f);
    AsyncLoadQueue::Update();
    // One update finishes both. The child's value 2 comes before the parent's 1, so a parent's
    // finish can count on its dependency.
    ASSERT_EQ(sFinished.size(), 2u);
    EXPECT_EQ(sFinished[0], 2);
    EXPECT_EQ(sFinished[1], 1);
    // The cache returns the existing record for the name, so this looks at the child that the
    // parent queued.
    HandleBase child = Res("child.asyncres");
    EXPECT_TRUE(child.GetHandleObjectInfo()->IsLoaded());
    EXPECT_TRUE(parent.GetHandleObjectInfo()->IsLoaded());
}

TEST_F(AsyncLoadQueueTest, RequeueOnlyMovesTheRequestEarlier)
{
    mpLocation->Put("a.asyncres", Image(1));
    HandleBase h = Res("a.asyncres");
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(pInfo, -1, 8.0f, -1.0f, -1));
    // Key and priority are merged separately: the smaller of 8 and 2 gives key 2, and the larger
    // of -1 and 5 gives priority 5.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(pInfo, 5, 2.0f, -1.0f, -1));
    float key = 0.0f;
    int32_t priority = 0;
    ASSERT_TRUE(AsyncLoadQueue::GetRequestKey(pInfo, key, priority));
    EXPECT_FLOAT_EQ(key, 2.0f);
    EXPECT_EQ(priority, 5);
    // A later, less urgent queueing changes nothing.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(pInfo, 0, 9.0f, -1.0f, -1));
    ASSERT_TRUE(AsyncLoadQueue::GetRequestKey(pInfo, key, priority));
    EXPECT_FLOAT_EQ(key, 2.0f);
    EXPECT_EQ(priority, 5);
    AsyncLoadQueue::Update();
    // Three queueings of one record led to a single read.
    EXPECT_EQ(sSerializeCalls.load(), 1);
    EXPECT_TRUE(pInfo->IsLoaded());
}

TEST_F(AsyncLoadQueueTest, FrontStaysAndHeapOrdersByKey)
{
    // Completion order equals queue order here (reads run at once without a scheduler).
    struct Row
    {
        const char* mName;
        int32_t mValue;
        float mDelay;
    };
    const Row rows[] = {{"a.asyncres", 10, 5.0f}, {"b.asyncres", 11, 1.0f}, {"c.asyncres", 12, 4.0f},
                        {"d.asyncres", 13, 2.0f}, {"e.asyncres", 14, 2.0f}};
    std::vector<HandleBase> handles;
    for (const Row& row : rows)
    {
        mpLocation->Put(row.mName, Image(row.mValue));
        handles.push_back(Res(row.mName));
        ASSERT_TRUE(AsyncLoadQueue::QueueHandle(handles.back().GetHandleObjectInfo(), -1, row.mDelay, -1.0f, -1));
    }
    EXPECT_EQ(AsyncLoadQueue::GetCompletedCount(), 5);
    AsyncLoadQueue::Update();
    // The first completed is the front even though later ones are wanted sooner; behind it the
    // heap serves smaller keys first (equal keys in heap order, not queue order).
    EXPECT_EQ(sFinished, (std::vector<int32_t>{10, 11, 14, 13, 12}));
}

TEST_F(AsyncLoadQueueTest, SynchronouslyLoadedRecordKeepsItsObject)
{
    mpLocation->Put("a.asyncres", Image(1));
    HandleBase h = Res("a.asyncres");
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(pInfo, -1, 0.0f, -1.0f, -1));
    // Made through the description because the record takes the object over and destroys it later.
    AsyncRes* pSync = static_cast<AsyncRes*>(GetMetaClassDescription<AsyncRes>()->New());
    pSync->mValue = 99;
    // This happens between the finished read and the update, the moment when both a synchronous
    // and a background object exist.
    pInfo->SetLoadedObject(pSync, 0);
    AsyncLoadQueue::Update();
    EXPECT_EQ(ValueOf(h), 99);
    // The background object is dropped without its finish step; the live count in TearDown() shows
    // that it was also destroyed.
    EXPECT_TRUE(sFinished.empty());
}

TEST_F(AsyncLoadQueueTest, IneligibleRecordsAreRefused)
{
    mpLocation->Put("loaded.asyncres", Image(1));
    HandleBase loaded = Res("loaded.asyncres");
    // A full load is needed here, because a record that is merely queued would be accepted again.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(loaded.GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1));
    AsyncLoadQueue::Update();
    HandleBase failed = Res("nothere.asyncres");
    failed.GetHandleObjectInfo()->SetLoadFailed();
    HandleBase cached = mpCache->FindOrCreateHandle(ResourceAddress(Symbol("mem.asyncres"), eResourceScheme_KrCache),
                                                    GetMetaClassDescription<AsyncRes>());
    HandleBase syncOnly = mpCache->FindOrCreateHandle(ResourceAddress(Symbol("s.syncres"), eResourceScheme_Locator),
                                                      GetMetaClassDescription<SyncOnlyRes>());
    // In order: no record, one already loaded, one already failed, one whose address uses the
    // cache scheme, the shared empty record, and one whose type is not read in the background.
    const HandleObjectInfo* refused[] = {nullptr, loaded.GetHandleObjectInfo(), failed.GetHandleObjectInfo(),
                                         cached.GetHandleObjectInfo(), GetEmptyHandleObjectInfo(),
                                         syncOnly.GetHandleObjectInfo()};
    for (const HandleObjectInfo* pInfo : refused)
        EXPECT_FALSE(AsyncLoadQueue::QueueHandle(const_cast<HandleObjectInfo*>(pInfo), -1, 0.0f, -1.0f, -1));
    // A refusal must leave no request behind.
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 0);
}

TEST_F(AsyncLoadQueueTest, ShutdownDrainReleasesWaitingParents)
{
    // Without an update, the child completes and the parent still waits for it when the queue
    // is destroyed; the drain must release the parent and end.
    mpLocation->Put("parent.asyncres", Image(1, "child.asyncres"));
    mpLocation->Put("child.asyncres", Image(2));
    HandleBase parent = Res("parent.asyncres");
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(parent.GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1));
    // The child has completed and no longer counts, so the one in flight is the parent held back
    // by it.
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 1);
    AsyncLoadQueue::Destroy();
    EXPECT_FALSE(AsyncLoadQueue::Exists());
    // The drain cannot finish at its first look, so it has to go through the installed sleep
    // function at least once.
    EXPECT_GE(sSleeps.load(), 1);
    // The record outlives the queue, so it must not keep a pointer to a request that is gone.
    EXPECT_EQ(parent.GetHandleObjectInfo()->mpPendingAsyncLoad, nullptr);
    EXPECT_FALSE(parent.GetHandleObjectInfo()->IsLoaded());
    EXPECT_EQ(AsyncRes::sLive.load(), 0);
    // Drained loads are thrown away: nothing is attached and no finish step runs.
    EXPECT_TRUE(sFinished.empty());
}

TEST_F(AsyncLoadQueueTest, MutualDependenciesDoNotHoldEachOther)
{
    mpLocation->Put("x.asyncres", Image(1, "y.asyncres"));
    mpLocation->Put("y.asyncres", Image(2, "x.asyncres"));
    HandleBase x = Res("x.asyncres");
    // Reading x queues y, and reading y names x again while x is still pending. If both waited for
    // each other, neither would leave the queue.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(x.GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1));
    AsyncLoadQueue::Update();
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 0);
    EXPECT_TRUE(x.GetHandleObjectInfo()->IsLoaded());
    EXPECT_TRUE(Res("y.asyncres").GetHandleObjectInfo()->IsLoaded());
}

TEST_F(AsyncLoadQueueTest, PreloadRemembersHandleAndUsesTimeBase)
{
    mpLocation->Put("p.asyncres", Image(1));
    std::vector<HandleBase> preloaded;
    int requester = 0;
    // The key is the time base plus the delay, 20 + 1.5 = 21.5; the engine clock, at zero here,
    // would have given 1.5.
    AsyncLoadQueue::Preload(preloaded, 20.0f, &requester, ResourceAddress(Symbol("p.asyncres"), eResourceScheme_Locator),
                            GetMetaClassDescription<AsyncRes>(), 2, 1.5f, -1.0f, 0, false);
    ASSERT_EQ(preloaded.size(), 1u);
    float key = 0.0f;
    int32_t priority = 0;
    ASSERT_TRUE(AsyncLoadQueue::GetRequestKey(preloaded[0].GetHandleObjectInfo(), key, priority));
    EXPECT_FLOAT_EQ(key, 21.5f);
    EXPECT_EQ(priority, 2);
    // No update is called by the test, so the wait itself has to attach the finished object.
    AsyncLoadQueue::WaitForAll(preloaded);
    EXPECT_TRUE(preloaded[0].GetHandleObjectInfo()->IsLoaded());
}

TEST_F(AsyncLoadQueueThreadedTest, WaitForLoadsAndWaitsBackOff)
{
    mpLocation->Put("a.asyncres", Image(6, "b.asyncres"));
    mpLocation->Put("b.asyncres", Image(8));
    HandleBase h = Res("a.asyncres");
    // The resource is wanted only 30 seconds from now, yet the wait below must bring it in without
    // the clock moving.
    ASSERT_TRUE(AsyncLoadQueue::QueueHandle(h.GetHandleObjectInfo(), -1, 30.0f, -1.0f, -1));
    AsyncLoadQueue::WaitFor(h.GetHandleObjectInfo());
    EXPECT_TRUE(h.GetHandleObjectInfo()->IsLoaded());
    EXPECT_EQ(ValueOf(h), 6);
    // Waiting for the parent is enough to have its dependency loaded as well.
    EXPECT_EQ(ValueOf(Res("b.asyncres")), 8);
}

TEST_F(AsyncLoadQueueThreadedTest, EightThreadsQueueAtOnce)
{
    constexpr int kNames = 100;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i)
    {
        names.push_back("r" + std::to_string(i) + ".asyncres");
        // All files are stored before a thread can start a read, since the location must not be
        // changed during reads.
        mpLocation->Put(names.back(), Image(100 + i));
    }
    std::vector<HandleBase> handles(kNames);
    // The handles are made on the main thread, so the threads below share finished records and do
    // nothing but queue them.
    for (int i = 0; i < kNames; ++i)
        handles[i] = Res(names[i].c_str());
    std::vector<std::thread> threads;
    std::atomic<int> queued{0};
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            // Each thread queues an overlapping stretch of the names.
            for (int k = 0; k < 50; ++k)
            {
                // Thread 0 covers names 0 to 49 and thread 1 covers 13 to 62; thread 7 starts at
                // 91 and wraps round to end at 40. Together they reach all 100 names, many of them
                // several times.
                int i = (t * 13 + k) % kNames;
                if (AsyncLoadQueue::QueueHandle(handles[i].GetHandleObjectInfo(), t, float(k), -1.0f, -1))
                    ++queued;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Runs on the main thread after the joins, as attaching the objects belongs there.
    AsyncLoadQueue::WaitForAll(handles);
    for (int i = 0; i < kNames; ++i)
    {
        HandleObjectInfo* pInfo = handles[i].GetHandleObjectInfo();
        EXPECT_TRUE(pInfo->IsLoaded()) << names[i];
        EXPECT_EQ(ValueOf(handles[i]), 100 + i) << names[i];
        EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo)) << names[i];
    }
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 0);
    // Every name was read once however often it was queued.
    EXPECT_EQ(sSerializeCalls.load(), kNames);
    EXPECT_GT(queued.load(), 0);
}

TEST_F(AsyncLoadQueueThreadedTest, DrainWithReadsInFlightEnds)
{
    // Every file is in place before the first read starts: the location's table is not for
    // writing while reads run.
    for (int i = 0; i < 20; ++i)
    {
        std::string name = "d" + std::to_string(i) + ".asyncres";
        std::string dep = "dd" + std::to_string(i) + ".asyncres";
        // The parents get the values 1 to 20. The one with i = 2 has value 3, so its serialise
        // stops before queueing its dependency, and the drain meets that case too.
        mpLocation->Put(name, Image(i + 1, dep.c_str()));
        mpLocation->Put(dep, Image(i + 50));
    }
    for (int i = 0; i < 20; ++i)
    {
        std::string name = "d" + std::to_string(i) + ".asyncres";
        // The handle is a temporary that ends with this statement, while the read it started may
        // still be running.
        ASSERT_TRUE(AsyncLoadQueue::QueueHandle(Res(name.c_str()).GetHandleObjectInfo(), -1, 0.0f, -1.0f, -1));
    }
    // No update has run, so the drain meets requests at different stages: being read, completed,
    // or waiting for a dependency.
    AsyncLoadQueue::Destroy();
    // Asked after the queue is gone, so the count must answer 0 without one.
    EXPECT_EQ(AsyncLoadQueue::GetInFlightCount(), 0);
    EXPECT_EQ(AsyncRes::sLive.load(), 0);
}

} // namespace

namespace {
// Holds a copy of the arguments of one call to the sound hook, to be compared after the call has
// returned.
struct SoundPreloadCall
{
    ResourceAddress mAddress;
    MetaClassDescription* mpType = nullptr;
    int32_t mBatch = 0;
    float mWantedAt = 0.0f;
    float mDeadline = 0.0f;
};
std::vector<SoundPreloadCall> sSoundPreloads;
int sSoundWaits = 0;
// Appends without a lock, which is enough because the test that installs it runs without the
// scheduler.
void RecordSoundPreload(const ResourceAddress& address, MetaClassDescription* pType, int32_t batch, float wantedAt,
                        float deadline)
{
    sSoundPreloads.push_back({address, pType, batch, wantedAt, deadline});
}
void RecordSoundWait()
{
    ++sSoundWaits;
}
} // namespace

// A preload of a resource that is already loaded queues nothing, but still marks the record as
// wanted by this batch; types never read in the background go to the sound system unless the
// package says no sound.
TEST_F(AsyncLoadQueueTest, PreloadOfLoadedAndNeverAsyncTypes)
{
    sSoundPreloads.clear();
    sSoundWaits = 0;
    AsyncLoadQueue::SetSoundHooks(&RecordSoundPreload, &RecordSoundWait);
    mpLocation->Put("done.asyncres", Image(5));
    HandleBase loaded = Res("done.asyncres");
    // Loads directly and not through the queue, so the record holds an object before the first
    // preload.
    ASSERT_TRUE(loaded.GetHandleObjectInfo()->Load());
    // A frame number other than zero makes it visible that the preload stamped the record. It is
    // set back to 0 at the end for later tests.
    ResourceClock::SetFrameNumber(42);
    const int32_t batch = ResourceClock::GetPreloadBatch();

    struct Row
    {
        const char* mName;
        MetaClassDescription* mpType;
        float mDuration;
        int32_t mBatchOffset;
        bool mNoSound;
        size_t mPreloaded; // handles the package keeps
        size_t mSoundCalls;
    };
    const Row rows[] = {
        {"done.asyncres", GetMetaClassDescription<AsyncRes>(), 4.0f, 2, false, 1, 0},
        {"voice.syncres", GetMetaClassDescription<SyncOnlyRes>(), 4.0f, 3, false, 0, 1},
        {"voice.syncres", GetMetaClassDescription<SyncOnlyRes>(), -1.0f, 1, false, 0, 1},
        {"quiet.syncres", GetMetaClassDescription<SyncOnlyRes>(), 4.0f, 1, true, 0, 0},
        {"untyped", nullptr, 4.0f, 1, false, 0, 1},
    };
    for (const Row& row : rows)
    {
        sSoundPreloads.clear();
        std::vector<HandleBase> preloaded;
        int requester = 0;
        AsyncLoadQueue::Preload(preloaded, 20.0f, &requester, ResourceAddress(Symbol(row.mName), eResourceScheme_Locator),
                                row.mpType, 1, 1.5f, row.mDuration, row.mBatchOffset, row.mNoSound);
        EXPECT_EQ(preloaded.size(), row.mPreloaded) << row.mName;
        // This has to stop the test on a mismatch, because the code below reads the first recorded
        // call.
        ASSERT_EQ(sSoundPreloads.size(), row.mSoundCalls) << row.mName;
        if (row.mSoundCalls)
        {
            const SoundPreloadCall& call = sSoundPreloads[0];
            EXPECT_EQ(call.mAddress.GetName(), Symbol(row.mName)) << row.mName;
            EXPECT_EQ(call.mpType, row.mpType) << row.mName;
            EXPECT_EQ(call.mBatch, batch + row.mBatchOffset) << row.mName;
            EXPECT_FLOAT_EQ(call.mWantedAt, 21.5f) << row.mName;
            // The deadline counts from the time base and not from the wanted time: 20 + 4 = 24,
            // not 25.5. A duration of -1 is handed on as -1.
            EXPECT_FLOAT_EQ(call.mDeadline, row.mDuration == -1.0f ? -1.0f : 24.0f) << row.mName;
        }
        if (row.mPreloaded)
        {
            HandleObjectInfo* pInfo = preloaded[0].GetHandleObjectInfo();
            EXPECT_FALSE(AsyncLoadQueue::HasPendingAsyncLoad(pInfo)) << row.mName;
            EXPECT_EQ(pInfo->mLastUsedFrame, 42) << row.mName;
            EXPECT_EQ(pInfo->mKeepThroughBatch, batch + row.mBatchOffset) << row.mName;
            EXPECT_FLOAT_EQ(pInfo->mNeededUntil, 24.0f) << row.mName;
            // The address of the local serves purely as an identity to compare.
            EXPECT_EQ(pInfo->mpRequester, &requester) << row.mName;
            // Nothing is queued for it, so the wait ends at once and still waits for the sound system.
            AsyncLoadQueue::WaitForAll(preloaded);
            // The count is not reset between rows, so 1 is right only while a single row keeps a
            // handle.
            EXPECT_EQ(sSoundWaits, 1) << row.mName;
        }
    }
    // The hooks outlive the test unless cleared, and later preloads would then add to these
    // records.
    AsyncLoadQueue::SetSoundHooks(nullptr, nullptr);
    ResourceClock::SetFrameNumber(0);
}
