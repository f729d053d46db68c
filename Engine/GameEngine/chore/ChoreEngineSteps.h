#pragma once
// Start-up of the chore area: its descriptions, the default files of the transition-map module
// and the animation groups, the frame step "Chores" and the seams chores fill (the walk
// animator's chore routines, the chore type and length of AnimOrChore, the overlays' chore values).
void InstallChoreEngineSteps();
// The seams alone (tests that run no engine life).
void InstallChoreServices();
// Requests the listed containers of chore handles and of walk paths.
void RegisterChoreContainerTypes();
