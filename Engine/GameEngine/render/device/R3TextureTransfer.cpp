/*
 * Moves pixels between Direct3D 9 surfaces and plain memory, changing format on the way.
 * CopySurface_D3D is the hub: it uses a device copy when pools, sizes and formats line up, and
 * otherwise the D3DX loader, with a DXT5 scratch surface standing in for ATI1 at either end.
 * ReadSurface_D3D uses it to fill a scratch surface it can lock, and WriteSurface_D3D uses it to
 * push ATI1 staging data to the device. Temporary surfaces belong to the function that asked for
 * them and are released before it returns.
 */
#include "render/device/R3TextureTransfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/device/RenderDevice.h"

using namespace Host::Gfx;

namespace
{
bool IsBlockCompressed(D3DFORMAT f)
{
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5 ||
           f == D3DFMT_ATI1 || f == D3DFMT_ATI2;
}

// A default-pool surface counts as lockable only when it is dynamic; surfaces in the other pools
// can be locked directly.
bool Lockable(const D3DSURFACE_DESC& desc)
{
    return desc.Pool != D3DPOOL_DEFAULT || (desc.Usage & D3DUSAGE_DYNAMIC);
}

// The caller owns the returned reference and must release it. Null comes back when there is no
// device or the creation fails.
IDirect3DSurface9* MakeScratch(UINT width, UINT height, D3DFORMAT format)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    IDirect3DSurface9* surface = nullptr;
    if (IsBlockCompressed(format))
    {
        // Block formats need sides that are multiples of 4, so a 5x2 request becomes 8x4 and the
        // scratch surface can be larger than the one it stands for.
        width = (width + 3) / 4 * 4;
        height = (height + 3) / 4 * 4;
    }
    if (!device || FAILED(device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SCRATCH, &surface, nullptr)))
        return nullptr;
    return surface;
}

// ATI1 blocks as they are, row of blocks by row, into an ATI1 surface that can be locked.
void PutAti1Blocks(IDirect3DSurface9* surface, const D3DSURFACE_DESC& desc, const uint8_t* data, uint32_t pitch)
{
    D3DLOCKED_RECT locked;
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_DISCARD)))
        return;
    // Ten pixels across make 3 blocks, or 24 bytes. Taking the smallest of the three sizes keeps
    // the copy inside both the source row and the locked row.
    const size_t rowBytes = std::min<size_t>({size_t((desc.Width + 3) / 4) * 8u, pitch, size_t(locked.Pitch)});
    for (uint32_t r = 0; r < (desc.Height + 3) / 4; ++r)
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(r) * static_cast<size_t>(locked.Pitch),
                    data + static_cast<size_t>(r) * pitch, rowBytes);
    surface->UnlockRect();
}
} // namespace

int32_t GetSurfaceBlockSize(D3DFORMAT format)
{
    return IsBlockCompressed(format) ? 4 : 1;
}

void ConvertATI1ToDXT5Blocks(const uint8_t* ati1, uint32_t ati1Pitch, uint8_t* dxt5, uint32_t dxt5Pitch, uint32_t width,
                             uint32_t height)
{
    // A partly filled block still takes a whole one: 10x6 pixels give 3 blocks across and 2 rows.
    // Both pitches therefore count bytes per row of blocks, not per row of pixels.
    const uint32_t across = (width + 3) / 4;
    const uint32_t rows = (height + 3) / 4;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t b = 0; b < across; ++b)
        {
            uint8_t* to = dxt5 + static_cast<size_t>(r) * dxt5Pitch + 16u * b;
            std::memcpy(to, ati1 + static_cast<size_t>(r) * ati1Pitch + 8u * b, 8);
            // The target may be freshly discarded memory, so the colour half is cleared rather
            // than left undefined.
            std::memset(to + 8, 0, 8);
        }
}

