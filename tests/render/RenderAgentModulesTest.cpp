// The viewport and after-effect modules: defaults, attach rules, key callbacks and the
// viewport's camera lookup.
#include <memory>

#include "render/objects/RenderAgentModules.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/RenderKeys.h"
#include "core/LinearHeap.h"
#include "render/device/RenderFrameUpdateList.h"
#include "scene/Camera.h"
#include "scene/SceneCameras.h"
#include "scene/SceneTestUtil.h"

// Every test starts from an open scene with two cameras, one viewport agent, one after-effect
// agent and "plain", an agent with neither rendering module that serves as the negative case.
class RenderAgentModulesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("cam_default", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("cam_other", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("vp", GetAgentModuleHandle(eAgentModule_Viewport));
        mScene.AddAgentInfo("fx", GetAgentModuleHandle(eAgentModule_AfterEffect));
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.Open();
        // Delivers the key callbacks queued while the scene opened, so that a test then sees the
        // effect of its own changes.
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        mScene.Close();
        // The scene must go while the base fixture still stands, so it is destroyed here and not
        // with the members. mScene refers to nothing from this line on.
        mpOwnedScene.reset();
        SceneFixture::TearDown();
    }

    Ptr<Agent> AgentNamed(const char* name) { return Agent::FindAgent(Symbol(name)); }
    // Null stands for two cases, no agent of that name and an agent without a viewport object, so
    // a test that needs the viewport asserts on it first.
    RenderObject_Viewport* ViewportOf(const char* name)
    {
        Ptr<Agent> agent = AgentNamed(name);
        return agent ? agent->mpNode->GetObjData<RenderObject_Viewport>(Symbol()) : nullptr;
    }
    // Walks the node's linked list of objects and compares description pointers, so it counts
    // exact type matches. The agent must exist.
    int32_t CountObjects(const char* name, MetaClassDescription* type)
    {
        int32_t n = 0;
        for (ObjOwner::ObjData* d = AgentNamed(name)->mpNode->GetFirstObjData(); d; d = d->mpNext)
            n += d->mpType == type ? 1 : 0;
        return n;
    }

    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    // Bound to the scene above, so it must stay declared after its owner: members are initialised
    // in declaration order.
    Scene& mScene = *mpOwnedScene;
};

TEST_F(RenderAgentModulesTest, AFreshViewportTakesTheModuleDefaults)
{
    RenderObject_Viewport* viewport = ViewportOf("vp");
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->mViewportOrigin, Vector2(0.0f, 0.0f));
    EXPECT_EQ(viewport->mViewportSize, Vector2(0.2f, 0.2f));
    EXPECT_EQ(viewport->mCameraName, Symbol("cam_default"));
    EXPECT_TRUE(viewport->mbViewportRelative);
    EXPECT_EQ(ViewportOf("plain"), nullptr);
    EXPECT_EQ(mScene.GetViewports().GetCount(), 1);
    EXPECT_EQ(GetMetaClassDescription<RenderObject_Viewport>()->New(), nullptr) << "reflection makes none";
}

TEST_F(RenderAgentModulesTest, TheViewportAttachTwiceGivesOneObjectTheAfterEffectAttachTwo)
{
    // Opening the scene has already attached one viewport to "vp"; this second attach must find it
    // and add nothing.
    RenderAgentModules::AttachViewport(AgentNamed("vp"), GetAgentModuleHandle(eAgentModule_Viewport));
    EXPECT_EQ(CountObjects("vp", GetMetaClassDescription<RenderObject_Viewport>()), 1);
    // The effect list is shared by all effects, so the test compares it with its earlier count and
    // not with a fixed number.
    const int32_t before = AfterEffect::GetAll().GetCount();
    RenderAgentModules::AttachAfterEffect(AgentNamed("fx"), GetAgentModuleHandle(eAgentModule_AfterEffect));
    EXPECT_EQ(CountObjects("fx", GetMetaClassDescription<AfterEffect>()), 2);
    EXPECT_EQ(AfterEffect::GetAll().GetCount(), before + 1);
    // Passing the module's handle is not enough: "plain" does not carry the after-effect module
    // itself, so it gets no object.
    RenderAgentModules::AttachAfterEffect(AgentNamed("plain"), GetAgentModuleHandle(eAgentModule_AfterEffect));
    EXPECT_EQ(CountObjects("plain", GetMetaClassDescription<AfterEffect>()), 0);
}

TEST_F(RenderAgentModulesTest, SelectableFollowsTheAgentsKeyAndAKeyOfAnotherTypeIsIgnored)
{
    AfterEffect* effect = AgentNamed("fx")->mpNode->GetObjData<AfterEffect>(Symbol());
    ASSERT_NE(effect, nullptr);
    EXPECT_FALSE(effect->mSelectable);
    PropertySet* props = AgentNamed("fx")->GetAgentProps();
    props->SetKeyValue(Symbol("Selectable"), true, true);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(effect->mSelectable);
    // A float 0 would read as false if it were taken for a bool, so the flag staying true shows
    // that the type was checked.
    props->SetKeyValue(Symbol("Selectable"), 0.0f, true);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(effect->mSelectable);
}

TEST_F(RenderAgentModulesTest, TheSameCameraNameKeepsTheCachedCameraAnotherNameMovesTheView)
{
    RenderObject_Viewport* viewport = ViewportOf("vp");
    ASSERT_NE(viewport, nullptr);
    Camera* first = viewport->FindCamera();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, GetAgentCamera(AgentNamed("cam_default").Get()));
    viewport->SetCameraName(Symbol("cam_default"));
    EXPECT_EQ(viewport->mCamera.Get(), first) << "kept";
    PropertySet* props = AgentNamed("vp")->GetAgentProps();
    props->SetKeyValue(Symbol("Viewport Camera"), Symbol("cam_other"), true);
    PropertySet::RunDeferredCallbacks();
    // Reads the cached handle directly, because FindCamera would look up the new name and fill the
    // cache again.
    EXPECT_EQ(viewport->mCamera.Get(), nullptr) << "dropped";
    EXPECT_EQ(viewport->FindCamera(), GetAgentCamera(AgentNamed("cam_other").Get()));
    props->SetKeyValue(Symbol("Viewport Camera"), Symbol("nobody"), true);
    PropertySet::RunDeferredCallbacks();
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    // The heap and the update list are declared first and so outlive the frame that uses them.
    RenderFrame frame(&heap, 1, &updates);
    EXPECT_EQ(viewport->CreateView(frame.AddBareScene()), nullptr) << "no camera of that name";
    frame.Release();
}
