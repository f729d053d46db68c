// Triggers against a live script state: agents with selection boxes cross a trigger agent's box
// and the scripts hear of each entry and exit once.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "core/BoundingBox.h"
#include "core/Geometry.h"
#include "lua.hpp"
#include "meta/Periodic.h"
#include "navigation/NavigationEngineSteps.h"
#include "platform/GameLoop.h"
#include "scene/Node.h"
#include "scene/SceneEngineSteps.h"
#include "scene/SceneScript.h"
#include "scene/Trigger.h"
#include "script/ScriptManager.h"
#include "script/ScriptTestUtil.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
std::vector<std::string>& sTriggerLog = scripttest::LoggedLines();

int TriggerAgentName(lua_State* L)
{
    Agent* pAgent = static_cast<Agent*>(ScriptManager::ToAgentObject(L, 1));
    lua_settop(L, 0);
    lua_pushstring(L, pAgent ? pAgent->mName.c_str() : "nil");
    return 1;
}

// MoveAgentX(name, x): along the walkers' line of travel, for callbacks that move other agents.
int TriggerMoveAgentX(lua_State* L)
{
    Ptr<Agent> agent = Agent::FindAgent(Symbol(lua_tostring(L, 1)));
    Agent* pAgent = agent.Get();
    const float x = float(lua_tonumber(L, 2));
    lua_settop(L, 0);
    if (pAgent && pAgent->mpNode)
    {
        Transform local = pAgent->mpNode->GetLocalTransform();
        local.mTrans.x = x;
        pAgent->mpNode->SetLocalTransform(local);
        pAgent->mpNode->Invalidate();
    }
    return 0;
}

const char kTriggerBoot[] = R"lua(
function HeroEnteredDoorZone(...) Log("HeroEnteredDoorZone " .. select("#", ...)) end
function HeroExitedDoorZone() Log("HeroExitedDoorZone") end
_G[string.rep("W", 100) .. "Entered" .. string.rep("Z", 80)] = function(...) Log("long entered " .. select("#", ...)) end
_G[string.rep("W", 100) .. "Exited" .. string.rep("Z", 80)] = function() Log("long exited") end
function heroEnteredzone() Log("heroEnteredzone") end
function heroExitedzone() Log("heroExitedzone") end
function catEnteredDoorZone() Log("catEnteredDoorZone") end
function dogEnteredDoorZone() Log("dogEnteredDoorZone") end
function OnIn(a, b) Log("OnIn " .. AgentName(a) .. " " .. AgentName(b)) end
function OnOut(a, b) Log("OnOut " .. AgentName(a) .. " " .. AgentName(b)) end
function antEnteredPen() Log("antEnteredPen") end
function catEnteredPen() Log("catEnteredPen") end
function dogEnteredPen()
  Log("dogEnteredPen")
  MoveAgentX("ant", 0.3)
  MoveAgentX("cat", -0.3)
end
)lua";

// The selectables as the navigation area would keep them: a box per agent, in creation order.
struct FakeSelectable
{
    Agent* mpAgent;
    BoundingBox mBox;
};

class FakeSelectables : public TriggerSelectables
{
public:
    Selectable* Find(Agent* pAgent) override
    {
        for (FakeSelectable& s : mList)
            if (s.mpAgent == pAgent)
                return Cast(&s);
        return nullptr;
    }
    Selectable* GetFirst() override { return mList.empty() ? nullptr : Cast(&mList[0]); }
    Selectable* GetNext(Selectable* p) override
    {
        FakeSelectable* pNext = Back(p) + 1;
        return pNext < mList.data() + mList.size() ? Cast(pNext) : nullptr;
    }
    Agent* GetAgent(Selectable* p) override { return Back(p)->mpAgent; }
    BoundingBox GetBox(Selectable* p) override { return Back(p)->mBox; }

    void Add(Agent* pAgent, const BoundingBox& box) { mList.push_back({pAgent, box}); }
    void Remove(Agent* pAgent)
    {
        mList.erase(std::remove_if(mList.begin(), mList.end(), [pAgent](const FakeSelectable& s) { return s.mpAgent == pAgent; }),
                    mList.end());
    }

    static Selectable* Cast(FakeSelectable* p) { return reinterpret_cast<Selectable*>(p); }
    static FakeSelectable* Back(Selectable* p) { return reinterpret_cast<FakeSelectable*>(p); }

    std::vector<FakeSelectable> mList;
};

const BoundingBox kUnitBox(Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f));
} // namespace

class TriggerTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        SceneScript::InstallScriptHooks();
        ASSERT_TRUE(scripttest::StartWithBoot(kTriggerBoot, {{"AgentName", &TriggerAgentName}, {"MoveAgentX", &TriggerMoveAgentX}}));
        mSelectables.mList.reserve(64);
        Trigger::SetSelectables(&mSelectables);
        Trigger::Install();
        mpScene = new Scene();
        mpScene->mName = "street";
        // Agents are set up (and get their modules) only in an active scene.
        mpScene->mbActive = true;
    }

    void TearDown() override
    {
        Trigger::SetSelectables(nullptr);
        delete mpScene;
        delete mpOtherScene;
        ScriptManager::Shutdown();
        SceneFixture::TearDown();
    }

    // A trigger agent (its box is the selectable's) at the origin.
    Ptr<Agent> MakeTrigger(const char* name, Scene* pScene = nullptr)
    {
        Scene* pIn = pScene ? pScene : mpScene;
        Ptr<Agent> agent = pIn->CreateAgent(name, GetAgentModuleHandle(eAgentModule_Trigger), Vector3(), Quaternion(),
                                            false, false);
        mSelectables.Add(agent.Get(), BoundingBox(Vector3(-1.0f, 0.0f, -1.0f), Vector3(1.0f, 2.0f, 1.0f)));
        return agent;
    }

    Ptr<Agent> MakeWalker(const char* name, float x, Scene* pScene = nullptr)
    {
        Scene* pIn = pScene ? pScene : mpScene;
        Ptr<Agent> agent = pIn->CreateAgent(name, GetAgentModuleHandle(eAgentModule_Selectable), Vector3(x, 0.5f, 0.0f),
                                            Quaternion(), false, false);
        mSelectables.Add(agent.Get(), kUnitBox);
        return agent;
    }

    static void MoveTo(const Ptr<Agent>& agent, float x)
    {
        Transform local = agent->mpNode->GetLocalTransform();
        local.mTrans = Vector3(x, 0.5f, 0.0f);
        agent->mpNode->SetLocalTransform(local);
        agent->mpNode->Invalidate();
    }

    // Moves the agent, then runs the triggers' pass.
    static void StepTo(const Ptr<Agent>& agent, float x)
    {
        MoveTo(agent, x);
        Trigger::UpdateAll();
    }

    static void SetKey(const Ptr<Agent>& agent, const char* key, const String& value)
    {
        agent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }

    // clearFrame: the frame before whose pass every trigger forgets what is inside it.
    void RunPassAgainstEveryPair(float step, uint32_t odds, int frames, int clearFrame = -1);

    FakeSelectables mSelectables;
    Scene* mpScene = nullptr;
    Scene* mpOtherScene = nullptr;
    std::vector<Ptr<Agent>> mPassAgents;
};

TEST_F(TriggerTest, TheModuleAttachesATriggerThatTakesItsKeys)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Trigger* pTrigger = Trigger::Find(zone.Get());
    ASSERT_NE(pTrigger, nullptr);
    EXPECT_TRUE(pTrigger->mbEnabled);
    EXPECT_TRUE(pTrigger->mEnteredCallback.empty());
    SetKey(zone, "Trigger Entered Callback", "OnIn");
    SetKey(zone, "Trigger Target Name", "hero");
    zone->GetAgentProps()->SetKeyValue(Symbol("Trigger Enabled"), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pTrigger->mEnteredCallback, "OnIn");
    EXPECT_EQ(pTrigger->mTargetName, "hero");
    EXPECT_FALSE(pTrigger->mbEnabled);
    // Walkers without the trigger module get no trigger.
    EXPECT_EQ(Trigger::Find(MakeWalker("hero", 5.0f).Get()), nullptr);
}

TEST_F(TriggerTest, TheDefaultCallbackNameJoinsAgentEventAndTriggerNames)
{
    struct Row
    {
        const char* mWalker;
        const char* mTrigger;
        const char* mEntered;
        const char* mExited;
    };
    // Names whose joined length passes any small fixed buffer are joined the same way.
    const std::string longWalker(100, 'W');
    const std::string longZone(80, 'Z');
    const Row rows[] = {
        {"Hero", "DoorZone", "HeroEnteredDoorZone 0", "HeroExitedDoorZone"},
        {"hero", "zone", "heroEnteredzone", "heroExitedzone"},
        {longWalker.c_str(), longZone.c_str(), "long entered 0", "long exited"},
    };
    for (const Row& row : rows)
    {
        sTriggerLog.clear();
        Scene scene;
        scene.mName = row.mTrigger;
        scene.mbActive = true;
        Ptr<Agent> zone = MakeTrigger(row.mTrigger, &scene);
        Ptr<Agent> walker = MakeWalker(row.mWalker, 5.0f, &scene);
        Trigger::UpdateAll();
        EXPECT_TRUE(sTriggerLog.empty()) << row.mWalker;
        MoveTo(walker, 0.5f);
        Trigger::UpdateAll();
        Trigger::UpdateAll();
        MoveTo(walker, 1.2f); // still overlapping
        Trigger::UpdateAll();
        MoveTo(walker, 3.0f);
        Trigger::UpdateAll();
        Trigger::UpdateAll();
        EXPECT_EQ(sTriggerLog, (std::vector<std::string>{row.mEntered, row.mExited})) << row.mWalker;
        mSelectables.mList.clear();
    }
}

