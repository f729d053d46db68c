/*
 * Runs store calls from Lua against fake Steam and GOG Galaxy interfaces and checks what arrives
 * at each, along with the achievement tables handed to scripts and the suspend callback. The
 * loader functions give a fake to the store layer and keep a plain pointer to it, through which
 * the tests queue replies and read values and logs. The order matters: factories and loaders are
 * set first, then the platform is created, the script asks for the external platforms, and a pump
 * brings the interfaces up. A queued reply takes effect at the next pump.
 */
#include "ScriptApiTestUtil.h"
#include "Host/store/FakeStoreApi.h"
#include "meta/DCArray.h"
#include "platform/GameWindow_PC.h"
#include "platform/GogGalaxy.h"
#include "platform/KRPlatform.h"
#include "platform/Platform_PC.h"
#include "platform/PlatformStore.h"
#include "platform/SteamStore.h"
#include "platform/SteamStoreClient.h"

namespace {

// A client that is active at once and needs no store interface behind it. Its ids, first and
// second, differ from the keys, so a table that mixed up key and id would show.
class RowsClient : public PlatformStoreClient
{
public:
    bool IsActive() override { return true; }
    std::vector<StoreAchievementRow> GetAchievementTable() override
    {
        return {{String("ACH_A"), String("first"), true}, {String("ACH_B"), String("second"), false}};
    }
};

PlatformStoreClient* MakeRowsClient()
{
    return new RowsClient();
}

// These pointers do not own the fakes; the unique_ptr returned by the loader does. They are null
// until the loader has run, which the tests assert before use, and must not be used once the
// interface is gone.
Host::FakeSteamApi* sHookSteam = nullptr;
Host::FakeGalaxyApi* sHookGalaxy = nullptr;

std::unique_ptr<Host::GalaxyApi> LoadHookGalaxy()
{
    auto api = std::make_unique<Host::FakeGalaxyApi>();
    sHookGalaxy = api.get();
    return api;
}

std::unique_ptr<Host::SteamApi> LoadNoSteam()
{
    // A null interface stands for a machine without Steam; the test that uses this loader checks
    // that Steam is then not active.
    return nullptr;
}

std::unique_ptr<Host::SteamApi> LoadHookSteam()
{
    auto api = std::make_unique<Host::FakeSteamApi>();
    sHookSteam = api.get();
    return api;
}

class StoreScriptHooksTest : public ScriptScope
{
protected:
    void TearDown() override
    {
        // Clients, factories, loaders and hook pointers are global, so what one test sets would
        // otherwise reach the next. The clients go first, while the interfaces still exist, and
        // the base fixture's part comes last because it was set up first.
        DestroyPlatformStoreClients();
        SetPlatformStoreFactory(eStore_Steam, nullptr);
        SetPlatformStoreFactory(eStore_GogGalaxy, nullptr);
        StopSteam();
        StopGalaxy();
        Host::SetSteamApiLoader(nullptr);
        Host::SetGalaxyApiLoader(nullptr);
        sHookSteam = nullptr;
        sHookGalaxy = nullptr;
        KRPlatform::ResetForTests();
        ScriptScope::TearDown();
    }

    // The pushed value as text: nil, or "key=id/achieved;" per entry in key order.
    static std::string TakePushed(lua_State* L)
    {
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return "nil";
        }
        std::string text;
        // The keys are asked for in a fixed order because Lua gives no order when walking a table.
        // A key outside these three would go unnoticed.
        for (const char* key : {"ACH_A", "ACH_B", "ACH_C"})
        {
            lua_getfield(L, -1, key);
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "id");
                // The id now lies on top, so the entry has moved down to index -2. After this call
                // the id is at -2 and the achieved flag at -1.
                lua_getfield(L, -2, "achieved");
                text += std::string(key) + "=" + lua_tostring(L, -2) + "/" +
                        (lua_toboolean(L, -1) ? "true" : "false") + ";";
                lua_pop(L, 2);
            }
            // This removes the entry, or the nil that a missing key pushed, so the outer table is
            // on top again for the next key.
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        // An empty table gives "{}" and so stays distinct from nil, which means that the platform
        // has no achievements to offer at all.
        return text.empty() ? "{}" : text;
    }
};

