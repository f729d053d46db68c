/*
 * Holds keyed values for one set and lets it inherit others from parent sets, searched depth first
 * in list order. A lookup tries the remembered answers, then the set's own map, then a flattened
 * list of ancestors, and falls back to a recursive walk when that list no longer matches the
 * loaded sets. The two caches rest on PropertyKeyEpoch and the parent lists' shape count, so key
 * and parent changes must go through the wrappers that move them. Values are stored through
 * KeyInfo::SetValue, which also registers nested sets with the object cache and notifies. Parent
 * links are two-sided: the child's entry keeps its position in the parent's child list, and both
 * ends have to change together.
 */
#include "resources/PropertySet.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ConsoleText.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "core/MemoryPool.h"
#include "core/String.h"
#include "meta/MetaOperations.h"
#include "resources/AsyncObjectSave.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/MainThreadActions.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceLoad.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

// Numbers the names given to records that outlive their set. The destructor adds one to the old
// value, so the first suffix is _INVALID_1.prop; the atomic add keeps two sets destroyed on
// different threads from drawing the same number.
std::atomic<uint32_t> sInvalidCounter{0};

bool IsPropertySetType(MetaClassDescription* pType)
{
    return pType && pType == GetMetaClassDescription<PropertySet>();
}

// Gives the set held inside the value itself, not a copy, so flags and parents set through the
// pointer change the stored value. The pointer must not be used once the value is assigned again
// or its key record is erased.
PropertySet* AsSet(PropertyValue& value)
{
    return IsPropertySetType(value.GetType()) ? static_cast<PropertySet*>(value.GetValue()) : nullptr;
}

// Tells whether changes to this set concern the object cache: SetValue and RemoveKey register,
// release or mark records only when it holds. The set pointer is followed at once, so it must not
// be null.
bool OwnsNonRuntimeRecord(const PropertySet* pSet)
{
    return pSet->mpHandleObjectInfo && !pSet->mpHandleObjectInfo->IsRuntime();
}

} // namespace

// A handle that is not empty can still give null when its object cannot be had, so callers test
// the result and not the handle. An empty handle is turned away before GetObject is reached.
PropertySet* GetPropertySetOf(const Handle<PropertySet>& handle)
{
    if (handle.IsEmpty())
        return nullptr;
    return static_cast<PropertySet*>(handle.HandleBase::GetObject());
}

namespace {

// A parent's set as GetPropertySetOf gives it, inline for the lookups: a loaded parent is
// stamped used in this frame here; one that is not takes the handle's own path (which may load
// it).
PropertySet* ParentOf(PropertySet::ParentInfo& parent, int32_t frame)
{
    HandleObjectInfo* pInfo = parent.mhParent.GetHandleObjectInfo();
    // An entry without a record gives null and the callers step over it. A record without an
    // object is different: it falls through to the handle's own path below.
    if (!pInfo)
        return nullptr;
    if (PropertySet* pParent = static_cast<PropertySet*>(pInfo->mpObject))
    {
        pInfo->mLastUsedFrame = frame;
        return pParent;
    }
    return GetPropertySetOf(parent.mhParent);
}

// Own keys, then the parents in list order, depth first.
PropertySet::KeyInfo* FindInSetAndParents(PropertySet* pSet, uint64_t key, PropertySet** ppOwner, int32_t frame)
{
    // The owner is written on a hit and left alone on a miss, so callers set it beforehand. The
    // first hit ends the search: with parents A and B, and G the parent of A, the order is A, G,
    // B, and a key in both G and B answers from G. Nothing here counts depth, so the walk ends
    // only on a parent graph without cycles, which AddParent and DropParentsLeadingTo uphold.
    if (PropertySet::KeyInfo* pKey = pSet->mKeyMap.Find(key))
    {
        *ppOwner = pSet;
        return pKey;
    }
    for (PropertySet::ParentInfo& parent : pSet->mParentList)
    {
        PropertySet* pParent = ParentOf(parent, frame);
        if (!pParent)
            continue;
        if (PropertySet::KeyInfo* pKey = FindInSetAndParents(pParent, key, ppOwner, frame))
            return pKey;
    }
    return nullptr;
}

} // namespace

// ---- construction ----

PropertySet::ParentInfo::ParentInfo(const ParentInfo& other) : mhParent(other.mhParent)
{
    // The copy names the same place in the parent's child list and does not register a second
    // time. Only one of the two entries may later hand that position to RemoveChild. An
    // unregistered entry has no position worth copying.
    if (other.mbRegistered)
    {
        mbRegistered = true;
        mChildPosition = other.mChildPosition;
    }
}

PropertySet::ParentInfo& PropertySet::ParentInfo::operator=(const ParentInfo& other)
{
    mhParent = other.mhParent;
    // When the other entry is unregistered the old position stays behind here, so mChildPosition
    // may be read only after mbRegistered has been tested.
    mbRegistered = other.mbRegistered;
    if (other.mbRegistered)
        mChildPosition = other.mChildPosition;
    return *this;
}

ENGINE_DEFINE_POOLED_CLASS(PropertySet, "PropertySet", 8192, 2048, ePoolCategory)
ENGINE_DEFINE_POOLED_CLASS(PropertySet::KeyCallbacks, "PropertySet::KeyCallbacks", 32768, 4096, ePoolCategory)

std::atomic<MemoryPool*>& PropertySetDetail::KeyRecordPool(size_t nodeBytes)
{
    // The pool is made on the first call and shared by later ones, so nodeBytes counts only that
    // first time and every caller has to pass the same size. The atomic holds a plain pointer and
    // does not own the pool, so nothing here destroys it at exit.
    static std::atomic<MemoryPool*> sPool{new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))
                                              MemoryPool(false, "PropertySet::KeyInfo", int32_t(nodeBytes), 32768, 4096,
                                                         ePoolCategory)};
    return sPool;
}

PropertySet::PropertySet() = default;

PropertySet::PropertySet(const PropertySet& other)
{
    *this = other;
}

PropertySet& PropertySet::operator=(const PropertySet& other)
{
    if (&other == this)
        return *this;
    // Only these two flags travel with a copy. The others stay as they are here, among them the
    // one that says this set owns its runtime record, which the destructor acts on.
    SetFlag(ePropertyFlag_Embedded, (other.mPropertyFlags.mFlags & ePropertyFlag_Embedded) != 0);
    SetFlag(ePropertyFlag_ImmediateCallbacks, (other.mPropertyFlags.mFlags & ePropertyFlag_ImmediateCallbacks) != 0);
    // Overwrites matching keys, links the source's parents and uses no filter. Keys that only this
    // set holds are kept, so assignment merges and does not replace. A generated source
    // contributes its parents but none of its keys.
    ImportKeyValues(const_cast<PropertySet&>(other), false, true, Handle<PropertySet>(), true);
    return *this;
}

// The order matters. A running save is waited for while the keys still exist. The redirect is
// cleared before ClearKeys, which would otherwise follow it and empty the target's map instead of
// this one. DetachChildren calls GetHandle, which can make a runtime record and set the ownership
// flag, so it has to run before that flag is tested below.
PropertySet::~PropertySet()
{
    DropParentMemo();
    FinishPendingSave();
    mhRedirect.Clear();
    ClearParents(1);
    DetachChildren();
    ClearKeys(true);
    LeavePendingList();
    if (HasFlag(ePropertyFlag_OwnsRuntimeHandle) && mpHandleObjectInfo)
    {
        HandleObjectInfo* pInfo = mpHandleObjectInfo;
        mpHandleObjectInfo = nullptr;
        // Scripts that hold the record lose the script object that stands for it.
        if (pInfo->mScriptLockCount > 0 && ObjectCache::GetEnvironment().DetachScriptObject)
            ObjectCache::GetEnvironment().DetachScriptObject(pInfo);
        // The count includes the one GetHandle added on this set's behalf, which is given back at
        // the end of this branch. Above 2, the record is renamed and marked detached, so a later
        // lookup of the old name does not end at a record without an object.
        if (pInfo->GetHandleCount() > 2)
        {
            // Handles to this set outlive it: they keep a record that names nothing.
            String suffix("_INVALID_");
            suffix += std::to_string(sInvalidCounter.fetch_add(1) + 1).c_str();
            suffix += ".prop";
            Symbol newName = pInfo->GetObjectName().Concat(suffix.c_str());
            pInfo->SetObject(nullptr);
            pInfo->SetFlag(HandleObjectInfo::eFlag_Loaded, false);
            pInfo->SetFlag(HandleObjectInfo::eFlag_Detached, true);
            // With a table the rename goes through it, since it files the record; without one only
            // the record's own name changes.
            if (HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get())
                pTable->RenameRecord(pInfo, newName);
            else
                pInfo->SetObjectName(newName);
        }
        else
        {
            pInfo->SetObject(nullptr);
        }
        pInfo->AdjustHandleCount(-1);
    }
    else if (mpHandleObjectInfo && mpHandleObjectInfo->GetObjectPointer() == this)
    {
        // This record is not the set's own, so it keeps its name and counts and loses only the
        // pointer. The test above matters: a record that has been given another object since must
        // keep that object.
        mpHandleObjectInfo->mpObject = nullptr;
    }
}

// Waits for the save started by MetaOperation_Save, if there is one, and tells whether it
// succeeded. The destructor, a new save, a copy and a delete all wait here before going on; only
// the copy looks at the answer.
bool PropertySet::FinishPendingSave()
{
    return FinishObjectSave(&mpPendingSave);
}

// Success means that the save was accepted, not that the bytes were written: the outcome is
// learned from FinishPendingSave through mpPendingSave. The user data must be a
// ResourceSaveRequest; a null set or request fails before anything is waited for.
int32_t PropertySet::MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    const ResourceSaveRequest* pRequest = static_cast<const ResourceSaveRequest*>(pUserData);
    if (!pSet || !pRequest)
        return eMetaOp_Fail;
    // One copy at a time: a newer image must not be overtaken by an older one.
    pSet->FinishPendingSave();
    return SaveObjectAsync(pSet, pDesc, *pRequest, &pSet->mpPendingSave) ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t PropertySet::MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (pObj)
        static_cast<PropertySet*>(pObj)->FinishPendingSave();
    int32_t result = ResourceLoad::MetaOperation_Copy(pObj, pDesc, pMember, pUserData);
    // The copy is written through the set's own save, which may still be copying: a copy
    // answers only once its bytes landed (or failed to).
    ResourceCopyRequest* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    // The request's object need not be pObj, so its pending save is waited for separately. A
    // failed write turns a result that was a success so far into a failure.
    if (pRequest && pRequest->mpObject && !static_cast<PropertySet*>(pRequest->mpObject)->FinishPendingSave())
        result = eMetaOp_Fail;
    return result;
}

// The set to wait for is the one the request's entry holds (the caller may pass no object).
int32_t PropertySet::MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    if (const ResourceDeleteRequest* pRequest = static_cast<const ResourceDeleteRequest*>(pUserData))
    {
        if (pRequest->mpInfo && pRequest->mpInfo->GetObjectPointer())
            pSet = static_cast<PropertySet*>(pRequest->mpInfo->GetObjectPointer());
    }
    if (pSet)
        pSet->FinishPendingSave();
    // The original pObj is passed on, even when null. The set taken from the request served only
    // for the wait.
    return ObjectCache::MetaOperation_Operation71(pObj, pDesc, pMember, pUserData);
}

// The first record wins and later calls change nothing. Code that means to replace the record
// clears mpHandleObjectInfo first, as SetValue does for a newly stored nested set.
void PropertySet::SetHandleObjectInfo(HandleObjectInfo* pInfo)
{
    if (!mpHandleObjectInfo)
        mpHandleObjectInfo = pInfo;
}

// Finds a record in three steps: the one already known, then one that a registered child names
// this set by, and last a new runtime record. The second step keeps a set from getting two
// records, which would make handles to the same set compare unequal. Without a table the result is
// an empty handle, so callers cannot count on a record.
Handle<PropertySet> PropertySet::GetHandle()
{
    if (mpHandleObjectInfo)
        return Handle<PropertySet>(mpHandleObjectInfo);
    if (!mChildList.empty())
    {
        PropertySet* pChild = mChildList.front().Get();
        for (ParentInfo& parent : pChild->mParentList)
        {
            if (parent.mbRegistered && parent.mhParent.GetHandleObjectInfo() &&
                parent.mhParent.GetHandleObjectInfo()->GetObjectPointer() == this)
            {
                mpHandleObjectInfo = parent.mhParent.GetHandleObjectInfo();
                return Handle<PropertySet>(mpHandleObjectInfo);
            }
        }
    }
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pTable)
        return Handle<PropertySet>();
    Handle<PropertySet> handle = pTable->AddRuntimeObject(GetMetaClassDescription<PropertySet>(), this, false, ResourceAddress());
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo(); pInfo && pInfo != GetEmptyHandleObjectInfo())
    {
        mpHandleObjectInfo = pInfo;
        SetFlag(ePropertyFlag_OwnsRuntimeHandle, true);
        // This count belongs to the set and not to the returned handle. The destructor gives it
        // back when it sees the ownership flag, so flag and count must be set together.
        pInfo->AdjustHandleCount(1);
    }
    return handle;
}

// ---- key records ----

PropertySet::KeyInfo* PropertySet::FindOwnKey(const Symbol& key)
{
    return mKeyMap.Find(key.GetCRC());
}

// Returns an existing record untouched and without a notice, so callers may use it without looking
// first. Inserting a new one moves the key epoch, which ends remembered misses for this key in
// sets that inherit from here. The new record has a name and flags but no value yet.
PropertySet::KeyInfo* PropertySet::CreateKeyRecord(const Symbol& key)
{
    auto [it, inserted] = mKeyMap.try_emplace(key.GetCRC());
    KeyInfo* pKey = &it->second;
    if (!inserted)
        return pKey;
    // The name has to be in place before the notice goes out. RecallLookup also compares it with
    // the key asked for to confirm a remembered record.
    pKey->mKeyName = key;
    pKey->mFlags.mFlags = HasFlag(ePropertyFlag_Generated) ? uint32_t(eKeyFlag_Generated) : 0u;
    NotifyKeyChange(eChange_KeyCreated, this, pKey);
    return pKey;
}

// Pointers to the record end here. The map's erase moves the key epoch, and that is what stops
// other sets' memos from following their stored pointer to it.
void PropertySet::DestroyKeyRecord(KeyMap::iterator it)
{
    mKeyMap.erase(it);
}

// A redirect to the set itself counts as none. Longer loops are not seen here, which is why
// callers that follow the chain in a loop limit their hops.
PropertySet* PropertySet::GetRedirectTarget()
{
    if (mhRedirect.IsEmpty())
        return nullptr;
    PropertySet* pTarget = GetPropertySetOf(mhRedirect);
    return pTarget == this ? nullptr : pTarget;
}

// Search mode looks at own keys and then parents, and does not follow redirects. Create mode
// ignores parents: it takes an own key, else one along the redirect chain, else makes the key in
// the last set of the chain. Any other mode looks at own keys only. Both outputs are null when
// nothing is found. The owner can be another set than this one, and SetValue must be given that
// owner.
void PropertySet::GetKeyInfo(const Symbol& key, KeyInfo** ppKeyInfo, PropertySet** ppOwner, int32_t mode)
{
    *ppKeyInfo = nullptr;
    *ppOwner = nullptr;
    if (mode == eKeyInfo_SearchParents)
    {
        *ppKeyInfo = FindWithParents<true>(key.GetCRC(), ppOwner);
        return;
    }
    if (KeyInfo* pKey = FindOwnKey(key))
    {
        *ppKeyInfo = pKey;
        *ppOwner = this;
        return;
    }
    if (mode == eKeyInfo_Create)
    {
        // With this set redirecting to B and B to C, a key found in none of them is created in C.
        // An own key of this set was returned above, so it wins over the redirect.
        PropertySet* pSet = this;
        // Bounded so that a redirect loop cannot spin: each hop must find a new set.
        for (int hops = 0; hops < 64; ++hops)
        {
            PropertySet* pNext = pSet->GetRedirectTarget();
            if (!pNext)
                break;
            pSet = pNext;
            if (KeyInfo* pKey = pSet->FindOwnKey(key))
            {
                *ppKeyInfo = pKey;
                *ppOwner = pSet;
                return;
            }
        }
        *ppKeyInfo = pSet->CreateKeyRecord(key);
        *ppOwner = pSet;
        return;
    }
}

// One count for the parent lists of the whole process. FindInParents compares it with the value
// its order was built at, so a change to an unrelated set's parents also causes a rebuild.
std::atomic<uint64_t> PropertySet::ParentList::sShapeCount{0};

// The uncached search, used when the flattened order cannot be used or has just proved outdated.
// It assumes the set's own keys have already missed, and it may load parents through ParentOf.
PropertySet::KeyInfo* PropertySet::WalkParents(uint64_t key, PropertySet** ppOwner, int32_t frame)
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = ParentOf(parent, frame);
        if (!pParent)
            continue;
        if (KeyInfo* pKey = FindInSetAndParents(pParent, key, ppOwner, frame))
            return pKey;
    }
    return nullptr;
}

// Remembered lookups through the order: a table per set of four-entry buckets (one cache line
// each), sized to the keys it is asked for. An entry answers while no key map in the process
// gained or lost a key since it was made (PropertyKeyEpoch: each new epoch the table sees starts
// a new generation of entries) and the order is the one it was made with (the table goes with
// it). A hit keeps the record (whose own key confirms the match), a miss the whole key. A bucket
// keeps its four low key words side by side, so one compare finds the way; the newest entry of
// a low key word is always the first way holding it (entries go in at the front).
struct PropertySet::ParentLookupMemo
{
    // The top bit of the 16-bit word; the step count uses the lower 15. An order has at most 256
    // steps, so the two cannot collide: a miss after 5 steps is stored as 0x8005.
    static constexpr uint16_t kMiss = 0x8000; // in mSteps: no set of the order holds the key
    static constexpr uint32_t kWays = 4;

    struct alignas(64) Bucket
    {
        uint32_t mKeyLow[kWays];
        uint16_t mGeneration[kWays]; // 0: empty
        uint16_t mSteps[kWays];      // steps of the order the lookup took, | kMiss
        uint64_t mWord[kWays];       // the record on a hit, the key on a miss

        // One bit per way whose low key word is the key's.
        uint32_t Match(uint32_t keyLow) const
        {
#if defined(__SSE2__)
            // The aligned load needs mKeyLow to stay the first member of the 64-byte aligned
            // bucket. Matches in ways 1 and 3 give binary 1010. An unused way holds zero and so
            // matches a key whose low word is zero; its generation of 0 is never current, which is
            // how the caller rejects it.
            const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(mKeyLow));
            const __m128i equal = _mm_cmpeq_epi32(words, _mm_set1_epi32(int32_t(keyLow)));
            return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(equal)));
#else
            uint32_t ways = 0;
            for (uint32_t way = 0; way < kWays; ++way)
                ways |= uint32_t(mKeyLow[way] == keyLow) << way;
            return ways;
#endif
        }
        // Moves the entries before the way one way back, emptying the first.
        void ShiftDown(uint32_t way)
        {
            // Runs from the back so that an entry is copied before it is overwritten. With way 2,
            // entry 1 goes to 2 and entry 0 to 1, while way 3 is untouched. Way 0 still holds its
            // old content afterwards, and the caller must write it.
            for (; way > 0; --way)
            {
                mKeyLow[way] = mKeyLow[way - 1];
                mGeneration[way] = mGeneration[way - 1];
                mSteps[way] = mSteps[way - 1];
                mWord[way] = mWord[way - 1];
            }
        }
    };
    // Four ways take 16 bytes of key words, 8 of generations, 8 of steps and 32 of words, which
    // makes 64. Another field or way would break the single-line layout.
    static_assert(sizeof(Bucket) == 64);

    // The capacity must be a power of two and at least 4, since the bucket is picked with a mask:
    // 16 entries make 4 buckets and a mask of 3. The buckets start zeroed, so their generation 0
    // reads as empty. A failed allocation leaves mpBuckets null, which the creator has to test
    // before use.
    explicit ParentLookupMemo(uint32_t capacity)
        : mpBuckets(new (std::align_val_t(64), std::nothrow) Bucket[capacity / kWays]()),
          mBucketMask(capacity / kWays - 1)
    {
    }
    // Memory from the aligned form of new has to go back through the matching aligned delete.
    // Buckets have no destructor to run, so releasing the block is enough.
    ~ParentLookupMemo() { ::operator delete[](mpBuckets, std::align_val_t(64)); }
    ParentLookupMemo(const ParentLookupMemo&) = delete;
    ParentLookupMemo& operator=(const ParentLookupMemo&) = delete;

    Bucket& BucketOf(uint64_t key) const
    {
        // The bucket comes from bits 32 and up of the product, while Match compares the low 32
        // bits of the key itself. Two keys that share a bucket can therefore still be told apart
        // by their low words in most cases, and the full check in RecallLookup settles the rest.
        const uint64_t spread = key * 0x9E3779B97F4A7C15ull;
        return mpBuckets[uint32_t(spread >> 32) & mBucketMask];
    }
    uint32_t Capacity() const { return (mBucketMask + 1) * kWays; }
    // Entries made before the epoch moved to this value stop answering.
    void Follow(uint64_t epoch)
    {
        if (mEpoch != epoch)
            StartGeneration(epoch);
    }
    void StartGeneration(uint64_t epoch);

    Bucket* mpBuckets;
    uint32_t mBucketMask;
    uint64_t mEpoch = 0;
    uint16_t mGeneration = 1;
    uint32_t mLookups = 0;  // remembered since the table was sized
    uint32_t mReplaced = 0; // live entries of other keys given up for a new one in that time
};

