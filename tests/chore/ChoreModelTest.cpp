// The chore model: defaults, length rules, resource and agent editing, the "chore" file with
// its resources, agents and embedded objects, and the checks a hostile file meets.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/ProceduralLookAt.h"
#include "chore/Chore.h"
#include "chore/StyleGuide.h"
#include "chore/TransitionMap.h"
#include "language/LanguageDatabase.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "scene/LocationInfo.h"
#include "scene/Scene.h"
#include "streams/MetaSerialize.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/TypeRegistrar.h"
#include "support/FuzzSeeds.h"
#include "support/ObjectImage.h"
#include "support/ResourceScope.h"

namespace
{
// Seeds of fuzz/Chore.cpp, made from the images these tests build.
void WriteFuzzSeed(const char* name, const std::string& bytes)
{
    // The testsupport qualifier is needed: inside this function the plain name finds this
    // two-argument wrapper, which hides other functions of that name, so the three-argument call
    // would not compile.
    testsupport::WriteFuzzSeed("Chore", name, bytes);
}

// The bytes of a stream opened for writing, closed.
std::string Finished(MetaStream& stream)
{
    // The stream is closed before its size is asked for, so the string is sized from the finished
    // output.
    Ptr<DataStream> written;
    stream.CloseAndGetStream(written);
    // Parentheses matter here: braces would pick the initializer-list constructor and try to build
    // a string from two characters instead of a run of zero bytes.
    std::string bytes(size_t(written->GetSize()), '\0');
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    // This is EXPECT and not ASSERT because a fatal assertion needs a function returning void.
    // After a failed read the caller still gets a string of the full size.
    EXPECT_TRUE(written->Read(op));
    return bytes;
}

// How an older tool wrote the two type names of an embedded record.
enum class TypeNames
{
    // Used for records of version 0, whose resource is written with mVersion left as constructed.
    AsStrings,
    // Used for the version 1 record of the look-at test, which sets mVersion itself. The form
    // passed must agree with the version in the resource, or the reader would take the names for
    // something else.
    AsSymbols,
};

// Opens the stream and writes an embedded record as an older tool did: the resource's members,
// the object and handle type names, then the animation where the object would be. What follows
// is the caller's to write.
void WriteOldEmbeddedRecord(MetaStream& stream, ChoreResource& old, const char* objectType, const char* handleType,
                            TypeNames form, Animation& embedded)
{
    // A fatal assertion in this helper ends only the helper. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a half-written stream.
    ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    // The member serializer is called directly, not through PerformSerialize, so that only the
    // members are written here. The type names and the object that belong after them are then put
    // down by hand in the old layout.
    ASSERT_EQ(Meta::MetaOperation_Serialize(&old, GetMetaClassDescription<ChoreResource>(), nullptr, &stream), eMetaOp_Succeed);
    if (form == TypeNames::AsStrings)
    {
        // The serialize calls take a pointer to a modifiable object, since the same call also
        // reads, so the names need local variables.
        String object(objectType), handle(handleType);
        stream.SerializeString(&object);
        stream.SerializeString(&handle);
    }
    else
    {
        Symbol object(objectType), handle(handleType);
        stream.SerializeSymbol(&object);
        stream.SerializeSymbol(&handle);
    }
    // The animation is always what gets written, whatever objectType says. Tests use this to make
    // the announced type and the stored bytes disagree.
    ASSERT_EQ(Meta::PerformSerialize(&embedded, GetMetaClassDescription<Animation>(), nullptr, stream), eMetaOp_Succeed);
}

// Attaches the reader to a memory stream of that name holding the bytes.
void AttachReader(MetaStream& reader, const char* name, const std::string& bytes)
{
    // The name given here is only that of the memory stream; the tests pass one of their own so
    // that the two readers differ.
    Ptr<DataStream> source = CreateMemoryStream(Symbol(name), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    // DataStreamOp has one buffer pointer for both directions (Finished reads into it), so it is
    // not const and the constness of the bytes has to be cast away.
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    ASSERT_TRUE(source->Write(op));
    ASSERT_TRUE(reader.Attach(source, eMetaStreamMode_Read, nullptr));
}

// Fixture for all tests here. It sets up the resource scope, registers the types the tests look up
// by description or by name, and offers short ways to build a resource, register an animation and
// pass a chore through its file image.
class ChoreModelTest : public ResourceScope
{
protected:
    void SetUp() override
    {
        // The base set-up has to be called by hand, since this override replaces it, and it comes
        // first so that the registrations below run inside a prepared scope.
        ResourceScope::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
    }

    // A chore whose resources end where the table says (one block each).
    static ChoreResource* AddResourceEnding(Chore& chore, const char* name, float end)
    {
        // With flags 0 a new resource is made even if the name is taken, so two calls with the
        // same name give two resources. The null type means no object is bound.
        ChoreResource* pResource = chore.GetResource(chore.FindOrCreateResource(Symbol(name), nullptr, 0));
        ChoreResource::Block block;
        // Only the end is set; start, scale and selection keep the block's defaults. In a chore
        // with no control keys, this end is what ComputeLength sees for the resource.
        block.mEndTime = end;
        pResource->mBlocks.Add(block);
        return pResource;
    }

    // An animation registered under a name, as a loaded resource would be.
    static Animation* RegisterAnimation(const char* name, float length)
    {
        // The object is made through its class description, the same route the tests use for every
        // object they hand to the handle table.
        auto* pAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
        pAnimation->mLength = length;
        // Registering under a locator address is what lets a later FindOrCreateResource with the
        // same name and type find this object without a file on disk.
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pAnimation, true,
                                                       ResourceAddress(Symbol(name), eResourceScheme_Locator));
        return pAnimation;
    }

    static std::string Write(Chore& chore) { return testsupport::WriteImage(&chore, GetMetaClassDescription<Chore>()); }
    static bool Read(const std::string& bytes, Chore& chore)
    {
        return testsupport::ReadImage(bytes, &chore, GetMetaClassDescription<Chore>());
    }
};

// The stored length and the computed one are separate: a new chore has mLength 1 while
// ComputeLength gives 0, because there are no blocks or keys to measure. Asking for index 0 in an
// empty list answers null.
TEST_F(ChoreModelTest, NewChoreLoopsInTheBackgroundForOneSecondWithNothingInIt)
{
    Chore chore;
    EXPECT_EQ(chore.mFlags.mFlags, 0x4u);
    EXPECT_FLOAT_EQ(chore.mLength, 1.0f);
    EXPECT_EQ(chore.GetNumAgents(), 0);
    EXPECT_EQ(chore.GetNumResources(), 0);
    EXPECT_FLOAT_EQ(chore.ComputeLength(), 0.0f);
    EXPECT_EQ(chore.GetAgent(0), nullptr);
    EXPECT_EQ(chore.GetResource(0), nullptr);
}

// Both resources together compute to 3.5, the later of the ends 2.0 and 3.5. An argument of 0 or
// -1 takes that value, even when it shortens the chore from 10. An argument of -2 only lets it
// grow: 10 stays 10, but 1 becomes 3.5. A positive argument such as 4 is taken as it is.
TEST_F(ChoreModelTest, SetLengthRecomputesKeepsOrTakesTheLength)
{
    struct Case
    {
        float mOld;
        float mArgument;
        float mExpected;
    } cases[] = {{1.0f, 0.0f, 3.5f}, {10.0f, -2.0f, 10.0f}, {10.0f, -1.0f, 3.5f}, {1.0f, -2.0f, 3.5f}, {10.0f, 4.0f, 4.0f}};
    for (const Case& c : cases)
    {
        // A fresh chore for each row, since SetLength overwrites mLength and a row's old value
        // must not come from the row before.
        Chore chore;
        AddResourceEnding(chore, "a", 2.0f);
        AddResourceEnding(chore, "b", 3.5f);
        // Set directly, not through SetLength, because the old length is part of the input of the
        // -2 rows.
        chore.mLength = c.mOld;
        chore.SetLength(c.mArgument);
        EXPECT_FLOAT_EQ(chore.mLength, c.mExpected) << "old " << c.mOld << " set " << c.mArgument;
    }
}

// The length rule looks at the last block in the list, not at the one that ends latest, and then
// at the control keys. Resources that are switched off do not count.
TEST_F(ChoreModelTest, LengthTakesTheLastBlockAndControlKeysOfEnabledResources)
{
    Chore chore;
    ChoreResource* pLater = AddResourceEnding(chore, "later", 5.0f);
    ChoreResource::Block block;
    block.mStartTime = 1.0f;
    block.mEndTime = 2.0f;
    // This block is added after the one ending at 5.0 but ends at 2.0. The computed length drops
    // to 2.0, which shows that list order decides and that blocks are not searched for the
    // greatest end.
    pLater->mBlocks.Add(block);
    EXPECT_FLOAT_EQ(chore.ComputeLength(), 2.0f);

    ChoreResource* pDisabled = AddResourceEnding(chore, "off", 9.0f);
    // Its end of 9.0 would win if it were counted, so an unchanged 2.0 proves that the resource is
    // skipped.
    pDisabled->mbEnabled = false;
    EXPECT_FLOAT_EQ(chore.ComputeLength(), 2.0f);

    auto* pTime = static_cast<KeyframedValue<float>*>(pLater->AddControlValue(Symbol("time"), 1));
    // The first argument is the key's time and the second its value. The time 2.75 lies past the
    // last block's end of 2.0, so the key now sets the length.
    pTime->AddKey(2.75f, 1.0f, eTangentKnot);
    EXPECT_FLOAT_EQ(chore.ComputeLength(), 2.75f);
}

// Agents refer to resources by position, so removing one has to drop its own index from every list
// and lower each index above it by one.
TEST_F(ChoreModelTest, RemovingAResourceKeepsAgentIndicesPointingAtTheSameResources)
{
    Chore chore;
    for (const char* name : {"r0", "r1", "r2", "r3", "r4"})
        chore.FindOrCreateResource(Symbol(name), nullptr, 0);
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("hero"));
    // The agent holds one index below, one equal to and one above the resource to be removed, so
    // each case of the correction is met.
    for (int32_t index : {1, 2, 4})
        pAgent->AddResource(index);
    chore.RemoveResource(2);
    // From {1, 2, 4}, removing 2 leaves {1, 3}: 1 is below and stays, 2 is dropped, and 4 moves
    // down to 3, where "r4" now sits.
    ASSERT_EQ(pAgent->GetNumResources(), 2);
    EXPECT_EQ(pAgent->GetResourceIndex(0), 1);
    EXPECT_EQ(pAgent->GetResourceIndex(1), 3);
    EXPECT_EQ(chore.GetResource(3)->mResName, Symbol("r4"));
    // mNumResources is a member of its own beside the resource list and has to follow each
    // removal.
    EXPECT_EQ(chore.mNumResources, 4);
}

