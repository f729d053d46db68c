#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Range.h"
#include "core/StringAllocator.h"

using StringBase = std::basic_string<char, std::char_traits<char>, StringStdAllocator<char>>;

// The engine's 8-bit text (UTF-8 by convention). Up to 15 characters live inline; longer
// texts take a buffer from the string arena. Character classes are ASCII: case folding
// touches bytes below 0x80 only. Positions are byte indices; npos means the end.
class String : public StringBase
{
public:
    using StringBase::StringBase;
    String() = default;
    String(const StringBase& s) : StringBase(s) {}
    String(StringBase&& s) noexcept : StringBase(std::move(s)) {}
    String(std::string_view s) : StringBase(s.data(), s.size()) {}
    String(const std::string& s) : StringBase(s.data(), s.size()) {}
    // The bytes of [first, last).
    String(const char* first, const char* last) : StringBase(first, static_cast<size_t>(last - first)) {}

    // Decimal text of a number.
    explicit String(int value);
    explicit String(long value);
    explicit String(long long value);
    explicit String(unsigned value);
    explicit String(unsigned long value);
    explicit String(unsigned long long value);
    // Unsigned text in the given radix (2 to 36, lower-case digits); empty for another radix.
    String(unsigned long long value, int radix);
    // "%f" of the value widened to double.
    explicit String(float value);
    explicit String(double value);

    operator std::string_view() const noexcept { return std::string_view(data(), size()); }
    std::string ToStd() const { return std::string(data(), size()); }

    // Case, comparison and tests.
    String& ToLower();
    String& ToUpper();
    bool EqualsNoCase(std::string_view other) const;
    bool StartsWith(std::string_view other) const;
    bool StartsWithNoCase(std::string_view other) const;
    bool EndsWith(std::string_view other) const;
    bool EndsWithNoCase(std::string_view other) const;
    bool Contains(std::string_view other) const;
    bool ContainsNoCase(std::string_view other) const;
    // An occurrence counts when the text does not end with a word character (letter, digit,
    // '_' or one of extra), or when the byte after it is not a word character.
    bool ContainsWord(std::string_view word, std::string_view extra = "") const;
    bool HasPathSeparator() const;
    int32_t CountWords() const;
    const char* CharAt(int32_t index) const { return data() + index; }
    char* CharAt(int32_t index) { return data() + index; }

    // Editing in place.
    String& Trim();
    String& TrimTrailingNewlines();
    String& RemoveSpaces();
    String& RemoveChars(std::string_view set);
    String& RemoveInvalidFileNameChars();
    String& StripQualifiers();
    String& ReplaceAll(std::string_view from, std::string_view to);
    String& ReplaceWord(std::string_view from, std::string_view to, std::string_view extra = "");
    String& EscapeBackslashes();
    String& EscapeQuotes();
    String& EncodeSpaces();
    String& EraseDelimited(std::string_view open, std::string_view close, bool collapseSpaces);
    String& StripBrackets();
    String& StripBraces();
    String& StripMarkup();
    String& RemoveExtension();
    String& TruncateAtSecondDot();
    String& SetExtension(std::string_view extension);

    // New strings.
    // count bytes from pos (npos: to the end); a position past the end gives an empty String.
    String Substring(size_t pos, size_t count = npos) const;
    String DropLast(size_t n) const;
    String Extension() const;
    String FileName() const;
    String FileNameWithoutExtension() const;
    String DirectoryPart() const;
    String ParentDirectory() const;
    String ParentFolderName() const;

    static String JoinWithColon(std::string_view first, std::string_view second);
    // Splits at the first ':'; both parts trimmed; true only when both parts were present.
    static bool SplitAtColon(std::string_view text, String& key, String& value);
    // A copy without every delimited span (markers included); unchanged when a marker is null.
    static String RemoveDelimited(const char* text, const char* open, const char* close);
    // A copy without the given spans, removed front to back.
    static String RemoveRanges(std::string_view text, const std::vector<Range>& ranges);
    // The texts between each pair of markers.
    static void ExtractDelimited(const char* text, std::vector<String>& strings, const char* open,
                                 const char* close, std::vector<Range>* ranges = nullptr);

    // Wildcard matching with this String as the pattern, over the whole text (mode 0).
    bool MatchesWildcard(const char* text) const;
    bool MatchesWildcard(const String& text) const { return MatchesWildcard(text.c_str()); }
    bool MismatchesWildcard(const char* text) const { return !MatchesWildcard(text); }
    bool MismatchesWildcard(const String& text) const { return !MatchesWildcard(text.c_str()); }
    // A pattern list matched against text in the given mode.
    static bool MatchWildcardList(const String& text, const String& list, int32_t mode, bool* excluded = nullptr);

    // printf-style formatting; never truncated.
    static String Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static String FormatV(const char* format, va_list args);
};

template <>
struct std::hash<String>
{
    size_t operator()(const String& s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Case-insensitive equality and search, as the String members.
bool StringsEqualNoCase(std::string_view a, std::string_view b);
bool StringContainsNoCase(std::string_view text, std::string_view other);

// Spans from each open marker to the following close marker (both matched case-insensitively).
// A span without its close marker is dropped. Null or empty markers find nothing.
void FindDelimitedRanges(const char* text, std::vector<Range>& ranges, const char* open, const char* close);

// Brackets, then braces, erased with space collapsing, then trimmed.
String StripTextMarkup(const String& text);

// Lower-case hex text of a byte buffer, two digits per byte.
String HexString(const void* bytes, size_t count);
