// Vertex-buffer pieces beside the draw path: CPU locks, single vertices, copies, the static
// converters, the device's accepted formats, stream lists, sample blocks and blend-mode keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "platform/DeviceAllocation.h"
#include "render/device/BlendMode.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/objects/VertexSample.h"
#include "resources/PropertySet.h"
#include "streams/DataStream.h"
#include "streams/MetaStream.h"
#include "support/ObjectImage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

// Checks vertex and index buffers and the helpers around them, partly on plain CPU data and partly
// against a recording device. The usual path of a buffer is to set its layout and counts, allocate
// the CPU copy, lock, write, unlock and upload, after which the CPU copy is gone and locks reach
// the device buffer. The device and its recording settings outlive a single test, so tests that
// start a device reset it at the end, and those that ask for faults or another profile restore the
// settings too.
TEST(VertexBufferParts, CpuLocksVerticesAndCopies)
{
    R3VertexBuffer a;
    a.mNumVerts = 3;
    a.mVertSize = 8;
    EXPECT_FALSE(a.LockCPUData()) << "no CPU copy yet";
    ASSERT_TRUE(a.AllocateCPUData());
    ASSERT_TRUE(a.LockCPUData());
    const uint32_t v1[2] = {11, 12};
    a.SetVertex(1, v1);
    // Index 3 equals mNumVerts, so it is the first one out of range.
    a.SetVertex(3, v1); // past the end: ignored
    ASSERT_TRUE(a.UnlockCPUData());
    EXPECT_EQ(a.GetLockedData(), nullptr);

    R3VertexBuffer b;
    b.mNumVerts = 5;
    b.mVertSize = 8;
    ASSERT_TRUE(b.AllocateCPUData());
    // Five vertices are asked for and three exist, so the copy stops at the source's count.
    b.CopyVertices(a, 5); // the source has only three
    ASSERT_TRUE(b.Lock(true));
    uint32_t got[10];
    std::memcpy(got, b.GetLockedData(), sizeof(got));
    b.Unlock();
    // Vertices are two words wide, so words 2 and 3 are vertex 1 and word 6 starts vertex 3, the
    // first one the source lacks. The zero expected there relies on a fresh CPU copy reading as
    // zero.
    EXPECT_EQ(got[2], 11u);
    EXPECT_EQ(got[3], 12u);
    EXPECT_EQ(got[6], 0u) << "nothing past the source's vertices";
}

