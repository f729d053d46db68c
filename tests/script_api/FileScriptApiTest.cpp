// The file script functions over a folder attached to the location root: existence by file
// name, deletion and copies by whole name, the wildcard search and the file-name text.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ScriptApiTestUtil.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceLoad.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

namespace fs = std::filesystem;

// Each test runs against a new temporary folder attached to the root location. The tests check the
// script functions from the other side, through Write, Read and std::filesystem, so a script
// answer is compared with what is really on disk.
class FileScriptApiTest : public ScriptScope
{
protected:
    // The order matters: the base class brings up the Lua state that the last lines use, and the
    // root location has to exist before the folder can be added to it as a child.
    void SetUp() override
    {
        ScriptScope::SetUp();
        ResourceLoad::Install(); // handles find their locations as at start-up
        GetMetaClassDescription<PropertySet>(); // ".prop" names a type
        char pattern[] = "/tmp/file-script-XXXXXX";
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = pattern;
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<FileTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("file test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        // Found through the Lua state as text.
        lua_State* L = ScriptManager::GetState();
        lua_pushstring(L, mFolder.c_str());
        // Scripts build file system paths from this global, which has no closing slash, as in path
        // .. '/disk.prop'.
        lua_setglobal(L, "path");
        // A folder's address is its path with the closing slash.
        lua_pushstring(L, (mFolder + "/").c_str());
        lua_setglobal(L, "dir");
    }
    // Goes back through SetUp: the search ends while Lua still runs, the locations go next, and
    // the folder is removed last, when nothing is attached to it.
    void TearDown() override
    {
        // Lua reads '\1' as the character with code 1, a pattern that no test searches for.
        // FileFindNext with a pattern other than the running one ends that search, so none is
        // carried into the next test.
        Run("FileFindNext('\\1')"); // ends any search left running
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        ScriptScope::TearDown();
        fs::remove_all(mFolder);
    }

    // Makes the file through the attached location and not with a plain file stream. Empty content
    // skips the write, because opening the stream is then the whole job. A failed assertion leaves
    // only this helper; the calling test goes on.
    void Write(const std::string& name, const std::string& content)
    {
        Ptr<DataStream> stream = mLocation->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(stream) << name;
        DataStreamOp op;
        // The operation's buffer pointer is not const, hence the cast. The buffer is the caller's
        // text itself, not a copy, so content has to live until Write returns.
        op.mpBuffer = const_cast<char*>(content.data());
        op.mSize = uint32_t(content.size());
        op.mOffset = 0;
        ASSERT_TRUE(content.empty() || stream->Write(op)) << name;
    }

    // Reads straight from disk, past the resource system. A file that does not exist gives an
    // empty string, so a copy that was never made fails a comparison with non-empty text.
    std::string Read(const std::string& name) const
    {
        std::ifstream in(mFolder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

} // namespace

// The files are written as b, A, c so that creation order cannot pass for sorted order. By bytes
// 'A' (65) comes before 'b' (98), which puts A.prop first, and d.lua is filtered out by the
// pattern.
TEST_F(FileScriptApiTest, SearchGivesMatchingNamesInByteOrderThenNilTwice)
{
    Write("b.prop", "1");
    Write("A.prop", "2");
    Write("c.prop", "3");
    Write("d.lua", "4");
    EXPECT_EQ(Run("return FileFindFirst('*.prop', dir)"), Results{"A.prop"});
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"b.prop"});
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"c.prop"});
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"nil"});
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"nil"});
}

TEST_F(FileScriptApiTest, SearchEndsOnAnotherPatternOrAnUnknownLocation)
{
    Write("a.prop", "1");
    Write("b.prop", "2");
    // The pattern of a running search compares with case; the location matches without.
    EXPECT_EQ(Run("return FileFindFirst('*.PROP', dir)"), Results{"a.prop"});
    // Differs from the running pattern only in case. That is enough to end the search, although
    // b.prop was still to come.
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"nil"});
    EXPECT_EQ(Run("return FileFindNext('*.PROP')"), Results{"nil"}); // the search was ended
    EXPECT_EQ(Run("return FileFindFirst('*.prop', dir .. 'missing/')"), Results{"nil"});
    EXPECT_EQ(Run("return FileFindNext('*.prop')"), Results{"nil"});
    // A new search replaces a running one.
    EXPECT_EQ(Run("return FileFindFirst('a*', dir)"), Results{"a.prop"});
    // Lua evaluates the two calls from left to right. Only b.prop matches b*, so the following
    // call gives nil at once, with nothing left over from the a* search.
    EXPECT_EQ(Run("return FileFindFirst('b*', dir), FileFindNext('b*')"), (Results{"b.prop", "nil"}));
}

