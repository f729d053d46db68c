/*
 * Owns the Direct3D 9 device and the state around it: creation and reset, presenting, window modes
 * and sizes, capability and format tables, target and viewport binding, GPU classes and render
 * preferences. Changes of mode or size store their value and raise a reset flag; ResetIfNeeded
 * later runs CreateDevice, which both makes and resets the device. Present feeds the same flag
 * when a lost device can be recovered. The binding calls keep a record of what is bound, so an
 * unchanged viewport is not sent again and pushed targets can be restored. The state sits in one
 * unlocked record, except for the back buffer and game viewport sizes, which two threads share
 * through a counted reading.
 */
#include "render/device/RenderDevice.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "Host/gfx/GLDevice.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/window/SdlWindowBackend.h"
#include "core/Console.h"
#include "core/JobScheduler.h"
#include "meta/DCArray.h"
#include "platform/GameWindow_PC.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/RenderDeviceTargetStackEntry.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderResourceTypes.h"
#include "render/device/RenderThread.h"
#include "render/device/ScreenShots.h"
#include "render/device/R3RenderResource.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Camera.h"
#include "scene/Scene.h"

using namespace Host::Gfx;

namespace
{
// The initial values double as the clean state that ResetForTests assigns. Each member must allow
// constant initialisation, because sStateStorage is constinit; one with a run-time constructor
// would not build.
struct DeviceState
{
    IDirect3D9* mpDirect3D = nullptr;
    IDirect3DDevice9* mpDevice = nullptr;
    WindowHandle mDeviceWindow = nullptr;
    D3DCAPS9 mCaps{};
    uint32_t mCapabilityFlags = 0;
    // Indexed by TextureSurfaceFormat. D3DFMT_UNKNOWN marks a format the device cannot take.
    D3DFORMAT mSurfaceFormats[128] = {};
    // Indexed by engine vertex type, giving the type to use in its place. Entry 1 is nonzero once
    // FillVertexComponents has run, which GetSupportedVertexFormat uses as the sign that a device
    // was seen.
    int32_t mVertexComponents[12] = {};
    D3DTEXTUREADDRESS mAddressModes[3] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP};
    D3DFORMAT mShadowDepthFormats[2] = {D3DFMT_UNKNOWN, D3DFMT_UNKNOWN};
    D3DFORMAT mDepthOnlyColorFormat = D3DFMT_A8R8G8B8;
    bool mbWindowed = false;
    Vector2 mWindowSize{800.0f, 450.0f};
    Vector2 mFullscreenSize{1024.0f, 768.0f};
    // The ratio a script asks for, 16:9 until one asks.
    float mForcedAspect = 16.0f / 9.0f;
    // The ratio the last SetBackBufferSize worked with. SetGameAspectRatio compares against it,
    // not against the last request, to decide on a reset.
    float mAppliedAspect = 16.0f / 9.0f;
    bool mbLetterbox = false;
    // A request, not an error: mode, size and letterbox changes raise it as well as a lost device,
    // and CreateDevice lowers it when it succeeds.
    bool mbResetNeeded = false;
    // False after a lost device or a failed reset. While it is false, Present only asks whether
    // the device can be reset.
    bool mbUsable = true;
    bool mbReady = false;
    bool mbInScene = false;
    int32_t mPresentCount = 0;
    float mGamma = 0.5f;
    Color mBackground{0.0f, 0.0f, 0.0f, 1.0f};
    bool mbAntiAliasing = false;
    int32_t mAntiAliasingType = 0;
    int32_t mBrushQuality = 0;
    bool mbDeviceKeysBound = false;
    // Device-side binding.
    RenderViewport mViewport;
    // False makes the next SetViewport reach the device even if the values match the record.
    bool mbViewportValid = false;
    // Raised only by BindBackBufferAndClear; any SetRenderTargets that gets past its checks lowers
    // it, even one that changes only the depth.
    bool mbBackBufferBound = false;
    // The binding is the back buffer's (a pop back to it binds the back buffer again).
    bool mbBindingIsBackBuffer = false;
    int32_t mTargetSize[2] = {0, 0};
    // What callers asked for, not what the device holds: a colour slot 0 without a target is
    // recorded as empty although a filler surface is bound there.
    R3RenderTargetBinding mBinding;
    std::vector<RenderDeviceTargetStackEntry> mTargetStack;
    // At most one surface per size is added while lookups succeed, each with one reference held by
    // this list.
    std::vector<IDirect3DSurface9*> mDepthOnlySurfaces;
    // The depth-stencil surface the device was made with (one reference held): the back
    // buffer's depth, bound again with the back buffer.
    IDirect3DSurface9* mpDeviceDepth = nullptr;
    int32_t mGpuClass = 0;
    int32_t mGpuVendor = 0;
};

// Made before any code runs (constant initialisation, so no first-use check at each of the many
// calls a frame makes) and never destroyed: it lives to the process end.
union StateStorage
{
    // As a union member the record is not destroyed automatically, so the empty destructor below
    // leaves its vectors alone at exit.
    DeviceState mState;
    constexpr StateStorage() : mState() {}
    ~StateStorage() {}
};
constinit StateStorage sStateStorage;

DeviceState& State()
{
    return sStateStorage.mState;
}

// The back buffer's and game viewport's sizes: set by the main thread during a device reset, read
// by both threads many times a frame (the render thread's overlay step runs every iteration, device
// token or not), so only through Sizes and SetBackBufferSize. A writer holds sSizeLock and keeps
// the count odd while it stores; a reader that finds the count odd or changed reads again under it.
// The stores are releases and the reads acquires: a reader that saw a new size also sees the odd
// count when it looks again.
CriticalSection sSizeLock;
std::atomic<uint32_t> sSizeCount{0};
// In order: back buffer width and height, then game viewport width and height.
std::atomic<int32_t> sSizeWords[4] = {0, 0, 0, 0};

void ReleaseDeviceDepth()
{
    DeviceState& s = State();
    if (s.mpDeviceDepth)
        s.mpDeviceDepth->Release();
    s.mpDeviceDepth = nullptr;
}

void StoreSizes(int32_t width, int32_t height, int32_t gameWidth, int32_t gameHeight)
{
    ScopedCriticalSection lock(sSizeLock);
    // Relaxed is enough here because the lock allows a single writer. With a count of 4, it reads
    // 5 while the words are stored and 6 afterwards; wrapping past the top of 32 bits keeps odd
    // and even in step.
    const uint32_t count = sSizeCount.load(std::memory_order_relaxed);
    sSizeCount.store(count + 1, std::memory_order_relaxed);
    sSizeWords[0].store(width, std::memory_order_release);
    sSizeWords[1].store(height, std::memory_order_release);
    sSizeWords[2].store(gameWidth, std::memory_order_release);
    sSizeWords[3].store(gameHeight, std::memory_order_release);
    sSizeCount.store(count + 2, std::memory_order_release);
}

// One consistent reading of the back buffer and game viewport sizes.
struct Sizes
{
    int32_t mBackBuffer[2];
    int32_t mGameViewport[2];

    Sizes()
    {
        // Taken before the words, so a write that begins during the reading shows up as a changed
        // count.
        const uint32_t before = sSizeCount.load(std::memory_order_acquire);
        Read();
        if ((before & 1u) == 0 && sSizeCount.load(std::memory_order_relaxed) == before)
            return;
        // No writer can be halfway while this lock is held, so a second reading is consistent and
        // the reader need not loop.
        ScopedCriticalSection lock(sSizeLock);
        Read();
    }
    void Read()
    {
        mBackBuffer[0] = sSizeWords[0].load(std::memory_order_acquire);
        mBackBuffer[1] = sSizeWords[1].load(std::memory_order_acquire);
        mGameViewport[0] = sSizeWords[2].load(std::memory_order_acquire);
        mGameViewport[1] = sSizeWords[3].load(std::memory_order_acquire);
    }
    // Half of what the game viewport leaves free, so it sits centred: a back buffer 2560 wide with
    // a game viewport of 1920 gives 320.
    int32_t OriginX() const { return (mBackBuffer[0] - mGameViewport[0]) / 2; }
    int32_t OriginY() const { return (mBackBuffer[1] - mGameViewport[1]) / 2; }
};

RenderDevice::RenderPrefs& Prefs()
{
    static RenderDevice::RenderPrefs sPrefs;
    return sPrefs;
}

PropertySet* UserPrefs()
{
    return GameWindow::GetPreferences();
}

const Symbol& KeyForceSoftwareVP()
{
    static const Symbol sKey("Force software vertex processing");
    return sKey;
}

// False leaves out untouched, so CreateDevice can pass members of the state record directly and
// keep their defaults when there are no preferences or no such key.
template <class T>
bool ReadPref(const Symbol& key, T& out)
{
    PropertySet* prefs = UserPrefs();
    if (!prefs)
        return false;
    // A key of another type answers null: the current value stays.
    T* value = prefs->GetKeyValuePointer<T>(key, true);
    if (!value)
        return false;
    out = *value;
    return true;
}

// A key callback that ignores values of another type than its function takes.
template <class T, class Arg>
class TypedKeyCallback final : public FunctionImpl<void (*)(Arg)>
{
public:
    explicit TypedKeyCallback(void (*fn)(Arg)) : FunctionImpl<void (*)(Arg)>(fn) {}
    void Call(void* value, MetaClassDescription* description) override
    {
        // Only a description that is known and different stops the call. A null one cannot be
        // compared and goes through.
        if (description && description != GetMetaClassDescription<T>())
            return;
        FunctionImpl<void (*)(Arg)>::Call(value, description);
    }
    using FunctionImpl<void (*)(Arg)>::Call;
};

template <class Arg>
class TypedMethodCallback final : public MethodOptimizedImpl<RenderDevice::RenderPrefs, void (RenderDevice::RenderPrefs::*)(Arg)>
{
public:
    using Base = MethodOptimizedImpl<RenderDevice::RenderPrefs, void (RenderDevice::RenderPrefs::*)(Arg)>;
    using Base::Base;
    void Call(void* value, MetaClassDescription* description) override
    {
        // Reference and const are stripped first because descriptions exist for the bare type:
        // const Color& is compared as Color.
        if (description && description != GetMetaClassDescription<std::remove_cv_t<std::remove_reference_t<Arg>>>())
            return;
        Base::Call(value, description);
    }
    using Base::Call;
};

// Extended styles the window layer has no name for.
constexpr uint32_t kExAppWindow = 0x00040000;
constexpr uint32_t kExWindowEdge = 0x00000100;

// May be null, for instance in tools without a window; callers test it.
GameWindow_PC* Window()
{
    return static_cast<GameWindow_PC*>(GameWindow::Get());
}

