// A parameter group made for a mask holds, word for word, what laying the mask out and filling
// a block from that layout gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/LinearHeap.h"
#include "render/device/R3EffectParameters.h"

namespace
{
R3EffectParameterMask MaskOf(uint32_t a, uint32_t b, uint32_t c)
{
    R3EffectParameterMask mask;
    mask.mWords[0] = a;
    mask.mWords[1] = b;
    mask.mWords[2] = c;
    return mask;
}

TEST(ParameterGroupLayout, AGroupHoldsTheWordsOfItsMasksLayout)
{
    std::vector<R3EffectParameterMask> masks = {
        MaskOf(0, 0, 0),
        MaskOf(1u, 0, 0),                                   // the first buffer
        MaskOf(1u << 13, 0, 0),                             // the last buffer
        MaskOf(1u << 14, 0, 0),                             // the first sampler
        MaskOf(0, 0, 1u << 3),                              // the last parameter
        MaskOf(0, 0, 0xFFFFFFF0u),                          // only ids past the last parameter
        MaskOf(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),      // everything
        MaskOf(0x00000821u, 0x80000001u, 0x5u),
    };
    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i)
        masks.push_back(MaskOf(random() & random(), random() & random(), random()));
    for (size_t m = 0; m < masks.size(); ++m)
    {
        LinearHeap heap;
        const R3EffectParameterGroup* made = R3EffectParameterGroup::Create(heap, masks[m]);
        ASSERT_NE(made, nullptr);
        R3EffectParameterGroup::Layout layout;
        const int32_t bytes = R3EffectParameterGroup::ComputeLayout(masks[m], layout);
        std::vector<R3ParameterWord> expected(static_cast<size_t>(layout.mTotalWords) + 1, ~R3ParameterWord(0));
        R3EffectParameterGroup laid;
        laid.BuildEntries(expected.data(), layout);
        ASSERT_EQ(made->mTotal, laid.mTotal) << "mask " << m;
        ASSERT_EQ(made->mCount, laid.mCount) << "mask " << m;
        EXPECT_EQ(bytes, made->mTotal * static_cast<int32_t>(sizeof(R3ParameterWord)));
        if (made->mTotal)
            EXPECT_EQ(std::memcmp(made->mpBlock, expected.data(), made->mTotal * sizeof(R3ParameterWord)), 0) << "mask " << m;
        else
            EXPECT_EQ(made->mpBlock, nullptr);
    }
}
// A group of one id is the group its one-bit mask makes, word for word, for every id (ids
// outside the parameters included).
TEST(ParameterGroupLayout, AGroupOfOneIdIsTheGroupOfItsMask)
{
    for (int32_t id = -2; id < 100; ++id)
    {
        LinearHeap heap;
        R3EffectParameterMask mask;
        mask.Set(id);
        const R3EffectParameterGroup* single = R3EffectParameterGroup::CreateSingle(heap, id);
        const R3EffectParameterGroup* made = R3EffectParameterGroup::Create(heap, mask);
        ASSERT_NE(single, nullptr) << "id " << id;
        ASSERT_NE(made, nullptr) << "id " << id;
        ASSERT_EQ(single->mTotal, made->mTotal) << "id " << id;
        EXPECT_EQ(single->mCount, made->mCount) << "id " << id;
        for (int32_t w = 0; w < 3; ++w)
            EXPECT_EQ(single->mMask.mWords[w], made->mMask.mWords[w]) << "id " << id;
        if (made->mTotal)
        {
            EXPECT_EQ(std::memcmp(single->mpBlock, made->mpBlock, made->mTotal * sizeof(R3ParameterWord)), 0) << "id " << id;
        }
        if (id >= 0 && id < kEffectBufferCount)
        {
            float data[4] = {1, 2, 3, 4};
            R3EffectParameterGroup* pSingle = R3EffectParameterGroup::CreateSingle(heap, id);
            pSingle->SetBufferData(id, data, 4);
            EXPECT_EQ(pSingle->GetData(id), data) << "id " << id;
        }
    }
}
} // namespace

// A buffer counts the bytes it holds: asked for none, it frees its data and counts none.
TEST(ParameterGroupLayout, ABufferAskedForNoFloatsCountsNoBytes)
{
    R3EffectParameterBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(10, 0));
    EXPECT_EQ(buffer.GetByteSize(), 48);
    EXPECT_FALSE(buffer.Allocate(0, 0));
    EXPECT_EQ(buffer.GetByteSize(), 0);
    ASSERT_TRUE(buffer.Allocate(3, 0));
    EXPECT_EQ(buffer.GetByteSize(), 16);
}

