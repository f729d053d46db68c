// The mesh render object: the module and its attach rule, key callbacks, records and their
// ownership through array growth, preparation, texture overrides and transforms, and the draw
// calls one frame makes per view (pre-pass, main pass kind, blending, culling, camera cuts).
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../tools/MeshBuilder.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "Host/gfx/GfxConfig.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/LightInstance.h"
#include "render/objects/LightProbe.h"
#include "render/objects/MoviePlayer.h"
#include "render/objects/RenderObject_Mesh.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/VertexAnimationMixer.h"
#include "render/objects/RenderTexture.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "render/frame/ScenePasses.h"
#include "scene/Camera.h"
#include "scene/Skeleton.h"
#include "scene/SceneCameras.h"
#include "scene/SceneLights.h"
#include "scene/SceneTestUtil.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddressRegistry.h"
#include "support/RecordingRenderer.h"

// Drives a mesh render object through a small live scene and compares what it stores and draws
// with expected values. The fixture writes meshes and property sets to a resource location and
// opens a scene whose agents get the mesh module from those sets. A typical change travels one
// way: a key is set, the deferred callbacks run, the object raises dirty bits, and preparation or
// Render acts on them. FrameWithView supplies one frame with one view and chosen pass kinds, whose
// draw calls the tests then read. Keys and callbacks come first, then preparation, then rendering,
// and tests that change global hooks, preferences or devices put them back at their end.
bool RenderObject_MeshViewCulled(const float planes[6][4], const Sphere& sphere, const BoundingBox& box, float maxScale);

namespace
{
// Fixture with one open scene and five agents. "box" and "hung" get a mesh object through the
// property set chain, "cam" supplies the camera, "room" carries the scene's own keys, and "plain"
// has no mesh module, so it serves as the negative case. The tests reach the objects through the
// agents' nodes and do not own them.
class RenderObjectMeshTest : public SceneFixture
{
protected:
    // The order matters. The base fixture provides mLocation, the shared parameter blocks and
    // agent modules must exist before the scene makes mesh objects, and the property sets and mesh
    // files must lie in the location before agents refer to them by name. The scene is opened
    // last, once everything it looks up can be found.
    void SetUp() override
    {
        SceneFixture::SetUp();
        R3SharedParameterBlocks::Create();
        RenderAgentModules::Install();
        // The module property sets are written into the location, where the scene finds them by
        // handle. The returned count must exceed 36, so a run that registered only part of the
        // modules stops here and not in a later test with a confusing null object.
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        // A set whose parent's parent is the renderable module.
        PropertySet middle;
        // The chain is leaf, then middle, then the renderable module. An agent built on
        // "leaf.prop" therefore does not name the module directly, and gets a mesh object only if
        // the attach rule searches parents of parents as well.
        middle.AddParent(GetAgentModuleHandle(eAgentModule_Renderable));
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("middle.prop"), middle));
        PropertySet leaf;
        leaf.AddParent(Handle<PropertySet>(Symbol("middle.prop")));
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("leaf.prop"), leaf));
        D3DMesh box;
        box.mName = "box.d3dmesh";
        // The two box meshes differ in size and in the name of their diffuse texture. The texture
        // files themselves are not written here; a test that needs loaded texels writes
        // "box_skin.d3dtx" itself before it prepares the mesh.
        MeshBuilder::FillBox(box, 0.5f, "box_skin.d3dtx");
        WriteFile("box.d3dmesh", MeshBuilder::Write(box, "box.d3dmesh"));
        D3DMesh other;
        other.mName = "other.d3dmesh";
        MeshBuilder::FillBox(other, 1.0f, "other_skin.d3dtx");
        WriteFile("other.d3dmesh", MeshBuilder::Write(other, "other.d3dmesh"));

        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("box", Handle<PropertySet>(Symbol("leaf.prop")));
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.AddAgentInfo("hung", Handle<PropertySet>(Symbol("leaf.prop")));
        mScene.Open();
        // Opening the scene leaves property callbacks queued. Running them here delivers the
        // module defaults to the new objects, so every test starts with settled values and an
        // empty queue of its own making.
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        // Mesh objects hold users of the shared parameter blocks and give them back when they are
        // released. The scene is therefore closed and destroyed before the block caches go, and
        // the base fixture, which owns the location and cache the scene read from, is taken down
        // last.
        mScene.Close();
        mpOwnedScene.reset();
        R3SharedParameterBlocks::Destroy();
        SceneFixture::TearDown();
    }
    // Through the location, so it knows the resource.
    void WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mLocation->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        DataStreamOp op;
        // The stream operation takes a mutable pointer even when it writes out, hence the cast;
        // the bytes stay the caller's. A failed ASSERT here leaves only this helper, as gtest does
        // for any function that is not the test body, so the calling test goes on.
        op.mpBuffer = const_cast<uint8_t*>(bytes.data());
        op.mSize = uint32_t(bytes.size());
        op.mOffset = 0;
        ASSERT_TRUE(out->Write(op));
    }
    // Gives null both for an agent that does not exist and for one without a mesh object. Tests
    // that go on to use the result check it first or rely on "box" and "hung", which SetUp has
    // given the module.
    RenderObject_Mesh* MeshOf(const char* name)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(name));
        return agent ? agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol()) : nullptr;
    }
    // The agent must exist: the found pointer is used without a check. The set returned is the
    // agent's own one, so a key written to it overrides the value inherited from the module sets
    // above it.
    PropertySet* Props(const char* name) { return Agent::FindAgent(Symbol(name))->GetAgentProps(); }
    template <class T>
    void Set(const char* key, const T& value)
    {
        // Writes to "box" only and then flushes the queue, so the effect of the key can be checked
        // on the next line. Keys of "hung" or "room" go through Props and need their own
        // RunDeferredCallbacks. The name also hides the container template Set inside the fixture,
        // which is why a test that wants the container writes ::Set.
        Props("box")->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }
    // The recording device with the render-state fields, the effect tables and an effect cache.
    static void StartRecordingEffects()
    {
        // The device must be recording before the tables and the cache are set up on it. Since
        // this helper can fail with an ASSERT of its own, callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. A test that uses it ends by shutting the effect cache down and
        // resetting the device and recording settings, because all of them are global.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        R3RenderStateBlock::InitializeFieldTable();
        R3EffectTables::Initialize();
        // The cache is a process-wide single object, so it is made only when none is there yet.
        if (!R3EffectCache::Get())
            R3EffectCache::Create();
    }
    // Brings "box" to the state just before a draw: the key names the mesh, the flush creates the
    // instance for it, and PrepareToDraw builds the triangle sets and texture instances. The
    // second flush is needed because preparing marks the texture overrides changed, and only the
    // callback hands them to the new texture instances.
    RenderObject_Mesh* PreparedBox(const char* mesh = "box.d3dmesh")
    {
        Set("D3D Mesh", Handle<D3DMesh>(Symbol(mesh)));
        RenderObject_Mesh* pMesh = MeshOf("box");
        pMesh->PrepareToDraw();
        PropertySet::RunDeferredCallbacks();
        return pMesh;
    }

    // Held by pointer so that TearDown can destroy the scene at a chosen moment, ahead of the
    // fixture's other members. The reference below is bound to it, so this member must stay
    // declared first, and mScene must not be used once the pointer has been reset.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};

// One frame with one view of the scene's camera and passes of the given kinds.
struct FrameWithView
{
    // Declaration order is part of the design: the update list and the frame take the heap's
    // address in their initialisers, and the frame takes the update list's too. Members are
    // destroyed in reverse, so the heap outlives both of them.
    LinearHeap mHeap;
    RenderFrameUpdateList mUpdates{&mHeap, 1};
    RenderFrame mFrame{&mHeap, 1, &mUpdates};
    RenderTargetUsage mUsage;
    RenderView* mpView = nullptr;
    RenderObjectViewBlock mBlock;
    RenderObjectViews mViews;

    // Adds one pass for each kind and sets the matching bit in the view's kind mask by hand,
    // because AddPass is not relied on for it. Kinds {3, 4, 5} give 8 + 16 + 32 = 0x38. The block
    // then lists this single view, which is the form Render takes its views in.
    FrameWithView(Camera* camera, std::initializer_list<int32_t> kinds)
    {
        RenderViewDesc desc;
        desc.mpCamera = camera;
        mpView = mFrame.AddView(mFrame.AddBareScene(), desc);
        for (int32_t kind : kinds)
        {
            RenderPassDesc pass;
            pass.mKind = kind;
            pass.mbBackBuffer = 1;
            mpView->AddPass(pass, mUsage);
            mpView->mKindMask |= 1u << kind;
        }
        mBlock.mViews[0] = mpView;
        mViews.mCount = 1;
        mViews.mpFirst = mViews.mpLast = &mBlock;
    }
    // The update list's nodes hold job handles (a program's build) until the frame is finished.
    ~FrameWithView()
    {
        mUpdates.Finish();
        mFrame.Release();
    }
    // Zero stands both for a pass without draws and for a kind that has no pass in this view. A
    // test that expects no draw therefore has to ask for the kind in the constructor, or the check
    // would prove nothing.
    int32_t Draws(int32_t kind) const { return mpView->GetPass(kind) ? mpView->GetPass(kind)->mDrawCount : 0; }
    // Gives the head of the pass's draw list, which is the newest draw. The older ones follow
    // through mpNext. The draws belong to the frame, so the pointer must not be used after this
    // object is destroyed.
    DrawCall* First(int32_t kind) const { return mpView->GetPass(kind) ? mpView->GetPass(kind)->mpFirstDraw : nullptr; }
};
} // namespace

// Checks the attach rule from both sides: "box" reaches the module through two levels of parents
// and gets an object, while "plain" has only the selectable module and gets none. The values read
// afterwards are the module's defaults, which proves that the callbacks were bound and ran during
// SetUp.
TEST_F(RenderObjectMeshTest, TheModuleThroughAGrandparentGivesAnObjectAndOtherAgentsGetNone)
{
    ASSERT_NE(MeshOf("box"), nullptr);
    EXPECT_EQ(MeshOf("plain"), nullptr);
    // The class description refuses to make a free-standing mesh object. Code that creates objects
    // generically from their description has to expect null for this type; here the objects come
    // with their agents.
    EXPECT_EQ(GetMetaClassDescription<RenderObject_Mesh>()->New(), nullptr);
    RenderObject_Mesh* pMesh = MeshOf("box");
    EXPECT_FLOAT_EQ(pMesh->mSortedAlphaRef, 0.5f) << "module defaults reached the callbacks";
    EXPECT_EQ(pMesh->mFogFarPlane, 20.0f);
    EXPECT_EQ(pMesh->mName, Symbol("box")) << "the object is named after its agent";
    EXPECT_EQ(MeshOf("hung")->mName, Symbol("hung"));
    // The scene answers the mesh's world sphere through the hook.
    Sphere sphere;
    // The scene code knows the mesh only through this table of function pointers, so the pointer
    // is checked before it is called. Installing the agent modules in SetUp is expected to have
    // filled it in.
    ASSERT_NE(GetSceneRenderHooks().mpGetMeshWorldSphere, nullptr);
    EXPECT_TRUE(GetSceneRenderHooks().mpGetMeshWorldSphere(pMesh, sphere));
}

// Bound to its agent, the object stands where the agent stands: its first frame finds it there
// already, so the previous world matrix it hands the draws is that place, not the origin.
TEST_F(RenderObjectMeshTest, ABoundObjectStartsAtItsAgentsPlace)
{
    Ptr<Agent> placed = mScene.CreateAgent("placed", Handle<PropertySet>(Symbol("leaf.prop")), Vector3(3, 0, 0), Quaternion(),
                                           false, false);
    ASSERT_TRUE(placed);
    RenderObject_Mesh* pMesh = placed->mpNode->GetObjData<RenderObject_Mesh>(Symbol());
    ASSERT_NE(pMesh, nullptr);
    EXPECT_EQ(pMesh->mWorldTransform.mTrans, Vector3(3, 0, 0));
    // Points are row vectors multiplied from the left. The origin times the world matrix must give
    // the agent's place (3, 0, 0), and that place times the inverse must come back to the origin,
    // so the two matrices are checked as a pair and not just the stored translation.
    EXPECT_EQ(Vector3(0, 0, 0) * pMesh->mWorldMatrix, Vector3(3, 0, 0));
    EXPECT_EQ(Vector3(3, 0, 0) * pMesh->mInverseWorldMatrix, Vector3(0, 0, 0));
    EXPECT_EQ(pMesh->mQualityLevel, RenderQuality::GetCurQualityLevel());
    // Updating with the transform the object already has makes the old and the new world matrix
    // equal. Had the object started at the origin, the previous matrix would hold (0, 0, 0) here
    // and the first frame would show movement that never happened.
    pMesh->UpdateWorldTransform(placed->mpNode->GetGlobalTransform());
    EXPECT_EQ(Vector3(0, 0, 0) * pMesh->GetObjectParameters().mPrevWorldMatrix, Vector3(3, 0, 0))
        << "the first update keeps the agent's place as the previous one";
}

// Three rules for float and vector keys: a negative constant alpha is stored as -1 and means none,
// a scale change too small to matter is dropped, and a value that is not a number always counts as
// changed. Each step clears the dirty bits first, so that the mask seen belongs to that step
// alone.
TEST_F(RenderObjectMeshTest, ConstantAlphaAxisScaleAndNaNFollowTheirRules)
{
    RenderObject_Mesh* pMesh = MeshOf("box");
    ASSERT_NE(pMesh, nullptr);
    pMesh->ClearAllRenderDirty();
    Set("Render Constant Alpha", -5.0f);
    EXPECT_EQ(pMesh->mAlphaStreamValue, -1.0f);
    EXPECT_FALSE(pMesh->mbConstantAlpha);
    EXPECT_EQ(pMesh->mRenderDirty, 0u) << "-5 is stored as -1, which it already was";
    // Zero is a real constant alpha, a fully faded object, and not the "none" value. The switch-on
    // test must therefore accept 0 and reject only negative values.
    Set("Render Constant Alpha", 0.0f);
    EXPECT_TRUE(pMesh->mbConstantAlpha);
    EXPECT_EQ(pMesh->mRenderDirty, 0x12u);

    pMesh->ClearAllRenderDirty();
    // The components differ from the stored (1, 1, 1) by at most 0.00005, so neither the value nor
    // a dirty bit changes. The unchanged mAxisScale matters as well: small steps are dropped, not
    // stored silently.
    Set("Render Axis Scale", Vector3(1.00005f, 1.0f, 0.99995f));
    EXPECT_EQ(pMesh->mRenderDirty, 0u);
    EXPECT_EQ(pMesh->mAxisScale, Vector3(1, 1, 1));
    Set("Render Axis Scale", Vector3(2.0f, 1.0f, -1.0f));
    // The scale step raises 0x13, which is the 0x12 of the alpha change plus 0x01. The largest
    // scale of (2, 1, -1) is 2, the factor later used to enlarge the bounding sphere when the
    // object is culled.
    EXPECT_EQ(pMesh->mRenderDirty, 0x13u);
    EXPECT_EQ(pMesh->mMaxScale, 2.0f);
    EXPECT_TRUE(pMesh->mbScaledUp);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t i = 0; i < 2; ++i)
    {
        // The same value is set twice on purpose. The first pass differs from the stored number
        // anyway; the second finds a NaN already stored and must still raise the bit, because NaN
        // compares unequal even to itself.
        pMesh->ClearAllRenderDirty();
        pMesh->SetFloatKey(pMesh->mRecShadowsIntensity, nan, 0x02);
        EXPECT_EQ(pMesh->mRenderDirty, 0x02u) << "a NaN never equals the stored value";
    }
}

// The records of a mesh live in arrays that copy their elements when they grow, yet some own a
// heap object. The copy therefore takes the owned pointer from its source. The test checks the
// default values first and then counts the holders after enough growth to force several copies.
TEST_F(RenderObjectMeshTest, TextureInstancesStartAtTheirDefaultsAndOwnedRecordsHaveOneOwner)
{
    RenderObject_Mesh::TextureInstance t;
    EXPECT_EQ(t.mAlpha, 1.0f);
    EXPECT_EQ(t.mAlphaRef, -1.0f);
    EXPECT_EQ(t.mGlowIntensity, -1.0f);
    EXPECT_EQ(t.mAlphaMode, -1);
    EXPECT_EQ(t.mLightGroupName, Symbol("default"));
    EXPECT_EQ(t.mLightGroupInstanceIndex, -1);
    EXPECT_TRUE(t.mbLightEnableRim);
    t.SetRenderSize(512);
    EXPECT_EQ(t.mpRenderTexture, nullptr) << "the default size asks for no render texture";
    t.SetRenderSize(256);
    ASSERT_NE(t.mpRenderTexture, nullptr);
    EXPECT_EQ(LightGroupInstance::kEnterTransition, 2.0f);

    // Growing arrays copy their elements: the owned record moves, it is never shared.
    DCArray<RenderObject_Mesh::TextureInstance> list;
    // Adding the instance hands its render texture to the array's copy, so the local variable is
    // left with null. Two holders of one pointer would each destroy it.
    list.Add(t);
    EXPECT_EQ(t.mpRenderTexture, nullptr);
    for (int32_t i = 0; i < 40; ++i)
        list.AddDefault();
    // Counts holders over the whole array. Exactly one must remain after forty additions: zero
    // would mean the record was lost in a copy, more than one that it was shared. The size 256
    // then shows that it is still the same record.
    int32_t owners = 0;
    for (const auto& e : list)
        owners += e.mpRenderTexture ? 1 : 0;
    EXPECT_EQ(owners, 1);
    EXPECT_EQ(list[0].mpRenderTexture->mSize, 256);

    DCArray<RenderObject_Mesh::MeshInstance> meshes;
    // The same rule for a mesh instance's vertex buffer: whichever element holds the pointer owns
    // it, and growth by thirty elements must move it along without leaving a second holder behind.
    meshes.AddDefault()->mpAnimatedPositions = new R3VertexBuffer();
    for (int32_t i = 0; i < 30; ++i)
        meshes.AddDefault();
    int32_t buffers = 0;
    for (const auto& m : meshes)
        buffers += m.mpAnimatedPositions ? 1 : 0;
    EXPECT_EQ(buffers, 1);
}

// The diffuse texture's keys, one row each: what the value changes on the texture instance and
// which dirty bits it raises on the object.
TEST_F(RenderObjectMeshTest, TextureKeysStoreTheirValueAndMarkTheirBits)
{
    using TI = RenderObject_Mesh::TextureInstance;
    // One row is one key: how to set it, how to recognise the result on the instance, and the
    // exact dirty mask. The mask is compared for equality, so a key that raises an extra bit fails
    // as well as one that raises too few.
    struct Row
    {
        const char* mWhat;
        std::function<void()> mSet;
        std::function<bool(const TI&)> mCheck;
        uint32_t mBits;
    };
    const auto key = [](const char* word) { return std::string("box_skin.d3dtx - ") + word; };
    BlendMode add;
    add.mVal = BlendMode::eAdd;
    // The rows run in this order on one and the same instance. Those expecting no render texture
    // must come before "Render Size 256", because that row creates one and it stays. The "Gloss"
    // row hands an int to a float key: the stored 1.0 must survive and no bit may be raised.
    const Row rows[] = {
        {"Alpha", [&] { Set(key("Alpha").c_str(), 0.5f); }, [](const TI& t) { return t.mAlpha == 0.5f; }, 0x02},
        {"Move U", [&] { Set(key("Move U").c_str(), 0.25f); }, [](const TI& t) { return t.mMoveU == 0.25f; }, 0x04},
        {"Rotate Origin V", [&] { Set(key("Rotate Origin V").c_str(), 0.75f); },
         [](const TI& t) { return t.mRotateOriginV == 0.75f; }, 0x04},
        {"Alpha Mode", [&] { Set(key("Alpha Mode").c_str(), add); },
         [](const TI& t) { return t.mAlphaMode == BlendMode::eAdd; }, 0x70},
        {"Alpha Ref", [&] { Set(key("Alpha Ref").c_str(), 0.3f); }, [](const TI& t) { return t.mAlphaRef == 0.3f; }, 0x12},
        {"Light Enable Rim", [&] { Set(key("Light Enable Rim").c_str(), false); },
         [](const TI& t) { return !t.mbLightEnableRim; }, 0x02},
        {"Light Color Specular, all four channels", [&] { Set(key("Light Color Specular").c_str(), Color(0.5f, 0.6f, 0.7f, 0.25f)); },
         [](const TI& t) { return t.mLightColorSpecular == Color(0.5f, 0.6f, 0.7f, 0.25f); }, 0x02},
        {"Light Color Diffuse: red, green and blue", [&] { Set(key("Light Color Diffuse").c_str(), Color(0.5f, 0.6f, 0.7f, 0.25f)); },
         [](const TI& t) { return t.mLightColorDiffuse == Color(0.5f, 0.6f, 0.7f, 1.0f); }, 0x02},
        {"Visible: no bits", [&] { Set(key("Visible").c_str(), false); }, [](const TI& t) { return t.mbHidden; }, 0},
        {"Render Size 512 makes no render texture", [&] { Set(key("Render Size").c_str(), int32_t(512)); },
         [](const TI& t) { return t.mpRenderTexture == nullptr; }, 0},
        {"Render Clear Color, the default", [&] { Set(key("Render Clear Color").c_str(), Color(0, 0, 0, 1)); },
         [](const TI& t) { return t.mpRenderTexture == nullptr; }, 0},
        {"a value of another type is ignored", [&] { Set(key("Gloss").c_str(), int32_t(3)); },
         [](const TI& t) { return t.mGloss == 1.0f; }, 0},
        {"Render Size 256", [&] { Set(key("Render Size").c_str(), int32_t(256)); },
         [](const TI& t) { return t.mpRenderTexture && t.mpRenderTexture->mSize == 256; }, 0x04},
    };
    RenderObject_Mesh* pMesh = PreparedBox();
    // A reference into the object's array, fetched once. It stays valid because no row changes the
    // number of texture instances; a change of mesh would rebuild the array and leave it dangling.
    const TI& instance = pMesh->GetTextureInstance(0, 0);
    for (const Row& row : rows)
    {
        // Clearing before each row separates its bits from those of the row before, since the mask
        // otherwise only collects.
        pMesh->ClearAllRenderDirty();
        row.mSet();
        EXPECT_TRUE(row.mCheck(instance)) << row.mWhat;
        EXPECT_EQ(pMesh->mRenderDirty, row.mBits) << row.mWhat;
    }
    // The property set itself accepts the value of the other type and keeps it; only the mesh's
    // callback ignores it. The key's type and the member can therefore disagree from here on.
    EXPECT_EQ(Props("box")->GetKeyType(Symbol(key("Gloss").c_str())), GetMetaClassDescription<int32_t>())
        << "the key holds the other type";
}

// Which keys a texture instance binds depends on its texture slot, one row a slot: every key is
// set on the set and asked to run its callbacks; a bound key runs exactly one.
TEST_F(RenderObjectMeshTest, EachTextureSlotBindsItsOwnKeys)
{
    const std::vector<std::string> uv = {"Move U",         "Move V",          "Scale U",        "Scale V",
                                         "Scale Origin U", "Scale Origin V",  "Shear U",        "Shear V",
                                         "Shear Origin U", "Shear Origin V",  "Rotate",         "Rotate Origin U",
                                         "Rotate Origin V"};
    const std::vector<std::string> diffuseOnly = {
        "Alpha Mode",          "Alpha Ref",          "Glow Intensity",   "Light Intensity",
        "Light Intensity Diffuse", "Light Intensity Specular", "Light Enable Rim", "Light Color Diffuse",
        "Light Color Specular", "Visible",           "Render Scene",     "Render Camera",
        "Render Size",         "Render Clear Color", "Gloss",            "Soft Depth Opacity"};
    // Every key that some slot could bind, so that each slot is also asked about the keys it must
    // not react to. The lists below are subsets of this one, and a key added to a slot has to be
    // added here too or it is never tried.
    std::vector<std::string> every = {"Texture", "Alpha", "Bump Scale", "Light Intensity Emissive"};
    every.insert(every.end(), uv.begin(), uv.end());
    every.insert(every.end(), diffuseOnly.begin(), diffuseOnly.end());

    std::vector<std::string> diffuse = {"Texture", "Alpha"};
    diffuse.insert(diffuse.end(), uv.begin(), uv.end());
    diffuse.insert(diffuse.end(), diffuseOnly.begin(), diffuseOnly.end());
    std::vector<std::string> uvSlot = {"Texture", "Alpha"};
    uvSlot.insert(uvSlot.end(), uv.begin(), uv.end());
    const std::vector<std::string> bump = {"Texture", "Bump Scale"};
    const std::vector<std::string> textureOnly = {"Texture"};
    const std::vector<std::string> emissive = {"Texture", "Light Intensity Emissive"};
    // Indexed by texture slot. Slot 0 takes the full diffuse list, slot 1 binds nothing at all,
    // not even "Texture", slots 2 and 5 take the bump scale, slot 4 the UV keys, slot 11 the
    // emissive intensity, and the others only their texture name.
    const std::vector<std::string> rows[RenderObject_Mesh::kTextureKindCount] = {
        diffuse, {}, bump, textureOnly, uvSlot, bump, textureOnly, textureOnly,
        textureOnly, textureOnly, textureOnly, emissive, textureOnly, textureOnly};
    for (int32_t slot = 0; slot < RenderObject_Mesh::kTextureKindCount; ++slot)
    {
        PropertySet set;
        RenderObject_Mesh::TextureInstance instance;
        // The prefix joins the texture's name with " - " and the key's word, so "wood.d3dtx" and
        // "Alpha" make "wood.d3dtx - Alpha". It has to be set before registering, because the
        // callbacks are bound under the complete names.
        instance.mKeyPrefix = Symbol("wood.d3dtx");
        instance.RegisterPropertyCallbacks(slot, &set);
        const std::vector<std::string>& bound = rows[slot];
        for (const std::string& word : every)
        {
            const Symbol key(("wood.d3dtx - " + word).c_str());
            // A float zero is stored whatever type the key really takes. That is enough here,
            // since the test counts how many callbacks run and does not look at what they do with
            // the value. The expected count of one also catches a key bound twice.
            set.SetKeyValue(key, 0.0f, true);
            const bool expected = std::find(bound.begin(), bound.end(), word) != bound.end();
            EXPECT_EQ(set.CallKeyCallbacks(key), expected ? 1 : 0) << "slot " << slot << ": " << word;
        }
        // Takes the instance's callbacks off the set while both still exist. The set would
        // otherwise keep callbacks into an instance that goes out of scope at the end of the turn.
        instance.Release(&set);
    }
}

// A clear colour other than the default asks for a render texture: made once (bits 0x04) and
// handed the colour; the default colour on a new instance makes none.
TEST_F(RenderObjectMeshTest, AClearColourOtherThanTheDefaultMakesTheRenderTextureAndIsHandedToIt)
{
    using TI = RenderObject_Mesh::TextureInstance;
    const auto key = [](const char* word) { return std::string("box_skin.d3dtx - ") + word; };
    RenderObject_Mesh* pMesh = PreparedBox();
    const TI& instance = pMesh->GetTextureInstance(0, 0);
    ASSERT_EQ(instance.mpRenderTexture, nullptr);
    pMesh->ClearAllRenderDirty();
    // The colour differs from the default (0, 0, 0, 1), so the instance creates its render texture
    // on the spot, raises 0x04 for the changed texture, and passes the colour on to it.
    Set(key("Render Clear Color").c_str(), Color(0.2f, 0.3f, 0.4f, 1.0f));
    ASSERT_NE(instance.mpRenderTexture, nullptr);
    EXPECT_EQ(instance.mpRenderTexture->mClearColor, Color(0.2f, 0.3f, 0.4f, 1.0f));
    EXPECT_EQ(pMesh->mRenderDirty, 0x04u);
    // With the render texture there, the default colour is handed over too and raises nothing.
    RenderTexture* pFirst = instance.mpRenderTexture;
    pMesh->ClearAllRenderDirty();
    Set(key("Render Clear Color").c_str(), Color(0, 0, 0, 1));
    // The pointer must be the one from before: a later colour updates the existing render texture
    // and does not replace it. That is also why no bit is raised, since the texture the draws bind
    // stays the same.
    EXPECT_EQ(instance.mpRenderTexture, pFirst);
    EXPECT_EQ(instance.mpRenderTexture->mClearColor, Color(0, 0, 0, 1));
    EXPECT_EQ(pMesh->mRenderDirty, 0u);
}