void OnAntiAliasing(bool on)
{
    State().mbAntiAliasing = on;
}
void OnAntiAliasingType(int32_t type)
{
    State().mAntiAliasingType = type;
}
void OnBrushQuality(int32_t quality)
{
    State().mBrushQuality = quality;
}
void OnBackgroundColor(const Color& color)
{
    // Alpha is not taken from the preference, so the background keeps the 1 it started with.
    State().mBackground.r = color.r;
    State().mBackground.g = color.g;
    State().mBackground.b = color.b;
}
void OnTextureQuality(int32_t quality)
{
    RenderDevice::SetTextureMipSkip(quality);
}
void OnWindowed(bool windowed)
{
    RenderDevice::SetWindowed(windowed);
}
void OnFullscreenSize(const Vector2& size)
{
    RenderDevice::SetFullscreenSize(size);
}

// Finds a key by its text, adding it on first use. Only the pointer to the text is stored, so it
// must last for the run, as a literal does. The returned reference points into the vector and may
// dangle once another key is added, so use it at once.
const Symbol& Key(const char* text)
{
    // The few keys of the device; each Symbol is made once.
    static std::vector<std::pair<const char*, Symbol>>* sKeys = new std::vector<std::pair<const char*, Symbol>>();
    for (auto& entry : *sKeys)
        if (std::strcmp(entry.first, text) == 0)
            return entry.second;
    sKeys->emplace_back(text, Symbol(text));
    return sKeys->back().second;
}

// The position of a name is its case number in MakeDeviceCallback, and BindDeviceKeys treats the
// first five and the last two differently. Keep all three in step when adding a key.
const char* const kDeviceKeys[7] = {"FX anti-aliasing", "FX anti-aliasing Type", "FX Brush Quality", "Background Color",
                                    "Texture Quality",  "Windowed",              "Fullscreen Size"};

FunctionBase* MakeDeviceCallback(int i)
{
    switch (i)
    {
    case 0:
        return new TypedKeyCallback<bool, bool>(&OnAntiAliasing);
    case 1:
        return new TypedKeyCallback<int32_t, int32_t>(&OnAntiAliasingType);
    case 2:
        return new TypedKeyCallback<int32_t, int32_t>(&OnBrushQuality);
    case 3:
        return new TypedKeyCallback<Color, const Color&>(&OnBackgroundColor);
    case 4:
        return new TypedKeyCallback<int32_t, int32_t>(&OnTextureQuality);
    case 5:
        return new TypedKeyCallback<bool, bool>(&OnWindowed);
    default:
        return new TypedKeyCallback<Vector2, const Vector2&>(&OnFullscreenSize);
    }
}

void UnbindDeviceKeys(PropertySet* prefs)
{
    if (!prefs)
        return;
    for (int i = 0; i < 7; ++i)
    {
        // A new callback to the same function serves as the pattern to match. It is not the
        // registered object, so it is deleted here after the removal.
        FunctionBase* probe = MakeDeviceCallback(i);
        prefs->RemoveKeyCallback(Key(kDeviceKeys[i]), probe);
        delete probe;
    }
}

void BindDeviceKeys()
{
    PropertySet* prefs = UserPrefs();
    if (!prefs)
        return;
    // Removing first keeps a repeated call from registering the same callbacks twice.
    UnbindDeviceKeys(prefs);
    // The copying callbacks run at once; the two that change the device only on later changes.
    for (int i = 0; i < 5; ++i)
        prefs->AddKeyCallback(Key(kDeviceKeys[i]), MakeDeviceCallback(i));
    prefs->CallAllCallbacks(nullptr);
    for (int i = 5; i < 7; ++i)
        prefs->AddKeyCallback(Key(kDeviceKeys[i]), MakeDeviceCallback(i));
    State().mbDeviceKeysBound = true;
}

bool Accepted(IDirect3D9* d3d, const D3DDISPLAYMODE& mode, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    // Asks about adapter 0 with the hardware device type, for use alongside the current display
    // format.
    return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, usage, type, format));
}

// Runs when a device is made, not when it is reset, so flags are only added and the tables stay as
// they are through resets. The device's caps must be in mCaps first.
void ProbeCapabilities(IDirect3D9* d3d, const D3DDISPLAYMODE& mode)
{
    DeviceState& s = State();
    const D3DCAPS9& caps = s.mCaps;
    const bool d16 = Accepted(d3d, mode, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16);
    const bool d24 = Accepted(d3d, mode, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24X8);
    const bool df16 = Accepted(d3d, mode, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_DF16);
    const bool df24 = Accepted(d3d, mode, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_DF24);
    const bool intz = Accepted(d3d, mode, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_INTZ);
    // The NULL format is a driver extension that gives a colour target without colour memory. It
    // counts only if the driver also accepts it together with both depth formats used for shadow
    // maps.
    const bool nullTarget = Accepted(d3d, mode, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_NULL) &&
                            SUCCEEDED(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, mode.Format, D3DFMT_NULL, D3DFMT_D16)) &&
                            SUCCEEDED(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, mode.Format, D3DFMT_NULL, D3DFMT_D24X8));
    const bool nvdb = Accepted(d3d, mode, 0, D3DRTYPE_SURFACE, D3DFMT_NVDB);
    const bool ati1 = Accepted(d3d, mode, 0, D3DRTYPE_TEXTURE, D3DFMT_ATI1);
    const bool ati2 = Accepted(d3d, mode, 0, D3DRTYPE_TEXTURE, D3DFMT_ATI2);
    const bool r16f = Accepted(d3d, mode, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R16F);
    const bool g16r16f = Accepted(d3d, mode, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_G16R16F);
    uint32_t& f = s.mCapabilityFlags;
    // Both depths are required, since the format table offers a 16-bit and a 24-bit shadow format
    // under one flag.
    if (d16 && d24)
    {
        f |= 1u << RenderDevice::eCap_HardwareShadowMaps;
        s.mShadowDepthFormats[0] = D3DFMT_D16;
        s.mShadowDepthFormats[1] = D3DFMT_D24X8;
    }
    // Readable depth comes either from the DF16 and DF24 pair or from INTZ alone.
    if ((df16 && df24) || intz)
        f |= 1u << RenderDevice::eCap_ReadableDepth;
    if (intz)
        f |= 1u << RenderDevice::eCap_IntzDepth;
    if (nullTarget)
        f |= 1u << RenderDevice::eCap_DepthOnlyNullTarget;
    // Direct3D 9 wants a colour target next to every depth surface; without NULL an ordinary ARGB8
    // surface has to fill that place.
    s.mDepthOnlyColorFormat = nullTarget ? D3DFMT_NULL : D3DFMT_A8R8G8B8;
    if (nvdb)
        f |= 1u << RenderDevice::eCap_DepthBounds;
    // The upper half of a version word only marks vertex or pixel shader. Masking leaves major and
    // minor: 0xFFFE0300 becomes 0x300, shader model 3.0.
    const uint32_t psVersion = caps.PixelShaderVersion & 0xFFFF;
    const uint32_t vsVersion = caps.VertexShaderVersion & 0xFFFF;
    if ((f & 3u) && ((caps.PS20Caps.Caps & D3DPS20CAPS_GRADIENTINSTRUCTIONS) || psVersion >= 0x300))
        f |= 1u << RenderDevice::eCap_ShaderDepthCompare;
    if (vsVersion >= 0x300 && psVersion >= 0x300 && caps.NumSimultaneousRTs >= 4)
        f |= 1u << RenderDevice::eCap_ShaderModel3FourTargets;
    // Set for every device, whatever the queries above answered.
    f |= (1u << 7) | (1u << 11) | (1u << 18) | (1u << 19);
    if (vsVersion >= 0x300)
        f |= 1u << RenderDevice::eCap_VertexShader3;
    // Tests the bit set just before, so this must stay after it. All three formats have to be
    // readable in a vertex shader, not just one.
    if ((f & (1u << RenderDevice::eCap_VertexShader3)) &&
        Accepted(d3d, mode, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8) &&
        Accepted(d3d, mode, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F) &&
        Accepted(d3d, mode, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F))
        f |= 1u << RenderDevice::eCap_VertexTextureFetch;
    if (caps.NumSimultaneousRTs >= 4)
        f |= 1u << RenderDevice::eCap_FourTargets;
    if ((f & (1u << RenderDevice::eCap_FourTargets)) && (caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS))
        f |= 1u << RenderDevice::eCap_IndependentTargetDepths;

    D3DFORMAT* t = s.mSurfaceFormats;
    // Entries that get no value below stay unknown, which callers of GetDeviceFormat see as
    // unsupported.
    std::fill(t, t + 128, D3DFMT_UNKNOWN);
    t[eSurface_ARGB8] = D3DFMT_A8R8G8B8;
    t[eSurface_ARGB16] = t[eSurface_RGBA16] = D3DFMT_A16B16G16R16;
    t[eSurface_RGB565] = D3DFMT_R5G6B5;
    t[eSurface_ARGB1555] = D3DFMT_A1R5G5B5;
    t[eSurface_ARGB4] = D3DFMT_A4R4G4B4;
    t[eSurface_ARGB2101010] = D3DFMT_A2R10G10B10;
    t[eSurface_R16] = t[eSurface_L16] = D3DFMT_L16;
    t[eSurface_RG16] = D3DFMT_G16R16;
    t[eSurface_A8] = D3DFMT_A8;
    t[eSurface_L8] = D3DFMT_L8;
    t[eSurface_AL8] = D3DFMT_A8L8;
    // Without half floats the full float format with the same number of channels takes over, at
    // twice the memory per texel.
    t[eSurface_R16F] = r16f ? D3DFMT_R16F : D3DFMT_R32F;
    t[eSurface_RG16F] = g16r16f ? D3DFMT_G16R16F : D3DFMT_G32R32F;
    t[eSurface_RGBA16F] = D3DFMT_A16B16G16R16F;
    t[eSurface_R32F] = D3DFMT_R32F;
    t[eSurface_RG32F] = D3DFMT_G32R32F;
    t[eSurface_RGBA32F] = D3DFMT_A32B32G32R32F;
    const bool shadowMaps = (f & 1u) != 0;
    t[eSurface_DepthPCF16] = shadowMaps ? D3DFMT_D16 : D3DFMT_UNKNOWN;
    t[eSurface_DepthPCF24] = shadowMaps ? D3DFMT_D24X8 : D3DFMT_UNKNOWN;
    // The DF pair wins over INTZ when both exist. With neither, the two entries keep the unknown
    // value from the fill.
    if (df16 && df24)
    {
        t[eSurface_Depth16] = D3DFMT_DF16;
        t[eSurface_Depth24] = D3DFMT_DF24;
    }
    else if (intz)
        t[eSurface_Depth16] = t[eSurface_Depth24] = D3DFMT_INTZ;
    t[eSurface_DepthStencil32] = intz ? D3DFMT_INTZ : D3DFMT_UNKNOWN;
    t[eSurface_DXT1] = D3DFMT_DXT1;
    t[eSurface_DXT3] = D3DFMT_DXT3;
    t[eSurface_DXT5] = D3DFMT_DXT5;
    // A missing ATI1 is replaced by DXT5, whereas a missing ATI2 has no replacement and reads as
    // unsupported.
    t[eSurface_DXT5A] = ati1 ? D3DFMT_ATI1 : D3DFMT_DXT5;
    t[eSurface_DXN] = ati2 ? D3DFMT_ATI2 : D3DFMT_UNKNOWN;
}

