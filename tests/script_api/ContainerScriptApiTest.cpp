#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "meta/DCArray.h"
#include "meta/IdleSlotDefaults.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "platform/InputMapper.h"
#include "resources/ObjectCache.h"
#include "script/Rule.h"
#include "resources/ParsedResourceAddress.h"
#include "script_api/ScriptApiState.h"

namespace {

class ContainerScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        for (int32_t v : {10, 20, 30})
            mArray.Add(v);
        mMap[String("a")] = 1;
        mMap[String("key")] = 2;
        Expose("arr", &mArray, GetMetaClassDescription<DCArray<int32_t>>());
        Expose("map", &mMap, GetMetaClassDescription<Map<String, int32_t>>());
    }
    void TearDown() override
    {
        ScriptManager::OnObjectDestroyed(&mArray);
        ScriptManager::OnObjectDestroyed(&mMap);
        ScriptScope::TearDown();
    }
    static void Expose(const char* name, void* pValue, MetaClassDescription* pType)
    {
        lua_State* L = ScriptManager::GetState();
        ScriptManager::PushValue(L, pValue, pType);
        lua_setglobal(L, name);
    }
    std::vector<int32_t> Array() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < mArray.GetSize(); ++i)
            out.push_back(mArray[i]);
        return out;
    }

    DCArray<int32_t> mArray;
    Map<String, int32_t> mMap;
};

TEST_F(ContainerScriptApiTest, ReadingArraysAndMaps)
{
    RunCases(
        {
            {"return ContainerGetNumElements(arr), ContainerGetNumElements(map)", {"3", "2"}},
            // A container reaches scripts as an object of the containers' common interface.
            {"return TypeName(arr), TypeName(map), IsScriptObject(arr)", {"ContainerInterface", "ContainerInterface", "true"}},
            {"return ContainerGetNumElements(4), ContainerGetNumElements(nil), ContainerGetNumElements({})", {"0", "0", "0"}},
            {"return ContainerGetElement(arr, 1.9), ContainerGetElement(arr, -1), ContainerGetElement(arr, 3)",
             {"20", "nil", "nil"}},
            {"return ContainerGetElement(arr, '2')", {"30"}},
            {"return ContainerGetElement(map, 'key'), ContainerGetElement(map, 'Key'), ContainerGetElement(map, 0)",
             {"2", "nil", "1"}},
            {"return ContainerGetElementName(arr, 7), ContainerGetElementName(map, 1), ContainerGetElementName(5, 1)",
             {"7", "key", ""}},
        },
        &Run);
}

TEST_F(ContainerScriptApiTest, ArrayPutsAndRemovals)
{
    struct Row
    {
        const char* code;
        std::vector<int32_t> after;
    };
    const Row rows[] = {
        {"ContainerInsertElement(arr, 40)", {10, 20, 30, 40}},
        {"ContainerInsertElement(arr)", {10, 20, 30, 0}},
        {"ContainerInsertElement(arr, 5, 3)", {10, 20, 30, 5}},
        {"ContainerInsertElement(arr, 5, 1)", {10, 5, 30}},
        {"ContainerInsertElement(arr, 5, 'x')", {10, 20, 30, 5}},
        {"ContainerSetElement(arr, 5, 7)", {10, 20, 30}},
        {"ContainerSetElement(arr, 3, 7)", {10, 20, 30, 7}},
        {"ContainerSetElement(arr, 0, 7)", {7, 20, 30}},
        // A text that is not a number converts as the library reads it: 0.
        {"ContainerSetElement(arr, 0, 'nope')", {0, 20, 30}},
        {"ContainerRemoveElement(arr, 10)", {10, 20}},
        {"ContainerRemoveElement(arr, -1)", {10, 20, 30}},
        {"ContainerRemoveElement(arr, 0)", {20, 30}},
        {"ContainerClear(arr)", {}},
    };
    for (const Row& row : rows)
    {
        mArray.Clear();
        for (int32_t v : {10, 20, 30})
            mArray.Add(v);
        Run(row.code);
        EXPECT_EQ(Array(), row.after) << row.code;
    }
    EXPECT_EQ(Run("ContainerClear(arr) return ContainerGetNumElements(arr)"), Results{"0"});
}

// A container table's own insert appends (a keyed one takes key then value) and gives back the
// element at the old size, nil when nothing was added.
TEST_F(ContainerScriptApiTest, InsertThroughTheContainerTable)
{
    RunCases(
        {
            {"return arr:insert(40), arr:size()", {"40", "4"}},
            {"return arr:insert(), arr:size()", {"0", "5"}},
            {"return map:insert('z', 5), map:size(), ContainerGetElement(map, 'z')", {"5", "3", "5"}},
            // The element at the old size of a sorted map is not always the one just put.
            {"return map:insert('b', 6), ContainerGetElement(map, 'b')", {"5", "6"}},
            {"return map:insert('b', 7), map:size(), ContainerGetElement(map, 'b')", {"nil", "4", "7"}},
        },
        &Run);
    EXPECT_EQ(Array(), (std::vector<int32_t>{10, 20, 30, 40, 0}));
}

