/*
 * Checks the Base64 encoder and decoder against published vectors, against each other and on
 * malformed text. Encode and Decode wrap the raw calls: they copy the returned block into a string
 * by its reported length and hand the block back to Base64Free. A null block from the decoder
 * means refusal, while an empty result is still a block that must be freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "streams/Base64.h"

namespace
{
std::string Encode(const std::string& in)
{
    int32_t length = -1;
    char* out = Base64Encode(in.data(), uint32_t(in.size()), length);
    EXPECT_NE(out, nullptr);
    std::string result(out, size_t(length));
    Base64Free(out);
    return result;
}

bool Decode(const std::string& in, std::string& result)
{
    // Starts at an unlikely value, so the check below shows that a refused decode sets the length
    // to 0.
    uint32_t length = 12345;
    char* out = Base64Decode(in.data(), uint32_t(in.size()), length);
    if (!out)
    {
        EXPECT_EQ(length, 0u);
        return false;
    }
    // The explicit length keeps zero bytes inside the decoded data.
    result.assign(out, length);
    Base64Free(out);
    return true;
}

struct Vector
{
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
const Vector kRfcVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};
} // namespace

TEST(Base64, RfcVectorsEncodeAndDecode)
{
    for (const Vector& v : kRfcVectors)
    {
        EXPECT_EQ(Encode(v.plain), v.encoded) << "plain \"" << v.plain << "\"";
        std::string decoded;
        ASSERT_TRUE(Decode(v.encoded, decoded)) << v.encoded;
        EXPECT_EQ(decoded, v.plain) << v.encoded;
    }
}

TEST(Base64, PadCountFollowsInputLengthModThree)
{
    for (uint32_t length = 0; length < 40; ++length)
    {
        std::string in(length, '\0');
        for (uint32_t i = 0; i < length; ++i)
            in[i] = char(i * 37 + 11);
        std::string out = Encode(in);
        // Each started group of three bytes gives four characters: 4 bytes give (4 + 2) / 3 * 4 =
        // 8, of which 3 - 4 % 3 = 2 are pads.
        ASSERT_EQ(out.size(), (length + 2) / 3 * 4) << "length " << length;
        size_t pads = out.size() - out.find_last_not_of('=') - 1;
        if (out.empty())
            pads = 0;
        EXPECT_EQ(pads, size_t(length % 3 == 0 ? 0 : 3 - length % 3)) << "length " << length;
        std::string back;
        ASSERT_TRUE(Decode(out, back));
        EXPECT_EQ(back, in) << "length " << length;
    }
}

TEST(Base64, AllByteValuesRoundTrip)
{
    std::string in;
    for (int i = 0; i < 256; ++i)
        in.push_back(char(i));
    std::string back;
    ASSERT_TRUE(Decode(Encode(in), back));
    EXPECT_EQ(back, in);
    // These bits split into the six-bit values 62, 63, 62, 63, the last two characters of the
    // alphabet.
    EXPECT_EQ(Encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

TEST(Base64, DecodeEdgeCases)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::string bytes;
    };
    // Lengths 3, 1 and 5 are refused because they are not multiples of four. Otherwise the size is
    // three bytes per four characters less at most two pads, so "====" still gives 3 - 2 = 1 byte.
    // In "Z g=" the values 25, 0, 32 pack to 0x64 0x08.
    const Case cases[] = {
        {"Zg=", false, ""},
        {"Z", false, ""},
        {"Zm9vY", false, ""},
        {"====", true, std::string(1, '\0')},
        {"AAA=", true, std::string(2, '\0')},
        // Characters outside the alphabet count as 0 and the result keeps its computed length.
        {"Z g=", true, std::string("\x64\x08", 2)},
        {std::string("\x80\xff\x80\xff", 4), true, std::string(3, '\0')},
        // A misplaced pad decodes as 0.
        {"Z=g=", true, std::string("\x64\x08", 2)},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(Decode(c.text, out), c.ok) << "text \"" << c.text << "\"";
        if (c.ok)
        {
            EXPECT_EQ(out, c.bytes) << "text \"" << c.text << "\"";
        }
    }
}

// With a size of 0 the null text pointer must not be followed.
TEST(Base64, EmptyTextDecodesToEmptyBlockWithoutReading)
{
    uint32_t length = 7;
    char* out = Base64Decode(nullptr, 0, length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, 0u);
    Base64Free(out);
}
