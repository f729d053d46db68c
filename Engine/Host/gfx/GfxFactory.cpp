/*
 * Makes the Direct3D-style interface object and, through it, devices of the chosen backend. The
 * two global create functions check the SDK version, then build a RecordingDirect3D from the
 * process-wide settings and the backend selected at that moment, so the preference has to be set
 * before them. The object answers capability questions from its settings without any device. Its
 * device creation goes through Make, which tries OpenGL when asked and falls back to recording.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Host/gfx/GLDevice.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/os/HostLog.h"

namespace Host::Gfx
{

namespace
{
// Guards sPreferred, which any thread may set or read.
std::mutex sConfigLock;
Backend sPreferred = Backend::eRecording;

RecordingSettings DefaultSettings()
{
    RecordingSettings settings;
    // The order matters: the index into this list is the mode number that EnumAdapterModes takes,
    // so mode 3 is 1280 x 720.
    const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1366, 768}, {1920, 1080}};
    for (const auto& size : sizes)
        settings.mModes.push_back(D3DDISPLAYMODE{size[0], size[1], 60, D3DFMT_X8R8G8B8});
    settings.mDesktop = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
    return settings;
}

// The one settings object of the process, built on first use so that it does not depend on the
// initialisation order of other statics.
RecordingSettings& Settings()
{
    static RecordingSettings sSettings = DefaultSettings();
    return sSettings;
}

// Knows only the ATI formats. The profile without depth textures is handled in CheckDeviceFormat,
// because there the refusal depends on the usage and not on the format alone.
bool IsProfileWithout(CapsProfile profile, D3DFORMAT format)
{
    if (profile == CapsProfile::eNoAti)
        return format == D3DFMT_ATI1 || format == D3DFMT_ATI2;
    return false;
}
} // namespace

void SetPreferredBackend(Backend backend)
{
    std::lock_guard<std::mutex> lock(sConfigLock);
    sPreferred = backend;
}

// The environment is read at each call and wins over the preference. A value other than the two
// names is ignored, and the preference holds.
Backend GetSelectedBackend()
{
    std::lock_guard<std::mutex> lock(sConfigLock);
    if (const char* forced = std::getenv("ENGINE_GFX"))
    {
        if (std::strcmp(forced, "recording") == 0)
            return Backend::eRecording;
        if (std::strcmp(forced, "opengl") == 0)
            return Backend::eOpenGL;
    }
    return sPreferred;
}

// The caller gets the live object, not a copy: what it writes is what the next created interface
// is built from.
RecordingSettings& GetRecordingSettings()
{
    return Settings();
}

void ResetRecordingSettings()
{
    Settings() = DefaultSettings();
}

// Starts from a zeroed structure, so a capability not named here reads as absent. The full set is
// written first and the profile then takes away from it.
void FillCaps(CapsProfile profile, D3DCAPS9& caps)
{
    caps = D3DCAPS9();
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS;
    caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFLINEAR;
    caps.TextureAddressCaps = D3DPTADDRESSCAPS_BORDER | 0x7;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 8192;
    caps.MaxAnisotropy = 16;
    caps.MaxStreams = 16;
    caps.MaxVertexShaderConst = 256;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.NumSimultaneousRTs = 4;
    caps.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N |
                     D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    caps.PS20Caps.Caps = D3DPS20CAPS_GRADIENTINSTRUCTIONS;
    switch (profile)
    {
    // A capability added to the full set above also shows up in this profile unless it is lowered
    // here too.
    case CapsProfile::eShaderModel2Only:
        caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
        caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
        caps.NumSimultaneousRTs = 1;
        caps.PrimitiveMiscCaps = 0;
        caps.PS20Caps.Caps = 0;
        caps.DeclTypes = D3DDTCAPS_UBYTE4;
        caps.TextureAddressCaps = 0x7;
        caps.MaxAnisotropy = 1;
        caps.TextureFilterCaps = D3DPTFILTERCAPS_MIPFLINEAR;
        break;
    case CapsProfile::eNoPixelShader2:
        caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- the interface object

RecordingDirect3D::RecordingDirect3D(const RecordingSettings& settings, Backend backend)
    : mSettings(settings), mBackend(backend)
{
}

// Adapter 0 with X8R8G8B8 is the sole pair that has modes; for others the count is 0, which
// matches the refusal in EnumAdapterModes.
UINT RecordingDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    if (adapter != 0 || format != D3DFMT_X8R8G8B8)
        return 0;
    return static_cast<UINT>(mSettings.mModes.size());
}

HRESULT RecordingDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out)
{
    if (adapter != 0 || format != D3DFMT_X8R8G8B8 || mode >= mSettings.mModes.size() || !out)
        return D3DERR_INVALIDCALL;
    *out = mSettings.mModes[mode];
    return D3D_OK;
}

HRESULT RecordingDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    if (adapter != 0 || !mode)
        return D3DERR_INVALIDCALL;
    *mode = mSettings.mDesktop;
    return D3D_OK;
}

// The order of the tests decides the answer: formats the profile lacks come first, then depth
// usage, then vertex texture usage, and what is left is judged by format. Device type, adapter
// format and resource type play no part.
HRESULT RecordingDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                             D3DFORMAT check)
{
    if (adapter != 0)
        return D3DERR_INVALIDCALL;
    const CapsProfile profile = mSettings.mProfile;
    if (IsProfileWithout(profile, check))
        return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
    {
        if (profile == CapsProfile::eNoDepthTextures || profile == CapsProfile::eShaderModel2Only)
            return D3DERR_NOTAVAILABLE;
        if (check == D3DFMT_DF16 || check == D3DFMT_DF24)
            return D3DERR_NOTAVAILABLE;
        return IsDepthFormat(check) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // Vertex textures are limited to these three formats, even where the same format would pass as
    // an ordinary texture below.
    if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE)
    {
        if (profile == CapsProfile::eShaderModel2Only)
            return D3DERR_NOTAVAILABLE;
        return check == D3DFMT_A8R8G8B8 || check == D3DFMT_A16B16G16R16F || check == D3DFMT_A32B32G32R32F
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    }
    // This format asks about a capability rather than about storage, so the setting alone decides
    // it.
    if (check == D3DFMT_NVDB)
        return mSettings.mbDepthBounds ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (check == D3DFMT_DF16 || check == D3DFMT_DF24)
        return D3DERR_NOTAVAILABLE; // vendor tricks this device does not play
    if (check == D3DFMT_NULL)
        return (usage & D3DUSAGE_RENDERTARGET) && profile != CapsProfile::eShaderModel2Only ? D3D_OK : D3DERR_NOTAVAILABLE;
    // The remaining formats pass when they have a known texel or block size; the usage is no
    // longer looked at.
    return FormatTexelBytes(check) || FormatBlockBytes(check) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT target, D3DFORMAT depth)
{
    if (adapter != 0)
        return D3DERR_INVALIDCALL;
    if (target == D3DFMT_NULL && mSettings.mProfile == CapsProfile::eShaderModel2Only)
        return D3DERR_NOTAVAILABLE;
    return IsDepthFormat(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT RecordingDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps)
        return D3DERR_INVALIDCALL;
    FillCaps(mSettings.mProfile, *caps);
    return D3D_OK;
}

// Shared by both create calls. Arguments are checked before the out pointer is cleared, and
// injected faults come before any device is made.
HRESULT RecordingDirect3D::Make(UINT adapter, D3DDEVTYPE type, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                bool ex, IDirect3DDevice9Ex** device)
{
    if (!device || !parameters || adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    const Faults& faults = mSettings.mFaults;
    if ((behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) && faults.mFailHardwareVertexProcessing)
        return D3DERR_NOTAVAILABLE;
    if ((behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) && faults.mFailSoftwareVertexProcessing)
        return D3DERR_NOTAVAILABLE;
    // Works on a copy, so the default size is not written back to the caller. One zero side
    // replaces both: 1280 x 0 becomes 800 x 450.
    D3DPRESENT_PARAMETERS p = *parameters;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)
    {
        p.BackBufferWidth = 800;
        p.BackBufferHeight = 450;
    }
    RecordingDevice* made = nullptr;
    if (mBackend == Backend::eOpenGL)
    {
        made = CreateGLDevice(mSettings, p, ex);
        if (!made)
        {
            // Static, so the message appears once in the process however many devices fall back.
            static bool sReported = false;
            if (!sReported)
            {
                sReported = true;
                HostLogf("Host gfx: no OpenGL 3.3 device on this window; recording frames instead");
            }
        }
    }
    if (!made)
        made = new RecordingDevice(mSettings, p, ex);
    // Applies to either backend: an OpenGL device that was made but fails here is not replaced by
    // a recording one. The object is counted, so it is given up through Release.
    if (!made->Initialise())
    {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *device = made;
    return D3D_OK;
}

HRESULT RecordingDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, WindowHandle, DWORD behaviour,
                                        D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device)
{
    // Make wants a pointer to the derived interface, hence the local. It starts null, so a failed
    // call leaves the caller with null.
    IDirect3DDevice9Ex* made = nullptr;
    const HRESULT hr = Make(adapter, type, behaviour, parameters, false, &made);
    if (device)
        *device = made;
    return hr;
}

HRESULT RecordingDirect3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, WindowHandle, DWORD behaviour,
                                          D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device)
{
    return Make(adapter, type, behaviour, parameters, true, device);
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new RecordingDirect3D(Settings(), GetSelectedBackend());
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** out)
{
    // The out pointer is cleared before the other checks, so a refusal for the version or for
    // mOfferEx leaves null behind.
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (sdkVersion != D3D_SDK_VERSION || !Settings().mOfferEx)
        return D3DERR_NOTAVAILABLE;
    *out = new RecordingDirect3D(Settings(), GetSelectedBackend());
    return D3D_OK;
}

} // namespace Host::Gfx
