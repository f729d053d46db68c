#pragma once
// A fixed number of elements stored in place, with no count, no heap block and no container
// interface. Reflection creates, copies, destroys and serialises it as one value.
#include <cstdint>
#include <cstdio>

#include "meta/DCArray.h"

template <class T, int N>
class SArray
{
    static_assert(N >= 1);

public:
    // Numbers start at 0, classes default-constructed.
    SArray() : mData() {}

    T& operator[](int index) { return mData[index]; }
    const T& operator[](int index) const { return mData[index]; }
    static constexpr int GetSize() { return N; }
    T* begin() { return mData; }
    T* end() { return mData + N; }
    const T* begin() const { return mData; }
    const T* end() const { return mData + N; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        const ContainerStreamOps* ops = GetContainerStreamOps();
        if (!ops)
            return eMetaOp_Fail;
        SArray* self = static_cast<SArray*>(pObj);
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        ops->mpBeginObject(pUserData, "SArray");
        ops->mpSetObjectAsArrayType(pUserData);
        // Exactly N elements, in place, in both directions; no count.
        int32_t result = eMetaOp_Succeed;
        for (int i = 0; i < N && result == eMetaOp_Succeed; ++i)
        {
            int32_t id = ops->mpBeginAnonObject(pUserData, &self->mData[i]);
            result = ContainerElementOperation(&self->mData[i], pElementDesc, eMetaOpSerialize, pUserData);
            ops->mpEndAnonObject(pUserData, id);
        }
        ops->mpEndObject(pUserData, "SArray");
        return result;
    }

    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        SArray* self = static_cast<SArray*>(pObj);
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        bool ok = true;
        for (T& element : *self)
            ok = ContainerElementOperation(&element, pElementDesc, eMetaOpSerializeFinish, pUserData) == eMetaOp_Succeed && ok;
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }

    // The version record names the type alone: its CRC follows the type name, which names T and N.
    static int32_t MetaOperation_SerializedVersionInfo(void*, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                       void* pUserData)
    {
        if (pMember && (pMember->mFlags & MemberFlag_NotSerialized))
            return eMetaOp_Invalid;
        const ContainerStreamOps* ops = GetContainerStreamOps();
        return ops ? ops->mpDescribeByName(pUserData, pDesc) : int32_t(eMetaOp_Fail);
    }

    T mData[N];
};

template <class T, int N>
struct MetaDescriber<SArray<T, N>>
{
    static void Describe(MetaBuilder<SArray<T, N>>& b)
    {
        char count[16];
        std::snprintf(count, sizeof(count), "%d", N);
        b.Name(String("SArray<") + MetaTemplateArgName<T>() + "," + count + ">");
        b.Operation(eMetaOpSerialize, &SArray<T, N>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &SArray<T, N>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpGetSerializedVersionInfo, &SArray<T, N>::MetaOperation_SerializedVersionInfo);
    }
};
