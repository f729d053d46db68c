/*
 * Turns window messages into input events, and switches input and the system cursor as modes are
 * entered and left. The composite mode owns the others and forwards each call to the current one.
 * For button and wheel messages the play mode works out the pixel place, makes it relative to the
 * window, picks the agent there and queues all of it in one event. A handled message returns true
 * with the result set; otherwise false leaves it to the caller.
 */
#include "platform/GameWindowModes.h"

#include "platform/Cursor.h"
#include "platform/GameWindow_PC.h"
#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"

using namespace Host;

namespace
{
// The cast is unchecked, so the current window has to be a GameWindow_PC; null passes through and
// callers test for it.
GameWindow_PC* Window()
{
    return static_cast<GameWindow_PC*>(GameWindow::Get());
}

// An input event at a window position with the agent picked there.
void QueueAt(int32_t code, int32_t type, const PixelPoint& pixels)
{
    // The event carries the relative position, but the pick needs the pixels. The agent is null
    // when the window is inactive or nothing is hit.
    const Vector2 relative = GameWindow::WindowToNormalised(pixels.x, pixels.y);
    WeakPointerID* agent = GameWindow::PickAgentAtScreenPos(pixels.x, pixels.y, 1);
    InputMapper::QueueEvent(code, type, relative.x, relative.y, agent, -1);
}

PixelPoint MouseZero()
{
    PixelPoint p;
    if (GameWindow* window = GameWindow::Get())
        window->GetMousePosition(p, 0);
    return p;
}

// Where a pointer message happened. The window's motion and button messages are turned into
// events one after the other as they are pumped, and the pointer may have moved on since, or
// have moved just before without a frame in between to bring the cursors up to date: the place
// the message carries (client pixels) is the one that belongs to it. The joystick-driven
// virtual cursor, while it stands for mouse 0, is no pointer of the window's.
PixelPoint PointerPlace(const PixelPoint& carried)
{
    // The first case trusts the message; in the second the joystick drives mouse 0, so the window
    // is asked for that mouse's position instead.
    return IsJoystickAsSticks() ? carried : MouseZero();
}

PixelPoint ClientPlace(LPARAM lParam)
{
    // The low word is x and the high word is y: 0x006400C8 gives x 200 and y 100.
    return PixelPoint{GetXLParam(lParam), GetYLParam(lParam)};
}

// Button messages carry the pointer's client place.
PixelPoint ButtonPlace(LPARAM lParam)
{
    return PointerPlace(ClientPlace(lParam));
}

// The wheel's message carries the pointer's screen place.
PixelPoint WheelPlace(LPARAM lParam)
{
    GameWindow_PC* window = Window();
    WindowPoint p{GetXLParam(lParam), GetYLParam(lParam)};
    // Converts p in place. When there is no window or the conversion fails, p is no client place,
    // so mouse 0's position is used.
    if (!window || !window->GetBackend().ScreenToClient(window->GetWindowId(), p))
        return MouseZero();
    return PointerPlace(PixelPoint{p.x, p.y});
}

// A press is where cursor 0 is: the pointer's place, or the place a disabled cursor 0 froze at,
// where the player sees it.
PixelPoint PressPlace(LPARAM lParam)
{
    const Cursor* cursor = Cursor::Get(0);
    // A missing cursor 0 does not count as disabled; the place in the message is used then.
    if (!IsJoystickAsSticks() || (cursor && !cursor->IsEnabled()))
        return GetCursorPosition(0);
    return ClientPlace(lParam);
}
} // namespace

// ---- play ----

void GameWindow_PlayMode::Enter()
{
    InputMapper::SetInputEnabled(true);
    GameWindow::SetSystemCursorVisible(false);
}

void GameWindow_PlayMode::Leave()
{
    InputMapper::SetInputEnabled(false);
    GameWindow::SetSystemCursorVisible(true);
}

void GameWindow_PlayMode::DrawOverlay(RenderContext* context)
{
    DrawCursors(context);
}

