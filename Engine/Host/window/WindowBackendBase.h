#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Host/window/TextEntryBox.h"
#include "Host/window/VirtualKeys.h"
#include "Host/window/WindowBackend.h"

// What both window backends share: the message queue, the translation of input and window
// events into the engine's window messages, dispatch, activation, capture, key state, the
// raw mouse reports and the text-entry box. A backend turns its own events into WindowEvents
// and keeps the platform window in step through the Platform* hooks.
namespace Host
{

// One event of the window system, before it becomes window messages.
struct WindowEvent
{
    enum class Type
    {
        eKey,          // mKey, mSidedVirtualKey, mDown, mRepeat
        eText,         // mText (UTF-8)
        eMouseMove,    // mX, mY client; mRelX, mRelY; mDevice
        eMouseButton,  // mButton (1 left, 2 middle, 3 right, 4 and 5 extra), mDown, mClicks, mX, mY; mDevice
        eMouseWheel,   // mWheelX, mWheelY in 1/120 notches (positive: away from the user, right); mDevice
        eMouseEnter,
        eMouseLeave,
        eFocusGained,
        eFocusLost,
        eMoved,        // mX, mY: client-area origin on the screen; mUserDriven
        eResized,      // mX, mY: client width and height; mUserDriven
        eMinimized,
        eMaximized,
        eRestored,
        eShown,
        eHidden,
        eCloseRequest, // the close button
        eQuitRequest,  // the process was asked to end (signal, session end)
        ePower,        // mPowerEvent: PBT_APMSUSPEND or PBT_APMRESUMESUSPEND
    };

    Type mType = Type::eKey;
    WindowId mWindow = 0;
    KeyCode mKey;
    uint32_t mSidedVirtualKey = 0;
    bool mDown = false;
    bool mRepeat = false;
    std::string mText;
    int32_t mX = 0;
    int32_t mY = 0;
    int32_t mRelX = 0;
    int32_t mRelY = 0;
    uint64_t mDevice = 1;
    int32_t mButton = 0;
    int32_t mClicks = 1;
    int32_t mWheelX = 0;
    int32_t mWheelY = 0;
    bool mUserDriven = false;
    uint32_t mPowerEvent = 0;
};

class WindowBackendBase : public WindowBackend
{
public:
    WindowBackendBase();
    ~WindowBackendBase() override;

    // Turns one window-system event into messages on the queue.
    void FeedEvent(const WindowEvent& event);

    WindowId CreateWindow(const WindowCreateParams& params) override;
    bool DestroyWindow(WindowId window) override;
    bool IsWindow(WindowId window) const override;
    bool ShowWindow(WindowId window, int32_t command) override;
    bool IsWindowVisible(WindowId window) const override;
    bool SetWindowText(WindowId window, const std::string& utf8) override;
    std::string GetWindowText(WindowId window) const override;
    bool GetClientRect(WindowId window, WindowRect& out) const override;
    bool GetWindowRect(WindowId window, WindowRect& out) const override;
    bool SetWindowPosition(WindowId window, int32_t x, int32_t y) override;
    bool SetClientSize(WindowId window, int32_t width, int32_t height) override;
    void AdjustWindowRect(WindowRect& rect, uint32_t style, uint32_t exStyle) const override;
    bool SetWindowStyle(WindowId window, uint32_t style, uint32_t exStyle) override;
    uint32_t GetWindowStyle(WindowId window) const override;
    uint32_t GetWindowExStyle(WindowId window) const override;
    bool SetFullscreen(WindowId window, bool fullscreen, int32_t width, int32_t height) override;
    bool IsFullscreen(WindowId window) const override;
    bool SetWindowIcon(WindowId window, const uint32_t* rgba, int32_t width, int32_t height) override;
    void* GetNativeHandle(WindowId window) const override;

    bool GetDesktopRect(WindowRect& out) const override;
    bool GetWorkArea(WindowId window, WindowRect& out) const override;

