/*
 * Exercises patch sets, which attach source locations beneath destination locations when enabled
 * and detach them when disabled. The fixture points the preferences provider and the sound notices
 * at file-level statics, so a test can read back what a set wrote and how often a notice was
 * given. Tests build locations, map them with MakeSet, switch sets on and off, and then look at
 * the destination's children, the sets listed in the preferences, or the handles still loaded.
 * Locations are named in a mapping as text, so a set can be made before its source exists.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ResourceLocationTestUtil.h"
#include "ResourceTestUtil.h"
#include "meta/Map.h"
#include "meta/Set.h"
#include "resources/PropertySet.h"
#include "resources/ResourcePatchSet.h"

namespace {

// A logical location that counts its activations.
class CountingLocation : public ResourceLogicalLocation
{
public:
    explicit CountingLocation(const char* name) : ResourceLogicalLocation(ResourceAddressRegistry::NameSymbol(name)) {}
    // Both overrides only count and do not call the base class.
    void Activate() override { ++mActivated; }
    void Deactivate() override { ++mDeactivated; }
    int mActivated = 0;
    int mDeactivated = 0;
};

// Held at file level because the provider is a plain function without arguments and cannot reach
// the fixture.
PropertySet* sPrefs = nullptr;
PropertySet* Prefs()
{
    return sPrefs;
}
int sNotices = 0;
void CountNotice()
{
    ++sNotices;
}

class ResourcePatchSetTest : public ResourceFixture
{
protected:
    void SetUp() override
    {
        // Clears locations an earlier test may have left. It has to come before
        // CreateRootLocation, since it also forgets the root.
        ResetTree();
        ResourceFixture::SetUp();
        CreateRootLocation();
        sPrefs = new PropertySet();
        sNotices = 0;
        ResourcePatchSet::SetPrefsProvider(&Prefs);
        // Both notices share one counter, so sNotices tells how many were given but not which
        // kind.
        ResourcePatchSet::SetSoundNotices(&CountNotice, &CountNotice);
    }
    void TearDown() override
    {
        // Sets are destroyed first, while the preferences, the handle table and the cache they
        // work with still exist.
        ResourcePatchSet::DestroyAll();
        ResourcePatchSet::SetPrefsProvider(nullptr);
        ResourcePatchSet::SetSoundNotices(nullptr, nullptr);
        // Queued callbacks run while sPrefs is still alive; one left over could otherwise run
        // after the delete below.
        PropertySet::RunDeferredCallbacks();
        delete sPrefs;
        sPrefs = nullptr;
        ResourceFixture::TearDown();
        ResetTree();
    }
    static void ResetTree()
    {
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }

    // Makes a set with a single mapping and leaves it disabled. The flags are added to those a new
    // set already has. Tests keep the raw pointer without deleting it; TearDown removes the sets
    // through DestroyAll.
    static ResourcePatchSet* MakeSet(const char* name, int32_t priority, const char* source, const char* dest,
                                     uint32_t flags = 0)
    {
        ResourcePatchSet* pSet = new ResourcePatchSet();
        pSet->SetName(ResourceAddressRegistry::NameSymbol(name));
        pSet->SetPriority(priority);
        pSet->GetFlags() |= flags;
        pSet->AddMapping(ResourceAddressRegistry::NameSymbol(source), ResourceAddressRegistry::NameSymbol(dest));
        return pSet;
    }
    // Counts by the name of the set that attached the child, not by the child's own name, so a set
    // attached twice would give 2.
    static int CountChildren(const Ptr<ResourceLogicalLocation>& location, const char* setName)
    {
        std::vector<Symbol> names, sets;
        std::vector<int32_t> priorities;
        location->GetChildren(names, sets, priorities);
        int n = 0;
        for (const Symbol& s : sets)
            n += s == Symbol(setName) ? 1 : 0;
        return n;
    }
    // Turns symbols back into text so that a failed comparison is readable. An absent key and an
    // empty list both come back as an empty map.
    static std::map<std::string, int32_t> ActiveInPrefs()
    {
        Map<Symbol, int32_t, std::less<Symbol>> active;
        std::map<std::string, int32_t> out;
        if (sPrefs->GetKeyValue(Symbol("Resource Active Sets"), active))
            for (const auto& [name, priority] : active)
                out[ResourceAddressRegistry::GetNameText(name).ToStd()] = priority;
        return out;
    }
    static std::set<std::string> StickyInPrefs()
    {
        Set<Symbol, std::less<Symbol>> sticky;
        std::set<std::string> out;
        if (sPrefs->GetKeyValue(Symbol("Resource Sticky Sets"), sticky))
            for (const Symbol& name : sticky)
                out.insert(ResourceAddressRegistry::GetNameText(name).ToStd());
        return out;
    }
};

TEST_F(ResourcePatchSetTest, EnablingTwiceAttachesOnce)
{
    new MemoryLocation("<PatchSrc>/", "patchsrc");
    ResourcePatchSet* pSet = MakeSet("Patch", 50, "<PatchSrc>/", "<>");
    EXPECT_TRUE(pSet->Enable(true, false));
    // Enabling an enabled set succeeds but changes nothing: there is still one child and one
    // notice.
    EXPECT_TRUE(pSet->Enable(true, false));
    EXPECT_TRUE(pSet->IsEnabled());
    EXPECT_EQ(CountChildren(GetRootLocation(), "Patch"), 1);
    EXPECT_EQ(ResourcePatchSet::Find(Symbol("Patch")).Get(), pSet);
    EXPECT_EQ(sNotices, 1);
}

TEST_F(ResourcePatchSetTest, RootDestinationActivatesItsSources)
{
    CountingLocation* pSource = new CountingLocation("<Counted>");
    CountingLocation* pOther = new CountingLocation("<Elsewhere>");
    ResourcePatchSet* pToRoot = MakeSet("ToRoot", 5, "<Counted>", "<>");
    ResourcePatchSet* pToOther = MakeSet("ToOther", 5, "<Counted>", "<Elsewhere>");
    ASSERT_TRUE(pToRoot->Enable(false, false));
    ASSERT_TRUE(pToOther->Enable(false, false));
    // The source now sits under both the root and "<Elsewhere>", yet the count is 1 and not 2:
    // only the mapping to the root activates it. The disables below mirror this with a single
    // deactivation.
    EXPECT_EQ(pSource->mActivated, 1);
    EXPECT_EQ(CountChildren(Ptr<ResourceLogicalLocation>(pOther), "ToOther"), 1);
    ASSERT_TRUE(pToRoot->Disable(false, nullptr));
    ASSERT_TRUE(pToOther->Disable(false, nullptr));
    EXPECT_EQ(pSource->mDeactivated, 1);
    EXPECT_EQ(CountChildren(GetRootLocation(), "ToRoot"), 0);
    EXPECT_EQ(CountChildren(Ptr<ResourceLogicalLocation>(pOther), "ToOther"), 0);
}

TEST_F(ResourcePatchSetTest, MissingSourceLeavesTheSetPendingUntilItExists)
{
    ResourcePatchSet* pSet = MakeSet("Later", 20, "<NotYet>/", "<>");
    // Both calls fail because no location has the mapped name yet. The repeat is there to show
    // that a second failure does not queue the set again.
    EXPECT_FALSE(pSet->Enable(true, false));
    EXPECT_FALSE(pSet->Enable(true, false));
    std::vector<Ptr<ResourcePatchSet>> pending;
    ResourcePatchSet::GetPendingSets(pending);
    ASSERT_EQ(pending.size(), 1u); // listed once
    EXPECT_EQ(pending[0].Get(), pSet);
    EXPECT_EQ(CountChildren(GetRootLocation(), "Later"), 0);
    // A pending set is not recorded as active; its entry appears only once the enable succeeds.
    EXPECT_TRUE(ActiveInPrefs().empty());

    // The next mount makes the location and enables what is pending.
    new MemoryLocation("<NotYet>/", "notyet");
    pending.clear();
    ResourcePatchSet::GetPendingSets(pending);
    // The loop walks a local copy of the pending list, so a set leaving the real list as it is
    // enabled does not disturb the iteration.
    for (Ptr<ResourcePatchSet>& set : pending)
        EXPECT_TRUE(set->Enable(true, true));
    EXPECT_TRUE(pSet->IsEnabled());
    pending.clear();
    ResourcePatchSet::GetPendingSets(pending);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(ActiveInPrefs(), (std::map<std::string, int32_t>{{"Later", 20}}));
}

TEST_F(ResourcePatchSetTest, ActiveSetsListExactlyTheEnabledSets)
{
    new MemoryLocation("<A>/", "a");
    new MemoryLocation("<B>/", "b");
    new MemoryLocation("<C>/", "c");
    ResourcePatchSet* a = MakeSet("SetA", 1, "<A>/", "<>");
    // The only sticky set of the three, so it is the only name that may appear in the sticky list.
    ResourcePatchSet* b = MakeSet("SetB", 2, "<B>/", "<>", ResourcePatchSet::eFlag_Sticky);
    ResourcePatchSet* c = MakeSet("SetC", 3, "<C>/", "<>");
    struct Step
    {
        ResourcePatchSet* mpSet;
        bool mEnable;
        std::map<std::string, int32_t> mActive;
        std::set<std::string> mSticky;
    };
    // Each row switches one set and gives the full contents of both lists afterwards, so a stale
    // entry fails as surely as a missing one. Counting from 0, row 4 disables SetB: SetC with
    // priority 3 remains active and the sticky list becomes empty. Row 7 repeats row 6, showing
    // that disabling a disabled set succeeds and alters nothing.
    const std::vector<Step> steps = {
        {a, true, {{"SetA", 1}}, {}},
        {b, true, {{"SetA", 1}, {"SetB", 2}}, {"SetB"}},
        {c, true, {{"SetA", 1}, {"SetB", 2}, {"SetC", 3}}, {"SetB"}},
        {a, false, {{"SetB", 2}, {"SetC", 3}}, {"SetB"}},
        {b, false, {{"SetC", 3}}, {}},
        {b, true, {{"SetB", 2}, {"SetC", 3}}, {"SetB"}},
        {c, false, {{"SetB", 2}}, {"SetB"}},
        {c, false, {{"SetB", 2}}, {"SetB"}},
    };
    int n = 0;
    for (const Step& step : steps)
    {
        if (step.mEnable)
            EXPECT_TRUE(step.mpSet->Enable(true, false)) << n;
        else
            EXPECT_TRUE(step.mpSet->Disable(false, nullptr)) << n;
        // The row number is printed because every row fails at the same source line.
        EXPECT_EQ(ActiveInPrefs(), step.mActive) << "step " << n;
        EXPECT_EQ(StickyInPrefs(), step.mSticky) << "step " << n;
        ++n;
    }
}

TEST_F(ResourcePatchSetTest, LockedObjectRefusesADisableUnlessForced)
{
    MemoryLocation* pSource = new MemoryLocation("<Held>/", "held");
    pSource->Put("held.testres", "x");
    pSource->Put("free.testres", "y");
    ResourcePatchSet* pSet = MakeSet("Held", 30, "<Held>/", "<>");
    ASSERT_TRUE(pSet->Enable(true, false));
    // Registers the name with the test load routine; without an entry the load fails and GetObject
    // below has no object to return.
    ResourceTest::sLoadable[Symbol("held.testres").GetCRC()] = 1;
    ResourceTest::sLoadable[Symbol("free.testres").GetCRC()] = 2;
    Handle<TestResource> held(Symbol("held.testres"));
    Handle<TestResource> other(Symbol("free.testres"));
    ASSERT_NE(held.GetObject(), nullptr);
    ASSERT_NE(other.GetObject(), nullptr);
    // The lock, not the handle, keeps an object loaded: both names have a live handle here, but
    // only this one is locked.
    held.GetHandleObjectInfo()->AdjustLockCount(1);

    std::vector<Symbol> notUnloaded;
    // A refused disable is not without effect. The set stays enabled and attached and the locked
    // name is reported, but the unlocked object has already been unloaded.
    EXPECT_FALSE(pSet->Disable(false, &notUnloaded));
    EXPECT_EQ(notUnloaded, (std::vector<Symbol>{Symbol("held.testres")}));
    EXPECT_TRUE(pSet->IsEnabled());
    EXPECT_EQ(CountChildren(GetRootLocation(), "Held"), 1);
    EXPECT_FALSE(other.IsLoaded()); // what could go, went

    // Gives back the lock taken above, so the same call now succeeds, unloads the object and
    // detaches the source.
    held.GetHandleObjectInfo()->AdjustLockCount(-1);
    notUnloaded.clear();
    EXPECT_TRUE(pSet->Disable(false, &notUnloaded));
    EXPECT_TRUE(notUnloaded.empty());
    EXPECT_FALSE(pSet->IsEnabled());
    EXPECT_FALSE(held.IsLoaded());
    EXPECT_EQ(CountChildren(GetRootLocation(), "Held"), 0);
}

// Enabling a set unloads the loaded objects its sources would now provide, found at any depth
// under a source, and nothing else; disabling it unloads what it provided.
TEST_F(ResourcePatchSetTest, EnablingUnloadsExactlyWhatItsSourcesHold)
{
    MemoryLocation* pBase = new MemoryLocation("<Base>/", "base");
    // Only the names matter to the loaded objects: the test load routine takes its values from
    // sLoadable and does not read these bytes.
    for (const char* name : {"a.testres", "b.testres", "c.testres"})
        pBase->Put(name, "base");
    ResourcePatchSet* pBaseSet = MakeSet("Base", 10, "<Base>/", "<>");
    ASSERT_TRUE(pBaseSet->Enable(true, false));
    // The patch's names sit in a concrete location under a logical one, among names not loaded.
    ResourceLogicalLocation* pPatch = new ResourceLogicalLocation(ResourceAddressRegistry::NameSymbol("<Patch>/"));
    MemoryLocation* pPatchData = new MemoryLocation("<PatchData>/", "patch");
    for (const char* name : {"b.testres", "unused.testres", "never.testres"})
        pPatchData->Put(name, "patch");
    pPatch->AddChild(Symbol("Inner"), 0, Ptr<ResourceLogicalLocation>(pPatchData));

    std::map<std::string, Handle<TestResource>> handles;
    int32_t value = 1;
    for (const char* name : {"a.testres", "b.testres", "c.testres"})
    {
        // The three objects get the values 1, 2 and 3. They are loaded before the patch is
        // enabled, because only a loaded object can show that it was unloaded.
        ResourceTest::sLoadable[Symbol(name).GetCRC()] = value++;
        handles[name] = Handle<TestResource>(Symbol(name));
        ASSERT_NE(handles[name].GetObject(), nullptr) << name;
    }
    ResourcePatchSet* pPatchSet = MakeSet("Patch", 20, "<Patch>/", "<>");
    ASSERT_TRUE(pPatchSet->Enable(true, false));
    // Loaded are a, b and c; the patch holds b, unused and never. The two groups share only b, so
    // b alone is unloaded.
    EXPECT_TRUE(handles["a.testres"].IsLoaded());
    EXPECT_FALSE(handles["b.testres"].IsLoaded());
    EXPECT_TRUE(handles["c.testres"].IsLoaded());

    // Loads b again, this time with the patch enabled. Without this step b would already be
    // unloaded and the check after the disable would prove nothing.
    ASSERT_NE(handles["b.testres"].GetObject(), nullptr);
    ASSERT_TRUE(pPatchSet->Disable(false, nullptr));
    EXPECT_TRUE(handles["a.testres"].IsLoaded());
    EXPECT_FALSE(handles["b.testres"].IsLoaded());
    EXPECT_TRUE(handles["c.testres"].IsLoaded());
}

TEST_F(ResourcePatchSetTest, FindAndMasks)
{
    // No location "<X>" is made and no set is enabled: sets are listed and found by name as soon
    // as they exist.
    MakeSet("Game Data", 1, "<X>", "<>");
    MakeSet("Game Patch", 2, "<X>", "<>");
    MakeSet("User Data", 3, "<X>", "<>");
    std::set<Symbol> names;
    String mask("Game*");
    ResourcePatchSet::GetSetNames(names, &mask);
    EXPECT_EQ(names, (std::set<Symbol>{Symbol("Game Data"), Symbol("Game Patch")}));
    // Emptied so that the count of 3 comes from the call without a mask alone.
    names.clear();
    ResourcePatchSet::GetSetNames(names, nullptr);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_FALSE(ResourcePatchSet::Find(Symbol("Nope")));
}

} // namespace

// Sets mapping locations under themselves, directly or round a ring, are refused: a search for
// a missing name ends instead of going round for ever.
TEST_F(ResourcePatchSetTest, ALocationIsNeverPlacedUnderItself)
{
    CountingLocation* pA = new CountingLocation("<RingA>");
    CountingLocation* pB = new CountingLocation("<RingB>");
    ResourcePatchSet* pSelf = MakeSet("Self", 5, "<RingA>", "<RingA>");
    ResourcePatchSet* pAUnderB = MakeSet("AUnderB", 5, "<RingA>", "<RingB>");
    ResourcePatchSet* pBUnderA = MakeSet("BUnderA", 5, "<RingB>", "<RingA>");
    // The order decides which half of the ring is refused. AUnderB comes first and places A
    // beneath B, so BUnderA would close the ring and gets no child. Return values are ignored
    // here; the child counts show the outcome.
    pSelf->Enable(false, false);
    pAUnderB->Enable(false, false);
    pBUnderA->Enable(false, false);
    EXPECT_EQ(CountChildren(Ptr<ResourceLogicalLocation>(pA), "Self"), 0);
    EXPECT_EQ(CountChildren(Ptr<ResourceLogicalLocation>(pB), "AUnderB"), 1);
    EXPECT_EQ(CountChildren(Ptr<ResourceLogicalLocation>(pA), "BUnderA"), 0);
    // The search is tried from both ends: from A, which got no child, and from B, which has A
    // beneath it.
    EXPECT_FALSE(pA->LocateConcreteLocation(Symbol("missing.prop")));
    EXPECT_FALSE(pB->LocateConcreteLocation(Symbol("missing.prop")));
}