// Fills the table from the device's DeclTypes bits. Entry 1 is the type used when the device
// cannot read the wanted one; an entry equal to its own index means the data can stay as stored.
void FillVertexComponents()
{
    DeviceState& s = State();
    const DWORD d = s.mCaps.DeclTypes;
    int32_t* v = s.mVertexComponents;
    v[0] = 0;
    v[9] = 9;
    v[1] = v[6] = v[7] = v[10] = 1;
    // The two- and four-value forms must both be readable, because the table has no way to tell
    // them apart by count.
    const bool shortN = (d & D3DDTCAPS_SHORT2N) && (d & D3DDTCAPS_SHORT4N);
    v[2] = v[4] = shortN ? 4 : 1;
    const bool ushortN = (d & D3DDTCAPS_USHORT2N) && (d & D3DDTCAPS_USHORT4N);
    v[3] = v[5] = ushortN ? 5 : 1;
    // Has to follow the assignment above, which it overrides: a device with both USHORTN types and
    // UBYTE4N ends with 3 in entry 3 and 5 in entry 5.
    if (d & D3DDTCAPS_UBYTE4N)
        v[3] = 3;
    v[8] = (d & D3DDTCAPS_UBYTE4) ? 8 : 1;
    v[11] = ((d & D3DDTCAPS_FLOAT16_2) && (d & D3DDTCAPS_FLOAT16_4)) ? 11 : 1;
}

// Both the vertex and the pixel side must reach 2.0; CreateDevice turns down a device that does
// not.
bool ShaderModel2(const D3DCAPS9& caps)
{
    return (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200;
}

void WriteSizePrefs()
{
    PropertySet* prefs = UserPrefs();
    if (!prefs)
        return;
    prefs->SetKeyValue(WindowSettingKeys::WindowSize(), State().mWindowSize);
    prefs->SetKeyValue(WindowSettingKeys::FullscreenSize(), State().mFullscreenSize);
}

// The device holds a reference to every object bound to it, and every object holds the device:
// whatever is still bound at the last release would keep the device and itself alive for ever.
void UnbindEverything(IDirect3DDevice9* device)
{
    // Target 0 cannot be set to null in Direct3D 9, so the back buffer goes there to push out
    // whatever texture was bound. GetBackBuffer adds a reference, which is given back at once.
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back)
    {
        device->SetRenderTarget(0, back);
        back->Release();
    }
    for (DWORD target = 1; target < 4; ++target)
        device->SetRenderTarget(target, nullptr);
    device->SetDepthStencilSurface(nullptr);
    for (DWORD sampler = 0; sampler < kPixelSamplerCount; ++sampler)
        device->SetTexture(sampler, nullptr);
    for (DWORD sampler = 0; sampler < kVertexSamplerCount; ++sampler)
        device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + sampler, nullptr);
    for (UINT stream = 0; stream < 16; ++stream)
        device->SetStreamSource(stream, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
}
} // namespace

// Gives the colour in A, R, G, B order from the highest byte. Fractions are cut off, so (1, 0.5,
// 0, 1) becomes 0xFFFF7F00. Values beyond 1 wrap instead of clamping: 2.0 scales to 510 and keeps
// the low byte, 254.
uint32_t PackClearColor(const float c[4])
{
    // A product outside the integer range (or NaN) gives 0, as the processor's conversion does; the
    // conversion itself would be undefined.
    auto channel = [](float value) {
        const float scaled = value * 255.0f;
        if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
            return 0u;
        return static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFu;
    };
    return (channel(c[3]) << 24) | (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
}

RenderDevice::RenderPrefs& RenderDevice::GetRenderPrefs()
{
    return Prefs();
}

// ---------------------------------------------------------------- creation

IDirect3D9Ex* RenderDevice::CreateDirect3D()
{
    // The device layer is linked in: there is no library to load, only the entry point to ask.
    IDirect3D9Ex* ex = nullptr;
    if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex)))
        return nullptr;
    return ex;
}

// Makes the device, or resets the one that exists, from the stored sizes and mode. A null window
// keeps the one given earlier. mbReady is lowered at the start and raised only near the end, so
// each early return leaves the device marked as not ready.
bool RenderDevice::CreateDevice(WindowHandle window)
{
    DeviceState& s = State();
    s.mbReady = false;
    bool forceSoftware = false;
    ReadPref(WindowSettingKeys::WindowSize(), s.mWindowSize);
    ReadPref(WindowSettingKeys::FullscreenSize(), s.mFullscreenSize);
    ReadPref(KeyForceSoftwareVP(), forceSoftware);
    ReadPref(WindowSettingKeys::Windowed(), s.mbWindowed);
    if (window)
        s.mDeviceWindow = window;
    // A display that goes away takes the device's window and context with it.
    Host::SdlWindowBackend::SetDisplayLossListener(&Host::Gfx::MarkDisplayGone);

    if (!s.mpDirect3D)
    {
        // The status is nonzero when a profiling tool is attached; the plain interface is used
        // then.
        if (D3DPERF_GetStatus() == 0)
            if (IDirect3D9Ex* ex = CreateDirect3D())
            {
                s.mpDirect3D = ex;
                // This bit also records the real type of the interface. The casts to the Ex
                // interfaces, here and in Present, are valid only because it is set together with
                // the pointer.
                s.mCapabilityFlags |= 1u << eCap_Ex;
            }
        if (!s.mpDirect3D)
            s.mpDirect3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!s.mpDirect3D)
            return false;
    }
    IDirect3D9* d3d = s.mpDirect3D;

    // A fullscreen size the adapter does not list is replaced by the nearest listed one. If there
    // are preferences, the window size also returns to 800 by 450 and both are written back.
    if (!s.mbWindowed && !IsDisplayModeAvailable(static_cast<int32_t>(s.mFullscreenSize.x), static_cast<int32_t>(s.mFullscreenSize.y)))
    {
        FindNearestResolution(s.mFullscreenSize.x, s.mFullscreenSize.y);
        if (UserPrefs())
        {
            s.mWindowSize = Vector2(800.0f, 450.0f);
            WriteSizePrefs();
        }
    }

    D3DDISPLAYMODE mode;
    if (FAILED(d3d->GetAdapterDisplayMode(0, &mode)))
    {
        d3d->Release();
        s.mpDirect3D = nullptr;
        return false;
    }

    // Nothing bound before survives a reset, so the record must not claim otherwise.
    ForgetBinding();

    const Vector2 size = s.mbWindowed ? s.mWindowSize : s.mFullscreenSize;
    // Must come before the present parameters, which read the sizes back; the game viewport inside
    // the back buffer is worked out here too.
    SetBackBufferSize(static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    const Sizes sizes;
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = static_cast<UINT>(sizes.mBackBuffer[0]);
    p.BackBufferHeight = static_cast<UINT>(sizes.mBackBuffer[1]);
    // A 32-bit desktop, with or without alpha, gives X8R8G8B8; any other desktop format, such as
    // R5G6B5, is used as it is.
    p.BackBufferFormat = (mode.Format == D3DFMT_A8R8G8B8 || mode.Format == D3DFMT_X8R8G8B8) ? D3DFMT_X8R8G8B8 : mode.Format;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.hDeviceWindow = s.mDeviceWindow;
    p.Windowed = s.mbWindowed ? 1 : 0;
    // The device makes this depth surface itself. It is fetched near the end of the function and
    // kept for later back buffer binds.
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    // A window too presents once per display refresh: presenting at once would draw frames
    // nobody sees, a processor core busy for nothing.
    p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    // Handed over only for fullscreen; the Ex calls require null for a window.
    D3DDISPLAYMODEEX fullscreenMode;
    fullscreenMode.Width = p.BackBufferWidth;
    fullscreenMode.Height = p.BackBufferHeight;
    fullscreenMode.Format = p.BackBufferFormat;
    fullscreenMode.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    const bool ex = (s.mCapabilityFlags & (1u << eCap_Ex)) != 0;

    if (s.mpDevice)
    {
        // A reset: the render thread stops, device objects of the default pool go, the device
        // is reset, the objects come back and the thread starts again.
        s.mbResetNeeded = false;
        RenderThread::SubmitResourceFlush();
        RenderThread::Shutdown();
        if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
            manager->OnDeviceLost();
        // Our own default-pool surfaces go too: a plain device refuses to reset while they live.
        ReleaseDepthOnlyColorSurfaces();
        ReleaseDeviceDepth();
        HRESULT hr;
        if (ex)
            hr = static_cast<IDirect3DDevice9Ex*>(s.mpDevice)->ResetEx(&p, s.mbWindowed ? nullptr : &fullscreenMode);
        else
            hr = s.mpDevice->Reset(&p);
        // Runs whatever the reset returned, as does the thread creation below, so a failed reset
        // still leaves a running render thread for the next attempt.
        if (R3RenderResourceManager* manager = R3RenderResourceManager::Get())
            manager->OnDeviceReset();
        RenderThread::Create();
        if (FAILED(hr))
        {
            // A failed Reset leaves the device unusable: no drawing until a later reset works.
            ConsolePrintf("RenderDevice: device reset failed (0x%08X); retrying next frame\n", static_cast<uint32_t>(hr));
            s.mbUsable = false;
            s.mbResetNeeded = true;
            return false;
        }
        s.mbUsable = true;
    }
    else
    {
        IDirect3DDevice9* device = nullptr;
        if (!forceSoftware)
        {
            // MULTITHREADED makes the runtime serialise calls, since more than one thread uses the
            // device. FPU_PRESERVE keeps it from changing the floating-point precision of the
            // calling thread.
            const DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED |
                                D3DCREATE_FPU_PRESERVE;
            HRESULT hr;
            if (ex)
            {
                IDirect3DDevice9Ex* made = nullptr;
                hr = static_cast<IDirect3D9Ex*>(d3d)->CreateDeviceEx(0, D3DDEVTYPE_HAL, s.mDeviceWindow, flags, &p,
                                                                     s.mbWindowed ? nullptr : &fullscreenMode, &made);
                device = made;
            }
            else
                hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, s.mDeviceWindow, flags, &p, &device);
            if (SUCCEEDED(hr) && device)
            {
                device->GetDeviceCaps(&s.mCaps);
                // A hardware device below shader model 2 is dropped, and the software path below
                // gets its turn.
                if (!ShaderModel2(s.mCaps))
                {
                    device->Release();
                    device = nullptr;
                }
            }
            else
                device = nullptr;
        }
        if (!device)
        {
            const DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;
            HRESULT hr;
            if (ex)
            {
                IDirect3DDevice9Ex* made = nullptr;
                hr = static_cast<IDirect3D9Ex*>(d3d)->CreateDeviceEx(0, D3DDEVTYPE_HAL, s.mDeviceWindow, flags, &p,
                                                                     s.mbWindowed ? nullptr : &fullscreenMode, &made);
                device = made;
            }
            else
                hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, s.mDeviceWindow, flags, &p, &device);
            // Failing here leaves mpDirect3D in place, so a later call starts from it instead of
            // creating it again.
            if (FAILED(hr) || !device)
                return false;
            d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &s.mCaps);
            if (!ShaderModel2(s.mCaps))
            {
                device->Release();
                return false;
            }
        }
        s.mpDevice = device;
        // Needs mCaps, which both creation paths have filled by now.
        ProbeCapabilities(d3d, mode);
    }

    IDirect3DDevice9* device = s.mpDevice;
    // Everything from here on applies to a new and a reset device alike, because a reset puts
    // render and sampler states back to their defaults.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    // The scissor test stays on, which is why SetViewport moves the scissor rectangle together
    // with the viewport.
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
    if (s.mCaps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
        s.mCapabilityFlags |= 1u << eCap_LinearMipFilter;
    if ((s.mCapabilityFlags & (1u << eCap_ShaderModel3FourTargets)) && (s.mCaps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC))
        s.mCapabilityFlags |= 1u << eCap_Anisotropic;
    const bool border = (s.mCaps.TextureAddressCaps & D3DPTADDRESSCAPS_BORDER) != 0;
    if (border)
        s.mCapabilityFlags |= 1u << eCap_BorderAddress;
    s.mAddressModes[0] = D3DTADDRESS_CLAMP;
    s.mAddressModes[1] = D3DTADDRESS_WRAP;
    // Without border addressing the third mode falls back to clamp.
    s.mAddressModes[2] = border ? D3DTADDRESS_BORDER : D3DTADDRESS_CLAMP;
    // The device's own limit is capped at 4: one that offers 16 gets 4, one that offers 2 keeps 2.
    if (s.mCapabilityFlags & (1u << eCap_Anisotropic))
        for (DWORD sampler = 0; sampler < 16; ++sampler)
            device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, std::min<DWORD>(s.mCaps.MaxAnisotropy, 4));
    FillVertexComponents();
    s.mPresentCount = 0;

    if (GameWindow_PC* window = Window())
    {
        if (s.mbWindowed)
        {
            window->GetBackend().SetFullscreen(window->GetWindowId(), false, 0, 0);
            window->GetBackend().SetClientSize(window->GetWindowId(), static_cast<int32_t>(s.mWindowSize.x),
                                               static_cast<int32_t>(s.mWindowSize.y));
        }
    }
    EvictManagedResources();
    if (!s.mbWindowed)
        SetFullscreenStyle();
    if (GameWindow_PC* window = Window())
        window->GetBackend().SetForegroundWindow(window->GetWindowId());
    Camera::MarkAllProjectionsStale();
    s.mbResetNeeded = false;
    s.mbReady = true;
    // BindDeviceKeys raises the flag only when there are preferences, so without them the next
    // call of CreateDevice tries again.
    const bool firstCreation = !s.mbDeviceKeysBound;
    if (firstCreation)
        BindDeviceKeys();
    // Every state the device had is gone: the next draw sends all of it again.
    R3DeviceStateCache::Create()->Invalidate();
    ReleaseDepthOnlyColorSurfaces();
    ReleaseDeviceDepth();
    // Adds a reference that ReleaseDeviceDepth gives back. On failure the back buffer is bound
    // without depth and the clear leaves depth out.
    if (FAILED(device->GetDepthStencilSurface(&s.mpDeviceDepth)))
        s.mpDeviceDepth = nullptr;
    RenderClearRecord clear;
    clear.mColor[3] = 0.0f;
    BindBackBufferAndClear(clear);
    return true;
}

