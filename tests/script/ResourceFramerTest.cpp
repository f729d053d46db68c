/*
 * Builds throwaway folders of enciphered Lua descriptions and small archives on disk, hands them
 * to the framer, mounts them and checks what appears in the Lua state, the resource tree and the
 * patch sets. A typical test creates a folder, writes files into it, registers it with AddFolder
 * and then calls MountResources, which runs the descriptions; results are read back as Lua
 * globals, configurations and locations. The framer, script manager, location tables and patch
 * sets are process-wide, so the fixture sets them up before a test and takes them down after it.
 * Files must be written before the mount that is to see them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lua.hpp"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourceLoad.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "script/ResourceFramer.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLocation_KRArchive.h"
#include "streams/ResourceLogicalLocation.h"
#include "ScriptTestUtil.h"
#include "streams/ArchiveTestWriter.h"

using namespace scripttest;

namespace {

// Shared with the provider below, which is passed as a plain function pointer and so cannot reach
// a fixture member. It is null except between SetUp and TearDown.
PropertySet* sFramerPrefs = nullptr;
PropertySet* FramerPrefs()
{
    return sFramerPrefs;
}

// Gives each test a fresh resource tree with a root location, an initialized framer, a running
// script state and its own temporary folder. No folder is registered yet, so a test decides what a
// mount scans.
class ResourceFramerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logical locations and the remembered root are process-wide, so anything left by an
        // earlier test is dropped before CreateRootLocation makes a new root.
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        CreateRootLocation();
        sFramerPrefs = new PropertySet();
        ResourcePatchSet::SetPrefsProvider(&FramerPrefs);
        // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal. The "-" in it is relied on by the
        // plain-text path check in a later test.
        char pattern[] = "/tmp/framer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mRoot = pattern;
        ResourceFramer::Initialize();
        // The opener is installed ahead of the script state and sends script file requests to the
        // resource system, which is how RunScriptFile finds mounted files by bare name.
        ScriptManager::SetFileOpener(OpenScriptResource);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
    }
    void TearDown() override
    {
        // Teardown starts with the script state, then the framer, then the patch sets, and ends
        // with the locations, cache and handle table that SetUp made first.
        ScriptManager::Shutdown();
        ScriptManager::SetFileOpener(nullptr);
        ResourceFramer::Shutdown();
        ResourcePatchSet::DestroyAll();
        ResourcePatchSet::SetPrefsProvider(nullptr);
        // Pending property callbacks are run while the preference set still exists; it is deleted
        // on the next line.
        PropertySet::RunDeferredCallbacks();
        delete sFramerPrefs;
        // The provider function returns this pointer, so it is cleared to keep a deleted set from
        // being handed out before the next SetUp.
        sFramerPrefs = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
        // The tests create nested folders and files, so the removal has to be recursive.
        std::string command = "rm -rf '" + mRoot + "'";
        (void)std::system(command.c_str());
    }

    // Makes one folder level under the temporary root and returns its path with a trailing slash,
    // so file names can be appended directly. A parent must be made first: "Kept" before
    // "Kept/inner". The result of mkdir is not checked.
    std::string Folder(const std::string& name)
    {
        const std::string path = mRoot + "/" + name;
        mkdir(path.c_str(), 0700);
        return path + "/";
    }

    // Binary mode keeps enciphered scripts and archives byte for byte. The stream closes when the
    // function returns, so the file is complete before a mount reads it.
    static void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Registers the folder with the framer without running its scripts; that happens in
    // MountResources. A failed assertion here leaves this helper, not the calling test, which
    // carries on with the failure recorded.
    void AddFolder(const std::string& path)
    {
        Ptr<ResourceDirectory> directory = ResourceDirectory::FindOrCreate(String(path.c_str()), false);
        ASSERT_TRUE(directory) << path;
        ResourceFramer::Get()->AddDirectory(directory);
    }

    // Reads a Lua global as text. Numbers are converted, so 42 comes back as "42", while nil and
    // booleans both give "<nil>"; boolean results therefore need lua_toboolean. The text is copied
    // before the pop because Lua owns the original characters.
    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<nil>";
        lua_pop(L, 1);
        return text;
    }

    ObjectCache* mpCache = nullptr;
    std::string mRoot;
    lua_State* L = nullptr;
};

// Each script appends a tag of folder letter and file letter to one global, so the final string
// records the run order. "Ba" means folder B, file a.
TEST_F(ResourceFramerTest, ScriptsRunByNameAcrossFoldersOnlyLuaFiles)
{
    const std::string a = Folder("A");
    const std::string b = Folder("B");
    // File b is written before file a, so a run in order of creation would give "Ab" ahead of "Aa"
    // and fail the check.
    Write(a + "_resdesc_b.lua", EncipherText("order = (order or '') .. 'Ab '"));
    Write(a + "_resdesc_a.lua", EncipherText("order = (order or '') .. 'Aa '"));
    Write(b + "_resdesc_a.lua", EncipherText("order = (order or '') .. 'Ba '"));
    // This file and the upper-case ".LUA" one would add "txt" or "upper" to the string if they
    // ran, and the exact comparison below would fail.
    Write(b + "_resources.txt", EncipherText("order = (order or '') .. 'txt '"));
    Write(b + "_resdesc_x.LUA", EncipherText("order = (order or '') .. 'upper '"));
    AddFolder(a);
    AddFolder(b);
    EXPECT_TRUE(ResourceFramer::Get()->MountResources());
    // Folders are taken in set order (by address); both "_resdesc_a.lua" run before "_resdesc_b.lua".
    const std::string order = Global("order");
    // Both results end in "Ab" because names are sorted across the folders together; going folder
    // by folder from A would give "Aa Ab Ba".
    EXPECT_TRUE(order == "Aa Ba Ab " || order == "Ba Aa Ab ") << order;
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<GameDataMountPoint0>/")));
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<GameDataMountPoint1>/")));

    // A later mount numbers on; a folder without matches gets no mount point.
    const std::string c = Folder("C");
    const std::string empty = Folder("Empty");
    // Assigns instead of appending, so text left from the first mount is dropped and the expected
    // value is exactly "c".
    Write(c + "_resdesc_c.lua", EncipherText("order = 'c'"));
    AddFolder(empty);
    AddFolder(c);
    ResourceFramer::Get()->MountResources();
    EXPECT_EQ(Global("order"), "c");
    // The first mount used numbers 0 and 1 for folders A and B, and C takes 2, leaving the counter
    // at 3. Had the empty folder taken a number, it would be 4.
    EXPECT_EQ(ResourceFramer::Get()->GetMountCounter(), 3);
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<GameDataMountPoint2>/")));
}

TEST_F(ResourceFramerTest, DescriptionAssemblesLocationsAndSets)
{
    // The blank and capitals in the name make the path differ from its lower-cased form, which the
    // checks below depend on.
    const std::string data = Folder("Game Data");
    std::ofstream(data + "hello.txt") << "hi";
    Write(data + "found.lua", EncipherText("foundThroughTheTree = 42"));
    // Registers two configurations under one name. The second differs in its local folder, which
    // lets the test tell which of them was kept.
    Write(data + "_resdesc_game.lua", EncipherText(R"(
        seenDir = _currentDirectory
        seenFile = _currentFile
        local set = CreateResourceLocationConfiguration("Game")
        set.logicalDestination = "<>"
        set.enableMode = "constant"
        RegisterResourceLocationConfiguration(set)
        local other = CreateResourceLocationConfiguration("Game")
        other.localDir = "/nowhere/"
        RegisterResourceLocationConfiguration(other)
    )"));
    AddFolder(data);
    ResourceFramer::Get()->MountResources();

    // The expected path is lowered as a whole, since the generated part of the temporary name may
    // hold capitals too. The cast matters because tolower is undefined for negative char values.
    std::string lowered = data;
    for (char& ch : lowered)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Global("seenDir"), lowered);
    EXPECT_EQ(Global("seenFile"), "_resdesc_game.lua");

    const ResourceFramer::ResourceLocationConfiguration* c = ResourceFramer::Get()->FindConfiguration(String("Game"));
    ASSERT_NE(c, nullptr);
    // Equal description priority: the first registration stays.
    EXPECT_STREQ(c->mLocalDir.c_str(), lowered.c_str());
    // Names derived from the configuration name: "Game" gives the logical name "<Game>" and the
    // game data set "Game" plus " Game Data". The likeness to the folder's name is accidental;
    // "Packs" in a later test gives "Packs Game Data".
    EXPECT_STREQ(c->mLogicalName.c_str(), "<Game>");
    EXPECT_STREQ(c->mGameDataName.c_str(), "Game Game Data");
    // The description never sets an exclusion, so this entry is a default supplied for ordinary
    // configurations.
    EXPECT_EQ(c->mLocalDirExclude.count(String("_dev/")), 1u);

    // The folder (found despite the lower-cased path) is a location mapped into the root.
    EXPECT_TRUE(FindLogicalLocation(Symbol("<Game>")));
    // The concrete location carries a trailing slash, "<Game>/", while the logical one checked
    // above is plain "<Game>". The two lookups are not interchangeable.
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<Game>/")));
    Ptr<ResourcePatchSet> gameData = ResourcePatchSet::Find(Symbol("Game Game Data"));
    ASSERT_TRUE(gameData);
    EXPECT_TRUE(gameData->IsEnabled());
    // One configuration yields two patch sets: one under its own name and one for its game data.
    Ptr<ResourcePatchSet> main = ResourcePatchSet::Find(Symbol("Game"));
    ASSERT_TRUE(main);
    EXPECT_TRUE(LocateResource(Symbol("hello.txt")));
    // The script loader finds files through the resource tree by bare name.
    EXPECT_TRUE(ScriptManager::RunScriptFile(String("found.lua")));
    EXPECT_EQ(Global("foundThroughTheTree"), "42");
    EXPECT_FALSE(ScriptManager::RunScriptFile(String("missing.lua")));
    // The temporary folder's name holds a "-": the folder path is taken as plain text.
    EXPECT_NE(mRoot.find('-'), std::string::npos);
}

TEST_F(ResourceFramerTest, LibraryFunctionsWithoutFolders)
{
    // A mount with nothing to scan still runs the library and the assembly.
    ResourceFramer::Get()->MountResources();
    // No folder was added, so this function can only have come from the library that the mount
    // runs.
    EXPECT_TRUE(ScriptManager::IsGlobalFunction(String("AssembleResources")));
    // The result of the call is not checked, but an error part way would leave the later globals
    // unset, and the checks on them would then fail. Clearing _registerCollections before
    // registering "Base" is what keeps it out of _resourceRegistry.
    luaL_dostring(L, R"(
        local base = CreateResourceLocationConfiguration("Base")
        base.localDir = "/x/"
        local dev = CreateDevConfigFromBaseConfig(base)
        devName, devSet, devPriority, devMode, devInclude = dev.name, dev.setName, dev.priority, dev.enableMode, dev.localDirIncludeOnly[1]
        noExclude = dev.localDirExclude == nil
        _registerCollections = nil
        RegisterResourceLocationConfiguration(base)
        notRegistered = _resourceRegistry["Base"] == nil
        resName = ResourceAddressGetResourceName("<Foo>/bar/baz.krar")
    )");
    EXPECT_EQ(Global("devName"), "Base Dev");
    EXPECT_EQ(Global("devSet"), "Dev");
    EXPECT_EQ(Global("devPriority"), "-9999");
    EXPECT_EQ(Global("devMode"), "localization");
    EXPECT_EQ(Global("devInclude"), "_dev/");
    // Read directly because the Global helper reports a boolean as "<nil>", whether true or false.
    lua_getglobal(L, "noExclude");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "notRegistered");
    EXPECT_TRUE(lua_toboolean(L, -1));
    // Drops the two booleans pushed above, which were read in place and not popped.
    lua_settop(L, 0);
    EXPECT_EQ(Global("resName"), "<Foo>/bar/baz.krar") << "a bare name is kept as written";
}

TEST_F(ResourceFramerTest, MountWithoutStateMakesAndDropsOne)
{
    // Ends the state made by SetUp, so the mount below starts with none and has to make its own.
    ScriptManager::Shutdown();
    const std::string a = Folder("Solo");
    Write(a + "_resdesc_solo.lua", EncipherText("local s = CreateResourceLocationConfiguration('Solo') RegisterResourceLocationConfiguration(s)"));
    AddFolder(a);
    ResourceFramer::Get()->MountResources();
    EXPECT_FALSE(ScriptManager::HasState());
    // The configuration is still found after the temporary state has gone, so the framer's copy
    // does not depend on Lua data staying alive.
    EXPECT_NE(ResourceFramer::Get()->FindConfiguration(String("Solo")), nullptr);
    // Brings back a state for TearDown to shut down and replaces the pointer, which still referred
    // to the one ended at the start.
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
}

// Archives named by a description are mounted as archive locations of the set's game data and
// their files are found through the resource tree like any other.
TEST_F(ResourceFramerTest, DescriptionArchivesBecomeLocationsOfTheGameData)
{
    // Addresses with a location part resolve through the resource loader's hooks; the folder's
    // own location is "<Packs>/", made by the same description.
    ResourceLoad::Install();
    const std::string packs = Folder("Packs");
    // A script inside an archive is enciphered like a loose one. Building the string from
    // iterators keeps its full length even if the cipher yields zero bytes.
    const std::vector<uint8_t> inner = EncipherText("fromArchive = 'yes'");
    // The four archives differ in name ending: "_mem", "_disc", none and "_sync". The table
    // further down pairs each with its expected cache mode.
    Write(packs + "pack_mem.krar",
          ArchiveTestWriter::BuildArchive({{"inside.txt", "hello"},
                                           {"inner.lua", std::string(inner.begin(), inner.end())}}));
    Write(packs + "extra_disc.krar", ArchiveTestWriter::BuildArchive({{"extra.txt", "more"}}));
    Write(packs + "plain.krar", ArchiveTestWriter::BuildArchive({{"plain.txt", "plain"}}));
    Write(packs + "quick_sync.krar", ArchiveTestWriter::BuildArchive({{"quick.txt", "quick"}}));
    Write(packs + "_resdesc_packs.lua", EncipherText(R"(
        local set = CreateResourceLocationConfiguration("Packs")
        set.logicalDestination = "<>"
        set.enableMode = "constant"
        set.localDir = _currentDirectory
        set.gameDataArchives = { "logical:<Packs>/pack_mem.krar", "logical:<Packs>/extra_disc.krar",
                                 "logical:<Packs>/plain.krar", "logical:<Packs>/quick_sync.krar" }
        RegisterResourceLocationConfiguration(set)
    )"));
    AddFolder(packs);
    // A set whose archive cannot be read yet: its game data waits for the archive's location.
    const std::string later = Folder("Later");
    // The file exists but its content is plain text, so the mount meets an unreadable archive and
    // not a missing file.
    Write(later + "broken.krar", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h'});
    Write(later + "_resdesc_later.lua", EncipherText(R"(
        local set = CreateResourceLocationConfiguration("Later")
        set.logicalDestination = "<>"
        set.enableMode = "constant"
        set.localDir = _currentDirectory
        set.gameDataArchives = { "logical:<Later>/broken.krar" }
        RegisterResourceLocationConfiguration(set)
    )"));
    AddFolder(later);
    // The mount reports success although one of the archives cannot be read; that failure shows up
    // in the state of the "Later" set instead.
    ASSERT_TRUE(ResourceFramer::Get()->MountResources());

    const ResourceFramer::ResourceLocationConfiguration* c = ResourceFramer::Get()->FindConfiguration(String("Packs"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mGameDataArchives.size(), 4u);
    // An archive's location is named after the location holding the file and the file's name.
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<Packs>/pack_mem.krar/")));
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<Packs>/extra_disc.krar/")));
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<Later>/broken.krar/"))) << "not an archive";

    // Only a "_mem" archive is cached when it is made; the disk modes the assembly names leave
    // an archive uncached, so nothing is copied to the disk cache at start-up.
    const struct
    {
        const char* mFile;
        int32_t mMode;
    } modes[] = {{"pack_mem.krar", eArchiveCache_Memory},
                 {"extra_disc.krar", eArchiveCache_None},
                 {"plain.krar", eArchiveCache_None},
                 {"quick_sync.krar", eArchiveCache_None}};
    for (const auto& row : modes)
    {
        Ptr<ResourceConcreteLocation> archive = FindArchiveLocation(String(row.mFile));
        // Stops the test before the cast below would use an empty pointer.
        ASSERT_TRUE(archive) << row.mFile;
        EXPECT_EQ(static_cast<ResourceLocation_KRArchive*>(archive.Get())->GetCacheMode(), row.mMode) << row.mFile;
    }

    // Their files are in the game data, which is enabled; a set mapping an archive that is not
    // there yet waits for it.
    Ptr<ResourcePatchSet> gameData = ResourcePatchSet::Find(Symbol("Packs Game Data"));
    ASSERT_TRUE(gameData);
    EXPECT_TRUE(gameData->IsEnabled());
    Ptr<ResourcePatchSet> waiting = ResourcePatchSet::Find(Symbol("Later Game Data"));
    ASSERT_TRUE(waiting);
    // The waiting set is registered, so Find returns it, but it stays disabled because the
    // location for broken.krar was never made.
    EXPECT_FALSE(waiting->IsEnabled());
    EXPECT_TRUE(LocateResource(Symbol("inside.txt")));
    EXPECT_TRUE(LocateResource(Symbol("extra.txt")));
    // Runs a script stored in pack_mem.krar by bare name, taking the same route through the file
    // opener as a loose file.
    EXPECT_TRUE(ScriptManager::RunScriptFile(String("inner.lua")));
    EXPECT_EQ(Global("fromArchive"), "yes");
}

} // namespace

// Only a description's own folder becomes a location: a folder left out (no base, or not on the
// include-only list) does not bring its sub-folders in.
TEST_F(ResourceFramerTest, DescriptionFoldersMountWithoutTheirSubFolders)
{
    const std::string kept = Folder("Kept");
    std::ofstream(kept + "kept_top.txt") << "top";
    // The parent folder was made two lines up, as Folder needs. The temporary stream closes at the
    // end of the statement, so the file is on disk before the mount.
    std::ofstream(Folder("Kept/inner") + "kept_nested.txt") << "nested";
    Write(kept + "_resdesc_kept.lua",
          EncipherText("local set = CreateResourceLocationConfiguration('Kept') set.logicalDestination = '<>'"
                       " set.enableMode = 'constant' RegisterResourceLocationConfiguration(set)"));
    const std::string dev = Folder("Dev");
    std::ofstream(Folder("Dev/_dev") + "dev_only.txt") << "dev";
    // A configuration derived for dev includes just "_dev/", so the description's own folder is
    // left out. Its enable mode would be "localization"; setting both modes to "constant" keeps a
    // disabled set from being the reason dev_only.txt is not found.
    Write(dev + "_resdesc_dev.lua", EncipherText("local base = CreateResourceLocationConfiguration('Base')"
                                                 " local set = CreateDevConfigFromBaseConfig(base)"
                                                 " set.logicalDestination = '<>' set.enableMode = 'constant'"
                                                 " set.gameDataEnableMode = 'constant'"
                                                 " RegisterResourceLocationConfiguration(set)"));
    AddFolder(kept);
    AddFolder(dev);
    ResourceFramer::Get()->MountResources();
    struct Case
    {
        const char* mFile;
        bool mFound;
    };
    // The first row proves that the mount worked; without it the two rows expecting nothing would
    // also pass if no folder had been mounted at all.
    const Case kCases[] = {
        {"kept_top.txt", true},
        {"kept_nested.txt", false},
        {"dev_only.txt", false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(bool(LocateResource(Symbol(c.mFile))), c.mFound) << c.mFile;
}
