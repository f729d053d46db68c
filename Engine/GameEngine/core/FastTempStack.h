#pragma once
#include <cstddef>
#include <cstdint>

// A thread's bump stack for short-lived scratch memory. Nothing is freed one by one: callers save
// the mark before a burst of allocations and roll back to it after. The record lives in the
// thread's context; each thread uses only its own, so there is no locking.
// The static operations work on the calling thread's record and answer null or 0 when the thread
// has none.
class FastTempStack
{
public:
    static constexpr int32_t kMainStackSize = 4 * 1024 * 1024;
    static constexpr size_t kBufferAlignment = 32;

    // The record; all zero when the context is set up.
    char* mpBase = nullptr;
    int32_t mSize = 0;
    int32_t mMark = 0;
    bool mBorrowed = false;
    int32_t mCounters[2] = {0, 0};

    // Operations on this record.
    bool InitBuffer(int32_t size);
    void ReleaseBuffer();
    void* Push(size_t size, size_t alignment);
    int32_t FreeBytes() const { return mpBase && !mBorrowed ? mSize - mMark : 0; }

    // The calling thread's stack (all take effect only when the thread has a record).
    // Makes the stack when the thread has none and size > 0: a 32-aligned heap block.
    static void Create(int32_t size);
    static void CreateMain() { Create(kMainStackSize); }
    // Frees the stack and clears the record.
    static void Destroy();
    static void Release() { Destroy(); }
    // Null without a stack, while borrowed, or when the aligned request does not fit.
    static void* Allocate(size_t size, size_t alignment = 16);
    static int32_t GetMark();
    static void FreeToMark(int32_t mark);
    static int32_t GetFreeBytes();
    // Hands the whole free rest to one caller until Return.
    static void* Borrow();
    static void Return();
    static void* LockTop() { return Borrow(); }
    static void Unlock() { Return(); }
    static bool IsBorrowed();
    static bool HasStack();
    static void* GetTop();
    // Two scratch counters: add to one, or read it back and reset it.
    static void AddToCounter(int index, int32_t value);
    static int32_t TakeCounter(int index);
};

// The calling thread's record, null when the thread has none. The thread's context installs it
// when the thread starts and clears it when the thread ends.
FastTempStack* GetThreadFastTempStack();
void SetThreadFastTempStack(FastTempStack* stack);

// Restores the calling thread's mark when it leaves scope.
class FastTempScope
{
public:
    FastTempScope();
    ~FastTempScope();
    FastTempScope(const FastTempScope&) = delete;
    FastTempScope& operator=(const FastTempScope&) = delete;

    static void* Allocate(size_t size, size_t alignment = 16) { return FastTempStack::Allocate(size, alignment); }

private:
    FastTempStack* mpStack;
    int32_t mMark;
};
