/*
 * Checks the static lookup tables behind the renderer's effects and shader parameters, mostly
 * against literal numbers and names. The first tests turn effect types, feature bits and quality
 * levels into variant names and parse such names back. The next ones reduce feature sets in two
 * halves, static bits below 47 and dynamic bits from 47 up, and then ask whether a set is already
 * reduced. The rest covers buffer offsets, parameter groups bound from a table, default blocks and
 * the power-curve fit. The fixture initialises both tables before each test, and the expected ids
 * depend on the order of the table entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/LinearHeap.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"

namespace
{
class EffectTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        R3EffectTables::InitializeTables();
        R3EffectParameters::Initialize();
    }

    // Builds a set from bit numbers, so Features({1, 3}) has exactly bits 1 and 3 set. The numbers
    // span both halves; callers narrow the result with ToStaticFeatures or ToDynamicFeatures where
    // a function wants one half.
    static R3EffectFeatureSet Features(std::initializer_list<int32_t> bits)
    {
        R3EffectFeatureSet set;
        for (int32_t bit : bits)
            set.Set(bit);
        return set;
    }
    static std::string Name(int32_t type, const R3EffectFeatureSet& set, int32_t quality, int32_t size = 256)
    {
        // The size parameter, not this array, is the limit handed to BuildVariantName, so a caller
        // must not pass more than 1024.
        char buffer[1024];
        R3EffectTables::BuildVariantName(buffer, size, type, set, quality, false, nullptr);
        return buffer;
    }
};

// Bit positions in a feature set. Those on this line and the next are below 47 and belong to the
// static half; kDiffuse is the first bit of the dynamic half.
constexpr int32_t kSkinning = 1, kSkinningSingle = 2, kBump = 3, kSpecularGloss = 13, kEffectTablesVertexColor = 21;
constexpr int32_t kVertexTexture = 26, kRotation3D = 27, kRotation3DTexture = 28;
constexpr int32_t kDiffuse = 47, kSpecular = 48, kRim = 50, kShadow = 52, kAlphaTest = 56, kEffectTablesAlpha = 57, kBrush = 58;
constexpr int32_t kDepthFetchBlend = 64;
} // namespace

TEST_F(EffectTablesTest, VariantNamesJoinEffectFeatureAndQualitySuffixes)
{
    // Suffixes follow in ascending bit order with the quality last: bit 1 gives _SKN, bit 3 _NM,
    // bit 47 _DIFF and quality 0 _QHI. Quality -1, two lines down, adds no quality suffix.
    EXPECT_EQ(Name(0, Features({kSkinning, kBump, kDiffuse}), 0), "Mesh_SKN_NM_DIFF_QHI");
    EXPECT_EQ(Name(35, R3EffectFeatureSet(), 1), "FX_Copy_QLO");
    EXPECT_EQ(Name(3, Features({kEffectTablesVertexColor}), -1), "SceneSimple_VC");
    // A small buffer truncates silently and counts what fits.
    char small[10];
    // Ten bytes hold nine characters and the terminator. The result is the 9 characters stored,
    // not the length the full name would have had, which is what snprintf would return.
    EXPECT_EQ(R3EffectTables::BuildVariantName(small, 10, 12, Features({kSkinning}), 1, true, "x"), 9);
    EXPECT_STREQ(small, "SceneToon");
}

TEST_F(EffectTablesTest, LookupsByNameTokenAndQuality)
{
    // The first text also begins with SceneSimple, the name of type 3, so the lookup has to prefer
    // the longer effect name to reach 46. Feature suffixes behind the name do not disturb the
    // match.
    struct Case
    {
        const char* text;
        int32_t effect;
    } effects[] = {{"SceneSimple_Texture_AlphaOnly_SKN", 46}, {"particle_FACE", 1}, {"SceneSimple_VC", 3},
                   {"Nothing", -1}};
    for (const Case& c : effects)
        EXPECT_EQ(R3EffectTables::FindEffect(c.text), c.effect) << c.text;

    // One feature is found by its short token, with or without the leading underscore, in lower
    // case with a file extension, and by a longer second name. A quality suffix or an empty text
    // is no feature and gives -1.
    for (const char* token : {"NM", "_NM", "nm.fx", "BUMP_TEXTURE"})
        EXPECT_EQ(R3EffectTables::FindFeature(token), kBump) << token;
    EXPECT_EQ(R3EffectTables::FindFeature("QHI"), -1);
    EXPECT_EQ(R3EffectTables::FindFeature(""), -1);

    R3EffectFeatureSet parsed;
    EXPECT_TRUE(R3EffectTables::ParseFeatures("Mesh_SKN_NM_QHI.fx", parsed));
    EXPECT_TRUE(parsed == Features({kSkinning, kBump}));
    // The set still holds bits 1 and 3 from the call above, so the empty result proves that a name
    // without features clears the output as well as returning false.
    EXPECT_FALSE(R3EffectTables::ParseFeatures("Mesh", parsed));
    EXPECT_TRUE(parsed.IsEmpty());

    EXPECT_EQ(R3EffectTables::FindQuality("Mesh_NM_QLO"), 1);
    EXPECT_EQ(R3EffectTables::FindQuality("Mesh_NM_QLO.fx"), 1);
    EXPECT_EQ(R3EffectTables::FindQuality("R3_TECH_HIGH"), 0);
    EXPECT_EQ(R3EffectTables::FindQuality("Mesh"), -1);
    EXPECT_EQ(R3EffectTables::FindRenderFeature("shadowlineardepth"), 9);
}

TEST_F(EffectTablesTest, StaticReductionKeepsOnlyFeaturesWhoseRequirementsHold)
{
    R3EffectStaticFeatureSet out;
    // Every call writes the same `out`, but the lambda returns by value, so `particle` below keeps
    // its bits when a later call overwrites `out`.
    auto reduce = [&](int32_t type, std::initializer_list<int32_t> bits, int32_t quality) {
        return R3EffectTables::ReduceStaticFeatures(out, type, R3EffectTables::ToStaticFeatures(Features(bits)), quality);
    };
    EXPECT_TRUE(reduce(0, {kSkinningSingle}, 0).IsEmpty());
    EXPECT_TRUE(reduce(0, {kSkinning, kSkinningSingle}, 0).Test(kSkinningSingle));
    // Bit 28 needs bit 26 as well as bit 27. Without 26 only the dependent bit is dropped and 27
    // survives; the call with all three keeps it.
    const R3EffectStaticFeatureSet particle = reduce(1, {kRotation3D, kRotation3DTexture}, 0);
    EXPECT_FALSE(particle.Test(kRotation3DTexture));
    EXPECT_TRUE(particle.Test(kRotation3D));
    EXPECT_TRUE(reduce(1, {kVertexTexture, kRotation3D, kRotation3DTexture}, 0).Test(kRotation3DTexture));
    EXPECT_TRUE(reduce(3, {kBump}, 0).IsEmpty());
}

TEST_F(EffectTablesTest, DynamicReductionAddsOneLevelAndDropsWhatTheTypeCannotDo)
{
    auto reduce = [](int32_t type, std::initializer_list<int32_t> staticBits, std::initializer_list<int32_t> dynamicBits,
                     int32_t quality, int32_t platform) {
        R3EffectDynamicFeatureSet out;
        R3EffectFeatureSet all;
        for (int32_t b : dynamicBits)
            all.Set(b);
        R3EffectStaticFeatureSet s;
        for (int32_t b : staticBits)
            s.Set(b);
        R3EffectTables::ReduceDynamicFeatures(out, type, s, R3EffectTables::ToDynamicFeatures(all), quality, platform);
        // Combining with an empty static set leaves only the dynamic result in the answer. The
        // static input bits steer the reduction but never show up in what the tests examine.
        return R3EffectTables::Combine(R3EffectStaticFeatureSet(), out);
    };
    // Type 3 allows neither the bump map nor the diffuse light it brings.
    EXPECT_TRUE(reduce(3, {kBump}, {}, 0, kEffectPlatformPC).IsEmpty());
    // The rim light needs specular gloss; what it added stays.
    const R3EffectFeatureSet rim = reduce(0, {}, {kRim}, 0, kEffectPlatformPC);
    EXPECT_FALSE(rim.Test(kRim));
    EXPECT_TRUE(rim.Test(kDiffuse));
    EXPECT_TRUE(rim.Test(kSpecular));
    EXPECT_TRUE(reduce(0, {kSpecularGloss}, {kRim}, 0, kEffectPlatformPC).Test(kRim));
    // The shadow bit survives only at quality 0, while the brush bit below is the reverse: it
    // needs quality 1 and is dropped on Vita.
    for (int32_t type : {0, 11, 23})
        EXPECT_FALSE(reduce(type, {}, {kShadow}, 1, kEffectPlatformPC).Test(kShadow)) << type;
    EXPECT_TRUE(reduce(0, {}, {kShadow}, 0, kEffectPlatformPC).Test(kShadow));
    EXPECT_FALSE(reduce(0, {}, {kBrush}, 0, kEffectPlatformPC).Test(kBrush));
    EXPECT_TRUE(reduce(0, {}, {kBrush}, 1, kEffectPlatformPC).Test(kBrush));
    EXPECT_FALSE(reduce(0, {}, {kBrush}, 1, kEffectPlatformVita).Test(kBrush));
    // Bit 64 brings bits 56 and 57 with it on type 0. On type 1 the same request ends without bit
    // 57, yet bit 64 itself stays.
    const R3EffectFeatureSet mesh = reduce(0, {}, {kDepthFetchBlend}, 0, kEffectPlatformPC);
    EXPECT_TRUE(mesh.Test(kAlphaTest) && mesh.Test(kEffectTablesAlpha) && mesh.Test(kDepthFetchBlend));
    const R3EffectFeatureSet particle = reduce(1, {}, {kDepthFetchBlend}, 0, kEffectPlatformPC);
    EXPECT_TRUE(particle.Test(kAlphaTest) && particle.Test(kDepthFetchBlend));
    EXPECT_FALSE(particle.Test(kEffectTablesAlpha));
}

// The two masks split the bits at 47; a set is "reduced" when its reduction gives it back
// unchanged; a quality-set word keeps bits 0 and 1 only.
TEST_F(EffectTablesTest, MasksReducedTestsAndTheQualitySetWord)
{
    for (int32_t bit = 0; bit < kEffectFeatureCount; ++bit)
    {
        // With both checks each bit lies in exactly one mask: 46 is the last static bit and 47 the
        // first dynamic one.
        EXPECT_EQ(R3EffectTables::GetStaticMask().Test(bit), bit < 47) << bit;
        EXPECT_EQ(R3EffectTables::GetDynamicMask().Test(bit), bit >= 47) << bit;
    }
    EXPECT_TRUE(R3EffectTables::IsStaticFeatureSetReduced(0, R3EffectTables::ToStaticFeatures(Features({kSkinning, kSkinningSingle})), 0));
    // Bit 2 alone reduces to the empty set, which differs from the input, whereas bits 1 and 2
    // together come back as they were.
    EXPECT_FALSE(R3EffectTables::IsStaticFeatureSetReduced(0, R3EffectTables::ToStaticFeatures(Features({kSkinningSingle})), 0));
    const R3EffectStaticFeatureSet none;
    R3EffectStaticFeatureSet gloss;
    gloss.Set(kSpecularGloss);
    auto dynamicSet = [](std::initializer_list<int32_t> bits) {
        R3EffectFeatureSet all;
        for (int32_t b : bits)
            all.Set(b);
        return R3EffectTables::ToDynamicFeatures(all);
    };
    EXPECT_TRUE(R3EffectTables::IsDynamicFeatureSetReduced(0, none, dynamicSet({kShadow}), 0, kEffectPlatformPC));
    EXPECT_FALSE(R3EffectTables::IsDynamicFeatureSetReduced(0, none, dynamicSet({kShadow}), 1, kEffectPlatformPC));
    // The rim light brings the diffuse and specular lights: the set grows, so it was not reduced.
    EXPECT_FALSE(R3EffectTables::IsDynamicFeatureSetReduced(0, gloss, dynamicSet({kRim}), 0, kEffectPlatformPC));
    // Listing the two lights up front makes the set a fixed point: {47, 48, 50} reduces to itself,
    // while {50} alone grows into it.
    EXPECT_TRUE(R3EffectTables::IsDynamicFeatureSetReduced(0, gloss, dynamicSet({kRim, kDiffuse, kSpecular}), 0, kEffectPlatformPC));
    uint32_t word = 0xFFu;
    // 0xFFFFFFFE & 3 is 2. The old 0xFF is replaced rather than merged, as otherwise bits above 1
    // would remain in the word.
    R3EffectTables::CopyQualitySet(word, 0xFFFFFFFEu);
    EXPECT_EQ(word, 2u);
}

TEST_F(EffectTablesTest, BufferOffsetsLayoutsAndNames)
{
    R3EffectParameterMask mask;
    mask.Set(0);
    mask.Set(2);
    int32_t offsets[kEffectBufferCount];
    // The start 5 is moved up to 8, buffer 0 takes the 108 up to 116, and buffer 2 ends at 148.
    // The result is therefore the end position, counted from zero and not from the start. Buffers
    // outside the mask get offset -1.
    EXPECT_EQ(R3EffectParameters::ComputeBufferOffsets(5, mask, offsets), 148);
    EXPECT_EQ(offsets[0], 8);
    EXPECT_EQ(offsets[2], 116);
    EXPECT_EQ(offsets[1], -1);

    R3EffectParameterMask groupMask;
    groupMask.Set(0);
    groupMask.Set(5);
    groupMask.Set(14);
    R3EffectParameterGroup::Layout layout;
    const int32_t bytes = R3EffectParameterGroup::ComputeLayout(groupMask, layout);
    // Offsets count from the start of the data, not of the group: parameters 0 and 5 take two
    // words each and 14 takes one. These five data words and the three entry words make the total
    // of 8.
    EXPECT_EQ(layout.mEntryWords, 3);
    EXPECT_EQ(layout.mOffsets[0], 0);
    EXPECT_EQ(layout.mOffsets[5], 2);
    EXPECT_EQ(layout.mOffsets[14], 4);
    EXPECT_EQ(layout.mTotalWords, 8);
    EXPECT_EQ(bytes, 8 * static_cast<int32_t>(sizeof(R3ParameterWord)));

    for (const char* name : {"BufferCamera", "samp_BufferCamera", "BufferCamera.fx"})
        EXPECT_EQ(R3EffectParameters::FindByName(name), 0) << name;
    EXPECT_EQ(R3EffectParameters::FindByName("Sampler_sPostInput0"), 56);
    EXPECT_EQ(R3EffectParameters::FindByName("nothing"), -1);
    // The std::string on the right makes the comparison one of characters, not of pointers.
    EXPECT_EQ(GetRenderTargetUsageName(7), std::string("Unknown"));
    EXPECT_EQ(GetRenderTargetUsageName(19), std::string("eRenderTargetUsage_LinearDepth"));

    // The value numbering and the duplicated skinning name.
    EXPECT_STREQ(R3EffectParameters::GetValueDesc(0).name, "sLightMinDistance");
    // Values 193 and 194 sit on either side of the border between buffers 6 and 7, so a value
    // added or removed before them shifts the numbering and fails here.
    EXPECT_EQ(R3EffectParameters::GetValueDesc(193).buffer, 6);
    EXPECT_EQ(R3EffectParameters::GetValueDesc(194).buffer, 7);
    const int32_t world = R3EffectParameters::FindValueByName("sWorldMatrix");
    // Stops the test on -1, which would otherwise be used as an index in the next call.
    ASSERT_GE(world, 0);
    EXPECT_EQ(R3EffectParameters::GetValueDesc(world).arrayCount, 3);
}

// A binding table becomes the texture mask of its set entries and a group bound from it.
TEST_F(EffectTablesTest, ParameterTableMasksItsSetEntriesAndBindsAGroup)
{
    R3EffectParameterTable table;
    R3EffectParameterMask mask;
    mask.Set(3); // kept: the call ORs into the mask
    R3EffectParameterTable::GetTypeMask(table, mask);
    EXPECT_EQ(mask.mWords[0], 1u << 3) << "an empty table adds nothing";
    // Column 0 of an entry holds the kind and column 1 the word to bind. Row i stands for
    // parameter 14 + i, so rows 0, 20 and 53 are parameters 14, 34 and 67.
    table.mEntries[0][0] = R3EffectParameterGroup::eKind_TextureHandle;
    table.mEntries[0][1] = 7;
    table.mEntries[53][0] = R3EffectParameterGroup::eKind_TextureHandle;
    table.mEntries[53][1] = 9;
    table.mEntries[20][1] = 5; // a word without a kind is not set
    R3EffectParameterTable::GetTypeMask(table, mask);
    EXPECT_TRUE(mask.Test(14));
    EXPECT_TRUE(mask.Test(67));
    EXPECT_FALSE(mask.Test(34));
    EXPECT_EQ(mask.mWords[0], (1u << 3) | (1u << 14));
    EXPECT_EQ(mask.mWords[2], 1u << (67 - 64));

    LinearHeap heap;
    // A fresh mask is needed because the one above still carries bit 3, which would ask the group
    // for a third entry.
    R3EffectParameterMask textures;
    R3EffectParameterTable::GetTypeMask(table, textures);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, textures);
    ASSERT_NE(group, nullptr);
    group->BindFromTable(table.mEntries);
    ASSERT_EQ(group->GetCount(), 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(group->GetEntry(i).mKind, R3EffectParameterGroup::eKind_TextureHandle);
        // Finds the expected word through the entry's id, so the check does not depend on the
        // order of the entries.
        EXPECT_EQ(group->EntryData(i)[0], group->GetEntry(i).mId == 14 ? 7u : 9u);
    }
}

// The default blocks are as large as the registry binds them, so a full upload of the post,
// shadow or light buffer reads no byte past its block.
TEST_F(EffectTablesTest, DefaultBlocksCoverTheRegistrySizes)
{
    struct Case
    {
        int32_t id;
        // Sizes count floats, not bytes: block 1 has size 16 and its element 15 is read below.
        int32_t size;
        int32_t lastSetIndex;
        float value;
    } cases[] = {{12, 184, 157, 0.0f}, {9, 56, 11, 1.0f}, {3, 156, 91, 1.0f}, {11, 12, 11, 200.0f}, {1, 16, 15, 1.0f}};
    for (const Case& c : cases)
    {
        const R3EffectParameterDesc& desc = R3EffectParameters::GetDesc(c.id);
        EXPECT_EQ(desc.size, c.size) << desc.name;
        ASSERT_NE(desc.defaults, nullptr);
        EXPECT_FLOAT_EQ(desc.defaults[c.lastSetIndex], c.value) << desc.name;
    }
    const float* camera = R3EffectParameters::GetDesc(0).defaults;
    // Elements 0 and 5 lie on the diagonal of a 4x4 matrix and element 1 beside it, so the three
    // values tell an identity matrix from a zeroed block.
    EXPECT_FLOAT_EQ(camera[0], 1.0f);
    EXPECT_FLOAT_EQ(camera[5], 1.0f);
    EXPECT_FLOAT_EQ(camera[1], 0.0f);
    EXPECT_FLOAT_EQ(R3EffectParameters::GetDesc(12).defaults[161], 1.0f); // sScreenSpaceDepthScale
}

TEST_F(EffectTablesTest, PowerCurvesFollowTheirPowerFunction)
{
    float c = 0.0f, d = 0.0f, e = 0.0f;
    FitPowerCurve(1.0f, 2.0f, c, d);
    EXPECT_FLOAT_EQ(c, 1.0f);
    EXPECT_FLOAT_EQ(d, 0.0f);
    GetPowerCurveParams(8.0f, c, d, e);
    EXPECT_FLOAT_EQ(c, 1.0f);
    // An absolute tolerance, because d is expected to be zero and a relative comparison would
    // leave almost no room for rounding.
    EXPECT_NEAR(d, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(e, std::sqrt(0.5f));
    // A steeper power is met at the split and at 1, and stays close in between.
    FitPowerCurve(4.0f, 2.0f, c, d);
    for (float x : {0.5f, 0.75f, 1.0f})
    {
        // The line c * x + d can fall below zero for small x, and squaring a negative base would
        // make the curve rise again, hence the clamp. The squares are held against x to the
        // fourth: 0.0625, about 0.316 and 1.
        const float base = std::max(c * x + d, 0.0f);
        EXPECT_NEAR(base * base, std::pow(x, 4.0f), 0.05f) << x;
    }
}
