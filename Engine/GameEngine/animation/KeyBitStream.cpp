/*
 * Turns bit-packed animation data back into key times and vertex frames. Fields come out of a
 * KeyBitStream, and the Dequantize functions scale them to floats. KeyTimeStream::Load copies the
 * stored bytes into scratch memory and decodes the first key, which must happen before FindKeys is
 * used. A key time is the previous time plus a step, so going forward is cheap and going back
 * restarts at the first key. The vertex decoders share DecodeRuns, which reads run headers and
 * passes samples to a local Body.
 */
#include "animation/KeyBitStream.h"

#include <cmath>
#include <cstring>

#include "animation/AnimationValueInterface.h"
#include "core/Heap.h"
#include "streams/MetaStream.h"

void KeyBitStream::Attach(const uint8_t* pData, uint32_t byteCount)
{
    // Frees a block this stream owned and clears mbOwnsData, so the borrowed pointer set next is
    // not freed by the destructor.
    Release();
    mpData = pData;
    mSizeInBits = pData ? byteCount * 8u : 0u;
    mPosition = 0;
}

void KeyBitStream::Release()
{
    if (mbOwnsData && mpData)
        Heap::Free(const_cast<uint8_t*>(mpData));
    mpData = nullptr;
    mbOwnsData = false;
    mSizeInBits = 0;
    mPosition = 0;
}

uint32_t KeyBitStream::PeekBitsAtEnd(uint32_t position, uint32_t width) const
{
    if (width == 0 || position >= mSizeInBits)
        return 0;
    if (width > 32)
        width = 32;
    const uint32_t byteCount = mSizeInBits / 8u;
    const uint32_t first = position / 8u;
    // The widest request, 32 bits starting at bit 7 of a byte, needs 39 bits and fits. Position 13
    // starts at byte 1 and is shifted down by 5.
    uint64_t window = 0;
    if (first + 8u <= byteCount)
    {
        std::memcpy(&window, mpData + first, 8);
    }
    else
    {
        for (uint32_t i = 0; i < 8u && first + i < byteCount; ++i)
            window |= uint64_t(mpData[first + i]) << (8u * i);
    }
    window >>= position % 8u;
    return uint32_t(window & ((uint64_t(1) << width) - 1u));
}

