/*
 * Catches crash signals and leaves a text report on disk, then hands each signal back to the
 * action that was there before. InstallCrashHandler does the work that may allocate or lock,
 * filling fixed buffers ahead of time, so that CrashSignalHandler can get by with plain system
 * calls and stack memory. The handler claims the crash for one thread, writes the report, runs the
 * optional callback and restores the earlier action. Alternate stacks belong to single threads, so
 * other threads call PrepareCrashHandlerThread themselves. Pruning works apart from this state and
 * recognises reports by file name.
 */
#include "Host/crash/HostCrashHandler.h"

#include "Host/os/HostFolders.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace Host
{
namespace
{
    const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
    const int kSignalCount = sizeof kSignals / sizeof kSignals[0];
    const size_t kAltStackBytes = 128 * 1024;
    const int kMaxFrames = 64;

    // Everything the handler reads is fixed-size and set before the handler is live.
    char sFolder[kCrashFolderMaxBytes + 1];
    char sPrefix[kCrashPrefixMaxBytes + 1];
    char sBuildText[256];
    char sExecutable[1024];
    bool sFullDump = false;
    // Actions found at install time, index for index with kSignals. Both uninstalling and the
    // handler put them back from here.
    struct sigaction sPrevious[kSignalCount];
    std::atomic<bool> sInstalled{false};
    std::atomic<CrashCallback> sCallback{nullptr};
    std::atomic<void*> sCallbackContext{nullptr};
    // Thread id of the first crashing thread, 0 while there is none. It stays set after the
    // report, so one install yields at most one report.
    std::atomic<pid_t> sHandlingThread{0};
    std::atomic<bool> sHandlingDone{false};
    std::mutex sInstallMutex;

    // Owns the mapping of one thread's alternate signal stack, guard page included, and releases
    // it when the thread ends.
    struct AltStack
    {
        void* memory = nullptr;
        size_t size = 0;
        ~AltStack()
        {
            if (!memory)
                return;
            // The kernel must forget the stack before its memory goes; otherwise a later signal on
            // this thread would run on an unmapped range.
            stack_t disable;
            std::memset(&disable, 0, sizeof disable);
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
            munmap(memory, size);
        }
    };
    thread_local AltStack tAltStack;

    // The prefix becomes part of a file name, so the allowed characters leave out '/' and a report
    // cannot land outside its folder. Null, empty and overlong prefixes fail too, and the length
    // limit is what lets the install copy it into sPrefix.
    bool ValidPrefix(const char* prefix)
    {
        if (!prefix || !prefix[0])
            return false;
        size_t length = std::strlen(prefix);
        if (length > kCrashPrefixMaxBytes)
            return false;
        for (size_t i = 0; i < length; ++i)
        {
            char c = prefix[i];
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            if (!ok)
                return false;
        }
        return !(length == 1 && prefix[0] == '.') && std::strcmp(prefix, "..") != 0;
    }

    // The decimal digits of value, at least minDigits of them (zero-padded), last digit first;
    // gives their count. Nothing here allocates: the report is written from a signal handler.
    int DecimalDigitsReversed(uint64_t value, int minDigits, char (&digits)[24])
    {
        // Example: value 7 with minDigits 2 stores '7' then '0' and returns 2; callers read
        // backwards and print "07". Zero still gives one digit because the loop body runs first.
        // The largest 64-bit value has 20 digits, so 24 slots are enough.
        int count = 0;
        do
        {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count < minDigits && count < 24)
            digits[count++] = '0';
        return count;
    }

    // Small buffered writer over a file descriptor; only write(2) underneath.
    class ReportWriter
    {
    public:
        // The descriptor is borrowed: the writer flushes to it but never closes it.
        explicit ReportWriter(int fd) : mFd(fd) {}
        ~ReportWriter() { Flush(); }

        void Put(const char* text)
        {
            while (*text)
                PutChar(*text++);
        }
        void PutChar(char c)
        {
            if (mUsed == sizeof mBuffer)
                Flush();
            mBuffer[mUsed++] = c;
        }
        void PutDecimal(uint64_t value, int minDigits = 1)
        {
            char digits[24];
            int count = DecimalDigitsReversed(value, minDigits, digits);
            while (count > 0)
                PutChar(digits[--count]);
        }
        void PutSigned(int64_t value)
        {
            if (value < 0)
            {
                PutChar('-');
                // Negating the lowest int64_t directly would overflow, so the value is moved one
                // towards zero first and the one is added back unsigned. Example: -6 becomes 5,
                // then 6, printed after the minus sign.
                PutDecimal(static_cast<uint64_t>(-(value + 1)) + 1);
            }
            else
                PutDecimal(static_cast<uint64_t>(value));
        }
        // Prints all 16 digits, highest first, so columns line up: 31 becomes 0x000000000000001f.
        void PutHex(uint64_t value)
        {
            static const char kHex[] = "0123456789abcdef";
            Put("0x");
            for (int shift = 60; shift >= 0; shift -= 4)
                PutChar(kHex[(value >> shift) & 15]);
        }
        // write may take only part of the buffer, so the loop carries on from what was accepted
        // and retries when a signal interrupts it. On any other failure the rest is dropped, and
        // mUsed still returns to 0 so that PutChar has room again.
        void Flush()
        {
            size_t done = 0;
            while (done < mUsed)
            {
                ssize_t wrote = write(mFd, mBuffer + done, mUsed - done);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0)
                    break;
                done += static_cast<size_t>(wrote);
            }
            mUsed = 0;
        }

    private:
        int mFd;
        char mBuffer[1024];
        size_t mUsed = 0;
    };

    // Fixed-capacity text builder for the report path.
    struct PathBuilder
    {
        // Beyond folder and prefix, a report name needs about 35 characters with a four-digit year
        // and a ten-digit process id, so 96 leaves room to spare.
        char text[kCrashFolderMaxBytes + kCrashPrefixMaxBytes + 96];
        size_t length = 0;
        bool overflow = false;

        void Put(const char* s)
        {
            while (*s)
            {
                // One byte is kept back for the terminator. Text that does not fit is cut and
                // flagged, and WriteReport then refuses to open the shortened path.
                if (length + 1 >= sizeof text)
                {
                    overflow = true;
                    break;
                }
                text[length++] = *s++;
            }
            text[length] = '\0';
        }
        void PutDecimal(uint64_t value, int minDigits)
        {
            char digits[24];
            int count = DecimalDigitsReversed(value, minDigits, digits);
            char s[2] = {0, 0};
            while (count > 0)
            {
                s[0] = digits[--count];
                Put(s);
            }
        }
    };

    struct CivilTime
    {
        int64_t year;
        unsigned month, day, hour, minute, second;
    };

    // Calendar date from seconds since 1970 without the C library (gmtime is not signal-safe).
    CivilTime ToCivil(int64_t seconds)
    {
        int64_t days = seconds / 86400;
        int64_t rest = seconds % 86400;
        // Division rounds towards zero, so times before 1970 need a borrow. Example: -1 gives day
        // 0 and rest -1, corrected to day -1 and rest 86399, which is 23:59:59 on the day before.
        if (rest < 0)
        {
            rest += 86400;
            --days;
        }
        CivilTime t;
        t.hour = static_cast<unsigned>(rest / 3600);
        t.minute = static_cast<unsigned>(rest % 3600 / 60);
        t.second = static_cast<unsigned>(rest % 60);
        // Moves day 0 from 1970-01-01 to 1 March of year 0. With years starting in March, the leap
        // day falls at the end of a year and does not disturb the month arithmetic.
        days += 719468;
        // An era is 400 years, or 146097 days, after which the calendar repeats. Subtracting
        // 146096 from negative days makes the division round down, so dayOfEra stays within 0 to
        // 146096.
        int64_t era = (days >= 0 ? days : days - 146096) / 146097;
        unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
        // Takes out the leap days so that dividing by 365 gives the year. For second 0, days is
        // 719468, era 4 and dayOfEra 135080, so yearOfEra is 369 and dayOfYear is 306.
        unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        // Month counted from March as 0; the months from March on follow a 153-day pattern every
        // five months. Day 306 gives mp 10 and day 1.
        unsigned mp = (5 * dayOfYear + 2) / 153;
        t.day = dayOfYear - (153 * mp + 2) / 5 + 1;
        t.month = mp < 10 ? mp + 3 : mp - 9;
        // January and February close the March-based year, so they belong to the next calendar
        // year: 369 + 1600 + 1 = 1970.
        t.year = static_cast<int64_t>(yearOfEra) + era * 400 + (t.month <= 2 ? 1 : 0);
        return t;
    }

    const char* SignalName(int signalNumber)
    {
        switch (signalNumber)
        {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        }
        return "signal";
    }

    // Prints the registers as they were when the signal arrived, taken from the context the kernel
    // passed in, not the handler's own.
    void WriteRegisters(ReportWriter& out, void* context)
    {
        if (!context)
            return;
        out.Put("Registers:\n");
#if defined(__x86_64__)
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
        static const struct
        {
            const char* name;
            int index;
        } kRegisters[] = {
            {"RIP", REG_RIP}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RAX", REG_RAX}, {"RBX", REG_RBX},
            {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8 ", REG_R8},
            {"R9 ", REG_R9},  {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
            {"R14", REG_R14}, {"R15", REG_R15}, {"EFL", REG_EFL}, {"ERR", REG_ERR}, {"TRP", REG_TRAPNO},
            {"CR2", REG_CR2},
        };
        for (const auto& reg : kRegisters)
        {
            out.Put("  ");
            out.Put(reg.name);
            out.Put(" ");
            out.PutHex(static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.index]));
            out.Put("\n");
        }
#elif defined(__aarch64__)
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
        out.Put("  PC  ");
        out.PutHex(uc->uc_mcontext.pc);
        out.Put("\n  SP  ");
        out.PutHex(uc->uc_mcontext.sp);
        out.Put("\n");
        for (int i = 0; i < 31; ++i)
        {
            out.Put("  X");
            out.PutDecimal(static_cast<uint64_t>(i), 2);
            out.Put(" ");
            out.PutHex(uc->uc_mcontext.regs[i]);
            out.Put("\n");
        }
#else
        out.Put("  (not recorded on this processor)\n");
#endif
    }

    // Writes the report; the path is left in `path` (empty when no file could be made).
    void WriteReport(int signalNumber, siginfo_t* info, void* context, PathBuilder& path)
    {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        CivilTime t = ToCivil(now.tv_sec);
        pid_t pid = getpid();
        pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));

        int fd = -1;
        // Tries up to 100 names that differ only in the last number. Prefix "game", process 42 and
        // second 0 give game-19700101-000000-42-0.dmp, then -1.dmp if that exists. An error other
        // than an existing file ends the search, since another number would not help.
        for (unsigned n = 0; n < 100 && fd < 0; ++n)
        {
            path = PathBuilder();
            path.Put(sFolder);
            path.Put("/");
            path.Put(sPrefix);
            path.Put("-");
            path.PutDecimal(static_cast<uint64_t>(t.year), 4);
            path.PutDecimal(t.month, 2);
            path.PutDecimal(t.day, 2);
            path.Put("-");
            path.PutDecimal(t.hour, 2);
            path.PutDecimal(t.minute, 2);
            path.PutDecimal(t.second, 2);
            path.Put("-");
            path.PutDecimal(static_cast<uint64_t>(pid), 1);
            path.Put("-");
            path.PutDecimal(n, 1);
            path.Put(".dmp");
            if (path.overflow)
                break;
            // O_EXCL makes an existing file an error, so no earlier report is overwritten. The
            // report describes the process's internals, so mode 0600 gives access to its owner
            // only.
            fd = open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0)
        {
            // A fresh builder has length 0 and zeroed text, which is how the handler sees the
            // failure and why the callback then gets an empty string.
            path = PathBuilder();
            return;
        }

        {
            ReportWriter out(fd);
            out.Put("Kestrune crash report 1\n");
            out.Put("Signal: ");
            out.PutDecimal(static_cast<uint64_t>(signalNumber));
            out.Put(" ");
            out.Put(SignalName(signalNumber));
            out.Put("\nCode: ");
            // Signed because codes for sent signals can be negative; on Linux, raise gives -6.
            out.PutSigned(info ? info->si_code : 0);
            out.Put("\nAddress: ");
            out.PutHex(info ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
            out.Put("\nProcess: ");
            out.PutDecimal(static_cast<uint64_t>(pid));
            out.Put("\nThread: ");
            out.PutDecimal(static_cast<uint64_t>(tid));
            out.Put("\nTime: ");
            out.PutDecimal(static_cast<uint64_t>(t.year), 4);
            out.Put("-");
            out.PutDecimal(t.month, 2);
            out.Put("-");
            out.PutDecimal(t.day, 2);
            out.Put(" ");
            out.PutDecimal(t.hour, 2);
            out.Put(":");
            out.PutDecimal(t.minute, 2);
            out.Put(":");
            out.PutDecimal(t.second, 2);
            out.Put(" UTC\nExecutable: ");
            out.Put(sExecutable);
            out.Put("\nBuild: ");
            out.Put(sBuildText);
            out.Put("\nFull Dump: ");
            out.Put(sFullDump ? "1 (requested; this report holds no memory image)\n" : "0\n");
            WriteRegisters(out, context);
            out.Put("Backtrace:\n");
            // backtrace_symbols_fd writes straight to the descriptor, so buffered text has to go
            // out first or it would land after the frames. It also means the header is already
            // written if unwinding a damaged stack faults.
            out.Flush();
        }
        // The topmost frames belong to the handler itself; the crashing code comes below them.
        void* frames[kMaxFrames];
        int count = backtrace(frames, kMaxFrames);
        if (count > 0)
            backtrace_symbols_fd(frames, count, fd);
        ReportWriter end(fd);
        end.Put("End\n");
        // Flushed by hand because the destructor runs only after close, when the buffer must
        // already be empty. A report without the "End" line was cut short.
        end.Flush();
        // Asks for the data to reach storage before the signal is handed back, which normally ends
        // the process.
        fsync(fd);
        close(fd);
    }

    int SignalIndex(int signalNumber)
    {
        for (int i = 0; i < kSignalCount; ++i)
            if (kSignals[i] == signalNumber)
                return i;
        return -1;
    }

    // Hands the signal back to whoever had it before us (the default action unless someone did).
    void RestorePrevious(int signalNumber)
    {
        int index = SignalIndex(signalNumber);
        struct sigaction action;
        if (index >= 0)
            action = sPrevious[index];
        else
        {
            std::memset(&action, 0, sizeof action);
            action.sa_handler = SIG_DFL;
        }
        // Ignoring a fault would re-run the faulting instruction for ever.
        if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN)
            action.sa_handler = SIG_DFL;
        sigaction(signalNumber, &action, nullptr);
    }

    // Runs on the alternate stack of the crashing thread if it has one. The handled signal stays
    // blocked until return, so a raise in here takes effect only afterwards, under the restored
    // action.
    void CrashSignalHandler(int signalNumber, siginfo_t* info, void* context)
    {
        // The calls below change errno, and the interrupted code could go on if an earlier handler
        // recovers from the signal.
        int savedErrno = errno;
        pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        pid_t expected = 0;
        // Only the first thread swaps 0 for its own id and goes on to write. On failure, expected
        // holds the owner's id: the same thread means a crash during the report, where waiting
        // would never end, so it goes straight to restoring. Another thread waits up to 500 pauses
        // of 10 ms, five seconds.
        if (!sHandlingThread.compare_exchange_strong(expected, self))
        {
            if (expected != self)
            {
                // Another thread is writing its report; let it finish, then end as we would have.
                for (int i = 0; i < 500 && !sHandlingDone.load(); ++i)
                {
                    struct timespec pause = {0, 10 * 1000 * 1000};
                    nanosleep(&pause, nullptr);
                }
            }
            RestorePrevious(signalNumber);
            if (!info || info->si_code <= 0 || signalNumber == SIGABRT)
                raise(signalNumber);
            errno = savedErrno;
            return;
        }

        PathBuilder path;
        WriteReport(signalNumber, info, context, path);
        static const char kWritten[] = "Crash report written to ";
        static const char kNotWritten[] = "Crash: no crash report could be written\n";
        if (path.length > 0)
        {
            ssize_t ignored = write(STDERR_FILENO, kWritten, sizeof kWritten - 1);
            ignored = write(STDERR_FILENO, path.text, path.length);
            ignored = write(STDERR_FILENO, "\n", 1);
            (void)ignored;
        }
        else
        {
            ssize_t ignored = write(STDERR_FILENO, kNotWritten, sizeof kNotWritten - 1);
            (void)ignored;
        }
        // Called once the report is closed, but still inside the signal handler, so the callback
        // must keep to signal-safe calls and modest stack use.
        CrashCallback callback = sCallback.load();
        if (callback)
            callback(signalNumber, path.text, sCallbackContext.load());
        // Set after the callback, so that waiting threads do not end the process while it is
        // running.
        sHandlingDone.store(true);

        RestorePrevious(signalNumber);
        // A fault re-runs its instruction on return and meets the restored action; a signal
        // that was sent (kill, raise, abort) has to be sent again.
        if (!info || info->si_code <= 0 || signalNumber == SIGABRT)
            raise(signalNumber);
        errno = savedErrno;
    }

    // Fixes the folder at install time, so a later change of working directory does not move the
    // reports. Under /srv, "logs/" becomes "/srv/logs"; trailing slashes go, but a lone "/" stays.
    // Fails if the working directory cannot be read.
    bool MakeAbsolute(const char* folder, std::string& out)
    {
        if (folder[0] == '/')
        {
            out = folder;
        }
        else
        {
            char cwd[4096];
            if (!getcwd(cwd, sizeof cwd))
                return false;
            out = cwd;
            if (std::strcmp(folder, ".") != 0)
            {
                out += "/";
                out += folder;
            }
        }
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        return true;
    }
}

