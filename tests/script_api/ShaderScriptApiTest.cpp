// The shader and light script functions on an agent's real mesh render object, over a mesh and
// textures held by the resource cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "meta/Map.h"
#include "meta/Set.h"
#include "platform/GameLogic.h"
#include "render/device/R3Texture.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderAgentModules.h"
#include "render/objects/RenderObject_Mesh.h"
#include "scene/SceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Fixture that puts one mesh and its textures in the cache, opens a scene with three agents, and
// keeps raw pointers to the mesh and to the box's render object. A test runs script text through
// Run and then reads the C++ state directly: texture instances, triangle sets or property sets.
// The box carries the mesh, while "plain" has only the selectable module and serves as the agent
// without a mesh object.
class ShaderScriptApiTest : public SceneFixture
{
protected:
    // The order matters: the script functions are registered before the script state starts, and
    // the cache is filled before the scene opens and the box is given its mesh by name.
    void SetUp() override
    {
        SceneFixture::SetUp();
        R3SharedParameterBlocks::Create();
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        // The names "gone" and "b_001" are left out on purpose: tests use them as textures that
        // cannot be loaded, so adding either here would change their results.
        for (const char* name : {"skin.d3dtx", "trim.d3dtx", "new.d3dtx", "a_000.d3dtx", "a_001.d3dtx", "b_000.d3dtx",
                                 "c_000.d3dtx"})
            mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), new R3Texture(),
                               GetMetaClassDescription<R3Texture>());
        // Two ordinary textures (three sets: skin, trim, none) and the light map a_000 listed twice.
        D3DMesh* pMesh = new D3DMesh();
        // The order of adding fixes the indices the tests use: skin is Diffuse(0) and trim is
        // Diffuse(1).
        for (const char* name : {"skin.d3dtx", "trim.d3dtx"})
            pMesh->mTextures[0].AddDefault()->mName = Handle<R3Texture>(Symbol(name));
        // The third entry repeats the first, so three entries give two instances: LightMap(0) for
        // a_000 and LightMap(1) for c_000.
        for (const char* name : {"a_000.d3dtx", "c_000.d3dtx", "a_000.d3dtx"})
            pMesh->mTextures[1].AddDefault()->mName = Handle<R3Texture>(Symbol(name));
        for (int index : {0, 1, -1})
            pMesh->mTriangleSets.AddDefault()->mTxIndex[0] = index;
        mpCache->AddObject(ResourceAddress(Symbol("box.d3dmesh"), eResourceScheme_Locator), pMesh,
                           GetMetaClassDescription<D3DMesh>());
        mpMesh = pMesh;

        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("box", GetAgentModuleHandle(eAgentModule_Renderable));
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
        // The mesh is set through the agent's properties, and the flush below delivers the change
        // before the render object is fetched.
        Agent::FindAgent(Symbol("box"))->GetAgentProps()->SetKeyValue(Symbol("D3D Mesh"),
                                                                      Handle<D3DMesh>(Symbol("box.d3dmesh")), true);
        PropertySet::RunDeferredCallbacks();
        mpObject = Agent::FindAgent(Symbol("box"))->mpNode->GetObjData<RenderObject_Mesh>(Symbol());
        ASSERT_NE(mpObject, nullptr);
        // The instance counts below are read only after this call and one more flush; the tests
        // index instances 0 and 1 without checking again.
        mpObject->PrepareToDraw();
        PropertySet::RunDeferredCallbacks();
        ASSERT_EQ(mpObject->GetTextureInstanceCount(0), 2);
        // The doubled light map shares one instance.
        ASSERT_EQ(mpObject->GetTextureInstanceCount(1), 2);
    }
    // Scripts stop before the scene closes, and the shared parameter blocks go only after it, with
    // the base fixture last. The scene is a member and would outlive this function, so it is
    // closed here explicitly.
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        mScene.Close();
        R3SharedParameterBlocks::Destroy();
        SceneFixture::TearDown();
    }

    // Flushes the deferred property callbacks after the chunk, so that a check right after Run
    // sees the effect of properties the script wrote. The results are taken before the flush.
    static Results Run(const std::string& code)
    {
        Results results = luaresults::Run(ScriptManager::GetState(), code);
        PropertySet::RunDeferredCallbacks();
        return results;
    }
    RenderObject_Mesh::TextureInstance& Diffuse(int i) { return mpObject->GetDiffuseTextureInstance(i); }
    RenderObject_Mesh::TextureInstance& LightMap(int i) { return mpObject->GetLightMapTextureInstance(i); }
    // The scene-side property set of the box, as opposed to GetAgentProps, the agent's own set;
    // several tests depend on which of the two a function writes.
    PropertySet* SceneProps() { return Agent::FindAgent(Symbol("box"))->GetSceneProperties().GetObject(); }

    Scene mScene;
    D3DMesh* mpMesh = nullptr;
    // Borrowed from the box's node, and never deleted by the fixture.
    RenderObject_Mesh* mpObject = nullptr;
};
} // namespace

