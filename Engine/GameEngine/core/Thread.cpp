/*
 * Gives threads a context record, reached through one thread-local storage index, and starts
 * engine threads that carry such a record inside their own object. The main context and a pool for
 * threads started elsewhere live in one process-wide state, set up on first use. A started thread
 * installs its context, runs its entry, releases its slots and temp stack, then uninstalls. Slot
 * values sit in each context while their destructors sit in one shared table, both indexed by the
 * slot number. mInitLock guards set-up and shutdown, mPoolLock the two pool lists.
 */
#include "core/Thread.h"

#include <atomic>
#include <cstring>

#include "Host/os/HostThread.h"
#include "core/Console.h"
#include "core/CriticalSection.h"
#include "core/MemoryPool.h"

namespace
{
struct ContextState
{
    ThreadContext mMain;
    CriticalSection mPoolLock;
    ThreadContext mPool[ThreadContext::kExternalPoolSize];
    // Links the pool entries by index into two lists, one free and one used, with -1 as the end.
    // While the state is initialized each entry is in exactly one of them.
    int32_t mNext[ThreadContext::kExternalPoolSize];
    int32_t mFreeHead = 0;
    int32_t mUsedHead = -1;
    uint32_t mMainThreadId = 0;
    uint32_t mTlsIndex = Host::kTlsOutOfIndexes;
    std::atomic<bool> mInitialized{false};
    CriticalSection mInitLock;
};

ContextState& ThreadState()
{
    static ContextState* sState = new ContextState; // lives for the process: threads may outlive statics
    return *sState;
}

ThreadLocalSlot::Destructor sSlotDestructors[ThreadContext::kSlotCount];
std::atomic<int32_t> sSlotCount{0};

void EnsureInitialized()
{
    // The acquire load pairs with the release store that ends set-up: a thread that sees true also
    // sees the finished storage index and lists.
    if (!ThreadState().mInitialized.load(std::memory_order_acquire))
        ThreadContext::InitializeMainThread();
}
} // namespace

void ThreadContext::InitializeMainThread()
{
    ContextState& s = ThreadState();
    ScopedCriticalSection init(s.mInitLock);
    // Tested again under the lock, since two threads can both find the flag false; the second must
    // not reset the first one's work.
    if (s.mInitialized.load(std::memory_order_relaxed))
        return;
    std::memset(s.mMain.mSlots, 0, sizeof(s.mMain.mSlots));
    s.mMain.mTempStack = FastTempStack();
    s.mTlsIndex = Host::TlsAlloc();
    Host::TlsSetValue(s.mTlsIndex, &s.mMain);
    // The debugger name of the main thread is not given to the system: on this host the
    // main thread's name is the process name.
    s.mMain.mContextFlags = eThreadContextFlag_MainThread;
    s.mMain.mContextId = eThreadContext_MainThread;
    s.mMain.SetName("MainThread");
    for (int i = 0; i < kExternalPoolSize; ++i)
        s.mNext[i] = i + 1 < kExternalPoolSize ? i + 1 : -1;
    s.mFreeHead = 0;
    s.mUsedHead = -1;
    s.mMainThreadId = Host::GetCurrentThreadId();
    // Needs the storage index allocated above, and also makes the main context's temp stack the
    // current one for this thread.
    s.mMain.Install();
    s.mInitialized.store(true, std::memory_order_release);
}

void ThreadContext::Shutdown()
{
    ContextState& s = ThreadState();
    ScopedCriticalSection init(s.mInitLock);
    if (!s.mInitialized.load(std::memory_order_relaxed))
        return;
    s.mMain.ReleaseSlots();
    s.mMain.ReleaseTempStack();
    {
        ScopedCriticalSection lock(s.mPoolLock);
        // The destructors for pooled contexts run here on the thread that calls Shutdown, not on
        // the threads that borrowed them.
        for (int32_t i = s.mUsedHead; i >= 0; i = s.mNext[i])
            s.mPool[i].ReleaseSlots();
        s.mFreeHead = -1;
        s.mUsedHead = -1;
    }
    // Shutdown may run on a thread with another context, which is then left installed. Uninstall
    // writes through the storage index, so it has to come before TlsFree.
    if (Host::TlsGetValue(s.mTlsIndex) == &s.mMain)
        Uninstall();
    Host::TlsFree(s.mTlsIndex);
    s.mTlsIndex = Host::kTlsOutOfIndexes;
    s.mInitialized.store(false, std::memory_order_release);
}

