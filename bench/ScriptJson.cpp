// Reading 1 MiB of JSON into script tables (ScriptJsonReader) against RapidJSON parsing the same
// text into a Document, in the same run. "ratio_vs_rapidjson" is the reader's time divided by
// RapidJSON's (the goal: at most 3), the median over alternating turns.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "lua.hpp"
#include "online/ScriptJson.h"
#include "script/ScriptManager.h"

namespace {

// Objects of names, numbers, flags and short arrays, as the web services answer them.
const std::string& Text()
{
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; t.size() < (1u << 20); ++i)
        {
            if (i)
                t += ",";
            t += "{\"name\":\"item" + std::to_string(i) + "\",\"count\":" + std::to_string(i * 7) +
                 ",\"ratio\":" + std::to_string(i) + ".25,\"done\":" + (i % 2 ? "true" : "false") +
                 ",\"tags\":[\"a\",\"b\",\"c\"],\"nested\":{\"x\":1,\"y\":2}}";
        }
        return t + "]";
    }();
    return text;
}

// The thread's processor time, so that other work on the machine does not enter the ratio.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double sWriteSeconds = 0.0;

// Seconds of one call after a full collection: the collector's work on the tables of the call
// before is left out of the time.
template <class Fn>
double SecondsOfOneCall(Fn&& fn)
{
    if (lua_State* L = ScriptManager::GetState())
        lua_gc(L, LUA_GCCOLLECT, 0);
    const double start = ThreadSeconds();
    fn();
    return ThreadSeconds() - start;
}

void ReadIntoTables()
{
    lua_State* L = ScriptManager::GetState();
    const int top = lua_gettop(L);
    ScriptJsonReader reader(L);
    benchmark::DoNotOptimize(reader.Read(String(Text())));
    lua_settop(L, top);
}

// The tables back to text (no goal; reported beside the ratio).
void WriteTables()
{
    lua_State* L = ScriptManager::GetState();
    const int top = lua_gettop(L);
    ScriptJsonReader reader(L);
    if (reader.Read(String(Text())))
    {
        const double start = ThreadSeconds();
        ScriptJsonWriter writer;
        benchmark::DoNotOptimize(writer.Write(L, -1).size());
        sWriteSeconds = ThreadSeconds() - start;
    }
    lua_settop(L, top);
}

void ParseDocument()
{
    rapidjson::Document document;
    document.Parse(Text().data(), Text().size());
    benchmark::DoNotOptimize(document.IsArray());
}

void BM_ScriptJsonReaderVsRapidJson(benchmark::State& state)
{
    ScriptManager::Initialize(false, false);
    Text();
    for (auto _ : state)
    {
        ReadIntoTables();
        state.PauseTiming();
        lua_gc(ScriptManager::GetState(), LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
    // Alternating turns, so that both sides of a turn meet the same load on the machine: a read
    // into tables, then the RapidJSON parse twice (timed the second time, with the text and its
    // memory as warm as in back-to-back parses). The ratio is the median of the turns' ratios;
    // the times shown are each side's best.
    constexpr int kTurns = 7;
    std::vector<double> ratios;
    double reader = 1e30;
    double rapid = 1e30;
    for (int turn = 0; turn < kTurns; ++turn)
    {
        const double readerTurn = SecondsOfOneCall(ReadIntoTables);
        SecondsOfOneCall(ParseDocument);
        const double rapidTurn = SecondsOfOneCall(ParseDocument);
        ratios.push_back(readerTurn / rapidTurn);
        reader = std::min(reader, readerTurn);
        rapid = std::min(rapid, rapidTurn);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_vs_rapidjson"] = ratios[kTurns / 2];
    state.counters["reader_ms"] = reader * 1e3;
    state.counters["rapidjson_ms"] = rapid * 1e3;
    WriteTables();
    state.counters["writer_ms"] = sWriteSeconds * 1e3;
    ScriptManager::Shutdown();
}

} // namespace

BENCHMARK(BM_ScriptJsonReaderVsRapidJson)->Unit(benchmark::kMillisecond)->Iterations(3);
