#pragma once
// Paged event storage: a small header resource (".estore") that lists the pages already written
// (".epage" resources) and holds the page being filled. Events are renumbered with the storage's
// own ids and link to their parents through a stored "EventParentID".
#include <atomic>
#include <cstdint>
#include <map>

#include "core/CriticalSection.h"
#include "core/LinearHeap.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/EventLoggerEvent.h"
#include "resources/Handle.h"

class EventLogFileManager;
class EventLogFilter;
class EventStorage;
class HandleObjectInfo;
class MetaStream;
struct PendingObjectSave;

class EventStoragePage
{
public:
    static constexpr int32_t kDefaultPageSize = 8192;
    static constexpr int32_t kBucketCount = 10007;
    // Full once the heap holds this many pages and the current one has less than kFullFreeBytes.
    static constexpr int32_t kFullHeapPages = 4;
    static constexpr size_t kFullFreeBytes = 2048;

    EventStoragePage();
    explicit EventStoragePage(int32_t pageSize);
    ~EventStoragePage();
    EventStoragePage(const EventStoragePage&) = delete;
    EventStoragePage& operator=(const EventStoragePage&) = delete;

    // A filtered, renumbered copy of a closed logger event; null when the filter keeps none of
    // its keys or the heap is out.
    EventLoggerEvent* AddEvent(EventStorage& storage, const EventLogFilter& filter, const EventLoggerEvent& event);
    bool CopyFrom(const EventStoragePage& source);
    EventLoggerEvent* FindEvent(uint32_t id) const;
    void RemoveEvent(EventLoggerEvent* pEvent);
    bool IsFull() const;
    void FreeOldestEvents(bool all);
    int32_t GetApproxSizeOnDisk();

    int32_t GetEventCount() const { return mEventCount; }
    // Oldest first; follow mpUp.
    EventLoggerEvent* GetFirstEvent() const { return mpFirst; }
    bool FinishPendingSave();
    void SetFileManager(EventLogFileManager* pManager) { mpFileManager = pManager; }

    int32_t Serialize(MetaStream& stream);

    static int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mVersion = 0;
    uint64_t mSessionID = 0;
    String mFlushedNameOnDisk;

    std::atomic<int32_t> mRefCount{0};

private:
    struct ChainLink
    {
        ChainLink* mpNext;
        EventLoggerEvent* mpEvent;
    };

    EventLoggerEvent* NewEvent();
    bool Enter(EventLoggerEvent* pEvent);

    int32_t mEventCount = 0;
    EventLoggerEvent* mpFirst = nullptr;
    EventLoggerEvent* mpLast = nullptr;
    ChainLink** mpTable = nullptr;
    LinearHeap mHeap;
    PendingObjectSave* mpPendingSave = nullptr;
    EventLogFileManager* mpFileManager = nullptr;
};

// Counted by Ptr; the owner (storage or object cache) deletes.
inline void PtrAdjustRefCount(EventStoragePage* pPage, int delta)
{
    pPage->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
}

class EventStorage
{
public:
    struct PageEntry
    {
        Handle<EventStoragePage> mhPage;
        uint32_t mMaxEventID = 0;
    };

    // A forward walk over every stored event: written pages in order, then the current page.
    class EventIterator
    {
    public:
        EventIterator() = default;
        explicit EventIterator(EventStorage* pStorage);
        EventIterator(const EventIterator& other);
        EventIterator& operator=(const EventIterator& other);
        ~EventIterator();

        EventLoggerEvent* GetEvent() const { return mpEvent; }
        bool IsEnd() const { return mpEvent == nullptr; }
        EventIterator& operator++();
        friend bool operator==(const EventIterator& a, const EventIterator& b)
        {
            return a.mpStorage.Get() == b.mpStorage.Get() && a.mPageIndex == b.mPageIndex && a.mpEvent == b.mpEvent;
        }

    private:
        void Advance();
        void StandOn(const Handle<EventStoragePage>& page);

        Ptr<EventStorage> mpStorage;
        int32_t mPageIndex = 0;
        Handle<EventStoragePage> mhPage;
        Ptr<EventStoragePage> mpCurrentPage;
        EventLoggerEvent* mpEvent = nullptr;
    };

    explicit EventStorage(EventLogFileManager* pManager = nullptr);
    ~EventStorage();
    EventStorage(const EventStorage&) = delete;
    EventStorage& operator=(const EventStorage&) = delete;

    void SetPageSize(int32_t size) { mEventStoragePageSize = size; }
    void AddEvent(const EventLogFilter& filter, const EventLoggerEvent& event);
    void ForgetEventID(const EventLoggerEvent& event);
    void FlushPage();
    Ptr<EventStoragePage> GetCurrentPage();
    int32_t GetApproxSizeOnDisk();
    void DeleteEvents(uint32_t first, uint32_t end);
    EventIterator Begin() { return EventIterator(this); }

    uint32_t GetStorageEventID(const EventLoggerEvent& event);
    uint32_t ReserveStorageEventID(const EventLoggerEvent& event);
    // Pages are a few kilobytes and the page heap takes its size at its word: a size read from a
    // damaged store (up to 2 GB) is bounded, and one below 1 means the default.
    static constexpr int32_t kMaxPageSize = 1 << 20;
    int32_t GetPageSizeOrDefault() const
    {
        if (mEventStoragePageSize <= 0)
            return EventStoragePage::kDefaultPageSize;
        return mEventStoragePageSize < kMaxPageSize ? mEventStoragePageSize : kMaxPageSize;
    }
    HandleObjectInfo* GetHandleObjectInfo() const { return mpHandleObjectInfo; }
    void SetFileManager(EventLogFileManager* pManager) { mpFileManager = pManager; }
    bool FinishPendingSave();

    int32_t Serialize(MetaStream& stream);

    static int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mVersion = 0;
    uint64_t mSessionID = 0;
    DCArray<PageEntry> mPages;
    String mName;
    uint32_t mLastEventID = 0;
    int32_t mEventStoragePageSize = 0;

    std::atomic<int32_t> mRefCount{0};

private:
    friend class EventIterator;

    std::map<uint32_t, uint32_t> mIdMap;
    CriticalSection mLock;
    HandleObjectInfo* mpHandleObjectInfo = nullptr;
    Ptr<EventStoragePage> mpCurrentPage;
    PendingObjectSave* mpPendingSave = nullptr;
    EventLogFileManager* mpFileManager = nullptr;
};

inline void PtrAdjustRefCount(EventStorage* pStorage, int delta)
{
    pStorage->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
}

// Page resource name of a storage name: "<base>_Page<n>.epage".
String MakeEventPageName(const String& storageName, uint32_t maxEventID);

META_DESCRIBED(EventStoragePage);
META_DESCRIBED(EventStorage);
META_DESCRIBED(EventStorage::PageEntry);
