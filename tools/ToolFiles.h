#pragma once
// The files of our tools: inputs read whole, output folders made, outputs written whole. A
// failure is one line on the standard error, "<tool>: <what failed>: <why>", naming the file,
// and the run ends with kFailed; an exception that escapes a tool's work ends it the same way
// (Guard), never as an abort. The cause comes from the failing call itself, or, where an engine
// writer only answers false, from what the file system says stands in the way (WriteCause).
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "ToolArguments.h"

namespace ToolFiles
{
constexpr int kFailed = 1;

// The line as it is, for a line that names its file first as a compiler's does; its breaks are
// made spaces (a parser's or compiler's message may hold several). Only a run's first failure is
// said: a tool stops at it, and what its callers then report follows from it.
inline int FailLine(const std::string& text)
{
    static bool sSaid = false;
    if (sSaid)
        return kFailed;
    sSaid = true;
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
    return kFailed;
}

inline int Fail(const ToolArguments::Tool& tool, const std::string& what)
{
    return FailLine(std::string(tool.mName) + ": " + what);
}

inline std::string ErrorText(int error)
{
    return std::generic_category().message(error);
}

// The folder part of a path ("." for a bare name).
inline std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name in the folder, one slash between them.
inline std::string InFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Why the path cannot be written: a folder in the way, a missing or unwritable folder around it.
inline std::string WriteCause(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
    {
        if (S_ISDIR(info.st_mode))
            return ErrorText(EISDIR);
        if (access(path.c_str(), W_OK) != 0)
            return ErrorText(errno);
    }
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &info) != 0)
        return ErrorText(errno);
    if (!S_ISDIR(info.st_mode))
        return ErrorText(ENOTDIR);
    if (access(folder.c_str(), W_OK) != 0)
        return ErrorText(errno);
    return "the write did not complete";
}

// Why the path cannot be read: missing, a folder, or not readable; empty when nothing stands in
// the way (the bytes themselves are wrong).
inline std::string ReadCause(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return ErrorText(errno);
    if (S_ISDIR(info.st_mode))
        return ErrorText(EISDIR);
    if (access(path.c_str(), R_OK) != 0)
        return ErrorText(errno);
    return std::string();
}

// "cannot write <path>: <why>" for a write that failed without saying why.
inline int CannotWrite(const ToolArguments::Tool& tool, const std::string& path)
{
    return Fail(tool, "cannot write " + path + ": " + WriteCause(path));
}

// "<path>: <why>" for an input that was read but does not hold what the tool needs.
inline int Damaged(const ToolArguments::Tool& tool, const std::string& path, const std::string& why)
{
    return Fail(tool, path + ": " + why);
}

inline bool ReadFile(const ToolArguments::Tool& tool, const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        Fail(tool, "cannot read " + path + ": " + ErrorText(errno));
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, got);
    const int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0)
    {
        Fail(tool, "cannot read " + path + ": " + ErrorText(error));
        return false;
    }
    return true;
}

// Writes the bytes as the whole file; a file left half written is removed.
inline bool WriteFile(const ToolArguments::Tool& tool, const std::string& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        Fail(tool, "cannot write " + path + ": " + ErrorText(errno));
        return false;
    }
    int error = 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0)
    {
        std::remove(path.c_str());
        Fail(tool, "cannot write " + path + ": " + ErrorText(error));
        return false;
    }
    return true;
}

inline bool WriteFile(const ToolArguments::Tool& tool, const std::string& path, const std::string& bytes)
{
    return WriteFile(tool, path, bytes.data(), bytes.size());
}

// Makes the folder and the folders above it that are missing.
inline bool MakeFolder(const ToolArguments::Tool& tool, const std::string& folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat info;
    for (size_t at = 1; at <= path.size(); ++at)
    {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string step = path.substr(0, at);
        if (stat(step.c_str(), &info) == 0)
        {
            if (!S_ISDIR(info.st_mode))
            {
                Fail(tool, "cannot make the folder " + path + ": " + (at == path.size() ? "it" : step) + " is a file");
                return false;
            }
            continue;
        }
        if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
        {
            Fail(tool, "cannot make the folder " + path + ": " + ErrorText(errno));
            return false;
        }
    }
    return true;
}

// Runs the tool's work; what escapes it is reported, not left to abort the run.
template <class Work>
int Guard(const ToolArguments::Tool& tool, Work&& work)
{
    try
    {
        return work();
    }
    catch (const std::bad_alloc&)
    {
        return Fail(tool, "out of memory");
    }
    catch (const std::exception& e)
    {
        return Fail(tool, e.what());
    }
    catch (...)
    {
        return Fail(tool, "stopped by an unknown error");
    }
}

// The main of a tool that takes one output folder: reads it, then runs write(folder) guarded.
template <class Write>
int RunWithOutputFolder(const ToolArguments::Tool& tool, int argc, char** argv, Write&& write)
{
    std::string folder;
    if (const int code = ToolArguments::ReadOutputFolder(tool, argc, argv, folder); code >= 0)
        return code;
    return Guard(tool, [&] { return write(folder); });
}
} // namespace ToolFiles