// The render scale moves only by a step whose squared length reaches 1e-8 (bits 0x12).
TEST_F(RenderObjectMeshTest, ARenderScaleStepBelowTheThresholdMarksNothing)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    RenderObject_Mesh::TextureInstance& instance = pMesh->GetTextureInstance(0, 0);
    pMesh->ClearAllRenderDirty();
    // The step has a squared length of 0.00005 squared, about 2.5e-9, which is below 1e-8, so the
    // stored scale stays exactly (1, 1, 1).
    instance.SetRenderScale(Vector3(1.00005f, 1.0f, 1.0f));
    EXPECT_EQ(instance.mRenderScale, Vector3(1, 1, 1));
    EXPECT_EQ(pMesh->mRenderDirty, 0u);
    // This step is (1, 0, -0.5) with a squared length of 1.25, far above the threshold, so the
    // value is stored and the bits go up.
    instance.SetRenderScale(Vector3(2.0f, 1.0f, 0.5f));
    EXPECT_EQ(instance.mRenderScale, Vector3(2.0f, 1.0f, 0.5f));
    EXPECT_EQ(pMesh->mRenderDirty, 0x12u);
}

// Each vertex-animation mixer has one owner: copies and assignments take it over, and it is
// destroyed once, with its last owner.
TEST_F(RenderObjectMeshTest, VertexAnimationMixersMoveWithCopiesAndAreDestroyedOnce)
{
    // Static because the destroy hook is a plain function pointer: the lambda cannot capture, so
    // it needs storage it can name directly. It is emptied first because it would keep its
    // contents if the test ran again in the same process.
    static std::vector<AnimationValueInterfaceBase*> sGone;
    sGone.clear();
    const MeshAnimationHooks saved = GetMeshAnimationHooks();
    MeshAnimationHooks hooks = saved;
    hooks.mpDestroy = [](AnimationValueInterfaceBase* p) { sGone.push_back(p); };
    SetMeshAnimationHooks(hooks);
    // Made-up addresses that only serve as identities. Nothing may dereference them, which holds
    // as long as the hook above, which just records the pointer, is the one called for
    // destruction. The hooks must therefore be replaced before any instance holds these values.
    auto* pPositions = reinterpret_cast<AnimationValueInterfaceBase*>(intptr_t(0x100));
    auto* pNormals = reinterpret_cast<AnimationValueInterfaceBase*>(intptr_t(0x200));
    auto* pOther = reinterpret_cast<AnimationValueInterfaceBase*>(intptr_t(0x300));
    {
        using VA = RenderObject_Mesh::VertexAnimationInstance;
        DCArray<VA> list;
        VA* pFirst = list.AddDefault();
        ASSERT_NE(pFirst, nullptr);
        EXPECT_EQ(pFirst->mpPositionMixer, nullptr);
        EXPECT_EQ(pFirst->mpNormalMixer, nullptr);
        pFirst->mpPositionMixer = pPositions;
        pFirst->mpNormalMixer = pNormals;
        // Twenty additions force the array to copy its elements. Both mixers must still be there,
        // both in element 0, and the destroy hook must not have run: a copy that left its pointer
        // behind in the source would destroy the mixer with it.
        for (int32_t i = 0; i < 20; ++i)
            list.AddDefault();
        int32_t owners = 0;
        for (const VA& va : list)
            owners += (va.mpPositionMixer ? 1 : 0) + (va.mpNormalMixer ? 1 : 0);
        EXPECT_EQ(owners, 2);
        EXPECT_EQ(list[0].mpPositionMixer, pPositions);
        EXPECT_TRUE(sGone.empty()) << "a moved mixer is not destroyed";

        // Assignment gives up what the target held and takes the source's.
        VA target;
        // The target already holds a mixer of its own, so the assignment has something to give up.
        // Without the destroy call for pOther that mixer would leak; without clearing the source,
        // list[0] and target would both destroy the same two.
        target.mpPositionMixer = pOther;
        target = list[0];
        EXPECT_EQ(sGone, std::vector<AnimationValueInterfaceBase*>{pOther});
        EXPECT_EQ(target.mpPositionMixer, pPositions);
        EXPECT_EQ(target.mpNormalMixer, pNormals);
        EXPECT_EQ(list[0].mpPositionMixer, nullptr);
        EXPECT_EQ(list[0].mpNormalMixer, nullptr);
    }
    // Three in all: pOther during the assignment, then pPositions and pNormals when the target
    // leaves the inner scope. The list's elements hold none by then, so they add nothing. The
    // inner scope is there to make these destructions happen before the count and before the hooks
    // are put back.
    EXPECT_EQ(sGone.size(), 3u);
    SetMeshAnimationHooks(saved);
}

// Follows one object through its preparation, a forced rebuild and several mesh lists. The lists
// are compared as sets: the same meshes in another order leave the instances, their built state
// and the prepared flag alone, which spares a full rebuild.
TEST_F(RenderObjectMeshTest, PreparingBuildsInstancesAndAReorderedListLeavesThem)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    EXPECT_TRUE(pMesh->mBaseMeshInstance.mbBuilt);
    ASSERT_EQ(pMesh->GetTextureInstanceCount(0), 1);
    EXPECT_EQ(pMesh->GetTextureInstance(0, 0).mTextureName, Symbol("box_skin.d3dtx"));
    // The box has one triangle set and one diffuse texture with no group of its own named, so a
    // single light group instance is made and the set refers to it by index 0.
    EXPECT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mLightGroupInstance, 0);
    // The instance follows the scene's group of its name, made for it.
    LightGroup* group = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(pMesh->mLightGroupInstances[0].mpLightGroup, group);
    // The group and the instance point at each other: the group heads a list of its instances. The
    // check compares addresses inside the object's array, so the links must be right after the
    // array was filled, not just when the element was made.
    EXPECT_EQ(group->mpFirstInstance, &pMesh->mLightGroupInstances[0]);
    // The overrides go to the new texture instances again with the frame's deferred callbacks.
    pMesh->mbPreparedToDraw = false;
    // Clearing both flags by hand makes the next PrepareToDraw build the base instance again
    // although no key changed. The old light group instance has to leave the group's list during
    // this, or the count checked below would be 2.
    pMesh->mBaseMeshInstance.mbBuilt = false;
    pMesh->PrepareToDraw();
    EXPECT_GE(PropertySet::GetPendingCount(), 1) << "\"Render Texture Overrides\" marked changed";
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(PropertySet::GetPendingCount(), 0);
    EXPECT_EQ(group->mInstanceCount, 1) << "the rebuilt instance replaced the old one in the group";

    DCArray<Handle<D3DMesh>> list;
    list.Add(Handle<D3DMesh>(Symbol("box.d3dmesh")));
    list.Add(Handle<D3DMesh>(Symbol("other.d3dmesh")));
    Set("D3D Mesh List", list);
    // With two meshes in the list the object now has two list instances beside the base instance,
    // which keeps the mesh of the "D3D Mesh" key.
    pMesh->PrepareToDraw();
    ASSERT_EQ(pMesh->mMeshInstanceList.GetSize(), 2);
    EXPECT_TRUE(pMesh->mMeshInstanceList[1].mbBuilt);
    DCArray<Handle<D3DMesh>> reordered;
    reordered.Add(list[1]);
    reordered.Add(list[0]);
    Set("D3D Mesh List", reordered);
    EXPECT_TRUE(pMesh->mbPreparedToDraw) << "the same meshes in another order change nothing";
    EXPECT_TRUE(pMesh->mMeshInstanceList[0].mbBuilt);
    // Element 0 still shows the first mesh of the old order. The instances are left where they
    // are; they are not rearranged to follow the new list.
    EXPECT_EQ(pMesh->mMeshInstanceList[0].mhD3DMesh.GetHandleObjectInfo(), list[0].GetHandleObjectInfo());
    DCArray<Handle<D3DMesh>> shorter;
    shorter.Add(list[1]);
    shorter.Add(Handle<D3DMesh>(Symbol("missing.d3dmesh")));
    Set("D3D Mesh List", shorter);
    EXPECT_EQ(pMesh->mMeshInstanceList.GetSize(), 1) << "a missing mesh is left out";
}

// A list entry counts by whether its mesh exists; setting the list loads nothing.
TEST_F(RenderObjectMeshTest, AListedMeshIsKeptWhenItExistsAndIsNotLoadedByTheList)
{
    // Eight bytes that are no mesh file. The resource exists in the location, so the list must
    // accept it, but loading it fails later, which separates "exists" from "can be loaded".
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    WriteFile("broken.d3dmesh", std::vector<uint8_t>(std::begin(junk), std::end(junk)));
    MeshOf("box");
    // Each row gives a mesh name and whether a list holding just that name yields an instance. The
    // question is answered from the resource's existence, not from its content.
    struct Row
    {
        const char* mName;
        bool mbKept;
    } rows[] = {
        {"other.d3dmesh", true},    // exists, not loaded yet: kept, not loaded on the spot
        {"broken.d3dmesh", true},   // exists but will not load: kept, its instance stays unbuilt
        {"missing.d3dmesh", false}, // no such resource
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mName);
        Handle<D3DMesh> handle{Symbol(row.mName)};
        // Guards the premise: a mesh already loaded by an earlier step would make the check after
        // setting the list meaningless. No other agent shows these meshes in this test.
        ASSERT_FALSE(handle.IsLoaded());
        DCArray<Handle<D3DMesh>> list;
        list.Add(handle);
        Set("D3D Mesh List", list);
        RenderObject_Mesh* pMesh = MeshOf("box");
        ASSERT_EQ(pMesh->mMeshInstanceList.GetSize(), row.mbKept ? 1 : 0);
        EXPECT_FALSE(handle.IsLoaded()) << "the list only asks whether the mesh exists";
        EXPECT_FALSE(handle.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
        // Loading happens here and not when the list is set. The instance is expected to be built
        // exactly when the handle ended up loaded, so "other" is built while "broken" stays
        // unbuilt without disturbing the object.
        pMesh->PrepareToDraw();
        if (row.mbKept)
        {
            EXPECT_EQ(pMesh->mMeshInstanceList[0].mbBuilt, handle.IsLoaded());
        }
        DCArray<Handle<D3DMesh>> empty;
        // Returns to no list instances, so the next row's count starts from zero and its list
        // really differs from the one in place.
        Set("D3D Mesh List", empty);
    }
    // A mesh whose load failed still exists and is kept; a list whose usable count is the
    // instances' and that holds each instance's mesh changes nothing.
    DCArray<Handle<D3DMesh>> broken;
    broken.Add(Handle<D3DMesh>(Symbol("broken.d3dmesh")));
    // The failure was recorded by the preparation in the loop above. It is the precondition for
    // what follows: the mesh must be known as unloadable and still count as existing.
    ASSERT_TRUE(broken[0].GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed));
    Set("D3D Mesh List", broken);
    RenderObject_Mesh* pMesh = MeshOf("box");
    ASSERT_EQ(pMesh->mMeshInstanceList.GetSize(), 1);
    pMesh->PrepareToDraw();
    EXPECT_FALSE(pMesh->mMeshInstanceList[0].mbBuilt);
    DCArray<Handle<D3DMesh>> reordered;
    reordered.Add(Handle<D3DMesh>(Symbol("missing.d3dmesh")));
    // The list holds two names, of which one is usable. One usable mesh equals the one instance,
    // and that instance's mesh is in the list, so nothing is rebuilt and the prepared flag
    // survives.
    reordered.Add(broken[0]);
    Set("D3D Mesh List", reordered);
    ASSERT_EQ(pMesh->mMeshInstanceList.GetSize(), 1);
    EXPECT_EQ(pMesh->mMeshInstanceList[0].mhD3DMesh.GetHandleObjectInfo(), broken[0].GetHandleObjectInfo());
    EXPECT_TRUE(pMesh->mbPreparedToDraw) << "nothing changed";
    // Gone from the location, the instance's mesh is no longer usable; a list of the same
    // count that names it still changes nothing.
    ASSERT_TRUE(mLocation->DeleteResource(Symbol("broken.d3dmesh")));
    DCArray<Handle<D3DMesh>> goneAndOther;
    goneAndOther.Add(broken[0]);
    // After the deletion only "other" is usable, so the usable count is again 1, equal to the one
    // instance. The instance's own mesh is still named in the list, and so the comparison finds no
    // change: the instance keeps the deleted mesh and "other" is not taken up.
    goneAndOther.Add(Handle<D3DMesh>(Symbol("other.d3dmesh")));
    Set("D3D Mesh List", goneAndOther);
    ASSERT_EQ(pMesh->mMeshInstanceList.GetSize(), 1);
    EXPECT_EQ(pMesh->mMeshInstanceList[0].mhD3DMesh.GetHandleObjectInfo(), broken[0].GetHandleObjectInfo());
    EXPECT_TRUE(pMesh->mbPreparedToDraw);
}

// Writes a real texture under the name the box refers to and checks that preparation alone loads
// it. Loading at the first draw would stall the frame that draws it; the used mark keeps a freshly
// loaded texture from looking idle.
TEST_F(RenderObjectMeshTest, PreparingLoadsTheOverrideTexturesOfVisibleInstancesAndMarksThemUsed)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->GetTextureInstanceCount(0), 1);
    const Handle<R3Texture>& handle = pMesh->GetTextureInstance(0, 0).mhOverrideTexture;
    ASSERT_NE(handle.GetHandleObjectInfo(), nullptr);
    EXPECT_TRUE(handle.IsLoaded()) << "loaded at preparation, not at the first draw";
    // Compares with the resource clock's present frame, which does not advance within this test,
    // so equality shows that preparation touched the handle.
    EXPECT_EQ(handle.GetHandleObjectInfo()->mLastUsedFrame, ResourceClock::GetFrameNumber());
}

TEST_F(RenderObjectMeshTest, UVTransformsScaleAboutTheirOriginAndRotateCounterclockwise)
{
    // Applies the six numbers as a 2 by 3 matrix to one point: m[0], m[2] and m[4] make the new u,
    // m[1], m[3] and m[5] the new v. The region arguments are neutral, offset 0 and scale 1, so
    // only the thirteen animation values act.
    auto apply = [](const float values[13], float u, float v) {
        float m[6];
        MakeTextureTransform(values, Vector2(0, 0), Vector2(1, 1), m);
        return Vector2(m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]);
    };
    float scale[13] = {0, 0, 2, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0};
    // Scaling by 2 about u = 0.5 gives 0.5 + (1 - 0.5) * 2 = 1.5 for u = 1, and leaves u = 0.5
    // where it is. A scale about zero would give 2 and 1.
    EXPECT_NEAR(apply(scale, 1.0f, 0.0f).x, 1.5f, 1e-6f);
    EXPECT_NEAR(apply(scale, 0.5f, 0.0f).x, 0.5f, 1e-6f);
    float rotate[13] = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 90, 0, 0};
    // The eleventh value is the rotation in degrees. A quarter turn takes (1, 0) to (0, 1); the
    // opposite sense of rotation would give (0, -1).
    const Vector2 r = apply(rotate, 1.0f, 0.0f);
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);
    float moved[13] = {0.25f, -0.5f, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    float m[6];
    MakeTextureTransform(moved, Vector2(0.5f, 0.0f), Vector2(2.0f, 1.0f), m);
    // The move of 0.25 is scaled by the region first and then shifted: 0.25 * 2 + 0.5 = 1.
    // Shifting before scaling would give 1.5. In v it is -0.5 * 1 + 0 = -0.5.
    EXPECT_NEAR(m[4], 1.0f, 1e-6f) << "move, then the region scale and offset";
    EXPECT_NEAR(m[5], -0.5f, 1e-6f);
}

TEST_F(RenderObjectMeshTest, AnOverrideWithAnEmptyValueHidesTheTextureAndRemovingItShowsIt)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->GetTextureInstanceCount(0), 1);
    Map<String, String> overrides;
    overrides[String("box_skin.d3dtx")] = String();
    // Set runs the deferred callbacks, so the override map reaches the texture instances at once
    // and needs no new preparation. Replacing the whole map is how an entry is removed: instances
    // no longer named in it return to their normal state.
    Set("Render Texture Overrides", overrides);
    EXPECT_TRUE(pMesh->GetTextureInstance(0, 0).mbHidden);
    Set("Render Texture Overrides", Map<String, String>());
    EXPECT_FALSE(pMesh->GetTextureInstance(0, 0).mbHidden);
}

namespace
{
template <class T>
AnimationValueInterfaceBase* OneKeyValue(const char* name, int32_t kind, const T& value)
{
    // Builds an animated value with a single key at time 0 and a stepped tangent, so it gives the
    // same value at any time and the tests need not care about the controller's clock. The kind
    // selects the channel it drives. The caller owns the result and deletes it.
    auto* p = new KeyframedValue<T>();
    auto* pSample = p->mSamples.AddDefault();
    pSample->mTime = 0.0f;
    pSample->mValue = value;
    pSample->mTangentMode = eTangentStepped;
    p->FinaliseSamples();
    p->mName = Symbol(name);
    p->SetKind(kind);
    return p;
}
} // namespace

// Animated values reach the diffuse texture named by the value through the slot of their kind:
// each float channel moves its member by the contribution, the texture channel swaps the drawn
// texture, the visibility channel hides it; other names and kinds are refused.
TEST_F(RenderObjectMeshTest, TextureAnimatedValuesDriveTheirSlotsMemberTextureAndVisibility)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    WriteFile("swap_skin.d3dtx", bytes);
    const MeshAnimationHooks savedHooks = GetMeshAnimationHooks();
    const AnimationManagerServices savedServices = GetAnimationManagerServices();
    // These two calls install the animation side's hooks and services, which are global. Both were
    // saved just above and are restored at the end. Without a mixer hook the object could not
    // combine values, which the ASSERT on mpCreateMixer checks before anything is added.
    RegisterAnimationGameTypes();
    InstallVertexAnimationMixers();
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->GetTextureInstanceCount(0), 1);

    ASSERT_EQ(pMesh->GetTextureInstance(0, 0).mTextureName, Symbol("box_skin.d3dtx"));
    ASSERT_NE(GetMeshAnimationHooks().mpCreateMixer, nullptr);
    // The controller supplies the weight: at contribution 1 a value counts fully. It is held by a
    // counted pointer here, and the object is handed the bare controller along with each value.
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetLength(10.0f);
    controller->SetContribution(1.0f);
    controller->SetActive(true);
    std::vector<AnimationValueInterfaceBase*> values;
    // A row is one attempt to add a float value: texture name, channel code, and whether the
    // object accepts it. Refusals come from the name, which must be that of a diffuse texture of
    // the mesh, or from a code that has no float channel here, such as 16 and 32.
    struct Row
    {
        const char* mName;
        int32_t mKind;
        bool mTaken;
    };
    // Code 17 moves u, 30 the scale origin u, 21 the rotation, 29 the rotation origin v.
    const Row rows[] = {{"box_skin.d3dtx", 17, true},  {"box_skin.d3dtx", 30, true}, {"box_skin.d3dtx", 21, true},
                        {"box_skin.d3dtx", 29, true},  {"box_skin.d3dtx", 16, false}, {"box_skin.d3dtx", 32, false},
                        {"other_skin.d3dtx", 17, false}, {"", 17, false}};
    for (const Row& row : rows)
    {
        // The value is the channel code plus 0.25, for example 17.25 for code 17. Every channel
        // thus gets its own number, and a value that landed in the wrong member would be seen at
        // once in the checks below.
        values.push_back(OneKeyValue<float>(row.mName, row.mKind, 0.25f + float(row.mKind)));
        EXPECT_EQ(pMesh->AddTextureAnimatedValue(controller.Get(), values.back()), row.mTaken)
            << row.mName << " kind " << row.mKind;
    }
    // Codes 22 and 23 are not floats: 22 takes a texture name as a string and 23 a bool for
    // visibility. A false there hides the texture.
    values.push_back(OneKeyValue<String>("box_skin.d3dtx", 22, String("swap_skin.d3dtx")));
    EXPECT_TRUE(pMesh->AddTextureAnimatedValue(controller.Get(), values.back()));
    values.push_back(OneKeyValue<bool>("box_skin.d3dtx", 23, false));
    EXPECT_TRUE(pMesh->AddTextureAnimatedValue(controller.Get(), values.back()));

    pMesh->ClearAllRenderDirty();
    pMesh->UpdateAnimation();
    const RenderObject_Mesh::TextureInstance& texture = pMesh->GetTextureInstance(0, 0);
    EXPECT_FLOAT_EQ(texture.mMoveU, 17.25f);
    EXPECT_FLOAT_EQ(texture.mScaleOriginU, 30.25f);
    EXPECT_FLOAT_EQ(texture.mRotate, 21.25f);
    EXPECT_FLOAT_EQ(texture.mRotateOriginV, 29.25f);
    // Channels without a value keep their defaults, 0 for a move and 1 for a scale, so the update
    // must write only the members that have a mixer.
    EXPECT_FLOAT_EQ(texture.mMoveV, 0.0f);
    EXPECT_FLOAT_EQ(texture.mScaleU, 1.0f);
    EXPECT_NE(pMesh->mRenderDirty & 0x04u, 0u);
    ASSERT_NE(texture.mhOverrideTexture.GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(texture.mhOverrideTexture.GetHandleObjectInfo()->GetObjectName(), Symbol("swap_skin.d3dtx"));
    EXPECT_TRUE(texture.mbHidden);

    // At contribution 0.4 the texture and visibility channels change nothing; the floats move by 0.4.
    controller->SetContribution(0.4f);
    // Undo what the first update did, so that a change made at the lower contribution can be told
    // from one left over. The members are written directly, without their keys, because the check
    // concerns only UpdateAnimation.
    pMesh->GetTextureInstance(0, 0).mbHidden = false;
    pMesh->GetTextureInstance(0, 0).mMoveU = 0.0f;
    pMesh->GetTextureInstance(0, 0).SetOverrideTexture(texture.mhTexture);
    pMesh->UpdateAnimation();
    EXPECT_FALSE(texture.mbHidden);
    EXPECT_EQ(texture.mhOverrideTexture.GetHandleObjectInfo()->GetObjectName(), Symbol("box_skin.d3dtx"));
    // The float channel is weighted: from 0 it moves by 0.4 of 17.25, which is 6.9. A name or a
    // bool cannot be taken in part, so at this contribution those two leave the instance alone.
    EXPECT_NEAR(texture.mMoveU, 17.25f * 0.4f, 1e-5f);

    pMesh->RemoveControllerValues(controller.Get());
    PropertySet::RunDeferredCallbacks();
    // Starts from zero so that any value still held for the controller would show up as a movement
    // in the next update.
    pMesh->GetTextureInstance(0, 0).mMoveU = 0.0f;
    pMesh->UpdateAnimation();
    EXPECT_FLOAT_EQ(texture.mMoveU, 0.0f) << "no value left under the controller";
    Set("D3D Mesh", Handle<D3DMesh>());
    // The test owns the values, so the mesh is taken off the object before they are deleted. The
    // controller is let go next and collected by DeleteUnreferenced. The hooks are restored only
    // then, because releasing the instances' mixers goes through them.
    for (AnimationValueInterfaceBase* p : values)
        delete p;
    controller = nullptr;
    PlaybackController::DeleteUnreferenced();
    SetMeshAnimationHooks(savedHooks);
    SetAnimationManagerServices(savedServices);
}

// One mesh is drawn in four situations, with the same pass kinds offered each time, and the test
// looks at which pass received the draw. An opaque set goes to kind 4 with a pre-pass in kind 0, a
// blended one to kind 5, and one marked for after the post effects to kind 6.
TEST_F(RenderObjectMeshTest, AnOpaqueZWritingMeshDrawsAPrePassAndAMainCallWithDepthFunctionTwo)
{
    // GetField looks render-state fields up by index, so the table describing them has to be built
    // first. Tests that read no render state can do without it.
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(f.Draws(0), 1);
        ASSERT_EQ(f.Draws(4), 1);
        // The pre-pass has already written the depth of these same triangles. The main call
        // therefore uses another depth function and leaves the depth write off, while the pre-pass
        // call itself has it on. Both must agree, or the main call would be rejected by its own
        // depth.
        EXPECT_EQ(f.First(4)->mRenderState.GetField(3), 2u);
        EXPECT_EQ(f.First(4)->mRenderState.GetField(2), 0u) << "no depth write after the pre-pass";
        EXPECT_EQ(f.First(0)->mRenderState.GetField(2), 1u);
        // Twelve primitives are the two triangles on each of the six faces, so the whole box goes
        // out in one call.
        EXPECT_EQ(f.First(4)->mPrimitiveCount, 12);
    }
    Set("Render Constant Alpha", 0.5f);
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        // A blended set must not lay down depth beforehand, because what is behind it still has to
        // show through. The blend mode read afterwards was resolved by the draw, from the constant
        // alpha and not from the mesh data.
        EXPECT_EQ(f.Draws(0), 0);
        ASSERT_EQ(f.Draws(5), 1) << "constant alpha 0.5 draws in \"Main_Alpha\"";
        EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mBlendMode, int32_t(BlendMode::eAlpha));
    }
    Set("Render Constant Alpha", -1.0f);
    Set("Render After Post-Effects", true);
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(0), 0);
        EXPECT_EQ(f.Draws(4), 0);
        EXPECT_EQ(f.Draws(6), 1) << "after post effects: pass kind 6";
    }
    // Behind the camera: culled, no draw.
    camera->SetPositionAndTarget(Vector3(0, 0, 5), Vector3(0, 0, 10));
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        // The object is still set to draw after the post effects, so kind 6 is where its draw
        // would appear. The zero therefore comes from culling and not from the draw having gone to
        // another pass.
        EXPECT_EQ(f.Draws(6), 0);
        EXPECT_FALSE(pMesh->mbSeenByCamera);
    }
}

// A triangle set's kept features are those of its blend mode of the moment: a mesh made opaque
// again after an alpha blend draws with neither alpha feature.
TEST_F(RenderObjectMeshTest, ATriangleSetsFeaturesFollowItsBlendModeBackToOpaque)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // Renders one frame and returns the feature word the triangle set keeps afterwards. The word
    // is brought up to date by the draw, so reading it without rendering would show the previous
    // state.
    auto featuresAfterDraw = [&]() {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        return pMesh->mBaseMeshInstance.mTriangleSets[0].mFeatures;
    };
    // The mask 0x600 covers two features together, 0x200 for the alpha test and 0x400 for alpha
    // blending, so a leftover of either is caught.
    EXPECT_EQ(featuresAfterDraw() & 0x600u, 0u) << "opaque";
    Set("Render Constant Alpha", 0.5f);
    EXPECT_EQ(featuresAfterDraw() & 0x600u, 0x400u) << "alpha blending";
    Set("Render Constant Alpha", -1.0f);
    // Setting the key alone changes nothing in the set: the blend mode is still the old one here.
    // Only the next draw resolves it, and it must clear the feature as well as set the mode.
    EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mBlendMode, int32_t(BlendMode::eAlpha)) << "not drawn yet";
    EXPECT_EQ(featuresAfterDraw() & 0x600u, 0u) << "opaque again";
    EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mBlendMode, int32_t(BlendMode::eNormal));
}

