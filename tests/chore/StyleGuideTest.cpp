// Style guides and palette classes: construction defaults, the stored forms with the
// conversion of older files and the repairs made on load, lookups, and the override map.
#include "EngineTestPaths.h"

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "chore/ActingTestUtil.h"
#include "meta/Enumerations.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{

// Adds nothing to ActingFixture; it gives the tests below a suite name of their own.
class StyleGuideTest : public ActingFixture
{
};

// An older file: classes stored by value, bit 0 of mFlags clear, no trailing class list.
Bytes OlderGuideImage(const std::vector<int32_t>& uids, int32_t defaultIndex)
{
    StyleGuide old;
    // Bit 0 of mFlags tells the reader which form follows. Clear means the classes sit by value
    // among the members, so no class count is expected after them.
    old.mFlags.mFlags = 0;
    // The older form names its default by position, so the ID is left at -1 and the reader has to
    // derive it from the index.
    old.mDefPaletteClassIndex = defaultIndex;
    old.mDefPaletteClassID = -1;
    // The generator starts above the UIDs the callers pass (at most 7), so an ID issued during
    // conversion does not collide with a stored one.
    old.miNextUniqueID = 20;
    for (int32_t uid : uids)
    {
        ActingPaletteClass* pClass = old.mPaletteClasses.AddDefault();
        pClass->miUniqueID = uid;
        pClass->mName = "class " + std::to_string(uid);
    }
    // Only the member walk: what an older writer produced.
    return WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::MetaOperation_Serialize(&old, GetMetaClassDescription<StyleGuide>(), nullptr, &stream), eMetaOp_Succeed);
    });
}

TEST_F(StyleGuideTest, OlderFileIsConverted)
{
    // The middle class has UID 0, which counts as unset and must be replaced. Index 2 is the third
    // class, UID 7, so the converted default ID has to be 7.
    Bytes image = OlderGuideImage({5, 0, 7}, 2);
    StyleGuide guide;
    ReadOutcome outcome = Read(image, guide);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    EXPECT_TRUE(outcome.mbConverted);
    EXPECT_TRUE(outcome.mbAllConsumed); // no class count was read after the members
    ASSERT_EQ(guide.mPaletteClassPtrs.GetSize(), 3);
    EXPECT_EQ(guide.mPaletteClassPtrs[0]->miUniqueID, 5);
    // Only the rules for a new ID are checked, not its exact value: at least 1, and different from
    // both stored neighbours.
    const int32_t fresh = guide.mPaletteClassPtrs[1]->miUniqueID;
    EXPECT_GE(fresh, 1);
    EXPECT_NE(fresh, 5);
    EXPECT_NE(fresh, 7);
    EXPECT_EQ(guide.mPaletteClassPtrs[2]->miUniqueID, 7);
    EXPECT_EQ(guide.mPaletteClassPtrs[2]->mName, "class 7");
    EXPECT_EQ(guide.mDefPaletteClassID, 7);
    // The old fields are emptied once their content has moved. With bit 0 set as well, the guide
    // in memory is wholly in the newer form and would not be converted again.
    EXPECT_EQ(guide.mPaletteClasses.GetSize(), 0);
    EXPECT_EQ(guide.mDefPaletteClassIndex, -1);
    EXPECT_TRUE(guide.mFlags.mFlags & 1);
    // Every class reads the guide's properties through its parent link.
    for (Ptr<ActingPaletteClass>& p : guide.mPaletteClassPtrs)
        EXPECT_TRUE(p->GetOverridableValuesSet()->HasParent(guide.GetOverridableValues(), false));
}

