/*
 * Decodes compressed animation tracks from bit streams and writes the value for a play time into a
 * computed record. Serialize attaches the stored bytes, loads the key times and rewinds;
 * ComputeValue then asks the time stream which key the time falls in and moves a value cursor
 * forward until the keys it needs are decoded. A key's bits can only be found by reading those
 * before it, so an earlier time restarts at the first key. Block-coded tracks can switch to a
 * fully decoded form when that happens repeatedly in one frame. Sampling changes these cursors, so
 * one track must not be sampled from two threads at once.
 */
#include "animation/CompressedKeyStreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "animation/AnimatedValueRules.h"
#include "meta/ComputedValueTransform.h"
#include "platform/FrameClock.h"
#include "streams/MetaStream.h"

// Declared ahead because KeyOutput calls Weighted on the layout that derives from it. The body of
// Output is instantiated on use, when the layout is complete.
template <class T>
struct CompressedKeyLayout;

namespace
{
// The stream header's 4-bit table number selects one of these 15 entries. Number 15 has no entry
// and means that each block stores its scale as a float. The values and their order are part of
// the stored format: changing one changes every key decoded with it.
const float kVector3Scales[15] = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f, 10.0f};
const float kQuaternionScales[15] = {0.01f, 0.05f, 0.1f, 0.5f, 0.7f, 0.8f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};
const float kTransformScales[15] = {0.01f, 0.05f, 0.1f, 0.5f, 0.7f, 0.8f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 5.5f, 7.0f, 8.5f, 10.0f};

inline __attribute__((always_inline)) Quaternion NormalizeRotation(const Quaternion& q)
{
    // The sum of squares, tested before the root is taken. A zero quaternion and one with a NaN
    // component both fail the test and give the identity, so neither reaches the division.
    const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (len2 - 1e-20f >= 0.0f)
    {
        // Each component divided by the length (not times its reciprocal: other bits).
        const float length = std::sqrt(len2);
        return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
    }
    return Quaternion::Identity();
}

// Quaternion::Slerp's operations in the same order (the same bits), here where the decoder can
// keep both quaternions in registers instead of passing them through memory to the out-of-line one.
inline __attribute__((always_inline)) Quaternion SlerpOf(const Quaternion& a, const Quaternion& b, float u)
{
    // q and -q are the same rotation, so b is negated when the dot product is negative. The blend
    // then takes the shorter arc.
    Quaternion q1 = b;
    // Dot(a, b) written out: the compiler keeps that one out of line.
    float d = a.x * q1.x + a.y * q1.y + a.z * q1.z + a.w * q1.w;
    if (d < 0.0f)
    {
        q1 = -q1;
        d = -d;
    }
    float s0, s1;
    // Nearly equal rotations are blended linearly, as sin(omega) would be close to zero. A dot
    // product that rounding has pushed above 1 also goes that way, so acos gets only values it is
    // defined for. With u = 2, as Reflect passes, the weights run past b: the linear ones become
    // -1 and 2.
    if (1.0f - d > 1e-6f)
    {
        const float omega = std::acos(d);
        const float sinOmega = std::sin(omega);
        // Both sines before either division: no quotient has to be finished and stored across
        // a call.
        const float sin0 = std::sin((1.0f - u) * omega);
        const float sin1 = std::sin(u * omega);
        s0 = sin0 / sinOmega;
        s1 = sin1 / sinOmega;
    }
    else
    {
        s0 = 1.0f - u;
        s1 = u;
    }
    return Quaternion(s0 * a.x + s1 * q1.x, s0 * a.y + s1 * q1.y, s0 * a.z + s1 * q1.z, s0 * a.w + s1 * q1.w);
}

void SetContribution(ComputedValue<Vector3>& out, float f)
{
    out.mContribution = f;
}
void SetContribution(ComputedValue<Quaternion>& out, float f)
{
    out.mContribution = f;
}
// A transform keeps separate contributions for translation and rotation; a track gives both the
// same one.
void SetContribution(ComputedValue<Transform>& out, float f)
{
    out.mTransContribution = f;
    out.mRotContribution = f;
}

// A sampled value into its computed record: an additive one as an offset weighted by f (whole
// from 0.99999 up) with no contribution, a plain one with contribution f.
template <class T>
struct KeyOutput
{
    static void Output(void* pOut, const T& v, float f, bool additive)
    {
        auto& out = *static_cast<ComputedValue<T>*>(pOut);
        if (additive)
        {
            out.mAdditiveValue = f < 0.99999f ? CompressedKeyLayout<T>::Weighted(v, f) : v;
            SetContribution(out, 0.0f);
        }
        else
        {
            out.mValue = v;
            SetContribution(out, f);
        }
    }
};

uint64_t BytesLeft(MetaStream* pStream)
{
    // The sizes are unsigned, so a position past the end must give 0 here and not a huge wrapped
    // difference.
    const uint64_t size = pStream->GetSize(), pos = pStream->GetPos();
    return size > pos ? size - pos : 0;
}
} // namespace

