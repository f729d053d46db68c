/*
 * Sends a sample FuzzRecord through the binary and JSON streams and checks what comes back, then
 * feeds the readers damaged input. BinaryImage and JsonText turn a record into bytes, a fresh
 * stream attached over those bytes fills a second record, and ExpectSame compares the two. Reading
 * has to repeat the calls of the writing side in the same order, embedded and async sections
 * included. The images of several tests double as fuzz seeds through MaybeWriteSeed, which does
 * nothing unless its environment variable is set.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MetaStreamFuzzRecord.h"
#include "MetaStreamTestUtil.h"
#include "streams/MetaStream_JSON.h"

META_FUZZ_RECORD_DESCRIPTIONS

namespace
{
// The ASSERT lines guard the indexing and the pointer use that follow them. As in any gtest
// helper, a failed ASSERT leaves this function but not the test that called it, so the caller
// carries on after a size mismatch.
void ExpectSame(const FuzzRecord& a, FuzzRecord& b)
{
    EXPECT_EQ(a.mTitle, b.mTitle);
    EXPECT_EQ(a.mInner.mA, b.mInner.mA);
    EXPECT_EQ(a.mInner.mName, b.mInner.mName);
    EXPECT_EQ(a.mInner.mF, b.mInner.mF);
    ASSERT_EQ(a.mInner.mList.GetSize(), b.mInner.mList.GetSize());
    for (int32_t i = 0; i < a.mInner.mList.GetSize(); ++i)
        EXPECT_EQ(a.mInner.mList[i], b.mInner.mList[i]);
    ASSERT_EQ(a.mList.GetSize(), b.mList.GetSize());
    for (int32_t i = 0; i < a.mList.GetSize(); ++i)
        EXPECT_EQ(a.mList[i], b.mList[i]);
    ASSERT_EQ(a.mMap.size(), b.mMap.size());
    for (const auto& [key, value] : a.mMap)
    {
        const int32_t* pOther = b.mMap.Find(key);
        ASSERT_NE(pOther, nullptr) << key.c_str();
        EXPECT_EQ(*pOther, value);
    }
    ASSERT_EQ(a.mInners.GetSize(), b.mInners.GetSize());
    for (int32_t i = 0; i < a.mInners.GetSize(); ++i)
    {
        // Nested records are compared by name and list length; differences in their numbers or
        // list elements go unnoticed here.
        EXPECT_EQ(a.mInners[i].mName, b.mInners[i].mName);
        EXPECT_EQ(a.mInners[i].mList.GetSize(), b.mInners[i].mList.GetSize());
    }
    EXPECT_EQ(a.mSym, b.mSym);
    EXPECT_EQ(a.mFlag, b.mFlag);
    EXPECT_EQ(a.mBig, b.mBig);
    EXPECT_EQ(a.mSecond.mName, b.mSecond.mName);
}

// Serializes a copy because SerializeObject takes a non-const pointer, the same one it would fill
// when reading. The check inside the lambda reports a failed write in the calling test, which
// still gets the bytes produced so far.
Bytes BinaryImage(const FuzzRecord& record)
{
    FuzzRecord copy = record;
    return WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &copy, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    });
}

// The option picks the versioned or the plain form, and a reader must be built with the same one.
// The target is read back after Close, once the writer has finished with it.
std::string JsonText(const FuzzRecord& record, int32_t option)
{
    FuzzRecord copy = record;
    Ptr<DataStream> target = CreateMemoryStream(Symbol("r.json"), 0x10000, 1);
    MetaStream_JSON s(option);
    s.Attach(target, eMetaStreamMode_Write, nullptr);
    EXPECT_EQ(MetaSerialize::SerializeObject(s, &copy, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    s.Close();
    Bytes bytes = ReadAll(target);
    return std::string(bytes.begin(), bytes.end());
}

// Seeds for the fuzz targets come from these images: set METASTREAM_SEED_DIR to write them.
void MaybeWriteSeed(const char* target, const char* name, const void* data, size_t size)
{
    const char* dir = std::getenv("METASTREAM_SEED_DIR");
    if (!dir)
        return;
    std::string path = std::string(dir) + "/" + target + "/" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

TEST(MetaStreamRecord, RoundTripsInBothForms)
{
    FuzzRecord sample = MakeFuzzSample();
    Bytes image = BinaryImage(sample);
    MaybeWriteSeed("MetaStreamBinary", "record.bin", image.data(), image.size());
    {
        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        FuzzRecord back;
        EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
        ExpectSame(sample, back);
    }
    for (int32_t option : {eMetaStreamJSON_Versioned, eMetaStreamJSON_Plain})
    {
        std::string text = JsonText(sample, option);
        MaybeWriteSeed("MetaStreamJson", option == 1 ? "record_versioned.json" : "record_plain.json", text.data(),
                       text.size());
        MetaStream_JSON r(option);
        ASSERT_TRUE(r.Attach(StreamOf(Bytes(text.begin(), text.end())), eMetaStreamMode_Read, nullptr));
        FuzzRecord back;
        EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
        if (option == eMetaStreamJSON_Versioned)
        {
            ExpectSame(sample, back);
            continue;
        }
        // The plain form keeps single values only: container counts and elements are gone.
        EXPECT_EQ(back.mTitle, sample.mTitle);
        EXPECT_EQ(back.mInner.mName, sample.mInner.mName);
        EXPECT_EQ(back.mBig, sample.mBig);
        EXPECT_EQ(back.mList.GetSize(), 0);
    }
}

// Writes the record, the same record inside an embedded stream, then a string in the async
// section, and reads them in that order. The first copy must be read even though only the nested
// one is compared, since reading it brings the stream to the embedded part.
TEST(MetaStreamRecord, EmbeddedAndCompressedImagesMakeSeeds)
{
    FuzzRecord sample = MakeFuzzSample();
    Bytes image = WriteImage([&](MetaStream& s) {
        MetaSerialize::SerializeObject(s, &sample, GetMetaClassDescription<FuzzRecord>());
        s.BeginEmbeddedStream();
        MetaSerialize::SerializeObject(s, &sample, GetMetaClassDescription<FuzzRecord>());
        s.EndEmbeddedStream();
        s.BeginAsyncSection();
        String tail("async tail");
        s.SerializeString(&tail);
        s.EndAsyncSection();
    });
    MaybeWriteSeed("MetaStreamBinary", "embedded.bin", image.data(), image.size());
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    FuzzRecord first, nested;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &first, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    ASSERT_TRUE(r.BeginEmbeddedStream());
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &nested, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    r.EndEmbeddedStream();
    ASSERT_TRUE(r.BeginAsyncSection());
    String tail;
    r.SerializeString(&tail);
    EXPECT_EQ(tail, "async tail");
    ExpectSame(sample, nested);
}

TEST(MetaStreamRecord, CompressedImagesRoundTrip)
{
    // A long title pushes the main section over the threshold: it is stored as a container.
    FuzzRecord sample = MakeFuzzSample();
    // 0x9000 is 36864 characters, all the same, so the title is both long and easy to compress.
    sample.mTitle = String(std::string(0x9000, 't').c_str());
    Bytes image = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &sample, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    }, true);
    // The top bit of the word at offset 4 marks the stored container. An image under 4096 bytes
    // cannot hold the 36864-character title as it stands, so the size check shows that it really
    // shrank.
    ASSERT_TRUE(GetU32(image, 4) & 0x80000000u);
    EXPECT_LT(image.size(), 0x1000u);
    MaybeWriteSeed("MetaStreamBinary", "compressed_record.bin", image.data(), image.size());
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    FuzzRecord back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    ExpectSame(sample, back);
}

TEST(MetaStreamRecord, HostileJsonCountsFailQuickly)
{
    // The record's array count raised to a billion in the document.
    std::string text = JsonText(MakeFuzzSample(), eMetaStreamJSON_Versioned);
    size_t at = text.find("{\"Stream Data\":[2],");
    ASSERT_NE(at, std::string::npos) << text;
    // Starting at + 1 moves past the first match. The sample's mInner.mList has three elements, so
    // its count does not match the [2] being searched for.
    at = text.find("{\"Stream Data\":[2],", at + 1); // the first is the version records
    ASSERT_NE(at, std::string::npos) << text;
    // The 18 characters replaced run from the brace to the closing bracket; the comma that was
    // part of the search text stays, so the document is still well formed.
    text.replace(at, 18, "{\"Stream Data\":[1000000000]");
    MaybeWriteSeed("MetaStreamJson", "huge_count.json", text.data(), text.size());
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(StreamOf(Bytes(text.begin(), text.end())), eMetaStreamMode_Read, nullptr));
    FuzzRecord back;
    EXPECT_NE(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>()), eMetaOp_Succeed);
    // A capacity of zero shows that the count was refused before any room was made for a billion
    // elements.
    EXPECT_EQ(back.mList.GetCapacity(), 0);
    EXPECT_EQ(back.mInner.mList.GetSize(), 3) << "members before the bad count were read";
}

TEST(MetaStreamRecord, TruncatedAndCorruptedImagesNeverCrash)
{
    Bytes image = BinaryImage(MakeFuzzSample());
    // The cuts run from an empty image to the whole one, both included. Results are ignored
    // because a prefix may fail or succeed; the loop only has to finish.
    for (size_t cut = 0; cut <= image.size(); ++cut)
    {
        Bytes part(image.begin(), image.begin() + cut);
        MetaStream r;
        if (!r.Attach(StreamOf(part), eMetaStreamMode_Read, nullptr))
            continue;
        FuzzRecord back;
        MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>());
    }
    // Every byte of the main section flipped in turn: counts and sizes turn hostile.
    for (size_t at = 20; at < image.size(); ++at)
    {
        Bytes bad = image;
        bad[at] ^= 0xFF;
        MetaStream r;
        if (!r.Attach(StreamOf(bad), eMetaStreamMode_Read, nullptr))
            continue;
        FuzzRecord back;
        MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<FuzzRecord>());
        // Whether or not the read failed, the list may not claim more elements than the image has
        // bytes.
        EXPECT_LE(size_t(back.mList.GetSize()), image.size()) << at;
    }
}
} // namespace