// Carries out a pending reset once the render thread has been flushed, so that thread has no
// queued work left for the device being tested.
void RenderDevice::ResetIfNeeded()
{
    DeviceState& s = State();
    if (!s.mbResetNeeded)
        return;
    RenderThread::Flush();
    if (s.mpDevice)
    {
        const HRESULT level = s.mpDevice->TestCooperativeLevel();
        // D3D_OK counts too: a change of size or mode asks for a reset of a device that is
        // perfectly well.
        if (level == D3D_OK || level == D3DERR_DEVICENOTRESET)
        {
            if (CreateDevice(s.mDeviceWindow))
                return;
            return; // a failed reset keeps reset needed: the next frame tries again
        }
    }
    // Reached without a device, or while it is still lost. The request is dropped, and Present
    // raises it again when the device reports that it can be reset.
    s.mbResetNeeded = false;
}

// References held here go before the device does: cached surfaces, the depth surface and whatever
// is still bound. The Direct3D object is released last, after the device made from it.
void RenderDevice::Shutdown()
{
    DeviceState& s = State();
    ScreenShots::Abandon();
    ForgetBinding();
    s.mTargetStack.clear();
    ReleaseDepthOnlyColorSurfaces();
    ReleaseDeviceDepth();
    R3DeviceStateCache::Destroy();
    EvictManagedResources();
    if (s.mpDevice)
    {
        UnbindEverything(s.mpDevice);
        s.mpDevice->ReleaseThreadBinding();
        s.mpDevice->Release();
    }
    s.mpDevice = nullptr;
    if (s.mpDirect3D)
        s.mpDirect3D->Release();
    s.mpDirect3D = nullptr;
    s.mbReady = false;
}

bool RenderDevice::IsReady()
{
    return State().mbReady;
}

bool RenderDevice::IsResetNeeded()
{
    return State().mbResetNeeded;
}

bool RenderDevice::IsUsable()
{
    return State().mbUsable;
}

IDirect3DDevice9* RenderDevice::GetD3DDevice()
{
    return State().mpDevice;
}

IDirect3D9* RenderDevice::GetDirect3D()
{
    return State().mpDirect3D;
}

// Presents while the device is usable. Once a present reports a lost device, later calls only poll
// it, and the first answer that it can be reset raises the request for ResetIfNeeded.
void RenderDevice::Present()
{
    DeviceState& s = State();
    if (!s.mpDevice)
        return;
    if (s.mbUsable)
    {
        HRESULT hr;
        if (s.mCapabilityFlags & (1u << eCap_Ex))
            hr = static_cast<IDirect3DDevice9Ex*>(s.mpDevice)->PresentEx(nullptr, nullptr, nullptr, nullptr, 0);
        else
            hr = s.mpDevice->Present(nullptr, nullptr, nullptr, nullptr);
        // The present count alternates between 0 and 1 and does not move on a lost device.
        if (hr == D3DERR_DEVICELOST)
            s.mbUsable = false;
        else
            s.mPresentCount = (s.mPresentCount + 1) % 2;
        return;
    }
    if (s.mpDevice->TestCooperativeLevel() == D3DERR_DEVICENOTRESET)
    {
        s.mbResetNeeded = true;
        s.mbUsable = true;
    }
}

// The platform device object is the device state record's capability bits and worker limit.
void RenderDevice::InitPlatformDevice()
{
    // Bit 0 of the record marks the work as done, so a second call changes nothing. The limit of 8
    // reaches the job scheduler only if one exists at this moment.
    R3DeviceStateCache* record = R3DeviceStateCache::Create();
    if (record->mCapabilityBits & 1u)
        return;
    record->mCapabilityBits |= 1u;
    record->mLimit = 8;
    if ((record->mCapabilityBits & 1u) && JobScheduler::Exists())
        JobScheduler::Get()->SetGlobalLimit(static_cast<uint32_t>(record->mLimit));
}

void RenderDevice::DestroyPlatformDevice()
{
    if (R3DeviceStateCache* record = R3DeviceStateCache::Get())
    {
        record->mCapabilityBits = 0;
        record->mLimit = 0;
    }
}

// Reads the bits in the state cache record, which are separate from the device flags that
// RenderDevice::HasCapability tests. Without a record the answer is false.
bool GFXPlatformHasCapability(int32_t n)
{
    const R3DeviceStateCache* record = R3DeviceStateCache::Get();
    if (!record || n < 0 || n >= 32)
        return false;
    return (record->mCapabilityBits >> n) & 1u;
}

void RenderDevice::OnWindowDestroyed()
{
    IDirect3DDevice9* device = State().mpDevice;
    if (!device)
        return;
    // Queued frames are finished before the device lets go of the window they present to.
    RenderThread::Flush();
    device->DetachWindow();
}

int32_t RenderDevice::GetPresentCount()
{
    return State().mPresentCount;
}

void RenderDevice::ReleaseThreadBinding()
{
    if (IDirect3DDevice9* device = State().mpDevice)
        device->ReleaseThreadBinding();
}

void RenderDevice::AcquireThreadBinding()
{
    if (IDirect3DDevice9* device = State().mpDevice)
        device->AcquireThreadBinding();
}

// ---------------------------------------------------------------- modes and sizes

bool RenderDevice::IsWindowed()
{
    return State().mbWindowed;
}

void RenderDevice::SetWindowed(bool windowed)
{
    if (windowed != State().mbWindowed)
        ToggleFullscreen(true);
}

void RenderDevice::ToggleFullscreen(bool store)
{
    DeviceState& s = State();
    // Flipped before the preference is written: if the write comes back through OnWindowed,
    // SetWindowed finds the value already equal and does not toggle a second time.
    s.mbWindowed = !s.mbWindowed;
    if (store)
        if (PropertySet* prefs = UserPrefs())
            prefs->SetKeyValue(WindowSettingKeys::Windowed(), s.mbWindowed);
    // The windowed style is applied at once; the fullscreen one waits for CreateDevice, which
    // knows the final back buffer size.
    if (s.mbWindowed)
        SetWindowedStyle();
    s.mbResetNeeded = true;
}

