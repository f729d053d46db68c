// Legacy "dlg" resources: key issue, lookups, the stored form with its post-load sweep, hostile
// counts, removal cascades, and the objects' own operations.
#include "LegacyDialogTestUtil.h"

#include <cstring>
#include <map>

#include "chore/Chore.h"
#include "script/Rule.h"
#include "support/ConsoleLines.h"

namespace
{
class LegacyDialogResource : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        RegisterLegacyDialogTypes();
        CreateDefaultDialogObjectProps();
    }
    void TearDown() override
    {
        DialogManager::Get().Clear();
        DialogFixture::TearDown();
    }
};

// A dialog "intro" (START, branch "b" with one item of one exchange of two lines), a solo item
// "solo" and a text "note".
void BuildSample(DialogResource& res)
{
    DialogDialog* pDialog = res.AddNewDialog("intro");
    pDialog->mUID = 10;
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mUID = 11;
    DialogBranch* pB = pDialog->AddBranch();
    pB->mName = "b";
    pB->mUID = 12;
    DialogItem* pItem = pB->AddItemIn(DialogBranch::eItemListKind_Main);
    pItem->mUID = 13;
    legacydlg::AddExchange(*pItem, {1, 2}, 14);
    DialogItem* pSolo = res.AddNewSoloItem("solo");
    pSolo->mUID = 20;
    legacydlg::AddExchange(*pSolo, {3}, 21);
    res.AddNewText("note")->mUID = 30;
    pDialog->UpdateChildParents();
    pSolo->UpdateChildParents();
}
} // namespace

TEST_F(LegacyDialogResource, KeysAreIssuedOnlyOnceStoredAndWrapAtTheLargestKey)
{
    DialogResource res;
    EXPECT_EQ(res.NextItemID(), 1);
    EXPECT_EQ(res.NextItemID(), 1); // nothing stored in between
    DialogItem* pItem = nullptr;
    EXPECT_EQ(res.CreateItem(&pItem, "a"), 1);
    EXPECT_EQ(res.CreateItem(&pItem, "b"), 2);

    // The largest key taken: the counter wraps to 1, and a taken 1 moves it on to 2.
    DialogResource wrap;
    wrap.SetText(DialogResource::kMaxKey, new DialogText(&wrap, "top"));
    wrap.SetText(1, new DialogText(&wrap, "one"));
    wrap.miNextTextID = DialogResource::kMaxKey;
    EXPECT_EQ(wrap.NextTextID(), 2);
    EXPECT_EQ(wrap.NextChoreID(), 2);

    // A new dialog brings its start branch under branch key 1.
    DialogResource dialogs;
    DialogDialog* pDialog = nullptr;
    EXPECT_EQ(dialogs.CreateDialog(&pDialog), 1);
    ASSERT_NE(dialogs.GetBranch(1), nullptr);
    EXPECT_EQ(dialogs.GetBranch(1)->mName, String("START"));
    EXPECT_EQ(pDialog->GetStartBranch(), dialogs.GetBranch(1));
}

// A counter moves on by one past a taken key; only the largest key wraps, to 1. A counter read
// from a file may stand anywhere, below 1 included.
TEST_F(LegacyDialogResource, KeyCountersStepByOneAndWrapOnlyAtTheLargestKey)
{
    struct Case
    {
        int32_t mCounter;
        std::vector<int> mTaken;
        int mExpectedKey;
        int mExpectedChoreID;
    };
    const Case cases[] = {
        {1, {}, 1, 2},
        {5, {5, 6}, 7, 6},
        {-5, {-5}, -4, -4},
        {-1, {-1}, 0, 0},
        {0, {0, 1}, 2, 1},
        {DialogResource::kMaxKey, {DialogResource::kMaxKey}, 1, 1},
    };
    for (const Case& c : cases)
    {
        DialogResource res;
        for (int key : c.mTaken)
            res.SetLine(key, new DialogLine(&res));
        res.miNextLineID = c.mCounter;
        res.miNextChoreID = c.mCounter;
        EXPECT_EQ(res.NextLineID(), c.mExpectedKey) << "counter " << c.mCounter;
        EXPECT_EQ(res.NextChoreID(), c.mExpectedChoreID) << "counter " << c.mCounter;
    }
}

TEST_F(LegacyDialogResource, LookupsIgnoreCaseTakeTheEarlierAndTheSmallerKey)
{
    DialogResource res;
    // Listed in the order (key 2, key 1): the list order decides, not the keys.
    DialogDialog* pLater = nullptr;
    DialogDialog* pEarlier = nullptr;
    const int laterKey = res.CreateDialog(&pLater);
    const int earlierKey = res.CreateDialog(&pEarlier);
    pLater->mName = "Intro";
    pEarlier->mName = "INTRO";
    DialogListAppend(res.mDialogs, earlierKey);
    DialogListAppend(res.mDialogs, laterKey);
    EXPECT_EQ(res.FindDialogByName("intro"), pEarlier);
    EXPECT_EQ(res.FindDialogByName("outro"), nullptr);

    // Equal UIDs: the smaller key wins; FindObjectByUID asks dialogs before branches.
    pLater->mUID = pEarlier->mUID = 5;
    EXPECT_EQ(res.FindDialogByUID(5), res.GetDialog(1));
    res.GetBranch(1)->mUID = 5;
    EXPECT_EQ(res.FindObjectByUID(5), res.GetDialog(1));

    // A solo item that is not available is passed over when only available ones count.
    DialogItem* pHidden = res.AddNewSoloItem("Solo");
    DialogItem* pShown = res.AddNewSoloItem("solo");
    pHidden->mUID = 40;
    pShown->mUID = 41;
    {
        DialogItemInstance probe(pHidden, String(), -1, 0);
        probe.SetVisible(false);
        EXPECT_FALSE(pHidden->IsAvailable());
    }
    EXPECT_EQ(res.FindSoloItemByName("SOLO", false), pHidden);
    EXPECT_EQ(res.FindSoloItemByName("SOLO", true), pShown);

    // An item of another resource has no key here.
    DialogResource other;
    DialogItem* pForeign = other.AddNewSoloItem("solo");
    EXPECT_EQ(res.GetItemKey(pForeign), 0);
    EXPECT_NE(res.GetItemKey(pShown), 0);
}

