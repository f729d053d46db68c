#pragma once
// Transition settings and defaults of an idle slot.
#include <cstdint>

#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

struct IdleTransitionSettings
{
    float mTransitionTime = 0.25f;
    // Not described: it travels in files as mTransitionStyleDummy, filled only while serialising.
    int32_t mTransitionStyle = 4;
    int32_t mTransitionStyleDummy = 4;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

struct IdleSlotDefaults
{
    IdleTransitionSettings mTransitionInDefault;
    IdleTransitionSettings mTransitionDefault;
    IdleTransitionSettings mTransitionOutDefault;
    int32_t mBasePriority = 100;
    Symbol mSlotFriendlyName;
};

META_DESCRIBED(IdleTransitionSettings);
META_DESCRIBED(IdleSlotDefaults);
