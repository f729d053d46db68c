// Line lookups by id over three language databases of 4,000 records each, against a
// std::unordered_map<uint32_t, std::string> of the same texts in the same run. Reports "ratio"
// (our time / the map's time). A second benchmark reads texts through LanguageResProxy, which
// recomputes the database's localisation tag on every call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchRandom.h"
#include "LanguageBench.h"
#include "language/LanguageDB.h"
#include "language/LanguageResProxy.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

namespace
{
constexpr int kDatabases = 3;
constexpr uint32_t kRecords = 4000;

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        UseEnglishPrefs();
        mIds = AddLanguageDatabases(mDatabases, kDatabases, kRecords, [this](uint32_t id) {
            const String text(("Line " + std::to_string(id) + " of the game, spoken aloud.").c_str());
            mBaseline[id] = text.c_str();
            return text;
        });
        // A fixed scattered order, the same for both sides.
        BenchRandom().Shuffle(mIds);
    }

    std::unique_ptr<ObjectCache> mpCache;
    std::vector<std::unique_ptr<LanguageDB>> mDatabases;
    std::unordered_map<uint32_t, std::string> mBaseline;
    std::vector<uint32_t> mIds;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

// Each iteration looks every id up through lookUp (which adds the letters of what it found)
// and then in the baseline hash map; the ratio counter is the first time over the second.
template <class LookUp>
void AgainstBaseline(benchmark::State& state, LookUp&& lookUp)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    size_t letters = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (uint32_t id : world.mIds)
            letters += lookUp(id);
        auto middle = std::chrono::steady_clock::now();
        for (uint32_t id : world.mIds)
        {
            auto it = world.mBaseline.find(id);
            letters += it != world.mBaseline.end() ? it->second.size() : 0;
        }
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(letters);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}

void BM_FindLanguageResById(benchmark::State& state)
{
    AgainstBaseline(state, [](uint32_t id) {
        LanguageDB* pDatabase = nullptr;
        LanguageRes* pRes = LanguageDB::FindLanguageRes(id, &pDatabase, true);
        return pRes ? size_t(pRes->mLocalData[0].mText.size()) : 0;
    });
}
BENCHMARK(BM_FindLanguageResById)->Unit(benchmark::kMicrosecond);

void BM_ProxyGetText(benchmark::State& state)
{
    AgainstBaseline(state, [](uint32_t id) { return size_t(LanguageResProxy(id).GetText(true).size()); });
}
BENCHMARK(BM_ProxyGetText)->Unit(benchmark::kMicrosecond);
} // namespace
