/*
 * Checks how a resource name is turned into the location that holds it. The search starts at the
 * root and goes through attached children from high to low priority, with ties in the order of
 * attaching, until a concrete location has the name. Trees are built from in-memory locations
 * filled with short strings, so no disk is involved. Each location joins a global list on creation
 * and stays there when the last pointer goes, until all are destroyed together; the tests
 * therefore create them with a bare new and go on using the raw pointers.
 */
#include "resources/ResourceLocationTestUtil.h"

#include "resources/ParsedResourceAddress.h"

namespace
{
// The result may be dropped at once: the location still counts in the global list, which one test
// below relies on.
Ptr<ResourceLogicalLocation> Logical(const char* name)
{
    return Ptr<ResourceLogicalLocation>(new ResourceLogicalLocation(ResourceAddressRegistry::NameSymbol(name)));
}

Symbol LocationSetName(const char* name)
{
    return ResourceAddressRegistry::NameSymbol(name);
}
} // namespace

TEST_F(LocationTreeTest, HigherPriorityChildWinsAName)
{
    CreateRootLocation();
    auto* user = new MemoryLocation("<User>/", "user");
    auto* game = new MemoryLocation("<Game>/", "game");
    user->Put("a.prop", "user");
    game->Put("a.prop", "game");
    game->Put("b.prop", "game");
    // The game folder is attached first and still loses a.prop to the user folder, so priority
    // decides here and not order.
    GetRootLocation()->AddChild(LocationSetName("Game"), 100, Ptr<ResourceLogicalLocation>(game));
    SetUserLocation(Ptr<ResourceConcreteLocation>(user));

    EXPECT_EQ(LocateResource(Symbol("a.prop")).Get(), user);
    // Names match without regard to case.
    EXPECT_EQ(LocateResource(Symbol("A.PROP")).Get(), user);
    EXPECT_EQ(LocateResource(Symbol("b.prop")).Get(), game);
    EXPECT_FALSE(LocateResource(Symbol("c.prop")));
    EXPECT_TRUE(ResourceIsLocatable(Symbol("b.prop")));
    // The address of a found resource is its location's address with the name as child; a name not
    // found gives an empty address.
    EXPECT_EQ(LocateResourceAddress(Symbol("b.prop")), ResourceAddressMakeChild(game->GetAddress(), Symbol("b.prop")));
    EXPECT_TRUE(LocateResourceAddress(Symbol("c.prop")).IsEmpty());

    // The resolution of a locator address goes through the same search.
    ResourceAddress resolved = ResourceAddressResolveToConcrete(ParseResourceAddress("a.prop"));
    EXPECT_EQ(resolved, ResourceAddressMakeChild(user->GetAddress(), Symbol("a.prop")));
    EXPECT_EQ(ResourceAddressGetLocationAddress(ParseResourceAddress("a.prop")),
              ResourceAddressRegistry::Intern(user->GetAddress()));
    EXPECT_TRUE(ResourceAddressResolveToConcrete(ParseResourceAddress("missing.prop")).IsEmpty());

    // Listing: the earlier (higher-priority) location's entry wins.
    ResourceLocationMap locations;
    EXPECT_TRUE(GetResourceLocations(locations, nullptr));
    // Three files are stored but only two names, so a.prop must be listed once. The size is
    // checked first because indexing a map with a missing name would add it.
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[Symbol("a.prop")].Get(), user);
    EXPECT_EQ(locations[Symbol("b.prop")].Get(), game);
}

