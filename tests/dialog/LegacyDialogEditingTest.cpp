// Editing a legacy dialog resource's objects: top-level moves, moves inside an item and an
// exchange, change notices, copy-constructed objects, line copies, and the style guides a
// regenerated exchange chore takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LegacyDialogTestUtil.h"
#include "chore/Chore.h"
#include "support/ConsoleLines.h"

namespace legacy_dialog_editing
{
class LegacyDialogEditing : public DialogFixture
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

    static StyleGuideRef GuideRef(const char* name, int32_t classUID)
    {
        StyleGuideRef ref;
        ref.mhStyleGuide = Handle<StyleGuide>(Symbol(name));
        ref.mPaletteClassUID = classUID;
        return ref;
    }
    static std::vector<int> Keys(const DArray<int>& list) { return std::vector<int>(list.begin(), list.end()); }
};

// A solo item or text moves one place within its top-level list; past either end, an object the
// list does not hold, or none at all answers false and changes nothing.
TEST_F(LegacyDialogEditing, TopLevelSoloItemsAndTextsMoveOnlyWithinTheirLists)
{
    DialogResource res;
    DialogItem* pA = res.AddNewSoloItem("a");
    DialogItem* pB = res.AddNewSoloItem("b");
    const int a = res.GetItemKey(pA), b = res.GetItemKey(pB);
    EXPECT_FALSE(res.MoveSoloItem(pA, true));
    EXPECT_EQ(Keys(res.mSoloItems), (std::vector<int>{a, b}));
    EXPECT_TRUE(res.MoveSoloItem(pA, false));
    EXPECT_EQ(Keys(res.mSoloItems), (std::vector<int>{b, a}));
    EXPECT_FALSE(res.MoveSoloItem(pA, false));
    EXPECT_FALSE(res.MoveSoloItem(nullptr, true));
    DialogItem* pInBranch = res.AddNewDialog("d")->GetStartBranch()->AddItemIn(DialogBranch::eItemListKind_Main);
    EXPECT_FALSE(res.MoveSoloItem(pInBranch, true)) << "a branch's item is no solo item";
    EXPECT_EQ(Keys(res.mSoloItems), (std::vector<int>{b, a}));

    DialogText* pT1 = res.AddNewText("t1");
    DialogText* pT2 = res.AddNewText("t2");
    const int t1 = res.GetTextKey(pT1), t2 = res.GetTextKey(pT2);
    EXPECT_FALSE(res.MoveText(pT2, false));
    EXPECT_TRUE(res.MoveText(pT2, true));
    EXPECT_EQ(Keys(res.mTexts), (std::vector<int>{t2, t1}));
    EXPECT_FALSE(res.MoveText(pT2, true));
    EXPECT_FALSE(res.MoveText(nullptr, false));
    DialogText stranger;
    EXPECT_FALSE(res.MoveText(&stranger, false));
    EXPECT_EQ(Keys(res.mTexts), (std::vector<int>{t2, t1}));
}

// An exchange moves among its item's exchanges and still answers true at the front; a line's move
// asks its exchange, which keeps its elements where they are and answers true.
TEST_F(LegacyDialogEditing, AnExchangeMovesAmongItsItemsExchangesAndALinesMoveChangesNothing)
{
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("solo");
    pItem->mUID = 10;
    DialogExchange* pFirst = legacydlg::AddExchange(*pItem, {1, 2}, 11);
    DialogExchange* pSecond = legacydlg::AddExchange(*pItem, {}, 12);
    ASSERT_EQ(pSecond->mParentUID, 10u);
    EXPECT_TRUE(pSecond->Move(true));
    EXPECT_EQ(pItem->GetExchange(0), pSecond);
    EXPECT_EQ(pItem->GetExchange(1), pFirst);
    EXPECT_TRUE(pSecond->Move(true)) << "already first: the item's move still answers true";
    EXPECT_EQ(pItem->GetExchange(0), pSecond);
    EXPECT_FALSE(pItem->MoveChild(9999, true)) << "a key the item does not list";

    DialogLine* pLine0 = pFirst->GetLine(0);
    DialogLine* pLine1 = pFirst->GetLine(1);
    ASSERT_EQ(pLine1->mParentUID, 11u);
    EXPECT_TRUE(pLine1->Move(true));
    EXPECT_EQ(pFirst->GetLine(0), pLine0);
    EXPECT_EQ(pFirst->GetLine(1), pLine1);
    EXPECT_TRUE(pFirst->MoveChild(9999, false));
}

