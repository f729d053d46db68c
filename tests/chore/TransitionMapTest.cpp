// Transition maps, clip-resource filters and the default files of the transition-map module
// and the animation groups.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "animation/TransitionMapHooks.h"
#include "chore/Chore.h"
#include "chore/TransitionMap.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "support/FuzzSeeds.h"
#include "support/ObjectImage.h"
#include "support/ResourceScope.h"

namespace
{
// Each test runs inside a resource scope with the game, animation and chore types registered. The
// tests fetch descriptions of maps, filters, handles and property sets by C++ type, so the
// registrations have to come before the first lookup.
class TransitionMapTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        ResourceScope::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
    }
};

TEST_F(TransitionMapTest, NewRemapperIsTheIdentityCurve)
{
    TransitionRemapper remapper;
    // A new curve is not empty: it has a knot key of 0 at time 0 and a smooth key of 1 at time 1,
    // over the value range 0 to 1. A map entry made by operator[] starts with the same two keys,
    // which the key counts in the round-trip test rely on.
    const KeyframedValue<float>& keys = remapper.mRemapKeys;
    EXPECT_EQ(keys.mName, Symbol("transition map"));
    EXPECT_EQ(keys.GetKind(), 2);
    EXPECT_FLOAT_EQ(keys.mMinVal, 0.0f);
    EXPECT_FLOAT_EQ(keys.mMaxVal, 1.0f);
    ASSERT_EQ(keys.GetNumKeys(), 2);
    EXPECT_FLOAT_EQ(keys.mSamples[0].mTime, 0.0f);
    EXPECT_FLOAT_EQ(keys.mSamples[0].mValue, 0.0f);
    EXPECT_EQ(keys.mSamples[0].mTangentMode, eTangentKnot);
    EXPECT_FLOAT_EQ(keys.mSamples[1].mTime, 1.0f);
    EXPECT_FLOAT_EQ(keys.mSamples[1].mValue, 1.0f);
    EXPECT_EQ(keys.mSamples[1].mTangentMode, eTangentSmooth);
}

TEST_F(TransitionMapTest, MapsRoundTripEmptyAndWithCurves)
{
    TransitionMap empty;
    TransitionMap emptyBack;
    ASSERT_TRUE(testsupport::ReadImage(testsupport::WriteImage(&empty, GetMetaClassDescription<TransitionMap>()), &emptyBack,
                                       GetMetaClassDescription<TransitionMap>()));
    EXPECT_TRUE(emptyBack.mTransitionRemappers.empty());

    auto* pMap = new TransitionMap();
    TransitionMap& map = *pMap;
    // Looking up a missing name creates the entry with its default curve, so this one ends with 2
    // + 1 = 3 keys, while AG_Face below is created by the lookup alone and keeps 2.
    map.mTransitionRemappers["AG_Head"].mRemapper.mRemapKeys.AddKey(0.5f, 0.25f, eTangentKnot);
    map.mTransitionRemappers["AG_Face"];
    TransitionMap back;
    const std::string image = testsupport::WriteImage(&map, GetMetaClassDescription<TransitionMap>());
    // The fuzz seed is the very image that is read back next, so the seed is known to be a valid
    // map with two curves.
    testsupport::WriteFuzzSeed("Chore", "tmap-two-curves", image);
    ASSERT_TRUE(testsupport::ReadImage(image, &back, GetMetaClassDescription<TransitionMap>()));
    // The size has to be checked before the lookups. operator[] would insert a lost entry with a
    // default curve, and a missing AG_Face would then still show the expected 2 keys.
    ASSERT_EQ(back.mTransitionRemappers.size(), 2u);
    EXPECT_EQ(back.mTransitionRemappers["AG_Head"].mRemapper.mRemapKeys.GetNumKeys(), 3);
    EXPECT_EQ(back.mTransitionRemappers["AG_Face"].mRemapper.mRemapKeys.GetNumKeys(), 2);
}

