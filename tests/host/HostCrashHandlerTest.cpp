/*
 * Drives the crash handler's name filter, pruning, install checks and fault reports against real
 * files, signals and child processes. The plain tests call the Host functions in-process on files
 * with chosen names and write times. The death tests install the handler and crash inside the
 * child that EXPECT_DEATH forks, so the parent judges the crash by the child's stderr and by the
 * report left on disk. That works because the scratch folder is made in the parent before the fork
 * and outlives the child.
 */
#include "Host/crash/HostCrashHandler.h"

#include "HostOsTestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

namespace
{
    // Sorted because readdir promises no order and callers compare the result with an exact
    // vector. A folder that can't be opened gives an empty list, the same as an empty folder, so a
    // missing report folder shows up as a wrong count.
    std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            return names;
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    // Narrows the listing with the handler's own name check and returns full paths, ready for
    // ReadFile and stat.
    std::vector<std::string> Reports(const std::string& folder, const char* prefix)
    {
        std::vector<std::string> reports;
        for (const std::string& name : Names(folder))
            if (Host::IsCrashDumpName(name.c_str(), prefix))
                reports.push_back(folder + "/" + name);
        return reports;
    }

    // A file with a chosen last-write time, in whole seconds.
    void MakeFileAt(const std::string& path, time_t seconds)
    {
        // ASSERT macros need a function returning void, and a failed one leaves only this helper;
        // the calling test goes on.
        ASSERT_TRUE(HostTest::WriteFile(path, "dump"));
        // Slot 0 is the access time and slot 1 the modification time. Both get the same whole
        // second, so the order seen by pruning comes from the argument and not from how fast the
        // files were made.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    void ReadProtectedPage()
    {
        // PROT_NONE gives a mapped page that allows no access, so reading byte 16 raises SIGSEGV.
        // The volatile pointer keeps the compiler from dropping a read whose value is unused.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        volatile const char* bytes = static_cast<volatile const char*>(page);
        (void)bytes[16];
    }

    // Volatile, so the compiler must load it on each call and can't conclude that the recursion
    // has no end.
    volatile bool sKeepRecursing = true;

    // Uses up the stack on purpose. noinline keeps a real call per level, and the addition after
    // the inner call keeps it from becoming a tail call, which would run in constant stack.
    __attribute__((noinline)) int Recurse(int depth)
    {
        if (!sKeepRecursing)
            return depth;
        // Each level takes at least 512 bytes, so an 8 MiB stack is gone within 16384 levels.
        volatile char frame[512];
        frame[0] = static_cast<char>(depth);
        return Recurse(depth + 1) + frame[0];
    }

    // Runs in the death test's child. The prefix must stay the one that the parent passes to
    // Reports, or the parent would find no file.
    void InstallInto(const std::string& folder, bool fullDump)
    {
        Host::CrashHandlerSettings settings;
        settings.folder = folder.c_str();
        settings.prefix = "testcrash";
        settings.buildText = "2026.12.14 test build";
        settings.fullDump = fullDump;
        // Ends the child without the "Crash report written to" text. Exit code 90 alone would
        // count as a death, but the missing message still fails EXPECT_DEATH.
        if (!Host::InstallCrashHandler(settings))
            _exit(90);
    }
}

TEST(HostCrashHandler, FullDumpSwitchLooksAtTheFirstCharacterOnly)
{
    struct Row
    {
        // A null value stands for an unset variable. Only a leading '1' switches the dump on: "10"
        // and "1abc" pass, while " 1" fails because the space is not skipped.
        const char* value;
        bool full;
    } rows[] = {
        {"1", true}, {"10", true}, {"1abc", true}, {"0", false}, {"yes", false}, {"", false}, {nullptr, false}, {" 1", false},
    };
    for (const Row& row : rows)
    {
        ScopedEnv value("KESTRUNE_ENABLE_FULLDUMP", row.value);
        EXPECT_EQ(Host::IsFullDumpRequested(), row.full) << (row.value ? row.value : "(unset)");
    }
}

TEST(HostCrashHandler, DumpNamesCarryOurPrefix)
{
    struct Row
    {
        // A match needs the prefix, a dash right after it and a lower-case ".dmp" at the very end.
        // The part between may be empty. "kestrune-crashes-1.dmp" fails because 'e' follows the
        // prefix where the dash belongs.
        const char* name;
        bool ours;
    } rows[] = {
        {"kestrune-crash-20261214-083000-77-0.dmp", true},
        {"kestrune-crash-.dmp", true},
        {"kestrune-crash.dmp", false},
        {"kestrune-crashes-1.dmp", false},
        {"other-20261214.dmp", false},
        {"kestrune-crash-1.dmp.txt", false},
        {"kestrune-crash-1.DMP", false},
        {"game.dmp", false},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::IsCrashDumpName(row.name, Host::kCrashDumpDefaultPrefix), row.ours) << row.name;
    // An empty prefix, or one holding a slash, matches nothing even when the name ends correctly,
    // and a null name gives false.
    EXPECT_FALSE(Host::IsCrashDumpName("x-1.dmp", ""));
    EXPECT_FALSE(Host::IsCrashDumpName("x-1.dmp", "a/b"));
    EXPECT_FALSE(Host::IsCrashDumpName(nullptr, "x"));
}

TEST(HostCrashHandler, PruningKeepsTheThreeNewestOfOursAndNothingElseIsTouched)
{
    ScratchFolder scratch;
    // Write times run from 1000001 to 1000005. With three kept, files 1 and 2 are the ones to go,
    // hence the result 2 below.
    for (int t = 1; t <= 5; ++t)
        MakeFileAt(scratch / ("testcrash-" + std::to_string(t) + ".dmp"), 1000000 + t);
    // Not ours: another program's dumps, a folder and a link that look like ours.
    MakeFileAt(scratch / "other.dmp", 100);
    // Time 100 is older than every testcrash file, so these would go first if pruning ignored the
    // prefix.
    MakeFileAt(scratch / "game-crash.dmp", 100);
    // This name and the link's name both pass the prefix check, so only the entry's own type can
    // spare them. Following the link would show a regular file with time 100, older than all the
    // real dumps.
    ASSERT_EQ(mkdir((scratch / "testcrash-dir.dmp").c_str(), 0755), 0);
    ASSERT_EQ(symlink((scratch / "other.dmp").c_str(), (scratch / "testcrash-link.dmp").c_str()), 0);

    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "testcrash", Host::kCrashDumpsKept), 2);
    EXPECT_EQ(Names(scratch.Path()), (std::vector<std::string>{"game-crash.dmp", "other.dmp", "testcrash-3.dmp",
                                                                "testcrash-4.dmp", "testcrash-5.dmp", "testcrash-dir.dmp",
                                                                "testcrash-link.dmp"}));
    // Three dumps are left and three may stay, so the count is 0 and not the -1 of a refused call.
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "testcrash", Host::kCrashDumpsKept), 0) << "a second run finds nothing";
}

