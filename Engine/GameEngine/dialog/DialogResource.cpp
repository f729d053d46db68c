/*
 * Owns all the dialog objects of one resource in six maps (dialogs, branches, items, exchanges,
 * lines and texts), in which integer keys stand for the objects. Owners list the keys of their
 * children, and three top-level lists name the dialogs, solo items and texts that stand on their
 * own. Creation takes a free key and stores the object, and the top-level lists are filled in a
 * separate step. A load reads the six blocks, drops what no list reaches, then updates parents and
 * rule names; a separate finish pass runs the remaining work per object. Most of the work sits in
 * templates shared by the six kinds, so a change to one of them reaches every kind that uses it.
 */
#include "dialog/DialogResource.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/Console.h"
#include "dialog/DlgObjects.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "script/Rule.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
const char kDialogResourceDialogChannel[] = "Dialog System";

// Returns null both for a key that is missing and for an entry whose pointer is null. It uses find
// rather than operator[], so a lookup does not add an entry.
template <class T>
T* FindIn(const Map<int, Ptr<T>>& map, int key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.Get();
}

// Linear scan, as no index by UID is kept. If two objects share a UID, the one with the lower key
// is returned, since the map is walked in ascending order.
template <class T>
T* FindByUIDIn(const Map<int, Ptr<T>>& map, uint32_t uid)
{
    for (const auto& entry : map)
        if (entry.second && entry.second->mUID == uid)
            return entry.second.Get();
    return nullptr;
}

// Reverse lookup by pointer, linear in the size of the map. The result 0 means not found and is
// also what a null pointer gives; the key counters wrap to 1, not to 0.
template <class T>
int KeyOf(const Map<int, Ptr<T>>& map, const T* pObject)
{
    for (const auto& entry : map)
        if (pObject && entry.second.Get() == pObject)
            return entry.first;
    return 0;
}

// Same scan as by UID, but on mTaskID: the lowest key wins when several objects share a task.
template <class T>
T* FindByTaskIn(const Map<int, Ptr<T>>& map, uint32_t taskID)
{
    for (const auto& entry : map)
        if (entry.second && entry.second->mTaskID == taskID)
            return entry.second.Get();
    return nullptr;
}


// Finds the first free key from the counter on and leaves the counter on it, not past it. With the
// counter at 5 and keys 5 and 6 taken it returns 7; once 7 is stored the next call gives 8. Two
// calls with no store in between return the same key, so the object has to be stored before
// another key is asked for.
template <class T>
int NextKey(int32_t& counter, const Map<int, Ptr<T>>& map)
{
    // Every key taken would never end; the map cannot hold that many objects.
    while (map.find(counter) != map.end())
        counter = counter >= DialogResource::kMaxKey ? 1 : counter + 1;
    return counter;
}

// Deletes the objects themselves without RemoveChildren, unlike DeleteEntry: children live in
// other maps, which have to be cleared separately.
template <class T>
void ClearMap(Map<int, Ptr<T>>& map)
{
    for (auto& entry : map)
    {
        T* pObject = entry.second.Get();
        // The entry is nulled before the delete, so a lookup made while the object is being
        // destroyed gets null and not a dying object.
        entry.second = nullptr;
        delete pObject;
    }
    map.clear();
}

// Takes the object out of its entry; the caller deletes it.
template <class T>
T* TakeOut(Map<int, Ptr<T>>& map, int key)
{
    auto it = map.find(key);
    if (it == map.end())
        return nullptr;
    // The pointer is read before the erase, which invalidates the iterator. An entry holding null
    // is erased too and returns null, just like a missing key.
    T* pObject = it->second.Get();
    map.erase(it);
    return pObject;
}

// Takes the object out and deletes it with its children; a key that names nothing deletes nothing.
template <class T>
void DeleteEntry(Map<int, Ptr<T>>& map, int key)
{
    if (T* pObject = TakeOut(map, key))
    {
        // The object has already left the map at this point, so if removing its children leads
        // back to this key, nothing is found and nothing is deleted twice. The children have to go
        // before the delete, while the object can still say which they are.
        pObject->RemoveChildren();
        delete pObject;
    }
}

// Stores an object read from a block: a repeated key deletes the object it displaces, which
// nothing else owns.
template <class T>
void StoreRead(Map<int, Ptr<T>>& map, int key, T* pObject)
{
    // Blocks list their keys in ascending order: a key past the last one goes at the end.
    if (map.empty() || map.rbegin()->first < key)
    {
        // The hint at the end makes each append constant time, so a block in ascending order loads
        // without a search per object.
        map.emplace_hint(map.end(), key, pObject);
        return;
    }
    auto it = map.find(key);
    if (it != map.end())
    {
        T* pOld = it->second.Get();
        it->second = pObject;
        // Guards against storing the same pointer again, where the delete would destroy the object
        // that was just stored.
        if (pOld != pObject)
            delete pOld;
        return;
    }
    // Reached by a new key that is out of order. For keys 3, 7, 5 the first two are appended at
    // the end and 5 is inserted here.
    map[key] = pObject;
}

// Reads one block: count keys, then count objects. The count comes from the file: a count the
// remaining bytes cannot hold (each key 4 bytes, each object at least its base part) fails the
// read before anything is reserved.
template <class T>
bool ReadBlock(DialogResource* pOwner, Map<int, Ptr<T>>& map, MetaStream& stream, int32_t count)
{
    // An empty block takes no bytes beyond its count, so there is nothing to check or read.
    if (count == 0)
        return true;
    // The 8 is the least number of bytes per entry, key included: a count of 1000 needs at least
    // 8000 bytes left in the stream.
    if (!DlgCountFits(stream, count, 8))
        return false;
    // All keys precede all objects in the block, so they are held here until the objects are read.
    std::vector<int32_t> keys;
    keys.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t key = 0;
        stream.SerializeInt(&key);
        keys.push_back(key);
    }
    MetaClassDescription* pDesc = GetMetaClassDescription<T>();
    for (int32_t i = 0; i < count; ++i)
    {
        auto* pObject = new T();
        // The owner is set before the read so that code run during it can reach the resource, and
        // set again afterwards so that it holds whatever the read did to the object.
        pObject->SetResource(pOwner);
        Meta::PerformSerialize(pObject, pDesc, nullptr, stream);
        pObject->SetResource(pOwner);
        // Keys and objects are paired by position: the i-th object belongs to the i-th key.
        StoreRead(map, keys[size_t(i)], pObject);
    }
    return true;
}

