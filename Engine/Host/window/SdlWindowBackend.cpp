/*
 * Drives real windows through SDL: the base class's Platform calls go out as SDL calls, and SDL's
 * events come back through TranslateSdlEvent into FeedEvent. mSdlToWindow ties SDL's window ids to
 * the engine's, and mExpected remembers moves and resizes made here so that their echoes are not
 * taken for the user's. After a change of geometry the code reads back what SDL reports and stores
 * that, not what was asked for. A process-wide flag marks a broken display connection; once it is
 * up, the window operations return early and the next pump hides the windows and posts quit.
 */
#include "Host/window/SdlWindowBackend.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "Host/os/HostLog.h"

// SDL's window-record query; its own header brings the X headers, whose names clash with ours.
struct SDL_SysWMinfo;
extern "C" SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The second test
// is nested because a preprocessor without __has_feature could not parse the call on the same line
// as its defined() check.
#define HOST_WINDOW_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_WINDOW_LSAN 1
#endif
#endif
#ifdef HOST_WINDOW_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace Host
{
namespace
{

// The OpenGL driver, started with the first OpenGL window, keeps allocations for the rest of
// the process; leak checks are not to report them as ours.
struct DriverAllocationsKept
{
#ifdef HOST_WINDOW_LSAN
    // The switch counts per thread, so the constructor and destructor must run on the same thread;
    // allocations made between them are left out of leak reports.
    DriverAllocationsKept() { __lsan_disable(); }
    ~DriverAllocationsKept() { __lsan_enable(); }
#endif
};

// X's own way with a broken connection is to print a line and end the process at once, from
// whichever thread met it (the render thread too), with no shutdown. Here the exit step only
// notes the loss: the X library then fails every later call on that connection, the window
// backend stops reading events and asks its owner to quit.
std::atomic<bool> sDisplayLost{false};
// Kept apart from sDisplayLost so that the line is printed once, whichever of the two handlers
// raises the loss first.
std::atomic<bool> sLossReported{false};
std::atomic<void (*)()> sLossListener{nullptr};

// Both X handlers come through here. The exchange lets only the first caller run the listener, and
// that caller may be any thread that talks to X, so the listener must not count on the window
// thread.
void NoteDisplayLost()
{
    if (!sDisplayLost.exchange(true))
        if (void (*listener)() = sLossListener.load())
            listener();
}

int OnDisplayConnectionBroken(void*)
{
    if (!sLossReported.exchange(true))
        std::fprintf(stderr, "Host window: the connection to the display broke; the run ends\n");
    NoteDisplayLost();
    return 0;
}

// By returning, this takes the place of the X library's default exit step, which would end the
// process.
void OnDisplayExitStep(void*, void*)
{
    NoteDisplayLost();
}

// The X library is SDL's (loaded by it at run time): its handlers are set through the library
// already loaded, on the display of the first window, read from SDL's window record.
void WatchDisplayConnection(SDL_Window* window)
{
    static std::atomic<bool> sWatching{false};
    if (sWatching.load())
        return;
    // RTLD_NOLOAD gives a handle only if the library is already in the process. Loading a second
    // copy or an unused one would set handlers that SDL's connection never consults.
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11)
        return;
    using IoHandler = int (*)(void*);
    using ExitHandler = void (*)(void*, void*);
    auto setIoHandler = reinterpret_cast<IoHandler (*)(IoHandler)>(dlsym(x11, "XSetIOErrorHandler"));
    auto setExitHandler = reinterpret_cast<void (*)(void*, ExitHandler, void*)>(dlsym(x11, "XSetIOErrorExitHandler"));
    // SDL's window record as its system header lays it out: version, subsystem, then the
    // X display and window.
    struct
    {
        // The padding gives the union room for the larger records of other subsystems, since SDL
        // fills in whichever one is active.
        SDL_version mVersion;
        int mSubsystem;
        union
        {
            struct
            {
                void* mDisplay;
                unsigned long mWindow;
            } mX11;
            uint8_t mPadding[64];
        } mInfo;
    } record{};
    // SDL reads the version from the record before filling it and refuses the query when it is not
    // set.
    SDL_VERSION(&record.mVersion);
    constexpr int kSubsystemX11 = 2;
    // Both setters are required: with the first handler alone the X library would still exit after
    // it returns. If anything is missing, sWatching stays false and the next window created tries
    // again.
    if (setIoHandler && setExitHandler && SDL_GetWindowWMInfo(window, reinterpret_cast<SDL_SysWMinfo*>(&record)) &&
        record.mSubsystem == kSubsystemX11 && record.mInfo.mX11.mDisplay)
    {
        setIoHandler(&OnDisplayConnectionBroken);
        setExitHandler(record.mInfo.mX11.mDisplay, &OnDisplayExitStep, nullptr);
        sWatching.store(true);
    }
    // Gives back only the reference taken by dlopen above; SDL's own keeps the library, and so the
    // handlers' caller, loaded.
    dlclose(x11);
}

SDL_Window* AsSdl(const void* platform)
{
    return static_cast<SDL_Window*>(const_cast<void*>(platform));
}

// Only a popup with neither caption nor sizing bits is bare. WS_POPUP with WS_THICKFRAME has a
// border, and so does a style of zero. Window creation, style changes and frame sizes all ask
// here, so they agree.
bool HasBorder(uint32_t style)
{
    if ((style & WS_POPUP) && !(style & (WS_CAPTION | WS_THICKFRAME)))
        return false;
    return true;
}

} // namespace

