// The particle-emitter counter script functions on an agent of an open scene carrying the real
// emitter module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleEngineSteps.h"
#include "particles/ParticleTypes.h"
#include "platform/GameLogic.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

class ParticleEmitterScriptApiTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        InstallParticleEngineSteps();
        SceneFixture::SetUp();
        InstallParticleEngineSteps();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mScene.mName = "yard";
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("smoke", GetAgentModuleHandle(eAgentModule_ParticleEmitter));
        mScene.AddAgentInfo("rock", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ShutdownGameLogic();
        mScene.Close();
        SceneFixture::TearDown();
    }
    static Results Run(const std::string& code) { return luaresults::Run(ScriptManager::GetState(), code); }

    Scene mScene;
};
} // namespace

TEST_F(ParticleEmitterScriptApiTest, TheSpawnCounterIsHandedOutOnceAndTheCountIsTheSharedOne)
{
    Ptr<Agent> smoke = Agent::FindAgent(Symbol("smoke"));
    ASSERT_TRUE(smoke);
    ParticleEmitter* pEmitter = smoke->mpNode->GetObjData<ParticleEmitter>(Symbol());
    ASSERT_NE(pEmitter, nullptr);
    // What a frame of the simulation leaves behind.
    pEmitter->mSpawnCounter = 7;
    ParticleEmitterState* pState = pEmitter->GetState();
    ASSERT_NE(pState, nullptr);
    pState->mParticleCount = 12;
    EXPECT_EQ(Run("return ParticleEmitterGetAndResetSpawnCounter('smoke'), ParticleEmitterGetAndResetSpawnCounter('smoke')"),
              (Results{"7", "0"}));
    EXPECT_EQ(Run("return ParticleEmitterGetCount('smoke')"), Results{"12"});
    EXPECT_EQ(Run("return ParticleEmitterGetCount('rock'), ParticleEmitterGetAndResetSpawnCounter('rock')"),
              (Results{"0", "0"}));
}
