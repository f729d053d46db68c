/*
 * Drives the process-wide console and checks what its line listeners receive. The fixture creates
 * a console per test and adds a recorder to the listeners; formatted, raw and streamed text all
 * end up in the text buffer, and a newline passes the finished line on with the level and category
 * in force at that moment. Streamed characters wait in a put area first, until a flush, an
 * overflow or a direct write moves them on. The last test runs with no console and captures the
 * error stream instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ConsoleLevel.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"

namespace
{
// The text is a copy, but category keeps the pointer it was given, so that string has to outlive
// the record. The tests use literals and static arrays.
struct SeenLine
{
    std::string text;
    int32_t level;
    const char* category;
};

class LineRecorder : public FunctionBase
{
public:
    explicit LineRecorder(std::vector<SeenLine>* out) : mOut(out) {}
    // Equality is identity here, so a second recorder writing to the same vector does not count as
    // a duplicate.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        // The cast is unchecked: a recorder belongs only in a list that passes a TextBuffer::Line
        // as its value.
        auto* line = static_cast<TextBuffer::Line*>(value);
        // The text is copied now because the ring reuses its storage for later lines.
        mOut->push_back({line->GetText(), line->GetLevel(), line->GetChannel()});
    }
    std::vector<SeenLine>* mOut;
};

class Console : public ::testing::Test
{
protected:
    void SetUp() override
    {
        console = CreateConsole();
        // If this fails, gtest skips the test body but still runs TearDown.
        ASSERT_EQ(GetConsole(), console);
        // The recorder writes into a member of the fixture, so no line may be sent to it once the
        // fixture is gone. TearDown destroys the console before that.
        console->GetLineListeners().Add(new LineRecorder(&lines));
    }
    void TearDown() override
    {
        DestroyConsole();
        EXPECT_EQ(GetConsole(), nullptr);
    }
    // The unfinished line, which the listeners have not seen yet.
    std::string Current() const { return console->GetTextBuffer().GetCurrent()->GetText(); }
    ConsoleBase* console = nullptr;
    std::vector<SeenLine> lines;
};
} // namespace

TEST_F(Console, BeginLevelSetsTheNextMessagesLevelAndPrintsNothing)
{
    console->SetCategory("Resource");
    // Also clears the category set just above; its text reaches neither the listeners nor the
    // current line.
    ConsoleBeginLevel2("ignored");
    EXPECT_EQ(console->GetLevel(), 2);
    EXPECT_EQ(console->GetCategory(), nullptr);
    ConsoleBeginLevel1();
    EXPECT_EQ(console->GetLevel(), 1);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Current(), "");
}

TEST_F(Console, Defaults)
{
    EXPECT_EQ(console->GetName(), "Unnamed console");
    EXPECT_EQ(console->GetVerbosity(), 0);
    EXPECT_EQ(console->GetLevel(), 0);
    EXPECT_EQ(console->GetCategory(), nullptr);
    EXPECT_EQ(console->GetTextBuffer().GetSize(), 2048);
    // A second create returns the console that already exists.
    EXPECT_EQ(CreateConsole(), console) << "one process console";
}

TEST_F(Console, EmptyFormatWritesNothing)
{
    console->Printf("%s", "");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Current(), "");
    // The length counts the terminator, so an empty line has length 1.
    EXPECT_EQ(console->GetTextBuffer().GetCurrent()->GetLength(), 1);
}

TEST_F(Console, OnlyCompletedLinesReachTheListeners)
{
    console->Printf("a\nb");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(Current(), "b") << "b waits for its newline";
    console->WriteChar('c');
    console->WriteText("\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "bc");
}

TEST_F(Console, LineCarriesTheLevelAndCategoryOfItsEnd)
{
    static const char kCache[] = "Cache";
    console->SetLevel(2);
    console->SetCategory(kCache);
    console->Printf("loaded %d\n", 3);
    // Changed after the newline, so the line already recorded keeps level 2 and its category.
    console->SetLevel(5);
    console->SetCategory(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "loaded 3");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_STREQ(lines[0].category, "Cache");
    console->Printf("x\n");
    EXPECT_EQ(lines[1].level, 5);
    EXPECT_EQ(lines[1].category, nullptr);
    EXPECT_EQ(console->GetLevel(), 5) << "the console never resets them itself";
}

TEST_F(Console, LogFunctionsSetLevelAndCategory)
{
    const struct
    {
        int level;
        const char* category;
        const char* text;
    } rows[] = {{0, nullptr, "plain"}, {3, "ResourceLocation", "missing"}, {1, "ScriptError", "oops"}};
    for (const auto& row : rows)
    {
        // The first row has no category and goes through ConsolePrintf, which takes neither value
        // and yields level 0 and a null category.
        if (row.level == 0 && !row.category)
            ConsolePrintf("%s\n", row.text);
        else
            ConsoleLogf(row.level, row.category, "%s\n", row.text);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, row.text);
        EXPECT_EQ(lines.back().level, row.level);
        if (row.category)
            EXPECT_STREQ(lines.back().category, row.category);
        else
            EXPECT_EQ(lines.back().category, nullptr);
    }
    // "a" arrives at level 4 without a newline. ConsolePrintf then sets level 0 and ends the line,
    // so the joined "ab" carries 0.
    ConsoleLogf(4, "Cache", "a");
    ConsolePrintf("b\n");
    EXPECT_EQ(lines.back().text, "ab");
    EXPECT_EQ(lines.back().level, 0) << "the last writer's level when the line ended";
}

TEST_F(Console, LineLongerThanTheRingIsCut)
{
    // The ring's own rule holds: a line as long as the whole block keeps its first bytes.
    std::string text;
    // 3000 characters do not fit the 2048-byte buffer. The running alphabet shows which part was
    // kept, where one repeated letter would match anywhere.
    for (int i = 0; i < 3000; ++i)
        text += static_cast<char>('a' + i % 26);
    console->WriteText(text.c_str());
    EXPECT_TRUE(lines.empty());
    const std::string kept = Current();
    EXPECT_LT(kept.size(), 2048u);
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(text.substr(0, kept.size()), kept);
    // The cut line still completes on its newline and holds the same text as before it.
    console->WriteChar('\n');
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, kept);
}

// A long message keeps its own line end: its line reaches the listeners with its level and
// category, holding the message's first bytes (the ring bounds a line), and no line after it is
// lost. The format buffer holds 8191 characters; longer messages are formatted whole.
TEST_F(Console, LongMessageKeepsItsLineEndAndTheLineAfterIt)
{
    static const char kLong[] = "Long";
    static const char kShort[] = "Short";
    // With its newline, 8190 makes 8191 characters, the most the format buffer holds, and 8191
    // makes one too many. The rows on both sides check the switch to the longer path.
    const struct
    {
        size_t length; // characters of the long line, before its newline
        int level;
    } rows[] = {{2000, 1}, {8190, 2}, {8191, 3}, {8192, 4}, {12000, 5}, {33000, 2}};
    for (const auto& row : rows)
    {
        lines.clear();
        std::string text(row.length, 'b');
        // Marks the start of the message, so a line that kept its tail instead would fail the
        // prefix check.
        text.replace(0, 5, "long ");
        ConsoleLogf(row.level, kLong, "%s\n", text.c_str());
        ConsoleLogf(0, kShort, "short after %zu\n", row.length);
        ASSERT_EQ(lines.size(), 2u) << row.length;
        EXPECT_EQ(text.substr(0, lines[0].text.size()), lines[0].text) << row.length;
        // Each row is at least 2000 characters long, so at least 2000 must survive the cut.
        EXPECT_GE(lines[0].text.size(), std::min<size_t>(row.length, 2000)) << row.length;
        EXPECT_EQ(lines[0].level, row.level) << row.length;
        EXPECT_STREQ(lines[0].category, kLong) << row.length;
        EXPECT_EQ(lines[1].text, "short after " + std::to_string(row.length));
        EXPECT_EQ(lines[1].level, 0) << row.length;
        EXPECT_STREQ(lines[1].category, kShort) << row.length;
    }

    // Lines after the 8191st character of one message are written too.
    lines.clear();
    console->Printf("%s\nsecond\nthird", std::string(9000, 'x').c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "second");
    EXPECT_EQ(Current(), "third");
}

TEST_F(Console, StreamingGoesThroughThePutArea)
{
    *console << "value " << 42 << ' ' << 1.5 << '\n';
    EXPECT_TRUE(lines.empty()) << "held in the put area until flushed";
    // A '\n' put into the stream does not flush by itself.
    console->flush();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "value 42 1.5");

    String s("hidden");
    *console << s << "shown" << s << std::endl;
    // std::endl writes the newline and flushes, so this line arrives without a call to flush().
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "shown") << "a String adds nothing";

    // Streamed text keeps its place before direct writes.
    *console << "first ";
    // Printf has to empty the put area before it writes; otherwise "second" would land ahead of
    // "first ".
    console->Printf("second\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "first second");
}

TEST_F(Console, FullPutAreaPassesOn)
{
    // Ten characters more than the put area holds, which forces an overflow.
    std::string chunk(ConsoleBase::kPutAreaSize + 10, 'q');
    *console << chunk;
    // The put area overflowed once: its characters reached the text buffer without a flush.
    EXPECT_FALSE(Current().empty());
    EXPECT_TRUE(lines.empty());
}

TEST(ConsoleLife, WithoutAConsoleMessagesAreNotLost)
{
    // Makes the starting state certain whichever tests ran before; calling it with no console
    // present is allowed.
    DestroyConsole();
    EXPECT_EQ(GetConsole(), nullptr);
    testing::internal::CaptureStderr();
    ConsolePrintf("goes to the error stream %d\n", 1); // must not crash
    ConsoleLogf(2, "Thread", "also %s\n", "there");
    ConsoleLogf(1, "Long", "%s\n", std::string(12000, 'z').c_str());
    ConsolePrintf("after the long one\n");
    const std::string out = testing::internal::GetCapturedStderr();
    // Without a console each message gets a prefix of its level and, if it has one, its category.
    // The 12000 characters come out whole, since no ring cuts them here.
    EXPECT_EQ(out, "[0] goes to the error stream 1\n[2 Thread] also there\n[1 Long] " + std::string(12000, 'z') +
                       "\n[0] after the long one\n");
}