// AddAgent gives back the index of an agent that already has the name, so a second "hero" yields 0
// again and the count stays at 2.
TEST_F(ChoreModelTest, AgentsAreUniqueByName)
{
    Chore chore;
    EXPECT_EQ(chore.AddAgent("hero"), 0);
    EXPECT_EQ(chore.AddAgent("guard"), 1);
    EXPECT_EQ(chore.AddAgent("hero"), 0);
    EXPECT_EQ(chore.mNumAgents, 2);
    // The agent was added as "guard"; Symbol compares without regard to case, so the upper-case
    // spelling finds it too.
    EXPECT_EQ(chore.FindAgent(Symbol("GUARD")), 1);
    chore.GetAgent(1)->mFlags.mFlags = ChoreAgent::eFlag_OwnAgent;
    EXPECT_EQ(chore.FindOwnAgent(), 1);
    // Removing index 0 moves "guard" from 1 to 0. Agent indices kept from before a removal are
    // therefore no longer valid.
    chore.RemoveAgent(0);
    EXPECT_EQ(chore.FindAgent(Symbol("guard")), 0);
    EXPECT_EQ(chore.mNumAgents, 1);
}

// The agent's resources are tied to it by name alone: its own has the agent's name, the other two
// add " blocking" and " path blocking". A rename has to carry all three along, or later lookups by
// the new name would miss them.
TEST_F(ChoreModelTest, RenamingAnAgentRenamesItsOwnBlockingAndPathBlockingResources)
{
    Chore chore;
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("A"));
    // The flag marks the resource as the agent's own, the kind that follows a rename.
    chore.FindOrCreateResource(Symbol("A"), nullptr, Chore::eCreate_AgentResource);
    // Passing true creates the resource if it is not there yet, so both blocking resources exist
    // before the rename.
    ASSERT_NE(pAgent->GetBlockingResource(true), nullptr);
    ASSERT_NE(pAgent->GetPathBlockingResource(true), nullptr);
    pAgent->SetAgentName("B");
    DArray<int32_t> found;
    // The new names must be found and, in the loop after this, the old ones must be gone;
    // otherwise the rename could have made copies instead.
    for (const char* name : {"B", "B blocking", "B path blocking"})
        EXPECT_TRUE(chore.FindResourcesByName(Symbol(name), found)) << name;
    for (const char* name : {"A", "A blocking", "A path blocking"})
        EXPECT_FALSE(chore.FindResourcesByName(Symbol(name), found)) << name;

    // An agent without a name renames nothing.
    Chore other;
    other.FindOrCreateResource(Symbol(""), nullptr, Chore::eCreate_AgentResource);
    auto* pUnnamed = new ChoreAgent();
    other.mAgents.Add(Ptr<ChoreAgent>(pUnnamed));
    // The agent was put into the list by hand rather than by AddAgent, so it has to be told its
    // chore, through which a rename reaches the resources.
    pUnnamed->SetChore(&other);
    pUnnamed->SetAgentName("C");
    EXPECT_FALSE(other.FindResourcesByName(Symbol("C"), found));
}

