/*
 * The tests run the object cache against made-up heap, clock, warning and render figures, so that
 * which records get unloaded depends only on numbers a test sets. The fixture installs these
 * figures as function pointers in the cache's environment. One live test object counts as 1 MB, so
 * an unload is seen in the very next reading of heap use. A typical test loads records with chosen
 * last-used frames, sets the budget or clock, calls an update or reclaim, and then asks which
 * records are still loaded. The figures are globals shared by the tests, so the fixture's setup
 * resets the common ones before each test.
 */
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ResourceTestUtil.h"
#include "core/Thread.h"

namespace {

constexpr uint64_t kMB = 1024 * 1024;

// The figures the cache reads: use grows by 1 MB per live test object, the clock moves by a
// step on every reading.
uint64_t sBudget = 0;
double sClock = 0.0;
// With a step of 0 time stands still until a test writes sClock; with any other step time passes
// only by being read, so a limit in seconds becomes a limit on readings.
double sClockStep = 0.0;
int sClockReads = 0;
int32_t sWarnings = 0;

// Only TestResource objects are counted. Objects made by Plain are of another type and add nothing
// to use.
uint64_t TestUse()
{
    return uint64_t(TestResource::sLive) * kMB;
}
uint64_t TestBudget()
{
    return sBudget;
}
double TestSeconds()
{
    ++sClockReads;
    // The value from before the step is returned: starting at 0 with a step of 0.01, the readings
    // are 0, 0.01, 0.02.
    double now = sClock;
    sClock += sClockStep;
    return now;
}
float TestGameTime()
{
    return 0.0f;
}
int32_t TestWarnings()
{
    return sWarnings;
}
void NoPause(bool) {}

// The map is a function static keyed by record address, so entries last beyond the test that made
// them. A test that fills it has to clear it, or a later record at the same address would pick up
// an old size.
std::map<HandleObjectInfo*, uint64_t>& RenderSizes()
{
    static std::map<HandleObjectInfo*, uint64_t> sSizes;
    return sSizes;
}
uint64_t TestRenderBytes(HandleObjectInfo* pInfo)
{
    // Uses find rather than the index operator, so asking about an unknown record answers 0
    // without adding an entry.
    auto it = RenderSizes().find(pInfo);
    return it == RenderSizes().end() ? 0 : it->second;
}

// Holds a handle to every record the helpers make. Such a handle does not keep the object loaded;
// it keeps the record around, so tests can go on asking a raw HandleObjectInfo pointer whether it
// is loaded after an eviction.
class ObjectCacheEvictionTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ResourceFixture::SetUp();
        // Far above what most tests load, so there is no memory pressure until a test lowers the
        // budget.
        sBudget = 1000 * kMB;
        sClock = 0.0;
        sClockStep = 0.0;
        sClockReads = 0;
        sWarnings = 0;
        ObjectCacheEnvironment env;
        env.GetHeapUse = &TestUse;
        env.GetHeapBudget = &TestBudget;
        env.GetSeconds = &TestSeconds;
        env.GetTotalGameTime = &TestGameTime;
        env.GetLowMemoryWarnings = &TestWarnings;
        env.PauseWorkers = &NoPause;
        env.GetRenderBytes = &TestRenderBytes;
        ObjectCache::SetEnvironment(env);
    }
    void TearDown() override
    {
        // The handles go before the base fixture is torn down, and the default environment comes
        // back last, so the base teardown still runs with the test figures.
        mHandles.clear();
        ResourceFixture::TearDown();
        ObjectCache::SetEnvironment(ObjectCacheEnvironment());
    }

    // A loaded record last used in the given frame.
    HandleObjectInfo* Loaded(const std::string& name, int32_t frame)
    {
        // A name can be loaded only while it has an entry here; the 1 is the value the loaded
        // object gets.
        ResourceTest::sLoadable[Symbol(name.c_str()).GetCRC()] = 1;
        HandleBase h = mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator),
                                                   GetMetaClassDescription<TestResource>());
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        pInfo->SetFlag(HandleObjectInfo::eFlag_Relocatable, true);
        // Loading stamps the record with the current frame number. The clock is therefore moved to
        // the wanted frame just for the load and then put back, so the caller's frame is
        // unchanged.
        int32_t keep = ResourceClock::GetFrameNumber();
        ResourceClock::SetFrameNumber(frame);
        // An ASSERT macro works only in functions that return void, so a failed load is reported
        // here and the pointer is returned all the same.
        EXPECT_TRUE(pInfo->Load()) << name;
        ResourceClock::SetFrameNumber(keep);
        mHandles.push_back(h);
        return pInfo;
    }

    // A loaded record of a type that is never a render resource.
    HandleObjectInfo* Plain(const std::string& name, int32_t frame)
    {
        // The object is handed to the cache ready made, with no load to stamp it, so the last-used
        // frame is written by hand below.
        MetaClassDescription* pDesc = GetMetaClassDescription<OtherResource>();
        HandleBase h = mpCache->AddObject(ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator), pDesc->New(), pDesc);
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        EXPECT_NE(pInfo, nullptr);
        if (pInfo)
            pInfo->mLastUsedFrame = frame;
        mHandles.push_back(h);
        return pInfo;
    }

    std::vector<HandleBase> mHandles;
};

