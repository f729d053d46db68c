#pragma once
// The command line of our tools. "--help" (or "-h") prints the tool's usage on the standard
// output and ends the run with 0; an argument that does not read is refused with one line that
// names it and says why, then the usage, on the standard error, and the run ends with 2 before
// anything is written.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ToolArguments
{
constexpr int kRefused = 2;

struct Tool
{
    const char* mName;
    const char* mUsage; // "usage: ..." lines, each ending in a newline
    const char* mAbout; // what the tool does, for --help; each line ending in a newline
};

inline bool IsHelp(const char* text)
{
    const std::string argument(text ? text : "");
    return argument == "--help" || argument == "-h";
}

// True, with the usage printed, when any argument asks for it.
inline bool AnswerHelp(const Tool& tool, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (IsHelp(argv[i]))
        {
            std::fputs(tool.mUsage, stdout);
            std::fputs(tool.mAbout, stdout);
            return true;
        }
    return false;
}

inline int Refuse(const Tool& tool, const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", tool.mName, why.c_str());
    std::fputs(tool.mUsage, stderr);
    return kRefused;
}

inline std::string Quoted(const char* text)
{
    return "\"" + std::string(text ? text : "") + "\"";
}

// Empty when the argument count is one of the expected ones, else why not.
inline std::string CountProblem(int argc, int expected)
{
    const int given = argc - 1;
    if (given == expected)
        return std::string();
    return "takes " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") + ", not " +
           std::to_string(given);
}

// Empty when the text can name a file or folder (not empty, not an option), else why not.
inline std::string NameProblem(const char* text, const char* what)
{
    const std::string name(text ? text : "");
    if (name.empty())
        return std::string("the ") + what + " is empty";
    if (name[0] == '-')
        return "unknown option " + Quoted(text) + " (the " + what + " expected here; write ./" + name +
               " for a name that begins with -)";
    return std::string();
}

// Empty, with the value in out, when the text is a whole number from min to max (decimal, or
// hexadecimal after 0x; a leading 0 is not octal), else why not.
inline std::string WholeNumberProblem(const char* text, const char* what, long long min, long long max, long long& out)
{
    const std::string why = std::string(what) + " " + Quoted(text) + " is not a whole number from " +
                            std::to_string(min) + " to " + std::to_string(max);
    if (!text || !*text)
        return why;
    const char* digits = text[0] == '-' ? text + 1 : text;
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // strtoll alone would take blanks and a sign before the digits, and "0x" with none after.
    const char first = hex ? digits[2] : digits[0];
    const bool digitFirst =
        hex ? std::isxdigit(static_cast<unsigned char>(first)) != 0 : first >= '0' && first <= '9';
    if (!digitFirst)
        return why;
    errno = 0;
    char* end = nullptr;
    const long long read = std::strtoll(text, &end, hex ? 16 : 10);
    if (errno != 0 || !end || *end != '\0' || read < min || read > max)
        return why;
    out = read;
    return std::string();
}

// The command line of a tool that takes one output folder. -1 with the folder (ending in '/') in
// folder when it reads; else the code the run ends with (0 after --help, kRefused).
inline int ReadOutputFolder(const Tool& tool, int argc, char** argv, std::string& folder)
{
    if (AnswerHelp(tool, argc, argv))
        return 0;
    std::string why = CountProblem(argc, 1);
    if (why.empty())
        why = NameProblem(argv[1], "output folder");
    if (!why.empty())
        return Refuse(tool, why);
    folder = argv[1];
    if (folder.back() != '/')
        folder += '/';
    return -1;
}
} // namespace ToolArguments