namespace {

// A set looked up through its parents this often gets a memo; it starts small and doubles while
// keys keep pushing each other out (more than one remembered answer in 64), up to 32 KB.
constexpr uint32_t kMemoAfterLookups = 32;
constexpr uint32_t kFirstMemoEntries = 16;
// 2048 entries are 512 buckets of 64 bytes, or 32768 bytes. Seven doublings lead there from 16.
// Both limits have to be powers of two for the bucket mask to work.
constexpr uint32_t kMostMemoEntries = 2048;

} // namespace

// Resets the lookup count as well, so the set has to be searched through its parents another 32
// times before a new memo is made. The memo only points at key records, so deleting it frees none
// of them.
void PropertySet::DropParentMemo()
{
    delete mpParentMemo;
    mpParentMemo = nullptr;
    mParentLookups = 0;
}

// The all-ones value stands for no shape count, so the next FindInParents builds the order again.
// The memo goes too, because its step counts are positions in that order. The step list itself is
// left until the rebuild, so a caller may still hold a reference to a step.
void PropertySet::ForgetSearchOrder()
{
    mSearchShapeCount = ~uint64_t(0);
    DropParentMemo();
}

// A remembered step no longer holds: the order is made again once a set was loaded or replaced
// there, and this lookup walks the lists. No owner asked for: the walk still needs a place.
[[gnu::noinline]] PropertySet::KeyInfo* PropertySet::HandOverToWalk(const SearchStep& step, uint64_t key,
                                                                    PropertySet** ppOwner, int32_t frame)
{
    // The order is thrown away only when a set is present now. If none is loaded, the walk below
    // may load one, and the next lookup then sees the difference. The memo may be gone on return,
    // so RecallLookup leaves at once with this result.
    HandleObjectInfo* pInfo = step.mpParent->mhParent.GetHandleObjectInfo();
    if (pInfo && pInfo->mpObject)
        ForgetSearchOrder();
    PropertySet* pOwner = nullptr;
    return WalkParents(key, ppOwner ? ppOwner : &pOwner, frame);
}

[[gnu::noinline]] void PropertySet::ParentLookupMemo::StartGeneration(uint64_t epoch)
{
    mEpoch = epoch;
    // Raising the number makes all entries stale without touching the buckets. It has 16 bits, so
    // after 65535 it wraps to 0, the mark of an empty way. The buckets are then wiped and counting
    // restarts at 1; otherwise an entry made long ago in generation 1 would seem current again.
    if (++mGeneration == 0)
    {
        for (uint32_t i = 0; i < Capacity() / kWays; ++i)
            mpBuckets[i] = Bucket();
        mGeneration = 1;
    }
}

// True means that the lookup is answered, and a null key then is a remembered miss that the caller
// must not search again. False means that nothing usable is remembered. The owner is written on a
// hit only, and without kWithOwner the owner pointer may be null.
template <bool kWithOwner>
[[gnu::always_inline]] inline bool PropertySet::RecallLookup(uint64_t key, PropertySet** ppOwner, KeyInfo** ppKey)
{
    // Asked first, while nothing waits on it: made after the probe, the call stalled the lookup
    // (about a fifth of its time).
    const int32_t frame = ResourceClock::GetFrameNumber();
    ParentLookupMemo& memo = *mpParentMemo;
    memo.Follow(PropertyKeyEpoch::Get());
    const ParentLookupMemo::Bucket& bucket = memo.BucketOf(key);
    const uint32_t ways = bucket.Match(uint32_t(key));
    if (ways == 0)
        return false;
    // The newest entry of this low key word: when it is of an older generation, so are the rest.
    const uint32_t way = uint32_t(__builtin_ctz(ways));
    if (bucket.mGeneration[way] != memo.mGeneration)
        return false;
    const uint32_t stepsWord = bucket.mSteps[way];
    const uint64_t word = bucket.mWord[way];
    KeyInfo* pKey = nullptr;
    if (stepsWord & ParentLookupMemo::kMiss)
    {
        // Matching low words prove only 32 of the 64 bits. A miss has no record to confirm it, so
        // the full key was stored in place of the pointer.
        if (word != key)
            return false;
    }
    else
    {
        pKey = reinterpret_cast<KeyInfo*>(word);
        // The stored pointer may be followed only after the generation test above: erasing any key
        // record moves the epoch, and Follow would then have made this entry stale.
        if (pKey->mKeyName.GetCRC() != key)
            return false;
    }
    const uint32_t steps = stepsWord & ~uint32_t(ParentLookupMemo::kMiss);
    PropertySet* pOwner = this;
    // The loops below run their body before testing the end, so a count of zero must not reach
    // them.
    if (steps != 0)
    {
        // The same steps with the same checks and stamps as the lookup that was remembered,
        // without looking into the sets known to hold no such key.
        const SearchStep* pStep = mSearchSteps.data();
        const SearchStep* const pEnd = pStep + steps;
        // When every step of the order had a set, the loop can leave out the test for steps
        // without one. BuildSearchOrder works the flag out once for the whole order.
        if (mbEveryStepHasSet)
        {
            do
            {
                HandleObjectInfo* pInfo = pStep->mpParent->mhParent.GetHandleObjectInfo();
                if (!pInfo || pInfo->mpObject != pStep->mpSet)
                {
                    *ppKey = HandOverToWalk(*pStep, key, ppOwner, frame);
                    return true;
                }
                pInfo->mLastUsedFrame = frame;
            } while (++pStep != pEnd);
            // The count includes the step that held the key, so the last step checked is the
            // owner. A key found at the third step is stored with 3, and pEnd[-1] is index 2.
            if constexpr (kWithOwner)
                pOwner = pEnd[-1].mpSet;
        }
        else
        {
            do
            {
                HandleObjectInfo* pInfo = pStep->mpParent->mhParent.GetHandleObjectInfo();
                PropertySet* pSet = pStep->mpSet;
                if (pSet)
                {
                    // A step with a set must still name that same set. A step without one was
                    // passed over because its parent had no record; if a record is there now, the
                    // walk has to look at it, since it may lead to a set that holds the key.
                    if (!pInfo || pInfo->mpObject != pSet)
                    {
                        *ppKey = HandOverToWalk(*pStep, key, ppOwner, frame);
                        return true;
                    }
                    pInfo->mLastUsedFrame = frame;
                    if constexpr (kWithOwner)
                        pOwner = pSet;
                }
                else if (pInfo)
                {
                    *ppKey = HandOverToWalk(*pStep, key, ppOwner, frame);
                    return true;
                }
            } while (++pStep != pEnd);
        }
    }
    if constexpr (kWithOwner)
    {
        if (pKey)
            *ppOwner = pOwner;
    }
    *ppKey = pKey;
    return true;
}

// Stores the answer of a full pass over the order. The step count is the number of steps visited,
// including the one that held the key. The key is null for a miss. Call it only after the set's
// own keys have missed, because a recalled answer skips them.
void PropertySet::RememberLookup(uint64_t key, KeyInfo* pKey, uint32_t steps)
{
    if (!mpParentMemo)
    {
        // The first 31 searches only count; the 32nd makes the memo and is its first entry. If
        // allocating the memo object fails, the count stays up and the next search tries again. If
        // only its buckets fail, DropParentMemo starts the count over.
        if (++mParentLookups < kMemoAfterLookups)
            return;
        mpParentMemo = new (std::nothrow) ParentLookupMemo(kFirstMemoEntries);
        if (!mpParentMemo)
            return;
        if (!mpParentMemo->mpBuckets)
        {
            DropParentMemo();
            return;
        }
    }
    ParentLookupMemo* pMemo = mpParentMemo;
    pMemo->Follow(PropertyKeyEpoch::Get());
    // The size is reviewed once per four times the capacity. With 16 entries that is every 64
    // remembered answers, and the table is crowded from the second replaced entry on, since 1 * 64
    // is not more than 64 but 2 * 64 is.
    if (++pMemo->mLookups >= 4 * pMemo->Capacity())
    {
        const uint32_t capacity = pMemo->Capacity();
        const bool crowded = pMemo->mReplaced * 64 > pMemo->mLookups;
        pMemo->mLookups = 0;
        pMemo->mReplaced = 0;
        if (crowded && capacity < kMostMemoEntries)
        {
            ParentLookupMemo* pLarger = new (std::nothrow) ParentLookupMemo(capacity * 2);
            if (pLarger && pLarger->mpBuckets)
            {
                // Entries are not carried over: the larger table starts empty and fills again. It
                // must follow the epoch before its generation is read below, or the new entry
                // would be stamped with a generation that ends at the next lookup. If the larger
                // table cannot be had, the current one stays in use.
                delete pMemo;
                mpParentMemo = pMemo = pLarger;
                pMemo->Follow(PropertyKeyEpoch::Get());
            }
            else
                delete pLarger;
        }
    }
    ParentLookupMemo::Bucket& bucket = pMemo->BucketOf(key);
    const uint16_t generation = pMemo->mGeneration;
    // The newest entry of the same low key word (the only one that can answer) is replaced where
    // it stands; otherwise the oldest falls out. The new answer goes first.
    uint32_t slot = ParentLookupMemo::kWays - 1;
    // Replacing the entry with the same low word keeps at most one such entry per bucket, so the
    // first match is the one to trust. Only a live entry pushed out by a different key counts as
    // crowding; filling an empty or stale way costs nothing.
    if (const uint32_t same = bucket.Match(uint32_t(key)))
        slot = uint32_t(__builtin_ctz(same));
    else if (bucket.mGeneration[slot] == generation)
        ++pMemo->mReplaced;
    bucket.ShiftDown(slot);
    bucket.mKeyLow[0] = uint32_t(key);
    bucket.mGeneration[0] = generation;
    bucket.mSteps[0] = uint16_t(pKey ? steps : (steps | ParentLookupMemo::kMiss));
    bucket.mWord[0] = pKey ? reinterpret_cast<uintptr_t>(pKey) : key;
}

