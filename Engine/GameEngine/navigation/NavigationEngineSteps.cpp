#include "navigation/NavigationEngineSteps.h"

#include "navigation/PathTo.h"
#include "navigation/Rollover.h"
#include "navigation/Selectable.h"
#include "navigation/WalkBoxInternal.h"

void InstallNavigation()
{
    WalkBoxNavigation::InstallRebuild();
    WalkBoxNavigation::InstallFootstepQueries();
    Selectable::Install();
    PathTo::Install();
    Rollover::Install();
}
