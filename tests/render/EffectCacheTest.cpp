#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "Host/os/HostThread.h"
#include "core/ConsoleBase.h"
#include "core/Console.h"
#include "core/FunctionBase.h"
#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "core/TextBuffer.h"
#include "core/Thread.h"
#include "meta/Symbol.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectPreload.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "resources/ResourceRoots.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
const char* const kVertexBody = "void main() { gl_Position = sViewProjectionMatrix * vec4(aPosition.xyz, 1.0); }\n";
const char* const kPixelBody = "out vec4 oColor;\nvoid main() { oColor = sSimpleColor; }\n";

Ptr<DataStream> EffectCacheStreamOf(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    void* data = copy->data();
    return CreateBufferStream(ResourceAddress(Symbol("package"), eResourceScheme_Memory), data, copy->size(),
                              std::shared_ptr<void>(copy, data));
}

class LineRecorder : public FunctionBase
{
public:
    explicit LineRecorder(std::vector<std::string>* out) : mOut(out) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        mOut->push_back(static_cast<TextBuffer::Line*>(value)->GetText());
    }
    std::vector<std::string>* mOut;
};

class EffectCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
    }
    void TearDown() override
    {
        R3EffectCache::Shutdown();
        RenderDevice::DestroyPlatformDevice();
        if (mbJobs)
            JobScheduler::Shutdown();
        RenderDevice::ResetForTests();
    }

    void StartJobs()
    {
        JobScheduler::Initialize();
        mbJobs = true;
        RenderDevice::InitPlatformDevice();
    }

    // A pass of the two test stages.
    R3ShaderPackageWriter::Pass StagePass(R3ShaderPackageWriter& writer, const char* pixelBody = kPixelBody)
    {
        const std::vector<std::string> defines = {"R3_TECH_HIGH"};
        const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(0, kVertexBody, defines);
        const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(1, pixelBody, defines);
        R3ShaderPackageWriter::Pass pass;
        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
        return pass;
    }

    // 60 programs of type 0, the static features a counter, each requested in frame 10 and built.
    void ReadySixtyPrograms(std::vector<R3EffectCacheProgram*>& programs)
    {
        StartJobs();
        R3ShaderPackageWriter writer;
        const R3ShaderPackageWriter::Pass pass = StagePass(writer);
        for (int32_t i = 0; i < 60; ++i)
        {
            R3EffectFeatureSet features;
            features.mWords[0] = static_cast<uint32_t>(i) << 4; // feature bits 4-9, all allowed for type 0
            writer.AddProgram(0, features, 0, {pass});
        }
        R3EffectCache* cache = R3EffectCache::Get();
        ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
        for (int32_t i = 0; i < 60; ++i)
        {
            R3EffectFeatureSet features;
            features.mWords[0] = static_cast<uint32_t>(i) << 4;
            R3EffectCacheProgram* program = cache->GetProgramForEffect(
                nullptr, 10, 0, R3EffectTables::ToStaticFeatures(features), R3EffectDynamicFeatureSet(), 0);
            ASSERT_NE(program, nullptr);
            cache->WaitForProgram(program);
            programs.push_back(program);
        }
        EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 60);
    }

    static R3EffectFeatureSet Features(std::initializer_list<int32_t> bits)
    {
        R3EffectFeatureSet set;
        for (int32_t bit : bits)
            set.Set(bit);
        return set;
    }

    R3EffectCacheProgram* Find(int32_t type, const R3EffectFeatureSet& features, int32_t quality)
    {
        R3EffectCache* cache = R3EffectCache::Get();
        return cache->FindProgram(cache->FindBucket(type, R3EffectTables::ToStaticFeatures(features), quality),
                                  R3EffectTables::ToDynamicFeatures(features));
    }

    // Eight programs of effect type 0 (the static features count them), each with stages of
    // its own, loaded into the cache; their build requests in the list.
    static constexpr int32_t kBuilds = 8;
    void RequestEightBuilds(std::list<R3EffectCacheProgram*>& pending)
    {
        R3ShaderPackageWriter writer;
        for (int32_t i = 0; i < kBuilds; ++i)
        {
            const std::string pixel =
                "out vec4 oColor;\nvoid main() { oColor = sSimpleColor * " + std::to_string(i + 1) + ".0; }\n";
            R3EffectFeatureSet features;
            features.mWords[0] = static_cast<uint32_t>(i) << 4;
            writer.AddProgram(0, features, 0, {StagePass(writer, pixel.c_str())});
        }
        R3EffectCache* cache = R3EffectCache::Get();
        ASSERT_TRUE(
            cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
        for (int32_t i = 0; i < kBuilds; ++i)
        {
            R3EffectFeatureSet features;
            features.mWords[0] = static_cast<uint32_t>(i) << 4;
            cache->GetProgramForEffect(&pending, 5, 0, R3EffectTables::ToStaticFeatures(features),
                                       R3EffectDynamicFeatureSet(), 0);
        }
        ASSERT_EQ(pending.size(), static_cast<size_t>(kBuilds));
    }

    // A triangle of positions and a draw of it with the default state; the draw's program is the
    // test's.
    struct Triangle
    {
        R3VertexBuffer buffer;
        R3VertexArray array;
        DrawCall draw;
    };
    static void MakeTriangle(Triangle& t)
    {
        const int32_t stride = t.buffer.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        const float corners[9] = {};
        ASSERT_TRUE(t.buffer.Create(3, stride, R3VertexBuffer::eUsage_Static, corners));
        t.array.SetVertexBuffer(&t.buffer);
        t.draw.mRenderState = R3RenderStateBlock::GetDefault();
        t.draw.mpVertexArray = &t.array;
        t.draw.mPrimitiveType = D3DPT_TRIANGLELIST;
        t.draw.mPrimitiveCount = 1;
    }

    bool mbJobs = false;
};

