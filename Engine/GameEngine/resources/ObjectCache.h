#pragma once
// The one policy object that decides which loaded resource objects stay in memory: table access
// by address, unload and release of single entries, embedded objects, and the sweeps that
// unload what nobody uses.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "resources/Handle.h"
#include "streams/ResourceAddress.h"

class HandleObjectInfo;
class MetaClassDescription;
class ObjectCache;

// What the cache reads of the world outside it. Every figure can be replaced, so tests and tools
// run the policy against a budget and a clock of their own; a null routine keeps the default.
struct ObjectCacheEnvironment
{
    uint64_t (*GetHeapUse)() = nullptr;    // default: the engine heap's total
    uint64_t (*GetHeapBudget)() = nullptr; // default: the engine heap's budget
    double (*GetSeconds)() = nullptr;      // default: the performance counter in seconds
    float (*GetTotalGameTime)() = nullptr; // default: the frame clock's total game time
    int32_t (*GetLowMemoryWarnings)() = nullptr; // this frame's; default 0
    int32_t (*GetRecentWarnings)() = nullptr;    // default 0
    void (*CollectGarbage)() = nullptr;          // a full script collection; default nothing
    void (*ReleaseFreeBlocks)() = nullptr;       // pools and buffer caches give back empty blocks
    void (*PauseWorkers)(bool pause) = nullptr;  // default: job-scheduler queue 1
    // Render bytes an object holds (meta operation 77 is asked when this is null).
    uint64_t (*GetRenderBytes)(HandleObjectInfo* pInfo) = nullptr;
    // Render memory in use and its budget; without a render device both read 0.
    uint64_t (*GetRenderUse)() = nullptr;
    uint64_t (*GetRenderBudget)() = nullptr;
    // The renderer's dynamic draw buffers give back up to the byte count; default nothing.
    void (*ReleaseDrawBuffers)(uint64_t bytes) = nullptr;
    // The end of a full flush: render resources nobody holds go; default nothing.
    void (*ReleaseUnusedRenderResources)() = nullptr;
    // A deleted resource's object loses the script object that stands for it; default nothing.
    void (*DetachScriptObject)(const void* pObject) = nullptr;
    // The script object that stands for a deleted resource's record lets go of the record (its
    // table stays, standing for nothing); default nothing.
    void (*ReleaseEntryScriptObject)(const void* pInfo) = nullptr;
};

// A weak target that request records point at: its elapsed seconds are the current time of a
// request. A request whose timer is gone counts as having no times.
struct PreloadTimer
{
    float mElapsed = 0.0f;
    std::atomic<float> mPublished{0.0f};
};

// A ring of up to 1024 records that are candidates for unloading, kept roughly in eviction
// order by sorts spread over many frames, refilled by a resumable walk of the handle table.
class ObjectCacheEvictionQueue
{
public:
    static constexpr int32_t kCapacity = 1024;
    static constexpr int32_t kTrimAt = 896;
    static constexpr int32_t kTrimCount = 32;
    static constexpr int32_t kWalkBudget = 32;

    enum Mode : int32_t
    {
        eMode_NonRender = 0,
        eMode_Render = 1,
        eMode_All = 2,
    };

    ObjectCacheEvictionQueue(ObjectCache& cache, float factor, int32_t mode);
    ~ObjectCacheEvictionQueue();
    ObjectCacheEvictionQueue(const ObjectCacheEvictionQueue&) = delete;
    ObjectCacheEvictionQueue& operator=(const ObjectCacheEvictionQueue&) = delete;

    // One step: trim or refill, the two partial sorts, then at most 32 evictions (8 unloads).
    // Returns the number unloaded.
    int32_t Update();
    void Clear();
    // Appends a record at the back (the queue takes a reference and marks it queued).
    bool Append(HandleObjectInfo* pInfo);

    int32_t GetCount() const { return mCount; }
    HandleObjectInfo* At(int32_t position) const { return mRing[(mFront + position) % kCapacity]; }

    float mFactor;
    int32_t mMode;
    bool mbAggressive = false;
    int32_t mStridePhase = 0;
    int32_t mWindowStart = 0;
    int32_t mWalkBudget = 0;
    int32_t mCursorStripe = 0;
    uint64_t mCursorName = 0;

private:
    friend struct EvictionWalk;
    HandleObjectInfo* PopFront();
    HandleObjectInfo* PopBack();
    // Sorts the entries at first, first + step, ... (count of them) into eviction order.
    void SortPositions(int32_t first, int32_t step, int32_t count);
    bool UnderPressure();

    ObjectCache& mCache;
    HandleObjectInfo* mRing[kCapacity] = {};
    int32_t mFront = 0;
    int32_t mCount = 0;
};

class ObjectCache
{
public:
    ObjectCache();
    ~ObjectCache();
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    // The process-wide instance, null outside engine initialise and shutdown.
    static ObjectCache* Get();

