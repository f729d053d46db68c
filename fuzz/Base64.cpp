// Decodes arbitrary text as Base64, and checks that encoding the result and decoding it
// again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streams/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    uint32_t decodedLength = 0;
    char* decoded = Base64Decode(reinterpret_cast<const char*>(data), uint32_t(size), decodedLength);
    if (!decoded)
    {
        // A null result is accepted only when the length is not a multiple of four; any multiple,
        // zero included, has to decode whatever characters it holds.
        if (size % 4 == 0)
            std::abort();
        return 0;
    }
    // Each group of four characters yields at most three bytes, so 8 characters allow 6.
    if (decodedLength > size / 4 * 3)
        std::abort();
    int32_t encodedLength = 0;
    char* encoded = Base64Encode(decoded, decodedLength, encodedLength);
    if (!encoded)
        std::abort();
    // The second decoding is compared with the first, not with the input text, since different
    // texts can decode to the same bytes.
    uint32_t againLength = 0;
    char* again = Base64Decode(encoded, uint32_t(encodedLength), againLength);
    if (!again || againLength != decodedLength || std::memcmp(again, decoded, decodedLength) != 0)
        std::abort();
    Base64Free(again);
    Base64Free(encoded);
    Base64Free(decoded);
    return 0;
}
