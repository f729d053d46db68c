// The agent lookup, creation, copy and naming functions, and the scene-open callback text, run
// by scripts against scenes opened through the real scene pass.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../scene/SceneTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "lua.hpp"
#include "navigation/NavigationEngineSteps.h"
#include "platform/GameWindow.h"
#include "navigation/Selectable.h"
#include "platform/Cursor.h"
#include "meta/Periodic.h"
#include "platform/FrameClock.h"
#include "resources/AsyncLoadQueue.h"
#include "scene/Physics.h"
#include "scene/Camera.h"
#include "scene/CameraLayer.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/PreloadPackage.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/Skeleton.h"
#include "streams/ResourceAddressRegistry.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptApiState.h"
#include "../script/ScriptTestUtil.h"
#include "ConsoleLinesTestUtil.h"

namespace
{
using Results = std::vector<std::string>;
using scenetest::AboutY;

// Gives a number as script text. Fourteen significant digits carry a float unchanged into a script
// and back, since nine are enough for that, and the longest form such a format gives fits the 64
// bytes with room to spare.
std::string string_of(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.14g", value);
    return text;
}

// The script side of the tests. R prints four significant digits and turns anything smaller than
// 5e-5 in size into "0", so a rounding remnant such as -4.4e-08 or a negative zero does not spoil
// a comparison, while 0.70710678 becomes "0.7071". V and Q give "nil" for a missing value, which
// keeps "no result" apart from "0 0 0". Begin shows zero bytes as "<0>", and an absent argument as
// "nil" through tostring.
const char kBoot[] = R"lua(
function forest() Log("forest()") end
function Begin(text)
    if type(text) == "string" then text = text:gsub("%z", "<0>") end
    Log("Begin(" .. tostring(text) .. ")")
end
function EngineOnScenePreOpen(name) Log("pre-open " .. name) end
function Landed(name) Log("landed " .. name) end
function AlsoLanded(name) Log("also " .. name) end
function OnCam(name) Log("camera " .. name) end
function R(x) if math.abs(x) < 5e-5 then return "0" end return string.format("%.4g", x) end
function V(v) if v == nil then return "nil" end return R(v.x) .. " " .. R(v.y) .. " " .. R(v.z) end
function Q(q) if q == nil then return "nil" end return R(q.x) .. " " .. R(q.y) .. " " .. R(q.z) .. " " .. R(q.w) end
)lua";
} // namespace

// Stores three small scenes and lets each test open them by script, so agents come from stored
// descriptions as they would in a game. The numbers in the tests rest on the places set here:
// moving Bob, Hat or a camera changes expected values in many of them.
class AgentScriptApiTest : public SceneFixture
{
protected:
    // The steps build on each other: the agent modules must exist before a scene can name them by
    // handle, the script functions are registered before the script state starts with the boot
    // text, and the scenes are written last. No scene is open when this ends; several tests count
    // on that to check calls made with nothing open.
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Agents reach scripts once their type is described.
        GetMetaClassDescription<Agent>();
        SceneScript::InstallScriptHooks();
        InstallNavigation();
        // Again, now that the selectable module gives its defaults.
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        RegisterScriptApiFunctions();
        ASSERT_TRUE(scripttest::StartWithBoot(kBoot));

        // These Scene objects are local and serve as input for WriteScene. What a test later finds
        // under the same name was made by SceneOpen or SceneAdd, so changing a description here
        // changes each test's starting point.
        Scene room;
        room.mName = "room.scene";
        // The agent that carries the scene's own name becomes its scene agent:
        // SceneGetSceneAgent('room') gives "room.scene", and the render priority is read from this
        // agent's properties. The forest and the attic have no such agent.
        room.AddAgentInfo("room.scene", GetAgentModuleHandle(eAgentModule_Scene));
        // Bob stands off the origin on all three axes, so a lost or swapped coordinate shows.
        // Copies of him are expected at the same (1, 2, 3).
        room.AddAgentInfo("Bob", GetAgentModuleHandle(eAgentModule_Selectable), Vector3(1, 2, 3), Quaternion(),
                          false, false);
        // The cameras face each other over the origin: "cam" at z -10 looks down +z without a
        // turn, and "cam2" at z +10 is turned half round to look down -z. A point at the origin is
        // therefore 10 units deep for both.
        room.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera), Vector3(0, 0, -10), Quaternion(), false,
                          false);
        room.AddAgentInfo("cam2", GetAgentModuleHandle(eAgentModule_Camera), Vector3(0, 0, 10), AboutY(180), false,
                          false);
        // Hat shares no coordinate with Bob, so the two ways of attaching it end in different
        // places: (0, 5, 0) when the world place is kept, (1, 7, 3) when the local offset is kept.
        // It is added after the cameras, which is also its place in the list SceneGetAgents gives.
        room.AddAgentInfo("Hat", GetAgentModuleHandle(eAgentModule_Selectable), Vector3(0, 5, 0), Quaternion(),
                          false, false);
        WriteScene(room, "room.scene");
        Scene forest;
        forest.mName = "forest.scene";
        // The tree has an empty property set, so the forest has an agent but none that is
        // selectable and no scene agent. That makes it the scene for the empty answers of the
        // queries.
        forest.AddAgentInfo("tree", Handle<PropertySet>());
        WriteScene(forest, "forest.scene");
        // A scene without agents, used where a scene needs to be found and nothing more, as for a
        // reference or a preload.
        Scene attic;
        attic.mName = "attic.scene";
        WriteScene(attic, "attic.scene");
    }

    // Undoes the set-up from the top: the scenes go while the script state still stands, then the
    // script state, and the base fixture's part last. A derived fixture frees what it holds on
    // agents before it calls this.
    void TearDown() override
    {
        Scene::RemoveAllScenes();
        scripttest::StopAfterBoot();
        SceneFixture::TearDown();
    }

    // One game frame of 33 ms. Opening, adding and removing a scene and destroying an agent are
    // requests that a script leaves behind, and their effect is looked at after this has run.
    // Attachments still waiting for their parent are resolved once the scenes have made their
    // agents.
    void Frame()
    {
        mClock.Tick(33);
        Scene::UpdateScenes();
        Agent::ResolvePendingAttachments();
    }

    // Runs script text and gives each returned value as text. An empty list means that the call
    // returned nothing, while a returned nil is the text "nil"; many expectations below depend on
    // that difference. Globals set by one call are still there in the next, locals are not.
    static Results Run(const std::string& code) { return luaresults::Run(ScriptManager::GetState(), code); }

    // The explicit nil asks for no callback. Without it SceneOpen would call the script function
    // named after the scene, as "forest()" is for the forest. The fatal check at the end leaves
    // this helper alone, so a test that goes on to use the scene's pointer can check it again for
    // itself.
    void OpenRoom()
    {
        EXPECT_EQ(Run("SceneOpen('room', nil)"), Results{});
        Frame();
        ASSERT_TRUE(Scene::FindScene(Symbol("room.scene")));
    }

    // The last argument of GetKeyValue lets the search go on into the parent sets, so an inherited
    // mark counts as well. A description without the key counts as not transient.
    static bool IsTransient(Scene::AgentInfo& info)
    {
        bool transient = false;
        return info.mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, true) && transient;
    }

    // A running total since the script manager counts for all calls. The tests take it before a
    // call and compare the difference, so lines noted earlier in the same test do not matter.
    static int32_t ScriptErrors() { return ScriptManager::GetReportCount("ScriptError"); }

    // Drives the frame time by hand, so motions and turns depend on the ticks a test asks for and
    // not on how fast the machine runs.
    scenetest::TestFrameClock mClock;
};

TEST_F(AgentScriptApiTest, SceneOpenCallbackTexts)
{
    struct Case
    {
        // Text that passes through two readers, C++ and then Lua, so it is escaped twice: the four
        // backslashes in 'a\"b\\\\' leave two for Lua, and those make the single one that Begin
        // receives. The expected line has been through C++ alone and therefore writes that one as
        // two.
        std::string mCall;
        Results mLog;
    };
    // The second argument decides the callback. Left out, the function with the scene's name runs;
    // given as text, that function runs, with or without "()" at its end; given as nil, none runs.
    // The third argument is handed on as the callback's text, and without it Begin gets nil.
    const std::vector<Case> kCases = {
        {"SceneOpen('forest')", {"pre-open forest.scene", "forest()"}},
        {"SceneOpen('forest', 'Begin')", {"pre-open forest.scene", "Begin(nil)"}},
        {"SceneOpen('forest', 'Begin()')", {"pre-open forest.scene", "Begin(nil)"}},
        {"SceneOpen('forest', 'Begin', 'x')", {"pre-open forest.scene", "Begin(x)"}},
        {"SceneOpen('forest', nil)", {"pre-open forest.scene"}},
        // Quotes, backslashes, line ends and zero bytes reach the callback as they were and
        // can never close the literal early.
        {"SceneOpen('forest', 'Begin', 'a\"b\\\\')", {"pre-open forest.scene", "Begin(a\"b\\)"}},
        {"SceneOpen('forest', 'Begin', '\") Log(\"injected\") --')",
         {"pre-open forest.scene", "Begin(\") Log(\"injected\") --)"}},
        {"SceneOpen('forest', 'Begin', 'x\\ny\\r\\0z')", {"pre-open forest.scene", "Begin(x\ny\r<0>z)"}},
    };
    for (const Case& c : kCases)
    {
        // The list of lines is shared by the whole test, so it is emptied for each row. From the
        // second row on the forest is already open, and opening it again still logs the pre-open
        // line and the callback.
        scripttest::LoggedLines().clear();
        EXPECT_EQ(Run(c.mCall), Results{}) << c.mCall;
        Frame();
        EXPECT_EQ(scripttest::LoggedLines(), c.mLog) << c.mCall;
    }
}

TEST_F(AgentScriptApiTest, OfTwoOpensInAFrameTheSecondOpensAndRemoveAllKeepsItsArguments)
{
    scripttest::LoggedLines().clear();
    // Both calls stand in one piece of script, so no frame passes between them and the first
    // request is still waiting when the second one comes.
    EXPECT_EQ(Run("SceneOpen('room', nil) SceneOpen('forest', nil)"), Results{});
    Frame();
    // The pre-open function is called for both scenes in the order of the calls, although the room
    // is not open afterwards. It tells of a request, not of a scene that did open.
    EXPECT_EQ(scripttest::LoggedLines(), (Results{"pre-open room.scene", "pre-open forest.scene"}));
    EXPECT_FALSE(Scene::FindScene(Symbol("room.scene")));
    EXPECT_TRUE(Scene::FindScene(Symbol("forest.scene")));
    // The arguments come back as results, so a script can pass values through the call. No frame
    // runs before the next check: unlike SceneRemove, whose effect is checked after a frame, the
    // scenes are gone when this returns.
    EXPECT_EQ(Run("return SceneRemoveAll(1, 2)"), (Results{"1", "2"}));
    EXPECT_FALSE(Scene::FindScene(Symbol("forest.scene")));
}

TEST_F(AgentScriptApiTest, FindAndExistsLookNamesUp)
{
    OpenRoom();
    const int32_t errors = ScriptErrors();
    // AgentExists is the question to ask when an agent may be missing: it answers false for an
    // unknown and for an empty name and notes nothing. AgentFind takes a missing agent as a
    // mistake of the script and adds one error line.
    EXPECT_EQ(Run("return AgentExists('Bob'), AgentExists('nobody'), AgentExists('')"),
              (Results{"true", "false", "false"}));
    EXPECT_EQ(ScriptErrors(), errors);
    // Two lookups of one agent compare equal in a script, so scripts may keep the result and
    // compare it with ==.
    EXPECT_EQ(Run("return AgentGetName(AgentFind('Bob')), AgentFind('Bob') == AgentFind('Bob')"),
              (Results{"Bob", "true"}));
    EXPECT_EQ(Run("return AgentFind('nobody')"), Results{"nil"});
    EXPECT_EQ(ScriptErrors(), errors + 1);
    EXPECT_EQ(Run("return AgentFind('')"), Results{"nil"});
    // A missing agent has the empty text as its name, not nil, so a script can join the result to
    // other text without a check. The select('#') shows that even a nil argument gives one result
    // and not none.
    EXPECT_EQ(Run("return AgentGetName('nobody'), select('#', AgentGetName(nil))"), (Results{"", "1"}));
}

// An agent's described members by their exact names.
TEST_F(AgentScriptApiTest, AnAgentsMembersByName)
{
    OpenRoom();
    // The member name must match in case: 'mName' is found, 'mname' gives nil. The false of
    // mbHidden shows that a value other than text comes through too, and that it is not mistaken
    // for a missing member.
    EXPECT_EQ(Run("local a = AgentFind('Bob') return MetaDescribedObjectGetMember(a, 'mName'), "
                  "MetaDescribedObjectGetMember(a, 'mname'), MetaDescribedObjectGetMember(a, 'mbHidden')"),
              (Results{"Bob", "nil", "false"}));
}

