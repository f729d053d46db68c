/*
 * Connects the animation and path code to the navigation classes by filling two service tables and
 * registering callbacks. Paths, movers and path-to settings cross the tables as void pointers, so
 * the lambdas cast them back to the type that the matching find, create or get function returned.
 * InstallNavigation is the one entry point: it fills the tables, then sets the mover update and
 * the rotation query, then runs the install steps of the other navigation classes.
 */
#include "navigation/NavigationEngineSteps.h"

#include "animation/AnimationManager.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/PathMover.h"
#include "animation/WalkPath.h"
#include "platform/GameLoop.h"
#include "scene/Agent.h"

#include "navigation/Mover.h"
#include "navigation/NavCam.h"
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
    // Starts from the current table because InstallPathMoverPaths fills other fields of the same
    // one; starting from an empty table would drop whatever was set before.
    PathMoverServices services = GetPathMoverServices();
    services.mpFindPathTo = [](Agent* pAgent) -> void* { return PathTo::Find(pAgent); };
    // Both outputs are read through the pointer without a null check, so the caller needs a PathTo
    // from mpFindPathTo first.
    services.mpGetPathToSettings = [](void* pPathTo, bool& enablePathing, float& maxPathLength) {
        const PathTo* p = static_cast<const PathTo*>(pPathTo);
        enablePathing = p->mEnablePathing;
        maxPathLength = p->mMaxPathLength;
    };
    services.mpRecordWalk = [](void* pPathTo, float distance) { static_cast<PathTo*>(pPathTo)->RecordWalk(distance); };
    SetPathMoverServices(services);
}

// The path mover's paths are walk paths over its walk boxes, filled by the path search.
void InstallPathMoverPaths()
{
    PathMoverServices services = GetPathMoverServices();
    // The caller owns the new path and must return it through mpDeletePath, where the cast back to
    // WalkPath lets the right destructor run.
    services.mpCreatePath = [](WalkBoxes*) -> void* { return new WalkPath(); };
    services.mpDeletePath = [](void* pPath) { delete static_cast<WalkPath*>(pPath); };
    // The path is written into pPath, which must come from mpCreatePath; the trailing integer is
    // ignored.
    services.mpFindPath = [](WalkBoxes& boxes, const Vector3& start, const Vector3& destination, float radius, void* pPath,
                             int32_t) { return boxes.FindPath(start, destination, radius, *static_cast<WalkPath*>(pPath), false); };
    services.mpGetLength = [](const void* pPath) { return static_cast<const WalkPath*>(pPath)->GetLength(); };
    services.mpGetPointAt = [](const void* pPath, float distance) {
        return static_cast<const WalkPath*>(pPath)->GetPositionAtDistance(distance);
    };
    SetPathMoverServices(services);
}

// Animations that move their agent reach its mover through the animation manager.
void InstallAnimationManagerMover()
{
    AnimationManagerServices services = GetAnimationManagerServices();
    services.mpGetMover = [](Agent* pAgent) -> void* {
        // The agent is set again on every request, not just when the mover is new. A null mover is
        // passed back as null.
        Mover* pMover = Mover::GetOrCreate(pAgent);
        if (pMover)
            pMover->SetAgent(Ptr<Agent>(pAgent));
        return pMover;
    };
    services.mpMoverAddAnimation = [](void* pMover, Agent*, Animation* pAnimation, PlaybackController* pController) {
        static_cast<Mover*>(pMover)->AddAnimation(Ptr<PlaybackController>(pController), Ptr<Animation>(pAnimation));
    };
    services.mpMoverAddValue = [](void* pMover, PlaybackController* pController, AnimationValueInterfaceBase* pValue) {
        static_cast<Mover*>(pMover)->AddAnimationValue(Ptr<PlaybackController>(pController), pValue);
    };
    SetAnimationManagerServices(services);
}
} // namespace

void InstallNavigation()
{
    InstallPathMoverPathTo();
    InstallPathMoverPaths();
    InstallAnimationManagerMover();
    GameLoop::Get().GetUpdateSteps().SetAction("Movers", [] { Mover::UpdateAll(); });
    // Path blocking turns from the mover's blended placement.
    CompressedPathBlockingValue::SetMoverQuery([](Agent* pAgent, Quaternion& rotation) {
        // Uses Find rather than GetOrCreate, so asking for a rotation does not ask for a new
        // mover. Without one the result is false and rotation keeps the caller's value.
        const Mover* pMover = Mover::Find(pAgent);
        if (!pMover)
            return false;
        rotation = pMover->mBlendedBase.mRot;
        return true;
    });
    WalkBoxNavigation::InstallRebuild();
    WalkBoxNavigation::InstallFootstepQueries();
    Selectable::Install();
    PathTo::Install();
    Rollover::Install();
    NavCam::Install();
}
