// Property-key callbacks: changes are recorded on the spot and the callbacks run once per frame
// in the deferred pass, with the last value, unless a set asks for immediate calls.
#include <list>
#include <vector>

#include "core/FunctionBase.h"
#include "resources/PropertySet.h"

// Connects a change of a property key to the functions registered for it. NotifyKeyChange marks
// the key's record as pending, passes the change down to child sets that see the same value, and
// then either runs the callbacks at once or queues the set in sPendingSets. RunDeferredCallbacks
// drains that queue through RunPendingCallbacks, which hands each marked record to
// CallKeyCallbacks. Callbacks may add or remove records and change keys while they run, so loops
// work on snapshots of keys, and a record in use is freed only when its call depth returns to
// zero.
bool gPropertyCallbacksOnUnchanged = false;

namespace {

// Holds plain pointers, so a set has to leave the list before it is destroyed. Membership is
// mirrored by eChange_InPendingList, and the two must change together.
std::list<PropertySet*> sPendingSets;
int32_t sDeferredPassCount = 0;

// Caps the repeats when callbacks keep changing keys, both in RunPendingCallbacks and in the
// sweeps of CallAllPass.
constexpr int32_t kMaxPasses = 10;
constexpr int32_t kDeferredBoundPerSet = 150;

const Symbol& UnchangedKey()
{
    static const Symbol kKey("Enable Callbacks For Unchanged Key Sets");
    return kKey;
}

void SetUnchangedSwitch(bool on)
{
    gPropertyCallbacksOnUnchanged = on;
}

// The set whose value this set sees for the key, without making handles.
PropertySet* FindKeyOwnerSet(PropertySet* pSet, const Symbol& key)
{
    // A key held by the set itself hides the same key in its parents. Otherwise parents are
    // searched depth first in list order, so the first parent that leads to the key wins.
    if (pSet->mKeyMap.count(key.GetCRC()))
        return pSet;
    for (PropertySet::ParentInfo& parent : pSet->mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        if (PropertySet* pOwner = FindKeyOwnerSet(pParent, key))
            return pOwner;
    }
    return nullptr;
}

} // namespace

void PropertySet::SetCallbacksOnUnchangedValues(bool on)
{
    gPropertyCallbacksOnUnchanged = on;
}

int32_t PropertySet::GetDeferredPassCount()
{
    return sDeferredPassCount;
}

int32_t PropertySet::GetPendingCount()
{
    return static_cast<int32_t>(sPendingSets.size());
}

void PropertySet::LeavePendingList()
{
    // The flag spares a walk through the whole list for sets that were never queued.
    if (!(mChangeFlags & eChange_InPendingList))
        return;
    for (auto it = sPendingSets.begin(); it != sPendingSets.end(); ++it)
    {
        if (*it == this)
        {
            sPendingSets.erase(it);
            break;
        }
    }
    mChangeFlags &= ~eChange_InPendingList;
}

PropertySet::KeyCallbacks* PropertySet::FindCallbacks(const Symbol& key)
{
    for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
        if (p->mKey == key)
            return p;
    return nullptr;
}

void PropertySet::FreeCallbacks(KeyCallbacks* pRecord)
{
    if (pRecord->mpPrev)
        pRecord->mpPrev->mpNext = pRecord->mpNext;
    else
        mpFirstCallbacks = pRecord->mpNext;
    if (pRecord->mpNext)
        pRecord->mpNext->mpPrev = pRecord->mpPrev;
    else
        mpLastCallbacks = pRecord->mpPrev;
    --mCallbackCount;
    delete pRecord;
}

void PropertySet::DeleteAllCallbacks()
{
    for (KeyCallbacks* p = mpFirstCallbacks; p;)
    {
        // Read before the record can be freed, since FreeCallbacks deletes it together with its
        // link.
        KeyCallbacks* pNext = p->mpNext;
        // A depth above zero means this record's callback list is being walked further up the
        // stack, so deleting it here would pull the list from under that call.
        if (p->mCallDepth == 0)
            FreeCallbacks(p);
        else
            p->mbDoomed = true; // freed when its calls return
        p = pNext;
    }
}

// Pairs with the increment of mCallDepth before a call. With two nested calls the depth goes 2, 1,
// 0, and only the outermost return may free the record. The caller must treat pRecord as gone
// afterwards.
void PropertySet::EndCall(KeyCallbacks* pRecord)
{
    if (--pRecord->mCallDepth == 0 && (pRecord->mCallbacks.IsEmpty() || pRecord->mbDoomed))
        FreeCallbacks(pRecord);
}

