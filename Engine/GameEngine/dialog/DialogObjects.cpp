/*
 * Implements the dialog tree: a dialog lists branches, a branch lists items in three lists, an
 * item lists exchanges, and an exchange keeps lines mixed with notes in one ordered array. A
 * parent stores only integer keys; the objects sit in the maps of the owning DialogResource, so
 * each step down the tree is a lookup there. The way up is a copy of the parent's UID, which
 * UpdateChildParents rewrites from the top down. Templated helpers do the list work, and the
 * classes mostly pick the list and the child type. Adding, copying or removing a child must change
 * both the key list and the resource. The descriptions at the end tell reflection which members to
 * handle.
 */
#include "dialog/DialogObjects.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/Console.h"
#include "dialog/DialogResource.h"
#include "meta/EnumWrapper.inl"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/Rule.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
const char kDialogObjectsDialogChannel[] = "Dialog System";

// Gives the functions that return a const String& something to refer to when they have no name; a
// local empty string would be gone by the time the caller read it.
const String& EmptyString()
{
    static const String sEmpty;
    return sEmpty;
}

ResourceAddress CacheAddress(const String& name)
{
    return ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator);
}

// The object cache's entry of that name; never creates one.
HandleBase FindCached(const String& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache || name.empty())
        return HandleBase();
    return pCache->FindHandle(CacheAddress(name));
}

// The entry's type is compared before the typed handle is made, so a cached object of another type
// under this name gives an empty handle, just as a missing entry does.
Handle<PropertySet> FindDefaultProps(const char* name)
{
    HandleBase found = FindCached(String(name));
    if (found.IsEmpty() || found.GetTypeDescription() != GetMetaClassDescription<PropertySet>())
        return Handle<PropertySet>();
    return Handle<PropertySet>(found);
}

// Registers the set in the object cache under the name, pinned; a name already held keeps its
// set (game data may supply it).
void RegisterPinnedSet(const char* name, PropertySet* pSet)
{
    // Takes ownership of pSet on every path: the set ends up in the cache or is deleted through
    // its type description. Callers must not touch the pointer afterwards.
    ObjectCache* pCache = ObjectCache::Get();
    MetaClassDescription* pType = GetMetaClassDescription<PropertySet>();
    HandleBase existing = FindCached(String(name));
    // An entry counts as taken only when it holds an object. A bare entry, known by name but with
    // nothing loaded, does not stop the registration.
    if (!pCache || (!existing.IsEmpty() && existing.GetHandleObjectInfo()->GetObjectPointer()))
    {
        pType->Delete(pSet);
        return;
    }
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(name), eResourceScheme_KrCache);
    HandleBase handle = pCache->AddObject(address, pSet, pType);
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    // The entry that comes back must hold this very set. If it holds another object, or there is
    // no entry, the set has no owner and is deleted here.
    if (!pInfo || pInfo->GetObjectPointer() != pSet)
    {
        pType->Delete(pSet);
        return;
    }
    // The object was built in memory, so it is marked as loaded by hand; the non-purgeable mark is
    // what pins it.
    pInfo->SetFlag(HandleObjectInfo::eFlag_Loaded, true);
    pInfo->SetNonPurgeable(true);
    pSet->SetHandleObjectInfo(pInfo);
}

// Creation goes through the type description, matching the pType->Delete calls in
// RegisterPinnedSet that may free the set again.
PropertySet* NewSet()
{
    return static_cast<PropertySet*>(GetMetaClassDescription<PropertySet>()->New());
}

// A handle that names a chore but yields no object counts as having none, which lets
// GetBackgroundChore go on to the parent.
bool DialogObjectsChoreLoads(const Handle<Chore>& chore)
{
    return !chore.IsEmpty() && chore.GetObject() != nullptr;
}

// A proxy without a resource adds nothing. Repeats are kept: two lines that share language ID 40
// put 40 in the list twice.
void AppendLangID(DArray<int>& ids, LanguageResourceProxy& proxy)
{
    if (proxy.HasResource())
        ids.Add(proxy.mLangID);
}

// The counting twin of AppendLangID: two proxies that share language ID 40 raise counts[40] by
// two, and a proxy without a resource leaves the counts alone.
void CountLangID(DialogLangResCounts& counts, LanguageResourceProxy& proxy)
{
    if (proxy.HasResource())
        ++counts[proxy.mLangID];
}

// Runs the default handler on the object itself and drops its result, so a failure there does not
// keep the callers below from going on to the children.
int32_t CollectDefault(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType))
        fallback(pObj, pDesc, pMember, pUserData);
    return eMetaOp_Succeed;
}

// Bit 0 of the request's flags asks for the descent into children. A null request means no
// descent.
bool CollectChildren(void* pUserData)
{
    const auto* pRequest = static_cast<CollectRequest*>(pUserData);
    return pRequest && (pRequest->mFlags & 0x1u);
}

// Uses the child's own type description, so a branch, item or exchange runs its own collect
// handler and carries the walk one level further down. The same request is passed along, so the
// whole subtree reports into it.
void CollectChild(DialogBase* pChild, void* pUserData)
{
    if (pChild)
        Meta::PerformOperation(pChild->GetMetaObjectPointer(), pChild->GetMetaClassDescription(), nullptr,
                               eMetaOpCollectObjectsOfType, Meta::GetDefaultOperation(eMetaOpCollectObjectsOfType), pUserData);
}

// The one-list form of MoveChild (dialog: branches; item: exchanges).
bool SwapWithNeighbour(DArray<int>& list, int index, bool up)
{
    // The index comes from a search of the same list, so it is either -1 or in range. With {5, 7,
    // 9}, index 2 and up, the result is {5, 9, 7}; index 0 and up gives neighbour -1 and the list
    // stays as it is.
    const int other = up ? index - 1 : index + 1;
    // The index needs its own test: -1 moved down would have neighbour 0, which is a valid
    // position in a list that is not empty.
    if (index < 0 || other < 0 || other >= list.GetSize())
        return false;
    const int key = list[index];
    list[index] = list[other];
    list[other] = key;
    return true;
}

// Takes element i out of the list; later elements move down.
void RemoveElemAt(DArray<DialogExchange::ExchangeElem>& elems, int i)
{
    // Rebuilds the array without element i. An index that matches no element leaves the contents
    // unchanged.
    DArray<DialogExchange::ExchangeElem> kept;
    for (int j = 0; j < elems.GetSize(); ++j)
        if (j != i)
            kept.Add(elems[j]);
    elems = kept;
}

// An exchange's line keys in element order, so its lines go through the child-list helpers.
DArray<int> LineKeysOf(const DialogExchange& exchange)
{
    // The keys are a copy, so callers may change the exchange's elements while they walk them.
    DArray<int> keys;
    exchange.GetElemIDs(DialogExchange::eExchangeElemType_Line, keys);
    return keys;
}

// Where the resource keeps each kind of child, so one set of key-list helpers serves a dialog's
// branches, a branch's three item lists, an item's exchanges and an exchange's lines.
template <class T>
struct ChildSlot;
// The primary template is declared but never defined, so using a helper with a type that has no
// specialisation here fails to compile.
template <>
struct ChildSlot<DialogBranch>
{
    static DialogBranch* Get(const DialogResource& res, int key) { return res.GetBranch(key); }
    static const Map<int, Ptr<DialogBranch>>& All(const DialogResource& res) { return res.GetResBranches(); }
    static void Remove(DialogResource& res, int key) { res.RemoveResBranch(key); }
    static int Copy(DialogResource& res, const DialogBranch* pSource, DialogBranch** ppOut)
    {
        return res.CreateBranchCopy(pSource, ppOut);
    }
};
template <>
struct ChildSlot<DialogItem>
{
    static DialogItem* Get(const DialogResource& res, int key) { return res.GetItem(key); }
    static const Map<int, Ptr<DialogItem>>& All(const DialogResource& res) { return res.GetResItems(); }
    static void Remove(DialogResource& res, int key) { res.RemoveResItem(key); }
    static int Copy(DialogResource& res, const DialogItem* pSource, DialogItem** ppOut)
    {
        return res.CreateItemCopy(pSource, ppOut);
    }
};
template <>
struct ChildSlot<DialogExchange>
{
    static DialogExchange* Get(const DialogResource& res, int key) { return res.GetExchange(key); }
    static const Map<int, Ptr<DialogExchange>>& All(const DialogResource& res) { return res.GetResExchanges(); }
    static void Remove(DialogResource& res, int key) { res.RemoveResExchange(key); }
    static int Copy(DialogResource& res, const DialogExchange* pSource, DialogExchange** ppOut)
    {
        return res.CreateExchangeCopy(pSource, ppOut);
    }
};
// There is no Remove or Copy for lines, so CopyChildren and RemoveChildAt cannot be used with
// them. A line's place is an entry among notes in mElems, and DialogExchange does that work
// itself.
template <>
struct ChildSlot<DialogLine>
{
    static DialogLine* Get(const DialogResource& res, int key) { return res.GetLine(key); }
    static const Map<int, Ptr<DialogLine>>& All(const DialogResource& res) { return res.GetResLines(); }
};

// Null for an index outside the list: indices come from runtime state, saved games and scripts.
template <class T>
T* ChildAt(const DialogResource* pResource, const DArray<int>& list, int index)
{
    if (!pResource || index < 0 || index >= list.GetSize())
        return nullptr;
    return ChildSlot<T>::Get(*pResource, list[index]);
}

// Calls fn for every child the resource still holds, in list order.
template <class T, class Fn>
void ForEachChild(const DialogResource* pResource, const DArray<int>& list, Fn fn)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (T* pChild = ChildAt<T>(pResource, list, i))
            fn(pChild);
}

