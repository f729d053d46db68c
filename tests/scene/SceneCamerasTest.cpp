// Cameras on agents: the camera module's keys, the scene's camera layers, the active camera and
// the scene's answers to the sound system.
#include <memory>
#include <string>

#include "SceneTestUtil.h"
#include "meta/Set.h"
#include "platform/GameWindow.h"
#include "scene/Camera.h"
#include "scene/CameraLayer.h"
#include "scene/Node.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneCameras.h"

namespace
{
Handle<PropertySet> Module(AgentModuleId id)
{
    return GetAgentModuleHandle(id);
}

// Key callbacks are deferred, so they are run here before returning. Without that a test would
// read the camera's old value right after setting a key. A null agent fails the test but returns
// from this helper alone.
template <class T>
void SetKey(const Ptr<Agent>& agent, const char* key, const T& value)
{
    ASSERT_TRUE(agent);
    agent->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
    PropertySet::RunDeferredCallbacks();
}

// String literals pick this overload over the template, which would otherwise deduce a char array
// as the value type instead of storing a String.
void SetKey(const Ptr<Agent>& agent, const char* key, const char* value)
{
    SetKey(agent, key, String(value));
}

// The agent is looked up again on each call, so the answer stays right after a camera has been
// replaced or its agent deleted. Null means there is no such agent, or an agent without a camera.
Camera* CameraOf(const char* agentName)
{
    Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
    return agent ? GetAgentCamera(agent.Get()) : nullptr;
}

// Counts the calls of a key callback.
class CountingKeyCallback final : public FunctionBase
{
public:
    explicit CountingKeyCallback(int32_t* pCount) : mpCount(pCount) {}
    // Equality is identity, so two counters are never taken for the same callback, even when they
    // count into the same variable.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void*, MetaClassDescription*) override { ++*mpCount; }
    using FunctionBase::Call;

private:
    // The counter is borrowed: the variable must outlive the property set that may still call this
    // object.
    int32_t* mpCount;
};

// Cameras get the window size through the function below, which returns a copy. A test resizes the
// window by editing this variable, and a camera notices when it next asks.
CameraViewport sSceneCamerasViewport;
CameraViewport SceneCamerasTestViewport()
{
    return sSceneCamerasViewport;
}
} // namespace

// The scene, the layer mode, the viewport source, the audio hooks and the resize listener are set
// here or by the tests. The last four are global, so TearDown puts them back and no test sees
// another's choice.
class SceneCamerasTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        SetSceneAudioHooks(SceneAudioHooks());
        sSceneCamerasViewport = CameraViewport();
        sSceneCamerasViewport.mbWindowExists = true;
        sSceneCamerasViewport.mWidth = 1600.0f;
        sSceneCamerasViewport.mHeight = 900.0f;
        Camera::SetViewportSource(&SceneCamerasTestViewport);
        // Tests compare the camera count with this starting value rather than with zero, so they
        // depend on the change alone.
        mCamerasBefore = Camera::GetCameraCount();
    }

    void TearDown() override
    {
        // Several tests have already closed the scene by now, so Close must accept a scene that is
        // closed.
        mScene.Close();
        // Its descriptions hold handles: it goes before the cache it refers to.
        mpOwnedScene.reset();
        Scene::SetLegacyChoreCameraLayers(true);
        Camera::SetViewportSource(nullptr);
        SetSceneAudioHooks(SceneAudioHooks());
        GameWindow::SetResizeListener(nullptr);
        SceneFixture::TearDown();
    }

    // A scene "room" with its scene agent and cameras cam1, cam2 and a prop.
    void OpenRoom(bool legacy)
    {
        mScene.mName = "room";
        mScene.AddAgentInfo("room", Module(eAgentModule_Scene));
        mScene.AddAgentInfo("cam1", Module(eAgentModule_Camera));
        mScene.AddAgentInfo("cam2", Module(eAgentModule_Camera));
        mScene.AddAgentInfo("prop", Module(eAgentModule_Selectable));
        mScene.Open();
        // The mode is static and outlives this scene. It is set before a test pushes its first
        // chore layer, because the mode decides how such layers are found and counted.
        Scene::SetLegacyChoreCameraLayers(legacy);
        PropertySet::RunDeferredCallbacks();
    }

    Ptr<Agent> AgentNamed(const char* name) { return Agent::FindAgent(Symbol(name)); }

    // The scene is held by pointer so that TearDown can destroy it before the base fixture shuts
    // down, earlier than a plain member would go.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    // Members are initialised in declaration order, so this must stay below mpOwnedScene. After
    // the reset in TearDown the reference is dead and must not be used.
    Scene& mScene = *mpOwnedScene;
    int32_t mCamerasBefore = 0;
};

