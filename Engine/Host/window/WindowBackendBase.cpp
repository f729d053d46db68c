/*
 * Keeps the window, input and message state shared by window backends, and leaves the real window
 * system to the overridable Platform hooks. Events enter through FeedEvent, which updates key,
 * pointer, size and activation state and queues window messages. The application takes them out
 * with PeekMessage and hands them to DispatchMessage, which asks the window's handler first and
 * falls back to DefWindowProc. SendMessage takes the same delivery path without the queue, so the
 * handler runs before the call returns and may even destroy the window. A mutex guards the queue
 * alone; the windows and the input state have no lock and belong to the main thread.
 */
#include "Host/window/WindowBackendBase.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace Host
{

// The clock starts here, so message times count from the backend's construction and not from
// system start.
WindowBackendBase::WindowBackendBase()
    : mStart(std::chrono::steady_clock::now())
{
}

WindowBackendBase::~WindowBackendBase() = default;

uint32_t WindowBackendBase::Now() const
{
    // A steady clock does not jump when the system time is changed. The 32-bit result wraps after
    // about 49.7 days, so compare two times by unsigned subtraction and not with less-than.
    const auto elapsed = std::chrono::steady_clock::now() - mStart;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Also finds a window that is being destroyed, which WM_DESTROY needs in order to reach its
// handler; IsWindow is the test that leaves such a window out. The pointer dies with the window,
// so look it up again after anything that may run a handler.
WindowBackendBase::WindowState* WindowBackendBase::FindWindow(WindowId window)
{
    auto it = mWindows.find(window);
    return it == mWindows.end() ? nullptr : it->second.get();
}

const WindowBackendBase::WindowState* WindowBackendBase::FindWindow(WindowId window) const
{
    auto it = mWindows.find(window);
    return it == mWindows.end() ? nullptr : it->second.get();
}

// Gives the first window in the container's order that is not being destroyed, or 0 when there is
// none. FeedEvent uses it to choose who receives a quit request.
WindowId WindowBackendBase::FirstWindow() const
{
    for (const auto& [id, state] : mWindows)
    {
        if (!state->mDestroying)
            return id;
    }
    return 0;
}

// --- default platform hooks: a window system that does what it is asked at once ---

WindowBackendBase::Frame WindowBackendBase::PlatformFrame(uint32_t, uint32_t) const { return {}; }
bool WindowBackendBase::PlatformCreateWindow(WindowState&) { return true; }
void WindowBackendBase::PlatformDestroyWindow(WindowState&) {}
void WindowBackendBase::PlatformShowWindow(WindowState&, int32_t) {}
void WindowBackendBase::PlatformSetTitle(WindowState&, const std::string&) {}
// With no window system to report back, the move is applied here and WM_MOVE is sent, not queued,
// so the handler has seen it before SetWindowPosition returns. PlatformResizeWindow does the same
// with WM_SIZE.
void WindowBackendBase::PlatformMoveWindow(WindowState& window, int32_t clientX, int32_t clientY)
{
    ApplyClientOrigin(window, clientX, clientY, true);
}
void WindowBackendBase::PlatformResizeWindow(WindowState& window, int32_t width, int32_t height)
{
    ApplyClientSize(window, width, height, true);
}
void WindowBackendBase::PlatformSetStyle(WindowState&) {}
bool WindowBackendBase::PlatformSetFullscreen(WindowState& window, bool fullscreen, int32_t width, int32_t height)
{
    if (fullscreen)
    {
        ApplyClientOrigin(window, mDesktop.left, mDesktop.top, true);
        ApplyClientSize(window, width, height, true);
    }
    else
    {
        // Goes back to the size that SetFullscreen or SetClientSize remembered while the window
        // was windowed.
        ApplyClientSize(window, window.mWindowedWidth, window.mWindowedHeight, true);
    }
    return true;
}
bool WindowBackendBase::PlatformSetIcon(WindowState&, const uint32_t*, int32_t, int32_t) { return true; }
void* WindowBackendBase::PlatformNativeHandle(const WindowState& window) const
{
    // The address of the state serves as a token that is unique among living windows. The cast
    // only drops const to fit the void* result; nothing is written through it here.
    return const_cast<WindowState*>(&window);
}
void WindowBackendBase::PlatformPumpEvents() {}
// Returns at once, so WaitMessage does not block unless a backend overrides this hook.
void WindowBackendBase::PlatformWaitEvent() {}
void WindowBackendBase::PlatformWaitEventTimeout(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(mQueueLock);
    // The predicate is checked under the lock before sleeping and after each wake-up, so a message
    // posted just before the wait is not missed and a spurious wake-up does not end it. Post
    // signals this condition variable from whichever thread it runs on.
    mQueueSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !mQueue.empty(); });
}
void WindowBackendBase::PlatformWakeUp() {}
void WindowBackendBase::PlatformWarpCursor(int32_t, int32_t) {}
void WindowBackendBase::PlatformShowPointer(bool) {}
void WindowBackendBase::PlatformSetCursorImage(CursorImage) {}
void WindowBackendBase::PlatformClipCursor(const WindowRect*) {}
void WindowBackendBase::PlatformCapture(WindowState*) {}
void WindowBackendBase::PlatformFocus(WindowState&) {}
void WindowBackendBase::PlatformTextEntryChanged(WindowState*) {}

// --- windows ---