constexpr int32_t kVertexColor = 21;
constexpr int32_t kAlpha = 57;
} // namespace

TEST_F(EffectCacheTest, LoadingAPackageTwiceAddsNothing)
{
    R3ShaderPackageWriter writer;
    const R3ShaderPackageWriter::Pass pass = StagePass(writer);
    writer.AddProgram(3, Features({kVertexColor}), 0, {pass});
    writer.AddProgram(3, Features({kVertexColor, kAlpha}), 0, {pass, pass});
    const std::vector<uint8_t> package = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(package)));
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 2);
    // Two passes naming the same table entries share the two shader records.
    EXPECT_EQ(cache->GetShaderCount(), 2);
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(package)));
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 2);
    EXPECT_EQ(cache->GetShaderCount(), 2);

    R3EffectCacheProgram* two = Find(3, Features({kVertexColor, kAlpha}), 0);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->mPassCount, 2);
    EXPECT_TRUE(two->mMask.Test(0));  // the camera buffer of the vertex stage
    EXPECT_TRUE(two->mMask.Test(11)); // the simple buffer of the pixel stage
    EXPECT_EQ(Find(3, Features({}), 0), nullptr);
}

TEST_F(EffectCacheTest, RejectedPackagesAndRecordsAreSkippedExactly)
{
    R3ShaderPackageWriter writer;
    const R3ShaderPackageWriter::Pass pass = StagePass(writer);
    // Effect type 64 with two passes and three overrides: 100 bytes of body are skipped.
    writer.AddProgram(64, Features({}), 0, {pass, pass}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // A pass naming a shader past the table names no code: that program is left out.
    R3ShaderPackageWriter::Pass broken = pass;
    broken.mPixel = 7;
    writer.AddProgram(3, Features({}), 0, {broken});
    writer.AddProgram(3, Features({kVertexColor}), 1, {pass});
    writer.AddProgram(3, Features({kVertexColor}), 2, {pass}); // quality 2: skipped
    const std::vector<uint8_t> content = writer.BuildContent();
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(content, false))));
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 1);
    EXPECT_NE(Find(3, Features({kVertexColor}), 1), nullptr);
    EXPECT_EQ(Find(3, Features({}), 0), nullptr);

    // Not a container, a wrong magic, a wrong version: nothing is read.
    std::vector<uint8_t> wrongVersion = content;
    wrongVersion[4] = 12;
    std::vector<uint8_t> wrongMagic = content;
    wrongMagic[0] ^= 0xFF;
    R3EffectCache::Shutdown();
    R3EffectCache::Create();
    cache = R3EffectCache::Get();
    EXPECT_FALSE(cache->LoadShaderPackage(EffectCacheStreamOf(content)));
    EXPECT_FALSE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(wrongVersion, false))));
    EXPECT_FALSE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(wrongMagic, true))));
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 0);
}

TEST_F(EffectCacheTest, UnreducedRequestsFindTheReducedProgramAndHitFirstNextTime)
{
    R3ShaderPackageWriter writer;
    writer.AddProgram(3, Features({kVertexColor}), 0, {StagePass(writer)});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    const int32_t indexBefore = cache->GetBucketIndexSize();
    // The bump map is not an option of type 3: it reduces away, and the request is remembered.
    R3EffectCacheProgram* program = Find(3, Features({kVertexColor, 3}), 0);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(cache->GetBucketIndexSize(), indexBefore + 1);
    EXPECT_EQ(Find(3, Features({kVertexColor, 3}), 0), program);
    EXPECT_EQ(cache->GetBucketIndexSize(), indexBefore + 1);
    // A combination without a bucket stays unknown and adds no key.
    EXPECT_EQ(Find(4, Features({}), 0), nullptr);
    EXPECT_EQ(Find(4, Features({}), 0), nullptr);
    EXPECT_EQ(cache->GetBucketIndexSize(), indexBefore + 1);
}

