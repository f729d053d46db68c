#pragma once
#include <string>
#include <string_view>

#include "core/StringAllocator.h"

using StringBase = std::basic_string<char, std::char_traits<char>, StringStdAllocator<char>>;

// The engine's 8-bit text (UTF-8 by convention). Up to 15 characters live inline; longer
// texts take a buffer from the string arena.
class String : public StringBase
{
public:
    using StringBase::StringBase;
    String() = default;
    String(const StringBase& s) : StringBase(s) {}
    String(StringBase&& s) noexcept : StringBase(std::move(s)) {}
    String(std::string_view s) : StringBase(s.data(), s.size()) {}
    String(const std::string& s) : StringBase(s.data(), s.size()) {}

    operator std::string_view() const noexcept { return std::string_view(data(), size()); }
    std::string ToStd() const { return std::string(data(), size()); }
};

template <>
struct std::hash<String>
{
    size_t operator()(const String& s) const noexcept { return std::hash<std::string_view>()(s); }
};