TEST(VertexBufferParts, ConvertersAndTheAlphaByteCase)
{
    float out[4] = {};
    // Starting at 0.5 shows both outcomes: 127 decodes to 1.0 and raises its maximum, while 0
    // leaves its own at 0.5.
    float maxAbs[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const int8_t bytes[3] = {127, -127, 0};
    R3VertexBuffer::DecodeComponent(out, maxAbs, reinterpret_cast<const uint8_t*>(bytes), eVTypeS8N, 0, 3);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    EXPECT_FLOAT_EQ(maxAbs[0], 1.0f);
    EXPECT_FLOAT_EQ(maxAbs[2], 0.5f) << "a smaller magnitude keeps the old maximum";
    EXPECT_FLOAT_EQ(maxAbs[3], 0.5f) << "past the count";
    uint8_t encoded[4] = {};
    const float values[4] = {1.0f, 0.5f, 0.0f, 0.0f};
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // 0.5 x 255 is 127.5, which this encoder rounds up to 128. The conversion of a lone alpha
    // below gives 127 for the same value.
    R3VertexBuffer::EncodeComponent(encoded, values, eVTypeU8N, 0, 2, scale);
    EXPECT_EQ(encoded[0], 255);
    EXPECT_EQ(encoded[1], 128);

    // One float (an alpha) into four unsigned normalised bytes: only the last byte carries it.
    R3VertexBuffer target;
    target.mNumVerts = 3;
    target.mVertSize = 4;
    target.SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    R3VertexComponent source[eVertexAttribute_Count];
    source[eVertexAttribute_Color0] = R3VertexComponent{0, 1, eVTypeFloat};
    const float alphas[3] = {0.5f, -1.0f, 1.0f};
    uint8_t dest[12];
    // The fill value shows that the first three bytes of each vertex are written as zero and not
    // just left alone.
    std::memset(dest, 0xEE, sizeof(dest));
    R3VertexBuffer::ConvertVertices(target, dest, reinterpret_cast<const uint8_t*>(alphas), 4, source, 0);
    // 0.5 x 255 = 127.5 is cut to 127, -1 is clamped to 0, and 1 becomes 255.
    const uint8_t expected[12] = {0, 0, 0, 127, 0, 0, 0, 0, 0, 0, 0, 255};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(dest[i], expected[i]) << i;
}

TEST(VertexBufferParts, DeviceAcceptedFormatsFollowItsDeclarationTypes)
{
    struct Case
    {
        CapsProfile mProfile;
        int32_t mFrom;
        int32_t mTo;
    };
    // Signed normalised bytes widen to 16 bits on the full profile and fall back to float on the
    // lower one. Plain U8 and S16 stay as they are even on the lower profile, the packed normal
    // becomes float even on the full one, and no format stays no format.
    const Case cases[] = {
        {CapsProfile::eFull, eVTypeS8N, eVTypeS16N},         {CapsProfile::eShaderModel2Only, eVTypeS8N, eVTypeFloat},
        {CapsProfile::eFull, eVTypeU8N, eVTypeU8N},          {CapsProfile::eShaderModel2Only, eVTypeU8N, eVTypeFloat},
        {CapsProfile::eShaderModel2Only, eVTypeU8, eVTypeU8}, {CapsProfile::eShaderModel2Only, eVTypeS16, eVTypeS16},
        {CapsProfile::eFull, eVTypeS11_11_10N, eVTypeFloat}, {CapsProfile::eFull, eVTypeNone, eVTypeNone},
    };
    ThreadContext::InitializeMainThread();
    for (const Case& c : cases)
    {
        // The profile is a setting handed over when the device starts, so each case needs a device
        // of its own.
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice(
            [&](RecordingSettings& settings) { settings.mProfile = c.mProfile; }));
        EXPECT_EQ(RenderDevice::GetSupportedVertexFormat(c.mFrom), c.mTo) << c.mFrom;
        RenderDevice::ResetForTests();
    }
    // Puts the default profile back, so the last case's choice does not carry over to later tests.
    ResetRecordingSettings();
    // Without a device every declaration type counts as readable.
    EXPECT_EQ(RenderDevice::GetSupportedVertexFormat(eVTypeS8N), eVTypeS16N);
    // S8 goes to float even when every declaration type counts as readable, while S8N above still
    // finds its 16-bit form.
    EXPECT_EQ(RenderDevice::GetSupportedVertexFormat(eVTypeS8), eVTypeFloat);
}

namespace
{
// A stand-in device buffer that counts its references.
class CountedBuffer : public IDirect3DVertexBuffer9
{
public:
    UINT AddRef() override { return ++mRefs; }
    // Reaching zero deletes nothing, which lets the test keep these objects on the stack and read
    // the count after the list is gone.
    UINT Release() override { return --mRefs; }
    HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT, UINT, void**, DWORD) override { return D3DERR_INVALIDCALL; }
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC*) override { return D3D_OK; }
    // Starts at one, for the reference a COM object's creator holds.
    UINT mRefs = 1;
};
} // namespace

TEST(VertexBufferParts, StreamListsCountEachBufferOnce)
{
    CountedBuffer a, b;
    {
        // The inner scope destroys the list before the last two checks, which see its references
        // given back.
        VertexStreamList list;
        EXPECT_EQ(list.Add(&a, 12), 0);
        EXPECT_EQ(list.Add(&b, 8), 1);
        // A repeated buffer returns its first index and keeps its first stride, so 99 is dropped
        // and 12 stays. It also takes no further reference: the count of 2 is the creator's one
        // plus the list's one.
        EXPECT_EQ(list.Add(&a, 99), 0);
        EXPECT_EQ(list.mStreams[0].mStride, 12u);
        EXPECT_EQ(a.mRefs, 2u);
        EXPECT_EQ(b.mRefs, 2u);
    }
    EXPECT_EQ(a.mRefs, 1u);
    EXPECT_EQ(b.mRefs, 1u);
}