WindowId WindowBackendBase::CreateWindow(const WindowCreateParams& params)
{
    auto owned = std::make_unique<WindowState>();
    WindowState& window = *owned;
    window.mId = mNextWindowId++;
    window.mTitle = params.mTitle;
    // Visibility is kept in mVisible and not in the stored style. The bit is acted on at the end
    // of this function, and GetWindowStyle adds it back from mVisible.
    window.mStyle = params.mStyle & ~WS_VISIBLE;
    window.mExStyle = params.mExStyle;
    window.mClassStyle = params.mClassStyle;
    window.mHandler = params.mHandler;

    const Frame frame = PlatformFrame(window.mStyle, window.mExStyle);
    const WindowRect& rect = params.mWindowRect;
    // The caller gives the outer rectangle while the state holds the client area. With a frame of
    // 8 left, 30 top, 8 right and 8 bottom, the rectangle 100,100 to 740,580 gives a client origin
    // of 108,130 and a client size of 624 by 442. A rectangle smaller than its frame gives size 0,
    // not a negative one.
    window.mClientX = rect.left + frame.left;
    window.mClientY = rect.top + frame.top;
    window.mClientWidth = std::max(0, rect.Width() - frame.left - frame.right);
    window.mClientHeight = std::max(0, rect.Height() - frame.top - frame.bottom);
    window.mWindowedWidth = window.mClientWidth;
    window.mWindowedHeight = window.mClientHeight;

    const WindowId id = window.mId;
    // Moving the unique_ptr into the map does not move the WindowState itself, so the reference
    // taken above stays valid.
    mWindows.emplace(id, std::move(owned));
    if (!PlatformCreateWindow(window))
    {
        mWindows.erase(id);
        return 0;
    }

    SendMessage(id, WM_CREATE, 0, 0);
    // The window is looked up again before each message because the handler of the one before may
    // have destroyed it. The new lookup also picks up a size or position that the handler has just
    // changed.
    if (WindowState* created = FindWindow(id))
    {
        SendMessage(id, WM_SIZE, SIZE_RESTORED, MakeLParam(created->mClientWidth, created->mClientHeight));
    }
    if (WindowState* created = FindWindow(id))
    {
        SendMessage(id, WM_MOVE, 0, MakeLParam(created->mClientX, created->mClientY));
    }
    if (!FindWindow(id))
        return 0;
    if (params.mStyle & WS_VISIBLE)
        ShowWindow(id, SW_SHOW);
    return id;
}

// Returns false for an unknown window and for one already being destroyed, so a handler that calls
// this again from WM_DESTROY does not recurse.
bool WindowBackendBase::DestroyWindow(WindowId id)
{
    WindowState* window = FindWindow(id);
    if (!window || window->mDestroying)
        return false;
    // Set before anything else runs: from here on IsWindow is false, PostMessage refuses the
    // window and input events skip it, while FindWindow still finds it for WM_DESTROY.
    window->mDestroying = true;

    if (mCaptureWindow == id)
        ReleaseCapture();
    // Activation and focus are dropped directly, without queued WM_ACTIVATE or WM_KILLFOCUS. The
    // next window activated then sees no previous one and gets WM_ACTIVATEAPP as well.
    if (mActiveWindow == id)
        mActiveWindow = 0;
    if (mFocusWindow == id)
        mFocusWindow = 0;
    if (mTextEntry.IsOpen() && mTextEntry.GetOwner() == id)
    {
        mTextEntry.Cancel();
        PlatformTextEntryChanged(nullptr);
    }

    // Sent while the state and the platform window still exist, so the handler can still query the
    // window's text, rectangle or native handle.
    SendMessage(id, WM_DESTROY, 0, 0);

    window = FindWindow(id);
    if (window)
    {
        PlatformDestroyWindow(*window);
        mWindows.erase(id);
    }
    // The queue is cleaned last so that messages queued during WM_DESTROY go too. The lock is not
    // held any earlier because a handler may post, and Post takes the same non-recursive mutex.
    // Messages for window 0, such as WM_QUIT, stay in the queue.
    std::lock_guard<std::mutex> lock(mQueueLock);
    mQueue.erase(std::remove_if(mQueue.begin(), mQueue.end(),
                                [id](const WindowMessage& m) { return m.mWindow == id; }),
                 mQueue.end());
    return true;
}

bool WindowBackendBase::IsWindow(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window && !window->mDestroying;
}

// Works out the new visibility and activation from the command, tells the platform, and changes
// the active window last. The result is the visibility before the call, so false can mean either
// hidden before or unknown window.
bool WindowBackendBase::ShowWindow(WindowId id, int32_t command)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    const bool wasVisible = window->mVisible;
    bool activate = false;
    bool deactivate = false;
    switch (command)
    {
    case SW_HIDE:
        window->mVisible = false;
        deactivate = true;
        break;
    case SW_SHOWMINIMIZED:
    // The three minimising commands differ in activation: SW_SHOWMINIMIZED makes the window
    // active, while the other two deactivate it if it was active. A minimised window still counts
    // as visible here.
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        window->mVisible = true;
        deactivate = command != SW_SHOWMINIMIZED;
        activate = command == SW_SHOWMINIMIZED;
        if (!window->mMinimized)
        {
            window->mMinimized = true;
            Post(id, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA:
        window->mVisible = true;
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWMAXIMIZED:
    case SW_SHOW:
    default:
        window->mVisible = true;
        activate = true;
        // A plain SW_SHOW leaves a minimised window minimised; the other commands of this branch
        // restore it. The client size was kept while minimised, so WM_SIZE can report it again.
        if (window->mMinimized && command != SW_SHOW)
        {
            window->mMinimized = false;
            Post(id, WM_SIZE, SIZE_RESTORED, MakeLParam(window->mClientWidth, window->mClientHeight));
        }
        break;
    }
    PlatformShowWindow(*window, command);
    if (activate)
    {
        // No handler runs in here, as the activation messages are queued. PlatformFocus comes
        // after the bookkeeping, so when the system's own focus event returns through FeedEvent it
        // finds the window already active and queues nothing more.
        SetActiveWindow(id, false);
        if (WindowState* shown = FindWindow(id))
            PlatformFocus(*shown);
    }
    else if (deactivate && mActiveWindow == id)
    {
        SetActiveWindow(0, false);
    }
    return wasVisible;
}

bool WindowBackendBase::IsWindowVisible(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window && window->mVisible;
}

bool WindowBackendBase::SetWindowText(WindowId id, const std::string& utf8)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    window->mTitle = utf8;
    PlatformSetTitle(*window, utf8);
    return true;
}

std::string WindowBackendBase::GetWindowText(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window ? window->mTitle : std::string();
}

bool WindowBackendBase::GetClientRect(WindowId id, WindowRect& out) const
{
    const WindowState* window = FindWindow(id);
    if (!window)
        return false;
    // A minimised window reports an empty client area, although its stored size is kept for the
    // restore.
    if (window->mMinimized)
        out = WindowRect{};
    else
        out = WindowRect{0, 0, window->mClientWidth, window->mClientHeight};
    return true;
}

