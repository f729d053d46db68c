// A 10,000-entry synchronised file system manifest read by the streaming reader (1,024-byte
// blocks) against RapidJSON parsing the same text into a Document, in the same run, configured
// as the reader must be (UTF-8 checked, comments allowed). "ratio_vs_rapidjson" is the reader's
// time divided by RapidJSON's (the goal: at most 1.5), the median over alternating turns.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <yajl/yajl_parse.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/StringAllocator.h"
#include "meta/Symbol.h"
#include "online/SyncFsManifest.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"

namespace {

struct EntryTexts
{
    std::string mName;
    std::string mMd5;
    std::string mUrl;
    uint32_t mContentLength;
};

const std::vector<EntryTexts>& Entries()
{
    static const std::vector<EntryTexts> entries = [] {
        std::vector<EntryTexts> out;
        char md5[33];
        for (int i = 0; i < 10000; ++i)
        {
            std::snprintf(md5, sizeof(md5), "%08x%08x%08x%08x", i, i * 7, i * 13, i * 31);
            out.push_back({"content_" + std::to_string(i) + ".krar", md5,
                           std::string("https://cdn.example.invalid/syncfs/") + md5, uint32_t(1000 + i)});
        }
        return out;
    }();
    return entries;
}

const std::string& Text()
{
    static const std::string text = [] {
        std::string t = "{\"fsk\":\"bench\",\"objects\":[";
        for (const EntryTexts& e : Entries())
        {
            if (&e != &Entries().front())
                t += ",";
            t += "{\"name\":\"" + e.mName + "\",\"md5\":\"" + e.mMd5 + "\",\"url\":\"" + e.mUrl +
                 "\",\"content-length\":" + std::to_string(e.mContentLength) + "}";
        }
        return t + "]}";
    }();
    return text;
}

Ptr<DataStream>& Stream()
{
    static Ptr<DataStream> stream = [] {
        Ptr<DataStream> s = CreateMemoryStream(Symbol("bench.json"), 0x10000, eMemoryPages_Heap);
        DataStreamOp op;
        op.mpBuffer = const_cast<char*>(Text().data());
        op.mSize = uint32_t(Text().size());
        s->Write(op);
        return s;
    }();
    return stream;
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

template <class Fn>
double SecondsOfOneCall(Fn&& fn)
{
    const double start = ThreadSeconds();
    fn();
    return ThreadSeconds() - start;
}

void ReadManifest()
{
    SyncFs::Manifest manifest;
    benchmark::DoNotOptimize(manifest.Parse(*Stream()));
    if (manifest.mFiles.size() != 10000)
        std::abort();
}

// The parser's own share: the same blocks through the event reader into a handler that keeps
// nothing (no goal; shown beside the ratio).
void ParseEventsOnly()
{
    struct Discard : JsonEvent::Handler
    {
        void OnEvent(const JsonEvent&) override {}
    } handler;
    JsonEvent::Reader reader(handler);
    const std::string& text = Text();
    for (size_t offset = 0; offset < text.size(); offset += 1024)
        reader.Feed(text.data() + offset, std::min<size_t>(1024, text.size() - offset));
    benchmark::DoNotOptimize(reader.Finish());
}

// The two shares no reader can avoid, each on its own (no goal; shown beside the ratio): yajl
// over the same blocks with callbacks that do nothing, and the data model alone (the same
// entries made from ready texts, indexed and freed, without parsing).
void YajlOnly()
{
    constexpr auto none = [](void*) { return 1; };
    constexpr auto text = [](void*, const unsigned char*, size_t) { return 1; };
    static const yajl_callbacks callbacks = {none,
                                             [](void*, int) { return 1; },
                                             [](void*, long long) { return 1; },
                                             [](void*, double) { return 1; },
                                             nullptr,
                                             text,
                                             none,
                                             text,
                                             none,
                                             none,
                                             none};
    yajl_handle handle = yajl_alloc(&callbacks, nullptr, nullptr);
    yajl_config(handle, yajl_allow_comments, 1);
    const std::string& all = Text();
    for (size_t offset = 0; offset < all.size(); offset += 1024)
        yajl_parse(handle, reinterpret_cast<const unsigned char*>(all.data()) + offset,
                   std::min<size_t>(1024, all.size() - offset));
    benchmark::DoNotOptimize(yajl_complete_parse(handle));
    yajl_free(handle);
}

void DataModelOnly()
{
    // Built as cheaply as the reader can: texts made under one hold of the string arena's lock
    // per 64 entries, digests (ascending here) appended at the index's end.
    SyncFs::Manifest manifest;
    const std::vector<EntryTexts>& entries = Entries();
    for (size_t i = 0; i < entries.size();)
    {
        ScopedCriticalSection batch(StringAllocator::GetLock());
        for (size_t end = std::min(i + 64, entries.size()); i < end; ++i)
        {
            const EntryTexts& e = entries[i];
            auto* pInfo = new SyncFs::FileInfo{String(e.mName.data(), e.mName.size()), String(e.mUrl.data(), e.mUrl.size()),
                                               String(e.mMd5.data(), e.mMd5.size()), e.mContentLength, nullptr};
            manifest.mFiles.push_back(pInfo);
            manifest.mTotal += pInfo->mContentLength;
            manifest.mByMd5.emplace_hint(manifest.mByMd5.end(), pInfo->mMd5, pInfo);
        }
    }
    benchmark::DoNotOptimize(manifest.mTotal);
}

// The reader's rules: the text's UTF-8 is checked and comments are allowed.
void ParseDocument()
{
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseCommentsFlag>(Text().data(), Text().size());
    benchmark::DoNotOptimize(document.IsObject());
}

void BM_SyncFsManifestVsRapidJson(benchmark::State& state)
{
    Stream();
    for (auto _ : state)
        ReadManifest();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size()));
    // Alternating turns so that both sides meet the same load; the manifest's entries are built
    // and freed inside its turn, as the document's are inside RapidJSON's.
    constexpr int kTurns = 9;
    std::vector<double> ratios;
    double reader = 1e30;
    double rapid = 1e30;
    for (int turn = 0; turn < kTurns; ++turn)
    {
        const double readerTurn = SecondsOfOneCall(ReadManifest);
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
    double events = 1e30;
    double yajl = 1e30;
    double model = 1e30;
    for (int turn = 0; turn < 3; ++turn)
    {
        events = std::min(events, SecondsOfOneCall(ParseEventsOnly));
        yajl = std::min(yajl, SecondsOfOneCall(YajlOnly));
        model = std::min(model, SecondsOfOneCall(DataModelOnly));
    }
    state.counters["events_only_ms"] = events * 1e3;
    state.counters["yajl_only_ms"] = yajl * 1e3;
    state.counters["data_model_only_ms"] = model * 1e3;
}

} // namespace

BENCHMARK(BM_SyncFsManifestVsRapidJson)->Unit(benchmark::kMillisecond)->Iterations(5);
