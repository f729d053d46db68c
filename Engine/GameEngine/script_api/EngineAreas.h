#pragma once
// Every area above the platform installs its engine-life steps, modules, services and script
// functions here, in one order, before the engine's first life: the executable and the
// programs that measure a real frame call the same list.
void InstallEngineAreas();
