#pragma once

// Where the host layers report what the engine cannot see otherwise (a backend that failed to
// start, a fallback taken, a library missing entry points). Standard error until the engine
// installs a sink.
namespace Host
{

using HostLogSink = void (*)(const char* line);

// Null restores standard error.
void SetHostLogSink(HostLogSink sink);
void HostLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Host