// A change notice validates the style guides of the whole resource only when asked: a dialog
// passes it to its branches without validation; a line and a text validate as the base does;
// the resource-wide notice validates once.
TEST_F(LegacyDialogEditing, ChangeNoticesValidateTheResourcesStyleGuidesOnlyWhenAsked)
{
    DialogResource res;
    DialogItem* pSolo = res.AddNewSoloItem("solo");
    pSolo->mpStyleGuides = new DCArray<StyleGuideRef>();
    pSolo->mpStyleGuides->Add(GuideRef("a.style", 1));
    DialogExchange* pExchange = legacydlg::AddExchange(*pSolo, {1}, 5);
    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogText* pText = res.AddNewText("t");

    pDialog->PropagateChange(nullptr, 0, false);
    EXPECT_TRUE(pExchange->mStyleGuides.empty());
    pDialog->PropagateChange(nullptr, 0, true);
    EXPECT_EQ(pExchange->mStyleGuides.size(), 1u);

    pExchange->mStyleGuides.clear();
    pText->PropagateChange(nullptr, 0, false);
    pExchange->GetLine(0)->PropagateChange(nullptr, 0, false);
    EXPECT_TRUE(pExchange->mStyleGuides.empty());
    pText->PropagateChange(nullptr, 0, true);
    EXPECT_EQ(pExchange->mStyleGuides.size(), 1u);
    pExchange->mStyleGuides.clear();
    pExchange->GetLine(0)->PropagateChange(nullptr, 0, true);
    EXPECT_EQ(pExchange->mStyleGuides.size(), 1u);

    pExchange->mStyleGuides.clear();
    res.PropagateChangeToAll(nullptr, 0);
    EXPECT_EQ(pExchange->mStyleGuides.size(), 1u);
}

// A copy-constructed object belongs to its source's resource and copies its children there under
// new keys, parented to the copy's own (zero) UID; the UID, the item's user data and the
// exchange's texture are not copied; note ids are kept.
TEST_F(LegacyDialogEditing, CopyConstructedObjectsCopyTheirChildrenUnderNewKeys)
{
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("talk");
    pItem->mUID = 20;
    pItem->mUserData = Symbol("tag");
    pItem->mbCutscene = true;
    pItem->mBranchLink = "next";
    DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {5, 6}, 21);
    pExchange->mExitTrigger = 2;
    pExchange->mhTexture = Handle<R3Texture>(Symbol("face.tex"));
    const int note = pExchange->AddNote();

    {
        DialogItem copy(*pItem);
        EXPECT_EQ(copy.mpResource.Get(), &res);
        EXPECT_EQ(copy.mName, String("talk"));
        EXPECT_EQ(copy.mBranchLink, String("next"));
        EXPECT_TRUE(copy.mbCutscene);
        EXPECT_EQ(copy.mUserData, Symbol());
        EXPECT_EQ(copy.mUID, 0u);
        ASSERT_EQ(copy.mExchanges.GetSize(), 1);
        EXPECT_NE(copy.mExchanges[0], pItem->mExchanges[0]);
        DialogExchange* pCopied = copy.GetExchange(0);
        ASSERT_NE(pCopied, nullptr);
        EXPECT_NE(pCopied, pExchange);
        EXPECT_EQ(pCopied->mParentUID, 0u);
        EXPECT_EQ(pCopied->mExitTrigger, 2);
        ASSERT_EQ(pCopied->GetNumLines(), 2);
        EXPECT_EQ(pCopied->GetLine(1)->mLangResProxy.mLangID, 6);
        EXPECT_NE(pCopied->GetLineKey(0), pExchange->GetLineKey(0));
    }

    DialogExchange exchangeCopy(*pExchange);
    EXPECT_EQ(exchangeCopy.mpResource.Get(), &res);
    EXPECT_EQ(exchangeCopy.mUID, 0u);
    EXPECT_TRUE(exchangeCopy.mhTexture.IsEmpty());
    ASSERT_EQ(exchangeCopy.GetNumLines(), 2);
    EXPECT_NE(exchangeCopy.GetLineKey(1), pExchange->GetLineKey(1));
    EXPECT_EQ(exchangeCopy.GetLine(0)->mLangResProxy.mLangID, 5);
    DArray<int> notes;
    exchangeCopy.GetElemIDs(DialogExchange::eExchangeElemType_Note, notes);
    EXPECT_EQ(Keys(notes), (std::vector<int>{note}));

    DialogLine lineCopy(*pExchange->GetLine(1));
    EXPECT_EQ(lineCopy.mpResource.Get(), &res);
    EXPECT_EQ(lineCopy.mLangResProxy.mLangID, 6);
    EXPECT_EQ(lineCopy.mUID, 0u);

    DialogText* pText = res.AddNewText("caption");
    pText->mUID = 40;
    pText->mLangResProxy.mLangID = 9;
    DialogText textCopy(*pText);
    EXPECT_EQ(textCopy.mpResource.Get(), &res);
    EXPECT_EQ(textCopy.mName, String("caption"));
    EXPECT_EQ(textCopy.mLangResProxy.mLangID, 9);
    EXPECT_EQ(textCopy.mUID, 0u);

    DialogDialog* pDialog = res.AddNewDialog("d");
    DialogDialog dialogCopy(*pDialog);
    EXPECT_EQ(dialogCopy.mpResource.Get(), &res);
    ASSERT_EQ(dialogCopy.mBranches.GetSize(), pDialog->mBranches.GetSize());
    EXPECT_NE(dialogCopy.mBranches[0], pDialog->mBranches[0]);
    EXPECT_EQ(dialogCopy.GetBranch(0)->mName, pDialog->GetBranch(0)->mName);
    DialogBranch branchCopy(*pDialog->GetBranch(0));
    EXPECT_EQ(branchCopy.mpResource.Get(), &res);
    EXPECT_EQ(branchCopy.mName, pDialog->GetBranch(0)->mName);
}

