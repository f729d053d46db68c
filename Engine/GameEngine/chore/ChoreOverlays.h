#pragma once
// Overlays animate their elements through the chore their resource names: each element is bound
// to the control animation of the chore agent that carries its name.
void InstallChoreOverlayBinding();
