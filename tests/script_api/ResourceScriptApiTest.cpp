// The resource lifetime functions and the resource set and location functions over a folder
// attached to the location root.
#include <cstdlib>
#include <malloc.h>
#include <filesystem>

#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceLoad.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "script/ResourceFramer.h"
#include "script/ScriptEngineSteps.h"
#include "streams/DataStream.h"
#include "streams/ArchiveTestWriter.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLocation_KRArchive.h"

namespace {

// Runs the resource script functions against a fresh temporary folder mounted as "<Res>/" and
// checks the outcome from three sides: the script's results, the entries of the object cache and
// the files on disk. SetUp writes a property set, a.prop, and a plain text, notes.txt, through the
// location, and scripts reach both by bare name because the location hangs under the root.
// Addresses that begin with krcache: or file: aim at the cache or at a given path instead. Patch
// sets, framer descriptions and locations are shared state, so TearDown removes them before it
// deletes the folder.
class ResourceScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        ResourceLoad::Install();
        // The result is not used; the call makes sure the property set type is described before a
        // script names a .prop resource.
        GetMetaClassDescription<PropertySet>();
        char pattern[] = "/tmp/resource-api-XXXXXX";
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, so the steps there
        // can meet a fixture that is only partly set up.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Res>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("resource test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        PropertySet empty;
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("a.prop"), empty));
        Ptr<DataStream> text = mLocation->CreateStream(String("notes.txt"), eResourceStream_Write);
        ASSERT_TRUE(text);
        char hello[] = "hello";
        DataStreamOp op;
        op.mpBuffer = hello;
        // Five bytes: the terminating zero of the array is not written to the file.
        op.mSize = 5;
        op.mOffset = 0;
        ASSERT_TRUE(text->Write(op));
        // Lets go of the stream so that the write is finished before a test reads or copies the
        // file.
        text = nullptr;
        ResourceFramer::Initialize();
    }
    void TearDown() override
    {
        ResourceFramer::Shutdown();
        ResourcePatchSet::DestroyAll();
        // The fixture's own reference has to go too, or the location would outlive the call that
        // destroys them all.
        mLocation = nullptr;
        ScriptScope::TearDown();
        // The scripts may have made the test folder the default location: let go of it before
        // the locations are destroyed.
        ForgetRootLocation();
        DestroyAllLogicalLocations();
        std::filesystem::remove_all(mFolder);
    }

    // Asks the file system directly, past the locations and the cache, so it shows what was really
    // written or removed.
    bool OnDisk(const char* name) const { return std::filesystem::exists(mFolder + "/" + name); }

    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

} // namespace

TEST_F(ResourceScriptApiTest, PreloadAnswersWhetherTheNameGivesAResource)
{
    // Read beforehand because only the increase is checked. The three calls below add 4 together,
    // which fits a default step of 1: 1 + 0 + 3.
    const int32_t batch = ResourceClock::GetPreloadBatch();
    // No never.prop exists, yet the answer is true: an extension with a known type is enough. A
    // name without an extension, nil and a number give no resource and answer false.
    RunCases({{"return PreLoad('never.prop'), PreloadAsync('never.prop', 3)", {"true", "true"}},
              {"return PreLoad('untyped'), PreLoad(nil), PreLoad(5)", {"false", "false", "false"}},
              {"ResourceAdvancePreloadBatch()", {}},
              {"ResourceAdvancePreloadBatch(0)", {}},
              {"ResourceAdvancePreloadBatch(3)", {}}},
             Run);
    EXPECT_EQ(ResourceClock::GetPreloadBatch(), batch + 4);
    // A typed name gets its cache entry without a load.
    EXPECT_TRUE(mpCache->HasHandleObjectInfo(ResourceAddress(Symbol("never.prop"), eResourceScheme_Locator)));
}

