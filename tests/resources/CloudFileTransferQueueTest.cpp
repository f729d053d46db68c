// The cloud user-space transfer queue over memory locations, with cloud sync's HTTP side played
// by fakes: one transfer at a time, newest first, the download checks and the file operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Thread.h"
#include "core/ThreadPool.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceLocationTestUtil.h"

namespace
{
// The MD5 digest of the three bytes "abc". The fake service's default bytes and the default
// expected size of 3 in Download go with it, so changing one means changing all three.
const char* const kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// What the fake service sends for a download: the bytes that land, and the digest it reports
// for the first and later tries.
struct FakeService
{
    // These defaults describe a download that succeeds; a test changes just the field whose
    // failure it wants to see.
    std::string mBytes = "abc";
    bool mbWriteFile = true;
    std::string mFirstResponse = kAbcMd5;
    std::string mResponse = kAbcMd5;
    std::vector<std::string> mDownloads; // "<location>|<name>"
    std::vector<std::string> mUploads;
};
// The fakes are plain functions without a context of their own, so they reach the current test's
// state through this pointer. SetUp sets it and TearDown clears it.
FakeService* spService = nullptr;

bool FakeDownload(CloudFileTransfer& transfer, ResourceConcreteLocation* pLocation, const String& name, const String&,
                  CloudHttpProgress, void*)
{
    // The call is recorded before the response is picked, because the choice below depends on the
    // count including this call.
    spService->mDownloads.push_back(pLocation->GetName().AsDecimalText() + std::string("|") + name.ToStd());
    // The cast holds because the locations used here are MemoryLocation objects. Empty mBytes
    // still puts a file of size 0, which is a different case from mbWriteFile being false, where
    // no file appears.
    if (spService->mbWriteFile)
        static_cast<MemoryLocation*>(pLocation)->Put(name.ToStd(), spService->mBytes);
    // On the first call the list has size 1 and mFirstResponse is reported; a retry makes it 2 and
    // gets mResponse. The count covers the life of the FakeService, so a test must reset it to get
    // a new first try.
    transfer.mResponse = spService->mDownloads.size() == 1 ? spService->mFirstResponse : spService->mResponse;
    return true;
}

bool FakeUpload(CloudFileTransfer&, ResourceConcreteLocation*, const String& name, const String&, CloudHttpProgress,
                void*)
{
    spService->mUploads.push_back(name.ToStd());
    return true;
}

String FakeDerivedName(const CloudFileInfo& info) { return info.mServerHash + "_" + info.mFileName; }

struct Completion
{
    std::string mFile;
    std::string mStatus;
};
std::vector<Completion>* spCompletions = nullptr;

void RecordCompletion(CloudFileInfo* pInfo, const String& status, CloudFileTransfer*, void*)
{
    // Name and status are copied as text, so a recorded completion stays valid when the
    // CloudFileInfo changes or goes out of scope. A null pInfo is recorded with an empty file
    // name.
    spCompletions->push_back({pInfo ? pInfo->mFileName.ToStd() : std::string(), status.ToStd()});
}

class CloudTransferTest : public LocationTreeTest
{
protected:
    // Installs the fakes but does not initialise the queue. Tests that run transfers call
    // Initialize themselves, once the services and both locations exist.
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        ThreadPool::CreateDefault();
        spService = &mService;
        spCompletions = &mCompletions;
        CloudTransferServices services;
        services.Download = &FakeDownload;
        services.Upload = &FakeUpload;
        services.DerivedLocalName = &FakeDerivedName;
        CloudFileTransferQueue::SetTransferServices(services);
        mpUser = new MemoryLocation("<User>/", "user");
        mpGame = new MemoryLocation("<Game>/", "game");
    }
    void TearDown() override
    {
        // The queue goes first, while the thread pool, the object cache and the fakes it may use
        // still exist. The two global pointers are cleared only after queue and pool are gone,
        // since the fakes dereference them unchecked.
        CloudFileTransferQueue::Shutdown();
        CloudFileTransferQueue::SetTransferServices(CloudTransferServices());
        ThreadPool::DestroyDefault();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
        spService = nullptr;
        spCompletions = nullptr;
        LocationTreeTest::TearDown();
    }

