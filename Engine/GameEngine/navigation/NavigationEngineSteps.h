#pragma once
// Hands the navigation area's services to the areas below it: the walk-box rebuild and the
// footsteps' queries, the selectable, path-to and rollover modules with their default files,
// the triggers' selectable list, the game window's picker and the cursors' rollovers. Called
// once before the first engine life, by the executable and the content tools.
void InstallNavigation();
