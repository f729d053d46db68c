#pragma once

// Fills the renderer's steps of the engine life (device and thread start-up, render
// preferences, end of frame, shutdown) and installs the device as the game window's device,
// the camera viewport source and the answers lower areas ask of the renderer. Once.
void InstallRenderEngineSteps();
