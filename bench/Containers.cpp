// The engine containers against the standard ones they stand beside, in the same run:
// DCArray push and iterate against std::vector, Map and Set insert and lookup against std::map.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <vector>

#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Set.h"

namespace
{
std::vector<int> Keys(size_t n)
{
    std::vector<int> keys(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        keys[i] = int(x & 0x7FFFFFFF);
    }
    return keys;
}

void BM_DCArrayPush(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        DCArray<int> a;
        for (int i = 0; i < n; ++i)
            a.Add(i);
        benchmark::DoNotOptimize(a.GetData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_DCArrayPush)->Arg(1000)->Arg(100000);

void BM_VectorPush(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_VectorPush)->Arg(1000)->Arg(100000);

void BM_DCArrayIterate(benchmark::State& state)
{
    DCArray<int> a;
    for (int i = 0; i < state.range(0); ++i)
        a.Add(i);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int v : a)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DCArrayIterate)->Arg(100000);

void BM_DCArrayIterateByInterface(benchmark::State& state)
{
    DCArray<int> a;
    for (int i = 0; i < state.range(0); ++i)
        a.Add(i);
    ContainerInterface& c = a;
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int32_t i = 0; i < c.GetSize(); ++i)
            sum += *static_cast<int*>(c.GetElement(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DCArrayIterateByInterface)->Arg(100000);

void BM_VectorIterate(benchmark::State& state)
{
    std::vector<int> v;
    for (int i = 0; i < state.range(0); ++i)
        v.push_back(i);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int x : v)
            sum += x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VectorIterate)->Arg(100000);

template <class M>
void InsertAll(M& m, const std::vector<int>& keys)
{
    for (int k : keys)
        m[k] = k;
}

void BM_MapInsert(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        Map<int, int> m;
        InsertAll(m, keys);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MapInsert)->Arg(10000);

void BM_StdMapInsert(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        std::map<int, int> m;
        InsertAll(m, keys);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdMapInsert)->Arg(10000);

void BM_MapLookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    Map<int, int> m;
    InsertAll(m, keys);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int k : keys)
            sum += *m.Find(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MapLookup)->Arg(10000);

void BM_StdMapLookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    std::map<int, int> m;
    InsertAll(m, keys);
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (int k : keys)
            sum += m.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdMapLookup)->Arg(10000);

void BM_SetInsertLookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        Set<int> s;
        for (int k : keys)
            s.insert(k);
        int64_t found = 0;
        for (int k : keys)
            found += s.count(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SetInsertLookup)->Arg(10000);

void BM_StdSetInsertLookup(benchmark::State& state)
{
    std::vector<int> keys = Keys(size_t(state.range(0)));
    for (auto _ : state)
    {
        std::set<int> s;
        for (int k : keys)
            s.insert(k);
        int64_t found = 0;
        for (int k : keys)
            found += s.count(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdSetInsertLookup)->Arg(10000);
} // namespace
