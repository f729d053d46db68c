// The services the core script functions reach, taken from the game window, its render device,
// the store clients and the message pump.
#include "Host/window/WindowBackend.h"
#include "Host/window/WindowMessages.h"
#include "core/Rect.h"
#include "core/Vector.h"
#include "navigation/Selectable.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "platform/GameWindow_PC.h"
#include "platform/PlatformStore.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

namespace {

bool IsWindowed()
{
    return GameWindow::GetRenderDevice()->IsWindowed();
}

void ToggleWindowed()
{
    GameWindow::GetRenderDevice()->ToggleWindowed(true);
}

bool GameWindowExists()
{
    return GameWindow::Get() != nullptr;
}

void GetGameResolution(int32_t& width, int32_t& height)
{
    const Vector2 size = GameWindow::GetRenderDevice()->GetGameResolution();
    width = static_cast<int32_t>(size.x);
    height = static_cast<int32_t>(size.y);
}

void GetWindowResolution(int32_t& width, int32_t& height)
{
    const Vector2 size = GameWindow::GetRenderDevice()->GetWindowResolution();
    width = static_cast<int32_t>(size.x);
    height = static_cast<int32_t>(size.y);
}

void GetClientRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom)
{
    Rect client;
    if (GameWindow* window = GameWindow::Get())
        window->GetClientRect(client);
    left = client.left;
    top = client.top;
    right = client.right;
    bottom = client.bottom;
}

bool IsStoreClientActive()
{
    for (PlatformStoreKind kind : {eStore_Steam, eStore_GogGalaxy})
        if (PlatformStoreClient* client = GetPlatformStoreClient(kind); client && client->IsActive())
            return true;
    return false;
}

bool IsKeyDown(int32_t virtualKey)
{
    return virtualKey > 0 &&
           (GetGameWindowBackend().GetAsyncKeyState(static_cast<uint32_t>(virtualKey)) & 0x8000) != 0;
}

// A press and a release of the left button where the pointer is; they reach the game through
// the message pump like a real click.
void ClickMouse()
{
    GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get());
    if (!window)
        return;
    Host::WindowBackend& backend = GetGameWindowBackend();
    Host::WindowPoint point;
    if (!backend.GetCursorPos(point) || !backend.ScreenToClient(window->GetWindowId(), point))
        return;
    const Host::LPARAM at = Host::MakeLParam(point.x, point.y);
    backend.PostMessage(window->GetWindowId(), Host::WM_LBUTTONDOWN, Host::MK_LBUTTON, at);
    backend.PostMessage(window->GetWindowId(), Host::WM_LBUTTONUP, 0, at);
}

// The box of the first unnamed selectable on the agent's node, as stored.
bool GetAgentSelectionBox(void* pAgent, BoundingBox& out)
{
    const Selectable* pSelectable = Selectable::Find(static_cast<Agent*>(pAgent));
    if (!pSelectable)
        return false;
    out = pSelectable->mBoundingBox;
    return true;
}

// The quit message goes through the window's queue, whose pump ends the run; a headless run
// pumps no messages, so the main loop is told directly.
void PostQuit(int32_t exitCode)
{
    if (GameWindow::Get())
        GetGameWindowBackend().PostQuitMessage(exitCode);
    else
        Application::RequestQuit();
}

} // namespace

void InstallScriptApiServices()
{
    ScriptApiServices& services = ScriptApiState::Services();
    services.IsWindowed = &IsWindowed;
    services.ToggleWindowed = &ToggleWindowed;
    services.GameWindowExists = &GameWindowExists;
    services.RestoreWindowPosition = &RestoreWindowPosition;
    services.GetGameResolution = &GetGameResolution;
    services.GetWindowResolution = &GetWindowResolution;
    services.GetClientRect = &GetClientRect;
    services.IsStoreClientActive = &IsStoreClientActive;
    services.IsKeyDown = &IsKeyDown;
    services.ClickMouse = &ClickMouse;
    services.PostQuit = &PostQuit;
    services.GetAgentSelectionBox = &GetAgentSelectionBox;
}
