#pragma once
// The path-to module: an agent's walking settings mirrored from its property keys into plain
// fields, so the path mover and the path script functions read them without key lookups. No
// per-frame work.
#include "core/Ptr.h"
#include "core/Vector.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;
class ResourceConcreteLocation;

class PathTo
{
public:
    PathTo() = default;
    ~PathTo();
    PathTo(const PathTo&) = delete;
    PathTo& operator=(const PathTo&) = delete;

    // Writes the six keys with their defaults (the body of "module_path_to.prop").
    static void Register(PropertySet& set);
    static void AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // Binds the mirrored keys and takes their current values.
    void SetAgent(const Ptr<Agent>& agent);
    // The path-to module of an agent, null when it has none.
    static PathTo* Find(const Agent* pAgent);

    void SetEnablePathing(const bool& value) { mEnablePathing = value; }
    void SetDistanceTraveled(const float& value) { mDistanceTraveled = value; }
    void SetMaxPathLength(const float& value) { mMaxPathLength = value; }
    void SetRadius(const float& value) { mRadius = value; }
    void SetUseDir(const Vector3& value) { mUseDir = value; }

    // What a walk that ended does: adds a positive distance to "Distance Traveled".
    void RecordWalk(float distance);

    static void Install();

    Ptr<Agent> mpAgent;
    bool mEnablePathing = false;
    float mDistanceTraveled = 0.0f;
    float mMaxPathLength = 0.0f;
    float mRadius = 0.0f;
    Vector3 mUseDir;
};

META_DESCRIBED(PathTo);
