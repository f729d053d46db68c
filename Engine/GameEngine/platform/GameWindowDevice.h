#pragma once
#include <cstdint>
#include <vector>

#include "core/Color.h"
#include "platform/GameWindow.h"
#include "resources/Handle.h"

// Stands in for the render device until one installs itself: the frame is the window's client
// area, full screen goes through the window system, and the cursor quads of the last frame are
// kept so that they can be looked at.
class GameWindowBasicDevice : public GameWindowRenderDevice
{
public:
    struct CursorQuad
    {
        HandleBase mTexture;
        float mX = 0.0f;
        float mY = 0.0f;
        float mSize = 0.0f;
        Color mColor;
    };

    Vector2 GetWindowResolution() override;
    bool IsWindowed() override { return mbWindowed; }
    Vector2 GetFullscreenSize() override;
    PixelPoint GetGameViewportOrigin() override { return PixelPoint(); }
    Vector2 GetGameResolution() override { return GetWindowResolution(); }
    void ToggleWindowed(bool store) override;
    void SetWindowed(bool windowed) override;
    void SetWindowSize(int32_t width, int32_t height) override;
    bool IsResetRequested() override { return mbResetRequested; }
    void ResetIfRequested() override;
    bool IsRenderingEnabled() override { return mbRenderingEnabled; }
    bool RenderFrame() override;
    uint32_t GetRenderedFrameCount() override { return mRenderedFrames; }
    void AddRenderedFrame() override { ++mRenderedFrames; }
    void SetDialogBoxMode(bool on) override { mbDialogBoxMode = on; }
    bool IsTextureLoadable(const HandleBase& texture) override { return !texture.IsEmpty(); }
    void DrawCursorQuad(const HandleBase& texture, float x, float y, float size, const Color& color) override;

    void SetRenderingEnabled(bool enabled) { mbRenderingEnabled = enabled; }
    bool IsDialogBoxMode() const { return mbDialogBoxMode; }
    int32_t GetResetCount() const { return mResets; }
    int32_t GetFramesDrawn() const { return mFramesDrawn; }
    const std::vector<CursorQuad>& GetCursorQuads() const { return mQuads; }

private:
    void ApplyWindowed(bool windowed, bool store);

    bool mbWindowed = true;
    bool mbResetRequested = false;
    bool mbRenderingEnabled = true;
    bool mbDialogBoxMode = false;
    uint32_t mRenderedFrames = 0;
    int32_t mResets = 0;
    int32_t mFramesDrawn = 0;
    std::vector<CursorQuad> mQuads;
};
