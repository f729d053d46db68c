/*
 * Implements a Direct3D 9 device that works in ordinary memory: calls are validated, bound state
 * is stored, and surface texels and buffer bytes live in heap blocks. Clears and colour fills
 * reach a surface as pending fills and are painted when its texels are needed, after texels held
 * by a backend have been fetched. Drawing rasterises nothing here; a valid draw between BeginScene
 * and EndScene is logged if logs are kept, and draws from bound streams go on to the OnDraw hook.
 * Textures, buffers, shaders and declarations hold a reference to the device, while the swap
 * surfaces do not. Initialise must run after construction, and Reset rebuilds the same swap
 * surfaces.
 */
#include "Host/gfx/RecordingDevice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "Host/gfx/GfxShaderTokens.h"
#include "Host/gfx/GfxSurfaceCodec.h"

namespace Host::Gfx
{

// ---------------------------------------------------------------- formats

uint32_t FormatBlockBytes(D3DFORMAT format)
{
    // Zero doubles as the answer "not block compressed", and the pitch, row, lock and fill code
    // below branches on it.
    switch (format)
    {
    case D3DFMT_DXT1:
    case D3DFMT_ATI1:
        return 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_ATI2:
        return 16;
    default:
        return 0;
    }
}

// Zero means the format has no whole-texel size in this table. Block-compressed formats also give
// zero, so IsKnownFormat has to ask both tables before it calls a format unknown.
uint32_t FormatTexelBytes(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_G16R16:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_D32:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_INTZ:
    case D3DFMT_DF24:
    case D3DFMT_INDEX32:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D15S1:
    case D3DFMT_D16:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case D3DFMT_DF16:
    case D3DFMT_INDEX16:
        return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
    case D3DFMT_NULL:
        return 1;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

// CreateDepthStencilSurface requires a format from this list and CreateRenderTarget refuses one,
// so a format added here moves from one call to the other.
bool IsDepthFormat(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D32:
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D16:
    case D3DFMT_D24FS8:
    case D3DFMT_INTZ:
    case D3DFMT_DF16:
    case D3DFMT_DF24:
        return true;
    default:
        return false;
    }
}

// RecSurface::Covers relies on this to decide whether an earlier stencil fill has left anything
// behind. A format missing here has its stencil fills treated as without effect.
bool FormatHasStencil(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24FS8 || format == D3DFMT_INTZ || format == D3DFMT_D15S1 ||
           format == D3DFMT_D24X4S4;
}

// Bytes from one stored row to the next, with no padding. For block formats a row is a row of 4x4
// blocks: DXT1 at width 10 has (10 + 3) / 4 = 3 blocks of 8 bytes, so 24. R8G8B8 at width 5 gives
// 15.
uint32_t FormatPitch(D3DFORMAT format, uint32_t width)
{
    if (const uint32_t block = FormatBlockBytes(format))
        return std::max(1u, (width + 3) / 4) * block;
    return width * FormatTexelBytes(format);
}

// Counts rows in the same unit as FormatPitch, so pitch times rows is the size of a level. A DXT1
// level 10 texels high has 3 rows, not 10.
uint32_t FormatRows(D3DFORMAT format, uint32_t height)
{
    if (FormatBlockBytes(format))
        return std::max(1u, (height + 3) / 4);
    return height;
}

namespace
{
// Zero asks for the full mip chain, and a request beyond the chain is cut to it rather than
// refused. 256x64 halves eight times to reach 1x1, so the full count is 9; a request for 20 also
// gives 9, and one for 3 gives 3.
UINT LevelCountFor(UINT width, UINT height, UINT levels)
{
    UINT full = 1;
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        ++full;
    return levels == 0 ? full : std::min(levels, full);
}

bool IsKnownFormat(D3DFORMAT format)
{
    return FormatBlockBytes(format) != 0 || FormatTexelBytes(format) != 0;
}

// The sample type is fixed to D3DMULTISAMPLE_NONE, so whatever sample count a creation call was
// given does not show up in the descriptor.
D3DSURFACE_DESC SurfaceDesc(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool)
{
    return D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
}

// Keeps each side within 1 to 8192. With at most 16 bytes per texel the pitch then stays at or
// below 131072 and a level at or below 1 GiB, so the 32-bit pitch cannot overflow.
bool SizeFits(UINT width, UINT height)
{
    return width != 0 && height != 0 && width <= 8192 && height <= 8192;
}

// A null slot is accepted and the slot ends up null, so calling this twice on one slot drops a
// single reference.
template <class T>
void SafeRelease(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// The old object is released last, with the slot already holding the new one: nothing is left to
// do after that call, so a bind that keeps its object alive takes no saving of registers around it.
template <class T>
void Assign(T*& slot, T* value)
{
    T* old = slot;
    // The new object gains its reference before the old one loses its own. When both are the same
    // object its count goes up and back down and cannot touch zero in between.
    if (value)
        value->AddRef();
    slot = value;
    if (old)
        old->Release();
}

// Gives the caller a reference of its own to an object that must be there.
template <class Out, class T>
HRESULT HandOut(T* object, Out** out)
{
    // On failure the caller's pointer is left as it was. HandOutBound differs: it writes null when
    // nothing is bound.
    if (!object || !out)
        return D3DERR_INVALIDCALL;
    object->AddRef();
    *out = object;
    return D3D_OK;
}

// Gives the caller a bound object, which may be missing.
template <class T>
HRESULT HandOutBound(T* bound, T** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = bound;
    if (!bound)
        return D3DERR_NOTFOUND;
    bound->AddRef();
    return D3D_OK;
}

template <class T>
HRESULT CopyOut(const T& value, T* out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = value;
    return D3D_OK;
}

// The two-step read of a list: with no destination only its size (in units of unitBytes) is
// given, with one it must be large enough.
template <class T>
HRESULT CopyListOut(const std::vector<T>& items, UINT unitBytes, void* out, UINT* size)
{
    // The size is both input and output: the room the caller has, then the amount the list needs.
    if (!size)
        return D3DERR_INVALIDCALL;
    const size_t bytes = items.size() * sizeof(T);
    // The unit decides what the caller counts in. Ten shader tokens with a unit of 1 give 40
    // bytes; three vertex elements with a unit of one element give 3.
    const UINT units = static_cast<UINT>(bytes / unitBytes);
    if (out)
    {
        // A destination that is too small gets nothing copied, and the size is not updated either.
        // The caller learns the needed size by asking again without a destination.
        if (*size < units)
            return D3DERR_INVALIDCALL;
        std::memcpy(out, items.data(), bytes);
    }
    *size = units;
    return D3D_OK;
}

// Once the log is full, further entries are dropped, so it keeps the earliest ones and its memory
// stays bounded.
template <class T>
void LogEntry(std::vector<T>& log, const T& entry)
{
    if (log.size() < RecordingDevice::kMaxLogEntries)
        log.push_back(entry);
}
} // namespace

// ---------------------------------------------------------------- surfaces and textures

RecSurface::RecSurface(RecordingDevice* device, const D3DSURFACE_DESC& desc, bool countsAsDefaultPool, bool holdsDevice)
    : mpDevice(device), mDesc(desc), mbDefaultPool(countsAsDefaultPool), mbHoldsDevice(holdsDevice)
{
    mPitch = FormatPitch(desc.Format, desc.Width);
    const size_t bytes = static_cast<size_t>(mPitch) * FormatRows(desc.Format, desc.Height);
    // The texels start as zero. At least one byte is requested, because calloc may return null for
    // a size of zero and null has to mean failure here.
    mBits.reset(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
    // Thrown before the device reference and the pool count are taken. The destructor does not run
    // for a constructor that throws, so there must be nothing to undo at this point.
    if (!mBits)
        throw std::bad_alloc();
    if (mbHoldsDevice)
        mpDevice->AddRef();
    if (mbDefaultPool)
        mpDevice->AddDefaultPoolObject(1);
}

// The device reference goes last, because releasing it can end the device and the two calls before
// it still need one. The two flags repeat the constructor's choices, which keeps the reference and
// the pool count balanced.
RecSurface::~RecSurface()
{
    mpDevice->SurfaceDestroyed(this);
    if (mbDefaultPool)
        mpDevice->AddDefaultPoolObject(-1);
    if (mbHoldsDevice)
        mpDevice->Release();
}

HRESULT RecSurface::GetDevice(IDirect3DDevice9** device)
{
    return HandOut(mpDevice, device);
}

HRESULT RecSurface::GetDesc(D3DSURFACE_DESC* desc)
{
    return CopyOut(mDesc, desc);
}

// Hands out a pointer straight into mBits. One lock at a time is allowed, and each refusal returns
// before mbLocked is set, so a failed lock must not be followed by an unlock.
HRESULT RecSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD /*flags*/)
{
    if (!locked || mbLocked || mDesc.Format == D3DFMT_NULL)
        return D3DERR_INVALIDCALL;
    size_t offset = 0;
    if (rect)
    {
        // A rectangle that is empty, reversed or partly outside the surface is refused, not
        // clipped.
        if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<int32_t>(mDesc.Width) ||
            rect->bottom > static_cast<int32_t>(mDesc.Height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        // For block formats the pointer goes to the start of the block that holds the corner. In a
        // DXT1 surface 16 wide (pitch 32), left 6 and top 5 fall in block column 1 of block row 1:
        // 1 * 32 + 1 * 8 = 40.
        if (const uint32_t block = FormatBlockBytes(mDesc.Format))
            offset = static_cast<size_t>(rect->top / 4) * mPitch + static_cast<size_t>(rect->left / 4) * block;
        else
            offset = static_cast<size_t>(rect->top) * mPitch + static_cast<size_t>(rect->left) * FormatTexelBytes(mDesc.Format);
    }
    // Texels held by a backend and fills still pending must both reach mBits before the caller
    // sees the pointer. If the read-back fails, the lock is refused and the surface stays
    // unlocked.
    if (!BringUpToDate())
        return D3DERR_INVALIDCALL;
    Materialize();
    locked->pBits = mBits.get() + offset;
    locked->Pitch = static_cast<int32_t>(mPitch);
    mbLocked = true;
    return D3D_OK;
}

// Nothing is copied back, since the caller wrote directly into the stored texels.
HRESULT RecSurface::UnlockRect()
{
    if (!mbLocked)
        return D3DERR_INVALIDCALL;
    mbLocked = false;
    return D3D_OK;
}

namespace
{
// Depth fills write whole texels of these formats and nothing outside them, one channel at a
// time, so a later fill can be known to hide an earlier one.
bool DepthFillStaysInTexels(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_DF16:
    case D3DFMT_D32:
        return true;
    default:
        // D15S1 ends here and gives false, having two bytes per texel and no case above. False
        // merely makes Covers keep an earlier fill that might have been dropped, which costs time
        // but no texels.
        return FormatTexelBytes(format) == 4;
    }
}

// Shared edges count as inside, so a rectangle is inside itself. That is what lets a repeated
// clear of one area replace the previous one.
bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}
} // namespace

// The common way in for Clear and ColorFill. It clips the rectangle, settles whether a backend's
// texels still matter, and then either paints at once or queues the fill for Materialize.
void RecSurface::Fill(const RECT& rect, bool setColor, uint32_t argb, bool setDepth, float depth, bool setStencil,
                      uint32_t stencil)
{
    const auto width = static_cast<int32_t>(mDesc.Width);
    const auto height = static_cast<int32_t>(mDesc.Height);
    PendingFill fill;
    // Clipping can leave an empty or reversed rectangle, which is dropped further down. Apply
    // depends on this step, as it passes the rectangle on without testing it.
    fill.mRect = RECT{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width), std::min(rect.bottom, height)};
    fill.mbColor = setColor;
    fill.mColor = argb;
    fill.mbDepth = setDepth;
    fill.mDepth = depth;
    fill.mbStencil = setStencil;
    fill.mStencil = stencil;
    // Tested on the clipped rectangle, so one larger than the surface counts as whole: {-5, -5,
    // 9999, 9999} on 640x480 becomes {0, 0, 640, 480}. Block formats are treated as partly covered
    // whatever the rectangle.
    const bool whole = fill.mRect.left == 0 && fill.mRect.top == 0 && fill.mRect.right == width &&
                       fill.mRect.bottom == height && !FormatBlockBytes(mDesc.Format);
    // A whole colour fill hides whatever a backend drew; anything less lands over it, so the
    // backend's texels come back first (as they would for a fill written at once).
    if (whole && setColor)
        mbBackendNewer.store(false, std::memory_order_relaxed);
    else if (!whole)
        BringUpToDate();
    // An empty area or a fill with no channel chosen would change no texel, so it takes no place
    // in the queue.
    if (fill.mRect.left >= fill.mRect.right || fill.mRect.top >= fill.mRect.bottom || (!setColor && !setDepth && !setStencil))
        return;
    if (mbLocked || mpDevice->GetSettings().mbPaintAtOnce)
    {
        // Whoever holds the lock sees the texels change at once.
        Materialize();
        // Older fills were painted just before, which keeps the order of the calls: painting this
        // one first would let an older fill land on top of it.
        Apply(fill);
        return;
    }
    // Queued fills that the new one hides are removed. Two whole-surface colour clears in a row
    // thus leave one entry, and a surface cleared each frame but not read does not build up work.
    mPending.erase(std::remove_if(mPending.begin(), mPending.end(),
                                  [&](const PendingFill& earlier) { return Covers(fill, earlier); }),
                   mPending.end());
    // If the queue is still full after that, it is painted in one go and starts again empty, which
    // bounds both its memory and the cost of the next read.
    if (mPending.size() >= kMaxPendingFills)
        Materialize();
    mPending.push_back(fill);
}

