#include "dialog/DlgTextSources.h"

#include "dialog/DialogObjects.h"
#include "dialog/DialogResource.h"
#include "dialog/Dlg.h"
#include "dialog/DlgContext.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeKinds.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/TextLayout.h"

bool FindDlgNodeText(const Handle<Dlg>& dialog, const Symbol& node, String& out)
{
    HandleLock<Dlg> lock(dialog);
    if (!dialog.GetObject())
        return false;
    // The first text node a counting evaluation reaches from the named node, through the dialog
    // manager (the shared query executor when the node-graph system is not running).
    Ptr<DlgContext> context(new DlgContext(dialog, DlgContext::eKind_EvaluateAndCount));
    DlgNodeCriteria criteria;
    criteria.AddClassID(eDlgNode_Text);
    DlgExecutor* executor = DlgManager::GetManager();
    if (!executor)
        executor = &DlgExecutor::GetQueryExecutor();
    const DlgStructs::DlgNodeAndDlg found = executor->FindFirstNodeByName(context, dialog, criteria, node, true);
    const auto* pText = dynamic_cast<const DlgNodeText*>(found.mpNode);
    if (!pText)
        return false;
    out = pText->mLangResProxy.GetText(true);
    return true;
}

bool FindNamedDlgTextNode(const Handle<Dlg>& dialog, const Symbol& node, String& out)
{
    HandleLock<Dlg> lock(dialog);
    const Dlg* pDlg = dialog.GetObject();
    DlgManager* pManager = DlgManager::GetManager();
    if (!pDlg || !pManager)
        return false;
    // A throw-away counting context for the query, as the manager's other look-ups make; the
    // node itself is the one of that name, taken only when it is a text node (no walk onwards).
    Ptr<DlgContext> context(new DlgContext(dialog, DlgContext::eKind_EvaluateAndCount));
    DlgNodeCriteria criteria;
    criteria.AddClassID(eDlgNode_Text);
    const DlgNode* pNode = pDlg->FindNodeByName(node);
    const auto* pText = criteria.Test(pNode) ? dynamic_cast<const DlgNodeText*>(pNode) : nullptr;
    if (!pText)
        return false;
    out = pText->mLangResProxy.GetText(true);
    return true;
}

bool FindDialogResourceText(const Handle<DialogResource>& resource, const String& name, String& out)
{
    HandleLock<DialogResource> lock(resource);
    const DialogResource* pResource = resource.IsEmpty() ? nullptr : resource.GetObject();
    DialogText* pText = pResource ? pResource->FindTextByName(name) : nullptr;
    if (!pText)
        return false;
    out = pText->mLangResProxy.GetText(true);
    return true;
}

namespace {
String ResourceText(const HandleBase& hResource, const String& textName)
{
    String text;
    FindDialogResourceText(Handle<DialogResource>(hResource), textName, text);
    return text;
}

String NodeText(const HandleBase& hDlg, const String& nodeName)
{
    String text;
    if (!nodeName.empty())
        FindNamedDlgTextNode(Handle<Dlg>(hDlg), Symbol(nodeName.c_str()), text);
    return text;
}
} // namespace

void InstallDlgTextSources()
{
    TextLayout::GetServices().mpResolveDialogText = &NodeText;
    RenderObject_Text::GetServices().mpDlgNodeText = &NodeText;
    RenderObject_Text::GetServices().mpDialogResourceText = &ResourceText;
}
