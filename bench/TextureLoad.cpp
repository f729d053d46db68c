// A 1024 x 1024 DXT1 texture of 11 mips read from its "d3dtx" file and streamed completely into
// the recording device, against fread of the same file and a memcpy of its bytes, alternating in
// one run. Both sides are measured with the thread's processor time; the reported ratio is the
// texture load's throughput over the baseline's (the goal is at least 0.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// Writes a texture file once, then in each iteration times a plain read and copy of it and a full
// engine load of it. WriteTextureFile fills a texture on the recording device and serializes it,
// so the device has to exist first. ReadFile serves both sides, which keeps the cost of fetching
// the bytes equal. BM_TextureLoad sums the two times separately and turns them into averages and a
// ratio at the end. The clock counts only the time the calling thread spends running, so waiting
// for the disk stays out.
double ThreadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Returns the path, or an empty string when the texture cannot be created or locked or the file
// cannot be opened; the caller takes empty as a reason to skip.
std::string WriteTextureFile()
{
    R3Texture texture;
    R3TextureCreateParams params;
    params.mWidth = params.mHeight = 1024;
    params.mFormat = eSurface_DXT1;
    params.mMipCount = 11;
    if (!texture.CreateDeviceObjects(params))
        return std::string();
    texture.mNumMipLevelsAllocated = 11;
    // The mips are filled by hand below instead of being streamed in, so the counters are set by
    // hand to say that all 11 are present.
    texture.mNumSurfacesLoaded = texture.mNumSurfacesRequested = texture.mNumSurfacesRequired = 11;
    for (int32_t mip = 0; mip < 11; ++mip)
    {
        R3Texture::LockRequest request;
        request.mMip = mip;
        request.mbWrite = true;
        R3Texture::LockedRegion region;
        if (!texture.Lock(region, request))
            return std::string();
        // A DXT1 block takes 8 bytes, so mip 0 with 256 blocks across fills 2,048 bytes a row;
        // stepping by mPitch leaves any padding alone. The sum wraps to a byte: b 20, row 2, mip 1
        // gives 275, stored as 19.
        for (int32_t row = 0; row < region.mRows; ++row)
            for (int32_t b = 0; b < region.mWidthInBlocks * 8; ++b)
                region.mpData[row * region.mPitch + b] = static_cast<uint8_t>(b * 13 + row * 7 + mip);
        texture.Unlock(region);
    }
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    MetaSerialize::SerializeObject(stream, &texture, GetMetaClassDescription<R3Texture>());
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    std::vector<char> bytes(static_cast<size_t>(image->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    image->Read(op);
    const std::string path = "/tmp/bench_texture_load_" + std::to_string(static_cast<long>(getpid())) + ".d3dtx";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    std::fclose(file);
    return bytes;
}

void BM_TextureLoad(benchmark::State& state)
{
    ThreadContext::InitializeMainThread();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    R3RenderResourceManager::Create();
    RenderDevice::CreateDevice(nullptr);
    const std::string path = WriteTextureFile();
    if (path.empty())
    {
        state.SkipWithError("no DXT1 texture on the recording device");
        return;
    }
    double engine = 0.0;
    double baseline = 0.0;
    size_t bytesMoved = 0;
    for (auto _ : state)
    {
        // Each side's buffers live in an inner block, so freeing them is part of its measured
        // time.
        double start = ThreadSeconds();
        {
            std::vector<uint8_t> file = ReadFile(path);
            std::vector<uint8_t> copy(file.size());
            std::memcpy(copy.data(), file.data(), file.size());
            benchmark::DoNotOptimize(copy.data());
            bytesMoved = file.size();
        }
        baseline += ThreadSeconds() - start;

        start = ThreadSeconds();
        {
            auto file = std::make_shared<std::vector<uint8_t>>(ReadFile(path));
            void* data = file->data();
            MetaStream stream;
            // The shared pointer owns the vector but points at its bytes, so the buffer lives as
            // long as the stream keeps that owner.
            stream.Attach(CreateBufferStream(ResourceAddress(Symbol("bench.d3dtx"), eResourceScheme_Memory), data,
                                             file->size(), std::shared_ptr<void>(file, data)),
                          eMetaStreamMode_Read, nullptr);
            R3Texture texture;
            MetaSerialize::SerializeObject(stream, &texture, GetMetaClassDescription<R3Texture>());
            texture.LoadAllSurfacesNow();
            // A partly streamed texture would have done less work and made the ratio look better
            // than it is.
            if (texture.mNumSurfacesLoaded != 11)
                state.SkipWithError("the texture did not stream completely");
        }
        engine += ThreadSeconds() - start;
    }
    std::remove(path.c_str());
    state.counters["file_bytes"] = static_cast<double>(bytesMoved);
    state.counters["baseline_ms"] = 1e3 * baseline / static_cast<double>(state.iterations());
    state.counters["texture_ms"] = 1e3 * engine / static_cast<double>(state.iterations());
    // Throughput of the texture load relative to fread + memcpy of the same bytes.
    state.counters["ratio"] = engine > 0.0 ? baseline / engine : 0.0;
    RenderDevice::Shutdown();
}
// A fixed count stops the library from calling the function again and again to find a run length,
// which would repeat the device setup and the file writing.
BENCHMARK(BM_TextureLoad)->Iterations(20)->Unit(benchmark::kMillisecond);
} // namespace
