/*
 * Plugs the particle code into the areas below it by handing them function pointers, so they can
 * call it without including it. Type descriptions are requested first; then module names and
 * default property files are tied to static functions of the emitter, affector and group classes.
 * Last, two particle entries of the scene's service table are filled in. The installed functions
 * do their work later, when their holders call them.
 */
#include "particles/ParticleEngineSteps.h"

#include "meta/Meta.h"
#include "particles/ParticleAffector.h"
#include "particles/ParticleAffectorGroup.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleProperties.h"
#include "particles/VfxGroup.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"
#include "streams/TypeRegistrar.h"

void InstallParticleEngineSteps()
{
    // Again in every start-up's game types: a restart rebuilds the descriptions.
    AddGameTypeRegistration(&RegisterParticlePropertiesTypes);
    RegisterParticlePropertiesTypes();
    GetMetaClassDescription<ParticleEmitter>();
    GetMetaClassDescription<ParticleAffector>();
    GetMetaClassDescription<VfxGroup>();
    GetMetaClassDescription<DCArray<Handle<PropertySet>>>();
    GetMetaClassDescription<DCArray<ParticleAttractorParams>>();
    GetMetaClassDescription<DCArray<ParticleKillPlaneParams>>();
    GetMetaClassDescription<DCArray<ParticleCollisionPlaneParams>>();
    GetMetaClassDescription<DCArray<ParticleEntry>>();

    SetAgentModuleAttach("ParticleEmitter", &ParticleEmitter::AttachToAgent);
    SetAgentModuleAttach("ParticleAffector", &ParticleAffector::AttachToAgent);
    SetAgentModuleAttach("VfxGroup", &VfxGroup::AttachToAgent);
    SetAgentModuleDefaults("module_particleemitter.prop", &ParticleEmitter::CreateModuleProps);
    SetAgentModuleDefaults("module_particleaffector.prop", &ParticleAffector::CreateModuleProps);
    SetAgentModuleDefaults("module_vfx_group.prop", &VfxGroup::CreateModuleProps);

    // The table is replaced as a whole, so the current one is fetched, changed in two entries and
    // set again; starting from an empty one would drop the entries already there.
    SceneServices services = GetSceneServices();
    services.mpUpdateParticleManager = &UpdateParticleManager;
    services.mpDeleteParticleManager = [](Scene* pScene) { pScene->DestroyParticleManager(); };
    SetSceneServices(services);
}
