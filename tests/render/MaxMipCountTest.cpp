// The longest mip chain of a size: halvings while both sides stay at least one block of the
// format, so block-compressed chains stop at 4 x 4 and long thin ones at the short side.
#include <gtest/gtest.h>

#include "core/SurfaceFormat.h"
#include "render/device/RenderDevice.h"

TEST(MaxMipCountTest, HalvesWhileBothSidesHoldABlock)
{
    const struct
    {
        int32_t mFormat;
        uint32_t mWidth, mHeight, mLevels;
    } cases[] = {
        {eSurface_ARGB8, 256, 256, 9},  {eSurface_ARGB8, 1024, 512, 10}, {eSurface_ARGB8, 256, 1, 1},
        {eSurface_ARGB8, 1, 1, 1},      {eSurface_ARGB8, 3, 7, 2},       {eSurface_DXT1, 256, 256, 7},
        {eSurface_DXT5, 8, 8, 2},       {eSurface_DXT1, 6, 6, 1},        {eSurface_DXT1, 1024, 16, 3},
        {eSurface_ARGB8, 0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderDevice::GetMaxMipCount(c.mFormat, c.mWidth, c.mHeight), c.mLevels)
            << c.mFormat << " " << c.mWidth << "x" << c.mHeight;
}