TEST(HostCrashHandler, PruningOrdersByWriteTimeThenName)
{
    ScratchFolder scratch;
    // Names out of time order, and a tie at the newest time.
    MakeFileAt(scratch / "p-a.dmp", 500);
    MakeFileAt(scratch / "p-z.dmp", 100);
    MakeFileAt(scratch / "p-m.dmp", 300);
    MakeFileAt(scratch / "p-b.dmp", 500);
    // Four files with two kept: p-z (100) and p-m (300) go, and the pair at 500 stays. Sorting by
    // name alone would have kept p-z.
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "p", 2), 2);
    EXPECT_EQ(Names(scratch.Path()), (std::vector<std::string>{"p-a.dmp", "p-b.dmp"}));
    // Keeping zero is a valid request and empties the folder of our dumps.
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "p", 0), 2);
    EXPECT_TRUE(Names(scratch.Path()).empty());
}

TEST(HostCrashHandler, PruningRefusesBadInput)
{
    ScratchFolder scratch;
    MakeFileAt(scratch / "x-1.dmp", 1);
    // Refused input gives -1, which a caller can tell from 0, meaning nothing had to go. The
    // prefix is literal text, so "*" is no wildcard.
    EXPECT_EQ(Host::PruneCrashDumps((scratch / "missing").c_str(), "x", 0), -1);
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "", 0), -1);
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "../x", 0), -1);
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "*", 0), -1);
    EXPECT_EQ(Host::PruneCrashDumps(nullptr, "x", 0), -1);
    // Must come last because it deletes the only file. Its count of 1 also shows that none of the
    // refused calls above removed x-1.dmp.
    EXPECT_EQ(Host::PruneCrashDumps(scratch.Path().c_str(), "x", -5), 1) << "a negative count keeps none";
}

