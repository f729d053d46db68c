// Symbol hashing against the CRC-32 of the same text, and description lookup by symbol over
// every registered description with a skewed key mix (against a hash map of the same keys).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Checksum.h"
#include "core/String.h"
#include "meta/CoreTypes.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"

namespace {

// Names of the length that resource names and type names have, and a long text.
std::string MakeText(size_t length)
{
    std::string text;
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789.";
    std::mt19937 rng(7);
    for (size_t i = 0; i < length; ++i)
        text += kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    return text;
}

void BM_SymbolHash(benchmark::State& state)
{
    std::string text = MakeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        Symbol s(text.c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SymbolHash)->Arg(16)->Arg(64)->Arg(4096);

void BM_Crc32SameText(benchmark::State& state)
{
    std::string text = MakeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        uint32_t crc = Crc32Update(0, text.data(), text.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32SameText)->Arg(16)->Arg(64)->Arg(4096);

// Enough extra descriptions that the list is as long as the game's.
template <int N>
struct BenchType
{
    int32_t mValue = N;
};

} // namespace

template <int N>
struct MetaDescriber<BenchType<N>>
{
    static void Describe(MetaBuilder<BenchType<N>>& b)
    {
        String name("BenchType<");
        name += std::to_string(N).c_str();
        name += ">";
        b.Name(name);
        b.Member("mValue", &BenchType<N>::mValue);
    }
};

namespace {

template <int... N>
void RegisterBenchTypes(std::integer_sequence<int, N...>)
{
    (GetMetaClassDescription<BenchType<N>>(), ...);
}

// Every registered symbol, once.
const std::vector<uint64_t>& RegisteredKeys()
{
    static std::vector<uint64_t> keys = [] {
        RegisterReflectionCoreTypes();
        RegisterBenchTypes(std::make_integer_sequence<int, 256>());
        std::vector<uint64_t> all;
        Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<uint64_t>*>(ctx)->push_back(p->mHash.mCrc64); }, &all);
        return all;
    }();
    return keys;
}

// Lookups where a few types are asked for most of the time (Zipf-like, exponent 1).
std::vector<uint64_t> MakeQueries(bool skewed)
{
    const std::vector<uint64_t>& keys = RegisteredKeys();
    std::mt19937 rng(11);
    std::vector<double> weights(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        weights[i] = skewed ? 1.0 / static_cast<double>(i + 1) : 1.0;
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint64_t> queries(4096);
    for (uint64_t& q : queries)
        q = keys[order[pick(rng)]];
    return queries;
}

// The thread's own processor time: on a shared machine wall time mostly measures the others.
double ThreadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

template <class Fn>
double NanosecondsPerQuery(const std::vector<uint64_t>& queries, Fn&& fn)
{
    constexpr int kRounds = 200;
    double start = ThreadNanoseconds();
    for (int r = 0; r < kRounds; ++r)
        for (uint64_t q : queries)
            fn(q);
    return (ThreadNanoseconds() - start) / (double(kRounds) * double(queries.size()));
}

void FindByCrc(benchmark::State& state, bool skewed)
{
    std::vector<uint64_t> queries = MakeQueries(skewed);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(MetaClassDescription::FindByCrc(queries[i]));
        i = (i + 1) & (queries.size() - 1);
    }
    state.counters["descriptions"] = static_cast<double>(RegisteredKeys().size());
    // The same queries through a hash map of the same keys, measured now.
    std::unordered_map<uint64_t, MetaClassDescription*> map;
    for (uint64_t key : RegisteredKeys())
        map[key] = MetaClassDescription::FindByCrc(key);
    double lookup = NanosecondsPerQuery(queries, [](uint64_t q) { benchmark::DoNotOptimize(MetaClassDescription::FindByCrc(q)); });
    double hashed = NanosecondsPerQuery(queries, [&](uint64_t q) { benchmark::DoNotOptimize(map.find(q)); });
    state.counters["ratio_vs_map"] = hashed > 0 ? lookup / hashed : 0.0;
}

void BM_FindByCrcSkewed(benchmark::State& state)
{
    FindByCrc(state, true);
}
BENCHMARK(BM_FindByCrcSkewed);

void BM_FindByCrcUniform(benchmark::State& state)
{
    FindByCrc(state, false);
}
BENCHMARK(BM_FindByCrcUniform);

// The baseline: an unlocked hash map of the same keys and the same skewed queries.
void BM_HashMapSkewedBaseline(benchmark::State& state)
{
    std::unordered_map<uint64_t, MetaClassDescription*> map;
    for (uint64_t key : RegisteredKeys())
        map[key] = MetaClassDescription::FindByCrc(key);
    std::vector<uint64_t> queries = MakeQueries(true);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(map.find(queries[i]));
        i = (i + 1) & (queries.size() - 1);
    }
}
BENCHMARK(BM_HashMapSkewedBaseline);

} // namespace
