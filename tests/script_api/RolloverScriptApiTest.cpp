// The rollover script functions: cursor callbacks by index, and an agent's text colours and mesh
// switched between the scene's values and the rollover ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../navigation/NavigationTestUtil.h"
#include "ConsoleLinesTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "core/Color.h"
#include "platform/Cursor.h"
#include "platform/GameLogic.h"
#include "render/objects/D3DMesh.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Each colour serves one key: red and grey are the scene's text and background, blue and white
// their rollover counterparts. As all four differ, a function that reads or writes the wrong key
// fails a comparison.
const Color kRed(1, 0, 0, 1);
const Color kBlue(0, 0, 1, 1);
const Color kGrey(0.5f, 0.5f, 0.5f, 1);
const Color kWhite(1, 1, 1, 1);

// Each test starts with a fresh script state, a scene named "room" and two cursors. Tests drive
// the functions through Run and check the outcome on the C++ side, in the cursors or the agent's
// live properties.
class RolloverScriptApiTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mpScene = NewScene("room");
        // These two calls give the tests cursors 0 and 1, so that 2 and -1 serve as the indices
        // without a cursor.
        EnsureFirstCursor();
        CreateCursor();
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        DestroyAllCursors();
        // Drops the agent references that AddAgent collected before the base fixture is torn down.
        mAgents.clear();
        NavigationFixture::TearDown();
    }

    // An agent whose scene properties hold the keys written here.
    Agent* AddAgent(const char* name, bool rolloverValues)
    {
        PropertySet set;
        set.SetKeyValue(Symbol("Text Color"), kRed);
        set.SetKeyValue(Symbol("Text Background Color"), kGrey);
        set.SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("plain.d3dmesh")));
        // Without these keys the agent has nothing to switch to, which is the case the "wall"
        // agents stand for.
        if (rolloverValues)
        {
            set.SetKeyValue(Symbol("Rollover Text"), String("Open the door"));
            set.SetKeyValue(Symbol("Rollover Text Color"), kBlue);
            set.SetKeyValue(Symbol("Rollover Text Background Color"), kWhite);
            set.SetKeyValue(Symbol("Rollover Mesh"), Handle<D3DMesh>(Symbol("glow.d3dmesh")));
        }
        // The set has to be written before the agent is created, since the agent is created from
        // that file: "door" reads "door.prop".
        const std::string file = std::string(name) + ".prop";
        EXPECT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String(file.c_str()), set));
        mAgents.push_back(mpScene->CreateAgent(String(name), scenetest::ModuleHandle(file.c_str()), Vector3(),
                                               Quaternion(), false, false));
        PropertySet::RunDeferredCallbacks();
        // The raw pointer stays usable during the test because mAgents keeps a reference. Growth
        // of the vector moves the Ptr, not the agent.
        return mAgents.back().Get();
    }

    template <typename T>
    static T Value(Agent* pAgent, const char* key)
    {
        // A missing key fails the expectation without ending the test, and the caller then
        // compares a value-initialised T.
        T value{};
        EXPECT_TRUE(pAgent->GetAgentProps()->GetKeyValue(Symbol(key), value, true)) << key;
        return value;
    }

    static Results Run(const std::string& code)
    {
        return luaresults::Run(ScriptManager::GetState(), code);
    }

    Scene* mpScene = nullptr;
    std::vector<Ptr<Agent>> mAgents;
};
} // namespace

TEST_F(RolloverScriptApiTest, CallbacksGoToTheIndexedCursorAndAMissingCursorChangesNothing)
{
    // No index means cursor 0. The index 1.9 is cut to 1; rounded, it would be 2 and reach no
    // cursor.
    Run("RolloverSetRolledOnCallback('OnHover') RolloverSetRolledOffCallback('OffHover') "
        "RolloverSetRolledOnCallback('OnOne', 1) RolloverSetRolledOffCallback('OffOne', 1.9)");
    EXPECT_EQ(std::string(Cursor::Get(0)->GetRolledOnCallback().c_str()), "OnHover");
    EXPECT_EQ(std::string(Cursor::Get(0)->GetRolledOffCallback().c_str()), "OffHover");
    EXPECT_EQ(std::string(Cursor::Get(1)->GetRolledOnCallback().c_str()), "OnOne");
    EXPECT_EQ(std::string(Cursor::Get(1)->GetRolledOffCallback().c_str()), "OffOne");
    // The trailing return shows that the script runs on past both calls: a raised error would
    // leave no "1".
    EXPECT_EQ(Run("RolloverSetRolledOffCallback('Lost', 2) RolloverSetRolledOnCallback('Lost', -1) return 1"),
              Results{"1"});
    EXPECT_EQ(std::string(Cursor::Get(0)->GetRolledOffCallback().c_str()), "OffHover");
    // If index 2 were clamped to the last cursor, 'Lost' would stand here.
    EXPECT_EQ(std::string(Cursor::Get(1)->GetRolledOffCallback().c_str()), "OffOne");
}

