// The thin pieces of the device and draw path: the device-layer calls the draw path goes
// through, the device state record, parameter copies and resource stamps, the frame update
// list's gradients, effect jobs and texture-use finishing, dynamic-draw helpers, the shader
// package reader and the memory figures of render resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/JobScheduler.h"
#include "core/JobTrigger.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "core/WeakPtr.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageReader.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/RenderFrame.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Camera.h"
#include "streams/DataStreamCursor.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
Ptr<DataStream> RenderPathPartsStreamOf(const std::vector<uint8_t>& bytes)
{
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    void* data = copy->data();
    return CreateBufferStream(ResourceAddress(Symbol("bytes"), eResourceScheme_Memory), data, copy->size(),
                              std::shared_ptr<void>(copy, data));
}

void PutWords(std::vector<uint8_t>& out, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words)
        for (int32_t i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// The recording device with one program of two passes: pass 0 draws vertex colour, pass 1 the
// same with a vertex-stage sampler; the program overrides sampler slot 0's address mode.
class RenderPathPartsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
        R3ShaderPackageWriter writer;
        const std::vector<std::string> defines = {"VERTEX_COLOR", "R3_TECH_HIGH"};
        const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(
            0, "void main() { gl_Position = sViewProjectionMatrix * vec4(aPosition.xyz, 1.0); }\n", defines);
        const R3ShaderBlobInfo pixel =
            R3ShaderPackageWriter::ComposeStage(1, "out vec4 o;\nvoid main() { o = sSimpleColor; }\n", defines);
        R3ShaderPackageWriter::Pass pass;
        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
        R3EffectFeatureSet features;
        features.Set(21);
        writer.AddProgram(3, features, 0, {pass});
        // A second program of other shaders that read the same buffers (so from the same registers).
        const R3ShaderBlobInfo vertex2 = R3ShaderPackageWriter::ComposeStage(
            0, "void main() { gl_Position = sViewProjectionMatrix * vec4(aPosition.xyz * 0.5, 1.0); }\n", defines);
        const R3ShaderBlobInfo pixel2 =
            R3ShaderPackageWriter::ComposeStage(1, "out vec4 o;\nvoid main() { o = sSimpleColor * 0.5; }\n", defines);
        R3ShaderPackageWriter::Pass pass2;
        pass2.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex2), vertex2.mMask);
        pass2.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel2), pixel2.mMask);
        writer.AddProgram(4, features, 0, {pass2});
        mPackage = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
        ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(RenderPathPartsStreamOf(mPackage)));
        mpProgram = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 3, R3EffectTables::ToStaticFeatures(features),
                                                              R3EffectTables::ToDynamicFeatures(features), 0);
        ASSERT_NE(mpProgram, nullptr);
        mpSecond = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 4, R3EffectTables::ToStaticFeatures(features),
                                                             R3EffectTables::ToDynamicFeatures(features), 0);
        ASSERT_NE(mpSecond, nullptr);
        mbInScene = Device()->BeginScene() == D3D_OK;
    }
    void TearDown() override
    {
        if (mbInScene)
            Device()->EndScene();
        for (R3VertexArray* array : mArrays)
            delete array;
        for (R3VertexBuffer* buffer : mBuffers)
            delete buffer;
        DynamicDrawDataCache::Shutdown();
        R3EffectCache::Shutdown();
        RenderDevice::ResetForTests();
        if (mbJobs)
            JobScheduler::Shutdown();
    }
    RecordingDevice* Device() { return AsRecordingDevice(RenderDevice::GetD3DDevice()); }

    R3VertexArray* Triangle()
    {
        auto* buffer = new R3VertexBuffer();
        int32_t stride = buffer->SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        stride += buffer->SetAttribute(eVertexAttribute_Color0, 12, 4, eVTypeU8N);
        std::vector<uint8_t> vertices(static_cast<size_t>(3 * stride), 0);
        EXPECT_TRUE(buffer->Create(3, stride, R3VertexBuffer::eUsage_Static, vertices.data()));
        auto* array = new R3VertexArray();
        array->SetVertexBuffer(buffer);
        mBuffers.push_back(buffer);
        mArrays.push_back(array);
        return array;
    }

    DrawCall Draw(R3VertexArray* array)
    {
        DrawCall draw;
        draw.mRenderState = R3RenderStateBlock::GetDefault();
        draw.mpVertexArray = array;
        draw.mpProgram = mpProgram;
        draw.mPrimitiveType = D3DPT_TRIANGLELIST;
        draw.mPrimitiveCount = 1;
        return draw;
    }

    std::vector<uint8_t> mPackage;
    R3EffectCacheProgram* mpProgram = nullptr;
    R3EffectCacheProgram* mpSecond = nullptr;
    std::vector<R3VertexBuffer*> mBuffers;
    std::vector<R3VertexArray*> mArrays;
    bool mbJobs = false;
    bool mbInScene = false;
};
} // namespace

