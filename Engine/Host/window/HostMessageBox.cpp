/*
 * Sends a message box to one of two places: an installed sink, which ends the call, or stderr
 * followed by an SDL box when that is allowed and a display is named. The sink and its context are
 * a pair guarded by one mutex, while the display switch is a lone atomic.
 */
#include "Host/window/HostMessageBox.h"

#include <SDL.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Host
{
namespace
{
    std::atomic<bool> sDisplayAllowed{false};
    std::mutex sSinkMutex;
    MessageBoxSink sSink = nullptr;
    void* sSinkContext = nullptr;
}

bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

void SetMessageBoxDisplayAllowed(bool allowed)
{
    sDisplayAllowed.store(allowed);
}

bool IsMessageBoxDisplayAllowed()
{
    return sDisplayAllowed.load();
}

void SetMessageBoxSink(MessageBoxSink sink, void* context)
{
    std::lock_guard<std::mutex> lock(sSinkMutex);
    sSink = sink;
    sSinkContext = context;
}

int ShowMessageBox(const char* text, const char* caption, unsigned style)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "";
    {
        // The lock is held while the sink runs, so a context stays in use no longer than the
        // SetMessageBoxSink call that replaces it. The mutex is not recursive: a sink must not
        // call ShowMessageBox or SetMessageBoxSink.
        std::lock_guard<std::mutex> lock(sSinkMutex);
        if (sSink)
        {
            sSink(text, caption, style, sSinkContext);
            return kMessageBoxResultOk;
        }
    }
    size_t length = std::strlen(text);
    std::fprintf(stderr, "[%s] %s%s", caption, text, (length > 0 && text[length - 1] == '\n') ? "" : "\n");
    std::fflush(stderr);
    if (sDisplayAllowed.load() && HasDisplay())
    {
        // Works before and without SDL_Init; a failure leaves the stderr copy as the record.
        Uint32 flags = (style & eMessageBoxIconError) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
        SDL_ShowSimpleMessageBox(flags, caption, text, nullptr);
    }
    return kMessageBoxResultOk;
}
}