TEST_F(AgentScriptApiTest, CreateTakesDefaultsReadsOptionalArgumentsAndReusesNames)
{
    const int32_t before = ScriptErrors();
    // No scene open: nothing to create in.
    EXPECT_EQ(Run("return AgentCreate('early', 'module_selectable.prop')"), Results{"nil"});
    EXPECT_EQ(ScriptErrors(), before + 1);
    OpenRoom();

    // With two arguments the agent goes into the open scene, at the origin, unturned and visible.
    // It is also transient, which a script has to switch off if the agent is to stay with the
    // scene.
    EXPECT_EQ(Run("return AgentGetName(AgentCreate('marker', 'module_selectable.prop'))"), Results{"marker"});
    Ptr<Agent> marker = Agent::FindAgent(Symbol("marker"));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->GetScene(), Scene::FindScene(Symbol("room.scene")).Get());
    EXPECT_EQ(marker->GetWorldPosition(), Vector3(0, 0, 0));
    EXPECT_EQ(marker->GetWorldRotation(), Quaternion());
    EXPECT_FALSE(marker->mbHidden);
    // An agent made by script gets a description in its scene like the stored ones. That is where
    // the transient mark is kept, and it is what the scene makes the agent from when it opens
    // again.
    Scene::AgentInfo* pInfo = marker->GetScene()->FindAgentInfo(Symbol("marker"));
    ASSERT_NE(pInfo, nullptr);
    EXPECT_TRUE(IsTransient(*pInfo));

    // Position, rotation in degrees, start hidden.
    EXPECT_EQ(Run("return AgentGetName(AgentCreate('post', 'module_selectable.prop', Vector(1, 2, 3), "
                  "Vector(0, 90, 0), 'room', true, false))"),
              Results{"post"});
    Ptr<Agent> post = Agent::FindAgent(Symbol("post"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->GetWorldPosition(), Vector3(1, 2, 3));
    // A turn by 90 degrees about y has sin(45 degrees) = 0.7071 as its y part, because a
    // quaternion holds the sine of half the angle. Had the script's angles been taken as radians,
    // this number would be another one.
    EXPECT_NEAR(post->GetWorldRotation().y, std::sin(3.14159265f / 4), 1e-5f);
    EXPECT_TRUE(post->mbHidden);
    // The seventh argument, false here, is the transient one; the sixth, true, hid the agent. Both
    // are plain truth values side by side, so swapping them would go unnoticed without these two
    // checks.
    EXPECT_FALSE(IsTransient(*post->GetScene()->FindAgentInfo(Symbol("post"))));

    // A table or text in place of a vector keeps the default; eight arguments keep them all.
    EXPECT_EQ(Run("return AgentGetName(AgentCreate('t1', 'module_selectable.prop', {x=5,y=5,z=5}, 'a'))"),
              Results{"t1"});
    EXPECT_EQ(Agent::FindAgent(Symbol("t1"))->GetWorldPosition(), Vector3(0, 0, 0));
    // The arguments here are valid, and still none of the optional ones counts, since the call has
    // eight. The position stays (0, 0, 0) instead of (5, 5, 5). An argument added to such a call
    // changes the meaning of all those before it.
    EXPECT_EQ(Run("return AgentGetName(AgentCreate('t8', 'module_selectable.prop', Vector(5, 5, 5), "
                  "Vector(0, 90, 0), 'room', true, false, 0))"),
              Results{"t8"});
    Ptr<Agent> t8 = Agent::FindAgent(Symbol("t8"));
    EXPECT_EQ(t8->GetWorldPosition(), Vector3(0, 0, 0));
    EXPECT_EQ(t8->GetWorldRotation(), Quaternion());
    EXPECT_FALSE(t8->mbHidden);

    // A name the scene holds gives that agent back.
    const int32_t agents = Agent::GetAgentCount();
    EXPECT_EQ(Run("return AgentCreate('Bob', 'module_selectable.prop') == AgentFind('Bob')"), Results{"true"});
    // The count proves that no second agent was made and dropped on the way: the request for a
    // known name ends at the agent that is already there.
    EXPECT_EQ(Agent::GetAgentCount(), agents);

    // Without a usable property set: noted, nil.
    const int32_t errors = ScriptErrors();
    EXPECT_EQ(Run("return AgentCreate('none', nil)"), Results{"nil"});
    EXPECT_EQ(ScriptErrors(), errors + 1);
    EXPECT_FALSE(Agent::FindAgent(Symbol("none")));
}

TEST_F(AgentScriptApiTest, DuplicatesAreNamedByArgumentFunctionOrUniqueUnderscoreName)
{
    OpenRoom();
    // The default name is the source's with an underscore in front. If it is taken, a number from
    // 1 up is added until the name is free: _Bob, _Bob1, _Bob2. The later checks in this test
    // count on these three being in use.
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate(nil, 'Bob'))"), Results{"_Bob"});
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate(nil, 'Bob'))"), Results{"_Bob1"});
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate(nil, 'Bob'))"), Results{"_Bob2"});
    EXPECT_EQ(Agent::FindAgent(Symbol("_Bob2"))->GetWorldPosition(), Vector3(1, 2, 3));

    // A taken name fails.
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate('Bob2', 'Bob'))"), Results{"Bob2"});
    int32_t errors = ScriptErrors();
    // A name given by the script is used as it stands or not at all. Bob2 was made a moment ago,
    // so the second request gives nil and one error line rather than a numbered name, which the
    // script would not know.
    EXPECT_EQ(Run("return AgentDuplicate('Bob2', 'Bob')"), Results{"nil"});
    EXPECT_EQ(ScriptErrors(), errors + 1);

    // A naming function names the copy only when no name is given.
    EXPECT_EQ(Run("calls = 0 "
                  "local function namer(source) calls = calls + 1 return 'copy of ' .. source end "
                  "local a = AgentGetName(AgentDuplicate(nil, 'Bob', false, false, false, false, false, 'room', namer)) "
                  "local b = AgentGetName(AgentDuplicate('given', 'Bob', false, false, false, false, false, 'room', namer)) "
                  "return a, b, calls"),
              (Results{"copy of Bob", "given", "1"}));
    // A raising naming function is noted and the default name is taken.
    errors = ScriptErrors();
    // The error inside the naming function does not end the duplication. It costs one error line,
    // and the copy gets the next free default name, _Bob3, as three copies already stand.
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate(nil, 'Bob', false, false, false, false, false, 'room', "
                  "function() error('no') end))"),
              Results{"_Bob3"});
    EXPECT_EQ(ScriptErrors(), errors + 1);

    // No source: noted, nil.
    errors = ScriptErrors();
    EXPECT_EQ(Run("return AgentDuplicate('x', 'nobody')"), Results{"nil"});
    EXPECT_EQ(ScriptErrors(), errors + 1);
}

TEST_F(AgentScriptApiTest, DestroyQueuesTheRemovalAndRenameRekeysTheScene)
{
    OpenRoom();
    // The agent still exists straight after AgentDestroy, in the same piece of script, because the
    // removal waits for the frame. 'tmp' is global so that the next call can still reach the
    // script's object after the agent has gone.
    EXPECT_EQ(Run("tmp = AgentCreate('tmp', 'module_selectable.prop') AgentDestroy(tmp) return AgentExists('tmp')"),
              Results{"true"});
    Frame();
    // The script's object outlives its agent. Used afterwards it acts like a missing agent, with
    // the empty name, instead of raising an error.
    EXPECT_EQ(Run("return AgentExists('tmp'), AgentGetName(tmp)"), (Results{"false", ""}));
    EXPECT_EQ(Run("AgentDestroy(tmp) AgentDestroy('nobody') AgentPreLoad('Bob') AgentPreLoad(nil)"), Results{});

    // The rename has to reach three places: the agent, the lookup by name that AgentExists uses,
    // and the scene's description. If the description kept the old name, the scene could not be
    // asked for it by the name scripts now use.
    EXPECT_EQ(Run("AgentSetName('Bob', 'Robert') return AgentExists('Bob'), AgentExists('Robert')"),
              (Results{"false", "true"}));
    EXPECT_NE(Scene::FindScene(Symbol("room.scene"))->FindAgentInfo(Symbol("Robert")), nullptr);
    const int32_t errors = ScriptErrors();
    EXPECT_EQ(Run("AgentSetName('nobody', 'x')"), Results{});
    EXPECT_EQ(ScriptErrors(), errors + 1);
}

TEST_F(AgentScriptApiTest, AttachKeepsTheWorldPlaceByDefaultAndTheTreeIsWalkedByOwners)
{
    OpenRoom();
    // The two ways of listing what hangs on an agent differ when there is nothing:
    // AgentGetChildren gives nil, AgentGetAttachments an empty table. An agent is not its own
    // ancestor, and a question about an unknown agent is answered by nil, not by false.
    EXPECT_EQ(Run("return AgentGetChildren('Bob'), #AgentGetAttachments('Bob'), AgentHasChild('Bob'), "
                  "AgentIsAncestor('Bob', 'Bob'), AgentIsAncestor('Bob', 'nobody'), AgentGetParent('Bob')"),
              (Results{"nil", "0", "false", "false", "nil", "nil"}));
    EXPECT_EQ(Run("AgentAttach('Hat', 'Bob') return AgentGetName(AgentGetParent('Hat'))"), Results{"Bob"});
    Ptr<Agent> hat = Agent::FindAgent(Symbol("Hat"));
    // The world place is kept, so the local one is worked out anew: with Bob at (1, 2, 3), Hat
    // gets the offset (-1, 3, -3) and stays at (0, 5, 0).
    EXPECT_EQ(hat->GetWorldPosition(), Vector3(0, 5, 0));
    // AgentIsAncestor asks whether the second agent stands above the first: true for ('Hat',
    // 'Bob'), false the other way round.
    EXPECT_EQ(Run("return AgentHasChild('Bob'), AgentGetName(AgentGetChild('Bob')), "
                  "AgentGetName(AgentGetChildren('Bob')[1]), AgentGetName(AgentGetAttachments('Bob')[1]), "
                  "AgentIsAncestor('Hat', 'Bob'), AgentIsAncestor('Bob', 'Hat'), AgentGetParentNode('Hat') ~= nil"),
              (Results{"true", "Hat", "Hat", "Hat", "true", "false", "true"}));

    // Detached with the world place kept, then attached keeping the last local offset.
    EXPECT_EQ(Run("AgentDetach('Hat') return AgentGetParent('Hat'), AgentGetChildren('Bob')"),
              (Results{"nil", "nil"}));
    EXPECT_EQ(hat->GetWorldPosition(), Vector3(0, 5, 0));
    EXPECT_EQ(Run("AgentAttach('Hat', 'Bob', false)"), Results{});
    // Detaching with the world place kept made (0, 5, 0) Hat's local place. The false argument now
    // leaves that as it is, so below Bob at (1, 2, 3) it means (1, 7, 3) in the world.
    EXPECT_EQ(hat->GetWorldPosition(), Vector3(1, 7, 3));
    // Missing agents change nothing.
    EXPECT_EQ(Run("AgentAttach('Hat', 'nobody') AgentAttach('nobody', 'Bob') AgentDetach('nobody') "
                  "AgentAttachToNode('Hat', 'Bob', 'no such node') return AgentGetName(AgentGetParent('Hat'))"),
              Results{"Bob"});
}

