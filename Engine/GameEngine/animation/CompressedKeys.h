#pragma once
// The compact read-only form of a key track: values, times and 2-bit tangent codes in three
// flat arrays, loaded from an animation's stream mostly into the animation's scratch block.
#include <cstdint>

#include "animation/AnimationValueInterface.h"

class MetaStream;

template <class T>
class CompressedKeys : public AnimationValueInterfaceBase
{
public:
    enum OwnFlags : uint16_t
    {
        eOwnValues = 0x1,
        eOwnTimes = 0x2,
        eOwnTangentBits = 0x4,
        // Not ownership: every key is a knot (set with the keys), so evaluations skip the codes.
        eAllKnots = 0x8,
    };

    CompressedKeys() = default;
    // The copy holds blocks of its own, so each block is freed exactly once.
    CompressedKeys(const CompressedKeys& other);
    CompressedKeys& operator=(const CompressedKeys&) = delete;
    ~CompressedKeys() override;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;
    // The description's members (mName, mFlags) first, as every value; the keys follow in their
    // stored form (LoadFromContext reading, SaveToStream writing), which the description leaves out.
    int32_t Serialize(ScratchAllocator& context, int32_t typeTag) override;

    // Reads the stored form: count, then value and time per key, then the tangent bytes. False
    // (the set left empty) when the stream is short or corrupt or the scratch block or heap
    // cannot hold the keys.
    virtual bool LoadFromContext(ScratchAllocator& context);
    // Writes the stored form.
    bool SaveToStream(MetaStream& stream) const;
    // Replaces the keys with copies in blocks of its own (modes 1 to 4). False when there is
    // no memory or too many keys; the set is then empty.
    bool AssignKeys(int32_t count, const float* pTimes, const T* pValues, const int32_t* pTangentModes);

    int32_t GetNumKeys() const { return mNumKeys; }
    float GetKeyTime(int32_t i) const { return mpTimes[i]; }
    const T& GetKeyValue(int32_t i) const { return mpValues[i]; }
    int32_t GetTangentMode(int32_t i) const { return int32_t((mpTangentBits[i >> 4] >> ((i & 15) * 2)) & 3u) + 1; }
    // (count − 1) / (last time − first time), kept since the keys were set: the evaluation's
    // first guess at a time's segment.
    float GetSpanFactor() const { return mSpanFactor; }

    T* mpValues = nullptr;
    float* mpTimes = nullptr;
    uint32_t* mpTangentBits = nullptr;
    uint16_t mNumKeys = 0;
    uint16_t mOwnFlags = 0;

private:
    void Release();
    void UpdateSpanFactor();
    void UpdateKnotFlag();

    // In the tail padding: the object keeps its size.
    float mSpanFactor = 0.0f;
};

template <class T>
struct MetaDescriber<CompressedKeys<T>>
{
    static void Describe(MetaBuilder<CompressedKeys<T>>& b);
};

#include "animation/AnimatedValueTypeList.h"

#define COMPRESSED_KEYS_EXTERN(T)          \
    extern template class CompressedKeys<T>; \
    extern template struct MetaDescriber<CompressedKeys<T>>;
ANIMATED_VALUE_TYPES(COMPRESSED_KEYS_EXTERN)
#undef COMPRESSED_KEYS_EXTERN
