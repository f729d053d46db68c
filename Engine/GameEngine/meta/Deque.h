#pragma once
// The engine's double-ended queue that reflection can see (never described or serialised).
#include <deque>

#include "meta/DCArray.h"

template <class T>
class Deque : public ContainerInterface, public std::deque<T, StdAllocator<T>>
{
public:
    using Base = std::deque<T, StdAllocator<T>>;

    Deque() = default;
    Deque(const Deque& other) : ContainerInterface(other), Base(other) {}
    Deque& operator=(const Deque& other)
    {
        if (this != &other)
            Base::operator=(other);
        return *this;
    }
    ~Deque() override = default;

    // ContainerInterface; iteration is the interface's own, by position.
    MetaClassDescription* GetElementMetaClassDescription() override { return GetContainerElementDescription<T>(); }
    int32_t GetSize() override { return int32_t(Base::size()); }
    String GetElementName(int32_t index) override { return ContainerIndexName(index); }
    void* GetElement(int32_t index) override
    {
        if (Base::empty())
            return nullptr;
        if (index < 0)
            index = 0;
        return size_t(index) < Base::size() ? &(*this)[size_t(index)] : nullptr;
    }
    // Empties the queue (reflection and scripts expect a cleared container to be empty).
    void Clear() override { Base::clear(); }
    void RemoveElement(int32_t index) override
    {
        if (index < 0 || size_t(index) >= Base::size())
            return;
        Base::erase(Base::begin() + index);
    }
    // Appends at the back; the index is not used.
    void AddElement(int32_t, const void*, const void* pValue, MetaClassDescription*) override
    {
        if (pValue)
            Base::push_back(T(*static_cast<const T*>(pValue)));
        else
            Base::push_back(T());
    }
    // Replaces the element at the index; an index outside the queue changes nothing.
    void SetElement(int32_t index, const void*, const void* pValue, MetaClassDescription*) override
    {
        if (index < 0 || size_t(index) >= Base::size())
            return;
        T value = pValue ? *static_cast<const T*>(pValue) : T();
        (*this)[size_t(index)] = std::move(value);
    }
};
