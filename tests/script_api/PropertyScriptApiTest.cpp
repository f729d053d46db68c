// The property-set script functions and key callbacks on a real script state, with sets made in
// the test and handed to the script as globals.
#include <string>

#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "meta/CoreTypes.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/RuntimePropertySet.h"
#include "save/EventStorage.h"

namespace {

// Runs short script chunks against property sets and checks the outcome twice over, in the text
// the chunk returns and in the C++ PropertySet behind it. A set is registered in the resource
// cache, kept in the fixture's handle list and published as a script global, so script and test
// work on the same object. The script state lives for a whole test: globals, keys, parents and
// callbacks left by one chunk are there for the next, and the rows of a case table must stay in
// order. Tear-down shuts the script state down before it empties the sets.
class PropertyScriptApiTest : public ScriptScope
{
protected:
    // A set registered under a name of its own (not a runtime set), as the global of that name.
    PropertySet* MakeSet(const char* global, const char* file = nullptr)
    {
        // The raw pointer goes to the cache in AddObject and the fixture never deletes it; tests
        // may use the returned pointer as long as the set stays loaded.
        PropertySet* pSet = new PropertySet();
        // The file name defaults to the global's name, so MakeSet("bag") registers "bag.prop".
        // With MakeSet("bag", "bag 0") the resource is "bag 0.prop" while the script still sees it
        // as bag.
        const std::string name = std::string(file ? file : global) + ".prop";
        Handle<PropertySet> handle =
            mpCache->AddObject(ResourceAddress(Symbol(name.c_str()), eResourceScheme_KrCache), pSet,
                               GetMetaClassDescription<PropertySet>());
        // Ties the set to the same cache entry as the handle, so the object and the handle
        // published below stand for one resource.
        pSet->SetHandleObjectInfo(handle.GetHandleObjectInfo());
        // Handles are kept in order of creation. A test may index them, as the parent-removal test
        // does when it takes mHandles[0] for the first set it made.
        mHandles.push_back(handle);
        Publish(global, handle);
        return pSet;
    }
    // Works for handles that did not come from MakeSet too, such as a runtime set or a set on the
    // test's stack. Publishing under a name already in use rebinds that global and leaves the
    // earlier set untouched.
    static void Publish(const char* global, Handle<PropertySet> handle)
    {
        lua_State* L = ScriptManager::GetState();
        ScriptManager::PushValue(L, &handle, GetMetaClassDescription<Handle<PropertySet>>());
        // Takes the pushed handle off the stack, so the Lua stack is as deep afterwards as it was
        // before.
        lua_setglobal(L, global);
    }
    void TearDown() override
    {
        // The script state goes first, because its globals and callbacks refer to the sets emptied
        // below. The base class tears down last, after the handles have been dropped.
        ScriptManager::Shutdown();
        // A handle may no longer lead to a set, in which case it is skipped rather than followed.
        for (Handle<PropertySet>& handle : mHandles)
            if (PropertySet* pSet = GetPropertySetOf(handle))
                pSet->ClearKeys(true);
        mHandles.clear();
        ScriptScope::TearDown();
    }
    std::vector<Handle<PropertySet>> mHandles;
};

} // namespace

// Each row builds on the one before. 'FLOAT' shows that type names match in any case and that a
// key made without a value starts at 0. An unknown type makes no key. Creating 'count' again
// without a value keeps 5, with a value it writes 8, and the total stays at 2 keys, 'count' and
// 'ratio'.
TEST_F(PropertyScriptApiTest, CreatingKeysFindsTypesByNameAndIntMeansInt32)
{
    PropertySet* pSet = MakeSet("bag");
    RunCases({
                 {"PropertyCreate(bag, 'count', 'int', 5) return PropertyGet(bag, 'count')", {"5"}},
                 {"return PropertyGetKeyType(bag, 'count') == StringToSymbol('int32')", {"true"}},
                 {"PropertyCreate(bag, 'ratio', 'FLOAT') return PropertyGet(bag, 'ratio')", {"0"}},
                 {"PropertyCreate(bag, 'nope', 'no such type', 1) return PropertyExists(bag, 'nope')", {"false"}},
                 {"PropertyCreate(bag, 'count', 'int') return PropertyGet(bag, 'count')", {"5"}},
                 {"PropertyCreate(bag, 'count', 'int', 8) return PropertyGet(bag, 'count')", {"8"}},
                 {"return PropertyNumKeys(bag)", {"2"}},
                 {"return PropertyGet(nil, 'count'), PropertyExists('nosuchset', 'count')", {"nil", "false"}},
             },
             &Run);
    // Reads the number through a typed C++ pointer, which shows that 'int' made an int32 key and
    // not merely one that prints like a number. The assertion must come before the dereference.
    int32_t* pCount = pSet->GetKeyValuePointer<int32_t>(Symbol("count"), false);
    ASSERT_NE(pCount, nullptr) << "an int32 key";
    EXPECT_EQ(*pCount, 8);
}

