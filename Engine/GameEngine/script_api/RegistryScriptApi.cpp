// Script functions reaching outside the game data: the game's registry values, other
// programs, and whole text files through the resource system.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/StringUtil.h"
#include "lua.hpp"
#include "platform/PlatformServices.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceRoots.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiSystem.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

using namespace ScriptArgs;

namespace {

// The console's current message goes back to level 0 and no channel.
void RegistryResetConsoleMessage()
{
    // There may be no console, in which case there is nothing to reset.
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
    }
}

int RegistryKeyExists(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

// Accepts only digits, '-' and '.', so "1e5" and "+3" stay text. An empty text passes as well,
// with no point.
bool IsNumberText(const std::string& text, bool& hasPoint)
{
    hasPoint = false;
    for (char c : text)
    {
        if (c == '.')
            hasPoint = true;
        else if (c != '-' && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

int RegistryGetValue(lua_State* L)
{
    String valueName = IsScriptString(L, 2) || lua_isnumber(L, 2) ? Str(L, 2) : String();
    String subKey = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    String stored;
    std::string text;
    // A failed read leaves the text empty. That counts as a number without a point, so a script
    // gets 0 for a missing value, not nil.
    if (PlatformServices::ReadRegistryValue(subKey, valueName, stored))
        text = stored.c_str();
    lua_settop(L, 0);
    bool hasPoint = false;
    // The store hands back text only, so the Lua type is derived from its form: first boolean,
    // then number, then string. A string "12" written by RegistrySetValue therefore comes back as
    // the number 12.
    if (text == "true" || text == "false")
    {
        lua_pushboolean(L, text == "true");
    }
    else if (IsNumberText(text, hasPoint))
    {
        if (hasPoint)
        {
            PushNumber(L, ReadDecimalDouble(text.c_str()));
        }
        else
        {
            // Whole numbers are clamped to 32 bits: "3000000000" becomes 2147483647. A text with a
            // point takes the branch above and is not clamped.
            long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (value > INT32_MAX)
                value = INT32_MAX;
            if (value < INT32_MIN)
                value = INT32_MIN;
            PushInt(L, value);
        }
    }
    else
    {
        lua_pushlstring(L, text.data(), text.size());
    }
    return 1;
}

int RegistrySetValue(lua_State* L)
{
    String valueName = IsScriptString(L, 2) || lua_isnumber(L, 2) ? Str(L, 2) : String();
    String subKey = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    std::string value;
    // The exact type is tested, not lua_isnumber, so a numeric string is stored as written instead
    // of being formatted anew. A nil or a table matches no branch and is passed on as an empty
    // text.
    if (lua_type(L, 3) == LUA_TBOOLEAN)
    {
        value = lua_toboolean(L, 3) ? "true" : "false";
    }
    else if (lua_type(L, 3) == LUA_TNUMBER)
    {
        char text[64];
        // Up to 14 significant digits are kept and trailing zeros dropped: 3.0 is written as "3"
        // and 0.5 as "0.5". From 1e14 on the exponent form appears, which RegistryGetValue returns
        // as a string.
        std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(L, 3)));
        value = text;
    }
    else if (IsScriptString(L, 3))
    {
        value = Text(L, 3);
    }
    lua_settop(L, 0);
    // A value longer than the registry keeps is refused by the store, never cut or overrun.
    PlatformServices::WriteRegistryValue(subKey, valueName, String(value.c_str()));
    return 0;
}

int GetInstallPath(lua_State* L)
{
    String name = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    std::string folder = ScriptApiSystem::FindInstallFolder(name.c_str());
    // Nil, not an empty string, tells the script that no folder was found.
    if (folder.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, folder.data(), folder.size());
    return 1;
}

int Execute(lua_State* L)
{
    int count = lua_gettop(L);
    std::string file = Text(L, 1);
    // Missing trailing arguments become empty texts, so only the file is needed.
    std::string parameters = count >= 2 ? Text(L, 2) : "";
    std::string operation = count >= 3 ? Text(L, 3) : "";
    std::string directory = count >= 4 ? Text(L, 4) : "";
    // The show mode has no meaning for the programs started here; it is read all the same.
    (void)(count >= 5 ? ScriptApiSystem::ShowModeFromText(Text(L, 5)) : 1);
    lua_settop(L, 0);
    int32_t result = ScriptApiSystem::Execute(file, parameters, operation, directory);
    // Keeps a level or channel set during the run from carrying over to later console messages.
    RegistryResetConsoleMessage();
    PushInt(L, result);
    return 1;
}

// Reads a whole stream; false when it cannot be read.
bool ReadAll(const Ptr<DataStream>& stream, std::string& out)
{
    uint64_t size = stream->GetSize();
    // The upper bound keeps the size within the 32-bit mSize below. An empty stream counts as
    // unreadable.
    if (size == 0 || size > 0x7FFFFFFFull)
        return false;
    // The string must have its full length before the read, which writes straight into its buffer.
    out.assign(static_cast<size_t>(size), '\0');
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = static_cast<uint32_t>(size);
    op.mOffset = 0;
    if (!stream->Read(op))
        return false;
    // Cut to what actually arrived: with 100 bytes asked for and 60 completed, 60 remain.
    out.resize(op.mCompleted);
    return true;
}

int GetTextFileContents(lua_State* L)
{
    int count = lua_gettop(L);
    String name = Str(L, 1);
    bool keepLineEnds = count > 1 && Bool(L, 2);
    lua_settop(L, 0);
    ParsedResourceAddress address(name.c_str());
    std::string text;
    if (!address.IsEmpty())
    {
        Symbol resource(address.GetResourceName());
        const ResourceAddress* pParent = address.GetLocationAddress();
        // An address that names a location is looked up there; a bare resource name is searched
        // for by LocateResource.
        Ptr<ResourceConcreteLocation> location =
            pParent ? ResourceConcreteLocation::FindByAddress(*pParent) : LocateResource(resource);
        // With no location or no stream the text stays empty, and the script gets an empty string
        // instead of nil. Text that was read ends at its first zero byte.
        if (location)
            if (Ptr<DataStream> stream = location->OpenStream(resource, eResourceStream_Read, 0))
                if (ReadAll(stream, text))
                    text.resize(std::strlen(text.c_str()));
    }
    // Only line ends at the very end are dropped: "a\r\nb\r\n\n" becomes "a\r\nb".
    if (!keepLineEnds)
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

const ScriptFunctionRegistration kRegistryFunctions[] = {
    {"RegistryKeyExists", RegistryKeyExists},
    {"RegistryGetValue", RegistryGetValue},
    {"RegistrySetValue", RegistrySetValue},
    {"GetInstallPath", GetInstallPath},
    {"Execute", Execute},
    {"GetTextFileContents", GetTextFileContents},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiRegistryList, nullptr, kRegistryFunctions);
