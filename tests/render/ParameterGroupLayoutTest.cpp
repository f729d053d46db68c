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
