#pragma once
#include <cstdint>
#include <string>

#include "Host/window/WindowMessages.h"

// The desktop window system the engine's game window stands on: windows with the styles and
// geometry the engine asks for, a message queue filled with the engine's window messages,
// and the cursor, capture and key-state calls its window and input code make. Backends:
// SdlWindowBackend (a real SDL2 window, any SDL video driver) and HeadlessWindowBackend
// (no display; tests feed it events). CreateWindowBackend picks one.
namespace Host
{

// 0 is no window.
using WindowId = uint32_t;

struct WindowRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const WindowRect&) const = default;
};

struct WindowPoint
{
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const WindowPoint&) const = default;
};

struct WindowMessage
{
    WindowId mWindow = 0;
    uint32_t mMessage = WM_NULL;
    WPARAM mWParam = 0;
    LPARAM mLParam = 0;
    // Milliseconds of the backend's clock when the message was queued.
    uint32_t mTime = 0;
};

// Receives the messages dispatched or sent to one window. Returning false hands the message
// to the default handling (DefWindowProc).
class WindowMessageHandler
{
public:
    virtual ~WindowMessageHandler() = default;
    virtual bool HandleWindowMessage(const WindowMessage& message, LRESULT& result) = 0;
};

struct WindowCreateParams
{
    std::string mTitle;      // UTF-8
    WindowRect mWindowRect;  // outer rectangle in screen coordinates
    uint32_t mStyle = WS_OVERLAPPED;
    uint32_t mExStyle = 0;
    uint32_t mClassStyle = 0; // CS_DBLCLKS for double-click messages
    WindowMessageHandler* mHandler = nullptr;
};

// One raw mouse report (WM_INPUT), relative motion and button transitions of one device.
struct RawMouseInput
{
    uint64_t mDevice = 0;      // never 0 for a real device
    int32_t lLastX = 0;
    int32_t lLastY = 0;
    uint16_t usButtonFlags = 0;
    uint16_t usButtonData = 0; // wheel delta, 16-bit two's complement
};

constexpr uint16_t RI_MOUSE_LEFT_BUTTON_DOWN = 0x0001;
constexpr uint16_t RI_MOUSE_LEFT_BUTTON_UP = 0x0002;
constexpr uint16_t RI_MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
constexpr uint16_t RI_MOUSE_RIGHT_BUTTON_UP = 0x0008;
constexpr uint16_t RI_MOUSE_MIDDLE_BUTTON_DOWN = 0x0010;
constexpr uint16_t RI_MOUSE_MIDDLE_BUTTON_UP = 0x0020;
constexpr uint16_t RI_MOUSE_BUTTON_4_DOWN = 0x0040;
constexpr uint16_t RI_MOUSE_BUTTON_4_UP = 0x0080;
constexpr uint16_t RI_MOUSE_BUTTON_5_DOWN = 0x0100;
constexpr uint16_t RI_MOUSE_BUTTON_5_UP = 0x0200;
constexpr uint16_t RI_MOUSE_WHEEL = 0x0400;

// The image shown for the pointer over a window's client area.
enum class CursorImage
{
    eArrow,
    eNone,
};

// Text-entry box status: open, confirmed, cancelled (also before any box was opened).
enum class TextEntryStatus
{
    eOpen = 0,
    eConfirmed = 1,
    eCancelled = 2,
};

// Main thread only, as the engine's window code is; PostMessage to no window (0) and
// PostQuitMessage may also come from other threads and wake a WaitMessage.
class WindowBackend
{
public:
    virtual ~WindowBackend() = default;

    // "sdl" or "headless".
    virtual const char* GetName() const = 0;

    // --- windows ---
    // Sends WM_CREATE, then WM_SIZE and WM_MOVE, to the handler before it returns. The window
    // starts hidden unless the style has WS_VISIBLE.
    virtual WindowId CreateWindow(const WindowCreateParams& params) = 0;
    // Sends WM_DESTROY; later messages for the window are dropped.
    virtual bool DestroyWindow(WindowId window) = 0;
    virtual bool IsWindow(WindowId window) const = 0;
    // Returns whether the window was visible before. Showing with an activating command makes
    // it the active window.
    virtual bool ShowWindow(WindowId window, int32_t command) = 0;
    virtual bool IsWindowVisible(WindowId window) const = 0;
    virtual bool SetWindowText(WindowId window, const std::string& utf8) = 0;
    virtual std::string GetWindowText(WindowId window) const = 0;
    // Client rectangle: 0, 0, width, height.
    virtual bool GetClientRect(WindowId window, WindowRect& out) const = 0;
    // Outer rectangle in screen coordinates.
    virtual bool GetWindowRect(WindowId window, WindowRect& out) const = 0;
    // Moves the outer rectangle's top-left corner to x, y (screen).
    virtual bool SetWindowPosition(WindowId window, int32_t x, int32_t y) = 0;
    // Resizes so that the client area is width by height; sends WM_SIZE when it changed.
    virtual bool SetClientSize(WindowId window, int32_t width, int32_t height) = 0;
    // Grows a client rectangle into the outer rectangle of a window with these styles.
    virtual void AdjustWindowRect(WindowRect& rect, uint32_t style, uint32_t exStyle) const = 0;
    virtual bool SetWindowStyle(WindowId window, uint32_t style, uint32_t exStyle) = 0;
    virtual uint32_t GetWindowStyle(WindowId window) const = 0;
    virtual uint32_t GetWindowExStyle(WindowId window) const = 0;
    // Full screen at width by height (the closest display mode), or back to windowed.
    virtual bool SetFullscreen(WindowId window, bool fullscreen, int32_t width, int32_t height) = 0;
    virtual bool IsFullscreen(WindowId window) const = 0;
    // Large window icon from 32-bit RGBA pixels, rows top first.
    virtual bool SetWindowIcon(WindowId window, const uint32_t* rgba, int32_t width, int32_t height) = 0;
    // Whatever the layer below calls the window (SDL_Window* for SDL, a token when headless).
    virtual void* GetNativeHandle(WindowId window) const = 0;

