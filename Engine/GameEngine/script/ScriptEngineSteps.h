#pragma once
// How the script runtime joins the engine's life: its steps of engine initialise, shutdown and
// the frame, the boot script hand-over, and the script file opener over the resource system.
// The game executable calls InstallScriptEngineSteps once, before the first engine life.
#include "core/Ptr.h"

class DataStream;

void InstallScriptEngineSteps();
// Opens a script file by resource name or address through the resource locations.
Ptr<DataStream> OpenScriptResource(const char* name);
// Requests the listed containers of rules handles (added to the start-up container list by
// InstallScriptEngineSteps).
void RegisterScriptContainerTypes();