// Counterpart of ReadBlock. The count is not written here but by the caller, ahead of all six
// blocks. Both loops walk the map in the same order, which is what lets the reader pair keys with
// objects by position.
template <class T>
void WriteBlock(Map<int, Ptr<T>>& map, MetaStream& stream)
{
    for (auto& entry : map)
    {
        int32_t key = entry.first;
        stream.SerializeInt(&key);
    }
    for (auto& entry : map)
    {
        T* pObject = entry.second.Get();
        if (pObject)
            Meta::PerformSerialize(pObject->GetMetaObjectPointer(), pObject->GetMetaClassDescription(), nullptr, stream);
    }
}

// The finish work of one kind, flattened: member-wise default finishes are opened up, so only
// the members whose finish does something are called. Running the steps in order does what the
// kind's member-wise finish does (whose results a load ignores, as here).
struct FinishStep
{
    // Counted from the start of the whole object, not from the member that directly contains this
    // one.
    int32_t mOffset = 0;
    MetaClassDescription* mpType = nullptr;
    MetaMemberDescription* mpMember = nullptr;
    MetaOperation mpRoutine = nullptr; // null: the base part's rule and style guides
};

// Walks the member table recursively and adds up offsets, so each step can be run straight from
// the object's start. A member at offset 16 inside a part that itself sits at offset 8 gets 24.
// Parts with the default finish add no step of their own, only those of their members.
void BuildFinishPlan(MetaClassDescription* pDesc, int32_t offset, std::vector<FinishStep>& plan)
{
    // The table ends at an entry with a null member; a null table simply adds no steps.
    for (const MetaMemberSerializeEntry* pEntry = GetMemberSerialisationTable(pDesc); pEntry && pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pMember = pEntry->mpMember;
        const int32_t at = offset + pMember->mOffset;
        if (pEntry->mpSerializeFinish == &DialogBase::MetaOperation_SerializeFinish)
        {
            // The members of the base part come first and its rule and style guide step follows
            // them. The order of the plan is the order of execution, so swapping these two lines
            // changes what has been finished when that step runs.
            BuildFinishPlan(pMember->mpMemberDesc, at, plan);
            plan.push_back(FinishStep{at, pMember->mpMemberDesc, pMember, nullptr});
        }
        else if (pEntry->mpSerializeFinish == &Meta::MetaOperation_SerializeFinish)
        {
            // The default finish only visits members, so its place in the plan is taken by the
            // steps of those members.
            BuildFinishPlan(pMember->mpMemberDesc, at, plan);
        }
        else
        {
            // A finish of its own is kept as one step and not opened up; whatever lies below it is
            // left to that routine.
            plan.push_back(FinishStep{at, pMember->mpMemberDesc, pMember, pEntry->mpSerializeFinish});
        }
    }
}

// Null when the kind finishes itself some other way (its own finish operation).
template <class T>
const std::vector<FinishStep>* FinishPlanOf()
{
    // Built once per kind, on first use, and kept for the life of the program. A function-local
    // static is initialised only once even if several threads arrive together.
    static const std::vector<FinishStep>* spPlan = []() -> const std::vector<FinishStep>* {
        MetaClassDescription* pDesc = GetMetaClassDescription<T>();
        // A kind that registers its own finish operation cannot be replaced by a walk over its
        // members, so it gets no plan and FinishObjects calls the general routine.
        if (pDesc->GetOperation(eMetaOpSerializeFinish))
            return nullptr;
        auto* pPlan = new std::vector<FinishStep>();
        BuildFinishPlan(pDesc, 0, *pPlan);
        return pPlan;
    }();
    return spPlan;
}

// Runs the flattened plan on each object of the map, or the general finish where the plan does not
// apply. Null entries are skipped.
template <class T>
void FinishObjects(Map<int, Ptr<T>>& map, void* pUserData)
{
    const std::vector<FinishStep>* pPlan = FinishPlanOf<T>();
    MetaClassDescription* pKind = GetMetaClassDescription<T>();
    for (auto& entry : map)
    {
        T* pObject = entry.second.Get();
        if (!pObject)
            continue;
        // The plan's offsets hold only for the exact class they were built from. An object that
        // reports another class description, such as a derived one, takes the general route.
        if (!pPlan || pObject->GetMetaClassDescription() != pKind)
        {
            Meta::PerformSerializeFinish(pObject->GetMetaObjectPointer(), pObject->GetMetaClassDescription(), nullptr, pUserData);
            continue;
        }
        // Offsets are applied to the meta object pointer, the same base address the general finish
        // is given.
        char* pBase = static_cast<char*>(pObject->GetMetaObjectPointer());
        for (const FinishStep& step : *pPlan)
        {
            if (step.mpRoutine)
                step.mpRoutine(pBase + step.mOffset, step.mpType, step.mpMember, pUserData);
            else
                DialogBase::FinishRuleAndStyleGuides(reinterpret_cast<DialogBase*>(pBase + step.mOffset), pUserData);
        }
    }
}

