#include "navigation/NavigationEngineSteps.h"

#include "animation/PathMover.h"

#include "navigation/PathTo.h"
#include "navigation/Rollover.h"
#include "navigation/Selectable.h"
#include "navigation/WalkBoxInternal.h"

namespace
{
// The path mover reads the agent's path-to settings and records finished walks through these;
// walk paths and the path search fill the rest of its services.
void InstallPathMoverPathTo()
{
    PathMoverServices services = GetPathMoverServices();
    services.mpFindPathTo = [](Agent* pAgent) -> void* { return PathTo::Find(pAgent); };
    services.mpGetPathToSettings = [](void* pPathTo, bool& enablePathing, float& maxPathLength) {
        const PathTo* p = static_cast<const PathTo*>(pPathTo);
        enablePathing = p->mEnablePathing;
        maxPathLength = p->mMaxPathLength;
    };
    services.mpRecordWalk = [](void* pPathTo, float distance) { static_cast<PathTo*>(pPathTo)->RecordWalk(distance); };
    SetPathMoverServices(services);
}
} // namespace

void InstallNavigation()
{
    InstallPathMoverPathTo();
    WalkBoxNavigation::InstallRebuild();
    WalkBoxNavigation::InstallFootstepQueries();
    Selectable::Install();
    PathTo::Install();
    Rollover::Install();
}