TEST_F(StyleGuideTest, WriteThenReadKeepsClassesAndNumbering)
{
    StyleGuide guide;
    // Cleared by hand so the check after Write shows that writing sets the bit itself.
    guide.mFlags.mFlags = 0;
    ActingPaletteClass* pA = guide.AddNewPaletteClass(true);
    pA->mName = "happy";
    ActingPaletteClass* pB = guide.AddNewPaletteClass(true);
    pB->mName = "sad";
    pB->mAlternateNames.Add(String("gloomy"));
    pB->NewGroup(String("Slumped"))->mIdleTransitionTimeOverride = 0.3f;
    ActingPalette* pPalette = pB->NewPalette();
    pPalette->mName = "sighs";
    // The second class is made the default, because a reader that simply fell back to the first
    // class would otherwise pass unnoticed.
    guide.mDefPaletteClassID = pB->miUniqueID;
    // Set after the classes have taken their IDs. The value 40 is far from what two additions
    // would reach, so reading it back shows the stored number was kept and not recomputed.
    guide.miNextUniqueID = 40;
    Bytes image = Write(guide);
    EXPECT_TRUE(guide.mFlags.mFlags & 1);

    StyleGuide back;
    ReadOutcome outcome = Read(image, back);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    // A file in the current form with nothing to repair must not be reported as converted.
    EXPECT_FALSE(outcome.mbConverted);
    EXPECT_TRUE(outcome.mbAllConsumed);
    EXPECT_EQ(back.miNextUniqueID, 40);
    ASSERT_EQ(back.mPaletteClassPtrs.GetSize(), 2);
    EXPECT_EQ(back.mPaletteClassPtrs[0]->miUniqueID, pA->miUniqueID);
    EXPECT_EQ(back.mPaletteClassPtrs[1]->miUniqueID, pB->miUniqueID);
    EXPECT_EQ(back.GetDefaultPaletteClass(), back.mPaletteClassPtrs[1].Get());
    ActingPaletteClass& sad = *back.mPaletteClassPtrs[1];
    // Two groups, because a new class already owns "Default" at position 0 and "Slumped" follows
    // it.
    ASSERT_EQ(sad.mPaletteGroupPtrs.GetSize(), 2);
    EXPECT_EQ(sad.mPaletteGroupPtrs[1]->mName, "Slumped");
    EXPECT_FLOAT_EQ(sad.mPaletteGroupPtrs[1]->mIdleTransitionTimeOverride, 0.3f);
    // The UIDs were compared just above, so this normally compares the two generators. The -1
    // branch applies only if the UIDs differ, and then makes this line fail too.
    EXPECT_EQ(sad.miNextUniqueID, pB->miUniqueID == sad.miUniqueID ? pB->miNextUniqueID : -1);
    ASSERT_EQ(sad.mPalettePtrs.GetSize(), 1);
    EXPECT_EQ(sad.mPalettePtrs[0]->mName, "sighs");
    EXPECT_EQ(sad.mPalettePtrs[0]->miUniqueID, pPalette->miUniqueID);
    // The parent must be the class that was read, not the one that was written: the link is
    // rebuilt on load.
    EXPECT_TRUE(sad.mPalettePtrs[0]->GetOverridableValuesSet()->HasParent(sad.GetOverridableValues(), false));
}

TEST_F(StyleGuideTest, DefaultRepairs)
{
    struct Case
    {
        const char* name;
        int32_t defaultId;
        int32_t defaultIndex;
        bool older;
    };
    // Both cases end the same way: a default that names no class becomes the UID of the first
    // class, and the read is marked converted. In the older case, index 9 with the classes 3 and 4
    // gives 3.
    const Case cases[] = {
        {"default naming no class", 99, -1, false},
        {"legacy index past the end", -1, 9, true},
    };
    for (const Case& c : cases)
    {
        Bytes image;
        if (c.older)
        {
            image = OlderGuideImage({3, 4}, c.defaultIndex);
        }
        else
        {
            StyleGuide guide;
            guide.AddNewPaletteClass(true);
            guide.AddNewPaletteClass(true);
            // Assigned after the classes are added, since the first addition to an empty guide
            // sets the default itself and 99 would be lost.
            guide.mDefPaletteClassID = c.defaultId;
            image = Write(guide);
        }
        StyleGuide back;
        ReadOutcome outcome = Read(image, back);
        ASSERT_EQ(outcome.mResult, eMetaOp_Succeed) << c.name;
        EXPECT_TRUE(outcome.mbConverted) << c.name;
        ASSERT_EQ(back.mPaletteClassPtrs.GetSize(), 2) << c.name;
        EXPECT_EQ(back.mDefPaletteClassID, back.mPaletteClassPtrs[0]->miUniqueID) << c.name;
    }
}