// Touches only objects flagged as having a rule; the others are passed over.
template <class T>
void RefreshRuleNames(Map<int, Ptr<T>>& map)
{
    for (auto& entry : map)
        if (T* pObject = entry.second.Get(); pObject && (pObject->mFlags.mFlags & DialogBase::eFlag_HasRule))
            pObject->RefreshRuleName();
}

// The first object a top-level list names with the name, ignoring case.
template <class Get>
auto FindNamedIn(const DArray<int>& list, const String& name, Get get, bool availableOnly = false) -> decltype(get(0))
{
    // Keys are tried in list order, so with duplicate names the earliest listed object wins, not
    // the one with the lowest key. Keys that name no object are skipped. Availability is part of
    // the match: an unavailable object does not end the search, and a later one of the same name
    // can still be returned. The get(0) in the return type is only used to deduce that type and is
    // not executed.
    for (int key : list)
        if (auto* pObject = get(key); pObject && StringsEqualNoCase(pObject->mName, name) && (!availableOnly || pObject->IsAvailable()))
            return pObject;
    return nullptr;
}

// Stores a fresh object of the kind under key (taken before the object is made), copied from
// source when there is one (after it is stored, so the copy can reach the resource).
template <class T, class... Args>
int StoreNew(DialogResource* pOwner, Map<int, Ptr<T>>& map, int key, T** ppOut, std::type_identity_t<const T*> pSource,
             const Args&... args)
{
    // The source parameter uses type_identity_t to stay out of template deduction, so callers can
    // pass a plain nullptr and T comes from the map. Extra arguments go on to the constructor
    // after the owner.
    auto* pObject = new T(pOwner, args...);
    map[key] = pObject;
    if (pSource)
        pObject->CopyFrom(*pSource);
    if (ppOut)
        *ppOut = pObject;
    return key;
}

// Swaps a key with its neighbour. In the list 4, 7, 9, moving 9 up gives 4, 9, 7. Moving the first
// key up or the last one down returns false and changes nothing.
bool MoveInList(DArray<int>& list, int key, bool up)
{
    const int index = DialogListIndexOf(list, key);
    const int other = up ? index - 1 : index + 1;
    // The index needs a test of its own: for an absent key at index -1, moving down would give
    // neighbour 0, which is a valid slot.
    if (index < 0 || other < 0 || other >= list.GetSize())
        return false;
    list[index] = list[other];
    list[other] = key;
    return true;
}

// Appends pointers to the proxies that lie inside the objects. They stay usable only while those
// objects live, so the callers use them at once and do not keep them.
template <class T>
void CollectProxies(Map<int, Ptr<T>>& map, std::vector<LanguageResourceProxy*>& out)
{
    for (auto& entry : map)
    {
        T* pObject = entry.second.Get();
        if (!pObject)
            continue;
        // A fresh request for each object, so that the loop below adds each object's finds once
        // and not those of earlier objects again.
        CollectRequest request(GetMetaClassDescription<LanguageResourceProxy>());
        Meta::PerformOperation(pObject->GetMetaObjectPointer(), pObject->GetMetaClassDescription(), nullptr,
                               eMetaOpCollectObjectsOfType, Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType), &request);
        for (int32_t i = 0; i < request.GetCount(); ++i)
            out.push_back(static_cast<LanguageResourceProxy*>(request.GetItem(i)));
    }
}

// Tallies all IDs of the whole map and then picks out one, so each call costs a full walk. An ID
// that does not occur counts as 0.
template <class T>
int CountUses(Map<int, Ptr<T>>& map, int id)
{
    DialogLangResCounts counts;
    for (auto& entry : map)
        if (T* pObject = entry.second.Get())
            pObject->CountLangResIDs(counts, false, false);
    auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
}
} // namespace

DialogResource::DialogResource() = default;

DialogResource::~DialogResource()
{
    Clear();
}

// Deletes the objects of all six kinds, owners before the objects they list. The top-level lists
// and the key counters are not touched, so keys still in those lists then resolve to null.
void DialogResource::Clear()
{
    ClearDialogs();
    ClearBranches();
    ClearItems();
    ClearExchanges();
    ClearLines();
    ClearTexts();
}

void DialogResource::ClearDialogs() { ClearMap(mResDialogs); }
void DialogResource::ClearBranches() { ClearMap(mResBranches); }
void DialogResource::ClearItems() { ClearMap(mResItems); }
void DialogResource::ClearExchanges() { ClearMap(mResExchanges); }
void DialogResource::ClearLines() { ClearMap(mResLines); }
void DialogResource::ClearTexts() { ClearMap(mResTexts); }

// These calls do not reserve the key they return; it counts as taken only when an object is stored
// under it.
int DialogResource::NextDialogID() { return NextKey(miNextDialogID, mResDialogs); }
int DialogResource::NextBranchID() { return NextKey(miNextBranchID, mResBranches); }
int DialogResource::NextItemID() { return NextKey(miNextItemID, mResItems); }
int DialogResource::NextExchangeID() { return NextKey(miNextExchangeID, mResExchanges); }
int DialogResource::NextLineID() { return NextKey(miNextLineID, mResLines); }
int DialogResource::NextTextID() { return NextKey(miNextTextID, mResTexts); }

// Differs from the object keys: it advances first and has no map to check against. A counter of 10
// gives 11, and at kMaxKey it gives 1, after which numbers handed out earlier can come up again.
int DialogResource::NextChoreID()
{
    miNextChoreID = miNextChoreID >= kMaxKey ? 1 : miNextChoreID + 1;
    return miNextChoreID;
}

DialogDialog* DialogResource::GetDialog(int key) const { return FindIn(mResDialogs, key); }
DialogBranch* DialogResource::GetBranch(int key) const { return FindIn(mResBranches, key); }
DialogItem* DialogResource::GetItem(int key) const { return FindIn(mResItems, key); }
DialogExchange* DialogResource::GetExchange(int key) const { return FindIn(mResExchanges, key); }
DialogLine* DialogResource::GetLine(int key) const { return FindIn(mResLines, key); }
DialogText* DialogResource::GetText(int key) const { return FindIn(mResTexts, key); }