// Letter case is ignored and the first match in list order wins. Keys whose object is gone are
// skipped.
template <class T>
T* FindChildNamed(const DialogResource* pResource, const DArray<int>& list, const String& name)
{
    for (int i = 0; i < list.GetSize(); ++i)
    {
        T* pChild = ChildAt<T>(pResource, list, i);
        if (pChild && StringsEqualNoCase(pChild->mName, name))
            return pChild;
    }
    return nullptr;
}

// Compares object addresses, not keys. The test on pChild matters because a key without an object
// also gives null, and a null argument would otherwise match that position.
template <class T>
int IndexOfChild(const DialogResource* pResource, const DArray<int>& list, const T* pChild)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (pChild && ChildAt<T>(pResource, list, i) == pChild)
            return i;
    return -1;
}

// A child's MoveChild: false when the key is not listed here; a move past either end is a no-op.
template <class T>
bool MoveListedChild(DialogResource* pResource, DArray<int>& list, int key, bool up)
{
    if (!DialogListHas(list, key) || !pResource)
        return false;
    // The result of the swap is dropped on purpose: true means that the key belongs to this list,
    // whether or not there was a neighbour to change places with.
    SwapWithNeighbour(list, IndexOfChild(pResource, list, ChildSlot<T>::Get(*pResource, key)), up);
    return true;
}

// Appends to list a copy of each child source lists in its own resource, parented to parentUID.
template <class T>
void CopyChildren(DialogResource* pResource, DArray<int>& list, const DialogResource* pFrom, const DArray<int>& source,
                  uint32_t parentUID)
{
    // Without both resources there is nothing to read from or write to, and the list stays as the
    // caller left it.
    if (!pFrom || !pResource)
        return;
    for (int key : source)
    {
        T* pCopy = nullptr;
        const int copyKey = ChildSlot<T>::Copy(*pResource, ChildSlot<T>::Get(*pFrom, key), &pCopy);
        // A child that could not be copied is left out, so the new list can be shorter than the
        // source. The others keep their order.
        if (!pCopy)
            continue;
        DialogListAppend(list, copyKey);
        // The copy belongs to another parent than its source, so its parent UID is set from the
        // argument once the copy exists.
        pCopy->mParentUID = parentUID;
    }
}

// False when index is out of range (so -1, from a child not found or an empty list).
template <class T>
bool RemoveChildAt(DialogResource* pResource, DArray<int>& list, int index)
{
    if (index < 0 || index >= list.GetSize())
        return false;
    // The key is read first because the next call overwrites that position. The list entry goes
    // before the object, so the list does not name an object that has been removed. Without a
    // resource only the entry goes, and the result is still true.
    const int key = list[index];
    DialogListRemoveAt(list, index);
    if (pResource)
        ChildSlot<T>::Remove(*pResource, key);
    return true;
}

// The first of base1, base2, ... that is not taken.
template <class Taken>
String FirstFreeName(const char* base, Taken taken)
{
    String name;
    // Counting starts at 1 on each call, so gaps are filled: with "branch 1" and "branch 3" taken
    // the result is "branch 2". The loop ends only when the test reports a free name.
    for (int n = 1;; ++n)
    {
        name = String(base) + std::to_string(n).c_str();
        if (!taken(name))
            return name;
    }
}

// A duplicate's name: the source's own when free, else the first of name1, name2, ... that is.
template <class Taken>
String CopyName(const String& source, Taken taken)
{
    // The number is added to the whole source name and does not replace a number already there: a
    // duplicate of "item 1" becomes "item 11", or "item 12" if that is taken too.
    String name = source;
    for (int n = 1; taken(name); ++n)
        name = source + std::to_string(n).c_str();
    return name;
}

// Works from the back, so no remaining entry has to move. The index is in range on each pass, so
// the list gets one shorter each time and the loop ends.
template <class T>
void RemoveAllChildren(DialogResource* pResource, DArray<int>& list)
{
    while (list.GetSize() > 0)
        RemoveChildAt<T>(pResource, list, list.GetSize() - 1);
}

// Every child is asked, even after one has failed.
template <class T>
bool ChildrenHaveValidUIDs(const DialogResource* pResource, const DArray<int>& list, bool valid)
{
    // The caller passes in the result so far, which lets a parent start with the test of its own
    // UID and lets a branch chain its three lists.
    for (int i = 0; i < list.GetSize(); ++i)
    {
        T* pChild = ChildAt<T>(pResource, list, i);
        // The call stands to the left of "&& valid" so that it still runs after an earlier
        // failure. A key without an object counts as invalid.
        valid = (pChild && pChild->HasValidUIDs()) && valid;
    }
    return valid;
}

// Gives the listed children their parent's UID and then has them do the same for their own, so one
// call on a dialog reaches down to the lines.
template <class T>
void ReparentChildren(const DialogResource* pResource, const DArray<int>& list, uint32_t parentUID)
{
    if (!pResource)
        return;
    // Children listed together usually have neighbouring keys: the next map node is tried
    // before a search (this runs for every object after a load).
    const Map<int, Ptr<T>>& children = ChildSlot<T>::All(*pResource);
    // With list {10, 11, 20} and map keys 10, 11, 12, 20, the first key is searched for, the step
    // to 11 matches, and the step to 12 does not, so 20 is searched for.
    auto it = children.end();
    for (int i = 0; i < list.GetSize(); ++i)
    {
        // After a failed search the iterator is at the end and must not be advanced; the next key
        // then goes straight to a search.
        if (it != children.end())
            ++it;
        if (it == children.end() || it->first != list[i])
            it = children.find(list[i]);
        if (it == children.end())
            continue;
        if (T* pChild = it->second.Get())
        {
            pChild->mParentUID = parentUID;
            pChild->UpdateChildParents();
        }
    }
}

// A key without an object gives null here, which CollectChild ignores.
template <class T>
void CollectChildObjects(const DialogResource* pResource, const DArray<int>& list, void* pUserData)
{
    for (int i = 0; i < list.GetSize(); ++i)
        CollectChild(ChildAt<T>(pResource, list, i), pUserData);
}
} // namespace

// ---- Key lists ----

void DialogListAppend(DArray<int>& list, int key)
{
    // Nothing checks for duplicates here. A caller that must not list a key twice tests with
    // DialogListHas first, as the reading code of DialogBranch does.
    list.Add(key);
}

// Closes the gap in place, then drops the surplus last value. For {4, 6, 8, 9} and index 1 the
// shift gives {4, 8, 9, 9}, and the first three values are kept. An index out of range changes
// nothing.
void DialogListRemoveAt(DArray<int>& list, int index)
{
    const int size = list.GetSize();
    if (index < 0 || index >= size)
        return;
    for (int i = index; i + 1 < size; ++i)
        list[i] = list[i + 1];
    // No shrinking operation: rebuild the same values one shorter.
    DArray<int> kept;
    kept.Reserve(list.GetCapacity());
    for (int i = 0; i + 1 < size; ++i)
        kept.Add(list[i]);
    list = kept;
}

// Removes every occurrence of the key and keeps the order of the rest. A list without the key
// returns early and is not rebuilt.
void DialogListRemoveAll(DArray<int>& list, int key)
{
    if (!DialogListHas(list, key))
        return;
    DArray<int> kept;
    kept.Reserve(list.GetCapacity());
    for (int value : list)
        if (value != key)
            kept.Add(value);
    list = kept;
}

// Gives the first position of the key, or -1, a value that DialogListRemoveAt ignores.
int DialogListIndexOf(const DArray<int>& list, int key)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (list[i] == key)
            return i;
    return -1;
}

// This key and the three below name the per-item state that CreateDefaultItemProps gives its
// starting values. Each symbol is built on the first call, so code that runs during static
// initialisation can use it too.
const Symbol& DialogKeyVisible()
{
    static const Symbol s("dlg visible");
    return s;
}
const Symbol& DialogKeyCurrentExchangeIndex()
{
    static const Symbol s("dlg current exchange index");
    return s;
}
const Symbol& DialogKeyVisited()
{
    static const Symbol s("dlg visited");
    return s;
}
const Symbol& DialogKeyUsedExchangeIDs()
{
    static const Symbol s("dlg used exchange IDs");
    return s;
}

// ---- DialogBase ----

DialogBase::DialogBase(Ptr<DialogResource> owner) : mpResource(owner) {}

// The style guide list and the rule belong to the element. The object in mpResource is the owner,
// and is not deleted here.
DialogBase::~DialogBase()
{
    delete mpStyleGuides;
    mpStyleGuides = nullptr;
    ClearRule();
}

// The base has no text of its own; the element types that carry text or children override these
// two.
void DialogBase::CollectLangResIDs(DArray<int>&, bool, bool) {}
void DialogBase::CountLangResIDs(DialogLangResCounts&, bool, bool) {}

const String& DialogBase::GetName(bool)
{
    return EmptyString();
}

// With validate set, style guides are checked again for the whole resource and not just for this
// element, since a change high in the tree alters what everything below it inherits. The overrides
// pass false to their children, so this full pass runs once for each change.
void DialogBase::PropagateChange(DialogBase*, int, bool validate)
{
    if (!validate || !mpResource)
        return;
    // Top-level dialogs and solo items have nothing above them, so they start from an empty set of
    // inherited guides.
    const Map<String, StyleGuideRef> none;
    DialogResource& resource = *mpResource;
    for (int i = 0; i < resource.mDialogs.GetSize(); ++i)
        if (DialogDialog* pDialog = resource.GetDialogAt(i))
            pDialog->ValidateStyleGuides(none);
    for (int i = 0; i < resource.mSoloItems.GetSize(); ++i)
        if (DialogItem* pItem = resource.GetSoloItemAt(i))
            pItem->ValidateStyleGuides(none);
}

void DialogBase::ValidateStyleGuides(const Map<String, StyleGuideRef>&) {}

// The order lives in the parent's list, so the parent is asked to move this element's key. An
// element whose parent cannot be found is treated as top-level, and the resource moves it by UID.
bool DialogBase::Move(bool up)
{
    if (DialogBase* pParent = GetParent())
        return pParent->MoveChild(GetKey(), up);
    return mpResource && mpResource->MoveTopLevelByUID(mUID, up);
}

