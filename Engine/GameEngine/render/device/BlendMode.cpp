/*
 * Ties each blend mode number to its text name and registers the pairs in BlendMode's description.
 */
#include "render/device/BlendMode.h"

#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"

namespace
{
// The numbers repeat BlendMode's enumerators, so both lists must change together; -1 is what a new
// BlendMode holds.
const MetaEnumValue kBlendModeTable[] = {
    {"Default", -1},
    {"Normal", 0},
    {"Alpha", 1},
    {"Alpha Alpha Test", 2},
    {"Alpha Test", 3},
    {"Inverse Alpha Test", 4},
    {"Add", 5},
    {"Multiply", 6},
    {"Inverse Multiply", 7},
    {"Alpha Add", 8},
    {"Alpha Subtract", 9},
    {"Alpha Inverse Alpha Test", 10},
    {"Add Alpha Test", 11},
    {"Add Inverse Alpha Test", 12},
    {"Multiply Alpha Test", 13},
    {"Multiply Inverse Alpha Test", 14},
};
const MetaEnumValues kBlendModeValues = {kBlendModeTable, sizeof(kBlendModeTable) / sizeof(kBlendModeTable[0])};
} // namespace

META_DESCRIBE(BlendMode) { DescribeEnumWrapper(b, "BlendMode", kBlendModeValues); }