TEST_F(TransitionMapTest, MapNamesWithoutExtensionGetTmap)
{
    Handle<TransitionMap> handle;
    MetaClassDescription* pType = GetMetaClassDescription<Handle<TransitionMap>>();
    // Text conversion completes a bare name: "walk_blend" becomes "walk_blend.tmap", while a name
    // that already has the extension is kept and does not become "other.tmap.tmap".
    ASSERT_EQ(Meta::FromString(&handle, pType, String("walk_blend")), eMetaOp_Succeed);
    EXPECT_EQ(handle.GetObjectName(), Symbol("walk_blend.tmap"));
    ASSERT_EQ(Meta::FromString(&handle, pType, String("other.tmap")), eMetaOp_Succeed);
    EXPECT_EQ(handle.GetObjectName(), Symbol("other.tmap"));
    // The handle still names other.tmap here, so this also shows that the empty marker, with its
    // leading space, clears a handle that was set before.
    ASSERT_EQ(Meta::FromString(&handle, pType, String(" (empty)")), eMetaOp_Succeed);
    EXPECT_TRUE(handle.IsEmpty());
}

// The filter a nested chore is played with, converted from its editor form.
PerAgentClipResourceFilter Convert(const Map<String, Set<Symbol>>& source)
{
    PerAgentClipResourceFilter filter;
    // A non-fatal check, because the fatal gtest assertions return without a value and cannot be
    // used in a function that returns the filter.
    EXPECT_EQ(Meta::ConvertFrom(&filter, GetMetaClassDescription<PerAgentClipResourceFilter>(), &source,
                                GetMetaClassDescription<Map<String, Set<Symbol>>>()),
              eMetaOp_Succeed);
    return filter;
}

TEST_F(TransitionMapTest, OnlyTheAllKeyAcceptsEveryAgentNotExcluded)
{
    Map<String, Set<Symbol>> source;
    // The key alone is enough: the set of resources under it stays empty.
    source[kChoreClipFilterAll];
    PerAgentClipResourceFilter all = Convert(source);
    all.mExcludedAgents.insert(String("Guard"));
    // The out parameter receives the resource filter of an agent listed by name. "hero" is
    // accepted through the mode and has no entry of its own, so there is no filter to hand out and
    // the pointer is null after the call.
    const ClipResourceFilter* pResources = nullptr;
    EXPECT_TRUE(all.AcceptsAgent("hero", &pResources));
    EXPECT_EQ(pResources, nullptr);
    // Excluded names are compared without regard to case: "Guard" was inserted and "GUARD" is
    // refused.
    EXPECT_FALSE(all.AcceptsAgent("GUARD", &pResources));

    Map<String, Set<Symbol>> one;
    // Here the "all" symbol is among the resources of one agent, not among the agents. It opens
    // every resource name to Hero but no other agent, so "guard" is still refused below.
    one["Hero"].insert(Symbol(kChoreClipFilterAll));
    PerAgentClipResourceFilter onlyHero = Convert(one);
    EXPECT_TRUE(onlyHero.AcceptsAgent("hERO", &pResources));
    ASSERT_NE(pResources, nullptr);
    EXPECT_TRUE(ClipFilterAcceptsResource(*pResources, Symbol("anything")));
    EXPECT_FALSE(onlyHero.AcceptsAgent("guard", &pResources));

    // The key that comes last in key order decides the mode.
    Map<String, Set<Symbol>> both;
    // In standard order "Zed" follows the "all" key, so it is converted last and switches the
    // exclusive mode off again. The filter then accepts just the listed agents: "zed" with
    // wave.anm, but not "hero".
    both[kChoreClipFilterAll];
    both["Zed"].insert(Symbol("wave.anm"));
    PerAgentClipResourceFilter mixed = Convert(both);
    EXPECT_FALSE(mixed.mbExclusiveMode);
    // A caller that wants just the yes or no may pass null for the resource filter.
    EXPECT_FALSE(mixed.AcceptsAgent("hero", nullptr));
    ASSERT_TRUE(mixed.AcceptsAgent("zed", &pResources));
    EXPECT_TRUE(ClipFilterAcceptsResource(*pResources, Symbol("wave.anm")));
    EXPECT_FALSE(ClipFilterAcceptsResource(*pResources, Symbol("other.anm")));
}