// Scripts give the texture without its extension: 'trim' reaches the instance of trim.d3dtx.
// Diffuse(0) is checked as well, to show that the neighbouring instance keeps its values.
TEST_F(ShaderScriptApiTest, TransformsReachTheInstanceOfTheLoadedTexture)
{
    Run("ShaderSetMoveU('box', 'trim', 0.5) ShaderSetMoveV('box', 'trim', 0.25) ShaderSetScaleU('box', 'trim', 2) "
        "ShaderSetScaleV('box', 'trim', 3) ShaderSetRotate('box', 'trim', 45) ShaderHideTexture('box', 'trim', true) "
        "ShaderSetRenderScale('box', 'trim', Vector(1, 2, 3))");
    EXPECT_EQ(Diffuse(1).mMoveU, 0.5f);
    EXPECT_EQ(Diffuse(1).mMoveV, 0.25f);
    EXPECT_EQ(Diffuse(1).mScaleU, 2.0f);
    EXPECT_EQ(Diffuse(1).mScaleV, 3.0f);
    EXPECT_EQ(Diffuse(1).mRotate, 45.0f);
    EXPECT_TRUE(Diffuse(1).mbHidden);
    EXPECT_EQ(Diffuse(1).mRenderScale, Vector3(1, 2, 3));
    EXPECT_EQ(Diffuse(0).mMoveU, 0.0f);
    // A texture that does not load, or one the mesh does not use, and agents without the object.
    Run("ShaderSetMoveU('box', 'gone', 0.9) ShaderSetMoveU('box', 'new', 0.9) ShaderSetMoveU('plain', 'skin', 0.9) "
        "ShaderSetMoveU('nobody', 'skin', 0.9)");
    // Two of the calls above name skin, but on agents without a mesh object, so the box's own skin
    // instance must still be at 0.
    EXPECT_EQ(Diffuse(0).mMoveU, 0.0f);
}

// Each case sets one override map, runs the script, then changes the map and looks at trim, which
// neither map names. The hide and swap rows must survive the change; the move row is the baseline,
// ending visible with its own texture.
TEST_F(ShaderScriptApiTest, WhatAScriptSetsOnAnInstanceOutlastsALaterOverrideMap)
{
    struct Case
    {
        const char* script;
        bool hidden;        // after a texture-override map that does not name the instance
        const char* shown;  // the texture it then draws
    };
    const Case cases[] = {
        {"ShaderHideTexture('box', 'trim', true)", true, "trim.d3dtx"},
        {"ShaderSwapTexture('box', 'trim', 'new')", false, "new.d3dtx"},
        {"ShaderSetMoveU('box', 'trim', 0.5)", false, "trim.d3dtx"},
    };
    PropertySet* props = Agent::FindAgent(Symbol("box"))->GetAgentProps();
    for (const Case& c : cases)
    {
        // Shown, its own texture and unlocked.
        Run("ShaderHideTexture('box', 'trim', false) ShaderRestoreAllTextures('box')");
        // The previous row may have left trim hidden, swapped or locked. A lock left over would
        // shield it from the map change and make the next row pass or fail for the wrong reason.
        ASSERT_FALSE(Diffuse(1).mbOverrideLocked);
        Map<String, String> overrides;
        overrides[String("skin.d3dtx")] = String();
        props->SetKeyValue(Symbol("Render Texture Overrides"), overrides, true);
        PropertySet::RunDeferredCallbacks();
        Run(c.script);
        // A map that changes (naming only the other texture) sets every unlocked instance back.
        overrides[String("skin.d3dtx")] = String("new.d3dtx");
        // The value for skin differs from the first map's, which makes this a real change and not
        // the same map set twice.
        props->SetKeyValue(Symbol("Render Texture Overrides"), overrides, true);
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(Diffuse(1).mbHidden, c.hidden) << c.script;
        EXPECT_EQ(Diffuse(1).mhOverrideTexture.GetObjectName(), Symbol(c.shown)) << c.script;
    }
}

