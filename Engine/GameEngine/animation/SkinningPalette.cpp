#include "animation/SkinningPalette.h"

#include <xmmintrin.h>

#include <cstddef>

#include "core/Lanes.h"
#include "core/Matrix4.h"
#include "core/Quaternion.h"
#include "core/Transform.h"

// R = (conj(W.rot) * G.rot, (G.trans - W.trans) * conj(W.rot)), then
// FromRotationTranslation(R.rot * conj(rest.rot), R.trans + (-(rest.trans * conj(rest.rot))) * R.rot):
// the products, turns and sums in lanes (each the scalar one's operations in its order, negation a
// flip of the sign bit as the scalar one), the matrix from the rotation as Matrix4::FromQuaternion.
Matrix4 SkinningMatrix(const Transform& W, const Transform& G, const Transform& rest)
{
    const __m128 conjugate = SignLanes(-1, -1, -1, 1), negate = SignLanes(-1, -1, -1, -1);
    const __m128 wInv = _mm_xor_ps(_mm_loadu_ps(&W.mRot.x), conjugate);
    const __m128 rRot = QuaternionProductLanes(wInv, _mm_loadu_ps(&G.mRot.x));
    const __m128 rTrans = RotateLanes(_mm_sub_ps(TranslationLanes(G), TranslationLanes(W)), wInv);
    const __m128 restInv = _mm_xor_ps(_mm_loadu_ps(&rest.mRot.x), conjugate);
    const __m128 rotation = QuaternionProductLanes(rRot, restInv);
    const __m128 back = _mm_xor_ps(RotateLanes(TranslationLanes(rest), restInv), negate);
    const __m128 translation = _mm_add_ps(rTrans, RotateLanes(back, rRot));
    alignas(16) float q[4], t[4];
    _mm_store_ps(q, rotation);
    _mm_store_ps(t, translation);
    Matrix4 r = Matrix4::FromQuaternion(Quaternion(q[0], q[1], q[2], q[3]));
    r.m[3][0] = t[0];
    r.m[3][1] = t[1];
    r.m[3][2] = t[2];
    return r;
}

namespace
{
// Four lanes of quaternions or vectors, one bone to a lane. Every operation below is the scalar
// one's, in the same order, so each lane rounds as the scalar code does.
struct Q4
{
    __m128 x, y, z, w;
};
struct V4
{
    __m128 x, y, z;
};

inline __m128 Negate(__m128 a)
{
    return _mm_xor_ps(a, _mm_set1_ps(-0.0f));
}

// a * b of quaternions.
inline Q4 Multiply(const Q4& a, const Q4& b)
{
    Q4 r;
    r.x = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a.w, b.x), _mm_mul_ps(a.x, b.w)), _mm_mul_ps(a.y, b.z)), _mm_mul_ps(a.z, b.y));
    r.y = _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(a.w, b.y), _mm_mul_ps(a.x, b.z)), _mm_mul_ps(a.y, b.w)), _mm_mul_ps(a.z, b.x));
    r.z = _mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(a.w, b.z), _mm_mul_ps(a.x, b.y)), _mm_mul_ps(a.y, b.x)), _mm_mul_ps(a.z, b.w));
    r.w = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(_mm_mul_ps(a.w, b.w), _mm_mul_ps(a.x, b.x)), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
    return r;
}

inline V4 Cross(const V4& a, const V4& b)
{
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)), _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}

// v rotated by q: v + t * q.w + Cross(u, t), t = Cross(u, v) * 2.
inline V4 Rotate(const V4& v, const Q4& q)
{
    const V4 u{q.x, q.y, q.z};
    const V4 c = Cross(u, v);
    const __m128 two = _mm_set1_ps(2.0f);
    const V4 t{_mm_mul_ps(c.x, two), _mm_mul_ps(c.y, two), _mm_mul_ps(c.z, two)};
    const V4 e = Cross(u, t);
    return {_mm_add_ps(_mm_add_ps(v.x, _mm_mul_ps(t.x, q.w)), e.x), _mm_add_ps(_mm_add_ps(v.y, _mm_mul_ps(t.y, q.w)), e.y),
            _mm_add_ps(_mm_add_ps(v.z, _mm_mul_ps(t.z, q.w)), e.z)};
}

static_assert(sizeof(Quaternion) == 16 && offsetof(Transform, mTrans) == 16 && sizeof(Transform) == 28,
              "Load reads a rotation's w and the translation after it as four floats");

