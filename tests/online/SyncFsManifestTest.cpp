// The synchronised file system's manifest: parse events, the streaming reader and the manifest's
// own operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Ptr.h"
#include "meta/Symbol.h"
#include "meta/Meta.h"
#include "online/SyncFsManifest.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"

namespace
{
// Tests the manifest from the bottom up: the JSON event reader, the parse that turns events into
// file entries, and the manifest's index, copy and comparison. Recorder collects the events that a
// JsonEvent::Reader emits, which lets the event tests compare whole sequences. The manifest tests
// build JSON text with Entry, wrap it in a memory stream and hand it to Manifest::Parse through
// ParseInto. A parse that fails may still leave entries behind, so the tests check the result flag
// and the contents separately.
struct Recorder : JsonEvent::Handler
{
    void OnEvent(const JsonEvent& event) override { mEvents.push_back(event); }
    std::vector<JsonEvent> mEvents;
};

bool Events(const std::string& text, std::vector<JsonEvent>& out)
{
    Recorder recorder;
    JsonEvent::Reader reader(recorder);
    // Finish is what rejects a text that stops early, and it runs only if Feed accepted the bytes.
    // The events gathered so far are handed out in either case.
    const bool ok = reader.Feed(text.data(), text.size()) && reader.Finish();
    out = recorder.mEvents;
    return ok;
}

Ptr<DataStream> StreamOf(const std::string& text)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("manifest.json"), 0x1000, eMemoryPages_Heap);
    // An empty text skips the write and gives an empty stream, which is how the empty document is
    // tested.
    if (!text.empty())
    {
        DataStreamOp op;
        // The op's buffer pointer is not const although the data is just a source here, hence the
        // cast.
        op.mpBuffer = const_cast<char*>(text.data());
        op.mSize = uint32_t(text.size());
        EXPECT_TRUE(stream->Write(op));
    }
    return stream;
}

bool ParseInto(SyncFs::Manifest& manifest, const std::string& text)
{
    Ptr<DataStream> stream = StreamOf(text);
    return manifest.Parse(*stream);
}

// Digests are 32 lower-case hex digits; the manifest refuses the same digits in upper case.
const char* kMd5A = "0123456789abcdef0123456789abcdef";
const char* kMd5B = "fedcba9876543210fedcba9876543210";

// The size is inserted as raw JSON, so a case can pass 1.5 or -1. The extra text goes in before
// the closing brace and must begin with a comma.
std::string Entry(const std::string& name, const std::string& md5, const std::string& size,
                  const std::string& extra = "")
{
    return "{\"name\":\"" + name + "\",\"md5\":\"" + md5 + "\",\"url\":\"https://h/" + name +
           "\",\"content-length\":" + size + extra + "}";
}
} // namespace

TEST(JsonEventTest, TenEventsInDocumentOrder)
{
    std::vector<JsonEvent> events;
    ASSERT_TRUE(Events("{\"k\":[1,true,null,2.5,\"x\"]}", events));
    const JsonEvent::Type expected[] = {JsonEvent::eJsonStartObject, JsonEvent::eJsonKey,      JsonEvent::eJsonStartArray,
                                        JsonEvent::eJsonInteger,     JsonEvent::eJsonBool,     JsonEvent::eJsonNull,
                                        JsonEvent::eJsonDouble,      JsonEvent::eJsonString,   JsonEvent::eJsonEndArray,
                                        JsonEvent::eJsonEndObject};
    ASSERT_EQ(events.size(), 10u);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].mType, expected[i]) << "event " << i;
    // Keys and strings carry their content in mText, the other scalars in mValue.
    EXPECT_EQ(events[1].mText, "k");
    EXPECT_EQ(events[3].mValue.mInt, 1);
    EXPECT_TRUE(events[4].mValue.mBool);
    EXPECT_EQ(events[6].mValue.mDouble, 2.5);
    EXPECT_EQ(events[7].mText, "x");
}

