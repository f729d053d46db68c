#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "Host/window/WindowBackendBase.h"

struct SDL_Cursor;
union SDL_Event;

// Real windows through SDL2, with whatever video driver SDL picks or is told to use (x11,
// wayland, and the offscreen and dummy drivers that need no display).
namespace Host
{

class SdlWindowBackend : public WindowBackendBase
{
public:
    // Starts SDL's video subsystem; null with the reason in error when it cannot.
    // videoDriver: null for SDL's choice. openGL: windows are made for OpenGL rendering
    // (falls back to plain windows when the driver has no OpenGL).
    static std::unique_ptr<SdlWindowBackend> Create(const char* videoDriver, bool openGL, std::string& error);
    ~SdlWindowBackend() override;

    const char* GetName() const override { return "sdl"; }
    const std::string& GetVideoDriver() const { return mDriver; }
    bool GetCursorPos(WindowPoint& screen) const override;

    // Translates one SDL event (exposed so that tests can push events of their own).
    void TranslateSdlEvent(const SDL_Event& event);

    // The connection to the display server broke (the X server went away): from then on no
    // event is read, every window reads as hidden and a quit message is posted once, so that the
    // owner ends its run through its own shutdown.
    static bool IsDisplayLost();
    // Called once, on the thread that met the loss (inside the X library: it must only take note).
    static void SetDisplayLossListener(void (*listener)());

protected:
    Frame PlatformFrame(uint32_t style, uint32_t exStyle) const override;
    bool PlatformCreateWindow(WindowState& window) override;
    void PlatformDestroyWindow(WindowState& window) override;
    void PlatformShowWindow(WindowState& window, int32_t command) override;
    void PlatformSetTitle(WindowState& window, const std::string& title) override;
    void PlatformMoveWindow(WindowState& window, int32_t clientX, int32_t clientY) override;
    void PlatformResizeWindow(WindowState& window, int32_t width, int32_t height) override;
    void PlatformSetStyle(WindowState& window) override;
    bool PlatformSetFullscreen(WindowState& window, bool fullscreen, int32_t width, int32_t height) override;
    bool PlatformSetIcon(WindowState& window, const uint32_t* rgba, int32_t width, int32_t height) override;
    void* PlatformNativeHandle(const WindowState& window) const override;
    void PlatformPumpEvents() override;
    void PlatformWaitEvent() override;
    void PlatformWaitEventTimeout(uint32_t milliseconds) override;
    void PlatformWakeUp() override;
    void PlatformWarpCursor(int32_t screenX, int32_t screenY) override;
    void PlatformShowPointer(bool show) override;
    void PlatformSetCursorImage(CursorImage image) override;
    void PlatformClipCursor(const WindowRect* screen) override;
    void PlatformCapture(WindowState* window) override;
    void PlatformFocus(WindowState& window) override;
    void PlatformTextEntryChanged(WindowState* owner) override;

private:
    SdlWindowBackend() = default;
    WindowId FromSdlWindowId(uint32_t sdlId) const;
    void UpdateDesktop();
    void UpdateFrame(WindowState& window);
    void ApplyTitle(WindowState& window);

    struct Expected
    {
        bool mMove = false;
        int32_t mX = 0;
        int32_t mY = 0;
        bool mSize = false;
        int32_t mWidth = 0;
        int32_t mHeight = 0;
    };

    std::string mDriver;
    bool mOpenGL = false;
    bool mLossPosted = false;
    std::map<uint32_t, WindowId> mSdlToWindow;
    std::map<WindowId, Expected> mExpected;
    Frame mKnownFrame;
    SDL_Cursor* mBlankCursor = nullptr;
    WindowId mTextEntryWindow = 0;
    bool mWarpPending = false;
    WindowPoint mWarpTarget;
    std::atomic<bool> mWaiting{false};
    uint32_t mWakeEvent = 0;
};

} // namespace Host