namespace
{
// Renders the box and the other object, in the given order, into one frame of the simple chain
// (its single kind-12 pass) and gives the sort keys of their main draws.
void SimpleChainKeys(Camera* camera, RenderObject_Mesh* pBox, RenderObject_Mesh* pOther, bool boxFirst,
                     uint64_t& boxKey, uint64_t& otherKey)
{
    FrameWithView f(camera, {12});
    // The kind-12 pass has no slot of its own: it is one of the view's children.
    RenderPass* pScene = nullptr;
    // Looks for the pass in the view's child list. Children of other kinds share that list, so the
    // child kind is tested before the cast to RenderPass; a child kind of 0 marks a pass.
    for (RenderViewChild* pChild = f.mpView->mpFirstChild; pChild && !pScene; pChild = pChild->mpNext)
        if (pChild->mChildKind == 0 && static_cast<RenderPass*>(pChild)->mDesc.mKind == 12)
            pScene = static_cast<RenderPass*>(pChild);
    // A failed ASSERT leaves only this helper and the keys stay at the caller's zeros. The callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE so that they do not go on to compare them.
    ASSERT_NE(pScene, nullptr);
    RenderObject_Mesh* order[2] = {boxFirst ? pBox : pOther, boxFirst ? pOther : pBox};
    // A pass lists its newest draw first: each object's draw is the head after its Render.
    uint64_t keys[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        order[i]->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(pScene->mDrawCount, i + 1);
        // Reads the key right after the object's own Render, while its draw is still at the head.
        // After the second object has rendered, the head is the second object's draw. The count
        // check proves that each Render added exactly one.
        keys[i] = pScene->mpFirstDraw->mSortKey;
        EXPECT_EQ(pScene->mpFirstDraw->mRenderState.GetField(1), 1u) << "the mesh keeps its depth test";
        EXPECT_EQ(pScene->mpFirstDraw->mRenderState.GetField(2), 1u) << "and its depth write";
    }
    // Turns the drawing order back into box and other: when the box drew first its key is in
    // element 0, else in element 1.
    boxKey = keys[boxFirst ? 0 : 1];
    otherKey = keys[boxFirst ? 1 : 0];
}
} // namespace

// The simple chain's single pass draws meshes with their depth states, the farther mesh first,
// whichever object drew first and wherever the heap put the meshes' vertex arrays (equal depths
// do not depend on the heap).
TEST_F(RenderObjectMeshTest, TheSimpleChainDrawsTheFartherOpaqueMeshFirst)
{
    R3RenderStateBlock::InitializeFieldTable();
    // Two meshes of their own vertex arrays on the z axis, the box at 0 and the other at 4.
    Agent::FindAgent(Symbol("hung"))->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.0f, 0.0f, 4.0f)));
    // Changing the local transform does not by itself refresh the cached world transform of the
    // node, so it is marked stale. The same pair of calls appears wherever these tests move an
    // agent.
    Agent::FindAgent(Symbol("hung"))->mpNode->Invalidate();
    RenderObject_Mesh* pBox = PreparedBox();
    Props("hung")->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("other.d3dmesh")), true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pOther = MeshOf("hung");
    ASSERT_NE(pOther, nullptr);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);

    // Seen from either end of the axis, each object drawing first.
    for (const float cameraZ : {-5.0f, 9.0f})
        for (const bool boxFirst : {true, false})
        {
            SCOPED_TRACE(testing::Message() << "camera z " << cameraZ << (boxFirst ? ", box first" : ", other first"));
            // The camera looks at the midpoint z = 2 from either end. From z = -5 the box is 5
            // away and the other 9; from z = 9 it is the other way round. A fixed order by object
            // or by address would pass one direction and fail the other.
            camera->SetPositionAndTarget(Vector3(0.0f, 0.0f, cameraZ), Vector3(0.0f, 0.0f, 2.0f));
            uint64_t boxKey = 0, otherKey = 0;
            ASSERT_NO_FATAL_FAILURE(SimpleChainKeys(camera, pBox, pOther, boxFirst, boxKey, otherKey));
            // The smaller key is drawn first, so the farther object must have the smaller one.
            // Depth has to win here over any state the keys also encode.
            if (cameraZ > 2.0f)
                EXPECT_LT(boxKey, otherKey) << "the box is the farther one";
            else
                EXPECT_LT(otherKey, boxKey) << "the other is the farther one";
        }
}

// A wide flat mesh whose centre is as far as a box standing on it goes down first: the order is
// by the far end of each object's sphere.
TEST_F(RenderObjectMeshTest, InTheSimpleChainAWideFloorAsFarAsTheBoxOnItDrawsFirst)
{
    R3RenderStateBlock::InitializeFieldTable();
    // The floor is moved half a unit down, directly below the box, so its centre has the same
    // depth along the level view as the box's. Comparing centres would then leave the order to
    // chance.
    Agent::FindAgent(Symbol("hung"))->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.0f, -0.5f, 0.0f)));
    Agent::FindAgent(Symbol("hung"))->mpNode->Invalidate();
    RenderObject_Mesh* pBox = PreparedBox();
    Props("hung")->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("other.d3dmesh")), true);
    // The scale makes the second mesh 8 units wide and deep but flat. The bounding sphere grows
    // with the largest scale, so its far end lies well behind that of the box.
    Props("hung")->SetKeyValue(Symbol("Render Axis Scale"), Vector3(8.0f, 0.1f, 8.0f), true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pFloor = MeshOf("hung");
    ASSERT_NE(pFloor, nullptr);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);
    // Looking level along z: both centres lie at the same view depth.
    camera->SetPositionAndTarget(Vector3(0.0f, 0.0f, -5.0f), Vector3(0.0f, 0.0f, 0.0f));
    for (const bool boxFirst : {true, false})
    {
        SCOPED_TRACE(boxFirst ? "box first" : "floor first");
        uint64_t boxKey = 0, floorKey = 0;
        ASSERT_NO_FATAL_FAILURE(SimpleChainKeys(camera, pBox, pFloor, boxFirst, boxKey, floorKey));
        // Checked with either object drawing first, so the result comes from the keys and not from
        // the order of submission.
        EXPECT_LT(floorKey, boxKey);
    }
}

// A new camera counts as a cut, and previous positions are of no use right after one. Velocity
// draws, kind 9, are therefore held back for frames 0 to 39, and frame 40 is the first to have
// one. A longer or shorter pause fails at the frame printed.
TEST_F(RenderObjectMeshTest, ACameraCutSuppressesMotionBlurForFortyFrames)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    camera->mbFXMotionBlurEnabled = true;
    for (int32_t frame = 0; frame < 41; ++frame)
    {
        // Each turn of the loop is a frame of its own, because the counter advances with the
        // object's renders and draws pile up in a pass that is used again.
        FrameWithView f(camera, {3, 4, 9});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(9), frame < 40 ? 0 : 1) << frame;
    }
    // The counter has run out by the end, so blur stays on from here until the next cut.
    EXPECT_EQ(pMesh->mDrawCounter, 0);
}

// The velocity draw goes with what the object shows: one that writes no colour (a depth-only
// occluder) leaves the motion blur alone, as it draws no glow or outline either.
TEST_F(RenderObjectMeshTest, OnlyAnObjectThatWritesColourDrawsItsVelocity)
{
    // One row is the colour write setting and the velocity draws expected in the last frame of the
    // run.
    struct Case
    {
        bool mColorWrite;
        int32_t mVelocityDraws;
    };
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    camera->mbFXMotionBlurEnabled = true;
    for (const Case c : {Case{true, 1}, Case{false, 0}})
    {
        Set("Render Color Write", c.mColorWrite);
        PropertySet::RunDeferredCallbacks();
        ASSERT_EQ(pMesh->mbColorWrite, c.mColorWrite);
        // Starts at -1, a count no frame can give, so that a loop that never ran could not look
        // like the expected 0.
        int32_t velocityDraws = -1;
        // Past the camera cut's forty frames without blur.
        for (int32_t frame = 0; frame < 41; ++frame)
        {
            FrameWithView f(camera, {3, 4, 9});
            pMesh->Render(f.mViews, &f.mFrame);
            // Only the last frame's count is kept. The frames before it are there to get past the
            // cut, without which the first case would also show zero.
            velocityDraws = f.Draws(9);
        }
        EXPECT_EQ(velocityDraws, c.mVelocityDraws) << "colour write " << c.mColorWrite;
    }
}

TEST_F(RenderObjectMeshTest, ABoxWithOneCornerOnAPlaneAndTheRestBehindIsCulled)
{
    // Planes facing +x at x = 1 (inside where x >= 1); the others accept everything.
    float planes[6][4] = {};
    // This plane gives x - 1, which is positive in front. The other five have zero coefficients
    // and a constant of 100, so they accept everything and only this one can cull.
    planes[0][0] = 1.0f;
    planes[0][3] = -1.0f;
    for (int32_t i = 1; i < 6; ++i)
        planes[i][3] = 100.0f;
    BoundingBox box;
    box.mMin = Vector3(0, 0, 0);
    box.mMax = Vector3(1, 1, 1);
    // The sphere reaches far enough across the plane: its centre gives 0.5 - 1 = -0.5, which is
    // not below -0.87. The sphere test alone would keep the object, so the answer comes from the
    // box corners.
    const Sphere sphere(Vector3(0.5f, 0.5f, 0.5f), 0.87f);
    EXPECT_TRUE(RenderObject_MeshViewCulled(planes, sphere, box, 1.0f)) << "the touching face counts as behind";
    // The farthest corner now gives 1.01 - 1 = 0.01, in front of the plane, and a single corner in
    // front is enough to keep the box. At exactly 1 the value is 0, which still counts as behind.
    box.mMax.x = 1.01f;
    EXPECT_FALSE(RenderObject_MeshViewCulled(planes, sphere, box, 1.0f));
}

// The culling answer is the one of the plain rule (the sphere behind a plane by more than its
// radius, or all eight corners of the box behind one plane), also for planes with zero or negative
// zero coefficients, boxes with a corner that is not a number, and values met only near a plane.
TEST_F(RenderObjectMeshTest, CullingAnswersAsTheSphereAndTheEightCornersDo)
{
    // The reference written out as plainly as possible: first the sphere against all planes, then
    // the eight corners against each plane. Bits 0, 1 and 2 of k choose the maximum or minimum in
    // x, y and z. The function under test may be arranged quite differently but must agree on
    // every input.
    auto plain = [](const float planes[6][4], const Sphere& sphere, const BoundingBox& box, float scale) {
        // Only the sphere is multiplied by the scale; the box corners are used as they come. A
        // test box therefore has to be given in its final size already.
        const Vector3 c = sphere.mCenter * scale;
        for (int32_t i = 0; i < 6; ++i)
            if (planes[i][0] * c.x + planes[i][1] * c.y + planes[i][2] * c.z + planes[i][3] < -(sphere.mRadius * scale))
                return true;
        for (int32_t i = 0; i < 6; ++i)
        {
            bool allBehind = true;
            for (int32_t k = 0; k < 8 && allBehind; ++k)
                allBehind = planes[i][0] * ((k & 1) ? box.mMax.x : box.mMin.x) + planes[i][1] * ((k & 2) ? box.mMax.y : box.mMin.y) +
                                planes[i][2] * ((k & 4) ? box.mMax.z : box.mMin.z) + planes[i][3] <=
                            0.0f;
            if (allBehind)
                return true;
        }
        return false;
    };
    // A fixed seed and a simple linear congruential generator make the 3000 rounds the same on
    // every machine, so a failing round number can be run again.
    uint32_t seed = 12345u;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // The remainder lies between 0 and 2000, so the result runs from -4 to 4 in steps of
        // 0.004. Such a coarse grid makes values that fall close to or exactly on a plane fairly
        // likely.
        return float(int32_t(seed >> 8) % 2001 - 1000) / 250.0f;
    };
    // Put into plane coefficients on every seventh round and into a box corner on every eleventh.
    // With a NaN every comparison is false, so such a plane or corner never counts as behind and
    // the object is kept. A shortcut using minima or maxima could easily answer differently.
    const float specials[] = {0.0f, -0.0f, std::nanf(""), 1e-30f};
    int32_t culled = 0;
    for (int32_t round = 0; round < 3000; ++round)
    {
        float planes[6][4];
        for (auto& plane : planes)
        {
            for (float& value : plane)
                value = next();
            // Half of the rounds keep most of the space in front, so that both answers are met.
            plane[3] += round % 2 ? 9.0f : 0.0f;
        }
        BoundingBox box;
        box.mMin = Vector3(next(), next(), next());
        // Adding absolute values to the minimum keeps the box the right way round. The special
        // corner put in below may break this on purpose.
        box.mMax = box.mMin + Vector3(std::fabs(next()), std::fabs(next()), std::fabs(next()));
        if (round % 7 == 0)
            planes[round % 6][round % 3] = specials[(round / 7) % 4];
        if (round % 11 == 0)
            box.mMin.y = specials[(round / 11) % 4];
        const Sphere sphere(Vector3(next(), next(), next()), std::fabs(next()));
        const bool expected = plain(planes, sphere, box, 1.5f);
        culled += expected ? 1 : 0;
        ASSERT_EQ(RenderObject_MeshViewCulled(planes, sphere, box, 1.5f), expected) << "round " << round;
    }
    // Guards the test itself: between 100 and 2900 of the 3000 rounds must be culled, so neither
    // answer is so rare that a function always returning the same one would nearly pass.
    EXPECT_GT(culled, 100);
    EXPECT_LT(culled, 2900);
}

// Views of one camera cull the object alike, whichever comes first and whatever view of another
// camera lies between them: each draws what it draws alone.
TEST_F(RenderObjectMeshTest, ViewsOfOneCameraCullAlikeWithAnotherCamerasViewBetween)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* shared = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(shared, nullptr);
    // A camera of its own (a copy would move the same agent).
    Camera other;
    // This camera has no agent whose keys would fill it in, so the lens and the clip distances are
    // set by hand. Without them the frustum planes would have no dependable values to cull
    // against.
    other.SetHFOV(60.0f);
    other.SetAspectRatio(1.5f);
    other.SetNearClip(0.1f);
    other.SetFarClip(100.0f);
    // Whether each of the two cameras has the box in sight. All four combinations are tried,
    // because an answer carried over from the wrong view only shows when the two differ.
    struct Case
    {
        bool mSharedSees;
        bool mOtherSees;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}})
    {
        SCOPED_TRACE(testing::Message() << "shared sees " << c.mSharedSees << ", other sees " << c.mOtherSees);
        // The positions stay the same and only the target changes: looking at the origin sees the
        // box, looking the opposite way puts it behind the camera.
        shared->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, c.mSharedSees ? 0.0f : -10.0f));
        other.SetPositionAndTarget(Vector3(5, 0, 0), Vector3(c.mOtherSees ? 0.0f : 10.0f, 0, 0));
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, 1);
        RenderFrame frame(&heap, 1, &updates);
        RenderTargetUsage usage;
        RenderScene* scene = frame.AddBareScene();
        RenderObjectViewBlock block;
        // The shared camera comes first and last, with the other one between. A culling answer
        // remembered for the previous view must be matched to its camera, or the third view would
        // take the second view's answer.
        Camera* cameras[3] = {shared, &other, shared};
        for (int32_t i = 0; i < 3; ++i)
        {
            RenderViewDesc desc;
            desc.mpCamera = cameras[i];
            RenderView* view = frame.AddView(scene, desc);
            ASSERT_NE(view, nullptr);
            RenderPassDesc pass;
            pass.mKind = 4;
            pass.mbBackBuffer = 1;
            view->AddPass(pass, usage);
            view->mKindMask |= 1u << 4;
            block.mViews[i] = view;
        }
        RenderObjectViews views;
        views.mCount = 3;
        views.mpFirst = views.mpLast = &block;
        pMesh->Render(views, &frame);
        // Views 0 and 2 must agree because they have the same camera, and view 1 must follow its
        // own. A view that does not see the object has no draw at all.
        EXPECT_EQ(block.mViews[0]->GetPass(4)->mDrawCount, c.mSharedSees ? 1 : 0);
        EXPECT_EQ(block.mViews[1]->GetPass(4)->mDrawCount, c.mOtherSees ? 1 : 0);
        EXPECT_EQ(block.mViews[2]->GetPass(4)->mDrawCount, c.mSharedSees ? 1 : 0);
        frame.Release();
    }
}

// The player reaches the mesh through the agent's properties: binding its callbacks on "box" makes
// the texture name key select an instance. The link runs both ways, player to texture instance and
// back, and a name that matches nothing has to clear both ends.
TEST_F(RenderObjectMeshTest, AMoviePlayerBindsItsTextureAndAnUnknownNameUnbindsIt)
{
    MoviePlayer fresh;
    EXPECT_EQ(fresh.mVolumeScale, 2.0f);
    EXPECT_FALSE(fresh.mbLooping);
    EXPECT_EQ(fresh.mpController, nullptr);

    // The mesh is prepared before the player is bound, since the name is looked up among the
    // texture instances that preparation creates.
    RenderObject_Mesh* pMesh = PreparedBox();
    MoviePlayer player;
    player.BindPropertyCallbacks(Agent::FindAgent(Symbol("box")));
    Set("Movie texture name", String("box_skin.d3dtx"));
    ASSERT_NE(player.mpTextureInstance, nullptr);
    EXPECT_EQ(pMesh->GetTextureInstance(0, 0).mpMoviePlayer, &player);
    pMesh->ClearAllRenderDirty();
    Set("Movie texture name", String("nothing.d3dtx"));
    EXPECT_EQ(player.mpTextureInstance, nullptr);
    EXPECT_EQ(pMesh->GetTextureInstance(0, 0).mpMoviePlayer, nullptr);
    // Losing the movie changes what the texture shows, so the object is told through its dirty
    // bits: 0x20 together with the 0x04 that other texture changes raise.
    EXPECT_EQ(pMesh->mRenderDirty, 0x24u);
    // The player is a local variable, while the property set lives until the scene closes. Its
    // callbacks must come off before it is destroyed, or the next change of the key would call
    // into it.
    Props("box")->RemoveAllCallbacks(&player);
}

namespace
{
// A two-bone skeleton for the skinned bar: "root" at the origin, "tip" one unit up.
void MakeBarSkeleton(Skeleton& skeleton)
{
    // Entries are added with the parent ahead of the child, and the child names its parent both by
    // symbol and by index 0. The reference stays the root's because nothing uses pRoot after the
    // second entry is added.
    Skeleton::Entry* pRoot = skeleton.mEntries.AddDefault();
    pRoot->mJointName = Symbol("root");
    Skeleton::Entry* pTip = skeleton.mEntries.AddDefault();
    pTip->mJointName = Symbol("tip");
    pTip->mParentName = Symbol("root");
    pTip->mParentIndex = 0;
    pTip->mLocalPos = Vector3(0.0f, 1.0f, 0.0f);
    // Runs after all entries are filled in, since an instance is made from what this step derives
    // from them.
    SkeletonInstance::PrepareSkeleton(skeleton);
}

// Where a point goes under one bone of a "BufferSkinning" block (three rows of four).
Vector3 SkinPoint(const float* rows, const Vector3& p)
{
    // Each row holds three factors and a translation in its fourth place, so the point is treated
    // as a column. This is the transpose of the form used by Vector3 times Matrix4 elsewhere here.
    // One bone takes 12 floats, so bone n starts at rows + 12 * n.
    auto row = [&](int32_t r) { return rows[r * 4] * p.x + rows[r * 4 + 1] * p.y + rows[r * 4 + 2] * p.z + rows[r * 4 + 3]; };
    return Vector3(row(0), row(1), row(2));
}
} // namespace

// Writes the skinned seed of the mesh fuzz target: the bar in one ring (every stream and the
// palette, a fifth of the bytes of a finer bar; inputs near the seed's size set the fuzzer's
// pace). Run by hand when the mesh format changes.
TEST_F(RenderObjectMeshTest, DISABLED_WriteMeshFuzzSeeds)
{
    // gtest leaves a test named DISABLED_ out of normal runs unless it is told to include them.
    // That matters here because the test writes a file into the source tree and not into the
    // fixture's location.
    D3DMesh bar;
    bar.mName = "skinned_bar.d3dmesh";
    MeshBuilder::FillSkinnedBar(bar, 0.2f, 1.6f, 1, "sample_checker.d3dtx");
    const std::vector<uint8_t> bytes = MeshBuilder::Write(bar, "skinned_bar.d3dmesh");
    ASSERT_FALSE(bytes.empty());
    std::ofstream(std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/Mesh/skinned_bar", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Joins a skinned mesh with a skeleton on the same agent's node, bends one bone and then follows
// the result through a frame: the bone indices found by name, the bounds of the pose, the palette
// the draws carry, and the box handed to shadow mapping.
TEST_F(RenderObjectMeshTest, ASkinnedMeshBindsItsBonesDrawsWithItsPaletteAndBoundsFollowThePose)
{
    R3RenderStateBlock::InitializeFieldTable();
    D3DMesh bar;
    bar.mName = "bar.d3dmesh";
    MeshBuilder::FillSkinnedBar(bar, 0.25f, 2.0f, 8, "bar_skin.d3dtx");
    WriteFile("bar.d3dmesh", MeshBuilder::Write(bar, "bar.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("bar.d3dmesh");
    ASSERT_TRUE(pMesh->mBaseMeshInstance.mbDeformable);

    // The pose update reaches the skeleton through the animation area's hook.
    const MeshAnimationHooks saved = GetMeshAnimationHooks();
    MeshAnimationHooks hooks = saved;
    // The mesh code does not call the skeleton itself but goes through this hook, so without it
    // the pose would never be updated. The saved set is put back at the end because the hooks are
    // global.
    hooks.mpUpdateSkeletonPose = [](SkeletonInstance* p, bool rootMotion, bool force) { p->UpdatePose(rootMotion, force); };
    SetMeshAnimationHooks(hooks);
    Skeleton skeleton;
    MakeBarSkeleton(skeleton);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    // The instance is attached to the agent's node, which is where the mesh looks for it. It
    // refers to the local skeleton, so it has to be removed and deleted before that variable goes
    // out of scope.
    SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, agent.Get(), agent->mpNode.Get(), Handle<Skeleton>());
    ASSERT_NE(pSkeleton, nullptr);
    EXPECT_EQ(pMesh->GetSkeletonInstance(), pSkeleton);
    // The tip bends a quarter turn about z: its half of the bar lies along -x from (0, 1, 0).
    SklNodeData* pTip = pSkeleton->FindNode(Symbol("tip"));
    ASSERT_NE(pTip, nullptr);
    const float s = std::sqrt(0.5f);
    // The components are x, y, z, w. With s the square root of one half this is a turn of 90
    // degrees about z, and it takes +y to -x. The position repeats the bone's own offset, so only
    // the direction changes.
    pTip->mNode.mLocalXform = Transform(Quaternion(0.0f, 0.0f, s, s), Vector3(0.0f, 1.0f, 0.0f));
    // Marks the bone's cached global transform stale, so that the pose update picks the new
    // rotation up.
    pTip->mNode.Invalidate();

    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 1, -6), Vector3(0, 1, 0));
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        const RenderObject_Mesh::MeshInstance& instance = pMesh->mBaseMeshInstance;
        // The mesh's palette names its bones, and the instance turns the names into indices of
        // this skeleton: root is 0 and tip is 1.
        ASSERT_EQ(instance.mBonePaletteInstances.GetSize(), 1);
        ASSERT_EQ(instance.mBonePaletteInstances[0].mBoneIndices.GetSize(), 2);
        EXPECT_EQ(instance.mBonePaletteInstances[0].mBoneIndices[0], 0);
        EXPECT_EQ(instance.mBonePaletteInstances[0].mBoneIndices[1], 1);

        // The skinned box: the root half as it was, the tip half's sphere (centre (0, 1.5, 0),
        // radius |(0.25, 0.5, 0.25)|) turned to (-0.5, 1, 0).
        const float r = std::sqrt(0.25f * 0.25f * 2.0f + 0.25f);
        // With r = 0.612 the turned tip sphere reaches from -1.112 in x and up to 1.612 in y,
        // while the root half, centred at (0, 0.5, 0), sets the lower limit of -0.112. The box is
        // the union of the two spheres' boxes and thus looser than the real shape.
        EXPECT_NEAR(pMesh->mSkinnedBoundingBox.mMax.y, 1.0f + r, 1e-4f);
        EXPECT_NEAR(pMesh->mSkinnedBoundingBox.mMin.x, -0.5f - r, 1e-4f);
        EXPECT_NEAR(pMesh->mSkinnedBoundingBox.mMin.y, 0.5f - r, 1e-4f);

        // The main draw carries the palette: bone 1 turns the bar's top onto -x.
        ASSERT_EQ(f.Draws(4), 1);
        const DrawCall* pDraw = f.First(4);
        const float* rows = nullptr;
        int32_t count = 0;
        // Walks the draw's whole list of parameter groups in search of type 6. For data kept in
        // the frame, the first word of an entry is its address and the second its length in
        // floats. A group link may be empty, so the head is checked first.
        for (const R3EffectParameterGroupList* link = &pDraw->mParameters; link; link = link->mpNext)
            if (link->mpHead)
                for (int32_t i = 0; i < link->mpHead->GetCount(); ++i)
                    if (link->mpHead->GetEntry(i).mId == 6 &&
                        link->mpHead->GetEntry(i).mKind == R3EffectParameterGroup::eKind_BufferData)
                    {
                        rows = reinterpret_cast<const float*>(link->mpHead->EntryData(i)[0]);
                        count = int32_t(link->mpHead->EntryData(i)[1]);
                    }
        ASSERT_NE(rows, nullptr) << "a skinned set binds \"BufferSkinning\"";
        // Two bones of three rows with four floats each make 24.
        EXPECT_EQ(count, 24);
        // The top of the bar is (0, 2, 0), one unit above the tip bone. The quarter turn lays that
        // unit along -x, so the point comes out at (-1, 1, 0). The second matrix starts 12 floats
        // in.
        const Vector3 top = SkinPoint(rows + 12, Vector3(0.0f, 2.0f, 0.0f));
        EXPECT_NEAR(top.x, -1.0f, 1e-5f);
        EXPECT_NEAR(top.y, 1.0f, 1e-5f);
        // The root bone did not move, so its matrix must leave a point at the foot of the bar
        // where it was.
        const Vector3 foot = SkinPoint(rows, Vector3(0.25f, 0.0f, 0.25f));
        EXPECT_NEAR(foot.x, 0.25f, 1e-5f);
        EXPECT_NEAR(foot.z, 0.25f, 1e-5f);
        // The pre-pass of the same set skins too.
        ASSERT_EQ(f.Draws(0), 1);
        EXPECT_NE(f.First(0)->mParameters.mpHead, nullptr);
    }

    // The shadow-map box: the skinned box's corners in the agent's world, centre their mean.
    Vector3 centre;
    Vector3 corners[8];
    pMesh->GetShadowCasterBounds(centre, corners);
    // Corner 0 is the minimum and corner 6 the maximum in the order the function uses. The agent
    // stands unturned and unscaled at the origin, so the world corners equal the object-space ones
    // here.
    EXPECT_EQ(corners[0], pMesh->mSkinnedBoundingBox.mMin);
    EXPECT_EQ(corners[6], pMesh->mSkinnedBoundingBox.mMax);
    EXPECT_NEAR(centre.y, (pMesh->mSkinnedBoundingBox.mMin.y + pMesh->mSkinnedBoundingBox.mMax.y) * 0.5f, 1e-5f);

    // The instance must leave the node before it is deleted, or the mesh would still find it
    // there. Both happen before the hook is restored and before the local skeleton ends.
    EXPECT_TRUE(agent->mpNode->RemoveObjData(pSkeleton));
    delete pSkeleton;
    SetMeshAnimationHooks(saved);
}

