#pragma once
// The engine's log goes to its in-memory console, as in the running engine, not to the standard
// error stream: a write call per message was much of some targets' time (a dialog caught in a
// loop warns a thousand times an input) and buried the fuzzer's own report. Messages are still
// formatted and kept in the console's text; the console lives to the process end.
#include "core/Console.h"

inline void FuzzLogToConsole()
{
    static const bool sCreated = CreateConsole() != nullptr;
    (void)sCreated;
}
