/*
 * Property sets are written through a MetaStream into a byte image, which is then read back as it
 * is or after single words in it have been overwritten. WriteProp and ReadProp are the two halves,
 * and Find, LayoutOf and FindVersionWord locate the words to patch by searching for known values,
 * so no header offset is fixed here. Reading marks keys as changed in a pending list reached
 * through static functions of PropertySet, so tests drain it with RunDeferredCallbacks. The last
 * test checks the same kind of stream for ToolProps, whose stored set is skipped on reading.
 */
#include "EngineTestPaths.h"
#include <cstdio>
#include <cstring>
#include <string>

#include "ResourceTestUtil.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"

// A value whose read fails when it meets the number 13, to stand for a value that cannot be read.
struct FragileValue
{
    int32_t mValue = 0;
};
META_DESCRIBED(FragileValue);

namespace {

int32_t SerializeFragile(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The stream arrives as the operation's user data, the same slot through which
    // SerializeToolProps hands over its stream.
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    auto* pValue = static_cast<FragileValue*>(pObj);
    stream.SerializeInt(&pValue->mValue);
    // The single SerializeInt call above serves both directions, so the value is tested after it
    // has been read. The IsRead check lets 13 be written without error; otherwise no image holding
    // the bad value could be made.
    return stream.IsRead() && pValue->mValue == 13 ? eMetaOp_Fail : eMetaOp_Succeed;
}

} // namespace

META_DESCRIBE(FragileValue)
{
    b.Name("FragileValue");
    b.Member("mValue", &FragileValue::mValue);
    b.Operation(eMetaOpSerialize, &SerializeFragile);
}

namespace {

MetaClassDescription* SetDesc()
{
    return GetMetaClassDescription<PropertySet>();
}

// The set is not const because writing changes it: a write clears its Modified flag and unpins its
// record. The check is an EXPECT since a gtest ASSERT cannot be used in a function that returns a
// value.
Bytes WriteProp(PropertySet& set)
{
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    EXPECT_EQ(MetaSerialize::SerializeObject(stream, &set, SetDesc()), eMetaOp_Succeed);
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    return ReadAll(out);
}

// -1 when the stream is refused, else the read's result.
int32_t ReadProp(const Bytes& bytes, PropertySet& set)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr))
        return -1;
    // The result is handed back unchecked because some tests want eMetaOp_Fail. Keys read before a
    // failure stay in the set, so callers can look at both.
    return MetaSerialize::SerializeObject(stream, &set, SetDesc());
}

// Gives the offset of the first match at any alignment, taking the bytes as little-endian. With
// width 4, 0x48000000 matches the bytes 00 00 00 48. The value must fit the width or it can never
// match, and the width may be at most 8, as v holds 64 bits.
size_t Find(const Bytes& bytes, uint64_t value, size_t width)
{
    // Adding the width to i, rather than subtracting it from the size, keeps an image shorter than
    // the width from wrapping around; the loop then simply does not run.
    for (size_t i = 0; i + width <= bytes.size(); ++i)
    {
        uint64_t v = 0;
        for (size_t b = 0; b < width; ++b)
            v |= uint64_t(bytes[i + b]) << (8 * b);
        if (v == value)
            return i;
    }
    return std::string::npos;
}

// Overwrites four bytes in place, low byte first, so 7 becomes 07 00 00 00. The image keeps its
// length, and the caller must make sure that at + 3 is still inside it.
void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// The set's stored version word (2): a few words before its flags word.
size_t FindVersionWord(const Bytes& image, size_t flagsAt)
{
    // Looks 4, 8, 12 and then 16 bytes back and takes the nearest word equal to 2. The test
    // against flagsAt keeps the subtraction from going below zero when the flags lie near the
    // start.
    for (size_t back = 4; back <= 16 && back <= flagsAt; back += 4)
        if (GetU32(image, flagsAt - back) == 2)
            return flagsAt - back;
    return std::string::npos;
}

class PropertySetSerializeTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        // The results are dropped: the calls are made for their effect on the type descriptions,
        // before a test writes or reads a set that uses these types.
        GetMetaClassDescription<FragileValue>();
        GetMetaClassDescription<Handle<PropertySet>>();
    }
};

TEST_F(PropertySetSerializeTest, RoundTripKeepsKeysValuesAndParentNames)
{
    PropertySet set;
    set.SetKeyValue(Symbol("int"), int32_t(-7));
    // A second int32_t key puts two keys into one type group, so the read has to step from key to
    // key inside a group as well as from group to group.
    set.SetKeyValue(Symbol("int2"), int32_t(8));
    set.SetKeyValue(Symbol("float"), 2.5f);
    set.SetKeyValue(Symbol("text"), "hello");
    set.SetKeyValue(Symbol("flag"), true);
    set.SetKeyValue(Symbol("sym"), Symbol("value symbol"));
    PropertySet inner;
    inner.SetKeyValue(Symbol("deep"), int32_t(3));
    set.SetKeyValue(Symbol("inner"), inner);
    PropertySet runtimeParent;
    Handle<PropertySet> named(Symbol("module_defaults.prop"));
    set.AddParent(runtimeParent.GetHandle()); // a run-time parent is not written
    // The entry goes straight onto the list instead of through AddParent, so the set holds a
    // parent that is known by name only.
    set.mParentList.push_back(PropertySet::ParentInfo());
    set.mParentList.back().mhParent = named; // a parent that cannot be loaded is written all the same
    set.mPropertyFlags.mFlags |= PropertySet::ePropertyFlag_InSaveGames;

    Bytes image = WriteProp(set);
    EXPECT_EQ(set.mPropVersion, 2);

    PropertySet back;
    ASSERT_EQ(ReadProp(image, back), eMetaOp_Succeed);
    EXPECT_EQ(back.mPropVersion, 2);
    EXPECT_TRUE(back.HasFlag(PropertySet::ePropertyFlag_InSaveGames));
    // Seven own keys: two integers, a float, a text, a flag, a symbol and the embedded set, which
    // counts as one key. The false leaves parents out of the count.
    EXPECT_EQ(back.GetKeyCount(false), 7);
    int32_t i = 0;
    EXPECT_TRUE(back.GetKeyValue(Symbol("int"), i, false));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(back.GetKeyValue(Symbol("int2"), i, false));
    EXPECT_EQ(i, 8);
    float f = 0;
    EXPECT_TRUE(back.GetKeyValue(Symbol("float"), f, false));
    EXPECT_EQ(f, 2.5f);
    String text;
    EXPECT_TRUE(back.GetKeyValue(Symbol("text"), text, false));
    EXPECT_STREQ(text.c_str(), "hello");
    bool flag = false;
    EXPECT_TRUE(back.GetKeyValue(Symbol("flag"), flag, false));
    EXPECT_TRUE(flag);
    Symbol sym;
    EXPECT_TRUE(back.GetKeyValue(Symbol("sym"), sym, false));
    EXPECT_EQ(sym, Symbol("value symbol"));
    PropertySet* pInner = back.GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pInner, nullptr);
    EXPECT_TRUE(pInner->GetKeyValue(Symbol("deep"), i, false));
    EXPECT_EQ(i, 3);
    // The set had two parents when it was written. Only the named one comes back, which shows that
    // the run-time parent was left out.
    ASSERT_EQ(back.GetParentCount(), 1);
    EXPECT_EQ(back.GetParentList().front().mhParent.GetObjectName(), Symbol("module_defaults.prop"));
    EXPECT_FALSE(back.GetParentList().front().mbRegistered);
    // Reading marks every key read as changed.
    PropertySet::RunDeferredCallbacks();
    // Takes out the entry that was pushed by hand, which is the last one. The run-time parent
    // needs no such step: it is declared after the set, so it is destroyed first and leaves the
    // list by itself.
    set.mParentList.pop_back();
}

