#pragma once
// Text alignment values: one bit field of horizontal and vertical placement, and the two
// enumerations text properties show it as.
#include <cstdint>

#include "meta/EnumBase.h"

struct TextAlignmentType
{
    enum : int32_t
    {
        eNone = 0,
        eLeftJustified = 1,
        eCentered = 2,
        eRightJustified = 4,
        eTop = 8,
        eMiddle = 16,
        eBottom = 32,
    };
    int32_t mAlignmentType = eNone;
};

struct EnumHTextAlignmentType : EnumBase
{
    int32_t mVal = 0;
};

struct EnumVTextAlignmentType : EnumBase
{
    int32_t mVal = 0;
};

META_DESCRIBED(TextAlignmentType);
META_DESCRIBED(EnumHTextAlignmentType);
META_DESCRIBED(EnumVTextAlignmentType);
