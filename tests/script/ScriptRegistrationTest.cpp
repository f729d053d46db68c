// The registered script functions against the golden list (tests/data/script/registered_names.txt),
// and a sweep that calls every one of them with hostile argument patterns.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lua.hpp"
#include "resources/ResourcePatchSet.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace {

struct GoldenEntry
{
    bool mRaises = false;   // documented to raise a script error on bad arguments
    bool mSkipSweep = false; // reaches outside the process (programs, network): not swept
};

// Lines: "name" or "table.name", optionally followed by "raises" or "skip-sweep <why>"; "#" starts a comment.
std::map<std::string, GoldenEntry> ReadGolden()
{
    std::map<std::string, GoldenEntry> golden;
    std::ifstream in(std::string(ENGINE_TEST_DATA_DIR) + "/script/registered_names.txt");
    std::string line;
    while (std::getline(in, line))
    {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string name, flag;
        if (!(words >> name))
            continue;
        GoldenEntry& entry = golden[name];
        while (words >> flag)
        {
            if (flag == "raises")
                entry.mRaises = true;
            else if (flag == "skip-sweep")
                entry.mSkipSweep = true;
        }
    }
    return golden;
}

struct Registered
{
    std::string mKey;
    lua_CFunction mFunction;
};

std::vector<Registered> CollectRegistered()
{
    std::vector<Registered> out;
    ScriptManager::ForEachFunctionList(
        [](const ScriptFunctionList& list, void* context) {
            auto* names = static_cast<std::vector<Registered>*>(context);
            for (size_t i = 0; i < list.mCount; ++i)
            {
                std::string key = list.mpTableName ? std::string(list.mpTableName) + "." : std::string();
                key += list.mpFunctions[i].mpName;
                names->push_back({key, list.mpFunctions[i].mpFunction});
            }
        },
        &out);
    return out;
}

class ScriptRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever a function writes outside the state lands in a scratch folder.
        char pattern[] = "/tmp/script-sweep-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mScratch = pattern;
        for (const char* name : {"KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_CONFIG_DIR", "KESTRUNE_RUNTIME_DIR"})
            setenv(name, mScratch.c_str(), 1);
        setenv("KESTRUNE_REGISTRY_FILE", (mScratch + "/registry").c_str(), 1);
        // Every list the engine registers, the core script API's included.
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        // The sweep may have asked for a pending script or an engine reset: leave none behind.
        ScriptManager::SetPendingScript(String(), false);
        ScriptManager::Shutdown();
        // Resource sets made by the sweep live until the engine's shutdown step ends them.
        ResourcePatchSet::DestroyAll();
        for (const char* name : {"KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_CONFIG_DIR", "KESTRUNE_RUNTIME_DIR",
                                 "KESTRUNE_REGISTRY_FILE"})
            unsetenv(name);
        const std::string command = "rm -rf '" + mScratch + "'";
        (void)std::system(command.c_str());
    }

    std::string mScratch;
    lua_State* L = nullptr;
};

TEST_F(ScriptRegistrationTest, RegisteredNamesMatchTheGoldenList)
{
    const std::map<std::string, GoldenEntry> golden = ReadGolden();
    ASSERT_FALSE(golden.empty()) << "golden list missing";
    std::set<std::string> registered;
    for (const Registered& r : CollectRegistered())
        EXPECT_TRUE(registered.insert(r.mKey).second) << "registered twice: " << r.mKey;
    for (const std::string& name : registered)
        EXPECT_TRUE(golden.count(name)) << "registered but not in the golden list: " << name;
    for (const auto& [name, entry] : golden)
        EXPECT_TRUE(registered.count(name)) << "in the golden list but not registered: " << name;

    // None shadows a global of the standard libraries.
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    for (const std::string& name : registered)
    {
        const size_t dot = name.find('.');
        if (dot == std::string::npos)
            lua_getglobal(bare, name.c_str());
        else
        {
            lua_getglobal(bare, name.substr(0, dot).c_str());
            lua_getfield(bare, -1, name.substr(dot + 1).c_str());
            lua_remove(bare, -2);
        }
        EXPECT_TRUE(lua_isnil(bare, -1)) << name << " shadows a standard global";
        lua_pop(bare, 1);
    }
    lua_close(bare);
}

