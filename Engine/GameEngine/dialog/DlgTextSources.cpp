#include "dialog/DlgTextSources.h"

#include "dialog/DialogObjects.h"
#include "dialog/DialogResource.h"
#include "dialog/Dlg.h"
#include "dialog/DlgNodeKinds.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/TextLayout.h"

bool FindDlgNodeText(const Handle<Dlg>& dialog, const Symbol& node, String& out)
{
    HandleLock<Dlg> lock(dialog);
    const Dlg* pDlg = dialog.GetObject();
    if (!pDlg)
        return false;
    const auto* pText = dynamic_cast<const DlgNodeText*>(pDlg->FindNodeByName(node));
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
        FindDlgNodeText(Handle<Dlg>(hDlg), Symbol(nodeName.c_str()), text);
    return text;
}
} // namespace

void InstallDlgTextSources()
{
    TextLayout::GetServices().mpResolveDialogText = &NodeText;
    RenderObject_Text::GetServices().mpDlgNodeText = &NodeText;
    RenderObject_Text::GetServices().mpDialogResourceText = &ResourceText;
}