DialogDialog* DialogResource::FindDialogByUID(uint32_t uid) const { return FindByUIDIn(mResDialogs, uid); }
DialogBranch* DialogResource::FindBranchByUID(uint32_t uid) const { return FindByUIDIn(mResBranches, uid); }
DialogItem* DialogResource::FindItemByUID(uint32_t uid) const { return FindByUIDIn(mResItems, uid); }
DialogExchange* DialogResource::FindExchangeByUID(uint32_t uid) const { return FindByUIDIn(mResExchanges, uid); }
DialogLine* DialogResource::FindLineByUID(uint32_t uid) const { return FindByUIDIn(mResLines, uid); }
DialogText* DialogResource::FindTextByUID(uint32_t uid) const { return FindByUIDIn(mResTexts, uid); }

// Tries the kinds from dialogs down to texts and stops at the first hit, so a UID shared between
// kinds resolves to the kind tried first. A miss costs a scan of all six maps.
DialogBase* DialogResource::FindObjectByUID(uint32_t uid) const
{
    if (DialogBase* p = FindDialogByUID(uid))
        return p;
    if (DialogBase* p = FindBranchByUID(uid))
        return p;
    if (DialogBase* p = FindItemByUID(uid))
        return p;
    if (DialogBase* p = FindExchangeByUID(uid))
        return p;
    if (DialogBase* p = FindLineByUID(uid))
        return p;
    return FindTextByUID(uid);
}

// Searches only dialogs listed in mDialogs. One that is in the map but not yet listed is not found
// by name, though it is by UID.
DialogDialog* DialogResource::FindDialogByName(const String& name) const
{
    return FindNamedIn(mDialogs, name, [this](int key) { return GetDialog(key); });
}

DialogText* DialogResource::FindTextByName(const String& name) const
{
    return FindNamedIn(mTexts, name, [this](int key) { return GetText(key); });
}

// Covers the solo list only; an item held by a branch alone is not found here.
DialogItem* DialogResource::FindSoloItemByName(const String& name, bool availableOnly) const
{
    return FindNamedIn(mSoloItems, name, [this](int key) { return GetItem(key); }, availableOnly);
}

// The key getters return 0 when the object is null or not in this resource.
int DialogResource::GetDialogKey(const DialogDialog* p) const { return KeyOf(mResDialogs, p); }
int DialogResource::GetBranchKey(const DialogBranch* p) const { return KeyOf(mResBranches, p); }
int DialogResource::GetItemKey(const DialogItem* p) const { return KeyOf(mResItems, p); }
int DialogResource::GetExchangeKey(const DialogExchange* p) const { return KeyOf(mResExchanges, p); }
int DialogResource::GetLineKey(const DialogLine* p) const { return KeyOf(mResLines, p); }
int DialogResource::GetTextKey(const DialogText* p) const { return KeyOf(mResTexts, p); }

DialogDialog* DialogResource::FindDialogByTaskID(uint32_t taskID) const { return FindByTaskIn(mResDialogs, taskID); }
DialogItem* DialogResource::FindItemByTaskID(uint32_t taskID) const { return FindByTaskIn(mResItems, taskID); }

// ---- Creation ----

int DialogResource::CreateDialog(DialogDialog** ppOut)
{
    // The new dialog is stored but not listed in mDialogs. Until its key is appended there,
    // RemoveUnreferencedObjects treats it as unlisted and deletes it. Items and texts are likewise
    // left unlisted by their create calls.
    return StoreNew(this, mResDialogs, NextDialogID(), ppOut, nullptr);
}

int DialogResource::CreateItem(DialogItem** ppOut, const String& name)
{
    return StoreNew(this, mResItems, NextItemID(), ppOut, nullptr, name);
}

int DialogResource::CreateText(DialogText** ppOut, const String& name)
{
    return StoreNew(this, mResTexts, NextTextID(), ppOut, nullptr, name);
}

int DialogResource::CreateDialogCopy(const DialogDialog* pSource, DialogDialog** ppOut)
{
    // The copy gets a key of its own and, like a new object, is not added to any top-level list.
    return StoreNew(this, mResDialogs, NextDialogID(), ppOut, pSource);
}

int DialogResource::CreateBranchCopy(const DialogBranch* pSource, DialogBranch** ppOut)
{
    return StoreNew(this, mResBranches, NextBranchID(), ppOut, pSource);
}

int DialogResource::CreateItemCopy(const DialogItem* pSource, DialogItem** ppOut)
{
    return StoreNew(this, mResItems, NextItemID(), ppOut, pSource);
}

int DialogResource::CreateExchangeCopy(const DialogExchange* pSource, DialogExchange** ppOut)
{
    return StoreNew(this, mResExchanges, NextExchangeID(), ppOut, pSource);
}

int DialogResource::CreateLineCopy(const DialogLine* pSource, DialogLine** ppOut)
{
    return StoreNew(this, mResLines, NextLineID(), ppOut, pSource);
}

int DialogResource::CreateTextCopy(const DialogText* pSource, DialogText** ppOut)
{
    return StoreNew(this, mResTexts, NextTextID(), ppOut, pSource);
}

DialogDialog* DialogResource::AddNewDialog(const String& name)
{
    DialogDialog* pDialog = nullptr;
    const int key = CreateDialog(&pDialog);
    // The dialog is constructed without a name, so it is set here; items and texts take theirs in
    // the constructor. Names are not checked for duplicates.
    pDialog->mName = name;
    DialogListAppend(mDialogs, key);
    return pDialog;
}