// True when painting the earlier fill would leave nothing visible after the later one. Doubtful
// cases must answer false: an extra fill costs time, while a dropped one loses texels.
bool RecSurface::Covers(const PendingFill& later, const PendingFill& earlier) const
{
    if (!Inside(earlier.mRect, later.mRect))
        return false;
    // A colour fill writes whole texels (or, in a format it cannot fill, nothing at all).
    if (earlier.mbColor && !later.mbColor)
        return false;
    // The earlier fill set colour alone, and the test above has shown that the later one sets
    // colour too.
    if (!earlier.mbDepth && !earlier.mbStencil)
        return true;
    // Stencil matters where the format stores it. With a depth and stencil fill followed by a
    // depth fill of the same area, D16 lets the first go, while D24S8 must keep it for its stencil
    // values.
    const bool stencilKept = earlier.mbStencil && FormatHasStencil(mDesc.Format) && !later.mbStencil;
    return DepthFillStaysInTexels(mDesc.Format) && (!earlier.mbDepth || later.mbDepth) && !stencilKept;
}

// Writes one fill into mBits without looking at the queue or the backend flag, so callers have to
// deal with older fills first. It can be const because the texels are reached through a pointer.
void RecSurface::Apply(const PendingFill& fill) const
{
    if (fill.mbColor)
        FillRect(mDesc.Format, mBits.get(), mPitch, mDesc.Width, mDesc.Height, fill.mRect, fill.mColor);
    if (fill.mbDepth || fill.mbStencil)
        FillDepth(mDesc.Format, mBits.get(), mPitch, mDesc.Width, mDesc.Height, fill.mRect, fill.mbDepth, fill.mDepth,
                  fill.mbStencil, fill.mStencil);
}

// Paints the queue from oldest to newest, so where fills overlap the latest one stays on top. It
// is const so that plain readers such as ReadARGB can trigger it.
void RecSurface::Materialize() const
{
    if (mPending.empty())
        return;
    // Taken out first: a fill may not see itself pending.
    std::vector<PendingFill> fills;
    fills.swap(mPending);
    for (const PendingFill& fill : fills)
        Apply(fill);
    fills.clear();
    if (mPending.empty())
        mPending.swap(fills); // keeps the room for the next frame's fills
}