// Off camera the skinned box only follows the "root" bone; a skeleton without one has nothing
// to follow, so its box is made again from the skinned instances.
TEST_F(RenderObjectMeshTest, RootMotionMovesTheSkinnedBoxOnlyWithARootBone)
{
    D3DMesh bar;
    bar.mName = "bar.d3dmesh";
    MeshBuilder::FillSkinnedBar(bar, 0.25f, 2.0f, 8, "bar_skin.d3dtx");
    WriteFile("bar.d3dmesh", MeshBuilder::Write(bar, "bar.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("bar.d3dmesh");
    const MeshAnimationHooks saved = GetMeshAnimationHooks();
    MeshAnimationHooks hooks = saved;
    hooks.mpUpdateSkeletonPose = [](SkeletonInstance* p, bool rootMotion, bool force) { p->UpdatePose(rootMotion, force); };
    SetMeshAnimationHooks(hooks);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    // The name of the bone at the top, and whether the bounds are expected to be computed afresh.
    // "base" gives a skeleton of the same shape without a bone called "root".
    const struct
    {
        const char* mpRoot;
        bool mbRemade;
    } kCases[] = {{"root", false}, {"base", true}};
    // The skeletons are kept outside the loop so that each outlives the instance made from it.
    Skeleton skeletons[std::size(kCases)];
    for (size_t i = 0; i < std::size(kCases); ++i)
    {
        const auto& c = kCases[i];
        SCOPED_TRACE(c.mpRoot);
        Skeleton& skeleton = skeletons[i];
        MakeBarSkeleton(skeleton);
        // Renaming has to be done in both places, the joint and the child's reference to its
        // parent, or the tip would name a parent that no longer exists.
        skeleton.mEntries[0].mJointName = Symbol(c.mpRoot);
        skeleton.mEntries[1].mParentName = Symbol(c.mpRoot);
        SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, agent.Get(), agent->mpNode.Get(), Handle<Skeleton>());
        ASSERT_NE(pSkeleton, nullptr);
        // A full computation first, without root motion, so that the second call has a box and a
        // root position to start from.
        pMesh->UpdateSkinnedBounds(pSkeleton, false, true);
        // A box the pose does not give; the root stands still, so following it keeps the box.
        pMesh->mSkinnedBoundingBox.mMin = Vector3(-9.0f, -9.0f, -9.0f);
        pMesh->mSkinnedBoundingBox.mMax = Vector3(9.0f, 9.0f, 9.0f);
        // The second argument asks for the short way, which moves the existing box along with the
        // root bone. The obviously wrong box set just above tells which way was taken: it survives
        // when only followed and disappears when computed again.
        pMesh->UpdateSkinnedBounds(pSkeleton, true, true);
        if (c.mbRemade)
        {
            // Only the tip's entry finds its bone (the mesh names the other "root").
            const float r = std::sqrt(0.25f * 0.25f * 2.0f + 0.25f);
            // Just the tip's half counts, a sphere centred at (0, 1.5, 0) with r = 0.612, so the
            // box runs from 0.888 to 2.112 in y. The renamed root adds nothing because the mesh's
            // palette finds no bone of its name.
            EXPECT_NEAR(pMesh->mSkinnedBoundingBox.mMax.y, 1.5f + r, 1e-4f);
            EXPECT_NEAR(pMesh->mSkinnedBoundingBox.mMin.y, 1.5f - r, 1e-4f);
        }
        else
        {
            EXPECT_EQ(pMesh->mSkinnedBoundingBox.mMin, Vector3(-9.0f, -9.0f, -9.0f));
            EXPECT_EQ(pMesh->mSkinnedBoundingBox.mMax, Vector3(9.0f, 9.0f, 9.0f));
        }
        EXPECT_TRUE(agent->mpNode->RemoveObjData(pSkeleton));
        delete pSkeleton;
    }
    SetMeshAnimationHooks(saved);
}

// Without a mesh the skinned box is still its initial zero box, so all eight corners fall on the
// agent's place and the centre, their mean, does too. A caller gets a point at the object and not
// values left over in its array.
TEST_F(RenderObjectMeshTest, AnObjectThatNeverHadAMeshOrSkeletonGivesShadowCornersAtTheAgent)
{
    RenderObject_Mesh* pMesh = MeshOf("box");
    ASSERT_NE(pMesh, nullptr);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    agent->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(3.0f, 0.0f, 0.0f)));
    agent->mpNode->Invalidate();
    Vector3 centre;
    Vector3 corners[8];
    pMesh->GetShadowCasterBounds(centre, corners);
    for (const Vector3& c : corners)
        EXPECT_EQ(c, Vector3(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(centre, Vector3(3.0f, 0.0f, 0.0f));
}

// The expected corners are computed here with the same matrix and compared by their bits, so the
// order of the arithmetic is fixed as well as its result. A shorter route that is equal in exact
// arithmetic may round differently and fails.
TEST_F(RenderObjectMeshTest, ShadowCornersGoThroughTheScaleRotationTranslationMatrix)
{
    // Each corner of the skinned box times the matrix of the scale, the agent's rotation and its
    // position (not the corner scaled and then turned by the quaternion: other bits).
    // Rows past the first: turns whose matrices hold exact and signed zeros (a half turn, a
    // quarter turn, none), negative axis scales and a box and place of zeros of either sign,
    // compared bit for bit.
    RenderObject_Mesh* pMesh = MeshOf("box");
    ASSERT_NE(pMesh, nullptr);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    // Half of 37 degrees in radians, as a quaternion is built from the sine and cosine of half its
    // angle.
    const float h = 37.0f * 0.017453292f * 0.5f;
    struct Case
    {
        Quaternion turn;
        Vector3 place;
        Vector3 axisScale;
        BoundingBox box;
    };
    const Case cases[] = {
        {Quaternion(0.3f * std::sin(h), 0.8f * std::sin(h), 0.52f * std::sin(h), std::cos(h)), Vector3(3.1f, -0.7f, 1.3f),
         Vector3(0.9f, 1.7f, 1.1f), BoundingBox(Vector3(-0.33f, -0.71f, -0.27f), Vector3(0.41f, 0.93f, 0.57f))},
        {Quaternion(0.0f, 1.0f, 0.0f, 0.0f), Vector3(-0.0f, 0.0f, -2.5f), Vector3(-1.0f, 0.5f, -0.0f),
         BoundingBox(Vector3(-0.0f, -1.0f, 0.0f), Vector3(0.0f, -0.0f, 2.0f))},
        {Quaternion(0.0f, 0.70710677f, 0.0f, -0.70710677f), Vector3(0.0f, -0.0f, 0.0f), Vector3(2.0f, -3.0f, 1.0f),
         BoundingBox(Vector3(-0.5f, -0.0f, -0.25f), Vector3(0.5f, 0.75f, -0.0f))},
        {Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3(1.0f, 2.0f, 3.0f), Vector3(-0.0f, -0.0f, -0.0f),
         BoundingBox(Vector3(-1.0f, -1.0f, -1.0f), Vector3(1.0f, 1.0f, 1.0f))},
    };
    // Comparing the bit patterns tells 0.0 from -0.0, which compare equal as floats, and accepts
    // no tolerance.
    auto bits = [](const Vector3& v) {
        return std::array<uint32_t, 3>{std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), std::bit_cast<uint32_t>(v.z)};
    };
    Set("Render Global Scale", 1.3f);
    for (const Case& c : cases)
    {
        agent->mpNode->SetLocalTransform(Transform(c.turn, c.place));
        agent->mpNode->Invalidate();
        Set("Render Axis Scale", c.axisScale);
        // Written straight into the object after the keys have run, since no mesh is present to
        // compute a box that could replace it.
        pMesh->mSkinnedBoundingBox = c.box;
        Vector3 centre;
        Vector3 corners[8];
        pMesh->GetShadowCasterBounds(centre, corners);
        const Transform world = agent->GetWorldTransform();
        // The object's overall scale multiplies the axis scale: for the first row 1.3 times (0.9,
        // 1.7, 1.1). The product is formed first and then built into the matrix.
        const Vector3 scale = pMesh->mAxisScale * pMesh->mObjectScale;
        const Matrix4 m = Matrix4::MakeScaleRotationTranslation(scale, world.mRot, world.mTrans);
        const Vector3& mn = pMesh->mSkinnedBoundingBox.mMin;
        const Vector3& mx = pMesh->mSkinnedBoundingBox.mMax;
        // The corner order the function promises: the first four have the minimum x and the last
        // four the maximum x, and within each group y and z go round the face. Users that pick
        // corners by index depend on it.
        const Vector3 box[8] = {Vector3(mn.x, mn.y, mn.z), Vector3(mn.x, mn.y, mx.z), Vector3(mn.x, mx.y, mx.z),
                                Vector3(mn.x, mx.y, mn.z), Vector3(mx.x, mn.y, mn.z), Vector3(mx.x, mn.y, mx.z),
                                Vector3(mx.x, mx.y, mx.z), Vector3(mx.x, mx.y, mn.z)};
        Vector3 sum;
        for (int32_t i = 0; i < 8; ++i)
        {
            EXPECT_EQ(bits(corners[i]), bits(box[i] * m)) << "case " << (&c - cases) << " corner " << i;
            sum = sum + box[i] * m;
        }
        // The centre is the sum of the eight transformed corners in this order, times 0.125.
        // Taking the middle of the box and transforming it would be equal on paper but not bit for
        // bit.
        EXPECT_EQ(bits(centre), bits(sum * 0.125f)) << "case " << (&c - cases);
    }
}

// A cut is decided from the camera's previous and present transforms, with a separate switch and
// threshold for movement and for rotation. Either one is enough. The table tries each alone, both
// together and the limits of the rotation threshold.
TEST_F(RenderObjectMeshTest, CameraCutsFollowTheMovementAndRotationThresholds)
{
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);
    // Makes a rotation of the given degrees about a unit axis; the factor turns degrees into
    // radians and the half is what the quaternion needs.
    auto turn = [](const Vector3& axis, float degrees) {
        const float h = degrees * 0.017453292f * 0.5f;
        return Quaternion(axis.x * std::sin(h), axis.y * std::sin(h), axis.z * std::sin(h), std::cos(h));
    };
    struct Case
    {
        const char* what;
        bool moveOn;
        float moveThreshold;
        float moveBy;
        bool turnOn;
        float turnThreshold;
        Vector3 axis;
        float degrees;
        bool cut;
    };
    const Vector3 up(0, 1, 0), view(0, 0, 1);
    // Rotation is judged by where the camera looks, so a roll of 90 degrees about the view axis is
    // no cut. A threshold of 0 makes a turn of 1 degree count, and a negative threshold acts
    // through its absolute value. A switched-off test ignores its threshold altogether.
    const Case cases[] = {
        {"moved 9 past 8", true, 8.0f, 9.0f, false, 0.0f, up, 0.0f, true},
        {"moved 7 within 8", true, 8.0f, 7.0f, false, 0.0f, up, 0.0f, false},
        {"moved 9 with the test off", false, 8.0f, 9.0f, false, 0.0f, up, 0.0f, false},
        {"turned 45 past 30", false, 0.0f, 0.0f, true, 30.0f, up, 45.0f, true},
        {"turned 20 within 30", false, 0.0f, 0.0f, true, 30.0f, up, 20.0f, false},
        {"rolled 90 about the view axis", false, 0.0f, 0.0f, true, 30.0f, view, 90.0f, false},
        {"threshold 0, turned 1", false, 0.0f, 0.0f, true, 0.0f, up, 1.0f, true},
        {"threshold -30 counts as 30, turned 45", false, 0.0f, 0.0f, true, -30.0f, up, 45.0f, true},
        {"moved within, then turned past", true, 8.0f, 7.0f, true, 30.0f, up, 45.0f, true},
    };
    for (const Case& c : cases)
    {
        // With the flag clear the camera takes mTransform as it stands. Otherwise it could work
        // the transform out again from its agent's node and replace the one set here.
        camera->mbTransformDirty = false;
        camera->mPrevTransform = Transform(Quaternion(), Vector3(1, 2, 3));
        camera->mTransform = Transform(turn(c.axis, c.degrees), Vector3(1 + c.moveBy, 2, 3));
        camera->mbFXMotionBlurMoveThresholdEnabled = c.moveOn;
        camera->mFXMotionBlurMoveThreshold = c.moveThreshold;
        camera->mbFXMotionBlurRotThresholdEnabled = c.turnOn;
        camera->mFXMotionBlurRotThreshold = c.turnThreshold;
        EXPECT_EQ(RenderObject_MeshCameraCut(*camera, camera), c.cut) << c.what;
        // The second argument is the camera of the frame before. When it is not the same camera,
        // or none, there is nothing to compare with and the answer is a cut whatever the
        // thresholds say.
        EXPECT_TRUE(RenderObject_MeshCameraCut(*camera, nullptr)) << "another camera always cuts";
    }
}

// The object remembers the distance of its last request and repeats the request only when
// something relevant changed. Getting nearer needs more detail soon, so that side has a tiny
// tolerance, while moving away may wait for half a unit.
TEST_F(RenderObjectMeshTest, TextureDetailIsAskedAgainOnlyAfterAHalfUnitFartherOrAnyStepNearer)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    RenderFrame frame(&heap, 1, &updates);
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    EXPECT_TRUE(pMesh->RequestTextureDetail(&frame, true, camera)) << "the first request";
    // Clearing the bits matters, since a pending texture change would make the following requests
    // go out whatever the distance.
    pMesh->ClearAllRenderDirty();
    const float first = pMesh->mLastTextureDetailDistance;
    struct Step
    {
        float z;
        bool asks;
    };
    // From -5: 0.3 farther stays, 0.6 farther asks, 0.01 nearer asks, 0.0005 nearer stays.
    const Step steps[] = {{-5.3f, false}, {-5.6f, true}, {-5.59f, true}, {-5.5895f, false}};
    for (const Step& step : steps)
    {
        camera->SetPositionAndTarget(Vector3(0, 0, step.z), Vector3(0, 0, 0));
        // The camera moves along z with the object at the origin, so its z is the distance. Each
        // comparison is with the distance of the last request that went out, not with the previous
        // step: -5.3 and -5.6 are both measured from -5.
        EXPECT_EQ(pMesh->RequestTextureDetail(&frame, true, camera), step.asks) << step.z;
    }
    // The last accepted step was -5.59, so the remembered distance is 0.59 above the first. The
    // refused step to -5.5895 must leave it alone, or many tiny steps could creep closer without
    // ever asking.
    EXPECT_NEAR(pMesh->mLastTextureDetailDistance, first + 0.59f, 1e-4f);
    // Changed textures ask whatever the distance.
    pMesh->SetRenderDirty(0x04);
    EXPECT_TRUE(pMesh->RequestTextureDetail(&frame, true, camera));
    frame.Release();
}

// With the field of view scaled to zero an object's size on screen cannot be worked out by
// dividing by it. The test requires the request to fall back to all mip levels, so the texture is
// never left too coarse.
TEST_F(RenderObjectMeshTest, ACameraWithoutAFieldOfViewAsksForEveryLevelOfDetail)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    camera->SetHFOVScale(0.0f);
    // A texture of some texel density (none asks for everything whatever the view).
    pMesh->GetTextureInstance(0, 0).mTexelDensity = 1.0f;
    // The texture has to be a real streamed one with several levels. With a single level, or
    // without stream data, the check below would hold even if nothing had been requested.
    R3Texture* pTexture = pMesh->GetTextureInstance(0, 0).GetTexture();
    ASSERT_NE(pTexture, nullptr);
    ASSERT_TRUE(pTexture->HasStreamData());
    ASSERT_GT(pTexture->mNumMipLevels, 1u);
    int32_t windowWidth = 0, windowHeight = 0;
    RenderDevice::GetWindowResolution(windowWidth, windowHeight);
    // The amount of detail depends on the size of the output, so a known back buffer is set. The
    // former size was read just before and is put back at the end.
    RenderDevice::SetBackBufferSize(1280, 720);
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    RenderFrame frame(&heap, 1, &updates);
    EXPECT_TRUE(pMesh->RequestTextureDetail(&frame, true, camera));
    int32_t needed[2] = {0, 0};
    // The request only adds a node to the update list; the texture's required count changes when
    // the list is processed.
    updates.Process(needed, 0);
    EXPECT_EQ(pTexture->mNumSurfacesRequired, pTexture->mNumMipLevels);
    frame.Release();
    RenderDevice::SetBackBufferSize(windowWidth, windowHeight);
}

// A mesh instance keeps several vertex arrays and each draw picks one. Array 0 is the ordinary
// one, array 1 leaves out the vertex colour, and array 4 replaces the colour with the instance's
// own lighting stream.
TEST_F(RenderObjectMeshTest, ZeroVertexAlphaUnderConstantAlphaAndVertexLightingPickTheirVertexArrays)
{
    D3DMesh faded;
    faded.mName = "faded.d3dmesh";
    MeshBuilder::FillBox(faded, 0.5f, "box_skin.d3dtx");
    // The flag says the vertex colours hold zero alpha somewhere. Under a constant alpha the
    // colour stream is then left out, so a second array without it is needed.
    faded.mFlags.mFlags |= D3DMesh::eHasZeroVertexAlpha;
    WriteFile("faded.d3dmesh", MeshBuilder::Write(faded, "faded.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("faded.d3dmesh");
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // Renders one frame and returns the index of the array the set was last drawn with. The set
    // stores it during the draw, so the value is only good after a render.
    auto drawnWith = [&]() {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        return pMesh->mBaseMeshInstance.mTriangleSets[0].mVertexArrayIndex;
    };
    EXPECT_EQ(drawnWith(), 0);
    ASSERT_NE(pMesh->mBaseMeshInstance.mVertexArrays[1], nullptr);
    // Array 1 differs from array 0 only in its empty colour slot. The position buffer is the very
    // same object, so the variant costs no second copy of the vertices.
    EXPECT_EQ(pMesh->mBaseMeshInstance.mVertexArrays[1]->mpVertexBuffers[eVertexAttribute_Color0], nullptr);
    EXPECT_EQ(pMesh->mBaseMeshInstance.mVertexArrays[1]->mpVertexBuffers[eVertexAttribute_Position],
              pMesh->mBaseMeshInstance.mVertexArrays[0]->mpVertexBuffers[eVertexAttribute_Position]);
    Set("Render Constant Alpha", 0.5f);
    EXPECT_EQ(drawnWith(), 1);
    Set("Render Constant Alpha", -1.0f);

    // A light group reporting changed lights gives every instance its colour stream (array 4).
    pMesh->mbVertexLightingStreams = true;
    ASSERT_GT(pMesh->mLightGroupInstances.GetSize(), 0);
    // Stands in for what the light group evaluation would report. The flag is what decides at the
    // next draw whether the colour stream is made and used.
    pMesh->mLightGroupInstances[0].mbLightsChanged = true;
    EXPECT_EQ(drawnWith(), 4);
    R3VertexBuffer* pStream = pMesh->mBaseMeshInstance.mpVertexLightingStream;
    ASSERT_NE(pStream, nullptr);
    // One four-byte colour for each of the box's 24 vertices.
    EXPECT_EQ(pStream->mNumVerts, 24);
    EXPECT_EQ(pStream->mVertSize, 4);
    EXPECT_EQ(pMesh->mBaseMeshInstance.mVertexArrays[4]->mpVertexBuffers[eVertexAttribute_Color0], pStream);
    // No changed lights: the streams are no longer used.
    pMesh->mLightGroupInstances[0].mbLightsChanged = false;
    // The draw that finds no changed lights is the one that turns the streams off, so it is run
    // once for that effect alone and the array is looked at in the draw after it.
    drawnWith();
    EXPECT_FALSE(pMesh->mbVertexLightingStreams);
    EXPECT_EQ(drawnWith(), 0);
}

// Objects showing one mesh draw through the mesh's own arrays, so that their draws bind the
// streams once and sort side by side; a buffer change of the mesh reaches every one of them,
// and an object that lets the mesh go leaves the arrays to the others.
TEST_F(RenderObjectMeshTest, ObjectsOfOneMeshShareItsArraysUntilItsBuffersChange)
{
    R3RenderStateBlock::InitializeFieldTable();
    Agent::FindAgent(Symbol("hung"))->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(2.0f, 0.0f, 0.0f)));
    Agent::FindAgent(Symbol("hung"))->mpNode->Invalidate();
    RenderObject_Mesh* pBox = PreparedBox();
    // "hung" now names the same mesh as "box". Both handles must lead to one D3DMesh object, which
    // the ASSERT below confirms, as sharing arrays rests on it.
    Props("hung")->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("box.d3dmesh")), true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pHung = MeshOf("hung");
    ASSERT_NE(pHung, nullptr);
    pHung->PrepareToDraw();
    D3DMesh* pMesh = pBox->mBaseMeshInstance.mhD3DMesh.GetObject();
    ASSERT_NE(pMesh, nullptr);
    ASSERT_EQ(pHung->mBaseMeshInstance.mhD3DMesh.GetObject(), pMesh);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(1.0f, 0.0f, -6.0f), Vector3(1.0f, 0.0f, 0.0f));
    // The main draws of both objects (newest first), after one frame.
    auto draw = [&](std::initializer_list<RenderObject_Mesh*> objects, std::vector<const DrawCall*>& out,
                    std::unique_ptr<FrameWithView>& f) {
        // Replacing the frame destroys the previous one with all its draws, so pointers collected
        // by an earlier call end here. The results are good until the next call, which is why the
        // frame is handed back to the caller and not kept inside.
        f = std::make_unique<FrameWithView>(camera, std::initializer_list<int32_t>{3, 4, 5});
        for (RenderObject_Mesh* pObject : objects)
            pObject->Render(f->mViews, &f->mFrame);
        out.clear();
        for (const DrawCall* d = f->First(4); d; d = d->mpNext)
            out.push_back(d);
    };
    std::unique_ptr<FrameWithView> f;
    std::vector<const DrawCall*> draws;
    draw({pBox, pHung}, draws, f);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0]->mpVertexArray, pMesh->GetSharedVertexArray(D3DMesh::eSharedArray_Main));
    EXPECT_EQ(draws[0]->mpVertexArray, draws[1]->mpVertexArray);
    // Equal keys put the draws next to each other, which is what lets them share their bindings.
    // The two objects stand at different places, so depth plays no part in the keys of opaque
    // draws in this pass.
    EXPECT_EQ(draws[0]->mSortKey, draws[1]->mSortKey) << "opaque draws of one mesh batch together";
    EXPECT_EQ(pBox->mBaseMeshInstance.mOwnedArrays, 0) << "nothing of its own to draw with";
    // The mesh makes its shared arrays as needed. The one without indices is there after a frame,
    // while the one without colour is not, because only meshes with zero vertex alpha have use for
    // it.
    EXPECT_NE(pMesh->GetSharedVertexArray(D3DMesh::eSharedArray_WithoutIndices), nullptr);
    EXPECT_EQ(pMesh->GetSharedVertexArray(D3DMesh::eSharedArray_WithoutColor), nullptr) << "vertex alpha is not zero";

    // A new position stream (a reload, an edit): every object draws with it from the next frame.
    auto* pPositions = new R3VertexBuffer();
    pPositions->mNumVerts = pMesh->GetStream(D3DMesh::eStream_Position)->mNumVerts;
    // The new stream needs the same vertex count as the one it replaces, because the indices still
    // refer to it. SetAttribute returns the size of a vertex with the attribute added, here three
    // floats.
    pPositions->mVertSize = pPositions->SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    ASSERT_TRUE(pPositions->AllocateCPUData());
    pMesh->SetStream(D3DMesh::eStream_Position, pPositions);
    for (RenderObject_Mesh* pObject : {pBox, pHung})
        EXPECT_EQ(pObject->mBaseMeshInstance.mVertexArrays[0], nullptr) << "told before the old arrays went";
    draw({pBox, pHung}, draws, f);
    ASSERT_EQ(draws.size(), 2u);
    for (const DrawCall* d : draws)
    {
        ASSERT_NE(d->mpVertexArray, nullptr);
        EXPECT_EQ(d->mpVertexArray->mpVertexBuffers[eVertexAttribute_Position], pPositions);
    }
    EXPECT_EQ(draws[0]->mpVertexArray, draws[1]->mpVertexArray);

    // The other object takes another mesh: the box still draws through the shared arrays.
    Props("hung")->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("other.d3dmesh")), true);
    PropertySet::RunDeferredCallbacks();
    // Only the box renders now. Its array must be the mesh's shared one with the new positions, so
    // the other object leaving did not take the array along.
    draw({pBox}, draws, f);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->mpVertexArray, pMesh->GetSharedVertexArray(D3DMesh::eSharedArray_Main));
    EXPECT_EQ(draws[0]->mpVertexArray->mpVertexBuffers[eVertexAttribute_Position], pPositions);
}

namespace
{
// The data of a buffer type in a draw's parameter list (the first group that supplies it), or
// null: frame data as it is, a shared block as the values it holds.
const float* DrawData(const DrawCall* pDraw, int32_t id)
{
    // Groups earlier in the list win over later ones, which is how a view's own block overrides
    // that of a triangle set. The walk therefore stops at the first group that supplies the type
    // in a form this helper can read.
    for (const R3EffectParameterGroupList* link = &pDraw->mParameters; link; link = link->mpNext)
    {
        const R3EffectParameterGroup* pGroup = link->mpHead;
        const int32_t i = pGroup ? pGroup->FindEntry(id) : -1;
        if (i < 0)
            continue;
        const R3ParameterWord* data = pGroup->EntryData(i);
        switch (pGroup->GetEntry(i).mKind)
        {
        case R3EffectParameterGroup::eKind_BufferData:
            return reinterpret_cast<const float*>(data[0]);
        case R3EffectParameterGroup::eKind_BufferOwner:
        {
            // A shared block: the values it was made from (the frame copies them to the device's
            // buffer later, which needs a device).
            const auto* pOwner = reinterpret_cast<const R3EffectParameterBuffer*>(data[0]);
            const R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(id);
            // A shared block is identified by its buffer and by the entry's second word, which the
            // cache turns into the values. A type without a cache gives null. The caller must not
            // keep the pointer beyond the owner of the block.
            return pCache ? static_cast<const float*>(pCache->FindValues(pOwner, int32_t(data[1]))) : nullptr;
        }
        default:
            // Leaves the switch and goes on with the next group of the list, so an entry of
            // another kind does not hide a readable one further along.
            continue;
        }
    }
    return nullptr;
}
} // namespace

// The mesh's fog is written into a view block of its own only if it would look different from the
// scene's. The cases change one thing at a time and check both whether the block exists and what
// it contains.
TEST_F(RenderObjectMeshTest, FogOverrideWritesAViewBlockOnlyWhenAMeshValueDiffersFromTheScene)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // The object's scene has fog off, near and far 0 (so has the bare scene of the test frame,
    // whose block the fog block starts from).
    PropertySet* pRoom = Props("room");
    pRoom->SetKeyValue(Symbol("Fog Enabled"), false, true);
    pRoom->SetKeyValue(Symbol("Fog Near Plane"), 0.0f, true);
    pRoom->SetKeyValue(Symbol("Fog Far Plane"), 0.0f, true);
    PropertySet::RunDeferredCallbacks();
    // One case: the mesh's fog keys, whether a view block is expected, and then its colour, near
    // plane and inverse range. The last three are ignored when no block is expected.
    struct Case
    {
        const char* what;
        bool enabled;
        float fogNear, fogFar;
        bool block;
        Color colour;
        float expectNear, expectInvRange;
    };
    const Case cases[] = {
        {"equal to the scene", false, 0.0f, 0.0f, false, Color(), 0.0f, 0.0f},
        {"fog off, near differs: colour 0, the scene's range", false, 10.0f, 0.0f, true, Color(0, 0, 0, 0), 0.0f, 1e6f},
        {"fog on: the mesh's colour and range", true, 2.0f, 12.0f, true, Color(1, 0, 0, 1), 2.0f, 0.1f},
    };
    // Stays on for all cases, so in the first one it is the equality of the values that suppresses
    // the block and not a switched-off override.
    Set("Fog Override settings", true);
    Set("Fog Mesh Color", Color(1, 0, 0, 1));
    for (const Case& c : cases)
    {
        Set("Fog Mesh Enabled", c.enabled);
        Set("Fog Mesh Near Plane", c.fogNear);
        Set("Fog Mesh Far Plane", c.fogFar);
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(f.Draws(4), 1) << c.what;
        const float* block = DrawData(f.First(4), 1);
        // No view block in the draw means that the scene's block applies, so for the first case
        // null is the correct answer and there is nothing more to look at.
        ASSERT_EQ(block != nullptr, c.block) << c.what;
        if (!block)
            continue;
        EXPECT_EQ(Color(block[4], block[5], block[6], block[7]), c.colour) << c.what;
        EXPECT_FLOAT_EQ(block[12], c.expectNear) << c.what;
        // The inverse range is one over far minus near: with 2 and 12 it is 1 / 10 = 0.1. In the
        // case with fog off the scene's planes are both 0, and the expected value is the large 1e6
        // and not infinity, so a zero range does not divide by zero.
        EXPECT_FLOAT_EQ(block[13], c.expectInvRange) << c.what;
    }
}

