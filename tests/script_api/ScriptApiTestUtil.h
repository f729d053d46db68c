#pragma once
// Fixtures of the script-API tests: a handle table, object cache and script state per test.
#include <gtest/gtest.h>

#include "support/ResourceScope.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

// A fresh script state per test; Run gives a chunk's results as texts (numbers "%.14g",
// booleans, "nil", texts as they are, other values by type name).
class ScriptScope : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ResourceScope::TearDown();
    }

    static std::string Describe(lua_State* L, int index)
    {
        switch (lua_type(L, index))
        {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER:
        {
            char text[64];
            std::snprintf(text, sizeof(text), "%.14g", static_cast<double>(lua_tonumber(L, index)));
            return text;
        }
        case LUA_TSTRING:
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return std::string(text, length);
        }
        default: return lua_typename(L, lua_type(L, index));
        }
    }

    static std::vector<std::string> Run(const std::string& code)
    {
        lua_State* L = ScriptManager::GetState();
        std::vector<std::string> results;
        if (!L)
            return {"<no state>"};
        int base = lua_gettop(L);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
        {
            results.push_back("<error> " + Describe(L, -1));
            lua_settop(L, base);
            return results;
        }
        for (int i = base + 1; i <= lua_gettop(L); ++i)
            results.push_back(Describe(L, i));
        lua_settop(L, base);
        return results;
    }
};

using Results = std::vector<std::string>;

struct ScriptCase
{
    std::string mCode;
    Results mExpected;
};

// Runs every case in order (later cases may see what earlier ones did).
inline void RunCases(const std::vector<ScriptCase>& cases, std::vector<std::string> (*run)(const std::string&))
{
    for (const ScriptCase& c : cases)
        EXPECT_EQ(run(c.mCode), c.mExpected) << c.mCode;
}
