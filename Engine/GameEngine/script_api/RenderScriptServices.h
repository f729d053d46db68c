#pragma once

// Gives the script functions their answers about the window from the render device: windowed
// or full screen, the toggle, the game and window resolutions. Once, at start-up.
void InstallRenderScriptServices();