std::unique_ptr<SdlWindowBackend> SdlWindowBackend::Create(const char* videoDriver, bool openGL, std::string& error)
{
    if (videoDriver && *videoDriver)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, videoDriver);
    // A game that loses focus stays as it is; the engine pauses itself.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The error text is copied straight after the failure, before the hint call below can touch
    // SDL's error state. On failure the hint is still cleared, then null is returned with error
    // filled.
    const int started = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (started != 0)
        error = SDL_GetError();
    // The driver is chosen at start-up only; a later start makes its own choice again.
    if (videoDriver && *videoDriver)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    if (started != 0)
        return nullptr;
    std::unique_ptr<SdlWindowBackend> backend(new SdlWindowBackend());
    const char* driver = SDL_GetCurrentVideoDriver();
    backend->mDriver = driver ? driver : "";
    backend->mOpenGL = openGL;
    // Reserves an event type of our own for PlatformWakeUp. SDL answers the highest uint32_t value
    // when none is left, which that function checks for.
    backend->mWakeEvent = SDL_RegisterEvents(1);
    backend->UpdateDesktop();
    int x = 0;
    int y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    backend->mCursor = WindowPoint{x, y};
    return backend;
}

SdlWindowBackend::~SdlWindowBackend()
{
    // Tearing the backend down is the end of the process's windows, not a message to their
    // owners, which may be gone already.
    while (WindowId id = FirstWindow())
    {
        // With the handler gone, DestroyWindow has no owner to call. The loop ends when
        // FirstWindow answers 0.
        FindWindow(id)->mHandler = nullptr;
        DestroyWindow(id);
    }
    // A lost display is left as it is: closing it would wait for ever on the dead connection.
    if (sDisplayLost.load())
        return;
    if (mBlankCursor)
        SDL_FreeCursor(mBlankCursor);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void SdlWindowBackend::UpdateDesktop()
{
    // SDL gives origin and size, while WindowRect holds edges: x 1920 with width 1280 becomes left
    // 1920, right 3200. If the bounds query fails, the last known desktop stays; if only the
    // usable area is unknown, the whole desktop serves as work area.
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0)
        mDesktop = WindowRect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0)
        mWorkArea = WindowRect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    else
        mWorkArea = mDesktop;
}

WindowId SdlWindowBackend::FromSdlWindowId(uint32_t sdlId) const
{
    auto it = mSdlToWindow.find(sdlId);
    return it == mSdlToWindow.end() ? 0 : it->second;
}

