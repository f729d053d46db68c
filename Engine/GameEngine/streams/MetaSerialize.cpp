#include "streams/MetaSerialize.h"

#include <mutex>

#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
MetaStream& StreamOf(void* pUserData) { return *static_cast<MetaStream*>(pUserData); }

template <class T, void (MetaStream::*Op)(T*)>
int32_t SerializeValue(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    (StreamOf(pUserData).*Op)(static_cast<T*>(pObj));
    return eMetaOp_Succeed;
}

struct IntrinsicRoutine
{
    MetaClassDescription* (*mpGetter)();
    MetaOperation mpSerialize;
};

const IntrinsicRoutine kIntrinsics[] = {
    {&GetMetaClassDescription<bool>, &SerializeValue<bool, &MetaStream::SerializeBool>},
    {&GetMetaClassDescription<int8_t>, &SerializeValue<int8_t, &MetaStream::SerializeInt8>},
    {&GetMetaClassDescription<uint8_t>, &SerializeValue<uint8_t, &MetaStream::SerializeUInt8>},
    {&GetMetaClassDescription<int16_t>, &SerializeValue<int16_t, &MetaStream::SerializeInt16>},
    {&GetMetaClassDescription<uint16_t>, &SerializeValue<uint16_t, &MetaStream::SerializeUInt16>},
    {&GetMetaClassDescription<int32_t>, &SerializeValue<int32_t, &MetaStream::SerializeInt32>},
    {&GetMetaClassDescription<uint32_t>, &SerializeValue<uint32_t, &MetaStream::SerializeUInt32>},
    {&GetMetaClassDescription<int64_t>, &SerializeValue<int64_t, &MetaStream::SerializeInt64>},
    {&GetMetaClassDescription<uint64_t>, &SerializeValue<uint64_t, &MetaStream::SerializeUInt64>},
    {&GetMetaClassDescription<float>, &SerializeValue<float, &MetaStream::SerializeFloat>},
    {&GetMetaClassDescription<double>, &SerializeValue<double, &MetaStream::SerializeDouble>},
    {&GetMetaClassDescription<String>, &SerializeValue<String, &MetaStream::SerializeString>},
    {&GetMetaClassDescription<Symbol>, &SerializeValue<Symbol, &MetaStream::SerializeSymbol>},
};

// The intrinsic routine of a description, also after the descriptions were rebuilt without it.
MetaOperation IntrinsicSerializeOf(MetaClassDescription* pDesc)
{
    if (pDesc->mpFirstMember && pDesc->GetSymbol().GetCRC() != kSymbolTypeSymbolCrc)
        return nullptr;
    for (const IntrinsicRoutine& routine : kIntrinsics)
        if (routine.mpGetter() == pDesc)
            return routine.mpSerialize;
    return nullptr;
}

MetaOperation SerializeRoutineOf(MetaClassDescription* pDesc)
{
    if (MetaOperation op = pDesc->GetOperation(eMetaOpSerialize))
        return op;
    if (MetaOperation op = IntrinsicSerializeOf(pDesc))
        return op;
    return &Meta::MetaOperation_Serialize;
}

MetaOperation FinishRoutineOf(MetaClassDescription* pDesc)
{
    if (MetaOperation op = pDesc->GetOperation(eMetaOpSerializeFinish))
        return op;
    return &Meta::MetaOperation_SerializeFinish;
}

bool IsSerialised(MetaMemberDescription* pMember)
{
    return pMember->mpMemberDesc && !pMember->mpMemberDesc->HasFlag(TypeFlag_NotSerialized) &&
           !(pMember->mFlags & MemberFlag_NotSerialized);
}

bool IsBlocked(MetaMemberDescription* pMember)
{
    return !pMember->mpMemberDesc->HasFlag(TypeFlag_NoBlock) && !(pMember->mFlags & MemberFlag_NoBlock);
}

// Closes the value's sub-object whatever way the routine leaves.
struct ObjectCloser
{
    MetaStream& mStream;
    MetaMemberDescription* mpMember;
    int32_t mId;
    ~ObjectCloser()
    {
        if (mpMember)
            mStream.EndObject(mpMember->mpName);
        else
            mStream.EndAnonObject(mId);
    }
};

// Reads and drops one value of a known type.
void DropValue(MetaStream& stream, MetaClassDescription* pType)
{
    void* pTemp = pType->New();
    if (!pTemp)
        return;
    SerializeRoutineOf(pType)(pTemp, pType, nullptr, &stream);
    pType->Delete(pTemp);
}

