// A cloud location's request cycle against the in-test "cloudsync" service, through the started
// engine: reports, transfers, commits, retries and the directory that shows the location.
#include "online/CloudSyncTestUtil.h"
#include "online/ResourceDirectory_CloudSync.h"

#include <atomic>
#include <map>
#include <thread>

using cloudtest::CallbackLog;

namespace
{
// Hands the manager a location with its file patterns and returns the manager's own answer.
// Without patterns the set stays empty, which is how the content locations (dlc1, patch) are
// defined here; user-data locations pass masks such as "*.save".
bool Define(const char* name, int32_t type, std::initializer_list<const char*> patterns = {})
{
    Set<String> set;
    for (const char* p : patterns)
        set.insert(String(p));
    return NetworkCloudSyncFileManager::Get()->DefineLocation(String(name), type, set);
}

// Starts a cycle with the same log as the user pointer of both callbacks. The reports come later,
// on other threads or in frames, so the log has to outlive the cycle: callers wait with Pump
// before it leaves scope.
bool Sync(const char* name, CallbackLog& log, bool session = false)
{
    return NetworkCloudSyncFileManager::Get()->StartSync(String(name), session, true, &CallbackLog::DoneCallback, &log,
                                                         &CallbackLog::Status, &log);
}
} // namespace

TEST_F(CloudEngineTest, UnknownLocationStartsNothing)
{
    // StartSync refuses the name outright. The short Settle then gives a wrongly started request
    // time to show up as a report or as an action at the service.
    CallbackLog log;
    EXPECT_FALSE(Sync("nothing", log));
    Settle(50);
    EXPECT_EQ(log.DoneCount(), 0u);
    EXPECT_TRUE(log.mStatus.empty());
    EXPECT_TRUE(mService->Actions().empty());
}

TEST_F(CloudEngineTest, ServerStatusFailsTheCycle)
{
    // The service answers 500 to the first request, so no manifest or document reaches the client.
    // The cycle must still close with one finished status of zero bytes and one failed report
    // whose text is built from the HTTP status.
    WriteUserFile("slot1.save", "state");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    mService->FailWithStatus(500);
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 1);
    EXPECT_EQ(log.mStatus, std::vector<std::string>{"saves 1 0 0"});
    EXPECT_TRUE(log.mDone[0].mFailed);
    EXPECT_EQ(log.mDone[0].mError, "HTTP status 500");
}

// Runs two cycles on one file. In the first the service knows nothing of slot1.save, so it asks
// for an upload and a Commit follows; in the second both sides agree and nothing is transferred.
TEST_F(CloudEngineTest, UploadThenCommitWritesTheManifest)
{
    WriteUserFile("slot1.save", "machine A state");
    // Lies in the same folder but misses the "*.save" mask. If it were taken in, the byte total
    // below would no longer be 15.
    WriteUserFile("other.txt", "not synced");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log, true));
    Pump(log, 1);
    // Runs on past the first report, so that a second one would be counted by the check that
    // follows.
    Settle();
    ASSERT_EQ(log.DoneCount(), 1u);
    EXPECT_FALSE(log.mDone[0].mFailed) << log.mDone[0].mError;
    EXPECT_TRUE(log.mDone[0].mSession);
    EXPECT_FALSE(log.mDone[0].mChanged); // an upload changes nothing here
    // The content itself goes by PUT to the blob address, which the service does not log as an
    // action; only the two posts appear, in this order.
    EXPECT_EQ(mService->Actions(), (std::vector<std::string>{"saves:Sync", "saves:Commit"}));
    EXPECT_EQ(mService->Content("saves", "slot1.save"), "machine A state");
    EXPECT_TRUE(std::filesystem::exists(UserFolder() + "saves.mft"));
    ASSERT_FALSE(log.mStatus.empty());
    // The first eight characters are the name, a space, the finished flag and a space. The byte
    // counts of the last report are left open.
    EXPECT_EQ(log.mStatus.back().substr(0, 8), "saves 1 ");
    // Upload progress counts the bytes sent: never below 0, never past the total of 15.
    for (const std::string& s : log.mStatus)
    {
        long long done = -1, total = -1;
        int finished = -1;
        ASSERT_EQ(std::sscanf(s.c_str(), "saves %d %lld %lld", &finished, &done, &total), 3) << s;
        // Reports with the flag at 0 are the transfer's own. The finished one is skipped, as its
        // counts need not be those of the upload.
        if (finished == 0)
        {
            EXPECT_GE(done, 0) << s;
            EXPECT_LE(done, 15) << s;
            EXPECT_EQ(total, 15) << s;
        }
    }
    // "machine A state" is 15 bytes long, so a report of 15 out of 15 must have been seen at some
    // point.
    EXPECT_NE(std::find(log.mStatus.begin(), log.mStatus.end(), "saves 0 15 15"), log.mStatus.end());

    // Nothing to do: straight to the Commit, one report.
    CallbackLog again;
    // The recorded hash now equals both the local and the service's hash, so the Sync is answered
    // with no action. The log of posts grows from two to four (Sync and Commit again) while the
    // upload count stays at 1.
    ASSERT_TRUE(Sync("saves", again));
    Pump(again, 1);
    Settle();
    EXPECT_EQ(again.DoneCount(), 1u);
    EXPECT_FALSE(again.mDone[0].mFailed) << again.mDone[0].mError;
    EXPECT_EQ(mService->Actions().size(), 4u);
    EXPECT_EQ(mService->mUploads, 1);
}