// The expected words are compared bit for bit, because multiplying the same factors in another
// order can change the last bit. Every factor is different from one, except for the set's colour,
// so none can be left out unnoticed.
TEST_F(RenderObjectMeshTest, TheMaterialDiffuseIsTheIntensityTimesTheProductOfTheThreeColours)
{
    // Light Intensity x Light Intensity Diffuse x (set colour x object colour x texture's light
    // colour): the colours are multiplied together first.
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    Set("Render Diffuse Color", Color(0.35f, 0.15f, 0.3f, 1.0f));
    Set("box_skin.d3dtx - Light Intensity", 0.7f);
    Set("box_skin.d3dtx - Light Intensity Diffuse", 0.9f);
    Set("box_skin.d3dtx - Light Color Diffuse", Color(0.65f, 0.95f, 0.7f, 1.0f));
    FrameWithView f(camera, {3, 4, 5});
    pMesh->Render(f.mViews, &f.mFrame);
    ASSERT_GE(f.Draws(4), 1);
    const float* material = DrawData(f.First(4), 5);
    ASSERT_NE(material, nullptr);
    // For red the product is 0.35 * 0.65 = 0.2275 times 0.7 * 0.9 = 0.63, about 0.1433, which is
    // the first word read as a float. Green and blue come to about 0.0898 and 0.1323 in the same
    // way.
    const uint32_t expected[3] = {0x3e12c3ca, 0x3db7dbf4, 0x3e0779a7};
    for (int32_t c = 0; c < 3; ++c)
    {
        uint32_t bits = 0;
        // Copies the float's bytes, which is the permitted way to look at its bits. The diffuse
        // colour begins at the fifth float of the block.
        std::memcpy(&bits, &material[4 + c], sizeof(bits));
        EXPECT_EQ(bits, expected[c]) << "channel " << c << " " << material[4 + c];
    }
}

// First checks the rotation alone for each facing type and then that a draw really uses it. The
// rows of the matrix are the object's axes in the world, so row 2 is where its +z points and row 1
// where its up points.
TEST_F(RenderObjectMeshTest, CameraFacingTurnsTheObjectTowardTheCamera)
{
    const float h = 0.5f * 0.5235988f; // 30 degrees
    const Quaternion pitched(std::sin(h), 0.0f, 0.0f, std::cos(h));
    const Quaternion rolled(0.0f, 0.0f, std::sin(h), std::cos(h));
    auto row = [](const Matrix4& m, int32_t r) { return Vector3(m.m[r][0], m.m[r][1], m.m[r][2]); };
    auto near = [](const Vector3& a, const Vector3& b) { return (a - b).Length() < 1e-5f; };
    // Type 0: the camera's rotation turned half round: +Z looks back along the view.
    const Matrix4 full = MakeMeshFacing(0, Quaternion(), Quaternion());
    EXPECT_TRUE(near(row(full, 2), Vector3(0, 0, -1)));
    // Type 1 keeps the world up whatever the camera's pitch; +Z stays level, facing it.
    const Matrix4 upright = MakeMeshFacing(1, pitched, Quaternion());
    EXPECT_TRUE(near(row(upright, 1), Vector3(0, 1, 0)));
    EXPECT_NEAR(row(upright, 2).y, 0.0f, 1e-6f);
    EXPECT_NEAR(row(upright, 2).z, -1.0f, 1e-5f);
    // Type 2 keeps the object's own up.
    const Matrix4 own = MakeMeshFacing(2, Quaternion(), rolled);
    EXPECT_TRUE(near(row(own, 1), Vector3(0, 1, 0) * rolled));
    // A type outside the known ones gives a matrix whose first axis is untouched, although both
    // rotations handed in are not neutral.
    EXPECT_TRUE(near(row(MakeMeshFacing(7, pitched, rolled), 0), Vector3(1, 0, 0))) << "other types: no facing";

    // Drawn: the view's group carries the facing object matrix in front of the set's own.
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    Set("Camera Facing", true);
    Set("Camera Facing Type", CameraFacingTypes{});
    // The facing depends on the camera, so the matrix cannot live in the object's own block that
    // all views share. It is written for this view, and DrawData finds it because it stands ahead
    // of the other group.
    FrameWithView f(camera, {3, 4, 5});
    pMesh->Render(f.mViews, &f.mFrame);
    ASSERT_EQ(f.Draws(4), 1);
    const float* object = DrawData(f.First(4), 2);
    ASSERT_NE(object, nullptr);
    const Matrix4 expected = MakeMeshFacing(0, camera->GetTransform().mRot, Quaternion());
    // The buffer holds the matrix's columns: element (row 2, column 2) is at 2 * 4 + 2.
    EXPECT_NEAR(object[2 * 4 + 2], expected.m[2][2], 1e-5f);
    // Only diagonal elements are compared, which are the same in a matrix and its transpose. The
    // other elements would have to be read with row and column exchanged.
    EXPECT_NEAR(object[0 * 4 + 0], expected.m[0][0], 1e-5f);
}

// An outline is a second draw of the same set with its own parameter block. The test finds it by
// its sort priority and checks the block's colour and sizes, then the override of the colour and
// finally the switch that leaves outlines out.
TEST_F(RenderObjectMeshTest, ToonOutlinesDrawInTheMainPassWithTheirOutlineBlock)
{
    D3DMesh toon;
    toon.mName = "toon.d3dmesh";
    MeshBuilder::FillBox(toon, 0.5f, "box_skin.d3dtx");
    toon.mTriangleSets[0].mFlags.mFlags |= 0x300000; // new-style outline, has outline
    WriteFile("toon.d3dmesh", MeshBuilder::Write(toon, "toon.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("toon.d3dmesh");
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // Gives the outline's draw or null. The priority -32768 is the lowest value of a 16-bit
    // number, so no other draw of the pass can sort ahead of it.
    auto outlineOf = [&](FrameWithView& f) -> const DrawCall* {
        for (const DrawCall* d = f.First(4); d; d = d->mpNext)
            if (DrawSortKey::GetPriority(d->mSortKey) == -32768)
                return d;
        return nullptr;
    };
    {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(4), 2) << "the set and its outline";
        const DrawCall* pOutline = outlineOf(f);
        ASSERT_NE(pOutline, nullptr) << "opaque outlines sort first";
        EXPECT_EQ(pOutline->mRenderState.GetField(2), 1u) << "depth write as the object's";
        const float* block = DrawData(pOutline, 8);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Color(block[0], block[1], block[2], block[3]), Color(1, 0, 0, 1)) << "the set's outline colour";
        EXPECT_FLOAT_EQ(block[8], 2.0f);
        EXPECT_FLOAT_EQ(block[9], 5.0f);
        EXPECT_FLOAT_EQ(block[10], 1.5f) << "half the outline size";
    }
    // The object's colour replaces the one stored with the triangle set only while the override is
    // on. Both keys are needed: the colour alone would have no effect.
    Set("Override Toon Outline Color", true);
    Set("Toon Outline Color", Color(0, 1, 0, 1));
    {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        const DrawCall* pOutline = outlineOf(f);
        ASSERT_NE(pOutline, nullptr);
        const float* block = DrawData(pOutline, 8);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Color(block[0], block[1], block[2], block[3]), Color(0, 1, 0, 1));
    }
    Set("Render Toon Outline", false);
    {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(4), 1);
    }
}

// "hung" is a child of a bone whose skeleton belongs to "box". The bone's pose may be updated only
// when "box" is drawn, so the hung object has to be able to work out its place from the shared
// skeleton itself.
TEST_F(RenderObjectMeshTest, AnAgentHungOnABoneOfASharedSkeletonFollowsThatBone)
{
    // "box" carries the skeleton and shares it (by naming itself); "plain2" hangs on its tip.
    RenderObject_Mesh* pBox = PreparedBox();
    // The name says whose skeleton is shared. Here the agent names itself, which makes it the
    // owner that others can hang on.
    Set("Render Share Skeleton With Agent", String("box"));
    Skeleton skeleton;
    MakeBarSkeleton(skeleton);
    Ptr<Agent> box = Agent::FindAgent(Symbol("box"));
    box->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(5.0f, 0.0f, 0.0f)));
    box->mpNode->Invalidate();
    SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, box.Get(), box->mpNode.Get(), Handle<Skeleton>());
    ASSERT_NE(pSkeleton, nullptr);
    ASSERT_EQ(pBox->GetSkeletonInstance(), pSkeleton);
    Ptr<Agent> hung = Agent::FindAgent(Symbol("hung"));
    ASSERT_TRUE(hung);
    Props("hung")->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("box.d3dmesh")), true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pHung = MeshOf("hung");
    ASSERT_NE(pHung, nullptr);
    SklNodeData* pTip = pSkeleton->FindNode(Symbol("tip"));
    ASSERT_NE(pTip, nullptr);
    // Remembered so that the node can be put back. The tip's node goes away with the skeleton
    // instance, and "hung" must not be its child by then.
    Node* pOriginalParent = hung->mpNode->GetParent();
    AttachNode(hung->mpNode.Get(), &pTip->mNode, false);
    // After the node changed its parent, the local transform is relative to the bone: half a unit
    // along the tip's own up.
    hung->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0.0f, 0.5f, 0.0f)));
    hung->mpNode->Invalidate();
    Transform world;
    ASSERT_TRUE(pHung->ApplyBoneAttachment(world));
    // The tip sits one unit above the box's origin at x = 5; the hung agent half a unit higher.
    EXPECT_NEAR(world.mTrans.x, 5.0f, 1e-5f);
    // One unit from the box to the tip and half a unit from the tip to the agent add up to 1.5. No
    // bone is turned here, so the offsets simply add.
    EXPECT_NEAR(world.mTrans.y, 1.5f, 1e-5f);
    // Two pending updates rather than one let the previous world matrix catch up as well after the
    // object has been placed.
    EXPECT_EQ(pHung->mTransformUpdatesPending, 2);
    // Without the shared name nothing is hung.
    Set("Render Share Skeleton With Agent", String());
    Transform untouched;
    // The sharing is looked up again at every call, so clearing the name takes effect at once. The
    // function returns false and the caller then uses the ordinary world transform.
    EXPECT_FALSE(pHung->ApplyBoneAttachment(untouched));
    // The node goes back to where it was or, if it had no parent, is detached. This has to come
    // before the skeleton is removed and deleted below.
    if (pOriginalParent)
        AttachNode(hung->mpNode.Get(), pOriginalParent, false);
    else
        Node::Detach(hung->mpNode.Get(), false);
    EXPECT_TRUE(box->mpNode->RemoveObjData(pSkeleton));
    delete pSkeleton;
}

// Two keys work together through one stencil bit of value 64: an object may write the mask, and an
// object may be drawn only where the mask is set or not. The first half looks at the writer's
// extra draw, the second at the tester's main draw.
TEST_F(RenderObjectMeshTest, MaskWritesDrawAMaskPassAndMaskTestsSetTheStencil)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    EnumRenderMaskWrite set;
    set.mVal = 2;
    Set("Render Mask Write", set);
    {
        FrameWithView f(camera, {0, 3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(f.Draws(0), 2) << "the pre-pass and the mask draw";
        const DrawCall* pMask = nullptr;
        // Both draws are in pass 0 and their order is not fixed here, so the mask draw is
        // recognised by its stencil value in field 25. The ordinary pre-pass does not have it.
        for (const DrawCall* d = f.First(0); d; d = d->mpNext)
            if (d->mRenderState.GetField(25) == 64)
                pMask = d;
        ASSERT_NE(pMask, nullptr);
        // The mask draw must leave depth alone, because the pre-pass of the same set has the task
        // of writing it.
        EXPECT_EQ(pMask->mRenderState.GetField(2), 0u) << "no depth";
        EXPECT_EQ(pMask->mRenderState.GetField(23), 64u);
        EXPECT_EQ(pMask->mRenderState.GetField(18), 1u);
    }
    // Value 1 turns the writer off again, which the single remaining draw in pass 0 confirms, so
    // the stencil settings seen in pass 4 come from the test key alone.
    set.mVal = 1;
    Set("Render Mask Write", set);
    EnumRenderMaskTest test;
    test.mVal = 2;
    Set("Render Mask Test", test);
    {
        FrameWithView f(camera, {0, 3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(0), 1);
        ASSERT_EQ(f.Draws(4), 1);
        EXPECT_EQ(f.First(4)->mRenderState.GetField(18), 1u) << "the mask bit is tested";
        EXPECT_EQ(f.First(4)->mRenderState.GetField(23), 64u);
        EXPECT_EQ(f.First(4)->mRenderState.GetField(24), 64u);
    }
}

// Blended sets normally leave linear depth untouched. The key forces an extra draw for it into
// pass 11, unless the device can write it during the blended draw itself.
TEST_F(RenderObjectMeshTest, AlphaSetsForcedToWriteLinearDepthDrawInPassEleven)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    Set("Render Constant Alpha", 0.5f);
    {
        FrameWithView f(camera, {3, 4, 5, 11});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(11), 0) << "not without \"Force Write Linear Depth\"";
    }
    Set("Force Write Linear Depth", true);
    FrameWithView f(camera, {3, 4, 5, 11});
    pMesh->Render(f.mViews, &f.mFrame);
    // With device capability 15 the main draw handles linear depth, so the separate draw would be
    // redundant and zero is expected. The recorded default decides which branch this run takes.
    ASSERT_EQ(f.Draws(11), RenderDevice::HasCapability(15) ? 0 : 1);
    if (f.Draws(11))
    {
        EXPECT_EQ(f.First(11)->mRenderState.GetField(2), 0u);
        EXPECT_EQ(f.First(11)->mRenderState.GetField(3), 3u);
    }
}

namespace
{
// The "BufferSkinning" block a draw carries and its float count (null when none).
const float* SkinningRows(const DrawCall* pDraw, int32_t& count)
{
    // Like the search in the skinned mesh test, but returns at the first group that carries the
    // block. The count is written only when something is found, so a caller keeps its former value
    // next to a null result.
    for (const R3EffectParameterGroupList* link = &pDraw->mParameters; link; link = link->mpNext)
        if (link->mpHead)
            for (int32_t i = 0; i < link->mpHead->GetCount(); ++i)
                if (link->mpHead->GetEntry(i).mId == 6 && link->mpHead->GetEntry(i).mKind == R3EffectParameterGroup::eKind_BufferData)
                {
                    count = int32_t(link->mpHead->EntryData(i)[1]);
                    return reinterpret_cast<const float*>(link->mpHead->EntryData(i)[0]);
                }
    return nullptr;
}
} // namespace

// A set can take its matrices from a palette stored in the mesh and not from bones. A plain entry
// is used as it is; a camera-facing entry gets its rotation from the view. Both must come out in
// object space, because the shader applies the object's world matrix afterwards.
TEST_F(RenderObjectMeshTest, LocalTransformPalettesGivePlainEntriesTheirTransformAndFacingEntriesTheCamera)
{
    R3RenderStateBlock::InitializeFieldTable();
    // The bar without bones: its set draws with a local-transform palette of two entries, a
    // plain one moved by +x and a camera-facing one (type 0, asked for by mesh flag bit 28) at
    // (1, 0, 0).
    D3DMesh bar;
    bar.mName = "local.d3dmesh";
    MeshBuilder::FillSkinnedBar(bar, 0.25f, 2.0f, 4, "bar_skin.d3dtx");
    bar.mBonePalettes.Clear();
    D3DMesh::TriangleSet& set = bar.mTriangleSets[bar.mTriangleSets.GetSize() - 1];
    // The set is cut loose from the bones, index -1, and pointed at the first local-transform
    // palette. The bone palettes were emptied above, so a set still asking for one would have
    // nothing to index.
    set.mBonePaletteIndex = -1;
    set.mLocalTransformPaletteIndex = 0;
    set.mLocalTransformIndex = 0;
    DCArray<D3DMesh::LocalTransformEntry> palette;
    D3DMesh::LocalTransformEntry plain;
    plain.mTransform = Transform(Quaternion(), Vector3(1.0f, 0.0f, 0.0f));
    palette.Add(plain);
    D3DMesh::LocalTransformEntry facing;
    facing.mTransform = Transform(Quaternion(), Vector3(1.0f, 0.0f, 0.0f));
    facing.mCameraFacingType = 0;
    // The second entry has the same place as the first and differs only in its facing type, so any
    // difference between their matrices comes from the facing.
    palette.Add(facing);
    bar.mLocalTransformPalettes.Add(palette);
    bar.mFlags.mFlags |= 1u << 28;
    WriteFile("local.d3dmesh", MeshBuilder::Write(bar, "local.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("local.d3dmesh");
    // Without any bone the instance still has to count as deformable, because its vertices go
    // through a palette.
    ASSERT_TRUE(pMesh->mBaseMeshInstance.mbDeformable);

    // The object stands at (2, 0, 0) turned a quarter about y; the camera looks along +z.
    const float s = std::sqrt(0.5f);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    // The object's own quarter turn is there to show whether it is cancelled for the facing entry.
    // With an unturned object a missing correction would go unnoticed.
    agent->mpNode->SetLocalTransform(Transform(Quaternion(0.0f, s, 0.0f, s), Vector3(2.0f, 0.0f, 0.0f)));
    agent->mpNode->Invalidate();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(2, 0, -6), Vector3(2, 0, 0));

    FrameWithView f(camera, {3, 4, 5});
    pMesh->Render(f.mViews, &f.mFrame);
    ASSERT_EQ(f.Draws(4), 1);
    int32_t count = 0;
    const float* rows = SkinningRows(f.First(4), count);
    ASSERT_NE(rows, nullptr) << "a set on a local-transform palette binds \"BufferSkinning\"";
    EXPECT_EQ(count, 24);
    auto near = [](const Vector3& a, const Vector3& b) { return (a - b).Length() < 1e-4f; };
    // Plain: the entry's own transform, in object space.
    EXPECT_TRUE(near(SkinPoint(rows, Vector3(0, 0, 0)), Vector3(1, 0, 0)));
    // Had the object's world turn been mixed in, these points would come out somewhere else. The
    // entry moves them by +x only.
    EXPECT_TRUE(near(SkinPoint(rows, Vector3(0, 1, 0)), Vector3(1, 1, 0)));
    // Facing: the entry keeps its place in the object, and through the object's world matrix its
    // +z points back at the camera (world -z) whatever the object's own turn.
    const float* facingRows = rows + 12;
    EXPECT_TRUE(near(SkinPoint(facingRows, Vector3(0, 0, 0)), Vector3(1, 0, 0)));
    // Two points are taken through the palette and then the world matrix, and their difference is
    // the direction of the entry's +z in the world. Subtracting removes the translation.
    const Vector3 origin = SkinPoint(facingRows, Vector3(0, 0, 0)) * pMesh->mWorldMatrix;
    const Vector3 ahead = SkinPoint(facingRows, Vector3(0, 0, 1)) * pMesh->mWorldMatrix;
    EXPECT_TRUE(near(ahead - origin, Vector3(0, 0, -1))) << (ahead - origin).x << " " << (ahead - origin).y << " "
                                                          << (ahead - origin).z;

    // A second view of another camera gets blocks of its own.
    FrameWithView g(camera, {3, 4, 5});
    RenderViewDesc desc;
    Camera other;
    other.SetPositionAndTarget(Vector3(8, 0, 0), Vector3(2, 0, 0));
    desc.mpCamera = &other;
    // The bare camera has no lens set, so its frustum would give no useful answer. Culling is
    // turned off for this view to make certain that the draw happens.
    desc.mCull = 0; // a bare camera: no frustum worth testing against
    RenderView* pSecond = g.mFrame.AddView(g.mpView->mpScene, desc);
    RenderPassDesc pass;
    pass.mKind = 4;
    pass.mbBackBuffer = 1;
    pSecond->AddPass(pass, g.mUsage);
    pSecond->mKindMask |= 1u << 4;
    g.mBlock.mViews[1] = pSecond;
    g.mViews.mCount = 2;
    pMesh->Render(g.mViews, &g.mFrame);
    ASSERT_EQ(pSecond->GetPass(4)->mDrawCount, 1);
    const float* secondRows = SkinningRows(pSecond->GetPass(4)->mpFirstDraw, count);
    ASSERT_NE(secondRows, nullptr);
    // The two views must not share one block: the facing entry differs between them, and the view
    // drawn later would overwrite the matrices of the earlier one.
    EXPECT_NE(secondRows, SkinningRows(g.First(4), count));
    const Vector3 turned = (SkinPoint(secondRows + 12, Vector3(0, 0, 1)) - SkinPoint(secondRows + 12, Vector3(0, 0, 0))) *
                           pMesh->mWorldMatrix;
    // A direction multiplied as if it were a point picks up the matrix's translation. The
    // transformed zero vector is just that translation and is taken off in the comparison.
    const Vector3 zero = Vector3(0, 0, 0) * pMesh->mWorldMatrix;
    EXPECT_TRUE(near(turned - zero, Vector3(1, 0, 0))) << "the second camera looks along -x";
}

// Follows a texture that shows another camera's picture through a frame. Its view is built but
// stays disabled until some draw samples the target, so a render texture that nobody sees costs no
// rendering.
TEST_F(RenderObjectMeshTest, AMeshTextureShowingASceneSamplesItsTargetInMainViewsAndEnablesItsView)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->GetTextureInstanceCount(0), 1);
    RenderObject_Mesh::TextureInstance& texture = pMesh->GetTextureInstance(0, 0);
    // Naming a scene or a camera creates the render texture on demand, as a size other than the
    // default does. Being in the scene's list is how the frame finds it.
    texture.SetRenderScene(Symbol("room"));
    texture.SetRenderCamera(Symbol("cam"));
    ASSERT_NE(texture.mpRenderTexture, nullptr);
    EXPECT_EQ(mScene.GetRenderTextures().GetHead(), texture.mpRenderTexture) << "listed by the object's scene";
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));

    FrameWithView f(camera, {3, 4, 5});
    // The frame needs the usage while it is being built, so that a draw can register that it reads
    // a target. It is taken away again below, before the frame and its usage end.
    f.mFrame.SetBuildUsage(&f.mUsage);
    ScenePassBuilder builder;
    ScenePassBuilder::SceneEntry entry;
    entry.mpScene = &mScene;
    entry.mpRenderScene = f.mpView->mpScene;
    // Renders the texture's picture into the frame first, since the mesh draw needs its target and
    // view to exist. The entry tells the builder which frame scene belongs to the scene object.
    ASSERT_TRUE(texture.mpRenderTexture->Render(builder, f.mFrame, f.mUsage, &entry, 1));
    const int32_t target = texture.mpRenderTexture->mTarget;
    RenderView* pTextureView = texture.mpRenderTexture->mpView;
    ASSERT_NE(pTextureView, nullptr);
    EXPECT_EQ(pTextureView->mDesc.mEnabled, 0);
    // Remembered so that the added use can be counted exactly. The frame uses these counts to know
    // how long a target is needed.
    const int32_t usesBefore = f.mUsage.FindDeclared(target)->mUses;

    pMesh->Render(f.mViews, &f.mFrame);
    ASSERT_EQ(f.Draws(4), 1);
    EXPECT_EQ(pTextureView->mDesc.mEnabled, 1) << "a main view sampled it";
    // The draw's first diffuse binding is the target's handle.
    int32_t bound = -1;
    // Stops at the first group that has the diffuse texture entry. A result of -2 means it was
    // bound in another form, for example as an ordinary texture, and -1 that it was not found, so
    // a failure tells the two apart.
    for (const R3EffectParameterGroupList* link = &f.First(4)->mParameters; link && bound < 0; link = link->mpNext)
        if (link->mpHead)
            for (int32_t i = 0; i < link->mpHead->GetCount(); ++i)
                if (link->mpHead->GetEntry(i).mId == 14)
                {
                    if (link->mpHead->GetEntry(i).mKind == R3EffectParameterGroup::eKind_TextureHandle)
                        bound = int32_t(link->mpHead->EntryData(i)[0]);
                    else
                        bound = -2;
                    break;
                }
    EXPECT_EQ(bound, target);
    EXPECT_EQ(f.mUsage.FindDeclared(target)->mUses, usesBefore + 1) << "the sampling view counts a use";
    f.mFrame.SetBuildUsage(nullptr);

    // A view of another class (the texture's own) samples nothing: no loop through itself.
    FrameWithView g(camera, {3, 4, 5});
    // The view is given the class that a render texture's own views have. Sampling the target
    // there would read the picture while it is being written.
    g.mpView->mDesc.mViewClass = RenderTexture::kViewClass;
    // Resets the texture's state of the frame before, as would happen at the start of every frame.
    texture.mpRenderTexture->BeginFrame();
    pMesh->Render(g.mViews, &g.mFrame);
    ASSERT_EQ(g.Draws(4), 1);
    for (const R3EffectParameterGroupList* link = &g.First(4)->mParameters; link; link = link->mpNext)
    {
        if (!link->mpHead)
            continue;
        for (int32_t i = 0; i < link->mpHead->GetCount(); ++i)
        {
            // No entry of any type may be a target handle in this view, not just the diffuse one.
            EXPECT_NE(link->mpHead->GetEntry(i).mKind, R3EffectParameterGroup::eKind_TextureHandle);
        }
    }
}

namespace
{
// The first group of a draw's list that supplies the type, and its entry there (-1: none).
const R3EffectParameterGroup* SupplierOf(const DrawCall* pDraw, int32_t id, int32_t& entry)
{
    // The entry index is assigned inside the condition and left at the found place on return.
    // Entries that exist but were not filled in are passed over, because a later group may still
    // supply the value.
    for (const R3EffectParameterGroupList* link = &pDraw->mParameters; link; link = link->mpNext)
        if (link->mpHead && (entry = link->mpHead->FindEntry(id)) >= 0 &&
            link->mpHead->GetEntry(entry).mKind != R3EffectParameterGroup::eKind_Unset)
            return link->mpHead;
    entry = -1;
    return nullptr;
}
} // namespace

