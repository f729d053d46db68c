/*
 * Checks conversion between code points, UTF-8 and UTF-16 in both directions. The first test
 * encodes boundary values and compares both forms and the unit count; the second decodes truncated
 * text and watches the read position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/os/HostUtf8.h"

using namespace Host;

TEST(HostUtf8, EncodingFormsAndReplacement)
{
    // Rows sit on the edges where the length changes: 0x7FF is the last two-byte form, and 0x10000
    // is the first to need four bytes and a surrogate pair.
    struct Row
    {
        uint32_t codePoint;
        std::string utf8;
        std::u16string utf16;
    } rows[] = {
        {0x41, "A", u"A"},
        {0x7FF, "\xDF\xBF", u"\u07FF"},
        {0x20AC, "\xE2\x82\xAC", u"\u20AC"},
        {0xFFFF, "\xEF\xBF\xBF", u"\uFFFF"},
        {0x10000, "\xF0\x90\x80\x80", u"\U00010000"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {0xD800, "\xEF\xBF\xBD", u"\uFFFD"},   // a surrogate is not a character
        {0xDFFF, "\xEF\xBF\xBD", u"\uFFFD"},
        {0x110000, "\xEF\xBF\xBD", u"\uFFFD"}, // past the last plane
    };
    for (const Row& row : rows)
    {
        std::string utf8;
        AppendUtf8(utf8, row.codePoint);
        EXPECT_EQ(utf8, row.utf8) << std::hex << row.codePoint;
        char16_t units[2];
        EXPECT_EQ(std::u16string(units, EncodeUtf16(row.codePoint, units)), row.utf16) << std::hex << row.codePoint;
        EXPECT_EQ(CountUtf16Units(row.utf8), row.utf16.size()) << std::hex << row.codePoint;
        if (row.utf16.size() == 2)
        {
            EXPECT_TRUE(IsHighSurrogate(units[0]));
            EXPECT_TRUE(IsLowSurrogate(units[1]));
            EXPECT_EQ(CombineSurrogates(units[0], units[1]), row.codePoint);
        }
    }
}

TEST(HostUtf8, DecodingNeverReadsPastTheEnd)
{
    // Every prefix of a text with each sequence length decodes within its own bytes.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The text has sequences of 1, 2, 3 and 4 bytes, so several of these cuts end inside a
    // character.
    for (size_t size = 0; size <= text.size(); ++size)
    {
        const std::string prefix = text.substr(0, size);
        size_t pos = 0;
        size_t count = 0;
        while (pos < prefix.size())
        {
            // Each call must advance pos by at least one byte, even on a broken sequence, or this
            // loop would never end.
            DecodeUtf8(prefix.data(), prefix.size(), pos);
            ++count;
        }
        EXPECT_EQ(pos, prefix.size()) << size;
        EXPECT_LE(count, prefix.size());
    }
}
