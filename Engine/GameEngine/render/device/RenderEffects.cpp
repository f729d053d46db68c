#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderDevice.h"

#include <atomic>

void RenderDevice::InitEffects()
{
    if (!R3EffectCache::Get())
        R3EffectTables::Initialize();
    LoadShaderPackages();
}

void RenderDevice::ShutdownEffects()
{
    R3EffectCache::Shutdown();
}

void RenderDevice::EndFrameUpkeep(uint32_t frameNumber)
{
    if (R3EffectCache* cache = R3EffectCache::Get())
        cache->EvictUnused(frameNumber);
    TrimProgramData(frameNumber);
    DynamicDrawDataCache::EndFrame(static_cast<int32_t>(frameNumber));
}

void RenderDevice::ReleaseUnusedResources()
{
    // Records in the cache are free ones: the frames that drew with them gave them back, and
    // their buffers go only after every frame that used them.
    DynamicDrawDataCache::FreeAll();
}

namespace
{
std::atomic<bool> sRenderingEnabled{true};
}

bool RenderDevice::IsRenderingEnabled()
{
    return sRenderingEnabled.load();
}

void RenderDevice::SetRenderingEnabled(bool enabled)
{
    sRenderingEnabled.store(enabled);
}
