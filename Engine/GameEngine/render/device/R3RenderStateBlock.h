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
    static void SetRenderStateValue(R3RenderStateBlock& block, int32_t field, uint32_t value);
    void SetField(int32_t field, uint32_t value) { SetRenderStateValue(*this, field, value); }
    void SetFieldAll(int32_t field);
    void ClearField(int32_t field);
    uint32_t GetField(int32_t field) const;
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

// Described as "R3RenderStateBlock": the one member mData.
META_DESCRIBED(R3RenderStateBlock);

// Bit arrays of 32-bit words.
inline void SetBit(uint32_t* words, int32_t bit) { words[bit / 32] |= 1u << (bit % 32); }
inline void ClearBit(uint32_t* words, int32_t bit) { words[bit / 32] &= ~(1u << (bit % 32)); }
inline bool TestBit(const uint32_t* words, int32_t bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }
