/*
 * Connects the native window to the rest of the engine: window messages go through one message
 * map, which handles the window's own affairs and offers the rest to the active mode. The pump
 * drops key repeats and dispatches what is left; from there activation and power messages lead to
 * the engine pause, which tells the sound handler and the listeners. The file-level variables hold
 * the activation state, the last requested pointer visibility and the pause listeners, shared by
 * the window methods and the free functions. Size and position come from the preferences and go
 * back there or to the render device when the user finishes moving the window.
 */
#include "platform/GameWindow_PC.h"

#include <algorithm>
#include <vector>

#include "core/Seams.h"
#include "Host/window/VirtualKeys.h"
#include "Host/window/WindowBackendBase.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/Color.h"
#include "meta/ValueTypes.h"
#include "platform/Cursor.h"
#include "platform/GameWindowModes.h"
#include "platform/PlatformInput.h"
#include "resources/PropertySet.h"

using namespace Host;

namespace WindowSettingKeys
{
// Each key is a function-local static, built on the first call, so code that runs during static
// initialisation can ask for it too. The returned reference stays valid from then on.
#define WINDOW_SETTING_KEY(Function, Text) \
    const Symbol& Function()               \
    {                                      \
        static const Symbol s(Text);       \
        return s;                          \
    }
// These texts are the names the preferences store the values under; after changing one, values
// saved under the old text are no longer found.
WINDOW_SETTING_KEY(GameWindowPosition, "Game Window Position")
WINDOW_SETTING_KEY(BackgroundColor, "Background Color")
WINDOW_SETTING_KEY(Windowed, "Windowed")
WINDOW_SETTING_KEY(FullscreenSize, "Fullscreen Size")
WINDOW_SETTING_KEY(WindowSize, "Window Size")
WINDOW_SETTING_KEY(GameWindowName, "Game Window Name")
#undef WINDOW_SETTING_KEY
} // namespace WindowSettingKeys

WindowBackend& GetGameWindowBackend()
{
    return Host::GetWindowBackend();
}

namespace
{
bool sApplicationActive = false;
// The visibility last asked for, not one read back from the window system. UpdateSystemCursor
// compares against it to avoid needless calls.
bool sSystemCursorShown = true;
std::vector<EnginePauseListener> sPauseListeners;

// Both edges count as inside, so a cursor exactly on the right or bottom border (1.0) is still
// over the picture.
bool InUnitSquare(const Vector2& p)
{
    return p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f;
}
} // namespace

// ---- GameWindow_PC ----

int32_t GameWindow_PC::GetMouseCount()
{
    return IsRawMouseMode() ? GetRawMouseCount() : 1;
}

// Without raw mice there is a single mouse with id 0, whatever index is asked for.
int32_t GameWindow_PC::GetMouseId(int32_t index)
{
    return IsRawMouseMode() ? GetRawMouseCursorId(index) : 0;
}

// Three sources in order of preference: the virtual cursor for mouse 0 unless IsJoystickAsSticks,
// then the raw mouse with that id, then the system pointer for mouse 0. Any other id outside raw
// mode leaves the default point set at the start.
void GameWindow_PC::GetMousePosition(PixelPoint& out, int32_t mouseId)
{
    out = PixelPoint();
    if (!IsJoystickAsSticks() && mouseId == 0)
    {
        const Vector2 v = GetVirtualCursorPosition();
        // The casts cut off the fraction: 10.9 becomes 10.
        out = PixelPoint{static_cast<int32_t>(v.x), static_cast<int32_t>(v.y)};
    }
    else if (IsRawMouseMode())
    {
        const Vector2 v = GetRawMousePosition(mouseId);
        out = PixelPoint{static_cast<int32_t>(v.x), static_cast<int32_t>(v.y)};
    }
    else if (mouseId == 0)
    {
        GetCursorClientPosition(out);
    }
}

