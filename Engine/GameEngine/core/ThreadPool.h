#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Semaphore.h"
#include "core/String.h"
#include "core/ThreadEvent.h"

class Thread;

// One function call queued on a pool.
struct ThreadPoolWorkItem
{
    ThreadPoolWorkItem* mPrev = nullptr;
    ThreadPoolWorkItem* mNext = nullptr;
    void (*mFunction)(void* argument) = nullptr;
    void* mArgument = nullptr;
};

// The locked store the pools share: finished work items are kept here and handed out again, so
// a busy pool stops going to the heap for every call. Made and destroyed by the engine life; while
// it does not exist items come from the heap and go back to it.
namespace ThreadPoolStore
{
inline constexpr int32_t kMaxKeptItems = 256;
void Create();
// Frees every kept item; items still queued go back to the heap when they finish.
void Destroy();
bool Exists();
int32_t GetKeptCount();
ThreadPoolWorkItem* TakeItem();
// False when the store does not exist or is full: the caller frees the item.
bool KeepItem(ThreadPoolWorkItem* item);
} // namespace ThreadPoolStore

// Items gathered by the caller and queued together.
struct ThreadPoolBatch
{
    int32_t mCount = 0;
    ThreadPoolWorkItem* mFront = nullptr;
    ThreadPoolWorkItem* mBack = nullptr;
};

// Plain work items run first in, first out on a few threads; for work that blocks (HTTP).
class ThreadPool
{
public:
    using Function = void (*)(void* argument);
    static constexpr int kMaxPools = 4;

    virtual ~ThreadPool() = default;
    virtual int32_t GetIdleThreadCount() = 0;
    virtual int32_t GetSetting() = 0;
    virtual int32_t GetThreadCount() = 0;
    virtual bool SetSetting(int32_t value) = 0;
    virtual bool SetThreadCount(int32_t count, uint32_t contextFlags) = 0;
    virtual void SetTempStackSize(int32_t bytes) = 0;
    virtual bool AddToBatch(ThreadPoolBatch& batch, Function function, void* argument) = 0;
    virtual bool QueueWorkItem(Function function, void* argument) = 0;
    virtual void QueueBatch(ThreadPoolBatch& batch) = 0;
    // Nested: the first pause parks every thread after its current item; the last resume
    // lets them go. Called from one controlling thread.
    virtual void Pause() = 0;
    virtual void Resume() = 0;

    // The default pool "HTTP" with two threads, in slot 0.
    static void CreateDefault();
    static void DestroyDefault();
    static ThreadPool* Get(int index);
};

class ThreadPool_Default : public ThreadPool
{
public:
    explicit ThreadPool_Default(const char* name);
    // Runs every queued item first, then stops the threads.
    ~ThreadPool_Default() override;

    int32_t GetIdleThreadCount() override;
    int32_t GetSetting() override { return mSetting; }
    int32_t GetThreadCount() override { return mThreadCountTarget; }
    bool SetSetting(int32_t value) override;
    bool SetThreadCount(int32_t count, uint32_t contextFlags) override;
    void SetTempStackSize(int32_t bytes) override { mTempStackSize = bytes; }
    bool AddToBatch(ThreadPoolBatch& batch, Function function, void* argument) override;
    bool QueueWorkItem(Function function, void* argument) override;
    void QueueBatch(ThreadPoolBatch& batch) override;
    void Pause() override;
    void Resume() override;

    const String& GetName() const { return mName; }
    int32_t GetPendingCount();
    int32_t GetStartedThreadCount() const { return static_cast<int32_t>(mThreads.size()); }
    Thread* GetThread(int32_t index) const { return mThreads[static_cast<size_t>(index)]; }

private:
    static void WorkerLoop(void* argument);
    static ThreadPoolWorkItem* NewItem(Function function, void* argument);
    static void FreeItem(ThreadPoolWorkItem* item);

    String mName;
    int32_t mSetting = 1;
    int32_t mThreadCountTarget = 1;
    int32_t mTempStackSize = 0;
    int32_t mPauseNesting = 0;
    std::atomic<bool> mShuttingDown{false};
    std::atomic<int32_t> mPauseCountdown{0};
    std::atomic<int32_t> mParked{0};
    std::atomic<int32_t> mParkTarget{0};
    std::atomic<int32_t> mBusy{0};
    std::vector<Thread*> mThreads;
    int32_t mPendingCount = 0;
    ThreadPoolWorkItem* mFront = nullptr;
    ThreadPoolWorkItem* mBack = nullptr;
    Semaphore mWake;
    ThreadEvent mPauseAck;
    ThreadEvent mResumeEvent;
    CriticalSection mLock;
};
