#pragma once
// The effect vocabulary: 65 features (0-46 static, 47-64 dynamic), 64 effect types and two
// quality levels, the reductions of a requested feature set to what a type supports, and the
// variant names the effect cache keys its programs by. Filled once; read-only afterwards.
#include <cstdint>
#include <string_view>

template <int32_t Words>
struct R3FeatureBits
{
    uint32_t mWords[Words] = {};

    bool Test(int32_t bit) const
    {
        return bit >= 0 && bit < Words * 32 && (mWords[bit >> 5] >> (bit & 31)) & 1u;
    }
    void Set(int32_t bit)
    {
        if (bit >= 0 && bit < Words * 32)
            mWords[bit >> 5] |= 1u << (bit & 31);
    }
    void Clear(int32_t bit)
    {
        if (bit >= 0 && bit < Words * 32)
            mWords[bit >> 5] &= ~(1u << (bit & 31));
    }
    bool IsEmpty() const
    {
        for (uint32_t w : mWords)
            if (w)
                return false;
        return true;
    }
    bool Contains(const R3FeatureBits& other) const
    {
        for (int32_t i = 0; i < Words; ++i)
            if ((other.mWords[i] & mWords[i]) != other.mWords[i])
                return false;
        return true;
    }
    bool operator==(const R3FeatureBits& other) const
    {
        for (int32_t i = 0; i < Words; ++i)
            if (mWords[i] != other.mWords[i])
                return false;
        return true;
    }
};

struct R3EffectFeatureSet : R3FeatureBits<3>
{
};
struct R3EffectStaticFeatureSet : R3FeatureBits<2>
{
};
struct R3EffectDynamicFeatureSet : R3FeatureBits<1>
{
};

constexpr int32_t kEffectFeatureCount = 65;
constexpr int32_t kEffectStaticFeatureCount = 47;
constexpr int32_t kEffectDynamicFeatureCount = 18;
constexpr int32_t kEffectTypeCount = 64;
constexpr int32_t kEffectQualityCount = 2;
constexpr int32_t kRenderFeatureCount = 11;
// The platform number the effect cache reduces dynamic features for.
constexpr int32_t kEffectPlatformPC = 2;
constexpr int32_t kEffectPlatformVita = 9;

struct R3EffectFeatureDesc
{
    const char* macro = nullptr;
    const char* suffix = nullptr;
    R3EffectStaticFeatureSet required;
    R3EffectDynamicFeatureSet adds;
    uint32_t excludedQualities = 0;
    uint32_t excludedPlatforms = 0;
    uint8_t dynamic = 0;
};

struct R3EffectQualityDesc
{
    const char* macro = nullptr;
    const char* suffix = nullptr;
};

struct R3EffectDesc
{
    const char* name = nullptr;
    int32_t nameLength = 0;
    const char* file = nullptr;
    const char* macro = nullptr;
    R3EffectFeatureSet allowed;
    R3EffectFeatureSet allowedAtQuality[2];
    R3EffectStaticFeatureSet staticMask[2];
    R3EffectDynamicFeatureSet dynamicMask[2];
};

namespace R3EffectTables
{
// Fills the tables and masks; then the parameter registry and the effect cache are made.
void Initialize();
// The tables alone (tools and tests that need no cache).
void InitializeTables();
bool IsInitialized();

const R3EffectDesc& GetEffectDesc(int32_t type);
const char* GetEffectName(int32_t type);
const R3EffectFeatureDesc& GetFeatureDesc(int32_t bit);
const R3EffectQualityDesc& GetQualityDesc(int32_t level);
const R3EffectFeatureSet& GetStaticMask();
const R3EffectFeatureSet& GetDynamicMask();

int32_t FindEffect(std::string_view name);
R3EffectStaticFeatureSet ToStaticFeatures(const R3EffectFeatureSet& set);
R3EffectDynamicFeatureSet ToDynamicFeatures(const R3EffectFeatureSet& set);
// The whole set of a static and a dynamic part (dynamic bit j becomes feature 47 + j).
R3EffectFeatureSet Combine(const R3EffectStaticFeatureSet& staticSet, const R3EffectDynamicFeatureSet& dynamicSet);
void CopyQualitySet(uint32_t& out, uint32_t in);

int32_t AppendFeatureSuffixes(char* buffer, int32_t size, const R3EffectFeatureSet& set);
int32_t BuildVariantName(char* buffer, int32_t size, int32_t type, const R3EffectFeatureSet& set, int32_t qualityLevel,
                         bool debug, const char* extra);

R3EffectStaticFeatureSet& ReduceStaticFeatures(R3EffectStaticFeatureSet& out, int32_t type,
                                               const R3EffectStaticFeatureSet& in, int32_t qualityLevel);
R3EffectDynamicFeatureSet& ReduceDynamicFeatures(R3EffectDynamicFeatureSet& out, int32_t type,
                                                 const R3EffectStaticFeatureSet& staticFeatures,
                                                 const R3EffectDynamicFeatureSet& in, int32_t qualityLevel,
                                                 int32_t platform);
bool IsStaticFeatureSetReduced(int32_t type, const R3EffectStaticFeatureSet& set, int32_t qualityLevel);
bool IsDynamicFeatureSetReduced(int32_t type, const R3EffectStaticFeatureSet& staticFeatures,
                                const R3EffectDynamicFeatureSet& set, int32_t qualityLevel, int32_t platform);

int32_t FindFeature(std::string_view token);
bool ParseFeatures(std::string_view text, R3EffectFeatureSet& out);
int32_t FindQuality(std::string_view name);

// The eleven render features the quality settings address by name.
const char* GetRenderFeatureName(int32_t index);
int32_t FindRenderFeature(std::string_view name);
} // namespace R3EffectTables
