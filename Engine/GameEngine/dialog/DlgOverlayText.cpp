#include "dialog/DlgOverlayText.h"

#include "dialog/Dlg.h"
#include "dialog/DlgContext.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeKinds.h"
#include "render/frame/R3OverlayInstance.h"

namespace
{
// The first text node reached from the node of that name, through the dialog manager (the
// shared query executor when the node-graph system is not running), in a counting evaluation.
bool OverlayDialogText(const Handle<Dlg>& dialog, const Symbol& node, String& out)
{
    if (!dialog.GetObject())
        return false;
    Ptr<DlgContext> context(new DlgContext(dialog, DlgContext::eKind_EvaluateAndCount));
    DlgNodeCriteria criteria;
    criteria.AddClassID(eDlgNode_Text);
    DlgExecutor* executor = DlgManager::GetManager();
    if (!executor)
        executor = &DlgExecutor::GetQueryExecutor();
    const DlgStructs::DlgNodeAndDlg found = executor->FindFirstNodeByName(context, dialog, criteria, node, true);
    auto* text = dynamic_cast<DlgNodeText*>(found.mpNode);
    if (!text)
        return false;
    out = text->mLangResProxy.GetText(true);
    return true;
}
} // namespace

void InstallDlgOverlayText()
{
    SetOverlayDialogText(&OverlayDialogText);
}
