#pragma once
// Enum wrappers: one int32 mVal on the empty base EnumBase, with the value names in the
// description and four shared operations that turn names into values and back.
#include <cstddef>
#include <cstdint>

#include "meta/MetaFwd.h"

struct EnumBase
{
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

META_DESCRIBED(EnumBase);

// One named value, in registration order.
struct MetaEnumValue
{
    const char* mpName;
    int32_t mValue;
    uint32_t mRecordFlags = 0;
};

// A vocabulary: values in registration order.
struct MetaEnumValues
{
    const MetaEnumValue* mpValues;
    size_t mCount;
};

// Fills a wrapper description: flags 0x8008, the four shared operations, "mVal" with its value
// records and "Baseclass_EnumBase". T holds `int32_t mVal` and derives from EnumBase.
void DescribeEnumWrapperFields(MetaBuilderBase& b, const char* name, MetaClassDescription* pEnumBase,
                               int32_t valOffset, int32_t baseOffset, MetaEnumValues values);

template <class T>
void DescribeEnumWrapper(MetaBuilder<T>& b, const char* name, MetaEnumValues values);

// Adds value records to an int32 (or String) member, in registration order.
class MetaMemberRef;
void AddEnumValues(MetaMemberRef member, MetaEnumValues values);
