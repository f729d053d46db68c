#pragma once
// A broken-down calendar time, as notes store it.
#include <cstdint>

#include "meta/MetaFwd.h"

struct DateStamp
{
    uint8_t mSec = 0;
    uint8_t mMin = 0;
    uint8_t mHour = 0;
    uint8_t mMday = 0;
    uint8_t mMon = 0;
    uint8_t mYear = 0;
    uint8_t mWday = 0;
    uint16_t mYday = 0;
    uint8_t mIsdst = 0;
};

META_DESCRIBED(DateStamp);
