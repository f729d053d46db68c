/*
 * Tests MetaStream_JSON by writing values to a memory stream, checking the text, and reading that
 * text or a handwritten one back through a second stream. Whole objects go through SerializeObject
 * and their descriptions, while the finer tests make the Begin, Serialize and End calls
 * themselves. A reader has to make its calls in the order in which the values stand in the
 * document. Targets are usually preset to a value the document does not hold, so that an untouched
 * target can be told from a written one. The last tests cover the parser's memory callbacks,
 * failing targets and anonymous objects that are not found.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "MetaStreamTestUtil.h"
#include <cstring>

#include "core/Heap.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream_JSON.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
// A number and a string, used alone and as the nested block of JsonAll. The plain form test
// compares the entire text, so the order of the two b.Member lines is part of what it expects.
struct JsonRec
{
    int32_t a = 0;
    String b;
};

struct JsonAll
{
    JsonRec mRec;
    // BrokenDocumentsKeepDefaults depends on this 1.0f: its source object leaves mF alone, so 1.0f
    // is the value that a readable part of the document may deliver.
    float mF = 1.0f;
    double mD = 2.0;
    bool mFlag = false;
    uint32_t mU = 0;
    int64_t mI64 = 0;
    Symbol mSym;
    int8_t mI8 = 0;
    uint16_t mU16 = 0;
};

// Holds nothing but a vector and a rotation, so that the version list of its document shows
// whether these types add records of their own.
struct JsonPlace
{
    Vector3 mPos;
    Quaternion mRot;
};
} // namespace

META_DESCRIBED(JsonRec);
META_DESCRIBED(JsonAll);
META_DESCRIBED(JsonPlace);
META_DESCRIBE(JsonRec)
{
    b.Name("JsonRec");
    b.Member("a", &JsonRec::a);
    b.Member("b", &JsonRec::b);
}
META_DESCRIBE(JsonAll)
{
    b.Name("JsonAll");
    // mRec comes first, yet the version list names JsonAll before JsonRec, because the outer type
    // is recorded ahead of the types inside it.
    b.Member("mRec", &JsonAll::mRec);
    b.Member("mF", &JsonAll::mF);
    b.Member("mD", &JsonAll::mD);
    b.Member("mFlag", &JsonAll::mFlag);
    b.Member("mU", &JsonAll::mU);
    b.Member("mI64", &JsonAll::mI64);
    b.Member("mSym", &JsonAll::mSym);
    b.Member("mI8", &JsonAll::mI8);
    b.Member("mU16", &JsonAll::mU16);
}

META_DESCRIBE(JsonPlace)
{
    b.Name("JsonPlace");
    b.Member("mPos", &JsonPlace::mPos);
    b.Member("mRot", &JsonPlace::mRot);
}

namespace
{
// Gives the quoted key under which a name stands in a document. Members are keyed by the decimal
// text of their symbol, so searching for the plain name would not find them.
std::string Key(const char* name) { return std::string("\"") + Symbol(name).AsDecimalText() + "\""; }

// Runs body on a writing stream and returns the finished text. Close comes before ReadAll so that
// a complete document is read, and its result goes to pResult when the caller passes one. The body
// has to end each object it begins.
template <class F>
std::string WriteJson(int32_t option, F&& body, uint64_t* pResult = nullptr)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("out.json"), 0x10000, 1);
    MetaStream_JSON s(option);
    EXPECT_TRUE(s.Attach(target, eMetaStreamMode_Write, nullptr));
    body(s);
    uint64_t result = s.Close();
    if (pResult)
        *pResult = result;
    Bytes bytes = ReadAll(target);
    return std::string(bytes.begin(), bytes.end());
}

using metastreamtest::WriteObjectJson;

// Wraps text as a stream to read from. Empty text is allowed here and gives an empty stream, which
// Attach then refuses, as BrokenDocumentsKeepDefaults checks.
Ptr<DataStream> TextStream(const std::string& text) { return StreamOf(Bytes(text.begin(), text.end()), "in.json"); }

TEST(MetaStreamJson, PlainFormPrintsMembersByTheirSymbols)
{
    JsonRec rec;
    rec.a = 5;
    rec.b = "text";
    std::string text = WriteObjectJson(rec, eMetaStreamJSON_Plain);
    EXPECT_EQ(text, "{" + Key("a") + ":5," + Key("b") + ":\"text\"}");

    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    JsonRec back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<JsonRec>()), eMetaOp_Succeed);
    EXPECT_EQ(back.a, 5);
    EXPECT_EQ(back.b, "text");
    EXPECT_EQ(r.GetOption(), eMetaStreamJSON_Plain) << "no version object in the document";
    // The plain text carries no version data, yet the stream still answers for the type: the
    // version it gives has the CRC of the description in the running program.
    const MetaVersionInfo* p = r.GetStreamVersion(GetMetaClassDescription<JsonRec>());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mVersionCrc, SerializedVersionInfo::GetForDescription(GetMetaClassDescription<JsonRec>())->mVersionCrc);
}

TEST(MetaStreamJson, VersionedFormRoundTripsEveryValueKind)
{
    JsonAll all;
    all.mRec.a = -3;
    // Both the quote and the backslash have to be escaped in JSON, so this string comes back equal
    // only if writer and reader agree on the escapes.
    all.mRec.b = "quote \" and slash \\";
    all.mF = 0.5f;
    all.mD = 1234.5;
    all.mFlag = true;
    // All 32 bits are set, which as a signed number is -1. The text therefore holds -1, and
    // reading it back into a uint32_t must give 4294967295 again.
    all.mU = 0xFFFFFFFFu;
    // Needs more than 32 bits and is negative, so a lost upper half or a lost sign would show.
    all.mI64 = -0x123456789ABCLL;
    all.mSym = Symbol("hero");
    all.mI8 = -100;
    all.mU16 = 65535;
    std::string text = WriteObjectJson(all, eMetaStreamJSON_Versioned);
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the version object is the first thing in the document.
    EXPECT_EQ(text.rfind("{" + Key("_metaVersionInfo") + ":{\"Stream Data\":[", 0), 0u) << text;
    EXPECT_NE(text.find(Key("mU") + ":-1"), std::string::npos) << "uint32 prints as its signed bits";

    // The reader is created as plain on purpose of the check below: Attach finds the version
    // object in the text and changes the option to versioned by itself.
    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    EXPECT_EQ(r.GetOption(), eMetaStreamJSON_Versioned);
    ASSERT_EQ(r.GetVersionInfo().size(), 2u) << "JsonAll, JsonRec; a symbol adds no record in JSON";
    EXPECT_EQ(r.GetVersionInfo()[0].mTypeSymbolCrc, GetMetaClassDescription<JsonAll>()->GetSymbol().GetCRC());
    EXPECT_EQ(r.GetVersionInfo()[1].mTypeSymbolCrc, GetMetaClassDescription<JsonRec>()->GetSymbol().GetCRC());
    JsonAll back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<JsonAll>()), eMetaOp_Succeed);
    EXPECT_EQ(back.mRec.a, -3);
    EXPECT_EQ(back.mRec.b, all.mRec.b);
    EXPECT_EQ(back.mF, 0.5f);
    EXPECT_EQ(back.mD, 1234.5);
    EXPECT_TRUE(back.mFlag);
    EXPECT_EQ(back.mU, 0xFFFFFFFFu);
    EXPECT_EQ(back.mI64, all.mI64);
    EXPECT_EQ(back.mSym, Symbol("hero"));
    EXPECT_EQ(back.mI8, -100);
    EXPECT_EQ(back.mU16, 65535);
    EXPECT_TRUE(r.GetMessages().empty());
}

// A vector and a rotation are their numbers alone: no member names, no version record.
TEST(MetaStreamJson, VectorsAndRotationsAreTheirNumbers)
{
    JsonPlace place;
    // All the components used here are exact in binary floating point, so the comparisons with ==
    // below are not upset by the way through decimal text.
    place.mPos = Vector3(1.5f, -2.0f, 3.0f);
    place.mRot = Quaternion(0.5f, -0.5f, 0.25f, 0.75f);
    std::string text = WriteObjectJson(place, eMetaStreamJSON_Versioned);
    EXPECT_EQ(text.find(Key("x")), std::string::npos) << text;
    EXPECT_EQ(text.find(Key("w")), std::string::npos) << text;

    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    // The single record is that of JsonPlace. A second one would mean that the vector or the
    // rotation had been recorded as a type.
    ASSERT_EQ(r.GetVersionInfo().size(), 1u) << text;
    EXPECT_EQ(r.GetVersionInfo()[0].mTypeSymbolCrc, GetMetaClassDescription<JsonPlace>()->GetSymbol().GetCRC());
    JsonPlace back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<JsonPlace>()), eMetaOp_Succeed);
    EXPECT_EQ(back.mPos, place.mPos);
    EXPECT_EQ(back.mRot, place.mRot);
    EXPECT_TRUE(r.GetMessages().empty());
}

TEST(MetaStreamJson, NumbersConvertToTheTargetType)
{
    // The values are taken from left to right, one for each call: 5 into a float gives 5.0, 2.7
    // into an int is cut to 2, 2.7 into a bool is true, 0 is false, "x" leaves the int at 77,
    // 1e300 becomes INT32_MAX, and true into an int gives 1.
    std::string text = "{" + Key("v") + ":{\"Stream Data\":[5,2.7,2.7,0,\"x\",1e300,true]}}";
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("v", 0);
    float f = 0;
    int32_t i = 0, huge = 0, fromBool = 0, unchanged = 77;
    // zero starts as true because the value read into it is 0: starting from false, a read that
    // did nothing would pass as well.
    bool b = false, zero = true;
    r.SerializeFloat(&f);
    r.SerializeInt(&i);
    r.SerializeBool(&b);
    r.SerializeBool(&zero);
    r.SerializeInt(&unchanged); // a string where a number is read is consumed
    r.SerializeInt(&huge);
    r.SerializeInt(&fromBool);
    r.EndObject("v");
    EXPECT_EQ(f, 5.0f);
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(b);
    EXPECT_FALSE(zero);
    EXPECT_EQ(unchanged, 77);
    EXPECT_EQ(huge, INT32_MAX) << "out of range saturates";
    EXPECT_EQ(fromBool, 1);
}

TEST(MetaStreamJson, MissingDataKeepsDefaults)
{
    std::string text = "{" + Key("a") + ":4}";
    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    JsonRec rec;
    // Only b gets a preset, since the document has a but not b. The string must survive and the
    // call must still answer success.
    rec.b = "default";
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &rec, GetMetaClassDescription<JsonRec>()), eMetaOp_Succeed);
    EXPECT_EQ(rec.a, 4);
    EXPECT_EQ(rec.b, "default");
    EXPECT_TRUE(r.GetMessages().empty()) << "a member the document lacks is silent";

    // Reading past the last value of a present member adds one message per read.
    MetaStream_JSON r2(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r2.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r2.BeginObject("a", 0);
    int32_t x = 0, y = 9, z = 9;
    // The member a holds one value. This call takes the 4, the two after it find nothing, so y
    // keeps its 9 and two messages are counted.
    r2.SerializeInt(&x);
    r2.SerializeInt(&y);
    r2.SerializeInt(&z);
    r2.EndObject("a");
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 9);
    ASSERT_EQ(r2.GetMessages().size(), 2u);
    EXPECT_EQ(r2.GetMessages()[0].mText, "stream data is missing. Assuming it is corrupt");
}

TEST(MetaStreamJson, NodeShapesPrintAsDocumented)
{
    // The plain form prints a node's own value only where the node has exactly one and no
    // children. Here twice collects 1 and 2 and prints as {}, mixed has the value 1 and a child
    // and prints the child alone, and leaf prints as a bare 2. Such values are lost, so they
    // cannot be read back from this form.
    std::string text = WriteJson(eMetaStreamJSON_Plain, [](MetaStream& s) {
        s.BeginObject("twice", 0);
        s.BeginObject("twice", 0); // the same name and extra: one node
        int32_t one = 1, two = 2;
        s.SerializeInt(&one);
        s.SerializeInt(&two);
        s.EndObject("twice");
        s.EndObject("twice");
        s.BeginObject("mixed", 0);
        s.SerializeInt(&one);
        s.BeginObject("leaf", 0);
        s.SerializeInt(&two);
        s.EndObject("leaf");
        s.EndObject("mixed");
    });
    EXPECT_EQ(text, "{" + Key("twice") + ":{}," + Key("mixed") + ":{" + Key("leaf") + ":2}}");
}

TEST(MetaStreamJson, ArraysOfAnonymousObjects)
{
    std::vector<int32_t> values = {10, 20, 30};
    // The list node has both a value, the count, and a child, the array. The plain form would drop
    // the count, as NodeShapesPrintAsDocumented shows, and the reading loop below would have no
    // length.
    std::string text = WriteJson(eMetaStreamJSON_Versioned, [&](MetaStream& s) {
        s.BeginObject("list", 0);
        int32_t count = int32_t(values.size());
        s.SerializeInt(&count);
        s.BeginObject("DCArray", 0);
        s.SetObjectAsArrayType();
        for (int32_t& v : values)
        {
            // The id that BeginAnonObject answers must be handed to the matching EndAnonObject.
            // The elements carry no key in the text, which is why it reads [10,20,30].
            int32_t id = s.BeginAnonObject(0);
            s.SerializeInt(&v);
            s.EndAnonObject(id);
        }
        s.EndObject("DCArray");
        s.EndObject("list");
    });
    EXPECT_NE(text.find(Key("DCArray") + ":[10,20,30]"), std::string::npos) << text;

    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("list", 0);
    int32_t count = 0;
    r.SerializeInt(&count);
    r.BeginObject("DCArray", 0);
    // Reading repeats the calls of the writer, including this one, and takes the count before
    // entering the array, because count lies in the list node and not in the array.
    r.SetObjectAsArrayType();
    std::vector<int32_t> back;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t v = 0;
        int32_t id = r.BeginAnonObject(0);
        r.SerializeInt(&v);
        r.EndAnonObject(id);
        back.push_back(v);
    }
    r.EndObject("DCArray");
    r.EndObject("list");
    EXPECT_EQ(back, values);
}

TEST(MetaStreamJson, LargeDocumentsAreWrittenWhole)
{
    // 300000 characters are more than the 0x40000, or 262144, that the size check names. Close
    // must answer the length of the entire document and not that of a last piece.
    String big(300000, 'x');
    uint64_t result = 0;
    std::string text = WriteJson(eMetaStreamJSON_Plain, [&](MetaStream& s) {
        s.BeginObject("big", 0);
        s.SerializeString(&big);
        s.EndObject("big");
    }, &result);
    EXPECT_GT(text.size(), 0x40000u);
    EXPECT_EQ(result, text.size());
}

TEST(MetaStreamJson, RawBytesAreBoundedByTheRequest)
{
    // Each WriteData call makes one value of its own, so the node holds two: ten bytes, then two.
    std::string text = WriteJson(eMetaStreamJSON_Versioned, [](MetaStream& s) {
        s.BeginObject("raw", 0);
        s.WriteData("0123456789", 10);
        s.WriteData("ab", 2);
        s.EndObject("raw");
    });
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("raw", 0);
    char small[4] = {};
    // Copies the first four bytes and uses up the whole ten-byte value. The remaining "456789" is
    // not offered again: the next read starts at "ab".
    EXPECT_EQ(r.ReadData(small, 4), 4u);
    EXPECT_EQ(std::string(small, 4), "0123");
    EXPECT_EQ(r.GetMessages().size(), 1u) << "the longer value is reported";
    char two[8] = {};
    EXPECT_EQ(r.ReadData(two, 8), 2u);
    EXPECT_EQ(std::string(two, 2), "ab");
    // Both values are used up, so nothing is left to read and the answer is 0.
    EXPECT_EQ(r.ReadData(two, 8), 0u);
    r.EndObject("raw");

    // A 64-bit value whose Base64 holds fewer than eight bytes leaves the target alone.
    std::string shortText = "{" + Key("v") + ":\"AAE=\"}";
    // "AAE=" decodes to two bytes, 0 and 1. They are not used as part of a number: v keeps its 5
    // and one message is added.
    MetaStream_JSON r2(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r2.Attach(TextStream(shortText), eMetaStreamMode_Read, nullptr));
    r2.BeginObject("v", 0);
    int64_t v = 5;
    r2.SerializeInt64(&v);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(r2.GetMessages().size(), 1u);
}

// Raw bytes stored as something other than Base64 text fill nothing, are reported, and are
// consumed, so the next raw value is still read from its own record.
TEST(MetaStreamJson, RawDataThatIsNotBase64IsReportedAndSkipped)
{
    // The node gets five values in this order: the number 5, a string that is no Base64, "ab" as
    // Base64, the number 6, and "cd" as Base64. The reads below walk along them.
    std::string text = WriteJson(eMetaStreamJSON_Versioned, [](MetaStream& s) {
        s.BeginObject("raw", 0);
        int32_t number = 5;
        s.SerializeInt32(&number);
        String notBase64("not base64!");
        s.SerializeString(&notBase64);
        s.WriteData("ab", 2);
        int32_t again = 6;
        s.SerializeInt32(&again);
        s.WriteData("cd", 2);
        s.EndObject("raw");
    });
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("raw", 0);
    char out[4] = {'x', 'x', 'x', 'x'};
    // The first read meets the number 5 and the second the plain string. Each answers 0 bytes but
    // moves on by one value, otherwise the third read could not reach "ab".
    EXPECT_EQ(r.ReadData(out, 4), 0u);
    EXPECT_EQ(r.ReadData(out, 4), 0u);
    EXPECT_EQ(out[0], 'x') << "nothing written";
    ASSERT_EQ(r.GetMessages().size(), 2u);
    EXPECT_EQ(r.GetMessages()[0].mText, "raw data is not a Base64 string");
    // Four bytes are asked for but the value has two, and the answer is the number of bytes really
    // delivered.
    EXPECT_EQ(r.ReadData(out, 4), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
    // The stream read skips such a value and joins the Base64 ones.
    Ptr<DataStream> data = r.ReadDataStream(2);
    // The next value in line is the 6, which is passed over, so the two bytes asked for come from
    // "cd".
    Bytes bytes = ReadAll(data);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "cd");
    EXPECT_EQ(r.GetMessages().size(), 3u);
    r.EndObject("raw");
}

TEST(MetaStreamJson, ReadDataStreamJoinsValues)
{
    std::string text = WriteJson(eMetaStreamJSON_Versioned, [](MetaStream& s) {
        s.BeginObject("raw", 0);
        s.WriteData("abc", 3);
        s.WriteData("defg", 4);
        s.EndObject("raw");
    });
    MetaStream_JSON r(eMetaStreamJSON_Versioned);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("raw", 0);
    uint64_t before = r.GetPos();
    // Five of the seven bytes are asked for: all of "abc" and then "de" out of "defg". Values are
    // joined and the last one is cut, whereas ReadData stays within one value for each call.
    Ptr<DataStream> data = r.ReadDataStream(5);
    Bytes bytes = ReadAll(data);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcde");
    EXPECT_EQ(r.GetPos(), before) << "the value index does not move";
}

TEST(MetaStreamJson, BrokenDocumentsKeepDefaults)
{
    // Everything the loop below accepts follows from this object. mRec.b has one character, so a
    // string read from any part of the text is at most one long, and mF stays at 1.0f.
    JsonAll good;
    good.mRec.a = 8;
    good.mRec.b = "b";
    good.mI64 = 99;
    std::string full = WriteObjectJson(good, eMetaStreamJSON_Versioned);
    // Holds texts that stop early, nest wrongly, give the version object a wrong shape, or put a
    // value of the wrong kind or size under a known key. None of them may crash the reader or
    // bring in a value that was not there.
    std::vector<std::string> documents = {
        "",
        "{",
        "[",
        "]]]]",
        "{\"1\":",
        "{\"" + std::string(Symbol("mRec").AsDecimalText()) + "\":[[[[1]]]]}",
        "{\"Stream Data\":[1,2,3]}",
        "{\"_metaVersionInfo\":1}",
        "{" + Key("_metaVersionInfo") + ":{\"Stream Data\":[2147483647]}}",
        "{" + Key("_metaVersionInfo") + ":{\"Stream Data\":[3]," + Key("DCArray") + ":[{\"Stream Data\":[\"@@\",1]}]}}",
        "{" + Key("mI64") + ":\"not base64!\"," + Key("mSym") + ":12}",
        "{" + Key("mF") + ":1e999}",
        "/* just a comment */",
        "{" + Key("mRec") + ":{" + Key("a") + ":99999999999}}",
    };
    // Adds prefixes of a good document, cut at about seven evenly spaced places. The first has one
    // character, so none is empty. The text must have at least seven characters, or the step would
    // be 0 and the loop would not end.
    for (size_t cut = 1; cut < full.size(); cut += full.size() / 7)
        documents.push_back(full.substr(0, cut));
    for (const std::string& doc : documents)
    {
        MetaStream_JSON r(eMetaStreamJSON_Plain);
        bool attached = r.Attach(TextStream(doc), eMetaStreamMode_Read, nullptr);
        // Only the empty document is refused. All the others attach, even when their text breaks
        // off, and the reader works with what it could parse.
        EXPECT_EQ(attached, !doc.empty()) << doc;
        JsonAll value;
        value.mF = 3.0f;
        // The result is not checked, since it may differ from document to document. It is also
        // called when Attach has failed, and has to leave value alone then.
        MetaSerialize::SerializeObject(r, &value, GetMetaClassDescription<JsonAll>());
        EXPECT_EQ(value.mRec.b.size() <= 1, true) << doc;
        // 3.0f means that mF was not read, 1.0f that it came from a prefix of the good document.
        // The text 1e999 is too large for a float and must not turn into infinity here.
        EXPECT_TRUE(value.mF == 3.0f || value.mF == 1.0f) << doc;
    }
}
} // namespace

