#pragma once
// The node-graph dialog script functions' test world: the dialog runtime fixture with the core
// script API registered, and a dialog of choices, jumps, folders and lines built in code.
#include <functional>
#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "language/LanguageTestUtil.h"
#include "script_api/ScriptApiRegistration.h"

namespace dlgscript
{
// "talk.dlog":
//   folder "Main": start "start" -> choices "menu" -> text "after"
//       menu: pre-choice -> text "pre"; choice "Ask" -> text "asked" -> jump "back" (to parent);
//             choice "Leave" -> exit "bye"; post-choice -> text "post"
//     second chain: exchange "ex" -> jump "toAfter" (to "after") -> jump "toOther" (to
//       "elsewhere" in "other.dlog")
//   folder "CUT": text "cutText"
//   folder "Side": text "side"
struct Talk
{
    Dlg* mpDlg = nullptr;
    Handle<Dlg> mDlg;
    Dlg* mpOther = nullptr;
    Handle<Dlg> mOther;
    DlgFolderChild* mpMainHead = nullptr;
    DlgNode* mpStart = nullptr;
    DlgNodeChoices* mpMenu = nullptr;
    DlgNodeText* mpAfter = nullptr;
    DlgChoicesChildPre* mpPreChoice = nullptr;
    DlgChoicesChildPost* mpPostChoice = nullptr;
    DlgChoice* mpAsk = nullptr;
    DlgChoice* mpLeave = nullptr;
    DlgNodeText* mpAsked = nullptr;
    DlgNodeJump* mpBack = nullptr;
    DlgNode* mpBye = nullptr;
    DlgNodeText* mpPre = nullptr;
    DlgNodeText* mpPost = nullptr;
    DlgNodeExchange* mpExchange = nullptr;
    DlgNodeJump* mpToAfter = nullptr;
    DlgNodeJump* mpToOther = nullptr;
    DlgNode* mpCutText = nullptr;
    DlgNode* mpSide = nullptr;
    DlgNode* mpElsewhere = nullptr;
};

// Record ids of the lines: 21 voiced "Hello there" (Guide), 22 voiced and silent "(sigh)"
// (Guide), 23 not voiced "unvoiced" (Hero); 10 "After text".
inline LanguageRes& AddRecord(LanguageDB& db, uint32_t id, const char* text, const char* speaker, uint32_t flags)
{
    LanguageRes& record = db.mLanguageResources[id];
    record.mID = id;
    record.mLocalData.Add(langtest::Local(text, 1, {}, speaker));
    record.mFlags.mFlags = flags;
    return record;
}

using AddDlgFn = std::function<Handle<Dlg>(const char*, Dlg*&)>;

inline Talk BuildTalk(const AddDlgFn& add)
{
    Talk t;
    t.mOther = add("other.dlog", t.mpOther);
    {
        DlgBuilder build(*t.mpOther);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("f"), nullptr);
        t.mpElsewhere = build.Append(new DlgNodeText(), pHead, nullptr, "elsewhere");
        build.Finish();
    }
    t.mDlg = add("talk.dlog", t.mpDlg);
    DlgBuilder build(*t.mpDlg);
    DlgFolder* pMain = build.AddFolder("Main");
    t.mpMainHead = build.AddChain(*pMain, "mainChain");
    t.mpStart = build.Append(new DlgNodeStart(), t.mpMainHead, nullptr, "start");
    t.mpMenu = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, t.mpStart, "menu"));
    t.mpAfter = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), nullptr, t.mpMenu, "after"));
    t.mpAfter->mLangResProxy = LanguageResProxy(10);
    t.mpPreChoice = build.AddChild<DlgChoicesChildPre>(*t.mpMenu, t.mpMenu->mPreChoice);
    t.mpPre = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), t.mpPreChoice, nullptr, "pre"));
    t.mpAsk = build.AddChild<DlgChoice>(*t.mpMenu, t.mpMenu->mChoices, "Ask");
    t.mpAsked = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), t.mpAsk, nullptr, "asked"));
    t.mpBack = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, t.mpAsked, "back"));
    t.mpBack->mJumpTargetClass = DlgNodeJump::eToParent;
    t.mpBack->mJumpBehavior = DlgNodeJump::eJumpExecuteAndReturn;
    t.mpLeave = build.AddChild<DlgChoice>(*t.mpMenu, t.mpMenu->mChoices, "Leave");
    t.mpBye = build.Append(new DlgNodeExit(), t.mpLeave, nullptr, "bye");
    t.mpPostChoice = build.AddChild<DlgChoicesChildPost>(*t.mpMenu, t.mpMenu->mPostChoice);
    t.mpPost = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), t.mpPostChoice, nullptr, "post"));

    DlgFolderChild* pSecond = build.AddChain(*pMain, "second");
    t.mpExchange = static_cast<DlgNodeExchange*>(build.Append(new DlgNodeExchange(), pSecond, nullptr, "ex"));
    t.mpToAfter = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, t.mpExchange, "toAfter"));
    t.mpToAfter->mJumpToName = Symbol("after");
    t.mpToAfter->mJumpBehavior = DlgNodeJump::eReturn;
    t.mpToOther = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, t.mpToAfter, "toOther"));
    t.mpToOther->mJumpToName = Symbol("elsewhere");
    t.mpToOther->mhJumpToDlg = t.mOther;

    t.mpCutText = build.Append(new DlgNodeText(), build.AddChain(*build.AddFolder("CUT"), nullptr), nullptr, "cutText");
    t.mpSide = build.Append(new DlgNodeText(), build.AddChain(*build.AddFolder("Side"), nullptr), nullptr, "side");
    build.Finish();

    DlgLineCollection* pLines = t.mpExchange->GetOrCreateLines();
    const uint32_t records[] = {21, 22, 23};
    for (int32_t i = 0; i < 3; ++i)
    {
        DlgLine& line = pLines->mLines[i + 1];
        line.miUniqueID = i + 1;
        line.mLangResProxy = LanguageResProxy(records[i]);
        t.mpExchange->mEntries.Add(DlgNodeExchange::Entry{i + 1, DlgNodeExchange::Entry::eLine});
    }
    t.mpExchange->mEntries.Add(DlgNodeExchange::Entry{7, DlgNodeExchange::Entry::eNote});
    t.mpExchange->mEntries.Add(DlgNodeExchange::Entry{9, DlgNodeExchange::Entry::eLine}); // no line
    LanguageDB& db = t.mpDlg->mLangDB;
    AddRecord(db, 10, "After text", "", LanguageRes::eLanguageResFlag_IsVoiced);
    AddRecord(db, 21, "Hello there", "Guide", LanguageRes::eLanguageResFlag_IsVoiced);
    AddRecord(db, 22, "(sigh)", "Guide", LanguageRes::eLanguageResFlag_IsVoiced | LanguageRes::eLanguageResFlag_IsSilent);
    AddRecord(db, 23, "unvoiced", "Hero", 0);
    db.AddToActiveList();
    return t;
}
} // namespace dlgscript

class DlgScriptApiFixture : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        RegisterScriptApiFunctions();
        StartScript();
    }

    dlgscript::Talk BuildTalk()
    {
        return dlgscript::BuildTalk([this](const char* name, Dlg*& pDlg) { return AddDlg(name, pDlg); });
    }

    // The chunk's results as texts; "<error> ..." when it fails.
    std::vector<std::string> Do(const std::string& code) { return luaresults::Run(L(), code); }

    static std::string Id(const DlgObjIDOwner* pObject)
    {
        return "dlg_id: " + std::to_string(pObject->GetID().mID.GetCRC());
    }
    // The id text as a quoted script literal.
    static std::string Q(const DlgObjIDOwner* pObject) { return "'" + Id(pObject) + "'"; }
};

