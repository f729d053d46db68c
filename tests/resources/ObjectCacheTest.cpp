/*
 * Drives the object cache through handles to small test resources and checks which calls drop an
 * object, which drop its record, and what holds either in place. A test makes a resource loadable
 * by storing a value under its name's CRC, loads it by asking a handle for its object, then calls
 * the cache and reads the record, the table or the count of live objects. A record can outlive its
 * object, so the two are checked separately. Loadable values, recorded events, the frame clock and
 * the environment live outside the tests, so counts are compared as differences and the
 * environment is put back.
 */
#include "ResourceTestUtil.h"
#include <functional>
#include <string>
#include <vector>

namespace {

class ObjectCacheTest : public ResourceFixture
{
protected:
    // The value must be stored before GetObject asks for the object, because a failed load is
    // remembered. The check inside does not end the test, so a handle comes back even when the
    // load failed.
    Handle<TestResource> Loaded(const char* name, int32_t value)
    {
        ResourceTest::sLoadable[Symbol(name).GetCRC()] = value;
        Handle<TestResource> h{Symbol(name)};
        EXPECT_NE(h.GetObject(), nullptr) << name;
        return h;
    }
};

TEST_F(ObjectCacheTest, FlushKeepsPinnedAndDrawnEntries)
{
    Handle<TestResource> pinned = Loaded("pinned.testres", 1);
    Handle<TestResource> drawn = Loaded("drawn.testres", 2);
    Handle<TestResource> plain = Loaded("plain.testres", 3);
    pinned.GetHandleObjectInfo()->SetNonPurgeable(true);
    drawn.GetHandleObjectInfo()->mLastRenderFrame = ResourceClock::GetRenderFrame();
    // Taken after all three loads, so the later drop of one can only be the plain object.
    int live = TestResource::sLive;

    // The result does not count unloaded objects: plain loses its object in this call, yet 0 is
    // returned.
    EXPECT_EQ(mpCache->FlushUnused(), 0); // every record is still held by a handle
    EXPECT_TRUE(pinned.IsLoaded());
    EXPECT_TRUE(drawn.IsLoaded());
    EXPECT_FALSE(plain.IsLoaded());
    EXPECT_EQ(TestResource::sLive, live - 1);

    // Once no handle refers to them, unloaded entries leave the table; the pinned one stays.
    HandleObjectInfo* pPinned = pinned.GetHandleObjectInfo();
    pinned.Clear();
    plain.Clear();
    // Counted after both handles are cleared, so the difference is the flush's own work: plain's
    // record goes, while pinned's stays by its flag and drawn's by its handle.
    int32_t before = HandleObjectInfoTable::Get()->Count();
    mpCache->FlushUnused();
    EXPECT_EQ(HandleObjectInfoTable::Get()->Count(), before - 1);
    EXPECT_EQ(mpCache->FlushUnused(), 0);
    EXPECT_TRUE(pPinned->IsLoaded());

    // The next render frame lets the drawn one go.
    mpCache->ReleaseAllPins();
    mpCache->FlushUnused();
    EXPECT_FALSE(drawn.IsLoaded());
}

TEST_F(ObjectCacheTest, ReleaseHandleDropsOnlyTheLastReference)
{
    Handle<TestResource> a = Loaded("rel.testres", 1);
    Handle<TestResource> b(a);
    HandleBase h(a);
    // Three handles share the record here. Releasing h empties it but answers false, since a and b
    // remain.
    EXPECT_FALSE(mpCache->ReleaseHandle(h));
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_TRUE(mpCache->HasHandleObjectInfo(ResourceAddress(Symbol("rel.testres"), eResourceScheme_Locator)));
    // Leaves a as the last reference, so the next release answers true and takes both record and
    // object.
    b.Clear();
    int live = TestResource::sLive;
    EXPECT_TRUE(mpCache->ReleaseHandle(a));
    EXPECT_FALSE(mpCache->HasHandleObjectInfo(ResourceAddress(Symbol("rel.testres"), eResourceScheme_Locator)));
    EXPECT_EQ(TestResource::sLive, live - 1);
}

TEST_F(ObjectCacheTest, EmbeddedObjectsArePinnedAndLockedPerRegistration)
{
    // Lives on the stack, so the cache must never delete it; unregistering may only detach it.
    TestResource inner;
    ResourceAddress address(Symbol("inner"), eResourceScheme_Locator);
    HandleBase h1 = mpCache->RegisterEmbeddedObject(address, &inner, GetMetaClassDescription<TestResource>());
    HandleBase h2 = mpCache->RegisterEmbeddedObject(address, &inner, GetMetaClassDescription<TestResource>());
    HandleObjectInfo* pInfo = h1.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(h2.GetHandleObjectInfo(), pInfo);
    EXPECT_EQ(pInfo->GetLockCount(), 2);
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_CacheOnly));
    EXPECT_EQ(h1.GetObject(), &inner);
    mpCache->UnregisterEmbeddedObject(address);
    // Two registrations gave two locks and one call takes back one. The object is detached already
    // at this first call, although a lock remains.
    EXPECT_EQ(pInfo->GetLockCount(), 1);
    EXPECT_EQ(pInfo->GetObjectPointer(), nullptr); // detached, not destroyed
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending | HandleObjectInfo::eFlag_Unloaded));
}

