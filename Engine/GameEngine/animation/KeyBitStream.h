#pragma once
// Bit-packed key data of compressed tracks: the bit reader, the key-time stream every
// compressed track keeps its times in, the dequantising rules and the vertex-frame decoders.
// Everything reads stored data that may be hostile: fields past the end read as zeros and
// counts are checked against the bytes a stream holds.
#include <cstdint>
#include <cstring>

#include "core/Vector.h"

struct ScratchAllocator;

// A read-only view of bits, numbered from bit 0 of byte 0 upward (the little-endian word order).
class KeyBitStream
{
public:
    KeyBitStream() = default;
    // A copy views the same bits and never owns them.
    KeyBitStream(const KeyBitStream& o) : mpData(o.mpData), mSizeInBits(o.mSizeInBits), mPosition(o.mPosition) {}
    KeyBitStream& operator=(const KeyBitStream& o)
    {
        if (this != &o)
        {
            Release();
            mpData = o.mpData;
            mSizeInBits = o.mSizeInBits;
            mPosition = o.mPosition;
        }
        return *this;
    }
    ~KeyBitStream() { Release(); }

    // Points at bytes the caller keeps alive (a load's scratch block); not owned.
    void Attach(const uint8_t* pData, uint32_t byteCount);
    void Release();

    // A field of up to 32 bits at the read position; bits past the data read as 0. Width 0
    // reads 0 and consumes nothing.
    uint32_t ReadBits(uint32_t width)
    {
        if (width == 0)
            return 0;
        uint32_t v = PeekBits(mPosition, width);
        mPosition += width;
        return v;
    }
    float ReadFloat();
    // Inline where eight whole bytes follow the position (every key of a track but its last
    // few); the rest, and the limits, are PeekBitsAtEnd's.
    uint32_t PeekBits(uint32_t position, uint32_t width) const
    {
        const uint32_t first = position / 8u;
        if (width == 0 || width > 32 || position >= mSizeInBits || first + 8u > mSizeInBits / 8u)
            return PeekBitsAtEnd(position, width);
        uint64_t window;
        std::memcpy(&window, mpData + first, 8);
        window >>= position % 8u;
        return uint32_t(window & ((uint64_t(1) << width) - 1u));
    }
    uint32_t PeekBitsAtEnd(uint32_t position, uint32_t width) const;
    bool IsExhausted() const { return mPosition >= mSizeInBits; }

    const uint8_t* mpData = nullptr;
    uint32_t mSizeInBits = 0;
    uint32_t mPosition = 0;
    bool mbOwnsData = false;
};

namespace KeyDequantize
{
// Quantised widths are below 32 bits in every format; widths of 32 are taken as they come.
inline double Mask(int32_t bits)
{
    return bits >= 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
}
} // namespace KeyDequantize

float DequantizeStep(uint32_t q, int32_t bits, float scale, bool isSigned);
float DequantizeInRange(uint32_t q, int32_t bits, float lo, float hi);
// q of 0 to 2^bits − 1 onto [0, max] (the range's low end at 0).
inline float DequantizeUnsigned(uint32_t q, int32_t bits, float max)
{
    return DequantizeInRange(q, bits, 0.0f, max);
}
uint32_t QuantizeInRange(float v, int32_t bits, float lo, float hi);
Vector3 DequantizeVector3(const uint32_t q[3], const int32_t bits[3], float range);
void DequantizeVector2(const uint32_t q[2], const int32_t bits[2], float range, float out[2]);

// The times of a compressed track, decoded forward one key at a time.
class KeyTimeStream
{
public:
    void Reset();
    void Advance(int32_t count);
    // Moves so that t0 <= time <= t1 and gives the index of the key at t0.
    int32_t FindKeys(float time, int32_t count, float& t0, float& t1);
    void GetAllKeyTimes(float* pTimes, int32_t count);
    // count8 bytes from the context's stream into its scratch block; false when the stream or
    // the block cannot hold them.
    bool Load(ScratchAllocator& scratch);

    KeyBitStream mBits;
    float mPrevKeyTime = -1.0f / 30.0f;
    float mNextKeyTime = -1.0f / 30.0f;
    float mStep = 1.0f / 30.0f;
    int32_t mKeyIndex = -1;
    float mStepScale = 0.0f;
    uint8_t mStepBits = 0;
    uint8_t mRunLeft = 1;
    bool mbRelativeSteps = false;
};

// Reads a uint8 byte count (255: a uint16 follows) and that many bytes into the context's
// scratch block; null when the stream is short or the block is full.
const uint8_t* LoadCountedBytes(ScratchAllocator& scratch, uint32_t& byteCount, bool wideCount);

// Vertex frames: count samples at the stream's position, strides in bytes. Runs stop at count.
bool DecodeVertexPositions(Vector3* pOut, int32_t count, int32_t outStride, KeyBitStream& bits);
bool DecodeVertexPositionsDelta(Vector3* pOut, const Vector3* pSource, int32_t count, int32_t outStride,
                                int32_t sourceStride, KeyBitStream& bits);
bool DecodeVertexNormals(Vector3* pOut, int32_t count, int32_t outStride, KeyBitStream& bits);
bool DecodeVertexNormalsDelta(Vector3* pOut, const Vector3* pSource, int32_t count, int32_t outStride,
                              int32_t sourceStride, KeyBitStream& bits);
