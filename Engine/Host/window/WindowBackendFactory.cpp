/*
 * Holds one backend for the process in sBackend. GetWindowBackend fills it on first use and
 * ReplaceWindowBackend swaps it by move. An installed backend means CreateWindowBackend is not run
 * by the getter.
 */
#include "Host/window/WindowBackendFactory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/SdlWindowBackend.h"
#include "Host/os/HostLog.h"

namespace Host
{
namespace
{

std::unique_ptr<WindowBackend> sBackend;
std::atomic<bool> sFallbackReported{false};

} // namespace

bool IsHeadlessRequested()
{
    // Only the exact text "1" counts; "true" or an empty value still tries SDL.
    const char* value = std::getenv("ENGINE_HEADLESS");
    return value && std::strcmp(value, "1") == 0;
}

std::unique_ptr<WindowBackend> CreateWindowBackend(const WindowBackendOptions& options)
{
    if (IsHeadlessRequested())
        return std::make_unique<HeadlessWindowBackend>();
    std::string error;
    if (std::unique_ptr<SdlWindowBackend> sdl = SdlWindowBackend::Create(options.mVideoDriver, options.mOpenGL, error))
        return sdl;
    // exchange returns the old flag, so one failure is logged however often creation is retried.
    if (!sFallbackReported.exchange(true))
        HostLogf("Host window: SDL video could not start (%s); using the headless window", error.c_str());
    return std::make_unique<HeadlessWindowBackend>();
}

WindowBackend& GetWindowBackend()
{
    if (!sBackend)
        sBackend = CreateWindowBackend();
    return *sBackend;
}

std::unique_ptr<WindowBackend> ReplaceWindowBackend(std::unique_ptr<WindowBackend> backend)
{
    // Installing null makes the next GetWindowBackend create a fresh backend.
    std::unique_ptr<WindowBackend> previous = std::move(sBackend);
    sBackend = std::move(backend);
    return previous;
}

} // namespace Host
