#pragma once
// Fills the scene area's steps of the engine's initialise, frame and shutdown tables: the agent
// module registry, the per-frame scene pass and agent set-up, and closing every scene.
void InstallSceneEngineSteps();
