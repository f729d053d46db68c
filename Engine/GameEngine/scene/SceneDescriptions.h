#pragma once
// Requests the scene-area descriptions that data names by symbol before any scene code runs.
void RegisterSceneGameTypes();