    HandleBase FindHandle(const ResourceAddress& address);
    HandleBase FindOrCreateHandle(const ResourceAddress& address, MetaClassDescription* pType);
    HandleBase AddObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType);
    bool HasHandleObjectInfo(const ResourceAddress& address);
    bool RenameEntry(const ResourceAddress& address, const Symbol& newName);
    HandleBase FindHandleForObject(const void* pObject);
    // The text parsed as an address; the type comes from the extension of its resource name,
    // none gives the empty handle.
    HandleBase GetHandleForName(const String& name);

    bool UnloadHandle(const HandleBase& handle);
    bool UnloadEntry(HandleObjectInfo* pInfo);
    bool ReleaseHandle(HandleBase& handle);
    void RemoveEntry(HandleObjectInfo* pInfo);
    static bool IsUnreferenced(const HandleObjectInfo* pInfo);

    HandleBase RegisterEmbeddedObject(const ResourceAddress& address, void* pObject, MetaClassDescription* pType);
    void UnregisterEmbeddedObject(const ResourceAddress& address);
    void ReleaseEmbeddedEntry(HandleObjectInfo* pInfo);

    bool DeleteResource(HandleBase& handle);
    // Copies the resource to the destination address: an in-memory entry for a "krcache"
    // destination, else through the type's copy operation (70).
    bool CopyResource(const HandleBase& source, const ResourceAddress& destination);

    int32_t FlushUnused();
    int32_t UnloadUnusedOfType(MetaClassDescription* pType);
    int32_t UnloadUnusedInLocation(const ResourceAddress& locationAddress);
    void PurgeStale(int32_t frames, bool byBatch);
    void ReleaseAllPins();
    void RetryFailedLoads();
    void LocateAll();

    // Per frame: advances the preload timer by the frame time (times the time scale) and runs
    // one step of the eviction queue.
    void Update(float scaledFrameTime = 0.0f);
    void CheckMemoryEachFrame() { UpdateMemoryPressure(0); }
    // The memory-pressure check; extra raises the pressure (every engine caller passes 0).
    void UpdateMemoryPressure(int32_t extra);
    // Time-boxed (about 0.05 s) reclaim through the queue; true when more than bytes are free.
    bool ReclaimWithQueue(float factor, uint64_t bytes);
    // Hard reclaim of the byte count, least recently used first; true when use ends below target.
    bool ReclaimHeap(uint64_t bytes, int32_t category, bool aggressive);
    bool ReclaimRender(uint64_t bytes, bool aggressive);
    uint64_t GetHeapFree();
    uint64_t GetHeapUse();
    uint64_t GetHeapBudget();
    // Render budget minus render use, 0 when use exceeds it (always 0 without a render budget).
    uint64_t GetRenderFree();
    uint64_t GetRenderUse();
    uint64_t GetRenderBudget();

    static void SetEnvironment(const ObjectCacheEnvironment& environment);
    static const ObjectCacheEnvironment& GetEnvironment();

    // The eviction order: true when a goes nearer the front (is unloaded sooner) than b.
    bool EvictsBefore(const HandleObjectInfo* a, const HandleObjectInfo* b);

    ObjectCacheEvictionQueue& GetEvictionQueue() { return mQueue; }
    PreloadTimer& GetPreloadTimer() { return mPreloadTimer; }
    // True when the record's request timer is alive.
    bool HasRequestTimer(const HandleObjectInfo* pInfo) const;

    // The default of meta operation 71 (delete a resource at its location).
    static int32_t MetaOperation_Operation71(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mLastWarningFrame = -1;

private:
    PreloadTimer mPreloadTimer;
    ObjectCacheEvictionQueue mQueue;
    // The opening of a stale purge: a full script collection, then the pools give back their
    // empty blocks while the workers that use them wait.
    void CollectAndReleaseFreeBlocks();

    bool mbInPressureCheck = false;
    bool mbPressureChecked = false;
    double mLastHeapCheck = 0.0;
};

// The request of meta operation 71.
struct ResourceDeleteRequest
{
    HandleObjectInfo* mpInfo = nullptr;
    Symbol mName;
    LocationRef mLocation;
};

// The request of meta operation 70.
struct ResourceCopyRequest
{
    HandleObjectInfo* mpSource = nullptr;
    void* mpObject = nullptr; // the object the copy produced; the cache takes it over
    Symbol mSourceName;
    String mDestName;
    LocationRef mSourceLocation;
    LocationRef mDestLocation;
};

// How the cache asks a location to delete a name; installed by the location layer.
using ResourceDeleteHook = bool (*)(ResourceConcreteLocation* pLocation, const Symbol& name);
void SetResourceDeleteHook(ResourceDeleteHook hook);
