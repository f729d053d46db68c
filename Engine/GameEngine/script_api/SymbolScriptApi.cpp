// Script functions over symbols, hashes, checksums and texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/Checksum.h"
#include "core/Sha2.h"
#include "streams/Base64.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/TextFunctions.h"

using namespace ScriptArgs;

namespace {

// The keyed-hash key: 64 lower-case hexadecimal characters, used as the characters themselves.
constexpr char kVantorHashKey[] = "5b0e1c7a93d24f68a1e0c3b7d9f2468e0a4c6e8f1b3d5a7c9e2f4b6d8a0c1e3f";
// 64 characters plus the terminating zero. VantorHashString passes the size less one, so the
// terminator stays out of the key.
static_assert(sizeof(kVantorHashKey) == 65);

int StringToSymbol(lua_State* L)
{
    // Strings and numbers are hashed by their text; a value of another type, or a missing one, is
    // treated as empty text instead.
    String text = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    ScriptManager::PushSymbol(L, Symbol(text));
    return 1;
}

int SymbolToString(lua_State* L)
{
    (void)ScriptManager::ToSymbol(L, 1);
    lua_settop(L, 0);
    lua_pushstring(L, "");
    return 1;
}

int SymbolToCRC(lua_State* L)
{
    Symbol symbol = ScriptManager::ToSymbol(L, 1);
    lua_settop(L, 0);
    // The hash is handed over as decimal text so that all 64 bits survive. The largest such value
    // has 20 digits, so 32 bytes are ample.
    char out[32];
    std::snprintf(out, sizeof(out), "%llu", static_cast<unsigned long long>(symbol.GetCRC()));
    lua_pushstring(L, out);
    return 1;
}

int CRCToSymbol(lua_State* L)
{
    String text = Str(L, 1);
    lua_settop(L, 0);
    errno = 0;
    // The reverse of SymbolToCRC. Parsing stops at the first character that isn't a digit, text
    // without leading digits gives 0, and a value past 64 bits becomes the largest one.
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    ScriptManager::PushSymbol(L, Symbol(static_cast<uint64_t>(value)));
    return 1;
}

int Base64ToSymbol(lua_State* L)
{
    size_t length = 0;
    const char* text = Text(L, 1, &length);
    // The bytes are copied before the stack is cleared, because Lua may collect a string once
    // nothing refers to it, which would leave the pointer dangling.
    std::string copy(text, length);
    lua_settop(L, 0);
    uint32_t decodedLength = 0;
    // The decoder takes a 32-bit length, so empty and larger inputs skip it and end in nil, as
    // does a result that isn't exactly 8 bytes long.
    char* decoded = length > 0 && length <= 0xFFFFFFFFu
                        ? Base64Decode(copy.data(), static_cast<uint32_t>(copy.size()), decodedLength)
                        : nullptr;
    if (decoded && decodedLength == 8)
    {
        uint64_t value = 0;
        // The first byte is the most significant: six zero bytes followed by 01 02 give 258. The
        // cast to uint8_t matters where char is signed, since a byte of 0xFF would otherwise be
        // sign-extended and overwrite the higher bits.
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | static_cast<uint8_t>(decoded[i]);
        ScriptManager::PushSymbol(L, Symbol(value));
    }
    else
    {
        lua_pushnil(L);
    }
    Base64Free(decoded);
    return 1;
}

int SymbolCompare(lua_State* L)
{
    Symbol a = ScriptManager::ToSymbol(L, 1);
    Symbol b = ScriptManager::ToSymbol(L, 2);
    lua_settop(L, 0);
    lua_pushboolean(L, a == b);
    return 1;
}

int SymbolStringCompare(lua_State* L)
{
    Symbol a = ScriptManager::ToSymbol(L, 1);
    String text = Str(L, 2);
    lua_settop(L, 0);
    // The text is hashed and the two symbols are compared, so no text has to be recovered from the
    // symbol.
    lua_pushboolean(L, a == Symbol(text));
    return 1;
}

int Hex64ToDec(lua_State* L)
{
    String text = Str(L, 1);
    lua_settop(L, 0);
    // Base 16 accepts upper and lower case and an optional 0x, so "1F" gives "31". The result is
    // text for the same reason as in SymbolToCRC.
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    char out[32];
    std::snprintf(out, sizeof(out), "%llu", value);
    lua_pushstring(L, out);
    return 1;
}

int VantorHashString(lua_State* L)
{
    // Read as a String: the message ends at its first zero byte.
    const String message = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    uint8_t mac[32];
    HmacSha256(kVantorHashKey, sizeof(kVantorHashKey) - 1, message.data(), message.size(), mac, sizeof(mac));
    char hex[65];
    // Each step writes two digits and a terminator, which the next step overwrites. The last
    // terminator lands in hex[64], which is why the buffer has 65 bytes while 64 are pushed.
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", mac[i]);
    lua_pushlstring(L, hex, 64);
    return 1;
}

int Gic(lua_State* L)
{
    // Read as Strings: each text ends at its first zero byte.
    String texts[4];
    // Missing arguments and ones that are neither string nor number count as empty texts, so fewer
    // than four may be given.
    for (int i = 0; i < 4; ++i)
        texts[i] = IsScriptString(L, i + 1) || lua_isnumber(L, i + 1) ? Str(L, i + 1) : String();
    lua_settop(L, 0);
    uint32_t crc = 0;
    // The running value passes from one text to the next, so the result covers all four in
    // argument order.
    for (const String& text : texts)
        crc = Crc32Update(crc, text.data(), text.size());
    // The checksum reaches scripts as a signed number: 0xFFFFFFFF arrives as -1, and values from
    // 0x80000000 up are negative.
    PushInt(L, static_cast<int32_t>(crc));
    return 1;
}

int StringPath(lua_State* L)
{
    String path = Str(L, 1);
    lua_settop(L, 0);
    PushString(L, TextFunctions::DirectoryPart(path));
    return 1;
}

int StringFilename(lua_State* L)
{
    String path = Str(L, 1);
    lua_settop(L, 0);
    PushString(L, TextFunctions::FileName(path));
    return 1;
}

int UTF8Length(lua_State* L)
{
    String text = Str(L, 1);
    lua_settop(L, 0);
    // The count is given the start and end of the bytes, not a terminated string.
    PushInt(L, TextFunctions::UTF8CharacterCount(text.data(), text.data() + text.size()));
    return 1;
}

int UTF8Truncate(lua_State* L)
{
    String text = Str(L, 1);
    int32_t n = Int(L, 2);
    lua_settop(L, 0);
    PushString(L, TextFunctions::UTF8Truncate(text, n));
    return 1;
}

const ScriptFunctionRegistration kHashFunctions[] = {
    {"StringToSymbol", StringToSymbol},
    {"SymbolToString", SymbolToString},
    {"SymbolToCRC", SymbolToCRC},
    {"CRCToSymbol", CRCToSymbol},
    {"Base64ToSymbol", Base64ToSymbol},
    {"Hex64ToDec", Hex64ToDec},
    {"VantorHashString", VantorHashString},
    {"gic", Gic},
};

const ScriptFunctionRegistration kStringFunctions[] = {
    {"SymbolCompare", SymbolCompare},
    {"SymbolStringCompare", SymbolStringCompare},
    {"StringPath", StringPath},
    {"StringFilename", StringFilename},
    {"UTF8Length", UTF8Length},
    {"UTF8Truncate", UTF8Truncate},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiHashList, nullptr, kHashFunctions);
SCRIPT_FUNCTION_LIST(kScriptApiStringList, nullptr, kStringFunctions);
