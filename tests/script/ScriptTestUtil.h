#pragma once
// Script fixtures made by the tests: enciphered files and an in-memory place to load them from.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Ptr.h"
#include "lua.hpp"
#include "meta/Symbol.h"
#include "script/ScriptManager.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddress.h"

namespace scripttest {

// Runs a chunk returning one value and gives its text (or "error: ...").
inline std::string Eval(lua_State* L, const std::string& chunk)
{
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
    {
        std::string error = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return error;
    }
    luaL_tolstring(L, -1, nullptr);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 2);
    return text;
}

inline const Blowfish& EngineCipher()
{
    Blowfish* cipher = Blowfish::GetShared();
    if (!cipher->IsReady())
        Blowfish::InitializeShared();
    return *cipher;
}

// Source text enciphered with the text header.
inline std::vector<uint8_t> EncipherText(const std::string& source)
{
    std::vector<uint8_t> bytes(4 + source.size(), 0);
    std::memcpy(bytes.data() + 4, source.data(), source.size());
    ScriptManager::EncipherScript(bytes.data(), bytes.size(), EngineCipher());
    return bytes;
}

inline int WriteChunk(lua_State*, const void* data, size_t size, void* out)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(out);
    bytes->insert(bytes->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return 0;
}

// The compiled form of source (plain, with the standard signature).
inline std::vector<uint8_t> Compile(const std::string& source)
{
    std::vector<uint8_t> bytes;
    lua_State* L = luaL_newstate();
    if (luaL_loadstring(L, source.c_str()) == LUA_OK)
        lua_dump(L, WriteChunk, &bytes);
    lua_close(L);
    return bytes;
}

inline std::vector<uint8_t> EncipherCompiled(const std::string& source)
{
    std::vector<uint8_t> bytes = Compile(source);
    ScriptManager::EncipherScript(bytes.data(), bytes.size(), EngineCipher());
    return bytes;
}

// What scripts passed to a "Log" function that the test registered as ScriptLog, in order.
inline std::vector<std::string>& LoggedLines()
{
    static std::vector<std::string> sLines;
    return sLines;
}

// Keeps the first argument's text ("?" when it has none).
inline int ScriptLog(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    LoggedLines().push_back(text ? text : "?");
    lua_settop(L, 0);
    return 0;
}

inline std::map<std::string, std::vector<uint8_t>>& Files()
{
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

inline Ptr<DataStream> OpenFile(const char* name)
{
    auto it = Files().find(name);
    if (it == Files().end())
        return nullptr;
    auto copy = std::make_shared<std::vector<uint8_t>>(it->second);
    return Ptr<DataStream>(new DataStreamBuffer(ResourceAddress(Symbol(name), eResourceScheme_Memory), copy->data(),
                                                copy->size(), copy));
}

// Starts the script manager from a "_boot.lua" holding the text, with "Log" (ScriptLog, its log
// emptied) and the given functions registered before the boot runs; false when the boot fails.
inline bool StartWithBoot(const char* bootText,
                          std::initializer_list<std::pair<const char*, lua_CFunction>> functions = {})
{
    LoggedLines().clear();
    Files()["_boot.lua"] = EncipherText(bootText);
    ScriptManager::SetFileOpener(OpenFile);
    ScriptManager::Initialize(false, false);
    lua_register(ScriptManager::GetState(), "Log", &ScriptLog);
    for (const auto& [name, function] : functions)
        lua_register(ScriptManager::GetState(), name, function);
    return ScriptManager::RunScriptFile("_boot.lua");
}

// Undoes StartWithBoot, leaving no added script functions behind.
inline void StopAfterBoot()
{
    ScriptManager::Shutdown();
    ScriptManager::SetFileOpener(nullptr);
    ScriptManager::ClearAddedFunctionLists();
    Files().clear();
}

} // namespace scripttest
