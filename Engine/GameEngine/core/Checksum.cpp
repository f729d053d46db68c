/*
 * Computes CRC-32 and CRC-64 incrementally with lookup tables built at compile time. CRC-32
 * inverts its register on entry and exit, and the inversions cancel when a result is passed back
 * in. On x86-64 processors with the needed instructions, carry-less multiplication takes the bulk
 * of a CRC-32 buffer of 64 bytes or more and the tables finish the tail; both routes must give the
 * same value. CRC-64 shifts the opposite way, and its lowercase and string variants go byte by
 * byte.
 */
#include "core/Checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Each entry is a byte value after eight shifts, lowest bit out first. Entry 128 reaches 1 after
// seven shifts, so the eighth yields 0xEDB88320 itself.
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

// The mirror image: the byte starts at the top and the highest bit leaves first. Entry 1 reaches
// the top bit after seven shifts, and the eighth yields the polynomial.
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

namespace {

// Slicing-by-8 tables: table k advances a byte that lies k positions before the end of an
// 8-byte group. Table 0 is the standard table.
struct Crc32Slices
{
    uint32_t t[8][256];
};

constexpr Crc32Slices MakeCrc32Slices()
{
    Crc32Slices s{};
    for (int i = 0; i < 256; ++i)
        s.t[0][i] = kCrc32Table[i];
    // Table k is table k - 1 advanced by one zero byte, so the tables must be filled in ascending
    // order.
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            s.t[k][i] = (s.t[k - 1][i] >> 8) ^ kCrc32Table[s.t[k - 1][i] & 0xFF];
    return s;
}

constexpr Crc32Slices kCrc32Slices = MakeCrc32Slices();

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    // memcpy permits an unaligned address. The slicing expects the first byte in the low bits, as
    // a little-endian load gives.
    std::memcpy(&v, p, 4);
    return v;
}

uint32_t Crc32Bytes(uint32_t c, const uint8_t* p, size_t bytes)
{
    while (bytes--)
        c = (c >> 8) ^ kCrc32Table[(c ^ *p++) & 0xFF];
    return c;
}

// c is the running register (already inverted).
uint32_t Crc32Slicing8(uint32_t c, const uint8_t* p, size_t bytes)
{
    const auto& t = kCrc32Slices.t;
    while (bytes >= 8)
    {
        // The 32-bit register overlaps only the first four bytes of the group. The first byte has
        // seven more behind it and uses table 7; the last has none and uses table 0.
        const uint32_t lo = Load32(p) ^ c;
        const uint32_t hi = Load32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        bytes -= 8;
    }
    return Crc32Bytes(c, p, bytes);
}

