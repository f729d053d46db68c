#pragma once
// Reads and deserialises resources on the job workers so preloading never stalls the frame.
// Serialise (74) runs on a worker; SerializeFinish (75) and the attachment to the record run on
// the main thread in Update, smallest key (the game time the object is wanted) first. A
// resource that a deserialising object refers to is queued as a dependency of its parent, 1 ms
// earlier, and the parent completes only after all its dependencies.
#include <cstdint>
#include <vector>

#include "meta/MetaFwd.h"

class HandleBase;
class HandleObjectInfo;
class MetaStream;
class ResourceAddress;
struct AsyncLoadInfo;

class AsyncLoadQueue
{
public:
    // How a wait pauses between tries.
    enum Backoff : int32_t
    {
        eBackoff_Pause = 0,
        eBackoff_Yield = 1,
        eBackoff_Sleep0 = 2,
        eBackoff_Sleep1 = 3,
    };
    static Backoff BackoffFor(int32_t tries);

    // A new request's read job result.
    enum Result : int32_t
    {
        eResult_Failed = 0,
        eResult_Read = 1,
        eResult_Deferred = 3,
    };

    static void Create();
    // Waits for every read in flight, drops what completed, releases waiters, frees the queue.
    static void Destroy();
    static bool Exists();

    // Any thread. False when the record cannot be loaded in the background.
    static bool Enqueue(AsyncLoadInfo* pParent, HandleObjectInfo* pInfo, int32_t priority, float key, float deadline,
                        int32_t batchOffset, void* pRequester);
    static bool QueueHandle(HandleObjectInfo* pInfo, int32_t priority, float delay, float deadlineOffset,
                            int32_t batchOffset);
    // Off the main thread while a stream is read: the record becomes a dependency of the
    // request reading that stream (none when the stream is not one of ours).
    static bool QueueDependency(MetaStream* pRequesting, HandleObjectInfo* pInfo);
    // A preload package entry: finds or creates the record, remembers its handle in the owner's
    // array and queues it at time base + start offset. Types never loaded in the background go
    // to the sound hook (when set and not no-sound).
    static void Preload(std::vector<HandleBase>& preloaded, float timeBase, void* pRequester,
                        const ResourceAddress& address, MetaClassDescription* pType, int32_t priority,
                        float startOffset, float duration, int32_t batchOffset, bool noSound);

    // Main thread.
    static void Update();
    static void WaitFor(HandleObjectInfo* pInfo);
    static void WaitForAll(const std::vector<HandleBase>& handles);
    static bool HasPendingAsyncLoad(const HandleObjectInfo* pInfo);

    // Seams for tests and benchmarks: the sleep the waits and the drain use, the sound
    // system's preload and wait, and extra job flags for the read jobs (the global-limit flag
    // caps the reads at the scheduler's global limit).
    using SleepFn = void (*)(uint32_t milliseconds);
    static void SetSleepFunction(SleepFn fn);
    using SoundPreloadFn = void (*)(const ResourceAddress& address, MetaClassDescription* pType, int32_t batch,
                                    float start, float deadline);
    using SoundWaitFn = void (*)();
    static void SetSoundHooks(SoundPreloadFn preload, SoundWaitFn wait);
    static void SetExtraJobFlags(uint32_t flags);

    // Counts for tests.
    static int32_t GetInFlightCount();
    static int32_t GetCompletedCount();
    // The key and priority of a record's request; false when it has none.
    static bool GetRequestKey(const HandleObjectInfo* pInfo, float& key, int32_t& priority);

    struct State;
};