bool SdlWindowBackend::GetCursorPos(WindowPoint& screen) const
{
    // Only X11 reports the pointer outside our windows; elsewhere the last position seen.
    if (mDriver == "x11" && !sDisplayLost.load())
    {
        int x = 0;
        int y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        screen = WindowPoint{x, y};
        return true;
    }
    return WindowBackendBase::GetCursorPos(screen);
}

// One measured frame stands for all bordered windows, since a frame may be asked for before the
// window in question has been shown. UpdateFrame refreshes it.
WindowBackendBase::Frame SdlWindowBackend::PlatformFrame(uint32_t style, uint32_t) const
{
    return HasBorder(style) ? mKnownFrame : Frame{};
}

void SdlWindowBackend::UpdateFrame(WindowState& window)
{
    if (!HasBorder(window.mStyle) || window.mFullscreen)
        return;
    // SDL hands the borders out as top, left, bottom, right, but Frame is built as left, top,
    // right, bottom. Full-screen and bare windows are skipped so that they do not overwrite the
    // frame bordered windows use.
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(AsSdl(window.mPlatform), &top, &left, &bottom, &right) == 0)
        mKnownFrame = Frame{left, top, right, bottom};
}

bool SdlWindowBackend::PlatformCreateWindow(WindowState& window)
{
    if (sDisplayLost.load())
        return false;
    // Windows start hidden and appear only through PlatformShowWindow.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (!HasBorder(window.mStyle))
        flags |= SDL_WINDOW_BORDERLESS;
    if (window.mStyle & WS_THICKFRAME)
        flags |= SDL_WINDOW_RESIZABLE;
    if (window.mExStyle & WS_EX_TOPMOST)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    // SDL is asked for at least one pixel each way; a client size of 0 in the engine's record is
    // kept as it is by the check further down.
    const int w = std::max(1, window.mClientWidth);
    const int h = std::max(1, window.mClientHeight);

    SDL_Window* sdl = nullptr;
    if (mOpenGL)
    {
        [[maybe_unused]] DriverAllocationsKept kept;
        // A window framebuffer laid out as the device's back buffer and its depth surface lets
        // the OpenGL device draw frames straight into it; without one it draws them off the
        // window and copies them at present.
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        sdl = SDL_CreateWindow(window.mTitle.c_str(), window.mClientX, window.mClientY, w, h, flags | SDL_WINDOW_OPENGL);
        if (!sdl)
        {
            // The second attempt drops the requested buffer sizes and takes SDL's defaults. If
            // that fails too, mOpenGL is cleared, so this window and the later ones are made plain
            // without trying again.
            SDL_GL_ResetAttributes();
            sdl = SDL_CreateWindow(window.mTitle.c_str(), window.mClientX, window.mClientY, w, h, flags | SDL_WINDOW_OPENGL);
        }
        if (!sdl)
        {
            static std::atomic<bool> sReported{false};
            if (!sReported.exchange(true))
                HostLogf("Host window: no OpenGL window on the \"%s\" video driver (%s); making plain ones",
                           mDriver.c_str(), SDL_GetError());
            mOpenGL = false;
        }
    }
    if (!sdl)
        sdl = SDL_CreateWindow(window.mTitle.c_str(), window.mClientX, window.mClientY, w, h, flags);
    if (!sdl)
    {
        HostLogf("Host window: SDL could not create a window (%s)", SDL_GetError());
        return false;
    }
    window.mPlatform = sdl;
    // Events name windows by SDL's id. Until this entry exists FromSdlWindowId answers 0 and
    // window events for it are dropped.
    mSdlToWindow[SDL_GetWindowID(sdl)] = window.mId;
    if (mDriver == "x11")
        WatchDisplayConnection(sdl);

    // The driver may have placed or sized the window differently, so the record takes over what
    // SDL now reports.
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    window.mClientX = x;
    window.mClientY = y;
    if (window.mClientWidth > 0 && window.mClientHeight > 0)
    {
        SDL_GetWindowSize(sdl, &x, &y);
        window.mClientWidth = x;
        window.mClientHeight = y;
    }
    return true;
}

