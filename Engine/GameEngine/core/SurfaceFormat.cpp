/*
 * Maps a surface format number to its block size and bit counts, then uses bits per pixel to size
 * whole mip chains. A separate helper picks the level of detail for a partly streamed texture from
 * level counts alone. The functions keep no state.
 */
#include "core/SurfaceFormat.h"

SurfaceFormatInfo GetSurfaceFormatInfo(int32_t format)
{
    auto plain = [](int32_t bits) {
        const int32_t bytes = (bits + 7) / 8;
        return SurfaceFormatInfo{1, 1, bits, bits, bytes < 1 ? 1 : bytes};
    };
    switch (format)
    {
    case 0: case 5: case 7: case 33: case 35: case 38: case 49: case 51: case 52: case 128:
        return plain(32);
    case 1: case 8: case 34: case 36:
        return plain(64);
    case 2: case 3: case 4: case 6: case 18: case 19: case 32: case 48: case 50:
        return plain(16);
    case 16: case 17:
        return plain(8);
    case 37:
        return plain(128);
    case 64: case 67: case 69: case 112: case 113: case 114:
        return SurfaceFormatInfo{4, 4, 64, 4, 8};
    case 65: case 66: case 68: case 70: case 71: case 115:
        return SurfaceFormatInfo{4, 4, 128, 8, 16};
    case 80: case 82:
        return SurfaceFormatInfo{4, 8, 64, 2, 32};
    case 81: case 83:
        return SurfaceFormatInfo{4, 4, 64, 4, 32};
    case 96:
        return SurfaceFormatInfo{4, 4, 64, 4, 8};
    case 97: case 98:
        return SurfaceFormatInfo{4, 4, 128, 8, 16};
    default:
        return SurfaceFormatInfo{1, 1, 0, 0, 1};
    }
}

bool IsCompressedSurfaceFormat(int32_t format)
{
    return (format >= 64 && format <= 71) || (format >= 80 && format <= 83);
}

uint64_t GetTextureDataSize(int32_t layout, int32_t format, uint32_t width, uint32_t height, uint32_t mipCount)
{
    const uint64_t bits = static_cast<uint64_t>(GetSurfaceFormatInfo(format).mBitsPerPixel);
    uint64_t total = 0;
    uint64_t w = width, h = height;
    // 33 levels reach 1 by 1 from any 32-bit size; a larger count changes nothing.
    for (uint32_t level = 0; mipCount == 0 || level < mipCount; ++level)
    {
        // Each level rounds up to whole bytes by itself: 4 by 4 at 4 bits per pixel gives 8 + 2 +
        // 1 = 11 bytes for the full chain.
        total += (w * h * bits + 7) / 8;
        if ((w <= 1 && h <= 1) || level >= 64)
            break;
        // A side that has reached 1 stays there while the other goes on halving: 8 by 2, 4 by 1, 2
        // by 1, 1 by 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return layout == eTextureLayout_Cube ? total * 6 : total;
}

int32_t GetStreamedTextureLod(int32_t levelCount, int32_t loadedSurfaces, bool isCube)
{
    // An incomplete set of cube faces does not count as a level: 13 surfaces give 2 levels.
    const int32_t loadedLevels = isCube ? loadedSurfaces / 6 : loadedSurfaces;
    const int32_t lod = levelCount - loadedLevels;
    // With 10 levels and 4 loaded the result is 6. With none loaded it would be 10, past the last
    // level, so 9 is returned, as it is when more levels are loaded than exist.
    if (lod < 0 || lod > levelCount - 1)
        return levelCount - 1;
    return lod;
}