// In each row the first record must be evicted before the second. Ages count from frame 1000 and
// times from 10 s: a needed-until of 11 leaves 1 s and one of 13 leaves 3 s, so the first row puts
// 11 ahead.
TEST_F(ObjectCacheEvictionTest, EvictionOrderTable)
{
    ResourceClock::SetFrameNumber(1000);
    mpCache->Update(10.0f); // the preload timer reads 10 s
    PreloadTimer* pTimer = &mpCache->GetPreloadTimer();
    struct Facts
    {
        int32_t mLastUsed;
        bool mTimer;
        float mUntil;
        float mNeededAt;
    };
    struct Row
    {
        const char* mWhat;
        Facts mA;
        Facts mB;
    };
    const Row rows[] = {
        {"soon: smaller remaining first", {990, true, 11.0f, 0.0f}, {990, true, 13.0f, 0.0f}},
        {"soon before stale", {999, true, 12.0f, 0.0f}, {100, false, 0.0f, 0.0f}},
        {"stale before held", {100, false, 0.0f, 0.0f}, {999, false, 0.0f, 50.0f}},
        {"held: later needed-at first", {999, false, 0.0f, 80.0f}, {999, false, 0.0f, 50.0f}},
        {"held before recent", {999, false, 0.0f, 50.0f}, {990, false, 0.0f, 0.0f}},
        {"stale: more recently used first", {700, false, 0.0f, 0.0f}, {100, false, 0.0f, 0.0f}},
        {"recent: more recently used first", {990, false, 0.0f, 0.0f}, {950, false, 0.0f, 0.0f}},
        {"needed-at within 0.5 s is not held", {995, false, 0.0f, 0.0f}, {990, false, 0.0f, 0.4f}},
        {"a lost timer means no times", {995, false, 11.0f, 0.0f}, {990, false, 11.0f, 0.0f}},
    };
    // Goes into the names so that every row gets new records; a repeated name would find the
    // record of an earlier row with its old frame and times.
    int n = 0;
    for (const Row& row : rows)
    {
        HandleObjectInfo* a = Loaded("a" + std::to_string(n) + ".testres", row.mA.mLastUsed);
        HandleObjectInfo* b = Loaded("b" + std::to_string(n) + ".testres", row.mB.mLastUsed);
        ++n;
        for (auto [pInfo, facts] : {std::pair{a, row.mA}, std::pair{b, row.mB}})
        {
            // Without a requester the needed-until time does not count. In the last row both
            // records have 11, yet the frames decide, 995 before 990.
            pInfo->mpRequester = facts.mTimer ? pTimer : nullptr;
            pInfo->mNeededUntil = facts.mUntil;
            pInfo->mNeededAt = facts.mNeededAt;
        }
        // Asking both ways round shows that the order is strict: an answer of true for both would
        // also pass the first check.
        EXPECT_TRUE(mpCache->EvictsBefore(a, b)) << row.mWhat;
        EXPECT_FALSE(mpCache->EvictsBefore(b, a)) << row.mWhat;
    }
}

