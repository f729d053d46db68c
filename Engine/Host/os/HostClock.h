#pragma once
#include <cstdint>

namespace Host
{

// The monotonic performance counter: ticks since an arbitrary start, never going back.
int64_t PerformanceCounter();
// Ticks per second of PerformanceCounter.
int64_t PerformanceFrequency();

// Test hook: while set, PerformanceCounter answers what `source` answers (time is injected,
// never slept for). Null restores the system clock.
using CounterSource = int64_t (*)();
void SetPerformanceCounterSource(CounterSource source);

} // namespace Host
