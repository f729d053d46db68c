/*
 * Checks CRC-32 and CRC-64 against known values, then against bit-by-bit reference loops over many
 * offsets and lengths. A call takes the result of the previous piece as its start value, so long
 * input can be fed in parts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/Checksum.h"

TEST(Checksum, Crc32KnownVectorsAndContinuation)
{
    const char* text = "123456789";
    EXPECT_EQ(Crc32Update(0, text, 9), 0xCBF43926u);
    // "1234" and then "56789", with the first result passed on, must equal the single pass over
    // nine bytes.
    EXPECT_EQ(Crc32Update(Crc32Update(0, text, 4), text + 4, 5), 0xCBF43926u);
    // A null buffer gives 0 and drops the running value 0x1234.
    EXPECT_EQ(Crc32Update(0x1234, nullptr, 5), 0u);
    EXPECT_EQ(Crc32Update(0, text, 0), 0u);
}

TEST(Checksum, Crc64EcmaVectorAndFolding)
{
    EXPECT_EQ(Crc64Update(0, "123456789", 9), 0x6C40DF5F0B497347ull);
    EXPECT_EQ(Crc64UpdateString(0, "a"), Crc64UpdateStringLowercase(0, "A"));
    EXPECT_EQ(Crc64UpdateStringLowercase(0, "abc"), 0x66501A349A0E0855ull);
    EXPECT_EQ(Crc64UpdateStringLowercase(0, "ABC"), 0x66501A349A0E0855ull);
    EXPECT_EQ(Crc64UpdateStringLowercase(0, "Symbol"), 0x004F023463D89FB0ull);
    // These bytes are capital letters in Latin-1, yet they hash unchanged: folding covers ASCII
    // letters.
    const char high[] = "\xC4\xD6";
    EXPECT_EQ(Crc64UpdateStringLowercase(0, high), Crc64UpdateString(0, high));
    EXPECT_EQ(Crc64UpdateStringLowercase(0, ""), 0u);
}

namespace {

// The inversion on entry undoes the one on the previous exit, which is what lets a finished value
// be continued.
uint32_t ReferenceCrc32(uint32_t crc, const uint8_t* p, size_t n)
{
    uint32_t c = ~crc;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    return ~c;
}

} // namespace

TEST(Checksum, Crc32FastPathsMatchTheBitwiseDefinition)
{
    // Large enough for the biggest offset plus length, 8 + 4093 = 4101.
    std::vector<uint8_t> data(5000);
    uint32_t x = 12345;
    for (auto& b : data)
    {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // Lengths on both sides of 8, 16, 64, 80 and 128 catch mistakes where a wide step hands over
    // to its tail.
    const size_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4093};
    for (size_t offset = 0; offset < 9; ++offset)
        for (size_t n : lengths)
        {
            const uint32_t expected = ReferenceCrc32(0, data.data() + offset, n);
            EXPECT_EQ(Crc32Update(0, data.data() + offset, n), expected) << "offset " << offset << " length " << n;
            EXPECT_EQ(Crc32UpdatePortable(0, data.data() + offset, n), expected) << "offset " << offset << " length " << n;
            // Continuation over a split.
            const size_t half = n / 3;
            // With n = 16 the pieces are 5 and 11 bytes, so the second call starts in the middle
            // of a word.
            EXPECT_EQ(Crc32Update(Crc32Update(0, data.data() + offset, half), data.data() + offset + half, n - half),
                      expected)
                << "split, offset " << offset << " length " << n;
        }
    EXPECT_EQ(Crc32UpdatePortable(7, nullptr, 3), 0u);
}

TEST(Checksum, Crc64WideStepsMatchTheBytewiseDefinition)
{
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t offset = 0; offset < 9; ++offset)
        for (size_t n : {0, 1, 7, 8, 9, 16, 63, 64, 65, 500})
        {
            // A nonzero start shows that the seed enters the register as it is, with no inversion.
            uint64_t expected = 0x1234;
            for (size_t i = 0; i < n; ++i)
            {
                // Each byte enters at the top and bits leave to the left, the opposite direction
                // to the CRC-32 loop above.
                expected ^= static_cast<uint64_t>(data[offset + i]) << 56;
                for (int k = 0; k < 8; ++k)
                    expected = (expected & 0x8000000000000000ull) ? ((expected << 1) ^ 0x42F0E1EBA9EA3693ull)
                                                                  : (expected << 1);
            }
            EXPECT_EQ(Crc64Update(0x1234, data.data() + offset, n), expected) << "offset " << offset << " length " << n;
        }
}
