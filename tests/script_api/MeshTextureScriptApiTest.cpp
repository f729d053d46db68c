// The mesh, texture and photo functions and the effect preload functions, driven through Lua.
#include "ScriptApiTestUtil.h"


#include "render/objects/D3DMesh.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/HandleObjectInfoTable.h"

namespace {

// Puts hand-made meshes and textures straight into the object cache under a name, runs Lua
// snippets that look them up by that name, and compares the returned values as strings. The
// helpers hand back the raw object, so a test can also read or alter the very object the script
// functions work on. The rows of one table share that state and depend on their order, because a
// setter row changes what the rows after it read.
class MeshTextureScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        R3RenderResourceManager::Create();
    }
    void TearDown() override
    {
        // Runs after each test, though among these only the preload test calls Initialize itself,
        // so Shutdown must also work without that call.
        R3EffectPreloadRecorder::Shutdown();
        ScriptScope::TearDown();
    }

    R3Texture* AddTexture(const char* name, uint32_t mips)
    {
        R3Texture* texture = new R3Texture();
        // TextureGetMipMapping answers from this count: 10 gives true, 1 gives false.
        texture->mNumMipLevels = mips;
        // The cache gets the raw pointer together with its class description, and no test deletes
        // the texture; the returned pointer is for checks only.
        mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), texture,
                           GetMetaClassDescription<R3Texture>());
        return texture;
    }

    // A mesh of the given alpha modes; the first set draws texture 0 of the ordinary list when
    // a name is given.
    D3DMesh* AddMesh(const char* name, std::vector<int32_t> alphaModes, const char* texture)
    {
        D3DMesh* mesh = new D3DMesh();
        // Makes one triangle set per mode, in list order, so a script's set index is the index
        // into alphaModes. An empty list gives a mesh without sets; it must come with a null
        // texture, because set 0 is indexed below.
        for (int32_t mode : alphaModes)
            mesh->mTriangleSets.AddDefault()->mAlphaMode = mode;
        if (texture)
        {
            // The handle is built from the name alone, so the texture may be added to the cache
            // later or not at all.
            mesh->mTextures[0].AddDefault()->mName = Handle<R3Texture>(Symbol(texture));
            mesh->mTriangleSets[0].mTxIndex[0] = 0;
        }
        mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), mesh,
                           GetMetaClassDescription<D3DMesh>());
        return mesh;
    }
};

TEST_F(MeshTextureScriptApiTest, TextureFunctions)
{
    R3Texture* many = AddTexture("many.d3dtx", 10);
    AddTexture("one.d3dtx", 1);
    // Field 2 must start at 1, or the 0 read after switching filtering off would prove nothing.
    ASSERT_EQ(many->mSamplerState.GetField(2), 1u);
    // The getter answers nil for a missing texture and the setter ignores it. The helper gives the
    // textures no pixels, and the rows expect opaque black for a pixel and 0 for a collision.
    RunCases(
        {
            {"return TextureGetMipMapping('many.d3dtx')", {"true"}},
            {"return TextureGetMipMapping('one.d3dtx')", {"false"}},
            {"return TextureGetMipMapping('missing.d3dtx')", {"nil"}},
            {"return TextureSetFiltering('many.d3dtx', false)", {}},
            {"TextureSetFiltering('missing.d3dtx', false)", {}},
            {"local c = TextureGetPixel('many.d3dtx', 3, 4) return c.r, c.g, c.b, c.a", {"0", "0", "0", "1"}},
            {"return TextureTestCollision('many.d3dtx', {x=1,y=2}, 7, 'one.d3dtx', {x=0,y=0}, {x=1,y=1})", {"0"}},
            {"return TextureTestCollision2('many.d3dtx', 'one.d3dtx', {x=1,y=2}, 5)", {"0"}},
        },
        &Run);
    // Point sampling now; the other fields keep their values.
    EXPECT_EQ(many->mSamplerState.GetField(2), 0u);
    // Comparing the whole word shows that bit 0x100 alone was cleared.
    EXPECT_EQ(many->mSamplerState.mData, R3SamplerStateBlock::kDefault & ~0x100u);
    EXPECT_EQ(Run("TextureSetFiltering('many.d3dtx', true)"), Results{});
    EXPECT_EQ(many->mSamplerState.mData, R3SamplerStateBlock::kDefault);
}