TEST_F(RenderPathPartsTest, TheDeviceStateRecordStartsEmptyAndCarriesThePlatformBits)
{
    R3DeviceStateCache* record = R3DeviceStateCache::Get();
    ASSERT_NE(record, nullptr);
    for (const GFXPlatformDeviceState_D3D::SamplerSlot& slot : record->mSamplers)
    {
        EXPECT_EQ(slot.mpTexture, nullptr);
        EXPECT_EQ(slot.mState, 0xFFFFFFFFu);
    }
    for (int32_t w = 0; w < 3; ++w)
        EXPECT_EQ(record->mRenderState.mData[w], 0xFFFFFFFFu);
    EXPECT_EQ(record->mCapabilityBits, 0u);
    EXPECT_FALSE(GFXPlatformHasCapability(0));
    RenderDevice::InitPlatformDevice();
    EXPECT_EQ(record->mLimit, 8);
    EXPECT_TRUE(GFXPlatformHasCapability(0));
    // A reset forgets what the device was told, not what the platform object can do.
    record->Invalidate();
    EXPECT_TRUE(GFXPlatformHasCapability(0));
    RenderDevice::DestroyPlatformDevice();
    EXPECT_FALSE(GFXPlatformHasCapability(0));
}

TEST_F(RenderPathPartsTest, TheSameArrayAgainLooksUpNoBindingAndBindsNoStreams)
{
    R3VertexArray* a = Triangle();
    R3VertexArray* b = Triangle();
    R3DrawBindingCache bindings;
    DrawCall first = Draw(a);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    Device()->ClearCallCounts();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 0);
    EXPECT_EQ(Device()->GetCallCount("SetVertexDeclaration"), 0);
    EXPECT_EQ(R3DeviceStateCache::Get()->mpVertexArray, a);
    DrawCall second = Draw(b);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 1);
    // A buffer change drops the array's bindings: the next draw of it binds the new buffer (and
    // sends nothing the device already holds).
    Device()->ClearCallCounts();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 0);
    b->SetIndexBuffer(nullptr);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    EXPECT_EQ(b->GetProgramDataCount(), 1) << "looked up again";
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 0) << "the same buffer is bound";
    R3VertexBuffer* other = Triangle()->mpVertexBuffers[eVertexAttribute_Position];
    b->SetVertexBuffer(other);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 1);
    EXPECT_EQ(Device()->GetState().mStreams[0].mpBuffer, other->mpD3DBuffer);
}

TEST_F(RenderPathPartsTest, DrawPassNeedsADrawableProgramAndResetsSlotsOnAProgramChange)
{
    R3VertexArray* array = Triangle();
    R3DrawBindingCache bindings;
    DrawCall draw = Draw(array);
    mpProgram->mState = R3EffectCacheProgram::eState_Building;
    EXPECT_FALSE(R3EffectCache::Get()->DrawPass(draw, bindings));
    mpProgram->mState = R3EffectCacheProgram::eState_Loaded;
    draw.mPass = 1; // the program has one pass
    EXPECT_FALSE(R3EffectCache::Get()->DrawPass(draw, bindings));
    draw.mPass = 0;
    // Slots left from another program are forgotten when this one becomes current.
    bindings.Hold(11, &bindings, 0);
    bindings.SetOverride(3, 0x5, 0xF);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(draw, bindings));
    EXPECT_EQ(bindings.mOverrideMask[3], 0u);
    EXPECT_EQ(bindings.mOverrideValue[3], 0u);
    EXPECT_FALSE(bindings.Holds(11, &bindings, 0));
    EXPECT_EQ(R3DeviceStateCache::Get()->GetCurrentProgram(), bindings.mpProgram);
    // Nothing the program reads is left unbound: the registry default of the simple buffer.
    R3EffectParameters::Initialize();
    EXPECT_FLOAT_EQ(Device()->GetState().mPixelConstants[0], R3EffectParameters::GetDesc(11).defaults[0]);
}

// Constant registers outlive a program change: a buffer the next program reads from the same
// registers is not sent again, one it reads elsewhere is.
TEST_F(RenderPathPartsTest, AProgramChangeSendsAgainOnlyBuffersWhoseRegistersMoved)
{
    R3VertexArray* array = Triangle();
    LinearHeap heap;
    R3EffectParameterMask simple;
    simple.Set(11);
    R3EffectParameterGroupList list;
    R3EffectParameterGroup* group = list.AddGroup(heap, simple);
    ASSERT_NE(group, nullptr);
    group->GetData(11)[0] = 0.75f;
    DrawCall first = Draw(array);
    first.mParameters = list;
    DrawCall second = first;
    second.mpProgram = mpSecond;
    R3DrawBindingCache bindings;
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    const R3ProgramObject* a = bindings.mpProgram;
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    const R3ProgramObject* b = bindings.mpProgram;
    ASSERT_NE(a, b);
    ASSERT_GT(a->mPixel[11].mCount, 0u);
    ASSERT_EQ(a->mPixel[11].mRegister, b->mPixel[11].mRegister);
    // Back and forth between the two: the simple buffer stays where it was sent.
    Device()->ClearCallCounts();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(second, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetPixelShaderConstantF"), 0);
    EXPECT_EQ(Device()->GetCallCount("SetPixelShader"), 2) << "the programs did change";
    EXPECT_FLOAT_EQ(Device()->GetState().mPixelConstants[4 * a->mPixel[11].mRegister], 0.75f);
    // Had the last program read it from another register, the next one sends it again.
    bindings.mBufferRegisters[11][2] += 1;
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetPixelShaderConstantF"), 1);
    // A reset forgets all: the next draw sends its buffers whatever the program.
    bindings.Reset();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(first, bindings));
    EXPECT_EQ(Device()->GetCallCount("SetPixelShaderConstantF"), 2);
}

