/*
 * Ties agents to their modules through fixed tables: one lists the property file of each module,
 * one the steps that attach modules to an agent, and one the default property files to be written
 * out. InitAgentModules points a handle at each module file, and AttachAgentModules then hands
 * those handles to the steps in table order. Separately, RegisterAgentModules fills and writes the
 * default sets. Other subsystems plug their functions into both tables by name; a function has to
 * be in place before the pass that should use it, since each pass reads the tables as they stand.
 */
#include "scene/AgentModules.h"

#include <cstring>

#include "core/Color.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "platform/Cursor.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"
#include "scene/WalkAnimator.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Indexed by AgentModuleId, so the order must follow that enumeration. The compiler rejects too
// many names but not too few: a missing one would shift the later names and leave a null pointer
// at the end.
const char* const kModuleFiles[eAgentModule_Count] = {
    "module_scene.prop",
    "module_light.prop",
    "module_camera.prop",
    "module_selectable.prop",
    "module_skeleton.prop",
    "module_renderable.prop",
    "module_path_to.prop",
    "module_vfx_group.prop",
    "module_nav_cam.prop",
    "module_text.prop",
    "module_text2.prop",
    "module_rollover.prop",
    "module_trigger.prop",
    "module_dialog.prop",
    "module_footsteps.prop",
    "module_footsteps2.prop",
    "module_walk_animator.prop",
    "module_style.prop",
    "module_cursor.prop",
    "module_lipsync.prop",
    "module_movieplayer.prop",
    "module_sound_3d.prop",
    "module_particleemitter.prop",
    "module_particleaffector.prop",
    "module_soundsnapshot.prop",
    "module_soundevent_emitter.prop",
    "module_sound_ambience_interface.prop",
    "module_sound_listener_interface.prop",
    "module_sound_music_interface.prop",
    "module_sound_reverb_interface.prop",
    "module_sound_sfx_interface.prop",
    "module_sound_event_preload_interface.prop",
    "module_voicespeaker.prop",
    "module_viewport.prop",
    "module_after_effect.prop",
    "module_lightprobe.prop",
};

// Indexed like kModuleFiles. Empty until InitAgentModules runs and again after
// ShutdownAgentModules.
Handle<PropertySet> sHandles[eAgentModule_Count];

// An agent that is null or outside a scene gets no scene module.
void AttachScene(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (Scene* pScene = agent ? agent->GetScene() : nullptr)
        pScene->AttachSceneModule(agent, moduleProps);
}

void AttachNothing(const Ptr<Agent>&, const Handle<PropertySet>&) {}

