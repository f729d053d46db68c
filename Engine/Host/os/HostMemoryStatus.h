#pragma once
#include <cstdint>

namespace Host
{

// Totals of the machine's memory, in bytes.
struct MemoryStatus
{
    uint64_t mTotalPhysical = 0;
    uint64_t mAvailablePhysical = 0;
    // The process's usable address space (its limit when one is set).
    uint64_t mTotalVirtual = 0;
};

// Fills the status; false when the system could not answer.
bool GetMemoryStatus(MemoryStatus* status);

// Test hook: while set, GetMemoryStatus answers `status` (or fails when `succeed` is false).
void SetMemoryStatusOverride(const MemoryStatus& status, bool succeed);
void ClearMemoryStatusOverride();

} // namespace Host
