#include "Host/window/HeadlessWindowBackend.h"

namespace Host
{

HeadlessWindowBackend::HeadlessWindowBackend()
{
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
    if ((style & WS_POPUP) && !(style & (WS_CAPTION | WS_THICKFRAME)))
        return {};
    return mFrame;
}

void HeadlessWindowBackend::PlatformWarpCursor(int32_t, int32_t)
{
    ++mWarps;
}

void HeadlessWindowBackend::FeedKey(WindowId window, uint32_t virtualKey, bool down, bool repeat)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::eKey;
    event.mWindow = window;
    event.mKey = KeyFromVirtualKey(virtualKey);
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
    WindowEvent event;
    event.mType = WindowEvent::Type::eText;
    event.mWindow = window;
    event.mText = utf8;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMouseMove(WindowId window, int32_t x, int32_t y, int32_t relX, int32_t relY,
                                          uint64_t device)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::eMouseMove;
    event.mWindow = window;
    event.mX = x;
    event.mY = y;
    event.mRelX = relX;
    event.mRelY = relY;
    event.mDevice = device;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMouseButton(WindowId window, int32_t button, bool down, int32_t x, int32_t y,
                                            int32_t clicks, uint64_t device)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::eMouseButton;
    event.mWindow = window;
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
    WindowEvent event;
    event.mType = WindowEvent::Type::eMouseWheel;
    event.mWindow = window;
    event.mWheelY = deltaY;
    event.mWheelX = deltaX;
    event.mDevice = device;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedSimple(WindowId window, WindowEvent::Type type)
{
    WindowEvent event;
    event.mType = type;
    event.mWindow = window;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedMoved(WindowId window, int32_t clientX, int32_t clientY, bool userDriven)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::eMoved;
    event.mWindow = window;
    event.mX = clientX;
    event.mY = clientY;
    event.mUserDriven = userDriven;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedResized(WindowId window, int32_t width, int32_t height, bool userDriven)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::eResized;
    event.mWindow = window;
    event.mX = width;
    event.mY = height;
    event.mUserDriven = userDriven;
    FeedEvent(event);
}

void HeadlessWindowBackend::FeedPower(uint32_t powerEvent)
{
    WindowEvent event;
    event.mType = WindowEvent::Type::ePower;
    event.mPowerEvent = powerEvent;
    FeedEvent(event);
}

} // namespace Host