TEST_F(ContainerScriptApiTest, MapPutsAndRemovals)
{
    RunCases(
        {
            {"ContainerSetElement(map, 'a', nil) return ContainerGetElement(map, 'a')", {"0"}},
            {"ContainerSetElement(map, 'b', 9) return ContainerGetElement(map, 'b'), ContainerGetNumElements(map)",
             {"9", "3"}},
            {"ContainerInsertElement(map, 4, 'c') return ContainerGetElement(map, 'c')", {"4"}},
            {"ContainerInsertElement(map, 4) return ContainerGetNumElements(map)", {"4"}},
            {"ContainerRemoveElement(map, 'zzz') return ContainerGetNumElements(map)", {"4"}},
            {"ContainerRemoveElement(map, 'b') return ContainerGetElement(map, 'b'), ContainerGetNumElements(map)",
             {"nil", "3"}},
            {"ContainerRemoveElement(map, 99) return ContainerGetNumElements(map)", {"3"}},
            {"ContainerClear(map) return ContainerGetNumElements(map)", {"0"}},
        },
        &Run);
}

// Positions from a script may be anything: an empty container, -1 and one past the end read as
// nothing and change nothing (an array's removal past its end takes its last element).
TEST_F(ContainerScriptApiTest, EmptyContainersAndPositionsOutOfRange)
{
    RunCases(
        {
            {"return ContainerGetElement(map, -1), ContainerGetElement(map, 2), ContainerGetElementName(map, -1), "
             "ContainerGetElementName(map, 2)",
             {"nil", "nil", "a", ""}}, // a map's position of 0 or below is its first entry
            {"ContainerRemoveElement(map, -1) ContainerRemoveElement(map, 2) return ContainerGetNumElements(map)", {"2"}},
            {"ContainerSetElement(arr, -1, 9) ContainerSetElement(arr, 4, 9) return ContainerGetNumElements(arr)", {"3"}},
            {"ContainerClear(arr) ContainerClear(map) return ContainerGetElement(arr, 0), ContainerGetElement(arr, -1), "
             "ContainerGetElement(map, 0), ContainerGetNumElements(arr)",
             {"nil", "nil", "nil", "0"}},
            {"ContainerRemoveElement(arr, 0) ContainerRemoveElement(arr, -1) ContainerRemoveElement(map, 0) "
             "ContainerClear(arr) return ContainerGetNumElements(arr), ContainerGetNumElements(map)",
             {"0", "0"}},
            {"ContainerSetElement(arr, 1, 5) return ContainerGetNumElements(arr)", {"0"}},
            {"ContainerSetElement(arr, 0, 5) return ContainerGetElement(arr, 0), ContainerGetNumElements(arr)",
             {"5", "1"}},
            {"return ContainerGetElement(arr, 2147483647), ContainerGetElement(arr, -2147483648), "
             "ContainerGetElement(arr, 1e30)",
             {"nil", "nil", "nil"}},
        },
        &Run);
}

TEST_F(ContainerScriptApiTest, NamedPropertySetsAreMarkedChanged)
{
    PropertySet saved, never;
    never.SetFlag(PropertySet::ePropertyFlag_NotInSaveGames, true);
    Expose("saved", nullptr, nullptr);
    lua_State* L = ScriptManager::GetState();
    ScriptManager::PushHandleTable(L, saved.GetHandle());
    lua_setglobal(L, "saved");
    ScriptManager::PushHandleTable(L, never.GetHandle());
    lua_setglobal(L, "never");
    Run("ContainerSetElement(5, 0, 1, saved) ContainerRemoveElement(arr, 0, never)");
    EXPECT_TRUE(saved.HasFlag(PropertySet::ePropertyFlag_InSaveGames));
    EXPECT_FALSE(never.HasFlag(PropertySet::ePropertyFlag_InSaveGames));
    EXPECT_EQ(Array(), (std::vector<int32_t>{20, 30}));
}

