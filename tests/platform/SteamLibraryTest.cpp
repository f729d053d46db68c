#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Host/os/HostLog.h"
#include "Host/store/StoreApi.h"
#include "platform/SteamStore.h"

// The Steam client through the real dlopen path, against stand-in libraries the build makes
// (tests/fakes/FakeSteamLibrary.c).
using namespace Host;

namespace
{
std::vector<std::string> sLogLines;

void CaptureLog(const char* line)
{
    sLogLines.push_back(line);
}

// The stand-in library's controls, looked up in the same loaded image the store layer opens.
struct FakeLibrary
{
    explicit FakeLibrary(const char* path)
    {
        mHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!mHandle)
            return;
        Reset = Get<void (*)()>("FakeSteam_Reset");
        SetInitResult = Get<void (*)(bool)>("FakeSteam_SetInitResult");
        SetStoreAccepted = Get<void (*)(bool)>("FakeSteam_SetStoreAccepted");
        SetOverlayEnabled = Get<void (*)(bool)>("FakeSteam_SetOverlayEnabled");
        SetAchievementState = Get<void (*)(const char*, bool)>("FakeSteam_SetAchievementState");
        GetAchievementState = Get<int (*)(const char*)>("FakeSteam_GetAchievementState");
        QueueCallback = Get<bool (*)(int32_t, const void*, int32_t)>("FakeSteam_QueueCallback");
        QueuedCallbacks = Get<int (*)()>("FakeSteam_QueuedCallbacks");
        Log = Get<const char* (*)()>("FakeSteam_Log");
        ClearLog = Get<void (*)()>("FakeSteam_ClearLog");
        Comment = Get<const char* (*)()>("FakeSteam_Comment");
        RichPresenceValue = Get<const char* (*)()>("FakeSteam_RichPresenceValue");
        Reset();
    }
    ~FakeLibrary()
    {
        if (mHandle)
            dlclose(mHandle);
    }
    template <typename Fn> Fn Get(const char* name) { return reinterpret_cast<Fn>(dlsym(mHandle, name)); }

    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::string text = Log();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    void* mHandle = nullptr;
    void (*Reset)() = nullptr;
    void (*SetInitResult)(bool) = nullptr;
    void (*SetStoreAccepted)(bool) = nullptr;
    void (*SetOverlayEnabled)(bool) = nullptr;
    void (*SetAchievementState)(const char*, bool) = nullptr;
    int (*GetAchievementState)(const char*) = nullptr;
    bool (*QueueCallback)(int32_t, const void*, int32_t) = nullptr;
    int (*QueuedCallbacks)() = nullptr;
    const char* (*Log)() = nullptr;
    void (*ClearLog)() = nullptr;
    const char* (*Comment)() = nullptr;
    const char* (*RichPresenceValue)() = nullptr;
};

// Callback records in the library's layout: 64-bit game id, then a 32-bit result (and the
// user's id for the received record); the achievement record carries a group flag, a 128-byte
// name and two progress values at offsets 140 and 144.
std::vector<uint8_t> ResultRecord(uint64_t gameId, int32_t result, size_t size)
{
    std::vector<uint8_t> bytes(std::max<size_t>(size, 12), 0);
    std::memcpy(bytes.data(), &gameId, 8);
    std::memcpy(bytes.data() + 8, &result, 4);
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> AchievementRecord(uint64_t gameId, const std::string& name, uint32_t current, uint32_t max,
                                       size_t size = 148)
{
    std::vector<uint8_t> bytes(std::max<size_t>(size, 148), 0);
    std::memcpy(bytes.data(), &gameId, 8);
    std::memcpy(bytes.data() + 9, name.data(), std::min<size_t>(name.size(), 128));
    std::memcpy(bytes.data() + 140, &current, 4);
    std::memcpy(bytes.data() + 144, &max, 4);
    bytes.resize(size);
    return bytes;
}

// Records what the library delivered.
struct RecordingSink : SteamCallbackSink
{
    void OnUserStatsReceived(uint64_t gameId, int32_t result) override
    {
        mEvents.push_back("received " + std::to_string(gameId) + " " + std::to_string(result));
    }
    void OnUserStatsStored(uint64_t gameId, int32_t result) override
    {
        mEvents.push_back("stored " + std::to_string(gameId) + " " + std::to_string(result));
    }
    void OnUserAchievementStored(uint64_t gameId, bool group, const char* name, uint32_t current,
                                 uint32_t max) override
    {
        mEvents.push_back("achievement " + std::to_string(gameId) + " " + (group ? "group " : "") + name + " " +
                          std::to_string(current) + "/" + std::to_string(max));
    }
    std::vector<std::string> mEvents;
};

class SteamLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sLogLines.clear();
        SetHostLogSink(&CaptureLog);
        SetSteamApiLoader(nullptr);
    }
    void TearDown() override
    {
        StopSteam();
        unsetenv("KESTRUNE_STEAM_LIBRARY");
        SetHostLogSink(nullptr);
    }
    static void UseLibrary(const char* path) { setenv("KESTRUNE_STEAM_LIBRARY", path, 1); }
    static bool Contains(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines)
            if (line == text)
                return true;
        return false;
    }
};
} // namespace