TEST_F(SceneCamerasTest, TheModuleGivesCameraAgentsACameraWithTheDefaultKeys)
{
    OpenRoom(true);
    Camera* pCamera = CameraOf("cam1");
    ASSERT_NE(pCamera, nullptr);
    EXPECT_EQ(CameraOf("prop"), nullptr);
    EXPECT_EQ(CameraOf("room"), nullptr);
    // The two are cam1 and cam2: neither the scene agent nor the prop adds a camera.
    EXPECT_EQ(Camera::GetCameraCount(), mCamerasBefore + 2);
    EXPECT_EQ(pCamera->GetScene(), &mScene);
    EXPECT_FLOAT_EQ(pCamera->GetHFOV(), 60.0f);
    EXPECT_FLOAT_EQ(pCamera->GetNearClip(), 0.01f);
    EXPECT_FLOAT_EQ(pCamera->GetFarClip(), 200.0f);
    EXPECT_TRUE(pCamera->IsCulling());
    EXPECT_FLOAT_EQ(pCamera->mDOFCoverageBoost, 1.5f);
    EXPECT_TRUE(pCamera->mFXColor == Color(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(pCamera->mFXColorOpacity, 0.5f);
    EXPECT_FLOAT_EQ(pCamera->mFXMotionBlurRotThreshold, 12.0f);
    SetKey(AgentNamed("cam1"), "Field of View", 90.0f);
    EXPECT_FLOAT_EQ(pCamera->GetHFOV(), 90.0f);
    SetKey(AgentNamed("cam1"), "Field of View", String("wrong type"));
    EXPECT_FLOAT_EQ(pCamera->GetHFOV(), 90.0f) << "a value of another type is ignored";
    Set<Symbol> excluded;
    excluded.insert(Symbol("prop"));
    SetKey(AgentNamed("cam1"), "Exclude Agents", excluded);
    EXPECT_TRUE(pCamera->IsAgentExcluded(Symbol("prop")));
    EXPECT_FALSE(pCamera->IsAgentExcluded(Symbol("cam2")));
    SetKey(AgentNamed("cam1"), "Exclude Agents", Set<Symbol>());
    EXPECT_FALSE(pCamera->IsAgentExcluded(Symbol("prop"))) << "the set is replaced, not added to";
    mScene.Close();
    EXPECT_EQ(Camera::GetCameraCount(), mCamerasBefore);
}

TEST_F(SceneCamerasTest, RadialBlurKeysAreClampedAndRadiiStayOrdered)
{
    OpenRoom(true);
    Ptr<Agent> cam = AgentNamed("cam1");
    Camera* pCamera = CameraOf("cam1");
    ASSERT_NE(pCamera, nullptr);
    // The outer radius is set first because it is the upper limit that the inner radius rows below
    // run into.
    SetKey(cam, "FX Radial Blur Out Radius", 0.5f);
    EXPECT_FLOAT_EQ(pCamera->mFXRadialBlurOuterRadius, 0.5f);
    struct Row
    {
        const char* mpKey;
        float mValue;
        // A pointer to member lets one loop check a different camera field in each row.
        float Camera::*mpField;
        float mExpected;
    };
    // The rows share one camera, so their order matters. With the outer radius at 0.5, inner
    // values 0.8 and 1.7 are refused and 0 stays; 0.25 is taken. Then outer 0.1 lies below that
    // inner 0.25 and is refused, while 3.0 is clamped to 1.0. The intensities are held to 0 to 2,
    // and the scale has a lower limit of 0 but accepts 4.
    const Row rows[] = {
        {"FX Radial Blur In Radius", 0.8f, &Camera::mFXRadialBlurInnerRadius, 0.0f},
        {"FX Radial Blur In Radius", 1.7f, &Camera::mFXRadialBlurInnerRadius, 0.0f},
        {"FX Radial Blur In Radius", 0.25f, &Camera::mFXRadialBlurInnerRadius, 0.25f},
        {"FX Radial Blur Out Radius", 0.1f, &Camera::mFXRadialBlurOuterRadius, 0.5f},
        {"FX Radial Blur Out Radius", 3.0f, &Camera::mFXRadialBlurOuterRadius, 1.0f},
        {"FX Radial Blur Intensity", 5.0f, &Camera::mFXRadialBlurIntensity, 2.0f},
        {"FX Radial Blur Intensity", -1.0f, &Camera::mFXRadialBlurIntensity, 0.0f},
        {"FX Radial Blur Tint Intensity", 2.5f, &Camera::mFXRadialBlurTintIntensity, 2.0f},
        {"FX Radial Blur Scale", -3.0f, &Camera::mFXRadialBlurScale, 0.0f},
        {"FX Radial Blur Scale", 4.0f, &Camera::mFXRadialBlurScale, 4.0f},
    };
    for (const Row& row : rows)
    {
        SetKey(cam, row.mpKey, row.mValue);
        EXPECT_FLOAT_EQ(pCamera->*row.mpField, row.mExpected) << row.mpKey << " = " << row.mValue;
    }
}

TEST_F(SceneCamerasTest, CameraPushTwicePushesOnceAndFalseRemoves)
{
    OpenRoom(true);
    Ptr<Agent> cam = AgentNamed("cam1");
    Camera* pCamera = CameraOf("cam1");
    CameraLayer* pBase = mScene.GetBaseCameraLayer();
    ASSERT_NE(pBase, nullptr);
    // The base layer exists from opening, before a camera is pushed, and carries the scene's name.
    EXPECT_EQ(pBase->mName, String("room"));
    EXPECT_EQ(mScene.GetActiveCamera(), nullptr);
    SetKey(cam, "Camera Push", true);
    SetKey(cam, "Camera Push", true);
    EXPECT_EQ(pBase->GetCameraEntryCount(), 1);
    EXPECT_TRUE(pCamera->IsPushed());
    EXPECT_EQ(mScene.GetActiveCamera(), pCamera);
    // One false undoes both pushes, because a camera stands in the layer once and its pushes are
    // not counted.
    SetKey(cam, "Camera Push", false);
    EXPECT_EQ(pBase->GetCameraEntryCount(), 0);
    EXPECT_EQ(mScene.GetActiveCamera(), nullptr);
}

TEST_F(SceneCamerasTest, NonLegacyChoreLayersAreSharedByCount)
{
    OpenRoom(false);
    const String chore("Chore");
    // In this mode the layer is found by name, and the identifiers 7 and 9 do not tell layers
    // apart. The second push returns the first layer and raises its count to 2.
    CameraLayer* pFirst = mScene.PushCameraLayer(chore, 7);
    CameraLayer* pSecond = mScene.PushCameraLayer(chore, 9);
    EXPECT_EQ(pFirst, pSecond);
    EXPECT_EQ(pFirst->mCount, 2);
    // The two layers are the base layer and the one shared chore layer.
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 2);
    // Identifier 0 was never pushed, yet the pop finds the layer, again by name.
    mScene.PopCameraLayer(chore, 0);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 2) << "pushed twice, popped once: the layer stays";
    EXPECT_EQ(pFirst->mCount, 1);
    // This pop brings the count from 1 to 0 and removes the layer, so pFirst and pSecond must not
    // be read below this line.
    mScene.PopCameraLayer(chore, 0);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 1);
    mScene.PopCameraLayer(chore, 0);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 1) << "popping a missing layer does nothing";
    EXPECT_GE(GameWindow::GetRenderSkipCount(), 1) << "the next frame waits for the camera to settle";
}

