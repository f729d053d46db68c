#pragma once
// Copies archive container streams into the local cache folder "<DiskCache>/" chunk by chunk
// (read and write jobs, 512 KiB halves of one 1 MiB buffer), then hands the requester a stream
// on the local copy. Copies are driven from the main thread: urgent ones at once, one
// background copy per frame. Cached files are named from the source's key and size, so a later
// run finds and uses them; room is made by deleting the largest cached files nobody uses.
#include <atomic>
#include <cstdint>
#include <list>

#include "core/Job.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Symbol.h"

class DataStream;
class ResourceConcreteLocation;

// Who asked for a copy: the container stream's shared state. It takes a stream on the local
// copy (true when it accepted it) and goes back to its source when the copy is cancelled.
class DiskCacheRequester
{
public:
    virtual ~DiskCacheRequester() = default;
    virtual bool AcceptCachedStream(const Ptr<DataStream>& stream) = 0;
    virtual void RestoreSourceStream() = 0;
};

// What the cache asks the platform; null routines give the not-available answers.
struct DiskCachePlatform
{
    uint64_t (*GetFreeDiskSpace)() = nullptr; // 0 when the platform gives no figure
    void (*CommitStorage)() = nullptr;
    void (*Sleep)(uint32_t milliseconds) = nullptr;
};

class DiskCache
{
public:
    static constexpr uint32_t kChunkSize = 524288;
    static constexpr uint32_t kBufferSize = 2 * kChunkSize;

    struct FileRecord
    {
        Symbol mName;
        String mText;
        uint64_t mSize = 0;
    };

    struct Entry
    {
        DiskCacheRequester* mpRequester = nullptr;
        uint64_t mKey = 0;
        Ptr<DataStream> mpSource;
        bool mbUrgent = false;
        int32_t mState = 0; // 0 idle or ended without a copy, 1 copying, 2 done
        String mName;
        String mTempName;
        uint64_t mSize = 0;
        uint64_t mWriteOffset = 0;
        uint32_t mHalf = 0;
        uint8_t* mpBuffer = nullptr;
        JobHandle mReadJob;
        JobHandle mWriteJob;
        Ptr<DataStream> mpWriteStream;
        std::atomic<int32_t> mOutstanding{0};
        std::atomic<int32_t> mFailedJobs{0};
        int32_t mPolls = 0;
        int32_t mBusyPolls = 0;
    };

    static void Create();
    static void ReleaseLocation();
    static void Destroy();
    static DiskCache* Get();

    static void SetPlatform(const DiskCachePlatform& platform);

    // Always true: the copy is queued.
    bool Request(DiskCacheRequester* pRequester, uint64_t key, const Ptr<DataStream>& source, bool urgent);
    bool IsQueued(DiskCacheRequester* pRequester);
    // Queued or being copied.
    bool IsPending(DiskCacheRequester* pRequester);
    bool Prioritise(DiskCacheRequester* pRequester);
    void Cancel(DiskCacheRequester* pRequester);
    void Update();
    bool MakeRoom(uint64_t bytes);

    // The cache file name of a source: "%llx_%lld" of its key and size.
    static String MakeName(uint64_t key, uint64_t size);

    // State for diagnostics and tests.
    uint64_t GetTotalSize() const { return mTotalSize; }
    int32_t GetFailedEntries() const { return mFailedEntries; }
    const std::list<FileRecord>& GetCachedFiles() const { return mCached; }
    const std::list<FileRecord>& GetInUseFiles() const { return mInUse; }
    // The requester's entry wherever it is; null when none.
    const Entry* FindEntry(DiskCacheRequester* pRequester) const;
    bool HasLocation() const { return mpLocation.Get() != nullptr; }

private:
    DiskCache() = default;
    ~DiskCache();

    bool FirstUpdate();
    bool StartEntry(Entry* pEntry);
    bool PollEntry(Entry* pEntry);
    void ReleaseJobs(Entry* pEntry);
    bool HandOver(Entry* pEntry);
    bool StartRead(Entry* pEntry, uint64_t offset, uint32_t half);
    void Watch(Entry* pEntry, const JobHandle& job);
    void DestroyEntry(Entry* pEntry);
    void RecordRemoved(std::list<FileRecord>& list, const String& name);

    Ptr<ResourceConcreteLocation> mpLocation;
    Entry* mpActive = nullptr;
    std::list<FileRecord> mCached;
    std::list<FileRecord> mInUse;
    std::list<Entry*> mUrgent;
    std::list<Entry*> mBackground;
    std::list<Entry*> mFinished;
    uint64_t mTotalSize = 0;
    int32_t mFailedEntries = 0;
};

// The container streams' way into the cache (resources/DiskCacheContainerRequests.cpp): Create
// installs it and Destroy removes it, cancelling what containers still have registered.
// Containers that stop caching off the main thread are cancelled by the next Update.
void InstallContainerDiskCacheHooks();
void RemoveContainerDiskCacheHooks();
void RunDeferredContainerCancels();