TEST_F(AgentScriptApiTest, TurnsMovesAndDirections)
{
    OpenRoom();
    // The rows run in order on the same Bob, and each starts from the turn the one before it left.
    // An unturned agent faces +z with its right side at -x. A turn about a zero axis changes
    // nothing: its rotation is (0, 0, 0, cos 22.5), which divided by its own length is (0, 0, 0,
    // 1). Ninety degrees about y then bring the forward direction from +z to +x.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return V(AgentGetRightVec('Bob')), V(AgentGetForwardVec('Bob'))", {"-1 0 0", "0 0 1"}},
        {"AgentIncRot('Bob', Vector(0, 0, 0), 45) return Q(AgentGetWorldRotQuat('Bob'))", {"0 0 0 1"}},
        {"AgentIncYRot('Bob', 90) return Q(AgentGetWorldRotQuat('Bob'))", {"0 0.7071 0 0.7071"}},
        {"return V(AgentGetForwardVec('Bob')), V(AgentGetWorldRot('Bob'))", {"1 0 0", "0 90 0"}},
        {"AgentSetWorldRot('Bob') return Q(AgentGetWorldRotQuat('Bob'))", {"0 0 0 1"}},
        {"AgentSetWorldRot('Bob', Vector(0, 180, 0)) return V(AgentGetRightVec('Bob'))", {"1 0 0"}},
        {"AgentSetWorldRotFromQuat('Bob', {x=0, y=0, z=0, w=1}) return Q(AgentGetWorldRotQuat('Bob'))",
         {"0 0 0 1"}},
        {"return AgentGetRightVec('nobody'), AgentGetWorldRot('nobody'), AgentGetWorldRotQuat('nobody')",
         {"nil", "nil", "nil"}},
        {"AgentSetPos('nobody', Vector(1, 1, 1)) AgentIncYRot('nobody', 5) AgentSetWorldPos('nobody', Vector(1, 1, 1))",
         {}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;
    EXPECT_EQ(Run("AgentSetPos('Bob', Vector(4, 0, 0))"), Results{});
    EXPECT_EQ(Agent::FindAgent(Symbol("Bob"))->GetWorldPosition(), Vector3(4, 0, 0));

    // A position given as text reads each number as atof does: hexadecimal, -0 and infinity
    // are numbers, so no line says the argument is of the wrong kind.
    const int32_t errors = ScriptErrors();
    EXPECT_EQ(Run("AgentSetPos('Bob', '0x10,-0,1e2')"), Results{});
    const Vector3 hex = Agent::FindAgent(Symbol("Bob"))->GetWorldPosition();
    // The text gives 0x10 = 16, -0 and 1e2 = 100. This comparison cannot tell -0 from 0, since the
    // two are equal, which is why the next check looks at the sign bit.
    EXPECT_EQ(hex, Vector3(16, 0, 100));
    // Read from the node's local transform and not from the world position, because adding or
    // multiplying on the way to world space can turn a negative zero into a positive one.
    EXPECT_TRUE(std::signbit(Agent::FindAgent(Symbol("Bob"))->mpNode->GetLocalTransform().mTrans.y));
    EXPECT_EQ(Run("AgentSetPos('Bob', 'inf,2,3') return AgentGetPos('Bob').x == math.huge"), Results{"true"});
    EXPECT_EQ(ScriptErrors(), errors);

    // A rotation given as text reads the same way.
    EXPECT_EQ(Run("AgentSetWorldRotFromQuat('Bob', '0x1p-1,-0x1p-1,0x1p-1,0x1p-1') return Q(AgentGetWorldRotQuat('Bob'))"),
              Results{"0.5 -0.5 0.5 0.5"});
    EXPECT_EQ(Run("AgentSetWorldRotFromQuat('Bob', '-0,0x0,0,1')"), Results{});
    EXPECT_TRUE(std::signbit(Agent::FindAgent(Symbol("Bob"))->mpNode->GetLocalTransform().mRot.x));
    // The parts given as text are stored as they are, without being brought to length 1. Dividing
    // infinity by an infinite length would give a value that is no number, and the comparison with
    // math.huge would fail.
    EXPECT_EQ(Run("AgentSetWorldRotFromQuat('Bob', 'inf,0,0,1') return AgentGetWorldRotQuat('Bob').x == math.huge"),
              Results{"true"});
    EXPECT_EQ(ScriptErrors(), errors);
    // Puts an ordinary rotation back in place of the infinite one before the scene is closed.
    EXPECT_EQ(Run("AgentSetWorldRotFromQuat('Bob', {x=0, y=0, z=0, w=1})"), Results{});
}

TEST_F(AgentScriptApiTest, TurnsDivideTheirRotationByItsLength)
{
    // The turn's rotation, built from the axis as given, is divided by its length component by
    // component (a reciprocal gives other bits).
    OpenRoom();
    // None of the axes has length 1; their lengths are 3, 1.73 and 2. With a unit axis the
    // rotation would come out at length 1 by itself, and the division under test would hardly
    // show.
    struct Row
    {
        Vector3 mAxis;
        float mDegrees;
    } rows[] = {
        {Vector3(1, 2, 2), 37.0f},
        {Vector3(1, 1, 1), 90.0f},
        {Vector3(0, 2, 0), 120.0f},
    };
    for (const Row& row : rows)
    {
        std::ostringstream code;
        // Bob is set back to no rotation first, so that what his node holds after the call is this
        // one turn and not the sum of the rows.
        code << "AgentSetWorldRotFromQuat('Bob', {x=0, y=0, z=0, w=1}) AgentIncRot('Bob', Vector(" << row.mAxis.x << ", "
             << row.mAxis.y << ", " << row.mAxis.z << "), " << row.mDegrees << ")";
        EXPECT_EQ(Run(code.str()), Results{});
        const float half = row.mDegrees * 0.017453292f * 0.5f;
        const float sine = std::sin(half);
        // The axis goes in with its own length. For (0, 2, 0) and 120 degrees the parts are y = 2
        // x 0.8660 = 1.7321 and w = 0.5, the length is 1.8028, and the result is y = 0.9608, w =
        // 0.2774.
        const Quaternion q(row.mAxis.x * sine, row.mAxis.y * sine, row.mAxis.z * sine, std::cos(half));
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        const Quaternion got = Agent::FindAgent(Symbol("Bob"))->mpNode->GetLocalTransform().mRot;
        // Exact comparison on purpose, with the expected value worked out in the same float steps.
        // A tolerance would accept a multiplication by the reciprocal, which can differ in the
        // last bit.
        EXPECT_EQ(got.x, q.x / length) << code.str();
        EXPECT_EQ(got.y, q.y / length) << code.str();
        EXPECT_EQ(got.z, q.z / length) << code.str();
        EXPECT_EQ(got.w, q.w / length) << code.str();
    }
}

TEST_F(AgentScriptApiTest, TheWorldFlagOfDirectionsCountsOnlyWithTwoArguments)
{
    OpenRoom();
    // Bob's quarter turn makes Hat's two directions differ: along its parent's axes it faces (0,
    // 0, 1), in the world (1, 0, 0). The world answer comes when the flag is the second and last
    // argument. With a third argument the flag is passed over and the local direction comes back,
    // as without a flag.
    EXPECT_EQ(Run("AgentAttach('Hat', 'Bob') AgentIncYRot('Bob', 90) "
                  "return V(AgentGetForwardVec('Hat', true)), V(AgentGetForwardVec('Hat', true, 1)), "
                  "V(AgentGetForwardVec('Hat'))"),
              (Results{"1 0 0", "0 0 1", "0 0 1"}));
}

TEST_F(AgentScriptApiTest, SettingTheWorldPlaceOfAnAttachedAgentRoundTrips)
{
    OpenRoom();
    // Bob is turned about a slanted axis, so a world place set on Hat has to be brought into his
    // turned space, and a forgotten or reversed step would show on several axes. The rotation is
    // set after the position, which the checks below expect to be unharmed by it.
    EXPECT_EQ(Run("AgentAttach('Hat', 'Bob') AgentIncRot('Bob', Vector(1, 1, 0), 70) "
                  "AgentSetWorldPos('Hat', Vector(-2, 4, 9)) AgentSetWorldRot('Hat', Vector(0, 30, 0)) "
                  "return V(AgentGetWorldRot('Hat'))"),
              Results{"0 30 0"});
    const Vector3 position = Agent::FindAgent(Symbol("Hat"))->GetWorldPosition();
    // The place goes into Bob's space and back out through float multiplications, so it returns
    // close to (-2, 4, 9) but not bit for bit.
    EXPECT_NEAR(position.x, -2, 1e-4f);
    EXPECT_NEAR(position.y, 4, 1e-4f);
    EXPECT_NEAR(position.z, 9, 1e-4f);
}

TEST_F(AgentScriptApiTest, SceneStateHidingPriorityCallbacksAndReferences)
{
    OpenRoom();
    Ptr<Scene> room = Scene::FindScene(Symbol("room.scene"));
    // A scene that is not there gives nil, so a script can tell "not hidden" from "no such scene".
    EXPECT_EQ(Run("SceneHide('room', true) local a = SceneIsHidden('room') SceneHide('room', false) "
                  "return a, SceneIsHidden('room'), SceneIsHidden('nowhere')"),
              (Results{"true", "false", "nil"}));

    // The priority is a whole number cut toward zero: 7.9 becomes 7 and -2.5 becomes -2, where
    // rounding down would give -3. The second call replaces the first.
    EXPECT_EQ(Run("SceneSetRenderPriority('room', 7.9) SceneSetRenderPriority('room', -2.5)"), Results{});
    int32_t priority = 0;
    ASSERT_TRUE(room->GetSceneAgent()->GetAgentProps()->GetKeyValue(Symbol("Scene Render Priority"), priority, true));
    EXPECT_EQ(priority, -2);

    EXPECT_EQ(Run("SceneAddOnCameraChangeCallback('room', 'A') SceneAddOnCameraChangeCallback('room', 'A') "
                  "SceneAddOnCameraChangeCallback('nowhere', 'B')"),
              Results{});
    // The list keeps a callback as often as it is added, here twice. The name is stored without
    // looking for a function: no 'A' is defined in the boot text. A scene that is not open takes
    // nothing.
    EXPECT_EQ(room->mCameraChangeCallbacks, (std::vector<String>{String("A"), String("A")}));

    EXPECT_EQ(Run("SceneAddReference('room', 'forest') SceneAddReference('room', 'forest.scene') "
                  "SceneAddReference('room', 'missing')"),
              Results{});
    // Three calls leave one entry: 'forest' and 'forest.scene' mean the same scene, a scene
    // already referenced is not added again, and a scene that cannot be found is left out.
    EXPECT_EQ(room->mReferencedScenes.GetSize(), 1);

    // The spelling inside the name is the one the function is registered under, so scripts must
    // use it as it stands.
    EXPECT_EQ(Run("SceneSetSkipRenderResroucesDuringPreload(true)"), Results{});
    EXPECT_TRUE(PreloadPackage::GetSkipRenderResourcesDuringPreload());
    EXPECT_EQ(Run("SceneSetSkipRenderResroucesDuringPreload(false) ScenePrepareToRender() "
                  "ScenePreload('room', 1, 1, true) ScenePreload('room', 1) ScenePreload('attic', 2, 3) "
                  "ScenePreload(nil, 1)"),
              Results{});
    EXPECT_FALSE(PreloadPackage::GetSkipRenderResourcesDuringPreload());
}

// A deferred preload asks the load queue for the scene and its package at the script's
// priority (truncated toward zero).
TEST_F(AgentScriptApiTest, AScenePreloadQueuesItsLoadsAtTheScriptsPriority)
{
    AsyncLoadQueue::Create();
    // The first part is pasted into the script as written, the second is the priority the load
    // queue must hold: 7.8 is cut to 7 and -2.5 to -2.
    const std::pair<const char*, int32_t> rows[] = {{"7.8", 7}, {"-2.5", -2}, {"0", 0}};
    for (const auto& [priority, queued] : rows)
    {
        // Each row needs a scene name that was not asked for before, or it would find the request
        // of an earlier row. Adding 10 gives far17, far8 and far10, which also keeps a minus sign
        // out of the name.
        const std::string name = std::string("far") + std::to_string(queued + 10);
        EXPECT_EQ(Run("ScenePreload('" + name + "', " + priority + ", 2)"), Results{});
        Handle<Scene> scene(Symbol((name + ".scene").c_str()));
        HandleBase package;
        ScriptManager::GetHandle(package,
                                 ResourceAddress(Symbol((name + ".scene.preloadpackagerts").c_str()), eResourceScheme_Locator),
                                 GetMetaClassDescription<PreloadPackage::RuntimeDataScene>());
        // One preload makes two requests, one for the scene and one for the package named after
        // it, and both must carry the same priority. The key that GetRequestKey also gives back is
        // not looked at.
        for (HandleObjectInfo* pInfo : {scene.GetHandleObjectInfo(), package.GetHandleObjectInfo()})
        {
            float key = 0.0f;
            int32_t got = 0;
            ASSERT_TRUE(AsyncLoadQueue::GetRequestKey(pInfo, key, got)) << priority;
            EXPECT_EQ(got, queued) << priority;
        }
    }
    AsyncLoadQueue::Destroy();
}

TEST_F(AgentScriptApiTest, SceneAgentsAreAddedDeletedAndGetStartStates)
{
    OpenRoom();
    Ptr<Scene> room = Scene::FindScene(Symbol("room.scene"));
    // The agent exists within the same call, without a frame in between. Its description is not
    // transient, the opposite of what AgentCreate does when it is not told.
    EXPECT_EQ(Run("SceneAddAgent('room', 'newbie', 'module_selectable.prop') return AgentExists('newbie')"),
              Results{"true"});
    ASSERT_NE(room->FindAgentInfo(Symbol("newbie")), nullptr);
    EXPECT_FALSE(IsTransient(*room->FindAgentInfo(Symbol("newbie"))));
    // Deleting takes effect at once and takes the description along, where AgentDestroy leaves the
    // agent standing until the next frame. The name of no agent is passed over.
    EXPECT_EQ(Run("SceneDeleteAgent('room', 'newbie') SceneDeleteAgent('room', 'nobody') return AgentExists('newbie')"),
              Results{"false"});
    EXPECT_EQ(room->FindAgentInfo(Symbol("newbie")), nullptr);

    // Start states: set, then restored onto the live agent.
    EXPECT_EQ(Run("SceneSetAgentStartPosition('room', 'Bob', 4, 5, 6) "
                  "SceneSetAgentStartQuaternion('room', 'Bob', 0, 1, 0, 0) "
                  "SceneSetAgentStartPosition('room', 'nobody', 1, 1, 1) SceneRestoreAllAgents('room')"),
              Results{});
    Ptr<Agent> bob = Agent::FindAgent(Symbol("Bob"));
    EXPECT_EQ(bob->GetWorldPosition(), Vector3(4, 5, 6));
    EXPECT_EQ(bob->GetWorldRotation(), Quaternion(0, 1, 0, 0));

    // Capturing: only 1 and 2 narrow what is taken; anything else takes everything.
    const std::vector<std::pair<std::string, bool>> kCaptures = {
        {"", true}, {", 1", true}, {", 2", false}, {", 3", true}, {", 1.7", true}};
    for (const auto& [which, takesLocation] : kCaptures)
    {
        // Three places show what was captured. Bob's description is set to 9 9 9 and Bob himself
        // moved to 1 1 1; then the capture runs and the restore reads the description back. 1 1 1
        // means the capture had taken his place, 9 9 9 that it had left the described one alone,
        // as it does for 2.
        EXPECT_EQ(Run("AgentSetPos('Bob', Vector(0, 0, 0)) SceneSetAgentStartPosition('room', 'Bob', 9, 9, 9) "
                      "AgentSetPos('Bob', Vector(1, 1, 1)) SceneCaptureAgentInfo('room', 'Bob'" +
                      which + ") SceneRestoreAllAgents('room')"),
                  Results{});
        EXPECT_EQ(bob->GetWorldPosition(), takesLocation ? Vector3(1, 1, 1) : Vector3(9, 9, 9)) << which;
    }
}

// A scene that closes and opens again makes its agents anew from their descriptions: an agent a
// script made to stay (not transient) comes back where it was made, not where it was moved,
// unless its place was captured into its description before the close.
TEST_F(AgentScriptApiTest, AReopenedSceneMakesAKeptAgentAtItsStartPlace)
{
    OpenRoom();
    const struct
    {
        const char* mBeforeClose;
        const char* mAfterOpen;
    } kCases[] = {
        {"", "2 0 0"},
        {"SceneCaptureAgentInfo('room', 'kept', 1)", "5 0 1"},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.mBeforeClose);
        EXPECT_EQ(Run("AgentCreate('kept', 'module_selectable.prop', Vector(2, 0, 0), Vector(0, 0, 0), 'room', false, "
                      "false) AgentSetPos('kept', Vector(5, 0, 1)) " +
                      std::string(c.mBeforeClose) + " return V(AgentGetWorldPos('kept'))"),
                  Results{"5 0 1"});
        // Closing waits for the frame, like opening. The check after it makes sure that the agent
        // really was gone, so that the one found later is a new one and not the old one left
        // standing.
        EXPECT_EQ(Run("SceneRemove('room')"), Results{});
        Frame();
        EXPECT_EQ(Run("return AgentExists('kept')"), Results{"false"});
        EXPECT_EQ(Run("SceneOpen('room', nil)"), Results{});
        Frame();
        EXPECT_EQ(Run("return V(AgentGetWorldPos('kept'))"), Results{c.mAfterOpen});
        // The description would stay with the scene and reach the next row, where AgentCreate
        // would give back the agent already there and ignore the new start place. Deleting it lets
        // each row begin the same way.
        EXPECT_EQ(Run("SceneDeleteAgent('room', 'kept') return AgentExists('kept')"), Results{"false"});
    }
}