TEST_F(MeshTextureScriptApiTest, MeshFunctions)
{
    // Set indices 0 to 2 exist. An index of 1.9 is cut to 1 and reads mode 2, while 3 equals the
    // set count and gives nil.
    D3DMesh* mesh = AddMesh("box.d3dmesh", {1, 2, 3}, "many.d3dtx");
    AddMesh("bare.d3dmesh", {4}, nullptr);
    // MeshSetAlphaMode takes its mode only when called with exactly two arguments here: 5 reaches
    // the sets, but the call with 6 and 7 leaves them at 0.
    RunCases(
        {
            // The arguments come back before the count.
            {"return MeshGetVertCount('box.d3dmesh')", {"box.d3dmesh", "0"}},
            {"return MeshGetVertCount('missing.d3dmesh')", {"missing.d3dmesh", "0"}},
            {"return MeshGetAlphaMode('box.d3dmesh', 1.9)", {"2"}},
            {"return MeshGetAlphaMode('box.d3dmesh', 3)", {"nil"}},
            {"return MeshGetAlphaMode('missing.d3dmesh', 0)", {"nil"}},
            // Only the mesh: every set takes 0.
            {"MeshSetAlphaMode('box.d3dmesh')", {}},
            {"return MeshGetAlphaMode('box.d3dmesh', 2)", {"0"}},
            {"MeshSetAlphaMode('box.d3dmesh', 5)", {}},
            {"return MeshGetAlphaMode('box.d3dmesh', 0), MeshGetAlphaMode('box.d3dmesh', 2)", {"5", "5"}},
            {"MeshSetAlphaMode('box.d3dmesh', 6, 7)", {}},
            {"return MeshGetAlphaMode('box.d3dmesh', 1)", {"0"}},
            // The texture does not load yet: nil.
            {"return MeshGetDiffuseTexture('box.d3dmesh')", {"nil"}},
            {"return MeshGetDiffuseTexture('bare.d3dmesh')", {"nil"}},
            {"return MeshSetDiffuseTexture('box.d3dmesh', 'one.d3dtx')", {}},
        },
        &Run);
    // The same mesh now gives a table because its handle finds the texture. It still names
    // many.d3dtx: one.d3dtx is never added in this test, so a switch to it would have given nil.
    AddTexture("many.d3dtx", 10);
    EXPECT_EQ(Run("return type(MeshGetDiffuseTexture('box.d3dmesh'))"), Results{"table"});
    EXPECT_EQ(mesh->mTriangleSets[1].mAlphaMode, 0);
}

TEST_F(MeshTextureScriptApiTest, PhotoFunctionsAreEmpty)
{
    // An empty expected list means that the call returned no value at all, which is not the same
    // as returning one nil.
    RunCases(
        {
            {"return Photo_IsSlotUsed(1)", {"false"}},
            {"return Photo_CapturePhoto()", {}},
            {"return Photo_IsPhotoReady()", {"false"}},
            {"return Photo_SavePhotos()", {}},
            {"return Photo_LoadPhotos()", {}},
            {"return Photo_GetPhotoTexture(2)", {"nil"}},
        },
        &Run);
}

TEST_F(MeshTextureScriptApiTest, RenderEnableSwitchesTheRenderStep)
{
    RunCases({{"RenderEnable(false)", {}}}, &Run);
    EXPECT_FALSE(RenderDevice::IsRenderingEnabled());
    // Ending on true also leaves rendering enabled for whatever runs next in the process.
    RunCases({{"RenderEnable(true)", {}}}, &Run);
    EXPECT_TRUE(RenderDevice::IsRenderingEnabled());
}

TEST_F(MeshTextureScriptApiTest, EffectPreloadRecordingNeedsTheRecorderEnabled)
{
    R3EffectPreloadRecorder::Initialize();
    RunCases(
        {
            {"RenderSetEffectPreloadRecordingEnabled(false)", {}},
            {"return RenderBeginEffectPreloadRecording('scene.scene')", {"false"}},
            // Enabled, but no location holds the name.
            {"RenderSetEffectPreloadRecordingEnabled(true)", {}},
            {"return RenderBeginEffectPreloadRecording('scene.scene')", {"false"}},
            {"return RenderEndEffectPreloadRecording()", {}},
            {"return RenderEffectPreloadPackage('scene.r3fxpreloadpack', 2)", {}},
        },
        &Run);
    // The refused begin calls and the end without a begin leave no recording running, yet the
    // enabled flag set by the script stays on.
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    EXPECT_TRUE(R3EffectPreloadRecorder::Get()->mbEnabled);
}

} // namespace

// Indices from the script or the file that lie outside the mesh's lists give nil, never a read
// past them.
TEST_F(MeshTextureScriptApiTest, IndicesOutsideTheMeshGiveNil)
{
    // One set and one texture, so 0 is the only valid index in either list. 1e30 does not fit an
    // int32_t, and converting such a value is undefined in C++, so the range has to be checked
    // first.
    D3DMesh* mesh = AddMesh("odd.d3dmesh", {1}, "many.d3dtx");
    // With the texture loaded, a nil in the loop below comes from the bad index and not from a
    // texture that is absent.
    AddTexture("many.d3dtx", 2);
    AddMesh("empty.d3dmesh", {}, nullptr);
    RunCases(
        {
            {"return MeshGetAlphaMode('odd.d3dmesh', -1)", {"nil"}},
            {"return MeshGetAlphaMode('odd.d3dmesh', 1)", {"nil"}},
            {"return MeshGetAlphaMode('odd.d3dmesh', 1e30)", {"nil"}},
            {"return MeshGetAlphaMode('empty.d3dmesh', 0)", {"nil"}},
            {"return MeshGetDiffuseTexture('empty.d3dmesh')", {"nil"}},
        },
        &Run);
    // A texture index at the texture count, then far past it.
    for (int index : {1, 1000000})
    {
        mesh->mTriangleSets[0].mTxIndex[0] = index;
        EXPECT_EQ(Run("return MeshGetDiffuseTexture('odd.d3dmesh')"), Results{"nil"}) << index;
    }
}