TEST_F(LocationTreeTest, EqualPrioritiesSearchInAttachOrder)
{
    Ptr<ResourceLogicalLocation> parent = Logical("<Parent>");
    auto* first = new MemoryLocation("<First>/", "first");
    auto* second = new MemoryLocation("<Second>/", "second");
    first->Put("x", "1");
    second->Put("x", "2");
    // Same set name and same priority, so only the order of attaching is left to decide.
    parent->AddChild(LocationSetName("S"), 5, Ptr<ResourceLogicalLocation>(first));
    parent->AddChild(LocationSetName("S"), 5, Ptr<ResourceLogicalLocation>(second));
    EXPECT_EQ(parent->LocateConcreteLocation(Symbol("x")).Get(), first);

    std::vector<Symbol> names, sets;
    std::vector<int32_t> priorities;
    // Attaching the second location again under another set adds an entry and does not move the
    // old one. At 7 it comes before both fives, so the order is Second, First, Second.
    parent->AddChild(LocationSetName("T"), 7, Ptr<ResourceLogicalLocation>(second));
    // The three lists run side by side: the same index in each describes one attachment.
    parent->GetChildren(names, sets, priorities);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], Symbol("<Second>/"));
    EXPECT_EQ(priorities, (std::vector<int32_t>{7, 5, 5}));
    EXPECT_EQ(names[1], Symbol("<First>/"));
}

TEST_F(LocationTreeTest, RemovingAChildAttachedTwiceRemovesOneEntryPerCall)
{
    Ptr<ResourceLogicalLocation> parent = Logical("<Parent>");
    Ptr<ResourceLogicalLocation> child(new MemoryLocation("<Child>/", "child"));
    parent->AddChild(LocationSetName("S"), 1, child);
    parent->AddChild(LocationSetName("S"), 2, child);
    // Uses new lists on each call, so what an earlier call collected cannot add to the count.
    auto count = [&] {
        std::vector<Symbol> n, s;
        std::vector<int32_t> p;
        parent->GetChildren(n, s, p);
        return n.size();
    };
    EXPECT_EQ(count(), 2u);
    // The set name has to match as well as the child, so this removes nothing.
    parent->RemoveChild(LocationSetName("Other"), child);
    EXPECT_EQ(count(), 2u);
    // Both entries match here, yet only one may go, so each attachment needs a removal of its own.
    parent->RemoveChild(LocationSetName("S"), child);
    EXPECT_EQ(count(), 1u);
    parent->RemoveChild(LocationSetName("S"), child);
    EXPECT_EQ(count(), 0u);
}

// Without a root the lookups answer empty or false instead of failing, so they may be called
// before the tree is built.
TEST_F(LocationTreeTest, NoRootFindsNothing)
{
    EXPECT_FALSE(GetRootLocation());
    EXPECT_FALSE(LocateResource(Symbol("a.prop")));
    EXPECT_FALSE(ResourceIsLocatable(Symbol("a.prop")));
    ResourceSymbolSet symbols;
    EXPECT_FALSE(GetResourceSymbols(symbols, nullptr));
}