// A program change unbinds the last program's textures and vertex streams only where the next
// draw does not bind the same again: at every draw the device holds what that draw binds and
// nothing else of the last program's, a changed texture or array reaches it, going back and
// forth between two programs on the same array and textures sends neither again, and after a
// device reset everything is sent again.
TEST_F(RenderPathPartsTest, AProgramChangeUnbindsOnlyWhatTheNextDrawDoesNotBindAgain)
{
    // Two programs that read the colour from a second stream and sample two textures, as one.
    R3ShaderPackageWriter writer;
    const std::vector<std::string> defines = {"R3_TECH_HIGH"};
    const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(
        0, "void main() { gl_Position = vec4(aPosition.xyz + aColor0.xyz * 0.0, 1.0); }\n", defines);
    for (const char* scale : {"1.0", "0.5"})
    {
        const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(
            1,
            std::string("out vec4 o;\nvoid main() { o = (texture(Sampler_sPostInput0, vec2(0.5)) + "
                        "texture(Sampler_sPostInput1, vec2(0.5))) * ") + scale + "; }\n",
            defines);
        R3ShaderPackageWriter::Pass pass;
        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
        writer.AddProgram(scale[0] == '1' ? 5 : 6, R3EffectFeatureSet(), 0, {pass});
    }
    const std::vector<uint8_t> package = R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true);
    ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(RenderPathPartsStreamOf(package)));
    R3EffectCacheProgram* sampling[2];
    for (int32_t i = 0; i < 2; ++i)
    {
        sampling[i] = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 5 + i, R3EffectStaticFeatureSet(),
                                                                R3EffectDynamicFeatureSet(), 0);
        ASSERT_NE(sampling[i], nullptr);
    }

    // Positions and colours in buffers of their own: two streams.
    auto* positions = new R3VertexBuffer();
    auto* colours = new R3VertexBuffer();
    mBuffers.push_back(positions);
    mBuffers.push_back(colours);
    const int32_t positionStride = positions->SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    const int32_t colourStride = colours->SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    const std::vector<uint8_t> zeros(64, 0);
    ASSERT_TRUE(positions->Create(3, positionStride, R3VertexBuffer::eUsage_Static, zeros.data()));
    ASSERT_TRUE(colours->Create(3, colourStride, R3VertexBuffer::eUsage_Static, zeros.data()));
    auto* twoStreams = new R3VertexArray();
    mArrays.push_back(twoStreams);
    twoStreams->SetVertexBuffer(positions);
    twoStreams->SetVertexBuffer(colours);
    R3VertexArray* oneStream = Triangle();

    R3Texture textures[3];
    textures[0].CreateSolidColor(Color(1.0f, 0.0f, 0.0f, 1.0f));
    textures[1].CreateSolidColor(Color(0.0f, 1.0f, 0.0f, 1.0f));
    textures[2].CreateSolidColor(Color(0.0f, 0.0f, 1.0f, 1.0f));
    const int32_t samplerIds[2] = {R3EffectParameters::FindByName("Sampler_sPostInput0"),
                                   R3EffectParameters::FindByName("Sampler_sPostInput1")};
    ASSERT_GE(samplerIds[0], kEffectBufferCount);
    ASSERT_GE(samplerIds[1], kEffectBufferCount);
    LinearHeap heap;
    auto texturesGroup = [&](R3Texture* first, R3Texture* second) {
        R3EffectParameterMask mask;
        mask.Set(samplerIds[0]);
        mask.Set(samplerIds[1]);
        R3EffectParameterGroupList list;
        R3EffectParameterGroup* group = list.AddEmptyGroup(heap, mask);
        group->SetTexture(samplerIds[0], first);
        group->SetTexture(samplerIds[1], second);
        return list;
    };
    auto samplingDraw = [&](int32_t program, R3VertexArray* array, R3Texture* first, R3Texture* second) {
        DrawCall draw = Draw(array);
        draw.mpProgram = sampling[program];
        draw.mParameters = texturesGroup(first, second);
        return draw;
    };
    const R3ProgramObject* samplingProgram = R3EffectCache::Get()->GetPassProgram(sampling[0], 0);
    ASSERT_NE(samplingProgram, nullptr);
    const uint32_t registers[2] = {samplingProgram->mPixel[samplerIds[0]].mRegister,
                                   samplingProgram->mPixel[samplerIds[1]].mRegister};
    ASSERT_NE(registers[0], registers[1]);
    const DeviceStateMirror& mirror = Device()->GetState();
    auto expectDevice = [&](R3Texture* first, R3Texture* second, R3VertexArray* array, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(mirror.mTextures[registers[0]], first ? first->mpD3DTexture : nullptr);
        EXPECT_EQ(mirror.mTextures[registers[1]], second ? second->mpD3DTexture : nullptr);
        if (array == twoStreams)
        {
            EXPECT_EQ(mirror.mStreams[0].mpBuffer, positions->mpD3DBuffer);
            EXPECT_EQ(mirror.mStreams[1].mpBuffer, colours->mpD3DBuffer);
            EXPECT_EQ(mirror.mStreams[1].mStride, static_cast<UINT>(colourStride));
        }
        else
        {
            EXPECT_EQ(mirror.mStreams[0].mpBuffer, array->mpVertexBuffers[eVertexAttribute_Position]->mpD3DBuffer);
            EXPECT_EQ(mirror.mStreams[1].mpBuffer, nullptr) << "the last program's second stream goes";
            EXPECT_EQ(mirror.mStreams[1].mFrequency, 1u);
        }
    };

    R3DrawBindingCache bindings;
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(0, twoStreams, &textures[0], &textures[1]), bindings));
    expectDevice(&textures[0], &textures[1], twoStreams, "the first draw");
    // A program that samples nothing and reads one stream: both textures and the second stream go.
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(Draw(oneStream), bindings));
    expectDevice(nullptr, nullptr, oneStream, "a program without textures");
    EXPECT_EQ(R3DeviceStateCache::Get()->GetStaleSamplers(), 0u);
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(0, twoStreams, &textures[0], &textures[1]), bindings));
    expectDevice(&textures[0], &textures[1], twoStreams, "back to the sampling program");

    // Between the two sampling programs on the same array and textures only the shaders change.
    Device()->ClearCallCounts();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(1, twoStreams, &textures[0], &textures[1]), bindings));
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(0, twoStreams, &textures[0], &textures[1]), bindings));
    EXPECT_EQ(Device()->GetCallCount("SetPixelShader"), 2) << "the programs did change";
    for (const char* call : {"SetTexture", "SetSamplerState", "SetStreamSource", "SetStreamSourceFreq",
                             "SetVertexDeclaration", "SetIndices"})
        EXPECT_EQ(Device()->GetCallCount(call), 0) << call;
    expectDevice(&textures[0], &textures[1], twoStreams, "back and forth");

    // A changed texture and a changed array reach the device across a program change.
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(1, twoStreams, &textures[2], &textures[0]), bindings));
    expectDevice(&textures[2], &textures[0], twoStreams, "other textures");
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(0, oneStream, &textures[2], &textures[0]), bindings));
    EXPECT_EQ(mirror.mStreams[0].mpBuffer, oneStream->mpVertexBuffers[eVertexAttribute_Position]->mpD3DBuffer);

    // After a device reset everything is sent again.
    R3DeviceStateCache::Get()->Invalidate();
    bindings.Reset();
    Device()->ClearCallCounts();
    ASSERT_TRUE(R3EffectCache::Get()->DrawPass(samplingDraw(0, twoStreams, &textures[2], &textures[0]), bindings));
    EXPECT_EQ(Device()->GetCallCount("SetVertexDeclaration"), 1);
    EXPECT_EQ(Device()->GetCallCount("SetStreamSource"), 2);
    EXPECT_EQ(Device()->GetCallCount("SetIndices"), 1);
    EXPECT_EQ(Device()->GetCallCount("SetTexture"), 2);
    expectDevice(&textures[2], &textures[0], twoStreams, "after a reset");
}

