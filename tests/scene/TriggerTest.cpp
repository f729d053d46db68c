// Triggers against a live script state: agents with selection boxes cross a trigger agent's box
// and the scripts hear of each entry and exit once.
#include <algorithm>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "core/BoundingBox.h"
#include "lua.hpp"
#include "meta/Periodic.h"
#include "platform/GameLoop.h"
#include "scene/Node.h"
#include "scene/SceneEngineSteps.h"
#include "scene/SceneScript.h"
#include "scene/Trigger.h"
#include "script/ScriptTestUtil.h"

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

const char kTriggerBoot[] = R"lua(
function HeroEnteredDoorZone(...) Log("HeroEnteredDoorZone " .. select("#", ...)) end
function HeroExitedDoorZone() Log("HeroExitedDoorZone") end
function heroEnteredzone() Log("heroEnteredzone") end
function heroExitedzone() Log("heroExitedzone") end
function catEnteredDoorZone() Log("catEnteredDoorZone") end
function dogEnteredDoorZone() Log("dogEnteredDoorZone") end
function OnIn(a, b) Log("OnIn " .. AgentName(a) .. " " .. AgentName(b)) end
function OnOut(a, b) Log("OnOut " .. AgentName(a) .. " " .. AgentName(b)) end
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
        ASSERT_TRUE(scripttest::StartWithBoot(kTriggerBoot, {{"AgentName", &TriggerAgentName}}));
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

    FakeSelectables mSelectables;
    Scene* mpScene = nullptr;
    Scene* mpOtherScene = nullptr;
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
    const Row rows[] = {
        {"Hero", "DoorZone", "HeroEnteredDoorZone 0", "HeroExitedDoorZone"},
        {"hero", "zone", "heroEnteredzone", "heroExitedzone"},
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

TEST(TriggerStepsTest, TheFrameRunsTriggersAndPeriodicObjects)
{
    InstallSceneEngineSteps();
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Triggers"));
    EXPECT_TRUE(GameLoop::Get().GetUpdateSteps().HasAction("Periodic"));
    EXPECT_EQ(Agent::GetHooks().mpForgetAgent, &Trigger::ForgetAgent);
    GameLoop::Get().GetUpdateSteps().SetAction("Triggers", nullptr);
    GameLoop::Get().GetUpdateSteps().SetAction("Periodic", nullptr);
}
