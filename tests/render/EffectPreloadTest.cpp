// Effect preload recordings are written next to the resource they are named after, and packs
// are found the same way, whether the resource is named by a bare name or by its full address.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderDevice.h"
#include "render/objects/RenderEngineSteps.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceLocationTestUtil.h"
#include "scene/PreloadPackage.h"
#include "streams/DataStreamCursor.h"
#include "streams/DataStreamMemory.h"

namespace
{
class EffectPreloadLocationTest : public LocationTreeTest
{
protected:
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        CreateRootLocation();
        mpGame = new MemoryLocation("<PreloadGame>/", "preloadgame");
        mpGame->Put("scene.scene", "scene bytes");
        GetRootLocation()->AddChild(ResourceAddressRegistry::NameSymbol("PreloadGame"), 100,
                                    Ptr<ResourceLogicalLocation>(mpGame));
        R3EffectPreloadRecorder::Initialize();
    }
    void TearDown() override
    {
        EndEffectPreloadRecording();
        R3EffectPreloadRecorder::Shutdown();
        LocationTreeTest::TearDown();
    }

    std::string Written()
    {
        std::string bytes;
        if (!mpGame->mLastCreated)
            return bytes;
        bytes.resize(static_cast<size_t>(mpGame->mLastCreated->GetSize()));
        DataStreamCursor cursor(mpGame->mLastCreated, uint64_t{0}, 1);
        cursor.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }

    // The recording device with the effect tables and the job scheduler, as the renderer has them.
    static void StartRecordingDevice()
    {
        ThreadContext::InitializeMainThread();
        InstallRenderEngineSteps();
        Host::Gfx::ResetRecordingSettings();
        Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
        RenderDevice::ResetForTests();
        R3RenderResourceManager::Create();
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        R3EffectTables::Initialize();
        // The scheduler first: the platform device sets the builds' job limit on it.
        JobScheduler::Initialize();
        RenderDevice::InitPlatformDevice();
    }
    static void StopRecordingDevice()
    {
        RenderQuality::Destroy();
        R3EffectCache::Shutdown();
        RenderDevice::DestroyPlatformDevice();
        JobScheduler::Shutdown();
        RenderDevice::ResetForTests();
    }

    // A shader package with one simple program of the effect type for each of the levels.
    static std::shared_ptr<std::vector<uint8_t>> SimplePackage(int32_t type, std::initializer_list<int32_t> levels)
    {
        const std::vector<std::string> defines = {"R3_TECH_HIGH"};
        R3ShaderPackageWriter writer;
        const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(
            0, "void main() { gl_Position = sViewProjectionMatrix * vec4(aPosition.xyz, 1.0); }\n", defines);
        const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(
            1, "out vec4 oColor;\nvoid main() { oColor = sSimpleColor; }\n", defines);
        R3ShaderPackageWriter::Pass pass;
        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
        for (int32_t level : levels)
            writer.AddProgram(type, R3EffectFeatureSet(), level, {pass});
        return std::make_shared<std::vector<uint8_t>>(
            R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true));
    }
    static bool LoadPackage(R3EffectCache& cache, const std::shared_ptr<std::vector<uint8_t>>& content)
    {
        return cache.LoadShaderPackage(CreateBufferStream(ResourceAddress(Symbol("package"), eResourceScheme_Memory),
                                                          content->data(), content->size(),
                                                          std::shared_ptr<void>(content, content->data())));
    }

    // A pack whose header counts the entries, with one whole entry of the effect type and no
    // blend mode.
    static std::string PackOfOneEntry(int32_t count, int32_t type)
    {
        std::string pack(8 + 24, '\0');
        const uint32_t magic = R3EffectPreloadRecorder::kMagic;
        const int32_t blend = -1;
        std::memcpy(pack.data(), &magic, 4);
        std::memcpy(pack.data() + 4, &count, 4);
        std::memcpy(pack.data() + 8, &type, 4);
        std::memcpy(pack.data() + 8 + 16, &blend, 4);
        return pack;
    }

    MemoryLocation* mpGame = nullptr;
};
} // namespace

TEST_F(EffectPreloadLocationTest, RecordingGoesNextToTheNamedResource)
{
    struct Case
    {
        const char* mpWhat;
        ResourceAddress mAddress;
    };
    const Case cases[] = {
        {"bare name", ParseResourceAddress("scene.scene")},
        {"full address", ResourceAddressMakeChild(mpGame->GetAddress(), std::string_view("scene.scene"))},
    };
    int32_t recorded = 0;
    for (const Case& c : cases)
    {
        // Each recording adds an effect of its own: the list outlives a recording and a flush
        // writes only when it changed.
        const int32_t type = 3 + recorded++;
        mpGame->mLastCreated = nullptr;
        mpGame->mLastCreatedName.clear();
        ASSERT_TRUE(BeginEffectPreloadRecording(c.mAddress)) << c.mpWhat;
        EXPECT_TRUE(R3EffectPreloadRecorder::IsRecording()) << c.mpWhat;
        EXPECT_EQ(mpGame->mLastCreatedName, "scene.r3fxpreloadpack") << c.mpWhat;
        R3EffectStaticFeatureSet staticFeatures;
        R3EffectDynamicFeatureSet dynamicFeatures;
        R3EffectPreloadRecorder::RecordEffectUse(type, staticFeatures, dynamicFeatures, -1);
        EndEffectPreloadRecording();
        const std::string bytes = Written();
        ASSERT_EQ(bytes.size(), 8u + 24u * static_cast<size_t>(recorded)) << c.mpWhat;
        uint32_t magic = 0;
        int32_t count = 0, stored = 0;
        std::memcpy(&magic, bytes.data(), 4);
        std::memcpy(&count, bytes.data() + 4, 4);
        EXPECT_EQ(magic, R3EffectPreloadRecorder::kMagic);
        EXPECT_EQ(count, recorded);
        // Entries are in time order; equal times may come in either order.
        bool found = false;
        for (int32_t i = 0; i < recorded; ++i)
        {
            std::memcpy(&stored, bytes.data() + 8 + 24 * i, 4);
            found = found || stored == type;
        }
        EXPECT_TRUE(found) << c.mpWhat;
    }
}