TEST_F(LegacyDialogResource, AStoredResourceReadsBackWithParentsAndRuleNames)
{
    UseLines({{1, "Hello"}});
    DialogResource res;
    BuildSample(res);
    DialogItem* pItem = res.FindDialogByName("intro")->FindBranch("b")->GetItem(0);
    pItem->mPlaybackMode.mVal = DialogItem::shuffle_die_off;
    pItem->mBranchLink = "START";
    pItem->mDependentVisBranch = "b";
    // A rule that says something is stored; an empty one is dropped.
    pItem->GetRule()->mActions.mItems[String("act")];
    pItem->GetExchange(0)->GetRule()->mActions.mItems[String("act")];
    res.FindSoloItemByName("solo", false)->GetRule();

    const std::string bytes = legacydlg::Write(res);
    ASSERT_FALSE(bytes.empty());
    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(bytes, read));
    EXPECT_EQ(read.mDialogs.GetSize(), 1);
    EXPECT_EQ(read.mSoloItems.GetSize(), 1);
    EXPECT_EQ(read.GetResItems().size(), 2u);
    EXPECT_EQ(read.GetResLines().size(), 3u);

    DialogDialog* pDialog = read.FindDialogByName("INTRO");
    ASSERT_NE(pDialog, nullptr);
    DialogBranch* pB = pDialog->FindBranch("B");
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(pB->mParentUID, 10u);
    DialogItem* pReadItem = pB->GetItem(0);
    ASSERT_NE(pReadItem, nullptr);
    EXPECT_EQ(pReadItem->mParentUID, 12u);
    EXPECT_EQ(pReadItem->mPlaybackMode.mVal, DialogItem::shuffle_die_off);
    String modeName;
    EXPECT_EQ(Meta::ToString(&pReadItem->mPlaybackMode, GetMetaClassDescription<DialogItem::EnumPlaybackMode>(), modeName),
              eMetaOp_Succeed);
    EXPECT_EQ(modeName, String("shuffle_die_off"));
    EXPECT_EQ(pReadItem->mBranchLink, String("START"));
    EXPECT_EQ(pReadItem->mDependentVisBranch, String("b"));
    EXPECT_EQ(pReadItem->GetExchange(0)->mParentUID, 13u);
    EXPECT_EQ(pReadItem->GetExchange(0)->GetLine(1)->mLangResProxy.mLangID, 2);
    EXPECT_EQ(pReadItem->GetExchange(0)->GetLine(1)->mParentUID, 14u);
    // The resource learns its name only after the read: rule names start with ":".
    ASSERT_TRUE(pReadItem->HasRule());
    EXPECT_EQ(pReadItem->GetRule()->mName.substr(0, 1), String(":"));
    // An exchange without a display text is named by its first line's text.
    ASSERT_TRUE(pReadItem->GetExchange(0)->HasRule());
    EXPECT_EQ(pReadItem->GetExchange(0)->GetRule()->mName, String(":Hello"));
    EXPECT_FALSE(read.FindSoloItemByName("solo", false)->HasRule());
    EXPECT_NE(read.FindTextByName("note"), nullptr);

    // An empty resource writes six zero counts and reads back empty.
    DialogResource empty;
    DialogResource emptyRead;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(empty), emptyRead));
    EXPECT_TRUE(emptyRead.GetResDialogs().empty());
    EXPECT_TRUE(emptyRead.GetResTexts().empty());
}

// A read rule is named after the resource and the object's name: a text by its name, an exchange
// without a display text by its first line's text. A line's rule loses its contents when saved,
// so no line comes back with a rule to name.
TEST_F(LegacyDialogResource, ReadRulesTakeEachKindsNameAndLinesComeBackWithout)
{
    UseLines({{1, "Hello"}});
    DialogResource res;
    BuildSample(res);
    DialogExchange* pExchange = res.FindDialogByName("intro")->FindBranch("b")->GetItem(0)->GetExchange(0);
    pExchange->GetRule()->mActions.mItems[String("act")];
    pExchange->GetLine(0)->GetRule()->mActions.mItems[String("act")];
    res.FindTextByName("note")->GetRule()->mActions.mItems[String("act")];

    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(res), read));
    DialogExchange* pReadExchange = read.FindDialogByName("intro")->FindBranch("b")->GetItem(0)->GetExchange(0);
    ASSERT_NE(pReadExchange, nullptr);
    struct Row
    {
        const char* what;
        DialogBase* pObject;
        bool hasRule;
        const char* ruleName;
    };
    const Row rows[] = {
        {"line", pReadExchange->GetLine(0), false, ""},
        {"text", read.FindTextByName("note"), true, ":note"},
        {"exchange", pReadExchange, true, ":Hello"},
    };
    for (const Row& row : rows)
    {
        ASSERT_NE(row.pObject, nullptr) << row.what;
        EXPECT_EQ(row.pObject->HasRule(), row.hasRule) << row.what;
        EXPECT_EQ(row.pObject->mFlags.mFlags & DialogBase::eFlag_HasRule, row.hasRule ? 1u : 0u) << row.what;
        if (row.hasRule)
        {
            EXPECT_EQ(row.pObject->GetRule()->mName, String(row.ruleName)) << row.what;
        }
    }
}

TEST_F(LegacyDialogResource, TheLoadSweepRemovesWhatNothingListsButKeepsSoloItems)
{
    DialogResource res;
    BuildSample(res);
    // A branch no dialog lists, with an item that holds an exchange and a line; a text that the
    // text list does not hold; an item that only the solo list holds.
    DialogDialog* pDialog = res.FindDialogByName("intro");
    DialogBranch* pOrphan = pDialog->AddBranch();
    DialogItem* pOrphanItem = pOrphan->AddItemIn(DialogBranch::eItemListKind_Enter);
    legacydlg::AddExchange(*pOrphanItem, {9}, 50);
    DialogListRemoveAt(pDialog->mBranches, pDialog->mBranches.GetSize() - 1);
    DialogText* pLoose = nullptr;
    res.CreateText(&pLoose, "loose");

    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(res), read));
    EXPECT_EQ(read.GetResBranches().size(), 2u);
    EXPECT_EQ(read.GetResItems().size(), 2u); // the branch's item and the solo item
    EXPECT_EQ(read.GetResExchanges().size(), 2u);
    EXPECT_EQ(read.GetResLines().size(), 3u);
    EXPECT_EQ(read.GetResTexts().size(), 1u);
    EXPECT_NE(read.FindSoloItemByName("solo", false), nullptr);
}

