#pragma once
// How a sprite, an overlay or a particle is blended; their resources store it.
#include <cstdint>

#include "meta/EnumBase.h"
#include "meta/MetaFwd.h"

struct BlendMode : EnumBase
{
    enum : int32_t
    {
        eDefault = -1,
        eNormal = 0,
        eAlpha = 1,
        eAlphaAlphaTest = 2,
        eAlphaTest = 3,
        eInverseAlphaTest = 4,
        eAdd = 5,
        eMultiply = 6,
        eInverseMultiply = 7,
        eAlphaAdd = 8,
        eAlphaSubtract = 9,
        eAlphaInverseAlphaTest = 10,
        eAddAlphaTest = 11,
        eAddInverseAlphaTest = 12,
        eMultiplyAlphaTest = 13,
        eMultiplyInverseAlphaTest = 14,
    };
    int32_t mVal = eDefault;
};
META_DESCRIBED(BlendMode);

// The device's blend mode for an alpha mode: default and normal become alpha, and add becomes
// alpha-add, when blending is needed or forced (default is normal otherwise); the rest stay.
struct R3BlendMode
{
    static int32_t Resolve(int32_t alphaMode, bool needsBlending, bool force = false)
    {
        const bool blend = needsBlending || force;
        if (alphaMode == BlendMode::eDefault || alphaMode == BlendMode::eNormal)
            return blend ? BlendMode::eAlpha : BlendMode::eNormal;
        if (alphaMode == BlendMode::eAdd)
            return blend ? BlendMode::eAlphaAdd : BlendMode::eAdd;
        return alphaMode;
    }
};