// Only the first character counts: "1" and "10" turn it on, while "true" or an unset variable does
// not.
bool IsFullDumpRequested()
{
    const char* value = std::getenv("KESTRUNE_ENABLE_FULLDUMP");
    return value && value[0] == '1';
}

// A thread that has overflowed its stack has no room left to run the handler, so it needs a
// separate one, registered per thread. Calling again on the same thread does nothing and succeeds.
bool PrepareCrashHandlerThread()
{
    if (tAltStack.memory)
        return true;
    long page = sysconf(_SC_PAGESIZE);
    size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    long minimum = sysconf(_SC_SIGSTKSZ);
    // Takes the larger of 128 KiB and four times the system's suggested size, or just 128 KiB if
    // that is unknown, then rounds up to whole pages. Example: a suggestion of 40000 gives 160000,
    // rounded to 163840 with 4096-byte pages.
    size_t stackBytes = std::max(kAltStackBytes, minimum > 0 ? static_cast<size_t>(minimum) * 4 : size_t(0));
    stackBytes = (stackBytes + pageSize - 1) / pageSize * pageSize;
    size_t total = stackBytes + pageSize;
    void* memory = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    // A guard page below the stack turns an overflow of the handler itself into a clean fault.
    mprotect(memory, pageSize, PROT_NONE);
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    // Stacks grow downwards here, so the usable part starts one page up and the guard lies at its
    // low end.
    stack.ss_sp = static_cast<char*>(memory) + pageSize;
    stack.ss_size = stackBytes;
    if (sigaltstack(&stack, nullptr) != 0)
    {
        munmap(memory, total);
        return false;
    }
    // Keeps the start of the mapping, not ss_sp, because the destructor has to unmap the guard
    // page as well. Set only after success, so a failed call can be repeated.
    tAltStack.memory = memory;
    tAltStack.size = total;
    return true;
}

