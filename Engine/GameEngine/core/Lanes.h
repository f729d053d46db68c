#pragma once
// Helpers for four-lane float code and bit masks.
#include <cstdint>
#include <xmmintrin.h>

// Lane `lane` of v in every lane. A shuffle takes its lanes as a constant; the switch gives it one
// (and folds away where the lane is a constant).
inline __m128 LaneBroadcast(__m128 v, int32_t lane)
{
    switch (lane)
    {
    case 0:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    default:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    }
}

// Set bits of a word (the processor's own count is not in the baseline instruction set).
inline int32_t BitCount64(uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int32_t((v * 0x0101010101010101ull) >> 56);
}
