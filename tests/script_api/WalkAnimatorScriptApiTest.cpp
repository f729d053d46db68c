// The walk-animator and look-at script functions against a scene with fake controllers.
#define WALK_TEST_FAKES_DEFINITIONS
#include "../scene/WalkAnimatorFakes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lua.hpp"
#include "platform/GameLogic.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
// Turns one Lua stack value into comparable text. The type is checked first, so a number never
// reaches lua_tostring, which would convert it in place. Numbers print with %.6g, so 10.0 reads
// "10"; a table gives only its type name, so scripts return fields such as v.x.
std::string Describe(lua_State* L, int index)
{
    switch (lua_type(L, index))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(lua_tonumber(L, index)));
        return text;
    }
    case LUA_TSTRING: return lua_tostring(L, index);
    default: return lua_typename(L, lua_type(L, index));
    }
}

// Runs a chunk in the shared script state and gives one text per returned value. A chunk that
// returns nothing gives an empty list, one that returns nil gives {"nil"}, and the tests rely on
// that difference. A failure gives a single "<error> ..." entry.
std::vector<std::string> RunScript(const std::string& code)
{
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return {"<no state>"};
    const int base = lua_gettop(L);
    std::vector<std::string> results;
    // Either call leaves its message on top of the stack when it fails, and || skips the run after
    // a failed compile, so index -1 is the message both times.
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
        results.push_back("<error> " + Describe(L, -1));
    else
        for (int i = base + 1; i <= lua_gettop(L); ++i)
            results.push_back(Describe(L, i));
    lua_settop(L, base);
    return results;
}
using Results = std::vector<std::string>;
} // namespace

class WalkAnimatorScriptApiTest : public WalkWorldFixture
{
protected:
    void SetUp() override
    {
        WalkWorldFixture::SetUp();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
    }
    void TearDown() override
    {
        // Scripts stop while the world they refer to still exists; the base fixture goes last.
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        WalkWorldFixture::TearDown();
    }
};

// select('#', ...) counts returned values, which separates no result at all (unknown agent, 0)
// from a single nil (agent without that controller). The prop is a plain agent, and hero gets only
// an idle animation, so its forward getter gives nil.
TEST_F(WalkAnimatorScriptApiTest, ControllerGettersAnswerNothingNilOrTheControllersTable)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    Ptr<Agent> prop = mpScene->CreateAgent("prop", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    SetKey(hero, "Walk Animation - Idle", Anim("idle.walkanm"));
    const std::vector<std::pair<std::string, Results>> kCases = {
        {"return select('#', AgentGetWalkAnimatorIdleController('nobody'))", {"0"}},
        {"return select('#', AgentGetWalkAnimatorForwardController(12))", {"0"}},
        {"return AgentGetWalkAnimatorIdleController('prop')", {"nil"}},
        {"return AgentGetWalkAnimatorForwardController('hero')", {"nil"}},
        {"return type(AgentGetWalkAnimatorIdleController('hero'))", {"table"}},
        {"return AgentGetWalkAnimatorIdleController('hero') == AgentGetWalkAnimatorIdleController('hero')", {"true"}},
        {"return AgentGetForwardAnimVelocity('prop'), AgentGetForwardAnimVelocity('nobody')", {"0", "0"}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(RunScript(c.first), c.second) << c.first;
}

TEST_F(WalkAnimatorScriptApiTest, TheForwardVelocityIsTheLengthOfTheScaledMoverTranslation)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    // The animation's handle is known only after the first SetKey, so it is marked as having a
    // mover here; the key is then emptied and set again to take the animation up anew.
    mWorld.mAnimationsWithMover.insert(WalkOf(hero)->mpForwardAnimation);
    SetKey(hero, "Walk Animation - Forward", AnimOrChore());
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    // The two translations are perpendicular, 3 along x and 4 along z, so they combine to a length
    // of 5; the speed scale of 2 makes it 10.
    mWorld.mMover.mFirst = Transform(Quaternion(), Vector3(3, 0, 0));
    mWorld.mMover.mSecond = Transform(Quaternion(), Vector3(0, 0, 4));
    SetKey(hero, "Walk Speed Scale", 2.0f);
    EXPECT_EQ(RunScript("return AgentGetForwardAnimVelocity('hero')"), Results{"10"});
    EXPECT_EQ(RunScript("return type(AgentGetWalkAnimatorForwardController('hero'))"), Results{"table"});
}

TEST_F(WalkAnimatorScriptApiTest, SeedingThePreviousPositionHidesATeleport)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    FakeController* pForward = Fake(WalkOf(hero)->mpForwardController.Get());
    // The script then sets the previous position to the place the agent has just moved to, so the
    // next frame finds no distance between the two.
    MoveTo(hero, Vector3(4, 0, 3));
    EXPECT_EQ(RunScript("AgentSetWalkAnimatorPrevPos('hero', {x=4, y=0, z=3})"), Results{});
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3(4, 0, 3));
    Frame(0.1f);
    EXPECT_FALSE(pForward->mbPaused);
    // A text that is no vector reads as the origin, as does a missing vector; an unknown agent
    // changes nothing.
    EXPECT_EQ(RunScript("AgentSetWalkAnimatorPrevPos('hero', 'x')"), Results{});
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3());
    // The first call moves the stored position away from the origin, so the second, without a
    // vector, has something to reset.
    EXPECT_EQ(RunScript("AgentSetWalkAnimatorPrevPos('hero', {x=4, y=0, z=3}) AgentSetWalkAnimatorPrevPos('hero')"), Results{});
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3());
    EXPECT_EQ(RunScript("AgentSetWalkAnimatorPrevPos('nobody', {x=1, y=1, z=1})"), Results{});
    EXPECT_EQ(WalkOf(hero)->mPrevPos, Vector3());
}

