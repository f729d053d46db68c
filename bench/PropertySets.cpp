// Property-set lookups through parents against a flat hash map, handle copies on one and eight
// threads, and reading ten thousand small ".prop" images (against reading their bytes). The lookup benchmarks report "ratio_vs_map": time per lookup through a
// four-deep parent chain divided by the time of a std::unordered_map lookup of the same keys,
// measured in the same run (the median of alternating turns). Writing the ten thousand images once reports its seconds and the
// resident memory they added ("setup_seconds", "setup_resident_mb").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace {

constexpr int kKeys = 256;

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        // child -> p1 -> p2 -> p3 -> p4: the keys live in the deepest set.
        for (int i = 0; i < 5; ++i)
            mSets.push_back(std::make_unique<PropertySet>());
        for (int i = 0; i < 4; ++i)
            mSets[i]->AddParent(mSets[i + 1]->GetHandle());
        for (int i = 0; i < kKeys; ++i)
        {
            std::string name = "key " + std::to_string(i);
            Symbol key(name.c_str());
            mKeys.push_back(key);
            mSets[4]->SetKeyValue(key, int32_t(i));
            mMap[key] = i;
        }
        // Filler keys on the way make each level's tree non-trivial.
        for (int level = 0; level < 4; ++level)
            for (int i = 0; i < kKeys; ++i)
                mSets[level]->SetKeyValue(Symbol(("filler " + std::to_string(level) + " " + std::to_string(i)).c_str()),
                                          int32_t(i));
        PropertySet::RunDeferredCallbacks();
        mHandle.SetFromName(Symbol("bench.prop"));
    }

    std::unique_ptr<ObjectCache> mpCache;
    std::vector<std::unique_ptr<PropertySet>> mSets;
    std::vector<Symbol> mKeys;
    std::unordered_map<Symbol, int32_t> mMap;
    Handle<PropertySet> mHandle;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

// The thread's own processor time: on a shared machine wall time mostly measures the others.
double ThreadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

template <class Fn>
double NanosecondsPerLookup(Fn&& fn, int rounds)
{
    double start = ThreadNanoseconds();
    for (int r = 0; r < rounds; ++r)
        fn();
    return (ThreadNanoseconds() - start) / (double(rounds) * kKeys);
}

// Time of `ours` over time of `baseline`: both in short alternating turns, the median of the
// turns' ratios, so load that comes and goes on a shared machine weighs on both sides alike.
template <class Ours, class Baseline>
double MedianRatio(Ours&& ours, Baseline&& baseline, int turns, int rounds)
{
    std::vector<double> ratios;
    for (int t = 0; t < turns; ++t)
    {
        double a = NanosecondsPerLookup(ours, rounds);
        double b = NanosecondsPerLookup(baseline, rounds);
        if (b > 0)
            ratios.push_back(a / b);
    }
    if (ratios.empty())
        return 0.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

void BM_GetKeyValueFourParentsDeep(benchmark::State& state)
{
    World& world = GetWorld();
    PropertySet& child = *world.mSets[0];
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const Symbol& key : world.mKeys)
        {
            int32_t value = 0;
            child.GetKeyValue(key, value);
            sum += value;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["ratio_vs_map"] = MedianRatio(
        [&] {
            for (const Symbol& key : world.mKeys)
            {
                int32_t value = 0;
                child.GetKeyValue(key, value);
                benchmark::DoNotOptimize(value);
            }
        },
        [&] {
            for (const Symbol& key : world.mKeys)
            {
                auto it = world.mMap.find(key);
                benchmark::DoNotOptimize(it);
            }
        },
        40, 50);
}
BENCHMARK(BM_GetKeyValueFourParentsDeep);

void BM_UnorderedMapLookup(benchmark::State& state)
{
    World& world = GetWorld();
    int64_t sum = 0;
    for (auto _ : state)
    {
        for (const Symbol& key : world.mKeys)
        {
            auto it = world.mMap.find(key);
            sum += it->second;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_HandleCopy(benchmark::State& state)
{
    World& world = GetWorld();
    for (auto _ : state)
    {
        Handle<PropertySet> copy(world.mHandle);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleCopy)->Threads(1)->Threads(8)->UseRealTime();

constexpr int kPropFiles = 10000;

// Resident memory of the process now, in bytes.
double ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// What writing the images cost: seconds and the resident memory they added.
double sSetupSeconds = 0.0;
double sSetupBytes = 0.0;

// Ten thousand small ".prop" images (a few keys of common types each), written once.
const std::vector<Ptr<DataStream>>& PropImages()
{
    static const std::vector<Ptr<DataStream>> sImages = [] {
        GetWorld();
        const double residentBefore = ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        std::vector<Ptr<DataStream>> images;
        for (int i = 0; i < kPropFiles; ++i)
        {
            PropertySet set;
            set.SetKeyValue(Symbol("index"), int32_t(i));
            set.SetKeyValue(Symbol("scale"), float(i) * 0.5f);
            set.SetKeyValue(Symbol("name"), String(("prop file " + std::to_string(i)).c_str()));
            set.SetKeyValue(Symbol("enabled"), (i & 1) != 0);
            MetaStream stream;
            stream.OpenForWrite(nullptr, nullptr);
            MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
            Ptr<DataStream> out;
            stream.CloseAndGetStream(out);
            images.push_back(out);
        }
        PropertySet::RunDeferredCallbacks();
        sSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sSetupBytes = ResidentBytes() - residentBefore;
        return images;
    }();
    return sImages;
}

int32_t LoadAll()
{
    int32_t keys = 0;
    for (const Ptr<DataStream>& image : PropImages())
    {
        MetaStream stream;
        if (!stream.Attach(image, eMetaStreamMode_Read, nullptr))
            continue;
        PropertySet set;
        MetaSerialize::SerializeObject(stream, &set, GetMetaClassDescription<PropertySet>());
        keys += set.GetKeyCount(false);
    }
    PropertySet::RunDeferredCallbacks();
    return keys;
}

// Baseline: reading the same bytes whole from the same streams.
int64_t ReadAllBytes()
{
    std::vector<uint8_t> buffer(4096);
    int64_t total = 0;
    for (const Ptr<DataStream>& image : PropImages())
    {
        uint64_t size = image->GetSize();
        if (size > buffer.size())
            buffer.resize(size);
        DataStreamOp op;
        op.mpBuffer = buffer.data();
        op.mSize = static_cast<uint32_t>(size);
        image->Read(op);
        total += op.mCompleted;
    }
    return total;
}

void BM_LoadTenThousandSmallPropFiles(benchmark::State& state)
{
    PropImages();
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadAll());
    state.SetItemsProcessed(state.iterations() * kPropFiles);
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LoadAll());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadAllBytes());
    auto t2 = std::chrono::steady_clock::now();
    double load = std::chrono::duration<double>(t1 - t0).count();
    double read = std::chrono::duration<double>(t2 - t1).count();
    state.counters["ratio_vs_read"] = read > 0 ? load / read : 0.0;
    state.counters["setup_seconds"] = sSetupSeconds;
    state.counters["setup_resident_mb"] = sSetupBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadTenThousandSmallPropFiles)->Unit(benchmark::kMillisecond);

} // namespace