void SdlWindowBackend::PlatformDestroyWindow(WindowState& window)
{
    // A lost display takes its windows with it; asking the X library about them would wait for ever.
    if (sDisplayLost.load())
    {
        mSdlToWindow.erase(SDL_GetWindowID(AsSdl(window.mPlatform)));
        window.mPlatform = nullptr;
        return;
    }
    SDL_Window* sdl = AsSdl(window.mPlatform);
    if (!sdl)
        return;
    // The id is read from the SDL window, so the entry has to go before SDL_DestroyWindow frees
    // it.
    mSdlToWindow.erase(SDL_GetWindowID(sdl));
    mExpected.erase(window.mId);
    if (mTextEntryWindow == window.mId)
        mTextEntryWindow = 0;
    SDL_DestroyWindow(sdl);
    window.mPlatform = nullptr;
}

void SdlWindowBackend::PlatformShowWindow(WindowState& window, int32_t command)
{
    if (sDisplayLost.load())
        return;
    SDL_Window* sdl = AsSdl(window.mPlatform);
    switch (command)
    {
    case SW_HIDE: SDL_HideWindow(sdl); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        SDL_ShowWindow(sdl);
        SDL_MinimizeWindow(sdl);
        break;
    case SW_SHOWMAXIMIZED:
        SDL_ShowWindow(sdl);
        SDL_MaximizeWindow(sdl);
        break;
    case SW_RESTORE:
        SDL_ShowWindow(sdl);
        SDL_RestoreWindow(sdl);
        break;
    default: SDL_ShowWindow(sdl); break;
    }
    // The window manager adds borders when the window is shown, so this is the moment they can be
    // measured.
    UpdateFrame(window);
}

void SdlWindowBackend::PlatformFocus(WindowState& window)
{
    if (sDisplayLost.load())
        return;
    SDL_RaiseWindow(AsSdl(window.mPlatform));
}

// Builds the title bar text. While this window owns an open text entry, title "Game", prompt
// "Name?" and typed "Bo" give "Game - Name? Bo_", the underscore standing for the caret. Otherwise
// the plain title returns, which is how a closed entry's prompt disappears.
void SdlWindowBackend::ApplyTitle(WindowState& window)
{
    if (sDisplayLost.load())
        return;
    if (mTextEntryWindow == window.mId && GetTextEntryStatus() == TextEntryStatus::eOpen)
    {
        // No dialog widgets here: the game's question and the line being typed show in the
        // title bar.
        std::string prompt = window.mTitle;
        if (!prompt.empty())
            prompt += " - ";
        prompt += GetTextEntryPrompt();
        if (!GetTextEntryPrompt().empty())
            prompt += " ";
        prompt += GetTextEntryEditText();
        prompt += "_";
        SDL_SetWindowTitle(AsSdl(window.mPlatform), prompt.c_str());
        return;
    }
    SDL_SetWindowTitle(AsSdl(window.mPlatform), window.mTitle.c_str());
}

// The text comes from window.mTitle and not from the argument, so the record must already hold the
// new title.
void SdlWindowBackend::PlatformSetTitle(WindowState& window, const std::string&)
{
    ApplyTitle(window);
}

void SdlWindowBackend::PlatformTextEntryChanged(WindowState* owner)
{
    if (sDisplayLost.load())
        return;
    const WindowId previous = mTextEntryWindow;
    const bool open = GetTextEntryStatus() == TextEntryStatus::eOpen;
    // Set before the ApplyTitle calls below, which compare against it: the previous owner then
    // gets its plain title back and the new one shows the prompt. A closed entry, or one without
    // an owner, leaves 0.
    mTextEntryWindow = open && owner ? owner->mId : 0;
    if (open)
        SDL_StartTextInput();
    if (previous != 0 && previous != mTextEntryWindow)
    {
        if (WindowState* old = FindWindow(previous))
            ApplyTitle(*old);
    }
    if (owner)
        ApplyTitle(*owner);
}

