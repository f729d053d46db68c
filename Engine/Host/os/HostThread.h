#pragma once
#include <cstddef>
#include <cstdint>

// Threads for the engine's thread objects: created suspended with a stack size and resumed
// once set up, joined without time-out, named for debuggers and system tools. Also the
// thread-local storage indices, Sleep, the current thread id and the processor count.
namespace Host
{
struct HostThread;
using ThreadEntry = void (*)(void* argument);

// Starts a thread that waits before entry until ResumeThread. The stack size is raised to
// GetMinimumStackSize() when smaller. Null when the system refuses.
HostThread* CreateThreadSuspended(ThreadEntry entry, void* argument, size_t stackSize, uint32_t* outThreadId);
void ResumeThread(HostThread* thread);
// Blocks until the thread's entry has returned.
void JoinThread(HostThread* thread);
// Frees the record; a thread never resumed is let go without running its entry.
void CloseThread(HostThread* thread);

// The system keeps at most 15 characters of a thread name; longer names are cut.
constexpr size_t kMaxThreadNameLength = 15;
bool SetThreadName(HostThread* thread, const char* name);
bool SetCurrentThreadName(const char* name);
// Reads the system's name of the thread (for tests and diagnostics).
bool GetThreadName(HostThread* thread, char* out, size_t outSize);
bool GetCurrentThreadName(char* out, size_t outSize);
// The stack size the system gave the thread, 0 when unknown.
size_t GetThreadStackSize(HostThread* thread);
size_t GetMinimumStackSize();

uint32_t GetCurrentThreadId();
// 0 gives up the rest of the time slice.
void Sleep(uint32_t milliseconds);

constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;
uint32_t TlsAlloc();
bool TlsFree(uint32_t index);
void* TlsGetValue(uint32_t index);
bool TlsSetValue(uint32_t index, void* value);

// Logical processors of the machine, or the count set by SetLogicalProcessorCountOverride
// (tests run the scheduler as if on 1 or 4 processors). An override of 0 or less clears it.
int GetLogicalProcessorCount();
void SetLogicalProcessorCountOverride(int count);

// Keeps the calling thread on the first processor the process may use; false when refused.
bool PinCurrentThreadToFirstProcessor();
} // namespace Host