TEST_F(SceneCamerasTest, LegacyChoreLayersAreOnePerIdentifier)
{
    OpenRoom(true);
    const String chore("Chore");
    // In legacy mode the identifier is part of the match: the same name with 1 and 2 makes two
    // layers, three with the base. From the pop of 1 on, pOne must not be used.
    CameraLayer* pOne = mScene.PushCameraLayer(chore, 1);
    CameraLayer* pTwo = mScene.PushCameraLayer(chore, 2);
    EXPECT_NE(pOne, pTwo);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 3);
    mScene.PopCameraLayer(chore, 1);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 2);
    // Newer layers stand at the head of the list, so with the first chore layer gone the second is
    // still in front of the base.
    EXPECT_EQ(mScene.GetCameraLayers().GetHead(), pTwo);
    // pTwo was pushed once, with identifier 2. In this mode mCount matches the identifier and not
    // the number of pushes.
    EXPECT_EQ(pTwo->mCount, 2);
}

TEST_F(SceneCamerasTest, TheNewestLayerWithACameraDecides)
{
    OpenRoom(true);
    Camera* pCam1 = CameraOf("cam1");
    Camera* pCam2 = CameraOf("cam2");
    mScene.PushCamera(pCam1);
    EXPECT_EQ(mScene.GetActiveCamera(), pCam1);
    CameraLayer* pChore = mScene.PushCameraLayer(String("Chore"), 1);
    EXPECT_EQ(mScene.GetActiveCamera(), pCam1) << "an empty newer layer does not hide the base";
    pChore->PushCamera(pCam2);
    EXPECT_EQ(mScene.GetActiveCamera(), pCam2);
    // Scene::PushCamera works on the base layer even when a newer layer exists, so cam2 in the
    // chore layer stays active.
    mScene.PushCamera(pCam1);
    EXPECT_EQ(mScene.GetActiveCamera(), pCam2) << "a camera on the base layer is not active under a newer one";
    // Removing the chore layer takes its camera out of the decision, and the base layer's cam1 is
    // found again.
    mScene.PopCameraLayer(String("Chore"), 1);
    EXPECT_EQ(mScene.GetActiveCamera(), pCam1);
}