// The name "angry" is an alternate of the first class and the own name of the second. Own names of
// all classes are tried before any alternate, so position in the list does not decide this match.
TEST_F(StyleGuideTest, LookupsIgnoreCaseOwnNamesFirst)
{
    StyleGuide guide;
    ActingPaletteClass* pFirst = guide.AddNewPaletteClass(true);
    pFirst->mName = "calm";
    pFirst->mAlternateNames.Add(String("angry"));
    ActingPaletteClass* pSecond = guide.AddNewPaletteClass(true);
    pSecond->mName = "angry";
    pSecond->mAlternateNames.Add(String("Furious"));
    EXPECT_EQ(guide.FindPaletteClassByName(String("CALM")), pFirst);
    EXPECT_EQ(guide.FindPaletteClassByName(String("Angry")), pSecond); // own name beats the earlier alternate
    EXPECT_EQ(guide.FindPaletteClassByName(String("furious")), pSecond);
    EXPECT_EQ(guide.FindPaletteClassByName(String("bored")), nullptr);
    EXPECT_EQ(guide.FindPaletteClassByUID(pSecond->miUniqueID), pSecond);
    // Only the first class of an empty guide becomes the default.
    EXPECT_EQ(guide.mDefPaletteClassID, pFirst->miUniqueID);
}

TEST_F(StyleGuideTest, ConstructionTakesProjectDefaults)
{
    {
        // The inner scope ends this guide before the preferences change. It shows the built-in
        // values, 0.25, 30 and 2.0, that apply while the project sets none.
        StyleGuide plain;
        EXPECT_FLOAT_EQ(plain.GetFadeTime(), 0.25f);
        EXPECT_EQ(plain.GetPriority(), 30);
        EXPECT_FLOAT_EQ(plain.GetValidityRange().max, 2.0f);
        EXPECT_TRUE(plain.mbGeneratesLookAts);
    }
    // Both keys must be set before the next guide is constructed. It then reports 0.75 and 44 in
    // place of 0.25 and 30.
    Prefs().SetKeyValue(Symbol("Auto-acted Animation Fade Time Default"), 0.75f);
    Prefs().SetKeyValue(Symbol("Auto-acted Animation Priority Default"), int32_t(44));
    StyleGuide guide;
    EXPECT_FLOAT_EQ(guide.GetFadeTime(), 0.75f);
    EXPECT_EQ(guide.GetPriority(), 44);
    // Classes inherit what they do not override.
    ActingPaletteClass* pClass = guide.AddNewPaletteClass(true);
    EXPECT_EQ(pClass->GetPriority(), 44);
    // Priority is looked up along the parent links, palette to class to guide. The class first
    // shows the guide's 44; once it holds 3 of its own, a new palette below it shows 3 as well.
    pClass->SetPriority(3);
    EXPECT_EQ(pClass->GetPriority(), 3);
    EXPECT_EQ(pClass->NewPalette()->GetPriority(), 3);
}

