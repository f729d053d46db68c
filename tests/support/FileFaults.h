#pragma once
// File-system faults for tests, undone when the scope ends: a disk that takes no more bytes,
// and files the process may not open for lack of permission.
#include <csignal>
#include <cstdint>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestFaults
{
// Every write that would make a file longer than the limit fails (EFBIG), as on a full disk;
// creating, renaming and deleting files still work. For the whole process.
class ScopedFullDisk
{
public:
    explicit ScopedFullDisk(uint64_t limit = 0)
    {
        mOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        mbSet = getrlimit(RLIMIT_FSIZE, &mOld) == 0;
        if (mbSet)
        {
            rlimit now = mOld;
            now.rlim_cur = rlim_t(limit);
            mbSet = setrlimit(RLIMIT_FSIZE, &now) == 0;
        }
    }
    ~ScopedFullDisk()
    {
        if (mbSet)
            setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldSignal);
    }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;
    bool IsActive() const { return mbSet; }

private:
    rlimit mOld{};
    bool mbSet = false;
    void (*mOldSignal)(int) = SIG_DFL;
};

// The calling thread obeys file modes even when it runs as root: the capabilities that bypass
// them leave its effective set until the scope ends.
class ScopedFileModesApply
{
public:
    ScopedFileModesApply()
    {
        mHeader.version = _LINUX_CAPABILITY_VERSION_3;
        mHeader.pid = 0;
        if (syscall(SYS_capget, &mHeader, mOld) != 0)
            return;
        __user_cap_data_struct now[2] = {mOld[0], mOld[1]};
        now[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mbSet = syscall(SYS_capset, &mHeader, now) == 0;
    }
    ~ScopedFileModesApply()
    {
        if (mbSet)
            syscall(SYS_capset, &mHeader, mOld);
    }
    ScopedFileModesApply(const ScopedFileModesApply&) = delete;
    ScopedFileModesApply& operator=(const ScopedFileModesApply&) = delete;
    // False when the modes may still be bypassed (a root that could not drop the capabilities).
    bool IsActive() const { return mbSet || geteuid() != 0; }

private:
    __user_cap_header_struct mHeader{};
    __user_cap_data_struct mOld[2]{};
    bool mbSet = false;
};
} // namespace TestFaults
