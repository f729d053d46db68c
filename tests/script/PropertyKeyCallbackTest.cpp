// Script functions bound to one key of a real property set: called with the key and its value
// as a script thread when the key changes, and let go of cleanly by release, by the set's end
// and by the script state's shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua.hpp"
#include "meta/Meta.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"

namespace
{
std::vector<std::string> sLog;

int Log(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    sLog.push_back(text ? text : "?");
    lua_settop(L, 0);
    return 0;
}

int32_t sFrame = 0;
int32_t FrameNumber()
{
    return sFrame;
}
float FrameStep()
{
    return 0.125f;
}

const Symbol& SpeedKey()
{
    static const Symbol key("Speed");
    return key;
}

class PropertyKeyCallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sLog.clear();
        ScriptManager::SetFrameSources(&FrameStep, &FrameNumber);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        lua_register(L, "Log", &Log);
        ScriptManager::PushSymbol(L, SpeedKey());
        lua_setglobal(L, "speedKey");
        ASSERT_EQ(luaL_dostring(L, R"lua(
function OnSpeed(key, value) Log(type(key) .. " " .. tostring(key == speedKey) .. " " .. value) end
function OnSpeedLater(key, value) WaitForNextFrame() Log("later " .. value) end
)lua"),
                  LUA_OK);
        mpSet = new PropertySet();
        mpSet->SetKeyValue(SpeedKey(), 1.0f);
        mLiveBefore = LUAFunction::GetLiveCount();
    }
    void TearDown() override
    {
        delete mpSet;
        ScriptManager::Shutdown();
        ScriptManager::SetFrameSources(nullptr, nullptr);
        PropertySet::RunDeferredCallbacks();
    }

    // Binds the global function of that name to the key, as the script functions that add key
    // callbacks do.
    LUAPropertyKeyCallback* Bind(const char* function, PropertySet* pSet)
    {
        lua_getglobal(L, function);
        auto* pCallback = new LUAPropertyKeyCallback(L, -1, SpeedKey(), GetMetaClassDescription<float>());
        lua_pop(L, 1);
        pCallback->BindPropertySet(pSet);
        if (!pSet->HasKeyCallback(SpeedKey(), pCallback))
            pSet->AddKeyCallback(SpeedKey(), pCallback);
        return pCallback;
    }

    void SetSpeed(float value)
    {
        mpSet->SetKeyValue(SpeedKey(), value);
        PropertySet::RunDeferredCallbacks();
    }

    lua_State* L = nullptr;
    PropertySet* mpSet = nullptr;
    int32_t mLiveBefore = 0;
};
} // namespace

TEST_F(PropertyKeyCallbackTest, AKeyChangeCallsTheFunctionWithTheKeyAndItsNewValue)
{
    LUAPropertyKeyCallback* pCallback = Bind("OnSpeed", mpSet);
    EXPECT_TRUE(mpSet->HasFlag(PropertySet::ePropertyFlag_HasScriptCallbacks));
    EXPECT_EQ(pCallback->GetPropertySet(), mpSet);
    EXPECT_EQ(pCallback->GetArgumentDescription(0), GetMetaClassDescription<float>());
    SetSpeed(2.5f);
    EXPECT_EQ(sLog, (std::vector<std::string>{"userdata true 2.5"}));

    // Released: off the set, the function no longer called.
    pCallback->Release();
    EXPECT_FALSE(mpSet->HasKeyCallback(SpeedKey(), nullptr));
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore);
    SetSpeed(3.0f);
    EXPECT_EQ(sLog.size(), 1u);
}

TEST_F(PropertyKeyCallbackTest, TheCallIsAScriptThreadThatMayWait)
{
    Bind("OnSpeedLater", mpSet);
    SetSpeed(4.0f);
    EXPECT_TRUE(sLog.empty());
    EXPECT_EQ(GetScriptThreadCount(), 1);
    ++sFrame;
    UpdateScriptThreads(L);
    EXPECT_EQ(sLog, (std::vector<std::string>{"later 4"}));
}

