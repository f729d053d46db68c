#pragma once
// Window and viewport coordinates: the viewport is centred in the window's back buffer.
#include <cstdint>

struct Vector3;

namespace ViewportMath
{
struct Sizes
{
    int32_t mViewportWidth = 0;
    int32_t mViewportHeight = 0;
    int32_t mWindowWidth = 0;
    int32_t mWindowHeight = 0;
    int32_t mClientLeft = 0;
    int32_t mClientTop = 0;
    int32_t mClientRight = 0;
    int32_t mClientBottom = 0;
};

// The sizes as the render device and the game window last stored them.
Sizes ReadSizes();
// Each answers false, instead of dividing by zero, when a size it divides by is zero.
bool DeviceToViewport(const Sizes& s, float x, float y, Vector3& out);
bool ScreenToViewport(const Sizes& s, float x, float y, Vector3& out);
bool ViewportToScreen(const Sizes& s, float x, float y, Vector3& out);
} // namespace ViewportMath
