/*
 * Provides the fallback render device, which paints nothing itself. It takes its size from the
 * window's stored client rectangle or from the preferences, passes mode changes to the window's
 * backend, and merely counts resets. A frame runs the active mode's overlay, and cursor quads
 * handed in are stored for reading until the next frame.
 */
#include "platform/GameWindowDevice.h"

#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "resources/PropertySet.h"

Vector2 GameWindowBasicDevice::GetWindowResolution()
{
    GameWindow* window = GameWindow::Get();
    if (!window)
        return Vector2();
    if (!mbWindowed)
        return GetFullscreenSize();
    const Rect& client = window->GetStoredClientRect();
    return Vector2(static_cast<float>(client.right - client.left), static_cast<float>(client.bottom - client.top));
}

Vector2 GameWindowBasicDevice::GetFullscreenSize()
{
    // This size stands when there are no preferences.
    Vector2 size(1024.0f, 768.0f);
    if (PropertySet* prefs = GameWindow::GetPreferences())
        prefs->GetKeyValue(WindowSettingKeys::FullscreenSize(), size);
    return size;
}

void GameWindowBasicDevice::ApplyWindowed(bool windowed, bool store)
{
    mbWindowed = windowed;
    // The cast is unchecked: while this device is in use, the current window must be a
    // GameWindow_PC. With no window the flag above still changes.
    if (GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get()))
    {
        const Vector2 size = GetFullscreenSize();
        window->GetBackend().SetFullscreen(window->GetWindowId(), !windowed, static_cast<int32_t>(size.x),
                                           static_cast<int32_t>(size.y));
    }
    if (store)
        if (PropertySet* prefs = GameWindow::GetPreferences())
            prefs->SetKeyValue(WindowSettingKeys::Windowed(), windowed);
}

void GameWindowBasicDevice::ToggleWindowed(bool store)
{
    ApplyWindowed(!mbWindowed, store);
}

void GameWindowBasicDevice::SetWindowed(bool windowed)
{
    ApplyWindowed(windowed, false);
}

void GameWindowBasicDevice::SetWindowSize(int32_t width, int32_t height)
{
    if (PropertySet* prefs = GameWindow::GetPreferences())
        prefs->SetKeyValue(WindowSettingKeys::WindowSize(), Vector2(static_cast<float>(width), static_cast<float>(height)));
    // Only raises a flag; the next render step sees it and calls ResetIfRequested, which clears
    // it.
    mbResetRequested = true;
}

void GameWindowBasicDevice::ResetIfRequested()
{
    if (!mbResetRequested)
        return;
    mbResetRequested = false;
    ++mResets;
}

bool GameWindowBasicDevice::RenderFrame()
{
    // Emptied before the overlay runs, otherwise the quads of earlier frames would pile up.
    mQuads.clear();
    GameWindow::DrawModeOverlay(nullptr);
    ++mFramesDrawn;
    return true;
}

void GameWindowBasicDevice::DrawCursorQuad(const HandleBase& texture, float x, float y, float size, const Color& color)
{
    CursorQuad quad;
    quad.mTexture = texture;
    quad.mX = x;
    quad.mY = y;
    quad.mSize = size;
    quad.mColor = color;
    mQuads.push_back(quad);
}