TEST_F(StyleGuideTest, NewClassAndGroups)
{
    ActingPaletteClass fresh;
    ASSERT_EQ(fresh.mPaletteGroupPtrs.GetSize(), 1);
    EXPECT_EQ(fresh.mPaletteGroupPtrs[0]->mName, "Default");
    // The group takes its ID from the class's own generator, which starts at 1 and so stands at 2
    // afterwards. Palettes draw from the same generator, so groups and palettes of one class share
    // a single number range.
    EXPECT_EQ(fresh.mPaletteGroupPtrs[0]->miUniqueID, 1);
    EXPECT_FLOAT_EQ(fresh.mPaletteGroupPtrs[0]->mWeight, 1.0f);
    EXPECT_EQ(fresh.mDefaultPaletteGroupID, 1);
    EXPECT_EQ(fresh.miNextUniqueID, 2);

    ActingPaletteClass named;
    // An empty name asks for a generated one, and these two are then overwritten. With the numbers
    // 1 and 2 in use, the second in lower case, the next generated name must carry 3.
    named.NewGroup(String())->mName = "New Group 1";
    named.NewGroup(String())->mName = "new group 2";
    EXPECT_EQ(named.NewGroup(String())->mName, "New Group 3");
    // Position 2, because "Default" holds position 0 and the group found was the second one added.
    EXPECT_EQ(named.FindGroupByName(String("NEW GROUP 2")), named.mPaletteGroupPtrs[2].Get());

    // A default ID that matches no group falls back to the first group instead of giving null.
    named.mDefaultPaletteGroupID = 77;
    EXPECT_EQ(named.GetDefaultGroup(), named.mPaletteGroupPtrs[0].Get());
}

TEST_F(StyleGuideTest, ClassRepairsOnRead)
{
    ActingPaletteClass source;
    ActingPalette* pPalette = source.NewPalette();
    // On read, a membership that names no group is moved to the class's default group, and that
    // repair alone marks the class as converted.
    pPalette->mGroupMembershipUID = 55; // names no group
    source.mFlags.mFlags = 0;
    Bytes image = Write(source);
    EXPECT_TRUE(source.mFlags.mFlags & 1);
    ActingPaletteClass back;
    ReadOutcome outcome = Read(image, back);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    EXPECT_TRUE(outcome.mbConverted);
    ASSERT_EQ(back.mPalettePtrs.GetSize(), 1);
    EXPECT_EQ(back.mPalettePtrs[0]->mGroupMembershipUID, back.mDefaultPaletteGroupID);

    // A class whose file holds no group gets "Default".
    ActingPaletteClass empty;
    // The groups are deleted while the list can still reach them; Clear then drops the pointers,
    // which must not be used in between.
    for (Ptr<ActingPaletteGroup>& p : empty.mPaletteGroupPtrs)
        delete p.Get();
    empty.mPaletteGroupPtrs.Clear();
    empty.mDefaultPaletteGroupID = -1;
    MetaClassDescription* pDesc = GetMetaClassDescription<ActingPaletteClass>();
    Bytes noGroups = WriteImage([&](MetaStream& stream) {
        // The class's own writer repairs before nothing is left to write; write by hand.
        EXPECT_EQ(Meta::MetaOperation_Serialize(&empty, pDesc, nullptr, &stream), eMetaOp_Succeed);
        // After the members come the counts of the class's two pointer lists, palettes and groups.
        // Both are zero, so the reader finds no group at all and has to create one.
        int32_t zero = 0;
        stream.SerializeInt32(&zero);
        stream.SerializeInt32(&zero);
    });
    ActingPaletteClass repaired;
    outcome = Read(noGroups, repaired);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    EXPECT_TRUE(outcome.mbConverted);
    ASSERT_EQ(repaired.mPaletteGroupPtrs.GetSize(), 1);
    EXPECT_EQ(repaired.mPaletteGroupPtrs[0]->mName, "Default");
    EXPECT_EQ(repaired.mDefaultPaletteGroupID, repaired.mPaletteGroupPtrs[0]->miUniqueID);
}

