/*
 * Caches the performance counter's frequency and its reciprocal, so that ticks become seconds by
 * one multiplication.
 */
#include "core/SystemTimer.h"

#include "Host/os/HostClock.h"

namespace {

struct TimerState
{
    int64_t frequency = 0;
    double secondsPerTick = 0.0;
};

TimerState& State()
{
    // Built on first call, so static initialisers in other source files can use the timer before
    // sInitialised has run.
    static TimerState state;
    return state;
}

[[maybe_unused]] const bool sInitialised = (SystemTimer::Initialise(), true);

} // namespace

void SystemTimer::Initialise()
{
    TimerState& s = State();
    s.frequency = Host::PerformanceFrequency();
    // A frequency of 0 avoids the division and makes the getters ask the host again.
    s.secondsPerTick = s.frequency > 0 ? 1.0 / static_cast<double>(s.frequency) : 0.0;
}

double SystemTimer::GetSecondsPerTick()
{
    if (State().frequency == 0)
        Initialise();
    return State().secondsPerTick;
}

int64_t SystemTimer::GetFrequency()
{
    if (State().frequency == 0)
        Initialise();
    return State().frequency;
}

int64_t SystemTimer::GetTicks()
{
    return Host::PerformanceCounter();
}