// One update drops at most 32 entries: 900 becomes 868 and 930 becomes 898, while 895 is short
// enough to stay whole. The walk for new candidates runs at 868 and 895 but is skipped at 898,
// where the queue is still too full.
TEST_F(ObjectCacheEvictionTest, RingTrimsAtItsLimits)
{
    struct Row
    {
        int32_t mQueued;
        int32_t mAfter;
        bool mWalks;
    };
    const Row rows[] = {{900, 868, true}, {930, 898, false}, {895, 895, true}};
    int32_t next = 0;
    for (const Row& row : rows)
    {
        // Each row has its own queue, apart from the cache's, with both cursors at 0. That is why
        // a cursor other than 0 after the update proves that the walk ran.
        ObjectCacheEvictionQueue queue(*mpCache, 0.18f, ObjectCacheEvictionQueue::eMode_All);
        ResourceClock::SetFrameNumber(5);
        std::vector<HandleObjectInfo*> queued;
        for (int32_t i = 0; i < row.mQueued; ++i)
        {
            // Used this frame: the walk finds nothing to add.
            HandleObjectInfo* pInfo = Loaded("ring" + std::to_string(next++) + ".testres", 5);
            ASSERT_TRUE(queue.Append(pInfo));
            queued.push_back(pInfo);
        }
        queue.Update();
        EXPECT_EQ(queue.GetCount(), row.mAfter) << row.mQueued;
        EXPECT_EQ(queue.mCursorStripe != 0 || queue.mCursorName != 0, row.mWalks) << row.mQueued;
        // Trimming takes the entries appended last. Of 900, numbers 0 to 867 keep the flag and 868
        // to 899 lose it.
        for (int32_t i = 0; i < row.mQueued; ++i)
            EXPECT_EQ(queued[i]->HasFlag(HandleObjectInfo::eFlag_Queued), i < row.mAfter) << row.mQueued << " " << i;
        // Records of earlier rows are still loaded and counted. In the second row 1830 MB are in
        // use against a budget of 1000 MB, and still nothing used this frame may go.
        EXPECT_EQ(TestResource::sLive, int(mHandles.size())); // nothing was unloaded
        // The flag lives on the record, which outlasts the queue, so clearing must take it off
        // every entry still queued.
        queue.Clear();
        for (HandleObjectInfo* pInfo : queued)
            EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_Queued));
    }
}

// Pinned, drawn and locked are all 400 frames old like plain, so only their protection can explain
// why plain alone is unloaded.
TEST_F(ObjectCacheEvictionTest, PinnedAndDrawnEntriesSurvivePressure)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* pinned = Loaded("pinned.testres", 100);
    HandleObjectInfo* drawn = Loaded("drawn.testres", 100);
    HandleObjectInfo* locked = Loaded("locked.testres", 100);
    HandleObjectInfo* young = Loaded("young.testres", 490); // age 10: never collected
    HandleObjectInfo* plain = Loaded("plain.testres", 100);
    pinned->SetNonPurgeable(true);
    drawn->mLastRenderFrame = ResourceClock::GetRenderFrame();
    locked->AdjustLockCount(1);
    sBudget = 5 * kMB; // all of it in use: pressure
    // Several updates are run because eviction is spread over frames; the test does not fix which
    // update unloads the record.
    for (int i = 0; i < 10; ++i)
        mpCache->Update(0.016f);
    EXPECT_FALSE(plain->IsLoaded());
    EXPECT_TRUE(pinned->IsLoaded());
    EXPECT_TRUE(drawn->IsLoaded());
    EXPECT_TRUE(locked->IsLoaded());
    EXPECT_TRUE(young->IsLoaded());
    // Asks for far more than the 5 MB budget could ever give, so the reclaim cannot stop early
    // because its target was met. The young record is not checked again after this.
    mpCache->ReclaimHeap(100 * kMB, -1, false);
    EXPECT_TRUE(pinned->IsLoaded());
    EXPECT_TRUE(drawn->IsLoaded());
    EXPECT_TRUE(locked->IsLoaded());
    // Balances the lock taken above before the fixture is torn down.
    locked->AdjustLockCount(-1);
}

