/*
 * Gives a diagnostic text its own meta operations, registered in the description at the end.
 * Serialising works on a temporary String, so the stream layout is that of a String while the
 * object stays out of it. Conversion, text access and the state checksum do use the object's real
 * text, so two objects that serialise alike can still differ in their checksum.
 */
#include "meta/DebugString.h"

#include "core/Checksum.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

int32_t DebugString::MetaOperation_Serialize(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // An empty stand-in goes through the stream: writing stores an empty text, reading consumes
    // one and drops it, and the object's own text is never touched.
    String standIn;
    Meta::PerformOperation(&standIn, GetMetaClassDescription<String>(), nullptr, eMetaOpSerialize,
                           Meta::GetDefaultOperation(eMetaOpSerialize), pUserData);
    return eMetaOp_Succeed;
}

int32_t DebugString::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    // Descriptions are compared by address, so just a source described as String itself takes this
    // path; other source types go to the general conversion.
    if (pInfo->mpFromDescription == GetMetaClassDescription<String>())
    {
        // The cast to the String base assigns the text directly, without first building a
        // temporary DebugString.
        static_cast<String&>(*static_cast<DebugString*>(pObj)) = *static_cast<const String*>(pInfo->mpFrom);
        return eMetaOp_Succeed;
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

int32_t DebugString::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    const DebugString& text = *static_cast<const DebugString*>(pObj);
    // Continues from the checksum already in mCrc, so the result depends on what was added before
    // this text as well as on the text.
    pInfo->mCrc = Crc32Update(pInfo->mCrc, text.data(), text.size());
    return eMetaOp_Succeed;
}

int32_t DebugString::MetaOperation_ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // A null destination is accepted: nothing is written and the operation still succeeds.
    if (String* pOut = static_cast<String*>(pUserData))
        *pOut = static_cast<const String&>(*static_cast<const DebugString*>(pObj));
    return eMetaOp_Succeed;
}

int32_t DebugString::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (const String* pText = static_cast<const String*>(pUserData))
        static_cast<String&>(*static_cast<DebugString*>(pObj)) = *pText;
    return eMetaOp_Succeed;
}

META_DESCRIBE(DebugString)
{
    b.Name("DebugString");
    b.Operation(eMetaOpSerialize, &DebugString::MetaOperation_Serialize);
    b.Operation(eMetaOpConvertFrom, &DebugString::MetaOperation_ConvertFrom);
    b.Operation(eMetaOpStateCrc, &DebugString::MetaOperation_StateCrc);
    b.Operation(eMetaOpToString, &DebugString::MetaOperation_ToString);
    b.Operation(eMetaOpFromString, &DebugString::MetaOperation_FromString);
}
