#include "ScriptApiTestUtil.h"
#include "meta/DCArray.h"
#include "platform/GameWindow_PC.h"
#include "platform/KRPlatform.h"
#include "platform/Platform_PC.h"
#include "platform/PlatformStore.h"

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

class StoreScriptHooksTest : public ScriptScope
{
protected:
    void TearDown() override
    {
        DestroyPlatformStoreClients();
        SetPlatformStoreFactory(eStore_Steam, nullptr);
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

TEST_F(StoreScriptHooksTest, PauseChangesReachTheSuspendCallback)
{
    Run("calls = '' RegisterSuspendCallback(function(s) calls = calls .. tostring(s) .. ';' end)");
    SetEnginePaused(true);
    SetEnginePaused(true); // no change, no call
    SetEnginePaused(false);
    EXPECT_EQ(Run("return calls"), Results{"true;false;"});
}

} // namespace
