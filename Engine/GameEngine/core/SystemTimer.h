#pragma once
#include <cstdint>

// Converts performance-counter ticks to seconds. The frequency is read before the process
// entry and again whenever the engine leaves the paused state.
class SystemTimer
{
public:
    static void Initialise();
    static double GetSecondsPerTick();
    static int64_t GetFrequency();
    // The current performance-counter reading.
    static int64_t GetTicks();
};