TEST_F(LegacyDialogResource, ARepeatedKeyKeepsTheLaterObject)
{
    DialogResource res;
    res.AddNewText("first");
    res.AddNewText("second");
    std::string bytes = legacydlg::Write(res);
    // Six counts (only texts), then the text keys 1, 2: make the second key 1.
    size_t at = std::string::npos;
    for (size_t found = legacydlg::FindInts(bytes, {0, 0, 0, 0, 0, 2, 1, 2}); found != std::string::npos;
         found = legacydlg::FindInts(bytes, {0, 0, 0, 0, 0, 2, 1, 2}, found + 1))
        at = found;
    ASSERT_NE(at, std::string::npos);
    const int32_t one = 1;
    std::memcpy(&bytes[at + 28], &one, 4);
    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(bytes, read));
    ASSERT_EQ(read.GetResTexts().size(), 1u);
    EXPECT_EQ(read.GetText(1)->mName, String("second"));
}

TEST_F(LegacyDialogResource, HostileCountsAndTruncationFailCleanly)
{
    DialogResource res;
    BuildSample(res);
    const std::string bytes = legacydlg::Write(res);
    // The six counts follow the header and the plain members: their last occurrence.
    size_t counts = std::string::npos;
    for (size_t at = legacydlg::FindInts(bytes, {1, 2, 2, 2, 3, 1}); at != std::string::npos;
         at = legacydlg::FindInts(bytes, {1, 2, 2, 2, 3, 1}, at + 1))
        counts = at;
    ASSERT_NE(counts, std::string::npos);
    // Every count, in turn, far beyond what the bytes can hold: refused before anything is made.
    for (size_t kind = 0; kind < 6; ++kind)
    {
        std::string patched = bytes;
        const int32_t huge = 0x7fffffff;
        std::memcpy(&patched[counts + kind * 4], &huge, 4);
        DialogResource read;
        EXPECT_FALSE(legacydlg::Read(patched, read)) << "kind " << kind;
        const int32_t negative = -5;
        std::memcpy(&patched[counts + kind * 4], &negative, 4);
        DialogResource readNegative;
        EXPECT_FALSE(legacydlg::Read(patched, readNegative)) << "kind " << kind;
    }
    // Every prefix of the image: no crash, no hang.
    for (size_t size = 0; size < bytes.size(); size += 7)
    {
        DialogResource read;
        legacydlg::Read(bytes.substr(0, size), read);
    }
}

TEST_F(LegacyDialogResource, RemovalCascadesAndLeavesSharedKeysDangling)
{
    DialogResource res;
    BuildSample(res);
    // A second dialog shares branch "b".
    DialogDialog* pOther = res.AddNewDialog("other");
    DialogDialog* pIntro = res.FindDialogByName("intro");
    const int sharedKey = pIntro->mBranches[1];
    DialogListAppend(pOther->mBranches, sharedKey);

    res.RemoveDialogByName("intro");
    EXPECT_EQ(res.FindDialogByName("intro"), nullptr);
    EXPECT_FALSE(DialogListHas(res.mDialogs, 1));
    EXPECT_EQ(res.GetBranch(sharedKey), nullptr);
    EXPECT_TRUE(pOther->HasBranch(sharedKey)); // still listed, names nothing
    EXPECT_EQ(res.GetResItems().size(), 1u);   // the solo item only
    EXPECT_EQ(res.GetResLines().size(), 1u);
    EXPECT_NE(res.FindTextByName("note"), nullptr);

    // A key listed twice in the solo list goes entirely.
    const int soloKey = res.mSoloItems[0];
    DialogListAppend(res.mSoloItems, soloKey);
    res.RemoveResItem(soloKey);
    EXPECT_EQ(res.mSoloItems.GetSize(), 0);
    EXPECT_TRUE(res.GetResLines().empty());

    // A key naming nothing deletes nothing but is still purged from the top-level list.
    DialogListAppend(res.mTexts, 77);
    res.RemoveResText(77);
    EXPECT_FALSE(DialogListHas(res.mTexts, 77));
    EXPECT_EQ(res.GetResTexts().size(), 1u);
    res.RemoveDialogByName("nobody");
    EXPECT_EQ(res.GetResDialogs().size(), 1u);
}

TEST_F(LegacyDialogResource, ItemNamesFallBackOnTextsOnlyForAutomaticNames)
{
    const struct
    {
        const char* name;
        bool automatic;
    } rows[] = {{"Item 3", true}, {"my item 9", true}, {"item 0", false}, {"item x", false}, {"Greeting", false}};
    for (const auto& row : rows)
    {
        DialogResource res;
        DialogItem* pItem = res.AddNewSoloItem(row.name);
        // The display proxy resolves nothing here; the first line's cached text stands in.
        DialogExchange* pExchange = pItem->AddExchange();
        DialogLine* pLine = pExchange->AddLine();
        const_cast<String&>(pLine->mLangResProxy.GetText(false)) = "spoken";
        EXPECT_EQ(pItem->GetName(false), String(row.automatic ? "spoken" : row.name)) << row.name;
    }
}

TEST_F(LegacyDialogResource, BranchNamingCopiesAndMoves)
{
    DialogResource res;
    DialogDialog* pDialog = res.AddNewDialog("d");
    pDialog->mUID = 1;
    DialogBranch* pOne = pDialog->AddBranch();
    DialogBranch* pTwo = pDialog->AddBranch();
    pTwo->mName = "Branch 2";
    EXPECT_EQ(pOne->mName, String("branch 1"));
    EXPECT_EQ(pDialog->AddBranch()->mName, String("branch 3"));
    DialogBranch* pStart = pDialog->GetStartBranch();
    EXPECT_EQ(pDialog->DuplicateBranch(pStart)->mName, String("START1"));
    EXPECT_EQ(pDialog->DuplicateBranch(pStart)->mName, String("START2"));

    EXPECT_FALSE(pDialog->MoveBranch(pStart, true));
    EXPECT_TRUE(pDialog->MoveBranch(pStart, false));
    EXPECT_EQ(pDialog->GetBranch(1), pStart);
    EXPECT_TRUE(pDialog->MoveChild(pDialog->mBranches[0], true)); // already first: still true
    EXPECT_FALSE(pDialog->MoveChild(999, true));

    // A copied branch gets new item, exchange and line keys, each parented to the copy.
    DialogItem* pItem = pOne->AddItemIn(DialogBranch::eItemListKind_Main);
    pItem->mUID = 7;
    legacydlg::AddExchange(*pItem, {1, 2}, 8);
    pItem->mUserData = Symbol("tag");
    DialogBranch* pCopy = nullptr;
    res.CreateBranchCopy(pOne, &pCopy);
    pCopy->mUID = 99;
    ASSERT_NE(pCopy, nullptr);
    ASSERT_EQ(pCopy->mItems.GetSize(), 1);
    EXPECT_NE(pCopy->mItems[0], pOne->mItems[0]);
    DialogItem* pItemCopy = pCopy->GetItem(0);
    EXPECT_EQ(pItemCopy->GetNumExchanges(), 1);
    EXPECT_NE(pItemCopy->mExchanges[0], pItem->mExchanges[0]);
    EXPECT_EQ(pItemCopy->GetExchange(0)->GetNumLines(), 2);
    EXPECT_EQ(pItemCopy->mUserData, Symbol()); // not copied
    EXPECT_EQ(res.GetResLines().size(), 4u);
}

