#pragma once
#include <cstdint>

#include "Host/window/WindowBackend.h"
#include "meta/Symbol.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"

class PropertySet;

// The preference keys the window reads and writes.
namespace WindowSettingKeys
{
const Symbol& GameWindowPosition();
const Symbol& BackgroundColor();
const Symbol& Windowed();
const Symbol& FullscreenSize();
const Symbol& WindowSize();
const Symbol& GameWindowName();
} // namespace WindowSettingKeys

// The window system the game window stands on (the process-wide host backend).
Host::WindowBackend& GetGameWindowBackend();

// The desktop side of the game window: mouse positions from the system pointer, raw mice or
// the joystick-driven cursor, and the operations on a native window.
class GameWindow_PC : public GameWindow
{
public:
    explicit GameWindow_PC(Host::WindowBackend& backend) : mpBackend(&backend) {}

    int32_t GetMouseCount() override;
    int32_t GetMouseId(int32_t index) override;
    void GetMousePosition(PixelPoint& out, int32_t mouseId) override;
    void SetMousePosition(int32_t mouseId, int32_t x, int32_t y) override;

    virtual void GetWindowRect(Rect& out);
    virtual void Show(int32_t command);
    virtual void Destroy() = 0;
    virtual void GetPosition(int32_t& x, int32_t& y) = 0;
    virtual void SetClientSize(int32_t width, int32_t height) = 0;
    virtual void SetFocus() = 0;
    virtual void SetPosition(int32_t x, int32_t y) = 0;
    virtual void UpdateTitle() = 0;
    virtual void SetCapture() {}
    virtual void Unused(int32_t) {}

    Host::WindowBackend& GetBackend() const { return *mpBackend; }
    Host::WindowId GetWindowId() const { return mWindow; }
    void ReleaseCapture();
    void TrackMouseLeave();
    // The system pointer in client coordinates.
    bool GetCursorClientPosition(PixelPoint& out) const;
    void SetCursorClientPosition(const PixelPoint& point);
    // A press and release of a mouse button (1 left, 2 middle, 3 right) at a client position,
    // handed to the window system as the pointer's own events: the window's messages, the play
    // mode and the input mappers take it as a player's click. False when the window system
    // takes no such events.
    bool PostMouseClick(const PixelPoint& client, int32_t button);

protected:
    Host::WindowBackend* mpBackend;
    Host::WindowId mWindow = 0;
};

// The concrete game window: a native window of the host window system whose messages go
// through this message map and then to the active window mode.
class GameWindow_WTL : public GameWindow_PC, public Host::WindowMessageHandler
{
public:
    static constexpr uint32_t kStyle = Host::WS_BORDER | Host::WS_SYSMENU | Host::WS_MINIMIZEBOX;
    static constexpr uint32_t kExStyle = Host::WS_EX_TOPMOST;
    static constexpr const char kCreateTitle[] = "Game Window";
    static constexpr const char kDefaultTitle[] = "Kestrune Games";

    // Creates the native window (hidden) at 30, 30, 800 by 450, then sizes it from "Window Size".
    explicit GameWindow_WTL(Host::WindowBackend& backend);
    ~GameWindow_WTL() override;

    void ConfineCursorToRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void ConfineCursor(bool on) override;
    void* GetNativeHandle() override;
    bool IsActive() override;
    void GetClientRect(Rect& out) override;
    void Destroy() override;
    void GetPosition(int32_t& x, int32_t& y) override;
    void SetClientSize(int32_t width, int32_t height) override;
    void SetFocus() override;
    void SetPosition(int32_t x, int32_t y) override;
    void UpdateTitle() override;
    void SetCapture() override;

    bool HandleWindowMessage(const Host::WindowMessage& message, Host::LRESULT& result) override;
    // The message map alone (message-map id 0), as the window procedure runs it.
    bool ProcessWindowMessage(const Host::WindowMessage& message, Host::LRESULT& result, uint32_t messageMapId);

    bool IsNativeWindowVisible() const;

private:
    void OnActivateApp(bool active);
    void OnExitSizeMove();
};

// The application's last reported activation (WM_ACTIVATEAPP).
bool IsApplicationActive();
void SetApplicationActive(bool active);
// Pauses or resumes the engine; a resume skips the next frames' rendering. A call that does
// not change the state does nothing. The listeners hear each change after the engine's own
// work (the script's suspend callback, the sound system), in the order they were added.
void SetEnginePaused(bool paused);
using EnginePauseListener = void (*)(bool paused);
void AddEnginePauseListener(EnginePauseListener listener);
void RemoveEnginePauseListener(EnginePauseListener listener);
// The sound system's part of a pause or resume (installed by the sound area).
void SetEngineSoundPauseHandler(EnginePauseListener handler);

// The system pointer's visibility: shown or hidden at once, and kept in step with the window
// every iteration of the main loop.
void ShowSystemCursorNow(bool visible);
bool IsSystemCursorShown();
void UpdateSystemCursor();

// Moves the window to the stored "Game Window Position" (x in left, y in right).
void RestoreWindowPosition();
// The window settings with their defaults, in their order.
void BuildDefaultWindowSettings(PropertySet& out);

// Drains the window system's queue into the window procedures; automatic key repeats are
// dropped before anything sees them; a quit message ends the pump.
class GameWindowMessageSource : public EngineMessageSource
{
public:
    bool PumpMessages() override;
    bool IsActive() override;
    bool WaitMessage(uint32_t milliseconds) override;
    int32_t GetQuitExitCode() const { return mQuitExitCode; }

private:
    int32_t mQuitExitCode = 0;
};
