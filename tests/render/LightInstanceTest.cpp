// Light instances and light groups: the light module's keys, group membership, change
// notices, positions, the final colour, and what a group tells its instances and the scene.
#include <cmath>
#include <memory>

#include "render/device/RenderDevice.h"
#include "render/frame/LightInstance.h"
#include "render/objects/LightProbe.h"
#include "render/objects/RenderAgentModules.h"
#include "scene/LightGroupInstance.h"
#include "scene/SceneLights.h"
#include "scene/SceneTestUtil.h"

// Opens a small scene whose agents carry different modules and checks how the light module turns
// an agent's keys into the state of its light. A test normally writes a key with SetKey, which
// also runs the deferred callbacks, then reads the fields of the light, its groups, or an instance
// bound to a group. LightOf finds the light through the agent's node, so agents, nodes and scene
// must all be up before a test body runs. The last tests apply the same pattern to light probes
// and to the scene's light environment.
class LightInstanceTest : public SceneFixture
{
protected:
    // The order matters: modules are installed and registered before their handles are looked up,
    // and the agents are described before Open.
    void SetUp() override
    {
        SceneFixture::SetUp();
        RenderAgentModules::Install();
        // A fatal failure leaves SetUp at once; GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("lamp", GetAgentModuleHandle(eAgentModule_Light));
        mScene.AddAgentInfo("sun", GetAgentModuleHandle(eAgentModule_Light));
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.AddAgentInfo("probe", GetAgentModuleHandle(eAgentModule_LightProbe));
        mScene.Open();
        // Whatever was queued while the scene opened runs here, so a test does not take it for the
        // effect of its own first SetKey.
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // The scene is closed and destroyed while the base fixture is still up. Left to the
        // member's destructor, it would go only after SceneFixture::TearDown. mScene refers to
        // nothing once the pointer is reset.
        mScene.Close();
        mpOwnedScene.reset();
        SceneFixture::TearDown();
    }

    // Gives null both when no agent has that name and when its node carries no light, as with
    // "plain".
    LightInstance* LightOf(const char* name)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(name));
        return agent ? agent->mpNode->GetObjData<LightInstance>(Symbol()) : nullptr;
    }
    // The agent must exist, since the result of FindAgent is used unchecked. T decides the type
    // stored under the key, so callers spell out casts such as int32_t(4) where the type matters.
    // Running the callbacks here makes the effect visible as soon as the call returns.
    template <class T>
    void SetKey(const char* agent, const char* key, const T& value)
    {
        Agent::FindAgent(Symbol(agent))->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }
    static ::Set<Symbol> Names(std::initializer_list<const char*> names)
    {
        ::Set<Symbol> out;
        for (const char* n : names)
            out.insert(Symbol(n));
        return out;
    }

    // Must stay declared before mScene: members are initialised in declaration order, and the
    // reference is bound by dereferencing this pointer.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};

TEST_F(LightInstanceTest, AnAgentOfTheModuleGetsALightInTheSceneAndTheDefaultGroup)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(LightOf("plain"), nullptr);
    // "lamp" and "sun" only; the scene, selectable and probe agents add no light.
    EXPECT_EQ(mScene.GetLightInstances().size(), 2u);
    EXPECT_EQ(lamp->mLightType.mLightType, LightType::ePointLight);
    EXPECT_EQ(lamp->mMaxDistance, 2.0f);
    EXPECT_EQ(lamp->mSpotAlphaMode.mVal, 1);
    LightGroup* group = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->ContainsLight(lamp));
    EXPECT_EQ(lamp->GetAgentName(), Symbol("lamp"));
    // White at intensity 1 keeps its red, green and blue, but the final alpha is 0 although the
    // light's own colour has alpha 1.
    EXPECT_EQ(lamp->mFinalColor, Color(1.0f, 1.0f, 1.0f, 0.0f));
}

TEST_F(LightInstanceTest, ClampedKeysStoreTheirLimits)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    struct Row
    {
        int32_t mCascades;
        int32_t mStored;
    };
    // The count is held to 1 through 10: 0 and -3 are raised to 1, 4 passes unchanged and 25 is
    // cut to 10.
    for (const Row& row : {Row{0, 1}, Row{-3, 1}, Row{4, 4}, Row{25, 10}})
    {
        SetKey("lamp", "Light Shadow Cascades", row.mCascades);
        EXPECT_EQ(lamp->mShadowCascades, row.mStored) << row.mCascades;
    }
    // The lower limit stops just short of -1, so one plus the stored wrap stays above zero, at
    // about 1e-6.
    SetKey("lamp", "Light Wrap Around", -5.0f);
    EXPECT_FLOAT_EQ(lamp->mWrapAround, -0.999999f);
    SetKey("lamp", "Light Wrap Around", 0.5f);
    EXPECT_EQ(lamp->mWrapAround, 0.5f);
}

// A key overridden with a value of another type reaches no setter: its bytes are not the field's.
TEST_F(LightInstanceTest, AKeyOfAnotherTypeLeavesItsFieldAsItWas)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    SetKey("lamp", "Light Intensity", String("3"));
    EXPECT_EQ(lamp->mIntensity, 1.0f);
    SetKey("lamp", "Light Color", 0.25f);
    EXPECT_EQ(lamp->mColor, Color(1.0f, 1.0f, 1.0f, 1.0f));
    SetKey("lamp", "Light Groups", 2.0f);
    EXPECT_EQ(lamp->mGroups, Names({"default"}));
    SetKey("lamp", "Light Spot Texture Scale", int32_t(4));
    EXPECT_EQ(lamp->mSpotTextureScale, Vector2(1.0f, 1.0f));
    // 3.0f would be a valid cascade count if it were converted, but a float is not an int32_t, so
    // the default of 1 stays.
    SetKey("lamp", "Light Shadow Cascades", 3.0f);
    EXPECT_EQ(lamp->mShadowCascades, 1);
    // Neither the intensity nor the colour got through, so the evaluated colour is still the one
    // from SetUp.
    EXPECT_EQ(lamp->mFinalColor, Color(1.0f, 1.0f, 1.0f, 0.0f));
}

TEST_F(LightInstanceTest, OnlyARealChangeTellsTheGroupsInstances)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    LightGroupInstance instance;
    instance.SetLightGroup(mScene.FindLightGroup(Symbol("default"), false));
    // Cleared by hand after binding, so that a later true can only come from a key change.
    instance.mbNeedsUpdate = false;
    // The intensity is 1 already, so the write reaches the light but changes nothing.
    SetKey("lamp", "Light Intensity", 1.0f);
    EXPECT_FALSE(instance.mbNeedsUpdate) << "same value";
    SetKey("lamp", "Light Intensity", 3.0f);
    EXPECT_TRUE(instance.mbNeedsUpdate);
    EXPECT_FLOAT_EQ(lamp->mFinalColor.r, 3.0f);
    // A stored key changes no evaluation.
    instance.mbNeedsUpdate = false;
    SetKey("lamp", "Light Shadow Bias", 0.7f);
    EXPECT_FALSE(instance.mbNeedsUpdate);
    EXPECT_EQ(lamp->mShadowBias, 0.7f);
    // Unbinds the local instance while its group still exists. The group reaches its bound
    // instances to set their flag and outlives this stack object.
    instance.SetLightGroup(nullptr);
}

TEST_F(LightInstanceTest, ChangingTheGroupsLeavesTheOldAndCreatesTheNew)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    // With false as the second argument the lookup does not create a missing group, so the groups
    // found below were made by the key.
    ASSERT_EQ(mScene.FindLightGroup(Symbol("a"), false), nullptr);
    // The new set replaces the old one whole: "default" is not in it, so the lamp leaves that
    // group.
    SetKey("lamp", "Light Groups", Names({"a", "b"}));
    EXPECT_FALSE(mScene.FindLightGroup(Symbol("default"), false)->ContainsLight(lamp));
    ASSERT_NE(mScene.FindLightGroup(Symbol("a"), false), nullptr);
    EXPECT_TRUE(mScene.FindLightGroup(Symbol("a"), false)->ContainsLight(lamp));
    EXPECT_TRUE(mScene.FindLightGroup(Symbol("b"), false)->ContainsLight(lamp));
    // Membership belongs to each light, so the sun stays where it was.
    EXPECT_TRUE(mScene.FindLightGroup(Symbol("default"), false)->ContainsLight(LightOf("sun")));
}