DialogItem* DialogResource::AddNewSoloItem(const String& name)
{
    DialogItem* pItem = nullptr;
    // The create call is evaluated before the append runs, so pItem is already set when the
    // function returns it.
    DialogListAppend(mSoloItems, CreateItem(&pItem, name));
    return pItem;
}

DialogText* DialogResource::AddNewText(const String& name)
{
    DialogText* pText = nullptr;
    DialogListAppend(mTexts, CreateText(&pText, name));
    return pText;
}

// Looks for the UID as a dialog, then an item, then a text. An object that is found but not in its
// top-level list, such as an item held only by a branch, does not settle the matter and the next
// kind is tried. A listed object that is already at the end it is moved towards gives false.
bool DialogResource::MoveTopLevelByUID(uint32_t uid, bool up)
{
    if (DialogDialog* pDialog = FindDialogByUID(uid); pDialog && DialogListHas(mDialogs, GetDialogKey(pDialog)))
        return MoveInList(mDialogs, GetDialogKey(pDialog), up);
    if (DialogItem* pItem = FindItemByUID(uid); pItem && DialogListHas(mSoloItems, GetItemKey(pItem)))
        return MoveInList(mSoloItems, GetItemKey(pItem), up);
    if (DialogText* pText = FindTextByUID(uid); pText && DialogListHas(mTexts, GetTextKey(pText)))
        return MoveInList(mTexts, GetTextKey(pText), up);
    return false;
}

// ---- Removal ----
// A key that names no object deletes nothing; the top-level list is still purged of it.

void DialogResource::RemoveResDialog(int key)
{
    // Deletes the dialog together with its children, then drops its key from the list. Purging the
    // list matters because NextKey can hand the freed key out again later, and a leftover entry
    // would then name the new object.
    DeleteEntry(mResDialogs, key);
    DialogListRemoveAll(mDialogs, key);
}

void DialogResource::RemoveResBranch(int key)
{
    // Only the map entry and the children go. Branches are named by the mBranches of dialogs, and
    // those lists are not edited here.
    DeleteEntry(mResBranches, key);
}

void DialogResource::RemoveResItem(int key)
{
    DeleteEntry(mResItems, key);
    // An item can be held by a branch, by the solo list or by both. The solo list is purged here;
    // the item lists of branches are not.
    DialogListRemoveAll(mSoloItems, key);
}

void DialogResource::RemoveResExchange(int key)
{
    DeleteEntry(mResExchanges, key);
}

void DialogResource::RemoveResLine(int key)
{
    DeleteEntry(mResLines, key);
}

void DialogResource::RemoveResText(int key)
{
    DeleteEntry(mResTexts, key);
    DialogListRemoveAll(mTexts, key);
}

namespace
{
// Keys in ascending order, for membership tests without a node per key.
class KeySet
{
public:
    template <class It>
    void Insert(It first, It last)
    {
        // Appends without sorting, so repeats and disorder are allowed until Seal.
        mKeys.insert(mKeys.end(), first, last);
    }
    void Insert(int key) { mKeys.push_back(key); }
    // Keys listed in order (the usual case after a load) need no sort.
    void Seal()
    {
        // Checking the order is linear, so input that is already sorted avoids the cost of a sort.
        if (!std::is_sorted(mKeys.begin(), mKeys.end()))
            std::sort(mKeys.begin(), mKeys.end());
    }
    // Binary search needs sorted keys: call Seal after the last Insert and before the first query.
    bool Has(int key) const { return std::binary_search(mKeys.begin(), mKeys.end(), key); }
    // The sealed keys in ascending order, repeats included.
    const std::vector<int>& Sorted() const { return mKeys; }

private:
    std::vector<int> mKeys;
};

// Each collection gathers the keys the owners list once, so a load stays linear in the number of
// objects rather than owners times objects.
template <class Owner, class Child, class ListKeys>
void CollectUnlisted(const Map<int, Ptr<Owner>>& owners, const Map<int, Ptr<Child>>& children, DArray<int>& out, ListKeys listKeys)
{
    // Whatever the array held is discarded, which lets a caller use one array for several
    // collections in a row.
    out.Clear();
    KeySet listed;
    for (const auto& entry : owners)
        if (entry.second)
            listKeys(*entry.second, listed);
    listed.Seal();
    // Both sides ascend: one merge pass instead of a search per child.
    const std::vector<int>& keys = listed.Sorted();
    // With listed keys 2, 2, 5 and children 2, 3, 5, 8: child 2 matches, child 3 moves past both
    // 2s and stops at 5, so 3 is unlisted; 5 matches, and 8 runs off the end. The result is 3 and
    // 8.
    size_t next = 0;
    for (const auto& entry : children)
    {
        while (next < keys.size() && keys[next] < entry.first)
            ++next;
        if (next == keys.size() || keys[next] != entry.first)
            out.Add(entry.first);
    }
}
} // namespace

void DialogResource::CollectUnreferencedBranches(DArray<int>& out) const
{
    // A branch counts as referenced when at least one dialog in the map lists it, whether or not
    // that dialog is itself listed. Unlisted dialogs therefore have to be removed first.
    CollectUnlisted(mResDialogs, mResBranches, out, [](const DialogDialog& dialog, KeySet& listed) {
        listed.Insert(dialog.mBranches.begin(), dialog.mBranches.end());
    });
}

void DialogResource::CollectUnreferencedItems(DArray<int>& out) const
{
    // An item may be held by any of a branch's three lists. The solo list is not consulted, so
    // solo items are reported here as well and the caller has to filter them out.
    CollectUnlisted(mResBranches, mResItems, out, [](const DialogBranch& branch, KeySet& listed) {
        listed.Insert(branch.mItems.begin(), branch.mItems.end());
        listed.Insert(branch.mEnterItems.begin(), branch.mEnterItems.end());
        listed.Insert(branch.mExitItems.begin(), branch.mExitItems.end());
    });
}