void RenderDevice::SetWindowedStyle()
{
    GameWindow_PC* window = Window();
    if (!window)
        return;
    Host::WindowBackend& backend = window->GetBackend();
    const Host::WindowId id = window->GetWindowId();
    const uint32_t style = backend.GetWindowStyle(id);
    const uint32_t exStyle = backend.GetWindowExStyle(id);
    const uint32_t newStyle = (style | Host::WS_BORDER | Host::WS_CAPTION | Host::WS_MINIMIZEBOX) & ~Host::WS_POPUP;
    const uint32_t newEx = (exStyle | kExAppWindow | kExWindowEdge) & ~Host::WS_EX_TOPMOST;
    // Unchanged styles are not set again. Leaving fullscreen is still requested either way.
    if (newStyle != style || newEx != exStyle)
        backend.SetWindowStyle(id, newStyle, newEx);
    backend.SetFullscreen(id, false, 0, 0);
}

void RenderDevice::SetFullscreenStyle()
{
    GameWindow_PC* window = Window();
    if (!window)
        return;
    Host::WindowBackend& backend = window->GetBackend();
    const Host::WindowId id = window->GetWindowId();
    const uint32_t style = backend.GetWindowStyle(id);
    const uint32_t exStyle = backend.GetWindowExStyle(id);
    const uint32_t newStyle = (style & ~(Host::WS_BORDER | Host::WS_MINIMIZEBOX | Host::WS_CAPTION)) | Host::WS_POPUP;
    const uint32_t newEx = (exStyle & ~(kExAppWindow | kExWindowEdge)) | Host::WS_EX_TOPMOST;
    if (newStyle != style || newEx != exStyle)
        backend.SetWindowStyle(id, newStyle, newEx);
    // These are the sizes from the last SetBackBufferSize, so that call has to come first, as it
    // does in CreateDevice.
    const Sizes sizes;
    backend.SetFullscreen(id, true, sizes.mBackBuffer[0], sizes.mBackBuffer[1]);
}

// Asks for a reset even if the size is the same, unlike SetFullscreenSize, which compares first.
void RenderDevice::SetWindowSize(const Vector2& size)
{
    State().mWindowSize = size;
    if (PropertySet* prefs = UserPrefs())
        prefs->SetKeyValue(WindowSettingKeys::WindowSize(), size);
    State().mbResetNeeded = true;
}

void RenderDevice::SetFullscreenSize(const Vector2& size)
{
    DeviceState& s = State();
    const float dx = size.x - s.mFullscreenSize.x;
    const float dy = size.y - s.mFullscreenSize.y;
    // A move of less than a thousandth of a pixel counts as no change, so writing the same size
    // back does not cause a reset.
    if (dx * dx + dy * dy < 1e-6f)
        return;
    s.mFullscreenSize = size;
    if (PropertySet* prefs = UserPrefs())
        prefs->SetKeyValue(WindowSettingKeys::FullscreenSize(), size);
    s.mbResetNeeded = true;
}

Vector2 RenderDevice::GetWindowSize()
{
    return State().mWindowSize;
}

Vector2 RenderDevice::GetFullscreenSize()
{
    return State().mFullscreenSize;
}

// Needs an exact match among the 32-bit modes of adapter 0. Without a Direct3D object no mode is
// available.
bool RenderDevice::IsDisplayModeAvailable(int32_t width, int32_t height)
{
    IDirect3D9* d3d = State().mpDirect3D;
    if (!d3d)
        return false;
    const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i)
    {
        D3DDISPLAYMODE mode;
        if (SUCCEEDED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode)) && static_cast<int32_t>(mode.Width) == width &&
            static_cast<int32_t>(mode.Height) == height)
            return true;
    }
    return false;
}

void RenderDevice::GetDisplayResolutions(DCArray<Vector2>& out)
{
    IDirect3D9* d3d = State().mpDirect3D;
    if (!d3d)
        return;
    const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < count; ++i)
    {
        D3DDISPLAYMODE mode;
        if (FAILED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode)))
            continue;
        const Vector2 size(static_cast<float>(mode.Width), static_cast<float>(mode.Height));
        // The adapter lists a resolution once per refresh rate, so repeats are left out. Sizes
        // that were in the list before the call are compared too.
        bool seen = false;
        for (int32_t j = 0; j < out.GetSize() && !seen; ++j)
        {
            const float dx = out[j].x - size.x;
            const float dy = out[j].y - size.y;
            seen = dx * dx + dy * dy < 1e-6f;
        }
        if (!seen)
            out.Add(size);
    }
}

// Replaces the size with the closest listed one, or leaves it alone when the adapter lists none.
void RenderDevice::FindNearestResolution(float& width, float& height)
{
    DCArray<Vector2> candidates;
    GetDisplayResolutions(candidates);
    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);
    int32_t bestWidth = 999999;
    int32_t bestHeight = 999999;
    int32_t bestDw = 0x7FFFFFFF;
    int32_t bestDh = 0x7FFFFFFF;
    bool found = false;
    for (int32_t i = 0; i < candidates.GetSize(); ++i)
    {
        const int32_t cw = static_cast<int32_t>(candidates[i].x);
        const int32_t ch = static_cast<int32_t>(candidates[i].y);
        const int32_t dw = std::abs(cw - w);
        const int32_t dh = std::abs(ch - h);
        // Width decides first and height only breaks ties. Asked for 1300 by 700, 1280 by 1024
        // beats 1366 by 768, since 20 is less than 66. On a full tie the later mode wins.
        if (dw < bestDw || (dw == bestDw && dh <= bestDh))
        {
            bestDw = dw;
            bestDh = dh;
            bestWidth = cw;
            bestHeight = ch;
            found = true;
        }
    }
    if (!found)
        return;
    width = static_cast<float>(bestWidth);
    height = static_cast<float>(bestHeight);
}

// Sets the back buffer size and, inside it, the game viewport, which equals the back buffer unless
// letterboxing is on.
void RenderDevice::SetBackBufferSize(int32_t width, int32_t height)
{
    DeviceState& s = State();
    s.mAppliedAspect = s.mForcedAspect;
    int32_t game[2] = {width, height};
    const float ratio = s.mForcedAspect;
    if (s.mbLetterbox && height > 0 && width > 0 && ratio > 0.0f)
    {
        const float windowRatio = static_cast<float>(width) / static_cast<float>(height);
        // Nearly equal ratios get no bars: 1366 by 768 is about 1.779 against 1.778 for 16:9.
        if (std::fabs(windowRatio - ratio) >= 0.01f)
        {
            // A window wider than the ratio loses width, a narrower one height. At 16:9, 2560 by
            // 1080 gives a viewport 1920 wide, and 1280 by 1024 gives one 720 high.
            if (windowRatio > ratio)
                game[0] = static_cast<int32_t>(static_cast<float>(height) * ratio);
            else
                game[1] = static_cast<int32_t>(static_cast<float>(width) / ratio);
        }
    }
    StoreSizes(width, height, game[0], game[1]);
}

void RenderDevice::GetWindowResolution(int32_t& width, int32_t& height)
{
    const Sizes sizes;
    width = sizes.mBackBuffer[0];
    height = sizes.mBackBuffer[1];
}

void RenderDevice::GetGameResolution(int32_t& width, int32_t& height)
{
    const Sizes sizes;
    width = sizes.mGameViewport[0];
    height = sizes.mGameViewport[1];
}

void RenderDevice::GetGameViewportOrigin(int32_t& x, int32_t& y)
{
    const Sizes sizes;
    x = sizes.OriginX();
    y = sizes.OriginY();
}

float RenderDevice::GetGameAspectRatio()
{
    const Sizes sizes;
    // Gives 0 before any size is set, so callers that divide by the ratio must look out for it.
    return sizes.mGameViewport[1] ? static_cast<float>(sizes.mGameViewport[0]) / static_cast<float>(sizes.mGameViewport[1])
                                  : 0.0f;
}

void RenderDevice::GetGameViewportFractions(float out[4])
{
    const Sizes sizes;
    // A size of zero is replaced by 1 to avoid dividing by it. A 1280 by 720 viewport in a 1280 by
    // 1024 back buffer gives 1, 0.703125, 0 and 0.1484375: two sizes, then the origin.
    const float w = sizes.mBackBuffer[0] ? static_cast<float>(sizes.mBackBuffer[0]) : 1.0f;
    const float h = sizes.mBackBuffer[1] ? static_cast<float>(sizes.mBackBuffer[1]) : 1.0f;
    out[0] = static_cast<float>(sizes.mGameViewport[0]) / w;
    out[1] = static_cast<float>(sizes.mGameViewport[1]) / h;
    out[2] = static_cast<float>(sizes.OriginX()) / w;
    out[3] = static_cast<float>(sizes.OriginY()) / h;
}

void RenderDevice::SetGameAspectRatio(float ratio)
{
    // Stored even when no reset follows, because the next reset for any reason will use it.
    State().mForcedAspect = ratio;
    if (ratio != State().mAppliedAspect)
        State().mbResetNeeded = true;
}

void RenderDevice::SetLetterbox(bool on)
{
    if (State().mbLetterbox == on)
        return;
    State().mbLetterbox = on;
    State().mbResetNeeded = true;
}

void RenderDevice::SetGamma(float gamma)
{
    if (gamma != State().mGamma)
        State().mGamma = gamma;
}

float RenderDevice::GetGamma()
{
    return State().mGamma;
}

Color RenderDevice::GetBackgroundColor()
{
    Color color = State().mBackground;
    // Converts a copy; the record keeps the colour as the preference gave it.
    if (Prefs().mbGammaCorrect)
        color.GammaToLinear();
    return color;
}

// ---------------------------------------------------------------- capabilities and formats

uint32_t RenderDevice::GetCapabilityFlags()
{
    return State().mCapabilityFlags;
}

bool RenderDevice::HasCapability(int32_t bit)
{
    // The range test comes first because shifting by a negative count or by 32 and more is
    // undefined.
    return bit >= 0 && bit < 32 && (State().mCapabilityFlags & (1u << bit)) != 0;
}

bool RenderDevice::IsPlainDirect3D9()
{
    return !HasCapability(eCap_Ex);
}

D3DPOOL RenderDevice::GetDefaultResourcePool()
{
    // Direct3D 9Ex has no managed pool, so resources go to the default pool there.
    return HasCapability(eCap_Ex) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
}

D3DFORMAT RenderDevice::GetDeviceFormat(TextureSurfaceFormat format)
{
    if (format < 0 || format >= 128)
        return D3DFMT_UNKNOWN;
    return State().mSurfaceFormats[format];
}