TEST_F(ResourceScriptApiTest, LoadExistsAndUnload)
{
    // The rows build on each other. The first load leaves a.prop in the cache, where Unload passes
    // over it while it is marked non-purgable and drops it once the mark is gone; the last row
    // therefore has to load it again. notes.txt exists although it has no resource type, while
    // krcache:a.prop does not, because that scheme asks for a cache object and not for the file.
    RunCases({{"return type(Load('a.prop')), ResourceIsLoaded('a.prop')", {"table", "true"}},
              {"return Load('absent.prop'), ResourceIsLoaded('absent.prop'), ResourceIsLoaded('untyped')",
               {"nil", "false", "false"}},
              {"return ResourceExists('a.prop'), ResourceExists('notes.txt'), ResourceExists('absent.prop')",
               {"true", "true", "false"}},
              {"return ResourceExists(Load('a.prop')), ResourceExists({}), ResourceExists(true)", {"true", "false", "false"}},
              {"return ResourceExists('krcache:a.prop')", {"false"}},
              {"ResourceSetNonPurgable('a.prop', true) Unload('a.prop') return ResourceIsLoaded('a.prop')", {"true"}},
              {"ResourceSetNonPurgable('a.prop', false) Unload('a.prop') return ResourceIsLoaded('a.prop')", {"false"}},
              {"return type(LoadWithEncryptionKey('a.prop')), type(LoadWithEncryptionKey('a.prop', 'key'))",
               {"table", "table"}}},
             Run);
}

// A failure note goes to the default channel with the resource's text and the script's place.
TEST_F(ResourceScriptApiTest, FailureNotesGoToTheDefaultChannel)
{
    // Each row pairs a script call with the text its note must contain: the function's name and
    // the resource as the script wrote it.
    const std::vector<std::pair<std::string, std::string>> kRows = {
        {"Load('absent.prop')", "Load: absent.prop"},
        {"LoadWithEncryptionKey('absent.prop', 'key')", "LoadWithEncryptionKey: absent.prop"},
        {"Revert('untyped')", "Revert: untyped"},
        {"ResourceSetNonPurgable('untyped', true)", "ResourceSetNonPurgable: untyped"},
        {"Unload('untyped')", "Unload: untyped"},
        {"Save('untyped')", "Save: untyped"},
        {"ResourceDelete('absent.prop')", "ResourceDelete: absent.prop"},
    };
    for (const auto& [call, text] : kRows)
    {
        // A new capture per row, so the count of one covers this call alone.
        consoletest::ConsoleLines console;
        Run(call);
        EXPECT_EQ(console.Matching("", text).size(), 1u) << call;
        for (const consoletest::Line& line : console.Lines())
        {
            // Unrelated console lines are passed over, but a copy of the note on some other
            // channel would fail here.
            if (line.mText.find(text) != std::string::npos)
            {
                EXPECT_EQ(line.mChannel, "") << call << ": " << line.mText;
            }
        }
    }
}

