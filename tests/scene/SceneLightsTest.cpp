// A scene's light groups, shadow-layer masks and render-object bookkeeping.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "meta/Meta.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/LightGroupInstance.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"
#include "scene/RenderObjectInterface.h"

namespace
{
// Light instances belong to the render code: the scene only keeps their addresses.
LightInstance* SceneLightsLight(intptr_t id)
{
    // Makes a distinct address from a small number: id 1 gives 16, id 2 gives 32. It serves only
    // as an identity and must not be dereferenced; ids start at 1 because 0 would give null.
    return reinterpret_cast<LightInstance*>(id * 16);
}

// The group names each light reports, filled by the tests that install GroupNames. A light without
// an entry reports none, since the lookup below creates an empty list for it.
std::map<LightInstance*, std::vector<Symbol>> sGroupsOfLight;
void GroupNames(LightInstance* pLight, std::vector<Symbol>& out)
{
    out = sGroupsOfLight[pLight];
}

// The render code answers a light's type and turned-on state; lights listed here are turned-on
// "Directional shadows" lights, any other is a turned-on point light.
std::set<LightInstance*> sShadowLights;
// The set is consulted at each call, so a test may add lights after the hook is installed. Each
// light is reported as turned on.
bool LightState(LightInstance* pLight, int32_t& type, bool& turnedOn)
{
    type = sShadowLights.count(pLight) ? 3 : 1;
    turnedOn = true;
    return true;
}

// Installs the light-state answer for one test.
struct LightStateHooks
{
    // Changes one entry in a copy of the current hooks, so hooks installed earlier stay. A test
    // that needs more hooks copies the table after this object is made, to keep the light answer.
    explicit LightStateHooks(std::initializer_list<intptr_t> shadowLights)
    {
        for (intptr_t id : shadowLights)
            sShadowLights.insert(reinterpret_cast<LightInstance*>(id * 16));
        SceneRenderHooks hooks = GetSceneRenderHooks();
        hooks.mpGetLightState = &LightState;
        SetSceneRenderHooks(hooks);
    }
    ~LightStateHooks()
    {
        // Installs an empty table, which also drops any hook the test added itself. Where this
        // object is declared before the scene, it is destroyed after it.
        SetSceneRenderHooks(SceneRenderHooks());
        sShadowLights.clear();
    }
};

std::map<RenderObject_Mesh*, Sphere> sMeshSpheres;
// Returns false and leaves the output alone for a mesh that has no sphere listed.
bool MeshSphere(RenderObject_Mesh* pMesh, Sphere& out)
{
    auto it = sMeshSpheres.find(pMesh);
    if (it == sMeshSpheres.end())
        return false;
    out = it->second;
    return true;
}

RenderObject_Mesh* Mesh(intptr_t id)
{
    // Same scheme as for the lights: an address used only as an identity.
    return reinterpret_cast<RenderObject_Mesh*>(id * 16);
}

struct SceneLightsDrawable : RenderObjectInterface
{
    // Carries a number, so a test can write the expected list order as plain integers.
    explicit SceneLightsDrawable(int id) : RenderObjectInterface(nullptr, 0, 0), mId(id) { mRenderDirty = 0; }
    int mId;
};

// Walks from head to tail. The downcast is valid only when each object on the scene's list is a
// SceneLightsDrawable, which holds for the test that uses it.
std::vector<int> SceneLightsOrder(const Scene& scene)
{
    std::vector<int> ids;
    for (RenderObjectInterface* p = scene.GetRenderObjects().GetHead(); p; p = p->mpNext)
        ids.push_back(static_cast<SceneLightsDrawable*>(p)->mId);
    return ids;
}
} // namespace

TEST(SceneLightsTest, ShadowMaskBitsFollowTheLayerCount)
{
    struct Row
    {
        int32_t mLayers;
        int32_t mBits;
    };
    // The rows fit a mask of six bits. With b one-hot bits, the other 6 - b bits hold a counter
    // from 1, so b + 2^(6-b) - 1 layers fit, and the largest b that is enough is chosen. Seven
    // layers need b = 4, as 4 + 3 = 7 while 5 + 1 = 6 is too few; ten give 3 + 7 with b = 3;
    // twenty need b = 1, since 2 + 15 is only 17. At 62 and 63 the whole mask is a counter, and
    // 200 gives 0 as well.
    const Row rows[] = {{0, 6}, {1, 6}, {6, 6}, {7, 4}, {10, 3}, {20, 1}, {62, 0}, {63, 0}, {200, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(ComputeShadowLayerBits(row.mLayers), row.mBits) << row.mLayers << " layers";
}

TEST(SceneLightsTest, SevenLayersGiveFourOneHotMasksThenACounter)
{
    LightStateHooks lights{1, 2, 3, 4, 5, 6, 7};
    Scene scene;
    // Each group gets a shadow light of its own, so no two groups have the same casters and seven
    // separate layers result.
    for (int i = 0; i < 7; ++i)
        scene.CreateLightGroup(Symbol(("g" + std::to_string(i)).c_str()))->AddLight(SceneLightsLight(i + 1));
    // The render code tells the scene when its lights change.
    scene.MarkLightsChanged();
    EXPECT_TRUE(scene.UpdateShadowLayers());
    EXPECT_EQ(scene.mShadowLayers.GetSize(), 7);
    EXPECT_EQ(scene.mShadowLayerBits, 4);
    std::vector<uint32_t> masks(7, 0);
    // Sorts the masks by layer index, because the list of groups need not be in the order they
    // were made. A layer that no group used would leave its 0 behind and fail the comparison.
    for (LightGroup* p = scene.GetLightGroups().GetHead(); p; p = p->mpNext)
        masks[size_t(p->mShadowLayerIndex)] = p->mShadowMask;
    // Layers 0 to 3 take one bit each. The remaining three count 1, 2, 3 in the two bits above,
    // which gives 0x10, 0x20 and 0x30.
    EXPECT_EQ(masks, (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x30}));
}

TEST(SceneLightsTest, SixtyThreeLayersCountFromOne)
{
    // Installs the hook with an empty set and fills it in the loop; the destructor empties the set
    // again.
    LightStateHooks lights{};
    for (intptr_t i = 1; i <= 63; ++i)
        sShadowLights.insert(SceneLightsLight(i));
    Scene scene;
    for (int i = 0; i < 63; ++i)
        scene.CreateLightGroup(Symbol(("g" + std::to_string(i)).c_str()))->AddLight(SceneLightsLight(i + 1));
    // Rebuilds directly, without the dirty mark that UpdateShadowLayers goes by.
    scene.RebuildShadowLayers();
    EXPECT_EQ(scene.mShadowLayerBits, 0);
    // With no one-hot bits the mask is the index plus one: layer 0 gets 1 and layer 62 gets 63,
    // which fills all six bits. Counting from one keeps 0 for groups without a layer.
    for (LightGroup* p = scene.GetLightGroups().GetHead(); p; p = p->mpNext)
        EXPECT_EQ(p->mShadowMask, uint32_t(p->mShadowLayerIndex + 1));
}

TEST(SceneLightsTest, GroupsWithTheSameCastersShareALayerAndGroupsWithoutHaveNone)
{
    LightStateHooks lights{1, 2};
    Scene scene;
    LightGroup* pA = scene.CreateLightGroup(Symbol("a"));
    LightGroup* pB = scene.CreateLightGroup(Symbol("b"));
    LightGroup* pDark = scene.CreateLightGroup(Symbol("dark"));
    pA->AddLight(SceneLightsLight(1));
    pA->AddLight(SceneLightsLight(2));
    // Light 3 is a point light and does not count as a caster, so this group's casters are still
    // just 1 and 2.
    pA->AddLight(SceneLightsLight(3));
    // Added in the opposite order to the first group: layers are matched by the set of casters,
    // not by their sequence.
    pB->AddLight(SceneLightsLight(2));
    pB->AddLight(SceneLightsLight(1));
    pDark->AddLight(SceneLightsLight(3));
    scene.MarkLightsChanged();
    EXPECT_TRUE(scene.UpdateShadowLayers());
    EXPECT_EQ(scene.mShadowLayers.GetSize(), 1);
    EXPECT_EQ(pA->mShadowLayerIndex, pB->mShadowLayerIndex);
    EXPECT_EQ(pA->mShadowMask, pB->mShadowMask);
    EXPECT_EQ(pA->mShadowMask, 1u);
    // A group with no casters gets index -1 and mask 0, so code that uses the index has to check
    // it first.
    EXPECT_EQ(pDark->mShadowLayerIndex, -1);
    EXPECT_EQ(pDark->mShadowMask, 0u);
    EXPECT_FALSE(scene.mbShadowLayersDirty);
}

TEST(SceneLightsTest, LayersAreRebuiltOnlyWhenMarkedDirty)
{
    LightStateHooks lights{1, 2};
    Scene scene;
    LightGroup* pGroup = scene.FindLightGroup(Symbol("default"), true);
    scene.MarkLightsChanged();
    EXPECT_FALSE(scene.UpdateShadowLayers()) << "no caster, no layer";
    // Writes to the list directly and so skips the mark that AddLight would set.
    pGroup->mLights.push_back(SceneLightsLight(1)); // changed behind the scene's back
    EXPECT_FALSE(scene.UpdateShadowLayers()) << "not marked: the old layers stand";
    // After this call the next update does rebuild and finds a caster.
    scene.AddLightInstance(SceneLightsLight(1));
    EXPECT_TRUE(scene.UpdateShadowLayers());
    // Adding a light to a group, or taking one out that it holds, marks the group's scene.
    LightGroup* pOther = scene.CreateLightGroup(Symbol("other"));
    pOther->AddLight(SceneLightsLight(2));
    EXPECT_TRUE(scene.mbShadowLayersDirty);
    EXPECT_TRUE(scene.UpdateShadowLayers());
    // The group does not hold light 3, so nothing changes and the layers stay valid. Marking them
    // here would cause a needless rebuild.
    EXPECT_FALSE(pOther->RemoveLight(SceneLightsLight(3)));
    EXPECT_FALSE(scene.mbShadowLayersDirty);
    EXPECT_TRUE(pOther->RemoveLight(SceneLightsLight(2)));
    EXPECT_TRUE(scene.mbShadowLayersDirty);
}

// A new group goes to the head of the scene's list, and the shadow layers number the groups in
// that order.
TEST(SceneLightsTest, ANewGroupGoesFirstAndTakesTheFirstShadowLayer)
{
    LightStateHooks lights{1, 2};
    Scene scene;
    LightGroup* pOld = scene.FindLightGroup(Symbol("old"), true);
    LightGroup* pNew = scene.FindLightGroup(Symbol("new"), true);
    pOld->AddLight(SceneLightsLight(1));
    pNew->AddLight(SceneLightsLight(2));
    EXPECT_EQ(scene.GetLightGroups().GetHead(), pNew);
    EXPECT_EQ(pNew->mpNext, pOld);
    // Finding an existing group must not move it to the head; the layer numbers below would show
    // it.
    EXPECT_EQ(scene.FindLightGroup(Symbol("old"), true), pOld);
    scene.RebuildShadowLayers();
    // The numbering starts at the head, so the newer group has layer 0. Adding a group can
    // therefore change the index of older ones at the next rebuild, and an index should not be
    // kept across it.
    EXPECT_EQ(pNew->mShadowLayerIndex, 0);
    EXPECT_EQ(pOld->mShadowLayerIndex, 1);
}

TEST(SceneLightsTest, FindingAGroupCreatesItOnlyWhenAsked)
{
    Scene scene;
    // A lookup that may not create has to leave the scene without the group; the count of 1
    // further down confirms that only one was made.
    EXPECT_EQ(scene.FindLightGroup(Symbol("key"), false), nullptr);
    LightGroup* pMade = scene.FindLightGroup(Symbol("key"), true);
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(scene.FindLightGroup(Symbol("key"), false), pMade);
    EXPECT_EQ(scene.FindLightGroup(Symbol("key"), true), pMade);
    EXPECT_EQ(scene.GetLightGroups().GetCount(), 1);
    scene.RemoveLightGroup(Symbol("key"));
    EXPECT_EQ(scene.FindLightGroup(Symbol("key"), false), nullptr);
    // No group has this name, and the call must simply return.
    scene.RemoveLightGroup(Symbol("missing"));
}

TEST(SceneLightsTest, ARemovedLightLeavesItsGroupsAndLayers)
{
    LightStateHooks lights{1};
    // Copied after LightStateHooks has installed its answer, so both hooks are active together.
    SceneRenderHooks hooks = GetSceneRenderHooks();
    hooks.mpGetLightGroupNames = &GroupNames;
    SetSceneRenderHooks(hooks);
    Scene scene;
    LightGroup* pGroup = scene.CreateLightGroup(Symbol("a"));
    pGroup->AddLight(SceneLightsLight(1));
    scene.AddLightInstance(SceneLightsLight(1));
    // The light names "a", which holds it, and "b", which does not exist yet.
    sGroupsOfLight[SceneLightsLight(1)] = {Symbol("a"), Symbol("b")};
    ASSERT_TRUE(scene.UpdateShadowLayers());
    // Takes the light out of the scene's list, its groups and the shadow layers in one step. The
    // named groups are looked up with creation allowed, so "b" appears although it has nothing to
    // give up.
    scene.RemoveLightInstance(SceneLightsLight(1));
    EXPECT_TRUE(scene.mLightInstances.empty());
    EXPECT_TRUE(pGroup->mLights.empty());
    EXPECT_NE(scene.FindLightGroup(Symbol("b"), false), nullptr) << "a named group is made when missing";
    // The layer itself stays in the array with an empty set until the next rebuild, so no address
    // of the removed light is left in it meanwhile.
    EXPECT_TRUE(scene.mShadowLayers[0].mLights.empty());
    EXPECT_TRUE(scene.mbShadowLayersDirty);
    // The rebuild finds no caster any more, hence false.
    EXPECT_FALSE(scene.UpdateShadowLayers());
    SetSceneRenderHooks(SceneRenderHooks());
    // The map is shared by the tests in this file, and its entries would otherwise carry over.
    sGroupsOfLight.clear();
}

// A group may hold a light under a name the light no longer gives (its groups were renamed
// after it joined): removing the light still takes it out of that group.
TEST(SceneLightsTest, ARemovedLightLeavesAGroupItNoLongerNames)
{
    SceneRenderHooks hooks = GetSceneRenderHooks();
    hooks.mpGetLightGroupNames = &GroupNames;
    SetSceneRenderHooks(hooks);
    Scene scene;
    LightGroup* pOld = scene.CreateLightGroup(Symbol("old"));
    pOld->AddLight(SceneLightsLight(3));
    scene.AddLightInstance(SceneLightsLight(3));
    // The light now names only "new", while "old" still holds it. Removing it by the reported
    // names alone would leave its address behind in "old".
    sGroupsOfLight[SceneLightsLight(3)] = {Symbol("new")};
    scene.RemoveLightInstance(SceneLightsLight(3));
    EXPECT_FALSE(pOld->ContainsLight(SceneLightsLight(3)));
    EXPECT_NE(scene.FindLightGroup(Symbol("new"), false), nullptr);
    SetSceneRenderHooks(SceneRenderHooks());
    sGroupsOfLight.clear();
}

TEST(SceneLightsTest, RenderObjectsGoToTheHeadTheTailOrBeforeTheMarker)
{
    Scene scene;
    SceneLightsDrawable a(1), b(2), c(3), d(4), e(5);
    scene.AddRenderObject(&a, 0); // tail, becomes the marker
    scene.AddRenderObject(&b, 0); // tail
    scene.AddRenderObject(&c, 2); // head
    scene.AddRenderObject(&d, 1); // before the marker
    // Step by step: 1, then 1 2, then 3 1 2 with c at the head, then 3 4 1 2 with d placed before
    // the marker a.
    EXPECT_EQ(SceneLightsOrder(scene), (std::vector<int>{3, 4, 1, 2}));
    // With a gone, b is the marker, so e goes in before b and the order becomes 3 4 5 2. A marker
    // still pointing at a would refer to an object no longer on the list.
    scene.RemoveRenderObject(&a); // the marker moves to its successor
    scene.AddRenderObject(&e, 1);
    EXPECT_EQ(SceneLightsOrder(scene), (std::vector<int>{3, 4, 5, 2}));
    scene.SetRenderDirty(0x8);
    // Without the render code's notifier installed nothing reaches the drawables.
    scene.RemoveRenderObject(&b);
    // The drawables are declared after the scene and destroyed before it, so they are taken off
    // the list while they still exist.
    scene.RemoveRenderObject(&c);
    scene.RemoveRenderObject(&d);
    scene.RemoveRenderObject(&e);
    EXPECT_EQ(scene.GetRenderObjects().GetCount(), 0);
}

TEST(SceneLightsTest, FeatureCountersCountUses)
{
    Scene scene;
    EXPECT_FALSE(scene.HasRenderFeature(0));
    // Two uses and one release leave a count of one, so the feature stays on. A simple flag would
    // have gone off with the release.
    scene.AdjustRenderFeatureCount(0, true);
    scene.AdjustRenderFeatureCount(0, true);
    scene.AdjustRenderFeatureCount(0, false);
    EXPECT_TRUE(scene.HasRenderFeature(0));
    EXPECT_FALSE(scene.HasRenderFeature(1));
    // Feature 5 still answers false after being counted up, unlike feature 0.
    scene.AdjustRenderFeatureCount(5, true);
    EXPECT_FALSE(scene.HasRenderFeature(5));
}

TEST(SceneLightsTest, TheDepthRangeCoversTheMeshesInsideTheFrustum)
{
    SceneRenderHooks hooks;
    hooks.mpGetMeshWorldSphere = &MeshSphere;
    SetSceneRenderHooks(hooks);
    Scene scene;
    Camera camera;
    camera.SetHFOV(60.0f);
    camera.SetNearClip(1.0f);
    camera.SetFarClip(100.0f);
    camera.SetAspectRatio(1.0f);
    float nearDepth = 0.0f, farDepth = 0.0f;
    // With no mesh the result is the start of the search: the nearest depth begins at the far
    // clip, 100, and the farthest at -1. Near above far tells the caller that nothing was found.
    scene.GetCameraDepthRange(camera, &nearDepth, &farDepth);
    EXPECT_FLOAT_EQ(nearDepth, 100.0f) << "no mesh: the far clip";
    EXPECT_FLOAT_EQ(farDepth, -1.0f);
    // A sphere covers its centre depth plus and minus its radius: this one 8 to 12, the next 29 to
    // 31, so together the range is 8 to 31. The third lies behind the camera; counting it would
    // pull the near depth down to -31.
    sMeshSpheres[Mesh(1)] = Sphere(Vector3(0, 0, 10), 2.0f);
    sMeshSpheres[Mesh(2)] = Sphere(Vector3(0, 0, 30), 1.0f);
    sMeshSpheres[Mesh(3)] = Sphere(Vector3(0, 0, -30), 1.0f); // behind
    for (int i = 1; i <= 3; ++i)
        scene.SetMeshRegistered(Mesh(i), true);
    scene.GetCameraDepthRange(camera, &nearDepth, &farDepth);
    EXPECT_NEAR(nearDepth, 8.0f, 1e-4f);
    EXPECT_NEAR(farDepth, 31.0f, 1e-4f);
    scene.SetMeshRegistered(Mesh(2), false);
    // The near output may be null when only the far depth is wanted. Without the second mesh, the
    // far depth falls back to 10 + 2 = 12.
    scene.GetCameraDepthRange(camera, nullptr, &farDepth);
    EXPECT_NEAR(farDepth, 12.0f, 1e-4f);
    SetSceneRenderHooks(SceneRenderHooks());
    sMeshSpheres.clear();
}

// The meshes whose "Receive Shadows" flag counts as set; the others answer false.
std::set<RenderObject_Mesh*> sReceivingMeshes;
bool MeshReceivesShadows(RenderObject_Mesh* pMesh)
{
    return sReceivingMeshes.count(pMesh) != 0;
}

// Without a shadow-receive registration, a lit mesh whose "Receive Shadows" flag is set makes a
// group with a turned-on shadow light need receivers; the flag alone does not.
TEST(SceneLightsTest, ALitMeshThatReceivesShadowsMakesAShadowedGroupNeedReceivers)
{
    LightStateHooks lights{1};
    SceneRenderHooks hooks = GetSceneRenderHooks();
    hooks.mpMeshReceivesShadows = &MeshReceivesShadows;
    SetSceneRenderHooks(hooks);
    Scene scene;
    LightGroup* pGroup = scene.CreateLightGroup(Symbol("lit"));
    // Both meshes are lit but only the second receives shadows, so one receiver among the lit
    // meshes is enough.
    pGroup->AddObject(LightGroup::eObject_Lit, Mesh(1));
    pGroup->AddObject(LightGroup::eObject_Lit, Mesh(2));
    sReceivingMeshes.insert(Mesh(2));
    EXPECT_FALSE(pGroup->NeedsShadowReceivers()) << "no shadow light";
    pGroup->AddLight(SceneLightsLight(2)); // a point light
    EXPECT_FALSE(pGroup->NeedsShadowReceivers()) << "no shadow light";
    pGroup->AddLight(SceneLightsLight(1)); // a turned-on shadow light
    EXPECT_TRUE(pGroup->NeedsShadowReceivers());
    // Nothing is marked on the group, yet the answer changes at once: the flag is asked for on
    // each call and not remembered.
    sReceivingMeshes.clear();
    EXPECT_FALSE(pGroup->NeedsShadowReceivers()) << "no lit mesh receives";
    SetSceneRenderHooks(SceneRenderHooks());
}

// Marking every instance of a group asks each bound instance for a new evaluation.
TEST(SceneLightsTest, MarkingAllInstancesAsksEveryBoundInstanceForAnUpdate)
{
    Scene scene;
    LightGroup* pGroup = scene.CreateLightGroup(Symbol("hall"));
    LightGroupInstance first, second, loose;
    first.SetLightGroup(pGroup);
    second.SetLightGroup(pGroup);
    // Clears the flags by hand after binding, so a flag that is true below can only come from
    // MarkAllInstancesChanged.
    first.mbNeedsUpdate = second.mbNeedsUpdate = loose.mbNeedsUpdate = false;
    pGroup->MarkAllInstancesChanged();
    EXPECT_TRUE(first.mbNeedsUpdate);
    EXPECT_TRUE(second.mbNeedsUpdate);
    EXPECT_FALSE(loose.mbNeedsUpdate) << "an instance of no group is untouched";
    // Unbound while the group still exists, so it keeps no link to the two locals.
    first.Unbind();
    second.Unbind();
}

// The auto-focus set takes a mesh in and out; a mesh that leaves the scene leaves it too.
TEST(SceneLightsTest, AutoFocusMeshesJoinAndLeaveTheSet)
{
    Scene scene;
    scene.SetMeshRegistered(Mesh(1), true);
    scene.SetAutoFocusMesh(Mesh(1), true);
    // This mesh was not registered with the scene: joining the auto-focus set does not require it.
    scene.SetAutoFocusMesh(Mesh(2), true);
    EXPECT_TRUE(scene.IsAutoFocusMesh(Mesh(1)));
    EXPECT_TRUE(scene.IsAutoFocusMesh(Mesh(2)));
    scene.SetAutoFocusMesh(Mesh(2), false);
    EXPECT_FALSE(scene.IsAutoFocusMesh(Mesh(2)));
    scene.SetMeshRegistered(Mesh(1), false);
    EXPECT_FALSE(scene.IsAutoFocusMesh(Mesh(1)));
}

// A drawable on one of the scene's lists: bound to an agent, counting its frame steps.
struct SceneLightsListed : SceneDrawable
{
    Agent* GetDrawableAgent() const override { return mpAgent; }
    // May take itself off the list while the scene is walking it, so the walk must not depend on
    // the current entry's link after this call.
    void PrepareFrame() override
    {
        ++mSteps;
        if (mpScene && mbLeaveOnStep)
            mpScene->RemoveFrameDrawable(this);
    }
    // Null stands for a drawable that belongs to no agent.
    Agent* mpAgent = nullptr;
    // Needed only for leaving: while it is null the drawable stays on its list, whatever
    // mbLeaveOnStep says.
    Scene* mpScene = nullptr;
    bool mbLeaveOnStep = false;
    int mSteps = 0;
};

TEST(SceneLightsTest, VisibleAgentsAreTheAgentDrawablesOfShownAgents)
{
    Scene scene;
    Agent shown, hidden;
    hidden.mbHidden = true;
    SceneLightsListed a, b, c, free;
    a.mpAgent = &shown;
    b.mpAgent = &hidden;
    scene.AddAgentDrawable(&a);
    scene.AddAgentDrawable(&b);
    scene.AddAgentDrawable(&c);
    // Already on the list, so this neither adds a second entry nor moves it to the head.
    scene.AddAgentDrawable(&a);
    EXPECT_EQ(scene.GetAgentDrawables().GetCount(), 3) << "added once";
    EXPECT_EQ(scene.GetAgentDrawables().GetHead(), &c) << "new ones at the head";
    EXPECT_EQ(scene.CountVisibleAgents(), 1) << "hidden agents and drawables without one do not count";
    // The hidden state is read when counting, so showing the agent takes effect without touching
    // the list.
    hidden.mbHidden = false;
    EXPECT_EQ(scene.CountVisibleAgents(), 2);
    scene.RemoveAgentDrawable(&a);
    // Never added to the list; removing it must leave the others alone, so the count drops by one
    // for a only.
    scene.RemoveAgentDrawable(&free);
    EXPECT_EQ(scene.CountVisibleAgents(), 1);
    scene.RemoveAgentDrawable(&b);
    scene.RemoveAgentDrawable(&c);
}

TEST(SceneLightsTest, PreparingTheRenderStepsEveryFrameDrawable)
{
    Scene scene;
    SceneLightsListed stays, leaves;
    leaves.mpScene = &scene;
    leaves.mbLeaveOnStep = true;
    scene.AddFrameDrawable(&stays);
    scene.AddFrameDrawable(&leaves);
    // Gives the scene pending bits, so that the zero checked below proves that PrepareRender
    // clears the mask.
    scene.SetRenderDirty(0x3);
    scene.PrepareRender();
    EXPECT_EQ(stays.mSteps, 1);
    EXPECT_EQ(leaves.mSteps, 1);
    EXPECT_EQ(scene.GetFrameDrawables().GetCount(), 1) << "a step may take its drawable off";
    EXPECT_EQ(scene.mRenderDirtyFlags, 0u);
    // The second pass steps only the one that stayed: its count goes to 2, and the other's remains
    // 1.
    scene.PrepareRender();
    EXPECT_EQ(stays.mSteps, 2);
    EXPECT_EQ(leaves.mSteps, 1);
    scene.RemoveFrameDrawable(&stays);
}

// Each call of the light hook with its reason, in the order the calls came.
std::vector<std::pair<LightInstance*, int32_t>> sLightSteps;
void SceneLightsStep(LightInstance* pLight, int32_t reason)
{
    sLightSteps.emplace_back(pLight, reason);
}

TEST(SceneLightsTest, UpdatingLightInstancesStepsTheScenesOwnLightsOldestFirst)
{
    SceneRenderHooks hooks;
    hooks.mpOnLightChanged = &SceneLightsStep;
    SetSceneRenderHooks(hooks);
    Scene scene, other;
    scene.AddLightInstance(SceneLightsLight(1));
    scene.AddLightInstance(SceneLightsLight(2));
    // Belongs to another scene and must not turn up in the log.
    other.AddLightInstance(SceneLightsLight(3));
    // Drops whatever was logged while the lights were being added, so that only the update is
    // measured.
    sLightSteps.clear();
    // The 7 is just a recognisable number: it has to reach the hook unchanged.
    scene.UpdateLightInstances(7);
    EXPECT_EQ(sLightSteps, (std::vector<std::pair<LightInstance*, int32_t>>{{SceneLightsLight(1), 7}, {SceneLightsLight(2), 7}}));
    // Removed before the lights are taken out, so the removals below no longer reach the log.
    SetSceneRenderHooks(SceneRenderHooks());
    scene.RemoveLightInstance(SceneLightsLight(1));
    scene.RemoveLightInstance(SceneLightsLight(2));
    other.RemoveLightInstance(SceneLightsLight(3));
}

TEST(SceneLightsTest, ShadowLayerArraysCopyTheirSetsElementByElement)
{
    DCArray<ShadowLayer> layers;
    ASSERT_NE(layers.AddDefault(), nullptr);
    layers[0].mLights.insert(SceneLightsLight(1));
    layers[0].mLights.insert(SceneLightsLight(2));
    DCArray<ShadowLayer> copy(layers);
    // Empties the original after copying. If the copy shared the set's nodes, as a bytewise copy
    // would, its two lights would be gone or its pointers left dangling.
    layers[0].mLights.clear();
    ASSERT_EQ(copy.GetSize(), 1);
    EXPECT_EQ(copy[0].mLights.size(), 2u) << "a copy of the set, not of its pointers";
    MetaClassDescription* pArray = GetMetaClassDescription<DCArray<ShadowLayer>>();
    ASSERT_NE(pArray, nullptr);
    EXPECT_STREQ(GetMetaClassDescription<ShadowLayer>()->GetName(), "ShadowLayer");
    // The recorded size has to match the real type, since code that handles elements through their
    // description has only this number to go by.
    EXPECT_EQ(GetMetaClassDescription<ShadowLayer>()->mClassSize, sizeof(ShadowLayer));
}
