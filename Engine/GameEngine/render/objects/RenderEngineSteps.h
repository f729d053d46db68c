#pragma once
#include <cstdint>

// Fills the renderer's steps of the engine life (device and thread start-up, render
// preferences, end of frame, shutdown) and installs the device as the game window's device,
// the camera viewport source and the answers lower areas ask of the renderer. Once.
void InstallRenderEngineSteps();

struct DebugDrawCursor;
// The cursor source the renderer installs: every shown cursor of the game window with its own
// texture, or cursor 0's, at its position, size, hotspot and colour.
int32_t CollectWindowCursors(DebugDrawCursor* out, int32_t capacity);
