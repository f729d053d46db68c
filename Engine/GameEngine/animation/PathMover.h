#pragma once
// The path mover: walks an agent along a walk path as an animation. Its one value, a constant
// transform "absoluteNode" of kind 4, reaches the agent's mover through the animation manager
// under the mover's own controller; once per frame the mover advances its distance along the
// path at the speed of the agent's walk animation and rewrites that value. At most one per
// agent, attached to the agent's node under the empty name. Main thread only.
#include <cstdint>

#include "animation/Animation.h"
#include "animation/PlaybackController.h"
#include "animation/SingleValue.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "meta/Periodic.h"

class Agent;
class WalkAnimator;
class WalkBoxes;

// What the path mover asks of the navigation area. A path is the navigation area's walk path,
// opaque here. Each routine may stay null: without the path routines no walk can start; without
// the path-to routines the agent counts as having no path-to module.
struct PathMoverServices
{
    // A new empty walk path over the walk boxes; null when none can be made.
    void* (*mpCreatePath)(WalkBoxes* pBoxes) = nullptr;
    void (*mpDeletePath)(void* pPath) = nullptr;
    // The path search over the walk boxes into the path; false when no path joins the points.
    bool (*mpFindPath)(WalkBoxes& boxes, const Vector3& start, const Vector3& destination, float radius, void* pPath,
                       int32_t flags) = nullptr;
    float (*mpGetLength)(const void* pPath) = nullptr;
    // The point at a distance along the path (clamped to its ends).
    Vector3 (*mpGetPointAt)(const void* pPath, float distance) = nullptr;
    // The agent's path-to module (null: none), its "Enable Pathing" and "Max Path Length", and
    // the record of a walk that ended ("Distance Traveled" plus the distance).
    void* (*mpFindPathTo)(Agent* pAgent) = nullptr;
    void (*mpGetPathToSettings)(void* pPathTo, bool& enablePathing, float& maxPathLength) = nullptr;
    void (*mpRecordWalk)(void* pPathTo, float distance) = nullptr;
};
void SetPathMoverServices(const PathMoverServices& services);
const PathMoverServices& GetPathMoverServices();

class PathMover : public Animation, public Periodic
{
public:
    static constexpr float kDefaultSpeed = 5.0f;
    static constexpr float kDefaultMaxDistance = 100000.0f;
    static constexpr float kDefaultTurnRate = 12.5f;

    PathMover();
    // A copy stands still: it shares the counted references but neither the path nor the walk's
    // controller, and has a placement value of its own.
    PathMover(const PathMover& other);
    PathMover& operator=(const PathMover&) = delete;
    ~PathMover() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<PathMover*>(this); }

    // The path mover of the agent's node, made through its description when absent; null
    // without a node.
    static PathMover* GetOrCreate(Agent* pAgent);

    void SetAgent(Ptr<Agent> agent);
    Ptr<PlaybackController> MoveTo(const Vector3& destination);
    // Takes ownership of the path (the navigation area's walk path); null stops the mover.
    void SetPath(void* pPath);
    void SetForwardAnimation(Ptr<Animation> animation);
    void Update() override;
    bool IsPathing() const;
    float GetDistanceRemaining() const;
    void ApplyPlacement();
    static Transform EvaluateForwardValue(const Transform& base, AnimationValueInterfaceBase* pValue,
                                          const Ptr<PlaybackController>& controller);

    SingleValue<Transform>* GetPlacementValue() const { return mpPlacementValue; }

    Ptr<Agent> mpAgent;
    void* mpPath = nullptr;
    WalkAnimator* mpWalkAnimator = nullptr;
    Ptr<Animation> mpForwardAnimation;
    Ptr<PlaybackController> mpController;
    // The agent's path-to module (opaque; null when none), looked up again before each use.
    void* mpPathTo = nullptr;
    bool mbRun = false;
    bool mbFollowSlope = false;
    float mScale = 1.0f;
    float mSpeed = kDefaultSpeed;
    float mDistanceAlongPath = 0.0f;
    float mMaxDistanceToTravel = kDefaultMaxDistance;
    Quaternion mFacing;
    SingleValue<Transform>* mpPlacementValue = nullptr;
    Ptr<PlaybackController> mpForwardController;
    AnimationValueInterfaceBase* mpForwardValue = nullptr;

private:
    WalkAnimator* LiveWalkAnimator() const;
    void* FindPathTo();
    WalkBoxes* FindWalkBoxes() const;
};

META_DESCRIBED(PathMover);
