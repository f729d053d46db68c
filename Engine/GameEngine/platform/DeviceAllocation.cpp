/*
 * Keeps each thread's running total of failed bytes in the thread-local pointer itself, with null
 * standing for zero, so no separate record has to be allocated or freed.
 */
#include "platform/DeviceAllocation.h"

#include "core/Thread.h"

namespace
{
// The slot holds the byte count itself.
ThreadLocalSlot& Slot()
{
    static ThreadLocalSlot slot(nullptr);
    return slot;
}
} // namespace

void ReportDeviceAllocationFailure(uint64_t bytes)
{
    ThreadLocalSlot& slot = Slot();
    const auto current = reinterpret_cast<uintptr_t>(slot.Get());
    // Reports add up: 4096 and then 8192 are taken as 12288.
    slot.Set(reinterpret_cast<void*>(current + static_cast<uintptr_t>(bytes)));
}

uint64_t TakeDeviceAllocationFailures()
{
    ThreadLocalSlot& slot = Slot();
    const auto current = reinterpret_cast<uintptr_t>(slot.Get());
    if (current)
        slot.Set(nullptr);
    return current;
}