// Both records start out pinned and five frames old, so only the call on one of them sets them
// apart. Dropping the pin would not be enough, since a record that young is spared; setting the
// last-used frame to 0 makes it 500 frames old.
TEST_F(ObjectCacheEvictionTest, UnpinnedAndExpiredEntryGoesFirstUnderPressure)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* released = Loaded("released.testres", 495);
    HandleObjectInfo* kept = Loaded("kept.testres", 495);
    released->SetNonPurgeable(true);
    kept->SetNonPurgeable(true);
    HandleBase handle;
    handle.SetHandleObjectInfo(released);
    UnpinAndExpireHandle(handle);
    // An empty handle has to be accepted and do nothing.
    UnpinAndExpireHandle(HandleBase());
    EXPECT_EQ(handle.GetHandleObjectInfo(), released) << "the handle itself is unchanged";
    EXPECT_FALSE(released->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_EQ(released->mLastUsedFrame, 0);
    sBudget = 2 * kMB; // all of it in use: pressure
    for (int i = 0; i < 10; ++i)
        mpCache->Update(0.016f);
    // Both were used five frames ago; only the released one may go.
    EXPECT_FALSE(released->IsLoaded());
    EXPECT_TRUE(kept->IsLoaded());
}

TEST_F(ObjectCacheEvictionTest, WithoutPressureOnlyExpiredRequestsGo)
{
    ResourceClock::SetFrameNumber(500);
    // Puts the preload timer at 10 s. A needed-until of 5 is then past and one of 20 is still to
    // come, and the later updates of 0 s leave the timer there.
    mpCache->Update(10.0f);
    HandleObjectInfo* expired = Loaded("expired.testres", 100);
    HandleObjectInfo* wanted = Loaded("wanted.testres", 100);
    HandleObjectInfo* untimed = Loaded("untimed.testres", 100);
    expired->mpRequester = &mpCache->GetPreloadTimer();
    expired->mNeededUntil = 5.0f;
    wanted->mpRequester = &mpCache->GetPreloadTimer();
    wanted->mNeededUntil = 20.0f;
    for (int i = 0; i < 10; ++i)
        mpCache->Update(0.0f);
    EXPECT_FALSE(expired->IsLoaded());
    EXPECT_TRUE(wanted->IsLoaded());
    EXPECT_TRUE(untimed->IsLoaded());
    // Below 18 % free, entries older than 30 frames go too.
    sBudget = TestUse() + 100 * 1024;
    // Two objects are left, so 100 KB of 2148 KB is free, about 5 %.
    for (int i = 0; i < 10; ++i)
        mpCache->Update(0.0f);
    // Its time had 10 s left to run, which protects it only as long as memory is not short.
    EXPECT_FALSE(wanted->IsLoaded());
    EXPECT_FALSE(untimed->IsLoaded());
}

// Among stale entries the more recently used goes first.
TEST_F(ObjectCacheEvictionTest, LoadingPastTheBudgetEvictsTheLatestUsedStaleUnpinned)
{
    sBudget = 10 * kMB;
    sClockStep = 6.0; // every check is due, and the queue's time box is spent at once
    std::vector<HandleObjectInfo*> infos;
    for (int i = 0; i < 11; ++i)
    {
        // No update is called in this test: room is made in the course of loading itself.
        infos.push_back(Loaded("lru" + std::to_string(i) + ".testres", 100 * (i + 1)));
        ResourceClock::SetFrameNumber(100 * (i + 1));
        if (i == 0)
            infos[0]->SetNonPurgeable(true);
    }
    // Record i was last used in frame 100 * (i + 1). Records 8 and 9, from frames 900 and 1000,
    // are the latest used apart from the one just loaded, so they go and 9 MB stay in use.
    EXPECT_TRUE(infos[0]->IsLoaded()); // pinned, and the oldest
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(infos[i]->IsLoaded()) << i;
    EXPECT_FALSE(infos[8]->IsLoaded());
    EXPECT_FALSE(infos[9]->IsLoaded());
    EXPECT_TRUE(infos[10]->IsLoaded()) << "just loaded";
    EXPECT_LE(TestUse(), sBudget);
}

// All 40 records are pinned and use is four times the budget, so the reclaim can neither free
// anything nor reach its target. Only running out of time can end it.
TEST_F(ObjectCacheEvictionTest, ReclaimWithQueueIsTimeBoxed)
{
    ResourceClock::SetFrameNumber(500);
    for (int i = 0; i < 40; ++i)
        Loaded("box" + std::to_string(i) + ".testres", 100)->SetNonPurgeable(true);
    sBudget = 10 * kMB;
    sClockStep = 0.01;
    // Loading may read the clock too, so the count starts again right before the call under test.
    sClockReads = 0;
    EXPECT_FALSE(mpCache->ReclaimWithQueue(0.5f, 100 * kMB));
    EXPECT_LE(sClockReads, 8); // 0.05 s at 0.01 s per reading
    EXPECT_EQ(TestResource::sLive, 40);
    // The reclaim must not leave the cache's own queue in aggressive mode for later updates.
    EXPECT_FALSE(mpCache->GetEvictionQueue().mbAggressive);
}

