/*
 * Gives the device layer a Direct3D 9 vocabulary in fixed-width types: result codes, enums, flag
 * bits and plain records. A D3DFORMAT value ties much of it together, since it sits in the display
 * mode, present and resource descriptions and is also the key that the format helpers at the end
 * turn into sizes. Enum numbers double as table indices or bit patterns, so changing one changes
 * behaviour and not just a label. The records hold no behaviour beyond their default values, and
 * pointers in them are plain and own nothing.
 */
#pragma once
// Values, records and numeric constants of the device layer, with the names and numbers the
// render code uses. Only what the engine calls is here.
#include <cstdint>

namespace Host::Gfx
{

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using WindowHandle = void*;

constexpr HRESULT D3D_OK = 0;
// Failure codes have the top bit set, so the cast to a signed 32-bit type makes them negative:
// 0x8876086C becomes -2005530516. The sign tests below depend on this.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
// Both this code and D3DERR_DEVICELOST count as failures, so a caller that handles the two states
// differently must compare the exact value before using FAILED.
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
constexpr HRESULT D3DERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);
// Looks at the sign alone. A positive code other than D3D_OK still counts as success, which a
// comparison with D3D_OK would reject.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

constexpr UINT D3D_SDK_VERSION = 32;

// Puts the first character in the lowest byte, so the code reads in order in little-endian memory:
// 'D','X','T','1' gives 0x31545844.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    // Plain char may be signed, so each one passes through uint8_t first; otherwise a value of
    // 0x80 or more would sign-extend over the higher bytes. Widening before the shift keeps the
    // top byte out of signed int arithmetic.
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) | (uint32_t(uint8_t(d)) << 24);
}

// Holds two kinds of number: small listed values and four-character codes. Codes made of printable
// characters are at least 0x20202020, so they cannot meet the small values, but they need the full
// 32-bit underlying type and rule out a table indexed by format.
enum D3DFORMAT : uint32_t
{
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    // Channel names run from the highest bits down. In little-endian memory this texel is
    // therefore the bytes B, G, R, A, while A8B8G8R8 is R, G, B, A.
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_A4L4 = 52,
    D3DFMT_D16_LOCKABLE = 70,
    D3DFMT_D32 = 71,
    D3DFMT_D15S1 = 73,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D24X4S4 = 79,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    D3DFMT_D24FS8 = 83,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5'),
    D3DFMT_ATI1 = MakeFourCC('A', 'T', 'I', '1'),
    D3DFMT_ATI2 = MakeFourCC('A', 'T', 'I', '2'),
    D3DFMT_INTZ = MakeFourCC('I', 'N', 'T', 'Z'),
    D3DFMT_DF16 = MakeFourCC('D', 'F', '1', '6'),
    D3DFMT_DF24 = MakeFourCC('D', 'F', '2', '4'),
    D3DFMT_NULL = MakeFourCC('N', 'U', 'L', 'L'),
    D3DFMT_NVDB = MakeFourCC('N', 'V', 'D', 'B'),
};

enum D3DDEVTYPE : uint32_t
{
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
};