TEST_F(ContainerScriptApiTest, MembersByName)
{
    IdleSlotDefaults slot;
    slot.mBasePriority = 7;
    Expose("slot", &slot, GetMetaClassDescription<IdleSlotDefaults>());
    RunCases(
        {
            {"return MetaDescribedObjectGetMember(slot, 'mBasePriority')", {"7"}},
            {"return MetaDescribedObjectGetMember(slot, 'mbasepriority'), MetaDescribedObjectGetMember(slot, 'none')",
             {"nil", "nil"}},
            {"MetaDescribedObjectSetMember(slot, 'mBasePriority', 12) return MetaDescribedObjectGetMember(slot, 'mBasePriority')",
             {"12"}},
            {"return MetaDescribedObjectGetMember(5, 'mBasePriority')", {"nil"}},
            {"local t = MetaDescribedObjectGetMember(slot, 'mTransitionInDefault') "
             "return MetaDescribedObjectGetMember(t, 'mTransitionTime')",
             {"0.25"}},
        },
        &Run);
    EXPECT_EQ(slot.mBasePriority, 12);
    ScriptManager::OnObjectDestroyed(&slot);
    ScriptManager::OnObjectDestroyed(&slot.mTransitionInDefault);
}

// Through a handle the members are the loaded resource's, read and written in place.
TEST_F(ContainerScriptApiTest, MembersOfAResourceThroughItsHandle)
{
    auto* pMenu = new InputMapper();
    pMenu->mName = "Menu";
    const HandleBase handle = mpCache->AddObject(ResourceAddress(Symbol("menu.imap"), eResourceScheme_Locator), pMenu,
                                                 GetMetaClassDescription<InputMapper>());
    lua_State* L = ScriptManager::GetState();
    ScriptManager::PushHandleTable(L, handle);
    lua_setglobal(L, "menu");
    RunCases(
        {
            {"return MetaDescribedObjectGetMember(menu, 'mName'), MetaDescribedObjectGetMember(menu, 'mname')",
             {"Menu", "nil"}},
            {"MetaDescribedObjectSetMember(menu, 'mName', 'Other') return MetaDescribedObjectGetMember(menu, 'mName')",
             {"Other"}},
            {"return ContainerGetNumElements(MetaDescribedObjectGetMember(menu, 'mMappedEvents'))", {"0"}},
        },
        &Run);
    EXPECT_EQ(pMenu->mName, String("Other"));
}

TEST_F(ContainerScriptApiTest, IdleSlotDefaultsInThePreferences)
{
    static PropertySet* spPrefs = nullptr;
    PropertySet prefs, parent;
    spPrefs = &prefs;
    ScriptApiState::Services().GetPrefs = [] { return spPrefs->GetHandle(); };
    IdleSlotDefaults slot;
    parent.SetKeyValue(Symbol("Idle Defaults: Background Slot"), slot);
    parent.SetKeyValue(Symbol("Idle Defaults: Hidden"), slot);
    prefs.SetKeyValue(Symbol("Idle Defaults: Hidden"), int32_t(3));
    prefs.AddParent(parent.GetHandle());
    RunCases(
        {
            {"return IdleGetSlotDefaults('Idle Defaults: Hidden'), IdleGetSlotDefaults('Idle Defaults: None')",
             {"nil", "nil"}},
            {"s = IdleGetSlotDefaults('Idle Defaults: Background Slot') return type(s)", {"table"}},
            {"IdleSetSlotDefaultsBasePriority(s, 2.9) "
             "return MetaDescribedObjectGetMember(IdleGetSlotDefaults('Idle Defaults: Background Slot'), 'mBasePriority')",
             {"2"}},
            {"IdleSetSlotDefaultsBasePriority(s, -2.9) return MetaDescribedObjectGetMember(s, 'mBasePriority')", {"-2"}},
            {"IdleSetSlotDefaultsTransitionStyle(s, 'IN', 'Linear') IdleSetSlotDefaultsTransitionStyle(s, 'out', 'x')", {}},
            {"IdleSetSlotDefaultsTransitionTime(s, 'transition', 'abc') IdleSetSlotDefaultsTransitionTime(s, 'out', 1.5)", {}},
            {"IdleSetSlotDefaultsFriendlyName(s, 'Calm') IdleSetSlotDefaultsBasePriority(5, 1)", {}},
        },
        &Run);
    IdleSlotDefaults stored;
    ASSERT_TRUE(parent.GetKeyValue(Symbol("Idle Defaults: Background Slot"), stored));
    EXPECT_EQ(stored.mBasePriority, -2);
    EXPECT_EQ(stored.mTransitionInDefault.mTransitionStyle, 3);
    EXPECT_EQ(stored.mTransitionOutDefault.mTransitionStyle, 4);
    EXPECT_EQ(stored.mTransitionDefault.mTransitionTime, 0.0f) << "a word reads as time 0";
    EXPECT_EQ(stored.mTransitionOutDefault.mTransitionTime, 1.5f);
    EXPECT_EQ(stored.mSlotFriendlyName, Symbol("Calm"));
    ScriptApiState::Services() = ScriptApiServices();
}