TEST_F(SteamLibraryTest, BoundLibraryAnswersThroughItsInterfaces)
{
    FakeLibrary fake(FAKE_STEAM_API);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API);
    std::unique_ptr<SteamApi> api = LoadSteamApi();
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(sLogLines.empty()) << "a complete library is bound silently: " << sLogLines.front();
    EXPECT_FALSE(api->HasUserStats()) << "interfaces exist only once the library runs";
    ASSERT_TRUE(api->Init());
    EXPECT_TRUE(api->HasUser());
    EXPECT_TRUE(api->HasUserStats());
    EXPECT_TRUE(api->HasFriends()) << "found under its versioned accessor name";
    EXPECT_TRUE(api->HasUtils());
    EXPECT_EQ(api->GetAppId(), 0x12345678u);
    EXPECT_TRUE(api->IsLoggedOn());
    EXPECT_EQ(api->GetSteamId(), 76561190000000042ull);

    fake.SetAchievementState("FOUND_KEY", true);
    bool achieved = false;
    EXPECT_TRUE(api->GetAchievement("FOUND_KEY", achieved));
    EXPECT_TRUE(achieved);
    achieved = true;
    EXPECT_FALSE(api->GetAchievement("UNKNOWN", achieved));
    EXPECT_TRUE(achieved) << "a failed read leaves the value";
    EXPECT_TRUE(api->SetAchievement("OPENED_DOOR"));
    EXPECT_EQ(fake.GetAchievementState("OPENED_DOOR"), 1);
    EXPECT_TRUE(api->ClearAchievement("OPENED_DOOR"));
    EXPECT_EQ(fake.GetAchievementState("OPENED_DOOR"), 0);

    int32_t count = 0;
    float distance = 0.0f;
    EXPECT_FALSE(api->GetStatInt("steps", count));
    EXPECT_TRUE(api->SetStatInt("steps", -12));
    EXPECT_TRUE(api->SetStatFloat("distance", 2.5f));
    EXPECT_TRUE(api->GetStatInt("steps", count));
    EXPECT_TRUE(api->GetStatFloat("distance", distance));
    EXPECT_EQ(count, -12);
    EXPECT_EQ(distance, 2.5f);
    EXPECT_TRUE(api->StoreStats());
    fake.SetStoreAccepted(false);
    EXPECT_FALSE(api->StoreStats());
    EXPECT_TRUE(api->ResetAllStats(true));
    EXPECT_EQ(fake.GetAchievementState("FOUND_KEY"), 0);

    EXPECT_TRUE(api->SetRichPresence("status", "In the lighthouse"));
    EXPECT_STREQ(fake.RichPresenceValue(), "In the lighthouse");
    EXPECT_TRUE(api->IsOverlayEnabled());
    api->ActivateOverlayToWebPage("https://example.com/");
    api->ActivateOverlay("Achievements");
    api->SetMiniDumpComment("main - Autobuild - 0123");
    EXPECT_STREQ(fake.Comment(), "main - Autobuild - 0123");

    const std::vector<std::string> log = fake.LogLines();
    EXPECT_EQ(log.front(), "Init") << "the callback pipe is asked for before start-up";
    EXPECT_TRUE(Contains(log, "Overlay page https://example.com/"));
    EXPECT_TRUE(Contains(log, "Overlay Achievements"));
    for (const std::string& line : log)
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

