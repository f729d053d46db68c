/*
 * Creates, converts, locks and streams Direct3D 9 textures, holding either one texture object or
 * one bare surface. A streamed texture allocates just the small end of its mip chain, and as
 * frames ask for more levels it grows the device texture and reads the next regions of its stream
 * data. Requests raise two surface counts, a region read is started towards them, and its
 * completion copies the rows in and may start the next read. Locks, streaming and unloading share
 * one lock flag per texture, so a read in flight has to finish before another lock or a release.
 * The frame counter, mip skip and streaming switch are shared by every texture.
 */
#include "render/device/R3Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "platform/DeviceAllocation.h"
#include "render/device/R3TextureTransfer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderThread.h"
#include "streams/DataStream.h"

using namespace Host::Gfx;

namespace
{
// Compared with each texture's mLastUsedStreamFrame; a texture counts as used this frame while the
// two are equal.
int32_t sStreamFrame = 0;
int32_t sMipSkip = 0;
bool sStreamingEnabled = true;

// A batch stops growing once it reaches this many bytes. The check comes after a region is added,
// so a batch can end up larger than this.
constexpr uint32_t kBatchBytes = 0x10000;
constexpr uint32_t kTempHeadMarker = 0x70CCB0FEu;
constexpr uint32_t kTempTailMarker = 0xF007E357u;

bool R3TextureOnRenderThread()
{
    return ThreadContext::GetCurrentId() == eThreadContext_RenderThread;
}

// GrowMipLevels uses this to keep the top level's edges a multiple of four texels for these
// formats.
bool IsBlockFormat(D3DFORMAT f)
{
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5 ||
           f == D3DFMT_ATI1 || f == D3DFMT_ATI2;
}

// D3DFMT_UNKNOWN here means "not a depth format", which CreateDeviceObjects uses to choose between
// a texture and a bare depth surface.
D3DFORMAT DepthOnlyFormat(int32_t format)
{
    switch (format)
    {
    case eSurface_Depth16: return D3DFMT_D16;
    case eSurface_Depth24: return D3DFMT_D24X8;
    case eSurface_DepthStencil32: return D3DFMT_D24S8;
    default: return D3DFMT_UNKNOWN;
    }
}

D3DPOOL StaticPool()
{
    return RenderDevice::GetDefaultResourcePool();
}

// Rounds a partial byte up, so 3 blocks of 4 bits give (12 + 7) / 8 = 2 bytes. The product is
// taken in 64 bits so that a wide row can't overflow before the division.
uint32_t RowBytes(int32_t bitsPerBlock, int32_t widthInBlocks)
{
    return static_cast<uint32_t>((static_cast<int64_t>(bitsPerBlock) * widthInBlocks + 7) / 8);
}

// A mip level's edge: halved per level, never below 1 (a 32-bit edge is 1 from level 32 on).
uint32_t MipEdge(uint32_t edge, uint32_t mip)
{
    // The test comes before the shift because shifting a 32-bit value by 32 or more is undefined
    // in C++.
    return mip >= 32 ? 1u : std::max(1u, edge >> mip);
}

// Clamps to 0..1 and truncates, so 0.5 becomes 127.
uint8_t ToByte(float v)
{
    // Written as a negated comparison so that a NaN, which fails every ordered comparison, also
    // becomes 0 and never reaches the integer cast.
    if (!(v >= 0.0f))
        v = 0.0f;
    if (v >= 1.0f)
        v = 1.0f;
    return static_cast<uint8_t>(v * 255.0f);
}

// Packs alpha in the top byte, then red, green and blue: opaque red gives 0xFFFF0000.
uint32_t PackColor(const Color& c)
{
    return (uint32_t(ToByte(c.a)) << 24) | (uint32_t(ToByte(c.r)) << 16) | (uint32_t(ToByte(c.g)) << 8) | ToByte(c.b);
}

// Textures with a read in flight, by the slot their completion names.
std::mutex sSlotLock;
// A null entry is a free slot. Entries are cleared and never erased, so the indices held by other
// reads stay valid.
std::vector<R3Texture*> sSlots;

// Reuses the first free slot before extending the list, which keeps the list as long as the
// largest number of reads in flight at once.
uint32_t AcquireSlot(R3Texture* texture)
{
    std::lock_guard<std::mutex> lock(sSlotLock);
    for (size_t i = 0; i < sSlots.size(); ++i)
        if (!sSlots[i])
        {
            sSlots[i] = texture;
            return static_cast<uint32_t>(i);
        }
    sSlots.push_back(texture);
    return static_cast<uint32_t>(sSlots.size() - 1);
}

// Empties the slot as it hands the texture out, under the same lock, so one registration yields
// the texture once. A slot that is out of range or already empty gives null.
R3Texture* TakeSlot(uint32_t slot)
{
    std::lock_guard<std::mutex> lock(sSlotLock);
    if (slot >= sSlots.size())
        return nullptr;
    R3Texture* texture = sSlots[slot];
    sSlots[slot] = nullptr;
    return texture;
}
} // namespace

// ---------------------------------------------------------------- device objects

R3Texture_D3D::~R3Texture_D3D()
{
    ReleaseDeviceObjects();
}

// Clears the pointers after releasing them, so a second call does nothing. The derived destructor
// and this one both end up here.
void R3Texture_D3D::ReleaseDeviceObjects()
{
    if (mpD3DSurface)
        mpD3DSurface->Release();
    if (mpD3DTexture)
        mpD3DTexture->Release();
    mpD3DSurface = nullptr;
    mpD3DTexture = nullptr;
    SetByteSize(0);
}