// True means mBits holds the newest texels, either because no backend had newer ones or because
// they were read back. The relaxed load orders no other memory: the flag alone does not make
// texels written by another thread visible.
bool RecSurface::BringUpToDate() const
{
    if (mbBackendNewer.load(std::memory_order_relaxed))
        return mpDevice->ReadBackTarget(const_cast<RecSurface*>(this));
    return true;
}

// Zero is returned for a position outside the surface, a block format or a texel that cannot be
// decoded. A caller cannot tell these from a texel whose packed value is zero.
uint32_t RecSurface::ReadARGB(uint32_t x, uint32_t y) const
{
    BringUpToDate();
    Materialize();
    if (x >= mDesc.Width || y >= mDesc.Height || FormatBlockBytes(mDesc.Format))
        return 0;
    const uint32_t texel = FormatTexelBytes(mDesc.Format);
    if (texel == 0)
        return 0;
    float rgba[4];
    // The byte offset is y rows plus x texels. In an R8G8B8 surface 10 wide (pitch 30), x 2 and y
    // 3 give 3 * 30 + 2 * 3 = 96.
    if (!DecodeTexel(mDesc.Format, mBits.get() + static_cast<size_t>(y) * mPitch + static_cast<size_t>(x) * texel, rgba))
        return 0;
    return PackARGB(rgba);
}

// A default-pool texture counts once here, however many levels it has; AddLevels creates its
// surfaces uncounted to match.
template <class Interface>
RecTextureBase<Interface>::RecTextureBase(RecordingDevice* device, D3DPOOL pool)
    : mpDevice(device), mbDefaultPool(pool == D3DPOOL_DEFAULT)
{
    mpDevice->AddRef();
    if (mbDefaultPool)
        mpDevice->AddDefaultPoolObject(1);
}

template <class Interface>
RecTextureBase<Interface>::~RecTextureBase()
{
    // Released, not deleted: a level given out by GetSurfaceLevel or GetCubeMapSurface may still
    // have a holder.
    for (RecSurface* surface : mSurfaces)
        surface->Release();
    if (mbDefaultPool)
        mpDevice->AddDefaultPoolObject(-1);
    // Has to be the last step, since this may be the reference that keeps the device alive.
    mpDevice->Release();
}

template <class Interface>
HRESULT RecTextureBase<Interface>::GetDevice(IDirect3DDevice9** device)
{
    return HandOut(mpDevice, device);
}

template <class Interface>
void RecTextureBase<Interface>::AddLevels(UINT width, UINT height, UINT count, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool)
{
    // Each level halves both sides and stops at 1. For 256x64, level 2 is 64x16 and level 7 is
    // 2x1, where 64 >> 7 would be 0 without the max.
    for (UINT i = 0; i < count; ++i)
    {
        const D3DSURFACE_DESC desc = SurfaceDesc(std::max(1u, width >> i), std::max(1u, height >> i), format, usage, pool);
        // Surfaces are appended, so levels lie in order from the largest down, and successive
        // calls for a cube put one face after another. Face depends on that layout.
        mSurfaces.push_back(new RecSurface(mpDevice, desc, false));
    }
}

// The member bodies are in this source file, so both uses are instantiated here; otherwise other
// translation units would find no definitions to link to.
template class RecTextureBase<IDirect3DTexture9>;
template class RecTextureBase<IDirect3DCubeTexture9>;

RecTexture::RecTexture(RecordingDevice* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                       D3DPOOL pool)
    : RecTextureBase(device, pool)
{
    AddLevels(width, height, LevelCountFor(width, height, levels), usage, format, pool);
}

HRESULT RecTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    RecSurface* surface = Level(level);
    return surface ? surface->GetDesc(desc) : D3DERR_INVALIDCALL;
}

// No test of the level is needed here, because HandOut refuses a null object.
HRESULT RecTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface)
{
    return HandOut(Level(level), surface);
}

HRESULT RecTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    RecSurface* surface = Level(level);
    return surface ? surface->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT RecTexture::UnlockRect(UINT level)
{
    RecSurface* surface = Level(level);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

// The level count is worked out once and stored, since mSurfaces holds all six faces in one list
// and Face needs the count to find where each begins.
RecCubeTexture::RecCubeTexture(RecordingDevice* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool)
    : RecTextureBase(device, pool), mLevelCount(LevelCountFor(edge, edge, levels))
{
    for (UINT face = 0; face < 6; ++face)
        AddLevels(edge, edge, mLevelCount, usage, format, pool);
}

RecSurface* RecCubeTexture::Face(UINT face, UINT level) const
{
    // Without the level check, a level past the end would quietly land in the next face.
    if (face >= 6 || level >= mLevelCount)
        return nullptr;
    // Faces are stored one after another. An edge of 4 has 3 levels, so face 2, level 1 is entry 2
    // * 3 + 1 = 7.
    return mSurfaces[face * mLevelCount + level];
}

HRESULT RecCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    // All six faces are built with the same sizes and format, so face 0 can answer for any of
    // them.
    RecSurface* surface = Face(0, level);
    return surface ? surface->GetDesc(desc) : D3DERR_INVALIDCALL;
}

HRESULT RecCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out)
{
    return HandOut(Face(face, level), out);
}

HRESULT RecCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    RecSurface* surface = Face(face, level);
    return surface ? surface->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

HRESULT RecCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    RecSurface* surface = Face(face, level);
    return surface ? surface->UnlockRect() : D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------- buffers, shaders, declarations

template <class Interface, class Desc>
RecBuffer<Interface, Desc>::RecBuffer(RecordingDevice* device, const Desc& desc) : mpDevice(device), mDesc(desc)
{
    // The contents start as zeros, and GetDesc and Lock agree on the size because both come from
    // the same descriptor.
    mBytes.assign(desc.Size, 0);
    mpDevice->AddRef();
    // The count feeds Reset, which can be set to refuse while default-pool objects exist. The
    // destructor takes it back under the same test.
    if (mDesc.Pool == D3DPOOL_DEFAULT)
        mpDevice->AddDefaultPoolObject(1);
}

template <class Interface, class Desc>
RecBuffer<Interface, Desc>::~RecBuffer()
{
    if (mDesc.Pool == D3DPOOL_DEFAULT)
        mpDevice->AddDefaultPoolObject(-1);
    mpDevice->Release();
}

template <class Interface, class Desc>
HRESULT RecBuffer<Interface, Desc>::GetDevice(IDirect3DDevice9** device)
{
    return HandOut(mpDevice, device);
}

template <class Interface, class Desc>
HRESULT RecBuffer<Interface, Desc>::Lock(UINT offset, UINT size, void** data, DWORD /*flags*/)
{
    // The offset is tested first so that the subtraction cannot wrap. In a buffer of 100 bytes,
    // offset 60 with size 50 is refused because 50 exceeds the 40 left. A size of 0 skips the
    // length test and gives the pointer at the offset.
    if (!data || mbLocked || offset > mBytes.size() || (size && size > mBytes.size() - offset))
        return D3DERR_INVALIDCALL;
    *data = mBytes.data() + offset;
    mbLocked = true;
    return D3D_OK;
}

template <class Interface, class Desc>
HRESULT RecBuffer<Interface, Desc>::Unlock()
{
    if (!mbLocked)
        return D3DERR_INVALIDCALL;
    mbLocked = false;
    return D3D_OK;
}

template <class Interface, class Desc>
HRESULT RecBuffer<Interface, Desc>::GetDesc(Desc* desc)
{
    return CopyOut(mDesc, desc);
}

template class RecBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class RecBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

template <class Interface>
RecShader<Interface>::RecShader(RecordingDevice* device, std::vector<DWORD> tokens, std::string source)
    : mpDevice(device), mTokens(std::move(tokens)), mSource(std::move(source))
{
    mpDevice->AddRef();
}