// The owner is written on a hit only, so GetKeyInfo clears it first. A set without parents returns
// before any order or memo is made for it.
template <bool kWithOwner>
[[gnu::always_inline]] inline PropertySet::KeyInfo* PropertySet::FindWithParents(uint64_t key, PropertySet** ppOwner)
{
    // A remembered answer was made after this set's own keys missed; no key map anywhere has
    // changed since (else the memo would not answer), so they still miss and need no probe.
    KeyInfo* pKey = nullptr;
    if (mpParentMemo && RecallLookup<kWithOwner>(key, ppOwner, &pKey))
        return pKey;
    pKey = mKeyMap.Find(key);
    if (pKey)
    {
        *ppOwner = this;
        return pKey;
    }
    return mParentList.empty() ? nullptr : FindInParents(key, ppOwner, ResourceClock::GetFrameNumber());
}

PropertySet::KeyInfo* PropertySet::FindKeyWithParents(uint64_t key)
{
    KeyInfo* pKey = nullptr;
    if (mpParentMemo && RecallLookup<false>(key, nullptr, &pKey))
        return pKey;
    // The slower path sits in its own function that is kept out of line, so a remembered answer
    // stays short at the places that call it.
    return FindKeyWithParentsUnremembered(key);
}

[[gnu::noinline]] PropertySet::KeyInfo* PropertySet::FindKeyWithParentsUnremembered(uint64_t key)
{
    if (KeyInfo* pKey = mKeyMap.Find(key))
        return pKey;
    PropertySet* pOwner = nullptr;
    return mParentList.empty() ? nullptr : FindInParents(key, &pOwner, ResourceClock::GetFrameNumber());
}

// The cached order answers as the walk would, visiting (and stamping used) the same sets in the
// same order. It holds while no parent list changed shape and each entry still names the set
// it named; an entry that now names another set, or none loaded, hands over to the walk, which
// then loads what it would have loaded. A set destroyed with parents changes its list's shape;
// one destroyed without leaves its entry naming no set.
PropertySet::KeyInfo* PropertySet::FindInParents(uint64_t key, PropertySet** ppOwner, int32_t frame)
{
    // Catches changed parent lists only. Sets loaded or replaced since are found step by step
    // below.
    if (mSearchShapeCount != ParentList::GetShapeCount())
        BuildSearchOrder();
    if (!mbSearchOrderUsable)
        return WalkParents(key, ppOwner, frame);
    const SearchStep* pSteps = mSearchSteps.data();
    const uint32_t stepCount = uint32_t(mSearchSteps.size());
    for (uint32_t i = 0; i < stepCount; ++i)
    {
        const SearchStep& step = pSteps[i];
        HandleObjectInfo* pInfo = step.mpParent->mhParent.GetHandleObjectInfo();
        // No record now and no set when the order was made means that nothing changed, so the step
        // is skipped as the walk would skip it. If the step did have a set, the order is wrong
        // from here on.
        if (!pInfo)
        {
            if (!step.mpSet)
                continue;
            return WalkParents(key, ppOwner, frame);
        }
        PropertySet* pSet = static_cast<PropertySet*>(pInfo->mpObject);
        // An empty slot goes to the walk, which can load the parent. The order is dropped only
        // when a set is present that differs from the remembered one; after a load by the walk,
        // that happens on the next lookup. Neither case is remembered.
        if (!pSet || pSet != step.mpSet)
        {
            // A set loaded or replaced since: the order is made again on the next lookup.
            if (pSet)
                ForgetSearchOrder();
            return WalkParents(key, ppOwner, frame);
        }
        pInfo->mLastUsedFrame = frame;
        if (KeyInfo* pKey = pSet->mKeyMap.Find(key))
        {
            *ppOwner = pSet;
            // The index counts from zero, so a key found at index 2 is stored with 3 steps. A miss
            // stores the whole length, because all steps have to hold for it to stay true.
            RememberLookup(key, pKey, i + 1);
            return pKey;
        }
    }
    RememberLookup(key, nullptr, stepCount);
    return nullptr;
}

// The memo goes first, since its step counts refer to the list being cleared. When the graph is
// too large, the shape count is still kept, so building is not tried again until some parent list
// changes or ForgetSearchOrder runs; until then lookups use the walk.
bool PropertySet::BuildSearchOrder()
{
    DropParentMemo();
    mSearchSteps.clear();
    mSearchShapeCount = ParentList::GetShapeCount();
    mbSearchOrderUsable = AppendSearchSteps(this);
    if (!mbSearchOrderUsable)
        mSearchSteps.clear();
    mbEveryStepHasSet = true;
    for (const SearchStep& step : mSearchSteps)
        mbEveryStepHasSet = mbEveryStepHasSet && step.mpSet;
    return mbSearchOrderUsable;
}

// Adds the ancestors in the order of the recursive walk: each parent, then its own parents, then
// the next one in the list. Objects are read straight from their records, so building the order
// loads nothing. False means that the order is incomplete and must not be used.
bool PropertySet::AppendSearchSteps(PropertySet* pSet)
{
    // Shared ancestors appear once per path, as the walk meets them; a graph with too many paths
    // (or a cycle made by editing lists directly) is left to the walk.
    constexpr size_t kMaxSteps = 256;
    for (const ParentInfo& parent : pSet->mParentList)
    {
        // Tested before adding, so 256 steps are accepted and the 257th gives up. This also ends
        // the recursion on a cycle.
        if (mSearchSteps.size() >= kMaxSteps)
            return false;
        HandleObjectInfo* pInfo = parent.mhParent.GetHandleObjectInfo();
        PropertySet* pParent = pInfo ? static_cast<PropertySet*>(pInfo->mpObject) : nullptr;
        // Keeps the address of the list entry, which is good only while that list keeps its shape;
        // the shape count guards it. A parent that is not loaded is noted with a null set and not
        // entered.
        mSearchSteps.push_back(SearchStep{&parent, pParent});
        if (pParent && !AppendSearchSteps(pParent))
            return false;
    }
    return true;
}

bool PropertySet::HasKey(const Symbol& key, bool searchParents)
{
    if (FindOwnKey(key))
        return true;
    return searchParents && HasKeyInParents(key);
}

// An own key ends the search even if its value pointer is null. For parents a null result means
// trying the next one, so a key without a value hides nothing further along the list.
void* PropertySet::GetKeyValuePointer(const Symbol& key, bool searchParents)
{
    if (KeyInfo* pKey = FindOwnKey(key))
        return pKey->mValue.GetValue();
    if (!searchParents)
        return nullptr;
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        if (void* pValue = pParent->GetKeyValuePointer(key, true))
            return pValue;
    }
    return nullptr;
}

void* PropertySet::GetTypedKeyValuePointer(const Symbol& key, bool searchParents, MetaClassDescription* pType)
{
    return TypedKeyValuePointer(key, searchParents, pType);
}

// An own key of the wrong type gives null without asking the parents. Between parents the search
// goes on: if A holds the key with another type and B holds it with the right one, B's value is
// returned. A null type matches nothing.
void* PropertySet::TypedKeyValuePointer(const Symbol& key, bool searchParents, MetaClassDescription* pType)
{
    if (KeyInfo* pKey = FindOwnKey(key))
    {
        MetaClassDescription* pHeld = pKey->mValue.GetType();
        if (!pHeld || !pType)
            return nullptr;
        // Besides the same type, two types that both carry TypeFlag_0x200 are accepted for each
        // other, so the caller may get a value of a type other than the one asked for.
        if (pHeld == pType || (pHeld->HasFlag(TypeFlag_0x200) && pType->HasFlag(TypeFlag_0x200)))
            return pKey->mValue.GetValue();
        return nullptr;
    }
    if (!searchParents)
        return nullptr;
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        if (void* pValue = pParent->TypedKeyValuePointer(key, true, pType))
            return pValue;
    }
    return nullptr;
}

MetaClassDescription* PropertySet::GetKeyType(const Symbol& key)
{
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
    return pKey ? pKey->mValue.GetType() : nullptr;
}

// With searchParents the result can be a set held by a parent, and changing it changes what other
// children inherit. MakeKeyLocal gives a set of this one's own to change.
PropertySet* PropertySet::GetEmbeddedSet(const Symbol& key, bool searchParents)
{
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, searchParents ? eKeyInfo_SearchParents : eKeyInfo_Own);
    return pKey ? AsSet(pKey->mValue) : nullptr;
}

void PropertySet::GetKeys(std::set<Symbol>& keys, bool withParents)
{
    for (auto& entry : mKeyMap)
        keys.insert(entry.second.mKeyName);
    if (!withParents)
        return;
    for (ParentInfo& parent : mParentList)
        if (PropertySet* pParent = GetPropertySetOf(parent.mhParent))
            pParent->GetKeys(keys, true);
}

// Unlike GetKeys, this keeps repeats: a key held here and by a parent appears twice, and an
// ancestor reached by two paths adds its keys twice.
void PropertySet::AppendKeys(std::vector<Symbol>& keys, bool withParents)
{
    for (auto& entry : mKeyMap)
        keys.push_back(entry.second.mKeyName);
    if (!withParents)
        return;
    for (ParentInfo& parent : mParentList)
        if (PropertySet* pParent = GetPropertySetOf(parent.mhParent))
            pParent->AppendKeys(keys, true);
}

int32_t PropertySet::GetKeyCount(bool withParents)
{
    // Counts records and not distinct names: 3 own keys and a parent with 2, one of them of the
    // same name, give 5.
    int32_t count = static_cast<int32_t>(mKeyMap.size());
    if (!withParents)
        return count;
    ParentHandleSet ancestors;
    GetParents(ancestors, true);
    for (const Handle<PropertySet>& h : ancestors)
        if (PropertySet* pSet = GetPropertySetOf(h))
            count += static_cast<int32_t>(pSet->mKeyMap.size());
    return count;
}

