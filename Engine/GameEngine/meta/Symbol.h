#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "meta/MetaFwd.h"

class String;

// The engine's 64-bit name key: CRC-64 (ECMA-182, MSB first, no final XOR) of the text with
// ASCII capitals folded to lower case. The text itself is not kept.
class Symbol
{
public:
    constexpr Symbol() = default;
    Symbol(const char* text);
    Symbol(const String& text);
    constexpr explicit Symbol(uint64_t crc) : mCrc64(crc) {}

    constexpr uint64_t GetCRC() const { return mCrc64; }
    constexpr void SetCrc(uint64_t crc) { mCrc64 = crc; }

    // Continues the hash over more text, so Symbol("ab") == Symbol("a").Concat("b").
    void Append(const char* text);
    Symbol Concat(const char* text) const;

    // "%llu" into a per-thread buffer that the next call on the same thread replaces.
    const char* AsDecimalText() const;
    String AsDecimalString() const;

    constexpr bool IsEmpty() const { return mCrc64 == 0; }
    friend constexpr bool operator==(Symbol a, Symbol b) { return a.mCrc64 == b.mCrc64; }
    friend constexpr bool operator!=(Symbol a, Symbol b) { return a.mCrc64 != b.mCrc64; }
    friend constexpr bool operator<(Symbol a, Symbol b) { return a.mCrc64 < b.mCrc64; }

    static const Symbol EmptySymbol;

    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    uint64_t mCrc64 = 0;
};

META_DESCRIBED(Symbol);

template <>
struct std::hash<Symbol>
{
    size_t operator()(Symbol s) const noexcept { return static_cast<size_t>(s.mCrc64 ^ (s.mCrc64 >> 32)); }
};