// A source map of case-insensitive key order converts in that order: there the "all" key comes
// after "apple" and decides the mode, where the standard order would put it first.
TEST_F(TransitionMapTest, ACaseInsensitiveSourceMapConvertsInItsOwnOrder)
{
    using NoCaseMap = Map<String, Set<Symbol>, StringCompareCaseInsensitive>;
    NoCaseMap source;
    source["apple"].insert(Symbol("wave.anm"));
    source[kChoreClipFilterAll];
    PerAgentClipResourceFilter filter;
    ASSERT_EQ(Meta::ConvertFrom(&filter, GetMetaClassDescription<PerAgentClipResourceFilter>(), &source,
                                GetMetaClassDescription<NoCaseMap>()),
              eMetaOp_Succeed);
    // Exclusive mode does not discard the entries read before it. "APPLE" is still found, without
    // regard to case, and stays limited to wave.anm, while the unlisted "hero" is let in by the
    // mode.
    EXPECT_TRUE(filter.mbExclusiveMode);
    const ClipResourceFilter* pResources = nullptr;
    ASSERT_TRUE(filter.AcceptsAgent("APPLE", &pResources));
    ASSERT_NE(pResources, nullptr);
    EXPECT_TRUE(ClipFilterAcceptsResource(*pResources, Symbol("wave.anm")));
    EXPECT_FALSE(ClipFilterAcceptsResource(*pResources, Symbol("other.anm")));
    EXPECT_TRUE(filter.AcceptsAgent("hero", nullptr)) << "every agent not excluded";

    // The same two keys in a map of standard order give the opposite mode, because "apple" is now
    // the one converted last.
    Map<String, Set<Symbol>> standard;
    standard["apple"].insert(Symbol("wave.anm"));
    standard[kChoreClipFilterAll];
    EXPECT_FALSE(Convert(standard).mbExclusiveMode);
}

// A source of any other type takes the default conversion, which has nothing to convert: the
// filter is left as it was.
TEST_F(TransitionMapTest, AFilterFromAnotherSourceTypeIsLeftAsItWas)
{
    PerAgentClipResourceFilter filter;
    // A new filter is exclusive with both agent sets empty. The one excluded name marks it, so a
    // conversion that reset the filter before failing would show up in the size check at the end.
    filter.mExcludedAgents.insert(String("Guard"));
    const String text("Hero");
    EXPECT_EQ(Meta::ConvertFrom(&filter, GetMetaClassDescription<PerAgentClipResourceFilter>(), &text,
                                GetMetaClassDescription<String>()),
              eMetaOp_Fail);
    EXPECT_TRUE(filter.mbExclusiveMode);
    EXPECT_TRUE(filter.mIncludedAgents.empty());
    EXPECT_EQ(filter.mExcludedAgents.size(), 1u);
}

// With a single key the curve has the same value at whatever time it is sampled. The bone tests
// can therefore tell from the returned number which group's curve was used, without regard to the
// sampling position.
KeyframedValue<float> ConstantCurve(float value)
{
    KeyframedValue<float> curve;
    curve.AddKey(0.0f, value, eTangentKnot);
    return curve;
}