// Looks through this set's parents too, and compares neither values nor types. A key whose value
// pointer is null here counts as missing.
bool PropertySet::ContainsKeysOf(PropertySet& other)
{
    for (auto& entry : other.mKeyMap)
        if (!GetKeyValuePointer(entry.second.mKeyName, true))
            return false;
    return true;
}

// ---- key changes ----

bool PropertySet::KeyInfo::SetValue(PropertySet* pOwner, const void* pValue, MetaClassDescription* pType)
{
    // With the switch off, storing an equal value of the same type stops here: no notice, no
    // modified mark, and still a return of true. A null source never takes this way out, so
    // CreateKey and MakeKeyLocal get past it.
    extern bool gPropertyCallbacksOnUnchanged;
    if (!gPropertyCallbacksOnUnchanged && !mValue.IsEmpty() && pValue && pType == mValue.GetType() &&
        pType->GetOperation(eMetaOpEquals) && Meta::Equals(mValue.GetValue(), pValue, pType))
        return true;
    // The old nested set has to leave the cache before Assign replaces it, or the cache would keep
    // an entry for a set that is gone. Clearing its record pointer also keeps its destructor away
    // from that record. The old pointer must not be used after Assign.
    if (PropertySet* pOld = AsSet(mValue); pOld && OwnsNonRuntimeRecord(pOwner) && pOld->mpHandleObjectInfo)
    {
        if (ObjectCache* pCache = ObjectCache::Get())
            pCache->ReleaseEmbeddedEntry(pOld->mpHandleObjectInfo);
        pOld->mpHandleObjectInfo = nullptr;
    }
    mValue.Assign(pValue, pType);
    // Names the new nested set after the owner's record and the key, so it can be found in the
    // cache like any other object. Owners without a record or with a runtime one skip this; their
    // nested sets get a record when GetHandle is first called on them.
    if (PropertySet* pNew = AsSet(mValue); pNew && OwnsNonRuntimeRecord(pOwner))
    {
        if (ObjectCache* pCache = ObjectCache::Get())
        {
            String name = MakeEmbeddedName(pOwner->mpHandleObjectInfo->GetObjectName(), mKeyName);
            // The text is recorded so messages about the embedded set show its name.
            const Symbol embeddedName = ResourceAddressRegistry::NameSymbol(name);
            HandleBase h = pCache->RegisterEmbeddedObject(ResourceAddress(embeddedName, eResourceScheme_Locator), pNew,
                                                          GetMetaClassDescription<PropertySet>());
            // SetHandleObjectInfo keeps a record that is already there, so the pointer is emptied
            // first to let the registered one in.
            pNew->mpHandleObjectInfo = nullptr;
            pNew->SetHandleObjectInfo(h.GetHandleObjectInfo());
        }
        pNew->SetFlag(ePropertyFlag_Embedded, true);
    }
    // Runs on the first change only, since the block sets the very flag it tests. A record that
    // was non-purgeable before skips all of it, the modified flag included.
    if (OwnsNonRuntimeRecord(pOwner) && !pOwner->mpHandleObjectInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable))
    {
        ResourceLogf(2, nullptr, "Property set %s modified\n",
                     ConsoleSafeText(pOwner->mpHandleObjectInfo->GetNameText()).c_str());
        pOwner->mpHandleObjectInfo->SetNonPurgeable(true);
        pOwner->SetFlag(ePropertyFlag_Modified, true);
    }
    // The notice comes last, when value, record and flags agree, because callbacks may read them.
    // They may also remove this key, so nothing here touches the record afterwards.
    pOwner->NotifyKeyChange(eChange_KeyChanged, pOwner, this);
    return true;
}

// Without always, a key that exists here or in a parent is left alone and the answer is false.
// Otherwise the value goes to this set or its redirect target, never into a parent: an inherited
// key is hidden and not changed.
bool PropertySet::SetKeyValue(const Symbol& key, const void* pValue, MetaClassDescription* pType, bool always)
{
    if (!always && HasKey(key, true))
        return false;
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_Create);
    if (!pKey)
        return false;
    return pKey->SetValue(pOwner, pValue, pType);
}

// An existing key is not kept as it is: its value is replaced by one of the given type with no
// source. CreateKeyIfMissing avoids that, and it counts an inherited key as present.
PropertySet::KeyInfo* PropertySet::CreateKey(const Symbol& key, MetaClassDescription* pType)
{
    KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_Create);
    if (pKey)
        pKey->SetValue(pOwner, nullptr, pType);
    return pKey;
}

void PropertySet::CreateKeyIfMissing(const Symbol& key, MetaClassDescription* pType)
{
    if (!HasKey(key, true))
        CreateKey(key, pType);
}

// Gives this set its own record for an inherited key. A plain value is copied and from then on
// independent. A nested set is not copied: a new empty one is made with the inherited set as its
// parent, so keys not changed locally still follow it. Returns null when the key is found nowhere,
// and the present record when it is already local.
PropertySet::KeyInfo* PropertySet::MakeKeyLocal(const Symbol& key)
{
    if (PropertySet* pTarget = GetRedirectTarget())
        return pTarget->MakeKeyLocal(key);
    KeyInfo* pFound = nullptr;
    PropertySet* pOwner = nullptr;
    GetKeyInfo(key, &pFound, &pOwner, eKeyInfo_SearchParents);
    if (!pFound)
        return nullptr;
    if (pOwner == this)
        return pFound;
    PropertySet* pInherited = AsSet(pFound->mValue);
    if (!pInherited)
    {
        // The inherited record lives in another set, so creating ours leaves it in place.
        KeyInfo* pLocal = CreateKeyRecord(key);
        pLocal->SetValue(this, pFound->mValue.GetValue(), pFound->mValue.GetType());
        return pLocal;
    }
    KeyInfo* pLocal = CreateKeyRecord(key);
    pLocal->SetValue(this, nullptr, GetMetaClassDescription<PropertySet>());
    PropertySet* pNew = AsSet(pLocal->mValue);
    if (pNew)
    {
        // Called for its effect: it gives the new set a record if SetValue did not register one.
        pNew->GetHandle();
        pNew->SetFlag(ePropertyFlag_Embedded, pInherited->HasFlag(ePropertyFlag_Embedded));
        pNew->SetFlag(ePropertyFlag_ImmediateCallbacks, pInherited->HasFlag(ePropertyFlag_ImmediateCallbacks));
        pNew->AddParent(pInherited->GetHandle(), false, true, false, false);
    }
    return pLocal;
}

// Follows redirects, and removes only a key of the set itself; an inherited value of the same name
// shows through afterwards. False means that no such key was there.
bool PropertySet::RemoveKey(const Symbol& key)
{
    if (PropertySet* pTarget = GetRedirectTarget())
        return pTarget->RemoveKey(key);
    auto it = mKeyMap.find(key.GetCRC());
    if (it == mKeyMap.end())
        return false;
    KeyInfo* pKey = &it->second;
    // The record is in use while its callbacks run, so it is only marked for removal. The caller
    // gets true although the key can still be found for now.
    if (pKey->mFlags.mFlags & eKeyFlag_CallbacksRunning)
    {
        pKey->mFlags.mFlags |= eKeyFlag_RemoveAfterCallbacks;
        return true;
    }
    if (PropertySet* pEmbedded = AsSet(pKey->mValue))
    {
        // Nested sets of children inherit from the one about to go. They are gathered first,
        // because RemoveParent takes entries out of the child list being read.
        std::vector<PropertySet*> children;
        for (const Ptr<PropertySet>& pChild : pEmbedded->mChildList)
            if (pChild->HasFlag(ePropertyFlag_Embedded))
                children.push_back(pChild.Get());
        PropertySet* pInheritedSet = nullptr;
        if (pEmbedded->HasEmbeddedParent() && !pEmbedded->mParentList.empty())
        {
            // Looks past this set for the nearest parent that holds the key. Its nested set
            // becomes the children's new parent only if the vanishing set already inherited from
            // it, so the children keep what they had through that link and gain nothing new.
            Handle<PropertySet> hOwner = FindKeyOwner(key, false);
            if (PropertySet* pOwner = GetPropertySetOf(hOwner))
            {
                PropertySet* pCandidate = pOwner->GetEmbeddedSet(key, false);
                if (pCandidate && pEmbedded->HasAncestor(pCandidate))
                    pInheritedSet = pCandidate;
            }
        }
        Handle<PropertySet> hEmbedded = pEmbedded->GetHandle();
        for (PropertySet* pChild : children)
        {
            // Kind 0 keeps the child's own keys. The old parent goes before the new one is added.
            pChild->RemoveParent(hEmbedded, 0, false);
            if (pInheritedSet)
                pChild->AddParent(pInheritedSet->GetHandle(), false, true, false, false);
        }
        // A nested set that owns a runtime record is left out, as its destructor deals with that
        // record itself. For others the cache entry is released while the set still exists.
        if (OwnsNonRuntimeRecord(this) && pEmbedded->mpHandleObjectInfo && !pEmbedded->HasFlag(ePropertyFlag_OwnsRuntimeHandle))
        {
            if (ObjectCache* pCache = ObjectCache::Get())
                pCache->ReleaseEmbeddedEntry(pEmbedded->mpHandleObjectInfo);
            pEmbedded->mpHandleObjectInfo = nullptr;
        }
    }
    // Sent while the record is still in the map, because the notice carries a pointer to it.
    NotifyKeyChange(eChange_KeyRemoved, this, pKey);
    // The notification can run callbacks (immediate sets) that change the map; look again.
    it = mKeyMap.find(key.GetCRC());
    if (it != mKeyMap.end() && !(it->second.mFlags.mFlags & eKeyFlag_CallbacksRunning))
        DestroyKeyRecord(it);
    return true;
}

// Callbacks are deleted from this set, but the keys are cleared in the last set of the redirect
// chain. The single keys are not announced. The destructor drops its redirect first so that its
// own keys are the ones cleared.
void PropertySet::ClearKeys(bool clearCallbacks)
{
    if (clearCallbacks)
        DeleteAllCallbacks();
    PropertySet* pSet = this;
    for (int hops = 0; hops < 64; ++hops)
    {
        PropertySet* pNext = pSet->GetRedirectTarget();
        if (!pNext)
            break;
        pSet = pNext;
    }
    pSet->mKeyMap.clear();
}

int32_t PropertySet::RemoveKeysEqualToParents()
{
    // Names are gathered first, as RemoveKey erases from the map being read. Keys with the script
    // reference flag and keys without a value are kept whatever the parents hold.
    std::vector<Symbol> toRemove;
    for (auto& entry : mKeyMap)
    {
        KeyInfo& key = entry.second;
        if ((key.mFlags.mFlags & eKeyFlag_ScriptReference) || key.mValue.IsEmpty())
            continue;
        for (ParentInfo& parent : mParentList)
        {
            PropertySet* pParent = GetPropertySetOf(parent.mhParent);
            if (!pParent)
                continue;
            KeyInfo* pTheirs = nullptr;
            PropertySet* pOwner = nullptr;
            pParent->GetKeyInfo(key.mKeyName, &pTheirs, &pOwner, eKeyInfo_SearchParents);
            if (pTheirs && pTheirs->mValue.GetType() == key.mValue.GetType() &&
                Meta::Equals(key.mValue.GetValue(), pTheirs->mValue.GetValue(), key.mValue.GetType()))
            {
                toRemove.push_back(key.mKeyName);
                break;
            }
        }
    }
    for (const Symbol& key : toRemove)
        RemoveKey(key);
    return static_cast<int32_t>(toRemove.size());
}

// Keeps this set's data but takes over the other's types. A key found here or in a parent with the
// same type is left alone. One with another type is converted: with a whole number 3 here and a
// fraction 7.5 there, the result is 3 stored as a fraction. A key missing here is copied. True
// means that at least one key was stored.
bool PropertySet::MergeKeysFrom(PropertySet& other)
{
    if (other.HasFlag(ePropertyFlag_Generated) || &other == this)
        return false;
    bool stored = false;
    for (auto& entry : other.mKeyMap)
    {
        KeyInfo& theirs = entry.second;
        if (theirs.mValue.IsEmpty())
            continue;
        KeyInfo* pMine = nullptr;
        PropertySet* pOwner = nullptr;
        GetKeyInfo(theirs.mKeyName, &pMine, &pOwner, eKeyInfo_SearchParents);
        if (pMine && pMine->mValue.GetType() == theirs.mValue.GetType())
            continue;
        if (pMine)
        {
            // The conversion goes into a separate value, so the source is not overwritten while it
            // is read. If the source belongs to a parent, the converted value still lands in this
            // set or its redirect target.
            PropertyValue converted;
            converted.Assign(nullptr, theirs.mValue.GetType());
            Meta::ConvertFrom(converted.GetValue(), converted.GetType(), pMine->mValue.GetValue(), pMine->mValue.GetType());
            KeyInfo* pTarget = nullptr;
            GetKeyInfo(theirs.mKeyName, &pTarget, &pOwner, eKeyInfo_Create);
            if (pTarget)
                pTarget->SetValue(pOwner, converted.GetValue(), converted.GetType());
        }
        else
        {
            KeyInfo* pTarget = nullptr;
            GetKeyInfo(theirs.mKeyName, &pTarget, &pOwner, eKeyInfo_Create);
            if (pTarget)
                pTarget->SetValue(pOwner, theirs.mValue.GetValue(), theirs.mValue.GetType());
        }
        stored = true;
    }
    return stored;
}

// Parents must match in order and in registration, so the same two parents swapped make the sets
// unequal. Key counts must match as well, which lets the loop run over the other set's keys only.
// A generated other set counts as equal once parents and counts agree.
bool PropertySet::operator==(PropertySet& other)
{
    if (mParentList.size() != other.mParentList.size())
        return false;
    auto mine = mParentList.begin();
    for (auto theirs = other.mParentList.begin(); theirs != other.mParentList.end(); ++theirs, ++mine)
        if (!(mine->mhParent == theirs->mhParent) || mine->mbRegistered != theirs->mbRegistered)
            return false;
    if (mKeyMap.size() != other.mKeyMap.size())
        return false;
    if (other.HasFlag(ePropertyFlag_Generated))
        return true;
    for (auto& entry : other.mKeyMap)
    {
        KeyInfo& theirs = entry.second;
        if (theirs.mValue.IsEmpty())
            continue;
        if (!FindOwnKey(theirs.mKeyName))
            return false;
        KeyInfo* pMine = nullptr;
        PropertySet* pOwner = nullptr;
        GetKeyInfo(theirs.mKeyName, &pMine, &pOwner, eKeyInfo_SearchParents);
        if (!pMine || pMine->mValue.GetType() != theirs.mValue.GetType())
            return false;
        PropertySet* pMineSet = AsSet(pMine->mValue);
        PropertySet* pTheirSet = AsSet(theirs.mValue);
        if (pMineSet && pTheirSet)
        {
            // Nested sets are compared by this same operator, parents included.
            if (!(*pMineSet == *pTheirSet))
                return false;
        }
        else if (!Meta::Equals(pMine->mValue.GetValue(), theirs.mValue.GetValue(), theirs.mValue.GetType()))
        {
            return false;
        }
    }
    return true;
}

void PropertySet::Clear(int32_t mode)
{
    ClearParents(mode);
    DetachChildren();
    // The script key callbacks go with the callback records; the flag that announced them
    // is described, so it must not outlive them.
    ClearKeys(true);
    SetFlag(ePropertyFlag_HasScriptCallbacks, false);
}

// ---- parents ----

bool PropertySet::HasKeyInParents(const Symbol& key)
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (pParent && pParent->HasKey(key, true))
            return true;
    }
    return false;
}

// Returns the nearest set that holds the key. With ownFirst false this set's own key is skipped,
// which finds the set it hides; the parents are still asked for their own keys first.
Handle<PropertySet> PropertySet::FindKeyOwner(const Symbol& key, bool ownFirst)
{
    if (ownFirst && FindOwnKey(key))
        return GetHandle();
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        Handle<PropertySet> owner = pParent->FindKeyOwner(key, true);
        if (GetPropertySetOf(owner))
            return owner;
    }
    return Handle<PropertySet>();
}

// Parents come before own keys, and the search keeps descending while a parent inherits the key
// too, so it returns the farthest holder along that path. If this set, its parent A and A's parent
// G all hold the key, the answer is G, where FindKeyOwner with ownFirst gives this set. The first
// parent that has the key decides the path.
Handle<PropertySet> PropertySet::GetKeyPropertySet(const Symbol& key)
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent || !pParent->HasKey(key, true))
            continue;
        if (pParent->HasKeyInParents(key))
            return pParent->GetKeyPropertySet(key);
        return parent.mhParent;
    }
    if (FindOwnKey(key))
        return GetHandle();
    return Handle<PropertySet>();
}

bool PropertySet::HasAncestor(const PropertySet* pSet)
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        if (pParent == pSet || pParent->HasAncestor(pSet))
            return true;
    }
    return false;
}

// A handle to this set itself counts as a parent, so AddParent refuses it. Entries are compared by
// handle here, while HasAncestor compares the sets themselves; AddParent uses both.
bool PropertySet::HasParent(const Handle<PropertySet>& hParent, bool recursive)
{
    if (hParent.IsEmpty())
        return false;
    if (hParent.GetHandleObjectInfo()->GetObjectPointer() == this)
        return true;
    for (ParentInfo& parent : mParentList)
        if (parent.mhParent == hParent)
            return true;
    if (!recursive)
        return false;
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (pParent && pParent->HasParent(hParent, true))
            return true;
    }
    return false;
}

void PropertySet::GetParents(ParentHandleSet& parents, bool recursive)
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        parents.insert(parent.mhParent);
        if (recursive)
            pParent->GetParents(parents, true);
    }
}

bool PropertySet::HasEmbeddedParent()
{
    for (ParentInfo& parent : mParentList)
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (pParent && pParent->HasFlag(ePropertyFlag_Embedded))
            return true;
    }
    return false;
}

// For loops that change the child list while going through it. The pointers are raw and keep no
// child alive.
std::vector<PropertySet*> PropertySet::ChildrenSnapshot() const
{
    std::vector<PropertySet*> children;
    children.reserve(mChildList.size());
    for (const Ptr<PropertySet>& pChild : mChildList)
        children.push_back(pChild.Get());
    return children;
}

bool PropertySet::IsChild(const PropertySet* pSet) const
{
    if (pSet == this)
        return false;
    for (const Ptr<PropertySet>& pChild : mChildList)
        if (pChild.Get() == pSet)
            return true;
    return false;
}

void PropertySet::AddChild(PropertySet* pChild, const Handle<PropertySet>& hOnParent, bool check, bool& added,
                           ChildList::iterator& position)
{
    added = false;
    if (check && IsChild(pChild))
        return;
    if (!mpHandleObjectInfo)
        mpHandleObjectInfo = hOnParent.GetHandleObjectInfo();
    // One lock is held on the record while there is at least one child: the first child takes it
    // and RemoveChild gives it back with the last. Three children still mean one lock.
    if (mChildList.empty() && mpHandleObjectInfo)
        mpHandleObjectInfo->AdjustLockCount(1);
    position = mChildList.insert(mChildList.end(), Ptr<PropertySet>(pChild));
    added = true;
}

void PropertySet::RemoveChild(ChildList::iterator position)
{
    // The position must come from this list and must not have been removed before. With an empty
    // list nothing is erased and the lock count stays balanced.
    if (mChildList.empty())
        return;
    mChildList.erase(position);
    if (mChildList.empty() && mpHandleObjectInfo)
        mpHandleObjectInfo->AdjustLockCount(-1);
}