TEST_F(AgentScriptApiTest, SceneAddAgentOfAKnownNameStartsItAfresh)
{
    OpenRoom();
    Ptr<Scene> room = Scene::FindScene(Symbol("room.scene"));
    ASSERT_TRUE(room);
    // Each row changes Bob's start state first; adding Bob again gives him the start of a new agent.
    const std::vector<std::string> kChanges = {
        "SceneSetAgentStartPosition('room', 'Bob', 4, 5, 6)",
        "SceneSetAgentStartQuaternion('room', 'Bob', 0, 1, 0, 0)",
        "AgentSetPos('Bob', Vector(7, 7, 7)) SceneCaptureAgentInfo('room', 'Bob', 1)",
        "AgentHide('Bob', true) SceneCaptureAgentInfo('room', 'Bob', 2)",
    };
    for (const std::string& change : kChanges)
    {
        SCOPED_TRACE(change);
        // The pointer is taken before the script runs and used again after it. That works because
        // SceneAddAgent of a known name resets the description it finds instead of putting another
        // in its place.
        Scene::AgentInfo* info = room->FindAgentInfo(Symbol("Bob"));
        ASSERT_NE(info, nullptr);
        // Set by hand so that the check further down can show that adding the agent again clears
        // the mark. Without it the description would be free of it from the start and the check
        // would prove nothing.
        info->mAgentSceneProps.SetKeyValue(SceneKeys::Transient(), true, true);
        EXPECT_EQ(Run(change + " SceneAddAgent('room', 'Bob', 'module_selectable.prop')"), Results{});
        LocationInfo location;
        ASSERT_TRUE(info->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, true));
        // The start of a new agent is the origin, not the (1, 2, 3) that Bob was stored with:
        // adding him again does not go back to the stored scene.
        EXPECT_EQ(location.mInitialLocalTransform.mTrans, Vector3(0, 0, 0));
        EXPECT_EQ(location.mInitialLocalTransform.mRot, Quaternion());
        // Starts as false, so the check fails when the key is missing as well as when it says
        // hidden.
        bool visible = false;
        EXPECT_TRUE(info->mAgentSceneProps.GetKeyValue(SceneKeys::StartVisibility(), visible, true) && visible);
        EXPECT_FALSE(IsTransient(*info));
        // The row that hides Bob hides the living agent, and adding him again is checked on the
        // description alone. This shows him again whichever row has just run.
        EXPECT_EQ(Run("AgentHide('Bob', false)"), Results{});
    }
}

TEST_F(AgentScriptApiTest, SceneQueriesNameFindAndListWhatIsOpen)
{
    // With nothing open the answers differ in shape: SceneGetAgentNames gives no value for an
    // unknown scene, SceneGetAgents an empty table, SceneIsActive false, and the two that look for
    // a scene give nil.
    EXPECT_EQ(Run("return select('#', SceneGetAgentNames('room')), #SceneGetAgents('room'), "
                  "SceneIsActive('room'), SceneFind('room'), SceneGetBottomScene()"),
              (Results{"0", "0", "false", "nil", "nil"}));
    OpenRoom();
    EXPECT_EQ(Run("SceneAdd('forest')"), Results{});
    Frame();
    // The names come sorted by their bytes, capitals first, while the agents come in the order of
    // their descriptions, with Hat last. SceneIsActive fills in a missing ".scene";
    // SceneIsActiveByName wants the full name. SceneGetBottomScene puts the scene after whatever
    // arguments it was given, hence a, b and c. The selectable agents are sorted in the script, so
    // their own order is not part of the test.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return SceneIsActive('room'), SceneIsActive('room.scene'), SceneIsActive(SceneFind('room')), "
         "SceneIsActiveByName('room'), SceneIsActiveByName('room.scene'), SceneIsActive('nowhere')",
         {"true", "true", "true", "false", "true", "false"}},
        {"return table.concat(SceneGetAgentNames('room'), ',')", {"Bob,Hat,cam,cam2,room.scene"}},
        {"local t = {} for i, a in ipairs(SceneGetAgents('room')) do t[i] = AgentGetName(a) end "
         "return table.concat(t, ',')",
         {"room.scene,Bob,cam,cam2,Hat"}},
        {"return table.concat(SceneGetActiveSceneNames(), ','), table.concat(SceneGetActiveSceneNames(true), ',')",
         {"room.scene,forest.scene", "room.scene,forest.scene"}},
        {"return SceneFind('room') == SceneFind('room.scene'), SceneFind('room') ~= SceneFind('forest'), "
         "SceneFind('nowhere')",
         {"true", "true", "nil"}},
        {"local a, b, c = SceneGetBottomScene(1, 2) return a, b, c == SceneFind('room')", {"1", "2", "true"}},
        {"return AgentGetName(SceneGetSceneAgent('room')), SceneGetSceneAgent('forest'), SceneGetSceneAgent('x')",
         {"room.scene", "nil", "nil"}},
        {"local t = {} for i, a in ipairs(SceneGetSelectableAgents('room')) do t[i] = AgentGetName(a) end "
         "table.sort(t) return table.concat(t, ','), #SceneGetSelectableAgents('forest')",
         {"Bob,Hat", "0"}},
        {"return #SceneGetSelectableAgentsInCamera('room', 'Bob'), #SceneGetSelectableAgentsInCamera('x', 'cam')",
         {"0", "0"}},
        {"return SceneGetReferencedScene('room'), SceneGetAgentSceneProps('room', 'nobody'), "
         "SceneGetAgentScenePropNames('room', 'nobody')",
         {"nil", "nil", "nil"}},
        {"return SceneGetAgentSceneProps('room', 'Bob') == SceneGetAgentSceneProps('room', AgentFind('Bob'))",
         {"true"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    // The script gets the parent's name as the decimal digits of its 64-bit checksum, so the
    // expected text is made the same way. Twenty digits are the most it can have, and they fit.
    char selectable[32];
    std::snprintf(selectable, sizeof(selectable), "%llu",
                  static_cast<unsigned long long>(GetAgentModuleHandle(eAgentModule_Selectable).GetObjectName().GetCRC()));
    EXPECT_EQ(Run("return SceneGetAgentScenePropNames('room', 'Bob')"), Results{selectable});

    // The index counts from 0, unlike Lua's own tables, and 0 is taken when it is left out. With a
    // single reference, 1 is already past the end; both it and -1 give nil.
    EXPECT_EQ(Run("SceneAddReference('room', 'attic') return SceneGetReferencedScene('room') ~= nil, "
                  "SceneGetReferencedScene('room', 1), SceneGetReferencedScene('room', -1)"),
              (Results{"true", "nil", "nil"}));
    // A hidden scene is passed over when the bottom one is looked for: with the room hidden it is
    // the forest, and with both hidden there is none.
    EXPECT_EQ(Run("SceneHide('room', true) local b = SceneGetBottomScene() == SceneFind('forest') "
                  "SceneHide('forest', true) return b, SceneGetBottomScene()"),
              (Results{"true", "nil"}));
}

// One result per parent, however many: the function makes room on the caller's stack first (a
// new script thread starts with a small one).
TEST_F(AgentScriptApiTest, AgentScenePropNamesGivesEveryParentOfMany)
{
    OpenRoom();
    Scene::AgentInfo* pInfo = Scene::FindScene(Symbol("room.scene"))->FindAgentInfo(Symbol("Bob"));
    ASSERT_NE(pInfo, nullptr);
    // Two hundred parents more than Bob's own one, far beyond the 20 free slots Lua promises a C
    // function. Results pushed without asking for room would run past the end of the stack.
    for (int32_t i = 0; i < 200; ++i)
    {
        const std::string name = "stack_parent_" + std::to_string(i) + ".prop";
        Handle<PropertySet> parent(HandleObjectInfoTable::Get()->AddObject(
            ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator), GetMetaClassDescription<PropertySet>(),
            new PropertySet()));
        ASSERT_TRUE(pInfo->mAgentSceneProps.AddParent(parent));
    }
    // The coroutine gives the call a fresh, small stack; the main one may have grown in earlier
    // calls and would then hide a missing request for room. 200 added parents and the selectable
    // module make 201.
    EXPECT_EQ(Run("return coroutine.wrap(function() return select('#', SceneGetAgentScenePropNames('room', 'Bob')) end)()"),
              Results{"201"});
}

TEST_F(AgentScriptApiTest, TheSceneCameraAndWhatItSees)
{
    OpenRoom();
    // Having camera agents in the scene is not enough: until one is pushed or activated the scene
    // has no camera.
    EXPECT_EQ(Run("return SceneGetCamera('room'), SceneGetSceneCamera('room')"), (Results{"nil", "nil"}));
    Scene::FindScene(Symbol("room.scene"))->PushCamera(GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get()));
    EXPECT_EQ(Run("return AgentGetName(SceneGetCamera('room')), AgentGetName(SceneGetSceneCamera('room'))"),
              (Results{"cam", "cam"}));
    // The camera at z = -10 looks down +z: Bob and Hat stand in front of it; moved behind it,
    // Hat drops out.
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, 0)) "
                  "local t = {} for i, a in ipairs(SceneGetSelectableAgentsInCamera('room', 'cam')) do "
                  "t[i] = AgentGetName(a) end table.sort(t) return table.concat(t, ',')"),
              Results{"Bob,Hat"});
    // The camera stands at z -10 and looks toward +z, so z -20 lies 10 units behind it. Bob,
    // unmoved, is what remains of the list.
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, -20)) "
                  "local t = {} for i, a in ipairs(SceneGetSelectableAgentsInCamera('room', 'cam')) do "
                  "t[i] = AgentGetName(a) end return table.concat(t, ',')"),
              Results{"Bob"});
}

TEST_F(AgentScriptApiTest, CamerasAreActivatedPushedAndPoppedOnTheScenesOwnLayer)
{
    OpenRoom();
    scripttest::LoggedLines().clear();
    // Activating makes the camera the scene's current one within the same call, and the callback
    // gets the camera agent's name.
    EXPECT_EQ(Run("SceneAddOnCameraChangeCallback('room', 'OnCam') CameraActivate('cam') "
                  "return AgentGetName(SceneGetCamera('room'))"),
              Results{"cam"});
    EXPECT_EQ(scripttest::LoggedLines(), Results{"camera cam"});
    // Activating a camera also asks the window to leave out at least one rendering.
    EXPECT_GE(GameWindow::GetRenderSkipCount(), 1);

    // Activating the sole camera again tells nobody.
    scripttest::LoggedLines().clear();
    EXPECT_EQ(Run("CameraActivate('cam')"), Results{});
    EXPECT_EQ(scripttest::LoggedLines(), Results{});

    // Pushed twice: one entry; one pop brings the previous camera back.
    EXPECT_EQ(Run("CameraPush('cam2') CameraPush('cam2') return AgentGetName(SceneGetCamera('room'))"),
              Results{"cam2"});
    // cam and cam2, so two entries, although three calls put a camera on the layer. If a repeated
    // push added another entry, the one pop below would bring up cam2 again and not cam.
    CameraLayer* pLayer = Scene::FindScene(Symbol("room.scene"))->GetBaseCameraLayer();
    ASSERT_NE(pLayer, nullptr);
    EXPECT_EQ(pLayer->GetCameraEntryCount(), 2);
    EXPECT_EQ(Run("CameraPop('cam2') return AgentGetName(SceneGetCamera('room'))"), Results{"cam"});
    // One line for each real change: cam2 comes, cam comes back. The second push of cam2 changed
    // nothing and is silent.
    EXPECT_EQ(scripttest::LoggedLines(), (Results{"camera cam2", "camera cam"}));
    // A camera that is not on the layer can be popped without harm to the one that is.
    EXPECT_EQ(Run("CameraPop('cam2') return AgentGetName(SceneGetCamera('room'))"), Results{"cam"});

    // An agent without a camera is noted; a name of no agent is not.
    const int32_t errors = ScriptErrors();
    EXPECT_EQ(Run("CameraPush('Bob') CameraActivate('Bob') return CameraGetFOV('Bob'), CameraGetScreenPosFromWorldPos('Bob', Vector(0, 0, 0))"),
              (Results{"0", "nil"}));
    // One line for each of the four calls that named Bob, who exists but has no camera. The calls
    // still answer with something a script can use: 0 for the field of view, nil for the position.
    EXPECT_EQ(ScriptErrors(), errors + 4);
    // The two conversions differ for an agent without a camera: CameraGetLogicalScreenPos gives
    // the point (0, 0, 0) and notes nothing, where CameraGetScreenPosFromWorldPos gave nil and a
    // line.
    EXPECT_EQ(Run("CameraPush('nobody') return CameraGetFOV('nobody'), V(CameraGetLogicalScreenPos('Bob', Vector(0, 0, 0)))"),
              (Results{"0", "0 0 0"}));
    EXPECT_EQ(ScriptErrors(), errors + 4);
}

TEST_F(AgentScriptApiTest, CameraFieldOfViewAndScreenConversions)
{
    OpenRoom();
    Camera* pCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    ASSERT_NE(pCamera, nullptr);
    // A scale other than 1 shows where it comes in: the field is set without it and read with it,
    // so 60 comes back as 60 x 1.5 = 90. A script that writes back what it has read changes the
    // field.
    pCamera->SetHFOVScale(1.5f);
    EXPECT_EQ(Run("CameraSetFOV('cam', 60) return CameraGetFOV('cam')"), Results{"90"});

    // The view axis is the screen's centre at the distance; depth 0 is the near clip.
    EXPECT_EQ(Run("return V(CameraGetScreenPosFromWorldPos('cam', Vector(0, 0, 0))), "
                  "V(CameraGetLogicalScreenPos('cam', Vector(0, 0, 5)))"),
              (Results{"0.5 0.5 10", "0.5 0.5 15"}));
    const float nearClip = pCamera->GetNearClip();
    const std::vector<std::string> atNear = Run("local v = CameraGetWorldPosFromLogicalScreenPos('cam', {x=0.5, y=0.5}, 0) "
                                                "return v.x, v.y, v.z");
    // The elements are read by index next, so a wrong number of results must end the test here.
    ASSERT_EQ(atNear.size(), 3u);
    EXPECT_NEAR(std::stof(atNear[0]), 0.0f, 1e-4f);
    EXPECT_NEAR(std::stof(atNear[2]), -10.0f + nearClip, 1e-4f);
    // The way back: the screen's centre at depth 4 is the point 4 units ahead of the camera, -10 +
    // 4 = -6.
    EXPECT_EQ(Run("return V(CameraGetWorldPosFromLogicalScreenPos('cam', {x=0.5, y=0.5}, 4))"), Results{"0 0 -6"});
}