TEST(HostCrashHandler, InstallRefusesBadSettingsAndUninstallPutsBackThePreviousHandlers)
{
    ScratchFolder scratch;
    // One settings object is reused, with one field wrong at a time. The prefix becomes "ok"
    // before the folder checks, so that a refusal there can only come from the folder.
    Host::CrashHandlerSettings settings;
    settings.folder = scratch.Path().c_str();
    settings.prefix = "bad/prefix";
    EXPECT_FALSE(Host::InstallCrashHandler(settings));
    settings.prefix = "";
    EXPECT_FALSE(Host::InstallCrashHandler(settings));
    settings.prefix = "ok";
    settings.folder = "";
    EXPECT_FALSE(Host::InstallCrashHandler(settings));
    // One byte for the slash plus the limit plus one makes the path two bytes longer than
    // kCrashFolderMaxBytes. The settings hold a bare pointer, so the text is kept in a named
    // string.
    std::string tooLong = "/" + std::string(Host::kCrashFolderMaxBytes + 1, 'f');
    settings.folder = tooLong.c_str();
    EXPECT_FALSE(Host::InstallCrashHandler(settings));
    ASSERT_TRUE(HostTest::WriteFile(scratch / "file", "x"));
    // A regular file sits where a parent folder would be needed, so this path can't be created.
    std::string blocked = scratch / "file/below";
    settings.folder = blocked.c_str();
    EXPECT_FALSE(Host::InstallCrashHandler(settings));
    EXPECT_FALSE(Host::IsCrashHandlerInstalled());

    struct sigaction before;
    // A null new action only reads the current one. It has to be read before the install that
    // succeeds, to have something to compare with after the uninstall.
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
    std::string folder = scratch / "dumps";
    settings.folder = folder.c_str();
    ASSERT_TRUE(Host::InstallCrashHandler(settings));
    EXPECT_TRUE(Host::IsCrashHandlerInstalled());
    struct stat info;
    EXPECT_EQ(stat(folder.c_str(), &info), 0) << "the folder is made at install";
    struct sigaction during;
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &during), 0);
    // SA_ONSTACK lets the handler run on the alternate stack, needed once the normal stack is used
    // up. SA_SIGINFO selects the three-argument handler form, which receives the fault details.
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_TRUE(during.sa_flags & SA_SIGINFO);
    Host::UninstallCrashHandler();
    EXPECT_FALSE(Host::IsCrashHandlerInstalled());
    struct sigaction after;
    ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The "fast" style forks and runs the statement at once, so the child writes into the parent's
// scratch folder. The "threadsafe" style would run the test from its top again in the child,
// constructing a second ScratchFolder there.
class HostCrashHandlerDeath : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(HostCrashHandlerDeath, AFaultWritesAReportAndTheProcessStillDies)
{
    ScratchFolder scratch;
    // This subfolder does not exist yet; the install in the child makes it.
    const std::string folder = scratch / "crashes";
    EXPECT_DEATH(
        {
            InstallInto(folder, false);
            ReadProtectedPage();
        },
        "Crash report written to .*testcrash-.*\\.dmp");