TEST_F(EffectPreloadLocationTest, ResourcesNoLocationHoldsAreRefused)
{
    EXPECT_FALSE(BeginEffectPreloadRecording(ParseResourceAddress("missing.scene")));
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    EXPECT_TRUE(mpGame->mLastCreatedName.empty());
    EXPECT_FALSE(LoadEffectPreloadPack(ParseResourceAddress("missing.r3fxpreloadpack"), 0.0f));
}

TEST_F(EffectPreloadLocationTest, PackIsFoundByBareNameAndByAddress)
{
    std::string pack(8, '\0');
    const uint32_t magic = R3EffectPreloadRecorder::kMagic;
    std::memcpy(pack.data(), &magic, 4);
    mpGame->Put("scene.r3fxpreloadpack", pack);
    EXPECT_TRUE(LoadEffectPreloadPack(ParseResourceAddress("scene.r3fxpreloadpack"), 0.0f));
    EXPECT_TRUE(LoadEffectPreloadPack(
        ResourceAddressMakeChild(mpGame->GetAddress(), std::string_view("scene.r3fxpreloadpack")), 0.0f));
}

// Scene preloading asks the effect cache, through the hook the renderer installs, for the
// programs of the pack named after the scene; a scene without a pack asks for none.
TEST_F(EffectPreloadLocationTest, AScenePreloadRequestsTheProgramsOfItsScenesPack)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingDevice());
    constexpr int32_t kType = 3;
    const auto content = SimplePackage(kType, {0, 1});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(LoadPackage(*cache, content));
    ASSERT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 2);
    RenderQuality::Create();
    ASSERT_EQ(RenderQuality::GetCurQualityLevel(), 0);

    // The scene's pack: one use of that program, without a blend mode.
    mpGame->Put("scene.r3fxpreloadpack", PackOfOneEntry(1, kType));

    struct Case
    {
        const char* record;
        int32_t stillLoaded;
    };
    for (const Case& c : {Case{"lonely.preloadpackagerts", 2}, Case{"scene.preloadpackagerts", 1}})
    {
        PreloadPackage::RuntimeDataScene record;
        record.mName = c.record;
        record.Preload(0.0f, 0, false, false);
        EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), c.stillLoaded) << c.record;
    }
    R3EffectCacheProgram* program =
        cache->FindProgram(cache->FindBucket(kType, R3EffectStaticFeatureSet(), 0), R3EffectDynamicFeatureSet());
    ASSERT_NE(program, nullptr);
    cache->WaitForProgram(program);
    EXPECT_EQ(program->mState, R3EffectCacheProgram::eState_Ready);

    // A level other than 0 (a script may set any) asks for the alternate level's programs, as
    // every other program request does.
    RenderQuality::SetCurQualityLevel(2);
    PreloadPackage::RuntimeDataScene again;
    again.mName = "scene.preloadpackagerts";
    again.Preload(0.0f, 0, false, false);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 0);
    R3EffectCacheProgram* alternate =
        cache->FindProgram(cache->FindBucket(kType, R3EffectStaticFeatureSet(), 1), R3EffectDynamicFeatureSet());
    ASSERT_NE(alternate, nullptr);
    cache->WaitForProgram(alternate);
    EXPECT_EQ(alternate->mState, R3EffectCacheProgram::eState_Ready);

    StopRecordingDevice();
}

// A pack cut short requests what was read of its last entry, the fields missing taken as 0; an
// entry of which not even the effect type is there, or that lies past the end, asks for nothing.
TEST_F(EffectPreloadLocationTest, ACutPackRequestsTheEntryItBegins)
{
    ASSERT_NO_FATAL_FAILURE(StartRecordingDevice());
    RenderQuality::Create();
    ASSERT_EQ(RenderQuality::GetCurQualityLevel(), 0);

    constexpr int32_t kType = 3;
    const auto content = SimplePackage(kType, {0});

    struct Case
    {
        const char* what;
        size_t entryBytes;
        int32_t count;
        bool requested;
    };
    const Case cases[] = {
        {"whole entry", 24, 1, true},
        {"time cut off", 20, 1, true},
        {"only the effect type", 4, 1, true},
        {"effect type cut short", 2, 1, false},
        {"count past the entries", 24, 3, true},
        {"no entry at all", 0, 2, false},
    };
    for (const Case& c : cases)
    {
        R3EffectCache::Shutdown();
        R3EffectCache::Create();
        R3EffectCache* cache = R3EffectCache::Get();
        ASSERT_TRUE(LoadPackage(*cache, content));
        ASSERT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 1) << c.what;

        std::string pack = PackOfOneEntry(c.count, kType);
        pack.resize(8 + c.entryBytes);
        mpGame->Put("cut.r3fxpreloadpack", pack);
        EXPECT_TRUE(LoadEffectPreloadPack(ParseResourceAddress("cut.r3fxpreloadpack"), 0.0f)) << c.what;
        EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), c.requested ? 0 : 1) << c.what;
        if (R3EffectCacheProgram* program =
                cache->FindProgram(cache->FindBucket(kType, R3EffectStaticFeatureSet(), 0), R3EffectDynamicFeatureSet()))
            cache->WaitForProgram(program);
    }

    StopRecordingDevice();
}