TEST_F(TriggerTest, NamedCallbacksGetTheEnteringAgentAndTheTriggerOrOnlyTheTriggerWithATarget)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> hero = MakeWalker("Hero", 5.0f);
    SetKey(zone, "Trigger Entered Callback", "OnIn");
    SetKey(zone, "Trigger Exited Callback", "OnOut");
    StepTo(hero, 0.0f);
    StepTo(hero, 5.0f);
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"OnIn Hero DoorZone", "OnOut Hero DoorZone"}));

    sTriggerLog.clear();
    SetKey(zone, "Trigger Target Name", "Hero");
    Ptr<Agent> cat = MakeWalker("cat", 0.0f);
    StepTo(hero, 0.0f);
    StepTo(hero, 5.0f);
    // Only the target is watched, and the callbacks get the trigger's agent alone.
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"OnIn DoorZone nil", "OnOut DoorZone nil"}));

    sTriggerLog.clear();
    SetKey(zone, "Trigger Target Name", "nobody");
    StepTo(hero, 0.0f);
    EXPECT_TRUE(sTriggerLog.empty());
    // Naming its own agent: a trigger never reports itself.
    SetKey(zone, "Trigger Target Name", "DoorZone");
    StepTo(hero, 0.0f);
    EXPECT_TRUE(sTriggerLog.empty());
    EXPECT_TRUE(Trigger::Find(zone.Get())->GetInside().empty());
}

TEST_F(TriggerTest, HidingAnAgentInsideFiresTheExitAndShowingItTheEntry)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> hero = MakeWalker("Hero", 0.0f);
    Trigger::UpdateAll();
    hero->mbHidden = true;
    Trigger::UpdateAll();
    hero->mbHidden = false;
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"HeroEnteredDoorZone 0", "HeroExitedDoorZone", "HeroEnteredDoorZone 0"}));
}

TEST_F(TriggerTest, EntriesOfOneFrameFollowTheSelectableOrderAndNeverTheOwnAgentOrAnotherScene)
{
    mpOtherScene = new Scene();
    mpOtherScene->mName = "elsewhere";
    mpOtherScene->mbActive = true;
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> dog = MakeWalker("dog", 0.0f);
    Ptr<Agent> stranger = MakeWalker("Hero", 0.0f, mpOtherScene);
    Ptr<Agent> cat = MakeWalker("cat", 0.2f);
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"dogEnteredDoorZone", "catEnteredDoorZone"}));
    const Trigger* pTrigger = Trigger::Find(zone.Get());
    ASSERT_NE(pTrigger, nullptr);
    EXPECT_EQ(pTrigger->GetInside().size(), 2u);
    EXPECT_FALSE(pTrigger->IsInside(mSelectables.Find(zone.Get())));
    EXPECT_FALSE(pTrigger->IsInside(mSelectables.Find(stranger.Get())));
}

TEST_F(TriggerTest, ATriggerGivenAnotherAgentTestsWhatIsInsideAgainstTheNewBox)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> far = MakeTrigger("FarZone");
    MoveTo(far, 50.0f);
    Ptr<Agent> hero = MakeWalker("Hero", 0.0f);
    Trigger::UpdateAll();
    Trigger::UpdateAll();
    Trigger* pTrigger = Trigger::Find(zone.Get());
    ASSERT_NE(pTrigger, nullptr);
    ASSERT_EQ(pTrigger->GetInside().size(), 1u);
    // Set directly, as a caller holding the trigger may: the hero lies far from the new box.
    pTrigger->mpAgent = far;
    Trigger::UpdateAll();
    EXPECT_TRUE(pTrigger->GetInside().empty());
}

TEST_F(TriggerTest, ADisabledTriggerFreezesWhatIsInside)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> hero = MakeWalker("Hero", 0.0f);
    Trigger::UpdateAll();
    zone->GetAgentProps()->SetKeyValue(Symbol("Trigger Enabled"), false);
    PropertySet::RunDeferredCallbacks();
    StepTo(hero, 5.0f);
    StepTo(hero, 0.0f);
    zone->GetAgentProps()->SetKeyValue(Symbol("Trigger Enabled"), true);
    PropertySet::RunDeferredCallbacks();
    // Still inside by the old contents: no second entry.
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"HeroEnteredDoorZone 0"}));
}