// An element without an ordered child list accepts the request and changes nothing.
bool DialogBase::MoveChild(int, bool)
{
    return true;
}

MetaClassDescription* DialogBase::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogBase>();
}

// Creates the rule on first use, so merely calling this gives the element a rule. Code that only
// wants to know whether there is one tests eFlag_HasRule first.
Rule* DialogBase::GetRule()
{
    if (mpRule)
        return mpRule;
    mpRule = new Rule();
    mpRule->mFlags.mFlags |= 0x4;
    mpRule->BindPropertySet(GetGameLogicHandle());
    // The flag has to follow the pointer: serialization and copying look at the flag to decide
    // whether there is a rule.
    mFlags.mFlags |= eFlag_HasRule;
    return mpRule;
}

// Clears pointer and flag together, so a later GetRule starts again with a new rule. Calling it
// without a rule is harmless.
void DialogBase::ClearRule()
{
    delete mpRule;
    mpRule = nullptr;
    mFlags.mFlags &= ~uint32_t(eFlag_HasRule);
}

// The parent is looked up on each call and not held as a pointer, so the answer is only as good as
// mParentUID, which has to be refreshed when the parent's UID changes.
DialogBase* DialogBase::GetParent() const
{
    return mpResource ? mpResource->FindObjectByUID(mParentUID) : nullptr;
}

// The element's own chore wins. Otherwise the parent is asked with inherit off, so inheritance
// reaches one level: an item can take its branch's chore, but not the one set on the dialog above
// that branch.
Handle<Chore> DialogBase::GetBackgroundChore(bool inherit) const
{
    if (DialogObjectsChoreLoads(mhBackgroundChore))
        return mhBackgroundChore;
    if (inherit && mpResource && mParentUID != 0)
    {
        // A parent UID that names nothing gives no chore rather than a fault.
        if (DialogBase* pParent = mpResource->FindObjectByUID(mParentUID))
            return pParent->GetBackgroundChore(false);
    }
    return Handle<Chore>();
}

// The handle comes from the object cache by name, so a resource that is unnamed or not registered
// there gives an empty handle even though mpResource is set.
Handle<DialogResource> DialogBase::GetResourceHandle() const
{
    if (!mpResource)
        return Handle<DialogResource>();
    HandleBase found = FindCached(mpResource->mResourceName);
    if (found.IsEmpty() || found.GetTypeDescription() != ::GetMetaClassDescription<DialogResource>())
        return Handle<DialogResource>();
    return Handle<DialogResource>(found);
}

const String& DialogBase::GetResourceName() const
{
    return mpResource ? mpResource->mResourceName : EmptyString();
}

// An element that names no branch is visible as far as this test goes. Otherwise the named branch
// must have at least one available main item that is not a fallback item.
bool DialogBase::TestDependentVisibility()
{
    if (mDependentVisBranch.empty())
        return true;
    // The owner is the resource the cache would give; it answers even when its name is not
    // registered.
    DialogResource* pResource = mpResource.Get();
    if (!pResource)
        return false;
    DialogBranch* pBranch = nullptr;
    // The name is matched against all branches in the resource, not only those of one dialog, and
    // letter case is ignored. The first match in map order is used, and a name that matches
    // nothing makes the element not visible.
    for (const auto& entry : pResource->GetResBranches())
    {
        if (entry.second && StringsEqualNoCase(entry.second->mName, mDependentVisBranch))
        {
            pBranch = entry.second.Get();
            break;
        }
    }
    // A branch whose test is already running is reached again through a cycle of
    // dependencies: it answers "not visible" instead of recursing without end.
    if (!pBranch || pBranch->mbTestingVisibility)
        return false;
    // The mark stays set only while the items are tested. Nothing returns between here and the
    // line that clears it; an early return added there would leave the branch invisible for good.
    pBranch->mbTestingVisibility = true;
    bool visible = false;
    // Only the main list counts, not the enter and exit items. The loop stops at the first item
    // that makes the branch visible.
    for (int i = 0; i < pBranch->mItems.GetSize() && !visible; ++i)
    {
        // A fallback item never counts, but its availability test runs all the same (it may
        // choose the item's exchange again).
        DialogItem* pItem = pBranch->GetItem(i);
        visible = pItem && pItem->IsAvailable() && !pItem->mbFallbackModeOn;
    }
    pBranch->mbTestingVisibility = false;
    return visible;
}

// Copies the parts common to all elements. The UID and the parent UID are left alone, since a copy
// keeps its own identity and its own place in the tree.
void DialogBase::CopyFrom(const DialogBase& other)
{
    // An element that already has an owner keeps it, which allows copying from one resource into
    // another. Only an element without one takes over the source's.
    if (!mpResource)
        mpResource = other.mpResource;
    mDialogElemType = other.mDialogElemType;
    // The flag is tested before GetRule is called, because that call would give the source a rule
    // it never had.
    if (other.mFlags.mFlags & eFlag_HasRule)
    {
        Rule* pOther = const_cast<DialogBase&>(other).GetRule();
        *GetRule() = *pOther;
    }
    mhBackgroundChore = other.mhBackgroundChore;
    mDependentVisBranch = other.mDependentVisBranch;
}

// For a resource "intro" and an element called "Greet" the rule is named "intro:Greet". An empty
// rule has its name cleared. GetRule creates a rule where there was none, and that one is then
// handled as empty.
void DialogBase::RefreshRuleName()
{
    Rule* pRule = GetRule();
    if (pRule->IsEmpty())
        pRule->mName = String();
    else
        pRule->mName = GetResourceName() + ":" + GetName(true);
}

// Adds the element's own guides first and lets inherited ones fill only the keys still free, so a
// guide set closer to the element wins. With own A and inherited A and B, the result holds the
// element's A and the inherited B.
void DialogBase::MergeStyleGuides(const Map<String, StyleGuideRef>& inherited, Map<String, StyleGuideRef>& merged)
{
    if (mpStyleGuides)
    {
        for (int32_t i = 0; i < mpStyleGuides->GetSize(); ++i)
        {
            const StyleGuideRef& ref = (*mpStyleGuides)[i];
            // The key is the guide's object name written as a decimal number, so two references to
            // the same guide meet under one key whatever else they hold.
            const String key = ref.mhStyleGuide.GetObjectName().AsDecimalString();
            // The first listing is kept and a second one is only logged.
            if (merged.find(key) == merged.end())
                merged[key] = ref;
            else
                ConsoleLogf(0, kDialogObjectsDialogChannel, "Style guide %s is listed twice by \"%s\"\n", key.c_str(),
                            GetName(false).c_str());
        }
    }
    for (const auto& entry : inherited)
        if (merged.find(entry.first) == merged.end())
            merged[entry.first] = entry.second;
}

// An element without guides of its own passes on what it inherited, so a level that sets none does
// not break the chain.
Map<String, StyleGuideRef> DialogBase::StyleGuidesForChildren(const Map<String, StyleGuideRef>& inherited)
{
    if (!mpStyleGuides)
        return inherited;
    Map<String, StyleGuideRef> merged;
    MergeStyleGuides(inherited, merged);
    return merged;
}

int32_t DialogBase::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pSelf = static_cast<DialogBase*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    // An empty rule is dropped before the members are handled, because mFlags is one of them: a
    // flag left set would announce a rule block that has nothing in it.
    if ((pSelf->mFlags.mFlags & eFlag_HasRule) && (!pSelf->mpRule || pSelf->mpRule->IsEmpty()))
        pSelf->ClearRule();
    // The bool is derived from the pointer just before writing. It goes out with the members and
    // tells a later read whether a style guide list follows.
    if (stream.IsWrite())
        pSelf->mbHasStyleGuides = pSelf->mpStyleGuides != nullptr;
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    // When reading, the flag has just arrived with the members, and GetRule makes the object that
    // the rule is read into. Rule first and style guides second is the order in the stream, so
    // reading and writing must both keep it.
    if (pSelf->mFlags.mFlags & eFlag_HasRule)
        Meta::PerformSerialize(pSelf->GetRule(), ::GetMetaClassDescription<Rule>(), nullptr, stream);
    if (pSelf->mbHasStyleGuides)
    {
        // Reading starts with a new list, so guides the object held before do not mix with those
        // from the stream.
        if (stream.IsRead())
        {
            delete pSelf->mpStyleGuides;
            pSelf->mpStyleGuides = new DCArray<StyleGuideRef>();
        }
        if (pSelf->mpStyleGuides)
            Meta::PerformSerialize(pSelf->mpStyleGuides, ::GetMetaClassDescription<DCArray<StyleGuideRef>>(), nullptr, stream);
    }
    // An object read with UID 0 or 0xFFFFFFFF has no usable UID. The stream is then given the same
    // flag that DialogBranch sets when it converts old data, unless the engine uses only its local
    // database.
    if (stream.IsRead() && (pSelf->mUID == 0 || pSelf->mUID == 0xFFFFFFFFu) && !GameEngine::GetSQLUseOnlyLocalDatabase())
        stream.SetFlags(0x1);
    return eMetaOp_Succeed;
}

int32_t DialogBase::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    // The generic step handles the described members. The rule and the style guides are not among
    // them and need the separate call below.
    const int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    FinishRuleAndStyleGuides(static_cast<DialogBase*>(pObj), pUserData);
    return eMetaOp_Succeed;
}

// Mirrors MetaOperation_Serialize: the same two conditions and the same order, for the parts kept
// behind pointers.
void DialogBase::FinishRuleAndStyleGuides(DialogBase* pSelf, void* pUserData)
{
    if (pSelf->mFlags.mFlags & eFlag_HasRule)
        Meta::PerformSerializeFinish(pSelf->GetRule(), ::GetMetaClassDescription<Rule>(), nullptr, pUserData);
    if (pSelf->mbHasStyleGuides && pSelf->mpStyleGuides)
        Meta::PerformSerializeFinish(pSelf->mpStyleGuides, ::GetMetaClassDescription<DCArray<StyleGuideRef>>(), nullptr, pUserData);
}