// The arithmetic the block decoder needs for one value type. Default is what the first key's
// difference is added to, Add applies one key's components, Linear, Reflect and Curve build a
// segment, and Empty is the answer for a stream without keys.
template <>
struct CompressedKeyLayout<Vector3> : KeyOutput<Vector3>
{
    static constexpr int32_t kComponents = 3;
    static const float* Scales() { return kVector3Scales; }
    static Vector3 Default() { return Vector3(); }
    static void Add(Vector3& v, const float* c) { v = v + Vector3(c[0], c[1], c[2]); }
    static void Renormalise(Vector3&) {}
    static Vector3 Linear(const Vector3& a, const Vector3& b, float u) { return a + (b - a) * u; }
    // The point as far beyond through as from lies before it: from 1 through 3 gives 5.
    static Vector3 Reflect(const Vector3& from, const Vector3& through) { return through * 2.0f - from; }
    static Vector3 Curve(const Vector3& a, const Vector3& p1, const Vector3& p2, const Vector3& b, float u)
    {
        return AnimatedValueMath::CatmullRomVector3(a, p1, p2, b).Evaluate(u);
    }
    static Vector3 Empty() { return Vector3(); }
    static Vector3 Weighted(const Vector3& v, float f) { return v * f; }
};

// Rotation keys are coded as plain differences of the four components, so Add leaves a quaternion
// that is not of unit length. Renormalise has to follow before the value is stored or used as the
// base of the next key.
template <>
struct CompressedKeyLayout<Quaternion> : KeyOutput<Quaternion>
{
    static constexpr int32_t kComponents = 4;
    static const float* Scales() { return kQuaternionScales; }
    static Quaternion Default() { return Quaternion::Identity(); }
    static void Add(Quaternion& v, const float* c) { v = Quaternion(v.x + c[0], v.y + c[1], v.z + c[2], v.w + c[3]); }
    static void Renormalise(Quaternion& v) { v = NormalizeRotation(v); }
    static Quaternion Linear(const Quaternion& a, const Quaternion& b, float u) { return SlerpOf(a, b, u); }
    // Slerp at u = 2 continues the arc from the first rotation as far again beyond the second, the
    // rotation counterpart of mirroring a point.
    static Quaternion Reflect(const Quaternion& from, const Quaternion& through) { return SlerpOf(from, through, 2.0f); }
    static Quaternion Curve(const Quaternion& a, const Quaternion& p1, const Quaternion& p2, const Quaternion& b, float u)
    {
        return NormalizeRotation(AnimatedValueMath::CatmullRomQuaternion(a, p1, p2, b).Evaluate(u));
    }
    // A rotation stream without keys gives the identity (a transform stream all zeros).
    static Quaternion Empty() { return Quaternion::Identity(); }
    static Quaternion Weighted(const Quaternion& v, float f) { return AnimatedValueMath::Slerp(Quaternion::Identity(), v, f); }
};

// Seven components per key: the rotation's four come first, then the translation's three. Only the
// rotation part is normalised.
template <>
struct CompressedKeyLayout<Transform> : KeyOutput<Transform>
{
    static constexpr int32_t kComponents = 7;
    static const float* Scales() { return kTransformScales; }
    static Transform Default() { return Transform(); }
    static void Add(Transform& v, const float* c)
    {
        v.mRot = Quaternion(v.mRot.x + c[0], v.mRot.y + c[1], v.mRot.z + c[2], v.mRot.w + c[3]);
        v.mTrans = v.mTrans + Vector3(c[4], c[5], c[6]);
    }
    static void Renormalise(Transform& v) { v.mRot = NormalizeRotation(v.mRot); }
    static __attribute__((always_inline)) Transform Linear(const Transform& a, const Transform& b, float u)
    {
        return Transform(SlerpOf(a.mRot, b.mRot, u), a.mTrans + (b.mTrans - a.mTrans) * u);
    }
    static Transform Reflect(const Transform& from, const Transform& through)
    {
        return Transform(SlerpOf(from.mRot, through.mRot, 2.0f), through.mTrans * 2.0f - from.mTrans);
    }
    static Transform Curve(const Transform& a, const Transform& p1, const Transform& p2, const Transform& b, float u)
    {
        Transform t = AnimatedValueMath::CatmullRomTransform(a, p1, p2, b).Evaluate(u);
        t.mRot = NormalizeRotation(t.mRot);
        return t;
    }
    static Transform Empty() { return Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3()); }
    static Transform Weighted(const Transform& v, float f)
    {
        return Transform(AnimatedValueMath::Slerp(Quaternion::Identity(), v.mRot, f), v.mTrans * f);
    }
};

template <class T>
MetaClassDescription* CompressedBlockKeys<T>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<T>();
}

// Expects the counted value bytes first and the key times after them, and fails if either cannot
// be loaded. The bit stream is attached to the loaded bytes, which must outlive this object's use
// of them.
template <class T>
int32_t CompressedBlockKeys<T>::Serialize(ScratchAllocator& context, int32_t)
{
    // Decoded keys of an earlier load have to go: while mKeyTimes is not empty, EvaluateInto
    // answers from them and never looks at the new bits.
    mKeyTimes.clear();
    mKeyValues.clear();
    mKeyTangents.clear();
    mRewindFrame = -1;
    uint32_t n = 0;
    const uint8_t* pValues = LoadCountedBytes(context, n, false);
    if (!pValues)
        return eMetaOp_Fail;
    mValueBits.Attach(n ? pValues : nullptr, n);
    if (!mTimes.Load(context))
        return eMetaOp_Fail;
    constexpr uint32_t N = uint32_t(kComponents);
    // The header is peeked, so the cursor does not move. For a vector stream (N = 3) the key count
    // is at bit 0, the three width fields at 14 to 22, the scale bits at 23, the table number at
    // 27, the length bits at 31, the default tangent at 34 and the block tangent flag at 36; the
    // blocks begin at bit 37.
    mNumKeys = uint16_t(mValueBits.PeekBits(0, 14));
    for (uint32_t c = 0; c < N; ++c)
        mWidthFieldBits[c] = uint8_t(mValueBits.PeekBits(14 + 3 * c, 3));
    const uint32_t at = 14 + 3 * N;
    mScaleBits = uint8_t(mValueBits.PeekBits(at, 4));
    mScaleTable = uint8_t(mValueBits.PeekBits(at + 4, 4));
    // Stored one lower, so a block length field has 1 to 8 bits and its value always fits
    // mBlockLength.
    mLengthBits = uint8_t(mValueBits.PeekBits(at + 8, 3) + 1);
    mDefaultTangent = uint8_t(mValueBits.PeekBits(at + 11, 2));
    mbBlockTangents = uint8_t(mValueBits.PeekBits(at + 13, 1));
    // Must come after the header fields are set, as it copies the default tangent mode.
    Rewind();
    return eMetaOp_Succeed;
}

