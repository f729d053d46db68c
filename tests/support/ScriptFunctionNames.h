#pragma once
// The registered script functions by name, for sweeps that call every one of them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "script_api/ScriptApiRegistration.h"

namespace testsupport {

// Every registered function as a script names it ("Table.Name" for a table's).
inline std::vector<std::string> RegisteredScriptFunctionNames()
{
    std::vector<std::string> names;
    const ScriptFunctionListSet set = GetScriptApiFunctionLists();
    for (size_t i = 0; i < set.mCount; ++i)
        for (size_t f = 0; f < set.mpLists[i]->mCount; ++f)
            names.push_back((set.mpLists[i]->mpTableName ? std::string(set.mpLists[i]->mpTableName) + "." : "") +
                            set.mpLists[i]->mpFunctions[f].mpName);
    return names;
}

// The global functions whose names start with one of the prefixes.
inline std::vector<std::string> GlobalScriptFunctionsStartingWith(std::initializer_list<const char*> prefixes)
{
    std::vector<std::string> names;
    const ScriptFunctionListSet set = GetScriptApiFunctionLists();
    for (size_t i = 0; i < set.mCount; ++i)
    {
        if (set.mpLists[i]->mpTableName)
            continue;
        for (size_t f = 0; f < set.mpLists[i]->mCount; ++f)
        {
            const std::string name = set.mpLists[i]->mpFunctions[f].mpName;
            for (const char* prefix : prefixes)
                if (name.rfind(prefix, 0) == 0)
                {
                    names.push_back(name);
                    break;
                }
        }
    }
    return names;
}

// Calls each function as name(first, v, v, v) and name(v, first), each in a pcall, for every first
// argument and value: run (the fixture's script runner) must answer no results, so nothing ended
// the state or escaped the pcall.
template <class Run>
void ExpectEveryCallAnswersNothing(Run&& run, const std::vector<std::string>& names,
                                   std::initializer_list<const char*> firsts, std::initializer_list<const char*> values)
{
    for (const std::string& name : names)
        for (const char* first : firsts)
            for (const char* value : values)
            {
                const std::string v(value);
                const std::string call = std::string(first) + ", " + v + ", " + v + ", " + v;
                EXPECT_EQ(run("pcall(" + name + ", " + call + ") pcall(" + name + ", " + v + ", " + first + ")"),
                          std::vector<std::string>{})
                    << name << "(" << call << ")";
            }
}

} // namespace testsupport
