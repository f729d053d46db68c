#pragma once
// Movie-capture settings: frame rate and video compressor.
#include <cstdint>

#include "meta/EnumBase.h"

struct MovieCaptureInfo
{
    struct EnumCompressorType : EnumBase
    {
        int32_t mVal = 1;
    };

    int32_t mFPS = 30;
    EnumCompressorType mCType;
};

META_DESCRIBED(MovieCaptureInfo::EnumCompressorType);
META_DESCRIBED(MovieCaptureInfo);