enum D3DRESOURCETYPE : uint32_t
{
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DPOOL : uint32_t
{
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

enum D3DMULTISAMPLE_TYPE : uint32_t
{
    D3DMULTISAMPLE_NONE = 0,
};

enum D3DSWAPEFFECT : uint32_t
{
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

// Values run from 0 to 5 without gaps and can index an array of faces. The sign alternates within
// each axis: for NEGATIVE_Z, 5 >> 1 is axis 2 and 5 & 1 is 1, the negative side.
enum D3DCUBEMAP_FACES : uint32_t
{
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

enum D3DBACKBUFFER_TYPE : uint32_t
{
    D3DBACKBUFFER_TYPE_MONO = 0,
};

// The type decides how many vertices a primitive count needs. Four triangles take 12 vertices as a
// list but 6 as a strip or fan.
enum D3DPRIMITIVETYPE : uint32_t
{
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DSCANLINEORDERING : uint32_t
{
    D3DSCANLINEORDERING_UNKNOWN = 0,
    D3DSCANLINEORDERING_PROGRESSIVE = 1,
};

// Render states the engine sets (numbers as the engine stores them).
enum D3DRENDERSTATETYPE : uint32_t
{
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_STENCILENABLE = 52,
    D3DRS_LIGHTING = 137,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    // In Direct3D 9 this state and D3DRS_DEPTHBIAS carry the bits of a float in the DWORD value,
    // so 1.0f is passed as 0x3F800000 and not as the integer 1.
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_ADAPTIVETESS_X = 180,
    D3DRS_ADAPTIVETESS_Z = 182,
    D3DRS_ADAPTIVETESS_W = 183,
    D3DRS_SRGBWRITEENABLE = 194,
    D3DRS_DEPTHBIAS = 195,
};
// Lies above the highest state listed, 195, so a table of this size can be indexed directly by
// state number. A state numbered 256 or more would not fit.
constexpr uint32_t kRenderStateCount = 256;

enum D3DSAMPLERSTATETYPE : uint32_t
{
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
};
// Sampler states start at 1 and the highest listed is 11, so direct indexing fits and leaves slot
// 0 without a named state.
constexpr uint32_t kSamplerStateCount = 14;
// Pixel samplers 0-15; vertex samplers are addressed as 257 + r.
constexpr uint32_t kPixelSamplerCount = 16;
// With four vertex samplers the valid numbers are 257 to 260. Subtract this base to get a slot, as
// 258 gives 1; the raw number would run far past a table sized for the samplers.
constexpr uint32_t D3DVERTEXTEXTURESAMPLER0 = 257;
constexpr uint32_t kVertexSamplerCount = 4;

enum D3DTEXTUREADDRESS : uint32_t
{
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};

// Each clear flag is its own bit, so they combine with OR: target and depth together are 0x3.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
// A flag in the top bit and not a longer interval, so test it for equality and never by order.
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x400;
constexpr DWORD D3DUSAGE_QUERY_SRGBREAD = 0x10000;
constexpr DWORD D3DUSAGE_QUERY_SRGBWRITE = 0x40000;
constexpr DWORD D3DUSAGE_QUERY_VERTEXTEXTURE = 0x100000;

constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;
// Stream frequency settings: the stream's vertices repeat for the instance count in the low
// bits, or advance once per instance.
constexpr UINT D3DSTREAMSOURCE_INDEXEDDATA = 0x40000000u;
// Combined with a count by OR: 0x40000000 | 100 draws 100 instances, and 0x80000000 | 1 on another
// stream steps it once per instance.
constexpr UINT D3DSTREAMSOURCE_INSTANCEDATA = 0x80000000u;
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;

constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
// All bits set, so it has to be recognised before the value is used as a number; read as a size it
// would be 4294967295.
constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFFu;

// Capability bits the device reports and the engine tests.
constexpr DWORD D3DPTFILTERCAPS_MINFANISOTROPIC = 0x400;
constexpr DWORD D3DPTFILTERCAPS_MIPFLINEAR = 0x20000;
constexpr DWORD D3DPTADDRESSCAPS_BORDER = 0x8;
constexpr DWORD D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS = 0x40000;
constexpr DWORD D3DPS20CAPS_GRADIENTINSTRUCTIONS = 0x2;
// These bits do not follow the D3DDECLTYPE numbers: UBYTE4 is type 5 but bit 0, and FLOAT16_2 is
// type 15 but bit 8. Testing support with 1 << type would read the wrong bit.
constexpr DWORD D3DDTCAPS_UBYTE4 = 0x1;
constexpr DWORD D3DDTCAPS_UBYTE4N = 0x2;
constexpr DWORD D3DDTCAPS_SHORT2N = 0x4;
constexpr DWORD D3DDTCAPS_SHORT4N = 0x8;
constexpr DWORD D3DDTCAPS_USHORT2N = 0x10;
constexpr DWORD D3DDTCAPS_USHORT4N = 0x20;
constexpr DWORD D3DDTCAPS_FLOAT16_2 = 0x100;
constexpr DWORD D3DDTCAPS_FLOAT16_4 = 0x200;

// Version 3.0 packs to 0xFFFE0300, so versions of one shader kind compare correctly with < and >=.
// Both parts must stay below 256, or minor spills into major and major into the kind marker.
constexpr DWORD D3DVS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFE0000u | (major << 8) | minor; }
// The marker differs from the vertex one, so a pixel version always compares greater than a vertex
// version; compare only within one kind.
constexpr DWORD D3DPS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }

// By the Windows convention right and bottom are exclusive: {0, 0, 64, 32} covers 64 by 32 texels,
// and the default is empty. Coordinates are signed, so clip before converting to unsigned, where
// -1 would become 4294967295.
struct RECT
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct D3DVIEWPORT9
{
    DWORD X = 0;
    DWORD Y = 0;
    DWORD Width = 0;
    DWORD Height = 0;
    float MinZ = 0.0f;
    float MaxZ = 1.0f;
};

struct D3DDISPLAYMODE
{
    UINT Width = 0;
    UINT Height = 0;
    UINT RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DDISPLAYMODEEX
{
    // Filled in by default with the record's own size, 24 bytes for six 4-byte fields. Being
    // first, it would take the width if the record were initialised by position.
    UINT Size = sizeof(D3DDISPLAYMODEEX);
    UINT Width = 0;
    UINT Height = 0;
    UINT RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DSCANLINEORDERING ScanLineOrdering = D3DSCANLINEORDERING_UNKNOWN;
};

struct D3DPRESENT_PARAMETERS
{
    UINT BackBufferWidth = 0;
    UINT BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
    UINT BackBufferCount = 1;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    D3DSWAPEFFECT SwapEffect = D3DSWAPEFFECT_DISCARD;
    WindowHandle hDeviceWindow = nullptr;
    BOOL Windowed = 1;
    BOOL EnableAutoDepthStencil = 0;
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    DWORD Flags = 0;
    UINT FullScreen_RefreshRateInHz = 0;
    UINT PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
};

struct D3DPSHADERCAPS2_0
{
    DWORD Caps = 0;
};

struct D3DCAPS9
{
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    UINT AdapterOrdinal = 0;
    DWORD PrimitiveMiscCaps = 0;
    DWORD TextureFilterCaps = 0;
    DWORD TextureAddressCaps = 0;
    DWORD MaxTextureWidth = 0;
    DWORD MaxTextureHeight = 0;
    DWORD MaxAnisotropy = 0;
    DWORD MaxStreams = 0;
    DWORD VertexShaderVersion = 0;
    DWORD MaxVertexShaderConst = 0;
    DWORD PixelShaderVersion = 0;
    DWORD NumSimultaneousRTs = 0;
    DWORD DeclTypes = 0;
    D3DPSHADERCAPS2_0 PS20Caps;
};

struct D3DSURFACE_DESC
{
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    UINT Width = 0;
    UINT Height = 0;
};

struct D3DVERTEXBUFFER_DESC
{
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_VERTEXBUFFER;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    UINT Size = 0;
    DWORD FVF = 0;
};

struct D3DINDEXBUFFER_DESC
{
    D3DFORMAT Format = D3DFMT_INDEX16;
    D3DRESOURCETYPE Type = D3DRTYPE_INDEXBUFFER;
    DWORD Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    UINT Size = 0;
};

struct D3DLOCKED_RECT
{
    // Bytes from one row to the next, which may exceed the bytes of texels in a row. Step through
    // rows by this value on a byte pointer, since pBits is void.
    int32_t Pitch = 0;
    void* pBits = nullptr;
};

// One vertex attribute of a declaration; the list ends with an element whose Stream is 0xFF.
struct D3DVERTEXELEMENT9
{
    uint16_t Stream = 0;
    uint16_t Offset = 0;
    uint8_t Type = 0;
    uint8_t Method = 0;
    uint8_t Usage = 0;
    uint8_t UsageIndex = 0;
};
// Type 17 is D3DDECLTYPE_UNUSED, written as a number because that enum comes later. Code that
// walks a declaration stops at Stream 0xFF, so a list without this element has no end.
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return D3DVERTEXELEMENT9{0xFF, 0, 17, 0, 0, 0}; }

enum D3DDECLTYPE : uint8_t
{
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    // The N suffix means normalised: a byte of 255 reaches the shader as 1.0 here, but as 255.0
    // with UBYTE4.
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_USHORT2N = 11,
    D3DDECLTYPE_USHORT4N = 12,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17,
};

// Bytes per block (4x4 texels) of a block-compressed format, 0 for a plain one.
uint32_t FormatBlockBytes(D3DFORMAT format);
// Bytes per texel of a plain format; 0 for block-compressed or unknown formats.
uint32_t FormatTexelBytes(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
bool FormatHasStencil(D3DFORMAT format);
// Row pitch and row count of a width x height level (block rows for compressed formats).
uint32_t FormatPitch(D3DFORMAT format, uint32_t width);
// Multiply the pitch by this count, not by the height, to size a level. DXT data comes in whole
// blocks, so 10 texel rows occupy 3 block rows.
uint32_t FormatRows(D3DFORMAT format, uint32_t height);

} // namespace Host::Gfx
