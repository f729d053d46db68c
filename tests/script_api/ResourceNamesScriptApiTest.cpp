// The resource name and listing functions over a folder attached to the location root.
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "chore/Chore.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceLoad.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

class ResourceNamesScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        ResourceLoad::Install();
        GetMetaClassDescription<PropertySet>();
        char pattern[] = "/tmp/resource-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Names>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("names test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        for (const char* name : {"b.prop", "a.prop", "c.lua"})
        {
            Ptr<DataStream> stream = mLocation->CreateStream(String(name), eResourceStream_Write);
            ASSERT_TRUE(stream) << name;
        }
    }
    void TearDown() override
    {
        mLocation = nullptr;
        // A script may have made a location the default: let go of it before the locations go.
        ForgetRootLocation();
        DestroyAllLogicalLocations();
        ScriptScope::TearDown();
        std::filesystem::remove_all(mFolder);
    }

    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

} // namespace

TEST_F(ResourceNamesScriptApiTest, ListingsByMaskOnceEachInSetOrder)
{
    RunCases({{"local t = ResourceGetNames('*.prop') return #t, t[1], t[2]", {"2", "a.prop", "b.prop"}},
              {"return #ResourceGetNames('*.none')", {"0"}},
              {"return #ResourceGetSymbols('*.prop')", {"2"}},
              {"return #ResourceGetSymbols('*.none')", {"0"}},
              {"local t = ResourceLocationGetNames('<Names>/', '*.lua') return #t, t[1]", {"1", "c.lua"}},
              {"return #ResourceLocationGetSymbols('<Names>/', '*')", {"3"}},
              {"return type(ResourceLocationGetNames('<Nowhere>/', '*')), #ResourceLocationGetNames('<Nowhere>/', '*')",
               {"table", "0"}},
              {"return #ResourceLocationGetSymbols(nil, '*')", {"0"}}},
             Run);
}

TEST_F(ResourceNamesScriptApiTest, AddressesTurnIntoConcreteFormsOrNil)
{
    const std::string concrete = Run("return ResourceResolveURLToConcrete('a.prop')")[0];
    EXPECT_NE(concrete, "nil");
    // Names compare without case; the text form keeps the first spelling the process saw.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    EXPECT_EQ(lower(concrete), lower("file://" + mFolder + "/a.prop"));
    // An address that is already concrete gives itself back.
    EXPECT_EQ(Run("return ResourceResolveURLToConcrete('" + concrete + "')"), Results{concrete});
    RunCases({{"return ResourceResolveURLToConcrete('absent.prop')", {"nil"}},
              {"return ResourceAddressGetResourceName('a.prop')", {"a.prop"}},
              {"return ResourceAddressGetResourceName('locator:a.prop')", {"a.prop"}},
              {"return ResourceAddressGetResourceName('')", {"nil"}},
              // A bare name is the name, separators and all; an address with a location part
              // names what follows it.
              {"return ResourceAddressGetResourceName('<Foo>/bar/baz.prop')", {"<Foo>/bar/baz.prop"}},
              {"return ResourceAddressGetResourceName('dir/a.prop')", {"dir/a.prop"}},
              {"return ResourceAddressGetResourceName('logical:<Foo>/bar/baz.prop')", {"baz.prop"}},
              {"return ResourceAddressGetResourceName('/data/x.prop')", {"x.prop"}},
              {"return ResourceGetURLAsLocal('a.prop')", {"nil"}}},
             Run);
}

