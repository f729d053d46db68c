#include "Host/os/HostMemoryStatus.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <atomic>

namespace Host
{

namespace
{
// The user half of the x86-64 address space with 4-level paging.
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

// The override is set by tests before the code under test runs; plain data behind a flag.
MemoryStatus sOverride;
bool sOverrideSucceeds = true;
std::atomic<bool> sOverrideActive{false};
} // namespace

bool GetMemoryStatus(MemoryStatus* status)
{
    if (!status)
        return false;
    if (sOverrideActive.load(std::memory_order_acquire))
    {
        if (!sOverrideSucceeds)
            return false;
        *status = sOverride;
        return true;
    }
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return false;
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    status->mTotalPhysical = uint64_t(info.totalram) * unit;
    status->mAvailablePhysical = (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit;
    status->mTotalVirtual = kUserAddressSpace;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kUserAddressSpace)
        status->mTotalVirtual = limit.rlim_cur;
    return true;
}

void SetMemoryStatusOverride(const MemoryStatus& status, bool succeed)
{
    sOverrideActive.store(false, std::memory_order_release);
    sOverride = status;
    sOverrideSucceeds = succeed;
    sOverrideActive.store(true, std::memory_order_release);
}

void ClearMemoryStatusOverride()
{
    sOverrideActive.store(false, std::memory_order_release);
}

} // namespace Host