// The order of the rows is the order of attachment, and it is not the order of the module ids. The
// name is the key for SetAgentModuleAttach, and a null function marks a step that is skipped until
// one is installed. The cursor module has no step, while LipSync and LipSync2 share one module id
// and so receive the same handle.
AgentModuleStep sSteps[] = {
    {"SceneInstData", eAgentModule_Scene, &AttachScene},
    {"LightInstance", eAgentModule_Light, nullptr},
    {"Camera", eAgentModule_Camera, &AttachCameraModule},
    {"Selectable", eAgentModule_Selectable, nullptr},
    {"SkeletonInstance", eAgentModule_Skeleton, nullptr},
    {"RenderObject_Mesh", eAgentModule_Renderable, nullptr},
    {"PathTo", eAgentModule_PathTo, nullptr},
    {"VfxGroup", eAgentModule_VfxGroup, nullptr},
    {"NavCam", eAgentModule_NavCam, nullptr},
    {"RenderObject_Text", eAgentModule_Text, nullptr},
    {"RenderObject_Text2", eAgentModule_Text2, nullptr},
    {"Rollover", eAgentModule_Rollover, nullptr},
    {"Trigger", eAgentModule_Trigger, &Trigger::AttachToAgent},
    {"Dialog", eAgentModule_Dialog, &AttachNothing},
    {"FootSteps", eAgentModule_Footsteps, nullptr},
    {"Footsteps2", eAgentModule_Footsteps2, nullptr},
    {"WalkAnimator", eAgentModule_WalkAnimator, &WalkAnimator::AttachToAgent},
    {"Style", eAgentModule_Style, nullptr},
    {"LipSync", eAgentModule_LipSync, nullptr},
    {"LipSync2", eAgentModule_LipSync, nullptr},
    {"MoviePlayer", eAgentModule_MoviePlayer, nullptr},
    {"Sound3dInstance", eAgentModule_Sound3d, nullptr},
    {"ParticleEmitter", eAgentModule_ParticleEmitter, nullptr},
    {"ParticleAffector", eAgentModule_ParticleAffector, nullptr},
    {"SoundSnapshotInstance", eAgentModule_SoundSnapshot, nullptr},
    {"SoundEventEmitterInstance", eAgentModule_SoundEventEmitter, nullptr},
    {"SoundAmbienceInterface", eAgentModule_SoundAmbienceInterface, nullptr},
    {"SoundListenerInterface", eAgentModule_SoundListenerInterface, nullptr},
    {"SoundMusicInterface", eAgentModule_SoundMusicInterface, nullptr},
    {"SoundReverbInterface", eAgentModule_SoundReverbInterface, nullptr},
    {"SoundSfxInterface", eAgentModule_SoundSfxInterface, nullptr},
    {"SoundEventPreloadInterface", eAgentModule_SoundEventPreloadInterface, nullptr},
    {"VoiceSpeaker", eAgentModule_VoiceSpeaker, nullptr},
    {"RenderObject_Viewport", eAgentModule_Viewport, nullptr},
    {"AfterEffect", eAgentModule_AfterEffect, nullptr},
    {"LightProbe", eAgentModule_LightProbe, nullptr},
};
constexpr int32_t kStepCount = int32_t(sizeof(sSteps) / sizeof(sSteps[0]));
// Matching the number of module files is no rule: leaving out the cursor and listing lip sync
// twice happen to give 36 as well. Adding or removing a step means changing this number too.
static_assert(kStepCount == 36, "the attach order has 36 steps");

// Leaves the set without keys. Its file is still written, so the name exists for other sets to
// refer to.
void WriteNothing(PropertySet&) {}

// One default file: its name, the function that fills its set and an optional parent. The name is
// also the key by which the setters below find the row.
struct ModuleWriter
{
    const char* mpFileName;
    // Never null: RegisterAgentModules calls it unchecked, the rows start with a real function,
    // and SetAgentModuleDefaults refuses null.
    AgentModuleDefaults mpDefaults;
    const char* mpParent; // a default set this one inherits from
};

