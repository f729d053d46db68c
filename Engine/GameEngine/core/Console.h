#pragma once
#include <cstdarg>

// The engine's text log. Writers set the level and category, then write; every completed
// line goes to the registered line listeners. The console class is in "core/ConsoleBase.h".
class ConsoleBase;

// The process console, null before engine initialise creates it. Until then, and after it is
// destroyed, messages go to the standard error stream.
ConsoleBase* GetConsole();
ConsoleBase* CreateConsole();
void DestroyConsole();

// Level 0, no category, printf-style.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the level and category for this message, then prints it.
void ConsoleLogf(int level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ConsoleLogv(int level, const char* category, const char* format, va_list args);