TEST_F(CloudEngineTest, ConflictQueuesNoTransfer)
{
    WriteUserFile("a.save", "local a");
    WriteUserFile("b.save", "local b");
    mService->Put("saves", "a.save", "server a"); // differs from the local copy: conflict
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 1);
    Settle();
    EXPECT_EQ(log.DoneCount(), 1u);
    EXPECT_TRUE(log.mDone[0].mConflict);
    // A conflict is not a failure: the report has its own flag, and the error text stays empty.
    EXPECT_FALSE(log.mDone[0].mFailed);
    EXPECT_EQ(log.mDone[0].mError, "");
    EXPECT_EQ(mService->mUploads, 0); // b.save's upload waits for the resolution too
    EXPECT_EQ(mService->Actions(), std::vector<std::string>{"saves:Sync"});

    // Keeping the local copy uploads both and commits.
    CallbackLog resolved;
    // The second argument chooses the local side. The resolution takes a callback and a log of its
    // own, so its report does not mix with that of the first cycle.
    ASSERT_TRUE(NetworkCloudSyncFileManager::Get()->ResolveConflict("saves", true, &CallbackLog::DoneCallback, &resolved));
    Pump(resolved, 1);
    EXPECT_FALSE(resolved.mDone[0].mFailed) << resolved.mDone[0].mError;
    EXPECT_EQ(mService->Content("saves", "a.save"), "local a");
    // One upload is the resolved a.save, the other is b.save, which had been waiting.
    EXPECT_EQ(mService->mUploads, 2);
}

// Lets the Sync and the upload through and refuses each Commit, then counts the posts: the first
// one plus five repeats make six.
TEST_F(CloudEngineTest, RefusedCommitIsPostedAgainAtMostFiveTimes)
{
    WriteUserFile("slot1.save", "x");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    // A count of 100 is far more than the client may use up, so it is the client's own limit that
    // ends the series and not the service running out of refusals.
    mService->Refuse(1823, 100, "Commit");
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 6);
    // The fixture sets the retry delay to 20 ms, so 300 ms would be ample time for a seventh post.
    Settle(300);
    // Each refused Commit is reported; the sixth post is the last.
    EXPECT_EQ(log.DoneCount(), 6u);
    for (const CallbackLog::Done& d : log.mDone)
    {
        EXPECT_TRUE(d.mFailed);
        EXPECT_EQ(d.mError, "Refused");
    }
    std::vector<std::string> actions = mService->Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "saves:Commit"), 6);
    const std::vector<int64_t> times = mService->ActionTimes();
    // Entry 0 is the Sync and entries 1 to 6 are the Commits, so starting at 3 compares the last
    // four gaps between posts. The bound of 15 ms leaves some slack below the 20 ms delay.
    for (size_t i = 3; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 15) << "post " << i;
}

// No action is named in the refusal, so it already hits the Sync. The report must then carry both
// the server-code flag and the failed flag.
TEST_F(CloudEngineTest, ServerCodeIsReported)
{
    WriteUserFile("slot1.save", "x");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    mService->Refuse(1830, 1);
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 1);
    Settle();
    EXPECT_EQ(log.DoneCount(), 1u);
    EXPECT_TRUE(log.mDone[0].mServerCode);
    EXPECT_TRUE(log.mDone[0].mFailed);
}