// In the content tools' order.
ModuleWriter sWriters[] = {
    {"module_light.prop", &WriteNothing, nullptr},
    {"module_camera.prop", &CameraModuleDefaults, nullptr},
    {"module_selectable.prop", &WriteNothing, nullptr},
    {"module_renderable.prop", &WriteNothing, nullptr},
    {"module_text.prop", &WriteNothing, nullptr},
    {"module_text2.prop", &WriteNothing, nullptr},
    {"module_rollover.prop", &WriteNothing, nullptr},
    {"module_trigger.prop", &Trigger::WriteModuleDefaults, "module_selectable.prop"},
    {"module_dialog_choice.prop", &WriteNothing, nullptr},
    {"module_dialog.prop", &WriteNothing, nullptr},
    {"module_dlg_choice_presentation.prop", &WriteNothing, nullptr},
    {"module_dlgProps_all.prop", &WriteNothing, nullptr},
    {"module_walk_animator.prop", &WalkAnimator::CreateModuleDefaults, nullptr},
    {"module_path_to.prop", &WriteNothing, nullptr},
    {"module_vfx_group.prop", &WriteNothing, nullptr},
    {"module_nav_cam.prop", &WriteNothing, nullptr},
    {"module_footsteps.prop", &WriteNothing, nullptr},
    {"module_footsteps2.prop", &WriteNothing, nullptr},
    {"module_cursor.prop", &Cursor::WriteModuleDefaults, nullptr},
    {"module_style.prop", &WriteNothing, nullptr},
    {"module_lipsync.prop", &WriteNothing, nullptr},
    {"project_lipsync2.prop", &WriteNothing, nullptr},
    {"module_movieplayer.prop", &WriteNothing, nullptr},
    {"module_after_effect.prop", &WriteNothing, nullptr},
    {"module_viewport.prop", &WriteNothing, nullptr},
    {"module_animation.prop", &WriteNothing, nullptr},
    {"module_procedual_look_at.prop", &WriteNothing, nullptr}, // the animation area's look-at installs its keys
    {"module_sound_data.prop", &WriteNothing, nullptr},
    {"module_sound_3d_params.prop", &WriteNothing, nullptr},
    {"module_sound_3d.prop", &WriteNothing, "module_sound_3d_params.prop"},
    {"module_soundsnapshot.prop", &WriteNothing, nullptr},
    {"module_soundevent_emitter.prop", &WriteNothing, nullptr},
    {"module_sound_ambience_interface.prop", &WriteNothing, nullptr},
    {"module_sound_listener_interface.prop", &WriteNothing, nullptr},
    {"module_sound_music_interface.prop", &WriteNothing, nullptr},
    {"module_sound_reverb_interface.prop", &WriteNothing, nullptr},
    {"module_sound_sfx_interface.prop", &WriteNothing, nullptr},
    {"module_sound_event_preload_interface.prop", &WriteNothing, nullptr},
    {"module_voicespeaker.prop", &WriteNothing, nullptr},
    {"module_particleemitter.prop", &WriteNothing, nullptr},
    {"module_particleaffector.prop", &WriteNothing, nullptr},
    {"module_inversekinematics.prop", &WriteNothing, nullptr},
    {"module_inversekinematicsattach.prop", &WriteNothing, nullptr},
    {"module_transition_map.prop", &WriteNothing, nullptr}, // its writer adds the primitives' group table
    {"module_lightprobe.prop", &WriteNothing, nullptr},
    {"project_auto_acting.prop", &WriteNothing, nullptr}, // the style module installs its keys
};
constexpr int32_t kWriterCount = int32_t(sizeof(sWriters) / sizeof(sWriters[0]));
// Runs parallel to sWriters: entry i belongs to writer i, and null means nothing follows that
// file.
AgentModuleWritten sAfterWrite[kWriterCount] = {};
} // namespace

// An id outside the table, eAgentModule_Count included, gives an empty string and not null.
const char* GetAgentModuleFileName(AgentModuleId id)
{
    return id >= 0 && id < eAgentModule_Count ? kModuleFiles[id] : "";
}

const Handle<PropertySet>& GetAgentModuleHandle(AgentModuleId id)
{
    // Static, because the function returns a reference that must outlive the call.
    static const Handle<PropertySet> kEmpty;
    return id >= 0 && id < eAgentModule_Count ? sHandles[id] : kEmpty;
}

// Has to run before agents attach their modules. Until then the steps would receive empty handles,
// and AgentUsesModule would answer false for handles taken from this table.
void InitAgentModules()
{
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    for (int32_t i = 0; i < eAgentModule_Count; ++i)
    {
        ResourceAddressRegistry::NameSymbol(kModuleFiles[i]);
        sHandles[i].SetObject(ResourceAddress(Symbol(kModuleFiles[i]), eResourceScheme_Locator), pType);
    }
}

// Only the handles are released. Functions installed in the tables stay, so a later
// InitAgentModules is enough to use them again.
void ShutdownAgentModules()
{
    for (Handle<PropertySet>& handle : sHandles)
        handle.Clear();
}

// An agent uses a module when the module's property set is among the parents of its own set. The
// test may complete a pending load of the agent's set, and it answers false if that set is still
// not available.
bool AgentUsesModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || moduleProps.IsEmpty())
        return false;
    PropertySet* pProps = LoadedAgentProps(agent);
    return pProps && pProps->HasParent(moduleProps, true);
}

PropertySet* LoadedAgentProps(const Ptr<Agent>& agent)
{
    if (!agent)
        return nullptr;
    // A load still pending is completed first, so that a set on its way is not mistaken for a
    // missing one. The result can still be null, and callers must check it.
    if (HandleObjectInfo* pInfo = agent->mhAgentProps.GetHandleObjectInfo())
        pInfo->EnsureIsLoadedIfPending();
    return agent->GetAgentProps();
}