// A key that holds no slot defaults gives nil with one console line of its own, on no channel.
TEST_F(ContainerScriptApiTest, AKeyWithoutSlotDefaultsIsNotedOnTheConsole)
{
    static PropertySet* spPrefs = nullptr;
    PropertySet prefs;
    spPrefs = &prefs;
    prefs.SetKeyValue(Symbol("Idle Defaults: Number"), int32_t(3));
    ScriptApiState::Services().GetPrefs = [] { return spPrefs->GetHandle(); };
    consoletest::ConsoleLines console;
    EXPECT_EQ(Run("return IdleGetSlotDefaults('Idle Defaults: None'), IdleGetSlotDefaults('Idle Defaults: Number')"),
              (Results{"nil", "nil"}));
    EXPECT_EQ(console.Matching("", "Idle Defaults: None").size(), 1u);
    EXPECT_EQ(console.Matching("", "Idle Defaults: Number").size(), 1u);
    ScriptApiState::Services() = ScriptApiServices();
}

// Each style name, in any case, on the transition it names; other names change nothing. Every
// transition starts at style 4 (ease) but the out-transition of the ease row, which starts at 3.
TEST_F(ContainerScriptApiTest, IdleTransitionStylesByName)
{
    struct Row
    {
        const char* mWhich;
        const char* mStyle;
        int32_t mOutBefore;
        int32_t mIn, mTransition, mOut;
    };
    const Row rows[] = {
        {"in", "Immediate", 4, 2, 4, 4}, {"TRANSITION", "linear", 4, 4, 3, 4}, {"Out", "immediate", 4, 4, 4, 2},
        {"out", "EASE", 3, 4, 4, 4},     {"in", "fast", 4, 4, 4, 4},           {"into", "linear", 4, 4, 4, 4},
    };
    for (const Row& row : rows)
    {
        IdleSlotDefaults slot;
        slot.mTransitionOutDefault.mTransitionStyle = row.mOutBefore;
        Expose("slot", &slot, GetMetaClassDescription<IdleSlotDefaults>());
        Run(std::string("IdleSetSlotDefaultsTransitionStyle(slot, '") + row.mWhich + "', '" + row.mStyle + "')");
        EXPECT_EQ(slot.mTransitionInDefault.mTransitionStyle, row.mIn) << row.mWhich << " " << row.mStyle;
        EXPECT_EQ(slot.mTransitionDefault.mTransitionStyle, row.mTransition) << row.mWhich << " " << row.mStyle;
        EXPECT_EQ(slot.mTransitionOutDefault.mTransitionStyle, row.mOut) << row.mWhich << " " << row.mStyle;
        ScriptManager::OnObjectDestroyed(&slot);
    }
}

// The object a script holds stands for the value stored under the key, not for the memory it
// had: while the key holds a value of the type the object sees it (a value stored again keeps
// it); once the key is removed, retyped, cleared away or its set unloaded, reads through the
// object and through a member taken from it give nil, and writes change nothing, not even a
// value stored under the key afterwards.
TEST_F(ContainerScriptApiTest, SlotDefaultsObjectsEndWithTheirStoredValue)
{
    struct Row
    {
        const char* mEnding;
        Results mThroughObjects; // after a write through each object
        Results mStored;         // a fresh look at the key
    };
    const Row rows[] = {
        {"PropertyRemove(prefs, key)", {"nil", "nil"}, {"nil", "nil"}},
        {"PropertyRemove(prefs, key) PropertyCreate(prefs, key, 'IdleSlotDefaults')", {"nil", "nil"}, {"100", "table"}},
        {"PropertyImportLocalKeyValues(prefs, retyped)", {"nil", "nil"}, {"nil", "3"}},
        {"PropertyClearKeys(prefs)", {"nil", "nil"}, {"nil", "nil"}},
        {"Unload(prefs)", {"nil", "nil"}, {"nil", "nil"}},
        {"PropertyImportLocalKeyValues(prefs, same)", {"9", "3"}, {"9", "table"}},
    };
    static Handle<PropertySet> shPrefs;
    ScriptApiState::Services().GetPrefs = [] { return shPrefs; };
    const Symbol key("Idle Defaults: Background Slot");
    PropertySet retyped, same;
    retyped.SetKeyValue(key, int32_t(3));
    IdleSlotDefaults other;
    other.mBasePriority = 6;
    same.SetKeyValue(key, other);
    lua_State* L = ScriptManager::GetState();
    ScriptManager::PushHandleTable(L, retyped.GetHandle());
    lua_setglobal(L, "retyped");
    ScriptManager::PushHandleTable(L, same.GetHandle());
    lua_setglobal(L, "same");
    int made = 0;
    for (const Row& row : rows)
    {
        // Filled before it is cached, as a loaded set is: nothing pins it in memory.
        PropertySet* pPrefs = new PropertySet();
        IdleSlotDefaults slot;
        slot.mBasePriority = 4;
        pPrefs->SetKeyValue(key, slot);
        const std::string name = "slot prefs " + std::to_string(made++) + ".prop";
        shPrefs = mpCache->AddObject(ResourceAddress(Symbol(name.c_str()), eResourceScheme_KrCache), pPrefs,
                                     GetMetaClassDescription<PropertySet>());
        pPrefs->SetHandleObjectInfo(shPrefs.GetHandleObjectInfo());
        ScriptManager::PushHandleTable(L, shPrefs);
        lua_setglobal(L, "prefs");
        EXPECT_EQ(Run("key = 'Idle Defaults: Background Slot' s = IdleGetSlotDefaults(key) "
                      "t = MetaDescribedObjectGetMember(s, 'mTransitionOutDefault') "
                      "return MetaDescribedObjectGetMember(s, 'mBasePriority'), MetaDescribedObjectGetMember(t, 'mTransitionTime')"),
                  (Results{"4", "0.25"}))
            << row.mEnding;
        Run(row.mEnding);
        EXPECT_EQ(Run("IdleSetSlotDefaultsBasePriority(s, 9) IdleSetSlotDefaultsFriendlyName(s, 'Gone') "
                      "IdleSetSlotDefaultsTransitionTime(s, 'in', 7) MetaDescribedObjectSetMember(t, 'mTransitionTime', 3) "
                      "return MetaDescribedObjectGetMember(s, 'mBasePriority'), MetaDescribedObjectGetMember(t, 'mTransitionTime')"),
                  row.mThroughObjects)
            << row.mEnding;
        EXPECT_EQ(Run("return MetaDescribedObjectGetMember(IdleGetSlotDefaults(key), 'mBasePriority'), "
                      "type(PropertyGet(prefs, key)) == 'table' and 'table' or PropertyGet(prefs, key)"),
                  row.mStored)
            << row.mEnding;
        Run("s = nil t = nil collectgarbage()");
    }
    shPrefs = Handle<PropertySet>();
    ScriptApiState::Services() = ScriptApiServices();
}

