/*
 * Edits one line of text from keyboard messages until Enter confirms it, or Escape or Cancel ends
 * it. Open resets the line and status, and HandleKeyMessage then feeds typed characters and
 * backspaces into it. mCharacters counts code points beside the UTF-8 bytes, so the two must
 * change together.
 */
#include "Host/window/TextEntryBox.h"

#include "Host/window/VirtualKeys.h"

namespace Host
{

void TextEntryBox::Open(WindowId owner, const std::string& initialText, const std::string& prompt)
{
    mOwner = owner;
    mStatus = TextEntryStatus::eOpen;
    mPrompt = prompt;
    mEditText.clear();
    mCharacters = 0;
    // A high surrogate left from an earlier box must not pair with the first unit typed here.
    mPendingHighSurrogate = 0;
    // Re-encoding drops malformed bytes from the line the player is shown.
    ForEachUtf8CodePoint(initialText, [&](uint32_t cp) { AppendCodePoint(cp); });
}

void TextEntryBox::Cancel()
{
    if (IsOpen())
        mStatus = TextEntryStatus::eCancelled;
}

void TextEntryBox::AppendCodePoint(uint32_t cp)
{
    if (mCharacters >= kMaxCharacters)
        return;
    AppendUtf8(mEditText, cp);
    ++mCharacters;
}

void TextEntryBox::EraseLastCharacter()
{
    if (mEditText.empty())
        return;
    size_t end = mEditText.size() - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for 61 C3 A9, end goes
    // from 2 to 1 and only 61 stays.
    while (end > 0 && (static_cast<uint8_t>(mEditText[end]) & 0xC0) == 0x80)
        --end;
    mEditText.resize(end);
    --mCharacters;
}

bool TextEntryBox::HandleKeyMessage(uint32_t message, WPARAM wParam, LPARAM)
{
    if (!IsOpen() || message < WM_KEYFIRST || message > WM_KEYLAST)
        return false;

    if (message == WM_KEYDOWN)
    {
        if (wParam == VK_RETURN)
        {
            mResult = mEditText;
            mStatus = TextEntryStatus::eConfirmed;
        }
        else if (wParam == VK_ESCAPE)
        {
            mStatus = TextEntryStatus::eCancelled;
        }
        return true;
    }
    if (message == WM_CHAR)
    {
        const uint32_t unit = static_cast<uint32_t>(wParam & 0xFFFF);
        if (IsHighSurrogate(unit))
        {
            mPendingHighSurrogate = unit;
            return true;
        }
        if (IsLowSurrogate(unit))
        {
            // A low surrogate without its high half is dropped; D83D then DE00 appends U+1F600.
            if (mPendingHighSurrogate != 0)
                AppendCodePoint(CombineSurrogates(mPendingHighSurrogate, unit));
            mPendingHighSurrogate = 0;
            return true;
        }
        // An ordinary unit breaks a waiting pair, so the high half is discarded.
        mPendingHighSurrogate = 0;
        if (unit == 0x08)
            EraseLastCharacter();
        else if (unit >= 0x20 && unit != 0x7F)
            AppendCodePoint(unit);
        return true;
    }
    if (message == WM_UNICHAR)
    {
        // 0xFFFF asks whether WM_UNICHAR is understood; nothing to insert.
        if (wParam != 0xFFFF && wParam >= 0x20 && wParam != 0x7F)
            AppendCodePoint(static_cast<uint32_t>(wParam));
        return true;
    }
    return true;
}

} // namespace Host
