/*
 * Exercises resource handles and the shared records behind them: finding or making a record by
 * name, counting references and locks, loading on first access, unloading, converting, renaming
 * and walking the table. A handle points to a HandleObjectInfo, and the table keeps one record per
 * name with a reference of its own. Tests put a name in ResourceTest::sLoadable to make it
 * loadable, trigger the load through a handle or its record, then compare the calls, lines and
 * events that ResourceTest recorded. These statics, the table and the frame clock are shared
 * state, so a test that runs several cases has to reset what it compares. Raw record pointers are
 * used only while a handle or the table still holds the record.
 */
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ResourceTestUtil.h"
#include "support/ConsoleLines.h"
#include "meta/MetaOperations.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

// Gives an address made of a name and the locator scheme. Looking it up finds the same record that
// Handle<T>(Symbol) made for that name, which the type and rename tests build on.
ResourceAddress Locator(const char* name)
{
    return ResourceAddress(Symbol(name), eResourceScheme_Locator);
}

class HandleTest : public ResourceFixture
{
};

TEST_F(HandleTest, OneRecordPerNameFromEightThreads)
{
    constexpr int kThreads = 8;
    constexpr int kNames = 64;
    // Sized in full before any thread starts, and each thread writes only its own row, so the
    // results need no lock.
    std::vector<std::vector<HandleObjectInfo*>> seen(kThreads, std::vector<HandleObjectInfo*>(kNames));
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            // Holds the threads here until all eight exist, so that they ask for the same names at
            // the same time. Without the gate an early thread could be done before the last one
            // starts.
            while (!go.load())
            {
            }
            for (int i = 0; i < kNames; ++i)
            {
                String name("shared_");
                name += std::to_string(i).c_str();
                name += ".testres";
                Handle<TestResource> h;
                h.SetObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), GetMetaClassDescription<TestResource>());
                // The copy adds and drops a reference on a record that other threads are counting
                // too. A lost update would show in the final count of 1.
                Handle<TestResource> copy(h);
                // Only the raw pointer outlives the two handles. It stays usable because the table
                // keeps its reference to the record.
                seen[t][i] = copy.GetHandleObjectInfo();
            }
        });
    }
    go = 1;
    for (auto& th : threads)
        th.join();
    for (int i = 0; i < kNames; ++i)
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << "name " << i << " thread " << t;
    // Eight threads ask for 64 names each, 512 requests in all, yet only 64 records may exist.
    EXPECT_EQ(HandleObjectInfoTable::Get()->Count(), kNames);
    // Only the table's own reference remains on each record.
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(seen[0][i]->GetHandleCount(), 1) << i;
}

TEST_F(HandleTest, SameNameWithAnotherTypeGivesTheEmptyHandle)
{
    Handle<TestResource> a;
    a.SetFromName(Symbol("thing.testres"));
    ASSERT_FALSE(a.IsEmpty());
    // A name is tied to the type it was first made with. Asking for it as OtherResource neither
    // changes the record nor adds a second one, so the count stays at 1.
    HandleBase other = mpCache->FindOrCreateHandle(Locator("thing.testres"), GetMetaClassDescription<OtherResource>());
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_EQ(HandleObjectInfoTable::Get()->Count(), 1);
    // Through SetObject the handle lands on the shared empty record, which behaves as empty.
    Handle<OtherResource> b;
    b.SetObject(Locator("thing.testres"), GetMetaClassDescription<OtherResource>());
    EXPECT_EQ(b.GetObject(), nullptr);
    EXPECT_TRUE(b.GetObjectName().IsEmpty());
}

TEST_F(HandleTest, CopyAssignAndReleaseCountReferences)
{
    Handle<TestResource> a(Symbol("count.testres"));
    HandleObjectInfo* pInfo = a.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(pInfo->GetHandleCount(), 2); // the table and a
    {
        Handle<TestResource> b(a);
        Handle<TestResource> c;
        c = b;
        // The four are the table, a, b and c. When the scope ends b and c give theirs back,
        // leaving 2.
        EXPECT_EQ(pInfo->GetHandleCount(), 4);
        c = c; // take before release keeps the record alive
        EXPECT_EQ(pInfo->GetHandleCount(), 4);
    }
    EXPECT_EQ(pInfo->GetHandleCount(), 2);
    a.Clear();
    EXPECT_EQ(pInfo->GetHandleCount(), 1);
}

TEST_F(HandleTest, FirstAccessLoadsAndStampsTheFrame)
{
    ResourceTest::sLoadable[Symbol("hero.testres").GetCRC()] = 42;
    ResourceClock::SetFrameNumber(17);
    Handle<TestResource> h(Symbol("hero.testres"));
    EXPECT_FALSE(h.IsLoaded());
    EXPECT_EQ(ResourceTest::sLoadCalls, 0); // making a handle never loads
    TestResource* pObject = h.GetObject();
    ASSERT_NE(pObject, nullptr);
    EXPECT_EQ(pObject->mValue, 42);
    EXPECT_TRUE(h.IsLoaded());
    EXPECT_EQ(h.GetHandleObjectInfo()->mLastUsedFrame, 17);
    // Sizes are kept in whole kilobytes, rounded up, so 2 stands for a load that reported 1025 to
    // 2048 bytes.
    EXPECT_EQ(h.GetHandleObjectInfo()->GetSizeKb(), 2);
    // A second access returns the same object from the record, and the load count stays at 1.
    EXPECT_EQ(h.GetObject(), pObject);
    EXPECT_EQ(ResourceTest::sLoadCalls, 1);
    ASSERT_EQ(ResourceTest::sRecorded.mLines.size(), 1u);
    // A successful load writes one line, at level 2 in the "Cache" category. A failed load uses
    // level 1 instead.
    EXPECT_EQ(ResourceTest::sRecorded.mLines[0], std::make_pair(2, std::string("Cache")));
}

