// Reads arbitrary bytes as a legacy dialog resource ("dlg"), registers it, and runs the
// resource query script functions on it: every name it lists, the text of each name, the
// notes of each name taken as a solo item, and the missing-chores report. Any outcome is
// allowed except a crash, a hang or a read or write outside the data.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FuzzMetaObject.h"
#include "FuzzScriptState.h"
#include "dialog/DialogResource.h"
#include "dialog/DialogRuntime.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Inputs between the resets that walk everything (the script state's collection, the table's
// unused records); every input has names of its own.
constexpr uint32_t kDialogQueriesResetPeriod = 64;

// The queries, compiled once at start-up rather than for each input; the first eight dialogs of
// a resource reach every path, and one of thousands no longer costs thousands of calls.
const char kDialogQueriesScript[] = R"lua(
function FuzzDialogQueries(r, listEverything)
  for i, n in ipairs(DialogGetAllNames(r) or {}) do
    if i > 8 then break end
    DialogGetText(r, n)
    DialogGetSoloItemNotes(r, n)
  end
  if listEverything then DialogGetMissingChores(r) end
end
)lua";
// The missing-chore report has a line per exchange of every item each branch list names, and a
// list may name one item many times, an item name hundreds of exchanges: a few kilobytes made
// hundreds of thousands of lines (half a minute). The report runs when it has at most 256 lines.
constexpr int32_t kReportLines = 256;
bool ReportIsShort(const DialogResource& res)
{
    int32_t lines = 0;
    auto add = [&lines](DialogItem* pItem) { lines += pItem ? 1 + pItem->GetNumExchanges() : 1; };
    for (int32_t s = 0; s < res.mSoloItems.GetSize() && lines <= kReportLines; ++s)
        add(res.GetSoloItemAt(s));
    for (int32_t d = 0; d < res.mDialogs.GetSize() && lines <= kReportLines; ++d)
    {
        DialogDialog* pDialog = res.GetDialogAt(d);
        for (int32_t b = 0; pDialog && b < pDialog->mBranches.GetSize() && lines <= kReportLines; ++b)
            if (DialogBranch* pBranch = pDialog->GetBranch(b))
                for (DialogBranch::ItemListKind kind :
                     {DialogBranch::eItemListKind_Enter, DialogBranch::eItemListKind_Main, DialogBranch::eItemListKind_Exit})
                    for (int32_t i = 0; i < pBranch->GetList(kind).GetSize() && lines <= kReportLines; ++i)
                        add(pBranch->GetItemIn(kind, i));
    }
    return lines <= kReportLines;
}

// The resources of earlier inputs that the script may still hold until its next collection. Never
// destroyed: the exit handler's last reset reads it after the statics are gone.
std::vector<std::pair<ResourceAddress, DialogResource*>>& DialogQueriesHeld()
{
    static auto* sHeld = new std::vector<std::pair<ResourceAddress, DialogResource*>>();
    return *sHeld;
}

// A full collection, then every held resource whose record the table has dropped goes.
void DialogQueriesReleaseUnheld()
{
    lua_gc(ScriptManager::GetState(), LUA_GCCOLLECT, 0);
    ObjectCache::Get()->FlushUnused();
    std::vector<std::pair<ResourceAddress, DialogResource*>> still;
    for (const auto& held : DialogQueriesHeld())
        if (HandleObjectInfoTable::Get()->Find(held.first).IsEmpty())
            delete held.second;
        else
            still.push_back(held);
    DialogQueriesHeld().swap(still);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sStarted = [] {
        RegisterLegacyDialogTypes();
        FuzzStartObjectCache();
        RegisterScriptApiFunctions();
        FuzzStartScriptState();
        if (luaL_dostring(ScriptManager::GetState(), kDialogQueriesScript) != LUA_OK)
            std::abort();
        lua_settop(ScriptManager::GetState(), 0);
        // The inputs since the last reset leave their resources too.
        std::atexit(&DialogQueriesReleaseUnheld);
        return true;
    }();
    (void)sStarted;
    return FuzzReadMetaObject(data, size, "fuzz.dlg", [](MetaStream& meta) {
        MetaClassDescription* pType = GetMetaClassDescription<DialogResource>();
        auto* pRes = new DialogResource();
        if (MetaSerialize::SerializeObject(meta, pRes, pType) != eMetaOp_Succeed)
        {
            delete pRes;
            return;
        }
        // A new name each run; the table drops the record once nothing holds it, but the object
        // of a runtime record belongs to whoever registered it.
        static uint32_t sRun = 0;
        const std::string name = "fuzzq" + std::to_string(sRun++) + ".dlg";
        ResourceAddressRegistry::NameSymbol(name);
        const ResourceAddress address(Symbol(name.c_str()), eResourceScheme_Locator);
        {
            Handle<DialogResource> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(pType, pRes, false, address);
            lua_State* L = ScriptManager::GetState();
            lua_settop(L, 0);
            lua_getglobal(L, "FuzzDialogQueries");
            lua_pushlstring(L, name.data(), name.size());
            lua_pushboolean(L, ReportIsShort(*pRes));
            lua_pcall(L, 2, 0, 0);
            lua_settop(L, 0);
            // The resource goes with this input: so does any script object of its handle, whose
            // script lock would keep the record in the table for good.
            ScriptManager::OnObjectDestroyed(handle.GetHandleObjectInfo());
        }
        DialogManager::Get().ClearRuntimeState();
        // The script may still hold the resource until its next collection, which walks the
        // whole script state: now and then, then every resource nothing holds any more goes.
        DialogQueriesHeld().emplace_back(address, pRes);
        if (DialogQueriesHeld().size() >= kDialogQueriesResetPeriod)
            DialogQueriesReleaseUnheld();
    }, kDialogQueriesResetPeriod);
}