bool ThreadContext::IsInitialized()
{
    return ThreadState().mInitialized.load(std::memory_order_acquire);
}

ThreadContext* ThreadContext::GetCurrent()
{
    EnsureInitialized();
    return static_cast<ThreadContext*>(Host::TlsGetValue(ThreadState().mTlsIndex));
}

ThreadContext* ThreadContext::GetMain()
{
    EnsureInitialized();
    return &ThreadState().mMain;
}

int32_t ThreadContext::GetCurrentId()
{
    ThreadContext* c = GetCurrent();
    return c ? c->mContextId : static_cast<int32_t>(eThreadContext_None);
}

bool ThreadContext::HasFlags(uint32_t mask)
{
    ThreadContext* c = GetCurrent();
    return c && (c->mContextFlags & mask) != 0;
}

const char* ThreadContext::GetCurrentName()
{
    ThreadContext* c = GetCurrent();
    return c ? c->mName : "ExternalThread";
}

bool ThreadContext::AcquireForExternalThread()
{
    // GetCurrent also runs the lazy set-up, so if this is the first use of contexts, the caller
    // becomes the main thread and gets false.
    if (GetCurrent())
        return false;
    ContextState& s = ThreadState();
    ThreadContext* c = nullptr;
    {
        ScopedCriticalSection lock(s.mPoolLock);
        if (s.mFreeHead < 0)
            return false;
        // Moves the entry from the head of the free list to the head of the used list.
        int32_t i = s.mFreeHead;
        s.mFreeHead = s.mNext[i];
        s.mNext[i] = s.mUsedHead;
        s.mUsedHead = i;
        c = &s.mPool[i];
        *c = ThreadContext();
    }
    // Can run outside the lock because the entry is already off the free list and no other thread
    // can be given it.
    c->Install();
    return true;
}

void ThreadContext::ReleaseExternal(ThreadContext* context)
{
    if (!context)
        return;
    EnsureInitialized();
    ContextState& s = ThreadState();
    bool released = false;
    {
        ScopedCriticalSection lock(s.mPoolLock);
        int32_t prev = -1;
        // prev trails i so the entry can be unlinked: with used entries 2, 1, 0, releasing 1 sets
        // mNext[2] to 0. A context not in the used list, such as the main one or one already
        // released, is left untouched.
        for (int32_t i = s.mUsedHead; i >= 0; prev = i, i = s.mNext[i])
        {
            if (&s.mPool[i] != context)
                continue;
            if (prev < 0)
                s.mUsedHead = s.mNext[i];
            else
                s.mNext[prev] = s.mNext[i];
            // Slots and temp stack go before the reset, which would overwrite the pointers to
            // them, and before the entry returns to the free list, where another thread could take
            // it.
            context->ReleaseSlots();
            context->ReleaseTempStack();
            *context = ThreadContext();
            s.mNext[i] = s.mFreeHead;
            s.mFreeHead = i;
            released = true;
            break;
        }
    }
    // A thread may release a context that is not its own; its own installed context then stays.
    if (released && Host::TlsGetValue(s.mTlsIndex) == context)
        Uninstall();
}

void ThreadContext::ReleaseSlots()
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        if (mSlots[i] && sSlotDestructors[i])
        {
            sSlotDestructors[i](mSlots[i]);
            mSlots[i] = nullptr;
        }
    }
}

void ThreadContext::SetName(const char* name)
{
    std::memset(mName, 0, sizeof(mName));
    // At most 31 characters are copied, so the last byte keeps the zero from memset and longer
    // names are cut.
    if (name)
        std::strncpy(mName, name, kNameSize - 1);
}

void ThreadContext::Install()
{
    Host::TlsSetValue(ThreadState().mTlsIndex, this);
    // The thread now points into this object, so the context must stay alive until it is
    // uninstalled or replaced.
    SetThreadFastTempStack(&mTempStack);
}

void ThreadContext::Uninstall()
{
    Host::TlsSetValue(ThreadState().mTlsIndex, nullptr);
    SetThreadFastTempStack(nullptr);
}