float KeyBitStream::ReadFloat()
{
    uint32_t bits = ReadBits(32);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Maps q onto [0, scale], or onto [-scale, scale] when signed. With 3 signed bits and scale 0.5, q
// of 0, 3, 4 and 7 gives -0.5, about -0.071, about 0.071 and 0.5. An exact zero needs a width of
// 0.
float DequantizeStep(uint32_t q, int32_t bits, float scale, bool isSigned)
{
    if (bits <= 0)
        return 0.0f;
    const double ratio = double(q) / KeyDequantize::Mask(bits);
    if (isSigned)
        return float(ratio * double(2.0f * scale)) - scale;
    return float(ratio * double(scale));
}

float DequantizeInRange(uint32_t q, int32_t bits, float lo, float hi)
{
    const uint32_t mask = bits <= 0 ? 0u : bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    // This test must come before q == 0: a 0-bit field has mask 0 and reads as 0, and its result
    // is hi, not lo. It also keeps that case away from the division by mask.
    if (q == mask)
        return hi;
    if (q == 0)
        return lo;
    const float r = float(double(lo) + double(q) * double(hi - lo) / double(mask));
    if (r - lo < 0.0f)
        return lo;
    if (r - hi >= 0.0f)
        return hi;
    return r;
}

// Finds the lowest level whose dequantised value is at least v, or the top level if none reaches
// it. The loops correct the estimate against DequantizeInRange itself, so rounding cannot leave it
// one level off. Two bits over [0, 3] with v = 1.5 start at level 1, find 1.0 too small and return
// 2.
uint32_t QuantizeInRange(float v, int32_t bits, float lo, float hi)
{
    const uint32_t mask = bits <= 0 ? 0u : bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    if (hi == lo || mask == 0)
        return 0;
    double start = std::floor(double(mask) * (double(v) - lo) / (double(hi) - lo));
    // Clamped before the cast, because converting NaN or an out-of-range double to uint32_t is
    // undefined.
    uint32_t i = start <= 0.0 || std::isnan(start) ? 0u : start >= double(mask) ? mask : uint32_t(start);
    // Step back while the level below still reaches v, then forward until it does.
    while (i > 0 && DequantizeInRange(i - 1, bits, lo, hi) >= v)
        --i;
    while (i < mask && DequantizeInRange(i, bits, lo, hi) < v)
        ++i;
    return i;
}

Vector3 DequantizeVector3(const uint32_t q[3], const int32_t bits[3], float range)
{
    return Vector3(DequantizeStep(q[0], bits[0], range, true), DequantizeStep(q[1], bits[1], range, true),
                   DequantizeStep(q[2], bits[2], range, true));
}

void DequantizeVector2(const uint32_t q[2], const int32_t bits[2], float range, float out[2])
{
    out[0] = DequantizeStep(q[0], bits[0], range, true);
    out[1] = DequantizeStep(q[1], bits[1], range, true);
}

namespace
{
// Three quantised components of the given widths, dequantised to +-range.
Vector3 ReadVector3(KeyBitStream& bits, const int32_t widths[3], float range)
{
    uint32_t q[3];
    // Read in a loop rather than in an argument list, because C++ does not fix the order of
    // argument evaluation and the fields must be read x, y, z.
    for (int32_t c = 0; c < 3; ++c)
        q[c] = bits.ReadBits(uint32_t(widths[c]));
    return DequantizeVector3(q, widths, range);
}

const float kTimeScales[7] = {0.1f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f, 2.0f};
} // namespace

void KeyTimeStream::Reset()
{
    mKeyIndex = -1;
    mStep = 1.0f / 30.0f;
    // Skips the 13-bit header, which Advance peeks at again from bit 0 for each new run.
    mBits.mPosition = 13;
    mRunLeft = 1;
    // One default step before zero, so a first run that leaves the step unchanged puts key 0 at
    // time 0.
    mNextKeyTime = -1.0f / 30.0f;
    mPrevKeyTime = -1.0f / 30.0f;
}

void KeyTimeStream::Advance(int32_t count)
{
    // An index equal to count marks the end: the times stay at the last key, and FindKeys then
    // returns count - 1 with t0 equal to t1.
    ++mKeyIndex;
    if (mKeyIndex >= count)
        return;
    --mRunLeft;
    if (mRunLeft == 0)
    {
        // Bits 0-2 hold the width of the step-width field, bits 3-5 the width of the run length
        // less one, bits 6-9 the width of a quantised scale, and bits 10-12 an index into
        // kTimeScales, where 7 means a raw float scale instead.
        const uint32_t header = mBits.PeekBits(0, 13);
        const uint32_t widthBits = header & 7u;
        const uint32_t lengthBits = ((header >> 3) & 7u) + 1u;
        const uint32_t scaleBits = (header >> 6) & 15u;
        const uint32_t table = (header >> 10) & 7u;
        mbRelativeSteps = mBits.ReadBits(1) != 0;
        mStepBits = uint8_t(mBits.ReadBits(widthBits));
        // The key being decoded belongs to the run: a length of 3 covers it and the next two
        // before another run header is read.
        mRunLeft = uint8_t(mBits.ReadBits(lengthBits)); // 0 wraps to a run of 256
        if (mStepBits > 0)
        {
            if (table == 7)
                mStepScale = mBits.ReadFloat();
            else
                mStepScale = DequantizeInRange(mBits.ReadBits(scaleBits), int32_t(scaleBits), 0.0f, kTimeScales[table]);
        }
    }
    // A relative run stores signed changes to the last step, so 0-bit fields there keep an even
    // spacing. Other runs store the step itself, so 0-bit fields repeat the same time.
    const float v = DequantizeStep(mBits.ReadBits(mStepBits), mStepBits, mStepScale, mbRelativeSteps);
    mStep = mbRelativeSteps ? mStep + v : v;
    mNextKeyTime += mStep;
}

// After Load, mNextKeyTime is the time of key mKeyIndex and mPrevKeyTime that of the key before
// it, both being equal at the first key and past the last. With keys at 0, 0.1 and 0.2 and time
// 0.15, a fresh stream advances twice and returns index 1.
int32_t KeyTimeStream::FindKeys(float time, int32_t count, float& t0, float& t1)
{
    if (mPrevKeyTime > time)
    {
        // Steps cannot be undone, so an earlier time means decoding again from key 0.
        if (mKeyIndex > 0)
        {
            Reset();
            Advance(count);
            mPrevKeyTime = mNextKeyTime;
        }
        if (mPrevKeyTime >= time)
        {
            t0 = mPrevKeyTime;
            t1 = mNextKeyTime;
            return 0;
        }
    }
    while (mKeyIndex < count && (mPrevKeyTime > time || time > mNextKeyTime))
    {
        mPrevKeyTime = mNextKeyTime;
        Advance(count);
    }
    t0 = mPrevKeyTime;
    t1 = mNextKeyTime;
    return mKeyIndex - 1 > 0 ? mKeyIndex - 1 : 0;
}

void KeyTimeStream::GetAllKeyTimes(float* pTimes, int32_t count)
{
    Reset();
    Advance(count);
    mPrevKeyTime = mNextKeyTime;
    for (int32_t i = 0; i < count; ++i)
    {
        // Going forward, FindKeys stops with an exact key time at t1. The small offset moves it on
        // so that this key becomes t0, as long as the offset survives float rounding.
        pTimes[i] = mNextKeyTime + 1e-6f;
        mPrevKeyTime = mNextKeyTime;
        Advance(count);
    }
}

const uint8_t* LoadCountedBytes(ScratchAllocator& scratch, uint32_t& byteCount, bool wideCount)
{
    // Gives empty data a non-null address, so that null is left to mean failure.
    static const uint8_t kNone = 0;
    MetaStream* pStream = scratch.mpStream;
    byteCount = 0;
    if (!pStream)
        return nullptr;
    uint64_t left = pStream->GetSize() > pStream->GetPos() ? pStream->GetSize() - pStream->GetPos() : 0;
    if (wideCount)
    {
        uint16_t n = 0;
        if (left < 2)
            return nullptr;
        pStream->SerializeUInt16(&n);
        byteCount = n;
        left -= 2;
    }
    else
    {
        uint8_t n = 0;
        if (left < 1)
            return nullptr;
        pStream->SerializeUInt8(&n);
        byteCount = n;
        left -= 1;
        if (n == 255)
        {
            uint16_t wide = 0;
            if (left < 2)
                return nullptr;
            pStream->SerializeUInt16(&wide);
            byteCount = wide;
            left -= 2;
        }
    }
    // Checked before allocating, so an oversized count takes no scratch memory. byteCount still
    // holds the refused value; test the returned pointer instead.
    if (byteCount > left)
        return nullptr;
    if (byteCount == 0)
        return &kNone;
    auto* pData = static_cast<uint8_t*>(scratch.Allocate(byteCount));
    if (!pData)
        return nullptr;
    pStream->SerializeBytes(pData, byteCount);
    return pData;
}

bool KeyTimeStream::Load(ScratchAllocator& scratch)
{
    uint32_t n = 0;
    const uint8_t* pData = LoadCountedBytes(scratch, n, false);
    if (!pData)
        return false;
    mBits.Attach(n ? pData : nullptr, n);
    Reset();
    // The first key is enough to prime the stream whatever the track's real count; equal previous
    // and next times are the starting state FindKeys expects.
    Advance(1);
    mPrevKeyTime = mNextKeyTime;
    return true;
}

namespace
{
// Settings read once per frame: the bit widths of the fields in a run header, and the range that a
// quantised run scale is spread over.
struct VertexHeader
{
    uint32_t mScaleBits;
    uint32_t mWidthBits[3];
    uint32_t mRunBits;
    float mLo;
    float mHi;
};

VertexHeader ReadVertexHeader(KeyBitStream& bits, int32_t components)
{
    VertexHeader h{};
    h.mScaleBits = bits.ReadBits(4);
    for (int32_t c = 0; c < components; ++c)
        h.mWidthBits[c] = bits.ReadBits(3);
    h.mRunBits = bits.ReadBits(4);
    h.mLo = bits.ReadFloat();
    h.mHi = bits.ReadFloat();
    return h;
}

// One run header: its scale, component widths and length (cut to what is left of the frame).
int32_t ReadVertexRun(KeyBitStream& bits, const VertexHeader& h, int32_t components, float& scale, int32_t widths[3],
                      int32_t left)
{
    if (bits.ReadBits(1))
        scale = DequantizeInRange(bits.ReadBits(h.mScaleBits), int32_t(h.mScaleBits), h.mLo, h.mHi);
    else
        scale = bits.ReadFloat();
    for (int32_t c = 0; c < components; ++c)
        widths[c] = int32_t(bits.ReadBits(h.mWidthBits[c]));
    int32_t n = int32_t(bits.ReadBits(h.mRunBits));
    return n < left ? n : left;
}

Vector3& At(Vector3* p, int32_t i, int32_t stride)
{
    return *reinterpret_cast<Vector3*>(reinterpret_cast<uint8_t*>(p) + size_t(i) * size_t(stride));
}
const Vector3& At(const Vector3* p, int32_t i, int32_t stride)
{
    return *reinterpret_cast<const Vector3*>(reinterpret_cast<const uint8_t*>(p) + size_t(i) * size_t(stride));
}

// A frame whose runs end before count (the data is exhausted) fills the rest with its last
// sample, so the output always holds count defined samples.
template <class Body>
void DecodeRuns(KeyBitStream& bits, int32_t components, int32_t count, Body&& body)
{
    const VertexHeader h = ReadVertexHeader(bits, components);
    int32_t decoded = 0;
    // A run of length 0 adds no samples but still uses at least its flag bit, so the loop reaches
    // the end of the data.
    while (decoded < count)
    {
        if (bits.IsExhausted())
        {
            body.Fill(decoded, count);
            return;
        }
        float scale = 0.0f;
        int32_t widths[3] = {0, 0, 0};
        const int32_t n = ReadVertexRun(bits, h, components, scale, widths, count - decoded);
        for (int32_t k = 0; k < n; ++k)
            body.Sample(decoded + k, scale, widths);
        decoded += n;
    }
}
} // namespace

bool DecodeVertexPositions(Vector3* pOut, int32_t count, int32_t outStride, KeyBitStream& bits)
{
    struct Body
    {
        Vector3* mpOut;
        int32_t mStride;
        KeyBitStream& mBits;
        Vector3 mPrevious;
        // A set bit repeats the last position and a clear one adds an offset within +-scale, so a
        // sample depends on those decoded before it.
        void Sample(int32_t i, float scale, const int32_t widths[3])
        {
            if (!mBits.ReadBits(1))
            {
                mPrevious = mPrevious + ReadVector3(mBits, widths, scale);
            }
            At(mpOut, i, mStride) = mPrevious;
        }
        void Fill(int32_t from, int32_t to)
        {
            for (int32_t i = from; i < to; ++i)
                At(mpOut, i, mStride) = mPrevious;
        }
    } body{pOut, outStride, bits, Vector3()};
    DecodeRuns(bits, 3, count, body);
    return true;
}

bool DecodeVertexPositionsDelta(Vector3* pOut, const Vector3* pSource, int32_t count, int32_t outStride,
                                int32_t sourceStride, KeyBitStream& bits)
{
    struct Body
    {
        Vector3* mpOut;
        const Vector3* mpSource;
        int32_t mStride;
        int32_t mSourceStride;
        KeyBitStream& mBits;
        Vector3 mPrevious;
        Vector3 mPreviousSource;
        void Sample(int32_t i, float scale, const int32_t widths[3])
        {
            // A source next to the one before it (a vertex split along a seam) repeats that
            // vertex's result; the comparison is always with the source just before.
            const Vector3 source = At(mpSource, i, mSourceStride);
            // Whether bits are read depends on the source, so the source must be the one the data
            // was made for, or later fields shift. The limit is a distance of 1e-4.
            if ((source - mPreviousSource).LengthSquared() >= 1e-8f)
                mPrevious = source + ReadVector3(mBits, widths, scale);
            mPreviousSource = source;
            At(mpOut, i, mStride) = mPrevious;
        }
        // Samples the data does not reach take their source position, not the last decoded one.
        void Fill(int32_t from, int32_t to)
        {
            for (int32_t i = from; i < to; ++i)
                At(mpOut, i, mStride) = At(mpSource, i, mSourceStride);
        }
    } body{pOut, pSource, outStride, sourceStride, bits, Vector3(), Vector3()};
    DecodeRuns(bits, 3, count, body);
    return true;
}

bool DecodeVertexNormals(Vector3* pOut, int32_t count, int32_t outStride, KeyBitStream& bits)
{
    struct Body
    {
        Vector3* mpOut;
        int32_t mStride;
        KeyBitStream& mBits;
        float mA;
        float mB;
        void Sample(int32_t i, float scale, const int32_t widths[3])
        {
            // Braced initialisers are evaluated left to right, so the field for mA is read first.
            uint32_t q[2] = {mBits.ReadBits(uint32_t(widths[0])), mBits.ReadBits(uint32_t(widths[1]))};
            float d[2];
            DequantizeVector2(q, widths, scale, d);
            mA += d[0];
            mB += d[1];
            // mB is the angle from the z axis and mA the turn about it, so the result has unit
            // length without normalising. Both at 0 give (0, 0, 1).
            At(mpOut, i, mStride) = Vector3(std::cos(mA) * std::sin(mB), std::sin(mA) * std::sin(mB), std::cos(mB));
        }
        void Fill(int32_t from, int32_t to)
        {
            for (int32_t i = from; i < to; ++i)
                At(mpOut, i, mStride) = Vector3(std::cos(mA) * std::sin(mB), std::sin(mA) * std::sin(mB), std::cos(mB));
        }
    } body{pOut, outStride, bits, 0.0f, 0.0f};
    DecodeRuns(bits, 2, count, body);
    return true;
}

bool DecodeVertexNormalsDelta(Vector3* pOut, const Vector3* pSource, int32_t count, int32_t outStride,
                              int32_t sourceStride, KeyBitStream& bits)
{
    struct Body
    {
        Vector3* mpOut;
        const Vector3* mpSource;
        int32_t mStride;
        int32_t mSourceStride;
        KeyBitStream& mBits;
        void Sample(int32_t i, float scale, const int32_t widths[3])
        {
            Vector3 v = At(mpSource, i, mSourceStride) + ReadVector3(mBits, widths, scale);
            const float len2 = v.LengthSquared();
            // A sum this short has no usable direction and is written unchanged, avoiding a
            // division by nearly 0.
            if (len2 - 1e-20f >= 0.0f)
            {
                // Each component divided by the length (not times its reciprocal: other bits).
                const float length = std::sqrt(len2);
                v = Vector3(v.x / length, v.y / length, v.z / length);
            }
            At(mpOut, i, mStride) = v;
        }
        void Fill(int32_t from, int32_t to)
        {
            for (int32_t i = from; i < to; ++i)
                At(mpOut, i, mStride) = At(mpSource, i, mSourceStride);
        }
    } body{pOut, pSource, outStride, sourceStride, bits};
    DecodeRuns(bits, 3, count, body);
    return true;
}
