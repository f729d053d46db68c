#pragma once
// Overlay text elements that name a text node of a dialog show that node's line.
void InstallDlgOverlayText();