TEST_F(LightInstanceTest, ADirectionalLightSitsAThousandUnitsBehindItsNode)
{
    Ptr<Agent> sun = Agent::FindAgent(Symbol("sun"));
    LightInstance* light = LightOf("sun");
    ASSERT_NE(light, nullptr);
    // A quarter turn about y: forward (0, 0, 1) becomes (1, 0, 0).
    const float h = std::sqrt(0.5f);
    sun->mpNode->SetLocalTransform(Transform(Quaternion(0.0f, h, 0.0f, h), Vector3(1.0f, 2.0f, 3.0f)));
    sun->mpNode->Invalidate();
    // A moved node only marks the light; the cached position is worked out again by the next read.
    EXPECT_TRUE(light->mbNodeChanged);
    const Vector3 point = light->GetWorldPosition();
    EXPECT_FALSE(light->mbNodeChanged) << "the read refreshed the cache";
    EXPECT_NEAR(point.x, 1.0f, 1e-4f);
    EXPECT_NEAR(point.z, 3.0f, 1e-4f);
    // From here the position is the node's minus 1000 times forward. With forward at (1, 0, 0)
    // that is (-999, 2, 3).
    SetKey("sun", "Light Type", LightType(LightType::eDirectional));
    const Vector3 forward = light->GetWorldDirection();
    const Vector3 p = light->GetWorldPosition();
    // The tolerance is wider than for the point light because any error in the direction is
    // multiplied by 1000.
    EXPECT_NEAR(p.x, 1.0f - 1000.0f * forward.x, 1e-2f);
    EXPECT_NEAR(p.y, 2.0f - 1000.0f * forward.y, 1e-2f);
    EXPECT_NEAR(p.z, 3.0f - 1000.0f * forward.z, 1e-2f);
    // For a unit vector with no y part this sum is 1 only along the x or z axis. It pins neither
    // the sign nor which of the two.
    EXPECT_NEAR(std::fabs(forward.x) + std::fabs(forward.z), 1.0f, 1e-4f);
    EXPECT_NEAR(forward.y, 0.0f, 1e-5f);
}

TEST_F(LightInstanceTest, GammaCorrectionLinearisesTheColourBeforeTheIntensity)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    SetKey("lamp", "Light Color", Color(0.5f, 0.5f, 0.5f, 1.0f));
    SetKey("lamp", "Light Intensity", 2.0f);
    // Plain product, 0.5 * 2 = 1. It holds only if gamma correction is off when the test starts.
    EXPECT_FLOAT_EQ(lamp->mFinalColor.g, 1.0f);
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    // The preferences outlive this test, so the earlier setting is kept and put back at the end.
    const bool was = prefs.mbGammaCorrect;
    prefs.SetGammaCorrect(true);
    // 0.5 to the power 2.2 is about 0.218, doubled to about 0.435. Applying the intensity first
    // would give 1 to the power 2.2, which is 1, so the value tells the two orders apart.
    EXPECT_NEAR(lamp->mFinalColor.g, 2.0f * std::pow(0.5f, 2.2f), 1e-5f) << "the preference re-evaluates every light";
    prefs.SetGammaCorrect(false);
    EXPECT_FLOAT_EQ(lamp->mFinalColor.g, 1.0f);
    prefs.SetGammaCorrect(was);
}

TEST_F(LightInstanceTest, TheTextFormsOfLightTypes)
{
    struct Row
    {
        const char* mText;
        bool mAccepted;
        int32_t mValue;
    };
    // Accepted rows come in lower, upper and mixed case. A shortened name such as "Point shadows"
    // is refused, as is empty text, and both rows expect 7.
    const Row rows[] = {
        {"point casting shadows", true, 4}, {"Point shadows", false, 7}, {"DIRECTIONAL SCENE SHADOWS", true, 9},
        {"Directional casting shadows", true, 3}, {"gobo color", true, 6}, {"", false, 7},
    };
    for (const Row& row : rows)
    {
        // A fresh type for each row, so one row's result cannot pass for the next one's.
        LightType type(LightType::ePointLightSimple);
        EXPECT_EQ(type.FromString(row.mText), row.mAccepted) << row.mText;
        EXPECT_EQ(type.mLightType, row.mValue) << row.mText;
    }
}

