/*
 * Turns Lua arguments into dialog nodes and children, and answers script questions about them. A
 * reader takes the dialog handle and the reference off the stack, and DlgFindObject resolves the
 * pair into at most one pointer, loading the dialog if needed. The node-info table and the
 * visibility tests then work from the resolved id or pointers. Running and querying dialogs goes
 * through one process-wide executor pointer, with the dialog manager standing in while that
 * pointer is null.
 */
#include "script_api/DlgScriptSupport.h"

#include "dialog/DlgExecutor.h"
#include "dialog/DlgManager.h"
#include "language/LanguageHooks.h"
#include "dialog/DlgNodeInstance.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"

namespace DlgScript
{
namespace
{
// Borrowed, never deleted here: whoever installs an executor must set null again before destroying
// it.
DlgExecutor* gpRunExecutor = nullptr;

Symbol ClassNameOf(const Dlg& dlg, const DlgObjID& id)
{
    if (DlgNode* pNode = dlg.FindNode(id))
    {
        DlgNodeClassInfo* pInfo = pNode->GetClassInfo();
        return pInfo ? pInfo->mName : Symbol();
    }
    if (DlgChild* pChild = dlg.FindChild(id))
    {
        DlgChildClassInfo* pInfo = pChild->GetClassInfo();
        return pInfo ? pInfo->mName : Symbol();
    }
    return Symbol();
}
} // namespace

DlgObjID Object::GetFoundID() const
{
    // Taken from the found object and not from mID, because mID stays as it was read when a name
    // did the finding.
    if (mpNode)
        return mpNode->GetID();
    if (mpChild)
        return mpChild->GetID();
    return DlgObjID();
}

DlgObjectPropsOwner* Object::GetPropsOwner() const
{
    if (mpNode)
        return mpNode;
    return mpChild;
}

Handle<Dlg> ReadDlg(lua_State* L, int dlgIndex)
{
    return ScriptManager::ToHandle<Dlg>(L, dlgIndex);
}

Object ReadObject(lua_State* L, int dlgIndex, int refIndex)
{
    Object object;
    object.mDlg = ReadDlg(L, dlgIndex);
    // One argument fills the id or the name; the lookup below uses the id only when the name is
    // empty.
    ScriptManager::ToDlgObjIDOrName(L, refIndex, object.mID, object.mName);
    DlgFindObject(object.mName, object.mID, object.mDlg, object.mpNode, object.mpChild);
    return object;
}

void PushNodeInfoOrNil(const DlgObjID& id, const Handle<Dlg>& dlg, lua_State* L)
{
    // A null id is answered before GetObject, so it does not cause the dialog to load.
    Dlg* pDlg = id.IsNull() ? nullptr : dlg.GetObject();
    if (pDlg && (pDlg->FindNode(id) || pDlg->FindChild(id)))
        DlgPushNodeInfo(id, dlg, L);
    else
        lua_pushnil(L);
}

int32_t ClassIDFromName(const String& name)
{
    return DlgNodeTypeFromName(name);
}

int32_t ReadClassID(lua_State* L, int index)
{
    // The strict type test keeps numbers out: lua_tolstring would accept 21 as "21" and also
    // rewrite the stack slot as a string.
    if (lua_type(L, index) != LUA_TSTRING)
        return ClassIDFromName(String());
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return ClassIDFromName(String(text, length));
}

bool IsNodeVisible(const Handle<Dlg>& dlg, DlgNode* pNode)
{
    if (!pNode)
        return false;
    Ptr<DlgContext> context(new DlgContext(dlg, DlgContext::eKind_Run));
    Ptr<DlgNodeInstance> instance(pNode->CreateInstance(context.Get(), dlg));
    // The instance is passed as the context of its own test; only the fallback below uses the
    // plain run context.
    if (instance)
        return instance->TestVisibility(Ptr<DlgContext>(instance.Get()));
    // Kinds without a run-time instance still have their conditions.
    DlgVisibilityConditionsOwnerInstance conditions(&pNode->mVisCond);
    return conditions.IsVisible(pNode, context);
}

bool IsChildVisible(const Handle<Dlg>& dlg, DlgNode* pOwner, DlgChild* pChild)
{
    // The owner is required even for a plain condition test, since the instance is created with a
    // weak pointer to it.
    if (!pOwner || !pChild)
        return false;
    Ptr<DlgContext> context(new DlgContext(dlg, DlgContext::eKind_Run));
    Ptr<DlgChildInstance> instance(
        pChild->CreateInstance(context.Get(), dlg, WeakPtr<DlgNode>(pOwner), pChild->GetID()));
    if (instance)
        return instance->IsVisible(pChild, Ptr<DlgContext>(instance.Get()));
    DlgVisibilityConditionsOwnerInstance conditions(&pChild->mVisCond);
    return conditions.IsVisible(pChild, context);
}

DlgExecutor* GetRunExecutor()
{
    return gpRunExecutor ? gpRunExecutor : DlgManager::GetManager();
}

void SetRunExecutor(DlgExecutor* pExecutor)
{
    gpRunExecutor = pExecutor;
}

void ClearRuntimeState()
{
    // With the dialog manager the shared state is "all_dlg_state.prop"; without it, the
    // runtime's own.
    DlgManager::ClearRuntimeState();
    if (PropertySet* pState = DlgContext::GetDefaultDialogState())
        pState->Clear(0);
}

namespace
{
bool ManagerAllowsEndlessAliasChain()
{
    // Asked afresh on each call, so the installed hook follows a manager that is replaced and
    // answers false when there is none.
    DlgManager* pManager = DlgManager::GetManager();
    return pManager && (pManager->mBehaviorFlags & DlgManager::eBehavior_AllowEndlessLangAliasChain) != 0;
}
} // namespace

void AllowEndlessLangAliasChain()
{
    DlgManager* pManager = DlgManager::GetManager();
    if (!pManager)
        return;
    pManager->mBehaviorFlags |= DlgManager::eBehavior_AllowEndlessLangAliasChain;
    // The language lookups read the bit through their hook.
    LanguageHooks hooks = GetLanguageHooks();
    // The hooks are copied, changed in one slot and set back whole, which keeps the other slots. A
    // hook that is already there stays.
    if (!hooks.mpAllowEndlessAliasChain)
    {
        hooks.mpAllowEndlessAliasChain = &ManagerAllowsEndlessAliasChain;
        SetLanguageHooks(hooks);
    }
}

DlgExecutor& GetQueryExecutor()
{
    if (DlgExecutor* pExecutor = GetRunExecutor())
        return *pExecutor;
    // The class name is needed: unqualified, this would call the function itself without end.
    return DlgExecutor::GetQueryExecutor();
}
} // namespace DlgScript