TEST_F(LocationTreeTest, FindLogicalLocationTellsConcreteFromLogical)
{
    CreateRootLocation();
    auto* userFolder = new MemoryLocation("<User>/", "user");
    SetUserLocation(Ptr<ResourceConcreteLocation>(userFolder));
    // The trailing slash tells the two apart: "<User>/" is the folder itself, and "<User>" is the
    // logical location it is attached to.
    EXPECT_EQ(FindLogicalLocation(Symbol("<User>/")).Get(), userFolder);
    Ptr<ResourceLogicalLocation> logical = FindLogicalLocation(Symbol("<User>"));
    ASSERT_TRUE(logical);
    EXPECT_NE(logical.Get(), userFolder);
    EXPECT_EQ(dynamic_cast<ResourceConcreteLocation*>(logical.Get()), nullptr);

    std::set<Ptr<ResourceLogicalLocation>> found;
    // The lower-case pattern matches both names, with and without the slash, so two locations are
    // found.
    FindLogicalLocations(found, String("<user>*"));
    EXPECT_EQ(found.size(), 2u);

    // A logical address resolves through the concrete location of exactly that name.
    ResourceAddress resolved = ResourceAddressResolveToConcrete(ParseResourceAddress("logical:<User>/prefs.prop"));
    // The file prefs.prop was never stored, so resolving a logical address gives the place a
    // resource would have and does not ask whether it exists.
    EXPECT_EQ(resolved, ResourceAddressMakeChild(userFolder->GetAddress(), Symbol("prefs.prop")));

    SetTempLocation(Ptr<ResourceConcreteLocation>(new MemoryLocation("<Temp>/", "temp")));
    ASSERT_TRUE(FindLogicalLocation(Symbol("<Temp>")));
    std::vector<Symbol> n, s;
    std::vector<int32_t> p;
    GetRootLocation()->GetChildren(n, s, p);
    // The temp location exists and can be found by name, but it is not a child of the root, so the
    // ordinary search does not pass through it.
    EXPECT_EQ(n, std::vector<Symbol>{Symbol("<User>")});
    EXPECT_EQ(p, std::vector<int32_t>{kUserLocationPriority});

    // Both folders come through enabled resource sets that scripts find by name.
    const struct
    {
        // The resource set's name, which the logical location also keeps as the set its folder was
        // attached under.
        const char* mSet;
        const char* mLogical;
        const char* mFolder;
    } rows[] = {{"User Data", "<User>", "<User>/"}, {"Temp Space", "<Temp>", "<Temp>/"}};
    for (const auto& row : rows)
    {
        Ptr<ResourcePatchSet> set = ResourcePatchSet::Find(LocationSetName(row.mSet));
        ASSERT_TRUE(set) << row.mSet;
        EXPECT_TRUE(set->IsEnabled()) << row.mSet;
        ASSERT_EQ(set->GetMappings().GetSize(), 1) << row.mSet;
        // A mapping leads from the folder to the logical location.
        EXPECT_EQ(set->GetMappings()[0].mSrcLocation, Symbol(row.mFolder)) << row.mSet;
        EXPECT_EQ(set->GetMappings()[0].mDstLocation, Symbol(row.mLogical)) << row.mSet;
        std::vector<Symbol> children, setNames;
        std::vector<int32_t> priorities;
        // Used without a check of its own, since both logical locations were confirmed above.
        FindLogicalLocation(Symbol(row.mLogical))->GetChildren(children, setNames, priorities);
        EXPECT_EQ(children, std::vector<Symbol>{Symbol(row.mFolder)}) << row.mSet;
        EXPECT_EQ(setNames, std::vector<Symbol>{LocationSetName(row.mSet)}) << row.mSet;
    }
    std::set<Symbol> setNames;
    ResourcePatchSet::GetSetNames(setNames, nullptr);
    // Looks only for these two names, so other sets may be present.
    EXPECT_EQ(setNames.count(LocationSetName("User Data")), 1u);
    EXPECT_EQ(setNames.count(LocationSetName("Temp Space")), 1u);
}

TEST_F(LocationTreeTest, RegistryFindsNewestByNameAndOnlyListOneByAddress)
{
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<Nobody>/")));
    // Two locations share a name but not an address. By name the later one answers, and the older
    // one can still be reached by its address.
    auto* older = new MemoryLocation("<Same>/", "older");
    auto* newer = new MemoryLocation("<Same>/", "newer");
    EXPECT_EQ(ResourceConcreteLocation::Find(Symbol("<Same>/")).Get(), newer);
    EXPECT_EQ(ResourceConcreteLocation::FindByAddress(older->GetAddress()).Get(), older);

    // The third argument of 0 keeps this one out of the search by address, while the search by
    // name still finds it.
    auto* hidden = new MemoryLocation("<Hidden>/", "hidden", 0);
    EXPECT_EQ(ResourceConcreteLocation::Find(Symbol("<Hidden>/")).Get(), hidden);
    EXPECT_FALSE(ResourceConcreteLocation::FindByAddress(hidden->GetAddress()));

    ResourceSymbolSet names;
    ResourceConcreteLocation::CollectLocationNames(names);
    // Three locations but two names, since the shared one is collected once.
    EXPECT_EQ(names, (ResourceSymbolSet{Symbol("<Same>/"), Symbol("<Hidden>/")}));
}