TEST_F(PropertyScriptApiTest, WritesMakeInheritedKeysLocalAndMarkTheSetModifiedEvenForNil)
{
    PropertySet* pParent = MakeSet("parent");
    PropertySet* pChild = MakeSet("child");
    // Both keys exist only in the parent, so whatever the child shows for them at first is
    // inherited. 'door' will be overridden, and 'lamp' must stay inherited to the end.
    pParent->SetKeyValue(Symbol("door"), 1);
    pParent->SetKeyValue(Symbol("lamp"), true);
    RunCases({
                 {"PropertyAddGlobal(child, parent) return PropertyHasGlobal(child, parent), PropertyIsLocal(child, 'door')",
                  {"true", "false"}},
                 {"PropertySet(child, 'door', 3) return PropertyGet(child, 'door'), PropertyGet(parent, 'door')",
                  {"3", "1"}},
                 {"return PropertyIsLocal(child, 'door')", {"true"}},
                 {"PropertySet(child, 'nowhere', 3) return PropertyExists(child, 'nowhere')", {"false"}},
             },
             &Run);
    // The mark of a script's write is the flag 0x100, stored with the set.
    EXPECT_TRUE(pChild->HasFlag(PropertySet::ePropertyFlag_InSaveGames));
    // Checks the number as well as the name: if the enumerator were given another bit, HasFlag
    // would still agree with itself, but this line would fail.
    EXPECT_EQ(pChild->mPropertyFlags.mFlags & 0x100u, 0x100u);
    struct Case
    {
        const char* mScript;
        Results mResults;
    };
    // An explicit nil and a left-out value are tried separately. Neither writes anything: 'lamp'
    // still reads true from the parent and gets no local copy.
    const Case kMarking[] = {
        {"PropertySet(child, 'lamp', nil) return PropertyGet(child, 'lamp'), PropertyIsLocal(child, 'lamp')",
         {"true", "false"}},
        {"PropertySet(child, 'lamp') return PropertyGet(child, 'lamp'), PropertyIsLocal(child, 'lamp')",
         {"true", "false"}},
    };
    for (const Case& c : kMarking)
    {
        // The earlier writes have already set the mark, and so does the first row for the second.
        // Without clearing it here the check below would pass even if the call did nothing.
        pChild->SetFlag(PropertySet::ePropertyFlag_InSaveGames, false);
        EXPECT_EQ(Run(c.mScript), c.mResults) << c.mScript;
        EXPECT_TRUE(pChild->HasFlag(PropertySet::ePropertyFlag_InSaveGames)) << "no value still marks the set: " << c.mScript;
    }
    // After the set is kept out of save games, writes leave it unmarked.
    Run("PropertyDontSaveInSaveGames(child) PropertySet(child, 'door', 4)");
    // The loop left the mark set, so this shows two things: keeping the set out of save games
    // takes the old mark away, and the write that follows does not bring it back.
    EXPECT_FALSE(pChild->HasFlag(PropertySet::ePropertyFlag_InSaveGames));
    EXPECT_TRUE(pChild->HasFlag(PropertySet::ePropertyFlag_NotInSaveGames));
}

