#pragma once
// A legacy dialog resource ("dlg"): one ordered map per object kind from key to object, the
// key counters, and the top-level lists of dialogs, solo items and texts. The maps own the
// objects; removal (with its cascade down the tree) and the post-load sweep of objects nothing
// lists live here too. Main thread only.
#include <cstdint>

#include "dialog/DialogObjects.h"

class MetaStream;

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

    // How many proxies of all kinds name the language record id; replacing ids in every proxy.
    int GetLangResIDUseCount(int id);
    void ReplaceLangResIDInProxies(int oldID, int newID);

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
