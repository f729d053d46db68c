#pragma once
// Legacy dialog test helpers: resources built in memory, their stored bytes, and the console
// lines a test caused.
#include "dialog/DialogResource.h"
#include "dialog/DialogRuntime.h"
#include "dialog/DialogUI.h"
#include "dialog/LegacyDialogEngineSteps.h"
#include "dialog/DialogTestUtil.h"
#include "support/ObjectImage.h"

namespace legacydlg
{
// An exchange of the item with the given lines' language ids (a line per id).
inline DialogExchange* AddExchange(DialogItem& item, std::initializer_list<int32_t> lineIDs, uint32_t uid)
{
    DialogExchange* pExchange = item.AddExchange();
    pExchange->mUID = uid;
    uint32_t lineUID = uid * 100;
    for (int32_t id : lineIDs)
    {
        DialogLine* pLine = pExchange->AddLine();
        pLine->mLangResProxy.mLangID = id;
        pLine->mUID = ++lineUID;
    }
    return pExchange;
}

// An item of one exchange (uid ten times the item's) with no chore and no lines: its timed
// text ends at once.
inline DialogItem* AddItem(DialogBranch& branch, DialogBranch::ItemListKind kind, uint32_t uid, const char* link = "",
                           int32_t exitTrigger = 0)
{
    DialogItem* pItem = branch.AddItemIn(kind);
    pItem->mUID = uid;
    pItem->mBranchLink = link;
    pItem->mExitTrigger = exitTrigger;
    pItem->AddExchange()->mUID = uid * 10;
    return pItem;
}

// Dialog "intro" (uid 1): branch "start" (2) plays an enter item (4) of the lines 1, 2 and 3,
// then offers an item (6) that links to branch "b" (3), whose enter item (7) ends the dialog.
// Answers the offered item.
inline DialogItem* AddIntroDialog(DialogResource& res)
{
    DialogDialog* pDialog = res.AddNewDialog("intro");
    pDialog->mUID = 1;
    DialogBranch* pStart = pDialog->GetStartBranch();
    pStart->mName = "start";
    pStart->mUID = 2;
    DialogBranch* pB = pDialog->AddBranch();
    pB->mName = "b";
    pB->mUID = 3;
    DialogItem* pEnter = pStart->AddItemIn(DialogBranch::eItemListKind_Enter);
    pEnter->mUID = 4;
    AddExchange(*pEnter, {1, 2, 3}, 5);
    DialogItem* pOffered = AddItem(*pStart, DialogBranch::eItemListKind_Main, 6, "b");
    AddItem(*pB, DialogBranch::eItemListKind_Enter, 7, "", 2);
    pDialog->UpdateChildParents();
    return pOffered;
}

inline std::string Write(DialogResource& resource)
{
    return testsupport::WriteImage(&resource, GetMetaClassDescription<DialogResource>());
}

inline bool Read(const std::string& bytes, DialogResource& resource)
{
    return testsupport::ReadImage(bytes, &resource, GetMetaClassDescription<DialogResource>());
}

// The offset of the first occurrence of the int32 values, in order, or npos.
inline size_t FindInts(const std::string& bytes, std::initializer_list<int32_t> values, size_t from = 0)
{
    std::string pattern;
    for (int32_t v : values)
        pattern.append(reinterpret_cast<const char*>(&v), 4);
    return bytes.find(pattern, from);
}
} // namespace legacydlg