// Far more requests than the cache keeps at hand, asked again in another order, find what they
// found the first time: the one bucket where the extra options reduce away, none where none is.
TEST_F(EffectCacheTest, ManyRequestsAskedAgainFindTheirFirstAnswers)
{
    R3ShaderPackageWriter writer;
    writer.AddProgram(3, Features({kVertexColor}), 0, {StagePass(writer)});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    struct Request
    {
        int32_t mType;
        R3EffectStaticFeatureSet mFeatures;
        R3EffectCacheBucket* mpFirst;
    };
    std::vector<Request> requests;
    for (int32_t type : {3, 4})
        for (int32_t quality = 0; quality < kEffectQualityCount; ++quality)
            for (int32_t bit = 0; bit < kEffectStaticFeatureCount; ++bit)
                for (int32_t other : {-1, 2, 40})
                {
                    R3EffectFeatureSet features = Features({kVertexColor, bit});
                    if (other >= 0)
                        features.Set(other);
                    const R3EffectStaticFeatureSet set = R3EffectTables::ToStaticFeatures(features);
                    requests.push_back({type + 100 * quality, set, cache->FindBucket(type, set, quality)});
                }
    ASSERT_GT(requests.size(), 256u);
    int32_t found = 0;
    for (const Request& r : requests)
        found += r.mpFirst ? 1 : 0;
    EXPECT_GT(found, 0);
    for (int32_t round = 0; round < 2; ++round)
        for (size_t i = 0; i < requests.size(); ++i)
        {
            const Request& r = requests[round ? i : requests.size() - 1 - i];
            EXPECT_EQ(cache->FindBucket(r.mType % 100, r.mFeatures, r.mType / 100), r.mpFirst) << r.mType;
            if (r.mType % 100 == 4)
            {
                EXPECT_EQ(r.mpFirst, nullptr);
            }
        }
}

TEST_F(EffectCacheTest, ProgramsNotRequestedFor600FramesAreEvictedFiftyAtATime)
{
    std::vector<R3EffectCacheProgram*> programs;
    ASSERT_NO_FATAL_FAILURE(ReadySixtyPrograms(programs));
    R3EffectCache* cache = R3EffectCache::Get();
    // One is requested again in a later frame.
    cache->GetProgramForEffect(nullptr, 400, 0, R3EffectTables::ToStaticFeatures(R3EffectFeatureSet()),
                               R3EffectDynamicFeatureSet(), 0);
    cache->EvictUnused(609);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 60);
    cache->EvictUnused(610);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 10);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 50);
    cache->EvictUnused(610);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 1);
    EXPECT_EQ(programs[0]->mState, R3EffectCacheProgram::eState_Ready);
    EXPECT_EQ(programs[1]->mpPasses[0].mpDeviceProgram, nullptr);
    // Evicted programs come back on their next use.
    EXPECT_NE(cache->GetPassProgram(programs[1], 0), nullptr);
}

// A program drawn through a draw's kept choice is marked used without a request and so stays at
// the head of the ready list: the stale programs behind it are still evicted.
TEST_F(EffectCacheTest, AProgramUsedWithoutARequestHoldsNoEvictionBack)
{
    std::vector<R3EffectCacheProgram*> programs;
    ASSERT_NO_FATAL_FAILURE(ReadySixtyPrograms(programs));
    R3EffectCache* cache = R3EffectCache::Get();
    // The first requested (the head) is used again through a kept choice, never requested.
    programs[0]->mLastUsedFrame.store(605);
    cache->EvictUnused(610);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 10);
    EXPECT_EQ(programs[0]->mState, R3EffectCacheProgram::eState_Ready);
    EXPECT_EQ(programs[1]->mpPasses[0].mpDeviceProgram, nullptr);
    cache->EvictUnused(610);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Ready), 1);
    EXPECT_EQ(programs[0]->mState, R3EffectCacheProgram::eState_Ready);
}

