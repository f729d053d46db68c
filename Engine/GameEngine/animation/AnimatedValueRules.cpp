/*
 * Blends keyed rotations, locations and vertex blocks, and turns floating-point numbers into
 * wrapped integers, for the per-type rules in the header. Rotation curves are built from repeated
 * SphereBlend steps. Location blends are worked out in world space and written back relative to a
 * node by StoreRelativeToNode. The two vertex functions hand out a block with a reference already
 * counted for the caller, who has to give it back after use.
 */
#include "animation/AnimatedValueRules.h"

#include <cmath>

#include "scene/Node.h"

namespace AnimatedValueMath
{
namespace
{
// Normalised blend of a toward b, a flipped first when the two point apart.
Quaternion SphereBlend(const Quaternion& a, const Quaternion& b, float s)
{
    Quaternion p = Dot(a, b) >= 0.0f ? a : -a;
    return NormalizeOrIdentity(Quaternion(p.x + (b.x - p.x) * s, p.y + (b.y - p.y) * s, p.z + (b.z - p.z) * s,
                                          p.w + (b.w - p.w) * s));
}

// A world transform re-expressed under the node the location resolves to.
void StoreRelativeToNode(LocationInfo& result, const Transform& world)
{
    Ptr<Node> node = result.ResolveNode();
    if (!node)
    {
        result.mInitialLocalTransform = world;
        return;
    }
    const Transform& g = node->GetGlobalTransform();
    // The conjugate equals the inverse only for a unit quaternion, so this relies on the node's
    // global rotation being normalised.
    Quaternion inverse = g.mRot.Conjugate();
    result.mInitialLocalTransform = Transform(inverse * world.mRot, (world.mTrans - g.mTrans) * inverse);
}
} // namespace

Quaternion NormalizeOrIdentity(const Quaternion& q)
{
    float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A NaN fails the first test, so the comparison with itself is what catches it. The limit
    // corresponds to a length of 1e-10.
    if (lengthSquared - 1e-20f < 0.0f || !(lengthSquared == lengthSquared))
        return Quaternion::Identity();
    float inverse = 1.0f / std::sqrt(lengthSquared);
    return Quaternion(q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse);
}

Quaternion Slerp(const Quaternion& a, const Quaternion& b, float u)
{
    Quaternion out;
    a.Slerp(b, u, out);
    return out;
}

} // namespace AnimatedValueMath

Quaternion CatmullRomCurve<Quaternion>::Evaluate(float u) const
{
    // Not at least 0 gives 0 (NaN included), at least 1 gives 1.
    u = u >= 0.0f ? (u >= 1.0f ? 1.0f : u) : 0.0f;
    // Three levels of pairwise blends take the place of a cubic. The factors u + 1 and u - 1 reach
    // outside [0, 1], so a1 extrapolates past q1 and a3 back before q2. With unit keys, u = 0
    // makes a1, a2, b1 and b2 all q1, and u = 1 ends at q2, in both cases up to sign.
    Quaternion a1 = AnimatedValueMath::SphereBlend(q0, q1, u + 1.0f);
    Quaternion a2 = AnimatedValueMath::SphereBlend(q1, q2, u);
    Quaternion a3 = AnimatedValueMath::SphereBlend(q2, q3, u - 1.0f);
    Quaternion b1 = AnimatedValueMath::SphereBlend(a1, a2, (u + 1.0f) * 0.5f);
    Quaternion b2 = AnimatedValueMath::SphereBlend(a2, a3, u * 0.5f);
    return AnimatedValueMath::SphereBlend(b1, b2, u);
}