// Puts the value cursor before key 0. The time cursor is left alone: it goes back by itself when
// an earlier time is looked up. Decoded keys also stay.
template <class T>
void CompressedBlockKeys<T>::Rewind()
{
    using L = CompressedKeyLayout<T>;
    mLastIndex = -1;
    // The first bit after the header: 14 + 3N bits of count and width fields, then 4 + 4 + 3 + 2 +
    // 1. That is 37 for vectors, 40 for rotations and 49 for transforms.
    mValueBits.mPosition = 28 + 3 * uint32_t(kComponents);
    mBlockTangent = mDefaultTangent;
    for (T& entry : mRing)
        entry = L::Default();
    for (float& a : mAccumulator)
        a = 0.0f;
    for (int32_t i = 0; i < 4; ++i)
        mTangentHistory = (mTangentHistory << 2) | mDefaultTangent;
    // A length of 1 with no key taken makes the first AdvanceKey read a block header.
    mBlockLength = 1;
    mKeysTaken = 0;
    mRingPos = 0;
}

// Reads the header in its stored order: the order flag, the widths, the length, then the scale and
// the tangent mode where the stream has them. It then prepares the per-component factors that hold
// for the whole block.
template <class T>
void CompressedBlockKeys<T>::ReadBlockHeader()
{
    mbSecondOrder = uint8_t(mValueBits.ReadBits(1));
    bool anyWidth = false;
    for (int32_t c = 0; c < kComponents; ++c)
    {
        mWidths[c] = uint8_t(mValueBits.ReadBits(mWidthFieldBits[c]));
        anyWidth = anyWidth || mWidths[c] != 0;
    }
    mBlockLength = uint8_t(mValueBits.ReadBits(mLengthBits));
    if (mBlockLength == 0)
        mBlockLength = 1;
    // With every width 0 the keys have no bits and the block stores no scale, so none may be read
    // or the cursor would lose its place. Such a first-order block repeats the previous value; a
    // second-order one goes on adding the last difference.
    if (!anyWidth)
        mBlockScale = 0.0f;
    else if (mScaleTable == 15)
        mBlockScale = mValueBits.ReadFloat();
    else
        mBlockScale = DequantizeUnsigned(mValueBits.ReadBits(mScaleBits), mScaleBits,
                                         CompressedKeyLayout<T>::Scales()[mScaleTable]);
    // Without block tangents, the default mode that Rewind put here stays for the whole stream.
    if (mbBlockTangents)
        mBlockTangent = uint8_t(mValueBits.ReadBits(2));
    // A field spans -scale to +scale in equal steps. With scale 0.7 and width 3 the step is 1.4 /
    // 7 = 0.2, so 0 gives -0.7, 1 gives -0.5 and 7 gives 0.7.
    const double twice = double(2.0f * mBlockScale);
    uint32_t keyBits = 0;
    bool narrow = true;
    for (int32_t c = 0; c < kComponents; ++c)
    {
        mStepFactor[c] = mWidths[c] ? twice / KeyDequantize::Mask(mWidths[c]) : 0.0;
        // A shift by 32 or more is undefined for a 32-bit value, hence the separate case for
        // full-width fields.
        mFieldMask[c] = mWidths[c] >= 32 ? 0xFFFFFFFFu : (1u << mWidths[c]) - 1u;
        mFieldBias[c] = mWidths[c] ? mBlockScale : 0.0f;
        keyBits += mWidths[c];
        narrow = narrow && mWidths[c] <= 32;
    }
    mKeyBits = uint16_t(keyBits);
    mbNarrowWidths = narrow ? 1 : 0;
    mKeysTaken = 0;
}

template <class T>
void CompressedBlockKeys<T>::ReadKeyComponents(float* pComponents)
{
    const bool secondOrder = mbSecondOrder != 0;
    for (int32_t c = 0; c < kComponents; ++c)
    {
        const uint8_t width = mWidths[c];
        const float component =
            width ? float(double(mValueBits.ReadBits(width)) * mStepFactor[c]) - mBlockScale : 0.0f;
        // The accumulator is set in first-order blocks too, so that a second-order block after one
        // continues from its last difference. Differences 0.2, then second-order 0.1 and 0.1, move
        // the value by 0.2, 0.3 and 0.4.
        mAccumulator[c] = pComponents[c] = secondOrder ? mAccumulator[c] + component : component;
    }
}