TEST(VertexBufferParts, SampleBlocksAndBlendModeDefaults)
{
    R3PositionSample sample;
    R3VertexSampleDataBase* block = GetOrCreateVertexSampleData(sample);
    ASSERT_NE(block, nullptr);
    // A position is three floats, hence 12 bytes. The single reference belongs to the sample, so
    // the returned pointer is borrowed and the caller must not release it.
    EXPECT_EQ(block->mVertSize, 12);
    EXPECT_EQ(block->mRefCount.load(), 1);
    EXPECT_EQ(GetOrCreateVertexSampleData(sample), block) << "a held block is returned as it is";
    EXPECT_EQ(block->mRefCount.load(), 1);

    PropertySet set;
    const Symbol key("Render Blend Mode Test");
    BlendMode alpha;
    alpha.mVal = BlendMode::eAlpha;
    BlendMode add;
    add.mVal = BlendMode::eAdd;
    // The last argument says whether an existing value may be overwritten, and the result says
    // whether the value was stored. With false the second call changes nothing; with true the
    // third replaces alpha by add.
    EXPECT_TRUE(set.InitKeyValue<BlendMode>(key, alpha, false));
    EXPECT_FALSE(set.InitKeyValue<BlendMode>(key, add, false)) << "an existing key keeps its value";
    BlendMode got;
    ASSERT_TRUE(set.GetKeyValue(key, got));
    EXPECT_EQ(got.mVal, BlendMode::eAlpha);
    EXPECT_TRUE(set.InitKeyValue<BlendMode>(key, add, true));
    ASSERT_TRUE(set.GetKeyValue(key, got));
    EXPECT_EQ(got.mVal, BlendMode::eAdd);
}

// Vertex samples in the engine's JSON form read back: their bytes are one Base64 text, which
// bounds the stored counts, and a count the text cannot hold is refused before it is allocated.
TEST(VertexBufferParts, SampleBlocksReadBackFromTheJsonDocumentTheEngineWrites)
{
    R3PositionSample sample;
    R3VertexSampleDataBase* block = GetOrCreateVertexSampleData(sample);
    // Two vertices of 12 bytes give the six floats filled in below, 0.5 up to 3.0.
    ASSERT_TRUE(block && block->Allocate(2, 12));
    for (int32_t i = 0; i < 6; ++i)
        block->GetFloats()[i] = 0.5f * float(i + 1);
    MetaClassDescription* pType = GetMetaClassDescription<R3PositionSample>();
    const std::string text = testsupport::WriteJsonImage(&sample, pType);
    ASSERT_FALSE(text.empty());
    R3PositionSample back;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &back, pType), eMetaOp_Succeed);
    ASSERT_NE(back.mpData, nullptr);
    // Compares the contents of the two blocks, since the one read back is a separate object.
    EXPECT_TRUE(*back.mpData == *block);

    std::string inflated = text;
    // Takes the first ":2" in the text, so the vertex count has to be the first value that starts
    // with 2. Changing the number of vertices above, or writing such a field earlier, would alter
    // the wrong number.
    const size_t at = inflated.find(":2");
    ASSERT_NE(at, std::string::npos) << inflated;
    // Twenty million vertices of 12 bytes would need 240 MB, while the text still carries 24
    // bytes.
    inflated.replace(at, 2, ":20000000");
    R3PositionSample refused;
    EXPECT_EQ(testsupport::ReadJsonImage(inflated, &refused, pType), eMetaOp_Fail);
    // A refused read may leave no block or one with no vertices; both are accepted.
    EXPECT_TRUE(!refused.mpData || refused.mpData->mNumVerts == 0);
}

namespace
{
// The recording device, plain or Ex, with creations that fail after a count when asked.
void MakeDevice(bool ex, int32_t failAfter = -1)
{
    ThreadContext::InitializeMainThread();
    ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice([&](RecordingSettings& settings) {
        settings.mOfferEx = ex;
        // The default of -1 asks for no failure, and 0 refuses creations from the very first one.
        settings.mFaults.mOutOfMemoryAfterCreations = failAfter;
    }));
}

// A buffer of 8-byte vertices with one attribute, its CPU copy allocated and locked for writing.
void AllocateAndLockVertices(R3VertexBuffer& buffer, int32_t slot, uint32_t offset, uint32_t count, int32_t format,
                             int32_t vertices)
{
    // Layout and counts come before the allocation, which is sized from them. Vertices are fixed
    // at 8 bytes, so the attribute's offset plus its size must stay within 8.
    buffer.SetAttribute(slot, offset, count, format);
    buffer.mNumVerts = vertices;
    buffer.mVertSize = 8;
    // A fatal failure here returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(buffer.AllocateCPUData());
    ASSERT_TRUE(buffer.Lock(false));
}
} // namespace