TEST_F(HandleTest, CacheLinesNameTheResourceWhenItsTextIsKnown)
{
    // A name the engine hashed itself reads as text; one only known by its hash stays a number;
    // a damaged name (read from a file) has what cannot be printed escaped.
    const Symbol named = ResourceAddressRegistry::NameSymbol("named hero.testres");
    const Symbol unnamed(0x1234567890ull);
    // Each hex escape in the literal ends at a character that is no hex digit, '[' and '.', so the
    // bytes are 0x1b and 0xff as written. In the expected text the bytes 0x1b, 0x0a and 0xff turn
    // into visible two-digit escapes, while "[2J" is printable and stays.
    const Symbol damaged = ResourceAddressRegistry::NameSymbol("he\x1b[2Jro\n\xff.testres");
    const std::pair<Symbol, std::string> cases[] = {
        {named, "named hero.testres"},
        {unnamed, std::string(unnamed.AsDecimalText())},
        {damaged, "he\\x1b[2Jro\\x0a\\xff.testres"},
    };
    for (const auto& [name, text] : cases)
    {
        // Clears the lines of the case before, so that mTexts holds exactly the "Loaded" and
        // "Unloading" lines of this name.
        ResourceTest::sRecorded = ResourceTest::Recorded();
        ResourceTest::sLoadable[name.GetCRC()] = 3;
        Handle<TestResource> h(name);
        ASSERT_NE(h.GetObject(), nullptr);
        EXPECT_TRUE(h.GetHandleObjectInfo()->Unload());
        EXPECT_EQ(ResourceTest::sRecorded.mTexts,
                  (std::vector<std::string>{"Loaded " + text + "\n", "Unloading " + text + "\n"}));
    }
}

// A cache line longer than its first kilobyte keeps its own end: it is one console line, with
// its level, and the line after it is not lost.
TEST_F(HandleTest, ALongCacheLineKeepsItsEndAndTheLineAfterIt)
{
    // The recorder has to exist before the first load, or the "Loaded" line would be written with
    // nothing there to catch it.
    TestConsole::Recorder console;
    // 1500 letters and the 8 characters of ".testres" make a name of 1508 bytes, well past the
    // first kilobyte.
    const std::string text = std::string(1500, 'n') + ".testres";
    const Symbol name = ResourceAddressRegistry::NameSymbol(text);
    ResourceTest::sLoadable[name.GetCRC()] = 3;
    Handle<TestResource> h(name);
    ASSERT_NE(h.GetObject(), nullptr);
    EXPECT_TRUE(h.GetHandleObjectInfo()->Unload());
    EXPECT_EQ(ResourceTest::sRecorded.mTexts,
              (std::vector<std::string>{"Loaded " + text + "\n", "Unloading " + text + "\n"}));
    // Exactly one match means the long text arrived as a single console line and was not broken up
    // or repeated.
    const std::vector<TestConsole::Line> loaded = console.Find("Loaded " + text);
    ASSERT_EQ(loaded.size(), 1u) << console.All();
    EXPECT_EQ(loaded[0].mText, "Loaded " + text);
    EXPECT_EQ(loaded[0].mLevel, 2);
    const std::vector<TestConsole::Line> unloading = console.Find("Unloading " + text);
    ASSERT_EQ(unloading.size(), 1u) << console.All();
    EXPECT_EQ(unloading[0].mText, "Unloading " + text);
}

// A file the game may leave out: missing, it reads as absent without a failure line or a
// failed state; present, it loads as any other.
TEST_F(HandleTest, OptionalLoadOfAMissingFileWritesNoFailure)
{
    Handle<TestResource> missing(Symbol("optional.testres"));
    HandleObjectInfo* pInfo = missing.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // The return value alone tells that the file is absent. Since no failed flag is set, the
    // record stays open to a later attempt.
    EXPECT_FALSE(pInfo->LoadIfPresent());
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    EXPECT_TRUE(ResourceTest::sRecorded.mLines.empty());

    ResourceTest::sLoadable[Symbol("optional.testres").GetCRC()] = 9;
    // The same record now loads with no Revert in between, which a record marked as failed would
    // need.
    EXPECT_TRUE(pInfo->LoadIfPresent());
    ASSERT_NE(missing.GetObject(), nullptr);
    EXPECT_EQ(missing.GetObject()->mValue, 9);
    ASSERT_EQ(ResourceTest::sRecorded.mLines.size(), 1u);
    EXPECT_EQ(ResourceTest::sRecorded.mLines[0], std::make_pair(2, std::string("Cache")));
}

TEST_F(HandleTest, MissingResourceFailsOnceWithEventAndCacheLine)
{
    Handle<TestResource> h(Symbol("missing.testres"));
    EXPECT_EQ(h.GetObject(), nullptr);
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    ASSERT_EQ(ResourceTest::sRecorded.mEvents.size(), 1u);
    // The event names the resource by the decimal value of its symbol, not by its text.
    EXPECT_EQ(ResourceTest::sRecorded.mEvents[0],
              std::string("Loading Handle:") + Symbol("missing.testres").AsDecimalText());
    ASSERT_EQ(ResourceTest::sRecorded.mLines.size(), 1u);
    EXPECT_EQ(ResourceTest::sRecorded.mLines[0], std::make_pair(1, std::string("Cache")));
    // A failed record is not retried until something clears the state.
    EXPECT_EQ(h.GetObject(), nullptr);
    // Asking the record directly is refused just as GetObject was. The load function was called
    // once for the first attempt and is not reached again.
    EXPECT_FALSE(pInfo->Load());
    EXPECT_EQ(ResourceTest::sLoadCalls, 1);
    ResourceTest::sLoadable[Symbol("missing.testres").GetCRC()] = 5;
    // Making the name loadable is not enough by itself. Revert clears the failed state, and only
    // then does the next access load the value 5.
    EXPECT_TRUE(pInfo->Revert());
    EXPECT_EQ(h.GetObject()->mValue, 5);
}

