#pragma once
#include <cstdint>

class String;

// Code pages understood by the converters. Engine text is UTF-8; the system code page of
// this platform is UTF-8 too.
constexpr uint32_t kCodePageSystem = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// One UTF-16 text converted from engine text: held inline up to 260 units (terminator
// included), in an owned heap block above that.
class WideText
{
public:
    static constexpr int32_t kInlineUnits = 260;

    WideText() = default;
    ~WideText();
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    // Converts the whole text; invalid UTF-8 becomes U+FFFD. On failure length is 0 and
    // text is null.
    bool FromString(const String& s, uint32_t codePage = kCodePageUtf8);

    const char16_t* Text() const { return mpText; }
    int32_t Length() const { return mLength; } // units including the terminator
    bool IsOnHeap() const { return mpHeapBlock != nullptr; }

private:
    void Release();

    int32_t mLength = 0;
    char16_t* mpText = nullptr;
    char16_t* mpHeapBlock = nullptr;
    char16_t mInline[kInlineUnits];
};

// UTF-8 text of a zero-terminated UTF-16 text; unpaired surrogates become U+FFFD. Empty for
// null.
String ToUtf8(const char16_t* text);

// A new empty String.
String EmptyString();
