// Acting palettes, resources and the overridable property owner: defaults, the stored forms
// (marker, flags, older streams), parent chains, and the random choice without repetition.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chore/ActingTestUtil.h"
#include "meta/Enumerations.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{

// Adds nothing to ActingFixture but gives these tests a name of their own. Most of them build an
// object, put it through one operation (a write and a read, a copy, an assignment, a random
// choice) and then compare getters. A getter answers its own set's value first, then the parent's,
// then a fixed default, so the parents here hold values unlike the defaults, and a lost, kept or
// inherited override can be told apart. Tests of a failure or of a silent operation also capture
// stderr and search the text.
class ActingPaletteTest : public ActingFixture
{
};

// Takes over the base constructors, so a test can make an owner with no parent or with a parent
// handle and see the override rules without the fields of a resource or palette. It has no
// description of its own: as a meta type it still answers as ActingOverridablePropOwner.
class TestOwner : public ActingOverridablePropOwner
{
public:
    using ActingOverridablePropOwner::ActingOverridablePropOwner;
};

TEST_F(ActingPaletteTest, OwnerWithoutOverridesWritesMarkerAndFlagsOnly)
{
    ActingResource resource;
    TestOwner owner;
    Bytes image = WriteImage([&](MetaStream& stream) {
        Meta::PerformSerialize(&owner, GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr, stream);
    });
    // The image ends with the marker and the flags in their block (bit 0: nothing follows).
    ASSERT_GE(image.size(), 12u);
    // Counting back from the end skips whatever comes before the record. The last 12 bytes are the
    // marker at p[0] to p[3], four bytes that are not checked, and the flags from p[8] on.
    const uint8_t* p = image.data() + image.size() - 12;
    // Joined lowest byte first, so the check gives the same answer on any host: the bytes 0D F0 EF
    // BE make 0xBEEFF00D. The casts come before the shifts because a plain byte would be promoted
    // to a signed int, which 0xBE shifted by 24 does not fit.
    const uint32_t marker = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    EXPECT_EQ(marker, 0xBEEFF00Du);
    EXPECT_EQ(p[8] & 1, 1);
    // Writing must not make a set as a side effect; an owner that had none still has none.
    EXPECT_EQ(owner.GetOverridableValuesSet(), nullptr);
    image = Write(resource);

    ActingResource back;
    EXPECT_EQ(Read(image, back).mResult, eMetaOp_Succeed);
    // Bit 0 has to survive the read as well, since it is what says that no set follows in the
    // stream.
    EXPECT_TRUE(back.mSerializationFlags.mFlags & 1);
}

// The resource has Priority 12 of its own and sees Fade Time 3.0 only through its parent. The
// object read back is given no parent, so a fade time of 3.0 there could only come from a parent's
// key written among the overrides.
TEST_F(ActingPaletteTest, OverridesRoundTripWithoutTheirParent)
{
    // Declared before the resource so that it is destroyed after it: the handle leads to this very
    // set, not to a copy.
    PropertySet parentSet;
    parentSet.SetKeyValue(Symbol("Fade Time"), 3.0f);
    Handle<PropertySet> hParent = parentSet.GetHandle();
    ActingResource resource(hParent);
    resource.SetPriority(12);
    EXPECT_FLOAT_EQ(resource.GetFadeTime(), 3.0f); // from the parent
    Bytes image = Write(resource);
    // After writing the parent is linked again.
    EXPECT_TRUE(resource.GetOverridableValuesSet()->HasParent(hParent, false));

    ActingResource back;
    ASSERT_EQ(Read(image, back).mResult, eMetaOp_Succeed);
    EXPECT_EQ(back.GetPriority(), 12);
    // The parent's key was not stored with the overrides.
    EXPECT_FLOAT_EQ(back.GetFadeTime(), 0.25f);
}

TEST_F(ActingPaletteTest, StreamWithoutMarkerIsReadAsAPropertySet)
{
    // A bare property set stands where an owner's record would be. The reader looks for the
    // marker, does not find it, and must then read the set from its first byte, including the
    // bytes it used for the look.
    PropertySet set;
    set.SetKeyValue(Symbol("Priority"), int32_t(77));
    Bytes image = WriteImage([&](MetaStream& stream) {
        Meta::PerformSerialize(&set, GetMetaClassDescription<PropertySet>(), nullptr, stream);
    });
    TestOwner owner;
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    // The owner's own operation is called directly on a stream attached by hand, so the result
    // checked is the one this fallback path returns.
    EXPECT_EQ(ActingOverridablePropOwner::MetaOperation_Serialize(&owner, GetMetaClassDescription<ActingOverridablePropOwner>(),
                                                                 nullptr, &reader),
              eMetaOp_Succeed);
    EXPECT_EQ(owner.GetPriority(), 77);
}

TEST_F(ActingPaletteTest, GetterDefaultsAndDescription)
{
    TestOwner owner;
    EXPECT_EQ(owner.GetPriority(), -9999);
    EXPECT_FLOAT_EQ(owner.GetFadeTime(), 0.25f);
    EXPECT_FLOAT_EQ(owner.GetPreDelay(), -9999.0f);
    EXPECT_FLOAT_EQ(owner.GetPostDelay(), -9999.0f);
    // The first call makes the key and returns a reference into the owner's set, and the
    // assignment writes through it. The next call must find that stored range and answer 2.0, not
    // make a fresh default.
    EXPECT_EQ(owner.GetBlending().mVal, 4);
    // A reference accessor creates the key where nothing holds it.
    owner.GetScaleRange() = TRange<float>(0.5f, 2.0f);
    EXPECT_FLOAT_EQ(owner.GetScaleRange().max, 2.0f);
    // The description cannot make a bare owner: New answers null, so code that creates objects by
    // description has to use the type of a complete record and allow for null here.
    EXPECT_EQ(GetMetaClassDescription<ActingOverridablePropOwner>()->New(), nullptr);
}

// A range read where no set holds it is made with its default: the type's for every range but
// the validity range, which spans 0 to 2.
TEST_F(ActingPaletteTest, RangesMadeOnFirstReadTakeTheirDefaults)
{
    // Pointers to members let one loop go through all the accessors; a new range accessor needs
    // only a row with its default.
    const struct
    {
        const char* name;
        TRange<float>& (ActingOverridablePropOwner::*get)();
        float min, max;
    } rows[] = {
        {"scale", &ActingOverridablePropOwner::GetScaleRange, 0.0f, 0.0f},
        {"contribution", &ActingOverridablePropOwner::GetContributionRange, 0.0f, 0.0f},
        {"time between actions", &ActingOverridablePropOwner::GetTimeBetweenActionsMultiplierRange, 0.0f, 0.0f},
        {"contribution multiplier", &ActingOverridablePropOwner::GetContributionMultiplierRange, 0.0f, 0.0f},
        {"scale multiplier", &ActingOverridablePropOwner::GetScaleMultiplierRange, 0.0f, 0.0f},
        {"validity", &ActingOverridablePropOwner::GetValidityRange, 0.0f, 2.0f},
    };
    for (const auto& row : rows)
    {
        // A fresh owner for each row, because an accessor leaves its key behind and the default is
        // only seen on the first read.
        TestOwner owner;
        const TRange<float> range = (owner.*row.get)();
        EXPECT_FLOAT_EQ(range.min, row.min) << row.name;
        EXPECT_FLOAT_EQ(range.max, row.max) << row.name;
    }
}

// An override key holding a value of another type (a damaged or hand-made file) is never read as the key's type: a
// getter answers its default, and a range accessor gives the range's default from a key of the right type in the
// owner's own set, leaving a parent's key as it is.
TEST_F(ActingPaletteTest, OverrideKeysOfAnotherTypeReadAsDefaults)
{
    PropertySet parent;
    parent.SetKeyValue(Symbol("Contribution Range"), String("wide"));
    TestOwner owner(parent.GetHandle());
    // The set is reached through its handle and written to directly. The typed setters could not
    // be used here, as they would store each key with its right type.
    PropertySet& own = *owner.GetOverridableValues().GetObject();
    own.SetKeyValue(Symbol("Priority"), String("high"));
    // An int under a float key must not be converted either: the getter has to answer 0.25, not
    // 3.0.
    own.SetKeyValue(Symbol("Fade Time"), int32_t(3));
    own.SetKeyValue(Symbol("Blending"), 2.0f);
    own.SetKeyValue(Symbol("Scale Range"), int32_t(7));
    EXPECT_EQ(owner.GetPriority(), -9999);
    EXPECT_FLOAT_EQ(owner.GetFadeTime(), 0.25f);
    EXPECT_EQ(owner.GetBlending().mVal, 4);
    const struct
    {
        const char* key;
        TRange<float>& (ActingOverridablePropOwner::*get)();
    } rows[] = {
        {"Scale Range", &ActingOverridablePropOwner::GetScaleRange},              // own key of another type
        {"Contribution Range", &ActingOverridablePropOwner::GetContributionRange}, // parent's key of another type
    };
    for (const auto& row : rows)
    {
        // Both rows end with a range of the right type in the owner's own set, but by different
        // ways. For "Scale Range" the owner's int 7 is replaced; for "Contribution Range" a new
        // own key is made, which hides the parent's string.
        const TRange<float> range = (owner.*row.get)();
        EXPECT_FLOAT_EQ(range.min, 0.0f) << row.key;
        EXPECT_FLOAT_EQ(range.max, 0.0f) << row.key;
        EXPECT_EQ(own.GetKeyType(Symbol(row.key)), GetMetaClassDescription<TRange<float>>()) << row.key;
    }
    // Other owners may be linked to the same parent, so the repair must not reach it: its key is
    // still the string.
    EXPECT_EQ(parent.GetKeyType(Symbol("Contribution Range")), GetMetaClassDescription<String>());
}

TEST_F(ActingPaletteTest, CopyOverridesToKeepsOnlyOneParent)
{
    PropertySet a, b, target;
    Handle<PropertySet> hA = a.GetHandle(), hB = b.GetHandle(), hTarget = target.GetHandle();
    TestOwner source(hA);
    source.SetPriority(5);

    TestOwner loaded;
    // The copy's parent is the handle passed in, not the source's own. A count of 1 shows that hA
    // did not come along with the values.
    source.CopyOverridesTo(loaded, hTarget);
    EXPECT_EQ(loaded.GetParent(), hTarget);
    EXPECT_EQ(loaded.GetPriority(), 5);
    EXPECT_EQ(loaded.GetOverridableValuesSet()->GetParentCount(), 1);

    // No new parent and a destination set with two parents: it ends with none.
    TestOwner twoParents(hA);
    // The set has to exist before a second parent can be added to it, and an owner built with only
    // a parent has not made one yet.
    twoParents.CreateOverridableValuesPropertySet(true);
    twoParents.GetOverridableValuesSet()->AddParent(hB);
    source.CopyOverridesTo(twoParents, Handle<PropertySet>());
    // The owner's parent handle and the links of its set are kept separately, so both are checked:
    // clearing only one would leave the old values reachable or the owner naming a parent it no
    // longer uses.
    EXPECT_TRUE(twoParents.GetParent().IsEmpty());
    EXPECT_EQ(twoParents.GetOverridableValuesSet()->GetParentCount(), 0);
}

// A copy, made as the description makes one, has its own set holding the source's own values
// (not its parent's), the same parent linked, and flags that start at 0; a source without a set
// gives a copy without one.
TEST_F(ActingPaletteTest, ACopiedOwnerHasItsOwnOverridesAndTheSameParent)
{
    PropertySet parentSet;
    parentSet.SetKeyValue(Symbol("Fade Time"), 3.0f);
    Handle<PropertySet> hParent = parentSet.GetHandle();
    MetaClassDescription* pType = GetMetaClassDescription<ActingResource>();
    const struct
    {
        const char* name;
        bool overrides;
    } rows[] = {{"with overrides", true}, {"without a set", false}};
    for (const auto& row : rows)
    {
        ActingResource source(hParent);
        // Set to 1 so that the 0 expected in the copy cannot be a copied value. The runtime flags
        // are the opposite case: they are given a value that the copy must carry over.
        source.mSerializationFlags.mFlags = 1;
        source.mRuntimeFlags = ActingResource::kPlayed;
        if (row.overrides)
            source.SetPriority(12);
        // The description builds the copy in raw memory of the size it states for the class, and
        // the same description's Delete takes it away at the end of the row. The copy must not be
        // used after that.
        void* pMemory = Meta::Allocate(pType->mClassSize);
        pType->CopyConstruct(pMemory, &source);
        auto* pCopy = static_cast<ActingResource*>(pMemory);
        EXPECT_EQ(pCopy->mSerializationFlags.mFlags, 0u) << row.name;
        EXPECT_EQ(pCopy->mRuntimeFlags, ActingResource::kPlayed) << row.name;
        EXPECT_EQ(pCopy->GetParent(), hParent) << row.name;
        if (row.overrides)
        {
            PropertySet* pOwn = pCopy->GetOverridableValuesSet();
            ASSERT_NE(pOwn, nullptr) << row.name;
            EXPECT_NE(pOwn, source.GetOverridableValuesSet()) << row.name;
            // With false only the set's own keys are counted: Priority makes 1. If Fade Time had
            // been copied in from the parent the count would be 2, though the getter would answer
            // 3.0 either way.
            EXPECT_EQ(pOwn->GetKeyCount(false), 1) << row.name << ": the parent's key is not copied";
            EXPECT_TRUE(pOwn->HasParent(hParent, false)) << row.name;
            EXPECT_EQ(pCopy->GetPriority(), 12) << row.name;
            EXPECT_FLOAT_EQ(pCopy->GetFadeTime(), 3.0f) << row.name;
            // Changing the source from 12 to 13 after the copy would show through if the two
            // shared one set.
            source.SetPriority(13);
            EXPECT_EQ(pCopy->GetPriority(), 12) << row.name << ": the copy's values are its own";
        }
        else
        {
            EXPECT_EQ(pCopy->GetOverridableValuesSet(), nullptr) << row.name;
        }
        EXPECT_EQ(pCopy->GetMetaClassDescription(), pType) << row.name;
        pType->Delete(pMemory);
    }
    TestOwner plain;
    EXPECT_EQ(plain.GetMetaClassDescription(), GetMetaClassDescription<ActingOverridablePropOwner>());
}

// Assignment takes the other's own values in place of this owner's and keeps this owner's
// parent, also when this owner had no set yet; from an owner without a set it drops the set.
// An owner assigned to itself keeps its values.
TEST_F(ActingPaletteTest, AssignmentTakesTheOverridesAndKeepsTheParent)
{
    // The two parents hold different fade times, so the value read after the assignment tells
    // which one is linked: 2.0 for the kept hB, 1.0 if hA had come over from the source.
    PropertySet a, b;
    a.SetKeyValue(Symbol("Fade Time"), 1.0f);
    b.SetKeyValue(Symbol("Fade Time"), 2.0f);
    Handle<PropertySet> hA = a.GetHandle(), hB = b.GetHandle();
    TestOwner source(hA);
    source.SetPriority(5);

    const struct
    {
        const char* name;
        bool targetHasSet;
    } rows[] = {{"target with its own set", true}, {"target with only a parent", false}};
    for (const auto& row : rows)
    {
        TestOwner target(hB);
        // Pre-delay is an override that only the target has. After the assignment it must read as
        // the default again, since the source's values replace the target's and are not merged
        // into them.
        if (row.targetHasSet)
            target.SetPreDelay(4.0f);
        target = source;
        ASSERT_NE(target.GetOverridableValuesSet(), nullptr) << row.name;
        EXPECT_EQ(target.GetParent(), hB) << row.name;
        // A count of 1 rules out the source's parent being linked beside the kept one, which the
        // check for hB alone would not notice.
        EXPECT_EQ(target.GetOverridableValuesSet()->GetParentCount(), 1) << row.name;
        EXPECT_TRUE(target.GetOverridableValuesSet()->HasParent(hB, false)) << row.name;
        EXPECT_EQ(target.GetPriority(), 5) << row.name;
        EXPECT_FLOAT_EQ(target.GetPreDelay(), -9999.0f) << row.name << ": the old override went";
        EXPECT_FLOAT_EQ(target.GetFadeTime(), 2.0f) << row.name << ": from the kept parent";
    }

    TestOwner empty;
    TestOwner target(hB);
    target.SetPriority(9);
    // Copying from an owner without a set removes Priority 9 together with the set that held it,
    // while hB stays as the parent.
    target = empty;
    EXPECT_EQ(target.GetOverridableValuesSet(), nullptr);
    EXPECT_EQ(target.GetParent(), hB);

    TestOwner& self = source;
    // Source and destination are one object here. An assignment that dropped the old values before
    // copying would have nothing left to copy, so Priority must still be 5 and the parent still
    // hA.
    source = self;
    EXPECT_EQ(source.GetPriority(), 5);
    EXPECT_EQ(source.GetParent(), hA);
}

// The resource-group accessor makes the key with an empty map where no set holds it, and hands
// out a parent's map where only the parent holds one.
TEST_F(ActingPaletteTest, ResourceGroupsComeFromTheNearestSetThatHoldsThem)
{
    TestOwner alone;
    EXPECT_TRUE(alone.GetResourceGroups().mGroups.empty());
    // Written through the returned reference, so the map in the set itself changes and no setter
    // call has to follow.
    alone.GetResourceGroups().mGroups[String("AG_Head")] = 0.5f;
    PropertySet* pOwn = alone.GetOverridableValuesSet();
    ASSERT_NE(pOwn, nullptr);
    // The false keeps the look-up to the owner's own set, which proves where the map is stored.
    const ResourceGroups* pStored = pOwn->GetKeyValuePointer<ResourceGroups>(Symbol("Resource Groups"), false);
    ASSERT_NE(pStored, nullptr);
    EXPECT_FLOAT_EQ(pStored->mGroups.at(String("AG_Head")), 0.5f);

    PropertySet parent;
    ResourceGroups groups;
    groups.mGroups[String("AG_Mouth")] = 1.0f;
    parent.SetKeyValue(Symbol("Resource Groups"), groups);
    TestOwner child(parent.GetHandle());
    ResourceGroups& seen = child.GetResourceGroups();
    // Addresses are compared, not contents: the child is handed the parent's own map. Writing
    // through this reference therefore changes the parent and whatever else inherits from it.
    EXPECT_EQ(&seen, parent.GetKeyValuePointer<ResourceGroups>(Symbol("Resource Groups"), false));
    // The child has a set of its own by now, but the read must not have put a copy of the key into
    // it.
    EXPECT_FALSE(child.GetOverridableValuesSet()->HasKey(Symbol("Resource Groups"), false));
}

TEST_F(ActingPaletteTest, NewPaletteDefaults)
{
    // The preferences have to be set before the palette is made, because its constructor takes the
    // first action's delay range from them. The other defaults checked here do not depend on
    // preferences set by this test.
    Prefs().SetKeyValue(Symbol("Default min delay for first talking gesture"), 1.5f);
    Prefs().SetKeyValue(Symbol("Default max delay for first talking gesture"), 2.5f);
    ActingPalette palette(7);
    EXPECT_FLOAT_EQ(palette.mTimeBetweenActions.min, 2.0f);
    EXPECT_FLOAT_EQ(palette.mTimeBetweenActions.max, 10.0f);
    EXPECT_EQ(palette.mActiveDuring.mVal, 2);
    EXPECT_EQ(palette.mFirstActionEndRel.mVal, 1);
    EXPECT_EQ(palette.mEndOffsetRel.mVal, 1);
    EXPECT_EQ(palette.mLatestStartOffsetRel.mVal, 1);
    EXPECT_EQ(palette.mOverrunAllowed, 1);
    EXPECT_EQ(palette.mMoodOverrunAllowed, 1);
    EXPECT_EQ(palette.mDisableAct, 0);
    EXPECT_EQ(palette.mJunket, 1);
    EXPECT_EQ(palette.mGroupMembershipUID, 7);
    EXPECT_FLOAT_EQ(palette.mFirstActionDelayRange.min, 1.5f);
    EXPECT_FLOAT_EQ(palette.mFirstActionDelayRange.max, 2.5f);
    palette.SetDefaultFirstActionDelay(1); // always: keys missing give 0
    EXPECT_FLOAT_EQ(palette.mFirstActionDelayRange.max, 0.0f);

    ActingPaletteGroup::ActingPaletteTransition transition;
    EXPECT_FLOAT_EQ(transition.mCenterOffset, 0.0f);
    EXPECT_FLOAT_EQ(transition.mPreDelay, 0.2f);
    EXPECT_FLOAT_EQ(transition.mPostDelay, 0.2f);
    EXPECT_FLOAT_EQ(transition.mFadeTime, 0.4f);
    ActingPaletteGroup group;
    EXPECT_FLOAT_EQ(group.mWeight, 1.0f);
    EXPECT_FLOAT_EQ(group.mIdleTransitionTimeOverride, -1.0f);
    EXPECT_EQ(group.mIdleTransitionKind.mVal, 1);
}

TEST_F(ActingPaletteTest, PaletteWithResourcesRoundTrips)
{
    // Making the palette through a class gives it a parent set to inherit from, so the write also
    // has a linked parent to deal with.
    ActingPaletteClass owner;
    ActingPalette* pPalette = owner.NewPalette();
    ASSERT_NE(pPalette, nullptr);
    pPalette->mName = "talk";
    const char* names[] = {"a.anm", "b.anm", "c.chore"};
    for (const char* name : names)
        pPalette->AddResource(Symbol(name), std::string(name).ends_with(".anm") ? AnimOrChore::GetAnimationType()
                                                                               : AnimOrChore::GetChoreType());
    // Only the middle resource gets an override. If the values were read back shifted by one
    // entry, the priority of 3 would turn up at the wrong index.
    pPalette->mResourcePtrs[1]->SetPriority(3);
    // Cleared first, so that bit 0 being set after the write shows that the write itself sets it.
    pPalette->mFlags.mFlags = 0;
    Bytes image = Write(*pPalette);
    EXPECT_EQ(pPalette->mFlags.mFlags & 1, 1u);

    ActingPalette back;
    // A palette read on its own has no class to link it, so the parent is given by hand. The
    // reader then links the resources to this palette's values, which gives a chain from resource
    // to palette to class.
    back.SetParent(owner.GetOverridableValues());
    ASSERT_EQ(Read(image, back).mResult, eMetaOp_Succeed);
    EXPECT_EQ(back.mName, "talk");
    EXPECT_EQ(back.mFlags.mFlags & 1, 1u);
    ASSERT_EQ(back.mResourcePtrs.GetSize(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(back.mResourcePtrs[i]->mResource.GetName(), Symbol(names[i])) << i;
        EXPECT_TRUE(back.mResourcePtrs[i]->GetOverridableValuesSet()->HasParent(back.GetOverridableValues(), false)) << i;
    }
    EXPECT_EQ(back.mResourcePtrs[1]->GetPriority(), 3);
}

TEST_F(ActingPaletteTest, RemoveResourceRemovesEveryMatch)
{
    ActingPalette palette;
    palette.AddResource(Symbol("x.anm"), AnimOrChore::GetAnimationType());
    palette.AddResource(Symbol("y.anm"), AnimOrChore::GetAnimationType());
    palette.AddResource(Symbol("x.anm"), AnimOrChore::GetAnimationType());
    // The two matches are the first and the last entry. A removal that stopped at the first match
    // would leave two entries, and one that skipped the entry moving into a freed place could miss
    // neighbours.
    palette.RemoveResource(Symbol("x.anm"));
    ASSERT_EQ(palette.mResourcePtrs.GetSize(), 1);
    EXPECT_EQ(palette.mResourcePtrs[0]->mResource.GetName(), Symbol("y.anm"));
    EXPECT_TRUE(palette.HasResource(Symbol("y.anm")));
    EXPECT_FALSE(palette.HasResource(Symbol("x.anm")));
}

TEST_F(ActingPaletteTest, ChoiceWithoutRepetition)
{
    ActingPalette empty;
    EXPECT_EQ(empty.ChooseResource(), -1); // no resources: no choice, no remainder by zero

    // With a single resource, avoiding repetition is impossible. Index 0 has to come back each
    // time, even right after it was marked as used, and not -1.
    ActingPalette one;
    one.AddResource(Symbol("a.anm"), AnimOrChore::GetAnimationType());
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(one.ChooseResource(), 0);
        one.MarkResourceUsed(0);
    }

    ActingPalette two;
    two.AddResource(Symbol("a.anm"), AnimOrChore::GetAnimationType());
    two.AddResource(Symbol("b.anm"), AnimOrChore::GetAnimationType());
    // With two resources the rule means strict alternation. It must also hold where a cycle ends
    // and both become available again, which is where an immediate repeat could slip in.
    int32_t previous = two.ChooseResource();
    two.MarkResourceUsed(previous);
    for (int i = 0; i < 10; ++i)
    {
        const int32_t next = two.ChooseResource();
        EXPECT_NE(next, previous) << i;
        two.MarkResourceUsed(next);
        previous = next;
    }

    // Three resources: every cycle plays each once.
    ActingPalette three;
    for (const char* name : {"a.anm", "b.anm", "c.anm"})
        three.AddResource(Symbol(name), AnimOrChore::GetAnimationType());
    for (int cycle = 0; cycle < 4; ++cycle)
    {
        std::set<int32_t> seen;
        // The condition of ?: is evaluated first, so the choice is already marked when
        // GetLastChosen is asked and gives the index just used.
        for (int i = 0; i < 3; ++i)
            seen.insert(three.MarkResourceUsed(three.ChooseResource()) ? three.GetLastChosen() : -1);
        EXPECT_EQ(seen.size(), 3u) << cycle;
    }
}

TEST_F(ActingPaletteTest, DuplicatingAPaletteCopiesItsSettingsAndTheLastChosenGesture)
{
    // The settings differ from those of a new palette, for example 5 where mOverrunAllowed starts
    // at 1, so a field that was not copied shows up as its default.
    ActingPalette source;
    source.mName = "wave palette";
    source.mTimeBetweenActions = TRange<float>(3.0f, 4.0f);
    source.mActiveDuring.mVal = ActingPalette::EnumActiveDuring::listening;
    source.mMoodOverrunAllowed = 7;
    source.mOverrunAllowed = 5;
    source.mDisableAct = 9;
    source.SetPriority(42);
    source.AddResource(Symbol("a.anm"), AnimOrChore::GetAnimationType());
    source.AddResource(Symbol("b.anm"), AnimOrChore::GetAnimationType());
    source.MarkResourceUsed(1);
    // The order matters: index 1 is marked first and the reset then clears the usage but keeps the
    // last choice. That leaves a palette at the start of a new cycle that still remembers 1.
    source.ResetResourceUsage();

    ActingPalette copy;
    // The destination starts with values and a gesture of its own. The flags and mJunket must come
    // through the copy unchanged, while "old.anm" must give way to the source's two gestures.
    copy.mFlags.mFlags = 0x10;
    copy.mJunket = 3;
    copy.AddResource(Symbol("old.anm"), AnimOrChore::GetAnimationType());
    UID::Generator generator;
    // The copy takes the generator's next number, 20, as its ID and the generator moves on to 21,
    // so a further copy made with it would get a different ID.
    generator.miNextUniqueID = 20;
    source.CopyInto(copy, generator, Handle<PropertySet>());

    EXPECT_EQ(copy.miUniqueID, 20);
    EXPECT_EQ(generator.miNextUniqueID, 21);
    EXPECT_EQ(copy.mName, String("wave palette"));
    EXPECT_EQ(copy.mTimeBetweenActions.max, 4.0f);
    EXPECT_EQ(copy.mActiveDuring.mVal, ActingPalette::EnumActiveDuring::listening);
    EXPECT_EQ(copy.mMoodOverrunAllowed, 7);
    EXPECT_EQ(copy.mOverrunAllowed, 5);
    EXPECT_EQ(copy.mDisableAct, 0); // kept: the destination's own
    EXPECT_EQ(copy.mJunket, 3);
    EXPECT_EQ(copy.mFlags.mFlags, 0x10u);
    EXPECT_EQ(copy.GetPriority(), 42);
    ASSERT_EQ(copy.mResourcePtrs.GetSize(), 2);
    EXPECT_EQ(copy.mResourcePtrs[0]->mResource.GetName(), Symbol("a.anm"));
    EXPECT_EQ(copy.mResourcePtrs[1]->mResource.GetName(), Symbol("b.anm"));

    // The copied last choice still keeps a new cycle from starting with it.
    EXPECT_EQ(copy.GetLastChosen(), 1);
    // ChooseResource alone marks nothing, so each pass asks from the same state. The choice is
    // random, hence 16 passes: with two equally likely results, getting 0 every time by luck
    // happens once in 65536 runs.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(copy.ChooseResource(), 0) << i;
}

TEST_F(ActingPaletteTest, DuplicatingAPaletteLoadsNoneOfItsGestures)
{
    ActingPalette source;
    source.AddResource(Symbol("not_on_disk.anm"), AnimOrChore::GetAnimationType());
    ActingPalette copy;
    UID::Generator generator;
    // Capturing starts after the source is built, so that only the copy itself can put a line into
    // the log.
    testing::internal::CaptureStderr();
    source.CopyInto(copy, generator, Handle<PropertySet>());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Failed to load"), std::string::npos) << log;
    ASSERT_EQ(copy.mResourcePtrs.GetSize(), 1);
    // The copy names the same gesture as the source, loaded or not.
    EXPECT_EQ(copy.mResourcePtrs[0]->mResource.mhAnim.GetObjectName(), Symbol("not_on_disk.anm"));
    EXPECT_TRUE(copy.mResourcePtrs[0]->mResource.mhChore.IsEmpty());
    // Copying must not load the source's handle on the way either.
    EXPECT_FALSE(source.mResourcePtrs[0]->mResource.mhAnim.IsLoaded());
}

TEST_F(ActingPaletteTest, HostileResourceCountFails)
{
    // Two negative counts, one of about a million and the largest 32-bit value. The last two are
    // valid numbers, but far more than the few bytes of the image could hold.
    for (int32_t count : {-1, -5, 1 << 20, 0x7FFFFFFF})
    {
        ActingPalette palette;
        Bytes image = WriteImage([&](MetaStream& stream) {
            // This writes the palette's own members without its resource list. The count that
            // follows is then the start of a list with no entries behind it.
            Meta::MetaOperation_Serialize(&palette, GetMetaClassDescription<ActingPalette>(), nullptr, &stream);
            stream.SerializeInt32(&count);
        });
        ActingPalette back;
        testing::internal::CaptureStderr();
        EXPECT_NE(Read(image, back).mResult, eMetaOp_Succeed) << count;
        const std::string log = testing::internal::GetCapturedStderr();
        // The count must be refused before any resource is made for it, so the list is still empty
        // after the failure.
        EXPECT_EQ(back.mResourcePtrs.GetSize(), 0) << count;
        // The refusal names the palette and the count it could not take.
        const std::string line = "\"please enter palette name\": " + std::to_string(count) + " resources do not fit the file";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// The owner's description names the complete record behind an owner pointer.
TEST_F(ActingPaletteTest, OwnerPointersCastToTheirRecords)
{
    ActingPalette palette;
    ActingPaletteClass paletteClass;
    StyleGuide guide;
    const struct
    {
        ActingOverridablePropOwner* pOwner;
        void* pComplete;
        MetaClassDescription* pType;
    } rows[] = {
        {&palette, &palette, GetMetaClassDescription<ActingPalette>()},
        {&paletteClass, &paletteClass, GetMetaClassDescription<ActingPaletteClass>()},
        {&guide, &guide, GetMetaClassDescription<StyleGuide>()},
    };
    for (const auto& row : rows)
    {
        // As a void pointer this is the address of the owner part, which need not be the address
        // of the whole object. The cast therefore has to correct the pointer and the type
        // together.
        void* pObject = row.pOwner;
        MetaClassDescription* pType = GetMetaClassDescription<ActingOverridablePropOwner>();
        pType->CastToConcreteObject(&pObject, &pType);
        EXPECT_EQ(pType, row.pType) << row.pType->GetName();
        EXPECT_EQ(pObject, row.pComplete) << row.pType->GetName();
    }
}

// A class whose palette or group count cannot fit the bytes left fails to read.
TEST_F(ActingPaletteTest, HostileClassCountsFail)
{
    // The first round puts the bad number where the palette count belongs. The second writes a
    // valid count of 0 palettes first, so the reader gets past them and meets the bad number as
    // the group count.
    for (int which = 0; which < 2; ++which)
        for (int32_t count : {-1, 1 << 24})
        {
            ActingPaletteClass source;
            Bytes image = WriteImage([&](MetaStream& stream) {
                Meta::MetaOperation_Serialize(&source, GetMetaClassDescription<ActingPaletteClass>(), nullptr, &stream);
                int32_t zero = 0;
                stream.SerializeInt32(which == 0 ? &count : &zero);
                if (which == 1)
                    stream.SerializeInt32(&count);
            });
            ActingPaletteClass back;
            testing::internal::CaptureStderr();
            EXPECT_NE(Read(image, back).mResult, eMetaOp_Succeed) << which << " " << count;
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(back.mPalettePtrs.GetSize(), 0);
            // The refusal names the count it could not take.
            const std::string line = std::to_string(count) + (which == 0 ? " palettes" : " groups") + " do not fit the file";
            EXPECT_NE(log.find(line), std::string::npos) << log;
        }
}

// Counts the places in the text where the part begins. The search goes on one character after each
// hit, so overlapping hits count too ("aa" is found twice in "aaa"), and two hits on one line
// count as two.
size_t ActingPaletteLinesNaming(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The dependency checks of palettes and classes: who fails, what counts, and the lines that name the failure. A
// palette names a failing gesture by its text; a handle names its own failure by the name's number; a class adds no
// line of its own, since neither a group's values nor a palette answer the object-name operation.
TEST_F(ActingPaletteTest, DependencyChecksNameWhatFails)
{
    // The names are registered so that these symbols have a text to be reported by.
    for (const char* name : {"gone_wave.anm", "gone_idle.anm", "gone_in.anm"})
        ResourceAddressRegistry::NameSymbol(name);
    // Makes a reference to an animation that has a name but no file behind it, for the group
    // fields that take such a value directly.
    auto missing = [](const char* name) {
        AnimOrChore value;
        value.SetFromName(ResourceAddress(Symbol(name), eResourceScheme_Locator), AnimOrChore::GetAnimationType());
        return value;
    };
    // The quote marks on both sides pin the whole name, so a name that merely ends or begins with
    // the searched one is not counted.
    const auto lineOf = [](const std::string& name) { return "\"" + name + "\": Failed to load all dependant resources."; };
    const auto number = [](const char* name) { return std::string(Symbol(name).AsDecimalString().c_str()); };
    struct Row
    {
        const char* what;
        int32_t result;
        std::vector<std::pair<std::string, size_t>> lines; // name, times it is named
        // Catches failure lines that no entry of the list asks for. In the last row only one line
        // is listed by its text; the second of the 2 is the handle's, which names the same gesture
        // by number.
        size_t total;                                        // failure lines in all
    };
    const Row rows[] = {
        {"palette with a missing gesture", eMetaOp_Fail, {{"gone_wave.anm", 1}, {number("gone_wave.anm"), 1}}, 2},
        {"class whose group idle and transition are missing: not counted, named by their handles only", eMetaOp_Succeed,
         {{"gone_idle.anm", 0}, {"gone_in.anm", 0}, {number("gone_idle.anm"), 1}, {number("gone_in.anm"), 1}}, 2},
        {"class whose palette fails: the palette names its gesture, the class adds no line", eMetaOp_Fail,
         {{"gone_wave.anm", 1}, {"waves", 0}}, 2},
    };
    // The index also picks the set-up below, so the rows and the branches must stay in the same
    // order.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        ActingPaletteClass paletteClass;
        ActingPalette palette;
        void* pObject = &paletteClass;
        MetaClassDescription* pType = GetMetaClassDescription<ActingPaletteClass>();
        if (i == 0)
        {
            palette.AddResource(Symbol("gone_wave.anm"), AnimOrChore::GetAnimationType());
            pObject = &palette;
            pType = GetMetaClassDescription<ActingPalette>();
        }
        else if (i == 1)
        {
            paletteClass.GetDefaultGroup()->mIdle = missing("gone_idle.anm");
            paletteClass.GetDefaultGroup()->mTransitions.emplace_back();
            paletteClass.GetDefaultGroup()->mTransitions.back().mTransitionIn = missing("gone_in.anm");
            // An empty palette gives the class something to check that cannot fail, so the success
            // expected here has to come from the missing idle and transition not being counted.
            paletteClass.NewPalette();
        }
        else
        {
            ActingPalette* pPalette = paletteClass.NewPalette();
            pPalette->mName = "waves";
            pPalette->AddResource(Symbol("gone_wave.anm"), AnimOrChore::GetAnimationType());
        }
        // Started only after the objects are built, so that the totals count the lines of the
        // dependency check alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Meta::PerformOperation(pObject, pType, eMetaOpLoadDependentResources, nullptr), row.result) << row.what;
        const std::string log = testing::internal::GetCapturedStderr();
        for (const auto& [name, times] : row.lines)
            EXPECT_EQ(ActingPaletteLinesNaming(log, lineOf(name)), times) << row.what << ": " << name << "\n" << log;
        EXPECT_EQ(ActingPaletteLinesNaming(log, "\": Failed to load all dependant resources."), row.total)
            << row.what << "\n" << log;
    }
}

} // namespace