    // Frames until that many transfers have completed (bounded).
    void RunUntil(size_t completions)
    {
        // Each pass is one frame of the queue. The 1 ms sleep gives work outside this thread time
        // to finish and is skipped once the target is reached; the limit of 20000 passes keeps a
        // stuck transfer from hanging the run.
        for (int i = 0; i < 20000 && mCompletions.size() < completions; ++i)
        {
            CloudFileTransferQueue::Get()->Update();
            if (mCompletions.size() < completions)
                Thread::Sleep(1);
        }
        // The count is the total since mCompletions was last cleared, and it must match exactly,
        // so a surplus completion fails too.
        ASSERT_EQ(mCompletions.size(), completions);
    }

    // Builds a request that matches the default FakeService. The queue is handed the address of
    // this record and writes results back into it, so the caller must keep it alive until the
    // completion arrives.
    CloudFileInfo Download(const char* name, int64_t expectedSize = 3)
    {
        CloudFileInfo info;
        info.mFileName = name;
        info.mAction = CloudFileInfo::eAction_Download;
        info.mServerHash = kAbcMd5;
        info.mServerSize = expectedSize;
        return info;
    }

    ObjectCache* mpCache = nullptr;
    MemoryLocation* mpUser = nullptr;
    MemoryLocation* mpGame = nullptr;
    FakeService mService;
    std::vector<Completion> mCompletions;
};
} // namespace

