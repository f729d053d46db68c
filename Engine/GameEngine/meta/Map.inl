// Template bodies of Map<K,V,Cmp>; included by Map.h.
#include "meta/MetaOperations.h"

void ContainerIteratorFree(void* pState);
void* ContainerIteratorAllocate(size_t bytes);

template <class K, class V, class Cmp>
String Map<K, V, Cmp>::KeyName(const K& key)
{
    // Pointer keys have no name; other keys take their type's text form.
    if constexpr (std::is_pointer_v<K>)
    {
        return String();
    }
    else
    {
        String text;
        MetaClassDescription* pKeyDesc = GetContainerElementDescription<K>();
        if (!pKeyDesc)
            return text;
        if (MetaOperation toString = pKeyDesc->GetOperation(eMetaOpToString))
            toString(const_cast<K*>(&key), pKeyDesc, nullptr, &text);
        return text;
    }
}

template <class K, class V, class Cmp>
String Map<K, V, Cmp>::GetElementName(int32_t index)
{
    iterator it = WalkTo(index);
    return it == Base::end() ? String() : KeyName(it->first);
}

template <class K, class V, class Cmp>
void* Map<K, V, Cmp>::GetElement(int32_t index)
{
    iterator it = WalkTo(index);
    return it == Base::end() ? nullptr : &it->second;
}

template <class K, class V, class Cmp>
void* Map<K, V, Cmp>::GetKey(int32_t index)
{
    iterator it = WalkTo(index);
    return it == Base::end() ? nullptr : const_cast<K*>(&it->first);
}

template <class K, class V, class Cmp>
void Map<K, V, Cmp>::IteratorBegin(ContainerIterator& it)
{
    static_assert(std::is_trivially_destructible_v<iterator>);
    void* pState = ContainerIteratorAllocate(sizeof(iterator));
    it.mpState = pState ? new (pState) iterator(Base::begin()) : nullptr;
    it.mpDeleter = &ContainerIteratorFree;
}

template <class K, class V, class Cmp>
void Map<K, V, Cmp>::IteratorReset(ContainerIterator& it)
{
    if (it.mpDeleter)
        it.mpDeleter(it.mpState);
    IteratorBegin(it);
}

template <class K, class V, class Cmp>
bool Map<K, V, Cmp>::IteratorAtEnd(ContainerIterator& it)
{
    return !it.mpState || StateOf(it) == Base::end();
}

template <class K, class V, class Cmp>
bool Map<K, V, Cmp>::IteratorNext(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return false;
    return ++StateOf(it) != Base::end();
}

template <class K, class V, class Cmp>
String Map<K, V, Cmp>::IteratorGetElementName(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return String();
    return KeyName(StateOf(it)->first);
}

template <class K, class V, class Cmp>
void* Map<K, V, Cmp>::IteratorGetElement(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return nullptr;
    return &StateOf(it)->second;
}

template <class K, class V, class Cmp>
void* Map<K, V, Cmp>::IteratorGetKey(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return nullptr;
    return const_cast<K*>(&StateOf(it)->first);
}

template <class K, class V, class Cmp>
void Map<K, V, Cmp>::RemoveElement(int32_t index)
{
    if (index < 0)
        return;
    iterator it = WalkTo(index);
    if (it != Base::end())
        Base::erase(it);
}

template <class K, class V, class Cmp>
void Map<K, V, Cmp>::SetElement(int32_t, const void* pKey, const void* pValue, MetaClassDescription*)
{
    if (!pKey)
        return;
    // Copied first: the value may live in this map.
    V value = pValue ? *static_cast<const V*>(pValue) : V();
    (*this)[*static_cast<const K*>(pKey)] = std::move(value);
}

namespace ContainerDetail
{
// Each entry's value sits in an object named by its key when the key is a text or a Symbol,
// else in an anonymous one.
template <class K>
int32_t OpenEntry(const ContainerStreamOps* ops, void* pStream, const K& key)
{
    if constexpr (std::is_same_v<K, String>)
        ops->mpBeginObject(pStream, key.c_str());
    else if constexpr (std::is_same_v<K, Symbol>)
        ops->mpBeginObjectSymbol(pStream, key);
    else
        return ops->mpBeginAnonObject(pStream, nullptr);
    return 0;
}

template <class K>
void CloseEntry(const ContainerStreamOps* ops, void* pStream, const K& key, int32_t id)
{
    if constexpr (std::is_same_v<K, String>)
        ops->mpEndObject(pStream, key.c_str());
    else if constexpr (std::is_same_v<K, Symbol>)
        ops->mpEndObjectSymbol(pStream, key);
    else
        ops->mpEndAnonObject(pStream, id);
}
} // namespace ContainerDetail