TEST_F(SteamLibraryTest, CallbackRecordsAreCheckedBeforeDelivery)
{
    FakeLibrary fake(FAKE_STEAM_API);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API);
    std::unique_ptr<SteamApi> api = LoadSteamApi();
    ASSERT_NE(api, nullptr);
    ASSERT_TRUE(api->Init());
    RecordingSink sink;

    const std::string longName(200, 'N'); // no terminator within the record's 128 bytes
    struct Row
    {
        int32_t id;
        std::vector<uint8_t> bytes;
        std::string expected; // empty: dropped
    } rows[] = {
        {1101, ResultRecord(77, 1, 20), "received 77 1"},
        {1102, ResultRecord(77, 8, 12), "stored 77 8"},
        {1101, ResultRecord(77, 1, 11), ""}, // shorter than game id and result
        {1103, AchievementRecord(77, "ACT1", 0, 0), "achievement 77 ACT1 0/0"},
        {1103, AchievementRecord(77, "ACT2", 3, 10), "achievement 77 ACT2 3/10"},
        {1103, AchievementRecord(77, "ACT3", 0, 0, 147), ""}, // progress cut off
        {1103, AchievementRecord(77, longName, 0, 0), "achievement 77 " + std::string(128, 'N') + " 0/0"},
        {1104, ResultRecord(77, 1, 20), ""}, // not one of ours
        {1102, {}, ""},
    };

    // Nothing is delivered before a sink is registered; the records are still consumed.
    fake.QueueCallback(1101, ResultRecord(1, 1, 20).data(), 20);
    api->RunCallbacks();
    EXPECT_EQ(fake.QueuedCallbacks(), 0);

    api->RegisterCallbacks(&sink);
    std::vector<std::string> expected;
    for (const Row& row : rows)
    {
        ASSERT_TRUE(fake.QueueCallback(row.id, row.bytes.data(), static_cast<int32_t>(row.bytes.size())));
        if (!row.expected.empty())
            expected.push_back(row.expected);
    }
    api->RunCallbacks();
    EXPECT_EQ(fake.QueuedCallbacks(), 0) << "every record is freed";
    EXPECT_EQ(sink.mEvents, expected);
    for (const std::string& line : fake.LogLines())
        EXPECT_EQ(line.find("not freed"), std::string::npos) << line;

    api->UnregisterCallbacks(&sink);
    fake.QueueCallback(1101, ResultRecord(77, 1, 20).data(), 20);
    api->RunCallbacks();
    EXPECT_EQ(sink.mEvents.size(), expected.size()) << "nothing after unregistering";
}

TEST_F(SteamLibraryTest, EngineClientRunsOnTheLibrary)
{
    FakeLibrary fake(FAKE_STEAM_API);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API);
    SteamCreateHolder();
    SteamStartupAndPump();
    ASSERT_TRUE(IsSteamActive());
    Steam::AchievementManager* m = GetSteamAchievementManager();
    ASSERT_NE(m, nullptr);
    const uint64_t gameId = 0x345678;
    EXPECT_EQ(m->GetGameId(), gameId);
    EXPECT_NE(std::string(fake.Comment()).find(" - Autobuild - "), std::string::npos);
    EXPECT_TRUE(Contains(fake.LogLines(), "RequestCurrentStats"));
    EXPECT_EQ(GetSteamUserId(), 76561190000000042ull);
    EXPECT_FALSE(m->UnlockAchievement(String("ACT1"))) << "stats not ready";

    fake.SetAchievementState("ACT0", true);
    m->FindOrAddAchievement(String("ACT0"));
    fake.QueueCallback(1101, ResultRecord(gameId, 1, 20).data(), 20);
    SteamStartupAndPump();
    ASSERT_TRUE(m->AreStatsReady());
    EXPECT_TRUE(m->GetAchievements().at(String("ACT0")).mAchieved);

    fake.ClearLog();
    EXPECT_TRUE(m->UnlockAchievement(String("ACT1")));
    EXPECT_TRUE(m->UnlockAchievement(String("ACT2")));
    fake.SetStoreAccepted(false);
    SteamStartupAndPump();
    EXPECT_TRUE(m->IsStorePending());
    fake.SetStoreAccepted(true);
    SteamStartupAndPump();
    EXPECT_FALSE(m->IsStorePending());
    EXPECT_EQ(fake.LogLines(),
              (std::vector<std::string>{"SetAchievement ACT1", "SetAchievement ACT2", "StoreStats", "StoreStats"}));

    const auto confirm = AchievementRecord(gameId, "ACT1", 0, 0);
    fake.QueueCallback(1103, confirm.data(), static_cast<int32_t>(confirm.size()));
    SteamStartupAndPump();
    EXPECT_TRUE(m->GetAchievements().at(String("ACT1")).mAchieved);

    m->SetRichPresence(String("status"), String(std::string(300, 'v')));
    EXPECT_EQ(std::strlen(fake.RichPresenceValue()), 255u);
    int32_t steps = 0;
    EXPECT_TRUE(m->SetStatInt(String("steps"), 9));
    EXPECT_TRUE(m->GetStatInt(String("steps"), steps));
    EXPECT_EQ(steps, 9);
    EXPECT_TRUE(m->OpenOverlayWebPage(String("https://example.com/")));
    fake.SetOverlayEnabled(false);
    EXPECT_FALSE(m->OpenOverlayWebPage(String("https://example.com/")));

    StopSteam();
    EXPECT_FALSE(IsSteamActive());
    EXPECT_TRUE(sLogLines.empty());
}

