#include "Host/os/HostProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace Host
{
namespace
{
    std::mutex sStarterMutex;
    ProgramStarter sStarter = nullptr;
    void* sStarterContext = nullptr;

    std::mutex sChildrenMutex;
    std::vector<pid_t> sChildren;
    // Programs collected before anyone waited for them, with their exit codes, oldest first:
    // a start collects ended programs, and a later wait must still get the code. Bounded, since
    // most programs are never waited for.
    constexpr size_t kMaxEndedPrograms = 64;
    std::vector<std::pair<pid_t, int>> sEnded;

    int ExitCodeOf(int status)
    {
        return WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    }

    bool SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& workingFolder, pid_t* outPid)
    {
        if (program.empty())
            return false;
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return false;
        if (posix_spawnattr_init(&attributes) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        bool ok = true;
        if (!workingFolder.empty())
            ok = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()) == 0;

        // The engine blocks or catches signals for its own reasons; a started program must not
        // inherit that, nor be killed with the game by a terminal's interrupt.
        sigset_t empty;
        sigset_t defaults;
        sigemptyset(&empty);
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        ok = ok && posix_spawnattr_setsigmask(&attributes, &empty) == 0
             && posix_spawnattr_setsigdefault(&attributes, &defaults) == 0
             && posix_spawnattr_setpgroup(&attributes, 0) == 0
             && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;

        pid_t pid = -1;
        if (ok)
            ok = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (!ok)
            return false;
        *outPid = pid;
        return true;
    }

    bool StartThroughStarter(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workingFolder, ProgramId* outId)
    {
        ProgramStarter starter;
        void* context;
        {
            std::lock_guard<std::mutex> lock(sStarterMutex);
            starter = sStarter;
            context = sStarterContext;
        }
        if (starter)
        {
            if (outId)
                *outId = -1;
            return starter(program, arguments, workingFolder, context);
        }
        ReapPrograms();
        pid_t pid;
        if (!SpawnProgram(program, arguments, workingFolder, &pid))
            return false;
        {
            std::lock_guard<std::mutex> lock(sChildrenMutex);
            // A reused process number: the earlier program's kept code can no longer be asked for.
            sEnded.erase(std::remove_if(sEnded.begin(), sEnded.end(), [pid](const auto& e) { return e.first == pid; }),
                         sEnded.end());
            sChildren.push_back(pid);
        }
        if (outId)
            *outId = pid;
        return true;
    }
}

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, ProgramId* outId)
{
    return StartThroughStarter(program, arguments, workingFolder, outId);
}

bool WaitProgram(ProgramId id, int* outExitCode)
{
    {
        std::lock_guard<std::mutex> lock(sChildrenMutex);
        auto it = std::find(sChildren.begin(), sChildren.end(), static_cast<pid_t>(id));
        if (it == sChildren.end())
        {
            auto ended = std::find_if(sEnded.begin(), sEnded.end(), [id](const auto& e) { return e.first == id; });
            if (ended == sEnded.end())
                return false;
            if (outExitCode)
                *outExitCode = ended->second;
            sEnded.erase(ended);
            return true;
        }
        sChildren.erase(it);
    }
    int status = 0;
    pid_t got;
    do
        got = waitpid(id, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got != id)
        return false;
    if (outExitCode)
        *outExitCode = ExitCodeOf(status);
    return true;
}

void ReapPrograms()
{
    std::lock_guard<std::mutex> lock(sChildrenMutex);
    sChildren.erase(std::remove_if(sChildren.begin(), sChildren.end(),
                                   [](pid_t pid) {
                                       int status;
                                       pid_t got = waitpid(pid, &status, WNOHANG);
                                       if (got == pid)
                                       {
                                           if (sEnded.size() == kMaxEndedPrograms)
                                               sEnded.erase(sEnded.begin());
                                           sEnded.emplace_back(pid, ExitCodeOf(status));
                                       }
                                       return got == pid || (got < 0 && errno == ECHILD);
                                   }),
                    sChildren.end());
}

bool IsOpenableUrl(const std::string& url)
{
    if (url.empty() || url.size() > kOpenUrlMaxBytes)
        return false;
    size_t schemeLength;
    auto startsWithNoCase = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (url.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            char c = url[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    if (startsWithNoCase("https://"))
        schemeLength = 8;
    else if (startsWithNoCase("http://"))
        schemeLength = 7;
    else
        return false;
    // A host must follow the scheme.
    if (url.size() == schemeLength || url[schemeLength] == '/' || url[schemeLength] == '?' || url[schemeLength] == '#')
        return false;
    for (char c : url)
    {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

bool OpenURL(const std::string& url, ProgramId* outId)
{
    if (!IsOpenableUrl(url))
        return false;
    return StartThroughStarter("xdg-open", {url}, std::string(), outId);
}

void SetProgramStarter(ProgramStarter starter, void* context)
{
    std::lock_guard<std::mutex> lock(sStarterMutex);
    sStarter = starter;
    sStarterContext = context;
}

void GetSystemErrorText(int code, char* out, size_t capacity)
{
    if (!out || capacity == 0)
        return;
    if (code == 0)
        code = errno;
    char buffer[512];
    // The GNU form returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::snprintf(out, capacity, "%s", text ? text : "");
}

bool IsDebuggerAttached()
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    const char* line = std::strstr(buffer, "TracerPid:");
    if (!line)
        return false;
    line += 10;
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line >= '1' && *line <= '9';
}
}
