// Raw inflate of arbitrary bytes. Input: 4-byte little-endian expected size (kept below
// 64 KiB: twice the deflate window, so every back reference is reachable, while the round trip
// of a larger output only added time), then the deflate data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Compression.h"
#include "core/FastTempStack.h"
#include "core/Thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The main thread's temp stack, as the engine has it from start-up: without one the
    // deflate working memory (some 400 KiB) came from the heap for each input, which under the
    // address sanitizer cost twenty times the rest of the input.
    static const bool sStarted = [] {
        ThreadContext::InitializeMainThread();
        if (!FastTempStack::HasStack())
            FastTempStack::CreateMain();
        return true;
    }();
    (void)sStarted;
    if (size < 4)
        return 0;
    uint32_t expected = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    expected &= 0xFFFF;
    // A guard byte past the expected size catches writes beyond it.
    std::vector<uint8_t> out(expected + 1, 0x5A);
    uint32_t outSize = expected;
    bool ok = DecompressBuffer(out.data(), &outSize, data + 4, static_cast<uint32_t>(size - 4));
    if (out[expected] != 0x5A)
        std::abort();
    if (ok)
    {
        if (outSize != expected)
            std::abort();
        // What came out deflates and inflates back to itself.
        std::vector<uint8_t> packed(expected + expected / 8 + 64);
        uint32_t packedSize = static_cast<uint32_t>(packed.size());
        if (!CompressBuffer(packed.data(), &packedSize, out.data(), expected))
            std::abort();
        std::vector<uint8_t> back(expected + 1);
        uint32_t backSize = expected;
        if (!DecompressBuffer(back.data(), &backSize, packed.data(), packedSize) ||
            std::memcmp(back.data(), out.data(), expected) != 0)
            std::abort();
    }
    return 0;
}