// The backend handle is passed to the device while the device is still held; releasing first could
// leave nobody to receive it.
template <class Interface>
RecShader<Interface>::~RecShader()
{
    mpDevice->ShaderDestroyed(this, mBackendHandle);
    mpDevice->Release();
}

template <class Interface>
HRESULT RecShader<Interface>::GetFunction(void* data, UINT* size)
{
    // A unit of 1 makes the size a byte count, although the shader is stored as DWORD tokens.
    return CopyListOut(mTokens, 1, data, size);
}

template class RecShader<IDirect3DVertexShader9>;
template class RecShader<IDirect3DPixelShader9>;

RecDeclaration::RecDeclaration(RecordingDevice* device, std::vector<D3DVERTEXELEMENT9> elements)
    : mpDevice(device), mElements(std::move(elements))
{
    mpDevice->AddRef();
}

RecDeclaration::~RecDeclaration()
{
    mpDevice->Release();
}

HRESULT RecDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count)
{
    // The count is in elements and includes the end marker, which CreateVertexDeclaration stores
    // with the rest.
    return CopyListOut(mElements, sizeof(D3DVERTEXELEMENT9), elements, count);
}

// ---------------------------------------------------------------- device

RecordingDevice::RecordingDevice(const RecordingSettings& settings, const D3DPRESENT_PARAMETERS& parameters, bool ex)
    : mSettings(settings), mParameters(parameters), mbEx(ex)
{
    // These are the values GetRenderState reports until a call changes them. Code that saves and
    // restores state sees them, so changing one can change what callers put back.
    mState.mRenderStates[D3DRS_ZENABLE] = 1;
    mState.mRenderStates[D3DRS_ZWRITEENABLE] = 1;
    mState.mRenderStates[D3DRS_LIGHTING] = 1;
    mState.mRenderStates[D3DRS_COLORWRITEENABLE] = 0xF;
    mState.mRenderStates[D3DRS_CULLMODE] = 3;
    // Stencil defaults: always pass, keep, every bit read and written.
    mState.mRenderStates[53] = mState.mRenderStates[54] = mState.mRenderStates[55] = 1;
    mState.mRenderStates[56] = 8;
    mState.mRenderStates[58] = mState.mRenderStates[59] = 0xFFFFFFFFu;
    mState.mRenderStates[D3DRS_SRCBLEND] = 2;
    mState.mRenderStates[D3DRS_DESTBLEND] = 1;
    mState.mRenderStates[D3DRS_ZFUNC] = 4;
    mState.mRenderStates[D3DRS_ALPHAFUNC] = 8;
    mState.mRenderStates[D3DRS_BLENDOP] = 1;
    // Covers the slots of pixel and vertex samplers alike, as both share this array; SamplerSlot
    // gives the layout.
    for (auto& sampler : mState.mSamplerStates)
    {
        sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = 1;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
}

RecordingDevice::~RecordingDevice()
{
    // Swap surfaces call back into the device as they are destroyed, so they have to go while its
    // members still exist.
    ReleaseSwapSurfaces();
}

// The constructor stores settings and states but creates no back buffer, target or viewport. Until
// this has run, there is nothing bound to draw to or clear.
bool RecordingDevice::Initialise()
{
    return BuildSwapSurfaces();
}

bool RecordingDevice::BuildSwapSurfaces()
{
    // The swap surfaces belong to the device and hold no reference to it.
    const D3DFORMAT format = mParameters.BackBufferFormat == D3DFMT_UNKNOWN ? D3DFMT_X8R8G8B8 : mParameters.BackBufferFormat;
    // A width or height of 0 becomes 1, so the back buffer has at least one texel.
    const D3DSURFACE_DESC desc = SurfaceDesc(std::max(1u, mParameters.BackBufferWidth),
                                             std::max(1u, mParameters.BackBufferHeight), format, D3DUSAGE_RENDERTARGET,
                                             D3DPOOL_DEFAULT);
    // The first false keeps the device's own surface out of the default-pool count, where it could
    // make Reset refuse. The second avoids a cycle: a reference held by the surface would keep the
    // device alive for good.
    mpBackBuffer = new RecSurface(this, desc, false, false);
    // The slot takes a reference of its own beside the one mpBackBuffer keeps, and
    // ReleaseSwapSurfaces drops both. The type is spelled out because the slot holds the interface
    // and the value is a RecSurface, which defeats deduction.
    Assign<IDirect3DSurface9>(mState.mTargets[0], mpBackBuffer);
    if (mParameters.EnableAutoDepthStencil)
    {
        // Starts as a copy of the back buffer's descriptor, so both have the same size, and
        // replaces just the format and usage.
        D3DSURFACE_DESC depth = desc;
        depth.Format = mParameters.AutoDepthStencilFormat;
        depth.Usage = D3DUSAGE_DEPTHSTENCIL;
        mpAutoDepth = new RecSurface(this, depth, false, false);
        Assign<IDirect3DSurface9>(mState.mpDepth, mpAutoDepth);
    }
    FitViewport(desc);
    return true;
}

// Covers the full surface with depth range 0 to 1 and resets the scissor along with the viewport.
// It runs when swap surfaces are built and when target 0 is bound.
void RecordingDevice::FitViewport(const D3DSURFACE_DESC& desc)
{
    mState.mViewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    mState.mScissor = RECT{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
}

void RecordingDevice::ReleaseSwapSurfaces()
{
    // Bound slots are emptied first, including targets the application created, and then the
    // device's own references go.
    for (IDirect3DSurface9*& target : mState.mTargets)
        SafeRelease(target);
    SafeRelease(mState.mpDepth);
    RecSurface* back = mpBackBuffer;
    RecSurface* depth = mpAutoDepth;
    // Both members are cleared before the final releases, so code that runs in the device while a
    // surface is destroyed finds null instead of a dying surface.
    mpBackBuffer = nullptr;
    mpAutoDepth = nullptr;
    SafeRelease(back);
    SafeRelease(depth);
}

namespace
{
// The slot of a name given at run time (the tests' queries), -1 for a name the table does not hold.
int32_t FindCountedMethod(const char* method)
{
    for (int32_t i = 0; i < RecordingDevice::kCountedMethodCount; ++i)
        if (std::strcmp(RecordingDevice::kCountedMethodNames[i], method) == 0)
            return i;
    return -1;
}
} // namespace

// Handles names kept in the map. A missing name is created with 0, so its first call counts as 1;
// the lock is needed because inserting changes the map itself.
void RecordingDevice::CountByName(const char* method)
{
    std::lock_guard<std::mutex> lock(mCountLock);
    ++mCallCounts[method];
}

// Names in the fixed table are read from their atomic slot without the lock, and others are looked
// up in the map. A name that was not counted gives 0, so a misspelt one looks like a method nobody
// called.
int32_t RecordingDevice::GetCallCount(const char* method) const
{
    const int32_t index = FindCountedMethod(method);
    if (index >= 0)
        return mMethodCounts[index].load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mCountLock);
    const auto it = mCallCounts.find(method);
    return it == mCallCounts.end() ? 0 : it->second;
}

// Empties the draw log as well as the counters. The binding and clear logs are left alone.
void RecordingDevice::ClearCallCounts()
{
    std::lock_guard<std::mutex> lock(mCountLock);
    for (std::atomic<int32_t>& count : mMethodCounts)
        count.store(0, std::memory_order_relaxed);
    mCallCounts.clear();
    mDrawLog.clear();
}

// Claims one creation, or refuses once the limit is reached; a negative limit means none. With a
// limit of 3 the calls that find 0, 1 and 2 succeed, and the next finds 3 and is refused without
// raising the count.
bool RecordingDevice::AllowCreation()
{
    const int32_t limit = mSettings.mFaults.mOutOfMemoryAfterCreations;
    int32_t made = mCreations.load();
    // A failed exchange reloads the current count, so the limit is tested again before the next
    // try. A separate test and increment would let two threads both take the last place.
    do
    {
        if (limit >= 0 && made >= limit)
            return false;
    } while (!mCreations.compare_exchange_weak(made, made + 1));
    return true;
}

// This only arms the loss, and the next Present makes it real. With lostPolls of 2,
// TestCooperativeLevel then answers D3DERR_DEVICELOST twice and D3DERR_DEVICENOTRESET from the
// third call on, until a Reset succeeds.
void RecordingDevice::LoseDevice(int32_t lostPolls)
{
    mbLoseAtPresent = true;
    mLostPolls = lostPolls;
}

// Asking changes the answer: each call on a lost device uses up one of the remaining polls. Reset
// does not look at that number.
HRESULT RecordingDevice::TestCooperativeLevel()
{
    Count("TestCooperativeLevel");
    if (!mbLost)
        return D3D_OK;
    if (mLostPolls > 0)
    {
        --mLostPolls;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

HRESULT RecordingDevice::CheckDeviceState(WindowHandle)
{
    Count("CheckDeviceState");
    // Goes through the other method, so one call here raises both counters and uses up a poll when
    // the device is lost.
    return TestCooperativeLevel();
}

HRESULT RecordingDevice::EvictManagedResources()
{
    Count("EvictManagedResources");
    return D3D_OK;
}

HRESULT RecordingDevice::GetDeviceCaps(D3DCAPS9* caps)
{
    Count("GetDeviceCaps");
    if (!caps)
        return D3DERR_INVALIDCALL;
    // CreateShader takes its version limit from the same function and profile, so the version
    // reported here is the one it enforces.
    FillCaps(mSettings.mProfile, *caps);
    return D3D_OK;
}

HRESULT RecordingDevice::GetDisplayMode(UINT, D3DDISPLAYMODE* mode)
{
    // Built from the current present parameters with a fixed refresh rate of 60. Like the other
    // plain state getters, it does not raise a call counter.
    return CopyOut(D3DDISPLAYMODE{mParameters.BackBufferWidth, mParameters.BackBufferHeight, 60, mParameters.BackBufferFormat},
                   mode);
}

// Tests for failure come first, so a refused Reset leaves bindings and swap surfaces as they were.
// After that, bound objects are released, the swap surfaces are rebuilt and the loss is cleared.
HRESULT RecordingDevice::Reset(D3DPRESENT_PARAMETERS* parameters)
{
    Count("Reset");
    if (!parameters)
        return D3DERR_INVALIDCALL;
    // An Ex device keeps its default-pool objects across a reset; only the plain device
    // refuses while any lives.
    if (mSettings.mFaults.mFailReset ||
        (mSettings.mFaults.mResetFailsWithDefaultPool && !mbEx && mDefaultPoolObjects.load() > 0))
    {
        mbLost = true; // a failed Reset leaves the device lost until a Reset succeeds
        return D3DERR_INVALIDCALL;
    }
    ReleaseSwapSurfaces();
    // Must come before BuildSwapSurfaces, which takes size and formats from mParameters.
    mParameters = *parameters;
    // The default-pool test has already run by now. A default-pool texture kept alive by its
    // binding alone therefore still counts against a plain device, and callers have to unbind it
    // before the call.
    for (IDirect3DBaseTexture9*& texture : mState.mTextures)
        SafeRelease(texture);
    SafeRelease(mState.mpVertexShader);
    SafeRelease(mState.mpPixelShader);
    SafeRelease(mState.mpDeclaration);
    SafeRelease(mState.mpIndices);
    for (auto& stream : mState.mStreams)
        SafeRelease(stream.mpBuffer);
    BuildSwapSurfaces();
    mbLost = false;
    mbLoseAtPresent = false;
    ++mResets;
    // The hook runs last, when the new swap surfaces are in place and the device no longer counts
    // as lost.
    OnReset();
    return D3D_OK;
}

HRESULT RecordingDevice::ResetEx(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX*)
{
    Count("ResetEx");
    // Raises the Reset counter as well as its own, and the display mode argument is ignored.
    return Reset(parameters);
}

HRESULT RecordingDevice::Present(const RECT*, const RECT*, WindowHandle, const void*)
{
    Count("Present");
    // A loss armed by LoseDevice happens here, and this same call already fails. OnPresent does
    // not run and mPresents does not rise for it.
    if (mbLoseAtPresent)
    {
        mbLoseAtPresent = false;
        mbLost = true;
    }
    if (mbLost)
        return D3DERR_DEVICELOST;
    OnPresent();
    ++mPresents;
    return D3D_OK;
}

HRESULT RecordingDevice::PresentEx(const RECT* source, const RECT* dest, WindowHandle window, const void* dirty, DWORD)
{
    Count("PresentEx");
    // One call raises both counters, so the Present count includes calls made through this method.
    return Present(source, dest, window, dirty);
}

HRESULT RecordingDevice::GetBackBuffer(UINT, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface)
{
    Count("GetBackBuffer");
    // There is a single back buffer, so any other index is refused. Each success adds a reference
    // that the caller has to release.
    return index == 0 ? HandOut(mpBackBuffer, surface) : D3DERR_INVALIDCALL;
}

void RecordingDevice::SetDialogBoxMode(BOOL enable)
{
    Count("SetDialogBoxMode");
    mState.mbDialogBoxMode = enable != 0;
}

// The common path of the creation calls for resources. The order matters: the call is counted even
// if refused, an invalid one uses up no creation, and the object is built last. On failure the
// caller's pointer is not written.
template <class Out, class Make>
HRESULT RecordingDevice::Create(CountedMethod call, bool valid, Out** out, Make&& make)
{
    Count(call);
    if (!out || !valid)
        return D3DERR_INVALIDCALL;
    if (!AllowCreation())
        return D3DERR_OUTOFVIDEOMEMORY;
    *out = make();
    return D3D_OK;
}

HRESULT RecordingDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture9** texture, void*)
{
    // Targets and depth buffers live in the default pool only.
    const bool poolFits = !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) || pool == D3DPOOL_DEFAULT;
    // The lambda runs after the checks have passed, so the constructor can take for granted a size
    // of 1 to 8192 on each side and a format with a known texel or block size.
    return Create("CreateTexture", SizeFits(width, height) && IsKnownFormat(format) && poolFits, texture,
                  [&] { return new RecTexture(this, width, height, levels, usage, format, pool); });
}

HRESULT RecordingDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DCubeTexture9** texture, void*)
{
    return Create("CreateCubeTexture", SizeFits(edge, edge) && IsKnownFormat(format), texture,
                  [&] { return new RecCubeTexture(this, edge, levels, usage, format, pool); });
}

