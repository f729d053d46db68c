#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Host/os/HostClock.h"
#include "Host/store/FakeStoreApi.h"
#include "platform/EngineLife.h"
#include "platform/GogGalaxy.h"
#include "platform/PlatformStore.h"
#include "platform/SteamStore.h"
#include "platform/SteamStoreClient.h"
#include "support/ConsoleLines.h"

using namespace Host;

namespace
{
FakeSteamApi* sStoreClientSteam = nullptr;
FakeGalaxyApi* sGalaxy = nullptr;
int sSteamLoads = 0;
int sGalaxyLoads = 0;

std::unique_ptr<SteamApi> LoadFakeSteam()
{
    ++sSteamLoads;
    auto api = std::make_unique<FakeSteamApi>();
    sStoreClientSteam = api.get();
    return api;
}

std::unique_ptr<GalaxyApi> LoadFakeGalaxy()
{
    ++sGalaxyLoads;
    auto api = std::make_unique<FakeGalaxyApi>();
    sGalaxy = api.get();
    return api;
}

std::unique_ptr<SteamApi> LoadNothing()
{
    ++sSteamLoads;
    return nullptr;
}

int64_t sCounter = 0;
int64_t FakeCounter()
{
    return sCounter;
}

class StoreClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sSteamLoads = sGalaxyLoads = 0;
        sStoreClientSteam = nullptr;
        sGalaxy = nullptr;
        sCounter = 0;
        SetPerformanceCounterSource(&FakeCounter);
    }
    void TearDown() override
    {
        StopSteam();
        StopGalaxy();
        SetSteamApiLoader(nullptr);
        SetGalaxyApiLoader(nullptr);
        SetPerformanceCounterSource(nullptr);
    }
    void AdvanceSeconds(double seconds)
    {
        sCounter += static_cast<int64_t>(seconds * static_cast<double>(PerformanceFrequency()));
    }
    // Galaxy started on the fake library with its achievement manager, and a sign-in answered.
    void StartGalaxyAndSignIn(GogAchievementManager*& m)
    {
        SetGalaxyApiLoader(&LoadFakeGalaxy);
        GalaxyCreateHolder();
        GalaxyStartupAndPump();
        m = GetGogAchievementManager();
        ASSERT_NE(m, nullptr);
        sGalaxy->QueueAuthSuccess();
        GalaxyStartupAndPump();
    }
};
} // namespace

TEST_F(StoreClientTest, WithoutLibrariesBothStayInactive)
{
    // The real loaders, pointed at libraries that are not there.
    setenv("KESTRUNE_STEAM_LIBRARY", "/nonexistent/libsteam_api.so", 1);
    setenv("KESTRUNE_GALAXY_LIBRARY", "/nonexistent/libGalaxy64.so", 1);
    EXPECT_EQ(LoadSteamApi(), nullptr);
    EXPECT_EQ(LoadGalaxyApi(), nullptr);
    SteamStartupAndPump();
    GalaxyStartupAndPump();
    EXPECT_FALSE(HasSteamHolder()) << "nothing happens before the holders exist";
    SteamCreateHolder();
    GalaxyCreateHolder();
    for (int frame = 0; frame < 3; ++frame)
    {
        SteamStartupAndPump();
        GalaxyStartupAndPump();
    }
    EXPECT_FALSE(IsSteamActive());
    EXPECT_FALSE(IsGalaxyActive());
    EXPECT_EQ(GetSteamAchievementManager(), nullptr);
    EXPECT_EQ(GetGogAchievementManager(), nullptr);
    EXPECT_EQ(GetSteamUserId(), 0u);
    unsetenv("KESTRUNE_STEAM_LIBRARY");
    unsetenv("KESTRUNE_GALAXY_LIBRARY");
}

TEST_F(StoreClientTest, SteamLoadsOnceAndStaysOffWhenInitFails)
{
    SetSteamApiLoader(&LoadNothing);
    SteamCreateHolder();
    SteamStartupAndPump();
    SteamStartupAndPump();
    EXPECT_EQ(sSteamLoads, 1) << "tried once per process";
    EXPECT_FALSE(IsSteamActive());
}

