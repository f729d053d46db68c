/*
 * Exercises resource directories against real files in a fresh temporary folder, checking each
 * result both through the resource API and by looking at the disk directly. The fixture makes the
 * folder before a test body runs and removes it afterwards; tests reach its directory through
 * FindOrCreate or through a named location built on the same path. A directory answers from a
 * listing it holds, so files written behind its back must be there before it is made, or be
 * followed by a refresh. Directories sit in a list shared through static calls, and the
 * asynchronous test also needs a running job scheduler.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/DataStreamDeferred.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceDirectory.h"
#include "resources/ResourceDirectory_Win.h"
#include "resources/ResourceLocationTestUtil.h"

#include "support/ObjectImage.h"

namespace
{
std::string MakeTempFolder()
{
    return testsupport::MakeTempFolder("resdir");
}

// The temporary stream closes at the end of the statement, so the bytes are in the file when this
// returns. An existing file is truncated first, which lets tests swap contents behind the
// directory's listing.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// An absent file reads as an empty string, the same as an empty one; ResourceDirectoryExists tells
// the two apart.
std::string ResourceDirectoryReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True for folders as well as files, and the spelling is matched as the file system matches it,
// without the directory's case folding.
bool ResourceDirectoryExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Asks for as many bytes as the stream reports and trims the result to what the read completed, so
// a short read shows up as a shorter string. A stream that reports size 0 is not read at all.
std::string ReadStream(const Ptr<DataStream>& stream)
{
    std::string out(stream->GetSize(), '\0');
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(out.size());
    op.mOffset = 0;
    if (!out.empty())
    {
        EXPECT_TRUE(stream->Read(op));
    }
    out.resize(op.mCompleted);
    return out;
}

// A write counts as done only if the call succeeds and all bytes were taken. The cast is there
// because the op has one mutable buffer pointer for both directions.
bool WriteStream(const Ptr<DataStream>& stream, const std::string& text, uint64_t offset = 0)
{
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(text.data());
    op.mSize = uint32_t(text.size());
    op.mOffset = offset;
    return stream->Write(op) && op.mCompleted == text.size();
}

class DirectoryTest : public LocationTreeTest
{
protected:
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        mFolder = MakeTempFolder();
        // A fatal failure here makes gtest skip the test body, so no test builds paths on an empty
        // folder name.
        ASSERT_FALSE(mFolder.empty());
    }
    void TearDown() override
    {
        // Quoted so that the shell takes the path as one word. The exit status is checked, so a
        // folder that could not be removed fails the test.
        std::string command = "rm -rf '" + mFolder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        LocationTreeTest::TearDown();
    }
    // With false the folder has to be on disk already. Repeated calls give the same directory for
    // the path, as FindOrCreateSharesOneDirectoryPerPath checks.
    Ptr<ResourceDirectory> Directory() { return ResourceDirectory::FindOrCreate(String(mFolder), false); }

    // Ends with a slash, so a file name can be appended directly.
    std::string mFolder;
};
} // namespace

TEST_F(DirectoryTest, LookupsIgnoreCaseAndNamesKeepTheirs)
{
    WriteFile(mFolder + "A.PROP", "upper");
    WriteFile(mFolder + "Scene_Intro.scene", "scene");
    mkdir((mFolder + "Levels").c_str(), 0777);
    Ptr<ResourceDirectory> dir = Directory();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->HasResource(Symbol("a.prop"), nullptr));
    EXPECT_EQ(dir->GetResourceFileName(Symbol("a.prop")), "A.PROP");
    EXPECT_EQ(dir->GetResourceFileName(Symbol("scene_intro.scene")), "Scene_Intro.scene");
    EXPECT_FALSE(dir->HasResource(Symbol("levels"), nullptr)); // folders are not resources
    Ptr<DataStream> stream;
    dir->OpenStream(stream, Symbol("a.prop"), eResourceStream_Read, 0);
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadStream(stream), "upper");
    // The stream is named by its full address: the directory's address joined with the symbol that
    // was looked up.
    EXPECT_EQ(stream->mResourceName, ResourceAddressMakeChild(dir->GetAddress(), Symbol("a.prop")));

    ResourceNameSet names;
    // The mask picks A.PROP and leaves out Scene_Intro.scene.
    String mask("*.PROP");
    EXPECT_TRUE(dir->GetResourceNames(names, &mask));
    EXPECT_EQ(names, ResourceNameSet{String("A.PROP")});

    ResourceNameSet subs;
    EXPECT_TRUE(dir->GetSubDirectoryNames(subs, nullptr));
    // Subfolders are listed as whole paths with a closing slash, while files are listed by bare
    // name.
    EXPECT_EQ(subs, ResourceNameSet{String(mFolder + "Levels/")});
}

TEST_F(DirectoryTest, DirectoryLocationFindsNamesInAnyCase)
{
    WriteFile(mFolder + "A.PROP", "upper");
    CreateRootLocation();
    Ptr<ResourceConcreteLocation> location =
        ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Data>/"), String(mFolder), 0);
    ASSERT_TRUE(location);
    // LocateResource searches from the root, so the location has to be attached before the lookup
    // below can find it.
    GetRootLocation()->AddChild(Symbol("Data"), 1, Ptr<ResourceLogicalLocation>(location));
    EXPECT_EQ(LocateResource(Symbol("a.prop")), location);
    EXPECT_EQ(location->GetResourceName(Symbol("a.prop")), "A.PROP");
    ResourceLocationInfo info;
    ASSERT_TRUE(location->GetResourceInfo(Symbol("a.prop"), info));
    // The five bytes of "upper".
    EXPECT_EQ(info.mSize, 5u);
    EXPECT_GT(info.mModified, 0);

    ResourceSymbolSet symbols;
    // A mask that matches nothing is still a successful call; it just leaves the set empty.
    String none("*.none");
    EXPECT_TRUE(location->GetResourceSymbols(symbols, &none));
    EXPECT_TRUE(symbols.empty());

    // Another location for the same path shares the directory; a name in use returns that location.
    Ptr<ResourceConcreteLocation> other =
        ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Other>/"), String(mFolder), 0);
    EXPECT_EQ(static_cast<ResourceConcreteLocation_Directory*>(other.Get())->GetDirectory(),
              static_cast<ResourceConcreteLocation_Directory*>(location.Get())->GetDirectory());
    EXPECT_EQ(ResourceConcreteLocation_Directory::Create(Symbol("<Data>/"), String("/elsewhere/"), 0), location);
}

TEST_F(DirectoryTest, AccessFollowsTheWriteBits)
{
    WriteFile(mFolder + "f.prop", "x");
    Ptr<ResourceConcreteLocation> location =
        ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Acc>/"), String(mFolder), 0);
    ASSERT_TRUE(location);
    Symbol name("f.prop");
    // Access is a set of bits: 3 for a file that can be read and written, 1 once writing is taken
    // away, 0 for a name the folder does not have.
    EXPECT_EQ(location->GetResourceAccess(name), 3);
    EXPECT_TRUE(location->SetResourceAccess(name, 0));
    EXPECT_EQ(location->GetResourceAccess(name), 1);
    struct stat st;
    ASSERT_EQ(stat((mFolder + "f.prop").c_str(), &st), 0);
    // Owner, group and others all lose their write bit, not just the owner.
    EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
    EXPECT_TRUE(location->MakeResourceWritable(name));
    EXPECT_EQ(location->GetResourceAccess(name), 3);
    EXPECT_FALSE(location->MakeResourceWritable(Symbol("missing.prop")));
    EXPECT_EQ(location->GetResourceAccess(Symbol("missing.prop")), 0);

    // A read-only file is deleted all the same.
    EXPECT_TRUE(location->SetResourceAccess(name, 0));
    EXPECT_TRUE(location->DeleteResource(name));
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "f.prop"));
    EXPECT_FALSE(location->HasResource(name));
}

TEST_F(DirectoryTest, CreateRenameAndDeleteStayInsideTheFolder)
{
    Ptr<ResourceDirectory> dir = Directory();
    ASSERT_TRUE(dir);
    // Each entry breaks the one-plain-name rule in its own way: a step to the parent, the folder
    // itself, either kind of slash, an absolute path, a drive prefix, an empty name, a colon, a
    // control character. Create, rename and copy are all run through the same list.
    const char* outside[] = {"../escape.prop", "..", ".", "sub/x.prop", "sub\\x.prop", "/tmp/abs.prop",
                             "C:x.prop",       "",   "a:stream", "new\nline"};
    for (const char* name : outside)
    {
        Ptr<DataStream> stream;
        dir->CreateStream(stream, String(name), eResourceStream_Write);
        EXPECT_FALSE(stream) << name;
    }
    // The first entry would have landed here, beside the temporary folder, where TearDown would
    // not remove it.
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "../escape.prop"));

    Ptr<DataStream> stream;
    dir->CreateStream(stream, String("New.Prop"), eResourceStream_Read);
    EXPECT_FALSE(stream); // no write bit
    EXPECT_FALSE(dir->HasResource(Symbol("new.prop"), nullptr));

    dir->CreateStream(stream, String("New.Prop"), eResourceStream_Write);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(WriteStream(stream, "made"));
    // Lets go of the writer before the file is read back and renamed.
    stream = nullptr;
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "New.Prop"), "made");
    EXPECT_EQ(dir->GetResourceFileName(Symbol("new.prop")), "New.Prop");

    // Each refused rename must leave the source under its old name, or the valid rename after the
    // loop would find nothing to move.
    for (const char* name : outside)
        EXPECT_FALSE(dir->RenameResource(Symbol("new.prop"), String(name))) << name;
    EXPECT_TRUE(dir->RenameResource(Symbol("new.prop"), String("Renamed.prop")));
    EXPECT_TRUE(ResourceDirectoryExists(mFolder + "Renamed.prop"));
    EXPECT_FALSE(dir->HasResource(Symbol("new.prop"), nullptr));
    EXPECT_EQ(dir->GetResourceFileName(Symbol("renamed.prop")), "Renamed.prop");

    // The last argument is true here, so a bad name is refused even when replacing a target is
    // allowed.
    for (const char* name : outside)
        EXPECT_FALSE(dir->CopyResource(Symbol("renamed.prop"), String(name), true)) << name;
    EXPECT_TRUE(dir->CopyResource(Symbol("renamed.prop"), String("copy.prop"), false));
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "copy.prop"), "made");
    WriteFile(mFolder + "copy.prop", "keep");
    // With false an existing target stops the copy, and the "keep" put there just before survives.
    EXPECT_FALSE(dir->CopyResource(Symbol("renamed.prop"), String("copy.prop"), false));
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "copy.prop"), "keep");
    // Source and target are one file in two spellings. That counts as success, although the last
    // argument is false and the name is taken.
    EXPECT_TRUE(dir->CopyResource(Symbol("renamed.prop"), String("RENAMED.PROP"), false));

    EXPECT_TRUE(dir->DeleteResource(Symbol("renamed.prop")));
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "Renamed.prop"));
    EXPECT_FALSE(dir->DeleteResource(Symbol("renamed.prop")));
}

// One file per name whatever its case: creating or renaming onto a name another spelling of which
// is on disk replaces that file, as the folder's table holds one file per name.
TEST_F(DirectoryTest, AnotherSpellingOfANameIsReplacedNotKeptBeside)
{
    WriteFile(mFolder + "slot.save", "old");
    WriteFile(mFolder + "a.prop", "a");
    WriteFile(mFolder + "B.PROP", "b");
    Ptr<ResourceDirectory> dir = Directory();
    ASSERT_TRUE(dir);
    Ptr<DataStream> stream;
    dir->CreateStream(stream, String("Slot.save"), eResourceStream_Write);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(WriteStream(stream, "new"));
    stream = nullptr;
    // Relies on a case-sensitive file system, where slot.save and Slot.save can be two files;
    // otherwise the old spelling would still be found.
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "slot.save")) << "the other spelling is gone";
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "Slot.save"), "new");

    // The target is asked for as b.prop while the disk has B.PROP. The old file goes, and the
    // contents "a" end up under the spelling asked for.
    EXPECT_TRUE(dir->RenameResource(Symbol("a.prop"), String("b.prop")));
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "B.PROP")) << "replaced, as the rename replaces its target";
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "b.prop"), "a");
    // A rename that only changes the case keeps the file.
    EXPECT_TRUE(dir->RenameResource(Symbol("b.prop"), String("B.prop")));
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "B.prop"), "a");

    // What the next listing finds: one file per name, the one last written.
    dir->Refresh();
    ResourceNameSet names;
    EXPECT_TRUE(dir->GetResourceNames(names, nullptr));
    // Three files went in and two remain: a.prop took the place of B.PROP and now carries the name
    // B.prop. Reading the folder again would reveal any leftover spelling.
    EXPECT_EQ(names, (ResourceNameSet{String("B.prop"), String("Slot.save")}));
    dir->OpenStream(stream, Symbol("slot.save"), eResourceStream_Read, 0);
    ASSERT_TRUE(stream);
    EXPECT_EQ(ReadStream(stream), "new");
}

TEST_F(DirectoryTest, OverLongPathsAreRefusedNotCut)
{
    EXPECT_EQ(CreateWin32Directory(String(std::string(257, 'd')), false), nullptr);
    std::string deep = mFolder + std::string(200, 'p') + "/";
    // The length of the temporary path depends on the machine, so this makes sure the deep folder
    // is itself within the limit and the checks below are about the file name alone.
    ASSERT_LT(deep.size(), ResourceDirectory_Win::kMaxDirectoryPath);
    Ptr<ResourceDirectory> dir = ResourceDirectory::FindOrCreate(String(deep), true);
    ASSERT_TRUE(dir);
    // Makes folder plus name one character longer than kMaxFilePath; the second name below makes
    // it exactly kMaxFilePath, which is still accepted. The limit is therefore inclusive and
    // covers the whole path.
    std::string longName(ResourceDirectory_Win::kMaxFilePath - deep.size() + 1, 'n');
    Ptr<DataStream> stream;
    dir->CreateStream(stream, String(longName), eResourceStream_Write);
    EXPECT_FALSE(stream);
    std::string fits(ResourceDirectory_Win::kMaxFilePath - deep.size(), 'n');
    dir->CreateStream(stream, String(fits), eResourceStream_Write);
    EXPECT_TRUE(stream);
}

TEST_F(DirectoryTest, FindOrCreateSharesOneDirectoryPerPath)
{
    Ptr<ResourceDirectory> a = Directory();
    Ptr<ResourceDirectory> b = ResourceDirectory::FindOrCreate(String(mFolder), false);
    // The same path without its closing slash must lead to the same directory.
    Ptr<ResourceDirectory> c = ResourceDirectory::FindOrCreate(String(mFolder.substr(0, mFolder.size() - 1)), false);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), c.Get());
    EXPECT_EQ(ResourceDirectory::FindByAddress(a->GetAddress()), a.Get());

    // Folders made along the way with create set.
    std::string nested = mFolder + "x/y/z/";
    EXPECT_TRUE(ResourceDirectory::FindOrCreate(String(nested), true));
    EXPECT_TRUE(ResourceDirectoryExists(nested));
}

TEST_F(DirectoryTest, RefreshShowsFilesMadeByOthers)
{
    Ptr<ResourceDirectory> dir = Directory();
    WriteFile(mFolder + "late.prop", "late");
    // The file is on disk, but the listing was taken before it was written.
    EXPECT_FALSE(dir->HasResource(Symbol("late.prop"), nullptr));
    ResourceDirectory::RefreshAll();
    EXPECT_TRUE(dir->HasResource(Symbol("late.prop"), nullptr));
}

TEST_F(DirectoryTest, DeferredStreamsOpenForEveryOperation)
{
    Ptr<ResourceDirectory> dir = Directory();
    Ptr<DataStream> deferred;
    dir->CreateResourceStream(deferred, String("Later.prop"), eResourceStream_Read | eResourceStream_Write, true);
    ASSERT_TRUE(deferred);
    // Making a deferred stream leaves the disk alone; the first write creates the file.
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "Later.prop"));
    EXPECT_EQ(deferred->GetSize(), 0u);
    EXPECT_TRUE(WriteStream(deferred, "hello"));
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "Later.prop"), "hello");
    EXPECT_EQ(deferred->GetSize(), 5u);
    // Appends at offset 5, right after "hello". The file is opened again for this write and must
    // keep its contents, giving seven bytes.
    EXPECT_TRUE(WriteStream(deferred, "!!", 5));
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "Later.prop"), "hello!!");
    EXPECT_EQ(ReadStream(deferred), "hello!!");

    Ptr<DataStream> existing;
    dir->OpenResourceStream(existing, Symbol("later.prop"), eResourceStream_Read, true);
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->GetSize(), 7u);
    // Now fifteen bytes on disk, while the stream goes on reporting the seven it was made with.
    WriteFile(mFolder + "Later.prop", "changed on disk");
    EXPECT_EQ(existing->GetSize(), 7u); // the size known at creation
    Ptr<DataStream> missing;
    // Deferring puts off the opening, not the checks: an unknown resource or a name outside the
    // folder gives no stream at once, rather than failing at the first transfer.
    dir->OpenResourceStream(missing, Symbol("none.prop"), eResourceStream_Read, true);
    EXPECT_FALSE(missing);
    dir->CreateResourceStream(missing, String("../out.prop"), eResourceStream_Write, true);
    EXPECT_FALSE(missing);
}

// A copy out of a deferred stream raises the size it knows, as a write does: a file grown on disk
// since the stream was made shows its copied bytes in the reported size.
TEST_F(DirectoryTest, DeferredStreamCopiesRaiseTheKnownSize)
{
    // One copy and what it should give. In each row sizeAfter is the larger of 7, the size known
    // beforehand, and srcOffset + copied. For example, 12 + 4 = 16 raises the size, while 0 + 4 =
    // 4 leaves it at 7.
    struct Row
    {
        uint64_t srcOffset;
        uint64_t size;
        uint64_t copied;
        uint64_t sizeAfter;
    };
    const Row rows[] = {
        {0, 16, 16, 16}, // the whole grown file
        {0, 4, 4, 7},    // inside the known size: it stays
        {10, 6, 6, 16},  // a tail past the known size
        {0, 0, 7, 7},    // size 0: the known size is copied
        {12, 10, 4, 16}, // asked past the end: what was there
    };
    Ptr<ResourceDirectory> dir = Directory();
    int index = 0;
    for (const Row& row : rows)
    {
        WriteFile(mFolder + "Grow.prop", "hello!!");
        // Grow.prop was written after the directory was made, so without this the open below would
        // not find it in the first round. Later rounds start again from seven bytes.
        dir->Refresh();
        Ptr<DataStream> source;
        dir->OpenResourceStream(source, Symbol("grow.prop"), eResourceStream_Read, true);
        ASSERT_TRUE(source);
        ASSERT_EQ(source->GetSize(), 7u);
        // Grows the file to sixteen bytes after the source has taken its size, which is the state
        // the rows are about.
        WriteFile(mFolder + "Grow.prop", "hello!! and more");

        // A new target for each row, so bytes from an earlier copy cannot affect the comparison.
        const std::string target = "Copy" + std::to_string(index++) + ".prop";
        Ptr<DataStream> dest;
        dir->CreateResourceStream(dest, String(target.c_str()), eResourceStream_Write, true);
        ASSERT_TRUE(dest);
        // The copied bytes land at the start of the target, whatever the source offset. In the
        // last row ten bytes are asked for at offset 12 of sixteen, so four are copied.
        EXPECT_EQ(source->Copy(dest, 0, row.srcOffset, row.size), row.copied) << row.srcOffset << "+" << row.size;
        EXPECT_EQ(source->GetSize(), row.sizeAfter) << row.srcOffset << "+" << row.size;
        EXPECT_EQ(ResourceDirectoryReadFile(mFolder + target),
                  std::string("hello!! and more").substr(row.srcOffset, row.copied));
    }
}

// A deferred stream's asynchronous transfers open the file and hand the request to its stream,
// as its synchronous ones do; one that cannot open answers the empty handle.
TEST_F(DirectoryTest, DeferredStreamsOpenForAsynchronousTransfersToo)
{
    ThreadContext::InitializeMainThread();
    // A scheduler that is already running is used and left running; one started here is shut down
    // at the end.
    const bool ownScheduler = !JobScheduler::Exists();
    if (ownScheduler)
    {
        Host::SetLogicalProcessorCountOverride(2);
        JobScheduler::Initialize();
    }
    Ptr<ResourceDirectory> dir = Directory();
    Ptr<DataStream> deferred;
    dir->CreateResourceStream(deferred, String("Async.prop"), eResourceStream_Read | eResourceStream_Write, true);
    ASSERT_TRUE(deferred);
    char text[] = "written later";
    DataStreamOp write;
    write.mpBuffer = text;
    // Leaves out the terminating zero, so thirteen bytes are written. The array has to stay alive
    // until Wait returns, since the job works from it.
    write.mSize = uint32_t(sizeof(text) - 1);
    JobHandle wrote = deferred->AsyncWrite(write);
    ASSERT_FALSE(wrote.IsEmpty());
    EXPECT_EQ(JobScheduler::Get()->Wait(wrote), eJobResult_Success);
    EXPECT_EQ(ResourceDirectoryReadFile(mFolder + "Async.prop"), "written later");

    char buffer[8] = {};
    DataStreamOp read;
    read.mpBuffer = buffer;
    read.mSize = 7;
    // Byte 6 is the "n" of "written"; seven bytes from there reach the end of the thirteen-byte
    // file and give "n later".
    read.mOffset = 6;
    JobHandle job = deferred->AsyncRead(read);
    ASSERT_FALSE(job.IsEmpty());
    EXPECT_EQ(JobScheduler::Get()->Wait(job), eJobResult_Success);
    // The completed count is taken from the job's output rather than from the op passed in, and
    // while the handle is still held.
    const DataStreamOp* done = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(job));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->mCompleted, 7u);
    EXPECT_EQ(std::string(buffer, 7), "n later");

    // Gone from the disk: nothing to open, no job.
    Ptr<DataStream> existing;
    dir->OpenResourceStream(existing, Symbol("async.prop"), eResourceStream_Read, true);
    ASSERT_TRUE(existing);
    // Removed only after the deferred stream was made, since opening an absent resource would give
    // no stream to test.
    ASSERT_EQ(std::remove((mFolder + "Async.prop").c_str()), 0);
    dir->Refresh();
    EXPECT_TRUE(existing->AsyncRead(read).IsEmpty());
    // Both handles are dropped before the scheduler they came from may be shut down.
    job.Clear();
    wrote.Clear();
    if (ownScheduler)
        JobScheduler::Shutdown();
}

TEST_F(DirectoryTest, SubDirectoriesRecurseAndSkipHiddenOnes)
{
    mkdir((mFolder + "Levels").c_str(), 0777);
    // mkdir makes one level at a time, so Levels has to come first.
    mkdir((mFolder + "Levels/Deep").c_str(), 0777);
    mkdir((mFolder + ".hidden").c_str(), 0777);
    Ptr<ResourceDirectory> dir = Directory();
    ResourceNameSet all;
    EXPECT_TRUE(dir->GetAllSubDirectories(all, nullptr));
    // Nested folders appear as whole paths next to their parent, and the folder whose name begins
    // with a dot is left out.
    EXPECT_EQ(all, (ResourceNameSet{String(mFolder + "Levels/"), String(mFolder + "Levels/Deep/")}));
}

TEST_F(DirectoryTest, DeleteAllResources)
{
    WriteFile(mFolder + "a", "1");
    WriteFile(mFolder + "b", "2");
    Ptr<ResourceDirectory> dir = Directory();
    EXPECT_TRUE(dir->DeleteAllResources());
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "a"));
    EXPECT_FALSE(ResourceDirectoryExists(mFolder + "b"));
}

TEST_F(DirectoryTest, DestroyAllEmptiesTheDirectoryList)
{
    // Directories left by earlier tests may still be listed, so the counts below need an empty
    // start.
    ResourceDirectory::DestroyAll();
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 0);
    ResourceDirectory::DestroyAll(); // an empty list returns at once
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 0);

    // The pointer from Directory() is gone after this statement, yet the directory is still
    // counted: the list keeps its entry without outside holders. The address is copied because it
    // is used again after the directory has been destroyed.
    const ResourceAddress first = Directory()->GetAddress();
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 1);
    ResourceDirectory::DestroyAll();
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 0);
    EXPECT_EQ(ResourceDirectory::FindByAddress(first), nullptr);

    // The subfolder must be on disk first, as FindOrCreate is called with false. Its path differs
    // from the parent's, so it gets an entry of its own and the count becomes 2.
    mkdir((mFolder + "b").c_str(), 0777);
    Directory();
    ResourceDirectory::FindOrCreate(String(mFolder + "b/"), false);
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 2);
    ResourceDirectory::DestroyAll();
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 0);
    // The list is usable again: a new directory becomes its only entry.
    EXPECT_TRUE(Directory());
    EXPECT_EQ(ResourceDirectory::GetListedCount(), 1);
}