// An element a script took from a container (an array held in an array, a map or a list, or a
// record held in an array) stands for the element while the container holds it where it was:
// assigned in place, or with room appended after it, it is still the element. Once it is
// removed, cleared away, moved (the storage grew, or a removal closed up the elements after
// it), replaced by a new node, or its container ends with the key that held it, reads through it
// give nothing and writes change nothing, in the container or anywhere else.
struct ElementEndingRow
{
    const char* mName;
    const char* mTake;            // sets e to an element object
    const char* mChange;
    const char* mProbe;           // writes, then reads, through e
    Results mThroughElement;
    const char* mLook;            // a fresh look at the container
    Results mHeld;
};

// Long enough to live in a heap block of their own.
#define FIRST_TEXT "the first element's text, longer than any text held inline"
#define SECOND_TEXT "the second element's text, longer than any text held inline"
#define FIRST_KEY "the first key, longer than any text held inline"
#define SECOND_KEY "the second key, longer than any text held inline"

const char* const kThroughArray = "ContainerSetElement(e, 0, 'written') ContainerInsertElement(e, 'more') "
                                  "return ContainerGetNumElements(e), ContainerGetElement(e, 0)";
const char* const kThroughRecord = "MetaDescribedObjectSetMember(e, 'mBasePriority', 9) "
                                   "return MetaDescribedObjectGetMember(e, 'mBasePriority')";
const char* const kArrayZero = "local f = ContainerGetElement(arrays, 0) "
                               "return ContainerGetNumElements(arrays), ContainerGetElement(f, 0), ContainerGetNumElements(f)";
const char* const kMapA = "local f = ContainerGetElement(map, 'a') "
                          "return ContainerGetNumElements(map), ContainerGetNumElements(f)";
const char* const kListZero = "local f = ContainerGetElement(list, 0) "
                              "return ContainerGetNumElements(list), ContainerGetElement(f, 0), ContainerGetNumElements(f)";
const char* const kRecordZero = "return ContainerGetNumElements(records), "
                                "MetaDescribedObjectGetMember(ContainerGetElement(records, 0), 'mBasePriority')";