TEST_F(WalkAnimatorScriptApiTest, PriorityFunctionsKeepTheirArgumentsAndAffectNewControllersOnly)
{
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Walk Animation - Forward", Anim("walk.walkanm"));
    FakeController* pOld = Fake(WalkOf(hero)->mpForwardController.Get());
    // The call hands its arguments back as results; its effect is read through WalkAnimator's
    // static getters, so it is not tied to one agent.
    EXPECT_EQ(RunScript("return WalkAnimatorUseCurrentPriorities(1, 'a')"), (Results{"1", "a"}));
    EXPECT_EQ(WalkAnimator::GetWalkPriorityMode(), 3u);
    EXPECT_EQ(WalkAnimator::GetWalkPriority(), -599);
    EXPECT_EQ(RunScript("return WalkAnimatorUsePrioritiesVer2()"), Results{});
    EXPECT_EQ(WalkAnimator::GetWalkPriority(), -549);
    EXPECT_EQ(WalkAnimator::GetWalkSecondaryPriority(), -548);
    // Changing the animation makes a new forward controller, which takes the priority in force
    // now, -549, while the one made earlier stays at -599.
    SetKey(hero, "Walk Animation - Forward", Anim("run.walkanm"));
    EXPECT_EQ(pOld->mPriority, -599);
    EXPECT_EQ(Fake(WalkOf(hero)->mpForwardController.Get())->mPriority, -549);
}

TEST_F(WalkAnimatorScriptApiTest, TheLookAtPositionNeedsTheKeyAndASkeleton)
{
    Ptr<Agent> hero = mpScene->CreateAgent("hero", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    Ptr<Agent> bare = mpScene->CreateAgent("bare", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
    Ptr<Node> root;
    Node::Create(root);
    // The root hangs under hero's node at x = 1, so a look-at node made with no offset reads (1,
    // 0, 0).
    AttachNode(root.Get(), hero->mpNode.Get(), false);
    mWorld.mSkeletonRoots[hero.Get()] = root;
    Ptr<Node> boneless;
    Node::Create(boneless);
    mWorld.mSkeletonRoots[bare.Get()] = boneless;
    // No key: nil, even though a "LookHere" node could be made.
    EXPECT_EQ(RunScript("return AgentGetLookAtPosition('hero')"), Results{"nil"});
    EXPECT_EQ(hero->mpNode->FindNode(Symbol("LookHere")), nullptr);
    // The key present but not a String: "LookHere" is made and used.
    SetKey(hero, "Look-at Target Node Name", 5.0f);
    EXPECT_EQ(RunScript("local v = AgentGetLookAtPosition('hero') return v.x, v.y, v.z"), (Results{"1", "0", "0"}));
    EXPECT_NE(hero->mpNode->FindNode(Symbol("LookHere")), nullptr);
    SetKey(hero, "Look-at Target Node Name", String("Gaze"));
    EXPECT_EQ(RunScript("local v = AgentGetLookAtPosition('hero') return v.x"), Results{"1"});
    Node* pGaze = hero->mpNode->FindNode(Symbol("Gaze"));
    ASSERT_NE(pGaze, nullptr);
    // The offset of 2 in y adds to hero's x of 1, giving (1, 2, 0). The script has already read
    // this node, so it is invalidated before the next read.
    pGaze->SetLocalTransform(Transform(Quaternion(), Vector3(0, 2, 0)));
    pGaze->Invalidate();
    EXPECT_EQ(RunScript("local v = AgentGetLookAtPosition('hero') return v.x, v.y, v.z"), (Results{"1", "2", "0"}));
    const std::vector<std::pair<std::string, Results>> kNil = {
        {"return AgentGetLookAtPosition('nobody')", {"nil"}},
        {"return AgentGetLookAtPosition()", {"nil"}},
        {"return AgentGetLookAtPosition('bare')", {"nil"}},
    };
    for (const auto& c : kNil)
        EXPECT_EQ(RunScript(c.first), c.second) << c.first;
    // The map holds references to nodes made here; they are dropped before the fixture takes the
    // scene down.
    mWorld.mSkeletonRoots.clear();
}

TEST_F(WalkAnimatorScriptApiTest, AProjectThatGeneratesLookAtTargetsIsHandedTheEyeTarget)
{
    PropertySet prefs;
    prefs.SetKeyValue(Symbol("Project Generates Procedural Look At Targets"), true);
    mWorld.mpPrefs = &prefs;
    // Counts its calls and records the argument types in Lua globals, which the later chunk can
    // read because both run in the same state.
    RunScript("function GenerateLookAtTargets(agent, props) calls = (calls or 0) + 1 "
        "kinds = type(agent) .. ',' .. type(props) end");
    PropertySet eye;
    eye.SetKeyValue(Symbol("Eye"), 1.0f);
    Ptr<Agent> hero = MakeCharacter("hero");
    SetKey(hero, "Eye Look-At Properties", eye.GetHandle());
    EXPECT_EQ(RunScript("return calls, kinds"), (Results{"1", "table,table"}));
    EXPECT_FALSE(Agent::FindAgent(Symbol("obj_lookAthero")));
    // prefs is a local, so the world's pointer to it is cleared before it goes out of scope.
    mWorld.mpPrefs = nullptr;
}