// Decodes the next key into the next ring slot and shifts its tangent mode into the low two bits
// of the history. Ring and history must move together, since Interpolate pairs them by age.
template <class T>
void CompressedBlockKeys<T>::AdvanceKey()
{
    using L = CompressedKeyLayout<T>;
    const uint8_t previous = mRingPos;
    mRingPos = uint8_t((mRingPos + 1) & 3);
    // Counts on past the last key, so the cursor can reach index i + 2 at the end of the track.
    ++mLastIndex;
    mTangentHistory <<= 2;
    ++mKeysTaken;
    if (mLastIndex < int32_t(mNumKeys))
    {
        if (mKeysTaken >= mBlockLength)
            ReadBlockHeader();
        // The key is made in registers and stored once.
        T value = mRing[previous];
        float components[kComponents];
        KeyBitStream& bits = mValueBits;
        const uint32_t position = bits.mPosition;
        // Every field of the key lies before the last eight whole bytes: each is read with one
        // load, exactly as KeyBitStream::ReadBits reads it there.
        if (mbNarrowWidths && ((position + mKeyBits) >> 3) + 8u <= (bits.mSizeInBits >> 3))
        {
            const bool secondOrder = mbSecondOrder != 0;
            const uint8_t* pData = bits.mpData;
            uint32_t at = position;
            // A width-0 field reads 0 with factor 0 and bias 0: its component is +0, as the
            // field-by-field reader gives.
#pragma GCC unroll 8
            for (int32_t c = 0; c < kComponents; ++c)
            {
                // A field starts at most 7 bits into its first byte and is at most 32 bits wide,
                // so 39 bits of the 64 loaded are enough.
                uint64_t window;
                std::memcpy(&window, pData + (at >> 3), 8);
                const uint32_t q = uint32_t(window >> (at & 7u)) & mFieldMask[c];
                const float component = float(double(q) * mStepFactor[c]) - mFieldBias[c];
                components[c] = secondOrder ? mAccumulator[c] + component : component;
                at += mWidths[c];
            }
            bits.mPosition = at;
#pragma GCC unroll 8
            for (int32_t c = 0; c < kComponents; ++c)
                mAccumulator[c] = components[c];
        }
        else
        {
            // For the last keys of the stream, where an eight-byte load could run past the data,
            // and for blocks with a field wider than 32 bits.
            ReadKeyComponents(components);
        }
        L::Add(value, components);
        L::Renormalise(value);
        mRing[mRingPos] = value;
        mTangentHistory |= mBlockTangent;
        // Key 0 fills every slot and the whole tangent history, so the neighbour before the first
        // key reads as the first key itself.
        if (mLastIndex == 0)
        {
            for (T& entry : mRing)
                entry = mRing[mRingPos];
            for (int32_t i = 0; i < 4; ++i)
                mTangentHistory = (mTangentHistory << 2) | mBlockTangent;
        }
    }
    else
    {
        // Past the end the last key is repeated and no bits are read.
        mRing[mRingPos] = mRing[previous];
        mTangentHistory |= mBlockTangent;
    }
}

template <class T>
T CompressedBlockKeys<T>::Evaluate(float time)
{
    T result;
    EvaluateInto(time, result);
    return result;
}

template <class T>
inline float CompressedBlockKeys<T>::SegmentParameter(float time, float t0, float t1)
{
    // Times before t0 give 0. When both times are equal, as before the first key or past the last,
    // there is no length to divide by and the elapsed time is capped at 1 instead.
    float u = time - t0 > 0.0f ? time - t0 : 0.0f;
    if (t1 != t0)
        u = u / (t1 - t0);
    else if (u > 1.0f)
        u = 1.0f;
    return u;
}

// Blends p to pNext. The tangent modes of these two keys decide which outer points the curve gets;
// pPrev and pNext2 are used only on a side whose mode is smooth.
template <class T>
inline void CompressedBlockKeys<T>::Interpolate(const T& pPrev, const T& p, const T& pNext, const T& pNext2, uint32_t tangents,
                                         float time, float t0, float t1, T& result) const
{
    using L = CompressedKeyLayout<T>;
    const float u = SegmentParameter(time, t0, t1);
    // The newest key's mode is in bits 0 and 1, so pNext's is in bits 2 and 3 and p's in bits 4
    // and 5. Stored modes are one below the enum's values.
    const int32_t a = int32_t((tangents >> 4) & 3u) + 1;
    const int32_t b = int32_t((tangents >> 2) & 3u) + 1;
    if (a == eTangentKnot && b == eTangentKnot)
    {
        result = L::Linear(p, pNext, u);
        return;
    }
    // Only p's own mode can hold the value; a stepped pNext is treated like a knot when the outer
    // point is chosen.
    if (a == eTangentStepped)
    {
        result = p;
        return;
    }
    // A Catmull-Rom curve leaves p with half the difference between pNext and the outer point A.
    // With p = 1 and pNext = 3, a flat A = 3 gives slope 0, and a reflected A = -1 gives slope 2,
    // that of the straight line.
    const T A = a == eTangentSmooth ? pPrev : a == eTangentFlat ? pNext : L::Reflect(pNext, p);
    const T B = b == eTangentSmooth ? pNext2 : b == eTangentFlat ? p : L::Reflect(p, pNext);
    result = L::Curve(A, p, pNext, B, AnimatedValueMath::ClampCurveParameter(u));
}