// ---- DialogDialog ----

DialogDialog::DialogDialog() : DialogBase(nullptr) {}

// A dialog made with a resource starts out with one branch, which GetStartBranch finds by name.
// Without a resource AddBranch returns null and the dialog stays empty.
DialogDialog::DialogDialog(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Dialog;
    if (DialogBranch* pStart = AddBranch())
        pStart->mName = "START";
}

DialogDialog::DialogDialog(Ptr<DialogResource> owner, const String& name) : DialogDialog(owner)
{
    mName = name;
}

// Builds on the base constructor and not on the one above, so no START branch is made and the copy
// holds only the branches of its source.
DialogDialog::DialogDialog(const DialogDialog& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

// The self test is needed because RemoveChildren would destroy the very branches about to be
// copied. The children come last, once the base copy has settled which resource receives them.
void DialogDialog::CopyFrom(const DialogDialog& other)
{
    if (this == &other)
        return;
    RemoveChildren();
    DialogBase::CopyFrom(other);
    mName = other.mName;
    CopyChildren<DialogBranch>(mpResource.Get(), mBranches, other.mpResource.Get(), other.mBranches, mUID);
}

DialogBranch* DialogDialog::GetBranch(int index) const
{
    return ChildAt<DialogBranch>(mpResource.Get(), mBranches, index);
}

DialogBranch* DialogDialog::FindBranch(const String& name) const
{
    return FindChildNamed<DialogBranch>(mpResource.Get(), mBranches, name);
}

// Finds the "START" branch made by the constructor, since the search ignores case. If that branch
// has been renamed or removed, the result is null.
DialogBranch* DialogDialog::GetStartBranch() const
{
    return FindBranch(String("start"));
}

int DialogDialog::IndexOfBranch(const DialogBranch* pBranch) const
{
    return IndexOfChild(mpResource.Get(), mBranches, pBranch);
}

// A branch that is not in this dialog has index -1, which the swap refuses.
bool DialogDialog::MoveBranch(DialogBranch* pBranch, bool up)
{
    return SwapWithNeighbour(mBranches, IndexOfBranch(pBranch), up);
}

// The resource owns the new branch and the dialog lists only its key, so both steps are needed: a
// branch that is set but not listed cannot be reached from the dialog.
DialogBranch* DialogDialog::AddBranch()
{
    if (!mpResource)
        return nullptr;
    // The name is compared only with branches of this dialog, so two dialogs in one resource can
    // each have a "branch 1".
    const String name = FirstFreeName("branch ", [this](const String& candidate) { return FindBranch(candidate) != nullptr; });
    const int key = mpResource->NextBranchID();
    auto* pBranch = new DialogBranch(mpResource);
    mpResource->SetBranch(key, pBranch);
    pBranch->mName = name;
    pBranch->mParentUID = mUID;
    DialogListAppend(mBranches, key);
    return pBranch;
}

// With "branch 1" and "branch 2" present, duplicating the second settles on "branch 21". AddBranch
// names the new one "branch 3", CopyFrom turns that into "branch 2", and the last assignment sets
// "branch 21". The name is therefore chosen first and set last.
DialogBranch* DialogDialog::DuplicateBranch(DialogBranch* pSource)
{
    if (!pSource)
        return nullptr;
    const String name = CopyName(pSource->mName, [this](const String& candidate) { return FindBranch(candidate) != nullptr; });
    DialogBranch* pCopy = AddBranch();
    if (!pCopy)
        return nullptr;
    pCopy->CopyFrom(*pSource);
    pCopy->mName = name;
    return pCopy;
}

// A branch that is not listed here has index -1, so the result is false and nothing is removed.
bool DialogDialog::RemoveBranch(DialogBranch* pBranch)
{
    return RemoveChildAt<DialogBranch>(mpResource.Get(), mBranches, IndexOfBranch(pBranch));
}

void DialogDialog::RemoveBranchAt(int index)
{
    RemoveChildAt<DialogBranch>(mpResource.Get(), mBranches, index);
}

bool DialogDialog::RemoveLastBranch()
{
    return RemoveChildAt<DialogBranch>(mpResource.Get(), mBranches, mBranches.GetSize() - 1);
}

// The set is registered empty; only the item's default set gets starting values.
void DialogDialog::CreateDefaultDialogProps()
{
    if (PropertySet* pSet = NewSet())
        RegisterPinnedSet("Default_Dialog_Dialog.prop", pSet);
}

Handle<PropertySet> DialogDialog::GetDefaultProps()
{
    return FindDefaultProps("Default_Dialog_Dialog.prop");
}

void DialogDialog::RemoveChildren()
{
    RemoveAllChildren<DialogBranch>(mpResource.Get(), mBranches);
}

// A dialog has no text of its own, so without recurse nothing is added.
void DialogDialog::CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse)
{
    if (recurse)
        ForEachChild<DialogBranch>(mpResource.Get(), mBranches,
                                   [&](DialogBranch* pBranch) { pBranch->CollectLangResIDs(ids, linesOnly, recurse); });
}

void DialogDialog::CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse)
{
    if (recurse)
        ForEachChild<DialogBranch>(mpResource.Get(), mBranches,
                                   [&](DialogBranch* pBranch) { pBranch->CountLangResIDs(counts, linesOnly, recurse); });
}

// The base call comes first and may check the whole resource; the branches are then told with
// validate off so that they do not start that pass again.
void DialogDialog::PropagateChange(DialogBase* pSource, int arg, bool validate)
{
    DialogBase::PropagateChange(pSource, arg, validate);
    ForEachChild<DialogBranch>(mpResource.Get(), mBranches,
                               [&](DialogBranch* pBranch) { pBranch->PropagateChange(pSource, arg, false); });
}

// Each level merges its own guides into the inherited ones and hands the result down. The merged
// map is held by value, so it stays valid during the whole walk.
void DialogDialog::ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited)
{
    const Map<String, StyleGuideRef> merged = StyleGuidesForChildren(inherited);
    ForEachChild<DialogBranch>(mpResource.Get(), mBranches, [&](DialogBranch* pBranch) { pBranch->ValidateStyleGuides(merged); });
}

// The dialog's own UID starts the result, and all branches are still asked when it is 0.
bool DialogDialog::HasValidUIDs()
{
    return ChildrenHaveValidUIDs<DialogBranch>(mpResource.Get(), mBranches, mUID != 0);
}

bool DialogDialog::MoveChild(int childKey, bool up)
{
    return MoveListedChild<DialogBranch>(mpResource.Get(), mBranches, childKey, up);
}

// The key is found by asking the resource about this object, since the element does not store it.
// Without a resource the result is 0.
int DialogDialog::GetKey()
{
    return mpResource ? mpResource->GetDialogKey(this) : 0;
}

// Children hold a copy of mUID, so this has to run again whenever mUID changes; otherwise
// GetParent on a child looks for the old value.
void DialogDialog::UpdateChildParents()
{
    ReparentChildren<DialogBranch>(mpResource.Get(), mBranches, mUID);
}

MetaClassDescription* DialogDialog::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogDialog>();
}

int32_t DialogDialog::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                         void* pUserData)
{
    CollectDefault(pObj, pDesc, pMember, pUserData);
    auto* pSelf = static_cast<DialogDialog*>(pObj);
    if (CollectChildren(pUserData))
        CollectChildObjects<DialogBranch>(pSelf->mpResource.Get(), pSelf->mBranches, pUserData);
    return eMetaOp_Succeed;
}

// ---- DialogBranch ----

DialogBranch::DialogBranch() : DialogBase(nullptr) {}

DialogBranch::DialogBranch(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Branch;
    mPersistBGChore = true;
    // The value was set just above, so it is defined even when there are no preferences or their
    // property set cannot be had.
    if (Handle<PropertySet>* pPrefs = GameEngine::GetPrefs())
        if (PropertySet* pSet = pPrefs->IsEmpty() ? nullptr : pPrefs->GetObject())
            pSet->GetKeyValue(Symbol("Default Branch Background Chore Persist Across Jumps"), mPersistBGChore, true);
}

DialogBranch::DialogBranch(Ptr<DialogResource> owner, const String& name) : DialogBranch(owner)
{
    mName = name;
}