// A resource constructed alone has length 2 and no curves. One made by FindOrCreateResource takes
// its length from the object it finds and receives two control curves.
TEST_F(ChoreModelTest, NewResourceDefaultsAndBindingToAnAnimationGivesTimeAndContribution)
{
    ChoreResource fresh;
    EXPECT_FLOAT_EQ(fresh.mResLength, 2.0f);
    EXPECT_EQ(fresh.mPriority, 1);
    EXPECT_TRUE(fresh.mbEnabled);
    EXPECT_TRUE(fresh.mbViewEmptyGraphs);
    EXPECT_TRUE(fresh.mhObject.IsEmpty());
    EXPECT_TRUE(fresh.mResourceProperties.HasFlag(0x4));
    EXPECT_EQ(fresh.mControlAnimation.mValues.GetSize(), 0);

    // The animation must be registered before the resource is made, since the name is resolved and
    // the length copied during creation.
    RegisterAnimation("wave.anm", 2.5f);
    Chore chore;
    ChoreResource* pResource =
        chore.GetResource(chore.FindOrCreateResource(Symbol("wave.anm"), GetMetaClassDescription<Animation>(), 0));
    ASSERT_NE(pResource, nullptr);
    // The animation's 2.5 has replaced the default of 2.0 that a bare resource starts with.
    EXPECT_FLOAT_EQ(pResource->mResLength, 2.5f);
    ASSERT_EQ(pResource->mControlAnimation.mValues.GetSize(), 2);
    const struct
    {
        const char* mpName;
        int32_t mKind;
    } expected[] = {{"time", 1}, {"contribution", 2}};
    for (const auto& e : expected)
    {
        // dynamic_cast checks that the curve really is a keyframed float; a static cast would hide
        // a value of another type.
        auto* pValue = dynamic_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol(e.mpName), nullptr).Get());
        ASSERT_NE(pValue, nullptr) << e.mpName;
        EXPECT_EQ(pValue->GetKind(), e.mKind);
        EXPECT_FLOAT_EQ(pValue->mMinVal, 0.0f);
        EXPECT_FLOAT_EQ(pValue->mMaxVal, 1.0f);
        // The curve has its range of 0 to 1 but no keys, so on its own it adds nothing to the
        // chore's computed length.
        EXPECT_EQ(pValue->GetNumKeys(), 0);
        EXPECT_TRUE(pValue->mFlags & 0x100000u);
    }
}

// Control curves are supplied by eMetaOp2, which is run on the type of the resource's object with
// the resource as its argument. Types that have their own answer can leave the curves out.
TEST_F(ChoreModelTest, ControlValuesComeOnlyFromTheDefaultSetUp)
{
    // A resource without an object: no length, the default curves.
    Chore chore;
    ChoreResource* pMissing = chore.GetResource(chore.FindOrCreateResource(Symbol("missing.anm"), nullptr, 0));
    // Nothing was found to measure, so the length is 0 and not the 2.0 of a bare ChoreResource.
    EXPECT_FLOAT_EQ(pMissing->mResLength, 0.0f);
    EXPECT_EQ(pMissing->mControlAnimation.mValues.GetSize(), 2);

    // A control animation that has "time" gets only "contribution".
    ChoreResource partial;
    // Kind 5 differs from the kind 1 that the default set-up gives "time", so it is possible to
    // tell a kept value from a replaced one.
    partial.AddControlValue(Symbol("time"), 5);
    // The operation is called without an object, with the type description only; the resource
    // travels as the last argument and is what gets changed.
    Meta::PerformOperation(nullptr, GetMetaClassDescription<Animation>(), nullptr, eMetaOp2,
                           Meta::GetDefaultOperation(eMetaOp2), &partial);
    ASSERT_EQ(partial.mControlAnimation.mValues.GetSize(), 2);
    // Still 5: an existing "time" is left alone and only the missing curve is added, which makes
    // two values in all.
    EXPECT_EQ(partial.FindControlValue(Symbol("time"), nullptr)->GetKind(), 5);

    // Scenes and lines play without curves.
    for (MetaClassDescription* pType : {GetMetaClassDescription<Scene>(), GetMetaClassDescription<LanguageResource>()})
    {
        ChoreResource resource;
        // Success together with no values is the point here: the type handles the request and adds
        // nothing, which is different from the request failing.
        EXPECT_EQ(Meta::PerformOperation(nullptr, pType, nullptr, eMetaOp2, Meta::GetDefaultOperation(eMetaOp2), &resource),
                  eMetaOp_Succeed);
        EXPECT_EQ(resource.mControlAnimation.mValues.GetSize(), 0) << pType->GetName();
    }

    // Nobody makes keyframed values on request.
    AnimationValueInterfaceBase* pMade = nullptr;
    EXPECT_EQ(Meta::PerformOperation(nullptr, GetMetaClassDescription<LocationInfo>(), nullptr, eMetaOp8,
                                     Meta::GetDefaultOperation(eMetaOp8), &pMade),
              eMetaOp_Fail);
    // The failed request leaves the caller's pointer as it was, so a caller can also tell from the
    // null that nothing was made.
    EXPECT_EQ(pMade, nullptr);
}

TEST_F(ChoreModelTest, FindOrCreateResourceReusesOnlyWhenAsked)
{
    Chore chore;
    const int32_t first = chore.FindOrCreateResource(Symbol("x"), nullptr, 0);
    // Names need not be unique in a chore. Without eCreate_Reuse the same name gives a second
    // resource with another index.
    EXPECT_NE(chore.FindOrCreateResource(Symbol("x"), nullptr, 0), first);
    EXPECT_EQ(chore.GetNumResources(), 2);
    // Two resources are called "x" by now, and the reuse lookup returns the first of them.
    EXPECT_EQ(chore.FindOrCreateResource(Symbol("x"), nullptr, Chore::eCreate_Reuse), first);
    EXPECT_EQ(chore.GetNumResources(), 2);
    EXPECT_TRUE(chore.GetResource(chore.FindOrCreateResource(Symbol("y"), nullptr, Chore::eCreate_AgentResource))
                    ->mbIsAgentResource);
}

// A chore resource can bring the nested chore's agents along (0x1, "default" in any case only with
// 0x20) and list itself on the agents both chores have (0x2).
TEST_F(ChoreModelTest, ANestedChoreResourceBringsItsAgentsWhenAsked)
{
    auto* pNested = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    // "Bob" is shared with the outer chore, "Ann" is new to it, and "DEFAULT" is written in
    // capitals to show that this name is recognised in any case.
    for (const char* name : {"Ann", "DEFAULT", "Bob"})
        pNested->AddAgent(name);
    HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pNested, true,
                                                   ResourceAddress(Symbol("scene_bits.chore"), eResourceScheme_Locator));
    // Bob is there already, so bringing agents along adds Ann behind him and no second Bob. With
    // both flags Ann is listed as well as Bob, which means that agents are added before the
    // resource is put on the agents both chores have.
    const struct
    {
        int32_t mFlags;
        std::vector<std::string> mAgents; // the outer chore's agents afterwards, in order
        std::vector<std::string> mListing; // the agents that list the new resource
    } rows[] = {
        {0, {"Bob"}, {}},
        {Chore::eCreate_AddAgents, {"Bob", "Ann"}, {}},
        {Chore::eCreate_AddAgents | Chore::eCreate_IncludeDefault, {"Bob", "Ann", "DEFAULT"}, {}},
        {Chore::eCreate_AddToAgents, {"Bob"}, {"Bob"}},
        {Chore::eCreate_AddAgents | Chore::eCreate_AddToAgents, {"Bob", "Ann"}, {"Bob", "Ann"}},
    };
    for (const auto& row : rows)
    {
        Chore chore;
        // The outer chore starts with one of the nested chore's three agents, so with no agents
        // added Bob is the only one the two have in common.
        chore.AddAgent("Bob");
        const int32_t index = chore.FindOrCreateResource(Symbol("scene_bits.chore"), GetMetaClassDescription<Chore>(), row.mFlags);
        ASSERT_GE(index, 0) << row.mFlags;
        std::vector<std::string> agents, listing;
        for (int32_t i = 0; i < chore.GetNumAgents(); ++i)
        {
            ChoreAgent* pAgent = chore.GetAgent(i);
            agents.push_back(pAgent->GetAgentName().c_str());
            // Every matching index is recorded, so an agent that lists the resource twice would
            // appear twice in the listing and fail the comparison.
            for (int32_t k = 0; k < pAgent->GetNumResources(); ++k)
                if (pAgent->GetResourceIndex(k) == index)
                    listing.push_back(pAgent->GetAgentName().c_str());
        }
        EXPECT_EQ(agents, row.mAgents) << row.mFlags;
        EXPECT_EQ(listing, row.mListing) << row.mFlags;
        // The stored count has to match the list however the agents came in, whether through
        // AddAgent or along with a nested chore.
        EXPECT_EQ(chore.mNumAgents, chore.GetNumAgents()) << row.mFlags;
    }
}

