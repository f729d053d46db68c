#include "ScriptApiTestUtil.h"
#include "Host/store/FakeStoreApi.h"
#include "meta/DCArray.h"
#include "platform/GameWindow_PC.h"
#include "platform/KRPlatform.h"
#include "platform/Platform_PC.h"
#include "platform/PlatformStore.h"
#include "platform/SteamStore.h"
#include "platform/SteamStoreClient.h"

namespace {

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

Host::FakeSteamApi* sHookSteam = nullptr;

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
        DestroyPlatformStoreClients();
        SetPlatformStoreFactory(eStore_Steam, nullptr);
        SetPlatformStoreFactory(eStore_GogGalaxy, nullptr);
        Host::SetSteamApiLoader(nullptr);
        sHookSteam = nullptr;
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
        for (const char* key : {"ACH_A", "ACH_B", "ACH_C"})
        {
            lua_getfield(L, -1, key);
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "id");
                lua_getfield(L, -2, "achieved");
                text += std::string(key) + "=" + lua_tostring(L, -2) + "/" +
                        (lua_toboolean(L, -1) ? "true" : "false") + ";";
                lua_pop(L, 2);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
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
    plain.GetAchievements(L, names);
    EXPECT_EQ(TakePushed(L), "nil");

    Platform_PC pc;
    pc.GetAchievements(L, names);
    EXPECT_EQ(TakePushed(L), "{}");

    SetPlatformStoreFactory(eStore_Steam, &MakeRowsClient);
    ASSERT_NE(EnsurePlatformStoreClient(eStore_Steam), nullptr);
    pc.GetAchievements(nullptr, names); // no context: the main state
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
    sHookSteam->mAchievements = {{"ACH_A", true}, {"ACH_B", false}};
    EXPECT_EQ(Run("local t = PlatformGetAchievements({'ACH_A', 'ACH_B'}) return next(t) == nil"), Results{"true"})
        << "no statistics yet: an empty table";
    sHookSteam->QueueStatsReceived(manager->GetGameId(), Host::kSteamResultOk);
    SteamStartupAndPump();
    ASSERT_TRUE(manager->AreStatsReady());
    lua_State* L = ScriptManager::GetState();
    Run("held = GetAchievements()");
    lua_getglobal(L, "held");
    EXPECT_EQ(TakePushed(L), "ACH_A=ACH_A/true;ACH_B=ACH_B/false;");
}

TEST_F(StoreScriptHooksTest, PauseChangesReachTheSuspendCallback)
{
    Run("calls = '' RegisterSuspendCallback(function(s) calls = calls .. tostring(s) .. ';' end)");
    SetEnginePaused(true);
    SetEnginePaused(true); // no change, no call
    SetEnginePaused(false);
    EXPECT_EQ(Run("return calls"), Results{"true;false;"});
}

} // namespace