TEST(VertexBufferParts, ALockKeepsTheCpuCopyThatUploadDrops)
{
    MakeDevice(true);
    R3VertexBuffer vertices;
    ASSERT_NO_FATAL_FAILURE(AllocateAndLockVertices(vertices, eVertexAttribute_Position, 0, 2, eVTypeFloat, 2));
    auto* locked = static_cast<float*>(vertices.GetLockedData());
    ASSERT_NE(locked, nullptr);
    // Uploads while the lock is still held. The buffer gives up its CPU copy, yet the lock keeps
    // that memory alive until Unlock, so the pointer taken before stays valid.
    ASSERT_TRUE(vertices.Upload());
    EXPECT_FALSE(vertices.HasCPUData());
    // Two vertices of two floats make four floats, so element 3 is the last one in the copy.
    locked[3] = 7.0f; // still the locked copy's memory
    EXPECT_EQ(vertices.GetLockedData(), locked);
    EXPECT_TRUE(vertices.Unlock()) << "the lock ends on the copy it took, not on the device buffer";
    EXPECT_EQ(vertices.GetLockedData(), nullptr);
    ASSERT_NE(vertices.mpD3DBuffer, nullptr);

    R3IndexBuffer indices;
    indices.mNumIndicies = 3;
    ASSERT_TRUE(indices.AllocateCPUData());
    ASSERT_TRUE(indices.Lock());
    indices.SetIndex(2, 9);
    ASSERT_TRUE(indices.Upload());
    EXPECT_EQ(indices.GetIndex(2), 9u) << "the locked copy outlives the upload";
    EXPECT_TRUE(indices.Unlock());
    // GetIndex reads through the current lock, and without one it returns 0 instead of failing.
    EXPECT_EQ(indices.GetIndex(2), 0u) << "unlocked: nothing to read";
    ASSERT_TRUE(indices.Lock()) << "later locks map the device buffer";
    EXPECT_EQ(indices.GetIndex(2), 9u);
    EXPECT_TRUE(indices.Unlock());
    RenderDevice::ResetForTests();
}

// A frame whose upload the device refused is sent again once memory is freed: the retry needs
// the data still there.
TEST(VertexBufferParts, AFailedUploadKeepsTheCpuCopyForTheRetry)
{
    // Zero makes the device refuse even the first buffer creation, so both uploads below fail.
    MakeDevice(true, 0);
    R3VertexBuffer vertices;
    ASSERT_NO_FATAL_FAILURE(AllocateAndLockVertices(vertices, eVertexAttribute_Position, 0, 2, eVTypeFloat, 2));
    // The value has to be in place before the failed upload, because it is what the retry is later
    // checked for.
    static_cast<float*>(vertices.GetLockedData())[3] = 5.0f;
    ASSERT_TRUE(vertices.Unlock());
    R3IndexBuffer indices;
    indices.mNumIndicies = 3;
    ASSERT_TRUE(indices.AllocateCPUData());
    ASSERT_TRUE(indices.Lock());
    indices.SetIndex(2, 9);
    ASSERT_TRUE(indices.Unlock());

    EXPECT_FALSE(vertices.Upload());
    EXPECT_FALSE(indices.Upload());
    EXPECT_TRUE(vertices.HasCPUData());
    EXPECT_TRUE(indices.HasCPUData());
    // Taking the record empties it, so these refusals do not show up in a later test on the same
    // thread.
    TakeDeviceAllocationFailures();

    // The vertex and index data live in the buffers' own CPU copies, so they carry over to the
    // newly started device.
    MakeDevice(true); // memory freed: the retry goes through
    ASSERT_TRUE(vertices.Upload());
    ASSERT_TRUE(indices.Upload());
    EXPECT_FALSE(vertices.HasCPUData());
    EXPECT_FALSE(indices.HasCPUData());
    // With the CPU copy gone this lock reads the device buffer, so finding 5 there proves the kept
    // data was what the retry sent.
    ASSERT_TRUE(vertices.Lock(true));
    EXPECT_EQ(static_cast<const float*>(vertices.GetLockedData())[3], 5.0f);
    EXPECT_TRUE(vertices.Unlock());
    ASSERT_TRUE(indices.Lock());
    EXPECT_EQ(indices.GetIndex(2), 9u);
    EXPECT_TRUE(indices.Unlock());
    RenderDevice::ResetForTests();
    ResetRecordingSettings();
}