// A member whose value is null reads as absent, and a null array element adds no element.
// A number JSON cannot hold still takes its place among the values of its node: the values
// after it read back into their own targets, and it leaves its own target as it was.
TEST(MetaStreamJson, NumbersWithoutAJsonFormKeepTheirPlace)
{
    struct Row
    {
        // mWhat only labels a failure. mValue is put in the y component, and mText is the quoted
        // string expected in its place in the document.
        const char* mWhat;
        float mValue;
        const char* mText;
    } rows[] = {
        {"not a number", std::numeric_limits<float>::quiet_NaN(), "\"nan\""},
        {"positive infinity", std::numeric_limits<float>::infinity(), "\"inf\""},
        {"negative infinity", -std::numeric_limits<float>::infinity(), "\"-inf\""},
    };
    for (const Row& row : rows)
    {
        JsonPlace place;
        place.mPos = Vector3(1.5f, row.mValue, 3.0f);
        place.mRot = Quaternion(0.5f, -0.5f, 0.25f, 0.75f);
        std::string text = WriteObjectJson(place, eMetaStreamJSON_Versioned);
        EXPECT_NE(text.find(std::string("1.5,") + row.mText + ",3"), std::string::npos) << row.mWhat << ": " << text;

        MetaStream_JSON r(eMetaStreamJSON_Plain);
        ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr)) << row.mWhat;
        JsonPlace back;
        // The string in the place of y leaves this -7 standing, while z must still be 3. Were the
        // entry left out of the text, the 3 would slide into y.
        back.mPos.y = -7.0f;
        EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<JsonPlace>()), eMetaOp_Succeed);
        EXPECT_EQ(back.mPos, Vector3(1.5f, -7.0f, 3.0f)) << row.mWhat << ": " << text;
        EXPECT_EQ(back.mRot, place.mRot) << row.mWhat;
        EXPECT_TRUE(r.GetMessages().empty()) << row.mWhat;
    }
}