// The getters make their resource on the first call with true and return that same one afterwards.
// Calling them repeatedly must not fill the chore with duplicates.
TEST_F(ChoreModelTest, BlockingResourcesAreMadeOnceWithTheirPriorityAndFlag)
{
    Chore chore;
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("hero"));
    // With false the getter only looks, so before anything is made it answers null and creates
    // nothing.
    EXPECT_EQ(pAgent->GetBlockingResource(false), nullptr);
    const struct
    {
        // A pointer to member lets both getters run through the same checks; it is called below as
        // (pAgent->*c.mpGet)(true).
        ChoreResource* (ChoreAgent::*mpGet)(bool);
        const char* mpName;
        int32_t mPriority;
        uint32_t mFlag;
    } cases[] = {{&ChoreAgent::GetBlockingResource, "hero blocking", 100000, 0x10},
                 {&ChoreAgent::GetPathBlockingResource, "hero path blocking", 90000, 0x800}};
    for (const auto& c : cases)
    {
        ChoreResource* pMade = (pAgent->*c.mpGet)(true);
        ASSERT_NE(pMade, nullptr);
        EXPECT_EQ((pAgent->*c.mpGet)(true), pMade);
        EXPECT_EQ(pMade->mResName, Symbol(c.mpName));
        EXPECT_EQ(pMade->mPriority, c.mPriority);
        EXPECT_EQ(pMade->mFlags.mFlags, c.mFlag);
        EXPECT_TRUE(pMade->mbIsAgentResource);
        // Unlike the resources FindOrCreateResource makes with no type, blocking resources start
        // without the "time" and "contribution" curves.
        EXPECT_EQ(pMade->mControlAnimation.mValues.GetSize(), 0);
    }
    // Each getter has been called twice, yet there are only two resources, and both are on the
    // agent's list as well as in the chore.
    EXPECT_EQ(pAgent->GetNumResources(), 2);
    EXPECT_EQ(chore.GetNumResources(), 2);
}

TEST_F(ChoreModelTest, StartTimeIsTheFirstBlocksPositiveStart)
{
    ChoreResource resource;
    EXPECT_FLOAT_EQ(resource.GetStartTime(), 0.0f);
    ChoreResource::Block block;
    block.mStartTime = -1.0f;
    resource.mBlocks.Add(block);
    EXPECT_FLOAT_EQ(resource.GetStartTime(), 0.0f);
    resource.mBlocks[0].mStartTime = 1.5f;
    EXPECT_FLOAT_EQ(resource.GetStartTime(), 1.5f);
}

// Every value set here differs from its default where that matters, so a member lost in the file
// shows up as a default when read back.
TEST_F(ChoreModelTest, ChoreFileRoundTripsResourcesCurvesBlocksAndAgents)
{
    Chore chore;
    chore.mName = "walk.chore";
    chore.mFlags.mFlags = 0x8 | 0x4;
    chore.mChoreSceneFile = "room.scene";
    ChoreResource* pResource = AddResourceEnding(chore, "wave.anm", 2.0f);
    // Selection is set so that its absence after loading means something: it is read back as
    // false, so it does not survive the file.
    pResource->mBlocks[0].mbSelected = true;
    pResource->mBlocks[0].mScale = 0.5f;
    pResource->mPriority = 7;
    pResource->mResourceGroupInclude["AG_Head"] = 0.5f;
    // The curve is already there, because creating the resource without an object gave it the
    // default pair.
    auto* pTime = dynamic_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("time"), nullptr).Get());
    ASSERT_NE(pTime, nullptr);
    pTime->AddKey(0.0f, 0.0f, eTangentKnot);
    pTime->AddKey(2.0f, 1.0f, eTangentKnot);
    // This resource is switched off, so its state can be checked after loading, and its block does
    // not take part in the length.
    AddResourceEnding(chore, "line", 1.0f)->mbEnabled = false;
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("hero"));
    pAgent->AddResource(0);
    pAgent->AddResource(1);
    pAgent->mAttachment.mAttachTo = "table";
    pAgent->mAABinding.mActorName = "Hero";
    // An argument of 0 computes the length from the content: the block and the last key of
    // "wave.anm" both end at 2.0, and the disabled "line" is ignored. This gives the 2.0 expected
    // after loading.
    chore.SetLength(0.0f);

    const std::string image = Write(chore);
    ASSERT_FALSE(image.empty());
    WriteFuzzSeed("round-trip", image);
    auto* pRead = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    ASSERT_TRUE(Read(image, *pRead));
    EXPECT_EQ(pRead->mName, "walk.chore");
    EXPECT_EQ(pRead->mFlags.mFlags, 0xCu);
    EXPECT_FLOAT_EQ(pRead->mLength, 2.0f);
    EXPECT_EQ(pRead->mChoreSceneFile, "room.scene");
    ASSERT_EQ(pRead->GetNumResources(), 2);
    ASSERT_EQ(pRead->GetNumAgents(), 1);
    ChoreResource* pBack = pRead->GetResource(0);
    // The link to the chore must name the chore that was read, not the one that was written, so
    // loading has to set it anew. The agent's link is checked in the same way further down.
    EXPECT_EQ(pBack->mpChore, pRead);
    // Writing stamps the resource with version 2. The older layouts, versions 0 and 1, are covered
    // by the embedded record tests.
    EXPECT_EQ(pBack->mVersion, 2);
    EXPECT_EQ(pBack->mPriority, 7);
    ASSERT_EQ(pBack->mBlocks.GetSize(), 1);
    EXPECT_FALSE(pBack->mBlocks[0].mbSelected);
    EXPECT_FLOAT_EQ(pBack->mBlocks[0].mScale, 0.5f);
    EXPECT_FLOAT_EQ(pBack->mResourceGroupInclude["AG_Head"], 0.5f);
    auto* pTimeBack = dynamic_cast<KeyframedValue<float>*>(pBack->FindControlValue(Symbol("time"), nullptr).Get());
    ASSERT_NE(pTimeBack, nullptr);
    EXPECT_EQ(pTimeBack->GetKind(), 1);
    ASSERT_EQ(pTimeBack->GetNumKeys(), 2);
    EXPECT_FLOAT_EQ(pTimeBack->GetLastKeyTime(), 2.0f);
    EXPECT_FALSE(pRead->GetResource(1)->mbEnabled);
    ChoreAgent* pAgentBack = pRead->GetAgent(0);
    EXPECT_EQ(pAgentBack->mpChore, pRead);
    EXPECT_EQ(pAgentBack->mAgentName, "hero");
    EXPECT_EQ(pAgentBack->mAttachment.mAttachTo, "table");
    EXPECT_EQ(pAgentBack->mAABinding.mActorName, "Hero");
    ASSERT_EQ(pAgentBack->GetNumResources(), 2);
    EXPECT_EQ(pAgentBack->GetResourceIndex(1), 1);
    // Objects made with the description's New are given back through the same description's
    // Delete.
    GetMetaClassDescription<Chore>()->Delete(pRead);
}