TEST_F(TriggerTest, DestroyingAnAgentInsideRemovesItWithoutTheExit)
{
    Ptr<Agent> zone = MakeTrigger("DoorZone");
    Ptr<Agent> hero = MakeWalker("Hero", 0.0f);
    Trigger::UpdateAll();
    ASSERT_EQ(Trigger::Find(zone.Get())->GetInside().size(), 1u);
    Agent* pHero = hero.Get();
    mpScene->QueueAgentDelete(hero);
    hero = nullptr;
    mpScene->ProcessAgentDeletes();
    EXPECT_TRUE(Trigger::Find(zone.Get())->GetInside().empty());
    mSelectables.Remove(pHero);
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"HeroEnteredDoorZone 0"}));
    // A destroyed trigger leaves the global list.
    const int32_t before = Trigger::GetList().GetCount();
    Agent* pZone = zone.Get();
    mpScene->QueueAgentDelete(zone);
    zone = nullptr;
    mpScene->ProcessAgentDeletes();
    mSelectables.Remove(pZone);
    EXPECT_EQ(Trigger::GetList().GetCount(), before - 1);
}

// Ways out of a trigger that fire no exit: the agent destroyed, or every scene removed (a
// trigger still standing then starts over empty, so what still overlaps it enters again).
TEST_F(TriggerTest, LeavingWithoutTheExitCallback)
{
    enum Way
    {
        eDestroyed,
        eAllScenesRemoved,
    };
    struct Case
    {
        Way mWay;
        std::vector<std::string> mLog;
    };
    const Case cases[] = {
        {eDestroyed, {"HeroEnteredDoorZone 0"}},
        {eAllScenesRemoved, {"HeroEnteredDoorZone 0", "HeroEnteredDoorZone 0"}},
    };
    for (const Case& c : cases)
    {
        sTriggerLog.clear();
        Ptr<Agent> zone = MakeTrigger("DoorZone");
        Ptr<Agent> hero = MakeWalker("Hero", 0.0f);
        Trigger::UpdateAll();
        ASSERT_EQ(Trigger::Find(zone.Get())->GetInside().size(), 1u) << int(c.mWay);
        Agent* pHero = hero.Get();
        if (c.mWay == eDestroyed)
        {
            mpScene->QueueAgentDelete(hero);
            hero = nullptr;
            mpScene->ProcessAgentDeletes();
            mSelectables.Remove(pHero);
        }
        else
        {
            // The fixture's scene is not in the open list: its agents outlive the removal.
            Scene::RemoveAllScenes();
        }
        EXPECT_TRUE(Trigger::Find(zone.Get())->GetInside().empty()) << int(c.mWay);
        Trigger::UpdateAll();
        EXPECT_EQ(sTriggerLog, c.mLog) << int(c.mWay);
        Agent* pZone = zone.Get();
        for (Ptr<Agent>* pAgent : {&hero, &zone})
            if (*pAgent)
            {
                Agent* pRaw = pAgent->Get();
                mpScene->QueueAgentDelete(*pAgent);
                *pAgent = nullptr;
                mpScene->ProcessAgentDeletes();
                mSelectables.Remove(pRaw);
            }
        mSelectables.Remove(pZone);
    }
}

TEST_F(TriggerTest, TheModuleDefaultSetDescendsFromTheSelectableSet)
{
    Handle<PropertySet> module = GetAgentModuleHandle(eAgentModule_Trigger);
    PropertySet* pSet = module.GetObject();
    ASSERT_NE(pSet, nullptr);
    EXPECT_TRUE(pSet->HasParent(GetAgentModuleHandle(eAgentModule_Selectable), true));
    bool enabled = false;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Trigger Enabled"), enabled, false));
    EXPECT_TRUE(enabled);
    bool selectable = true;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Game Selectable"), selectable, false));
    EXPECT_FALSE(selectable);
    Vector3 extentsMin;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Extents Min"), extentsMin, false));
    EXPECT_EQ(extentsMin, Vector3(-0.5f, 0.0f, -0.5f));
    Color color;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Selection Color"), color, false));
    EXPECT_EQ(color, Color(1.0f, 0.25f, 0.25f, 1.0f));
    String target("x");
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Trigger Target Name"), target, false));
    EXPECT_TRUE(target.empty());
}

// A callback that moves others: one later in the selectable order is found inside in the same
// pass, one earlier only in the next (the walk had passed it).
TEST_F(TriggerTest, AgentsMovedByACallbackAreSeenWhereTheWalkHasNotPassedThem)
{
    Ptr<Agent> ant = MakeWalker("ant", 30.0f);
    Ptr<Agent> pen = MakeTrigger("Pen");
    Ptr<Agent> dog = MakeWalker("dog", 20.0f);
    Ptr<Agent> cat = MakeWalker("cat", 40.0f);
    // Far walkers around the pen, so that most of the list is never near it.
    std::vector<Ptr<Agent>> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(MakeWalker(("far" + std::to_string(i)).c_str(), 10.0f + float(i)));
    Trigger::UpdateAll();
    EXPECT_TRUE(sTriggerLog.empty());
    StepTo(dog, 0.0f);
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"dogEnteredPen", "catEnteredPen"}));
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, (std::vector<std::string>{"dogEnteredPen", "catEnteredPen", "antEnteredPen"}));
    EXPECT_EQ(Trigger::Find(pen.Get())->GetInside().size(), 3u);
}