TEST_F(LightInstanceTest, AGroupNeedsReceiversOnlyWhileItsShadowLightIsOn)
{
    LightInstance* lamp = LightOf("lamp");
    ASSERT_NE(lamp, nullptr);
    // The key creates the group, and the lamp is its only light, so the answers below depend on
    // this light alone.
    SetKey("lamp", "Light Groups", Names({"shadowed"}));
    SetKey("lamp", "Light Type", LightType(LightType::ePointShadows));
    SetKey("lamp", "Light Turned On", false);
    LightGroup* group = mScene.FindLightGroup(Symbol("shadowed"), false);
    ASSERT_NE(group, nullptr);
    // Just a distinct non-null address with no mesh behind it. It works only as long as the group
    // stores and compares the pointer without following it.
    auto* mesh = reinterpret_cast<RenderObject_Mesh*>(uintptr_t(64));
    group->AddObject(LightGroup::eObject_ShadowReceive, mesh);
    EXPECT_FALSE(group->NeedsShadowReceivers()) << "its only shadow light is off";
    EXPECT_FALSE(group->HasShadowCasters());
    SetKey("lamp", "Light Turned On", true);
    // Both conditions are now met: a shadow light that is on and one receiver. Dropping either one
    // turns the answer back to false.
    EXPECT_TRUE(group->NeedsShadowReceivers());
    // A ePointShadows light does not count as a point light here; the change to ePointLight below
    // makes it one.
    EXPECT_FALSE(group->HasPointLights());
    EXPECT_EQ(group->RemoveObject(LightGroup::eObject_ShadowReceive, mesh), 1);
    EXPECT_FALSE(group->NeedsShadowReceivers()) << "a shadow light but nothing receives";
    SetKey("lamp", "Light Type", LightType(LightType::ePointLight));
    EXPECT_TRUE(group->HasPointLights());
}

TEST_F(LightInstanceTest, ALightAddedTwiceIsRemovedTwice)
{
    LightInstance* lamp = LightOf("lamp");
    LightGroup* group = mScene.CreateLightGroup(Symbol("twice"));
    group->AddLight(lamp);
    group->AddLight(lamp);
    // The list does not filter duplicates: each AddLight appends an entry.
    EXPECT_EQ(group->mLights.size(), 2u);
    // Cleared first, so the true seen below comes from the removal and not from the two additions.
    mScene.mbShadowLayersDirty = false;
    // One call takes out both entries, so the second call finds nothing and returns false.
    EXPECT_TRUE(group->RemoveLight(lamp));
    EXPECT_TRUE(group->mLights.empty());
    EXPECT_TRUE(mScene.mbShadowLayersDirty);
    EXPECT_FALSE(group->RemoveLight(lamp));
}

TEST_F(LightInstanceTest, ADestroyedGroupLeavesItsInstancesUnboundAndNeedingEvaluation)
{
    LightGroup* group = mScene.CreateLightGroup(Symbol("gone"));
    LightGroupInstance a, b;
    a.SetLightGroup(group);
    b.SetLightGroup(group);
    // Binding may have raised the flags, so they are lowered to show that the group's end raises
    // them.
    a.mbNeedsUpdate = b.mbNeedsUpdate = false;
    // Filled in by hand so that the null found afterwards shows the slot was really cleared.
    a.mLights[0].mpLight = LightOf("lamp");
    mScene.RemoveLightGroup(Symbol("gone"));
    for (LightGroupInstance* p : {&a, &b})
    {
        EXPECT_EQ(p->mpLightGroup, nullptr);
        EXPECT_TRUE(p->mbNeedsUpdate);
        EXPECT_EQ(p->mLights[0].mpLight, nullptr);
    }
}

TEST_F(LightInstanceTest, AGoneLightLeavesTheSceneAndItsGroups)
{
    Ptr<Agent> lamp = Agent::FindAgent(Symbol("lamp"));
    LightInstance* light = LightOf("lamp");
    SetKey("lamp", "Light Groups", Names({"a", "b"}));
    // Taken off the node before the delete, so the node is not left holding a pointer to a dead
    // object.
    ASSERT_TRUE(lamp->mpNode->RemoveObjData(light));
    delete light;
    // Only the sun is left: deleting the light took it off the scene's list.
    EXPECT_EQ(mScene.GetLightInstances().size(), 1u);
    EXPECT_FALSE(mScene.FindLightGroup(Symbol("a"), false)->ContainsLight(light));
    EXPECT_FALSE(mScene.FindLightGroup(Symbol("b"), false)->ContainsLight(light));
    // The agent's keys no longer reach it.
    SetKey("lamp", "Light Intensity", 4.0f);
}