// Makes a depth surface, a 2D texture or a cube texture from the params. The caller must have
// released the old objects, since the pointers are overwritten here. The description fields change
// only on success.
bool R3Texture_D3D::CreateDeviceObjects(const R3TextureCreateParams& params)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    const D3DFORMAT depth = DepthOnlyFormat(params.mFormat);
    // System textures take the plain format mapping; other usages take the format the device
    // offers for the surface format.
    const D3DFORMAT color = params.mUsage == eResourceUsage_System ? RenderDevice::SurfaceFormatToD3DFormat(params.mFormat)
                                               : RenderDevice::GetDeviceFormat(static_cast<TextureSurfaceFormat>(params.mFormat));
    if (!device || (depth == D3DFMT_UNKNOWN && color == D3DFMT_UNKNOWN))
        return false;
    DWORD usage = 0;
    D3DPOOL pool = StaticPool();
    // Direct3D 9 accepts render targets and depth surfaces in the default pool alone, so usage 3
    // overrides the static pool. Formats 48 to 52 in that usage get the depth-stencil flag in
    // place of the render-target one.
    switch (params.mUsage)
    {
    case 1: usage = D3DUSAGE_DYNAMIC; pool = D3DPOOL_DEFAULT; break;
    case 2: pool = D3DPOOL_SCRATCH; break;
    case 3:
        usage = params.mFormat >= 48 && params.mFormat <= 52 ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
        pool = D3DPOOL_DEFAULT;
        break;
    default: break;
    }
    const SurfaceFormatInfo info = GetSurfaceFormatInfo(params.mFormat);
    const uint32_t bw = static_cast<uint32_t>(std::max(1, info.mBlockWidth));
    const uint32_t bh = static_cast<uint32_t>(std::max(1, info.mBlockHeight));
    // Rounds each edge up to whole blocks: 5 texels with 4-texel blocks become (5 + 3) / 4 * 4 =
    // 8. The device object gets the rounded size, while mWidth and mHeight keep the requested one.
    const uint32_t width = (params.mWidth + bw - 1) / bw * bw;
    const uint32_t height = (params.mHeight + bh - 1) / bh * bh;
    const uint64_t bytes = GetTextureDataSize(params.mLayout, params.mFormat, width, height, params.mMipCount);
    HRESULT hr = D3DERR_INVALIDCALL;
    // Chosen only when the format has no colour equivalent; a format known to both mappings
    // becomes a texture.
    if (depth != D3DFMT_UNKNOWN && color == D3DFMT_UNKNOWN)
    {
        IDirect3DSurface9* surface = nullptr;
        hr = device->CreateDepthStencilSurface(width, height, depth, D3DMULTISAMPLE_NONE, 0, 0, &surface, nullptr);
        mpD3DSurface = SUCCEEDED(hr) ? surface : nullptr;
    }
    else if (params.mLayout == eTextureLayout_2D)
    {
        IDirect3DTexture9* texture = nullptr;
        hr = device->CreateTexture(width, height, params.mMipCount, usage, color, pool, &texture, nullptr);
        mpD3DTexture = SUCCEEDED(hr) ? texture : nullptr;
    }
    else if (params.mLayout == eTextureLayout_Cube)
    {
        IDirect3DCubeTexture9* texture = nullptr;
        hr = device->CreateCubeTexture(width, params.mMipCount, usage, color, pool, &texture, nullptr);
        mpD3DTexture = SUCCEEDED(hr) ? texture : nullptr;
    }
    // A layout other than 2D or cube reaches this point with the initial D3DERR_INVALIDCALL and is
    // reported as a failed allocation too.
    if (FAILED(hr) || (!mpD3DTexture && !mpD3DSurface))
    {
        ReportDeviceAllocationFailure(bytes);
        return false;
    }
    mTextureLayout = params.mLayout;
    mSurfaceFormat = params.mFormat;
    mResourceUsage = params.mUsage;
    mRenderTargetKind = params.mRenderTargetKind;
    mSurfaceGamma = params.mGamma;
    mWidth = params.mWidth;
    mHeight = params.mHeight;
    mNumMipLevels = params.mMipCount;
    // The byte size is stored as a signed 32-bit number, so larger totals are held at INT32_MAX.
    SetByteSize(static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
    return true;
}

// Makes sure at least the mipCount smallest levels exist on the device. The larger texture
// replaces the old one after the old levels are copied over; if creation fails, the old texture
// stays in use. Returns true with no change when enough levels are already there.
bool R3Texture_D3D::GrowMipLevels(uint32_t mipCount)
{
    const D3DFORMAT f = RenderDevice::GetDeviceFormat(static_cast<TextureSurfaceFormat>(mSurfaceFormat));
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    if (f == D3DFMT_UNKNOWN || !device)
        return false;
    const uint32_t b = IsBlockFormat(f) ? 4u : 1u;
    uint32_t w = (mWidth + b - 1) / b * b;
    uint32_t h = (mHeight + b - 1) / b * b;
    uint32_t d = mNumMipLevels;
    const uint32_t drop = mNumMipLevels > mipCount ? mNumMipLevels - mipCount : 0;
    // Walks down from the full size, dropping one top level per step. A 1024x1024 chain of 11
    // levels asked for 5 drops 6 and ends at 16x16.
    for (uint32_t dropped = 0; dropped < drop; ++dropped)
    {
        const uint32_t nw = std::max(1u, w / 2);
        const uint32_t nh = std::max(1u, h / 2);
        // Stops when the next half would not be whole blocks, so more levels than asked may be
        // made. A block-compressed 256x256 chain of 9 levels asked for 1 stops at 4x4 with 3
        // levels.
        if (nw % b || nh % b)
            break;
        w = nw;
        h = nh;
        --d;
    }
    if (mNumMipLevelsAllocated < d && mNumMipLevelsAllocated != mNumMipLevels)
    {
        if (mTextureLayout != eTextureLayout_2D && mTextureLayout != eTextureLayout_Cube)
        {
            // No device texture exists for the layout: the levels are counted, nothing is made.
            mNumMipLevelsAllocated = d;
            const uint64_t bytes = GetTextureDataSize(mTextureLayout, mSurfaceFormat, w, h, d);
            SetByteSize(static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
            return true;
        }
        const uint32_t faces = GetFaceCount();
        IDirect3DBaseTexture9* grown = nullptr;
        HRESULT hr = D3DERR_INVALIDCALL;
        if (mTextureLayout == eTextureLayout_2D)
        {
            IDirect3DTexture9* t = nullptr;
            hr = device->CreateTexture(w, h, d, 0, f, StaticPool(), &t, nullptr);
            grown = SUCCEEDED(hr) ? t : nullptr;
        }
        else if (mTextureLayout == eTextureLayout_Cube)
        {
            IDirect3DCubeTexture9* t = nullptr;
            hr = device->CreateCubeTexture(w, d, 0, f, StaticPool(), &t, nullptr);
            grown = SUCCEEDED(hr) ? t : nullptr;
        }
        if (!grown)
        {
            ReportDeviceAllocationFailure(GetTextureDataSize(mTextureLayout, mSurfaceFormat, w, h, d));
            return false;
        }
        // Levels are matched from the small end, because the old and new textures share their
        // smallest level. Growing from 3 to 5 levels copies old level 2 to new 4 and old 0 to new
        // 2; new levels 0 and 1 stay unfilled until a read writes them.
        for (uint32_t j = 0; j < mNumMipLevelsAllocated && mpD3DTexture; ++j)
            for (uint32_t face = 0; face < faces; ++face)
            {
                IDirect3DSurface9* from = nullptr;
                IDirect3DSurface9* to = nullptr;
                const UINT oldLevel = mNumMipLevelsAllocated - 1 - j;
                const UINT newLevel = d - 1 - j;
                if (mTextureLayout == eTextureLayout_2D)
                {
                    static_cast<IDirect3DTexture9*>(mpD3DTexture)->GetSurfaceLevel(oldLevel, &from);
                    static_cast<IDirect3DTexture9*>(grown)->GetSurfaceLevel(newLevel, &to);
                }
                else
                {
                    static_cast<IDirect3DCubeTexture9*>(mpD3DTexture)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), oldLevel, &from);
                    static_cast<IDirect3DCubeTexture9*>(grown)->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), newLevel, &to);
                }
                if (from && to)
                    CopySurface_D3D(to, from);
                if (from)
                    from->Release();
                if (to)
                    to->Release();
            }
        // The old texture must outlive the copy above, so its reference is dropped only here.
        if (mpD3DTexture)
            mpD3DTexture->Release();
        mpD3DTexture = grown;
        mNumMipLevelsAllocated = d;
        const uint64_t bytes = GetTextureDataSize(mTextureLayout, mSurfaceFormat, w, h, d);
        SetByteSize(static_cast<int32_t>(std::min<uint64_t>(bytes, INT32_MAX)));
        return true;
    }
    return true;
}

