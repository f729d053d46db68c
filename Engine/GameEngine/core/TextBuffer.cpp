#include "core/TextBuffer.h"

#include "core/Heap.h"

TextBuffer::TextBuffer(int32_t size)
{
    const int32_t minimum = static_cast<int32_t>(kHeaderSize + kNewLineSlack + 1);
    mSize = size < minimum ? minimum : size;
    mpStart = static_cast<unsigned char*>(Heap::Allocate(static_cast<size_t>(mSize), 4));
    if (!mpStart)
    {
        // Without a block the buffer stays inert: every write is dropped.
        mSize = 0;
        return;
    }
    std::memset(mpStart, 0, static_cast<size_t>(mSize));
    mpEnd = mpStart + mSize;
    Reset();
}

TextBuffer::~TextBuffer()
{
    if (mpStart)
        Heap::Free(mpStart);
}

unsigned char* TextBuffer::LineEnd(const Line* line) const
{
    return reinterpret_cast<unsigned char*>(const_cast<Line*>(line)) + kHeaderSize + line->GetLength();
}

void TextBuffer::ClearLine(Line* line)
{
    line->SetLength(1);
    line->SetFlags(0);
    line->GetText()[0] = '\0';
}

void TextBuffer::Reset()
{
    if (!mpStart)
        return;
    mpCurrent = GetFirst();
    ClearLine(mpCurrent);
    mpCurrent->SetNext(nullptr);
}

TextBuffer::Line* TextBuffer::NewLine()
{
    if (!mpStart)
        return nullptr;
    Line* cur = mpCurrent;
    unsigned char* const newStart = LineEnd(cur);
    unsigned char* const need = newStart + kHeaderSize + kNewLineSlack;
    Line* const first = GetFirst();

    if (need > mpEnd || (cur->GetNext() == nullptr && need == mpEnd))
    {
        cur->SetNext(nullptr);
        if (cur != first)
        {
            // The first line is overwritten in place; its next (the oldest survivor) is kept.
            mpCurrent = first;
            ClearLine(first);
        }
        else
        {
            ClearLine(first);
        }
        return mpCurrent;
    }

    Line* line = reinterpret_cast<Line*>(newStart);
    Line* oldest = cur->GetNext();
    if (oldest && need > reinterpret_cast<unsigned char*>(oldest))
        oldest = oldest->GetNext();
    cur->SetNext(line);
    ClearLine(line);
    line->SetNext(oldest);
    mpCurrent = line;
    return line;
}

void TextBuffer::Append(char ch)
{
    Line* cur = mpCurrent;
    const int32_t len = cur->GetLength();
    char* text = cur->GetText();
    text[len - 1] = ch;
    text[len] = '\0';
    cur->SetLength(len + 1);
}

char TextBuffer::PutChar(char ch)
{
    if (!mpStart)
        return ch;
    if (ch == '\n')
    {
        NewLine();
        return ch;
    }
    Line* cur = mpCurrent;
    if (Line* next = cur->GetNext())
    {
        if (LineEnd(cur) >= reinterpret_cast<unsigned char*>(next))
            cur->SetNext(next->GetNext());
        Append(ch);
        return ch;
    }
    if (LineEnd(cur) < mpEnd)
    {
        Append(ch);
        return ch;
    }
    Line* first = GetFirst();
    if (cur == first)
        return ch; // a line as long as the whole block keeps its first bytes

    // Move the line to the start of the block and continue it there. The text is read where it
    // stands: each byte is written at or before the place it is read from, behind the reading,
    // so no copy (and no allocation mid-log) is needed.
    const int32_t textLength = cur->GetLength() - 1;
    const char* const text = cur->GetText();
    const uint32_t flags = cur->GetFlags();
    cur->SetFlags(flags | Line::kFlagStale);
    mpCurrent = first;
    first->SetLength(1);
    first->SetFlags(flags);
    first->GetText()[0] = '\0';
    for (int32_t i = 0; i < textLength; ++i)
        PutChar(text[i]);
    return PutChar(ch);
}

void TextBuffer::PutString(const char* text)
{
    if (!text)
        return;
    for (const char* p = text; *p; ++p)
        PutChar(*p);
}