// The "Loading Handle" event stays open for the whole load: a dependency's load, loaded or failed,
// is logged inside it and ends before it.
TEST_F(HandleTest, DependencyLoadsNestInsideTheLoadingEvent)
{
    struct Case
    {
        const char* mWhat;
        bool mDependencyLoads;
    };
    const Case cases[] = {{"dependency loads", true}, {"dependency is missing", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        // Each case needs an empty table and empty recordings, so the fixture is taken down and
        // set up again by hand. The calls stay paired: the framework's SetUp meets the first
        // TearDown here, and its own final TearDown meets the last SetUp.
        TearDown();
        SetUp();
        const std::string outer = std::string("Loading Handle:") + Symbol("outer.testres").AsDecimalText();
        const std::string inner = std::string("Loading Handle:") + Symbol("inner.testres").AsDecimalText();
        ResourceTest::sLoadable[Symbol("outer.testres").GetCRC()] = 1;
        if (c.mDependencyLoads)
            ResourceTest::sLoadable[Symbol("inner.testres").GetCRC()] = 2;
        // Loading the outer resource now also loads the inner one, from within the outer load.
        ResourceTest::sDependencies[Symbol("outer.testres").GetCRC()] = Symbol("inner.testres");
        Handle<TestResource> h(Symbol("outer.testres"));
        // The outer object must load in both cases; a missing dependency does not make its parent
        // fail.
        ASSERT_NE(h.GetObject(), nullptr);
        // Events are recorded as they end, so the inner one comes first although it began later.
        // The parents, in the same order, show the inner event under the outer one and the outer
        // event under none.
        EXPECT_EQ(ResourceTest::sRecorded.mEvents, (std::vector<std::string>{inner, outer}));
        EXPECT_EQ(ResourceTest::sRecorded.mEventParents, (std::vector<std::string>{outer, ""}));
    }
}

TEST_F(HandleTest, RecordWithoutLocationFailsWithoutCallingTheLoad)
{
    // A "file" address whose location nobody can give: no location, not relocatable.
    const ResourceAddress* pNowhere =
        ResourceAddressRegistry::Intern(ResourceAddress(ResourceAddressRegistry::NameSymbol("/nowhere/"), eResourceScheme_File));
    ResourceAddress address(Symbol("x.testres"), eResourceScheme_File, pNowhere);
    // The record is created directly instead of through the cache lookup, since the test needs
    // this exact address. `keep` holds a reference to it for the length of the checks.
    HandleObjectInfo* pInfo = HandleObjectInfo::Create(address, GetMetaClassDescription<TestResource>(), nullptr);
    HandleBase keep(pInfo);
    EXPECT_FALSE(pInfo->Load());
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    // The load function is never reached, but the attempt still leaves its event and its level 1
    // line, just as a load that was tried and failed does.
    EXPECT_EQ(ResourceTest::sLoadCalls, 0);
    EXPECT_EQ(ResourceTest::sRecorded.mEvents.size(), 1u);
    ASSERT_EQ(ResourceTest::sRecorded.mLines.size(), 1u);
    EXPECT_EQ(ResourceTest::sRecorded.mLines[0].first, 1);
}

TEST_F(HandleTest, HandleLockKeepsTheObject)
{
    ResourceTest::sLoadable[Symbol("locked.testres").GetCRC()] = 1;
    Handle<TestResource> h(Symbol("locked.testres"));
    ASSERT_NE(h.GetObject(), nullptr);
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    {
        HandleLock<TestResource> lock(h);
        EXPECT_EQ(pInfo->GetLockCount(), 1);
        // While one lock is held, unloading is refused on each path tried: the handle's question,
        // the record's own Unload and the cache's flush, which reports 0 records.
        EXPECT_FALSE(h.CanUnload());
        EXPECT_FALSE(pInfo->Unload());
        EXPECT_EQ(mpCache->FlushUnused(), 0);
        EXPECT_TRUE(h.IsLoaded());
        HandleLock<TestResource> second;
        // Assigning a lock takes a further lock on the same record, making 2. Both end with the
        // scope, which brings the count to 0 and makes Unload possible.
        second = lock;
        EXPECT_EQ(pInfo->GetLockCount(), 2);
    }
    EXPECT_EQ(pInfo->GetLockCount(), 0);
    EXPECT_TRUE(h.CanUnload());
    EXPECT_TRUE(pInfo->Unload());
    EXPECT_FALSE(h.IsLoaded());
    // The next access reloads.
    EXPECT_NE(h.GetObject(), nullptr);
    // The handle survives the unload with its name, so the next access runs a second load without
    // the handle being set again.
    EXPECT_EQ(ResourceTest::sLoadCalls, 2);
}

TEST_F(HandleTest, ComparisonAndOrder)
{
    Handle<TestResource> a(Symbol("a.testres"));
    Handle<TestResource> a2(Symbol("a.testres"));
    Handle<TestResource> b(Symbol("b.testres"));
    HandleBase empty;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(empty == HandleBase());
    EXPECT_FALSE(empty == a);
    // Two records holding the same object compare equal.
    TestResource shared;
    // `shared` is registered under two different names to get two records with one object. Handles
    // compare equal by object here, even though their records differ.
    HandleBase x = mpCache->AddObject(ResourceAddress(Symbol("x1"), eResourceScheme_KrCache), &shared,
                                      GetMetaClassDescription<TestResource>());
    HandleBase y = mpCache->AddObject(ResourceAddress(Symbol("y1"), eResourceScheme_KrCache), &shared,
                                      GetMetaClassDescription<TestResource>());
    EXPECT_TRUE(x == y);
    // AddObject hands the object over to its record, but `shared` lives on the stack. Both records
    // let go of it so that neither deletes it later.
    x.GetHandleObjectInfo()->SetObject(nullptr);
    y.GetHandleObjectInfo()->SetObject(nullptr);
    // Order by unsigned name; a null handle is the empty Symbol.
    EXPECT_TRUE(empty < a);
    // The order follows the unsigned hash values of the names, not the alphabet, so the expected
    // result is computed and not written as true.
    EXPECT_EQ(a < b, Symbol("a.testres").GetCRC() < Symbol("b.testres").GetCRC());
    std::set<HandleBase> handles{a, a2, b, empty};
    // a and a2 share a record and count as one element, which leaves a, b and the empty handle.
    EXPECT_EQ(handles.size(), 3u);
}

TEST_F(HandleTest, SizeInKilobytes)
{
    struct Row
    {
        uint32_t mBytes;
        int32_t mKb;
    };
    // Sizes round up and stop at 65535 KB. 67106816 is exactly 65534 * 1024, while 67107841 is one
    // byte over 65535 * 1024, so it would round to 65536 and is held at 65535. The largest 32-bit
    // value checks that rounding does not wrap: adding 1023 to it in 32 bits would leave 1022 and
    // give 0.
    const Row rows[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {67107841u, 65535}, {0xFFFFFFFFu, 65535}, {67106816u, 65534}};
    HandleObjectInfo* pInfo = HandleObjectInfo::Create(Locator("size.testres"), nullptr, nullptr);
    HandleBase keep(pInfo);
    for (const Row& row : rows)
    {
        pInfo->SetSizeBytes(row.mBytes);
        EXPECT_EQ(pInfo->GetSizeKb(), row.mKb) << row.mBytes;
    }
}

TEST_F(HandleTest, FromStringTable)
{
    struct Row
    {
        const char* mText;
        int32_t mResult;
        bool mEmpty;
        const char* mName; // expected name text when not empty
        const char* mAfter;
    };
    // A text without an extension gets the one of the type, and "walk." gets only the part after
    // its dot. Empty text and " (empty)", with its leading space, both succeed and give an empty
    // handle. An unknown extension is the one failing row: it returns 0 and leaves both handle and
    // text alone.
    const Row rows[] = {
        {"walk", 1, false, "walk.testres", "walk.testres"},
        {"walk.testres", 1, false, "walk.testres", "walk.testres"},
        {"walk.", 1, false, "walk.testres", "walk.testres"},
        {" (empty)", 1, true, nullptr, " (empty)"},
        {"", 1, true, nullptr, ""},
        {"walk.nosuchext", 0, false, "keep.testres", "walk.nosuchext"},
    };
    for (const Row& row : rows)
    {
        // Every row starts from a handle that is already set. That way the empty rows prove that
        // the handle was cleared, and the failing row that it was kept.
        Handle<TestResource> h(Symbol("keep.testres"));
        String text(row.mText);
        int32_t result = Meta::FromString(&h, GetMetaClassDescription<Handle<TestResource>>(), text);
        // FromString may extend the caller's text; Meta::FromString passes a copy-free reference.
        EXPECT_EQ(result, row.mResult) << row.mText;
        EXPECT_EQ(h.IsEmpty(), row.mEmpty) << row.mText;
        // The empty rows have no expected name; their null pointer must not be turned into a
        // Symbol.
        if (row.mName)
        {
            EXPECT_EQ(h.GetObjectName(), Symbol(row.mName)) << row.mText;
        }
        // The added extension shows in the caller's own string: "walk" has become "walk.testres"
        // after the call.
        EXPECT_STREQ(text.c_str(), row.mAfter) << row.mText;
    }
}

TEST_F(HandleTest, ConvertBetweenHandleTypesResolvesTheNameAgain)
{
    // The name resolves afresh as the target type: one name holds one type, so a name already
    // known as another type gives the empty record.
    Handle<TestResource> src(Symbol("conv.testres"));
    Handle<OtherResource> dst;
    EXPECT_EQ(Meta::ConvertFrom(&dst, GetMetaClassDescription<Handle<OtherResource>>(), &src,
                                GetMetaClassDescription<Handle<TestResource>>()),
              eMetaOp_Succeed);
    // dst does not take over the source's record. It acts as empty because "conv.testres" is
    // already known as a TestResource.
    EXPECT_TRUE(dst.GetObjectName().IsEmpty());
    EXPECT_EQ(dst.GetObject(), nullptr);
    Handle<TestResource> same;
    EXPECT_EQ(Meta::ConvertFrom(&same, GetMetaClassDescription<Handle<TestResource>>(), &src,
                                GetMetaClassDescription<Handle<TestResource>>()),
              eMetaOp_Succeed);
    // With equal types on both sides the result is the source's own record, so no second one can
    // appear.
    EXPECT_EQ(same.GetHandleObjectInfo(), src.GetHandleObjectInfo());
    // From text: the address is the text as given, no extension added.
    String text("other.otherres");
    EXPECT_EQ(Meta::ConvertFrom(&dst, GetMetaClassDescription<Handle<OtherResource>>(), &text,
                                GetMetaClassDescription<String>()),
              eMetaOp_Succeed);
    // This name was not in the table yet, so it resolves as OtherResource and dst gets a real
    // record with that type.
    EXPECT_EQ(dst.GetObjectName(), Symbol("other.otherres"));
    EXPECT_EQ(dst.GetTypeDescription(), GetMetaClassDescription<OtherResource>());
    // An empty source gives an empty handle.
    Handle<TestResource> empty;
    EXPECT_EQ(Meta::ConvertFrom(&dst, GetMetaClassDescription<Handle<OtherResource>>(), &empty,
                                GetMetaClassDescription<Handle<TestResource>>()),
              eMetaOp_Succeed);
    // dst held "other.otherres" until here, so the conversion must actively clear it; unlike an
    // empty name in a stream, an empty source does not keep the old record.
    EXPECT_TRUE(dst.IsEmpty());
    // Into its own type, an empty handle stays equal to its source (no shared empty record).
    Handle<TestResource> fromEmpty(Symbol("before.testres"));
    EXPECT_EQ(Meta::ConvertFrom(&fromEmpty, GetMetaClassDescription<Handle<TestResource>>(), &empty,
                                GetMetaClassDescription<Handle<TestResource>>()),
              eMetaOp_Succeed);
    // Two states count as empty: a handle without any record, as here, and one on the shared empty
    // record, as after converting from an empty text. Comparing the pointers tells them apart
    // where the names would not.
    EXPECT_EQ(fromEmpty.GetHandleObjectInfo(), nullptr);
    MetaEqualsInfo equal;
    // The operation reads the other side from mpOther and reports through mbEqual, so the struct
    // is filled before the call and read after it.
    equal.mpOther = &empty;
    Meta::PerformOperation(&fromEmpty, GetMetaClassDescription<Handle<TestResource>>(), nullptr, eMetaOpEquals, nullptr,
                           &equal);
    EXPECT_TRUE(equal.mbEqual);
    // The empty text takes the table's record for the empty name, as the conversion's steps have it.
    String noText;
    EXPECT_EQ(Meta::ConvertFrom(&fromEmpty, GetMetaClassDescription<Handle<TestResource>>(), &noText,
                                GetMetaClassDescription<String>()),
              eMetaOp_Succeed);
    EXPECT_EQ(fromEmpty.GetHandleObjectInfo(), GetEmptyHandleObjectInfo());
}

TEST_F(HandleTest, DescriptionsAndSharedOperations)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<TestResource>>();
    EXPECT_STREQ(pDesc->GetName(), "Handle<TestResource>");
    // Only the plain handle type carries TypeFlag_Handle; the lock type's description, checked
    // below, must not have it.
    EXPECT_TRUE(pDesc->HasFlag(TypeFlag_Handle));
    EXPECT_TRUE(pDesc->HasFlag(TypeFlag_0x4));
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "Baseclass_HandleBase");
    MetaClassDescription* pLock = GetMetaClassDescription<HandleLock<TestResource>>();
    EXPECT_STREQ(pLock->GetName(), "HandleLock<TestResource>");
    EXPECT_FALSE(pLock->HasFlag(TypeFlag_Handle));

    Handle<TestResource> h(Symbol("ops.testres"));
    // A plain HandleBase is passed together with the description of Handle<TestResource>, so the
    // operations run on it have to manage with the base part of a handle.
    HandleBase empty;
    EXPECT_EQ(Meta::PerformOperation(&h, pDesc, nullptr, eMetaOp54, nullptr, nullptr), 1);
    EXPECT_EQ(Meta::PerformOperation(&empty, pDesc, nullptr, eMetaOp54, nullptr, nullptr), 0);
    // The string starts with a marker text, because for an empty handle the operation leaves its
    // output as it was instead of clearing it.
    String name("unchanged");
    Meta::PerformOperation(&empty, pDesc, nullptr, eMetaOpGetObjectName, nullptr, &name);
    EXPECT_STREQ(name.c_str(), "unchanged");
    Meta::PerformOperation(&h, pDesc, nullptr, eMetaOpGetObjectName, nullptr, &name);
    EXPECT_EQ(name, Symbol("ops.testres").AsDecimalString());
    MetaStateCrcInfo crc1, crc2, crcEmpty;
    // A second handle object with the same name must give the same CRC, so the value has to depend
    // on what is referred to and not on the handle's own address.
    Handle<TestResource> same(Symbol("ops.testres"));
    Meta::PerformOperation(&h, pDesc, nullptr, eMetaOpStateCrc, nullptr, &crc1);
    Meta::PerformOperation(&same, pDesc, nullptr, eMetaOpStateCrc, nullptr, &crc2);
    Meta::PerformOperation(&empty, pDesc, nullptr, eMetaOpStateCrc, nullptr, &crcEmpty);
    EXPECT_EQ(crc1.mCrc, crc2.mCrc);
    EXPECT_NE(crc1.mCrc, 0u);
    EXPECT_EQ(crcEmpty.mCrc, 0u);
    String lockText;
    HandleLock<TestResource> emptyLock;
    Meta::PerformOperation(&emptyLock, pLock, nullptr, eMetaOpToString, nullptr, &lockText);
    // An empty lock still produces a text, the value 0 in decimal, where the object name operation
    // above wrote nothing.
    EXPECT_STREQ(lockText.c_str(), "0");
    // The lifecycle copy of a lock adds a lock.
    HandleLock<TestResource> lock(h);
    // Raw bytes with the lock's size and alignment, as the description's lifecycle calls build and
    // end objects in memory the caller provides. No destructor runs for the array by itself, so
    // without the Destroy call the copy's lock would stay on the record.
    alignas(HandleLock<TestResource>) unsigned char storage[sizeof(HandleLock<TestResource>)];
    pLock->CopyConstruct(storage, &lock);
    EXPECT_EQ(h.GetHandleObjectInfo()->GetLockCount(), 2);
    pLock->Destroy(storage);
    EXPECT_EQ(h.GetHandleObjectInfo()->GetLockCount(), 1);
}