// The resources must be read in full even when no agent follows them. Names are checked at the
// last index, so a list cut short or out of order would be noticed.
TEST_F(ChoreModelTest, ResourcesAreReadBeforeAgentsAndAChoreWithoutAgentsReadsThemAll)
{
    Chore chore;
    for (const char* name : {"a", "b", "c"})
        AddResourceEnding(chore, name, 1.0f);
    Chore back;
    ASSERT_TRUE(Read(Write(chore), back));
    ASSERT_EQ(back.GetNumResources(), 3);
    EXPECT_EQ(back.GetResource(2)->mResName, Symbol("c"));
    EXPECT_EQ(back.GetNumAgents(), 0);
}

// Counts and indices in a file are not to be relied on. Loading has to compare them with what the
// file really holds and report failure.
TEST_F(ChoreModelTest, HostileCountsAndIndicesFailTheLoad)
{
    // An agent naming a resource the file does not hold.
    Chore chore;
    AddResourceEnding(chore, "only", 1.0f);
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("hero"));
    // The index is put straight into the list, not through AddResource. The chore has one
    // resource, so 0 is the only valid index and 5 lies outside.
    pAgent->mResources.Add(5);
    Chore back;
    WriteFuzzSeed("agent-index-outside", Write(chore));
    EXPECT_FALSE(Read(Write(chore), back));

    // A negative index needs its own check: in a signed comparison -1 is below the resource count,
    // so testing the upper bound alone would let it pass.
    pAgent->mResources[0] = -1;
    Chore negative;
    EXPECT_FALSE(Read(Write(chore), negative));

    // Counts far beyond the bytes that follow.
    for (int32_t count : {1 << 30, -3})
    {
        Chore empty;
        const std::string image = testsupport::WriteImage(&empty, GetMetaClassDescription<Chore>());
        Chore liar;
        // Only the count member is changed; no resources are added, so the written number has
        // nothing behind it.
        liar.mNumResources = count;
        MetaStream stream;
        ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
        // The member serializer is called directly so that the count goes out as set and no
        // resources are written after it.
        ASSERT_EQ(Meta::MetaOperation_Serialize(&liar, GetMetaClassDescription<Chore>(), nullptr, &stream), eMetaOp_Succeed);
        const std::string bytes = Finished(stream);
        Chore victim;
        if (count > 0)
            WriteFuzzSeed("huge-resource-count", bytes);
        EXPECT_FALSE(Read(bytes, victim)) << count;
        // The failure has to come early: at most one resource may have been made when the bytes
        // run out, instead of a list sized by the claimed count.
        EXPECT_LE(victim.GetNumResources(), 1);
    }
}

TEST_F(ChoreModelTest, EmbeddedObjectsRoundTripAndAnEmptyEmbeddedHandleWritesNone)
{
    Chore chore;
    ChoreResource* pResource = AddResourceEnding(chore, "inside", 1.0f);
    auto* pAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
    pAnimation->mLength = 4.0f;
    // The object has no address of its own, so a reader could not find it by name; it has to
    // travel inside the resource.
    pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pAnimation,
                                                                          true, ResourceAddress());
    pResource->mbEmbedded = true;
    ChoreResource* pEmpty = AddResourceEnding(chore, "hollow", 1.0f);
    // Marked as embedded, but its handle is empty. The writer has no object to store, so after
    // loading the flag is off and the handle is still empty.
    pEmpty->mbEmbedded = true;

    Chore back;
    WriteFuzzSeed("embedded-animation", Write(chore));
    ASSERT_TRUE(Read(Write(chore), back));
    ChoreResource* pInside = back.GetResource(0);
    ASSERT_TRUE(pInside->mbEmbedded);
    auto* pCopy = static_cast<Animation*>(pInside->mhObject.GetObject());
    ASSERT_NE(pCopy, nullptr);
    // The original is still alive in the table, so a different pointer proves that the object came
    // from the bytes and was not looked up.
    EXPECT_NE(pCopy, pAnimation);
    EXPECT_FLOAT_EQ(pCopy->mLength, 4.0f);
    // The loaded resource keeps at least one lock on the object it read, which holds the object in
    // place while the resource uses it.
    EXPECT_GE(pInside->mhObject.GetHandleObjectInfo()->GetLockCount(), 1);
    EXPECT_FALSE(back.GetResource(1)->mbEmbedded);
    EXPECT_TRUE(back.GetResource(1)->mhObject.IsEmpty());
}

TEST_F(ChoreModelTest, EmbeddedCutChoreLearnsItsParentOnlyWhenFlaggedAsACut)
{
    for (bool flagged : {true, false})
    {
        Chore chore;
        ChoreResource* pResource = AddResourceEnding(chore, "cut", 1.0f);
        auto* pCut = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        // The inner chore is marked as a cut in both rounds. The resource's own flag is what
        // varies, and that alone decides whether the parent is set.
        pCut->mFlags.mFlags |= Chore::eFlag_Cut;
        pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pCut, true,
                                                                              ResourceAddress());
        pResource->mbEmbedded = true;
        if (flagged)
            pResource->mFlags.mFlags |= ChoreResource::eFlag_CutChore;

        Chore back;
        ASSERT_TRUE(Read(Write(chore), back)) << flagged;
        auto* pRead = static_cast<Chore*>(back.GetResource(0)->mhObject.GetObject());
        ASSERT_NE(pRead, nullptr) << flagged;
        EXPECT_NE(pRead, pCut);
        // A cut answers its parent as its base chore; one never told its parent has none.
        EXPECT_EQ(pRead->GetBaseChore(), flagged ? &back : nullptr) << flagged;
    }
}

// A damaged file can flag any embedded object a (master) cut: only a chore is taken for one.
TEST_F(ChoreModelTest, AnEmbeddedAnimationFlaggedAsACutIsNeverTakenForAChore)
{
    Chore chore;
    ChoreResource* pResource = AddResourceEnding(chore, "not a cut", 1.0f);
    auto* pAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
    pAnimation->mLength = 4.0f;
    pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pAnimation,
                                                                          true, ResourceAddress());
    pResource->mbEmbedded = true;
    // These flags say that the object is a chore, while the handle holds an animation. Code that
    // trusted the flags and cast the pointer would read an animation as a chore.
    pResource->mFlags.mFlags |= ChoreResource::eFlag_CutChore | ChoreResource::eFlag_MasterCut;

    Chore back;
    WriteFuzzSeed("cut-flags-on-an-animation", Write(chore));
    ASSERT_TRUE(Read(Write(chore), back));
    auto* pRead = static_cast<Animation*>(back.GetResource(0)->mhObject.GetObject());
    ASSERT_NE(pRead, nullptr);
    // With no master cut to be found, the chore answers with itself rather than with null.
    EXPECT_EQ(back.GetMasterCut(), &back) << "an animation is no master cut";
    back.Clear();  // clears only cuts that are chores
    EXPECT_EQ(back.GetNumResources(), 0);
}

// Cuts are registered under their resource names; a second cut of the same name must not take
// the first one's record (its object would be lost, or seen as the wrong type).
TEST_F(ChoreModelTest, TwoEmbeddedCutsOfOneNameKeepTheirOwnObjects)
{
    Chore chore;
    // Both resources have the same name, so only the animation lengths of 2.0 and 3.0 tell the two
    // objects apart after loading.
    for (float length : {2.0f, 3.0f})
    {
        ChoreResource* pResource = AddResourceEnding(chore, "same", 1.0f);
        auto* pAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
        pAnimation->mLength = length;
        pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(),
                                                                              pAnimation, true, ResourceAddress());
        pResource->mbEmbedded = true;
        pResource->mFlags.mFlags |= ChoreResource::eFlag_CutChore;
    }

    Chore back;
    WriteFuzzSeed("two-cuts-of-one-name", Write(chore));
    ASSERT_TRUE(Read(Write(chore), back));
    auto* pFirst = static_cast<Animation*>(back.GetResource(0)->mhObject.GetObject());
    auto* pSecond = static_cast<Animation*>(back.GetResource(1)->mhObject.GetObject());
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    // Different pointers alone would not be enough; the lengths checked below show that each
    // resource kept its own object and that the two were not swapped.
    EXPECT_NE(pFirst, pSecond);
    EXPECT_FLOAT_EQ(pFirst->mLength, 2.0f);
    EXPECT_FLOAT_EQ(pSecond->mLength, 3.0f);
}

// An embedded object under a handle type it is not is registered as what it is.
TEST_F(ChoreModelTest, AnEmbeddedObjectUnderAForeignHandleTypeKeepsItsOwnType)
{
    // This makes sure that "Chore" does name a registered type. Otherwise the record would be
    // refused for an unknown handle type and the mismatch would never be tested.
    ASSERT_EQ(MetaClassDescription::FindByName("Chore"), GetMetaClassDescription<Chore>());
    ChoreResource old;
    old.mResName = Symbol("posing");
    old.mbEmbedded = true;
    Animation embedded;
    embedded.mLength = 3.0f;
    MetaStream stream;
    ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
    ASSERT_EQ(Meta::MetaOperation_Serialize(&old, GetMetaClassDescription<ChoreResource>(), nullptr, &stream), eMetaOp_Succeed);
    // The object type is what the bytes really hold; the handle type written after it names
    // another known type. The reader has to make and register the object by the first.
    String objectType("Animation");
    String handleType("Chore");
    stream.SerializeString(&objectType);
    stream.SerializeString(&handleType);
    ASSERT_EQ(Meta::PerformSerialize(&embedded, GetMetaClassDescription<Animation>(), nullptr, stream), eMetaOp_Succeed);
    const std::string bytes = Finished(stream);

    ChoreResource back;
    ASSERT_TRUE(testsupport::ReadImage(bytes, &back, GetMetaClassDescription<ChoreResource>()));
    EXPECT_EQ(back.mhObject.GetTypeDescription(), GetMetaClassDescription<Animation>()) << "never a chore";
    auto* pAnimation = static_cast<Animation*>(back.mhObject.GetObject());
    ASSERT_NE(pAnimation, nullptr);
    EXPECT_FLOAT_EQ(pAnimation->mLength, 3.0f);
}

// An embedded record whose object type or handle type names no type leaves the resource without an object and
// reports result 3 with a console line: there is no type to make the object of, or to register it under.
TEST_F(ChoreModelTest, EmbeddedRecordsOfUnknownTypesFailWithoutAnObject)
{
    // Each row spoils one of the two names and leaves the other valid, so both lookups are tested
    // separately.
    const struct
    {
        const char* objectType;
        const char* handleType;
    } rows[] = {{"NoSuchRecordType", "Animation"}, {"Animation", "NoSuchRecordType"}};
    for (const auto& row : rows)
    {
        ChoreResource old;
        old.mResName = Symbol("unknown");
        old.mbEmbedded = true;
        Animation embedded;
        MetaStream stream;
        ASSERT_NO_FATAL_FAILURE(WriteOldEmbeddedRecord(stream, old, row.objectType, row.handleType, TypeNames::AsStrings, embedded))
            << row.objectType << " " << row.handleType;
        const std::string bytes = Finished(stream);

        // The reader is driven directly rather than through ReadImage, which only answers true or
        // false, because the exact result code matters here.
        MetaStream reader;
        ASSERT_NO_FATAL_FAILURE(AttachReader(reader, "unknown.image", bytes)) << row.objectType << " " << row.handleType;
        ChoreResource back;
        // Capturing begins just before the read and ends right after it, so the log holds only
        // what the load printed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MetaSerialize::SerializeObject(reader, &back, GetMetaClassDescription<ChoreResource>()), eMetaOp_OutOfMemory)
            << row.objectType << " " << row.handleType;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(back.mhObject.IsEmpty()) << row.objectType << " " << row.handleType;
        EXPECT_NE(log.find("cannot make its embedded object"), std::string::npos) << log;
    }
}

// A resource constructed here has version 0, and mVersion is left at that, so the reader expects
// the type names as text.
TEST_F(ChoreModelTest, VersionZeroEmbeddedRecordsNameTheirTypesAsStrings)
{
    // The record as an older tool wrote it: the members, then the two type names as text.
    ChoreResource old;
    old.mResName = Symbol("legacy");
    old.mbEmbedded = true;
    Animation embedded;
    embedded.mLength = 3.0f;
    MetaStream stream;
    ASSERT_NO_FATAL_FAILURE(WriteOldEmbeddedRecord(stream, old, "Animation", "Animation", TypeNames::AsStrings, embedded));
    const std::string bytes = Finished(stream);

    ChoreResource back;
    ASSERT_TRUE(testsupport::ReadImage(bytes, &back, GetMetaClassDescription<ChoreResource>()));
    // The version read from the record is kept; loading an old record does not raise it to the
    // current one.
    EXPECT_EQ(back.mVersion, 0);
    auto* pAnimation = static_cast<Animation*>(back.mhObject.GetObject());
    ASSERT_NE(pAnimation, nullptr);
    EXPECT_FLOAT_EQ(pAnimation->mLength, 3.0f);
}

// An older record (version 1) of an embedded look-at holds an animation where the look-at would be:
// it is read and dropped, the stream is marked converted, and the resource keeps a look-at in its
// default state; the bytes after it still read as they should.
TEST_F(ChoreModelTest, OlderEmbeddedLookAtRecordReadsItsAnimationAndKeepsADefaultLookAt)
{
    ChoreResource old;
    // Version 1 makes the reader take the two type names as symbols, matching the form passed to
    // the helper below.
    old.mVersion = 1;
    old.mResName = Symbol("gaze");
    old.mbEmbedded = true;
    Animation stored;
    // This length has no place in a look-at. It belongs to the stored animation, which must be
    // consumed whole for the reader to end up at the right position.
    stored.mLength = 7.0f;
    MetaStream stream;
    ASSERT_NO_FATAL_FAILURE(
        WriteOldEmbeddedRecord(stream, old, "Procedural_LookAt", "Procedural_LookAt", TypeNames::AsSymbols, stored));
    // A marker behind the record: it reads back correctly only if exactly the bytes of the
    // animation were consumed, no more and no fewer.
    int32_t after = 0x5eed;
    stream.SerializeInt32(&after);
    const std::string bytes = Finished(stream);

    MetaStream reader;
    ASSERT_NO_FATAL_FAILURE(AttachReader(reader, "gaze.image", bytes));
    // The flag is cleared after attaching, so if it is set afterwards the read must have set it.
    reader.ClearFlags(eMetaStreamFlag_Converted);
    ChoreResource back;
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &back, GetMetaClassDescription<ChoreResource>()), eMetaOp_Succeed);
    EXPECT_NE(reader.GetFlags() & eMetaStreamFlag_Converted, 0u);
    EXPECT_EQ(back.mVersion, 1);
    ASSERT_EQ(back.mhObject.GetTypeDescription(), GetMetaClassDescription<Procedural_LookAt>());
    auto* pLook = static_cast<Procedural_LookAt*>(back.mhObject.GetObject());
    ASSERT_NE(pLook, nullptr);
    // This is the default of a new look-at, so nothing from the stored animation has been put into
    // it.
    EXPECT_FLOAT_EQ(pLook->mMaxPerSecondAngleIncrement, 300.0f);
    // Starts at a value other than the marker, so a read that delivers nothing cannot pass the
    // check.
    int32_t next = 0;
    reader.SerializeInt32(&next);
    EXPECT_EQ(next, 0x5eed);
}

// An embedded object lives as long as the resource that read it: when the chore goes, its
// record leaves the table, so a name lookup neither finds a cut of a deleted chore nor keeps its
// name taken for the next load. A cut someone else still holds outlives the chore and no longer
// names it as its base.
TEST_F(ChoreModelTest, EmbeddedObjectsLeaveTheTableWithTheirChore)
{
    // The rows cover a cut, an embedded chore whose resource is not flagged as a cut, and a cut
    // that is still held elsewhere. Only the held one may remain after the chore is deleted.
    const struct
    {
        const char* name;
        uint32_t flags;
        bool held;
    } rows[] = {
        {"gone_cut.chore", ChoreResource::eFlag_CutChore, false},
        {"gone_unnamed", 0, false},
        {"held_cut.chore", ChoreResource::eFlag_CutChore, true},
    };
    for (const auto& row : rows)
    {
        Chore chore;
        ChoreResource* pResource = AddResourceEnding(chore, row.name, 1.0f);
        auto* pCut = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        // The inner chore is marked as a cut in every row; what the reader does about the parent
        // depends on the flag on the resource.
        pCut->mFlags.mFlags |= Chore::eFlag_Cut;
        pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pCut, true,
                                                                              ResourceAddress());
        pResource->mbEmbedded = true;
        pResource->mFlags.mFlags |= row.flags;
        const std::string bytes = Write(chore);

        // Allocated on the heap so that it can be deleted in the middle of the round, with the
        // table examined before and after.
        auto* pBack = new Chore();
        ASSERT_TRUE(Read(bytes, *pBack)) << row.name;
        HandleObjectInfo* pInfo = pBack->GetResource(0)->mhObject.GetHandleObjectInfo();
        ASSERT_NE(pInfo, nullptr) << row.name;
        // The name is copied now because the record may be gone once the chore is deleted, and
        // pInfo must not be used after that.
        const Symbol recordName = pInfo->GetObjectName();
        const ResourceAddress address(recordName, eResourceScheme_KrCache);
        // The record must be in the table before the deletion, or its absence afterwards would
        // prove nothing. The handle Find returns here is a temporary and ends with the statement,
        // so it keeps nothing alive.
        ASSERT_NE(HandleObjectInfoTable::Get()->Find(address).GetHandleObjectInfo(), nullptr) << row.name;
        // Stays empty unless the row asks for a holder, in which case it is the reference from
        // outside that lets the cut outlive its chore.
        HandleBase holder;
        if (row.held)
            holder = pBack->GetResource(0)->mhObject;
        auto* pReadCut = static_cast<Chore*>(pInfo->GetObjectPointer());
        ASSERT_EQ(pReadCut->GetBaseChore(), row.flags ? pBack : nullptr) << row.name;
        delete pBack;
        HandleBase after = HandleObjectInfoTable::Get()->Find(address);
        // A record that is still listed but has no object counts as gone; what matters is whether
        // the name still leads to a live object.
        const bool present = after.GetHandleObjectInfo() && after.GetHandleObjectInfo()->GetObjectPointer();
        EXPECT_EQ(present, row.held) << row.name;
        if (row.held)
        {
            // The base was the chore just deleted. The surviving cut must have dropped it, or this
            // pointer would refer to freed memory.
            EXPECT_EQ(static_cast<Chore*>(holder.GetObject())->GetBaseChore(), nullptr) << row.name;
        }
    }
}

// Cuts may hold cuts of their own, but a file nesting embedded objects without end would
// exhaust the reader's stack: reading stops, with a failure, past a depth no real chore reaches.
TEST_F(ChoreModelTest, EmbeddedObjectsNestOnlySoDeep)
{
    // The limit lies between 64, which still loads, and 65, which fails. The last row repeats 3
    // levels after the failures, so a depth count left raised by an abandoned read would show up
    // here.
    const struct
    {
        int levels;
        bool readable;
    } rows[] = {{3, true}, {64, true}, {65, false}, {400, false}, {3, true}};
    for (const auto& row : rows)
    {
        auto* pTop = new Chore();
        // Walks down while building: each round hangs a new chore in the current one and then
        // moves into it, so the chain is built without recursion.
        Chore* pCurrent = pTop;
        for (int i = 0; i < row.levels; ++i)
        {
            ChoreResource* pResource = pCurrent->GetResource(pCurrent->FindOrCreateResource(Symbol("cut"), nullptr, 0));
            auto* pInner = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
            // No address is given, so each inner chore exists only as an embedded object, and all
            // levels can use the same resource name.
            pResource->mhObject = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pInner,
                                                                                  true, ResourceAddress());
            pResource->mbEmbedded = true;
            pCurrent = pInner;
        }
        const std::string bytes = Write(*pTop);
        delete pTop;
        // Only the first depth past the limit is kept as a seed; it is the smallest image that
        // fails.
        if (row.levels == 65)
            WriteFuzzSeed("deeply-nested-embedded-chores", bytes);
        Chore back;
        EXPECT_EQ(Read(bytes, back), row.readable) << row.levels;
    }
}