TEST_F(StoreScriptHooksTest, AchievementsAnswerNilTableOrTheActiveStoresRows)
{
    lua_State* L = ScriptManager::GetState();
    ASSERT_NE(L, nullptr);
    const int top = lua_gettop(L);
    DCArray<String> names;
    names.Add(String("ACH_A"));

    KRPlatform plain;
    // The plain platform pushes nil, while Platform_PC without any store client pushes an empty
    // table. Scripts can thus tell the two apart.
    plain.GetAchievements(L, names);
    EXPECT_EQ(TakePushed(L), "nil");

    Platform_PC pc;
    pc.GetAchievements(L, names);
    EXPECT_EQ(TakePushed(L), "{}");

    SetPlatformStoreFactory(eStore_Steam, &MakeRowsClient);
    ASSERT_NE(EnsurePlatformStoreClient(eStore_Steam), nullptr);
    pc.GetAchievements(nullptr, names); // no context: the main state
    // Only ACH_A was asked for, yet both rows arrive: an active store's table is passed on whole
    // and not narrowed to the given names.
    EXPECT_EQ(TakePushed(L), "ACH_A=first/true;ACH_B=second/false;");
    EXPECT_EQ(lua_gettop(L), top);
}

// A game names its achievements once, early, before Steam has sent the player's statistics;
// later asks for the table give those names with what Steam then says of them.
TEST_F(StoreScriptHooksTest, SteamKeepsNamesAskedForBeforeItsStatistics)
{
    InstallStoreClientFactories();
    Host::SetSteamApiLoader(&LoadHookSteam);
    KRPlatform::Create();
    Run("StartExternalPlatforms()");
    SteamStartupAndPump();
    ASSERT_NE(sHookSteam, nullptr);
    Steam::AchievementManager* manager = GetSteamAchievementManager();
    ASSERT_NE(manager, nullptr);
    // The fake knows the achievements from here on, but the manager has had no statistics reply,
    // so the table below is still empty.
    sHookSteam->mAchievements = {{"ACH_A", true}, {"ACH_B", false}};
    EXPECT_EQ(Run("local t = PlatformGetAchievements({'ACH_A', 'ACH_B'}) return next(t) == nil"), Results{"true"})
        << "no statistics yet: an empty table";
    sHookSteam->QueueStatsReceived(manager->GetGameId(), Host::kSteamResultOk);
    SteamStartupAndPump();
    ASSERT_TRUE(manager->AreStatsReady());
    lua_State* L = ScriptManager::GetState();
    // The call passes no names, so those in the result must have been kept from the earlier call.
    // The global carries the table from the script over to the C++ side.
    Run("held = GetAchievements()");
    lua_getglobal(L, "held");
    EXPECT_EQ(TakePushed(L), "ACH_A=ACH_A/true;ACH_B=ACH_B/false;");
}

// Both store clients up through the script request, each with its player's statistics.
void StartBothStores(bool withSteam, std::vector<std::string> (*run)(const std::string&))
{
    InstallStoreClientFactories();
    Host::SetSteamApiLoader(withSteam ? &LoadHookSteam : &LoadNoSteam);
    Host::SetGalaxyApiLoader(&LoadHookGalaxy);
    KRPlatform::Create();
    run("StartExternalPlatforms()");
    SteamStartupAndPump();
    GalaxyStartupAndPump();
    ASSERT_NE(sHookGalaxy, nullptr);
    // Galaxy is brought up in two rounds, sign-in first and statistics second, each followed by
    // its own pump. Steam's statistics are not queued here; a test that needs them does so itself.
    sHookGalaxy->QueueAuthSuccess();
    GalaxyStartupAndPump();
    sHookGalaxy->QueueStatsRetrieved(true);
    GalaxyStartupAndPump();
    ASSERT_TRUE(GetGogAchievementManager()->AreStatsRetrieved());
}