// Runs both cursors over the whole track and keeps each key's time, value and tangent mode. It
// must not be called with no keys: the arrays would stay empty and HasDecodedKeys would remain
// false.
template <class T>
void CompressedBlockKeys<T>::DecodeAllKeys()
{
    const int32_t n = mNumKeys;
    // A copy, so the playing time cursor keeps its place: EvaluateInto has already looked up its
    // key and goes on using that answer.
    KeyTimeStream times = mTimes;
    times.Reset();
    mKeyTimes.resize(size_t(n));
    mKeyValues.resize(size_t(n));
    mKeyTangents.resize(size_t(n));
    bool sorted = true, allKnots = true;
    Rewind();
    for (int32_t k = 0; k < n; ++k)
    {
        times.Advance(n);
        mKeyTimes[size_t(k)] = times.mNextKeyTime;
        // Comparing a time with itself is false for NaN, so one such time marks the track unsorted
        // and lookups scan instead of searching.
        sorted = sorted && mKeyTimes[size_t(k)] == mKeyTimes[size_t(k)] && (k == 0 || mKeyTimes[size_t(k)] >= mKeyTimes[size_t(k - 1)]);
        AdvanceKey();
        mKeyValues[size_t(k)] = mRing[mRingPos];
        mKeyTangents[size_t(k)] = uint8_t(mTangentHistory & 3u);
        allKnots = allKnots && mKeyTangents[size_t(k)] + 1 == eTangentKnot;
    }
    mbKeyTimesSorted = sorted;
    mbDecodedAllKnots = allKnots;
    // Keys mostly come at an even rate: the first guess of a search is where that rate puts it.
    const float span = n > 1 ? mKeyTimes[size_t(n - 1)] - mKeyTimes[0] : 0.0f;
    mKeysPerSecond = sorted && span > 0.0f && std::isfinite(span) ? float(n - 1) / span : 0.0f;
}

// std::lower_bound over the sorted times [from, count): the first key whose time is not below
// the wanted one. The walk starts at the key the even rate points to and moves to where neither
// neighbour is on the wrong side, which in times that never go down is that same key.
template <class T>
inline int32_t CompressedBlockKeys<T>::LowerBoundFrom(const float* pTimes, int32_t from, int32_t count, float time) const
{
    int32_t k = from;
    // 31 keys over one second give a rate of 30. Time 0.51 makes the guess 15.3 and the start key
    // 16, which is already the answer, as key 15 is at 0.5. A rate of 0 starts at from and scans.
    const float guess = (time - pTimes[0]) * mKeysPerSecond;
    if (guess > float(from))
        k = guess < float(count) ? int32_t(guess) + 1 : count; // the key after the rate's one
    while (k > from && !(pTimes[k - 1] < time))
        --k;
    while (k < count && pTimes[k] < time)
        ++k;
    return k;
}

// KeyTimeStream::FindKeys over the decoded times: the same moves of the cursor's index and
// times, and the same answer. Past the start the forward scan stops at the first key whose time
// is not below the wanted one, which a search finds when the times never go down.
template <class T>
inline int32_t CompressedBlockKeys<T>::FindDecodedKeys(float time, float& t0, float& t1)
{
    KeyTimeStream& s = mTimes;
    const int32_t count = mNumKeys;
    const float* pTimes = mKeyTimes.data();
    // The cursor stands between two keys, and mKeyIndex is the index of the later one. A time
    // before the earlier key sends it back to key 0, from where the search below goes forward.
    if (s.mPrevKeyTime > time)
    {
        if (s.mKeyIndex > 0)
        {
            s.mKeyIndex = 0;
            s.mNextKeyTime = pTimes[0];
            s.mPrevKeyTime = s.mNextKeyTime;
        }
        // The time is at or before the first key (or the cursor was already at its start): key 0
        // is the answer, with nothing to search.
        if (s.mPrevKeyTime >= time)
        {
            t0 = s.mPrevKeyTime;
            t1 = s.mNextKeyTime;
            return 0;
        }
    }
    // Here the previous time is not above the wanted one, so the scan goes on while the wanted
    // time is past the next key's.
    if (s.mKeyIndex < count && time > s.mNextKeyTime)
    {
        const int32_t from = s.mKeyIndex + 1;
        int32_t k = from;
        if (mbKeyTimesSorted)
            k = LowerBoundFrom(pTimes, from, count, time);
        else
            while (k < count && time > pTimes[k])
                ++k;
        // With times 0, 1, 2, 3 and the cursor at key 0, time 1.5 finds k = 2: the previous time
        // becomes 1, the next 2, and key 1 is returned. If k is from itself, the previous time is
        // the old next one. Past the end both become the last time.
        s.mPrevKeyTime = k - 1 >= from ? pTimes[k - 1] : s.mNextKeyTime;
        s.mNextKeyTime = k < count ? pTimes[k] : s.mPrevKeyTime;
        s.mKeyIndex = k;
    }
    t0 = s.mPrevKeyTime;
    t1 = s.mNextKeyTime;
    return s.mKeyIndex - 1 > 0 ? s.mKeyIndex - 1 : 0;
}

