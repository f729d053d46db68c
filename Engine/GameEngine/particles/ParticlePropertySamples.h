#pragma once
// One property animation of a "particle" resource in pre-sampled form: samples spaced evenly
// over a particle's life, blended linearly between neighbours.
#include <cstdint>

#include "meta/MetaFwd.h"

class MetaStream;

// Twelve floats: position offset (x, y, z, w), corner matrix (m00, m01, m10, m11), colour
// factors (r, g, b, a). 48 bytes in memory and in the file.
struct ParticlePropertySample
{
    float mValues[12];
};
static_assert(sizeof(ParticlePropertySample) == 48);

class ParticlePropertySamples
{
public:
    static constexpr uint32_t kSampleBytes = sizeof(ParticlePropertySample);

    ParticlePropertySamples() = default;
    ~ParticlePropertySamples();
    // Copies would share the storage and free it twice.
    ParticlePropertySamples(const ParticlePropertySamples&) = delete;
    ParticlePropertySamples& operator=(const ParticlePropertySamples&) = delete;

    // count zeroed samples, aligned to 32 bytes. False, with no storage and a count of 0, when
    // the count is negative or its bytes do not fit in 32 bits.
    bool Resize(int32_t count);
    void Free();

    // The 12 floats at `time` (in samples). A block without samples gives the neutral sample
    // (nothing moved, identity corners, colour unchanged); times are clamped into the block.
    void Evaluate(float* out, float time) const;
    static void Neutral(float* out);

    int32_t GetSampleCount() const { return mSampleCount; }
    ParticlePropertySample* GetSamples() const { return mpSampleData; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

    ParticlePropertySample* mpSampleData = nullptr;
    int32_t mSampleCount = 0;
};

META_DESCRIBED(ParticlePropertySamples);
