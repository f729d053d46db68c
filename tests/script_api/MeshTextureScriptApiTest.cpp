// The mesh, texture and photo functions and the effect preload functions, driven through Lua.
#include "ScriptApiTestUtil.h"

#include <filesystem>
#include <fstream>

#include "render/D3DMesh.h"
#include "render/R3EffectPreload.h"
#include "render/R3RenderResource.h"
#include "render/R3Texture.h"
#include "render/RenderResourceTypes.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace {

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
        R3EffectPreloadRecorder::Shutdown();
        ScriptScope::TearDown();
    }

    R3Texture* AddTexture(const char* name, uint32_t mips)
    {
        R3Texture* texture = new R3Texture();
        texture->mNumMipLevels = mips;
        mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), texture,
                           GetMetaClassDescription<R3Texture>());
        return texture;
    }

    // A mesh of the given alpha modes; the first set draws texture 0 of the ordinary list when
    // a name is given.
    D3DMesh* AddMesh(const char* name, std::vector<int32_t> alphaModes, const char* texture)
    {
        D3DMesh* mesh = new D3DMesh();
        for (int32_t mode : alphaModes)
            mesh->mTriangleSets.AddDefault()->mAlphaMode = mode;
        if (texture)
        {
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
    ASSERT_EQ(many->mSamplerState.GetField(2), 1u);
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
    EXPECT_EQ(many->mSamplerState.mData, R3SamplerStateBlock::kDefault & ~0x100u);
    EXPECT_EQ(Run("TextureSetFiltering('many.d3dtx', true)"), Results{});
    EXPECT_EQ(many->mSamplerState.mData, R3SamplerStateBlock::kDefault);
}

TEST_F(MeshTextureScriptApiTest, MeshFunctions)
{
    D3DMesh* mesh = AddMesh("box.d3dmesh", {1, 2, 3}, "many.d3dtx");
    AddMesh("bare.d3dmesh", {4}, nullptr);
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
    AddTexture("many.d3dtx", 10);
    EXPECT_EQ(Run("return type(MeshGetDiffuseTexture('box.d3dmesh'))"), Results{"table"});
    EXPECT_EQ(mesh->mTriangleSets[1].mAlphaMode, 0);
}

TEST_F(MeshTextureScriptApiTest, PhotoFunctionsAreEmpty)
{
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
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    EXPECT_TRUE(R3EffectPreloadRecorder::Get()->mbEnabled);
}

TEST_F(MeshTextureScriptApiTest, EffectPreloadRecordingWritesThePackBesideTheResource)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / "preload";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "scene.scene") << "x";
    ResourceAddressRegistry::InitializeRegistry();
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<PreloadTest>/"), String((folder.string() + "/").c_str()), 0);
    ASSERT_TRUE(location);
    GetRootLocation()->AddChild(Symbol("preload test"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
    ResourceAddressRegistry::NameSymbol("scene.scene");
    R3EffectPreloadRecorder::Initialize();

    RunCases(
        {
            {"return RenderBeginEffectPreloadRecording('scene.scene')", {"true"}},
            // A second begin keeps the running recording.
            {"return RenderBeginEffectPreloadRecording('scene.scene')", {"true"}},
        },
        &Run);
    EXPECT_TRUE(R3EffectPreloadRecorder::IsRecording());
    const uint32_t features[3] = {1, 0, 0};
    R3EffectPreloadRecorder::Get()->AddEntry(7, features, -1, 0.5f);
    R3EffectPreloadRecorder::Get()->mbDirty = true;
    EXPECT_EQ(Run("RenderEndEffectPreloadRecording()"), Results{});
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    // Magic, count and one entry of six words.
    EXPECT_EQ(fs::file_size(folder / "scene.r3fxpreloadpack"), 8u + 24u);

    location = nullptr;
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    fs::remove_all(folder);
}

} // namespace