bool PropertySet::AddKeyCallback(const Symbol& key, FunctionBase* pFunction)
{
    KeyCallbacks* pRecord = FindCallbacks(key);
    if (!pRecord)
    {
        // One record serves all functions of a key. It is appended at the tail, so keys are
        // visited in the order in which they first got a callback.
        pRecord = new KeyCallbacks();
        pRecord->mKey = key;
        pRecord->mpPrev = mpLastCallbacks;
        if (mpLastCallbacks)
            mpLastCallbacks->mpNext = pRecord;
        else
            mpFirstCallbacks = pRecord;
        mpLastCallbacks = pRecord;
        ++mCallbackCount;
    }
    pRecord->mCallbacks.Add(pFunction);
    return true;
}

bool PropertySet::RemoveKeyCallback(const Symbol& key, const FunctionBase* pFunction)
{
    KeyCallbacks* pRecord = FindCallbacks(key);
    if (!pRecord || !pRecord->mCallbacks.Remove(pFunction))
        return false;
    // A record emptied by one of its own callbacks stays until EndCall sees depth zero.
    if (pRecord->mCallbacks.IsEmpty() && pRecord->mCallDepth == 0)
        FreeCallbacks(pRecord);
    return true;
}

bool PropertySet::HasKeyCallback(const Symbol& key, const FunctionBase* pFunction)
{
    KeyCallbacks* pRecord = FindCallbacks(key);
    if (!pRecord)
        return false;
    // A null function asks whether the key has a record at all.
    return !pFunction || pRecord->mCallbacks.Contains(pFunction);
}

bool PropertySet::RemoveAllCallbacks(const void* pObject)
{
    bool removed = false;
    for (KeyCallbacks* p = mpFirstCallbacks; p;)
    {
        KeyCallbacks* pNext = p->mpNext;
        if (p->mCallbacks.RemoveForTarget(pObject) > 0)
            removed = true;
        if (p->mCallbacks.IsEmpty() && p->mCallDepth == 0)
            FreeCallbacks(p);
        p = pNext;
    }
    return removed;
}

FunctionBase* PropertySet::CreateKeyFunction(const Symbol& key)
{
    return new PropertyKeyFunction(this, key);
}

// pSource is the set that holds the changed key, while this set may be that one or a descendant.
// With a null pKey no record is marked, but the runtime flag and the walk through the children
// still apply.
void PropertySet::NotifyKeyChange(int32_t kind, PropertySet* pSource, KeyInfo* pKey)
{
    bool due = false;
    if (pKey)
    {
        Symbol key = pKey->mKeyName;
        // A descendant that overrides the key, or gets it from another parent first, sees no
        // change. The walk ends here for it and does not go on to its children from this call.
        if (pSource != this && FindKeyOwnerSet(this, key) != pSource)
            return;
        if (KeyCallbacks* pRecord = FindCallbacks(key))
        {
            pRecord->mPending = 1;
            mChangeFlags |= eChange_CallbackPending;
            due = true;
        }
    }
    bool queue = false;
    // The kind is recorded only on the way into the queue; a set already queued just gains another
    // pending record.
    if (!(mChangeFlags & eChange_InPendingList) && due)
    {
        mChangeFlags |= static_cast<uint32_t>(kind);
        queue = true;
    }
    if (HasFlag(ePropertyFlag_Runtime))
        mChangeFlags |= eChange_RuntimeDirty;
    if (!mChildList.empty())
    {
        std::vector<PropertySet*> children = ChildrenSnapshot();
        for (PropertySet* pChild : children)
            pChild->NotifyKeyChange(kind, pSource, pKey);
    }
    // Children have been notified by now, so their records are marked before this set's callbacks
    // run. Returning here keeps the set out of the queue.
    if (due && HasFlag(ePropertyFlag_ImmediateCallbacks) && !(kind & eChange_NoImmediate))
    {
        RunPendingCallbacks(true);
        return;
    }
    // Tested a second time because notifying the children can run callbacks that queue this very
    // set. Without the test it would be listed twice.
    if (queue && !(mChangeFlags & eChange_InPendingList))
    {
        mChangeFlags |= eChange_InPendingList;
        sPendingSets.push_back(this);
    }
}

void PropertySet::NotifyKeyValueChanged(const Symbol& key)
{
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
    if (pKey)
        NotifyKeyChange(eChange_KeyChanged, pOwner, pKey);
}

// Works like NotifyKeyValueChanged, but eChange_NoImmediate makes even sets with immediate
// callbacks wait for the deferred pass.
void PropertySet::MarkKeyChanged(const Symbol& key)
{
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
    if (pKey)
        NotifyKeyChange(eChange_KeyChanged | eChange_NoImmediate, pOwner, pKey);
}