namespace
{
// 256 << 20 is 268,435,456 bytes, and a buffer of exactly that length is still accepted.
constexpr UINT kMaxBufferBytes = 256u << 20;

// A template because the two descriptors are unrelated types that happen to share these field
// names. The caller adds the part that differs, FVF or Format.
template <class Desc>
Desc BufferDesc(UINT length, DWORD usage, D3DPOOL pool)
{
    Desc desc;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Size = length;
    return desc;
}
} // namespace

HRESULT RecordingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** buffer, void*)
{
    return Create("CreateVertexBuffer", length != 0 && length <= kMaxBufferBytes, buffer, [&] {
        auto desc = BufferDesc<D3DVERTEXBUFFER_DESC>(length, usage, pool);
        desc.FVF = fvf;
        return new RecVertexBuffer(this, desc);
    });
}

HRESULT RecordingDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** buffer, void*)
{
    // Index buffers take the two index formats and nothing else, although other formats are known
    // to the tables above.
    const bool valid = length != 0 && length <= kMaxBufferBytes && (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32);
    return Create("CreateIndexBuffer", valid, buffer, [&] {
        auto desc = BufferDesc<D3DINDEXBUFFER_DESC>(length, usage, pool);
        desc.Format = format;
        return new RecIndexBuffer(this, desc);
    });
}

