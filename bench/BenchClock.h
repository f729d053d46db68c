#pragma once
// Processor-time clocks for the benchmarks that time two sides in one run: other work on a
// shared machine does not enter their ratio.
#include <ctime>

// The calling thread's processor time.
inline double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The whole process's processor time: work the measured side hands to other threads counts.
inline double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
