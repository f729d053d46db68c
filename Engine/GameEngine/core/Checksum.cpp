#include "core/Checksum.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint64_t, 256> MakeCrc64Table()
{
    std::array<uint64_t, 256> table{};
    for (uint64_t i = 0; i < 256; ++i)
    {
        uint64_t c = i << 56;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000000000000000ull) ? ((c << 1) ^ 0x42F0E1EBA9EA3693ull) : (c << 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint8_t, 256> MakeFoldTable()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>((i >= 'A' && i <= 'Z') ? i + ('a' - 'A') : i);
    return table;
}

constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc64Table = MakeCrc64Table();
constexpr auto kFoldTable = MakeFoldTable();

inline uint64_t Crc64Step(uint64_t c, uint8_t b)
{
    return (c << 8) ^ kCrc64Table[static_cast<uint8_t>(c >> 56) ^ b];
}

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t bytes)
{
    if (!data)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    while (bytes >= 4)
    {
        c = (c >> 8) ^ kCrc32Table[(c ^ p[0]) & 0xFF];
        c = (c >> 8) ^ kCrc32Table[(c ^ p[1]) & 0xFF];
        c = (c >> 8) ^ kCrc32Table[(c ^ p[2]) & 0xFF];
        c = (c >> 8) ^ kCrc32Table[(c ^ p[3]) & 0xFF];
        p += 4;
        bytes -= 4;
    }
    while (bytes--)
        c = (c >> 8) ^ kCrc32Table[(c ^ *p++) & 0xFF];
    return ~c;
}

uint64_t Crc64Update(uint64_t crc, const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        crc = Crc64Step(crc, p[i]);
    return crc;
}

uint64_t Crc64UpdateLowercase(uint64_t crc, const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        crc = Crc64Step(crc, kFoldTable[p[i]]);
    return crc;
}

uint64_t Crc64UpdateString(uint64_t crc, const char* text)
{
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        crc = Crc64Step(crc, *p);
    return crc;
}

uint64_t Crc64UpdateStringLowercase(uint64_t crc, const char* text)
{
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p)
        crc = Crc64Step(crc, kFoldTable[*p]);
    return crc;
}
