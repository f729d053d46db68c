// The script function LangGetTextFromID on 10,000 ids given as text, against the same lookups
// made in C++ (LanguageDB::FindLanguageRes, LanguageRes::GetText, String::StripMarkup) in the same
// run. Reports "ratio" (the script calls' time / the C++ loop's); the goal is at most 2.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchRandom.h"
#include "LanguageBench.h"
#include "language/LanguageDB.h"
#include "language/LanguageEngineSteps.h"
#include "lua.hpp"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
// World is built once and holds the databases, a shuffled list of ids and a Lua state with the
// same ids as strings plus a compiled chunk that loops over them. Each iteration runs the chunk,
// then the C++ loop over the same ids, and times each on its own. Both sides add up text lengths,
// and the totals must agree for the ratio to count.
constexpr int kDatabases = 3;
constexpr uint32_t kRecordsEach = 4000;
// Must not exceed kDatabases * kRecordsEach, here 12000, because World copies this many ids from
// the full list.
constexpr int kLookups = 10000;

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        RegisterLanguageTypes();
        UseEnglishPrefs();
        std::vector<uint32_t> all = AddLanguageDatabases(mDatabases, kDatabases, kRecordsEach, [](uint32_t id) {
            return String(("Line " + std::to_string(id) + " {smiles} of the game, [loudly] spoken aloud.").c_str());
        });
        // A fixed scattered order, the same for both sides.
        BenchRandom().Shuffle(all);
        mIds.assign(all.begin(), all.begin() + kLookups);

        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        // Sized up front so that filling the array does not make it grow.
        lua_createtable(L, kLookups, 0);
        for (int i = 0; i < kLookups; ++i)
        {
            const std::string text = std::to_string(mIds[size_t(i)]);
            lua_pushlstring(L, text.data(), text.size());
            // Pops the string into the table below it; Lua counts from 1, so id 0 of mIds lands at
            // index 1.
            lua_rawseti(L, -2, i + 1);
        }
        lua_setglobal(L, "ids");
        // Loading only compiles the chunk. LangGetTextFromID and ids are looked up at each run,
        // then kept in locals so the loop itself does no global lookups.
        luaL_loadstring(L, "local f, ids, n = LangGetTextFromID, ids, 0 "
                           "for i = 1, #ids do n = n + #f(ids[i]) end return n");
        // Pops the compiled chunk and anchors it in the registry, so it is not collected between
        // runs.
        mChunk = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    std::unique_ptr<ObjectCache> mpCache;
    std::vector<std::unique_ptr<LanguageDB>> mDatabases;
    std::vector<uint32_t> mIds;
    lua_State* L = nullptr;
    int mChunk = LUA_NOREF;
};

World& GetWorld()
{
    // Never deleted, so later calls reuse the setup and nothing is torn down at exit.
    static World* sWorld = new World();
    return *sWorld;
}

void BM_LangGetTextFromID(benchmark::State& state)
{
    World& world = GetWorld();
    lua_State* L = world.L;
    double ours = 0.0;
    double baseline = 0.0;
    size_t scriptLetters = 0;
    size_t letters = 0;
    for (auto _ : state)
    {
        // lua_pcall consumes the function, so it is pushed again each time, before the clock
        // starts.
        lua_rawgeti(L, LUA_REGISTRYINDEX, world.mChunk);
        double start = ThreadSeconds();
        const int status = lua_pcall(L, 0, 1, 0);
        ours += ThreadSeconds() - start;
        if (status != LUA_OK)
        {
            // Leaving before the C++ loop keeps both totals at the completed rounds, so the
            // comparison below does not replace this message.
            state.SkipWithError("the script chunk failed");
            lua_pop(L, 1);
            break;
        }
        scriptLetters += size_t(lua_tonumber(L, -1));
        lua_pop(L, 1);

        start = ThreadSeconds();
        for (uint32_t id : world.mIds)
        {
            LanguageDB* pDatabase = nullptr;
            LanguageRes* pRecord = LanguageDB::FindLanguageRes(id, &pDatabase, false);
            if (!pRecord || !pDatabase)
                continue;
            String text = pRecord->GetText(pDatabase->GetLocalizeInfo(), false);
            letters += text.StripMarkup().size();
        }
        baseline += ThreadSeconds() - start;
        benchmark::DoNotOptimize(letters);
        // Clears the strings left by this round outside both timed spans, so the next script run
        // does not pay for them.
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    if (scriptLetters != letters)
        state.SkipWithError("the script and the C++ loop read different texts");
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}
BENCHMARK(BM_LangGetTextFromID)->Unit(benchmark::kMillisecond);
} // namespace