// Looking a callback up may run script through a metatable on the globals: a missing callback
// then counts as one that ran, and the walk looks at the world anew.
TEST_F(TriggerTest, AGlobalsMetatableThatMovesAgentsIsSeenByTheRestOfThePass)
{
    ScriptManager::RunText(R"lua(
setmetatable(_G, {__index = function(t, k)
  if k == "owlEnteredPen" then MoveAgentX("bat", 40) end
  return nil
end})
)lua");
    lua_State* L = ScriptManager::GetState();
    lua_pushglobaltable(L);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    lua_pop(L, 2);
    Ptr<Agent> pen = MakeTrigger("Pen");
    Ptr<Agent> owl = MakeWalker("owl", 30.0f);
    Ptr<Agent> bat = MakeWalker("bat", 31.0f);
    Trigger::UpdateAll();
    MoveTo(owl, 0.0f);
    MoveTo(bat, 0.3f);
    Trigger::UpdateAll();
    EXPECT_EQ(sTriggerLog, std::vector<std::string>{});
    EXPECT_EQ(Trigger::Find(pen.Get())->GetInside(), (std::vector<Selectable*>{mSelectables.Find(owl.Get())}));
}

// The pass against the plain rule, frame after frame: every trigger in order walks every
// selectable of its scene in list order and compares the placed boxes. Walkers step, jump from
// far away to inside and back, hide, change boxes and turn; one stands nowhere (not a number).
// In the slow run they mostly creep, so that what lies near each trigger is kept for many frames
// while walkers cross the boxes' edges.
TEST_F(TriggerTest, ThePassMatchesTestingEveryPairInOrder)
{
    struct Motion
    {
        const char* mName;
        float mStep;
        uint32_t mOdds;
        int mFrames;
        int mClearFrame;
    };
    // "still": most walkers stand where they stood for frames on end (inside a zone or not),
    // and every zone forgets what is inside it once on the way.
    const Motion motions[] = {{"brisk", 0.6f, 20u, 120, -1}, {"slow", 0.04f, 80u, 400, -1}, {"still", 0.0f, 60u, 300, 150}};
    for (const Motion& motion : motions)
    {
        SCOPED_TRACE(motion.mName);
        RunPassAgainstEveryPair(motion.mStep, motion.mOdds, motion.mFrames, motion.mClearFrame);
        if (HasFailure())
            return;
        for (const Ptr<Agent>& agent : mPassAgents)
        {
            Agent* pRaw = agent.Get();
            agent->GetScene()->QueueAgentDelete(agent);
            agent->GetScene()->ProcessAgentDeletes();
            mSelectables.Remove(pRaw);
        }
        mPassAgents.clear();
        sTriggerLog.clear();
    }
}

