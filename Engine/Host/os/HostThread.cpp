/*
 * Runs a host thread behind a heap record that the creator and the new thread share.
 * CreateThreadSuspended starts the system thread at once, but ThreadStart publishes its id and
 * then blocks on the record's condition variable until ResumeThread or CloseThread sets mResumed.
 * JoinThread and CloseThread use mJoined to agree on who reaps the handle and whether the record
 * may be freed. The remaining functions are thin wrappers over pthread, sysconf and syscalls, and
 * apart from the processor count override they share no state with the records.
 */
#include "Host/os/HostThread.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace Host
{
// mLock guards the four flags, and mCond signals changes of mIdKnown and mResumed in opposite
// directions: thread to creator, then creator to thread. The entry and argument are written before
// pthread_create, so the thread reads them without the lock.
struct HostThread
{
    pthread_t mHandle{};
    ThreadEntry mEntry = nullptr;
    void* mArgument = nullptr;
    std::mutex mLock;
    std::condition_variable mCond;
    std::atomic<uint32_t> mThreadId{0};
    bool mIdKnown = false;
    // Goes from false to true once and never back. mRun is settled under the same lock at that
    // moment and is not written again, which is why CloseThread can still read it after unlocking.
    bool mResumed = false;
    bool mRun = false;
    bool mJoined = false;
};

namespace
{
std::atomic<int> sProcessorOverride{0};

// Waits with a predicate, so a spurious wake-up, or a resume that came before the wait began, is
// handled. mRun is copied under the lock and the entry runs outside it; otherwise ResumeThread,
// JoinThread and CloseThread would block for as long as the entry runs.
void* ThreadStart(void* p)
{
    HostThread* t = static_cast<HostThread*>(p);
    bool run;
    {
        std::unique_lock<std::mutex> lock(t->mLock);
        t->mThreadId.store(static_cast<uint32_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
        t->mIdKnown = true;
        t->mCond.notify_all();
        t->mCond.wait(lock, [t] { return t->mResumed; });
        run = t->mRun;
    }
    if (run && t->mEntry)
        t->mEntry(t->mArgument);
    return nullptr;
}

// Sanitizer runtimes keep their own per-thread state on the stack; a bare system minimum
// is not enough for them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFloor = 1u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackFloor = 1u << 20;
#else
constexpr size_t kStackFloor = 64u * 1024u;
#endif
#else
constexpr size_t kStackFloor = 64u * 1024u;
#endif
} // namespace

// Takes the larger of the system's minimum and kStackFloor. If sysconf reports 16384, the result
// is 65536 in a plain build and 1048576 under a sanitizer.
size_t GetMinimumStackSize()
{
    long sys = ::sysconf(_SC_THREAD_STACK_MIN);
    size_t minimum = sys > 0 ? static_cast<size_t>(sys) : static_cast<size_t>(PTHREAD_STACK_MIN);
    // glibc takes the thread's static TLS out of the stack, so the floor stays above the
    // bare system minimum.
    return std::max(minimum, kStackFloor);
}

// Returns only after the new thread has stored its id, so outThreadId is valid although the entry
// has not started. On failure it returns null and leaves outThreadId untouched.
HostThread* CreateThreadSuspended(ThreadEntry entry, void* argument, size_t stackSize, uint32_t* outThreadId)
{
    HostThread* t = new HostThread;
    t->mEntry = entry;
    t->mArgument = argument;

    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_t size = std::max(stackSize, GetMinimumStackSize());
    // Rounds up to whole pages, since pthread_attr_setstacksize may refuse other sizes. With
    // 4096-byte pages, 100000 becomes (100000 + 4095) / 4096 = 25 pages, which is 102400 bytes.
    size = (size + page - 1) / page * page;

    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
    {
        delete t;
        return nullptr;
    }
    int rc = ::pthread_attr_setstacksize(&attr, size);
    if (rc == 0)
        rc = ::pthread_create(&t->mHandle, &attr, &ThreadStart, t);
    ::pthread_attr_destroy(&attr);
    // No thread was started, so nothing else refers to the record and it can be deleted here.
    if (rc != 0)
    {
        delete t;
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(t->mLock);
        t->mCond.wait(lock, [t] { return t->mIdKnown; });
    }
    if (outThreadId)
        *outThreadId = t->mThreadId.load(std::memory_order_relaxed);
    return t;
}

// A second call, or one on null, does nothing. There is no suspend count: one call releases the
// thread for good.
void ResumeThread(HostThread* t)
{
    if (!t)
        return;
    std::lock_guard<std::mutex> lock(t->mLock);
    if (t->mResumed)
        return;
    t->mResumed = true;
    t->mRun = true;
    t->mCond.notify_all();
}

void JoinThread(HostThread* t)
{
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> lock(t->mLock);
        // A thread never resumed would be waited for forever, as on the original platform;
        // callers resume first.
        if (t->mJoined || !t->mResumed)
            return;
        // Claimed before the blocking call because a pthread handle may be joined only once;
        // CloseThread sees the flag and neither joins nor detaches again.
        t->mJoined = true;
    }
    // Not under the record's lock: the thread takes it once more when it wakes.
    ::pthread_join(t->mHandle, nullptr);
}

// Three outcomes: a thread already joined has its record deleted; one never resumed is woken with
// mRun false, joined and deleted; one resumed but not joined is detached and its record stays
// allocated.
void CloseThread(HostThread* t)
{
    if (!t)
        return;
    bool join;
    {
        std::lock_guard<std::mutex> lock(t->mLock);
        if (!t->mResumed)
        {
            t->mResumed = true; // let it go without running the entry
            t->mRun = false;
            t->mCond.notify_all();
        }
        join = !t->mJoined;
    }
    if (join)
    {
        // Closing the handle of a running thread leaves the thread running.
        if (t->mRun)
            ::pthread_detach(t->mHandle);
        else
            ::pthread_join(t->mHandle, nullptr);
    }
    if (join && t->mRun)
    {
        // The detached thread still reads the record until its entry returns; keep it.
        return;
    }
    delete t;
}

bool SetThreadName(HostThread* t, const char* name)
{
    if (!t || !name)
        return false;
    // strncpy writes no terminator when the name fills the limit, so the last byte is set by hand.
    // Without the cut, pthread_setname_np would fail with ERANGE on a longer name.
    char cut[kMaxThreadNameLength + 1];
    std::strncpy(cut, name, kMaxThreadNameLength);
    cut[kMaxThreadNameLength] = '\0';
    return ::pthread_setname_np(t->mHandle, cut) == 0;
}

bool SetCurrentThreadName(const char* name)
{
    if (!name)
        return false;
    char cut[kMaxThreadNameLength + 1];
    std::strncpy(cut, name, kMaxThreadNameLength);
    cut[kMaxThreadNameLength] = '\0';
    return ::pthread_setname_np(::pthread_self(), cut) == 0;
}

// Reads into a local buffer first because pthread_getname_np rejects small buffers. The caller's
// buffer may then be any non-zero size: "Worker" read with outSize 4 gives "Wor".
bool GetThreadName(HostThread* t, char* out, size_t outSize)
{
    if (!t || !out || outSize == 0)
        return false;
    char buffer[64] = {};
    if (::pthread_getname_np(t->mHandle, buffer, sizeof(buffer)) != 0)
        return false;
    std::strncpy(out, buffer, outSize - 1);
    out[outSize - 1] = '\0';
    return true;
}

bool GetCurrentThreadName(char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return false;
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer)) != 0)
        return false;
    std::strncpy(out, buffer, outSize - 1);
    out[outSize - 1] = '\0';
    return true;
}

