// Script functions that walk the structure of a node-graph dialog without running it: links
// between nodes and children, jump targets, chain heads, visibility and user properties.
#include <vector>

#include "dialog/DlgNodeKinds.h"
#include "lua.hpp"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script_api/DlgScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

using DlgScript::Object;

namespace
{
int DlgFindNode(lua_State* L)
{
    // Arguments are read before the stack is cleared, because indices 1 and 2 are gone afterwards.
    // The other functions here keep the same order.
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    const DlgObjID id = object.GetFoundID();
    // A null id means the arguments named nothing, so the script gets nil and not an info value
    // for an empty id.
    if (id.IsNull())
        lua_pushnil(L);
    else
        DlgPushNodeInfo(id, object.mDlg, L);
    return 1;
}

// Follows one link forward: a node goes by its mNext, a child by its mLink. The script gets nil
// when there is no dialog, no object, or no node found at the far end of the link.
int DlgNodeGetNextNode(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    Dlg* pDlg = object.mDlg.GetObject();
    DlgNode* pNext = nullptr;
    // The node is tried first. One with a null id falls through to the child test instead of
    // ending the search.
    if (pDlg && object.mpNode && !object.mpNode->GetID().IsNull())
        pNext = pDlg->FindNode(object.mpNode->mNext.GetID());
    else if (pDlg && object.mpChild && !object.mpChild->GetID().IsNull())
        pNext = pDlg->FindNode(object.mpChild->mLink.GetID());
    if (pNext)
        DlgPushNodeInfo(pNext->GetID(), object.mDlg, L);
    else
        lua_pushnil(L);
    return 1;
}

// Steps back along mPrev, which can hold the id of a node or of a child that heads the chain. Only
// nodes have a previous link here, so a reference that names just a child gives nil.
int DlgNodeGetPrevNode(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    Dlg* pDlg = object.mDlg.GetObject();
    if (!pDlg || !object.mpNode)
    {
        lua_pushnil(L);
        return 1;
    }
    const DlgObjID prev = object.mpNode->mPrev.GetID();
    if (prev.IsNull())
    {
        lua_pushnil(L);
        return 1;
    }
    // The id does not tell which kind of object it names, so the node lookup comes first and the
    // child lookup runs only when that finds nothing.
    if (pDlg->FindNode(prev))
    {
        DlgPushNodeInfo(prev, object.mDlg, L);
        return 1;
    }
    // The child heading the chain; a child of a class without a type name (a folder's) is not
    // handed out.
    DlgChild* pChild = pDlg->FindChild(prev);
    DlgChildClassInfo* pInfo = pChild ? pChild->GetClassInfo() : nullptr;
    if (pInfo && !pInfo->mName.IsEmpty())
        DlgPushNodeInfo(prev, object.mDlg, L);
    else
        lua_pushnil(L);
    return 1;
}

// Answers for children only: a reference that resolved to a node gives nil, even if that node sits
// below another one. The child's mParent id is looked up in the same dialog.
int DlgNodeGetParentNode(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    Dlg* pDlg = object.mDlg.GetObject();
    DlgNode* pParent = nullptr;
    if (pDlg && !object.mpNode && object.mpChild && !object.mpChild->GetID().IsNull())
        pParent = pDlg->FindNode(object.mpChild->mParent.GetID());
    if (pParent)
        DlgPushNodeInfo(pParent->GetID(), object.mDlg, L);
    else
        lua_pushnil(L);
    return 1;
}

// Builds one table from all child sets of a node. Ordinary children get the keys 1, 2, 3 and so
// on, while children of the pre and post choice sets go under the string keys "PreChoice" and
// "PostChoice". A pre set with one child and an ordinary set with two thus give the keys
// "PreChoice", 1 and 2.
int DlgNodeGetChildNodes(lua_State* L)
{
    // The flag counts only when exactly three arguments are passed; with any other number hidden
    // children are listed too.
    const bool visibleOnly = lua_gettop(L) == 3 && ScriptArgs::Bool(L, 3);
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    DlgNode* pNode = object.mpNode;
    // No usable node gives nil, whereas a node without children gives an empty table, so a script
    // can tell the two apart.
    if (!pNode || pNode->GetID().IsNull())
    {
        lua_pushnil(L);
        return 1;
    }
    std::vector<DlgChildSet*> sets;
    pNode->GetChildSets(sets);
    lua_newtable(L);
    // One counter runs through all the sets and moves only when a numbered child is stored.
    // Skipped children therefore leave no holes in the array part.
    int n = 0;
    for (DlgChildSet* pSet : sets)
    {
        if (!pSet)
            continue;
        const bool pre = dynamic_cast<DlgChildSetChoicesChildPre*>(pSet) != nullptr;
        const bool post = dynamic_cast<DlgChildSetChoicesChildPost*>(pSet) != nullptr;
        for (int32_t i = 0; i < pSet->GetChildCount(); ++i)
        {
            DlgChild* pChild = pSet->GetChild(i);
            if (!pChild)
                continue;
            if (visibleOnly && !DlgScript::IsChildVisible(object.mDlg, pNode, pChild))
                continue;
            if (pre)
                lua_pushstring(L, "PreChoice");
            else if (post)
                lua_pushstring(L, "PostChoice");
            else
                lua_pushinteger(L, ++n);
            DlgPushNodeInfo(pChild->GetID(), object.mDlg, L);
            // Takes the key and the info value off the stack and stores them in the table at -3.
            // This holds only while DlgPushNodeInfo pushes exactly one value.
            lua_settable(L, -3);
        }
    }
    return 1;
}

// Works out where a jump node leads without taking the jump. Only jumps to a parent or to a name
// are resolved; a node of another class, or a jump with another target class, gives nil.
int DlgNodeGetJumpTarget(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    auto* pJump = dynamic_cast<DlgNodeJump*>(object.mpNode);
    Dlg* pDlg = object.mDlg.GetObject();
    DlgObjID target;
    // Starts as the jump's own dialog and changes only for a named jump with a dialog handle of
    // its own. The id is pushed together with this handle, so it is paired with the dialog in
    // which it was found.
    Handle<Dlg> targetDlg = object.mDlg;
    if (pJump && pDlg)
    {
        if (pJump->mJumpTargetClass == DlgNodeJump::eToParent)
        {
            // Bounded: a chain whose links loop gives no target.
            target = DlgNodeJump::GetParentNodeID(pJump->GetID(), *pDlg);
        }
        else if (pJump->mJumpTargetClass == DlgNodeJump::eToName && !pJump->mJumpToName.IsEmpty())
        {
            if (!pJump->mhJumpToDlg.IsEmpty())
                targetDlg = pJump->mhJumpToDlg;
            if (Dlg* pTargetDlg = targetDlg.GetObject())
            {
                if (DlgNode* pTarget = pTargetDlg->FindNodeByName(pJump->mJumpToName))
                    target = pTarget->GetID();
            }
        }
    }
    if (target.IsNull())
        lua_pushnil(L);
    else
        DlgPushNodeInfo(target, targetDlg, L);
    return 1;
}

// Lists the nodes that folder children link to, as plain ids and not as node infos. A dialog that
// does not resolve returns no value at all, while one without matching folders returns an empty
// table.
int DlgGetChainHeadNodes(lua_State* L)
{
    // The number of arguments decides, not their values: an explicit nil in second place still
    // counts as a folder name being passed.
    const bool byName = lua_gettop(L) > 1;
    const Symbol folderName = byName ? Symbol(ScriptArgs::Str(L, 2)) : Symbol();
    Handle<Dlg> dlg = DlgScript::ReadDlg(L, 1);
    lua_settop(L, 0);
    Dlg* pDlg = dlg.GetObject();
    if (!pDlg)
        return 0;
    static const Symbol kCut("cut");
    lua_newtable(L);
    int n = 0;
    for (int32_t f = 0; f < pDlg->GetFolderCount(); ++f)
    {
        DlgFolder* pFolder = pDlg->GetFolder(f);
        // Without a name every folder but "cut" is listed. With a name only folders of that name
        // are, so asking for "cut" does list it.
        if (!pFolder || (byName ? pFolder->mName != folderName : pFolder->mName == kCut))
            continue;
        for (int32_t i = 0; i < pFolder->GetChildCount(); ++i)
        {
            DlgChild* pChild = pFolder->GetChild(i);
            if (!pChild || pChild->mLink.GetID().IsNull())
                continue;
            ScriptManager::PushDlgObjID(L, pChild->mLink.GetID());
            lua_rawseti(L, -2, ++n);
        }
    }
    return 1;
}

int DlgGetNodeName(lua_State* L)
{
    (void)DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    lua_pushstring(L, "?anonymous?");
    return 1;
}

// A node is judged by itself, a child together with the node that owns it. A reference that names
// neither, or a child whose owner is not found, counts as not visible.
int DlgIsObjVisible(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    lua_settop(L, 0);
    bool visible = false;
    if (object.mpNode)
        visible = DlgScript::IsNodeVisible(object.mDlg, object.mpNode);
    else if (object.mpChild)
    {
        Dlg* pDlg = object.mDlg.GetObject();
        DlgNode* pOwner = pDlg ? pDlg->FindNode(pDlg->GetParentNodeID(object.mpChild->GetID())) : nullptr;
        if (pOwner)
            visible = DlgScript::IsChildVisible(object.mDlg, pOwner, object.mpChild);
    }
    lua_pushboolean(L, visible);
    return 1;
}

// Shared lookup for one kind of object properties. An empty key, an object without properties, or
// a missing set of this kind all give nil; HasProps is asked first, so GetProps runs only for a
// set that is there.
int DlgGetObjPropsValue(lua_State* L, int32_t kind)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    const Symbol key = ScriptManager::ToSymbol(L, 3);
    lua_settop(L, 0);
    DlgObjectPropsOwner* pOwner = object.GetPropsOwner();
    PropertySet* pSet = pOwner && pOwner->mDlgObjectProps.HasProps(kind) ? pOwner->mDlgObjectProps.GetProps(kind) : nullptr;
    if (key.IsEmpty() || !pSet)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushPropertyValue(L, pSet, key, false);
    return 1;
}

