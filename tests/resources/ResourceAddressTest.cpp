/*
 * Checks how address text is split into scheme, name and parent, and how addresses are turned back
 * into text. One table of inputs drives two tests: the first compares the parsed parts, the second
 * parses the text form again and expects an equal address. The remaining tests cover building
 * children and locations, ordering, default schemes and interning. Parents are interned, so equal
 * parents can be compared by pointer. The registry of name spellings lasts for the whole process,
 * so a test that checks an exact registered spelling needs a name that no other test uses.
 */
#include <gtest/gtest.h>

#include "resources/ParsedResourceAddress.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// One input and the parts it must parse to. The parent is given as text, so a nested parent is
// checked as a whole by one comparison. In rows with scheme 0 the name and parent are not
// compared.
struct ParseCase
{
    const char* mText;
    int32_t mScheme;        // 0: the parse fails (empty address)
    const char* mName;      // the name text
    const char* mParent;    // the parent's text form, or null for none
};

const ParseCase kCases[] = {
    {"", 0, "", nullptr},
    {"scene_intro.scene", eResourceScheme_Locator, "scene_intro.scene", nullptr},
    {"Folder\\Sub", eResourceScheme_Locator, "Folder\\Sub", nullptr},
    {"locator:/x.prop", eResourceScheme_Locator, "x.prop", nullptr},
    {"locator:x.prop", eResourceScheme_Locator, "x.prop", nullptr},
    {"locator:", 0, "", nullptr},
    {":x", 0, "", nullptr},
    {"locator:/", 0, "", nullptr},
    {"locator:a/b", 0, "", nullptr},
    {"krcache:prefs.prop", eResourceScheme_KrCache, "prefs.prop", nullptr},
    {"memory:blob", eResourceScheme_Memory, "blob", nullptr},
    {"/data//x.prop", eResourceScheme_File, "x.prop", "file:///data/"},
    {"/data/", eResourceScheme_File, "///data/", nullptr},
    {"/a//b/", eResourceScheme_File, "///a/b/", nullptr},
    {"/", eResourceScheme_File, "///", nullptr},
    {"C:\\Games\\x.prop", eResourceScheme_File, "x.prop", "file:///C:/Games/"},
    {"file:///C:/Games/x.prop", eResourceScheme_File, "x.prop", "file:///C:/Games/"},
    {"C:/Games//x.prop", 0, "", nullptr},
    {"C:/Games/", eResourceScheme_File, "///C:/Games/", nullptr},
    {"file:///data/x.prop", eResourceScheme_File, "x.prop", "file:///data/"},
    {"file:data/x.prop", 0, "", nullptr},
    {"//server/share:/dir/x.prop", eResourceScheme_File, "x.prop", "file://server/share:/dir/"},
    {"//a/b/c:/dir/x", 0, "", nullptr},
    {"logical:<User>/prefs.prop", eResourceScheme_Logical, "prefs.prop", "logical:<User>/"},
    {"logical:<User>/", eResourceScheme_Logical, "<User>/", nullptr},
    {"logical:<User>/sub/x.prop", eResourceScheme_Logical, "x.prop", "logical:<User>/sub/"},
    {"logical:User/x", 0, "", nullptr},
    {"logical:<U>", 0, "", nullptr},
    {"http://host/x", eResourceScheme_Http, "//host/x", nullptr},
    {"http:host/x", 0, "", nullptr},
    {"http://", 0, "", nullptr},
    {"https://host/x", 0, "", nullptr},
    {"krarch:file:///C:/Games/pack!dir/x.prop", eResourceScheme_KrArch, "dir/x.prop", "krarch:file:///C:/Games/pack"},
    {"krarch:file:///C:/Games/pack", eResourceScheme_KrArch, "", "file:///C:/Games/pack"},
    {"krarch:pack", eResourceScheme_KrArch, "", "locator:pack"},
    {"krarch:pack!!x", eResourceScheme_KrArch, "", "krarch:locator:pack"},
    {"krarch:pack!x.prop", eResourceScheme_KrArch, "x.prop", "krarch:locator:pack"},
    {"bundle:save1.bundle!agent.prop", eResourceScheme_Bundle, "agent.prop", "bundle:locator:save1.bundle"},
    {"krarch:", 0, "", nullptr},
    {"winexe:game", eResourceScheme_WinExe, "game", nullptr},
    {"winexe:game!icon", eResourceScheme_WinExe, "icon", "winexe:game"},
    {"name:with:colons", eResourceScheme_Locator, "name:with:colons", nullptr},
    {"a.prop!rest", eResourceScheme_Locator, "a.prop", nullptr},
    {"a*b.prop!x", 0, "", nullptr},
    {"locator:a:b", eResourceScheme_Locator, "a:b", nullptr},
    {"file:C:/x/y.prop", eResourceScheme_File, "y.prop", "file:///C:/x/"},
    {"//server:/x", eResourceScheme_File, "x", "file:///server:/"},
    {"krcache://a", eResourceScheme_KrCache, "a", nullptr},
    {"logical://<User>/x", eResourceScheme_Logical, "x", "logical:<User>/"},
    {"logical:<User>//x", 0, "", nullptr},
    {"/data/a*b", 0, "", nullptr},
    {"winexe:game!a!b", eResourceScheme_WinExe, "a", "winexe:game"},
    // An archive over nothing: the inner text names no address, so neither does the whole.
    {"krarch:!x", 0, "", nullptr},
    {"bundle:a*b!x", 0, "", nullptr},
    {"C:/Games/pack!x", eResourceScheme_File, "pack", "file:///C:/Games/"},
};