const ElementEndingRow kElementEndingRows[] = {
    {"ArrayElementRemoved", "e = ContainerGetElement(arrays, 1)", "ContainerRemoveElement(arrays, 1)", kThroughArray,
     {"0", "nil"}, kArrayZero, {"1", FIRST_TEXT, "1"}},
    {"LaterArrayElementClosingUp", "e = ContainerGetElement(arrays, 1)", "ContainerRemoveElement(arrays, 0)",
     kThroughArray, {"0", "nil"}, kArrayZero, {"1", SECOND_TEXT, "1"}},
    {"ArrayCleared", "e = ContainerGetElement(arrays, 0)", "ContainerClear(arrays)", kThroughArray, {"0", "nil"},
     "return ContainerGetNumElements(arrays)", {"0"}},
    {"ArrayGrown", "e = ContainerGetElement(arrays, 0)", "for i = 1, 20 do ContainerInsertElement(arrays) end",
     kThroughArray, {"0", "nil"}, kArrayZero, {"22", FIRST_TEXT, "1"}},
    {"RecordInAGrownArray", "e = ContainerGetElement(records, 0)",
     "for i = 1, 20 do ContainerInsertElement(records) end", kThroughRecord, {"nil"}, kRecordZero, {"22", "4"}},
    {"LaterRecordClosingUp", "e = ContainerGetElement(records, 1)", "ContainerRemoveElement(records, 0)",
     kThroughRecord, {"nil"}, kRecordZero, {"1", "5"}},
    {"MapElementRemoved", "e = ContainerGetElement(map, 'a')", "ContainerRemoveElement(map, 'a')", kThroughArray,
     {"0", "nil"}, "return ContainerGetNumElements(map), ContainerGetElement(map, 'a')", {"1", "nil"}},
    {"MapCleared", "e = ContainerGetElement(map, 'a')", "ContainerClear(map)", kThroughArray, {"0", "nil"},
     "return ContainerGetNumElements(map)", {"0"}},
    {"ListElementRemoved", "e = ContainerGetElement(list, 0)", "ContainerRemoveElement(list, 0)", kThroughArray,
     {"0", "nil"}, kListZero, {"1", SECOND_TEXT, "1"}},
    {"ListCleared", "e = ContainerGetElement(list, 0)", "ContainerClear(list)", kThroughArray, {"0", "nil"},
     "return ContainerGetNumElements(list)", {"0"}},
    // A list puts a new node in the old one's place.
    {"ListElementReplaced", "e = ContainerGetElement(list, 0)", "ContainerSetElement(list, 0, nil)", kThroughArray,
     {"0", "nil"}, kListZero, {"2", "nil", "0"}},
    {"ArrayEndingWithItsKey", "e = ContainerGetElement(PropertyGet(bag, 'arrays'), 0)", "PropertyRemove(bag, 'arrays')",
     kThroughArray, {"0", "nil"}, "return PropertyGet(bag, 'arrays')", {"nil"}},
    {"MapEndingWithItsKey", "e = ContainerGetElement(PropertyGet(bag, 'map'), 'a')", "PropertyRemove(bag, 'map')",
     kThroughArray, {"0", "nil"}, "return PropertyGet(bag, 'map')", {"nil"}},
    {"RecordEndingWithItsKey", "e = ContainerGetElement(PropertyGet(bag, 'records'), 0)",
     "PropertyRemove(bag, 'records')", kThroughRecord, {"nil"}, "return PropertyGet(bag, 'records')", {"nil"}},
    // Still the element: what is written through it is in the container.
    {"ArrayElementSetInPlace", "e = ContainerGetElement(arrays, 0)", "ContainerSetElement(arrays, 0, nil)",
     kThroughArray, {"2", "written"}, kArrayZero, {"2", "written", "2"}},
    {"ArrayAppendedToWithinItsRoom", "e = ContainerGetElement(arrays, 0)", "ContainerInsertElement(arrays)",
     kThroughArray, {"2", "written"}, kArrayZero, {"3", "written", "2"}},
    {"MapValueSetInPlace", "e = ContainerGetElement(map, 'a')", "ContainerSetElement(map, 'a', nil)", kThroughArray,
     {"2", "written"}, kMapA, {"2", "2"}},
    {"RecordSetInPlace", "e = ContainerGetElement(records, 0)", "ContainerSetElement(records, 0, nil)",
     kThroughRecord, {"9"}, kRecordZero, {"2", "9"}},
};