// Removing a parent also drops the child's own value for a key the parent has, unless the mode is
// 1. Mode 2 and a call without a mode give the same result.
TEST_F(PropertyScriptApiTest, RemovingAParentKeepsLocalCopiesOnlyInMode1)
{
    struct Case
    {
        const char* mCall;
        bool mKept;
    };
    const Case kCases[] = {
        {"PropertyRemoveGlobal(child, parent, 1)", true},
        {"PropertyRemoveGlobal(child, parent, 2)", false},
        {"PropertyRemoveGlobal(child, parent)", false},
    };
    PropertySet* pParent = MakeSet("parent");
    PropertySet* pChild = MakeSet("child");
    pParent->SetKeyValue(Symbol("door"), 1);
    for (const Case& c : kCases)
    {
        // The parent has to be added before the write. PropertySet does not create a key that is
        // found neither in the set nor in its parents, so without the link there would be no local
        // 'door' with 9.
        Run("PropertyAddGlobal(child, parent) PropertySet(child, 'door', 9)");
        // Makes sure there is a local copy to lose; otherwise the rows that expect it gone would
        // pass for the wrong reason.
        ASSERT_TRUE(pChild->HasKey(Symbol("door"), false)) << c.mCall;
        Run(c.mCall);
        EXPECT_FALSE(pChild->HasParent(mHandles[0], true)) << c.mCall;
        EXPECT_EQ(pChild->HasKey(Symbol("door"), false), c.mKept) << c.mCall;
        // In mode 1 the local 'door' outlives the round. Taking it away here gives each row the
        // same start, a child with neither a parent nor keys.
        pChild->RemoveKey(Symbol("door"));
    }
}

// Walks one chain, a to b to c, through all rows. Adding c to a directly is refused because b
// already leads there, and so is adding a to itself, which leaves one direct parent. 'deep' is
// then found two levels up: a has 0 keys of its own and 1 with parents counted. Once made local it
// survives the clearing of the parents, and a second PropertyMakeLocal returns false.
TEST_F(PropertyScriptApiTest, ParentsListsAndRuntimeQueries)
{
    MakeSet("a");
    MakeSet("b");
    MakeSet("c");
    Handle<PropertySet> runtime = GetOrCreateRuntimePropertySet(Symbol("live state"));
    // This set does not come from MakeSet, so it is added by hand for tear-down to empty it with
    // the others.
    mHandles.push_back(runtime);
    Publish("live", runtime);
    RunCases({
                 {"PropertyAddGlobal(a, b) PropertyAddGlobal(b, c) PropertyAddGlobal(a, c) PropertyAddGlobal(a, a)"
                  " return #PropertyGetGlobals(a)",
                  {"1"}},
                 {"return PropertyHasGlobal(a, c), PropertyHasGlobal(a, c, false), PropertyHasGlobal(a, a)",
                  {"true", "false", "true"}},
                 {"return PropertySetIsRuntime(a), PropertySetIsRuntime(live) ~= nil", {"nil", "true"}},
                 {"return #PropertyGetKeys(a), #PropertyKeys(live)", {"0", "0"}},
                 {"PropertyCreate(c, 'deep', 'bool', true) return PropertyGet(a, 'deep'), PropertyNumKeys(a), "
                  "PropertyNumKeys(a, true)",
                  {"true", "0", "1"}},
                 {"return PropertyGetValuePropertySet(a, 'deep') ~= nil, PropertyGetKeyPropertySet(a, 'nokey')",
                  {"true", "nil"}},
                 {"PropertyMakeLocal(a, 'deep') return PropertyIsLocal(a, 'deep'), PropertyMakeLocal(a, 'deep')",
                  {"true", "false"}},
                 {"PropertyClearGlobals(a) return #PropertyGetGlobals(a), PropertyGet(a, 'deep')", {"0", "true"}},
             },
             &Run);
}