TEST_F(LegacyDialogResource, ExchangeLinesSkipNotesAndDependentVisibilityCyclesEnd)
{
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("x");
    DialogExchange* pExchange = pItem->AddExchange();
    DialogLine* pFirst = pExchange->AddLine();
    pExchange->AddNote();
    DialogLine* pSecond = pExchange->AddLine();
    EXPECT_EQ(pExchange->GetNumLines(), 2);
    EXPECT_EQ(pExchange->GetLine(1), pSecond);
    EXPECT_EQ(pExchange->GetLine(0), pFirst);
    EXPECT_EQ(pExchange->GetLine(2), nullptr);
    pExchange->RemoveChildren();
    EXPECT_EQ(pExchange->mElems.GetSize(), 0);
    EXPECT_TRUE(res.GetResLines().empty());

    // Branch "a"'s item depends on "b", whose item depends on "a": the test answers, not visible.
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogBranch* pA = pDialog->AddBranch();
    pA->mName = "a";
    DialogBranch* pB = pDialog->AddBranch();
    pB->mName = "b";
    DialogItem* pItemA = pA->AddItemIn(DialogBranch::eItemListKind_Main);
    pItemA->mUID = 1;
    pItemA->mDependentVisBranch = "B";
    DialogItem* pItemB = pB->AddItemIn(DialogBranch::eItemListKind_Main);
    pItemB->mUID = 2;
    pItemB->mDependentVisBranch = "a";
    EXPECT_FALSE(pItemA->IsAvailable());
    EXPECT_FALSE(pItemB->TestDependentVisibility());

    // An enter-only item never makes a branch count.
    pItemB->mDependentVisBranch = String();
    EXPECT_TRUE(pItemA->IsAvailable());
    DialogBranch* pC = pDialog->AddBranch();
    pC->mName = "c";
    pC->AddItemIn(DialogBranch::eItemListKind_Enter)->mUID = 3;
    pItemA->mDependentVisBranch = "c";
    EXPECT_FALSE(pItemA->IsAvailable());
}

TEST_F(LegacyDialogResource, BackgroundChoresAreInheritedOneLevelAndAMissingParentGivesNone)
{
    DialogResource res;
    BuildSample(res);
    Chore* pChore = new Chore();
    pChore->mName = "bg.chore";
    Handle<Chore> chore(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("bg.chore"), eResourceScheme_Locator),
                                                                GetMetaClassDescription<Chore>(), pChore));
    DialogDialog* pDialog = res.FindDialogByName("intro");
    DialogBranch* pB = pDialog->FindBranch("b");
    DialogItem* pItem = pB->GetItem(0);
    pDialog->mhBackgroundChore = chore;
    EXPECT_EQ(pB->GetBackgroundChore(true), chore);
    EXPECT_TRUE(pItem->GetBackgroundChore(true).IsEmpty()); // the grandparent's is never taken
    EXPECT_TRUE(pB->GetBackgroundChore(false).IsEmpty());
    pB->mParentUID = 4242; // names nothing
    EXPECT_TRUE(pB->GetBackgroundChore(true).IsEmpty());
}

// Writes the seed corpus of the "LegacyDialog" fuzz target (run by hand with
// --gtest_also_run_disabled_tests after a change of the file form).
TEST_F(LegacyDialogResource, DISABLED_WriteFuzzSeeds)
{
    DialogResource res;
    BuildSample(res);
    DialogItem* pItem = res.FindDialogByName("intro")->FindBranch("b")->GetItem(0);
    pItem->mDependentVisBranch = "b";
    pItem->GetRule()->mConditions.mItems[String("cond")];
    const std::string bytes = legacydlg::Write(res);
    ASSERT_FALSE(bytes.empty());
    langtest::WriteCorpus("LegacyDialog", "sample", bytes);
    langtest::WriteCorpus("LegacyDialog", "truncated", bytes.substr(0, bytes.size() / 2));
    DialogResource empty;
    langtest::WriteCorpus("LegacyDialog", "empty", legacydlg::Write(empty));
}

TEST_F(LegacyDialogResource, OlderSingleEnterAndExitItemKeysJoinTheListsWhenRead)
{
    DialogResource res;
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogBranch* pStart = pDialog->GetStartBranch();
    EXPECT_TRUE(pStart->mPersistBGChore); // a new branch persists its chore unless the preferences say not
    DialogListAppend(pStart->mEnterItems, 12);
    DialogListAppend(pStart->mEnterItems, 15);
    pStart->mEnterItemID = 12;
    pStart->mExitItemID = 7;
    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(res), read));
    DialogBranch* pRead = read.FindDialogByName("d")->GetStartBranch();
    ASSERT_NE(pRead, nullptr);
    ASSERT_EQ(pRead->mEnterItems.GetSize(), 2);
    EXPECT_EQ(pRead->mEnterItems[0], 12);
    EXPECT_EQ(pRead->mEnterItems[1], 15);
    ASSERT_EQ(pRead->mExitItems.GetSize(), 1);
    EXPECT_EQ(pRead->mExitItems[0], 7);
    EXPECT_EQ(pRead->mEnterItemID, 0);
    EXPECT_EQ(pRead->mExitItemID, 0);
}

TEST_F(LegacyDialogResource, BranchItemsAreNamedDuplicatedAndMovedAcrossTheirLists)
{
    DialogResource res;
    DialogBranch* pBranch = res.AddNewDialog("d")->GetStartBranch();
    EXPECT_EQ(pBranch->AddItemIn(DialogBranch::eItemListKind_Main)->mName, String("item 1"));
    EXPECT_EQ(pBranch->AddItemIn(DialogBranch::eItemListKind_Enter)->mName, String("Enter 1"));
    DialogItem* pGuard = pBranch->AddItemIn(DialogBranch::eItemListKind_Exit);
    pGuard->mName = "Guard";
    legacydlg::AddExchange(*pGuard, {4}, 40);
    EXPECT_EQ(pBranch->DuplicateItem(pGuard, DialogBranch::eItemListKind_Main)->mName, String("Guard1"));
    DialogItem* pSecond = pBranch->DuplicateItem(pGuard, DialogBranch::eItemListKind_Enter);
    EXPECT_EQ(pSecond->mName, String("Guard2"));
    EXPECT_EQ(pSecond->GetNumExchanges(), 1);
    EXPECT_NE(pSecond->mExchanges[0], pGuard->mExchanges[0]);
    EXPECT_EQ(pBranch->DuplicateItem(pGuard, DialogBranch::ItemListKind(7)), nullptr);

    // "Guard" sits alone in the exit list: no neighbour there, so nothing moves.
    EXPECT_FALSE(pBranch->MoveItemInList(pGuard, true));
    EXPECT_TRUE(pBranch->MoveChild(res.GetItemKey(pGuard), true));
    // The duplicate in the enter list moves up past "Enter 1".
    EXPECT_TRUE(pBranch->MoveItemInList(pSecond, true));
    EXPECT_EQ(pBranch->GetEnterItem(0), pSecond);
    EXPECT_EQ(pBranch->GetItemListKind(res.GetItemKey(pSecond)), DialogBranch::eItemListKind_Enter);
    EXPECT_EQ(pBranch->GetItemListKind(999), DialogBranch::eItemListKind_Main);
}

TEST_F(LegacyDialogResource, ExchangeElementsAreRemovedAndMovedByKind)
{
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("x");
    DialogExchange* pExchange = pItem->AddExchange();
    DialogLine* pFirst = pExchange->AddLine();
    pFirst->mLangResProxy.mLangID = 5;
    const int note = pExchange->AddNote();
    DialogLine* pSecond = pExchange->AddLine();
    pSecond->mLangResProxy.mLangID = 9;
    DArray<int> ids;
    pExchange->GetElemIDs(DialogExchange::eExchangeElemType_Note, ids);
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], note);

    pExchange->RemoveLineAt(2); // only two lines: nothing
    EXPECT_EQ(pExchange->GetNumLines(), 2);
    pExchange->RemoveLineAt(1);
    EXPECT_EQ(pExchange->GetNumLines(), 1);
    EXPECT_EQ(res.GetResLines().size(), 1u);

    // Moving takes copies of the lines (new keys) and the notes, and empties the source.
    DialogExchange* pTarget = pItem->AddExchange();
    pTarget->MoveElementsFrom(*pExchange);
    EXPECT_EQ(pTarget->GetNumLines(), 1);
    EXPECT_EQ(pTarget->GetLine(0)->mLangResProxy.mLangID, 5);
    EXPECT_EQ(pTarget->mNotes.GetNoteCount(), 1);
    EXPECT_EQ(pExchange->mElems.GetSize(), 0);
    EXPECT_EQ(res.GetResLines().size(), 1u);
    EXPECT_TRUE(pTarget->RemoveLastNote());
    EXPECT_FALSE(pTarget->RemoveLastNote());
    EXPECT_TRUE(pTarget->RemoveLastLine());
    EXPECT_FALSE(pTarget->RemoveLastLine());
    EXPECT_TRUE(res.GetResLines().empty());
    EXPECT_EQ(pTarget->RefreshKey(), res.GetExchangeKey(pTarget));
}

TEST_F(LegacyDialogResource, ElementDescriptionsMakeNoBareElementsAndCollectNotesOnRequest)
{
    // Members, in order, with their flags.
    auto members = [](MetaClassDescription* pDesc) {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
            out.emplace_back(m->mpName, m->mFlags);
        return out;
    };
    using Members = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(members(GetMetaClassDescription<DialogBase>()),
              (Members{{"mDialogElemType", 0x40}, {"mUID", 0}, {"mhBackgroundChore", 0}, {"mbHasStyleGuides", 0},
                       {"mDependentVisBranch", 0}, {"mDescriptiveName", 0}, {"mFlags", 0}, {"mTaskID", 0}}));
    const Members item = members(GetMetaClassDescription<DialogItem>());
    ASSERT_EQ(item.size(), 17u);
    EXPECT_EQ(item.front(), (std::pair<std::string, uint32_t>{"Baseclass_DialogBase", 0x10}));
    EXPECT_EQ(item.back().first, "mUserData");

    EXPECT_EQ(members(GetMetaClassDescription<DialogExchange::ExchangeElem>()), (Members{{"mID", 0}, {"mType", 0x40}}));
    EXPECT_EQ(members(GetMetaClassDescription<NoteCollection>()),
              (Members{{"Baseclass_UID::Generator", 0x10}, {"mNotes", 0x1}}));
    MetaClassDescription* pNoteMap = GetMetaClassDescription<Map<int, Ptr<Note>>>();
    EXPECT_STREQ(pNoteMap->GetName(), "Map<int,Ptr<Note>,less<int>>");
    EXPECT_TRUE(pNoteMap->HasFlag(TypeFlag_Container));

    // Reflection makes dialogs and lines only; every other element comes from its resource. A note
    // collection it makes is empty.
    const std::pair<MetaClassDescription*, bool> kMadeByReflection[] = {
        {GetMetaClassDescription<DialogBase>(), false},     {GetMetaClassDescription<DialogItem>(), false},
        {GetMetaClassDescription<DialogBranch>(), false},   {GetMetaClassDescription<DialogExchange>(), false},
        {GetMetaClassDescription<DialogText>(), false},     {GetMetaClassDescription<DialogDialog>(), true},
        {GetMetaClassDescription<DialogLine>(), true},
    };
    for (const auto& [pDesc, made] : kMadeByReflection)
    {
        void* pObj = pDesc->New();
        EXPECT_EQ(pObj != nullptr, made) << pDesc->GetName();
        if (pObj)
            pDesc->Delete(pObj);
    }
    MetaClassDescription* pNotesType = GetMetaClassDescription<NoteCollection>();
    auto* pMade = static_cast<NoteCollection*>(pNotesType->New());
    ASSERT_NE(pMade, nullptr);
    EXPECT_EQ(pMade->GetNoteCount(), 0);
    pNotesType->Delete(pMade);

    // An item's collect operation reaches its exchanges' notes only with option bit 0x1.
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("solo");
    pItem->AddExchange()->mNotes.AddNote();
    pItem->AddExchange()->mNotes.AddNote();
    for (uint32_t flags : {0x0u, 0x1u})
    {
        CollectRequest request(pNotesType);
        request.mFlags |= flags;
        MetaOperation op = GetMetaClassDescription<DialogItem>()->GetOperation(eMetaOpCollectObjectsOfType);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op(pItem, GetMetaClassDescription<DialogItem>(), nullptr, &request), eMetaOp_Succeed);
        ASSERT_EQ(request.GetCount(), flags ? 2 : 0);
        if (flags)
        {
            EXPECT_EQ(request.GetItem(1), &pItem->GetExchange(1)->mNotes) << "exchanges in order";
        }
    }
}