// Everything that can be refused is checked before the current handler is touched, so a failure up
// to that point leaves an earlier install working. Installing again replaces the settings.
bool InstallCrashHandler(const CrashHandlerSettings& settings)
{
    std::lock_guard<std::mutex> lock(sInstallMutex);
    if (!settings.folder || !settings.folder[0] || !ValidPrefix(settings.prefix))
        return false;
    std::string folder;
    if (!MakeAbsolute(settings.folder, folder) || folder.size() > kCrashFolderMaxBytes)
        return false;
    if (!EnsureFolderPath(folder, 0755))
        return false;
    std::string executable;
    GetExecutablePath(executable);

    // Loading the unwinder inside the handler would call malloc; do it now.
    void* warm[4];
    backtrace(warm, 4);

    if (!PrepareCrashHandlerThread())
        return false;

    // The old actions go back before the new install. Otherwise sPrevious would record this
    // handler as its own predecessor, and the buffers below would be rewritten while the handler
    // could read them.
    bool wasInstalled = sInstalled.exchange(false);
    if (wasInstalled)
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &sPrevious[i], nullptr);

    std::memcpy(sFolder, folder.c_str(), folder.size() + 1);
    std::strcpy(sPrefix, settings.prefix);
    const char* build = settings.buildText ? settings.buildText : "";
    // Longer build text is cut to 255 bytes plus the terminator; null counts as empty.
    size_t buildLength = std::min(std::strlen(build), sizeof sBuildText - 1);
    std::memcpy(sBuildText, build, buildLength);
    sBuildText[buildLength] = '\0';
    size_t exeLength = std::min(executable.size(), sizeof sExecutable - 1);
    std::memcpy(sExecutable, executable.data(), exeLength);
    sExecutable[exeLength] = '\0';
    sFullDump = settings.fullDump;
    // Clears the claim of any earlier crash, so that the new install can write a report of its
    // own.
    sHandlingThread.store(0);
    sHandlingDone.store(false);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = CrashSignalHandler;
    // SA_SIGINFO brings the fault address and registers; SA_ONSTACK selects the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
    {
        if (sigaction(kSignals[i], &action, &sPrevious[i]) != 0)
        {
            // All or nothing: if index 3 fails, signals 0 to 2 get their former actions back.
            for (int k = 0; k < i; ++k)
                sigaction(kSignals[k], &sPrevious[k], nullptr);
            return false;
        }
    }
    sInstalled.store(true);
    return true;
}

