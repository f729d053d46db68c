#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Starting other programs. No shell is ever involved: a program gets its arguments as a
// vector, exactly as given, so no text from a script or a server can become a command.
namespace Host
{
    using ProgramId = int;

    // Longest address OpenURL passes on.
    inline constexpr size_t kOpenUrlMaxBytes = 4096;

    // Starts program (searched on PATH when it has no '/') with the arguments after argv[0].
    // workingFolder empty: the current folder. The child gets default signal handling and an
    // empty signal mask, and its own process group. True when the program was started.
    bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingFolder = std::string(), ProgramId* outId = nullptr);

    // Waits for a program started here and gives its exit code (128 + signal when killed).
    // False for a program not started here or already waited for.
    bool WaitProgram(ProgramId id, int* outExitCode);

    // Collects every started program that has ended, so that none stays a zombie; the last 64
    // collected keep their exit codes for WaitProgram. Every start does this first.
    void ReapPrograms();

    // True for an absolute http or https address without spaces or control characters.
    bool IsOpenableUrl(const std::string& url);

    // Hands an http or https address to the desktop's opener ("xdg-open" with the address as
    // its one argument). Any other address is refused with false.
    bool OpenURL(const std::string& url, ProgramId* outId = nullptr);

    // Tests replace the program starter to see what would run; null restores the real one.
    using ProgramStarter = bool (*)(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::string& workingFolder, void* context);
    void SetProgramStarter(ProgramStarter starter, void* context);

    // The system's text for an error number (errno; the current one when code is 0), at most
    // capacity - 1 bytes, always terminated.
    void GetSystemErrorText(int code, char* out, size_t capacity);

    // Whether a debugger traces this process.
    bool IsDebuggerAttached();
}
