#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/Vector.h"

class GameWindowMode;
class GameWindow_GameMode;
class HandleBase;
class PropertySet;
class RenderContext;
class WeakPointerID;
struct Color;

// A point in window client pixels.
struct PixelPoint
{
    int32_t x = 0;
    int32_t y = 0;
    constexpr bool operator==(const PixelPoint& o) const { return x == o.x && y == o.y; }
};

// What the window, the input and the cursors need of the render device, which sits above this
// layer and installs itself. Until it does, GameWindowBasicDevice stands in.
class GameWindowRenderDevice
{
public:
    virtual ~GameWindowRenderDevice() = default;
    // Width and height of the window the frame is drawn for, in pixels.
    virtual Vector2 GetWindowResolution() = 0;
    virtual bool IsWindowed() = 0;
    virtual Vector2 GetFullscreenSize() = 0;
    virtual PixelPoint GetGameViewportOrigin() = 0;
    virtual Vector2 GetGameResolution() = 0;
    // Switches between windowed and full screen; store writes "Windowed" into the preferences.
    virtual void ToggleWindowed(bool store) = 0;
    // The saved window mode, applied once early in the process.
    virtual void SetWindowed(bool windowed) = 0;
    // Stores "Window Size" and asks for a device reset.
    virtual void SetWindowSize(int32_t width, int32_t height) = 0;
    virtual void OnActivate(bool /*active*/) {}
    virtual bool IsResetRequested() = 0;
    virtual void ResetIfRequested() = 0;
    virtual bool IsRenderingEnabled() = 0;
    // Draws one frame; the overlay of the window's mode (the cursors) is drawn within it.
    virtual bool RenderFrame() = 0;
    virtual uint32_t GetRenderedFrameCount() = 0;
    virtual void AddRenderedFrame() = 0;
    // Lets a dialog window appear over a full-screen device.
    virtual void SetDialogBoxMode(bool /*on*/) {}
    // Cursor pass: whether the texture can be drawn now (loading it when needed), and one quad
    // of size by size pixels at x, y relative to the window resolution. The texture's
    // last-used frame is stamped by the device.
    virtual bool IsTextureLoadable(const HandleBase& texture) = 0;
    virtual void DrawCursorQuad(const HandleBase& texture, float x, float y, float size, const Color& color) = 0;
    // With a render context (the renderer's frame build): every shown cursor is drawn into the
    // context's views at once, after the rollovers; the quads above are not used then.
    virtual void DrawCursors(RenderContext* /*context*/) {}
    // Every texture this device holds for the cursors is released (device teardown).
    virtual void ReleaseCursorTextures() {}
    // The window is being destroyed: nothing may be presented to it any more.
    virtual void OnWindowDestroyed() {}
};

// What the window needs of the selectable agents (navigation layer), installed from above.
// Agents travel as their weak-pointer identities.
class GameWindowPicker
{
public:
    virtual ~GameWindowPicker() = default;
    virtual WeakPointerID* PickAgent(int32_t x, int32_t y, int32_t flag, const void* filter) = 0;
    virtual WeakPointerID* PickAgentAtLogical(float x, float y, const void* filter) = 0;
    // Whether the agent is selectable and the pixel hits it.
    virtual bool HitTest(WeakPointerID* agent, int32_t x, int32_t y) = 0;
    virtual bool HitTestLogical(WeakPointerID* agent, float x, float y) = 0;
};

// The game's one window as the engine sees it: client rectangle, mouse positions, cursor
// confinement, the active window mode and picking. Exactly one exists; every static operation
// works on it and answers zeros, null or false while there is none.
class GameWindow
{
public:
    GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;
    virtual ~GameWindow();

    virtual void ConfineCursorToRect(int32_t /*left*/, int32_t /*top*/, int32_t /*right*/, int32_t /*bottom*/) {}
    virtual void ConfineCursor(bool /*on*/) {}
    virtual void* GetNativeHandle() { return nullptr; }
    virtual bool IsActive() { return true; }
    virtual void GetClientRect(Rect& out);
    virtual void SetMousePosition(int32_t mouseId, int32_t x, int32_t y);
    virtual int32_t GetMouseCount() = 0;
    virtual void GetMousePosition(PixelPoint& out, int32_t mouseId) = 0;
    virtual int32_t GetMouseId(int32_t /*index*/) { return 0; }

    static GameWindow* Get();

    // On close and destroy: no mode, no current window.
    static void ReleaseModes();
    static void SetSystemCursorVisible(bool visible);
    static bool IsSystemCursorVisible();
    // The index whose GetMouseId is the id; -1 when none.
    static int32_t GetMouseIndex(int32_t mouseId);
    static Vector2 GetNormalisedMousePosition(int32_t mouseId);
    static PixelPoint NormalisedToWindow(float x, float y);
    static Vector2 WindowToNormalised(float x, float y);
    static Vector2 WindowToNormalised(int32_t x, int32_t y);
    static PixelPoint NormalisedToClient(float x, float y);
    static void DrawModeOverlay(RenderContext* context);

    static WeakPointerID* PickAgentAtScreenPos(int32_t x, int32_t y, int32_t flag, const void* filter = nullptr);
    static WeakPointerID* PickAgentUnderCursor(int32_t cursorIndex, int32_t flag);
    static WeakPointerID* PickAgentAtLogicalScreenPos(float x, float y, const void* filter = nullptr);
    static bool IsAgentAtScreenPos(WeakPointerID* agent, const PixelPoint& point);
    static bool IsAgentAtLogicalPos(WeakPointerID* agent, float x, float y);
    static bool IsAgentUnderCursor(WeakPointerID* agent, int32_t cursorIndex);

    // The frame's render step: renders (or resets the device) and opens a requested text box.
    static bool RenderFrameAndBoxes();
    // Frames not rendered from now on (at least this many).
    static void RaiseRenderSkipCount(int32_t atLeast);
    static int32_t GetRenderSkipCount();

    GameWindowMode* GetActiveMode() const { return mpActiveMode; }
    GameWindow_GameMode* GetOwnedMode() const { return mpOwnedMode; }
    const Rect& GetStoredClientRect() const { return mClientRect; }
    void StoreClientRect(const Rect& rect) { mClientRect = rect; }

    // Seams installed from above; the basic device stands in while none is set.
    static void SetRenderDevice(GameWindowRenderDevice* device);
    static GameWindowRenderDevice* GetRenderDevice();
    static void SetPicker(GameWindowPicker* picker);
    using PreferencesSource = PropertySet* (*)();
    static void SetPreferencesSource(PreferencesSource source);
    // The user preferences, or null before they exist.
    static PropertySet* GetPreferences();
    // Told when the client area changed size (the cameras drop their cached projections).
    using ResizeListener = void (*)();
    static void SetResizeListener(ResizeListener listener);
    static void NotifyResized();
    // Back to no window, no seams, no counts (tests).
    static void ResetForTests();

protected:
    GameWindowMode* mpActiveMode = nullptr;
    GameWindow_GameMode* mpOwnedMode = nullptr;
    Rect mClientRect;
    bool mbSystemCursorVisible = true;
};
