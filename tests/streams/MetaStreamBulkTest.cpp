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

// Runs of int64_t words named mW0, mW1, ...: X(R, n) gives a field or a member description each.
#define BULK_WORD_FIELD(R, n) int64_t mW##n = 0;
#define BULK_WORD_MEMBER(R, n) b.Member("mW" #n, &R::mW##n);
#define BULK_NINE_WORDS(X, R) \
    X(R, 0) X(R, 1) X(R, 2) X(R, 3) X(R, 4) X(R, 5) X(R, 6) X(R, 7) X(R, 8)
#define BULK_SEVENTY_WORDS(X, R) \
    BULK_NINE_WORDS(X, R) \
    X(R, 9) X(R, 10) X(R, 11) X(R, 12) X(R, 13) X(R, 14) X(R, 15) X(R, 16) X(R, 17) X(R, 18) \
    X(R, 19) X(R, 20) X(R, 21) X(R, 22) X(R, 23) X(R, 24) X(R, 25) X(R, 26) X(R, 27) X(R, 28) \
    X(R, 29) X(R, 30) X(R, 31) X(R, 32) X(R, 33) X(R, 34) X(R, 35) X(R, 36) X(R, 37) X(R, 38) \
    X(R, 39) X(R, 40) X(R, 41) X(R, 42) X(R, 43) X(R, 44) X(R, 45) X(R, 46) X(R, 47) X(R, 48) \
    X(R, 49) X(R, 50) X(R, 51) X(R, 52) X(R, 53) X(R, 54) X(R, 55) X(R, 56) X(R, 57) X(R, 58) \
    X(R, 59) X(R, 60) X(R, 61) X(R, 62) X(R, 63) X(R, 64) X(R, 65) X(R, 66) X(R, 67) X(R, 68) \
    X(R, 69)

// Records past the size read with a prototype copy, and records whose stored bytes are more than
// one spread takes: the bulk read must give what the element-by-element read gives, older
// four-byte bools included, and undescribed fields keep their defaults.
namespace
{
// Stored bytes at their memory places, one bool, then an undescribed field.
struct BigRecord
{
    BULK_SEVENTY_WORDS(BULK_WORD_FIELD, _)
    int32_t mA = 0;
    bool mOn = false;
    int16_t mLocal = 41;
};
static_assert(sizeof(BigRecord) > 512);

// The stored form skips the padding after mA: memory and stream offsets differ.
struct BigGappedRecord
{
    int16_t mA = 0;
    BULK_SEVENTY_WORDS(BULK_WORD_FIELD, _)
    bool mOn = false;
    int32_t mLocal = 19;
};
static_assert(sizeof(BigGappedRecord) > 512);

// Two bools, at their memory places.
struct BigTwoBoolRecord
{
    BULK_SEVENTY_WORDS(BULK_WORD_FIELD, _)
    bool mFirst = false;
    uint8_t mTag = 0;
    bool mOn = false;
    int32_t mLocal = -8;
};
static_assert(sizeof(BigTwoBoolRecord) > 512);

// 73 stored bytes: longer than the fixed spreads, within the prototype size.
struct LongRecord
{
    BULK_NINE_WORDS(BULK_WORD_FIELD, _)
    bool mOn = false;
    int32_t mLocal = 23;
};
static_assert(sizeof(LongRecord) <= 512 && sizeof(LongRecord) > 72);
} // namespace

