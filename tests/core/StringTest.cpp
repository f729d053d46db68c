/*
 * Pins down the text operations of String and its free helper functions, mostly through tables of
 * inputs and expected results. Each table row carries a name or its input, which is printed on
 * failure, so a new edge case needs only another row. In-place edits run on a fresh String per
 * row, whereas queries and path functions leave their text unchanged. The later tests cover
 * construction from numbers, formatting, splitting and delimited ranges, where the results for
 * missing, empty or out-of-range input matter as much as the normal ones.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "core/String.h"

// Fifteen characters and a hundred stand for the two storage forms; joining them must give 115
// whichever form each side used.
TEST(String, KeepsShortTextInlineAndLongTextInBuffer)
{
    String shortText("fifteen chars!!");
    EXPECT_EQ(shortText.size(), 15u);
    String longText(100, 'x');
    EXPECT_EQ(longText.size(), 100u);
    EXPECT_EQ(String(longText + shortText).size(), 115u);
}

// One row of the edit table: the edit receives a String built from input and must turn it into
// expected.
struct EditCase
{
    const char* name;
    const char* input;
    std::function<void(String&)> edit;
    const char* expected;
};

// ReplaceWord needs a word end after the match and skips whole runs, so in \"idid id\" only the
// last id changes. Extra characters count as part of a word: with \"-\" the first a in \"a-b a\"
// stays. When the searched text itself ends in a non-word character the end test is dropped, so
// \"x.\" matches inside \"x.y\".
TEST(String, EditsInPlace)
{
    // StripBraces also joins the spaces around a removed part into one, except after a full stop,
    // where both stay; an unclosed brace changes nothing. StripQualifiers keeps what follows the
    // last colon or bar, whichever comes later. ReplaceAll must continue behind the inserted text,
    // since replacing a with aa would otherwise never end, and an empty search text has to leave
    // the string alone.
    const EditCase cases[] = {
        {"StripBraces", "Hello {x} World", [](String& s) { s.StripBraces(); }, "Hello World"},
        {"StripBraces after full stop", "End. {x} Next", [](String& s) { s.StripBraces(); }, "End.  Next"},
        {"StripBraces many spaces", "a   {x}   b", [](String& s) { s.StripBraces(); }, "a b"},
        {"StripBraces unclosed", "a {x b", [](String& s) { s.StripBraces(); }, "a {x b"},
        {"StripBraces at start", "{x} b", [](String& s) { s.StripBraces(); }, "b"},
        {"StripBraces repeated", "{a}x{b}y{c}", [](String& s) { s.StripBraces(); }, "xy"},
        {"StripBrackets", " [tag] Hi [b]there ", [](String& s) { s.StripBrackets(); }, "Hi there"},
        {"StripMarkup brackets then braces", "[a] x {b} y", [](String& s) { s.StripMarkup(); }, "x y"},
        {"StripMarkup nested kinds", "{[x]} y", [](String& s) { s.StripMarkup(); }, "y"},
        {"Trim", " \t\r\nab c\n\t ", [](String& s) { s.Trim(); }, "ab c"},
        {"Trim all blank", " \t ", [](String& s) { s.Trim(); }, ""},
        {"TrimTrailingNewlines", "a\n\r\n", [](String& s) { s.TrimTrailingNewlines(); }, "a"},
        {"RemoveSpaces", " a b  c ", [](String& s) { s.RemoveSpaces(); }, "abc"},
        {"RemoveChars", "a-b_c-d", [](String& s) { s.RemoveChars("-_"); }, "abcd"},
        {"RemoveInvalidFileNameChars", "a: <b>*?", [](String& s) { s.RemoveInvalidFileNameChars(); }, "ab"},
        {"RemoveInvalidFileNameChars quotes", "\"x\"", [](String& s) { s.RemoveInvalidFileNameChars(); }, "x"},
        {"StripQualifiers", "a:b:c|d", [](String& s) { s.StripQualifiers(); }, "d"},
        {"StripQualifiers bar before colon", "x|y:z", [](String& s) { s.StripQualifiers(); }, "z"},
        {"StripQualifiers none", "plain", [](String& s) { s.StripQualifiers(); }, "plain"},
        {"ReplaceAll growing", "aaa", [](String& s) { s.ReplaceAll("a", "aa"); }, "aaaaaa"},
        {"ReplaceAll equal texts", "aaa", [](String& s) { s.ReplaceAll("a", "a"); }, "aaa"},
        {"ReplaceAll empty search", "abc", [](String& s) { s.ReplaceAll("", "x"); }, "abc"},
        {"ReplaceAll shrinking", "a--b--c", [](String& s) { s.ReplaceAll("--", "-"); }, "a-b-c"},
        {"ReplaceWord", "id idle id", [](String& s) { s.ReplaceWord("id", "X"); }, "X idle X"},
        {"ReplaceWord inside run", "idid id", [](String& s) { s.ReplaceWord("id", "X"); }, "idid X"},
        {"ReplaceWord extra chars", "a-b a", [](String& s) { s.ReplaceWord("a", "Z", "-"); }, "a-b Z"},
        {"ReplaceWord non-word end", "x.y x.", [](String& s) { s.ReplaceWord("x.", "Q"); }, "Qy Q"},
        {"EscapeBackslashes", "a\\b\\", [](String& s) { s.EscapeBackslashes(); }, "a\\\\b\\\\"},
        {"EscapeQuotes", "say \"hi\"", [](String& s) { s.EscapeQuotes(); }, "say \\\"hi\\\""},
        {"EncodeSpaces", "a b  c", [](String& s) { s.EncodeSpaces(); }, "a%20b%20%20c"},
        {"RemoveExtension", "a.b.c", [](String& s) { s.RemoveExtension(); }, "a.b"},
        {"RemoveExtension none", "abc", [](String& s) { s.RemoveExtension(); }, "abc"},
        {"TruncateAtSecondDot", "a.b.c.d", [](String& s) { s.TruncateAtSecondDot(); }, "a.b"},
        {"TruncateAtSecondDot one dot", "a.b", [](String& s) { s.TruncateAtSecondDot(); }, "a.b"},
        {"SetExtension add", "name", [](String& s) { s.SetExtension(".dds"); }, "name.dds"},
        {"SetExtension replace", "name.tga", [](String& s) { s.SetExtension("dds"); }, "name.dds"},
        {"SetExtension trailing dot", "name.", [](String& s) { s.SetExtension("x"); }, "name.x"},
        {"ToLower ascii only", "AbC\xC4Z", [](String& s) { s.ToLower(); }, "abc\xC4z"},
    };
    for (const EditCase& c : cases)
    {
        // Every row gets its own copy, so no edit sees the result of another.
        String s(c.input);
        c.edit(s);
        EXPECT_EQ(std::string_view(s), std::string_view(c.expected)) << c.name;
    }
}

// The result is computed while the table is being built; the loop only compares it and prints the
// name.
struct TestCase
{
    const char* name;
    bool actual;
    bool expected;
};

TEST(String, ComparisonsAndTests)
{
    // The first id here is the start of idle and fails the word-end test, so the search has to go
    // on to the one at index 5.
    const String idle("idle id");
    // ContainsWord checks only the right side, which is why \"xid\" contains id. Case is folded
    // for ASCII letters alone, so the bytes C4 and E4 stay different. EndsWith with an empty text
    // is true for \"a\" but false for an empty string.
    const TestCase cases[] = {
        {"ContainsWord second occurrence", idle.ContainsWord("id"), true},
        {"ContainsWord only inside word", String("idle").ContainsWord("id"), false},
        {"ContainsWord non-word end", String("x.y").ContainsWord("x."), true},
        {"ContainsWord left side not checked", String("xid").ContainsWord("id"), true},
        {"ContainsWord extra chars", String("a-").ContainsWord("a", "-"), false},
        {"EqualsNoCase", String("HeLLo").EqualsNoCase("hello"), true},
        {"EqualsNoCase length", String("Hello").EqualsNoCase("hell"), false},
        {"EqualsNoCase high bytes exact", String("\xC4").EqualsNoCase("\xE4"), false},
        {"StringsEqualNoCase", StringsEqualNoCase("ABC", "abc"), true},
        {"StartsWith", String("abc").StartsWith("ab"), true},
        {"StartsWith empty", String("abc").StartsWith(""), true},
        {"StartsWith longer", String("ab").StartsWith("abc"), false},
        {"StartsWithNoCase", String("ABc").StartsWithNoCase("ab"), true},
        {"EndsWith", String("file.lua").EndsWith(".lua"), true},
        {"EndsWith on empty", String("").EndsWith(""), false},
        {"EndsWith empty other", String("a").EndsWith(""), true},
        {"EndsWith mismatch", String("file.luac").EndsWith(".lua"), false},
        {"EndsWithNoCase", String("FILE.LUA").EndsWithNoCase(".lua"), true},
        {"EndsWithNoCase shorter", String("a").EndsWithNoCase("ba"), false},
        {"Contains", String("abcdef").Contains("cde"), true},
        {"ContainsNoCase", String("abcdef").ContainsNoCase("CdE"), true},
        {"ContainsNoCase missing", String("abcdef").ContainsNoCase("xyz"), false},
        {"StringContainsNoCase", StringContainsNoCase("Hello World", "WORLD"), true},
        {"HasPathSeparator slash", String("a/b").HasPathSeparator(), true},
        {"HasPathSeparator backslash", String("a\\b").HasPathSeparator(), true},
        {"HasPathSeparator none", String("ab").HasPathSeparator(), false},
    };
    for (const TestCase& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;

    // Any run of spaces, tabs or newlines separates words, and blanks at either end add none.
    EXPECT_EQ(String("  one two\tthree\n ").CountWords(), 3);
    EXPECT_EQ(String("").CountWords(), 0);
    // The temporary String lives until the end of the full expression, so the character is read
    // while its text still exists.
    EXPECT_EQ(*String("abc").CharAt(1), 'b');
}

TEST(String, PathParts)
{
    // An exclamation mark ends the directory for FileName but not for DirectoryPart: \"a/b\\c!d\"
    // gives d and \"a/b\\\". Both kinds of slash count as separators, and the directory keeps its
    // last one.
    struct Case
    {
        const char* input;
        const char* fileName;
        const char* directory;
        const char* extension;
        // A trailing separator is skipped before going up: \"dir/sub/\" has the directory part
        // \"dir/sub/\" but the parent \"dir/\".
        const char* parentDirectory;
        // Without any separator the text itself is returned, so \"file\" gives file and not an
        // empty name.
        const char* parentFolder;
    } cases[] = {
        {"a/b\\c!d", "d", "a/b\\", "", "a/b\\", "b"},
        {"file", "file", "", "", "", "file"},
        {"a/b/c", "c", "a/b/", "", "a/b/", "b"},
        {"c", "c", "", "", "", "c"},
        {"dir/sub/", "", "dir/sub/", "", "dir/", "sub"},
        {"x/y.tar.gz", "y.tar.gz", "x/", "gz", "x/", "x"},
    };
    for (const Case& c : cases)
    {
        const String s(c.input);
        EXPECT_EQ(std::string_view(s.FileName()), c.fileName) << c.input;
        EXPECT_EQ(std::string_view(s.DirectoryPart()), c.directory) << c.input;
        EXPECT_EQ(std::string_view(s.Extension()), c.extension) << c.input;
        EXPECT_EQ(std::string_view(s.ParentDirectory()), c.parentDirectory) << c.input;
        EXPECT_EQ(std::string_view(s.ParentFolderName()), c.parentFolder) << c.input;
    }
    EXPECT_EQ(std::string_view(String("a/b/name.tga").FileNameWithoutExtension()), "name");
}

TEST(String, NewStrings)
{
    const String s("hello");
    // The arguments are a start and a count, so 1 and 3 select the characters at 1 to 3. A start
    // equal to the length is still in range and gives an empty text.
    EXPECT_EQ(std::string_view(s.Substring(1, 3)), "ell");
    EXPECT_EQ(std::string_view(s.Substring(2)), "llo");
    EXPECT_EQ(std::string_view(s.Substring(5)), "");
    EXPECT_EQ(std::string_view(s.Substring(99)), ""); // out of range: empty, no throw
    // Dropping as many characters as there are, or more, gives an empty text; the count must not
    // wrap below zero.
    EXPECT_EQ(std::string_view(s.DropLast(2)), "hel");
    EXPECT_EQ(std::string_view(s.DropLast(5)), "");
    EXPECT_EQ(std::string_view(s.DropLast(6)), "");
    const char* text = "abcdef";
    // The end pointer is exclusive: text + 1 to text + 4 covers b, c and d.
    EXPECT_EQ(std::string_view(String(text + 1, text + 4)), "bcd");
    EXPECT_EQ(std::string_view(String(text, text)), "");
    EXPECT_EQ(std::string_view(String::JoinWithColon("a", "b")), "a:b");
    // The length is passed separately because the data begins with a zero byte, which would end a
    // C string. Each byte becomes two lowercase digits.
    EXPECT_EQ(std::string_view(HexString("\x00\x0A\xFF", 3)), "000aff");
    EXPECT_EQ(std::string_view(HexString(nullptr, 0)), "");
}

TEST(String, NumberTexts)
{
    EXPECT_EQ(std::string_view(String(-42)), "-42");
    // INT_MIN has no positive counterpart in int, so the conversion cannot simply negate it and
    // print the digits.
    EXPECT_EQ(std::string_view(String(INT_MIN)), "-2147483648");
    EXPECT_EQ(std::string_view(String(4000000000u)), "4000000000");
    // The casts select the 64-bit constructors, and the value is the largest that uint64_t can
    // hold.
    EXPECT_EQ(std::string_view(String(uint64_t(18446744073709551615ull))), "18446744073709551615");
    EXPECT_EQ(std::string_view(String(int64_t(-9000000000ll))), "-9000000000");
    EXPECT_EQ(std::string_view(String(0xDEADBEEFull, 16)), "deadbeef");
    EXPECT_EQ(std::string_view(String(5ull, 2)), "101");
    EXPECT_EQ(std::string_view(String(0ull, 10)), "0");
    // Digits run from 0 to 9 and then a to z, so 35 is the highest single digit and 36 the largest
    // usable radix; 37 gives an empty text.
    EXPECT_EQ(std::string_view(String(35ull, 36)), "z");
    EXPECT_EQ(std::string_view(String(35ull, 37)), "");
    // Floats are written with six decimals.
    EXPECT_EQ(std::string_view(String(0.5f)), "0.500000");
    EXPECT_EQ(std::string_view(String(-1.25f)), "-1.250000");
    // The count-and-fill constructor still wins over the radix form.
    EXPECT_EQ(std::string_view(String(3, 'x')), "xxx");
}

TEST(String, FormatNeverTruncates)
{
    EXPECT_EQ(std::string_view(String::Format("%d-%s", 7, "x")), "7-x");
    const std::string big(5000, 'q');
    const String formatted = String::Format("<%s>", big.c_str());
    // 5000 letters plus the two angle brackets; checking both ends shows that neither was cut off.
    ASSERT_EQ(formatted.size(), 5002u);
    EXPECT_EQ(formatted.front(), '<');
    EXPECT_EQ(formatted.back(), '>');
    EXPECT_EQ(String::Format("%s", "").size(), 0u);
}

TEST(String, SplitAtColon)
{
    // The split happens at the first colon, so \"a:b:c\" gives a and \"b:c\", with blanks trimmed
    // from both sides. The result is false when the colon is missing, first or last, yet any part
    // that was found is still stored. \"a: \" counts as true because a blank follows the colon,
    // although trimming then leaves the value empty.
    struct Case
    {
        const char* text;
        bool result;
        const char* key;
        const char* value;
    } cases[] = {
        {"key:", false, "key", ""},
        {":value", false, "", "value"},
        {" a : b ", true, "a", "b"},
        {"novalue", false, "", ""},
        {"a:b:c", true, "a", "b:c"},
        {"a: ", true, "a", ""},
    };
    for (const Case& c : cases)
    {
        // The old contents show that both outputs are overwritten even when the call returns
        // false.
        String key("old"), value("old");
        EXPECT_EQ(String::SplitAtColon(c.text, key, value), c.result) << c.text;
        EXPECT_EQ(std::string_view(key), c.key) << c.text;
        EXPECT_EQ(std::string_view(value), c.value) << c.text;
    }
}

TEST(String, DelimitedRanges)
{
    std::vector<Range> ranges;
    // Delimiters match without regard to case. The range includes both of them and its end is
    // inclusive: the opening bracket is at 1 and the last character at 8.
    FindDelimitedRanges("x<B>y</b>", ranges, "<b>", "</B>");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].start, 1);
    EXPECT_EQ(ranges[0].end, 8);

    // The vector is reused on purpose: earlier results must be cleared. The last opening bracket
    // has no partner and adds no range.
    FindDelimitedRanges("[a] [bc] [unclosed", ranges, "[", "]");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (Range{0, 2}));
    EXPECT_EQ(ranges[1], (Range{4, 7}));

    // A null delimiter finds nothing but still empties the output.
    FindDelimitedRanges("abc", ranges, nullptr, "]");
    EXPECT_TRUE(ranges.empty());

    // The stale entry must disappear. The extracted texts exclude their delimiters, and \"[]\"
    // still contributes an empty one.
    std::vector<String> strings{String("stale")};
    String::ExtractDelimited("say [one] and [two][]", strings, "[", "]");
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(std::string_view(strings[0]), "one");
    EXPECT_EQ(std::string_view(strings[1]), "two");
    EXPECT_EQ(std::string_view(strings[2]), "");

    EXPECT_EQ(std::string_view(String::RemoveDelimited("a[x]b[y]c", "[", "]")), "abc");
    // With a null delimiter there is nothing to remove, so the text comes back unchanged.
    EXPECT_EQ(std::string_view(String::RemoveDelimited("a[x]b", nullptr, "]")), "a[x]b");
    // Both ends are inclusive and refer to the original text: 1 to 2 and 5 to 6 remove four
    // digits, and the first removal must not shift the second.
    EXPECT_EQ(std::string_view(String::RemoveRanges("0123456789", {{1, 2}, {5, 6}})), "034789");
    // Spans that fall outside the text are ignored.
    EXPECT_EQ(std::string_view(String::RemoveRanges("abc", {{1, 50}, {-3, 0}})), "abc");
    // The spaces left beside both removed parts go as well, so only the letter remains.
    EXPECT_EQ(std::string_view(StripTextMarkup(String("[a] b {c}"))), "b");
}