TEST_F(ObjectCacheEvictionTest, ReclaimWithQueueOffTheMainThreadDoesNothing)
{
    ResourceClock::SetFrameNumber(500);
    Loaded("x.testres", 100);
    sBudget = kMB;
    bool result = true;
    // Joining at once makes it safe to capture result by reference and to read it below. It starts
    // as true, so a false can only come from the call.
    std::thread([&] { result = mpCache->ReclaimWithQueue(0.5f, 100 * kMB); }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(TestResource::sLive, 1);
}

TEST_F(ObjectCacheEvictionTest, PressureCheckWaitsFiveSecondsUnlessWarned)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* a = Loaded("a.testres", 100);
    HandleObjectInfo* b = Loaded("b.testres", 101);
    sBudget = 2 * kMB; // nothing free
    struct Step
    {
        double mAt;
        int32_t mWarnings;
        int mLiveAfter;
    };
    // The call at 0.0 only starts the wait. 4.0 and 4.9 fall within the 5 s, so both records stay
    // although nothing is free; 5.5 is past it and both go.
    const Step steps[] = {{0.0, 0, 2}, {4.0, 0, 2}, {4.9, 0, 2}, {5.5, 0, 0}};
    for (const Step& step : steps)
    {
        sClock = step.mAt;
        sWarnings = step.mWarnings;
        mpCache->UpdateMemoryPressure(0);
        EXPECT_EQ(TestResource::sLive, step.mLiveAfter) << step.mAt;
    }
    EXPECT_FALSE(a->IsLoaded());
    EXPECT_FALSE(b->IsLoaded());
}

// The clock stays at 0, so the 5 s can never have passed. The first round passes one extra byte
// and no warning, the second a warning and no extra.
TEST_F(ObjectCacheEvictionTest, PressureCheckActsAtOnceOnWarningsOrExtra)
{
    for (int32_t warned = 0; warned < 2; ++warned)
    {
        ResourceClock::SetFrameNumber(500 + warned);
        Loaded("w" + std::to_string(warned) + ".testres", 100);
        sBudget = kMB;
        sClock = 0.0;
        mpCache->UpdateMemoryPressure(0); // first call: the 5 s start now
        EXPECT_EQ(TestResource::sLive, 1);
        sWarnings = warned ? 1 : 0;
        mpCache->UpdateMemoryPressure(warned ? 0 : 1);
        EXPECT_EQ(TestResource::sLive, 0) << warned;
        sWarnings = 0;
    }
}

// A queue reclaim that brings free memory back to the low mark does not restart the 5 s wait:
// a shortfall half a second later is taken up at once.
TEST_F(ObjectCacheEvictionTest, PressureCheckAfterAQueueReclaimThatReachedTheMarkStaysDue)
{
    ResourceClock::SetFrameNumber(500);
    sClock = 0.0;
    for (int i = 0; i < 4; ++i)
        Loaded("p" + std::to_string(i) + ".testres", 100);
    // Four live objects of 1 MB use up the whole budget.
    sBudget = 4 * kMB; // nothing free; the low mark is 0.4 MB
    mpCache->UpdateMemoryPressure(0);
    EXPECT_EQ(TestResource::sLive, 4) << "within 5 s of the first check";
    sClock = 6.0;
    mpCache->UpdateMemoryPressure(0);
    EXPECT_EQ(TestResource::sLive, 0) << "the queue reclaim freed the heap";
    for (int i = 0; i < 4; ++i)
        Loaded("q" + std::to_string(i) + ".testres", 100);
    EXPECT_EQ(TestResource::sLive, 4);
    // Only half a second after the check at 6.0, but more than 5 s after the one at 0. Had the
    // check at 6.0 restarted the wait, all four would still be loaded.
    sClock = 6.5;
    mpCache->UpdateMemoryPressure(0);
    EXPECT_EQ(TestResource::sLive, 0) << "still due: the last check time did not move";
}

