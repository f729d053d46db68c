#pragma once
#include <cstdint>
#include <string>

#include "Host/window/WindowBackend.h"

// The line editor behind the window backends' text-entry box. It takes keyboard messages
// (WM_KEYDOWN..WM_UNICHAR) while open: characters edit the line, Enter confirms, Escape
// cancels. Text is UTF-8 in and out; characters arrive as UTF-16 units, surrogate pairs
// joined.
namespace Host
{

class TextEntryBox
{
public:
    // Longest line, in characters, as a single-line edit box holds by default.
    static constexpr size_t kMaxCharacters = 32767;

    void Open(WindowId owner, const std::string& initialText, const std::string& prompt);
    // Closes an open box as if cancelled (its owner went away).
    void Cancel();

    bool IsOpen() const { return mStatus == TextEntryStatus::eOpen; }
    WindowId GetOwner() const { return mOwner; }
    TextEntryStatus GetStatus() const { return mStatus; }
    const std::string& GetResult() const { return mResult; }
    const std::string& GetEditText() const { return mEditText; }
    const std::string& GetPrompt() const { return mPrompt; }

    // Returns whether the box took the message (every keyboard message while open).
    bool HandleKeyMessage(uint32_t message, WPARAM wParam, LPARAM lParam);

private:
    void AppendCodePoint(uint32_t codePoint);
    void EraseLastCharacter();

    WindowId mOwner = 0;
    TextEntryStatus mStatus = TextEntryStatus::eCancelled;
    std::string mEditText;
    std::string mPrompt;
    std::string mResult;
    size_t mCharacters = 0;
    uint32_t mPendingHighSurrogate = 0;
};

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, uint32_t codePoint);
// Decodes UTF-8 into code points; malformed sequences give U+FFFD and decoding goes on.
template <typename Fn> void ForEachUtf8CodePoint(const std::string& text, Fn&& fn);
size_t CountUtf8CodePoints(const std::string& text);
uint32_t DecodeUtf8(const std::string& text, size_t& pos);

template <typename Fn> void ForEachUtf8CodePoint(const std::string& text, Fn&& fn)
{
    size_t pos = 0;
    while (pos < text.size())
        fn(DecodeUtf8(text, pos));
}

} // namespace Host
