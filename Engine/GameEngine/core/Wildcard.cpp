/*
 * Matches text against '*' and '?' patterns, and holds text helpers for splitting, tokenising, and
 * hex and number parsing. WildcardMatch does the byte-by-byte work; WildcardPattern screens by
 * length and literal ends before calling it, and MatchWildcardList runs it on ';' pieces in place.
 * The functions that test a set of patterns go through MatchWildcardList, so its '-' and
 * empty-list rules hold for an element too.
 */
#include "core/Wildcard.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

const std::array<uint8_t, 256>& UpperTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<uint8_t>((i >= 'a' && i <= 'z') ? i - ('a' - 'A') : i);
        return t;
    }();
    return table;
}

} // namespace

// On a mismatch the walk returns to just after the latest '*', with that star taking one more
// byte. Earlier stars need no retry, because the latest one can absorb whatever they would have.
// The two searching modes begin with backtracking on, as if a '*' stood in front.
bool WildcardMatch(const char* pattern, const char* text, const char* patternEnd, int32_t mode)
{
    const auto& up = UpperTable();
    const char* const endMark = patternEnd;
    auto done = [endMark](const char* q) { return q == endMark || *q == '\0'; };

    const char* restartP = pattern;
    const char* restartT = text;
    const char* p = pattern;
    const char* t = text;
    bool canBacktrack = mode == eWildcard_Anywhere || mode == eWildcard_Tail;
    while (*t != '\0')
    {
        if (!done(p) && *p == '*')
        {
            canBacktrack = true;
            while (!done(p) && *p == '*')
                ++p;
            if (done(p))
                return true;
            restartP = p;
            restartT = t;
            continue;
        }
        if (!done(p) && ((*p == '?' && *t != '.') ||
                         up[static_cast<uint8_t>(*p)] == up[static_cast<uint8_t>(*t)]))
        {
            ++p;
            ++t;
            continue;
        }
        if (!canBacktrack)
            return false;
        // The pattern is used up with text left over: enough for a match inside the text, while
        // the other modes must try a later start.
        if (mode == eWildcard_Anywhere && done(p))
            return true;
        ++restartT;
        p = restartP;
        t = restartT;
    }
    // The text is used up and only stars can match nothing, so "ab**" accepts "ab".
    while (!done(p) && *p == '*')
        ++p;
    return done(p);
}

// For "tex_*.dds" the head is 4, the tail 4 and the minimum length 8, and the ends alone decide.
WildcardPattern::WildcardPattern(const char* pattern) : mpPattern(pattern ? pattern : "")
{
    const size_t length = mLength = std::strlen(mpPattern);
    const char* firstWild = std::strpbrk(mpPattern, "*?");
    if (!firstWild)
    {
        mbLiteral = true;
        mHead = mTail = mMinLength = length;
        return;
    }
    mHead = size_t(firstWild - mpPattern);
    size_t lastWild = length - 1;
    while (mpPattern[lastWild] != '*' && mpPattern[lastWild] != '?')
        --lastWild;
    mTail = length - 1 - lastWild;
    mMinLength = length - size_t(std::count(mpPattern, mpPattern + length, '*'));
    bool starsOnly = true;
    for (size_t i = mHead; i <= lastWild; ++i)
        starsOnly = starsOnly && mpPattern[i] == '*';
    mbHeadStarTail = starsOnly;
}

bool WildcardPattern::Matches(std::string_view text) const
{
    const auto& up = UpperTable();
    auto same = [&up](const char* a, const char* b, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (up[static_cast<uint8_t>(a[i])] != up[static_cast<uint8_t>(b[i])])
                return false;
        return true;
    };
    // The minimum keeps the end comparisons within the text and stops them overlapping: "ab*ba"
    // needs 4 bytes, so "aba" fails although both ends fit.
    if (text.size() < mMinLength || (mbLiteral && text.size() != mMinLength))
        return false;
    if (!same(mpPattern, text.data(), mHead))
        return false;
    if (mbLiteral)
        return true;
    if (!same(mpPattern + mLength - mTail, text.data() + text.size() - mTail, mTail))
        return false;
    if (mbHeadStarTail)
        return true;
    // Wildcards in the middle: the full match, on a terminated copy.
    const std::string copy(text);
    return WildcardMatch(mpPattern, copy.c_str(), nullptr, eWildcard_Whole);
}

// Exclusions win wherever they stand, so the scan goes on after an inclusion has matched: in whole
// mode "*.dds;-ui_*" rejects "ui_a.dds". *excluded is only ever set to true, so the caller clears
// it first.
bool MatchWildcardList(const char* text, const char* list, int32_t mode, bool* excluded)
{
    if (!list || !*list)
        return true;
    if (!text)
        text = "";
    bool matched = false;
    const char* p = list;
    for (;;)
    {
        bool exclusion = false;
        if (*p == '-')
        {
            exclusion = true;
            ++p;
        }
        const char* semi = std::strchr(p, ';');
        const char* end = semi ? semi : p + std::strlen(p);
        if (end == p)
            break;
        if (exclusion)
        {
            if (WildcardMatch(p, text, end, mode))
            {
                if (excluded)
                    *excluded = true;
                return false;
            }
        }
        else if (!matched && WildcardMatch(p, text, end, mode))
        {
            matched = true;
        }
        if (!semi)
            break;
        p = semi + 1;
    }
    return matched;
}