// A mixer given the map resolves its groups' priorities from the animation-group table; a bone
// then takes the curve of its member group (weight 0.5 or more) of highest priority, the first by
// name among equals, and k when none.
TEST_F(TransitionMapTest, MixersResolveGroupPrioritiesAndBonesTakeTheirGroupsCurve)
{
    // Registering installs the transition-map hooks, through which mixers reach the code that
    // resolves groups. The check on the bone-factor hook makes a missing registration fail here
    // and not as a wrong number later.
    AnimationGroups::Register();
    ASSERT_TRUE(GetTransitionMapHooks().mpGetBoneFactor);
    // The object cache unloads (deletes) both runtime objects when the test's scope ends.
    auto* pGroups = new PropertySet();
    AnimationGroups::WriteAnimationGroupProperties(*pGroups);
    // Two rows are added to the default groups for the edge cases: a priority below zero, and a
    // key whose value is a string and not a group record.
    ResourceGroupInfo negative;
    negative.mPriority = -2;
    pGroups->SetKeyValue(Symbol("AG_Negative"), negative);
    pGroups->SetKeyValue(Symbol("AG_Text"), String("not a group"));
    // The table is added under the file name of the group table, so mixers resolve priorities from
    // this object and no file is needed.
    Handle<PropertySet> hGroups(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<PropertySet>(), pGroups, true,
        ResourceAddress(Symbol("anim_group_properties.prop"), eResourceScheme_Locator)));

    auto* pMap = new TransitionMap();
    TransitionMap& map = *pMap;
    // Each group gets its own constant, so a returned factor identifies the group that was chosen.
    map.mTransitionRemappers["AG_Head"].mRemapper.mRemapKeys = ConstantCurve(0.3f);     // priority 3
    map.mTransitionRemappers["AG_ArmLeft"].mRemapper.mRemapKeys = ConstantCurve(0.6f);  // priority 3
    map.mTransitionRemappers["AG_Mouth"].mRemapper.mRemapKeys = ConstantCurve(0.9f);    // priority 5
    map.mTransitionRemappers["AG_Negative"].mRemapper.mRemapKeys = ConstantCurve(0.1f); // priority -2
    map.mTransitionRemappers["AG_Text"].mRemapper.mRemapKeys = ConstantCurve(0.2f);     // no group: 0
    // The preset 77 must be overwritten. A name that the table does not hold resolves to 0 and
    // does not keep the old value.
    map.mTransitionRemappers["Unknown"].mGroupPriority = 77;                            // not a key: 0
    HandleBase hMap = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<TransitionMap>(), pMap, true, ResourceAddress(Symbol("groups.tmap"), eResourceScheme_Locator));

    AnimationMixerBase* pMixer = CreateAnimationMixerFor(GetMetaClassDescription<float>());
    ASSERT_NE(pMixer, nullptr);
    Ptr<PlaybackController> controller(new PlaybackController());
    KeyframedValue<float> value = ConstantCurve(1.0f);
    // Passing the map along with the value is what triggers the resolving. The priorities are
    // written into the map object itself, which is why the rows below can read them from it.
    pMixer->AddValue(controller.Get(), &value, &hMap, kContributionOnes, 1);
    const struct
    {
        const char* mpGroup;
        int32_t mPriority;
    } priorities[] = {{"AG_Head", 3}, {"AG_ArmLeft", 3}, {"AG_Mouth", 5}, {"AG_Negative", -2}, {"AG_Text", 0}, {"Unknown", 0}};
    for (const auto& row : priorities)
        EXPECT_EQ(map.mTransitionRemappers[row.mpGroup].mGroupPriority, row.mPriority) << row.mpGroup;
    // Order matters: the mixer goes first, then the reference held here, so that
    // DeleteUnreferenced finds the controller with no reference left.
    delete pMixer;
    controller = nullptr;
    PlaybackController::DeleteUnreferenced();

    // The fallback k is 0.75, a value that no curve has, so a row expecting 0.75 shows that no
    // group was taken. AG_Negative returns it although the map has a 0.1 curve for that group,
    // because priority -2 does not qualify. AG_Text at priority 0 does qualify and gives 0.2. With
    // AG_Head (3) and AG_Mouth (5) both counting, the mouth's 0.9 wins.
    const struct
    {
        std::vector<std::pair<const char*, float>> mMembership;
        float mFactor;
    } bones[] = {
        {{}, 0.75f},
        {{{"AG_Head", 1.0f}}, 0.3f},
        {{{"AG_Head", 1.0f}, {"AG_ArmLeft", 1.0f}}, 0.6f}, // equal priorities: the first name wins
        {{{"AG_Head", 1.0f}, {"AG_Mouth", 0.5f}}, 0.9f},    // 0.5 counts
        {{{"AG_Head", 1.0f}, {"AG_Mouth", 0.49f}}, 0.3f},   // 0.49 does not
        {{{"AG_Negative", 1.0f}}, 0.75f},                   // below 0: never chosen
        {{{"AG_Text", 1.0f}}, 0.2f},
        {{{"Elsewhere", 1.0f}}, 0.75f},
    };
    for (size_t i = 0; i < sizeof(bones) / sizeof(bones[0]); ++i)
    {
        Map<String, float> membership;
        for (const auto& [group, weight] : bones[i].mMembership)
            membership[String(group)] = weight;
        EXPECT_FLOAT_EQ(AnimationGroups::GetBoneFactor(&map, membership, 0.75f), bones[i].mFactor) << "row " << i;
    }
    // The hooks are global and outlast this test, so the default set is put back once the bone
    // factors are done.
    SetTransitionMapHooks(TransitionMapHooks());

    // Handles of both chore-area types mix like every resource handle.
    for (MetaClassDescription* pType :
         {GetMetaClassDescription<Handle<TransitionMap>>(), GetMetaClassDescription<Handle<ResourceGroupInfo>>()})
    {
        AnimationMixerBase* pHandleMixer = CreateAnimationMixerFor(pType);
        ASSERT_NE(pHandleMixer, nullptr) << pType->GetName();
        EXPECT_EQ(pHandleMixer->GetValueMetaClassDescription(), pType);
        delete pHandleMixer;
    }
}

