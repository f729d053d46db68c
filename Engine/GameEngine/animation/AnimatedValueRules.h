/*
 * Gives generic animation code one static interface per value type, so it can blend, curve, empty
 * and weight values without knowing what they are. AnimatedValueRules selects the behaviour by
 * specialisation; numeric types go through Lerp and CatmullRomCurve, while discrete types pick one
 * of the keys. Composite types such as Transform and CompressedPathInfoKey reuse the rules of
 * their parts. Larger blends of rotations, locations and vertex blocks are only declared here and
 * defined in the source file. Results are written through an out parameter, and none of the rules
 * keeps state between calls.
 */
#pragma once
// What each animated value type brings to evaluation: its default and empty values, the blend
// of two keys (also used at factor 2 to reflect a key), the curve through four control values
// and whether an additive result is weighted by the contribution.
#include <cmath>
#include <cstdint>

#include "animation/AnimatedValueTypes.h"
#include "animation/AnimationValueInterface.h"
#include "render/objects/VertexSample.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/Polar.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "scene/AnimOrChore.h"
#include "scene/LocationInfo.h"

// The uniform Catmull-Rom curve through four control values, evaluated at u in [0, 1] (u is
// clamped). The coefficients are worked out once, when the curve is built.
template <class T>
struct CatmullRomCurve;

// The polynomial runs from p1 at u = 0 to p2 at u = 1; p0 and p3 only shape the slopes at the two
// ends. For 0, 1, 3, 4 the coefficients k3 to k0 are -1, 1.5, 1.5 and 1, so u = 0.5 gives -0.125 +
// 0.375 + 0.75 + 1 = 2.
template <>
struct CatmullRomCurve<float>
{
    CatmullRomCurve(float p0, float p1, float p2, float p3)
        : k3(-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3), k2(p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3),
          k1(-0.5f * p0 + 0.5f * p2), k0(p1)
    {
    }
    float Evaluate(float u) const;
    float k3, k2, k1, k0;
};

template <>
struct CatmullRomCurve<Vector3>
{
    CatmullRomCurve(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3)
        : k3(p0 * -0.5f + p1 * 1.5f - p2 * 1.5f + p3 * 0.5f), k2(p0 - p1 * 2.5f + p2 * 2.0f - p3 * 0.5f),
          k1(p0 * -0.5f + p2 * 0.5f), k0(p1)
    {
    }
    Vector3 Evaluate(float u) const;
    Vector3 k3, k2, k1, k0;
};

// Rotations are blended pairwise on the sphere (the result is not normalised).
template <>
struct CatmullRomCurve<Quaternion>
{
    // The keys are stored as they come: the pairwise blends depend on u, so there are no
    // coefficients to work out ahead.
    CatmullRomCurve(const Quaternion& a, const Quaternion& b, const Quaternion& c, const Quaternion& d)
        : q0(a), q1(b), q2(c), q3(d)
    {
    }
    Quaternion Evaluate(float u) const;
    Quaternion q0, q1, q2, q3;
};

// Rotations through the rotation curve, translations through the vector curve.
template <>
struct CatmullRomCurve<Transform>
{
    CatmullRomCurve(const Transform& p0, const Transform& p1, const Transform& p2, const Transform& p3)
        : mRot(p0.mRot, p1.mRot, p2.mRot, p3.mRot), mTrans(p0.mTrans, p1.mTrans, p2.mTrans, p3.mTrans)
    {
    }
    // Each part clamps u for itself. They differ for a NaN: the rotation is evaluated as at u = 0,
    // while the translation becomes NaN.
    Transform Evaluate(float u) const { return Transform(mRot.Evaluate(u), mTrans.Evaluate(u)); }
    CatmullRomCurve<Quaternion> mRot;
    CatmullRomCurve<Vector3> mTrans;
};

// A handle curve holds the fourth control value in every slot: it yields p3.
template <class X>
struct CatmullRomCurve<Handle<X>>
{
    CatmullRomCurve(const Handle<X>&, const Handle<X>&, const Handle<X>&, const Handle<X>& p3) : mP3(p3) {}
    Handle<X> Evaluate(float) const { return mP3; }
    Handle<X> mP3;
};