TEST_F(RenderPathPartsTest, SamplerStatesGoToTheSamplerTheyNameAndNoOther)
{
    R3Texture texture;
    texture.CreateSolidColor(Color(1.0f, 0.0f, 0.0f, 1.0f));
    R3SamplerStateBlock clampBorder;
    clampBorder.SetField(0, 2);
    clampBorder.SetField(1, 0);
    Device()->ClearCallCounts();
    GFXPlatformSetSamplerState(257 + 1, &texture, clampBorder, 14);
    EXPECT_EQ(R3DeviceStateCache::Get()->mSamplers[17].mpTexture, &texture);
    EXPECT_EQ(Device()->GetState().mSamplerStates[16 + 1][D3DSAMP_ADDRESSU],
              static_cast<DWORD>(D3DTADDRESS_BORDER));
    // The same again changes nothing on the device.
    const int32_t calls = Device()->GetCallCount("SetSamplerState");
    GFXPlatformSetSamplerState(257 + 1, &texture, clampBorder, 14);
    EXPECT_EQ(Device()->GetCallCount("SetSamplerState"), calls);
    // Numbers naming no sampler reach no slot, and an unknown parameter is no fault.
    GFXPlatformSetSamplerState(16, &texture, clampBorder, 14);
    GFXPlatformSetSamplerState(257 + 4, &texture, clampBorder, 14);
    GFXPlatformSetSamplerState(3, &texture, clampBorder, 500);
    for (int32_t slot = 0; slot < GFXPlatformDeviceState_D3D::kSamplerSlots; ++slot)
    {
        if (slot != 17 && slot != 3)
        {
            EXPECT_EQ(R3DeviceStateCache::Get()->mSamplers[slot].mpTexture, nullptr) << slot;
        }
    }
    // A program's sampler register past the device's samplers binds nothing: pixel 16 would be a
    // vertex texture sampler's stage, vertex 4 past the last stage.
    R3ProgramObject program;
    program.mPixel[20] = {16, 1};
    program.mVertex[21] = {4, 1};
    program.mVertex[22] = {3, 1};
    R3DeviceStateCache* cache = R3DeviceStateCache::Get();
    cache->UnbindShaders();
    cache->BindProgram(&program);
    cache->SetTexture(20, &texture, clampBorder);
    cache->SetTexture(21, &texture, clampBorder);
    cache->SetTexture(22, &texture, clampBorder);
    for (int32_t slot = 0; slot < GFXPlatformDeviceState_D3D::kSamplerSlots; ++slot)
        EXPECT_EQ(cache->mSamplers[slot].mpTexture, slot == 19 ? &texture : nullptr) << slot;
    cache->UnbindShaders();
}

