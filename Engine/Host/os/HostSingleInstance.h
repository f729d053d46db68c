#pragma once
#include <string>

// One running copy per executable file name: the first process holds an exclusive lock on
// "<runtime folder>/kestrune-<file name>.lock" for its whole life; a second process of the
// same file name finds the lock held. The lock goes with the process, however it ends.
namespace Host
{
    enum class SingleInstanceResult
    {
        Acquired,        // this process is the only one
        AlreadyRunning,  // another process holds the lock: the caller should leave at once
        Unavailable,     // no lock could be made (no runtime folder, bad name): run unguarded
    };

    class HostSingleInstance
    {
    public:
        HostSingleInstance() = default;
        ~HostSingleInstance();
        HostSingleInstance(const HostSingleInstance&) = delete;
        HostSingleInstance& operator=(const HostSingleInstance&) = delete;

        // Keyed by a plain file name (no '/', not "." or ".."). runtimeFolder empty: the
        // user's runtime folder (Host::GetUserRuntimeFolder).
        SingleInstanceResult Acquire(const std::string& executableFileName, const std::string& runtimeFolder = std::string());

        bool IsHeld() const { return mFd >= 0; }
        const std::string& GetLockPath() const { return mLockPath; }

        // Lets another process take over; the engine keeps the lock until it exits.
        void Release();

    private:
        int mFd = -1;
        std::string mLockPath;
    };
}
