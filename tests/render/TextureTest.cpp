/*
 * Tests textures, fonts, the built-in render resources and the render target pool, mostly on a
 * Direct3D 9 device that records what it is asked. Many texture tests take one path: Create and
 * Fill make a known picture, WriteTextureImage turns it into bytes, a test may patch those bytes,
 * ReadImage loads them, and ReadTexel checks the texels once the surfaces have streamed in. The
 * fixture starts the device and resets the mip skip and the streaming switch. Both are static
 * state of R3Texture, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include "support/DescribedMade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EngineTestPaths.h"
#include "SampleFontTestUtil.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"
#include "core/Thread.h"
#include "render/device/Font.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3RenderTargetPool.h"
#include "resources/HandleObjectInfo.h"
#include "render/device/R3Texture.h"
#include "render/device/R3TextureTransfer.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "core/LinearHeap.h"
#include "render/device/RenderResourceTypes.h"
#include "platform/DeviceAllocation.h"
#include "platform/GameWindow.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "support/ConsoleLines.h"
#include "support/ObjectImage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// A read-only stream over bytes that logs the size of every read and can fail the reads after
// a given number of them.
class ProbeStream final : public DataStream
{
public:
    // The stream owns its bytes. A loaded texture goes on reading its surfaces from the stream
    // after ReadImage has returned, when the caller's string may be gone.
    explicit ProbeStream(std::string bytes) : DataStream(ResourceAddress(Symbol("probe.d3dtx"), eResourceScheme_Memory)), mBytes(std::move(bytes)) {}
    bool DoRead(DataStreamOp& op) override
    {
        // The size is logged before the failure test, so a refused read is in the log and counts
        // too. With mFailAfter at 2 the first two reads go through and the third, which makes the
        // log three long, fails.
        mReads.push_back(op.mSize);
        if (mFailAfter >= 0 && static_cast<int32_t>(mReads.size()) > mFailAfter)
            return false;
        // Both numbers are unsigned. Without this test an offset past the end would wrap the
        // subtraction below to a huge count, and the copy would run out of the string.
        if (op.mOffset > mBytes.size())
            return false;
        // A read that crosses the end copies what is left, reports that count and still returns
        // false. With 10 bytes in the stream, a read of 8 at offset 6 copies 4 and fails.
        const uint64_t n = std::min<uint64_t>(op.mSize, mBytes.size() - op.mOffset);
        std::memcpy(op.mpBuffer, mBytes.data() + op.mOffset, static_cast<size_t>(n));
        op.mCompleted = static_cast<uint32_t>(n);
        return n == op.mSize;
    }
    bool DoWrite(DataStreamOp&) override { return false; }
    void GetInfo(DataStreamInfo& info, uint32_t) override { info.mSize = mBytes.size(); }

    std::string mBytes;
    std::vector<uint32_t> mReads;
    // A negative value turns the failures off. The number covers all reads logged so far, so a
    // test that wants the next read but one to fail sets it to the present log size plus one.
    int32_t mFailAfter = -1;
};

// Serializes any described object, fonts as well as textures, into a stream in memory and returns
// its bytes. A caller that passes result judges the outcome itself. Without it, anything but
// success fails the running test.
std::string WriteTextureImage(void* object, MetaClassDescription* description, int32_t* result = nullptr)
{
    MetaStream stream;
    EXPECT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    const int32_t r = MetaSerialize::SerializeObject(stream, object, description);
    if (result)
    {
        *result = r;
    }
    else
    {
        EXPECT_EQ(r, eMetaOp_Succeed);
    }
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    // If closing gives no stream, the string stays empty and the read below is skipped, so image
    // is not used when it is null.
    std::string bytes(image ? static_cast<size_t>(image->GetSize()) : 0u, '\0');
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty())
    {
        EXPECT_TRUE(image->Read(op));
    }
    return bytes;
}

// Loads an object from a stream the caller supplies. For a texture this reads the description and
// the region headers, while the texels stay in the source until they are requested. A test can
// therefore keep its own pointer to the stream and watch the later reads.
int32_t ReadImage(const Ptr<DataStream>& source, void* object, MetaClassDescription* description)
{
    MetaStream stream;
    if (!stream.Attach(source, eMetaStreamMode_Read, nullptr))
        return eMetaOp_Fail;
    return MetaSerialize::SerializeObject(stream, object, description);
}

int32_t ReadImage(const std::string& bytes, void* object, MetaClassDescription* description)
{
    // No pointer to this stream is kept here. The texels can still be loaded afterwards because
    // the texture that was read holds on to its source.
    return ReadImage(Ptr<DataStream>(new ProbeStream(bytes)), object, description);
}

// A texel pattern that differs per mip, face and position.
uint32_t Texel(int32_t mip, int32_t face, int32_t x, int32_t y)
{
    // Alpha is 0xFF, red mixes mip and face, green is x and blue is y. Mip 1, face 4 at (3, 2)
    // gives 31 + 28 = 59, so 0xFF3B0302. For mip 9 the sum is 279, or 0x117; its ninth bit falls
    // into the alpha byte, where all bits are set already, and red becomes 0x17. Positions repeat
    // after 256 texels.
    return 0xFF000000u | static_cast<uint32_t>(mip * 31 + face * 7) << 16 | static_cast<uint32_t>(x & 0xFF) << 8 |
           static_cast<uint32_t>(y & 0xFF);
}

// Writes the Texel pattern to each face and mip through write locks. It stores four bytes per
// texel and takes one block for one texel, so it suits ARGB8 textures and not block-compressed
// ones. The first refused lock ends it with false, leaving the remaining surfaces unwritten.
bool Fill(R3Texture& t)
{
    for (uint32_t face = 0; face < t.GetFaceCount(); ++face)
        for (uint32_t mip = 0; mip < t.mNumMipLevels; ++mip)
        {
            R3Texture::LockRequest request;
            request.mMip = static_cast<int32_t>(mip);
            request.mFace = static_cast<int32_t>(face);
            request.mbWrite = true;
            R3Texture::LockedRegion region;
            if (!t.Lock(region, request))
                return false;
            for (int32_t y = 0; y < region.mRows; ++y)
                for (int32_t x = 0; x < region.mWidthInBlocks; ++x)
                {
                    const uint32_t texel = Texel(static_cast<int32_t>(mip), static_cast<int32_t>(face), x, y);
                    // Rows start a pitch apart, which can be more than the width times four, so
                    // the row offset comes from mPitch and only the column offset from the texel
                    // size.
                    std::memcpy(region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + 4u * static_cast<size_t>(x), &texel, 4);
                }
            t.Unlock(region);
        }
    return true;
}

// The texel at (x, y) of a mip, read through a lock.
uint32_t ReadTexel(R3Texture& t, int32_t mip, int32_t face, int32_t x, int32_t y)
{
    // A refused lock gives 0. The pattern's alpha byte is 0xFF, so that 0 cannot be taken for a
    // texel written by Fill. The position is not checked against the mip's size, so the caller
    // must keep x and y inside it.
    R3Texture::LockRequest request;
    request.mMip = mip;
    request.mFace = face;
    request.mbRead = true;
    R3Texture::LockedRegion region;
    if (!t.Lock(region, request))
        return 0;
    uint32_t texel = 0;
    std::memcpy(&texel, region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + 4u * static_cast<size_t>(x), 4);
    t.Unlock(region);
    return texel;
}

R3TextureCreateParams Params(uint16_t width, uint16_t height, int32_t format = eSurface_ARGB8, uint16_t mips = 0,
                             int32_t layout = eTextureLayout_2D)
{
    // A mip count of 0, the default, asks for the whole chain down to one texel: a 512 x 512
    // texture gets ten levels and a 64 x 64 one seven.
    R3TextureCreateParams p;
    p.mWidth = width;
    p.mHeight = height;
    p.mFormat = format;
    p.mMipCount = mips;
    p.mLayout = layout;
    return p;
}

// The 20 bytes of a region header as the stream holds them.
std::string HeaderBytes(int32_t face, int32_t mip, int32_t count, int32_t size, int32_t pitch)
{
    // The five numbers are copied in the machine's own byte order, so the result can be searched
    // for in a written image and put in the place of another header of the same length.
    const int32_t values[5] = {face, mip, count, size, pitch};
    return std::string(reinterpret_cast<const char*>(values), sizeof(values));
}

// Gives each test a fresh recording device, with no mip skip and with streaming on.
class TextureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        // These two settings belong to the class and outlive both texture and device. A skip left
        // over from another test would lower the number of surfaces a read texture loads.
        R3Texture::SetTextureMipSkip(0);
        R3Texture::SetStreamingEnabled(true);
    }
    // Only the device is reset here. A test that changes the mip skip or the streaming switch has
    // to restore it before it ends.
    void TearDown() override { RenderDevice::ResetForTests(); }
    RecordingDevice* Device() { return AsRecordingDevice(RenderDevice::GetD3DDevice()); }
};
} // namespace

TEST_F(TextureTest, TenMipsAreWrittenSmallestFirstAndStreamBackIn)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(512, 512)));
    ASSERT_EQ(texture.mNumMipLevels, 10u);
    ASSERT_TRUE(Fill(texture));
    // The version is set to an older number to show that writing raises it to 5, both in the
    // texture that is written and in the image.
    texture.mVersion = 2;
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    EXPECT_EQ(texture.mVersion, 5);

    R3Texture read;
    ASSERT_EQ(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
    EXPECT_EQ(read.mVersion, 5);
    ASSERT_EQ(read.mRegionHeaders.size(), 10u);
    for (int32_t i = 0; i < 10; ++i)
    {
        const R3Texture::RegionStreamHeader& h = read.mRegionHeaders[static_cast<size_t>(i)];
        // Regions run from the smallest mip to the largest, so a texture can be shown coarsely
        // before all of it is read. Region 0 is mip 9: one texel, pitch 4, 4 bytes. Region 9 is
        // mip 0: pitch 2048 and 2048 * 512 = 1048576 bytes.
        const int32_t mip = 9 - i;
        EXPECT_EQ(h.mMipIndex, mip);
        EXPECT_EQ(h.mMipCount, 1);
        EXPECT_EQ(h.mPitch, 4 * std::max(1, 512 >> mip));
        EXPECT_EQ(h.mDataSize, h.mPitch * std::max(1, 512 >> mip));
    }
    // Reading the image loads no surface. The texture remembers its stream until the last surface
    // is in, and then lets it go.
    EXPECT_TRUE(read.HasStreamData());
    EXPECT_EQ(read.mNumSurfacesLoaded, 0u);
    read.LoadAllSurfacesNow();
    EXPECT_EQ(read.mNumSurfacesLoaded, 10u);
    EXPECT_FALSE(read.HasStreamData());
    for (const auto& [mip, x, y] : {std::tuple{0, 511, 300}, std::tuple{3, 5, 60}, std::tuple{9, 0, 0}})
        EXPECT_EQ(ReadTexel(read, mip, 0, x, y), Texel(mip, 0, x, y)) << "mip " << mip;
}

TEST_F(TextureTest, TextureWithMissingMipsIsNotWritten)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(64, 64)));
    const uint32_t allocated = texture.mNumMipLevelsAllocated;
    // This is the state of a texture that is still streaming: it claims seven levels but has three
    // allocated. Writing it must be refused before the first byte goes out, which the unchanged
    // stream position shows.
    texture.mNumMipLevelsAllocated = 3;
    MetaStream stream;
    ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    const uint64_t before = stream.GetPos();
    EXPECT_EQ(R3Texture::MetaOperation_Serialize(&texture, GetMetaClassDescription<R3Texture>(), nullptr, &stream),
              eMetaOp_Invalid);
    EXPECT_EQ(stream.GetPos(), before);
    // The device texture still holds its seven levels, so the true count goes back before the
    // texture is destroyed.
    texture.mNumMipLevelsAllocated = allocated;
}

TEST_F(TextureTest, ATextureWithASurfaceThatCannotBeReadIsNotWritten)
{
    // Each row claims one mip more than the device texture holds.
    struct Case
    {
        int32_t layout;
        uint16_t mips;
    };
    for (const Case& c : {Case{eTextureLayout_2D, 1}, Case{eTextureLayout_2D, 3}, Case{eTextureLayout_Cube, 2}})
    {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << ", " << c.mips << " mips");
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(16, 16, eSurface_ARGB8, c.mips, c.layout)));
        // Both counts are raised together, so the texture does not look half streamed as in the
        // test above. The error comes up later, when the surface of the extra level is asked for,
        // and the result is eMetaOp_Fail instead of eMetaOp_Invalid.
        texture.mNumMipLevels = c.mips + 1u;
        texture.mNumMipLevelsAllocated = c.mips + 1u;
        MetaStream stream;
        ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
        EXPECT_EQ(R3Texture::MetaOperation_Serialize(&texture, GetMetaClassDescription<R3Texture>(), nullptr, &stream),
                  eMetaOp_Fail);
        // The counts return to what the device texture holds before the destructor runs, also when
        // the expectation above has failed.
        texture.mNumMipLevels = texture.mNumMipLevelsAllocated = c.mips;
    }
}

TEST_F(TextureTest, CubeOfThreeMipsWritesSixRegionsPerMip)
{
    R3Texture cube;
    ASSERT_TRUE(cube.Create(Params(16, 16, eSurface_ARGB8, 3, eTextureLayout_Cube)));
    ASSERT_TRUE(Fill(cube));
    R3Texture read;
    ASSERT_EQ(ReadImage(WriteTextureImage(&cube, GetMetaClassDescription<R3Texture>()), &read, GetMetaClassDescription<R3Texture>()),
              eMetaOp_Succeed);
    // Three mips of six faces make 18 regions. The mip changes slowest and the smallest comes
    // first: region 7 is mip 2 - 7 / 6 = 1, face 7 % 6 = 1.
    ASSERT_EQ(read.mRegionHeaders.size(), 18u);
    for (size_t i = 0; i < 18; ++i)
    {
        EXPECT_EQ(read.mRegionHeaders[i].mMipIndex, 2 - static_cast<int32_t>(i / 6));
        EXPECT_EQ(read.mRegionHeaders[i].mFaceIndex, static_cast<int32_t>(i % 6));
    }
    read.LoadAllSurfacesNow();
    // Mip 1 of face 4 is neither the first nor the last region, so a mix-up of faces or mips would
    // show in the red byte.
    EXPECT_EQ(ReadTexel(read, 1, 4, 3, 2), Texel(1, 4, 3, 2));
}

TEST_F(TextureTest, RowsArePaddedToAPitchOfFourBytes)
{
    struct Case
    {
        int32_t format;
        uint16_t width;
        int32_t pitch;
    };
    for (const Case& c : {Case{eSurface_ARGB8, 3, 12}, Case{eSurface_A8, 1, 4}})
    {
        // A device profile may lack one of the formats. Its row is passed over, and the other one
        // is still tested.
        if (RenderDevice::GetDeviceFormat(static_cast<TextureSurfaceFormat>(c.format)) == D3DFMT_UNKNOWN)
            continue;
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(c.width, 1, c.format, 1)));
        R3Texture::LockRequest request;
        request.mbWrite = true;
        R3Texture::LockedRegion region;
        ASSERT_TRUE(texture.Lock(region, request));
        // Only the bytes of the texels are set. The rest of the row is left alone, so the zeros
        // expected in the padding do not come from the test.
        std::memset(region.mpData, 0xAB, static_cast<size_t>(region.mWidthInBlocks) * static_cast<size_t>(region.mBitsPerBlock / 8));
        texture.Unlock(region);
        const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
        R3Texture read;
        ASSERT_EQ(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        ASSERT_EQ(read.mRegionHeaders.size(), 1u);
        EXPECT_EQ(read.mRegionHeaders[0].mPitch, c.pitch) << "format " << c.format;
        EXPECT_EQ(read.mRegionHeaders[0].mDataSize, c.pitch);
        // The padding is zero and the texels come back.
        const size_t rowBytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.pitch == 4 && c.width == 1 ? 1 : 4);
        // The texels are the last thing in the image, so its last pitch bytes are the single row.
        // For A8 of width 1 that is one byte 0xAB and three zeros. For ARGB8 of width 3 it is
        // twelve bytes 0xAB and no padding, since 3 * 4 is a multiple of four already.
        const std::string row = image.substr(image.size() - static_cast<size_t>(c.pitch));
        EXPECT_EQ(row.substr(0, rowBytes), std::string(rowBytes, '\xAB'));
        EXPECT_EQ(row.substr(rowBytes), std::string(static_cast<size_t>(c.pitch) - rowBytes, '\0'));
    }
}

TEST_F(TextureTest, TextureTypeGivesTheRenderResourceType)
{
    struct Case
    {
        int32_t type;
        R3RenderResourceType resource;
    };
    for (const Case& c : {Case{15, eRenderResource_DiffuseTexture}, Case{5, eRenderResource_MiscTexture},
                          Case{20, eRenderResource_NormalmapTexture}, Case{24, eRenderResource_AOTexture}})
    {
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_ARGB8, 1)));
        // The type is stored in the image, while the resource type is worked out from it. It is
        // therefore checked on the texture that was read and not on the one that was written.
        texture.mType = c.type;
        R3Texture read;
        ASSERT_EQ(ReadImage(WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>()), &read, GetMetaClassDescription<R3Texture>()),
                  eMetaOp_Succeed);
        EXPECT_EQ(read.GetResourceType(), c.resource) << "type " << c.type;
        // 0x111 is also what a freshly made sampler state holds, so the state comes through
        // writing and reading unchanged.
        EXPECT_EQ(read.mSamplerState.mData, 0x111u);
    }
}

TEST_F(TextureTest, RegionHeadersAreCheckedWhenTheTextureIsRead)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(8, 8, eSurface_ARGB8, 1)));
    ASSERT_TRUE(Fill(texture));
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    // An 8 x 8 ARGB8 level has rows of 32 bytes and 8 * 32 = 256 bytes in all. Finding exactly
    // these 20 bytes gives the place that the patches below overwrite.
    const std::string good = HeaderBytes(0, 0, 1, 256, 32);
    const size_t at = image.find(good);
    ASSERT_NE(at, std::string::npos);
    {
        // A mip count of 0 reads as 1.
        std::string patched = image;
        // The old and the new header are both 20 bytes long, so nothing behind them moves and the
        // rest of the image stays valid.
        patched.replace(at, 20, HeaderBytes(0, 0, 0, 256, 32));
        R3Texture read;
        ASSERT_EQ(ReadImage(patched, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        EXPECT_EQ(read.mRegionHeaders[0].mMipCount, 1);
    }
    // Headers that would drive a lock or a copy past a surface fail the load.
    for (const std::string& hostile : {HeaderBytes(0, 4, 1, 256, 32), HeaderBytes(1, 0, 1, 256, 32),
                                       HeaderBytes(0, 0, 1, 256, 16), HeaderBytes(0, 0, 1, 1024, 32),
                                       HeaderBytes(0, 0, 1, 0x7FFFFFFF, 32), HeaderBytes(-1, 0, 1, 256, 32),
                                       HeaderBytes(0, 0, 3, 256, 32)})
    {
        // The texture has one face and one mip. Mip 4, face 1 and face -1 do not exist, a pitch of
        // 16 is shorter than a row of 32 bytes, sizes of 1024 and 0x7FFFFFFF do not fit 8 rows of
        // 32, and a mip count of 3 runs past the last level.
        std::string patched = image;
        patched.replace(at, 20, hostile);
        R3Texture read;
        EXPECT_NE(ReadImage(patched, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        EXPECT_FALSE(read.HasStreamData());
        // After a refused load the texture keeps no stream, so a request for all surfaces finds
        // nothing to read and has to return without loading.
        read.LoadAllSurfacesNow();
        EXPECT_EQ(read.mNumSurfacesLoaded, 0u);
    }
    // A region count the file cannot hold, or a negative one, is damaged data (0), not a lack of
    // memory (3).
    for (int32_t count : {0x7FFFFFFF, 100000000, -1})
    {
        SCOPED_TRACE(count);
        // The stream header (regions, auxiliary records, data bytes) sits just before the region header.
        std::string patched = image;
        ASSERT_GE(at, 12u);
        // The three numbers must be 1 region, 0 auxiliary records and 256 data bytes. Checking
        // them first makes sure that the next step overwrites the region count and not some other
        // member.
        ASSERT_EQ(patched.substr(at - 12, 12), std::string("\x01\0\0\0\0\0\0\0\0\x01\0\0", 12));
        std::memcpy(patched.data() + at - 12, &count, 4);
        R3Texture read;
        EXPECT_EQ(ReadImage(patched, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Fail);
        EXPECT_FALSE(read.HasStreamData());
    }
    // A truncated file fails rather than reading past its end.
    for (size_t cut : {image.size() - 1, image.size() / 2, size_t{8}})
    {
        R3Texture read;
        // The result of the load is left open, because the cuts strike different places: one byte
        // less costs only texels, while 8 bytes leave no room for the headers. The call must
        // return, and no more than the one surface there is may count as loaded.
        ReadImage(image.substr(0, cut), &read, GetMetaClassDescription<R3Texture>());
        read.LoadAllSurfacesNow();
        EXPECT_LE(read.mNumSurfacesLoaded, 1u);
    }
}

// Builds a run of 32-bit numbers as they lie in an image, in the machine's byte order, for finding
// and replacing neighbouring members.
std::string Words(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t v : values)
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

// Swaps the first place where from occurs and leaves later ones alone, so the pattern has to be
// long enough to hit the right spot. If it is not found, the test fails and the bytes come back
// unchanged.
std::string Replaced(std::string bytes, const std::string& from, const std::string& to)
{
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        bytes.replace(at, from.size(), to);
    return bytes;
}

// One byte per texel of an A8 texture, through a lock: write a pattern or read one texel.
uint8_t ByteTexel(int32_t mip, int32_t x, int32_t y)
{
    // Mip 1 at (1, 1) gives 64 + 4 + 1 + 1 = 70. Inside a mip of up to 4 x 4 the values run from 1
    // to 16 above the mip's base and do not repeat, and since none of them is 0 a texel cannot be
    // mistaken for padding.
    return static_cast<uint8_t>(0x40 * mip + 4 * y + x + 1);
}

// The counterpart of Fill for A8 textures: one byte per texel, and face 0 only, as it is used on
// flat textures.
bool FillBytes(R3Texture& t)
{
    for (uint32_t mip = 0; mip < t.mNumMipLevels; ++mip)
    {
        R3Texture::LockRequest request;
        request.mMip = static_cast<int32_t>(mip);
        request.mbWrite = true;
        R3Texture::LockedRegion region;
        if (!t.Lock(region, request))
            return false;
        for (int32_t y = 0; y < region.mRows; ++y)
            for (int32_t x = 0; x < region.mWidthInBlocks; ++x)
                region.mpData[static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + static_cast<size_t>(x)] =
                    ByteTexel(static_cast<int32_t>(mip), x, y);
        t.Unlock(region);
    }
    return true;
}

// Returns the byte widened to 32 bits, so that -1 for a refused lock lies outside the range of
// texels.
int32_t ReadByteTexel(R3Texture& t, int32_t mip, int32_t x, int32_t y)
{
    R3Texture::LockRequest request;
    request.mMip = mip;
    request.mbRead = true;
    R3Texture::LockedRegion region;
    if (!t.Lock(region, request))
        return -1;
    const int32_t texel = region.mpData[static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + static_cast<size_t>(x)];
    t.Unlock(region);
    return texel;
}

// A request for more levels than a texture has asks for all of them, also a level too large
// for any count (a camera with no field of view asks for an endless level of detail); a level
// that is not a number asks for none.
TEST_F(TextureTest, MipRequestsPastTheLevelCountAskForEveryLevel)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_A8, 3)));
    ASSERT_TRUE(FillBytes(texture));
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    struct Row
    {
        float mLevel;
        bool mbOptional;
        // The first count is what must be loaded, the second what is aimed at, and an optional
        // request raises the second alone. A level of 5e9 is beyond 4294967295, the largest
        // unsigned 32-bit number, and C++ does not define the conversion of such a float, so the
        // level has to be limited before it becomes a count.
        uint32_t mRequired, mRequested;
    } rows[] = {
        {40.0f, false, 3, 3},
        {std::numeric_limits<float>::infinity(), false, 3, 3},
        {std::numeric_limits<float>::infinity(), true, 0, 3},
        {5e9f, false, 3, 3},
        {std::numeric_limits<float>::quiet_NaN(), false, 0, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.mLevel << (row.mbOptional ? " optional" : ""));
        // Each row reads a texture of its own. Requests do not shrink, so the counts of an earlier
        // row would hide what a later one asks for.
        R3Texture read;
        ASSERT_EQ(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        ASSERT_TRUE(read.HasStreamData());
        if (row.mbOptional)
            read.RequestOptionalMipLevel(row.mLevel);
        else
            read.RequestMipLevel(row.mLevel);
        EXPECT_EQ(read.mNumSurfacesRequired, row.mRequired);
        EXPECT_EQ(read.mNumSurfacesRequested, row.mRequested);
    }
}

// A region may hold several consecutive levels of one face: its levels lie one after another
// from its first mip on, rows a pitch apart, and each level is loaded into its own surface.
TEST_F(TextureTest, ARegionOfSeveralLevelsLoadsEachLevel)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_A8, 3)));
    ASSERT_EQ(texture.mNumMipLevels, 3u);
    ASSERT_TRUE(FillBytes(texture));
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    // As written, one region per level, smallest first, every row padded to 4 bytes.
    const std::string headers =
        Words({3, 0, 28}) + HeaderBytes(0, 2, 1, 4, 4) + HeaderBytes(0, 1, 1, 8, 4) + HeaderBytes(0, 0, 1, 16, 4);
    // These strings spell out the bytes of each level as the image holds them, so that the data
    // part can be found and put in another order.
    std::string mip0, mip1, mip2;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            mip0 += char(ByteTexel(0, x, y));
    // A row of mip 1 has two texels, and two zero bytes fill it up to the pitch of 4.
    for (int32_t y = 0; y < 2; ++y)
        mip1 += std::string{char(ByteTexel(1, 0, y)), char(ByteTexel(1, 1, y)), 0, 0};
    mip2 = std::string{char(ByteTexel(2, 0, 0)), 0, 0, 0};
    struct Row
    {
        // The row that reads joins mip 0 and mip 1: 4 rows of 4 bytes and 2 rows of 4 bytes are 16
        // + 8 = 24. Each of the other rows breaks one rule for the size, the mip range or the
        // pitch.
        std::string mHeader;
        bool mbReads;
    } rows[] = {
        {HeaderBytes(0, 0, 2, 24, 4), true},
        {HeaderBytes(0, 0, 2, 16, 4), false}, // the size of its first level only
        {HeaderBytes(0, 1, 3, 24, 4), false}, // past the last level
        {HeaderBytes(0, 0, 2, 12, 2), false}, // a pitch shorter than a row
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::PrintToString(row.mHeader));
        // Mips 0 and 1 in one region, mip 0 first; the last header's bytes are left unread.
        std::string patched =
            Replaced(image, headers, Words({2, 0, 28}) + HeaderBytes(0, 2, 1, 4, 4) + row.mHeader + std::string(20, '\0'));
        // The image was written with mip 1 before mip 0. A region that starts at mip 0 needs that
        // level's 16 bytes first, so the two change places while the total stays at 28 bytes.
        patched = Replaced(patched, mip2 + mip1 + mip0, mip2 + mip0 + mip1);
        R3Texture read;
        ASSERT_EQ(ReadImage(patched, &read, GetMetaClassDescription<R3Texture>()) == eMetaOp_Succeed, row.mbReads);
        if (!row.mbReads)
            continue;
        read.LoadAllSurfacesNow();
        // Surfaces are counted, not regions: two regions bring in three levels here.
        EXPECT_EQ(read.mNumSurfacesLoaded, 3u);
        EXPECT_FALSE(read.HasStreamData());
        for (const auto& [mip, x, y] : {std::tuple{0, 3, 3}, std::tuple{0, 1, 2}, std::tuple{1, 1, 1}, std::tuple{2, 0, 0}})
            EXPECT_EQ(ReadByteTexel(read, mip, x, y), ByteTexel(mip, x, y)) << "mip " << mip;
    }
}

// A texture's size and level count are taken as the file gives them; only a level count no
// 32-bit size has and a format without a block size are refused.
TEST_F(TextureTest, SizesAndLevelCountsAreTakenAsTheFileGivesThem)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(1, 1, eSurface_ARGB8, 1)));
    ASSERT_TRUE(Fill(texture));
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    // mNumMipLevels, mWidth, mHeight and mSurfaceFormat lie one after another.
    const std::string members = Words({1, 1, 1, eSurface_ARGB8});
    const std::string region = HeaderBytes(0, 0, 1, 4, 4);
    struct Row
    {
        // A size has as many levels as it can be halved down to one texel: 20000 >> 14 = 1 gives
        // 15 levels, and 1 << 19 gives 20. A width of -1 is stored as 4294967295, which is 1 after
        // 31 halvings and so has 32 levels.
        int32_t mMips, mWidth, mFormat;
        bool mbReads;
    } rows[] = {
        {15, 20000, eSurface_ARGB8, true},  // wider than 16384: level 14 is one texel
        {20, 1 << 19, eSurface_ARGB8, true}, // more than 16 levels
        {32, -1, eSurface_ARGB8, true},      // the widest 32-bit size, all of its levels
        {33, -1, eSurface_ARGB8, false},     // more levels than any 32-bit size halves through
        {1, 1, 9, false},                    // a format with no block size
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.mMips << " levels, " << row.mWidth << " wide, format " << row.mFormat);
        std::string patched = Replaced(image, members, Words({row.mMips, row.mWidth, 1, row.mFormat}));
        // The one region is moved to the last level, where even the widest texture is a single
        // texel. Its size and pitch of 4 bytes therefore remain right.
        patched = Replaced(patched, region, HeaderBytes(0, row.mMips - 1, 1, 4, 4));
        R3Texture read;
        ASSERT_EQ(ReadImage(patched, &read, GetMetaClassDescription<R3Texture>()) == eMetaOp_Succeed, row.mbReads);
        if (!row.mbReads)
            continue;
        EXPECT_EQ(read.mWidth, uint32_t(row.mWidth));
        // One level is enough for this request, and it is the one the image has data for. The
        // larger levels are described but have no region.
        read.RequestMipLevel(1.0f);
        EXPECT_EQ(read.mNumSurfacesLoaded, 1u) << "the smallest level streams in";
    }
}

// The texture's and font's records as their descriptions make them, and the elements their
// containers add without a value.
TEST_F(TextureTest, DescribedRecordsAndContainerElementsStartAtTheirDefaults)
{
    const auto made = [](MetaClassDescription* pDesc, auto check) {
        describedmade::CheckMadeThroughDescription(pDesc, check);
    };
    // The checks are kept as lambdas because they serve twice: for a record made through its
    // description, and for the element a container adds by itself. Both ways have to give the same
    // defaults.
    const auto region = [](const void* p) {
        const auto& r = *static_cast<const R3ToonGradientRegion*>(p);
        EXPECT_EQ(r.mColor, Color(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(r.mSize, 0.0f);
        EXPECT_EQ(r.mGradientSize, 0.0f);
    };
    const auto glyph = [](const void* p) {
        const auto& g = *static_cast<const Font::GlyphInfo*>(p);
        EXPECT_EQ(g.mTexturePage, 0);
        EXPECT_EQ(g.mChannel, 0);
        EXPECT_EQ(g.mGlyph.left + g.mGlyph.right + g.mGlyph.top + g.mGlyph.bottom, 0.0f);
        EXPECT_EQ(g.mWidth, -1.0f);
        EXPECT_EQ(g.mHeight, -1.0f);
        EXPECT_EQ(g.mXOffset + g.mYOffset, 0.0f);
        EXPECT_EQ(g.mXAdvance, -1.0f);
    };
    made(GetMetaClassDescription<R3ToonGradientRegion>(), region);
    made(GetMetaClassDescription<Font::GlyphInfo>(), glyph);
    made(GetMetaClassDescription<R3SamplerStateBlock>(),
         [](const void* p) { EXPECT_EQ(static_cast<const R3SamplerStateBlock*>(p)->mData, 0x111u); });
    made(GetMetaClassDescription<TRect<float>>(), [](const void* p) {
        const auto& r = *static_cast<const TRect<float>*>(p);
        EXPECT_EQ(r.left + r.right + r.top + r.bottom, 0.0f);
    });
    R3Texture toon;
    // The value pointer is null, so the container must make the element with its defaults instead
    // of copying one.
    toon.mToonRegions.AddElement(0, nullptr, nullptr, nullptr);
    ASSERT_EQ(toon.mToonRegions.GetSize(), 1);
    region(&toon.mToonRegions[0]);
    Font font;
    // The map takes its key by address, while the value is null as above and is made by the map.
    const unsigned int code = 65;
    font.mGlyphInfo.SetElement(0, &code, nullptr, nullptr);
    ASSERT_EQ(font.mGlyphInfo.GetSize(), 1);
    glyph(font.mGlyphInfo.GetElement(0));
}

TEST_F(TextureTest, OddSizedDxt1TextureIsBlockRoundedOnTheDevice)
{
    // Device profiles differ in the compressed formats they offer. Without DXT1 there is nothing
    // to measure.
    if (RenderDevice::GetDeviceFormat(eSurface_DXT1) == D3DFMT_UNKNOWN)
        GTEST_SKIP() << "no DXT1 on this device profile";
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(10, 6, eSurface_DXT1, 1)));
    EXPECT_EQ(texture.mWidth, 10u);
    EXPECT_EQ(texture.mHeight, 6u);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(static_cast<IDirect3DTexture9*>(texture.mpD3DTexture)->GetLevelDesc(0, &desc), D3D_OK);
    // DXT1 stores blocks of 4 x 4 texels, so the device gets 10 rounded up to 12 and 6 rounded up
    // to 8. The texture itself goes on reporting the size it was asked for.
    EXPECT_EQ(desc.Width, 12u);
    EXPECT_EQ(desc.Height, 8u);
}

// Growing a streamed DXT1 chain drops top levels only while the halved size stays whole blocks:
// asked for the smallest level of a 16 x 16 chain of five, it stops at 4 x 4 and keeps three.
TEST_F(TextureTest, GrowingABlockCompressedChainKeepsTheLevelsBelowABlock)
{
    if (RenderDevice::GetDeviceFormat(eSurface_DXT1) == D3DFMT_UNKNOWN)
        GTEST_SKIP() << "no DXT1 on this device profile";
    R3Texture texture;
    // The fields are filled in by hand and Create is not called, so there is no device texture yet
    // and GrowMipLevels has to make the first one.
    texture.mTextureLayout = eTextureLayout_2D;
    texture.mSurfaceFormat = eSurface_DXT1;
    texture.mWidth = 16;
    texture.mHeight = 16;
    texture.mNumMipLevels = 5;
    // From 16 the top level can be dropped twice, to 8 and to 4. The next half, 2, is no whole
    // block, so the levels of 4, 2 and 1 texels remain.
    ASSERT_TRUE(texture.GrowMipLevels(1));
    EXPECT_EQ(texture.mNumMipLevelsAllocated, 3u);
    ASSERT_NE(texture.mpD3DTexture, nullptr);
    auto* device = static_cast<IDirect3DTexture9*>(texture.mpD3DTexture);
    EXPECT_EQ(device->GetLevelCount(), 3u);
    D3DSURFACE_DESC desc;
    // Level 0 of the device texture is mip 2 of the texture here: 16 >> 2 = 4. The two numberings
    // agree only when the whole chain is allocated.
    ASSERT_EQ(device->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
    // Asking for fewer than it holds changes nothing; asking for all grows to the whole chain.
    EXPECT_TRUE(texture.GrowMipLevels(2));
    EXPECT_EQ(texture.mNumMipLevelsAllocated, 3u);
    EXPECT_TRUE(texture.GrowMipLevels(5));
    EXPECT_EQ(texture.mNumMipLevelsAllocated, 5u);
    // The level count of a Direct3D texture is fixed when it is made, so growing puts a new object
    // in mpD3DTexture. It is fetched again here, as the pointer taken above belongs to the smaller
    // texture.
    ASSERT_EQ(static_cast<IDirect3DTexture9*>(texture.mpD3DTexture)->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 16u);
}

TEST_F(TextureTest, DefaultPoolSurfaceLocksThroughATemporaryCopy)
{
    R3Texture target;
    ASSERT_TRUE(target.CreateRenderTarget(4, 4, eSurface_ARGB8, 0));
    R3Texture::LockRequest write;
    write.mbWrite = true;
    R3Texture::LockedRegion region;
    ASSERT_TRUE(target.Lock(region, write));
    // A render target lies in the default pool, where the processor cannot write to it directly.
    // The lock hands out a temporary buffer, and Unlock must bring its contents to the surface.
    EXPECT_NE(region.mpTempBuffer, nullptr);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            const uint32_t texel = Texel(0, 0, x, y);
            std::memcpy(region.mpData + y * region.mPitch + 4 * x, &texel, 4);
        }
    target.Unlock(region);
    // This read takes a new lock, so the texel has made the whole trip from the buffer to the
    // target and back.
    EXPECT_EQ(ReadTexel(target, 0, 0, 3, 2), Texel(0, 0, 3, 2));
    // A second lock while one is open is refused.
    ASSERT_TRUE(target.Lock(region, write));
    R3Texture::LockedRegion second;
    EXPECT_EQ(target.Lock(second, write), nullptr);
    // The refused lock has not disturbed the first one, which is still open and is closed with its
    // own region.
    target.Unlock(region);
}

TEST_F(TextureTest, ReadableSurfaceIsTheMipItselfOnlyWhenTheCpuCanReadItAsAsked)
{
    struct Case
    {
        const char* what;
        bool exDevice; // static textures live in the default pool there
        bool renderTarget;
        int32_t mip;
        int32_t format;
        // True where the surface handed out must be the texture's own. That needs both a pool the
        // processor can read and the texture's own format. If either is missing, the caller gets a
        // converted copy in the scratch pool.
        bool itself;
        D3DFORMAT d3dFormat;
        uint32_t size;
    };
    const Case cases[] = {
        {"render target (default pool)", false, true, 0, eSurface_ARGB8, false, D3DFMT_A8R8G8B8, 8},
        {"managed texture", false, false, 1, eSurface_ARGB8, true, D3DFMT_A8R8G8B8, 4},
        {"managed texture read as another format", false, false, 1, eSurface_A8, false, D3DFMT_A8, 4},
        {"static texture of a 9Ex device (default pool)", true, false, 1, eSurface_ARGB8, false, D3DFMT_A8R8G8B8, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The kind of device decides the pool of a static texture, so each row starts over with a
        // device of its own.
        RenderDevice::ResetForTests();
        // Whether the 9Ex interface is offered has to be settled before CreateDevice. A 9Ex device
        // has no managed pool, which is why the last row expects a copy.
        GetRecordingSettings().mOfferEx = c.exDevice;
        R3RenderResourceManager::Create();
        ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
        R3Texture texture;
        if (c.renderTarget)
        {
            ASSERT_TRUE(texture.CreateRenderTarget(8, 8, eSurface_ARGB8, 0));
        }
        else
        {
            ASSERT_TRUE(texture.Create(Params(8, 8, eSurface_ARGB8, 2)));
        }
        ASSERT_TRUE(Fill(texture));
        // GetSurface and GetReadableSurface each hand out a reference that the caller must
        // release. When both give the same surface it is held twice and released twice below.
        IDirect3DSurface9* own = texture.GetSurface(c.mip, 0);
        ASSERT_NE(own, nullptr);
        IDirect3DSurface9* readable = texture.GetReadableSurface(c.mip, 0, c.format);
        ASSERT_NE(readable, nullptr);
        EXPECT_EQ(readable == own, c.itself);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(readable->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Format, c.d3dFormat);
        EXPECT_EQ(desc.Width, c.size);
        EXPECT_EQ(desc.Height, c.size);
        if (!c.itself)
        {
            EXPECT_EQ(desc.Pool, D3DPOOL_SCRATCH);
        }
        // The copy holds the mip's texels, converted.
        D3DLOCKED_RECT locked;
        ASSERT_EQ(readable->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The third row is looked at, and the texel at x = 3 starts at byte 12 for ARGB8 and at
        // byte 3 for A8. In mip 1 the wanted texel is 0xFF1F0302, of which A8 keeps the top byte,
        // 0xFF.
        const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + 2 * locked.Pitch;
        const uint32_t want = Texel(c.mip, 0, 3, 2);
        if (c.d3dFormat == D3DFMT_A8)
        {
            EXPECT_EQ(row[3], want >> 24);
        }
        else
        {
            uint32_t texel = 0;
            std::memcpy(&texel, row + 12, 4);
            EXPECT_EQ(texel, want);
        }
        readable->UnlockRect();
        readable->Release();
        own->Release();
        // The texture's own surface outlives the caller's reference.
        EXPECT_EQ(ReadTexel(texture, c.mip, 0, 3, 2), want);
    }
}

TEST_F(TextureTest, DescriptionFromADeviceSurfaceSetsSizeAndFormatOnly)
{
    struct Case
    {
        D3DFORMAT format;
        uint32_t width;
        uint32_t height;
        int32_t surfaceFormat;
    };
    for (const Case& c : {Case{D3DFMT_X8R8G8B8, 640, 360, eSurface_ARGB8}, Case{D3DFMT_A8L8, 32, 16, eSurface_AL8},
                          Case{D3DFMT_D24S8, 128, 64, eSurface_DepthStencil32}})
    {
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_ARGB8, 1)));
        // The device object is remembered because the description must change the members for size
        // and format without touching the texture that was already made. The mip count stays as
        // well.
        IDirect3DBaseTexture9* object = texture.mpD3DTexture;
        D3DSURFACE_DESC desc;
        desc.Format = c.format;
        desc.Width = c.width;
        desc.Height = c.height;
        texture.SetDescriptionFromD3D(desc);
        EXPECT_EQ(texture.mWidth, c.width) << c.format;
        EXPECT_EQ(texture.mHeight, c.height) << c.format;
        EXPECT_EQ(texture.mSurfaceFormat, c.surfaceFormat) << c.format;
        EXPECT_EQ(texture.mpD3DTexture, object);
        EXPECT_EQ(texture.mNumMipLevels, 1u);
    }
}

TEST_F(TextureTest, Ati1BlocksSurviveATripThroughADxt5Surface)
{
    IDirect3DDevice9* device = RenderDevice::GetD3DDevice();
    IDirect3DSurface9* dxt5 = nullptr;
    // The scratch pool can be locked by the processor and takes formats the device itself may not
    // support, so DXT5 needs no capability check here.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT5, D3DPOOL_SCRATCH, &dxt5, nullptr), D3D_OK);
    // An ATI1 block is 8 bytes and has the layout of the alpha half of a 16-byte DXT5 block, so it
    // can be carried there unchanged. A surface of 8 x 8 texels has two rows of two blocks, 16
    // bytes per row.
    uint8_t ati1[2 * 16];
    for (size_t i = 0; i < sizeof(ati1); ++i)
        ati1[i] = static_cast<uint8_t>(i * 37 + 5);
    D3DSURFACE_DESC desc;
    dxt5->GetDesc(&desc);
    ASSERT_TRUE(WriteSurface_D3D(dxt5, desc, ati1, 16, D3DFMT_ATI1));
    uint8_t back[2 * 16] = {};
    ASSERT_TRUE(ReadSurface_D3D(dxt5, desc, back, 2, 16, D3DFMT_ATI1));
    EXPECT_EQ(std::memcmp(ati1, back, sizeof(ati1)), 0);
    dxt5->Release();
}

// A device that takes ATI1 keeps such textures in ATI1 surfaces of the default pool, which a lock
// reaches through a buffer: the blocks written into it (as a stream load writes them) read back,
// also of a mip whose side is not a multiple of four.
TEST_F(TextureTest, Ati1BlocksWrittenThroughALockOfADefaultPoolTextureReadBack)
{
    struct Case
    {
        // 24 texels with the full chain give levels of 24, 12, 6, 3 and 1. The last three do not
        // fill whole blocks and have to be rounded up: the level of 6 has two rows of two blocks.
        uint16_t size;
        uint16_t mips;
    };
    for (const Case& c : {Case{8, 1}, Case{24, 0}})
    {
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(c.size, c.size, eSurface_DXT5A, c.mips)));
        ASSERT_EQ(texture.GetD3DFormat(), D3DFMT_ATI1);
        // The surface is fetched only to learn its pool and is released at once, as GetSurface
        // adds a reference.
        IDirect3DSurface9* surface = texture.GetSurface(0, 0);
        ASSERT_NE(surface, nullptr);
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        surface->Release();
        ASSERT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        auto byte = [](uint32_t mip, int32_t row, int32_t column) {
            return static_cast<uint8_t>(mip * 53 + static_cast<uint32_t>(row) * 17 + static_cast<uint32_t>(column) + 1);
        };
        for (uint32_t mip = 0; mip < texture.mNumMipLevels; ++mip)
        {
            R3Texture::LockRequest write;
            write.mMip = static_cast<int32_t>(mip);
            write.mbWrite = true;
            R3Texture::LockedRegion region;
            ASSERT_TRUE(texture.Lock(region, write));
            const int32_t rows = region.mRows;
            // The region counts blocks, and an ATI1 block has 8 bytes. The rest of a row up to
            // mPitch is neither written nor compared.
            const int32_t rowBytes = region.mWidthInBlocks * 8;
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t x = 0; x < rowBytes; ++x)
                    region.mpData[static_cast<size_t>(r) * static_cast<size_t>(region.mPitch) + static_cast<size_t>(x)] =
                        byte(mip, r, x);
            texture.Unlock(region);

            R3Texture::LockRequest read;
            read.mMip = static_cast<int32_t>(mip);
            read.mbRead = true;
            ASSERT_TRUE(texture.Lock(region, read));
            // Wrong bytes are counted and reported once per mip, so a broken level gives one
            // message and not one for each byte.
            int32_t wrong = 0;
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t x = 0; x < rowBytes; ++x)
                    wrong += region.mpData[static_cast<size_t>(r) * static_cast<size_t>(region.mPitch) + static_cast<size_t>(x)] !=
                             byte(mip, r, x);
            texture.Unlock(region);
            EXPECT_EQ(wrong, 0) << c.size << "x" << c.size << " mip " << mip;
        }
    }
}

TEST(TextureStreaming, MipSkipLimitsTheSurfacesToLoad)
{
    struct Case
    {
        // Ten levels with a skip of 3 leave 7. A skip of 20 still leaves the smallest one, and a
        // negative skip counts as none. An environment map keeps all its levels whatever the skip.
        // No row needs a device, as the number comes from the texture's members.
        uint32_t mips;
        int32_t skip;
        int32_t type;
        uint32_t expected;
    };
    for (const Case& c : {Case{1, 3, eTxStandard, 1}, Case{10, 3, eTxStandard, 7}, Case{10, 20, eTxStandard, 1},
                          Case{10, 3, eTxEnvMap, 10}, Case{10, -2, eTxStandard, 10}})
    {
        R3Texture texture;
        texture.mNumMipLevels = c.mips;
        texture.mType = c.type;
        R3Texture::SetTextureMipSkip(c.skip);
        EXPECT_EQ(texture.GetNumSurfacesToLoad(), c.expected) << c.mips << " mips, skip " << c.skip;
        // A cube has six faces per level, so the same skip leaves six times as many surfaces.
        texture.mTextureLayout = eTextureLayout_Cube;
        EXPECT_EQ(texture.GetNumSurfacesToLoad(), 6 * c.expected);
        // The levels were claimed without a device texture behind them, so the count is cleared
        // before the texture is destroyed.
        texture.mNumMipLevels = 0;
    }
    R3Texture::SetTextureMipSkip(0);
}

namespace
{
// The preferences source is a plain function without an argument, so it cannot carry the test's
// local property set. This pointer does, and it is cleared before that set goes out of scope.
PropertySet* sQualityPrefs = nullptr;
PropertySet* QualityPrefs()
{
    return sQualityPrefs;
}
} // namespace

TEST(TextureQuality, PreferenceSetsTheSkipAndAChangeUnloadsUnusedTextures)
{
    ThreadContext::InitializeMainThread();
    // Only the backend is chosen here. The device is created further down, after the preferences
    // and both textures exist, because its creation applies the quality setting.
    testsupport::UseRecordingBackend();
    R3Texture::SetTextureMipSkip(0);
    HandleObjectInfoTable::Create();
    ObjectCache* cache = new ObjectCache();
    PropertySet prefs;
    prefs.SetKeyValue(Symbol("Texture Quality"), int32_t(2));
    sQualityPrefs = &prefs;
    GameWindow::SetPreferencesSource(&QualityPrefs);

    auto add = [&](const char* name) {
        return Handle<R3Texture>(cache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), new R3Texture(),
                                                  GetMetaClassDescription<R3Texture>()));
    };
    // The first texture is held by a handle alone, which does not keep it loaded. The second is
    // held by a lock, which does. A change of quality may unload the first and must spare the
    // second.
    Handle<R3Texture> free = add("free.d3dtx");
    HandleLock<R3Texture> locked(add("locked.d3dtx"));

    // The device binds the key and applies its value at creation.
    ASSERT_TRUE(RenderDevice::CreateDevice(nullptr));
    EXPECT_EQ(R3Texture::GetTextureMipSkip(), 2);
    EXPECT_FALSE(free.IsLoaded());
    EXPECT_TRUE(locked.IsLoaded());

    // The first free texture is already unloaded, so a new one is needed to show whether the next
    // two settings unload anything.
    Handle<R3Texture> again = add("again.d3dtx");
    prefs.SetKeyValue(Symbol("Texture Quality"), int32_t(2)); // unchanged: nothing unloads
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(again.IsLoaded());
    prefs.SetKeyValue(Symbol("Texture Quality"), int32_t(3));
    // The device learns of a changed preference through a deferred callback. Until these are run
    // the mip skip keeps its old value.
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(R3Texture::GetTextureMipSkip(), 3);
    EXPECT_FALSE(again.IsLoaded());
    EXPECT_TRUE(locked.IsLoaded());

    // The device goes first, as it is bound to the preferences, and then the source and the
    // pointer behind it. The handles and the lock let go of their entries before the cache is
    // deleted, and the handle table goes last.
    RenderDevice::ResetForTests();
    GameWindow::SetPreferencesSource(nullptr);
    sQualityPrefs = nullptr;
    free.Clear();
    again.Clear();
    locked.Clear();
    delete cache;
    HandleObjectInfoTable::Destroy();
    R3Texture::SetTextureMipSkip(0);
}

TEST_F(TextureTest, ReadsBatchSmallRegionsAndTakeALargeOneAlone)
{
    struct Case
    {
        uint16_t size;
        uint16_t mips;
        // The sizes of the expected reads, in order. The small chain is 1364 bytes in one read. In
        // the large one mip 1 alone has 256 * 256 * 4 = 262144 bytes, which is above the 65536 of
        // a batch, so each level is read by itself.
        std::vector<uint32_t> reads;
    };
    // 16 x 16 in five mips: every region together is under 64 KiB. 512 x 512 in two mips:
    // the smallest region is already 256 KiB.
    for (const Case& c : {Case{16, 5, {4 + 16 + 64 + 256 + 1024}}, Case{512, 2, {262144, 1048576}}})
    {
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(c.size, c.size, eSurface_ARGB8, c.mips)));
        ASSERT_TRUE(Fill(texture));
        // The plain pointer gives access to the log, while keep holds the reference that stops the
        // stream from being freed with the texture's own.
        auto* probe = new ProbeStream(WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>()));
        Ptr<DataStream> keep(probe);
        R3Texture read;
        ASSERT_EQ(ReadImage(keep, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        // Loading the headers has already logged reads. They are dropped so that the log holds the
        // surface reads alone.
        probe->mReads.clear();
        read.RequestAllSurfaces();
        EXPECT_EQ(probe->mReads, c.reads) << c.size;
        EXPECT_TRUE(read.IsFullyLoaded());
        EXPECT_EQ(ReadTexel(read, 0, 0, c.size - 1, 1), Texel(0, 0, c.size - 1, 1));
    }
}

TEST_F(TextureTest, FailedReadKeepsWhatLoadedAndStopsStreaming)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(512, 512)));
    ASSERT_TRUE(Fill(texture));
    auto* probe = new ProbeStream(WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>()));
    Ptr<DataStream> keep(probe);
    R3Texture read;
    ASSERT_EQ(ReadImage(keep, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
    // The reads made for the headers are already in the log and count towards the limit, so they
    // are added to the one read that may still succeed.
    probe->mFailAfter = static_cast<int32_t>(probe->mReads.size()) + 1; // the first batch succeeds
    read.RequestAllSurfaces();
    // Mips 9 to 2 come in one batch (they reach 64 KiB with mip 2); the next read fails.
    EXPECT_EQ(read.mNumSurfacesLoaded, 8u);
    // The failed read makes the texture give up its stream, so a later request cannot run into the
    // same error again.
    EXPECT_FALSE(read.HasStreamData());
    EXPECT_EQ(ReadTexel(read, 2, 0, 100, 7), Texel(2, 0, 100, 7));
    // Nothing more is asked for: the texture stays at its detail.
    read.RequestAllSurfaces();
    EXPECT_EQ(read.mNumSurfacesLoaded, 8u);
    // Eight of ten levels are in, so the finest one present is mip 10 - 8 = 2.
    EXPECT_EQ(read.GetFirstLoadedLevel(), 2);
}

// A frame's texture uses: only a texture that still streams is recorded; an unknown kind gives the
// frame up; everything-now brings every surface before the frame draws. A texture of a layout that
// has no device texture streams without one: its growth takes the levels, no allocation fails, and
// the frame goes on.
TEST_F(TextureTest, FrameTextureUsesAskOnlyForWhatStillStreams)
{
    R3Texture source;
    ASSERT_TRUE(source.Create(Params(64, 64)));
    ASSERT_TRUE(Fill(source));
    const std::string image = WriteTextureImage(&source, GetMetaClassDescription<R3Texture>());
    // mNumMipLevels, mWidth, mHeight, mSurfaceFormat and mTextureLayout lie one after another.
    const std::string members = Words({7, 64, 64, eSurface_ARGB8, eTextureLayout_2D});
    struct Case
    {
        bool streamed;
        // Kind 2 loads everything before the frame draws, kind 1 asks for the level given with the
        // use, and 7 is no kind at all and ends in the result for a lack of memory.
        int32_t kind;
        int32_t recorded;
        int32_t result;
        uint32_t loadedAfter; // surfaces loaded at least after processing
        // The row with an unknown layout sets this member, and the others rely on the flat layout
        // given here.
        int32_t layout = eTextureLayout_2D;
    };
    for (const Case& c : {Case{false, 2, 0, RenderFrameUpdateList::eApply_Done, 7},
                          Case{true, 7, 1, RenderFrameUpdateList::eApply_OutOfMemory, 0},
                          Case{true, 2, 1, RenderFrameUpdateList::eApply_Done, 7},
                          // Two levels now; the third, optional one once the frame has drawn.
                          Case{true, 1, 1, RenderFrameUpdateList::eApply_Done, 3},
                          Case{true, 1, 1, RenderFrameUpdateList::eApply_Done, 0, eTextureLayout_Unknown}})
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", layout " << c.layout);
        R3Texture texture;
        if (c.streamed)
            ASSERT_EQ(ReadImage(Replaced(image, members, Words({7, 64, 64, eSurface_ARGB8, c.layout})), &texture,
                                GetMetaClassDescription<R3Texture>()),
                      eMetaOp_Succeed);
        else
            ASSERT_TRUE(texture.Create(Params(64, 64)));
        // The call returns the number of failures and sets it back. Calling it now discards what
        // earlier work has left, so the check below sees this row alone.
        TakeDeviceAllocationFailures();
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, 3);
        updates.RecordTextureUse(&texture, c.kind, 2.0f);
        EXPECT_EQ(updates.GetUploadCount(), c.recorded) << c.kind;
        int32_t needed[2] = {0, 0};
        EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), c.result) << c.kind;
        // The optional level of kind 1 is asked for here, after the frame's required updates.
        // Without this call the third surface expected for that row would not be requested.
        updates.FinishTextureUses(3);
        // A texture that was created and not read has no streamed surfaces to count, so its number
        // of levels stands in for them.
        EXPECT_GE(c.streamed ? texture.mNumSurfacesLoaded : texture.mNumMipLevels, c.loadedAfter) << c.kind;
        EXPECT_EQ(TakeDeviceAllocationFailures(), 0u) << "no device allocation is reported failed";
        if (c.layout == eTextureLayout_Unknown)
        {
            EXPECT_EQ(texture.mNumMipLevelsAllocated, 4u) << "the levels the first read aims at";
            // The levels are booked although no device texture exists, so the read goes on and the
            // frame is not given up for want of memory.
            EXPECT_EQ(texture.mpD3DTexture, nullptr);
        }
        updates.Finish();
    }
}

TEST_F(TextureTest, SurfaceRequestsNeverShrink)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(64, 64)));
    ASSERT_TRUE(Fill(texture));
    auto* probe = new ProbeStream(WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>()));
    Ptr<DataStream> keep(probe);
    R3Texture read;
    ASSERT_EQ(ReadImage(keep, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
    // Nothing asked, nothing done.
    EXPECT_TRUE(read.SetSurfaceRequest(0, 0));
    EXPECT_EQ(read.mNumSurfacesRequested, 0u);
    EXPECT_TRUE(read.SetSurfaceRequest(3, 5));
    EXPECT_EQ(read.mNumSurfacesRequired, 3u);
    EXPECT_EQ(read.mNumSurfacesRequested, 5u);
    // At least, and not exactly, three: the whole chain of 64 x 64 is 21844 bytes and fits one
    // batch, so a read may bring more surfaces than were required.
    EXPECT_GE(read.mNumSurfacesLoaded, 3u);
    // Asking for less than before leaves both counts where they are, so two users of one texture
    // cannot take detail from each other.
    read.SetSurfaceRequest(1, 2);
    EXPECT_EQ(read.mNumSurfacesRequired, 3u);
    EXPECT_EQ(read.mNumSurfacesRequested, 5u);
    // Without streaming an unmet request asks for everything.
    R3Texture::SetStreamingEnabled(false);
    read.SetSurfaceRequest(7, 7);
    EXPECT_EQ(read.mNumSurfacesRequired, 7u);
    EXPECT_EQ(read.mNumSurfacesRequested, 7u);
    // The switch is static, so streaming is turned on again for whatever runs after this test.
    R3Texture::SetStreamingEnabled(true);
}

namespace
{
// The channel, the offsets and the advance differ from their defaults of 0, 0 and -1, so a member
// lost between writing and reading is noticed. The rectangle is 1/16 of the page wide, and the
// caller must keep left low enough for it to stay on the page.
Font::GlyphInfo Glyph(int32_t page, float left, float width, float advance)
{
    Font::GlyphInfo g;
    g.mTexturePage = page;
    g.mChannel = page + 1;
    g.mGlyph.left = left;
    g.mGlyph.right = left + 0.0625f;
    g.mGlyph.top = 0.25f;
    g.mGlyph.bottom = 0.5f;
    g.mWidth = width;
    g.mHeight = 9.0f;
    g.mXOffset = 1.0f;
    g.mYOffset = -2.0f;
    g.mXAdvance = advance;
    return g;
}

// A font of two filled 8x8 pages and the glyphs of codes [32, endCode), on alternate pages.
void MakeTwoPageFont(Font& font, const char* name, uint32_t endCode)
{
    // Code 65 is odd and goes to page 1 with its left edge at 65 / 128. An end code of 127 gives
    // 95 glyphs, 48 gives 16 and 40 gives 8. A failed ASSERT leaves just this function, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    font.mName = name;
    font.mHeight = 12.0f;
    font.mBase = 10.0f;
    for (int32_t p = 0; p < 2; ++p)
    {
        R3Texture* page = font.mTexturePages.Add();
        ASSERT_TRUE(page->Create(Params(8, 8, eSurface_ARGB8, 1)));
        ASSERT_TRUE(Fill(*page));
    }
    for (uint32_t code = 32; code < endCode; ++code)
        font.mGlyphInfo[code] = Glyph(static_cast<int32_t>(code % 2), static_cast<float>(code) / 128.0f, 6.0f, 7.0f);
}
} // namespace

TEST_F(TextureTest, FontOfTwoPagesAndNinetyFiveGlyphsReadsBack)
{
    Font font;
    ASSERT_NO_FATAL_FAILURE(MakeTwoPageFont(font, "two pages", 127));
    Font read;
    ASSERT_EQ(ReadImage(WriteTextureImage(&font, GetMetaClassDescription<Font>()), &read, GetMetaClassDescription<Font>()),
              eMetaOp_Succeed);
    EXPECT_EQ(read.mName, "two pages");
    EXPECT_EQ(read.mHeight, 12.0f);
    ASSERT_EQ(read.mTexturePages.GetSize(), 2);
    for (int32_t p = 0; p < 2; ++p)
    {
        // The pages are textures inside the font, and reading the font marks them as font
        // textures. Their texels still have to be loaded like those of any streamed texture.
        EXPECT_EQ(read.mTexturePages[p]->GetResourceType(), eRenderResource_FontTexture);
        read.mTexturePages[p]->LoadAllSurfacesNow();
        EXPECT_EQ(ReadTexel(*read.mTexturePages[p], 0, 0, 5, 6), Texel(0, 0, 5, 6));
    }
    ASSERT_EQ(read.mGlyphInfo.size(), 95u);
    for (const auto& [code, glyph] : font.mGlyphInfo)
    {
        // The lookup goes by code and not by position, so the test does not depend on the order in
        // which the map keeps its glyphs.
        const Font::GlyphInfo* back = read.mGlyphInfo.Find(code);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->mTexturePage, glyph.mTexturePage);
        EXPECT_EQ(back->mChannel, glyph.mChannel);
        EXPECT_EQ(back->mGlyph.left, glyph.mGlyph.left);
        EXPECT_EQ(back->mGlyph.bottom, glyph.mGlyph.bottom);
        EXPECT_EQ(back->mXOffset, glyph.mXOffset);
        EXPECT_EQ(back->mYOffset, glyph.mYOffset);
        EXPECT_EQ(back->mXAdvance, glyph.mXAdvance);
    }
    // Two pages of 8 x 8 texels at four bytes are 512 bytes. The glyph records do not count, as
    // they are not on the device.
    EXPECT_EQ(read.GetDeviceBytes(), 2u * 8u * 8u * 4u);

    // Registering a loaded font or texture with its handle record makes the object's memory its
    // size (the font itself, a texture object per page, a record per glyph; a lone texture one
    // texture object), in place of the file bytes the load counted.
    struct FootprintRow
    {
        const char* mpName;
        MetaClassDescription* mpType;
        void* mpObject;
        int32_t (*mpRegister)(void*, MetaClassDescription*, MetaMemberDescription*, void*);
        uint64_t mObjectBytes;
    };
    const FootprintRow rows[] = {
        {"two.font", GetMetaClassDescription<Font>(), &read, &Font::MetaOperation_RegisterEmbedded,
         sizeof(Font) + 2 * sizeof(R3Texture) + 95 * sizeof(Font::GlyphInfo)},
        {"page.d3dtx", GetMetaClassDescription<R3Texture>(), read.mTexturePages[0], &R3Texture::MetaOperation_RegisterEmbedded,
         sizeof(R3Texture)},
    };
    for (const FootprintRow& row : rows)
    {
        SCOPED_TRACE(row.mpName);
        HandleObjectInfo info(ResourceAddress(Symbol(row.mpName), eResourceScheme_Memory), row.mpType, nullptr);
        // A size of 64 KB stands for the file bytes counted during a load. It is well above the
        // objects' own sizes, so the check shows that registering replaces the number and does not
        // add to it.
        info.SetSizeBytes(64 * 1024);
        ASSERT_EQ(row.mpRegister(row.mpObject, row.mpType, nullptr, &info), eMetaOp_Succeed);
        // The record reports whole kilobytes rounded up: adding 1023 before the division turns 1
        // byte into 1 KB and leaves 1024 bytes at 1 KB.
        EXPECT_EQ(info.GetSizeKb(), static_cast<int32_t>((row.mObjectBytes + 1023) / 1024));
    }
}

// The sample's default font as the build writes it. A glyph's quad samples its rectangle moved on
// by half a texel (the text objects' texture coordinates). What it samples must be whole texels:
// a first row or column held only in half is drawn on no pixel at all at some sizes (a window of
// 800x450 lost the top bar of "F"). And what it samples must hold the glyph's strokes and nothing of
// a neighbouring cell.
// Fonts and textures in the engine's JSON form read back their pages, region headers and
// texels: counts are held to the document's entries, not to bytes a document does not have.
TEST_F(TextureTest, FontsAndTexturesReadBackFromTheJsonDocumentTheEngineWrites)
{
    Font font;
    ASSERT_NO_FATAL_FAILURE(MakeTwoPageFont(font, "json", 40));
    const std::string fontText = testsupport::WriteJsonImage(&font, GetMetaClassDescription<Font>());
    ASSERT_FALSE(fontText.empty());
    Font readFont;
    ASSERT_EQ(testsupport::ReadJsonImage(fontText, &readFont, GetMetaClassDescription<Font>()), eMetaOp_Succeed);
    // The page count is checked with ASSERT because the next step reaches for the second page,
    // which would not be there if the list came back short.
    ASSERT_EQ(readFont.mTexturePages.GetSize(), 2);
    readFont.mTexturePages[1]->LoadAllSurfacesNow();
    EXPECT_EQ(ReadTexel(*readFont.mTexturePages[1], 0, 0, 5, 6), Texel(0, 0, 5, 6));

    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(16, 16, eSurface_ARGB8, 3)));
    ASSERT_TRUE(Fill(texture));
    const std::string text = testsupport::WriteJsonImage(&texture, GetMetaClassDescription<R3Texture>());
    ASSERT_FALSE(text.empty());
    R3Texture read;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
    ASSERT_EQ(read.mRegionHeaders.size(), 3u);
    // The regions read from the document are streamed like those of a binary image, so the texels
    // have to be loaded before they can be compared.
    read.LoadAllSurfacesNow();
    for (int32_t mip = 0; mip < 3; ++mip)
        EXPECT_EQ(ReadTexel(read, mip, 0, 1, 2), Texel(mip, 0, 1, 2)) << "mip " << mip;
}

TEST_F(TextureTest, TheSampleFontsGlyphsSampleWholeTexelsOfTheirOwnCell)
{
    Font font;
    // The font comes from data that is built separately. Where that has not been done the test is
    // skipped and does not fail.
    if (!samplefont::Read(font))
        GTEST_SKIP() << "no sample data built";
    ASSERT_EQ(font.mTexturePages.GetSize(), 1);
    R3Texture& page = *font.mTexturePages[0];
    page.LoadAllSurfacesNow();
    const float w = float(page.mWidth), h = float(page.mHeight);
    int32_t inked = 0;
    for (const auto& [code, glyph] : font.mGlyphInfo)
    {
        // Half a texel is added because that is where the quad samples. A left edge stored as 9.5
        // texels is sampled from 10.0, a whole texel, while one stored as 10.0 would start in the
        // middle of texel 10.
        const float edges[4] = {glyph.mGlyph.left * w + 0.5f, glyph.mGlyph.right * w + 0.5f,
                                glyph.mGlyph.top * h + 0.5f, glyph.mGlyph.bottom * h + 0.5f};
        for (float edge : edges)
            EXPECT_NEAR(edge, std::round(edge), 1e-3f) << "glyph " << code << " samples part of a texel";
        const int32_t x0 = int32_t(std::round(edges[0])), x1 = int32_t(std::round(edges[1]));
        const int32_t y0 = int32_t(std::round(edges[2])), y1 = int32_t(std::round(edges[3]));
        // ReadTexel does not check its position, so a rectangle that leaves the page has to stop
        // the test before the loops read outside the locked memory.
        ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= int32_t(page.mWidth) && y1 <= int32_t(page.mHeight)) << code;
        bool ink = false;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                ink = ink || ReadTexel(page, 0, 0, x, y) != 0;
        // Blank glyphs such as the space have no lit texel, so ink is counted over the whole font
        // and is not demanded of each glyph.
        inked += ink;
        // The rows just above and below are empty: a quad that strays by a row shows nothing of
        // the cells above or below.
        for (int32_t y : {y0 - 1, y1})
        {
            // A glyph at the top or bottom edge of the page has no neighbouring row on that side,
            // and reading one would leave the texture.
            if (y < 0 || y >= int32_t(page.mHeight))
                continue;
            for (int32_t x = x0; x < x1; ++x)
            {
                EXPECT_EQ(ReadTexel(page, 0, 0, x, y), 0u) << "glyph " << code << " borders the lit texel " << x << ", " << y;
            }
        }
    }
    EXPECT_GE(inked, 90) << "the glyphs' cells hold their strokes";
}

// Seeds for the font fuzz target: two small pages and a few glyphs reach every path of the
// reader, and stay small enough that mutating them is cheap (a full font is 37 KB).
TEST_F(TextureTest, DISABLED_WriteFontFuzzSeeds)
{
    // GoogleTest leaves out tests whose names start with DISABLED_ unless told otherwise. This one
    // writes into the source tree, so it has to be run on purpose when the seeds need renewing.
    Font font;
    ASSERT_NO_FATAL_FAILURE(MakeTwoPageFont(font, "small", 48));
    const std::string image = WriteTextureImage(&font, GetMetaClassDescription<Font>());
    ASSERT_FALSE(image.empty());
    const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/Font/";
    // An output stream creates a file but not the directories above it, so these are made first.
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "small-two-pages", std::ios::binary) << image;
    // Half an image leads the reader to its handling of data that ends too early, which the
    // complete seed does not reach.
    std::ofstream(dir + "small-truncated", std::ios::binary) << image.substr(0, image.size() / 2);
}

TEST(FontGlyphs, MissingOrEmptyGlyphFallsBackToGlyphZero)
{
    Font font;
    font.mGlyphInfo[65u] = Glyph(0, 0.0f, 5.0f, 6.0f);
    Font::GlyphInfo empty = Glyph(0, 0.5f, 5.0f, 6.0f);
    // With its right edge on its left one the rectangle has no width. Such a glyph exists in the
    // map but counts as missing.
    empty.mGlyph.right = empty.mGlyph.left;
    font.mGlyphInfo[66u] = empty;
    // There is no glyph 0 yet, so the fallback has nothing to give and the result is null. A
    // caller has to be ready for that.
    EXPECT_EQ(font.GetGlyph(66u), nullptr);
    EXPECT_EQ(font.GetGlyph(67u), nullptr);
    font.mGlyphInfo[0u] = Glyph(0, 0.75f, 5.0f, 6.0f);
    EXPECT_EQ(font.GetGlyph(65u), font.mGlyphInfo.Find(65u));
    EXPECT_EQ(font.GetGlyph(66u), font.mGlyphInfo.Find(0u));
    EXPECT_EQ(font.GetGlyph(67u), font.mGlyphInfo.Find(0u));
    // A new glyph has the documented defaults.
    const Font::GlyphInfo fresh;
    EXPECT_EQ(fresh.mWidth, -1.0f);
    EXPECT_EQ(fresh.mXAdvance, -1.0f);
    EXPECT_EQ(fresh.mGlyph.right, 0.0f);
}

TEST_F(TextureTest, SolidColourAndGradientTexelsAreClampedAndTruncated)
{
    R3Texture solid;
    ASSERT_TRUE(solid.CreateSolidColor(Color(-0.5f, 1.5f, 0.999f, 0.5f)));
    // Each channel is limited to 0 to 1, multiplied by 255 and cut off. Red -0.5 becomes 0, green
    // 1.5 becomes 255, blue 0.999 gives 254.7 and so 0xFE, and alpha 0.5 gives 127.5 and so 0x7F.
    EXPECT_EQ(ReadTexel(solid, 0, 0, 0, 0), 0x7F00FFFEu);
    R3Texture flat;
    ASSERT_TRUE(flat.CreateGradient(Color(0.2f, 0.2f, 0.2f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), 1));
    // With a single step the two colours are not blended across the width, so the first and the
    // last of the 64 texels are equal.
    EXPECT_EQ(ReadTexel(flat, 0, 0, 0, 0), ReadTexel(flat, 0, 0, 63, 0));
    R3Texture ramp;
    ASSERT_TRUE(ramp.CreateGradient(Color(0.0f, 0.0f, 0.0f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), 2));
    // Two steps share the 64 texels evenly: 0 to 31 take the first colour and 32 to 63 the second,
    // with a hard edge between them.
    EXPECT_EQ(ReadTexel(ramp, 0, 0, 31, 0), 0xFF000000u);
    EXPECT_EQ(ReadTexel(ramp, 0, 0, 32, 0), 0xFFFFFFFFu);
    // The ramp has this format already, and asking for it again must succeed.
    EXPECT_TRUE(ramp.ConvertFormat(eSurface_ARGB8));
}

TEST_F(TextureTest, BuiltInResourcesAreMadeOnce)
{
    CreateBuiltInResources();
    R3Texture* white = GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(ReadTexel(*white, 0, 0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ReadTexel(*GetBlackTexture(), 0, 0, 0, 0), 0x00000000u);
    // Number 0 stands for no ramp. It gives the white texture and makes no entry, so the count of
    // toon textures stays 0.
    EXPECT_EQ(GetToonTexture(nullptr, 0), white);
    EXPECT_EQ(GetToonTextureCount(), 0);
    R3Texture* toon = GetToonTexture(nullptr, 42);
    EXPECT_EQ(GetToonTexture(nullptr, 42), toon);
    EXPECT_EQ(toon->mName, "ToonTexture_42");
    // Address mode 0 is the clamped one. A ramp that wrapped would bleed its last colour into its
    // first.
    EXPECT_EQ(toon->mSamplerState.GetField(0), 0u);
    EXPECT_EQ(toon->mWidth, 64u) << "made at once without a frame";
    // With a frame, the frame's update list makes the ramp before the frame draws.
    {
        LinearHeap heap;
        RenderFrameUpdateList updates(&heap, 1);
        R3Texture* later = GetToonTexture(&updates, 7);
        // With an update list the texture is handed out before it has been made. Its width of 0
        // shows this, and Process then fills it in.
        EXPECT_EQ(later->mWidth, 0u);
        EXPECT_EQ(GetToonTexture(&updates, 7), later);
        int32_t needed[2] = {0, 0};
        EXPECT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
        EXPECT_EQ(later->mWidth, 64u);
        EXPECT_EQ(later->mSamplerState.GetField(0), 0u) << "still clamped";
        updates.Finish();
    }

    // The shared quad index buffer: quad k is 4k, 4k+1, 4k+2, 4k+2, 4k+3, 4k.
    R3IndexBuffer* quads = GetBuiltInIndexBuffer(4);
    ASSERT_NE(quads, nullptr);
    // 98304 indices are 16384 quads of six. Their 65536 vertices are the most a 16-bit index can
    // address, so the last quad, number 16383, ends at vertex 65535.
    ASSERT_EQ(quads->mNumIndicies, 98304);
    auto* bytes = static_cast<RecIndexBuffer*>(quads->mpD3DBuffer);
    uint16_t last[6];
    // Six indices of two bytes are the last 12 bytes of the buffer.
    std::memcpy(last, bytes->Bytes().data() + bytes->Bytes().size() - 12, 12);
    const uint16_t expected[6] = {65532, 65533, 65534, 65534, 65535, 65532};
    EXPECT_EQ(std::memcmp(last, expected, 12), 0);

    R3VertexArray* sphere = GetBuiltInVertexArray(RenderBuiltIns::eArray_Sphere);
    EXPECT_EQ(sphere->mpVertexBuffers[eVertexAttribute_Color0], GetBuiltInVertexBuffer(0));
    // A second call must find everything in place. The device's creation count shows this better
    // than the pointers alone, since an object made again and thrown away would raise it.
    const int32_t creations = Device()->GetCreationCount();
    CreateBuiltInResources();
    EXPECT_EQ(Device()->GetCreationCount(), creations);
    EXPECT_EQ(GetBuiltInVertexArray(RenderBuiltIns::eArray_Sphere), sphere);
    EXPECT_EQ(GetWhiteTexture(), white);

    // Off the main thread an uncached default font is not loaded.
    Font* fromWorker = reinterpret_cast<Font*>(1);
    // The pointer starts with a value that is not null, so null afterwards must come from the
    // call. The join has to come before the check, because until then the other thread may still
    // be writing.
    std::thread worker([&] { fromWorker = GetDefaultFont(); });
    worker.join();
    EXPECT_EQ(fromWorker, nullptr);

    ReleaseBuiltInResources();
    EXPECT_EQ(GetWhiteTexture(), nullptr);
    EXPECT_EQ(GetBuiltInVertexArray(RenderBuiltIns::eArray_Sphere), nullptr);
    EXPECT_EQ(GetBuiltInIndexBuffer(4), nullptr);
}

TEST(BuiltInGeometry, ArcPointsRunFromStartToEnd)
{
    float points[34][3];
    EXPECT_EQ(RenderBuiltIns::MakeArcPoints(0.0f, 360.0f, false, points), 33);
    // The array has room for 34 points: 33 along the arc for 32 equal pieces, and one more for the
    // centre. A piece of a full turn is 11.25 degrees, so point 8 lies at 90 degrees and point 32
    // is back at the start.
    EXPECT_NEAR(points[0][2], 1.0f, 1e-6f);
    EXPECT_NEAR(points[8][0], -1.0f, 1e-5f); // 90 degrees about (0, -1, 0)
    EXPECT_NEAR(points[32][2], 1.0f, 1e-5f);
    EXPECT_EQ(RenderBuiltIns::MakeArcPoints(0.0f, 360.0f, true, points), 34);
    // When the centre is asked for it comes first, and the points of the arc move up by one.
    EXPECT_EQ(points[0][0], 0.0f);
}

TEST_F(TextureTest, RenderTargetPoolRecyclesTargetsAndDropsIdleOnes)
{
    ResourceClock::SetFrameNumber(100);
    R3Texture* first = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 64, 32, "First", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetResourceType(), eRenderResource_RenderTarget);
    EXPECT_EQ(first->mSamplerState.GetField(0), 0u);
    EXPECT_TRUE(R3RenderTargetPool::ReleaseRenderTarget(first));
    // The target is already in the free list. Taking it a second time would let two users be given
    // the same texture, so the pool answers false.
    EXPECT_FALSE(R3RenderTargetPool::ReleaseRenderTarget(first));
    // The same usage and size gets the same texture under the new name; another size does not.
    R3Texture* again = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 64, 32, "Again", 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->mName, "Again");
    R3Texture* other = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 32, 32, "Other", 0);
    EXPECT_NE(other, first);
    R3RenderTargetPool::ReleaseRenderTarget(again);
    R3RenderTargetPool::ReleaseRenderTarget(other);
    EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), 2);
    // The targets were released in frame 100. After 9 frames they are still kept, and in frame
    // 110, after 10, the pool drops them.
    ResourceClock::SetFrameNumber(109);
    R3RenderTargetPool::ProcessPendingReleases();
    EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), 2);
    ResourceClock::SetFrameNumber(110);
    R3RenderTargetPool::ProcessPendingReleases();
    EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), 0);
    EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), 0);
    ResourceClock::Reset();
}

// Each usage makes its target in its surface format, with the sRGB flag, the write-only usage and
// the filter field of the usage table (address fields always 0); the listing names the free
// targets by usage, the ones without a name "Unknown".
TEST_F(TextureTest, RenderTargetUsagesGiveTheirFormatsAndTheListingNamesThem)
{
    // Shadow maps get a depth format with comparison and a filter of 1 where the device has
    // hardware shadow maps, and a plain depth format with 0 elsewhere. The expected rows have to
    // follow the device.
    const bool pcf = RenderDevice::HasCapability(RenderDevice::eCap_HardwareShadowMaps);
    // Most colour usages leave the filter as a new texture has it, so the value is taken from one
    // and not written down as a number.
    const uint32_t asCreated = R3Texture().mSamplerState.GetField(2);
    const struct
    {
        int32_t mUsage;
        int32_t mFormat;
        uint32_t mFilter;
        const char* mpName;
    } cases[] = {
        {0, eSurface_ARGB8, asCreated, "eRenderTargetUsage_Default"},
        {1, eSurface_ARGB8, asCreated, "eRenderTargetUsage_RGBA8"},
        {2, eSurface_ARGB8, asCreated, "eRenderTargetUsage_sRGBA8"},
        {3, eSurface_RGB565, asCreated, "eRenderTargetUsage_RGB565"},
        {4, eSurface_RGBA16F, asCreated, "eRenderTargetUsage_RGBA16F"},
        {5, eSurface_RGBA32F, asCreated, "eRenderTargetUsage_RGBA32F"},
        {8, eSurface_RG16F, asCreated, "eRenderTargetUsage_RG16F"},
        {9, eSurface_R16F, 0, "Unknown"},
        {10, eSurface_R32F, 0, "Unknown"},
        {11, eSurface_RGBA16, asCreated, "Unknown"},
        {12, eSurface_RG16, asCreated, "Unknown"},
        {13, eSurface_R16, asCreated, "Unknown"},
        {14, pcf ? eSurface_DepthPCF16 : eSurface_Depth16, pcf ? 1u : 0u, "eRenderTargetUsage_ShadowMap16"},
        {15, pcf ? eSurface_DepthPCF24 : eSurface_Depth24, pcf ? 1u : 0u, "eRenderTargetUsage_ShadowMap24"},
        {16, eSurface_Depth24, 0, "eRenderTargetUsage_Depth"},
        {17, eSurface_DepthStencil32, 0, "eRenderTargetUsage_DepthStencil"},
        {18, eSurface_DepthStencil32, 0, "eRenderTargetUsage_WriteOnlyDepthStencil"},
        {19, eSurface_R32F, 0, "eRenderTargetUsage_LinearDepth"},
        {25, eSurface_ARGB8, asCreated, "Unknown"},
    };
    ResourceClock::SetFrameNumber(200);
    std::vector<R3Texture*> made;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mUsage);
        R3Texture* target = R3RenderTargetPool::AcquireRenderTarget(c.mUsage, 8, 4, "Usage", 0);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->mSurfaceFormat, c.mFormat);
        EXPECT_EQ(target->mSurfaceGamma == eSurfaceGamma_sRGB, c.mUsage == 2);
        EXPECT_EQ(target->mRenderTargetKind, c.mUsage == 18 ? 2 : 1);
        EXPECT_EQ(target->mSamplerState.GetField(0), 0u);
        EXPECT_EQ(target->mSamplerState.GetField(1), 0u);
        EXPECT_EQ(target->mSamplerState.GetField(2), c.mFilter);
        // All targets stay in use until the loop is done, so every row gets a texture of its own
        // and the listing can show one line for each.
        made.push_back(target);
    }
    for (R3Texture* target : made)
        EXPECT_TRUE(R3RenderTargetPool::ReleaseRenderTarget(target));
    // The recorder starts after the targets have been made and released, so messages from that
    // work do not mix with the listing.
    TestConsole::Recorder console;
    R3RenderTargetPool::DumpRenderTargets();
    std::vector<std::string> lines;
    for (const TestConsole::Line& line : console.Lines())
        lines.push_back(line.mText);
    // The lines are compared as a list, so the free targets have to be named in the order in which
    // they were released.
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(std::string("Render Target ") + c.mpName + " (8x4)");
    EXPECT_EQ(lines, expected);
    // The limit is 10 frames, and 210 - 200 is just enough to drop every target made here.
    ResourceClock::SetFrameNumber(210);
    R3RenderTargetPool::PurgeUnused(10);
    EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), 0);
    ResourceClock::Reset();
}

// Usages 6 and 7 name format values no surface format has: no target is made and the pool
// keeps no entry for them. A detached target leaves the pool; the caller owns it from then on.
TEST_F(TextureTest, UsagesWithoutASurfaceFormatMakeNoTargetAndADetachedTargetLeavesThePool)
{
    ResourceClock::SetFrameNumber(300);
    // The pool is shared by the whole program, so its counts are noted first and the checks below
    // compare against them and not against fixed numbers.
    const int32_t free = R3RenderTargetPool::GetFreeCount();
    const int32_t inUse = R3RenderTargetPool::GetInUseCount();
    for (int32_t usage : {6, 7})
    {
        EXPECT_EQ(R3RenderTargetPool::AcquireRenderTarget(usage, 8, 4, "NoFormat", 0), nullptr) << usage;
        EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), inUse) << usage;
        EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), free) << usage;
    }
    R3Texture* target = R3RenderTargetPool::AcquireRenderTarget(eRenderTargetUsage_RGBA8, 8, 4, "Kept", 0);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), inUse + 1);
    EXPECT_EQ(R3RenderTargetPool::DetachRenderTarget(target), target);
    EXPECT_EQ(R3RenderTargetPool::GetInUseCount(), inUse);
    // The pool no longer knows the target after it has been detached. Detaching again gives null
    // and releasing gives false, and neither changes a count.
    EXPECT_EQ(R3RenderTargetPool::DetachRenderTarget(target), nullptr);
    EXPECT_FALSE(R3RenderTargetPool::ReleaseRenderTarget(target));
    EXPECT_EQ(R3RenderTargetPool::GetFreeCount(), free);
    EXPECT_EQ(target->mName, "Kept");
    // The pool will not free a detached target, so the test has to destroy it.
    R3RenderResource::Destroy(target);
    ResourceClock::Reset();
}

// The texture's own operations: 22 takes the name it is given (none keeps the old one), 77 reports
// the device bytes, 11 answers -1 and 3 only succeeds; 76 destroys through the render resource.
TEST_F(TextureTest, DescriptionOperationsNameReportBytesAndDestroy)
{
    MetaClassDescription* desc = GetMetaClassDescription<R3Texture>();
    auto* texture = new R3Texture();
    ASSERT_TRUE(texture->Create(Params(8, 4)));
    texture->mName = "before";
    MetaOperation setName = desc->GetOperation(eMetaOp22);
    ASSERT_NE(setName, nullptr);
    String name("after.d3dtx");
    EXPECT_EQ(setName(texture, desc, nullptr, &name), eMetaOp_Succeed);
    EXPECT_EQ(texture->mName, "after.d3dtx");
    // A null name is accepted and changes nothing, so the name set by the call before must still
    // be there.
    EXPECT_EQ(setName(texture, desc, nullptr, nullptr), eMetaOp_Succeed);
    EXPECT_EQ(texture->mName, "after.d3dtx");
    MetaOperation bytes = desc->GetOperation(eMetaOp77);
    ASSERT_NE(bytes, nullptr);
    uint64_t deviceBytes = 0;
    EXPECT_EQ(bytes(texture, desc, nullptr, &deviceBytes), eMetaOp_Succeed);
    EXPECT_GT(deviceBytes, 0u);
    // The operation and the texture's own method must agree on the number of bytes.
    EXPECT_EQ(deviceBytes, static_cast<uint64_t>(texture->GetByteSize()));
    MetaOperation op11 = desc->GetOperation(eMetaOp11);
    ASSERT_NE(op11, nullptr);
    // The value starts away from -1, which shows that the operation has written it.
    float value = 5.0f;
    EXPECT_EQ(op11(texture, desc, nullptr, &value), eMetaOp_Succeed);
    EXPECT_EQ(value, -1.0f);
    MetaOperation op3 = desc->GetOperation(eMetaOp3);
    ASSERT_NE(op3, nullptr);
    EXPECT_EQ(op3(texture, desc, nullptr, nullptr), eMetaOp_Succeed);
    MetaOperation destroy = desc->GetOperation(eMetaOp76);
    ASSERT_NE(destroy, nullptr);
    // This operation frees the texture, so the test neither deletes nor uses it afterwards.
    EXPECT_EQ(destroy(texture, desc, nullptr, nullptr), eMetaOp_Succeed);
}

// A stream header whose auxiliary-data count the remaining bytes cannot hold is refused at once
// (each entry takes at least 12 bytes); reading on would loop over reads past the end.
TEST_F(TextureTest, AnAuxiliaryCountTheBytesCannotHoldIsRefused)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_ARGB8, 1)));
    ASSERT_TRUE(Fill(texture));
    std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    // The stream header: one region, no auxiliary data, 4 rows of 16 bytes.
    const int32_t header[3] = {1, 0, 64};
    const std::string pattern(reinterpret_cast<const char*>(header), sizeof(header));
    const size_t at = image.find(pattern);
    ASSERT_NE(at, std::string::npos);
    {
        R3Texture read;
        // The untouched image has to load first. Otherwise the failures below could have another
        // cause than the count.
        ASSERT_EQ(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
    }
    for (int32_t count : {0x7FFFFFFF, 1000000})
    {
        // The image is patched in place, and each round overwrites the count of the one before.
        std::memcpy(&image[at + 4], &count, 4);
        R3Texture read;
        EXPECT_NE(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed) << count;
        EXPECT_TRUE(read.mAuxData.empty()) << count;
    }
}

// An auxiliary record is stored as its description has it: the type symbol, then the byte
// buffer inside a block of its own (block size, byte count, bytes), and reads back whole.
TEST_F(TextureTest, AuxiliaryRecordsKeepTheBlockOfTheirByteBuffer)
{
    const struct
    {
        const char* type;
        std::string bytes;
    } rows[] = {
        {"AuxEmpty", ""},
        {"AuxThree", "abc"},
        {"AuxSixteen", "0123456789abcdef"},
    };
    for (const auto& row : rows)
    {
        R3Texture texture;
        ASSERT_TRUE(texture.Create(Params(4, 4, eSurface_ARGB8, 1)));
        ASSERT_TRUE(Fill(texture));
        R3Texture::AuxiliaryData aux;
        aux.mType = Symbol(row.type);
        aux.mData.assign(row.bytes.begin(), row.bytes.end());
        texture.mAuxData.push_back(aux);
        const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());

        const uint64_t crc = aux.mType.GetCRC();
        const int32_t count = static_cast<int32_t>(row.bytes.size());
        // The block size includes its own four bytes and the four of the byte count: "abc" gives 8
        // + 3 = 11, and an empty buffer still gives 8.
        const int32_t block = 8 + count;
        // The whole record is built by hand and searched for in the image. For "abc" that is 8
        // bytes of type, 4 of block size, 4 of count and 3 of data, 19 in all. Reading back alone
        // would not notice if writer and reader changed the layout together.
        std::string expected(reinterpret_cast<const char*>(&crc), 8);
        expected.append(reinterpret_cast<const char*>(&block), 4);
        expected.append(reinterpret_cast<const char*>(&count), 4);
        expected += row.bytes;
        EXPECT_NE(image.find(expected), std::string::npos) << row.type;

        R3Texture read;
        ASSERT_EQ(ReadImage(image, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed) << row.type;
        ASSERT_EQ(read.mAuxData.size(), 1u) << row.type;
        EXPECT_EQ(read.mAuxData[0].mType, aux.mType) << row.type;
        // The bytes are compared as strings of known length, so the empty buffer is checked like
        // the others.
        EXPECT_EQ(std::string(read.mAuxData[0].mData.begin(), read.mAuxData[0].mData.end()), row.bytes) << row.type;
    }
}

// A texture read by a load that must finish by a given time takes that time as the deadline its
// streaming reads are scheduled against; a plain read has none.
TEST_F(TextureTest, AReadTextureKeepsTheLoadPriorityTimeOfItsStream)
{
    R3Texture texture;
    ASSERT_TRUE(texture.Create(Params(8, 8)));
    ASSERT_TRUE(Fill(texture));
    const std::string image = WriteTextureImage(&texture, GetMetaClassDescription<R3Texture>());
    for (const float time : {0.0f, 7.5f})
    {
        MetaStream stream;
        // The time has to be on the stream before the texture is read, since the texture takes it
        // over while it is being serialized. ReadImage makes its own stream and offers no way to
        // set it, so the steps are spelled out here.
        stream.mReadTime = time;
        ASSERT_TRUE(stream.Attach(Ptr<DataStream>(new ProbeStream(image)), eMetaStreamMode_Read, nullptr));
        R3Texture read;
        ASSERT_EQ(MetaSerialize::SerializeObject(stream, &read, GetMetaClassDescription<R3Texture>()), eMetaOp_Succeed);
        EXPECT_EQ(read.mLoadPriorityTime, time);
    }
}

// A format change copies every level through a read in the new format: half floats and back keep
// the colour, and the name and modes come along.
TEST_F(TextureTest, ConvertingToHalfFloatsAndBackKeepsTheTexelsAndTheName)
{
    R3Texture solid;
    ASSERT_TRUE(solid.CreateSolidColor(Color(1.0f, 0.5f, 0.0f, 1.0f)));
    // The texel is remembered as stored and not as the colour asked for, because the 0.5 in green
    // has already been cut to 127 of 255.
    const uint32_t before = ReadTexel(solid, 0, 0, 0, 0);
    solid.mName = "ramp";
    ASSERT_TRUE(solid.ConvertFormat(eSurface_RGBA16F));
    EXPECT_EQ(solid.mSurfaceFormat, eSurface_RGBA16F);
    EXPECT_EQ(solid.mName, String("ramp"));
    R3Texture::LockRequest request;
    request.mbRead = true;
    // The lock asks for the format the texture has now, so the four half floats arrive as they are
    // stored.
    request.mFormat = eSurface_RGBA16F;
    R3Texture::LockedRegion region;
    ASSERT_TRUE(solid.Lock(region, request));
    uint16_t halves[4];
    std::memcpy(halves, region.mpData, 8);
    solid.Unlock(region);
    // As a half float 1.0 is 0x3C00, and 0.0 has no bit set. Red, blue and alpha can be compared
    // exactly. Green holds 127 / 255, which is not quite 0.5, and is covered by the comparison
    // after the way back.
    EXPECT_EQ(halves[0], 0x3C00u);
    EXPECT_EQ(halves[2], 0x0000u);
    EXPECT_EQ(halves[3], 0x3C00u);
    ASSERT_TRUE(solid.ConvertFormat(eSurface_ARGB8));
    EXPECT_EQ(ReadTexel(solid, 0, 0, 0, 0), before);
}
