// Throughput of the engine's checksums and digests against zlib and OpenSSL on one 64 MB
// buffer. Each engine benchmark reports "ratio_vs_lib": its time per byte divided by the
// library's, measured in the same run (1.0 = as fast; below 1 = faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "BenchClock.h"
#include "BenchRandom.h"
#include "core/Checksum.h"
#include "core/Md5.h"
#include "core/Sha2.h"

namespace {

// Runs each engine checksum or digest over one shared random buffer and then times it against a
// library routine on the same bytes. Every routine is wrapped in a function without arguments, so
// a single driver can take any pair as plain function pointers. The driver reports throughput from
// the framework's loop, but takes the ratio from separate timings of both sides.
constexpr size_t kBufferBytes = 64u << 20;

const std::vector<uint8_t>& Buffer()
{
    // Filled once, on first use, with the low byte of each random number.
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kBufferBytes);
        BenchRandom random;
        for (auto& byte : b)
            byte = static_cast<uint8_t>(random.Next());
        return b;
    }();
    return buffer;
}

void ZlibCrc32()
{
    // zlib takes a 32-bit length, which the 64 MB buffer fits.
    benchmark::DoNotOptimize(crc32(0L, Buffer().data(), static_cast<uInt>(Buffer().size())));
}
void EngineCrc32()
{
    benchmark::DoNotOptimize(Crc32Update(0, Buffer().data(), Buffer().size()));
}
void EngineCrc32Portable()
{
    benchmark::DoNotOptimize(Crc32UpdatePortable(0, Buffer().data(), Buffer().size()));
}
void EngineCrc64()
{
    benchmark::DoNotOptimize(Crc64Update(0, Buffer().data(), Buffer().size()));
}
// One-shot digest; the null engine argument selects OpenSSL's default implementation. The output
// array has room for its largest digest.
void OpenSslDigest(const EVP_MD* md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(Buffer().data(), Buffer().size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out[0]);
}
void OpenSslMd5()
{
    OpenSslDigest(EVP_md5());
}
void OpenSslSha256()
{
    OpenSslDigest(EVP_sha256());
}
void EngineMd5()
{
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Update(&ctx, Buffer().data(), Buffer().size());
    uint8_t d[16];
    Md5Final(d, &ctx);
    benchmark::DoNotOptimize(d[0]);
}
void EngineSha256()
{
    uint8_t d[32];
    Sha256(Buffer().data(), Buffer().size(), d);
    benchmark::DoNotOptimize(d[0]);
}

void Run(benchmark::State& state, void (*engine)(), void (*library)())
{
    // Fills the buffer now, or the first timed call would pay for generating it.
    Buffer();
    for (auto _ : state)
        engine();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBufferBytes));
    // Both sides get the best wall time of three runs, apart from the loop above.
    const double engineSeconds = SecondsFor(engine);
    const double librarySeconds = SecondsFor(library);
    state.counters["ratio_vs_lib"] = engineSeconds / librarySeconds;
    // In millions of bytes: 67,108,864 bytes in 0.0671 s is about 1,000.
    state.counters["lib_MBps"] = static_cast<double>(kBufferBytes) / librarySeconds / 1e6;
}

void BM_Crc32VsZlib(benchmark::State& state)
{
    Run(state, EngineCrc32, ZlibCrc32);
}
// The path taken on processors without carry-less multiplication.
void BM_Crc32PortableVsZlib(benchmark::State& state)
{
    Run(state, EngineCrc32Portable, ZlibCrc32);
}
void BM_Crc64VsZlibCrc32(benchmark::State& state)
{
    // zlib has no 64-bit CRC, so its CRC-32 stands as the yardstick.
    Run(state, EngineCrc64, ZlibCrc32);
}
void BM_Md5VsOpenSsl(benchmark::State& state)
{
    Run(state, EngineMd5, OpenSslMd5);
}
void BM_Sha256VsOpenSsl(benchmark::State& state)
{
    Run(state, EngineSha256, OpenSslSha256);
}

} // namespace

// A fixed count spares the framework's trial runs, each of which would repeat the six extra
// timings made in Run.
BENCHMARK(BM_Crc32VsZlib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crc32PortableVsZlib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crc64VsZlibCrc32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5VsOpenSsl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256VsOpenSsl)->Unit(benchmark::kMillisecond)->Iterations(3);
