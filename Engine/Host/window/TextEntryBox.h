#pragma once
#include <cstdint>
#include <string>

#include "Host/os/HostUtf8.h"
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

} // namespace Host
