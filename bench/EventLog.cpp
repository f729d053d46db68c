// 100,000 events of four values each, logged through the event logger into an event store's
// page (a storage without a location, so nothing reaches the disk), against formatting the
// same records as text lines in memory. "ratio_vs_text" is the logger's time divided by the
// text's, measured in the same run (1.0 = as fast; below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "BenchClock.h"
#include "EventBench.h"
#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"

namespace
{
constexpr int kEvents = 100000;

const Symbol kScene("Scene Open");
const Symbol kTime("Time");
const Symbol kRatio("Ratio");
const Symbol kCount("Count");

struct Setup
{
    // StartEventLogging comes first because it creates the handle table that the next statement
    // uses. The store can take events into the storage only once it has the handle.
    Setup()
    {
        mpStorage = StartEventLogging(0x1400);
        Handle<EventStorage> handle =
            HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<EventStorage>(), mpStorage, true, ResourceAddress());
        mpStore = new EventLog_Store();
        mpStore->SetStorage(handle);
    }
    EventStorage* mpStorage;
    EventLog_Store* mpStore;
};

// Built on the first call, not at program start, and then shared by later calls.
Setup& Get()
{
    static Setup sSetup;
    return sSetup;
}

// One event is what lies between BeginEvent and EndEvent: a symbol, an integer, a double and a
// small integer that cycles from 0 to 7.
void LogEvents()
{
    for (int i = 0; i < kEvents; ++i)
    {
        EventLogger::BeginEvent(__FILE__, __LINE__);
        EventLogger::AddData(kScene, kTime, eEventSeverity_Info);
        EventLogger::AddData(kTime, int64_t(i), eEventSeverity_Info, eEventDataMode_Add);
        EventLogger::AddDataDouble(kRatio, i * 0.5, eEventSeverity_Routine);
        EventLogger::AddData(kCount, int64_t(i & 7), eEventSeverity_Routine);
        EventLogger::EndEvent();
    }
}

// The baseline writes the same keys and values as LogEvents, five short lines a record.
void FormatText()
{
    std::string out;
    out.reserve(1 << 16);
    char line[128];
    for (int i = 0; i < kEvents; ++i)
    {
        // Starts over before the reserved 65,536 bytes run out. A record takes under 200 bytes, so
        // the margin of 512 holds one, and clear() keeps the capacity, so the string does not
        // reallocate.
        if (out.size() > (1 << 16) - 512)
            out.clear();
        int n = std::snprintf(line, sizeof line, "event %d\n", i);
        out.append(line, size_t(n));
        n = std::snprintf(line, sizeof line, "%016" PRIx64 " = %016" PRIx64 " (severity 10)\n", kScene.GetCRC(), kTime.GetCRC());
        out.append(line, size_t(n));
        n = std::snprintf(line, sizeof line, "%016" PRIx64 " = %d (severity 10)\n", kTime.GetCRC(), i);
        out.append(line, size_t(n));
        n = std::snprintf(line, sizeof line, "%016" PRIx64 " = %g (severity 0)\n", kRatio.GetCRC(), i * 0.5);
        out.append(line, size_t(n));
        n = std::snprintf(line, sizeof line, "%016" PRIx64 " = %d (severity 0)\nend\n", kCount.GetCRC(), i & 7);
        out.append(line, size_t(n));
    }
    // Makes the text count as used, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(out.data());
}

void BM_EventLoggerIntoStoreVsText(benchmark::State& state)
{
    // Runs the setup before the loop, which keeps it out of the measured time.
    Get();
    for (auto _ : state)
        LogEvents();
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
    // The ratio comes from these two separate measurements, not from the loop above, whose passes
    // have already warmed up the logger.
    const double logger = SecondsFor(LogEvents);
    const double text = SecondsFor(FormatText);
    state.counters["ratio_vs_text"] = logger / text;
    // Counts the events in the current page only, not all that were logged.
    state.counters["events_kept"] = double(Get().mpStorage->GetCurrentPage()->GetEventCount());
}
} // namespace

BENCHMARK(BM_EventLoggerIntoStoreVsText)->Unit(benchmark::kMillisecond)->Iterations(3);
