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

    T mData[N];
};

// Serialize (74), SerializeFinish (75) and the version record (21) are added with the
// serialiser, which owns the stream and the version records they work on.
template <class T, int N>
struct MetaDescriber<SArray<T, N>>
{
    static void Describe(MetaBuilder<SArray<T, N>>& b)
    {
        char count[16];
        std::snprintf(count, sizeof(count), "%d", N);
        b.Name(String("SArray<") + MetaTemplateArgName<T>() + "," + count + ">");
    }
};