TEST(VertexBufferParts, StaticBuffersUseTheDevicesResourcePoolAndFailuresAreReported)
{
    // The Ex device puts static buffers in the default pool and the plain one in the managed pool.
    // Direct3D 9Ex does not support the managed pool, so the choice has to follow the device.
    for (const bool ex : {true, false})
    {
        MakeDevice(ex);
        EXPECT_EQ(RenderDevice::GetDefaultResourcePool(), ex ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED);
        R3VertexBuffer vertices;
        vertices.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
        ASSERT_TRUE(vertices.Create(4, 12, R3VertexBuffer::eUsage_Static, nullptr));
        D3DVERTEXBUFFER_DESC desc;
        ASSERT_EQ(vertices.mpD3DBuffer->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Pool, ex ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED);
        RenderDevice::ResetForTests();
    }

    // A refused creation leaves its bytes in the thread's record, taken once.
    MakeDevice(true, 0);
    // Empties the record first, so the total below holds this test's refusals alone.
    TakeDeviceAllocationFailures();
    R3VertexBuffer vertices;
    EXPECT_FALSE(vertices.Create(4, 12, R3VertexBuffer::eUsage_Static, nullptr));
    R3IndexBuffer indices;
    EXPECT_FALSE(indices.Create(10, 101, 0, nullptr));
    // Four vertices of 12 bytes are 48, and ten indices of 2 bytes are 20. Failures add up until
    // they are taken, and the second call finds nothing left.
    EXPECT_EQ(TakeDeviceAllocationFailures(), 48u + 20u);
    EXPECT_EQ(TakeDeviceAllocationFailures(), 0u);
    RenderDevice::ResetForTests();
    ResetRecordingSettings();
}

TEST(VertexBufferParts, PackedNormalsEncodeTheirFieldsAndDecodeBackWithinOne)
{
    // X and Y in 11 bits, Z in 10, two's complement; positive values scale by 1023 / 511,
    // negative ones by 1024 / 512.
    const float values[4] = {1.0f, -1.0f, 0.5f, 0.0f};
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t packed[4] = {};
    // The count is 2, yet the third field is checked below and holds 0.5. The encoder takes three
    // values whatever the count, so the input must have at least three.
    R3VertexBuffer::EncodeComponent(packed, values, eVTypeS11_11_10N, 0, 2, scale);
    uint32_t word = 0;
    std::memcpy(&word, packed, 4);
    EXPECT_EQ(word & 0x7FFu, 1023u);
    // In 11 bits, -1024 is stored as 2048 - 1024 = 1024, which is 0x400.
    EXPECT_EQ((word >> 11) & 0x7FFu, 0x400u) << "-1 is -1024 in 11 bits";
    EXPECT_EQ(word >> 22, 255u) << "trunc(0.5 x 511)";
    EXPECT_EQ(R3VertexBuffer::GetComponentSize(eVTypeS11_11_10N, 1), 4);

    // A value above its scale is divided down first and clamped to 1.
    const float big[4] = {4.0f, 0.0f, 0.0f, 0.0f};
    const float scaleTwo[4] = {2.0f, 1.0f, 1.0f, 1.0f};
    // 4 divided by its scale of 2 is 2, which is clamped to 1 and stored as 1023.
    R3VertexBuffer::EncodeComponent(packed, big, eVTypeS11_11_10N, 0, 3, scaleTwo);
    std::memcpy(&word, packed, 4);
    EXPECT_EQ(word & 0x7FFu, 1023u);

    // The decoder takes three values whatever the count, each within [-1, 1], and raises the
    // magnitudes.
    R3VertexBuffer::EncodeComponent(packed, values, eVTypeS11_11_10N, 0, 3, scale);
    // 9 lies outside the decoder's range, so a fourth element still at 9 was not written.
    float out[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    float maxAbs[4] = {};
    R3VertexBuffer::DecodeComponent(out, maxAbs, packed, eVTypeS11_11_10N, 0, 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], -1.0f);
    // The stored 255 decodes to 255 / 511, about 0.499, which is within one step of 0.5.
    EXPECT_NEAR(out[2], 0.5f, 1.0f / 511.0f);
    EXPECT_EQ(out[3], 9.0f) << "no fourth value";
    EXPECT_FLOAT_EQ(maxAbs[1], 1.0f);

    // Read back through a buffer's slot.
    R3VertexBuffer buffer;
    // The packed normal fills bytes 4 to 7 of the single 8-byte vertex, so the copy below goes to
    // the same offset of 4.
    ASSERT_NO_FATAL_FAILURE(AllocateAndLockVertices(buffer, eVertexAttribute_Normal, 4, 3, eVTypeS11_11_10N, 1));
    std::memcpy(static_cast<uint8_t*>(buffer.GetLockedData()) + 4, packed, 4);
    ASSERT_TRUE(buffer.Unlock());
    float read[3] = {};
    ASSERT_TRUE(buffer.GetAttributeData(read, 12, 4, eVertexAttribute_Normal, 0));
    EXPECT_FLOAT_EQ(read[0], 1.0f);
    EXPECT_FLOAT_EQ(read[1], -1.0f);
    EXPECT_FALSE(buffer.GetAttributeData(read, 12, 4, eVertexAttribute_Color0, 0)) << "an absent slot";
}