// Gives back the signal actions only; alternate stacks stay until their threads end. Without an
// install it does nothing, so sPrevious is never applied before it has been filled.
void UninstallCrashHandler()
{
    std::lock_guard<std::mutex> lock(sInstallMutex);
    if (!sInstalled.exchange(false))
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &sPrevious[i], nullptr);
}

bool IsCrashHandlerInstalled()
{
    return sInstalled.load();
}

void SetCrashCallback(CrashCallback callback, void* context)
{
    // The context goes in first, because the handler reads the callback first: once it sees this
    // callback, the context is in place too.
    sCallbackContext.store(context);
    sCallback.store(callback);
}

// Tests for prefix, dash and extension without parsing the time or process id. With prefix "game",
// "game-1.dmp" matches and "gameplay-1.dmp" does not.
bool IsCrashDumpName(const char* fileName, const char* prefix)
{
    if (!fileName || !ValidPrefix(prefix))
        return false;
    size_t nameLength = std::strlen(fileName);
    size_t prefixLength = std::strlen(prefix);
    static const char kExtension[] = ".dmp";
    const size_t extensionLength = sizeof kExtension - 1;
    // Also keeps the extension test below from starting before the name; "game" needs at least 4 +
    // 1 + 4 = 9 characters.
    if (nameLength < prefixLength + 1 + extensionLength)
        return false;
    return std::strncmp(fileName, prefix, prefixLength) == 0 && fileName[prefixLength] == '-'
           && std::strcmp(fileName + nameLength - extensionLength, kExtension) == 0;
}