template <class K, class V, class Cmp>
int32_t Map<K, V, Cmp>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const ContainerStreamOps* ops = GetContainerStreamOps();
    if (!ops)
        return eMetaOp_Fail;
    Map* self = static_cast<Map*>(pObj);
    int32_t count = int32_t(self->size());
    ops->mpSerializeInt(pUserData, &count);
    if (count <= 0)
        return eMetaOp_Succeed;
    MetaClassDescription* pKeyDesc = GetContainerElementDescription<K>();
    MetaClassDescription* pValueDesc = GetContainerElementDescription<V>();
    bool ok = true;
    if (ops->mpGetMode(pUserData) == 2)
    {
        for (auto& entry : *self)
        {
            ok = ContainerElementOperation(const_cast<K*>(&entry.first), pKeyDesc, eMetaOpSerialize, pUserData) ==
                     eMetaOp_Succeed && ok;
            int32_t id = ContainerDetail::OpenEntry(ops, pUserData, entry.first);
            ok = ContainerElementOperation(&entry.second, pValueDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed &&
                 ok;
            ContainerDetail::CloseEntry(ops, pUserData, entry.first, id);
        }
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }
    if (!ops->mpCountFits(pUserData, count))
        return eMetaOp_Fail;
    // Entries already present stay; a key read again is read into its entry.
    for (int32_t i = 0; i < count; ++i)
    {
        K key{};
        ok = ContainerElementOperation(&key, pKeyDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed && ok;
        V& value = (*self)[key];
        int32_t id = ContainerDetail::OpenEntry(ops, pUserData, key);
        ok = ContainerElementOperation(&value, pValueDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed && ok;
        ContainerDetail::CloseEntry(ops, pUserData, key, id);
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class K, class V, class Cmp>
int32_t Map<K, V, Cmp>::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    Map* self = static_cast<Map*>(pObj);
    MetaClassDescription* pKeyDesc = GetContainerElementDescription<K>();
    MetaClassDescription* pValueDesc = GetContainerElementDescription<V>();
    bool ok = true;
    for (auto& entry : *self)
    {
        ok = ContainerElementOperation(const_cast<K*>(&entry.first), pKeyDesc, eMetaOpSerializeFinish, pUserData) ==
                 eMetaOp_Succeed && ok;
        ok = ContainerElementOperation(&entry.second, pValueDesc, eMetaOpSerializeFinish, pUserData) == eMetaOp_Succeed &&
             ok;
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class K, class V, class Cmp>
int32_t Map<K, V, Cmp>::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    Map* self = static_cast<Map*>(pObj);
    MetaClassDescription* pKeyDesc = GetContainerElementDescription<K>();
    MetaClassDescription* pValueDesc = GetContainerElementDescription<V>();
    bool ok = true;
    for (auto& entry : *self)
    {
        ok = Meta::PerformOperation(const_cast<K*>(&entry.first), pKeyDesc, nullptr, eMetaOpStateCrc,
                                    &Meta::MetaOperation_StateCrc, pUserData) != eMetaOp_Fail && ok;
        ok = Meta::PerformOperation(&entry.second, pValueDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc,
                                    pUserData) != eMetaOp_Fail && ok;
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class K, class V, class Cmp>
int32_t Map<K, V, Cmp>::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    Map* self = static_cast<Map*>(pObj);
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const Map* other = static_cast<const Map*>(pInfo->mpOther);
    pInfo->mbEqual = false;
    if (!other || other->size() != self->size())
        return eMetaOp_Succeed;
    MetaClassDescription* pKeyDesc = GetContainerElementDescription<K>();
    MetaClassDescription* pValueDesc = GetContainerElementDescription<V>();
    auto o = other->begin();
    for (auto& entry : *self)
    {
        MetaEqualsInfo key;
        key.mpOther = &o->first;
        Meta::PerformOperation(const_cast<K*>(&entry.first), pKeyDesc, nullptr, eMetaOpEquals,
                               &Meta::MetaOperation_Equals, &key);
        if (!key.mbEqual)
            return eMetaOp_Succeed;
        MetaEqualsInfo value;
        value.mpOther = &o->second;
        Meta::PerformOperation(&entry.second, pValueDesc, nullptr, eMetaOpEquals, &Meta::MetaOperation_Equals, &value);
        if (!value.mbEqual)
            return eMetaOp_Succeed;
        ++o;
    }
    pInfo->mbEqual = true;
    return eMetaOp_Succeed;
}

template <class K, class V, class Cmp>
struct MetaDescriber<Map<K, V, Cmp>>
{
    static void Describe(MetaBuilder<Map<K, V, Cmp>>& b)
    {
        b.Name(String("Map<") + MetaTemplateArgName<K>() + "," + MetaTemplateArgName<V>() + "," +
               ContainerOrderingName<Cmp>::Get() + ">");
        b.Flags(TypeFlag_Container);
        b.template Base<ContainerInterface>();
        b.Operation(eMetaOpSerialize, &Map<K, V, Cmp>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &Map<K, V, Cmp>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpStateCrc, &Map<K, V, Cmp>::MetaOperation_StateCrc);
        b.Operation(eMetaOpEquals, &Map<K, V, Cmp>::MetaOperation_Equals);
    }
};
