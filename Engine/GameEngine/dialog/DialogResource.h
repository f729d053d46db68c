#pragma once
// A legacy dialog resource ("dlg"): one ordered map per object kind from key to object, the
// key counters, and the top-level lists of dialogs, solo items and texts. The maps own the
// objects; removal (with its cascade down the tree) and the post-load sweep of objects nothing
// lists live here too. Main thread only.
#include <cstdint>

#include "dialog/DialogObjects.h"

class MetaStream;
class ResourceConcreteLocation;

class DialogResource
{
public:
    static constexpr int32_t kMaxKey = 2147483647;

    DialogResource();
    DialogResource(const DialogResource&) = delete;
    DialogResource& operator=(const DialogResource&) = delete;
    ~DialogResource();

    void Clear();
    void ClearDialogs();
    void ClearBranches();
    void ClearItems();
    void ClearExchanges();
    void ClearLines();
    void ClearTexts();

    int NextDialogID();
    int NextBranchID();
    int NextItemID();
    int NextExchangeID();
    int NextLineID();
    int NextTextID();
    int NextChoreID();

    DialogDialog* GetDialog(int key) const;
    DialogBranch* GetBranch(int key) const;
    DialogItem* GetItem(int key) const;
    DialogExchange* GetExchange(int key) const;
    DialogLine* GetLine(int key) const;
    DialogText* GetText(int key) const;

    DialogDialog* FindDialogByUID(uint32_t uid) const;
    DialogBranch* FindBranchByUID(uint32_t uid) const;
    DialogItem* FindItemByUID(uint32_t uid) const;
    DialogExchange* FindExchangeByUID(uint32_t uid) const;
    DialogLine* FindLineByUID(uint32_t uid) const;
    DialogText* FindTextByUID(uint32_t uid) const;
    DialogBase* FindObjectByUID(uint32_t uid) const;

    DialogDialog* FindDialogByName(const String& name) const;
    DialogText* FindTextByName(const String& name) const;
    DialogItem* FindSoloItemByName(const String& name, bool availableOnly) const;

    DialogDialog* GetDialogAt(int index) const { return GetDialog(mDialogs[index]); }
    DialogItem* GetSoloItemAt(int index) const { return GetItem(mSoloItems[index]); }
    DialogText* GetTextAt(int index) const { return GetText(mTexts[index]); }

    int GetDialogKey(const DialogDialog* pDialog) const;
    int GetBranchKey(const DialogBranch* pBranch) const;
    int GetItemKey(const DialogItem* pItem) const;
    int GetExchangeKey(const DialogExchange* pExchange) const;
    int GetLineKey(const DialogLine* pLine) const;
    int GetTextKey(const DialogText* pText) const;

    DialogDialog* FindDialogByTaskID(uint32_t taskID) const;
    DialogItem* FindItemByTaskID(uint32_t taskID) const;

    // Storing under a key: an object already there is only replaced, never deleted.
    void SetDialog(int key, DialogDialog* pDialog) { mResDialogs[key] = pDialog; }
    void SetBranch(int key, DialogBranch* pBranch) { mResBranches[key] = pBranch; }
    void SetItem(int key, DialogItem* pItem) { mResItems[key] = pItem; }
    void SetExchange(int key, DialogExchange* pExchange) { mResExchanges[key] = pExchange; }
    void SetLine(int key, DialogLine* pLine) { mResLines[key] = pLine; }
    void SetText(int key, DialogText* pText) { mResTexts[key] = pText; }

    int CreateDialog(DialogDialog** ppOut);
    int CreateItem(DialogItem** ppOut, const String& name);
    int CreateText(DialogText** ppOut, const String& name);
    int CreateDialogCopy(const DialogDialog* pSource, DialogDialog** ppOut);
    int CreateBranchCopy(const DialogBranch* pSource, DialogBranch** ppOut);
    int CreateItemCopy(const DialogItem* pSource, DialogItem** ppOut);
    int CreateExchangeCopy(const DialogExchange* pSource, DialogExchange** ppOut);
    int CreateLineCopy(const DialogLine* pSource, DialogLine** ppOut);
    int CreateTextCopy(const DialogText* pSource, DialogText** ppOut);