TEST_F(StyleGuideTest, ClassReadRepairsUnsetIdsAndAMissingDefaultGroup)
{
    ActingPaletteClass source; // group "Default" 1, next id 2
    ActingPalette* pPalette = source.NewPalette(); // id 2, in group 1
    ASSERT_NE(pPalette, nullptr);
    // Zero stands for an unset ID. Palette and group both get it here, and the default of 99 names
    // nothing, so three repairs depend on each other in one read.
    pPalette->miUniqueID = 0;
    source.mPaletteGroupPtrs[0]->miUniqueID = 0;
    source.mDefaultPaletteGroupID = 99;
    Bytes image = Write(source); // the ids are stored as they were; the writer repairs after

    ActingPaletteClass back;
    ReadOutcome outcome = Read(image, back);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    EXPECT_TRUE(outcome.mbConverted);
    ASSERT_EQ(back.mPalettePtrs.GetSize(), 1);
    ASSERT_EQ(back.mPaletteGroupPtrs.GetSize(), 1);
    // Palettes first, then groups, each from the stored generator position.
    EXPECT_EQ(back.mPalettePtrs[0]->miUniqueID, 3);
    EXPECT_EQ(back.mPaletteGroupPtrs[0]->miUniqueID, 4);
    EXPECT_EQ(back.mDefaultPaletteGroupID, 4);
    EXPECT_EQ(back.mPalettePtrs[0]->mGroupMembershipUID, 4);
    EXPECT_EQ(back.miNextUniqueID, 5);
}

// An older file whose class holds a second group and a palette with gestures: the copy
// keeps every group and palette id, the gestures in order, and their overrides' links.
TEST_F(StyleGuideTest, OlderFileKeepsEachClassGroupsAndPalettes)
{
    StyleGuide old;
    old.mFlags.mFlags = 0;
    old.miNextUniqueID = 20;
    // The class goes into the by-value list, and its generator already stands at 2 because
    // construction gave ID 1 to "Default".
    ActingPaletteClass* pOld = old.mPaletteClasses.AddDefault();
    pOld->miUniqueID = 5;
    pOld->mName = "walker";
    ActingPaletteGroup* pSecond = pOld->AddGroup(String("Second")); // id 2
    ASSERT_NE(pSecond, nullptr);
    pSecond->mWeight = 3.0f;
    ActingPalette* pPalette = pOld->NewPalette(); // id 3
    ASSERT_NE(pPalette, nullptr);
    pPalette->mName = "gestures";
    pPalette->mGroupMembershipUID = pSecond->miUniqueID;
    pPalette->mActiveDuring.mVal = 3;
    pPalette->mTimeBetweenActions = TRange<float>(1.0f, 4.0f);
    // Chosen as the opposite of a new palette's values, 0 and 1, so the checks on the copy can
    // tell whether these two fields were carried over.
    pPalette->mDisableAct = 1;
    pPalette->mJunket = 0;
    pPalette->SetPriority(12);
    pPalette->AddResource(Symbol("wave.anm"), AnimOrChore::GetAnimationType());
    pPalette->AddResource(Symbol("nod.chore"), AnimOrChore::GetChoreType());
    // Only the second resource gets an override, so reading 7 back at position 1 shows both that
    // the order held and that the override stayed with its resource.
    pPalette->mResourcePtrs[1]->SetPriority(7);
    Bytes image = WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::MetaOperation_Serialize(&old, GetMetaClassDescription<StyleGuide>(), nullptr, &stream), eMetaOp_Succeed);
    });

    StyleGuide guide;
    ReadOutcome outcome = Read(image, guide);
    ASSERT_EQ(outcome.mResult, eMetaOp_Succeed);
    EXPECT_TRUE(outcome.mbConverted);
    ASSERT_EQ(guide.mPaletteClassPtrs.GetSize(), 1);
    ActingPaletteClass& converted = *guide.mPaletteClassPtrs[0];
    EXPECT_EQ(converted.miUniqueID, 5);
    EXPECT_EQ(converted.mName, "walker");
    ASSERT_EQ(converted.mPaletteGroupPtrs.GetSize(), 2);
    EXPECT_EQ(converted.mPaletteGroupPtrs[0]->mName, "Default");
    EXPECT_EQ(converted.mPaletteGroupPtrs[0]->miUniqueID, 1);
    EXPECT_EQ(converted.mPaletteGroupPtrs[1]->mName, "Second");
    EXPECT_EQ(converted.mPaletteGroupPtrs[1]->miUniqueID, 2);
    EXPECT_FLOAT_EQ(converted.mPaletteGroupPtrs[1]->mWeight, 3.0f);
    EXPECT_EQ(converted.mDefaultPaletteGroupID, 1);
    ASSERT_EQ(converted.mPalettePtrs.GetSize(), 1);
    ActingPalette& copy = *converted.mPalettePtrs[0];
    EXPECT_EQ(copy.miUniqueID, 3);
    EXPECT_EQ(copy.mName, "gestures");
    EXPECT_EQ(copy.mGroupMembershipUID, 2);
    EXPECT_EQ(copy.mActiveDuring.mVal, 3);
    EXPECT_FLOAT_EQ(copy.mTimeBetweenActions.max, 4.0f);
    // The duplicate keeps its own flags, disable and junket values, those of a new palette.
    EXPECT_EQ(copy.mDisableAct, 0);
    EXPECT_EQ(copy.mJunket, 1);
    EXPECT_EQ(copy.GetPriority(), 12);
    EXPECT_TRUE(copy.GetOverridableValuesSet()->HasParent(converted.GetOverridableValues(), false));
    ASSERT_EQ(copy.mResourcePtrs.GetSize(), 2);
    EXPECT_EQ(copy.mResourcePtrs[0]->mResource.GetName(), Symbol("wave.anm"));
    EXPECT_EQ(copy.mResourcePtrs[1]->mResource.GetName(), Symbol("nod.chore"));
    EXPECT_EQ(copy.mResourcePtrs[1]->GetPriority(), 7);
    // The links have to be complete at each level: resource to palette here, palette to class
    // above. They must lead to the copied objects, not to those of the older list.
    EXPECT_TRUE(copy.mResourcePtrs[1]->GetOverridableValuesSet()->HasParent(copy.GetOverridableValues(), false));
    // Ids issued later by the class do not repeat those the copy kept.
    EXPECT_GT(converted.miNextUniqueID, 3);
}