D3DFORMAT RenderDevice::GetDepthOnlyColorFormat()
{
    return State().mDepthOnlyColorFormat;
}

int32_t RenderDevice::GetVertexComponentType(int32_t engineType)
{
    if (engineType < 0 || engineType >= 12)
        return 1;
    // Before a device exists the table holds zeros; GetSupportedVertexFormat is the one that copes
    // with that case.
    return State().mVertexComponents[engineType];
}

int32_t RenderDevice::GetSupportedVertexFormat(int32_t format)
{
    // Type 0 stays 0, while anything else outside the table turns into the fallback type 1.
    if (format <= 0 || format >= 12)
        return format == 0 ? 0 : 1;
    const int32_t* table = State().mVertexComponents;
    if (table[1] != 0)
        return table[format];
    // No device yet (tools, loads before start-up): every declaration type counts as readable.
    switch (format)
    {
    case 2: return 4;
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 11: return format;
    default: return 1;
    }
}

D3DTEXTUREADDRESS RenderDevice::GetAddressMode(int32_t engineMode)
{
    if (engineMode < 0 || engineMode > 2)
        return D3DTADDRESS_CLAMP;
    return State().mAddressModes[engineMode];
}

// Several device formats fold into one, so this cannot be undone exactly: X8R8G8B8 becomes ARGB8,
// which SurfaceFormatToD3DFormat turns into A8R8G8B8.
TextureSurfaceFormat RenderDevice::D3DFormatToSurfaceFormat(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2:
        return eSurface_ARGB8;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
        return eSurface_RGB565;
    case D3DFMT_A1R5G5B5:
        return eSurface_ARGB1555;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return eSurface_ARGB4;
    case D3DFMT_A8:
        return eSurface_A8;
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A2R10G10B10:
        return eSurface_ARGB2101010;
    case D3DFMT_G16R16:
        return eSurface_RG16;
    case D3DFMT_A16B16G16R16:
        return eSurface_ARGB16;
    case D3DFMT_L8:
        return eSurface_L8;
    case D3DFMT_A8L8:
    case D3DFMT_A4L4:
        return eSurface_AL8;
    case D3DFMT_D16_LOCKABLE:
    case D3DFMT_D16:
        return eSurface_Depth16;
    case D3DFMT_D32:
    case D3DFMT_D24X8:
        return eSurface_Depth24;
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
        return eSurface_DepthStencil32;
    case D3DFMT_L16:
        return eSurface_L16;
    case D3DFMT_A32B32G32R32F:
        return eSurface_RGBA32F;
    case D3DFMT_ATI1:
        return eSurface_DXT5A;
    case D3DFMT_DXT1:
        return eSurface_DXT1;
    case D3DFMT_ATI2:
        return eSurface_DXN;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
        return eSurface_DXT3;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return eSurface_DXT5;
    default:
        return eSurface_Unknown;
    }
}

// A fixed mapping that does not look at the device, unlike GetDeviceFormat. Depth16 is always D16
// here, while the device table may hold DF16 or INTZ for it.
D3DFORMAT RenderDevice::SurfaceFormatToD3DFormat(int32_t format)
{
    switch (format)
    {
    case eSurface_ARGB8:
        return D3DFMT_A8R8G8B8;
    case eSurface_ARGB16:
    case eSurface_RGBA16:
        return D3DFMT_A16B16G16R16;
    case eSurface_RGB565:
        return D3DFMT_R5G6B5;
    case eSurface_ARGB1555:
        return D3DFMT_A1R5G5B5;
    case eSurface_ARGB4:
        return D3DFMT_A4R4G4B4;
    case eSurface_ARGB2101010:
        return D3DFMT_A2R10G10B10;
    case eSurface_R16:
    case eSurface_L16:
        return D3DFMT_L16;
    case eSurface_RG16:
        return D3DFMT_G16R16;
    case eSurface_A8:
        return D3DFMT_A8;
    case eSurface_L8:
        return D3DFMT_L8;
    case eSurface_AL8:
        return D3DFMT_A8L8;
    case eSurface_R16F:
        return D3DFMT_R16F;
    case eSurface_RG16F:
        return D3DFMT_G16R16F;
    case eSurface_RGBA16F:
        return D3DFMT_A16B16G16R16F;
    case eSurface_R32F:
        return D3DFMT_R32F;
    case eSurface_RG32F:
        return D3DFMT_G32R32F;
    case eSurface_RGBA32F:
        return D3DFMT_A32B32G32R32F;
    case eSurface_DepthPCF16:
    case eSurface_Depth16:
        return D3DFMT_D16;
    case eSurface_DepthPCF24:
    case eSurface_Depth24:
        return D3DFMT_D24X8;
    case eSurface_DepthStencil32:
        return D3DFMT_D24S8;
    case eSurface_DXT1:
        return D3DFMT_DXT1;
    case eSurface_DXT3:
        return D3DFMT_DXT3;
    case eSurface_DXT5:
        return D3DFMT_DXT5;
    case eSurface_DXT5A:
        return D3DFMT_ATI1;
    case eSurface_DXN:
        return D3DFMT_ATI2;
    // One past the last index of the device table, so GetDeviceFormat answers unknown for it.
    case 128:
        return D3DFMT_X8R8G8B8;
    default:
        return D3DFMT_UNKNOWN;
    }
}

// ---------------------------------------------------------------- scene, viewport, targets

bool RenderDevice::BeginScene()
{
    DeviceState& s = State();
    // False means that no scene was opened by this call, either because one is already open or
    // because there is no device.
    if (s.mbInScene || !s.mpDevice)
        return false;
    s.mpDevice->BeginScene();
    s.mbInScene = true;
    return true;
}

void RenderDevice::EndScene()
{
    DeviceState& s = State();
    if (!s.mbInScene)
        return;
    if (s.mpDevice)
        s.mpDevice->EndScene();
    // The record is emptied so that the next scene binds its targets afresh. The size of the last
    // target and the target stack are kept.
    s.mbBackBufferBound = false;
    s.mbViewportValid = false;
    s.mBinding = R3RenderTargetBinding();
    s.mbBindingIsBackBuffer = false;
    s.mbInScene = false;
}

void RenderDevice::EvictManagedResources()
{
    if (IDirect3DDevice9* device = State().mpDevice)
        device->EvictManagedResources();
}

void RenderDevice::SetDepthBounds(float minimum, float maximum)
{
    IDirect3DDevice9* device = State().mpDevice;
    if (!device || !HasCapability(eCap_DepthBounds))
        return;
    DWORD a, b;
    // The driver extension takes the limits through two unused tessellation states as raw float
    // bits, so the value is copied and not converted: 1.0 is sent as 0x3F800000.
    std::memcpy(&a, &minimum, 4);
    std::memcpy(&b, &maximum, 4);
    device->SetRenderState(D3DRS_ADAPTIVETESS_Z, a);
    device->SetRenderState(D3DRS_ADAPTIVETESS_W, b);
}

void RenderDevice::SetViewport(const RenderViewport& viewport)
{
    DeviceState& s = State();
    // Skips the device calls when nothing changed. Code that binds target 0 must lower
    // mbViewportValid first, because the device has replaced its viewport by then.
    if (s.mbViewportValid && viewport == s.mViewport)
        return;
    if (IDirect3DDevice9* device = s.mpDevice)
    {
        D3DVIEWPORT9 v;
        v.X = static_cast<DWORD>(viewport.mX);
        v.Y = static_cast<DWORD>(viewport.mY);
        v.Width = static_cast<DWORD>(viewport.mWidth);
        v.Height = static_cast<DWORD>(viewport.mHeight);
        v.MinZ = viewport.mMinZ;
        v.MaxZ = viewport.mMaxZ;
        device->SetViewport(&v);
        // Right and bottom are exclusive edges: x 320 with a width of 1920 gives a right edge of
        // 2240.
        const RECT scissor{viewport.mX, viewport.mY, viewport.mX + viewport.mWidth, viewport.mY + viewport.mHeight};
        device->SetScissorRect(&scissor);
    }
    // Recorded even without a device, so GetViewport still returns the last request.
    s.mViewport = viewport;
    s.mbViewportValid = true;
}

void RenderDevice::SetViewportRect(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ)
{
    // RenderViewport takes the size before the position, the other way round from this function.
    SetViewport(RenderViewport(width, height, x, y, minZ, maxZ));
}

const RenderViewport& RenderDevice::GetViewport()
{
    return State().mViewport;
}

void RenderDevice::Clear(const RenderClearRecord& record)
{
    IDirect3DDevice9* device = State().mpDevice;
    if (!device)
        return;
    DWORD flags = record.mbClearColor ? D3DCLEAR_TARGET : 0;
    IDirect3DSurface9* depth = nullptr;
    // Direct3D fails the whole clear, colour included, if depth or stencil is asked for and the
    // bound surface lacks it. So each flag is added only after looking at the surface.
    if (SUCCEEDED(device->GetDepthStencilSurface(&depth)) && depth)
    {
        if (record.mbClearDepth)
            flags |= D3DCLEAR_ZBUFFER;
        D3DSURFACE_DESC desc;
        depth->GetDesc(&desc);
        if (record.mbClearStencil && FormatHasStencil(desc.Format))
            flags |= D3DCLEAR_STENCIL;
        depth->Release();
    }
    if (flags)
        device->Clear(0, nullptr, flags, PackClearColor(record.mColor), record.mDepth, static_cast<DWORD>(record.mStencil));
}

namespace
{
// Binds the back buffer and the device's own depth surface as the whole binding, viewport over
// the whole back buffer; clears what the record asks for when clear is set.
void BindBackBufferTargets(const RenderClearRecord& record, bool clear)
{
    DeviceState& s = State();
    IDirect3DDevice9* device = s.mpDevice;
    DWORD flags = 0;
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back)
    {
        // The device keeps its own reference to a bound target, so ours can go right after.
        device->SetRenderTarget(0, back);
        back->Release();
        if (record.mbClearColor)
            flags |= D3DCLEAR_TARGET;
    }
    for (DWORD i = 1; i < 4; ++i)
        device->SetRenderTarget(i, nullptr);
    // A null depth surface simply unbinds depth, which also leaves its clear flags unset below.
    device->SetDepthStencilSurface(s.mpDeviceDepth);
    if (IDirect3DSurface9* depth = s.mpDeviceDepth)
    {
        D3DSURFACE_DESC desc;
        if (record.mbClearStencil && SUCCEEDED(depth->GetDesc(&desc)) && FormatHasStencil(desc.Format))
            flags |= D3DCLEAR_STENCIL;
        if (record.mbClearDepth)
            flags |= D3DCLEAR_ZBUFFER;
    }
    const Sizes sizes;
    s.mTargetSize[0] = sizes.mBackBuffer[0];
    s.mTargetSize[1] = sizes.mBackBuffer[1];
    // The record keeps only the size, with no targets in the slots; mbBindingIsBackBuffer tells a
    // later push what this empty binding stands for.
    s.mBinding = R3RenderTargetBinding();
    s.mBinding.mWidth = sizes.mBackBuffer[0];
    s.mBinding.mHeight = sizes.mBackBuffer[1];
    s.mbBindingIsBackBuffer = true;
    // Binding target 0 resets the device's viewport and scissor to the surface.
    s.mbViewportValid = false;
    RenderDevice::SetViewport(RenderViewport(sizes.mBackBuffer[0], sizes.mBackBuffer[1], 0, 0, 0.0f, 1.0f));
    // Comes after the viewport is set because a clear reaches no further than the viewport and
    // scissor.
    if (clear && flags)
        device->Clear(0, nullptr, flags, PackClearColor(record.mColor), record.mDepth, static_cast<DWORD>(record.mStencil));
}
} // namespace