TEST_F(LegacyDialogResource, ALoadedResourceFinishesEveryKindsProxies)
{
    UseLines({{5, "Hello"}});
    {
        DialogResource res;
        DialogItem* pItem = res.AddNewSoloItem("solo");
        pItem->mDispTextProxy.mLangID = 5;
        DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {5}, 3);
        pExchange->mDispTextProxy.mLangID = 5;
        res.AddNewText("sign")->mLangResProxy.mLangID = 5;
        WriteObject("cached.dlg", res);
    }
    Handle<DialogResource> loaded(Symbol("cached.dlg"));
    DialogResource* pRes = loaded.GetObject();
    ASSERT_NE(pRes, nullptr);
    // The texts are there without asking for a refresh: finishing the load filled them.
    DialogItem* pItem = pRes->FindSoloItemByName("solo", false);
    ASSERT_NE(pItem, nullptr);
    EXPECT_EQ(pItem->mDispTextProxy.GetText(false), String("Hello"));
    ASSERT_NE(pItem->GetExchange(0), nullptr);
    EXPECT_EQ(pItem->GetExchange(0)->mDispTextProxy.GetText(false), String("Hello"));
    EXPECT_EQ(pItem->GetExchange(0)->GetLine(0)->mLangResProxy.GetText(false), String("Hello"));
    EXPECT_EQ(pRes->FindTextByName("sign")->mLangResProxy.GetText(false), String("Hello"));
}

namespace
{
StyleGuideRef GuideRef(const char* name, int32_t classUID)
{
    StyleGuideRef ref;
    ref.mhStyleGuide = Handle<StyleGuide>(Symbol(name));
    ref.mPaletteClassUID = classUID;
    return ref;
}

std::string GuideKey(const char* name)
{
    return Symbol(name).AsDecimalString().c_str();
}
} // namespace

// The guides an exchange keeps: its item's own (the first of a guide listed twice, which is
// reported once), else what its branch and dialog hand down, a branch's own overriding its
// dialog's without a report. A change notice that asks for validation runs the pass again.
TEST_F(LegacyDialogResource, StyleGuidesMergeDownTheTreeAndAGuideListedTwiceKeepsItsFirst)
{
    DialogResource res;
    DialogItem* pSolo = res.AddNewSoloItem("solo");
    pSolo->mpStyleGuides = new DCArray<StyleGuideRef>();
    pSolo->mpStyleGuides->Add(GuideRef("a.style", 1));
    pSolo->mpStyleGuides->Add(GuideRef("a.style", 2));
    pSolo->mpStyleGuides->Add(GuideRef("b.style", 3));
    DialogExchange* pSoloExchange = pSolo->AddExchange();

    DialogDialog* pDialog = res.AddNewDialog("d");
    pDialog->mpStyleGuides = new DCArray<StyleGuideRef>();
    pDialog->mpStyleGuides->Add(GuideRef("b.style", 4));
    pDialog->mpStyleGuides->Add(GuideRef("c.style", 5));
    DialogBranch* pBranch = pDialog->GetStartBranch();
    pBranch->mpStyleGuides = new DCArray<StyleGuideRef>();
    pBranch->mpStyleGuides->Add(GuideRef("b.style", 6));
    DialogItem* pItem = pBranch->AddItemIn(DialogBranch::eItemListKind_Main);
    DialogExchange* pExchange = pItem->AddExchange();

    TestConsole::Recorder console;
    res.ValidateStyleGuides();
    std::map<std::string, int32_t> solo, branch;
    for (const auto& e : pSoloExchange->mStyleGuides)
        solo[e.first.c_str()] = e.second.mPaletteClassUID;
    for (const auto& e : pExchange->mStyleGuides)
        branch[e.first.c_str()] = e.second.mPaletteClassUID;
    EXPECT_EQ(solo, (std::map<std::string, int32_t>{{GuideKey("a.style"), 1}, {GuideKey("b.style"), 3}}));
    EXPECT_EQ(branch, (std::map<std::string, int32_t>{{GuideKey("b.style"), 6}, {GuideKey("c.style"), 5}}));
    EXPECT_EQ(console.Find("listed twice").size(), 1u) << console.All();
    for (const TestConsole::Line& line : console.Find("listed twice"))
        EXPECT_EQ(line.mLevel, 0);

    pExchange->mStyleGuides.clear();
    pItem->PropagateChange(nullptr, 0, true);
    EXPECT_TRUE(pExchange->mStyleGuides.empty());
    pBranch->PropagateChange(nullptr, 0, true);
    EXPECT_EQ(pExchange->mStyleGuides.size(), 2u);
}

// A style-guide array is stored when the object has one, an empty one too; without one nothing is.
TEST_F(LegacyDialogResource, StyleGuideArraysAreStoredWhenPresentEvenEmpty)
{
    DialogResource res;
    DialogItem* pEmpty = res.AddNewSoloItem("empty");
    pEmpty->mUID = 1;
    pEmpty->mpStyleGuides = new DCArray<StyleGuideRef>();
    DialogItem* pOne = res.AddNewSoloItem("one");
    pOne->mUID = 2;
    pOne->mpStyleGuides = new DCArray<StyleGuideRef>();
    pOne->mpStyleGuides->Add(GuideRef("a.style", 7));
    DialogItem* pNone = res.AddNewSoloItem("none");
    pNone->mUID = 3;
    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(res), read));
    DialogItem* pE = read.FindSoloItemByName("empty", false);
    DialogItem* pO = read.FindSoloItemByName("one", false);
    DialogItem* pN = read.FindSoloItemByName("none", false);
    ASSERT_TRUE(pE && pO && pN);
    EXPECT_TRUE(pE->mbHasStyleGuides);
    ASSERT_NE(pE->mpStyleGuides, nullptr);
    EXPECT_EQ(pE->mpStyleGuides->GetSize(), 0);
    ASSERT_NE(pO->mpStyleGuides, nullptr);
    ASSERT_EQ(pO->mpStyleGuides->GetSize(), 1);
    EXPECT_EQ((*pO->mpStyleGuides)[0].mhStyleGuide.GetObjectName(), Symbol("a.style"));
    EXPECT_EQ((*pO->mpStyleGuides)[0].mPaletteClassUID, 7);
    EXPECT_FALSE(pN->mbHasStyleGuides);
    EXPECT_EQ(pN->mpStyleGuides, nullptr);
}

// An object with a parent moves in its parent's list, a top-level one in its top-level list; at
// the front a child's move still answers true, a top-level one's false. A copy takes the rule.
TEST_F(LegacyDialogResource, ObjectsMoveInTheListThatHoldsThemAndCopiesTakeTheRule)
{
    DialogResource res;
    BuildSample(res);
    DialogText* pT1 = res.GetText(res.mTexts[0]);
    DialogText* pT2 = res.AddNewText("t2");
    pT2->mUID = 31;
    EXPECT_TRUE(pT2->Move(true));
    EXPECT_EQ(res.mTexts[0], res.GetTextKey(pT2));
    EXPECT_FALSE(pT2->Move(true));
    EXPECT_TRUE(pT1->Move(true));
    DialogDialog* pDialog = res.FindDialogByName("intro");
    DialogBranch* pB = pDialog->FindBranch("b");
    EXPECT_TRUE(pB->Move(true));
    EXPECT_EQ(pDialog->GetBranch(0), pB);
    EXPECT_TRUE(pB->Move(true)); // already first: a child's move still answers true
    DialogItem* pItem = pB->GetItem(0);
    DialogItem* pSecond = pB->AddItemIn(DialogBranch::eItemListKind_Main);
    pSecond->mUID = 15;
    EXPECT_TRUE(pSecond->Move(true));
    EXPECT_EQ(pB->GetItem(0), pSecond);
    EXPECT_TRUE(pItem->Move(true));

    pItem->GetRule()->mConditions.mItems[String("cond")];
    DialogItem* pCopy = nullptr;
    res.CopyItem(pItem, &pCopy);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_TRUE(pCopy->mFlags.mFlags & 1u);
    ASSERT_TRUE(pCopy->HasRule());
    EXPECT_EQ(pCopy->GetRule()->mConditions.mItems.size(), 1u);
    EXPECT_EQ(pCopy->mUID, 0u);
}

// New items and branches take their defaults, the playback mode and the chore switch from the
// user preferences when they hold them; the last-child removals answer false on empty lists, and
// an object collects only its own language ids unless asked to recurse.
TEST_F(LegacyDialogResource, NewObjectsTakeTheirDefaultsAndTheirChildrenGoOneByOne)
{
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("solo");
    EXPECT_TRUE(pItem->mbSpoken);
    EXPECT_TRUE(pItem->mbAllowAutoActing);
    EXPECT_FALSE(pItem->mbFallbackModeOn);
    EXPECT_FALSE(pItem->mbCutscene);
    EXPECT_FALSE(pItem->mbResetCurExchangeOnBranchReEntry);
    EXPECT_EQ(pItem->mPlaybackMode.mVal, DialogItem::sequential_looping);
    EXPECT_EQ(pItem->mDialogElemType, int32_t(DialogBase::eElem_Item));
    EXPECT_FALSE(pItem->RemoveLastExchange());

    DialogItem::EnumPlaybackMode mode;
    mode.mVal = DialogItem::shuffle_die_off;
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Default Item Playback Mode"), mode);
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Default Branch Background Chore Persist Across Jumps"), false);
    EXPECT_EQ(res.AddNewSoloItem()->mPlaybackMode.mVal, DialogItem::shuffle_die_off);
    DialogDialog* pDialog = res.AddNewDialog("d");
    EXPECT_FALSE(pDialog->GetStartBranch()->mPersistBGChore);
    EXPECT_EQ(pDialog->GetStartBranch()->mDialogElemType, int32_t(DialogBase::eElem_Branch));

    // Removals: the last child first, and nothing on an empty list.
    DialogExchange* pFirst = pItem->AddExchange();
    DialogExchange* pSecond = pItem->DuplicateExchange(pFirst);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pItem->IndexOfExchange(pSecond), 1);
    EXPECT_TRUE(pItem->MoveExchange(pSecond, true));
    EXPECT_FALSE(pItem->MoveExchange(pSecond, true));
    EXPECT_TRUE(pItem->RemoveLastExchange());
    EXPECT_EQ(pItem->GetExchange(0), pSecond);
    EXPECT_TRUE(pItem->RemoveExchange(pSecond));
    EXPECT_FALSE(pItem->RemoveExchange(pSecond));
    EXPECT_TRUE(res.GetResExchanges().empty());
    EXPECT_TRUE(pDialog->RemoveLastBranch());
    EXPECT_FALSE(pDialog->RemoveLastBranch());
    EXPECT_TRUE(res.GetResBranches().empty());

    // Language ids: only the object's own unless recursing; lines only leaves display texts out.
    UseLines({{50, "shown"}, {7, "spoken"}});
    pItem->mDispTextProxy.mLangID = 50;
    legacydlg::AddExchange(*pItem, {7}, 70);
    const struct
    {
        bool mbLinesOnly, mbRecurse;
        std::vector<int> mIds;
    } rows[] = {{false, false, {50}}, {true, false, {}}, {false, true, {50, 7}}, {true, true, {7}}};
    for (const auto& row : rows)
    {
        DArray<int> ids;
        pItem->CollectLangResIDs(ids, row.mbLinesOnly, row.mbRecurse);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), row.mIds) << row.mbLinesOnly << row.mbRecurse;
    }
}