// Returns how many files were deleted, or -1 for bad arguments or a folder that cannot be opened.
// A negative keep counts as 0 and removes every match.
int PruneCrashDumps(const char* folder, const char* prefix, int keep)
{
    if (!folder || !folder[0] || !ValidPrefix(prefix))
        return -1;
    if (keep < 0)
        keep = 0;
    DIR* dir = opendir(folder);
    if (!dir)
        return -1;
    struct Dump
    {
        std::string name;
        struct timespec written;
    };
    std::vector<Dump> dumps;
    // Checking and deleting go through this descriptor, so both act on the opened folder even if
    // its path is renamed meanwhile. It belongs to dir, and closedir closes it.
    int dirFd = dirfd(dir);
    while (struct dirent* entry = readdir(dir))
    {
        if (!IsCrashDumpName(entry->d_name, prefix))
            continue;
        struct stat info;
        // Links are not followed and only regular files count, so a link or folder with a matching
        // name is left alone.
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        dumps.push_back(Dump{entry->d_name, info.st_mtim});
    }
    // Newest first by modification time, with the name settling exact ties so that the order is
    // definite.
    std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
        if (a.written.tv_sec != b.written.tv_sec)
            return a.written.tv_sec > b.written.tv_sec;
        if (a.written.tv_nsec != b.written.tv_nsec)
            return a.written.tv_nsec > b.written.tv_nsec;
        return a.name > b.name;
    });
    int deleted = 0;
    // With keep 2 and five dumps, indexes 2 to 4 are deleted, the three oldest. A file that cannot
    // be removed is skipped and not counted.
    for (size_t i = static_cast<size_t>(keep); i < dumps.size(); ++i)
        if (unlinkat(dirFd, dumps[i].name.c_str(), 0) == 0)
            ++deleted;
    closedir(dir);
    return deleted;
}
}
