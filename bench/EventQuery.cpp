// QueryEventLog over a storage of 100,000 events with three queries (a value of a tag that one
// event in ten has, a tag that one event in a hundred has, one exact number), against a C++
// walk of the same storage that finds the same entries with FindKeyGroup and keeps them as
// rows. "ratio_vs_walk" is the script function's time divided by the walk's, the median over
// alternating turns in the same run (the goal: at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "BenchClock.h"
#include "EventBench.h"
#include "core/Thread.h"
#include "lua.hpp"
#include "meta/EventLogger.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
constexpr int kEvents = 100000;

const Symbol kKind("Bench Kind");
const Symbol kStep("Bench Step");
const Symbol kRare("Bench Rare");
const Symbol kKinds[] = {Symbol("kind0"), Symbol("kind1"), Symbol("kind2"), Symbol("kind3"), Symbol("kind4"),
                         Symbol("kind5"), Symbol("kind6"), Symbol("kind7"), Symbol("kind8"), Symbol("kind9")};

struct Setup
{
    Setup()
    {
        // One page holds them all: the query walks memory only.
        mpStorage = StartEventLogging(64 << 20);
        Handle<EventStorage> handle(ObjectCache::Get()->AddObject(
            ResourceAddress(Symbol("bench.estore"), eResourceScheme_KrCache), mpStorage,
            GetMetaClassDescription<EventStorage>()));
        auto* store = new EventLog_Store();
        store->SetStorage(handle);
        for (int i = 0; i < kEvents; ++i)
        {
            EventLogger::BeginEvent(__FILE__, __LINE__);
            EventLogger::AddData(kKind, kKinds[i % 10], eEventSeverity_Info);
            EventLogger::AddDataDouble(kStep, double(i), eEventSeverity_Info);
            if (i % 100 == 7)
                EventLogger::AddDataDouble(kRare, double(i), eEventSeverity_Info);
            EventLogger::EndEvent();
        }
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        luaL_loadstring(L, "local storage, queries = ... return #QueryEventLog(storage, queries)");
        mQuery = luaL_ref(L, LUA_REGISTRYINDEX);
        luaL_loadstring(L, "return {{tag = 'Bench Kind', data = 'kind3'}, {tag = 'Bench Rare'}, "
                           "{tag = 'Bench Step', data = 4242}}");
        lua_call(L, 0, 1);
        mQueries = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    EventStorage* mpStorage = nullptr;
    lua_State* L = nullptr;
    int mQuery = LUA_NOREF;
    int mQueries = LUA_NOREF;
};

Setup& Get()
{
    static Setup* sSetup = new Setup();
    return *sSetup;
}

int QueryThroughScript()
{
    Setup& s = Get();
    lua_rawgeti(s.L, LUA_REGISTRYINDEX, s.mQuery);
    lua_pushstring(s.L, "bench");
    lua_rawgeti(s.L, LUA_REGISTRYINDEX, s.mQueries);
    lua_call(s.L, 2, 1);
    const int rows = int(lua_tointeger(s.L, -1));
    lua_pop(s.L, 1);
    // The result table is the script's garbage, as it would be in a game.
    lua_gc(s.L, LUA_GCCOLLECT, 0);
    return rows;
}

struct Row
{
    uint32_t mId;
    Symbol mTag;
    EventLoggerEvent::Entry mValue;
};

int WalkInCpp()
{
    struct Query
    {
        Symbol mTag;
        bool mbAny;
        EventLoggerEvent::Entry mValue;
    };
    // In tag order, as the script function sorts them.
    std::vector<Query> queries = {
        {kKind, false, EventLoggerEvent::Entry::MakeSymbol(kKinds[3], eEventSeverity_Info)},
        {kRare, true, EventLoggerEvent::Entry()},
        {kStep, false, EventLoggerEvent::Entry::MakeDouble(4242.0, eEventSeverity_Info)},
    };
    std::stable_sort(queries.begin(), queries.end(),
                     [](const Query& a, const Query& b) { return a.mTag.GetCRC() < b.mTag.GetCRC(); });
    std::vector<Row> rows;
    for (EventStorage::EventIterator it = Get().mpStorage->Begin(); !it.IsEnd(); ++it)
    {
        const EventLoggerEvent* event = it.GetEvent();
        for (const Query& q : queries)
            if (const EventLoggerEvent::KeyGroup* group = event->FindKeyGroup(q.mTag))
                for (const EventLoggerEvent::Entry* e = group->mpFirst; e; e = e->mpNext)
                    if (q.mbAny || e->Equals(q.mValue))
                        rows.push_back({event->mEventID, q.mTag, *e});
    }
    benchmark::DoNotOptimize(rows.data());
    return int(rows.size());
}

void BM_QueryEventLogVsCppWalk(benchmark::State& state)
{
    Get();
    int rows = 0;
    for (auto _ : state)
        rows = QueryThroughScript();
    const int walked = WalkInCpp();
    constexpr int kTurns = 7;
    std::vector<double> ratios;
    for (int turn = 0; turn < kTurns; ++turn)
    {
        const double start = ThreadSeconds();
        QueryThroughScript();
        const double script = ThreadSeconds() - start;
        const double middle = ThreadSeconds();
        WalkInCpp();
        const double walk = ThreadSeconds() - middle;
        ratios.push_back(script / walk);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_vs_walk"] = ratios[kTurns / 2];
    state.counters["rows"] = rows;
    state.counters["rows_walked"] = walked;
}
} // namespace

BENCHMARK(BM_QueryEventLogVsCppWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
