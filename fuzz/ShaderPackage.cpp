// Any bytes as a shader package: read into a fresh effect cache, then every pass of every
// program built on the recording device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/RenderDevice.h"
#include "streams/DataStreamMemory.h"

namespace
{
// The set-up runs once per process and its result is kept: if the device cannot be created, every
// later input returns at once without another try.
bool Ready()
{
    static const bool sReady = [] {
        ThreadContext::InitializeMainThread();
        // The backend is chosen before CreateDevice, so that the device is made with it.
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
        R3RenderResourceManager::Create();
        if (!RenderDevice::CreateDevice(nullptr))
            return false;
        R3EffectTables::Initialize();
        return true;
    }();
    return sReady;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Ready())
        return 0;
    R3EffectCache::Shutdown();
    R3EffectCache::Create();
    R3EffectCache* cache = R3EffectCache::Get();
    // The stream takes a writable pointer and the input is const, so it gets a copy. The shared
    // pointer passed below points at the bytes but shares ownership of the vector, keeping them
    // alive for as long as the stream holds it.
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    void* memory = bytes->data();
    cache->LoadShaderPackage(CreateBufferStream(ResourceAddress(Symbol("fuzz.r3fxpack"), eResourceScheme_Memory), memory,
                                                bytes->size(), std::shared_ptr<void>(bytes, memory)));
    // These are plain pointers to the cache's programs, so they are used only before the eviction
    // and shutdown below.
    std::vector<R3EffectCacheProgram*> programs;
    cache->GetPrograms(programs);
    for (R3EffectCacheProgram* program : programs)
        for (int32_t pass = 0; pass < program->mPassCount; ++pass)
            cache->GetPassProgram(program, pass);
    cache->EvictUnused(100000);
    R3EffectCache::Shutdown();
    return 0;
}