// The reverse of the sum in CreateWindow: a client origin of 108,130 with a frame of 8 left and 30
// top gives an outer corner of 100,100. In full screen the frame counts as zero, so the outer
// rectangle equals the client area.
bool WindowBackendBase::GetWindowRect(WindowId id, WindowRect& out) const
{
    const WindowState* window = FindWindow(id);
    if (!window)
        return false;
    const Frame frame = window->mFullscreen ? Frame{} : PlatformFrame(window->mStyle, window->mExStyle);
    out.left = window->mClientX - frame.left;
    out.top = window->mClientY - frame.top;
    out.right = window->mClientX + window->mClientWidth + frame.right;
    out.bottom = window->mClientY + window->mClientHeight + frame.bottom;
    return true;
}

namespace
{
// Window systems keep coordinates and sizes in 16 bits; stored settings may hold anything.
constexpr int32_t kCoordinateLimit = 32767;
}

bool WindowBackendBase::SetWindowPosition(WindowId id, int32_t x, int32_t y)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    // Clamping comes before the frame is added, so an extreme stored coordinate cannot overflow
    // the sum.
    x = std::clamp(x, -kCoordinateLimit, kCoordinateLimit);
    y = std::clamp(y, -kCoordinateLimit, kCoordinateLimit);
    const Frame frame = window->mFullscreen ? Frame{} : PlatformFrame(window->mStyle, window->mExStyle);
    PlatformMoveWindow(*window, x + frame.left, y + frame.top);
    return true;
}

bool WindowBackendBase::SetClientSize(WindowId id, int32_t width, int32_t height)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    width = std::clamp(width, 0, kCoordinateLimit);
    height = std::clamp(height, 0, kCoordinateLimit);
    // In full screen only the current size changes. The remembered windowed size is left alone, so
    // leaving full screen returns to the size from before.
    if (!window->mFullscreen)
    {
        window->mWindowedWidth = width;
        window->mWindowedHeight = height;
    }
    PlatformResizeWindow(*window, width, height);
    return true;
}

void WindowBackendBase::AdjustWindowRect(WindowRect& rect, uint32_t style, uint32_t exStyle) const
{
    const Frame frame = PlatformFrame(style, exStyle);
    rect.left -= frame.left;
    rect.top -= frame.top;
    rect.right += frame.right;
    rect.bottom += frame.bottom;
}

bool WindowBackendBase::SetWindowStyle(WindowId id, uint32_t style, uint32_t exStyle)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    window->mStyle = style & ~WS_VISIBLE;
    window->mExStyle = exStyle;
    PlatformSetStyle(*window);
    // The visible bit can show the window, without activating it, but leaving the bit out does not
    // hide a window that is showing; ShowWindow with SW_HIDE does that.
    if (style & WS_VISIBLE)
        ShowWindow(id, SW_SHOWNA);
    return true;
}

uint32_t WindowBackendBase::GetWindowStyle(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    if (!window)
        return 0;
    return window->mStyle | (window->mVisible ? WS_VISIBLE : 0);
}

uint32_t WindowBackendBase::GetWindowExStyle(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window ? window->mExStyle : 0;
}

// Sizes that are negative or above the coordinate limit are refused, not clamped as in
// SetClientSize. When the platform hook fails, the full-screen flag keeps its old value.
bool WindowBackendBase::SetFullscreen(WindowId id, bool fullscreen, int32_t width, int32_t height)
{
    WindowState* window = FindWindow(id);
    if (!window || width < 0 || height < 0 || width > kCoordinateLimit || height > kCoordinateLimit)
        return false;
    // The size is remembered only on the way in from windowed mode. Going from 800 by 600 to full
    // screen at 1920 by 1080, then to full screen at 1280 by 720, and back still restores 800 by
    // 600.
    if (fullscreen && !window->mFullscreen)
    {
        window->mWindowedWidth = window->mClientWidth;
        window->mWindowedHeight = window->mClientHeight;
    }
    if (!PlatformSetFullscreen(*window, fullscreen, width, height))
        return false;
    // Resizing may have run the handler, which may have destroyed the window, so the state is
    // looked up again. The flag changes only now, so a handler called during the switch still sees
    // the old mode.
    if (WindowState* changed = FindWindow(id))
        changed->mFullscreen = fullscreen;
    return true;
}

bool WindowBackendBase::IsFullscreen(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window && window->mFullscreen;
}

bool WindowBackendBase::SetWindowIcon(WindowId id, const uint32_t* rgba, int32_t width, int32_t height)
{
    WindowState* window = FindWindow(id);
    // The side limit bounds the work for the platform, but the pixel count cannot be checked here:
    // the caller must supply width times height values.
    if (!window || !rgba || width <= 0 || height <= 0 || width > 1024 || height > 1024)
        return false;
    return PlatformSetIcon(*window, rgba, width, height);
}

void* WindowBackendBase::GetNativeHandle(WindowId id) const
{
    const WindowState* window = FindWindow(id);
    return window ? PlatformNativeHandle(*window) : nullptr;
}

bool WindowBackendBase::GetDesktopRect(WindowRect& out) const
{
    out = mDesktop;
    return true;
}

bool WindowBackendBase::GetWorkArea(WindowId, WindowRect& out) const
{
    out = mWorkArea;
    return true;
}

// --- activation, focus, capture ---

