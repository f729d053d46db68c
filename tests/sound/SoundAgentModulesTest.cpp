// The reverb and listener modules: which agents get them, the scene's names for them, their
// keys, and what the scene answers the sound system from them.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/SceneTestUtil.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/SceneCameras.h"
#include "sound/front/SoundAgentModules.h"

namespace
{
class SoundAgentModulesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // Before the fixture writes the module files, so they carry the modules' keys.
        InstallSoundAgentModules();
        SceneFixture::SetUp();
    }

    void TearDown() override
    {
        mScene.Close();
        mpOwnedScene.reset();
        SetSceneAudioHooks(SceneAudioHooks());
        SceneFixture::TearDown();
    }

    void Open(const std::vector<std::pair<const char*, AgentModuleId>>& agents)
    {
        mScene.mName = "hall";
        mScene.AddAgentInfo("hall", GetAgentModuleHandle(eAgentModule_Scene));
        for (const auto& [name, module] : agents)
            mScene.AddAgentInfo(name, GetAgentModuleHandle(module));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
    }

    template <class T>
    static T* ModuleOf(const char* agentName)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
        return agent && agent->mpNode ? agent->mpNode->GetObjData<T>(Symbol()) : nullptr;
    }

    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};

// Only the attach step makes the two interfaces. A file may still name their type for a key: the
// set holds what the description makes, which nothing built, and copies and drops it unharmed.
TEST_F(SoundAgentModulesTest, TheInterfacesAreMadeOnlyByAttachingAndAKeyOfTheirTypeIsHarmless)
{
    for (MetaClassDescription* pType :
         {GetMetaClassDescription<SoundReverbInterface>(), GetMetaClassDescription<SoundListenerInterface>()})
    {
        SCOPED_TRACE(pType->GetName());
        EXPECT_EQ(pType->New(), nullptr);
        ASSERT_NO_FATAL_FAILURE(scenetest::CheckSetWithKeyOfTypeReadsCopiesAndDrops(pType));
    }
}

TEST_F(SoundAgentModulesTest, OnlyAgentsOfTheModuleGetItAndTheSceneNamesTheLastAttached)
{
    Open({{"plain", eAgentModule_Selectable},
          {"reverbA", eAgentModule_SoundReverbInterface},
          {"reverbB", eAgentModule_SoundReverbInterface},
          {"ears", eAgentModule_SoundListenerInterface}});
    EXPECT_EQ(ModuleOf<SoundReverbInterface>("plain"), nullptr);
    ASSERT_NE(ModuleOf<SoundReverbInterface>("reverbA"), nullptr);
    ASSERT_NE(ModuleOf<SoundReverbInterface>("reverbB"), nullptr);
    ASSERT_NE(ModuleOf<SoundListenerInterface>("ears"), nullptr);
    EXPECT_EQ(mScene.mReverbInterfaceAgentName, Symbol("reverbB"));
    EXPECT_EQ(mScene.mListenerInterfaceAgentName, Symbol("ears"));
    // The module's default intensity applies.
    EXPECT_EQ(ModuleOf<SoundReverbInterface>("reverbA")->mIntensity, 1.0f);

    // Destroying either reverb agent clears the scene's name.
    mScene.QueueAgentDelete(Agent::FindAgent(Symbol("reverbA")));
    mScene.ProcessAgentDeletes();
    EXPECT_EQ(ModuleOf<SoundReverbInterface>("reverbA"), nullptr);
    EXPECT_EQ(mScene.mReverbInterfaceAgentName, Symbol());
}

TEST_F(SoundAgentModulesTest, KeysReachTheModulesAndTheSceneAnswersFromThem)
{
    Open({{"reverb", eAgentModule_SoundReverbInterface},
          {"ears", eAgentModule_SoundListenerInterface},
          {"hero", eAgentModule_Selectable}});
    Ptr<Agent> reverb = Agent::FindAgent(Symbol("reverb"));
    Ptr<Agent> ears = Agent::FindAgent(Symbol("ears"));
    ASSERT_TRUE(reverb && ears);
    reverb->GetAgentProps()->SetKeyValue(Symbol("Sound Reverb - Intensity"), 0.25f, true);
    SoundEventName<1> snapshot;
    snapshot.mEventName = Symbol("snapshot:cave");
    snapshot.mEventGuid = Symbol("guid:cave");
    reverb->GetAgentProps()->SetKeyValue(Symbol("Sound Reverb - Snapshot"), snapshot, true);
    ears->GetAgentProps()->SetKeyValue(Symbol("Sound Listener - Listener Agent"), String("hero"), true);
    ears->GetAgentProps()->SetKeyValue(Symbol("Sound Listener - Max Move Distance Before Lerp"), 3.0f, true);
    // A value of the wrong type is ignored, never reinterpreted.
    ears->GetAgentProps()->SetKeyValue(Symbol("Sound Listener - Player Origin"), 5.0f, true);
    PropertySet::RunDeferredCallbacks();

    SoundReverbInterface* pReverb = ModuleOf<SoundReverbInterface>("reverb");
    SoundListenerInterface* pListener = ModuleOf<SoundListenerInterface>("ears");
    ASSERT_TRUE(pReverb && pListener);
    EXPECT_EQ(pReverb->mIntensity, 0.25f);
    EXPECT_EQ(pReverb->mSnapshot.mEventName, Symbol("snapshot:cave"));
    EXPECT_EQ(pReverb->mSnapshot.mKind, 1);
    EXPECT_EQ(std::string(pListener->mListenerAgentName.c_str()), "hero");
    EXPECT_EQ(pListener->mMaxMoveDistanceBeforeLerp, 3.0f);
    EXPECT_TRUE(pListener->mPlayerOriginName.empty());

    // No camera: the listener settings name the hero, the reverb agent gives the snapshot.
    EXPECT_EQ(mScene.GetAudioListener(), Agent::FindAgent(Symbol("hero")));
    SceneSoundEventName fromScene = mScene.GetReverbSnapshot();
    EXPECT_EQ(fromScene.mEventName, Symbol("snapshot:cave"));
    EXPECT_EQ(fromScene.mEventGuid, Symbol("guid:cave"));
}

TEST_F(SoundAgentModulesTest, ModuleKeysAreTellable)
{
    EXPECT_TRUE(SoundReverbInterface::IsModuleKey(Symbol("Sound Reverb - Snapshot")));
    EXPECT_TRUE(SoundReverbInterface::IsModuleKey(Symbol("Sound Reverb - Intensity")));
    EXPECT_FALSE(SoundListenerInterface::IsModuleKey(Symbol("Sound Reverb - Snapshot")));
    EXPECT_TRUE(SoundListenerInterface::IsModuleKey(Symbol("Sound Listener - Player Origin")));
    // Neither can be made through its description.
    EXPECT_EQ(GetMetaClassDescription<SoundReverbInterface>()->New(), nullptr);
    EXPECT_EQ(GetMetaClassDescription<SoundListenerInterface>()->New(), nullptr);
}
} // namespace