TEST_F(PropertyKeyCallbackTest, CallbacksForOtherKeysOrSetsAreNotEqual)
{
    PropertySet other;
    LUAPropertyKeyCallback* pHere = Bind("OnSpeed", mpSet);
    LUAPropertyKeyCallback* pThere = Bind("OnSpeed", &other);
    EXPECT_FALSE(pHere->IsEqual(pThere));
    lua_getglobal(L, "OnSpeed");
    LUAPropertyKeyCallback otherKey(L, -1, Symbol("Size"), GetMetaClassDescription<float>());
    lua_pop(L, 1);
    otherKey.BindPropertySet(mpSet);
    EXPECT_FALSE(pHere->IsEqual(&otherKey));
    otherKey.BindPropertySet(nullptr);
}

TEST_F(PropertyKeyCallbackTest, TheSetsEndLetsItsCallbacksGo)
{
    PropertySet* pSet = new PropertySet();
    pSet->SetKeyValue(SpeedKey(), 1.0f);
    Bind("OnSpeed", pSet);
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore + 1);
    delete pSet;
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore);
    // A set cleared without its callbacks keeps them; the unbinding drops the set from them.
    LUAPropertyKeyCallback* pKept = Bind("OnSpeed", mpSet);
    mpSet->ClearKeys(false);
    LUAPropertyKeyCallback::UnbindScriptKeyCallbacks(mpSet);
    EXPECT_EQ(pKept->GetPropertySet(), nullptr);
    EXPECT_FALSE(mpSet->HasFlag(PropertySet::ePropertyFlag_HasScriptCallbacks));
}

TEST_F(PropertyKeyCallbackTest, TheStatesShutdownTakesEveryBoundCallbackOffItsSet)
{
    Bind("OnSpeed", mpSet);
    Bind("OnSpeedLater", mpSet);
    ScriptManager::Shutdown();
    EXPECT_FALSE(mpSet->HasKeyCallback(SpeedKey(), nullptr));
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore);
    SetSpeed(5.0f);
    EXPECT_TRUE(sLog.empty());
}

namespace
{
// Tells when it is deleted.
class ProbeCallback : public LUAPropertyKeyCallback
{
public:
    ProbeCallback(lua_State* L, bool& deleted)
        : LUAPropertyKeyCallback(L, -1, SpeedKey(), GetMetaClassDescription<float>()), mDeleted(deleted)
    {
    }
    ~ProbeCallback() override { mDeleted = true; }
    bool& mDeleted;
};
} // namespace

// Two callbacks without a function look alike; each release must take off itself and no other,
// whatever the order of the set's list and of the release.
TEST_F(PropertyKeyCallbackTest, ReleasingOneOfTwoLookAlikeCallbacksTakesOffThatOne)
{
    bool firstDeleted = false;
    bool secondDeleted = false;
    lua_pushnil(L);
    auto* pFirst = new ProbeCallback(L, firstDeleted);
    auto* pSecond = new ProbeCallback(L, secondDeleted);
    lua_pop(L, 1);
    pFirst->BindPropertySet(mpSet);
    pSecond->BindPropertySet(mpSet);
    // The set holds them in the other order than they were made.
    mpSet->AddKeyCallback(SpeedKey(), pSecond);
    mpSet->AddKeyCallback(SpeedKey(), pFirst);
    pFirst->Release();
    EXPECT_TRUE(firstDeleted);
    ASSERT_FALSE(secondDeleted) << "the other callback is still alive";
    EXPECT_EQ(pSecond->GetPropertySet(), mpSet);
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore + 1);
    ScriptManager::Shutdown();
    EXPECT_TRUE(secondDeleted);
    EXPECT_EQ(LUAFunction::GetLiveCount(), mLiveBefore);
    EXPECT_FALSE(mpSet->HasKeyCallback(SpeedKey(), nullptr));
}