META_DESCRIBED(BigRecord);
META_DESCRIBED(BigGappedRecord);
META_DESCRIBED(BigTwoBoolRecord);
META_DESCRIBED(LongRecord);
META_DESCRIBE(BigRecord)
{
    b.Name("BulkBigRecord");
    b.Flags(TypeFlag_NoBlock);
    BULK_SEVENTY_WORDS(BULK_WORD_MEMBER, BigRecord)
    b.Member("mA", &BigRecord::mA);
    b.Member("mOn", &BigRecord::mOn);
}
META_DESCRIBE(BigGappedRecord)
{
    b.Name("BulkBigGappedRecord");
    b.Flags(TypeFlag_NoBlock);
    b.Member("mA", &BigGappedRecord::mA);
    BULK_SEVENTY_WORDS(BULK_WORD_MEMBER, BigGappedRecord)
    b.Member("mOn", &BigGappedRecord::mOn);
}
META_DESCRIBE(BigTwoBoolRecord)
{
    b.Name("BulkBigTwoBoolRecord");
    b.Flags(TypeFlag_NoBlock);
    BULK_SEVENTY_WORDS(BULK_WORD_MEMBER, BigTwoBoolRecord)
    b.Member("mFirst", &BigTwoBoolRecord::mFirst);
    b.Member("mTag", &BigTwoBoolRecord::mTag);
    b.Member("mOn", &BigTwoBoolRecord::mOn);
}
META_DESCRIBE(LongRecord)
{
    b.Name("BulkLongRecord");
    b.Flags(TypeFlag_NoBlock);
    BULK_NINE_WORDS(BULK_WORD_MEMBER, LongRecord)
    b.Member("mOn", &LongRecord::mOn);
}
#undef BULK_SEVENTY_WORDS
#undef BULK_NINE_WORDS
#undef BULK_WORD_MEMBER
#undef BULK_WORD_FIELD

namespace
{
template <class R>
int64_t* WordsOf(R& r)
{
    return &r.mW0;
}

int64_t WordFor(int32_t i, int32_t k) { return int64_t(i) * 1000003 + k * 7 - 50; }

template <class R, int32_t kWords>
void WriteWords(MetaStream& s, int32_t i)
{
    for (int32_t k = 0; k < kWords; ++k)
    {
        int64_t w = WordFor(i, k);
        s.SerializeInt64(&w);
    }
}

template <class R, int32_t kWords>
void CheckWords(const R& r, int32_t i)
{
    const int64_t* p = &r.mW0;
    for (int32_t k = 0; k < kWords; ++k)
        ASSERT_EQ(p[k], WordFor(i, k)) << k;
}

// Written in bulk, the array's bytes are those of the element-by-element form and read back.
template <class R, int32_t kWords>
void CheckRoundTrip(int32_t n)
{
    DCArray<R> values;
    for (int32_t i = 0; i < n; ++i)
    {
        R r;
        int64_t* p = &r.mW0;
        for (int32_t k = 0; k < kWords; ++k)
            p[k] = WordFor(i, k);
        r.mOn = (i % 4) == 1;
        values.Add(r);
    }
    Bytes bulk = InBulk(values);
    EXPECT_EQ(bulk, OneByOne(values));
    DCArray<R> back;
    ASSERT_EQ(ReadBack(bulk, back), eMetaOp_Succeed);
    ASSERT_EQ(back.GetSize(), n);
    for (int32_t i = 0; i < n; ++i)
    {
        CheckWords<R, kWords>(back[i], i);
        ASSERT_EQ(back[i].mOn, (i % 4) == 1) << i;
        ASSERT_EQ(back[i].mLocal, R().mLocal) << i;
    }
}
} // namespace