TEST_F(ResourceScriptApiTest, CreateMakesPinnedCacheObjectsOnce)
{
    // Order matters: the second Create is refused because the first one made the entry, which is
    // then reached under krcache:. The last row is refused for an extension without a type, for a
    // scheme other than the cache, and for an empty name.
    RunCases({{"return Create('x.prop')", {"true"}},
              {"return Create('x.prop')", {"false"}},
              {"return ResourceExists('krcache:x.prop'), type(Load('krcache:x.prop'))", {"true", "table"}},
              {"return Create('y.nothing'), Create('locator:z.prop'), Create('')", {"false", "false", "false"}}},
             Run);
    // Create was given a bare name, but the object is filed under the cache scheme, so the lookup
    // has to use that scheme.
    HandleBase handle = mpCache->FindHandle(ResourceAddress(Symbol("x.prop"), eResourceScheme_KrCache));
    ASSERT_NE(handle.GetHandleObjectInfo(), nullptr);
    // There is no file to load this object from again, so a purge would lose it; the flag keeps it
    // in place.
    EXPECT_TRUE(handle.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_FALSE(OnDisk("x.prop")) << "a cache object lives only in the cache";
}

TEST_F(ResourceScriptApiTest, CopyRevertAndDelete)
{
    const std::string folder = "file:" + mFolder + "/";
    // Copying a resource onto itself succeeds. notes.txt can be copied without having a resource
    // type but cannot be deleted, and a missing source fails without leaving a file. Revert
    // refuses both locator:x and krcache:x as its second argument, yet works with none.
    RunCases({{"return ResourceCopy('a.prop', 'a.prop')", {"true"}},
              {"return ResourceCopy('notes.txt', 'notes.txt')", {"true"}},
              {"return ResourceCopy('notes.txt', '" + folder + "copy.txt')", {"true"}},
              {"return ResourceCopy('absent.txt', '" + folder + "other.txt')", {"false"}},
              {"return Revert('a.prop', 'locator:x')", {"false"}},
              {"return Revert('a.prop', 'krcache:x')", {"false"}},
              {"return Revert('untyped')", {"false"}},
              {"return Revert('a.prop')", {"true"}},
              {"return ResourceDelete('absent.prop')", {"false"}},
              {"return ResourceDelete('notes.txt')", {"false"}}},
             Run);
    EXPECT_TRUE(OnDisk("copy.txt"));
    EXPECT_FALSE(OnDisk("other.txt"));
    // Kept for last, since the copy and revert rows above need a.prop.
    EXPECT_EQ(Run("return ResourceDelete('a.prop')"), Results{"true"});
    EXPECT_FALSE(OnDisk("a.prop"));
}

// A copy onto a destination that already has an entry gives that entry the copied object; the
// entry stays pinned and loaded, in the cache or at a location alike.
TEST_F(ResourceScriptApiTest, CopyingOntoAnExistingEntryReplacesItsObject)
{
    const std::string folder = "file:" + mFolder + "/";
    // Every destination is copied to twice: the first copy makes the entry and the second finds it
    // there, which is the case under test.
    RunCases({{"return ResourceCopy('a.prop', 'krcache:c.prop'), ResourceCopy('a.prop', 'krcache:c.prop')", {"true", "true"}},
              {"return ResourceIsLoaded('krcache:c.prop')", {"true"}},
              {"return ResourceCopy('a.prop', '" + folder + "b.prop'), ResourceCopy('a.prop', '" + folder + "b.prop')",
               {"true", "true"}},
              {"return ResourceIsLoaded('" + folder + "b.prop')", {"true"}}},
             Run);
    EXPECT_TRUE(OnDisk("b.prop"));
    for (const char* text : {"c.prop", "b.prop"})
    {
        const int32_t scheme = std::string(text) == "c.prop" ? eResourceScheme_KrCache : eResourceScheme_Locator;
        HandleBase handle = mpCache->FindHandle(ResourceAddress(Symbol(text), scheme));
        // b.prop was copied to a file: address, so its entry is looked up by that address and this
        // handle replaces the one found just above.
        if (scheme == eResourceScheme_Locator)
            handle = mpCache->FindHandle(ParseResourceAddress((folder + text).c_str()));
        ASSERT_NE(handle.GetHandleObjectInfo(), nullptr) << text;
        EXPECT_TRUE(handle.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable)) << text;
        // The flag alone would not show that the entry still holds an object after the
        // replacement.
        EXPECT_NE(handle.GetHandleObjectInfo()->GetObjectPointer(), nullptr) << text;
    }
}

// Copies onto entries an earlier copy pinned, in the cache and in a folder: each new copy takes
// the entry's place and the one it held goes, so repeated copies hold one object's memory.
TEST_F(ResourceScriptApiTest, CopiesOntoAPinnedEntryDestroyTheObjectTheyReplace)
{
    // Two copies before measuring, so that the cost of making and first replacing the cache entry
    // is already in the starting figure. The entry for b.prop is first made inside the loop and
    // comes out of the slack.
    ASSERT_EQ(Run("return ResourceCopy('a.prop', 'krcache:c.prop'), ResourceCopy('a.prop', 'krcache:c.prop')"),
              (Results{"true", "true"}));
    // The test program allocates through the C library (the engine heap is the executable's).
    const auto used = [] { return static_cast<size_t>(mallinfo2().uordblks); };
    // uordblks counts the bytes now in use, so blocks that were freed do not add to it even if the
    // allocator keeps them.
    const size_t before = used();
    const std::string folder = "file:" + mFolder + "/";
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Run("return ResourceCopy('a.prop', 'krcache:c.prop'), ResourceCopy('a.prop', '" + folder + "b.prop')"), (Results{"true", "true"})) << i;
    // A hundred kept copies of a property set would hold kilobytes; a little slack is left for
    // the console's and the address registry's own growth.
    EXPECT_LT(used(), before + 2048) << "held " << (used() - before) << " bytes more";
}

// A deleted resource's handle table stays a script-object table that stands for nothing: a file
// written under the name again is not reached through it.
TEST_F(ResourceScriptApiTest, ADeletedResourcesTableStandsForNothing)
{
    // The object cache tells the script area as the engine wires them.
    const ScriptFileOpener opener = ScriptManager::GetFileOpener();
    // The file opener is read before this call and put back after it, so scripts go on opening
    // files the way the test scope arranged.
    InstallScriptEngineSteps();
    ScriptManager::SetFileOpener(opener);
    // held is a script global, so it lasts into the later rows. Lua evaluates the list from left
    // to right: tostring still sees the live resource and the delete comes after it. The second
    // row shows that the table keeps its '__ScriptObject' entry, although it no longer leads to a
    // resource.
    RunCases({{"held = Load('a.prop') return tostring(held) == '\"unknown script object\"', ResourceDelete(held)",
               {"false", "true"}},
              {"return tostring(held), type(rawget(held, '__ScriptObject'))", {"\"unknown script object\"", "userdata"}}},
             Run);
    PropertySet empty;
    // The same name is on disk again. Loading by name finds the new file, while loading through
    // the old table gives nil, so the table does not fall back on its former name.
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("a.prop"), empty));
    RunCases({{"return type(Load('a.prop')), type(Load(held))", {"table", "nil"}}}, Run);
}

