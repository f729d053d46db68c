#include "scene/SceneDescriptions.h"

#include "meta/Meta.h"
#include "scene/LocationInfo.h"
#include "scene/Scene.h"
#include "scene/LightProbeData.h"
#include "scene/SceneRenderSettings.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/WalkBoxes.h"

void RegisterSceneGameTypes()
{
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
    GetMetaClassDescription<SoundReverbPreset>();
    GetMetaClassDescription<SoundEventBankDummy>();
    GetMetaClassDescription<DCArray<FileName<SoundEventBankDummy>>>();
    GetMetaClassDescription<EnumTonemapType>();
    GetMetaClassDescription<EnumMeshDebugRenderType>();
    GetMetaClassDescription<ZTestFunction>();
    GetMetaClassDescription<CameraFacingTypes>();
}
