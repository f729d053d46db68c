// Style-guide references: description, and the conversion of a stored class position to a UID.
#include <string>
#include <vector>

#include "chore/ActingTestUtil.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "resources/StyleGuideRef.h"

namespace {

// The fixture's guides are heap-allocated and passed to AddGuide, and the tests work through the
// returned handle rather than the raw pointer.
class StyleGuideRefTest : public ActingFixture
{
protected:
    // A guide of three classes with UIDs 100, 101, 102, registered under the name.
    Handle<StyleGuide> MakeGuide(const char* name, int32_t defaultId)
    {
        auto* pGuide = new StyleGuide;
        // UIDs are overwritten after each class is added, so position i holds UID 100 + i. No
        // position can be mistaken for a UID: index 1 has to come out as 101.
        for (int i = 0; i < 3; ++i)
            pGuide->AddNewPaletteClass(false)->miUniqueID = 100 + i;
        // Set after the classes are added so the caller's value is the one that stands, even 555,
        // which names none of them.
        pGuide->mDefPaletteClassID = defaultId;
        return AddGuide(name, pGuide);
    }
};

// The initial values survive when the reader cannot attach, so a failed attach shows as mResult -1
// and no conversion.
struct ReadResult
{
    int32_t mResult = -1;
    StyleGuideRef mRef;
    bool mbConverted = false;
};

// Writes the record as stored (index included), then reads it back.
ReadResult RoundTrip(StyleGuideRef stored)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<StyleGuideRef>();
    // Write the members only, so the image keeps the index as older data had it.
    Bytes image = WriteImage([&](MetaStream& stream) { Meta::MetaOperation_Serialize(&stored, pDesc, nullptr, &stream); });
    ReadResult out;
    MetaStream reader;
    if (!reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return out;
    // Cleared after Attach and before the read, so a set flag afterwards can only come from
    // reading this record.
    reader.ClearFlags(eMetaStreamFlag_Converted);
    // The read goes through PerformSerialize, which runs the type's own conversion. The image
    // above was written with the plain member walk, which leaves the index alone.
    out.mResult = Meta::PerformSerialize(&out.mRef, pDesc, nullptr, reader);
    out.mbConverted = (reader.GetFlags() & eMetaStreamFlag_Converted) != 0;
    return out;
}

TEST_F(StyleGuideRefTest, Description)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<StyleGuideRef>();
    EXPECT_STREQ(pDesc->GetName(), "StyleGuideRef");
    struct Row
    {
        const char* name;
        MetaClassDescription* type;
        uint32_t flags;
    };
    // The rows stand in the order of the member chain, because the loop follows mpNextMember in
    // step with them. A member that is added, removed or moved fails here.
    const Row rows[] = {
        {"mhStyleGuide", GetMetaClassDescription<Handle<StyleGuide>>(), 0},
        {"mPaletteClassUID", GetMetaClassDescription<int32_t>(), 0},
        {"mPaletteClassGroupUID", GetMetaClassDescription<int32_t>(), 0},
        {"mOverridden", GetMetaClassDescription<bool>(), 0x20},
        {"mPaletteClassIndex", GetMetaClassDescription<int32_t>(), 0x20},
        {"mPalettesUsed", GetMetaClassDescription<DArray<bool>>(), 0x20},
    };
    MetaMemberDescription* pMember = pDesc->mpFirstMember;
    for (const Row& row : rows)
    {
        // Has to be an ASSERT: a chain shorter than the table would otherwise be dereferenced at
        // null.
        ASSERT_NE(pMember, nullptr) << row.name;
        EXPECT_STREQ(pMember->mpName, row.name);
        EXPECT_EQ(pMember->mpMemberDesc, row.type) << row.name;
        EXPECT_EQ(pMember->mFlags, row.flags) << row.name;
        pMember = pMember->mpNextMember;
    }
    EXPECT_EQ(pMember, nullptr);
    EXPECT_EQ(Meta::PerformOperation(nullptr, pDesc, nullptr, eMetaOp4, nullptr, nullptr), eMetaOp_Succeed);
    // No extension: a Handle<StyleGuideRef> adds none to a bare name.
    EXPECT_EQ(MetaClassDescription::FindByExtension("style"), GetMetaClassDescription<StyleGuide>());

