#pragma once
// The text of a dialog's text node, for the render area's text objects and overlay text
// elements (which sit below the dialogs and reach them through seams).
#include "core/String.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Dlg;

// The current-language text of the text node of that name; false when the dialog can't be had
// or the node isn't a text node.
bool FindDlgNodeText(const Handle<Dlg>& dialog, const Symbol& node, String& out);
// Installs it into the text objects' and the overlays' seams.
void InstallDlgTextSources();
