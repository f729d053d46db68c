/*
 * Stores logged events in pages and writes full pages to files of their own. EventStorage copies
 * accepted events into its current page; once that is full, FlushPage saves it under a name made
 * from the highest id, lists it in mPages and saves the storage's header. The header also carries
 * the unfinished page, so events need not wait for a full page to be saved. Each page keeps its
 * events in its own heap, linked by age and hashed by id. EventIterator walks the listed pages and
 * then the current one. The storage's lock guards ids and pages while events are added, flushed or
 * deleted.
 */
#include "save/EventStorage.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/Heap.h"
#include "core/Thread.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/AsyncObjectSave.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogFilter.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
const Symbol kEventParentID("EventParentID");

// Writes or reads one event in two passes. The first carries the shape: the keys, their entry
// counts and each entry's type. The second carries the values and severities. On reading, the
// first pass builds groups and entries, so the second can run the same loop in both directions and
// fill them in place.
int32_t SerializeEvent(MetaStream& stream, EventLoggerEvent& event)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<EventLoggerEvent>();
    if (Meta::MetaOperation_Serialize(&event, pDesc, nullptr, &stream) != eMetaOp_Succeed)
        return eMetaOp_Fail;
    stream.BeginBlock();
    int32_t groupCount = event.mGroupCount;
    // Written as 0; what is read back is not used.
    int32_t reserved = 0;
    stream.SerializeInt32(&groupCount);
    stream.SerializeInt32(&reserved);
    bool ok = true;
    if (stream.IsWrite())
    {
        for (EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
        {
            Symbol key = g->mKey;
            int32_t entries = g->mEntryCount;
            stream.SerializeSymbol(&key);
            stream.SerializeInt32(&entries);
            for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
            {
                uint8_t type = e->mType;
                stream.SerializeUInt8(&type);
            }
        }
    }
    else
    {
        // Each group left at least its key and count behind, each entry its type byte.
        if (!MetaStreamCountFits(stream, groupCount, 12))
            return eMetaOp_Fail;
        for (int32_t i = 0; i < groupCount && ok; ++i)
        {
            Symbol key;
            int32_t entries = 0;
            stream.SerializeSymbol(&key);
            stream.SerializeInt32(&entries);
            if (!MetaStreamCountFits(stream, entries, 1))
                return eMetaOp_Fail;
            // Groups are appended as they are read, so the list gets the order it was written in
            // and the second pass meets the values in step.
            EventLoggerEvent::KeyGroup* g = event.AppendKeyGroup(key);
            if (!g)
                return eMetaOp_Fail;
            for (int32_t j = 0; j < entries; ++j)
            {
                uint8_t type = 0;
                stream.SerializeUInt8(&type);
                EventLoggerEvent::Entry entry;
                // The type has to be known before the second pass, which picks the value to read
                // by it.
                entry.mType = type;
                if (!g->AppendEntry(entry, *event.GetHeap()))
                    return eMetaOp_Fail;
            }
        }
    }
    for (EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
    {
        stream.BeginObject(g->mKey, 0);
        stream.SetObjectAsArrayType();
        for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
        {
            // Each entry takes two anonymous objects, first the value and then the severity. Both
            // are opened even for an unknown type, so the two directions stay in step.
            int32_t id = stream.BeginAnonObject(0);
            switch (e->mType)
            {
            case eEventValueType_Symbol: {
                // The entry holds just the CRC, so the value passes through a Symbol and the CRC
                // is taken back after a read.
                Symbol value(e->mSymbolCrc);
                stream.SerializeSymbol(&value);
                e->mSymbolCrc = value.GetCRC();
                break;
            }
            case eEventValueType_Int: stream.SerializeInt64(&e->mInt); break;
            case eEventValueType_Double: stream.SerializeDouble(&e->mDouble); break;
            default: break; // an unknown type carries no value
            }
            stream.EndAnonObject(id);
            id = stream.BeginAnonObject(0);
            int8_t severity = e->mSeverity;
            stream.SerializeInt8(&severity);
            // An entry of an unknown type stays empty: its severity is read and dropped.
            if (e->mType <= eEventValueType_Double)
                e->mSeverity = severity;
            stream.EndAnonObject(id);
        }
        stream.EndObject(g->mKey);
    }
    stream.EndBlock();
    // The event's highest severity is raised from the entries just read: severities 1, 4 and 2
    // give 4, unless it was higher already. Entries of an unknown type do not count.
    if (stream.IsRead())
        for (EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
            for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                if (e->mSeverity > event.mMaxSeverity && e->mType <= eEventValueType_Double)
                    event.mMaxSeverity = e->mSeverity;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t EventSerializeOperation(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    return SerializeEvent(*static_cast<MetaStream*>(pUserData), *static_cast<EventLoggerEvent*>(pObj));
}

// Bytes the object takes when written: it is written into memory and measured.
int32_t MeasureWritten(void* pObj, MetaClassDescription* pDesc, const char* streamName)
{
    // Written into memory: a stream with no target would count as a failed write.
    Ptr<DataStream> target = CreateMemoryStream(Symbol(streamName), 0x10000, eMemoryPages_Heap);
    MetaStream stream;
    // A failure here or below measures as 0 bytes, the same as an empty result.
    if (!target || !stream.Attach(target, eMetaStreamMode_Write, nullptr))
        return 0;
    if (MetaSerialize::SerializeObject(stream, pObj, pDesc) != eMetaOp_Succeed)
        return 0;
    const uint64_t size = stream.Close();
    if (size == kMetaStreamCloseFailed)
        return 0;
    // Budgets count in 32 bits, so a larger size is cut to INT32_MAX.
    return size > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(size);
}

// Cuts at the last dot only: "a.b.estore" gives "a.b", and a name with no dot comes back whole.
String NameWithoutExtension(const String& name)
{
    const char* text = name.c_str();
    const char* dot = std::strrchr(text, '.');
    return dot ? String(std::string_view(text, size_t(dot - text))) : name;
}

// Reserve, save without waiting, commit: the common save of storages and pages.
bool SaveWithBudget(void* pObj, MetaClassDescription* pDesc, const ResourceSaveRequest& request, int32_t size,
                    const String& fileName, EventLogFileManager* pManager, PendingObjectSave** ppPending)
{
    // Room is made before anything is written, so a save that cannot fit fails without starting.
    if (pManager && !pManager->ReserveSpace(fileName, size))
        return false;
    if (!SaveObjectAsync(pObj, pDesc, request, ppPending))
        return false;
    // Booked once the save has started, not when it ends; ppPending is how the caller waits for
    // the end.
    if (pManager)
        pManager->CommitFile(fileName, size);
    return true;
}
} // namespace

// Storage "log_42.estore" with highest id 517 gives "log_42_Page517.epage". Since the ids of one
// storage only grow, each flush gets a new name. The buffer holds the 10 digits a 32-bit id can
// have.
String MakeEventPageName(const String& storageName, uint32_t maxEventID)
{
    char number[16];
    std::snprintf(number, sizeof(number), "%u", maxEventID);
    String name = NameWithoutExtension(storageName);
    name += "_Page";
    name += number;
    name += ".epage";
    return name;
}

// ---- EventStoragePage ----

EventStoragePage::EventStoragePage() : EventStoragePage(kDefaultPageSize) {}

// The id table (80 KiB) comes with the first event: a page that never holds one (a read that
// fails early, a storage's spare page) does not clear it for nothing.
EventStoragePage::EventStoragePage(int32_t pageSize) : mSessionID(GameEngine::GetSessionID()), mHeap(pageSize) {}

EventStoragePage::~EventStoragePage()
{
    // A running save is finished before the events and the heap under them go.
    FinishPendingSave();
    mpFirst = mpLast = nullptr;
    mEventCount = 0;
    Heap::Free(mpTable);
    mpTable = nullptr;
    // Events and their links live in this heap and go with it in one step, without being destroyed
    // one by one.
    mHeap.FreeAll();
}

bool EventStoragePage::FinishPendingSave()
{
    return FinishObjectSave(&mpPendingSave);
}

// The chain link sits right before its event in one block, so both leave with the same heap page.
constexpr size_t kLinkBytes = (sizeof(void*) * 2 + alignof(EventLoggerEvent) - 1) & ~(alignof(EventLoggerEvent) - 1);

// Makes an empty event in the page's heap with room for its link in front. The event belongs to no
// list until Enter is called.
EventLoggerEvent* EventStoragePage::NewEvent()
{
    // kLinkBytes is two pointers rounded up to the event's alignment. With 8-byte pointers and
    // alignment 8 that is (16 + 7) & ~7 = 16, so the event starts 16 bytes into the block and is
    // still aligned.
    void* memory = mHeap.Allocate(kLinkBytes + sizeof(EventLoggerEvent), alignof(EventLoggerEvent));
    if (!memory)
        return nullptr;
    return new (static_cast<char*>(memory) + kLinkBytes) EventLoggerEvent(&mHeap);
}

// Puts an event into the id table and at the newest end of the list. The event must come from
// NewEvent, for the link in front of it, and must already have its id, which picks the bucket. If
// the table cannot be allocated, nothing has been linked yet and the result is false.
bool EventStoragePage::Enter(EventLoggerEvent* pEvent)
{
    if (!mpTable)
    {
        mpTable = static_cast<ChainLink**>(Heap::Allocate(sizeof(ChainLink*) * kBucketCount));
        if (!mpTable)
            return false;
        std::memset(mpTable, 0, sizeof(ChainLink*) * kBucketCount);
    }
    // Steps back over the link space that NewEvent left in front of the event.
    auto* link = reinterpret_cast<ChainLink*>(reinterpret_cast<char*>(pEvent) - kLinkBytes);
    ChainLink*& bucket = mpTable[pEvent->mEventID % kBucketCount];
    link->mpEvent = pEvent;
    // New links go to the head of the bucket, so of two events with the same id FindEvent returns
    // the later one.
    link->mpNext = bucket;
    bucket = link;
    // mpDown leads to the older neighbour and mpUp to the newer one, so a walk from mpFirst along
    // mpUp goes from oldest to newest.
    pEvent->mpDown = mpLast;
    pEvent->mpUp = nullptr;
    if (mpLast)
        mpLast->mpUp = pEvent;
    else
        mpFirst = pEvent;
    mpLast = pEvent;
    ++mEventCount;
    return true;
}

// Copies the accepted keys of an event into this page under the storage's own id. Returns null
// when the filter takes none of its keys or memory runs out. EventStorage::AddEvent calls it with
// the storage's lock held, which also guards the id calls.
EventLoggerEvent* EventStoragePage::AddEvent(EventStorage& storage, const EventLogFilter& filter,
                                             const EventLoggerEvent& event)
{
    if (!filter.AcceptsEvent(event))
        return nullptr;
    // The parent is numbered first. If the last id was 7 and neither event has one, the parent
    // gets 8 and this event 9. The 8 is remembered, so the parent takes it when it is stored
    // itself. Ids start at 1, which leaves 0 to mean no parent.
    const uint32_t parentId = event.mpParent ? storage.ReserveStorageEventID(*event.mpParent) : 0;
    EventLoggerEvent* stored = NewEvent();
    if (!stored)
        return nullptr;
    stored->mMaxSeverity = event.mMaxSeverity;
    stored->mHoldCount = event.mHoldCount;
    stored->mEventID = storage.GetStorageEventID(event);
    // Appended in the event's order (newest key first), so a read back keeps that order.
    for (const EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
    {
        if (!filter.AcceptsKey(g->mKey))
            continue;
        EventLoggerEvent::KeyGroup* copy = stored->AppendKeyGroup(g->mKey);
        // An event left half copied was never entered, so no list or bucket leads to it; its
        // memory is freed with the heap page.
        if (!copy || !copy->CopyFrom(*g, mHeap))
            return nullptr;
    }
    // The parent's id is stored as a value like others, so the value filter has to let its key
    // through too.
    if (parentId != 0 && filter.AcceptsKey(kEventParentID))
        stored->AddValue(kEventParentID, EventLoggerEvent::Entry::MakeInt(int64_t(parentId), 0), eEventDataMode_Append);
    return Enter(stored) ? stored : nullptr;
}

// Copies the events from oldest to newest, keeping their order. The name on disk and the file
// manager are not taken over; the caller sets them. After a failure the page holds the events
// copied so far.
bool EventStoragePage::CopyFrom(const EventStoragePage& source)
{
    mVersion = source.mVersion;
    mSessionID = source.mSessionID;
    for (const EventLoggerEvent* e = source.mpFirst; e; e = e->mpUp)
    {
        EventLoggerEvent* copy = NewEvent();
        if (!copy || !copy->CopyFrom(*e) || !Enter(copy))
            return false;
    }
    return true;
}

EventLoggerEvent* EventStoragePage::FindEvent(uint32_t id) const
{
    // Id 0 is never given out, and without a table no event has been entered.
    if (id == 0 || !mpTable)
        return nullptr;
    for (ChainLink* link = mpTable[id % kBucketCount]; link; link = link->mpNext)
        if (link->mpEvent->mEventID == id)
            return link->mpEvent;
    return nullptr;
}

// Takes an event out of its bucket and the list, but frees no memory: that returns only with the
// whole heap page. The event must be in this page, since the count is lowered in any case.
void EventStoragePage::RemoveEvent(EventLoggerEvent* pEvent)
{
    if (!pEvent || !mpTable)
        return;
    // Walking the address of each link pointer lets the first link of a bucket be removed in the
    // same way as a later one.
    for (ChainLink** pp = &mpTable[pEvent->mEventID % kBucketCount]; *pp; pp = &(*pp)->mpNext)
        if ((*pp)->mpEvent == pEvent)
        {
            *pp = (*pp)->mpNext;
            break;
        }
    if (pEvent->mpDown)
        pEvent->mpDown->mpUp = pEvent->mpUp;
    else
        mpFirst = pEvent->mpUp;
    if (pEvent->mpUp)
        pEvent->mpUp->mpDown = pEvent->mpDown;
    else
        mpLast = pEvent->mpDown;
    pEvent->mpUp = pEvent->mpDown = nullptr;
    --mEventCount;
}

// Full means both that the heap has reached its page limit and that little room is left in its
// current page, so a page that has just begun its last heap page still takes events.
bool EventStoragePage::IsFull() const
{
    return mHeap.GetPageCount() >= kFullHeapPages && mHeap.GetCurrentPageFree() < kFullFreeBytes;
}

// Drops the oldest events one heap page at a time. Without all it stops as soon as the page is no
// longer full; with all it goes on until no event is left.
void EventStoragePage::FreeOldestEvents(bool all)
{
    while (IsFull() || (all && mEventCount > 0))
    {
        LinearHeap::Page* first = mHeap.GetFirstPage();
        if (!first)
            break;
        for (EventLoggerEvent* e = mpFirst; e;)
        {
            // Taken before the removal, which clears the event's links.
            EventLoggerEvent* next = e->mpUp;
            if (first->Contains(e))
                RemoveEvent(e);
            e = next;
        }
        // Comes after its events are unlinked; otherwise the list and the table would point into
        // freed memory.
        mHeap.FreeFirstPage();
    }
}

int32_t EventStoragePage::GetApproxSizeOnDisk()
{
    return MeasureWritten(this, GetMetaClassDescription<EventStoragePage>(), "EventStoragePage::GetApproxSizeOnDisk()");
}

// Carries the described members, the event count and then the events from oldest to newest.
// Reading appends to what the page already holds, so it is meant for a fresh page.
int32_t EventStoragePage::Serialize(MetaStream& stream)
{
    // This is the default operation for the described members; the page's own serialize operation
    // would lead straight back here.
    if (Meta::MetaOperation_Serialize(this, GetMetaClassDescription<EventStoragePage>(), nullptr, &stream) != eMetaOp_Succeed)
        return eMetaOp_Fail;
    int32_t count = mEventCount;
    stream.SerializeInt32(&count);
    // Every stored event left at least its two members and its block behind (in the JSON form,
    // one element of "Events").
    const bool json = stream.GetStreamType() != 0;
    // The count is checked before the loop, so a damaged one cannot make it allocate events
    // without end. In the JSON form the check has to wait until the array is open.
    if (stream.IsRead() && !json && !MetaStreamCountFits(stream, count, 16))
        return eMetaOp_Fail;
    stream.BeginObject("Events", 0);
    stream.SetObjectAsArrayType();
    if (stream.IsRead() && json && !MetaStreamCountFits(stream, count, 16))
    {
        stream.EndObject("Events");
        return eMetaOp_Fail;
    }
    if (stream.IsWrite())
    {
        for (EventLoggerEvent* e = mpFirst; e; e = e->mpUp)
        {
            const int32_t id = stream.BeginAnonObject(0);
            const int32_t result = SerializeEvent(stream, *e);
            stream.EndAnonObject(id);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }
    else
    {
        for (int32_t i = 0; i < count; ++i)
        {
            EventLoggerEvent* e = NewEvent();
            if (!e)
                return eMetaOp_Fail;
            const int32_t id = stream.BeginAnonObject(0);
            const int32_t result = SerializeEvent(stream, *e);
            stream.EndAnonObject(id);
            // Entered only after it has been read, because the bucket depends on the id that comes
            // from the stream.
            if (result != eMetaOp_Succeed || !Enter(e))
                return eMetaOp_Fail;
        }
    }
    stream.EndObject("Events");
    return eMetaOp_Succeed;
}

int32_t EventStoragePage::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    return static_cast<EventStoragePage*>(pObj)->Serialize(*static_cast<MetaStream*>(pUserData));
}

// Saves the page without waiting for the end. mFlushedNameOnDisk must be set before, since the
// budget books the size under it.
int32_t EventStoragePage::MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    auto* pPage = static_cast<EventStoragePage*>(pObj);
    const auto* pRequest = static_cast<const ResourceSaveRequest*>(pUserData);
    if (!pPage || !pRequest)
        return eMetaOp_Fail;
    // There is one slot for a running save, so an earlier one is finished first.
    pPage->FinishPendingSave();
    // Measuring writes the whole page into memory, so it is done only when a manager needs the
    // size.
    const int32_t size = pPage->mpFileManager ? pPage->GetApproxSizeOnDisk() : 0;
    return SaveWithBudget(pPage, pDesc, *pRequest, size, pPage->mFlushedNameOnDisk, pPage->mpFileManager,
                          &pPage->mpPendingSave)
               ? eMetaOp_Succeed
               : eMetaOp_Fail;
}

// Loads the source page, copies its events into a new page and saves that at the destination. It
// waits for the write, so success means the copy is written. Unless the events could not be
// copied, the new page goes back in the request even when the save failed.
int32_t EventStoragePage::MetaOperation_Copy(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    if (!pRequest || !pRequest->mpSource || !pRequest->mDestLocation)
        return eMetaOp_Fail;
    Handle<EventStoragePage> source(pRequest->mpSource);
    EventStoragePage* pSource = source.GetObject();
    if (!pSource)
        return eMetaOp_Fail;
    auto* pCopy = new EventStoragePage(kDefaultPageSize);
    if (!pCopy->CopyFrom(*pSource))
    {
        delete pCopy;
        return eMetaOp_Fail;
    }
    pCopy->mFlushedNameOnDisk = pRequest->mDestName;
    ResourceSaveRequest save;
    save.mName = ResourceAddressRegistry::NameSymbol(std::string_view(pRequest->mDestName.c_str()));
    save.mLocation = pRequest->mDestLocation;
    const bool ok = SaveObjectAsync(pCopy, GetMetaClassDescription<EventStoragePage>(), save, &pCopy->mpPendingSave) &&
                    pCopy->FinishPendingSave();
    pRequest->mpObject = pCopy;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Deletes a page's resource. The object held by the request's info goes before pObj, as it is the
// one whose save may be running.
int32_t EventStoragePage::MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                               void* pUserData)
{
    auto* pPage = static_cast<EventStoragePage*>(pObj);
    if (const auto* pRequest = static_cast<const ResourceDeleteRequest*>(pUserData))
        if (pRequest->mpInfo && pRequest->mpInfo->GetObjectPointer())
            pPage = static_cast<EventStoragePage*>(pRequest->mpInfo->GetObjectPointer());
    if (pPage)
        pPage->FinishPendingSave();
    return ObjectCache::MetaOperation_Operation71(pObj, pDesc, pMember, pUserData);
}

// ---- EventStorage ----

EventStorage::EventStorage(EventLogFileManager* pManager)
    : mSessionID(GameEngine::GetSessionID()), mpFileManager(pManager)
{
}

EventStorage::~EventStorage()
{
    FinishPendingSave();
    // Detach hands over the page with its count still raised, so the count is lowered by hand
    // before the page is deleted.
    if (EventStoragePage* page = mpCurrentPage.Detach())
    {
        PtrAdjustRefCount(page, -1);
        delete page;
    }
}

bool EventStorage::FinishPendingSave()
{
    return FinishObjectSave(&mpPendingSave);
}

// Returns the id reserved for the event, else a new one. A new one is not remembered, so a second
// call for the same event would give another number; the page calls it once per stored event.
uint32_t EventStorage::GetStorageEventID(const EventLoggerEvent& event)
{
    auto it = mIdMap.find(event.mEventID);
    if (it != mIdMap.end())
        return it->second;
    return ++mLastEventID;
}

// Like GetStorageEventID, but remembers the number, so every child of one parent stores the same
// id until ForgetEventID drops it.
uint32_t EventStorage::ReserveStorageEventID(const EventLoggerEvent& event)
{
    auto it = mIdMap.find(event.mEventID);
    if (it != mIdMap.end())
        return it->second;
    const uint32_t id = ++mLastEventID;
    mIdMap.emplace(event.mEventID, id);
    return id;
}

void EventStorage::ForgetEventID(const EventLoggerEvent& event)
{
    ScopedCriticalSection lock(mLock);
    mIdMap.erase(event.mEventID);
}

Ptr<EventStoragePage> EventStorage::GetCurrentPage()
{
    // The lock keeps a flush from taking the page away while its pointer is copied.
    ScopedCriticalSection lock(mLock);
    return mpCurrentPage;
}

// Stores one event in the current page, which is made on the first event and again after each
// flush. If no page can be allocated, the event is dropped.
void EventStorage::AddEvent(const EventLogFilter& filter, const EventLoggerEvent& event)
{
    ScopedCriticalSection lock(mLock);
    if (!mpCurrentPage)
    {
        auto* page = new (std::nothrow) EventStoragePage(GetPageSizeOrDefault());
        if (!page)
            return;
        page->SetFileManager(mpFileManager);
        mpCurrentPage = page;
    }
    mpCurrentPage->AddEvent(*this, filter, event);
    // Only the main thread flushes. A page filled by another thread goes on taking events until
    // the main thread adds one.
    if (mpCurrentPage->IsFull() && Thread::IsMainThread())
        FlushPage();
}

// Turns the current page into a saved page file and lists it. AddEvent calls this with mLock held,
// so the lock must let its own thread in again.
void EventStorage::FlushPage()
{
    ScopedCriticalSection lock(mLock);
    if (!mpCurrentPage)
        return;
    // The location is known once the cache has registered the storage, through
    // MetaOperation_RegisterEmbedded.
    LocationRef location = mpHandleObjectInfo ? mpHandleObjectInfo->GetConcreteLocation() : LocationRef();
    if (!location)
    {
        // Nowhere to write: the page keeps its newest events only.
        mpCurrentPage->FreeOldestEvents(false);
        return;
    }
    // No id was given out since the last flush, so there is nothing to list. With a last entry of
    // 40 and a last id of 40 it returns; with a last id of 55 it adds an entry for 55. This keeps
    // the entries rising, which DeleteEvents relies on.
    if (mPages.GetSize() > 0 && mPages[mPages.GetSize() - 1].mMaxEventID >= mLastEventID)
        return;
    PageEntry entry;
    entry.mMaxEventID = mLastEventID;
    // Room grows from 0 to 4, to 8, and doubles from there.
    if (mPages.GetSize() == mPages.GetCapacity())
        mPages.Reserve(mPages.GetCapacity() + (mPages.GetCapacity() > 4 ? mPages.GetCapacity() : 4));
    mPages.Add(entry);
    const int32_t index = mPages.GetSize() - 1;

    // From here the storage has no current page, so the next event starts a new one. The count is
    // lowered by hand because Detach does not do it.
    EventStoragePage* page = mpCurrentPage.Detach();
    PtrAdjustRefCount(page, -1);
    // The name has to be there before the save below, which books the page's size under it.
    page->mFlushedNameOnDisk = MakeEventPageName(mName, mLastEventID);
    const Symbol name = ResourceAddressRegistry::NameSymbol(std::string_view(page->mFlushedNameOnDisk.c_str()));
    // The page is written beside its name and renamed once whole: no empty page on a full disk.
    ResourceSaveRequest request;
    request.mName = name;
    request.mLocation = location;
    const bool saved = Meta::PerformOperation(page, GetMetaClassDescription<EventStoragePage>(), nullptr, eMetaOpSave,
                                              &EventStoragePage::MetaOperation_Save, &request) == eMetaOp_Succeed;
    ObjectCache* cache = ObjectCache::Get();
    // A saved page passes to the cache and is reached through its handle. Otherwise the page is
    // deleted and its entry keeps an empty handle, which is why loops over mPages test for one.
    if (saved && cache)
        mPages[index].mhPage =
            cache->AddObject(ResourceAddressMakeChild(location.GetAddress(), name), page, GetMetaClassDescription<EventStoragePage>());
    else
        delete page;
    // The header is saved after the page was added to the list, so the file on disk names the new
    // page.
    if (mpHandleObjectInfo)
        mpHandleObjectInfo->Save();
}

int32_t EventStorage::GetApproxSizeOnDisk()
{
    return MeasureWritten(this, GetMetaClassDescription<EventStorage>(), "EventStorage::GetApproxSizeOnDisk()");
}

// Removes events from first up to but not including end. It looks for the first listed page whose
// highest id reaches first; with pages ending at 40 and 55 and first = 45, that is the second. If
// no listed page reaches it, the current page is searched.
void EventStorage::DeleteEvents(uint32_t first, uint32_t end)
{
    ScopedCriticalSection lock(mLock);
    int32_t found = -1;
    for (int32_t i = 0; i < mPages.GetSize() && found < 0; ++i)
        if (mPages[i].mMaxEventID >= first)
            found = i;
    EventStoragePage* page = nullptr;
    Handle<EventStoragePage> hold;
    if (found < 0)
    {
        if (!mpCurrentPage || mLastEventID < first)
            return;
        page = mpCurrentPage.Get();
    }
    else
    {
        // When a listed page is found, the current page and the listed pages after it are emptied
        // or deleted whole; end applies to the found page only.
        if (mpCurrentPage)
            mpCurrentPage->FreeOldestEvents(true);
        ObjectCache* cache = ObjectCache::Get();
        // Goes backwards, so removing an entry does not shift those still to be visited.
        for (int32_t i = mPages.GetSize() - 1; i > found; --i)
        {
            if (cache && !mPages[i].mhPage.IsEmpty())
                cache->DeleteResource(mPages[i].mhPage);
            mPages.RemoveElement(i);
        }
        // The handle is kept for the whole walk, as the events belong to the page behind it.
        hold = mPages[found].mhPage;
        page = hold.GetObject();
    }
    if (!page)
        return;
    for (EventLoggerEvent* e = page->GetFirstEvent(); e;)
    {
        EventLoggerEvent* next = e->mpUp;
        if (e->mEventID >= first && e->mEventID < end)
            page->RemoveEvent(e);
        e = next;
    }
    // A listed page left without events loses its file and its entry. The current page stays, even
    // when empty.
    if (found >= 0 && page->GetEventCount() == 0)
    {
        if (ObjectCache* cache = ObjectCache::Get())
            cache->DeleteResource(mPages[found].mhPage);
        mPages.RemoveElement(found);
    }
}

// Carries the described members, a flag and, if the flag is set, the unfinished page itself, so a
// saved header also holds the events that have no page file yet.
int32_t EventStorage::Serialize(MetaStream& stream)
{
    if (Meta::MetaOperation_Serialize(this, GetMetaClassDescription<EventStorage>(), nullptr, &stream) != eMetaOp_Succeed)
        return eMetaOp_Fail;
    bool hasPage = mpCurrentPage.Get() != nullptr;
    stream.SerializeBool(&hasPage);
    if (!hasPage)
        return eMetaOp_Succeed;
    if (stream.IsRead() && !mpCurrentPage)
    {
        // The page size was among the members read above, so the new page uses the stored one.
        auto* page = new (std::nothrow) EventStoragePage(GetPageSizeOrDefault());
        if (!page)
            return eMetaOp_Fail;
        page->SetFileManager(mpFileManager);
        mpCurrentPage = page;
    }
    return mpCurrentPage->Serialize(stream);
}

int32_t EventStorage::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    return static_cast<EventStorage*>(pObj)->Serialize(*static_cast<MetaStream*>(pUserData));
}

// Saves the header, and without a file manager the listed pages too. With one, pages are written
// by FlushPage when they fill.
int32_t EventStorage::MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    auto* pStorage = static_cast<EventStorage*>(pObj);
    const auto* pRequest = static_cast<const ResourceSaveRequest*>(pUserData);
    if (!pStorage || !pRequest)
        return eMetaOp_Fail;
    pStorage->FinishPendingSave();
    // The lock keeps other threads from adding events while the current page is measured and
    // handed to the save.
    ScopedCriticalSection lock(pStorage->mLock);
    const int32_t size = pStorage->mpFileManager ? pStorage->GetApproxSizeOnDisk() : 0;
    bool ok = SaveWithBudget(pStorage, pDesc, *pRequest, size, pStorage->mName, pStorage->mpFileManager,
                             &pStorage->mpPendingSave);
    if (!pStorage->mpFileManager)
        for (int32_t i = 0; i < pStorage->mPages.GetSize(); ++i)
            if (!pStorage->mPages[i].mhPage.IsEmpty() && !pStorage->mPages[i].mhPage.Save())
                ok = false;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Copies a storage with its pages to a new name. The unfinished page is copied in memory, the
// listed ones as resources, and the header is saved last. The new storage goes back in the request
// even when a step failed.
int32_t EventStorage::MetaOperation_Copy(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    ObjectCache* cache = ObjectCache::Get();
    if (!pRequest || !pRequest->mpSource || !pRequest->mDestLocation || !cache)
        return eMetaOp_Fail;
    Handle<EventStorage> source(pRequest->mpSource);
    EventStorage* pSource = source.GetObject();
    if (!pSource)
        return eMetaOp_Fail;
    // No empty file at the name first: the copy's save writes beside it and renames once whole.
    auto* pCopy = new EventStorage(pSource->mpFileManager);
    pCopy->mVersion = pSource->mVersion;
    pCopy->mLastEventID = pSource->mLastEventID;
    pCopy->mEventStoragePageSize = pSource->mEventStoragePageSize;
    // The copy gets a session id of its own from the wall clock.
    pCopy->mSessionID = uint64_t(GetWallClockSeconds());
    pCopy->mName = pRequest->mDestName;
    if (Ptr<EventStoragePage> current = pSource->GetCurrentPage())
    {
        auto* page = new EventStoragePage(pCopy->GetPageSizeOrDefault());
        page->CopyFrom(*current);
        page->SetFileManager(pCopy->mpFileManager);
        pCopy->mpCurrentPage = page;
    }
    bool ok = true;
    for (int32_t i = 0; i < pSource->mPages.GetSize(); ++i)
    {
        PageEntry entry;
        entry.mMaxEventID = pSource->mPages[i].mMaxEventID;
        // Page names follow the copy's name: entry 517 of a copy called "backup.estore" becomes
        // "backup_Page517.epage".
        const String pageName = MakeEventPageName(pCopy->mName, entry.mMaxEventID);
        const ResourceAddress target = ResourceAddressMakeChild(pRequest->mDestLocation.GetAddress(), std::string_view(pageName.c_str()));
        if (!pSource->mPages[i].mhPage.IsEmpty() && cache->CopyResource(pSource->mPages[i].mhPage, target))
        {
            entry.mhPage = cache->FindHandle(target);
            if (EventStoragePage* copied = entry.mhPage.GetObject())
                copied->mSessionID = pCopy->mSessionID;
        }
        else
            ok = false;
        pCopy->mPages.Add(entry);
    }
    // The header is written only when all pages were copied, so no file on disk lists a page that
    // is not there.
    if (ok)
    {
        ResourceSaveRequest save;
        save.mName = ResourceAddressRegistry::NameSymbol(std::string_view(pCopy->mName.c_str()));
        save.mLocation = pRequest->mDestLocation;
        // Started and then waited for, so success means the header has been written.
        ok = Meta::PerformOperation(pCopy, GetMetaClassDescription<EventStorage>(), nullptr, eMetaOpSave,
                                    &EventStorage::MetaOperation_Save, &save) == eMetaOp_Succeed &&
             pCopy->FinishPendingSave();
    }
    pRequest->mpObject = pCopy;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Deletes the storage's own resource and then those of its pages. As with a page, a running save
// is finished first, so it cannot bring the file back.
int32_t EventStorage::MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData)
{
    auto* pStorage = static_cast<EventStorage*>(pObj);
    const auto* pRequest = static_cast<const ResourceDeleteRequest*>(pUserData);
    if (pRequest && pRequest->mpInfo && pRequest->mpInfo->GetObjectPointer())
        pStorage = static_cast<EventStorage*>(pRequest->mpInfo->GetObjectPointer());
    if (pStorage)
        pStorage->FinishPendingSave();
    bool ok = ObjectCache::MetaOperation_Operation71(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed;
    if (pStorage)
        if (ObjectCache* cache = ObjectCache::Get())
            for (int32_t i = 0; i < pStorage->mPages.GetSize(); ++i)
                if (!pStorage->mPages[i].mhPage.IsEmpty() && !cache->DeleteResource(pStorage->mPages[i].mhPage))
                    ok = false;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Sets the name that saves are booked under and that page names are built from, so it has to be
// set before the first save.
int32_t EventStorage::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    static_cast<EventStorage*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Runs the default operation first and, if that succeeds, keeps the handle info. FlushPage needs
// it to learn where to write and to save the header.
int32_t EventStorage::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                     void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fn = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fn(pObj, pDesc, pMember, pUserData);
    auto* pInfo = static_cast<HandleObjectInfo*>(pUserData);
    if (result == eMetaOp_Succeed && pObj && pInfo)
    {
        pInfo->SetCountedAsInUse(true);
        static_cast<EventStorage*>(pObj)->mpHandleObjectInfo = pInfo;
    }
    return result;
}

// ---- the iterator ----

EventStorage::EventIterator::EventIterator(EventStorage* pStorage) : mpStorage(pStorage)
{
    // A new iterator stands on the first event at once; with no events, or no storage, mpEvent
    // stays null, which marks the end.
    if (mpStorage)
        Advance();
}

EventStorage::EventIterator::EventIterator(const EventIterator& other)
    : mpStorage(other.mpStorage), mPageIndex(other.mPageIndex), mpCurrentPage(other.mpCurrentPage), mpEvent(other.mpEvent)
{
    // The handle is not copied in the list above, because each iterator must add a lock count of
    // its own.
    StandOn(other.mhPage);
}

EventStorage::EventIterator& EventStorage::EventIterator::operator=(const EventIterator& other)
{
    if (this != &other)
    {
        mpStorage = other.mpStorage;
        mPageIndex = other.mPageIndex;
        mpCurrentPage = other.mpCurrentPage;
        mpEvent = other.mpEvent;
        StandOn(other.mhPage);
    }
    return *this;
}

EventStorage::EventIterator::~EventIterator()
{
    // Gives back the lock count on the page it stood on.
    StandOn(Handle<EventStoragePage>());
}

// Moves the iterator's lock count to another page, or just gives it back for an empty handle. The
// new page is locked first, so staying on the same page never unlocks it in between.
void EventStorage::EventIterator::StandOn(const Handle<EventStoragePage>& page)
{
    if (HandleObjectInfo* info = page.GetHandleObjectInfo())
        info->AdjustLockCount(1);
    if (HandleObjectInfo* old = mhPage.GetHandleObjectInfo())
        old->AdjustLockCount(-1);
    mhPage = page;
}

// Finds the first event at or after mPageIndex, trying that page itself first. Pages that do not
// load or hold no events are skipped. After the listed pages comes the current one, and after that
// the iterator is reset to its end state.
void EventStorage::EventIterator::Advance()
{
    EventStorage* storage = mpStorage.Get();
    while (storage && mPageIndex < storage->mPages.GetSize())
    {
        Handle<EventStoragePage> page = storage->mPages[mPageIndex].mhPage;
        EventStoragePage* pPage = page.GetObject();
        if (pPage && pPage->GetFirstEvent())
        {
            StandOn(page);
            mpCurrentPage = nullptr;
            mpEvent = pPage->GetFirstEvent();
            return;
        }
        ++mPageIndex;
    }
    if (storage)
        if (Ptr<EventStoragePage> current = storage->GetCurrentPage(); current && current->GetFirstEvent())
        {
            // The current page has no handle yet, so no page is locked and a Ptr refers to it
            // instead.
            StandOn(Handle<EventStoragePage>());
            mpCurrentPage = current;
            mpEvent = current->GetFirstEvent();
            return;
        }
    StandOn(Handle<EventStoragePage>());
    mpStorage = nullptr;
    mpCurrentPage = nullptr;
    mPageIndex = 0;
    mpEvent = nullptr;
}

// Steps to the next newer event. With listed pages holding 1 to 3 and 4 to 5 and a current page
// holding 6, the step after 3 raises mPageIndex to 1 and Advance lands on 4; after 5 it lands on
// 6, and after 6 the end is reached. At the end it does nothing.
EventStorage::EventIterator& EventStorage::EventIterator::operator++()
{
    if (!mpEvent)
        return *this;
    mpEvent = mpEvent->mpUp;
    if (!mpEvent)
    {
        // mpCurrentPage is set only while standing on the unfinished page, so it tells the two
        // cases apart.
        if (mpCurrentPage)
        {
            // The current page was the last one.
            StandOn(Handle<EventStoragePage>());
            mpStorage = nullptr;
            mpCurrentPage = nullptr;
            mPageIndex = 0;
        }
        else
        {
            ++mPageIndex;
            Advance();
        }
    }
    return *this;
}

// ---- descriptions ----

namespace
{
void DeletePage(void* pObj)
{
    delete static_cast<EventStoragePage*>(pObj);
}
void* NewPage()
{
    return new (std::nothrow) EventStoragePage();
}
void DeleteStorage(void* pObj)
{
    delete static_cast<EventStorage*>(pObj);
}
void* NewStorage()
{
    // Takes the active manager, or null when there is none; without one the storage saves with no
    // limit.
    return new (std::nothrow) EventStorage(EventLogFileManager::GetActive());
}

int32_t NothingToDo(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    // Reports success, so the operation it is registered for is answered without doing anything.
    return eMetaOp_Succeed;
}

constexpr MetaLifecycleTable kPageLifecycle = {&NewPage, &DeletePage, &Meta::EmptyRoutine, nullptr, &Meta::EmptyRoutine, nullptr};
constexpr MetaLifecycleTable kStorageLifecycle = {&NewStorage, &DeleteStorage, &Meta::EmptyRoutine, nullptr, &Meta::EmptyRoutine,
                                                  nullptr};
} // namespace

META_DESCRIBE(EventStoragePage)
{
    // Installed with the page's description, so an event serialized through the meta system takes
    // the same form as inside a page.
    GetMetaClassDescription<EventLoggerEvent>()->AddOperation(eMetaOpSerialize, &EventSerializeOperation);
    b.Name("EventStoragePage");
    b.Lifecycle(&kPageLifecycle);
    b.Extension("epage");
    b.Member("mVersion", &EventStoragePage::mVersion);
    b.Member("mSessionID", &EventStoragePage::mSessionID);
    // Only these members go through the default operation; the events themselves are carried by
    // EventStoragePage::Serialize.
    b.Member("mFlushedNameOnDisk", &EventStoragePage::mFlushedNameOnDisk);
    b.Operation(eMetaOpSave, &EventStoragePage::MetaOperation_Save);
    b.Operation(eMetaOp70, &EventStoragePage::MetaOperation_Copy);
    b.Operation(eMetaOp71, &EventStoragePage::MetaOperation_Delete);
    b.Operation(eMetaOpSerialize, &EventStoragePage::MetaOperation_Serialize);
}

META_DESCRIBE(EventStorage::PageEntry)
{
    b.Name("EventStorage::PageEntry");
    // Both fields are described, so the stored page list keeps each page's handle along with its
    // highest id.
    b.Member("mhPage", &EventStorage::PageEntry::mhPage);
    b.Member("mMaxEventID", &EventStorage::PageEntry::mMaxEventID);
}

META_DESCRIBE(EventStorage)
{
    b.Name("EventStorage");
    b.Lifecycle(&kStorageLifecycle);
    b.Extension("estore");
    b.Member("mVersion", &EventStorage::mVersion);
    b.Member("mSessionID", &EventStorage::mSessionID);
    b.Member("mPages", &EventStorage::mPages);
    b.Member("mName", &EventStorage::mName);
    // Stored so that numbering goes on after a reload and ids are not given out twice. The
    // reserved ids in mIdMap are not described, so they last only as long as the object.
    b.Member("mLastEventID", &EventStorage::mLastEventID);
    b.Member("mEventStoragePageSize", &EventStorage::mEventStoragePageSize);
    b.Operation(eMetaOpSave, &EventStorage::MetaOperation_Save);
    b.Operation(eMetaOp70, &EventStorage::MetaOperation_Copy);
    b.Operation(eMetaOp71, &EventStorage::MetaOperation_Delete);
    b.Operation(eMetaOpSerialize, &EventStorage::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &EventStorage::MetaOperation_SetName);
    b.Operation(eMetaOpRegisterEmbedded, &EventStorage::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOp54, &NothingToDo);
}