size_t GetThreadStackSize(HostThread* t)
{
    if (!t)
        return 0;
    pthread_attr_t attr;
    if (::pthread_getattr_np(t->mHandle, &attr) != 0)
        return 0;
    size_t size = 0;
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
    return size;
}

uint32_t GetCurrentThreadId()
{
    // The system call runs once per thread, on first use; later calls return the cached value.
    static thread_local uint32_t sId = static_cast<uint32_t>(::syscall(SYS_gettid));
    return sId;
}

void Sleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
    {
        ::sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep stores the remaining time in ts, so the retry sleeps
    // only for the rest. For 1500 ms the first request is 1 s and 500000000 ns.
    while (::nanosleep(&ts, &ts) != 0)
    {
    }
}

// The index is the pthread key itself. No destructor is registered, so a value left in a slot is
// not released when its thread ends.
uint32_t TlsAlloc()
{
    pthread_key_t key;
    if (::pthread_key_create(&key, nullptr) != 0)
        return kTlsOutOfIndexes;
    return static_cast<uint32_t>(key);
}

bool TlsFree(uint32_t index)
{
    if (index == kTlsOutOfIndexes)
        return false;
    return ::pthread_key_delete(static_cast<pthread_key_t>(index)) == 0;
}

void* TlsGetValue(uint32_t index)
{
    if (index == kTlsOutOfIndexes)
        return nullptr;
    return ::pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool TlsSetValue(uint32_t index, void* value)
{
    if (index == kTlsOutOfIndexes)
        return false;
    return ::pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

int GetLogicalProcessorCount()
{
    int forced = sProcessorOverride.load(std::memory_order_relaxed);
    if (forced > 0)
        return forced;
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, INT_MAX)) : 1;
}

// Any count of 0 or less is stored as 0, which the getter reads as no override.
void SetLogicalProcessorCountOverride(int count)
{
    sProcessorOverride.store(count > 0 ? count : 0, std::memory_order_relaxed);
}
} // namespace Host

namespace Host
{
// Picks the lowest processor in the current affinity mask, not simply processor 0: a process
// limited to 2 and 3 gets pinned to 2.
bool PinCurrentThreadToFirstProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
        }
    return false;
}
} // namespace Host