// A logical address resolves through the concrete location registered under its directory's
// name; a directory no location holds resolves to nothing, and so does everything inside it.
TEST_F(ResourceNamesScriptApiTest, LogicalAddressesResolveThroughTheLocationOfThatName)
{
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string file = Run("return ResourceResolveURLToConcrete('logical:<Names>/a.prop')")[0];
    EXPECT_EQ(lower(file), lower("file://" + mFolder + "/a.prop"));
    const std::string folder = Run("return ResourceResolveURLToConcrete('logical:<Names>/')")[0];
    EXPECT_EQ(lower(folder), lower("file://" + mFolder + "/"));
    const std::string inArchive = Run("return ResourceResolveURLToConcrete('krarch:logical:<Names>/a.prop!x.prop')")[0];
    EXPECT_EQ(lower(inArchive), lower("krarch:file://" + mFolder + "/a.prop!x.prop"));
    RunCases({{"return ResourceResolveURLToConcrete('logical:<Nowhere>/a.prop')", {"nil"}},
              {"return ResourceResolveURLToConcrete('logical:<Nowhere>/')", {"nil"}},
              {"return ResourceResolveURLToConcrete('krarch:logical:<Nowhere>/p.pack!x.prop')", {"nil"}},
              {"return ResourceResolveURLToConcrete('krarch:absent.pack!x.prop')", {"nil"}}},
             Run);
    // The same through the text-and-scheme form, which resolves only when asked.
    const ResourceAddress unresolved = ResourceAddressFromString("<Names>/a.prop", eResourceScheme_Logical, false);
    EXPECT_EQ(unresolved.GetScheme(), eResourceScheme_Logical);
    const ResourceAddress resolved = ResourceAddressFromString("<Names>/a.prop", eResourceScheme_Logical, true);
    EXPECT_EQ(resolved.GetScheme(), eResourceScheme_File);
    EXPECT_EQ(lower(ResourceAddressAsString(resolved).ToStd()), lower("file://" + mFolder + "/a.prop"));
    EXPECT_EQ(ResourceAddressFromString("a.prop", eResourceScheme_None, true), resolved);
    EXPECT_TRUE(ResourceAddressFromString("<Nowhere>/a.prop", eResourceScheme_Logical, true).IsEmpty());
    // An address with nothing to resolve is kept as it is.
    EXPECT_EQ(ResourceAddressFromString("x.prop", eResourceScheme_KrCache, true), ParseResourceAddress("krcache:x.prop"));
}

// A failed look-up is a note on the default channel (no category), naming the function.
TEST_F(ResourceNamesScriptApiTest, FailureNotesGoToTheDefaultChannel)
{
    const struct
    {
        const char* mpCall;
        const char* mpText;
    } cases[] = {
        {"return ResourceGetURL('a.prop')", "ResourceGetURL"},
        {"return ResourceGetName('a.prop')", "ResourceGetName"},
        {"return ResourceResolveURLToConcrete('absent.prop')", "ResourceResolveURLToConcrete"},
        {"return ResourceResolveAddressToConcreteLocationID('absent.prop')", "ResourceResolveAddressToConcreteLocationID"},
        {"return ResourceAddressGetResourceName('')", "ResourceAddressGetResourceName"},
        {"return ResourceGetURLAsLocal('a.prop')", "ResourceGetURLAsLocal"},
        {"return ResourceSetEnabled('no such set')", "ResourceSetEnabled"},
        {"ResourceSetCreate('')", "ResourceSetCreate"},
        {"ResourceCreateConcreteArchiveLocation('<Arc>/', 'a.archive', '<Nowhere>/')", "Archive not mounted"},
        {"ResourceCreateConcreteArchiveLocation('<Arc>/', 'absent.archive', '<Names>/')", "Archive not mounted"},
    };
    for (const auto& c : cases)
    {
        consoletest::ConsoleLines console;
        Run(c.mpCall);
        EXPECT_EQ(console.Matching("", c.mpText).size(), 1u) << c.mpCall;
        for (const consoletest::Line& line : console.Lines())
        {
            if (line.mText.find(c.mpText) != std::string::npos)
            {
                EXPECT_EQ(line.mChannel, "") << c.mpCall << ": " << line.mText;
            }
        }
    }
}

TEST_F(ResourceNamesScriptApiTest, AResourceNamesItsConcreteFormOnlyWhenPresent)
{
    // Not present (nothing loaded it): nil for both.
    EXPECT_EQ(Run("return ResourceGetURL('a.prop'), ResourceGetName('a.prop')"), (Results{"nil", "nil"}));
    EXPECT_EQ(Run("return ResourceGetURL('noext'), ResourceGetName(nil)"), (Results{"nil", "nil"}));
}