int32_t PropertySet::CallKeyCallbacks(KeyCallbacks* pRecord)
{
    // Copied because EndCall may delete the record, and the key is still needed for the removal
    // below.
    Symbol key = pRecord->mKey;
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
    if (!pKey || pKey->mValue.IsEmpty())
        return 0;
    // Only the outermost call for a key clears the running flag and carries out a postponed
    // removal. A nested call leaves both to it, since the outer one still uses the value.
    bool wasRunning = (pKey->mFlags.mFlags & eKeyFlag_CallbacksRunning) != 0;
    pKey->mFlags.mFlags |= eKeyFlag_CallbacksRunning;
    // Same-type stores keep the value's address, so one pointer serves every callback.
    ++pRecord->mCallDepth;
    int32_t calls = pRecord->mCallbacks.Call(pKey->mValue.GetValue(), pKey->mValue.GetType());
    EndCall(pRecord);
    if (!wasRunning)
        pKey->mFlags.mFlags &= ~eKeyFlag_CallbacksRunning;
    if (!wasRunning && (pKey->mFlags.mFlags & eKeyFlag_RemoveAfterCallbacks))
    {
        pKey->mFlags.mFlags &= ~eKeyFlag_RemoveAfterCallbacks;
        pOwner->RemoveKey(key);
    }
    return calls;
}

int32_t PropertySet::CallKeyCallbacks(const Symbol& key)
{
    KeyCallbacks* pRecord = FindCallbacks(key);
    return pRecord ? CallKeyCallbacks(pRecord) : 0;
}

int32_t PropertySet::RunPendingCallbacks(bool withChildren)
{
    int32_t calls = 0;
    if (mChangeFlags & eChange_CallbackPending)
    {
        int32_t pass = 0;
        for (; pass < kMaxPasses; ++pass)
        {
            // Cleared before the callbacks run, so that finding it set afterwards means a callback
            // changed something and another pass is due.
            mChangeFlags &= ~eChange_CallbackPending;
            // Records can go while callbacks run; walk a snapshot of the keys.
            std::vector<Symbol> keys;
            for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
                if (p->mPending)
                    keys.push_back(p->mKey);
            for (const Symbol& key : keys)
            {
                KeyCallbacks* pRecord = FindCallbacks(key);
                // An earlier callback may have freed this record, or already served it through a
                // nested run.
                if (!pRecord || !pRecord->mPending)
                    continue;
                // Reset before the call, so a change the callback makes to its own key marks the
                // record again for the next pass.
                pRecord->mPending = 0;
                calls += CallKeyCallbacks(pRecord);
            }
            if (!(mChangeFlags & eChange_CallbackPending))
                break;
        }
        // Reached only when the tenth pass still left changes; settling in that pass breaks out
        // with pass at 9. The remaining marks are dropped to end callbacks that trigger each other
        // forever.
        if (pass == kMaxPasses)
        {
            for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
                p->mPending = 0;
            mChangeFlags &= ~eChange_CallbackPending;
        }
    }
    LeavePendingList();
    uint32_t former = mChangeFlags;
    // All change flags end with the run, except the dirty mark of a runtime set.
    mChangeFlags = (HasFlag(ePropertyFlag_Runtime) && (former & eChange_RuntimeDirty)) ? uint32_t(eChange_RuntimeDirty) : 0u;
    if (withChildren && !mChildList.empty())
    {
        std::vector<PropertySet*> children = ChildrenSnapshot();
        for (PropertySet* pChild : children)
        {
            // A child already queued stays in the pending list until its own run.
            pChild->mChangeFlags |= former & ~eChange_InPendingList;
            calls += pChild->RunPendingCallbacks(true);
        }
    }
    return calls;
}

void PropertySet::RunDeferredCallbacks()
{
    ++sDeferredPassCount;
    size_t n = sPendingSets.size();
    if (n == 0)
        return;
    // Each run takes the front set off the list, while callbacks may append others that are served
    // in this same pass. Two queued sets allow 300 runs; what is left then waits for the next
    // pass.
    size_t bound = kDeferredBoundPerSet * n;
    for (size_t i = 0; i < bound && !sPendingSets.empty(); ++i)
        sPendingSets.front()->RunPendingCallbacks(false);
}