template <class T>
inline void CompressedBlockKeys<T>::EvaluateInto(float time, T& result)
{
    float t0 = 0.0f, t1 = 0.0f;
    int32_t i = 0;
    if (HasDecodedKeys())
        i = FindDecodedKeys(time, t0, t1);
    else
    {
        i = mTimes.FindKeys(time, mNumKeys, t0, t1);
        // The ring holds the four keys up to mLastIndex, and keys i - 1 to i + 2 are needed. After
        // playing at i = 5 the last index is 7; going back to i = 4 needs 6 as the newest, and key
        // 3 has already been overwritten.
        if (i + 2 < mLastIndex)
        {
            // The decoded form stays within the cursor's 16-bit key index.
            const int32_t frame = FrameClock::GetFrameNumber();
            if (mRewindFrame == frame && mNumKeys > 0 && mNumKeys < 32000)
                DecodeAllKeys();
            else
                Rewind();
            mRewindFrame = frame;
        }
    }
    if (HasDecodedKeys())
    {
        // The cursor's ring after reaching key i + 2: keys i - 1 to i + 2, those before the first
        // and past the last repeating them; each key's tangent mode with it.
        const int32_t last = int32_t(mNumKeys) - 1;
        if (mbDecodedAllKnots)
        {
            // Keys i and i + 1 (the last past the end) blend straight, whatever their neighbours.
            const size_t k1 = size_t(i > last ? last : i), k2 = size_t(i + 1 > last ? last : i + 1);
            result = CompressedKeyLayout<T>::Linear(mKeyValues[k1], mKeyValues[k2], SegmentParameter(time, t0, t1));
            return;
        }
        // Clamped only near the ends: mostly all four keys are there.
        size_t k[4];
        for (int32_t j = 0; j < 4; ++j)
            k[j] = size_t(i + j - 1);
        // Outside the track the nearest key is used. With last = 9 and i = 9 the indices become 8,
        // 9, 9, 9; with i = 0 they become 0, 0, 1, 2, which also replaces the wrapped -1.
        if (i < 1 || i + 2 > last)
            for (int32_t j = 0; j < 4; ++j)
                k[j] = size_t(i + j - 1 < 0 ? 0 : i + j - 1 > last ? last : i + j - 1);
        // Packed as in mTangentHistory: key i's mode in bits 4 and 5, key i + 1's in bits 2 and 3.
        // Interpolate does not read the other two.
        const uint32_t tangents = (uint32_t(mKeyTangents[k[1]]) << 4) | (uint32_t(mKeyTangents[k[2]]) << 2);
        Interpolate(mKeyValues[k[0]], mKeyValues[k[1]], mKeyValues[k[2]], mKeyValues[k[3]], tangents, time, t0, t1, result);
        return;
    }
    while (mLastIndex < i + 2)
        AdvanceKey();
    // The slot after the newest is the oldest, so the ring is passed as keys i - 1, i, i + 1 and i
    // + 2.
    Interpolate(mRing[(mRingPos + 1) & 3], mRing[(mRingPos + 2) & 3], mRing[(mRingPos + 3) & 3], mRing[mRingPos],
                mTangentHistory, time, t0, t1, result);
}

template <class T>
void CompressedBlockKeys<T>::ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution)
{
    using L = CompressedKeyLayout<T>;
    const float f = pContribution ? *pContribution : 1.0f;
    const bool additive = (mFlags & eAnimValue_Additive) != 0;
    if (mNumKeys == 0)
    {
        if (additive)
            L::Output(pOut, L::Weighted(L::Empty(), 0.0f), 0.0f, true);
        else
            L::Output(pOut, L::Empty(), 0.0f, false);
        return;
    }
    // An additive value has to be weighted before it is stored, so it is evaluated into a
    // temporary first.
    if (additive)
    {
        L::Output(pOut, Evaluate(time), f, true);
        return;
    }
    // Straight into the record: a returned copy, read back with wider loads than it was
    // written with, stalled every call.
    auto& out = *static_cast<ComputedValue<T>*>(pOut);
    EvaluateInto(time, out.mValue);
    SetComputedValueContribution(out, f);
}

// Does not look at mFlags, so a caller has to send additive tracks through ComputeValue.
template <class T>
float CompressedBlockKeys<T>::ComputePlain(float time, float f, T& v)
{
    if (mNumKeys == 0)
    {
        v = CompressedKeyLayout<T>::Empty();
        return 0.0f;
    }
    EvaluateInto(time, v);
    return f;
}

// The member bodies are in this source file, so each value type needs a line here. A new one also
// needs its component count and its layout.
template class CompressedBlockKeys<Vector3>;
template class CompressedBlockKeys<Quaternion>;
template class CompressedBlockKeys<Transform>;

// Phoneme keys.

const Symbol& PhonemeKeySymbol(uint32_t index)
{
    static const Symbol kSymbols[13] = {Symbol("AA"), Symbol("EE"), Symbol("I"),  Symbol("O"),  Symbol("U"),
                                        Symbol("MM"), Symbol("FV"), Symbol("TH"), Symbol("LL"), Symbol("NN"),
                                        Symbol("SH"), Symbol("Default"), Symbol("Neutral")};
    // A stored index can be up to 7 bits wide, so values past the table are possible and must not
    // index it.
    return kSymbols[index < 13 ? index : 12];
}

MetaClassDescription* CompressedPhonemeKeys::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<PhonemeKey>();
}

int32_t CompressedPhonemeKeys::Serialize(ScratchAllocator& context, int32_t)
{
    uint32_t n = 0;
    const uint8_t* pValues = LoadCountedBytes(context, n, false);
    if (!pValues)
        return eMetaOp_Fail;
    mValueBits.Attach(n ? pValues : nullptr, n);
    if (!mTimes.Load(context))
        return eMetaOp_Fail;
    Rewind();
    return eMetaOp_Succeed;
}

void CompressedPhonemeKeys::Rewind()
{
    mCurrentIndex = -1;
    // The header is 32 bits: the key count in 14, four 3-bit width fields from bit 14, the length
    // bits less one at 26 and the symbol index bits at 29. DecodeNext peeks them there each time.
    mValueBits.mPosition = 32;
    mKeysTaken = 0;
    mBlockLength = 1;
}

