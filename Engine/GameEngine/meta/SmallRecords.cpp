// Builders and operations of the small value records: date stamps, filter areas, movie-capture
// settings, idle slot defaults, text filters and resource group weights.
#include "meta/ClipResourceFilter.h"
#include "meta/DateStamp.h"
#include "meta/Enumerations.h"
#include "meta/EnumWrapper.inl"
#include "meta/FilterArea.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ResourceFilters.h"

// The fields follow the names and order of the C library's tm structure. The quoted names are what
// reflection sees, so renaming a C++ field does not rename the described member.
META_DESCRIBE(DateStamp)
{
    b.Name("DateStamp");
    b.Member("mSec", &DateStamp::mSec);
    b.Member("mMin", &DateStamp::mMin);
    b.Member("mHour", &DateStamp::mHour);
    b.Member("mMday", &DateStamp::mMday);
    b.Member("mMon", &DateStamp::mMon);
    b.Member("mYear", &DateStamp::mYear);
    b.Member("mWday", &DateStamp::mWday);
    b.Member("mYday", &DateStamp::mYday);
    b.Member("mIsdst", &DateStamp::mIsdst);
}

META_DESCRIBE(FilterArea)
{
    b.Name("FilterArea");
    b.Member("mText", &FilterArea::mText);
}

META_DESCRIBE(MovieCaptureInfo::EnumCompressorType)
{
    // The wrapper's value names come from the shared kMovieCompressorTypeValues table, so a new
    // compressor type is added there and not here.
    DescribeEnumWrapper(b, "MovieCaptureInfo::EnumCompressorType", kMovieCompressorTypeValues);
}

META_DESCRIBE(MovieCaptureInfo)
{
    b.Name("MovieCaptureInfo");
    // Only eMetaOp4 is given a handler of its own; both settings are otherwise left to the default
    // operations over the described members.
    b.Operation(eMetaOp4, &ReturnOne);
    b.Member("mFPS", &MovieCaptureInfo::mFPS);
    b.Member("mCType", &MovieCaptureInfo::mCType);
}

// The style is copied into the dummy before the default serializer runs and back from it after,
// so a read keeps the stored style and a write stores the current one.
int32_t IdleTransitionSettings::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    IdleTransitionSettings* pSettings = static_cast<IdleTransitionSettings*>(pObj);
    // The description lists the dummy and not mTransitionStyle, so the default serializer sees
    // only the dummy. With a style of 2, a write stores 2; a read that finds 5 puts 5 in the dummy
    // and then in the style, and a read that never touches the dummy leaves the style at 2.
    pSettings->mTransitionStyleDummy = pSettings->mTransitionStyle;
    MetaOperation serialize = Meta::GetDefaultOperation(eMetaOpSerialize);
    int32_t result = serialize ? serialize(pObj, pDesc, pMember, pUserData) : eMetaOp_Fail;
    // Runs after a failed call too. If no default serializer exists the dummy still equals the
    // style, so copying it back changes nothing.
    pSettings->mTransitionStyle = pSettings->mTransitionStyleDummy;
    // Any result other than success is reported as plain failure.
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t IdleTransitionSettings::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    IdleTransitionSettings* pSettings = static_cast<IdleTransitionSettings*>(pObj);
    MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpStateCrc);
    // Takes the style itself rather than the dummy, which matches it only once Serialize has run.
    // Style comes first and time second, both with the same pUserData; keep that order, since a
    // running checksum depends on the sequence of its input.
    int32_t styleResult = Meta::PerformOperation(&pSettings->mTransitionStyle, GetMetaClassDescription<int32_t>(), nullptr,
                                                 eMetaOpStateCrc, fallback, pUserData);
    int32_t timeResult = Meta::PerformOperation(&pSettings->mTransitionTime, GetMetaClassDescription<float>(), nullptr,
                                                eMetaOpStateCrc, fallback, pUserData);
    // Both parts have been processed by now, even if the first failed. Only an explicit
    // eMetaOp_Fail counts as failure here, unlike in Serialize, where anything but success does.
    return (styleResult == eMetaOp_Fail || timeResult == eMetaOp_Fail) ? eMetaOp_Fail : eMetaOp_Succeed;
}

META_DESCRIBE(IdleTransitionSettings)
{
    b.Name("IdleTransitionSettings");
    b.Operation(eMetaOp4, &ReturnOne);
    b.Operation(eMetaOpSerialize, &IdleTransitionSettings::MetaOperation_Serialize);
    b.Operation(eMetaOpStateCrc, &IdleTransitionSettings::MetaOperation_StateCrc);
    b.Member("mTransitionTime", &IdleTransitionSettings::mTransitionTime);
    // mTransitionStyle itself is deliberately absent from the members; the two operations
    // registered above are what reach it.
    b.Member("mTransitionStyleDummy", &IdleTransitionSettings::mTransitionStyleDummy);
}

// Both script lock operations share one handler. There is no Serialize of its own, so the defaults
// are stored through the described members.
META_DESCRIBE(IdleSlotDefaults)
{
    b.Name("IdleSlotDefaults");
    b.Operation(eMetaOpScriptLock, &ReturnOne);
    b.Operation(eMetaOpScriptUnlock, &ReturnOne);
    b.Member("mTransitionInDefault", &IdleSlotDefaults::mTransitionInDefault);
    b.Member("mTransitionDefault", &IdleSlotDefaults::mTransitionDefault);
    b.Member("mTransitionOutDefault", &IdleSlotDefaults::mTransitionOutDefault);
    b.Member("mBasePriority", &IdleSlotDefaults::mBasePriority);
    b.Member("mSlotFriendlyName", &IdleSlotDefaults::mSlotFriendlyName);
}

META_DESCRIBE(ClipResourceFilter)
{
    b.Name("ClipResourceFilter");
    b.Member("mResources", &ClipResourceFilter::mResources);
    // The mode is described beside the resource set, so it is visible to whatever walks the
    // members and travels with the filter.
    b.Member("mbExclusiveMode", &ClipResourceFilter::mbExclusiveMode);
}

META_DESCRIBE(StringFilter)
{
    b.Name("StringFilter");
    b.Member("mFilterStrings", &StringFilter::mFilterStrings);
}

// The groups are the whole described state; eMetaOp4 alone is handled outside the defaults.
META_DESCRIBE(ResourceGroups)
{
    b.Name("ResourceGroups");
    b.Member("mGroups", &ResourceGroups::mGroups);
    b.Operation(eMetaOp4, &ReturnOne);
}