void TriggerTest::RunPassAgainstEveryPair(float step, uint32_t odds, int frames, int clearFrame)
{
    if (!mpOtherScene)
    {
        mpOtherScene = new Scene();
        mpOtherScene->mName = "yard";
        mpOtherScene->mbActive = true;
    }
    std::vector<Ptr<Agent>>& agents = mPassAgents;
    const char* zones[] = {"Gate", "Well", "Barn", "Yard"};
    for (int i = 0; i < 4; ++i)
    {
        Ptr<Agent> zone = MakeTrigger(zones[i], i == 3 ? mpOtherScene : nullptr);
        // The well's callbacks name no function: its changes are only kept, not heard.
        SetKey(zone, "Trigger Entered Callback", i == 1 ? "NoIn" : "OnIn");
        SetKey(zone, "Trigger Exited Callback", i == 1 ? "NoOut" : "OnOut");
        agents.push_back(zone);
    }
    // Zones apart along x, one turned and lifted.
    const float zoneX[] = {0.0f, 6.0f, 12.0f, 6.0f};
    for (int i = 0; i < 4; ++i)
    {
        Transform local(i == 2 ? Quaternion(0.0f, 0.3826834f, 0.0f, 0.9238795f) : Quaternion(), Vector3(zoneX[i], i == 2 ? 1.5f : 0.0f, 0.0f));
        agents[size_t(i)]->mpNode->SetLocalTransform(local);
        agents[size_t(i)]->mpNode->Invalidate();
    }
    for (int i = 0; i < 24; ++i)
        agents.push_back(MakeWalker(("w" + std::to_string(i)).c_str(), 40.0f, i % 7 == 3 ? mpOtherScene : nullptr));
    uint32_t seed = 2463534242u;
    auto next = [&seed]() {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return seed;
    };
    auto uniform = [&next](float lo, float hi) { return lo + (hi - lo) * float(next() % 10000u) / 10000.0f; };
    std::vector<std::vector<Selectable*>> model(4);
    std::vector<std::string> expected;
    for (int frame = 0; frame < frames; ++frame)
    {
        for (size_t w = 4; w < agents.size(); ++w)
        {
            Agent* pAgent = agents[w].Get();
            Transform local = pAgent->mpNode->GetLocalTransform();
            const uint32_t roll = next() % odds;
            if (roll == 0)
                local.mTrans = Vector3(uniform(-2.0f, 14.0f), uniform(-1.0f, 2.0f), uniform(-2.0f, 2.0f));
            else if (roll == 1)
                local.mTrans = Vector3(uniform(30.0f, 60.0f), 0.5f, uniform(-30.0f, 30.0f));
            else if (roll == 2)
                pAgent->mbHidden = !pAgent->mbHidden;
            else if (roll == 3)
            {
                const float half = uniform(0.0f, 1.5f);
                local.mRot = Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half));
            }
            else if (roll == 4)
                mSelectables.mList[w].mBox.mMax.x = uniform(0.1f, 3.0f);
            else
                local.mTrans = local.mTrans + Vector3(uniform(-step, step), 0.0f, uniform(-step, step) * 0.5f);
            if (w == 9 && frame == 60)
                local.mTrans.x = std::nanf("");
            if (w == 9 && frame == 70)
                local.mTrans.x = 0.0f;
            pAgent->mpNode->SetLocalTransform(local);
            pAgent->mpNode->Invalidate();
        }
        if (frame == clearFrame)
        {
            Trigger::ClearAllInside();
            for (std::vector<Selectable*>& inside : model)
                inside.clear();
        }
        // The plain rule, over the same selectables.
        int t = 0;
        for (Trigger* pTrigger = Trigger::GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext, ++t)
        {
            Agent* pOwn = pTrigger->mpAgent.Get();
            Selectable* pOwnSel = mSelectables.Find(pOwn);
            const BoundingBox ownBox = mSelectables.GetBox(pOwnSel);
            const Transform ownXf = pOwn->mpNode->GetGlobalTransform();
            std::vector<Selectable*>& inside = model[size_t(t)];
            for (Selectable* p = mSelectables.GetFirst(); p; p = mSelectables.GetNext(p))
            {
                Agent* pAgent = mSelectables.GetAgent(p);
                if (p == pOwnSel || pAgent->GetScene() != pOwn->GetScene())
                    continue;
                const bool now = !pAgent->mbHidden &&
                                 OrientedBoxesIntersect(ownBox, ownXf, mSelectables.GetBox(p), pAgent->mpNode->GetGlobalTransform());
                const auto found = std::find(inside.begin(), inside.end(), p);
                if (now == (found != inside.end()))
                    continue;
                if (now)
                    inside.push_back(p);
                else
                    inside.erase(found);
                if (t != 1)
                    expected.push_back(std::string(now ? "OnIn " : "OnOut ") + pAgent->mName.c_str() + " " + pOwn->mName.c_str());
            }
        }
        Trigger::UpdateAll();
        ASSERT_EQ(sTriggerLog, expected) << "frame " << frame;
        t = 0;
        for (Trigger* pTrigger = Trigger::GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext, ++t)
            EXPECT_EQ(pTrigger->GetInside(), model[size_t(t)]) << "frame " << frame;
    }
    // The run saw both kinds of change.
    EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](const std::string& e) { return e.rfind("OnOut", 0) == 0; }), 10);
}

// Cubes meet corner to corner along a diagonal just where their spheres touch: walkers creeping
// in and out along the diagonals, a little each frame, enter and leave in the frame the plain
// test says, while what lies near the trigger is kept from frame to frame.
TEST_F(TriggerTest, WalkersCreepingAlongTheDiagonalsEnterAndLeaveInTheFrameTheirCornersMeet)
{
    Ptr<Agent> zone = MakeTrigger("Pen");
    SetKey(zone, "Trigger Entered Callback", "OnIn");
    SetKey(zone, "Trigger Exited Callback", "OnOut");
    const BoundingBox cube(Vector3(-1.0f, -1.0f, -1.0f), Vector3(1.0f, 1.0f, 1.0f));
    mSelectables.mList[0].mBox = cube;
    struct Creeper
    {
        const char* mName;
        Vector3 mDiagonal;
        float mStep;
    };
    const Creeper creepers[] = {
        {"ant", Vector3(1, 1, 1), 0.011f}, {"bee", Vector3(-1, 1, 1), 0.017f}, {"cat", Vector3(1, -1, -1), 0.023f},
        {"dog", Vector3(-1, -1, 1), 0.007f}, {"eel", Vector3(1, 1, -1), 0.013f},
    };
    std::vector<Ptr<Agent>> walkers;
    for (const Creeper& c : creepers)
        walkers.push_back(MakeWalker(c.mName, 40.0f));
    std::vector<bool> inside(walkers.size(), false);
    std::vector<std::string> expected;
    for (int frame = 0; frame < 600; ++frame)
    {
        for (size_t w = 0; w < walkers.size(); ++w)
        {
            // Along the diagonal from 1.8 to 1.2 a side and back.
            const float phase = std::fmod(float(frame) * creepers[w].mStep, 1.2f);
            const float s = phase < 0.6f ? 1.8f - phase : 0.6f + phase;
            Transform local = walkers[w]->mpNode->GetLocalTransform();
            local.mTrans = creepers[w].mDiagonal * s;
            walkers[w]->mpNode->SetLocalTransform(local);
            walkers[w]->mpNode->Invalidate();
            const bool now = OrientedBoxesIntersect(cube, zone->mpNode->GetGlobalTransform(), kUnitBox, local);
            if (now != inside[w])
                expected.push_back(std::string(now ? "OnIn " : "OnOut ") + creepers[w].mName + " Pen");
            inside[w] = now;
        }
        Trigger::UpdateAll();
        ASSERT_EQ(sTriggerLog, expected) << "frame " << frame;
    }
    EXPECT_GT(expected.size(), 20u);
}

