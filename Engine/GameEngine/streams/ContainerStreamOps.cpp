// How the engine containers, which live below the stream layer, reach the MetaStream they are
// serialised through.
#include "core/Checksum.h"
#include "meta/DCArray.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
MetaStream& StreamOf(void* pStream)
{
    return *static_cast<MetaStream*>(pStream);
}

int32_t GetMode(void* pStream)
{
    return StreamOf(pStream).GetMode();
}

void SerializeInt(void* pStream, int32_t* pValue)
{
    StreamOf(pStream).SerializeInt(pValue);
}

void BeginObject(void* pStream, const char* name)
{
    StreamOf(pStream).BeginObject(name, 0);
}

void EndObject(void* pStream, const char* name)
{
    StreamOf(pStream).EndObject(name);
}

void BeginObjectSymbol(void* pStream, const Symbol& name)
{
    StreamOf(pStream).BeginObject(name, 0);
}

void EndObjectSymbol(void* pStream, const Symbol& name)
{
    StreamOf(pStream).EndObject(name);
}

void SetObjectAsArrayType(void* pStream)
{
    StreamOf(pStream).SetObjectAsArrayType();
}

int32_t BeginAnonObject(void* pStream, const void*)
{
    return StreamOf(pStream).BeginAnonObject(0);
}

void EndAnonObject(void* pStream, int32_t id)
{
    StreamOf(pStream).EndAnonObject(id);
}

// In the binary form every stored element takes at least one byte, so a count larger than the
// bytes left is corrupt. In the JSON form every stored element left at least one value or one
// object in the node the container reads from, so a count above those is corrupt too.
bool CountFits(void* pStream, int32_t count)
{
    MetaStream& stream = StreamOf(pStream);
    if (count < 0)
        return false;
    if (stream.GetStreamType() != 0)
    {
        const MetaStream_JSON* pJson = dynamic_cast<const MetaStream_JSON*>(&stream);
        return !pJson || count <= pJson->GetEntriesLeft();
    }
    uint64_t size = stream.GetSize();
    uint64_t pos = stream.GetPos();
    return uint64_t(count) <= (size > pos ? size - pos : 0);
}

int32_t DescribeByName(void* pVersionInfo, MetaClassDescription* pDesc)
{
    SerializedVersionInfo* pInfo = static_cast<SerializedVersionInfo*>(pVersionInfo);
    if (!pInfo || !pDesc)
        return eMetaOp_Fail;
    pInfo->mTypeSymbolCrc = pDesc->GetSymbol().GetCRC();
    pInfo->mSize = pDesc->mClassSize;
    pInfo->mbBlocked = true;
    String name = pDesc->GetTypeName();
    pInfo->mVersionCrc = Crc32Update(pInfo->mVersionCrc, name.data(), name.size());
    return eMetaOp_Succeed;
}

int32_t SerializeElements(void* pStream, void* pFirst, int32_t count, uint32_t stride, MetaClassDescription* pElementDesc)
{
    return MetaSerialize::SerializeElements(StreamOf(pStream), pFirst, count, stride, pElementDesc);
}

constexpr ContainerStreamOps kOps = {
    &GetMode,         &SerializeInt,  &BeginObject, &EndObject,      &BeginObjectSymbol, &EndObjectSymbol,
    &SetObjectAsArrayType, &BeginAnonObject, &EndAnonObject, &CountFits, &DescribeByName, &SerializeElements,
};
} // namespace

bool InstallContainerStreamOps()
{
    SetContainerStreamOps(&kOps);
    return true;
}
