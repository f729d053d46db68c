// The particle-emitter counter script functions on an agent of an open scene carrying the real
// emitter module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "core/FastTempStack.h"
#include "core/Thread.h"
#include "particles/ParticleBucket.h"
#include "particles/ParticleProperties.h"
#include "particles/ParticleEmitter.h"
#include "particles/ParticleEngineSteps.h"
#include "particles/ParticleTypes.h"
#include "platform/GameLogic.h"
#include "render/frame/R3OverlayData.h"
#include "scene/Node.h"
#include "scene/SceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Opens a scene "yard" with an emitter agent "smoke" and an agent "rock" that has no emitter, so a
// test can compare a real counter with the answer for an agent lacking the module. The script
// state runs beside the open scene, and scripts find the agents by name.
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
        // The agent infos go in before Open, which makes the agents from them; the tests then look
        // the agents up by name.
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("smoke", GetAgentModuleHandle(eAgentModule_ParticleEmitter));
        mScene.AddAgentInfo("rock", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.Open();
        // Property callbacks are queued, so they are run here to let the modules settle before a
        // test reads them.
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // The script state goes down before the scene is closed, so no script outlives the agents
        // it can name.
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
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
    // Lua evaluates the two calls from left to right: the first hands out 7 and clears the
    // counter, so the second finds 0.
    EXPECT_EQ(Run("return ParticleEmitterGetAndResetSpawnCounter('smoke'), ParticleEmitterGetAndResetSpawnCounter('smoke')"),
              (Results{"7", "0"}));
    // An agent that exists but has no emitter answers 0 as well, not nil.
    EXPECT_EQ(Run("return ParticleEmitterGetCount('rock'), ParticleEmitterGetAndResetSpawnCounter('rock')"),
              (Results{"0", "0"}));
}

// The count is every particle the emitter ever spawned, dead ones included (it lives in the
// particle state that copies of the emitter share).
TEST_F(ParticleEmitterScriptApiTest, TheCountGrowsOverTheEmittersLife)
{
    ThreadContext::InitializeMainThread();
    // No free bytes is taken to mean that there is no temporary stack yet. The test makes one only
    // then and destroys only its own, so a stack that was already there is left alone.
    const bool ownStack = FastTempStack::GetFreeBytes() == 0;
    if (ownStack)
        FastTempStack::CreateMain();
    // A small emitter set-up: one animation in the properties and one four-frame animation in the
    // sprite. Both are written as resource files, so the emitter gets them through handles by
    // name, not from these local objects.
    ParticleProperties props;
    ParticleProperties::Animation animation;
    animation.mName = Symbol("puff");
    props.mAnimations.Add(animation);
    WriteFile("count.particle", scenetest::WriteImage(&props, GetMetaClassDescription<ParticleProperties>()));
    ParticleSprite sprite;
    sprite.mSpriteSize = Vector2(0.5f, 0.5f);
    ParticleSprite::Animation frames;
    frames.mName = Symbol("loop");
    frames.mFrameCount = 4;
    sprite.mAnimations.Add(frames);
    WriteFile("count.sprite", scenetest::WriteImage(&sprite, GetMetaClassDescription<ParticleSprite>()));
    ResourceAddressRegistry::NameSymbol("count.particle");
    ResourceAddressRegistry::NameSymbol("count.sprite");
    Ptr<Agent> smoke = Agent::FindAgent(Symbol("smoke"));
    ASSERT_TRUE(smoke);
    PropertySet* pProps = smoke->GetAgentProps();
    pProps->SetKeyValue(Symbol("Emitter - Properties"), Handle<ParticleProperties>(Symbol("count.particle")), true);
    pProps->SetKeyValue(Symbol("Emitter - Sprite"), Handle<ParticleSprite>(Symbol("count.sprite")), true);
    // Setting the two keys only queues their callbacks; they must run before the first simulated
    // frame so that the emitter has its properties and sprite.
    PropertySet::RunDeferredCallbacks();
    ParticleEmitter* pEmitter = smoke->mpNode->GetObjData<ParticleEmitter>(Symbol());
    ASSERT_NE(pEmitter, nullptr);

    int32_t spawned = 0;
    // 240 frames of 1/30 second make 8 seconds.
    for (int frame = 0; frame < 240; ++frame)
    {
        mScene.UpdateParticles(1.0f / 30.0f);
        // Fetched again in each frame and allowed to be null, in which case the bucket loop has
        // nothing to walk.
        ParticleManager* pManager = mScene.GetParticleManager();
        for (ParticleManagerRecord* p = pManager ? pManager->mBuckets.GetHead() : nullptr; p; p = p->mpNext)
            static_cast<ParticleBucket*>(p)->PrepareFrame(1.0f / 30.0f);
        // Taking the counter also clears it, so each frame adds just its own new particles and the
        // sum is the total ever spawned.
        spawned += pEmitter->TakeSpawnCounter();
    }
    // Without deaths the live count and the total would be the same, and the check below could not
    // tell which of them the script function returns.
    ASSERT_GT(spawned, pEmitter->GetParticleCount() + 2) << "particles died along the way";
    EXPECT_EQ(Run("return ParticleEmitterGetCount('smoke')"), Results{std::to_string(spawned)});
    if (ownStack)
        FastTempStack::Destroy();
}
