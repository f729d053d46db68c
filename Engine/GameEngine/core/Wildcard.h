#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "core/String.h"

// Wildcard patterns: '*' matches any run of bytes (also none), '?' any one byte except '.',
// every other byte itself ignoring ASCII case. A pattern ends at its zero or at patternEnd.
// Pattern lists: patterns separated by ';'; a leading '-' marks an exclusion; an empty
// pattern (or a lone '-') ends the list.

enum WildcardMode : int32_t
{
    eWildcard_Whole = 0,    // the pattern matches the whole text
    eWildcard_Anywhere = 1, // the pattern matches somewhere inside the text
    eWildcard_Tail = 2,     // the pattern may start anywhere but runs to the end of the text
};

bool WildcardMatch(const char* pattern, const char* text, const char* patternEnd, int32_t mode);

// A whole-text pattern prepared for matching many texts (the names of an archive, say): the
// literal bytes before its first wildcard and after its last must start and end the text, which
// turns most texts away without the full match or a terminated copy. Answers what WildcardMatch
// answers in eWildcard_Whole mode. Keeps the pattern by its pointer, which must outlive it.
class WildcardPattern
{
public:
    explicit WildcardPattern(const char* pattern);
    // The text holds no zero byte; it need not be terminated.
    bool Matches(std::string_view text) const;
    // The literal bytes after the last wildcard (the whole pattern when it has none): every
    // matching text ends with them, ignoring case.
    std::string_view GetLiteralTail() const { return std::string_view(mpPattern + mLength - mTail, mTail); }

private:
    const char* mpPattern;
    size_t mLength = 0;
    size_t mHead = 0;      // literal bytes before the first '*' or '?'
    size_t mTail = 0;      // literal bytes after the last '*' or '?'
    size_t mMinLength = 0; // bytes any match needs: every byte of the pattern but '*'
    bool mbHeadStarTail = false; // the pattern is head, one run of '*', tail: the ends decide
    bool mbLiteral = false;      // no wildcard at all: the whole text is compared
};

// True when some inclusion matches and no exclusion does; a matching exclusion sets
// *excluded. An empty list matches everything.
bool MatchWildcardList(const char* text, const char* list, int32_t mode, bool* excluded = nullptr);

using StringSet = std::set<String>;

// True when any element, as a pattern list in mode 1, matches; an empty set matches.
bool MatchesAnyPattern(const StringSet& patternLists, const char* text);
bool MatchesSemicolonList(const char* list, const char* text);

// Pieces between delimiter bytes, each trimmed.
StringSet SplitToSet(const char* text, char delimiter);
inline bool SetContains(const StringSet& set, const String& s)
{
    return set.count(s) != 0;
}
inline void AddIfNotEmpty(StringSet& set, const String& s)
{
    if (!s.empty())
        set.insert(s);
}

// Cuts text into tokens at delimiter bytes (default " \t\n\r"); double-quoted and
// single-quoted runs are single tokens (an empty single-quoted token is dropped).
void Tokenize(const char* text, std::vector<String>& out, const String* delimiters = nullptr);

// The braced 8-4-4-4-12 form, 38 bytes.
bool IsGuidString(const String& s);

// Two hex characters per output byte; false when a pair does not parse as a whole.
bool HexDecode(uint8_t* out, const char* hex, size_t count);

uint64_t ParseUInt64(const char* text, int radix);
int64_t ParseInt64(const char* text, int radix);

// Copies at most size - 1 bytes and terminates; answers the bytes copied.
size_t CopyStringBounded(char* buffer, const char* text, size_t size);