TEST(VertexBufferParts, HalfFloatsAndIntegerFormatsConvertAsStored)
{
    // A half has one sign bit, five exponent bits with a bias of 15, and ten fraction bits. 0x3C00
    // has exponent 15 and gives 1, 0xC000 has the sign and exponent 16 and gives -2, and 0x3800
    // has exponent 14 and gives 0.5.
    const uint16_t halves[4] = {0x3C00, 0xC000, 0x3800, 0x0001}; // 1, -2, 0.5, the smallest denormal
    float out[4] = {};
    float maxAbs[4] = {};
    R3VertexBuffer::DecodeComponent(out, maxAbs, reinterpret_cast<const uint8_t*>(halves), eVTypeF16, 0, 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], 0.5f);
    // The smallest denormal must come through as 2 to the power -24 and not be flushed to zero;
    // the loop below checks that it also encodes back to the same bits.
    EXPECT_EQ(out[3], std::ldexp(1.0f, -24));
    uint16_t back[4] = {};
    const float scale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    R3VertexBuffer::EncodeComponent(reinterpret_cast<uint8_t*>(back), out, eVTypeF16, 0, 4, scale);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], halves[i]) << i;

    // Integer formats round halves up and clamp to their range, with no scale.
    int16_t s16 = 0;
    // The scale of 4 is ignored here: dividing by it would give 0.625 and store 1, not 3.
    R3VertexBuffer::EncodeComponentValue(reinterpret_cast<uint8_t*>(&s16), 2.5f, eVTypeS16, 0, 4.0f);
    EXPECT_EQ(s16, 3);
    // Halves go towards positive infinity, so -2.5 becomes -2 and not -3.
    R3VertexBuffer::EncodeComponentValue(reinterpret_cast<uint8_t*>(&s16), -2.5f, eVTypeS16, 0, 1.0f);
    EXPECT_EQ(s16, -2);
    uint8_t u8 = 0;
    R3VertexBuffer::EncodeComponentValue(&u8, 300.0f, eVTypeU8, 0, 1.0f);
    EXPECT_EQ(u8, 255);
    // Normalised 16-bit values: 32767 or 32768, 65535 or 65536 by the mode.
    const int16_t minus = -32768;
    // Mode 1 divides by 32768, which makes the lowest value exactly -1. Mode 0 in the unsigned
    // check below divides by 65535, which makes the highest exactly 1.
    EXPECT_FLOAT_EQ(R3VertexBuffer::DecodeComponentValue(reinterpret_cast<const uint8_t*>(&minus), eVTypeS16N, 1), -1.0f);
    const uint16_t top = 65535;
    EXPECT_FLOAT_EQ(R3VertexBuffer::DecodeComponentValue(reinterpret_cast<const uint8_t*>(&top), eVTypeU16N, 0), 1.0f);
    EXPECT_EQ(R3VertexBuffer::DecodeComponentValue(reinterpret_cast<const uint8_t*>(&top), 12, 0), 0.0f)
        << "an unrecognised format";
}