// Takes an id but works by index; an id without an index is ignored. The first mouse moves the
// virtual cursor as well as the raw or system one, so the sources GetMousePosition chooses between
// do not drift apart. Outside raw mode only the first mouse can move the system pointer.
void GameWindow_PC::SetMousePosition(int32_t mouseId, int32_t x, int32_t y)
{
    const int32_t index = GetMouseIndex(mouseId);
    if (index < 0)
        return;
    if (index == 0)
        SetVirtualCursorPosition(static_cast<float>(x), static_cast<float>(y));
    if (IsRawMouseMode())
        SetRawMousePosition(index, static_cast<float>(x), static_cast<float>(y));
    else if (index == 0)
        SetCursorClientPosition(PixelPoint{x, y});
}

void GameWindow_PC::GetWindowRect(Rect& out)
{
    WindowRect r;
    mpBackend->GetWindowRect(mWindow, r);
    out = Rect{r.left, r.top, r.right, r.bottom};
}

void GameWindow_PC::Show(int32_t command)
{
    mpBackend->ShowWindow(mWindow, command);
}

void GameWindow_PC::ReleaseCapture()
{
    mpBackend->ReleaseCapture();
}

void GameWindow_PC::TrackMouseLeave()
{
    mpBackend->TrackMouseLeave(mWindow);
}

// On failure out is left untouched, so the caller's initial value stands.
bool GameWindow_PC::GetCursorClientPosition(PixelPoint& out) const
{
    WindowPoint p;
    if (!mpBackend->GetCursorPos(p) || !mpBackend->ScreenToClient(mWindow, p))
        return false;
    out = PixelPoint{p.x, p.y};
    return true;
}

void GameWindow_PC::SetCursorClientPosition(const PixelPoint& point)
{
    WindowPoint p{point.x, point.y};
    if (mpBackend->ClientToScreen(mWindow, p))
        mpBackend->SetCursorPos(p.x, p.y);
}

bool GameWindow_PC::PostMouseClick(const PixelPoint& client, int32_t button)
{
    // Only backends built on WindowBackendBase accept fed events; with another backend, or before
    // the window exists, nothing is sent.
    auto* backend = dynamic_cast<WindowBackendBase*>(mpBackend);
    if (!backend || mWindow == 0)
        return false;
    WindowEvent event;
    event.mWindow = mWindow;
    event.mType = WindowEvent::Type::eMouseMove;
    event.mX = client.x;
    event.mY = client.y;
    event.mDevice = 1;
    backend->FeedEvent(event);
    // Fed events leave the window system's own pointer where it is, and cursor 0 follows that
    // pointer every frame: the cursor goes to the click's place too, and with it the pointer, as
    // a player's would be there (the agent under the cursor, the rollover, the drawn cursor).
    if (Cursor* cursor = Cursor::Get(0))
        cursor->SetPosition(client.x, client.y);
    event.mType = WindowEvent::Type::eMouseButton;
    event.mButton = button;
    event.mClicks = 1;
    // The same event goes out twice, first as the press and then as the release, so the button is
    // not left held down.
    for (const bool down : {true, false})
    {
        event.mDown = down;
        backend->FeedEvent(event);
    }
    return true;
}

// ---- GameWindow_WTL ----

