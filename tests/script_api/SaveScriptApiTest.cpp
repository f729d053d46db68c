// The save and load script functions without a started engine: no user folder, the render
// delay a load asks for, the new-game requests, runtime property sets and the fixed answers.
#include "ScriptApiTestUtil.h"
#include "chore/Chore.h"
#include "resources/HandleObjectInfoTable.h"
#include "platform/GameWindow.h"
#include "resources/PropertySet.h"
#include "resources/ResourcePatchSet.h"
#include "resources/RuntimePropertySet.h"
#include "save/SaveLoadManager.h"

namespace {

class SaveScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        SaveLoadManager::Initialize();
        GameWindow::ResetForTests();
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        SaveLoadManager::Shutdown();
        ResourcePatchSet::DestroyAll();
        GameWindow::ResetForTests();
        ScriptScope::TearDown();
    }
    static void MakePatchSet(const char* name, uint32_t flags)
    {
        ResourcePatchSet* pSet = new ResourcePatchSet();
        pSet->SetName(Symbol(name));
        pSet->GetFlags() = flags;
    }
    static std::vector<Symbol> RequestedSets()
    {
        const List<Symbol>& sets = SaveLoadManager::GetNewGamePatchSets();
        return std::vector<Symbol>(sets.begin(), sets.end());
    }
};

} // namespace

TEST_F(SaveScriptApiTest, SavingWithoutAUserFolderGivesNil)
{
    EXPECT_EQ(Run("return SaveGame('slot')"), (Results{"nil"}));
    EXPECT_EQ(SaveLoadManager::GetSaveNesting(), 0);
}

TEST_F(SaveScriptApiTest, ALoadHoldsRenderingForThreeFramesUnlessHeldLonger)
{
    struct Case
    {
        int32_t mBefore;
        const char* mCall;
        int32_t mAfter;
    };
    const Case kCases[] = {
        {0, "LoadGame('slot1')", 3}, {5, "LoadGame('slot1')", 5}, {0, "LoadGame(nil)", 0}, {0, "LoadGame(42)", 0},
    };
    for (const Case& c : kCases)
    {
        GameWindow::ResetForTests();
        GameWindow::RaiseRenderSkipCount(c.mBefore);
        Run(c.mCall);
        EXPECT_EQ(GameWindow::GetRenderSkipCount(), c.mAfter) << c.mCall << " from " << c.mBefore;
    }
    EXPECT_EQ(SaveLoadManager::GetPendingBundle().GetObjectName(), Symbol("slot1.bundle"));
}

TEST_F(SaveScriptApiTest, NewAndResetGameCarryTheirResourceSets)
{
    MakePatchSet("base", 0x2 | 0x8);
    MakePatchSet("extra", 0x2 | 0x8);
    MakePatchSet("always", 0x2);
    MakePatchSet("dormant", 0x8);
    Run("NewGame('start.lua')");
    EXPECT_EQ(SaveLoadManager::GetNewGameScript(), String("start.lua"));
    std::vector<Symbol> expected = {Symbol("base"), Symbol("extra")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RequestedSets(), expected) << "enabled and bootable only, in the order of their Symbols";
    Run("ResetGame('again.lua')");
    EXPECT_EQ(SaveLoadManager::GetNewGameScript(), String("again.lua"));
    EXPECT_TRUE(RequestedSets().empty());
    Run("ResetGame('third.lua', {'one', 'two'})");
    EXPECT_EQ(RequestedSets(), (std::vector<Symbol>{Symbol("one"), Symbol("two")}));
    Run("ResetGame('fourth.lua', 'not a table')");
    EXPECT_TRUE(RequestedSets().empty());
}

TEST_F(SaveScriptApiTest, RuntimePropertiesByNameAreOneSet)
{
    RunCases({
                 {"a = SaveLoadGetRuntimeProperties('progress') b = SaveLoadGetRuntimeProperties('progress')"
                  " PropertyCreate(a, 'chapter', 'int', 2) return PropertyGet(b, 'chapter'), PropertySetIsRuntime(a) ~= nil",
                  {"2", "true"}},
                 {"return IsSaving(), SaveLoadHasAvailableSpace(), GetSaveGameImage(), SaveGameIncremental('x', true)",
                  {"false", "true", "nil", ""}},
                 {"return SetupSaveIndicatorFlipBook(1, 2), SaveLoadGetSystemWriteOpUnderwayMessage(), DbgListSaveData()",
                  {"false", ""}},
             },
             &Run);
    Handle<PropertySet> set = GetOrCreateRuntimePropertySet(Symbol("progress"));
    ASSERT_NE(GetPropertySetOf(set), nullptr);
    EXPECT_TRUE(GetPropertySetOf(set)->HasKey(Symbol("chapter"), false));
    // Referenced from here, the set is emptied, not dropped.
    Run("a = nil b = nil SaveLoadClearRuntimeProperties()");
    ASSERT_NE(GetPropertySetOf(set), nullptr);
    EXPECT_EQ(GetPropertySetOf(set)->GetKeyCount(false), 0);
    ScriptManager::Shutdown();
    SaveLoadManager::ClearRuntimeProperties(true);
}

// A name the object cache holds for an in-memory resource of another type names no run-time set: the resource stays
// as it was (its object, its type), where taking the entry over would destroy a chore in use. A resource of a
// location under the name does not stand in the way: the set has an entry of its own.
TEST_F(SaveScriptApiTest, RuntimePropertiesOfANameHeldByAnotherTypeAreNil)
{
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    pChore->mLength = 2.0f;
    Handle<Chore> loaded = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol("walk.chore"), eResourceScheme_Locator));
    HandleBase pending = HandleObjectInfoTable::Get()->FindOrCreate(
        ResourceAddress(Symbol("run.chore"), eResourceScheme_Locator), GetMetaClassDescription<Chore>());
    ASSERT_EQ(loaded.GetObject(), pChore);
    RunCases({
                 {"return SaveLoadGetRuntimeProperties('walk.chore')", {"nil"}},
                 {"return PropertySetIsRuntime(SaveLoadGetRuntimeProperties('run.chore')) ~= nil", {"true"}},
                 {"return PropertySetIsRuntime(SaveLoadGetRuntimeProperties('fresh.prop')) ~= nil", {"true"}},
             },
             &Run);
    EXPECT_EQ(loaded.GetObject(), pChore);
    EXPECT_EQ(loaded.GetTypeDescription(), GetMetaClassDescription<Chore>());
    EXPECT_EQ(pending.GetTypeDescription(), GetMetaClassDescription<Chore>());
    EXPECT_EQ(pending.GetHandleObjectInfo()->GetObjectPointer(), nullptr);
    EXPECT_TRUE(GetOrCreateRuntimePropertySet(Symbol("walk.chore")).IsEmpty());
}

// A handle object of another resource type is no bundle: every bundle function finds it unusable.
TEST_F(SaveScriptApiTest, AHandleOfAnotherTypeIsNoBundle)
{
    EXPECT_EQ(Run("local h = SaveLoadGetRuntimeProperties('not a bundle') "
                  "return type(h), type(BundleGetResources(h)), #BundleGetResources(h), BundleRemoveResource(h, 'a.prop'), "
                  "BundleCreateResource(h, 'a.prop'), BundleGetResource(h, 'a.prop'), SaveGameToBundle(h)"),
              (Results{"table", "table", "0", "false", "nil", "nil", "false"}));
}
