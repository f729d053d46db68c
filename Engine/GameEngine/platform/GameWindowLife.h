#pragma once

// The window, input and cursor work of the engine's life, as the initialise, frame and shutdown
// steps call it.
namespace GameWindowLife
{
// Makes the game window unless one survives from an earlier life, shows it and pumps its messages.
void CreateWindow();
// Shows the window at the start of each engine life: one a restart kept comes back shown.
void ShowWindow();
// Platform input mapper, raw mouse registration and the game controller of this life.
void InitializePlatformInput();
void EnsureFirstCursor();
// The saved window mode, applied once on the process's third frame.
void ApplySavedWindowMode();
void UpdateInputMappers();
void RenderStep();
void UpdateSystemCursor();
void ShutdownInputMappers();
void DestroyCursors();
void DestroyPlatformInputMapper();
// Not on a restart: the window survives into the next life.
void DestroyWindow();
} // namespace GameWindowLife
