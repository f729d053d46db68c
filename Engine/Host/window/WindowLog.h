#pragma once

// Where the window and input layers report what the engine cannot see otherwise (a backend
// that failed to start, a fallback taken). Standard error until the engine installs a sink.
namespace Host
{

using WindowLogSink = void (*)(const char* line);

void SetWindowLogSink(WindowLogSink sink);
void WindowLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Host