// True also covers a parent that cannot be reached, in which case nothing is linked. False means
// that the parent is already inherited, directly or through another parent, or that the link would
// close a cycle.
bool PropertySet::AddParent(const Handle<PropertySet>& hParent, bool notifyKeys, bool checkChild, bool atFront,
                            bool embedded)
{
    PropertySet* pParent = GetPropertySetOf(hParent);
    if (!pParent)
        return true;
    if (HasParent(hParent, true))
        return false;
    // A set that already inherits from this one would close a cycle through the lookups.
    if (pParent == this || pParent->HasAncestor(this))
        return false;
    bool added = false;
    ChildList::iterator position;
    pParent->AddChild(this, hParent, checkChild, added, position);
    // The entry is made only if the parent took this set as a child, so both ends of the link
    // exist together. The position is kept for RemoveChild.
    if (added)
    {
        ParentInfo info;
        info.mhParent = hParent;
        info.mbRegistered = true;
        info.mChildPosition = position;
        if (atFront)
            mParentList.push_front(info);
        else
            mParentList.push_back(info);
    }
    // Links nested sets of the same name as well: if both sets hold a nested set under one key,
    // ours gets theirs as its parent, and so on down. Without it our nested set would hide the
    // parent's completely.
    if (embedded)
    {
        for (auto& entry : mKeyMap)
        {
            PropertySet* pMine = AsSet(entry.second.mValue);
            if (!pMine)
                continue;
            PropertySet* pTheirs = pParent->GetEmbeddedSet(entry.second.mKeyName, true);
            if (!pTheirs || pTheirs == pMine)
                continue;
            Handle<PropertySet> hTheirs = pTheirs->GetHandle();
            bool direct = false;
            for (ParentInfo& p : pMine->mParentList)
                if (p.mhParent == hTheirs)
                    direct = true;
            if (!direct)
                pMine->AddParent(hTheirs, notifyKeys, checkChild, atFront, true);
        }
    }
    NotifyKeyChange(eChange_ParentAdded, nullptr, nullptr);
    if (notifyKeys)
    {
        // The names are copied first, since callbacks may change the parent. Each is looked up
        // from this set, so a key overridden here is reported with its own record and not the
        // parent's.
        std::set<Symbol> keys;
        pParent->GetKeys(keys, true);
        for (const Symbol& key : keys)
        {
            KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            GetKeyInfo(key, &pKey, &pOwner, eKeyInfo_SearchParents);
            if (pKey)
                NotifyKeyChange(eChange_KeyChanged, this, pKey);
        }
    }
    return true;
}

void PropertySet::RemoveParent(const Handle<PropertySet>& hParent, int32_t kind, bool embedded)
{
    PropertySet* pParent = GetPropertySetOf(hParent);
    if (!pParent)
        return;
    std::vector<Symbol> gathered;
    if (kind == 1 || kind == 2)
    {
        // Has to run before the link is cut, because GetKeyPropertySet finds the source through
        // it. The keys gathered are own keys that trace back to this parent; kind 0 keeps them
        // all.
        for (auto& entry : mKeyMap)
            if (GetKeyPropertySet(entry.second.mKeyName) == hParent)
                gathered.push_back(entry.second.mKeyName);
    }
    auto it = mParentList.begin();
    for (; it != mParentList.end(); ++it)
        if (it->mhParent == hParent)
            break;
    if (it == mParentList.end())
        return;
    // The position is read from the entry, so the parent's side is undone before the entry is
    // erased.
    if (it->mbRegistered)
        pParent->RemoveChild(it->mChildPosition);
    mParentList.erase(it);
    for (const Symbol& key : gathered)
        RemoveKey(key);
    if (embedded)
    {
        for (auto& entry : mKeyMap)
        {
            PropertySet* pMine = AsSet(entry.second.mValue);
            if (!pMine)
                continue;
            PropertySet* pTheirs = pParent->GetEmbeddedSet(entry.second.mKeyName, true);
            if (!pTheirs)
                continue;
            Handle<PropertySet> hTheirs = pTheirs->GetHandle();
            for (ParentInfo& p : pMine->mParentList)
            {
                if (p.mhParent == hTheirs)
                {
                    // The inner call erases from the list this loop is reading, so the loop has to
                    // end right after it.
                    pMine->RemoveParent(hTheirs, 0, true);
                    break;
                }
            }
        }
    }
    NotifyKeyChange(eChange_ParentRemoved, nullptr, nullptr);
}

bool PropertySet::MoveParentToFront(const Handle<PropertySet>& hParent)
{
    if (!GetPropertySetOf(hParent))
        return false;
    for (auto it = mParentList.begin(); it != mParentList.end(); ++it)
    {
        if (it->mhParent == hParent)
        {
            // Splicing moves the entry itself without copying it, so its registration and child
            // position stay valid. The parent is now searched first. No notice is sent.
            mParentList.splice(mParentList.begin(), mParentList, it);
            return true;
        }
    }
    return false;
}

void PropertySet::ClearParents(int32_t mode)
{
    for (ParentInfo& parent : mParentList)
    {
        // Only loaded parents are told, so clearing the list never loads one just to leave it. The
        // notice goes out even when the list was empty; mode 1, which the destructor passes, adds
        // eChange_NoImmediate to it.
        if (!parent.mbRegistered || !parent.mhParent.IsLoaded())
            continue;
        if (PropertySet* pParent = static_cast<PropertySet*>(parent.mhParent.GetHandleObjectInfo()->GetObjectPointer()))
            pParent->RemoveChild(parent.mChildPosition);
    }
    mParentList.clear();
    NotifyKeyChange(mode == 1 ? (eChange_ParentRemoved | eChange_NoImmediate) : eChange_ParentRemoved, nullptr, nullptr);
}

void PropertySet::DetachChildren()
{
    if (mChildList.empty())
        return;
    // Asked for while children remain, since GetHandle can learn the record from one of them. The
    // handle is held to the end of the function, while the last RemoveChild gives up the lock on
    // that record.
    Handle<PropertySet> self = GetHandle();
    std::vector<PropertySet*> children = ChildrenSnapshot();
    for (PropertySet* pChild : children)
    {
        // Find the entry by the set it names: the handle may not compare equal to ours when
        // the record changed since the child registered.
        for (auto it = pChild->mParentList.begin(); it != pChild->mParentList.end(); ++it)
        {
            if (it->mbRegistered && it->mhParent.GetHandleObjectInfo() &&
                it->mhParent.GetHandleObjectInfo()->GetObjectPointer() == this)
            {
                // The position is read from the entry before the entry is erased, and the loop
                // ends at once because its iterator is gone with it.
                RemoveChild(it->mChildPosition);
                pChild->mParentList.erase(it);
                pChild->NotifyKeyChange(eChange_ParentRemoved, nullptr, nullptr);
                break;
            }
        }
    }
    // Children whose entries could not be matched still must not point here.
    while (!mChildList.empty())
        RemoveChild(mChildList.begin());
}

// Completes entries that name a parent but are not yet in its child list. Parents that cannot be
// had stay unregistered, so a later call can try them again; entries already registered are
// skipped, so repeating the call adds no duplicates.
void PropertySet::RegisterWithParents()
{
    for (ParentInfo& parent : mParentList)
    {
        if (parent.mbRegistered)
            continue;
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent || pParent == this)
            continue;
        bool added = false;
        ChildList::iterator position;
        pParent->AddChild(this, parent.mhParent, false, added, position);
        if (added)
        {
            parent.mbRegistered = true;
            parent.mChildPosition = position;
        }
    }
}

namespace
{
// Follows loaded parents only: a set not loaded yet cannot close a loop until it gets its
// object, and then its own check runs.
bool LeadsTo(const PropertySet::ParentInfo& entry, const HandleObjectInfo* pRecord)
{
    HandleObjectInfo* pInfo = entry.mhParent.GetHandleObjectInfo();
    if (!pInfo)
        return false;
    // Compares records before looking at objects, so a loop is found even when the record has no
    // object yet.
    if (pInfo == pRecord)
        return true;
    PropertySet* pParent = static_cast<PropertySet*>(pInfo->GetObjectPointer());
    if (!pParent)
        return false;
    for (const PropertySet::ParentInfo& next : pParent->GetParentList())
        if (LeadsTo(next, pRecord))
            return true;
    return false;
}
} // namespace

// Removes the whole direct entry and not the link deeper down that closes the loop: if this set
// names A, A names B and B names this record, A is dropped here while B keeps its entry. The
// parents are not notified, only told to forget the child.
void PropertySet::DropParentsLeadingTo(const HandleObjectInfo* pRecord)
{
    if (!pRecord)
        return;
    for (auto it = mParentList.begin(); it != mParentList.end();)
    {
        if (!LeadsTo(*it, pRecord))
        {
            ++it;
            continue;
        }
        if (it->mbRegistered && it->mhParent.IsLoaded())
            if (PropertySet* pParent = static_cast<PropertySet*>(it->mhParent.GetHandleObjectInfo()->GetObjectPointer()))
                pParent->RemoveChild(it->mChildPosition);
        it = mParentList.erase(it);
    }
}

// Brings in the source's own keys first and then, if asked, those of its parents. The parents are
// always imported without overwrite, so the nearer value wins as it does in a lookup. The filter
// works twice: only keys it has are copied, and only the filter itself may be linked as a parent.
// An empty filter handle lets all through.
void PropertySet::ImportKeyValues(PropertySet& source, bool withParentKeys, bool addParents,
                                  const Handle<PropertySet>& hFilter, bool overwrite)
{
    if (&source == this)
        return;
    PropertySet* pFilter = GetPropertySetOf(hFilter);
    if (!source.HasFlag(ePropertyFlag_Generated))
    {
        // Copy the key list first: setting values here can run callbacks that change the source.
        std::vector<Symbol> keys;
        for (auto& entry : source.mKeyMap)
            if (!entry.second.mValue.IsEmpty())
                keys.push_back(entry.second.mKeyName);
        for (const Symbol& key : keys)
        {
            // Looked up again for each name, because a callback from an earlier key may have
            // removed this one or emptied it.
            KeyInfo* pTheirs = source.FindOwnKey(key);
            if (!pTheirs || pTheirs->mValue.IsEmpty())
                continue;
            if (pFilter && !pFilter->HasKey(key, true))
                continue;
            // Overwriting goes to this set or its redirect target, even if a parent has the key.
            // Without overwrite, a key that is inherited counts as present and is left out.
            if (overwrite)
            {
                KeyInfo* pMine = nullptr;
                PropertySet* pOwner = nullptr;
                GetKeyInfo(key, &pMine, &pOwner, eKeyInfo_Create);
                if (pMine)
                    pMine->SetValue(pOwner, pTheirs->mValue.GetValue(), pTheirs->mValue.GetType());
            }
            else if (!HasKey(key, true))
            {
                SetKeyValue(key, pTheirs->mValue.GetValue(), pTheirs->mValue.GetType(), true);
            }
        }
    }
    if (!withParentKeys && !addParents)
        return;
    // The handles are copied for the same reason as the keys: what follows can change the source's
    // list.
    std::vector<Handle<PropertySet>> parents;
    for (ParentInfo& parent : source.mParentList)
        parents.push_back(parent.mhParent);
    for (const Handle<PropertySet>& hParent : parents)
    {
        PropertySet* pParent = GetPropertySetOf(hParent);
        if (withParentKeys && pParent)
            ImportKeyValues(*pParent, withParentKeys, addParents, hFilter, false);
        if (!addParents)
            continue;
        bool direct = false;
        for (ParentInfo& mine : mParentList)
            if (mine.mhParent == hParent)
                direct = true;
        if (direct)
            continue;
        if (pFilter && !(hParent == hFilter))
            continue;
        if (pParent && pParent->HasFlag(ePropertyFlag_Generated))
            continue;
        AddParent(hParent, false, false, false, false);
    }
}