namespace AnimatedValueMath
{
// u clamped to [0, 1] the way the number curves do it (a NaN stays NaN; the rotation curve
// takes it as 0).
inline float ClampCurveParameter(float u)
{
    // Zero of either sign leaves here as +0. A NaN fails both comparisons and falls through to the
    // last return.
    if (-u >= 0.0f)
        return 0.0f;
    if (1.0f - u < 0.0f)
        return 1.0f;
    return u;
}

inline float CatmullRom(float p0, float p1, float p2, float p3, float u)
{
    return CatmullRomCurve<float>(p0, p1, p2, p3).Evaluate(u);
}

// The spline pieces the compressed formats and pose values share, under their own names.
using CatmullRomVector3 = CatmullRomCurve<Vector3>;
using CatmullRomQuaternion = CatmullRomCurve<Quaternion>;
using CatmullRomTransform = CatmullRomCurve<Transform>;

// u is not clamped, and callers depend on that: a factor of 2 reflects a about b, so Lerp(1, 4, 2)
// gives 7. At u = 1 rounding can leave the result slightly off b when the two differ greatly in
// size.
inline float Lerp(float a, float b, float u)
{
    return a + (b - a) * u;
}

// Unit length, or the identity when the length is too small to divide by.
Quaternion NormalizeOrIdentity(const Quaternion& q);
// Slerp of a toward b by u along the shorter arc, not normalised; u is not clamped.
Quaternion Slerp(const Quaternion& a, const Quaternion& b, float u);
// The 32-bit packed rotation: three sign bits, 11 bits of sqrt(1 − w), 18 bits of direction.
// Packing normalises q in place (w is made non-negative in the word).
uint32_t PackQuaternion32(Quaternion& q);
Quaternion UnpackQuaternion32(uint32_t word);

// Float to integer with defined results everywhere: truncated toward zero and wrapped modulo
// 2^32 (NaN gives 0).
int32_t TruncateToInt32(double value);
// The same modulo 2^64, from extended precision.
uint64_t TruncateToUInt64(long double value);
// An unsigned 64-bit number in extended precision.
inline long double FromUInt64(uint64_t value)
{
    // Exact only where long double has at least 64 bits of mantissa; where it is the same as
    // double, values above 2^53 may be rounded.
    return static_cast<long double>(value);
}

LocationInfo LocationInfoLerp(const LocationInfo& a, const LocationInfo& b, float u);
LocationInfo LocationInfoCatmullRom(const LocationInfo& p0, const LocationInfo& p1, const LocationInfo& p2,
                                    const LocationInfo& p3, float u);

// a's data blended toward b's by u (b itself when a is empty and u is past 0.999999).
void VertexSampleLerp(R3VertexSampleDataBase*& out, R3VertexSampleDataBase* a, R3VertexSampleDataBase* b, float u);
// The four blocks' floats through the curve, into out (made its own); normals normalised.
void VertexSampleCurve(R3VertexSampleDataBase*& out, R3VertexSampleDataBase* const p[4], float u, bool normalize);
} // namespace AnimatedValueMath

inline float CatmullRomCurve<float>::Evaluate(float u) const
{
    u = AnimatedValueMath::ClampCurveParameter(u);
    // Nested form of k3*u^3 + k2*u^2 + k1*u + k0. At u = 0 it leaves k0, which is p1.
    return ((k3 * u + k2) * u + k1) * u + k0;
}

inline Vector3 CatmullRomCurve<Vector3>::Evaluate(float u) const
{
    u = AnimatedValueMath::ClampCurveParameter(u);
    return ((k3 * u + k2) * u + k1) * u + k0;
}