// An inherited embedded set made local starts as an empty overridable copy of the inherited one;
// removing it hands the sets that derived from it to the set it derived from.
TEST_F(PropertyScriptApiTest, LocalEmbeddedSetsDeriveFromTheInheritedOneAndPassTheirChildrenOnWhenRemoved)
{
    // The parent chain will be child to agent to base, and only base gets the embedded set. The
    // links themselves are made by the first script row.
    PropertySet* pBase = MakeSet("base");
    PropertySet* pAgent = MakeSet("agent");
    PropertySet* pChild = MakeSet("child");
    PropertySet inner;
    inner.SetKeyValue(Symbol("hp"), 5);
    pBase->SetKeyValue(Symbol("inner"), inner);
    // The set held by the key is fetched from base, since the later parent checks need the handle
    // of that set and not of the local variable inner.
    PropertySet* pBaseInner = pBase->GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pBaseInner, nullptr);
    ASSERT_TRUE(pBaseInner->HasFlag(PropertySet::ePropertyFlag_Embedded));
    // The agent's copy must be made before the child's. The child then inherits 'inner' from the
    // agent and its copy derives from the agent's, which gives the removal below a link to hand
    // on.
    RunCases({
                 {"PropertyAddGlobal(agent, base) PropertyAddGlobal(child, agent)"
                  " return PropertyMakeLocal(agent, 'inner'), PropertyIsLocal(agent, 'inner')",
                  {"true", "true"}},
                 {"return PropertyMakeLocal(child, 'inner'), PropertyIsLocal(child, 'inner')", {"true", "true"}},
             },
             &Run);
    PropertySet* pAgentInner = pAgent->GetEmbeddedSet(Symbol("inner"), false);
    PropertySet* pChildInner = pChild->GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pAgentInner, nullptr);
    ASSERT_NE(pChildInner, nullptr);
    EXPECT_NE(pAgentInner, pBaseInner);
    EXPECT_FALSE(pAgentInner->HasKey(Symbol("hp"), false)) << "the local copy starts empty";
    EXPECT_TRUE(pAgentInner->HasKey(Symbol("hp"), true)) << "and finds the inherited keys through its parent";
    EXPECT_TRUE(pAgentInner->HasFlag(PropertySet::ePropertyFlag_Embedded));
    EXPECT_TRUE(pAgentInner->HasParent(pBaseInner->GetHandle(), false));
    // With parents of parents left out of the search, this shows that the child's copy hangs
    // directly on the agent's and does not skip to the base's.
    EXPECT_TRUE(pChildInner->HasParent(pAgentInner->GetHandle(), false));

    // From here on pAgentInner must not be used, because the key that held its set is gone.
    // pChildInner and pBaseInner belong to other sets and remain valid.
    EXPECT_EQ(Run("PropertyRemove(agent, 'inner') return PropertyIsLocal(agent, 'inner')"), (Results{"false"}));
    EXPECT_EQ(pAgent->GetEmbeddedSet(Symbol("inner"), false), nullptr);
    // The child's copy now derives from the base's set, and no entry names the removed one.
    EXPECT_TRUE(pChildInner->HasParent(pBaseInner->GetHandle(), false));
    PropertySet::ParentHandleSet parents;
    pChildInner->GetParents(parents, false);
    // Exactly one parent means that the removed set's entry was replaced; an added entry beside a
    // leftover one would give 2.
    EXPECT_EQ(parents.size(), 1u);
    // Starts at 0 so that the 5 can only come from the lookup, which finds no 'hp' in the child's
    // copy and goes on to the base's.
    int32_t hp = 0;
    EXPECT_TRUE(pChildInner->GetKeyValue(Symbol("hp"), hp, true));
    EXPECT_EQ(hp, 5);
}