TEST(VertexBufferParts, DeclarationTypesExistOnlyForTheListedCombinations)
{
    auto type = [](int32_t format, uint32_t count) { return GetDeclarationType(R3VertexComponent{0, count, format}); };
    EXPECT_EQ(type(eVTypeFloat, 1), D3DDECLTYPE_FLOAT1);
    EXPECT_EQ(type(eVTypeFloat, 4), D3DDECLTYPE_FLOAT4);
    EXPECT_EQ(type(eVTypeU8N, 4), D3DDECLTYPE_UBYTE4N);
    EXPECT_EQ(type(eVTypeS16N, 2), D3DDECLTYPE_SHORT2N);
    // Three 16-bit components have no Direct3D 9 declaration type, so the result is the "unused"
    // marker.
    EXPECT_EQ(type(eVTypeS16N, 3), D3DDECLTYPE_UNUSED);
    EXPECT_EQ(type(eVTypeU16N, 4), D3DDECLTYPE_USHORT4N);
    EXPECT_EQ(type(eVTypeU8, 4), D3DDECLTYPE_UBYTE4);
    EXPECT_EQ(type(eVTypeS16, 2), D3DDECLTYPE_SHORT2);
    EXPECT_EQ(type(eVTypeF16, 4), D3DDECLTYPE_FLOAT16_4);
    // These two formats have no declaration type at any width, which fits GetSupportedVertexFormat
    // turning them into others.
    EXPECT_EQ(type(eVTypeS8N, 4), D3DDECLTYPE_UNUSED);
    EXPECT_EQ(type(eVTypeS11_11_10N, 3), D3DDECLTYPE_UNUSED);
    uint8_t usage = 0, index = 0;
    GetAttributeUsage(eVertexAttribute_TexCoord5, usage, index);
    EXPECT_EQ(usage, 5) << "TEXCOORD";
    EXPECT_EQ(index, 5);
    // For TexCoord5 the usage and the index are both 5, so this second attribute is what would
    // show the two outputs swapped: usage 3, index 1.
    GetAttributeUsage(eVertexAttribute_Normal1, usage, index);
    EXPECT_EQ(usage, 3) << "NORMAL";
    EXPECT_EQ(index, 1);
}

TEST(VertexBufferParts, ASystemBufferReadsItsVerticesStraightIntoItsDeviceBuffer)
{
    MakeDevice(true);
    // Two vertices of 8 bytes filled with 1 to 16. No byte is zero, so a buffer that was left
    // blank could not match.
    std::vector<uint8_t> bytes(2 * 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    MetaStream writer;
    ASSERT_TRUE(writer.OpenForWrite(nullptr, nullptr));
    writer.SerializeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Ptr<DataStream> image;
    // Closing the writer hands over the finished stream, which the reader then attaches to.
    writer.CloseAndGetStream(image);
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(image, eMetaStreamMode_Read, nullptr));

    R3VertexBuffer buffer;
    // A format the device cannot read stays as stored: system buffers are not converted.
    buffer.SetAttribute(eVertexAttribute_Position, 0, 4, eVTypeS8N);
    buffer.SetAttribute(eVertexAttribute_TexCoord0, 4, 4, eVTypeU8N);
    // The stream holds just the 16 vertex bytes, so the layout, counts and usage must be set on
    // the buffer before SerializeData runs.
    buffer.mNumVerts = 2;
    buffer.mVertSize = 8;
    buffer.mUsage = R3VertexBuffer::eUsage_System;
    ASSERT_EQ(buffer.SerializeData(reader), 1);
    EXPECT_FALSE(buffer.HasCPUData()) << "no CPU copy for a system buffer";
    ASSERT_NE(buffer.mpD3DBuffer, nullptr);
    D3DVERTEXBUFFER_DESC desc;
    ASSERT_EQ(buffer.mpD3DBuffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(buffer.mVertSize, 8);
    EXPECT_EQ(buffer.mVertexComponents[eVertexAttribute_Position].mType, eVTypeS8N);
    // There is no CPU copy, so this lock maps the device buffer and the comparison sees the bytes
    // that were read into it.
    ASSERT_TRUE(buffer.Lock(true));
    EXPECT_EQ(std::memcmp(buffer.GetLockedData(), bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(buffer.Unlock());
    RenderDevice::ResetForTests();
    ResetRecordingSettings();
}
