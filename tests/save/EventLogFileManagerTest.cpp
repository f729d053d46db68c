/*
 * Checks how the manager keeps event log files within a byte limit, and how the names of uploaded
 * files are stored and their files deleted at the next start. The reservation tests drive a
 * manager of their own with sizes it is merely told. The upload and startup tests use the engine's
 * manager, so they also cover what GameEngine::Startup and Shutdown do with it. Time comes from a
 * fake clock that the fixture installs before a test body runs and the tests move by hand.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "resources/ObjectCache.h"
#include "streams/DataStream.h"
#include "resources/PropertySet.h"
#include "save/EventLogFileManager.h"
#include "save/SaveTestSupport.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

using namespace SaveTest;

namespace
{
double sNow = 0.0;
double Clock()
{
    return sNow;
}

constexpr int32_t kMiB = 1024 * 1024;

class EventLogFileManagerTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Not 0, because the write gate starts at 0: 100 - 0 is more than 30 s, so a first upload
        // can be written without moving the clock. Set anew for each test, since tests add to it.
        sNow = 100.0;
        EventLogFileManager::SetClock(&Clock);
    }
    void TearDown() override
    {
        EventLogFileManager::SetClock(nullptr);
        EngineFixture::TearDown();
    }

    // A small file made through "<User>/", so the location knows it.
    static void WriteUserFile(const std::string& name)
    {
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
        ASSERT_TRUE(user);
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> stream = user->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(stream);
        DataStreamOp op;
        char byte = 'x';
        op.mpBuffer = &byte;
        op.mSize = 1;
        ASSERT_TRUE(stream->Write(op));
    }

    // A file in the user folder that the manager is told is bytes long.
    void MakeFile(EventLogFileManager& manager, const std::string& name, int32_t bytes)
    {
        WriteUserFile(name);
        // The file on disk has one byte; its size is whatever this call says. The limit can so be
        // tested without writing megabytes.
        manager.CommitFile(String(name.c_str()), bytes);
    }

    static Set<String> FileList()
    {
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
        Set<String> names;
        if (!user || !ObjectCache::Get())
            return names;
        HandleBase handle = ObjectCache::Get()->FindHandle(
            ResourceAddressMakeChild(user->GetAddress(), ResourceAddressRegistry::NameSymbol("elfdl.prop")));
        // With no object behind the handle the answer is an empty set, so callers cannot tell a
        // missing property set from an empty list.
        if (PropertySet* set = static_cast<PropertySet*>(handle.GetObject()))
            set->GetKeyValue(Symbol("FileList"), names);
        return names;
    }

    std::vector<std::string> Listed(const EventLogFileManager& manager)
    {
        std::vector<std::string> names;
        for (const EventLogFileManager::FileEntry& e : manager.GetFiles())
            names.push_back(e.mName.c_str());
        return names;
    }
};
} // namespace

TEST_F(EventLogFileManagerTest, ReservingDeletesOldestNamesButNeverTheStoreOrTheTarget)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventLogFileManager manager;
    // The limit is one byte under 10 MiB: 0x9fffff is 10485759.
    manager.Initialize(0x9fffff, {String("old")}, String("old_0"));
    ASSERT_TRUE(manager.IsActive());
    MakeFile(manager, "old_0.estore", 4 * kMiB);
    MakeFile(manager, "old_1_Page9.epage", 4 * kMiB);
    MakeFile(manager, "old_2_Page3.epage", 3 * kMiB);
    // Already over the limit: committing records a size, and making room is left to ReserveSpace.
    EXPECT_EQ(manager.GetUsedBytes(), 11 * kMiB);

    // 11 MiB in use plus 1 wanted is 12, over the limit. The current store is passed over, so
    // old_1 goes: 11 - 4 = 7, and 7 + 1 = 8 fits, which is why old_2 stays.
    EXPECT_TRUE(manager.ReserveSpace(String("old_3_Page1.epage"), kMiB));
    EXPECT_EQ(Listed(manager), (std::vector<std::string>{"old_0.estore", "old_2_Page3.epage"}));
    EXPECT_EQ(manager.GetUsedBytes(), 7 * kMiB);
    EXPECT_TRUE(UserFileExists("old_0.estore")) << "the current store file stays";
    EXPECT_FALSE(UserFileExists("old_1_Page9.epage"));
    EXPECT_TRUE(UserFileExists("old_2_Page3.epage"));

    // The file being written is not deleted to make room for itself.
    EXPECT_FALSE(manager.ReserveSpace(String("old_2_Page3.epage"), 7 * kMiB));
    // 4 + 7 = 11 MiB is too much even without this file's own 3, and the one other file is the
    // store, so nothing may be deleted.
    EXPECT_TRUE(UserFileExists("old_2_Page3.epage"));

    // Committing a listed name moves it to the end with its new size.
    manager.CommitFile(String("old_0.estore"), kMiB);
    EXPECT_EQ(Listed(manager), (std::vector<std::string>{"old_2_Page3.epage", "old_0.estore"}));
    // 3 + 1: the store's former 4 MiB must be taken off, or the sum would be 8.
    EXPECT_EQ(manager.GetUsedBytes(), 4 * kMiB);
}

TEST_F(EventLogFileManagerTest, InactiveManagerRefusesEveryReservation)
{
    // Without Initialize a manager is inactive, and even one byte is refused.
    EventLogFileManager manager;
    EXPECT_FALSE(manager.IsActive());
    EXPECT_FALSE(manager.ReserveSpace(String("x.epage"), 1));
    EXPECT_FALSE(manager.CommitFile(String("x.epage"), 1));
}

TEST_F(EventLogFileManagerTest, UploadedNamesAreWrittenAtMostEveryThirtySecondsAndPurgedAtTheNextStart)
{
    ASSERT_TRUE(GameEngine::Startup(""));
    EventLogFileManager* manager = EventLogFileManager::Get();
    ASSERT_NE(manager, nullptr);
    WriteUserFile("session_1.estore");
    WriteUserFile("session_1_Page4.epage");
    WriteUserFile("session_2.estore");
    auto fileList = [] { return FileList(); };

    // The first upload of the run is written at the next frame: the gate starts at 0.
    manager->AddUploadedName(String("session_1.estore"));
    manager->Update();
    EXPECT_EQ(manager->GetWaitingUploadedCount(), 0);
    EXPECT_EQ(fileList().size(), 1u);

    manager->AddUploadedName(String("session_1_Page4.epage"));
    sNow += 10.0;
    manager->Update();
    EXPECT_EQ(manager->GetWaitingUploadedCount(), 1) << "within 30 s of the last write";
    // The clock is now 135, 35 s after the write at 100. Had the held-back Update at 110 restarted
    // the interval, only 25 s would have passed.
    sNow += 25.0;
    manager->Update();
    EXPECT_EQ(manager->GetWaitingUploadedCount(), 0) << "measured from the last write";
    EXPECT_EQ(fileList().size(), 2u);

    // A name still waiting at shutdown is written by the last flush.
    manager->AddUploadedName(String("session_2.estore"));
    sNow += 1.0;
    manager->Update();
    EXPECT_EQ(manager->GetWaitingUploadedCount(), 1);
    GameEngine::Shutdown();

    ASSERT_TRUE(GameEngine::Startup(""));
    EXPECT_FALSE(UserFileExists("session_1.estore"));
    EXPECT_FALSE(UserFileExists("session_1_Page4.epage"));
    EXPECT_FALSE(UserFileExists("session_2.estore"));
    EXPECT_TRUE(fileList().empty());
    EXPECT_TRUE(UserFileExists(SessionName() + ".estore"));
}

TEST_F(EventLogFileManagerTest, StartupListsTheManagedFilesInNameOrder)
{
    std::filesystem::create_directories(UserFolder());
    // Made before the engine runs, so the startup scan has to find them, and not in name order, so
    // the sorting shows.
    std::ofstream(UserFolder() + "session_9_Page2.epage") << "12345";
    std::ofstream(UserFolder() + "session_8.estore") << "123";
    std::ofstream(UserFolder() + "other_1.estore") << "1";
    std::ofstream(UserFolder() + "session_9_Page2.epage.saving") << "1";
    ASSERT_TRUE(GameEngine::Startup(""));
    EventLogFileManager* manager = EventLogFileManager::Get();
    std::vector<std::string> names = Listed(*manager);
    // The session's own store was written after the scan, so it comes last.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "session_8.estore");
    EXPECT_EQ(names[1], "session_9_Page2.epage");
    for (const std::string& name : names)
    {
        EXPECT_EQ(name.find(".saving"), std::string::npos);
        EXPECT_EQ(name.rfind("other", 0), std::string::npos);
    }
}