// What scripts call under the key: the global, or the field of its table.
void PushRegistered(lua_State* L, const std::string& key)
{
    const size_t dot = key.find('.');
    if (dot == std::string::npos)
    {
        lua_getglobal(L, key.c_str());
        return;
    }
    lua_getglobal(L, key.substr(0, dot).c_str());
    lua_getfield(L, -1, key.substr(dot + 1).c_str());
    lua_remove(L, -2);
}

// Argument patterns: none, nil, numbers, strings, tables, too many.
void PushPattern(lua_State* L, int pattern)
{
    switch (pattern)
    {
    case 0:
        break;
    case 1:
        lua_pushnil(L);
        break;
    case 2:
        lua_pushnumber(L, 0);
        lua_pushnumber(L, -1);
        lua_pushnumber(L, lua_Number(1e30));
        break;
    case 3:
        lua_pushnumber(L, lua_Number(0.5));
        lua_pushnumber(L, lua_Number(-2147483648.0));
        break;
    case 4:
        lua_pushstring(L, "");
        lua_pushstring(L, "sweep_name");
        lua_pushstring(L, "dlg_id: 12");
        break;
    case 5:
        lua_newtable(L);
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, 1);
        lua_rawseti(L, -2, 1);
        break;
    case 6:
        for (int i = 0; i < 24; ++i)
        {
            switch (i % 4)
            {
            case 0:
                lua_pushnumber(L, lua_Number(i));
                break;
            case 1:
                lua_pushstring(L, "x");
                break;
            case 2:
                lua_newtable(L);
                break;
            default:
                lua_pushboolean(L, 1);
                break;
            }
        }
        break;
    }
}

TEST_F(ScriptRegistrationTest, SweepOfArgumentPatternsRaisesOnlyWhereAllowed)
{
    const std::map<std::string, GoldenEntry> golden = ReadGolden();
    const std::vector<Registered> registered = CollectRegistered();
    size_t swept = 0;
    for (const Registered& r : registered)
    {
        auto it = golden.find(r.mKey);
        const GoldenEntry entry = it == golden.end() ? GoldenEntry() : it->second;
        if (entry.mSkipSweep)
            continue;
        ++swept;
        for (int pattern = 0; pattern <= 6; ++pattern)
        {
            // Run inside a script thread so functions that wait can yield.
            lua_settop(L, 0);
            lua_pushcfunction(L, r.mFunction);
            PushPattern(L, pattern);
            const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
            if (status != LUA_OK && !entry.mRaises)
                ADD_FAILURE() << r.mKey << " raised with pattern " << pattern << ": "
                              << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            lua_settop(L, 0);

            // As scripts call it: the registered value is the plain function itself (light, no
            // closure), so the call above is the call a script makes.
            PushRegistered(L, r.mKey);
            EXPECT_EQ(lua_tocfunction(L, -1), r.mFunction) << r.mKey;
            EXPECT_EQ(lua_getupvalue(L, -1, 1), nullptr) << r.mKey;
            lua_settop(L, 0);
            L = ScriptManager::GetState();

            lua_pushcfunction(L, r.mFunction);
            PushPattern(L, pattern);
            ScriptThread* pThread = ScriptManager::StartThread(L, 1, 0);
            ASSERT_NE(pThread, nullptr) << r.mKey;
            lua_settop(L, 0);
            // A thread that failed is stopped without having yielded.
            if (!entry.mRaises && pThread->IsStopped())
            {
                const int threadStatus = lua_status(pThread->GetCoroutine());
                EXPECT_TRUE(threadStatus == LUA_OK) << r.mKey << " raised in a thread with pattern " << pattern;
            }
            pThread->Kill();
            UpdateScriptThreads(L);
        }
        // A function may re-create the state (engine resets): keep sweeping in the live one.
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr) << "after " << r.mKey;
    }
    EXPECT_GE(swept, size_t(30));
}

} // namespace