TEST_F(StoreClientTest, SteamAchievementsAndStores)
{
    SetSteamApiLoader(&LoadFakeSteam);
    SteamCreateHolder();
    SteamStartupAndPump();
    ASSERT_TRUE(IsSteamActive());
    Steam::AchievementManager* m = GetSteamAchievementManager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetGameId(), 0x345678u) << "the low 24 bits of the application id";
    EXPECT_EQ(sStoreClientSteam->mLog.front(), "RequestCurrentStats");
    // Branch text, "Autobuild" and the source revision (the last word of the engine version).
    const std::string version = GameEngine::GetEngineVersion();
    EXPECT_EQ(sStoreClientSteam->mComment, std::string(GameEngine::GetBuildBranch()) + " - Autobuild - " +
                                               version.substr(version.rfind(' ') + 1));
    EXPECT_FALSE(m->UnlockAchievement(String("FIRST"))) << "stats not ready";
    EXPECT_TRUE(m->GetAchievementTable().empty());

    sStoreClientSteam->mAchievements = {{"FIRST", false}, {"SECOND", true}};
    m->FindOrAddAchievement(String("SECOND"));
    sStoreClientSteam->QueueStatsReceived(999, kSteamResultOk); // another game
    SteamStartupAndPump();
    EXPECT_FALSE(m->AreStatsReady());
    sStoreClientSteam->QueueStatsReceived(m->GetGameId(), kSteamResultOk);
    SteamStartupAndPump();
    ASSERT_TRUE(m->AreStatsReady());
    EXPECT_TRUE(m->GetAchievements().at(String("SECOND")).mAchieved);

    sStoreClientSteam->mLog.clear();
    EXPECT_TRUE(m->UnlockAchievement(String("FIRST")));
    EXPECT_TRUE(m->UnlockAchievement(String("THIRD")));
    EXPECT_FALSE(m->GetAchievements().count(String("FIRST"))) << "unchanged until Steam confirms";
    sStoreClientSteam->mStoreAccepted = false;
    SteamStartupAndPump();
    EXPECT_TRUE(m->IsStorePending()) << "a refused store is asked again";
    sStoreClientSteam->mStoreAccepted = true;
    SteamStartupAndPump();
    EXPECT_FALSE(m->IsStorePending());
    EXPECT_EQ(sStoreClientSteam->mLog, (std::vector<std::string>{"SetAchievement FIRST", "SetAchievement THIRD", "StoreStats",
                                                      "StoreStats"}));

    sStoreClientSteam->QueueAchievementStored(m->GetGameId(), "THIRD", 3, 10);
    SteamStartupAndPump();
    EXPECT_FALSE(m->GetAchievements().count(String("THIRD"))) << "progress is not an unlock";
    sStoreClientSteam->QueueAchievementStored(m->GetGameId(), "THIRD", 0, 0);
    SteamStartupAndPump();
    EXPECT_TRUE(m->GetAchievements().at(String("THIRD")).mAchieved);

    // Result 8: every known achievement read again.
    sStoreClientSteam->mLog.clear();
    sStoreClientSteam->QueueStatsStored(m->GetGameId(), kSteamResultInvalidParam);
    SteamStartupAndPump();
    EXPECT_EQ(std::count_if(sStoreClientSteam->mLog.begin(), sStoreClientSteam->mLog.end(),
                            [](const std::string& s) { return s.rfind("GetAchievement", 0) == 0; }),
              2);

    const auto table = m->GetAchievementTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(std::string(table[0].mKey.c_str()), "SECOND");
    EXPECT_EQ(std::string(table[1].mId.c_str()), "THIRD");

    m->SetRichPresence(String("steam_display"), String(std::string(300, 'v')));
    EXPECT_EQ(sStoreClientSteam->mRichPresence["steam_display"].size(), 255u);
    EXPECT_TRUE(m->OpenOverlayWebPage(String("https://example.com/")));
    sStoreClientSteam->mOverlayEnabled = false;
    EXPECT_FALSE(m->OpenOverlayWebPage(String("https://example.com/")));
    m->ResetStatsAndAchievements(true);
    EXPECT_FALSE(m->GetAchievements().at(String("SECOND")).mAchieved);
    EXPECT_EQ(GetSteamUserId(), sStoreClientSteam->mSteamId);

    FakeSteamApi* api = sStoreClientSteam;
    (void)api;
    StopSteam();
    EXPECT_FALSE(IsSteamActive());
    EXPECT_EQ(GetSteamAchievementManager(), nullptr);
}