// The same function is attached once as a function value and once by its global name, and the two
// count as one callback. PropertyClearKeyCallbacks leaves it attached, which the counts further
// down rely on.
TEST_F(PropertyScriptApiTest, KeyCallbacksAreAddedOnceAndRunWithTheKeyAndValue)
{
    PropertySet* pSet = MakeSet("watched");
    pSet->SetKeyValue(Symbol("hp"), 10);
    pSet->SetKeyValue(Symbol("mp"), 3);
    RunCases({
                 {"calls = 0 seen = nil function OnHp(key, value) calls = calls + 1 seen = value end"
                  " PropertyAddKeyCallback(watched, 'hp', OnHp) PropertyAddKeyCallback(watched, 'hp', 'OnHp')"
                  " return PropertyHasKeyCallback(watched, 'hp'), PropertyHasKeyCallback(watched, 'hp', OnHp)",
                  {"true", "true"}},
                 {"PropertyClearKeyCallbacks(watched) return PropertyHasKeyCallback(watched, 'hp')", {"true"}},
             },
             &Run);
    // The change is made from C++ and the callbacks are then run explicitly, so the count is
    // settled before the script is asked for it: calls goes from 0 to 1 and seen becomes 7.
    pSet->SetKeyValue(Symbol("hp"), 7);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Run("return calls, seen"), (Results{"1", "7"})) << "one callback for the two adds";
    EXPECT_EQ(Run("PropertyRemoveKeyCallback(watched, 'hp', OnHp) return PropertyHasKeyCallback(watched, 'hp', OnHp)"),
              (Results{"false"}));
    // The value changes again, from 7 to 2, so a callback still attached would raise calls to 2.
    pSet->SetKeyValue(Symbol("hp"), 2);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(Run("return calls"), (Results{"1"}));

    // Every key of the set: added, then removed again.
    EXPECT_EQ(Run("function OnAny(key, value) calls = calls + 1 end PropertyAddMultiKeyCallback(watched, nil, OnAny)"
                  " return PropertyHasKeyCallback(watched, 'hp', OnAny), PropertyHasKeyCallback(watched, 'mp', OnAny)"),
              (Results{"true", "true"}));
    // A nil key name stands for the keys of the set, in removal as in adding, so OnAny must be
    // gone from both 'hp' and 'mp'.
    EXPECT_EQ(Run("PropertyRemoveMultiKeyCallback(watched, nil, OnAny)"
                  " return PropertyHasKeyCallback(watched, 'hp', OnAny), PropertyHasKeyCallback(watched, 'mp', OnAny)"),
              (Results{"false", "false"}));
    // With nil for the set, adding does nothing and the query answers false; neither raises an
    // error that would end the chunk.
    EXPECT_EQ(Run("PropertyAddKeyCallback(nil, 'hp', OnAny) return PropertyHasKeyCallback(nil, 'hp')"),
              (Results{"false"}));
}