// The rotations and translations of four transforms, lane by lane (each load stays inside its
// transform: the translation comes with the rotation's w in front).
inline void Load(const Transform* const* xf, Q4& q, V4& t)
{
    q = {_mm_loadu_ps(&xf[0]->mRot.x), _mm_loadu_ps(&xf[1]->mRot.x), _mm_loadu_ps(&xf[2]->mRot.x), _mm_loadu_ps(&xf[3]->mRot.x)};
    _MM_TRANSPOSE4_PS(q.x, q.y, q.z, q.w);
    __m128 w = _mm_loadu_ps(&xf[0]->mRot.w);
    t = {_mm_loadu_ps(&xf[1]->mRot.w), _mm_loadu_ps(&xf[2]->mRot.w), _mm_loadu_ps(&xf[3]->mRot.w)};
    _MM_TRANSPOSE4_PS(w, t.x, t.y, t.z);
}

// One row of four matrices: the lanes of its four columns, stored for the first count bones.
inline void StoreRow(Matrix4* out, int32_t count, int32_t row, __m128 c0, __m128 c1, __m128 c2, __m128 c3)
{
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(out[0].m[row], c0);
    if (count > 1)
        _mm_storeu_ps(out[1].m[row], c1);
    if (count > 2)
        _mm_storeu_ps(out[2].m[row], c2);
    if (count > 3)
        _mm_storeu_ps(out[3].m[row], c3);
}
} // namespace

void SkinningMatrices4(const Transform& W, const Transform* G, const Transform* rest, int32_t count, Matrix4* out)
{
    const Transform* const pG[4] = {&G[0], &G[1], &G[2], &G[3]};
    const Transform* const pRest[4] = {&rest[0], &rest[1], &rest[2], &rest[3]};
    SkinningMatrices4(W, pG, pRest, count, out);
}

void SkinningMatrices4(const Transform& W, const Transform* const G[4], const Transform* const rest[4], int32_t count,
                       Matrix4* out)
{
    if (count <= 0)
        return;
    Q4 gq, rq;
    V4 gt, rt;
    Load(G, gq, gt);
    Load(rest, rq, rt);
    // R = (conj(W.rot) * G.rot, (G.trans - W.trans) rotated by conj(W.rot)).
    const Q4 wInv{_mm_set1_ps(-W.mRot.x), _mm_set1_ps(-W.mRot.y), _mm_set1_ps(-W.mRot.z), _mm_set1_ps(W.mRot.w)};
    const Q4 rRot = Multiply(wInv, gq);
    const V4 offset{_mm_sub_ps(gt.x, _mm_set1_ps(W.mTrans.x)), _mm_sub_ps(gt.y, _mm_set1_ps(W.mTrans.y)),
                    _mm_sub_ps(gt.z, _mm_set1_ps(W.mTrans.z))};
    const V4 rTrans = Rotate(offset, wInv);
    const Q4 restInv{Negate(rq.x), Negate(rq.y), Negate(rq.z), rq.w};
    const Q4 q = Multiply(rRot, restInv);
    const V4 back = Rotate(rt, restInv);
    const V4 turned = Rotate(V4{Negate(back.x), Negate(back.y), Negate(back.z)}, rRot);
    const V4 t{_mm_add_ps(rTrans.x, turned.x), _mm_add_ps(rTrans.y, turned.y), _mm_add_ps(rTrans.z, turned.z)};

    // Matrix4::FromQuaternion, then the translation row.
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 x2 = _mm_mul_ps(two, q.x), y2 = _mm_mul_ps(two, q.y), z2 = _mm_mul_ps(two, q.z), w2 = _mm_mul_ps(two, q.w);
    const __m128 xx = _mm_mul_ps(x2, q.x), yy = _mm_mul_ps(y2, q.y), zz = _mm_mul_ps(z2, q.z);
    const __m128 xy = _mm_mul_ps(x2, q.y), xz = _mm_mul_ps(x2, q.z), yz = _mm_mul_ps(y2, q.z);
    const __m128 wx = _mm_mul_ps(w2, q.x), wy = _mm_mul_ps(w2, q.y), wz = _mm_mul_ps(w2, q.z);
    StoreRow(out, count, 0, _mm_sub_ps(_mm_sub_ps(one, yy), zz), _mm_add_ps(xy, wz), _mm_sub_ps(xz, wy), _mm_setzero_ps());
    StoreRow(out, count, 1, _mm_sub_ps(xy, wz), _mm_sub_ps(_mm_sub_ps(one, xx), zz), _mm_add_ps(yz, wx), _mm_setzero_ps());
    StoreRow(out, count, 2, _mm_add_ps(xz, wy), _mm_sub_ps(yz, wx), _mm_sub_ps(_mm_sub_ps(one, xx), yy), _mm_setzero_ps());
    StoreRow(out, count, 3, t.x, t.y, t.z, one);
}
