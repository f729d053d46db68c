/*
 * Packs draw state into a three-word block and translates blend modes into its fields. The layout
 * is computed at compile time; a copy built on first use also carries the default block, from
 * which the meta lifecycle starts new blocks. GetEffectiveBlendMode yields mode numbers that
 * SetBlendMode turns into field values and AddBlendModeFlags into flag bits, so the three must
 * agree on the numbering.
 */
#include "render/device/R3RenderStateBlock.h"

#include <new>

#include "meta/Meta.h"

namespace
{
using R3RenderStateLayout::kWidths;
struct FieldTable : R3RenderStateLayout::Table
{
    R3RenderStateBlock mDefault;

    FieldTable() : R3RenderStateLayout::Table(R3RenderStateLayout::kTable)
    {
        // Pairs of field and value. Over a zeroed block, 3 << 3, 1 << 6 and 1 << 25 give word 0 =
        // 0x02000058, and field 13 gives word 1 = 15 << 4 = 0xF0.
        const uint32_t defaults[][2] = {{3, 3}, {4, 1}, {11, 1}, {13, 15}};
        for (const auto& d : defaults)
            mDefault.mData[mWord[d[0]]] |= d[1] << mShift[d[0]];
    }
};

const FieldTable& Table()
{
    // Built by whichever call comes first, under C++'s thread-safe initialisation;
    // InitializeFieldTable just moves that cost to start-up.
    static const FieldTable sTable;
    return sTable;
}
} // namespace

void R3RenderStateBlock::InitializeFieldTable()
{
    Table();
}

const R3RenderStateBlock& R3RenderStateBlock::GetDefault()
{
    return Table().mDefault;
}

// As in the other field functions, field must be 0 to 28; the index is not checked.
int32_t R3RenderStateBlock::GetFieldWord(int32_t field)
{
    return Table().mWord[field];
}

int32_t R3RenderStateBlock::GetFieldShift(int32_t field)
{
    return Table().mShift[field];
}

uint32_t R3RenderStateBlock::GetFieldMask(int32_t field)
{
    return Table().mMask[field];
}

void R3RenderStateBlock::SetFieldAll(int32_t field)
{
    mData[Table().mWord[field]] |= Table().mMask[field];
}

void R3RenderStateBlock::ClearField(int32_t field)
{
    mData[Table().mWord[field]] &= ~Table().mMask[field];
}

// Works on bits, so a mask may cover part of a field. With first 0x58, second 0x20 and mask 0x38
// the word is 0x40 | 0x20 = 0x60: field 3 becomes 4 and field 4 stays 1.
R3RenderStateBlock R3RenderStateBlock::Merge(const R3RenderStateBlock& first, const R3RenderStateBlock& second,
                                             const R3RenderStateBlock& mask)
{
    R3RenderStateBlock r;
    for (int i = 0; i < 3; ++i)
        r.mData[i] = (first.mData[i] & ~mask.mData[i]) | (second.mData[i] & mask.mData[i]);
    return r;
}

bool R3RenderStateBlock::HasDepthOrStencilFields() const
{
    return GetField(1) != 0 || GetField(2) != 0 || GetField(18) != 0;
}