// The chore remembers its own record without adding to the handle count. A counted reference to
// itself would keep the count from ever reaching zero.
TEST_F(ChoreModelTest, RuntimeHandleIsKeptWithoutAReference)
{
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                                          ResourceAddress(Symbol("made.chore"), eResourceScheme_Locator));
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // Taken while the local handle exists, so that handle is included and any change afterwards
    // comes from SetRuntimeHandle.
    const int32_t before = pInfo->GetHandleCount();
    pChore->SetRuntimeHandle(handle);
    EXPECT_EQ(pChore->GetHandleObjectInfo(), pInfo);
    EXPECT_EQ(pInfo->GetHandleCount(), before);
    // Setting an empty handle is the way to forget the record again.
    pChore->SetRuntimeHandle(Handle<Chore>());
    EXPECT_EQ(pChore->GetHandleObjectInfo(), nullptr);
}
} // namespace

namespace
{
// The extents mode converts by its value names like every enumeration wrapper and carries the
// wrapper's base member.
// The state checksum covers the chore's members (not those kept out of it), then its resources and
// its agents, which are no members: two chores built alike agree wherever they live.
TEST_F(ChoreModelTest, StateChecksumFoldsInResourcesAndAgents)
{
    // Runs the checksum over one chore with an info object of its own, so that no result carries
    // over into the next.
    const auto crc = [](Chore& chore) {
        MetaStateCrcInfo info;
        EXPECT_EQ(Meta::PerformOperation(&chore, GetMetaClassDescription<Chore>(), nullptr, eMetaOpStateCrc,
                                         &Meta::MetaOperation_StateCrc, &info),
                  eMetaOp_Succeed);
        return info.mCrc;
    };
    // Gives one agent and one resource, both at index 0, with the agent listing the resource. The
    // rows rely on these positions.
    const auto build = [](Chore& chore) {
        chore.AddAgent("hero");
        chore.GetAgent(0)->AddResource(chore.FindOrCreateResource(Symbol("wave"), nullptr, 0));
    };
    Chore base;
    build(base);
    const uint32_t expected = crc(base);
    // Each row makes one change and says whether the checksum may stay the same. The lambdas
    // capture nothing, which is what lets them be stored as plain function pointers.
    const struct
    {
        const char* mpChange;
        void (*mpApply)(Chore&);
        bool mbSame;
    } rows[] = {
        {"nothing", [](Chore&) {}, true},
        {"the render delay (kept out)", [](Chore& c) { c.mRenderDelay = 5; }, true},
        {"the editor properties (kept out)", [](Chore& c) { c.mEditorProps.SetKeyValue(Symbol("Note"), 1.0f); }, true},
        {"the length", [](Chore& c) { c.mLength = 2.0f; }, false},
        {"a resource's priority", [](Chore& c) { c.GetResource(0)->mPriority = 7; }, false},
        {"an agent's flags", [](Chore& c) { c.GetAgent(0)->mFlags.mFlags = ChoreAgent::eFlag_OwnAgent; }, false},
    };
    for (const auto& row : rows)
    {
        // Built anew for each row, so changes do not add up. It is also a different object from
        // base, so the row "nothing" would fail if an address found its way into the checksum.
        Chore chore;
        build(chore);
        row.mpApply(chore);
        EXPECT_EQ(crc(chore) == expected, row.mbSame) << row.mpChange;
    }
}

// Loading a chore's dependents asks each enabled resource's object for its own; a disabled
// resource is left alone.
TEST_F(ChoreModelTest, DependentLoadingVisitsOnlyEnabledResourcesObjects)
{
    MetaClassDescription* pGuideType = GetMetaClassDescription<StyleGuide>();
    // Two style guides that differ only in name, each with a palette that refers to an animation
    // nobody registered. Trying to load it leaves a line in the log, which shows whether a guide
    // was visited.
    for (const char* name : {"asked", "skipped"})
    {
        auto* pGuide = static_cast<StyleGuide*>(pGuideType->New());
        ActingPalette* pPalette = pGuide->AddNewPaletteClass(true)->NewPalette();
        const std::string gesture = std::string("missing_") + name + ".anm";
        // The log is searched for this name as text, so the symbol's spelling is registered before
        // the symbol is used.
        ResourceAddressRegistry::NameSymbol(gesture);
        pPalette->AddResource(Symbol(gesture), AnimOrChore::GetAnimationType());
        HandleObjectInfoTable::Get()->AddRuntimeObject(pGuideType, pGuide, true,
                                                       ResourceAddress(Symbol(std::string(name) + ".style"), eResourceScheme_Locator));
    }
    Chore chore;
    ChoreResource* pAsked = chore.GetResource(chore.FindOrCreateResource(Symbol("asked.style"), pGuideType, 0));
    ChoreResource* pSkipped = chore.GetResource(chore.FindOrCreateResource(Symbol("skipped.style"), pGuideType, 0));
    ASSERT_NE(pAsked, nullptr);
    ASSERT_NE(pSkipped, nullptr);
    // The object has to be bound already, since dependents are asked of the resource's object;
    // without one no message could appear.
    ASSERT_NE(pAsked->mhObject.GetObject(), nullptr);
    // Switched off only after creation, so that it is bound in the same way as the other and only
    // the flag differs.
    pSkipped->mbEnabled = false;

    testing::internal::CaptureStderr();
    const int32_t result = Meta::PerformOperation(&chore, GetMetaClassDescription<Chore>(), eMetaOpLoadDependentResources, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, eMetaOp_Succeed); // the chore answers 1 whatever its resources found
    EXPECT_NE(log.find("\"missing_asked.anm\": Failed to load all dependant resources."), std::string::npos) << log;
    // The absent message is meaningful because the other guide, built in the same way, did produce
    // one.
    EXPECT_EQ(log.find("missing_skipped.anm"), std::string::npos) << log;
}

// The type description must carry the wrapper flag, the base member and the operations for
// converting and comparing, and the value names must convert in both directions.
TEST_F(ChoreModelTest, ExtentsModeIsAnEnumerationWrapper)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Chore::EnumExtentsMode>();
    EXPECT_NE(pDesc->GetFlags() & TypeFlag_EnumWrapper, 0u);
    bool hasBase = false;
    // Members form a linked list that ends in null. Both the name and the base-class flag must
    // match, so an ordinary member of that name would not count.
    for (MetaMemberDescription* p = pDesc->mpFirstMember; p; p = p->mpNextMember)
        if (std::string(p->mpName) == "Baseclass_EnumBase" && (p->mFlags & MemberFlag_BaseClass))
            hasBase = true;
    EXPECT_TRUE(hasBase);
    EXPECT_NE(pDesc->GetOperation(eMetaOpConvertFrom), nullptr);
    EXPECT_NE(pDesc->GetOperation(eMetaOpEquals), nullptr);
    const struct
    {
        const char* text;
        int32_t value;
    } rows[] = {{"eLangRes", 1}, {"eSpillout", 2}};
    for (const auto& row : rows)
    {
        Chore::EnumExtentsMode mode;
        EXPECT_EQ(Meta::FromString(&mode, pDesc, String(row.text)), eMetaOp_Succeed) << row.text;
        EXPECT_EQ(mode.mVal, row.value) << row.text;
        String text;
        // Converts back from the value just read, so "eLangRes" becomes 1 and then "eLangRes"
        // again; a table with names and values out of step would fail here.
        EXPECT_EQ(Meta::ToString(&mode, pDesc, text), eMetaOp_Succeed) << row.text;
        EXPECT_EQ(text, String(row.text));
    }
}
} // namespace
