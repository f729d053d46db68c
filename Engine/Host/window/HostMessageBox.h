#pragma once

// Message boxes. Every box is written to stderr; with a display and display boxes allowed it
// is also shown as an SDL message box. Tests install a sink that records boxes instead.
// Texts are UTF-8.
namespace Host
{
    // Style bits the engine passes, with the values the engine's code uses for them.
    enum : unsigned
    {
        eMessageBoxOk = 0x0,
        eMessageBoxIconError = 0x10,
        eMessageBoxTaskModal = 0x2000,
    };

    // What a box answers: the OK button.
    inline constexpr int kMessageBoxResultOk = 1;

    // Shows the box and returns once it is closed (at once when nothing is shown).
    int ShowMessageBox(const char* text, const char* caption, unsigned style);

    // Off by default, so that tests and headless runs never open a window; the engine turns it
    // on when it runs with a window.
    void SetMessageBoxDisplayAllowed(bool allowed);
    bool IsMessageBoxDisplayAllowed();

    // Whether an X11 or Wayland display is named in the environment.
    bool HasDisplay();

    // A sink receives every box in place of stderr and the display. Null removes it.
    using MessageBoxSink = void (*)(const char* text, const char* caption, unsigned style, void* context);
    void SetMessageBoxSink(MessageBoxSink sink, void* context);
}