HRESULT RecordingDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD,
                                            BOOL, IDirect3DSurface9** surface, void*)
{
    // Known depth formats are turned away, so render targets and depth surfaces accept separate
    // sets of formats. The sample and lockable arguments are ignored.
    const bool valid = SizeFits(width, height) && IsKnownFormat(format) && !IsDepthFormat(format);
    return Create("CreateRenderTarget", valid, surface, [&] {
        return new RecSurface(this, SurfaceDesc(width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT), true);
    });
}

HRESULT RecordingDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                                   DWORD, BOOL, IDirect3DSurface9** surface, void*)
{
    return Create("CreateDepthStencilSurface", SizeFits(width, height) && IsDepthFormat(format), surface, [&] {
        return new RecSurface(this, SurfaceDesc(width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT), true);
    });
}

HRESULT RecordingDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                     IDirect3DSurface9** surface, void*)
{
    return Create("CreateOffscreenPlainSurface", SizeFits(width, height) && IsKnownFormat(format), surface, [&] {
        // The pool is the caller's choice here, unlike for targets, so whether the surface counts
        // towards the default pool follows from it.
        return new RecSurface(this, SurfaceDesc(width, height, format, 0, pool), pool == D3DPOOL_DEFAULT);
    });
}

HRESULT RecordingDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                       const void*)
{
    Count("UpdateSurface");
    if (!source || !dest)
        return D3DERR_INVALIDCALL;
    return D3DXLoadSurfaceFromSurface(dest, nullptr, nullptr, source, nullptr, sourceRect, D3DX_FILTER_NONE, 0);
}

HRESULT RecordingDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest)
{
    Count("GetRenderTargetData");
    if (!renderTarget || !dest)
        return D3DERR_INVALIDCALL;
    // Sizes must match exactly because the copy does not scale. Formats are not compared here.
    D3DSURFACE_DESC a, b;
    renderTarget->GetDesc(&a);
    dest->GetDesc(&b);
    if (a.Width != b.Width || a.Height != b.Height)
        return D3DERR_INVALIDCALL;
    // Gives a backend the chance to deliver its texels before the copy reads them. If it fails,
    // the call ends with the destination untouched. The cast requires a surface created by this
    // code.
    if (!OnReadTarget(static_cast<RecSurface*>(renderTarget)))
        return D3DERR_INVALIDCALL;
    return D3DXLoadSurfaceFromSurface(dest, nullptr, nullptr, renderTarget, nullptr, nullptr, D3DX_FILTER_NONE, 0);
}

HRESULT RecordingDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                     const RECT* destRect, DWORD filter)
{
    Count("StretchRect");
    if (!source || !dest)
        return D3DERR_INVALIDCALL;
    if (!OnReadTarget(static_cast<RecSurface*>(source)))
        return D3DERR_INVALIDCALL;
    // A filter of 0 is replaced by point sampling, since D3DX_FILTER_NONE does not scale and the
    // two rectangles may differ in size. Other values are passed on unchanged.
    return D3DXLoadSurfaceFromSurface(dest, nullptr, destRect, source, nullptr, sourceRect,
                                      filter ? filter : D3DX_FILTER_POINT, 0);
}

HRESULT RecordingDevice::ColorFill(IDirect3DSurface9* surface, const RECT* rect, DWORD color)
{
    Count("ColorFill");
    RecSurface* target = static_cast<RecSurface*>(surface);
    if (!target)
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& desc = target->Desc();
    // A null rectangle stands for the whole surface. A given one may reach past the edges, because
    // Fill clips it.
    const RECT r = rect ? *rect : RECT{0, 0, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height)};
    // A fill reads what a backend drew first, whatever it covers.
    if (target->IsBackendNewer())
        OnReadTarget(target);
    target->Fill(r, true, color, false, 0.0f, false, 0);
    return D3D_OK;
}

HRESULT RecordingDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    Count("SetRenderTarget");
    // Target 0 cannot be unbound, while slots 1 to 3 accept null for that purpose.
    if (index >= 4 || (index == 0 && !surface))
        return D3DERR_INVALIDCALL;
    // Most calls bind or unbind a later target on a device that keeps no logs: those only bind.
    if (index == 0 || mSettings.mbKeepLogs)
        return BindFirstOrLoggedTarget(index, surface);
    Assign(mState.mTargets[index], surface);
    return D3D_OK;
}

// Does the bind for slot 0 and, when logs are kept, for any slot. The index has been validated by
// SetRenderTarget.
HRESULT RecordingDevice::BindFirstOrLoggedTarget(DWORD index, IDirect3DSurface9* surface)
{
    if (mSettings.mbKeepLogs)
        LogEntry(mBindingLog, BindingRecord{static_cast<int32_t>(index), surface});
    // Binding target 0 resets viewport and scissor to its full size, so a caller that wants
    // another viewport must set it after this call. Later slots leave both alone.
    if (index == 0)
    {
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        FitViewport(desc);
    }
    Assign(mState.mTargets[index], surface);
    return D3D_OK;
}

HRESULT RecordingDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface)
{
    Count("GetRenderTarget");
    // An index out of range gives D3DERR_INVALIDCALL, while an empty slot gives D3DERR_NOTFOUND
    // and a null pointer.
    return index < 4 ? HandOutBound(mState.mTargets[index], surface) : D3DERR_INVALIDCALL;
}

HRESULT RecordingDevice::SetDepthStencilSurface(IDirect3DSurface9* surface)
{
    Count("SetDepthStencilSurface");
    // Index -1 marks the depth surface in the binding log, where 0 to 3 are colour targets. A null
    // surface is accepted and unbinds.
    if (mSettings.mbKeepLogs)
        LogEntry(mBindingLog, BindingRecord{-1, surface});
    Assign(mState.mpDepth, surface);
    return D3D_OK;
}

HRESULT RecordingDevice::GetDepthStencilSurface(IDirect3DSurface9** surface)
{
    Count("GetDepthStencilSurface");
    return HandOutBound(mState.mpDepth, surface);
}

HRESULT RecordingDevice::BeginScene()
{
    Count("BeginScene");
    // Scenes do not nest: a second BeginScene fails and leaves the first one open. Draw refuses to
    // work outside a scene, but Clear does not ask for one.
    if (mState.mbInScene)
        return D3DERR_INVALIDCALL;
    mState.mbInScene = true;
    return D3D_OK;
}

HRESULT RecordingDevice::EndScene()
{
    Count("EndScene");
    if (!mState.mbInScene)
        return D3DERR_INVALIDCALL;
    mState.mbInScene = false;
    return D3D_OK;
}

