#include "dialog/DlgOverlayText.h"

#include "dialog/DlgTextSources.h"
#include "render/frame/R3OverlayInstance.h"

// Overlays find their line as the text objects do.
void InstallDlgOverlayText()
{
    SetOverlayDialogText(&FindDlgNodeText);
}