// Starts with the first 1000 of 4000 bytes in place and checks that the transfer resumes there,
// that progress leaves out the bytes already present, and that the directory afterwards judges the
// file by its digest.
TEST_F(CloudEngineTest, PartialDownloadCountsTheRestOnly)
{
    const std::string content(4000, 'z');
    mService->Put("dlc1", "pack.bin", content);
    ASSERT_TRUE(Define("dlc1", eCloudLocation_ContentDlc));
    // A part of the file is already here, under its own name in the download location.
    Ptr<ResourceConcreteLocation> space = CloudFileTransferQueue::Get()->GetUserSpaceLocation();
    ASSERT_TRUE(space);
    WriteResource(space, "pack.bin", content.substr(0, 1000));
    // Adds a record by hand, as if an earlier sync had left one. With the previous hash equal to
    // that of the 1000 bytes, the service sees an unchanged local file and a changed one of its
    // own, and answers "download" instead of "conflict".
    CloudFileInfo& file = NetworkCloudSyncFileManager::Get()->FindLocation("dlc1")->mFiles["pack.bin"];
    file.mFileName = "pack.bin";
    file.mPrevHash = cloudtest::Md5Hex(content.substr(0, 1000)); // unchanged here, changed on the server
    CallbackLog log;
    ASSERT_TRUE(Sync("dlc1", log));
    Pump(log, 1);
    Settle();
    ASSERT_EQ(log.DoneCount(), 1u);
    EXPECT_FALSE(log.mDone[0].mFailed) << log.mDone[0].mError;
    EXPECT_TRUE(log.mDone[0].mChanged);
    ASSERT_FALSE(mService->mRangeStarts.empty());
    // The first GET asked for a range from byte 1000, so the part on disk was not fetched again.
    EXPECT_EQ(mService->mRangeStarts[0], 1000u);
    // Progress counts what was missing: its total is 3000, and it ends there.
    std::vector<std::string> progress;
    // Keeps the unfinished reports only: rfind with position 0 is a test for the prefix.
    for (const std::string& s : log.mStatus)
        if (s.rfind("dlc1 0 ", 0) == 0)
            progress.push_back(s);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "dlc1 0 3000 3000");
    // The last five characters hold the total, which must be 3000 (4000 less the 1000 present)
    // from the first report on, not just in the last.
    for (const std::string& s : progress)
        EXPECT_EQ(s.substr(s.size() - 5), " 3000") << s;
    EXPECT_EQ(log.mStatus.back(), "dlc1 1 0 0"); // the Commit's report
    ResourceLocationInfo info;
    ASSERT_TRUE(space->GetResourceInfo(Symbol("pack.bin"), info));
    EXPECT_EQ(info.mSize, 4000u);

    // The content directory shows the file while its digest is the service's, not once altered.
    ResourceDirectory_CloudSync* pDir = NetworkCloudSyncFileManager::Get()->FindLocation("dlc1")->mpDirectory;
    ASSERT_NE(pDir, nullptr);
    pDir->Unbind();
    EXPECT_TRUE(pDir->HasResource(Symbol("pack.bin"), nullptr));
    // The replacement has the same length, 4000 bytes, so size alone could not tell it from the
    // right file; the digest has to.
    WriteResource(space, "pack.bin", std::string(4000, 'y'));
    pDir->Unbind();
    EXPECT_FALSE(pDir->HasResource(Symbol("pack.bin"), nullptr));
    ResourceNameSet names;
    // The query itself succeeds although it finds nothing: true with an empty set means "no files
    // to show", unlike the false that an erased location gives.
    EXPECT_TRUE(pDir->GetResourceNames(names, nullptr));
    EXPECT_TRUE(names.empty());
}

