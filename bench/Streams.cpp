// Engine cipher throughput, and file-stream sequential reads against a plain pread loop over
// the same file, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "streams/Blowfish.h"
#include "streams/DataStreamFile_Win.h"

namespace
{
// 64 MiB, a multiple of both chunk sizes used below: a pass takes 1024 reads of 64 KiB or 64 reads
// of 1 MiB, with no short read at the end.
constexpr size_t kFileSize = 64u << 20;

// Repeatable pseudo-random bytes from a linear congruential generator that relies on unsigned
// wraparound. The top byte is taken because the low bits of such a generator repeat after short
// periods.
std::vector<uint8_t> Filler(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1664525u + 1013904223u;
        v[i] = uint8_t(x >> 24);
    }
    return v;
}

// One scratch file for the read benchmarks, written once.
const std::string& BenchFile()
{
    // The static initialiser runs on the first call only, which both read benchmarks make before
    // their timed loops, so writing the file is not measured. An unset or empty TMPDIR falls back
    // to /tmp.
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir && dir[0] ? dir : "/tmp") + "/kestrune_bench_streams.bin";
        std::vector<uint8_t> data = Filler(kFileSize);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f)
        {
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void BM_BlowfishEncrypt(benchmark::State& state)
{
    // The cipher object is reference counted: AddRef takes this function's hold, and the Release
    // at the end gives it up in place of a delete.
    Blowfish* bf = new Blowfish("benchmark key for the engine cipher");
    bf->AddRef();
    std::vector<uint8_t> data = Filler(size_t(state.range(0)));
    for (auto _ : state)
    {
        // Encryption is in place, so each iteration works on the previous one's output and no copy
        // enters the timing.
        bf->Encrypt(data.data(), uint32_t(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    bf->Release();
}
BENCHMARK(BM_BlowfishEncrypt)->Arg(4096)->Arg(1 << 20);

void BM_BlowfishDecrypt(benchmark::State& state)
{
    Blowfish* bf = new Blowfish("benchmark key for the engine cipher");
    bf->AddRef();
    std::vector<uint8_t> data = Filler(size_t(state.range(0)));
    for (auto _ : state)
    {
        // The input was never encrypted; only throughput is measured, so the decrypted bytes need
        // not mean anything.
        bf->Decrypt(data.data(), uint32_t(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    bf->Release();
}
BENCHMARK(BM_BlowfishDecrypt)->Arg(1 << 20);

void BM_BlowfishKeySchedule(benchmark::State& state)
{
    Blowfish* bf = new Blowfish();
    bf->AddRef();
    for (auto _ : state)
    {
        // The same object is keyed again each time, which leaves allocation out of the figure. The
        // clobber after it makes the compiler treat the resulting writes as observed.
        bf->Initialize("a key of the usual length for the engine cipher, 55 b");
        benchmark::ClobberMemory();
    }
    bf->Release();
}
BENCHMARK(BM_BlowfishKeySchedule);

// Baseline: pread in chunks of the same size over the same file.
void BM_FileReadPread(benchmark::State& state)
{
    const std::string& path = BenchFile();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        state.SkipWithError("cannot open the scratch file");
        return;
    }
    // Allocated once before the loop; its size is also the step between reads.
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (size_t at = 0; at < kFileSize; at += buffer.size())
        {
            // pread takes an explicit offset, so each pass starts again at zero without a seek.
            ssize_t n = ::pread(fd, buffer.data(), buffer.size(), off_t(at));
            benchmark::DoNotOptimize(n);
        }
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_FileReadPread)->Arg(64 << 10)->Arg(1 << 20);

void BM_FileStreamRead(benchmark::State& state)
{
    Ptr<DataStream> stream = OpenFileStream(String(BenchFile()), eFileStream_Read, 2);
    if (!stream)
    {
        state.SkipWithError("cannot open the scratch file");
        return;
    }
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    for (auto _ : state)
    {
        for (size_t at = 0; at < kFileSize; at += buffer.size())
        {
            // A new operation is filled in for each chunk, so its set-up counts as part of the
            // stream's cost. The offset is explicit, as in the pread loop.
            DataStreamOp op;
            op.mpBuffer = buffer.data();
            op.mSize = uint32_t(buffer.size());
            op.mOffset = at;
            bool ok = stream->Read(op);
            benchmark::DoNotOptimize(ok);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
// The chunk sizes match the pread baseline's, so the results pair up by argument.
BENCHMARK(BM_FileStreamRead)->Arg(64 << 10)->Arg(1 << 20);
} // namespace
