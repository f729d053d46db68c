/*
 * Checks that a lock file named after the program lets one holder run at a time. A forked child
 * plays the second copy of the program and hands the Acquire result back as its exit code, which
 * the parent compares with the enum value. Tests pass a scratch folder, directly or through the
 * environment, so locks of real programs stay out of the way.
 */
#include "Host/os/HostSingleInstance.h"

#include "HostOsTestSupport.h"

#include <sys/wait.h>

using Host::HostSingleInstance;
using Host::SingleInstanceResult;
using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

namespace
{
    // Runs Acquire in a separate process and returns what it answered there.
    int AcquireInChild(const std::string& name, const std::string& folder)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            // _exit skips destructors and exit handlers, so the lock object is not destroyed in
            // the child and the test runner's state is not flushed twice.
            HostSingleInstance lock;
            _exit(static_cast<int>(lock.Acquire(name, folder)));
        }
        int status = 0;
        // Waiting until the child is gone means its lock has ended before the caller goes on.
        waitpid(pid, &status, 0);
        // An exit status lies in 0 to 255, so -1 for a child killed by a signal matches no
        // reported result.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

TEST(HostSingleInstance, SecondCopyOfTheSameNameFindsTheLockHeld)
{
    ScratchFolder scratch;
    HostSingleInstance first;
    ASSERT_EQ(first.Acquire("Game.exe", scratch.Path()), SingleInstanceResult::Acquired);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(first.GetLockPath(), scratch / "kestrune-Game.exe.lock");

    EXPECT_EQ(AcquireInChild("Game.exe", scratch.Path()), static_cast<int>(SingleInstanceResult::AlreadyRunning));
    EXPECT_EQ(AcquireInChild("Other.exe", scratch.Path()), static_cast<int>(SingleInstanceResult::Acquired))
        << "a copy under another file name starts";

    // The lock belongs to the object, not to the process: a second object here is refused just as
    // the child was.
    HostSingleInstance sameProcess;
    EXPECT_EQ(sameProcess.Acquire("Game.exe", scratch.Path()), SingleInstanceResult::AlreadyRunning);
    EXPECT_FALSE(sameProcess.IsHeld());

    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(AcquireInChild("Game.exe", scratch.Path()), static_cast<int>(SingleInstanceResult::Acquired));
}

TEST(HostSingleInstance, LockEndsWithItsProcess)
{
    ScratchFolder scratch;
    // The child takes the lock and ends without releasing it.
    EXPECT_EQ(AcquireInChild("Game.exe", scratch.Path()), static_cast<int>(SingleInstanceResult::Acquired));
    HostSingleInstance lock;
    EXPECT_EQ(lock.Acquire("Game.exe", scratch.Path()), SingleInstanceResult::Acquired);
}

TEST(HostSingleInstance, UsesTheUserRuntimeFolderByDefault)
{
    ScratchFolder scratch;
    ScopedEnv runtime("KESTRUNE_RUNTIME_DIR", scratch.Path().c_str());
    HostSingleInstance lock;
    ASSERT_EQ(lock.Acquire("GameEngine"), SingleInstanceResult::Acquired);
    EXPECT_EQ(lock.GetLockPath(), scratch / "kestrune-GameEngine.lock");
}

TEST(HostSingleInstance, NamesThatAreNotPlainFileNamesAreUnavailable)
{
    ScratchFolder scratch;
    const std::string names[] = {"", ".", "..", "a/b", "../escape", std::string(201, 'n')};
    for (const std::string& name : names)
    {
        HostSingleInstance lock;
        EXPECT_EQ(lock.Acquire(name, scratch.Path()), SingleInstanceResult::Unavailable) << name;
        EXPECT_FALSE(lock.IsHeld());
    }
}

TEST(HostSingleInstance, MissingFolderOrPlantedLinkIsUnavailable)
{
    ScratchFolder scratch;
    HostSingleInstance lock;
    EXPECT_EQ(lock.Acquire("Game.exe", scratch / "missing"), SingleInstanceResult::Unavailable);

    ASSERT_TRUE(HostTest::WriteFile(scratch / "target", "keep"));
    ASSERT_EQ(symlink((scratch / "target").c_str(), (scratch / "kestrune-Game.exe.lock").c_str()), 0);
    EXPECT_EQ(lock.Acquire("Game.exe", scratch.Path()), SingleInstanceResult::Unavailable);
    // The text must survive, which shows that Acquire neither truncated nor wrote the file through
    // the link.
    EXPECT_EQ(HostTest::ReadFile(scratch / "target"), "keep");
}
