/*
 * Holds the process-wide window state behind the static calls: the current window, the installed
 * device, the picker, the preferences source and the resize listener. A window registers itself on
 * construction and enters the mode it owns, and most static calls then act through that
 * registration or give an empty answer without it. Conversions between pixels and relative
 * positions use the render device's resolution, except the client one, which uses the client
 * rectangle. The render step asks the device for a reset or a frame, and the device draws the
 * active mode's overlay through DrawModeOverlay.
 */
#include "platform/GameWindow.h"

#include "core/Seams.h"
#include "core/PerfCounter.h"
#include "platform/Cursor.h"
#include "platform/GameWindowDevice.h"
#include "platform/GameWindowModes.h"
#include "platform/InputMapper.h"
#include "platform/TextEntry.h"
#include "resources/DiskCache.h"

namespace
{
// Not an owning pointer: the constructor sets it, and the destructor, ReleaseModes and
// ResetForTests clear it without deleting the window.
GameWindow* sCurrent = nullptr;
GameWindowRenderDevice* sDevice = nullptr;
GameWindowPicker* sPicker = nullptr;
GameWindow::PreferencesSource sPreferences = nullptr;
GameWindow::ResizeListener sResizeListener = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sGameWindowSeams("GameWindow", {
    SEAM_VARIABLE("SetRenderDevice", sDevice),
    SEAM_VARIABLE("SetPicker", sPicker),
    SEAM_VARIABLE("SetPreferencesSource", sPreferences),
    SEAM_VARIABLE("SetResizeListener", sResizeListener),
});
// Calls of the render step still to be passed over. It does not fall while a reset is requested or
// rendering is disabled, because those branches come first.
int32_t sRenderSkipCount = 0;
// True just while the device draws a frame, so that a nested render step can be told apart.
bool sRendering = false;

GameWindowBasicDevice& BasicDevice()
{
    static GameWindowBasicDevice* sBasic = new GameWindowBasicDevice(); // stands in for the process
    return *sBasic;
}

Vector2 WindowResolution()
{
    return GameWindow::GetRenderDevice()->GetWindowResolution();
}
} // namespace

GameWindow::GameWindow()
{
    mpOwnedMode = new GameWindow_GameMode();
    mpActiveMode = mpOwnedMode;
    mbSystemCursorVisible = true;
    // Registered before Enter, because a mode may change the system cursor's visibility as it is
    // entered, and that call does nothing without a current window.
    sCurrent = this;
    mpOwnedMode->Enter();
}

GameWindow::~GameWindow()
{
    // After ReleaseModes this pointer is already null and the delete does nothing.
    delete mpOwnedMode;
    mpOwnedMode = nullptr;
    mpActiveMode = nullptr;
    // Another window may have registered since; clearing unconditionally would drop that one.
    if (sCurrent == this)
        sCurrent = nullptr;
}

void GameWindow::GetClientRect(Rect& out)
{
    out = mClientRect;
}

// This base version moves no pointer: it queues a move event that carries the position relative to
// the window.
void GameWindow::SetMousePosition(int32_t mouseId, int32_t x, int32_t y)
{
    Vector2 at;
    if (sCurrent)
        at = WindowToNormalised(x, y);
    InputMapper::QueueEvent(eInputCode_MouseMove, eInputEvent_Press, at.x, at.y, nullptr, mouseId);
}

GameWindow* GameWindow::Get()
{
    return sCurrent;
}

void GameWindow::ReleaseModes()
{
    GameWindow* window = sCurrent;
    if (!window)
        return;
    // Cleared before the delete so that it does not point at a destroyed mode. The window object
    // itself stays alive, and its owner still has to delete it.
    window->mpActiveMode = nullptr;
    delete window->mpOwnedMode;
    window->mpOwnedMode = nullptr;
    sCurrent = nullptr;
}

void GameWindow::SetSystemCursorVisible(bool visible)
{
    if (sCurrent)
        sCurrent->mbSystemCursorVisible = visible;
}

bool GameWindow::IsSystemCursorVisible()
{
    return sCurrent ? sCurrent->mbSystemCursorVisible : true;
}

// Scans the indices upward, so with duplicate ids the lowest index wins.
int32_t GameWindow::GetMouseIndex(int32_t mouseId)
{
    if (!sCurrent)
        return -1;
    for (int32_t i = 0; i < sCurrent->GetMouseCount(); ++i)
        if (sCurrent->GetMouseId(i) == mouseId)
            return i;
    return -1;
}

Vector2 GameWindow::GetNormalisedMousePosition(int32_t mouseId)
{
    if (!sCurrent)
        return Vector2();
    PixelPoint p;
    sCurrent->GetMousePosition(p, mouseId);
    return WindowToNormalised(p.x, p.y);
}

PixelPoint GameWindow::NormalisedToWindow(float x, float y)
{
    if (!sCurrent)
        return PixelPoint();
    const Vector2 r = WindowResolution();
    // The casts cut towards zero: x 0.5 on a width of 1023 gives 511.5 and so pixel 511.
    return PixelPoint{static_cast<int32_t>(x * r.x), static_cast<int32_t>(y * r.y)};
}

// Nothing is clamped: on a width of 1024, x 256 gives 0.25, and x 2048, outside the window, gives
// 2.0.
Vector2 GameWindow::WindowToNormalised(float x, float y)
{
    if (!sCurrent)
        return Vector2();
    const Vector2 r = WindowResolution();
    // A window without area has no relative positions.
    return Vector2(r.x != 0.0f ? x / r.x : 0.0f, r.y != 0.0f ? y / r.y : 0.0f);
}

Vector2 GameWindow::WindowToNormalised(int32_t x, int32_t y)
{
    return WindowToNormalised(static_cast<float>(x), static_cast<float>(y));
}