DialogBranch::DialogBranch(const DialogBranch& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

// Copies each list into the list of the same kind, so an enter item stays an enter item. The self
// test comes first because RemoveChildren would empty the source.
void DialogBranch::CopyFrom(const DialogBranch& other)
{
    if (this == &other)
        return;
    RemoveChildren();
    DialogBase::CopyFrom(other);
    mName = other.mName;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mPersistBGChore = other.mPersistBGChore;
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        CopyChildren<DialogItem>(mpResource.Get(), GetList(kind), other.mpResource.Get(), other.GetList(kind), mUID);
}

// A kind other than enter or exit means the main list. DuplicateItem therefore tests its argument
// before it relies on this.
DArray<int>& DialogBranch::GetList(ItemListKind kind)
{
    return kind == eItemListKind_Enter ? mEnterItems : kind == eItemListKind_Exit ? mExitItems : mItems;
}

const DArray<int>& DialogBranch::GetList(ItemListKind kind) const
{
    return kind == eItemListKind_Enter ? mEnterItems : kind == eItemListKind_Exit ? mExitItems : mItems;
}

DialogItem* DialogBranch::GetItemIn(ItemListKind kind, int index) const
{
    return ChildAt<DialogItem>(mpResource.Get(), GetList(kind), index);
}

DialogItem* DialogBranch::FindItemIn(ItemListKind kind, const String& name) const
{
    return FindChildNamed<DialogItem>(mpResource.Get(), GetList(kind), name);
}

int DialogBranch::IndexOfItemIn(ItemListKind kind, const DialogItem* pItem) const
{
    return IndexOfChild(mpResource.Get(), GetList(kind), pItem);
}

bool DialogBranch::RemoveItemIn(ItemListKind kind, DialogItem* pItem)
{
    return RemoveChildAt<DialogItem>(mpResource.Get(), GetList(kind), IndexOfItemIn(kind, pItem));
}

void DialogBranch::RemoveItemAtIn(ItemListKind kind, int index)
{
    RemoveChildAt<DialogItem>(mpResource.Get(), GetList(kind), index);
}

bool DialogBranch::RemoveLastItemIn(ItemListKind kind)
{
    return RemoveChildAt<DialogItem>(mpResource.Get(), GetList(kind), GetList(kind).GetSize() - 1);
}

// The resource makes the item and picks its key; this method chooses the name and enters the item
// in one list. The name is compared with that list only. Main items get names such as "item 1", a
// pattern that DialogItem::GetName treats as automatic.
DialogItem* DialogBranch::AddItemIn(ItemListKind kind)
{
    if (!mpResource)
        return nullptr;
    const char* base = kind == eItemListKind_Enter ? "Enter " : kind == eItemListKind_Exit ? "Exit " : "item ";
    const String name = FirstFreeName(base, [this, kind](const String& candidate) { return FindItemIn(kind, candidate) != nullptr; });
    DialogItem* pItem = nullptr;
    const int key = mpResource->CreateItem(&pItem, name);
    if (!pItem)
        return nullptr;
    pItem->mParentUID = mUID;
    DialogListAppend(GetList(kind), key);
    return pItem;
}

bool DialogBranch::ContainsItem(int key) const
{
    return DialogListHas(mItems, key) || DialogListHas(mEnterItems, key) || DialogListHas(mExitItems, key);
}

// Stops at the first list that holds the item, so a single call removes a single listing.
bool DialogBranch::RemoveAnyItem(DialogItem* pItem)
{
    return RemoveItemIn(eItemListKind_Main, pItem) || RemoveItemIn(eItemListKind_Enter, pItem) ||
           RemoveItemIn(eItemListKind_Exit, pItem);
}

// Also answers main for a key that is in none of the lists; ContainsItem tells the two cases
// apart.
DialogBranch::ItemListKind DialogBranch::GetItemListKind(int key) const
{
    if (DialogListHas(mEnterItems, key))
        return eItemListKind_Enter;
    if (DialogListHas(mExitItems, key))
        return eItemListKind_Exit;
    return eItemListKind_Main;
}

bool DialogBranch::MoveItemInList(DialogItem* pItem, bool up)
{
    // The first list that holds the item and has the neighbour takes the move.
    for (ItemListKind kind : {eItemListKind_Main, eItemListKind_Enter, eItemListKind_Exit})
    {
        const int index = IndexOfItemIn(kind, pItem);
        if (index >= 0 && SwapWithNeighbour(GetList(kind), index, up))
            return true;
    }
    return false;
}

// The new name must be free in all three lists, which is stricter than AddItemIn. As with
// branches, it is chosen before the copy is listed and set after CopyFrom, which brings in the
// source's name.
DialogItem* DialogBranch::DuplicateItem(DialogItem* pSource, ItemListKind kind)
{
    if (!pSource || !mpResource ||
        (kind != eItemListKind_Main && kind != eItemListKind_Enter && kind != eItemListKind_Exit))
        return nullptr;
    const String name = CopyName(pSource->mName, [this](const String& candidate) {
        return FindItemIn(eItemListKind_Main, candidate) || FindItemIn(eItemListKind_Enter, candidate) ||
               FindItemIn(eItemListKind_Exit, candidate);
    });
    DialogItem* pCopy = AddItemIn(kind);
    if (!pCopy)
        return nullptr;
    pCopy->CopyFrom(*pSource);
    pCopy->mName = name;
    return pCopy;
}

void DialogBranch::CreateDefaultProps()
{
    if (PropertySet* pSet = NewSet())
        RegisterPinnedSet("Default_Dialog_Branch.prop", pSet);
}

Handle<PropertySet> DialogBranch::GetDefaultProps()
{
    return FindDefaultProps("Default_Dialog_Branch.prop");
}

void DialogBranch::RemoveChildren()
{
    for (ItemListKind kind : {eItemListKind_Main, eItemListKind_Enter, eItemListKind_Exit})
        RemoveAllChildren<DialogItem>(mpResource.Get(), GetList(kind));
}

void DialogBranch::CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse)
{
    if (!recurse)
        return;
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        ForEachChild<DialogItem>(mpResource.Get(), GetList(kind), [&](DialogItem* pItem) { pItem->CollectLangResIDs(ids, linesOnly, recurse); });
}

void DialogBranch::CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse)
{
    if (!recurse)
        return;
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        ForEachChild<DialogItem>(mpResource.Get(), GetList(kind), [&](DialogItem* pItem) { pItem->CountLangResIDs(counts, linesOnly, recurse); });
}

void DialogBranch::PropagateChange(DialogBase* pSource, int arg, bool validate)
{
    DialogBase::PropagateChange(pSource, arg, validate);
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        ForEachChild<DialogItem>(mpResource.Get(), GetList(kind), [&](DialogItem* pItem) { pItem->PropagateChange(pSource, arg, false); });
}

void DialogBranch::ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited)
{
    const Map<String, StyleGuideRef> merged = StyleGuidesForChildren(inherited);
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        ForEachChild<DialogItem>(mpResource.Get(), GetList(kind), [&](DialogItem* pItem) { pItem->ValidateStyleGuides(merged); });
}

// The result is passed from list to list, so one failure stays recorded while the items of the
// remaining lists are still asked.
bool DialogBranch::HasValidUIDs()
{
    bool valid = mUID != 0;
    for (ItemListKind kind : {eItemListKind_Enter, eItemListKind_Exit, eItemListKind_Main})
        valid = ChildrenHaveValidUIDs<DialogItem>(mpResource.Get(), GetList(kind), valid);
    return valid;
}

bool DialogBranch::MoveChild(int childKey, bool up)
{
    if (!ContainsItem(childKey) || !mpResource)
        return false;
    // The result is not passed on: an item already at the end of its list is still a child of this
    // branch, so the method returns true.
    MoveItemInList(mpResource->GetItem(childKey), up);
    return true;
}

int DialogBranch::GetKey()
{
    return mpResource ? mpResource->GetBranchKey(this) : 0;
}

void DialogBranch::UpdateChildParents()
{
    for (ItemListKind kind : {eItemListKind_Main, eItemListKind_Enter, eItemListKind_Exit})
        ReparentChildren<DialogItem>(mpResource.Get(), GetList(kind), mUID);
}

MetaClassDescription* DialogBranch::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogBranch>();
}

int32_t DialogBranch::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pSelf = static_cast<DialogBranch*>(pObj);
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    // Only a successful read goes on to the conversion; a write leaves the object as it is.
    if (result != eMetaOp_Succeed || !pStream || !pStream->IsRead())
        return result;
    // Older data named one enter and one exit item by key: they join the lists, and the stream
    // learns that the object changed while being read.
    auto fold = [pStream](int32_t& legacyKey, DArray<int>& list) {
        // Key 0 means that the older data named no item.
        if (legacyKey == 0)
            return;
        // With old key 12 and a list {7}, the list becomes {7, 12} and the old key 0. If 12 is
        // already listed, only the old key is cleared.
        if (!DialogListHas(list, legacyKey))
            DialogListAppend(list, legacyKey);
        // Clearing the key makes the conversion happen once: the next write stores 0, and reading
        // that back changes nothing.
        legacyKey = 0;
        pStream->SetFlags(0x1);
    };
    fold(pSelf->mEnterItemID, pSelf->mEnterItems);
    fold(pSelf->mExitItemID, pSelf->mExitItems);
    return eMetaOp_Succeed;
}

int32_t DialogBranch::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                         void* pUserData)
{
    CollectDefault(pObj, pDesc, pMember, pUserData);
    auto* pSelf = static_cast<DialogBranch*>(pObj);
    if (CollectChildren(pUserData))
        for (ItemListKind kind : {eItemListKind_Main, eItemListKind_Enter, eItemListKind_Exit})
            CollectChildObjects<DialogItem>(pSelf->mpResource.Get(), pSelf->GetList(kind), pUserData);
    return eMetaOp_Succeed;
}

// ---- DialogItem ----

DialogItem::DialogItem() : DialogBase(nullptr) {}

// Takes the playback mode for new items from the preferences. If there are none, the key is
// missing or the value is out of range, the member keeps its own initial value.
DialogItem::DialogItem(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Item;
    if (Handle<PropertySet>* pPrefs = GameEngine::GetPrefs())
    {
        PropertySet* pSet = pPrefs->IsEmpty() ? nullptr : pPrefs->GetObject();
        EnumPlaybackMode mode;
        // The order of the tests matters: the mode is looked at only after the lookup has filled
        // it in, and a stored number outside the known modes is ignored.
        if (pSet && pSet->GetKeyValue(Symbol("Default Item Playback Mode"), mode, true) && mode.mVal >= 0 &&
            mode.mVal <= first_then_shuffle_repeat_remaining)
            mPlaybackMode = mode;
    }
}

DialogItem::DialogItem(Ptr<DialogResource> owner, const String& name) : DialogItem(owner)
{
    mName = name;
}

