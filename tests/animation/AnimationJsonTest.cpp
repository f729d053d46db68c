// Animations the engine writes, as JSON documents and as binary images, read back, and the value
// section's counts keep their guards in a document (which has no bytes to count).
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/Animation.h"
#include "meta/MetaOperations.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream_JSON.h"

namespace
{
using AnimationJsonTest = AnimationFixture;
using ValueMaker = std::function<AnimationValueInterfaceBase*()>;

// Both the object pointer and the description come from the value itself, so the CRC covers the
// concrete class behind the base reference. ExpectSameValues relies on this to compare two values
// without knowing their types.
uint32_t StateCrc(AnimationValueInterfaceBase& value)
{
    MetaStateCrcInfo info;
    Meta::PerformOperation(value.GetMetaObjectPointer(), value.GetMetaClassDescription(), nullptr, eMetaOpStateCrc,
                           &Meta::MetaOperation_StateCrc, &info);
    return info.mCrc;
}

// Hands back the same pointer with its derived type, so it can be wrapped around a new expression.
// The flags are assigned, not merged: whatever the constructor put in mFlags is gone afterwards.
template <class V>
V* Named(V* pValue, const char* name, uint32_t flags = eAnimValue_FileFlag19)
{
    pValue->mName = Symbol(name);
    pValue->mFlags = flags;
    return pValue;
}

// The maker captures the key vector by copy but the name only as a pointer, so the name must
// outlive the maker; the callers here pass string literals. Calling the maker again builds a fresh
// value, which lets several rows share one list while filling separate animations.
ValueMaker Curve(const char* name, std::vector<TestKey<float>> keys, uint32_t flags = eAnimValue_FileFlag19)
{
    return [=] { return Named(new KeyframedValue<float>(MakeKeyframed<float>(keys)), name, flags); };
}

ValueMaker Tint(const char* name)
{
    return [=] {
        return Named(new KeyframedValue<Color>(MakeKeyframed<Color>(
                         {{0.0f, Color(1, 0, 0, 1), eTangentKnot}, {0.5f, Color(0, 1, 0, 0.5f), eTangentSmooth}})),
                     name);
    };
}

// Uses eAnimValue_FileFlag20 where the other makers default to eAnimValue_FileFlag19.
// ExpectSameValues compares mFlags, so this difference has to survive the trip too.
ValueMaker Caption(const char* name, const char* text)
{
    return [=] {
        auto* pValue = new SingleValue<String>();
        pValue->mValue = String(text);
        return Named(pValue, name, eAnimValue_FileFlag20);
    };
}

// Packed keys: the set's arrays come from the animation's scratch block or the heap when read.
template <class T>
ValueMaker Packed(const char* name, std::vector<TestKey<T>> keys)
{
    return [=] {
        auto* pValue = new CompressedKeys<T>();
        FillCompressed(*pValue, keys);
        return Named(pValue, name);
    };
}

// Holds a float like Curve does, but in a SingleValue, so the two are different classes and do not
// share a type in the value section.
ValueMaker Level(const char* name, float level)
{
    return [=] {
        auto* pValue = new SingleValue<float>();
        pValue->mValue = level;
        return Named(pValue, name);
    };
}

// The checks are EXPECT and not ASSERT because a fatal gtest assertion can only be used in a
// function returning void. The text is taken from the target after Close, and the local Ptr keeps
// the target alive beyond the stream.
std::string WriteJson(Animation& animation)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("walk.anm.json"), 0x1000, 1);
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    EXPECT_TRUE(stream.Attach(target, eMetaStreamMode_Write, nullptr));
    EXPECT_EQ(MetaSerialize::SerializeObject(stream, &animation, GetMetaClassDescription<Animation>()), eMetaOp_Succeed);
    EXPECT_NE(stream.Close(), kMetaStreamCloseFailed);
    const Bytes bytes = ReadAll(target);
    return std::string(bytes.begin(), bytes.end());
}

Bytes WriteBinary(Animation& animation)
{
    return WriteAnimationImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &animation, GetMetaClassDescription<Animation>()), eMetaOp_Succeed);
    });
}

// Returns -1 when the stream does not attach, otherwise the result of the read as it is. It makes
// no check itself, so the caller decides which result it expects.
int32_t ReadBinary(const Bytes& image, Animation& animation)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, &animation, GetMetaClassDescription<Animation>());
}

// A value's own stored form: its members and whatever it stores after them (every key of a set).
Bytes ValueImage(AnimationValueInterfaceBase& value)
{
    return WriteAnimationImage([&](MetaStream& s) {
        ScratchAllocator context{&s, nullptr, 0, 0};
        EXPECT_EQ(value.Serialize(context, 0), eMetaOp_Succeed);
    });
}