    // New returns an untyped object, so it is cast here and given back through Delete of the same
    // description.
    auto* pNew = static_cast<StyleGuideRef*>(pDesc->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_TRUE(pNew->mhStyleGuide.IsEmpty());
    EXPECT_EQ(pNew->mPaletteClassUID, -1);
    EXPECT_EQ(pNew->mPaletteClassGroupUID, -1);
    EXPECT_FALSE(pNew->mOverridden);
    EXPECT_EQ(pNew->mPaletteClassIndex, -1);
    pDesc->Delete(pNew);
}

TEST_F(StyleGuideRefTest, StoredIndexBecomesTheClassUid)
{
    Handle<StyleGuide> guide = MakeGuide("acting.style", 102);
    Handle<StyleGuide> noDefault = MakeGuide("nodefault.style", 555);
    struct Case
    {
        const char* name;
        Handle<StyleGuide> guide;
        int32_t index;
        int32_t expectedUid;
        bool converted;
    };
    // Each record starts with UID 7, which no class holds, so a 7 in the result means the UID was
    // left alone. Only index -1 means "none": -4 still counts as a stored index and takes the
    // default, 102. In the last two cases no UID can be found, yet the index is still cleared and
    // the record marked converted.
    const Case cases[] = {
        {"no index", guide, -1, 7, false},
        {"second class", guide, 1, 101, true},
        {"first class", guide, 0, 100, true},
        {"past the end takes the default class", guide, 5, 102, true},
        {"negative takes the default class", guide, -4, 102, true},
        {"no default class keeps the stored UID", noDefault, 5, 7, true},
        {"empty handle keeps the stored UID", Handle<StyleGuide>(), 2, 7, true},
    };
    // A console that already exists is borrowed. Only one created here is destroyed at the end.
    const bool ownConsole = GetConsole() == nullptr;
    ConsoleBase* pConsole = ownConsole ? CreateConsole() : GetConsole();
    ASSERT_NE(pConsole, nullptr);
    for (const Case& c : cases)
    {
        StyleGuideRef stored;
        stored.mhStyleGuide = c.guide;
        stored.mPaletteClassUID = 7;
        stored.mPaletteClassIndex = c.index;
        // A conversion leaves the console's level and channel reset, as a note without text does.
        pConsole->SetLevel(3);
        pConsole->SetCategory("Earlier");
        ReadResult back = RoundTrip(stored);
        EXPECT_EQ(back.mResult, eMetaOp_Succeed) << c.name;
        EXPECT_EQ(back.mRef.mPaletteClassUID, c.expectedUid) << c.name;
        EXPECT_EQ(back.mRef.mPaletteClassIndex, -1) << c.name;
        EXPECT_EQ(back.mbConverted, c.converted) << c.name;
        EXPECT_EQ(pConsole->GetLevel(), c.converted ? 0 : 3) << c.name;
        EXPECT_EQ(pConsole->GetCategory() == nullptr, c.converted) << c.name;
    }
    pConsole->SetLevel(0);
    pConsole->SetCategory(nullptr);
    if (ownConsole)
        DestroyConsole();
}

TEST_F(StyleGuideRefTest, WritingConvertsTheRecordInMemoryAfterWritingTheIndex)
{
    Handle<StyleGuide> guide = MakeGuide("write.style", 100);
    StyleGuideRef ref;
    ref.mhStyleGuide = guide;
    ref.mPaletteClassUID = 9;
    ref.mPaletteClassIndex = 2;
    MetaClassDescription* pDesc = GetMetaClassDescription<StyleGuideRef>();
    Bytes image = WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::PerformSerialize(&ref, pDesc, nullptr, stream), eMetaOp_Succeed);
    });
    // Index 2 selects the third class, 100 + 2 = 102, and the index is then cleared so the same
    // object is not converted twice.
    EXPECT_EQ(ref.mPaletteClassUID, 102);
    EXPECT_EQ(ref.mPaletteClassIndex, -1);
    // The image still holds the old UID and the index; read without the guide they stay apart.
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    StyleGuideRef raw;
    // The member walk is used for reading because PerformSerialize would convert the record and
    // hide what was stored.
    EXPECT_EQ(Meta::MetaOperation_Serialize(&raw, pDesc, nullptr, &reader), eMetaOp_Succeed);
    EXPECT_EQ(raw.mPaletteClassUID, 9);
    EXPECT_EQ(raw.mPaletteClassIndex, 2);
}

} // namespace