// In legacy mode the key reads "layer:camera", and the camera goes to the layers of that name.
// Otherwise the part before the colon has no effect: "cam2" and "anything:cam2" both reach the one
// chore layer.
TEST_F(SceneCamerasTest, TheActiveCameraKeyNamesTheChoreCamera)
{
    struct Row
    {
        bool mLegacy;
        const char* mpValue;
    };
    const Row rows[] = {{true, "Chore:cam2"}, {false, "cam2"}, {false, "anything:cam2"}};
    for (const Row& row : rows)
    {
        Scene scene;
        scene.mName = "stage";
        scene.AddAgentInfo("stage", Module(eAgentModule_Scene));
        scene.AddAgentInfo("cam2", Module(eAgentModule_Camera));
        scene.Open();
        Scene::SetLegacyChoreCameraLayers(row.mLegacy);
        CameraLayer* pA = scene.PushCameraLayer(String("Chore"), 1);
        // Two legacy layers named "Chore" show that the key reaches every layer of the name and
        // not just the newest. Without legacy layers pB is pA, and its check repeats the one
        // before.
        CameraLayer* pB = row.mLegacy ? scene.PushCameraLayer(String("Chore"), 2) : pA;
        scene.SetActiveCameraFromKey(String(row.mpValue));
        Camera* pCam2 = CameraOf("cam2");
        ASSERT_NE(pCam2, nullptr);
        EXPECT_EQ(pA->GetTopCamera(), pCam2) << row.mpValue;
        EXPECT_EQ(pB->GetTopCamera(), pCam2) << row.mpValue;
        EXPECT_EQ(scene.GetActiveCamera(), pCam2) << row.mpValue;
        // The key fills chore layers and leaves the base layer empty, so the active camera above
        // can have come from the chore layer alone.
        EXPECT_EQ(scene.GetBaseCameraLayer()->GetTopCamera(), nullptr) << row.mpValue;
        scene.SetActiveCameraFromKey(String(row.mLegacy ? "Chore:nobody" : "nobody"));
        EXPECT_EQ(pA->GetTopCamera(), nullptr) << "a name without a description clears the layer";
        scene.Close();
        // The next row opens a new scene, so the mode goes back to its usual value before that.
        Scene::SetLegacyChoreCameraLayers(true);
    }
}

TEST_F(SceneCamerasTest, TheSceneKeyPicksTheCameraWhenAChoreLayerIsPushed)
{
    OpenRoom(false);
    // No chore layer exists yet when the key is set. The push below has to apply the value already
    // stored, or the new layer would stay empty.
    SetKey(AgentNamed("room"), "Active Camera", "cam2");
    CameraLayer* pChore = mScene.PushCameraLayer(String("Chore"), 0);
    EXPECT_EQ(pChore->GetTopCamera(), CameraOf("cam2"));
    EXPECT_EQ(mScene.GetActiveCamera(), CameraOf("cam2"));
}

// Pushing a "Chore" layer runs the scene agent's "Active Camera" callbacks again: the scene's own
// (bound only by the scene module) picks the camera, and every other listener of the key hears it.
TEST_F(SceneCamerasTest, AChoreLayerPushRunsTheActiveCameraKeysCallbacks)
{
    struct Row
    {
        bool mSceneModule;
        bool mPicksCam2;
    };
    // In the second row the stage agent has the selectable module in place of the scene module.
    // The counter still hears the push, but nothing binds the key to the scene, so the layer gets
    // no camera.
    const Row rows[] = {{true, true}, {false, false}};
    int32_t heard = 0;
    for (const Row& row : rows)
    {
        Scene scene;
        scene.mName = "stage";
        scene.AddAgentInfo("stage", Module(row.mSceneModule ? eAgentModule_Scene : eAgentModule_Selectable));
        scene.AddAgentInfo("cam2", Module(eAgentModule_Camera));
        scene.Open();
        Scene::SetLegacyChoreCameraLayers(false);
        Ptr<Agent> stage = AgentNamed("stage");
        ASSERT_TRUE(stage);
        SetKey(stage, "Active Camera", "cam2");
        // The count is cleared for each row, and the callback is added after the key is set, so
        // the 1 expected below comes from the layer push and not from SetKey.
        heard = 0;
        stage->GetAgentProps()->AddKeyCallback(Symbol("Active Camera"), new CountingKeyCallback(&heard));
        CameraLayer* pChore = scene.PushCameraLayer(String("Chore"), 0);
        EXPECT_EQ(heard, 1) << row.mSceneModule;
        EXPECT_EQ(pChore->GetTopCamera(), row.mPicksCam2 ? CameraOf("cam2") : nullptr) << row.mSceneModule;
        // The local reference is dropped before closing, so this test does not keep the agent
        // alive past its scene.
        stage = nullptr;
        scene.Close();
        Scene::SetLegacyChoreCameraLayers(true);
    }
}

