// The engine containers against the standard ones they stand beside, in the same run:
// DCArray push and iterate against std::vector, Map and Set insert and lookup against std::map.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <vector>

#include "BenchRandom.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Set.h"

namespace
{
// The mask clears the sign bit, so keys are never negative. Duplicates aren't filtered out, so a
// map may end up with fewer than n entries.
std::vector<int> Keys(size_t n)
{
    std::vector<int> keys(n);
    BenchRandom random;
    for (size_t i = 0; i < n; ++i)
        keys[i] = int(random.Next() & 0x7FFFFFFF);
    return keys;
}

// What differs between an engine container and the standard one beside it.
void Append(DCArray<int>& a, int v)
{
    a.Add(v);
}
void Append(std::vector<int>& v, int x)
{
    v.push_back(x);
}
const int* DataOf(DCArray<int>& a)
{
    return a.GetData();
}
const int* DataOf(std::vector<int>& v)
{
    return v.data();
}
int ValueAt(Map<int, int>& m, int k)
{
    // The result is dereferenced unchecked, so k must be present. Lookup meets this by asking only
    // for keys it has inserted.
    return *m.Find(k);
}
int ValueAt(std::map<int, int>& m, int k)
{
    return m.find(k)->second;
}

// The array is built and destroyed inside the timed loop with nothing reserved, so the result
// includes growth from empty and the release of the storage, not just the writes. The Append and
// DataOf overloads pick the container's own calls.
template <class Array>
void Push(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        Array a;
        for (int i = 0; i < n; ++i)
            Append(a, i);
        benchmark::DoNotOptimize(DataOf(a));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(Push<DCArray<int>>)->Name("BM_DCArrayPush")->Arg(1000)->Arg(100000);
BENCHMARK(Push<std::vector<int>>)->Name("BM_VectorPush")->Arg(1000)->Arg(100000);

// Sums the elements of an array of range(0) elements, through sumAll.
template <class Array, class Sum>
void IterateWith(benchmark::State& state, Sum&& sumAll)
{
    Array a;
    for (int i = 0; i < state.range(0); ++i)
        Append(a, i);
    // The array was filled before this loop, so only sumAll is timed. Handing its result to
    // DoNotOptimize keeps the summing from being dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(sumAll(a));
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class Array>
void Iterate(benchmark::State& state)
{
    IterateWith<Array>(state, [](Array& a) {
        // The sum needs 64 bits: 0 to 99,999 add up to 4,999,950,000, which is past the range of a
        // 32-bit int.
        int64_t sum = 0;
        for (int v : a)
            sum += v;
        return sum;
    });
}

// Does the same sum as Iterate, but through a ContainerInterface reference, asking for the size at
// each step and getting each element as an untyped pointer. The cast to int* holds only because
// the array's elements are int.
void BM_DCArrayIterateByInterface(benchmark::State& state)
{
    IterateWith<DCArray<int>>(state, [](DCArray<int>& a) {
        ContainerInterface& c = a;
        int64_t sum = 0;
        for (int32_t i = 0; i < c.GetSize(); ++i)
            sum += *static_cast<int*>(c.GetElement(i));
        return sum;
    });
}
BENCHMARK(Iterate<DCArray<int>>)->Name("BM_DCArrayIterate")->Arg(100000);
BENCHMARK(BM_DCArrayIterateByInterface)->Arg(100000);
BENCHMARK(Iterate<std::vector<int>>)->Name("BM_VectorIterate")->Arg(100000);

// A duplicate key finds its entry again and writes the same value, so repeats are harmless.
template <class M>
void InsertAll(M& m, const std::vector<int>& keys)
{
    for (int k : keys)
        m[k] = k;
}

// The keys are made before the loop, while building and destroying the map are part of each timed
// pass.
template <class M>
void Insert(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        M m;
        InsertAll(m, keys);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Insert<Map<int, int>>)->Name("BM_MapInsert")->Arg(10000);
BENCHMARK(Insert<std::map<int, int>>)->Name("BM_StdMapInsert")->Arg(10000);

// Every lookup hits, because the map is filled from the same keys. The cost of a miss isn't
// measured.
template <class M>
void Lookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    M m;
    InsertAll(m, keys);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int k : keys)
            sum += ValueAt(m, k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Lookup<Map<int, int>>)->Name("BM_MapLookup")->Arg(10000);
BENCHMARK(Lookup<std::map<int, int>>)->Name("BM_StdMapLookup")->Arg(10000);

// Each key counts as one item though it stands for an insert and a lookup. As every key was
// inserted, found ends equal to keys.size(), even with duplicates.
template <class S>
void InsertLookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        S s;
        for (int k : keys)
            s.insert(k);
        int64_t found = 0;
        for (int k : keys)
            found += s.count(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(InsertLookup<Set<int>>)->Name("BM_SetInsertLookup")->Arg(10000);
BENCHMARK(InsertLookup<std::set<int>>)->Name("BM_StdSetInsertLookup")->Arg(10000);
} // namespace