// A group table that is only on disk is loaded when a mixer is first given a map: the groups
// take the priorities the file holds.
TEST_F(TransitionMapTest, AGroupTableOnDiskIsLoadedForTheFirstMixer)
{
    AnimationGroups::Register();
    const std::string primitives = testsupport::MakeTempFolder("TransitionMapGroupsOnDisk");
    ASSERT_FALSE(primitives.empty());
    {
        // The inner block ends the local references to the location and the map before the handle
        // table and the locations are destroyed further down.
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol(AnimationGroups::kPrimitivesLocation), String(primitives.c_str()), 0);
        ASSERT_TRUE(location);
        CreateRootLocation();
        // The folder is mounted under the root so that the table can be found by its bare name,
        // which is how the handle below refers to it.
        GetRootLocation()->AddChild(Symbol("primitives"), 100, Ptr<ResourceLogicalLocation>(location.Get()));
        // This writes the default table into the folder mounted above, so the location has to
        // exist before the call.
        AnimationGroups::WriteAnimationGroupsToPrimitives(nullptr);
        Handle<PropertySet> hGroups;
        // Setting the name creates the record but does not load the file. That state is the
        // precondition of the whole test and is asserted before the mixer is made.
        hGroups.SetFromName(Symbol(AnimationGroups::kAnimationGroupsFile));
        HandleObjectInfo* pRecord = hGroups.GetHandleObjectInfo();
        ASSERT_NE(pRecord, nullptr);
        ASSERT_FALSE(pRecord->IsLoaded()) << "the row needs a table not loaded yet";

        auto* pMap = new TransitionMap();
        // -1 is neither the priority in the table nor the 0 given to unknown groups, so the later
        // 5 and 3 can only come from the loaded file.
        pMap->mTransitionRemappers["AG_Mouth"].mGroupPriority = -1;
        pMap->mTransitionRemappers["AG_Head"].mGroupPriority = -1;
        HandleBase hMap = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<TransitionMap>(), pMap, true, ResourceAddress(Symbol("disk.tmap"), eResourceScheme_Locator));
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(GetMetaClassDescription<float>());
        ASSERT_NE(pMixer, nullptr);
        Ptr<PlaybackController> controller(new PlaybackController());
        KeyframedValue<float> value = ConstantCurve(1.0f);
        pMixer->AddValue(controller.Get(), &value, &hMap, kContributionOnes, 1);
        EXPECT_TRUE(pRecord->IsLoaded());
        EXPECT_EQ(pMap->mTransitionRemappers["AG_Mouth"].mGroupPriority, 5);
        EXPECT_EQ(pMap->mTransitionRemappers["AG_Head"].mGroupPriority, 3);
        delete pMixer;
        controller = nullptr;
        PlaybackController::DeleteUnreferenced();
        // The handle must let go of its record before the table that holds the records is
        // destroyed below.
        hGroups = Handle<PropertySet>();
    }
    SetTransitionMapHooks(TransitionMapHooks());
    // The scope is torn down by hand, the cache before the handle table and then the locations, so
    // that nothing refers to the folder when it is deleted. A new table and a new cache follow, in
    // that order, because the fixture still owns mpCache and expects both when the test ends.
    delete mpCache;
    mpCache = nullptr;
    HandleObjectInfoTable::Destroy();
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    HandleObjectInfoTable::Create();
    mpCache = new ObjectCache();
    (void)std::system(("rm -rf '" + primitives + "'").c_str());
}