TEST_F(HandleTest, LockFromTextMovesTheLock)
{
    HandleLock<TestResource> lock;
    MetaClassDescription* pLock = GetMetaClassDescription<HandleLock<TestResource>>();
    EXPECT_EQ(Meta::FromString(&lock, pLock, String("first.testres")), 1);
    HandleObjectInfo* pFirst = lock.GetHandleObjectInfo();
    // A plain handle adds a reference but no lock. It keeps the first record alive after the lock
    // has moved on, so that its count can still be read.
    HandleBase keepFirst(pFirst);
    EXPECT_EQ(pFirst->GetLockCount(), 1);
    EXPECT_EQ(Meta::FromString(&lock, pLock, String("second.testres")), 1);
    // The lock moves in full: the first record drops to 0 and the second has exactly 1, not one
    // lock left on each.
    EXPECT_EQ(pFirst->GetLockCount(), 0);
    EXPECT_EQ(lock.GetHandleObjectInfo()->GetLockCount(), 1);
}

// A lock takes over a handle of its own type only (the lock moves with it); a handle of another
// type goes to the default conversion, which leaves the lock where it was.
TEST_F(HandleTest, ALockConvertsFromAHandleOfItsOwnTypeOnly)
{
    MetaClassDescription* pLock = GetMetaClassDescription<HandleLock<TestResource>>();
    HandleLock<TestResource> lock;
    Handle<TestResource> own(Symbol("own.testres"));
    EXPECT_EQ(Meta::ConvertFrom(&lock, pLock, &own, GetMetaClassDescription<Handle<TestResource>>()), eMetaOp_Succeed);
    EXPECT_EQ(lock.GetHandleObjectInfo(), own.GetHandleObjectInfo());
    // The source handle holds no lock, so the single lock counted on the shared record belongs to
    // `lock`.
    EXPECT_EQ(own.GetHandleObjectInfo()->GetLockCount(), 1);
    Handle<OtherResource> other(Symbol("other.otherres"));
    EXPECT_EQ(Meta::ConvertFrom(&lock, pLock, &other, GetMetaClassDescription<Handle<OtherResource>>()), eMetaOp_Fail);
    // The failed conversion changed neither the record nor any count, and the other handle's
    // record was not locked on the way.
    EXPECT_EQ(lock.GetHandleObjectInfo(), own.GetHandleObjectInfo());
    EXPECT_EQ(own.GetHandleObjectInfo()->GetLockCount(), 1);
    EXPECT_EQ(other.GetHandleObjectInfo()->GetLockCount(), 0);
}