TEST_F(ObjectCacheTest, DeleteWithoutLocationUnloadsAndAnswersTrue)
{
    Handle<TestResource> h = Loaded("del.testres", 1);
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    pInfo->SetNonPurgeable(true);
    // Keeps the record alive after the delete empties arg, so pInfo can still be read below.
    HandleBase keep(h);
    HandleBase arg(h);
    h.Clear();
    EXPECT_TRUE(mpCache->DeleteResource(arg));
    EXPECT_TRUE(arg.IsEmpty());
    EXPECT_FALSE(pInfo->IsLoaded());
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
}

// A script's resource text is parsed as an address: the type comes from the extension of the
// address's resource name, and the entry is made under that address.
TEST_F(ObjectCacheTest, NameTextIsParsedAndTypedByItsResourceNamesExtension)
{
    struct Row
    {
        const char* mText;
        const char* mName; // null: the empty handle
    } rows[] = {
        {"thing.nosuchkind", nullptr},
        {"noextension", nullptr},
        {"krcache:noextension", nullptr},
        {"Thing.TESTRES", "thing.testres"},
        {"krcache:cached.testres", "cached.testres"},
    };
    for (const Row& row : rows)
    {
        // For "krcache:cached.testres" the handle is named "cached.testres", without the prefix.
        // "krcache:noextension" gives the empty handle, as its resource name has no extension to
        // take a type from.
        HandleBase h = mpCache->GetHandleForName(String(row.mText));
        if (!row.mName)
        {
            EXPECT_TRUE(h.IsEmpty()) << row.mText;
            continue;
        }
        ASSERT_FALSE(h.IsEmpty()) << row.mText;
        EXPECT_EQ(h.GetTypeDescription(), GetMetaClassDescription<TestResource>()) << row.mText;
        EXPECT_EQ(h.GetObjectName(), Symbol(row.mName)) << row.mText;
    }
}

TEST_F(ObjectCacheTest, RetryFailedLoadsMarksThemPendingAgain)
{
    Handle<TestResource> h(Symbol("later.testres"));
    EXPECT_EQ(h.GetObject(), nullptr);
    ResourceTest::sLoadable[Symbol("later.testres").GetCRC()] = 9;
    // The value is available by now, but the earlier failure still stands until RetryFailedLoads.
    EXPECT_EQ(h.GetObject(), nullptr);
    mpCache->RetryFailedLoads();
    ASSERT_NE(h.GetObject(), nullptr);
    EXPECT_EQ(h.GetObject()->mValue, 9);
}

