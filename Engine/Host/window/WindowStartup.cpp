/*
 * Answers success to each start-up call without touching the system; only the CoInitializeEx pair
 * keeps state, an atomic depth that an unmatched CoUninitialize finds at zero and leaves there.
 */
#include "Host/window/WindowStartup.h"

#include <atomic>

namespace Host
{
namespace
{
std::atomic<int32_t> sComDepth{0};
}

uint32_t TimeBeginPeriod(uint32_t)
{
    return 0;
}

uint32_t TimeEndPeriod(uint32_t)
{
    return 0;
}

int32_t CoInitializeEx(uint32_t)
{
    ++sComDepth;
    return 0;
}

void CoUninitialize()
{
    if (sComDepth.load() > 0)
        --sComDepth;
}

bool InitCommonControls()
{
    return true;
}

bool StartWindowFramework()
{
    return true;
}

void StopWindowFramework()
{
}

int32_t GetComInitializeDepth()
{
    return sComDepth.load();
}

} // namespace Host
