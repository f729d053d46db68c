/*
 * Each call here is made for its side effect: GetMetaClassDescription<T>() is asked for a type and
 * the result is dropped. One function covers the scene area's own types, handles and enums, the
 * other the containers built from them. Neither is called here; InstallSceneEngineSteps hands both
 * to the type registrar, which decides when they run. Other scene code leans on the same
 * descriptions, as when Accepts in the scene keys compares a value's type with them by pointer.
 */
#include "scene/SceneDescriptions.h"

#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "scene/Agent.h"
#include "scene/AnimOrChore.h"
#include "scene/LocationInfo.h"
#include "scene/Scene.h"
#include "scene/LightProbeData.h"
#include "scene/PreloadPackage.h"
#include "scene/SceneRenderSettings.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/WalkBoxes.h"

// A type and its Handle, HandleLock or FileName wrapper are separate types to the meta system, so
// each form that data may name needs its own line. Adding a type without its handle leaves the
// handle undescribed until some other code asks for it.
void RegisterSceneGameTypes()
{
    // Scripts find these two by name before any agent is destroyed or scene handle made: a
    // description made on first use would leave agents without script tables until then.
    GetMetaClassDescription<Agent>();
    GetMetaClassDescription<Scene>();
    GetMetaClassDescription<LocationInfo>();
    GetMetaClassDescription<Scene::AgentInfo>();
    GetMetaClassDescription<Scene::AddSceneInfo>();
    GetMetaClassDescription<WalkBoxes>();
    GetMetaClassDescription<Handle<WalkBoxes>>();
    GetMetaClassDescription<Skeleton>();
    GetMetaClassDescription<Handle<Skeleton>>();
    GetMetaClassDescription<HandleLock<Skeleton>>();
    GetMetaClassDescription<SkeletonInstance>();
    GetMetaClassDescription<LightProbeData>();
    GetMetaClassDescription<Handle<LightProbeData>>();
    GetMetaClassDescription<SoundBusSnapshot::Snapshot>();
    GetMetaClassDescription<Handle<SoundBusSnapshot::Snapshot>>();
    GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>();
    GetMetaClassDescription<Handle<SoundBusSnapshot::SnapshotSuite>>();
    GetMetaClassDescription<SoundReverbDefinition>();
    GetMetaClassDescription<Handle<SoundReverbDefinition>>();
    // The reverb key finds this type by its symbol name, not by its description pointer, so the
    // described name has to stay "SoundReverbPreset".
    GetMetaClassDescription<SoundReverbPreset>();
    GetMetaClassDescription<SoundEventBankDummy>();
    GetMetaClassDescription<FileName<SoundEventBankDummy>>();
    // The scene's event bank key accepts this exact array type and no other.
    // RegisterSceneContainerTypes asks for it as well, so it does not matter to this type which of
    // the two functions runs first.
    GetMetaClassDescription<DCArray<FileName<SoundEventBankDummy>>>();
    GetMetaClassDescription<PreloadPackage::ResourceKey>();
    GetMetaClassDescription<PreloadPackage::ResourceSeenTimes>();
    GetMetaClassDescription<PreloadPackage::RuntimeDataDialog>();
    GetMetaClassDescription<PreloadPackage::RuntimeDataScene>();
    GetMetaClassDescription<PreloadPackage::RuntimeDataDialog::DialogResourceInfo>();
    GetMetaClassDescription<EnumTonemapType>();
    GetMetaClassDescription<EnumMeshDebugRenderType>();
    GetMetaClassDescription<ZTestFunction>();
    GetMetaClassDescription<CameraFacingTypes>();
}

void RegisterSceneContainerTypes()
{
    // Elements that are themselves handles or records are described in RegisterSceneGameTypes; the
    // lines here add just the container around them.
    GetMetaClassDescription<DCArray<FileName<SoundEventBankDummy>>>();
    GetMetaClassDescription<DCArray<Handle<AnimOrChore>>>();
    GetMetaClassDescription<DCArray<Handle<Scene>>>();
    GetMetaClassDescription<DCArray<HandleLock<Scene>>>();
    GetMetaClassDescription<DCArray<PreloadPackage::RuntimeDataDialog::DialogResourceInfo>>();
    GetMetaClassDescription<List<Handle<AnimOrChore>>>();
    GetMetaClassDescription<List<Handle<Scene>>>();
    GetMetaClassDescription<List<HandleLock<Scene>>>();
    GetMetaClassDescription<Map<PreloadPackage::ResourceKey, PreloadPackage::ResourceSeenTimes>>();
    GetMetaClassDescription<Map<Symbol, PreloadPackage::ResourceSeenTimes>>();
    GetMetaClassDescription<Set<FileName<SoundEventBankDummy>>>();
}
