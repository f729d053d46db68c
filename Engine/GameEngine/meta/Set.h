/*
 * Joins a sorted standard set to the engine's reflection, so that generic code can edit, stream
 * and compare it without knowing the element type. Index-based calls go through WalkTo, which
 * turns a position into an iterator by stepping from the smallest element, so each costs time in
 * proportion to the index. The static operations take an untyped object pointer and hand each
 * element to the operation of its own description. MetaDescriber at the end attaches those
 * operations to the described type. The ordering belongs to the standard set, so a changed element
 * has to be taken out and inserted again.
 */
#pragma once
// The engine's ordered set that reflection can see: elements by their position in order.
#include <functional>
#include <set>

#include "meta/Map.h"

template <class T, class Cmp = std::less<T>>
class Set : public ContainerInterface, public std::set<T, Cmp, StdAllocator<T>>
{
public:
    using Base = std::set<T, Cmp, StdAllocator<T>>;
    using typename Base::iterator;

    // The declared copy operations and destructor suppress the implicit moves, so moving a Set
    // copies its elements and leaves the source filled.
    Set() = default;
    Set(const Set& other) : ContainerInterface(other), Base(other) {}
    // Only the elements are assigned; the ContainerInterface part of the target is left as it was.
    Set& operator=(const Set& other)
    {
        if (this != &other)
            Base::operator=(other);
        return *this;
    }
    ~Set() override = default;

