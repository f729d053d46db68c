#pragma once
// What the node-graph dialog script functions share: reading a dialog and a reference to one
// of its nodes or children, resolving the reference, the node-info table, throw-away
// visibility tests and the executor the functions work through.
#include <cstdint>

#include "dialog/Dlg.h"

struct lua_State;
class DlgExecutor;

// A dialog object reference resolved inside the dialog (loaded on demand): a name wins over an
// id, a node over a child; at most one of the results is set.
void DlgFindObject(Symbol name, const DlgObjID& id, const Handle<Dlg>& dlg, DlgNode*& pNode, DlgChild*& pChild);
// The node-info table of a node or child of the dialog: "Node ID", "NodeID", "Dlog", "Type".
void DlgPushNodeInfo(const DlgObjID& id, const Handle<Dlg>& dlg, lua_State* L);

namespace DlgScript
{
// A dialog argument and the node or child its reference names (at most one of them).
struct Object
{
    Handle<Dlg> mDlg;
    Symbol mName;
    DlgObjID mID;
    DlgNode* mpNode = nullptr;
    DlgChild* mpChild = nullptr;

    // The found object's id: the node's, else the child's, else the null id.
    DlgObjID GetFoundID() const;
    DlgObjectPropsOwner* GetPropsOwner() const;
};

// Argument dlgIndex as a dialog handle.
Handle<Dlg> ReadDlg(lua_State* L, int dlgIndex);
// Reads the dialog, then the reference, and resolves it (loading the dialog on demand).
Object ReadObject(lua_State* L, int dlgIndex, int refIndex);
// The table when the id names a node or child of the dialog, else nil.
void PushNodeInfoOrNil(const DlgObjID& id, const Handle<Dlg>& dlg, lua_State* L);
// Node class names as scripts give them ("all" 21, anything unknown 20).
int32_t ClassIDFromName(const String& name);
// Argument index as a class id; a value that is no string reads as the empty name.
int32_t ReadClassID(lua_State* L, int index);

// The visibility conditions of a node, or of a child at its owner, tested in a throw-away run
// context of the dialog.
bool IsNodeVisible(const Handle<Dlg>& dlg, DlgNode* pNode);
bool IsChildVisible(const Handle<Dlg>& dlg, DlgNode* pOwner, DlgChild* pChild);

// The executor that owns running dialogs: one a test installed, else the dialog manager; null
// when the node-graph system does not run.
DlgExecutor* GetRunExecutor();
void SetRunExecutor(DlgExecutor* pExecutor);
// Forgets what every run has played (the shared dialog state is emptied).
void ClearRuntimeState();
// Sets the dialog system's "endless language alias chains" behaviour bit (never cleared).
void AllowEndlessLangAliasChain();
// The executor of look-ahead queries: the run executor when there is one, else the runtime's.
DlgExecutor& GetQueryExecutor();
} // namespace DlgScript