// Leaves the default scheme out, so a bare name comes back as a locator address.
ResourceAddress Parse(const char* text)
{
    return ParseResourceAddress(text);
}

// Text forms spell each name the way it was first seen anywhere in the process, so they are
// compared ignoring case.
::testing::AssertionResult SameText(const String& actual, const std::string& expected)
{
    if (StringsEqualNoCase(actual, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text \"" << actual.ToStd() << "\", expected \"" << expected << "\"";
}
} // namespace

TEST(ResourceAddress, ParsesEveryShape)
{
    for (const ParseCase& c : kCases)
    {
        ParsedResourceAddress parsed(c.mText);
        SCOPED_TRACE(c.mText);
        EXPECT_EQ(parsed.mScheme, c.mScheme);
        if (c.mScheme == 0)
        {
            EXPECT_TRUE(Parse(c.mText).IsEmpty());
            continue;
        }
        // The parsed form keeps the name as it was typed, so case counts here. The parent's text
        // is built from registered spellings and is compared ignoring case.
        EXPECT_EQ(parsed.mName, c.mName);
        if (c.mParent)
        {
            // A null parent must end the test at once, because the next line dereferences it.
            ASSERT_NE(parsed.mpParent, nullptr);
            EXPECT_TRUE(SameText(ResourceAddressAsString(*parsed.mpParent), c.mParent));
        }
        else
            EXPECT_EQ(parsed.mpParent, nullptr);
    }
}

TEST(ResourceAddress, EveryParsedFormReadsBackEqual)
{
    // Rows that fail to parse take part as well: the text of an empty address must parse to an
    // empty address again.
    for (const ParseCase& c : kCases)
    {
        ResourceAddress address = Parse(c.mText);
        String text = ResourceAddressAsString(address);
        SCOPED_TRACE(std::string(c.mText) + " -> " + text.ToStd());
        EXPECT_EQ(Parse(text.c_str()), address);
    }
}

TEST(ResourceAddress, TextFormsOfLocatedAddresses)
{
    // The text form is a normal form, not the input: "C:\\Games\\x.prop" comes back with the file
    // prefix and forward slashes. "Folder\\Sub" is a locator address too, yet comes back without a
    // prefix.
    struct Row
    {
        const char* mText;
        const char* mAsString;
    } rows[] = {
        {"C:\\Games\\x.prop", "file:///C:/Games/x.prop"},
        {"logical:<User>/prefs.prop", "logical:<User>/prefs.prop"},
        {"krarch:file:///C:/Games/pack!x.prop", "krarch:file:///C:/Games/pack!x.prop"},
        {"krarch:file:///C:/Games/pack", "krarch:file:///C:/Games/pack"},
        {"winexe:game!icon", "winexe:game!icon"},
        {"http://host/x", "http://host/x"},
        {"locator:x.prop", "locator:x.prop"},
        {"Folder\\Sub", "Folder\\Sub"},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(SameText(ResourceAddressAsString(Parse(row.mText)), row.mAsString)) << row.mText;
}

TEST(ResourceAddress, EqualAddressesShareTheirParent)
{
    EXPECT_EQ(Parse("C:\\Games\\x.prop"), Parse("file:///C:/Games/x.prop"));
    EXPECT_EQ(Parse("/data/x.prop"), Parse("file:///data/x.prop"));
    EXPECT_EQ(Parse("locator:/x.prop"), Parse("x.prop"));
    // Names are Symbols: ASCII case is ignored.
    EXPECT_EQ(Parse("/Data/X.PROP"), Parse("/data/x.prop"));
    EXPECT_EQ(Parse("A.PROP"), Parse("a.prop"));
    EXPECT_NE(Parse("/data/x.prop"), Parse("/other/x.prop"));
    // This compares pointers: two different files in one directory, one typed with a doubled
    // slash, must share a single interned parent.
    EXPECT_EQ(Parse("/data/x.prop").mpParent, Parse("/data//y.prop").mpParent);
}

TEST(ResourceAddress, DefaultSchemeAppliesToBareNames)
{
    // Text with colons still counts as bare when what stands before the first colon is no scheme,
    // so the default applies to it, even when that is None.
    EXPECT_EQ(ParseResourceAddress("name:with:colons", eResourceScheme_None).mScheme, eResourceScheme_None);
    EXPECT_EQ(ParseResourceAddress("x.prop", eResourceScheme_KrCache), ResourceAddress(Symbol("x.prop"), eResourceScheme_KrCache));
}

// Bare names (the usual script argument) take a short way to their address: it must give what
// the full parse gives, for names of any length, and remember the spelling first seen.
TEST(ResourceAddress, BareNamesGiveWhatTheFullParseGives)
{
    const std::string longName = std::string(300, 'n') + ".chore";
    // The length is passed because the literal would otherwise end at the nul: 3 characters, the
    // nul and 8 more make 12.
    const std::string withNul("cut\0off.prop", 12);
    for (const std::string& text : {std::string("x.prop"), std::string("Folder\\Sub"), std::string("a b.chore"),
                                    std::string("Bare_Name_Case_1.Chore"), longName, withNul})
    {
        SCOPED_TRACE(text.size() > 40 ? text.substr(0, 40) : text);
        const ResourceAddress address = ParseResourceAddress(text);
        EXPECT_EQ(address, ParsedResourceAddress(std::string_view(text)).ToAddress());
        EXPECT_EQ(address.GetParent(), nullptr);
        EXPECT_EQ(address.GetScheme(), eResourceScheme_Locator);
    }
    const ResourceAddress first = ParseResourceAddress("First_Spelling_Kept.prop");
    // Both spellings give the same address, and the registry goes on answering with the first.
    // This holds only while the name is not used earlier in the process.
    EXPECT_EQ(ParseResourceAddress("first_spelling_kept.prop"), first);
    EXPECT_EQ(ResourceAddressRegistry::GetNameText(first.GetName()), "First_Spelling_Kept.prop");
    EXPECT_TRUE(SameText(ResourceAddressAsString(ParseResourceAddress(longName)), "locator:" + longName));
}

TEST(ResourceAddress, ChildrenOnlyOfContainers)
{
    ResourceAddress name = Parse("x.prop");
    // Parsing can yield an address whose parent is logical:<User>/, but making a child of it by
    // this call is refused. The refusal shows as an empty address.
    EXPECT_TRUE(ResourceAddressMakeChild(Parse("logical:<User>/"), Symbol("a")).IsEmpty());
    EXPECT_TRUE(ResourceAddressMakeChild(name, Symbol("a")).IsEmpty());
    ResourceAddress dir = Parse("C:/Games/");
    // The name is passed as text, not as a Symbol, so that its spelling can appear in the text
    // form checked next.
    ResourceAddress child = ResourceAddressMakeChild(dir, std::string_view("Level.scene"));
    EXPECT_TRUE(SameText(ResourceAddressAsString(child), "file:///C:/Games/Level.scene"));
    EXPECT_EQ(child, Parse("C:/Games/level.scene"));
    EXPECT_EQ(ResourceAddressGetResourceName(child), Symbol("level.scene"));
    EXPECT_EQ(ResourceAddressGetResourceName(dir), Symbol());

    // The file's address is wrapped as an archive, which turns it into a container. Its children
    // are then written after a "!" instead of a slash.
    ResourceAddress archive = ResourceAddressMakeLocationAddress(Parse("C:/Games/data_pack.krar"), eResourceScheme_KrArch);
    EXPECT_TRUE(ResourceAddressIsContainer(archive));
    EXPECT_TRUE(SameText(ResourceAddressAsString(ResourceAddressMakeChild(archive, std::string_view("a.prop"))),
                         "krarch:file:///C:/Games/data_pack.krar!a.prop"));
    EXPECT_TRUE(ResourceAddressMakeLocationAddress(ResourceAddress(), eResourceScheme_KrArch).IsEmpty());
}

// The parsed form answers as its address does, keeping the name as text.
TEST(ResourceAddress, ParsedFormsAnswerLikeTheirAddresses)
{
    EXPECT_EQ(ParsedResourceAddress("/data/Dir/").GetResourceName(), String());
    EXPECT_EQ(ParsedResourceAddress("/data/Dir/X.prop").GetResourceName(), String("X.prop"));
    EXPECT_EQ(ParsedResourceAddress("krcache:Kept.prop").GetResourceName(), String("Kept.prop"));
    EXPECT_TRUE(SameText(ParsedResourceAddress("C:\\Games\\x.prop").AsString(), "file:///C:/Games/x.prop"));
    EXPECT_EQ(ParsedResourceAddress("").AsString(), String());
    // A file's location is its directory; a directory is its own; a name-only address has none.
    EXPECT_EQ(ParsedResourceAddress("/data/x.prop").GetLocationAddress(), ResourceAddressRegistry::Intern(Parse("/data/")));
    EXPECT_EQ(ParsedResourceAddress("/data/").GetLocationAddress(), ResourceAddressRegistry::Intern(Parse("/data/")));
    // The result here is a pointer to an empty address, not null, so it can be dereferenced.
    // Interning an empty address, by contrast, answers null.
    EXPECT_TRUE(ParsedResourceAddress("krcache:x.prop").GetLocationAddress()->IsEmpty());
    // A bare name takes the default scheme given, unchecked.
    const ParsedResourceAddress bare("x.prop", eResourceScheme_KrCache);
    EXPECT_EQ(bare.mScheme, eResourceScheme_KrCache);
    EXPECT_EQ(bare.mName, "x.prop");
}

TEST(ResourceAddress, ParsedChildrenOnlyOfContainers)
{
    const ParsedResourceAddress child = ResourceAddressMakeChildParsed(Parse("C:/Games/"), String("Level.scene"));
    EXPECT_EQ(child.mScheme, eResourceScheme_File);
    EXPECT_EQ(child.mName, "Level.scene");
    EXPECT_EQ(child.mpParent, ResourceAddressRegistry::Intern(Parse("C:/Games/")));
    EXPECT_EQ(child.ToAddress(), Parse("C:/Games/Level.scene"));
    // The parsed variant refuses the same parents as ResourceAddressMakeChild; since it returns a
    // parsed form, the refusal shows as scheme None.
    EXPECT_EQ(ResourceAddressMakeChildParsed(Parse("logical:<User>/"), String("a")).mScheme, eResourceScheme_None);
    EXPECT_EQ(ResourceAddressMakeChildParsed(Parse("x.prop"), String("a")).mScheme, eResourceScheme_None);
}

TEST(ResourceAddress, OrderingIsSchemeThenNameThenParent)
{
    // Scheme 1 puts a before b although its name value 5 is greater than 3. Between a and c the
    // schemes tie and the names decide: ~0 is the largest unsigned value, but as a signed one it
    // would be -1 and sort before 5.
    ResourceAddress a(Symbol(uint64_t(5)), 1), b(Symbol(uint64_t(3)), 2), c(Symbol(uint64_t(~0ull)), 1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a < c); // names compare as unsigned 64-bit values
    EXPECT_FALSE(b < a);
}

TEST(ResourceAddress, FromStringChecksTheScheme)
{
    EXPECT_EQ(ResourceAddressFromString("/data/x.prop", eResourceScheme_None, false), Parse("/data/x.prop"));
    EXPECT_EQ(ResourceAddressFromString("///data/x.prop", eResourceScheme_File, false), Parse("/data/x.prop"));
    EXPECT_EQ(ResourceAddressFromString("x.prop", eResourceScheme_KrCache, false), Parse("krcache:x.prop"));
    EXPECT_TRUE(ResourceAddressFromString("x.prop", 11, false).IsEmpty());
    EXPECT_TRUE(ResourceAddressFromString("<User>/a", eResourceScheme_File, false).IsEmpty());
}

TEST(ResourceAddress, InterningKeepsOnePlacePerAddress)
{
    ResourceAddress a = Parse("/intern/one/");
    const ResourceAddress* first = ResourceAddressRegistry::Intern(a);
    // The doubled slash collapses in parsing, so both texts must lead to the very same stored
    // address.
    const ResourceAddress* second = ResourceAddressRegistry::Intern(Parse("/intern//one/"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(ResourceAddressRegistry::Intern(ResourceAddress()), nullptr);
}

TEST(ResourceAddress, SymbolsWithoutTextShowTheirValue)
{
    // The Symbol is made from a bare number, so no spelling is known for it and the text form
    // falls back to the value in decimal.
    ResourceAddress a(Symbol(uint64_t(12345)), eResourceScheme_Memory);
    EXPECT_TRUE(SameText(ResourceAddressAsString(a), "memory:12345"));
}