void ConvertDXT5ToATI1Blocks(const uint8_t* dxt5, uint32_t dxt5Pitch, uint8_t* ati1, uint32_t ati1Pitch, uint32_t width,
                             uint32_t height)
{
    const uint32_t across = (width + 3) / 4;
    const uint32_t rows = (height + 3) / 4;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t b = 0; b < across; ++b)
            std::memcpy(ati1 + static_cast<size_t>(r) * ati1Pitch + 8u * b, dxt5 + static_cast<size_t>(r) * dxt5Pitch + 16u * b, 8);
}

// The block count comes from the ATI1 surface, so the DXT5 one must be at least as large. Each
// lock is undone only if it was obtained.
void ConvertATI1ToDXT5Surface(IDirect3DSurface9* dxt5, IDirect3DSurface9* ati1)
{
    D3DSURFACE_DESC desc;
    ati1->GetDesc(&desc);
    D3DLOCKED_RECT from;
    D3DLOCKED_RECT to;
    if (FAILED(ati1->LockRect(&from, nullptr, D3DLOCK_READONLY)))
        return;
    if (SUCCEEDED(dxt5->LockRect(&to, nullptr, D3DLOCK_DISCARD)))
    {
        ConvertATI1ToDXT5Blocks(static_cast<const uint8_t*>(from.pBits), static_cast<uint32_t>(from.Pitch),
                                static_cast<uint8_t*>(to.pBits), static_cast<uint32_t>(to.Pitch), desc.Width, desc.Height);
        dxt5->UnlockRect();
    }
    ati1->UnlockRect();
}

// Keeps only the first 8 bytes of each DXT5 block, so the value must already be in the alpha
// channel. Here the DXT5 side sets the size.
void ConvertDXT5ToATI1Surface(IDirect3DSurface9* ati1, IDirect3DSurface9* dxt5)
{
    D3DSURFACE_DESC desc;
    dxt5->GetDesc(&desc);
    D3DLOCKED_RECT from;
    D3DLOCKED_RECT to;
    if (FAILED(dxt5->LockRect(&from, nullptr, D3DLOCK_READONLY)))
        return;
    if (SUCCEEDED(ati1->LockRect(&to, nullptr, D3DLOCK_DISCARD)))
    {
        ConvertDXT5ToATI1Blocks(static_cast<const uint8_t*>(from.pBits), static_cast<uint32_t>(from.Pitch),
                                static_cast<uint8_t*>(to.pBits), static_cast<uint32_t>(to.Pitch), desc.Width, desc.Height);
        ati1->UnlockRect();
    }
    dxt5->UnlockRect();
}

void CopySurface_D3D(IDirect3DSurface9* dest, IDirect3DSurface9* source)
{
    if (!dest || !source || dest == source)
        return;
    D3DSURFACE_DESC d;
    D3DSURFACE_DESC s;
    dest->GetDesc(&d);
    source->GetDesc(&s);
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    // Neither device copy below converts or scales, so both need equal size and format.
    // UpdateSurface runs from system memory to the default pool, GetRenderTargetData from a render
    // target back to system memory.
    if (device && d.Width == s.Width && d.Height == s.Height && d.Format == s.Format)
    {
        if (s.Pool == D3DPOOL_SYSTEMMEM && d.Pool == D3DPOOL_DEFAULT)
        {
            device->UpdateSurface(source, nullptr, dest, nullptr);
            return;
        }
        if (s.Pool == D3DPOOL_DEFAULT && (s.Usage & D3DUSAGE_RENDERTARGET) && d.Pool == D3DPOOL_SYSTEMMEM)
        {
            device->GetRenderTargetData(source, dest);
            return;
        }
    }
    IDirect3DSurface9* from = source;
    IDirect3DSurface9* to = dest;
    if (s.Format == D3DFMT_ATI1)
    {
        from = MakeScratch(s.Width, s.Height, D3DFMT_DXT5);
        if (!from)
            return;
        ConvertATI1ToDXT5Surface(from, source);
    }
    // When both ends are ATI1 there are two scratch surfaces, and the value stays in alpha from
    // one to the other.
    if (d.Format == D3DFMT_ATI1)
    {
        to = MakeScratch(d.Width, d.Height, D3DFMT_DXT5);
        if (!to)
        {
            // The normal release at the end is not reached from here, so the first scratch surface
            // has to go now.
            if (from != source)
                from->Release();
            return;
        }
    }
    D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, 4, 0);
    if (to != dest)
    {
        ConvertDXT5ToATI1Surface(dest, to);
        to->Release();
    }
    if (from != source)
        from->Release();
}