// The members as written, then a class count of the caller's choosing and nothing more.
Bytes GuideWithCount(int32_t count)
{
    StyleGuide guide;
    // Bit 0 is set so the reader takes the newer form and goes on to read a class count after the
    // members.
    guide.mFlags.mFlags = 1;
    return WriteImage([&](MetaStream& stream) {
        Meta::MetaOperation_Serialize(&guide, GetMetaClassDescription<StyleGuide>(), nullptr, &stream);
        stream.SerializeInt32(&count);
    });
}

TEST_F(StyleGuideTest, HostileCountsFailCleanly)
{
    // The counts are a negative one, a large one, and the largest and smallest 32-bit values. No
    // class data follows any of them, so the read has to fail and leave the list empty rather than
    // filled with partly read classes.
    for (int32_t count : {-1, 1000000, 0x7FFFFFFF, int32_t(0x80000000)})
    {
        StyleGuide back;
        EXPECT_NE(Read(GuideWithCount(count), back).mResult, eMetaOp_Succeed) << count;
        EXPECT_EQ(back.mPaletteClassPtrs.GetSize(), 0) << count;
    }
    StyleGuide guide;
    ActingPaletteClass* pClass = guide.AddNewPaletteClass(true);
    pClass->NewPalette()->AddResource(Symbol("x.anm"), AnimOrChore::GetAnimationType());
    Bytes image = Write(guide);
    // Every truncation of a good image fails or reads, never crashes.
    for (size_t cut = 0; cut < image.size(); ++cut)
    {
        Bytes part(image.begin(), image.begin() + cut);
        StyleGuide back;
        Read(part, back);
    }
}

TEST_F(StyleGuideTest, DependencyCheckAsksEveryClass)
{
    StyleGuide guide;
    guide.AddNewPaletteClass(true)->mName = "fine";
    for (const char* name : {"two", "three"})
    {
        // The name is registered as text first, since the log lines searched for below quote it.
        ResourceAddressRegistry::NameSymbol(std::string("missing_") + name + ".anm");
        ActingPalette* pPalette = guide.AddNewPaletteClass(true)->NewPalette();
        pPalette->mName = name;
        pPalette->AddResource(Symbol(std::string("missing_") + name + ".anm"), AnimOrChore::GetAnimationType());
    }
    // Capturing starts right before the operation and ends when the text is fetched, so the log
    // holds only what this one check wrote to stderr.
    testing::internal::CaptureStderr();
    const int32_t result = Meta::PerformOperation(&guide, GetMetaClassDescription<StyleGuide>(), eMetaOpLoadDependentResources, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    // One failing class is enough to fail the whole guide, even though the first class is fine.
    EXPECT_EQ(result, eMetaOp_Fail);
    // The failing second class did not stop the check: the third was asked too (each palette names its gesture).
    EXPECT_NE(log.find("\"missing_two.anm\": Failed to load all dependant resources."), std::string::npos) << log;
    EXPECT_NE(log.find("\"missing_three.anm\": Failed to load all dependant resources."), std::string::npos) << log;
    // Neither a palette nor a class gives an object name, so neither adds a line of its own.
    EXPECT_EQ(log.find("\"two\": Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"three\": Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"\": Failed"), std::string::npos) << log;

    StyleGuide healthy;
    // A palette without resources has nothing to load, so it does not count as a failure.
    healthy.AddNewPaletteClass(true)->NewPalette();
    EXPECT_EQ(Meta::PerformOperation(&healthy, GetMetaClassDescription<StyleGuide>(), eMetaOpLoadDependentResources, nullptr),
              eMetaOp_Succeed);
}

TEST_F(StyleGuideTest, BareNamesGetTheStyleExtension)
{
    Handle<StyleGuide> handle;
    // A name without an extension gets the one of the handle's type, so "hero" becomes
    // "hero.style". An extension already present is kept, even that of another type, and the text
    // " (empty)", with its leading space, clears the handle.
    String text("hero");
    Meta::PerformOperation(&handle, GetMetaClassDescription<Handle<StyleGuide>>(), eMetaOpFromString, &text);
    EXPECT_EQ(handle.GetObjectName(), Symbol("hero.style"));
    text = "hero.chore";
    Meta::PerformOperation(&handle, GetMetaClassDescription<Handle<StyleGuide>>(), eMetaOpFromString, &text);
    EXPECT_EQ(handle.GetObjectName(), Symbol("hero.chore"));
    text = " (empty)";
    Meta::PerformOperation(&handle, GetMetaClassDescription<Handle<StyleGuide>>(), eMetaOpFromString, &text);
    EXPECT_TRUE(handle.IsEmpty());
}

// The override map: A's classes move to B's once.
Handle<StyleGuide> gMappedTo;
// A free function has no state of its own, so the target guide reaches it through the variable
// above. The guide asked about is ignored: whichever one is passed, the answer for "acting.sgm" is
// the same.
Handle<StyleGuide> MapToB(const String& mapper, const Handle<StyleGuide>&)
{
    return mapper == "acting.sgm" ? gMappedTo : Handle<StyleGuide>();
}

TEST_F(StyleGuideTest, OverrideMapMovesAReferenceOnce)
{
    auto* pA = new StyleGuide;
    // The first class added becomes A's default. Neither of A's class names exists in B, so no
    // move here can rest on a matching name.
    pA->AddNewPaletteClass(true)->mName = "neutral";
    pA->AddNewPaletteClass(true)->mName = "only in A";
    auto* pB = new StyleGuide;
    pB->AddNewPaletteClass(true)->mName = "other";
    ActingPaletteClass* pBDefault = pB->AddNewPaletteClass(true);
    pBDefault->mName = "b default";
    // Set by hand because "other", added first, had already become B's default.
    pB->mDefPaletteClassID = pBDefault->miUniqueID;
    Handle<StyleGuide> hA = AddGuide("a.style", pA);
    gMappedTo = AddGuide("b.style", pB);
    StyleGuide::SetOverrideMapper(&MapToB);
    Prefs().SetKeyValue(Symbol("Style Guide Override Map"), String("acting.sgm"));

    StyleGuideRef ref;
    // Setting the guide also selects its default class, so the reference is usable without a
    // separate UID.
    ref.SetStyleGuide(hA);
    EXPECT_EQ(ref.mPaletteClassUID, pA->mDefPaletteClassID);
    StyleGuideRef copy = ref;
    copy.mPaletteClassGroupUID = 4;
    StyleGuideRef copied = copy;
    EXPECT_EQ(copied.mPaletteClassGroupUID, 4);

    // "neutral" has no counterpart in B but is A's default, so the reference lands on B's default
    // class, and mOverridden records that the move was made.
    ref.Resolve();
    EXPECT_TRUE(ref.mOverridden);
    EXPECT_EQ(ref.mhStyleGuide, gMappedTo);
    EXPECT_EQ(ref.GetPaletteClass(), pBDefault);
    // Moved once: B is not looked up again.
    ref.ApplyStyleGuideOverride();
    EXPECT_EQ(ref.GetPaletteClass(), pBDefault);

    StyleGuideRef unmatched;
    unmatched.SetStyleGuide(hA);
    // This class is not A's default and has no namesake in B, so the reference stays with A and is
    // not marked as moved.
    unmatched.SetPaletteClassUID(pA->mPaletteClassPtrs[1]->miUniqueID);
    unmatched.ApplyStyleGuideOverride();
    EXPECT_FALSE(unmatched.mOverridden);
    EXPECT_EQ(unmatched.mhStyleGuide, hA);
    // A UID the guide lacks becomes -1.
    unmatched.SetPaletteClassUID(999);
    EXPECT_EQ(unmatched.mPaletteClassUID, -1);
    // Releases the global's hold on B when the test ends. From then on MapToB gives an empty
    // handle for every mapper name.
    gMappedTo = Handle<StyleGuide>();
}

} // namespace

namespace
{
void WriteCorpus(const char* name, const std::string& bytes)
{
    // The folder lies in the source tree. Only its last level is created, so the corpus folder
    // above it must exist; the result of mkdir is ignored because the folder may be there from an
    // earlier run.
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/StyleGuide";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The leading byte tells the two kinds of input apart: 0 goes before a guide image and 1 before
// command text. The image follows unchanged.
std::string Seed(char kind, const Bytes& image)
{
    return std::string(1, kind) + std::string(image.begin(), image.end());
}

// GoogleTest skips tests with the DISABLED_ prefix unless asked to run them, so an ordinary run
// leaves the seed files alone.
TEST_F(StyleGuideTest, DISABLED_WriteFuzzSeeds)
{
    StyleGuide guide;
    ActingPaletteClass* pClass = guide.AddNewPaletteClass(true);
    pClass->mName = "calm";
    pClass->mAlternateNames.Add(String("still"));
    // One default transition is added so that the image holds a non-empty transition list.
    pClass->NewGroup(String("slumped"))->mTransitions.emplace_back();
    pClass->NewPalette()->AddResource(Symbol("wave.anm"), AnimOrChore::GetAnimationType());
    guide.AddNewPaletteClass(true)->mName = "angry";
    const Bytes current = Write(guide);
    WriteCorpus("current", Seed('\0', current));
    // Keeps the first two thirds in whole bytes, rounded down: an image of 100 bytes gives 66.
    WriteCorpus("current-truncated", Seed('\0', Bytes(current.begin(), current.begin() + current.size() * 2 / 3)));
    WriteCorpus("older", Seed('\0', OlderGuideImage({5, 0, 7}, 2)));
    WriteCorpus("huge-count", Seed('\0', GuideWithCount(0x7FFFFFFF)));
    // The text is joined to its kind byte directly, since Seed takes an image. Valid-looking
    // commands are mixed with incomplete ones, such as a bare "look at" and a line of commas.
    WriteCorpus("commands", std::string(1, '\1') + "look at cam\nstop\npause 2\ns 3.5\nalias 4\nact slightly happy\n"
                                                   "immediately\nlook at\n,, ,\nstop look towards cam");
}
} // namespace