TEST_F(RenderPathPartsTest, AShaderFromAStreamIsTheShaderOfItsBlob)
{
    // The vertex blob lies in the package's content; a stream of its bytes makes the shader,
    // one byte short of them makes none.
    R3EffectCacheShader* record = mpProgram->mpPasses[0].mpVertexShader;
    ASSERT_NE(record, nullptr);
    Ptr<DataStream> whole = mpProgram->mpStream->GetSubStream(record->mOffset, record->mSize);
    R3ShaderObject* shader = GFXPlatformCreateShader(3, 0, whole);
    ASSERT_NE(shader, nullptr);
    EXPECT_NE(shader->mpVertexShader, nullptr);
    ASSERT_TRUE(record->mMask.Test(0));
    EXPECT_EQ(shader->mSlots[0].mCount, 27u); // the camera block's 108 floats
    GFXPlatformDestroyShader(shader);
    EXPECT_EQ(GFXPlatformCreateShader(3, 0, mpProgram->mpStream->GetSubStream(record->mOffset, record->mSize - 1)),
              nullptr);
    EXPECT_EQ(GFXPlatformCreateShader(3, 0, Ptr<DataStream>()), nullptr);
}

TEST_F(RenderPathPartsTest, ParameterCopiesReachTheOwnerWhenTheFrameIsApplied)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 7);
    R3EffectParameterBuffer owner;
    ASSERT_TRUE(owner.Allocate(64, 0));
    R3EffectParameterMask mask;
    mask.Set(5);
    mask.Set(11);
    mask.Set(14);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->SetBufferOwner(5, &owner, 8));
    float direct[12] = {};
    group->SetBufferData(11, direct, 12);
    R3Texture texture;
    group->SetTexture(14, &texture);

    EXPECT_EQ(group->GetParameter(updates, 11, 48), direct);
    EXPECT_EQ(group->GetParameter(updates, 14, 4), nullptr);
    EXPECT_EQ(group->GetParameter(updates, 3, 4), nullptr); // no entry
    auto* staged = static_cast<float*>(group->GetParameter(updates, 5, 16));
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(staged) % 16, 0u);
    staged[0] = 1.5f;
    staged[3] = -2.0f;
    // The owner keeps its bytes until the frame is applied.
    EXPECT_FLOAT_EQ(owner.mpData[8], 0.0f);
    EXPECT_EQ(updates.GetParameterBytes(5), 16);
    int32_t needed[2] = {0, 0};
    ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
    EXPECT_FLOAT_EQ(owner.mpData[8], 1.5f);
    EXPECT_FLOAT_EQ(owner.mpData[11], -2.0f);
    // A copy past the owner's data is refused at the copy, not written.
    EXPECT_EQ(updates.ReserveParameterCopy(&owner, -4, 16, 5), nullptr);
    ASSERT_NE(updates.ReserveParameterCopy(&owner, 64 * 4 - 8, 16, 5), nullptr);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
    updates.Finish();

    // Owners and textures are stamped, the data pointer names no resource.
    group->TouchResources(40);
    EXPECT_EQ(owner.GetLastUsedFrame(), 40u);
    EXPECT_EQ(texture.GetLastUsedFrame(), 40u);
    group->TouchResources(30); // never lowered
    EXPECT_EQ(owner.GetLastUsedFrame(), 40u);
}

TEST_F(RenderPathPartsTest, GradientsAreMadeByTheFrameAndEffectJobsHoldItBack)
{
    JobScheduler::Initialize();
    mbJobs = true;
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 3);
    R3Texture toon;
    updates.RecordGradient(&toon, Color(0.0f, 0.0f, 0.0f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), 2);
    EXPECT_EQ(toon.mWidth, 0u); // nothing happens while the frame is built
    // Recorded before the job, but the gradients come after the effect jobs.

    JobTrigger<void*>::MyJob* trigger = JobTrigger<void*>::CreateJob();
    const JobHandle handle = JobHandle::Adopt(trigger);
    updates.AddEffectJob(handle);
    updates.AddEffectJob(handle); // asked by every draw, waited for once
    updates.AddEffectJob(JobHandle());
    EXPECT_EQ(updates.GetUploadCount(), 2);
    int32_t needed[2] = {0, 0};
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_NotReady);
    EXPECT_EQ(toon.mWidth, 0u) << "a pending effect job holds back the steps after it";
    trigger->SetResult(eJobResult_Success);
    JobScheduler::Get()->FinishJob(trigger);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
    EXPECT_EQ(toon.mWidth, 64u);
    updates.Finish();
    EXPECT_EQ(JobScheduler::GetResult(handle), eJobResult_Success);
}

TEST_F(RenderPathPartsTest, APostponedFrameTriedAgainRunsWhatIsLeftInItsOrder)
{
    // Tries of a postponing frame while its build jobs end one by one, with uploads added and
    // removed between tries: each try goes on where the list's work stands, and the steps after
    // the jobs run once, when every job is done.
    JobScheduler::Initialize();
    mbJobs = true;
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 3);
    R3Texture kept;
    R3Texture dropped;
    updates.RecordGradient(&kept, Color(0.0f, 0.0f, 0.0f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), 2);
    updates.RecordGradient(&dropped, Color(0.0f, 0.0f, 0.0f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), 2);
    JobTrigger<void*>::MyJob* jobs[3] = {JobTrigger<void*>::CreateJob(), JobTrigger<void*>::CreateJob(),
                                         JobTrigger<void*>::CreateJob()};
    const JobHandle handles[3] = {JobHandle::Adopt(jobs[0]), JobHandle::Adopt(jobs[1]), JobHandle::Adopt(jobs[2])};
    updates.AddEffectJob(handles[0]);
    updates.AddEffectJob(handles[1]);
    auto finish = [](JobTrigger<void*>::MyJob* job) {
        job->SetResult(eJobResult_Success);
        JobScheduler::Get()->FinishJob(job);
    };
    int32_t needed[2] = {0, 0};
    const auto postponed = RenderFrameUpdateList::eApply_NotReady;
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), postponed);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), postponed);
    finish(jobs[0]);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), postponed) << "the second job is building";
    updates.AddEffectJob(handles[2]);
    finish(jobs[1]);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), postponed) << "a job added since";
    updates.RemoveResource(&dropped);
    EXPECT_EQ(kept.mWidth, 0u);
    finish(jobs[2]);
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
    EXPECT_EQ(kept.mWidth, 64u);
    EXPECT_EQ(dropped.mWidth, 0u) << "removed between tries";
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
    updates.Finish();
}

TEST_F(RenderPathPartsTest, TextureUsesFinishAfterTheFrameAndATextureThatDoesNotStreamIsNotRecorded)
{
    LinearHeap heap;
    R3Texture texture;
    texture.CreateSolidColor(Color(1.0f, 1.0f, 1.0f, 1.0f));
    {
        RenderFrameUpdateList updates(&heap, 5);
        const int32_t before = R3Texture::GetStreamFrame();
        updates.FinishTextureUses(5); // a list never applied counts no stream frame
        EXPECT_EQ(R3Texture::GetStreamFrame(), before);
        int32_t needed[2] = {0, 0};
        EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        EXPECT_EQ(R3Texture::GetStreamFrame(), before);
        updates.FinishTextureUses(5);
        EXPECT_EQ(R3Texture::GetStreamFrame(), before + 1);
        updates.Finish();
    }
    {
        RenderFrameUpdateList updates(&heap, 6);
        updates.RecordTextureUse(&texture, 7, 0.0f);
        EXPECT_EQ(updates.GetUploadCount(), 0) << "a solid texture has nothing to stream";
        int32_t needed[2] = {0, 0};
        EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
        updates.Finish();
    }
}

TEST_F(RenderPathPartsTest, DynamicHelpersMakeLockAndStageBuffers)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 12);
    DynamicDrawData* list = nullptr;
    DynamicDrawHandle handle;
    void* vertices = DynamicDrawData::AcquireIndexed(list, handle, &updates, 6, 30, 30, 12);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(handle.mpIndices, nullptr);
    ASSERT_NE(handle.mpRecord, nullptr);
    EXPECT_EQ(handle.mpRecord->mIndexKind, 2);
    EXPECT_EQ(handle.mpRecord->mIndexCapacity, 48);
    ASSERT_NE(handle.mpRecord->mpIndexBuffer, nullptr);
    EXPECT_EQ(handle.mpVertexArray->mpIndexBuffer, handle.mpRecord->mpIndexBuffer);
    R3VertexArray* array = handle.mpVertexArray;
    EXPECT_EQ(DynamicDrawData::TakeVertexArray(handle), array);
    EXPECT_EQ(handle.mpRecord, nullptr);
    // The plain form with the quad indices never gets an index buffer of its own.
    DynamicDrawHandle plain;
    DynamicDrawData::AcquireVertices(list, plain, &updates, 6, 30, 1, 12);
    EXPECT_EQ(plain.mpRecord->mIndexKind, 1);
    EXPECT_EQ(plain.mpRecord->mpIndexBuffer, nullptr);
    ReleaseDynamicDrawList(list);

    R3VertexBuffer buffer;
    auto* data = static_cast<float*>(CreateAndLockVertexBuffer(buffer, 11, 5));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(buffer.mVertSize, 24);
    EXPECT_EQ(buffer.mNumVerts, 5);
    data[0] = 3.0f;
    UnlockVertexBuffer(buffer);
    EXPECT_EQ(CreateAndLockVertexBuffer(buffer, 12, 5), nullptr); // no such format
    R3IndexBuffer indices;
    auto* index = static_cast<uint16_t*>(CreateAndLockIndexBuffer(indices, 6));
    ASSERT_NE(index, nullptr);
    index[5] = 9;
    UnlockIndexBuffer(indices);
    EXPECT_EQ(indices.mFormat, 101);
    EXPECT_EQ(indices.mNumIndicies, 6);
    EXPECT_EQ(CreateAndLockIndexBuffer(indices, 0), nullptr);

    R3VertexBuffer staged;
    const int64_t before = updates.GetStagedBytes();
    EXPECT_NE(RecordDynamicVertexData(&staged, &updates, 9, 10, nullptr), nullptr);
    EXPECT_EQ(updates.GetStagedBytes() - before, 200);
    EXPECT_EQ(RecordDynamicVertexData(&staged, &updates, 40, 10, nullptr), nullptr);
    updates.Finish();
}

