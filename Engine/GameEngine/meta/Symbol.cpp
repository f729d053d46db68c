/*
 * Computes case-folded 64-bit hashes of names and connects them to reflection. Construction,
 * Append and Concat share one checksum routine, each passing the value to continue from. The meta
 * operations compare hashes, turn strings into symbols and give back empty text, because a hash
 * cannot be reversed.
 */
#include "meta/Symbol.h"

#include <cstdio>
#include <cstring>

#include "core/Checksum.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

// Initialised at compile time, so static initialisers in any file can use it whatever their order.
constinit const Symbol Symbol::EmptySymbol{};

Symbol::Symbol(const char* text) : mCrc64(Crc64UpdateStringLowercase(0, text)) {}

// Stops at the first zero byte, as the text constructor does.
Symbol::Symbol(const String& text) : mCrc64(Crc64UpdateStringLowercase(0, text.c_str())) {}

void Symbol::Append(const char* text)
{
    // The stored hash serves directly as the starting state for the new text, which works because
    // no final step is applied to it.
    mCrc64 = Crc64UpdateStringLowercase(mCrc64, text);
}

Symbol Symbol::Concat(const char* text) const
{
    Symbol s(*this);
    s.Append(text);
    return s;
}

const char* Symbol::AsDecimalText() const
{
    // The largest 64-bit value has 20 decimal digits, so 24 bytes hold it with its terminator.
    static thread_local char sBuffer[24];
    std::snprintf(sBuffer, sizeof(sBuffer), "%llu", static_cast<unsigned long long>(mCrc64));
    return sBuffer;
}

String Symbol::AsDecimalString() const
{
    // Uses a buffer of its own, so a pointer obtained from AsDecimalText on this thread keeps its
    // contents.
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(mCrc64));
    return String(buffer);
}

int32_t Symbol::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    pInfo->mbEqual = static_cast<const Symbol*>(pObj)->mCrc64 == static_cast<const Symbol*>(pInfo->mpOther)->mCrc64;
    return eMetaOp_Succeed;
}

int32_t Symbol::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    // Descriptions are compared by address. A String source is hashed, and other sources go to the
    // general conversion below.
    if (pInfo->mpFromDescription == GetMetaClassDescription<String>())
    {
        *static_cast<Symbol*>(pObj) = Symbol(*static_cast<const String*>(pInfo->mpFrom));
        return eMetaOp_Succeed;
    }
    return Meta::MetaOperation_ConvertFrom(pObj, pDesc, pMember, pUserData);
}

int32_t Symbol::MetaOperation_ToString(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Symbols keep no text.
    if (String* pOut = static_cast<String*>(pUserData))
        pOut->clear();
    return eMetaOp_Succeed;
}

int32_t Symbol::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // A null object is accepted and ignored, while null text resets the symbol to EmptySymbol.
    if (!pObj)
        return eMetaOp_Succeed;
    const String* pText = static_cast<const String*>(pUserData);
    *static_cast<Symbol*>(pObj) = pText ? Symbol(*pText) : Symbol::EmptySymbol;
    return eMetaOp_Succeed;
}

META_DESCRIBE(Symbol)
{
    b.Name("Symbol");
    b.Flags(TypeFlag_NoBlock | TypeFlag_0x400000);
    b.Operation(eMetaOpEquals, &Symbol::MetaOperation_Equals);
    b.Operation(eMetaOpConvertFrom, &Symbol::MetaOperation_ConvertFrom);
    b.Operation(eMetaOpToString, &Symbol::MetaOperation_ToString);
    b.Operation(eMetaOpFromString, &Symbol::MetaOperation_FromString);
    // The hash number is the only described member, so the member walk handles the number and
    // never a name.
    b.Member("mCrc64", &Symbol::mCrc64);
}