void SkipStoredMember(MetaStream& stream, const SerializedVersionMemberInfo& record)
{
    if (record.mbBlocked)
        stream.BeginBlock();
    if (stream.InvokeSerializeCallback(&record))
    {
        if (record.mbBlocked)
            stream.EndBlock();
        return;
    }
    if (record.mbBlocked)
    {
        stream.SkipToEndOfBlock();
        stream.EndBlock();
        return;
    }
    if (MetaClassDescription* pStored = MetaClassDescription::FindByCrc(record.mTypeSymbolCrc))
        DropValue(stream, pStored);
    else
        stream.SetPos(stream.GetPos() + record.mSize);
}

int32_t Remap(void* pObj, MetaClassDescription* pDesc, MetaStream& stream, const MetaVersionInfo& stored)
{
    const SerializedVersionInfo* pLayout = SerializedVersionDatabase::Find(stored.mTypeSymbolCrc, stored.mVersionCrc);
    if (!pLayout)
        return eMetaOp_Fail;
    bool ok = true;
    for (const SerializedVersionMemberInfo& record : pLayout->mMembers)
    {
        MetaMemberDescription* pLive = pDesc->GetMemberDescription(record.mName);
        if (!pLive || !IsSerialised(pLive))
        {
            SkipStoredMember(stream, record);
            continue;
        }
        MetaClassDescription* pType = pLive->mpMemberDesc;
        void* pMemberObj = static_cast<char*>(pObj) + pLive->mOffset;
        if (pType->GetSymbol().GetCRC() == record.mTypeSymbolCrc)
        {
            if (record.mbBlocked)
                stream.BeginBlock();
            int32_t r = SerializeRoutineOf(pType)(pMemberObj, pType, pLive, &stream);
            ok = ok && r == eMetaOp_Succeed;
            if (record.mbBlocked)
                stream.EndBlock();
            continue;
        }
        MetaClassDescription* pStoredType = MetaClassDescription::FindByCrc(record.mTypeSymbolCrc);
        void* pTemp = pStoredType ? pStoredType->New() : nullptr;
        if (!pTemp)
        {
            ok = false;
            SkipStoredMember(stream, record);
            continue;
        }
        if (record.mbBlocked)
            stream.BeginBlock();
        int32_t r1 = SerializeRoutineOf(pStoredType)(pTemp, pStoredType, nullptr, &stream);
        int32_t r2 = Meta::ConvertFrom(pMemberObj, pType, pTemp, pStoredType);
        ok = ok && r1 == eMetaOp_Succeed && r2 == eMetaOp_Succeed;
        pStoredType->Delete(pTemp);
        if (record.mbBlocked)
            stream.EndBlock();
        stream.SetFlags(eMetaStreamFlag_Converted);
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}
} // namespace

namespace Meta
{
const MetaMemberSerializeEntry* BuildMemberSerializerTable(MetaClassDescription* pDesc)
{
    if (void* pTable = pDesc->mpSerializeAccel.load(std::memory_order_acquire))
        return static_cast<const MetaMemberSerializeEntry*>(pTable);
    size_t count = 0;
    for (MetaMemberDescription* pM = pDesc->mpFirstMember; pM; pM = pM->mpNextMember)
        if (IsSerialised(pM))
            ++count;
    if (count == 0)
        return nullptr;
    MetaMemberSerializeEntry* pTable =
        static_cast<MetaMemberSerializeEntry*>(Meta::Allocate(sizeof(MetaMemberSerializeEntry) * (count + 1)));
    if (!pTable)
        return nullptr;
    size_t i = 0;
    for (MetaMemberDescription* pM = pDesc->mpFirstMember; pM; pM = pM->mpNextMember)
        if (IsSerialised(pM))
            pTable[i++] = MetaMemberSerializeEntry{SerializeRoutineOf(pM->mpMemberDesc), FinishRoutineOf(pM->mpMemberDesc), pM};
    pTable[count] = MetaMemberSerializeEntry{nullptr, nullptr, nullptr};
    void* pExpected = nullptr;
    if (!pDesc->mpSerializeAccel.compare_exchange_strong(pExpected, pTable, std::memory_order_acq_rel))
    {
        Meta::Free(pTable);
        return static_cast<const MetaMemberSerializeEntry*>(pExpected);
    }
    return pTable;
}

int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (!pDesc || !pUserData || pDesc->HasFlag(TypeFlag_NotSerialized) || (pMember && (pMember->mFlags & MemberFlag_NotSerialized)))
        return eMetaOp_Invalid;
    if (MetaOperation intrinsic = IntrinsicSerializeOf(pDesc))
        return intrinsic(pObj, pDesc, pMember, pUserData);
    MetaStream& stream = StreamOf(pUserData);
    MetaMemberDescription* pNamed = pMember && pMember->mpName ? pMember : nullptr;
    int32_t id = 0;
    if (pNamed)
        stream.BeginObject(pNamed->mpName, 0);
    else
        id = stream.BeginAnonObject(0);
    ObjectCloser closer{stream, pNamed, id};