TEST_F(LightInstanceTest, AProbeAgentListsItsModuleWithTheSceneAndFollowsItsKeys)
{
    Ptr<Agent> agent = Agent::FindAgent(Symbol("probe"));
    LightProbe* probe = agent->mpNode->GetObjData<LightProbe>(Symbol());
    ASSERT_NE(probe, nullptr);
    // The lookup goes by type, so a node that carries a light still yields no probe.
    EXPECT_EQ(Agent::FindAgent(Symbol("lamp"))->mpNode->GetObjData<LightProbe>(Symbol()), nullptr);
    ASSERT_TRUE(mScene.HasLightProbeList());
    EXPECT_EQ(mScene.GetLightProbeList()->GetCount(), 1);
    EXPECT_EQ(probe->mExtentsMin, Vector3(-1, -1, -1));
    EXPECT_EQ(probe->mExtentsMax, Vector3(1, 1, 1));
    EXPECT_FALSE(probe->mbEnableProbes);
    SetKey("probe", "LightProbe - Extents Max", Vector3(2, 3, 4));
    SetKey("probe", "LightProbe - Enable Probes", true);
    EXPECT_EQ(probe->mExtentsMax, Vector3(2, 3, 4));
    EXPECT_TRUE(probe->mbEnableProbes);
    ASSERT_TRUE(agent->mpNode->RemoveObjData(probe));
    delete probe;
    // The list itself stays with the scene and only its count drops.
    EXPECT_EQ(mScene.GetLightProbeList()->GetCount(), 0);
    SetKey("probe", "LightProbe - Enable Probes", false); // reaches nothing
}

TEST_F(LightInstanceTest, TheScenesLightEnvironmentIsMadeByItsKeysAndGoesWithTheScene)
{
    // Opening the scene does not make the environment; EnsureLightEnvironment does.
    EXPECT_FALSE(SceneLightEnvironment::Exists(&mScene));
    mScene.EnsureLightEnvironment();
    EXPECT_TRUE(SceneLightEnvironment::Exists(&mScene));
    ProbeSample sample;
    Color probe[9];
    float intensity = 0.0f, saturation = 0.0f;
    Color tint;
    EXPECT_FALSE(SceneLightEnvironment::SampleProbes(mScene, Vector3(0, 0, 0), sample, probe, intensity, saturation, tint))
        << "no probe data";
    // TearDown closes the scene a second time, so Close has to accept a scene that is closed
    // already.
    mScene.Close();
    EXPECT_FALSE(SceneLightEnvironment::Exists(&mScene));
}

// Where each type of light sits: the three directional types 1000 units behind their forward
// axis, "Lightmap Specular" and the others at their node, a type past the last at the origin.
TEST_F(LightInstanceTest, EachLightTypeSitsWhereItsKindSays)
{
    Ptr<Agent> sun = Agent::FindAgent(Symbol("sun"));
    LightInstance* light = LightOf("sun");
    ASSERT_NE(light, nullptr);
    // With no rotation forward is (0, 0, 1), so only z moves for the directional types: 3 - 1000 =
    // -997.
    sun->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(1.0f, 2.0f, 3.0f)));
    sun->mpNode->Invalidate();
    struct Row
    {
        int32_t type;
        Vector3 at;
    };
    const Row rows[] = {{LightType::eDirectional, Vector3(1.0f, 2.0f, -997.0f)},
                        {LightType::eDirectionalShadows, Vector3(1.0f, 2.0f, -997.0f)},
                        {LightType::eDirectionalSceneShadows, Vector3(1.0f, 2.0f, -997.0f)},
                        {LightType::ePointLight, Vector3(1.0f, 2.0f, 3.0f)},
                        {LightType::ePointShadows, Vector3(1.0f, 2.0f, 3.0f)},
                        {LightType::eLightmapSpecular, Vector3(1.0f, 2.0f, 3.0f)},
                        {11, Vector3(0.0f, 0.0f, 0.0f)}};
    for (const Row& row : rows)
    {
        SetKey("sun", "Light Type", LightType(row.type));
        // The type is stored as given, even 11, so the origin in the last row comes from the
        // position code and not from a clamped type.
        ASSERT_EQ(light->mLightType.mLightType, row.type);
        const Vector3 p = light->GetWorldPosition();
        EXPECT_NEAR(p.x, row.at.x, 1e-3f) << row.type;
        EXPECT_NEAR(p.y, row.at.y, 1e-3f) << row.type;
        EXPECT_NEAR(p.z, row.at.z, 1e-3f) << row.type;
    }
}
