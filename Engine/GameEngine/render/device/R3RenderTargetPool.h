#pragma once
// Render-target textures by usage and size, recycled between frames: a target released by a
// frame is handed out again to the next request of the same usage, size and depth, and one not
// asked for during 10 engine frames is destroyed.
#include <cstdint>

class R3Texture;

enum R3RenderTargetUsage : int32_t
{
    eRenderTargetUsage_Unused = -1,
    eRenderTargetUsage_Default = 0,
    eRenderTargetUsage_RGBA8 = 1,
    eRenderTargetUsage_sRGBA8 = 2,
    eRenderTargetUsage_RGB565 = 3,
    eRenderTargetUsage_RGBA16F = 4,
    eRenderTargetUsage_RGBA32F = 5,
    eRenderTargetUsage_RG16F = 8,
    eRenderTargetUsage_ShadowMap16 = 14,
    eRenderTargetUsage_ShadowMap24 = 15,
    eRenderTargetUsage_Depth = 16,
    eRenderTargetUsage_DepthStencil = 17,
    eRenderTargetUsage_WriteOnlyDepthStencil = 18,
    eRenderTargetUsage_LinearDepth = 19,
};
using eRenderTargetUsage = R3RenderTargetUsage;

namespace R3RenderTargetPool
{
R3Texture* AcquireRenderTarget(int32_t usage, int32_t width, int32_t height, const char* name, int32_t depth);
bool ReleaseRenderTarget(R3Texture* texture);
// Takes the texture out of the pool: the caller owns it from now on (null when not in use).
R3Texture* DetachRenderTarget(R3Texture* texture);
// Pending releases join the free list, then free targets idle for 10 frames go.
bool ProcessPendingReleases();
void PurgeUnused(int32_t frames);
void DestroyAll();
// One console line per free target: "Render Target <usage> (<w>x<h>)".
void DumpRenderTargets();
int32_t GetFreeCount();
int32_t GetInUseCount();
// InstallFrameHooks, which gives the frame graph its targets from this pool, is the frame
// room's (RenderFrame.h).
} // namespace R3RenderTargetPool
