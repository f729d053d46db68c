#pragma once
// Which modules an agent gets is decided by data: every module type has a default property set
// in a resource file ("module_camera.prop", ...), and an agent uses the module when its property
// chain has that set as a parent at any depth. The registry names the 36 default sets (it never
// loads them: a handle serves as the identity), attaches modules in a fixed order when an agent
// is set up, and writes every module's default file for the content tools.
#include <cstdint>

#include "core/Ptr.h"
#include "resources/Handle.h"

class Agent;
class PropertySet;
class ResourceConcreteLocation;

// The bound default sets, in binding order.
enum AgentModuleId : int32_t
{
    eAgentModule_Scene,
    eAgentModule_Light,
    eAgentModule_Camera,
    eAgentModule_Selectable,
    eAgentModule_Skeleton,
    eAgentModule_Renderable,
    eAgentModule_PathTo,
    eAgentModule_VfxGroup,
    eAgentModule_NavCam,
    eAgentModule_Text,
    eAgentModule_Text2,
    eAgentModule_Rollover,
    eAgentModule_Trigger,
    eAgentModule_Dialog,
    eAgentModule_Footsteps,
    eAgentModule_Footsteps2,
    eAgentModule_WalkAnimator,
    eAgentModule_Style,
    eAgentModule_Cursor,
    eAgentModule_LipSync,
    eAgentModule_MoviePlayer,
    eAgentModule_Sound3d,
    eAgentModule_ParticleEmitter,
    eAgentModule_ParticleAffector,
    eAgentModule_SoundSnapshot,
    eAgentModule_SoundEventEmitter,
    eAgentModule_SoundAmbienceInterface,
    eAgentModule_SoundListenerInterface,
    eAgentModule_SoundMusicInterface,
    eAgentModule_SoundReverbInterface,
    eAgentModule_SoundSfxInterface,
    eAgentModule_SoundEventPreloadInterface,
    eAgentModule_VoiceSpeaker,
    eAgentModule_Viewport,
    eAgentModule_AfterEffect,
    eAgentModule_LightProbe,
    eAgentModule_Count,
};

// The module's default file name.
const char* GetAgentModuleFileName(AgentModuleId id);
const Handle<PropertySet>& GetAgentModuleHandle(AgentModuleId id);

void InitAgentModules();
void ShutdownAgentModules();
void AttachAgentModules(const Ptr<Agent>& agent);

// One attach step: (agent, the module's default set). Modules of later subsystems install
// theirs; a step left empty attaches nothing.
using AgentModuleAttach = void (*)(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
struct AgentModuleStep
{
    const char* mpName;      // the module object's type name
    AgentModuleId mModule;   // whose handle the step is given
    AgentModuleAttach mpAttach;
};
// The 36 steps in attach order.
const AgentModuleStep* GetAgentModuleSteps(int32_t& count);
// Fills the step of a module object type by name; false for an unknown name.
bool SetAgentModuleAttach(const char* objectTypeName, AgentModuleAttach attach);
// True when the agent's property chain reaches the module's default set.
bool AgentUsesModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
// The agent's property set, its load completed when pending; null without an agent or set.
PropertySet* LoadedAgentProps(const Ptr<Agent>& agent);

// A module's default writer: fills the set with the module's keys and their defaults.
using AgentModuleDefaults = void (*)(PropertySet& set);
// Writes "module_null.prop" and every module's default file into the location, in the
// content tools' order; answers how many files were written.
int32_t RegisterAgentModules(ResourceConcreteLocation* pLocation);
// The file names RegisterAgentModules writes, in order.
const char* const* GetRegisteredModuleFileNames(int32_t& count);
// Replaces the default writer of one file (modules of later subsystems give their keys).
bool SetAgentModuleDefaults(const char* fileName, AgentModuleDefaults defaults);
// Runs after that file was written, with its location (a module that writes further files).
using AgentModuleWritten = void (*)(ResourceConcreteLocation* pLocation);
bool SetAgentModuleAfterWrite(const char* fileName, AgentModuleWritten after);