TEST_F(LegacyDialogResource, TheLoadSweepReportsEachKindItRemovesInPassOrder)
{
    UseLines({{5, "stray words"}});
    DialogResource res;
    BuildSample(res);
    // A dialog the dialog list does not hold (its start branch goes with it), an item no branch
    // and no solo list holds (with its exchange), an exchange no item lists and a line no
    // exchange lists.
    DialogDialog* pLost = nullptr;
    res.CreateDialog(&pLost);
    pLost->mName = "lost";
    DialogItem* pStray = nullptr;
    res.CreateItem(&pStray, "stray");
    legacydlg::AddExchange(*pStray, {1}, 60);
    DialogItem* pSolo = res.FindSoloItemByName("solo", false);
    res.CreateExchangeCopy(pSolo->GetExchange(0), nullptr);
    DialogLine* pSource = pSolo->GetExchange(0)->GetLine(0);
    DialogLine* pLoose = nullptr;
    res.CreateLineCopy(pSource, &pLoose);
    pLoose->mLangResProxy.mLangID = 5;

    TestConsole::Recorder console;
    DialogResource read;
    ASSERT_TRUE(legacydlg::Read(legacydlg::Write(res), read));
    EXPECT_EQ(read.GetResDialogs().size(), 1u);
    EXPECT_EQ(read.FindDialogByName("lost"), nullptr);
    EXPECT_EQ(read.GetResBranches().size(), 2u);
    EXPECT_EQ(read.GetResItems().size(), 2u);
    EXPECT_EQ(read.GetResExchanges().size(), 2u);
    EXPECT_EQ(read.GetResLines().size(), 3u);
    const char* reports[] = {"\"lost\"", "\"stray\"", "exchange", "\"stray words\""};
    size_t previous = 0;
    for (const char* text : reports)
    {
        size_t at = console.Lines().size();
        for (size_t i = 0; i < console.Lines().size(); ++i)
            if (console.Lines()[i].mText.find("removing") != std::string::npos &&
                console.Lines()[i].mText.find(text) != std::string::npos)
            {
                at = i;
                break;
            }
        ASSERT_LT(at, console.Lines().size()) << text << "\n" << console.All();
        EXPECT_EQ(console.Lines()[at].mLevel, 0) << text;
        EXPECT_GE(at, previous) << text << " comes in its pass\n" << console.All();
        previous = at;
    }
    EXPECT_EQ(console.Find("removing").size(), 4u) << console.All();
}

TEST_F(LegacyDialogResource, ADialogGathersItsBranchesIdsOnlyWhenRecursingEnterExitThenMain)
{
    UseLines({{1, "enter"}, {2, "exit"}, {3, "main"}, {40, "shown"}});
    DialogResource res;
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogBranch* pStart = pDialog->GetStartBranch();
    DialogItem* pMain = pStart->AddItemIn(DialogBranch::eItemListKind_Main);
    pMain->mDispTextProxy.mLangID = 40;
    legacydlg::AddExchange(*pMain, {3}, 30);
    legacydlg::AddExchange(*pStart->AddItemIn(DialogBranch::eItemListKind_Enter), {1}, 10);
    legacydlg::AddExchange(*pStart->AddItemIn(DialogBranch::eItemListKind_Exit), {2}, 20);
    // A listed branch key that names nothing is passed over.
    DialogListAppend(pDialog->mBranches, 99);

    DArray<int> none;
    pDialog->CollectLangResIDs(none, false, false);
    pStart->CollectLangResIDs(none, false, false);
    EXPECT_EQ(none.GetSize(), 0);
    DArray<int> all;
    pDialog->CollectLangResIDs(all, false, true);
    EXPECT_EQ(std::vector<int>(all.begin(), all.end()), (std::vector<int>{1, 2, 40, 3}));
    DArray<int> lines;
    pDialog->CollectLangResIDs(lines, true, true);
    EXPECT_EQ(std::vector<int>(lines.begin(), lines.end()), (std::vector<int>{1, 2, 3}));

    DialogLangResCounts counts;
    pDialog->CountLangResIDs(counts, false, false);
    EXPECT_TRUE(counts.empty());
    pDialog->CountLangResIDs(counts, false, true);
    pStart->CountLangResIDs(counts, true, true);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[3], 2);
    EXPECT_EQ(counts[40], 1) << "a display text counts only without lines-only";
}

TEST_F(LegacyDialogResource, TheRemoversByUIDAndByNameTakeTheObjectAndItsListEntries)
{
    DialogResource res;
    BuildSample(res);
    DialogBranch* pB = res.FindDialogByName("intro")->FindBranch("b");
    ASSERT_NE(pB, nullptr);
    const int itemKey = pB->mItems[0];
    // The branch's item is listed as a solo item too: the UID remover takes it from both maps.
    DialogListAppend(res.mSoloItems, itemKey);
    res.RemoveSoloItemByUID(13);
    EXPECT_EQ(res.GetItem(itemKey), nullptr);
    EXPECT_FALSE(DialogListHas(res.mSoloItems, itemKey));
    EXPECT_TRUE(pB->ContainsItem(itemKey)) << "the branch keeps the key";
    EXPECT_EQ(res.GetResExchanges().size(), 1u);
    res.RemoveSoloItemByUID(999);
    EXPECT_EQ(res.GetResItems().size(), 1u);

    // A text listed twice goes with both entries.
    const int textKey = res.mTexts[0];
    DialogListAppend(res.mTexts, textKey);
    res.RemoveTextByName("NOTE");
    EXPECT_EQ(res.mTexts.GetSize(), 0);
    EXPECT_TRUE(res.GetResTexts().empty());
    res.RemoveTextByName("note");

    res.RemoveSoloItemByName("SOLO");
    EXPECT_TRUE(res.GetResItems().empty());
    EXPECT_EQ(res.mSoloItems.GetSize(), 0);
    res.RemoveDialogByUID(999);
    EXPECT_EQ(res.GetResDialogs().size(), 1u);
    res.RemoveDialogByUID(10);
    EXPECT_TRUE(res.GetResDialogs().empty());
    EXPECT_TRUE(res.GetResBranches().empty());
    EXPECT_EQ(res.mDialogs.GetSize(), 0);
}
