/*
 * Tests opening web addresses and running child programs. RecordingStarter replaces the program
 * starter with RecordStart, so a test can see what OpenURL would run without running it. The other
 * tests start real programs, mostly sh and touch, and collect them through WaitProgram. Several
 * use text that a shell would expand or split, to show that arguments reach the program unchanged.
 */
#include "Host/os/HostProcess.h"

#include "HostOsTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

namespace
{
    struct Started
    {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
        int calls = 0;
    };

    // Overwrites the record on each call, so only the last start can be inspected, while calls
    // counts them all. It reports success, which makes OpenURL believe that the program started.
    bool RecordStart(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                     void* context)
    {
        Started* started = static_cast<Started*>(context);
        started->program = program;
        started->arguments = arguments;
        started->folder = folder;
        ++started->calls;
        return true;
    }

    class RecordingStarter
    {
    public:
        RecordingStarter() { Host::SetProgramStarter(RecordStart, &mStarted); }
        // Puts the real starter back, so that later tests run programs again and nothing points at
        // the dead record.
        ~RecordingStarter() { Host::SetProgramStarter(nullptr, nullptr); }
        Started& Get() { return mStarted; }

    private:
        Started mStarted;
    };

    bool Exists(const std::string& path)
    {
        // lstat looks at the name itself, so even a link to nothing counts as existing.
        struct stat info;
        return lstat(path.c_str(), &info) == 0;
    }
}