TEST_F(HandleTest, RuntimeNamesAndAutoRelease)
{
    TestResource a, b;
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    // The address is empty, so the table has to make up a name for the object. The two names must
    // differ although both objects have the same type.
    HandleBase ha = pTable->AddRuntimeObject(GetMetaClassDescription<TestResource>(), &a, false, ResourceAddress());
    HandleBase hb = pTable->AddRuntimeObject(GetMetaClassDescription<TestResource>(), &b, false, ResourceAddress());
    ASSERT_FALSE(ha.IsEmpty());
    EXPECT_NE(ha.GetObjectName(), hb.GetObjectName());
    EXPECT_TRUE(ha.IsRuntime());
    EXPECT_EQ(ha.GetObject(), &a);
    // Both runtime records are in the table while ha and hb hold them. Unlike a named record,
    // which stays with the table's reference alone, a runtime record leaves with its last outside
    // handle.
    EXPECT_EQ(pTable->Count(), 2);
    // Releasing the last outside reference drops the record without touching the object.
    ha.Clear();
    EXPECT_EQ(pTable->Count(), 1);
    // a and b are locals of this test and both still live, so a count of 2 shows that dropping the
    // record deleted nothing.
    EXPECT_EQ(TestResource::sLive, 2);
    String name = MakeRuntimeObjectName(reinterpret_cast<const void*>(uintptr_t(0x11223344)), nullptr);
    // The pointer's bytes are written lowest first, so 0x11223344 reads 44 33 22 11. The null
    // description gives the sixteen zeros after the dot.
    EXPECT_STREQ(name.c_str(), "res44332211.0000000000000000");
}