    const MetaVersionInfo* pStored = nullptr;
    if (stream.IsWrite())
    {
        stream.AddVersionInfo(SerializedVersionInfo::GetForDescription(pDesc));
    }
    else if (stream.IsRead() && !(stream.GetFlags() & eMetaStreamFlag_VersionsMatch))
    {
        pStored = stream.GetStreamVersion(pDesc);
        if (!pStored)
            return eMetaOp_Fail;
        const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pDesc);
        if (pOwn && pOwn->mVersionCrc == pStored->mVersionCrc)
            pStored = nullptr;
    }
    if (pStored)
        return Remap(pObj, pDesc, stream, *pStored);

    const MetaMemberSerializeEntry* pEntry = BuildMemberSerializerTable(pDesc);
    for (; pEntry && pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pM = pEntry->mpMember;
        bool blocked = IsBlocked(pM);
        if (blocked)
            stream.BeginBlock();
        stream.BeginObject(pM->mpName, 0);
        int32_t r = pEntry->mpSerialize(static_cast<char*>(pObj) + pM->mOffset, pM->mpMemberDesc, pM, pUserData);
        stream.EndObject(pM->mpName);
        if (blocked)
            stream.EndBlock();
        if (r != eMetaOp_Succeed)
            return r;
    }
    return eMetaOp_Succeed;
}

int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    if (!pDesc)
        return eMetaOp_Succeed;
    const MetaMemberSerializeEntry* pEntry = BuildMemberSerializerTable(pDesc);
    for (; pEntry && pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pM = pEntry->mpMember;
        int32_t r = pEntry->mpSerializeFinish(static_cast<char*>(pObj) + pM->mOffset, pM->mpMemberDesc, pM, pUserData);
        if (r != eMetaOp_Succeed)
            return r;
    }
    return eMetaOp_Succeed;
}

int32_t PerformSerialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, MetaStream& stream)
{
    if (!pDesc)
        return eMetaOp_Fail;
    return SerializeRoutineOf(pDesc)(pObj, pDesc, pMember, &stream);
}

int32_t PerformSerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (!pDesc)
        return eMetaOp_Fail;
    return FinishRoutineOf(pDesc)(pObj, pDesc, pMember, pUserData);
}
} // namespace Meta

void RegisterIntrinsicSerialize()
{
    for (const IntrinsicRoutine& routine : kIntrinsics)
        routine.mpGetter()->AddOperation(eMetaOpSerialize, routine.mpSerialize);
}

namespace MetaSerialize
{
namespace
{
void ReleaseVersionInfo(SerializedVersionInfo* pInfo) { delete pInfo; }
} // namespace

void Install()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        Meta::SetDefaultOperation(eMetaOpSerialize, &Meta::MetaOperation_Serialize);
        Meta::SetDefaultOperation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
        Meta::SetDefaultOperation(eMetaOpGetSerializedVersionInfo, &Meta::MetaOperation_GetSerializedVersionInfo);
        Meta::SetVersionInfoReleaseHook(&ReleaseVersionInfo);
        RegisterIntrinsicSerialize();
    });
}

int32_t SerializeObject(MetaStream& stream, void* pObj, MetaClassDescription* pDesc)
{
    int32_t r = Meta::PerformSerialize(pObj, pDesc, nullptr, stream);
    if (r != eMetaOp_Succeed)
        return r;
    return Meta::PerformSerializeFinish(pObj, pDesc, nullptr, &stream);
}
} // namespace MetaSerialize

MetaStreamObjectScope::MetaStreamObjectScope(const SerializedVersionMemberInfo* pRecord, MetaStream& stream)
    : mStream(stream), mpRecord(pRecord && !pRecord->mName.empty() ? pRecord : nullptr)
{
    if (mpRecord)
        mStream.BeginObject(mpRecord->mName.c_str(), 0);
    else
        mId = mStream.BeginAnonObject(0);
}

MetaStreamObjectScope::~MetaStreamObjectScope()
{
    if (mpRecord)
        mStream.EndObject(mpRecord->mName.c_str());
    else
        mStream.EndAnonObject(mId);
}