TEST(MetaStreamJson, NullReadsAsAbsent)
{
    // Uses a new stream for each text, so that no position or message is carried from one document
    // to the other.
    auto read = [](const std::string& text, JsonRec& out) {
        MetaStream_JSON r(eMetaStreamJSON_Plain);
        EXPECT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
        return MetaSerialize::SerializeObject(r, &out, GetMetaClassDescription<JsonRec>());
    };
    JsonRec withNull;
    withNull.a = 9;
    JsonRec without;
    without.a = 9;
    // The null document is measured against one that lacks the member, not against a fixed result:
    // both have to give the same answer and the same a.
    const int32_t nullResult = read("{" + Key("a") + ":null," + Key("b") + ":\"text\"}", withNull);
    const int32_t absentResult = read("{" + Key("b") + ":\"text\"}", without);
    EXPECT_EQ(nullResult, absentResult);
    EXPECT_EQ(withNull.a, without.a);
    EXPECT_EQ(withNull.b, "text");

    DCArray<int32_t> ints;
    ints.Add(1);
    ints.Add(2);
    std::string text = WriteObjectJson(ints, eMetaStreamJSON_Versioned);
    const size_t comma = text.find("1,2");
    ASSERT_NE(comma, std::string::npos) << text;

    // Puts a null between the two elements of the written text. After reading, the size must be 2
    // and back[1] must be 2: the null neither becomes a 0 nor moves the elements apart.
    text.replace(comma, 3, "1,null,2");
    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    DCArray<int32_t> back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<int32_t>>()), eMetaOp_Succeed) << text;
    ASSERT_EQ(back.GetSize(), 2) << text;
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
}

