// Arrays of plain records move in bulk; the bytes must be exactly those the element-by-element
// path writes and reads.
#include <gtest/gtest.h>

#include <string>

#include "MetaStreamTestUtil.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream_JSON.h"

namespace
{
// Padding after mKind and a bool: copied in runs.
struct MixedRecord
{
    int32_t mId = 0;
    float mX = 0.0f;
    int16_t mKind = 0;
    bool mActive = false;
    double mWeight = 0.0;
    uint8_t mTag = 0;
};

// Memory image equals the stored image: one copy.
struct ImageRecord
{
    int32_t mA = 0;
    uint32_t mB = 0;
    float mC = 0.0f;
    int32_t mD = 0;
};

// Stored bytes first, then a field that is not described: it keeps its default through a read.
struct TailRecord
{
    int32_t mA = 0;
    float mB = 0.0f;
    int16_t mC = 0;
    bool mOn = false;
    uint8_t mLocal = 0x5C;
    int32_t mLocalWide = 77;
};

// Stored bytes, then a whole undescribed word past them.
struct WideTailRecord
{
    int64_t mA = 0;
    int16_t mC = 0;
    bool mOn = false;
    int32_t mLocal = 31;
    int64_t mLocalWide = -5;
};

// A String member: never in bulk.
struct TextRecord
{
    int32_t mA = 0;
    String mText;
};
} // namespace

META_DESCRIBED(MixedRecord);
META_DESCRIBED(ImageRecord);
META_DESCRIBED(TextRecord);
META_DESCRIBED(TailRecord);
META_DESCRIBED(WideTailRecord);
META_DESCRIBE(WideTailRecord)
{
    b.Name("BulkWideTailRecord");
    b.Flags(TypeFlag_NoBlock);
    b.Member("mA", &WideTailRecord::mA);
    b.Member("mC", &WideTailRecord::mC);
    b.Member("mOn", &WideTailRecord::mOn);
}
META_DESCRIBE(TailRecord)
{
    b.Name("BulkTailRecord");
    b.Flags(TypeFlag_NoBlock);
    b.Member("mA", &TailRecord::mA);
    b.Member("mB", &TailRecord::mB);
    b.Member("mC", &TailRecord::mC);
    b.Member("mOn", &TailRecord::mOn);
}
META_DESCRIBE(MixedRecord)
{
    b.Name("BulkMixedRecord");
    b.Flags(TypeFlag_NoBlock);
    b.Member("mId", &MixedRecord::mId);
    b.Member("mX", &MixedRecord::mX);
    b.Member("mKind", &MixedRecord::mKind);
    b.Member("mActive", &MixedRecord::mActive);
    b.Member("mWeight", &MixedRecord::mWeight);
    b.Member("mTag", &MixedRecord::mTag);
}
META_DESCRIBE(ImageRecord)
{
    b.Name("BulkImageRecord");
    b.Flags(TypeFlag_NoBlock);
    b.Member("mA", &ImageRecord::mA);
    b.Member("mB", &ImageRecord::mB);
    b.Member("mC", &ImageRecord::mC);
    b.Member("mD", &ImageRecord::mD);
}
META_DESCRIBE(TextRecord)
{
    b.Name("BulkTextRecord");
    b.Member("mA", &TextRecord::mA);
    b.Member("mText", &TextRecord::mText);
}

namespace
{
MixedRecord MakeMixed(int32_t i)
{
    MixedRecord r;
    r.mId = i;
    r.mX = float(i) * 0.25f;
    r.mKind = int16_t(-i);
    r.mActive = (i % 3) == 0;
    r.mWeight = i * 1.5;
    r.mTag = uint8_t(i * 7);
    return r;
}

bool Same(const MixedRecord& a, const MixedRecord& b)
{
    return a.mId == b.mId && a.mX == b.mX && a.mKind == b.mKind && a.mActive == b.mActive && a.mWeight == b.mWeight &&
           a.mTag == b.mTag;
}

// The element-by-element form of a DCArray: the count, then each element through its routine.
template <class T>
Bytes OneByOne(DCArray<T>& values)
{
    return WriteImage([&](MetaStream& s) {
        int32_t count = values.GetSize();
        s.SerializeInt(&count);
        for (int32_t i = 0; i < count; ++i)
            Meta::PerformSerialize(&values[i], GetMetaClassDescription<T>(), nullptr, s);
    });
}

template <class T>
Bytes InBulk(DCArray<T>& values)
{
    return WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &values, GetMetaClassDescription<DCArray<T>>()), eMetaOp_Succeed);
    });
}

