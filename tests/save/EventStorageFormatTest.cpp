/*
 * Tests how logged events are kept in pages, and how pages and stores survive being written and
 * read in binary and in JSON. Fill puts three hand-built events in a storage. The Write helpers
 * turn an object into bytes through its meta class description, the Read helpers load bytes into a
 * fresh object, and Describe flattens a page to text so that both sides compare in one step. Other
 * tests cover numbering, filters, parent links, dropping old events, the id table and damaged
 * bytes.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Heap.h"
#include "core/LinearHeap.h"
#include "meta/EventLoggerEvent.h"
#include "save/EventLogFilter.h"
#include "save/EventStorage.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/MetaStreamTestUtil.h"

namespace
{
const Symbol kLoading("Loading");
const Symbol kTime("Time");
const Symbol kScene("Scene Open");

// A closed logger event built by hand, in its own heap.
struct LoggedEvent
{
    // The id is the logger's; a storage gives its stored copy a number of its own.
    explicit LoggedEvent(uint32_t id) : mHeap(4096), mEvent(&mHeap) { mEvent.mEventID = id; }
    // Declared before mEvent, which is built with its address and must be destroyed before it.
    LinearHeap mHeap;
    EventLoggerEvent mEvent;
};

// A storage without a location (so nothing is written to disk) holding three events.
void Fill(EventStorage& storage)
{
    EventLogFilter all;
    // These events and their heaps are gone when Fill returns, yet the tests read the page
    // afterwards, so what AddEvent stores must not point into them.
    LoggedEvent a(10), b(11), c(12);
    a.mEvent.AddValue(kLoading, EventLoggerEvent::Entry::MakeSymbol(Symbol("house"), 10), 0);
    a.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(42, 0), 2);
    b.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeDouble(0.25, 10), 0);
    c.mEvent.AddValue(kScene, EventLoggerEvent::Entry::MakeSymbol(Symbol("sample"), 10), 0);
    c.mEvent.AddValue(kScene, EventLoggerEvent::Entry::MakeSymbol(Symbol("other"), 20), 0);
    // The adding order sets the stored ids: 10, 11 and 12 become 1, 2 and 3. Tests rely on this:
    // event 1 holds the 42, event 2 the double, event 3 two entries under kScene.
    for (LoggedEvent* e : {&a, &b, &c})
        storage.AddEvent(all, e->mEvent);
}

Bytes WriteBinary(void* pObj, MetaClassDescription* pDesc)
{
    MetaStream stream;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning Bytes cannot do.
    EXPECT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    EXPECT_EQ(MetaSerialize::SerializeObject(stream, pObj, pDesc), eMetaOp_Succeed);
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    return ReadAll(out);
}

int32_t ReadBinary(const Bytes& bytes, void* pObj, MetaClassDescription* pDesc)
{
    MetaStream stream;
    // -1 is this helper's own answer for bytes that cannot be attached; otherwise the serializer's
    // result is passed on.
    if (!stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, pObj, pDesc);
}

Bytes WriteJson(void* pObj, MetaClassDescription* pDesc)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("events.json"), 0x1000, 1);
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    EXPECT_TRUE(stream.Attach(target, eMetaStreamMode_Write, nullptr));
    EXPECT_EQ(MetaSerialize::SerializeObject(stream, pObj, pDesc), eMetaOp_Succeed);
    // Closed before target is read, so that the text is complete; target is still held here and
    // outlives the close.
    EXPECT_NE(stream.Close(), kMetaStreamCloseFailed);
    return ReadAll(target);
}

int32_t ReadJson(const Bytes& bytes, void* pObj, MetaClassDescription* pDesc)
{
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    if (!stream.Attach(StreamOf(bytes, "events.json"), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, pObj, pDesc);
}

// Every event as text: id, then per key (in list order) its entries "type:value/severity".
std::string Describe(const EventStoragePage& page)
{
    std::string out;
    // mpUp leads to the event stored next, so the text also fixes the order of the events.
    for (const EventLoggerEvent* e = page.GetFirstEvent(); e; e = e->mpUp)
    {
        out += "#" + std::to_string(e->mEventID) + " max " + std::to_string(e->mMaxSeverity) + ":";
        for (const EventLoggerEvent::KeyGroup* g = e->mpFirstGroup; g; g = g->mpNext)
        {
            // Only the last three digits of the key's CRC are printed, to keep the text short:
            // 1234567890 would give 890.
            out += " " + std::to_string(g->mKey.GetCRC() % 1000) + "[";
            for (const EventLoggerEvent::Entry* v = g->mpFirst; v; v = v->mpNext)
                out += std::to_string(v->mType) + ":" + std::to_string(v->mInt) + "/" + std::to_string(v->mSeverity) + " ";
            out += "]";
        }
        out += "\n";
    }
    return out;
}

// Run by hand (--gtest_also_run_disabled_tests) to refresh fuzz/corpus/EventStorage.
void SaveSeed(const char* name, const Bytes& bytes)
{
    const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/EventStorage/";
    std::filesystem::create_directories(dir);
    // Binary mode keeps the bytes as they are. A seed of the same name is replaced.
    std::ofstream(dir + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
} // namespace

TEST(EventStorageFormat, StoredEventsAreRenumberedAndFiltered)
{
    EventStorage storage;
    Fill(storage);
    EXPECT_EQ(storage.mLastEventID, 3u);
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetEventCount(), 3);
    // Logger id 10 was stored as 1. The entry has severity 0 and is still kept, as a filter
    // without rules lets it through.
    EXPECT_EQ(page->FindEvent(1)->FindKeyGroup(kTime)->mpFirst->mInt, 42);
    // Ids start at 1, so 0 and the id after the last one both find nothing.
    EXPECT_EQ(page->FindEvent(0), nullptr);
    EXPECT_EQ(page->FindEvent(4), nullptr);

    // An event whose keys the filter all rejects takes no id.
    EventLogFilter onlyScene;
    onlyScene.AddInclude(kScene);
    LoggedEvent rejected(20);
    rejected.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(1, 10), 0);
    storage.AddEvent(onlyScene, rejected.mEvent);
    EXPECT_EQ(storage.mLastEventID, 3u);
    // An excluded key is left out of a stored event.
    EventLogFilter noTime;
    noTime.AddExclude(kTime);
    LoggedEvent mixed(21);
    mixed.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(1, 10), 0);
    mixed.mEvent.AddValue(kLoading, EventLoggerEvent::Entry::MakeInt(2, 10), 0);
    storage.AddEvent(noTime, mixed.mEvent);
    // 4 and not 5: the rejected event left no gap in the numbers.
    EXPECT_EQ(storage.mLastEventID, 4u);
    EXPECT_EQ(page->FindEvent(4)->FindKeyGroup(kTime), nullptr);
    EXPECT_NE(page->FindEvent(4)->FindKeyGroup(kLoading), nullptr);
}

TEST(EventStorageFormat, ChildStoredFirstCarriesItsParentsLaterId)
{
    EventStorage storage;
    EventLogFilter all;
    LoggedEvent parent(30), child(31);
    parent.mEvent.AddValue(kLoading, EventLoggerEvent::Entry::MakeInt(1, 10), 0);
    child.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(2, 10), 0);
    child.mEvent.mpParent = &parent.mEvent;
    storage.AddEvent(all, child.mEvent);
    // Forgetting the child must leave the parent's id alone, or the parent would be stored under
    // another id than the one its child names.
    storage.ForgetEventID(child.mEvent);
    storage.AddEvent(all, parent.mEvent);
    storage.ForgetEventID(parent.mEvent);
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    const EventLoggerEvent* storedChild = page->GetFirstEvent();
    // Not the parent link: mpUp is simply the next event stored, which here happens to be the
    // parent.
    const EventLoggerEvent* storedParent = storedChild->mpUp;
    ASSERT_NE(storedParent, nullptr);
    EventLoggerEvent::KeyGroup* link = storedChild->FindKeyGroup(Symbol("EventParentID"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(uint32_t(link->mpFirst->mInt), storedParent->mEventID);
    EXPECT_EQ(storedParent->FindKeyGroup(Symbol("EventParentID")), nullptr);
    // Once forgotten, the logger id is new again.
    storage.AddEvent(all, parent.mEvent);
    // The child, the parent and the parent again take one id each. Had the parent been given a
    // second id when it first arrived, the counter would stand at 4.
    EXPECT_EQ(page->GetEventCount(), 3);
    EXPECT_EQ(storage.mLastEventID, 3u);
}

TEST(EventStorageFormat, StorageWithoutLocationDropsItsOldestEventsWhenFull)
{
    EventStorage storage;
    // Small enough that 2000 events cannot all fit, so old ones have to go.
    storage.SetPageSize(5120);
    EventLogFilter all;
    for (uint32_t i = 0; i < 2000; ++i)
    {
        // A new logger id each time, as a repeated one is not new to the storage until it is
        // forgotten.
        LoggedEvent e(100 + i);
        e.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(i, 10), 0);
        storage.AddEvent(all, e.mEvent);
        // A full page is only reported; the caller has to flush it. With no location there is
        // nowhere to write it, so the flush must make room, which the ASSERT checks on every pass.
        if (storage.GetCurrentPage()->IsFull())
            storage.FlushPage();
        ASSERT_FALSE(storage.GetCurrentPage()->IsFull()) << i;
    }
    EXPECT_EQ(storage.mPages.GetSize(), 0);
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    EXPECT_LT(page->GetEventCount(), 2000);
    // True only if the ids run without a gap up to the last: with 40 events left the first would
    // be 1961, and 1961 + 40 - 1 = 2000.
    EXPECT_EQ(page->GetFirstEvent()->mEventID + uint32_t(page->GetEventCount()) - 1, storage.mLastEventID)
        << "the newest events are kept, in order";
    EXPECT_EQ(page->FindEvent(1), nullptr);
    EXPECT_NE(page->FindEvent(storage.mLastEventID), nullptr);
}

TEST(EventStorageFormat, IteratorOverEmptyAndCurrentOnlyStorages)
{
    EventStorage empty;
    // A default-built iterator is the end mark, so an empty storage must begin at its end.
    EXPECT_TRUE(empty.Begin() == EventStorage::EventIterator());
    EventStorage storage;
    // No page has been flushed, so all three events sit in the current page and the iterator has
    // to visit it too.
    Fill(storage);
    int visited = 0;
    for (EventStorage::EventIterator it = storage.Begin(); !(it == EventStorage::EventIterator()); ++it)
        ++visited;
    EXPECT_EQ(visited, 3);
}

// The id table comes with a page's first event: an empty page does not hold it, and the
// events entered after still chain and unchain by id.
TEST(EventStorageFormat, PageTakesItsIdTableWithItsFirstEvent)
{
    const uint64_t before = Heap::GetTotalAllocated();
    EventStoragePage page;
    // The table takes kBucketCount pointers, so growth below that size shows it is not there yet.
    EXPECT_LT(Heap::GetTotalAllocated() - before, sizeof(void*) * EventStoragePage::kBucketCount);
    EXPECT_EQ(page.FindEvent(10), nullptr);
    // Removing null must do nothing, even while there is no table to look in.
    page.RemoveEvent(nullptr);

    EventStorage storage;
    EventLogFilter all;
    LoggedEvent a(10), b(11);
    a.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(1, 0), 0);
    b.mEvent.AddValue(kTime, EventLoggerEvent::Entry::MakeInt(2, 0), 0);
    EventLoggerEvent* first = page.AddEvent(storage, all, a.mEvent);
    EventLoggerEvent* second = page.AddEvent(storage, all, b.mEvent);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // A lower bound: the storage, the events and their heaps are counted in the total too.
    EXPECT_GE(Heap::GetTotalAllocated() - before, sizeof(void*) * EventStoragePage::kBucketCount);
    EXPECT_EQ(page.FindEvent(first->mEventID), first);
    EXPECT_EQ(page.FindEvent(second->mEventID), second);
    // Taking out the first event must leave the second one reachable by its id.
    page.RemoveEvent(first);
    EXPECT_EQ(page.FindEvent(first->mEventID), nullptr);
    EXPECT_EQ(page.FindEvent(second->mEventID), second);
    EXPECT_EQ(page.GetEventCount(), 1);

    EventStoragePage copy;
    // No event was entered in copy through AddEvent, so finding one by id shows that CopyFrom sets
    // up the table as well.
    ASSERT_TRUE(copy.CopyFrom(page));
    EXPECT_NE(copy.FindEvent(second->mEventID), nullptr);
}

TEST(EventStorageFormat, PageAndStorageReadBackInBothForms)
{
    EventStorage storage;
    Fill(storage);
    storage.mName = "probe_1.estore";
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    const std::string expected = Describe(*page);
    // Two empty texts would compare equal, so an empty description has to fail here first.
    ASSERT_FALSE(expected.empty());

    const Bytes pageBytes = WriteBinary(page.Get(), GetMetaClassDescription<EventStoragePage>());
    EventStoragePage pageBack;
    ASSERT_EQ(ReadBinary(pageBytes, &pageBack, GetMetaClassDescription<EventStoragePage>()), eMetaOp_Succeed);
    EXPECT_EQ(Describe(pageBack), expected);

    // The store is written with its current page, so one read brings back name, counter and
    // events. The counter matters for what follows: from 3, the next event becomes 4 and not an id
    // already in the page.
    const Bytes storeBytes = WriteBinary(&storage, GetMetaClassDescription<EventStorage>());
    EventStorage storageBack;
    ASSERT_EQ(ReadBinary(storeBytes, &storageBack, GetMetaClassDescription<EventStorage>()), eMetaOp_Succeed);
    EXPECT_EQ(storageBack.mName, String("probe_1.estore"));
    EXPECT_EQ(storageBack.mLastEventID, 3u);
    ASSERT_TRUE(storageBack.GetCurrentPage());
    EXPECT_EQ(Describe(*storageBack.GetCurrentPage()), expected);

    const Bytes pageJson = WriteJson(page.Get(), GetMetaClassDescription<EventStoragePage>());
    EventStoragePage pageJsonBack;
    // On failure the JSON itself is printed, as it can be read, unlike the binary form.
    ASSERT_EQ(ReadJson(pageJson, &pageJsonBack, GetMetaClassDescription<EventStoragePage>()), eMetaOp_Succeed)
        << std::string(pageJson.begin(), pageJson.end());
    EXPECT_EQ(Describe(pageJsonBack), expected);

    const Bytes storeJson = WriteJson(&storage, GetMetaClassDescription<EventStorage>());
    EventStorage storageJsonBack;
    ASSERT_EQ(ReadJson(storeJson, &storageJsonBack, GetMetaClassDescription<EventStorage>()), eMetaOp_Succeed);
    ASSERT_TRUE(storageJsonBack.GetCurrentPage());
    EXPECT_EQ(Describe(*storageJsonBack.GetCurrentPage()), expected);
}

TEST(EventStorageFormat, UnknownTypeByteGivesAnEmptyEntry)
{
    EventStorage storage;
    Fill(storage);
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    EventLoggerEvent::Entry* odd = page->FindEvent(2)->FindKeyGroup(kTime)->mpFirst;
    // Changed in the stored page, after AddEvent, so that an entry of type 9 reaches the writer.
    odd->mType = 9;
    // Not 0, so that the 0 read back shows that an unknown type keeps no severity.
    odd->mSeverity = 30;
    const Bytes bytes = WriteBinary(page.Get(), GetMetaClassDescription<EventStoragePage>());
    EventStoragePage back;
    ASSERT_EQ(ReadBinary(bytes, &back, GetMetaClassDescription<EventStoragePage>()), eMetaOp_Succeed);
    const EventLoggerEvent::Entry* read = back.FindEvent(2)->FindKeyGroup(kTime)->mpFirst;
    EXPECT_EQ(read->mType, 9);
    EXPECT_EQ(read->mSeverity, 0);
    EXPECT_EQ(read->mInt, 0);
    EXPECT_EQ(read->AsSymbol(), Symbol());
    // The event after it is read intact.
    EXPECT_EQ(back.FindEvent(3)->FindKeyGroup(kScene)->mEntryCount, 2);
}

TEST(EventStorageFormat, TruncatedOrForgedBytesFailWithoutHarm)
{
    EventStorage storage;
    Fill(storage);
    const Bytes bytes = WriteBinary(&storage, GetMetaClassDescription<EventStorage>());
    // Every length from 0 to one byte short of the whole. The result is not checked: what counts
    // is that the read ends and the page never claims more than the three events written.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        EventStorage back;
        ReadBinary(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)), &back, GetMetaClassDescription<EventStorage>());
        // A read that stops early may leave no current page, so there may be no count to check.
        if (Ptr<EventStoragePage> page = back.GetCurrentPage())
        {
            EXPECT_LE(page->GetEventCount(), 3) << cut;
        }
    }
    // Every 32-bit word set to a huge count in turn: no read allocates for it or loops on it.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
    {
        Bytes forged = bytes;
        // These four bytes are 0x7fffffff in little-endian order, 2147483647. It is positive, so a
        // test for negative counts would not stop it. The position moves by one byte, so fields at
        // odd offsets are hit too.
        forged[at] = 0xff;
        forged[at + 1] = 0xff;
        forged[at + 2] = 0xff;
        forged[at + 3] = 0x7f;
        EventStorage back;
        ReadBinary(forged, &back, GetMetaClassDescription<EventStorage>());
        if (Ptr<EventStoragePage> page = back.GetCurrentPage())
        {
            // The count has to follow the events really read, not the number found in the bytes.
            EXPECT_LE(page->GetEventCount(), 3) << at;
        }
    }
}

TEST(EventStorageFormat, DISABLED_WriteFuzzSeeds)
{
    // One seed for a page and one for a store, in each of the two forms. After a change to Fill or
    // to the format, the files on disk stay as they were until this is run again.
    EventStorage storage;
    Fill(storage);
    storage.mName = "probe_1.estore";
    Ptr<EventStoragePage> page = storage.GetCurrentPage();
    SaveSeed("page.epage", WriteBinary(page.Get(), GetMetaClassDescription<EventStoragePage>()));
    SaveSeed("store.estore", WriteBinary(&storage, GetMetaClassDescription<EventStorage>()));
    SaveSeed("page.json", WriteJson(page.Get(), GetMetaClassDescription<EventStoragePage>()));
    SaveSeed("store.json", WriteJson(&storage, GetMetaClassDescription<EventStorage>()));
}

// The page size a store gives its pages: the stored one, the default for 0 or less, and at most
// 1 MiB whatever a damaged store says (it sizes the page heap's first allocation).
TEST(EventStorageFormat, PageSizeIsTheStoredOneWithinBounds)
{
    // Both sides of each bound: 0 and -5 give 8192, while 4096 is kept although it is below that
    // default. 1 << 20 is 1048576 and is kept; 1048577 is cut down to it, and so is the largest
    // 32-bit int.
    const struct
    {
        int32_t mStored;
        int32_t mGiven;
    } cases[] = {{0, 8192}, {-5, 8192}, {4096, 4096}, {1 << 20, 1 << 20}, {(1 << 20) + 1, 1 << 20}, {0x7FFFFFFF, 1 << 20}};
    for (const auto& c : cases)
    {
        EventStorage storage;
        storage.SetPageSize(c.mStored);
        EXPECT_EQ(storage.GetPageSizeOrDefault(), c.mGiven) << c.mStored;
    }
}