void DialogResource::CollectUnreferencedExchanges(DArray<int>& out) const
{
    CollectUnlisted(mResItems, mResExchanges, out, [](const DialogItem& item, KeySet& listed) {
        listed.Insert(item.mExchanges.begin(), item.mExchanges.end());
    });
}

void DialogResource::CollectUnreferencedLines(DArray<int>& out) const
{
    // Only elements of the line type count. The ID of another element type may equal a line's key
    // by chance, and that must not keep the line alive.
    CollectUnlisted(mResExchanges, mResLines, out, [](const DialogExchange& exchange, KeySet& listed) {
        for (const DialogExchange::ExchangeElem& elem : exchange.mElems)
            if (elem.mType == DialogExchange::eExchangeElemType_Line)
                listed.Insert(elem.mID);
    });
}

// Works from the top down: each kind is collected after its owners have been pruned, so objects
// orphaned by one step are caught by the next. In another order, children of objects removed later
// would stay behind.
void DialogResource::RemoveUnreferencedObjects()
{
    const char* resource = mResourceName.c_str();
    DArray<int> keys;
    KeySet dialogs;
    dialogs.Insert(mDialogs.begin(), mDialogs.end());
    dialogs.Seal();
    // The keys are gathered before anything is removed, because a removal erases from the map
    // being walked here.
    for (const auto& entry : mResDialogs)
        if (!dialogs.Has(entry.first))
            keys.Add(entry.first);
    for (int key : keys)
    {
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unlisted dialog \"%s\"\n", resource, GetDialog(key)->mName.c_str());
        RemoveResDialog(key);
    }
    // The collection replaces the dialog keys still in the array with branch keys.
    CollectUnreferencedBranches(keys);
    for (int key : keys)
    {
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unreferenced branch \"%s\"\n", resource, GetBranch(key)->mName.c_str());
        RemoveResBranch(key);
    }
    CollectUnreferencedItems(keys);
    KeySet soloItems;
    soloItems.Insert(mSoloItems.begin(), mSoloItems.end());
    soloItems.Seal();
    for (int key : keys)
    {
        // An earlier removal in this pass may have taken it already.
        DialogItem* pItem = GetItem(key);
        // Solo items are listed by no branch and so appear among the unreferenced ones; the solo
        // list is what keeps them.
        if (!pItem || soloItems.Has(key))
            continue;
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unreferenced item \"%s\"\n", resource, pItem->mName.c_str());
        RemoveResItem(key);
    }
    CollectUnreferencedExchanges(keys);
    for (int key : keys)
    {
        // Removing an object also removes its children, so a key collected before the loop may no
        // longer name anything.
        if (!GetExchange(key))
            continue;
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unreferenced exchange\n", resource);
        RemoveResExchange(key);
    }
    CollectUnreferencedLines(keys);
    for (int key : keys)
    {
        DialogLine* pLine = GetLine(key);
        if (!pLine)
            continue;
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unreferenced line \"%s\"\n", resource, pLine->mLangResProxy.GetText(true).c_str());
        RemoveResLine(key);
    }
    // No collector runs for texts, so the array has to be emptied by hand. The line keys left in
    // it would otherwise be taken for text keys and delete texts that happen to have the same
    // numbers.
    keys.Clear();
    KeySet texts;
    texts.Insert(mTexts.begin(), mTexts.end());
    texts.Seal();
    for (const auto& entry : mResTexts)
        if (!texts.Has(entry.first))
            keys.Add(entry.first);
    for (int key : keys)
    {
        ConsoleLogf(0, kDialogResourceDialogChannel, "%s: removing unlisted text \"%s\"\n", resource, GetText(key)->mName.c_str());
        RemoveResText(key);
    }
}

void DialogResource::RemoveDialogByName(const String& name)
{
    // Removes the first listed match only; further dialogs of the same name stay.
    if (DialogDialog* pDialog = FindDialogByName(name))
        RemoveResDialog(GetDialogKey(pDialog));
}

void DialogResource::RemoveDialogByUID(uint32_t uid)
{
    if (DialogDialog* pDialog = FindDialogByUID(uid))
        RemoveResDialog(GetDialogKey(pDialog));
}

void DialogResource::RemoveSoloItemByName(const String& name)
{
    // Passing false includes items that are not available at the moment, so they can be removed
    // too.
    if (DialogItem* pItem = FindSoloItemByName(name, false))
        RemoveResItem(GetItemKey(pItem));
}

void DialogResource::RemoveSoloItemByUID(uint32_t uid)
{
    // The search runs over all items of the map, not only those in the solo list.
    if (DialogItem* pItem = FindItemByUID(uid))
        RemoveResItem(GetItemKey(pItem));
}

void DialogResource::RemoveTextByName(const String& name)
{
    DialogText* pText = FindTextByName(name);
    if (!pText)
        return;
    const int key = GetTextKey(pText);
    // Takes the last listing of the key out of the list and stops; RemoveResText purges the list
    // of any others.
    for (int i = mTexts.GetSize() - 1; i >= 0; --i)
        if (mTexts[i] == key)
        {
            DialogListRemoveAt(mTexts, i);
            break;
        }
    RemoveResText(key);
}

// ---- Language-record passes ----

namespace
{
// If newID is already in use, the two groups of proxies merge, and replacing in the other
// direction would not separate them again.
template <class T>
void ReplaceIDs(Map<int, Ptr<T>>& map, int oldID, int newID)
{
    std::vector<LanguageResourceProxy*> proxies;
    CollectProxies(map, proxies);
    for (LanguageResourceProxy* pProxy : proxies)
        if (pProxy->mLangID == oldID)
            pProxy->mLangID = newID;
}

// Detaches each proxy found inside the objects of one map; the objects themselves stay where they
// are.
template <class T>
void DetachAll(Map<int, Ptr<T>>& map)
{
    std::vector<LanguageResourceProxy*> proxies;
    CollectProxies(map, proxies);
    for (LanguageResourceProxy* pProxy : proxies)
        pProxy->Detach();
}
} // namespace

