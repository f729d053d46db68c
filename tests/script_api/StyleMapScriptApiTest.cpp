// The style-idle switches, the agent-map look-ups (a map named by the preferences) and the table
// functions through Lua.
#include "ScriptApiTestUtil.h"

#include "animation/AgentMap.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/Animation.h"
#include "chore/ActingPaletteClass.h"
#include "chore/Chore.h"
#include "chore/StyleGuide.h"
#include "chore/StyleModule.h"
#include "scene/AnimOrChore.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"

namespace
{
// The style switches are static and outlive a test, so SetUp and TearDown both put them back:
// manual control off and all the persistent slots cleared. A test that wants agents calls
// UseAgentMap; without that call the look-ups run with no map named.
class StyleMapScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        Style::SetManualControl(false);
        // The slot argument -1 addresses all the slots at once; the first row of the slot test
        // relies on it, since it expects "01000" after setting slot 2 alone.
        Style::SetPersistentBehavior(-1, false);
    }
    void TearDown() override
    {
        *GameEngine::GetPrefs() = Handle<PropertySet>();
        // The global preferences handle is emptied before the set it refers to is deleted; in the
        // other order it would refer to freed memory for a moment.
        mpPrefs.reset();
        Style::SetManualControl(false);
        Style::SetPersistentBehavior(-1, false);
        ScriptScope::TearDown();
    }

    // Preferences that name an agent map with these entries (agent key, actor, models).
    void UseAgentMap(std::initializer_list<std::tuple<const char*, const char*, std::vector<const char*>>> entries)
    {
        // The name "cast.amap" must be the same in three places: here, in the address the map is
        // added under, and in the "Agent Map" preference. The look-ups reach the map by way of the
        // preference.
        ResourceAddressRegistry::NameSymbol("cast.amap");
        auto* pMap = static_cast<AgentMap*>(GetMetaClassDescription<AgentMap>()->New());
        for (const auto& [agent, actor, models] : entries)
        {
            // Indexing creates the entry, so an agent given twice ends as one entry with the later
            // name and actor and the models of both. The model set tells case apart: "obj_cap" and
            // "OBJ_CAP" stay two members, which AgentMapLookups needs.
            AgentMap::AgentMapEntry& entry = pMap->maAgents[String(agent)];
            entry.mzName = agent;
            entry.mzActor = actor;
            for (const char* model : models)
                entry.mazModels.insert(String(model));
        }
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<AgentMap>(), pMap, true,
                                                       ResourceAddress(Symbol("cast.amap"), eResourceScheme_Locator));
        // The set is kept in a member because the engine is handed only a handle to it; as a local
        // it would be deleted when this helper returns.
        mpPrefs = std::make_unique<PropertySet>();
        mpPrefs->SetKeyValue(Symbol("Agent Map"), String("cast.amap"));
        *GameEngine::GetPrefs() = mpPrefs->GetHandle();
    }

    // Gives the switches as text, slot 1 first: slots 2 and 5 on give "01001", and manual control
    // adds " manual" at the end.
    static std::string Slots()
    {
        std::string slots;
        for (int32_t slot = 1; slot <= 5; ++slot)
            slots += Style::IsPersistent(slot) ? '1' : '0';
        return slots + (Style::IsManualControl() ? " manual" : "");
    }

    // Owns the preferences set that the global handle names from UseAgentMap until TearDown.
    std::unique_ptr<PropertySet> mpPrefs;
};

TEST_F(StyleMapScriptApiTest, PersistentSlotsAndManualControl)
{
    // The rows share one state and run in order, so each expected text includes what the earlier
    // calls left. Slot 2 gives "01000", slot 6 is out of range and changes nothing, and slot 5
    // then gives "01001". A slot of 0 or below addresses all five, and manual control leaves the
    // slots alone. Moving a row changes what the rows after it must expect.
    const struct
    {
        const char* mpCall;
        const char* mpSlots;
    } cases[] = {{"StyleIdleSetPersistentBehavior(2, true)", "01000"},
                 {"StyleIdleSetPersistentBehavior(6, true)", "01000"},
                 {"StyleIdleSetPersistentBehavior(5, true)", "01001"},
                 {"StyleIdleSetPersistentBehavior(0, true)", "11111"},
                 {"StyleIdleSetPersistentBehavior(-3, false)", "00000"},
                 {"StyleIdleUsePersistentBehavior()", "11111"},
                 {"StyleIdleSetPersistentBehavior(1, false)", "01111"},
                 {"StyleIdleSetManualControl(true)", "11111 manual"},
                 {"StyleIdleSetManualControl(false)", "11111"}};
    for (const auto& c : cases)
    {
        Run(c.mpCall);
        EXPECT_EQ(Slots(), c.mpSlots) << c.mpCall;
    }
}

