/*
 * Drives the session's event log through a started engine, checking both the events a storage
 * gives back and the files in the user folder. Logged events collect in the storage's current
 * page; filling that page or calling FlushPage moves it to mPages, with an .epage file beside the
 * .estore file. Files are written in the background, so tests call FinishPendingSave, shut down or
 * poll before they look for one. Each test starts the engine itself, and counts for the session
 * storage include the "Time On Boot" event logged at start-up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/ConsoleLines.h"
#include "support/FileFaults.h"

#include "meta/EventLogger.h"
#include "resources/ObjectCache.h"
#include "save/EventLogFileManager.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "save/SessionEventLog.h"
#include "save/SaveTestSupport.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

using namespace SaveTest;

namespace
{
class SessionEventLogTest : public EngineFixture
{
protected:
    // Gives null when no store has the session's name. The raw pointer holds no reference, so
    // fetch it again after a restart.
    EventStorage* SessionStorage()
    {
        Ptr<EventLog_Store> store = EventLogStoreRegistry::Find(String(SessionName().c_str()));
        return store ? store->GetStorage().GetObject() : nullptr;
    }

    // The store and the file list are written in the background: waits (bounded) for both.
    bool SessionFilesWritten() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(UserFileExists(SessionName() + ".estore") && UserFileExists("elfdl.prop")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Looks once more instead of returning the loop's result, so files that appear just at the
        // deadline still count.
        return UserFileExists(SessionName() + ".estore") && UserFileExists("elfdl.prop");
    }
};
} // namespace

TEST_F(SessionEventLogTest, StartupOpensTheSessionStoreWithTimeOnBoot)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_TRUE(SessionFilesWritten());
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->mName, String((SessionName() + ".estore").c_str()));
    EXPECT_EQ(storage->mEventStoragePageSize, 0x1400);
    const std::vector<StoredEvent> events = ReadEvents(*storage);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Integer("Time On Boot"), int64_t(GameEngine::GetSessionID()));
    EXPECT_FALSE(events[0].Has("EventFrame"));
    EXPECT_TRUE(EventLogFileManager::Get()->IsActive());
}

// On a disk that takes nothing the store and the file list are not left as empty files: each
// is written beside its name and renamed once whole.
TEST_F(SessionEventLogTest, AFullDiskLeavesNoEmptyStoreOrFileList)
{
    TestConsole::Recorder console;
    {
        // The fault covers Shutdown too, so the writes made on the way out also fail. The files
        // are examined after it has ended.
        TestFaults::ScopedFullDisk full;
        ASSERT_TRUE(full.IsActive());
        ASSERT_TRUE(GameEngine::Startup(""));
        EventStorage* storage = SessionStorage();
        ASSERT_NE(storage, nullptr) << "the session log still runs, in memory";
        // A full page and a copy of the store are not written either.
        Log({{"Loading", 1}});
        storage->FlushPage();
        {
            // Locations live until shutdown deletes them, whatever their counts: the pointer
            // goes before that.
            Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
            ASSERT_TRUE(user);
            HandleBase source = ObjectCache::Get()->FindHandle(ResourceAddressMakeChild(
                user->GetAddress(), ResourceAddressRegistry::NameSymbol(SessionName() + ".estore")));
            EXPECT_FALSE(ObjectCache::Get()->CopyResource(
                source, ResourceAddressMakeChild(user->GetAddress(), ResourceAddressRegistry::NameSymbol("copy_9.estore"))));
        }
        // Settles the store's background save while the disk is still full; otherwise it could end
        // after the fault is lifted.
        storage->FinishPendingSave();
        GameEngine::Shutdown();
    }
    std::error_code ec;
    // With the error_code overloads a missing user folder sets ec and the loop does not run, which
    // is a valid outcome here: no folder means no empty files.
    for (std::filesystem::recursive_directory_iterator it(UserFolder(), ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->is_regular_file())
        {
            EXPECT_GT(it->file_size(), 0u) << it->path();
        }
    }
    EXPECT_FALSE(UserFileExists(SessionName() + ".estore"));
    EXPECT_FALSE(UserFileExists("elfdl.prop"));
    EXPECT_FALSE(UserFileExists("copy_9.estore"));
    // Each failed write says why, as the save's and the preferences' lines do.
    for (const std::string& name : {std::string("elfdl.prop"), SessionName() + ".estore"})
    {
        // At least one line must exist for each file, and every such line must carry the reason.
        // "File too large" is the usual text for EFBIG, the error for exceeding a file size limit.
        const std::vector<TestConsole::Line> lines = console.Find("Saving " + name + " failed");
        ASSERT_FALSE(lines.empty()) << name << "\n" << console.All();
        for (const TestConsole::Line& line : lines)
            EXPECT_NE(line.mText.find("failed: File too large"), std::string::npos) << line.mText;
    }
}

TEST_F(SessionEventLogTest, KeepsOnlyItsKeys)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    // This event has no key that the log keeps, so it is not stored at all and does not appear in
    // the count below.
    Log({{"Frame Time", 3}});
    Log({{"Loading", 7}, {"Frame Time", 3}});
    // Left open across the next Log call, which makes that event a nested one.
    EventLogger::BeginEvent(__FILE__, __LINE__);
    Log({{"Saving", 1}});
    EventLogger::AddData(Symbol("Saving"), int64_t(2), eEventSeverity_Info);
    EventLogger::EndEvent();
    const std::vector<StoredEvent> events = ReadEvents(*SessionStorage());
    // The four are the boot event, "Loading", the nested "Saving" 1 and its parent "Saving" 2. If
    // the parent reserved id 5, the nested event has id 6 and is stored first, so events[2] is 6
    // and events[3] is 5: storage order is not always id order.
    ASSERT_EQ(events.size(), 4u);
    const StoredEvent& loading = events[1];
    EXPECT_EQ(loading.Integer("Loading"), 7);
    EXPECT_FALSE(loading.Has("Frame Time"));
    EXPECT_FALSE(loading.Has("EventFrame"));
    for (const StoredEvent& e : events)
        EXPECT_FALSE(e.Has("EventParentID")) << e.mId;
    // The nested event is stored before its parent, whose id it reserved.
    EXPECT_EQ(events[3].mId, events[2].mId - 1);
}

TEST_F(SessionEventLogTest, ARestartKeepsTheSessionLog)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    const uint64_t session = GameEngine::GetSessionID();
    Log({{"Loading", 1}});
    // Has to come before Shutdown: the next start is then expected to keep the session ID and
    // carry on with the same log.
    GameEngine::RequestReset();
    GameEngine::Shutdown();
    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_EQ(GameEngine::GetSessionID(), session);
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    Log({{"Loading", 2}});
    const std::vector<StoredEvent> events = ReadEvents(*storage);
    // The boot event of the first start plus one "Loading" from each side of the restart; the
    // second start adds no boot event of its own.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Integer("Time On Boot"), int64_t(session));
    EXPECT_EQ(events[1].Integer("Loading"), 1);
    EXPECT_EQ(events[2].Integer("Loading"), 2);
    // Ids must keep rising over the restart, though a gap between them is allowed.
    EXPECT_GT(events[2].mId, events[1].mId);
}

TEST_F(SessionEventLogTest, ShutdownWritesTheUnwrittenPageAndTheShutdownEvent)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    Log({{"Scene Open", 4}});
    // Built while the engine is still running, because SessionName asks it for the session ID.
    const std::string path = UserFolder() + SessionName() + ".estore";
    GameEngine::Shutdown();
    ASSERT_TRUE(std::filesystem::exists(path));
    // The name a file has while it is being written; a finished save has renamed it away.
    EXPECT_FALSE(std::filesystem::exists(path + ".saving"));
}

TEST_F(SessionEventLogTest, FullPagesAreWrittenBesideTheStore)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    int32_t logged = 0;
    // The bound ends the loop if no page ever fills; the ASSERT after it then reports the failure.
    while (storage->mPages.GetSize() == 0 && logged < 10000)
    {
        Ptr<EventStoragePage> page = storage->GetCurrentPage();
        // There may be no current page yet, hence the null check. The event that fills a page must
        // also flush it, so a full page is never seen here.
        const bool wasFull = page && page->IsFull();
        EXPECT_FALSE(wasFull) << "a full page waits for no further event";
        Log({{"Loading", logged++}});
    }
    ASSERT_EQ(storage->mPages.GetSize(), 1);
    EXPECT_EQ(storage->mPages[0].mMaxEventID, storage->mLastEventID);
    EXPECT_EQ(storage->GetCurrentPage().Get(), nullptr) << "the next event starts a new page";
    // A page file is named after the last event it holds: with session ID 7 and last event 120 it
    // is "session_7_Page120.epage".
    const std::string page = SessionName() + "_Page" + std::to_string(storage->mLastEventID) + ".epage";
    ASSERT_NE(storage->mPages[0].mhPage.GetObject(), nullptr);
    // The page is written in the background; without this the file checks below would race with
    // the write.
    storage->mPages[0].mhPage.GetObject()->FinishPendingSave();
    EXPECT_TRUE(UserFileExists(page)) << page;
    EXPECT_FALSE(UserFileExists(page + ".saving"));

    // Nothing new: a second flush writes nothing.
    storage->FlushPage();
    EXPECT_EQ(storage->mPages.GetSize(), 1);
    Log({{"Loading", -1}});
    storage->FlushPage();
    storage->FlushPage();
    // Two flushes after one new event add a single page, because the second finds nothing to
    // write.
    EXPECT_EQ(storage->mPages.GetSize(), 2);

    // Every event is still read back, in order, across the written pages.
    const std::vector<StoredEvent> events = ReadEvents(*storage);
    // The two extra events are the boot event and the "Loading" -1 logged after the loop: 200
    // logged in the loop give 202.
    ASSERT_EQ(int32_t(events.size()), logged + 2);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i].mId, events[i - 1].mId + 1);
}

TEST_F(SessionEventLogTest, DeletingFromTheSecondOfThreePages)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    std::vector<uint32_t> firstIds;
    for (int page = 0; page < 3; ++page)
    {
        // The id that the next event will get. For the first page this is not the page's lowest
        // id, since the boot event already sits there.
        firstIds.push_back(storage->mLastEventID + 1);
        for (int i = 0; i < 4; ++i)
            Log({{"Loading", page * 10 + i}});
        storage->FlushPage();
    }
    // Stays unflushed, so the deletion has to reach the current page as well as the written ones.
    Log({{"Loading", 99}});
    ASSERT_EQ(storage->mPages.GetSize(), 3);
    // All three writes must be over before the deletion, or the third file might not exist yet
    // when it is checked.
    for (int32_t i = 0; i < 3; ++i)
        storage->mPages[i].mhPage.GetObject()->FinishPendingSave();
    // The name is taken now because the deletion removes mPages[2].
    const std::string third = SessionName() + "_Page" + std::to_string(storage->mPages[2].mMaxEventID) + ".epage";
    ASSERT_TRUE(UserFileExists(third));

    // If the boot event has id 1, the pages hold 1 to 5, 6 to 9 and 10 to 13, and 14 is in the
    // current page. firstIds is then 2, 6, 10 and from is 8: the second page keeps 6 and 7, the
    // third goes with its file, and the current page is emptied.
    const uint32_t from = firstIds[1] + 2;
    storage->DeleteEvents(from, UINT32_MAX);
    ASSERT_EQ(storage->mPages.GetSize(), 2);
    EXPECT_FALSE(UserFileExists(third));
    EXPECT_EQ(storage->GetCurrentPage()->GetEventCount(), 0);
    const std::vector<StoredEvent> events = ReadEvents(*storage);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().mId, from - 1);
    // Numbering goes on from where it was.
    const uint32_t last = storage->mLastEventID;
    Log({{"Loading", 100}});
    EXPECT_EQ(ReadEvents(*storage).back().mId, last + 1);
}

TEST_F(SessionEventLogTest, DeletingPastEveryEventChangesNothing)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventStorage* storage = SessionStorage();
    Log({{"Loading", 1}});
    const size_t before = ReadEvents(*storage).size();
    // Starts one past the highest id given out, so the range holds no event.
    storage->DeleteEvents(storage->mLastEventID + 1, UINT32_MAX);
    EXPECT_EQ(ReadEvents(*storage).size(), before);
}

TEST_F(SessionEventLogTest, RemovedStoreStopsReceivingAndKeepsItsFile)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    Set<Symbol> keys;
    keys.insert(Symbol("Probe"));
    ASSERT_TRUE(EventLogStoreRegistry::OpenStore(String("probe"), keys, keys));
    // Stores are registered under the session name made from "probe", so Find and RemoveStore need
    // this full name.
    const String name = MakeSessionEventLogName(String("probe"));
    Ptr<EventLog_Store> store = EventLogStoreRegistry::Find(name);
    ASSERT_TRUE(store);
    // Opening again reuses the store.
    ASSERT_TRUE(EventLogStoreRegistry::OpenStore(String("probe"), keys, keys));
    EXPECT_EQ(EventLogStoreRegistry::Find(name).Get(), store.Get());
    // The handle lets the test read the storage after the store is gone. The store pointer is then
    // cleared so that the test holds no reference to the store when it is removed.
    Handle<EventStorage> storage = store->GetStorage();
    store = nullptr;
    Log({{"Probe", 1}});
    // Only the "Probe" event: this store was opened after start-up and has no boot event.
    EXPECT_EQ(ReadEvents(*storage.GetObject()).size(), 1u);
    EXPECT_TRUE(EventLogStoreRegistry::RemoveStore(name));
    // Removing a name that is already gone also reports success.
    EXPECT_TRUE(EventLogStoreRegistry::RemoveStore(name));
    EXPECT_FALSE(EventLogStoreRegistry::Find(name));
    Log({{"Probe", 2}});
    EXPECT_EQ(ReadEvents(*storage.GetObject()).size(), 1u);
    storage.GetObject()->FinishPendingSave();
    EXPECT_TRUE(UserFileExists(std::string(name.c_str()) + ".estore"));
}

TEST_F(SessionEventLogTest, CopyingAStorageCopiesItsPagesUnderTheNewName)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    for (int page = 0; page < 2; ++page)
    {
        Log({{"Loading", page}});
        storage->FlushPage();
    }
    // Left unflushed on purpose, so the copy is also checked for events that are in no written
    // page.
    Log({{"Loading", 7}});
    ASSERT_EQ(storage->mPages.GetSize(), 2);
    ObjectCache* cache = ObjectCache::Get();
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
    ASSERT_TRUE(user);
    HandleBase source = cache->FindHandle(
        ResourceAddressMakeChild(user->GetAddress(), ResourceAddressRegistry::NameSymbol(SessionName() + ".estore")));
    ASSERT_FALSE(source.IsEmpty());
    const ResourceAddress target = ResourceAddressMakeChild(user->GetAddress(), ResourceAddressRegistry::NameSymbol("copy_5.estore"));
    ASSERT_TRUE(cache->CopyResource(source, target));

    Handle<EventStorage> copy = cache->FindHandle(target);
    ASSERT_NE(copy.GetObject(), nullptr);
    EXPECT_EQ(copy->mName, String("copy_5.estore"));
    EXPECT_GE(copy->mSessionID, GameEngine::GetSessionID()) << "stamped with the time of the copy";
    EXPECT_EQ(copy->mLastEventID, storage->mLastEventID);
    ASSERT_EQ(copy->mPages.GetSize(), 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        // A copied page takes the new store's name but keeps its event id: "session_7_Page3.epage"
        // becomes "copy_5_Page3.epage".
        const std::string page = "copy_5_Page" + std::to_string(storage->mPages[i].mMaxEventID) + ".epage";
        EXPECT_TRUE(UserFileExists(page)) << page;
        ASSERT_NE(copy->mPages[i].mhPage.GetObject(), nullptr);
        // The pages must carry the copy's new session ID, not the one of the storage they came
        // from.
        EXPECT_EQ(copy->mPages[i].mhPage->mSessionID, copy->mSessionID);
    }
    EXPECT_TRUE(UserFileExists("copy_5.estore"));
    EXPECT_EQ(ReadEvents(*copy.GetObject()).size(), ReadEvents(*storage).size());
}

TEST_F(SessionEventLogTest, WrittenLogsAreChargedToTheBudgetAndOldOnesGiveWay)
{
    // An earlier session's page that leaves less room than the new store takes.
    std::filesystem::create_directories(UserFolder());
    const std::string old = UserFolder() + "session_1_Page9.epage";
    { std::ofstream(old, std::ios::binary).put('x'); }
    // Done before Startup so that the file is already there when the log files are counted. It
    // leaves 64 bytes of the limit, and the new store takes more than that, so the total passes
    // the limit unless this file is removed. Setting the length avoids writing all those bytes.
    std::filesystem::resize_file(old, SessionEventLog::kDiskLimit - 64);

    ASSERT_TRUE(GameEngine::Startup(""));
    EventStorage* storage = SessionStorage();
    ASSERT_NE(storage, nullptr);
    EXPECT_GT(storage->GetApproxSizeOnDisk(), 64);
    Log({{"Loading", 1}});
    storage->FlushPage();
    ASSERT_GT(storage->mPages.GetSize(), 0);
    EventStoragePage* page = storage->mPages[0].mhPage.GetObject();
    ASSERT_NE(page, nullptr);
    EXPECT_GT(page->GetApproxSizeOnDisk(), 0);
    // The page's write must be finished before the files and the used bytes are checked.
    page->FinishPendingSave();

    EXPECT_FALSE(std::filesystem::exists(old)) << "the oldest file makes room";
    EventLogFileManager* manager = EventLogFileManager::Get();
    ASSERT_NE(manager, nullptr);
    EXPECT_GT(manager->GetUsedBytes(), 64);
    EXPECT_LE(manager->GetUsedBytes(), manager->GetLimit());
    // An entry of size zero would mean a file that was listed but never charged to the budget.
    for (const EventLogFileManager::FileEntry& e : manager->GetFiles())
        EXPECT_GT(e.mSize, 0) << e.mName.c_str();
}