// The draw reads a pass's device program without the cache's lock once it is published; an
// evicted program is made again by its next draw, and the new shaders reach the device.
TEST_F(EffectCacheTest, AnEvictedProgramIsMadeAgainByItsNextDrawAndReachesTheDevice)
{
    StartJobs();
    R3ShaderPackageWriter writer;
    writer.AddProgram(0, R3EffectFeatureSet(), 0, {StagePass(writer)});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    R3EffectCacheProgram* program =
        cache->GetProgramForEffect(nullptr, 10, 0, R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 0);
    ASSERT_NE(program, nullptr);
    cache->WaitForProgram(program);
    ASSERT_EQ(program->mState, R3EffectCacheProgram::eState_Ready);

    Triangle triangle;
    ASSERT_NO_FATAL_FAILURE(MakeTriangle(triangle));
    DrawCall& draw = triangle.draw;
    draw.mpProgram = program;
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    auto drawFrame = [&]() {
        // A frame's bindings start empty.
        R3DrawBindingCache bindings;
        return cache->DrawPass(draw, bindings);
    };
    ASSERT_TRUE(drawFrame());
    R3ProgramObject* first = program->mpPasses[0].DeviceProgram();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(R3DeviceStateCache::Get()->GetCurrentProgram(), first);
    EXPECT_EQ(device->GetState().mpVertexShader, first->mpVertexShader);

    cache->EvictUnused(10 + R3EffectCache::kEvictAfterFrames);
    EXPECT_EQ(program->mState, R3EffectCacheProgram::eState_Loaded);
    EXPECT_EQ(program->mpPasses[0].DeviceProgram(), nullptr) << "no longer published";
    EXPECT_EQ(device->GetState().mpVertexShader, nullptr) << "the evicted program was unbound";

    ASSERT_TRUE(drawFrame());
    R3ProgramObject* again = program->mpPasses[0].DeviceProgram();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(R3DeviceStateCache::Get()->GetCurrentProgram(), again);
    EXPECT_NE(device->GetState().mpVertexShader, nullptr);
    EXPECT_EQ(device->GetState().mpVertexShader, again->mpVertexShader);
    device->EndScene();
    triangle.array.ReleaseAll();
}