// Blocks are shared by content. The base instance and two list instances have equal material
// values and hold one block with three users. Once a value changes, the sets concerned let go of
// it and share a new one.
TEST_F(RenderObjectMeshTest, TriangleSetsOfEqualValuesShareOneBlockAndAChangedSetMovesToItsOwn)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    DCArray<Handle<D3DMesh>> list;
    list.Add(Handle<D3DMesh>(Symbol("box.d3dmesh")));
    list.Add(Handle<D3DMesh>(Symbol("other.d3dmesh")));
    Set("D3D Mesh List", list);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    R3ParameterBlockCache* pMaterials = R3SharedParameterBlocks::GetCache(5);
    ASSERT_NE(pMaterials, nullptr);
    auto draw = [&] {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    };
    auto materialOf = [&](int32_t instance) { return pMesh->GetMeshInstance(instance).mTriangleSets[0].mMaterialBlock; };
    draw();
    ASSERT_EQ(pMesh->GetMeshInstanceCount(), 3);
    // A copy of the handle, kept so that the old block's users can still be counted after the sets
    // have moved on. The copy itself does not count as a user.
    const R3SharedParameterHandle first = materialOf(0);
    ASSERT_GE(first.mSlot, 0);
    for (int32_t m = 1; m < 3; ++m)
    {
        EXPECT_EQ(materialOf(m).mBlock, first.mBlock) << m;
        EXPECT_EQ(materialOf(m).mSlot, first.mSlot) << m;
    }
    EXPECT_EQ(pMaterials->GetUsers(first), 3) << "one block for the three equal sets";

    // The box's texture alone turns darker: its two sets move to a block of their own.
    RenderObject_Mesh::TextureInstance* pBoxTexture = pMesh->FindTextureInstance(Symbol("box_skin.d3dtx"));
    ASSERT_NE(pBoxTexture, nullptr);
    // Changes the value through the texture instance, which raises 0x02 and so makes the next draw
    // rebuild the material. The base and the first list instance both show the box, hence two sets
    // change together.
    pBoxTexture->SetFloat(pBoxTexture->mLightIntensity, 0.5f, 0x02);
    draw();
    // Before the change there were three users. Two have left for the darker block, so one
    // remains, the set of the other mesh in list instance 1's neighbour at index 2.
    EXPECT_EQ(pMaterials->GetUsers(first), 1) << "the other mesh keeps the old block";
    EXPECT_EQ(materialOf(2).mSlot, first.mSlot);
    const R3SharedParameterHandle darker = materialOf(0);
    EXPECT_NE(darker.mSlot, first.mSlot);
    EXPECT_EQ(pMaterials->GetUsers(darker), 2);
    const float* values = static_cast<const float*>(pMaterials->FindValues(nullptr, 0));
    EXPECT_EQ(values, nullptr) << "no buffer, no values";

    // Nothing changed: drawing again acquires nothing.
    draw();
    // A set that acquired its block again without releasing it would raise this count with every
    // frame, and the block could never be given back.
    EXPECT_EQ(pMaterials->GetUsers(darker), 2);
    EXPECT_EQ(pMaterials->GetUsers(first), 1);

    // Releasing the list's instances gives their blocks back.
    Set("D3D Mesh List", DCArray<Handle<D3DMesh>>());
    // The list held one user of each block. Dropping both instances leaves the first block without
    // users and the darker one with the base instance alone.
    EXPECT_EQ(pMaterials->GetUsers(first), 0) << "the other mesh's set was its last user";
    EXPECT_EQ(pMaterials->GetUsers(darker), 1) << "the base instance still holds it";
}

// The object's constants live in a buffer that stays from frame to frame. A frame uploads them
// only when a value changed, and the draws refer to the buffer and not to data in the frame.
TEST_F(RenderObjectMeshTest, TheObjectBlockIsUploadedOnlyWhenItChangedAndDrawsReadItFromTheObjectsBuffer)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    ASSERT_NE(pMesh->mpParameterBuffer, nullptr) << "made by the first preparation";
    struct Case
    {
        const char* what;
        float scale;
        int64_t bytes;
    };
    // The cases run in this order and depend on it: each one compares with what the frame before
    // left in the buffer. An upload is the whole block of 116 bytes, never a part.
    const Case cases[] = {
        {"first frame", 1.0f, 116},
        {"nothing changed", 1.0f, 0},
        {"a new scale", 2.0f, 116},
        {"the same scale again", 2.0f, 0},
    };
    for (const Case& c : cases)
    {
        Set("Render Global Scale", c.scale);
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        // Counts the bytes queued for parameter type 2, the object block, in this frame's update
        // list. Blocks of other types do not disturb the number.
        EXPECT_EQ(f.mUpdates.GetParameterBytes(2), c.bytes) << c.what;
        ASSERT_EQ(f.Draws(4), 1) << c.what;
        int32_t entry = -1;
        const R3EffectParameterGroup* pGroup = SupplierOf(f.First(4), 2, entry);
        ASSERT_NE(pGroup, nullptr) << c.what;
        EXPECT_EQ(pGroup->GetEntry(entry).mKind, R3EffectParameterGroup::eKind_BufferOwner) << c.what;
        // The entry's first word is the address of the owning buffer. It must be the object's own
        // even in frames without an upload, since the draw has to find the old values there.
        EXPECT_EQ(reinterpret_cast<R3EffectParameterBuffer*>(pGroup->EntryData(entry)[0]), pMesh->mpParameterBuffer);
        // The frame keeps what it draws with.
        EXPECT_GE(pMesh->mpParameterBuffer->GetLastUsedFrame(), 1u) << c.what;
        D3DMesh* pD3DMesh = pMesh->mBaseMeshInstance.mhD3DMesh.GetObject();
        ASSERT_NE(pD3DMesh, nullptr);
        // The index buffer must be marked as well. Resources a frame draws with may not be
        // released while that frame is still in flight.
        EXPECT_GE(pD3DMesh->GetIndexBuffer()->GetLastUsedFrame(), 1u) << c.what;
    }
}

// The parameter entries of all sets of an instance lie in one allocated block, with each set
// pointing into it. The test checks which entries a set reserves, and then that these pointers and
// the shared-block counts stay right when the instance array is copied.
TEST_F(RenderObjectMeshTest, ATriangleSetsEntriesLieInItsInstancesBlockAndSurviveTheListGrowing)
{
    D3DMesh toon;
    toon.mName = "toon.d3dmesh";
    MeshBuilder::FillBox(toon, 0.5f, "box_skin.d3dtx");
    toon.mTriangleSets[0].mFlags.mFlags |= 0x300002; // toon, new-style outline, has outline
    toon.mTriangleSets[0].mSpecularPower = 8.0f;
    WriteFile("toon.d3dmesh", MeshBuilder::Write(toon, "toon.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("toon.d3dmesh");
    const RenderObject_Mesh::TriangleSetInstance& set = pMesh->mBaseMeshInstance.mTriangleSets[0];
    // Lights, texture, material, outline, the diffuse sampler and the cartoon sampler.
    for (int32_t id : {3, 4, 5, 8, 14, 23})
        EXPECT_GE(set.mParameters.FindEntry(id), 0) << id;
    // These types are supplied elsewhere or not used by this set: 2 is the object's own block and
    // 6 the skinning palette. Reserving them here would hide the group that really supplies them.
    for (int32_t id : {2, 6, 21})
        EXPECT_LT(set.mParameters.FindEntry(id), 0) << id;
    ASSERT_NE(pMesh->mBaseMeshInstance.mParameterBlock, nullptr);
    EXPECT_EQ(set.mParameters.mpBlock, pMesh->mBaseMeshInstance.mParameterBlock) << "the first set starts the block";
    // Power 8: x^2 fitted exactly (1, 0) and 0.5^(1/2).
    EXPECT_NEAR(set.mSpecularTerms[0], 1.0f, 1e-3f);
    // For a specular power of 8 the third term is one half to the power of a half, about 0.7071.
    EXPECT_NEAR(set.mSpecularTerms[2], 0.70710678f, 1e-5f) << "the specular terms were derived";

    // Growing the list copies the instances: their sets keep pointing at the block that moved
    // with them, and each shared block is counted once.
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    DCArray<Handle<D3DMesh>> list;
    // Grows the list by one mesh each turn and draws in between, so instances that are in use are
    // copied and not just fresh ones. Even turns add a toon mesh and odd turns a plain box.
    for (int32_t i = 0; i < 6; ++i)
    {
        list.Add(Handle<D3DMesh>(Symbol(i % 2 ? "box.d3dmesh" : "toon.d3dmesh")));
        Set("D3D Mesh List", list);
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    }
    R3ParameterBlockCache* pOutlines = R3SharedParameterBlocks::GetCache(8);
    ASSERT_NE(pOutlines, nullptr);
    // The base instance plus the toons from turns 0, 2 and 4 make four. Copies that counted
    // themselves again would give more, and a release in the source's destructor fewer.
    EXPECT_EQ(pOutlines->GetUsers(pMesh->mBaseMeshInstance.mTriangleSets[0].mOutlineBlock), 4) << "the base and three toons";
    for (int32_t m = 0; m < pMesh->GetMeshInstanceCount(); ++m)
    {
        RenderObject_Mesh::MeshInstance& instance = pMesh->GetMeshInstance(m);
        const R3ParameterWord* pBlock = instance.mParameterBlock;
        ASSERT_NE(pBlock, nullptr) << m;
        // The set must point into the block of the instance it belongs to now. After a copy that
        // forgot this it would still point where the old element's block was.
        EXPECT_EQ(instance.mTriangleSets[0].mParameters.mpBlock, pBlock) << m;
    }
}

// Needs no scene, so it is a plain test. Default and normal mean opaque unless blending is needed
// or forced; add then gains an alpha variant. Multiply needs none, and an unknown mode such as -7
// passes through unchanged.
TEST(R3BlendModeTest, DefaultAndNormalBecomeAlphaAndAddBecomesAlphaAddWhenBlendingIsNeeded)
{
    struct Case
    {
        int32_t mode;
        bool needed, force;
        int32_t expected;
    };
    const Case cases[] = {
        {BlendMode::eDefault, false, false, BlendMode::eNormal}, {BlendMode::eDefault, true, false, BlendMode::eAlpha},
        {BlendMode::eNormal, false, false, BlendMode::eNormal},  {BlendMode::eNormal, false, true, BlendMode::eAlpha},
        {BlendMode::eAdd, false, false, BlendMode::eAdd},        {BlendMode::eAdd, true, false, BlendMode::eAlphaAdd},
        {BlendMode::eMultiply, true, true, BlendMode::eMultiply}, {-7, true, false, -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(R3BlendMode::Resolve(c.mode, c.needed, c.force), c.expected) << c.mode << " " << c.needed << c.force;
}

TEST_F(RenderObjectMeshTest, TheInterfacePartsKeysAreOwnedByTheMeshAndItsResourcesAreCollected)
{
    // Keys handled by the interface base part are registered under the mesh as their owner. One
    // RemoveAllCallbacks with the mesh's address therefore has to silence both parts, which the
    // layer keeping 7 after the key changed to 3 proves.
    RenderObject_Mesh* pMesh = PreparedBox();
    Set("Render Layer", int32_t(7));
    EXPECT_EQ(pMesh->mRenderLayer, 7);
    Set("Runtime: Visible", false);
    EXPECT_EQ(pMesh->mRenderCategory & RenderObjectInterface::eCategory_Visible, 0u);
    Set("Runtime: Visible", true);
    EXPECT_NE(pMesh->mRenderCategory & RenderObjectInterface::eCategory_Visible, 0u);
    // Removing the mesh's callbacks takes the interface part's with them.
    Props("box")->RemoveAllCallbacks(pMesh);
    Set("Render Layer", int32_t(3));
    EXPECT_EQ(pMesh->mRenderLayer, 7);

    ::Set<HandleObjectInfo*> resources;
    // Looks the operation up by number in the class description, as generic code would. It fills
    // the set it is given with the resources the object refers to.
    MetaOperation op = GetMetaClassDescription<RenderObject_Mesh>()->GetOperation(62);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op(pMesh, GetMetaClassDescription<RenderObject_Mesh>(), nullptr, &resources), eMetaOp_Succeed);
    EXPECT_EQ(resources.count(pMesh->mBaseMeshInstance.mhD3DMesh.GetHandleObjectInfo()), 1u);
    RenderObject_Mesh::TextureInstance* pTexture = pMesh->FindTextureInstance(Symbol("box_skin.d3dtx"));
    ASSERT_NE(pTexture, nullptr);
    EXPECT_EQ(resources.count(pTexture->mhOverrideTexture.GetHandleObjectInfo()), 1u);
    // Exactly the mesh and its one texture. The set holds each resource once, even when several
    // records refer to it.
    EXPECT_EQ(resources.size(), 2u);
    EXPECT_EQ(pMesh->FindTextureInstanceByOverride(pTexture->mhOverrideTexture), pTexture);
    EXPECT_EQ(pMesh->FindTextureInstanceByOverride(Handle<R3Texture>(Symbol("other_skin.d3dtx"))), nullptr);
}

// The scene decides which light groups get shadow layers from the objects that receive shadows, so
// a change of the key has to reach the scene and not only the object. Setting the same value again
// must not cause that work.
TEST_F(RenderObjectMeshTest, AReceiveShadowsChangeMarksTheObjectsSceneChanged)
{
    RenderObject_Mesh* pMesh = MeshOf("box");
    ASSERT_NE(pMesh, nullptr);
    ASSERT_EQ(pMesh->GetScene(), &mScene);
    ASSERT_TRUE(pMesh->mbReceiveShadowsNew);
    // Rebuilding clears the scene's dirty mark, so the checks start from a known state and a later
    // mark comes from the key.
    mScene.RebuildShadowLayers();
    pMesh->ClearAllRenderDirty();
    Set("Receive Shadows", true); // unchanged: nothing
    EXPECT_FALSE(mScene.mbShadowLayersDirty);
    EXPECT_EQ(pMesh->mRenderDirty, 0u);
    Set("Receive Shadows", false);
    EXPECT_TRUE(mScene.mbShadowLayersDirty);
    EXPECT_EQ(pMesh->mRenderDirty, 0x08u);
    EXPECT_FALSE(pMesh->mbReceiveShadowsNew);
}

TEST_F(RenderObjectMeshTest, DisablingLightBakeUnbakesEveryRecordOnceAndEnablingLeavesThem)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_GT(pMesh->mLightGroupInstances.GetSize(), 0);
    LightGroupInstance& instance = pMesh->mLightGroupInstances[0];
    instance.mSHLights.AddDefault();
    instance.mSecondarySHLights.AddDefault();
    // Puts every kind of light record into the finished state: the light slots and both lists of
    // SH lights. A path that forgot one of the three would leave HasBakedEntry true.
    auto bake = [&] {
        for (LightGroupInstance::LightSlot& slot : instance.mLights)
            slot.mbTransitionFinished = true;
        instance.mSHLights[0].mbTransitionFinished = true;
        instance.mSecondarySHLights[0].mbTransitionFinished = true;
        instance.mbLightsChanged = false;
    };
    // The key is set twice, because only a change counts. The expected effect appears in two
    // places: unbaked records ask for vertex lighting through mbLightsChanged, and bit 0x08 tells
    // the object that its lighting changed.
    struct Case
    {
        bool first, second; // the key's two values in turn; the records are baked before the second
        bool unbaked;       // the second leaves no record baked and asks for the vertex lighting
        uint32_t bits;
    };
    // From off to on everything is unbaked. From on to off the lighting is marked too, but
    // finished records are left alone. The same value again does nothing.
    const Case cases[] = {
        {false, true, true, 0x08u},
        {true, false, false, 0x08u},
        {true, true, false, 0u},
    };
    for (const Case& c : cases)
    {
        Set("Render Disable Light Bake", c.first);
        bake();
        pMesh->ClearAllRenderDirty();
        Set("Render Disable Light Bake", c.second);
        EXPECT_EQ(!instance.HasBakedEntry(), c.unbaked) << c.first << " then " << c.second;
        EXPECT_EQ(instance.mbLightsChanged, c.unbaked) << c.first << " then " << c.second;
        EXPECT_EQ(pMesh->mRenderDirty & 0x08u, c.bits) << c.first << " then " << c.second;
    }
}

TEST_F(RenderObjectMeshTest, Operation54HandsItsFloatToTheMeshHandlesAndSucceeds)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<RenderObject_Mesh>();
    MetaOperation op = pDesc->GetOperation(eMetaOp54);
    ASSERT_NE(op, nullptr);
    float value = 0.5f;
    // Before any mesh is named, and with the box's mesh in its base instance.
    RenderObject_Mesh* pMesh = MeshOf("hung");
    ASSERT_NE(pMesh, nullptr);
    // With no mesh named there are only empty handles to visit, and the operation must still
    // report success.
    EXPECT_EQ(op(pMesh, pDesc, nullptr, &value), eMetaOp_Succeed);
    pMesh = PreparedBox();
    ASSERT_FALSE(pMesh->mBaseMeshInstance.mhD3DMesh.IsEmpty());
    EXPECT_EQ(Meta::PerformOperation(pMesh, pDesc, nullptr, eMetaOp54, nullptr, &value), eMetaOp_Succeed);
    // The float is handed on by address, so this also shows that visiting the handles does not
    // change the caller's value.
    EXPECT_EQ(value, 0.5f);
    // The mesh's own operation hands it on to its textures' records the same way.
    D3DMesh* pD3DMesh = pMesh->mBaseMeshInstance.mhD3DMesh.GetObject();
    ASSERT_NE(pD3DMesh, nullptr);
    EXPECT_EQ(Meta::PerformOperation(pD3DMesh, GetMetaClassDescription<D3DMesh>(), nullptr, eMetaOp54, nullptr, &value),
              eMetaOp_Succeed);
}

TEST_F(RenderObjectMeshTest, LightGroupBoundsAreRebuiltFromTheirTexturesWhenTheAssignmentIsDirty)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& group = pMesh->mLightGroupInstances[0];
    RenderObject_Mesh::TextureInstance& texture = pMesh->GetDiffuseTextureInstance(0);
    // A copy, not a reference, so that the comparison holds the value from before the draw.
    const BoundingBox expected = texture.mBoundingBox;
    // Stale bounds and flags and a changed alpha mode: dirty 0x40 rebuilds them at the next draw.
    group.mBoundingBox.mMax = Vector3(100, 100, 100);
    group.mMaterialFlags[5] = false;
    group.mbNeedsUpdate = false;
    texture.mAlphaMode = BlendMode::eAlpha;
    // Writing mAlphaMode directly raises no bits, so the assignment bit 0x40 is set by hand. It is
    // what makes the next draw collect bounds and flags for each light group again.
    pMesh->SetRenderDirty(0x40);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    FrameWithView f(camera, {3, 4, 5});
    pMesh->Render(f.mViews, &f.mFrame);
    // The rebuilt box starts at the origin and grows from there, so a texture box entirely on one
    // side would still include zero. The stale 100 must be gone, which shows that the old bounds
    // were not just enlarged.
    EXPECT_EQ(group.mBoundingBox.mMax.x, std::max(expected.mMax.x, 0.0f)) << "from zero, joined with the texture's box";
    EXPECT_EQ(group.mBoundingBox.mMin.y, std::min(expected.mMin.y, 0.0f));
    EXPECT_TRUE(group.mMaterialFlags[5]) << "an alpha-blended texture";
    EXPECT_FALSE(group.mbNeedsUpdate) << "marked for evaluation, and evaluated in the same draw";
    EXPECT_NE(group.mpParameterBuffer, nullptr) << "its light block was built";
    EXPECT_EQ(pMesh->mRenderDirty & 0x40, 0u);
    Map<Symbol, Symbol> groups;
    EXPECT_TRUE(pMesh->GetLightingGroups(groups).empty());
}

// A texture calls back the instances that use it when it is about to be released. The instance
// must then drop its pointer and make its triangle sets rebuild their texture blocks, since these
// still hold the texture.
TEST_F(RenderObjectMeshTest, ATextureGoingAwayIsForgottenAndItsSetsRebuildTheirTextureBlocks)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    }
    RenderObject_Mesh::TextureInstance* pInstance = pMesh->FindTextureInstance(Symbol("box_skin.d3dtx"));
    ASSERT_NE(pInstance, nullptr);
    // The pointer is set when a draw takes the texture, not at preparation, hence the frame
    // rendered just before.
    R3Texture* pTexture = pInstance->mpCallbackTexture;
    ASSERT_NE(pTexture, nullptr) << "the draw took the texture";
    EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mDirty & 0x04u, 0u);

    // Copies made when the array grows hear the texture instead of their source.
    DCArray<RenderObject_Mesh::TextureInstance>& diffuse = pMesh->mTextureInstances[0];
    for (int32_t i = 0; i < 8; ++i)
        diffuse.AddDefault();
    // The array moved its elements while growing, so the old pointer is no longer valid and the
    // element is fetched again. Its callback has to be registered under the new address.
    pInstance = &diffuse[0];
    EXPECT_EQ(pInstance->mpCallbackTexture, pTexture);

    // The texture goes: the instance forgets it and the set rebuilds its texture block.
    pTexture->OnReleaseRequested();
    EXPECT_EQ(pInstance->mpCallbackTexture, nullptr);
    // The draw above had cleared 0x04, which the earlier check confirms, so the bit seen here was
    // raised by the release alone.
    EXPECT_NE(pMesh->mBaseMeshInstance.mTriangleSets[0].mDirty & 0x04u, 0u);
    // A new override stops hearing the old texture: releasing it again calls nobody.
    EXPECT_EQ(pInstance->GetTexture(), pTexture);
    pInstance->SetOverrideTexture(Handle<R3Texture>(Symbol("other_skin.d3dtx")));
    // Naming the new override marks the set as well, so the bits are cleared to leave only what
    // the second release does.
    pMesh->mBaseMeshInstance.mTriangleSets[0].mDirty = 0;
    pTexture->OnReleaseRequested();
    EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mDirty, 0u);
    // Takes the default elements off again, so the object is closed with the one instance its mesh
    // really has.
    diffuse.SetSize(1);
}

// A texture the instance already hears is still marked used by every draw that takes it, so
// the cache does not count it idle while it is drawn.
TEST_F(RenderObjectMeshTest, TakingAHeardTextureAgainMarksItUsedInThisFrame)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    RenderObject_Mesh* pMesh = PreparedBox();
    RenderObject_Mesh::TextureInstance* pInstance = pMesh->FindTextureInstance(Symbol("box_skin.d3dtx"));
    ASSERT_NE(pInstance, nullptr);
    R3Texture* pTexture = pInstance->GetTexture();
    ASSERT_NE(pTexture, nullptr);
    ASSERT_EQ(pInstance->mpCallbackTexture, pTexture);
    HandleObjectInfo* pInfo = pInstance->mhOverrideTexture.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // The clock is moved seven frames on by hand so that a mark from this call differs from one
    // made at preparation. It is put back at the end because the clock is global.
    const int32_t now = ResourceClock::GetFrameNumber();
    ResourceClock::SetFrameNumber(now + 7);
    EXPECT_EQ(pInstance->GetTexture(), pTexture);
    // The early return for a texture already registered must still update the used frame. If it
    // did not, a texture drawn in every frame would look unused after its first one.
    EXPECT_EQ(pInfo->mLastUsedFrame, now + 7);
    ResourceClock::SetFrameNumber(now);
}