// Returns the surface with a reference added, which the caller must release. The mip is numbered
// in the full chain, and one that isn't allocated gives null.
IDirect3DSurface9* R3Texture_D3D::GetSurface(int32_t mip, int32_t face) const
{
    if (mip < 0 || static_cast<uint32_t>(mip) >= mNumMipLevels)
        return nullptr;
    if (mpD3DSurface)
    {
        // A bare surface has a single level.
        if (mip != 0)
            return nullptr;
        mpD3DSurface->AddRef();
        return mpD3DSurface;
    }
    if (!mpD3DTexture)
        return nullptr;
    // Turns a level of the full chain into one of the device texture, which holds only the small
    // end. With 10 levels and 4 allocated, mip 7 is device level 1, and mip 5 gives -1 and is
    // refused.
    const int64_t level = static_cast<int64_t>(mip) + mNumMipLevelsAllocated - mNumMipLevels;
    if (level < 0)
        return nullptr;
    IDirect3DSurface9* surface = nullptr;
    if (mTextureLayout == eTextureLayout_Cube)
    {
        if (face < 0 || face > 5)
            return nullptr;
        static_cast<IDirect3DCubeTexture9*>(mpD3DTexture)
            ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level), &surface);
    }
    else
        static_cast<IDirect3DTexture9*>(mpD3DTexture)->GetSurfaceLevel(static_cast<UINT>(level), &surface);
    return surface;
}

// Asks the device object first, since its format is the one in use; the mapping from
// mSurfaceFormat serves when there is no object to ask.
D3DFORMAT R3Texture_D3D::GetD3DFormat() const
{
    D3DSURFACE_DESC desc;
    if (mpD3DSurface && SUCCEEDED(mpD3DSurface->GetDesc(&desc)))
        return desc.Format;
    if (mpD3DTexture)
    {
        const HRESULT hr = mTextureLayout == eTextureLayout_Cube
                               ? static_cast<IDirect3DCubeTexture9*>(mpD3DTexture)->GetLevelDesc(0, &desc)
                               : static_cast<IDirect3DTexture9*>(mpD3DTexture)->GetLevelDesc(0, &desc);
        if (SUCCEEDED(hr))
            return desc.Format;
    }
    return RenderDevice::GetDeviceFormat(static_cast<TextureSurfaceFormat>(mSurfaceFormat));
}

// Gives the caller one level of one face in the requested format. A surface already in that format
// and in lockable memory is locked directly; otherwise a temporary block stands in and
// UnlockSurface writes it back. Each successful call must be paired with UnlockSurface.
bool R3Texture_D3D::LockSurface(R3TextureLockedRegion& out, const R3TextureLockRequest& request)
{
    out = R3TextureLockedRegion();
    IDirect3DSurface9* surface = GetSurface(request.mMip, request.mFace);
    if (!surface)
        return false;
    const SurfaceFormatInfo info = GetSurfaceFormatInfo(request.mFormat);
    const D3DFORMAT wanted = RenderDevice::SurfaceFormatToD3DFormat(request.mFormat);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    const int32_t bw = std::max(1, info.mBlockWidth);
    const int32_t bh = std::max(1, info.mBlockHeight);
    // The surface's description already has the size of this level, so no mip shift is applied
    // here.
    out.mWidthInBlocks = (static_cast<int32_t>(desc.Width) + bw - 1) / bw;
    out.mRows = (static_cast<int32_t>(desc.Height) + bh - 1) / bh;
    out.mBitsPerBlock = info.mBitsPerBlock;
    const uint32_t rowBytes = RowBytes(info.mBitsPerBlock, out.mWidthInBlocks);
    // Default-pool textures can be locked only when they are dynamic; others in that pool take the
    // copy path below.
    if (desc.Format == wanted && (desc.Pool != D3DPOOL_DEFAULT || (desc.Usage & D3DUSAGE_DYNAMIC)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, request.mbWrite ? 0u : D3DLOCK_READONLY)))
        {
            out.mpData = static_cast<uint8_t*>(locked.pBits);
            out.mPitch = locked.Pitch;
            // For these two formats the pitch is worked out from the block count, not taken from
            // the lock: 64 blocks of 128 bits make a row of 1024 bytes.
            if (wanted == D3DFMT_ATI1 || wanted == D3DFMT_ATI2)
                out.mPitch = static_cast<int32_t>(rowBytes);
        }
    }
    else
    {
        const size_t size = static_cast<size_t>(out.mRows) * rowBytes;
        // Layout: 16 bytes holding the head marker, the pixels, then the tail marker. The total is
        // rounded up to a multiple of 16 as aligned_alloc requires, and the pixels stay 16-byte
        // aligned. For 100 pixel bytes it asks for 128, with the tail marker at offset 116.
        auto* block = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 8 + 16 + 15) / 16 * 16));
        if (block)
        {
            std::memcpy(block, &kTempHeadMarker, 4);
            std::memcpy(block + 16 + size, &kTempTailMarker, 4);
            uint8_t* data = block + 16;
            // A write lock that doesn't also read starts from zeros, so texels the caller leaves
            // alone are written back as zero.
            std::memset(data, 0, size);
            if (request.mbRead && wanted != D3DFMT_UNKNOWN)
                ReadSurface_D3D(surface, desc, data, static_cast<uint32_t>(out.mRows), rowBytes, wanted);
            out.mpData = data;
            out.mPitch = static_cast<int32_t>(rowBytes);
            // A non-null mpTempBuffer is what tells UnlockSurface to copy and free instead of
            // unlocking the surface.
            out.mpTempBuffer = block;
        }
    }
    out.mFormat = request.mFormat;
    out.mMip = request.mMip;
    out.mFace = request.mFace;
    out.mSurfaceCount = 1;
    out.mbRead = request.mbRead;
    out.mbWrite = request.mbWrite;
    // Drops the reference GetSurface added. The texture still owns the surface, so a direct lock
    // stays in force, and UnlockSurface fetches the surface again by mip and face.
    surface->Release();
    return out.mpData != nullptr;
}

// Relies on mMip, mFace, mFormat and mPitch being as LockSurface left them. The device object must
// still exist, or the pixels in a temporary block have nowhere to go.
void R3Texture_D3D::UnlockSurface(R3TextureLockedRegion& region)
{
    IDirect3DSurface9* surface = GetSurface(region.mMip, region.mFace);
    if (region.mpTempBuffer)
    {
        if (region.mbWrite && surface)
        {
            D3DSURFACE_DESC desc;
            surface->GetDesc(&desc);
            WriteSurface_D3D(surface, desc, region.mpData, static_cast<uint32_t>(region.mPitch),
                             RenderDevice::SurfaceFormatToD3DFormat(region.mFormat));
        }
        // Freed even when nothing is written back, as for a read-only lock.
        std::free(region.mpTempBuffer);
        region.mpTempBuffer = nullptr;
    }
    else if (surface)
        surface->UnlockRect();
    if (surface)
        surface->Release();
}

// Returns a surface the CPU can read in the given format, either the level itself or a
// scratch-pool copy. Both come with one reference for the caller to release, so the caller need
// not know which it got.
IDirect3DSurface9* R3Texture_D3D::GetReadableSurface(int32_t mip, int32_t face, int32_t format) const
{
    IDirect3DSurface9* surface = GetSurface(mip, face);
    if (!surface)
        return nullptr;
    const D3DFORMAT wanted = RenderDevice::SurfaceFormatToD3DFormat(format);
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)))
    {
        surface->Release();
        return nullptr;
    }
    // Default-pool memory cannot be locked for reading: those always go through a copy.
    if (desc.Format == wanted && desc.Pool != D3DPOOL_DEFAULT)
        return surface;
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    IDirect3DSurface9* copy = nullptr;
    if (device && SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, wanted, D3DPOOL_SCRATCH, &copy,
                                                                nullptr)) &&
        copy)
        CopySurface_D3D(copy, surface);
    else
        copy = nullptr;
    // The copy stands alone, so the original's reference is dropped whether or not the copy
    // succeeded.
    surface->Release();
    return copy;
}