// Changes the location's records directly and starts no cycle. It shows which questions the
// directory answers from the records, which also need the file on disk, and what is left after
// Erase.
TEST_F(CloudEngineTest, DirectoryShowsOnlyListedFiles)
{
    WriteUserFile("a.save", "a");
    WriteUserFile("b.save", "b");
    WriteUserFile("c.txt", "c");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    CloudLocation* pLocation = pManager->FindLocation("saves");
    ASSERT_TRUE(pLocation && pLocation->mpDirectory);
    ResourceDirectory_CloudSync& dir = *pLocation->mpDirectory;
    pLocation->mFiles["gone.save"].mFileName = "gone.save"; // listed, not in the folder
    // The file is still in the folder; the pending delete in its record is enough to hide it.
    pLocation->mFiles["b.save"].mAction = eCloudSyncAction_Delete;
    EXPECT_TRUE(dir.HasResource(Symbol("a.save"), nullptr));
    EXPECT_FALSE(dir.HasResource(Symbol("b.save"), nullptr));
    EXPECT_FALSE(dir.HasResource(Symbol("c.txt"), nullptr));
    EXPECT_FALSE(dir.HasResource(Symbol("gone.save"), nullptr));
    ResourceNameSet names;
    const String mask("*.SAVE");
    ASSERT_TRUE(dir.GetResourceNames(names, &mask));
    // Names come from the records, so gone.save is listed although HasResource denies it. b.save
    // is left out for its pending delete, c.txt was never taken in, and the upper-case mask shows
    // that matching ignores case.
    EXPECT_EQ(names, (ResourceNameSet{String("a.save"), String("gone.save")}));
    EXPECT_EQ(dir.GetResourceAccess(Symbol("nothing")), eResourceAccess_Read);
    Ptr<DataStream> stream;
    // Of the three opens only a read with a last argument of 0 gives a stream. The variable is
    // reused on purpose: after the first success, the empty results show that a refused open also
    // clears what it held.
    dir.OpenStream(stream, Symbol("a.save"), eResourceStream_Read, 0);
    EXPECT_TRUE(stream);
    dir.OpenStream(stream, Symbol("a.save"), eResourceStream_Write, 0);
    EXPECT_FALSE(stream);
    dir.OpenStream(stream, Symbol("a.save"), eResourceStream_Read, 1);
    EXPECT_FALSE(stream);
    // The directory is read-only to its users, so the file must still be on disk after the
    // refusal.
    EXPECT_FALSE(dir.DeleteResource(Symbol("a.save")));
    EXPECT_TRUE(std::filesystem::exists(UserFolder() + "a.save"));

    EXPECT_TRUE(pManager->Erase("saves"));
    // Erasing a location that has already been erased counts as success.
    EXPECT_TRUE(pManager->Erase("saves"));
    // The reference taken before the erase is still used here: the directory object has to outlive
    // its files and answer that there is nothing.
    EXPECT_FALSE(dir.HasResource(Symbol("a.save"), nullptr));
    ResourceLocationInfo info;
    EXPECT_FALSE(dir.GetResourceInfo(Symbol("a.save"), info));
    names.clear();
    EXPECT_FALSE(dir.GetResourceNames(names, nullptr));
    EXPECT_EQ(pManager->GetLocalSize("saves"), 0);
}

TEST_F(CloudEngineTest, LocationsOfTheManagerApi)
{
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    ASSERT_NE(pManager, nullptr);
    ASSERT_TRUE(Define("patch", eCloudLocation_ContentPatch));
    // Defining a known name again succeeds but changes nothing: the type stays the one given
    // first.
    ASSERT_TRUE(Define("patch", eCloudLocation_ContentDlc));
    EXPECT_EQ(pManager->FindLocation("patch")->mType, eCloudLocation_ContentPatch);
    EXPECT_FALSE(pManager->GetPatchPath().empty());
    EXPECT_EQ(pManager->GetLocalSize("nothing"), 0);
    WriteUserFile("s.save", "12345");
    // A name with a slash can be defined and its files are surveyed, which gives the size of 5 for
    // "12345", but StartSync turns it down.
    ASSERT_TRUE(Define("bad/name", eCloudLocation_UserDataSync, {"*.save"}));
    CallbackLog log;
    EXPECT_FALSE(Sync("bad/name", log));
    EXPECT_EQ(pManager->GetLocalSize("bad/name"), 5);
}

TEST_F(CloudEngineTest, RefusedFollowUpCommitIsReported)
{
    // A record the service names for deletion on its side is never surveyed here, so the Commit
    // body cannot be built: the cycle must end with a report, not silently.
    WriteUserFile("slot1.save", "x");
    // Neither side has ghost.save. Forcing an answer also makes an empty table entry for it, and
    // that is what brings the name into the service's file list.
    mService->ForceAction("saves", "ghost.save", "delete_on_server");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 1);
    Settle();
    ASSERT_EQ(log.DoneCount(), 1u);
    EXPECT_TRUE(log.mDone[0].mFailed);
    EXPECT_EQ(log.mDone[0].mError, "ProcessError");
    // The Commit was never posted, since its body could not be built; the failed report is the
    // only trace of it.
    EXPECT_EQ(mService->Actions(), std::vector<std::string>{"saves:Sync"});
}