TEST_F(ObjectCacheTest, PurgeStaleUnloadsOldEntriesOnly)
{
    ResourceClock::SetFrameNumber(10);
    Handle<TestResource> oldOne = Loaded("old.testres", 1);
    ResourceClock::SetFrameNumber(100);
    Handle<TestResource> fresh = Loaded("fresh.testres", 2);
    ResourceClock::SetFrameNumber(105);
    // At frame 105 the entries are 95 and 5 frames old, so a limit of 50 unloads only the first,
    // even though a handle still refers to it.
    mpCache->PurgeStale(50, false);
    EXPECT_FALSE(oldOne.IsLoaded());
    EXPECT_TRUE(fresh.IsLoaded());
}

// What the cache asks of the engine around it: a deleted resource's object loses its script
// object; a stale purge first collects the script garbage and gives back the pools' empty blocks.
std::vector<std::string> sEnvironmentCalls;
// The hooks capture nothing, so they hand the pointers they receive to the test through these
// variables.
const void* sDetached = nullptr;
const void* sReleasedEntry = nullptr;

TEST_F(ObjectCacheTest, DeleteAndPurgeAskTheEngineInTheirOrder)
{
    const ObjectCacheEnvironment saved = ObjectCache::GetEnvironment();
    // Starts from a copy, so hooks not replaced here keep their current behaviour.
    ObjectCacheEnvironment env = saved;
    env.CollectGarbage = [] { sEnvironmentCalls.push_back("collect"); };
    env.ReleaseFreeBlocks = [] { sEnvironmentCalls.push_back("release blocks"); };
    env.PauseWorkers = [](bool pause) { sEnvironmentCalls.push_back(pause ? "pause" : "resume"); };
    env.DetachScriptObject = [](const void* pObject) {
        sEnvironmentCalls.push_back("detach");
        sDetached = pObject;
    };
    env.ReleaseEntryScriptObject = [](const void* pInfo) {
        sEnvironmentCalls.push_back("release entry");
        sReleasedEntry = pInfo;
    };
    ObjectCache::SetEnvironment(env);

    Handle<TestResource> deleted = Loaded("deleted.testres", 1);
    // Both addresses are taken before the delete and only compared afterwards, never dereferenced.
    const void* pObject = deleted.GetHandleObjectInfo()->GetObjectPointer();
    const void* pEntry = deleted.GetHandleObjectInfo();
    Handle<TestResource> stale = Loaded("stale.testres", 2);
    struct Row
    {
        const char* mName;
        std::function<void()> mAction;
        std::vector<std::string> mCalls;
    } rows[] = {
        {"delete", [&] {
             HandleBase arg(deleted);
             // Leaves arg as the only handle, so the delete can also let the record go.
             deleted.Clear();
             EXPECT_TRUE(mpCache->DeleteResource(arg));
         },
         {"detach", "release entry"}},
        {"purge stale", [&] { mpCache->PurgeStale(0, false); }, {"collect", "pause", "release blocks", "resume"}},
    };
    for (const Row& row : rows)
    {
        sEnvironmentCalls.clear();
        row.mAction();
        // Compares the whole sequence, so a missing, extra or reordered call fails the row.
        EXPECT_EQ(sEnvironmentCalls, row.mCalls) << row.mName;
    }
    EXPECT_EQ(sDetached, pObject) << "the deleted resource's object";
    EXPECT_EQ(sReleasedEntry, pEntry) << "the deleted resource's record";
    ObjectCache::SetEnvironment(saved);
}

TEST_F(ObjectCacheTest, UnloadEventIsRecordedAlsoWhenRefused)
{
    Handle<TestResource> h = Loaded("evt.testres", 1);
    // The lock makes the unload below refuse; once it is taken back, the same call succeeds with h
    // still referring to the record.
    h.GetHandleObjectInfo()->AdjustLockCount(1);
    ResourceTest::sRecorded.mEvents.clear();
    EXPECT_FALSE(mpCache->UnloadHandle(h));
    ASSERT_EQ(ResourceTest::sRecorded.mEvents.size(), 1u);
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ResourceTest::sRecorded.mEvents[0].rfind("Unloading Handle:", 0), 0u);
    h.GetHandleObjectInfo()->AdjustLockCount(-1);
    EXPECT_TRUE(mpCache->UnloadHandle(h));
}

} // namespace