// Counts in device levels, where 0 is the largest allocated. With 5 allocated and 3 loaded the
// result is 2; with none loaded it is held at 4, the smallest level. With nothing allocated it is
// -1.
int32_t R3Texture_D3D::GetFirstLoadedLevel() const
{
    const int32_t allocated = static_cast<int32_t>(mNumMipLevelsAllocated);
    const int32_t loaded = static_cast<int32_t>(mNumSurfacesLoaded / GetFaceCount());
    return std::min(std::max(allocated - loaded, 0), allocated - 1);
}

// Shares an existing texture by adding a reference. The old objects are released first, so the
// caller has to hold its own reference during the call. Null just empties this texture.
void R3Texture_D3D::AdoptTexture(IDirect3DTexture9* texture)
{
    ReleaseDeviceObjects();
    if (!texture)
        return;
    texture->AddRef();
    mpD3DTexture = texture;
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    mWidth = desc.Width;
    mHeight = desc.Height;
    mSurfaceFormat = RenderDevice::D3DFormatToSurfaceFormat(desc.Format);
    mTextureLayout = eTextureLayout_2D;
    mResourceUsage = eResourceUsage_Static;
    mRenderTargetKind = 0;
    // Setting every count to the level count makes the streaming code see a complete texture with
    // nothing to request.
    mNumMipLevels = mNumMipLevelsAllocated = mNumSurfacesLoaded = mNumSurfacesRequested = mNumSurfacesRequired =
        texture->GetLevelCount();
}

// Shares a bare surface the same way, described as a render target with one level.
void R3Texture_D3D::AdoptSurface(IDirect3DSurface9* surface)
{
    ReleaseDeviceObjects();
    if (!surface)
        return;
    surface->AddRef();
    mpD3DSurface = surface;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    mWidth = desc.Width;
    mHeight = desc.Height;
    mSurfaceFormat = RenderDevice::D3DFormatToSurfaceFormat(desc.Format);
    mTextureLayout = eTextureLayout_2D;
    mNumMipLevels = mNumMipLevelsAllocated = mNumSurfacesLoaded = mNumSurfacesRequested = mNumSurfacesRequired = 1;
    mRenderTargetKind = 2;
    mSurfaceGamma = eSurfaceGamma_sRGB;
    mResourceUsage = kResourceUsage_RenderTarget;
}

void R3Texture_D3D::SetDescriptionFromD3D(const D3DSURFACE_DESC& desc)
{
    mWidth = desc.Width;
    mHeight = desc.Height;
    mSurfaceFormat = RenderDevice::D3DFormatToSurfaceFormat(desc.Format);
}

// Moves the other texture's objects here. Releasing first leaves null pointers on this side, so
// the swap leaves the other texture empty, and its byte size is cleared to match.
void R3Texture_D3D::SwapDeviceObjects(R3Texture_D3D& other)
{
    ReleaseDeviceObjects();
    std::swap(mpD3DSurface, other.mpD3DSurface);
    std::swap(mpD3DTexture, other.mpD3DTexture);
    SetByteSize(other.GetByteSize());
    other.SetByteSize(0);
}

// ---------------------------------------------------------------- the texture

R3Texture::R3Texture()
{
    mSamplerState.mData = 0x111;
}

R3Texture::~R3Texture()
{
    // Unload comes first because it waits for a pending read, which still needs the stream data
    // dropped after it.
    Unload();
    DropStreamData();
}

void R3Texture::OnReleaseRequested()
{
    CallReleaseCallbacks();
}

// A null function is ignored, which lets CallReleaseCallbacks call each entry without a check.
// Adding the same pair twice makes it run twice.
void R3Texture::AddReleaseCallback(ReleaseCallback callback, void* userData)
{
    if (callback)
        mReleaseCallbacks.push_back(ReleaseEntry{callback, userData});
}

// Removes the first entry in which both function and user data match; a duplicate stays
// registered.
void R3Texture::RemoveReleaseCallback(ReleaseCallback callback, void* userData)
{
    for (auto it = mReleaseCallbacks.begin(); it != mReleaseCallbacks.end(); ++it)
        if (it->mpFunction == callback && it->mpUserData == userData)
        {
            mReleaseCallbacks.erase(it);
            return;
        }
}

void R3Texture::CallReleaseCallbacks()
{
    // The list is emptied before any callback runs, so a callback may add or remove entries
    // without upsetting the loop, and each entry runs once per registration.
    std::vector<ReleaseEntry> callbacks;
    callbacks.swap(mReleaseCallbacks);
    for (const ReleaseEntry& entry : callbacks)
        entry.mpFunction(this, entry.mpUserData);
}

R3RenderResourceType R3Texture::ResourceTypeForTextureType(int32_t type)
{
    switch (type)
    {
    case 1: case 9: case 10: case 17: return eRenderResource_LightmapTexture;
    case 2: case 3: case 20: case 22: return eRenderResource_NormalmapTexture;
    case 8: case 11: return eRenderResource_DetailTexture;
    case 15: return eRenderResource_DiffuseTexture;
    case 19: return eRenderResource_ParticleTexture;
    case 24: return eRenderResource_AOTexture;
    default: return eRenderResource_MiscTexture;
    }
}

// Replaces whatever the texture held with a fully allocated one. A zero edge is refused before
// anything changes, but a later failure leaves the texture without device objects, as the old ones
// are already released.
bool R3Texture::Create(const R3TextureCreateParams& params)
{
    if (params.mWidth == 0 || params.mHeight == 0)
        return false;
    R3TextureCreateParams p = params;
    const uint32_t longest = RenderDevice::GetMaxMipCount(p.mFormat, p.mWidth, p.mHeight);
    // Zero asks for the full chain, and a count beyond what the size allows is cut to it.
    if (p.mMipCount == 0 || p.mMipCount > longest)
        p.mMipCount = static_cast<uint16_t>(longest);
    ReleaseDeviceObjects();
    SetResourceType(p.mUsage == kResourceUsage_RenderTarget ? eRenderResource_RenderTarget : eRenderResource_MiscTexture);
    if (!CreateDeviceObjects(p))
        return false;
    mNumMipLevelsAllocated = mNumMipLevels;
    // The caller fills these levels itself, so all surfaces count as loaded and no streaming is
    // due. A cube with 9 levels counts 54.
    mNumSurfacesLoaded = mNumSurfacesRequested = mNumSurfacesRequired = mNumMipLevels * GetFaceCount();
    return true;
}

// Width and height are narrowed to 16 bits, so each must be at most 65535.
bool R3Texture::CreateRenderTarget(uint32_t width, uint32_t height, int32_t format, uint8_t flag)
{
    R3TextureCreateParams p;
    p.mLayout = eTextureLayout_2D;
    p.mFormat = format;
    p.mUsage = kResourceUsage_RenderTarget;
    p.mRenderTargetKind = 1;
    p.mWidth = static_cast<uint16_t>(width);
    p.mHeight = static_cast<uint16_t>(height);
    p.mMipCount = 1;
    p.mFlag = flag;
    return Create(p);
}

// Copies one 32-bit texel, so the default format of the create params has to be a four-byte one in
// PackColor's order.
bool R3Texture::CreateSolidColor(const Color& color)
{
    R3TextureCreateParams p;
    p.mWidth = p.mHeight = 1;
    p.mMipCount = 1;
    if (!Create(p))
        return false;
    LockedRegion region;
    LockRequest request;
    request.mbWrite = true;
    if (uint8_t* data = Lock(region, request))
    {
        const uint32_t texel = PackColor(color);
        std::memcpy(data, &texel, 4);
        Unlock(region);
    }
    mAlphaMode = 0;
    mColorMode = 0;
    return true;
}

