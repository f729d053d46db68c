/*
 * Exercises the renderer's draw path, from sort keys and vertex layouts up to whole frames,
 * against a device that records calls, so results are read from call counts, the draw log and the
 * recorded device state. Tests that need a device and a shader program use the fixture, which
 * builds both, opens a scene and hands out triangles and ready draw calls; the others work on
 * plain objects. Work for the device is first recorded in an update list and reaches it only when
 * the list is processed. Tests that execute a whole frame must close the fixture's scene first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/frame/R3DrawCall.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "streams/DataStreamMemory.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// The recording device with the effect cache holding one SceneSimple program (vertex colour)
// whose stages read the camera, object and simple buffers.
class DrawPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main thread's context is set up before the recording device and the effect cache are
        // started. The order of the steps in this method is the order in which each one needs the
        // one before it.
        ThreadContext::InitializeMainThread();
        // A fatal assertion inside a called function returns only from that function. The wrapper
        // makes such a failure end SetUp as well, instead of letting it go on without a device.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingEffects());
        R3ShaderPackageWriter writer;
        const std::vector<std::string> defines = {"VERTEX_COLOR", "R3_TECH_HIGH"};
        // Stage 0 is the vertex stage and stage 1 the pixel stage, the same numbers AddShader and
        // MakeBlob are given below. The vertex code builds the world position with three dot
        // products against consecutive constant rows and sets w to 1. Both stages are composed
        // with the same defines.
        const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(
            0,
            "void main() { vec4 p = vec4(aPosition.xyz, 1.0); gl_Position = sViewProjectionMatrix * "
            "vec4(dot(p, VC[sWorldMatrix_BASE]), dot(p, VC[sWorldMatrix_BASE + 1]), dot(p, VC[sWorldMatrix_BASE + 2]), "
            "1.0); }\n",
            defines);
        const R3ShaderBlobInfo pixel =
            R3ShaderPackageWriter::ComposeStage(1, "out vec4 o;\nvoid main() { o = sSimpleColor; }\n", defines);
        R3ShaderPackageWriter::Pass pass;
        // The mask composed with each stage goes into the package along with its blob, so the
        // program knows which parameter buffers the stage reads. Tests that check constants, such
        // as the one reading the pixel stage's first register, rest on this.
        pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
        pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
        // This one feature set is used twice: as a whole to file the program under effect 3, and
        // split into static and dynamic parts to look it up again. Effect number and features must
        // agree in both places or the lookup finds no program.
        R3EffectFeatureSet features;
        features.Set(21);
        writer.AddProgram(3, features, 0, {pass});
        // The package bytes are held by a shared pointer because the stream made from them can
        // outlive this scope.
        auto bytes = std::make_shared<std::vector<uint8_t>>(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true));
        void* data = bytes->data();
        // The last argument shares ownership of the whole vector while pointing at its data, so
        // the bytes live exactly as long as somebody still holds the stream's pointer. A plain
        // pointer to the data would dangle once SetUp returns.
        ASSERT_TRUE(R3EffectCache::Get()->LoadShaderPackage(
            CreateBufferStream(ResourceAddress(Symbol("p"), eResourceScheme_Memory), data, bytes->size(),
                               std::shared_ptr<void>(bytes, data))));
        mpProgram = R3EffectCache::Get()->GetProgramForEffect(nullptr, 1, 3, R3EffectTables::ToStaticFeatures(features),
                                                              R3EffectTables::ToDynamicFeatures(features), 0);
        ASSERT_NE(mpProgram, nullptr);
        // Remembers whether a scene was really opened. If an assertion above ends SetUp early the
        // flag stays false, and TearDown, which runs even then, does not close a scene that never
        // began.
        mbInScene = Device()->BeginScene() == D3D_OK;
    }
    void TearDown() override
    {
        // Tests that end the scene themselves clear this flag, so EndScene is not called a second
        // time here.
        if (mbInScene)
            Device()->EndScene();
        // Arrays hold plain pointers to their buffers, so they go first and none is left pointing
        // at a deleted buffer.
        for (R3VertexArray* array : mArrays)
            delete array;
        for (R3VertexBuffer* buffer : mBuffers)
            delete buffer;
        // The caches and shared blocks are shut down while the device still exists; the device is
        // reset last, after everything that may hold its resources.
        DynamicDrawDataCache::Shutdown();
        R3SharedParameterBlocks::Destroy();
        R3EffectCache::Shutdown();
        RenderDevice::ResetForTests();
    }
    RecordingDevice* Device() { return AsRecordingDevice(RenderDevice::GetD3DDevice()); }

    // A device-ready vertex array of one triangle: positions and colours.
    R3VertexArray* Triangle()
    {
        // The caller gets a pointer but not ownership: both objects are entered in the fixture's
        // lists and deleted in TearDown, so a test must not delete them.
        auto* buffer = new R3VertexBuffer();
        // SetAttribute returns the byte size of the attribute, so the stride adds up as 12 for
        // three floats plus 4 for four bytes, 16 in all. The offset 12 given for the colour has to
        // match the size of the position before it.
        int32_t stride = buffer->SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        stride += buffer->SetAttribute(eVertexAttribute_Color0, 12, 4, eVTypeU8N);
        const float corners[3][3] = {{0.5f, 0.2f, 0.5f}, {0.2f, 0.8f, 0.5f}, {0.8f, 0.8f, 0.5f}};
        const uint8_t colours[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        std::vector<uint8_t> vertices(static_cast<size_t>(3 * stride));
        for (int32_t i = 0; i < 3; ++i)
        {
            // With a stride of 16, vertex 1 has its position at byte 16 and its colour at byte 28;
            // the three vertices fill 48 bytes.
            std::memcpy(&vertices[static_cast<size_t>(i * stride)], corners[i], 12);
            std::memcpy(&vertices[static_cast<size_t>(i * stride + 12)], colours[i], 4);
        }
        // An EXPECT is used because ASSERT macros return without a value and so cannot stand in a
        // function that returns a pointer.
        EXPECT_TRUE(buffer->Create(3, stride, R3VertexBuffer::eUsage_Static, vertices.data()));
        auto* array = new R3VertexArray();
        array->SetVertexBuffer(buffer);
        mBuffers.push_back(buffer);
        mArrays.push_back(array);
        return array;
    }

    // Makes a draw of one triangle with the default render state and the fixture's program. It
    // carries no parameter groups and no link to a next draw; tests that need a list or constants
    // set mParameters and mpNext on the returned value.
    DrawCall Draw(R3VertexArray* array, uint64_t key = 0)
    {
        DrawCall draw;
        draw.mRenderState = R3RenderStateBlock::GetDefault();
        draw.mpVertexArray = array;
        draw.mpProgram = mpProgram;
        draw.mPrimitiveType = D3DPT_TRIANGLELIST;
        draw.mPrimitiveCount = 1;
        draw.mSortKey = key;
        return draw;
    }

    // Belongs to the effect cache, which is why TearDown does not delete it. It is looked up once
    // in SetUp and put into each draw call made by Draw.
    R3EffectCacheProgram* mpProgram = nullptr;
    // Owning lists of what Triangle has made, emptied of their objects in TearDown.
    std::vector<R3VertexBuffer*> mBuffers;
    std::vector<R3VertexArray*> mArrays;
    bool mbInScene = false;
};
} // namespace

TEST(DrawSortKeys, DepthAndPriorityAreClamped)
{
    // Distances from 200 on give the same largest 12-bit value, 4095, so everything beyond that
    // range ties on depth. The reversed form starts at 4095 for distance 0.
    EXPECT_EQ(DrawSortKey::Depth12(250.0f), DrawSortKey::Depth12(200.0f));
    EXPECT_EQ(DrawSortKey::Depth12(200.0f), 4095u);
    EXPECT_EQ(DrawSortKey::ReverseDepth12(0.0f), 4095u);
    // A distance that is not a number sorts as the nearest.
    EXPECT_EQ(DrawSortKey::Depth12(std::nanf("")), 0u);
    EXPECT_EQ(DrawSortKey::ReverseDepth12(std::nanf("")), 4095u);
    // The priority is a signed 16-bit field. 40000 has to stop at 32767: cut to 16 bits it would
    // turn into -25536 and the draw would sort at the wrong end. The line below checks the same at
    // the lower bound.
    EXPECT_EQ(DrawSortKey::GetPriority(DrawSortKey::Sorted(0, 40000, 10.0f, 0)), 32767);
    EXPECT_EQ(DrawSortKey::GetPriority(DrawSortKey::Sorted(0, -40000, 10.0f, 0)), -32768);
    // Keys are compared as plain integers, so the priority is packed into them in some form;
    // GetPriority has to give a negative value back with its sign.
    EXPECT_EQ(DrawSortKey::GetPriority(DrawSortKey::Opaque(1, -5, nullptr, nullptr)), -5);
    // Nearer alpha draws sort first; farther sorted draws first.
    EXPECT_LT(DrawSortKey::Alpha(false, true, 0, 1.0f, nullptr), DrawSortKey::Alpha(false, true, 0, 50.0f, nullptr));
    EXPECT_LT(DrawSortKey::Sorted(2, 0, 50.0f, 0), DrawSortKey::Sorted(2, 0, 1.0f, 0));
    // The third argument lands in ten bits starting at bit 24. 2000 is held at 1023; merely
    // masking it would leave 976 and place the draw among unrelated ones.
    EXPECT_EQ((DrawSortKey::Fixed(0, 0, 2000) >> 24) & 0x3FF, 1023u);
}

TEST(VertexBuffers, AttributeSizesAndLayoutAdaptation)
{
    R3VertexBuffer buffer;
    // The return value is the attribute's size in bytes, component count times component size: 3 x
    // 4, 4 x 1, 4 x 2. The packed 11-11-10 format is the exception, taking 4 bytes for all three
    // components, and a missing type takes none.
    EXPECT_EQ(buffer.SetAttribute(0, 0, 3, eVTypeFloat), 12);
    EXPECT_EQ(buffer.SetAttribute(5, 12, 4, eVTypeU8N), 4);
    EXPECT_EQ(buffer.SetAttribute(2, 16, 4, eVTypeS16N), 8);
    EXPECT_EQ(buffer.SetAttribute(7, 24, 3, eVTypeS11_11_10N), 4);
    EXPECT_EQ(buffer.SetAttribute(9, 0, 4, eVTypeNone), 0);

    // A signed byte normal on a device that reads 16-bit normalised values: later components
    // move by 4 bytes and the stride grows by 4, the values are carried over.
    R3VertexBuffer adapted;
    adapted.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    adapted.SetAttribute(eVertexAttribute_Normal, 12, 4, eVTypeS8N);
    adapted.SetAttribute(eVertexAttribute_TexCoord0, 16, 2, eVTypeFloat);
    // Count and size are set by hand since this buffer is never created on a device; the CPU copy
    // allocated next needs both, here 2 x 24 bytes.
    adapted.mNumVerts = 2;
    adapted.mVertSize = 24;
    ASSERT_TRUE(adapted.AllocateCPUData());
    ASSERT_TRUE(adapted.Lock(false));
    auto* bytes = static_cast<uint8_t*>(adapted.GetLockedData());
    const int8_t normal[4] = {127, -127, 0, 64};
    const float uv[2] = {0.25f, 0.75f};
    // The values go into vertex 1, not vertex 0. Vertex 0 starts at byte 0 under either stride, so
    // only a later vertex shows whether the data was moved to the new stride.
    std::memcpy(bytes + 24 + 12, normal, 4);
    std::memcpy(bytes + 24 + 16, uv, 8);
    adapted.Unlock();
    // The callback gets a component's format and answers with the one the device can read, or the
    // same format to leave it alone. The normal grows from 4 to 8 bytes, which pushes the texture
    // coordinate from 16 to 20 and the vertex size from 24 to 28.
    ASSERT_TRUE(adapted.AdaptLayout([](int32_t format) { return format == eVTypeS8N ? int32_t(eVTypeS16N) : format; }));
    EXPECT_EQ(adapted.mVertexComponents[eVertexAttribute_Normal].mType, eVTypeS16N);
    EXPECT_EQ(adapted.mVertexComponents[eVertexAttribute_TexCoord0].mOffset, 20u);
    EXPECT_EQ(adapted.mVertSize, 28);
    // The data is locked and its address fetched again, as the pointer taken before belongs to the
    // old layout.
    ASSERT_TRUE(adapted.Lock(true));
    bytes = static_cast<uint8_t*>(adapted.GetLockedData());
    int16_t converted[4];
    float movedUV[2];
    std::memcpy(converted, bytes + 28 + 12, 8);
    std::memcpy(movedUV, bytes + 28 + 20, 8);
    adapted.Unlock();
    // Values are converted through their meaning, not by shifting bits: 127 stands for 1.0 and
    // becomes 32767, and -127 becomes -32767 rather than -32768.
    EXPECT_EQ(converted[0], 32767);
    EXPECT_EQ(converted[1], -32767);
    EXPECT_EQ(converted[2], 0);
    EXPECT_FLOAT_EQ(movedUV[1], 0.75f);

    // Without a 16-bit form the component becomes four floats: later ones move by 12.
    R3VertexBuffer floats;
    floats.SetAttribute(eVertexAttribute_Normal, 0, 4, eVTypeS8N);
    floats.SetAttribute(eVertexAttribute_TexCoord0, 4, 2, eVTypeFloat);
    floats.mVertSize = 12;
    // Four signed bytes turn into four floats, 4 bytes into 16, so the coordinate moves from 4 to
    // 16 and the vertex from 12 to 24. No CPU copy was allocated here: the layout can be adapted
    // without vertex data.
    ASSERT_TRUE(floats.AdaptLayout([](int32_t format) { return format == eVTypeS8N ? int32_t(eVTypeFloat) : format; }));
    EXPECT_EQ(floats.mVertexComponents[eVertexAttribute_TexCoord0].mOffset, 16u);
    EXPECT_EQ(floats.mVertSize, 24);

    uint8_t encoded = 0;
    // 1.0 must come out as 127, the largest signed byte. A scale of 128 without a limit would give
    // 128, which wraps to -128 and turns the direction round.
    R3VertexBuffer::EncodeComponentValue(&encoded, 1.0f, eVTypeS8N, 1, 1.0f);
    EXPECT_EQ(static_cast<int8_t>(encoded), 127);
    const uint8_t minus127 = static_cast<uint8_t>(-127);
    // The last argument selects the scale of a signed byte: with 0 the value is divided by 127,
    // giving exactly -1, with 1 by 128, giving -127 / 128 = -0.9921875.
    EXPECT_FLOAT_EQ(R3VertexBuffer::DecodeComponentValue(&minus127, eVTypeS8N, 0), -1.0f);
    EXPECT_FLOAT_EQ(R3VertexBuffer::DecodeComponentValue(&minus127, eVTypeS8N, 1), -0.9921875f);
}

TEST(SharedParameterBlocks, HashSlotsAndCollisions)
{
    R3EffectParameters::Initialize();
    // Pins the exact hash value. The colliding records of the next test were chosen for this very
    // function, so a change to it shows up here first, as a plain mismatch.
    EXPECT_EQ(R3SharedParameterBlocks::Hash("abc", 3), 2230358368u);
    R3SharedParameterBlocks::Create();
    R3SharedParameterBlocks* blocks = R3SharedParameterBlocks::Get();
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    R3EffectParameterMask mask;
    // The group must contain the buffer that the acquire call fills: number 5 for material blocks
    // here, number 8 for outline blocks in the next test.
    mask.Set(5);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    ASSERT_NE(group, nullptr);

    // 257 is one more than a block holds. Records 0 to 255 fill the first block and the last one
    // forces a second. Each record differs from the others in one value, so none can share a slot.
    std::vector<R3SharedParameterHandle> handles(257);
    for (int32_t i = 0; i < 257; ++i)
    {
        R3MaterialRecord material;
        material.mValues[4] = static_cast<float>(i);
        ASSERT_TRUE(blocks->AcquireMaterialBlock(handles[static_cast<size_t>(i)], *group, updates, material));
    }
    EXPECT_EQ(handles[255].mBlock, 0);
    EXPECT_EQ(handles[256].mBlock, 1);
    EXPECT_EQ(blocks->GetBlockCount(0), 2);

    // The same content again shares the slot; re-acquiring through the same handle keeps one user.
    R3MaterialRecord first;
    // A default record equals the loop's record 0, which only had 0 written into value 4. It
    // therefore finds the slot of handles[0] and becomes its second user.
    R3SharedParameterHandle again;
    blocks->AcquireMaterialBlock(again, *group, updates, first);
    EXPECT_EQ(again.mBlock, handles[0].mBlock);
    EXPECT_EQ(again.mSlot, handles[0].mSlot);
    EXPECT_EQ(blocks->GetUsers(0, again), 2);
    // A handle that already refers to the content must not be counted again, or one release would
    // leave the slot in use for good.
    blocks->AcquireMaterialBlock(again, *group, updates, first);
    EXPECT_EQ(blocks->GetUsers(0, again), 2);
    // Releasing sets the handle's block to -1, which marks it as holding nothing, and takes one
    // user off the slot. The other handle keeps the slot alive.
    blocks->ReleaseMaterialBlock(again);
    EXPECT_EQ(again.mBlock, -1);
    EXPECT_EQ(blocks->GetUsers(0, handles[0]), 1);
    R3SharedParameterBlocks::Destroy();
}

// Two different records whose hashes meet still get slots of their own.
TEST(SharedParameterBlocks, EqualHashesOfDifferentContentDoNotShare)
{
    R3EffectParameters::Initialize();
    // Two outline records that differ in their first and last two bytes but hash alike.
    uint8_t a[44] = {};
    uint8_t b[44] = {};
    const uint16_t heads[2] = {15611, 41141};
    const uint16_t tails[2] = {27362, 5804};
    std::memcpy(a, &heads[0], 2);
    std::memcpy(a + 42, &tails[0], 2);
    std::memcpy(b, &heads[1], 2);
    std::memcpy(b + 42, &tails[1], 2);
    // Asserted rather than assumed: if the hashes no longer met, the rest of the test would pass
    // without ever reaching the collision.
    const bool found = R3SharedParameterBlocks::Hash(a, 44) == R3SharedParameterBlocks::Hash(b, 44);
    ASSERT_TRUE(found);
    ASSERT_NE(std::memcmp(a, b, 44), 0);
    R3SharedParameterBlocks::Create();
    R3SharedParameterBlocks* blocks = R3SharedParameterBlocks::Get();
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    R3EffectParameterMask mask;
    mask.Set(8);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    R3SharedParameterHandle ha, hb;
    // Eleven floats are the same 44 bytes. They are copied bit by bit, because converting the
    // numbers would change the bytes that get hashed and compared.
    float fa[11], fb[11];
    std::memcpy(fa, a, 44);
    std::memcpy(fb, b, 44);
    blocks->AcquireOutlineBlock(ha, *group, updates, fa);
    blocks->AcquireOutlineBlock(hb, *group, updates, fb);
    // An equal hash only suggests a match; the contents have to be compared too. Trusting the hash
    // alone would put both handles on one slot with two users, and one of the outlines would be
    // drawn with the other's values.
    EXPECT_NE(ha.mSlot, hb.mSlot);
    EXPECT_EQ(blocks->GetUsers(2, ha), 1);
    R3SharedParameterBlocks::Destroy();
}

// The material block as the shaders read it: the scaled values, the light-map colour and gamma,
// and the vertex-colour gamma divided out (a material that gives none takes the gamma itself).
TEST(SharedParameterBlocks, MaterialBlockScalesItsValues)
{
    // The expected value is the gamma, 2.2 or 1, divided by the vertex gamma: 2.2 / 2 = 1.1 and 1
    // / 0.5 = 2. A vertex gamma of 0 means none was given, so the gamma is passed on undivided and
    // no division by zero takes place.
    struct Case
    {
        bool mbGamma;
        float mVertexGamma;
        float mExpectVertexGamma;
    } cases[] = {{true, 2.0f, 1.1f}, {false, 0.5f, 2.0f}, {true, 0.0f, 2.2f}, {false, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        R3MaterialRecord material;
        // Each input is its own index plus a half, so an output taken from the wrong element shows
        // at once.
        for (int32_t i = 0; i < 36; ++i)
            material.mValues[i] = float(i) + 0.5f;
        material.mValues[1] = c.mVertexGamma;
        float out[36];
        FillBufferMaterial(out, material, c.mbGamma);
        const float gamma = c.mbGamma ? 2.2f : 1.0f;
        EXPECT_EQ(out[1], c.mExpectVertexGamma) << c.mVertexGamma;
        EXPECT_EQ(out[3], 3.5f * 2.6f);
        EXPECT_EQ(out[12], 12.5f);
        // Element 14 repeats input 12 instead of its own 14.5, and element 15 is replaced by the
        // gamma. Both inputs are lost in the buffer.
        EXPECT_EQ(out[14], 12.5f);
        EXPECT_EQ(out[15], gamma);
        EXPECT_EQ(out[24], 24.5f * 0.33f);
        EXPECT_EQ(out[27], 27.5f * 12.0f);
        EXPECT_EQ(out[30], 30.5f * 2.0f);
        EXPECT_EQ(out[31], 31.5f);
    }
}

TEST_F(DrawPathTest, UnchangedStateMakesNoDeviceCallAndInvalidateResendsIt)
{
    R3DeviceStateCache* cache = R3DeviceStateCache::Get();
    ASSERT_NE(cache, nullptr);
    R3RenderStateBlock block = R3RenderStateBlock::GetDefault();
    // The first call brings the cache and the device into step. Only after that does the count of
    // a repeated call mean anything.
    cache->ApplyRenderState(block);
    Device()->ClearCallCounts();
    cache->ApplyRenderState(block);
    EXPECT_EQ(Device()->GetCallCount("SetRenderState"), 0);
    block.SetField(9, 1); // blending on
    cache->ApplyRenderState(block);
    EXPECT_EQ(Device()->GetCallCount("SetRenderState"), 1);
    // After Invalidate the cache no longer trusts what it believes the device holds, so the whole
    // block is sent again although no field has changed.
    cache->Invalidate();
    Device()->ClearCallCounts();
    cache->ApplyRenderState(block);
    EXPECT_GT(Device()->GetCallCount("SetRenderState"), 20);
    // Wireframe always biases depth by -0.001.
    block.SetField(26, 1);
    cache->ApplyRenderState(block);
    float bias = 0.0f;
    // Direct3D 9 passes float render states as the bits of a DWORD, so the bias is copied back bit
    // by bit; a numeric conversion would give a meaningless large number.
    std::memcpy(&bias, &Device()->GetState().mRenderStates[D3DRS_DEPTHBIAS], 4);
    EXPECT_FLOAT_EQ(bias, -0.001f);
}

TEST_F(DrawPathTest, EqualLayoutsShareOneDeclarationUntilTheLastUserGoes)
{
    R3VertexArray* a = Triangle();
    R3VertexArray* b = Triangle();
    R3DeviceStateCache* cache = R3DeviceStateCache::Get();
    // Both arrays have the same layout and ask with the same arguments. Their buffers differ,
    // which must not matter: the declaration is shared by layout and counted by its users.
    GFXPlatformVertexProgramData_D3D* da = a->GetVertexProgramData(0, 0x21, 0, 1);
    GFXPlatformVertexProgramData_D3D* db = b->GetVertexProgramData(0, 0x21, 0, 1);
    ASSERT_NE(da->mpDeclaration, nullptr);
    EXPECT_EQ(da->mpDeclaration, db->mpDeclaration);
    EXPECT_EQ(cache->GetDeclarationCount(), 1);
    EXPECT_EQ(Device()->GetCallCount("CreateVertexDeclaration"), 1);
    // Drops one of two users, so the declaration has to survive for the other array. Only when b
    // lets go below does the count fall to 0.
    a->ClearProgramData();
    EXPECT_EQ(cache->GetDeclarationCount(), 1);
    b->SetIndexBuffer(nullptr); // any binding change drops the array's bindings
    EXPECT_EQ(b->GetProgramDataCount(), 0);
    EXPECT_EQ(cache->GetDeclarationCount(), 0);
}

TEST_F(DrawPathTest, DrawListSkipsEmptyDrawsAndTheNearerGroupBinds)
{
    R3VertexArray* array = Triangle();
    LinearHeap heap;
    R3EffectParameterMask simple;
    simple.Set(11);
    R3EffectParameterGroupList list;
    // Both groups hold the same buffer, number 11. The one added later counts as nearer and its
    // 0.75 must win over the 0.25 of the first.
    R3EffectParameterGroup* far = list.AddGroup(heap, simple);
    R3EffectParameterGroup* near = list.AddGroup(heap, simple);
    ASSERT_TRUE(far && near);
    far->GetData(11)[0] = 0.25f;
    near->GetData(11)[0] = 0.75f;

    DrawCall empty = Draw(array, 1);
    // Primitive type 0 marks a draw with nothing to draw. Its key 1 sorts before the real draw's
    // key 2, so it must be passed over without ending the list; Execute counts only draws that
    // were issued.
    empty.mPrimitiveType = 0;
    DrawCall real = Draw(array, 2);
    real.mParameters = list;
    real.mpNext = &empty;
    // Kept across both executions on purpose: the second one can skip its uploads only because
    // this object remembers what the first one bound.
    R3DrawBindingCache bindings;
    Device()->ClearCallCounts();
    EXPECT_EQ(DrawList::Execute(&real, 2, bindings), 1);
    ASSERT_EQ(Device()->GetDrawLog().size(), 1u);
    EXPECT_EQ(Device()->GetDrawLog()[0].mPrimitiveCount, 1u);
    // The simple buffer is the pixel stage's first constant register.
    EXPECT_FLOAT_EQ(Device()->GetState().mPixelConstants[0], 0.75f);
    // Drawing it again uploads nothing new: every value is as the cache holds it.
    const int32_t changes = bindings.mChanges;
    EXPECT_EQ(DrawList::Execute(&real, 1, bindings), 1);
    EXPECT_EQ(bindings.mChanges, changes);
}

TEST_F(DrawPathTest, LongListsDrawInTheOrderTheSortOfTheirKeysGivesEveryTime)
{
    // Forty draws told apart by their start, under keys with many equal ones: each execution
    // draws them as sorting the keys in list order puts them, equal keys included, whether the
    // keys are new, the same as the last list's, or those of a list drawn before that.
    R3VertexArray* array = Triangle();
    constexpr int32_t kDraws = 40;
    // Sized once up front, because the draws are linked by pointers into this vector and growing
    // it would leave them dangling.
    std::vector<DrawCall> draws(kDraws);
    for (int32_t i = 0; i < kDraws; ++i)
    {
        // The keys run 0, 2, 4, 1, 3 and repeat, so each of the five keys is shared by eight
        // draws. The start value does not take part in sorting and only serves to recognise a draw
        // in the log.
        draws[static_cast<size_t>(i)] = Draw(array, static_cast<uint64_t>((i * 7) % 5));
        draws[static_cast<size_t>(i)].mStart = static_cast<uint32_t>(i);
        draws[static_cast<size_t>(i)].mpNext = i + 1 < kDraws ? &draws[static_cast<size_t>(i + 1)] : nullptr;
    }
    auto expected = [&draws] {
        struct Keyed
        {
            uint64_t mKey;
            uint32_t mStart;
        };
        std::vector<Keyed> keyed;
        for (const DrawCall* draw = &draws[0]; draw; draw = draw->mpNext)
            keyed.push_back({draw->mSortKey, draw->mStart});
        // std::sort gives no promise about equal elements, but its outcome depends on the sequence
        // of keys it is given. Using the same kind of sort here as the draw list is expected to
        // use makes ties comparable; changing only one side to a stable sort would break the
        // match.
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.mKey < b.mKey; });
        std::vector<uint32_t> starts;
        for (const Keyed& k : keyed)
            starts.push_back(k.mStart);
        return starts;
    };
    auto drawn = [&] {
        // A new binding cache each time, so an execution's order cannot depend on what an earlier
        // one had bound.
        R3DrawBindingCache bindings;
        Device()->ClearDrawLog();
        EXPECT_EQ(DrawList::Execute(&draws[0], kDraws, bindings), kDraws);
        std::vector<uint32_t> starts;
        for (const DrawRecord& record : Device()->GetDrawLog())
            starts.push_back(record.mStart);
        return starts;
    };
    const std::vector<uint32_t> first = expected();
    bool reordered = false;
    // Looks for a tie whose later draw comes out before the earlier one. Without such a pair a
    // stable order would pass too and the comparison below would prove nothing about ties.
    for (size_t i = 1; i < first.size(); ++i)
        reordered |= draws[first[i]].mSortKey == draws[first[i - 1]].mSortKey && first[i] < first[i - 1];
    ASSERT_TRUE(reordered) << "the sort keeps no list order among equal keys here";
    EXPECT_EQ(drawn(), first);
    EXPECT_EQ(drawn(), first);
    // Draw 3 moves from key 1 to the end with 9, and draw 17 from key 4 to the front with 0. The
    // list has the same length and the same draws, so an order remembered from before would now be
    // wrong.
    draws[3].mSortKey = 9;
    draws[17].mSortKey = 0;
    EXPECT_EQ(drawn(), expected());
    EXPECT_EQ(drawn(), expected());
    // Restores the first keys, 1 and 4. The order must again be the first one, not that of the
    // list drawn just before.
    draws[3].mSortKey = (3 * 7) % 5;
    draws[17].mSortKey = (17 * 7) % 5;
    EXPECT_EQ(drawn(), first);
}

TEST_F(DrawPathTest, DynamicRecordsGrowByAThirdAndGoAfter900IdleFrames)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 5);
    DynamicDrawData* frameList = nullptr;
    DynamicDrawHandle handle;
    // Thirty vertices plus a third make 40, and the record has room for 48. Its vertex size of 16
    // is that of format 6.
    ASSERT_NE(DynamicDrawData::Acquire(frameList, handle, 6, 30, 0, 0, 0, &updates, 5), nullptr);
    EXPECT_EQ(handle.mpRecord->mVertexCapacity, 48);
    EXPECT_EQ(handle.mpRecord->mVertexSize, 16);
    DynamicDrawData* record = handle.mpRecord;
    ReleaseDynamicDrawList(frameList);
    EXPECT_EQ(frameList, nullptr);
    // Not handed out again before the counter has moved twice.
    DynamicDrawHandle next;
    // The free record would have room for 45 vertices, but it was used for frame 5 and may still
    // be in use by a frame not yet drawn, so a second record is made.
    DynamicDrawData::Acquire(frameList, next, 6, 45, 0, 0, 0, &updates, 6);
    EXPECT_NE(next.mpRecord, record);
    ReleaseDynamicDrawList(frameList);
    DynamicDrawDataCache::EndFrame(6);
    DynamicDrawDataCache::EndFrame(7);
    // Both records are free by now and both are large enough. The choice goes to the one with 48
    // places, which leaves the larger record for larger requests.
    DynamicDrawData::Acquire(frameList, next, 6, 45, 0, 0, 0, &updates, 8);
    EXPECT_EQ(next.mpRecord, record) << "the smaller fitting record is reused";
    ReleaseDynamicDrawList(frameList);
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 2);
    // The larger record was last used in frame 6, the smaller one in frame 8.
    DynamicDrawDataCache::EndFrame(6 + 899);
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 2);
    // Idle time is counted from the last use: at 906 the larger record has been idle for 900
    // frames and goes, while the smaller one has reached only 898 and stays until 908.
    DynamicDrawDataCache::EndFrame(6 + 900);
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 1);
    DynamicDrawDataCache::EndFrame(8 + 900);
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 0);
}

// The twelve dynamic vertex formats give their sizes; blend weights are four normalised shorts.
TEST(DynamicVertexFormats, EachFormatSetsItsComponentsAndSize)
{
    const int32_t sizes[12] = {12, 8, 4, 8, 4, 8, 16, 12, 16, 20, 24, 24};
    for (int32_t format = 0; format < 12; ++format)
    {
        R3VertexBuffer buffer;
        EXPECT_EQ(DynamicVertexFormat::Apply(buffer, format), sizes[format]) << format;
    }
    R3VertexBuffer weights;
    // Format 5 holds only blend weights: four 16-bit values make its 8 bytes. Components that a
    // format does not name stay without a type, as the position shows.
    ASSERT_EQ(DynamicVertexFormat::Apply(weights, 5), 8);
    const R3VertexComponent& c = weights.mVertexComponents[eVertexAttribute_BlendWeight];
    EXPECT_EQ(c.mType, eVTypeS16N);
    EXPECT_EQ(c.mCount, 4u);
    EXPECT_EQ(c.mOffset, 0u);
    EXPECT_EQ(weights.mVertexComponents[eVertexAttribute_Position].mType, eVTypeNone);
    R3VertexBuffer none;
    // The formats run from 0 to 11; a number on either side of that range gives size 0.
    EXPECT_EQ(DynamicVertexFormat::Apply(none, 12), 0);
    EXPECT_EQ(DynamicVertexFormat::Apply(none, -1), 0);
}

// Memory pressure takes free records idle for at least eight frames, oldest in the list first,
// and stops once the bytes collected reach the limit; without a limit it takes them all.
TEST_F(DrawPathTest, MemoryPressureTakesRecordsIdleForEightFramesUpToTheLimit)
{
    // The cache is shared by the whole process, so it is emptied first to make the counts below
    // start from 0.
    DynamicDrawDataCache::FreeAll();
    LinearHeap heap;
    DynamicDrawData* frameList = nullptr;
    const int32_t formats[3] = {6, 0, 3};
    int64_t firstBytes = 0;
    {
        RenderFrameUpdateList updates(&heap, 10);
        for (int32_t i = 0; i < 3; ++i)
        {
            DynamicDrawHandle handle;
            ASSERT_NE(DynamicDrawData::Acquire(frameList, handle, formats[i], 30, 0, 0, 0, &updates, 10), nullptr);
        }
        updates.Finish();
    }
    // The device buffers are made when the frame executes; here each record is given its bytes.
    // The frame list holds the records newest first; the free list takes them in that order.
    int32_t bytes = 100;
    // Walks newest first, so the record of format 3 gets 100 bytes, that of format 0 gets 200 and
    // that of format 6 gets 300. Different sizes let the returned total tell which records were
    // taken.
    for (DynamicDrawData* r = frameList; r; r = r->mpNext, bytes += 100)
        r->mpVertexBuffer->SetByteSize(bytes);
    firstBytes = frameList->mpVertexBuffer->GetByteSize() + frameList->mpVertexArray->GetByteSize();
    ASSERT_EQ(firstBytes, 100);
    ReleaseDynamicDrawList(frameList);
    ASSERT_EQ(DynamicDrawDataCache::GetFreeCount(), 3);
    // The first argument is the limit in bytes and the second the current frame. The records were
    // used in frame 10, so frame 17 is one too early and frame 18 the first that counts. A limit
    // of 1 is met by the first record's 100 bytes, which ends the search.
    EXPECT_EQ(DynamicDrawDataCache::ReleaseForMemoryPressure(1, 17), 0) << "seven frames idle is not enough";
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 3);
    EXPECT_EQ(DynamicDrawDataCache::ReleaseForMemoryPressure(1, 18), firstBytes) << "one record reaches the limit";
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 2);
    EXPECT_EQ(DynamicDrawDataCache::ReleaseForMemoryPressure(0, 18), 200 + 300);
    EXPECT_EQ(DynamicDrawDataCache::GetFreeCount(), 0) << "no limit takes every idle record";
}

// A dynamic record is staged for its whole capacity, but a buffer already there takes only the
// vertices in use: the rest of it keeps what it held. A buffer made anew takes all of it.
TEST_F(DrawPathTest, StagedVertexDataGoesToAnExistingBufferOnlyForTheVerticesInUse)
{
    LinearHeap heap;
    auto* buffer = new R3VertexBuffer();
    // Records four one-float vertices for one frame and runs the list at once. The values are
    // written after recording, into the memory RecordVertexData returned, and must be there before
    // Process copies them to the buffer.
    auto stage = [&](int32_t frame, int32_t used, float base) {
        RenderFrameUpdateList updates(&heap, frame);
        auto* staged = static_cast<float*>(updates.RecordVertexData(buffer, nullptr, 4, 4, 1, used));
        ASSERT_NE(staged, nullptr);
        for (int32_t i = 0; i < 4; ++i)
            staged[i] = base + float(i);
        int32_t needed[2] = {0, 0};
        ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        updates.Finish();
    };
    auto held = [&]() {
        // Starts out as -1, a value never staged, so a buffer that cannot be locked fails the
        // comparison instead of looking like valid data.
        std::vector<float> out(4, -1.0f);
        if (buffer->Lock(false) && buffer->GetLockedData())
            std::memcpy(out.data(), buffer->GetLockedData(), sizeof(float) * 4);
        buffer->Unlock();
        return out;
    };
    stage(3, 2, 1.0f);
    EXPECT_EQ(held(), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f})) << "made anew: every staged vertex";
    stage(4, 2, 10.0f);
    EXPECT_EQ(held(), (std::vector<float>{10.0f, 11.0f, 3.0f, 4.0f}));
    // A used count of -1 stands for all vertices, so here even the existing buffer is overwritten
    // in full.
    stage(5, -1, 20.0f);
    EXPECT_EQ(held(), (std::vector<float>{20.0f, 21.0f, 22.0f, 23.0f}));
    delete buffer;
}

TEST_F(DrawPathTest, ADestroyedBuffersUploadNeverRuns)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 3);
    auto* buffer = new R3VertexBuffer();
    buffer->SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    buffer->mNumVerts = 3;
    buffer->mVertSize = 12;
    ASSERT_TRUE(buffer->AllocateCPUData());
    // Two kinds of work are in the list: an upload of the buffer's own CPU copy and data staged
    // for another buffer. Removing a resource must drop only the entries that refer to it.
    updates.RecordVertexBufferUpload(buffer);
    auto* staged = new R3VertexBuffer();
    ASSERT_NE(updates.RecordVertexData(staged, nullptr, 4, 12, 0), nullptr);
    EXPECT_EQ(updates.GetUploadCount(), 2);
    // The buffer itself is still alive here, which lets the test look at it afterwards: its CPU
    // copy is still present because no upload took it.
    updates.RemoveResource(buffer);
    EXPECT_EQ(updates.GetUploadCount(), 1);
    Device()->ClearCallCounts();
    int32_t needed[2] = {0, 0};
    EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
    EXPECT_EQ(Device()->GetCallCount("CreateVertexBuffer"), 1) << "only the staged data made a device buffer";
    EXPECT_TRUE(buffer->HasCPUData());
    EXPECT_EQ(staged->mNumVerts, 4);
    delete buffer;
    delete staged;
}

// A mesh drawn again before the render thread reached its first upload records the upload
// again: in the same frame or in a frame queued behind. The later node finds the copy gone to
// the device; failing it would resend the frame until it is dropped.
TEST_F(DrawPathTest, ABufferUploadRecordedTwiceIsDoneOnce)
{
    struct Case
    {
        const char* mName;
        bool mSameFrame;
    };
    for (const Case& c : {Case{"twice in one frame", true}, Case{"in two queued frames", false}})
    {
        SCOPED_TRACE(c.mName);
        // Both lists are alive at the same time, so each gets a heap of its own.
        LinearHeap heapA;
        LinearHeap heapB;
        RenderFrameUpdateList first(&heapA, 4);
        RenderFrameUpdateList second(&heapB, 5);
        RenderFrameUpdateList& again = c.mSameFrame ? first : second;
        R3VertexBuffer vertices;
        vertices.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        vertices.mNumVerts = 3;
        vertices.mVertSize = 12;
        ASSERT_TRUE(vertices.AllocateCPUData());
        R3IndexBuffer indices;
        indices.mNumIndicies = 3;
        ASSERT_TRUE(indices.AllocateCPUData());
        // Both recordings happen before either list runs, as on the main thread.
        for (RenderFrameUpdateList* list : {&first, &again})
        {
            // In the same-frame case both pointers name one list, which so receives each upload
            // twice; otherwise each list receives it once.
            list->RecordVertexBufferUpload(&vertices);
            list->RecordIndexBufferUpload(&indices);
        }
        Device()->ClearCallCounts();
        int32_t needed[2] = {0, 0};
        // Postpone mode lets work be put off to a later frame. The result has to be Done all the
        // same: an upload whose CPU copy is already gone counts as finished, not as something to
        // try again.
        EXPECT_EQ(first.Process(needed, RenderFrameUpdateList::eMode_Postpone), RenderFrameUpdateList::eApply_Done);
        if (!c.mSameFrame)
        {
            EXPECT_EQ(second.Process(needed, RenderFrameUpdateList::eMode_Postpone),
                      RenderFrameUpdateList::eApply_Done);
        }
        EXPECT_EQ(needed[0] + needed[1], 0);
        EXPECT_EQ(Device()->GetCallCount("CreateVertexBuffer"), 1);
        EXPECT_EQ(Device()->GetCallCount("CreateIndexBuffer"), 1);
        // The upload gives up the CPU copy, and that is how the second recording finds nothing
        // left to do.
        EXPECT_FALSE(vertices.HasCPUData());
        EXPECT_FALSE(indices.HasCPUData());
        first.Finish();
        second.Finish();
    }
}

TEST_F(DrawPathTest, AHandBuiltFrameDrawsOneTriangleAndPassesRunOnTheirKinds)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 2);
    RenderFrame frame(&heap, 2, &updates);
    RenderScene* scene = frame.AddBareScene();
    RenderView* view = frame.AddView(scene, RenderViewDesc());
    ASSERT_NE(view, nullptr);
    RenderTargetUsage usage;
    RenderPassDesc clearing;
    clearing.mbBackBuffer = 1;
    clearing.mbClearColor = clearing.mbClearDepth = 1;
    clearing.mKind = 3;
    RenderPass* main = view->AddPass(clearing, usage);
    RenderPassDesc needsBoth;
    needsBoth.mbBackBuffer = 1;
    needsBoth.mKind = 8;
    // One bit per pass kind. The required mask asks for all its kinds to have run, the other mask
    // for at least one. Only kind 3 gets a draw in this frame, so the two passes built on the same
    // pair of bits must behave differently.
    needsBoth.mRequiredKinds = (1u << 3) | (1u << 4);
    RenderPass* both = view->AddPass(needsBoth, usage);
    RenderPassDesc needsAny = needsBoth;
    needsAny.mKind = 9;
    // The description is a copy of the one above, so the required kinds have to be cleared; left
    // in place they would keep this pass from running as well.
    needsAny.mRequiredKinds = 0;
    needsAny.mAnyKinds = (1u << 3) | (1u << 4);
    RenderPass* any = view->AddPass(needsAny, usage);
    ASSERT_TRUE(main && both && any);

    R3VertexArray* array = Triangle();
    R3EffectParameterMask objectAndColour;
    objectAndColour.Set(2);
    objectAndColour.Set(11);
    R3EffectParameterGroupList groups;
    R3EffectParameterGroup* group = groups.AddGroup(heap, objectAndColour);
    float* object = group->GetData(2);
    Matrix4 identity;
    identity.SetIdentity();
    // Identity matrices leave the triangle where its vertices put it. The group fills buffer 2 for
    // the vertex stage and buffer 11 for the colour.
    FillObjectBuffer(object, identity, identity, identity, 0.0f, 0.0f, 0.0f, false, false, false);
    float* colour = group->GetData(11);
    colour[0] = colour[1] = colour[2] = colour[3] = 1.0f;
    DrawCall triangle = Draw(array);
    triangle.mParameters = groups;
    ASSERT_NE(main->AddDrawCall(triangle), nullptr);
    ASSERT_NE(both->AddDrawCall(triangle), nullptr);
    ASSERT_NE(any->AddDrawCall(triangle), nullptr);
    // Ends the building of the frame; passes and draws are added before it and Execute comes
    // after.
    frame.FinishBuild(usage);

    // Direct3D 9 does not allow a scene to be begun inside another, so the fixture's scene is
    // closed before the frame runs. Clearing the flag keeps TearDown from closing it again.
    Device()->EndScene();
    mbInScene = false;
    Device()->ClearCallCounts();
    const size_t before = Device()->GetDrawLog().size();
    EXPECT_TRUE(frame.Execute(nullptr));
    // Kind 4 has no draws: the pass needing both kinds does not run, the one needing either does.
    ASSERT_EQ(Device()->GetDrawLog().size(), before + 2);
    const DrawRecord& drawn = Device()->GetDrawLog()[before];
    EXPECT_STREQ(drawn.mCall, "DrawPrimitive");
    EXPECT_EQ(drawn.mPrimitiveCount, 1u);
    EXPECT_EQ(drawn.mType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(frame.GetLastDrawCount(), 2);
}

TEST_F(DrawPathTest, ViewsNestedPastTheTargetStackAreSkipped)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 2);
    RenderFrame frame(&heap, 2, &updates);
    RenderScene* scene = frame.AddBareScene();
    RenderView* view = frame.AddView(scene, RenderViewDesc());
    RenderTargetUsage usage;
    RenderPassDesc pass;
    pass.mbBackBuffer = 1;
    R3VertexArray* array = Triangle();
    RenderView* level = view;
    for (int32_t depth = 0; depth < 5; ++depth)
    {
        // Each view is made from the one before it, which gives a chain five deep rather than five
        // siblings. Each level has one pass with one draw, so the number of logged draws equals
        // the number of levels that ran.
        level = level->CreateSubView(true);
        ASSERT_NE(level, nullptr);
        RenderPass* drawn = level->AddPass(pass, usage);
        drawn->AddDrawCall(Draw(array));
    }
    frame.FinishBuild(usage);
    Device()->EndScene();
    mbInScene = false;
    const size_t before = Device()->GetDrawLog().size();
    frame.Execute(nullptr);
    // Views one to three fit the stack; the deeper ones are left out.
    EXPECT_EQ(Device()->GetDrawLog().size(), before + 3);
}

TEST(VertexArrays, BindingBuffersKeepsThePrimaryAndOtherSlots)
{
    R3VertexBuffer primary;
    primary.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    primary.SetAttribute(eVertexAttribute_Normal, 12, 3, eVTypeFloat);
    R3VertexBuffer colours;
    colours.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    colours.SetAttribute(eVertexAttribute_Color0, 12, 4, eVTypeU8N);
    R3VertexArray array;
    // The primary buffer is bound first and claims position and normal. The second buffer also has
    // a position but may fill only slots the primary does not provide, here the colour.
    array.SetPrimaryVertexBuffer(&primary);
    array.SetVertexBuffer(&colours);
    EXPECT_EQ(array.mpVertexBuffers[eVertexAttribute_Position], &primary) << "the primary keeps its slots";
    EXPECT_EQ(array.mpVertexBuffers[eVertexAttribute_Normal], &primary);
    EXPECT_EQ(array.mpVertexBuffers[eVertexAttribute_Color0], &colours);
    EXPECT_EQ(array.mpVertexBuffers[eVertexAttribute_Tangent], nullptr);
    R3IndexBuffer indices;
    array.SetIndexBuffer(&indices);
    const R3VertexArray copy(array);
    EXPECT_EQ(copy.mpVertexBuffers[eVertexAttribute_Color0], &colours);
    EXPECT_EQ(copy.mpIndexBuffer, &indices);
    // A copy takes over the bound buffers and the index buffer but not the role of primary, nor
    // the program bindings, which it has to build for itself.
    EXPECT_EQ(copy.mpPrimaryVertexBuffer, nullptr);
    EXPECT_EQ(copy.GetProgramDataCount(), 0);
}

TEST_F(DrawPathTest, OneTriangleFrameLogsOneDrawPrimitive)
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 4);
    RenderFrame frame(&heap, 4, &updates);
    RenderView* view = frame.AddView(frame.AddBareScene(), RenderViewDesc());
    RenderTargetUsage usage;
    RenderPassDesc desc;
    desc.mbBackBuffer = 1;
    desc.mbClearColor = 1;
    RenderPass* pass = view->AddPass(desc, usage);
    // The draw has no parameter groups: a draw without its own constants must still reach the
    // device.
    ASSERT_NE(pass->AddDrawCall(Draw(Triangle())), nullptr);
    frame.FinishBuild(usage);
    Device()->EndScene();
    mbInScene = false;
    Device()->ClearDrawLog();
    Device()->ClearCallCounts();
    EXPECT_TRUE(frame.Execute(nullptr));
    EXPECT_EQ(Device()->GetCallCount("DrawPrimitive"), 1);
    ASSERT_EQ(Device()->GetDrawLog().size(), 1u);
    EXPECT_EQ(Device()->GetDrawLog()[0].mPrimitiveCount, 1u);
    // A pass marked for the back buffer has to draw into the device's own surface, not into a
    // target made for the frame.
    EXPECT_EQ(Device()->GetDrawLog()[0].mpTarget0, Device()->GetBackBufferSurface());
}
