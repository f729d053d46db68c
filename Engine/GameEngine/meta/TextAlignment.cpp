/*
 * Gives reflection the names of text alignment values, for the combined bit field and for the
 * separate horizontal and vertical enumerations. Each table feeds its type's description, and the
 * bit field's table also serves the text parser.
 */
#include "meta/TextAlignment.h"

#include <cstring>

#include "core/Console.h"
#include "core/String.h"
#include "meta/EnumWrapper.inl"

namespace
{
// Here the values are bits, so right justified is 4, while the plain enumeration below numbers it
// 3; values cannot be passed between the two unconverted.
const MetaEnumValue kAlignmentTable[] = {{"None", 0},  {"Left Justified", 1}, {"Centered", 2}, {"Right Justified", 4},
                                         {"Top", 8},   {"Middle", 16},        {"Bottom", 32}};
const MetaEnumValue kHTable[] = {{"None", 0}, {"Left Justified", 1}, {"Centered", 2}, {"Right Justified", 3}};
const MetaEnumValue kVTable[] = {{"None", 0}, {"Top", 1}, {"Middle", 2}, {"Bottom", 3}};

int32_t Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// Only the seven names, whole and case-sensitive; anything else keeps the value.
int32_t AlignmentFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const String* pText = static_cast<const String*>(pUserData);
    // Missing arguments fail, whereas an unknown name further down still succeeds.
    if (!pObj || !pText)
        return eMetaOp_Fail;
    for (const MetaEnumValue& value : kAlignmentTable)
    {
        // Comparing lengths first keeps memcmp within both texts and rejects prefixes.
        if (std::strlen(value.mpName) == pText->size() && std::memcmp(value.mpName, pText->data(), pText->size()) == 0)
        {
            // Assigns rather than combines: "Bottom" applied to 17 gives 32.
            static_cast<TextAlignmentType*>(pObj)->mAlignmentType = value.mValue;
            return eMetaOp_Succeed;
        }
    }
    // An unknown name leaves the value as it was; the console says which.
    ConsolePrintf("%s\n", pText->c_str());
    return eMetaOp_Succeed;
}
} // namespace

META_DESCRIBE(TextAlignmentType)
{
    b.Name("TextAlignmentType");
    AddEnumValues(b.Member("mAlignmentType", &TextAlignmentType::mAlignmentType, MemberFlag_EnumInt),
                  MetaEnumValues{kAlignmentTable, 7});
    b.Operation(eMetaOp4, &Succeed);
    b.Operation(eMetaOpFromString, &AlignmentFromString);
}

META_DESCRIBE(EnumHTextAlignmentType)
{
    DescribeEnumWrapper(b, "EnumHTextAlignmentType", MetaEnumValues{kHTable, 4});
}

META_DESCRIBE(EnumVTextAlignmentType)
{
    DescribeEnumWrapper(b, "EnumVTextAlignmentType", MetaEnumValues{kVTable, 4});
}
