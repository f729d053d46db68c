// Reads arbitrary bytes as an "r3fxpreloadpack": every entry the bytes hold is turned into a
// program request. Any outcome is allowed except a crash, a hang or a read outside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/device/R3EffectPreload.h"
#include "streams/DataStreamMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    LoadEffectPreloadPackFrom(CreateBufferStream(Symbol("fuzz.r3fxpreloadpack"), copy.data(), copy.size()), 0.0f);
    return 0;
}
