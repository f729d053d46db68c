#pragma once
// The text of a dialog's text node, and of a legacy dialog resource's named text, for the render
// area's text objects and overlay text elements (which sit below the dialogs and reach them
// through seams).
#include "core/String.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Dlg;
class DialogResource;

// For the overlays: the current-language text of the first text node reached from the node of that name (the
// named node itself when it is one); false when the dialog can't be had, no node has that name
// or no text node is reached.
bool FindDlgNodeText(const Handle<Dlg>& dialog, const Symbol& node, String& out);
// The current-language text of the node of that name when it is a text node, for the text
// objects; false when the dialog can't be had, no dialog manager runs, no node has that name
// or that node is no text node.
bool FindNamedDlgTextNode(const Handle<Dlg>& dialog, const Symbol& node, String& out);
// The text, refreshed from the active language database, of the resource's first text of that
// name; false when the resource can't be had or holds no such text.
bool FindDialogResourceText(const Handle<DialogResource>& resource, const String& name, String& out);
// Installs them into the text objects' and the overlays' seams.
void InstallDlgTextSources();