// Use is read after each unload: a hard reclaim whose target the releases already met still
// unloads its first old candidate, the latest used.
TEST_F(ObjectCacheEvictionTest, ReclaimHeapUnloadsTheFirstOldCandidateBeforeItReadsUse)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* older = Loaded("older.testres", 100);
    HandleObjectInfo* later = Loaded("later.testres", 200);
    // With 2 MB of 1000 MB in use, a request for 0 bytes is met from the start. One unload happens
    // before use is compared, and the comparison then ends the reclaim with older still loaded.
    EXPECT_TRUE(mpCache->ReclaimHeap(0, -1, false)) << "use ends below the target";
    EXPECT_FALSE(later->IsLoaded());
    EXPECT_TRUE(older->IsLoaded());
}

uint64_t sRenderBudget = 0;
uint64_t sDrawBufferRequest = 0;
uint64_t RenderBudget()
{
    return sRenderBudget;
}
// Only notes the amount asked for and frees nothing, so the use figures do not change.
void ReleaseDrawBuffers(uint64_t bytes)
{
    sDrawBufferRequest = bytes;
}

// The budget is 1000 MB, so the targets are met from the start and each call without the last
// argument set unloads a single record: later from frame 300, then small, then big.
TEST_F(ObjectCacheEvictionTest, ReclaimHeapTakesTheSmallerOfEqualFramesAndSparesRecent)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* big = Loaded("big.testres", 100);
    HandleObjectInfo* small = Loaded("small.testres", 100);
    HandleObjectInfo* recent = Loaded("recent.testres", 500);
    HandleObjectInfo* inUse = Loaded("inuse.testres", 100);
    HandleObjectInfo* later = Loaded("later.testres", 300);
    // Sizes only settle ties between equal frames here; heap use still counts 1 MB for each
    // object.
    big->SetSizeBytes(900 * 1024);
    small->SetSizeBytes(2 * 1024);
    later->SetSizeBytes(900 * 1024);
    inUse->SetCountedAsInUse(true);
    // Works on a copy of the current environment, so the fixture's other functions stay in place.
    ObjectCacheEnvironment env = ObjectCache::GetEnvironment();
    env.ReleaseDrawBuffers = &ReleaseDrawBuffers;
    ObjectCache::SetEnvironment(env);
    sDrawBufferRequest = 0;
    mpCache->ReclaimHeap(kMB, -1, false);
    EXPECT_EQ(sDrawBufferRequest, kMB) << "the renderer's draw buffers are asked too";
    EXPECT_FALSE(later->IsLoaded()) << "the latest used old candidate goes first";
    EXPECT_TRUE(small->IsLoaded());
    mpCache->ReclaimHeap(kMB, -1, false);
    EXPECT_FALSE(small->IsLoaded());
    EXPECT_TRUE(big->IsLoaded());
    mpCache->ReclaimHeap(100 * kMB, -1, false);
    EXPECT_FALSE(big->IsLoaded());
    EXPECT_TRUE(recent->IsLoaded());
    EXPECT_TRUE(inUse->IsLoaded());
    // With the last argument set, neither recent use nor the in-use mark protects a record any
    // more.
    mpCache->ReclaimHeap(100 * kMB, -1, true);
    EXPECT_FALSE(recent->IsLoaded());
    EXPECT_FALSE(inUse->IsLoaded());
}

// Every test resource counts as a render resource while one of these lives.
struct RenderTypeScope
{
    // The flag sits on the type, not on a record, so it also holds for objects loaded before the
    // scope began.
    RenderTypeScope() { GetMetaClassDescription<TestResource>()->OrFlags(0x200000); }
    // The type description is shared, so a bit left set would carry over into later tests. The bit
    // is cleared rather than put back to its earlier value, so two scopes must not overlap.
    ~RenderTypeScope()
    {
        MetaClassDescription* pDesc = GetMetaClassDescription<TestResource>();
        pDesc->SetFlags(pDesc->GetFlags() & ~0x200000u);
    }
};