TEST_F(HandleTest, RenameMovesTheRecordToItsNewStripe)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    Handle<TestResource> h(Symbol("old.testres"));
    Symbol newName("new.testres");
    // The record is looked up by its old address. Its place in the table depends on the name's
    // hash, so a new name also means a new place, not just a changed field.
    ASSERT_TRUE(pTable->Rename(Locator("old.testres"), newName));
    EXPECT_TRUE(pTable->Find(Locator("old.testres")).IsEmpty());
    // The record itself moved and was not copied, so h goes on pointing at it and now answers to
    // the new name.
    EXPECT_EQ(pTable->Find(Locator("new.testres")).GetHandleObjectInfo(), h.GetHandleObjectInfo());
}

TEST_F(HandleTest, RemoveOnlyWhenTheTableHoldsTheLastReference)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    Handle<TestResource> h(Symbol("rm.testres"));
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    // The table and h hold one reference each, so removal is refused and the record stays in
    // place.
    EXPECT_FALSE(pTable->Remove(pInfo));
    h.Clear();
    // After Clear the pointer is still good, as the table holds the last reference. Remove gives
    // that one up too, so pInfo must not be used from here on.
    EXPECT_TRUE(pTable->Remove(pInfo));
    EXPECT_EQ(pTable->Count(), 0);
}

TEST_F(HandleTest, ResumableWalkContinuesAfterTheLastVisitedName)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    // The handles keep all 100 records referenced from outside for as long as the walk is split
    // over several calls.
    std::vector<Handle<TestResource>> handles;
    for (int i = 0; i < 100; ++i)
    {
        String name("walk");
        name += std::to_string(i).c_str();
        handles.emplace_back(Symbol(name));
    }
    struct Ctx
    {
        int mVisits = 0;
        int mLimit = 0;
        std::set<HandleObjectInfo*> mSeen;
    } ctx;
    auto visitor = [](HandleObjectInfo* p, void* c) {
        Ctx* pCtx = static_cast<Ctx*>(c);
        pCtx->mSeen.insert(p);
        // The visitor counts first and compares afterwards, so it stops on the visit that reaches
        // the limit, which is the 32nd.
        return ++pCtx->mVisits >= pCtx->mLimit ? HandleObjectInfoTable::eVisit_Stop : HandleObjectInfoTable::eVisit_Continue;
    };
    // The cursor carries the position from one call to the next, so it is declared outside the
    // loop and passed in unchanged.
    HandleObjectInfoTable::Cursor cursor;
    bool done = false;
    int calls = 0;
    // The bound on calls ends the loop if the walk never reports that it is done. With 32 visits a
    // call, 100 records take about four calls.
    while (!done && calls < 100)
    {
        // Only the visit count starts over for each call; mSeen gathers the records of all calls.
        ctx.mVisits = 0;
        ctx.mLimit = 32;
        done = pTable->ForEachResumable(cursor, visitor, &ctx);
        ++calls;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(ctx.mSeen.size(), 100u);
    // A finished walk leaves the cursor at stripe 8, so this value marks the end and not a place
    // to go on from.
    EXPECT_EQ(cursor.mStripe, 8);
}

} // namespace

