// The core script API's registered names against the golden list
// (tests/data/script_api/registered_names.txt; ENGINE_WRITE_GOLDEN=1 rewrites it), and a sweep
// that calls every function with hostile argument patterns.
#include "EngineTestPaths.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ScriptApiTestUtil.h"
#include "support/ScriptFunctionNames.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "resources/ResourceRoots.h"
#include "script_api/ScriptApiState.h"

namespace {

namespace fs = std::filesystem;

std::string GoldenPath()
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/script_api/registered_names.txt";
}

TEST(ScriptApiRegistration, NamesMatchTheGoldenList)
{
    std::vector<std::string> names = testsupport::RegisteredScriptFunctionNames();
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size()) << "a name is registered twice";
    if (std::getenv("ENGINE_WRITE_GOLDEN"))
    {
        std::ofstream out(GoldenPath());
        out << "# Script functions of the core script API, one per line, in registration order.\n";
        for (const std::string& name : names)
            out << name << "\n";
    }
    std::ifstream in(GoldenPath());
    std::vector<std::string> golden;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            golden.push_back(line);
    EXPECT_EQ(names, golden);
}

class ScriptApiSweepTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        mScratch = fs::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / "sweep";
        fs::remove_all(mScratch);
        fs::create_directories(mScratch);
        setenv("KESTRUNE_REGISTRY_FILE", (mScratch / "registry").c_str(), 1);
        setenv("KESTRUNE_NEWSCRIPT_DIR", (mScratch / "NewScript").c_str(), 1);
        // Mounting a user space must not touch the real Documents folder.
        setenv("KESTRUNE_DOCUMENTS_DIR", (mScratch / "Documents").c_str(), 1);
        ScriptScope::SetUp();
    }
    void TearDown() override
    {
        // A call may have chosen a default location; the engine lets go of it before its locations go.
        SetDefaultLocation(Ptr<ResourceConcreteLocation>());
        ScriptScope::TearDown();
        unsetenv("KESTRUNE_REGISTRY_FILE");
        unsetenv("KESTRUNE_NEWSCRIPT_DIR");
        unsetenv("KESTRUNE_DOCUMENTS_DIR");
        GameEngine::ResetForTests();
        FrameClock::ResetState();
        ScriptApiState::ResetForTests();
    }
    fs::path mScratch;
};

TEST_F(ScriptApiSweepTest, EveryFunctionSurvivesHostileArguments)
{
    // Functions that reach outside the process are left out.
    const std::set<std::string> kSkipped = {"Execute", "MouseClick", "EngineQuit"};
    const char* kPatterns[] = {
        "",
        "nil",
        "nil, nil, nil, nil, nil",
        "0",
        "-1, -1, -1",
        "1e30, -1e30, 0/0, 1/0",
        "'', '', ''",
        "'abc', 'x(y)', '\\0z'",
        "{}, {}, {}, {}",
        "{x=1,y=2,z=3,w=4}, {x='a'}, 3",
        "true, false, true",
        "print, coroutine.create(print)",
        "1, 2, 3, 4, 5, 6, 7",
    };
    for (const std::string& name : testsupport::RegisteredScriptFunctionNames())
    {
        if (kSkipped.count(name))
            continue;
        for (const char* pattern : kPatterns)
        {
            // Errors the library raises (indexing nil in place) end the protected call only.
            Results r = Run("pcall(" + name + (pattern[0] ? std::string(", ") + pattern : std::string()) + ")");
            EXPECT_EQ(r, Results{}) << name << "(" << pattern << ")";
        }
    }
    // The state is still usable afterwards.
    EXPECT_EQ(Run("return 1 + 1"), Results{"2"});
}

} // namespace
