/*
 * Builds archives in memory, opens them through KRArchive2::Open and checks contents, names, sizes
 * and masks against the entries that went in. The usual path is entries and Options into a
 * payload, Wrap to put it in a container, OpenBytes to get an archive or null, and ArchiveReadAll
 * to compare bytes. Tests of malformed input patch the payload before wrapping it, or write header
 * and entry table by hand. The suite setup of ArchiveTest creates the container cache and the
 * shared Blowfish state before its tests open anything. Two further tests cover window composition
 * and the reflected members of an entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/Wildcard.h"
#include "streams/ArchiveTestWriter.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamContainer.h"
#include "streams/KRArchive2.h"
#include "meta/Meta.h"
#include "streams/ResourceAddressRegistry.h"

using namespace ArchiveTestWriter;

namespace
{
// The set mixes names in capitals, .luac next to .lua, an entry of no bytes, one of 150000 bytes
// and two with a preload size. The 40 scenes differ in content, so a lookup that returns a
// neighbour is noticed.
std::vector<Entry> SampleEntries()
{
    std::vector<Entry> entries;
    entries.push_back({"ui_main.lua", "print('main')", 4});
    entries.push_back({"UI_HUD.LUA", "print('hud')", 0});
    entries.push_back({"ui_main.luac", std::string(300, 'c'), 0});
    entries.push_back({"a.prop", "alpha", 0});
    entries.push_back({"empty.prop", "", 0});
    entries.push_back({"big.d3dtx", std::string(150000, 'x'), 1024});
    for (int i = 0; i < 40; ++i)
        entries.push_back({"scene_" + std::to_string(i) + ".scene", "scene data " + std::to_string(i * 977), 0});
    return entries;
}

// Reads the whole stream in one call and trims the result to mCompleted, so a short read shows up
// as a mismatch in the caller's comparison. An empty stream returns before any read is issued.
std::string ArchiveReadAll(const Ptr<DataStream>& stream)
{
    std::string out(stream->GetSize(), '\0');
    if (out.empty())
        return out;
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(out.size());
    op.mOffset = 0;
    EXPECT_TRUE(stream->Read(op));
    out.resize(op.mCompleted);
    return out;
}

std::unique_ptr<KRArchive2> OpenBytes(const std::vector<uint8_t>& bytes)
{
    return std::unique_ptr<KRArchive2>(KRArchive2::Open(StreamOf(bytes)));
}

class ArchiveTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ContainerCache::Create();
        Blowfish::InitializeShared();
    }
};

// Writes only the fixed fields in front of the entry table: 16 bytes with the bounded field, 12
// without it. Version 4 has no such field, so its callers pass false.
std::vector<uint8_t> Header(uint32_t magic, int32_t bounded, uint32_t nameTableSize, uint32_t count, bool withBounded)
{
    std::vector<uint8_t> out;
    PutU32(out, magic);
    if (withBounded)
        PutU32(out, uint32_t(bounded));
    PutU32(out, nameTableSize);
    PutU32(out, count);
    return out;
}

// An entry whose offset would wrap round to bytes before the data area (the index itself) opens
// nothing, in every index version and container; the other entries are untouched.
TEST_F(ArchiveTest, AnEntryOffsetThatWrapsOpensNothing)
{
    for (int version : {2, 3, 4})
        for (Container kind : {Container::Plain, Container::Compressed})
        {
            Options options;
            options.mVersion = version;
            std::vector<uint8_t> payload = BuildPayload({{"a.prop", "first"}, {"b.prop", "second"}}, options);
            // The entry table starts after the magic, the bounded field where the version has one,
            // and the name table size and count: byte 16 for versions 2 and 3, byte 12 for version
            // 4. Each entry takes 28 bytes, with the CRC first and the data offset at byte 8.
            const size_t table = 4 + (version != 4 ? 4 : 0) + 8;
            bool patched = false;
            for (size_t i = 0; i < 2; ++i)
            {
                const size_t at = table + 28 * i;
                uint64_t crc = 0;
                std::memcpy(&crc, &payload[at], 8);
                // The position in the table need not follow the order given above, so the entry to
                // patch is found by its CRC.
                if (crc != Crc("b.prop"))
                    continue;
                const uint64_t wrapped = ~uint64_t(0) - 15; // 16 bytes before the data area
                std::memcpy(&payload[at + 8], &wrapped, 8);
                patched = true;
            }
            ASSERT_TRUE(patched);
            auto archive = OpenBytes(Wrap(payload, kind));
            // The bad offset does not stop the archive from opening; it is refused when the entry
            // is asked for.
            ASSERT_TRUE(archive) << version;
            EXPECT_EQ(archive->OpenResource(Symbol("b.prop")).Get(), nullptr) << version << " " << int(kind);
            Ptr<DataStream> a = archive->OpenResource(Symbol("a.prop"));
            ASSERT_TRUE(a.Get());
            EXPECT_EQ(ArchiveReadAll(a), "first");
        }
}

// A window never reaches outside the one it is made in: offsets that wrap give no window.
TEST(DataStreamWindowTest, ComposingRefusesWrappingOffsets)
{
    const uint64_t kMax = ~uint64_t(0);
    // A size of 0 sets no limit of its own: inside {10, 100}, {5, 0} becomes {15, 95}, and {5,
    // 200} is cut to the same 95. Both start and end must fit in 64 bits: 10 + (kMax - 20) still
    // fits, but 30 more bytes wrap, so that row is refused.
    const struct
    {
        DataStreamWindow mOuter, mInner;
        bool mOk;
        uint64_t mOffset, mSize;
    } rows[] = {
        {{10, 0}, {5, 0}, true, 15, 0},
        {{10, 100}, {5, 0}, true, 15, 95},
        {{10, 100}, {5, 200}, true, 15, 95},
        {{10, 0}, {kMax - 5, 0}, false, 0, 0},
        {{10, 0}, {kMax - 20, 30}, false, 0, 0},
        {{0, 0}, {kMax, 1}, false, 0, 0},
        {{0, 0}, {kMax, 0}, true, kMax, 0},
    };
    for (const auto& row : rows)
    {
        DataStreamWindow out;
        EXPECT_EQ(DataStreamWindow::Compose(row.mOuter, row.mInner, out), row.mOk) << row.mInner.mOffset;
        if (row.mOk)
        {
            EXPECT_EQ(out.mOffset, row.mOffset);
            EXPECT_EQ(out.mSize, row.mSize);
        }
    }
    // A sub-window asked for at such an offset reads nothing.
    Ptr<DataStream> stream = StreamOf(std::vector<uint8_t>(64, 7));
    Ptr<DataStream> inner = stream->GetSubStream(16, 0);
    // Unchecked, 16 + (kMax - 7) would wrap to 8, a position inside the 64 bytes but in front of
    // the inner window.
    EXPECT_EQ(inner->GetSubStream(kMax - 7, 4)->GetSize(), 0u);
}

} // namespace

// Puts nine archives, three versions in three containers, through the same lookups. Encrypted
// containers also report themselves as compressed, and the version index counts from 0 for version
// 2.
TEST_F(ArchiveTest, EveryVersionInEveryContainer)
{
    std::vector<Entry> entries = SampleEntries();
    for (int version : {2, 3, 4})
        for (Container kind : {Container::Plain, Container::Compressed, Container::Encrypted})
        {
            SCOPED_TRACE("version " + std::to_string(version) + " container " + std::to_string(int(kind)));
            Options options;
            options.mVersion = version;
            auto archive = OpenBytes(BuildArchive(entries, options, kind));
            ASSERT_TRUE(archive);
            EXPECT_EQ(archive->GetVersionIndex(), version - 2);
            EXPECT_EQ(archive->IsCompressed(), kind != Container::Plain);
            EXPECT_EQ(archive->IsEncrypted(), kind == Container::Encrypted);
            for (const Entry& e : entries)
            {
                Symbol name(e.mName.c_str());
                ASSERT_TRUE(archive->HasResource(name)) << e.mName;
                EXPECT_EQ(archive->GetResourceName(name).ToStd(), e.mName);
                Ptr<DataStream> stream = archive->OpenResource(name);
                ASSERT_TRUE(stream) << e.mName;
                EXPECT_EQ(ArchiveReadAll(stream), e.mData) << e.mName;
                ResourceLocationInfo info;
                ASSERT_TRUE(archive->GetResourceInfo(name, info));
                EXPECT_EQ(info.mSize, e.mData.size());
                EXPECT_EQ(info.mPreloadSize, e.mPreload);
            }
            EXPECT_FALSE(archive->HasResource(Symbol("missing.prop")));
            EXPECT_FALSE(archive->OpenResource(Symbol("missing.prop")));
            EXPECT_EQ(archive->GetResourceName(Symbol("missing.prop")), "");
            ResourceNameSet names;
            EXPECT_TRUE(archive->GetResourceNames(names, nullptr));
            EXPECT_EQ(names.size(), entries.size());
        }
}

TEST_F(ArchiveTest, ResourceStreamsAreNamedInsideTheArchive)
{
    auto archive = OpenBytes(BuildArchive(SampleEntries()));
    ASSERT_TRUE(archive);
    ResourceAddressRegistry::NameSymbol("a.prop"); // the text form shows names whose text is known
    EXPECT_EQ(archive->GetAddress().mScheme, eResourceScheme_KrArch);
    Ptr<DataStream> stream = archive->OpenResource(Symbol("a.prop"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->mResourceName, ResourceAddressMakeChild(archive->GetAddress(), Symbol("a.prop")));
    EXPECT_TRUE(StringsEqualNoCase(ResourceAddressAsString(stream->mResourceName), "krarch:memory:test.krar!a.prop"));

    // An entry with no bytes opens as a valid empty stream, but its address uses the memory scheme
    // and is not a child of the archive's address.
    Ptr<DataStream> empty = archive->OpenResource(Symbol("empty.prop"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_EQ(empty->mResourceName, ResourceAddress(Symbol("empty.prop"), eResourceScheme_Memory));
}

// Each row is a bare header with no entries or names behind it. A bounded value of 13 opens, 14
// and -1 do not. A version-4 name table may claim 0x10000000 bytes that are not there and still
// open, whereas a count of three needs 84 bytes of entries and is refused.
TEST_F(ArchiveTest, HeaderLimits)
{
    struct Row
    {
        const char* mWhat;
        uint32_t mMagic;
        int32_t mBounded;
        uint32_t mNameTable;
        uint32_t mCount;
        bool mOpens;
    } rows[] = {
        {"KRA3 bounded 13", kArchiveMagicV3, 13, 0, 0, true},
        {"KRA3 bounded 14", kArchiveMagicV3, 14, 0, 0, false},
        {"KRA3 bounded -1", kArchiveMagicV3, -1, 0, 0, false},
        {"KRA2 bounded 0", kArchiveMagicV2, 0, 0, 0, true},
        {"KRA2 bounded 14", kArchiveMagicV2, 14, 0, 0, false},
        {"KRA4 name table at the limit", kArchiveMagicV4, 0, 0x10000000, 0, true},
        {"KRA4 name table over the limit", kArchiveMagicV4, 0, 0x10000001, 0, false},
        {"KRA4 count over the limit", kArchiveMagicV4, 0, 0, 0x100000, false},
        {"KRA4 count past the data", kArchiveMagicV4, 0, 0, 3, false},
        {"KRA5", 0x4B524135, 0, 0, 0, false},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> payload = Header(row.mMagic, row.mBounded, row.mNameTable, row.mCount, row.mMagic != kArchiveMagicV4);
        auto archive = OpenBytes(Wrap(payload, Container::Plain));
        EXPECT_EQ(archive != nullptr, row.mOpens) << row.mWhat;
    }
    // Not a container at all.
    EXPECT_FALSE(OpenBytes(BuildPayload(SampleEntries())));
}

TEST_F(ArchiveTest, LargestEntryCountIsAccepted)
{
    std::vector<uint8_t> payload = Header(kArchiveMagicV4, 0, 0, kArchiveMaxEntryCount, false);
    // The entries need real bytes behind them, since a count past the data is refused. Being all
    // zero they share CRC 0, so equal CRCs prevent neither the open nor the lookup of symbol 0.
    payload.resize(payload.size() + size_t(kArchiveMaxEntryCount) * kArchiveEntrySize, 0);
    auto archive = OpenBytes(Wrap(payload, Container::Plain));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->GetEntries().size(), kArchiveMaxEntryCount);
    EXPECT_TRUE(archive->HasResource(Symbol(uint64_t(0))));
}

TEST_F(ArchiveTest, EntryTablesStartRightAfterTheirHeaders)
{
    // One entry of 5 bytes at data offset 0 whose name is "x": the layouts by hand.
    for (int version : {3, 4})
    {
        std::vector<uint8_t> payload = Header(version == 3 ? kArchiveMagicV3 : kArchiveMagicV4, 0, 2, 1, version == 3);
        EXPECT_EQ(payload.size(), version == 3 ? 16u : 12u);
        // The 28 bytes of an entry: CRC, data offset 0, size 5, no preload, page 0 and offset 0 in
        // that page. The 2-byte name table follows, and the data area starts directly behind it,
        // so offset 0 is the h of hello.
        PutU64(payload, Symbol("x").GetCRC());
        PutU64(payload, 0);
        PutU32(payload, 5);
        PutU32(payload, 0);
        PutU16(payload, 0);
        PutU16(payload, 0);
        payload.push_back('x');
        payload.push_back(0);
        for (char c : std::string("hello"))
            payload.push_back(uint8_t(c));
        auto archive = OpenBytes(Wrap(payload, Container::Plain));
        ASSERT_TRUE(archive) << version;
        EXPECT_EQ(archive->GetResourceName(Symbol("x")), "x");
        // Symbols ignore case: X finds the entry named x.
        EXPECT_EQ(ArchiveReadAll(archive->OpenResource(Symbol("X"))), "hello");
    }
}

// With mSorted off, a search that relies on CRC order alone could miss entries; each name must
// still be found.
TEST_F(ArchiveTest, UnsortedVersionTwoStillFindsEveryName)
{
    Options options;
    options.mVersion = 2;
    options.mSorted = false;
    std::vector<Entry> entries = SampleEntries();
    auto archive = OpenBytes(BuildArchive(entries, options));
    ASSERT_TRUE(archive);
    for (const Entry& e : entries)
        EXPECT_EQ(ArchiveReadAll(archive->OpenResource(Symbol(e.mName.c_str()))), e.mData) << e.mName;
}

TEST_F(ArchiveTest, NamesOnLaterPages)
{
    // Names of 4000 bytes: 16 fit in a page, the 17th starts the next one.
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({std::string(3990, char('a' + i % 26)) + std::to_string(1000 + i), std::to_string(i)});
    for (int version : {2, 3})
    {
        Options options;
        options.mVersion = version;
        auto archive = OpenBytes(BuildArchive(entries, options, Container::Compressed));
        ASSERT_TRUE(archive);
        // Pages hold 65536 bytes, so the 40 names fill two pages of 16 and leave 8 on a third; 16
        // + 8 = 24 lie beyond page 0.
        EXPECT_EQ(archive->GetPageCount(), 3);
        int onLaterPages = 0;
        for (const Entry& e : entries)
        {
            const KRArchive2::ResourceEntry* entry = archive->FindEntry(Symbol(e.mName.c_str()));
            ASSERT_TRUE(entry);
            onLaterPages += entry->mNamePageIndex > 0;
            EXPECT_EQ(archive->GetResourceName(Symbol(e.mName.c_str())).ToStd(), e.mName);
        }
        EXPECT_EQ(onLaterPages, 24);
        ResourceNameSet names;
        archive->GetResourceNames(names, nullptr);
        EXPECT_EQ(names.size(), entries.size());
    }
}

TEST_F(ArchiveTest, NameLookupsOnOnePageReadItOnce)
{
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({std::string(3990, 'n') + std::to_string(1000 + i), "d"});
    auto archive = OpenBytes(BuildArchive(entries, Options(), Container::Compressed));
    ASSERT_TRUE(archive);
    std::vector<Symbol> page0, page1;
    for (const Entry& e : entries)
    {
        Symbol s(e.mName.c_str());
        (archive->FindEntry(s)->mNamePageIndex == 0 ? page0 : page1).push_back(s);
    }
    ASSERT_GE(page0.size(), 2u);
    // One page is kept between lookups. Two names from page 0 cost one read, a name from a later
    // page replaces it and costs the second, and going back to page 0 costs a third.
    archive->GetResourceName(page0[0]);
    archive->GetResourceName(page0[1]);
    EXPECT_EQ(archive->GetPageReadCount(), 1u);
    archive->GetResourceName(page1[0]);
    EXPECT_EQ(archive->GetPageReadCount(), 2u);
    archive->GetResourceName(page0[0]);
    EXPECT_EQ(archive->GetPageReadCount(), 3u);
}

TEST_F(ArchiveTest, MasksMatchLikeTheEngine)
{
    auto archive = OpenBytes(BuildArchive(SampleEntries()));
    ASSERT_TRUE(archive);
    String lua("*.lua");
    ResourceNameSet names;
    archive->GetResourceNames(names, &lua);
    // The mask ignores case but must match the whole name: UI_HUD.LUA is in, ui_main.luac is out.
    EXPECT_EQ(names, (ResourceNameSet{String("UI_HUD.LUA"), String("ui_main.lua")}));

    auto capitals = OpenBytes(BuildArchive({{"UI_MAIN.LUA", "x"}, {"ui_main.luac", "y"}}));
    ResourceNameSet capitalNames;
    capitals->GetResourceNames(capitalNames, &lua);
    EXPECT_EQ(capitalNames, ResourceNameSet{String("UI_MAIN.LUA")});

    auto props = OpenBytes(BuildArchive({{".prop", "x"}, {"a.prop", "y"}, {"ab.prop", "z"}}));
    // The question mark stands for exactly one character: .prop has none before the dot and
    // ab.prop has two.
    String oneChar("?.prop");
    ResourceSymbolSet symbols;
    props->GetResourceSymbols(symbols, &oneChar);
    EXPECT_EQ(symbols, ResourceSymbolSet{Symbol("a.prop")});

    ResourceSymbolSet all;
    props->GetResourceSymbols(all, nullptr);
    EXPECT_EQ(all.size(), 3u);
}

// A scan notes the extensions the names have; later masked scans skip the names when the mask
// fixes an extension none has. Every mask answers the same before and after, whatever its case,
// and whatever the number of distinct extensions.
TEST_F(ArchiveTest, MaskedScansAnswerAlikeOnceTheNamesAreSummarised)
{
    std::vector<Entry> entries = SampleEntries();
    for (const char* name : {"noext", "a.b.Prop", "dots.", "Mixed.LuA"})
        entries.push_back({name, "x"});
    std::vector<Entry> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"file" + std::to_string(i) + ".e" + std::to_string(i), "y"});
    const char* masks[] = {"*.lua",  "*.LUA", "*.prop", "*.PROP",  "*.scene", "*.wav",   "noext", "*.?ua",
                           "a.b.*",  "*.b.prop", "*.",  "*",       "ui_*.lua", "*.e299", "*.e7",  "file1*.e1*"};
    for (const std::vector<Entry>* list : {&entries, &many})
    {
        // The expected set comes from matching each name directly with WildcardMatch, independent
        // of what the archive skips.
        auto expected = [list](const String& mask) {
            ResourceNameSet names;
            for (const Entry& e : *list)
                if (WildcardMatch(mask.c_str(), e.mName.c_str(), nullptr, eWildcard_Whole))
                    names.insert(String(e.mName));
            return names;
        };
        auto fresh = OpenBytes(BuildArchive(*list));
        auto summarised = OpenBytes(BuildArchive(*list));
        ASSERT_TRUE(fresh && summarised);
        ResourceNameSet all;
        // The unmasked scan lets this archive note its extensions first, while fresh meets its
        // first mask without them.
        summarised->GetResourceNames(all, nullptr);
        EXPECT_EQ(all.size(), list->size());
        for (const char* text : masks)
        {
            const String mask(text);
            for (KRArchive2* archive : {fresh.get(), summarised.get()})
            {
                ResourceNameSet names;
                ResourceSymbolSet symbols;
                EXPECT_TRUE(archive->GetResourceNames(names, &mask));
                EXPECT_TRUE(archive->GetResourceSymbols(symbols, &mask));
                EXPECT_EQ(names, expected(mask)) << text;
                EXPECT_EQ(symbols.size(), names.size()) << text;
            }
        }
    }
}

TEST_F(ArchiveTest, StoredSizesFollowTheContainer)
{
    // 200000 zeros compress to very little, so the stored size tells the containers apart: the
    // full 200000 bytes in the plain one, under 10000 in the compressed one. An absent name
    // reports 0.
    std::vector<Entry> entries = {{"zeros.bin", std::string(200000, '\0')}, {"a.prop", "abc"}};
    auto plain = OpenBytes(BuildArchive(entries));
    EXPECT_EQ(plain->GetStoredSize(Symbol("zeros.bin")), 200000u);
    auto compressed = OpenBytes(BuildArchive(entries, Options(), Container::Compressed));
    EXPECT_LT(compressed->GetStoredSize(Symbol("zeros.bin")), 10000u);
    EXPECT_EQ(compressed->GetStoredSize(Symbol("none")), 0u);
}

TEST_F(ArchiveTest, MalformedVersionTwoNamesAreRefused)
{
    std::vector<Entry> entries = {{"a.prop", "abc"}, {"b.prop", "def"}};
    Options options;
    options.mVersion = 2;
    std::vector<uint8_t> good = BuildPayload(entries, options);
    // The untouched payload must open, so that each refusal below is due to its one patched field.
    ASSERT_TRUE(OpenBytes(Wrap(good, Container::Plain)));
    // Names start after the 16-byte header and the two entries. In version 2 a name begins with a
    // 32-bit length, which the first two patches overwrite.
    size_t names = 16 + 2 * kArchiveEntrySize;

    std::vector<uint8_t> longName = good;
    SetU32(longName, names, 0x10000); // a name of 65,536 bytes cannot fit a page with its end
    EXPECT_FALSE(OpenBytes(Wrap(longName, Container::Plain)));

    std::vector<uint8_t> pastTable = good;
    SetU32(pastTable, names, 200);
    EXPECT_FALSE(OpenBytes(Wrap(pastTable, Container::Plain)));

    std::vector<uint8_t> offsetOutside = good;
    SetU32(offsetOutside, 16 + 16, 0x7FFFFFFF); // the first entry's name offset
    EXPECT_FALSE(OpenBytes(Wrap(offsetOutside, Container::Plain)));

    std::vector<uint8_t> tableOutside = good;
    // The size field is at byte 8, after the magic and the bounded field. Version 2 compares it
    // with the payload when opening, unlike version 4, where HeaderLimits opens a table that is
    // not there.
    SetU32(tableOutside, 8, 0x1000000); // a name table larger than the payload
    EXPECT_FALSE(OpenBytes(Wrap(tableOutside, Container::Plain)));

    // The longest name that fits.
    std::vector<Entry> longest = {{std::string(65535, 'q'), "z"}};
    auto archive = OpenBytes(BuildArchive(longest, options));
    ASSERT_TRUE(archive);
    // 65535 characters and the terminator fill one 65536-byte page exactly.
    EXPECT_EQ(archive->GetResourceName(Symbol(longest[0].mName.c_str())).size(), 65535u);
}

TEST_F(ArchiveTest, NamesStayInsideTheirPage)
{
    // A version-4 name table whose last page is short and whose last name has no terminator.
    std::vector<uint8_t> payload = Header(kArchiveMagicV4, 0, 5, 2, false);
    std::vector<std::pair<const char*, uint16_t>> names = {{"ab", 0}, {"cd", 3}};
    // The entries are written by ascending CRC, so cd may land in either slot; cdIndex remembers
    // which one, for the patch below.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return Symbol(a.first).GetCRC() < Symbol(b.first).GetCRC(); });
    size_t cdIndex = names[0].second == 3 ? 0 : 1;
    for (auto [name, offset] : names)
    {
        PutU64(payload, Symbol(name).GetCRC());
        PutU64(payload, 0);
        PutU32(payload, 1);
        PutU32(payload, 0);
        PutU16(payload, 0);
        PutU16(payload, offset);
    }
    // The length is given because the literal contains a zero byte; without it the string would
    // end after ab.
    for (char c : std::string("ab\0cd", 5))
        payload.push_back(uint8_t(c));
    // Both entries point at this single data byte. It lies right behind the name table, so reading
    // past the table's end would return cd! and not cd.
    payload.push_back('!');
    std::vector<uint8_t> container = Wrap(payload, Container::Plain);
    auto archive = OpenBytes(container);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->GetResourceName(Symbol("ab")), "ab");
    EXPECT_EQ(archive->GetResourceName(Symbol("cd")), "cd");
    // An entry pointing past the page's bytes names nothing.
    SetU32(payload, 12 + kArchiveEntrySize * cdIndex + 24, 0x00400000);
    // 0x00400000 puts page 0 in the low half and offset 64 in the high half, far past the 5 name
    // bytes. The archive still opens; the bad position gives an empty name when asked for.
    auto far = OpenBytes(Wrap(payload, Container::Plain));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->GetResourceName(Symbol("cd")), "");
}

// The member sizes add up to the 28 bytes of a stored entry: 8 + 8 + 4 + 4 + 2 + 2. The list must
// end after the sixth member, so a field added or reordered fails here.
TEST(ArchiveEntryDescription, MembersInOrder)
{
    MetaClassDescription* description = GetMetaClassDescription<KRArchive2::ResourceEntry>();
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description->GetName(), "KRArchive2::ResourceEntry");
    const char* expected[] = {"mNameCRC", "mOffset", "mSize", "mPreloadSize", "mNamePageIndex", "mNamePageOffset"};
    const char* types[] = {"uint64", "uint64", "uint32", "uint32", "uint16", "uint16"};
    MetaMemberDescription* member = description->mpFirstMember;
    for (size_t i = 0; i < 6; ++i)
    {
        ASSERT_NE(member, nullptr) << i;
        EXPECT_STREQ(member->mpName, expected[i]);
        EXPECT_STREQ(member->mpMemberDesc->GetName(), types[i]) << expected[i];
        member = member->mpNextMember;
    }
    EXPECT_EQ(member, nullptr);
}