TEST_F(RenderObjectMeshTest, TheTextureBlockPlacesEachMapInItsTexturesRegion)
{
    std::ifstream file(std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_checker.d3dtx", std::ios::binary);
    ASSERT_TRUE(file);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    WriteFile("box_skin.d3dtx", bytes);
    WriteFile("detail_skin.d3dtx", bytes);
    // The box with a detail map beside its diffuse map.
    D3DMesh detailed;
    detailed.mName = "detailed.d3dmesh";
    MeshBuilder::FillBox(detailed, 0.5f, "box_skin.d3dtx");
    D3DMesh::Texture detail = detailed.mTextures[0][0];
    detail.mName = Handle<R3Texture>(Symbol("detail_skin.d3dtx"));
    detail.mNameSymbol = Symbol("detail_skin.d3dtx");
    // The set refers to element 0 of slot 4 for its detail map, and the texture is added to that
    // slot just after. The index and the slot's array have to match, as the mesh is written with
    // both.
    detailed.mTriangleSets[0].mTxIndex[4] = 0;
    detailed.mTextures[4].Add(detail);
    WriteFile("detailed.d3dmesh", MeshBuilder::Write(detailed, "detailed.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("detailed.d3dmesh");
    ASSERT_EQ(pMesh->GetTextureInstanceCount(4), 1);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));

    // Gives each map a region of its own, with different numbers for scale and offset in both
    // directions, so swapped or mixed-up values cannot cancel out.
    struct Row
    {
        int32_t mKind;
        Vector2 mOffset, mScale;
        int32_t mFirst; // the map's scale, then its offset at +4
    } const rows[] = {
        {0, Vector2(0.25f, 0.5f), Vector2(0.5f, 0.25f), 0},
        {4, Vector2(0.125f, 0.75f), Vector2(0.25f, 0.5f), 6},
    };
    for (const Row& row : rows)
    {
        R3Texture* pTexture = pMesh->GetTextureInstance(row.mKind, 0).GetTexture();
        ASSERT_NE(pTexture, nullptr) << row.mKind;
        const Vector2 offset = pTexture->mUVOffset, scale = pTexture->mUVScale;
        pTexture->mUVOffset = row.mOffset;
        pTexture->mUVScale = row.mScale;
        // The region was changed behind the object's back, so the set is told to rebuild its
        // texture block. Otherwise the draw would reuse the block made for the old region.
        pMesh->mBaseMeshInstance.mTriangleSets[0].mDirty |= 0x04u;
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        const float* block = f.First(4) ? DrawData(f.First(4), 4) : nullptr;
        ASSERT_NE(block, nullptr) << row.mKind;
        EXPECT_FLOAT_EQ(block[row.mFirst], row.mScale.x) << row.mKind;
        // Each map takes six floats, a 2 by 3 matrix. The diffuse map has its scale at 0 and 3 and
        // its offset at 4 and 5; the detail map has them at 6, 9, 10 and 11. The elements at 1 and
        // 2 would hold rotation and shear.
        EXPECT_FLOAT_EQ(block[row.mFirst + 3], row.mScale.y) << row.mKind;
        EXPECT_FLOAT_EQ(block[row.mFirst + 4], row.mOffset.x) << row.mKind;
        EXPECT_FLOAT_EQ(block[row.mFirst + 5], row.mOffset.y) << row.mKind;
        // The texture belongs to the resource cache and not to this row, so its own region is put
        // back.
        pTexture->mUVOffset = offset;
        pTexture->mUVScale = scale;
    }
}

// A light keeps the first lane against a somewhat brighter one while it holds it; a change of the
// render quality level starts the choice afresh.
TEST_F(RenderObjectMeshTest, AQualityLevelChangeChoosesTheLightsAfresh)
{
    // The quality settings may or may not exist when the test starts. Remembering who made them
    // lets the end restore the same situation, along with the former level.
    const bool created = !RenderQuality::Exists();
    if (created)
        RenderQuality::Create();
    const int32_t level = RenderQuality::GetCurQualityLevel();
    RenderQuality::SetCurQualityLevel(1);
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& lit = pMesh->mLightGroupInstances[0];
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(pGroup, nullptr);
    LightInstance first{Ptr<Agent>()}, second{Ptr<Agent>()};
    for (LightInstance* pLight : {&first, &second})
    {
        // These lights have no agent, so their position is written into the cache directly. With
        // the changed mark off they use it and do not ask a node for it.
        pLight->mbNodeChanged = false;
        pLight->mCachedPosition = Vector3(0, 0, 0);
        pGroup->AddLight(pLight);
    }
    auto draw = [&] {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    };
    draw();
    ASSERT_EQ(lit.mLights[0].mpLight, &first) << "equal scores keep the group's order";
    // Half as bright again is not enough to displace the holder of the lane. This reluctance keeps
    // lights of similar strength from trading places from frame to frame.
    second.SetIntensity(1.5f);
    // The group instance scores a light again only when it is told of the change. Without this the
    // second draw would show nothing about the rule.
    lit.MarkLightChanged(&second);
    draw();
    EXPECT_EQ(lit.mLights[0].mpLight, &first) << "the holder of the first lane keeps it";
    RenderQuality::SetCurQualityLevel(0);
    draw();
    EXPECT_EQ(lit.mLights[0].mpLight, &second) << "chosen afresh: the brighter light";
    // The lights are local variables, so they leave the group before they are destroyed. Reset
    // then drops the lane that still points to one of them.
    pGroup->RemoveLight(&first);
    pGroup->RemoveLight(&second);
    lit.Reset();
    RenderQuality::SetCurQualityLevel(level);
    if (created)
        RenderQuality::Destroy();
}

TEST_F(RenderObjectMeshTest, ThePreparedMeshRegistersWithItsLitAndShadowGroupsAndLeavesThemWhenRebuilt)
{
    // The receive group is created here because preparation looks shadow groups up without
    // creating them. The cast group is deliberately given a name that no group has.
    LightGroup* pReceive = mScene.CreateLightGroup(Symbol("floor_shadows"));
    Set("Render Shadow Receive Group", Symbol("floor_shadows"));
    Set("Render Shadow Cast Group", Symbol("no_such_group"));
    RenderObject_Mesh* pMesh = PreparedBox();
    LightGroup* pLit = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(pLit, nullptr);
    // The object registers with each group under the role it has there. The box's set falls back
    // to the group "default" for its lighting, since no group was named for its texture.
    EXPECT_EQ(pLit->mObjects[LightGroup::eObject_Lit].count(pMesh), 1u);
    EXPECT_EQ(pReceive->mObjects[LightGroup::eObject_ShadowReceive].count(pMesh), 1u);
    EXPECT_EQ(mScene.FindLightGroup(Symbol("no_such_group"), false), nullptr) << "shadow groups are not made";
    // Another receive group: the object leaves the old one at the next preparation.
    Set("Render Shadow Receive Group", Symbol());
    // Membership changes at the next preparation and not when the key is set. The object must
    // leave the old group's list then, or the group would go on pointing at an object that no
    // longer belongs to it.
    pMesh->PrepareToDraw();
    EXPECT_TRUE(pReceive->mObjects[LightGroup::eObject_ShadowReceive].empty());
    EXPECT_EQ(pLit->mObjects[LightGroup::eObject_Lit].count(pMesh), 1u);
}

TEST_F(RenderObjectMeshTest, WithoutTheLegacyDefaultGroupUnmappedTexturesJoinTheMostNamedGroup)
{
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    const bool was = prefs.mbLegacyUseDefaultLightingGroup;
    Map<Symbol, Symbol> groups;
    // Two textures name "warm" and one names "cold". None of them is the box's own texture, so the
    // box has to fall back, and the name used most often wins.
    groups[Symbol("a.d3dtx")] = Symbol("warm");
    groups[Symbol("b.d3dtx")] = Symbol("warm");
    groups[Symbol("c.d3dtx")] = Symbol("cold");
    Set("Render Lighting Groups", groups);
    // The preference is global and is read while the object chooses its groups, so it must be set
    // before the mesh is prepared. It is put back at the end of the test.
    prefs.mbLegacyUseDefaultLightingGroup = false;
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    EXPECT_EQ(pMesh->mLightGroupInstances[0].mGroupName, Symbol("warm"));
    prefs.mbLegacyUseDefaultLightingGroup = true;
    Set("Render Lighting Groups", Map<Symbol, Symbol>(groups)); // same value: no rebuild
    // With the preference on, the fallback is always "default", whatever the map says. The
    // function is asked directly because an equal map does not make the object rebuild its groups.
    EXPECT_EQ(pMesh->ChooseFallbackLightGroup(), Symbol("default"));
    prefs.mbLegacyUseDefaultLightingGroup = was;
}

TEST_F(RenderObjectMeshTest, AMovedMeshIsEvaluatedAgainOnlyWhenItsGroupHasPointLightsOrItTurned)
{
    RenderObject_Mesh* pMesh = PreparedBox();
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& instance = pMesh->mLightGroupInstances[0];
    // Applies one world transform and reports whether the lighting was marked for evaluation. The
    // flag is cleared first, and one pending update is set so that the object does not skip the
    // call as already up to date.
    auto move = [&](const Transform& world) {
        instance.mbNeedsUpdate = false;
        pMesh->mTransformUpdatesPending = 1;
        pMesh->UpdateWorldTransform(world);
        return instance.mbNeedsUpdate;
    };
    // The precondition for the whole test. Directional light is the same everywhere, so without
    // point lights a plain move cannot change the result, while a turn changes how the light falls
    // on the surface.
    ASSERT_FALSE(instance.mpLightGroup->HasPointLights());
    EXPECT_FALSE(move(Transform(Quaternion(), Vector3(1, 0, 0)))) << "no point light to come nearer to";
    const float h = std::sqrt(0.5f);
    EXPECT_TRUE(move(Transform(Quaternion(0, h, 0, h), Vector3(1, 0, 0)))) << "turned";
    // The same transform a second time: the comparison is with the transform before it and not
    // with the starting one.
    EXPECT_FALSE(move(Transform(Quaternion(0, h, 0, h), Vector3(1, 0, 0)))) << "unchanged";
}

TEST_F(RenderObjectMeshTest, RenderTextureTargetsFollowTheSizeAndTheCamerasAspect)
{
    struct Row
    {
        int32_t mSize;
        float mAspect;
        int32_t mWidth, mHeight;
    };
    // The size is the width, kept between 16 and 2048, and the height is the width divided by the
    // aspect: 16 / 0.5 = 32 and 512 / 2 = 256. The height has the lower limit as well, so 100 / 16
    // = 6.25 becomes 16. An aspect of 0 gives a square instead of a division by zero.
    const Row rows[] = {{8, 1.0f, 16, 16},    {8, 0.5f, 16, 32},      {4096, 1.0f, 2048, 2048},
                        {512, 2.0f, 512, 256}, {100, 16.0f, 100, 16}, {512, 0.0f, 512, 512}};
    for (const Row& row : rows)
    {
        int32_t w = 0, h = 0;
        RenderTexture::ComputeTargetSize(row.mSize, row.mAspect, w, h);
        EXPECT_EQ(w, row.mWidth) << row.mSize << " at " << row.mAspect;
        EXPECT_EQ(h, row.mHeight) << row.mSize << " at " << row.mAspect;
    }
}

TEST_F(RenderObjectMeshTest, TwoSamplersOfARenderTextureShareOneRenderingAndUnsampledItStaysDisabled)
{
    RenderTexture texture(&mScene);
    texture.SetSceneName(Symbol("room"));
    texture.SetCameraName(Symbol("cam"));
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    // The default size is 512, and with an aspect of 2 the target must come out as 512 by 256.
    camera->SetAspectRatio(2.0f);
    FrameWithView f(camera, {3, 4, 5});
    f.mFrame.SetBuildUsage(&f.mUsage);
    ScenePassBuilder builder;
    ScenePassBuilder::SceneEntry entry;
    entry.mpScene = &mScene;
    entry.mpRenderScene = f.mpView->mpScene;
    ASSERT_TRUE(texture.Render(builder, f.mFrame, f.mUsage, &entry, 1));
    RenderView* pView = texture.mpView;
    const int32_t target = texture.mTarget;
    EXPECT_EQ(f.mUsage.FindDeclared(target)->mWidth, 512);
    EXPECT_EQ(f.mUsage.FindDeclared(target)->mHeight, 256);
    // Several meshes may show the same render texture, so the picture is built once and a second
    // call in the same frame returns false. That is not a failure: the view and target of the
    // first call stay in place.
    EXPECT_FALSE(texture.Render(builder, f.mFrame, f.mUsage, &entry, 1)) << "once per frame";
    EXPECT_EQ(texture.mpView, pView);
    EXPECT_EQ(pView->mDesc.mEnabled, 0) << "nothing sampled it yet";
    // Use marks the view as needed and returns the target. Calling it twice gives the same answer,
    // so any number of samplers can share it.
    EXPECT_EQ(texture.Use(), target);
    EXPECT_EQ(texture.Use(), target) << "the second sampler gets the same picture";
    EXPECT_EQ(pView->mDesc.mEnabled, 1);
    texture.SetCameraName(Symbol("nobody"));
    // Starts a new frame for the texture. Without it the next Render would refuse because of the
    // once-a-frame rule and not because the camera is unknown.
    texture.BeginFrame();
    EXPECT_FALSE(texture.Render(builder, f.mFrame, f.mUsage, &entry, 1));
    // Without a rendered picture there is no target, and -1 tells the caller to bind something
    // else.
    EXPECT_EQ(texture.Use(), -1);
    f.mFrame.SetBuildUsage(nullptr);
}

TEST_F(RenderObjectMeshTest, ThePrePassWritesTheShadowLayerBitsOfTheGroupTheSetReceivesIn)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // Returns field 23 of the pre-pass draw, which holds the stencil bits to write, or -1 if there
    // was no pre-pass. The wider type keeps that -1 apart from every value the field can have.
    auto prePassStencil = [&]() -> int64_t {
        FrameWithView f(camera, {0, 3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        return f.First(0) ? int64_t(f.First(0)->mRenderState.GetField(23)) : -1;
    };
    EXPECT_EQ(prePassStencil(), 0) << "no shadow light";
    // A turned-on shadow light in the box's group gives that group the first layer bit.
    LightInstance light{Ptr<Agent>()};
    light.mLightType = LightType(LightType::eDirectionalShadows);
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(pGroup, nullptr);
    pGroup->AddLight(&light);
    // Adding the light does not go through the object's keys, so all its lower dirty bits are
    // raised to make the next draw build its state again.
    pMesh->SetRenderDirty(0xFF);
    EXPECT_EQ(prePassStencil(), 1);
    // A receive group that is gone: nothing is received.
    Set("Render Shadow Receive Group", Symbol("gone"));
    // The receive group is looked up during preparation, so this call must come before the draw.
    // As the name leads to no group, the object receives no shadows and writes no layer bits,
    // although its lit group still has the shadow light.
    pMesh->PrepareToDraw();
    pMesh->SetRenderDirty(0xFF);
    EXPECT_EQ(prePassStencil(), 0);
    // The light is a local variable and the group belongs to the scene, so the link is taken off
    // here.
    pGroup->RemoveLight(&light);
}

TEST_F(RenderObjectMeshTest, AReceiverOfAShadowLightDrawsInMainShadowsAndACasterOnlyWritesDepth)
{
    R3RenderStateBlock::InitializeFieldTable();
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(camera, nullptr);
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    // A turned-on "Directional shadows" light in the box's group gives the group a shadow layer.
    LightInstance sun{Ptr<Agent>()};
    sun.mLightType = LightType(LightType::eDirectionalShadows);
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), true);
    pGroup->AddLight(&sun);
    // Shadow layers are assigned by the scene and only when it knows that something changed. The
    // update must report work done, and the group's mask must be set, before any draw can count as
    // receiving shadows.
    mScene.MarkChanged();
    ASSERT_TRUE(mScene.UpdateShadowLayers());
    ASSERT_NE(pGroup->mShadowMask, 0u);
    // Looks for type 38, the occlusion texture, in the draw's groups. It accepts a null draw and
    // then answers false, so a check for true fails if the draw is not there at all.
    auto readsOcclusion = [](const DrawCall* pDraw) {
        for (const R3EffectParameterGroupList* p = pDraw ? &pDraw->mParameters : nullptr; p && p->mpHead; p = p->mpNext)
            if (p->mpHead->FindEntry(38) >= 0)
                return true;
        return false;
    };
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(4), 0);
        ASSERT_EQ(f.Draws(3), 1) << "shadows in this view: \"Main_Shadows\"";
        // The pre-pass stamps the group's layer into the stencil, where it can be matched with the
        // shadow mask. The main draw has moved from pass 4 to pass 3, as both passes are offered
        // in this view.
        EXPECT_EQ(f.First(0)->mRenderState.GetField(23), pGroup->mShadowMask) << "the pre-pass writes the layer's stencil bits";
        EXPECT_FALSE(readsOcclusion(f.First(3))) << "no deferred lights wrote the occlusion target";
    }
    {
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        // Set by hand in place of the deferred light pass that would write the occlusion target.
        // The texture may be bound only when the view says that it was written.
        f.mpView->mbReadsOcclusion = true;
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(f.Draws(3), 1);
        EXPECT_TRUE(readsOcclusion(f.First(3)));
        EXPECT_FALSE(readsOcclusion(f.First(0))) << "only the main draw reads it";
    }
    {
        // A viewport agent's view (class 3) shows the scene again without shadows: they belong to
        // the main view (its shadow maps, its screen cells, its occlusion target).
        FrameWithView f(camera, {0, 3, 4, 5, 6});
        f.mpView->mDesc.mViewClass = 3;
        f.mpView->mbReadsOcclusion = true;
        pMesh->Render(f.mViews, &f.mFrame);
        EXPECT_EQ(f.Draws(3), 0);
        ASSERT_EQ(f.Draws(4), 1) << "a viewport's receiver draws in \"Main_NoShadows\"";
        EXPECT_FALSE(readsOcclusion(f.First(4)));
    }
    Set("Cast Shadow", true);
    {
        FrameWithView f(camera, {10});
        // Pass 10 takes the shadow casters. Only depth matters there, so the colour write is off
        // and the depth write on.
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(f.Draws(10), 1);
        EXPECT_EQ(f.First(10)->mRenderState.GetField(13), 0u) << "no colour";
        EXPECT_EQ(f.First(10)->mRenderState.GetField(2), 1u) << "depth written";
    }
    pGroup->RemoveLight(&sun);
}

// A lit set reads its group's light block, and its main draw takes the SH variant of the mesh
// effect once building that block folded light into the spherical harmonics: a feature the
// block once needed stays, and a set whose diffuse colour is black takes no SH light.
TEST_F(RenderObjectMeshTest, ALitSetDrawsTheSHVariantOnceItsLightBlockFoldsLightIntoTheSH)
{
    // A recording device takes the frame's uploads; the package gives the mesh effect's variants.
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    // The built package holds the real variants. A draw gets a program only if the package has the
    // variant its features ask for, so the checks on mpProgram also test the package's contents.
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    RenderObject_Mesh* pMesh = PreparedBox();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& lit = pMesh->mLightGroupInstances[0];
    ASSERT_NE(lit.mpParameterBuffer, nullptr) << "made when the sets were bound to their group";
    EXPECT_EQ(lit.mpLightmapParameterBuffer, nullptr) << "no set has a light map";
    // What one frame's main draw shows: whether it found a program, the variant key, whether it
    // reads this group's block, and one value of the block after the upload.
    struct Drawn
    {
        bool mbProgram = false;
        uint32_t mFeatures = 0;
        bool mbReadsBlock = false;
        float mL00 = 0.0f; // red of the block's constant SH term
    };
    auto draw = [&]() {
        Drawn out;
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        const DrawCall* pMain = f.First(4);
        if (!pMain)
            return out;
        out.mbProgram = pMain->mpProgram != nullptr;
        out.mFeatures = pMain->mpProgram ? pMain->mpProgram->mKey : 0u;
        for (const R3EffectParameterGroupList* p = &pMain->mParameters; p && p->mpHead; p = p->mpNext)
        {
            const int32_t entry = p->mpHead->FindEntry(3);
            if (entry < 0)
                continue;
            // Type 3 is the light block. It must be bound as a buffer owner and be the very buffer
            // of this light group instance; the first group that has the type decides, hence the
            // break.
            out.mbReadsBlock = p->mpHead->GetEntry(entry).mKind == R3EffectParameterGroup::eKind_BufferOwner &&
                               reinterpret_cast<R3EffectParameterBuffer*>(p->mpHead->EntryData(entry)[0]) == lit.mpParameterBuffer;
            break;
        }
        int32_t needed[2] = {};
        // The block's values reach the buffer only when the update list is processed. This has to
        // happen while the frame still exists and before mpData is read.
        EXPECT_EQ(f.mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        if (lit.mpParameterBuffer->mpData)
            out.mL00 = lit.mpParameterBuffer->mpData[20];
        return out;
    };
    Drawn d = draw();
    ASSERT_TRUE(d.mbProgram) << "the package has the plain mesh effect";
    EXPECT_TRUE(d.mbReadsBlock);
    EXPECT_EQ(d.mFeatures & 0x4u, 0u) << "no light in the group";
    EXPECT_EQ(d.mL00, 0.0f);
    // A plain directional light is always folded into the SH.
    LightInstance sun{Ptr<Agent>()};
    // The type has no lane to compete for, so its light arrives only through the SH terms. That
    // makes it a simple way to bring the SH feature in without the per-pixel one.
    sun.mLightType = LightType(LightType::eDirectional);
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(pGroup, nullptr);
    pGroup->AddLight(&sun);
    d = draw();
    ASSERT_TRUE(d.mbProgram);
    EXPECT_EQ(d.mFeatures & 0x4u, 0x4u) << "the SH variant";
    EXPECT_TRUE(d.mbReadsBlock);
    EXPECT_GT(d.mL00, 0.0f) << "fed by the light";
    EXPECT_EQ(lit.mFeatures & 0x4u, 0x4u);
    pGroup->RemoveLight(&sun);
    d = draw();
    EXPECT_EQ(d.mL00, 0.0f) << "the block is built again without the light";
    // The feature word does not shrink when the light goes, although the block's values return to
    // zero. Light coming and going thus does not make the set switch its program every time.
    EXPECT_EQ(d.mFeatures & 0x4u, 0x4u) << "the feature stays with the instance";
    // A point light at the object takes a lane: the per-pixel variant, which the package has.
    LightInstance lamp{Ptr<Agent>()};
    lamp.mLightType = LightType(LightType::ePointLight);
    pGroup->AddLight(&lamp);
    d = draw();
    ASSERT_TRUE(d.mbProgram) << "the package has the per-pixel variant";
    EXPECT_EQ(d.mFeatures & 0x1u, 0x1u);
    EXPECT_EQ(lit.mFeatures & 0x1u, 0x1u);
    pGroup->RemoveLight(&lamp);
    // The instance still has the SH feature from before. The draw leaves it out all the same,
    // because a black diffuse colour would multiply that light by zero.
    Set("Render Diffuse Color", Color(0, 0, 0, 1));
    d = draw();
    ASSERT_TRUE(d.mbProgram);
    EXPECT_EQ(d.mFeatures & 0x4u, 0u) << "a black diffuse colour takes no diffuse or SH light";
    // The cache, the device and its settings are global and were changed for this test. The cache
    // goes first, as its programs belong to the device.
    R3EffectCache::Shutdown();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// The main draw asks the effect cache for the variant its features name: the blend mode's alpha
// test and alpha blending (kept by the triangle set from its render state; the alpha test left
// to the pre-pass where one drew) and the view's fog. A stand-in package holds some variants of
// the mesh effect; a draw asking for one it lacks has no program and is not drawn.
TEST_F(RenderObjectMeshTest, TheMainDrawAsksForTheVariantOfItsBlendModeAndFog)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    constexpr int32_t kAlphaTest = 56, kAlpha = 57, kFog = 53;
    {
        R3ShaderPackageWriter writer;
        // The combinations of features the small package will hold, each in two qualities. Fog
        // together with alpha is left out on purpose, so that one row can ask for a variant that
        // is not there.
        const std::vector<std::vector<int32_t>> held = {{}, {kFog}, {kAlphaTest}, {kAlpha}, {kAlphaTest, kAlpha}};
        for (const std::vector<int32_t>& bits : held)
            for (int32_t quality = 0; quality < 2; ++quality)
            {
                R3EffectFeatureSet features;
                for (int32_t bit : bits)
                    features.Set(bit);
                // The defines must be those the engine would use for the same features and
                // quality, since they go into the composed shader text. The bodies are the
                // shortest that form a valid program; nothing is really drawn with them.
                const std::vector<std::string> defines = R3ShaderPackageWriter::VariantDefines(0, features, quality);
                const R3ShaderBlobInfo vertex =
                    R3ShaderPackageWriter::ComposeStage(0, "void main() { gl_Position = vec4(aPosition.xyz, 1.0); }\n", defines);
                const R3ShaderBlobInfo pixel =
                    R3ShaderPackageWriter::ComposeStage(1, "out vec4 o;\nvoid main() { o = vec4(1.0); }\n", defines);
                R3ShaderPackageWriter::Pass pass;
                pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
                pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
                writer.AddProgram(0, features, quality, {pass});
            }
        auto bytes = std::make_shared<std::vector<uint8_t>>(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true));
        // The stream reads from the vector's memory without copying it. The shared pointer passed
        // along refers to that data but keeps the whole vector alive, so the bytes last as long as
        // the stream needs them.
        void* data = bytes->data();
        ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(CreateBufferStream(
            ResourceAddress(Symbol("standin.r3fxpack"), eResourceScheme_Memory), data, bytes->size(),
            std::shared_ptr<void>(bytes, data))));
    }
    // The device decides how linear depth is written by blended draws. The last row's expectations
    // depend on it, so the capability is asked here and not assumed.
    const bool linearDepthBlend = RenderDevice::HasCapability(15);
    // A row describes the mesh, the fog settings and the passes offered, and then the outcome: the
    // features the set keeps, the pass of its main draw, and the program key.
    struct Row
    {
        const char* what;
        int32_t alphaMode;    // the triangle set's
        uint32_t setFlags;    // added to the triangle set's flags
        float constantAlpha;  // -1: none
        bool forceLinearDepth;
        bool fog;             // the scene's fog, from 1 to 10
        int32_t meshFog;      // "Fog Override settings" with the mesh's fog: 0 no override, 1 on from 1 to 10, 2 off
        std::initializer_list<int32_t> kinds;
        uint32_t setFeatures; // kept by the triangle set after its render state was built
        int32_t mainKind;
        int64_t variant;      // the main draw's program key, -1 for no program
    };
    // The key's bits are 0x40 for fog, 0x200 for the alpha test and 0x400 for alpha blending.
    // Compare the third and second last alpha test rows: the set keeps 0x200 in both, but when a
    // pre-pass drew, the main draw's variant is 0, because the pre-pass already dropped the
    // transparent pixels.
    const Row rows[] = {
        {"opaque", 0, 0u, -1.0f, false, false, 0, {3, 4, 5}, 0u, 4, 0x0},
        {"opaque in fog", 0, 0u, -1.0f, false, true, 0, {3, 4, 5}, 0u, 4, 0x40},
        {"the mesh's own fog in a scene without", 0, 0u, -1.0f, false, false, 1, {3, 4, 5}, 0u, 4, 0x40},
        {"the mesh's fog off in a fogged scene", 0, 0u, -1.0f, false, true, 2, {3, 4, 5}, 0u, 4, 0x0},
        {"the mesh's fog equal to the scene's", 0, 0u, -1.0f, false, true, 1, {3, 4, 5}, 0u, 4, 0x40},
        {"constant alpha", 0, 0u, 0.5f, false, false, 0, {3, 4, 5}, 0x400u, 5, 0x400},
        {"add with alpha test", 11, 0u, -1.0f, false, false, 0, {3, 4, 5}, 0x200u, 5, 0x200},
        {"alpha test with vertex alpha", 3, 0x400u, -1.0f, false, false, 0, {3, 4, 5}, 0x200u, 4, 0x200},
        {"alpha test after a pre-pass", 3, 0x400u, -1.0f, false, false, 0, {0, 3, 4, 5}, 0x200u, 4, 0x0},
        {"alpha and alpha test", 2, 0x400u, -1.0f, false, false, 0, {3, 4, 5}, 0x600u, 5, 0x600},
        {"constant alpha in fog: a variant the package lacks", 0, 0u, 0.5f, false, true, 0, {3, 4, 5}, 0x400u, 5, -1},
        {"constant alpha writing linear depth", 0, 0u, 0.5f, true, false, 0, {3, 4, 5},
         linearDepthBlend ? 0x20400u : 0x400u, 5, linearDepthBlend ? -1 : 0x400},
    };
    PropertySet* pRoom = Props("room");
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    int32_t n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Each row writes a mesh under a new name. With one name for all, the cache would go on
        // handing out the mesh of the first row.
        const std::string name = "variant" + std::to_string(n++) + ".d3dmesh";
        D3DMesh mesh;
        mesh.mName = name.c_str();
        MeshBuilder::FillBox(mesh, 0.5f, "box_skin.d3dtx");
        mesh.mTriangleSets[0].mAlphaMode = row.alphaMode;
        mesh.mTriangleSets[0].mFlags.mFlags |= row.setFlags;
        WriteFile(name.c_str(), MeshBuilder::Write(mesh, name.c_str()));
        Set("Render Constant Alpha", row.constantAlpha);
        Set("Force Write Linear Depth", row.forceLinearDepth);
        // The fog the object draws with is its scene's (the view's block only carries colours).
        pRoom->SetKeyValue(Symbol("Fog Enabled"), row.fog, true);
        pRoom->SetKeyValue(Symbol("Fog Near Plane"), 1.0f, true);
        pRoom->SetKeyValue(Symbol("Fog Far Plane"), 10.0f, true);
        Set("Fog Override settings", row.meshFog != 0);
        Set("Fog Mesh Enabled", row.meshFog == 1);
        Set("Fog Mesh Near Plane", 1.0f);
        Set("Fog Mesh Far Plane", 10.0f);
        RenderObject_Mesh* pMesh = PreparedBox(name.c_str());
        // The fog belongs to the scene's properties, so changing it does not necessarily mark this
        // object. Raising the bits makes every row start from a full rebuild.
        pMesh->SetRenderDirty(0xFF);
        FrameWithView f(camera, row.kinds);
        pMesh->Render(f.mViews, &f.mFrame);
        ASSERT_EQ(pMesh->mBaseMeshInstance.mTriangleSets.GetSize(), 1);
        // Looked at apart from the program: fog is a matter of the view and never appears in the
        // set's own word, while blending and the alpha test do.
        EXPECT_EQ(pMesh->mBaseMeshInstance.mTriangleSets[0].mFeatures, row.setFeatures);
        const DrawCall* pMain = f.First(row.mainKind);
        ASSERT_NE(pMain, nullptr);
        // A draw without a program gives -1, which no 32-bit key can equal once widened. The draw
        // call itself exists in that case and only its program is null.
        EXPECT_EQ(pMain->mpProgram ? int64_t(pMain->mpProgram->mKey) : int64_t(-1), row.variant);
        int32_t needed[2] = {};
        // Processes the updates while the frame is alive, because the programs' build work hangs
        // on its nodes.
        f.mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait);
    }
    R3EffectCache::Shutdown();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// An effect preload recording begun after a mesh's triangle sets took their programs lists every