// The rules of one value type. Types not listed take the discrete rules of the primary.
template <class T>
struct AnimatedValueRules
{
    // For a type with kWeighted false, Weight has an empty body, so calling it leaves the value
    // unchanged. A specialisation that sets the flag to true has to supply a Weight that really
    // scales.
    static constexpr bool kWeighted = false;
    static T Default() { return T(); }
    static void Empty(T& out, bool) { out = T(); }
    // The comparison includes the middle, so u = 0.5 already gives b, and so does the reflecting
    // factor 2. A NaN gives a.
    static void Interpolate(T& out, const T& a, const T& b, float u) { out = u >= 0.5f ? b : a; }
    // The curve ignores u and holds the first control value. This differs from the midpoint rules
    // further down, which choose between p1 and p2.
    static void Curve(T& out, const T& p0, const T&, const T&, const T&, float) { out = p0; }
    static void Weight(T&, float) {}
};

template <>
struct AnimatedValueRules<float>
{
    static constexpr bool kWeighted = true;
    static float Default() { return 0.0f; }
    static void Empty(float& out, bool) { out = 0.0f; }
    static void Interpolate(float& out, float a, float b, float u) { out = AnimatedValueMath::Lerp(a, b, u); }
    static void Curve(float& out, float p0, float p1, float p2, float p3, float u)
    {
        out = AnimatedValueMath::CatmullRom(p0, p1, p2, p3, u);
    }
    // Scales the value toward zero, the neutral element of addition: 8 at weight 0.25 contributes
    // 2.
    static void Weight(float& v, float w) { v *= w; }
};

template <>
struct AnimatedValueRules<Vector3>
{
    static constexpr bool kWeighted = true;
    static Vector3 Default() { return Vector3(); }
    static void Empty(Vector3& out, bool) { out = Vector3(); }
    static void Interpolate(Vector3& out, const Vector3& a, const Vector3& b, float u)
    {
        using AnimatedValueMath::Lerp;
        // The new vector is complete before it is assigned, so out may be the same object as a or
        // b.
        out = Vector3(Lerp(a.x, b.x, u), Lerp(a.y, b.y, u), Lerp(a.z, b.z, u));
    }
    static void Curve(Vector3& out, const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, float u)
    {
        out = CatmullRomCurve<Vector3>(p0, p1, p2, p3).Evaluate(u);
    }
    static void Weight(Vector3& v, float w) { v = v * w; }
};

template <>
struct AnimatedValueRules<Polar>
{
    static constexpr bool kWeighted = false;
    // The default has radius 1, whereas Empty gives radius 0; the two are not interchangeable.
    static Polar Default() { return Polar{1.0f, 0.0f, 0.0f}; }
    static void Empty(Polar& out, bool) { out = Polar{0.0f, 0.0f, 0.0f}; }
    static void Interpolate(Polar& out, const Polar& a, const Polar& b, float u)
    {
        using AnimatedValueMath::Lerp;
        // The angles are blended as plain numbers, with no wrapping around a full turn: halfway
        // between 6.2 and 0.1 is 3.15, the long way round.
        out = Polar{Lerp(a.mR, b.mR, u), Lerp(a.mTheta, b.mTheta, u), Lerp(a.mPhi, b.mPhi, u)};
    }
    static void Curve(Polar& out, const Polar& p0, const Polar& p1, const Polar& p2, const Polar& p3, float u)
    {
        using AnimatedValueMath::CatmullRom;
        out = Polar{CatmullRom(p0.mR, p1.mR, p2.mR, p3.mR, u), CatmullRom(p0.mTheta, p1.mTheta, p2.mTheta, p3.mTheta, u),
                    CatmullRom(p0.mPhi, p1.mPhi, p2.mPhi, p3.mPhi, u)};
    }
    static void Weight(Polar&, float) {}
};

