/*
 * Checks how JSON text turns into property set keys, from a text buffer, from a data stream and
 * through the JSON meta stream. Objects and arrays become embedded sets, and array elements are
 * keyed by their decimal position. Reading stores keys as it goes, so a document that fails part
 * way leaves the earlier keys in the set. The last test writes sets to text first and then reads
 * that text into a fresh set to compare.
 */
#include <string>

#include "ResourceTestUtil.h"
#include "resources/PropertySet.h"

namespace {

class PropertySetJsonTest : public ResourceFixture
{
protected:
    // The length is passed explicitly, so the reader is told where the text ends and need not look
    // for a terminator.
    bool Read(PropertySet& set, const std::string& text)
    {
        return PropertySet::ReadJsonText(set, text.data(), text.size());
    }
};

TEST_F(PropertySetJsonTest, MembersAndArraysBecomeKeysAndEmbeddedSets)
{
    PropertySet set;
    ASSERT_TRUE(Read(set, R"({"a":1,"b":[true,"x"]})"));
    int32_t a = 0;
    EXPECT_TRUE(set.GetKeyValue(Symbol("a"), a));
    EXPECT_EQ(a, 1);
    // The array is a set of its own under "b", with true under "0" and "x" under "1".
    PropertySet* pB = set.GetEmbeddedSet(Symbol("b"), false);
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(pB->GetKeyCount(false), 2);
    bool first = false;
    EXPECT_TRUE(pB->GetKeyValue(Symbol("0"), first));
    EXPECT_TRUE(first);
    String second;
    EXPECT_TRUE(pB->GetKeyValue(Symbol("1"), second));
    EXPECT_STREQ(second.c_str(), "x");
    // Only a and b count here; the two elements inside b belong to the embedded set.
    EXPECT_EQ(set.GetKeyCount(false), 2);
}

// One document holds the less common forms together: null, a fraction, an escaped character, a
// comment between members, nested objects and nested arrays.
TEST_F(PropertySetJsonTest, ValueKinds)
{
    PropertySet set;
    ASSERT_TRUE(Read(set, R"({"n":null,"d":2.5,"s":"t\u00e9","":7,"o":{"inner":{"x":-3}}, /* comment */ "m":[[1],[2,3]]})"));
    // Starts at -1 so that the 0 checked below can only come from the stored null, which is read
    // as an integer.
    int32_t n = -1;
    EXPECT_TRUE(set.GetKeyValue(Symbol("n"), n));
    EXPECT_EQ(n, 0);
    double d = 0;
    EXPECT_TRUE(set.GetKeyValue(Symbol("d"), d));
    EXPECT_EQ(d, 2.5);
    int32_t zero = 0;
    // A member without a name is stored under this fixed text, so its value 7 stays reachable.
    EXPECT_TRUE(set.GetKeyValue(Symbol("Zero length JSON Key String"), zero));
    EXPECT_EQ(zero, 7);
    PropertySet* pInner = set.GetEmbeddedSet(Symbol("o"), false)->GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pInner, nullptr);
    int32_t x = 0;
    EXPECT_TRUE(pInner->GetKeyValue(Symbol("x"), x));
    EXPECT_EQ(x, -3);
    PropertySet* pM = set.GetEmbeddedSet(Symbol("m"), false);
    ASSERT_NE(pM, nullptr);
    // m is [[1],[2,3]], so "1" picks the inner array [2,3] and "1" within that picks the 3.
    PropertySet* pM1 = pM->GetEmbeddedSet(Symbol("1"), false);
    ASSERT_NE(pM1, nullptr);
    int32_t three = 0;
    EXPECT_TRUE(pM1->GetKeyValue(Symbol("1"), three));
    EXPECT_EQ(three, 3);
}

// Failure does not roll back. Each row says whether "a" was complete before the text went wrong
// and so must still be there.
TEST_F(PropertySetJsonTest, BadDocumentsGiveFalseAndKeepWhatWasStored)
{
    struct Row
    {
        const char* mText;
        bool mKeepsA;
    };
    // 4294967296 is 2 to the power 32, one more than 32 bits can hold, and it fails the read after
    // "a" was stored. The rows without an "a" must leave none behind.
    const Row rows[] = {
        {"", false},
        {"{\"a\":1,", true},
        {"{\"a\":1,\"b\":4294967296}", true},
        {"{\"a\":1,\"b\":[1,2", true},
        {"not json", false},
        {"]]]]", false},
    };
    for (const Row& row : rows)
    {
        PropertySet set;
        EXPECT_FALSE(Read(set, row.mText)) << row.mText;
        EXPECT_EQ(set.HasKey(Symbol("a"), false), row.mKeepsA) << row.mText;
    }
}

// The braces balance and the text is valid JSON, so the 5000 levels are the only reason for the
// read to fail. It must return false rather than run out of stack.
TEST_F(PropertySetJsonTest, DeepNestingIsBounded)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "{\"k\":";
    text += "1";
    for (int i = 0; i < 5000; ++i)
        text += "}";
    PropertySet set;
    EXPECT_FALSE(Read(set, text));
}

} // namespace

#include "streams/DataStreamMemory.h"