void PropertySet::RevertWithParents(const Handle<PropertySet>& hSet)
{
    // Reverting drops and reloads objects other code may be reading: off the main thread it is
    // handed to the main thread's queue and waited for.
    EnsureHandleObjectInfoReverted::Run(hSet.GetHandleObjectInfo());
    PropertySet* pSet = GetPropertySetOf(hSet);
    if (!pSet)
        return;
    // Taken after the set itself was reverted, so it lists the parents it has now. The copy lets
    // the loop go on if a revert changes the set's own list, and its child positions are not used.
    List<ParentInfo> parents = pSet->mParentList;
    for (ParentInfo& parent : parents)
        EnsureHandleObjectInfoReverted::Run(parent.mhParent.GetHandleObjectInfo());
}

// ---- embedded sets ----

String PropertySet::MakeEmbeddedName(const Symbol& owner, const Symbol& key)
{
    // An owner of 12 and a key of 34 give "12-34 Embedded Properties". SetValue and
    // RegisterEmbeddedSets both name nested sets through here, so the same pair leads to the same
    // cache name.
    String name = owner.AsDecimalString();
    name += "-";
    name += key.AsDecimalText();
    name += " Embedded Properties";
    return name;
}

void PropertySet::RegisterEmbeddedSets(HandleObjectInfo* pOwnerInfo)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache || !pOwnerInfo)
        return;
    for (auto& entry : mKeyMap)
    {
        PropertySet* pEmbedded = AsSet(entry.second.mValue);
        if (!pEmbedded)
            continue;
        String name = MakeEmbeddedName(pOwnerInfo->GetObjectName(), entry.second.mKeyName);
        const Symbol embeddedName = ResourceAddressRegistry::NameSymbol(name);
        HandleBase h = pCache->RegisterEmbeddedObject(ResourceAddress(embeddedName, eResourceScheme_Locator), pEmbedded,
                                                      GetMetaClassDescription<PropertySet>());
        // Replaces a record that the nested set may already have, where SetHandleObjectInfo would
        // have kept the old one.
        pEmbedded->mpHandleObjectInfo = h.GetHandleObjectInfo();
        pEmbedded->SetFlag(ePropertyFlag_Embedded, true);
    }
}

void PropertySet::ReleaseEmbeddedEntries()
{
    ObjectCache* pCache = ObjectCache::Get();
    for (auto& entry : mKeyMap)
    {
        PropertySet* pEmbedded = AsSet(entry.second.mValue);
        if (!pEmbedded || !pEmbedded->mpHandleObjectInfo)
            continue;
        // Goes down first, so inner sets are released while the outer one still has its record. A
        // nested set without a record is passed over together with what it holds. The pointer is
        // cleared before the cache is called, so the set no longer names a record that may go.
        pEmbedded->ReleaseEmbeddedEntries();
        HandleObjectInfo* pInfo = pEmbedded->mpHandleObjectInfo;
        pEmbedded->mpHandleObjectInfo = nullptr;
        if (pCache)
            pCache->ReleaseEmbeddedEntry(pInfo);
    }
}

int32_t PropertySet::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                    void* pUserData)
{
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fn = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fn(pObj, pDesc, pMember, pUserData);
    HandleObjectInfo* pInfo = static_cast<HandleObjectInfo*>(pUserData);
    if (pInfo)
    {
        // The record comes first, as nested sets are named after it. Loops are cut before the
        // nested sets are registered. The returned result is that of the default operation alone.
        pSet->SetHandleObjectInfo(pInfo);
        // Files that name each other as parents would make every lookup through parents loop.
        pSet->DropParentsLeadingTo(pInfo);
        if (!pInfo->IsRuntime())
            pSet->RegisterEmbeddedSets(pInfo);
    }
    return result;
}

int32_t PropertySet::MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                      void* pUserData)
{
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fn = Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded))
        result = fn(pObj, pDesc, pMember, pUserData);
    // The counterpart of registering: runtime sets had no nested entries made on load, so they
    // have none to release. A set without a record is still gone through, because its nested sets
    // may have records.
    if (!pSet->mpHandleObjectInfo || !pSet->mpHandleObjectInfo->IsRuntime())
        pSet->ReleaseEmbeddedEntries();
    if (pSet->mpHandleObjectInfo && pSet->mpHandleObjectInfo->HasFlag(HandleObjectInfo::eFlag_CacheOnly))
        pSet->DetachChildren();
    return result;
}

// Hands the operation on to the value of each key. The single results are not looked at, so it
// reports success even if a value's type failed.
int32_t PropertySet::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    PropertySet* pSet = static_cast<PropertySet*>(pObj);
    for (auto& entry : pSet->mKeyMap)
    {
        PropertyValue& value = entry.second.mValue;
        if (!value.IsEmpty())
            Meta::PerformOperation(value.GetValue(), value.GetType(), nullptr, eMetaOp54,
                                   Meta::GetDefaultOperation(eMetaOp54), pUserData);
    }
    return eMetaOp_Succeed;
}

namespace {

int32_t AfterLoad(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

} // namespace

namespace {

// Sets made through the description come from the same pool as those made with new, so either
// kind of delete returns them to where they came from.
void* NewPooledSet()
{
    // The heap is asked only when the pool gives nothing, and null comes back only if both fail.
    // The set is constructed in place in whichever block was obtained.
    void* pBlock = PropertySet::GetPool().Allocate(sizeof(PropertySet), "PropertySet");
    if (!pBlock)
        pBlock = Heap::Allocate(ePoolCategory, sizeof(PropertySet), alignof(PropertySet));
    return pBlock ? new (pBlock) PropertySet() : nullptr;
}

void DeletePooledSet(void* pObj)
{
    delete static_cast<PropertySet*>(pObj);
}

// Only creation and deletion differ from the generic table; the other entries are taken from it
// unchanged.
constexpr MetaLifecycleTable kPropertySetLifecycle = {
    &NewPooledSet,
    &DeletePooledSet,
    MetaLifecycle<PropertySet>::kTable.Construct,
    MetaLifecycle<PropertySet>::kTable.CopyConstruct,
    MetaLifecycle<PropertySet>::kTable.Destroy,
    MetaLifecycle<PropertySet>::kTable.CastToConcreteObject,
};

} // namespace

META_DESCRIBE(PropertySet)
{
    b.Name("PropertySet");
    b.Lifecycle(&kPropertySetLifecycle);
    b.Extension("prop");
    b.Member("mPropVersion", &PropertySet::mPropVersion);
    b.Member("mPropertyFlags", &PropertySet::mPropertyFlags);
    // The keys are written by Serialize; the member is there for checksums and reflection.
    b.Member("mKeyMap", &PropertySet::mKeyMap, MemberFlag_NotSerialized);
    b.Operation(eMetaOpSerialize, &PropertySet::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &PropertySet::MetaOperation_SerializeFinish);
    b.Operation(eMetaOp22, &AfterLoad);
    b.Operation(eMetaOpRegisterEmbedded, &PropertySet::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOpUnregisterEmbedded, &PropertySet::MetaOperation_UnregisterEmbedded);
    b.Operation(eMetaOpLoad, &ResourceLoad::MetaOperation_Load);
    b.Operation(eMetaOp54, &PropertySet::MetaOperation_Operation54);
    // Save, copy and delete go through the set's own operations because each has to wait for a
    // pending save. Loading uses the general one.
    b.Operation(eMetaOpSave, &PropertySet::MetaOperation_Save);
    b.Operation(eMetaOp70, &PropertySet::MetaOperation_Copy);
    b.Operation(eMetaOp71, &PropertySet::MetaOperation_Delete);
}

// Covers the value only, through its own type's operation; neither the key name nor the flags are
// added here. A key without a type or value reports Invalid and adds nothing.
int32_t PropertySet::KeyInfo::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                     void* pUserData)
{
    KeyInfo* pKey = static_cast<KeyInfo*>(pObj);
    MetaClassDescription* pType = pKey ? pKey->mValue.GetType() : nullptr;
    void* pValue = pKey ? pKey->mValue.GetValue() : nullptr;
    if (!pType || !pValue)
        return eMetaOp_Invalid;
    return Meta::PerformOperation(pValue, pType, nullptr, eMetaOpStateCrc, Meta::GetDefaultOperation(eMetaOpStateCrc),
                                  pUserData);
}

namespace {

// The key map's checksum is its records', in key order.
int32_t KeyMapStateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    PropertySet::KeyMap* pMap = static_cast<PropertySet::KeyMap*>(pObj);
    MetaClassDescription* pKeyDesc = GetMetaClassDescription<PropertySet::KeyInfo>();
    // Runs through the ordered map and not the hash index, so the result does not depend on the
    // order in which keys were added. Results are ignored, which lets keys without a value pass.
    for (auto& entry : *pMap)
        Meta::PerformOperation(&entry.second, pKeyDesc, nullptr, eMetaOpStateCrc,
                               Meta::GetDefaultOperation(eMetaOpStateCrc), pUserData);
    return eMetaOp_Succeed;
}

} // namespace

META_DESCRIBE(PropertySet::KeyMap)
{
    b.Name("IntrusiveSet<Symbol,PropertySet::KeyInfo,TagPropertyKeyInfoSet,less<Symbol>>");
    b.Operation(eMetaOpStateCrc, &KeyMapStateCrc);
}

// The holder is copied and destroyed only through its own routines; as a member it names its
// place in a key record.
META_DESCRIBE(PropertyValue)
{
    b.Name("PropertyValue");
}

// Key flags are run-time state: never serialised.
META_DESCRIBE(PropertySet::KeyInfo)
{
    b.Name("PropertySet::KeyInfo");
    b.Member("mKeyName", &PropertySet::KeyInfo::mKeyName);
    b.Member("mFlags", &PropertySet::KeyInfo::mFlags, MemberFlag_NotSerialized);
    b.Member("mValue", &PropertySet::KeyInfo::mValue);
    b.Operation(eMetaOpStateCrc, &PropertySet::KeyInfo::MetaOperation_StateCrc);
}

META_DESCRIBE(PropertySet::ParentInfo)
{
    b.Name("PropertySet::ParentInfo");
}

META_DESCRIBE(PropertySet*)
{
    b.Name("PropertySet*");
}
