/*
 * Checks text matching from a single pattern up to lists, sets and a prepared form, then the
 * tokenizer and a few small parsers. Most cases are table rows run through one loop, and a failing
 * row prints its inputs. A list adds exclusions to the plain match, and a set treats its members
 * as such lists. The last test takes the plain match as its reference, so a rule broken in both
 * forms shows up only in the tables before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Wildcard.h"

// Letter case is ignored throughout. Mode 0 makes the pattern cover the whole text, mode 1 finds
// it anywhere and mode 2 at the end, so "ob" is found in "Bobby" only by mode 1. A star may take
// nothing, but '?' needs one character and refuses a dot: "a?c" fails on "a.c". "*ab" on "aab"
// needs a retry, because the first 'a' is followed by another 'a' and the star has to take it.
TEST(Wildcard, MatchModes)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        int mode;
        bool expected;
    } cases[] = {
        {"*.lua", "Boot.LUA", 0, true},
        {"a?c", "a.c", 0, false},
        {"a?c", "abc", 0, true},
        {"ob", "Bobby", 1, true},
        {"by", "Bobby", 2, true},
        {"ob", "Bobby", 2, false},
        {"ob", "Bobby", 0, false},
        {"", "", 0, true},
        {"", "a", 0, false},
        {"", "a", 1, true},
        {"*", "", 0, true},
        {"*", "anything", 0, true},
        {"**a", "bba", 0, true},
        {"a*b*c", "aXXbYYc", 0, true},
        {"a*b*c", "aXXbYY", 0, false},
        {"a*", "", 0, false},
        {"*x*", "abc", 0, false},
        {"scene_*", "SCENE_a.lua", 0, true},
        {"?", "", 0, false},
        {"abc", "ab", 1, false},
        {"b?", "ab.", 1, false},
        {"*.d3dtx", "a.b.D3DTX", 0, true},
        {"*ab", "aab", 0, true},
    };
    // A null end pointer lets the pattern run to its terminator.
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text, nullptr, c.mode), c.expected)
            << "'" << c.pattern << "' vs '" << c.text << "' mode " << c.mode;
}

TEST(Wildcard, PatternEndPointerStopsThePattern)
{
    // The end pointer sits on the ';', five characters in, so only "*.lua" counts. The text must
    // still be used up, which is why "x.luaj" fails.
    const char* list = "*.lua;junk";
    EXPECT_TRUE(WildcardMatch(list, "x.lua", list + 5, 0));
    EXPECT_FALSE(WildcardMatch(list, "x.luaj", list + 5, 0));
    const char* exact = "abcdef";
    EXPECT_TRUE(WildcardMatch(exact, "abc", exact + 3, 0));
    EXPECT_TRUE(WildcardMatch(exact, "zabcz", exact + 3, 1));
}

// An exclusion wins wherever it stands, but it never includes anything: "-*.bak" alone rejects
// "a.txt" without excluding it. An empty or null list accepts every text. A lone '-' ends the list
// just as an empty pattern does, so the "-a*" after it has no effect.
TEST(Wildcard, PatternLists)
{
    struct Case
    {
        const char* text;
        const char* list;
        int mode;
        bool expected;
        // Tells a text refused by a '-' pattern from one that no pattern matched; the result is
        // false for both.
        bool excluded;
    } cases[] = {
        {"scene_a.lua", "*.lua;-scene_*", 0, false, true},
        {"scene_a.lua", "*.lua;-menu_*", 0, true, false},
        {"anything", "", 0, true, false},
        {"a.txt", "*.lua;*.txt", 0, true, false},
        {"a.txt", "*.lua", 0, false, false},
        {"a.txt", "-*.bak", 0, false, false},
        {"a.txt", "*.txt;;-a*", 0, true, false}, // the empty pattern ends the list
        {"a.txt", "*.txt;-;-a*", 0, true, false},
        {"a.txt", "-a*;*.txt", 0, false, true},
        {"menu_main", "menu", 1, true, false},
    };
    for (const auto& c : cases)
    {
        // Starts false for each row, so an earlier exclusion cannot leak into the next check.
        bool excluded = false;
        EXPECT_EQ(MatchWildcardList(c.text, c.list, c.mode, &excluded), c.expected) << c.text << " in " << c.list;
        EXPECT_EQ(excluded, c.excluded) << c.text << " in " << c.list;
    }
    EXPECT_TRUE(MatchWildcardList("x", nullptr, 0));
}

TEST(Wildcard, StringForms)
{
    // The object is the pattern and the argument is the text; the static list form below takes the
    // text first.
    const String pattern("*.LUA");
    EXPECT_TRUE(pattern.MatchesWildcard("boot.lua"));
    EXPECT_TRUE(pattern.MatchesWildcard(String("x.lua")));
    EXPECT_FALSE(pattern.MismatchesWildcard("boot.lua"));
    EXPECT_TRUE(pattern.MismatchesWildcard(String("boot.luac")));
    EXPECT_FALSE(String("ob").MatchesWildcard("Bobby")); // whole text only
    bool excluded = false;
    EXPECT_FALSE(String::MatchWildcardList(String("scene_a.lua"), String("*.lua;-scene_*"), 0, &excluded));
    EXPECT_TRUE(excluded);
}

TEST(Wildcard, PatternSets)
{
    EXPECT_TRUE(MatchesAnyPattern(StringSet{}, "whatever"));
    // "menu" accepts "the_menu_file", so set members match anywhere in the text. "boot.lua" fits
    // "*.lua" but is refused by "-boot*", and "menu" does not occur in it.
    const StringSet set{String("*.lua;-boot*"), String("menu")};
    EXPECT_TRUE(MatchesAnyPattern(set, "scene.lua"));
    EXPECT_TRUE(MatchesAnyPattern(set, "the_menu_file"));
    EXPECT_FALSE(MatchesAnyPattern(set, "boot.lua"));
    // The space after the semicolon is dropped; " def" with its space would not be found in
    // "xxdefxx".
    EXPECT_TRUE(MatchesSemicolonList("abc; def", "xxdefxx"));
    EXPECT_FALSE(MatchesSemicolonList("abc;def", "xyz"));

    // The pieces are trimmed before they enter the set: " a " and "a" become one entry, and the
    // empty piece and the lone space become one empty string.
    const StringSet split = SplitToSet(" a ;b;;a; ", ';');
    EXPECT_EQ(split, (StringSet{String(""), String("a"), String("b")}));
    // Empty text still gives one empty piece, not an empty set.
    EXPECT_EQ(SplitToSet("", ','), (StringSet{String("")}));
    StringSet target;
    AddIfNotEmpty(target, String(""));
    AddIfNotEmpty(target, String("x"));
    EXPECT_EQ(target.size(), 1u);
    EXPECT_TRUE(SetContains(target, String("x")));
}

// Quotes keep words together and are removed, and blanks just inside them are trimmed. A quote
// that never closes stays in the token, which then runs to the end of the text. An empty pair
// between words gives an empty token, while the one ending the first row gives none.
TEST(Wildcard, Tokenize)
{
    struct Case
    {
        const char* text;
        std::vector<const char*> tokens;
    } cases[] = {
        {"say \"hello there\" 'x' ''", {"say", "hello there", "x"}},
        {"a \"\" b", {"a", "", "b"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"", {}},
        {"open \"quote never closed", {"open", "\"quote never closed"}},
        {"open ' ", {"open", "'"}},
        {"\" padded \"", {"padded"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases)
    {
        std::vector<String> out;
        Tokenize(c.text, out);
        // Has to stop the test on a mismatch, because the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(out.size(), c.tokens.size()) << c.text;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::string_view(out[i]), c.tokens[i]) << c.text << " token " << i;
    }
    std::vector<String> out;
    const String commas(",");
    // With a comma as delimiter the blank before "b" is still trimmed, and the doubled comma adds
    // no empty token.
    Tokenize("a, b,,c", out, &commas);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(std::string_view(out[1]), "b");
}

TEST(Wildcard, SmallParsers)
{
    EXPECT_TRUE(IsGuidString(String("{12345678-1234-1234-1234-123456789abc}")));
    EXPECT_FALSE(IsGuidString(String("12345678-1234-1234-1234-123456789abc")));
    EXPECT_FALSE(IsGuidString(String("{12345678-1234-1234-1234_123456789abc}")));

    // The last argument of HexDecode counts output bytes, so it needs twice as many digits.
    uint8_t bytes[2] = {};
    EXPECT_TRUE(HexDecode(bytes, "0aFF", 2));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_FALSE(HexDecode(bytes, "0g", 1));
    EXPECT_FALSE(HexDecode(bytes, "0", 1)); // short input stops at its terminator
    EXPECT_FALSE(HexDecode(bytes, "0a", 2));
    EXPECT_TRUE(HexDecode(bytes, "", 0));

    EXPECT_EQ(ParseUInt64("18446744073709551615", 10), 18446744073709551615ull);
    EXPECT_EQ(ParseUInt64("ff", 16), 255u);
    EXPECT_EQ(ParseInt64("-12", 10), -12);

    // Four bytes hold three characters and the terminator. The result is the number copied, 3, not
    // the source length of 6.
    char buffer[4];
    EXPECT_EQ(CopyStringBounded(buffer, "abcdef", sizeof(buffer)), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(CopyStringBounded(buffer, "ab", sizeof(buffer)), 2u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(CopyStringBounded(buffer, "ab", 0), 0u);
}

// The prepared pattern answers exactly what the full match answers, for every pattern shape
// (literal, head and tail around one star, wildcards in the middle, '?' next to '.'), texts
// that are not terminated where the view ends included.
TEST(Wildcard, PreparedPatternAgreesWithTheFullMatch)
{
    const char* patterns[] = {"",       "*",        "**",      "*.lua",     "scene_*",   "scene_*.lua", "a*b*c",
                              "*x*",    "?",        "a?c",     "*.?ua",     "abc",       "ABC",         "*ab",
                              "a**b",   "*.d3dtx",  "b?",      "?*",        "*?",        "synth_0*_0001*.bin"};
    const char* texts[] = {"",          "a",          "abc",          "aBc",          "a.c",         "Boot.LUA",
                           "boot.lu",   ".lua",       "scene_",       "SCENE_a.lua",  "scene_a.lu",  "aXXbYYc",
                           "aXXbYY",    "aab",        "ab",           "ab.",          "a.b.D3DTX",   "xyz",
                           "synth_003_000123.bin",    "synth_012_000199.bin",         "synth_000_000100.bin"};
    for (const char* pattern : patterns)
    {
        // Built once and used for all texts, so a match must not depend on the one before.
        const WildcardPattern prepared(pattern);
        for (const char* text : texts)
        {
            EXPECT_EQ(prepared.Matches(text), WildcardMatch(pattern, text, nullptr, eWildcard_Whole))
                << "'" << pattern << "' vs '" << text << "'";
            // The same text followed by more bytes that the view leaves out.
            const std::string padded = std::string(text) + "zz.lua";
            // Reading past the view would change answers: "a" padded to "azz.lua" would fit
            // "*.lua".
            EXPECT_EQ(prepared.Matches(std::string_view(padded.data(), std::strlen(text))),
                      WildcardMatch(pattern, text, nullptr, eWildcard_Whole))
                << "'" << pattern << "' vs '" << text << "' unterminated";
        }
    }
}