DialogItem::DialogItem(const DialogItem& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

// Exchanges come last and are copied as new objects in this item's resource, so later edits to the
// copy's exchanges do not reach the source.
void DialogItem::CopyFrom(const DialogItem& other)
{
    if (this == &other)
        return;
    RemoveChildren();
    DialogBase::CopyFrom(other);
    mName = other.mName;
    mPlaybackMode = other.mPlaybackMode;
    mExitTrigger = other.mExitTrigger;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mBranchLink = other.mBranchLink;
    mbSpoken = other.mbSpoken;
    mbAllowAutoActing = other.mbAllowAutoActing;
    mbCutscene = other.mbCutscene;
    mbResetCurExchangeOnBranchReEntry = other.mbResetCurExchangeOnBranchReEntry;
    mhTexture = other.mhTexture;
    mbFallbackModeOn = other.mbFallbackModeOn;
    mFallbackInput = other.mFallbackInput;
    mDispTextProxy = other.mDispTextProxy;
    CopyChildren<DialogExchange>(mpResource.Get(), mExchanges, other.mpResource.Get(), other.mExchanges, mUID);
}

DialogExchange* DialogItem::GetExchange(int index) const
{
    return ChildAt<DialogExchange>(mpResource.Get(), mExchanges, index);
}

int DialogItem::IndexOfExchange(const DialogExchange* pExchange) const
{
    return IndexOfChild(mpResource.Get(), mExchanges, pExchange);
}

bool DialogItem::MoveExchange(DialogExchange* pExchange, bool up)
{
    return SwapWithNeighbour(mExchanges, IndexOfExchange(pExchange), up);
}

// The exchange belongs to the resource and the item lists its key. Unlike a branch or an item it
// gets no name; its GetName takes the text from its content.
DialogExchange* DialogItem::AddExchange()
{
    if (!mpResource)
        return nullptr;
    const int key = mpResource->NextExchangeID();
    auto* pExchange = new DialogExchange(mpResource);
    mpResource->SetExchange(key, pExchange);
    DialogListAppend(mExchanges, key);
    pExchange->mParentUID = mUID;
    return pExchange;
}

// The copy goes to the end of the list, not next to its source. Exchanges have no stored name, so
// there is no name to keep unique.
DialogExchange* DialogItem::DuplicateExchange(DialogExchange* pSource)
{
    if (!pSource)
        return nullptr;
    DialogExchange* pCopy = AddExchange();
    if (pCopy)
        pCopy->CopyFrom(*pSource);
    return pCopy;
}

bool DialogItem::RemoveExchange(DialogExchange* pExchange)
{
    return RemoveChildAt<DialogExchange>(mpResource.Get(), mExchanges, IndexOfExchange(pExchange));
}

void DialogItem::RemoveExchangeAt(int index)
{
    RemoveChildAt<DialogExchange>(mpResource.Get(), mExchanges, index);
}

bool DialogItem::RemoveLastExchange()
{
    return RemoveChildAt<DialogExchange>(mpResource.Get(), mExchanges, mExchanges.GetSize() - 1);
}

// The starting state of an item: visible, at exchange 0, not visited and with no used exchanges.
// If the cache already holds an object under this name, that one stays and the new set is deleted.
void DialogItem::CreateDefaultItemProps()
{
    PropertySet* pSet = NewSet();
    if (!pSet)
        return;
    pSet->SetKeyValue(DialogKeyVisible(), true);
    pSet->SetKeyValue(DialogKeyCurrentExchangeIndex(), int32_t(0));
    pSet->SetKeyValue(DialogKeyVisited(), false);
    pSet->SetKeyValue(DialogKeyUsedExchangeIDs(), DCArray<unsigned int>());
    RegisterPinnedSet("Default_Dialog_Item.prop", pSet);
}

Handle<PropertySet> DialogItem::GetDefaultProps()
{
    return FindDefaultProps("Default_Dialog_Item.prop");
}

void DialogItem::RemoveChildren()
{
    RemoveAllChildren<DialogExchange>(mpResource.Get(), mExchanges);
}

// linesOnly leaves out the item's own display text but does not stop the descent, so the lines
// below are still found when recurse is set.
void DialogItem::CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse)
{
    if (!linesOnly)
        AppendLangID(ids, mDispTextProxy);
    if (recurse)
        ForEachChild<DialogExchange>(mpResource.Get(), mExchanges,
                                     [&](DialogExchange* pExchange) { pExchange->CollectLangResIDs(ids, linesOnly, recurse); });
}

void DialogItem::CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse)
{
    if (!linesOnly)
        CountLangID(counts, mDispTextProxy);
    if (recurse)
        ForEachChild<DialogExchange>(mpResource.Get(), mExchanges,
                                     [&](DialogExchange* pExchange) { pExchange->CountLangResIDs(counts, linesOnly, recurse); });
}

// Gives a readable name. A name chosen by hand is returned as it is; for an empty or automatic
// one, the item's display text is tried, then the first exchange's display text, then that
// exchange's first line, and last the stored name.
const String& DialogItem::GetName(bool refreshText)
{
    String lower = mName;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // "Item 12" is found at 0 and the character at 5 is '1', so the name is automatic. "item 0"
    // and "item x" are not. The text may stand anywhere in the name, so "old item 3" counts as
    // well.
    const size_t at = lower.find("item ");
    const bool automatic = at != String::npos && at + 5 < lower.size() && lower[at + 5] >= '1' && lower[at + 5] <= '9';
    if (!mName.empty() && !automatic)
        return mName;
    const String& own = mDispTextProxy.GetText(refreshText);
    if (!own.empty())
        return own;
    // Only the first exchange is looked at; later ones do not supply a name.
    DialogExchange* pFirst = mExchanges.GetSize() > 0 ? GetExchange(0) : nullptr;
    if (!pFirst)
        return mName;
    const String& display = pFirst->mDispTextProxy.GetText(refreshText);
    if (!display.empty())
        return display;
    // The first line's text is returned even when it is empty. The stored name is reached only
    // when there is no first line.
    if (pFirst->GetNumLines() > 0)
        if (DialogLine* pLine = pFirst->GetLine(0))
            return pLine->mLangResProxy.GetText(refreshText);
    return mName;
}

void DialogItem::ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited)
{
    const Map<String, StyleGuideRef> merged = StyleGuidesForChildren(inherited);
    ForEachChild<DialogExchange>(mpResource.Get(), mExchanges,
                                 [&](DialogExchange* pExchange) { pExchange->ValidateStyleGuides(merged); });
}

bool DialogItem::HasValidUIDs()
{
    return ChildrenHaveValidUIDs<DialogExchange>(mpResource.Get(), mExchanges, mUID != 0);
}

bool DialogItem::MoveChild(int childKey, bool up)
{
    return MoveListedChild<DialogExchange>(mpResource.Get(), mExchanges, childKey, up);
}

int DialogItem::GetKey()
{
    return mpResource ? mpResource->GetItemKey(this) : 0;
}

void DialogItem::UpdateChildParents()
{
    ReparentChildren<DialogExchange>(mpResource.Get(), mExchanges, mUID);
}

MetaClassDescription* DialogItem::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogItem>();
}

int32_t DialogItem::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                       void* pUserData)
{
    CollectDefault(pObj, pDesc, pMember, pUserData);
    auto* pSelf = static_cast<DialogItem*>(pObj);
    if (CollectChildren(pUserData))
        CollectChildObjects<DialogExchange>(pSelf->mpResource.Get(), pSelf->mExchanges, pUserData);
    return eMetaOp_Succeed;
}

// ---- DialogExchange ----

DialogExchange::DialogExchange() : DialogBase(nullptr) {}

DialogExchange::DialogExchange(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Exchange;
}

