#pragma once
// The engine feature level: engine initialise sets it to 5 before any agent module registers;
// keys of later levels (mesh and camera keys) are registered only at 2 or more.
#include <cstdint>

int32_t GetEngineFeatureLevel();
void SetEngineFeatureLevel(int32_t level);