// A set redirected to another (as data can make it): keys are created at the end of the chain.
TEST_F(PropertyScriptApiTest, CreatingAKeyThroughARedirectKeepsTheExistingValue)
{
    PropertySet* pFront = MakeSet("front");
    PropertySet* pStore = MakeSet("store");
    pStore->SetKeyValue(Symbol("gold"), 5);
    // From here front passes key creation on to store. 'gold' is found there and keeps its 5,
    // while 'copper' is new and ends up in store, with front holding no key of its own.
    pFront->mhRedirect = pStore->GetHandle();
    struct Case
    {
        const char* mScript;
        Results mResults;
    };
    const Case kCases[] = {
        {"PropertyCreate(front, 'gold', 'int') return PropertyGet(store, 'gold')", {"5"}},
        {"PropertyCreate(front, 'copper', 'int') return PropertyExists(store, 'copper', false), "
         "PropertyExists(front, 'copper', false)",
         {"true", "false"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(Run(c.mScript), c.mResults) << c.mScript;
    // Undoes the link so that tear-down, which clears the sets one by one, meets front as an
    // ordinary set again.
    pFront->mhRedirect.Clear();
}

// Callbacks that remove themselves, or the one after them, while the key's callbacks run: the walk goes on over the
// callbacks still attached, each runs at most once, and nothing removed runs again.
TEST_F(PropertyScriptApiTest, ACallbackRemovedWhileTheKeysCallbacksRunIsNotCalledAgain)
{
    PropertySet* pSet = MakeSet("watched");
    pSet->SetKeyValue(Symbol("hp"), 10);
    // The four callbacks cover the ways a walk can be disturbed: A removes itself, B removes the
    // one after it, and D removes itself and adds another by name. The chunk only defines and
    // attaches them and returns nothing, hence the empty result.
    ASSERT_EQ(Run("order = '' "
                  "function A(key, value) order = order .. 'A' PropertyRemoveKeyCallback(watched, 'hp', A) end "
                  "function B(key, value) order = order .. 'B' PropertyRemoveKeyCallback(watched, 'hp', C) end "
                  "function C(key, value) order = order .. 'C' end "
                  "function D(key, value) order = order .. 'D' PropertyRemoveKeyCallback(watched, 'hp', D) "
                  "PropertyAddKeyCallback(watched, 'hp', 'E') end "
                  "function E(key, value) order = order .. 'E' end "
                  "for _, f in ipairs({A, B, C, D}) do PropertyAddKeyCallback(watched, 'hp', f) end"),
              Results{});
    pSet->SetKeyValue(Symbol("hp"), 7);
    PropertySet::RunDeferredCallbacks();
    // Only the start "AB" and the absence of C are fixed here. Whether E, attached by D in the
    // middle of the walk, already runs in this round is left open.
    const std::string first = Run("return order")[0];
    EXPECT_EQ(first.find('C'), std::string::npos) << first;
    EXPECT_EQ(first.substr(0, 2), "AB") << first;
    pSet->SetKeyValue(Symbol("hp"), 3);
    PropertySet::RunDeferredCallbacks();
    // Cuts off the first round's letters, since order keeps growing. What remains must be "BE": A
    // and D removed themselves, C was removed by B, and E is there only because D did run in the
    // first round.
    const std::string second = Run("return order")[0].substr(first.size());
    EXPECT_EQ(second, "BE") << first << " then " << second;
}

// A container a script took from a key stands for the key's value: once the key is removed,
// retyped or cleared away, the container reads as empty and takes nothing; stored again with its
// own type it is still the key's value. The set it lives in is not unloaded under it.
TEST_F(PropertyScriptApiTest, AContainerTakenFromAKeyEndsWithTheKeysValue)
{
    struct Row
    {
        const char* mEnding;
        Results mThroughContainer; // after writes through the container
        Results mStored;           // a fresh look at the key
    };
    // The expected values follow from the writes made after each ending. After Unload the list 10,
    // 20 is still there, takes 5 and has 8 put first, giving 3 elements. After the import of the
    // same type the list is 1, takes 5 and gives 2 elements starting with 8. In the other rows the
    // container ignores both writes and reads as 0 elements and nil.
    const Row rows[] = {
        {"PropertyRemove(bag, 'list')", {"0", "nil"}, {"nil"}},
        {"PropertyImportLocalKeyValues(bag, retyped)", {"0", "nil"}, {"3"}},
        {"PropertyClearKeys(bag)", {"0", "nil"}, {"nil"}},
        {"Unload(bag)", {"3", "8"}, {"3"}},
        {"PropertyImportLocalKeyValues(bag, same)", {"2", "8"}, {"2"}},
    };
    const Symbol key("list");
    // Sources for the two imports: one holds 'list' as the integer 3, the other as an array like
    // the original. They are declared outside the loop because their globals are used by several
    // rounds.
    PropertySet retyped, same;
    retyped.SetKeyValue(key, int32_t(3));
    DCArray<int32_t> one;
    one.Add(1);
    same.SetKeyValue(key, one);
    Publish("retyped", retyped.GetHandle());
    Publish("same", same.GetHandle());
    int made = 0;
    for (const Row& row : rows)
    {
        // Sets from earlier rounds are still held by the fixture, so each round registers a new
        // resource, "bag 0.prop", "bag 1.prop" and so on, and only the global bag moves to the new
        // one.
        PropertySet* pSet = MakeSet("bag", ("bag " + std::to_string(made++)).c_str());
        DCArray<int32_t> list;
        list.Add(10);
        list.Add(20);
        pSet->SetKeyValue(key, list);
        // The container is stored in a global on purpose: it has to outlast this chunk and still
        // be reachable after the ending has run in another.
        EXPECT_EQ(Run("a = PropertyGet(bag, 'list') return ContainerGetNumElements(a)"), (Results{"2"})) << row.mEnding;
        Run(row.mEnding);
        EXPECT_EQ(Run("ContainerInsertElement(a, 5) ContainerSetElement(a, 0, 8) "
                      "return ContainerGetNumElements(a), ContainerGetElement(a, 0)"),
                  row.mThroughContainer)
            << row.mEnding;
        // The key may now hold a container, a plain number or nothing. The "3" of the retyped row
        // is the integer itself, while the "3" of the Unload row is a count of elements.
        EXPECT_EQ(Run("local v = PropertyGet(bag, 'list') "
                      "if type(v) == 'table' then return ContainerGetNumElements(v) end return v"),
                  row.mStored)
            << row.mEnding;
        // Lets go of the container and collects it at once, so that it does not live on into the
        // next round.
        Run("a = nil collectgarbage()");
    }
}

// Both text types of the reflection layer take a script string and give their text: a key held
// as a diagnostic text is written from a string and copied into a plain text key.
TEST_F(PropertyScriptApiTest, KeysOfEitherTextTypeTakeAndGiveTheirText)
{
    RegisterReflectionCoreTypes(); // as at start-up: the diagnostic text type is known by name
    MakeSet("bag");
    // Results are read from 'copy', which still holds the text of the row before. A write that
    // failed would therefore show the older text; the last row, for example, would give 'two'
    // again.
    RunCases({
                 {"PropertyCreate(bag, 'plain', 'String', 'one') PropertyCreate(bag, 'copy', 'String', 'x') "
                  "PropertySet(bag, 'copy', PropertyGet(bag, 'plain')) return PropertyGet(bag, 'copy')",
                  {"one"}},
                 {"PropertyCreate(bag, 'note', 'DebugString', 'two') PropertySet(bag, 'copy', PropertyGet(bag, 'note')) "
                  "return PropertyGet(bag, 'copy')",
                  {"two"}},
                 {"PropertySet(bag, 'note', 'three') PropertySet(bag, 'copy', PropertyGet(bag, 'note')) "
                  "return PropertyGet(bag, 'copy')",
                  {"three"}},
             },
             &Run);
}

// A bundle or an event store has no copy: a script's write of one key's value into another is
// refused with a console line, and the key keeps the value it had.
TEST_F(PropertyScriptApiTest, AValueOfATypeWithoutACopyIsRefusedAndTheKeyKept)
{
    struct Row
    {
        const char* mType;
        // A function rather than a finished pointer, so the description is first asked for inside
        // the loop. That call has to come before the script creates a key by the type's name.
        MetaClassDescription* (*mDescription)();
    };
    const Row rows[] = {
        {"ResourceBundle", [] { return GetMetaClassDescription<ResourceBundle>(); }},
        {"EventStorage", [] { return GetMetaClassDescription<EventStorage>(); }},
    };
    PropertySet* pParent = MakeSet("parent");
    PropertySet* pChild = MakeSet("child");
    const Symbol key("pack");
    for (const Row& row : rows)
    {
        row.mDescription(); // known by name, as at start-up
        const std::string create = std::string("PropertyCreate(parent, 'pack', '") + row.mType +
                                   "') PropertyCreate(child, 'pack', '" + row.mType + "')";
        Run(create);
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        pChild->GetKeyInfo(key, &pKey, &pOwner, 0);
        ASSERT_NE(pKey, nullptr) << row.mType;
        ASSERT_EQ(pKey->mValue.GetType(), row.mDescription()) << row.mType;
        // Remembers where the child's value lives. A refused write must leave this very object in
        // place, so the address is compared again after the script has run.
        const void* pHeld = pKey->mValue.GetValue();
        // Only the bundle has members to tell two values apart. The event store is judged by its
        // type and address alone.
        if (row.mDescription() == GetMetaClassDescription<ResourceBundle>())
        {
            pParent->GetKeyValuePointer<ResourceBundle>(key, false)->mName = "theirs";
            ResourceBundle* pMine = pChild->GetKeyValuePointer<ResourceBundle>(key, false);
            pMine->mName = "mine";
            // One entry in the list makes a bundle that was destroyed or emptied along the way
            // visible, even if its name still read correctly.
            pMine->mResourceInfo.Add(ResourceBundle::ResourceInfo());
        }
        // Created just before the write, so that the single line expected below belongs to this
        // write and not to the setup.
        consoletest::ConsoleLines lines;
        Run("PropertySet(child, 'pack', PropertyGet(parent, 'pack'))");
        EXPECT_EQ(lines.Matching("", std::string("A value of type ") + row.mType + " cannot be copied").size(), 1u)
            << row.mType;
        EXPECT_EQ(pKey->mValue.GetType(), row.mDescription()) << row.mType;
        EXPECT_EQ(pKey->mValue.GetValue(), pHeld) << row.mType;
        if (row.mDescription() == GetMetaClassDescription<ResourceBundle>())
        {
            EXPECT_EQ(std::string(pChild->GetKeyValuePointer<ResourceBundle>(key, false)->mName.c_str()), "mine");
            EXPECT_EQ(pChild->GetKeyValuePointer<ResourceBundle>(key, false)->mResourceInfo.GetSize(), 1)
                << "the key's bundle is the one it held, not a destroyed one";
        }
        Run("a = nil collectgarbage()");
        // Both keys go before the next row, which creates 'pack' again with another type and must
        // not meet a key that still has the old one.
        pParent->RemoveKey(key);
        pChild->RemoveKey(key);
    }
}