namespace {

// Makes a memory stream holding the text; for an empty text nothing is written and the stream
// stays without data.
Ptr<DataStream> MemoryStreamWith(const std::string& text)
{
    Ptr<DataStream> s = CreateMemoryStream(Symbol("doc.json"), 0x10000, eMemoryPages_Heap);
    if (!text.empty())
    {
        DataStreamOp op;
        // The operation's buffer pointer is not const because the same structure serves reads;
        // here the text is only the source of a write.
        op.mpBuffer = const_cast<char*>(text.data());
        op.mSize = static_cast<uint32_t>(text.size());
        EXPECT_TRUE(s->Write(op));
    }
    return s;
}

TEST_F(PropertySetJsonTest, ReadsAWholeStream)
{
    PropertySet set;
    EXPECT_TRUE(PropertySet::ReadJson(set, MemoryStreamWith(R"({"a":1,"b":[true,"x"]})")));
    EXPECT_TRUE(set.HasKey(Symbol("a"), false));
    PropertySet empty;
    EXPECT_FALSE(PropertySet::ReadJson(empty, MemoryStreamWith("")));
    // A null stream pointer must answer false like a stream without data, not be dereferenced.
    EXPECT_FALSE(PropertySet::ReadJson(empty, Ptr<DataStream>()));
}

} // namespace

#include "streams/MetaStream_JSON.h"

namespace {

// A set written by the JSON meta stream in its versioned form reads back through it whole:
// parents, keys of several types, embedded sets, with no message.
TEST_F(PropertySetJsonTest, ASetRoundTripsThroughTheJsonMetaStream)
{
    // Each row is one shape of set: mParents entries are put in the parent list, and mbEmbedded
    // decides whether a set is stored as a key. The name only labels failures.
    struct Case
    {
        const char* mName;
        int32_t mParents;
        bool mbEmbedded;
    };
    const Case cases[] = {
        {"keys only", 0, false},
        {"a parent and two groups", 1, false},
        {"two parents and an embedded set", 2, true},
    };
    for (const Case& c : cases)
    {
        PropertySet set;
        set.SetKeyValue(Symbol("Volume"), int32_t(3));
        set.SetKeyValue(Symbol("Pitch"), int32_t(-4));
        set.SetKeyValue(Symbol("Title"), "heron");
        if (c.mbEmbedded)
        {
            PropertySet inner;
            inner.SetKeyValue(Symbol("Depth"), 2.5f);
            set.SetKeyValue(Symbol("Inner"), inner);
        }
        for (int32_t p = 0; p < c.mParents; ++p)
        {
            // The entry goes straight into the list instead of through AddParent, so it is an
            // unregistered parent known by name alone, which is all that the round trip compares.
            set.mParentList.push_back(PropertySet::ParentInfo());
            set.mParentList.back().mhParent = Handle<PropertySet>(Symbol(p == 0 ? "json_parent.prop" : "json_other.prop"));
        }

        Ptr<DataStream> target = CreateMemoryStream(Symbol("set.json"), 0x1000, eMemoryPages_Heap);
        std::string text;
        {
            MetaStream_JSON writer(eMetaStreamJSON_Versioned);
            ASSERT_TRUE(writer.Attach(target, eMetaStreamMode_Write, nullptr)) << c.mName;
            EXPECT_EQ(Meta::PerformSerialize(&set, GetMetaClassDescription<PropertySet>(), nullptr, writer),
                      eMetaOp_Succeed)
                << c.mName;
            // The document is closed before its text is taken, and the text is copied out because
            // the writer ends with this block.
            writer.Close();
            text = writer.GetText().c_str();
        }
        // The entries were added by hand, so they are taken out by hand before the set is
        // destroyed.
        set.mParentList.clear();

        PropertySet back;
        MetaStream_JSON reader(eMetaStreamJSON_Versioned);
        // Reads from a new stream made of the writer's text, not from target, so it is GetText
        // that is being checked here.
        ASSERT_TRUE(reader.Attach(MemoryStreamWith(text), eMetaStreamMode_Read, nullptr)) << c.mName;
        EXPECT_EQ(Meta::PerformSerialize(&back, GetMetaClassDescription<PropertySet>(), nullptr, reader),
                  eMetaOp_Succeed)
            << c.mName;
        EXPECT_TRUE(reader.GetMessages().empty()) << c.mName << ": " << text;
        int32_t i = 0;
        EXPECT_TRUE(back.GetKeyValue(Symbol("Volume"), i, false)) << c.mName;
        EXPECT_EQ(i, 3) << c.mName;
        EXPECT_TRUE(back.GetKeyValue(Symbol("Pitch"), i, false)) << c.mName;
        EXPECT_EQ(i, -4) << c.mName;
        String title;
        EXPECT_TRUE(back.GetKeyValue(Symbol("Title"), title, false)) << c.mName;
        EXPECT_STREQ(title.c_str(), "heron") << c.mName;
        PropertySet* pInner = back.GetEmbeddedSet(Symbol("Inner"), false);
        EXPECT_EQ(pInner != nullptr, c.mbEmbedded) << c.mName;
        float depth = 0.0f;
        if (pInner)
        {
            EXPECT_TRUE(pInner->GetKeyValue(Symbol("Depth"), depth, false)) << c.mName;
        }
        // depth keeps its initial 0 when there is no inner set, so one comparison serves both
        // kinds of row. 2.5 has an exact binary form, which makes the equality reliable.
        EXPECT_EQ(depth, c.mbEmbedded ? 2.5f : 0.0f) << c.mName;
        // Fatal, because the check below takes the front of the list.
        ASSERT_EQ(back.GetParentCount(), c.mParents) << c.mName;
        if (c.mParents > 0)
        {
            EXPECT_EQ(back.GetParentList().front().mhParent.GetObjectName(), Symbol("json_parent.prop")) << c.mName;
        }
        // Done after the last check on the parents, and for the same reason as for the written
        // set.
        back.mParentList.clear();
        PropertySet::RunDeferredCallbacks();
    }
}

} // namespace