    // Top-level helpers the editing operations and tests use: a new dialog, solo item or text
    // that is also listed.
    DialogDialog* AddNewDialog(const String& name);
    DialogItem* AddNewSoloItem(const String& name);
    DialogText* AddNewText(const String& name);
    // Moves a dialog, solo item or text of that UID one place in its top-level list.
    bool MoveTopLevelByUID(uint32_t uid, bool up);

    void RemoveResDialog(int key);
    void RemoveResBranch(int key);
    void RemoveResItem(int key);
    void RemoveResExchange(int key);
    void RemoveResLine(int key);
    void RemoveResText(int key);
    void RemoveUnreferencedObjects();
    void CollectUnreferencedBranches(DArray<int>& out) const;
    void CollectUnreferencedItems(DArray<int>& out) const;
    void CollectUnreferencedExchanges(DArray<int>& out) const;
    void CollectUnreferencedLines(DArray<int>& out) const;
    void RemoveDialogByName(const String& name);
    void RemoveDialogByUID(uint32_t uid);
    void RemoveSoloItemByName(const String& name);
    void RemoveSoloItemByUID(uint32_t uid);
    void RemoveTextByName(const String& name);

    // ---- Editing (the dialog tools) ----
    // The prefix and the smallest number from 1 whose text no candidate's name equals, ignoring case.
    static String MakeUniqueDialogName(const DCArray<Ptr<DialogDialog>>& candidates, const String& prefix);
    static String MakeUniqueItemName(const DCArray<Ptr<DialogItem>>& candidates, const String& prefix);
    static String MakeUniqueTextName(const DCArray<Ptr<DialogText>>& candidates, const String& prefix);
    // New top-level objects named "dialog N", "item N", "text N".
    DialogDialog* AddNewDialog();
    DialogItem* AddNewSoloItem();
    DialogText* AddNewText();
    // Copies (from this or another resource) appended to their list; a taken name gains a number.
    DialogDialog* PasteDialog(const DialogDialog* pSource);
    DialogItem* PasteSoloItem(const DialogItem* pSource);
    DialogText* PasteText(const DialogText* pSource);
    bool MoveDialog(DialogDialog* pDialog, bool up);
    bool MoveSoloItem(DialogItem* pItem, bool up);
    bool MoveText(DialogText* pText, bool up);
    void ValidateStyleGuides();
    void PropagateChangeToAll(DialogBase* pSource, int arg);
    // "tool_dialog.prop" with its six keys; false when it could not be written.
    static bool WriteDefaultToolPrefs(ResourceConcreteLocation* pLocation);
    bool SanityCheck() const { return true; }
    // The kinds' default property sets, as the tools create them.
    static void CreateDefaultPropertySets() { CreateDefaultDialogObjectProps(); }
    // Copies of another object (of this or another resource) stored here under a new key.
    int CopyDialog(const DialogDialog* pSource, DialogDialog** ppOut) { return CreateDialogCopy(pSource, ppOut); }
    int CopyBranch(const DialogBranch* pSource, DialogBranch** ppOut) { return CreateBranchCopy(pSource, ppOut); }
    int CopyItem(const DialogItem* pSource, DialogItem** ppOut) { return CreateItemCopy(pSource, ppOut); }
    int CopyExchange(const DialogExchange* pSource, DialogExchange** ppOut) { return CreateExchangeCopy(pSource, ppOut); }
    int CopyLine(const DialogLine* pSource, DialogLine** ppOut) { return CreateLineCopy(pSource, ppOut); }
    int CopyText(const DialogText* pSource, DialogText** ppOut) { return CreateTextCopy(pSource, ppOut); }
    // Replaces the first occurrence (an empty what matches at the start); answers the text.
    static String ReplaceFirst(String& text, const String& what, const String& with);

