// Index and vertex bytes read from a file: the counts and formats come from the file, so a read
// takes only what the bytes present can hold, sizes indices by the one rule the upload also
// uses, and refuses a format that is not an index format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/device/R3VertexBuffer.h"
#include "meta/Meta.h"
#include "streams/DataStream.h"
#include "streams/MetaStream.h"

namespace
{
// A stream to read that holds exactly these bytes after its header.
struct ByteStream
{
    explicit ByteStream(size_t bytes)
    {
        std::vector<uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(i + 1);
        MetaStream writer;
        EXPECT_TRUE(writer.OpenForWrite(nullptr, nullptr));
        if (bytes)
            writer.SerializeBytes(data.data(), static_cast<uint32_t>(bytes));
        writer.CloseAndGetStream(mImage);
        EXPECT_TRUE(mImage);
        EXPECT_TRUE(mRead.Attach(mImage, eMetaStreamMode_Read, nullptr));
    }
    Ptr<DataStream> mImage;
    MetaStream mRead;
};
} // namespace

TEST(BufferDataRead, IndexFormatsAreSizedByOneRuleAndOthersRefused)
{
    const struct
    {
        int32_t mFormat;
        int32_t mCount;
        size_t mBytes;
        bool mRead;
        int32_t mIndexSize;
    } cases[] = {
        {101, 4, 8, true, 2},   // 16-bit indices
        {102, 4, 16, true, 4},  // 32-bit indices
        {102, 4, 8, false, 0},  // 32-bit indices need twice the bytes present
        {100, 4, 16, false, 0}, // not an index format
        {103, 4, 16, false, 0},
        {0, 1, 16, false, 0},
        {101, -5, 16, false, 0}, // a negative count
        {101, 0, 0, true, 0},    // nothing to read
    };
    for (const auto& c : cases)
    {
        ByteStream stream(c.mBytes);
        R3IndexBuffer buffer;
        buffer.mFormat = c.mFormat;
        buffer.mNumIndicies = c.mCount;
        EXPECT_EQ(buffer.SerializeData(stream.mRead) == eMetaOp_Succeed, c.mRead) << c.mFormat << " x " << c.mCount;
        if (c.mRead && c.mCount > 0)
        {
            EXPECT_EQ(buffer.GetIndexSize(), c.mIndexSize) << c.mFormat;
            ASSERT_TRUE(buffer.Lock());
            EXPECT_EQ(buffer.GetIndex(c.mCount - 1), c.mIndexSize == 2 ? 0x0807u : 0x100F0E0Du) << c.mFormat;
            buffer.Unlock();
        }
    }
}

TEST(BufferDataRead, AnIndexBufferWithAnUnknownFormatIsNotCreated)
{
    R3IndexBuffer buffer;
    const uint32_t indices[2] = {1, 2};
    EXPECT_FALSE(buffer.Create(2, 7, 0, indices));
    EXPECT_EQ(buffer.GetIndexSize(), 0);
    EXPECT_EQ(R3IndexBuffer::IndexSizeOf(101), 2);
    EXPECT_EQ(R3IndexBuffer::IndexSizeOf(102), 4);
}

TEST(BufferDataRead, VertexCountsMustFitTheBytesPresent)
{
    const struct
    {
        int32_t mCount;
        int32_t mStride;
        size_t mBytes;
        bool mRead;
    } cases[] = {
        {2, 8, 16, true},
        {0, 8, 0, true},
        {1000000000, 0, 64, false}, // a huge count without a stride
        {3, -4, 64, false},
        {-1, 8, 64, false},
        {3, 8, 16, false},          // one vertex short
        {0x40000000, 16, 64, false}, // far beyond the bytes present
    };
    for (const auto& c : cases)
    {
        ByteStream stream(c.mBytes);
        R3VertexBuffer buffer;
        buffer.mNumVerts = c.mCount;
        buffer.mVertSize = c.mStride;
        EXPECT_EQ(buffer.SerializeData(stream.mRead) == eMetaOp_Succeed, c.mRead) << c.mCount << " x " << c.mStride;
    }
}

// The buffers' described members, in their stored order: scripts, copies and state checksums see
// exactly these (the vertex layout included), and the bytes follow them.
TEST(BufferDataRead, DescribedMembersInStoredOrder)
{
    const struct
    {
        MetaClassDescription* desc;
        std::vector<std::string> members;
    } rows[] = {
        {GetMetaClassDescription<R3VertexBuffer>(), {"mNumVerts", "mVertSize", "mFlags", "mUsage", "mVertexComponents"}},
        {GetMetaClassDescription<R3IndexBuffer>(), {"mFormat", "mNumIndicies", "mFlags", "mUsage"}},
    };
    for (const auto& row : rows)
    {
        std::vector<std::string> got;
        for (MetaMemberDescription* m = row.desc->mpFirstMember; m; m = m->mpNextMember)
            got.push_back(m->mpName);
        EXPECT_EQ(got, row.members) << row.desc->GetName();
    }
    // Member types decide the stored form (a Flags member is a block of its own) and the
    // version record a stream header carries.
    const struct
    {
        MetaClassDescription* desc;
        const char* member;
        const char* type;
    } types[] = {
        {GetMetaClassDescription<R3VertexBuffer>(), "mVertexComponents", "SArray<R3VertexComponent,13>"},
        {GetMetaClassDescription<R3VertexBuffer>(), "mFlags", "Flags"},
        {GetMetaClassDescription<R3IndexBuffer>(), "mFlags", "Flags"},
        {GetMetaClassDescription<R3IndexBuffer>(), "mFormat", "int32"},
    };
    for (const auto& row : types)
    {
        MetaMemberDescription* pMember = row.desc->GetMemberDescription(row.member);
        ASSERT_NE(pMember, nullptr) << row.member;
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), row.type) << row.desc->GetName() << "::" << row.member;
    }

    // A buffer written through its description reads back with its layout.
    R3VertexBuffer written;
    written.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    written.mVertSize = 12;
    written.mFlags.mFlags = 0x5;
    MetaStream writer;
    ASSERT_TRUE(writer.OpenForWrite(nullptr, nullptr));
    ASSERT_EQ(Meta::PerformOperation(&written, GetMetaClassDescription<R3VertexBuffer>(), nullptr, eMetaOpSerialize, nullptr,
                                     &writer),
              eMetaOp_Succeed);
    Ptr<DataStream> image;
    writer.CloseAndGetStream(image);
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(image, eMetaStreamMode_Read, nullptr));
    R3VertexBuffer read;
    ASSERT_EQ(Meta::PerformOperation(&read, GetMetaClassDescription<R3VertexBuffer>(), nullptr, eMetaOpSerialize, nullptr,
                                     &reader),
              eMetaOp_Succeed);
    EXPECT_EQ(read.mVertSize, 12);
    EXPECT_EQ(read.mFlags.mFlags, 0x5u);
    EXPECT_EQ(read.mVertexComponents[eVertexAttribute_Position].mType, eVTypeFloat);
    EXPECT_EQ(read.mVertexComponents[eVertexAttribute_Position].mCount, 3u);
}