int DialogResource::CountDialogLangResIDUses(int id) { return CountUses(mResDialogs, id); }
int DialogResource::CountBranchLangResIDUses(int id) { return CountUses(mResBranches, id); }
int DialogResource::CountItemLangResIDUses(int id) { return CountUses(mResItems, id); }
int DialogResource::CountExchangeLangResIDUses(int id) { return CountUses(mResExchanges, id); }
int DialogResource::CountLineLangResIDUses(int id) { return CountUses(mResLines, id); }
int DialogResource::CountTextLangResIDUses(int id) { return CountUses(mResTexts, id); }

void DialogResource::ReplaceDialogLangResIDs(int oldID, int newID) { ReplaceIDs(mResDialogs, oldID, newID); }
void DialogResource::ReplaceBranchLangResIDs(int oldID, int newID) { ReplaceIDs(mResBranches, oldID, newID); }
void DialogResource::ReplaceItemLangResIDs(int oldID, int newID) { ReplaceIDs(mResItems, oldID, newID); }
void DialogResource::ReplaceExchangeLangResIDs(int oldID, int newID) { ReplaceIDs(mResExchanges, oldID, newID); }
void DialogResource::ReplaceLineLangResIDs(int oldID, int newID) { ReplaceIDs(mResLines, oldID, newID); }
void DialogResource::ReplaceTextLangResIDs(int oldID, int newID) { ReplaceIDs(mResTexts, oldID, newID); }

void DialogResource::DetachDialogLangResProxies() { DetachAll(mResDialogs); }
void DialogResource::DetachBranchLangResProxies() { DetachAll(mResBranches); }
void DialogResource::DetachItemLangResProxies() { DetachAll(mResItems); }
void DialogResource::DetachExchangeLangResProxies() { DetachAll(mResExchanges); }
void DialogResource::DetachLineLangResProxies() { DetachAll(mResLines); }

// Sums the uses over all six kinds: an ID used by two lines and one text gives 3. Each call walks
// all the maps, so asking for many IDs one by one is costly.
int DialogResource::GetLangResIDUseCount(int id)
{
    return CountDialogLangResIDUses(id) + CountBranchLangResIDUses(id) + CountItemLangResIDUses(id) +
           CountExchangeLangResIDUses(id) + CountLineLangResIDUses(id) + CountTextLangResIDUses(id);
}

void DialogResource::ReplaceLangResIDInProxies(int oldID, int newID)
{
    // All six kinds are updated, because a proxy skipped here would go on referring to the old ID.
    ReplaceDialogLangResIDs(oldID, newID);
    ReplaceBranchLangResIDs(oldID, newID);
    ReplaceItemLangResIDs(oldID, newID);
    ReplaceExchangeLangResIDs(oldID, newID);
    ReplaceLineLangResIDs(oldID, newID);
    ReplaceTextLangResIDs(oldID, newID);
}

namespace
{
// Passes the same request to each object, so the results pile up in it, unlike CollectProxies,
// which starts a new one per object.
template <class T>
void CollectIn(Map<int, Ptr<T>>& map, CollectRequest& request)
{
    for (auto& entry : map)
        if (T* pObject = entry.second.Get())
            Meta::PerformOperation(pObject->GetMetaObjectPointer(), pObject->GetMetaClassDescription(), nullptr,
                                   eMetaOpCollectObjectsOfType, Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType), &request);
}
} // namespace

void DialogResource::CollectResourceObjectsOfType(CollectRequest& request)
{
    // The resource's own members first (the object maps are walked kind by kind below).
    if (MetaOperation walk = Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType))
        walk(this, GetMetaClassDescription<DialogResource>(), nullptr, &request);
    // This order decides the order of the results: the resource's own finds, then dialogs down to
    // texts.
    CollectIn(mResDialogs, request);
    CollectIn(mResBranches, request);
    CollectIn(mResItems, request);
    CollectIn(mResExchanges, request);
    CollectIn(mResLines, request);
    CollectIn(mResTexts, request);
}

void DialogResource::DetachLangResProxies()
{
    DetachDialogLangResProxies();
    DetachBranchLangResProxies();
    DetachItemLangResProxies();
    DetachExchangeLangResProxies();
    DetachLineLangResProxies();
    // Texts have no family member of their own: they are detached here.
    DetachAll(mResTexts);
}

// ---- Operations ----

