/*
 * Implements the engine's byte-string operations: number conversion, ASCII case folding,
 * searching, path splitting, marker removal and printf-style formatting. Case-insensitive
 * comparisons go through EqualNoCase to FoldLower, so they agree with ToLower about which bytes
 * are letters. Editing members change the string in place and return it for chaining, while the
 * path and extraction helpers build new strings. FindDelimitedRanges produces inclusive byte
 * ranges that RemoveRanges and ExtractDelimited consume; EraseDelimited does its own,
 * case-sensitive search. The decimal constructors reach FormatV through Format, which tries the
 * thread's temporary stack before the heap.
 */
#include "core/String.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/FastTempStack.h"

namespace {

// Bytes from 0x80 up pass through unchanged, so the parts of a multi-byte UTF-8 character stay
// intact whatever the C locale says.
inline unsigned char FoldLower(unsigned char c)
{
    return c < 0x80 ? static_cast<unsigned char>(std::tolower(c)) : c;
}

inline bool EqualNoCase(char a, char b)
{
    return FoldLower(static_cast<unsigned char>(a)) == FoldLower(static_cast<unsigned char>(b));
}

inline bool IsWordChar(char c, std::string_view extra)
{
    // std::isalnum accepts only unsigned char values or EOF, and a plain char may be negative.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && (std::isalnum(u) || c == '_'))
        return true;
    return extra.find(c) != std::string_view::npos;
}

// Tells ContainsWord and ReplaceWord whether the byte after a match matters. A search text ending
// in punctuation, such as "$(", needs no word boundary behind it.
bool EndsWithWordChar(std::string_view text, std::string_view extra)
{
    return !text.empty() && IsWordChar(text.back(), extra);
}

// Returns the index of the first match at or after from. An empty needle matches at from itself,
// because the inner loop does not run and k already equals the needle's size.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0)
{
    if (needle.size() > haystack.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i)
    {
        size_t k = 0;
        while (k < needle.size() && EqualNoCase(haystack[i + k], needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Narrower than the std::isspace test in CountWords: vertical tabs and form feeds are not trimmed.
bool IsTrimChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

String::String(int value) : String(Format("%d", value)) {}
String::String(long value) : String(Format("%ld", value)) {}
String::String(long long value) : String(Format("%lld", value)) {}
String::String(unsigned value) : String(Format("%u", value)) {}
String::String(unsigned long value) : String(Format("%lu", value)) {}
String::String(unsigned long long value) : String(Format("%llu", value)) {}
String::String(float value) : String(Format("%f", static_cast<double>(value))) {}
String::String(double value) : String(Format("%f", value)) {}

String::String(unsigned long long value, int radix)
{
    if (radix < 2 || radix > 36)
        return;
    // Radix 2 is the longest case: a 64-bit value gives at most 64 digits.
    char digits[65];
    int n = 0;
    // Remainders arrive lowest digit first, so 26 in radix 16 stores 'a' and then '1', and the
    // loop below reads them backwards as "1a". Testing at the end gives zero its single digit.
    do
    {
        const unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        value /= static_cast<unsigned>(radix);
    } while (value != 0);
    reserve(static_cast<size_t>(n));
    while (n > 0)
        push_back(digits[--n]);
}

String& String::ToLower()
{
    for (char& c : *this)
        c = static_cast<char>(FoldLower(static_cast<unsigned char>(c)));
    return *this;
}

String& String::ToUpper()
{
    for (char& c : *this)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80)
            c = static_cast<char>(std::toupper(u));
    }
    return *this;
}

bool String::EqualsNoCase(std::string_view other) const
{
    // Folding does not change the byte count, so different lengths settle the answer and the loop
    // may index both texts freely.
    if (size() != other.size())
        return false;
    for (size_t i = 0; i < size(); ++i)
        if (!EqualNoCase((*this)[i], other[i]))
            return false;
    return true;
}

bool String::StartsWith(std::string_view other) const
{
    return size() >= other.size() && std::string_view(*this).substr(0, other.size()) == other;
}

bool String::StartsWithNoCase(std::string_view other) const
{
    if (size() < other.size())
        return false;
    for (size_t i = 0; i < other.size(); ++i)
        if (!EqualNoCase((*this)[i], other[i]))
            return false;
    return true;
}

// An empty String ends with nothing here, not even an empty text, whereas EndsWithNoCase accepts
// an empty text for any String.
bool String::EndsWith(std::string_view other) const
{
    if (empty() || size() < other.size())
        return false;
    return std::string_view(*this).substr(size() - other.size()) == other;
}

bool String::EndsWithNoCase(std::string_view other) const
{
    if (size() < other.size())
        return false;
    const size_t base = size() - other.size();
    for (size_t i = 0; i < other.size(); ++i)
        if (!EqualNoCase((*this)[base + i], other[i]))
            return false;
    return true;
}

bool String::Contains(std::string_view other) const
{
    return std::string_view(*this).find(other) != std::string_view::npos;
}

bool String::ContainsNoCase(std::string_view other) const
{
    return FindNoCase(*this, other) != std::string_view::npos;
}

// Only the end of a match is checked, not its start: "cat" is found in "concat" but not in "cats".
// An empty word is found in any text.
bool String::ContainsWord(std::string_view word, std::string_view extra) const
{
    const std::string_view text(*this);
    const bool checkAfter = EndsWithWordChar(word, extra);
    for (size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1))
    {
        const size_t after = pos + word.size();
        if (!checkAfter || after >= text.size() || !IsWordChar(text[after], extra))
            return true;
    }
    return false;
}

bool String::HasPathSeparator() const
{
    return find_first_of("\\/") != npos;
}

// Counts the changes from space to non-space. Since inWord starts false, a word at the very
// beginning counts too, and "  a bc " gives 2.
int32_t String::CountWords() const
{
    int32_t count = 0;
    bool inWord = false;
    for (char c : *this)
    {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

String& String::Trim()
{
    size_t first = 0;
    while (first < size() && IsTrimChar((*this)[first]))
        ++first;
    size_t last = size();
    while (last > first && IsTrimChar((*this)[last - 1]))
        --last;
    // The tail goes first, because erasing the front would shift the bytes and make last wrong.
    // For all-blank text first equals size(), so the second erase empties the string.
    erase(last);
    erase(0, first);
    return *this;
}

String& String::TrimTrailingNewlines()
{
    while (!empty() && (back() == '\n' || back() == '\r'))
        pop_back();
    return *this;
}

String& String::RemoveSpaces()
{
    return RemoveChars(" ");
}

String& String::RemoveChars(std::string_view set)
{
    // remove_if packs the kept bytes to the front in one pass, and erase cuts off the leftover
    // tail.
    erase(std::remove_if(begin(), end(), [set](char c) { return set.find(c) != std::string_view::npos; }), end());
    return *this;
}

String& String::RemoveInvalidFileNameChars()
{
    return RemoveChars(":\"<> *?");
}

// Cuts through the last ':' and then through the last '|' of what remains: "a:b|c" becomes "b|c"
// and then "c".
String& String::StripQualifiers()
{
    const size_t colon = rfind(':');
    if (colon != npos)
        erase(0, colon + 1);
    const size_t bar = rfind('|');
    if (bar != npos)
        erase(0, bar + 1);
    return *this;
}

String& String::ReplaceAll(std::string_view from, std::string_view to)
{
    // An empty search text would match forever.
    if (from.empty() || from == to)
        return *this;
    size_t pos = 0;
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // replaced again; EscapeBackslashes depends on this. Neither view may point into this String,
    // since replace can move or overwrite its bytes.
    while ((pos = find(from.data(), pos, from.size())) != npos)
    {
        replace(pos, from.size(), to.data(), to.size());
        pos += to.size();
    }
    return *this;
}

String& String::ReplaceWord(std::string_view from, std::string_view to, std::string_view extra)
{
    if (from.empty())
        return *this;
    const bool checkAfter = EndsWithWordChar(from, extra);
    size_t pos = 0;
    while ((pos = find(from.data(), pos, from.size())) != npos)
    {
        size_t after = pos + from.size();
        if (!checkAfter || after >= size() || !IsWordChar((*this)[after], extra))
        {
            replace(pos, from.size(), to.data(), to.size());
            pos += to.size();
        }
        else
        {
            // The match runs on into a longer word, so the rest of that word is skipped. Replacing
            // "cat" by "dog" in "cat catalog" changes the first word, then moves pos from 4 to 11.
            // ContainsWord instead retries one byte further on.
            while (after < size() && IsWordChar((*this)[after], extra))
                ++after;
            pos = after;
        }
    }
    return *this;
}

String& String::EscapeBackslashes()
{
    ReplaceAll("\\", "\\\\");
    return *this;
}

String& String::EscapeQuotes()
{
    ReplaceAll("\"", "\\\"");
    return *this;
}

String& String::EncodeSpaces()
{
    ReplaceAll(" ", "%20");
    return *this;
}

// Erases from the first open marker to the next close marker until no pair is left. Nesting is not
// tracked: "[[a]b]" loses "[[a]" and keeps "b]".
String& String::EraseDelimited(std::string_view open, std::string_view close, bool collapseSpaces)
{
    if (open.empty() || close.empty())
        return *this;
    for (;;)
    {
        const size_t o = find(open.data(), 0, open.size());
        if (o == npos)
            return *this;
        const size_t c = find(close.data(), o + 1, close.size());
        if (c == npos)
            return *this;
        size_t spanStart = o;
        // Both span ends are inclusive, hence the + 1 in the erase below.
        size_t spanEnd = c + close.size() - 1;
        if (spanEnd <= o)
            return *this;
        if (collapseSpaces)
        {
            size_t i = 0;
            while (i < spanStart && (*this)[spanStart - 1 - i] == ' ')
                ++i;
            size_t j = 0;
            while (spanEnd + 1 + j < size() && (*this)[spanEnd + 1 + j] == ' ')
                ++j;
            // One space is meant to remain between the neighbours, or two after a full stop. In "a
            // [x] b" i and j are 1, so d is 1 and "a b" remains; in "a. [x] b" d is 0 and both
            // spaces stay.
            const bool afterStop = spanStart > i && (*this)[spanStart - i - 1] == '.';
            const long d = static_cast<long>(i + j) - (afterStop ? 2 : 1);
            if (d > 0)
            {
                // Spaces before the span go first, then those after it. With two on each side d is
                // 3, so both on the left and one on the right are erased.
                const size_t left = std::min(i, static_cast<size_t>(d));
                spanStart -= left;
                spanEnd += std::min(j, static_cast<size_t>(d) - left);
            }
        }
        erase(spanStart, spanEnd - spanStart + 1);
    }
}

String& String::StripBrackets()
{
    EraseDelimited("[", "]", true);
    // A span at either end of the text can leave a space over, as "[x] b" becomes " b", so the
    // result still needs trimming.
    return Trim();
}

String& String::StripBraces()
{
    EraseDelimited("{", "}", true);
    return Trim();
}

String& String::StripMarkup()
{
    StripBrackets();
    StripBraces();
    return Trim();
}

String& String::RemoveExtension()
{
    const size_t dot = rfind('.');
    if (dot != npos)
        erase(dot);
    return *this;
}

// "a.b.c" becomes "a.b"; a text with fewer than two dots is left alone.
String& String::TruncateAtSecondDot()
{
    const size_t first = find('.');
    if (first == npos)
        return *this;
    const size_t second = find('.', first + 1);
    if (second != npos)
        erase(second);
    return *this;
}

// Takes the extension with or without its dot: "map.old" becomes "map.txt" for both "txt" and
// ".txt". A text without a dot gains one, and an empty extension leaves the dot at the end.
String& String::SetExtension(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    const size_t dot = rfind('.');
    if (dot != npos)
        erase(dot + 1);
    else
        push_back('.');
    append(extension.data(), extension.size());
    return *this;
}

String String::Substring(size_t pos, size_t count) const
{
    // string_view::substr throws for a position past the end, so that case is answered first. A
    // pos equal to size() is valid and gives an empty String.
    if (pos > size())
        return String();
    return String(std::string_view(*this).substr(pos, count));
}

String String::DropLast(size_t n) const
{
    if (n >= size())
        return String();
    return String(std::string_view(*this).substr(0, size() - n));
}

String String::Extension() const
{
    const size_t dot = rfind('.');
    return dot == npos ? String() : Substring(dot + 1);
}

// A '!' takes precedence over both slashes, and '\' over '/', wherever they stand:
// "pack!dir/a.txt" gives "dir/a.txt". Without a separator the whole text is the name.
String String::FileName() const
{
    size_t sep = rfind('!');
    if (sep == npos)
        sep = rfind('\\');
    if (sep == npos)
        sep = rfind('/');
    return sep == npos ? *this : Substring(sep + 1);
}

String String::FileNameWithoutExtension() const
{
    String name = FileName();
    name.RemoveExtension();
    return name;
}

// The separator is kept, so "a/b/c.txt" gives "a/b/"; a text without one gives an empty String.
String String::DirectoryPart() const
{
    size_t sep = rfind('\\');
    if (sep == npos)
        sep = rfind('/');
    return sep == npos ? String() : Substring(0, sep + 1);
}

String String::ParentDirectory() const
{
    String copy = *this;
    // Without dropping the trailing separator, "a/b/" would come back as its own directory part
    // instead of "a/".
    if (!copy.empty() && (copy.back() == '\\' || copy.back() == '/'))
        copy.pop_back();
    return copy.DirectoryPart();
}

// Cuts off the last component and takes the name of the rest: "a/b/c.txt" gives "a/b" and then
// "b". A text without slashes is returned whole.
String String::ParentFolderName() const
{
    size_t sep = rfind('\\');
    if (sep == npos)
        sep = rfind('/');
    if (sep == npos)
        return *this;
    return Substring(0, sep).FileName();
}

String String::JoinWithColon(std::string_view first, std::string_view second)
{
    String out;
    out.reserve(first.size() + 1 + second.size());
    out.append(first.data(), first.size());
    out.push_back(':');
    out.append(second.data(), second.size());
    return out;
}

bool String::SplitAtColon(std::string_view text, String& key, String& value)
{
    // Both outputs are cleared before text is read, so text must not be a view of either.
    key.clear();
    value.clear();
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    // Presence is judged before trimming: " : x" returns true with an empty key, while "a:"
    // returns false but still sets key to "a".
    const bool hasKey = colon > 0;
    const bool hasValue = colon + 1 < text.size();
    if (hasKey)
    {
        key = String(text.substr(0, colon));
        key.Trim();
    }
    if (hasValue)
    {
        value = String(text.substr(colon + 1));
        value.Trim();
    }
    return hasKey && hasValue;
}

String String::RemoveDelimited(const char* text, const char* open, const char* close)
{
    if (!text)
        return String();
    if (!open || !close)
        return String(text);
    std::vector<Range> ranges;
    FindDelimitedRanges(text, ranges, open, close);
    return RemoveRanges(text, ranges);
}

// The ranges refer to the original text and must ascend without overlap; shift counts the bytes
// already removed. For "a[b]c[d]" with 1-3 and 5-7, the first erase sets shift to 3, the second
// range becomes 2-4, and "ac" remains.
String String::RemoveRanges(std::string_view text, const std::vector<Range>& ranges)
{
    String out(text);
    int64_t shift = 0;
    for (const Range& r : ranges)
    {
        const int64_t start = static_cast<int64_t>(r.start) - shift;
        const int64_t end = static_cast<int64_t>(r.end) - shift;
        // Spans outside the text or reversed are skipped rather than trusted.
        if (start < 0 || end < start || end >= static_cast<int64_t>(out.size()))
            continue;
        out.erase(static_cast<size_t>(start), static_cast<size_t>(end - start + 1));
        shift += end - start + 1;
    }
    return out;
}

void String::ExtractDelimited(const char* text, std::vector<String>& strings, const char* open, const char* close,
                              std::vector<Range>* ranges)
{
    std::vector<Range> local;
    // A caller's vector is cleared and refilled with the spans, markers included.
    std::vector<Range>& found = ranges ? *ranges : local;
    FindDelimitedRanges(text, found, open, close);
    strings.clear();
    if (!text || !open || !close)
        return;
    const int64_t openLen = static_cast<int64_t>(std::strlen(open));
    const int64_t closeLen = static_cast<int64_t>(std::strlen(close));
    for (const Range& r : found)
    {
        if (strings.size() == strings.capacity())
            strings.reserve(strings.capacity() + std::max<size_t>(strings.capacity(), 10));
        // In "a[bc]d" the range is 1-4, so first is 2 and last is 3, giving "bc". For "[]" last
        // falls below first, and an empty String keeps strings parallel to the ranges.
        const int64_t first = r.start + openLen;
        const int64_t last = r.end - closeLen;
        if (last < first)
            strings.emplace_back();
        else
            strings.emplace_back(text + first, text + last + 1);
    }
}

String String::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String out = FormatV(format, args);
    va_end(args);
    return out;
}

String String::FormatV(const char* format, va_list args)
{
    // Short texts are formatted in the thread's temporary stack; a thread without one, or a
    // text that does not fit, is measured and formatted on the heap instead, never truncated.
    const int32_t free = FastTempStack::GetFreeBytes();
    // A single byte would hold only the terminator.
    if (free > 1)
    {
        if (char* top = static_cast<char*>(FastTempStack::LockTop()))
        {
            // vsnprintf uses up the va_list it is given, so the earlier attempts work on copies
            // and args stays fresh for the final pass.
            va_list copy;
            va_copy(copy, args);
            const int n = std::vsnprintf(top, static_cast<size_t>(free), format, copy);
            va_end(copy);
            String out;
            // n leaves out the terminator: with 16 bytes free, 15 characters fit and 16 do not.
            const bool fits = n >= 0 && n < free;
            if (fits)
                out.assign(top, static_cast<size_t>(n));
            // The text has to be copied out before the stack top is unlocked, and unlocking
            // precedes the returns so that no path keeps it locked.
            FastTempStack::Unlock();
            if (n < 0)
                return String();
            if (fits)
                return out;
        }
    }
    char local[256];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(local, sizeof(local), format, copy);
    va_end(copy);
    if (n < 0)
        return String();
    if (static_cast<size_t>(n) < sizeof(local))
        return String(local, static_cast<size_t>(n));
    // The terminator lands on the one the String already holds at data()[n], so the size passed is
    // n + 1 while the String's size stays n.
    String out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, args);
    return out;
}

// Copies a into a String first, which takes an allocated buffer for long text;
// StringContainsNoCase works on the views directly.
bool StringsEqualNoCase(std::string_view a, std::string_view b)
{
    return String(a).EqualsNoCase(b);
}

bool StringContainsNoCase(std::string_view text, std::string_view other)
{
    return FindNoCase(text, other) != std::string_view::npos;
}

void FindDelimitedRanges(const char* text, std::vector<Range>& ranges, const char* open, const char* close)
{
    ranges.clear();
    if (!text || !open || !close || !*open || !*close)
        return;
    const size_t openLen = std::strlen(open);
    const size_t closeLen = std::strlen(close);
    const size_t n = std::strlen(text);
    const std::string_view t(text, n);
    bool inside = false;
    size_t start = 0;
    size_t i = 0;
    while (i < n)
    {
        // Just one marker is looked for at a time, so an open marker inside a span is plain text:
        // "[a[b]c]" gives the single range 0-4. Open and close may therefore also be the same
        // marker.
        const std::string_view marker = inside ? std::string_view(close, closeLen) : std::string_view(open, openLen);
        // The slice is exactly as long as the marker, so FindNoCase acts as a comparison at i
        // rather than a search.
        if (i + marker.size() <= n && FindNoCase(t.substr(i, marker.size()), marker) == 0)
        {
            if (!inside)
            {
                start = i;
                inside = true;
            }
            else
            {
                if (ranges.size() == ranges.capacity())
                    ranges.reserve(ranges.capacity() + std::max<size_t>(ranges.capacity(), 4));
                // Offsets are stored in 32 bits, so the text must be shorter than 2 GiB.
                ranges.push_back(Range{static_cast<int32_t>(start), static_cast<int32_t>(i + marker.size() - 1)});
                inside = false;
            }
            // Stepping over the whole marker keeps a close marker from sharing bytes with its open
            // marker.
            i += marker.size();
            continue;
        }
        ++i;
    }
}

String StripTextMarkup(const String& text)
{
    String copy = text;
    copy.StripMarkup();
    return copy;
}

String HexString(const void* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    String out;
    out.reserve(count * 2);
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        // The high half of the byte comes first, so 0x2F gives "2f".
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0xF]);
    }
    return out;
}