TEST_F(StoreClientTest, GalaxyRetryDelaysAndStopReasons)
{
    SetGalaxyApiLoader(&LoadFakeGalaxy);
    GalaxyCreateHolder();
    GalaxyStartupAndPump();
    ASSERT_TRUE(IsGalaxyActive());
    GogAchievementManager* m = GetGogAchievementManager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(sGalaxy->mClientId.size(), 17u);
    EXPECT_EQ(sGalaxy->mClientSecret.size(), 64u);
    EXPECT_EQ(sGalaxy->mSignIns, 1) << "the first sign-in is asked at once";

    // Reason 3 three times: 2, 4, 8 seconds.
    const float expected[] = {2.0f, 4.0f, 8.0f};
    for (float delay : expected)
    {
        sGalaxy->QueueAuthFailure(3);
        GalaxyStartupAndPump();
        EXPECT_EQ(m->GetRetryDelay(), delay);
        EXPECT_TRUE(m->IsRetryPending());
        const int signIns = sGalaxy->mSignIns;
        AdvanceSeconds(delay - 0.5f);
        GalaxyStartupAndPump();
        EXPECT_EQ(sGalaxy->mSignIns, signIns) << "not before " << delay << " s";
        AdvanceSeconds(0.5);
        GalaxyStartupAndPump();
        EXPECT_EQ(sGalaxy->mSignIns, signIns + 1) << "at " << delay << " s";
    }
    sGalaxy->QueueAuthFailure(4);
    GalaxyStartupAndPump();
    EXPECT_FALSE(m->IsRetryPending()) << "reason 4 stops retrying";
    const int signIns = sGalaxy->mSignIns;
    AdvanceSeconds(100);
    GalaxyStartupAndPump();
    EXPECT_EQ(sGalaxy->mSignIns, signIns);

    // A lost sign-in is retried on the next step.
    sGalaxy->QueueAuthSuccess();
    GalaxyStartupAndPump();
    EXPECT_TRUE(m->IsSignedIn());
    sGalaxy->QueueAuthLost();
    GalaxyStartupAndPump();
    EXPECT_EQ(m->GetRetryDelay(), 0.0f);
    GalaxyStartupAndPump();
    EXPECT_EQ(sGalaxy->mSignIns, signIns + 1);
}

TEST_F(StoreClientTest, GalaxyAchievementsUseUnderscoreKeys)
{
    GogAchievementManager* m = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartGalaxyAndSignIn(m));
    ASSERT_TRUE(m->IsSignedIn());
    EXPECT_EQ(sGalaxy->mLog.back(), "RequestUserStatsAndAchievements " + std::to_string(sGalaxy->mUserId));
    EXPECT_FALSE(m->UnlockAchievement(String("act1_done"))) << "stats not retrieved";
    sGalaxy->mAchievements["act1_done"] = true;
    m->FindOrAddAchievement(String("act1.done"));
    sGalaxy->QueueStatsRetrieved(true);
    GalaxyStartupAndPump();
    ASSERT_TRUE(m->AreStatsRetrieved());
    EXPECT_EQ(std::string(m->GetAchievements().at(String("act1.done")).mKey.c_str()), "act1_done");
    EXPECT_TRUE(m->GetAchievements().at(String("act1.done")).mAchieved);

    EXPECT_TRUE(m->UnlockAchievement(String("act2_done")));
    EXPECT_TRUE(m->IsStorePending());
    GalaxyStartupAndPump();
    EXPECT_FALSE(m->IsStorePending());
    sGalaxy->QueueAchievementUnlocked("act2_done");
    GalaxyStartupAndPump();
    const auto table = m->GetAchievementTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(std::string(table[0].mKey.c_str()), "act1_done");
    EXPECT_EQ(std::string(table[0].mId.c_str()), "act1.done");
    EXPECT_EQ(std::string(table[1].mId.c_str()), "act2.done");

    m->ResetStatsAndAchievements(false);
    EXPECT_TRUE(m->GetAchievements().at(String("act1.done")).mAchieved) << "false does nothing";
    m->SetRichPresence(String("anything"), String("In the lighthouse"));
    EXPECT_EQ(sGalaxy->mRichPresence["status"], "In the lighthouse");
    EXPECT_EQ(m->GetGalaxyUserId(), sGalaxy->mUserId);

    FakeGalaxyApi* api = sGalaxy;
    (void)api;
    StopGalaxy();
    EXPECT_FALSE(IsGalaxyActive());
}