GameWindow_WTL::GameWindow_WTL(WindowBackend& backend) : GameWindow_PC(backend)
{
    WindowCreateParams params;
    params.mTitle = kCreateTitle;
    // Edges, not sizes: 830 - 30 gives a width of 800 and 480 - 30 a height of 450.
    params.mWindowRect = WindowRect{30, 30, 830, 480};
    params.mStyle = kStyle;
    params.mExStyle = kExStyle;
    // Without this class style a quick second press arrives as an ordinary button-down, not as a
    // double click.
    params.mClassStyle = CS_DBLCLKS;
    // Messages can arrive while CreateWindow is still running, so HandleWindowMessage may already
    // have set mWindow by the time the id is returned.
    params.mHandler = this;
    const WindowId id = backend.CreateWindow(params);
    if (id != 0)
        mWindow = id;
    if (PropertySet* prefs = GetPreferences())
    {
        // A missing size keeps the created one rather than shrinking the window to nothing.
        Vector2 size;
        if (prefs->GetKeyValue(WindowSettingKeys::WindowSize(), size) && size.x >= 1.0f && size.y >= 1.0f)
            SetClientSize(static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    }
}

GameWindow_WTL::~GameWindow_WTL()
{
    if (mWindow != 0)
    {
        const WindowId id = mWindow;
        // Cleared before the call, so messages sent during destruction find an object that no
        // longer claims a window.
        mWindow = 0;
        mpBackend->DestroyWindow(id);
    }
}

// The rectangle goes to the window system unconverted, so it must be in screen coordinates, unlike
// the viewport in ConfineCursor.
void GameWindow_WTL::ConfineCursorToRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const WindowRect r{left, top, right, bottom};
    mpBackend->ClipCursor(&r);
}