// The containers of these rows, made again for each row and handed to the script as globals:
// arrays of texts in an array, records in an array, arrays of texts in a map and a list, a map
// with long keys to walk, and the same kinds held under keys of a set.
template <class Row>
class ContainerChangeTest : public ContainerScriptApiTest, public testing::WithParamInterface<Row>
{
protected:
    using Texts = DCArray<String>;
    static Texts Holding(const char* text)
    {
        Texts texts;
        texts.Add(String(text));
        return texts;
    }
    void SetUp() override
    {
        ContainerScriptApiTest::SetUp();
        mArrays.Add(Holding(FIRST_TEXT));
        mArrays.Add(Holding(SECOND_TEXT));
        mRecords.Add(IdleSlotDefaults());
        mRecords.Add(IdleSlotDefaults());
        mRecords[0].mBasePriority = 4;
        mRecords[1].mBasePriority = 5;
        mMap[String("a")] = Holding(FIRST_TEXT);
        mMap[String("b")] = Holding(SECOND_TEXT);
        mWalked[String(FIRST_KEY)] = Holding(FIRST_TEXT);
        mWalked[String(SECOND_KEY)] = Holding(SECOND_TEXT);
        mList.push_back(Holding(FIRST_TEXT));
        mList.push_back(Holding(SECOND_TEXT));
        Expose("arrays", &mArrays, GetMetaClassDescription<DCArray<Texts>>());
        Expose("records", &mRecords, GetMetaClassDescription<DCArray<IdleSlotDefaults>>());
        Expose("map", &mMap, GetMetaClassDescription<Map<String, Texts>>());
        Expose("walked", &mWalked, GetMetaClassDescription<Map<String, Texts>>());
        Expose("list", &mList, GetMetaClassDescription<List<Texts>>());
        // Nothing pins the set in memory.
        PropertySet* pBag = new PropertySet();
        pBag->SetKeyValue(Symbol("arrays"), mArrays);
        pBag->SetKeyValue(Symbol("map"), mMap);
        pBag->SetKeyValue(Symbol("records"), mRecords);
        Handle<PropertySet> hBag = this->mpCache->AddObject(
            ResourceAddress(Symbol("element bag.prop"), eResourceScheme_KrCache), pBag,
            GetMetaClassDescription<PropertySet>());
        pBag->SetHandleObjectInfo(hBag.GetHandleObjectInfo());
        lua_State* L = ScriptManager::GetState();
        ScriptManager::PushHandleTable(L, hBag);
        lua_setglobal(L, "bag");
    }
    void TearDown() override
    {
        Run("e = nil step = nil arrays = nil records = nil map = nil walked = nil list = nil bag = nil "
            "collectgarbage()");
        for (const void* p : {static_cast<const void*>(&mArrays), static_cast<const void*>(&mRecords),
                              static_cast<const void*>(&mMap), static_cast<const void*>(&mWalked),
                              static_cast<const void*>(&mList)})
            ScriptManager::OnObjectDestroyed(p);
        ContainerScriptApiTest::TearDown();
    }

    DCArray<Texts> mArrays;
    DCArray<IdleSlotDefaults> mRecords;
    Map<String, Texts> mMap;
    Map<String, Texts> mWalked;
    List<Texts> mList;
};

using ContainerElementEndingTest = ContainerChangeTest<ElementEndingRow>;

TEST_P(ContainerElementEndingTest, ElementObjectsEndWithTheirElement)
{
    const ElementEndingRow& row = GetParam();
    // Element 1 of the arrays and the list holds the second text, of the records priority 5.
    const bool second = std::strstr(row.mTake, ", 1)") != nullptr;
    const bool record = row.mProbe == kThroughRecord;
    Run(row.mTake);
    const Results taken = record ? Results{second ? "5" : "4"} : Results{"1", second ? SECOND_TEXT : FIRST_TEXT};
    EXPECT_EQ(Run(record ? "return MetaDescribedObjectGetMember(e, 'mBasePriority')"
                         : "return ContainerGetNumElements(e), ContainerGetElement(e, 0)"),
              taken)
        << "taken";
    Run(row.mChange);
    EXPECT_EQ(Run(row.mProbe), row.mThroughElement) << "through the element";
    EXPECT_EQ(Run(row.mLook), row.mHeld) << "held";
}

INSTANTIATE_TEST_SUITE_P(Changes, ContainerElementEndingTest, ::testing::ValuesIn(kElementEndingRows),
                         [](const ::testing::TestParamInfo<ElementEndingRow>& info) {
                             return std::string(info.param.mName);
                         });

// A container table's walk over a map or a list stands at the entry it gives next. When the
// container changes under it, the walk goes on while that entry is still there (the entry just
// given may go) and ends when the entry goes; a walk over an array goes by position and sees
// the array as it is at each step.
struct WalkRow
{
    const char* mName;
    const char* mStart; // sets step to a walk and takes its first step
    const char* mChange;
    Results mNextStep;
};

const WalkRow kWalkRows[] = {
    {"MapEntryNextRemoved", "step = walked:iterator() step()", "ContainerRemoveElement(walked, 1)", {}},
    {"MapCleared", "step = walked:iterator() step()", "ContainerClear(walked)", {}},
    {"ListElementNextRemoved", "step = list:iterator() step()", "ContainerRemoveElement(list, 1)", {}},
    {"ListElementNextReplaced", "step = list:iterator() step()", "ContainerSetElement(list, 1, nil)", {}},
    {"ListCleared", "step = list:iterator() step()", "ContainerClear(list)", {}},
    {"MapEntryJustGivenRemoved", "step = walked:iterator() step()", "ContainerRemoveElement(walked, 0)",
     {SECOND_KEY, "table"}},
    {"ListElementJustGivenRemoved", "step = list:iterator() step()", "ContainerRemoveElement(list, 0)", {"table"}},
    {"ArrayGrown", "step = arrays:iterator() step()", "for i = 1, 20 do ContainerInsertElement(arrays) end",
     {"table"}},
};

using ContainerWalkTest = ContainerChangeTest<WalkRow>;

