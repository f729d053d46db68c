/*
 * Checks that DiskCache copies source streams into a local folder, hands the copies to their
 * requesters and keeps that folder in order. The base fixture gives each test a temporary folder,
 * a job scheduler and a cache whose free space and sleeping are faked; the cache finds the folder
 * once a test mounts it. Work happens in Update: an urgent request is finished within one call,
 * while a background copy needs several. The second fixture adds an archive in another folder and
 * checks when its container reads from its own source and when from the copy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Host/os/HostThread.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/DiskCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/ArchiveTestWriter.h"
#include "streams/DataStreamContainer.h"
#include "streams/KRArchive2.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/ResourceLocation_KRArchive.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

namespace fs = std::filesystem;

// Stands in for a stream owner. It accepts whatever it is offered and holds a reference to it in
// mAccepted, which the tests drop before they end; mRestores counts how often the cache told it to
// go back to its source.
class TestRequester : public DiskCacheRequester
{
public:
    bool AcceptCachedStream(const Ptr<DataStream>& stream) override
    {
        mAccepted = stream;
        return true;
    }
    void RestoreSourceStream() override { ++mRestores; }
    Ptr<DataStream> mAccepted;
    int mRestores = 0;
};

// What the cache is told about free disk space. SetUp puts it at 0, and tests that want no files
// deleted to make room set it to ~0ull. It doesn't change when files are written or deleted.
uint64_t sFreeSpace = 0;
uint64_t FreeSpace()
{
    return sFreeSpace;
}
// Ignores the requested time and just yields, so a wait inside the cache lets the job threads run
// without slowing the tests.
void NoSleep(uint32_t)
{
    std::this_thread::yield();
}

// The i * 31 part repeats every 256 bytes, so i >> 12 is added to make 4096-byte blocks differ.
// With seed 7, byte 0 is 7 and byte 524288 is 135, so a second chunk written in place of the first
// shows up in a comparison.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + seed + (i >> 12));
    return bytes;
}

// A source whose reads at or past an offset fail, as a disk giving a read error would.
class FailingSource : public DataStream
{
public:
    FailingSource(const Bytes& bytes, uint64_t failFrom)
        : DataStream(ResourceAddress(Symbol("failing.bin"), eResourceScheme_Memory)), mpInner(StreamOf(bytes)),
          mFailFrom(failFrom)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        // The end of the read is what counts, not its start. With a limit of 524289, a first chunk
        // of 524288 bytes passes, and the second, which would end at 1048576, fails.
        if (op.mOffset + op.mSize > mFailFrom)
            return false;
        return mpInner->DoRead(op);
    }
    bool DoWrite(DataStreamOp&) override { return false; }
    // The size comes from the inner stream, so the cache sees the full length and names the file
    // by it although the reads will fail.
    void GetInfo(DataStreamInfo& info, uint32_t mask) override { mpInner->GetInfo(info, mask); }

private:
    Ptr<DataStream> mpInner;
    uint64_t mFailFrom;
};

// Everything the cache relies on is global, so SetUp builds it afresh and TearDown takes it apart
// again: the cache first, then the locations, the scheduler and last the folder on disk.
class DiskCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThreadContext::InitializeMainThread();
        // Overridden before the scheduler starts, and put back to 0 after it has shut down.
        Host::SetLogicalProcessorCountOverride(2);
        JobScheduler::Initialize();
        ResetTree();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/diskcacheXXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        // File names are appended directly to this path, hence the closing slash.
        mFolder = std::string(made) + "/";
        sFreeSpace = 0;
        DiskCachePlatform platform;
        platform.GetFreeDiskSpace = &FreeSpace;
        platform.Sleep = &NoSleep;
        // The hooks are in place before Create, so the cache never runs with the default ones in
        // these tests.
        DiskCache::SetPlatform(platform);
        DiskCache::Create();
        mpCache = DiskCache::Get();
    }
    void TearDown() override
    {
        DiskCache::Destroy();
        DiskCache::SetPlatform(DiskCachePlatform());
        mLocation = nullptr; // before the locations go
        ResetTree();
        JobScheduler::Shutdown();
        Host::SetLogicalProcessorCountOverride(0);
        std::error_code ec;
        fs::remove_all(mFolder, ec);
    }
    static void ResetTree()
    {
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }
    // Kept out of SetUp so that a test can first put files into the folder, or see how the cache
    // behaves while it has no location.
    void MountCacheFolder()
    {
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<DiskCache>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
    }
    void WriteFile(const std::string& name, const Bytes& bytes)
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk when this returns.
        std::ofstream(mFolder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    bool FileExists(const std::string& name) { return fs::exists(mFolder + name); }
    uint64_t FileSize(const std::string& name) { return fs::file_size(mFolder + name); }
    // Background copies advance one poll per update.
    void UpdateUntilDone(TestRequester& requester)
    {
        // Goes on while the entry is queued or is the active copy (state 1). It stops at state 2,
        // when the copy has been handed over, and also when a failed entry is neither queued nor
        // active. The turn limit ends it silently, so callers check the state themselves.
        for (int i = 0; i < 100000 && mpCache->FindEntry(&requester) && mpCache->FindEntry(&requester)->mState != 2 &&
                        (mpCache->IsQueued(&requester) || mpCache->FindEntry(&requester)->mState == 1);
             ++i)
        {
            mpCache->Update();
            std::this_thread::yield();
        }
    }

    std::string mFolder;
    DiskCache* mpCache = nullptr;
    Ptr<ResourceConcreteLocation> mLocation;
};

// A name is the key in lowercase hex without prefix or padding, an underscore, then the size in
// decimal: key 0x10 with 524288 bytes gives 10_524288. The row of all ones shows that the full 64
// bits of the key are kept.
TEST_F(DiskCacheTest, NamesCarryKeyAndSize)
{
    struct Row
    {
        uint64_t mKey;
        uint64_t mSize;
        const char* mName;
    };
    const Row rows[] = {{0xABCDEF, 1258291, "abcdef_1258291"},
                        {0, 0, "0_0"},
                        {0xFFFFFFFFFFFFFFFFull, 5, "ffffffffffffffff_5"},
                        {0x10, 524288, "10_524288"}};
    for (const Row& row : rows)
        EXPECT_EQ(DiskCache::MakeName(row.mKey, row.mSize).ToStd(), row.mName);
}

TEST_F(DiskCacheTest, CopiesInHalfMegabyteChunksAndWritesExactlyTheSourceBytes)
{
    MountCacheFolder();
    // Two full chunks of 524288 bytes leave 209715 for the third.
    const size_t kSize = 1258291; // 1.2 MiB: three chunks, the last one partly filled
    Bytes source = Pattern(kSize, 7);
    for (bool urgent : {true, false})
    {
        TestRequester requester;
        // Each round has its own key; with the same one, the second round would find the first
        // round's file and copy nothing.
        uint64_t key = urgent ? 0x1234 : 0x5678;
        // The free space hook still reports 0 here, and the copy is expected to succeed all the
        // same.
        ASSERT_TRUE(mpCache->Request(&requester, key, StreamOf(source), urgent));
        if (urgent)
            mpCache->Update();
        else
            UpdateUntilDone(requester);
        const DiskCache::Entry* pEntry = mpCache->FindEntry(&requester);
        ASSERT_NE(pEntry, nullptr);
        EXPECT_EQ(pEntry->mState, 2) << urgent;
        std::string name = DiskCache::MakeName(key, kSize).ToStd();
        ASSERT_TRUE(FileExists(name)) << name;
        EXPECT_EQ(FileSize(name), kSize); // no stale bytes past the end
        EXPECT_FALSE(FileExists(name + ".temp"));
        ASSERT_TRUE(requester.mAccepted);
        EXPECT_EQ(ReadAll(requester.mAccepted), source);
        EXPECT_EQ(pEntry->mPolls, 4); // three chunk writes, then the end
        requester.mAccepted = nullptr;
        // Entries are looked up by the requester's address, and the next round's requester may get
        // the same one, so this entry is removed first.
        mpCache->Cancel(&requester);
    }
    EXPECT_EQ(mpCache->GetFailedEntries(), 0);
}

TEST_F(DiskCacheTest, ExistingCopyIsUsedWithoutJobsAndAWrongSizedOneIsReplaced)
{
    // The file and the source offered for it have different seeds, so the bytes handed over tell
    // which of the two was used.
    Bytes good = Pattern(1000, 1);
    WriteFile(DiskCache::MakeName(0x77, 1000).ToStd(), good);
    // The name promises 1000 bytes but the file holds 600, as if it had been cut short. Such a
    // file must not be taken as a copy.
    Bytes short_ = Pattern(600, 2);
    WriteFile(DiskCache::MakeName(0x88, 1000).ToStd(), short_);
    MountCacheFolder();

    TestRequester found;
    mpCache->Request(&found, 0x77, StreamOf(Pattern(1000, 9)), true);
    mpCache->Update();
    EXPECT_EQ(mpCache->FindEntry(&found)->mState, 2);
    // No polls means that no chunk was ever copied for this entry.
    EXPECT_EQ(mpCache->FindEntry(&found)->mPolls, 0);
    EXPECT_EQ(ReadAll(found.mAccepted), good); // the cached bytes, not re-copied

    TestRequester cut;
    Bytes fresh = Pattern(1000, 3);
    mpCache->Request(&cut, 0x88, StreamOf(fresh), true);
    mpCache->Update();
    EXPECT_EQ(mpCache->FindEntry(&cut)->mState, 2);
    EXPECT_EQ(ReadAll(cut.mAccepted), fresh);
    found.mAccepted = nullptr;
    cut.mAccepted = nullptr;
}

TEST_F(DiskCacheTest, FirstUpdateRemovesTempLeftoversAndListsCachedFiles)
{
    WriteFile("abc_10.temp", Pattern(10, 0));
    WriteFile("1_5", Pattern(5, 0));
    WriteFile("2_7", Pattern(7, 0));
    mpCache->Update(); // no location yet: nothing happens
    EXPECT_FALSE(mpCache->HasLocation());
    EXPECT_TRUE(FileExists("abc_10.temp"));
    MountCacheFolder();
    mpCache->Update();
    EXPECT_TRUE(mpCache->HasLocation());
    EXPECT_FALSE(FileExists("abc_10.temp"));
    // The two remaining files hold 5 and 7 bytes, which makes the total of 12; the leftover no
    // longer counts.
    EXPECT_EQ(mpCache->GetCachedFiles().size(), 2u);
    EXPECT_EQ(mpCache->GetTotalSize(), 12u);
}

TEST_F(DiskCacheTest, MakeRoomDeletesTheLargestFilesNotInUse)
{
    WriteFile("1_100", Pattern(100, 0));
    WriteFile("2_300", Pattern(300, 0));
    WriteFile("3_200", Pattern(200, 0));
    WriteFile("4_50", Pattern(50, 0));
    MountCacheFolder();
    mpCache->Update();
    // The largest file becomes in use.
    TestRequester user;
    // Key 2 and 300 bytes give the name 2_300, so this request takes the existing file and keeps
    // it in use.
    mpCache->Request(&user, 2, StreamOf(Pattern(300, 0)), true);
    mpCache->Update();
    ASSERT_EQ(mpCache->FindEntry(&user)->mState, 2);
    // A copy of 200 bytes with no free space reported needs 300 freed first.
    TestRequester copier;
    mpCache->Request(&copier, 9, StreamOf(Pattern(200, 5)), true);
    mpCache->Update();
    EXPECT_TRUE(FileExists("2_300")); // in use, never deleted
    // With 2_300 skipped, the largest candidates go first: 200 bytes from 3_200, then 100 from
    // 1_100. That reaches 300, so 4_50 is left alone.
    EXPECT_FALSE(FileExists("3_200"));
    EXPECT_FALSE(FileExists("1_100"));
    EXPECT_TRUE(FileExists("4_50"));
    EXPECT_EQ(mpCache->FindEntry(&copier)->mState, 2);
    // The hook still reports no free space, and then even a request for zero bytes is refused.
    EXPECT_FALSE(mpCache->MakeRoom(0));
    user.mAccepted = nullptr;
    copier.mAccepted = nullptr;
}

TEST_F(DiskCacheTest, PrioritiseAndCancel)
{
    MountCacheFolder();
    sFreeSpace = ~0ull;
    TestRequester a, b;
    // 2000000 bytes take four chunks, so this copy can't be finished by the single update below.
    mpCache->Request(&a, 1, StreamOf(Pattern(2000000, 1)), false);
    mpCache->Request(&b, 2, StreamOf(Pattern(100, 1)), false);
    EXPECT_TRUE(mpCache->IsQueued(&b));
    EXPECT_TRUE(mpCache->Prioritise(&b));
    EXPECT_FALSE(mpCache->Prioritise(&b)); // already urgent
    mpCache->Update(); // b copied at once; a becomes the active copy
    EXPECT_EQ(mpCache->FindEntry(&b)->mState, 2);
    ASSERT_NE(mpCache->FindEntry(&a), nullptr);
    EXPECT_EQ(mpCache->FindEntry(&a)->mState, 1);
    mpCache->Cancel(&a); // waits for its jobs before freeing the buffer
    EXPECT_EQ(mpCache->FindEntry(&a), nullptr);
    // Cancel calls for the source to be restored even though this requester was never given a
    // copy.
    EXPECT_EQ(a.mRestores, 1);
    mpCache->Update();
    // The cancelled entry's name is expected on the cached list. The loop searches the whole list,
    // so the test doesn't depend on its order.
    bool listed = false;
    for (const DiskCache::FileRecord& record : mpCache->GetCachedFiles())
        listed |= record.mText.ToStd() == DiskCache::MakeName(1, 2000000).ToStd();
    EXPECT_TRUE(listed);
    b.mAccepted = nullptr;
}


// A copy whose source read fails ends without a local copy: the requester keeps its source, the
// failure is counted, and the temp file it left goes at the next start.
TEST_F(DiskCacheTest, AFailedSourceReadEndsTheCopyAndLeavesTheSource)
{
    MountCacheFolder();
    // With ample space reported, the failing read is the one thing that can end the copy.
    sFreeSpace = ~0ull;
    const size_t kSize = 1258291;
    for (bool urgent : {true, false})
    {
        TestRequester requester;
        uint64_t key = urgent ? 0x31 : 0x32;
        // The second chunk's read fails, after the first chunk was written.
        Ptr<DataStream> source(new FailingSource(Pattern(kSize, 4), 524288 + 1));
        ASSERT_TRUE(mpCache->Request(&requester, key, source, urgent));
        if (urgent)
            mpCache->Update();
        else
            UpdateUntilDone(requester);
        const DiskCache::Entry* pEntry = mpCache->FindEntry(&requester);
        ASSERT_NE(pEntry, nullptr);
        // A failed entry stays in the cache in state 0, neither queued nor active, until its
        // requester cancels it.
        EXPECT_EQ(pEntry->mState, 0) << urgent;
        EXPECT_FALSE(mpCache->IsPending(&requester)) << urgent;
        EXPECT_FALSE(requester.mAccepted) << urgent;
        std::string name = DiskCache::MakeName(key, kSize).ToStd();
        EXPECT_FALSE(FileExists(name)) << urgent;
        // Data is written under the .temp name, and the final name is not there after a failure,
        // so a partial copy can't be mistaken for a finished one.
        EXPECT_TRUE(FileExists(name + ".temp")) << urgent;
        mpCache->Cancel(&requester);
    }
    EXPECT_EQ(mpCache->GetFailedEntries(), 2);

    // The next start of the cache removes both leftovers.
    DiskCache::Destroy();
    DiskCache::Create();
    // Destroy has made the old pointer invalid, so it must be fetched again before use.
    mpCache = DiskCache::Get();
    mpCache->Update();
    EXPECT_FALSE(FileExists(DiskCache::MakeName(0x31, kSize).ToStd() + ".temp"));
    EXPECT_FALSE(FileExists(DiskCache::MakeName(0x32, kSize).ToStd() + ".temp"));
}

// Without a place to write the copy, the entry ends at once, counted as failed.
TEST_F(DiskCacheTest, ACopyThatCannotCreateItsFileFails)
{
    MountCacheFolder();
    // This has to come before the folder is removed, or the test would exercise a cache without a
    // location, whose requests stay queued and don't fail.
    mpCache->Update(); // the cache finds its folder
    std::error_code ec;
    fs::remove_all(mFolder, ec); // the folder goes away under the cache
    for (bool urgent : {true, false})
    {
        TestRequester requester;
        ASSERT_TRUE(mpCache->Request(&requester, urgent ? 0x41 : 0x42, StreamOf(Pattern(1000, 1)), urgent));
        // One update is enough for the background request too, since it ends before any chunk is
        // written.
        mpCache->Update();
        const DiskCache::Entry* pEntry = mpCache->FindEntry(&requester);
        ASSERT_NE(pEntry, nullptr);
        EXPECT_EQ(pEntry->mState, 0) << urgent;
        EXPECT_FALSE(mpCache->IsPending(&requester)) << urgent;
        EXPECT_FALSE(requester.mAccepted) << urgent;
        mpCache->Cancel(&requester);
    }
    EXPECT_EQ(mpCache->GetFailedEntries(), 2);
    fs::create_directories(mFolder, ec);
}

// A background request for a file already in the cache folder takes it in the first update
// without becoming the active copy, and leaves the way free for the next background copy.
TEST_F(DiskCacheTest, ABackgroundRequestForACachedFileIsHandedOverWithoutCopying)
{
    Bytes good = Pattern(3000, 6);
    WriteFile(DiskCache::MakeName(0x51, 3000).ToStd(), good);
    MountCacheFolder();
    sFreeSpace = ~0ull;
    TestRequester found, next;
    // The source has seed 9 and the file seed 6, so the comparison below fails if the source was
    // copied over the file.
    mpCache->Request(&found, 0x51, StreamOf(Pattern(3000, 9)), false);
    mpCache->Request(&next, 0x52, StreamOf(Pattern(2000, 9)), false);
    mpCache->Update();
    ASSERT_NE(mpCache->FindEntry(&found), nullptr);
    EXPECT_EQ(mpCache->FindEntry(&found)->mState, 2);
    EXPECT_EQ(mpCache->FindEntry(&found)->mPolls, 0);
    EXPECT_FALSE(mpCache->IsPending(&found));
    EXPECT_EQ(ReadAll(found.mAccepted), good);
    // The next background entry became the active copy in the same update.
    ASSERT_NE(mpCache->FindEntry(&next), nullptr);
    // Had the found file taken the place of the active copy, this entry would still be queued
    // after the first update.
    EXPECT_EQ(mpCache->FindEntry(&next)->mState, 1);
    EXPECT_FALSE(mpCache->IsQueued(&next));
    UpdateUntilDone(next);
    EXPECT_EQ(mpCache->FindEntry(&next)->mState, 2);
    EXPECT_EQ(mpCache->GetFailedEntries(), 0);
    found.mAccepted = nullptr;
    next.mAccepted = nullptr;
}


// Archives mounted from a data folder ask the cache for copies of their container streams.
class DiskCacheArchiveTest : public DiskCacheTest
{
protected:
    void SetUp() override
    {
        DiskCacheTest::SetUp();
        char pattern[] = "/tmp/diskcachedataXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDataFolder = std::string(pattern) + "/";
        // Letters that step by 7 through the alphabet, shifted by one more every 1000 bytes: index
        // 0 gives 'a', and index 1000 gives 'h' where the plain step would give 'g'. Data read
        // from the wrong place is therefore likely to differ.
        std::string big(300000, 'x');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char('a' + (i * 7 + i / 1000) % 26);
        mArchive = ArchiveTestWriter::BuildArchive({{"a.prop", "alpha"}, {"big.lua", big}},
                                                   ArchiveTestWriter::Options(),
                                                   ArchiveTestWriter::Container::Compressed);
        std::ofstream(mDataFolder + "pack.krar", std::ios::binary)
            .write(reinterpret_cast<const char*>(mArchive.data()), std::streamsize(mArchive.size()));
        mBig = big;
        mData = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Data>/"),
                                                           String(mDataFolder.c_str()), 0);
        ASSERT_TRUE(mData);
    }
    void TearDown() override
    {
        // The archive goes before the folder its stream was opened from, and both go before the
        // base class destroys the cache and the location tree.
        mPack = nullptr;
        mData = nullptr;
        DiskCacheTest::TearDown();
        std::error_code ec;
        fs::remove_all(mDataFolder, ec);
    }
    // mPack owns the location, so the returned pointer is valid as long as mPack isn't replaced or
    // cleared. It is null if the location is of another type.
    ResourceLocation_KRArchive* Mount(int32_t cacheMode)
    {
        mPack = CreateArchiveLocation(ResourceAddressRegistry::NameSymbol("<Pack>/"),
                                      mData->OpenStream(Symbol("pack.krar"), eResourceStream_Read, 0), cacheMode);
        return dynamic_cast<ResourceLocation_KRArchive*>(mPack.Get());
    }
    static DataStreamContainerImpl* ImplOf(ResourceLocation_KRArchive* pPack)
    {
        return DataStream_Container::GetImpl(pPack->GetArchive()->GetDataStream());
    }
    std::string Text(ResourceLocation_KRArchive* pPack, const char* name)
    {
        Bytes bytes = ReadAll(pPack->OpenStream(Symbol(name), eResourceStream_Read, 0));
        return std::string(bytes.begin(), bytes.end());
    }
    // The directory order is unspecified, so tests should compare this list as a whole only when
    // it holds a single file.
    std::vector<std::string> CacheFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // With the cache folder mounted, the archive is mounted and asks for a background copy.
    void MountCopyingInBackground(ResourceLocation_KRArchive*& pPack, DataStreamContainerImpl*& pImpl)
    {
        MountCacheFolder();
        pPack = Mount(eArchiveCache_None);
        ASSERT_NE(pPack, nullptr);
        pPack->SetCacheMode(eArchiveCache_DiskAsync);
        pImpl = ImplOf(pPack);
        ASSERT_NE(pImpl, nullptr);
    }

    // Updates the cache while the archive is caching; eachTurn runs before every update. Bounded
    // by time, not turns: on a loaded machine the copying thread may wait a long while.
    template <class EachTurn>
    void UpdateWhileCaching(ResourceLocation_KRArchive* pPack, EachTurn&& eachTurn)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pPack->IsCaching() && std::chrono::steady_clock::now() < deadline)
        {
            eachTurn();
            mpCache->Update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::string mDataFolder;
    Bytes mArchive;
    std::string mBig;
    Ptr<ResourceConcreteLocation> mData;
    Ptr<ResourceConcreteLocation> mPack;
};

TEST_F(DiskCacheArchiveTest, ABackgroundCopyOfAMountedArchiveBecomesItsSource)
{
    ResourceLocation_KRArchive* pPack = nullptr;
    DataStreamContainerImpl* pImpl = nullptr;
    ASSERT_NO_FATAL_FAILURE(MountCopyingInBackground(pPack, pImpl));
    // The container's state is 2 after a background request, 1 after an urgent one and -1 once
    // caching has been stopped.
    EXPECT_EQ(pImpl->mCacheState, 2);
    EXPECT_TRUE(pPack->IsCaching()) << "queued";
    UpdateWhileCaching(pPack, [] {});
    ASSERT_FALSE(pPack->IsCaching());
    EXPECT_EQ(mpCache->GetFailedEntries(), 0);

    // One file named from the source's key and size, holding the archive's bytes.
    std::vector<std::string> files = CacheFiles();
    // A single file also shows that no .temp file was left beside the copy.
    ASSERT_EQ(files.size(), 1u);
    const std::string suffix = "_" + std::to_string(mArchive.size());
    EXPECT_EQ(files[0].substr(files[0].size() - suffix.size()), suffix);
    std::ifstream in(mFolder + files[0], std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    Bytes copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copied, mArchive);

    // Reads now go to the copy and give the same resources.
    EXPECT_NE(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
    EXPECT_EQ(Text(pPack, "a.prop"), "alpha");
    EXPECT_EQ(Text(pPack, "big.lua"), mBig);
    ASSERT_EQ(mpCache->GetInUseFiles().size(), 1u);

    // Stopping gives the container its own source back and the file joins the cached list.
    pPack->SetCacheMode(eArchiveCache_None);
    EXPECT_EQ(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
    EXPECT_EQ(pImpl->mCacheState, -1);
    EXPECT_TRUE(mpCache->GetInUseFiles().empty());
    ASSERT_EQ(mpCache->GetCachedFiles().size(), 1u);
    EXPECT_EQ(mpCache->GetCachedFiles().front().mText.ToStd(), files[0]);
    EXPECT_EQ(Text(pPack, "big.lua"), mBig);
}

TEST_F(DiskCacheArchiveTest, AnUrgentCopyIsDoneWithinOneUpdateAndALaterMountReusesIt)
{
    MountCacheFolder();
    ResourceLocation_KRArchive* pPack = Mount(eArchiveCache_None);
    pPack->SetCacheMode(eArchiveCache_DiskSync);
    mpCache->Update();
    EXPECT_FALSE(pPack->IsCaching());
    DataStreamContainerImpl* pImpl = ImplOf(pPack);
    EXPECT_NE(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
    EXPECT_EQ(Text(pPack, "a.prop"), "alpha");
    std::vector<std::string> files = CacheFiles();
    ASSERT_EQ(files.size(), 1u);
    // Kept to show later that the file was not written a second time.
    auto written = fs::last_write_time(mFolder + files[0]);

    // A background request promoted to urgent; the existing copy is taken without copying.
    pPack->SetCacheMode(eArchiveCache_None);
    pPack->SetCacheMode(eArchiveCache_DiskAsync);
    // No update runs between the two requests, so the background one is still queued when it is
    // made urgent.
    pPack->SetCacheMode(eArchiveCache_DiskSync);
    EXPECT_EQ(pImpl->mCacheState, 1) << "made synchronous";
    mpCache->Update();
    EXPECT_FALSE(pPack->IsCaching());
    EXPECT_NE(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
    EXPECT_EQ(CacheFiles(), files);
    EXPECT_EQ(fs::last_write_time(mFolder + files[0]), written) << "found, not copied again";
    EXPECT_EQ(Text(pPack, "big.lua"), mBig);
}

// An archive is still caching while its background copy runs, not only while it waits in a
// queue: a script waiting for the cache wakes once the copy has been handed over.
TEST_F(DiskCacheArchiveTest, ABackgroundCopyUnderWayStillCountsAsCaching)
{
    ResourceLocation_KRArchive* pPack = nullptr;
    DataStreamContainerImpl* pImpl = nullptr;
    ASSERT_NO_FATAL_FAILURE(MountCopyingInBackground(pPack, pImpl));
    mpCache->Update(); // the copy starts and is no longer queued
    EXPECT_TRUE(pPack->IsCaching()) << "copying";
    EXPECT_EQ(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get()) << "not handed over yet";
    // The loop has just seen IsCaching return true and no update has run since, so the container
    // must still be reading its own file here.
    UpdateWhileCaching(pPack, [pImpl] {
        EXPECT_EQ(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get()) << "caching until handed over";
    });
    ASSERT_FALSE(pPack->IsCaching());
    EXPECT_NE(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
}

TEST_F(DiskCacheArchiveTest, WithoutACacheFolderTheArchiveKeepsReadingItsFile)
{
    ResourceLocation_KRArchive* pPack = Mount(eArchiveCache_None);
    pPack->SetCacheMode(eArchiveCache_DiskSync);
    // With no folder mounted, this update leaves even an urgent request waiting, and the archive
    // stays readable meanwhile.
    mpCache->Update();
    DataStreamContainerImpl* pImpl = ImplOf(pPack);
    EXPECT_EQ(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
    EXPECT_TRUE(pPack->IsCaching()) << "still queued until the folder exists";
    EXPECT_EQ(Text(pPack, "a.prop"), "alpha");
    MountCacheFolder();
    // The request made earlier is served now, without SetCacheMode being called again.
    mpCache->Update();
    EXPECT_FALSE(pPack->IsCaching());
    EXPECT_NE(pImpl->GetCurrentSource().Get(), pImpl->mpSource.Get());
}

TEST_F(DiskCacheArchiveTest, AContainerDroppedOnAnotherThreadIsCancelledByTheNextUpdate)
{
    MountCacheFolder();
    // Opened directly, without an archive location around it, so this pointer is the reference
    // whose release ends the container.
    Ptr<DataStream> container = DataStream_Container::Open(mData->OpenStream(Symbol("pack.krar"), eResourceStream_Read, 0));
    ASSERT_TRUE(container);
    ASSERT_TRUE(DataStream_Container::StartCaching(container, eArchiveCache_DiskSync));
    mpCache->Update();
    ASSERT_EQ(mpCache->GetInUseFiles().size(), 1u);
    // The container's last stream goes on another thread: the cache is not touched there.
    std::thread([&] { container = nullptr; }).join();
    EXPECT_EQ(mpCache->GetInUseFiles().size(), 1u);
    mpCache->Update();
    EXPECT_TRUE(mpCache->GetInUseFiles().empty()) << "cancelled by the next update";
    // Cancelling frees the entry but keeps the finished file, which moves to the cached list for
    // later use.
    EXPECT_EQ(mpCache->GetCachedFiles().size(), 1u);
}
} // namespace