    std::vector<std::string> reports = Reports(folder, "testcrash");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = HostTest::ReadFile(reports[0]);
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(report.rfind("Kestrune crash report 1\n", 0), 0u) << report;
    EXPECT_NE(report.find("Signal: 11 SIGSEGV\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Build: 2026.12.14 test build\n"), std::string::npos);
    EXPECT_NE(report.find("Full Dump: 0\n"), std::string::npos);
    EXPECT_NE(report.find("Executable: /"), std::string::npos);
#if defined(__x86_64__)
    EXPECT_NE(report.find("  RIP 0x"), std::string::npos) << report;
#endif
    size_t backtrace = report.find("Backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos);
    // The search begins at the backtrace because the "Executable:" line above it may hold the same
    // program name.
    EXPECT_NE(report.find("test_host", backtrace), std::string::npos) << "frames of the crashing program are listed";
    // The closing line shows that the writer got through the whole report and did not stop in the
    // middle.
    EXPECT_EQ(report.substr(report.size() - 4), "End\n");
    struct stat info;
    ASSERT_EQ(stat(reports[0].c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HostCrashHandlerDeath, StackOverflowIsReportedFromTheAlternateStack)
{
    ScratchFolder scratch;
    const std::string folder = scratch.Path();
    EXPECT_DEATH(
        {
            InstallInto(folder, false);
            Recurse(0);
        },
        "Crash report written to");
    std::vector<std::string> reports = Reports(folder, "testcrash");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(HostTest::ReadFile(reports[0]).find("SIGSEGV"), std::string::npos);
}

TEST_F(HostCrashHandlerDeath, AbortAndFullDumpSwitchAreRecorded)
{
    ScratchFolder scratch;
    const std::string folder = scratch.Path();
    EXPECT_DEATH(
        {
            InstallInto(folder, true);
            std::abort();
        },
        "Crash report written to");
    std::vector<std::string> reports = Reports(folder, "testcrash");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = HostTest::ReadFile(reports[0]);
    EXPECT_NE(report.find("Signal: 6 SIGABRT\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Full Dump: 1"), std::string::npos) << report;
}

TEST_F(HostCrashHandlerDeath, ACrashOnAnotherThreadIsReported)
{
    ScratchFolder scratch;
    const std::string folder = scratch.Path();
    EXPECT_DEATH(
        {
            InstallInto(folder, false);
            std::thread worker([] {
                // Signal handlers belong to the process, but an alternate stack belongs to one
                // thread and is not inherited by new ones. The worker therefore makes this call
                // before it faults.
                Host::PrepareCrashHandlerThread();
                ReadProtectedPage();
            });
            worker.join();
        },
        "Crash report written to");
    EXPECT_EQ(Reports(folder, "testcrash").size(), 1u);
}

TEST_F(HostCrashHandlerDeath, CallbackRunsWithTheReportPath)
{
    ScratchFolder scratch;
    const std::string folder = scratch.Path();
    EXPECT_DEATH(
        {
            InstallInto(folder, false);
            Host::SetCrashCallback(
                [](int signalNumber, const char* path, void*) {
                    static const char kText[] = "callback saw signal ";
                    ssize_t ignored = write(2, kText, sizeof kText - 1);
                    // Prints the last digit only: SIGSEGV is 11 and 11 % 10 is 1, which is why the
                    // pattern expects "signal 1".
                    char digit[2] = {static_cast<char>('0' + signalNumber % 10), '\n'};
                    ignored = write(2, digit, 2);
                    ignored = write(2, path, std::strlen(path));
                    (void)ignored;
                },
                nullptr);
            ReadProtectedPage();
        },
        "callback saw signal 1\n.*testcrash-");
}
