#pragma once
// A viewport in pixels with its depth range, as the device applies it (and its scissor).
#include <cstdint>

struct RenderViewport
{
    RenderViewport() = default;
    RenderViewport(int32_t width, int32_t height, int32_t x, int32_t y, float minZ, float maxZ)
        : mWidth(width), mHeight(height), mX(x), mY(y), mMinZ(minZ), mMaxZ(maxZ)
    {
    }

    // Width, height, x and y of `relative` are fractions of the target; each product is
    // truncated toward zero, the depths are copied.
    static void FromRelative(RenderViewport& out, const float relative[6], int32_t targetWidth, int32_t targetHeight);
    // Shrinks by the border on every side (a negative border enlarges).
    static RenderViewport& Inset(RenderViewport& viewport, int32_t border);

    friend bool operator==(const RenderViewport&, const RenderViewport&) = default;

    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mX = 0;
    int32_t mY = 0;
    float mMinZ = 0.0f;
    float mMaxZ = 1.0f;
};