TEST_P(MetaStreamBulkRead, LargeAndLongRecordsReadAsElementByElement)
{
    CheckRoundTrip<BigRecord, 70>(40);
    CheckRoundTrip<BigGappedRecord, 70>(40);
    CheckRoundTrip<BigTwoBoolRecord, 70>(40);
    CheckRoundTrip<LongRecord, 9>(700);
    CheckDefaultsKept<BigRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            WriteWords<BigRecord, 70>(s, i);
            int32_t a = -i;
            s.SerializeInt32(&a);
            on = (i % 3) == 0;
        },
        [](const BigRecord& r, int32_t i) {
            CheckWords<BigRecord, 70>(r, i);
            ASSERT_EQ(r.mA, -i);
            ASSERT_EQ(r.mOn, (i % 3) == 0);
            ASSERT_EQ(r.mLocal, 41);
        });
    CheckDefaultsKept<BigGappedRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            int16_t a = int16_t(i * 5);
            s.SerializeInt16(&a);
            WriteWords<BigGappedRecord, 70>(s, i);
            on = (i % 7) == 2;
        },
        [](const BigGappedRecord& r, int32_t i) {
            ASSERT_EQ(r.mA, int16_t(i * 5));
            CheckWords<BigGappedRecord, 70>(r, i);
            ASSERT_EQ(r.mOn, (i % 7) == 2);
            ASSERT_EQ(r.mLocal, 19);
        });
    CheckDefaultsKept<BigTwoBoolRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            WriteWords<BigTwoBoolRecord, 70>(s, i);
            bool first = (i % 2) == 0;
            s.SerializeBool(&first);
            uint8_t tag = uint8_t(i);
            s.SerializeUInt8(&tag);
            on = (i % 5) == 4;
        },
        [](const BigTwoBoolRecord& r, int32_t i) {
            CheckWords<BigTwoBoolRecord, 70>(r, i);
            ASSERT_EQ(r.mFirst, (i % 2) == 0);
            ASSERT_EQ(r.mTag, uint8_t(i));
            ASSERT_EQ(r.mOn, (i % 5) == 4);
            ASSERT_EQ(r.mLocal, -8);
        });
    CheckDefaultsKept<LongRecord>(
        [](MetaStream& s, int32_t i, bool& on) {
            WriteWords<LongRecord, 9>(s, i);
            on = (i % 3) == 1;
        },
        [](const LongRecord& r, int32_t i) {
            CheckWords<LongRecord, 9>(r, i);
            ASSERT_EQ(r.mOn, (i % 3) == 1);
            ASSERT_EQ(r.mLocal, 23);
        });
}

// Data that runs out after the bulk read has switched to element by element at an older bool:
// as element by element, every stored element is counted, reads past the end give fewer bytes
// and no error, and the elements the data never reached keep their defaults.
TEST_P(MetaStreamBulkRead, DataRunningOutAfterAnOlderBoolKeepsTheCount)
{
    constexpr int32_t kCount = 10;
    DCArray<MixedRecord> values;
    for (int32_t i = 0; i < kCount; ++i)
        values.Add(MakeMixed(i + 1));
    // Every element from 1 on stores its bool in the older four-byte form: the data holds
    // more than the bulk size of the count, which lets the bulk read start.
    Bytes image = WriteImage([&](MetaStream& s) {
        int32_t count = kCount;
        s.SerializeInt(&count);
        for (int32_t i = 0; i < kCount; ++i)
        {
            MixedRecord& r = values[i];
            s.SerializeInt32(&r.mId);
            s.SerializeFloat(&r.mX);
            s.SerializeInt16(&r.mKind);
            if (i >= 1)
            {
                uint32_t wide = r.mActive ? 0x100u : 0u;
                s.SerializeUInt32(&wide);
            }
            else
                s.SerializeBool(&r.mActive);
            s.SerializeDouble(&r.mWeight);
            s.SerializeUInt8(&r.mTag);
        }
    });
    // 20 + 9 * 23 bytes of elements; keep 20 * 10, so element 8 (at 20 + 7 * 23) is cut short.
    ASSERT_EQ(GetU32(image, 4), 4u + 20u + 9u * 23u);
    Bytes cut(image.begin(), image.end() - (9 * 23 - 9 * 20));
    const uint32_t main = 4u + 200u;
    for (int i = 0; i < 4; ++i)
        cut[4 + i] = uint8_t(main >> (8 * i));
    DCArray<MixedRecord> back;
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(cut), eMetaStreamMode_Read, nullptr));
    r.SetFlags(eMetaStreamFlag_VersionsMatch);
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<MixedRecord>>()), eMetaOp_Succeed);
    ASSERT_EQ(back.GetSize(), kCount);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_TRUE(Same(back[i], values[i])) << i;
    EXPECT_EQ(back[8].mId, values[8].mId);
    EXPECT_EQ(back[8].mActive, values[8].mActive);
    EXPECT_TRUE(Same(back[9], MixedRecord())) << "not reached: a default element";
}