#include "core/MTQueuedAction.h"
#include "core/Thread.h"

namespace {

// A visitor that renames the record it visits into another stripe and answers Remove: the walk
// goes on after the name it visited, so no record of the stripe is skipped or visited twice.
TEST_F(HandleTest, AWalkWhoseVisitorRenamesARecordAwayGoesOnAfterTheVisitedName)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    // Holds hash and name together: the hash decides the place within the stripe, the name is
    // needed to make the handle later.
    std::vector<std::pair<uint64_t, String>> inStripe0;
    // Names are tried one after another, since a hash cannot be chosen directly. The bound keeps
    // the search finite, and the ASSERT after it stops the test if three names were not found.
    for (int i = 0; inStripe0.size() < 3 && i < 10000; ++i)
    {
        String name("stripewalk");
        name += std::to_string(i).c_str();
        name += ".testres";
        const Symbol symbol(name);
        if (HandleObjectInfoTable::StripeOf(symbol) == 0)
            inStripe0.emplace_back(symbol.GetCRC(), name);
    }
    ASSERT_EQ(inStripe0.size(), 3u);
    // Pairs sort by their first part, so index 1 becomes the record with a neighbour before and
    // after it in hash order.
    std::sort(inStripe0.begin(), inStripe0.end());
    // The new name sorts before all three and lives in another stripe.
    String newName;
    // Looks for a hash below all three. If the walk went on from the record's current name instead
    // of the one it visited, it would fall back to the start of the stripe and visit the first
    // record twice.
    for (int i = 0; newName.empty() && i < 100000; ++i)
    {
        String name("renamedaway");
        name += std::to_string(i).c_str();
        const Symbol symbol(name);
        if (HandleObjectInfoTable::StripeOf(symbol) != 0 && symbol.GetCRC() < inStripe0[0].first)
            newName = name;
    }
    ASSERT_FALSE(newName.empty());
    std::vector<Handle<TestResource>> handles;
    for (const auto& entry : inStripe0)
        handles.emplace_back(Symbol(entry.second));
    struct Ctx
    {
        HandleObjectInfoTable* mpTable = nullptr;
        HandleObjectInfo* mpMiddle = nullptr;
        Symbol mNewName;
        bool mbRenamed = false;
        std::vector<HandleObjectInfo*> mVisits;
    } ctx;
    ctx.mpTable = pTable;
    ctx.mpMiddle = handles[1].GetHandleObjectInfo();
    ctx.mNewName = Symbol(newName);
    pTable->ForEach(
        [](HandleObjectInfo* p, void* c) {
            Ctx* pCtx = static_cast<Ctx*>(c);
            pCtx->mVisits.push_back(p);
            // The flag limits the rename to the first meeting. When the walk finds the record
            // again in its later stripe, the visitor just answers Continue.
            if (p == pCtx->mpMiddle && !pCtx->mbRenamed)
            {
                pCtx->mbRenamed = true;
                pCtx->mpTable->RenameRecord(p, pCtx->mNewName);
                // The answer is Remove although a handle still refers to the record. The lookup at
                // the end finds it under the new name, so the answer did not take it out of the
                // table.
                return HandleObjectInfoTable::eVisit_Remove;
            }
            return HandleObjectInfoTable::eVisit_Continue;
        },
        &ctx);
    for (size_t i = 0; i < handles.size(); ++i)
    {
        HandleObjectInfo* pInfo = handles[i].GetHandleObjectInfo();
        const auto visits = std::count(ctx.mVisits.begin(), ctx.mVisits.end(), pInfo);
        // The renamed one is met again in its new stripe.
        EXPECT_EQ(visits, i == 1 ? 2 : 1) << i;
    }
    // The table finds the record under the new name, and it is still the one the middle handle
    // points to.
    EXPECT_EQ(pTable->Find(Locator(newName.c_str())).GetHandleObjectInfo(), handles[1].GetHandleObjectInfo());
}

TEST_F(HandleTest, AnotherThreadWaitsForTheMainThreadToLoad)
{
    // The test pumps the main thread's queue itself, so it works only when it runs on that thread.
    ASSERT_TRUE(Thread::IsMainThread());
    ResourceTest::sLoadable[Symbol("worker.testres").GetCRC()] = 77;
    Handle<TestResource> h(Symbol("worker.testres"));
    // -1 means the worker has no answer yet. The worker stores 0 for a null object, so a failed
    // load also ends the loop and shows up as a wrong value instead of a hang.
    std::atomic<int32_t> seen{-1};
    std::thread worker([&] {
        // The load has to run on the main thread, so this call blocks the worker until the loop
        // below has handled the request.
        TestResource* p = h.GetObject();
        seen = p ? p->mValue : 0;
    });
    // Pump the main thread's queue until the worker has its object.
    while (seen.load() < 0)
    {
        // The queue must be run before the join. Joining first would leave the main thread waiting
        // for the worker while the worker waits for the main thread.
        MTQueuedAction::RunDueWaiting();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(seen.load(), 77);
    EXPECT_EQ(ResourceTest::sLoadCalls, 1);
}

} // namespace

// A second object registered under an address replaces the first, which the entry owned.
TEST_F(HandleTest, AddingAnObjectOverAnotherDestroysThePreviousOne)
{
    const int live = TestResource::sLive;
    const ResourceAddress address(Symbol("twice.testres"), eResourceScheme_KrCache);
    auto* first = new TestResource();
    first->mValue = 1;
    // The record takes over the object, so the test never deletes `first` itself.
    HandleBase a = mpCache->AddObject(address, first, GetMetaClassDescription<TestResource>());
    auto* second = new TestResource();
    second->mValue = 2;
    HandleBase b = mpCache->AddObject(address, second, GetMetaClassDescription<TestResource>());
    EXPECT_TRUE(a == b);
    // Two objects were made and one is left, so the first was deleted when the second took its
    // place.
    EXPECT_EQ(TestResource::sLive, live + 1);
    EXPECT_EQ(static_cast<TestResource*>(a.GetHandleObjectInfo()->GetObjectPointer())->mValue, 2);
    // The same object again is kept, not destroyed.
    mpCache->AddObject(address, second, GetMetaClassDescription<TestResource>());
    EXPECT_EQ(TestResource::sLive, live + 1);
    // Adding the object that is already attached must not run the replacement, which would delete
    // the object and leave the record with a dangling pointer.
    EXPECT_EQ(a.GetHandleObjectInfo()->GetObjectPointer(), second);
}