TEST_F(SceneCamerasTest, ADeletedActiveCameraFallsBackWithoutNotice)
{
    OpenRoom(true);
    Camera* pCam1 = CameraOf("cam1");
    mScene.PushCamera(pCam1);
    CameraLayer* pChore = mScene.PushCameraLayer(String("Chore"), 1);
    pChore->PushCamera(CameraOf("cam2"));
    ASSERT_EQ(mScene.GetActiveCamera(), CameraOf("cam2"));
    Ptr<Agent> cam2 = AgentNamed("cam2");
    // Queuing alone deletes nothing; ProcessAgentDeletes carries it out. The local Ptr then refers
    // to a deleted agent, and the layer must cope with an entry whose camera is gone.
    mScene.QueueAgentDelete(cam2);
    mScene.ProcessAgentDeletes();
    EXPECT_EQ(mScene.GetActiveCamera(), pCam1);
    EXPECT_EQ(pChore->GetCameraEntryCount(), 0) << "the dead entry was dropped on the way";
}

TEST_F(SceneCamerasTest, TheSceneColourFollowsOnlyTheActiveCamera)
{
    OpenRoom(true);
    Ptr<Agent> cam1 = AgentNamed("cam1");
    Ptr<Agent> cam2 = AgentNamed("cam2");
    SetKey(cam1, "FX Color Enabled", true);
    // The filter was enabled before cam1 was active, so the push itself has to carry the camera's
    // stored settings over to the scene.
    SetKey(cam1, "Camera Push", true);
    EXPECT_TRUE(CameraOf("cam1")->IsSceneFXOwner());
    EXPECT_TRUE(mScene.mSettings.mbColorOverride);
    SetKey(cam2, "FX Color Tint", Color(0, 0, 1, 1));
    EXPECT_TRUE(CameraOf("cam2")->mFXColor == Color(0, 0, 1, 1));
    // Red is cam1's default tint. The blue given to cam2 is kept on cam2 until it becomes active.
    EXPECT_TRUE(mScene.mSettings.mColorOverrideTint == Color(1, 0, 0, 1)) << "not the active camera";
    // On taking over, cam2 hands the scene its whole colour state: the blue tint stored earlier
    // and also its disabled flag, which turns off the override cam1 had on.
    SetKey(cam2, "Camera Push", true);
    EXPECT_FALSE(CameraOf("cam1")->IsSceneFXOwner());
    EXPECT_TRUE(mScene.mSettings.mColorOverrideTint == Color(0, 0, 1, 1));
    EXPECT_FALSE(mScene.mSettings.mbColorOverride) << "cam2's filter is off";
    SetKey(cam2, "FX Color Opacity", 0.25f);
    EXPECT_FLOAT_EQ(mScene.mSettings.mColorOverrideOpacity, 0.25f);
    // The active camera's own changes reach the scene as they come.
    SetKey(cam2, "FX Color Enabled", true);
    EXPECT_TRUE(mScene.mSettings.mbColorOverride);
    SetKey(cam2, "FX Color Tint", Color(0, 1, 0, 1));
    EXPECT_TRUE(mScene.mSettings.mColorOverrideTint == Color(0, 1, 0, 1));
    SetKey(cam2, "FX Color Enabled", false);
    EXPECT_FALSE(mScene.mSettings.mbColorOverride);
}

namespace
{
// Remembers which agent the hook was last asked about, so the test can check that the scene
// resolved mListenerInterfaceAgentName to the right one.
Agent* sListenerSettingsAgent = nullptr;
// The answers are fixed whichever agent is given. Listener and origin differ, so a mix-up of the
// two would show in the test.
bool ListenerSettings(Agent* pAgent, String& listener, String& origin)
{
    sListenerSettingsAgent = pAgent;
    listener = "prop";
    origin = "cam2";
    return true;
}
bool ReverbSnapshot(Agent*, SceneSoundEventName& out)
{
    out.mEventName = Symbol("snapshot:room");
    // Kind 0 is given on purpose: the test expects 1 from GetReverbSnapshot, so the scene must set
    // the kind itself and not pass this one on.
    out.mKind = 0;
    return true;
}
} // namespace

