/*
 * Joins std::list storage to the index and iterator interface through which reflection handles
 * containers. Engine code can use the ordinary list calls, while reflection reaches the same nodes
 * through ContainerInterface and the static operations. Both views share one set of nodes, so a
 * change made through either shows in the other.
 */
#pragma once
// The engine's doubly linked list that reflection can see.
#include <list>

#include "meta/DCArray.h"

template <class T>
class List : public ContainerInterface, public std::list<T, StdAllocator<T>>
{
public:
    using Base = std::list<T, StdAllocator<T>>;
    using typename Base::iterator;

    List() = default;
    List(const List& other) : ContainerInterface(other), Base(other) {}
    List& operator=(const List& other)
    {
        // Only the nodes are assigned; the ContainerInterface part of this object is left as it
        // was.
        Base::operator=(other);
        return *this;
    }
    // Virtual through ContainerInterface; std::list has no virtual destructor, so never delete a
    // List through a pointer to that base.
    ~List() override = default;

    // ContainerInterface. Positions walk from the first node, so they cost time in the index.
    MetaClassDescription* GetElementMetaClassDescription() override { return GetContainerElementDescription<T>(); }
    int32_t GetSize() override { return int32_t(Base::size()); }
    String GetElementName(int32_t index) override { return ContainerIndexName(index); }
    void* GetElement(int32_t index) override;
    void IteratorBegin(ContainerIterator& it) override;
    void IteratorReset(ContainerIterator& it) override;
    bool IteratorAtEnd(ContainerIterator& it) override;
    bool IteratorNext(ContainerIterator& it) override;
    String IteratorGetElementName(ContainerIterator& it) override;
    void* IteratorGetElement(ContainerIterator& it) override;
    // A list has no keys, so the answer is null at every position.
    void* IteratorGetKey(ContainerIterator&) override { return nullptr; }
    // Empties the list (reflection and scripts expect a cleared container to be empty).
    void Clear() override { Base::clear(); }
    void RemoveElement(int32_t index) override;
    void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;
    // An index at or past the end changes nothing.
    void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;

    // These four are static to fit the MetaOperation signature; the object arrives untyped in
    // pObj.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

private:
    // Stops at end() when the index is at or past the size, so the result must be checked before
    // it is dereferenced. With three nodes, index 1 gives the second and index 5 gives end(); a
    // negative index gives the first node.
    iterator WalkTo(int32_t index)
    {
        iterator it = Base::begin();
        for (int32_t i = 0; it != Base::end() && i < index; ++i)
            ++it;
        return it;
    }
    // mpState must already point to a live iterator of this list type. The reference lets a caller
    // advance the stored position itself, not a copy.
    static iterator& StateOf(ContainerIterator& it) { return *static_cast<iterator*>(it.mpState); }
};

#include "meta/List.inl"
