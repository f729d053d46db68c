/*
 * Passes strings through ConsoleSafeText and compares the results. Printable ASCII other than the
 * backslash and well-formed UTF-8 stay as they are; the other bytes tested become \x and two
 * lowercase hex digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/ConsoleText.h"

TEST(ConsoleText, EscapesWhatCouldBreakALineOrDriveATerminal)
{
    using namespace std::string_view_literals;
    // Inputs are string views so that an embedded NUL counts: "nul\0in" has six bytes, while a C
    // string would end after three. The backslash is escaped too, so a literal \x0a in the input
    // cannot pass for an escaped newline.
    const struct
    {
        std::string_view input;
        const char* expected;
    } cases[] = {
        {"hero_1 (left)"sv, "hero_1 (left)"},
        {""sv, ""},
        {"line\nbreak\r"sv, "line\\x0abreak\\x0d"},
        {"nul\0in"sv, "nul\\x00in"},
        {"\x1b[2Jcleared"sv, "\\x1b[2Jcleared"},
        {"tab\tdel\x7f"sv, "tab\\x09del\\x7f"},
        {"back\\slash"sv, "back\\x5cslash"},
        // Well-formed UTF-8 stays; C1 controls, stray, cut, overlong and surrogate bytes do not.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"sv, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"},
        {"\xc2\x9b"sv, "\\xc2\\x9b"},
        {"\xff\xfe"sv, "\\xff\\xfe"},
        {"\xe2\x82"sv, "\\xe2\\x82"},
        {"\xc0\xaf"sv, "\\xc0\\xaf"},
        {"\xed\xa0\x80"sv, "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80"sv, "\\xf4\\x90\\x80\\x80"},
        {"\x80x"sv, "\\x80x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(ConsoleSafeText(c.input).ToStd()), c.expected) << "input: " << std::string(c.input);
}