// What a script asks of the store operations reaches Steam and GOG Galaxy as each expects.
TEST_F(StoreScriptHooksTest, ScriptStoreCallsReachSteamAndGalaxy)
{
    StartBothStores(true, &Run);
    ASSERT_NE(sHookSteam, nullptr);
    Steam::AchievementManager* steam = GetSteamAchievementManager();
    ASSERT_NE(steam, nullptr);

    // Before Steam's statistics arrive its operations do nothing; Galaxy already answers.
    Run("PlatformSetStat('KILLS', 3, 'int') PlatformSetStat('TIME', 1.5) PlatformSetUserContext('k', 'early')");
    EXPECT_TRUE(sHookSteam->mIntStats.empty());
    EXPECT_TRUE(sHookSteam->mFloatStats.empty());
    EXPECT_TRUE(sHookSteam->mRichPresence.empty());
    EXPECT_EQ(sHookGalaxy->mIntStats["KILLS"], 3);
    // Galaxy already holds 3 for this name, but the answer is nil: an active Steam is the only one
    // asked, even before its statistics are there.
    EXPECT_EQ(Run("return PlatformGetStat('KILLS', 'int')"), Results{"nil"}) << "Steam answers while active";
    sHookSteam->mLog.clear();
    Run("PlatformOpenAchievementUI()");
    EXPECT_TRUE(sHookSteam->mLog.empty()) << "no overlay before the statistics";

    sHookSteam->QueueStatsReceived(steam->GetGameId(), Host::kSteamResultOk);
    SteamStartupAndPump();
    ASSERT_TRUE(steam->AreStatsReady());

    // The int kind cuts 7.9 down to 7, and the text '2.5' is taken as a number. Both stores must
    // receive the same converted values.
    Run("PlatformSetStat('KILLS', 7.9, 'int') PlatformSetStat('TIME', '2.5')");
    EXPECT_EQ(sHookSteam->mIntStats["KILLS"], 7);
    EXPECT_EQ(sHookGalaxy->mIntStats["KILLS"], 7);
    EXPECT_EQ(sHookSteam->mFloatStats["TIME"], 2.5f);
    EXPECT_EQ(sHookGalaxy->mFloatStats["TIME"], 2.5f);
    // Both stores held 7 until now. Changing only Steam's copy to 11 makes it visible which one
    // the read comes from.
    sHookSteam->mIntStats["KILLS"] = 11;
    EXPECT_EQ(Run("return PlatformGetStat('KILLS', 'int')"), Results{"11"}) << "Steam's value, not Galaxy's";
    EXPECT_EQ(Run("return PlatformGetStat('TIME')"), Results{"2.5"});
    EXPECT_EQ(Run("return PlatformGetStat('MISSING')"), Results{"nil"});

    sHookSteam->mLog.clear();
    sHookGalaxy->mLog.clear();
    Run("PlatformUnlockAchievement('act.one')");
    // The whole log is compared, so unlocking makes this one call and no immediate store request;
    // the pending flag checked below shows that storing is still to come. Galaxy receives the name
    // with the dot turned into an underscore.
    EXPECT_EQ(sHookSteam->mLog, (std::vector<std::string>{"SetAchievement act.one"}));
    EXPECT_EQ(sHookGalaxy->mLog.back(), "SetAchievement act_one") << "Galaxy's key";
    EXPECT_TRUE(steam->IsStorePending());

    Run("PlatformSetUserContext('steam_display', 'In the hall')");
    EXPECT_EQ(sHookSteam->mRichPresence["steam_display"], "In the hall");
    // The key steam_display reaches Galaxy under the name status, while Steam keeps the key as
    // given.
    EXPECT_EQ(sHookGalaxy->mRichPresence["status"], "In the hall");

    sHookSteam->mLog.clear();
    Run("PlatformOpenAchievementUI() PlatformOpenURL('https://example.com/')");
    EXPECT_EQ(sHookSteam->mLog, (std::vector<std::string>{"Overlay Achievements", "Overlay https://example.com/"}));
    EXPECT_EQ(Run("return PlatformGetUserID()"), Results{std::to_string(sHookSteam->mSteamId)});

    sHookSteam->mLog.clear();
    sHookGalaxy->mLog.clear();
    Run("PlatformResetStatsAndAchievements(true)");
    EXPECT_EQ(sHookSteam->mLog, (std::vector<std::string>{"ResetAllStats 1"}));
    EXPECT_EQ(sHookGalaxy->mLog, (std::vector<std::string>{"ResetStatsAndAchievements"}));
}

// Without Steam, GOG Galaxy answers the reads and names the user.
TEST_F(StoreScriptHooksTest, WithoutSteamGalaxyAnswers)
{
    StartBothStores(false, &Run);
    EXPECT_FALSE(IsSteamActive());
    // The values are put straight into the fake, so the reads below are tested apart from the
    // script's own way of setting them.
    sHookGalaxy->mIntStats["KILLS"] = 5;
    sHookGalaxy->mFloatStats["TIME"] = 0.25f;
    EXPECT_EQ(Run("return PlatformGetStat('KILLS', 'int'), PlatformGetStat('TIME')"), (Results{"5", "0.25"}));
    EXPECT_EQ(Run("return PlatformGetUserID()"), Results{std::to_string(sHookGalaxy->mUserId)});
    sHookGalaxy->mLog.clear();
    Run("PlatformResetStatsAndAchievements(false)");
    EXPECT_TRUE(sHookGalaxy->mLog.empty()) << "false does nothing on Galaxy";
}

TEST_F(StoreScriptHooksTest, PauseChangesReachTheSuspendCallback)
{
    // Each call adds its argument to one string, so the final comparison checks the number of
    // calls, their order and their values together.
    Run("calls = '' RegisterSuspendCallback(function(s) calls = calls .. tostring(s) .. ';' end)");
    SetEnginePaused(true);
    SetEnginePaused(true); // no change, no call
    SetEnginePaused(false);
    EXPECT_EQ(Run("return calls"), Results{"true;false;"});
}

} // namespace
