#pragma once
#include <cstdint>

// Counting semaphores and manual-reset events, with the waits the engine's wrappers use.
namespace Host
{
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct HostSemaphore;
// Null when the counts are invalid (initial below 0 or above the maximum, maximum below 1).
HostSemaphore* CreateSemaphore(int32_t initialCount, int32_t maximumCount);
void CloseSemaphore(HostSemaphore* semaphore);
// Waits up to the time (kInfinite: no limit; 0: just test); true when a count was taken.
bool WaitSemaphore(HostSemaphore* semaphore, uint32_t milliseconds);
// The same with a limit in microseconds (a finite one).
bool WaitSemaphoreMicroseconds(HostSemaphore* semaphore, uint32_t microseconds);
// False, changing nothing, when the count would pass the maximum.
bool ReleaseSemaphore(HostSemaphore* semaphore, int32_t count, int32_t* previousCount = nullptr);

struct HostEvent;
HostEvent* CreateEvent(bool initiallySet);
void CloseEvent(HostEvent* event);
bool SetEvent(HostEvent* event);
bool ResetEvent(HostEvent* event);
// True when the event is set within the time (kInfinite: no limit; 0: just test).
bool WaitEvent(HostEvent* event, uint32_t milliseconds);
} // namespace Host
