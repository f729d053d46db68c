#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The most recent lines of text in one fixed block, overwriting the oldest lines as new text
// arrives. Lines lie one after another, each a header followed by its zero-terminated text;
// once the block has wrapped, the newest line's next names the oldest surviving line.
// No lock: the owner serialises access.
class TextBuffer
{
public:
    // One line inside the block. Lines start at any byte, so the header fields are read and
    // written bytewise.
    class Line
    {
    public:
        static constexpr uint32_t kFlagStale = 0x1000; // a copy left behind when the line moved

        int32_t GetLength() const { return Get<int32_t>(kOffLength); } // text bytes + 1
        uint32_t GetFlags() const { return Get<uint32_t>(kOffFlags); }
        const char* GetChannel() const { return Get<const char*>(kOffChannel); }
        int32_t GetLevel() const { return Get<int32_t>(kOffLevel); }
        Line* GetNext() const { return Get<Line*>(kOffNext); }
        const char* GetText() const { return reinterpret_cast<const char*>(this) + kHeaderSize; }
        char* GetText() { return reinterpret_cast<char*>(this) + kHeaderSize; }

        void SetLength(int32_t v) { Set(kOffLength, v); }
        void SetFlags(uint32_t v) { Set(kOffFlags, v); }
        void SetChannel(const char* v) { Set(kOffChannel, v); }
        void SetLevel(int32_t v) { Set(kOffLevel, v); }
        void SetNext(Line* v) { Set(kOffNext, v); }

        static constexpr size_t kOffLength = 0;
        static constexpr size_t kOffFlags = 4;
        static constexpr size_t kOffChannel = 8;
        static constexpr size_t kOffLevel = kOffChannel + sizeof(void*);
        static constexpr size_t kOffNext = kOffLevel + 4;
        static constexpr size_t kHeaderSize = kOffNext + sizeof(void*);

    private:
        template <class T>
        T Get(size_t offset) const
        {
            T v;
            std::memcpy(&v, reinterpret_cast<const unsigned char*>(this) + offset, sizeof(T));
            return v;
        }
        template <class T>
        void Set(size_t offset, T v)
        {
            std::memcpy(reinterpret_cast<unsigned char*>(this) + offset, &v, sizeof(T));
        }
        [[maybe_unused]] unsigned char mBytes[1];
    };

    // Room a new line needs beyond its header before the block end.
    static constexpr size_t kNewLineSlack = 4;
    static constexpr size_t kHeaderSize = Line::kHeaderSize;

    // Allocates and zeroes the block and starts an empty first line. Blocks too small for a
    // header and a few bytes are grown to that minimum.
    explicit TextBuffer(int32_t size);
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Forgets all lines: the first position is the current line again, empty.
    void Reset();
    Line* NewLine();
    char PutChar(char ch);
    void PutString(const char* text);

    Line* GetCurrent() const { return mpCurrent; }
    Line* GetFirst() const { return reinterpret_cast<Line*>(mpStart); }
    const unsigned char* GetStart() const { return mpStart; }
    const unsigned char* GetEnd() const { return mpEnd; }
    int32_t GetSize() const { return mSize; }

private:
    unsigned char* LineEnd(const Line* line) const;
    static void ClearLine(Line* line);
    void Append(char ch);

    unsigned char* mpStart = nullptr;
    unsigned char* mpEnd = nullptr;
    int32_t mSize = 0;
    Line* mpCurrent = nullptr;
};