namespace
{
// Stands in for a game window: it reports that one exists and gives its size, so positions on the
// screen can be worked out in a test that opens none.
CameraViewport TestViewport()
{
    CameraViewport viewport;
    viewport.mbWindowExists = true;
    viewport.mWidth = 640.0f;
    viewport.mHeight = 480.0f;
    return viewport;
}
} // namespace

// A room seen through "cam" at z = -10 looking down +z, in a 640 x 480 game viewport; Bob stands
// at the origin with a 2-unit selection box.
class AgentScreenScriptApiTest : public AgentScriptApiTest
{
protected:
    // The viewport is in place before any camera is activated or asked. Bob is then moved from his
    // stored (1, 2, 3) to the origin, which puts him on the camera's axis at depth 10: the "0.5
    // 0.5 10" in the tests below.
    void SetUp() override
    {
        AgentScriptApiTest::SetUp();
        Camera::SetViewportSource(&TestViewport);
        OpenRoom();
        mBob = Agent::FindAgent(Symbol("Bob"));
        mHat = Agent::FindAgent(Symbol("Hat"));
        ASSERT_TRUE(mBob && mHat);
        Box(mBob, Vector3(-1, -1, -1), Vector3(1, 1, 1));
        EXPECT_EQ(Run("AgentSetPos('Bob', Vector(0, 0, 0)) CameraActivate('cam')"), Results{});
    }
    void TearDown() override
    {
        // The fixture lets go of its agents before the base closes the scenes, so that nothing
        // here holds on to them any longer.
        mBob = nullptr;
        mHat = nullptr;
        // The source is set for all cameras and not for this fixture's alone, so without this the
        // next test would still see a 640 x 480 viewport.
        Camera::SetViewportSource(nullptr);
        AgentScriptApiTest::TearDown();
    }
    // Gives the agent's selectable a box in the agent's own space: for picking and collisions it
    // moves and turns with the agent. An agent without a selectable, like the cameras, fails the
    // check, and the caller goes on after it.
    static void Box(const Ptr<Agent>& agent, const Vector3& min, const Vector3& max)
    {
        Selectable* pSel = Selectable::Find(agent.Get());
        ASSERT_NE(pSel, nullptr);
        pSel->mBoundingBox.mMin = min;
        pSel->mBoundingBox.mMax = max;
    }
    Ptr<Agent> mBob;
    Ptr<Agent> mHat;
};

TEST_F(AgentScreenScriptApiTest, PicksAndSelectionBoxTests)
{
    Box(mHat, Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    // Hat stands behind Bob on the same line of sight, at depth 40 against 10, so the screen's
    // centre meets both.
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, 30))"), Results{});
    // A single pick gives the nearest agent, the list all of them from near to far, and a miss
    // gives nil, also from the function that lists. The camera has no selection box and answers
    // false everywhere. In the last row Hat's box spans 0.2 - 0.5 = -0.3 to 0.7 along x, inside
    // Bob's -1 to 1, so Bob contains Hat and not the other way round.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return AgentGetName(AgentAtLogicalScreenPos({x=0.5, y=0.5})), AgentAtLogicalScreenPos({x=0.01, y=0.01})",
         {"Bob", "nil"}},
        {"local t = AgentsAtLogicalScreenPos({x=0.5, y=0.5}) return #t, AgentGetName(t[1]), AgentGetName(t[2]), "
         "AgentsAtLogicalScreenPos({x=0.01, y=0.01})",
         {"2", "Bob", "Hat", "nil"}},
        {"return IsAgentAtLogicalScreenPos('Bob', {x=0.5, y=0.5}), IsAgentAtLogicalScreenPos('Bob', {x=0.01, y=0.01}), "
         "IsAgentAtLogicalScreenPos('cam', {x=0.5, y=0.5}), AgentIsUnderCursor('nobody'), "
         "AgentSelectionIsOccluded('cam')",
         {"true", "false", "false", "false", "false"}},
        {"return AgentCollide('Bob', 'Bob'), AgentCollide('Bob', 'Hat'), AgentCollide('Bob', 'cam'), "
         "AgentCollide('Bob', 'nobody')",
         {"true", "false", "false", "false"}},
        {"AgentSetPos('Hat', Vector(0.2, 0, 0)) return AgentCollide('Bob', 'Hat'), AgentContaining('Bob', 'Hat'), "
         "AgentContaining('Hat', 'Bob'), AgentContaining('Bob', 'cam')",
         {"true", "true", "false", "false"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    // Only the explicit false reaches an agent that the game may not select.
    Selectable::Find(mBob.Get())->SetGameSelectable(false);
    // With Bob not selectable the default pick looks through him and finds Hat behind. The false
    // argument drops that condition, and Bob is the nearest again.
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, 30)) return AgentGetName(AgentAtLogicalScreenPos({x=0.5, y=0.5})), "
                  "AgentGetName(AgentAtLogicalScreenPos({x=0.5, y=0.5}, false))"),
              (Results{"Hat", "Bob"}));

    // Without a game window nothing is picked by pixel.
    ASSERT_EQ(GameWindow::Get(), nullptr);
    EXPECT_EQ(Run("return AgentAtScreenPos({x=0.5, y=0.5}, false), AgentAtCursorPos()"), (Results{"nil", "nil"}));
}

// A turned box is contained only when all eight of its corners are: turned an eighth about z,
// Hat's square reaches 1.27 along x, past Bob's narrow box, while a smaller square stays inside.
TEST_F(AgentScreenScriptApiTest, ContainingCountsEveryCornerOfATurnedBox)
{
    // Narrow along x, tall along y. Hat's corners, turned by 45 degrees, lie on the axes 1.27 from
    // the centre (0.9 times the root of 2): within the 1.5 along y, outside the 0.5 along x. So
    // some corners are inside and some are not, which is enough to collide but not to be
    // contained.
    Box(mBob, Vector3(-0.5f, -1.5f, -1), Vector3(0.5f, 1.5f, 1));
    Box(mHat, Vector3(-0.9f, -0.9f, -0.1f), Vector3(0.9f, 0.9f, 0.1f));
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, 0)) AgentSetRot('Hat', Vector(0, 0, 45)) "
                  "return AgentContaining('Bob', 'Hat'), AgentCollide('Bob', 'Hat')"),
              (Results{"false", "true"}));
    // The corners now reach 0.3 times the root of 2 = 0.42, less than 0.5, and Hat is still turned
    // from the call above.
    Box(mHat, Vector3(-0.3f, -0.3f, -0.1f), Vector3(0.3f, 0.3f, 0.1f));
    EXPECT_EQ(Run("return AgentContaining('Bob', 'Hat'), AgentContaining('Hat', 'Bob')"), (Results{"true", "false"}));
}

