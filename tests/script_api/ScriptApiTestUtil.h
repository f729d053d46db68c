#pragma once
// Fixtures of the script-API tests: a handle table, object cache and script state per test.
#include <gtest/gtest.h>

#include "support/ResourceScope.h"

#include <cstdio>
#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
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

    static std::vector<std::string> Run(const std::string& code)
    {
        lua_State* L = ScriptManager::GetState();
        if (!L)
            return {"<no state>"};
        return luaresults::Run(L, code);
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