void GameWindow_WTL::ConfineCursor(bool on)
{
    if (!on)
    {
        mpBackend->ClipCursor(nullptr);
        return;
    }
    GameWindowRenderDevice* device = GetRenderDevice();
    const PixelPoint origin = device->GetGameViewportOrigin();
    const Vector2 size = device->GetGameResolution();
    // The viewport is in client pixels; the confinement is on the screen.
    WindowPoint topLeft{origin.x, origin.y};
    WindowPoint bottomRight{origin.x + static_cast<int32_t>(size.x), origin.y + static_cast<int32_t>(size.y)};
    mpBackend->ClientToScreen(mWindow, topLeft);
    // Both corners are converted separately. With the client area at screen 30, 50 and an 800 by
    // 450 viewport at origin 0, 0, the confinement becomes 30, 50, 830, 500.
    mpBackend->ClientToScreen(mWindow, bottomRight);
    const WindowRect r{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    mpBackend->ClipCursor(&r);
}

void* GameWindow_WTL::GetNativeHandle()
{
    return mWindow != 0 ? mpBackend->GetNativeHandle(mWindow) : nullptr;
}

bool GameWindow_WTL::IsActive()
{
    return mWindow != 0 && mpBackend->GetActiveWindow() == mWindow;
}

// In windowed mode this is the rectangle stored by the last WM_SIZE, not a fresh query; in
// fullscreen it is built from the device's size with its origin at 0, 0.
void GameWindow_WTL::GetClientRect(Rect& out)
{
    GameWindowRenderDevice* device = GetRenderDevice();
    if (device->IsWindowed())
    {
        out = mClientRect;
        return;
    }
    const Vector2 size = device->GetFullscreenSize();
    out = Rect{0, 0, static_cast<int32_t>(size.x), static_cast<int32_t>(size.y)};
}

void GameWindow_WTL::Destroy()
{
    if (mWindow == 0)
    {
        // Nothing may touch the object after this call returns by this path; it must have been
        // allocated with new.
        delete this;
        return;
    }
    const WindowId id = mWindow;
    mWindow = 0;
    mpBackend->DestroyWindow(id);
}

// The outer corner of the window in screen coordinates, the same corner SetPosition takes, so a
// saved position can be restored unchanged.
void GameWindow_WTL::GetPosition(int32_t& x, int32_t& y)
{
    Rect r;
    GetWindowRect(r);
    x = r.left;
    y = r.top;
}

void GameWindow_WTL::SetClientSize(int32_t width, int32_t height)
{
    mpBackend->SetClientSize(mWindow, width, height);
}

void GameWindow_WTL::SetFocus()
{
    mpBackend->SetFocus(mWindow);
}

void GameWindow_WTL::SetPosition(int32_t x, int32_t y)
{
    // Placed below every topmost window, without activation.
    mpBackend->SetWindowStyle(mWindow, mpBackend->GetWindowStyle(mWindow),
                              mpBackend->GetWindowExStyle(mWindow) & ~WS_EX_TOPMOST);
    mpBackend->SetWindowPosition(mWindow, x, y);
}

// The default title stays when there are no preferences or the key is missing, because the lookup
// writes into a string that already holds it.
void GameWindow_WTL::UpdateTitle()
{
    String title(kDefaultTitle);
    if (PropertySet* prefs = GetPreferences())
        prefs->GetKeyValue(WindowSettingKeys::GameWindowName(), title);
    mpBackend->SetWindowText(mWindow, title.c_str());
}

void GameWindow_WTL::SetCapture()
{
    mpBackend->SetCapture(mWindow);
}

bool GameWindow_WTL::IsNativeWindowVisible() const
{
    return mWindow != 0 && mpBackend->IsWindowVisible(mWindow);
}

void GameWindow_WTL::OnActivateApp(bool active)
{
    // Compared before the stored state is overwritten below; the other way round the device would
    // never hear of a change.
    if (active != IsApplicationActive())
        GetRenderDevice()->OnActivate(active);
    SetApplicationActive(active);
    SetEnginePaused(!active);
}

// Runs once at the end of a drag, not for every step of it. It saves the position and passes a
// changed client size to the render device.
void GameWindow_WTL::OnExitSizeMove()
{
    PropertySet* prefs = GetPreferences();
    if (!prefs)
        return;
    int32_t x = 0, y = 0;
    GetPosition(x, y);
    // x in left, y in right: the stored form of this setting.
    Rect position;
    position.left = x;
    position.right = y;
    prefs->SetKeyValue(WindowSettingKeys::GameWindowPosition(), position);
    WindowRect client;
    mpBackend->GetClientRect(mWindow, client);
    Vector2 size;
    prefs->GetKeyValue(WindowSettingKeys::WindowSize(), size);
    // A plain move ends here: with 800 by 450 stored and the client area still that size, the
    // device is not asked to resize.
    if (static_cast<int32_t>(size.x) != client.Width() || static_cast<int32_t>(size.y) != client.Height())
        GetRenderDevice()->SetWindowSize(client.Width(), client.Height());
}

bool GameWindow_WTL::HandleWindowMessage(const WindowMessage& message, LRESULT& result)
{
    // The window's id is known from its first message, before CreateWindow returns.
    if (mWindow == 0 && message.mMessage == WM_CREATE)
        mWindow = message.mWindow;
    return ProcessWindowMessage(message, result, 0);
}

// Returns true when the message is finished with and result holds the answer. Cases that return
// are kept from the mode; cases that break fall through to it, and its verdict becomes the return
// value.
bool GameWindow_WTL::ProcessWindowMessage(const WindowMessage& message, LRESULT& result, uint32_t messageMapId)
{
    if (messageMapId != 0)
        return false;
    const WPARAM wParam = message.mWParam;
    switch (message.mMessage)
    {
    case WM_CREATE:
        UpdateTitle();
        result = 1;
        return true;
    case WM_DESTROY:
        // The modes go first, while the window still exists; after that the device is told and the
        // id is dropped.
        ReleaseModes();
        if (GameWindowRenderDevice* device = GetRenderDevice())
            device->OnWindowDestroyed();
        mWindow = 0;
        result = 1;
        return true;
    case WM_CLOSE:
        ReleaseModes();
        Application::RequestQuit();
        result = 0;
        break; // offered to the mode, which is gone: the default procedure destroys the window
    case WM_MOVE:
        result = 1;
        return true;
    case WM_SIZE: {
        // Called before the new rectangle is stored, so a handler that reads the client rectangle
        // during this call still gets the old one in windowed mode.
        NotifyResized();
        WindowRect client;
        if (mpBackend->GetClientRect(message.mWindow, client))
            StoreClientRect(Rect{client.left, client.top, client.right, client.bottom});
        result = 1;
        return true;
    }
    case WM_SETCURSOR:
        if (!GetRenderDevice()->IsWindowed())
            mpBackend->SetCursorImage(CursorImage::eNone);
        result = 1;
        return true;
    case WM_EXITSIZEMOVE:
        OnExitSizeMove();
        result = 0;
        return true;
    case WM_KEYDOWN:
        // Only a starting value: key presses belong to the active mode, which may replace it.
        result = 0;
        break;
    case WM_SYSKEYDOWN:
        if (wParam == VK_RETURN)
            GetRenderDevice()->ToggleWindowed(true);
        else if (wParam == VK_F4)
            mpBackend->PostQuitMessage(1);
        // Every system key is consumed here, including those without an action, so neither the
        // mode nor the default procedure sees them.
        result = 1;
        return true;
    case WM_ACTIVATEAPP:
        OnActivateApp(wParam != 0);
        result = 1;
        return true;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMSUSPEND)
            SetEnginePaused(true);
        else if (wParam == PBT_APMRESUMESUSPEND)
            SetEnginePaused(false);
        result = 1;
        return true;
    default:
        break;
    }
    GameWindowMode* mode = GetActiveMode();
    // Only the window currently registered as the game window forwards to its mode; for any other
    // the message counts as unhandled.
    return mode && GameWindow::Get() == this &&
           mode->HandleMessage(message.mWindow, message.mMessage, message.mWParam, message.mLParam, result, messageMapId);
}