// Galaxy's statistics results each name themselves on the console; a failed store reads every
// known achievement again, and a failed call of Galaxy's own is named too.
TEST_F(StoreClientTest, GalaxyStatisticsResultsAndFailuresOnTheConsole)
{
    TestConsole::Recorder console;
    GogAchievementManager* m = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartGalaxyAndSignIn(m));
    sGalaxy->QueueStatsRetrieved(false);
    GalaxyStartupAndPump();
    EXPECT_EQ(console.Find("GOG GALAXY: Stats retrieve failed!").size(), 1u) << console.All();
    EXPECT_FALSE(m->AreStatsRetrieved());
    EXPECT_FALSE(m->SetStatInt(String("KILLS"), 1)) << "nothing before the statistics";
    int32_t kills = 0;
    EXPECT_FALSE(m->GetStatInt(String("KILLS"), kills));

    sGalaxy->QueueStatsRetrieved(true);
    GalaxyStartupAndPump();
    ASSERT_TRUE(m->AreStatsRetrieved());
    m->FindOrAddAchievement(String("act1.done"));
    EXPECT_TRUE(m->SetStatInt(String("KILLS"), 4));
    EXPECT_TRUE(m->SetStatFloat(String("TIME"), 0.5f));
    float time = 0.0f;
    EXPECT_TRUE(m->GetStatInt(String("KILLS"), kills));
    EXPECT_TRUE(m->GetStatFloat(String("TIME"), time));
    EXPECT_EQ(kills, 4);
    EXPECT_EQ(time, 0.5f);

    sGalaxy->QueueStatsStored(true);
    GalaxyStartupAndPump();
    EXPECT_EQ(console.Find("GOG GALAXY: Stat stored!").size(), 1u) << console.All();
    sGalaxy->mLog.clear();
    sGalaxy->mAchievements["act1_done"] = true;
    sGalaxy->QueueStatsStored(false);
    GalaxyStartupAndPump();
    EXPECT_EQ(console.Find("GOG GALAXY: Stats store failed!").size(), 1u) << console.All();
    EXPECT_EQ(std::count(sGalaxy->mLog.begin(), sGalaxy->mLog.end(), std::string("GetAchievement act1_done")), 1)
        << "the refresh reads the known achievements again";
    EXPECT_TRUE(m->GetAchievements().at(String("act1.done")).mAchieved);

    sGalaxy->mFailCalls = true;
    m->ResetStatsAndAchievements(true);
    EXPECT_EQ(console.Find("error resetting stats").size(), 1u) << console.All();
    EXPECT_TRUE(m->GetAchievements().at(String("act1.done")).mAchieved) << "a failed reset clears nothing";
    m->SetRichPresence(String("status"), String("x"));
    EXPECT_EQ(console.Find("error SetRichPresenceContext").size(), 1u) << console.All();
    EXPECT_FALSE(m->SetStatFloat(String("TIME"), 1.0f)) << "an error reported is false";
    sGalaxy->mFailCalls = false;
}

