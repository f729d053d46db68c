#pragma once
// A direction or offset as a distance, a heading about the vertical axis and an elevation.
#include <cstdint>

#include "meta/MetaFwd.h"

struct Vector3;

struct Polar
{
    float mR = 0.0f;
    float mTheta = 0.0f;
    float mPhi = 0.0f;

    // A zero vector gives distance 1 (not 0), so the angles stay defined.
    static Polar FromVector3(const Vector3& v);
    Vector3 ToVector3() const;
    // Each member within 1e-6 of the other's.
    bool IsEqual(const Polar& other) const;

    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

META_DESCRIBED(Polar);