DialogExchange::DialogExchange(const DialogExchange& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

void DialogExchange::CopyFrom(const DialogExchange& other)
{
    if (this == &other)
        return;
    RemoveChildren();
    DialogBase::CopyFrom(other);
    // The key is looked up for this object and not taken from the source. It follows the base
    // copy, which may only just have supplied the resource.
    mCachedKey = GetKey();
    mBranchLink = other.mBranchLink;
    mEnterScript = other.mEnterScript;
    mExitScript = other.mExitScript;
    mDispTextProxy = other.mDispTextProxy;
    mNotes = other.mNotes;
    mExitTrigger = other.mExitTrigger;
    mhChore = other.mhChore;
    DialogResource* pFrom = other.mpResource.Get();
    for (const ExchangeElem& elem : other.mElems)
    {
        if (elem.mType == eExchangeElemType_Line)
        {
            // Without a resource on both sides a line cannot be copied and its element is left
            // out; notes are still taken.
            if (!pFrom || !mpResource)
                continue;
            DialogLine* pCopy = nullptr;
            const int key = mpResource->CreateLineCopy(pFrom->GetLine(elem.mID), &pCopy);
            if (!pCopy)
                continue;
            mElems.Add(ExchangeElem{key, eExchangeElemType_Line});
            pCopy->mParentUID = mUID;
        }
        else
        {
            // A note element can be copied as it stands because mNotes, copied above, uses the
            // same IDs.
            mElems.Add(elem);
        }
    }
}

int DialogExchange::GetNumLines() const
{
    int count = 0;
    for (const ExchangeElem& elem : mElems)
        count += elem.mType == eExchangeElemType_Line;
    return count;
}

int DialogExchange::GetLineKey(int index) const
{
    for (const ExchangeElem& elem : mElems)
        if (elem.mType == eExchangeElemType_Line && index-- == 0)
            return elem.mID;
    return 0;
}

DialogLine* DialogExchange::GetLine(int index) const
{
    // The range is tested here so that the 0 which GetLineKey returns for a missing line is never
    // looked up as a key.
    if (index < 0 || index >= GetNumLines() || !mpResource)
        return nullptr;
    return mpResource->GetLine(GetLineKey(index));
}

bool DialogExchange::HasLine(int key) const
{
    for (const ExchangeElem& elem : mElems)
        if (elem.mType == eExchangeElemType_Line && elem.mID == key)
            return true;
    return false;
}

// The line goes into the resource and its key into mElems, after any notes already there, since
// the array also sets the order of lines and notes.
DialogLine* DialogExchange::AddLine()
{
    if (!mpResource)
        return nullptr;
    const int key = mpResource->NextLineID();
    auto* pLine = new DialogLine(mpResource);
    mpResource->SetLine(key, pLine);
    mElems.Add(ExchangeElem{key, eExchangeElemType_Line});
    pLine->mParentUID = mUID;
    return pLine;
}

// Looks for the object itself, by asking the resource for the line behind each key. False means
// that this exchange does not list it.
bool DialogExchange::RemoveLine(DialogLine* pLine)
{
    for (int i = 0; i < mElems.GetSize(); ++i)
    {
        if (mElems[i].mType != eExchangeElemType_Line || !mpResource || mpResource->GetLine(mElems[i].mID) != pLine)
            continue;
        // The key is read out first, because RemoveElemAt replaces the array and position i then
        // holds another element or none.
        const int key = mElems[i].mID;
        RemoveElemAt(mElems, i);
        mpResource->RemoveResLine(key);
        return true;
    }
    return false;
}

// The output is cleared first, so the caller gets only this exchange's IDs and never a mix with
// earlier contents.
void DialogExchange::GetElemIDs(int32_t type, DArray<int>& out) const
{
    out.Clear();
    for (const ExchangeElem& elem : mElems)
        if (elem.mType == type)
            out.Add(elem.mID);
}

void DialogExchange::AddLineCopy(const DialogLine* pSource)
{
    if (!pSource)
        return;
    if (DialogLine* pLine = AddLine())
        pLine->CopyFrom(*pSource);
}

namespace
{
// The element index of the n-th element of the type (counting that type only), or -1.
int NthElem(const DArray<DialogExchange::ExchangeElem>& elems, int32_t type, int n)
{
    for (int i = 0; i < elems.GetSize(); ++i)
        if (elems[i].mType == type && n-- == 0)
            return i;
    return -1;
}

// Searches from the back, so notes after the last line, or lines after the last note, do not get
// in the way.
int LastElem(const DArray<DialogExchange::ExchangeElem>& elems, int32_t type)
{
    for (int i = elems.GetSize() - 1; i >= 0; --i)
        if (elems[i].mType == type)
            return i;
    return -1;
}
} // namespace

// n counts lines, not elements: with {note, line, line} and n = 1, element 2 is removed. A number
// without a matching line does nothing.
void DialogExchange::RemoveLineAt(int n)
{
    const int i = n < 0 ? -1 : NthElem(mElems, eExchangeElemType_Line, n);
    if (i < 0)
        return;
    const int key = mElems[i].mID;
    RemoveElemAt(mElems, i);
    if (mpResource)
        mpResource->RemoveResLine(key);
}

bool DialogExchange::RemoveLastLine()
{
    const int i = LastElem(mElems, eExchangeElemType_Line);
    if (i < 0)
        return false;
    const int key = mElems[i].mID;
    RemoveElemAt(mElems, i);
    if (mpResource)
        mpResource->RemoveResLine(key);
    return true;
}

// A note is recorded in two places, its element and mNotes, and the shared ID is used to remove it
// from both.
bool DialogExchange::RemoveLastNote()
{
    const int i = LastElem(mElems, eExchangeElemType_Note);
    if (i < 0)
        return false;
    const int id = mElems[i].mID;
    RemoveElemAt(mElems, i);
    mNotes.RemoveNote(id);
    return true;
}

// Replaces this exchange's lines and notes with those of the other, which ends up with none. Lines
// are not handed over but copied into new ones, so keys held from before no longer refer to them.
// The rest of both exchanges, such as links and scripts, is untouched.
void DialogExchange::MoveElementsFrom(DialogExchange& other)
{
    if (&other == this)
        return;
    RemoveChildren();
    for (const ExchangeElem& elem : other.mElems)
    {
        if (elem.mType == eExchangeElemType_Line)
        {
            DialogLine* pSource = other.mpResource ? other.mpResource->GetLine(elem.mID) : nullptr;
            // If the source line is gone, an empty line is added all the same, so the elements
            // after it keep their positions.
            if (DialogLine* pLine = AddLine(); pLine && pSource)
                pLine->CopyFrom(*pSource);
        }
        else
        {
            mElems.Add(elem);
        }
    }
    mNotes = other.mNotes;
    // Has to come last, since it clears the lines and notes read above.
    other.RemoveChildren();
}

int DialogExchange::RefreshKey()
{
    mCachedKey = GetKey();
    return mCachedKey;
}

// Notes are kept in the exchange itself and not in the resource. The element records where the
// note stands among the lines.
int DialogExchange::AddNote()
{
    const int id = mNotes.AddNote();
    mElems.Add(ExchangeElem{id, eExchangeElemType_Note});
    return id;
}

void DialogExchange::CreateDefaultExchangeProps()
{
    if (PropertySet* pSet = NewSet())
        RegisterPinnedSet("Default_Dialog_Exchange.prop", pSet);
}

Handle<PropertySet> DialogExchange::GetDefaultProps()
{
    return FindDefaultProps("Default_Dialog_Exchange.prop");
}

// Going backwards, a removal at i moves only elements already visited. Each line's element is
// dropped before the line leaves the resource; the note elements and the notes themselves are
// cleared at the end.
void DialogExchange::RemoveChildren()
{
    for (int i = mElems.GetSize() - 1; i >= 0; --i)
    {
        if (mElems[i].mType != eExchangeElemType_Line)
            continue;
        const int key = mElems[i].mID;
        RemoveElemAt(mElems, i);
        if (mpResource)
            mpResource->RemoveResLine(key);
    }
    mElems.Clear();
    mNotes.Clear();
}

void DialogExchange::CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool recurse)
{
    if (!linesOnly)
        AppendLangID(ids, mDispTextProxy);
    // The key list is a temporary that lives until the ForEachChild call has returned, so the
    // reference held there stays valid throughout.
    if (recurse)
        ForEachChild<DialogLine>(mpResource.Get(), LineKeysOf(*this),
                                 [&](DialogLine* pLine) { pLine->CollectLangResIDs(ids, linesOnly, recurse); });
}

void DialogExchange::CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool recurse)
{
    if (!linesOnly)
        CountLangID(counts, mDispTextProxy);
    if (recurse)
        ForEachChild<DialogLine>(mpResource.Get(), LineKeysOf(*this),
                                 [&](DialogLine* pLine) { pLine->CountLangResIDs(counts, linesOnly, recurse); });
}

// The display text wins; without it the first line's text is used, and an exchange with neither
// gives an empty string.
const String& DialogExchange::GetName(bool refreshText)
{
    const String& display = mDispTextProxy.GetText(refreshText);
    if (!display.empty())
        return display;
    if (DialogLine* pLine = GetNumLines() > 0 ? GetLine(0) : nullptr)
        return pLine->mLangResProxy.GetText(refreshText);
    return EmptyString();
}

// The walk ends here: the merged guides are stored in mStyleGuides and not passed on to the lines.
// The map is cleared first, so a guide removed higher up does not linger.
void DialogExchange::ValidateStyleGuides(const Map<String, StyleGuideRef>& inherited)
{
    mStyleGuides.clear();
    MergeStyleGuides(inherited, mStyleGuides);
}

bool DialogExchange::IsAvailable()
{
    // Testing the flag first keeps GetRule from creating a rule for an exchange that has none.
    // Such an exchange is always available.
    if (mFlags.mFlags & eFlag_HasRule)
        return GetRule()->TestConditions();
    return true;
}

bool DialogExchange::HasValidUIDs()
{
    return ChildrenHaveValidUIDs<DialogLine>(mpResource.Get(), LineKeysOf(*this), mUID != 0);
}

bool DialogExchange::MoveChild(int, bool)
{
    return true;
}

int DialogExchange::GetKey()
{
    return mpResource ? mpResource->GetExchangeKey(this) : 0;
}

void DialogExchange::UpdateChildParents()
{
    // A line has no children: this only sets the parent. Runs for every exchange after a load,
    // so the line keys are read in place rather than copied out.
    // An exchange's lines usually have neighbouring keys: the next map node is tried before a
    // search.
    DialogResource* pResource = mpResource.Get();
    if (!pResource)
        return;
    const Map<int, Ptr<DialogLine>>& lines = pResource->GetResLines();
    auto it = lines.end();
    for (const ExchangeElem& elem : mElems)
    {
        if (elem.mType != eExchangeElemType_Line)
            continue;
        if (it != lines.end())
            ++it;
        if (it == lines.end() || it->first != elem.mID)
            it = lines.find(elem.mID);
        if (it != lines.end())
            if (DialogLine* pLine = it->second.Get())
                pLine->mParentUID = mUID;
    }
}

MetaClassDescription* DialogExchange::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogExchange>();
}

int32_t DialogExchange::MetaOperation_CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                           void* pUserData)
{
    CollectDefault(pObj, pDesc, pMember, pUserData);
    auto* pSelf = static_cast<DialogExchange*>(pObj);
    if (CollectChildren(pUserData))
        CollectChildObjects<DialogLine>(pSelf->mpResource.Get(), LineKeysOf(*pSelf), pUserData);
    return eMetaOp_Succeed;
}

// ---- DialogLine and DialogText ----

DialogLine::DialogLine() : DialogBase(nullptr) {}

DialogLine::DialogLine(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Line;
}

DialogLine::DialogLine(const DialogLine& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

// A line has no children, so unlike the other copies there is nothing to remove first.
void DialogLine::CopyFrom(const DialogLine& other)
{
    if (this == &other)
        return;
    DialogBase::CopyFrom(other);
    mLangResProxy = other.mLangResProxy;
}

void DialogLine::CreateDefaultLineProps()
{
    if (PropertySet* pSet = NewSet())
        RegisterPinnedSet("Default_Dialog_Line.prop", pSet);
}

Handle<PropertySet> DialogLine::GetDefaultProps()
{
    return FindDefaultProps("Default_Dialog_Line.prop");
}

// Both flags are ignored: a line is what linesOnly asks for, and it has nothing to recurse into.
void DialogLine::CollectLangResIDs(DArray<int>& ids, bool, bool)
{
    AppendLangID(ids, mLangResProxy);
}

void DialogLine::CountLangResIDs(DialogLangResCounts& counts, bool, bool)
{
    CountLangID(counts, mLangResProxy);
}

int DialogLine::GetKey()
{
    return mpResource ? mpResource->GetLineKey(this) : 0;
}

MetaClassDescription* DialogLine::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogLine>();
}