TEST(ShaderPackageReader, HeaderProgramHeadAndTableReadFourBytesAtATime)
{
    std::vector<uint8_t> bytes;
    PutWords(bytes, {0x844FF3C8u, 12u, 2u, 1u, 0u});
    uint32_t counts[3] = {9, 9, 9};
    {
        DataStreamCursor cursor(RenderPathPartsStreamOf(bytes), uint64_t(0), 0);
        EXPECT_FALSE(ReadShaderPackageHeader(counts, cursor, true)); // another version
    }
    {
        DataStreamCursor cursor(RenderPathPartsStreamOf(bytes), uint64_t(0), 0);
        ASSERT_TRUE(ReadShaderPackageHeader(counts, cursor, false));
        EXPECT_EQ(counts[0], 2u);
        EXPECT_EQ(counts[1], 1u);
        EXPECT_EQ(counts[2], 0u);
    }
    std::vector<uint8_t> wrong;
    PutWords(wrong, {0x844FF3C9u, 13u, 2u, 1u, 0u});
    {
        DataStreamCursor cursor(RenderPathPartsStreamOf(wrong), uint64_t(0), 0);
        EXPECT_FALSE(ReadShaderPackageHeader(counts, cursor, false));
    }

    // A program head cut inside its second feature word keeps the rest at zero.
    std::vector<uint8_t> head;
    PutWords(head, {35u, 0x10u});
    head.push_back(0xFF);
    head.push_back(0xFF);
    ShaderPackageProgramHead program;
    {
        DataStreamCursor cursor(RenderPathPartsStreamOf(head), uint64_t(0), 0);
        ReadShaderPackageProgram(program, cursor);
    }
    EXPECT_EQ(program.mEffectType, 35u);
    EXPECT_EQ(program.mFeatures.mWords[0], 0x10u);
    EXPECT_EQ(program.mFeatures.mWords[1], 0u);
    EXPECT_EQ(program.mVariantCount, 0u);
    program.mVariantCount = 2;
    program.mBindingCount = 3;
    EXPECT_EQ(program.GetBodySize(), 100u);

    // Table records: mask bits above the parameter ids are dropped.
    std::vector<uint8_t> table;
    PutWords(table, {1u, 0x3u, 0u, 0xFFFFFFFFu, 40u, 12u});
    ShaderPackageTable records(1);
    {
        DataStreamCursor cursor(RenderPathPartsStreamOf(table), uint64_t(0), 0);
        records.Read(cursor);
    }
    EXPECT_EQ(records[0].mKind, 1u);
    EXPECT_TRUE(records[0].mMask.Test(1));
    EXPECT_FALSE(records[0].mMask.Test(70));
    EXPECT_EQ(records[0].mMask.mWords[2], 0xFu);
    EXPECT_EQ(records[0].mOffset, 40u);
    EXPECT_EQ(records[0].mSize, 12u);
    EXPECT_EQ(records[0].mpShader, nullptr);
}

TEST(RenderResourceFigures, TotalBytesAndUnusedReleaseFollowTheResources)
{
    ThreadContext::InitializeMainThread();
    R3RenderResourceManager::Create();
    const int32_t base = R3RenderResource::GetTotalBytes();
    {
        R3EffectParameterBuffer buffer;
        buffer.SetByteSize(4096);
        EXPECT_EQ(R3RenderResource::GetTotalBytes(), base + 4096);
    }
    EXPECT_EQ(R3RenderResource::GetTotalBytes(), base);

    // Free dynamic records go with the object cache's full flush.
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    DynamicDrawData* list = nullptr;
    DynamicDrawHandle handle;
    DynamicDrawData::AcquireVertices(list, handle, &updates, 0, 10, 0, 1);
    updates.Finish();
    ReleaseDynamicDrawList(list);
    ASSERT_EQ(DynamicDrawDataCache::GetFreeCount(), 1);
    ObjectCacheEnvironment environment = ObjectCache::GetEnvironment();
    const ObjectCacheEnvironment saved = environment;
    environment.ReleaseUnusedRenderResources = &RenderDevice::ReleaseUnusedResources;
    ObjectCache::SetEnvironment(environment);
    HandleObjectInfoTable::Create();
    {
        ObjectCache cache;
        cache.FlushUnused();
        EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 0);
    }
    HandleObjectInfoTable::Destroy();
    ObjectCache::SetEnvironment(saved);
    DynamicDrawDataCache::Shutdown();
}

TEST(RenderDeviceLife, CreateDirect3DAnswersTheExInterfaceOnlyWhenOffered)
{
    ThreadContext::InitializeMainThread();
    ResetRecordingSettings();
    SetPreferredBackend(Backend::eRecording);
    RenderDevice::ResetForTests();
    IDirect3D9Ex* ex = RenderDevice::CreateDirect3D();
    ASSERT_NE(ex, nullptr);
    ex->Release();
    GetRecordingSettings().mOfferEx = false;
    EXPECT_EQ(RenderDevice::CreateDirect3D(), nullptr);
    // The device then comes from the plain interface.
    R3RenderResourceManager::Create();
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_TRUE(RenderDevice::IsPlainDirect3D9());
    RenderDevice::ResetForTests();
    ResetRecordingSettings();
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_FALSE(RenderDevice::IsPlainDirect3D9());
    RenderDevice::ResetForTests();
}

TEST(FrameHeapCameras, NewCameraIsAlignedAndGoesWithTheHeap)
{
    ThreadContext::InitializeMainThread();
    LinearHeap heap(4096);
    heap.Allocate(3, 1); // an odd offset first
    Camera* camera = heap.NewCamera(16);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(camera) % 16, 0u);
    Camera* narrow = heap.NewCamera(4); // never below 16
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(narrow) % 16, 0u);
    camera->mHFOV = 33.0f;
    WeakPtr<Camera> first(camera);
    WeakPtr<Camera> second(narrow);
    EXPECT_EQ(first.Get(), camera);
    // Resetting the heap runs the cameras' destructors.
    heap.Reset();
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(second.Get(), nullptr);
}

