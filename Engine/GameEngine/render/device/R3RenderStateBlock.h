#pragma once
// Render state packed in three 32-bit words: 29 fields laid out from bit 0 of word 0 up, a
// field that would cross a word boundary starting the next word instead.
#include <cstdint>

#include "meta/MetaFwd.h"
#include "meta/SArray.h"

struct R3RenderStateBlock
{
    static constexpr int32_t kFieldCount = 29;

    SArray<uint32_t, 3> mData;

    // Builds the field table and the default block (renderer start-up; safe to repeat).
    static void InitializeFieldTable();
    static const R3RenderStateBlock& GetDefault();
    static int32_t GetFieldWord(int32_t field);
    static int32_t GetFieldShift(int32_t field);
    static uint32_t GetFieldMask(int32_t field);

    // Writes one field (render state) of a block; the value must fit the field.
    static inline void SetRenderStateValue(R3RenderStateBlock& block, int32_t field, uint32_t value);
    void SetField(int32_t field, uint32_t value) { SetRenderStateValue(*this, field, value); }
    void SetFieldAll(int32_t field);
    void ClearField(int32_t field);
    inline uint32_t GetField(int32_t field) const;
    // first & ~mask | second & mask, word by word.
    static R3RenderStateBlock Merge(const R3RenderStateBlock& first, const R3RenderStateBlock& second,
                                    const R3RenderStateBlock& mask);
    bool HasDepthOrStencilFields() const;
    static void SetBlendMode(R3RenderStateBlock& block, int32_t mode, bool alphaTestAllowed);
    static int32_t GetEffectiveBlendMode(int32_t mode, bool flagA, bool flagB);
    static void AddBlendModeFlags(int32_t mode, uint32_t& flags);
    // FNV-1 over the 29 field widths, each as four bytes from the most significant.
    static uint32_t HashLayout(uint32_t hash);

    bool operator==(const R3RenderStateBlock& o) const
    {
        return mData[0] == o.mData[0] && mData[1] == o.mData[1] && mData[2] == o.mData[2];
    }
};

// The field layout, fixed when the engine is built: fields and states are read and written for
// every draw on both threads.
namespace R3RenderStateLayout
{
inline constexpr int32_t kWidths[R3RenderStateBlock::kFieldCount] = {1, 1, 1, 3, 2, 1, 1, 3, 8, 1, 3, 4, 4, 4, 1,
                                                                     3, 4, 4, 1, 3, 3, 3, 3, 8, 8, 8, 2, 1, 1};
struct Table
{
    int32_t mWord[R3RenderStateBlock::kFieldCount] = {};
    int32_t mShift[R3RenderStateBlock::kFieldCount] = {};
    uint32_t mMask[R3RenderStateBlock::kFieldCount] = {};
};
constexpr Table MakeTable()
{
    Table t;
    int32_t word = 0;
    int32_t bit = 0;
    for (int32_t i = 0; i < R3RenderStateBlock::kFieldCount; ++i)
    {
        if (bit + kWidths[i] > 32)
        {
            ++word;
            bit = 0;
        }
        t.mWord[i] = word;
        t.mShift[i] = bit;
        t.mMask[i] = (kWidths[i] >= 32 ? 0xFFFFFFFFu : ((1u << kWidths[i]) - 1u)) << bit;
        bit += kWidths[i];
    }
    return t;
}
inline constexpr Table kTable = MakeTable();
} // namespace R3RenderStateLayout

inline void R3RenderStateBlock::SetRenderStateValue(R3RenderStateBlock& block, int32_t field, uint32_t value)
{
    const R3RenderStateLayout::Table& t = R3RenderStateLayout::kTable;
    uint32_t& word = block.mData[t.mWord[field]];
    word = (word & ~t.mMask[field]) | ((value << t.mShift[field]) & t.mMask[field]);
}

inline uint32_t R3RenderStateBlock::GetField(int32_t field) const
{
    const R3RenderStateLayout::Table& t = R3RenderStateLayout::kTable;
    return (mData[t.mWord[field]] & t.mMask[field]) >> t.mShift[field];
}

// Described as "R3RenderStateBlock": the one member mData.
META_DESCRIBED(R3RenderStateBlock);

// Bit arrays of 32-bit words.
inline void SetBit(uint32_t* words, int32_t bit) { words[bit / 32] |= 1u << (bit % 32); }
inline void ClearBit(uint32_t* words, int32_t bit) { words[bit / 32] &= ~(1u << (bit % 32)); }
inline bool TestBit(const uint32_t* words, int32_t bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }
