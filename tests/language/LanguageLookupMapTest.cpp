// The lookup map of dialogs to the record ids they use: entries found or added by dialog,
// stored and read back, and copied with id sets of their own.
#include "LanguageTestUtil.h"
#include "language/LanguageHooks.h"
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
    // With false, a dialog without an entry gives null and nothing is added: the size is 2, not 3,
    // once both dialogs have been added below.
    EXPECT_EQ(map.FindIDSet(intro, false), nullptr);
    LanguageLookupMap::DlgIDSet* pIntro = map.FindIDSet(intro, true);
    ASSERT_NE(pIntro, nullptr);
    // The first add makes room for four entries at once, so the outro entry added below needs no
    // larger array.
    EXPECT_EQ(map.mIDSets.GetCapacity(), 4);
    pIntro->mIDRange = TRange<unsigned int>(10, 20);
    pIntro->mAdditionalIDs.insert(99);
    ASSERT_NE(map.FindIDSet(outro, true), nullptr);
    // The range written through pIntro is found again by dialog after a second entry has joined
    // the array.
    EXPECT_EQ(map.FindIDSet(intro, false)->mIDRange.max, 20u);
    EXPECT_EQ(map.mIDSets.GetSize(), 2);
    EXPECT_EQ(LanguageLookupMap::GetLookupMap().GetObjectName(), Symbol("LanguageLookup.llm"));
}

TEST_F(LanguageLookupMapTest, GetLanguageLookupMapHandleNamesTheEnginesOneMap)
{
    const Handle<LanguageLookupMap> handle = GetLanguageLookupMapHandle();
    EXPECT_EQ(handle.GetObjectName(), Symbol("LanguageLookup.llm"));
    // Both handles share one info, so whatever is loaded or set through one is seen through the
    // other.
    EXPECT_EQ(handle.GetHandleObjectInfo(), LanguageLookupMap::GetLookupMap().GetHandleObjectInfo());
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
    // pEntry is used again after the second entry is added. It stays valid because both entries
    // fit the four places the first add makes; with more than four entries the pointer would have
    // to be fetched again.
    LanguageLookupMap::DlgIDSet* pEntry = map.FindIDSet(Handle<Dlg>(Symbol("bar.dlog")), true);
    pEntry->mIDRange = TRange<unsigned int>(5, 9);
    map.FindIDSet(Handle<Dlg>(Symbol("quiet.dlog")), true); // an empty id set
    pEntry->mAdditionalIDs.insert(3);
    // This id is above 2147483647, the largest signed 32-bit value, so the round trip covers the
    // upper half of the unsigned range too.
    pEntry->mAdditionalIDs.insert(4000000000u);
    LanguageLookupMap read;
    ASSERT_TRUE(langtest::ReadImage(langtest::WriteImage(&map, pDesc), &read, pDesc));
    ASSERT_EQ(read.mIDSets.GetSize(), 2);
    EXPECT_EQ(read.mIDSets[0].mIDRange, TRange<unsigned int>(5, 9));
    EXPECT_EQ(read.mIDSets[0].mAdditionalIDs.size(), 2u);
    EXPECT_EQ(read.mIDSets[0].mAdditionalIDs.count(4000000000u), 1u);
    EXPECT_EQ(read.mIDSets[0].mhDlg.GetObjectName(), Symbol("bar.dlog"));
    EXPECT_TRUE(read.mIDSets[1].mAdditionalIDs.empty());

    // The copy is built in raw storage, so no destructor runs by itself and the Destroy call below
    // has to end it.
    alignas(LanguageLookupMap) unsigned char storage[sizeof(LanguageLookupMap)];
    pDesc->CopyConstruct(storage, &map);
    auto* pCopy = reinterpret_cast<LanguageLookupMap*>(storage);
    // An id added to the copy must not show up in the source, which keeps its two ids, while the
    // dialog handles of both still share one info.
    pCopy->mIDSets[0].mAdditionalIDs.insert(77);
    EXPECT_EQ(map.mIDSets[0].mAdditionalIDs.size(), 2u);
    EXPECT_EQ(pCopy->mIDSets[0].mhDlg.GetHandleObjectInfo(), map.mIDSets[0].mhDlg.GetHandleObjectInfo());
    pDesc->Destroy(pCopy);
}