// A program's sampler overrides come from its package record and go into the draw's slots when the
// program is set; a slot past the samplers is left out, and the next program starts from none.
TEST_F(EffectCacheTest, SamplerOverridesOfAPackageReachTheSlotsOfTheDrawsThatSetTheProgram)
{
    StartJobs();
    R3ShaderPackageWriter writer;
    const R3ShaderPackageWriter::Pass pass = StagePass(writer);
    writer.AddProgram(0, R3EffectFeatureSet(), 0, {pass}, {{0, 0x4, 0xC}, {3, 0x1, 0x3}, {54, 0x7, 0x7}});
    writer.AddProgram(3, Features({kVertexColor}), 0, {pass});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    R3EffectCacheProgram* overriding = Find(0, R3EffectFeatureSet(), 0);
    R3EffectCacheProgram* plain = Find(3, Features({kVertexColor}), 0);
    ASSERT_NE(overriding, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(overriding->mOverrideCount, 3);
    EXPECT_EQ(overriding->mpOverrides[1].mSlot, 3u);
    EXPECT_EQ(overriding->mpOverrides[1].mValue, 0x1u);
    EXPECT_EQ(overriding->mpOverrides[1].mMask, 0x3u);

    Triangle triangle;
    ASSERT_NO_FATAL_FAILURE(MakeTriangle(triangle));
    DrawCall& draw = triangle.draw;
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    R3DrawBindingCache bindings;
    draw.mpProgram = overriding;
    ASSERT_TRUE(cache->DrawPass(draw, bindings));
    EXPECT_EQ(bindings.mOverridesSet, (uint64_t(1) << 0) | (uint64_t(1) << 3));
    EXPECT_EQ(bindings.mOverrideValue[0], 0x4u);
    EXPECT_EQ(bindings.mOverrideMask[0], 0xCu);
    EXPECT_EQ(bindings.mOverrideValue[3], 0x1u);
    EXPECT_EQ(bindings.mOverrideMask[3], 0x3u);
    draw.mpProgram = plain;
    ASSERT_TRUE(cache->DrawPass(draw, bindings));
    EXPECT_EQ(bindings.mOverridesSet, 0u);
    EXPECT_EQ(bindings.mOverrideValue[3], 0u);
    EXPECT_EQ(bindings.mOverrideMask[3], 0u);
    device->EndScene();
    triangle.array.ReleaseAll();
}

TEST_F(EffectCacheTest, PackagesLoadInSymbolOrderAndTheFirstWins)
{
    char pattern[] = "/tmp/engine_packages_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    const char* names[2] = {"first.r3fxpack", "second.r3fxpack"};
    for (int32_t i = 0; i < 2; ++i)
    {
        R3ShaderPackageWriter writer;
        const R3ShaderPackageWriter::Pass pass = StagePass(writer);
        std::vector<R3ShaderPackageWriter::Pass> passes(static_cast<size_t>(i + 1), pass); // told apart by passes
        writer.AddProgram(35, Features({}), 1, passes);
        const std::vector<uint8_t> package = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
        std::ofstream(folder + names[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    }
    ResourceAddressRegistry::InitializeRegistry();
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<PackageTest>/"), String(folder.c_str()), 0);
    ASSERT_TRUE(location);
    GetRootLocation()->AddChild(Symbol("package test"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
    for (const char* name : names)
        ResourceAddressRegistry::NameSymbol(name);

    ConsoleBase* console = CreateConsole();
    std::vector<std::string> lines;
    console->GetLineListeners().Add(new LineRecorder(&lines));
    LoadShaderPackages();
    DestroyConsole();

    const bool firstWins = Symbol(names[0]) < Symbol(names[1]);
    R3EffectCacheProgram* program = Find(35, Features({}), 1);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->mPassCount, firstWins ? 1 : 2);
    EXPECT_TRUE(R3EffectCache::ArePackagesLoaded());
    // Each line names its package by the symbol's number, in the order the packages load.
    ASSERT_EQ(lines.size(), 2u);
    const Symbol earlier = firstWins ? Symbol(names[0]) : Symbol(names[1]);
    const Symbol later = firstWins ? Symbol(names[1]) : Symbol(names[0]);
    EXPECT_EQ(lines[0], std::string("Loading shader package ") + earlier.AsDecimalText());
    EXPECT_EQ(lines[1], std::string("Loading shader package ") + later.AsDecimalText());

    location = nullptr;
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

// A package that cannot be taken says which file and why; the good one beside it still loads.
TEST_F(EffectCacheTest, ADamagedPackageIsNamedWithTheReason)
{
    char pattern[] = "/tmp/engine_packages_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    R3ShaderPackageWriter writer;
    writer.AddProgram(35, Features({}), 1, {StagePass(writer)});
    const std::vector<uint8_t> good = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
    std::vector<uint8_t> content = writer.BuildContent();
    content[0] ^= 0xFF; // the magic word
    const std::vector<uint8_t> notPackage = R3ShaderPackageWriter::WrapInContainer(content, true);
    content = writer.BuildContent();
    content[4] ^= 0x01; // the version word
    const std::vector<uint8_t> otherVersion = R3ShaderPackageWriter::WrapInContainer(content, true);
    const struct
    {
        const char* mName;
        std::vector<uint8_t> mBytes;
        const char* mWhy; // null: loads
    } files[] = {
        {"good.r3fxpack", good, nullptr},
        {"garbled.r3fxpack", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'}, "its container is damaged"},
        {"foreign.r3fxpack", notPackage, "it is not a shader package"},
        {"older.r3fxpack", otherVersion, "it was made for another package version"},
    };
    for (const auto& f : files)
        std::ofstream(folder + f.mName, std::ios::binary)
            .write(reinterpret_cast<const char*>(f.mBytes.data()), static_cast<std::streamsize>(f.mBytes.size()));
    ResourceAddressRegistry::InitializeRegistry();
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<PackageTest>/"), String(folder.c_str()), 0);
    ASSERT_TRUE(location);
    GetRootLocation()->AddChild(Symbol("package test"), 100, Ptr<ResourceLogicalLocation>(location.Get()));

    ConsoleBase* console = CreateConsole();
    std::vector<std::string> lines;
    console->GetLineListeners().Add(new LineRecorder(&lines));
    LoadShaderPackages();
    DestroyConsole();

    EXPECT_NE(Find(35, Features({}), 1), nullptr) << "the good package still loads";
    for (const auto& f : files)
    {
        int failures = 0;
        for (const std::string& line : lines)
            failures += line.find(std::string("Shader package \"") + f.mName + "\" was not loaded") != std::string::npos;
        EXPECT_EQ(failures, f.mWhy ? 1 : 0) << f.mName;
        if (f.mWhy)
        {
            const std::string expected = std::string("Shader package \"") + f.mName + "\" was not loaded: " + f.mWhy;
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << f.mName;
        }
    }

    location = nullptr;
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(EffectCacheTest, TheBuiltPackageHoldsTheShippedEffects)
{
    const std::string path = std::string(ENGINE_BINARY_DIR) + "/sample-data/engine_shaders.r3fxpack";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(bytes)));
    for (int32_t quality = 0; quality < 2; ++quality)
    {
        for (const auto& [type, features] : std::vector<std::pair<int32_t, R3EffectFeatureSet>>{
                 {3, Features({})}, {3, Features({kVertexColor})}, {34, Features({})}, {35, Features({})}})
        {
            R3EffectCacheProgram* program = Find(type, features, quality);
            ASSERT_NE(program, nullptr) << type << " " << quality;
            // Every pass builds on the recording device.
            EXPECT_NE(cache->GetPassProgram(program, 0), nullptr) << type;
        }
    }
    R3EffectCacheProgram* copy = Find(35, Features({}), 0);
    EXPECT_TRUE(copy->mMask.Test(56)); // the first post input
}

TEST_F(EffectCacheTest, BuildsReadAndMakeEachShaderOnceThenLinkAndAFailedShaderKeepsItsProgramBuilding)
{
    StartJobs();
    R3ShaderPackageWriter writer;
    const R3ShaderPackageWriter::Pass pass = StagePass(writer);
    R3ShaderPackageWriter::Pass broken = pass;
    broken.mPixel = writer.AddShader(1, std::vector<uint8_t>{1, 2, 3}, R3EffectParameterMask());
    writer.AddProgram(3, Features({}), 0, {pass});
    writer.AddProgram(3, Features({kVertexColor}), 0, {pass, pass});
    writer.AddProgram(4, Features({}), 0, {broken});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    device->ClearCallCounts();

    std::list<R3EffectCacheProgram*> pending;
    R3EffectCacheProgram* one = cache->GetProgramForEffect(&pending, 5, 3, R3EffectStaticFeatureSet(),
                                                           R3EffectDynamicFeatureSet(), 0);
    R3EffectCacheProgram* two = cache->GetProgramForEffect(
        &pending, 5, 3, R3EffectTables::ToStaticFeatures(Features({kVertexColor})), R3EffectDynamicFeatureSet(), 0);
    R3EffectCacheProgram* bad = cache->GetProgramForEffect(&pending, 5, 4, R3EffectStaticFeatureSet(),
                                                           R3EffectDynamicFeatureSet(), 0);
    ASSERT_TRUE(one && two && bad);
    EXPECT_EQ(pending.size(), 3u);
    for (R3EffectCacheProgram* program : pending)
        cache->WaitForProgram(program);
    EXPECT_EQ(one->mState, R3EffectCacheProgram::eState_Ready);
    EXPECT_EQ(two->mState, R3EffectCacheProgram::eState_Ready);
    EXPECT_NE(two->mpPasses[1].mpDeviceProgram, nullptr);
    // The shared stages were made once, by their jobs, for all three programs.
    EXPECT_EQ(device->GetCallCount("CreateVertexShader"), 1);
    EXPECT_EQ(device->GetCallCount("CreatePixelShader"), 1);
    // A stage that cannot be made leaves its program building: never drawn, never linked.
    EXPECT_EQ(bad->mState, R3EffectCacheProgram::eState_Building);
    EXPECT_EQ(bad->mpPasses[0].mpDeviceProgram, nullptr);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Failed), 0);
    EXPECT_FALSE(cache->IsProgramPending(one));
    // Each linked pass counts a use of its stages: the stage goes with its last user.
    EXPECT_EQ(one->mpPasses[0].mpVertexShader->mUseCount.load(), 3);
    cache->EvictUnused(5 + 600);
    EXPECT_EQ(cache->GetProgramCount(R3EffectCacheProgram::eState_Loaded), 2);
    EXPECT_EQ(one->mpPasses[0].mpVertexShader->mUseCount.load(), 0);
    EXPECT_EQ(one->mpPasses[0].mpVertexShader->mpDeviceShader, nullptr);
}

// A request answers only a program that can be drawn. Without build jobs a loaded program is
// drawn as it is (its first draw makes it); with them the first request starts the build and
// answers null, the frame waiting for the build once, and a later frame gets the program. A
// build that could not make its stages answers null with nothing left to wait for.
TEST_F(EffectCacheTest, ARequestAnswersOnlyAProgramThatCanBeDrawn)
{
    R3ShaderPackageWriter writer;
    const R3ShaderPackageWriter::Pass pass = StagePass(writer);
    R3ShaderPackageWriter::Pass broken = pass;
    broken.mPixel = writer.AddShader(1, std::vector<uint8_t>{1, 2, 3}, R3EffectParameterMask());
    writer.AddProgram(3, Features({}), 0, {pass});
    writer.AddProgram(4, Features({}), 0, {broken});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    struct Step
    {
        const char* what;
        bool startJobs;
        bool newFrame; // the frame before is drawn first, waiting for its pending work
        int32_t type;
        int32_t answered; // 1 or 0; -1: either (a build that ended meanwhile serves the request)
        int32_t pending;  // jobs the frame waits for (-1: a build that may have ended already)
    };
    const Step steps[] = {
        {"without build jobs", false, false, 3, 1, 0},
        {"a program no package holds", false, false, 5, 0, 0},
        {"the request that starts the build", true, false, 3, 0, 1},
        {"a second request in that frame: its build is waited for once", false, false, 3, -1, 1},
        {"a build whose stage cannot be made", false, false, 4, 0, -1},
        {"the next frame", false, true, 3, 1, 0},
        {"the failed build in the next frame", false, false, 4, 0, 0},
    };
    int32_t needed[2] = {0, 0};
    for (const Step& s : steps)
    {
        if (s.startJobs)
            StartJobs();
        if (s.newFrame)
        {
            EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done)
                << s.what;
            updates.Finish();
        }
        R3EffectCacheProgram* program =
            cache->RequestProgram(&updates, 5, s.type, R3EffectStaticFeatureSet(), R3EffectDynamicFeatureSet(), 0);
        if (s.answered >= 0)
        {
            EXPECT_EQ(program != nullptr, s.answered == 1) << s.what;
        }
        if (s.pending >= 0)
        {
            EXPECT_EQ(updates.GetUploadCount(), s.pending) << s.what;
        }
    }
    EXPECT_EQ(Find(3, Features({}), 0)->mState, R3EffectCacheProgram::eState_Ready);
    EXPECT_EQ(Find(4, Features({}), 0)->mState, R3EffectCacheProgram::eState_Building);
    updates.Finish();
}

// Destroying the cache while builds run or wait for a worker waits for every one (their jobs
// move programs between the state lists meanwhile): each build makes its stages and gives them
// back with the cache, and no job of a build is left behind.
TEST_F(EffectCacheTest, ShutdownWaitsForEveryBuildInFlight)
{
    Host::SetLogicalProcessorCountOverride(1); // one worker group: most chains are still queued
    StartJobs();
    Host::SetLogicalProcessorCountOverride(0);
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    const UINT deviceRefs = device->GetRefCount();
    device->ClearCallCounts();
    std::list<R3EffectCacheProgram*> pending;
    RequestEightBuilds(pending);
    R3EffectCache::Shutdown();
    EXPECT_EQ(device->GetCallCount("CreatePixelShader"), kBuilds);
    EXPECT_EQ(device->GetRefCount(), deviceRefs) << "every stage made by a build is released with the cache";
    EXPECT_EQ(JobScheduler::Get()->GetQueuedCount(1), 0);
}

// A scheduler shut down before the cache drops the builds still queued (none can start: no
// global limit is set): their programs' handles report failure, the programs stay Building, and
// the cache then goes without waiting.
TEST_F(EffectCacheTest, BuildsQueuedWhenTheSchedulerShutsDownAreDroppedAndFail)
{
    RenderDevice::InitPlatformDevice(); // builds allowed; no scheduler yet, so no global limit
    JobScheduler::Initialize();
    mbJobs = true;
    RecordingDevice* device = AsRecordingDevice(RenderDevice::GetD3DDevice());
    device->ClearCallCounts();
    std::list<R3EffectCacheProgram*> pending;
    RequestEightBuilds(pending);
    EXPECT_GT(JobScheduler::Get()->GetQueuedCount(1), 0);
    JobScheduler::Shutdown();
    mbJobs = false;
    for (R3EffectCacheProgram* program : pending)
    {
        EXPECT_TRUE(JobScheduler::IsDone(program->mHandle));
        EXPECT_EQ(JobScheduler::GetResult(program->mHandle), eJobResult_Failed);
        EXPECT_EQ(program->mState, R3EffectCacheProgram::eState_Building);
        EXPECT_EQ(program->mpTrigger, nullptr);
    }
    EXPECT_EQ(device->GetCallCount("CreatePixelShader"), 0);
    R3EffectCache::Shutdown();
}

// A program handed out for a draw is a use in a running effect preload recording: its effect
// type and features, without a blend mode (the features a draw's blend mode implies are among
// the dynamic ones). Nothing is recorded while no recording runs, nor for a program no package
// holds.
TEST_F(EffectCacheTest, HandingOutAProgramRecordsItsUseWhileRecording)
{
    R3ShaderPackageWriter writer;
    const R3EffectFeatureSet features = Features({kVertexColor, kAlpha});
    writer.AddProgram(3, features, 0, {StagePass(writer)});
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true))));
    ASSERT_NE(Find(3, features, 0), nullptr);

    enum Form
    {
        eListedDraw,  // the draws that gather their builds in a list
        eFrameDraw,   // the frame's draws, given the build to wait on
        eRequest,     // the post-effect passes: the program only once built
    };
    struct Case
    {
        const char* mpWhat;
        bool mbRecording;
        Form mForm;
        int32_t mType;
        size_t mEntries;
    };
    const Case cases[] = {
        {"listed draw while recording", true, eListedDraw, 3, 1},
        {"frame draw while recording", true, eFrameDraw, 3, 1},
        {"post pass request while recording", true, eRequest, 3, 1},
        {"listed draw while not recording", false, eListedDraw, 3, 0},
        {"frame draw while not recording", false, eFrameDraw, 3, 0},
        {"a program no package holds", true, eFrameDraw, 4, 0},
    };
    const R3EffectStaticFeatureSet staticFeatures = R3EffectTables::ToStaticFeatures(features);
    const R3EffectDynamicFeatureSet dynamicFeatures = R3EffectTables::ToDynamicFeatures(features);
    for (const Case& c : cases)
    {
        R3EffectPreloadRecorder::Initialize();
        R3EffectPreloadRecorder* recorder = R3EffectPreloadRecorder::Get();
        recorder->mbRecording = c.mbRecording;
        std::list<R3EffectCacheProgram*> pending;
        R3EffectCacheProgram* building = nullptr;
        switch (c.mForm)
        {
        case eListedDraw:
            cache->GetProgramForEffect(&pending, 5, c.mType, staticFeatures, dynamicFeatures, 0);
            break;
        case eFrameDraw:
            cache->GetProgramForEffect(building, 5, c.mType, staticFeatures, dynamicFeatures, 0);
            break;
        case eRequest:
            cache->RequestProgram(nullptr, 5, c.mType, staticFeatures, dynamicFeatures, 0);
            break;
        }
        ASSERT_EQ(recorder->GetEntries().size(), c.mEntries) << c.mpWhat;
        if (c.mEntries)
        {
            const R3EffectPreloadEntry& entry = recorder->GetEntries()[0];
            EXPECT_EQ(entry.mEffectType, c.mType) << c.mpWhat;
            EXPECT_EQ(entry.mBlendMode, -1) << c.mpWhat;
            EXPECT_TRUE(std::equal(entry.mFeatures, entry.mFeatures + 3, features.mWords)) << c.mpWhat;
            // Loading the entry asks for the very program that was drawn.
            EXPECT_EQ(Find(c.mType, GetPreloadFeatures(entry), 0), Find(c.mType, features, 0)) << c.mpWhat;
        }
        R3EffectPreloadRecorder::Shutdown();
    }
}