TEST_F(ResourceScriptApiTest, EmptyFunctionsGiveTheirFixedAnswers)
{
    // The three counts are summed: a count cannot be negative, so 0 proves that each of the three
    // returns nothing. ResourceGetLoadingCall differs, as it returns one empty text. For SavePrefs
    // only the type of the second result is checked, not its value.
    RunCases({{"return SaveAsJSON('a.prop')", {"false"}},
              {"return ResourceOpenUser(1, 'two')", {"1", "two"}},
              {"return select('#', ResourceSetLoadingCall('f')) + select('#', ResourceSaveManifest('m')) + "
               "select('#', ResourceLoadManifest('m'))",
               {"0"}},
              {"return ResourceGetLoadingCall()", {""}},
              {"local a, b = SavePrefs(1) return a, type(b)", {"1", "boolean"}},
              {"return ResourceInitializeLegacySubproject('a', 2)", {"a", "2"}},
              {"return ResourceInitializeSubprojects(3), select('#', ResourceInitializeWritebackCache())", {"3", "0"}}},
             Run);
}

TEST_F(ResourceScriptApiTest, SetsKeepWhatTheyWereMadeWith)
{
    // The second call names a set that exists, so its priority 9 and its flags are dropped: the
    // set keeps priority 0 and the dynamic flag alone.
    Run("ResourceSetCreate('s') ResourceSetCreate('s', 9, false, true, true)");
    Ptr<ResourcePatchSet> set = ResourcePatchSet::Find(Symbol("s"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetPriority(), 0);
    EXPECT_EQ(set->GetFlags(), uint32_t(ResourcePatchSet::eFlag_Dynamic));
    // ResourceSetGetAll lists sets by the decimal text of their Symbol, not by name, so the
    // expected entry is built the same way.
    const std::string decimal = Symbol("s").AsDecimalString().c_str();
    // A missing set is answered differently by each function: no value from ResourceSetIsSticky,
    // false from ResourceSetEnabled, nil from ResourceSetDisable. The rows after
    // ResourceSetMapLocation rely on its mapping to find a.prop, and they find it while the set is
    // still disabled.
    RunCases({{"return ResourceSetExists('s'), ResourceSetEnabled('s')", {"true", "false"}},
              {"return ResourceSetIsDynamic('s'), ResourceSetIsBootable('s'), ResourceSetIsSticky('s')",
               {"true", "false", "false"}},
              {"return select('#', ResourceSetIsSticky('missing')), ResourceSetEnabled('missing')", {"0", "false"}},
              {"return ResourceSetDisable('missing')", {"nil"}},
              {"return ResourceSetDisable('s')", {"false"}},
              {"return #ResourceSetGetAll('a*')", {"0"}},
              {"local t = ResourceSetGetAll() return #t, t[1]", {"1", decimal}},
              {"return #ResourceSetGetAll('*', true), #ResourceSetGetAll('*', false, true)", {"1", "0"}},
              {"return ResourceSetResourceExists('missing', 'a.prop'), ResourceSetResourceGetURL('missing', 'a.prop')",
               {"false", "nil"}},
              {"ResourceSetMapLocation('s', '<>', '<Res>/') return ResourceSetResourceExists('s', 'a.prop')", {"true"}},
              {"return ResourceSetResourceExists('s', 'absent.prop'), ResourceSetResourceGetLocationID('s', 'absent.prop')",
               {"false", "nil"}},
              {"return ResourceSetResourceGetLocationID('s', 'a.prop')",
               {Symbol("<Res>/").AsDecimalString().c_str()}},
              {"return ResourceSetResourceGetURL('s', 'a.prop') == ResourceResolveURLToConcrete('a.prop')", {"true"}}},
             Run);
    // Enabling takes the priority given; an enabled set keeps its own.
    Run("ResourceSetEnable('s', 4) ResourceSetEnable('s', 8) ResourceSetChangePriority('missing', 1)");
    EXPECT_TRUE(set->IsEnabled());
    // The call with 4 enables the set and stores 4; the call with 8 finds it enabled and leaves
    // that alone. The priority change for a missing set passes without effect on this one.
    EXPECT_EQ(set->GetPriority(), 4);
    // The results are evaluated from left to right, so the first and last show the state before
    // and after the disable between them.
    EXPECT_EQ(Run("return ResourceSetEnabled('s'), ResourceSetDisable('s', true), ResourceSetEnabled('s')"),
              (Results{"true", "true", "false"}));
    // Unlike a second enable, this call does replace the stored priority, and negative values are
    // kept.
    Run("ResourceSetChangePriority('s', -2)");
    EXPECT_EQ(set->GetPriority(), -2);
}

TEST_F(ResourceScriptApiTest, DescriptionsAndLocations)
{
    // The priority arrives as text and is stored as the number 5. The archive is named twice but
    // kept once.
    Run("RegisterResourceDescriptionWithEngine({name = 'd', priority = '5', gameDataArchives = {'x.krar', 'x.krar'}})");
    const ResourceFramer::ResourceLocationConfiguration* c = ResourceFramer::Get()->FindConfiguration(String("d"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mPriority, 5);
    EXPECT_EQ(c->mGameDataArchives.size(), 1u);
    // Keys the table leaves out stay empty; texts of numbers count; other keys are ignored.
    EXPECT_EQ(c->mEnableMode, String());
    // Values of the wrong type are converted where possible and otherwise left at the default: the
    // number 7 becomes the name "7", and 1 counts as true for a flag.
    Run("RegisterResourceDescriptionWithEngine({name = 7, Name = 'ignored', localDirRecurse = 1, "
        "localDirExclude = {'_dev/', 3, true}, descriptionPriority = 'high', logicalName = {}})");
    const ResourceFramer::ResourceLocationConfiguration* n = ResourceFramer::Get()->FindConfiguration(String("7"));
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->mLocalDirRecurse);
    // The number 3 turns into text, while the boolean has no text form here and ends up as an
    // empty entry instead of being skipped.
    EXPECT_EQ(n->mLocalDirExclude, (std::set<String>{String(""), String("3"), String("_dev/")}));
    // 'high' is not a number, so the priority is 0.
    EXPECT_EQ(n->mDescriptionPriority, 0);
    EXPECT_EQ(n->mLogicalName, String());
    // Anything but a table registers the empty description.
    const size_t before = ResourceFramer::Get()->GetConfigurations().size();
    Run("RegisterResourceDescriptionWithEngine(5)");
    // Has to hold before back() is read, which would otherwise show an earlier description.
    ASSERT_EQ(ResourceFramer::Get()->GetConfigurations().size(), before + 1);
    EXPECT_EQ(ResourceFramer::Get()->GetConfigurations().back().mName, String());
    const std::string id = Symbol("<Res>/").AsDecimalString().c_str();
    // Directory locations that exist answer true even with an empty path, since nothing has to be
    // made; a new one needs both a name and a path. The Symbol object prints as its decimal id in
    // quotes, which is why id is worked out beforehand.
    RunCases({{"return ResourceExistsLogicalLocation('<Res>/'), ResourceExistsLogicalLocation('<None>/')",
               {"true", "false"}},
              {"ResourceCreateLogicalLocation('<Made>') return ResourceExistsLogicalLocation('<Made>')", {"true"}},
              // An existing name is there to map, whatever directory is given; nothing to make from
              // an empty name or path.
              {"return ResourceCreateConcreteDirectoryLocation('<Res>/', '/elsewhere')", {"true"}},
              {"return ResourceCreateConcreteDirectoryLocation('<Res>/', '')", {"true"}},
              {"return ResourceCreateConcreteDirectoryLocation('', '/elsewhere')", {"false"}},
              {"return ResourceCreateConcreteDirectoryLocation('<Empty>/', '')", {"false"}},
              // The concrete location of an address comes back as a Symbol object.
              {"local s = ResourceResolveAddressToConcreteLocationID('a.prop') return type(s), tostring(s)",
               {"userdata", "symbol: \"" + id + "\""}},
              {"return ResourceResolveAddressToConcreteLocationID('absent.prop')", {"nil"}},
              {"local t = ResourceAchiveFind('*.none') return type(t), #t", {"table", "0"}},
              {"return ResourceArchiveIsActive('none.krar')", {"false"}},
              {"return select('#', ResourceArchiveSetCacheMode('none.krar', 'mem')) + "
               "select('#', ResourceArchiveWaitForCaching('none'))",
               {"0"}},
              {"return ResourceLocationInjectIntoResourceSystem('')", {"false"}}},
             Run);
    Run("ResourceSetDefaultLocation('<Res>/')");
    // Compared by pointer: the default must be the very location the fixture made.
    EXPECT_EQ(GetDefaultLocation().Get(), mLocation.Get());
}

// An archive beside the resources: its location is named from the Symbol id the concrete
// location of its address gives, is found by file name, and takes cache modes by name.
TEST_F(ResourceScriptApiTest, ArchivesTakeTheirIdsAndCacheModes)
{
    // A small real archive with one member, so that mounting it can succeed.
    const std::vector<uint8_t> bytes = ArchiveTestWriter::BuildArchive({{"inside.txt", "hello"}});
    {
        // Written through the location, which then knows the file.
        Ptr<DataStream> file = mLocation->CreateStream(String("pack_sync.krar"), eResourceStream_Write);
        ASSERT_TRUE(file);
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(bytes.data());
        // The size comes from the built bytes, so the file holds the complete archive.
        op.mSize = uint32_t(bytes.size());
        op.mOffset = 0;
        ASSERT_TRUE(file->Write(op));
    }
    // It answers nothing, whether it made the location or not.
    Run("local id = ResourceResolveAddressToConcreteLocationID('pack_sync.krar') "
        "made = select('#', ResourceCreateConcreteArchiveLocation(id .. 'pack_sync.krar' .. '/', 'pack_sync.krar', id, 'hdd'))");
    // made was set without local, so it is a script global and this second Run can still read it.
    EXPECT_EQ(Run("return made"), Results{"0"});
    Ptr<ResourceConcreteLocation> archive = ResourceConcreteLocation::Find(Symbol("<Res>/pack_sync.krar/"));
    ASSERT_TRUE(archive);
    // The script joined the Symbol id with the file name and a slash. The text must come out as
    // the location's name followed by these, not as the id's decimal number.
    EXPECT_EQ(ResourceAddressRegistry::GetNameText(archive->GetName()), String("<Res>/pack_sync.krar/"));
    // The cast is unchecked; it relies on this location having been made by the archive function.
    // The mode is read anew on each call, so the lambda can be used after every change.
    auto mode = [&] { return static_cast<ResourceLocation_KRArchive*>(archive.Get())->GetCacheMode(); };
    EXPECT_EQ(mode(), eArchiveCache_None) << "\"hdd\" records no mode";
    // Finding the archive by pattern and its being active are separate questions: it is listed,
    // yet ResourceArchiveIsActive answers false for either spelling.
    RunCases({{"local t = ResourceAchiveFind('*.krar') return #t, t[1]", {"1", "pack_sync.krar"}},
              {"return #ResourceAchiveFind('*.none')", {"0"}},
              {"return ResourceArchiveIsActive('pack_sync.krar'), ResourceArchiveIsActive('PACK_SYNC.krar')",
               {"false", "false"}}},
             Run);
    // An unknown mode name leaves the mode as it was.
    Run("ResourceArchiveSetCacheMode('pack_sync.krar', 'bogus')");
    EXPECT_EQ(mode(), eArchiveCache_None);
    // Mode names compare as Symbols: case does not matter.
    Run("ResourceArchiveSetCacheMode('pack_sync.krar', 'MEM')");
    EXPECT_EQ(mode(), eArchiveCache_Memory);
    // A second location of the same id is not made over the first.
    RunCases({{"return select('#', ResourceCreateConcreteArchiveLocation('<Res>/pack_sync.krar/', 'pack_sync.krar', '<Res>/'))",
               {"0"}},
              {"return select('#', ResourceCreateConcreteArchiveLocation('<Res>/gone.krar/', 'gone.krar', '<Res>/'))",
               {"0"}},
              {"return select('#', ResourceCreateConcreteArchiveLocation('<No>/x.krar/', 'x.krar', '<No>/'))", {"0"}}},
             Run);
    // A failed mount must not leave a location behind under the requested name.
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<Res>/gone.krar/")));
    // The same pointer as before, so the repeated call neither replaced the location nor lost the
    // memory mode set on it.
    EXPECT_EQ(ResourceConcreteLocation::Find(Symbol("<Res>/pack_sync.krar/")).Get(), archive.Get());
}