TEST(MetaStreamJson, YajlBlocksComeFromTheEngineHeap)
{
    // Freeing null must be accepted and do nothing. It stands before the total is taken, so it has
    // no part in the counts below.
    MetaStream_JSON::YajlFree(nullptr, nullptr);
    // Every later check compares with this total, so nothing that stays allocated may be added
    // between here and the last comparison.
    const uint64_t before = Heap::GetTotalAllocated();
    void* block = MetaStream_JSON::YajlRealloc(nullptr, nullptr, 24);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4, 0u);
    EXPECT_GE(Heap::GetTotalAllocated(), before + 24);
    std::memset(block, 0x5a, 24);
    block = MetaStream_JSON::YajlRealloc(nullptr, block, 4096);
    ASSERT_NE(block, nullptr);
    // Index 23 is the last of the 24 bytes filled above. It shows that growing the block to 4096
    // bytes keeps the whole old content.
    EXPECT_EQ(static_cast<unsigned char*>(block)[23], 0x5a);
    MetaStream_JSON::YajlFree(nullptr, block);
    EXPECT_EQ(Heap::GetTotalAllocated(), before);
    // A yajl callback answers nonzero to let the parse go on, so a null in a document does not
    // stop it.
    EXPECT_EQ(MetaStream_JSON::OnJsonNull(nullptr), 1);
}

