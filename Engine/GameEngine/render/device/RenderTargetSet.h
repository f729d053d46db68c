#pragma once
// The device-side set of bound render targets: four colour slots (texture and mip level), the
// depth-stencil texture, and the size that covers them (a set of size 0 binds nothing).
#include <cstdint>

class R3Texture;

struct RenderTargetSet
{
    struct Slot
    {
        R3Texture* mpTarget = nullptr;
        int32_t mLevel = 0;
    };

    // Unbinds the four colour slots (the depth target and the size stay).
    void ClearTargets()
    {
        for (Slot& slot : mSlots)
            slot = Slot();
    }

    Slot mSlots[4];
    R3Texture* mpDepthTarget = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
};

// The render device's name for a binding record.
using R3RenderTargetBinding = RenderTargetSet;
