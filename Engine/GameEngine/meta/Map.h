#pragma once
// The engine's ordered map that reflection can see: elements are the values in key order,
// keys are exposed as key objects and as element names.
#include <functional>
#include <map>

#include "meta/DCArray.h"

// The spelling of an ordering inside a container's type name: "less<" and the key's name
// for std::less; other orderings specialise it.
template <class Cmp>
struct ContainerOrderingName;
template <class K>
struct ContainerOrderingName<std::less<K>>
{
    static String Get() { return String("less<") + MetaTemplateArgName<K>() + ">"; }
};
template <>
struct ContainerOrderingName<StringCompareCaseInsensitive>
{
    static String Get() { return String("StringCompareCaseInsensitive"); }
};

template <class K, class V, class Cmp = std::less<K>>
class Map : public ContainerInterface, public std::map<K, V, Cmp, StdAllocator<std::pair<const K, V>>>
{
public:
    using Base = std::map<K, V, Cmp, StdAllocator<std::pair<const K, V>>>;
    using typename Base::iterator;

    Map() = default;
    Map(const Map& other) : ContainerInterface(other), Base(other) {}
    Map& operator=(const Map& other)
    {
        if (this != &other)
            Base::operator=(other);
        return *this;
    }
    ~Map() override = default;

    // The value stored under key, or null.
    V* Find(const K& key)
    {
        iterator it = Base::find(key);
        return it == Base::end() ? nullptr : &it->second;
    }

    // ContainerInterface. Positions walk from the smallest key.
    MetaClassDescription* GetElementMetaClassDescription() override { return GetContainerElementDescription<V>(); }
    int32_t GetSize() override { return int32_t(Base::size()); }
    String GetElementName(int32_t index) override;
    void* GetElement(int32_t index) override;
    void IteratorBegin(ContainerIterator& it) override;
    void IteratorReset(ContainerIterator& it) override;
    bool IteratorAtEnd(ContainerIterator& it) override;
    bool IteratorNext(ContainerIterator& it) override;
    String IteratorGetElementName(ContainerIterator& it) override;
    void* IteratorGetElement(ContainerIterator& it) override;
    void* IteratorGetKey(ContainerIterator& it) override;
    bool IsKeyed() override { return true; }
    void* GetKey(int32_t index) override;
    MetaClassDescription* GetKeyMetaClassDescription() override { return GetContainerElementDescription<K>(); }
    // Empties the map (reflection and scripts expect a cleared container to be empty).
    void Clear() override { Base::clear(); }
    void RemoveElement(int32_t index) override;
    void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override
    {
        SetElement(index, pKey, pValue, pValueDesc);
    }
    // Get-or-insert *pKey, then the value (V's default for a null value).
    void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

private:
    iterator WalkTo(int32_t index)
    {
        iterator it = Base::begin();
        for (int32_t i = 0; it != Base::end() && i < index; ++i)
            ++it;
        return it;
    }
    static iterator& StateOf(ContainerIterator& it) { return *static_cast<iterator*>(it.mpState); }
    static String KeyName(const K& key);
};

#include "meta/Map.inl"