    // ContainerInterface. Positions walk from the smallest element; iteration is the
    // interface's own, by position.
    MetaClassDescription* GetElementMetaClassDescription() override { return GetContainerElementDescription<T>(); }
    int32_t GetSize() override { return int32_t(Base::size()); }
    String GetElementName(int32_t index) override { return ContainerIndexName(index); }
    void* GetElement(int32_t index) override
    {
        // The const is cast away for reflection's sake. A caller may write through the pointer
        // only what Cmp does not compare, since a changed key would leave the tree out of order;
        // SetElement is the way to change a key.
        iterator it = WalkTo(index);
        return it == Base::end() ? nullptr : const_cast<T*>(&*it);
    }
    // Empties the set (reflection and scripts expect a cleared container to be empty).
    void Clear() override { Base::clear(); }
    void RemoveElement(int32_t index) override
    {
        // WalkTo gives the first element for a negative index, so without this test a call with -1
        // would erase the smallest one.
        if (index < 0)
            return;
        iterator it = WalkTo(index);
        if (it != Base::end())
            Base::erase(it);
    }
    // Inserts *pValue (T's default for null); an element already present leaves the set as it is.
    void AddElement(int32_t, const void*, const void* pValue, MetaClassDescription*) override
    {
        // The index and key arguments are ignored, because the ordering alone decides where the
        // value goes.
        if (pValue)
            Base::insert(*static_cast<const T*>(pValue));
        else
            Base::insert(T());
    }
    // Replaces the element at the index by the value, which then takes its place in order.
    void SetElement(int32_t index, const void*, const void* pValue, MetaClassDescription*) override
    {
        if (index < 0)
            return;
        iterator it = WalkTo(index);
        if (it == Base::end())
            return;
        // The value is copied before the erase because pValue may point into the very element
        // being removed. If an equal element is already present the insert does nothing and the
        // set shrinks: in {1, 3, 5}, setting index 0 to 5 leaves {3, 5}.
        T value = pValue ? *static_cast<const T*>(pValue) : T();
        Base::erase(it);
        Base::insert(std::move(value));
    }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        const ContainerStreamOps* ops = GetContainerStreamOps();
        if (!ops)
            return eMetaOp_Fail;
        // The untyped pointer has to be the address of the Set itself; one taken from its std::set
        // base could be offset and would be misread here.
        Set* self = static_cast<Set*>(pObj);
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        int32_t count = int32_t(self->size());
        // The count goes by address: it holds the current size beforehand, and the loop that
        // builds elements below relies on the value left in it by this call.
        ops->mpSerializeInt(pUserData, &count);
        ops->mpBeginObject(pUserData, "Set");
        ops->mpSetObjectAsArrayType(pUserData);
        bool ok = true;
        if (ops->mpGetMode(pUserData) == 2)
        {
            for (const T& element : *self)
            {
                int32_t id = ops->mpBeginAnonObject(pUserData, &element);
                // The operation stands to the left of the "&& ok", so the remaining elements are
                // still processed after one fails and every begun object is ended. The failure is
                // remembered in ok.
                ok = ContainerElementOperation(const_cast<T*>(&element), pElementDesc, eMetaOpSerialize, pUserData) ==
                         eMetaOp_Succeed && ok;
                ops->mpEndAnonObject(pUserData, id);
            }
        }
        else if (count > 0 && !ops->mpCountFits(pUserData, count))
        {
            // A count that does not fit fails before a single element is built, yet control still
            // reaches mpEndObject, so the begin and end calls stay paired.
            ok = false;
        }
        else
        {
            // Elements already present stay; one read twice is held once.
            for (int32_t i = 0; i < count; ++i)
            {
                int32_t id = ops->mpBeginAnonObject(pUserData, nullptr);
                T element{};
                ok = ContainerElementOperation(&element, pElementDesc, eMetaOpSerialize, pUserData) == eMetaOp_Succeed && ok;
                // The insert has to follow the element's own operation, since its place in the
                // order depends on the contents just filled in. The element is inserted even when
                // that operation failed.
                self->insert(element);
                ops->mpEndAnonObject(pUserData, id);
            }
        }
        ops->mpEndObject(pUserData, "Set");
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }

    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        Set* self = static_cast<Set*>(pObj);
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        bool ok = true;
        // Elements are finished in place, so the order holds only while their operation leaves
        // alone what Cmp compares.
        for (const T& element : *self)
            ok = ContainerElementOperation(const_cast<T*>(&element), pElementDesc, eMetaOpSerializeFinish, pUserData) ==
                     eMetaOp_Succeed && ok;
        return ok ? eMetaOp_Succeed : eMetaOp_Fail;
    }

    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        Set* self = static_cast<Set*>(pObj);
        MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
        const Set* other = static_cast<const Set*>(pInfo->mpOther);
        // The answer travels in mbEqual, while the return value says only that the comparison ran.
        // Starting from false lets each early return mean unequal, a null other set included.
        pInfo->mbEqual = false;
        if (!other || other->size() != self->size())
            return eMetaOp_Succeed;
        MetaClassDescription* pElementDesc = GetContainerElementDescription<T>();
        // Both sets are walked in step in sorted order. The sizes were found equal above, so this
        // second iterator cannot pass the end.
        auto o = other->begin();
        for (const T& element : *self)
        {
            MetaEqualsInfo e;
            e.mpOther = &*o++;
            Meta::PerformOperation(const_cast<T*>(&element), pElementDesc, nullptr, eMetaOpEquals,
                                   &Meta::MetaOperation_Equals, &e);
            if (!e.mbEqual)
                return eMetaOp_Succeed;
        }
        pInfo->mbEqual = true;
        return eMetaOp_Succeed;
    }

private:
    // Stops at the end for an index at or past the size: in {2, 5, 9}, index 1 gives 5 and index 3
    // gives the end, which callers must test before dereferencing.
    iterator WalkTo(int32_t index)
    {
        iterator it = Base::begin();
        for (int32_t i = 0; it != Base::end() && i < index; ++i)
            ++it;
        return it;
    }
};

template <class T, class Cmp>
struct MetaDescriber<Set<T, Cmp>>
{
    static void Describe(MetaBuilder<Set<T, Cmp>>& b)
    {
        // The ordering is part of the name, so that sets of one element type under different
        // comparators can be told apart.
        b.Name(String("Set<") + MetaTemplateArgName<T>() + "," + ContainerOrderingName<Cmp>::Get() + ">");
        b.Flags(TypeFlag_Container);
        b.template Base<ContainerInterface>();
        // No member is described here; the elements reach the stream and the comparison through
        // these three operations.
        b.Operation(eMetaOpSerialize, &Set<T, Cmp>::MetaOperation_Serialize);
        b.Operation(eMetaOpSerializeFinish, &Set<T, Cmp>::MetaOperation_SerializeFinish);
        b.Operation(eMetaOpEquals, &Set<T, Cmp>::MetaOperation_Equals);
    }
};