// The registry's mask helpers: counts and names of the ids set, in id order; buffer offsets back
// to a mask; and every parameter type's size with an alignment of one word.
TEST(ParameterGroupLayout, RegistryCountsNamesAndTypeSizes)
{
    R3EffectParameters::Initialize();
    EXPECT_TRUE(R3EffectParameters::IsInitialized());
    R3EffectParameterMask none;
    EXPECT_EQ(R3EffectParameters::CountParameters(none), 0);
    EXPECT_EQ(R3EffectParameters::ListNames(none), "");
    const R3EffectParameterMask mask = MaskOf((1u << 0) | (1u << 5) | (1u << 14), 0, 1u << 3); // ids 0, 5, 14, 67
    EXPECT_EQ(R3EffectParameters::CountParameters(mask), 4);
    EXPECT_EQ(R3EffectParameters::ListNames(mask), std::string("BufferCamera, BufferMaterial, ") +
                                                       R3EffectParameters::GetDesc(14).name + ", " +
                                                       R3EffectParameters::GetDesc(67).name);
    EXPECT_STREQ(R3EffectParameters::GetDesc(67).name, "Sampler_sParticleRotation3DMap");

    int32_t offsets[kEffectBufferCount];
    for (int32_t& offset : offsets)
        offset = -1;
    offsets[0] = 0;
    offsets[2] = 108;
    offsets[13] = 0;
    R3EffectParameterMask back;
    R3EffectParameters::OffsetsToMask(offsets, back);
    EXPECT_EQ(back.mWords[0], (1u << 0) | (1u << 2) | (1u << 13));
    EXPECT_EQ(back.mWords[1], 0u);
    EXPECT_EQ(back.mWords[2], 0u);

    const int32_t sizes[7] = {2, 1, 1, 2, 3, 4, 16};
    for (int32_t type = 0; type < 7; ++type)
    {
        int32_t size = -1;
        int32_t alignment = -1;
        R3EffectParameters::GetTypeInfo(type, size, alignment);
        EXPECT_EQ(size, sizes[type]) << type;
        EXPECT_EQ(alignment, 1) << type;
    }
}

// Binding from a texture table keeps only texture kinds (object or handle) with their word; any
// other kind leaves the entry unset. Touching a group marks its buffer owners and textures used.
TEST(ParameterGroupLayout, TableBindingKeepsTextureKindsAndTouchMarksOwners)
{
    // The buffer sizes come from the registry, which this test may be the first to need.
    R3EffectParameters::Initialize();
    LinearHeap heap;
    const int32_t first = kEffectBufferCount;          // slot 0
    const int32_t second = kEffectBufferCount + 1;     // slot 1
    const int32_t third = kEffectBufferCount + 2;      // slot 2
    R3EffectParameterMask mask = MaskOf(1u << 3, 0, 0);
    mask.Set(first);
    mask.Set(second);
    mask.Set(third);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    ASSERT_NE(group, nullptr);
    R3ParameterWord table[kEffectSamplerCount][2] = {};
    table[0][0] = R3EffectParameterGroup::eKind_TextureHandle;
    table[0][1] = 77;
    table[1][0] = R3EffectParameterGroup::eKind_BufferData; // not a texture kind
    table[1][1] = 5;
    table[2][0] = R3EffectParameterGroup::eKind_Texture;
    table[2][1] = 9;
    group->SetTextureHandle(second, 3); // set before: the table's kind still clears it
    group->BindFromTable(table);
    const int32_t a = group->FindEntry(first);
    const int32_t b = group->FindEntry(second);
    const int32_t c = group->FindEntry(third);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(group->GetEntry(a).mKind, R3EffectParameterGroup::eKind_TextureHandle);
    EXPECT_EQ(group->EntryData(a)[0], 77u);
    EXPECT_EQ(group->GetEntry(b).mKind, R3EffectParameterGroup::eKind_Unset);
    EXPECT_EQ(group->GetEntry(c).mKind, R3EffectParameterGroup::eKind_Texture);
    EXPECT_EQ(group->EntryData(c)[0], 9u);
    EXPECT_EQ(group->GetEntry(group->FindEntry(3)).mKind, R3EffectParameterGroup::eKind_Unset) << "buffers untouched";

    // Only the owner kind (and texture objects) are marked; buffer data in place is not a resource.
    R3EffectParameterBuffer owner;
    ASSERT_TRUE(owner.AllocateFor(3, 0) > 0);
    R3EffectParameterGroup* lights = R3EffectParameterGroup::CreateSingle(heap, 3);
    ASSERT_TRUE(lights->SetBufferOwner(3, &owner, 0));
    lights->TouchResources(41);
    EXPECT_EQ(owner.GetLastUsedFrame(), 41u);
    lights->TouchResources(12);
    EXPECT_EQ(owner.GetLastUsedFrame(), 41u) << "a use is never moved back";
    float data[4] = {};
    lights->SetBufferData(3, data, 4);
    lights->TouchResources(90);
    EXPECT_EQ(owner.GetLastUsedFrame(), 41u);
}