void SdlWindowBackend::PlatformMoveWindow(WindowState& window, int32_t clientX, int32_t clientY)
{
    if (sDisplayLost.load())
        return;
    SDL_Window* sdl = AsSdl(window.mPlatform);
    // Noted before SDL is called, so the record is in place when the move event is translated.
    // ApplyClientOrigin then stores the position SDL reports, without waiting for that event.
    Expected& expected = mExpected[window.mId];
    expected.mMove = true;
    expected.mX = clientX;
    expected.mY = clientY;
    SDL_SetWindowPosition(sdl, clientX, clientY);
    int x = clientX;
    int y = clientY;
    SDL_GetWindowPosition(sdl, &x, &y);
    ApplyClientOrigin(window, x, y, true);
}

void SdlWindowBackend::PlatformResizeWindow(WindowState& window, int32_t width, int32_t height)
{
    if (sDisplayLost.load())
        return;
    SDL_Window* sdl = AsSdl(window.mPlatform);
    Expected& expected = mExpected[window.mId];
    expected.mSize = true;
    expected.mWidth = width;
    expected.mHeight = height;
    SDL_SetWindowSize(sdl, std::max(1, width), std::max(1, height));
    int w = width;
    int h = height;
    SDL_GetWindowSize(sdl, &w, &h);
    ApplyClientSize(window, w, h, true);
}

void SdlWindowBackend::PlatformSetStyle(WindowState& window)
{
    if (sDisplayLost.load())
        return;
    SDL_Window* sdl = AsSdl(window.mPlatform);
    SDL_SetWindowBordered(sdl, HasBorder(window.mStyle) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(sdl, (window.mStyle & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(sdl, (window.mExStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
}

bool SdlWindowBackend::PlatformSetFullscreen(WindowState& window, bool fullscreen, int32_t width, int32_t height)
{
    if (sDisplayLost.load())
        return false;
    SDL_Window* sdl = AsSdl(window.mPlatform);
    if (fullscreen)
    {
        // SDL answers a negative index when it cannot tell the display; the first display is used
        // then.
        const int display = std::max(0, SDL_GetWindowDisplayIndex(sdl));
        SDL_DisplayMode wanted{};
        wanted.w = width;
        wanted.h = height;
        SDL_DisplayMode closest{};
        // Without a close mode the window keeps the display mode it had. A refused mode switch
        // falls back to a borderless window at desktop size, and only when both are refused does
        // the call fail.
        if (SDL_GetClosestDisplayMode(display, &wanted, &closest))
            SDL_SetWindowDisplayMode(sdl, &closest);
        if (SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) != 0 &&
            SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        {
            HostLogf("Host window: full screen %dx%d refused (%s)", width, height, SDL_GetError());
            return false;
        }
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(display, &bounds) == 0)
            ApplyClientOrigin(window, bounds.x, bounds.y, true);
    }
    else
    {
        if (SDL_SetWindowFullscreen(sdl, 0) != 0)
            return false;
        // Leaving full screen goes back to the remembered windowed size, not to the width and
        // height passed in. Those two only seed the variables that SDL_GetWindowSize fills below.
        SDL_SetWindowSize(sdl, std::max(1, window.mWindowedWidth), std::max(1, window.mWindowedHeight));
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(sdl, &x, &y);
        ApplyClientOrigin(window, x, y, true);
    }
    // The size can differ from the request: asking for 1280x720 and getting the desktop fallback
    // on a 1920x1080 screen records 1920x1080.
    int w = width;
    int h = height;
    SDL_GetWindowSize(sdl, &w, &h);
    ApplyClientSize(window, w, h, true);
    return true;
}

bool SdlWindowBackend::PlatformSetIcon(WindowState& window, const uint32_t* rgba, int32_t width, int32_t height)
{
    if (sDisplayLost.load())
        return false;
    // The surface borrows the caller's pixels, four bytes each in the order R, G, B, A with no
    // padding between rows. SDL makes its own copy for the icon, so the surface can be freed at
    // once and rgba need not outlive the call.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(rgba), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface)
        return false;
    SDL_SetWindowIcon(AsSdl(window.mPlatform), surface);
    SDL_FreeSurface(surface);
    return true;
}

void* SdlWindowBackend::PlatformNativeHandle(const WindowState& window) const
{
    return window.mPlatform;
}

bool SdlWindowBackend::IsDisplayLost()
{
    return sDisplayLost.load();
}

void SdlWindowBackend::SetDisplayLossListener(void (*listener)())
{
    sLossListener.store(listener);
}

void SdlWindowBackend::PlatformPumpEvents()
{
    if (sDisplayLost.load())
    {
        if (!mLossPosted)
        {
            // Raised before the events go out, so a handler that pumps messages again does not
            // start a second round.
            mLossPosted = true;
            // A copy, because handling the hidden event may destroy a window, and
            // PlatformDestroyWindow erases from mSdlToWindow while this loop would be walking it.
            const std::map<uint32_t, WindowId> windows = mSdlToWindow;
            for (const auto& [sdlId, id] : windows)
            {
                WindowEvent hidden;
                hidden.mType = WindowEvent::Type::eHidden;
                hidden.mWindow = id;
                FeedEvent(hidden);
            }
            PostQuitMessage(0);
        }
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event))
        TranslateSdlEvent(event);
}

void SdlWindowBackend::PlatformWaitEvent()
{
    if (sDisplayLost.load())
        return;
    // The flag goes up before the queue is checked. In the other order, a post landing between
    // check and flag would send no wake event and the wait could sleep on with a message queued. A
    // null event leaves what arrived in SDL's queue for the next pump.
    mWaiting.store(true);
    // A post that came between the caller's look at the queue and the flag found no waiter
    // to wake; look again now that the flag is up.
    if (GetQueuedMessageCount() == 0)
        SDL_WaitEvent(nullptr);
    mWaiting.store(false);
}

void SdlWindowBackend::PlatformWaitEventTimeout(uint32_t milliseconds)
{
    if (sDisplayLost.load())
        return;
    mWaiting.store(true);
    // The clamp keeps the cast from going negative, which SDL would take as a wait without limit:
    // 0xFFFFFFFF becomes 2147483647 milliseconds, about 24.8 days.
    if (GetQueuedMessageCount() == 0)
        SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX)));
    mWaiting.store(false);
}

