#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one UTF-8 / UTF-16 codec of the engine and its host layers. Malformed UTF-8 decodes to
// one U+FFFD per broken sequence, up to the byte that broke it (that byte starts the next
// character); surrogates and values above U+10FFFF are never produced.
namespace Host
{

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point that starts at pos (pos < size) and moves pos past it.
uint32_t DecodeUtf8(const char* text, size_t size, size_t& pos);
inline uint32_t DecodeUtf8(std::string_view text, size_t& pos)
{
    return DecodeUtf8(text.data(), text.size(), pos);
}

template <typename Fn> void ForEachUtf8CodePoint(std::string_view text, Fn&& fn)
{
    size_t pos = 0;
    while (pos < text.size())
        fn(DecodeUtf8(text, pos));
}

size_t CountUtf8CodePoints(std::string_view text);
// UTF-16 units the text takes once converted.
size_t CountUtf16Units(std::string_view utf8);

// The UTF-8 form (1 to 4 bytes written to out, the count returned); surrogates and values
// above U+10FFFF are written as U+FFFD.
size_t EncodeUtf8(uint32_t codePoint, char out[4]);
void AppendUtf8(std::string& out, uint32_t codePoint);
// The UTF-16 form (1 or 2 units), with the same replacement.
size_t EncodeUtf16(uint32_t codePoint, char16_t out[2]);

constexpr bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr uint32_t CombineSurrogates(uint32_t high, uint32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

} // namespace Host
