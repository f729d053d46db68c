#include "scene/SceneDescriptions.h"

#include "meta/Meta.h"
#include "scene/LocationInfo.h"
#include "scene/Scene.h"

void RegisterSceneGameTypes()
{
    GetMetaClassDescription<LocationInfo>();
    GetMetaClassDescription<Scene::AgentInfo>();
    GetMetaClassDescription<Scene::AddSceneInfo>();
}
