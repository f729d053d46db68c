#pragma once
// A text kept for diagnostics only: it is never written to a file, and reading leaves it alone.
#include "core/String.h"
#include "meta/MetaFwd.h"

class DebugString : public String
{
public:
    using String::String;
    DebugString() = default;
    DebugString(const String& text) : String(text) {}

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // The text itself, as for String: members of this type read and write as text.
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

META_DESCRIBED(DebugString);