// The pass's kept placements and its quick overlap against PlaceBox and PlacedBoxesIntersect over
// random boxes: unturned and turned, moved with and without a new turn or box, at grid spots that
// make touching faces, at the size bound of the three-axis test, and at no number at all.
TEST(TriggerPlacedBoxTest, KeptPlacementsAndTheQuickOverlapGiveTheFullAnswersToTheBit)
{
    uint32_t seed = 88172645u;
    auto next = [&seed]() {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return seed;
    };
    auto grid = [&next](float step, int reach) { return step * float(int(next() % uint32_t(2 * reach + 1)) - reach); };
    auto spot = [&]() {
        switch (next() % 12u)
        {
        case 0: return Vector3(grid(1e17f, 12), 0.0f, grid(0.25f, 4));
        case 1: return Vector3(std::nanf(""), 0.0f, 0.0f);
        case 2: return Vector3(0.0f, INFINITY, 0.0f);
        default: return Vector3(grid(0.25f, 8), grid(0.25f, 3), grid(0.25f, 8));
        }
    };
    auto turn = [&]() {
        if (next() % 2u)
            return Quaternion();
        const float half = grid(0.1f, 15);
        return next() % 2u ? Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half))
                           : Quaternion(std::sin(half) * 0.6f, 0.0f, std::sin(half) * 0.8f, std::cos(half));
    };
    auto box = [&]() {
        const Vector3 lo(grid(0.25f, 4), grid(0.25f, 2), grid(0.25f, 4));
        return BoundingBox(lo, lo + Vector3(grid(0.25f, 4) + 1.0f, grid(0.25f, 4) + 1.0f, next() % 9u ? 1.5f : 2e18f));
    };
    auto sameBits = [](const PlacedBox& a, const PlacedBox& b) {
        const float fa[] = {a.mTrans.x, a.mTrans.y, a.mTrans.z, a.mRadius, a.mCenter.x, a.mCenter.y, a.mCenter.z,
                            a.mAxes[0].x, a.mAxes[0].y, a.mAxes[0].z, a.mAxes[1].x, a.mAxes[1].y, a.mAxes[1].z,
                            a.mAxes[2].x, a.mAxes[2].y, a.mAxes[2].z, a.mHalf[0], a.mHalf[1], a.mHalf[2]};
        const float fb[] = {b.mTrans.x, b.mTrans.y, b.mTrans.z, b.mRadius, b.mCenter.x, b.mCenter.y, b.mCenter.z,
                            b.mAxes[0].x, b.mAxes[0].y, b.mAxes[0].z, b.mAxes[1].x, b.mAxes[1].y, b.mAxes[1].z,
                            b.mAxes[2].x, b.mAxes[2].y, b.mAxes[2].z, b.mHalf[0], b.mHalf[1], b.mHalf[2]};
        return std::memcmp(fa, fb, sizeof(fa)) == 0 && a.mbAxisAligned == b.mbAxisAligned;
    };
    TriggerPlacedBox kept[2];
    BoundingBox boxes[2] = {box(), box()};
    Transform xfs[2] = {Transform(turn(), spot()), Transform(turn(), spot())};
    int moved = 0, aligned = 0, overlaps = 0;
    for (int round = 0; round < 40000; ++round)
    {
        for (int i = 0; i < 2; ++i)
        {
            const uint32_t roll = next() % 8u;
            if (roll == 0)
                boxes[i] = box();
            else if (roll == 1)
                xfs[i].mRot = turn();
            else if (roll < 7)
                xfs[i].mTrans = spot(), ++moved;
            kept[i].Place(boxes[i], xfs[i]);
            ASSERT_TRUE(sameBits(kept[i].Get(), PlaceBox(boxes[i], xfs[i]))) << "round " << round << " box " << i;
        }
        const bool want = PlacedBoxesIntersect(kept[0].Get(), kept[1].Get());
        ASSERT_EQ(TriggerPlacedBox::Overlap(kept[0].Get(), kept[1].Get()), want) << "round " << round;
        aligned += kept[0].Get().mbAxisAligned && kept[1].Get().mbAxisAligned;
        overlaps += want;
    }
    // The rounds reached every path.
    EXPECT_GT(moved, 10000);
    EXPECT_GT(aligned, 4000);
    EXPECT_GT(overlaps, 4000);
}

