/*
 * Sets up the dialog types and registries for each test and offers a sample dialog and a checksum
 * to compare dialogs by. The fixture fills process-wide registries on top of the language fixture
 * and empties them again afterwards. The builder function strings one chain of nodes together and
 * gives many of them values of their own, so that a field lost on the way through a copy or a file
 * can be noticed. It needs the dialog to outlive the returned pointer.
 */
#pragma once
// A dialog test world on top of the language one: the dialog descriptions and the kind
// registry, a dialog of every node kind, and the state checksum of a dialog.
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "language/LanguageTestUtil.h"
#include "meta/MetaOperations.h"

class DialogFixture : public LanguageFixture
{
protected:
    void SetUp() override
    {
        LanguageFixture::SetUp();
        RegisterDialogTypes();
        // Both registries are emptied before they are filled, so that entries left by an earlier
        // test cannot mix with the new ones.
        DlgNodeClassInfo::ClearAll();
        DlgChildClassInfo::ClearAll();
        DlgNodeClassInfo::RegisterAll();
        Dlg::ResetReports();
        ResetDlgSystemSwitchForTests();
    }
    void TearDown() override
    {
        // Undoes the dialog setup first, while the language world beneath it still stands.
        DlgNodeClassInfo::ClearAll();
        DlgChildClassInfo::ClearAll();
        LanguageFixture::TearDown();
    }

    // Runs the checksum operation over the dialog through its class description. A failed
    // operation is reported as a test failure but does not stop the test, and the value gathered
    // so far is still returned.
    static uint32_t StateCrc(Dlg& dlg)
    {
        MetaStateCrcInfo info;
        EXPECT_EQ(Meta::PerformOperation(&dlg, GetMetaClassDescription<Dlg>(), nullptr, eMetaOpStateCrc,
                                         &Meta::MetaOperation_StateCrc, &info),
                  eMetaOp_Succeed);
        return info.mCrc;
    }
};

namespace dlgtest
{
// One folder with one chain holding a node of every kind; the branching kinds carry children
// whose chains hold a text node each. Returns the folder chain's head.
inline DlgFolderChild* BuildEveryKind(Dlg& dlg)
{
    dlg.mName = "every.dlog";
    DlgBuilder build(dlg);
    DlgFolder* pFolder = build.AddFolder("Main");
    DlgFolderChild* pChain = build.AddChain(*pFolder, "chain");
    DlgNode* pLast = nullptr;
    // The first node is attached to the chain itself, and each later one goes after its
    // predecessor with a null chain. The node handed back is the one just created, which is what
    // makes the casts to its kind below valid.
    auto append = [&](DlgNode* pNode, const char* name) {
        pLast = build.Append(pNode, pLast ? nullptr : pChain, pLast, name);
        return pLast;
    };
    append(new DlgNodeStart(), "start");
    auto* pChoices = static_cast<DlgNodeChoices*>(append(new DlgNodeChoices(), "choices"));
    DlgChoice* pChoice = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "first");
    // Goes straight to the builder and not through append, so the main chain continues after the
    // choices node and not after this text.
    build.Append(new DlgNodeText(), pChoice, nullptr, "said");
    build.AddChild<DlgChoicesChildPre>(*pChoices, pChoices->mPreChoice);
    build.AddChild<DlgChoicesChildPost>(*pChoices, pChoices->mPostChoice);
    auto* pCond = static_cast<DlgNodeConditional*>(append(new DlgNodeConditional(), "cond"));
    DlgConditionalCase* pCase = build.AddChild<DlgConditionalCase>(*pCond, pCond->mCases);
    Rule* pCaseRule = pCase->mVisCond.GetOrCreateRule();
    pCaseRule->mName = "case rule";
    pCaseRule->mConditions.mItems[String("a")].mName = "Game Logic"; // an empty rule is not stored
    auto* pChore = static_cast<DlgNodeChore*>(append(new DlgNodeChore(), "chore"));
    pChore->mPriority = 7;
    pChore->mLooping = true;
    auto* pExchange = static_cast<DlgNodeExchange*>(append(new DlgNodeExchange(), "exchange"));
    // The map key, the line's unique ID and the entry added below must all be 1, since the entry
    // refers to its line by that number.
    DlgLine& line = pExchange->GetOrCreateLines()->mLines[1];
    line.miUniqueID = 1;
    line.mLangResProxy = LanguageResProxy(42);
    Note* pNote = nullptr;
    // The note's ID is assigned by AddNote, so it is kept for the entry that refers to the note.
    const int32_t noteID = pExchange->GetOrCreateNotes()->AddNote(&pNote);
    pNote->mName = "remark";
    pNote->AddEntry()->mText = "check timing";
    pExchange->mEntries.Add(DlgNodeExchange::Entry{1, DlgNodeExchange::Entry::eLine});
    pExchange->mEntries.Add(DlgNodeExchange::Entry{noteID, DlgNodeExchange::Entry::eNote});
    append(new DlgNodeIdle(), "idle");
    auto* pJump = static_cast<DlgNodeJump*>(append(new DlgNodeJump(), "jump"));
    // Names the first node of this same chain.
    pJump->mJumpToName = Symbol("start");
    pJump->mJumpTargetClass = DlgNodeJump::eToParent;
    auto* pLogic = static_cast<DlgNodeLogic*>(append(new DlgNodeLogic(), "logic"));
    pLogic->mRule.mName = "logic rule";
    static_cast<DlgNodeNotes*>(append(new DlgNodeNotes(), "notes"))->mNoteText = "a note";
    static_cast<DlgNodeScript*>(append(new DlgNodeScript(), "script"))->mScriptText = "print(1)";
    auto* pSequence = static_cast<DlgNodeSequence*>(append(new DlgNodeSequence(), "sequence"));
    auto* pElement = build.AddChild<DlgNodeSequence::Element>(*pSequence, pSequence->mElements);
    pElement->mRepeat = DlgNodeSequence::Element::eThree;
    pSequence->mElemUseCriteria.mClassIDs.insert(12);
    auto* pParallel = static_cast<DlgNodeParallel*>(append(new DlgNodeParallel(), "parallel"));
    // Two elements, so the parallel node has more than one branch.
    build.AddChild<DlgNodeParallel::PElement>(*pParallel, pParallel->mPElements);
    build.AddChild<DlgNodeParallel::PElement>(*pParallel, pParallel->mPElements);
    static_cast<DlgNodeText*>(append(new DlgNodeText(), "text"))->mLangResProxy = LanguageResProxy(7);
    append(new DlgNodeWait(), "wait");
    static_cast<DlgNodeCancelChoices*>(append(new DlgNodeCancelChoices(), "cancel"))->mCancelGroup = 3;
    append(new DlgNodeMarker(), "marker");
    static_cast<DlgNodeStoryBoard*>(append(new DlgNodeStoryBoard(), "board"))->mStoryBoardImage = Symbol("board.png");
    append(new DlgNodeExit(), "exit");
    build.Finish();
    return pChain;
}
} // namespace dlgtest
