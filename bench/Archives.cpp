// Archive reads against zlib's inflate of the same chunks, name lookups over a large index and
// name listing with a mask.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <zlib.h>

#include "../tests/streams/ArchiveTestWriter.h"
#include "streams/DataStreamContainer.h"

using namespace ArchiveTestWriter;

namespace
{
// Builds archives in memory and times three uses of them: reading every resource, finding entries
// by name hash and listing names through a mask. One compressed archive, made on first use, feeds
// both the read benchmark and a zlib loop that walks the container's chunk table by hand, so the
// two work on identical bytes. The lookup and listing benchmarks each keep their own archive in a
// static, since the framework may call a benchmark function several times. Container fields are
// assembled byte by byte as little-endian, whatever the host's order.
uint64_t ReadU64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// About 64 MB of resources of mixed sizes, text-like so that they compress as game data does.
struct BigArchive
{
    std::vector<Entry> mEntries;
    std::vector<uint8_t> mBytes;
    uint64_t mPayloadBytes = 0;

    BigArchive()
    {
        // The fixed seed and mt19937's standardised sequence give the same archive on every run.
        std::mt19937 random(7);
        const char* words[] = {"agent", "scene", "chore", "dialog", "walk", "box", "light", "prop", "mesh", "0.125"};
        uint64_t total = 0;
        for (int i = 0; total < (64u << 20); ++i)
        {
            // From 1,024 to 263,167 bytes, so the read benchmark's 512 KB buffer holds any
            // resource; raising the range means raising that buffer too.
            size_t size = 1024 + random() % (256 * 1024);
            std::string data;
            data.reserve(size);
            while (data.size() < size)
            {
                data += words[random() % 10];
                data += char(' ' + random() % 3);
            }
            // The last word may run past the drawn size, so the text is cut back to it exactly.
            data.resize(size);
            total += size;
            mEntries.push_back({"resource_" + std::to_string(i) + ".bin", std::move(data)});
        }
        // Counts uncompressed resource bytes, so both benchmarks report their throughput in the
        // same unit.
        mPayloadBytes = total;
        mBytes = BuildArchive(mEntries, Options(), Container::Compressed);
    }
};

BigArchive& GetBigArchive()
{
    static BigArchive sArchive;
    return sArchive;
}

// Inflates every stored chunk of the container once; the baseline of the read benchmark.
double InflateAllChunks(const std::vector<uint8_t>& container, std::vector<uint8_t>& out)
{
    // The 32-bit header fields are cut out of 64-bit reads by the mask: chunk size at byte 4,
    // chunk count at byte 8. The table of 64-bit chunk offsets follows at byte 12.
    uint32_t chunkSize = uint32_t(ReadU64(container.data() + 4) & 0xFFFFFFFF);
    uint32_t count = uint32_t(ReadU64(container.data() + 8) & 0xFFFFFFFF);
    out.resize(chunkSize);
    // The clock starts after the output buffer is sized, so its allocation is not charged to
    // inflate.
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint64_t from = ReadU64(container.data() + 12 + 8 * i);
        // A chunk ends where the next begins, so the table holds count + 1 offsets: three chunks
        // have four, at bytes 12, 20, 28 and 36.
        uint64_t to = ReadU64(container.data() + 12 + 8 * (i + 1));
        z_stream z{};
        // Negative window bits select raw deflate with no zlib header or checksum. Every chunk is
        // a stream of its own, so the state is set up and torn down per chunk.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(container.data() + from);
        z.avail_in = uInt(to - from);
        z.next_out = out.data();
        z.avail_out = chunkSize;
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ZlibInflateSameChunks(benchmark::State& state)
{
    BigArchive& big = GetBigArchive();
    std::vector<uint8_t> out;
    for (auto _ : state)
        InflateAllChunks(big.mBytes, out);
    state.SetBytesProcessed(int64_t(state.iterations() * big.mPayloadBytes));
}
BENCHMARK(BM_ZlibInflateSameChunks)->Unit(benchmark::kMillisecond);

// Every resource read whole through the archive, in the order of its index; "vs_inflate" is the
// inflate baseline's time over this one's, measured in the same run (goal: at least 0.8).
void BM_ArchiveReadEveryResource(benchmark::State& state)
{
    BigArchive& big = GetBigArchive();
    ContainerCache::Create();
    std::vector<uint8_t> scratch;
    double baseline = 1e30;
    // The fastest of three passes damps noise, as the best iteration does for the archive's side
    // below.
    for (int i = 0; i < 3; ++i)
        baseline = std::min(baseline, InflateAllChunks(big.mBytes, scratch));
    Ptr<DataStream> file = StreamOf(big.mBytes);
    std::unique_ptr<KRArchive2> archive(KRArchive2::Open(file));
    std::vector<uint8_t> buffer(512 * 1024);
    double best = 1e30;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const KRArchive2::ResourceEntry& e : archive->GetEntries())
        {
            // Opened by the hash kept in the index, so each read includes the lookup but no
            // hashing of a name.
            Ptr<DataStream> stream = archive->OpenResource(Symbol(e.mNameCRC));
            DataStreamOp op;
            op.mpBuffer = buffer.data();
            op.mSize = e.mSize;
            op.mOffset = 0;
            if (!stream || !stream->Read(op) || op.mCompleted != e.mSize)
                state.SkipWithError("read failed");
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * big.mPayloadBytes));
    // Above 1 the archive is faster than the bare loop: 40 ms of inflate against 50 ms of reading
    // gives 0.8.
    state.counters["vs_inflate"] = baseline / best;
}
BENCHMARK(BM_ArchiveReadEveryResource)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> IndexOnlyArchive(uint32_t count)
{
    // KRA4 with count entries of distinct Symbols and no names.
    std::vector<uint64_t> crcs(count);
    std::mt19937_64 random(11);
    for (uint64_t& c : crcs)
        c = random();
    // Entries go into the index in ascending hash order.
    std::sort(crcs.begin(), crcs.end());
    std::vector<uint8_t> payload;
    PutU32(payload, kArchiveMagicV4);
    PutU32(payload, 0);
    PutU32(payload, count);
    for (uint64_t c : crcs)
    {
        // An entry takes 28 bytes (8 + 8 + 4 + 4 + 2 + 2), so a million make about 28 MB;
        // everything but the hash is zero.
        PutU64(payload, c);
        PutU64(payload, 0);
        PutU32(payload, 0);
        PutU32(payload, 0);
        PutU16(payload, 0);
        PutU16(payload, 0);
    }
    return Wrap(payload, Container::Plain);
}

