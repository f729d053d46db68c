#pragma once
// Processor-time clocks for the benchmarks that time two sides in one run: other work on a
// shared machine does not enter their ratio.
#include <chrono>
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

// The best wall time of three runs of fn, to damp noise from the other programs on the machine.
template <class Fn>
double SecondsFor(Fn&& fn)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = s < best ? s : best;
    }
    return best;
}
