#include <gtest/gtest.h>

#include <cstring>

#include "core/Checksum.h"

TEST(Checksum, Crc32KnownVectorsAndContinuation)
{
    const char* text = "123456789";
    EXPECT_EQ(Crc32Update(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(Crc32Update(0, text, 4), text + 4, 5), 0xCBF43926u);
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
    const char high[] = "\xC4\xD6";
    EXPECT_EQ(Crc64UpdateStringLowercase(0, high), Crc64UpdateString(0, high));
    EXPECT_EQ(Crc64UpdateStringLowercase(0, ""), 0u);
}