// Decodes one key into mKey, reading a block header first when the current block is used up. It
// does not check the key count; callers must stop at the last key.
void CompressedPhonemeKeys::DecodeNext()
{
    ++mKeysTaken;
    if (mKeysTaken >= mBlockLength)
    {
        for (int32_t c = 0; c < 4; ++c)
            mWidths[c] = uint8_t(mValueBits.ReadBits(mValueBits.PeekBits(14 + 3 * uint32_t(c), 3)));
        // A stored length of 0 acts as 1, because the count is raised before it is compared.
        mBlockLength = uint8_t(mValueBits.ReadBits(mValueBits.PeekBits(26, 3) + 1));
        mBlockScale = mValueBits.ReadFloat();
        mKeysTaken = 0;
    }
    const uint32_t index = mValueBits.ReadBits(mValueBits.PeekBits(29, 3));
    uint32_t q[4];
    for (int32_t c = 0; c < 4; ++c)
        q[c] = mValueBits.ReadBits(mWidths[c]);
    const float s = mBlockScale;
    // The unsigned dequantiser of the other fields: quotient and product in double, one rounding.
    auto field = [&](int32_t c, float scale) { return DequantizeStep(q[c], mWidths[c], scale, false); };
    mKey.mPhoneme = PhonemeKeySymbol(index);
    // A field without bits has a fixed meaning: both fades last the block scale, the hold is 0 and
    // the target contribution is 1. The contribution's range is 1, whatever the block scale.
    mKey.mFadeInTime = mWidths[0] ? field(0, s) : s;
    mKey.mHoldTime = mWidths[1] ? field(1, s) : 0.0f;
    mKey.mFadeOutTime = mWidths[2] ? field(2, s) : s;
    mKey.mTargetContribution = mWidths[3] ? field(3, 1.0f) : 1.0f;
    ++mCurrentIndex;
}

// Needs at least one key. With key 7 decoded and key 3 wanted, it rewinds and decodes four keys.
// The result refers to mKey and changes with the next decode.
const PhonemeKey& CompressedPhonemeKeys::KeyAt(float time)
{
    float t0 = 0.0f, t1 = 0.0f;
    const int32_t i = mTimes.FindKeys(time, GetNumKeys(), t0, t1);
    if (i < mCurrentIndex)
        Rewind();
    while (mCurrentIndex < i)
        DecodeNext();
    return mKey;
}

void CompressedPhonemeKeys::ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution)
{
    auto& out = *static_cast<ComputedValue<PhonemeKey>*>(pOut);
    const float f = pContribution ? *pContribution : 1.0f;
    if (GetNumKeys() == 0)
    {
        out.mValue = PhonemeKey::Default();
        out.mContribution = 0.0f;
        return;
    }
    const PhonemeKey& key = KeyAt(time);
    if (mFlags & eAnimValue_Additive)
    {
        out.mAdditiveValue = key;
        out.mContribution = 0.0f;
    }
    else
    {
        out.mValue = key;
        out.mContribution = f;
    }
}

// Const for its callers, yet it rewinds and moves the value cursor. That does not disturb playing,
// as KeyAt compares its key with mCurrentIndex and rewinds or decodes as needed.
int32_t CompressedPhonemeKeys::GetSampleValues(float* pTimes, int32_t* pTangentModes, void* pValues) const
{
    auto& self = const_cast<CompressedPhonemeKeys&>(*this);
    const int32_t n = GetNumKeys();
    if (pTimes)
        self.mTimes.GetAllKeyTimes(pTimes, n);
    if (pValues || pTangentModes)
    {
        self.Rewind();
        for (int32_t i = 0; i < n; ++i)
        {
            if (pTangentModes)
                pTangentModes[i] = eTangentFlat;
            if (pValues)
            {
                self.DecodeNext();
                static_cast<PhonemeKey*>(pValues)[i] = self.mKey;
            }
        }
    }
    return n;
}

// Vertex frames.

template <class TSample>
CompressedVertexKeys<TSample>::CompressedVertexKeys(const CompressedVertexKeys& other)
    : AnimationValueInterfaceBase(other), mTimes(other.mTimes), mValueBits(other.mValueBits), mFrameA(other.mFrameA),
      mFrameB(other.mFrameB), mNumKeys(other.mNumKeys), mNumVerts(other.mNumVerts), mFrameIndex(other.mFrameIndex)
{
}

template <class TSample>
CompressedVertexKeys<TSample>::~CompressedVertexKeys() = default;

template <class TSample>
MetaClassDescription* CompressedVertexKeys<TSample>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<TSample>();
}

template <class TSample>
int32_t CompressedVertexKeys<TSample>::Serialize(ScratchAllocator& context, int32_t)
{
    uint32_t n = 0;
    const uint8_t* pFrames = LoadCountedBytes(context, n, true);
    // Two 16-bit counts must still follow the frame bytes.
    if (!pFrames || !context.mpStream || BytesLeft(context.mpStream) < 4)
        return eMetaOp_Fail;
    mValueBits.Attach(n ? pFrames : nullptr, n);
    context.mpStream->SerializeUInt16(&mNumKeys);
    context.mpStream->SerializeUInt16(&mNumVerts);
    if (!mTimes.Load(context))
        return eMetaOp_Fail;
    // Decodes two frames at once, so the vertex count and the bits must be set before it.
    Rewind();
    return eMetaOp_Succeed;
}