// Values come back grouped by type; each is found by its name.
void ExpectSameValues(const Animation& back, const Animation& source)
{
    // A fatal failure leaves only this helper; the calling test carries on with its next row.
    ASSERT_EQ(back.mValues.GetSize(), source.mValues.GetSize());
    for (int32_t i = 0; i < source.mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase& want = *source.mValues[i];
        SCOPED_TRACE(want.mName.AsDecimalString().c_str());
        // The lookup goes by name alone, so the names within one row must differ. With equal
        // counts and every source name found, the animation read back can have no extra values.
        Ptr<AnimationValueInterfaceBase> got = back.FindValue(want.mName, nullptr, 0, 0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->GetMetaClassDescription(), want.GetMetaClassDescription());
        EXPECT_EQ(got->mFlags, want.mFlags);
        EXPECT_EQ(StateCrc(*got), StateCrc(want));
        // The byte image also covers keys a set stores after its members, so packed values are
        // compared key by key and not just by their members.
        EXPECT_EQ(ValueImage(*got), ValueImage(want));
    }
}

// Uses the same versioned mode and file name as WriteJson. A failed attach gives -1, which
// satisfies neither the expected success nor the expected eMetaOp_Fail unless the two happen to be
// equal.
int32_t ReadJson(const std::string& text, Animation& animation)
{
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    if (!stream.Attach(StreamOf(Bytes(text.begin(), text.end()), "walk.anm.json"), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, &animation, GetMetaClassDescription<Animation>());
}

// The test branches on these in order: the two failing outcomes make their own checks and go on to
// the next row, while Equal adds the comparison of values on top of what Loads checks.
enum class Outcome
{
    Equal, // reads back as written
    Loads, // reads, with every value
    Fails, // fails before taking a value or a block
    FailsInAValue, // fails in a value's own data, with no block taken
};

// Documents the engine writes; a row may edit the head of the value section (count, type count,
// first type, its count) and the version the document claims.
struct JsonRow
{
    const char* mName;
    std::vector<ValueMaker> mValues;
    // Applied as a regex replacement, so numbers written around the groups can replace counts or
    // add new ones to the head.
    const char* mHead; // replaces the head "count,types,type,n," (groups $1..$4); null keeps it
    int32_t mVersion;  // the version the document claims
    Outcome mOutcome;
};

TEST_F(AnimationJsonTest, WrittenDocumentsReadBackAndHostileCountsFail)
{
    const std::vector<ValueMaker> curves = {Curve("volume", {{0.0f, 1.0f, eTangentKnot}, {2.0f, 0.25f, eTangentSmooth}}),
                                            Curve("pan", {{0.0f, -1.0f, eTangentStepped}}, eAnimValue_FileFlag19 | 0x10)};
    // The two captions are kept apart by values of other classes, so writing by type has to bring
    // them together and the order read back may differ from the order added. The second caption
    // also covers empty text.
    const std::vector<ValueMaker> mixed = {Curve("volume", {{0.0f, 0.5f, eTangentFlat}, {1.0f, 1.0f, eTangentKnot}}),
                                           Caption("line", "hello there"), Tint("glow"), Level("gain", 0.75f),
                                           Caption("other line", "")};
    const std::vector<ValueMaker> one = {Curve("volume", {{0.0f, 1.0f, eTangentKnot}})};
    // Besides ordinary sets this has one with no keys and one with a single key, the two smallest
    // sizes a packed set can take.
    const std::vector<ValueMaker> packed = {
        Packed<float>("fade", {{0.0f, 1.0f, eTangentKnot}, {1.0f, 0.5f, eTangentFlat}, {2.0f, 0.0f, eTangentSmooth}}),
        Curve("volume", {{0.0f, 0.5f, eTangentFlat}, {1.0f, 1.0f, eTangentKnot}}),
        Packed<Vector3>("offset", {{0.0f, Vector3(1, 2, 3), eTangentKnot}, {0.5f, Vector3(-1, 0, 4), eTangentStepped}}),
        Packed<Symbol>("mood", {{0.0f, Symbol("calm"), eTangentKnot}, {1.5f, Symbol("cross"), eTangentKnot}}),
        Packed<String>("caption", {{0.0f, String("hello"), eTangentKnot}, {1.0f, String(""), eTangentStepped}}),
        Packed<bool>("visible", {{0.0f, true, eTangentKnot},
                                 {0.25f, false, eTangentStepped},
                                 {0.5f, true, eTangentKnot},
                                 {0.75f, false, eTangentFlat},
                                 {1.0f, true, eTangentKnot}}),
        Packed<float>("silent", {}),
        Packed<float>("fade in", {{0.0f, 0.25f, eTangentKnot}}),
    };
    // 2147483000 still fits a signed 32-bit integer (the largest is 2147483647), so it reaches the
    // reader as a valid number and the outcome depends on how the count is handled. In the packed
    // row 65535 is inserted after the per-type count, ahead of the data the writer put there. For
    // the version 4 rows a head of 1,1,type,1 becomes 1,0,1,type,1,0.
    const JsonRow rows[] = {
        {"no values", {}, nullptr, 3, Outcome::Equal},
        {"control curves", curves, nullptr, 3, Outcome::Equal},
        {"values of several types, interleaved", mixed, nullptr, 3, Outcome::Equal},
        {"packed keys of several types", packed, nullptr, 3, Outcome::Equal},
        {"a typed block section", one, R"({"Stream Data":[$1,0,$2,$3,$4,0,)", 4, Outcome::Equal},
        {"a value count far beyond the document", curves, R"({"Stream Data":[2147483000,$2,$3,$4,)", 3, Outcome::Loads},
        {"a type count far beyond the document", curves, R"({"Stream Data":[$1,2147483000,$3,$4,)", 3, Outcome::Fails},
        {"a per-type count far beyond the document", curves, R"({"Stream Data":[$1,$2,$3,2147483000,)", 3, Outcome::Fails},
        {"a negative per-type count", curves, R"({"Stream Data":[$1,$2,$3,-1,)", 3, Outcome::Fails},
        {"a typed block whose extra block is far beyond the document", one,
         R"({"Stream Data":[$1,2147483000,$2,$3,$4,0,)", 4, Outcome::Fails},
        {"a typed block whose type count is far beyond the document", one,
         R"({"Stream Data":[$1,0,2147483000,$3,$4,0,)", 4, Outcome::Fails},
        {"a packed key count far beyond the document", packed, R"({"Stream Data":[$1,$2,$3,$4,65535,)", 3,
         Outcome::FailsInAValue},
    };
    // Group 3 includes the quotes around the type, so $3 puts back a valid JSON string. The anchor
    // ties the match to the very start of the document.
    const std::regex head(R"(^\{"Stream Data":\[(-?\d+),(-?\d+),("[^"]*"),(-?\d+),)");
    // Members are keyed in the document by the decimal form of their name's symbol, so the text to
    // look for is built from the symbol rather than from the word mVersion.
    const String versionKey = Symbol("mVersion").AsDecimalString();
    const std::string writtenVersion = "\"" + std::string(versionKey.data(), versionKey.size()) + "\":3";

    for (const JsonRow& row : rows)
    {
        SCOPED_TRACE(row.mName);
        Animation source;
        source.mName = Symbol("walk");
        source.mLength = 2.0f;
        for (const ValueMaker& make : row.mValues)
            ASSERT_TRUE(source.AddValue(make()));
        std::string text = WriteJson(source);
        if (row.mHead)
        {
            // Checked first because regex_replace returns the text unchanged when nothing matches,
            // and the row would then test an unedited document.
            ASSERT_TRUE(std::regex_search(text, head)) << text;
            text = std::regex_replace(text, head, row.mHead, std::regex_constants::format_first_only);
        }
        if (row.mVersion != 3)
        {
            const size_t at = text.find(writtenVersion);
            ASSERT_NE(at, std::string::npos) << text;
            // Drops the final 3 from the key and value pair and appends the row's version, so a
            // pair ending in :3 ends in :4.
            text.replace(at, writtenVersion.size(), writtenVersion.substr(0, writtenVersion.size() - 1) +
                                                        std::to_string(row.mVersion));
        }

        // What the engine writes as a binary image reads back too.
        if (!row.mHead && row.mVersion == 3 && row.mOutcome == Outcome::Equal)
        {
            // Edited rows are left out because their edits are made to the JSON text and would not
            // show in an image written from the source animation.
            SCOPED_TRACE("binary image");
            Animation binary;
            ASSERT_EQ(ReadBinary(WriteBinary(source), binary), eMetaOp_Succeed);
            ExpectSameValues(binary, source);
        }

        Animation back;
        const int32_t result = ReadJson(text, back);
        if (row.mOutcome == Outcome::Fails)
        {
            EXPECT_EQ(result, eMetaOp_Fail) << text;
            EXPECT_EQ(back.mValues.GetSize(), 0);
            EXPECT_EQ(back.mValueBlock, nullptr);
            EXPECT_EQ(back.mExtraBlock, nullptr);
            continue;
        }
        if (row.mOutcome == Outcome::FailsInAValue)
        {
            EXPECT_EQ(result, eMetaOp_Fail) << text;
            // The value whose data fails may or may not have been added by then, so both none and
            // one are accepted.
            EXPECT_LE(back.mValues.GetSize(), 1);
            EXPECT_EQ(back.mValueBlock, nullptr);
            EXPECT_EQ(back.mExtraBlock, nullptr);
            continue;
        }
        ASSERT_EQ(result, eMetaOp_Succeed) << text;
        EXPECT_EQ(back.mName, source.mName);
        EXPECT_EQ(back.mLength, source.mLength);
        // Repeated outside ExpectSameValues because the Loads row does not call it: there the two
        // curves must both arrive although the document claims 2147483000 values.
        ASSERT_EQ(back.mValues.GetSize(), source.mValues.GetSize());
        if (row.mOutcome == Outcome::Equal)
            ExpectSameValues(back, source);
    }
}
} // namespace
