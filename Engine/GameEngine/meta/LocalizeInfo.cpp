/*
 * Describes the localisation tag to reflection and routes conversions into it. The registered
 * operation is a fixed entry point that checks the installed routine at each call, so one
 * installed after the description is built still takes effect.
 */
#include "meta/LocalizeInfo.h"

#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace
{
int32_t (*gpLanguageConversion)(void*, MetaClassDescription*, MetaMemberDescription*, void*) = nullptr;
} // namespace

void LocalizeInfo::SetLanguageConversion(int32_t (*convert)(void* pObj, MetaClassDescription* pDesc,
                                                            MetaMemberDescription* pMember, void* pUserData))
{
    // Passing null brings back the general conversion.
    gpLanguageConversion = convert;
}

int32_t LocalizeInfo::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    // An installed routine takes over every conversion, and its result is returned as is, with no
    // second try through the general one.
    if (gpLanguageConversion)
        return gpLanguageConversion(pObj, pDesc, pMember, pUserData);
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

META_DESCRIBE(LocalizeInfo)
{
    b.Name("LocalizeInfo");
    b.Member("mFlags", &LocalizeInfo::mFlags);
    b.Operation(eMetaOpConvertFrom, &LocalizeInfo::MetaOperation_ConvertFrom);
}