    // ---- Language-record bookkeeping ----
    // The ids the objects use, each once, appended to ids (kinds in order, keys ascending).
    void CollectLangResIDs(DArray<int>& ids, bool linesOnly);
    void CountLangResIDs(DialogLangResCounts& counts);
    // The export rows of every line (dialogs' branches' items, then solo items), numbered from
    // 10 in steps of 10 and padded to six digits; empty rows take no number.
    void CollectLineExportRows(DCArray<String>& rows, const LineExportOptions* pOptions);
    // Marks every record the objects use as shared in the current database; false without one.
    bool MarkUsedLangResShared();
    // Every proxy keeps its own copy of its record and leaves the database.
    void DetachLangResProxies();
    // The reflection walk for objects of the request's type: the resource's members, then every
    // object of every kind (kinds in order, keys ascending).
    void CollectResourceObjectsOfType(struct CollectRequest& request);
    // Over every "dlg" resource the resource system lists; unloadable ones are passed over.
    static void CollectAllResourcesLangResIDs(DArray<int>& ids, bool linesOnly);
    static void CountAllResourcesLangResIDs(DialogLangResCounts& counts);
    static void CollectLangResIDsByResource(Map<String, DArray<int>>& out, bool linesOnly);

    // How many proxies of all kinds name the language record id; replacing ids in every proxy.
    int GetLangResIDUseCount(int id);
    void ReplaceLangResIDInProxies(int oldID, int newID);
    // The same passes over one kind's objects (their own proxies and those of their members).
    int CountDialogLangResIDUses(int id);
    int CountBranchLangResIDUses(int id);
    int CountItemLangResIDUses(int id);
    int CountExchangeLangResIDUses(int id);
    int CountLineLangResIDUses(int id);
    int CountTextLangResIDUses(int id);
    void ReplaceDialogLangResIDs(int oldID, int newID);
    void ReplaceBranchLangResIDs(int oldID, int newID);
    void ReplaceItemLangResIDs(int oldID, int newID);
    void ReplaceExchangeLangResIDs(int oldID, int newID);
    void ReplaceLineLangResIDs(int oldID, int newID);
    void ReplaceTextLangResIDs(int oldID, int newID);
    void DetachDialogLangResProxies();
    void DetachBranchLangResProxies();
    void DetachItemLangResProxies();
    void DetachExchangeLangResProxies();
    void DetachLineLangResProxies();

    const Map<int, Ptr<DialogDialog>>& GetResDialogs() const { return mResDialogs; }
    const Map<int, Ptr<DialogBranch>>& GetResBranches() const { return mResBranches; }
    const Map<int, Ptr<DialogItem>>& GetResItems() const { return mResItems; }
    const Map<int, Ptr<DialogExchange>>& GetResExchanges() const { return mResExchanges; }
    const Map<int, Ptr<DialogLine>>& GetResLines() const { return mResLines; }
    const Map<int, Ptr<DialogText>>& GetResTexts() const { return mResTexts; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetResourceName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Answer16(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Map<int, Ptr<DialogDialog>> mResDialogs;
    Map<int, Ptr<DialogBranch>> mResBranches;
    Map<int, Ptr<DialogItem>> mResItems;
    Map<int, Ptr<DialogExchange>> mResExchanges;
    Map<int, Ptr<DialogLine>> mResLines;
    Map<int, Ptr<DialogText>> mResTexts;
    int32_t miNextDialogID = 1;
    int32_t miNextBranchID = 1;
    int32_t miNextItemID = 1;
    int32_t miNextExchangeID = 1;
    int32_t miNextLineID = 1;
    int32_t miNextTextID = 1;
    int32_t miNextChoreID = 1;
    String mResourceName;
    uint32_t mTaskID = 0;
    int32_t mProjectID = -1;
    String mResourcePath;
    DArray<int> mDialogs;
    DArray<int> mSoloItems;
    DArray<int> mTexts;
};

META_DESCRIBED(DialogResource);
