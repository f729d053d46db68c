/*
 * Recycles render-target textures through two lists, free and in use. AcquireRenderTarget moves a
 * matching free entry to the in-use list or creates a texture; ReleaseRenderTarget moves it back,
 * and DetachRenderTarget removes it from the pool. Frame numbers stamped at acquisition let
 * PurgeUnused destroy stale free targets, so ProcessPendingReleases has to be called regularly to
 * bound the memory held.
 */
#include "render/device/R3RenderTargetPool.h"

#include <algorithm>
#include <list>
#include <string_view>

#include "core/Console.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "resources/HandleObjectInfo.h"

namespace
{
struct Entry
{
    R3Texture* mpTexture = nullptr;
    int32_t mUsage = 0;
    // Frame of the last acquisition; releasing does not refresh it.
    int32_t mLastUsed = 0;
    int32_t mDepth = 0;
};

struct Pool
{
    std::list<Entry> mFree;
    std::list<Entry> mInUse;
};

Pool& ThePool()
{
    // Allocated once and not deleted, so the lists stay usable during static destruction at
    // program exit.
    static Pool* sPool = new Pool();
    return *sPool;
}

struct UsageFormat
{
    int32_t mFormat;
    int32_t mGamma;
    int32_t mTextureUsage;
    int32_t mFilter; // -1: as created
};

// Usages 14 and 15 depend on the device: with hardware shadow maps they get a PCF format and
// filter 1, otherwise plain depth and filter 0. Unlisted usages, 0 and 1 among them, fall back to
// ARGB8.
UsageFormat FormatFor(int32_t usage)
{
    const bool pcf = RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps);
    switch (usage)
    {
    case 2: return {eSurface_ARGB8, 1, 1, -1};
    case 3: return {eSurface_RGB565, -1, 1, -1};
    case 4: return {eSurface_RGBA16F, -1, 1, -1};
    case 5: return {eSurface_RGBA32F, -1, 1, -1};
    case 6: return {38, -1, 1, -1};
    case 7: return {39, -1, 1, -1};
    case 8: return {eSurface_RG16F, -1, 1, -1};
    case 9: return {eSurface_R16F, -1, 1, 0};
    case 10: return {eSurface_R32F, -1, 1, 0};
    case 11: return {eSurface_RGBA16, -1, 1, -1};
    case 12: return {eSurface_RG16, -1, 1, -1};
    case 13: return {eSurface_R16, -1, 1, -1};
    case 14: return pcf ? UsageFormat{eSurface_DepthPCF16, -1, 1, 1} : UsageFormat{eSurface_Depth16, -1, 1, 0};
    case 15: return pcf ? UsageFormat{eSurface_DepthPCF24, -1, 1, 1} : UsageFormat{eSurface_Depth24, -1, 1, 0};
    case 16: return {eSurface_Depth24, -1, 1, 0};
    case 17: return {eSurface_DepthStencil32, -1, 1, 0};
    case 18: return {eSurface_DepthStencil32, -1, 2, 0};
    case 19: return {eSurface_R32F, -1, 1, 0};
    default: return {eSurface_ARGB8, -1, 1, -1};
    }
}

std::list<Entry>::iterator FindIn(std::list<Entry>& list, R3Texture* texture)
{
    return std::find_if(list.begin(), list.end(), [texture](const Entry& e) { return e.mpTexture == texture; });
}
} // namespace

