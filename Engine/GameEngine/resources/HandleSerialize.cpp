// Handles in streams: a typed handle is its name Symbol (version 5 and JSON streams) or its name
// text (older binary streams); the untyped form and handle locks add the type's symbol.
#include "core/String.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/MetaStream.h"

namespace {

constexpr int32_t kSymbolStreamVersion = 5;

bool StoresSymbols(MetaStream& stream)
{
    return stream.mStreamVersion >= kSymbolStreamVersion || stream.GetStreamType() == 1;
}

// Untyped form shared by HandleBase and the handle locks. Answers whether the handle changed.
bool SerializeUntyped(HandleBase* pHandle, MetaStream& stream)
{
    if (!stream.IsRead())
    {
        Symbol name = pHandle->GetTypeDescription() ? pHandle->GetObjectName() : Symbol();
        stream.SerializeSymbol(&name);
        if (!name.IsEmpty())
        {
            uint64_t type = pHandle->GetTypeDescription()->GetSymbol().GetCRC();
            stream.SerializeUInt64(&type);
        }
        return false;
    }
    if (stream.mStreamVersion >= kSymbolStreamVersion)
    {
        Symbol name;
        stream.SerializeSymbol(&name);
        if (name.IsEmpty())
            return false;
        uint64_t type = 0;
        stream.SerializeUInt64(&type);
        pHandle->SetObject(ResourceAddress(name, eResourceScheme_Locator), MetaClassDescription::FindByCrc(type));
        return true;
    }
    String text;
    stream.SerializeString(&text);
    if (text.empty())
        return false;
    MetaClassDescription* pType = nullptr;
    String extension = text.Extension();
    if (!extension.empty())
        pType = MetaClassDescription::FindByExtension(extension.c_str());
    pHandle->SetObject(ParseResourceAddress(text), pType);
    return true;
}

} // namespace

int32_t HandleBase::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pUserData)
        return eMetaOp_Fail;
    SerializeUntyped(static_cast<HandleBase*>(pObj), *static_cast<MetaStream*>(pUserData));
    return eMetaOp_Succeed;
}

namespace HandleDetail
{

int32_t SerializeTyped(HandleBase* pHandle, MetaClassDescription* pType, void* pStream)
{
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *static_cast<MetaStream*>(pStream);
    if (!stream.IsRead())
    {
        Symbol name = pHandle->GetObjectName();
        stream.SerializeSymbol(&name);
        return eMetaOp_Succeed;
    }
    if (StoresSymbols(stream))
    {
        Symbol name;
        stream.SerializeSymbol(&name);
        if (!name.IsEmpty())
            pHandle->SetObject(ResourceAddress(name, eResourceScheme_Locator), pType);
        return eMetaOp_Succeed;
    }
    String text;
    stream.SerializeString(&text);
    if (!text.empty())
        pHandle->SetObject(ResourceAddress(Symbol(text), eResourceScheme_Locator), pType);
    return eMetaOp_Succeed;
}

int32_t LockSerialize(HandleBase* pHandle, void* pStream)
{
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *static_cast<MetaStream*>(pStream);
    HandleObjectInfo* pOld = pHandle->GetHandleObjectInfo();
    if (stream.IsRead() && pOld)
        pOld->AdjustLockCount(-1);
    bool changed = SerializeUntyped(pHandle, stream);
    if (stream.IsRead())
    {
        // The lock follows the handle: given up on the old record, taken on the one read (or
        // taken back when nothing was read).
        HandleObjectInfo* pNew = pHandle->GetHandleObjectInfo();
        if (pNew && (changed || pNew == pOld))
            pNew->AdjustLockCount(1);
    }
    return eMetaOp_Succeed;
}

} // namespace HandleDetail