TEST_F(CloudTransferTest, RequestsOfOneFrameAreServedNewestFirstOneAtATime)
{
    CloudFileTransferQueue::Initialize();
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    // The first value holds the flags and the second is the kind, which decides where the file
    // lands and under which name.
    CloudTransferTarget own{0, 4};
    CloudFileInfo files[3] = {Download("a.txt"), Download("b.txt"), Download("c.txt")};
    for (CloudFileInfo& file : files)
        pQueue->Enqueue(&file, &own, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    // A single frame takes c.txt, the last one enqueued, and leaves a.txt and b.txt waiting, hence
    // the count of 2.
    pQueue->Update();
    EXPECT_TRUE(pQueue->IsBusy());
    EXPECT_EQ(pQueue->GetWaitingCount(), 2);
    RunUntil(3);
    EXPECT_EQ(mCompletions[0].mFile, "c.txt");
    EXPECT_EQ(mCompletions[1].mFile, "b.txt");
    EXPECT_EQ(mCompletions[2].mFile, "a.txt");
    for (const Completion& c : mCompletions)
        EXPECT_EQ(c.mStatus, "");
    // Kind 4 keeps the file's own name in the request's location.
    EXPECT_TRUE(mpGame->HasResource(Symbol("a.txt")));
    // A successful download writes the digest and the size back into the caller's own record, here
    // for the file served last.
    EXPECT_EQ(files[0].mPrevHash, kAbcMd5);
    EXPECT_EQ(files[0].mSize, 3);
}

TEST_F(CloudTransferTest, DownloadChecksNameTheFailure)
{
    struct Case
    {
        const char* mBytes;
        bool mbWriteFile;
        uint64_t mServerSize;
        const char* mResponse;
        const char* mStatus;
        size_t mDownloads;
    };
    // The rows also fix the order of the checks. Empty bytes fail the expected size of 3 as well,
    // yet the status is FileMissing, so emptiness is tested before size. Only a differing digest
    // leads to a second download; a wrong size is reported after one.
    const Case cases[] = {
        {"abc", true, 3, kAbcMd5, "", 1},
        {"", true, 3, kAbcMd5, "FileMissing", 1},       // arrived empty
        {"abc", true, 4, kAbcMd5, "DownloadError", 1},  // wrong size
        {"abc", true, 3, "0123", "DownloadError", 2},   // the digest differs twice
        {"abc", false, 3, kAbcMd5, "ParseError", 1},    // nothing to open
    };
    CloudFileTransferQueue::Initialize();
    CloudTransferTarget derived{0, 1};
    for (const Case& c : cases)
    {
        mCompletions.clear();
        // Assigning in place keeps spService pointing at the same object while emptying its call
        // lists, so the next call counts as a first try again.
        mService = FakeService();
        mService.mBytes = c.mBytes;
        mService.mbWriteFile = c.mbWriteFile;
        mService.mFirstResponse = c.mResponse;
        mService.mResponse = c.mResponse;
        // Every row derives the same local name, since hash and file name do not change. A file
        // left by an earlier row could be opened in the last one, which needs nothing to be there.
        mpUser->mFiles.clear();
        CloudFileInfo file = Download("save.bin", c.mServerSize);
        CloudFileTransferQueue::Get()->Enqueue(&file, &derived, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
        RunUntil(1);
        EXPECT_EQ(mCompletions[0].mStatus, c.mStatus) << c.mBytes << " " << c.mServerSize << " " << c.mResponse;
        EXPECT_EQ(mService.mDownloads.size(), c.mDownloads) << c.mStatus;
        // A failed download marks the stored digest as "unknown" instead of leaving it as it was.
        EXPECT_EQ(file.mPrevHash, std::string(c.mStatus).empty() ? kAbcMd5 : "unknown") << c.mStatus;
    }
    // A first digest that differs is followed by one more download, which is then taken.
    mCompletions.clear();
    mService = FakeService();
    // Only the first response is wrong: call one reports "0123", call two reports kAbcMd5 and is
    // accepted.
    mService.mFirstResponse = "0123";
    CloudFileInfo file = Download("again.bin");
    CloudFileTransferQueue::Get()->Enqueue(&file, &derived, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    RunUntil(1);
    EXPECT_EQ(mCompletions[0].mStatus, "");
    EXPECT_EQ(mService.mDownloads.size(), 2u);
}

TEST_F(CloudTransferTest, DerivedNamesLandInTheCloudUserSpaceOrElseTheUserLocation)
{
    CloudTransferTarget derived{0, 3};
    CloudFileInfo file = Download("slot.save");
    // Computed with the same function the queue was given as its service, so the lookups below use
    // the very name the queue stores under.
    const String name = FakeDerivedName(file);

    CloudFileTransferQueue::Initialize();
    EXPECT_EQ(CloudFileTransferQueue::Get()->GetUserSpaceLocation().Get(), mpUser);
    CloudFileTransferQueue::Get()->Enqueue(&file, &derived, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    RunUntil(1);
    EXPECT_TRUE(mpUser->HasResource(Symbol(name)));

    auto* pCloud = new MemoryLocation("<CloudUserSpace>/", "cloud");
    CloudFileTransferQueue::Initialize(); // again: the cloud user space now exists
    EXPECT_EQ(CloudFileTransferQueue::Get()->GetUserSpaceLocation().Get(), pCloud);
    CloudFileTransferQueue::Get()->Enqueue(&file, &derived, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    // The total is 2 because the completion of the first download is still in the list.
    RunUntil(2);
    EXPECT_TRUE(pCloud->HasResource(Symbol(name)));
    EXPECT_EQ(mCompletions[1].mStatus, "");
}

TEST_F(CloudTransferTest, RequestsThatCannotStartCompleteAtOnceAndUploadsTakeTheComputedDigest)
{
    CloudFileTransferQueue::Initialize();
    // The flag keeps the transfer from starting even though the kind and the location are valid.
    CloudTransferTarget noTransfer{CloudTransferTarget::eFlag_NoTransfer, 4};
    CloudTransferTarget own{0, 4};
    CloudFileInfo blocked = Download("blocked.bin");
    CloudFileInfo nowhere = Download("nowhere.bin");
    CloudFileInfo upload;
    upload.mFileName = "up.bin";
    upload.mAction = CloudFileInfo::eAction_Upload;
    // No up.bin is ever put in a location and FakeUpload reads none; this digest is what ends up
    // in mServerHash and mPrevHash after the upload.
    upload.mHash = kAbcMd5;
    CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get();
    // Enqueued first, the upload is reached last. The two requests that cannot start do not occupy
    // the single transfer slot, so one frame passes through both.
    pQueue->Enqueue(&upload, &own, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    pQueue->Enqueue(&nowhere, &own, Symbol("<Nowhere>/"), &RecordCompletion, nullptr, nullptr);
    pQueue->Enqueue(&blocked, &noTransfer, Symbol("<Game>/"), &RecordCompletion, nullptr, nullptr);
    pQueue->Update();
    ASSERT_EQ(mCompletions.size(), 2u); // both failed starts, in the same frame
    EXPECT_EQ(mCompletions[0].mFile, "blocked.bin");
    EXPECT_EQ(mCompletions[1].mFile, "nowhere.bin");
    // A blocked request completes with the same empty status as a success; the empty download list
    // below is what shows that nothing was transferred.
    EXPECT_EQ(mCompletions[0].mStatus, "");
    EXPECT_TRUE(mService.mDownloads.empty());
    RunUntil(3);
    EXPECT_EQ(mService.mUploads, std::vector<std::string>{"up.bin"});
    EXPECT_EQ(upload.mServerHash, kAbcMd5);
    EXPECT_EQ(upload.mPrevHash, kAbcMd5);
}

TEST_F(CloudTransferTest, FileStateComparesTheComputedAndStoredDigests)
{
    mpUser->Put("abc.txt", "abc");
    struct Case
    {
        const char* mFile;
        const char* mStored;
        int32_t mState;
        int64_t mSize;
    };
    // The state follows from which digests exist: only a computed one means New, only a stored one
    // means Deleted, two that differ mean Changed. Equal digests, or neither, mean Unchanged. A
    // missing file has size 0.
    const Case cases[] = {
        {"missing.txt", "", CloudFileInfo::eState_Unchanged, 0},
        {"abc.txt", "", CloudFileInfo::eState_New, 3},
        {"missing.txt", kAbcMd5, CloudFileInfo::eState_Deleted, 0},
        {"abc.txt", kAbcMd5, CloudFileInfo::eState_Unchanged, 3},
        {"abc.txt", "ffff", CloudFileInfo::eState_Changed, 3},
    };
    for (const Case& c : cases)
    {
        CloudFileInfo info;
        info.mFileName = c.mFile;
        info.mPrevHash = c.mStored;
        // A nonzero time makes the reset to 0 visible; with the default the check could pass
        // without any reset.
        info.mFileTime = 9;
        CloudFileTransferQueue::UpdateFileState(info, mpUser, false);
        EXPECT_EQ(info.mState, c.mState) << c.mFile << " " << c.mStored;
        EXPECT_EQ(info.mSize, c.mSize) << c.mFile;
        EXPECT_EQ(info.mFileTime, 0);
    }
    CloudFileInfo abc;
    abc.mFileName = "abc.txt";
    EXPECT_EQ(CloudFileTransferQueue::ComputeMD5(abc, mpUser), kAbcMd5);
}

TEST_F(CloudTransferTest, DeletingKeepsTheObjectCacheConsistent)
{
    mpUser->Put("free.txt", "1");
    mpUser->Put("held.prop", "2");
    mpUser->Put("listed.txt", "3");
    EXPECT_TRUE(CloudFileTransferQueue::DeleteResource(mpUser, "free.txt"));
    EXPECT_FALSE(mpUser->HasResource(Symbol("free.txt")));

    // A record that someone else holds stays, and so does its file.
    HandleBase held = mpCache->FindOrCreateHandle(ResourceAddress(Symbol("held.prop"), eResourceScheme_Locator),
                                                   GetMetaClassDescription<PropertySet>());
    // An empty handle would hold no record, and the refusal checked next would then prove nothing.
    ASSERT_FALSE(held.IsEmpty());
    EXPECT_FALSE(CloudFileTransferQueue::DeleteResource(mpUser, "held.prop"));
    EXPECT_TRUE(mpUser->HasResource(Symbol("held.prop")));
    EXPECT_TRUE(mpCache->HasHandleObjectInfo(ResourceAddress(Symbol("held.prop"), eResourceScheme_Locator)));
    held.Clear();

    // Only the table holds it: the record goes, then the file.
    EXPECT_TRUE(CloudFileTransferQueue::DeleteResource(mpUser, "held.prop"));
    EXPECT_FALSE(mpUser->HasResource(Symbol("held.prop")));
    EXPECT_FALSE(mpCache->HasHandleObjectInfo(ResourceAddress(Symbol("held.prop"), eResourceScheme_Locator)));

    // By now listed.txt is the only file left of the three, so this call has to remove it without
    // being given a name.
    CloudFileTransferQueue::DeleteAllResources(mpUser);
    EXPECT_TRUE(mpUser->mFiles.empty());
}

TEST_F(CloudTransferTest, CopyAndMoveBetweenLocations)
{
    mpGame->Put("copy.txt", "abc");
    mpGame->Put("move.txt", "abc");
    EXPECT_FALSE(CloudFileTransferQueue::CopyResource(mpGame, "none.txt", mpUser, "none.txt", false));
    EXPECT_TRUE(CloudFileTransferQueue::CopyResource(mpGame, "copy.txt", mpUser, "copied.txt", false));
    // The result is checked through the last stream the destination created; its 3 bytes are the
    // whole of "abc".
    EXPECT_EQ(mpUser->mLastCreatedName, "copied.txt");
    ASSERT_TRUE(mpUser->mLastCreated);
    EXPECT_EQ(mpUser->mLastCreated->GetSize(), 3u);
    EXPECT_TRUE(mpGame->HasResource(Symbol("copy.txt")));
    // The last argument turns the copy into a move: with true the source is gone afterwards, while
    // copy.txt above stayed with false.
    EXPECT_TRUE(CloudFileTransferQueue::CopyResource(mpGame, "move.txt", mpUser, "moved.txt", true));
    EXPECT_FALSE(mpGame->HasResource(Symbol("move.txt")));
}