TEST(TriggerStepsTest, TheFrameRunsTriggersAndPeriodicObjects)
{
    InstallSceneEngineSteps();
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Triggers"));
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Periodic"));
    EXPECT_EQ(Agent::GetHooks().mpForgetAgent, &Trigger::ForgetAgent);
    GameLoop::Get().GetUpdateSteps().SetAction("Triggers", nullptr);
    GameLoop::Get().GetUpdateSteps().SetAction("Periodic", nullptr);
}

// Triggers of an opened scene against the engine's own selectables and script functions: a
// callback may delete agents at once (SceneDeleteAgent, SceneRemoveAll), its own trigger's among
// them, while the pass is walking.
namespace
{
const char kYardBoot[] = R"lua(
function heroEnteredzone() Log("heroEnteredzone") action() end
function coinEnteredzone() Log("coinEnteredzone") end
function zoneEnteredgate() Log("zoneEnteredgate") end
function heroEnteredgate() Log("heroEnteredgate") end
function coinEnteredgate() Log("coinEnteredgate") end
)lua";
} // namespace

class TriggerYardTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // The selectable module (the real boxes and list) is written with the other modules.
        InstallNavigation();
        SceneFixture::SetUp();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        Trigger::Install();
        ASSERT_TRUE(scripttest::StartWithBoot(kYardBoot));
    }

    void TearDown() override
    {
        Scene::RemoveAllScenes();
        scripttest::StopAfterBoot();
        SceneFixture::TearDown();
    }

    // Two triggers, then two walkers, all on one spot. The selectable list holds the newest
    // first: hero, coin, gate, zone.
    void OpenYard(const std::string& name)
    {
        Scene yard;
        yard.mName = name.c_str();
        for (const char* agent : {"zone", "gate"})
            yard.AddAgentInfo(agent, GetAgentModuleHandle(eAgentModule_Trigger));
        for (const char* agent : {"coin", "hero"})
            yard.AddAgentInfo(agent, GetAgentModuleHandle(eAgentModule_Selectable));
        const std::string file = name + ".scene";
        WriteScene(yard, file);
        ResourceAddressRegistry::NameSymbol(file.c_str());
        Scene::RequestOpen(ResourceAddress(Symbol(file.c_str()), eResourceScheme_Locator), "");
        mClock.Tick(33);
        Scene::UpdateScenes();
        Agent::ResolvePendingAttachments();
    }

    scenetest::TestFrameClock mClock;
};

TEST_F(TriggerYardTest, ACallbackThatDeletesAgentsEndsTheTestsOfWhatItDeleted)
{
    struct Case
    {
        const char* mAction; // the body of action(), run when the hero enters the zone
        std::vector<std::string> mLog;
    };
    const Case kCases[] = {
        // The trigger's own agent: its tests end there, and the next trigger runs.
        {"SceneDeleteAgent(yard, 'zone')", {"heroEnteredzone", "heroEnteredgate", "coinEnteredgate"}},
        // The selectable the walk would test next: it is not tested, the walk goes on past it.
        {"SceneDeleteAgent(yard, 'coin')", {"heroEnteredzone", "heroEnteredgate", "zoneEnteredgate"}},
        // The next trigger: the pass does not run it.
        {"SceneDeleteAgent(yard, 'gate')", {"heroEnteredzone", "coinEnteredzone"}},
        // Every scene: nothing is left to test.
        {"SceneRemoveAll()", {"heroEnteredzone"}},
    };
    int32_t row = 0;
    for (const Case& c : kCases)
    {
        const std::string name = "yard" + std::to_string(row++);
        OpenYard(name);
        ASSERT_TRUE(Agent::FindAgent(Symbol("zone")) && Agent::FindAgent(Symbol("coin"))) << c.mAction;
        ScriptManager::RunText(("yard = '" + name + "' function action() " + c.mAction + " end").c_str());
        sTriggerLog.clear();
        Trigger::UpdateAll();
        Trigger::UpdateAll();
        EXPECT_EQ(sTriggerLog, c.mLog) << c.mAction;
        Scene::RemoveAllScenes();
    }
}
