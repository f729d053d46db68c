// Arbitrary bytes as arguments 2 and 3 of a scene open: the first byte gives the length of the
// function name, the rest is the callback argument. Whenever the name is a plain script name,
// the callback text must compile and, run, hand the function the argument's bytes unchanged;
// nothing may crash or read outside the data.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua.hpp"
#include "script_api/SceneCallbackText.h"

namespace
{
bool IsPlainName(const std::string& name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    static const char* const kReserved[] = {"and",   "break", "do",   "else", "elseif", "end",    "false",
                                            "for",   "function", "goto", "if", "in",   "local",  "nil",
                                            "not",   "or",    "repeat", "return", "then", "true", "until",
                                            "while"};
    for (const char* word : kReserved)
        if (name == word)
            return false;
    return true;
}

int Capture(lua_State* L)
{
    lua_settop(L, 1);
    lua_setglobal(L, "captured");
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t nameLength = data[0] % 24;
    if (size - 1 < nameLength)
        return 0;
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const char* argument = reinterpret_cast<const char*>(data + 1 + nameLength);
    const size_t argumentLength = size - 1 - nameLength;
    const String text = SceneCallbackText::CallWithText(String(name.c_str()), argument, argumentLength);
    if (!IsPlainName(name) || std::memchr(name.data(), 0, name.size()))
        return 0;

    lua_State* L = luaL_newstate();
    if (!L)
        return 0;
    lua_register(L, name.c_str(), &Capture);
    if (luaL_loadbuffer(L, text.data(), text.size(), "callback") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
        std::abort();
    lua_getglobal(L, "captured");
    size_t capturedLength = 0;
    const char* captured = lua_tolstring(L, -1, &capturedLength);
    if (!captured || capturedLength != argumentLength || std::memcmp(captured, argument, argumentLength) != 0)
        std::abort();
    lua_close(L);
    return 0;
}
