#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/String.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"

namespace containertest
{
// The description's equality operation on a and b gives expected. The answer starts as its
// opposite, so an operation that writes none shows.
inline void ExpectMetaEqual(MetaClassDescription* d, void* a, const void* b, bool expected)
{
    MetaEqualsInfo eq;
    eq.mbEqual = !expected;
    eq.mpOther = b;
    d->GetOperation(eMetaOpEquals)(a, d, nullptr, &eq);
    EXPECT_EQ(eq.mbEqual, expected);
}

// An element that counts its live copies, so leaks and double destruction show.
struct Tracked
{
    static inline int sLive = 0;
    Tracked() : mValue(-1) { ++sLive; }
    Tracked(int v) : mValue(v) { ++sLive; }
    Tracked(const Tracked& o) : mValue(o.mValue) { ++sLive; }
    Tracked& operator=(const Tracked& o)
    {
        mValue = o.mValue;
        return *this;
    }
    ~Tracked() { --sLive; }
    bool operator<(const Tracked& o) const { return mValue < o.mValue; }
    bool operator==(const Tracked& o) const { return mValue == o.mValue; }
    int mValue;
};

// The values of every element through the interface's position access.
template <class T>
std::vector<T> ByPosition(ContainerInterface& c)
{
    std::vector<T> out;
    for (int32_t i = 0; i < c.GetSize(); ++i)
        out.push_back(*static_cast<T*>(c.GetElement(i)));
    return out;
}

// The values of every element through the interface's iterator.
template <class T>
std::vector<T> ByIterator(ContainerInterface& c)
{
    std::vector<T> out;
    ContainerIterator it;
    c.IteratorBegin(it);
    for (bool more = !c.IteratorAtEnd(it); more; more = c.IteratorNext(it))
        out.push_back(*static_cast<T*>(c.IteratorGetElement(it)));
    if (it.mpDeleter)
        it.mpDeleter(it.mpState);
    return out;
}

inline std::vector<String> Names(ContainerInterface& c)
{
    std::vector<String> out;
    for (int32_t i = 0; i < c.GetSize(); ++i)
        out.push_back(c.GetElementName(i));
    return out;
}
} // namespace containertest