// Fills a 64x1 strip with flat bands from one colour to the other. With 4 steps each band is 16
// texels and the colour moves by a third of the difference, so the last band is the end colour.
// With 1 step or fewer the whole strip keeps the start colour.
bool R3Texture::CreateGradient(const Color& from, const Color& to, int32_t steps)
{
    R3TextureCreateParams p;
    p.mWidth = 64;
    p.mHeight = 1;
    p.mMipCount = 1;
    if (!Create(p))
        return false;
    LockedRegion region;
    LockRequest request;
    request.mbWrite = true;
    if (uint8_t* data = Lock(region, request))
    {
        Color current = from;
        const float divisor = steps > 1 ? static_cast<float>(steps - 1) : 1.0f;
        const Color step((to.r - from.r) / divisor, (to.g - from.g) / divisor, (to.b - from.b) / divisor,
                         (to.a - from.a) / divisor);
        // Rounded up so there are never more bands than steps: 5 steps give 13 texels a band, and
        // the last band gets the remaining 12.
        const int32_t every = steps > 0 ? (64 + steps - 1) / steps : 64;
        for (int32_t i = 0; i < 64; ++i)
        {
            const uint32_t texel = PackColor(current);
            std::memcpy(data + 4 * i, &texel, 4);
            if ((i + 1) % every == 0)
                current = Color(current.r + step.r, current.g + step.g, current.b + step.b, current.a + step.a);
        }
        Unlock(region);
    }
    mAlphaMode = 0;
    mColorMode = 0;
    return true;
}

// Recreates this texture with the source's shape and copies every face and level, converting when
// the formats differ. The conversion happens in the source's lock, which is asked for pixels in
// the destination format.
bool R3Texture::CopyFrom(R3Texture& source, int32_t format, uint32_t maxMips)
{
    R3TextureCreateParams p;
    p.mLayout = source.mTextureLayout;
    p.mFormat = format < 0 ? source.mSurfaceFormat : format;
    p.mGamma = source.mSurfaceGamma;
    p.mUsage = source.mResourceUsage;
    p.mWidth = static_cast<uint16_t>(source.mWidth);
    p.mHeight = static_cast<uint16_t>(source.mHeight);
    p.mMipCount = static_cast<uint16_t>(std::min(maxMips, source.mNumMipLevels));
    if (!Create(p))
        return false;
    // A8 and L8 both hold one byte per texel, so between these two the bytes are copied
    // unconverted: the source is locked in its own format and its value passes straight across.
    const bool ownFormat = (p.mFormat == eSurface_A8 && source.mSurfaceFormat == eSurface_L8) ||
                           (p.mFormat == eSurface_L8 && source.mSurfaceFormat == eSurface_A8);
    for (uint32_t face = 0; face < GetFaceCount(); ++face)
        for (uint32_t mip = 0; mip < mNumMipLevels; ++mip)
        {
            LockRequest read;
            read.mFormat = ownFormat ? source.mSurfaceFormat : p.mFormat;
            read.mMip = static_cast<int32_t>(mip);
            read.mFace = static_cast<int32_t>(face);
            read.mbRead = true;
            LockedRegion from;
            if (!source.Lock(from, read))
                continue;
            LockRequest write = read;
            // Lock reads -1 as the texture's own format.
            write.mFormat = -1;
            write.mbRead = false;
            write.mbWrite = true;
            LockedRegion to;
            if (Lock(to, write))
            {
                const size_t row = RowBytes(to.mBitsPerBlock, to.mWidthInBlocks);
                // Each row copies the least of the row size and both pitches, so neither buffer is
                // overrun when their pitches differ.
                for (int32_t r = 0; r < std::min(to.mRows, from.mRows); ++r)
                    std::memcpy(to.mpData + static_cast<size_t>(r) * static_cast<size_t>(to.mPitch),
                                from.mpData + static_cast<size_t>(r) * static_cast<size_t>(from.mPitch),
                                std::min({row, static_cast<size_t>(from.mPitch), static_cast<size_t>(to.mPitch)}));
                Unlock(to);
            }
            source.Unlock(from);
        }
    mName = source.mName;
    mType = source.mType;
    mAlphaMode = source.mAlphaMode;
    mColorMode = source.mColorMode;
    mSamplerState = source.mSamplerState;
    return true;
}

// Builds the converted copy aside and then takes over its device objects, so a failed conversion
// leaves this texture as it was.
bool R3Texture::ConvertFormat(int32_t format)
{
    if (format == mSurfaceFormat)
        return true;
    R3Texture temporary;
    if (!temporary.CopyFrom(*this, format, mNumMipLevels))
        return false;
    TakeDeviceObjectsFrom(temporary);
    return true;
}

void R3Texture::TakeDeviceObjectsFrom(R3Texture& other)
{
    // The other texture's fields must be read before the Unload at the end, which zeroes them.
    SwapDeviceObjects(other);
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    mNumMipLevels = other.mNumMipLevels;
    mTextureLayout = other.mTextureLayout;
    mSurfaceFormat = other.mSurfaceFormat;
    mSurfaceGamma = other.mSurfaceGamma;
    mResourceUsage = other.mResourceUsage;
    mNumMipLevelsAllocated = other.mNumMipLevelsAllocated;
    mNumSurfacesRequested = other.mNumSurfacesRequested;
    mNumSurfacesRequired = other.mNumSurfacesRequired;
    mNumSurfacesLoaded = other.mNumSurfacesLoaded;
    mAlphaMode = other.mAlphaMode;
    mColorMode = other.mColorMode;
    // The objects taken over are complete, so the old stream data must not go on filling them.
    DropStreamData();
    mRegionDataOffset = 0;
    other.Unload();
}

// Empties the texture, and the order matters: users let go first, then the pending read ends, then
// the lock is undone, then the device objects go. Further calls find nothing left to release.
void R3Texture::Unload()
{
    if (!R3TextureOnRenderThread())
    {
        CallReleaseCallbacks();
        // Lets the render thread work through what it has queued before the objects that work may
        // use are released.
        if (RenderThread::Exists() && RenderThread::IsThreaded())
            RenderThread::Flush();
    }
    // A read in flight may be writing into the locked surface or the read buffer, so it must end
    // before either goes away.
    WaitForPendingRead();
    // Has to precede ReleaseDeviceObjects, because unlocking fetches the surface from the device
    // object.
    if (mbLocked)
        Unlock(mStreamLock);
    ReleaseDeviceObjects();
    mAuxData.clear();
    mWidth = mHeight = mNumMipLevels = 0;
    mNumMipLevelsAllocated = mNumSurfacesLoaded = mNumSurfacesRequested = mNumSurfacesRequired = 0;
    mType = 0;
    mSurfaceFormat = eSurface_Unknown;
}

bool R3Texture::EnsureLoaded()
{
    LoadAllSurfacesNow();
    return mpD3DTexture != nullptr || mpD3DSurface != nullptr;
}

