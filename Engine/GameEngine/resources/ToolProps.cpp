/*
 * Reads or writes the flag that says whether a property set follows, and on reading consumes that
 * set so the stream stands behind it.
 */
#include "resources/ToolProps.h"

#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

int32_t ToolProps::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pProps = static_cast<ToolProps*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pProps || !pStream)
        return eMetaOp_Fail;
    // The engine has no tool mode: it always writes false.
    if (pStream->IsWrite())
        pProps->mbHasProps = false;
    pStream->SerializeBool(&pProps->mbHasProps);
    if (!pProps->mbHasProps || !pStream->IsRead())
        return eMetaOp_Succeed;
    // The set is read into a local and dies with it; skipping the read would leave its bytes for
    // the next member.
    PropertySet dropped;
    const int32_t result = Meta::PerformSerialize(&dropped, GetMetaClassDescription<PropertySet>(), nullptr, *pStream);
    // Cleared even when the read fails, so the object does not claim a set it dropped.
    pProps->mbHasProps = false;
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

META_DESCRIBE(ToolProps)
{
    b.Name("ToolProps");
    b.Flags(TypeFlag_NoBlock | TypeFlag_0x400000);
    b.Member("mbHasProps", &ToolProps::mbHasProps);
    b.Operation(eMetaOpSerialize, &ToolProps::MetaOperation_Serialize);
}
