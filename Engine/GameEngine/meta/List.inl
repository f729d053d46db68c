// Template bodies of List<T>; included by List.h.
#include "meta/MetaOperations.h"

void ContainerIteratorFree(void* pState);
void* ContainerIteratorAllocate(size_t bytes);

template <class T>
void* List<T>::GetElement(int32_t index)
{
    iterator it = WalkTo(index);
    return it == Base::end() ? nullptr : &*it;
}

template <class T>
void List<T>::IteratorBegin(ContainerIterator& it)
{
    static_assert(std::is_trivially_destructible_v<iterator>);
    void* pState = ContainerIteratorAllocate(sizeof(iterator));
    it.mpState = pState ? new (pState) iterator(Base::begin()) : nullptr;
    it.mpDeleter = &ContainerIteratorFree;
}

template <class T>
void List<T>::IteratorReset(ContainerIterator& it)
{
    if (it.mpDeleter)
        it.mpDeleter(it.mpState);
    IteratorBegin(it);
}

template <class T>
bool List<T>::IteratorAtEnd(ContainerIterator& it)
{
    return !it.mpState || StateOf(it) == Base::end();
}

template <class T>
bool List<T>::IteratorNext(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return false;
    return ++StateOf(it) != Base::end();
}

template <class T>
String List<T>::IteratorGetElementName(ContainerIterator& it)
{
    int32_t steps = 0;
    if (it.mpState)
    {
        for (iterator walk = Base::begin(); walk != Base::end() && walk != StateOf(it); ++walk)
            ++steps;
    }
    return ContainerIndexName(steps);
}

template <class T>
void* List<T>::IteratorGetElement(ContainerIterator& it)
{
    if (!it.mpState || StateOf(it) == Base::end())
        return nullptr;
    return &*StateOf(it);
}

template <class T>
void List<T>::RemoveElement(int32_t index)
{
    iterator it = WalkTo(index);
    if (it != Base::end())
        Base::erase(it);
}

template <class T>
void List<T>::AddElement(int32_t index, const void*, const void* pValue, MetaClassDescription*)
{
    iterator at = WalkTo(index);
    if (pValue)
        Base::insert(at, *static_cast<const T*>(pValue));
    else
        Base::insert(at, T());
}

template <class T>
void List<T>::SetElement(int32_t index, const void*, const void* pValue, MetaClassDescription*)
{
    iterator at = WalkTo(index);
    if (at == Base::end())
        return;
    // Copied first: the value may be the element being replaced.
    T value = pValue ? *static_cast<const T*>(pValue) : T();
    iterator next = Base::erase(at);
    Base::insert(next, std::move(value));
}

template <class T>
int32_t List<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const ContainerStreamOps* ops = GetContainerStreamOps();
    if (!ops)
        return eMetaOp_Fail;
    List<T>* self = static_cast<List<T>*>(pObj);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    int32_t count = int32_t(self->size());
    ops->mpSerializeInt(pUserData, &count);
    ops->mpBeginObject(pUserData, "List");
    ops->mpSetObjectAsArrayType(pUserData);
    bool ok = true;
    if (ops->mpGetMode(pUserData) == 2)
    {
        for (T& element : *self)
        {
            int32_t id = ops->mpBeginAnonObject(pUserData, &element);
            ok = ContainerElementOperation(&element, pElementDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed && ok;
            ops->mpEndAnonObject(pUserData, id);
        }
    }
    else if (count > 0 && !ops->mpCountFits(pUserData, count))
    {
        ok = false;
    }
    else
    {
        // Read elements go behind those the list already holds.
        for (int32_t i = 0; i < count; ++i)
        {
            self->push_back(T());
            int32_t id = ops->mpBeginAnonObject(pUserData, nullptr);
            ok = ContainerElementOperation(&self->back(), pElementDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed &&
                 ok;
            ops->mpEndAnonObject(pUserData, id);
        }
    }
    ops->mpEndObject(pUserData, "List");
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
int32_t List<T>::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    List<T>* self = static_cast<List<T>*>(pObj);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    bool ok = true;
    for (T& element : *self)
        ok = ContainerElementOperation(&element, pElementDesc, eMetaOpSerializeFinish, pUserData) == eMetaOp_Succeed && ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
int32_t List<T>::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    List<T>* self = static_cast<List<T>*>(pObj);
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    bool ok = true;
    for (T& element : *self)
        ok = Meta::PerformOperation(&element, pElementDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc,
                                    pUserData) != eMetaOp_Fail && ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
int32_t List<T>::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    List<T>* self = static_cast<List<T>*>(pObj);
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const List<T>* other = static_cast<const List<T>*>(pInfo->mpOther);
    pInfo->mbEqual = false;
    if (!other || other->size() != self->size())
        return eMetaOp_Succeed;
    MetaClassDescription* pElementDesc = self->GetElementMetaClassDescription();
    auto o = other->begin();
    for (T& element : *self)
    {
        MetaEqualsInfo e;
        e.mpOther = &*o++;
        Meta::PerformOperation(&element, pElementDesc, nullptr, eMetaOpEquals, &Meta::MetaOperation_Equals, &e);
        if (!e.mbEqual)
            return eMetaOp_Succeed;
    }
    pInfo->mbEqual = true;
    return eMetaOp_Succeed;
}

template <class T>
struct MetaDescriber<List<T>>
{
    static void Describe(MetaBuilder<List<T>>& b)
    {
        b.Name(String("List<") + MetaTemplateArgName<T>() + ">");
        b.Flags(TypeFlag_Container);
        b.template Base<ContainerInterface>();
        b.Operation(eMetaOpSerialize, &List<T>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &List<T>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpStateCrc, &List<T>::MetaOperation_StateCrc);
        // Lists compare element by element, as arrays do.
        b.Operation(eMetaOpEquals, &List<T>::MetaOperation_Equals);
    }
};