// ---- application side ----

bool IsApplicationActive()
{
    return sApplicationActive;
}

void SetApplicationActive(bool active)
{
    sApplicationActive = active;
}

static EnginePauseListener sSoundPauseHandler = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sGameWindowPCSeams("GameWindow_PC", {
    SEAM_VARIABLE("SetEngineSoundPauseHandler", sSoundPauseHandler),
});

// The state is set before anyone is told, so a listener that calls this again with the same value
// returns at once instead of recursing.
void SetEnginePaused(bool paused)
{
    if (paused == Application::IsPaused())
        return;
    Application::SetPaused(paused);
    // The first frames after a resume are not drawn, while the device settles.
    if (!paused)
        GameWindow::RaiseRenderSkipCount(4);
    // The sound system hears a pause after the listeners (the script's suspend callback) and
    // a resume before them. A listener may add or remove listeners: the list is walked by index.
    if (!paused && sSoundPauseHandler)
        sSoundPauseHandler(false);
    // The size is read again on each step, so a listener added during the walk is called in the
    // same pass.
    for (size_t i = 0; i < sPauseListeners.size(); ++i)
        sPauseListeners[i](paused);
    if (paused && sSoundPauseHandler)
        sSoundPauseHandler(true);
}

// There is one slot: a new handler replaces the previous one, and null switches the sound part
// off.
void SetEngineSoundPauseHandler(EnginePauseListener handler)
{
    sSoundPauseHandler = handler;
}

// Null and already registered listeners are ignored, so adding twice still gives one call per
// change.
void AddEnginePauseListener(EnginePauseListener listener)
{
    if (listener && std::find(sPauseListeners.begin(), sPauseListeners.end(), listener) == sPauseListeners.end())
        sPauseListeners.push_back(listener);
}

void RemoveEnginePauseListener(EnginePauseListener listener)
{
    sPauseListeners.erase(std::remove(sPauseListeners.begin(), sPauseListeners.end(), listener),
                          sPauseListeners.end());
}

void ShowSystemCursorNow(bool visible)
{
    sSystemCursorShown = visible;
    WindowBackend& backend = GetGameWindowBackend();
    // The display count moves by one per call; a bounded walk reaches the wanted side.
    for (int32_t i = 0; i < 64; ++i)
    {
        // Hiding from a count of 2 takes three calls (1, 0, -1), since the pointer disappears only
        // below zero. The limit of 64 keeps the loop from running on if the count never gets
        // there.
        const int32_t count = backend.ShowCursor(visible);
        if (visible ? count >= 0 : count < 0)
            break;
    }
}

