/*
 * Formats each message into a stack buffer and passes it to the current sink, so a sink may use
 * the line only during its call.
 */
#include "Host/window/WindowLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Host
{
namespace
{

void StderrSink(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}

std::atomic<WindowLogSink> sSink{&StderrSink};

} // namespace

void SetWindowLogSink(WindowLogSink sink)
{
    sSink.store(sink ? sink : &StderrSink);
}

void WindowLogf(const char* format, ...)
{
    // Longer messages are cut to 1023 characters.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sSink.load()(line);
}

} // namespace Host
