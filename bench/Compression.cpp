// Raw deflate and inflate of the engine's codec glue against zlib's own compress/uncompress
// of the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>
#include <zlib.h>

#include "core/Compression.h"

namespace
{
// The lambda runs on the first call only, and later calls return the same vector by reference.
// Each benchmark calls this before its loop, so generating the data is never timed and all four
// work on identical bytes.
const std::vector<uint8_t>& Data()
{
    static const std::vector<uint8_t> data = [] {
        // Text-like runs with some noise, about 1 MiB.
        std::vector<uint8_t> v(1 << 20);
        // The fixed seed makes the noise the same in every process, so runs can be compared.
        uint32_t x = 12345;
        const char words[] = "the quick agent walks to the door and opens it slowly ";
        for (size_t i = 0; i < v.size(); ++i)
        {
            x = x * 1664525u + 1013904223u;
            // Noise replaces the text when the top four bits of x are zero, about one byte in
            // sixteen; x >> 20 is then at most 255, so the cast loses nothing. The index wraps at
            // sizeof(words) - 1 = 54, which keeps the terminating zero out of the text.
            v[i] = (x >> 28) == 0 ? static_cast<uint8_t>(x >> 20) : static_cast<uint8_t>(words[i % (sizeof(words) - 1)]);
        }
        return v;
    }();
    return data;
}

void BM_RawDeflate(benchmark::State& state)
{
    const auto& in = Data();
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())));
    for (auto _ : state)
    {
        // The size goes in as capacity and comes back as the packed length. It must be reset in
        // each pass, or the second call would be offered only the space the first one used.
        uint32_t size = static_cast<uint32_t>(out.size());
        bool ok = CompressBuffer(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()));
        benchmark::DoNotOptimize(ok);
        state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
    }
    // Throughput counts unpacked bytes here and in the inflate benchmarks, so the figures share
    // one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_RawDeflate)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress(benchmark::State& state)
{
    const auto& in = Data();
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())));
    for (auto _ : state)
    {
        uLongf size = static_cast<uLongf>(out.size());
        int rc = compress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
        benchmark::DoNotOptimize(rc);
        state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(in.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);

void BM_RawInflate(benchmark::State& state)
{
    const auto& in = Data();
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(in.size())));
    uint32_t packedSize = static_cast<uint32_t>(packed.size());
    // Packing happens once, outside the timing, and cuts packedSize from the buffer's capacity to
    // the length the loop feeds to DecompressBuffer.
    CompressBuffer(packed.data(), &packedSize, in.data(), static_cast<uint32_t>(in.size()));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state)
    {
        uint32_t size = static_cast<uint32_t>(out.size());
        bool ok = DecompressBuffer(out.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    const auto& in = Data();
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(in.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    // The input must come from compress, since uncompress expects the zlib header and checksum
    // that a raw deflate stream lacks.
    compress(packed.data(), &packedSize, in.data(), static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(in.size());
    for (auto _ : state)
    {
        uLongf size = static_cast<uLongf>(out.size());
        int rc = uncompress(out.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
} // namespace
