#pragma once
// A scene "room" with the agent "hero" and the animation resource "wave.anm" (0.2 s), with the
// script functions registered and the script manager running; the tearing down kills the
// script threads and playback controllers before the scene closes.
#include "../scene/SceneTestUtil.h"

#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "platform/GameLogic.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

class AgentSceneScriptApiFixture : public SceneFixture
{
protected:
    using Results = std::vector<std::string>;

    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterMoreTypes();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mpScene = new Scene();
        mpScene->mName = "room";
        mHero = mpScene->CreateAgent("hero", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
        ResourceAddressRegistry::NameSymbol("wave.anm");
        mpAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
        mpAnimation->mName = Symbol("wave.anm");
        mpAnimation->mLength = 0.2f;
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), mpAnimation, true,
                                                       ResourceAddress(Symbol("wave.anm"), eResourceScheme_Locator));
    }
    void TearDown() override
    {
        KillAllScriptThreads(ScriptManager::GetState());
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        mHero = nullptr;
        mpScene->Close();
        delete mpScene;
        SceneFixture::TearDown();
    }
    // Types a suite needs beyond the game and animation ones, registered before the script hooks.
    virtual void RegisterMoreTypes() {}

    static Results Run(const std::string& code) { return luaresults::Run(ScriptManager::GetState(), code); }

    static PlaybackController* Newest()
    {
        PlaybackController* pNewest = nullptr;
        for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
            pNewest = p;
        return pNewest;
    }

    Scene* mpScene = nullptr;
    Ptr<Agent> mHero;
    Animation* mpAnimation = nullptr;
};
