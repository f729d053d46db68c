#pragma once
#include <cstdint>

#include "core/FastTempStack.h"
#include "core/String.h"

namespace Host
{
struct HostThread;
}

// Roles a thread plays, as kept in its context id.
enum ThreadContextId : int32_t
{
    eThreadContext_MainThread = 0,
    eThreadContext_RenderThread = 1,
    eThreadContext_Other = -1,
    eThreadContext_None = -3, // reported for a thread without a context
};

enum ThreadContextFlags : uint32_t
{
    eThreadContextFlag_MainThread = 0x1,
};

// The per-thread record every engine thread runs with: its role, a debug name, the
// thread-local value slots and the thread's fast temp stack.
struct ThreadContext
{
    static constexpr int kSlotCount = 512;
    static constexpr int kNameSize = 32;
    static constexpr int kExternalPoolSize = 32;

    int32_t mContextId = 0;
    uint32_t mContextFlags = 0;
    void* mSlots[kSlotCount] = {};
    char mName[kNameSize] = {};
    FastTempStack mTempStack;

    // Idempotent; also run lazily by the accessors, so the first thread to use them becomes
    // the main thread.
    static void InitializeMainThread();
    static void Shutdown();
    static bool IsInitialized();

    static ThreadContext* GetCurrent();
    static ThreadContext* GetMain();
    static int32_t GetCurrentId();
    static bool HasFlags(uint32_t mask);
    static const char* GetCurrentName();

    // Lends a pooled context to a thread the engine did not start. False when the thread has
    // a context already or the 32 pooled contexts are all in use.
    static bool AcquireForExternalThread();
    static void ReleaseExternal(ThreadContext* context);

    // Runs each registered slot destructor on its non-null value and clears that slot; slots
    // without a destructor keep their value.
    void ReleaseSlots();
    void SetName(const char* name);

    // Makes this the calling thread's context (thread-local storage and temp stack).
    void Install();
    static void Uninstall();

    // Temp stack of the context: made when the size is positive and none exists yet.
    void CreateTempStack(int32_t size);
    void ReleaseTempStack();
};

// Owns one thread-local value slot. Indices are handed out once per process and never
// reused; a registration past the 512th is refused (index -1: Get answers null, Set fails).
class ThreadLocalSlot
{
public:
    using Destructor = void (*)(void* value);
    explicit ThreadLocalSlot(Destructor destructor);

    int32_t GetIndex() const { return mIndex; }
    bool IsValid() const { return mIndex >= 0; }
    // The calling thread's value; null without a context or for a refused slot.
    void* Get() const;
    bool Set(void* value) const;

    static int32_t GetRegisteredCount();

private:
    int32_t mIndex = -1;
};

struct ThreadDescription
{
    String mName;
    void (*mEntry)(void* argument) = nullptr;
    void* mArgument = nullptr;
    int32_t mContextId = eThreadContext_Other;
    uint32_t mContextFlags = 0;
    int32_t mPlatformWordA = 0;
    int32_t mStackSize = 8192;
    int32_t mTempStackSize = 8192;
    int32_t mPlatformWordB = -1;
};

// An engine thread. The context it runs with lives inside the object; delete the object
// only after Join.
class Thread
{
public:
    static Thread* Create(const ThreadDescription& description);
    static bool IsMainThread();
    static void Sleep(uint32_t milliseconds);

    virtual ~Thread();
    virtual void Join() = 0;

    ThreadContext& GetContext() { return mContext; }
    const String& GetName() const { return mName; }
    const ThreadDescription& GetDescription() const { return mDescription; }

protected:
    explicit Thread(const ThreadDescription& description);
    static void RunOnThread(Thread* thread);

    ThreadContext mContext;
    String mName;
    ThreadDescription mDescription; // its name is left empty; mName holds it
};

// The desktop thread over the host thread layer.
class Thread_Win : public Thread
{
public:
    static Thread* Create(const ThreadDescription& description);
    static void Sleep(uint32_t milliseconds);

    ~Thread_Win() override;
    void Join() override;

    Host::HostThread* GetHandle() const { return mHandle; }
    uint32_t GetThreadId() const { return mThreadId; }

private:
    explicit Thread_Win(const ThreadDescription& description) : Thread(description) {}
    static void StartRoutine(void* argument);

    Host::HostThread* mHandle = nullptr;
    uint32_t mThreadId = 0;
};