TEST_F(StyleMapScriptApiTest, WithoutAnAgentMapTheLookupsGiveNothing)
{
    // select('#', ...) counts returned values: with no map the listing functions return nothing at
    // all, not an empty table, while AgentToActor still returns an empty text.
    EXPECT_EQ(Run("return AgentToActor('tobin'), select('#', AgentToModels('tobin')), select('#', ModelToAgents('cap')), "
                  "select('#', GetAgents())"),
              (Results{"", "0", "0", "0"}));
}

// Models that differ only in case are each listed once, and the listing ends.
TEST_F(StyleMapScriptApiTest, AgentMapLookups)
{
    // The entries cover a model name in two cases, a model shared by two agents, and an agent with
    // neither actor nor models.
    UseAgentMap({{"mari", "Marisol", {"obj_cap", "OBJ_CAP", "sk_mari"}},
                 {"tobin", "Tobin", {"obj_cap"}},
                 {"empty", "", {}}});
    // Agent and model names match ignoring case, so 'Obj_Cap' finds both agents, and mari is
    // listed once although two of her models match. Once a map is there, an unknown name gives an
    // empty table where the test without a map gets no value. Only the models are sorted in Lua;
    // the agents are expected in the order the functions give them.
    RunCases({{"return AgentToActor('tobin'), AgentToActor('TOBIN'), AgentToActor('nobody')", {"Tobin", "Tobin", ""}},
              {"local t = AgentToModels('mari') table.sort(t) return #t, t[1], t[2], t[3]", {"3", "OBJ_CAP", "obj_cap", "sk_mari"}},
              {"return #AgentToModels('empty'), #AgentToModels('nobody')", {"0", "0"}},
              {"local t = ModelToAgents('Obj_Cap') return #t, t[1], t[2]", {"2", "mari", "tobin"}},
              {"return #ModelToAgents('nothing')", {"0"}},
              {"local t = GetAgents() return #t, t[1], t[2], t[3]", {"3", "empty", "mari", "tobin"}}},
             &Run);
}

// An empty model name, or an entry whose name is empty, is passed over: the listing goes on to
// the names after it (an empty name sorts first, and taken as the end it would hide them all).
TEST_F(StyleMapScriptApiTest, EmptyNamesInTheAgentMapAreSkipped)
{
    // The entry with the empty name also holds "cap", so a look-up that failed to skip it would
    // list three agents for that model instead of two.
    UseAgentMap({{"", "", {"cap"}}, {"ana", "Ana", {"", "cap", "hat"}}, {"zed", "Zed", {"cap"}}});
    RunCases({{"local t = AgentToModels('ana') return #t, t[1], t[2]", {"2", "cap", "hat"}},
              {"local t = ModelToAgents('cap') return #t, t[1], t[2]", {"2", "ana", "zed"}}},
             &Run);
}