TEST_F(StoreClientTest, GalaxyInitFailureResetsAndStaysOff)
{
    struct Loader
    {
        static std::unique_ptr<GalaxyApi> Load()
        {
            auto api = std::make_unique<FakeGalaxyApi>();
            api->mInitResult = false;
            return api;
        }
    };
    SetGalaxyApiLoader(&Loader::Load);
    GalaxyCreateHolder();
    GalaxyStartupAndPump();
    GalaxyStartupAndPump();
    EXPECT_FALSE(IsGalaxyActive());
}

TEST_F(StoreClientTest, GalaxyCredentialsComeFromSettingsWhenSet)
{
    EXPECT_STREQ(GetGogClientId(), kGogClientId);
    EXPECT_STREQ(GetGogClientSecret(), kGogClientSecret);
    setenv("KESTRUNE_GALAXY_CLIENT_ID", "12345678901234567", 1);
    setenv("KESTRUNE_GALAXY_CLIENT_SECRET", "ab", 1);
    SetGalaxyApiLoader(&LoadFakeGalaxy);
    GalaxyCreateHolder();
    GalaxyStartupAndPump();
    unsetenv("KESTRUNE_GALAXY_CLIENT_ID");
    unsetenv("KESTRUNE_GALAXY_CLIENT_SECRET");
    ASSERT_TRUE(IsGalaxyActive());
    EXPECT_EQ(sGalaxy->mClientId, "12345678901234567");
    EXPECT_EQ(sGalaxy->mClientSecret, "ab");
}

TEST_F(StoreClientTest, ScriptsGetSteamsTableWhileActiveElseGalaxys)
{
    InstallStoreClientFactories();
    EXPECT_TRUE(GetStoreAchievementTable().empty()) << "no store clients";

    // Steam without a library, Galaxy signed in with its statistics.
    SetSteamApiLoader(&LoadNothing);
    SetGalaxyApiLoader(&LoadFakeGalaxy);
    EnsurePlatformStoreClient(eStore_Steam);
    EnsurePlatformStoreClient(eStore_GogGalaxy);
    SteamStartupAndPump();
    GalaxyStartupAndPump();
    GetPlatformStoreClient(eStore_GogGalaxy)->AddAchievementName(String("act1.done"));
    EXPECT_TRUE(GetStoreAchievementTable().empty()) << "Galaxy's statistics have not arrived";
    sGalaxy->QueueAuthSuccess();
    GalaxyStartupAndPump();
    sGalaxy->mAchievements["act1_done"] = true;
    sGalaxy->QueueStatsRetrieved(true);
    GalaxyStartupAndPump();
    std::vector<StoreAchievementRow> table = GetStoreAchievementTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(std::string(table[0].mKey.c_str()), "act1_done");
    EXPECT_EQ(std::string(table[0].mId.c_str()), "act1.done");
    EXPECT_TRUE(table[0].mAchieved);
    DestroyPlatformStoreClients();

    // An active Steam answers, even before its statistics (an empty table), Galaxy or not.
    SetSteamApiLoader(&LoadFakeSteam);
    EnsurePlatformStoreClient(eStore_Steam);
    EnsurePlatformStoreClient(eStore_GogGalaxy);
    SteamStartupAndPump();
    GalaxyStartupAndPump();
    EXPECT_TRUE(GetStoreAchievementTable().empty());
    Steam::AchievementManager* steam = GetSteamAchievementManager();
    ASSERT_NE(steam, nullptr);
    sStoreClientSteam->mAchievements = {{"ACT0", true}};
    sStoreClientSteam->QueueStatsReceived(steam->GetGameId(), kSteamResultOk);
    SteamStartupAndPump();
    GetPlatformStoreClient(eStore_Steam)->AddAchievementName(String("ACT0"));
    table = GetStoreAchievementTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(std::string(table[0].mKey.c_str()), "ACT0");
    EXPECT_EQ(std::string(table[0].mId.c_str()), "ACT0");
    EXPECT_TRUE(table[0].mAchieved);
    DestroyPlatformStoreClients();
    SetPlatformStoreFactory(eStore_Steam, nullptr);
    SetPlatformStoreFactory(eStore_GogGalaxy, nullptr);
}
