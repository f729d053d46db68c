#pragma once
// How a chore start reaches the procedural resources (inverse kinematics, look-at, eyes).
// Their operation 3 is handed the chore area's start record; the chore area, which sits above
// this one, installs the routines that read that record and add values to its agent instance.
// Without them operation 3 starts nothing (answers 0), and tests start the resources straight
// through StartOnAgent with a ProceduralStartInfo of their own.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "meta/Symbol.h"

class Agent;
class Animation;
class AnimationValueInterfaceBase;
class PlaybackController;
class PropertySet;

struct ProceduralStartInfo
{
    Agent* mpAgent = nullptr;                  // the chore agent instance's agent
    PlaybackController* mpController = nullptr; // the resource's own controller
    PropertySet* mpResourceProps = nullptr;    // the chore resource's property set
    int32_t mPriority = 0;                     // the chore resource's priority
    bool mbNoPose = false;                     // the chore resource's no-pose flag
    void* mpRecord = nullptr;                  // the chore's start record (null outside chores)
    void* mpChoreInst = nullptr;               // the chore instance playing the resource (may be null)
};

struct ProceduralChoreServices
{
    // Reads the chore's start record; false when it names no agent instance.
    bool (*mpReadStartInfo)(void* pRecord, ProceduralStartInfo& out) = nullptr;
    // Adds a value to the record's chore agent instance (null: straight to the agent's skeleton
    // or animation manager under the record's controller).
    void (*mpAddAnimatedValue)(void* pRecord, AnimationValueInterfaceBase* pValue) = nullptr;
    // Starts an animation on the record like the animation's own operation 3 (null: the agent's
    // animation manager applies it under the controller).
    void (*mpStartAnimation)(void* pRecord, Animation* pAnimation) = nullptr;
    // The agent name as the record's chore instance (and its parents) remap it.
    Symbol (*mpRemapAgentName)(void* pRecord, const Symbol& name) = nullptr;
    // The agent name as a chore instance (and its parents) remap it, as text.
    String (*mpRemapInstAgentName)(void* pChoreInst, const String& name) = nullptr;
    // Plays a look-at axis chore on the host agent under the axis controller (agent names
    // remapped by the resource's "Chore- Agent Name Remap"); appends the agent instance's
    // skeleton-pose values and answers the agent instance (null when none was made).
    void* (*mpStartAxisChore)(void* pChore, Agent* pHost, PlaybackController* pAxisController, PropertySet* pResourceProps,
                              std::vector<AnimationValueInterfaceBase*>& poseValues) = nullptr;
    // Sets an agent instance's time (an axis chore scrubbed by a look-at weight).
    void (*mpSetAgentInstTime)(void* pAgentInst, float time) = nullptr;
};

void SetProceduralChoreServices(const ProceduralChoreServices& services);
const ProceduralChoreServices& GetProceduralChoreServices();

namespace ProceduralStart
{
// What the services (or the fallbacks) do with a start.
void AddAnimatedValue(const ProceduralStartInfo& info, AnimationValueInterfaceBase* pValue);
void StartAnimation(const ProceduralStartInfo& info, Animation* pAnimation);
Symbol RemapAgentName(const ProceduralStartInfo& info, const Symbol& name);
} // namespace ProceduralStart