void BM_FindEntryOfAMillion(benchmark::State& state)
{
    static std::vector<uint8_t> bytes = IndexOnlyArchive(1000000);
    std::unique_ptr<KRArchive2> archive(KRArchive2::Open(StreamOf(bytes)));
    const auto& entries = archive->GetEntries();
    std::mt19937 random(3);
    // Odd probes are hashes taken from the index. Even ones are 32-bit values, which almost never
    // match among random 64-bit hashes, so hits and misses alternate.
    std::vector<Symbol> probes;
    for (int i = 0; i < 4096; ++i)
        probes.push_back(i % 2 ? Symbol(entries[random() % entries.size()].mNameCRC) : Symbol(uint64_t(random())));
    // The mask wraps the counter round the 4,096 probes (4096 & 4095 is 0) and works only while
    // their number is a power of two.
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(archive->FindEntry(probes[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindEntryOfAMillion);

void BM_ListNamesWithMask(benchmark::State& state)
{
    static std::vector<uint8_t> bytes = [] {
        std::vector<Entry> entries;
        // Multiples of four become names such as script_4.lua, the others names such as
        // scene_5.scene, so 25,000 of the 100,000 end in .lua.
        for (int i = 0; i < 100000; ++i)
            entries.push_back({(i % 4 ? "scene_" : "script_") + std::to_string(i) + (i % 4 ? ".scene" : ".lua"), ""});
        return BuildArchive(entries, Options(), Container::Compressed);
    }();
    std::unique_ptr<KRArchive2> archive(KRArchive2::Open(StreamOf(bytes)));
    String mask("*.lua");
    size_t found = 0;
    for (auto _ : state)
    {
        // A new set per iteration, so filling it and freeing it are both timed.
        ResourceNameSet names;
        archive->GetResourceNames(names, &mask);
        found = names.size();
    }
    state.counters["names"] = double(found);
    // Counts the names in the archive, not the ones that matched.
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ListNamesWithMask)->Unit(benchmark::kMillisecond);
} // namespace
