/*
 * Plays the window system for runs without a display, on top of the message and window records its
 * base class keeps. The Feed functions share one path: each builds a WindowEvent, fills the fields
 * its type uses and passes it to FeedEvent, the same entry the SDL backend feeds. The only
 * platform answers given here are the frame around a window and a count of pointer warps. Desktop,
 * work area and frame are plain values that tests may replace at any time.
 */
#include "Host/window/HeadlessWindowBackend.h"

namespace Host
{

HeadlessWindowBackend::HeadlessWindowBackend()
{
    // A single 1920x1080 screen whose work area ends 40 pixels above the bottom, as if a task bar
    // stood there, so code that confuses the two rectangles shows different results.
    mDesktop = WindowRect{0, 0, 1920, 1080};
    mWorkArea = WindowRect{0, 0, 1920, 1040};
}

void HeadlessWindowBackend::SetDesktop(const WindowRect& desktop, const WindowRect& workArea)
{
    mDesktop = desktop;
    mWorkArea = workArea;
}

void HeadlessWindowBackend::SetFrame(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    mFrame = Frame{left, top, right, bottom};
}

WindowBackendBase::Frame HeadlessWindowBackend::PlatformFrame(uint32_t style, uint32_t) const
{
    // A popup gets the empty frame unless a caption or sizing bit is set too. A window without
    // WS_POPUP takes mFrame even when its style is otherwise zero.
    if ((style & WS_POPUP) && !(style & (WS_CAPTION | WS_THICKFRAME)))
        return {};
    return mFrame;
}

void HeadlessWindowBackend::PlatformWarpCursor(int32_t, int32_t)
{
    // The target is dropped and no mouse move is fed back; GetPointerWarps lets a test see that a
    // warp was asked for.
    ++mWarps;
}

namespace
{
WindowEvent EventOf(WindowEvent::Type type, WindowId window)
{
    WindowEvent event;
    event.mType = type;
    event.mWindow = window;
    return event;
}

// A move (x, y: the client area's origin) or a resize (x, y: its size).
WindowEvent PlacementEvent(WindowEvent::Type type, WindowId window, int32_t x, int32_t y, bool userDriven)
{
    WindowEvent event = EventOf(type, window);
    event.mX = x;
    event.mY = y;
    event.mUserDriven = userDriven;
    return event;
}
} // namespace

void HeadlessWindowBackend::FeedKey(WindowId window, uint32_t virtualKey, bool down, bool repeat)
{
    WindowEvent event = EventOf(WindowEvent::Type::eKey, window);
    event.mKey = KeyFromVirtualKey(virtualKey);
    // The range runs over the left and right codes of shift, control and menu, which lie side by
    // side. An unsided code is taken as the left key, so VK_CONTROL gives VK_LCONTROL. Other keys
    // leave the field at its default.
    if (virtualKey >= VK_LSHIFT && virtualKey <= VK_RMENU)
        event.mSidedVirtualKey = virtualKey;
    else if (virtualKey == VK_SHIFT)
        event.mSidedVirtualKey = VK_LSHIFT;
    else if (virtualKey == VK_CONTROL)
        event.mSidedVirtualKey = VK_LCONTROL;
    else if (virtualKey == VK_MENU)
        event.mSidedVirtualKey = VK_LMENU;
    event.mDown = down;
    event.mRepeat = repeat;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedText(WindowId window, const std::string& utf8)
{
    WindowEvent event = EventOf(WindowEvent::Type::eText, window);
    event.mText = utf8;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMouseMove(WindowId window, int32_t x, int32_t y, int32_t relX, int32_t relY,
                                          uint64_t device)
{
    WindowEvent event = EventOf(WindowEvent::Type::eMouseMove, window);
    event.mX = x;
    event.mY = y;
    // The relative motion is passed on as given and not worked out from x and y, so a test can
    // feed motion without a change of position.
    event.mRelX = relX;
    event.mRelY = relY;
    event.mDevice = device;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMouseButton(WindowId window, int32_t button, bool down, int32_t x, int32_t y,
                                            int32_t clicks, uint64_t device)
{
    WindowEvent event = EventOf(WindowEvent::Type::eMouseButton, window);
    event.mButton = button;
    event.mDown = down;
    event.mX = x;
    event.mY = y;
    event.mClicks = clicks;
    event.mDevice = device;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMouseWheel(WindowId window, int32_t deltaY, int32_t deltaX, uint64_t device)
{
    WindowEvent event = EventOf(WindowEvent::Type::eMouseWheel, window);
    event.mWheelY = deltaY;
    event.mWheelX = deltaX;
    event.mDevice = device;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedSimple(WindowId window, WindowEvent::Type type)
{
    FeedEvent(EventOf(type, window));
}

void HeadlessWindowBackend::FeedMoved(WindowId window, int32_t clientX, int32_t clientY, bool userDriven)
{
    FeedEvent(PlacementEvent(WindowEvent::Type::eMoved, window, clientX, clientY, userDriven));
}

void HeadlessWindowBackend::FeedResized(WindowId window, int32_t width, int32_t height, bool userDriven)
{
    FeedEvent(PlacementEvent(WindowEvent::Type::eResized, window, width, height, userDriven));
}

void HeadlessWindowBackend::FeedPower(uint32_t powerEvent)
{
    // Power events concern no single window, so mWindow keeps its default.
    WindowEvent event;
    event.mType = WindowEvent::Type::ePower;
    event.mPowerEvent = powerEvent;
    FeedEvent(event);
}

} // namespace Host