TEST_F(ShaderScriptApiTest, SwapsNeedTheNewTextureAndOverrideFindsTheOldByName)
{
    Run("ShaderSwapTexture('box', 'skin', 'gone')");
    // Either outcome counts as a refused swap: no override at all, or the instance's own texture.
    EXPECT_TRUE(Diffuse(0).mhOverrideTexture.IsEmpty() || Diffuse(0).mhOverrideTexture.GetObjectName() == Symbol("skin.d3dtx"));
    Run("ShaderSwapTexture('box', 'skin', 'new')");
    EXPECT_EQ(Diffuse(0).mhOverrideTexture.GetObjectName(), Symbol("new.d3dtx"));
    EXPECT_TRUE(Diffuse(0).mbOverrideLocked);

    Run("ShaderOverrideAllTextures('box', 'new')");
    EXPECT_EQ(Diffuse(1).mhOverrideTexture.GetObjectName(), Symbol("new.d3dtx"));
    Run("ShaderRestoreAllTextures('box')");
    EXPECT_EQ(Diffuse(0).mhOverrideTexture.GetObjectName(), Symbol("skin.d3dtx"));
    EXPECT_EQ(Diffuse(1).mhOverrideTexture.GetObjectName(), Symbol("trim.d3dtx"));
    // Restoring also releases the lock, so later override maps can act on the instance again.
    EXPECT_FALSE(Diffuse(1).mbOverrideLocked);

    // The table is matched by position, not by name: entry 1 goes to skin and entry 2 to trim, and
    // the third has no instance left. Unlike a swap, 'gone' is taken although it does not load, so
    // the handle carries its name.
    Run("ShaderRestoreAllTexturesFromTable('box', {'a_000', 'gone', 'new'})");
    EXPECT_EQ(Diffuse(0).mhOverrideTexture.GetObjectName(), Symbol("a_000.d3dtx"));
    EXPECT_EQ(Diffuse(1).mhOverrideTexture.GetObjectName(), Symbol("gone.d3dtx"));
}

TEST_F(ShaderScriptApiTest, LightMapSeriesStopsAtTheFirstGapAndADoubledMapTakesTheLaterEntry)
{
    // a_000 -> b_000 exists; a_001 has no b_001: one override, through the later a_000 entry.
    Run("ShaderOverrideLightMapTextures('box', 'a', 'b', false)");
    EXPECT_EQ(LightMap(0).mhOverrideTexture.GetObjectName(), Symbol("b_000.d3dtx"));
    EXPECT_NE(LightMap(1).mhOverrideTexture.GetObjectName(), Symbol("b_000.d3dtx"));
    Map<String, String> stored;
    // The last argument was false, so nothing may be remembered; a missing key and an empty map
    // both pass.
    EXPECT_FALSE(SceneProps()->GetKeyValue(Symbol("Render LightMap Overrides"), stored, true) && !stored.empty());

    Run("ShaderOverrideLightMapTextures('box', 'a', 'b', true)");
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Render LightMap Overrides"), stored, true));
    // The map is keyed by texture name, so the doubled a_000 gives one entry.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::string(stored.begin()->first.c_str()), "a_000.d3dtx");
    EXPECT_EQ(std::string(stored.begin()->second.c_str()), "b_000.d3dtx");
    // Remembering with no matching light map writes an empty map.
    Run("ShaderOverrideLightMapTextures('box', 'b', 'a', true)");
    // The a_000 entry stored by the previous call must be gone: the new map replaces the old one
    // and is not merged into it.
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Render LightMap Overrides"), stored, true));
    EXPECT_TRUE(stored.empty());

    // The single-texture form takes whole names, not series prefixes. c_000 is the second of three
    // entries but also the second instance, hence LightMap(1).
    Run("ShaderOverrideLightMapTexture('box', 'c_000', 'new')");
    EXPECT_EQ(LightMap(1).mhOverrideTexture.GetObjectName(), Symbol("new.d3dtx"));
}

// The colours live in the mesh's triangle sets, not in the texture instances. Set 1 is the one
// that uses trim, so only it turns green at first, while the others keep their red.
TEST_F(ShaderScriptApiTest, ToonOutlinesAreHandedBackAndRestoredInOrder)
{
    Run("ShaderSetToonOutlineColor('box', 'trim', {r = 0, g = 1, b = 0, a = 1})");
    EXPECT_EQ(mpMesh->mTriangleSets[1].mToonOutlineColor, Color(0, 1, 0, 1));
    EXPECT_EQ(mpMesh->mTriangleSets[0].mToonOutlineColor, Color(1, 0, 0, 1));
    // The global `saved` lasts until the restoring call because both chunks run in the same script
    // state. Lua counts from 1, so saved[2] is triangle set 1, whose green component was 1.
    EXPECT_EQ(Run("saved = ShaderOverrideAllToonOutlineColors('box', {r = 0, g = 0, b = 1, a = 1}) "
                  "return #saved, saved[2].g"),
              (Results{"3", "1"}));
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(mpMesh->mTriangleSets[s].mToonOutlineColor, Color(0, 0, 1, 1));
    Run("ShaderRestoreAllToonOutlineColorsFromTable('box', saved)");
    EXPECT_EQ(mpMesh->mTriangleSets[1].mToonOutlineColor, Color(0, 1, 0, 1));
    EXPECT_EQ(mpMesh->mTriangleSets[2].mToonOutlineColor, Color(1, 0, 0, 1));
    // An agent without a mesh object still gives a table, an empty one; taking the length of nil
    // would be an error.
    EXPECT_EQ(Run("return #ShaderOverrideAllToonOutlineColors('plain', {})"), Results{"0"});
}