TEST_F(PropertySetSerializeTest, RuntimeSetsWriteNoParents)
{
    PropertySet parent;
    parent.SetKeyValue(Symbol("p"), int32_t(1));
    Handle<PropertySet> named(Symbol("named_parent.prop"));
    PropertySet set;
    // With this flag on the set itself, even a parent with a proper name is left out. The same
    // kind of entry is written in the round trip test, where the flag is not set.
    set.SetFlag(PropertySet::ePropertyFlag_Runtime, true);
    set.mParentList.push_back(PropertySet::ParentInfo());
    set.mParentList.back().mhParent = named;
    PropertySet back;
    ASSERT_EQ(ReadProp(WriteProp(set), back), eMetaOp_Succeed);
    EXPECT_EQ(back.GetParentCount(), 0);
    set.mParentList.clear();
}

TEST_F(PropertySetSerializeTest, WritingAModifiedSetUnpinsItsRecord)
{
    auto* pSet = static_cast<PropertySet*>(SetDesc()->New());
    HandleBase h = mpCache->AddObject(ResourceAddress(Symbol("saved.prop"), eResourceScheme_Locator), pSet, SetDesc());
    // The change must come after AddObject, because it is the record that gets pinned and before
    // that call the set has none from the cache.
    pSet->SetKeyValue(Symbol("k"), int32_t(1));
    ASSERT_TRUE(h.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    // Only the side effects count here, so the image is dropped. A successful write makes the
    // stored copy current, and both the pin and the Modified flag go.
    WriteProp(*pSet);
    EXPECT_FALSE(h.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_FALSE(pSet->HasFlag(PropertySet::ePropertyFlag_Modified));
    PropertySet::RunDeferredCallbacks();
}

// The offsets of one key's record: [group count][type][key count][key][value].
struct Layout
{
    size_t mKey = std::string::npos;
    // Going back from the key, the key count takes 4 bytes, the type symbol 8 and the group count
    // 4. For a key at 100 that gives 96, 88 and 84. This holds only for the first key of the first
    // group, and mKey must be checked against npos before any of these is used.
    size_t TypeAt() const { return mKey - 12; }
    size_t KeyCountAt() const { return mKey - 4; }
    size_t GroupCountAt() const { return mKey - 16; }
};

Layout LayoutOf(const Bytes& image, const char* key)
{
    Layout layout;
    layout.mKey = Find(image, Symbol(key).GetCRC(), 8);
    return layout;
}

TEST_F(PropertySetSerializeTest, MalformedFilesGiveTheirOutcomes)
{
    PropertySet set;
    set.SetKeyValue(Symbol("only key"), int32_t(5));
    Bytes good = WriteProp(set);
    Layout layout = LayoutOf(good, "only key");
    ASSERT_NE(layout.mKey, std::string::npos);
    // Confirms the offset arithmetic against the real image before anything is patched; a change
    // in the layout stops the test here instead of corrupting some other word.
    ASSERT_EQ(GetU64(good, layout.TypeAt()), GetMetaClassDescription<int32_t>()->GetSymbol().GetCRC());

    struct Row
    {
        const char* mName;
        size_t mAt;
        uint32_t mValue;
        int32_t mResult;
        bool mHasKey;
    };
    // The type row replaces just the low four bytes of the eight-byte symbol, which is enough to
    // make it unknown, and only that row fails the read. Impossible counts give a successful read
    // without the key. The last row is the control: TypeAt() + 8 is the key count again, and
    // writing 1 there changes nothing.
    const Row rows[] = {
        {"unknown value type", layout.TypeAt(), 0x12345678u, eMetaOp_Fail, false},
        {"huge key count", layout.KeyCountAt(), 0x7FFFFFFFu, eMetaOp_Succeed, false},
        {"negative key count", layout.KeyCountAt(), 0x80000000u, eMetaOp_Succeed, false},
        {"huge group count", layout.GroupCountAt(), 0x40000000u, eMetaOp_Succeed, false},
        {"untouched", layout.TypeAt() + 8, 1u, eMetaOp_Succeed, true},
    };
    for (const Row& row : rows)
    {
        // Every row patches a fresh copy, so the damage of one row does not reach the next.
        Bytes bad = good;
        Put32(bad, row.mAt, row.mValue);
        PropertySet back;
        EXPECT_EQ(ReadProp(bad, back), row.mResult) << row.mName;
        EXPECT_EQ(back.HasKey(Symbol("only key"), false), row.mHasKey) << row.mName;
        PropertySet::RunDeferredCallbacks();
    }
}

TEST_F(PropertySetSerializeTest, AValueThatFailsEndsTheKeysButNotTheRead)
{
    PropertySet set;
    FragileValue ok{1}, bad{13};
    // Keys of one group are read in ascending key order.
    Symbol a("fragile a"), b("fragile b");
    // The order of the hashes cannot be seen from the names, so the two keys are sorted by CRC
    // here. That puts the good value first and the failing one second, whatever the names hash to.
    Symbol first = a.GetCRC() < b.GetCRC() ? a : b;
    Symbol second = a.GetCRC() < b.GetCRC() ? b : a;
    set.SetKeyValue(first, ok);
    set.SetKeyValue(second, bad);
    PropertySet back;
    EXPECT_EQ(ReadProp(WriteProp(set), back), eMetaOp_Succeed);
    EXPECT_TRUE(back.HasKey(first, false));
    PropertySet::RunDeferredCallbacks();
}

TEST_F(PropertySetSerializeTest, AMissingTrailingSetFailsTheRead)
{
    PropertySet set;
    set.SetKeyValue(Symbol("k"), int32_t(1));
    // The flag is stored with the set and promises another set behind it, but none is written. The
    // write still succeeds; the gap shows only when the reader looks for the trailing set.
    set.SetFlag(PropertySet::ePropertyFlag_TrailingSet, true);
    PropertySet back;
    EXPECT_EQ(ReadProp(WriteProp(set), back), eMetaOp_Fail);
    // The keys come before the trailing set in the read, so they are already in place when it
    // fails.
    EXPECT_TRUE(back.HasKey(Symbol("k"), false));
    PropertySet::RunDeferredCallbacks();
}

TEST_F(PropertySetSerializeTest, AVersionAboveTwoReadsAsOne)
{
    PropertySet set;
    // Assigned before the write so that the word ends up in the image, where Find can use it as a
    // landmark for the version word in front of it.
    set.mPropertyFlags.mFlags = 0x48000000u; // bits no code reads, easy to find
    set.SetKeyValue(Symbol("k"), int32_t(1));
    Bytes image = WriteProp(set);
    size_t flagsAt = Find(image, set.mPropertyFlags.mFlags, 4);
    ASSERT_NE(flagsAt, std::string::npos);
    const size_t versionAt = FindVersionWord(image, flagsAt);
    ASSERT_NE(versionAt, std::string::npos);
    Put32(image, versionAt, 7);
    PropertySet back;
    back.mPropertyFlags.mFlags = 0;
    EXPECT_EQ(ReadProp(image, back), eMetaOp_Succeed);
    // The stored 7 is not kept: the set reports 1, and the key is still read correctly from an
    // image laid out by the version 2 writer.
    EXPECT_EQ(back.mPropVersion, 1);
    EXPECT_TRUE(back.HasKey(Symbol("k"), false));
    PropertySet::RunDeferredCallbacks();
}

// The oldest form names types and keys as text. Only the type name goes through the table of
// changed type names: a key is hashed as it was spelled, spaces and all.
TEST_F(PropertySetSerializeTest, VersionZeroNamesAreReadAsText)
{
    struct Row
    {
        const char* mTypeText; // four characters, so the text takes a symbol's eight bytes
        const char* mKeyText;  // likewise
    };
    // The keys have a space inside, no space, and spaces both inside and at the end, so a reader
    // that strips or trims them would miss at least one.
    const Row rows[] = {
        {"bool", "a bc"},
        {"bool", "abcd"},
        {"bool", "x y "},
    };
    for (const Row& row : rows)
    {
        PropertySet set;
        set.mPropertyFlags.mFlags = 0x48000000u; // bits no code reads, easy to find
        const Symbol written("written key");
        set.SetKeyValue(written, true);
        Bytes image = WriteProp(set);
        // All offsets are taken before the first patch, since the patches overwrite the very
        // values that are searched for.
        const size_t keyAt = Find(image, written.GetCRC(), 8);
        const size_t typeAt = Find(image, GetMetaClassDescription<bool>()->GetSymbol().GetCRC(), 8);
        const size_t flagsAt = Find(image, set.mPropertyFlags.mFlags, 4);
        ASSERT_NE(keyAt, std::string::npos);
        ASSERT_NE(typeAt, std::string::npos);
        ASSERT_NE(flagsAt, std::string::npos);
        const size_t versionAt = FindVersionWord(image, flagsAt);
        ASSERT_NE(versionAt, std::string::npos);
        Put32(image, versionAt, 0);
        // A text is a four-byte length followed by its characters. "bool" becomes 04 00 00 00 and
        // four letters, exactly the eight bytes of the symbol it replaces, so nothing behind it
        // moves.
        Put32(image, typeAt, 4);
        std::memcpy(&image[typeAt + 4], row.mTypeText, 4);
        Put32(image, keyAt, 4);
        std::memcpy(&image[keyAt + 4], row.mKeyText, 4);

        PropertySet back;
        back.mPropertyFlags.mFlags = 0;
        EXPECT_EQ(ReadProp(image, back), eMetaOp_Succeed) << row.mKeyText;
        EXPECT_EQ(back.mPropVersion, 0) << row.mKeyText;
        EXPECT_TRUE(back.HasKey(Symbol(row.mKeyText), false)) << row.mKeyText;
        // One entry in all means the key was not also stored under a second spelling.
        EXPECT_EQ(back.mKeyMap.size(), 1u) << row.mKeyText;
        PropertySet::RunDeferredCallbacks();
    }
}

TEST_F(PropertySetSerializeTest, ReadingMarksKeysChanged)
{
    PropertySet set;
    set.SetKeyValue(Symbol("k"), int32_t(4));
    Bytes image = WriteProp(set);
    PropertySet back;
    std::vector<int32_t> seen;
    struct Sink
    {
        std::vector<int32_t>* mpSeen;
        void On(int32_t v) { mpSeen->push_back(v); }
    } sink{&seen};
    // The callback is bound before the read, while the key does not exist yet. The read only marks
    // the key; the value arrives with the deferred pass.
    back.AddKeyCallback(Symbol("k"), MakeMethodCallback(&sink, &Sink::On));
    ASSERT_EQ(ReadProp(image, back), eMetaOp_Succeed);
    EXPECT_TRUE(seen.empty());
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(seen, std::vector<int32_t>{4});
}

TEST_F(PropertySetSerializeTest, HandlesInVersionFiveStreamsAreTheirNameSymbol)
{
    Handle<TestResource> h(Symbol("named.testres"));
    MetaStream stream;
    stream.OpenForWrite(nullptr, nullptr);
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<TestResource>>();
    ASSERT_EQ(MetaSerialize::SerializeObject(stream, &h, pDesc), eMetaOp_Succeed);
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    Bytes image = ReadAll(out);
    EXPECT_NE(Find(image, Symbol("named.testres").GetCRC(), 8), std::string::npos);
    // No type symbol follows the name.
    EXPECT_EQ(Find(image, GetMetaClassDescription<TestResource>()->GetSymbol().GetCRC(), 8), std::string::npos);

    Handle<TestResource> back;
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &back, pDesc), eMetaOp_Succeed);
    // Both handles share one record, because the stored name symbol is enough to find the record
    // that h still holds.
    EXPECT_EQ(back.GetHandleObjectInfo(), h.GetHandleObjectInfo());
}