// The sources are added from weakest to strongest: the active camera's agent, the settings agent,
// the scene member, the camera's override. Each new one must win while the weaker ones are still
// set.
TEST_F(SceneCamerasTest, AudioAnswersGoOverrideThenSceneThenSettingsThenCamera)
{
    OpenRoom(true);
    Ptr<Agent> cam1 = AgentNamed("cam1");
    EXPECT_FALSE(mScene.GetAudioListener()) << "no camera, nothing set";
    SetKey(cam1, "Camera Push", true);
    EXPECT_EQ(mScene.GetAudioListener(), cam1) << "fallback: the active camera's agent";
    EXPECT_EQ(mScene.GetAudioPlayerOrigin(), cam1);

    SceneAudioHooks hooks;
    hooks.mpGetListenerSettings = &ListenerSettings;
    hooks.mpGetReverbSnapshot = &ReverbSnapshot;
    SetSceneAudioHooks(hooks);
    // The hooks have no say until an agent is named here, and the same holds for the reverb agent
    // below.
    mScene.mListenerInterfaceAgentName = Symbol("room");
    EXPECT_EQ(mScene.GetAudioListener(), AgentNamed("prop")) << "the settings agent names the listener";
    EXPECT_EQ(mScene.GetAudioPlayerOrigin(), AgentNamed("cam2"));
    EXPECT_EQ(sListenerSettingsAgent, AgentNamed("room").Get());

    mScene.SetAudioListenerAgent(String("cam2"));
    EXPECT_EQ(mScene.GetAudioListener(), AgentNamed("cam2")) << "the scene member beats the settings agent";

    SetKey(cam1, "Audio Listener Override", "room");
    SetKey(cam1, "Audio Player Origin Override", "prop");
    EXPECT_EQ(mScene.GetAudioListener(), AgentNamed("room")) << "the camera override beats everything";
    EXPECT_EQ(mScene.GetAudioPlayerOrigin(), AgentNamed("prop"));
    // The unknown name replaces the "room" override with nothing, and the answer drops one step to
    // the scene member cam2, not all the way down to the active camera cam1.
    SetKey(cam1, "Audio Listener Override", "nobody");
    EXPECT_EQ(mScene.GetAudioListener(), AgentNamed("cam2")) << "an unknown name leaves the override empty";

    EXPECT_TRUE(mScene.GetReverbSnapshot().IsEmpty()) << "no reverb agent named";
    mScene.mReverbInterfaceAgentName = Symbol("room");
    SceneSoundEventName fromSettings = mScene.GetReverbSnapshot();
    EXPECT_EQ(fromSettings.mEventName, Symbol("snapshot:room"));
    EXPECT_EQ(fromSettings.mKind, 1);
    SetKey(cam1, "Audio Reverb Event Snapshot Override", "snapshot:camera");
    EXPECT_EQ(mScene.GetReverbSnapshot().mEventName, Symbol("snapshot:camera"));
}

TEST_F(SceneCamerasTest, AnOverrideAgentDeletedLaterReadsEmpty)
{
    OpenRoom(true);
    Ptr<Agent> cam1 = AgentNamed("cam1");
    SetKey(cam1, "Camera Push", true);
    SetKey(cam1, "Audio Listener Override", "prop");
    ASSERT_EQ(mScene.GetAudioListener(), AgentNamed("prop"));
    mScene.QueueAgentDelete(AgentNamed("prop"));
    mScene.ProcessAgentDeletes();
    // The camera must not hand out the deleted agent. With the override reading null and no other
    // source set, the listener falls back to cam1, the active camera's agent.
    EXPECT_EQ(CameraOf("cam1")->GetAudioListenerOverride(), nullptr);
    EXPECT_EQ(mScene.GetAudioListener(), cam1);
}

TEST_F(SceneCamerasTest, TheReverbOverrideKeyIsFollowedOnlyWhenPresentAtBinding)
{
    mScene.mName = "room";
    mScene.AddAgentInfo("room", Module(eAgentModule_Scene));
    Scene::AgentInfo* pWith = mScene.AddAgentInfo("with", Module(eAgentModule_Camera));
    mScene.AddAgentInfo("without", Module(eAgentModule_Camera));
    // Any property set will do here, since the test compares handles and never reads reverb
    // values.
    Handle<PropertySet> reverb = scenetest::ModuleHandle("module_light.prop");
    // The key goes into the description before Open, so the agent already has it when its camera
    // is bound. The agent "without" gets the same key and value later, and its camera does not
    // follow it.
    pWith->mAgentSceneProps.SetKeyValue(Symbol("Audio Reverb Override"), reverb, true);
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(CameraOf("with")->GetAudioReverbOverride() == reverb);
    SetKey(AgentNamed("without"), "Audio Reverb Override", reverb);
    EXPECT_TRUE(CameraOf("without")->GetAudioReverbOverride().IsEmpty()) << "the key was not there at binding";
}

