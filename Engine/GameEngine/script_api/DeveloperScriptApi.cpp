// Script functions for development tools and outside components.
#include <cstdlib>

#include "core/Color.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"
#include "script_api/TakeSheet.h"

using namespace ScriptArgs;

namespace {

void DeveloperResetConsoleMessage()
{
    if (ConsoleBase* pConsole = GetConsole())
    {
        pConsole->SetLevel(0);
        pConsole->SetCategory(nullptr);
    }
}

// The developer folder of the take sheets: "KESTRUNE_NEWSCRIPT_DIR" when set, else "NewScript/"
// under the current folder.
std::string NewScriptFolder()
{
    const char* folder = std::getenv("KESTRUNE_NEWSCRIPT_DIR");
    std::string path = folder && folder[0] ? folder : "NewScript";
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string LineText(int32_t lineId)
{
    auto lookup = ScriptApiState::Services().GetLanguageText;
    return lookup ? std::string(lookup(lineId).c_str()) : std::string();
}

int VopFunc2(lua_State* L)
{
    TakeSheet::ConvertFolder(NewScriptFolder(), &LineText);
    return lua_gettop(L);
}

int NoteAddCategory(lua_State* L)
{
    String name = Str(L, 1);
    Color color;
    if (!ScriptManager::ToColor(L, 2, color))
        color = Color();
    lua_settop(L, 0);
    if (auto add = ScriptApiState::Services().AddNoteCategory)
        add(name, color);
    return 0;
}

// The outside tracking library does not exist on this platform: the call answers as when it
// cannot be loaded, after reading its arguments.
int QRVSendTracking(lua_State* L)
{
    int count = lua_gettop(L);
    (void)Str(L, 1);
    if (count == 3)
        (void)Bool(L, 3);
    if (count == 2 || count == 3)
        (void)Str(L, 2);
    lua_settop(L, 0);
    return 0;
}

int ToolComm_Connect(lua_State* L)
{
    lua_settop(L, 0);
    DeveloperResetConsoleMessage();
    lua_pushboolean(L, 0);
    return 1;
}

int GameComm_Send(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

const ScriptFunctionRegistration kDeveloperFunctions[] = {
    {"VopFunc", ScriptArgs::KeepArguments},
    {"VopFunc2", VopFunc2},
    {"VopFunc3", ScriptArgs::KeepArguments},
    {"NoteAddCategory", NoteAddCategory},
    {"QRVSendTracking", QRVSendTracking},
    {"ToolComm_Connect", ToolComm_Connect},
    {"GameComm_Send", GameComm_Send},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDeveloperList, nullptr, kDeveloperFunctions);