// The post-effect programs the sample scene's first frames draw.
const char* const kSamplePostChain[] = {"FX_CreateLinearDepth", "FX_OcclusionFilter", "FX_CreateBufferRGBM",
                                        "FX_LinearDownSampleDepth", "FX_CompositeQuarter", "FX_GaussianBlur",
                                        "FX_PostColor", "FX_Copy", "FX_GlowPrepare", "FX_Glow"};

// The sample scene ships the effect preload list of its first frames, written by the engine's
// pack writer: every program it names is in the shipped shader package, and the frame's
// post-effect chain is among them.
TEST_F(EffectCacheTest, TheSampleScenesPreloadListNamesShippedProgramsWithThePostChain)
{
    const std::string data = std::string(ENGINE_BINARY_DIR) + "/sample-data/";
    std::ifstream packageFile(data + "engine_shaders.r3fxpack", std::ios::binary);
    ASSERT_TRUE(packageFile);
    const std::vector<uint8_t> package((std::istreambuf_iterator<char>(packageFile)), std::istreambuf_iterator<char>());
    R3EffectCache* cache = R3EffectCache::Get();
    ASSERT_TRUE(cache->LoadShaderPackage(EffectCacheStreamOf(package)));

    std::ifstream packFile(data + "sample.r3fxpreloadpack", std::ios::binary);
    ASSERT_TRUE(packFile);
    const std::vector<uint8_t> pack((std::istreambuf_iterator<char>(packFile)), std::istreambuf_iterator<char>());
    ASSERT_GE(pack.size(), 8u);
    uint32_t magic = 0;
    int32_t count = 0;
    std::memcpy(&magic, pack.data(), 4);
    std::memcpy(&count, pack.data() + 4, 4);
    EXPECT_EQ(magic, R3EffectPreloadRecorder::kMagic);
    ASSERT_GT(count, 0);
    ASSERT_EQ(pack.size(), 8u + 24u * static_cast<size_t>(count));
    std::vector<std::string> names;
    float last = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        R3EffectPreloadEntry entry;
        std::memcpy(&entry.mEffectType, pack.data() + 8 + 24 * i, 4);
        std::memcpy(entry.mFeatures, pack.data() + 12 + 24 * i, 12);
        std::memcpy(&entry.mBlendMode, pack.data() + 24 + 24 * i, 4);
        std::memcpy(&entry.mTime, pack.data() + 28 + 24 * i, 4);
        EXPECT_GE(entry.mTime, last) << i;
        last = entry.mTime;
        ASSERT_GE(entry.mEffectType, 0);
        ASSERT_LT(entry.mEffectType, kEffectTypeCount);
        const char* name = R3EffectTables::GetEffectName(entry.mEffectType);
        names.push_back(name ? name : "");
        EXPECT_NE(Find(entry.mEffectType, GetPreloadFeatures(entry), 0), nullptr) << names.back();
    }
    for (const char* post : kSamplePostChain)
        EXPECT_NE(std::find(names.begin(), names.end(), post), names.end()) << post;
}
