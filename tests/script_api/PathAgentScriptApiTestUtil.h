#pragma once
// The path-agent world: walk boxes "floor.wbox" of two squares side by side along x (x 0..2,
// z 0..1) and a third far away, in an active scene "room" whose agent "hero" stands at
// (0.25, 0, 0.5), with the script functions registered and a script state running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../navigation/NavigationTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PathMover.h"
#include "animation/PlaybackController.h"
#include "platform/GameLogic.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

// Two squares side by side along x (x 0..2, z 0..1) and a third far away.
inline WalkBoxes* MakePathAgentFloor()
{
    WalkBoxes* pBoxes = new WalkBoxes();
    for (float x : {0.0f, 1.0f, 10.0f})
    {
        const Vector3 p(x, 0, 0), q(x + 1, 0, 0), r(x, 0, 1), s(x + 1, 0, 1);
        pBoxes->AddTri(p, q, r, false);
        pBoxes->AddTri(s, r, q, false);
    }
    return pBoxes;
}

class PathAgentScriptApiFixture : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mpBoxes = MakePathAgentFloor();
        mpCache->AddObject(ResourceAddress(Symbol("floor.wbox"), eResourceScheme_Locator), mpBoxes,
                           GetMetaClassDescription<WalkBoxes>());
        mpScene = NewScene("room");
        mpScene->mhWalkBoxes = Handle<WalkBoxes>(Symbol("floor.wbox"));
        mHero = mpScene->CreateAgent(String("hero"), WriteChain("hero", {}), Vector3(0.25f, 0, 0.5f), Quaternion(),
                                     false, false);
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        KillAllScriptThreads(ScriptManager::GetState());
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mpScene->mhWalkBoxes = HandleBase();
        mHero = nullptr;
        NavigationFixture::TearDown();
    }

    using Results = std::vector<std::string>;

    static Results Run(const std::string& code)
    {
        return luaresults::Run(ScriptManager::GetState(), code);
    }

    PathMover* Mover() { return PathMover::GetOrCreate(mHero.Get()); }

    WalkBoxes* mpBoxes = nullptr;
    Scene* mpScene = nullptr;
    Ptr<Agent> mHero;
};