TEST(JsonEventTest, NumbersAndEmptyItems)
{
    struct Case
    {
        const char* text;
        bool ok;
        JsonEvent::Type type; // of the one scalar inside the array
        int32_t value;
    };
    // Integers must fit 32 signed bits: 2147483648 fails the whole text instead of becoming a
    // double. A fraction or an exponent makes a double even of a whole number, as in 1.0 and 1e3.
    // 1e999 is refused here, although the script reader accepts it as infinity.
    const Case cases[] = {
        {"[2147483647]", true, JsonEvent::eJsonInteger, 2147483647},
        {"[-2147483648]", true, JsonEvent::eJsonInteger, INT32_MIN},
        {"[2147483648]", false, JsonEvent::eJsonNull, 0},
        {"[1.0]", true, JsonEvent::eJsonDouble, 0},
        {"[1e3]", true, JsonEvent::eJsonDouble, 0},
        {"[\"\"]", true, JsonEvent::eJsonString, 0},
        {"[1e999]", false, JsonEvent::eJsonNull, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<JsonEvent> events;
        EXPECT_EQ(Events(c.text, events), c.ok) << c.text;
        if (!c.ok)
            continue;
        // The array's start and end surround the scalar, so it is event 1 of 3.
        ASSERT_EQ(events.size(), 3u) << c.text;
        EXPECT_EQ(events[1].mType, c.type) << c.text;
        if (c.type == JsonEvent::eJsonInteger)
        {
            EXPECT_EQ(events[1].mValue.mInt, c.value) << c.text;
        }
    }
    std::vector<JsonEvent> events;
    ASSERT_TRUE(Events("{}", events));
    EXPECT_EQ(events.size(), 2u);
    ASSERT_TRUE(Events("{\"\":[]}", events));
    // The five events are object start, key, array start, array end and object end; an empty name
    // still produces its key event.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].mType, JsonEvent::eJsonKey);
    EXPECT_EQ(events[1].mText, "");
}

TEST(JsonEventTest, EqualityByKind)
{
    JsonEvent a(JsonEvent::eJsonInteger), b(JsonEvent::eJsonInteger);
    a.mValue.mInt = 3;
    b.mValue.mInt = 3;
    EXPECT_TRUE(a == b);
    b.mValue.mInt = 4;
    EXPECT_FALSE(a == b);
    // Events of different types are unequal even with the same text, and text compares with regard
    // to case.
    EXPECT_TRUE(JsonEvent(JsonEvent::eJsonKey, "a") == JsonEvent(JsonEvent::eJsonKey, "a"));
    EXPECT_FALSE(JsonEvent(JsonEvent::eJsonKey, "a") == JsonEvent(JsonEvent::eJsonString, "a"));
    EXPECT_FALSE(JsonEvent(JsonEvent::eJsonKey, "a") == JsonEvent(JsonEvent::eJsonKey, "A"));
    EXPECT_TRUE(JsonEvent(JsonEvent::eJsonStartArray) == JsonEvent(JsonEvent::eJsonStartArray));
}

TEST(SyncFsManifestTest, DocumentsAndTheirManifests)
{
    struct Case
    {
        std::string text;
        bool loaded;
        // Entries are counted even when the document is refused: an empty object in "objects"
        // fails the load but stays as one entry.
        size_t entries;
        // Sum of the content lengths in 32 unsigned bits, so a length of -1 shows as 0xffffffff.
        uint32_t total;
        const char* fsk;
    };
    const std::string a = Entry("a.bin", kMd5A, "10");
    // "fsk" and "objects" count at the top level only, and an "fsk" that is not a string is
    // ignored. A length of 1.5 is ignored too and leaves 0, while 2147483648 stops the parse
    // before its entry is kept. A root of another kind, such as [1,2], loads as an empty manifest.
    // Names with a path, digests in upper case and http addresses are refused once the entry has
    // been added.
    const Case cases[] = {
        {"{\"fsk\":\"a\",\"objects\":[]}", true, 0, 0, "a"},
        {"{\"fsk\":\"f\",\"objects\":[" + a + "," + Entry("b.bin", kMd5B, "5") + "]}", true, 2, 15, "f"},
        {"{\"objects\":[" + Entry("a.bin", kMd5A, "1.5") + "]}", true, 1, 0, ""},
        {"{\"objects\":[" + Entry("a.bin", kMd5A, "-1") + "]}", true, 1, 0xffffffffu, ""},
        {"{\"objects\":[" + Entry("a.bin", kMd5A, "2147483648") + "]}", false, 0, 0, ""},
        {"{\"fsk\":7,\"objects\":[" + Entry("a.bin", kMd5A, "1", ",\"fsk\":\"inner\"") + "]}", true, 1, 1, ""},
        {"{\"other\":{\"objects\":[" + a + "]}}", true, 0, 0, ""},
        {"{\"fsk\":\"x\",\"objects\":[", false, 0, 0, "x"},
        {"{\"objects\":[" + a + "]", false, 1, 10, ""},
        // Arrays and objects inside an entry or in place of one are skipped whole.
        {"{\"objects\":[[" + Entry("b.bin", kMd5B, "5") + "],[]," + a + "]}", true, 1, 10, ""},
        {"{\"objects\":[" + Entry("a.bin", kMd5A, "10", ",\"tags\":[\"x\",{\"content-length\":4}],\"fsk\":\"y\"") + "]}",
         true, 1, 10, ""},
        {"/* note */ {\"objects\":[" + a + "]}", true, 1, 10, ""},
        {"", false, 0, 0, ""},
        {"[1,2]", true, 0, 0, ""},
        {"{\"objects\":[{}]}", false, 1, 0, ""}, // an entry without name, digest or address
        {"{\"objects\":[" + Entry("../x", kMd5A, "1") + "]}", false, 1, 1, ""},
        {"{\"objects\":[" + Entry("sub/x", kMd5A, "1") + "]}", false, 1, 1, ""},
        {"{\"objects\":[" + Entry("x", "0123456789ABCDEF0123456789ABCDEF", "1") + "]}", false, 1, 1, ""},
        {"{\"objects\":[{\"name\":\"x\",\"md5\":\"" + std::string(kMd5A) +
             "\",\"url\":\"http://h/x\",\"content-length\":1}]}",
         false, 1, 1, ""},
    };
    for (const Case& c : cases)
    {
        SyncFs::Manifest manifest;
        EXPECT_EQ(ParseInto(manifest, c.text), c.loaded) << c.text;
        EXPECT_EQ(manifest.mbLoaded, c.loaded) << c.text;
        EXPECT_EQ(manifest.mFiles.size(), c.entries) << c.text;
        EXPECT_EQ(manifest.mTotal, c.total) << c.text;
        EXPECT_EQ(manifest.mFsk, c.fsk) << c.text;
    }
}

TEST(SyncFsManifestTest, NestedNameIsIgnored)
{
    SyncFs::Manifest manifest;
    // The nested name comes before the real one, so a parser that took names at any depth would
    // meet "bad" first.
    ASSERT_TRUE(ParseInto(manifest, "{\"objects\":[{\"inner\":{\"name\":\"bad\"},\"name\":\"good\",\"md5\":\"" +
                                         std::string(kMd5A) + "\",\"url\":\"https://h/g\",\"content-length\":3}]}"));
    ASSERT_EQ(manifest.mFiles.size(), 1u);
    EXPECT_EQ(manifest.mFiles.front()->mName, "good");
    EXPECT_EQ(manifest.mFiles.front()->mContentLength, 3u);
    EXPECT_EQ(manifest.mFiles.front()->mUrl, "https://h/g");
}

TEST(SyncFsManifestTest, SharedDigestChainsMostRecentFirst)
{
    SyncFs::Manifest manifest;
    ASSERT_TRUE(ParseInto(manifest, "{\"objects\":[" + Entry("one", kMd5A, "4") + "," + Entry("two", kMd5A, "4") + "," +
                                         Entry("three", kMd5B, "2") + "]}"));
    SyncFs::FileInfo* pHead = manifest.FindByMd5(kMd5A);
    ASSERT_NE(pHead, nullptr);
    // An entry with a digest already indexed becomes the head of the chain and points to the
    // earlier one, so "two" leads to "one".
    EXPECT_EQ(pHead->mName, "two");
    ASSERT_NE(pHead->mpNext, nullptr);
    EXPECT_EQ(pHead->mpNext->mName, "one");
    EXPECT_EQ(pHead->mpNext->mpNext, nullptr);
    EXPECT_TRUE(manifest.ContainsMd5(kMd5B));
    EXPECT_FALSE(manifest.ContainsMd5("00000000000000000000000000000000"));
    EXPECT_EQ(manifest.FindByMd5("nothing"), nullptr);

    SyncFs::Manifest copy;
    copy.Assign(manifest);
    EXPECT_EQ(copy.mTotal, 10u);
    EXPECT_TRUE(copy.Equals(manifest));
    // The copy has to keep the chain order as well, and its links must lead to its own entries.
    EXPECT_EQ(copy.FindByMd5(kMd5A)->mpNext->mName, "one");
    EXPECT_NE(copy.FindByMd5(kMd5A), pHead); // entries are copied, not shared
    // Assigning a manifest to itself must keep its three entries; clearing the target first would
    // lose them.
    copy.Assign(copy);
    EXPECT_EQ(copy.mFiles.size(), 3u);
}

TEST(SyncFsManifestTest, Equality)
{
    SyncFs::Manifest notLoadedA, notLoadedB, empty, ab, ba, abOtherUrl;
    EXPECT_TRUE(notLoadedA.Equals(notLoadedB));
    ASSERT_TRUE(ParseInto(empty, "{\"objects\":[]}"));
    // A loaded manifest without entries differs from one that was never loaded, whichever side is
    // asked.
    EXPECT_FALSE(empty.Equals(notLoadedA));
    EXPECT_FALSE(notLoadedA.Equals(empty));
    const std::string a = Entry("a", kMd5A, "1"), b = Entry("b", kMd5B, "2");
    ASSERT_TRUE(ParseInto(ab, "{\"fsk\":\"1\",\"objects\":[" + a + "," + b + "]}"));
    ASSERT_TRUE(ParseInto(ba, "{\"objects\":[" + b + "," + a + "]}"));
    // The same two entries in another order are not equal.
    EXPECT_FALSE(ab.Equals(ba));
    SyncFs::Manifest abAgain;
    ASSERT_TRUE(ParseInto(abAgain, "{\"fsk\":\"2\",\"objects\":[" + a + "," + b + "]}"));
    abAgain.mTag = "other";
    EXPECT_TRUE(ab.Equals(abAgain)); // fsk and tag are not compared
    ASSERT_TRUE(ParseInto(abOtherUrl, "{\"objects\":[" + a + "," +
                                          "{\"name\":\"b\",\"md5\":\"" + kMd5B +
                                          "\",\"url\":\"https://elsewhere/b\",\"content-length\":2}]}"));
    // The name, digest and length of b match here; the address alone makes the difference.
    EXPECT_FALSE(ab.Equals(abOtherUrl));
}

TEST(SyncFsManifestTest, ReadsLongDocumentsAcrossBlocks)
{
    std::string text = "{\"fsk\":\"big\",\"objects\":[";
    // The 500 entries share one digest, so they form a single chain with the last one, number 499,
    // at its head.
    for (int i = 0; i < 500; ++i)
        text += (i ? "," : "") + Entry("file_with_a_long_name_" + std::to_string(i) + ".bin", kMd5A, "3");
    text += "]}";
    // Guards the premise of the test: a shorter text might not reach past the reader's first
    // blocks.
    ASSERT_GT(text.size(), 10 * 1024u);
    SyncFs::Manifest manifest;
    ASSERT_TRUE(ParseInto(manifest, text));
    EXPECT_EQ(manifest.mFiles.size(), 500u);
    EXPECT_EQ(manifest.mTotal, 1500u);
    EXPECT_EQ(manifest.FindByMd5(kMd5A)->mName, "file_with_a_long_name_499.bin");
    // Cut at every position of the first few blocks: never loaded, never a crash.
    for (size_t cut = 0; cut < 3000; cut += 37)
    {
        // The cuts lie 37 bytes apart, from 0 to 2997. The full text is longer than 10 KB, so each
        // part lacks its end and must be refused.
        SyncFs::Manifest part;
        EXPECT_FALSE(ParseInto(part, text.substr(0, cut))) << cut;
    }
}

TEST(SyncFsManifestTest, ContainersNameTheirPointerElements)
{
    SyncFs::Manifest manifest;
    // The element type is the pointer and not the structure, and its registered name has to show
    // that.
    EXPECT_STREQ(manifest.mFiles.GetElementMetaClassDescription()->GetName(), "SyncFs::FileInfo*");
    EXPECT_EQ(manifest.mByMd5.GetElementMetaClassDescription(), GetMetaClassDescription<SyncFs::FileInfo*>());
}

// The index a parse builds equals the one made by adding the entries one by one, whatever the
// order of the digests: ascending ones go straight into the index and the others wait for the
// end of the parse, also when they repeat a digest indexed earlier. Also for digests that share
// their first bytes, texts shorter than eight bytes and ones that differ only past a
// zero-padded end (such a manifest is refused, but its index is still whole).
TEST(SyncFsManifestTest, ParsedIndexEqualsEntriesAddedInOrder)
{
    // Eight shared leading characters, then the given one repeated.
    auto shared = [](char c) { return "00000000" + std::string(24, c); };
    // The given character, then zeros.
    auto lead = [](char c) { return c + std::string(31, '0'); };
    struct Case
    {
        const char* mWhat;
        std::vector<std::string> mDigests;
        // Whether the parse accepts the document; the index is compared in both cases.
        bool mValid;
    };
    const Case cases[] = {
        {"mixed, short and zero-padded",
         {kMd5A, "0123456789abcdef0000000000000000", kMd5B, kMd5A, "01234567", "0123456",
          "0123456789abcdef0123456789abcdef", "01234567", "0123456789abcdee0123456789abcdef", kMd5B, "",
          "0123456789abcdef0000000000000000"},
         false},
        {"ascending with repeats", {lead('1'), lead('2'), lead('2'), lead('3'), lead('4'), lead('4'), lead('4')}, true},
        {"descending with repeats", {lead('4'), lead('3'), lead('2'), lead('2'), lead('1')}, true},
        {"late repeats of indexed digests and one below them all",
         {lead('2'), lead('4'), lead('3'), lead('2'), lead('4'), lead('1'), lead('4'), lead('5'), lead('3')}, true},
        {"one prefix throughout", {shared('2'), shared('1'), shared('3'), shared('2'), shared('4'), shared('1')}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        std::string text = "{\"objects\":[";
        // The reference gets the same entries through Add, one at a time in document order.
        SyncFs::Manifest added;
        for (size_t i = 0; i < c.mDigests.size(); ++i)
        {
            const std::string name = "f" + std::to_string(i);
            // The index doubles as the content length, so the twelve digests of the first case
            // total 66.
            text += (i ? "," : "") + Entry(name, c.mDigests[i], std::to_string(i));
            // The new entry is handed to the manifest, and the test does not delete it.
            added.Add(new SyncFs::FileInfo{String(name.c_str()), String(("https://h/" + name).c_str()),
                                           String(c.mDigests[i].c_str()), uint32_t(i), nullptr});
        }
        text += "]}";
        SyncFs::Manifest parsed;
        EXPECT_EQ(ParseInto(parsed, text), c.mValid);
        // The loop below tests just the parsed side for its end while stepping both, so the sizes
        // must match before it starts.
        ASSERT_EQ(parsed.mByMd5.size(), added.mByMd5.size());
        EXPECT_EQ(parsed.mTotal, added.mTotal);
        auto a = added.mByMd5.begin();
        for (auto p = parsed.mByMd5.begin(); p != parsed.mByMd5.end(); ++p, ++a)
        {
            EXPECT_EQ(p->first, a->first);
            // The same chain of names, newest first.
            const SyncFs::FileInfo* x = p->second;
            const SyncFs::FileInfo* y = a->second;
            // The walk stops at the end of the shorter chain; the two null checks after it then
            // catch chains of different length.
            for (; x && y; x = x->mpNext, y = y->mpNext)
                EXPECT_EQ(x->mName, y->mName) << p->first.c_str();
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(y, nullptr);
        }
    }
}
