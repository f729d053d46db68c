/*
 * Turns the text form of a light kind into its number and describes the type to reflection. The
 * from-string operation enters through LightTypeFromString, which restores the untyped pointers
 * and hands the text to FromString for a table search. The description's enum names come from
 * kLightTypeValues instead, so the two sets of names are kept separately.
 */
#include "meta/LightType.h"

#include <strings.h>

#include "core/String.h"
#include "meta/EnumBase.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"

namespace
{
// Tried in this order; the names of values 3 and 4 differ from their enum names.
const MetaEnumValue kLightTypeTexts[] = {
    {"Directional", 0},          {"Point Light", 1},          {"Local Ambient Light", 2},
    {"Directional casting shadows", 3}, {"Directional scene shadows", 9}, {"Point casting shadows", 4},
    {"Gobo shadows", 5},         {"Gobo color", 6},           {"Point Light Simple", 7},
    {"Local Ambient Falloff", 8}, {"Lightmap Specular", 10},
};

int32_t LightTypeFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The user data must point to a String object, not to raw characters.
    const String* pText = static_cast<const String*>(pUserData);
    if (!pObj || !pText)
        return eMetaOp_Fail;
    return static_cast<LightType*>(pObj)->FromString(pText->c_str()) ? eMetaOp_Succeed : eMetaOp_Fail;
}
} // namespace

bool LightType::FromString(const char* pText)
{
    if (!pText)
        return false;
    // Apart from case the whole text must match: "point light" stores 1, while "Point" matches
    // nothing and leaves the value alone.
    for (const MetaEnumValue& value : kLightTypeTexts)
        if (strcasecmp(value.mpName, pText) == 0)
        {
            mLightType = value.mValue;
            return true;
        }
    return false;
}

META_DESCRIBE(LightType)
{
    b.Name("LightType");
    AddEnumValues(b.Member("mLightType", &LightType::mLightType, MemberFlag_EnumInt), kLightTypeValues);
    b.Operation(eMetaOpFromString, &LightTypeFromString);
}