// Seeds of the ".prop" fuzz target, written by this writer:
//   test_resources --gtest_also_run_disabled_tests --gtest_filter=*WriteFuzzSeeds
TEST_F(PropertySetSerializeTest, DISABLED_WriteFuzzSeeds)
{
    std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/PropFile/";
    // The ASSERT leaves only the lambda, so one file that cannot be opened does not keep the
    // others from being written. The directory must exist already, as fopen does not create it.
    auto save = [&](const char* name, const Bytes& bytes) {
        FILE* f = std::fopen((dir + name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    PropertySet simple;
    simple.SetKeyValue(Symbol("int"), int32_t(-7));
    simple.SetKeyValue(Symbol("text"), "hello");
    save("simple", WriteProp(simple));
    PropertySet nested;
    PropertySet inner;
    inner.SetKeyValue(Symbol("deep"), 1.5f);
    nested.SetKeyValue(Symbol("inner"), inner);
    nested.mParentList.push_back(PropertySet::ParentInfo());
    nested.mParentList.back().mhParent = Handle<PropertySet>(Symbol("parent.prop"));
    save("nested", WriteProp(nested));
    nested.mParentList.clear();
    PropertySet trailing;
    // This seed carries the flag without a set behind it, the case that makes a read fail after
    // its keys.
    trailing.SetFlag(PropertySet::ePropertyFlag_TrailingSet, true);
    save("trailing", WriteProp(trailing));
    PropertySet::RunDeferredCallbacks();
}

} // namespace

#include "resources/ToolProps.h"

namespace {

// Runs the type's serialize operation directly, with the stream as user data, so the tests see
// exactly what that operation reads and writes.
int32_t SerializeToolProps(MetaStream& stream, ToolProps& props)
{
    return Meta::PerformOperation(&props, GetMetaClassDescription<ToolProps>(), nullptr, eMetaOpSerialize, nullptr,
                                  &stream);
}

TEST_F(PropertySetSerializeTest, StoredToolPropertiesAreReadAndDroppedAndNeverWritten)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ToolProps>();
    EXPECT_EQ(pDesc->GetFlags() & (TypeFlag_NoBlock | TypeFlag_0x400000), uint32_t(TypeFlag_NoBlock | TypeFlag_0x400000));
    // An editor's file: the flag, its property set, then whatever follows.
    PropertySet editor;
    editor.SetKeyValue(Symbol("Import Scale"), 2.0f);
    Bytes image = WriteImage([&](MetaStream& s) {
        bool has = true;
        s.SerializeBool(&has);
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &editor, SetDesc()), eMetaOp_Succeed);
        int32_t marker = 99;
        s.SerializeInt(&marker);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ToolProps read;
    EXPECT_EQ(SerializeToolProps(r, read), eMetaOp_Succeed);
    // The image says true, yet the object ends up false: the stored set was consumed from the
    // stream and not kept.
    EXPECT_FALSE(read.mbHasProps);
    int32_t marker = 0;
    r.SerializeInt(&marker);
    EXPECT_EQ(marker, 99) << "the stored set was read past";

    // The engine writes false and nothing after it, whatever the object says.
    ToolProps props;
    props.mbHasProps = true;
    Bytes written = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(SerializeToolProps(s, props), eMetaOp_Succeed);
        int32_t after = 7;
        s.SerializeInt(&after);
    });
    MetaStream r2;
    ASSERT_TRUE(r2.Attach(StreamOf(written), eMetaStreamMode_Read, nullptr));
    ToolProps back;
    // Starts as true so that the false checked below can only have come from the read.
    back.mbHasProps = true;
    EXPECT_EQ(SerializeToolProps(r2, back), eMetaOp_Succeed);
    EXPECT_FALSE(back.mbHasProps);
    int32_t after = 0;
    // The 7 is found directly after the flag, so no set was written in between although props
    // claimed to have one.
    r2.SerializeInt(&after);
    EXPECT_EQ(after, 7);
}

} // namespace
