#pragma once
#include <cstddef>

// Our crash handler: on a fatal signal it writes a small text report "<prefix>-<date>-<time>-
// <pid>-<n>.dmp" (signal, fault address, registers, backtrace) into a configured folder, then
// lets the signal take its previous course. Everything done inside the handler is
// async-signal-safe. Old reports are pruned by prefix, so files of others are never touched.
namespace Host
{
    inline constexpr const char kCrashDumpDefaultPrefix[] = "kestrune-crash";
    inline constexpr int kCrashDumpsKept = 3;
    inline constexpr size_t kCrashFolderMaxBytes = 2048;
    inline constexpr size_t kCrashPrefixMaxBytes = 64;

    struct CrashHandlerSettings
    {
        const char* folder = ".";                      // created when missing; made absolute at install
        const char* prefix = kCrashDumpDefaultPrefix;  // letters, digits, '.', '_' and '-' only
        const char* buildText = nullptr;               // written into every report (version, revision)
        bool fullDump = false;                         // recorded in the report
    };

    // "KESTRUNE_ENABLE_FULLDUMP" starts with the character '1'.
    bool IsFullDumpRequested();

    // Takes the signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS, and gives
    // the calling thread an alternate signal stack. False, with nothing changed, for a bad
    // folder or prefix. Installing again replaces the settings.
    bool InstallCrashHandler(const CrashHandlerSettings& settings);

    // Puts back the handlers that were there before.
    void UninstallCrashHandler();

    bool IsCrashHandlerInstalled();

    // Gives the calling thread its own alternate signal stack, so that a stack overflow on it
    // is still reported; freed when the thread ends. Threads call this once at start.
    bool PrepareCrashHandlerThread();

    // Called inside the signal handler after the report was written (path empty when it could
    // not be): only async-signal-safe work belongs here.
    using CrashCallback = void (*)(int signalNumber, const char* reportPath, void* context);
    void SetCrashCallback(CrashCallback callback, void* context);

    // Whether a file name is one of our reports: "<prefix>-" ... ".dmp".
    bool IsCrashDumpName(const char* fileName, const char* prefix);

    // Keeps the `keep` newest of our reports in the folder (newest by last write, which for a
    // report written once is its creation; equal times by name, newest name first) and
    // deletes the rest. Folders, links and other files are left alone. Returns how many were
    // deleted, or -1 when the folder cannot be read or the prefix is bad.
    int PruneCrashDumps(const char* folder, const char* prefix, int keep);
}