TEST_P(ContainerWalkTest, WalksEndWithTheEntryTheyStandAt)
{
    const WalkRow& row = GetParam();
    Run(row.mStart);
    Run(row.mChange);
    EXPECT_EQ(Run("return step()"), row.mNextStep);
}

INSTANTIATE_TEST_SUITE_P(Changes, ContainerWalkTest, ::testing::ValuesIn(kWalkRows),
                         [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.mName); });

#undef FIRST_TEXT
#undef SECOND_TEXT
#undef FIRST_KEY
#undef SECOND_KEY

// However deep the parents go, the stored value is found, as every lookup through parents finds it.
TEST_F(ContainerScriptApiTest, IdleSlotDefaultsDeepInTheParents)
{
    static PropertySet* spPrefs = nullptr;
    std::vector<std::unique_ptr<PropertySet>> chain;
    for (int i = 0; i < 80; ++i)
    {
        chain.push_back(std::make_unique<PropertySet>());
        if (i > 0)
        {
            ASSERT_TRUE(chain[i - 1]->AddParent(chain[i]->GetHandle()));
        }
    }
    IdleSlotDefaults slot;
    slot.mBasePriority = 9;
    chain.back()->SetKeyValue(Symbol("Idle Defaults: Idle Slot 3"), slot);
    spPrefs = chain.front().get();
    ScriptApiState::Services().GetPrefs = [] { return spPrefs->GetHandle(); };
    RunCases(
        {
            {"return MetaDescribedObjectGetMember(IdleGetSlotDefaults('Idle Defaults: Idle Slot 3'), 'mBasePriority')",
             {"9"}},
        },
        &Run);
    ScriptApiState::Services() = ScriptApiServices();
}

// A rule set named the way every resource argument names one: the type's extension is added when
// the name's last part has none, and a symbol names it by hash.
TEST_F(ContainerScriptApiTest, RuleSetsNamedByScripts)
{
    Rules* pGate = new Rules();
    Rules* pStage = new Rules();
    mpCache->AddObject(ResourceAddress(Symbol("gate.rules"), eResourceScheme_Locator), pGate,
                       GetMetaClassDescription<Rules>());
    mpCache->AddObject(ParseResourceAddress("stage.one/final.rules"), pStage, GetMetaClassDescription<Rules>());
    auto inactive = [](Rules* p) { return (p->mFlags.mFlags & Rules::eFlag_Inactive) != 0; };
    ASSERT_TRUE(inactive(pGate));
    EXPECT_EQ(Run("RulesSetActive('gate', true)"), Results{});
    EXPECT_FALSE(inactive(pGate));
    EXPECT_EQ(Run("RulesSetActive('gate.rules', false)"), Results{});
    EXPECT_TRUE(inactive(pGate));
    EXPECT_EQ(Run("RulesSetActive('stage.one/final', true)"), Results{});
    EXPECT_FALSE(inactive(pStage));
}

TEST_F(ContainerScriptApiTest, RulesThroughScripts)
{
    PropertySet logic;
    GetGameLogicHandle() = logic.GetHandle();
    logic.SetKeyValue(Symbol("flag"), int32_t(0));
    logic.SetKeyValue(Symbol("count"), int32_t(0));
    PropertySet runtime;
    Rule rule;
    rule.mFlags.mFlags |= Rule::eFlag_RunOnce;
    rule.mhRuntimeProps = runtime.GetHandle();
    LogicGroup::LogicItem& condition = rule.mConditions.mItems[LogicGroup::GameLogicName()];
    condition.mName = LogicGroup::GameLogicName();
    condition.SetKeyValue(Symbol("flag"), int32_t(1));
    LogicGroup::LogicItem& action = rule.mActions.mItems[LogicGroup::GameLogicName()];
    action.mName = LogicGroup::GameLogicName();
    action.SetKeyValue(Symbol("count"), int32_t(1));
    action.mKeyActionList[Symbol("count")] = 1;
    rule.BindPropertySet(logic.GetHandle());
    Expose("rule", &rule, GetMetaClassDescription<Rule>());
    RunCases(
        {
            {"return RuleTestCondition(rule)", {"false"}},
            {"RulePerformActions(rule) return RuleTestCondition(rule)", {"false"}},
            {"RuleExecute(5) RuleTestCondition(nil) RulesExecute('missing') RulesSetActive({}, true)", {}},
            {"RulesEdit('x') RulesAddAgentSelectionFilter('a', 'b') GameLogicSetChangedCallback('f')", {}},
            {"return type(GameLogicGet())", {"table"}},
        },
        &Run);
    int32_t count = 0;
    logic.GetKeyValue(Symbol("count"), count);
    // Performed even though the condition did not hold; run once, so now switched off.
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(rule.IsActive());
    ScriptManager::OnObjectDestroyed(&rule);
}

} // namespace