    WindowId GetActiveWindow() const override { return mActiveWindow; }
    WindowId GetFocus() const override { return mFocusWindow; }
    bool SetFocus(WindowId window) override;
    bool SetForegroundWindow(WindowId window) override;
    bool SetCapture(WindowId window) override;
    bool ReleaseCapture() override;
    WindowId GetCapture() const override { return mCaptureWindow; }
    bool TrackMouseLeave(WindowId window) override;

    bool GetCursorPos(WindowPoint& screen) const override;
    bool SetCursorPos(int32_t x, int32_t y) override;
    bool ScreenToClient(WindowId window, WindowPoint& point) const override;
    bool ClientToScreen(WindowId window, WindowPoint& point) const override;
    int32_t ShowCursor(bool show) override;
    void SetCursorImage(CursorImage image) override;
    bool ClipCursor(const WindowRect* screen) override;
    bool GetClipCursor(WindowRect& out) const override;
    bool AreMouseButtonsSwapped() const override { return false; }
    int16_t GetAsyncKeyState(uint32_t virtualKey) override;

    bool PeekMessage(WindowMessage& out) override;
    void WaitMessage() override;
    bool WaitMessageTimeout(uint32_t milliseconds) override;
    bool TranslateMessage(const WindowMessage& message) override;
    LRESULT DispatchMessage(const WindowMessage& message) override;
    LRESULT SendMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam) override;
    bool PostMessage(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam) override;
    void PostQuitMessage(int32_t exitCode) override;
    LRESULT DefWindowProc(const WindowMessage& message) override;

    void RegisterRawMouse(bool on) override { mRawMouse = on; }
    bool IsRawMouseRegistered() const override { return mRawMouse; }
    bool GetRawMouseInput(LPARAM handle, RawMouseInput& out) const override;

    bool OpenTextEntry(WindowId owner, const std::string& initialText, const std::string& prompt) override;
    TextEntryStatus GetTextEntryStatus() const override { return mTextEntry.GetStatus(); }
    std::string GetTextEntryResult() const override { return mTextEntry.GetResult(); }
    std::string GetTextEntryEditText() const override { return mTextEntry.GetEditText(); }
    const std::string& GetTextEntryPrompt() const { return mTextEntry.GetPrompt(); }

    CursorImage GetCursorImage() const { return mCursorImage; }
    bool IsPointerShown() const { return mCursorCount >= 0; }
    size_t GetQueuedMessageCount() const;

protected:
    struct Frame
    {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
    };

    struct WindowState
    {
        WindowId mId = 0;
        std::string mTitle;
        uint32_t mStyle = 0;
        uint32_t mExStyle = 0;
        uint32_t mClassStyle = 0;
        WindowMessageHandler* mHandler = nullptr;
        // Client area: origin on the screen and size.
        int32_t mClientX = 0;
        int32_t mClientY = 0;
        int32_t mClientWidth = 0;
        int32_t mClientHeight = 0;
        // Size before full screen, restored when leaving it.
        int32_t mWindowedWidth = 0;
        int32_t mWindowedHeight = 0;
        bool mVisible = false;
        bool mFullscreen = false;
        bool mMinimized = false;
        bool mMaximized = false;
        bool mTrackLeave = false;
        bool mPointerInside = false;
        bool mCloseQueued = false;
        bool mDestroying = false;
        void* mPlatform = nullptr;
    };