// Decodes the frame at the bit cursor into a block of its own, relative to pFrom where that holds
// enough vertices and absolutely where it does not. Each vertex takes 12 bytes, three floats.
template <class TSample>
void CompressedVertexKeys<TSample>::DecodeFrame(TSample& into, const TSample* pFrom)
{
    constexpr bool kNormals = std::is_same_v<TSample, R3NormalSample>;
    R3VertexSampleDataBase* pData = into.MakeUnique();
    if (!pData)
        return;
    if (pData->mNumVerts != mNumVerts || pData->mVertSize != 12 || (!pData->mpData && mNumVerts))
    {
        if (!pData->Allocate(mNumVerts, 12))
            return;
    }
    auto* pOut = static_cast<Vector3*>(pData->mpData);
    const R3VertexSampleDataBase* pSource = pFrom ? pFrom->Get() : nullptr;
    if (!pOut)
        return;
    if (pSource && pSource->mpData && pSource->mNumVerts >= mNumVerts && pSource->mVertSize == 12)
    {
        const auto* pIn = static_cast<const Vector3*>(pSource->mpData);
        if constexpr (kNormals)
            DecodeVertexNormalsDelta(pOut, pIn, mNumVerts, 12, 12, mValueBits);
        else
            DecodeVertexPositionsDelta(pOut, pIn, mNumVerts, 12, 12, mValueBits);
    }
    else if constexpr (kNormals)
    {
        DecodeVertexNormals(pOut, mNumVerts, 12, mValueBits);
    }
    else
    {
        DecodeVertexPositions(pOut, mNumVerts, 12, mValueBits);
    }
}

// Restores the rule that mFrameA is frame mFrameIndex and mFrameB the one after it. B is decoded
// from A, so the order of the two calls matters.
template <class TSample>
void CompressedVertexKeys<TSample>::Rewind()
{
    mFrameIndex = 0;
    mValueBits.mPosition = 0;
    DecodeFrame(mFrameA, nullptr);
    DecodeFrame(mFrameB, &mFrameA);
}

// Moves the pair on by one frame and reuses the block of the frame that drops out, so playing
// forward needs no new block per frame.
template <class TSample>
void CompressedVertexKeys<TSample>::AdvanceFrame()
{
    TSample older = mFrameA;
    mFrameA = mFrameB;
    // DecodeFrame gives up on a sample without a block, so an empty one gets a fresh block here.
    if (older.IsEmpty())
        older.Set(R3VertexSampleDataBase::Create(nullptr));
    mFrameB = older;
    // This reference has to go before decoding, or the block would still be shared when
    // DecodeFrame asks for a unique one.
    older.Reset();
    DecodeFrame(mFrameB, &mFrameA);
    ++mFrameIndex;
}

template <class TSample>
void CompressedVertexKeys<TSample>::ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution)
{
    auto& out = *static_cast<ComputedValue<TSample>*>(pOut);
    if (mNumKeys == 0)
    {
        // Like every empty stream: the empty value, no contribution (not the frames the cursor
        // decodes from whatever bits there are).
        out.mValue.Reset();
        out.mContribution = 0.0f;
        return;
    }
    float t0 = 0.0f, t1 = 0.0f;
    const int32_t i = mTimes.FindKeys(time, mNumKeys, t0, t1);
    if (i < int32_t(mFrameIndex))
        Rewind();
    // Stops with the last frame in mFrameB. With five keys mFrameIndex goes no higher than 3, the
    // pair being frames 3 and 4, and a time past the end (i = 4) takes mFrameB as it is.
    while (int32_t(mFrameIndex) < i && int32_t(mFrameIndex) + 2 < int32_t(mNumKeys))
        AdvanceFrame();
    if (i + 1 < int32_t(mNumKeys))
    {
        float u = time - t0 > 0.0f ? time - t0 : 0.0f;
        if (t1 != t0)
            u = u / (t1 - t0);
        else if (u > 1.0f)
            u = 1.0f;
        AnimatedValueRules<TSample>::Interpolate(out.mValue, mFrameA, mFrameB, u);
    }
    else
    {
        out.mValue = mFrameB;
    }
    out.mContribution = pContribution ? *pContribution : 1.0f;
}

template class CompressedVertexKeys<R3PositionSample>;
template class CompressedVertexKeys<R3NormalSample>;

// The class name itself becomes the described name, so renaming a class changes it. The leading ::
// is needed to reach the global template, which the member of the same name would otherwise hide.
#define COMPRESSED_STREAM_DESCRIPTION(Class)                                      \
    MetaClassDescription* Class::GetMetaClassDescription() const                 \
    {                                                                             \
        return ::GetMetaClassDescription<Class>();                                \
    }                                                                             \
    META_DESCRIBE(Class)                                                          \
    {                                                                             \
        b.Name(#Class);                                                           \
        b.Base<AnimationValueInterfaceBase>();                                    \
    }
COMPRESSED_STREAM_DESCRIPTION(CompressedVector3Keys2)
COMPRESSED_STREAM_DESCRIPTION(CompressedQuaternionKeys2)
COMPRESSED_STREAM_DESCRIPTION(CompressedTransformKeys)
COMPRESSED_STREAM_DESCRIPTION(CompressedPhonemeKeys)
COMPRESSED_STREAM_DESCRIPTION(CompressedVertexPositionKeys)
COMPRESSED_STREAM_DESCRIPTION(CompressedVertexNormalKeys)
#undef COMPRESSED_STREAM_DESCRIPTION