void WindowBackendBase::SetActiveWindow(WindowId id, bool clickActive)
{
    if (id != 0 && !FindWindow(id))
        return;
    // Activating the active window again only repairs the focus; no messages are queued, so
    // repeated focus events do no harm.
    if (id == mActiveWindow)
    {
        mFocusWindow = id;
        return;
    }
    const WindowId previous = mActiveWindow;
    mActiveWindow = id;
    if (const WindowState* old = FindWindow(previous))
    {
        Post(previous, WM_ACTIVATE, MakeWParam(WA_INACTIVE, old->mMinimized ? 1 : 0), static_cast<LPARAM>(id));
        if (id == 0)
            Post(previous, WM_ACTIVATEAPP, 0, 0);
        if (mFocusWindow == previous)
            Post(previous, WM_KILLFOCUS, id, 0);
    }
    if (id == 0)
    {
        // The keys and buttons held now are released somewhere we do not see.
        mKeyDown.fill(false);
        std::fill(std::begin(mMouseButtonDown), std::end(mMouseButtonDown), false);
    }
    mFocusWindow = id;
    if (const WindowState* now = FindWindow(id))
    {
        if (previous == 0)
            Post(id, WM_ACTIVATEAPP, 1, 0);
        Post(id, WM_ACTIVATE, MakeWParam(clickActive ? WA_CLICKACTIVE : WA_ACTIVE, now->mMinimized ? 1 : 0),
             static_cast<LPARAM>(previous));
        Post(id, WM_SETFOCUS, previous, 0);
    }
}

bool WindowBackendBase::SetForegroundWindow(WindowId id)
{
    WindowState* window = FindWindow(id);
    if (!window || !window->mVisible)
        return false;
    SetActiveWindow(id, false);
    PlatformFocus(*window);
    return true;
}

// Focus is not separate from activation: this also makes the window active. Unlike
// SetForegroundWindow, it accepts a hidden window.
bool WindowBackendBase::SetFocus(WindowId id)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    SetActiveWindow(id, false);
    PlatformFocus(*window);
    return true;
}

bool WindowBackendBase::SetCapture(WindowId id)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    mCaptureWindow = id;
    PlatformCapture(window);
    return true;
}

bool WindowBackendBase::ReleaseCapture()
{
    mCaptureWindow = 0;
    PlatformCapture(nullptr);
    return true;
}

bool WindowBackendBase::TrackMouseLeave(WindowId id)
{
    WindowState* window = FindWindow(id);
    if (!window)
        return false;
    // The request is good for one message. Outside the client area it is answered at once; inside,
    // it waits in mTrackLeave until FeedEvent sees the pointer leave and clears it, so the caller
    // must ask again for the next leave.
    if (!window->mPointerInside)
    {
        window->mTrackLeave = false;
        Post(id, WM_MOUSELEAVE, 0, 0);
    }
    else
    {
        window->mTrackLeave = true;
    }
    return true;
}

// --- pointer ---

bool WindowBackendBase::GetCursorPos(WindowPoint& screen) const
{
    screen = mCursor;
    return true;
}

bool WindowBackendBase::SetCursorPos(int32_t x, int32_t y)
{
    // Right and bottom are exclusive, so on a desktop 1920 wide an x of 5000 becomes 1919. The
    // inner max keeps the upper limit from falling below the lower one, which std::clamp requires,
    // when the bounds are empty.
    const WindowRect bounds = mClipped ? mClip : mDesktop;
    x = std::clamp(x, bounds.left, std::max(bounds.left, bounds.right - 1));
    y = std::clamp(y, bounds.top, std::max(bounds.top, bounds.bottom - 1));
    mCursor = WindowPoint{x, y};
    for (auto& [id, window] : mWindows)
    {
        // Inside is worked out again for every window, since the jump may cross from one to
        // another without a mouse event having arrived yet.
        window->mPointerInside = x >= window->mClientX && x < window->mClientX + window->mClientWidth &&
                                 y >= window->mClientY && y < window->mClientY + window->mClientHeight;
    }
    PlatformWarpCursor(x, y);
    return true;
}

bool WindowBackendBase::ScreenToClient(WindowId id, WindowPoint& point) const
{
    const WindowState* window = FindWindow(id);
    if (!window)
        return false;
    point.x -= window->mClientX;
    point.y -= window->mClientY;
    return true;
}

bool WindowBackendBase::ClientToScreen(WindowId id, WindowPoint& point) const
{
    const WindowState* window = FindWindow(id);
    if (!window)
        return false;
    point.x += window->mClientX;
    point.y += window->mClientY;
    return true;
}

int32_t WindowBackendBase::ShowCursor(bool show)
{
    // The platform hook runs only when the count crosses between -1 and 0. Two hides from 0 give
    // -2, and it then takes two shows before the pointer is visible again.
    const bool wasShown = mCursorCount >= 0;
    mCursorCount += show ? 1 : -1;
    const bool shown = mCursorCount >= 0;
    if (shown != wasShown)
        PlatformShowPointer(shown);
    return mCursorCount;
}

void WindowBackendBase::SetCursorImage(CursorImage image)
{
    if (image == mCursorImage)
        return;
    mCursorImage = image;
    PlatformSetCursorImage(image);
}

bool WindowBackendBase::ClipCursor(const WindowRect* screen)
{
    if (!screen)
    {
        mClipped = false;
        PlatformClipCursor(nullptr);
        return true;
    }
    WindowRect clip = *screen;
    // The request is cut down to the desktop. When nothing of it is left, the call fails and an
    // earlier confinement stays in force.
    clip.left = std::max(clip.left, mDesktop.left);
    clip.top = std::max(clip.top, mDesktop.top);
    clip.right = std::min(clip.right, mDesktop.right);
    clip.bottom = std::min(clip.bottom, mDesktop.bottom);
    if (clip.right <= clip.left || clip.bottom <= clip.top)
        return false;
    mClipped = true;
    mClip = clip;
    // A pointer outside the new confinement is brought inside at once, and the window system's
    // pointer with it: the system's confinement only stops it from leaving.
    WindowPoint pointer = mCursor;
    // A virtual call, so a backend that overrides GetCursorPos supplies the real pointer position
    // here; the stored one is the starting value.
    GetCursorPos(pointer);
    // With a clip from 100 to 200, an x of 50 becomes 100 and an x of 500 becomes 199. The limits
    // are in order because empty rectangles were refused above.
    const WindowPoint inside{std::clamp(pointer.x, clip.left, clip.right - 1),
                             std::clamp(pointer.y, clip.top, clip.bottom - 1)};
    mCursor = inside;
    if (inside != pointer)
        PlatformWarpCursor(inside.x, inside.y);
    PlatformClipCursor(&mClip);
    return true;
}