TEST_F(CloudEngineTest, DirectoryQueriesDuringACycleSeeConsistentRecords)
{
    // Loading threads ask the location's directory while the service's answer and the transfers
    // change its records on other threads.
    for (int i = 0; i < 12; ++i)
        mService->Put("dlc1", "file" + std::to_string(i) + ".bin", std::string(500 + i, char('a' + i)));
    ASSERT_TRUE(Define("dlc1", eCloudLocation_ContentDlc));
    ResourceDirectory_CloudSync* pDir = NetworkCloudSyncFileManager::Get()->FindLocation("dlc1")->mpDirectory;
    ASSERT_NE(pDir, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    // Lists the names, asks for each one and unbinds, over and over, without any lock of its own:
    // the location has to keep its records consistent. What the answers are does not matter here,
    // only that the calls hold up.
    std::thread reader([&] {
        while (!stop.load())
        {
            ResourceNameSet names;
            pDir->GetResourceNames(names, nullptr);
            for (const String& name : names)
                pDir->HasResource(Symbol(name), nullptr);
            pDir->Unbind();
            ++queries;
        }
    });
    CallbackLog log;
    ASSERT_TRUE(Sync("dlc1", log));
    Pump(log, 1);
    // The reader uses locals of this test by reference, so it is stopped and joined before the
    // results are judged.
    stop = true;
    reader.join();
    EXPECT_FALSE(log.mDone[0].mFailed) << log.mDone[0].mError;
    // Shows that the reader got at least one full round in; without it the test could pass with no
    // queries made.
    EXPECT_GT(queries.load(), 0);
    ResourceNameSet names;
    // With the cycle over and the directory unbound once more, all twelve downloads must be
    // listed.
    pDir->Unbind();
    ASSERT_TRUE(pDir->GetResourceNames(names, nullptr));
    EXPECT_EQ(names.size(), 12u);
}

// While a location's transfers run, its directory keeps answering with the files it showed when
// they started: a game loading from it meanwhile finds them.
TEST_F(CloudEngineTest, TheDirectoryAnswersWhileTransfersRun)
{
    // Sits between the manager and a plain log: it asks the directory its questions from inside a
    // status callback, the moment when transfers are known to be under way, and stores the answers
    // for the test to compare later.
    struct Probe
    {
        cloudtest::CallbackLog mLog;
        ResourceDirectory_CloudSync* mpDir = nullptr;
        std::vector<std::string> mAsked;
        std::map<std::string, bool> mFound;
        ResourceNameSet mListed;
        bool mListedOk = false;
        bool mProbed = false;
        static void Status(const String& name, int32_t finished, int64_t done, int64_t total, void* user)
        {
            auto* self = static_cast<Probe*>(user);
            // A flag of 0 means the transfers have not finished. Setting mProbed first limits the
            // questions to the first such report, so later ones cannot overwrite the answers.
            if (finished == 0 && !self->mProbed)
            {
                self->mProbed = true;
                for (const std::string& asked : self->mAsked)
                    self->mFound[asked] = self->mpDir->HasResource(Symbol(asked.c_str()), nullptr);
                self->mListedOk = self->mpDir->GetResourceNames(self->mListed, nullptr);
            }
            // Every report is passed on to the log as well, with the log as its user pointer
            // instead of the probe.
            cloudtest::CallbackLog::Status(name, finished, done, total, &self->mLog);
        }
    };
    struct Row
    {
        const char* mLocation;
        std::vector<std::string> mLocal;
        std::vector<std::string> mServer;
        std::map<std::string, bool> mFound; // asked during the transfers
        std::vector<std::string> mListed;
    };
    // Row "up" only uploads. Row "both" uploads one file and downloads another, and the incoming
    // both_c.save is expected in the list while transfers still run; both_x.save exists nowhere
    // and must be denied.
    const Row rows[] = {
        {"up", {"up_a.save", "up_b.save"}, {}, {{"up_a.save", true}, {"up_b.save", true}}, {"up_a.save", "up_b.save"}},
        {"both", {"both_a.save"}, {"both_c.save"}, {{"both_a.save", true}, {"both_x.save", false}}, {"both_a.save", "both_c.save"}},
    };
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    for (const Row& row : rows)
    {
        for (const std::string& name : row.mLocal)
            WriteUserFile(name, std::string(20000, 'l'));
        for (const std::string& name : row.mServer)
            mService->Put(row.mLocation, name, std::string(20000, 's'));
        // The rows share one user folder, so each location takes only files with its own prefix,
        // for example "up_*.save".
        const std::string pattern = std::string(row.mLocation) + "_*.save";
        ASSERT_TRUE(Define(row.mLocation, eCloudLocation_UserDataSync, {pattern.c_str()})) << row.mLocation;
        Probe probe;
        probe.mpDir = pManager->FindLocation(String(row.mLocation))->mpDirectory;
        ASSERT_NE(probe.mpDir, nullptr) << row.mLocation;
        // The names have to be in place before StartSync, since the first status report may come
        // on another thread.
        for (const auto& [name, found] : row.mFound)
            probe.mAsked.push_back(name);
        // The two callbacks get different user pointers, the log for the final report and the
        // probe for the status; each casts its pointer back to its own type.
        ASSERT_TRUE(pManager->StartSync(String(row.mLocation), false, true, &cloudtest::CallbackLog::DoneCallback, &probe.mLog,
                                        &Probe::Status, &probe))
            << row.mLocation;
        Pump(probe.mLog, 1);
        Settle();
        EXPECT_FALSE(probe.mLog.mDone[0].mFailed) << probe.mLog.mDone[0].mError;
        // Without an unfinished report the probe would hold no answers, and the comparisons below
        // would mean nothing.
        ASSERT_TRUE(probe.mProbed) << row.mLocation;
        EXPECT_EQ(probe.mFound, row.mFound) << row.mLocation;
        EXPECT_TRUE(probe.mListedOk) << row.mLocation;
        ResourceNameSet listed;
        for (const std::string& name : row.mListed)
            listed.insert(String(name.c_str()));
        EXPECT_EQ(probe.mListed, listed) << row.mLocation;
    }
}

// Documents nested 100,000 deep, as a refusal (whose code is looked for) or as the answer itself,
// end the cycle as any other unreadable answer does.
TEST_F(CloudEngineTest, DeeplyNestedAnswersFailTheCycle)
{
    WriteUserFile("slot1.save", "x");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    // 100,000 opening brackets and as many closing ones: well-formed JSON, but deep enough to
    // exhaust the stack of a parser or destructor that recurses once per level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct
    {
        const char* mStatus;
        const char* mError;
    } rows[] = {{"Refused", "Refused"}, {"success", "ParseError"}};
    for (const auto& row : rows)
    {
        // A count of 1 is used up by the Sync of this round, so the next row starts with its own
        // answer.
        mService->AnswerDocument(deep, row.mStatus, 1);
        CallbackLog log;
        ASSERT_TRUE(Sync("saves", log)) << row.mStatus;
        Pump(log, 1);
        EXPECT_TRUE(log.mDone[0].mFailed) << row.mStatus;
        // No code can be found in the nested arrays, so the refusal must not pass for one that
        // carries a code.
        EXPECT_FALSE(log.mDone[0].mServerCode) << row.mStatus;
        EXPECT_EQ(log.mDone[0].mError, row.mError) << row.mStatus;
    }
}

// A resolution that only deletes on the service's side sends the Resync at once: the resolution's
// answer is whether it went out, and a refused one reports nothing.
TEST_F(CloudEngineTest, ResolutionThatDeletesOnTheServerAnswersForItsResync)
{
    struct Row
    {
        const char* mLocation;
        bool mGhost; // a record the Resync body cannot describe
        bool mResolved;
        std::vector<std::string> mActions;
        size_t mReports;
    };
    // In "keep" the Resync goes out and a Commit follows, with one report. In "stuck" the ghost
    // record prevents the Resync body, so ResolveConflict returns false and its callback is never
    // called.
    const Row rows[] = {
        {"keep", false, true, {"keep:Sync", "keep:Resync", "keep:Commit"}, 1},
        {"stuck", true, false, {"stuck:Sync"}, 0},
    };
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    for (const Row& row : rows)
    {
        const std::string file = std::string(row.mLocation) + "_a.save";
        mService->Put(row.mLocation, file, "server copy"); // gone here: keeping the local side deletes it there
        // Forced, so that the conflict does not depend on how the hashes of a missing local file
        // compare.
        mService->ForceAction(row.mLocation, file, "conflict");
        if (row.mGhost)
            mService->ForceAction(row.mLocation, std::string(row.mLocation) + "_ghost.save", "delete_on_server");
        const std::string pattern = std::string(row.mLocation) + "_*.save";
        // The order matters: the file must exist when the location is defined, so that it gets a
        // record, and be gone before the Sync, so that keeping the local side means deleting it on
        // the service.
        WriteUserFile(file, "local copy");
        ASSERT_TRUE(Define(row.mLocation, eCloudLocation_UserDataSync, {pattern.c_str()})) << row.mLocation;
        std::filesystem::remove(UserFolder() + file); // known to the location, gone from the folder
        CallbackLog log;
        ASSERT_TRUE(Sync(row.mLocation, log)) << row.mLocation;
        Pump(log, 1);
        ASSERT_TRUE(log.mDone[0].mConflict) << row.mLocation << " " << log.mDone[0].mError;
        CallbackLog resolved;
        EXPECT_EQ(pManager->ResolveConflict(String(row.mLocation), true, &CallbackLog::DoneCallback, &resolved),
                  row.mResolved)
            << row.mLocation;
        if (row.mReports)
            Pump(resolved, row.mReports);
        Settle();
        EXPECT_EQ(resolved.DoneCount(), row.mReports) << row.mLocation;
        std::vector<std::string> actions;
        // The service logs the posts of both rows in one list, so only those beginning with this
        // location's name are compared.
        for (const std::string& action : mService->Actions())
            if (action.rfind(std::string(row.mLocation) + ":", 0) == 0)
                actions.push_back(action);
        EXPECT_EQ(actions, row.mActions) << row.mLocation;
    }
}

// A Commit posted again after a refusal and then accepted still ends a failed cycle (the refusal's
// text stays with the location), and the report carries the text of the answer it follows: none.
TEST_F(CloudEngineTest, AcceptedRetryReportsNoErrorText)
{
    WriteUserFile("slot1.save", "x");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    // A single refusal: the first Commit fails and the repeat is accepted, which gives two
    // reports.
    mService->Refuse(1823, 1, "Commit");
    CallbackLog log;
    ASSERT_TRUE(Sync("saves", log));
    Pump(log, 2);
    Settle(300);
    ASSERT_EQ(log.DoneCount(), 2u);
    const struct
    {
        bool mFailed;
        const char* mError;
    } rows[] = {{true, "Refused"}, {true, ""}};
    // The first report carries the refusal's text. The second is still marked failed, but its text
    // is empty because it follows an accepted answer.
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(log.mDone[i].mFailed, rows[i].mFailed) << i;
        EXPECT_EQ(log.mDone[i].mError, rows[i].mError) << i;
    }
}

// An answer that carries no document of the location fails the cycle with "NoDocument", whether its
// manifest names the location or not: the request's own entry in the list is no answer.
TEST_F(CloudEngineTest, AnswerWithoutTheLocationsDocumentIsNoDocument)
{
    WriteUserFile("a.save", "a");
    ASSERT_TRUE(Define("saves", eCloudLocation_UserDataSync, {"*.save"}));
    // The first body has a document under another key while its manifest claims success for
    // "saves"; the second has an empty manifest. Neither holds the key "k-saves" under which the
    // document would be looked for.
    const char* bodies[] = {
        "{\"k-other\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"saves\",\"status\":\"success\"}]}}",
        "{\"k-manifest\":{\"doclist\":[]}}",
    };
    for (const char* body : bodies)
    {
        mService->AnswerBody(body, 1);
        CallbackLog log;
        ASSERT_TRUE(Sync("saves", log)) << body;
        Pump(log, 1);
        EXPECT_TRUE(log.mDone[0].mFailed) << body;
        EXPECT_EQ(log.mDone[0].mError, "NoDocument") << body;
        // A failed cycle also closes its status reports, with the finished flag and zero bytes.
        EXPECT_EQ(log.mStatus.back(), "saves 1 0 0") << body;
    }
}
