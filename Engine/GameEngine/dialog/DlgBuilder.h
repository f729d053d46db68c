#pragma once
// Builds dialogs in code (tools, tests): folders, chains of nodes and children with generated
// ids and consistent links, and writes a dialog in its stored form.
#include <string>

#include "dialog/Dlg.h"

class DlgBuilder
{
public:
    explicit DlgBuilder(Dlg& dlg) : mDlg(dlg) {}

    DlgFolder* AddFolder(const char* name);
    // A folder child: the head of a top-level chain.
    DlgFolderChild* AddChain(DlgFolder& folder, const char* name);
    // Adds a child to one of a node's sets; the child gets an id and its parent link.
    template <class ChildKind>
    ChildKind* AddChild(DlgNode& owner, DlgChildSet& set, const char* name = nullptr)
    {
        auto* pChild = new ChildKind();
        AttachChild(owner.GetID(), set, pChild, name);
        return pChild;
    }
    // Appends a node the dialog takes over: first of the head's chain when after is null,
    // else linked after that node. The node gets an id when it has none and is initialised.
    DlgNode* Append(DlgNode* pNode, DlgChainHead* pHead, DlgNode* pAfter, const char* name = nullptr);
    // Index of children to parents and child-set parent links; call when done.
    void Finish();

private:
    void AttachChild(const DlgObjID& ownerID, DlgChildSet& set, DlgChild* pChild, const char* name);
    Dlg& mDlg;
};

// The stored bytes of a dialog ("dlog"), binary or JSON; empty on failure.
std::string WriteDlgImage(Dlg& dlg, bool json);
// Reads stored bytes into a dialog; the result of its serialise and finish operations.
int32_t ReadDlgImage(const std::string& bytes, Dlg& dlg, bool json);