bool ReadSurface_D3D(IDirect3DSurface9* surface, const D3DSURFACE_DESC& desc, uint8_t* out, uint32_t rows, uint32_t rowBytes,
                     D3DFORMAT format)
{
    IDirect3DSurface9* readable = surface;
    if (format != desc.Format || !Lockable(desc))
    {
        readable = MakeScratch(desc.Width, desc.Height, format);
        if (!readable)
            return false;
        CopySurface_D3D(readable, surface);
    }
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(readable->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        // For block formats a row is a row of blocks, so 64 pixel rows of DXT5 are 16 here. The
        // output is packed at rowBytes, and bytes beyond the surface pitch are left untouched.
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(out + static_cast<size_t>(r) * rowBytes,
                        static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(r) * static_cast<size_t>(locked.Pitch),
                        std::min<size_t>(rowBytes, static_cast<size_t>(locked.Pitch)));
        readable->UnlockRect();
    }
    if (readable != surface)
        readable->Release();
    return true;
}

bool WriteSurface_D3D(IDirect3DSurface9* surface, const D3DSURFACE_DESC& desc, const uint8_t* data, uint32_t pitch,
                      D3DFORMAT format)
{
    const RECT whole{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
    if (format != D3DFMT_ATI1)
    {
        D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, data, format, pitch, nullptr, &whole, 0xFFFFFFFFu, 0);
        return true;
    }
    if (desc.Format == D3DFMT_ATI1)
    {
        // The surface loader does not know ATI1: the blocks go as they are, through a
        // system-memory surface when this one cannot be locked.
        if (Lockable(desc))
        {
            PutAti1Blocks(surface, desc, data, pitch);
            return true;
        }
        IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
        IDirect3DSurface9* staging = nullptr;
        if (device && SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_ATI1, D3DPOOL_SYSTEMMEM,
                                                                    &staging, nullptr)) &&
            staging)
        {
            D3DSURFACE_DESC stagingDesc;
            staging->GetDesc(&stagingDesc);
            PutAti1Blocks(staging, stagingDesc, data, pitch);
            // Staging matches the target in size and format and lies in system memory, so this
            // takes the UpdateSurface route.
            CopySurface_D3D(surface, staging);
            staging->Release();
        }
        return true;
    }
    if (desc.Format == D3DFMT_DXT5 && desc.Pool != D3DPOOL_DEFAULT)
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_DISCARD)))
        {
            ConvertATI1ToDXT5Blocks(data, pitch, static_cast<uint8_t*>(locked.pBits), static_cast<uint32_t>(locked.Pitch),
                                    desc.Width, desc.Height);
            surface->UnlockRect();
        }
        return true;
    }
    const uint32_t rows = (desc.Height + 3) / 4;
    // Blocks grow from 8 to 16 bytes, so a pitch of 24 becomes 48. Counting at least one row keeps
    // the buffer from being sized by a zero height.
    std::vector<uint8_t> dxt5(static_cast<size_t>(pitch) * 2u * std::max(rows, 1u));
    ConvertATI1ToDXT5Blocks(data, pitch, dxt5.data(), pitch * 2u, desc.Width, desc.Height);
    // The loader converts from DXT5 to the surface's own format, and the ATI1 value arrives as
    // alpha.
    D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, dxt5.data(), D3DFMT_DXT5, pitch * 2u, nullptr, &whole, 0xFFFFFFFFu, 0);
    return true;
}