// The record's own description: its text is the name's decimal value, its object name says it
// is a cached object.
TEST_F(HandleTest, TheRecordDescribesItselfByItsNameValue)
{
    Handle<TestResource> h(Symbol("described.testres"));
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    MetaClassDescription* pDesc = GetMetaClassDescription<HandleObjectInfo>();
    String text, objectName;
    EXPECT_EQ(Meta::PerformOperation(pInfo, pDesc, nullptr, eMetaOpToString, nullptr, &text), 1);
    // The expected text is the symbol in decimal and not "described.testres", so the name's text
    // plays no part in it.
    EXPECT_EQ(text, Symbol("described.testres").AsDecimalString());
    EXPECT_EQ(Meta::PerformOperation(pInfo, pDesc, nullptr, eMetaOpGetObjectName, nullptr, &objectName), 1);
    EXPECT_EQ(objectName, String("Cached Object: ") + Symbol("described.testres").AsDecimalString());
}

// An object the background load brings in replaces one still attached to a pending record: the
// old one is deleted, the new one is attached and the size kept.
TEST_F(HandleTest, ABackgroundObjectReplacesTheOneStillAttached)
{
    const int live = TestResource::sLive;
    const ResourceAddress address(Symbol("replaced.testres"), eResourceScheme_KrCache);
    HandleBase handle = mpCache->AddObject(address, new TestResource(), GetMetaClassDescription<TestResource>());
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // Sets up the unusual state under test: the record waits for a load while an object is still
    // attached. The next check confirms that the old object was not dropped by this call.
    pInfo->SetLoadPending();
    ASSERT_NE(pInfo->GetObjectPointer(), nullptr);
    ResourceClock::SetFrameNumber(23);
    auto* pNew = new TestResource();
    pNew->mValue = 7;
    EXPECT_TRUE(pInfo->SetLoadedObject(pNew, 3000));
    // The old and the new object were both made in this test, so a rise of one means the old one
    // was deleted.
    EXPECT_EQ(TestResource::sLive, live + 1);
    EXPECT_EQ(pInfo->GetObjectPointer(), pNew);
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_Loaded));
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending));
    // 3000 bytes are a little under 3 KB and round up to 3.
    EXPECT_EQ(pInfo->GetSizeKb(), 3);
    EXPECT_EQ(pInfo->mLastUsedFrame, 23);
    // Once loaded, a further object changes nothing but the frame.
    auto* pLate = new TestResource();
    ResourceClock::SetFrameNumber(24);
    // The call returns true here too, so the result does not tell whether the object was taken. A
    // size of 9 KB, from the 9000 bytes, would show that the late object had replaced the loaded
    // one.
    EXPECT_TRUE(pInfo->SetLoadedObject(pLate, 9000));
    EXPECT_EQ(pInfo->GetObjectPointer(), pNew);
    EXPECT_EQ(pInfo->GetSizeKb(), 3);
    EXPECT_EQ(pInfo->mLastUsedFrame, 24);
    // The record did not take this object, so it still belongs to the caller, who has to delete
    // it.
    delete pLate;
}

// Registering an object only when the name has no record yet: a record that exists keeps what
// it holds, and the offered object stays the caller's.
TEST_F(HandleTest, AddingAnObjectIfMissingKeepsAFoundRecord)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    ASSERT_NE(pTable, nullptr);
    MetaClassDescription* pType = GetMetaClassDescription<TestResource>();
    const ResourceAddress address(Symbol("ifmissing.testres"), eResourceScheme_KrCache);
    auto* first = new TestResource();
    first->mValue = 1;
    // The name is new, so the record takes over `first` and counts as loaded at once, without a
    // load call.
    HandleBase a = pTable->AddObjectIfMissing(address, pType, first);
    ASSERT_NE(a.GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(a.GetHandleObjectInfo()->GetObjectPointer(), first);
    EXPECT_TRUE(a.GetHandleObjectInfo()->IsLoaded());
    // This one may live on the stack because neither of the calls that offer it hands it over.
    TestResource second;
    second.mValue = 2;
    HandleBase b = pTable->AddObjectIfMissing(address, pType, &second);
    EXPECT_TRUE(a == b);
    // The returned handle leads to the existing record and its object, so a caller learns from the
    // pointer whether its own object was used.
    EXPECT_EQ(b.GetHandleObjectInfo()->GetObjectPointer(), first);
    // An empty name makes no record.
    EXPECT_EQ(pTable->AddObjectIfMissing(ResourceAddress(), pType, &second).GetHandleObjectInfo(), nullptr);
}

// Converting from another handle shares that handle's record.
TEST_F(HandleTest, TheBaseHandleConvertsFromAHandleByTakingItsRecord)
{
    Handle<TestResource> source(Symbol("convert.testres"));
    HandleBase target;
    MetaConvertFromInfo info;
    info.mpFrom = &source;
    info.mpFromDescription = GetMetaClassDescription<Handle<TestResource>>();
    MetaClassDescription* pBase = GetMetaClassDescription<HandleBase>();
    // Runs the operation directly with the base description. The typed conversion to another
    // handle type looks the name up again; here no name is resolved and the target simply refers
    // to the same record.
    EXPECT_EQ(Meta::PerformOperation(&target, pBase, nullptr, eMetaOpConvertFrom, nullptr, &info), 1);
    EXPECT_EQ(target.GetHandleObjectInfo(), source.GetHandleObjectInfo());
    // The record is counted once more, and released with the target.
    EXPECT_TRUE(target == source);
}
