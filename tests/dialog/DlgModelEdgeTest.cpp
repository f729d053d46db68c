// Edges of the dialog model that the larger tests pass by: names made from a dialog's name,
// the folder child, child-set searches, exchange collections, start and text node defaults,
// and what a child set adds to the state checksum.
#include <gtest/gtest.h>

#include "dialog/DlgLines.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DialogTestUtil.h"
#include "meta/MetaOperations.h"

class DlgModelEdges : public DialogFixture
{
};

TEST_F(DlgModelEdges, NamesDefaultsSearchesAndCollections)
{
    // The database and preload names keep or drop the dialog's extension.
    Dlg dlg;
    dlg.mName = "Bar_Scene.DLOG";
    EXPECT_EQ(dlg.GetLanguageDBName("French").ToStd(), "bar_scene_french.landb");
    EXPECT_EQ(Dlg::GetPreloadPackageName("A.dlog").ToStd(), "A.dlog.preloadpackagertd");
    DlgFolderChild fc;
    EXPECT_EQ(fc.GetType(), 105);
    EXPECT_EQ(fc.GetLabel().ToStd(), "Chain:");
    EXPECT_EQ(fc.CreateInstance(nullptr, Handle<Dlg>(), WeakPtr<DlgNode>(), DlgObjID()), nullptr);
    EXPECT_EQ(fc.mLink.GetID(), DlgObjID::kNull);
    EXPECT_EQ(fc.mLink.mRequiredCCType, 1);
    EXPECT_EQ(fc.mParent.mRequiredCCType, 1);
    DlgNodeConditional cond;
    auto* c1 = new DlgConditionalCase();
    c1->mDlgObjID = DlgObjID(Symbol(uint64_t(5)));
    c1->mLink = DlgNodeLink(DlgObjID(Symbol(uint64_t(77))), 1);
    cond.mCases.AddChild(c1);
    EXPECT_EQ(cond.mCases.FindChildByLink(DlgObjID(Symbol(uint64_t(77)))), c1);
    EXPECT_EQ(cond.mCases.FindChildByLink(DlgObjID(Symbol(uint64_t(78)))), nullptr);
    int idx = 9;
    EXPECT_EQ(cond.mCases.FindChild(DlgObjID(Symbol(uint64_t(6))), &idx), nullptr);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(cond.FindChildSetByChildClass(GetMetaClassDescription<DlgConditionalCase>()), &cond.mCases);
    EXPECT_EQ(cond.FindChildSetByChildClass(GetMetaClassDescription<DlgChoice>()), nullptr);
    // Emptying the line collection prunes the line entries and keeps the flag; deleting it
    // clears the flag.
    DlgNodeExchange ex;
    String out("keep");
    ex.GetFirstLineText(out);
    EXPECT_EQ(out.ToStd(), "keep");
    EXPECT_EQ(ex.GetLines(), nullptr);
    ex.RemoveLines(true);
    ex.GetOrCreateLines()->mLines[1].miUniqueID = 1;
    ex.mEntries.Add({1, 1});
    ex.RemoveLines(false);
    EXPECT_NE(ex.GetLines(), nullptr);
    EXPECT_EQ(ex.mEntries.GetSize(), 0);
    EXPECT_TRUE(ex.mFlags.mFlags & 2);
    ex.RemoveLines(true);
    EXPECT_EQ(ex.GetLines(), nullptr);
    EXPECT_FALSE(ex.mFlags.mFlags & 2);
    ex.mFlags.mFlags |= 1;
    ex.RemoveNotes(true);
    EXPECT_FALSE(ex.mFlags.mFlags & 1);
    // A start node without production properties, or whose key is no integer, answers 10000.
    DlgNodeStart start;
    EXPECT_EQ(start.GetOutputIndex(), 10000);
    EXPECT_FALSE(start.mDlgObjectProps.HasProps(2));
    start.mDlgObjectProps.GetOrCreateProps(2)->SetKeyValue(Symbol("Output Index"), 2.5f);
    EXPECT_EQ(start.GetOutputIndex(), 10000);
    DlgNodeIdle idle;
    EXPECT_EQ(idle.mTransitionStyleOverride, 4);
    DlgNodeWait w;
    EXPECT_EQ(w.GetConditionCount(), 0);
    // A text node is unspecified until initialised, then data.
    DlgNodeText t;
    EXPECT_EQ(t.mChainContextTypeID, 1);
    t.Initialize();
    EXPECT_EQ(t.mChainContextTypeID, 3);
    EXPECT_EQ(t.mPrev.mRequiredCCType, 3);
    // An id nothing is indexed under has no chain.
    EXPECT_EQ(dlg.FindChainFirstNode(DlgObjID(Symbol(uint64_t(1234)))), nullptr);
    EXPECT_EQ(DlgNodeTypeFromName("Cancel Choices"), 15);
    EXPECT_EQ(DlgNodeTypeFromName("STORYBOARD"), 18);
    EXPECT_EQ(DlgNodeTypeFromName(""), 20);
    EXPECT_EQ(dlg.mProjectID, LanguageDB::sCurrentProjectID);
    // The registry as start-up fills it.
    EXPECT_EQ(DlgNodeClassInfo::ClassInfos().size(), 18u);
    EXPECT_EQ(DlgChildClassInfo::ClassInfos().size(), 6u);
    EXPECT_EQ(DlgChildClassInfo::FindByType(106)->mOwnerNodeType, 16);
    EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol("Story Board")), nullptr);
    EXPECT_EQ(DlgNodeClassInfo::FindByName(Symbol("StoryBoard"))->mType, 18);
}

TEST_F(DlgModelEdges, AChildSetsParentTakesNoPartInTheStateCrc)
{
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("Main"), "Chain");
    auto* pCond = static_cast<DlgNodeConditional*>(build.Append(new DlgNodeConditional(), pChain, nullptr, "c"));
    build.AddChild<DlgConditionalCase>(*pCond, pCond->mCases);
    build.Finish();
    const uint32_t before = StateCrc(dlg);
    pCond->mCases.mParent = DlgNodeLink(DlgObjID(Symbol(uint64_t(99))), 3);
    EXPECT_EQ(StateCrc(dlg), before);
    pCond->mCases.GetChild(0)->mName = Symbol("x");
    EXPECT_NE(StateCrc(dlg), before);
    // A folder's child has no first node; the first node of a folder chain is its own.
    EXPECT_EQ(dlg.FindChainFirstNode(pChain->GetID()), nullptr);
    EXPECT_EQ(dlg.FindChainFirstNode(pCond->GetID()), pCond);
}