// A segment against an agent's selection box as the box is stored, whatever the agent's place:
// Hat stands at z 30, yet its box is met about the origin.
TEST_F(AgentScreenScriptApiTest, ASegmentMeetsTheStoredSelectionBox)
{
    InstallScriptApiServices(); // as start-up does: the box comes from the agent's selectable
    Box(mHat, Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(Run("AgentSetPos('Hat', Vector(0, 0, 30))"), Results{});
    // The result is the part of the second vector that is travelled before the box is met. From x
    // -6 with a length of 8 it is 0.6875, since -6 + 8 x 0.6875 = -0.5 is the near side of Hat's
    // box; a start on the side itself gives 0. The segment at z 30, where Hat really stands,
    // misses. The camera has no box and gives nil.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return MathRayAgentIntersect(Vector(0.5, 0, 0), Vector(9, 0, 0), 'Hat')", {"0"}},
        {"return MathRayAgentIntersect(Vector(-6, 0, 0), Vector(8, 0, 0), 'Hat')", {"0.6875"}},
        {"return MathRayAgentIntersect(Vector(-5, 0, 0), Vector(5, 0, 0), 'Bob')", {"1"}},
        {"return MathRayAgentIntersect(Vector(-5, 3, 0), Vector(10, 0, 0), 'Bob')", {"nil"}},
        {"return MathRayAgentIntersect(Vector(-5, 0, 30), Vector(10, 0, 0), 'Hat')", {"nil"}},
        {"return MathRayAgentIntersect(Vector(-5, 0, 0), Vector(10, 0, 0), 'cam')", {"nil"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;
    // The services are shared by all script functions, so the empty set goes back for the tests
    // that follow.
    ScriptApiState::Services() = ScriptApiServices();
}

TEST_F(AgentScreenScriptApiTest, ScreenPositionsAndPlacingAtThem)
{
    // The rows follow one another, each moving Bob from where the last one left him. A second
    // argument that is no camera gives (0, 0, 0), and cam2 sees the origin at the same depth from
    // the other side. Note the row at depth 2: AgentGetWorldPosFromScreenPos not only answers with
    // the place, it also moves Bob there, from z -6 to z -8.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return V(AgentGetScreenPos('Bob')), V(AgentGetLogicalScreenPos('Bob')), V(AgentGetSelectionScreenPos('Bob'))",
         {"0.5 0.5 10", "0.5 0.5 10", "0.5 0.5 10"}},
        {"return AgentGetScreenPos('nobody'), V(AgentGetLogicalScreenPos('Bob', 'Bob')), "
         "V(AgentGetLogicalScreenPos('Bob', 'cam2'))",
         {"nil", "0 0 0", "0.5 0.5 10"}},
        // Depth 0 and 0.0005 keep the distance; the agent moves across the screen only.
        {"AgentSetWorldPosFromScreenPos('Bob', {x=0.25, y=0.5}, 0) return V(AgentGetLogicalScreenPos('Bob'))",
         {"0.25 0.5 10"}},
        {"AgentSetWorldPosFromLogicalScreenPos('Bob', {x=0.5, y=0.75}, 0.0005) return V(AgentGetLogicalScreenPos('Bob'))",
         {"0.5 0.75 10"}},
        {"AgentSetWorldPosFromScreenPos('Bob', {x=0.5, y=0.5}, 4) return V(AgentGetWorldPos('Bob'))", {"0 0 -6"}},
        {"return V(AgentGetWorldPosFromScreenPos('Bob', {x=0.5, y=0.5}, 2)), V(AgentGetWorldPos('Bob'))",
         {"0 0 -8", "0 0 -8"}},
        {"AgentSetWorldPosFromScreenPos('nobody', {x=0.5, y=0.5}, 4) return AgentGetWorldPosFromScreenPos('nobody', {x=0, y=0})",
         {"nil"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    // A depth between 0.001 and the near clip is raised to the near clip.
    Camera* pCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
    const float nearClip = pCamera->GetNearClip();
    // The depth used below must lie under the near clip, or it would be taken as it is and the
    // check would say nothing about raising it.
    ASSERT_GT(nearClip, 0.002f);
    EXPECT_EQ(Run("AgentSetWorldPosFromScreenPos('Bob', {x=0.5, y=0.5}, 0.002)"), Results{});
    EXPECT_NEAR(mBob->GetWorldPosition().z, -10.0f + nearClip, 1e-4f);

    // At the camera's own place the depth is -1e-6 and the position stays finite.
    const Results atCamera = Run("AgentSetPos('Hat', Vector(0, 0, -10)) local v = AgentGetLogicalScreenPos('Hat') "
                                 "return v.x, v.y, v.z");
    ASSERT_EQ(atCamera.size(), 3u);
    EXPECT_TRUE(std::isfinite(std::stod(atCamera[0])) && std::isfinite(std::stod(atCamera[1])));
    EXPECT_NEAR(std::stod(atCamera[2]), -1e-6, 1e-12);

    // Under the cursor at the agent's current depth; a cursor outside the viewport counts at
    // the nearest edge (the top-left corner here).
    if (Cursor* pCursor = Cursor::Get(0))
        pCursor->FollowDevice(PixelPoint{-50, -70});
    // Bob's place is read between the two cursor calls: it is still the origin, so
    // AgentGetWorldPosFromCursorPos leaves him where he is, and it is the Set function that moves
    // him. Seen from the camera both results are the corner (0, 0) at his old depth of 10.
    EXPECT_EQ(Run("AgentSetPos('Bob', Vector(0, 0, 0)) "
                  "local w = AgentGetWorldPosFromCursorPos('Bob') local s = CameraGetLogicalScreenPos('cam', w) "
                  "local b = V(AgentGetWorldPos('Bob')) AgentSetWorldPosFromCursorPos('Bob') "
                  "return V(s), b, V(CameraGetLogicalScreenPos('cam', AgentGetWorldPos('Bob')))"),
              (Results{"0 0 10", "0 0 0", "0 0 10"}));

    // A scene without a camera: (0, 0, 0), not nil.
    EXPECT_EQ(Run("CameraPop('cam') return V(AgentGetScreenPos('Bob')), AgentGetWorldPosFromCursorPos('Bob')"),
              (Results{"0 0 0", "nil"}));
}

TEST_F(AgentScreenScriptApiTest, NamedNodesLocalAndWorldSpacesAndAngles)
{
    int32_t errors = ScriptErrors();
    // A node name that the agent does not have is answered in three ways: nil for a position, the
    // zero vector for a rotation in degrees, and no value at all for a quaternion, which is why
    // that one is counted with select.
    EXPECT_EQ(Run("AgentSetPos('Bob', Vector(1, 2, 3)) return V(AgentGetPos('Bob')), AgentGetPos('Bob', 'no node'), "
                  "V(AgentGetRot('Bob', 'no node')), select('#', AgentGetQuat('Bob', 'no node')), "
                  "AgentGetWorldPos('Bob', 'no node'), AgentGetPos('nobody')"),
              (Results{"1 2 3", "nil", "0 0 0", "0", "nil", "nil"}));
    EXPECT_EQ(ScriptErrors(), errors + 4);
    errors = ScriptErrors();
    // The unknown node does not fall back to the agent's main node: Bob's own rotation stays as it
    // was.
    EXPECT_EQ(Run("AgentSetRot('Bob', Vector(0, 30, 0), 'no node') return V(AgentGetRot('Bob'))"), Results{"0 0 0"});
    EXPECT_EQ(ScriptErrors(), errors + 1);

    // Bob stands at (1, 2, 3), turned 90 degrees about y, so his (0, 0, 1) is (1, 0, 0) in the
    // world: as a point it lands at (2, 2, 3), as a direction it stays (1, 0, 0). A quaternion of
    // length 2 is stored unchanged, and nil means no rotation. The distance to the camera is the
    // root of 1 + 4 + 169 = 13.19. The angles come as turn and tilt, with straight up at -90. In
    // the last row the third argument raises the point looked from to the target's height;
    // otherwise there would be a tilt of about 11 degrees.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"AgentSetRot('Bob', Vector(0, 90, 0)) return V(AgentGetRot('Bob')), Q(AgentGetQuat('Bob'))",
         {"0 90 0", "0 0.7071 0 0.7071"}},
        {"return V(AgentLocalToWorld('Bob', Vector(0, 0, 1))), V(AgentWorldToLocal('Bob', Vector(2, 2, 3))), "
         "V(AgentRotateToWorld('Bob', Vector(0, 0, 1))), V(AgentRotateToLocal('Bob', Vector(1, 0, 0)))",
         {"2 2 3", "0 0 1", "1 0 0", "0 0 1"}},
        {"AgentSetRotFromQuat('Bob', {x=0, y=0, z=0, w=2}) return Q(AgentGetQuat('Bob'))", {"0 0 0 2"}},
        {"AgentSetRotFromQuat('Bob', nil) return Q(AgentGetQuat('Bob'))", {"0 0 0 1"}},
        {"return R(AgentDistanceToAgent('Bob', 'cam')), AgentDistanceToAgent('Bob', 'nobody')", {"13.19", "0"}},
        {"AgentSetPos('Bob', Vector(0, 0, 0)) "
         "local a, b = AgentGetAnglesTo('Bob', Vector(0, 0, 5)) local c, d = AgentGetAnglesTo('Bob', Vector(5, 0, 0)) "
         "local e, f = AgentGetAnglesTo('Bob', Vector(0, 5, 0)) local g, h = AgentGetAnglesTo('nobody', Vector(1, 0, 0)) "
         "return R(a), R(b), R(c), R(d), R(e), R(f), g, h",
         {"0", "0", "90", "0", "0", "-90", "0", "0"}},
        {"local a, b = AgentGetAnglesTo('Bob', Vector(5, 1, 0), Vector(0, 1, 0)) return R(a), R(b)", {"90", "0"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;
}

TEST_F(AgentScreenScriptApiTest, TurningTowardsAPointTakesOneStepPerCall)
{
    mClock.Tick(100);
    const float frame = FrameClock::GetFrameTime();
    // The rate below is divided by this time.
    ASSERT_GT(frame, 0.0f);
    // 60 degrees a call: a target 90 degrees to the side takes two calls.
    const std::string rate = string_of(60.0 / frame);
    // After 60 of the 90 degrees Bob faces (sin 60, 0, cos 60) = (0.866, 0, 0.5), and false says
    // that he has not arrived.
    EXPECT_EQ(Run("return AgentTurnTowards('Bob', " + rate + ", Vector(10, 0, 0)), V(AgentGetForwardVec('Bob'))"),
              (Results{"false", "0.866 0 0.5"}));
    // Thirty degrees are left and the step allows 60: the turn stops at the target instead of
    // going past it and answers true. The clock has not moved, so the step belongs to the call and
    // not to the frame.
    EXPECT_EQ(Run("return AgentTurnTowards('Bob', " + rate + ", Vector(10, 0, 0)), V(AgentGetForwardVec('Bob'))"),
              (Results{"true", "1 0 0"}));
    // A rate of 0 neither turns Bob nor counts as arrived, so a script that waits for true with it
    // would wait for ever. A missing agent answers false as well.
    EXPECT_EQ(Run("return AgentTurnTowards('Bob', 0, Vector(0, 0, 10)), V(AgentGetForwardVec('Bob')), "
                  "AgentTurnTowards('nobody', 10, Vector(0, 0, 10))"),
              (Results{"false", "1 0 0", "false"}));
}

// The pixel scale grows with the agent's depth in front of the active camera: the tangent of half
// the horizontal field of view (aspect x field x its scale, in the camera's degree units) times
// the depth times 0.2.
TEST_F(AgentScreenScriptApiTest, ThePixelScaleFollowsTheDepthInFrontOfTheCamera)
{
    Camera* pCamera = mBob->GetCamera();
    ASSERT_NE(pCamera, nullptr);
    const Transform& view = pCamera->GetTransform();
    // The view direction is taken from the camera's own rotation, so the point made from it lies
    // exactly ahead, at the depth the formula uses.
    const Vector3 forward = Vector3(0, 0, 1) * view.mRot;
    const float horizontal = pCamera->GetAspectRatio() * pCamera->mHFOV * pCamera->GetHFOVScale() * 0.01308997f;
    // Two depths, one twice the other, show that the scale grows in proportion. One alone would
    // also fit a constant.
    for (float depth : {4.0f, 8.0f})
    {
        const Vector3 at = view.mTrans + forward * depth;
        const Results moved = Run("AgentSetPos('Bob', Vector(" + string_of(at.x) + ", " + string_of(at.y) + ", " +
                                  string_of(at.z) + ")) return AgentGetPixelScale('Bob')");
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_NEAR(std::stod(moved[0]), std::tan(horizontal * 0.5f) * depth * 0.2f, 1e-4) << depth;
    }
}

TEST_F(AgentScreenScriptApiTest, TheSelectionBoxCornersCentreAndScreenDistance)
{
    // This box starts at Hat's own place and does not surround it, so its centre (1, 1, 1) cannot
    // be mistaken for the agent's position.
    Box(mHat, Vector3(0, 0, 0), Vector3(2, 2, 2));
    // The centre is local, (1, 1, 1), and with true as the last argument in the world, (1, 2, 3) +
    // (1, 1, 1) = (2, 3, 4); a third argument switches the flag off again. A corner's number is
    // read bit by bit, a set bit taking the smaller side: 0 is the largest corner, 7 the smallest,
    // and 5, binary 101, is small in x and z and large in y. A point within the box's outline has
    // distance 0, whatever its z; an agent without a box is infinitely far.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"AgentSetPos('Hat', Vector(1, 2, 3)) return V(AgentGetSelectionCenter('Hat')), "
         "V(AgentGetSelectionCenter('Hat', true)), V(AgentGetSelectionCenter('Hat', true, 1)), "
         "AgentGetSelectionCenter('cam')",
         {"1 1 1", "2 3 4", "1 1 1", "nil"}},
        {"return V(AgentGetCorner('Bob', 7)), V(AgentGetCorner('Bob', 0)), V(AgentGetCorner('Bob', 5)), "
         "V(AgentGetCorner('cam', 7))",
         {"-1 -1 -1", "1 1 1", "-1 1 -1", "0 0 0"}},
        {"return AgentIsOnScreen('Bob'), AgentIsOnScreen('cam'), AgentGetPixelScale('nobody')", {"true", "false", "1"}},
        {"return AgentDistanceToScreenPos('cam', Vector(0.5, 0.5, 0)), AgentDistanceToScreenPos('Bob', Vector(0.5, 0.5, 7))",
         {"inf", "0"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    // Straight above the box: the distance to its front face's top edge.
    const Results top = Run("return CameraGetLogicalScreenPos('cam', Vector(0, 1, -1)).y, "
                            "AgentDistanceToScreenPos('Bob', Vector(0.5, 0, 0))");
    ASSERT_EQ(top.size(), 2u);
    EXPECT_NEAR(std::stod(top[1]), std::stod(top[0]), 1e-5);
    // Entirely behind the camera: nothing of it is on screen to be outside of.
    EXPECT_EQ(Run("AgentSetPos('Bob', Vector(0, 0, -20)) return AgentIsOnScreen('Bob'), "
                  "AgentDistanceToScreenPos('Bob', Vector(0.1, 0.1, 0))"),
              (Results{"false", "0"}));
}

TEST_F(AgentScriptApiTest, PropertyWritesNeverCreateKeysAndImportsAndRemovalsFollowTheSource)
{
    // One key Bob does not have and one he inherits from the selectable module, so that importing
    // shows both a new key and one that covers an inherited value.
    PropertySet extra;
    extra.SetKeyValue(Symbol("Mood"), String("happy"), true);
    extra.SetKeyValue(Symbol("Game Selectable"), false, true);
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("extra.prop"), extra));
    ResourceAddressRegistry::NameSymbol("extra.prop");
    OpenRoom();
    Ptr<Agent> bob = Agent::FindAgent(Symbol("Bob"));
    PropertySet* pModule = GetPropertySetOf(GetAgentModuleHandle(eAgentModule_Selectable));
    ASSERT_NE(pModule, nullptr);

    // Writing works on keys the agent already sees: 'Nope' is not created, and writing nil leaves
    // the value as it was. AgentGetProperties gives the same table each time, so scripts may
    // compare it. An agent's own set counts among its parent properties.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return AgentHasProperty('Bob', 'Game Selectable'), AgentGetProperty('Bob', 'Game Selectable'), "
         "AgentHasProperty('Bob', 'Nope'), AgentHasProperty('nobody', 'Game Selectable'), AgentGetProperty('nobody', 'x')",
         {"true", "true", "false", "false", "nil"}},
        {"AgentSetProperty('Bob', 'Nope', 1) AgentSetProperty('Bob', 'Game Selectable', nil) "
         "return AgentGetProperty('Bob', 'Nope'), AgentHasProperty('Bob', 'Nope'), AgentGetProperty('Bob', 'Game Selectable')",
         {"nil", "false", "true"}},
        {"return AgentGetProperties('Bob') == AgentGetProperties('Bob'), type(AgentGetRuntimeProperties('Bob')), "
         "type(AgentGetTransientProperties('Bob')), type(AgentGetSceneProperties('Bob')), AgentGetProperties('nobody'), "
         "select('#', AgentGetClassProperties('Bob')), AgentGetClassProperties('nobody')",
         {"true", "table", "table", "table", "nil", "1", "nil"}},
        {"return AgentIsParentProperty('Bob', AgentGetProperties('Bob')), AgentIsParentProperty('Bob', 'extra.prop'), "
         "AgentIsParentProperty('nobody', 'extra.prop')",
         {"true", "false", "false"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    // An inherited key written gets a local copy; the parent keeps its value.
    EXPECT_EQ(Run("AgentSetProperty('Bob', 'Game Selectable', false) return AgentGetProperty('Bob', 'Game Selectable')"),
              Results{"false"});
    bool parentValue = false;
    // The false limits the search to the module's own keys. Every selectable agent inherits from
    // this set, so a write that reached it would change Hat as well.
    EXPECT_TRUE(pModule->GetKeyValue(Symbol("Game Selectable"), parentValue, false) && parentValue);
    bool ownValue = true;
    EXPECT_TRUE(bob->GetAgentProps()->GetKeyValue(Symbol("Game Selectable"), ownValue, true) && !ownValue);

    // Imported, then removed again: every key the source gives leaves the own set, the one it
    // had before the import included, and the inherited value shows again.
    EXPECT_EQ(Run("AgentImportPropertyKeyValues('Bob', 'extra.prop') return AgentGetProperty('Bob', 'Mood')"),
              Results{"happy"});
    EXPECT_EQ(Run("AgentRemovePropertyKeyValues('Bob', 'extra.prop') "
                  "return AgentGetProperty('Bob', 'Mood'), AgentGetProperty('Bob', 'Game Selectable')"),
              (Results{"nil", "true"}));

    // The own set as source: noted, nothing removed.
    int32_t errors = ScriptErrors();
    // With the agent's own set as the source, the keys to remove would be read from the very set
    // they are removed from. The call is refused as a whole, and the imported Mood is still there.
    EXPECT_EQ(Run("AgentImportPropertyKeyValues('Bob', 'extra.prop') "
                  "AgentRemovePropertyKeyValues('Bob', AgentGetProperties('Bob')) return AgentGetProperty('Bob', 'Mood')"),
              Results{"happy"});
    EXPECT_EQ(ScriptErrors(), errors + 1);
    // A key set that is no ancestor of the source: noted, and its keys still count.
    errors = ScriptErrors();
    // The first call takes Mood away, and the import that follows, held to the keys of the third
    // argument, does not bring it back.
    EXPECT_EQ(Run("AgentRemovePropertyKeyValues('Bob', 'extra.prop', 'extra.prop') "
                  "AgentImportPropertyKeyValues('Bob', 'extra.prop', 'module_scene.prop') "
                  "return AgentGetProperty('Bob', 'Mood')"),
              Results{"nil"});
    EXPECT_EQ(ScriptErrors(), errors + 1);

    // One agent's keys into another's.
    EXPECT_EQ(Run("AgentImportPropertyKeyValues('Bob', 'extra.prop') AgentImportAgentPropertyKeyValues('Hat', 'Bob') "
                  "return AgentGetProperty('Hat', 'Mood'), AgentGetProperty('Hat', 'Game Selectable')"),
              (Results{"happy", "false"}));
}

// A set that has no script object gives no value at all; only a missing agent gives nil.
TEST_F(AgentScriptApiTest, ASetWithoutAScriptObjectGivesNoValue)
{
    OpenRoom();
    Ptr<Agent> bob = Agent::FindAgent(Symbol("Bob"));
    ASSERT_TRUE(bob);
    PropertySet* pRuntime = bob->GetRuntimeProps();
    ASSERT_NE(pRuntime, nullptr);
    // Kept so that the parent can be put back at the end. Taking it away is how the test makes an
    // agent that exists but has no scene properties.
    const Handle<PropertySet> sceneProps = bob->GetSceneProperties();
    ASSERT_FALSE(sceneProps.IsEmpty());
    pRuntime->RemoveParent(sceneProps);
    ASSERT_TRUE(bob->GetSceneProperties().IsEmpty());

    // The class properties are reached through the scene properties, so both are gone after one
    // removal. select('#') is needed here, since no value and nil look the same once they are
    // stored in a variable. Bob's own set does not depend on that parent and still gives a table.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return select('#', AgentGetSceneProperties('Bob'))", {"0"}},
        {"return select('#', AgentGetClassProperties('Bob'))", {"0"}},
        {"return select('#', AgentGetSceneProperties('nobody')), AgentGetSceneProperties('nobody')", {"1", "nil"}},
        {"return select('#', AgentGetProperties('Bob')), type(AgentGetProperties('Bob'))", {"1", "table"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;
    pRuntime->AddParent(sceneProps);
}

// The mover's states run in the frame's periodic pass, in 100 ms frames.
class PhysicsScriptApiTest : public AgentScriptApiTest
{
protected:
    void SetUp() override
    {
        AgentScriptApiTest::SetUp();
        OpenRoom();
        // Bob starts at the origin, so the distances in the tests are the targets' coordinates.
        // The callback is given by name and receives the name of the agent that has arrived.
        EXPECT_EQ(Run("AgentSetPos('Bob', Vector(0, 0, 0)) PhysicsSetDoneMovingCallback('Landed')"), Results{});
        scripttest::LoggedLines().clear();
    }
    void TearDown() override
    {
        // The motions and the callbacks belong to Physics and not to the scene, so they are ended
        // first, while the agents and the script state they refer to are still there.
        Physics::Shutdown();
        AgentScriptApiTest::TearDown();
    }
    // Ten calls make one second. The mover runs in the periodic pass, after the scenes have been
    // updated for the frame; with Frame() alone, which leaves that pass out, nothing would move.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            mClock.Tick(100);
            Scene::UpdateScenes();
            Periodic::UpdateAll();
        }
    }
};

TEST_F(PhysicsScriptApiTest, AGravityArcStartsUpwardsFastEnoughAndLandsOnTime)
{
    EXPECT_EQ(Run("PhysicsMoveAgentToByTime('Bob', Vector(2, 2, 0), 1, true, true)"), Results{});
    Physics::State* pState = Physics::FindState(Agent::FindAgent(Symbol("Bob")).Get());
    ASSERT_NE(pState, nullptr);
    // To be 2 units higher after 1 second against a pull of 9.8, the start must be 2 / 1 + 9.8 x 1
    // / 2 = 6.9 upward.
    EXPECT_NEAR(pState->mVelocity.y, 6.9f, 1e-5f);
    Frames(5);
    // Half a second in, x is half way to 2, while the height is 6.9 x 0.5 - 4.9 x 0.25 = 2.2,
    // above the target's 2: a straight line would be at 1.
    EXPECT_EQ(Run("local p = PhysicsGetMovingAgentPos('Bob') return p.x > 0.9 and p.x < 1.1, p.y > 1"),
              (Results{"true", "true"}));
    // Eleven frames are 1.1 s, one frame past the end. Bob is set exactly on the target and not a
    // frame beyond it, and after that no motion is listed, so the moving position is (0, 0, 0).
    Frames(6);
    EXPECT_EQ(scripttest::LoggedLines(), Results{"landed Bob"});
    EXPECT_EQ(Run("return V(AgentGetWorldPos('Bob')), V(PhysicsGetMovingAgentPos('Bob'))"), (Results{"2 2 0", "0 0 0"}));
}

// A time of no length has no flight to aim: the motion stands and ends at its first update; a
// speed of 0 never arrives and stands until it is stopped; a negative time lands on the point at
// once. None of them leaves a position that is no number.
TEST_F(PhysicsScriptApiTest, TimesOfNoLengthStandAndNegativeTimesLandAtOnce)
{
    struct Row
    {
        const char* mCall;
        int32_t mMoving; // agents listed after one frame
        Results mLogged;
        const char* mPos; // Bob after one frame
    };
    // The rows part a time of 0, which ends without having moved Bob, from a speed of 0, which
    // stays in the list at the same spot. With a negative time or speed he stands on the target
    // after one frame. An unknown agent starts no motion and calls nobody.
    const Row rows[] = {
        {"PhysicsMoveAgentToByTime('Bob', Vector(2, 0, 0), 0, true, false)", 0, {"landed Bob"}, "0 0 0"},
        {"PhysicsMoveAgentToBySpeed('Bob', Vector(2, 0, 0), 0, true, true)", 1, {}, "0 0 0"},
        {"PhysicsMoveAgentThroughByTime('Bob', Vector(2, 0, 0), 0, true, true, 'time', 0)", 0, {"landed Bob"}, "0 0 0"},
        {"PhysicsMoveAgentThroughBySpeed('Bob', Vector(2, 0, 0), 0, true, false, 'time', 0)", 1, {}, "0 0 0"},
        {"PhysicsMoveAgentToByTime('Bob', Vector(2, 0, 0), -1, true, false)", 0, {"landed Bob"}, "2 0 0"},
        {"PhysicsMoveAgentToBySpeed('Bob', Vector(2, 0, 0), -4, true, true)", 0, {"landed Bob"}, "2 0 0"},
        {"PhysicsMoveAgentToByTime('nobody', Vector(2, 0, 0), 1, true, false)", 0, {}, "0 0 0"},
    };
    for (const Row& row : rows)
    {
        // A motion from the row before may still be in the list. It is stopped without notice, so
        // that it neither writes to the log nor counts as this row's, and the log is emptied after
        // that.
        EXPECT_EQ(Run("PhysicsStopAllMovingAgents(false) AgentSetPos('Bob', Vector(0, 0, 0))"), Results{});
        scripttest::LoggedLines().clear();
        EXPECT_EQ(Run(row.mCall), Results{}) << row.mCall;
        Frames(1);
        EXPECT_EQ(Physics::GetMovingAgents().GetSize(), row.mMoving) << row.mCall;
        EXPECT_EQ(scripttest::LoggedLines(), row.mLogged) << row.mCall;
        EXPECT_EQ(Run("return V(AgentGetWorldPos('Bob'))"), Results{row.mPos}) << row.mCall;
    }
}

TEST_F(PhysicsScriptApiTest, EndModesTimeScaleAndNodelessMotions)
{
    // "TIME" in any case ends on time; another word ends only at rest (never, at constant speed).
    EXPECT_EQ(Run("PhysicsMoveAgentThroughByTime('Bob', Vector(1, 0, 0), 1, true, false, 'TIME', 0) "
                  "PhysicsMoveAgentThroughByTime('Hat', Vector(0, 5, 1), 1, true, false, 'whenever', 0)"),
              Results{});
    Frames(12);
    EXPECT_EQ(scripttest::LoggedLines(), Results{"landed Bob"});
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 1);
    EXPECT_EQ(Run("PhysicsStopMovingAgent('Hat') return V(PhysicsGetMovingAgentPos('Hat'))"), Results{"0 0 0"});

    // At half the time scale a 2-second motion takes 4 seconds.
    scripttest::LoggedLines().clear();
    // The motion follows the scene's time and not the frame's, so slowing the scene slows what
    // moves in it.
    Scene::FindScene(Symbol("room.scene"))->mTimeScale = 0.5f;
    EXPECT_EQ(Run("PhysicsMoveAgentToByTime('Bob', Vector(3, 0, 0), 2, false, false)"), Results{});
    // 3 seconds at half speed are 1.5 of the motion's 2 seconds, so three quarters of the way.
    // From x 1, where the first motion left Bob, toward 3 that is 2.5, and the callback has not
    // come.
    Frames(30);
    EXPECT_EQ(scripttest::LoggedLines(), Results{});
    // Without the node the agent stays, the motion still reports where it is.
    EXPECT_EQ(Run("return V(AgentGetWorldPos('Bob')), PhysicsGetMovingAgentPos('Bob').x > 2"), (Results{"1 0 0", "true"}));
    // 41 frames in all: 4.1 seconds, or 2.05 of the motion's own, just past its end.
    Frames(11);
    EXPECT_EQ(scripttest::LoggedLines(), Results{"landed Bob"});
}

TEST_F(PhysicsScriptApiTest, StoppingAllWithNoticeCallsEveryCallbackOncePerAgent)
{
    // Bob is stopped and started again in between. The stop is silent and leaves nothing behind,
    // so he is reported once for each callback like the other two: two callbacks and three agents
    // make six lines.
    EXPECT_EQ(Run("PhysicsSetDoneMovingCallback('AlsoLanded') "
                  "PhysicsMoveAgent('Bob', Vector(1, 0, 0), Vector(0, 0, 0), true, 'time', 10) "
                  "PhysicsMoveAgent('Hat', Vector(1, 0, 0), Vector(0, 0, 0), true, 'time', 10) "
                  "PhysicsMoveAgent('cam', Vector(1, 0, 0), Vector(0, 0, 0), true, 'time', 10) "
                  "PhysicsStopMovingAgent('Bob') PhysicsMoveAgent('Bob', Vector(1, 0, 0), Vector(0, 0, 0), true, 'time', 10) "
                  "PhysicsStopAllMovingAgents(true)"),
              Results{});
    std::vector<std::string> lines = scripttest::LoggedLines();
    // Sorted because the order of agents and callbacks is not part of the rule under test.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Results{"also Bob", "also Hat", "also cam", "landed Bob", "landed Hat", "landed cam"}));
    EXPECT_EQ(Physics::GetMovingAgents().GetSize(), 0);
}

TEST_F(AgentScriptApiTest, DestroyedAgentsAndClosedScenesGiveTheEmptyResults)
{
    OpenRoom();
    // Both are globals that outlive what they stand for: 'gone' is dead after the next frame, and
    // 'room' is closed by the third row below.
    EXPECT_EQ(Run("gone = AgentCreate('gone', 'module_selectable.prop') AgentDestroy(gone) room = SceneFind('room')"),
              Results{});
    Frame();
    // The order matters, since the third row closes all scenes and the fourth needs them closed.
    // Each function answers a dead agent or scene in its own way, an empty name, nil, false, a
    // zero vector or infinity, and none raises an error, so a script that kept an old object can
    // go on.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return AgentGetName(gone), AgentGetWorldPos(gone), AgentGetParent(gone), AgentGetChildren(gone), "
         "AgentIsAncestor(gone, 'Bob')",
         {"", "nil", "nil", "nil", "nil"}},
        {"return AgentCollide(gone, gone), AgentGetProperties(gone), AgentHasProperty(gone, 'Game Selectable'), "
         "V(AgentGetCorner(gone, 7)), AgentDistanceToScreenPos(gone, Vector(0, 0, 0)), V(PhysicsGetMovingAgentPos(gone))",
         {"false", "nil", "false", "0 0 0", "inf", "0 0 0"}},
        {"SceneRemoveAll() return #SceneGetAgents(room), select('#', SceneGetAgentNames(room)), SceneIsHidden(room), "
         "SceneFind(room), SceneIsActive(room), SceneGetSceneAgent(room), #SceneGetSelectableAgents(room)",
         {"0", "0", "nil", "nil", "false", "nil", "0"}},
        {"return AgentCreate('late', 'module_selectable.prop', Vector(0, 0, 0), Vector(0, 0, 0), room)", {"nil"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;
}

// A call a first game makes that answers nil, false or nothing because something is missing
// says so in one "ScriptError" line naming the missing thing; a call that finds it says nothing.
TEST_F(AgentScriptApiTest, FailedCallsNameWhatIsMissingOnTheConsole)
{
    struct Case
    {
        std::string mCall;
        std::string mLine; // empty: no line
    };
    // The line begins with the function's name and then gives the missing thing as it was looked
    // for: 'noscene' appears as noscene.scene, 'slot1' as slot1.bundle, and a nil argument as
    // "nil". Calls that succeed stand next to the failing ones to show that they stay silent.
    const std::vector<Case> kCases = {
        {"return AgentCreate('prop', 'module_nothere.prop')", "AgentCreate: no property set module_nothere.prop"},
        {"return AgentCreate('fine', 'module_selectable.prop')", ""},
        {"return AgentFind('nobody')", "AgentFind: no agent nobody"},
        {"return AgentFind('Bob')", ""},
        {"return AgentGetWorldPos('nobody')", "AgentGetWorldPos: no agent nobody"},
        {"return AgentGetWorldPos(nil)", "AgentGetWorldPos: no agent nil"},
        {"AgentSetPos('nobody', Vector(1, 2, 3))", "AgentSetPos: no agent nobody"},
        {"AgentSetPos('Bob', Vector(1, 2, 3))", ""},
        {"AgentSetRot('nobody', Vector(0, 90, 0))", "AgentSetRot: no agent nobody"},
        {"AgentSetRot('Bob', Vector(0, 90, 0))", ""},
        {"return AgentGetRot('nobody')", "AgentGetRot: no agent nobody"},
        {"return AgentGetRot('Bob')", ""},
        {"InputMapperActivate('nomap.imap')", "InputMapperActivate: no input map nomap.imap"},
        {"return PathAgentTo('nobody', Vector(1, 0, 0))", "PathAgentTo: no agent nobody"},
        {"TextSet('nobody', 'Hello')", "TextSet: no agent nobody"},
        {"TextSet('Bob', 'Hello')", ""},
        {"TextSetFont('nobody', 'sample.font')", "TextSetFont: no agent nobody"},
        {"TextSetFont('Bob', 'nofont.font')", "TextSetFont: no font nofont.font"},
        {"return ChorePlay('nochore.chore')", "ChorePlay: no chore nochore.chore"},
        {"return DlgRun('nodialog.dlog', 'start')", "DlgRun: no dialog nodialog.dlog"},
        {"SceneOpen('noscene')", "SceneOpen: no scene noscene.scene"},
        {"SceneAdd('noscene')", "SceneAdd: no scene noscene.scene"},
        {"return LoadGame('nosave')", "LoadGame: no saved game nosave"},
        {"return SaveGame('slot1')", "SaveGame: no user folder to write slot1.bundle"},
        {"WaitForNextFrame()", "WaitForNextFrame: no script thread to wait in (wait inside ThreadStart)"},
    };
    // Each call runs as the script file "first_game.lua", whose file and line lead its line.
    const auto expectLine = [](const Case& c) {
        // Collects the console's lines for as long as it lives, so each case sees those of its own
        // call.
        consoletest::ConsoleLines console;
        const int32_t errors = ScriptErrors();
        lua_State* L = ScriptManager::GetState();
        const int top = lua_gettop(L);
        // The "@" tells Lua that the rest is a file name; the position then reads
        // "first_game.lua:1:" instead of a quoted piece of the script. Run gives no such name, so
        // the call is made by hand here.
        if (luaL_loadbuffer(L, c.mCall.data(), c.mCall.size(), "@first_game.lua") == LUA_OK)
            lua_pcall(L, 0, 0, 0);
        // Brings the stack back to its old height whether the text failed to load, the call raised
        // an error and left its message, or all went well.
        lua_settop(L, top);
        const std::vector<std::string> lines = console.Matching("ScriptError", ":");
        if (c.mLine.empty())
        {
            EXPECT_EQ(lines, std::vector<std::string>{}) << c.mCall;
            return;
        }
        EXPECT_EQ(lines, std::vector<std::string>{"first_game.lua:1: " + c.mLine}) << c.mCall;
        EXPECT_GT(ScriptErrors(), errors) << c.mCall;
    };
    // With no scene open there is nowhere to make an agent.
    expectLine({"return AgentCreate('early', 'module_selectable.prop')", "AgentCreate: no open scene to make it in"});
    OpenRoom();
    for (const Case& c : kCases)
        expectLine(c);
}
// A name lives in one agent at a time. A scene added beside the open one that holds agents of
// the same names (a copy of it) makes only the names not taken, and says so for each other; the
// agent that stands keeps its properties while the copy comes and goes. AgentCreate of a living
// name in another scene gives nil and leaves that scene as it was.
TEST_F(AgentScriptApiTest, ASecondAgentOfALivingNameIsNotMadeAndSaysSo)
{
    Scene copy;
    copy.mName = "roomcopy.scene";
    copy.AddAgentInfo("roomcopy.scene", GetAgentModuleHandle(eAgentModule_Scene));
    // The copy's Bob would stand at x 7, so the position tells which of the two is alive.
    copy.AddAgentInfo("Bob", GetAgentModuleHandle(eAgentModule_Selectable), Vector3(7, 2, 3), Quaternion(), false,
                      false);
    copy.AddAgentInfo("newcomer", GetAgentModuleHandle(eAgentModule_Selectable), Vector3(0, 1, 0), Quaternion(),
                      false, false);
    WriteScene(copy, "roomcopy.scene");
    OpenRoom();
    // A value that differs from the module's. If the copy's Bob replaced the standing one or wrote
    // to him, it would fall back to true.
    EXPECT_EQ(Run("AgentSetProperty('Bob', 'Game Selectable', false)"), Results{});
    // Walks the list of all agents instead of looking the name up, since a lookup gives one agent
    // even if there were two.
    const auto bobs = [] {
        int count = 0;
        for (Agent* pAgent = Agent::GetFirstAgent(); pAgent; pAgent = pAgent->GetNextAgent())
            count += pAgent->GetName() == String("Bob");
        return count;
    };
    const std::string kLine = "Scene \"roomcopy.scene\": no second agent named \"Bob\" is made (one stands in "
                              "\"room.scene\")";
    {
        consoletest::ConsoleLines console;
        EXPECT_EQ(Run("SceneAdd('roomcopy')"), Results{});
        Frame();
        EXPECT_EQ(console.Matching("Scene", "no second agent"), std::vector<std::string>{kLine});
    }
    EXPECT_EQ(bobs(), 1);
    // The rest of the copy is made in full: its scene agent and the newcomer are there and belong
    // to it. One taken name does not stop the scene.
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return AgentGetName(SceneGetSceneAgent('roomcopy')), AgentExists('newcomer'), "
         "SceneFind('roomcopy') == AgentGetScene('newcomer')",
         {"roomcopy.scene", "true", "true"}},
        {"return V(AgentGetWorldPos('Bob')), AgentGetScene('Bob') == SceneFind('room'), "
         "AgentGetProperty('Bob', 'Game Selectable')",
         {"1 2 3", "true", "false"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Run(c.first), c.second) << c.first;

    EXPECT_EQ(Run("SceneRemove('roomcopy')"), Results{});
    Frame();
    // Closing the copy takes away what it made. Bob's name also stands in its descriptions, but he
    // belongs to the room, so he and his property stay.
    EXPECT_EQ(Run("return AgentExists('Bob'), AgentGetProperty('Bob', 'Game Selectable'), AgentExists('newcomer')"),
              (Results{"true", "false", "false"}));

    EXPECT_EQ(Run("SceneAdd('forest')"), Results{});
    Frame();
    {
        consoletest::ConsoleLines console;
        // Hat lives in the room and the forest is asked for, so this is not the case in which a
        // scene gives back its own agent.
        EXPECT_EQ(Run("return AgentCreate('Hat', 'module_selectable.prop', Vector(0, 0, 0), Vector(0, 0, 0), "
                      "'forest', false, false)"),
                  Results{"nil"});
        EXPECT_EQ(console.Matching("Scene", "no second agent").size(), 1u);
    }
    // A description left behind would make the forest try for a second Hat each time it opened.
    EXPECT_EQ(Scene::FindScene(Symbol("forest.scene"))->FindAgentInfo(Symbol("Hat")), nullptr);
    EXPECT_EQ(Run("return AgentGetScene('Hat') == SceneFind('room')"), Results{"true"});
}

// With attached children, an agent that hangs on one of the source's own nodes (a bone of its
// skeleton) is copied as well, not only those on the source's main node.
TEST_F(AgentScriptApiTest, DuplicatingWithChildrenReachesAgentsOnTheSourcesOwnNodes)
{
    OpenRoom();
    RegisterSkeletonPoseTypes();
    // The stack may already be there from another test, and it is made when it is not.
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    auto* pSkeleton = static_cast<Skeleton*>(GetMetaClassDescription<Skeleton>()->New());
    // The parent index refers to an entry earlier in the list: the root has -1 for none, and the
    // head hangs on entry 0, two units above it. The entries must be complete before
    // PrepareSkeleton works on them.
    for (const char* bone : {"root", "head"})
    {
        Skeleton::Entry* e = pSkeleton->mEntries.AddDefault();
        e->mJointName = Symbol(bone);
        e->mParentIndex = std::string(bone) == "root" ? -1 : 0;
        e->mLocalPos = std::string(bone) == "root" ? Vector3() : Vector3(0, 2, 0);
    }
    SkeletonInstance::PrepareSkeleton(*pSkeleton);
    ResourceAddressRegistry::NameSymbol("bob.skl");
    HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Skeleton>(), pSkeleton, true,
                                                   ResourceAddress(Symbol("bob.skl"), eResourceScheme_Locator));
    Ptr<Agent> bob = Agent::FindAgent(Symbol("Bob"));
    ASSERT_TRUE(bob);
    ASSERT_NE(SkeletonInstance::Create(pSkeleton, bob.Get(), bob->mpNode.Get(), Handle<Skeleton>(Symbol("bob.skl"))),
              nullptr);

    // Attachments resolve their bone as the animation area's resolver does.
    LocationInfo::SetJointResolver([](Agent* pAgent, const Symbol& joint) -> Node* {
        return pAgent->GetSkeletonNode(joint).Get();
    });
    EXPECT_EQ(Run("AgentAttachToNode('Hat', 'Bob', 'head') return AgentGetName(AgentGetAttachments('Bob')[1])"),
              Results{"Hat"});
    // Makes sure that the case is the one meant: Hat's parent node is the bone. If it hung on
    // Bob's main node, the copy would be found without looking at the bones at all.
    ASSERT_NE(Agent::FindAgent(Symbol("Hat"))->mpNode->GetParent(), bob->mpNode.Get());
    // The third argument asks for the children. A child's copy is named after the new parent, an
    // underscore and its own name, copy_Hat, and hangs on the copy and not on Bob.
    EXPECT_EQ(Run("local c = AgentDuplicate('copy', 'Bob', true) "
                  "return AgentGetName(c), AgentExists('copy_Hat'), AgentGetName(AgentGetParent('copy_Hat'))"),
              (Results{"copy", "true", "copy"}));
    // Without the flag nothing below is copied.
    EXPECT_EQ(Run("AgentDuplicate('lone', 'Bob') return AgentExists('lone_Hat'), AgentGetChildren('lone')"),
              (Results{"false", "nil"}));
    // The resolver is shared by all scenes, so it is taken out again for the tests that follow.
    LocationInfo::SetJointResolver(nullptr);
}

// A turn of -90 degrees about z reads back as -90 (the negative pole of the Euler angles).
TEST_F(AgentScriptApiTest, TheWorldRotationAtTheNegativePoleReadsBackItsSign)
{
    OpenRoom();
    // At 90 degrees about this axis the other two angles turn about the same line, and the way
    // back to angles needs a case of its own for each end. Both signs are tried, so that an answer
    // of +90 for either would be noticed.
    EXPECT_EQ(Run("AgentSetWorldRot('Bob', Vector(0, 0, -90)) return V(AgentGetWorldRot('Bob'))"), Results{"0 0 -90"});
    EXPECT_EQ(Run("AgentSetWorldRot('Bob', Vector(0, 0, 90)) return V(AgentGetWorldRot('Bob'))"), Results{"0 0 90"});
}

// A naming function that gives no text leaves the generated name: a copy named by the empty
// text could not be found by its name.
TEST_F(AgentScriptApiTest, ANamingFunctionWithoutTextLeavesTheGeneratedName)
{
    OpenRoom();
    // nil and the empty text both lead to the generated name, which counts on as usual: _Bob, then
    // _Bob1. A number is accepted and becomes the text "7".
    EXPECT_EQ(Run("local a = AgentGetName(AgentDuplicate(nil, 'Bob', false, false, false, false, false, 'room', "
                  "function() return nil end)) "
                  "local b = AgentGetName(AgentDuplicate(nil, 'Bob', false, false, false, false, false, 'room', "
                  "function() return '' end)) "
                  "local c = AgentGetName(AgentDuplicate(nil, 'Bob', false, false, false, false, false, 'room', "
                  "function() return 7 end)) return a, b, c"),
              (Results{"_Bob", "_Bob1", "7"}));
}

// A copy of an agent lent by a referenced scene: with the from-reference option (argument 7) it
// takes the lending description's own parents (its class) and, with argument 5, that
// description's values; without it the lending description itself is the copy's parent.
TEST_F(AgentScriptApiTest, ACopyFromAReferenceTakesTheLendingDescriptionsClassAndValues)
{
    {
        Scene shared;
        shared.mName = "shared.scene";
        Scene::AgentInfo* pLent = shared.AddAgentInfo("lent", GetAgentModuleHandle(eAgentModule_Selectable),
                                                      Vector3(4, 0, 0), Quaternion(), false, false);
        // Stands on the lent agent's description and not in its class, so whether a copy holds it
        // as its own key tells whether the description's values were copied.
        pLent->mAgentSceneProps.SetKeyValue(Symbol("Barrel Colour"), int32_t(7));
        // As stored from a scene whose agents were made: the mark of an agent's scene properties.
        pLent->mAgentSceneProps.SetFlag(Scene::kScenePropsFlag, true);
        WriteScene(shared, "shared.scene");
    }
    OpenRoom();
    // The reference brings the shared scene's agent into the room without opening that scene.
    // AgentIsReferenced tells such a lent agent from one of the room's own.
    EXPECT_EQ(Run("SceneAddReference('room', 'shared') return AgentIsReferenced('lent')"), Results{"true"});
    Ptr<Scene> room = Scene::FindScene(Symbol("room.scene"));
    ASSERT_TRUE(room);

    char selectable[32];
    std::snprintf(selectable, sizeof(selectable), "%llu",
                  static_cast<unsigned long long>(GetAgentModuleHandle(eAgentModule_Selectable).GetObjectName().GetCRC()));
    // Arguments 5 and 7 are both set. The copy is an agent of the room and no longer a lent one,
    // and its one parent is the selectable module, the same that the lending description has.
    EXPECT_EQ(Run("local c = AgentDuplicate('copy', 'lent', false, false, true, false, true) "
                  "return AgentGetName(c), AgentIsReferenced(c), SceneGetAgentScenePropNames('room', 'copy')"),
              (Results{"copy", "false", selectable}));
    Scene::AgentInfo* pCopy = room->FindAgentInfo(Symbol("copy"));
    ASSERT_NE(pCopy, nullptr);
    int32_t colour = 0;
    // The false leaves the parents out of the search, so the value has to be in the copy's own
    // description.
    EXPECT_TRUE(pCopy->mAgentSceneProps.GetKeyValue(Symbol("Barrel Colour"), colour, false)) << "copied in";
    EXPECT_EQ(colour, 7);
    bool transient = false;
    EXPECT_TRUE(pCopy->mAgentSceneProps.GetKeyValue(SceneKeys::Transient(), transient, false) && transient);
    EXPECT_EQ(Run("return V(AgentGetWorldPos('copy')), AgentGetProperty('copy', 'Barrel Colour')"),
              (Results{"4 0 0", "7"}));

    // Without the option the copy hangs on the lending description itself and copies no value of it.
    EXPECT_EQ(Run("return AgentGetName(AgentDuplicate('plain', 'lent', false, false, true))"), Results{"plain"});
    Scene::AgentInfo* pPlain = room->FindAgentInfo(Symbol("plain"));
    Scene::AgentInfo* pLending = room->FindAgentInfo(Symbol("lent"));
    ASSERT_TRUE(pPlain && pLending);
    ASSERT_EQ(pPlain->mAgentSceneProps.GetParentList().size(), 1u);
    const PropertySet* pParent = GetPropertySetOf(pPlain->mAgentSceneProps.GetParentList().front().mhParent);
    ASSERT_NE(pParent, nullptr);
    // The mark set before the scene was stored identifies the parent as an agent's scene
    // properties, so it is the lending description and not the module behind it.
    EXPECT_TRUE(pParent->HasFlag(Scene::kScenePropsFlag));
    // Not among the copy's own keys, yet the script reads 7 in the next step: the value is
    // inherited, and it comes from the lending description as long as that stays the parent.
    EXPECT_FALSE(pPlain->mAgentSceneProps.GetKeyValue(Symbol("Barrel Colour"), colour, false));
    EXPECT_EQ(Run("return AgentGetProperty('plain', 'Barrel Colour')"), Results{"7"});

    // The option changes nothing for an agent of the scene's own.
    EXPECT_EQ(Run("local c = AgentDuplicate('own', 'Bob', false, false, false, false, true) "
                  "return AgentGetName(c), SceneGetAgentScenePropNames('room', 'own')"),
              (Results{"own", selectable}));
}
