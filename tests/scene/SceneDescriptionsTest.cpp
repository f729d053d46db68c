#include <gtest/gtest.h>

#include "meta/Meta.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "streams/TypeRegistrar.h"

namespace
{
TEST(SceneDescriptions, AddRequestIsMadeCopiedAndFreedThroughItsDescription)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Scene::AddSceneInfo>();
    EXPECT_EQ(pDesc->mpFirstMember, nullptr) << "lifecycle only";
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    auto* pMade = static_cast<Scene::AddSceneInfo*>(pDesc->New());
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(pMade->mAddress, ResourceAddress()) << "the empty address";
    EXPECT_TRUE(pMade->mScript.empty());
    pMade->mAddress = ResourceAddress(Symbol("adv_forest.scene"), eResourceScheme_Locator);
    pMade->mScript = "SceneOpen('adv_forest.scene', 'OnForestReady') -- long enough to leave the inline buffer";
    alignas(Scene::AddSceneInfo) unsigned char storage[sizeof(Scene::AddSceneInfo)];
    pDesc->CopyConstruct(storage, pMade);
    auto* pCopy = reinterpret_cast<Scene::AddSceneInfo*>(storage);
    EXPECT_EQ(pCopy->mAddress, pMade->mAddress);
    EXPECT_EQ(pCopy->mScript, pMade->mScript);
    pDesc->Destroy(pCopy);
    pDesc->Delete(pMade);
}

TEST(SceneDescriptions, StartUpRegistrationMakesSceneRecordsFindable)
{
    AddGameTypeRegistration(&RegisterSceneGameTypes);
    RegisterGameTypes();
    for (const char* name : {"LocationInfo", "Scene::AgentInfo", "Scene::AddSceneInfo"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name;
}
} // namespace