// table.find returns the key, whether an index (2 for the value 20) or a name ("x" for 30). With
// two equal values either key is accepted, as Lua fixes no order for walking named keys. getn
// counts past __len, giving 3 where # gives 42. A miss is a real nil and not an absent value,
// hence the count of 1, and a first argument that is no table raises an error.
TEST_F(StyleMapScriptApiTest, TableFunctions)
{
    // They live in the standard table library, not among the globals.
    RunCases({{"return find, contains, getn, type(table.find), type(table.contains), type(table.getn)",
               {"nil", "nil", "nil", "function", "function", "function"}},
              {"t = {10, 20, x = 30} return table.find(t, 20), table.find(t, 30), table.find(t, 99), table.find(t, nil)", {"2", "x", "nil", "nil"}},
              {"return table.contains(t, 10), table.contains(t, 99), table.contains(t, nil), table.contains({})", {"true", "false", "false", "false"}},
              {"local k = table.find({a = 5, b = 5}, 5) return k == 'a' or k == 'b'", {"true"}},
              {"local m = setmetatable({1, 2, 3}, {__len = function() return 42 end}) return table.getn(m), #m", {"3", "42"}},
              // Values equal through __eq count.
              {"local mt = {__eq = function() return true end} local a, b = setmetatable({}, mt), setmetatable({}, mt) "
               "return table.find({a}, b)",
               {"1"}},
              {"return select('#', table.find({}, 1)), select('#', table.contains({}, 1)), select('#', table.getn({}))", {"1", "1", "1"}},
              {"return (pcall(table.getn, 5)), (pcall(table.find, 'x', 1)), (pcall(table.contains, nil, 1))", {"false", "false", "false"}}},
             &Run);
}
// The idle of a class's group is replaced in the loaded guide: an empty group name picks the
// default group, a name matches ignoring case; a resource that is no animation or chore, or
// a class or group that is not there, changes nothing.
TEST_F(StyleMapScriptApiTest, MoodGroupIdles)
{
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    // This has to follow the registrations above, which provide the two descriptions. The types
    // are static, so the end of the test sets them back to null.
    AnimOrChore::SetTypes(GetMetaClassDescription<Animation>(), GetMetaClassDescription<Chore>());
    // Creates an object of the type, adds it under the name and returns the object itself, so that
    // the test can later look into the same guide the script function changed.
    auto add = [](MetaClassDescription* pType, const char* name) {
        ResourceAddressRegistry::NameSymbol(name);
        void* pObject = pType->New();
        HandleObjectInfoTable::Get()->AddRuntimeObject(pType, pObject, true,
                                                       ResourceAddress(Symbol(name), eResourceScheme_Locator));
        return pObject;
    };
    auto* pGuide = static_cast<StyleGuide*>(add(GetMetaClassDescription<StyleGuide>(), "moods.style"));
    // The guide gets one class with two added groups; which of them an empty group name picks is
    // left to GetDefaultGroup and checked at the end.
    ActingPaletteClass* pClass = pGuide->AddNewPaletteClass(true);
    ASSERT_NE(pClass, nullptr);
    pClass->mName = "Happy";
    ActingPaletteGroup* pFirst = pClass->AddGroup("Calm");
    ActingPaletteGroup* pGrin = pClass->AddGroup("Grin");
    ASSERT_TRUE(pFirst && pGrin);
    add(GetMetaClassDescription<Animation>(), "smile.anm");
    add(GetMetaClassDescription<Chore>(), "laugh.chore");
    // The map has no entries because only its resource matters: 'cast.amap' serves below as a
    // loaded object that is neither an animation nor a chore.
    UseAgentMap({});
    // The two calls that succeed come first and the refused ones after, so the checks on the
    // groups below also show that a refusal left the earlier idles in place.
    RunCases({{"return StyleGuideSetMoodGroupIdle('moods.style', 'happy', 'GRIN', 'laugh.chore')", {"true"}},
              {"return StyleGuideSetMoodGroupIdle('moods.style', 'Happy', '', 'smile.anm')", {"true"}},
              {"return StyleGuideSetMoodGroupIdle('moods.style', 'Happy', 'Grin', 'cast.amap')", {"false"}},
              {"return StyleGuideSetMoodGroupIdle('moods.style', 'Sad', 'Grin', 'smile.anm')", {"false"}},
              {"return StyleGuideSetMoodGroupIdle('moods.style', 'Happy', 'Frown', 'smile.anm')", {"false"}},
              {"return StyleGuideSetMoodGroupIdle('nothing.style', 'Happy', 'Grin', 'smile.anm')", {"false"}}},
             &Run);
    ActingPaletteGroup* pDefault = pClass->GetDefaultGroup();
    ASSERT_NE(pDefault, nullptr);
    // Were Grin the default group, both successful calls would have hit the same idle and the
    // checks below could not tell them apart.
    ASSERT_NE(pDefault, pGrin);
    EXPECT_FALSE(pDefault->mIdle.mhAnim.IsEmpty());
    EXPECT_FALSE(pGrin->mIdle.mhChore.IsEmpty());
    // A chore fills only the chore half of the idle. The refused calls offered smile.anm for Grin
    // or for names that do not exist, so an animation here would mean that one of them took hold.
    EXPECT_TRUE(pGrin->mIdle.mhAnim.IsEmpty());
    AnimOrChore::SetTypes(nullptr, nullptr);
}
} // namespace