namespace
{
// The hook receives only the dialog and the two outputs, so the test passes its ids to the
// function through these variables.
DCArray<TRange<unsigned int>> sReportedRanges;
Set<unsigned int> sReportedOthers;

// Gives the same ids for whichever dialog is asked about, and adds to the outputs without clearing
// them.
void ReportTestIds(const Handle<Dlg>&, DCArray<TRange<unsigned int>>& ranges, Set<unsigned int>& others)
{
    for (const TRange<unsigned int>& range : sReportedRanges)
        ranges.Add(range);
    others.insert(sReportedOthers.begin(), sReportedOthers.end());
}
} // namespace

TEST_F(LanguageLookupMapTest, LinesFindTheirLoadedDialogRangesFirst)
{
    // The map needs only a non-null object to take a dialog as loaded, so the addresses of these
    // bytes serve and no real dialog is made.
    unsigned char objects[3] = {};
    Handle<Dlg> early(Symbol("early.dlog"));
    Handle<Dlg> ranged(Symbol("ranged.dlog"));
    Handle<Dlg> unloaded(Symbol("unloaded.dlog"));
    early.GetHandleObjectInfo()->SetObject(&objects[0]);
    ranged.GetHandleObjectInfo()->SetObject(&objects[1]);

    LanguageLookupMap map;
    // This range covers all the ids looked up below, yet its dialog has no object: ids 61 and 2
    // find nothing although both lie within 1 to 100.
    map.FindOrAddSet(unloaded, true)->mIDRange = TRange<unsigned int>(1, 100);
    map.FindOrAddSet(early, true)->mAdditionalIDs.insert(50);
    map.FindOrAddSet(ranged, true)->mIDRange = TRange<unsigned int>(40, 60);
    map.FindOrAddSet(early, false)->mAdditionalIDs.insert(7);
    const struct
    {
        uint32_t id;
        const Handle<Dlg>* dialog; // null: no dialog
    } rows[] = {{50, &ranged}, {7, &early}, {40, &ranged}, {60, &ranged}, {61, nullptr}, {2, nullptr}};
    // Id 50 is an additional id of the earlier entry and also lies in 40 to 60, and the range
    // wins. Ids 40 and 60 show that both ends of a range belong to it.
    for (const auto& row : rows)
    {
        const Handle<Dlg> found = map.FindDlgForID(row.id);
        if (row.dialog)
            EXPECT_EQ(found.GetHandleObjectInfo(), row.dialog->GetHandleObjectInfo()) << row.id;
        else
            EXPECT_TRUE(found.IsEmpty()) << row.id;
    }

    // A dialog's entry is refilled from the ids it reports.
    sReportedRanges.Add(TRange<unsigned int>(200, 210));
    sReportedRanges.Add(TRange<unsigned int>(300, 310));
    sReportedOthers.insert(400);
    LanguageHooks hooks = GetLanguageHooks();
    LanguageHooks saved = hooks;
    hooks.mpGetDialogLanguageIDs = &ReportTestIds;
    SetLanguageHooks(hooks);
    map.AddDlg(early);
    SetLanguageHooks(saved);
    EXPECT_EQ(map.mIDSets.GetSize(), 3);
    const LanguageLookupMap::DlgIDSet* pEarly = map.FindOrAddSet(early, false);
    ASSERT_NE(pEarly, nullptr);
    // Of the two reported ranges the entry holds the first, 200 to 210. The ids 50 and 7 it had
    // before are gone, and the entry is reused, so the map still has three.
    EXPECT_EQ(pEarly->mIDRange, TRange<unsigned int>(200, 210));
    EXPECT_EQ(pEarly->mAdditionalIDs.size(), 1u);
    EXPECT_EQ(pEarly->mAdditionalIDs.count(400), 1u);
    EXPECT_EQ(map.FindDlgForID(7).GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(map.FindDlgForID(205).GetHandleObjectInfo(), early.GetHandleObjectInfo());
    map.AddDlg(ranged); // no hook: an empty range and no ids
    EXPECT_EQ(map.FindOrAddSet(ranged, false)->mIDRange, TRange<unsigned int>(0, 0));
    // Id 50 has lost both its holders: the entry of early was refilled and the range of ranged is
    // now empty. Only the unloaded dialog still covers it, and that one is passed over.
    EXPECT_TRUE(map.FindDlgForID(50).IsEmpty());

    map.Clear();
    EXPECT_EQ(map.mIDSets.GetSize(), 0);
    EXPECT_TRUE(map.FindDlgForID(205).IsEmpty());
    early.GetHandleObjectInfo()->SetObject(nullptr);
    ranged.GetHandleObjectInfo()->SetObject(nullptr);
    sReportedRanges.Clear();
    sReportedOthers.clear();
}
} // namespace
