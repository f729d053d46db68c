#pragma once
// tan(x / 2) and tan(y / 2) of a view's horizontal and vertical field of view. Nearly every view
// of a frame (each shadow view) has the same angles: the tangents of the last exact pair are
// kept, per thread.
#include <cmath>
#include <cstdint>
#include <cstring>

inline void HalfFovTangents(float x, float y, float out[2])
{
    thread_local uint32_t tLastBits[2] = {};
    thread_local float tLastTan[2] = {};
    thread_local bool tHaveLast = false;
    uint32_t bits[2];
    std::memcpy(&bits[0], &x, sizeof(float));
    std::memcpy(&bits[1], &y, sizeof(float));
    if (!tHaveLast || bits[0] != tLastBits[0] || bits[1] != tLastBits[1])
    {
        tLastTan[0] = std::tan(x * 0.5f);
        tLastTan[1] = std::tan(y * 0.5f);
        tLastBits[0] = bits[0];
        tLastBits[1] = bits[1];
        tHaveLast = true;
    }
    out[0] = tLastTan[0];
    out[1] = tLastTan[1];
}