void R3RenderStateBlock::SetBlendMode(R3RenderStateBlock& block, int32_t mode, bool alphaTestAllowed)
{
    struct Row
    {
        int32_t mMode;
        int32_t mBlend; // field 9
        int32_t mOp, mSource, mDest; // -1 unchanged
        int32_t mCompare, mReference; // -1 no alpha test
    };
    static const Row kRows[] = {
        {1, 1, 0, 4, 5, -1, -1},  {2, 1, 0, 4, 5, 4, 127},   {3, 0, -1, -1, -1, 4, 127}, {4, 0, -1, -1, -1, 3, 127},
        {5, 1, 0, 4, 1, -1, -1},  {6, 1, 0, 8, 0, -1, -1},   {7, 1, 0, 0, 3, -1, -1},    {8, 1, 0, 4, 1, -1, -1},
        {9, 1, 2, 4, 1, -1, -1},  {10, 1, 0, 4, 5, 3, 127},  {11, 1, 0, 4, 1, 4, 127},   {12, 1, 0, 4, 1, 3, 127},
        {13, 1, 0, 8, 0, 4, 127}, {14, 1, 0, 8, 0, 3, 127},
    };
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.mMode == mode)
            row = &r;
    // A mode without a row clears fields 9 and 6 but leaves 7, 8 and 10 to 12 as they were.
    if (!row)
    {
        block.SetField(9, 0);
        block.SetField(6, 0);
        return;
    }
    block.SetField(9, static_cast<uint32_t>(row->mBlend));
    if (row->mOp >= 0)
    {
        block.SetField(10, static_cast<uint32_t>(row->mOp));
        block.SetField(11, static_cast<uint32_t>(row->mSource));
        block.SetField(12, static_cast<uint32_t>(row->mDest));
    }
    if (mode == 2)
        block.SetField(6, 1);
    // Both branches write field 6, so an alpha test from an earlier mode does not linger. When it
    // is cleared, fields 7 and 8 keep their old values.
    if (alphaTestAllowed && row->mCompare >= 0)
    {
        block.SetField(6, 1);
        block.SetField(8, static_cast<uint32_t>(row->mReference));
        block.SetField(7, static_cast<uint32_t>(row->mCompare));
    }
    else
        block.SetField(6, 0);
}

int32_t R3RenderStateBlock::GetEffectiveBlendMode(int32_t mode, bool flagA, bool flagB)
{
    const bool any = flagA || flagB;
    if (mode < -1)
        return mode;
    if (mode == -1 || mode == 0)
        return any ? 1 : 0;
    // Rows 5 and 8 set the same fields, but AddBlendModeFlags adds 0x400 for 8 and nothing for 5.
    if (mode == 5 && any)
        return 8;
    return mode;
}

// Bits are added and none cleared, so flags keeps what the caller had in it. Modes 5, 6, 7 and
// numbers outside 1 to 14 add nothing.
void R3RenderStateBlock::AddBlendModeFlags(int32_t mode, uint32_t& flags)
{
    switch (mode)
    {
    case 1:
    case 8:
    case 9:
    case 10:
        flags |= 0x400;
        break;
    case 2:
        flags |= 0x200 | 0x400;
        break;
    case 3:
    case 4:
    case 11:
    case 12:
    case 13:
    case 14:
        flags |= 0x200;
        break;
    default:
        break;
    }
}

// Continues from the hash passed in, so calls can be chained. Shifts pick the bytes, which keeps
// the result independent of host byte order.
uint32_t R3RenderStateBlock::HashLayout(uint32_t hash)
{
    for (int32_t width : kWidths)
    {
        const uint32_t w = static_cast<uint32_t>(width);
        const uint8_t bytes[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                                  static_cast<uint8_t>(w)};
        for (uint8_t b : bytes)
            hash = (hash * 16777619u) ^ b;
    }
    return hash;
}

namespace
{
// A block made through its description starts as the device's default block, as every block
// the renderer fills does; the C++ value-initialised block is all zero.
void* NewDefaultBlock()
{
    void* p = Meta::Allocate(sizeof(R3RenderStateBlock));
    return p ? new (p) R3RenderStateBlock(R3RenderStateBlock::GetDefault()) : nullptr;
}

void ConstructDefaultBlock(void* pObj)
{
    if (pObj)
        new (pObj) R3RenderStateBlock(R3RenderStateBlock::GetDefault());
}

// Creation and in-place construction start from the default block; the other operations are the
// stock ones.
constexpr MetaLifecycleTable kRenderStateBlockLifecycle = {
    &NewDefaultBlock,
    MetaLifecycle<R3RenderStateBlock>::kTable.Delete,
    &ConstructDefaultBlock,
    MetaLifecycle<R3RenderStateBlock>::kTable.CopyConstruct,
    MetaLifecycle<R3RenderStateBlock>::kTable.Destroy,
    MetaLifecycle<R3RenderStateBlock>::kTable.CastToConcreteObject,
};
} // namespace

META_DESCRIBE(R3RenderStateBlock)
{
    b.Name("R3RenderStateBlock");
    b.Lifecycle(&kRenderStateBlockLifecycle);
    b.Member("mData", &R3RenderStateBlock::mData);
}