// Gives access to one level, one lock at a time; a second Lock before Unlock returns null. A lock
// for reading first brings in the stream data still missing, while a write lock does not.
uint8_t* R3Texture::Lock(LockedRegion& out, const LockRequest& request)
{
    if (request.mbRead && HasStreamData() && !IsFullyLoaded())
    {
        if (R3TextureOnRenderThread())
            RequestAllSurfaces();
        else
            LoadAllSurfacesNow();
    }
    // A direct read keeps the texture locked until it finishes, so without this wait the mbLocked
    // test below would refuse the request.
    if (R3TextureOnRenderThread())
        WaitForPendingRead();
    // Counts the levels from the requested one to the smallest. With 10 levels and 4 allocated,
    // mip 6 needs 4 and passes, while mip 5 needs 5 and is refused.
    const int64_t missing = static_cast<int64_t>(mNumMipLevels) - request.mMip;
    if (request.mMip < 0 || missing > static_cast<int64_t>(mNumMipLevelsAllocated) || mbLocked)
    {
        out = LockedRegion();
        return nullptr;
    }
    LockRequest r = request;
    if (r.mFormat == -1)
        r.mFormat = mSurfaceFormat;
    if (!LockSurface(out, r))
        return nullptr;
    mbLocked = true;
    return out.mpData;
}

// Does nothing when the texture is not locked. The region is reset afterwards, so any value needed
// from it must be read before this call.
void R3Texture::Unlock(LockedRegion& region)
{
    if (!mbLocked)
        return;
    UnlockSurface(region);
    region = LockedRegion();
    mbLocked = false;
}

// ---------------------------------------------------------------- streaming

void R3Texture::AdvanceStreamFrame()
{
    ++sStreamFrame;
}

int32_t R3Texture::GetStreamFrame()
{
    return sStreamFrame;
}

void R3Texture::SetTextureMipSkip(int32_t skip)
{
    sMipSkip = skip;
}

int32_t R3Texture::GetTextureMipSkip()
{
    return sMipSkip;
}

void R3Texture::SetStreamingEnabled(bool enabled)
{
    sStreamingEnabled = enabled;
}

bool R3Texture::IsStreamingEnabled()
{
    return sStreamingEnabled;
}

// The number of surfaces streaming aims for, after the mip skip removes the largest levels. A cube
// with 10 levels and a skip of 2 gives 8 * 6 = 48. At least one level remains, a negative skip
// counts as 0, and the four types named here ignore the skip.
uint32_t R3Texture::GetNumSurfacesToLoad() const
{
    uint32_t m = mNumMipLevels;
    if (m > 1 && mType != eTxSDFDetailMap && mType != eTxEnvMap && mType != eTxToonLookup && mType != eTxPrefilteredEnvCubeMap)
        m -= std::min(static_cast<uint32_t>(std::max(sMipSkip, 0)), m - 1);
    return m * GetFaceCount();
}

bool R3Texture::HasStreamData() const
{
    return mbRegionDataHeld.load() && !mRegionHeaders.empty();
}

// A texture without stream data counts as loaded, which includes one whose source was dropped
// after a failed read.
bool R3Texture::IsFullyLoaded() const
{
    return !HasStreamData() || mNumSurfacesLoaded == GetNumSurfacesToLoad();
}

bool R3Texture::IsUsedThisFrame() const
{
    return mLastUsedStreamFrame == sStreamFrame;
}

void R3Texture::MarkUsedThisFrame()
{
    mLastUsedStreamFrame = sStreamFrame;
}

// Required surfaces are wanted at once; those merely requested wait for a frame in which the
// texture is not in use.
bool R3Texture::WantsMoreSurfaces() const
{
    if (mNumSurfacesLoaded < mNumSurfacesRequired)
        return true;
    if (mNumSurfacesLoaded >= mNumSurfacesRequested)
        return false;
    return !IsUsedThisFrame();
}

// Raises the two targets and starts a read if one is due. Targets never fall here and are capped
// at the loadable count. The result is false only when the device texture could not grow, not when
// data is still on its way.
bool R3Texture::SetSurfaceRequest(uint32_t required, uint32_t requested)
{
    const uint32_t total = GetNumSurfacesToLoad();
    const uint32_t loaded = mNumSurfacesLoaded;
    if (loaded >= required && loaded >= requested)
        return true;
    if (sStreamingEnabled)
    {
        mNumSurfacesRequired = std::min(std::max(mNumSurfacesRequired, required), total);
        mNumSurfacesRequested = std::min(std::max(mNumSurfacesRequested, requested), total);
    }
    else
        mNumSurfacesRequired = mNumSurfacesRequested = total;
    if (!mbReadPending)
    {
        if (loaded < mNumSurfacesRequired || (loaded < mNumSurfacesRequested && !IsUsedThisFrame()))
            return StartNextRegionRead();
        return true;
    }
    // A read already under way can't be restarted, so its job is moved up when surfaces it leads
    // to are now required.
    if (loaded < mNumSurfacesRequired && JobScheduler::Exists() && !mPendingJob.IsEmpty())
        JobScheduler::Get()->RaisePriority(mPendingJob, 1, GetEngineElapsedTime());
    return true;
}

namespace
{
// floor(levels) surfaces of every face. A count past what 32 bits hold (an endless level from a
// view with no field of view) asks for all of them: SetSurfaceRequest keeps the texture's own
// count.
uint32_t SurfacesForLevels(float levels, uint32_t faces)
{
    // The product is taken in double so that a huge level is still comparable before the cast: 3.7
    // levels of 6 faces give 18.
    const double n = std::floor(double(levels)) * double(faces);
    return n < 4294967295.0 ? static_cast<uint32_t>(n) : 0xFFFFFFFFu;
}
} // namespace

bool R3Texture::RequestMipLevel(float levels)
{
    // A level that is not a number asks for none.
    const float v = std::fmax(levels, 0.0f);
    // Requires the nearest whole level and requests the next one up: 3.2 requires 3 levels and
    // requests 4, while 3.6 requires and requests 4.
    return SetSurfaceRequest(SurfacesForLevels(v + 0.5f, GetFaceCount()), SurfacesForLevels(v + 1.0f, GetFaceCount()));
}

// Requires nothing, so these surfaces load only in frames that don't use the texture, unless
// another call has required them. A level of 3.2 requests 3.
bool R3Texture::RequestOptionalMipLevel(float levels)
{
    const float v = std::fmax(levels, 0.0f);
    return SetSurfaceRequest(0, SurfacesForLevels(v + 0.5f, GetFaceCount()));
}

bool R3Texture::RequestAllSurfaces()
{
    // Counts every level, including those the mip skip leaves out; SetSurfaceRequest cuts the
    // figure to the loadable count.
    const uint32_t n = mNumMipLevels * GetFaceCount();
    if (mNumSurfacesLoaded == n)
        return true;
    return SetSurfaceRequest(n, n);
}

// Gathers the next regions into one batch, makes room for their levels and starts the read. Having
// nothing to read, or a read already pending, counts as success; only failing to grow returns
// false.
bool R3Texture::StartNextRegionRead()
{
    const uint32_t target = std::min(GetNumSurfacesToLoad(), mNumSurfacesRequested + 1);
    if (!HasStreamData() || mbReadPending)
        return true;
    const uint32_t faces = GetFaceCount();
    if (target > mNumMipLevelsAllocated * faces || !mpD3DTexture)
    {
        // Rounds up to whole levels: 13 surfaces of a cube need (13 + 5) / 6 = 3.
        if (!GrowMipLevels(std::max(1u, (target + faces - 1) / faces)))
            return false;
    }
    // A batch aims for the required surfaces first and for the requested ones once those are
    // loaded.
    const uint32_t limit = mNumSurfacesLoaded >= mNumSurfacesRequired ? mNumSurfacesRequested : mNumSurfacesRequired;
    uint32_t surfaces = mNumSurfacesLoaded;
    uint64_t bytes = 0;
    uint32_t end = mNextRegion;
    // Takes at least one region, then stops at the surface limit or the batch size. Regions of
    // 40000 and 30000 bytes are read together, as the first alone is below 65536.
    while (end < mRegionHeaders.size())
    {
        surfaces += static_cast<uint32_t>(mRegionHeaders[end].mMipCount);
        bytes += static_cast<uint32_t>(mRegionHeaders[end].mDataSize);
        ++end;
        if (surfaces >= limit || bytes >= kBatchBytes)
            break;
    }
    if (end == mNextRegion)
        return true;
    // A region holding several levels can reach past the levels the request grew to: the
    // levels it names must be there to lock (never more than the loadable ones).
    uint32_t levels = 0;
    for (uint32_t i = mNextRegion; i < end; ++i)
        levels = std::max(levels, mNumMipLevels - static_cast<uint32_t>(mRegionHeaders[i].mMipIndex));
    levels = std::min(levels, GetNumSurfacesToLoad() / faces);
    if (levels > mNumMipLevelsAllocated && !GrowMipLevels(levels))
        return false;
    mReadEnd = end;
    mpReadTarget = nullptr;
    // A lone single-level region can be read straight into the locked surface if its pitch and
    // size match exactly. On a mismatch the lock is kept and FinishRead copies into it from the
    // buffer.
    if (end == mNextRegion + 1 && mRegionHeaders[mNextRegion].mMipCount == 1)
    {
        const RegionStreamHeader& h = mRegionHeaders[mNextRegion];
        LockRequest request;
        request.mMip = h.mMipIndex;
        request.mFace = h.mFaceIndex;
        request.mbWrite = true;
        if (Lock(mStreamLock, request) && mStreamLock.mPitch == h.mPitch &&
            static_cast<int64_t>(mStreamLock.mPitch) * mStreamLock.mRows == h.mDataSize)
            mpReadTarget = mStreamLock.mpData;
    }
    if (!mpReadTarget)
    {
        mReadBuffer.resize(bytes);
        mpReadTarget = mReadBuffer.data();
    }
    float deadline = std::max(0.0f, mLoadPriorityTime - GetEngineElapsedTime());
    int32_t priority = 1;
    // Optional surfaces get the lower priority and a later deadline, further off the more of them
    // are loaded: 6 loaded with 4 required adds 3.
    if (mNumSurfacesLoaded >= mNumSurfacesRequired)
    {
        priority = 0;
        deadline += static_cast<float>(mNumSurfacesLoaded - mNumSurfacesRequired + 1);
    }
    DataStreamOp op;
    op.mpBuffer = mpReadTarget;
    op.mSize = static_cast<uint32_t>(bytes);
    op.mOffset = mRegionDataOffset;
    op.mPriority = priority;
    op.mTime = deadline;
    // Must be set before the read is issued, because OnRegionReadComplete returns at once when no
    // read is pending, and the synchronous path calls it directly.
    mbReadPending = true;
    mbReadFailed = false;
    JobCallbackQueues* queues = JobCallbackQueues::Get();
    JobHandle job = queues ? mpRegionData->AsyncRead(op) : JobHandle();
    if (job.IsEmpty())
    {
        // No job system: the read happens here and completes at once.
        mbReadFailed = !mpRegionData->Read(op) || op.mCompleted != op.mSize;
        OnRegionReadComplete();
        return true;
    }
    mPendingJob = job;
    // The callback is given a slot number instead of the texture pointer, so a callback that runs
    // after its slot was emptied finds null and touches no texture.
    mReadSlot = AcquireSlot(this);
    queues->CreateCallback(mpPendingRead, job, &R3Texture::OnReadCallback, mReadSlot, 1);
    return true;
}

void R3Texture::OnReadCallback(uint32_t slot)
{
    if (R3Texture* texture = TakeSlot(slot))
        texture->OnRegionReadComplete();
}

// Ends the current read, called from the callback, from WaitForPendingRead or directly after a
// synchronous read. The first call clears mbReadPending, so a repeat for the same read does
// nothing.
void R3Texture::OnRegionReadComplete()
{
    if (!mbReadPending)
        return;
    bool succeeded = !mbReadFailed;
    if (!mPendingJob.IsEmpty())
    {
        const int32_t result = JobScheduler::GetResult(mPendingJob);
        const auto* output = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(mPendingJob));
        // A job that succeeded but delivered fewer bytes than asked is treated as failed.
        succeeded = result == eJobResult_Success && (!output || output->mCompleted == output->mSize);
        // Frees the slot when the completion came from a wait and not from the callback.
        TakeSlot(mReadSlot);
    }
    mPendingJob.Clear();
    mpPendingRead = nullptr;
    // Cleared before FinishRead, which locks the texture and may start the next read; both would
    // misread a flag that is still set.
    mbReadPending = false;
    FinishRead(succeeded);
}

// Moves the data of the finished batch into the texture level by level, then either starts the
// next batch or lets go of the stream data.
void R3Texture::FinishRead(bool succeeded)
{
    // A failed read ends streaming for this texture: levels loaded earlier stay usable and the
    // read is not tried again.
    if (!succeeded)
    {
        if (mbLocked)
            Unlock(mStreamLock);
        DropStreamData();
        return;
    }
    const bool directRead = mbLocked && mpReadTarget == mStreamLock.mpData;
    const uint8_t* source = mpReadTarget;
    const SurfaceFormatInfo info = GetSurfaceFormatInfo(mSurfaceFormat);
    const uint32_t blockHeight = static_cast<uint32_t>(std::max(1, info.mBlockHeight));
    // Levels the mip skip leaves out are passed over in a region that holds several.
    const uint32_t firstLoadable = mNumMipLevels - GetNumSurfacesToLoad() / GetFaceCount();
    for (uint32_t i = mNextRegion; i < mReadEnd; ++i)
    {
        const RegionStreamHeader& h = mRegionHeaders[i];
        // The region's levels lie one after another, rows a pitch apart.
        for (int32_t level = 0; level < h.mMipCount; ++level)
        {
            const uint32_t mip = static_cast<uint32_t>(h.mMipIndex + level);
            // Height 300 at level 3 is 37 texels, which makes 10 rows of 4-texel blocks; times the
            // pitch, that is the level's share of the region.
            const int32_t levelRows = static_cast<int32_t>((MipEdge(mHeight, mip) + blockHeight - 1) / blockHeight);
            const size_t levelBytes = static_cast<size_t>(levelRows) * static_cast<size_t>(h.mPitch);
            if (h.mMipCount > 1 && mip < firstLoadable)
            {
                // The bytes of a skipped level still have to be stepped over, or the next level
                // would be read from the wrong place.
                source += levelBytes;
                continue;
            }
            // The lock may still be held from StartNextRegionRead; otherwise each level is locked
            // in turn.
            if (!mbLocked)
            {
                LockRequest request;
                request.mMip = static_cast<int32_t>(mip);
                request.mFace = h.mFaceIndex;
                request.mbWrite = true;
                if (!Lock(mStreamLock, request))
                {
                    DropStreamData();
                    return;
                }
            }
            const uint32_t rowBytes = RowBytes(mStreamLock.mBitsPerBlock, mStreamLock.mWidthInBlocks);
            if (!directRead)
            {
                // Never more rows than the level holds, nor more than the surface has.
                const int32_t rows = std::min(mStreamLock.mRows, levelRows);
                // Differing pitches need a copy row by row; otherwise the level is copied as one
                // block.
                if (mStreamLock.mPitch != 0 && mStreamLock.mPitch != h.mPitch)
                {
                    const size_t row = std::min({static_cast<size_t>(rowBytes), static_cast<size_t>(h.mPitch),
                                                 static_cast<size_t>(mStreamLock.mPitch)});
                    for (int32_t r = 0; r < rows; ++r)
                        std::memcpy(mStreamLock.mpData + static_cast<size_t>(r) * static_cast<size_t>(mStreamLock.mPitch),
                                    source + static_cast<size_t>(r) * static_cast<size_t>(h.mPitch), row);
                }
                else
                    std::memcpy(mStreamLock.mpData, source, static_cast<size_t>(rows) * static_cast<size_t>(h.mPitch));
            }
            // Has to come before Unlock, which resets mStreamLock along with its surface count.
            mNumSurfacesLoaded += static_cast<uint32_t>(mStreamLock.mSurfaceCount);
            source += levelBytes;
            Unlock(mStreamLock);
        }
        // Advances by the whole region, skipped levels included, because the regions follow one
        // another in the source.
        mRegionDataOffset += static_cast<uint64_t>(h.mDataSize);
    }
    mReadBuffer.clear();
    mReadBuffer.shrink_to_fit();
    mpReadTarget = nullptr;
    // Set before the next read starts, since that read begins at mNextRegion.
    mNextRegion = mReadEnd;
    const uint32_t loaded = mNumSurfacesLoaded;
    // Chains to the next batch while surfaces are due. If only optional ones remain and the
    // texture is in use, the stream data is kept and ContinueStreaming can resume later.
    if (loaded < mNumSurfacesRequired || (loaded < mNumSurfacesRequested && !IsUsedThisFrame()))
        StartNextRegionRead();
    else if (loaded >= GetNumSurfacesToLoad() || mNextRegion >= mRegionHeaders.size())
        DropStreamData();
}

void R3Texture::ContinueStreaming()
{
    if (mbReadPending)
        return;
    const uint32_t loaded = mNumSurfacesLoaded;
    if (loaded < mNumSurfacesRequired || (loaded < mNumSurfacesRequested && !IsUsedThisFrame()))
        StartNextRegionRead();
}

// Loops because finishing one batch may start the next, so on return the whole chain of due reads
// has ended.
void R3Texture::WaitForPendingRead()
{
    while (mbReadPending)
    {
        if (mpPendingRead && JobCallbackQueues::Get())
        {
            // Holds its own reference, because completing the read clears mpPendingRead while the
            // callback is still being waited on.
            Ptr<JobCallback> pending = mpPendingRead;
            JobCallbackQueues::Get()->WaitAndRun(pending, 1);
            // The callback may have run elsewhere before; make sure this read is finished.
            if (mbReadPending && pending == mpPendingRead)
                OnRegionReadComplete();
        }
        else
            OnRegionReadComplete();
    }
}

// Blocks until every loadable surface is in or the stream data is dropped.
void R3Texture::LoadAllSurfacesNow()
{
    if (!HasStreamData() || mNumSurfacesLoaded == GetNumSurfacesToLoad())
        return;
    if (RenderThread::Exists() && RenderThread::IsThreaded() && !R3TextureOnRenderThread())
        RenderThread::Flush();
    // Checked again because the render thread may have completed the loading during the flush.
    if (!HasStreamData() || mNumSurfacesLoaded == GetNumSurfacesToLoad())
        return;
    if (RenderFrameUpdateList* list = RenderThread::GetCurrentFrameUpdateList())
        list->RemoveTextureUses(this);
    const uint32_t n = mNumMipLevels * GetFaceCount();
    if (mNumSurfacesLoaded != n)
        SetSurfaceRequest(n, n);
    WaitForPendingRead();
}

// The flag falls before the source is released, so HasStreamData already answers false when the
// pointer goes. The region headers stay.
void R3Texture::DropStreamData()
{
    mbRegionDataHeld = false;
    mpRegionData = nullptr;
}

bool R3Texture::CheckRegionHeaders() const
{
    // Every header must name whole levels of one face of this texture, with a pitch that holds
    // the region's widest row and a size of pitch times the rows of all its levels.
    const uint32_t faces = GetFaceCount();
    const SurfaceFormatInfo info = GetSurfaceFormatInfo(mSurfaceFormat);
    // Without a usable format, size or level count no header can be checked, so only an empty list
    // is accepted.
    if (info.mBitsPerBlock <= 0 || mNumMipLevels == 0 || mNumMipLevels > kMaxMipLevels || mWidth == 0 || mHeight == 0)
        return mRegionHeaders.empty();
    const uint32_t bw = static_cast<uint32_t>(info.mBlockWidth);
    const uint32_t bh = static_cast<uint32_t>(info.mBlockHeight);
    for (const RegionStreamHeader& h : mRegionHeaders)
    {
        if (h.mFaceIndex < 0 || static_cast<uint32_t>(h.mFaceIndex) >= faces || h.mMipIndex < 0 || h.mMipCount < 1 ||
            static_cast<uint64_t>(h.mMipIndex) + static_cast<uint64_t>(h.mMipCount) > mNumMipLevels || h.mDataSize < 0 ||
            h.mPitch < 0)
            return false;
        // The widest row is that of the region's first, largest level. For levels 0 and 1 of a
        // 16x16 texture in 64-bit 4x4 blocks, the pitch must be at least 32 and the rows are 4 + 2
        // = 6, so a pitch of 32 demands a size of 192.
        const uint32_t first = static_cast<uint32_t>(h.mMipIndex);
        const int64_t across = (static_cast<int64_t>(MipEdge(mWidth, first)) + bw - 1) / bw;
        int64_t rows = 0;
        for (uint32_t mip = first; mip < first + static_cast<uint32_t>(h.mMipCount); ++mip)
            rows += (static_cast<int64_t>(MipEdge(mHeight, mip)) + bh - 1) / bh;
        if (h.mPitch < (across * info.mBitsPerBlock + 7) / 8 || static_cast<int64_t>(h.mPitch) * rows != h.mDataSize)
            return false;
    }
    return true;
}

// Notes that a frame uses the texture, in the given list or, when that is null, in the one being
// built. The kind and value are recorded only while there is stream data left to load; a null
// texture is ignored.
void R3Texture::RecordUse(R3Texture* texture, int32_t kind, float value, RenderFrameUpdateList* list)
{
    if (!texture)
        return;
    if (!list)
        list = RenderThread::GetCurrentFrameUpdateList();
    if (!list)
    {
        // No frame is being built: the texture streams when a frame uses it or a lock needs it.
        R3RenderResource::MarkUsedThisFrame(texture);
        return;
    }
    list->UseResource(texture);
    if (texture->HasStreamData())
        list->RecordTextureUse(texture, kind, value);
}

namespace
{
// How the draw path reaches a texture's device object.
IDirect3DBaseTexture9* ResolveTexture(R3Texture* texture, R3SamplerStateBlock& ownState, bool& srgb)
{
    // Returns the pointer without adding a reference, and null for a texture that has no device
    // texture, such as one holding a bare surface. sRGB sampling needs both the texture's gamma
    // and the gamma preference.
    ownState = texture->mSamplerState;
    srgb = texture->mSurfaceGamma == eSurfaceGamma_sRGB && RenderDevice::GetRenderPrefs().mbGammaCorrect;
    R3RenderResource::MarkUsedThisFrame(texture);
    return texture->mpD3DTexture;
}

// The one static instance registers ResolveTexture from its constructor, during static
// initialization, so no explicit setup call is needed.
struct ResolverInstaller
{
    ResolverInstaller() { R3DeviceStateCache::SetTextureResolver(&ResolveTexture); }
} sResolverInstaller;
} // namespace
