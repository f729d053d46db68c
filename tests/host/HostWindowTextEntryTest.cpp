/*
 * Exercises a line of typed text at two levels: through the headless backend, where keys and text
 * are fed to a window and the queue is drained, and directly on the entry box, with tables of
 * messages. The backend tests share one shown window, and they drain after feeding keys and before
 * reading the text, status or result. The tables pin how editing and UTF-8 decoding treat
 * malformed input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostWindowTestSupport.h"
#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/TextEntryBox.h"
#include "Host/window/VirtualKeys.h"

using namespace Host;
using namespace hostwindowtest;

namespace
{

class TextEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WindowCreateParams params;
        params.mWindowRect = WindowRect{0, 0, 640, 480};
        mWindow = mBackend.CreateWindow(params);
        mBackend.ShowWindow(mWindow, SW_SHOW);
        // Throws away what creating and showing the window posted. The first typing test demands
        // that each message it drains is WM_NULL, so leftovers would fail it.
        Drain(mBackend);
    }

    void Type(const std::string& utf8)
    {
        mBackend.FeedText(mWindow, utf8);
    }

    void Press(uint32_t vk)
    {
        mBackend.FeedKey(mWindow, vk, true);
        mBackend.FeedKey(mWindow, vk, false);
    }

    HeadlessWindowBackend mBackend;
    WindowId mWindow = 0;
};

} // namespace

TEST_F(TextEntry, CancelledWithEmptyResultBeforeAnyBox)
{
    EXPECT_EQ(mBackend.GetTextEntryStatus(), TextEntryStatus::eCancelled);
    EXPECT_EQ(mBackend.GetTextEntryResult(), "");
}

TEST_F(TextEntry, TypedUtf8TextIsConfirmedWithEnterAndNoKeyReachesTheWindow)
{
    ASSERT_TRUE(mBackend.OpenTextEntry(mWindow, "Jos\xC3\xA9", "Name?"));
    EXPECT_EQ(mBackend.GetTextEntryStatus(), TextEntryStatus::eOpen);
    EXPECT_EQ(mBackend.GetTextEntryEditText(), "Jos\xC3\xA9");

    Press(VK_BACK);           // removes the whole é, not one of its bytes
    Type("e \xE6\x97\xA5");   // "e 日"
    Type("\xF0\x9F\x98\x80"); // a character outside the basic plane, as a surrogate pair
    std::vector<WindowMessage> during = Drain(mBackend);
    // With an empty list the loop below would pass without checking anything. Messages the box
    // takes still come out of the queue, as WM_NULL.
    ASSERT_FALSE(during.empty());
    for (const WindowMessage& m : during)
        EXPECT_EQ(m.mMessage, WM_NULL) << "a keyboard message reached the window";
    EXPECT_EQ(mBackend.GetTextEntryEditText(), "Jose \xE6\x97\xA5\xF0\x9F\x98\x80");

    Press(VK_RETURN);
    // Drops what the press and release of Enter left behind, so that the next drain holds the 'A'
    // press alone and its size can be compared with 1.
    Drain(mBackend);
    EXPECT_EQ(mBackend.GetTextEntryStatus(), TextEntryStatus::eConfirmed);
    EXPECT_EQ(mBackend.GetTextEntryResult(), "Jose \xE6\x97\xA5\xF0\x9F\x98\x80");

    // Closed: keys reach the window again.
    mBackend.FeedKey(mWindow, 'A', true);
    std::vector<WindowMessage> after = Drain(mBackend);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].mMessage, WM_KEYDOWN);
}

TEST_F(TextEntry, EscapeCancelsAndKeepsTheLastConfirmedText)
{
    mBackend.OpenTextEntry(mWindow, "first", "");
    Press(VK_RETURN);
    Drain(mBackend);
    ASSERT_EQ(mBackend.GetTextEntryResult(), "first");

    mBackend.OpenTextEntry(mWindow, "second", "");
    // The line is now "second!", and neither it nor "second" may replace the stored result when
    // Escape closes the box.
    Type("!");
    Press(VK_ESCAPE);
    Drain(mBackend);
    EXPECT_EQ(mBackend.GetTextEntryStatus(), TextEntryStatus::eCancelled);
    EXPECT_EQ(mBackend.GetTextEntryResult(), "first");
}

TEST_F(TextEntry, ClosingTheOwnerCancelsAndAnUnknownOwnerIsRefused)
{
    // The fixture creates a single window, so this id belongs to none.
    EXPECT_FALSE(mBackend.OpenTextEntry(mWindow + 7, "", ""));
    mBackend.OpenTextEntry(mWindow, "x", "");
    mBackend.DestroyWindow(mWindow);
    EXPECT_EQ(mBackend.GetTextEntryStatus(), TextEntryStatus::eCancelled);
}

TEST(HostWindowTextEntryBox, EditingTable)
{
    struct Row
    {
        const char* initial;
        std::vector<std::pair<uint32_t, uint32_t>> messages; // message, wParam
        const char* expected;
    };
    // The third backspace on "ab" meets an empty line and must do nothing. Control characters
    // insert nothing, and 0x1B arriving as a character does not close the box; the IsOpen check
    // below covers that.
    const Row rows[] = {
        {"", {{WM_CHAR, 'h'}, {WM_CHAR, 'i'}}, "hi"},
        {"ab", {{WM_CHAR, 0x08}, {WM_CHAR, 0x08}, {WM_CHAR, 0x08}}, ""},
        {"", {{WM_CHAR, 0x01}, {WM_CHAR, 0x7F}, {WM_CHAR, 0x1B}, {WM_CHAR, 'z'}}, "z"},
        // A lone low surrogate and a high surrogate without its pair insert nothing.
        {"", {{WM_CHAR, 0xDC00}, {WM_CHAR, 0xD83D}, {WM_CHAR, 'q'}}, "q"},
        {"", {{WM_UNICHAR, 0x1F600}, {WM_UNICHAR, 0xFFFF}}, "\xF0\x9F\x98\x80"},
        {"", {{WM_UNICHAR, 0x110000}}, "\xEF\xBF\xBD"},
        // Malformed initial text is shown with replacement characters.
        {"a\xC3", {}, "a\xEF\xBF\xBD"},
        {"\xE0\x80\x80", {}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", {{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}, {WM_SYSKEYDOWN, VK_MENU}}, ""},
    };
    int index = 0;
    for (const Row& row : rows)
    {
        TextEntryBox box;
        box.Open(1, row.initial, "");
        // True means the message was taken, not that the text changed: the key-down row leaves the
        // line empty and still expects true.
        for (const auto& [message, wParam] : row.messages)
            EXPECT_TRUE(box.HandleKeyMessage(message, wParam, 0)) << "row " << index;
        EXPECT_EQ(box.GetEditText(), row.expected) << "row " << index;
        EXPECT_TRUE(box.IsOpen()) << "row " << index;
        ++index;
    }
}

TEST(HostWindowTextEntryBox, LineLengthIsBoundedAndOtherMessagesAreNotTaken)
{
    TextEntryBox box;
    // The text is plain ASCII, so the byte size compared below equals the number of characters.
    box.Open(1, std::string(TextEntryBox::kMaxCharacters + 10, 'x'), "");
    EXPECT_EQ(box.GetEditText().size(), TextEntryBox::kMaxCharacters);
    box.HandleKeyMessage(WM_CHAR, 'y', 0);
    EXPECT_EQ(box.GetEditText().back(), 'x');
    EXPECT_FALSE(box.HandleKeyMessage(WM_MOUSEMOVE, 0, 0));
    box.Cancel();
    EXPECT_FALSE(box.HandleKeyMessage(WM_CHAR, 'y', 0));
}

TEST(HostWindowTextEntryBox, Utf8DecodingTable)
{
    struct Row
    {
        std::string text;
        std::vector<uint32_t> expected;
    };
    // A sequence cut short gives one replacement, while bytes that can't begin or continue a valid
    // sequence give one each: E2 82 yields one, E0 80 80 three. The literal "\xE2" "A" is split
    // because A would otherwise be read as another hex digit, and the zero byte needs an explicit
    // length to be kept.
    const Row rows[] = {
        {"A", {0x41}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},             // overlong lead byte
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}}, // encoded surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}}, // above U+10FFFF
        {"\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}}, // overlong three-byte form
        {"\xE2\x82", {0xFFFD}},                     // cut short
        {"\xE2" "A", {0xFFFD, 0x41}},               // broken by a plain byte that survives
        {std::string("\x00", 1), {0}},
    };
    for (const Row& row : rows)
    {
        std::vector<uint32_t> got;
        ForEachUtf8CodePoint(row.text, [&](uint32_t cp) { got.push_back(cp); });
        EXPECT_EQ(got, row.expected) << "bytes " << row.text.size();
        // Counting is checked on re-encoded text, so it sees well-formed input only: FFFD and 41
        // become four bytes and must count as two.
        std::string encoded;
        for (uint32_t cp : row.expected)
            AppendUtf8(encoded, cp);
        EXPECT_EQ(CountUtf8CodePoints(encoded), row.expected.size());
    }
}