void SdlWindowBackend::PlatformWakeUp()
{
    // Only a thread other than the waiting one can post during a wait.
    if (!mWaiting.load() || mWakeEvent == static_cast<uint32_t>(-1))
        return;
    // The event carries nothing and exists only to end SDL's wait; TranslateSdlEvent drops its
    // type in the default case.
    SDL_Event wake{};
    wake.type = mWakeEvent;
    SDL_PushEvent(&wake);
}

void SdlWindowBackend::PlatformWarpCursor(int32_t screenX, int32_t screenY)
{
    if (sDisplayLost.load())
        return;
    WindowState* window = FindWindow(GetActiveWindow());
    if (!window)
        window = FindWindow(FirstWindow());
    // Marks the motion event the warp will cause, so that TranslateSdlEvent can strip its relative
    // movement. The target is kept in client coordinates, as motion events report them: screen
    // 500,300 with the client origin at 100,50 is expected at 400,250.
    mWarpPending = true;
    if (window && window->mPlatform)
    {
        mWarpTarget = WindowPoint{screenX - window->mClientX, screenY - window->mClientY};
        SDL_WarpMouseInWindow(AsSdl(window->mPlatform), mWarpTarget.x, mWarpTarget.y);
    }
    else
    {
        mWarpTarget = WindowPoint{screenX, screenY};
        SDL_WarpMouseGlobal(screenX, screenY);
    }
}

