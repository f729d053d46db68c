/*
 * Calls the install functions of the engine areas one after another, from scene and rendering to
 * navigation, and then registers the script functions, further types and the script services. No
 * call takes an argument or has a result checked, so the list decides only what is installed and
 * in which order. A new area needs its call here to reach the programs that share the list.
 */
#include "script_api/EngineAreas.h"

#include "animation/AnimationEngineSteps.h"
#include "chore/ChoreEngineSteps.h"
#include "dialog/DialogEngineSteps.h"
#include "language/LanguageEngineSteps.h"
#include "navigation/NavigationEngineSteps.h"
#include "online/OnlineEngineSteps.h"
#include "particles/ParticleEngineSteps.h"
#include "render/objects/RenderEngineSteps.h"
#include "save/SaveEngineSteps.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/UpperAreaTypeRegistration.h"
#include "sound/front/Footsteps.h"
#include "sound/front/SceneSoundModules.h"
#include "sound/front/SoundAgentModules.h"
#include "sound/front/SoundSystem.h"

void InstallEngineAreas()
{
    InstallSceneEngineSteps();
    InstallRenderEngineSteps();
    InstallAnimationEngineSteps();
    InstallChoreEngineSteps();
    InstallSaveEngineSteps();
    InstallScriptEngineSteps();
    InstallOnlineEngineSteps();
    InstallLanguageEngineSteps();
    InstallDialogEngineSteps();
    InstallSoundEngineSteps();
    InstallSoundAgentModules();
    InstallParticleEngineSteps();
    InstallSceneSoundModules();
    InstallFootstepModules();
    InstallNavigation();
    RegisterScriptApiFunctions();
    InstallUpperAreaTypeRegistrations();
    InstallScriptApiServices();
}
