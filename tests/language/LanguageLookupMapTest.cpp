// The lookup map of dialogs to the record ids they use: entries found or added by dialog,
// stored and read back, and copied with id sets of their own.
#include "LanguageTestUtil.h"
#include "language/LanguageLookupMap.h"

namespace
{
class LanguageLookupMapTest : public LanguageFixture
{
};

TEST_F(LanguageLookupMapTest, EntriesAreFoundByDialogAndAddedOnRequest)
{
    LanguageLookupMap map;
    Handle<Dlg> intro(Symbol("intro.dlog"));
    Handle<Dlg> outro(Symbol("outro.dlog"));
    EXPECT_EQ(map.FindIDSet(intro, false), nullptr);
    LanguageLookupMap::DlgIDSet* pIntro = map.FindIDSet(intro, true);
    ASSERT_NE(pIntro, nullptr);
    EXPECT_EQ(map.mIDSets.GetCapacity(), 4);
    pIntro->mIDRange = TRange<unsigned int>(10, 20);
    pIntro->mAdditionalIDs.insert(99);
    ASSERT_NE(map.FindIDSet(outro, true), nullptr);
    EXPECT_EQ(map.FindIDSet(intro, false)->mIDRange.max, 20u);
    EXPECT_EQ(map.mIDSets.GetSize(), 2);
    EXPECT_EQ(LanguageLookupMap::GetLookupMap().GetObjectName(), Symbol("LanguageLookup.llm"));
}

TEST_F(LanguageLookupMapTest, StoredMapsReadBackAndCopiesOwnTheirIdSets)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<LanguageLookupMap>();
    EXPECT_STREQ(pDesc->mpExt, "llm");
    EXPECT_STREQ(pDesc->mpFirstMember->mpMemberDesc->GetName(), "DCArray<LanguageLookupMap::DlgIDSet>");

    LanguageLookupMap empty;
    LanguageLookupMap readEmpty;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&empty, pDesc), &readEmpty, pDesc));
    EXPECT_EQ(readEmpty.mIDSets.GetSize(), 0);

    LanguageLookupMap map;
    LanguageLookupMap::DlgIDSet* pEntry = map.FindIDSet(Handle<Dlg>(Symbol("bar.dlog")), true);
    pEntry->mIDRange = TRange<unsigned int>(5, 9);
    map.FindIDSet(Handle<Dlg>(Symbol("quiet.dlog")), true); // an empty id set
    pEntry->mAdditionalIDs.insert(3);
    pEntry->mAdditionalIDs.insert(4000000000u);
    LanguageLookupMap read;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&map, pDesc), &read, pDesc));
    ASSERT_EQ(read.mIDSets.GetSize(), 2);
    EXPECT_EQ(read.mIDSets[0].mIDRange, TRange<unsigned int>(5, 9));
    EXPECT_EQ(read.mIDSets[0].mAdditionalIDs.size(), 2u);
    EXPECT_EQ(read.mIDSets[0].mAdditionalIDs.count(4000000000u), 1u);
    EXPECT_EQ(read.mIDSets[0].mhDlg.GetObjectName(), Symbol("bar.dlog"));
    EXPECT_TRUE(read.mIDSets[1].mAdditionalIDs.empty());

    alignas(LanguageLookupMap) unsigned char storage[sizeof(LanguageLookupMap)];
    pDesc->CopyConstruct(storage, &map);
    auto* pCopy = reinterpret_cast<LanguageLookupMap*>(storage);
    pCopy->mIDSets[0].mAdditionalIDs.insert(77);
    EXPECT_EQ(map.mIDSets[0].mAdditionalIDs.size(), 2u);
    EXPECT_EQ(pCopy->mIDSets[0].mhDlg.GetHandleObjectInfo(), map.mIDSets[0].mhDlg.GetHandleObjectInfo());
    pDesc->Destroy(pCopy);
}
} // namespace
