/*
 * Ties the window, input and cursors to the engine's start, frame and shutdown steps. CreateWindow
 * installs the log sink, preferences, message source and shown query before it makes the window.
 * The window is held in a file-level pointer that survives a restart, and DestroyWindow takes it
 * down only when no restart is requested.
 */
#include "platform/GameWindowLife.h"

#include "Host/os/HostLog.h"
#include "core/Console.h"
#include "platform/Cursor.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow_PC.h"
#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"
#include "platform/SteamStoreClient.h"
#include "resources/PropertySet.h"

namespace
{
// What the host layers report goes to the engine's log.
void HostLogToConsole(const char* line)
{
    ConsoleLogf(1, "Host", "%s\n", line);
}

// The frame goes on while the game window exists, has its native window and is shown.
bool IsWindowShown();

GameWindowMessageSource& MessageSource()
{
    static GameWindowMessageSource* sSource = new GameWindowMessageSource(); // lives to the process end
    return *sSource;
}

// The window object outlives its current-window registration: closing clears that at once.
GameWindow_WTL* sWindow = nullptr;

// Handed to the game loop as a plain function, so it reads the window pointer afresh on each call
// and answers false once that is null.
bool IsWindowShown()
{
    return sWindow && sWindow->GetNativeHandle() && sWindow->IsNativeWindowVisible();
}
} // namespace

namespace GameWindowLife
{
void CreateWindow()
{
    Host::SetHostLogSink(&HostLogToConsole);
    GameWindow::SetPreferencesSource(&GameEngine::GetPrefsSet);
    Application::SetMessageSource(&MessageSource());
    GameLoop::Get().SetWindowQuery(&IsWindowShown);
    // The hooks above are installed again on every call, even when the window is kept.
    if (sWindow)
        return;
    sWindow = new GameWindow_WTL(GetGameWindowBackend());
    sWindow->Show(Host::SW_SHOWNORMAL);
}

void ShowWindow()
{
    // The window object can exist without its native window, and then there is nothing to show.
    if (sWindow && sWindow->GetNativeHandle())
        sWindow->Show(Host::SW_SHOWNORMAL);
}

void InitializePlatformInput()
{
    InstallStoreClientFactories();
    InstallPlatformInputQueries();
    CreatePlatformInputMapper();
    RegisterRawMouseInput();
    InitGameController();
}

void EnsureFirstCursor()
{
    ::EnsureFirstCursor();
}

void ApplySavedWindowMode()
{
    // Tested for equality, so if there are no preferences on that frame, the mode is not applied
    // on a later one.
    if (FrameClock::GetFrameNumber() != 3)
        return;
    PropertySet* prefs = GameWindow::GetPreferences();
    if (!prefs)
        return;
    bool windowed = true;
    prefs->GetKeyValue(WindowSettingKeys::Windowed(), windowed);
    GameWindow::GetRenderDevice()->SetWindowed(windowed);
}

void UpdateInputMappers()
{
    InputMapper::UpdateAll();
}

void RenderStep()
{
    // The loop's flag is true after a drawn frame or a device reset, and false for a skipped or
    // nested step.
    GameLoop::Get().SetRenderFlag(GameWindow::RenderFrameAndBoxes());
}

void UpdateSystemCursor()
{
    ::UpdateSystemCursor();
}

void ShutdownInputMappers()
{
    InputMapper::ShutdownAll();
}

void DestroyCursors()
{
    DestroyAllCursors();
}

void DestroyPlatformInputMapper()
{
    ::DestroyPlatformInputMapper();
}

void DestroyWindow()
{
    // On a restart the controller, the shown query and the message source are left in place
    // together with the window.
    if (GameEngine::IsResetRequested())
        return;
    ShutdownGameController();
    delete sWindow;
    // Null lets a later CreateWindow build a new window instead of keeping a deleted one.
    sWindow = nullptr;
    GameLoop::Get().SetWindowQuery(nullptr);
    Application::SetMessageSource(nullptr);
}
} // namespace GameWindowLife