void RenderDevice::BindBackBufferAndClear(const RenderClearRecord& record)
{
    DeviceState& s = State();
    if (!s.mpDevice)
        return;
    // The whole back buffer takes the clear, letterbox bars included; then the game draws in
    // its viewport.
    BindBackBufferTargets(record, true);
    const Sizes sizes;
    SetViewport(RenderViewport(sizes.mGameViewport[0], sizes.mGameViewport[1], sizes.OriginX(), sizes.OriginY(), 0.0f, 1.0f));
    s.mbBackBufferBound = true;
}

bool RenderDevice::IsBackBufferBound()
{
    return State().mbBackBufferBound;
}

void RenderDevice::GetCurrentTargetSize(int32_t& width, int32_t& height)
{
    width = State().mTargetSize[0];
    height = State().mTargetSize[1];
}

// Changes only the record; the device keeps what it has bound until the next bind.
void RenderDevice::ForgetBinding()
{
    State().mbViewportValid = false;
    State().mbBackBufferBound = false;
    State().mTargetSize[0] = State().mTargetSize[1] = 0;
    State().mBinding = R3RenderTargetBinding();
    State().mbBindingIsBackBuffer = false;
}

// Binds the colour half, the depth half or both; the half that is not asked for stays bound and
// recorded. Nothing happens without a device or with an empty size.
void RenderDevice::SetRenderTargets(const R3RenderTargetBinding& binding, const RenderClearRecord& record, bool setColor,
                                    bool setDepth, bool clear)
{
    DeviceState& s = State();
    IDirect3DDevice9* device = s.mpDevice;
    if (!device || binding.mWidth <= 0 || binding.mHeight <= 0)
        return;
    DWORD flags = 0;
    if (setDepth)
    {
        // GetSurface hands over a reference, which is released once the device has taken its own.
        IDirect3DSurface9* depth = binding.mpDepthTarget ? binding.mpDepthTarget->GetSurface(0, 0) : nullptr;
        if (depth)
        {
            D3DSURFACE_DESC desc;
            if (record.mbClearStencil && SUCCEEDED(depth->GetDesc(&desc)) && FormatHasStencil(desc.Format))
                flags |= D3DCLEAR_STENCIL;
            // Without a depth surface there is no depth to clear (the device would refuse).
            if (record.mbClearDepth)
                flags |= D3DCLEAR_ZBUFFER;
        }
        device->SetDepthStencilSurface(depth);
        if (depth)
            depth->Release();
        s.mBinding.mpDepthTarget = binding.mpDepthTarget;
    }
    int32_t srgbTargets = 0;
    if (setColor)
    {
        // The extra targets are cleared before slot 0 changes, so old ones are never paired with a
        // new first target of another size.
        for (DWORD i = 1; i < 4; ++i)
            device->SetRenderTarget(i, nullptr);
        for (int32_t i = 0; i < 4; ++i)
        {
            const R3RenderTargetBinding::Slot& slot = binding.mSlots[i];
            IDirect3DSurface9* surface = slot.mpTarget ? slot.mpTarget->GetSurface(slot.mLevel, 0) : nullptr;
            if (slot.mpTarget && Prefs().mbGammaCorrect && slot.mpTarget->mSurfaceGamma == eSurfaceGamma_sRGB)
                ++srgbTargets;
            // Slot 0 may not be empty, so a depth-only pass gets a surface of the binding's size
            // there.
            if (i == 0 && !surface)
                surface = GetDepthOnlyColorSurface(binding.mWidth, binding.mHeight);
            if (surface && record.mbClearColor)
                flags |= D3DCLEAR_TARGET;
            if (surface)
            {
                device->SetRenderTarget(static_cast<DWORD>(i), surface);
                surface->Release();
            }
            s.mBinding.mSlots[i] = slot;
        }
        s.mbBindingIsBackBuffer = false;
        // Binding target 0 resets the device's viewport and scissor to the surface.
        s.mbViewportValid = false;
    }
    s.mbBackBufferBound = false;
    // Covers the whole target. Callers that want a smaller area set it afterwards, as
    // PopRenderTargets does.
    SetViewport(RenderViewport(binding.mWidth, binding.mHeight, 0, 0, 0.0f, 1.0f));
    s.mTargetSize[0] = s.mBinding.mWidth = binding.mWidth;
    s.mTargetSize[1] = s.mBinding.mHeight = binding.mHeight;
    // A depth-only change keeps the colour targets' sRGB writing.
    if (setColor)
        device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgbTargets != 0 ? 1 : 0);
    if (clear && flags)
        device->Clear(0, nullptr, flags, PackClearColor(record.mColor), record.mDepth, static_cast<DWORD>(record.mStencil));
}

void RenderDevice::SetRenderTargetsAndClear(const R3RenderTargetBinding& binding, const RenderClearRecord& record)
{
    SetRenderTargets(binding, record, true, true, true);
    State().mbBackBufferBound = false;
}

void RenderDevice::SetColorTargetsAndClear(const R3RenderTargetBinding& binding, const RenderClearRecord& record)
{
    SetRenderTargets(binding, record, true, false, true);
}

void RenderDevice::UnbindUnusedTargets(uint32_t slotMask)
{
    DeviceState& s = State();
    IDirect3DDevice9* device = s.mpDevice;
    if (!device)
        return;
    for (int32_t i = 0; i < 4; ++i)
    {
        R3RenderTargetBinding::Slot& slot = s.mBinding.mSlots[i];
        // Bit i set keeps slot i, so a mask of 1 keeps the first target and drops the other three.
        // Slots already empty in the record are passed over.
        if (((slotMask >> i) & 1u) || !slot.mpTarget)
            continue;
        if (i == 0)
        {
            if (IDirect3DSurface9* surface = GetDepthOnlyColorSurface(s.mTargetSize[0], s.mTargetSize[1]))
            {
                device->SetRenderTarget(0, surface);
                surface->Release();
                // The device has just reset its viewport to the new surface, so the recorded one
                // must be sent again.
                s.mbViewportValid = false;
            }
        }
        else
            device->SetRenderTarget(static_cast<DWORD>(i), nullptr);
        slot = R3RenderTargetBinding::Slot();
    }
}

void RenderDevice::PushRenderTargets(const R3RenderTargetBinding& binding, const RenderClearRecord& record)
{
    DeviceState& s = State();
    RenderDeviceTargetStackEntry entry;
    // The viewport is saved along with the targets because binding resets it, and it may have been
    // smaller than the target.
    entry.mTargets = s.mBinding;
    entry.mViewport = s.mViewport;
    entry.mbBackBuffer = s.mbBindingIsBackBuffer;
    // The stack grows by at least four entries at a time.
    if (s.mTargetStack.size() == s.mTargetStack.capacity())
        s.mTargetStack.reserve(s.mTargetStack.capacity() + std::max<size_t>(4, s.mTargetStack.capacity()));
    s.mTargetStack.push_back(entry);
    SetRenderTargets(binding, record, true, true, true);
}

void RenderDevice::PopRenderTargets()
{
    DeviceState& s = State();
    if (s.mTargetStack.empty())
        return;
    // A copy, because the reference from back() ends with the pop.
    const RenderDeviceTargetStackEntry entry = s.mTargetStack.back();
    s.mTargetStack.pop_back();
    RenderClearRecord none;
    none.mbClearColor = none.mbClearDepth = none.mbClearStencil = false;
    // The back buffer has no target objects in its binding, so it needs its own path. Neither path
    // clears, and what was drawn before the push stays.
    if (entry.mbBackBuffer && s.mpDevice)
        BindBackBufferTargets(none, false);
    else
        SetRenderTargets(entry.mTargets, none, true, true, false);
    // Both paths above set the viewport to the full target; this brings back the one in force at
    // the push, such as the letterboxed game area.
    SetViewport(entry.mViewport);
}

int32_t RenderDevice::GetTargetStackDepth()
{
    return static_cast<int32_t>(State().mTargetStack.size());
}

const R3RenderTargetBinding& RenderDevice::GetCurrentBinding()
{
    return State().mBinding;
}

// Finds a cached surface of exactly this size or makes one. The caller gets its own reference and
// must release it; the list keeps another.
IDirect3DSurface9* RenderDevice::GetDepthOnlyColorSurface(int32_t width, int32_t height)
{
    DeviceState& s = State();
    IDirect3DDevice9* device = s.mpDevice;
    if (!device || width <= 0 || height <= 0)
        return nullptr;
    for (IDirect3DSurface9* surface : s.mDepthOnlySurfaces)
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(surface->GetDesc(&desc)) && desc.Width == static_cast<UINT>(width) &&
            desc.Height == static_cast<UINT>(height))
        {
            surface->AddRef();
            return surface;
        }
    }
    IDirect3DSurface9* made = nullptr;
    if (FAILED(device->CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), s.mDepthOnlyColorFormat,
                                          D3DMULTISAMPLE_NONE, 0, 0, &made, nullptr)) ||
        !made)
        return nullptr;
    if (s.mDepthOnlySurfaces.size() == s.mDepthOnlySurfaces.capacity())
        s.mDepthOnlySurfaces.reserve(s.mDepthOnlySurfaces.capacity() + std::max<size_t>(10, s.mDepthOnlySurfaces.capacity()));
    s.mDepthOnlySurfaces.push_back(made);
    // The reference from creation belongs to the list, this one to the caller.
    made->AddRef();
    return made;
}

// Called before a device reset, which a plain device refuses while default-pool surfaces are
// alive.
void RenderDevice::ReleaseDepthOnlyColorSurfaces()
{
    DeviceState& s = State();
    for (IDirect3DSurface9* surface : s.mDepthOnlySurfaces)
        surface->Release();
    s.mDepthOnlySurfaces.clear();
}

