#pragma once
// Path and UTF-8 text helpers of the string script functions.
#include <cstdint>

#include "core/String.h"

namespace TextFunctions
{
// Up to and including the last '\'; only without one, the last '/'; else "".
String DirectoryPart(const String& path);
// After the last '!'; only without one, after the last '\'; then after the last '/'; else all.
String FileName(const String& path);
// Bytes of a character by its lead byte; anything that cannot lead counts as one byte.
int32_t UTF8LeadLength(uint8_t lead);
// Characters in [begin, end); a character running past the end counts once.
int32_t UTF8CharacterCount(const char* begin, const char* end);
// Moves a position n characters forward (none when n <= 0); the caller bounds it.
const char* UTF8Advance(const char* position, int32_t n);
// The first n characters, or the whole text when it has n or fewer.
String UTF8Truncate(const String& text, int32_t n);
} // namespace TextFunctions