TEST_F(RolloverScriptApiTest, AMissingCursorIsToldOnScriptErrorOnce)
{
    consoletest::ConsoleLines console;
    Run("RolloverSetRolledOffCallback('Lost', 2) RolloverSetRolledOnCallback('Lost', -1) "
        "RolloverSetRolledOnCallback('Found', 1)");
    EXPECT_EQ(console.Matching("ScriptError", "RolloverSetRolledOffCallback: no cursor 2").size(), 1u);
    EXPECT_EQ(console.Matching("ScriptError", "RolloverSetRolledOnCallback: no cursor -1").size(), 1u);
    // The broader search finds just the two lines matched above, so the valid call for cursor 1
    // reports nothing.
    EXPECT_EQ(console.Matching("ScriptError", "cursor").size(), 2u);
    EXPECT_EQ(std::string(Cursor::Get(1)->GetRolledOnCallback().c_str()), "Found");
}

TEST_F(RolloverScriptApiTest, TextIsTheAgentsKeyOrNil)
{
    AddAgent("door", true);
    AddAgent("wall", false);
    // The two nils have different causes: "wall" exists but lacks the key, while "nobody" is not
    // an agent at all.
    EXPECT_EQ(Run("return RolloverGetText('door'), RolloverGetText('wall'), RolloverGetText('nobody')"),
              (Results{"Open the door", "nil", "nil"}));
}

TEST_F(RolloverScriptApiTest, OnTakesTheRolloverValueAndOffRestoresTheScenesOne)
{
    Agent* pDoor = AddAgent("door", true);
    Run("RolloverEnableTextColor('door', true) RolloverEnableTextBackgroundColor('door', true) "
        "RolloverEnableRolloverMesh('door', true)");
    EXPECT_EQ(Value<Color>(pDoor, "Text Color"), kBlue);
    EXPECT_EQ(Value<Color>(pDoor, "Text Background Color"), kWhite);
    EXPECT_EQ(Value<Handle<D3DMesh>>(pDoor, "D3D Mesh").GetObjectName(), Symbol("glow.d3dmesh"));
    // Off is asked for in three ways: false, no argument and an explicit nil.
    Run("RolloverEnableTextColor('door', false) RolloverEnableTextBackgroundColor('door') "
        "RolloverEnableRolloverMesh('door', nil)");
    // The live keys held the rollover values a moment ago, so the scene's values cannot have been
    // read back from them.
    EXPECT_EQ(Value<Color>(pDoor, "Text Color"), kRed);
    EXPECT_EQ(Value<Color>(pDoor, "Text Background Color"), kGrey);
    EXPECT_EQ(Value<Handle<D3DMesh>>(pDoor, "D3D Mesh").GetObjectName(), Symbol("plain.d3dmesh"));
}

TEST_F(RolloverScriptApiTest, AMissingSourceKeyWritesNothing)
{
    Agent* pWall = AddAgent("wall", false);
    Run("RolloverEnableRolloverMesh('wall', true) RolloverEnableTextColor('wall', true) "
        "RolloverEnableTextColor('nobody', true)");
    // The keys keep their scene values; a copy made without checking for the source would have
    // left an empty handle or a default colour.
    EXPECT_EQ(Value<Handle<D3DMesh>>(pWall, "D3D Mesh").GetObjectName(), Symbol("plain.d3dmesh"));
    EXPECT_EQ(Value<Color>(pWall, "Text Color"), kRed);
}

TEST_F(RolloverScriptApiTest, ResetStatusForgetsEveryCursorsRolloverTarget)
{
    Ptr<Agent> lamp = mpScene->CreateAgent(String("lamp"), WriteChain("lamp", {"module_rollover.prop"}), Vector3(),
                                           Quaternion(), false, false);
    PropertySet::RunDeferredCallbacks();
    Cursor::Get(0)->BeginRollover(lamp.Get());
    Cursor::Get(1)->BeginRollover(lamp.Get());
    // Both targets must be set first, or the null checks after the reset would pass without it
    // doing anything.
    ASSERT_EQ(Cursor::Get(0)->GetRolloverAgent(), lamp.Get());
    ASSERT_EQ(Cursor::Get(1)->GetRolloverAgent(), lamp.Get());
    // The arguments do not narrow the reset: cursor 0 is cleared too, though only 1 and 2 are
    // passed. The empty result means no value is returned, which differs from one "nil".
    EXPECT_EQ(Run("return RolloverResetStatus(1, 2)"), Results{});
    EXPECT_EQ(Cursor::Get(0)->GetRolloverAgent(), nullptr);
    EXPECT_EQ(Cursor::Get(1)->GetRolloverAgent(), nullptr);
    lamp = nullptr;
}