HRESULT RecordingDevice::Clear(DWORD count, const RECT* rects, DWORD flags, DWORD color, float z, DWORD stencil)
{
    Count("Clear");
    // Count and list must agree: both given or both absent.
    if ((count && !rects) || (!count && rects))
        return D3DERR_INVALIDCALL;
    // Tested before anything is filled, so a call that names depth or stencil without a bound
    // depth surface leaves the colour targets alone too.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !mState.mpDepth)
        return D3DERR_INVALIDCALL;
    const D3DVIEWPORT9& v = mState.mViewport;
    // Turns position and size into edges: X 10 with Width 100 gives left 10 and right 110.
    const RECT viewport{static_cast<int32_t>(v.X), static_cast<int32_t>(v.Y), static_cast<int32_t>(v.X + v.Width),
                        static_cast<int32_t>(v.Y + v.Height)};
    auto clearRects = [&](RecSurface* surface, auto&& fill) {
        if (!surface)
            return;
        // Without rectangles the loop runs once, with the viewport as the area.
        const DWORD n = count ? count : 1;
        for (DWORD i = 0; i < n; ++i)
        {
            // Each rectangle is cut to the viewport. One wholly outside comes out reversed, for
            // example left 700 and right 640 for a 640-wide viewport, and Fill then drops it.
            RECT r = viewport;
            if (count)
            {
                r.left = std::max(r.left, rects[i].left);
                r.top = std::max(r.top, rects[i].top);
                r.right = std::min(r.right, rects[i].right);
                r.bottom = std::min(r.bottom, rects[i].bottom);
            }
            fill(surface, r);
        }
    };
    // The texels are written when someone reads them (a frame nobody reads back is never
    // painted).
    if (flags & D3DCLEAR_TARGET)
        for (IDirect3DSurface9* target : mState.mTargets)
            clearRects(static_cast<RecSurface*>(target),
                       [&](RecSurface* s, const RECT& r) { s->Fill(r, true, color, false, 0.0f, false, 0); });
    // Depth and stencil go into a single fill, so they take one place in the surface's queue and
    // can be judged together by Covers.
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))
        clearRects(static_cast<RecSurface*>(mState.mpDepth), [&](RecSurface* s, const RECT& r) {
            s->Fill(r, false, 0, (flags & D3DCLEAR_ZBUFFER) != 0, z, (flags & D3DCLEAR_STENCIL) != 0, stencil);
        });
    // Stores the bindings and viewport as they are now, because later calls will change mState.
    ClearRecord record;
    record.mFlags = flags;
    record.mColor = color;
    record.mZ = z;
    record.mStencil = stencil;
    std::copy_n(mState.mTargets, 4, record.mpTargets);
    record.mpDepth = mState.mpDepth;
    record.mViewport = mState.mViewport;
    if (mSettings.mbKeepLogs)
        LogEntry(mClearLog, record);
    // The hook gets the caller's rectangles as passed in, not cut to the viewport. By this point
    // the fills have been handed to the surfaces.
    OnClear(count, rects, flags, color, z, stencil);
    return D3D_OK;
}

// Copies a structure into the state. A null pointer is refused and the previous value stays; the
// contents are not checked.
template <class T>
HRESULT RecordingDevice::Store(CountedMethod call, T& slot, const T* value)
{
    Count(call);
    if (!value)
        return D3DERR_INVALIDCALL;
    slot = *value;
    return D3D_OK;
}

// Null is a valid value and unbinds the slot. Assign does the reference counting, so the state
// owns one reference to whatever is bound.
template <class T>
HRESULT RecordingDevice::Bind(CountedMethod call, T*& slot, T* value)
{
    Count(call);
    Assign(slot, value);
    return D3D_OK;
}

HRESULT RecordingDevice::SetViewport(const D3DVIEWPORT9* viewport)
{
    return Store("SetViewport", mState.mViewport, viewport);
}

HRESULT RecordingDevice::GetViewport(D3DVIEWPORT9* viewport)
{
    return CopyOut(mState.mViewport, viewport);
}

HRESULT RecordingDevice::SetScissorRect(const RECT* rect)
{
    return Store("SetScissorRect", mState.mScissor, rect);
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    Count("SetRenderState");
    // Only the index is checked, to stay within the table. The value is stored as given, even for
    // states this device does not act on.
    if (state >= kRenderStateCount)
        return D3DERR_INVALIDCALL;
    mState.mRenderStates[state] = value;
    return D3D_OK;
}

HRESULT RecordingDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    return state < kRenderStateCount ? CopyOut(mState.mRenderStates[state], value) : D3DERR_INVALIDCALL;
}

namespace
{
// Packs two separate sampler ranges into one array: pixel samplers keep their number and vertex
// samplers follow. D3DVERTEXTEXTURESAMPLER0 + 1 becomes kPixelSamplerCount + 1. Numbers in the gap
// give -1, which callers must test before indexing.
int32_t SamplerSlot(DWORD sampler)
{
    if (sampler < kPixelSamplerCount)
        return static_cast<int32_t>(sampler);
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler < D3DVERTEXTEXTURESAMPLER0 + kVertexSamplerCount)
        return static_cast<int32_t>(kPixelSamplerCount + sampler - D3DVERTEXTEXTURESAMPLER0);
    return -1;
}
} // namespace

HRESULT RecordingDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture)
{
    Count("SetTexture");
    const int32_t slot = SamplerSlot(sampler);
    if (slot < 0)
        return D3DERR_INVALIDCALL;
    // Null unbinds the slot and drops the reference the state held.
    Assign(mState.mTextures[slot], texture);
    return D3D_OK;
}

HRESULT RecordingDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    Count("SetSamplerState");
    const int32_t slot = SamplerSlot(sampler);
    if (slot < 0 || type >= kSamplerStateCount)
        return D3DERR_INVALIDCALL;
    mState.mSamplerStates[slot][type] = value;
    return D3D_OK;
}

HRESULT RecordingDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value)
{
    const int32_t slot = SamplerSlot(sampler);
    if (slot < 0 || type >= kSamplerStateCount)
        return D3DERR_INVALIDCALL;
    return CopyOut(mState.mSamplerStates[slot][type], value);
}

HRESULT RecordingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                 IDirect3DVertexDeclaration9** declaration)
{
    Count("CreateVertexDeclaration");
    if (!elements || !declaration)
        return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list;
    // Reads at most 65 entries, room for 64 elements and the end marker, so a list without an end
    // is not followed further.
    for (int i = 0; i < 65; ++i)
    {
        list.push_back(elements[i]);
        // The end marker is stored before the loop stops, so two elements give a list of three.
        // The test must come before the range check, which would refuse stream 0xFF.
        if (elements[i].Stream == 0xFF)
            break;
        if (elements[i].Stream >= 16 || elements[i].Type > D3DDECLTYPE_FLOAT16_4)
            return D3DERR_INVALIDCALL;
    }
    // Reached without a marker when 65 entries were read and none ended the list.
    if (list.back().Stream != 0xFF)
        return D3DERR_INVALIDCALL;
    *declaration = new RecDeclaration(this, std::move(list));
    return D3D_OK;
}

HRESULT RecordingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    return Bind("SetVertexDeclaration", mState.mpDeclaration, declaration);
}

// Parses the tokens, checks the version, claims a creation and lets the backend compile before the
// shader object is made. A failure at any step thus leaves no object to clean up.
template <class Shader, class Out>
HRESULT RecordingDevice::CreateShader(CountedMethod call, const DWORD* function, size_t byteLimit, Out** out)
{
    constexpr bool pixel = std::is_same_v<Shader, RecPixelShader>;
    Count(call);
    // Cleared before the checks, so a refused call leaves null. Create, used for the other
    // resources, leaves the pointer untouched instead.
    if (out)
        *out = nullptr;
    if (!function || !out)
        return D3DERR_INVALIDCALL;
    ShaderTokenInfo info;
    if (!ParseShaderTokens(pixel ? ShaderKind::ePixel : ShaderKind::eVertex, function, byteLimit, info))
        return D3DERR_INVALIDCALL;
    D3DCAPS9 caps;
    FillCaps(mSettings.mProfile, caps);
    const DWORD supported = pixel ? caps.PixelShaderVersion : caps.VertexShaderVersion;
    // The low 16 bits of a caps version hold major and minor. A 3.0 shader gives 0x300, which
    // exceeds the 0x200 of a profile limited to 2.0 and is refused.
    if (((info.mMajor << 8) | info.mMinor) > (supported & 0xFFFF))
        return D3DERR_INVALIDCALL;
    // Comes after parsing and the version check, so a bad shader does not use up a creation. The
    // error code differs from the one Create returns.
    if (!AllowCreation())
        return E_OUTOFMEMORY;
    uint32_t handle = 0;
    if (!OnShaderCreated(pixel, info.mSource, handle))
        return D3DERR_INVALIDCALL;
    // The tokens are copied, so the caller may free its memory as soon as the call returns.
    auto* shader = new Shader(this, std::vector<DWORD>(function, function + info.mTokenCount), info.mSource);
    // Set before the shader is given out, since its destructor passes this handle to
    // ShaderDestroyed.
    shader->mBackendHandle = handle;
    *out = shader;
    return D3D_OK;
}