bool GameWindow_PlayMode::HandleMessage(uint32_t, uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        uint32_t messageMapId)
{
    // Only message map 0 is served here; for others the result is left untouched.
    if (messageMapId != 0)
        return false;
    // In raw mode WM_INPUT supplies the mouse input, so the ordinary mouse messages are swallowed
    // without an event; otherwise one action could arrive twice.
    const bool raw = IsRawMouseMode();
    switch (message)
    {
    case WM_ACTIVATE:
        // Only activation hides the system cursor; a zero wParam changes nothing.
        if (wParam != 0)
            GameWindow::SetSystemCursorVisible(false);
        break;
    case WM_INPUT:
        if (raw)
            HandleRawInput(lParam);
        break;
    case WM_KEYDOWN:
        // An automatic repeat: the key was already down.
        if (!IsKeyRepeat(lParam))
            InputMapper::QueueEvent(PlatformKeyFromVirtualKey(static_cast<int32_t>(wParam)), eInputEvent_Press, 0.0f,
                                    0.0f, nullptr, -1);
        break;
    case WM_KEYUP:
        InputMapper::QueueEvent(PlatformKeyFromVirtualKey(static_cast<int32_t>(wParam)), eInputEvent_Release, 0.0f,
                                0.0f, nullptr, -1);
        break;
    case WM_MOUSEMOVE: {
        GameWindow_PC* window = Window();
        // Moves over an inactive window queue nothing and leave the system cursor as it is.
        if (raw || !window || !window->IsActive())
            break;
        const Vector2 relative = GameWindow::WindowToNormalised(GetXLParam(lParam), GetYLParam(lParam));
        InputMapper::QueueEvent(eInputCode_MouseMove, eInputEvent_Press, relative.x, relative.y, nullptr, -1);
        // Windows sends WM_MOUSELEAVE only on request and drops the request once it is sent, so it
        // is renewed with each move.
        window->TrackMouseLeave();
        GameWindow::SetSystemCursorVisible(false);
        break;
    }
    case WM_LBUTTONDOWN:
        if (raw)
            break;
        // With capture, mouse messages keep coming when the pointer is dragged outside, so the
        // release is not lost.
        if (GameWindow_PC* window = Window())
            window->SetCapture();
        QueueAt(eInputCode_PlatformBit | 0x80, eInputEvent_Press, PressPlace(lParam));
        break;
    case WM_LBUTTONUP:
        if (raw)
            break;
        if (GameWindow_PC* window = Window())
            window->ReleaseCapture();
        QueueAt(eInputCode_PlatformBit | 0x80, eInputEvent_Release, ButtonPlace(lParam));
        break;
    // Windows sends this in place of the second WM_LBUTTONDOWN, so capture is taken here too. A
    // double click queues press, release, the double-click event, and release.
    case WM_LBUTTONDBLCLK:
        if (raw)
            break;
        if (GameWindow_PC* window = Window())
            window->SetCapture();
        QueueAt(eInputCode_MouseDoubleLeftButton, eInputEvent_Release, ButtonPlace(lParam));
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (!raw)
            QueueAt(eInputCode_PlatformBit | 0x81, message == WM_RBUTTONDOWN ? eInputEvent_Press : eInputEvent_Release,
                    ButtonPlace(lParam));
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        if (!raw)
            QueueAt(eInputCode_MouseMiddleButton, message == WM_MBUTTONDOWN ? eInputEvent_Press : eInputEvent_Release,
                    ButtonPlace(lParam));
        break;
    case WM_MOUSEWHEEL:
        // Only the sign of the delta counts: 120 gives one up event, -120 one down event, and zero
        // is taken as up.
        if (!raw)
            QueueAt(GetWheelDeltaWParam(wParam) >= 0 ? eInputCode_MouseWheelUp : eInputCode_MouseWheelDown,
                    eInputEvent_Release, WheelPlace(lParam));
        break;
    case WM_MOUSELEAVE:
        if (raw)
            break;
        // A move event of type Release tells that the pointer left the window; its 0, 0 is no real
        // position.
        InputMapper::QueueEvent(eInputCode_MouseMove, eInputEvent_Release, 0.0f, 0.0f, nullptr, -1);
        GameWindow::SetSystemCursorVisible(true);
        break;
    default:
        return false;
    }
    // Reached by every listed message, even one that queued nothing.
    result = 1;
    return true;
}

// ---- system message ----

void GameWindow_SystemMessageMode::Enter()
{
    InputMapper::SetInputEnabled(false);
}

void GameWindow_SystemMessageMode::Leave()
{
    InputMapper::SetInputEnabled(true);
}

bool GameWindow_SystemMessageMode::HandleMessage(uint32_t, uint32_t message, WPARAM, LPARAM, LRESULT& result,
                                                 uint32_t messageMapId)
{
    // Key releases are swallowed without an event, and all else is reported as unhandled.
    if (messageMapId != 0 || message != WM_KEYUP)
        return false;
    result = 1;
    return true;
}

// ---- composite ----

GameWindow_GameMode::GameWindow_GameMode()
{
    // A slot given no mode here has to hold null, since the destructor deletes every slot and the
    // forwarding calls test for null.
    mpModes[kPlay] = new GameWindow_PlayMode();
    mpModes[kSystemMessage] = new GameWindow_SystemMessageMode();
}

GameWindow_GameMode::~GameWindow_GameMode()
{
    // Taken by reference so that the null is written back into the array.
    for (GameWindowMode*& mode : mpModes)
    {
        delete mode;
        mode = nullptr;
    }
}

GameWindowMode* GameWindow_GameMode::Current() const
{
    return mCurrent >= 0 && mCurrent < 3 ? mpModes[mCurrent] : nullptr;
}

// Leaves the old mode before entering the new one, and does neither for the same or an
// out-of-range index. From play to system message, input goes off and the system cursor is shown;
// on the way back input goes on and the cursor is hidden.
void GameWindow_GameMode::SwitchTo(int32_t index)
{
    if (index == mCurrent || index < 0 || index >= 3)
        return;
    if (GameWindowMode* mode = Current())
        mode->Leave();
    mCurrent = index;
    if (GameWindowMode* mode = Current())
        mode->Enter();
}

// Enter and Leave keep the current index, so leaving and entering again resumes the same mode.
void GameWindow_GameMode::Enter()
{
    if (GameWindowMode* mode = Current())
        mode->Enter();
}

void GameWindow_GameMode::Leave()
{
    if (GameWindowMode* mode = Current())
        mode->Leave();
}

void GameWindow_GameMode::DrawOverlay(RenderContext* context)
{
    if (GameWindowMode* mode = Current())
        mode->DrawOverlay(context);
}

bool GameWindow_GameMode::HandleMessage(uint32_t window, uint32_t message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result, uint32_t messageMapId)
{
    GameWindowMode* mode = Current();
    // With no current mode the message counts as unhandled.
    return mode && mode->HandleMessage(window, message, wParam, lParam, result, messageMapId);
}

void GameWindow_GameMode::Hook1()
{
    // With no current mode the call ends here.
    if (GameWindowMode* mode = Current())
        mode->Hook1();
}

void GameWindow_GameMode::Hook2()
{
    if (GameWindowMode* mode = Current())
        mode->Hook2();
}
