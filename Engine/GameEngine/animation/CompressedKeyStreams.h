#pragma once
// Compressed tracks of an animation: block-coded bit streams of vectors, rotations,
// transforms, phoneme keys and whole vertex frames. Each decodes forward through a cursor as
// play time advances; an earlier time rewinds to the first key. The stored bits live in the
// loading animation's scratch block.
#include <cstdint>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "animation/AnimationValueInterface.h"
#include "animation/KeyBitStream.h"
#include "render/objects/VertexSample.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "core/Vector.h"

// The number of stored components per key of a block-coded stream.
template <class T>
struct CompressedKeyComponents;
template <>
struct CompressedKeyComponents<Vector3>
{
    static constexpr int32_t kCount = 3;
};
template <>
struct CompressedKeyComponents<Quaternion>
{
    static constexpr int32_t kCount = 4;
};
template <>
struct CompressedKeyComponents<Transform>
{
    static constexpr int32_t kCount = 7;
};

// Vector, rotation and transform streams: one value per key as the previous key plus a
// first- or second-order difference, interpolated by the keys' tangent modes.
template <class T>
class CompressedBlockKeys : public AnimationValueInterfaceBase
{
public:
    static constexpr int32_t kComponents = CompressedKeyComponents<T>::kCount;

    CompressedBlockKeys() = default;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;

    int32_t GetNumKeys() const { return mNumKeys; }
    // The value at a time (the cursor moves), as ComputeValue finds it before weighting.
    T Evaluate(float time);
    // (Inline in ComputeValue, ComputePlain and Evaluate, its callers.)
    __attribute__((always_inline)) void EvaluateInto(float time, T& result);
    // What ComputeValue writes for a value that is not additive, without the record: the value
    // into v (empty with no keys) and the contribution returned (f; 0 with no keys). A pose's
    // bone tracks call it directly instead of filling and reading back a record for each bone.
    float ComputePlain(float time, float f, T& v);

    void Rewind();
    void AdvanceKey();
    // True once the keys are held decoded (see mKeyTimes).
    bool HasDecodedKeys() const { return !mKeyTimes.empty(); }

    KeyTimeStream mTimes;
    KeyBitStream mValueBits;
    uint16_t mNumKeys = 0;
    T mRing[4]{};
    uint8_t mRingPos = 0;
    int16_t mLastIndex = -1;
    uint32_t mTangentHistory = 0;
    float mAccumulator[kComponents]{};
    uint8_t mbSecondOrder = 0;
    uint8_t mWidths[kComponents]{};
    uint8_t mBlockLength = 1;
    uint8_t mKeysTaken = 0;
    float mBlockScale = 0.0f;
    uint8_t mBlockTangent = 0;
    // Per component of the current block: 2·scale / (2^width − 1), so a key needs no division.
    double mStepFactor[kComponents]{};
    // The current block's bits per key, and whether every width is 32 or less (the keys can
    // then be read straight from the data while whole words follow them).
    uint16_t mKeyBits = 0;
    uint8_t mbNarrowWidths = 0;
    // Per component of the current block: the field mask, and what is taken off the scaled
    // field (the block scale; 0 for width 0, whose component is 0).
    uint32_t mFieldMask[kComponents]{};
    float mFieldBias[kComponents]{};

    // The header's fields, read once at load.
    uint8_t mWidthFieldBits[kComponents]{};
    uint8_t mScaleBits = 0;
    uint8_t mScaleTable = 0;
    uint8_t mLengthBits = 1;
    uint8_t mDefaultTangent = 0;
    uint8_t mbBlockTangents = 0;

