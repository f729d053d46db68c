// Feeds arbitrary bytes to the script loader. The first byte picks the path: 0 gives the bytes
// as a stored file; 1 enciphers them behind the text header and 2 behind the standard
// signature (the compiled path), so the fuzzer reaches the parser and the chunk reader past
// the cipher. Chunks are loaded, never run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzScriptState.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "streams/Blowfish.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static bool sInitialized = false;
    if (!sInitialized)
    {
        FuzzStartScriptState();
        Blowfish::InitializeShared();
        sInitialized = true;
        // The state lives in the script heap: it is closed before that heap goes at exit.
        std::atexit([] { ScriptManager::Shutdown(); });
    }
    lua_State* L = ScriptManager::GetState();
    if (!L)
        std::abort();
    const Blowfish* cipher = Blowfish::GetShared();

    std::vector<uint8_t> bytes;
    const uint8_t mode = data[0] % 3;
    if (mode == 0)
    {
        bytes.assign(data + 1, data + size);
    }
    else
    {
        bytes.assign(4, 0);
        if (mode == 2)
            std::memcpy(bytes.data(), ScriptManager::kLuaSignature, 4);
        bytes.insert(bytes.end(), data + 1, data + size);
        ScriptManager::EncipherScript(bytes.data(), bytes.size(), *cipher);
    }
    const int status = ScriptManager::LoadScriptBytes(L, "fuzz.lua", bytes.data(), bytes.size());
    if (lua_gettop(L) != 1)
        std::abort();
    if (status != LUA_OK && lua_isnil(L, -1))
        std::abort();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