// Each installed step runs for every agent passed in. Whether the agent uses the module is not
// tested here, so that decision is left to the step's function, which gets the module's handle for
// it.
void AttachAgentModules(const Ptr<Agent>& agent)
{
    if (!agent)
        return;
    for (const AgentModuleStep& step : sSteps)
        if (step.mpAttach)
            step.mpAttach(agent, sHandles[step.mModule]);
}

// Hands out the table itself, not a copy: a function installed later shows through the same
// pointer.
const AgentModuleStep* GetAgentModuleSteps(int32_t& count)
{
    count = kStepCount;
    return sSteps;
}

// Replaces the function of one step, built-in ones included. Null is accepted and turns the step
// off. The comparison is exact and case-sensitive: "FootSteps" and "Footsteps2" are spelled
// differently, and "Footsteps" matches neither. False means no step has that name.
bool SetAgentModuleAttach(const char* objectTypeName, AgentModuleAttach attach)
{
    if (!objectTypeName)
        return false;
    for (AgentModuleStep& step : sSteps)
        if (std::strcmp(step.mpName, objectTypeName) == 0)
        {
            step.mpAttach = attach;
            return true;
        }
    return false;
}

// Returns how many files were written. With 46 writers and the null module, a full run gives 47; a
// failed write lowers the count but does not stop the rest.
int32_t RegisterAgentModules(ResourceConcreteLocation* pLocation)
{
    if (!pLocation)
        return 0;
    int32_t written = 0;
    {
        PropertySet empty;
        written += PropertySet::WriteToLocation(pLocation, String("module_null.prop"), empty) ? 1 : 0;
    }
    for (int32_t i = 0; i < kWriterCount; ++i)
    {
        const ModuleWriter& writer = sWriters[i];
        // A fresh set for each file, so no keys carry over from the writer before.
        PropertySet set;
        writer.mpDefaults(set);
        if (writer.mpParent)
        {
            ResourceAddressRegistry::NameSymbol(writer.mpParent);
            // For example, module_trigger.prop names module_selectable.prop as its parent.
            Handle<PropertySet> parent(Symbol(writer.mpParent));
            // Written by name: the parent is loaded only when the set is read.
            set.mParentList.emplace_back();
            set.mParentList.back().mhParent = parent;
        }
        written += PropertySet::WriteToLocation(pLocation, String(writer.mpFileName), set) ? 1 : 0;
        // Runs right after its own file and before the next writer, whether or not the write
        // succeeded. Files it writes itself are not in the returned count.
        if (sAfterWrite[i])
            sAfterWrite[i](pLocation);
    }
    // Callbacks queued while the sets were filled run here, once for the whole batch, and do not
    // wait for the frame's deferred pass.
    PropertySet::RunDeferredCallbacks();
    return written;
}

const char* const* GetRegisteredModuleFileNames(int32_t& count)
{
    static const char* sNames[kWriterCount + 1] = {};
    // The first slot doubles as the mark that the list is built. Building it once is enough, since
    // the setters change functions and never file names.
    if (!sNames[0])
    {
        sNames[0] = "module_null.prop";
        for (int32_t i = 0; i < kWriterCount; ++i)
            sNames[i + 1] = sWriters[i].mpFileName;
    }
    count = kWriterCount + 1;
    return sNames;
}

// Installs a function to run after the named file is written; null removes it. The null module is
// written outside the table, so its name gives false.
bool SetAgentModuleAfterWrite(const char* fileName, AgentModuleWritten after)
{
    if (!fileName)
        return false;
    for (int32_t i = 0; i < kWriterCount; ++i)
        if (std::strcmp(sWriters[i].mpFileName, fileName) == 0)
        {
            sAfterWrite[i] = after;
            return true;
        }
    return false;
}

bool SetAgentModuleDefaults(const char* fileName, AgentModuleDefaults defaults)
{
    // Unlike the other two setters, this one refuses null, because the writing loop calls the
    // function without a check. To write an empty set, a function that does nothing is needed.
    if (!fileName || !defaults)
        return false;
    for (ModuleWriter& writer : sWriters)
        if (std::strcmp(writer.mpFileName, fileName) == 0)
        {
            writer.mpDefaults = defaults;
            return true;
        }
    // A module file without a writer ends here too: module_scene.prop and module_skeleton.prop
    // have handles but no row in sWriters.
    return false;
}