template <class T>
int32_t ReadBack(const Bytes& image, DCArray<T>& out)
{
    MetaStream r;
    if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(r, &out, GetMetaClassDescription<DCArray<T>>());
}

// The bulk-read tests run through both spreads: the wide one (skipped where the processor has
// no 64-byte byte permute) and the word-wise one every processor takes.
enum class Spread
{
    Wide,
    WordWise,
};

void PrintTo(Spread spread, std::ostream* os) { *os << (spread == Spread::Wide ? "wide" : "word-wise"); }

class MetaStreamBulkRead : public testing::TestWithParam<Spread>
{
protected:
    void SetUp() override
    {
        MetaSerialize::SetWideSpreadAllowed(GetParam() == Spread::Wide);
        if (GetParam() == Spread::Wide && !MetaSerialize::WideSpreadInUse())
            GTEST_SKIP() << "no 64-byte byte permute on this processor";
        ASSERT_EQ(MetaSerialize::WideSpreadInUse(), GetParam() == Spread::Wide);
    }
    void TearDown() override { MetaSerialize::SetWideSpreadAllowed(true); }
};

INSTANTIATE_TEST_SUITE_P(Spreads, MetaStreamBulkRead, testing::Values(Spread::Wide, Spread::WordWise),
                         [](const testing::TestParamInfo<Spread>& info) {
                             return std::string(info.param == Spread::Wide ? "Wide" : "WordWise");
                         });

TEST_P(MetaStreamBulkRead, PlainRecordsKeepTheElementByElementBytes)
{
    for (int32_t n : {1, 2, 700, 5000})
    {
        DCArray<MixedRecord> mixed;
        for (int32_t i = 0; i < n; ++i)
            mixed.Add(MakeMixed(i));
        {
            // The container takes the bulk path for these records.
            MetaStream w;
            w.OpenForWrite(nullptr, nullptr);
            EXPECT_EQ(MetaSerialize::SerializeElements(w, &mixed[0], n, sizeof(MixedRecord),
                                                       GetMetaClassDescription<MixedRecord>()),
                      eMetaOp_Succeed);
            EXPECT_EQ(w.GetSize(), 20u * uint32_t(n));
        }
        Bytes bulk = InBulk(mixed);
        EXPECT_EQ(bulk, OneByOne(mixed)) << n;
        // 4 + 4 + 2 + 1 + 8 + 1 stored bytes per record.
        EXPECT_EQ(GetU32(bulk, 4), 4u + 20u * uint32_t(n)) << n;
        DCArray<MixedRecord> back;
        ASSERT_EQ(ReadBack(bulk, back), eMetaOp_Succeed) << n;
        ASSERT_EQ(back.GetSize(), n);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_TRUE(Same(back[i], mixed[i])) << n << " " << i;

        DCArray<ImageRecord> image;
        for (int32_t i = 0; i < n; ++i)
            image.Add(ImageRecord{i, uint32_t(i) * 3u, float(i) / 8.0f, -i});
        Bytes imageBytes = InBulk(image);
        EXPECT_EQ(imageBytes, OneByOne(image)) << n;
        DCArray<ImageRecord> imageBack;
        ASSERT_EQ(ReadBack(imageBytes, imageBack), eMetaOp_Succeed);
        ASSERT_EQ(imageBack.GetSize(), n);
        EXPECT_EQ(imageBack[n - 1].mD, -(n - 1));
        EXPECT_EQ(imageBack[n - 1].mC, float(n - 1) / 8.0f);
    }
}

TEST_P(MetaStreamBulkRead, ArraysOfNumbersAndBools)
{
    DCArray<int32_t> ints;
    DCArray<double> doubles;
    DCArray<bool> bools;
    for (int32_t i = 0; i < 300; ++i)
    {
        ints.Add(i * -3);
        doubles.Add(i / 3.0);
        bools.Add(i % 2 == 0);
    }
    Bytes intBytes = InBulk(ints), doubleBytes = InBulk(doubles), boolBytes = InBulk(bools);
    EXPECT_EQ(intBytes, OneByOne(ints));
    EXPECT_EQ(doubleBytes, OneByOne(doubles));
    EXPECT_EQ(boolBytes, OneByOne(bools));
    EXPECT_EQ(boolBytes[24], '1');
    EXPECT_EQ(boolBytes[25], '0');
    DCArray<int32_t> intsBack;
    DCArray<double> doublesBack;
    DCArray<bool> boolsBack;
    EXPECT_EQ(ReadBack(intBytes, intsBack), eMetaOp_Succeed);
    EXPECT_EQ(ReadBack(doubleBytes, doublesBack), eMetaOp_Succeed);
    EXPECT_EQ(ReadBack(boolBytes, boolsBack), eMetaOp_Succeed);
    ASSERT_EQ(intsBack.GetSize(), 300);
    ASSERT_EQ(boolsBack.GetSize(), 300);
    EXPECT_EQ(intsBack[299], -897);
    EXPECT_EQ(doublesBack[299], 299 / 3.0);
    EXPECT_TRUE(boolsBack[298]);
    EXPECT_FALSE(boolsBack[299]);
}