TEST_F(ShaderScriptApiTest, LightGroupsAndTheConstantAlphaGoToTheirPropertySets)
{
    Run("LightAddGroup('box', 'warm')");
    Set<Symbol> groups;
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Light Groups"), groups, true));
    EXPECT_EQ(groups.count(Symbol("warm")), 1u);
    // Adding a group twice and removing one that is absent both leave the set as it was, with one
    // member.
    Run("LightAddGroup('box', 'warm') LightRemoveGroup('box', 'cold')");
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Light Groups"), groups, true));
    EXPECT_EQ(groups.size(), 1u);
    Run("LightRemoveGroup('box', 'warm')");
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Light Groups"), groups, true));
    EXPECT_TRUE(groups.empty());

    Run("ShaderSetLightGroup('box', 'hall')");
    Map<Symbol, Symbol> lighting;
    ASSERT_TRUE(SceneProps()->GetKeyValue(Symbol("Render Lighting Groups"), lighting, true));
    // The map goes from texture name to light group, and the one call covers the mesh's textures
    // without naming them.
    EXPECT_EQ(lighting[Symbol("skin.d3dtx")], Symbol("hall"));
    // False reads the agent's own set first; the map goes back where the key lives.
    Run("ShaderSetLightGroup('box', 'porch', false)");
    PropertySet* pOwn = Agent::FindAgent(Symbol("box"))->GetAgentProps();
    ASSERT_TRUE(pOwn->GetKeyValue(Symbol("Render Lighting Groups"), lighting, true));
    EXPECT_EQ(lighting[Symbol("trim.d3dtx")], Symbol("porch"));

    Run("ShaderSetAlphaBuffer('box', 0.25) ShaderSetAlphaBuffer('plain', 0.5)");
    float alpha = 0.0f;
    EXPECT_TRUE(pOwn->GetKeyValue(Symbol("Render Constant Alpha"), alpha, true));
    EXPECT_EQ(alpha, 0.25f);
    // Starts at a value other than 0.5, so the check below also holds if the lookup leaves the
    // variable untouched.
    float plainAlpha = -7.0f;
    Agent::FindAgent(Symbol("plain"))->GetAgentProps()->GetKeyValue(Symbol("Render Constant Alpha"), plainAlpha, true);
    EXPECT_NE(plainAlpha, 0.5f);
}

// The target scene is only cached, never opened, and its lamp is given no mesh. The series
// therefore comes from the cached textures alone: a_000 pairs with b_000, and a_001 ends it
// because b_001 is absent.
TEST_F(ShaderScriptApiTest, ASeriesRecordedIntoASceneGoesToTheAgentsEntry)
{
    Scene* pHall = new Scene();
    pHall->mName = "hall";
    pHall->AddAgentInfo("lamp", GetAgentModuleHandle(eAgentModule_Renderable));
    mpCache->AddObject(ResourceAddress(Symbol("hall.scene"), eResourceScheme_Locator), pHall,
                       GetMetaClassDescription<Scene>());
    Run("ShaderOverrideLightMapTexturesInScene('hall', 'lamp', 'a', 'b') "
        "ShaderOverrideLightMapTexturesInScene('hall', 'ghost', 'a', 'b') "
        "ShaderOverrideLightMapTexturesInScene('nowhere', 'lamp', 'a', 'b')");
    Scene::AgentInfo* pInfo = pHall->FindAgentInfo(Symbol("lamp"));
    ASSERT_NE(pInfo, nullptr);
    Map<String, String> stored;
    ASSERT_TRUE(pInfo->mAgentSceneProps.GetKeyValue(Symbol("Render LightMap Overrides"), stored, true));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::string(stored.begin()->first.c_str()), "a_000.d3dtx");
    EXPECT_EQ(std::string(stored.begin()->second.c_str()), "b_000.d3dtx");
    // Recording for an unknown agent must not create an entry for it.
    EXPECT_EQ(pHall->FindAgentInfo(Symbol("ghost")), nullptr);
}

// An agent without a mesh object and a name with no agent get the same fallback. The expected text
// is 0.9 held as a single float and printed with fourteen digits, which gives 0.89999997615814.
TEST_F(ShaderScriptApiTest, TheAverageAlphaIsPointNineWithoutAMesh)
{
    // The box's mesh has no colour stream: its mean alpha is 0.
    EXPECT_EQ(Run("return ShaderGetAverageAlphaBuffer('box'), ShaderGetAverageAlphaBuffer('plain'), "
                  "ShaderGetAverageAlphaBuffer('nobody')"),
              (Results{"0", "0.89999997615814", "0.89999997615814"}));
}
