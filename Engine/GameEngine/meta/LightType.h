#pragma once
// The kind of a light, as lights store it in their "Light Type" key. Its text form is the
// light code's own: a few longer names than the value names ("Directional casting shadows"),
// read without regard to case.
#include <cstdint>

#include "meta/MetaFwd.h"

class String;

struct LightType
{
    enum : int32_t
    {
        eDirectional = 0,
        ePointLight = 1,
        eLocalAmbient = 2,
        eDirectionalShadows = 3,
        ePointShadows = 4,
        eGoboShadows = 5,
        eGoboColor = 6,
        ePointLightSimple = 7,
        eLocalAmbientFalloff = 8,
        eDirectionalSceneShadows = 9,
        eLightmapSpecular = 10,
    };

    LightType() = default;
    LightType(int32_t value) : mLightType(value) {}
    bool operator==(const LightType& other) const { return mLightType == other.mLightType; }
    bool operator!=(const LightType& other) const { return mLightType != other.mLightType; }

    // False, value unchanged, for any text not among the light code's names.
    bool FromString(const char* pText);

    int32_t mLightType = eDirectional;
};

META_DESCRIBED(LightType);