TEST_F(LocationTreeTest, DroppingTheLastPointerKeepsTheLocation)
{
    {
        Ptr<ResourceConcreteLocation> held(new MemoryLocation("<Kept>/", "kept"));
        EXPECT_EQ(held->GetConcreteRefCount(), 1);
    }
    // The count fell to zero at the end of the scope above and the location lives on. A new
    // pointer brings it to 1, not 2, so the old count was given back.
    Ptr<ResourceConcreteLocation> again = ResourceConcreteLocation::Find(Symbol("<Kept>/"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetConcreteRefCount(), 1);
}

TEST_F(LocationTreeTest, ExistingAddressEntriesWin)
{
    auto* location = new MemoryLocation("<L>/", "l");
    location->Put("a.prop", "x");
    location->Put("b.prop", "y");
    ResourceAddressMap map;
    ResourceAddress earlier = ParseResourceAddress("/elsewhere/a.prop");
    // Already in the map before the location adds its own, so it must keep pointing elsewhere
    // while only b.prop is filled in.
    map[Symbol("a.prop")] = earlier;
    EXPECT_TRUE(location->GetResourceAddresses(map, nullptr));
    EXPECT_EQ(map[Symbol("a.prop")], earlier);
    EXPECT_EQ(map[Symbol("b.prop")], ResourceAddressMakeChild(location->GetAddress(), Symbol("b.prop")));
}

TEST_F(LocationTreeTest, NamesOfALocationWhoseSymbolsFailAreEmptyButTrue)
{
    auto* location = new MemoryLocation("<F>/", "f");
    location->Put("a.prop", "x");
    // Makes the listing of symbols fail although a file is stored. The names call still answers
    // true, so its result alone does not tell an empty location from one that could not be listed.
    location->mbFailSymbols = true;
    ResourceNameSet names;
    EXPECT_TRUE(location->GetResourceNames(names, nullptr));
    EXPECT_TRUE(names.empty());
}

namespace
{
// The hook is a plain function that receives only the address, so what it records has to live
// outside the test.
std::vector<ResourceAddress> sCreated;
void RecordCreated(const ResourceAddress& address)
{
    sCreated.push_back(address);
}
} // namespace

TEST_F(LocationTreeTest, CreatingAResourceTellsTheHandleTable)
{
    sCreated.clear();
    ResourceConcreteLocation::SetResourceCreatedHook(&RecordCreated);
    auto* location = new MemoryLocation("<C>/", "c");
    Ptr<DataStream> stream = location->CreateStream(String("new.prop"), eResourceStream_Write);
    // Taken out before the first ASSERT, so that a failure below cannot leave the hook in place
    // for later tests.
    ResourceConcreteLocation::SetResourceCreatedHook(nullptr);
    ASSERT_TRUE(stream);
    // Exactly one report is expected for one created stream.
    ASSERT_EQ(sCreated.size(), 1u);
    EXPECT_EQ(sCreated[0], ResourceAddressMakeChild(location->GetAddress(), Symbol("new.prop")));
}

TEST_F(LocationTreeTest, MirrorCopiesAndDeletesOthers)
{
    auto* source = new MemoryLocation("<Src>/", "src");
    auto* destination = new MemoryLocation("<Dst>/", "dst");
    source->Put("a.prop", "aaa");
    source->Put("empty.prop", "");
    destination->Put("stale.prop", "old");
    destination->Put("empty.prop", "old");
    // The last argument asks for resources absent from the source to be deleted. Only a.prop
    // counts as copied; stale.prop and empty.prop are removed from the destination.
    int32_t copied = ResourceConcreteLocation::MirrorLocation(Ptr<ResourceConcreteLocation>(destination),
                                                              Ptr<ResourceConcreteLocation>(source), true);
    EXPECT_EQ(copied, 1);
    EXPECT_TRUE(destination->HasResource(Symbol("a.prop")));
    EXPECT_FALSE(destination->HasResource(Symbol("stale.prop")));
    // Its copy moved nothing, so it counts as missing from the source.
    EXPECT_FALSE(destination->HasResource(Symbol("empty.prop")));
}

TEST_F(LocationTreeTest, DestroyAllEmptiesTheList)
{
    // Neither location is held by a pointer here, so the count of 2 shows that the list itself
    // keeps them.
    Logical("<A>");
    new MemoryLocation("<B>/", "b");
    EXPECT_EQ(GetLogicalLocationCount(), 2);
    DestroyAllLogicalLocations();
    EXPECT_EQ(GetLogicalLocationCount(), 0);
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<B>/")));
}
