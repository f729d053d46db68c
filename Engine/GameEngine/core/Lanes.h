#pragma once
// Helpers for four-lane float code and bit masks.
#include <cstddef>
#include <climits>
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "core/Transform.h"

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

// The translation of a transform as lanes x, y, z (lane 3 the rotation's w): one load inside it.
static_assert(sizeof(Quaternion) == 16 && offsetof(Transform, mTrans) == 16 && sizeof(Transform) == 28,
              "a rotation's w and the translation after it load as four floats");
inline __m128 TranslationLanes(const Transform& t)
{
    const __m128 wxyz = _mm_loadu_ps(&t.mRot.w);
    return _mm_shuffle_ps(wxyz, wxyz, _MM_SHUFFLE(0, 3, 2, 1));
}

inline void StoreVector3Lanes(Vector3& out, __m128 v)
{
    _mm_storel_pi(reinterpret_cast<__m64*>(&out.x), v);
    _mm_store_ss(&out.z, _mm_movehl_ps(v, v));
}

// Cross(a, b) of lanes x, y, z: a.yzx * b.zxy - a.zxy * b.yzx, as the scalar one.
inline __m128 CrossLanes(__m128 a, __m128 b)
{
    const __m128 ayzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1)), azxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 byzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1)), bzxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    return _mm_sub_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx));
}

// v * q (the vector turned by the rotation): v + t * q.w + Cross(u, t), t = Cross(u, v) * 2,
// each lane the scalar operations in their order (the same bits).
inline __m128 RotateLanes(__m128 v, __m128 q)
{
    const __m128 t = _mm_mul_ps(CrossLanes(q, v), _mm_set1_ps(2.0f));
    return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(t, _mm_shuffle_ps(q, q, _MM_SHUFFLE(3, 3, 3, 3)))), CrossLanes(q, t));
}

// Sign bits of lanes x, y, z, w (for an xor): set where the argument is negative.
inline __m128 SignLanes(float x, float y, float z, float w)
{
    return _mm_castsi128_ps(_mm_set_epi32(w < 0.0f ? INT32_MIN : 0, z < 0.0f ? INT32_MIN : 0, y < 0.0f ? INT32_MIN : 0,
                                          x < 0.0f ? INT32_MIN : 0));
}

// The quaternion product a * b of lanes x, y, z, w: lane k sums aw*b[k], then the x, y and z terms
// with their signs, as the scalar one (a - b is a + -b, and -(a * b) is (-a) * b, bit for bit).
inline __m128 QuaternionProductLanes(__m128 a, __m128 b)
{
    const __m128 t1 = _mm_mul_ps(LaneBroadcast(a, 3), b);
    const __m128 t2 = _mm_mul_ps(_mm_xor_ps(LaneBroadcast(a, 0), SignLanes(1, -1, 1, -1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3)));
    const __m128 t3 = _mm_mul_ps(_mm_xor_ps(LaneBroadcast(a, 1), SignLanes(1, 1, -1, -1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128 t4 = _mm_mul_ps(_mm_xor_ps(LaneBroadcast(a, 2), SignLanes(-1, 1, 1, -1)), _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(t1, t2), t3), t4);
}