DialogText::DialogText() : DialogBase(nullptr) {}

DialogText::DialogText(Ptr<DialogResource> owner) : DialogBase(owner)
{
    mDialogElemType = eElem_Text;
}

DialogText::DialogText(Ptr<DialogResource> owner, const String& name) : DialogText(owner)
{
    mName = name;
}

DialogText::DialogText(const DialogText& other) : DialogBase(other.mpResource)
{
    CopyFrom(other);
}

void DialogText::CopyFrom(const DialogText& other)
{
    if (this == &other)
        return;
    DialogBase::CopyFrom(other);
    mName = other.mName;
    mLangResProxy = other.mLangResProxy;
}

// A text is not a line, so linesOnly leaves it out.
void DialogText::CollectLangResIDs(DArray<int>& ids, bool linesOnly, bool)
{
    if (!linesOnly)
        AppendLangID(ids, mLangResProxy);
}

void DialogText::CountLangResIDs(DialogLangResCounts& counts, bool linesOnly, bool)
{
    if (!linesOnly)
        CountLangID(counts, mLangResProxy);
}

int DialogText::GetKey()
{
    return mpResource ? mpResource->GetTextKey(this) : 0;
}

MetaClassDescription* DialogText::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<DialogText>();
}

// Registers the default sets for five element types. Names that already hold an object keep it, so
// calling this again does not replace any of them.
void CreateDefaultDialogObjectProps()
{
    DialogDialog::CreateDefaultDialogProps();
    DialogBranch::CreateDefaultProps();
    DialogItem::CreateDefaultItemProps();
    DialogExchange::CreateDefaultExchangeProps();
    DialogLine::CreateDefaultLineProps();
}

// ---- Descriptions ----

namespace
{
// Registered for eMetaOp4 on several types below, where that operation then reports success and
// does nothing.
int32_t Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// Elements are made and owned by their resource only: reflection never makes, copies or
// frees a bare base.
constexpr MetaLifecycleTable kDialogBaseLifecycle = {
    &Meta::NullNew,
    &Meta::EmptyRoutine,
    &Meta::EmptyRoutine,
    &Meta::EmptyCopy,
    &Meta::EmptyRoutine,
    MetaLifecycle<DialogBase>::kTable.CastToConcreteObject,
};
} // namespace

// Lists what generic serialization covers for all elements. The rule and the style guides sit
// behind pointers and are handled by the two operations set below; the parent UID is not listed
// either, and UpdateChildParents supplies it.
META_DESCRIBE(DialogBase)
{
    b.Name("DialogBase");
    b.Member("mDialogElemType", &DialogBase::mDialogElemType, MemberFlag_EnumInt);
    b.Member("mUID", &DialogBase::mUID);
    b.Member("mhBackgroundChore", &DialogBase::mhBackgroundChore);
    b.Member("mbHasStyleGuides", &DialogBase::mbHasStyleGuides);
    b.Member("mDependentVisBranch", &DialogBase::mDependentVisBranch);
    b.Member("mDescriptiveName", &DialogBase::mDescriptiveName);
    b.Member("mFlags", &DialogBase::mFlags);
    b.Member("mTaskID", &DialogBase::mTaskID);
    b.Lifecycle(&kDialogBaseLifecycle);
    b.Operation(eMetaOpSerialize, &DialogBase::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &DialogBase::MetaOperation_SerializeFinish);
}

META_DESCRIBE(DialogDialog)
{
    b.Name("DialogDialog");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mName", &DialogDialog::mName);
    // Only the branch keys are described here, not the branches, so handling a dialog through its
    // description does not reach the branch objects by itself.
    b.Member("mBranches", &DialogDialog::mBranches);
    b.Operation(eMetaOp4, &Succeed);
    b.Operation(eMetaOpCollectObjectsOfType, &DialogDialog::MetaOperation_CollectObjectsOfType);
}

META_DESCRIBE(DialogBranch)
{
    b.Name("DialogBranch");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mName", &DialogBranch::mName);
    b.Member("mItems", &DialogBranch::mItems);
    // The two single-item keys have to stay described so that older data can still deliver them;
    // MetaOperation_Serialize then moves them into the lists.
    b.Member("mEnterItemID", &DialogBranch::mEnterItemID);
    b.Member("mExitItemID", &DialogBranch::mExitItemID);
    b.Member("mEnterItems", &DialogBranch::mEnterItems);
    b.Member("mExitItems", &DialogBranch::mExitItems);
    b.Member("mEnterScript", &DialogBranch::mEnterScript);
    b.Member("mExitScript", &DialogBranch::mExitScript);
    b.Member("mPersistBGChore", &DialogBranch::mPersistBGChore);
    // Branches are made by their dialog or resource; reflection only deletes or destroys them.
    b.Lifecycle(&MetaLifecycleAbstract<DialogBranch>::kTable);
    b.Operation(eMetaOp4, &Succeed);
    b.Operation(eMetaOpSerialize, &DialogBranch::MetaOperation_Serialize);
    b.Operation(eMetaOpCollectObjectsOfType, &DialogBranch::MetaOperation_CollectObjectsOfType);
}

META_DESCRIBE(DialogItem::EnumPlaybackMode)
{
    DescribeEnumWrapper(b, "DialogItem::EnumPlaybackMode", kDialogItemPlaybackModeValues);
}

META_DESCRIBE(DialogItem)
{
    b.Name("DialogItem");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mExchanges", &DialogItem::mExchanges);
    b.Member("mName", &DialogItem::mName);
    b.Member("mDispTextProxy", &DialogItem::mDispTextProxy);
    b.Member("mPlaybackMode", &DialogItem::mPlaybackMode);
    b.Member("mEnterScript", &DialogItem::mEnterScript);
    b.Member("mExitScript", &DialogItem::mExitScript);
    b.Member("mExitTrigger", &DialogItem::mExitTrigger);
    b.Member("mBranchLink", &DialogItem::mBranchLink);
    b.Member("mbSpoken", &DialogItem::mbSpoken);
    b.Member("mbFallbackModeOn", &DialogItem::mbFallbackModeOn);
    b.Member("mFallbackInput", &DialogItem::mFallbackInput);
    b.Member("mbResetCurExchangeOnBranchReEntry", &DialogItem::mbResetCurExchangeOnBranchReEntry);
    b.Member("mbAllowAutoActing", &DialogItem::mbAllowAutoActing);
    b.Member("mbCutscene", &DialogItem::mbCutscene);
    b.Member("mhTexture", &DialogItem::mhTexture);
    b.Member("mUserData", &DialogItem::mUserData);
    // Items are made by their resource; reflection only deletes or destroys them.
    b.Lifecycle(&MetaLifecycleAbstract<DialogItem>::kTable);
    b.Operation(eMetaOp4, &Succeed);
    b.Operation(eMetaOpCollectObjectsOfType, &DialogItem::MetaOperation_CollectObjectsOfType);
}

// mType decides how mID is read: as the key of a line in the resource, or as the ID of a note in
// the exchange's own mNotes.
META_DESCRIBE(DialogExchange::ExchangeElem)
{
    b.Name("DialogExchange::ExchangeElem");
    b.Member("mID", &DialogExchange::ExchangeElem::mID);
    b.Member("mType", &DialogExchange::ExchangeElem::mType, MemberFlag_EnumInt);
}

// The cached key and the merged style guides are left out because both are worked out again, by
// RefreshKey or CopyFrom and by ValidateStyleGuides.
META_DESCRIBE(DialogExchange)
{
    b.Name("DialogExchange");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mElems", &DialogExchange::mElems);
    b.Member("mBranchLink", &DialogExchange::mBranchLink);
    b.Member("mEnterScript", &DialogExchange::mEnterScript);
    b.Member("mExitScript", &DialogExchange::mExitScript);
    b.Member("mDispTextProxy", &DialogExchange::mDispTextProxy);
    b.Member("mExitTrigger", &DialogExchange::mExitTrigger);
    b.Member("mhChore", &DialogExchange::mhChore);
    b.Member("mhTexture", &DialogExchange::mhTexture);
    b.Member("mNotes", &DialogExchange::mNotes);
    b.Lifecycle(&MetaLifecycleAbstract<DialogExchange>::kTable);
    b.Operation(eMetaOp4, &Succeed);
    b.Operation(eMetaOpCollectObjectsOfType, &DialogExchange::MetaOperation_CollectObjectsOfType);
}

META_DESCRIBE(DialogLine)
{
    b.Name("DialogLine");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mLangResProxy", &DialogLine::mLangResProxy);
}

META_DESCRIBE(DialogText)
{
    b.Name("DialogText");
    b.Base<DialogBase>(MemberFlag_BaseClass);
    b.Member("mName", &DialogText::mName);
    b.Member("mLangResProxy", &DialogText::mLangResProxy);
    b.Lifecycle(&MetaLifecycleAbstract<DialogText>::kTable);
    b.Operation(eMetaOp4, &Succeed);
}

// The resource's maps hold these; the resource writes the objects itself.
#define DIALOG_DESCRIBE_PTR(T)               \
    META_DESCRIBE(Ptr<T>)                    \
    {                                        \
        b.Name("Ptr<" #T ">");               \
        b.Flags(TypeFlag_NotSerialized);     \
    }
DIALOG_DESCRIBE_PTR(DialogDialog)
DIALOG_DESCRIBE_PTR(DialogBranch)
DIALOG_DESCRIBE_PTR(DialogItem)
DIALOG_DESCRIBE_PTR(DialogExchange)
DIALOG_DESCRIBE_PTR(DialogLine)
DIALOG_DESCRIBE_PTR(DialogText)
#undef DIALOG_DESCRIBE_PTR
