// Script functions over a whole node-graph dialog resource: preloading what it plays from a
// start node (at once, or once the dialog and its preload data have loaded in the background),
// the agents who speak in it and a console listing of its aliased language records.
#include <cstdint>
#include <cinttypes>
#include <map>
#include <set>

#include "core/Console.h"
#include "core/MTQueuedAction.h"
#include "language/LanguageDB.h"
#include "lua.hpp"
#include "resources/MainThreadActions.h"
#include "scene/PreloadPackage.h"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

// The values one DlgPreload call hands on.
struct DlgPreloadRequest
{
    Handle<Dlg> mDlg;
    Symbol mStartName;
    DlgObjID mStartID;
    float mLeadTime = 0.0f;
    float mWindow = 0.0f;
    int32_t mPriority = 0;
    bool mbReserved = false;
    bool mbImmediate = false;
};

// The preload of one request, waiting in the main thread's queue for the dialog and its
// preload data to finish loading.
class PreloadDialogAsQueuedAction : public MTQueuedAction
{
public:
    explicit PreloadDialogAsQueuedAction(const DlgPreloadRequest& request) : mRequest(request)
    {
        mRequest.mbImmediate = false;
    }
    void Execute() override;

    const DlgPreloadRequest& GetRequest() const { return mRequest; }

private:
    DlgPreloadRequest mRequest;
};

namespace
{
const char kChannel[] = "Dlg System";

Handle<PreloadPackage::RuntimeDataDialog> PreloadDataOf(Symbol dialogName)
{
    return Handle<PreloadPackage::RuntimeDataDialog>(Dlg::GetPreloadPackageSymbol(dialogName));
}

// Only a node starts a preload; a child or nothing preloads nothing, as does a dialog without
// preload data.
void DlgPreloadFromNode(const DlgPreloadRequest& request)
{
    DlgNode* pNode = nullptr;
    DlgChild* pChild = nullptr;
    DlgFindObject(request.mStartName, request.mStartID, request.mDlg, pNode, pChild);
    Dlg* pDlg = request.mDlg.GetObject();
    if (!pDlg || !pNode)
        return;
    const String& dataName = pDlg->GetPreloadPackageResourceName();
    Handle<PreloadPackage::RuntimeDataDialog> data =
        dataName.empty() ? PreloadDataOf(request.mDlg.GetObjectName()) : Handle<PreloadPackage::RuntimeDataDialog>(Symbol(dataName));
    if (const PreloadPackage::RuntimeDataDialog* pData = data.GetObject())
    {
        // One below the request's priority; the lowest stays the lowest rather than wrapping to the highest.
        const int32_t priority = request.mPriority == INT32_MIN ? INT32_MIN : request.mPriority - 1;
        pData->PreloadFromNode(pNode->GetID().mID.GetCRC(), request.mLeadTime, request.mWindow, priority,
                               request.mbReserved, request.mbImmediate, false);
    }
}

// Nothing loads on the calling frame: the loads are asked for and the preload waits for them.
void DlgPreloadAfterLoad(const DlgPreloadRequest& request)
{
    if (HandleObjectInfo* pInfo = request.mDlg.GetHandleObjectInfo())
        pInfo->QueueAsyncLoad(request.mLeadTime);
    Handle<PreloadPackage::RuntimeDataDialog> data = PreloadDataOf(request.mDlg.GetObjectName());
    if (HandleObjectInfo* pInfo = data.GetHandleObjectInfo())
        pInfo->QueueAsyncLoad(request.mLeadTime);
    MTQRef<MTQueuedAction> action(new PreloadDialogAsQueuedAction(request));
    MTQRef<MTQACondition> condition = ANDCondition::Create(AsyncLoadingOfHandleComplete::Create(request.mDlg),
                                                           AsyncLoadingOfHandleComplete::Create(data));
    MTQueuedAction::Post(action, condition);
}

// Optional arguments are read only when the call passes that many.
int DlgPreload(lua_State* L)
{
    const int count = lua_gettop(L);
    DlgPreloadRequest request;
    if (count >= 4)
        request.mWindow = ScriptArgs::Number(L, 4);
    if (count >= 5)
        request.mPriority = ScriptArgs::Int(L, 5);
    if (count >= 6)
        request.mbReserved = ScriptArgs::Bool(L, 6);
    if (count >= 7)
        request.mbImmediate = ScriptArgs::Bool(L, 7);
    request.mLeadTime = ScriptArgs::Number(L, 3);
    ScriptManager::ToDlgObjIDOrName(L, 2, request.mStartID, request.mStartName);
    request.mDlg = DlgScript::ReadDlg(L, 1);
    lua_settop(L, 0);
    if (request.mDlg.IsEmpty())
        return 0;
    if (request.mbImmediate)
        DlgPreloadFromNode(request);
    else
        DlgPreloadAfterLoad(request);
    return 0;
}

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
    {"DlgPreload", DlgPreload},
    {"DlgGetActorAgentNames", DlgGetActorAgentNames},
    {"DlgFindAliases", DlgFindAliases},
};
} // namespace

void PreloadDialogAsQueuedAction::Execute()
{
    DlgPreloadFromNode(mRequest);
}

SCRIPT_FUNCTION_LIST(kScriptApiDlgPreloadList, nullptr, kDlgPreloadFunctions);