bool WindowBackendBase::GetClipCursor(WindowRect& out) const
{
    out = mClipped ? mClip : mDesktop;
    return true;
}

// Querying has a side effect: it clears the pressed mark of that key, so two pieces of code
// polling the same key take presses from each other. A key held since a fresh press gives 0x8001
// first and 0x8000 on the next query; as int16_t, a held key is negative.
int16_t WindowBackendBase::GetAsyncKeyState(uint32_t vk)
{
    int32_t button = 0;
    switch (vk)
    {
    case VK_LBUTTON: button = 1; break;
    // The button arrays follow SDL's numbering, where the middle button is 2 and the right one is
    // 3, so they cannot be indexed by virtual-key code.
    case VK_MBUTTON: button = 2; break;
    case VK_RBUTTON: button = 3; break;
    case VK_XBUTTON1: button = 4; break;
    case VK_XBUTTON2: button = 5; break;
    default: break;
    }
    bool down = false;
    bool pressed = false;
    if (button != 0)
    {
        down = mMouseButtonDown[button];
        pressed = std::exchange(mMouseButtonPressed[button], false);
    }
    else if (vk < 256)
    {
        down = mKeyDown[vk];
        pressed = std::exchange(mKeyPressed[vk], false);
    }
    return static_cast<int16_t>((down ? 0x8000 : 0) | (pressed ? 0x0001 : 0));
}

// --- messages ---

size_t WindowBackendBase::GetQueuedMessageCount() const
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    return mQueue.size();
}

// Adds to the queue without checking the window; callers do that. The lock is released before the
// wake-up, so a woken thread or a platform hook can take it at once. Nothing here touches window
// state, which is what lets messages to window 0 come from other threads.
void WindowBackendBase::Post(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        mQueue.push_back(WindowMessage{window, message, wParam, lParam, Now()});
    }
    mQueueSignal.notify_all();
    PlatformWakeUp();
}

bool WindowBackendBase::PeekMessage(WindowMessage& out)
{
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        empty = mQueue.empty();
    }
    // The platform is pumped only when nothing is waiting, and with the lock released, because the
    // events it feeds end in Post, which takes the same mutex.
    if (empty)
        PlatformPumpEvents();
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (mQueue.empty())
            return false;
        out = mQueue.front();
        mQueue.pop_front();
    }
    if (out.mMessage == WM_CLOSE)
    {
        // Taken from the queue: a later close request may queue another.
        if (WindowState* window = FindWindow(out.mWindow))
            window->mCloseQueued = false;
    }
    if (mTextEntry.IsOpen() && out.mMessage >= WM_KEYFIRST && out.mMessage <= WM_KEYLAST)
    {
        // The owner is read before the key is handled, as Enter or Escape may close the box and
        // the platform must still be told about the right window.
        const WindowId owner = mTextEntry.GetOwner();
        mTextEntry.HandleKeyMessage(out.mMessage, out.mWParam, out.mLParam);
        // The key was used up by the text box, but a message did leave the queue, so the caller
        // gets a harmless WM_NULL and true rather than false, which would mean an empty queue.
        out.mMessage = WM_NULL;
        out.mWParam = 0;
        out.mLParam = 0;
        PlatformTextEntryChanged(FindWindow(owner));
    }
    return true;
}

void WindowBackendBase::WaitMessage()
{
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        if (!mQueue.empty())
            return;
    }
    PlatformWaitEvent();
}

bool WindowBackendBase::WaitMessageTimeout(uint32_t milliseconds)
{
    // Platform events become messages only when pumped: pump before and after the wait.
    if (GetQueuedMessageCount() == 0)
        PlatformPumpEvents();
    if (GetQueuedMessageCount() != 0)
        return true;
    PlatformWaitEventTimeout(milliseconds);
    PlatformPumpEvents();
    return GetQueuedMessageCount() != 0;
}

bool WindowBackendBase::TranslateMessage(const WindowMessage&)
{
    return false;
}

// The common path of sent and dispatched messages. Without a handler, or when it returns false,
// the default handling gives the result and whatever the handler wrote is ignored. The window
// pointer is not used after the handler has run, since the handler may have destroyed the window.
LRESULT WindowBackendBase::Deliver(const WindowMessage& message)
{
    WindowState* window = FindWindow(message.mWindow);
    if (!window)
        return 0;
    WindowMessageHandler* handler = window->mHandler;
    LRESULT result = 0;
    if (handler && handler->HandleWindowMessage(message, result))
        return result;
    return DefWindowProc(message);
}

LRESULT WindowBackendBase::DispatchMessage(const WindowMessage& message)
{
    if (message.mWindow == 0)
        return 0;
    return Deliver(message);
}

LRESULT WindowBackendBase::SendMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    return Deliver(WindowMessage{window, message, wParam, lParam, Now()});
}

bool WindowBackendBase::PostMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    // Window 0 skips the lookup and so reads no window state. A window being destroyed is refused
    // like an unknown one.
    if (window != 0 && !IsWindow(window))
        return false;
    // Marks the close as pending so that further close requests from the system do not pile up;
    // PeekMessage clears the mark when it takes the message out.
    if (message == WM_CLOSE && window != 0)
        FindWindow(window)->mCloseQueued = true;
    Post(window, message, wParam, lParam);
    return true;
}

void WindowBackendBase::PostQuitMessage(int32_t exitCode)
{
    // The widening through int64_t keeps the sign: an exit code of -1 comes back as -1 when wParam
    // is cast to a 32-bit signed integer.
    Post(0, WM_QUIT, static_cast<WPARAM>(static_cast<int64_t>(exitCode)), 0);
}

LRESULT WindowBackendBase::DefWindowProc(const WindowMessage& message)
{
    switch (message.mMessage)
    {
    case WM_CLOSE:
        DestroyWindow(message.mWindow);
        return 0;
    case WM_SYSKEYDOWN:
        // The close is posted and not carried out here, so WM_CLOSE reaches the handler, which can
        // answer it and keep the window open.
        if (message.mWParam == VK_F4 && (static_cast<uint64_t>(message.mLParam) & KF_ALTDOWN_BIT))
            PostMessage(message.mWindow, WM_CLOSE, 0, 0);
        return 0;
    case WM_SETCURSOR:
        // A handler that wants another pointer image over the client area has to handle
        // WM_SETCURSOR itself, or the arrow is set again on the next mouse move.
        if (LoWord(static_cast<uint64_t>(message.mLParam)) == HTCLIENT)
            SetCursorImage(CursorImage::eArrow);
        return 0;
    default:
        return 0;
    }
}

