#include "Host/os/HostLog.h"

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

std::atomic<HostLogSink> sSink{&StderrSink};

} // namespace

void SetHostLogSink(HostLogSink sink)
{
    sSink.store(sink ? sink : &StderrSink);
}

void HostLogf(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sSink.load()(line);
}

} // namespace Host
