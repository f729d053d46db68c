#pragma once
#include "Host/window/WindowBackendBase.h"

// A window system without a display: windows are records, geometry changes take effect at
// once, activation follows ShowWindow and SetFocus, and input arrives only through
// FeedEvent and the Feed* helpers. The fallback when no SDL video driver starts, and what
// tests drive.
namespace Host
{

class HeadlessWindowBackend : public WindowBackendBase
{
public:
    HeadlessWindowBackend();

    const char* GetName() const override { return "headless"; }

    void SetDesktop(const WindowRect& desktop, const WindowRect& workArea);
    // Border of windows that have a caption, a border or a sizing frame (none by default).
    void SetFrame(int32_t left, int32_t top, int32_t right, int32_t bottom);

    void FeedKey(WindowId window, uint32_t virtualKey, bool down, bool repeat = false);
    void FeedText(WindowId window, const std::string& utf8);
    void FeedMouseMove(WindowId window, int32_t x, int32_t y, int32_t relX = 0, int32_t relY = 0, uint64_t device = 1);
    // button: 1 left, 2 middle, 3 right, 4 and 5 extra.
    void FeedMouseButton(WindowId window, int32_t button, bool down, int32_t x, int32_t y, int32_t clicks = 1,
                         uint64_t device = 1);
    // Notches in 1/120 units: WHEEL_DELTA is one notch away from the user.
    void FeedMouseWheel(WindowId window, int32_t deltaY, int32_t deltaX = 0, uint64_t device = 1);
    void FeedSimple(WindowId window, WindowEvent::Type type);
    void FeedMoved(WindowId window, int32_t clientX, int32_t clientY, bool userDriven);
    void FeedResized(WindowId window, int32_t width, int32_t height, bool userDriven);
    void FeedPower(uint32_t powerEvent);

    int32_t GetPointerWarps() const { return mWarps; }

protected:
    Frame PlatformFrame(uint32_t style, uint32_t exStyle) const override;
    void PlatformWarpCursor(int32_t screenX, int32_t screenY) override;

private:
    Frame mFrame;
    int32_t mWarps = 0;
};

} // namespace Host