bool String::MatchesWildcard(const char* text) const
{
    return WildcardMatch(c_str(), text ? text : "", nullptr, eWildcard_Whole);
}

bool String::MatchWildcardList(const String& text, const String& list, int32_t mode, bool* excluded)
{
    return ::MatchWildcardList(text.c_str(), list.c_str(), mode, excluded);
}

bool MatchesAnyPattern(const StringSet& patternLists, const char* text)
{
    if (patternLists.empty())
        return true;
    for (const String& list : patternLists)
        if (MatchWildcardList(text, list.c_str(), eWildcard_Anywhere))
            return true;
    return false;
}

bool MatchesSemicolonList(const char* list, const char* text)
{
    const StringSet set = SplitToSet(list, ';');
    for (const String& element : set)
        if (MatchWildcardList(text, element.c_str(), eWildcard_Anywhere))
            return true;
    return false;
}

// Empty pieces are kept: "a;;b" split at ';' gives "", "a" and "b", and an empty text gives one
// empty string.
StringSet SplitToSet(const char* text, char delimiter)
{
    StringSet out;
    if (!text)
        return out;
    const char* start = text;
    for (const char* p = text;; ++p)
    {
        if (*p == delimiter || *p == '\0')
        {
            String piece(start, p);
            piece.Trim();
            out.insert(std::move(piece));
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    return out;
}

// Adds to out without clearing it. A quote counts only at the start of a token, and quoted text is
// trimmed too.
void Tokenize(const char* text, std::vector<String>& out, const String* delimiters)
{
    static const String kDefaultDelimiters(" \t\n\r");
    const String& delims = delimiters ? *delimiters : kDefaultDelimiters;
    if (!text)
        return;
    // The zero byte must not count as a delimiter, or the skip loop would run past the end.
    auto isDelimiter = [&delims](char c) { return c != '\0' && delims.find(c) != String::npos; };
    auto append = [&out](String token, bool keepEmpty) {
        token.Trim();
        if (token.empty() && !keepEmpty)
            return;
        if (out.size() == out.capacity())
            out.reserve(out.capacity() + std::max<size_t>(out.capacity(), 4));
        out.push_back(std::move(token));
    };

    const char* p = text;
    for (;;)
    {
        while (isDelimiter(*p))
            ++p;
        if (*p == '\0')
            return;
        if (*p == '"' || *p == '\'')
        {
            const char quote = *p;
            const char* closing = std::strchr(p + 1, quote);
            if (closing)
            {
                append(String(p + 1, closing), quote == '"');
                p = closing + 1;
                continue;
            }
            // An unclosed quote takes the rest of the text as one token, quote included.
            append(String(p), false);
            return;
        }
        const char* q = p + 1;
        while (*q != '\0' && !isDelimiter(*q))
            ++q;
        append(String(p, q), false);
        if (*q == '\0')
            return;
        p = q + 1;
    }
}

// The size test must come first, as it keeps the fixed positions in range. Only braces and dashes
// are checked, not the digits.
bool IsGuidString(const String& s)
{
    return s.size() == 38 && s.front() == '{' && s.back() == '}' && s[9] == '-' && s[14] == '-' && s[19] == '-' &&
           s[24] == '-';
}

// Bytes decoded before a bad pair stay in out. "1f" gives 31; "1g" stops strtol after one
// character and fails.
bool HexDecode(uint8_t* out, const char* hex, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        char pair[3] = {hex[0], '\0', '\0'};
        if (pair[0] == '\0')
            return false;
        pair[1] = hex[1];
        if (pair[1] == '\0')
            return false;
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (end != pair + 2)
            return false;
        out[i] = static_cast<uint8_t>(value);
        hex += 2;
    }
    return true;
}

// Parsing stops at the first byte that does not fit the radix, so "12ab" in radix 10 gives 12;
// text without a number gives 0.
uint64_t ParseUInt64(const char* text, int radix)
{
    return text ? std::strtoull(text, nullptr, radix) : 0;
}

int64_t ParseInt64(const char* text, int radix)
{
    return text ? std::strtoll(text, nullptr, radix) : 0;
}

// One byte is kept back for the terminator: size 4 and "hello" store "hel" and answer 3. Null text
// stores an empty string.
size_t CopyStringBounded(char* buffer, const char* text, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n] != '\0')
        {
            buffer[n] = text[n];
            ++n;
        }
    buffer[n] = '\0';
    return n;
}
