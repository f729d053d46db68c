/*
 * Turns target-relative rectangles into pixel viewports and insets them, writing straight into the
 * caller's object without clamping.
 */
#include "render/device/RenderViewport.h"

void RenderViewport::FromRelative(RenderViewport& out, const float relative[6], int32_t targetWidth, int32_t targetHeight)
{
    // Size and position truncate separately: half of a 101-pixel width gives 50, not 50.5.
    out.mWidth = static_cast<int32_t>(relative[0] * float(targetWidth));
    out.mHeight = static_cast<int32_t>(relative[1] * float(targetHeight));
    out.mX = static_cast<int32_t>(relative[2] * float(targetWidth));
    out.mY = static_cast<int32_t>(relative[3] * float(targetHeight));
    out.mMinZ = relative[4];
    out.mMaxZ = relative[5];
}

RenderViewport& RenderViewport::Inset(RenderViewport& viewport, int32_t border)
{
    // Twice, because both edges move: border 2 turns 100 wide at x 0 into 96 at x 2.
    viewport.mWidth -= 2 * border;
    viewport.mHeight -= 2 * border;
    viewport.mX += border;
    viewport.mY += border;
    return viewport;
}
