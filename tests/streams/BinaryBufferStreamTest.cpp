// The stored form of a BinaryBuffer: a count and that many bytes; counts the data cannot hold
// are refused before anything is allocated.
#include <gtest/gtest.h>

#include <cstring>

#include "streams/BinaryBufferStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

namespace
{
// The buffer is not const because SerializeObject takes the same object pointer for writing as for
// reading.
Bytes WriteBuffer(BinaryBuffer& buffer)
{
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &buffer, GetMetaClassDescription<BinaryBuffer>()); });
}

// Gives -1 when the stream cannot attach, in which case the buffer has not been touched.
int32_t ReadBuffer(const Bytes& bytes, BinaryBuffer& buffer)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, &buffer, GetMetaClassDescription<BinaryBuffer>());
}

TEST(BinaryBufferStreamTest, BytesRoundTripIntoAHeapBlock)
{
    BinaryBuffer source;
    ASSERT_TRUE(source.AllocateOnHeap(5, 4));
    std::memcpy(source.GetData(), "abcde", 5);
    const Bytes image = WriteBuffer(source);
    BinaryBuffer read;
    read.AllocateOnHeap(64, 4); // an old block is freed first
    ASSERT_EQ(ReadBuffer(image, read), eMetaOp_Succeed);
    ASSERT_EQ(read.GetSize(), 5);
    EXPECT_EQ(std::memcmp(read.GetData(), "abcde", 5), 0);
    EXPECT_EQ(read.GetTempMark(), -1);

    // A count of zero is a valid image: the read succeeds and leaves the data pointer null.
    BinaryBuffer empty;
    BinaryBuffer emptyRead;
    ASSERT_EQ(ReadBuffer(WriteBuffer(empty), emptyRead), eMetaOp_Succeed);
    EXPECT_EQ(emptyRead.GetSize(), 0);
    EXPECT_EQ(emptyRead.GetData(), nullptr);
}

TEST(BinaryBufferStreamTest, CountsTheDataCannotHoldAreRefused)
{
    BinaryBuffer source;
    ASSERT_TRUE(source.AllocateOnHeap(5, 4));
    std::memcpy(source.GetData(), "abcde", 5);
    Bytes image = WriteBuffer(source);
    // The count 5 precedes "abcde".
    size_t at = std::string::npos;
    // Nine bytes are the four of the count and the five of the text. The pair is searched for, so
    // the test does not depend on the size of what comes before it.
    for (size_t i = 0; i + 9 <= image.size(); ++i)
        if (GetU32(image, i) == 5 && std::memcmp(&image[i + 4], "abcde", 5) == 0)
            at = i;
    ASSERT_NE(at, std::string::npos);
    // 6 is one more than the five bytes there, 0x7FFFFFFF is the largest signed count, and
    // 0xFFFFFFFF is -1 when taken as signed.
    for (uint32_t count : {6u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        Bytes bad = image;
        // Low byte first, as the count is stored: 6 becomes 06 00 00 00.
        for (int k = 0; k < 4; ++k)
            bad[at + size_t(k)] = uint8_t(count >> (8 * k));
        BinaryBuffer read;
        EXPECT_NE(ReadBuffer(bad, read), eMetaOp_Succeed) << count;
        // A null pointer and a size of 0 show that the refused count left no block behind.
        EXPECT_EQ(read.GetData(), nullptr) << count;
        EXPECT_EQ(read.GetSize(), 0) << count;
    }
}
} // namespace
