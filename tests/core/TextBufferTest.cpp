#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextBuffer.h"

namespace {

constexpr size_t H = TextBuffer::kHeaderSize;

// The lines from the oldest survivor to the newest, walking the next links.
std::vector<std::string> Lines(const TextBuffer& buffer)
{
    std::vector<std::string> out;
    const TextBuffer::Line* cur = buffer.GetCurrent();
    const TextBuffer::Line* line = cur->GetNext() ? cur->GetNext() : buffer.GetFirst();
    for (int guard = 0; guard < 10000; ++guard)
    {
        if (!(line->GetFlags() & TextBuffer::Line::kFlagStale))
            out.emplace_back(line->GetText());
        if (line == cur)
            break;
        line = line->GetNext() ? line->GetNext() : buffer.GetFirst();
    }
    return out;
}

} // namespace

TEST(TextBuffer, FreshBufferHasOneEmptyLine)
{
    TextBuffer buffer(2048);
    const TextBuffer::Line* line = buffer.GetCurrent();
    EXPECT_EQ(line, buffer.GetFirst());
    EXPECT_EQ(line->GetLength(), 1);
    EXPECT_EQ(line->GetFlags(), 0u);
    EXPECT_EQ(line->GetNext(), nullptr);
    EXPECT_STREQ(line->GetText(), "");
}

TEST(TextBuffer, LinesFollowEachOther)
{
    TextBuffer buffer(2048);
    buffer.PutString("ab\ncd");
    const TextBuffer::Line* first = buffer.GetFirst();
    const TextBuffer::Line* second = buffer.GetCurrent();
    EXPECT_STREQ(first->GetText(), "ab");
    EXPECT_EQ(first->GetLength(), 3);
    EXPECT_STREQ(second->GetText(), "cd");
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(second) - reinterpret_cast<const unsigned char*>(first),
              static_cast<ptrdiff_t>(H + 3));
    EXPECT_EQ(first->GetNext(), second);
    EXPECT_EQ(second->GetNext(), nullptr);

    TextBuffer::Line* current = buffer.GetCurrent();
    current->SetLevel(3);
    current->SetChannel("Cache");
    EXPECT_EQ(current->GetLevel(), 3);
    EXPECT_STREQ(current->GetChannel(), "Cache");

    buffer.Reset();
    EXPECT_EQ(buffer.GetCurrent(), buffer.GetFirst());
    EXPECT_EQ(buffer.GetCurrent()->GetLength(), 1);
    EXPECT_EQ(buffer.GetCurrent()->GetNext(), nullptr);
}

TEST(TextBuffer, KeepsOnlyTheNewestLines)
{
    TextBuffer buffer(512);
    std::vector<std::string> written;
    for (int i = 0; i < 200; ++i)
    {
        std::string line = "line " + std::to_string(i);
        written.push_back(line);
        buffer.PutString(line.c_str());
        buffer.PutChar('\n');
    }
    buffer.PutString("tail");
    const std::vector<std::string> kept = Lines(buffer);
    ASSERT_GE(kept.size(), 3u);
    EXPECT_EQ(kept.back(), "tail");
    // The kept lines are the newest ones, in order, ending with the last written.
    const size_t n = kept.size() - 1;
    ASSERT_LE(n, written.size());
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(kept[i], written[written.size() - n + i]) << i;
    // The newest line's next names the oldest survivor.
    ASSERT_NE(buffer.GetCurrent()->GetNext(), nullptr);
    EXPECT_EQ(std::string(buffer.GetCurrent()->GetNext()->GetText()), kept.front());
    // Every line lies inside the block.
    for (const TextBuffer::Line* line = buffer.GetFirst(); line; line = line->GetNext())
    {
        const auto* p = reinterpret_cast<const unsigned char*>(line);
        ASSERT_GE(p, buffer.GetStart());
        ASSERT_LE(p + H + line->GetLength(), buffer.GetEnd());
        if (line == buffer.GetCurrent())
            break;
    }
}

TEST(TextBuffer, OverlongLineKeepsItsFirstBytes)
{
    TextBuffer buffer(128);
    const std::string longText(1000, 'x');
    buffer.PutString(longText.c_str());
    const TextBuffer::Line* line = buffer.GetCurrent();
    EXPECT_EQ(line, buffer.GetFirst());
    EXPECT_EQ(static_cast<size_t>(line->GetLength()), 128 - H);
    EXPECT_EQ(std::string(line->GetText()), std::string(128 - H - 1, 'x'));
}

TEST(TextBuffer, LineRunningIntoTheEndMovesToTheStart)
{
    TextBuffer buffer(512);
    buffer.PutString((std::string(300, 'a') + "\n").c_str());
    const TextBuffer::Line* moving = buffer.GetCurrent();
    const std::string text(200, 'm');
    buffer.PutString(text.c_str());
    // The line did not fit behind the first one: it continues at the start, and the old copy
    // left near the end is marked stale.
    EXPECT_EQ(buffer.GetCurrent(), buffer.GetFirst());
    EXPECT_EQ(std::string(buffer.GetCurrent()->GetText()), text);
    EXPECT_NE(moving->GetFlags() & TextBuffer::Line::kFlagStale, 0u);
    EXPECT_EQ(buffer.GetCurrent()->GetFlags() & TextBuffer::Line::kFlagStale, 0u);
    EXPECT_EQ(std::string(moving->GetText()), std::string(moving->GetLength() - 1, 'm'));
    buffer.PutString("\nnext");
    EXPECT_STREQ(buffer.GetCurrent()->GetText(), "next");
}

// A line longer than the gap it leaves behind lands partly on its own old bytes while it
// moves; a varied text shows any byte read after being overwritten.
TEST(TextBuffer, MovingLineOverlappingItsOldPlaceKeepsItsText)
{
    constexpr size_t kSize = 512;
    for (const size_t firstLine : {1, 16, 100, 300})
    {
        SCOPED_TRACE(firstLine);
        TextBuffer buffer(kSize);
        buffer.PutString((std::string(firstLine, 'a') + "\n").c_str());
        const TextBuffer::Line* moving = buffer.GetCurrent();
        // Longer than the room behind the first line, short enough for the whole block.
        const size_t length = kSize - H - 8;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('!' + (i * 7) % 90);
        buffer.PutString(text.c_str());
        ASSERT_NE(moving, buffer.GetFirst());
        ASSERT_EQ(buffer.GetCurrent(), buffer.GetFirst());
        EXPECT_EQ(std::string(buffer.GetCurrent()->GetText()), text);
        buffer.PutString("\nafter");
        EXPECT_STREQ(buffer.GetCurrent()->GetText(), "after");
        EXPECT_EQ(Lines(buffer).back(), "after");
    }
}

TEST(TextBuffer, TinyBlockStillWorks)
{
    TextBuffer buffer(1);
    buffer.PutString("hello\nworld\n!");
    EXPECT_GE(buffer.GetSize(), static_cast<int32_t>(H + 5));
    EXPECT_LE(buffer.GetCurrent()->GetLength(), buffer.GetSize() - static_cast<int32_t>(H));
}