TEST_P(MetaStreamBulkRead, OldFourByteBoolsSwitchToElementByElement)
{
    // Element 1 stores its bool in the older four-byte form; the rest of the array follows it.
    DCArray<MixedRecord> values;
    for (int32_t i = 0; i < 3; ++i)
        values.Add(MakeMixed(i + 1));
    Bytes image = WriteImage([&](MetaStream& s) {
        int32_t count = 3;
        s.SerializeInt(&count);
        for (int32_t i = 0; i < 3; ++i)
        {
            MixedRecord& r = values[i];
            s.SerializeInt32(&r.mId);
            s.SerializeFloat(&r.mX);
            s.SerializeInt16(&r.mKind);
            if (i == 1)
            {
                uint32_t wide = 0x100; // not '0' or '1': the four-byte form, non-zero
                s.SerializeUInt32(&wide);
            }
            else
                s.SerializeBool(&r.mActive);
            s.SerializeDouble(&r.mWeight);
            s.SerializeUInt8(&r.mTag);
        }
    });
    DCArray<MixedRecord> back;
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    r.SetFlags(eMetaStreamFlag_VersionsMatch);
    ASSERT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<MixedRecord>>()), eMetaOp_Succeed);
    ASSERT_EQ(back.GetSize(), 3);
    EXPECT_TRUE(Same(back[0], values[0]));
    EXPECT_EQ(back[1].mId, values[1].mId);
    EXPECT_TRUE(back[1].mActive);
    EXPECT_EQ(back[1].mWeight, values[1].mWeight);
    EXPECT_TRUE(Same(back[2], values[2]));
}

TEST(MetaStreamBulk, AnotherStoredLayoutIsNotReadInBulk)
{
    DCArray<ImageRecord> values;
    values.Add(ImageRecord{1, 2, 3.0f, 4});
    Bytes image = InBulk(values);
    ASSERT_EQ(GetU32(image, 16), 1u) << "one version record";
    Bytes other = image;
    other[28] ^= 0x55; // the record's layout CRC: no version file describes it
    DCArray<ImageRecord> back;
    EXPECT_NE(ReadBack(other, back), eMetaOp_Succeed);
    EXPECT_EQ(ReadBack(image, back), eMetaOp_Succeed);
}

TEST_P(MetaStreamBulkRead, ShortDataAndOtherTypesGoOneByOne)
{
    DCArray<ImageRecord> values;
    for (int32_t i = 0; i < 10; ++i)
        values.Add(ImageRecord{i, 0, 0.0f, i});
    Bytes image = InBulk(values);
    // Cut the last element short: the count still fits the bytes left, the elements do not.
    Bytes cut(image.begin(), image.end() - 6);
    uint32_t main = GetU32(cut, 4) - 6;
    for (int i = 0; i < 4; ++i)
        cut[4 + i] = uint8_t(main >> (8 * i));
    DCArray<ImageRecord> back;
    ReadBack(cut, back);
    ASSERT_EQ(back.GetSize(), 10);
    EXPECT_EQ(back[8].mD, 8);

    DCArray<TextRecord> texts;
    texts.Add(TextRecord{5, String("five")});
    DCArray<TextRecord> textsBack;
    EXPECT_EQ(ReadBack(InBulk(texts), textsBack), eMetaOp_Succeed);
    ASSERT_EQ(textsBack.GetSize(), 1);
    EXPECT_EQ(textsBack[0].mText, "five");
    MetaStream w;
    w.OpenForWrite(nullptr, nullptr);
    EXPECT_EQ(MetaSerialize::SerializeElements(w, &texts[0], 1, sizeof(TextRecord), GetMetaClassDescription<TextRecord>()),
              eMetaOp_Invalid);
    EXPECT_EQ(w.GetSize(), 0u) << "nothing written when declined";
}