// Calls the callbacks chosen by match for every key with a value, pending or not. Later sweeps
// visit only records marked pending, and the loop ends once a sweep calls nothing.
template <class Match>
void PropertySet::CallAllPass(Match&& match)
{
    bool passedOver = false;
    for (int32_t sweep = 0; sweep < kMaxPasses; ++sweep)
    {
        bool calledAny = false;
        std::vector<Symbol> keys;
        for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
        {
            if (sweep == 0)
                p->mSavedPending = p->mPending;
            if (sweep == 0 || p->mPending)
                keys.push_back(p->mKey);
        }
        for (const Symbol& key : keys)
        {
            KeyCallbacks* pRecord = FindCallbacks(key);
            if (!pRecord)
                continue;
            KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
            if (!pKey || pKey->mValue.IsEmpty() || pOwner->HasFlag(ePropertyFlag_Generated))
                continue;
            bool other = false;
            // Looks the value up afresh on request, because an earlier callback may have replaced
            // or removed the key.
            auto lookup = [&](void*& pValue, MetaClassDescription*& pType) {
                KeyInfo* pNow = nullptr;
                PropertySet* pNowOwner = nullptr;
                GetKeyInfo(key, &pNow, &pNowOwner, eKeyInfo_SearchParents);
                if (!pNow || pNow->mValue.IsEmpty())
                    return false;
                pValue = pNow->mValue.GetValue();
                pType = pNow->mValue.GetType();
                return true;
            };
            ++pRecord->mCallDepth;
            int32_t called = match(pRecord->mCallbacks, lookup, &other);
            EndCall(pRecord);
            if (other)
                passedOver = true;
            // EndCall may have freed the record, so the old pointer cannot be used.
            pRecord = FindCallbacks(key);
            if (called > 0 && pRecord)
            {
                pRecord->mPending = 0;
                // If other callbacks of the key were passed over, the saved mark stays, and the
                // end of the function puts it back so that they still get their call.
                if (!other)
                    pRecord->mSavedPending = 0;
                calledAny = true;
            }
        }
        if (!calledAny)
            break;
    }
    if (passedOver)
        for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
            p->mPending |= p->mSavedPending;
}

void PropertySet::CallAllCallbacks(const void* pObject)
{
    CallAllPass([pObject](CallbackList& list, auto& lookup, bool* pOther) {
        return list.CallForTarget(pObject, lookup, pOther);
    });
}

void PropertySet::CallAllCallbacks(const std::set<intptr_t>& objects)
{
    CallAllPass([&objects](CallbackList& list, auto& lookup, bool* pOther) {
        return list.CallForTargets(objects, lookup, pOther);
    });
}

void PropertySet::CallKeyCallbacksOfOwners(const Set<void*>& owners)
{
    std::set<intptr_t> targets;
    for (void* p : owners)
        targets.insert(reinterpret_cast<intptr_t>(p));
    std::vector<Symbol> marked;
    // Remembers the marks that the targeted calls below would use up. They are set again
    // afterwards, so a later run still reaches the callbacks of everyone else.
    for (KeyCallbacks* p = mpFirstCallbacks; p; p = p->mpNext)
        if (p->mPending)
            marked.push_back(p->mKey);
    CallAllCallbacks(targets);
    for (const Symbol& key : marked)
        if (KeyCallbacks* pRecord = FindCallbacks(key))
        {
            pRecord->mPending = 1;
            mChangeFlags |= eChange_CallbackPending;
        }
}

void PropertySet::Initialize(PropertySet* pPrefs)
{
    if (pPrefs)
        pPrefs->AddKeyCallback(UnchangedKey(), new FunctionImpl<void (*)(bool)>(&SetUnchangedSwitch));
}

void PropertySet::Shutdown(PropertySet* pPrefs)
{
    if (!pPrefs)
        return;
    // A separate object on the stack stands for the one registered in Initialize, so removal
    // relies on functions comparing equal by content, not by address.
    FunctionImpl<void (*)(bool)> probe(&SetUnchangedSwitch);
    pPrefs->RemoveKeyCallback(UnchangedKey(), &probe);
}

bool PropertyKeyFunction::IsEqual(const FunctionBase* other) const
{
    // The cast gives null for a null pointer or another kind of function, and both count as
    // unequal.
    const auto* pOther = dynamic_cast<const PropertyKeyFunction*>(other);
    return pOther && pOther->mpSet == mpSet && pOther->mKey == mKey;
}

// Forwards the value it receives into mKey of mpSet, creating the key if needed. Registered on
// another set, it makes this key follow the other one.
void PropertyKeyFunction::Call(void* pValue, MetaClassDescription* pType)
{
    if (!mpSet)
        return;
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    mpSet->GetKeyInfo(mKey, &pKey, &pOwner, PropertySet::eKeyInfo_Create);
    if (pKey)
        pKey->SetValue(pOwner, pValue, pType);
}
