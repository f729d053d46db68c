#pragma once
#include <cstdint>

// Texture surface formats as the reflection system names them.
enum TextureSurfaceFormat : int32_t
{
    eSurface_Unknown = -1,
    eSurface_ARGB8 = 0,
    eSurface_ARGB16 = 1,
    eSurface_RGB565 = 2,
    eSurface_ARGB1555 = 3,
    eSurface_ARGB4 = 4,
    eSurface_ARGB2101010 = 5,
    eSurface_R16 = 6,
    eSurface_RG16 = 7,
    eSurface_RGBA16 = 8,
    eSurface_A8 = 16,
    eSurface_L8 = 17,
    eSurface_AL8 = 18,
    eSurface_L16 = 19,
    eSurface_R16F = 32,
    eSurface_RG16F = 33,
    eSurface_RGBA16F = 34,
    eSurface_R32F = 35,
    eSurface_RG32F = 36,
    eSurface_RGBA32F = 37,
    eSurface_DepthPCF16 = 48,
    eSurface_DepthPCF24 = 49,
    eSurface_Depth16 = 50,
    eSurface_Depth24 = 51,
    eSurface_DepthStencil32 = 52,
    eSurface_DXT1 = 64,
    eSurface_DXT3 = 65,
    eSurface_DXT5 = 66,
    eSurface_DXT5A = 67,
    eSurface_DXN = 68,
    eSurface_CTX1 = 69,
    eSurface_BC6 = 70,
    eSurface_BC7 = 71,
    eSurface_PVRTC2 = 80,
    eSurface_PVRTC4 = 81,
    eSurface_PVRTC2a = 82,
    eSurface_PVRTC4a = 83,
};

// Texture layouts: a cube has six faces.
enum TextureLayout : int32_t
{
    eTextureLayout_Unknown = -1,
    eTextureLayout_2D = 0,
    eTextureLayout_Cube = 1,
};

struct SurfaceFormatInfo
{
    int32_t mBlockWidth;
    int32_t mBlockHeight;
    int32_t mBitsPerBlock;
    int32_t mBitsPerPixel;
    int32_t mBytesPerBlock;
};

// Unknown values give a 1 by 1 block of 0 bits and 1 byte.
SurfaceFormatInfo GetSurfaceFormatInfo(int32_t format);
bool IsCompressedSurfaceFormat(int32_t format);

// Bytes of a whole mip chain, sized by bits per pixel; mipCount 0 means the full chain down
// to 1 by 1; a cube layout takes six times as much.
uint64_t GetTextureDataSize(int32_t layout, int32_t format, uint32_t width, uint32_t height, uint32_t mipCount);

// The level of detail given to the device texture once streamed levels arrive: levelCount
// minus the loaded levels (loaded surfaces divided by the faces), at most levelCount - 1.
int32_t GetStreamedTextureLod(int32_t levelCount, int32_t loadedSurfaces, bool isCube);

// How a texture's colour values are encoded.
enum SurfaceGamma : int32_t
{
    eSurfaceGamma_Unknown = -1,
    eSurfaceGamma_Linear = 0,
    eSurfaceGamma_sRGB = 1,
};

// Where a texture or buffer lives and how often it changes. Textures use one value more,
// 3, for render targets; it has no name.
enum ResourceUsage : int32_t
{
    eResourceUsage_Static = 0,
    eResourceUsage_Dynamic = 1,
    eResourceUsage_System = 2,
};
constexpr int32_t kResourceUsage_RenderTarget = 3;