void ThreadContext::CreateTempStack(int32_t size)
{
    if (size > 0 && !mTempStack.mpBase)
        mTempStack.InitBuffer(size);
}

void ThreadContext::ReleaseTempStack()
{
    mTempStack.ReleaseBuffer();
}

ThreadLocalSlot::ThreadLocalSlot(Destructor destructor)
{
    int32_t index = sSlotCount.load(std::memory_order_relaxed);
    // A failed exchange reloads index, so the limit is tested on each attempt and the count never
    // passes kSlotCount. Success makes the index this slot's alone, and its table entry can be
    // written without a lock.
    do
    {
        if (index >= ThreadContext::kSlotCount)
        {
            ConsoleLogf(3, "Thread", "Thread-local slot refused: all %d slots are taken\n", ThreadContext::kSlotCount);
            return;
        }
    } while (!sSlotCount.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel));
    sSlotDestructors[index] = destructor;
    mIndex = index;
}

void* ThreadLocalSlot::Get() const
{
    if (mIndex < 0)
        return nullptr;
    ThreadContext* c = ThreadContext::GetCurrent();
    return c ? c->mSlots[mIndex] : nullptr;
}

bool ThreadLocalSlot::Set(void* value) const
{
    if (mIndex < 0)
        return false;
    ThreadContext* c = ThreadContext::GetCurrent();
    if (!c)
        return false;
    c->mSlots[mIndex] = value;
    return true;
}

int32_t ThreadLocalSlot::GetRegisteredCount()
{
    return sSlotCount.load(std::memory_order_acquire);
}

Thread::Thread(const ThreadDescription& description) : mName(description.mName), mDescription(description)
{
    mDescription.mName.clear();
}

Thread::~Thread() = default;

Thread* Thread::Create(const ThreadDescription& description)
{
    return Thread_Win::Create(description);
}

bool Thread::IsMainThread()
{
    EnsureInitialized();
    return Host::GetCurrentThreadId() == ThreadState().mMainThreadId;
}

void Thread::Sleep(uint32_t milliseconds)
{
    Host::Sleep(milliseconds);
}

void Thread::RunOnThread(Thread* thread)
{
    ThreadContext& c = thread->mContext;
    c.Install();
    c.mContextId = thread->mDescription.mContextId;
    c.mContextFlags = thread->mDescription.mContextFlags;
    c.SetName(thread->mName.c_str());
    c.CreateTempStack(thread->mDescription.mTempStackSize);
    MemoryPool::PrepareThreadCache();
    if (thread->mDescription.mEntry)
        thread->mDescription.mEntry(thread->mDescription.mArgument);
    // Runs while the context is still installed, so a slot destructor can still reach other slots
    // and the temp stack through it.
    c.ReleaseSlots();
    c.ReleaseTempStack();
    ThreadContext::Uninstall();
}

Thread* Thread_Win::Create(const ThreadDescription& description)
{
    // The new thread installs its context through the storage index, which must exist by then.
    // Doing it here also keeps the new thread from becoming the main one.
    EnsureInitialized();
    Thread_Win* t = new Thread_Win(description);
    size_t stack = description.mStackSize > 0 ? static_cast<size_t>(description.mStackSize) : 0;
    // Starts suspended so that the handle, the thread id and the name are in place before the
    // entry runs.
    t->mHandle = Host::CreateThreadSuspended(&Thread_Win::StartRoutine, t, stack, &t->mThreadId);
    if (!t->mHandle)
    {
        delete t;
        return nullptr;
    }
    if (!t->mName.empty())
        Host::SetThreadName(t->mHandle, t->mName.c_str());
    Host::ResumeThread(t->mHandle);
    return t;
}

void Thread_Win::Sleep(uint32_t milliseconds)
{
    Host::Sleep(milliseconds);
}

void Thread_Win::StartRoutine(void* argument)
{
    // The argument is the Thread_Win pointer passed at creation, so it is cast back to that same
    // type before it converts to Thread.
    RunOnThread(static_cast<Thread_Win*>(argument));
}

// Does not join: a thread still running would lose the context and description it works with.
Thread_Win::~Thread_Win()
{
    if (mHandle)
    {
        Host::CloseThread(mHandle);
        mHandle = nullptr;
    }
}

void Thread_Win::Join()
{
    Host::JoinThread(mHandle);
}
