// Build-time tool: enciphers script files the way the engine's loader expects them.
//   ScriptEncipher <source> <destination>
// Source text gets the text header; a compiled chunk (standard signature) the compiled header.
// A file that is already enciphered is refused: enciphered twice, it would never load. So is one
// that does not compile: the game would only fail at its start. Says in one line what it wrote.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lua.hpp"
#include "script/ScriptManager.h"
#include "streams/Blowfish.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{

// Compiles the chunk without running it; on failure fills message with Lua's own text, which
// carries the file and line ("scene.lua:12: '=' expected near 'x'").
bool Compiles(const std::vector<uint8_t>& source, bool compiled, const char* path, std::string& message)
{
    lua_State* L = luaL_newstate();
    if (!L)
    {
        message = "out of memory";
        return false;
    }
    const std::string chunkName = std::string("@") + path;
    const int status = luaL_loadbufferx(L, reinterpret_cast<const char*>(source.data()), source.size(),
                                        chunkName.c_str(), compiled ? "b" : "t");
    if (status != LUA_OK)
    {
        const char* text = lua_tostring(L, -1);
        message = text ? text : "does not compile";
    }
    lua_close(L);
    return status == LUA_OK;
}

int Encipher(const ToolArguments::Tool& tool, const char* sourcePath, const char* destinationPath)
{
    std::string text;
    if (!ToolFiles::ReadFile(tool, sourcePath, text))
        return ToolFiles::kFailed;
    const std::vector<uint8_t> source(text.begin(), text.end());

    const auto startsWith = [&source](const uint8_t (&header)[4]) {
        return source.size() >= 4 && std::memcmp(source.data(), header, 4) == 0;
    };
    if (startsWith(ScriptManager::kTextHeader) || startsWith(ScriptManager::kCompiledHeader))
        return ToolFiles::Fail(tool, std::string(sourcePath) + " is already enciphered; nothing written");
    std::vector<uint8_t> bytes;
    const bool compiled = startsWith(ScriptManager::kLuaSignature);
    std::string error;
    if (!Compiles(source, compiled, sourcePath, error))
        return ToolFiles::FailLine(error + "; nothing written"); // the compiler's own line names the file
    if (!compiled)
        bytes.assign(4, 0); // room for the text header
    bytes.insert(bytes.end(), source.begin(), source.end());

    Blowfish::InitializeShared();
    Blowfish* cipher = Blowfish::GetShared();
    if (!cipher || !ScriptManager::EncipherScript(bytes.data(), bytes.size(), *cipher))
        return ToolFiles::Fail(tool, std::string("cannot encipher ") + sourcePath + ": the key does not encipher it");
    if (!ToolFiles::WriteFile(tool, destinationPath, bytes.data(), bytes.size()))
        return ToolFiles::kFailed;
    std::printf("ScriptEncipher: wrote %s (%zu bytes, enciphered %s from %s)\n", destinationPath, bytes.size(),
                compiled ? "compiled chunk" : "source text", sourcePath);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const ToolArguments::Tool tool{"ScriptEncipher", "usage: ScriptEncipher <source> <destination>\n",
                                   "Enciphers a script file (source text or a compiled chunk) as the engine\n"
                                   "loads it.\n"};
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    std::string why = ToolArguments::CountProblem(argc, 2);
    if (why.empty())
        why = ToolArguments::NameProblem(argv[1], "source");
    if (why.empty())
        why = ToolArguments::NameProblem(argv[2], "destination");
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    return ToolFiles::Guard(tool, [&] { return Encipher(tool, argv[1], argv[2]); });
}
