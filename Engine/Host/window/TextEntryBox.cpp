#include "Host/window/TextEntryBox.h"

#include "Host/window/VirtualKeys.h"

namespace Host
{

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80)
    {
        out.push_back(static_cast<char>(cp));
    }
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

uint32_t DecodeUtf8(const std::string& text, size_t& pos)
{
    const size_t size = text.size();
    const uint8_t lead = static_cast<uint8_t>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int extra;
    uint32_t cp;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    }
    else
    {
        return 0xFFFD;
    }
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF,
    // so a bad sequence is replaced up to the byte that broke it.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (pos >= size || static_cast<uint8_t>(text[pos]) < low || static_cast<uint8_t>(text[pos]) > high)
        return 0xFFFD;
    for (int i = 0; i < extra; ++i)
    {
        if (pos >= size || (static_cast<uint8_t>(text[pos]) & 0xC0) != 0x80)
            return 0xFFFD; // the byte that broke the sequence starts the next character
        cp = (cp << 6) | (static_cast<uint8_t>(text[pos++]) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

size_t CountUtf8CodePoints(const std::string& text)
{
    size_t count = 0;
    ForEachUtf8CodePoint(text, [&](uint32_t) { ++count; });
    return count;
}

void TextEntryBox::Open(WindowId owner, const std::string& initialText, const std::string& prompt)
{
    mOwner = owner;
    mStatus = TextEntryStatus::eOpen;
    mPrompt = prompt;
    mEditText.clear();
    mCharacters = 0;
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
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            mPendingHighSurrogate = unit;
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF)
        {
            if (mPendingHighSurrogate != 0)
                AppendCodePoint(0x10000 + ((mPendingHighSurrogate - 0xD800) << 10) + (unit - 0xDC00));
            mPendingHighSurrogate = 0;
            return true;
        }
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