void SdlWindowBackend::PlatformShowPointer(bool show)
{
    if (sDisplayLost.load())
        return;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SdlWindowBackend::PlatformSetCursorImage(CursorImage image)
{
    if (sDisplayLost.load())
        return;
    if (image == CursorImage::eNone)
    {
        if (!mBlankCursor)
        {
            // One zero byte covers eight pixels in both data and mask, which makes them
            // transparent; SDL wants cursor widths in multiples of 8. The cursor is made on first
            // use and kept until the destructor.
            const uint8_t nothing[1] = {0};
            mBlankCursor = SDL_CreateCursor(nothing, nothing, 8, 1, 0, 0);
        }
        if (mBlankCursor)
            SDL_SetCursor(mBlankCursor);
    }
    else
    {
        SDL_SetCursor(SDL_GetDefaultCursor());
    }
}

// SDL confines the pointer per window and in client coordinates, so the screen rectangle is
// shifted for each one: left 300 with a client origin at x 100 becomes 200. Null lifts the limit.
// The shift uses the origin at the time of the call, so a window moved later carries its limit
// along.
void SdlWindowBackend::PlatformClipCursor(const WindowRect* screen)
{
    if (sDisplayLost.load())
        return;
    for (auto& [sdlId, id] : mSdlToWindow)
    {
        WindowState* window = FindWindow(id);
        if (!window || !window->mPlatform)
            continue;
        SDL_Window* sdl = AsSdl(window->mPlatform);
        if (!screen)
        {
            SDL_SetWindowMouseRect(sdl, nullptr);
            continue;
        }
        SDL_Rect inside;
        inside.x = screen->left - window->mClientX;
        inside.y = screen->top - window->mClientY;
        inside.w = screen->Width();
        inside.h = screen->Height();
        SDL_SetWindowMouseRect(sdl, &inside);
    }
}

void SdlWindowBackend::PlatformCapture(WindowState* window)
{
    if (sDisplayLost.load())
        return;
    // Capture needs the keyboard focus on some drivers; without it the pointer is simply
    // not followed outside the window.
    SDL_CaptureMouse(window ? SDL_TRUE : SDL_FALSE);
}

// Turns one SDL event into at most one WindowEvent. Window events for an unknown SDL id are
// dropped, while key, text and mouse events are still fed with window 0.
void SdlWindowBackend::TranslateSdlEvent(const SDL_Event& sdl)
{
    WindowEvent event;
    using Type = WindowEvent::Type;
    switch (sdl.type)
    {
    case SDL_QUIT:
        event.mType = Type::eQuitRequest;
        FeedEvent(event);
        return;
    case SDL_DISPLAYEVENT:
        UpdateDesktop();
        return;
    case SDL_WINDOWEVENT:
    {
        event.mWindow = FromSdlWindowId(sdl.window.windowID);
        if (event.mWindow == 0)
            return;
        Expected& expected = mExpected[event.mWindow];
        switch (sdl.window.event)
        {
        case SDL_WINDOWEVENT_SHOWN: event.mType = Type::eShown; break;
        case SDL_WINDOWEVENT_HIDDEN: event.mType = Type::eHidden; break;
        case SDL_WINDOWEVENT_MOVED:
            event.mType = Type::eMoved;
            event.mX = sdl.window.data1;
            event.mY = sdl.window.data2;
            // Only an event at exactly the position asked for counts as our own. After a move to
            // 100,50 the event 100,50 is not user driven; the note is then used up, so a later
            // event at the same place is the user's.
            event.mUserDriven = !(expected.mMove && expected.mX == event.mX && expected.mY == event.mY);
            expected.mMove = false;
            break;
        case SDL_WINDOWEVENT_RESIZED:
            event.mType = Type::eResized;
            event.mX = sdl.window.data1;
            event.mY = sdl.window.data2;
            // Works like the move check, except that size changes in full screen are never put
            // down to the user.
            event.mUserDriven = !(expected.mSize && expected.mWidth == event.mX && expected.mHeight == event.mY) &&
                                !IsFullscreen(event.mWindow);
            expected.mSize = false;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            event.mType = Type::eResized;
            event.mX = sdl.window.data1;
            event.mY = sdl.window.data2;
            break;
        case SDL_WINDOWEVENT_MINIMIZED: event.mType = Type::eMinimized; break;
        case SDL_WINDOWEVENT_MAXIMIZED: event.mType = Type::eMaximized; break;
        case SDL_WINDOWEVENT_RESTORED: event.mType = Type::eRestored; break;
        case SDL_WINDOWEVENT_ENTER: event.mType = Type::eMouseEnter; break;
        case SDL_WINDOWEVENT_LEAVE: event.mType = Type::eMouseLeave; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: event.mType = Type::eFocusGained; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: event.mType = Type::eFocusLost; break;
        case SDL_WINDOWEVENT_CLOSE: event.mType = Type::eCloseRequest; break;
        default: return;
        }
        FeedEvent(event);
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        event.mType = Type::eKey;
        event.mWindow = FromSdlWindowId(sdl.key.windowID);
        event.mKey = KeyFromSdl(sdl.key.keysym.sym, sdl.key.keysym.scancode);
        event.mSidedVirtualKey = SidedVirtualKeyFromSdlScancode(sdl.key.keysym.scancode);
        event.mDown = sdl.type == SDL_KEYDOWN;
        event.mRepeat = sdl.key.repeat != 0;
        FeedEvent(event);
        return;
    case SDL_TEXTINPUT:
        event.mType = Type::eText;
        event.mWindow = FromSdlWindowId(sdl.text.windowID);
        // Bounded by SDL's fixed array, so the copy stops there even if no terminator is found.
        event.mText.assign(sdl.text.text, strnlen(sdl.text.text, sizeof(sdl.text.text)));
        FeedEvent(event);
        return;
    case SDL_MOUSEMOTION:
        event.mType = Type::eMouseMove;
        event.mWindow = FromSdlWindowId(sdl.motion.windowID);
        event.mX = sdl.motion.x;
        event.mY = sdl.motion.y;
        event.mRelX = sdl.motion.xrel;
        event.mRelY = sdl.motion.yrel;
        // Shifted by one so that SDL's mouse 0 becomes device 1. Widening first matters: SDL's
        // touch mouse has the highest 32-bit id, and adding one in 32 bits would wrap it to 0.
        event.mDevice = static_cast<uint64_t>(sdl.motion.which) + 1;
        // A warp stays pending until a motion event lands exactly on its target; motion queued
        // before it keeps its relative values.
        if (mWarpPending && event.mWindow != 0 && event.mX == mWarpTarget.x && event.mY == mWarpTarget.y)
        {
            // Our own warp, not the device moving.
            mWarpPending = false;
            event.mRelX = 0;
            event.mRelY = 0;
        }
        FeedEvent(event);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        event.mType = Type::eMouseButton;
        event.mWindow = FromSdlWindowId(sdl.button.windowID);
        event.mButton = sdl.button.button; // SDL numbers left, middle, right, X1, X2 as 1..5 too
        event.mDown = sdl.type == SDL_MOUSEBUTTONDOWN;
        event.mClicks = sdl.button.clicks;
        event.mX = sdl.button.x;
        event.mY = sdl.button.y;
        event.mDevice = static_cast<uint64_t>(sdl.button.which) + 1;
        FeedEvent(event);
        return;
    case SDL_MOUSEWHEEL:
    {
        event.mType = Type::eMouseWheel;
        event.mWindow = FromSdlWindowId(sdl.wheel.windowID);
        const float sign = sdl.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        float y = sdl.wheel.preciseY;
        float x = sdl.wheel.preciseX;
        // Falls back to whole notches when the precise value is zero although the integer one is
        // not.
        if (y == 0.0f && sdl.wheel.y != 0)
            y = static_cast<float>(sdl.wheel.y);
        if (x == 0.0f && sdl.wheel.x != 0)
            x = static_cast<float>(sdl.wheel.x);
        // Scales notches to WHEEL_DELTA units of 120 and rounds: half a notch gives 60, and one
        // notch with a flipped wheel gives -120, which undoes the system's reversed scrolling.
        event.mWheelY = static_cast<int32_t>(std::lround(sign * y * WHEEL_DELTA));
        // Positive x is a tilt to the right, as the horizontal wheel message has it.
        event.mWheelX = static_cast<int32_t>(std::lround(sign * x * WHEEL_DELTA));
        event.mDevice = static_cast<uint64_t>(sdl.wheel.which) + 1;
        FeedEvent(event);
        return;
    }
    default:
        return;
    }
}

} // namespace Host