bool IsSystemCursorShown()
{
    return sSystemCursorShown;
}

// The game decides about the pointer only while its window is active and cursor 0 is over the
// picture; everywhere else the pointer is shown, so the user can work outside the game.
void UpdateSystemCursor()
{
    GameWindow* window = GameWindow::Get();
    const bool active = window && window->IsActive();
    bool visible = true;
    if (active && InUnitSquare(GetCursorNormalisedPosition(0)))
        visible = GameWindow::IsSystemCursorVisible();
    if (visible != sSystemCursorShown)
        ShowSystemCursorNow(visible);
}

// Without a stored position the window stays where it is.
void RestoreWindowPosition()
{
    GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get());
    PropertySet* prefs = GameWindow::GetPreferences();
    if (!window || !prefs)
        return;
    Rect position;
    if (prefs->GetKeyValue(WindowSettingKeys::GameWindowPosition(), position))
        window->SetPosition(position.left, position.right);
}

// Fills the set only; nothing is applied to the window or the device here.
void BuildDefaultWindowSettings(PropertySet& out)
{
    Rect position;
    position.left = 20;
    // With x in left and y in right, RestoreWindowPosition reads this as 20, 124.
    position.right = 124;
    position.top = 800;
    position.bottom = 450;
    out.SetKeyValue(WindowSettingKeys::GameWindowPosition(), position);
    out.SetKeyValue(WindowSettingKeys::BackgroundColor(), Color(0.0f, 0.0f, 0.0f, 1.0f));
    out.SetKeyValue(WindowSettingKeys::Windowed(), false);
    out.SetKeyValue(WindowSettingKeys::FullscreenSize(), Vector2(1024.0f, 768.0f));
    out.SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(800.0f, 450.0f));
    out.SetKeyValue(Symbol("Fullscreen anti-aliasing quality"), int32_t(0));
    out.SetKeyValue(Symbol("FX anti-aliasing"), true);
    out.SetKeyValue(Symbol("FX anti-aliasing Type"), int32_t(0));
    out.SetKeyValue(Symbol("FX Brush Quality"), int32_t(2));
    out.SetKeyValue(Symbol("Texture Quality"), int32_t(0));
    out.SetKeyValue(Symbol("Force software vertex processing"), false);
    out.SetKeyValue(WindowSettingKeys::GameWindowName(), String("Kestrune Games"));
    out.SetKeyValue(Symbol("Debug Render Mode"), int32_t(0));
    out.SetKeyValue(Symbol("Low Quality Render"), false);
    out.SetKeyValue(Symbol("Progressive Mode"), false);
}

// Handles all waiting messages without blocking. False means quit: the exit code is kept, and
// messages still queued behind the quit stay there.
bool GameWindowMessageSource::PumpMessages()
{
    WindowBackend& backend = GetGameWindowBackend();
    WindowMessage message;
    while (backend.PeekMessage(message))
    {
        // Skipped before translation, so a held key yields no repeated character messages either.
        if ((message.mMessage == WM_KEYDOWN || message.mMessage == WM_SYSKEYDOWN) && IsKeyRepeat(message.mLParam))
            continue;
        if (message.mMessage == WM_QUIT)
        {
            mQuitExitCode = static_cast<int32_t>(message.mWParam);
            return false;
        }
        backend.TranslateMessage(message);
        backend.DispatchMessage(message);
    }
    return true;
}

// Either sign is enough: the window being the active one, or the last activation message having
// said so.
bool GameWindowMessageSource::IsActive()
{
    GameWindow* window = GameWindow::Get();
    return (window && window->IsActive()) || IsApplicationActive();
}

bool GameWindowMessageSource::WaitMessage(uint32_t milliseconds)
{
    return GetGameWindowBackend().WaitMessageTimeout(milliseconds);
}