TEST_F(FileScriptApiTest, ExistsLooksAtTheFileNameDeleteAtTheWholeName)
{
    Write("keep.prop", "k");
    // Whatever stands before the last '/' or the '!' is dropped before the lookup, so a folder
    // that does not exist still gives true. A call without a name gives false.
    RunCases({{"return FileExists('keep.prop')", {"true"}},
              {"return FileExists('some/dir/keep.prop')", {"true"}},
              {"return FileExists('x!keep.prop')", {"true"}},
              {"return FileExists('gone.prop')", {"false"}},
              {"return FileExists()", {"false"}}},
             Run);
    // The same text that FileExists accepted above deletes nothing here, because the folder part
    // stays in the name.
    Run("FileDelete('some/dir/keep.prop')");
    EXPECT_TRUE(fs::exists(mFolder + "/keep.prop"));
    Run("FileDelete('keep.prop')");
    EXPECT_FALSE(fs::exists(mFolder + "/keep.prop"));
    EXPECT_EQ(Run("return FileExists('keep.prop')"), Results{"false"});
}

TEST_F(FileScriptApiTest, CopyStaysInsideTheSourceLocation)
{
    Write("from.prop", "payload");
    Run("FileCopy('from.prop', 'to.prop')");
    EXPECT_EQ(Read("to.prop"), "payload");
    EXPECT_EQ(Run("return FileExists('to.prop')"), Results{"true"});
    // A destination that is a path would leave the folder: nothing is written.
    fs::create_directories(mFolder + "/sub");
    // One name for each way out of the folder: parent, subfolder, absolute path, drive prefix, the
    // parent itself, and no name.
    for (const char* bad : {"../escaped.prop", "sub/inner.prop", "/tmp/abs.prop", "c:x.prop", "..", ""})
    {
        // The names hold no quote or backslash, so they can be put between Lua quotes without
        // escaping.
        Run(std::string("FileCopy('from.prop', '") + bad + "')");
        EXPECT_EQ(Run("return FileExists('escaped.prop'), FileExists('inner.prop')"), (Results{"false", "false"}))
            << bad;
    }
    // Asks the disk directly, since the script function sees only attached locations and a file
    // outside the folder would not show there.
    EXPECT_FALSE(fs::exists(fs::path(mFolder).parent_path() / "escaped.prop"));
    EXPECT_FALSE(fs::exists(mFolder + "/sub/inner.prop"));
    // A missing source copies nothing.
    Run("FileCopy('absent.prop', 'other.prop')");
    EXPECT_FALSE(fs::exists(mFolder + "/other.prop"));
}

TEST_F(FileScriptApiTest, AccessFlagsReachTheFileOfTheHandle)
{
    Write("flags.prop", "f");
    const fs::path file = mFolder + "/flags.prop";
    Run("FileMakeReadOnly('flags.prop')");
    // Masks out the owner's write bit alone, so the other permission bits, which depend on the
    // system's settings, do not affect the result.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    Run("FileMakeWriteable('flags.prop')");
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
    // No type, no handle: nothing happens.
    Run("FileMakeReadOnly('flags')");
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
}

// Unlike FileExists, this function takes a full path of the file system and accepts a wildcard in
// the file name: d*.prop finds disk.prop. An empty path is simply false.
TEST_F(FileScriptApiTest, ExistsGlobalAsksTheFileSystem)
{
    Write("disk.prop", "d");
    RunCases({{"return FileExistsGlobal(path .. '/disk.prop')", {"true"}},
              {"return FileExistsGlobal(path .. '/d*.prop')", {"true"}},
              {"return FileExistsGlobal(path .. '/none.prop')", {"false"}},
              {"return FileExistsGlobal('')", {"false"}}},
             Run);
}

TEST_F(FileScriptApiTest, FileNameTextAndFixedResults)
{
    const fs::path before = fs::current_path();
    // Four backslashes here are two in the Lua source and one in the string. The separators have a
    // rank: '!' wins over '/', so arch!x/y.lua gives x/y.lua, and a backslash wins over '/', so
    // a\b/c gives b/c and not c. A new extension may come with or without its dot. Empty braces
    // expect no return value at all, which differs from nil.
    RunCases({{"return FileGetFileName('a/b\\\\c.prop')", {"c.prop"}},
              {"return FileGetFileName('arch!x/y.lua')", {"x/y.lua"}},
              {"return FileGetFileName('a\\\\b/c')", {"b/c"}},
              {"return FileGetExtension('name')", {""}},
              {"return FileGetExtension('a.b.prop')", {"prop"}},
              {"return FileStripExtension('a.b.prop')", {"a.b"}},
              {"return FileStripExtention('plain')", {"plain"}},
              {"return FileSetExtension('plain', 'lua')", {"plain.lua"}},
              {"return FileSetExtention('x.prop', '.lua')", {"x.lua"}},
              {"return FileIsLastErrorCorruptSaveFile(1)", {"false"}},
              {"return FileClearLastErrorCorruptSaveFile(1)", {}},
              {"return FileSetCWD('/')", {}},
              {"return FileGetHomeDirectory(1)", {""}}},
             Run);
    // FileSetCWD('/') ran above, and the working directory of the process has to be the same as
    // before.
    EXPECT_EQ(fs::current_path(), before);
}