int DlgGetObjUserPropsValue(lua_State* L)
{
    return DlgGetObjPropsValue(L, eDlgObjectProps_User);
}

// Tells whether the key is in the object's own user property set, as HasKey reports it with its
// second argument false. An empty key or an object without a properties owner gives false, never
// nil.
int DlgUserPropIsLocal(lua_State* L)
{
    Object object = DlgScript::ReadObject(L, 1, 2);
    const Symbol key = ScriptManager::ToSymbol(L, 3);
    lua_settop(L, 0);
    DlgObjectPropsOwner* pOwner = object.GetPropsOwner();
    bool local = false;
    if (!key.IsEmpty() && pOwner)
    {
        PropertySet* pSet = pOwner->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User);
        local = pSet && pSet->HasKey(key, false);
    }
    lua_pushboolean(L, local);
    return 1;
}

// Pairs each name scripts call with its function. DlgGetObjPropsValue is not listed because its
// extra parameter does not fit the Lua function signature; scripts reach it through
// DlgGetObjUserPropsValue.
const ScriptFunctionRegistration kDlgNavigationFunctions[] = {
    {"DlgFindNode", DlgFindNode},
    {"DlgNodeGetNextNode", DlgNodeGetNextNode},
    {"DlgNodeGetPrevNode", DlgNodeGetPrevNode},
    {"DlgNodeGetParentNode", DlgNodeGetParentNode},
    {"DlgNodeGetChildNodes", DlgNodeGetChildNodes},
    {"DlgNodeGetJumpTarget", DlgNodeGetJumpTarget},
    {"DlgGetChainHeadNodes", DlgGetChainHeadNodes},
    {"DlgGetNodeName", DlgGetNodeName},
    {"DlgIsObjVisible", DlgIsObjVisible},
    {"DlgGetObjUserPropsValue", DlgGetObjUserPropsValue},
    {"DlgUserPropIsLocal", DlgUserPropIsLocal},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiDlgNavigationList, nullptr, kDlgNavigationFunctions);