namespace
{
// A target whose writes fail (keep 0) or come short (keep at most 4 bytes and answer success).
class JsonPoorTarget : public DataStream
{
public:
    explicit JsonPoorTarget(bool shortWrites)
        : DataStream(ResourceAddress(Symbol("poor.json"), eResourceScheme_Memory)), mbShort(shortWrites)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return false;
    }
    bool DoWrite(DataStreamOp& op) override
    {
        // A request of 10 bytes ends with 4 completed and success in the short case, and with 0
        // completed and failure in the other. In the short case the return value alone tells
        // nothing: the caller has to compare mCompleted with mSize.
        op.mCompleted = mbShort ? std::min<uint32_t>(op.mSize, 4) : 0;
        return mbShort;
    }
    void GetInfo(DataStreamInfo& info, uint32_t) override { info.mSize = 0; }
    bool mbShort;
};
} // namespace

// The document's length would call a lost store written: a failed or short write answers the
// failure value.
TEST(MetaStreamJson, FailedOrShortWritesAreReported)
{
    for (bool shortWrites : {false, true})
    {
        MetaStream_JSON s(eMetaStreamJSON_Plain);
        ASSERT_TRUE(s.Attach(Ptr<DataStream>(new JsonPoorTarget(shortWrites)), eMetaStreamMode_Write, nullptr));
        JsonRec rec{5, String("five")};
        // Writing the object still answers success in both cases. The loss shows only in the
        // answer of Close, so a caller that ignores it would not notice.
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &rec, GetMetaClassDescription<JsonRec>()), eMetaOp_Succeed);
        EXPECT_EQ(s.Close(), kMetaStreamCloseFailed) << shortWrites;
    }
}