// The environment has no render figures here, so render use and free memory read 0 and cannot show
// progress. The reclaim stops after one unload, and even the aggressive mode leaves recent loaded.
TEST_F(ObjectCacheEvictionTest, WithoutARenderBudgetReclaimRenderUnloadsOneOldRenderObject)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* plain = Plain("plain.other", 10);
    RenderTypeScope scope;
    HandleObjectInfo* older = Loaded("older.testres", 100);
    HandleObjectInfo* old = Loaded("old.testres", 200);
    HandleObjectInfo* recent = Loaded("recent.testres", 500);
    EXPECT_EQ(mpCache->GetRenderFree(), 0u);
    EXPECT_FALSE(mpCache->ReclaimRender(64 * kMB, true));
    EXPECT_FALSE(old->IsLoaded()) << "the latest used old render object";
    EXPECT_TRUE(older->IsLoaded()) << "one at most while render use reads 0";
    EXPECT_TRUE(recent->IsLoaded());
    EXPECT_TRUE(plain->IsLoaded());
}

TEST_F(ObjectCacheEvictionTest, ReclaimRenderFollowsRenderUseAndTakesRecentOnesOnlyWhenAggressive)
{
    ObjectCacheEnvironment env = ObjectCache::GetEnvironment();
    // The live object count serves as render use as well, so each unload lowers both heap and
    // render use by 1 MB.
    env.GetRenderUse = &TestUse;
    env.GetRenderBudget = &RenderBudget;
    env.ReleaseDrawBuffers = &ReleaseDrawBuffers;
    ObjectCache::SetEnvironment(env);
    sRenderBudget = 10 * kMB;
    sDrawBufferRequest = 0;
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* plain = Plain("plain.other", 10);
    RenderTypeScope scope;
    HandleObjectInfo* a = Loaded("a.testres", 100);
    HandleObjectInfo* b = Loaded("b.testres", 100);
    HandleObjectInfo* c = Loaded("c.testres", 300);
    HandleObjectInfo* recent = Loaded("recent.testres", 500);
    EXPECT_EQ(mpCache->GetRenderFree(), 6 * kMB) << "four live render objects of 1 MB";

    // The later frame first; among equal frames the smaller render size.
    std::map<HandleObjectInfo*, uint64_t>& sizes = RenderSizes();
    // c has the latest old frame and goes first; b and a share a frame, so the 100 of b goes
    // before the 900 of a. recent has the smallest size of all, so only its frame can be what
    // spares it.
    sizes = {{a, 900}, {b, 100}, {c, 50}, {recent, 1}};
    // Unloading c brings use from 4 MB to 3 MB, which is exactly the target, so the answer is
    // false although the memory asked for was freed.
    EXPECT_FALSE(mpCache->ReclaimRender(kMB, false)) << "use ends at the target, not below it";
    EXPECT_EQ(sDrawBufferRequest, kMB) << "draw buffers are asked first";
    EXPECT_FALSE(c->IsLoaded());
    EXPECT_TRUE(b->IsLoaded());
    EXPECT_FALSE(mpCache->ReclaimRender(kMB, false));
    EXPECT_FALSE(b->IsLoaded());
    EXPECT_TRUE(a->IsLoaded());
    EXPECT_TRUE(plain->IsLoaded()) << "not a render resource";

    // More than the old ones hold: the recent one stays unless aggressive.
    EXPECT_FALSE(mpCache->ReclaimRender(10 * kMB, false));
    EXPECT_FALSE(a->IsLoaded());
    EXPECT_FALSE(c->IsLoaded());
    EXPECT_TRUE(recent->IsLoaded());
    EXPECT_TRUE(plain->IsLoaded());
    // Only recent is left to take. Use falls to 0, yet the answer is again false.
    EXPECT_FALSE(mpCache->ReclaimRender(10 * kMB, true));
    EXPECT_FALSE(recent->IsLoaded());
    EXPECT_TRUE(plain->IsLoaded());
    RenderSizes().clear();
}

TEST_F(ObjectCacheEvictionTest, FlushEmptiesTheQueue)
{
    ResourceClock::SetFrameNumber(500);
    HandleObjectInfo* pInfo = Loaded("q.testres", 100);
    mpCache->GetEvictionQueue().Append(pInfo);
    EXPECT_EQ(pInfo->GetHandleCount(), 3); // table, test handle, queue
    // From here only the table and the queue hold the record. The flush has to give up the queue's
    // handle as well, or the record would still count as used and its object would stay loaded.
    mHandles.clear();
    mpCache->FlushUnused();
    EXPECT_EQ(mpCache->GetEvictionQueue().GetCount(), 0);
    EXPECT_EQ(TestResource::sLive, 0);
}

} // namespace