TEST_F(SceneCamerasTest, CamerasAndCameraAgentNamesAreListed)
{
    mScene.mName = "room";
    mScene.AddAgentInfo("room", Module(eAgentModule_Scene));
    mScene.AddAgentInfo("cam1", Module(eAgentModule_Camera));
    mScene.AddAgentInfo("prop", Module(eAgentModule_Selectable));
    mScene.Open();
    // Added after opening, this agent has a description but no camera. It tells the two lists
    // apart: GetCameras returns live cameras, GetCameraAgentNames goes by the descriptions.
    mScene.AddAgentInfo("later", Module(eAgentModule_Camera));
    std::set<Camera*> cameras;
    mScene.GetCameras(cameras);
    EXPECT_EQ(cameras, std::set<Camera*>{CameraOf("cam1")});
    std::set<String> names;
    mScene.GetCameraAgentNames(names);
    EXPECT_EQ(names, (std::set<String>{String("cam1"), String("later")}));
}

TEST_F(SceneCamerasTest, AResizeMarksEveryBoundCameraStale)
{
    OpenRoom(true);
    GameWindow::SetResizeListener(&Camera::MarkAllProjectionsStale);
    Camera* pCamera = CameraOf("cam1");
    const float before = pCamera->GetProjectionMatrix().m[0][0];
    // The window changes without a notice, so the camera must keep its cached matrix until
    // NotifyResized reaches the listener.
    sSceneCamerasViewport.mWidth = 900.0f;
    EXPECT_FLOAT_EQ(pCamera->GetProjectionMatrix().m[0][0], before) << "cached until told";
    GameWindow::NotifyResized();
    EXPECT_TRUE(pCamera->IsProjectionDirty());
    // The width term varies inversely with the aspect ratio: going from 1600 by 900 to 900 by 900
    // multiplies it by 1600/900, about 1.78.
    EXPECT_NEAR(pCamera->GetProjectionMatrix().m[0][0], before * 1600.0f / 900.0f, 1e-4f);
}

TEST_F(SceneCamerasTest, TheCameraFollowsItsAgentsNode)
{
    OpenRoom(true);
    Ptr<Agent> cam = AgentNamed("cam1");
    Camera* pCamera = CameraOf("cam1");
    (void)pCamera->GetViewMatrix();
    // At z = -10 with no rotation the camera looks along +z: the origin is 10 units ahead of it,
    // and z = -20 is 10 units behind.
    cam->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 0, -10)));
    cam->mpNode->Invalidate();
    EXPECT_TRUE(pCamera->IsViewDirty());
    EXPECT_TRUE(pCamera->IsPointVisible(Vector3(0, 0, 0)));
    EXPECT_FALSE(pCamera->IsPointVisible(Vector3(0, 0, -20)));
    // Setting the camera's position moves the agent too, as the next check shows. The point (5, 0,
    // 8) lies straight ahead, which puts it at 0.5, the middle of the screen.
    pCamera->SetPositionAndTarget(Vector3(5, 0, 0), Vector3(5, 0, 10));
    EXPECT_NEAR(cam->GetWorldPosition().x, 5.0f, 1e-5f);
    EXPECT_TRUE(pCamera->IsPointVisible(Vector3(5, 0, 8)));
    const Vector3 screen = pCamera->GetScreenPosFromWorldPos(Vector3(5, 0, 8));
    EXPECT_NEAR(screen.x, 0.5f, 1e-5f);
}

TEST_F(SceneCamerasTest, ADestroyedPushedCameraLeavesTheStackAndReattachingMakesANewOne)
{
    OpenRoom(true);
    Ptr<Agent> cam1 = AgentNamed("cam1");
    SetKey(cam1, "Camera Push", true);
    SetKey(cam1, "Field of View", 75.0f);
    ASSERT_EQ(mScene.GetActiveCamera(), CameraOf("cam1"));
    // Reattaching destroys the camera and builds another, but the keys live on the agent. The new
    // camera therefore reads 75 degrees and "Camera Push" true, and pushes itself. Camera pointers
    // taken earlier are dead from here on.
    cam1->ReattachModules();
    PropertySet::RunDeferredCallbacks();
    Camera* pNew = CameraOf("cam1");
    ASSERT_NE(pNew, nullptr);
    // The count is unchanged, so the old camera is really gone and not just detached.
    EXPECT_EQ(Camera::GetCameraCount(), mCamerasBefore + 2);
    EXPECT_FLOAT_EQ(pNew->GetHFOV(), 75.0f) << "the new camera starts from the agent's keys";
    EXPECT_EQ(mScene.GetActiveCamera(), pNew) << "it pushes itself again";
    EXPECT_EQ(mScene.GetBaseCameraLayer()->GetCameraEntryCount(), 1) << "the old camera left the stack";
}