TEST(MetaStreamBulk, JsonStaysElementByElement)
{
    DCArray<MixedRecord> values;
    for (int32_t i = 0; i < 4; ++i)
        values.Add(MakeMixed(i));
    Ptr<DataStream> target = CreateMemoryStream(Symbol("bulk.json"), 0x10000, 1);
    {
        MetaStream_JSON w(eMetaStreamJSON_Versioned);
        ASSERT_TRUE(w.Attach(target, eMetaStreamMode_Write, nullptr));
        EXPECT_EQ(MetaSerialize::SerializeObject(w, &values, GetMetaClassDescription<DCArray<MixedRecord>>()), eMetaOp_Succeed);
        w.Close();
    }
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(StreamOf(ReadAll(target), "bulk.json"), eMetaStreamMode_Read, nullptr));
    DCArray<MixedRecord> back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<MixedRecord>>()), eMetaOp_Succeed);
    ASSERT_EQ(back.GetSize(), 4);
    EXPECT_TRUE(Same(back[3], values[3]));
}
// The same bytes in a paged memory stream, which cannot hand out its bytes where they are: the
// bulk read copies them out first.
Ptr<DataStream> PagedStreamOf(const Bytes& bytes)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("paged.bin"), 0x1000, 1);
    DataStreamOp op;
    op.mpBuffer = const_cast<uint8_t*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    stream->Write(op);
    return stream;
}

// Elements are made from the data and, for what the stream does not hold, from a default: the
// undescribed fields keep their defaults whether the array reads in bulk throughout or switches
// to element by element at an older bool (first, in the middle, last), with the bytes read where
// the stream holds them or copied out of a paged stream.
template <class T, class Fill, class Check>
void CheckDefaultsKept(Fill fill, Check check)
{
    constexpr int32_t kCount = 2000;
    // The element that stores its bool in the older four-byte form, or none.
    for (int32_t wideAt : {-1, 0, 1500, kCount - 1})
    {
        Bytes image = WriteImage([&](MetaStream& s) {
            int32_t count = kCount;
            s.SerializeInt(&count);
            for (int32_t i = 0; i < kCount; ++i)
            {
                bool on = false;
                fill(s, i, on);
                if (i == wideAt)
                {
                    uint32_t wide = on ? 0x100u : 0u;
                    s.SerializeUInt32(&wide);
                }
                else
                    s.SerializeBool(&on);
            }
        });
        for (bool paged : {false, true})
        {
            DCArray<T> back;
            MetaStream r;
            ASSERT_TRUE(r.Attach(paged ? PagedStreamOf(image) : StreamOf(image), eMetaStreamMode_Read, nullptr));
            r.SetFlags(eMetaStreamFlag_VersionsMatch);
            ASSERT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<T>>()), eMetaOp_Succeed)
                << wideAt << " " << paged;
            ASSERT_EQ(back.GetSize(), kCount);
            for (int32_t i = 0; i < kCount; ++i)
            {
                SCOPED_TRACE(testing::Message() << wideAt << " " << paged << " " << i);
                check(back[i], i);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

TEST_P(MetaStreamBulkRead, BytesTheStreamDoesNotHoldKeepTheirDefaults)
{
    CheckDefaultsKept<TailRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            int32_t a = i;
            float b = float(i) * 0.5f;
            int16_t c = int16_t(i * 3);
            s.SerializeInt32(&a);
            s.SerializeFloat(&b);
            s.SerializeInt16(&c);
            on = (i % 5) == 1;
        },
        [](const TailRecord& r, int32_t i) {
            ASSERT_EQ(r.mA, i);
            ASSERT_EQ(r.mB, float(i) * 0.5f);
            ASSERT_EQ(r.mC, int16_t(i * 3));
            ASSERT_EQ(r.mOn, (i % 5) == 1);
            ASSERT_EQ(r.mLocal, 0x5C);
            ASSERT_EQ(r.mLocalWide, 77);
        });
    CheckDefaultsKept<WideTailRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            int64_t a = int64_t(i) * 0x100000001;
            int16_t c = int16_t(-i);
            s.SerializeInt64(&a);
            s.SerializeInt16(&c);
            on = (i % 3) == 2;
        },
        [](const WideTailRecord& r, int32_t i) {
            ASSERT_EQ(r.mA, int64_t(i) * 0x100000001);
            ASSERT_EQ(r.mC, int16_t(-i));
            ASSERT_EQ(r.mOn, (i % 3) == 2);
            ASSERT_EQ(r.mLocal, 31);
            ASSERT_EQ(r.mLocalWide, -5);
        });
}
} // namespace