#if defined(__x86_64__)
// Carry-less multiplication folding: four 128-bit lanes folded 64 bytes at a time, then
// reduced to 32 bits with a Barrett step. Needs at least 64 bytes and a multiple of 16.
#define CRC_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CRC_CLMUL_TARGET inline __m128i ClmulLoad(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Multiplies each 64-bit half by its own constant, which carries x forward over a fixed distance
// without changing the remainder, then merges it with the data found there.
CRC_CLMUL_TARGET inline __m128i ClmulFold(__m128i x, __m128i k, __m128i next)
{
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

CRC_CLMUL_TARGET uint32_t Crc32Clmul(uint32_t c, const uint8_t* p, size_t bytes)
{
    const __m128i kFold4 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
    const __m128i kFold1 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
    const __m128i kFold32 = _mm_set_epi64x(0, 0x163cd6124ll);
    const __m128i kBarrett = _mm_set_epi64x(0x1f7011641ll, 0x1db710641ll);
    const __m128i kMask32 = _mm_set_epi32(0, 0, 0, -1);

    // The running register enters through the first four bytes, just as in the table path.
    __m128i x1 = _mm_xor_si128(ClmulLoad(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = ClmulLoad(p + 16);
    __m128i x3 = ClmulLoad(p + 32);
    __m128i x4 = ClmulLoad(p + 48);
    p += 64;
    bytes -= 64;
    // kFold4 carries a lane 64 bytes ahead, onto the same lane of the next group. Of 160 bytes, 64
    // are loaded above, 64 fold here and 32 go through the single-lane loop.
    while (bytes >= 64)
    {
        x1 = ClmulFold(x1, kFold4, ClmulLoad(p));
        x2 = ClmulFold(x2, kFold4, ClmulLoad(p + 16));
        x3 = ClmulFold(x3, kFold4, ClmulLoad(p + 32));
        x4 = ClmulFold(x4, kFold4, ClmulLoad(p + 48));
        p += 64;
        bytes -= 64;
    }
    // kFold1 spans 16 bytes, so the lanes must merge in buffer order.
    x1 = ClmulFold(x1, kFold1, x2);
    x1 = ClmulFold(x1, kFold1, x3);
    x1 = ClmulFold(x1, kFold1, x4);
    while (bytes >= 16)
    {
        x1 = ClmulFold(x1, kFold1, ClmulLoad(p));
        p += 16;
        bytes -= 16;
    }
    // 128 -> 64 bits.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(kFold1, x1, 0x01));
    // 64 -> 32 bits.
    __m128i x0 = _mm_clmulepi64_si128(_mm_and_si128(x1, kMask32), kFold32, 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), x0);
    // Barrett reduction.
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x1, kMask32), kBarrett, 0x10);
    // The previous product estimates the quotient; this one multiplies it by the polynomial. The
    // xor then clears the low 32 bits and leaves the remainder in the next 32, hence element 1
    // below.
    x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, kMask32), kBarrett, 0x00);
    x1 = _mm_xor_si128(x1, x0);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef CRC_CLMUL_TARGET

bool HasClmul()
{
    // The processor is queried once, on the first call.
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t bytes)
{
    // Null discards the checksum passed in, even when bytes is 0.
    if (!data)
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#if defined(__x86_64__)
    if (bytes >= 64 && HasClmul())
    {
        // Rounds down to a multiple of 16: of 200 bytes, 192 are folded and 8 are left to the
        // tables.
        const size_t folded = bytes & ~static_cast<size_t>(15);
        c = Crc32Clmul(c, p, folded);
        p += folded;
        bytes -= folded;
    }
#endif
    return ~Crc32Slicing8(c, p, bytes);
}

// The portable path alone, for tests that compare both paths.
uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t bytes)
{
    if (!data)
        return 0;
    return ~Crc32Slicing8(~crc, static_cast<const uint8_t*>(data), bytes);
}

namespace {

// Slicing-by-8 for the most-significant-bit-first CRC-64: table k advances a byte followed
// by k zero bytes.
struct Crc64Slices
{
    uint64_t t[8][256];
};

constexpr Crc64Slices MakeCrc64Slices()
{
    Crc64Slices s{};
    for (int i = 0; i < 256; ++i)
        s.t[0][i] = kCrc64Table[i];
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            s.t[k][i] = (s.t[k - 1][i] << 8) ^ kCrc64Table[s.t[k - 1][i] >> 56];
    return s;
}

constexpr Crc64Slices kCrc64Slices = MakeCrc64Slices();

inline uint64_t Load64BE(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

} // namespace

uint64_t Crc64Update(uint64_t crc, const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = kCrc64Slices.t;
    while (bytes >= 8)
    {
        // The big-endian load lines the first byte up with the register's top byte. The register
        // is as wide as the group, so all eight bytes are mixed with it.
        const uint64_t x = crc ^ Load64BE(p);
        crc = t[7][x >> 56] ^ t[6][(x >> 48) & 0xFF] ^ t[5][(x >> 40) & 0xFF] ^ t[4][(x >> 32) & 0xFF] ^
              t[3][(x >> 24) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[0][x & 0xFF];
        p += 8;
        bytes -= 8;
    }
    for (size_t i = 0; i < bytes; ++i)
        crc = Crc64Step(crc, p[i]);
    return crc;
}

// Gives the value Crc64Update would give for the same bytes already lowercased.
uint64_t Crc64UpdateLowercase(uint64_t crc, const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        crc = Crc64Step(crc, kFoldTable[p[i]]);
    return crc;
}

// The terminator is not hashed, so an empty string returns crc unchanged. The text is read at once
// and must not be null.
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