    // A track played at several times in one frame (agents sharing an animation, each at its
    // own time) would rewind and decode from its first key again and again. The second rewind
    // in a frame decodes every key once into these; from then on a time is found by search and
    // the keys are read from here, with the cursor's exact answers (the time cursor's fields
    // still move as its stream would).
    std::vector<float> mKeyTimes;
    std::vector<T> mKeyValues;
    std::vector<uint8_t> mKeyTangents;
    bool mbKeyTimesSorted = false;
    // Every decoded key's tangent mode is a knot: a time needs only the two keys around it.
    bool mbDecodedAllKnots = false;
    // (keys − 1) / (last time − first time) of sorted decoded times; 0 when not known.
    float mKeysPerSecond = 0.0f;
    int32_t mRewindFrame = -1;

private:
    void ReadBlockHeader();
    void DecodeAllKeys();
    // Inline in EvaluateInto: a call for each would pass the keys and times through memory.
    __attribute__((always_inline)) int32_t FindDecodedKeys(float time, float& t0, float& t1);
    __attribute__((always_inline)) int32_t LowerBoundFrom(const float* pTimes, int32_t from, int32_t count, float time) const;
    // The fraction of the way from t0 to t1 that time lies.
    static __attribute__((always_inline)) float SegmentParameter(float time, float t0, float t1);
    __attribute__((always_inline)) void Interpolate(const T& pPrev, const T& p, const T& pNext, const T& pNext2,
                                                    uint32_t tangents, float time, float t0, float t1, T& result) const;
    // The components of the next key into the accumulator (first or second order) and out,
    // field by field (AdvanceKey reads them straight from the data where it can).
    void ReadKeyComponents(float* pComponents);
};

class CompressedVector3Keys2 : public CompressedBlockKeys<Vector3>
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
};
class CompressedQuaternionKeys2 : public CompressedBlockKeys<Quaternion>
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
};
class CompressedTransformKeys : public CompressedBlockKeys<Transform>
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
};

// Whole phoneme keys, stepped.
class CompressedPhonemeKeys : public AnimationValueInterfaceBase
{
public:
    CompressedPhonemeKeys() = default;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    MetaClassDescription* GetMetaClassDescription() const override;
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    // Times (+1e-6), eTangentFlat and the keys; the key count.
    int32_t GetSampleValues(float* pTimes, int32_t* pTangentModes, void* pValues) const override;

    int32_t GetNumKeys() const { return int32_t(mValueBits.PeekBits(0, 14)); }
    const PhonemeKey& KeyAt(float time);

    void Rewind();
    void DecodeNext();

    KeyTimeStream mTimes;
    KeyBitStream mValueBits;
    int32_t mCurrentIndex = -1;
    int32_t mKeysTaken = 0;
    uint8_t mBlockLength = 1;
    uint8_t mWidths[4]{};
    float mBlockScale = 0.0f;
    PhonemeKey mKey;
};

// Whole vertex frames: frame 0 absolute, each later frame relative to the one before.
template <class TSample>
class CompressedVertexKeys : public AnimationValueInterfaceBase
{
public:
    CompressedVertexKeys() = default;
    // Shares the two frame blocks and copies the cursor.
    CompressedVertexKeys(const CompressedVertexKeys& other);
    CompressedVertexKeys& operator=(const CompressedVertexKeys&) = delete;
    ~CompressedVertexKeys() override;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;

    void Rewind();
    void AdvanceFrame();

    KeyTimeStream mTimes;
    KeyBitStream mValueBits;
    TSample mFrameA;
    TSample mFrameB;
    uint16_t mNumKeys = 0;
    uint16_t mNumVerts = 0;
    uint16_t mFrameIndex = 0;

private:
    void DecodeFrame(TSample& into, const TSample* pFrom);
};

class CompressedVertexPositionKeys : public CompressedVertexKeys<R3PositionSample>
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
};
class CompressedVertexNormalKeys : public CompressedVertexKeys<R3NormalSample>
{
public:
    MetaClassDescription* GetMetaClassDescription() const override;
};

// The 13 phoneme symbols a stored index selects ("Neutral" for indices past the table).
const Symbol& PhonemeKeySymbol(uint32_t index);

META_DESCRIBED(CompressedVector3Keys2);
META_DESCRIBED(CompressedQuaternionKeys2);
META_DESCRIBED(CompressedTransformKeys);
META_DESCRIBED(CompressedPhonemeKeys);
META_DESCRIBED(CompressedVertexPositionKeys);
META_DESCRIBED(CompressedVertexNormalKeys);