// A line copy is appended as a new line of the exchange; a missing source adds nothing. Without a
// display text the exchange is named by its first line, and by nothing without lines.
TEST_F(LegacyDialogEditing, AnExchangeAppendsLineCopiesAndIsNamedByItsFirstLine)
{
    UseLines({{5, "Hello"}});
    DialogResource res;
    DialogItem* pItem = res.AddNewSoloItem("solo");
    DialogExchange* pSource = legacydlg::AddExchange(*pItem, {5}, 31);
    DialogExchange* pExchange = legacydlg::AddExchange(*pItem, {}, 32);
    EXPECT_EQ(pExchange->GetName(true), String());

    pExchange->AddLineCopy(nullptr);
    EXPECT_EQ(pExchange->GetNumLines(), 0);
    pExchange->AddLineCopy(pSource->GetLine(0));
    ASSERT_EQ(pExchange->GetNumLines(), 1);
    DialogLine* pCopy = pExchange->GetLine(0);
    EXPECT_NE(pCopy, pSource->GetLine(0));
    EXPECT_NE(pExchange->GetLineKey(0), pSource->GetLineKey(0));
    EXPECT_EQ(pCopy->mLangResProxy.mLangID, 5);
    EXPECT_EQ(pCopy->mParentUID, 32u);
    EXPECT_EQ(pExchange->GetName(true), String("Hello"));

    EXPECT_FALSE(pExchange->RemoveLine(pSource->GetLine(0))) << "not a line of this exchange";
    const int key = pExchange->GetLineKey(0);
    EXPECT_TRUE(pExchange->RemoveLine(pCopy));
    EXPECT_EQ(pExchange->GetNumLines(), 0);
    EXPECT_EQ(res.GetLine(key), nullptr);
    EXPECT_EQ(pSource->GetNumLines(), 1);
}

// A regenerated chore takes a line's style guide from the map it is given, else from the
// exchange's own, under the speaker's name; a reference whose style guide does not load is
// reported on the dialog channel.
TEST_F(LegacyDialogEditing, ARegeneratedChoreTakesTheGivenStyleGuideOfTheSpeaker)
{
    UseLines({{1, "Hello", "ANN:"}, {2, "Bye", "ANN:"}});
    DialogResource res;
    DialogExchange* pExchange = legacydlg::AddExchange(*res.AddNewSoloItem("solo"), {1, 2}, 1);
    for (const auto& entry : res.GetResLines())
        entry.second->mLangResProxy.Refresh();
    auto* pChore = new Chore();
    pChore->mName = "guide.chore";
    pExchange->mhChore = Handle<Chore>(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("guide.chore"), eResourceScheme_Locator), GetMetaClassDescription<Chore>(), pChore));

    Map<String, StyleGuideRef> given;
    given[String("ANN:")] = GuideRef("ann.style", 3);
    std::vector<DialogExchange::LineInfo> lines;
    {
        TestConsole::Recorder console;
        ASSERT_TRUE(pExchange->RegenerateChore(&given, &lines));
        ASSERT_EQ(lines.size(), 2u);
        for (const DialogExchange::LineInfo& info : lines)
        {
            EXPECT_TRUE(info.mbHasStyleGuide);
            EXPECT_EQ(info.mStyleGuide.mPaletteClassUID, 3);
        }
        const auto reports = console.Find("does not load");
        EXPECT_EQ(reports.size(), 2u) << console.All();
        for (const TestConsole::Line& line : reports)
            EXPECT_EQ(line.mLevel, 0);
    }

    pExchange->mStyleGuides[String("ANN:")] = GuideRef("ann.style", 4);
    ASSERT_TRUE(pExchange->RegenerateChore(nullptr, &lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].mbHasStyleGuide);
    EXPECT_EQ(lines[0].mStyleGuide.mPaletteClassUID, 4);
}
} // namespace legacy_dialog_editing
