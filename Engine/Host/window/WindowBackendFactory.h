#pragma once
#include <memory>

#include "Host/window/WindowBackend.h"

// Chooses the window backend for the process. ENGINE_HEADLESS=1 asks for the headless one;
// otherwise SDL is started (its driver from SDL_VIDEODRIVER, or SDL's own choice), and when
// that fails the reason is reported once and the headless backend is used.
namespace Host
{

struct WindowBackendOptions
{
    // Windows are made for OpenGL rendering (plain ones where the driver has no OpenGL).
    bool mOpenGL = true;
    // SDL video driver to ask for; null for SDL's choice.
    const char* mVideoDriver = nullptr;
};

bool IsHeadlessRequested();
std::unique_ptr<WindowBackend> CreateWindowBackend(const WindowBackendOptions& options = {});

// The process-wide backend, made by CreateWindowBackend on first use.
WindowBackend& GetWindowBackend();
// Installs a backend (start-up with options, tests); returns the one it replaces.
std::unique_ptr<WindowBackend> ReplaceWindowBackend(std::unique_ptr<WindowBackend> backend);

} // namespace Host
