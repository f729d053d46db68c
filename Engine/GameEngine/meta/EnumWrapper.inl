// Template part of EnumBase.h; needs meta/Meta.h.
#pragma once
#include "meta/EnumBase.h"
#include "meta/Meta.h"

template <class T>
void DescribeEnumWrapper(MetaBuilder<T>& b, const char* name, MetaEnumValues values)
{
    static_assert(sizeof(T) == sizeof(int32_t), "an enum wrapper holds one int32");
    DescribeEnumWrapperFields(b, name, GetMetaClassDescription<EnumBase>(), MetaMemberOffset(&T::mVal),
                              MetaBaseOffset<T, EnumBase>(), values);
}