template <>
struct AnimatedValueRules<Color>
{
    static constexpr bool kWeighted = false;
    // The default is opaque black, while Empty also has alpha 0.
    static Color Default() { return Color(0.0f, 0.0f, 0.0f, 1.0f); }
    static void Empty(Color& out, bool) { out = Color(0.0f, 0.0f, 0.0f, 0.0f); }
    static void Interpolate(Color& out, const Color& a, const Color& b, float u)
    {
        using AnimatedValueMath::Lerp;
        out = Color(Lerp(a.r, b.r, u), Lerp(a.g, b.g, u), Lerp(a.b, b.b, u), Lerp(a.a, b.a, u));
    }
    static void Curve(Color& out, const Color& p0, const Color& p1, const Color& p2, const Color& p3, float u)
    {
        using AnimatedValueMath::CatmullRom;
        // The curve can leave the range of its control values, and nothing here clamps the
        // channels: 0, 1, 1, 0 at u = 0.5 gives 1.125.
        out = Color(CatmullRom(p0.r, p1.r, p2.r, p3.r, u), CatmullRom(p0.g, p1.g, p2.g, p3.g, u),
                    CatmullRom(p0.b, p1.b, p2.b, p3.b, u), CatmullRom(p0.a, p1.a, p2.a, p3.a, u));
    }
    static void Weight(Color&, float) {}
};

template <>
struct AnimatedValueRules<Quaternion>
{
    static constexpr bool kWeighted = true;
    static Quaternion Default() { return Quaternion::Identity(); }
    static void Empty(Quaternion& out, bool additive)
    {
        // The additive start is the identity, which changes nothing when multiplied in. The other
        // start is all zeros, which is not a rotation but a neutral start for a sum;
        // NormalizeOrIdentity turns it into the identity if it is still zero when normalised.
        out = additive ? Quaternion::Identity() : Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    }
    static void Interpolate(Quaternion& out, const Quaternion& a, const Quaternion& b, float u)
    {
        out = AnimatedValueMath::Slerp(a, b, u);
    }
    static void Curve(Quaternion& out, const Quaternion& p0, const Quaternion& p1, const Quaternion& p2,
                      const Quaternion& p3, float u)
    {
        out = AnimatedValueMath::NormalizeOrIdentity(CatmullRomCurve<Quaternion>(p0, p1, p2, p3).Evaluate(u));
    }
    // Multiplying the components by w would change only the length, not the angle. Blending from
    // the identity scales the turn itself: a 90 degree rotation at weight 0.5 becomes 45 degrees
    // about the same axis.
    static void Weight(Quaternion& v, float w) { v = AnimatedValueMath::Slerp(Quaternion::Identity(), v, w); }
};