TEST_F(SteamLibraryTest, MissingEntryPointLeavesItsFeatureIdle)
{
    FakeLibrary fake(FAKE_STEAM_API_NOSTORE);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API_NOSTORE);
    SteamCreateHolder();
    SteamStartupAndPump();
    ASSERT_TRUE(IsSteamActive()) << "the rest of Steam still runs";
    ASSERT_EQ(sLogLines.size(), 1u);
    EXPECT_NE(sLogLines[0].find("user statistics"), std::string::npos) << sLogLines[0];
    EXPECT_NE(sLogLines[0].find("SteamAPI_ISteamUserStats_StoreStats"), std::string::npos) << sLogLines[0];
    EXPECT_EQ(sLogLines[0].find("RequestCurrentStats"), std::string::npos) << sLogLines[0];
    EXPECT_FALSE(Contains(fake.LogLines(), "RequestCurrentStats")) << "no statistics without their interface";
    EXPECT_EQ(GetSteamUserId(), 76561190000000042ull) << "the user interface is bound on its own";

    Steam::AchievementManager* m = GetSteamAchievementManager();
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->UnlockAchievement(String("ACT1")));
    for (int frame = 0; frame < 3; ++frame)
        SteamStartupAndPump();
    EXPECT_EQ(sLogLines.size(), 1u) << "said once";
}

TEST_F(SteamLibraryTest, StatisticsRunWithoutTheRequestOfOlderLibraries)
{
    FakeLibrary fake(FAKE_STEAM_API_NOREQUEST);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API_NOREQUEST);
    SteamCreateHolder();
    SteamStartupAndPump();
    ASSERT_TRUE(IsSteamActive());
    EXPECT_TRUE(sLogLines.empty()) << "the request is optional: " << sLogLines.front();
    Steam::AchievementManager* m = GetSteamAchievementManager();
    ASSERT_NE(m, nullptr);
    // The library delivers the statistics on its own.
    fake.QueueCallback(1101, ResultRecord(m->GetGameId(), 1, 20).data(), 20);
    SteamStartupAndPump();
    ASSERT_TRUE(m->AreStatsReady());
    EXPECT_TRUE(m->UnlockAchievement(String("ACT1")));
    SteamStartupAndPump();
    EXPECT_EQ(fake.GetAchievementState("ACT1"), 1);
    EXPECT_FALSE(m->IsStorePending());
}

TEST_F(SteamLibraryTest, WithoutTheCallbackPipeTheLibraryRunsItsOwn)
{
    FakeLibrary fake(FAKE_STEAM_API_NODISPATCH);
    ASSERT_NE(fake.mHandle, nullptr) << dlerror();
    UseLibrary(FAKE_STEAM_API_NODISPATCH);
    SteamCreateHolder();
    SteamStartupAndPump();
    ASSERT_TRUE(IsSteamActive());
    ASSERT_EQ(sLogLines.size(), 1u);
    EXPECT_NE(sLogLines[0].find("callbacks"), std::string::npos) << sLogLines[0];
    EXPECT_TRUE(Contains(fake.LogLines(), "RunCallbacks"));
    EXPECT_FALSE(GetSteamAchievementManager()->AreStatsReady());
}

TEST_F(SteamLibraryTest, FailedStartOrForeignLibraryStaysInactive)
{
    {
        FakeLibrary fake(FAKE_STEAM_API);
        ASSERT_NE(fake.mHandle, nullptr) << dlerror();
        fake.SetInitResult(false);
        UseLibrary(FAKE_STEAM_API);
        SteamCreateHolder();
        SteamStartupAndPump();
        SteamStartupAndPump();
        EXPECT_FALSE(IsSteamActive());
        EXPECT_TRUE(sLogLines.empty()) << "a Steam that does not start is not reported";
        EXPECT_EQ(fake.LogLines().size(), 1u) << "start-up tried once";
        StopSteam();
    }
    // A library that is not Steam's: refused with one line, never called.
    UseLibrary("libz.so.1");
    EXPECT_EQ(LoadSteamApi(), nullptr);
    ASSERT_EQ(sLogLines.size(), 1u);
    EXPECT_NE(sLogLines[0].find("no Steam start-up entry point"), std::string::npos) << sLogLines[0];
}
