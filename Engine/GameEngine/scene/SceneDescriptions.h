#pragma once
// Requests the scene-area descriptions that data names by symbol before any scene code runs.
void RegisterSceneGameTypes();
// Requests the listed containers whose elements are the scene area's: scene handles, locked
// scene handles, animation-or-chore handles, sound bank names and the preload package records.
void RegisterSceneContainerTypes();
