// The owned list of dependent names: absent or held, copied deeply, stored as a flag, the held
// type's name and the held object.
#include <gtest/gtest.h>

#include <string>

#include "core/String.h"
#include "meta/Meta.h"
#include "resources/DependencyLoader.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// The destructor counts deaths in a static, so a test can tell that a loader destroyed the object
// it held, and did so once. The count runs on from one test to the next unless it is reset.
struct HeldNames
{
    virtual ~HeldNames() { ++sDestroyed; }
    String mNames;
    static int sDestroyed;
};
int HeldNames::sDestroyed = 0;
} // namespace

META_DESCRIBED(HeldNames);
META_DESCRIBE(HeldNames)
{
    b.Name("DependencyLoaderTest::HeldNames");
    b.Member("mNames", &HeldNames::mNames);
}

namespace
{
// Returns the serialized image as raw bytes, so that a test can alter them before reading them
// back. An empty string means that opening or serializing failed.
std::string Write(DependencyLoader<1>& loader)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return std::string();
    if (MetaSerialize::SerializeObject(stream, &loader, GetMetaClassDescription<DependencyLoader<1>>()) != eMetaOp_Succeed)
        return std::string();
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    image->Read(op);
    return bytes;
}

// Copies the bytes into a fresh memory stream and reads the loader from that. The result is -1
// when the stream can't be attached, otherwise whatever SerializeObject returned.
int32_t Read(const std::string& bytes, DependencyLoader<1>& loader)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("deps.image"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    stream->Write(op);
    MetaStream meta;
    if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(meta, &loader, GetMetaClassDescription<DependencyLoader<1>>());
}

TEST(DependencyLoaderTest, HeldObjectSurvivesAWriteAndARead)
{
    HeldNames::sDestroyed = 0;
    DependencyLoader<1> written;
    auto* pNames = static_cast<HeldNames*>(GetMetaClassDescription<HeldNames>()->New());
    pNames->mNames = "a.chore;b.anm";
    // From here the loader owns the object; the test never deletes it.
    written.SetObject(pNames, GetMetaClassDescription<HeldNames>());
    const std::string bytes = Write(written);
    ASSERT_FALSE(bytes.empty());

    DependencyLoader<1> read;
    ASSERT_EQ(Read(bytes, read), eMetaOp_Succeed);
    ASSERT_TRUE(read.HasObject());
    EXPECT_EQ(read.GetObjectDescription(), GetMetaClassDescription<HeldNames>());
    EXPECT_EQ(static_cast<HeldNames*>(read.GetObject())->mNames, String("a.chore;b.anm"));

    DependencyLoader<1> copy(read);
    ASSERT_TRUE(copy.HasObject());
    // A different address with equal names shows that the copy holds its own object and doesn't
    // share the first one's.
    EXPECT_NE(copy.GetObject(), read.GetObject());
    EXPECT_EQ(static_cast<HeldNames*>(copy.GetObject())->mNames, String("a.chore;b.anm"));

    // Reading an empty one drops what was held.
    DependencyLoader<1> empty;
    // Taken just before the read, while written and copy still hold objects of their own, so a
    // rise of exactly one means that just read's object went.
    const int destroyedBefore = HeldNames::sDestroyed;
    ASSERT_EQ(Read(Write(empty), read), eMetaOp_Succeed);
    EXPECT_FALSE(read.HasObject());
    EXPECT_EQ(HeldNames::sDestroyed, destroyedBefore + 1);

    MetaClassDescription* pDesc = GetMetaClassDescription<DependencyLoader<1>>();
    EXPECT_STREQ(pDesc->GetName(), "DependencyLoader<1>");
    ASSERT_NE(pDesc->GetOperation(59), nullptr);
    pDesc->GetOperation(59)(&copy, pDesc, nullptr, nullptr);
    EXPECT_FALSE(copy.HasObject());
}

TEST(DependencyLoaderTest, UnknownHeldTypeFailsTheRead)
{
    DependencyLoader<1> written;
    written.SetObject(GetMetaClassDescription<HeldNames>()->New(), GetMetaClassDescription<HeldNames>());
    std::string bytes = Write(written);
    // The type name's Symbol follows the flag; spoil it wherever it sits.
    const uint64_t crc = GetMetaClassDescription<HeldNames>()->GetSymbol().GetCRC();
    // The needle is the symbol's eight CRC bytes as they lie in memory; rfind then picks their
    // last occurrence in the image.
    const std::string needle(reinterpret_cast<const char*>(&crc), sizeof(crc));
    const size_t at = bytes.rfind(needle);
    ASSERT_NE(at, std::string::npos);
    // XOR with a nonzero value always changes the byte, so the stored symbol no longer matches
    // HeldNames.
    bytes[at] = char(bytes[at] ^ 0x5A);
    DependencyLoader<1> read;
    EXPECT_EQ(Read(bytes, read), eMetaOp_Fail);
    EXPECT_FALSE(read.HasObject());
}
} // namespace