// Gives an offset from the client corner, since left and top are not added: with left 100 and
// right 900, x 0.5 gives 400, not 500.
PixelPoint GameWindow::NormalisedToClient(float x, float y)
{
    if (!sCurrent)
        return PixelPoint();
    Rect client;
    sCurrent->GetClientRect(client);
    return PixelPoint{static_cast<int32_t>(x * static_cast<float>(client.right - client.left)),
                      static_cast<int32_t>(y * static_cast<float>(client.bottom - client.top))};
}

void GameWindow::DrawModeOverlay(RenderContext* context)
{
    if (sCurrent && sCurrent->mpActiveMode)
        sCurrent->mpActiveMode->DrawOverlay(context);
}

// An inactive window picks nothing, so input that arrives while another window is in front carries
// no agent.
WeakPointerID* GameWindow::PickAgentAtScreenPos(int32_t x, int32_t y, int32_t flag, const void* filter)
{
    if (!sCurrent || !sCurrent->IsActive() || !sPicker)
        return nullptr;
    return sPicker->PickAgent(x, y, flag, filter);
}

WeakPointerID* GameWindow::PickAgentUnderCursor(int32_t cursorIndex, int32_t flag)
{
    const Cursor* cursor = Cursor::Get(cursorIndex);
    if (!cursor)
        return nullptr;
    const PixelPoint p = cursor->GetPosition();
    return PickAgentAtScreenPos(p.x, p.y, flag);
}

// Unlike the pixel version, this asks neither for a current window nor whether it is active.
WeakPointerID* GameWindow::PickAgentAtLogicalScreenPos(float x, float y, const void* filter)
{
    return sPicker ? sPicker->PickAgentAtLogical(x, y, filter) : nullptr;
}

bool GameWindow::IsAgentAtScreenPos(WeakPointerID* agent, const PixelPoint& point)
{
    return agent && sPicker && sPicker->HitTest(agent, point.x, point.y);
}

bool GameWindow::IsAgentAtLogicalPos(WeakPointerID* agent, float x, float y)
{
    return agent && sPicker && sPicker->HitTestLogical(agent, x, y);
}

bool GameWindow::IsAgentUnderCursor(WeakPointerID* agent, int32_t cursorIndex)
{
    const Cursor* cursor = Cursor::Get(cursorIndex);
    return cursor && IsAgentAtScreenPos(agent, cursor->GetPosition());
}

// The branches are in order of priority: a requested reset comes before the rendering switch, and
// that before the skip count. With a skip count of 2, two calls return false and the third draws.
bool GameWindow::RenderFrameAndBoxes()
{
    static PerfCounter* sCounter = new PerfCounter("Rendering"); // process-wide, made on first use
    (void)sCounter;
    GameWindowRenderDevice* device = GetRenderDevice();
    bool rendered = false;
    if (device->IsResetRequested())
    {
        // A reset takes the place of this frame's drawing, yet it counts as a rendered frame and
        // is reported as one.
        device->AddRenderedFrame();
        device->ResetIfRequested();
        rendered = true;
    }
    else if (!device->IsRenderingEnabled())
    {
        rendered = false;
    }
    else if (sRenderSkipCount > 0)
    {
        --sRenderSkipCount;
    }
    else if (!sRendering)
    {
        // A script may call the render step while a frame is being drawn: that call draws nothing.
        if (sCurrent)
        {
            sRendering = true;
            rendered = device->RenderFrame();
            // Counted whatever RenderFrame returned; the result only goes back to the caller.
            device->AddRenderedFrame();
            sRendering = false;
            if (DiskCache* cache = DiskCache::Get())
                cache->Update();
        }
        // The count was not above zero on the way in, so this drops whatever was raised while the
        // frame was being drawn.
        sRenderSkipCount = 0;
    }
    // Reached on every path, so a requested text box opens even when nothing is drawn.
    OpenRequestedTextBox();
    return rendered;
}

void GameWindow::RaiseRenderSkipCount(int32_t atLeast)
{
    // The larger request wins and requests do not add up: with 3 pending, asking for 2 leaves 3
    // and asking for 5 gives 5.
    if (sRenderSkipCount < atLeast)
        sRenderSkipCount = atLeast;
}

int32_t GameWindow::GetRenderSkipCount()
{
    return sRenderSkipCount;
}

void GameWindow::SetRenderDevice(GameWindowRenderDevice* device)
{
    sDevice = device;
}

// Does not return null, which is why callers use the result unchecked.
GameWindowRenderDevice* GameWindow::GetRenderDevice()
{
    return sDevice ? sDevice : &BasicDevice();
}

void GameWindow::SetPicker(GameWindowPicker* picker)
{
    sPicker = picker;
}

void GameWindow::SetPreferencesSource(PreferencesSource source)
{
    sPreferences = source;
}

PropertySet* GameWindow::GetPreferences()
{
    // Null has two causes, no source installed or a source that has no set yet, so callers must
    // test the result.
    return sPreferences ? sPreferences() : nullptr;
}

void GameWindow::SetResizeListener(ResizeListener listener)
{
    sResizeListener = listener;
}

void GameWindow::NotifyResized()
{
    if (sResizeListener)
        sResizeListener();
}

void GameWindow::ResetForTests()
{
    sResizeListener = nullptr;
    sCurrent = nullptr;
    sDevice = nullptr;
    sPicker = nullptr;
    sPreferences = nullptr;
    sRenderSkipCount = 0;
    sRendering = false;
    // Assigned over in place, so pointers to the basic device stay valid while its counts, flags
    // and quads return to their defaults.
    BasicDevice() = GameWindowBasicDevice();
}