// The original walks the stream to its end token with no bound; ours bounds the walk at
// 1 MB so a stream without an end cannot lead past what a shader can be.
constexpr size_t kUnboundedShaderLimit = 1u << 20;

// The Direct3D call carries no length, so the fixed limit of 1,048,576 bytes, or 262,144 tokens,
// is used for the walk.
HRESULT RecordingDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader)
{
    return CreateVertexShaderBounded(function, kUnboundedShaderLimit, shader);
}

HRESULT RecordingDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader)
{
    return CreatePixelShaderBounded(function, kUnboundedShaderLimit, shader);
}

HRESULT RecordingDevice::CreateVertexShaderBounded(const DWORD* function, size_t byteLimit,
                                                   IDirect3DVertexShader9** shader)
{
    // Counted under the name of the plain call, so both ways of creating a vertex shader share one
    // counter.
    return CreateShader<RecVertexShader>("CreateVertexShader", function, byteLimit, shader);
}

HRESULT RecordingDevice::CreatePixelShaderBounded(const DWORD* function, size_t byteLimit, IDirect3DPixelShader9** shader)
{
    return CreateShader<RecPixelShader>("CreatePixelShader", function, byteLimit, shader);
}

HRESULT RecordingDevice::SetVertexShader(IDirect3DVertexShader9* shader)
{
    return Bind("SetVertexShader", mState.mpVertexShader, shader);
}

HRESULT RecordingDevice::SetPixelShader(IDirect3DPixelShader9* shader)
{
    return Bind("SetPixelShader", mState.mpPixelShader, shader);
}

HRESULT RecordingDevice::SetConstants(CountedMethod call, float* bank, UINT registers, UINT start, const float* data,
                                      UINT count)
{
    Count(call);
    // Written as a subtraction because start + count could wrap. With 256 registers, start 250 and
    // count 10, the 10 exceeds the 6 left and the call is refused without a partial copy.
    if (!data || start > registers || count > registers - start)
        return D3DERR_INVALIDCALL;
    // A register is four floats, so start 5 begins at float 20 of the bank.
    std::memcpy(bank + start * 4, data, count * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT RecordingDevice::SetVertexShaderConstantF(UINT start, const float* data, UINT count)
{
    return SetConstants("SetVertexShaderConstantF", mState.mVertexConstants, 256, start, data, count);
}

HRESULT RecordingDevice::SetPixelShaderConstantF(UINT start, const float* data, UINT count)
{
    // The pixel bank has 224 registers against 256 for vertex shaders, so a range accepted by one
    // call may be refused by the other.
    return SetConstants("SetPixelShaderConstantF", mState.mPixelConstants, 224, start, data, count);
}

HRESULT RecordingDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    Count("SetStreamSource");
    if (stream >= 16)
        return D3DERR_INVALIDCALL;
    // Offset and stride are stored even when the buffer is null. The frequency has its own setter
    // and is not touched here.
    mState.mStreams[stream].mOffset = offset;
    mState.mStreams[stream].mStride = stride;
    Assign(mState.mStreams[stream].mpBuffer, buffer);
    return D3D_OK;
}

HRESULT RecordingDevice::SetStreamSourceFreq(UINT stream, UINT setting)
{
    Count("SetStreamSourceFreq");
    if (stream >= 16)
        return D3DERR_INVALIDCALL;
    // The setting is stored as passed in, with no decoding of its bits.
    mState.mStreams[stream].mFrequency = setting;
    return D3D_OK;
}

HRESULT RecordingDevice::SetIndices(IDirect3DIndexBuffer9* indices)
{
    return Bind("SetIndices", mState.mpIndices, indices);
}

// The shared end of the draw calls. Refused draws are counted but not logged, so the counter can
// exceed the log. The start is a vertex number for plain draws and an index position for indexed
// ones.
HRESULT RecordingDevice::Draw(CountedMethod call, bool valid, DrawSource source, D3DPRIMITIVETYPE type,
                              UINT primitiveCount, UINT start, int32_t baseVertex)
{
    Count(call);
    if (!mState.mbInScene || !valid)
        return D3DERR_INVALIDCALL;
    if (mSettings.mbKeepLogs)
        LogDraw(call.mpName, type, primitiveCount, start, baseVertex);
    // Draws from user memory stop here: they are counted and logged, but OnDraw has no parameter
    // for their data.
    if (source != DrawSource::eUserMemory)
        OnDraw(type, start, primitiveCount, source == DrawSource::eIndexed, baseVertex);
    return D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    return Draw("DrawPrimitive", true, DrawSource::eStreams, type, primitiveCount, startVertex, 0);
}

HRESULT RecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, UINT, UINT, UINT startIndex,
                                              UINT primitiveCount)
{
    // An indexed draw needs a bound index buffer. The vertex range the caller passes is ignored,
    // so it is neither checked nor logged.
    return Draw("DrawIndexedPrimitive", mState.mpIndices != nullptr, DrawSource::eIndexed, type, primitiveCount,
                startIndex, baseVertex);
}

HRESULT RecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT)
{
    // The data pointer is tested for null but not read or kept, so the caller's memory need not
    // outlive the call.
    return Draw("DrawPrimitiveUP", data != nullptr, DrawSource::eUserMemory, type, primitiveCount, 0, 0);
}

void RecordingDevice::LogDraw(const char* call, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT start, int32_t baseVertex)
{
    mDrawLog.push_back(MakeDrawRecord(call, type, primitiveCount, start, baseVertex));
}

// Takes the bindings as they stand at this draw, since later calls overwrite them. Textures are
// copied for the pixel samplers alone, which are the first kPixelSamplerCount slots.
DrawRecord RecordingDevice::MakeDrawRecord(const char* call, D3DPRIMITIVETYPE type, UINT primitiveCount, UINT start,
                                           int32_t baseVertex) const
{
    DrawRecord record;
    record.mCall = call;
    record.mType = type;
    record.mPrimitiveCount = primitiveCount;
    record.mStart = start;
    record.mBaseVertex = baseVertex;
    record.mpVertexShader = mState.mpVertexShader;
    record.mpPixelShader = mState.mpPixelShader;
    record.mpTarget0 = mState.mTargets[0];
    std::copy_n(mState.mTargets, 4, record.mpTargets);
    record.mpDepth = mState.mpDepth;
    record.mViewport = mState.mViewport;
    std::copy_n(mState.mTextures, kPixelSamplerCount, record.mpTextures);
    return record;
}

RecordingDevice* AsRecordingDevice(IDirect3DDevice9* device)
{
    // Gives null for a null pointer and for a device of another class, so callers must test the
    // result.
    return dynamic_cast<RecordingDevice*>(device);
}

namespace
{
template <class Out>
HRESULT CreateShaderBounded(IDirect3DDevice9* device, const void* data, size_t bytes, Out** out)
{
    RecordingDevice* recording = AsRecordingDevice(device);
    if (!recording)
        return D3DERR_INVALIDCALL;
    const auto* words = static_cast<const DWORD*>(data);
    // Resolved at compile time: out has one concrete type, and with an ordinary if the branch for
    // the other shader kind would not compile.
    if constexpr (std::is_same_v<Out, IDirect3DPixelShader9>)
        return recording->CreatePixelShaderBounded(words, bytes, out);
    else
        return recording->CreateVertexShaderBounded(words, bytes, out);
}
} // namespace

// Lets code that knows the size of its shader data pass it as the limit for the token walk, in
// place of the fixed 1 MB. A device of another class is answered with D3DERR_INVALIDCALL.
HRESULT CreateVertexShaderBounded(IDirect3DDevice9* device, const void* data, size_t bytes, IDirect3DVertexShader9** out)
{
    return CreateShaderBounded(device, data, bytes, out);
}

HRESULT CreatePixelShaderBounded(IDirect3DDevice9* device, const void* data, size_t bytes, IDirect3DPixelShader9** out)
{
    return CreateShaderBounded(device, data, bytes, out);
}

} // namespace Host::Gfx