TEST_F(TransitionMapTest, DefaultFilesHoldTheMapKeyAndTheThirtyTwoGroups)
{
    PropertySet module;
    AnimationGroups::WriteTransitionMapModuleDefaults(module);
    // The key must exist even though its handle is empty: the pointer is to the stored handle, so
    // null would mean that the key is missing, not that no map is set.
    Handle<TransitionMap>* pMap = module.GetKeyValuePointer<Handle<TransitionMap>>(ChoreKeys::kTransitionMap, false);
    ASSERT_NE(pMap, nullptr);
    EXPECT_TRUE(pMap->IsEmpty());

    PropertySet groups;
    AnimationGroups::WriteAnimationGroupProperties(groups);
    EXPECT_EQ(groups.GetKeyCount(false), 32);
    // A sample of the 32 groups. Priorities rise from the root towards the finer parts, so under
    // the bone rule the finer group wins: a bone that belongs to both AG_Head (3) and AG_Face (4)
    // takes the curve of AG_Face.
    const struct
    {
        const char* mpName;
        Color mColor;
        int32_t mPriority;
    } expected[] = {{"AG_Face", Color(0.85f, 0.9f, 1.0f, 1.0f), 4},
                    {"AG_Head", Color(0.6f, 0.8f, 1.0f, 1.0f), 3},
                    {"AG_Neck", Color(0.4f, 0.6f, 0.95f, 1.0f), 2},
                    {"AG_Root", Color(1.0f, 1.0f, 1.0f, 1.0f), 0},
                    {"AG_ThumbRight", Color(1.0f, 1.0f, 1.0f, 1.0f), 6}};
    for (const auto& e : expected)
    {
        ResourceGroupInfo* pInfo = groups.GetKeyValuePointer<ResourceGroupInfo>(Symbol(e.mpName), false);
        ASSERT_NE(pInfo, nullptr) << e.mpName;
        EXPECT_FLOAT_EQ(pInfo->mColor.r, e.mColor.r) << e.mpName;
        EXPECT_FLOAT_EQ(pInfo->mColor.g, e.mColor.g) << e.mpName;
        EXPECT_FLOAT_EQ(pInfo->mColor.b, e.mColor.b) << e.mpName;
        EXPECT_EQ(pInfo->mPriority, e.mPriority) << e.mpName;
    }
    // A group record made new through its description is opaque black at priority 0.
    MetaClassDescription* pType = GetMetaClassDescription<ResourceGroupInfo>();
    // The object is made through the type description and has to be released through the same
    // description.
    auto* pNew = static_cast<ResourceGroupInfo*>(pType->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->mColor, Color(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(pNew->mPriority, 0);
    pType->Delete(pNew);
}

// The registry writes the module file into the module folder; the group table goes only to the
// project's primitives folder, and nowhere when that folder is not mounted.
TEST_F(TransitionMapTest, TheGroupTableIsWrittenIntoThePrimitivesFolderOnly)
{
    AnimationGroups::Register();
    const std::string modules = testsupport::MakeTempFolder("TransitionMapModules");
    const std::string primitives = testsupport::MakeTempFolder("TransitionMapPrimitives");
    ASSERT_FALSE(modules.empty());
    ASSERT_FALSE(primitives.empty());
    // The file names are appended straight to the folder path, so the temporary folder's path has
    // to end in a separator.
    const auto exists = [](const std::string& path) { return std::ifstream(path).good(); };
    {
        Ptr<ResourceConcreteLocation> moduleLocation = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<TransitionMapModules>/"), String(modules.c_str()), 0);
        ASSERT_TRUE(moduleLocation);
        // The first pass runs while no location with the primitives name exists. The module file
        // is written, and the group table is skipped rather than put into the module folder.
        EXPECT_GT(RegisterAgentModules(moduleLocation.Get()), 0);
        EXPECT_TRUE(exists(modules + "module_transition_map.prop"));
        EXPECT_FALSE(exists(modules + "anim_group_properties.prop")) << "no primitives folder: no group table";

        // Creating a location under this name is all that changes between the two passes. The
        // second one finds it and writes the table there, while the module folder still gets none.
        Ptr<ResourceConcreteLocation> primitiveLocation = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<Project>/Properties/Primitives/"), String(primitives.c_str()), 0);
        ASSERT_TRUE(primitiveLocation);
        RegisterAgentModules(moduleLocation.Get());
        EXPECT_FALSE(exists(modules + "anim_group_properties.prop"));
        ASSERT_TRUE(exists(primitives + "anim_group_properties.prop"));
        Handle<PropertySet> hGroups;
        // The address is built from the primitives folder itself, so the table loaded here is the
        // file just written and not another one of the same name.
        hGroups.SetObject(ResourceAddressMakeChild(primitiveLocation->GetAddress(), Symbol("anim_group_properties.prop")),
                          GetMetaClassDescription<PropertySet>());
        PropertySet* pGroups = GetPropertySetOf(hGroups);
        ASSERT_NE(pGroups, nullptr);
        // The file read back agrees with the table built in memory: 32 groups, with AG_Head at
        // priority 3.
        EXPECT_EQ(pGroups->GetKeyCount(false), 32);
        const ResourceGroupInfo* pHead = pGroups->GetKeyValuePointer<ResourceGroupInfo>(Symbol("AG_Head"), false);
        ASSERT_NE(pHead, nullptr);
        EXPECT_EQ(pHead->mPriority, 3);
    }
    (void)std::system(("rm -rf '" + modules + "' '" + primitives + "'").c_str());
}
} // namespace