template <>
struct AnimatedValueRules<Transform>
{
    static constexpr bool kWeighted = true;
    static Transform Default() { return Transform(); }
    static void Empty(Transform& out, bool additive)
    {
        // Only the rotation depends on additive, because a zero translation is neutral in both
        // cases.
        out = Transform(additive ? Quaternion::Identity() : Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
    }
    static void Interpolate(Transform& out, const Transform& a, const Transform& b, float u)
    {
        // Rotation and translation are blended independently. Each helper computes its result
        // before storing it, so out may be the same object as a or b.
        AnimatedValueRules<Quaternion>::Interpolate(out.mRot, a.mRot, b.mRot, u);
        AnimatedValueRules<Vector3>::Interpolate(out.mTrans, a.mTrans, b.mTrans, u);
    }
    static void Curve(Transform& out, const Transform& p0, const Transform& p1, const Transform& p2, const Transform& p3,
                      float u)
    {
        out = CatmullRomCurve<Transform>(p0, p1, p2, p3).Evaluate(u);
        out.mRot = AnimatedValueMath::NormalizeOrIdentity(out.mRot);
    }
    static void Weight(Transform& v, float w)
    {
        // A weight of 0 brings the rotation to the identity and the translation to zero, so the
        // whole transform then has no effect.
        AnimatedValueRules<Quaternion>::Weight(v.mRot, w);
        v.mTrans = v.mTrans * w;
    }
};

template <>
struct AnimatedValueRules<int32_t>
{
    static constexpr bool kWeighted = false;
    static int32_t Default() { return 0; }
    static void Empty(int32_t& out, bool) { out = 0; }
    static void Interpolate(int32_t& out, int32_t a, int32_t b, float u)
    {
        // The subtraction is done in 64 bits because the distance between two 32-bit values may
        // not fit in 32: from -2000000000 to 2000000000 it is 4000000000. At u = 0.5 the step is
        // 2000000000 and the result 0. Distances that need more than the 24 bits of a float
        // mantissa are rounded.
        float difference = static_cast<float>(int64_t(b) - int64_t(a));
        // Truncating the step rounds toward a from either side: 0 to 10 at 0.25 gives 2, and 10 to
        // 0 gives 8. The unsigned addition wraps, where a signed overflow would be undefined.
        out = int32_t(uint32_t(a) + uint32_t(AnimatedValueMath::TruncateToInt32(double(u * difference))));
    }
    static void Curve(int32_t& out, int32_t p0, int32_t p1, int32_t p2, int32_t p3, float u)
    {
        using AnimatedValueMath::TruncateToInt32;
        float f0 = float(p0), f1 = float(p1), f2 = float(p2), f3 = float(p3);
        // The coefficients are cut to integers before the polynomial is evaluated, so the result
        // can differ from a truncated float curve. For 0, 1, 3, 4 they are -1, 1, 1 and 1; u = 0.5
        // gives 1.625, stored as 1, where the float curve gives 2.
        int32_t k3 = TruncateToInt32(double(-0.5f * f0 + 1.5f * f1 - 1.5f * f2 + 0.5f * f3));
        int32_t k2 = TruncateToInt32(double(f0 - 2.5f * f1 + 2.0f * f2 - 0.5f * f3));
        int32_t k1 = TruncateToInt32(double(-0.5f * f0 + 0.5f * f2));
        int32_t k0 = p1;
        u = AnimatedValueMath::ClampCurveParameter(u);
        out = TruncateToInt32(double(((float(k3) * u + float(k2)) * u + float(k1)) * u + float(k0)));
    }
    static void Weight(int32_t&, float) {}
};

template <>
struct AnimatedValueRules<uint64_t>
{
    static constexpr bool kWeighted = false;
    static uint64_t Default() { return 0; }
    static void Empty(uint64_t& out, bool) { out = 0; }
    static void Interpolate(uint64_t& out, uint64_t a, uint64_t b, float u)
    {
        long double d = AnimatedValueMath::FromUInt64(b - a);
        // For b above a the step is truncated downward: 10 to 20 at 0.25 adds 2 and gives 12.
        // Extended precision is used because a float product would keep only 24 significant bits.
        out = a + AnimatedValueMath::TruncateToUInt64(d * static_cast<long double>(u));
    }
    static void Curve(uint64_t& out, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, float u)
    {
        using AnimatedValueMath::FromUInt64;
        using AnimatedValueMath::TruncateToUInt64;
        long double f0 = FromUInt64(p0), f1 = FromUInt64(p1), f2 = FromUInt64(p2), f3 = FromUInt64(p3);
        uint64_t k3 = TruncateToUInt64(-0.5L * f0 + 1.5L * f1 - 1.5L * f2 + 0.5L * f3);
        uint64_t k2 = TruncateToUInt64(f0 - 2.5L * f1 + 2.0L * f2 - 0.5L * f3);
        uint64_t k1 = TruncateToUInt64(-0.5L * f0 + 0.5L * f2);
        uint64_t k0 = TruncateToUInt64(f1);
        long double v = AnimatedValueMath::ClampCurveParameter(u);
        out = TruncateToUInt64(((FromUInt64(k3) * v + FromUInt64(k2)) * v + FromUInt64(k1)) * v + FromUInt64(k0));
    }
    static void Weight(uint64_t&, float) {}
};

template <>
struct AnimatedValueRules<bool>
{
    static constexpr bool kWeighted = false;
    static bool Default() { return false; }
    static void Empty(bool& out, bool) { out = false; }
    static void Interpolate(bool& out, bool a, bool b, float u) { out = u >= 0.5f ? b : a; }
    static void Curve(bool& out, bool p0, bool p1, bool p2, bool p3, float u)
    {
        float f0 = p0 ? 1.0f : 0.0f, f1 = p1 ? 1.0f : 0.0f, f2 = p2 ? 1.0f : 0.0f, f3 = p3 ? 1.0f : 0.0f;
        // Each coefficient is reduced to 0 or 1, as a conversion to bool would do, so no term can
        // be negative. With p1 true the result is therefore true over the whole segment. False,
        // false, true, true gives false at u = 0 but true as soon as u is noticeably above it, not
        // from the middle on.
        float k3 = (-0.5f * f0 + 1.5f * f1 - 1.5f * f2 + 0.5f * f3) != 0.0f ? 1.0f : 0.0f;
        float k2 = (f0 - 2.5f * f1 + 2.0f * f2 - 0.5f * f3) != 0.0f ? 1.0f : 0.0f;
        float k1 = (-0.5f * f0 + 0.5f * f2) != 0.0f ? 1.0f : 0.0f;
        float k0 = f1;
        u = AnimatedValueMath::ClampCurveParameter(u);
        out = ((k3 * u + k2) * u + k1) * u + k0 != 0.0f;
    }
    static void Weight(bool&, float) {}
};

// Strings, script enumerations and animation-or-chore references switch at the middle of a
// segment, curve or not.
template <class T>
struct AnimatedValueMidpointRules
{
    static constexpr bool kWeighted = false;
    static T Default() { return T(); }
    static void Empty(T& out, bool) { out = T(); }
    static void Interpolate(T& out, const T& a, const T& b, float u) { out = u >= 0.5f ? b : a; }
    // At exactly 0.5 this takes p2, matching Interpolate, which takes b there. The outer control
    // values have no influence.
    static void Curve(T& out, const T&, const T& p1, const T& p2, const T&, float u) { out = u < 0.5f ? p1 : p2; }
    static void Weight(T&, float) {}
};
template <>
struct AnimatedValueRules<String> : AnimatedValueMidpointRules<String>
{
};
template <>
struct AnimatedValueRules<ScriptEnum> : AnimatedValueMidpointRules<ScriptEnum>
{
};
template <>
struct AnimatedValueRules<AnimOrChore> : AnimatedValueMidpointRules<AnimOrChore>
{
};

// A handle blend gives the later key; the curve gives its last control value.
template <class X>
struct AnimatedValueRules<Handle<X>>
{
    static constexpr bool kWeighted = false;
    static Handle<X> Default() { return Handle<X>(); }
    static void Empty(Handle<X>& out, bool) { out.Clear(); }
    // The later key wins even at u = 0, so a handle track changes at the start of a segment rather
    // than in the middle.
    static void Interpolate(Handle<X>& out, const Handle<X>&, const Handle<X>& b, float) { out = b; }
    static void Curve(Handle<X>& out, const Handle<X>& p0, const Handle<X>& p1, const Handle<X>& p2, const Handle<X>& p3,
                      float u)
    {
        out = CatmullRomCurve<Handle<X>>(p0, p1, p2, p3).Evaluate(u);
    }
    static void Weight(Handle<X>&, float) {}
};

template <>
struct AnimatedValueRules<PhonemeKey>
{
    static constexpr bool kWeighted = false;
    static PhonemeKey Default() { return PhonemeKey(); }
    // Empty asks PhonemeKey for its own Default(), while Default() above uses the plain
    // constructor; keep the two apart when changing either.
    static void Empty(PhonemeKey& out, bool) { out = PhonemeKey::Default(); }
    // The earlier key holds for the whole segment, including at u = 1 and at the reflecting factor
    // 2.
    static void Interpolate(PhonemeKey& out, const PhonemeKey& a, const PhonemeKey&, float) { out = a; }
    static void Curve(PhonemeKey& out, const PhonemeKey&, const PhonemeKey&, const PhonemeKey&, const PhonemeKey&, float)
    {
        // No control value is used: a curve segment yields the same key as Empty.
        out = PhonemeKey::Default();
    }
    static void Weight(PhonemeKey&, float) {}
};

template <>
struct AnimatedValueRules<CompressedPathInfoKey>
{
    using Key = CompressedPathInfoKey;
    static constexpr bool kWeighted = false;
    static Key Default() { return Key(); }
    static void Empty(Key& out, bool) { out = Key(); }
    static void Interpolate(Key& out, const Key& a, const Key& b, float u)
    {
        // Starting from a copy of a keeps its remaining members, as only the offset and the
        // damping factor are blended. Working on a local also means out may be the same object as
        // a or b.
        Key r = a;
        AnimatedValueRules<Vector3>::Interpolate(r.mFocusAgentOffset, a.mFocusAgentOffset, b.mFocusAgentOffset, u);
        r.mfDampingFactor = AnimatedValueMath::Lerp(a.mfDampingFactor, b.mfDampingFactor, u);
        out = r;
    }
    static void Curve(Key& out, const Key& p0, const Key& p1, const Key& p2, const Key& p3, float u)
    {
        // The members that are not blended come from p0, not from p1 where the curve starts.
        Key r = p0;
        AnimatedValueRules<Vector3>::Curve(r.mFocusAgentOffset, p0.mFocusAgentOffset, p1.mFocusAgentOffset,
                                           p2.mFocusAgentOffset, p3.mFocusAgentOffset, u);
        r.mfDampingFactor =
            AnimatedValueMath::CatmullRom(p0.mfDampingFactor, p1.mfDampingFactor, p2.mfDampingFactor, p3.mfDampingFactor, u);
        out = r;
    }
    static void Weight(Key&, float) {}
};

template <>
struct AnimatedValueRules<LocationInfo>
{
    static constexpr bool kWeighted = false;
    static LocationInfo Default() { return LocationInfo(); }
    static void Empty(LocationInfo& out, bool) { out = LocationInfo(); }
    static void Interpolate(LocationInfo& out, const LocationInfo& a, const LocationInfo& b, float u)
    {
        out = AnimatedValueMath::LocationInfoLerp(a, b, u);
    }
    static void Curve(LocationInfo& out, const LocationInfo& p0, const LocationInfo& p1, const LocationInfo& p2,
                      const LocationInfo& p3, float u)
    {
        out = AnimatedValueMath::LocationInfoCatmullRom(p0, p1, p2, p3, u);
    }
    static void Weight(LocationInfo&, float) {}
};

template <class TData, class TAllocator>
struct AnimatedValueRules<R3VertexBufferSample<TData, TAllocator>>
{
    using Sample = R3VertexBufferSample<TData, TAllocator>;
    static constexpr bool kWeighted = false;
    // Tells Curve to bring the vectors back to unit length, since blending each component by
    // itself does not preserve it. Position samples keep their lengths.
    static constexpr bool kNormals = std::is_same_v<TData, R3NormalSampleData>;
    static Sample Default() { return Sample(); }
    static void Empty(Sample& out, bool) { out.Reset(); }
    static void Interpolate(Sample& out, const Sample& a, const Sample& b, float u)
    {
        R3VertexSampleDataBase* pResult = nullptr;
        AnimatedValueMath::VertexSampleLerp(pResult, a.Get(), b.Get(), u);
        out.Set(pResult);
        // VertexSampleLerp counted one reference for this local pointer. It is given back only
        // after out.Set, so the block cannot be freed before out has taken it; leaving this out
        // would leak the block.
        PtrAdjustRefCount(pResult, -1);
    }
    static void Curve(Sample& out, const Sample& p0, const Sample& p1, const Sample& p2, const Sample& p3, float u)
    {
        R3VertexSampleDataBase* const points[4] = {p0.Get(), p1.Get(), p2.Get(), p3.Get()};
        R3VertexSampleDataBase* pResult = nullptr;
        AnimatedValueMath::VertexSampleCurve(pResult, points, u, kNormals);
        out.Set(pResult);
        // Same hand-over as in Interpolate: the reference counted by VertexSampleCurve is released
        // once out has the block.
        PtrAdjustRefCount(pResult, -1);
    }
    static void Weight(Sample&, float) {}
};