// A frame with one bare scene, released at the end.
class FrameCameraEntries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        scene = frame.AddBareScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override { frame.Release(); }

    LinearHeap heap;
    RenderFrameUpdateList updates{&heap, 1};
    RenderFrame frame{&heap, 1, &updates};
    RenderScene* scene = nullptr;
};

// A scene's camera entries are found again by camera, size and viewport among many (a frame of
// many shadow views has a camera each): the same request answers the same entry, and a request
// that differs in any one of them gets an entry of its own.
TEST_F(FrameCameraEntries, EachCameraSizeAndViewportHasOneEntry)
{
    constexpr int32_t kCameras = 150;
    std::vector<Camera*> cameras;
    for (int32_t i = 0; i < kCameras; ++i)
        cameras.push_back(heap.NewCamera());
    const RenderViewport port(256, 256, 0, 0, 0.0f, 1.0f), other(256, 256, 8, 0, 0.0f, 1.0f);
    std::vector<const RenderSceneCameraEntry*> first;
    for (Camera* camera : cameras)
        first.push_back(scene->FindCameraEntry(camera, 256, 256, port));
    for (int32_t i = kCameras - 1; i >= 0; --i)
    {
        ASSERT_NE(first[size_t(i)], nullptr);
        EXPECT_EQ(scene->FindCameraEntry(cameras[size_t(i)], 256, 256, port), first[size_t(i)]) << "camera " << i;
    }
    std::vector<const RenderSceneCameraEntry*> all(first);
    for (int32_t i = 0; i < kCameras; i += 7)
    {
        all.push_back(scene->FindCameraEntry(cameras[size_t(i)], 256, 128, port));
        all.push_back(scene->FindCameraEntry(cameras[size_t(i)], 256, 256, other));
        all.push_back(scene->FindCameraEntry(cameras[size_t(i)], 256, 256, port, true));
    }
    all.push_back(scene->FindCameraEntry(nullptr, 256, 256, port));
    int32_t entries = 0;
    for (const RenderSceneCameraEntry* e = scene->mpCameraEntries; e; e = e->mpNext)
        ++entries;
    // The default-camera request matches the plain entry (the flag is not part of the key).
    EXPECT_EQ(entries, kCameras + 2 * ((kCameras + 6) / 7) + 1);
    for (int32_t i = 0; i < kCameras; i += 7)
        EXPECT_EQ(scene->FindCameraEntry(cameras[size_t(i)], 256, 128, port), all[size_t(kCameras + 3 * (i / 7))]);
    std::vector<const RenderSceneCameraEntry*> distinct(first);
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "every camera has an entry of its own";
}

// When the frame is finished, only the camera entries that passes of switched-on views use get
// their blocks filled from their cameras: a switched-off view (a shadow map with nothing to draw)
// is never run, and its entry holds the registry's camera block.
TEST_F(FrameCameraEntries, OnlyEntriesOfSwitchedOnViewsAreFilled)
{
    Camera* cameras[3] = {heap.NewCamera(), heap.NewCamera(), heap.NewCamera()};
    RenderTargetUsage usage;
    RenderPass* passes[3] = {};
    for (int32_t i = 0; i < 3; ++i)
    {
        RenderViewDesc desc;
        desc.mpCamera = cameras[i];
        RenderView* view = frame.AddView(scene, desc);
        ASSERT_NE(view, nullptr);
        passes[i] = view->AddPass(RenderPassDesc(), usage);
        ASSERT_NE(passes[i], nullptr);
        ASSERT_NE(passes[i]->mpCameraEntry, nullptr);
        ASSERT_NE(passes[i]->mpCameraEntry->mpCameraGroup, nullptr);
    }
    // The third camera is also used by a pass of the switched-off view: still read.
    RenderViewDesc shared;
    shared.mpCamera = cameras[2];
    RenderView* sharing = frame.AddView(scene, shared);
    ASSERT_NE(sharing, nullptr);
    ASSERT_NE(sharing->AddPass(RenderPassDesc(), usage), nullptr);
    passes[1]->mpView->mDesc.mEnabled = 0;
    sharing->mDesc.mEnabled = 0;
    constexpr float kUnwritten = -12345.0f;
    for (RenderPass* pass : passes)
        pass->mpCameraEntry->mpCameraGroup->GetData(0)[0] = kUnwritten;
    frame.FinishBuild(usage);
    const float* defaults = R3EffectParameters::GetDesc(0).defaults;
    for (int32_t i = 0; i < 3; ++i)
    {
        const RenderSceneCameraEntry& entry = *passes[i]->mpCameraEntry;
        const float* block = entry.mpCameraGroup->GetData(0);
        EXPECT_EQ(entry.mbRead, i != 1) << "camera " << i;
        EXPECT_NE(block[0], kUnwritten) << "camera " << i;
        EXPECT_EQ(std::memcmp(block, defaults, 108 * sizeof(float)) == 0, i == 1) << "camera " << i;
    }
}

TEST(RenderSwitch, RenderingIsOnUntilSwitchedOff)
{
    EXPECT_TRUE(RenderDevice::IsRenderingEnabled());
    RenderDevice::SetRenderingEnabled(false);
    EXPECT_FALSE(RenderDevice::IsRenderingEnabled());
    RenderDevice::SetRenderingEnabled(true);
    EXPECT_TRUE(RenderDevice::IsRenderingEnabled());
}