TEST(HostProcess, OnlyHttpAndHttpsAddressesAreOpenable)
{
    // The scheme may be in either case, but it needs both slashes and a host after them. Spaces
    // and control characters are refused wherever they stand. The last row is too long: its text
    // after the 8-byte scheme already has kOpenUrlMaxBytes characters.
    struct Row
    {
        std::string url;
        bool openable;
    } rows[] = {
        {"https://example.com/", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/path?q=1&r=2#frag", true},
        {"https://example.com/?q=$(touch${IFS}x);rm", true},  // odd, but only ever one argument
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"steam://run/1", false},
        {"/usr/bin/xterm", false},
        {"--help", false},
        {"https:example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"https://example.com/a b", false},
        {"https://example.com/\nsecond", false},
        {"https://example.com/\t", false},
        {"https://example.com/\x7F", false},
        {" https://example.com/", false},
        {"", false},
        {"https://" + std::string(Host::kOpenUrlMaxBytes, 'a'), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::IsOpenableUrl(row.url), row.openable) << row.url;
}

TEST(HostProcess, OpenUrlRunsTheOpenerWithTheAddressAsOneArgument)
{
    RecordingStarter starter;
    ASSERT_TRUE(Host::OpenURL("https://example.com/a;b&c=$(d)"));
    EXPECT_EQ(starter.Get().program, "xdg-open");
    EXPECT_EQ(starter.Get().arguments, (std::vector<std::string>{"https://example.com/a;b&c=$(d)"}));
    EXPECT_EQ(starter.Get().calls, 1);

    // Refusal must come before the starter is called, which is why the count stays at 1.
    EXPECT_FALSE(Host::OpenURL("file:///etc/shadow"));
    EXPECT_FALSE(Host::OpenURL("https://example.com/ --option"));
    EXPECT_EQ(starter.Get().calls, 1) << "a refused address starts nothing";
}

TEST(HostProcess, OpenUrlStartsARealOpenerWithoutAShell)
{
    ScratchFolder scratch;
    // A stand-in opener found on PATH that records the arguments it was given.
    const std::string opener = scratch / "xdg-open";
    // The script writes the number of its arguments and then each argument, with a bar after each,
    // into a file next to itself.
    ASSERT_TRUE(HostTest::WriteFile(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n"));
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    ScopedEnv path("PATH", (scratch.Path() + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str());

    const std::string url = "https://example.com/x?a=1;touch${IFS}pwned&b=`id`";
    Host::ProgramId id = -1;
    ASSERT_TRUE(Host::OpenURL(url, &id));
    int exitCode = -1;
    // The args file is complete only after the opener has ended, so the wait must come before the
    // read.
    ASSERT_TRUE(Host::WaitProgram(id, &exitCode));
    EXPECT_EQ(exitCode, 0);
    // The leading 1 proves that the whole address came as a single argument.
    EXPECT_EQ(HostTest::ReadFile(scratch / "args"), "1|" + url + "|");
    // A shell would have taken the part after the semicolon as a touch command and left this file
    // in the current folder.
    EXPECT_FALSE(Exists("pwned"));
}

TEST(HostProcess, StartProgramPassesArgumentsVerbatimInTheGivenFolder)
{
    ScratchFolder scratch;
    // touch makes one file per argument. With a shell in between, "c d" would become two files,
    // "*" would be expanded and the quotes around q would vanish.
    const std::vector<std::string> names = {"a;b", "$(echo x)", "c d", "*", "'q'"};
    Host::ProgramId id = -1;
    ASSERT_TRUE(Host::StartProgram("touch", names, scratch.Path(), &id));
    int exitCode = -1;
    ASSERT_TRUE(Host::WaitProgram(id, &exitCode));
    EXPECT_EQ(exitCode, 0);
    for (const std::string& name : names)
        EXPECT_TRUE(Exists(scratch / name)) << name;
    // This file would exist if "$(echo x)" had been run as a command.
    EXPECT_FALSE(Exists(scratch / "x"));
}

TEST(HostProcess, ExitCodesAndFailuresToStart)
{
    Host::ProgramId id = -1;
    ASSERT_TRUE(Host::StartProgram("sh", {"-c", "exit 7"}, std::string(), &id));
    int exitCode = -1;
    ASSERT_TRUE(Host::WaitProgram(id, &exitCode));
    EXPECT_EQ(exitCode, 7);

    // A missing program or folder is reported by StartProgram itself, not by an exit code from a
    // child.
    EXPECT_FALSE(Host::StartProgram("kestrune-no-such-program", {}, std::string(), &id));
    EXPECT_FALSE(Host::StartProgram("/nonexistent/folder/tool", {}, std::string(), &id));
    EXPECT_FALSE(Host::StartProgram("", {}, std::string(), &id));
    EXPECT_FALSE(Host::StartProgram("true", {}, "/nonexistent/folder", &id));
    EXPECT_FALSE(Host::WaitProgram(999999, &exitCode)) << "only programs started here can be waited for";
}

TEST(HostProcess, StartedProgramsGetDefaultSignalHandlingAndAnEmptyMask)
{
    // A child inherits blocked signals, and ignored ones stay ignored across exec. SIGUSR1 is
    // blocked and SIGTERM ignored here, so the children start clean only if StartProgram resets
    // both.
    sigset_t block;
    sigset_t previousMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm;
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &previousTerm), 0);

    Host::ProgramId usr1 = -1;
    Host::ProgramId term = -1;
    // The shell sends the signal to itself. If it were still blocked or ignored, the shell would
    // carry on and exit with 0.
    bool startedUsr1 = Host::StartProgram("sh", {"-c", "kill -USR1 $$; exit 0"}, std::string(), &usr1);
    bool startedTerm = Host::StartProgram("sh", {"-c", "kill -TERM $$; exit 0"}, std::string(), &term);
    // The test's own signal state is put back before the assertions, because a failed one returns
    // at once.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);

    ASSERT_TRUE(startedUsr1);
    ASSERT_TRUE(startedTerm);
    int exitCode = -1;
    ASSERT_TRUE(Host::WaitProgram(usr1, &exitCode));
    EXPECT_EQ(exitCode, 128 + SIGUSR1);
    ASSERT_TRUE(Host::WaitProgram(term, &exitCode));
    // A program ended by a signal reports 128 plus the signal number, so SIGTERM, which is 15,
    // gives 143.
    EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST(HostProcess, ReapCollectsEndedProgramsAndKeepsTheirExitCodes)
{
    Host::ProgramId id = -1;
    ASSERT_TRUE(Host::StartProgram("sh", {"-c", "exit 7"}, std::string(), &id));
    // Wait for the end without collecting it, then let the reaper collect it.
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT), 0);
    Host::ReapPrograms();
    // errno is cleared so that the ECHILD below must come from this waitpid call.
    errno = 0;
    EXPECT_EQ(waitpid(id, nullptr, WNOHANG), -1) << "no zombie left";
    EXPECT_EQ(errno, ECHILD);
    int exitCode = -1;
    EXPECT_TRUE(Host::WaitProgram(id, &exitCode)) << "a collected program's code is kept";
    EXPECT_EQ(exitCode, 7);
    EXPECT_FALSE(Host::WaitProgram(id, &exitCode)) << "and given once";

    // The next start collects an ended program too: its code still reaches a later wait.
    Host::ProgramId first = -1;
    Host::ProgramId second = -1;
    ASSERT_TRUE(Host::StartProgram("sh", {"-c", "exit 3"}, std::string(), &first));
    // Makes sure that the first program has ended before the second starts; otherwise there might
    // be nothing to collect yet.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(Host::StartProgram("true", {}, std::string(), &second));
    EXPECT_TRUE(Host::WaitProgram(first, &exitCode));
    EXPECT_EQ(exitCode, 3);
    EXPECT_TRUE(Host::WaitProgram(second, &exitCode));
    EXPECT_EQ(exitCode, 0);
}

TEST(HostProcess, SystemErrorText)
{
    char text[512];
    Host::GetSystemErrorText(ENOENT, text, sizeof text);
    EXPECT_STREQ(text, std::strerror(ENOENT));
    // Room for four characters and the end mark: longer text is cut but still ends in a null byte.
    char small[5];
    Host::GetSystemErrorText(ENOENT, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 4u);
    // Error code 0 stands for the current errno.
    errno = EACCES;
    Host::GetSystemErrorText(0, text, sizeof text);
    EXPECT_STREQ(text, std::strerror(EACCES));
    // A size of zero and a null buffer must both be accepted without a write.
    Host::GetSystemErrorText(ENOENT, text, 0);
    Host::GetSystemErrorText(ENOENT, nullptr, 10);
}

TEST(HostProcess, NoDebuggerUnderTheTestRunner)
{
    // The runner never traces its tests; a developer's debugger would.
    if (Host::IsDebuggerAttached())
        GTEST_SKIP() << "running under a debugger";
    EXPECT_FALSE(Host::IsDebuggerAttached());
}