    // --- screen ---
    virtual bool GetDesktopRect(WindowRect& out) const = 0;
    // Usable area of the monitor holding the window (the desktop without panels).
    virtual bool GetWorkArea(WindowId window, WindowRect& out) const = 0;

    // --- activation, focus, capture ---
    virtual WindowId GetActiveWindow() const = 0;
    virtual WindowId GetFocus() const = 0;
    virtual bool SetFocus(WindowId window) = 0;
    // Raises a shown window above the others and activates it; false for a hidden or unknown
    // window (a hidden one activates when it is shown).
    virtual bool SetForegroundWindow(WindowId window) = 0;
    virtual bool SetCapture(WindowId window) = 0;
    virtual bool ReleaseCapture() = 0;
    virtual WindowId GetCapture() const = 0;
    // One WM_MOUSELEAVE when the pointer next leaves the client area (at once when outside).
    virtual bool TrackMouseLeave(WindowId window) = 0;

    // --- pointer ---
    virtual bool GetCursorPos(WindowPoint& screen) const = 0;
    virtual bool SetCursorPos(int32_t x, int32_t y) = 0;
    virtual bool ScreenToClient(WindowId window, WindowPoint& point) const = 0;
    virtual bool ClientToScreen(WindowId window, WindowPoint& point) const = 0;
    // Raises (true) or lowers the display count; the pointer shows while it is 0 or more.
    // Returns the new count.
    virtual int32_t ShowCursor(bool show) = 0;
    virtual void SetCursorImage(CursorImage image) = 0;
    // Keeps the pointer inside a screen rectangle; null releases it.
    virtual bool ClipCursor(const WindowRect* screen) = 0;
    virtual bool GetClipCursor(WindowRect& out) const = 0;
    virtual bool AreMouseButtonsSwapped() const = 0;
    // 0x8000 set while the key (virtual-key code, mouse buttons 1, 2, 4, 5, 6) is down; 0x0001 set
    // when it was pressed since the last query of it, which the query clears.
    virtual int16_t GetAsyncKeyState(uint32_t virtualKey) = 0;

    // --- messages ---
    // Removes the next message; false when none is waiting. While a text-entry box is open,
    // keyboard messages go to it and come out as WM_NULL.
    virtual bool PeekMessage(WindowMessage& out) = 0;
    // Blocks until a message is waiting (returns at once when headless).
    virtual void WaitMessage() = 0;
    // Blocks until a message is waiting or the time is up; true when one is waiting. A post
    // from another thread ends the wait early.
    virtual bool WaitMessageTimeout(uint32_t milliseconds) = 0;
    // Character messages are queued with their keys already, so nothing is left to do.
    virtual bool TranslateMessage(const WindowMessage& message) = 0;
    virtual LRESULT DispatchMessage(const WindowMessage& message) = 0;
    virtual LRESULT SendMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool PostMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void PostQuitMessage(int32_t exitCode) = 0;
    // WM_CLOSE destroys the window; WM_SETCURSOR over the client area shows the arrow;
    // Alt+F4 (WM_SYSKEYDOWN) posts WM_CLOSE; everything else gives 0.
    virtual LRESULT DefWindowProc(const WindowMessage& message) = 0;

    // --- raw mouse ---
    // On: every mouse report to the active window also queues WM_INPUT whose lParam names
    // the report for GetRawMouseInput. Reports are kept for the last few hundred messages.
    virtual void RegisterRawMouse(bool on) = 0;
    virtual bool IsRawMouseRegistered() const = 0;
    virtual bool GetRawMouseInput(LPARAM handle, RawMouseInput& out) const = 0;

    // --- text entry ---
    // A line editor over the owner window: takes the keyboard while open; Enter confirms,
    // Escape cancels. Texts are UTF-8 both ways.
    virtual bool OpenTextEntry(WindowId owner, const std::string& initialText, const std::string& prompt) = 0;
    virtual TextEntryStatus GetTextEntryStatus() const = 0;
    // The text confirmed last (empty before any).
    virtual std::string GetTextEntryResult() const = 0;
    virtual std::string GetTextEntryEditText() const = 0;
};

} // namespace Host