void DlgFindObject(Symbol name, const DlgObjID& id, const Handle<Dlg>& dlg, DlgNode*& pNode, DlgChild*& pChild)
{
    // Cleared first, so every early return leaves both results null.
    pNode = nullptr;
    pChild = nullptr;
    if (dlg.IsEmpty())
        return;
    Dlg* pDlg = dlg.GetObject();
    if (!pDlg)
        return;
    // A name decides alone: when it finds nothing, the id is not tried.
    if (!name.IsEmpty())
    {
        pNode = pDlg->FindNodeByName(name);
        if (!pNode)
            pChild = pDlg->FindChildByName(name);
        return;
    }
    if (id.IsNull())
        return;
    pNode = pDlg->FindNode(id);
    if (!pNode)
        pChild = pDlg->FindChild(id);
}

void DlgPushNodeInfo(const DlgObjID& id, const Handle<Dlg>& dlg, lua_State* L)
{
    lua_createtable(L, 0, 4);
    ScriptManager::PushDlgObjID(L, id);
    // The stack is now table, id, id. The first setfield finds the table at -3 and pops one copy,
    // which leaves it at -2 for the second.
    lua_pushvalue(L, -1); // the same text under both keys
    lua_setfield(L, -3, "Node ID");
    lua_setfield(L, -2, "NodeID");
    ScriptManager::PushHandleObject(L, dlg.GetHandleObjectInfo());
    lua_setfield(L, -2, "Dlog");
    Dlg* pDlg = dlg.GetObject();
    // An id that names nothing still gets a table, with an empty symbol as its type;
    // PushNodeInfoOrNil rules that case out beforehand.
    const Symbol type = pDlg ? DlgScript::ClassNameOf(*pDlg, id) : Symbol();
    ScriptManager::PushSymbol(L, type);
    lua_setfield(L, -2, "Type");
}

