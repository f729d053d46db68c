// Script functions over a whole node-graph dialog resource: the agents who speak in it and a
// console listing of its aliased language records.
#include <cinttypes>
#include <map>
#include <set>

#include "core/Console.h"
#include "language/LanguageDB.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
const char kChannel[] = "Dlg System";

int DlgGetActorAgentNames(lua_State* L)
{
    Handle<Dlg> dlg = DlgScript::ReadDlg(L, 1);
    const bool report = lua_gettop(L) > 1 && ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    Dlg* pDlg = dlg.IsEmpty() ? nullptr : dlg.GetObject();
    if (!pDlg)
        return 0;
    std::set<String> names;
    pDlg->CollectActorAgentNames(names);
    lua_createtable(L, int(names.size()), 0);
    int n = 0;
    for (const String& name : names)
    {
        ScriptArgs::PushString(L, name);
        lua_rawseti(L, -2, ++n);
    }
    if (report)
    {
        ConsoleLogf(0, kChannel, "%" PRIu64 "\n", dlg.GetObjectName().GetCRC());
        for (const String& name : names)
            ConsoleLogf(0, kChannel, "%s\n", name.c_str());
    }
    return 1;
}

int DlgFindAliases(lua_State* L)
{
    Handle<Dlg> dlg = DlgScript::ReadDlg(L, 1);
    lua_settop(L, 0);
    Dlg* pDlg = dlg.IsEmpty() ? nullptr : dlg.GetObject();
    LanguageDB* pDB = pDlg ? pDlg->GetLanguageDB() : nullptr;
    if (!pDB)
        return 0;
    std::map<uint32_t, uint32_t> aliases;
    for (const auto& [id, record] : pDB->mLanguageResources)
    {
        if (record.mIDAlias != 0)
            aliases[id] = record.mIDAlias;
    }
    for (const auto& [id, alias] : aliases)
        ConsoleLogf(0, kChannel, "%" PRIu32 " -> %" PRIu32 "\n", id, alias);
    return 0;
}

const ScriptFunctionRegistration kDlgPreloadFunctions[] = {
    {"DlgGetActorAgentNames", DlgGetActorAgentNames},
    {"DlgFindAliases", DlgFindAliases},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgPreloadList, nullptr, kDlgPreloadFunctions);