// --- raw mouse ---

void WindowBackendBase::QueueRawMouse(WindowId window, const RawMouseInput& input)
{
    const uint64_t handle = mNextRawHandle++;
    RawSlot& slot = mRawReports[handle % kRawReports];
    slot.mHandle = handle;
    slot.mInput = input;
    Post(window, WM_INPUT, RIM_INPUT, static_cast<LPARAM>(handle));
}

bool WindowBackendBase::GetRawMouseInput(LPARAM handle, RawMouseInput& out) const
{
    if (handle <= 0)
        return false;
    const uint64_t key = static_cast<uint64_t>(handle);
    const RawSlot& slot = mRawReports[key % kRawReports];
    // The slot may hold a newer report by now; comparing the full handle catches that. A
    // successful read does not use up the report, so it can be read again.
    if (slot.mHandle != key)
        return false;
    out = slot.mInput;
    return true;
}

// --- text entry ---

bool WindowBackendBase::OpenTextEntry(WindowId owner, const std::string& initialText, const std::string& prompt)
{
    WindowState* window = nullptr;
    if (owner != 0)
    {
        window = FindWindow(owner);
        if (!window)
            return false;
    }
    mTextEntry.Open(owner, initialText, prompt);
    PlatformTextEntryChanged(window);
    return true;
}

// --- events into messages ---

void WindowBackendBase::SetKey(uint32_t vk, bool down)
{
    if (vk >= 256)
        return;
    mKeyDown[vk] = down;
    // Releasing does not clear the mark, so a key pressed and released between two polls is still
    // noticed by GetAsyncKeyState.
    if (down)
        mKeyPressed[vk] = true;
}

uint32_t WindowBackendBase::MouseKeyFlags() const
{
    uint32_t flags = 0;
    if (mMouseButtonDown[1])
        flags |= MK_LBUTTON;
    if (mMouseButtonDown[3])
        flags |= MK_RBUTTON;
    if (mMouseButtonDown[2])
        flags |= MK_MBUTTON;
    if (mMouseButtonDown[4])
        flags |= MK_XBUTTON1;
    if (mMouseButtonDown[5])
        flags |= MK_XBUTTON2;
    // These are the side-less keys, which OnKey keeps down while either the left or the right one
    // is held.
    if (KeyDown(VK_SHIFT))
        flags |= MK_SHIFT;
    if (KeyDown(VK_CONTROL))
        flags |= MK_CONTROL;
    return flags;
}

