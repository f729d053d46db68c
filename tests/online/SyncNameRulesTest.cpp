// The checks on names, digests and addresses that arrive from the services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "online/SyncNameRules.h"

TEST(SyncNameRulesTest, NamesTakeEveryByteButSeparatorsWildcardsAndControls)
{
    for (int c = 0; c < 256; ++c)
    {
        // Zero is caught by the first test; strchr alone would also find it, as the string's
        // terminator. Bytes from 0x7f up are expected to pass, so UTF-8 names work.
        const bool refused = c < 0x20 || std::strchr("/\\:!*?<>|\"", c) != nullptr;
        const std::string name = std::string("a") + char(c) + "b.krar";
        // The length is passed along so that a zero byte reaches the check instead of ending the
        // name.
        EXPECT_EQ(IsServerFileName(String(name.data(), name.size())), !refused) << c;
    }
    const struct
    {
        const char* mName;
        // Only the exact names "." and ".." are refused; dots elsewhere are ordinary characters.
        bool mOk;
    } kCases[] = {{"content_1.krar", true}, {"", false}, {".", false}, {"..", false}, {"...", true},
                  {".hidden", true},        {"a..b", true}, {"dir/x", false}, {"C:x", false}, {"caf\xC3\xA9", true}};
    for (const auto& c : kCases)
        EXPECT_EQ(IsServerFileName(String(c.mName)), c.mOk) << c.mName;
}

TEST(SyncNameRulesTest, DigestsAreThirtyTwoLowerHexDigits)
{
    const std::string good = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(IsLowerHexMd5(String(good.c_str())));
    // Every byte value at every position (the digits are checked several at a time).
    for (size_t at = 0; at < good.size(); ++at)
        for (int c = 0; c < 256; ++c)
        {
            // A fresh copy each round keeps exactly one position under test.
            std::string digest = good;
            digest[at] = char(c);
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            EXPECT_EQ(IsLowerHexMd5(String(digest.data(), digest.size())), hex) << at << " " << c;
        }
    // Lengths 31, 33 and 0 fail although each character is a valid digit.
    EXPECT_FALSE(IsLowerHexMd5(String(good.substr(1).c_str())));
    EXPECT_FALSE(IsLowerHexMd5(String((good + "0").c_str())));
    EXPECT_FALSE(IsLowerHexMd5(String()));
    EXPECT_TRUE(IsHttpsUrl(String("https://h/x")));
    // The scheme alone is not enough; something must follow it.
    EXPECT_FALSE(IsHttpsUrl(String("https://")));
    EXPECT_FALSE(IsHttpsUrl(String("http://h/x")));
}