int32_t RenderDevice::GetDepthOnlyColorSurfaceCount()
{
    return static_cast<int32_t>(State().mDepthOnlySurfaces.size());
}

// ---------------------------------------------------------------- GPU classes

namespace
{
struct NamedId
{
    const char* mText;
    int32_t mId;
};
// The first text found inside the renderer string wins, so longer names must stand before their
// own beginnings: "Adreno 305" before "Adreno 30", "PowerVR SGX 544MP" before "PowerVR SGX 544".
const NamedId kGpuClasses[] = {
    {"PowerVR SGX 544MP", 16}, {"PowerVR SGX 543MP", 15}, {"Tegra 3", 2},          {"ULP GeForce", 2},
    {"Adreno 2", 3},           {"Adreno (TM) 2", 3},       {"Adreno 305", 4},       {"Adreno (TM) 305", 4},
    {"Adreno 30", 11},         {"Adreno (TM) 30", 11},     {"Adreno 320", 10},      {"Adreno (TM) 320", 10},
    {"Adreno 330", 17},        {"Adreno (TM) 330", 17},    {"Mali-400", 5},         {"PowerVR SGX 544", 13},
    {"PowerVR SGX 543", 12},   {"PowerVR SGX 542", 8},     {"PowerVR SGX 541", 7},  {"PowerVR SGX 540", 6},
    {"GC1000", 1},             {"NVIDIA X1", 19},
};
const NamedId kGpuVendors[] = {{"Vivante", 6}, {"Qualcomm", 7}, {"NVIDIA", 2}, {"Imagination", 4},
                               {"AMD", 1},     {"ARM", 3},      {"Intel", 5}};
} // namespace

// A null or unlisted renderer keeps the class found or set earlier instead of clearing it.
int32_t RenderDevice::ClassifyGPU(const char* renderer)
{
    if (renderer)
        for (const NamedId& entry : kGpuClasses)
            if (std::strstr(renderer, entry.mText))
                return State().mGpuClass = entry.mId;
    return State().mGpuClass;
}

int32_t RenderDevice::ClassifyVendor(const char* vendor)
{
    if (vendor)
        for (const NamedId& entry : kGpuVendors)
            if (std::strstr(vendor, entry.mText))
                return State().mGpuVendor = entry.mId;
    return State().mGpuVendor;
}

const char* RenderDevice::GetGPUClassName()
{
    const int32_t id = State().mGpuClass;
    // Several names can share an id, and the first one is returned: class 2 reads "Tegra 3" for a
    // "ULP GeForce" too.
    for (const NamedId& entry : kGpuClasses)
        if (entry.mId == id)
            return entry.mText;
    // The table names the ids from 1 to 19 except 9, 14 and 18. So the tiers below serve those
    // three, 20 and anything higher; 0 and less is unknown.
    if (id >= 19)
        return id == 20 ? "GenericUltraHighEndMobile" : "UltraHighEndMobile";
    if (id >= 15)
        return id == 18 ? "GenericHighEndMobile" : "HighEndMobile";
    if (id >= 10)
        return id == 14 ? "GenericMediumMobile" : "MediumMobile";
    if (id >= 1)
        return id == 9 ? "GenericLowEndMobile" : "LowEndMobile";
    return "UnknownGPU";
}

const char* RenderDevice::GetGPUVendorName()
{
    for (const NamedId& entry : kGpuVendors)
        if (entry.mId == State().mGpuVendor)
            return entry.mText;
    return "UnknownVendor";
}

bool RenderDevice::SupportsHDRTargets()
{
    // ProbeCapabilities enters this format without asking the device, so the answer is false only
    // while the table has not been filled.
    return GetDeviceFormat(eSurface_RGBA16F) != D3DFMT_UNKNOWN;
}

int32_t RenderDevice::GetGPUClass()
{
    return State().mGpuClass;
}

void RenderDevice::SetGPUClass(int32_t gpuClass)
{
    State().mGpuClass = gpuClass;
}

int32_t RenderDevice::GetGPUQuality()
{
    // Uses the same limits as the tier names: 1 to 9 give 0, 10 to 14 give 1, 15 to 18 give 2, and
    // 19 upwards 3. An unclassified GPU gets 2, not the lowest.
    const int32_t id = State().mGpuClass;
    if (id >= 19)
        return 3;
    if (id >= 15)
        return 2;
    if (id >= 10)
        return 1;
    if (id >= 1)
        return 0;
    return 2;
}

// ---------------------------------------------------------------- render preferences

// A switch takes effect through the dirty bits of every render object of every open scene:
// each object rebuilds what the bits name when it is next drawn. The light instances' refresh
// ("Gamma Correct", "Legacy Use Default Lighting Group") and the text objects' layout ("Text
// Leading Fix") come with those objects.
namespace
{
// Stores a changed setting and marks every render object for what the change touches.
template <class T>
void SetAndMarkDirty(T& setting, T value, uint32_t dirtyBits)
{
    // Binding runs each setter once with the stored preference, so an unchanged value must not
    // dirty every open scene.
    if (setting == value)
        return;
    setting = value;
    Scene::SetRenderDirtyAll(dirtyBits);
}
}

void RenderDevice::RenderPrefs::SetLegacyLightLimits(bool on)
{
    SetAndMarkDirty(mbLegacyLightLimits, on, 0x48);
}
void RenderDevice::RenderPrefs::SetExtendedSpecular(bool on)
{
    SetAndMarkDirty(mbExtendedSpecular, on, 0x48);
}
void RenderDevice::RenderPrefs::SetForceLoadFullTextures(bool on)
{
    mbForceLoadFullTextures = on;
}
void RenderDevice::RenderPrefs::SetEnableBrushOutline(bool on)
{
    mbEnableBrushOutline = on;
}
void RenderDevice::RenderPrefs::SetGammaCorrect(bool on)
{
    if (mbGammaCorrect == on)
        return;
    mbGammaCorrect = on;
    // Every light's final colour follows the gamma setting before the objects redraw.
    Scene::UpdateAllLights(3);
    Scene::SetRenderDirtyAll(0xFF);
}
void RenderDevice::RenderPrefs::SetUseLegacyDOF(bool on)
{
    SetAndMarkDirty(mbUseLegacyDOF, on, 0x2);
}
void RenderDevice::RenderPrefs::SetLegacyUseDefaultLightingGroup(bool on)
{
    if (mbLegacyUseDefaultLightingGroup == on)
        return;
    mbLegacyUseDefaultLightingGroup = on;
    Scene::UpdateAllLights(3);
}
void RenderDevice::RenderPrefs::SetTextLeadingFix(bool on)
{
    const bool changed = mbTextLeadingFix != on;
    mbTextLeadingFix = on;
    // Every text object lays out again with the new rule.
    if (changed)
        Scene::RefreshAllText();
}
void RenderDevice::RenderPrefs::SetGlobalBumpScale(float scale)
{
    SetAndMarkDirty(mGlobalBumpScale, scale, 0x2);
}

// Registers the switches once and then runs their callbacks, so that stored preferences take
// effect at once. Without preferences nothing is marked as bound, and a later call can still
// succeed.
void RenderDevice::RenderPrefs::BindCallbacks()
{
    RenderPrefs& p = Prefs();
    if (p.mbCallbacksBound)
        return;
    PropertySet* prefs = UserPrefs();
    if (!prefs)
        return;
    using Setter = void (RenderPrefs::*)(bool);
    const std::pair<const char*, Setter> kKeys[] = {
        {"Legacy Light Limits", &RenderPrefs::SetLegacyLightLimits},
        {"Extended Specular", &RenderPrefs::SetExtendedSpecular},
        {"Force Load Full Textures", &RenderPrefs::SetForceLoadFullTextures},
        {"Enable Brush Outline", &RenderPrefs::SetEnableBrushOutline},
        {"Use Legacy DOF", &RenderPrefs::SetUseLegacyDOF},
        {"Gamma Correct", &RenderPrefs::SetGammaCorrect},
        {"Legacy Use Default Lighting Group", &RenderPrefs::SetLegacyUseDefaultLightingGroup},
        {"Text Leading Fix", &RenderPrefs::SetTextLeadingFix},
    };
    for (const auto& key : kKeys)
        prefs->AddKeyCallback(Key(key.first), new TypedMethodCallback<bool>(&p, key.second));
    // Raised before the callbacks run, so a call that comes back here from one of them returns
    // immediately.
    p.mbCallbacksBound = true;
    prefs->CallAllCallbacks(&p);
}

void RenderDevice::RenderPrefs::UnbindCallbacks()
{
    RenderPrefs& p = Prefs();
    PropertySet* prefs = UserPrefs();
    if (!p.mbCallbacksBound || !prefs)
        return;
    prefs->RemoveAllCallbacks(&p);
    p.mbCallbacksBound = false;
}

// The order matters: Shutdown releases what the record points to before it is overwritten, and the
// callbacks are removed while the preferences still know that they are bound.
void RenderDevice::ResetForTests()
{
    Shutdown();
    UnbindDeviceKeys(UserPrefs());
    RenderPrefs::UnbindCallbacks();
    State() = DeviceState();
    StoreSizes(0, 0, 0, 0);
    Prefs() = RenderPrefs();
}

void RenderDevice::SetTextureMipSkip(int32_t skip)
{
    // Setting the same value again must not throw textures out of the cache.
    if (skip == R3Texture::GetTextureMipSkip())
        return;
    R3Texture::SetTextureMipSkip(skip);
    // Textures the cache can let go of are read again at the new quality when next used.
    if (ObjectCache* cache = ObjectCache::Get())
        cache->UnloadUnusedOfType(GetMetaClassDescription<R3Texture>());
}

// Counts the full size and each halving in which both sides still cover a block. 256 by 64 gives 7
// levels with 1 by 1 blocks, down to 4 by 1, and 5 with 4 by 4 blocks, down to 16 by 4.
uint32_t RenderDevice::GetMaxMipCount(int32_t format, uint32_t width, uint32_t height)
{
    const SurfaceFormatInfo info = GetSurfaceFormatInfo(format);
    // At least 1, because with a block size of 0 the loop condition would hold for ever.
    const uint32_t blockWidth = static_cast<uint32_t>(std::max(1, info.mBlockWidth));
    const uint32_t blockHeight = static_cast<uint32_t>(std::max(1, info.mBlockHeight));
    uint32_t levels = 1;
    for (uint32_t w = width / 2, h = height / 2; w >= blockWidth && h >= blockHeight; w /= 2, h /= 2)
        ++levels;
    return levels;
}
