// What the platform hands scripts from the store clients, and the pause changes scripts hear.
#include "lua.hpp"
#include "platform/GameWindow_PC.h"
#include "platform/PlatformStore.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"

namespace {

void PushText(lua_State* L, const String& text)
{
    lua_pushlstring(L, text.c_str(), text.size());
}

// A given scriptContext is taken as the Lua state itself; a null one falls back to the script
// manager's state. With neither, nothing is pushed. Otherwise exactly one value is left on the
// stack: nil when table is false, else a table.
void PushAchievementTable(void* scriptContext, bool table)
{
    lua_State* L = scriptContext ? static_cast<lua_State*>(scriptContext) : ScriptManager::GetState();
    if (!L)
        return;
    if (!table)
    {
        lua_pushnil(L);
        return;
    }
    const std::vector<StoreAchievementRow> rows = GetStoreAchievementTable();
    lua_createtable(L, 0, static_cast<int>(rows.size()));
    for (const StoreAchievementRow& row : rows)
    {
        // The row's key waits under its inner table until lua_settable takes both as a pair, so a
        // later row with an equal key replaces the earlier one.
        PushText(L, row.mKey);
        lua_createtable(L, 0, 2);
        PushText(L, row.mId);
        lua_setfield(L, -2, "id");
        lua_pushboolean(L, row.mAchieved);
        lua_setfield(L, -2, "achieved");
        lua_settable(L, -3);
    }
}

} // namespace

void InstallStoreScriptHooks()
{
    SetAchievementTablePusher(&PushAchievementTable);
    AddEnginePauseListener(&ScriptApiState::CallSuspendCallback);
}
