/*
 * Answers the counter from an injected source when one is set, else from the monotonic system
 * clock in nanoseconds; threads share only the atomic source pointer.
 */
#include "Host/os/HostClock.h"

#include <time.h>

#include <atomic>

namespace Host
{

namespace
{
constexpr int64_t kNanosecondsPerSecond = 1000000000;
std::atomic<CounterSource> sSource{nullptr};
} // namespace

int64_t PerformanceCounter()
{
    if (CounterSource source = sSource.load(std::memory_order_acquire))
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

int64_t PerformanceFrequency()
{
    // Stays the same while a source is injected, so that source has to count in nanoseconds too.
    return kNanosecondsPerSecond;
}

void SetPerformanceCounterSource(CounterSource source)
{
    sSource.store(source, std::memory_order_release);
}

} // namespace Host