namespace AnimatedValueMath
{

int32_t TruncateToInt32(double value)
{
    if (!(value == value))
        return 0;
    double t = std::trunc(value);
    // fmod keeps the sign of its first argument, so a negative remainder needs 2^32 added: -1.5
    // truncates to -1, becomes 4294967295 and is read back as -1.
    double wrapped = std::fmod(t, 4294967296.0);
    if (wrapped < 0.0)
        wrapped += 4294967296.0;
    return int32_t(uint32_t(wrapped));
}

uint64_t TruncateToUInt64(long double value)
{
    if (!(value == value) || std::isinf(value))
        return 0;
    const long double kTwo64 = 18446744073709551616.0L;
    long double wrapped = std::fmod(std::trunc(value), kTwo64);
    if (wrapped < 0.0L)
        wrapped += kTwo64;
    // Where long double is no wider than double, -1 + 2^64 rounds up to 2^64 itself, which does
    // not fit the result type.
    if (wrapped >= kTwo64)
        wrapped = 0.0L;
    return static_cast<uint64_t>(wrapped);
}

LocationInfo LocationInfoLerp(const LocationInfo& a, const LocationInfo& b, float u)
{
    // The result starts as a copy of a, so it stays attached to a's node; blending world
    // transforms lets b hang under a different one.
    LocationInfo result = a;
    Transform wa = a.GetWorldTransform();
    Transform wb = b.GetWorldTransform();
    Transform blended;
    blended.mRot = Slerp(wa.mRot, wb.mRot, u);
    blended.mTrans = Vector3(Lerp(wa.mTrans.x, wb.mTrans.x, u), Lerp(wa.mTrans.y, wb.mTrans.y, u),
                             Lerp(wa.mTrans.z, wb.mTrans.z, u));
    StoreRelativeToNode(result, blended);
    return result;
}

LocationInfo LocationInfoCatmullRom(const LocationInfo& p0, const LocationInfo& p1, const LocationInfo& p2,
                                    const LocationInfo& p3, float u)
{
    LocationInfo result = p1;
    Transform w[4] = {p0.GetWorldTransform(), p1.GetWorldTransform(), p2.GetWorldTransform(), p3.GetWorldTransform()};
    // The rotation curve's last blend is already of unit length: no second normalisation.
    StoreRelativeToNode(result, CatmullRomTransform(w[0], w[1], w[2], w[3]).Evaluate(u));
    return result;
}

void VertexSampleLerp(R3VertexSampleDataBase*& out, R3VertexSampleDataBase* a, R3VertexSampleDataBase* b, float u)
{
    out = nullptr;
    if (u > 0.999999f && !a)
    {
        out = b;
        PtrAdjustRefCount(out, 1);
        return;
    }
    // At first out shares a's block. MakeUnique has to succeed before anything is written, or the
    // blend would change the key's own data.
    out = a;
    PtrAdjustRefCount(out, 1);
    if (!VertexSampleDetail::MakeUnique(out))
        return;
    // The block's own blend: it grows to b's count in its own vertex size, and the three floats
    // of each vertex move toward b's (an empty b changes nothing).
    if (b)
        out->Lerp(*b, u, 0);
}

void VertexSampleCurve(R3VertexSampleDataBase*& out, R3VertexSampleDataBase* const p[4], float u, bool normalize)
{
    out = p[1];
    PtrAdjustRefCount(out, 1);
    if (!VertexSampleDetail::MakeUnique(out))
        return;
    int32_t floats = out->GetFloatCount();
    // A missing block, a different vertex size or too few floats ends the work here, leaving
    // p[1]'s values neither blended nor normalised.
    for (int32_t k = 0; k < 4; ++k)
        if (!p[k] || p[k]->mVertSize != out->mVertSize || p[k]->GetFloatCount() < floats)
            return;
    float* x = out->GetFloats();
    for (int32_t i = 0; i < floats; ++i)
        x[i] = CatmullRom(p[0]->GetFloats()[i], p[1]->GetFloats()[i], p[2]->GetFloats()[i], p[3]->GetFloats()[i], u);
    if (!normalize || out->mVertSize < 12)
        return;
    int32_t stride = out->mVertSize / 4;
    for (int32_t v = 0; v < out->mNumVerts; ++v)
    {
        float* n = x + v * stride;
        float lengthSquared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // Vectors shorter than 1e-10, and NaN ones, keep their curve values. With 16-byte vertices
        // the stride is 4 and the fourth float is not rescaled.
        if (lengthSquared - 1e-20f >= 0.0f)
        {
            float inverse = 1.0f / std::sqrt(lengthSquared);
            n[0] *= inverse;
            n[1] *= inverse;
            n[2] *= inverse;
        }
    }
}
} // namespace AnimatedValueMath
