/*
 * Fills a stamp from a clock reading: the file-time and current-time entry points both reduce
 * their input to Unix seconds and pass it to SetFromTime, which clears the stamp before
 * converting.
 */
#include "meta/DateStamp.h"

#include <ctime>

void DateStamp::SetFromTime(int64_t seconds)
{
    *this = DateStamp();
    const time_t value = time_t(seconds);
    // Catches a value that a time_t narrower than 64 bits would truncate.
    if (int64_t(value) != seconds)
        return;
    tm local{};
    if (!localtime_r(&value, &local))
        return;
    mSec = uint8_t(local.tm_sec);
    mMin = uint8_t(local.tm_min);
    mHour = uint8_t(local.tm_hour);
    mMday = uint8_t(local.tm_mday);
    mMon = uint8_t(local.tm_mon);
    mYear = uint8_t(local.tm_year);
    mWday = uint8_t(local.tm_wday);
    mYday = uint16_t(local.tm_yday);
    mIsdst = uint8_t(local.tm_isdst);
}

void DateStamp::SetFromFileTime(uint64_t fileTime)
{
    // For example, 116444736000000000 / 10000000 - 11644473600 = 0, the Unix epoch; fractions of a
    // second are dropped.
    SetFromTime(int64_t(fileTime / 10000000ull) - 11644473600ll);
}

void DateStamp::SetToNow()
{
    SetFromTime(int64_t(std::time(nullptr)));
}