TEST_F(SceneCamerasTest, TheDelayedMotionBlurRequestIsSpentOnce)
{
    OpenRoom(true);
    Ptr<Agent> cam1 = AgentNamed("cam1");
    Camera* pCamera = CameraOf("cam1");
    SetKey(cam1, "FX Delay Motion Blur", true);
    ASSERT_TRUE(pCamera->mbFXDelayMotionBlur);
    // Consuming writes false back to the agent's key as well as the camera. If the key stayed
    // true, a later read of it would ask for the blur delay again.
    pCamera->ConsumeDelayMotionBlur();
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(pCamera->mbFXDelayMotionBlur);
    // Starts as true so that the false below must have been read from the key.
    bool stored = true;
    ASSERT_TRUE(cam1->GetAgentProps()->GetKeyValue(Symbol("FX Delay Motion Blur"), stored, true));
    EXPECT_FALSE(stored);
}

namespace
{
struct DirtyDrawable : RenderObjectInterface
{
    // The dirty bits start at zero, so the ones found later were set by the scene.
    DirtyDrawable() : RenderObjectInterface(nullptr, 0, 0) { mRenderDirty = 0; }
};
} // namespace

TEST_F(SceneCamerasTest, ACameraChangeMarksTheScenesDrawablesDirty)
{
    OpenRoom(true);
    DirtyDrawable drawable;
    mScene.AddRenderObject(&drawable, 0);
    // Opening the scene and adding the drawable may have raised flags; clearing them leaves the
    // camera push as the cause of what follows.
    mScene.ClearRenderDirty();
    SetKey(AgentNamed("cam1"), "Camera Push", true);
    // Mask 0xA is bits 1 and 3. Both must be set, on the drawable and on the scene, and other bits
    // are left open.
    EXPECT_EQ(drawable.mRenderDirty & 0xAu, 0xAu);
    EXPECT_EQ(mScene.mRenderDirtyFlags & 0xAu, 0xAu);
    mScene.PrepareRender();
    EXPECT_EQ(mScene.mRenderDirtyFlags, 0u);
    // The drawable is a local and the scene outlives it, so it must leave the scene's list before
    // the test returns.
    mScene.RemoveRenderObject(&drawable);
}

TEST_F(SceneCamerasTest, OpeningGivesTheSceneItsLayerAndADefaultLightGroupAndClosingTakesThem)
{
    OpenRoom(true);
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 1);
    EXPECT_NE(mScene.FindLightGroup(Symbol("default"), false), nullptr);
    mScene.Close();
    EXPECT_EQ(mScene.GetCameraLayers().GetCount(), 0);
    EXPECT_EQ(mScene.GetLightGroups().GetCount(), 0);
    EXPECT_TRUE(mScene.mbShadowLayersDirty);
    mScene.PushCamera(nullptr);
    mScene.SetCamera(nullptr);
    EXPECT_EQ(mScene.GetActiveCamera(), nullptr) << "a closed scene has no stack to work on";
}

TEST_F(SceneCamerasTest, TheReverbDefinitionIsTheCamerasOnlyWhenLoaded)
{
    mScene.mName = "room";
    mScene.AddAgentInfo("room", Module(eAgentModule_Scene));
    Scene::AgentInfo* pCam = mScene.AddAgentInfo("cam", Module(eAgentModule_Camera));
    Handle<PropertySet> loaded = scenetest::ModuleHandle("module_text.prop");
    // The two overrides differ in whether their resource loads, so the test first makes sure that
    // this one does.
    ASSERT_NE(loaded.GetObject(), nullptr);
    Handle<PropertySet> missing = scenetest::ModuleHandle("no_such_reverb.prop");
    // The key must exist before Open even with a handle that does not load. Otherwise the camera
    // would not follow the key, and the change to the loaded set further down would be missed.
    pCam->mAgentSceneProps.SetKeyValue(Symbol("Audio Reverb Override"), missing, true);
    pCam->mAgentSceneProps.SetKeyValue(Symbol("Camera Push"), true, true);
    mScene.Open();
    PropertySet::RunDeferredCallbacks();
    Handle<PropertySet> sceneReverb = scenetest::ModuleHandle("module_rollover.prop");
    // The scene's own definition is the fallback, and it differs from both overrides so that the
    // answer shows its source.
    mScene.mhReverbDefinition = sceneReverb;
    ASSERT_EQ(mScene.GetActiveCamera(), CameraOf("cam"));
    EXPECT_TRUE(mScene.GetReverbDefinition() == sceneReverb) << "an override that does not load is passed over";
    SetKey(AgentNamed("cam"), "Audio Reverb Override", loaded);
    EXPECT_TRUE(mScene.GetReverbDefinition() == loaded);
    EXPECT_TRUE(mScene.GetSnapshotSuite().IsEmpty());
}
