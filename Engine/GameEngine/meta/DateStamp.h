#pragma once
// A broken-down local calendar time, as notes, event-log files and directories store it; each
// field narrowed to its member's width.
#include <cstdint>

#include "meta/MetaFwd.h"

struct DateStamp
{
    // Seconds since 1970-01-01 UTC, as local time. A time the conversion rejects leaves the
    // stamp empty.
    void SetFromTime(int64_t seconds);
    // 100-nanosecond intervals since 1601-01-01 UTC.
    void SetFromFileTime(uint64_t fileTime);
    void SetToNow();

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