// program the mesh draws with: the file holds the uses it holds when each draw searches the
// effect cache (the reference row forgets the sets' programs before the recorded frame).
TEST_F(RenderObjectMeshTest, ARecordingBegunAfterTheSetsTookTheirProgramsListsThemAsTheSearchWould)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    // Programs are built by jobs on the platform device.
    ThreadContext::InitializeMainThread();
    // Needed in this test because it waits for programs to be truly built, which the other effect
    // tests do not. The scheduler is started before the platform device and stopped after it.
    JobScheduler::Initialize();
    RenderDevice::InitPlatformDevice();
    R3EffectPreloadRecorder::Initialize();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    RenderObject_Mesh* pMesh = PreparedBox();
    const std::initializer_list<int32_t> kinds = {0, 3, 4, 5};
    // One frame; true when every draw it made has a built program.
    auto drawFrame = [&](std::vector<int32_t>* pTypes) {
        // The frame must be finished before the function returns, so readiness is only read and
        // not waited for here. Callers repeat the frame until it reports true.
        FrameWithView f(camera, kinds);
        pMesh->Render(f.mViews, &f.mFrame);
        bool ready = true;
        int32_t draws = 0;
        for (int32_t kind : kinds)
            for (const DrawCall* d = f.First(kind); d; d = d->mpNext, ++draws)
            {
                // A program that is found but still being built does not count. Without draws the
                // result is false too, so an empty frame can never pass for a ready one.
                ready = ready && d->mpProgram &&
                        d->mpProgram->mState.load() == R3EffectCacheProgram::eState_Ready;
                if (pTypes && d->mpProgram && d->mpProgram->mpBucket)
                    pTypes->push_back(d->mpProgram->mpBucket->mEffectType);
            }
        int32_t needed[2] = {};
        f.mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait);
        return ready && draws > 0;
    };
    // Records one frame under the given scene name and returns the uses found in the file, sorted.
    // With forget set, the sets lose their remembered programs first and have to search the cache,
    // which is the reference the other run is compared with.
    auto recorded = [&](const char* scene, bool forget, std::vector<int32_t>& types) {
        std::vector<std::vector<uint32_t>> uses;
        bool ready = false;
        // Up to eight frames give the build jobs time to finish. Recording earlier would list a
        // frame in which some draws had no program.
        for (int32_t frame = 0; frame < 8 && !ready; ++frame)
            ready = drawFrame(nullptr);
        EXPECT_TRUE(ready) << "the box's programs are built";
        // The sets hold the programs they took.
        for (const RenderObject_Mesh::TriangleSetInstance& set : pMesh->mBaseMeshInstance.mTriangleSets)
            EXPECT_NE(set.mPrograms[0].mpProgram, nullptr);
        // Clears every remembered choice of every set, so the recorded frame goes through the
        // cache's search where the uses are noted.
        if (forget)
            for (RenderObject_Mesh::TriangleSetInstance& set : pMesh->mBaseMeshInstance.mTriangleSets)
                for (RenderObject_Mesh::TriangleSetInstance::ProgramChoice& choice : set.mPrograms)
                    choice = {};
        // The recorder derives the name of its output from the scene's address, so the scene has
        // to exist as a resource. Its content is never read here, and one byte is enough.
        WriteFile(scene, {'s'});
        EXPECT_TRUE(BeginEffectPreloadRecording(ParseResourceAddress(scene)));
        drawFrame(&types);
        EndEffectPreloadRecording();
        std::string pack = mFolder + "/" + scene;
        // The file lies beside the scene and replaces its extension. A recorder that wrote
        // elsewhere shows up as a wrong first word, with the path printed.
        pack.replace(pack.rfind('.'), std::string::npos, ".r3fxpreloadpack");
        std::ifstream file(pack, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        uint32_t head[2] = {};
        if (bytes.size() >= 8)
            std::memcpy(head, bytes.data(), 8);
        EXPECT_EQ(head[0], R3EffectPreloadRecorder::kMagic) << pack;
        // The file starts with two words, a magic number and the count, followed by entries of six
        // words or 24 bytes. The second condition stops at the end of the bytes, so a count that
        // is too large cannot read beyond them.
        for (uint32_t i = 0; i < head[1] && 8 + 24 * (i + 1) <= bytes.size(); ++i)
        {
            uint32_t words[6];
            std::memcpy(words, bytes.data() + 8 + 24 * i, sizeof(words));
            // The sixth word is a time and differs from run to run, so it is left out of the
            // comparison. Sorting afterwards removes the order of recording as well.
            uses.push_back({words[0], words[1], words[2], words[3], words[4]}); // all but the time
        }
        std::sort(uses.begin(), uses.end());
        // The list outlives a recording: the next row starts from an empty one.
        R3EffectPreloadRecorder::Shutdown();
        R3EffectPreloadRecorder::Initialize();
        return uses;
    };
    std::vector<int32_t> keptTypes, searchedTypes;
    const std::vector<std::vector<uint32_t>> kept = recorded("kept.scene", false, keptTypes);
    const std::vector<std::vector<uint32_t>> searched = recorded("searched.scene", true, searchedTypes);
    // Two empty lists would be equal, so the reference must hold something before the comparison
    // means anything.
    EXPECT_FALSE(searched.empty());
    EXPECT_EQ(kept, searched);
    // Every effect the recorded frame drew with is listed.
    for (int32_t type : keptTypes)
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const std::vector<uint32_t>& use) {
            return int32_t(use[0]) == type;
        })) << "effect " << type;
    // Taken down in the reverse order of setting up: the recorder and the cache before the device
    // they work with, and the scheduler after the device.
    R3EffectPreloadRecorder::Shutdown();
    R3EffectCache::Shutdown();
    RenderDevice::DestroyPlatformDevice();
    JobScheduler::Shutdown();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// The pre-pass takes the G-buffer effect where shadows are received in the view, and a set with a
// new-style outline that inverts its detail map for shadows draws a second G-buffer pre-pass
// with the outline's form; the package has every one of them.
TEST_F(RenderObjectMeshTest, ThePrePassTakesTheGBufferEffectWhereShadowsAreReceived)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());
    // The effects are looked up by name, so the table of cases does not depend on their numbers.
    // The effect tables must be initialised first, which the recording helper does.
    const int32_t preZ = R3EffectTables::FindEffect("ScenePreZ");
    const int32_t gBuffer = R3EffectTables::FindEffect("SceneGBuffer");
    const int32_t outlineGBuffer = R3EffectTables::FindEffect("SceneToonOutline2_GBuffer");
    // One case: the mesh, the extra flags of its triangle set, whether a shadow light shines on
    // it, and the effects expected among the draws of pass 0.
    struct Case
    {
        const char* mesh;
        uint32_t flags;
        bool shadowLight;
        std::vector<int32_t> effects; // of the pass-0 draws, sorted
    };
    // The second G-buffer draw appears only when both conditions hold. Flags 0x380000 without a
    // shadow light give the plain depth effect, and flags 0x300000, the outline without the
    // 0x80000 bit, give a single G-buffer draw even with the light.
    const Case cases[] = {{"plain.d3dmesh", 0u, false, {preZ}},
                          {"plain.d3dmesh", 0u, true, {gBuffer}},
                          {"outline.d3dmesh", 0x380000u, true, {gBuffer, outlineGBuffer}},
                          {"outline.d3dmesh", 0x380000u, false, {preZ}},
                          {"kept.d3dmesh", 0x300000u, true, {gBuffer}}};
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), true);
    ASSERT_NE(pGroup, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mesh) + (c.shadowLight ? " lit" : ""));
        D3DMesh mesh;
        mesh.mName = c.mesh;
        MeshBuilder::FillBox(mesh, 0.5f, "box_skin.d3dtx");
        mesh.mTriangleSets[0].mFlags.mFlags |= c.flags;
        WriteFile(c.mesh, MeshBuilder::Write(mesh, c.mesh));
        RenderObject_Mesh* pMesh = PreparedBox(c.mesh);
        LightInstance sun{Ptr<Agent>()};
        sun.mLightType = LightType(LightType::eDirectionalShadows);
        // The light alone is not enough: the scene has to be marked and its shadow layers updated
        // before the group has a layer to receive. The light is a local of this turn, so it is
        // removed again at the end of the same turn.
        if (c.shadowLight)
        {
            pGroup->AddLight(&sun);
            mScene.MarkChanged();
            ASSERT_TRUE(mScene.UpdateShadowLayers());
        }
        pMesh->SetRenderDirty(0xFF);
        std::vector<int32_t> effects;
        {
            FrameWithView f(camera, {0, 3, 4, 5});
            pMesh->Render(f.mViews, &f.mFrame);
            // A draw without a program is noted as -1, which matches no effect, so a variant the
            // package lacks makes the case fail instead of passing unseen.
            for (const DrawCall* d = f.First(0); d; d = d->mpNext)
                effects.push_back(d->mpProgram && d->mpProgram->mpBucket ? d->mpProgram->mpBucket->mEffectType : -1);
            int32_t needed[2] = {};
            f.mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait);
        }
        std::sort(effects.begin(), effects.end());
        std::vector<int32_t> expected = c.effects;
        // Both lists are sorted because the order of draws within the pass is not what this test
        // is about.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(effects, expected);
        if (c.shadowLight)
        {
            pGroup->RemoveLight(&sun);
            mScene.MarkChanged();
            mScene.UpdateShadowLayers();
        }
    }
    R3EffectCache::Shutdown();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// A set with a light map reads its group's lightmapped block instead, which only lights dynamic on
// light maps reach (and which takes no ambient light).
TEST_F(RenderObjectMeshTest, ASetWithALightMapReadsTheLightmappedBlockThatOnlyDynamicLightsReach)
{
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
    R3RenderStateBlock::InitializeFieldTable();
    D3DMesh mapped;
    mapped.mName = "mapped.d3dmesh";
    MeshBuilder::FillBox(mapped, 0.5f, "mapped_skin.d3dtx");
    // The light map is made from a copy of the diffuse texture's record under another name, placed
    // in slot 1, and the set's index for that slot is pointed at it. This is what makes the set
    // count as light-mapped.
    D3DMesh::Texture lightMap = mapped.mTextures[0][0];
    lightMap.mName = Handle<R3Texture>(Symbol("mapped_light.d3dtx"));
    lightMap.mNameSymbol = Symbol("mapped_light.d3dtx");
    mapped.mTextures[1].Add(lightMap);
    mapped.mTriangleSets[0].mTxIndex[1] = 0;
    WriteFile("mapped.d3dmesh", MeshBuilder::Write(mapped, "mapped.d3dmesh"));
    RenderObject_Mesh* pMesh = PreparedBox("mapped.d3dmesh");
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& lit = pMesh->mLightGroupInstances[0];
    ASSERT_NE(lit.mpLightmapParameterBuffer, nullptr);
    // Each light group instance builds only the blocks its sets read. With a single light-mapped
    // set the ordinary block would be filled and uploaded for nobody.
    EXPECT_EQ(lit.mpParameterBuffer, nullptr) << "no set without a light map";
    auto draw = [&]() {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
        bool readsLightmapped = false;
        if (const DrawCall* pMain = f.First(4))
            for (const R3EffectParameterGroupList* p = &pMain->mParameters; p && p->mpHead; p = p->mpNext)
                if (const int32_t entry = p->mpHead->FindEntry(3); entry >= 0)
                {
                    readsLightmapped = reinterpret_cast<R3EffectParameterBuffer*>(p->mpHead->EntryData(entry)[0]) ==
                                       lit.mpLightmapParameterBuffer;
                    break;
                }
        int32_t needed[2] = {};
        // The block has to be uploaded before its values are read, and the frame must still be
        // alive for that, so it is done inside the helper.
        EXPECT_EQ(f.mUpdates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        return readsLightmapped;
    };
    LightInstance sun{Ptr<Agent>()};
    sun.mLightType = LightType(LightType::eDirectional);
    LightGroup* pGroup = mScene.FindLightGroup(Symbol("default"), false);
    ASSERT_NE(pGroup, nullptr);
    pGroup->AddLight(&sun);
    EXPECT_TRUE(draw());
    ASSERT_NE(lit.mpLightmapParameterBuffer->mpData, nullptr);
    // The light's effect is already contained in the light map. Adding it here as well would light
    // the surface twice, so the SH term stays exactly zero.
    EXPECT_EQ(lit.mpLightmapParameterBuffer->mpData[20], 0.0f) << "a light not dynamic on light maps";
    EXPECT_EQ(lit.mLightmapFeatures & 0x4u, 0u);
    pGroup->RemoveLight(&sun);
    // The light is taken out, changed and added again, so the group sees the new setting as a
    // fresh light and does not go on with what it knew.
    sun.mbDynamicOnLightMap = true;
    pGroup->AddLight(&sun);
    EXPECT_TRUE(draw());
    EXPECT_GT(lit.mpLightmapParameterBuffer->mpData[20], 0.0f);
    EXPECT_EQ(lit.mLightmapFeatures & 0x4u, 0x4u);
    // The two blocks keep separate feature words. A light that reaches only one of them must not
    // make sets reading the other choose a heavier variant.
    EXPECT_EQ(lit.mFeatures, 0u) << "the normal block's word is its own";
    pGroup->RemoveLight(&sun);
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

namespace
{
// Probe data of one cell over the corner tetrahedron (1,0,0), (0,1,0), (0,0,1), origin: at a
// probe point only that probe counts, whose first coefficient is 1000 × (probe + 1).
LightProbeData* RenderObjectMeshCornerProbes()
{
    // The caller takes over the result. If the allocation fails, the object is returned without
    // any probes and the test's later checks find the difference.
    auto* pData = new LightProbeData();
    if (!pData->Allocate(1, 4))
        return pData;
    const Vector3 points[4] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(0, 0, 0)};
    for (int32_t p = 0; p < 4; ++p)
    {
        pData->mpPositions[p] = points[p];
        // The hull rays would serve positions outside the tetrahedron; they are zero because the
        // tests stay on or inside it.
        pData->mpHullRays[p] = Vector3(0, 0, 0);
        // The number tells probe and place apart: probe 1 holds 2000 to 2026. A channel takes nine
        // values in a row, so coefficient 0 is the first of red and 18 the first of blue.
        for (int32_t k = 0; k < 27; ++k)
            pData->mpProbeSH[p].mCoefficients[k] = int16_t(1000 * (p + 1) + k);
        pData->mpProbeSH[p].mPad = 0;
    }
    LightProbeData::PackedTetrahedron& t = pData->mpTetrahedra[0];
    std::memset(&t, 0, sizeof(t));
    // With the identity the coordinates x, y and z are themselves the weights of probes 0, 1 and
    // 2, and the rest, 1 - x - y - z, goes to the origin's probe 3.
    for (int32_t r = 0; r < 3; ++r)
        t.mMatrix[r][r] = 1.0f;
    for (int32_t n = 0; n < 4; ++n)
    {
        // No neighbour on any side, so a search cannot walk out of the single cell.
        t.mNeighbours[n] = -1;
        t.mProbes[n] = uint16_t(n);
    }
    return pData;
}
} // namespace

// Sampling probes costs time, so the object keeps its sample together with the position it was
// taken at. A new one is taken when it moved far enough, when the environment is marked changed,
// or when it has none yet.
TEST_F(RenderObjectMeshTest, TheLightEnvironmentIsSampledAtItsNodeOnAnEnvironmentChangeOrAMove)
{
    HandleBase probes = mpCache->AddObject(ResourceAddress(Symbol("room.probe"), eResourceScheme_Locator),
                                           RenderObjectMeshCornerProbes(), GetMetaClassDescription<LightProbeData>());
    ASSERT_FALSE(probes.IsEmpty());
    Props("room")->SetKeyValue(Symbol("LightEnv Enabled"), true, true);
    // The handle is built from the cached object directly, because there is no probe file to load.
    // The keys of "room" are the scene's, so the light environment becomes active for every object
    // that asks for it.
    Props("room")->SetKeyValue(Symbol("LightEnv Probe Data"), Handle<LightProbeData>(probes.GetHandleObjectInfo()), true);
    PropertySet::RunDeferredCallbacks();
    ASSERT_NE(SceneLightEnvironment::GetProbeData(mScene), nullptr);

    RenderObject_Mesh* pMesh = PreparedBox();
    Set("Render LightEnv Enable", true);
    Node* pNode = Agent::FindAgent(Symbol("box"))->mpNode.Get();
    // Moves the agent's node and marks it stale, so that the next render sees the new world
    // position.
    auto place = [&](const Vector3& at) {
        pNode->SetLocalTransform(Transform(Quaternion(), at));
        pNode->Invalidate();
    };
    place(Vector3(0, 1, 0)); // probe 1
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    auto render = [&] {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    };
    const float scale = LightProbeData::kCoefficientScale;
    render();
    ASSERT_NE(pMesh->mpLightEnvSample, nullptr);
    EXPECT_EQ(pMesh->mpLightEnvNode.Get(), pNode) << "no skeleton: the agent's own node";
    EXPECT_EQ(pMesh->mLightEnvSamplePosition, Vector3(0, 1, 0));
    // At (0, 1, 0) probe 1 has the full weight, so red's first value is 2000 and blue's 2018, each
    // times the storage scale of the 16-bit coefficients.
    EXPECT_FLOAT_EQ(pMesh->mpLightEnvSample->mColors[0].r, 2000.0f * scale);
    EXPECT_FLOAT_EQ(pMesh->mpLightEnvSample->mColors[0].b, 2018.0f * scale);
    EXPECT_EQ(pMesh->mpLightEnvSample->mCell, 0);

    // A step below the threshold keeps the sample; a change of the environment takes a new one.
    auto* pData = static_cast<LightProbeData*>(probes.GetObject());
    // The data changes in place while the object knows nothing of it, so a sample that is kept and
    // one that is taken again give different numbers. The step of 0.02 that follows is below the
    // threshold for a move.
    pData->mpProbeSH[1].mCoefficients[0] = 500;
    place(Vector3(0, 0.98f, 0));
    render();
    EXPECT_EQ(pMesh->mLightEnvSamplePosition, Vector3(0, 1, 0));
    EXPECT_FLOAT_EQ(pMesh->mpLightEnvSample->mColors[0].r, 2000.0f * scale);
    // Bit 0x80 stands for a changed environment. The next render samples again at the present
    // position, although that is still within the threshold.
    pMesh->SetRenderDirty(0x80);
    render();
    EXPECT_EQ(pMesh->mLightEnvSamplePosition, Vector3(0, 0.98f, 0));
    // At y = 0.98 probe 1, now 500, has a weight of 0.98 and the origin's probe, 4000, the
    // remaining 0.02: 490 + 80 = 570, times the scale.
    EXPECT_NEAR(pMesh->mpLightEnvSample->mColors[0].r, (0.98f * 500.0f + 0.02f * 4000.0f) * scale, 1e-3f);
    place(Vector3(0, 0, 1)); // probe 2
    render();
    EXPECT_EQ(pMesh->mLightEnvSamplePosition, Vector3(0, 0, 1));
    EXPECT_FLOAT_EQ(pMesh->mpLightEnvSample->mColors[0].r, 3000.0f * scale);

    // Naming another node lets go of the held one; it is looked up again at the next sample.
    Set("Render LightEnv Node", Symbol("Spine"));
    EXPECT_EQ(pMesh->mpLightEnvNode.Get(), nullptr);
    render();
    // There is no skeleton and so no bone called "Spine". The lookup falls back to the agent's own
    // node.
    EXPECT_EQ(pMesh->mpLightEnvNode.Get(), pNode);
}

// The light block and the main draw's features follow the object's light-environment and FX
// colour keys and the scene's.
TEST_F(RenderObjectMeshTest, LightEnvironmentIntensitiesReflectionAndFXColourReachTheDraw)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingEffects());
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadBuiltShaderPackage());

    HandleBase probes = mpCache->AddObject(ResourceAddress(Symbol("lit.probe"), eResourceScheme_Locator),
                                           RenderObjectMeshCornerProbes(), GetMetaClassDescription<LightProbeData>());
    PropertySet* pRoom = Props("room");
    // Every scene value that takes part in the result is set explicitly, mostly to a neutral one.
    // The ambient colour is black at first, so the light measured comes from the probes alone.
    pRoom->SetKeyValue(Symbol("LightEnv Enabled"), true, true);
    pRoom->SetKeyValue(Symbol("LightEnv Probe Data"), Handle<LightProbeData>(probes.GetHandleObjectInfo()), true);
    pRoom->SetKeyValue(Symbol("LightEnv Intensity"), 1.0f, true);
    pRoom->SetKeyValue(Symbol("LightEnv Saturation"), 1.0f, true);
    pRoom->SetKeyValue(Symbol("LightEnv Tint"), Color(1, 1, 1, 1), true);
    pRoom->SetKeyValue(Symbol("LightEnv Reflection Enabled"), true, true);
    pRoom->SetKeyValue(Symbol("LightEnv Reflection Tint"), Color(1, 1, 1, 1), true);
    pRoom->SetKeyValue(Symbol("LightEnv Reflection Intensity"), 1.0f, true);
    pRoom->SetKeyValue(Symbol("Ambient Color"), Color(0, 0, 0, 1), true);
    pRoom->SetKeyValue(Symbol("FX Color Enabled"), true, true);
    pRoom->SetKeyValue(Symbol("FX Color Tint"), Color(1, 0, 0, 1), true);
    pRoom->SetKeyValue(Symbol("FX Color Opacity"), 0.5f, true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pMesh = PreparedBox();
    Set("Render LightEnv Enable", true);
    Set("Render LightEnv Intensity", 1.0f);
    Set("Render LightEnv Reflection Intensity", 1.0f);
    Set("Render FX Color Enabled", true);
    Agent::FindAgent(Symbol("box"))->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(0, 1, 0)));
    Agent::FindAgent(Symbol("box"))->mpNode->Invalidate();
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    ASSERT_EQ(pMesh->mLightGroupInstances.GetSize(), 1);
    LightGroupInstance& lit = pMesh->mLightGroupInstances[0];
    ASSERT_NE(lit.mpParameterBuffer, nullptr);
    // The three values a frame is judged by: the variant's features, the block's constant SH term
    // for red, and the strength of the reflection.
    struct Drawn
    {
        uint32_t mFeatures = 0;
        float mL00 = 0.0f;
        float mReflection = 0.0f;
    };
    auto draw = [&]() {
        Drawn out;
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, 1);
        RenderFrame frame(&heap, 1, &updates);
        RenderViewDesc desc;
        desc.mpCamera = camera;
        // Adds the real scene to the frame and not a bare one as FrameWithView does, because the
        // FX colour and the light environment come from the scene's settings.
        RenderView* pView = frame.AddView(frame.AddScene(&mScene, false), desc);
        RenderTargetUsage usage;
        for (int32_t kind : {3, 4, 5})
        {
            RenderPassDesc pass;
            pass.mKind = kind;
            pass.mbBackBuffer = 1;
            pView->AddPass(pass, usage);
            pView->mKindMask |= 1u << kind;
        }
        RenderObjectViewBlock block;
        block.mViews[0] = pView;
        RenderObjectViews views;
        views.mCount = 1;
        views.mpFirst = views.mpLast = &block;
        // Bit 0x08 forces the light block to be built again in each call. The test changes scene
        // keys and global preferences, which would not all mark the object by themselves.
        pMesh->SetRenderDirty(0x08);
        pMesh->Render(views, &frame);
        const DrawCall* pMain = pView->GetPass(4) ? pView->GetPass(4)->mpFirstDraw : nullptr;
        EXPECT_NE(pMain, nullptr);
        if (pMain)
        {
            EXPECT_NE(pMain->mpProgram, nullptr) << "the package has the variant";
            out.mFeatures = pMain->mpProgram ? pMain->mpProgram->mKey : 0u;
        }
        int32_t needed[2] = {};
        EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        if (lit.mpParameterBuffer->mpData)
        {
            out.mL00 = lit.mpParameterBuffer->mpData[20];
            // The offset 0x250 is in bytes, so it is divided by four to index the float array,
            // which gives element 148.
            out.mReflection = lit.mpParameterBuffer->mpData[0x250 / 4];
        }
        frame.Release();
        return out;
    };
    // Everything at full strength is the reference. The cases below are compared as fractions of
    // it, so the test needs no absolute brightness.
    const Drawn full = draw();
    EXPECT_EQ(full.mFeatures & 0x80u, 0x80u) << "the FX colour variant";
    EXPECT_GT(full.mL00, 0.0f) << "the probe light at the node";
    EXPECT_GT(full.mReflection, 0.0f) << "the scene's reflection";

    // "Render LightEnv Reflection Intensity" weighs the probe light, "Render LightEnv Intensity"
    // the ambient and the reflection (which goes in as a square root).
    const struct
    {
        float mIntensity;
        float mReflectionIntensity;
        float mProbeScale;
        float mReflectionScale;
    } kIntensities[] = {
        {0.5f, 0.0f, 0.0f, std::sqrt(0.5f)},
        {0.0f, 0.5f, 0.5f, 0.0f},
        {0.25f, 2.0f, 2.0f, 0.5f},
    };
    for (const auto& c : kIntensities)
    {
        Set("Render LightEnv Intensity", c.mIntensity);
        Set("Render LightEnv Reflection Intensity", c.mReflectionIntensity);
        const Drawn scaled = draw();
        EXPECT_NEAR(scaled.mL00, full.mL00 * c.mProbeScale, std::fabs(full.mL00) * 1e-4f)
            << "probe light at " << c.mIntensity << ", " << c.mReflectionIntensity;
        EXPECT_NEAR(scaled.mReflection, full.mReflection * c.mReflectionScale, std::fabs(full.mReflection) * 1e-4f)
            << "reflection at " << c.mIntensity << ", " << c.mReflectionIntensity;
    }
    Set("Render LightEnv Intensity", 1.0f);
    Set("Render LightEnv Reflection Intensity", 1.0f);

    // The object and the scene each have a switch, and the variant is used only when both are on.
    // They are turned off one after the other to show that either one is enough to leave it out.
    Set("Render FX Color Enabled", false);
    EXPECT_EQ(draw().mFeatures & 0x80u, 0u) << "the object turns the FX colour off";
    Set("Render FX Color Enabled", true);
    pRoom->SetKeyValue(Symbol("FX Color Enabled"), false, true);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(draw().mFeatures & 0x80u, 0u) << "the scene has none";

    // A grey ambient goes into the block linear under gamma-correct drawing.
    Set("Render LightEnv Enable", false);
    pRoom->SetKeyValue(Symbol("Ambient Color"), Color(0.5f, 0.5f, 0.5f, 1), true);
    PropertySet::RunDeferredCallbacks();
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    // The preference is global and is restored as soon as the last measurement is taken. The
    // checks come after that, so none of them can leave it changed.
    const bool was = prefs.mbGammaCorrect;
    prefs.SetGammaCorrect(false);
    const float gammaAmbient = draw().mL00;
    prefs.SetGammaCorrect(true);
    const float linearAmbient = draw().mL00;
    // The object's "Render LightEnv Intensity" weighs the ambient after it is made linear.
    Set("Render LightEnv Intensity", 0.5f);
    const float halfLinearAmbient = draw().mL00;
    prefs.SetGammaCorrect(was);
    EXPECT_GT(gammaAmbient, 0.0f);
    // Half grey becomes 0.5 to the power of 2.2, about 0.218, which is 0.435 of the value without
    // the correction. Comparing the ratio removes the factor that both results share.
    EXPECT_NEAR(linearAmbient / gammaAmbient, std::pow(0.5f, 2.2f) / 0.5f, 1e-3f);
    // The intensity is a plain factor on the linear value, so half of it gives exactly half the
    // light. Applied before the conversion it would give 0.218 of it instead.
    EXPECT_NEAR(halfLinearAmbient, linearAmbient * 0.5f, std::fabs(linearAmbient) * 1e-4f);

    R3EffectCache::Shutdown();
    RenderDevice::ResetForTests();
    Host::Gfx::ResetRecordingSettings();
}

// With a skeleton on the agent's node the light environment follows the named bone; the bone is
// let go of when its skeleton goes, and the agent's node takes its place.
TEST_F(RenderObjectMeshTest, TheLightEnvironmentFollowsTheNamedBoneWhileItsSkeletonLives)
{
    HandleBase probes = mpCache->AddObject(ResourceAddress(Symbol("bone.probe"), eResourceScheme_Locator),
                                           RenderObjectMeshCornerProbes(), GetMetaClassDescription<LightProbeData>());
    Props("room")->SetKeyValue(Symbol("LightEnv Enabled"), true, true);
    Props("room")->SetKeyValue(Symbol("LightEnv Probe Data"), Handle<LightProbeData>(probes.GetHandleObjectInfo()), true);
    PropertySet::RunDeferredCallbacks();
    RenderObject_Mesh* pMesh = PreparedBox();
    Set("Render LightEnv Enable", true);
    // Names a bone before the skeleton exists. The name is looked up when a sample is taken, so
    // the order of setting the key and creating the skeleton does not matter.
    Set("Render LightEnv Node", Symbol("tip"));
    const MeshAnimationHooks saved = GetMeshAnimationHooks();
    MeshAnimationHooks hooks = saved;
    hooks.mpUpdateSkeletonPose = [](SkeletonInstance* p, bool rootMotion, bool force) { p->UpdatePose(rootMotion, force); };
    SetMeshAnimationHooks(hooks);
    Skeleton skeleton;
    MakeBarSkeleton(skeleton);
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, agent.Get(), agent->mpNode.Get(), Handle<Skeleton>());
    ASSERT_NE(pSkeleton, nullptr);
    SklNodeData* pTip = pSkeleton->FindNode(Symbol("tip"));
    ASSERT_NE(pTip, nullptr);
    Camera* camera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    camera->SetPositionAndTarget(Vector3(0, 1, -6), Vector3(0, 1, 0));
    auto render = [&] {
        FrameWithView f(camera, {3, 4, 5});
        pMesh->Render(f.mViews, &f.mFrame);
    };
    render();
    EXPECT_EQ(pMesh->mpLightEnvNode.Get(), &pTip->mNode);
    // The sample is taken at the bone's global position, one unit above the agent, and not at the
    // agent's own origin.
    EXPECT_EQ(pMesh->mLightEnvSamplePosition, pTip->mNode.GetGlobalTransform().mTrans);

    // The bone's node is destroyed with the skeleton instance. The object must hold the node in a
    // way that notices this, since the next render would otherwise read a position from freed
    // memory.
    EXPECT_TRUE(agent->mpNode->RemoveObjData(pSkeleton));
    delete pSkeleton;
    render();
    // The key still names "tip", but with no skeleton to search the agent's node is used, the same
    // fallback as for an object that never had one.
    EXPECT_EQ(pMesh->mpLightEnvNode.Get(), agent->mpNode.Get()) << "the bone went with its skeleton";
    SetMeshAnimationHooks(saved);
}