R3Texture* R3RenderTargetPool::AcquireRenderTarget(int32_t usage, int32_t width, int32_t height, const char* name,
                                                   int32_t depth)
{
    Pool& pool = ThePool();
    const int32_t frame = ResourceClock::GetFrameNumber();
    // Releases append to the free list and the search runs from the front, so the match released
    // longest ago is reused first.
    for (auto it = pool.mFree.begin(); it != pool.mFree.end(); ++it)
    {
        R3Texture* t = it->mpTexture;
        if (it->mUsage == usage && it->mDepth == depth && t->mWidth == static_cast<uint32_t>(width) &&
            t->mHeight == static_cast<uint32_t>(height))
        {
            // A pooled target mostly serves the same pass each frame: its name then stays as it is.
            const std::string_view text = name ? name : "";
            if (std::string_view(t->mName) != text)
                t->mName.assign(text.data(), text.size());
            it->mLastUsed = frame;
            // Splicing relinks the list node without copying the entry or allocating.
            pool.mInUse.splice(pool.mInUse.end(), pool.mFree, it);
            return t;
        }
    }
    // The size is narrowed to 16 bits below, where 65536 would become 0.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return nullptr;
    const UsageFormat format = FormatFor(usage);
    auto* texture = new R3Texture();
    texture->mName = name ? name : "";
    texture->mSamplerState.SetField(0, 0);
    texture->mSamplerState.SetField(1, 0);
    if (format.mFilter >= 0)
        texture->mSamplerState.SetField(2, static_cast<uint32_t>(format.mFilter));
    // Kept across Create and put back afterwards, so the sampler fields set above hold whatever
    // Create does to the member.
    const R3SamplerStateBlock sampler = texture->mSamplerState;
    R3TextureCreateParams params;
    params.mFormat = format.mFormat;
    params.mGamma = format.mGamma;
    params.mUsage = kResourceUsage_RenderTarget;
    params.mRenderTargetKind = format.mTextureUsage;
    params.mWidth = static_cast<uint16_t>(width);
    params.mHeight = static_cast<uint16_t>(height);
    params.mMipCount = 1;
    if (!texture->Create(params))
    {
        // The texture is in neither list yet, so deleting it here leaves no stale entry.
        delete texture;
        return nullptr;
    }
    texture->mSamplerState = sampler;
    pool.mInUse.push_back(Entry{texture, usage, frame, depth});
    return texture;
}

// Searches just the in-use list, so a second release of the same texture, or of a detached one,
// returns false and changes nothing.
bool R3RenderTargetPool::ReleaseRenderTarget(R3Texture* texture)
{
    Pool& pool = ThePool();
    auto it = FindIn(pool.mInUse, texture);
    if (it == pool.mInUse.end())
        return false;
    pool.mFree.splice(pool.mFree.end(), pool.mInUse, it);
    return true;
}

R3Texture* R3RenderTargetPool::DetachRenderTarget(R3Texture* texture)
{
    Pool& pool = ThePool();
    auto it = FindIn(pool.mInUse, texture);
    if (it == pool.mInUse.end())
        return nullptr;
    pool.mInUse.erase(it);
    return texture;
}

bool R3RenderTargetPool::ProcessPendingReleases()
{
    PurgeUnused(10);
    return true;
}

void R3RenderTargetPool::PurgeUnused(int32_t frames)
{
    Pool& pool = ThePool();
    const int32_t now = ResourceClock::GetFrameNumber();
    for (auto it = pool.mFree.begin(); it != pool.mFree.end();)
    {
        // Counted from acquisition: with frames at 10, a free target acquired in frame 100
        // survives frame 109 and goes at 110. One held longer than that can go at the first purge
        // after its release.
        if (now - it->mLastUsed >= frames)
        {
            R3RenderResource::Destroy(it->mpTexture);
            it = pool.mFree.erase(it);
        }
        else
            ++it;
    }
}

// Targets in use are left to their holders; releasing one later puts it in the free list again.
void R3RenderTargetPool::DestroyAll()
{
    Pool& pool = ThePool();
    for (Entry& entry : pool.mFree)
        R3RenderResource::Destroy(entry.mpTexture);
    pool.mFree.clear();
}

void R3RenderTargetPool::DumpRenderTargets()
{
    for (const Entry& entry : ThePool().mFree)
        ConsolePrintf("Render Target %s (%dx%d)\n", GetRenderTargetUsageName(entry.mUsage),
                      static_cast<int>(entry.mpTexture->mWidth), static_cast<int>(entry.mpTexture->mHeight));
}

int32_t R3RenderTargetPool::GetFreeCount()
{
    return static_cast<int32_t>(ThePool().mFree.size());
}

int32_t R3RenderTargetPool::GetInUseCount()
{
    return static_cast<int32_t>(ThePool().mInUse.size());
}