int32_t DialogResource::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    // One routine serves both reading and writing, and the stream's mode decides which. A missing
    // stream is a failure.
    auto* pSelf = static_cast<DialogResource*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    // Handles the plainly described members: the counters, the top-level lists and the rest. The
    // six maps are marked as not serialized and are therefore handled by hand below.
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    int32_t counts[6] = {int32_t(pSelf->mResDialogs.size()),   int32_t(pSelf->mResBranches.size()),
                         int32_t(pSelf->mResItems.size()),     int32_t(pSelf->mResExchanges.size()),
                         int32_t(pSelf->mResLines.size()),     int32_t(pSelf->mResTexts.size())};
    // When writing, the map sizes go out; when reading, the same variables are overwritten with
    // the counts from the stream. All six come before the first block, and their order has to
    // match that of the blocks.
    for (int32_t& count : counts)
        stream.SerializeInt(&count);
    if (stream.IsWrite())
    {
        // A flagged line's rule loses its conditions and actions when saved.
        for (auto& entry : pSelf->mResLines)
            if (DialogLine* pLine = entry.second.Get(); pLine && (pLine->mFlags.mFlags & DialogBase::eFlag_HasRule))
            {
                // This changes the line in memory and not just the saved data: after a save its
                // rule has no conditions or actions here either.
                Rule* pRule = pLine->GetRule();
                pRule->mConditions.Clear();
                pRule->mActions.Clear();
            }
        // The order of the blocks is part of the format and has to stay the same as in the read
        // below.
        WriteBlock(pSelf->mResDialogs, stream);
        WriteBlock(pSelf->mResBranches, stream);
        WriteBlock(pSelf->mResItems, stream);
        WriteBlock(pSelf->mResExchanges, stream);
        WriteBlock(pSelf->mResLines, stream);
        WriteBlock(pSelf->mResTexts, stream);
        return eMetaOp_Succeed;
    }
    // The six counts come from the file: each is checked against the bytes left before its block
    // is reserved, and a failed block stops the read.
    if (!ReadBlock(pSelf, pSelf->mResDialogs, stream, counts[0]) || !ReadBlock(pSelf, pSelf->mResBranches, stream, counts[1]) ||
        !ReadBlock(pSelf, pSelf->mResItems, stream, counts[2]) || !ReadBlock(pSelf, pSelf->mResExchanges, stream, counts[3]) ||
        !ReadBlock(pSelf, pSelf->mResLines, stream, counts[4]) || !ReadBlock(pSelf, pSelf->mResTexts, stream, counts[5]))
        return eMetaOp_Fail;
    // Runs only once all six blocks are in, since an object counts as unreferenced until its
    // owners have been read.
    pSelf->RemoveUnreferencedObjects();
    for (int key : pSelf->mDialogs)
        if (DialogDialog* pDialog = pSelf->GetDialog(key))
            pDialog->UpdateChildParents();
    // Solo items hang under no dialog that would reach them, so their parents are updated from
    // here.
    for (int key : pSelf->mSoloItems)
        if (DialogItem* pItem = pSelf->GetItem(key))
            pItem->UpdateChildParents();
    // Comes after the pruning, so names are refreshed only for objects that stay.
    RefreshRuleNames(pSelf->mResDialogs);
    RefreshRuleNames(pSelf->mResBranches);
    RefreshRuleNames(pSelf->mResItems);
    RefreshRuleNames(pSelf->mResExchanges);
    RefreshRuleNames(pSelf->mResLines);
    RefreshRuleNames(pSelf->mResTexts);
    return eMetaOp_Succeed;
}

int32_t DialogResource::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                      void* pUserData)
{
    auto* pSelf = static_cast<DialogResource*>(pObj);
    // Finishes the resource's own described members first; the objects in the maps follow below.
    Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    // Saving needs no finish for the objects. A call without a stream is treated like a load and
    // goes on to finish them.
    if (pStream && pStream->IsWrite())
        return eMetaOp_Succeed;
    FinishObjects(pSelf->mResDialogs, pUserData);
    FinishObjects(pSelf->mResBranches, pUserData);
    FinishObjects(pSelf->mResItems, pUserData);
    FinishObjects(pSelf->mResExchanges, pUserData);
    FinishObjects(pSelf->mResLines, pUserData);
    FinishObjects(pSelf->mResTexts, pUserData);
    return eMetaOp_Succeed;
}

int32_t DialogResource::MetaOperation_SetResourceName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The user data is taken as a pointer to a String; null leaves the current name as it is and
    // still reports success.
    if (pUserData)
        static_cast<DialogResource*>(pObj)->mResourceName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Only reports success; neither the object nor the user data is touched.
int32_t DialogResource::MetaOperation_Answer16(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(DialogResource)
{
    b.Name("DialogResource");
    b.Extension("dlg");
    // The counters are saved with the resource, so numbering continues where it left off. Should a
    // loaded counter point at a key in use, NextKey moves on to a free one.
    b.Member("miNextDialogID", &DialogResource::miNextDialogID);
    b.Member("miNextBranchID", &DialogResource::miNextBranchID);
    b.Member("miNextItemID", &DialogResource::miNextItemID);
    b.Member("miNextExchangeID", &DialogResource::miNextExchangeID);
    b.Member("miNextLineID", &DialogResource::miNextLineID);
    b.Member("miNextTextID", &DialogResource::miNextTextID);
    b.Member("miNextChoreID", &DialogResource::miNextChoreID);
    b.Member("mDialogs", &DialogResource::mDialogs);
    b.Member("mSoloItems", &DialogResource::mSoloItems);
    b.Member("mTexts", &DialogResource::mTexts);
    b.Member("mProjectID", &DialogResource::mProjectID);
    b.Member("mResourcePath", &DialogResource::mResourcePath);
    b.Member("mTaskID", &DialogResource::mTaskID);
    // The maps are described but kept out of the default serialization, because
    // MetaOperation_Serialize writes them as counts and blocks. Without the flag the default pass
    // would handle them as well.
    b.Member("mResDialogs", &DialogResource::mResDialogs, MemberFlag_NotSerialized);
    b.Member("mResBranches", &DialogResource::mResBranches, MemberFlag_NotSerialized);
    b.Member("mResItems", &DialogResource::mResItems, MemberFlag_NotSerialized);
    b.Member("mResExchanges", &DialogResource::mResExchanges, MemberFlag_NotSerialized);
    b.Member("mResLines", &DialogResource::mResLines, MemberFlag_NotSerialized);
    b.Member("mResTexts", &DialogResource::mResTexts, MemberFlag_NotSerialized);
    b.Operation(eMetaOp16, &DialogResource::MetaOperation_Answer16);
    b.Operation(eMetaOp22, &DialogResource::MetaOperation_SetResourceName);
    // These two registrations are what bring the block format and the finish pass over the maps
    // into play; the default operations know nothing of either.
    b.Operation(eMetaOpSerialize, &DialogResource::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DialogResource::MetaOperation_SerializeFinish);
}
