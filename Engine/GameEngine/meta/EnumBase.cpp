/*
 * Lets enum wrapper types be read, written as text, compared and converted through reflection with
 * one shared set of operations. DescribeEnumWrapperFields puts the operations, the lifecycle table
 * and the named values into a wrapper's description. The operations later find both the integer
 * and its value list through that description's first member, so they need no knowledge of the
 * concrete enum type.
 */
#include "meta/EnumBase.h"

#include <cstring>

#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace {

// The value list hangs from the description's first member, "mVal".
MetaEnumDescription* ValueList(MetaClassDescription* pDesc)
{
    // Null when there is no description or no member; the search loops then run zero times and
    // report failure.
    return (pDesc && pDesc->mpFirstMember) ? pDesc->mpFirstMember->mpEnumDescriptions : nullptr;
}

int32_t& ValueOf(void* pObj, MetaClassDescription* pDesc)
{
    // Without a member description the integer is taken to sit at the start of the object.
    int32_t offset = (pDesc && pDesc->mpFirstMember) ? pDesc->mpFirstMember->mOffset : 0;
    return *reinterpret_cast<int32_t*>(static_cast<char*>(pObj) + offset);
}

void* NewWrapper()
{
    // Allocates room for a single int32_t, so a type using this lifecycle must hold nothing beyond
    // its value. A new wrapper starts at 0, whether or not the enum names that value.
    void* p = Meta::Allocate(sizeof(int32_t));
    if (p)
        std::memset(p, 0, sizeof(int32_t));
    return p;
}

constexpr MetaLifecycleTable kWrapperLifecycle = {
    &NewWrapper, &Meta::ReleaseOperator, &Meta::EmptyRoutine, &Meta::OneWordCopy, &Meta::EmptyRoutine, nullptr,
};

} // namespace

int32_t EnumBase::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    // A plain int32_t is copied in unchecked, so the wrapper can end up holding a number that has
    // no entry in its value list.
    if (pInfo->mpFromDescription == GetMetaClassDescription<int32_t>())
    {
        std::memcpy(&ValueOf(pObj, pDesc), pInfo->mpFrom, sizeof(int32_t));
        return eMetaOp_Succeed;
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

int32_t EnumBase::MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    const String* pText = static_cast<const String*>(pUserData);
    if (!pText)
        return eMetaOp_Fail;
    for (MetaEnumDescription* pValue = ValueList(pDesc); pValue; pValue = pValue->mpNext)
    {
        // Lengths are compared first, which keeps memcmp within both texts and rules out prefix
        // matches: "On" does not match "One". The comparison is case-sensitive.
        if (pValue->mpEnumName && std::strlen(pValue->mpEnumName) == pText->size() &&
            std::memcmp(pValue->mpEnumName, pText->data(), pText->size()) == 0)
        {
            ValueOf(pObj, pDesc) = pValue->mEnumIntValue;
            return eMetaOp_Succeed;
        }
    }
    // An unknown name leaves the stored value as it was.
    return eMetaOp_Fail;
}

int32_t EnumBase::MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    String* pOut = static_cast<String*>(pUserData);
    int32_t value = ValueOf(pObj, pDesc);
    for (MetaEnumDescription* pValue = ValueList(pDesc); pValue; pValue = pValue->mpNext)
    {
        // When several names share a number, the first one in the list is returned, so converting
        // a name to its value and back may yield a different name.
        if (pValue->mEnumIntValue == value)
        {
            if (pOut)
                *pOut = pValue->mpEnumName ? pValue->mpEnumName : "";
            return eMetaOp_Succeed;
        }
    }
    return eMetaOp_Fail;
}

int32_t EnumBase::MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    int32_t offset = (pDesc && pDesc->mpFirstMember) ? pDesc->mpFirstMember->mOffset : 0;
    int32_t other;
    // Both objects are read at the same offset, so the other one must be of the same wrapper type.
    std::memcpy(&other, static_cast<const char*>(pInfo->mpOther) + offset, sizeof(other));
    pInfo->mbEqual = ValueOf(pObj, pDesc) == other;
    return eMetaOp_Succeed;
}

META_DESCRIBE(EnumBase)
{
    // An empty base: the default serializer passes over it.
    b.Name("EnumBase");
    b.Flags(TypeFlag_NotSerialized | 0x20);
}

void AddEnumValues(MetaMemberRef member, MetaEnumValues values)
{
    for (size_t i = 0; i < values.mCount; ++i)
        member.Enum(values.mpValues[i].mpName, values.mpValues[i].mValue, values.mpValues[i].mRecordFlags);
}

void DescribeEnumWrapperFields(MetaBuilderBase& b, const char* name, MetaClassDescription* pEnumBase, int32_t valOffset,
                               int32_t baseOffset, MetaEnumValues values)
{
    b.Name(name);
    b.Flags(TypeFlag_EnumWrapper | TypeFlag_0x8);
    b.Lifecycle(&kWrapperLifecycle);
    b.Operation(eMetaOpConvertFrom, &EnumBase::MetaOperation_ConvertFrom);
    b.Operation(eMetaOpFromString, &EnumBase::MetaOperation_FromString);
    b.Operation(eMetaOpToString, &EnumBase::MetaOperation_ToString);
    b.Operation(eMetaOpEquals, &EnumBase::MetaOperation_Equals);
    // The value has to be described ahead of the base class entry, because ValueList and ValueOf
    // look at the first member only.
    MetaMemberRef val = b.MemberAt("mVal", valOffset, GetMetaClassDescription<int32_t>(), MemberFlag_EnumInt);
    AddEnumValues(val, values);
    b.MemberAt("Baseclass_EnumBase", baseOffset, pEnumBase, MemberFlag_BaseClass);
}