// Turns one platform event into state changes and queued messages. Input, quit and power events
// are handled first, as they choose their target themselves; the remaining types need the event's
// own window to exist and not be in destruction.
void WindowBackendBase::FeedEvent(const WindowEvent& event)
{
    using Type = WindowEvent::Type;
    switch (event.mType)
    {
    case Type::eKey: OnKey(event); return;
    case Type::eText: OnText(event); return;
    case Type::eMouseMove: OnMouseMove(event); return;
    case Type::eMouseButton: OnMouseButton(event); return;
    case Type::eMouseWheel: OnMouseWheel(event); return;
    case Type::eQuitRequest:
    {
        const WindowId target = FirstWindow();
        // With no window left to ask, the quit request ends the message loop directly. Otherwise
        // the window gets an ordinary close, which its handler may refuse.
        if (target == 0)
            PostQuitMessage(0);
        else if (!FindWindow(target)->mCloseQueued)
            PostMessage(target, WM_CLOSE, 0, 0);
        return;
    }
    case Type::ePower:
        for (const auto& [id, window] : mWindows)
            Post(id, WM_POWERBROADCAST, event.mPowerEvent, 0);
        return;
    default: break;
    }

    WindowState* window = FindWindow(event.mWindow);
    if (!window || window->mDestroying)
        return;
    const WindowId id = window->mId;
    switch (event.mType)
    {
    case Type::eMouseEnter:
        window->mPointerInside = true;
        break;
    case Type::eMouseLeave:
        window->mPointerInside = false;
        if (window->mTrackLeave)
        {
            window->mTrackLeave = false;
            Post(id, WM_MOUSELEAVE, 0, 0);
        }
        break;
    case Type::eFocusGained:
        SetActiveWindow(id, false);
        break;
    case Type::eFocusLost:
        // When focus passes between two of our windows, the gain may be reported before the loss.
        // The check keeps the late loss of the old window from deactivating the new one.
        if (mActiveWindow == id)
            SetActiveWindow(0, false);
        break;
    case Type::eMoved:
        // The change already happened in the window system, so WM_MOVE is queued, not sent. For
        // eMoved, mX and mY hold the client origin; for eResized they hold width and height.
        ApplyClientOrigin(*window, event.mX, event.mY, false);
        if (event.mUserDriven)
            Post(id, WM_EXITSIZEMOVE, 0, 0);
        break;
    case Type::eResized:
        ApplyClientSize(*window, event.mX, event.mY, false);
        if (event.mUserDriven)
            Post(id, WM_EXITSIZEMOVE, 0, 0);
        break;
    case Type::eMinimized:
        if (!window->mMinimized)
        {
            window->mMinimized = true;
            Post(id, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        break;
    case Type::eMaximized:
        window->mMinimized = false;
        // Kept as state so that a later size change is also reported as SIZE_MAXIMIZED by
        // ApplyClientSize.
        window->mMaximized = true;
        Post(id, WM_SIZE, SIZE_MAXIMIZED, MakeLParam(window->mClientWidth, window->mClientHeight));
        break;
    case Type::eRestored:
        if (window->mMinimized || window->mMaximized)
        {
            window->mMinimized = false;
            window->mMaximized = false;
            Post(id, WM_SIZE, SIZE_RESTORED, MakeLParam(window->mClientWidth, window->mClientHeight));
        }
        break;
    case Type::eShown:
    case Type::eHidden:
        // Visibility is the application's (ShowWindow): a window the system unmapped, being
        // minimised or on another desktop, is still a visible window whose game goes on.
        break;
    case Type::eCloseRequest:
        if (!window->mCloseQueued)
            PostMessage(id, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

// Does nothing when the origin is unchanged, so a platform event echoing a move already applied
// here produces no second WM_MOVE. The state is updated before the message, so a handler that asks
// for the rectangle gets the new one.
void WindowBackendBase::ApplyClientOrigin(WindowState& window, int32_t x, int32_t y, bool send)
{
    if (window.mClientX == x && window.mClientY == y)
        return;
    window.mClientX = x;
    window.mClientY = y;
    if (send)
        SendMessage(window.mId, WM_MOVE, 0, MakeLParam(x, y));
    else
        Post(window.mId, WM_MOVE, 0, MakeLParam(x, y));
}

void WindowBackendBase::ApplyClientSize(WindowState& window, int32_t width, int32_t height, bool send)
{
    width = std::max(0, width);
    height = std::max(0, height);
    if (window.mClientWidth == width && window.mClientHeight == height)
        return;
    window.mClientWidth = width;
    window.mClientHeight = height;
    const WPARAM kind = window.mMaximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    if (send)
        SendMessage(window.mId, WM_SIZE, kind, MakeLParam(width, height));
    else
        Post(window.mId, WM_SIZE, kind, MakeLParam(width, height));
}

void WindowBackendBase::OnKey(const WindowEvent& event)
{
    const uint32_t vk = event.mKey.mVirtualKey;
    // 0 is what KeyFromSdl gives for a key without a virtual key; such a key changes no state and
    // queues no message.
    if (vk == 0 || vk > 255)
        return;
    const uint32_t tracked = event.mSidedVirtualKey != 0 ? event.mSidedVirtualKey : vk;
    const bool down = event.mDown;
    // Must be read before SetKey overwrites the state. It tells a fresh press from a repeat, even
    // when the platform does not mark the repeat.
    const bool wasDown = event.mRepeat || KeyDown(tracked);

    SetKey(tracked, down);
    if (event.mSidedVirtualKey != 0)
    {
        switch (vk)
        {
        // The generic key is down while either side is. With both Shift keys held, releasing the
        // left one leaves VK_SHIFT down.
        case VK_SHIFT: SetKey(VK_SHIFT, KeyDown(VK_LSHIFT) || KeyDown(VK_RSHIFT)); break;
        case VK_CONTROL: SetKey(VK_CONTROL, KeyDown(VK_LCONTROL) || KeyDown(VK_RCONTROL)); break;
        case VK_MENU: SetKey(VK_MENU, KeyDown(VK_LMENU) || KeyDown(VK_RMENU)); break;
        default: break;
        }
    }

    // Keys go to the focus window, whichever window the event names. The key state above is
    // already updated even if there is no window to tell.
    WindowId target = mFocusWindow != 0 ? mFocusWindow : event.mWindow;
    if (!IsWindow(target))
        return;

    const bool alt = KeyDown(VK_MENU);
    const bool ctrl = KeyDown(VK_CONTROL);
    // Alt without Ctrl makes a system key. Ctrl and Alt together do not, as that is how AltGr can
    // appear, and its keys are ordinary typing. F10 is a system key on its own.
    bool system = vk == VK_F10 || (alt && !ctrl);
    // When Alt itself is released its state is already up, so the test above would give WM_KEYUP;
    // this makes it WM_SYSKEYUP, with the Alt flag clear.
    if (!down && vk == VK_MENU && !ctrl)
        system = true;
    const uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // A release is marked as previously down even when its press was never seen, for instance
    // because it happened in another application.
    const LPARAM lParam =
        MakeKeyLParam(event.mKey.mScanCode, event.mKey.mExtended, system && alt, wasDown || !down, !down);
    Post(target, message, vk, lParam);

    // Characters of the keys that type control characters; printable text comes as eText.
    if (down && !system)
    {
        uint32_t ch = 0;
        switch (vk)
        {
        // With Ctrl held, Backspace types 0x7F, Enter types 0x0A and Tab types nothing.
        case VK_BACK: ch = ctrl ? 0x7F : 0x08; break;
        case VK_TAB: ch = ctrl ? 0 : 0x09; break;
        case VK_RETURN: ch = ctrl ? 0x0A : 0x0D; break;
        case VK_ESCAPE: ch = 0x1B; break;
        default: break;
        }
        if (ch != 0)
            Post(target, WM_CHAR, ch, lParam);
    }
}

void WindowBackendBase::OnText(const WindowEvent& event)
{
    WindowId target = mFocusWindow != 0 ? mFocusWindow : event.mWindow;
    if (!IsWindow(target))
        return;
    // The right Alt is AltGr on many layouts and types characters; only the left one makes
    // system characters.
    const uint32_t message = KeyDown(VK_LMENU) && !KeyDown(VK_CONTROL) ? WM_SYSCHAR : WM_CHAR;
    ForEachUtf8CodePoint(event.mText, [&](uint32_t cp) {
        // Control characters are dropped because OnKey already queued them from the key press;
        // passing them on would type Enter or Backspace twice.
        if (cp < 0x20 || cp == 0x7F)
            return;
        char16_t units[2];
        // Each message carries one UTF-16 unit, so a character above U+FFFF arrives as two
        // messages: U+1F600 gives 0xD83D and then 0xDE00.
        const size_t count = EncodeUtf16(cp, units);
        for (size_t i = 0; i < count; ++i)
            Post(target, message, units[i], 1);
    });
}

void WindowBackendBase::OnMouseMove(const WindowEvent& event)
{
    WindowState* window = FindWindow(event.mWindow);
    if (!window || window->mDestroying)
        return;
    // The event is relative to its own window, and the cursor is kept in screen coordinates so it
    // can be converted for another window below.
    mCursor = WindowPoint{window->mClientX + event.mX, window->mClientY + event.mY};
    window->mPointerInside = event.mX >= 0 && event.mY >= 0 && event.mX < window->mClientWidth &&
                             event.mY < window->mClientHeight;

    // A capturing window gets the move in its own coordinates, which may be negative or beyond its
    // size. Position 10,20 in a window with its origin at 100,50 is 110,70 on screen, or -90,20
    // for a capturing window at 200,50.
    WindowState* target = mCaptureWindow != 0 ? FindWindow(mCaptureWindow) : window;
    if (!target)
        target = window;
    const int32_t x = mCursor.x - target->mClientX;
    const int32_t y = mCursor.y - target->mClientY;
    // Queued ahead of the move so that the pointer image is settled first. While a window holds
    // the capture, nobody is asked for an image.
    if (mCaptureWindow == 0)
        Post(target->mId, WM_SETCURSOR, target->mId, MakeLParam(HTCLIENT, WM_MOUSEMOVE));
    Post(target->mId, WM_MOUSEMOVE, MouseKeyFlags(), MakeLParam(x, y));

    // Raw motion goes to the active window, not to the one under the pointer or holding the
    // capture, and is the device's relative movement, so it continues when the pointer is stopped
    // at an edge.
    if (mRawMouse && mActiveWindow != 0 && (event.mRelX != 0 || event.mRelY != 0))
    {
        RawMouseInput raw;
        raw.mDevice = event.mDevice;
        raw.lLastX = event.mRelX;
        raw.lLastY = event.mRelY;
        QueueRawMouse(mActiveWindow, raw);
    }
}

void WindowBackendBase::OnMouseButton(const WindowEvent& event)
{
    const int32_t button = event.mButton;
    if (button < 1 || button > 5)
        return;
    WindowState* window = FindWindow(event.mWindow);
    if (!window || window->mDestroying)
        return;
    const bool down = event.mDown;
    // Updated before the flags are read below, so the message of a press includes its own button
    // and that of a release does not.
    mMouseButtonDown[button] = down;
    if (down)
        mMouseButtonPressed[button] = true;
    mCursor = WindowPoint{window->mClientX + event.mX, window->mClientY + event.mY};

    WindowState* target = mCaptureWindow != 0 ? FindWindow(mCaptureWindow) : window;
    if (!target)
        target = window;
    // Every second click of a series counts as a double click: clicks 1 to 4 give down, double,
    // down, double. A window whose class style lacks CS_DBLCLKS gets plain presses.
    const bool doubleClick = down && (target->mClassStyle & CS_DBLCLKS) && event.mClicks >= 2 &&
                             event.mClicks % 2 == 0;

    uint32_t message = 0;
    WPARAM extra = 0;
    uint16_t rawFlags = 0;
    switch (button)
    {
    case 1:
        message = down ? (doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
        rawFlags = down ? RI_MOUSE_LEFT_BUTTON_DOWN : RI_MOUSE_LEFT_BUTTON_UP;
        break;
    case 2:
        message = down ? (doubleClick ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
        rawFlags = down ? RI_MOUSE_MIDDLE_BUTTON_DOWN : RI_MOUSE_MIDDLE_BUTTON_UP;
        break;
    case 3:
        message = down ? (doubleClick ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
        rawFlags = down ? RI_MOUSE_RIGHT_BUTTON_DOWN : RI_MOUSE_RIGHT_BUTTON_UP;
        break;
    default:
        message = down ? (doubleClick ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
        // Buttons 4 and 5 share their messages, so the high word of wParam says which one it was,
        // above the key flags in the low word.
        extra = static_cast<WPARAM>(button == 4 ? XBUTTON1 : XBUTTON2) << 16;
        if (button == 4)
            rawFlags = down ? RI_MOUSE_BUTTON_4_DOWN : RI_MOUSE_BUTTON_4_UP;
        else
            rawFlags = down ? RI_MOUSE_BUTTON_5_DOWN : RI_MOUSE_BUTTON_5_UP;
        break;
    }
    const int32_t x = mCursor.x - target->mClientX;
    const int32_t y = mCursor.y - target->mClientY;
    Post(target->mId, message, MouseKeyFlags() | extra, MakeLParam(x, y));

    if (mRawMouse && mActiveWindow != 0)
    {
        RawMouseInput raw;
        raw.mDevice = event.mDevice;
        raw.usButtonFlags = rawFlags;
        QueueRawMouse(mActiveWindow, raw);
    }
}

void WindowBackendBase::OnMouseWheel(const WindowEvent& event)
{
    WindowId target = mFocusWindow != 0 ? mFocusWindow : event.mWindow;
    if (!IsWindow(target))
        return;
    // The delta has to fit the 16-bit high word of wParam; without the clamp a large one would
    // wrap and could turn the other way.
    const int32_t dy = std::clamp(event.mWheelY, static_cast<int32_t>(SHRT_MIN), static_cast<int32_t>(SHRT_MAX));
    const int32_t dx = std::clamp(event.mWheelX, static_cast<int32_t>(SHRT_MIN), static_cast<int32_t>(SHRT_MAX));
    // The wheel goes to the focus window and carries screen coordinates, unlike the move and
    // button messages, whose position is relative to the target's client area.
    const LPARAM where = MakeLParam(mCursor.x, mCursor.y);
    if (dy != 0)
    {
        Post(target, WM_MOUSEWHEEL, MakeWParam(static_cast<int32_t>(MouseKeyFlags()), dy), where);
        if (mRawMouse && mActiveWindow != 0)
        {
            RawMouseInput raw;
            raw.mDevice = event.mDevice;
            raw.usButtonFlags = RI_MOUSE_WHEEL;
            // Keeps the sign as a 16-bit pattern: -120 is stored as 0xFF88, and the reader must
            // cast it back to int16_t. Horizontal wheel movement gets a window message but no raw
            // report.
            raw.usButtonData = static_cast<uint16_t>(static_cast<int16_t>(dy));
            QueueRawMouse(mActiveWindow, raw);
        }
    }
    if (dx != 0)
        Post(target, WM_MOUSEHWHEEL, MakeWParam(static_cast<int32_t>(MouseKeyFlags()), dx), where);
}

} // namespace Host