TEST_F(ResourceNamesScriptApiTest, ALoadedResourceGivesItsConcreteAddressAndFileName)
{
    PropertySet empty;
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("Real.prop"), empty));
    lua_State* L = ScriptManager::GetState();
    lua_pushstring(L, "real.prop");
    HandleBase handle = ScriptManager::ToHandle(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(handle.GetHandleObjectInfo(), nullptr);
    ASSERT_TRUE(handle.GetHandleObjectInfo()->Load());
    // The location's own spelling of the name, and the same text as resolving the bare name.
    EXPECT_EQ(Run("return ResourceGetName('real.prop')"), Results{"Real.prop"});
    EXPECT_EQ(Run("return ResourceGetURL('real.prop') == ResourceResolveURLToConcrete('real.prop')"), Results{"true"});
}

// A script's resource name gets the type's extension only when it has none: a dot in a folder
// name is no extension, and the text is read as the script holds it (an embedded zero included).
TEST_F(ResourceNamesScriptApiTest, TypedHandlesAddTheExtensionOnlyToANameWithoutOne)
{
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    ASSERT_STREQ(pType->mpExt, "prop");
    lua_State* L = ScriptManager::GetState();
    const struct
    {
        std::string mText;
        const char* mpSameAs;
    } cases[] = {{"a", "a.prop"},
                 {"a.prop", "a.prop"},
                 {"a.lua", "a.lua"},
                 {"old.v1/a", "old.v1/a.prop"},
                 {"old.v1\\a", "old.v1\\a.prop"},
                 {"sub/a.prop", "sub/a.prop"},
                 {std::string("a\0.x", 4), nullptr}};
    for (const auto& c : cases)
    {
        lua_pushlstring(L, c.mText.data(), c.mText.size());
        const HandleBase handle = ScriptManager::ToHandleOfType(L, -1, pType);
        lua_pop(L, 1);
        if (!c.mpSameAs)
        {
            // Not cut at the zero: not the handle of "a.prop".
            HandleBase plain;
            ScriptManager::GetHandle(plain, ParseResourceAddress("a.prop"), pType);
            EXPECT_NE(handle.GetHandleObjectInfo(), plain.GetHandleObjectInfo());
            continue;
        }
        HandleBase expected;
        ScriptManager::GetHandle(expected, ParseResourceAddress(c.mpSameAs), pType);
        ASSERT_NE(expected.GetHandleObjectInfo(), nullptr) << c.mpSameAs;
        EXPECT_EQ(handle.GetHandleObjectInfo(), expected.GetHandleObjectInfo()) << c.mText;
    }
}

// Names already read are remembered by their script string: reading one again must still give
// the record the table holds under that name now, for the type it is read as, and a string
// with other text where a collected one was is another name.
TEST_F(ResourceNamesScriptApiTest, ANameReadAgainFollowsTheTableAndItsType)
{
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    lua_State* L = ScriptManager::GetState();
    auto read = [&](MetaClassDescription* type) {
        return ScriptManager::ToHandleOfType(L, -1, type).GetHandleObjectInfo();
    };
    lua_pushstring(L, "again.prop");
    HandleObjectInfo* pFirst = read(pType);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->GetObjectName(), Symbol("again.prop"));
    EXPECT_EQ(read(pType), pFirst);
    // No record of another type has the name.
    EXPECT_EQ(read(GetMetaClassDescription<Chore>()), nullptr);
    // The record moves to another name: the name now makes a record of its own.
    const HandleBase keep(pFirst);
    ASSERT_TRUE(HandleObjectInfoTable::Get()->RenameRecord(pFirst, Symbol("moved away.prop")));
    HandleObjectInfo* pSecond = read(pType);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pSecond, pFirst);
    EXPECT_EQ(pSecond->GetObjectName(), Symbol("again.prop"));
    EXPECT_EQ(read(pType), pSecond);
    lua_pop(L, 1);

    // Long strings are not shared: each is read by its text. One is collected and another of
    // the same length, likely in the same place, names its own record.
    const std::string first(48, 'x');
    const std::string second(48, 'y');
    for (const std::string* pText : {&first, &second})
    {
        lua_pushlstring(L, pText->data(), pText->size());
        HandleObjectInfo* pInfo = read(pType);
        lua_pop(L, 1);
        ASSERT_NE(pInfo, nullptr);
        EXPECT_EQ(pInfo->GetObjectName(), Symbol((*pText + ".prop").c_str()));
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}