// An anonymous object asked for where the node's first child has another key is not entered: the
// read stays in the node (its values, here none, answer), and the named child is still found after.
TEST(MetaStreamJson, AnonymousObjectOfAnotherKeyIsNotEntered)
{
    const std::string text = "{" + Key("list") + ":{" + Key("other") + ":7," + Key("after") + ":9}}";
    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("list", 0);
    int32_t v = -1;
    const int32_t id = r.BeginAnonObject(0);
    EXPECT_EQ(id, 0);
    // The read is answered by the list node itself, which has children but no values, so v stays
    // at -1. A 7 would mean that the child other had been entered by mistake.
    r.SerializeInt(&v);
    r.EndAnonObject(id);
    EXPECT_EQ(v, -1);
    int32_t other = 0, after = 0;
    r.BeginObject("other", 0);
    r.SerializeInt(&other);
    r.EndObject("other");
    r.BeginObject("after", 0);
    r.SerializeInt(&after);
    r.EndObject("after");
    r.EndObject("list");
    EXPECT_EQ(other, 7);
    EXPECT_EQ(after, 9);
}

// The same after an anonymous object that was found: the second one, of another key, answers 0
// as well, so its end leaves the node alone and the member after the list is still reached.
TEST(MetaStreamJson, AMissingSecondAnonymousObjectKeepsTheReaderInPlace)
{
    // The first child has the key of "1", which matches the first anonymous object, and the second
    // has the key of "x", which matches none. The member after lies one level up, so it is reached
    // only if the reader leaves list exactly once.
    const std::string text = "{" + Key("outer") + ":{" + Key("list") + ":{" + Key("1") + ":5," + Key("x") + ":6}," +
                             Key("after") + ":9}}";
    MetaStream_JSON r(eMetaStreamJSON_Plain);
    ASSERT_TRUE(r.Attach(TextStream(text), eMetaStreamMode_Read, nullptr));
    r.BeginObject("outer", 0);
    r.BeginObject("list", 0);
    int32_t first = 0, second = -1;
    const int32_t id1 = r.BeginAnonObject(0);
    EXPECT_EQ(id1, 1);
    r.SerializeInt(&first);
    r.EndAnonObject(id1);
    const int32_t id2 = r.BeginAnonObject(0);
    EXPECT_EQ(id2, 0);
    r.SerializeInt(&second);
    // With the id 0 this must not go up a level. If it did, the EndObject calls that follow would
    // be applied one node too high.
    r.EndAnonObject(id2);
    r.EndObject("list");
    int32_t after = 0;
    r.BeginObject("after", 0);
    r.SerializeInt(&after);
    r.EndObject("after");
    r.EndObject("outer");
    EXPECT_EQ(first, 5);
    // Still the preset: the 6 under the other key is not handed out in place of the missing
    // element.
    EXPECT_EQ(second, -1);
    EXPECT_EQ(after, 9);
}