    // Border of a window with these styles (0 when it has none).
    virtual Frame PlatformFrame(uint32_t style, uint32_t exStyle) const;
    virtual bool PlatformCreateWindow(WindowState& window);
    virtual void PlatformDestroyWindow(WindowState& window);
    // command: a ShowWindow command, already reflected in the window's state.
    virtual void PlatformShowWindow(WindowState& window, int32_t command);
    virtual void PlatformSetTitle(WindowState& window, const std::string& title);
    // Move the client origin / resize the client area; the hooks report the outcome through
    // ApplyClientOrigin / ApplyClientSize (the base applies the request when not overridden).
    virtual void PlatformMoveWindow(WindowState& window, int32_t clientX, int32_t clientY);
    virtual void PlatformResizeWindow(WindowState& window, int32_t width, int32_t height);
    virtual void PlatformSetStyle(WindowState& window);
    virtual bool PlatformSetFullscreen(WindowState& window, bool fullscreen, int32_t width, int32_t height);
    virtual bool PlatformSetIcon(WindowState& window, const uint32_t* rgba, int32_t width, int32_t height);
    virtual void* PlatformNativeHandle(const WindowState& window) const;
    virtual void PlatformPumpEvents();
    virtual void PlatformWaitEvent();
    // Waits for a platform event or a post, at most this long. The base waits for a post.
    virtual void PlatformWaitEventTimeout(uint32_t milliseconds);
    virtual void PlatformWakeUp();
    virtual void PlatformWarpCursor(int32_t screenX, int32_t screenY);
    virtual void PlatformShowPointer(bool show);
    virtual void PlatformSetCursorImage(CursorImage image);
    virtual void PlatformClipCursor(const WindowRect* screen);
    virtual void PlatformCapture(WindowState* window);
    virtual void PlatformFocus(WindowState& window);
    // The text-entry box opened, changed or closed over its owner.
    virtual void PlatformTextEntryChanged(WindowState* owner);

    WindowState* FindWindow(WindowId window);
    const WindowState* FindWindow(WindowId window) const;
    WindowId FirstWindow() const;

    // Geometry as the platform reports it; sends (or queues) WM_MOVE / WM_SIZE on a change.
    void ApplyClientOrigin(WindowState& window, int32_t x, int32_t y, bool send);
    void ApplyClientSize(WindowState& window, int32_t width, int32_t height, bool send);
    void SetActiveWindow(WindowId window, bool clickActive);

    WindowRect mDesktop{0, 0, 1920, 1080};
    WindowRect mWorkArea{0, 0, 1920, 1080};
    WindowPoint mCursor;

private:
    void Post(WindowId window, uint32_t message, WPARAM wParam, LPARAM lParam);
    LRESULT Deliver(const WindowMessage& message);
    uint32_t Now() const;
    uint32_t MouseKeyFlags() const;
    bool KeyDown(uint32_t vk) const { return vk < 256 && mKeyDown[vk]; }
    void SetKey(uint32_t vk, bool down);
    void QueueRawMouse(WindowId window, const RawMouseInput& input);
    void OnKey(const WindowEvent& event);
    void OnText(const WindowEvent& event);
    void OnMouseMove(const WindowEvent& event);
    void OnMouseButton(const WindowEvent& event);
    void OnMouseWheel(const WindowEvent& event);

    std::map<WindowId, std::unique_ptr<WindowState>> mWindows;
    WindowId mNextWindowId = 1;
    WindowId mActiveWindow = 0;
    WindowId mFocusWindow = 0;
    WindowId mCaptureWindow = 0;

    mutable std::mutex mQueueLock;
    std::condition_variable mQueueSignal; // a message was queued
    std::deque<WindowMessage> mQueue;

    std::array<bool, 256> mKeyDown{};
    bool mMouseButtonDown[6] = {};
    // Pressed since the last GetAsyncKeyState of that key or button.
    std::array<bool, 256> mKeyPressed{};
    bool mMouseButtonPressed[6] = {};

    int32_t mCursorCount = 0;
    CursorImage mCursorImage = CursorImage::eArrow;
    bool mClipped = false;
    WindowRect mClip;

    bool mRawMouse = false;
    static constexpr size_t kRawReports = 256;
    struct RawSlot
    {
        uint64_t mHandle = 0;
        RawMouseInput mInput;
    };
    std::array<RawSlot, kRawReports> mRawReports{};
    uint64_t mNextRawHandle = 1;

    TextEntryBox mTextEntry;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace Host
