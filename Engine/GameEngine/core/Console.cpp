#include "core/Console.h"

#include <cstdio>

// Placeholder until the console lands: messages go to stderr.
ConsoleBase* GetConsole()
{
    return nullptr;
}

void ConsoleLogv(int level, const char* category, const char* format, va_list args)
{
    char buffer[8192];
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n <= 0)
        return;
    std::fprintf(stderr, "[%d%s%s] %s", level, category ? " " : "", category ? category : "", buffer);
}

void ConsoleLogf(int level, const char* category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogv(level, category, format, args);
    va_end(args);
}

void ConsolePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogv(0, nullptr, format, args);
    va_end(args);
}
