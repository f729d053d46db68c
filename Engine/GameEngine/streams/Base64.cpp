/*
 * Turns bytes into Base64 text and back, each result in a new heap block that Base64Free returns.
 * Encoding indexes the alphabet directly, while decoding goes through a 256-entry reverse table
 * filled once per process. Both directions work out the output size first, allocate once, and
 * report a length of 0 whenever they return null.
 */
#include "streams/Base64.h"

#include <mutex>

#include "core/Heap.h"

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
uint8_t sDecodeTable[256];
std::once_flag sDecodeTableOnce;

void FillDecodeTable()
{
    for (int i = 0; i < 256; ++i)
        sDecodeTable[i] = 0;
    for (int i = 0; i < 64; ++i)
        sDecodeTable[uint8_t(kAlphabet[i])] = uint8_t(i);
}
} // namespace

void Base64InitDecodeTable()
{
    // Threads that decode for the first time together wait here for a single fill, so none reads a
    // half-built table.
    std::call_once(sDecodeTableOnce, FillDecodeTable);
}

char* Base64Encode(const char* data, uint32_t length, int32_t& outLength)
{
    // Computed in 64 bits because the rounding and the growth by a third can pass 32 bits. Four
    // bytes give (4 + 2) / 3 * 4 = 8 characters.
    uint64_t count = (uint64_t(length) + 2) / 3 * 4;
    outLength = 0;
    if (count > uint64_t(INT32_MAX))
        return nullptr;
    // A zero-length result is still a block, so that null always means failure.
    char* out = static_cast<char*>(Heap::Allocate(count ? count : 1, 4));
    if (!out)
        return nullptr;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    char* o = out;
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    uint32_t rest = length - i;
    if (rest)
    {
        // A single last byte 'M' (0x4D) gives v = 0x4D0000, written as "TQ==".
        uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    outLength = int32_t(count);
    return out;
}

char* Base64Decode(const char* text, uint32_t length, uint32_t& outLength)
{
    outLength = 0;
    if (length % 4 != 0)
        return nullptr;
    Base64InitDecodeTable();
    // Eight characters ending in one pad give 6 - 1 = 5 bytes.
    uint32_t count = length / 4 * 3;
    if (length > 0 && text[length - 1] == '=')
    {
        --count;
        if (text[length - 2] == '=')
            --count;
    }
    char* out = static_cast<char*>(Heap::Allocate(count ? count : 1, 4));
    if (!out)
        return nullptr;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    uint32_t o = 0;
    for (uint32_t i = 0; i < length; i += 4)
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = v << 6 | (in[i + k] == '=' ? 0u : sDecodeTable[in[i + k]]);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        // The limit drops the zero bytes that pads leave in the last group.
        for (int k = 0; k < 3 && o < count; ++k)
            out[o++] = char(bytes[k]);
    }
    outLength = count;
    return out;
}

void Base64Free(void* block)
{
    Heap::Free(block);
}
